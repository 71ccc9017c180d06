// Readers of the status and getstatus replies (see status_parser.h).
#include "engine/status_parser.h"

#include <initializer_list>

#include "common/text.h"
#include "platform/socket.h"

namespace qvr {

namespace {

constexpr std::string_view LONG_PREFIX{"\xFF\xFF\xFF\xFF\x01print", 10};
constexpr std::string_view SHORT_PREFIX{"\xFF\xFF\xFF\xFFprint", 9};
constexpr size_t npos = std::string_view::npos;

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

// The text up to the last blank / from after it.
std::string_view Before(std::string_view s, size_t pos) { return pos == npos ? std::string_view{} : s.substr(0, pos); }
std::string_view After(std::string_view s, size_t pos) { return pos == npos ? s : s.substr(pos + 1); }

size_t SkipBlanks(std::string_view s, size_t i) {
    while (i < s.size() && s[i] == ' ') ++i;
    return i;
}
size_t SkipColumn(std::string_view s, size_t i) {
    while (i < s.size() && s[i] != ' ') ++i;
    return i;
}

std::string_view DropCarriageReturn(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

size_t ReplyTextOffset(std::string_view reply) {
    for (std::string_view prefix : {LONG_PREFIX, SHORT_PREFIX}) {
        if (reply.size() > prefix.size() && reply.substr(0, prefix.size()) == prefix && reply[prefix.size()] == '\n')
            return prefix.size() + 1;
    }
    return 0;
}

std::string_view ReplyText(std::string_view reply) {
    size_t off = ReplyTextOffset(reply);
    return off ? reply.substr(off) : std::string_view{};
}

StatusHeader StatusReplyParser::Begin(std::string_view reply) {
    m_mapName = {};
    m_rest = {};
    if (reply.substr(0, LONG_PREFIX.size()) != LONG_PREFIX && reply.substr(0, SHORT_PREFIX.size()) != SHORT_PREFIX)
        return StatusHeader::Ignored;
    // The text starts after the first line feed at or after the short prefix.
    size_t lf = reply.find('\n', SHORT_PREFIX.size());
    if (lf == npos) return StatusHeader::Ignored;
    std::string_view text = reply.substr(lf + 1);

    size_t map = text.find("map");
    size_t firstEnd = text.find('\n');
    if (map == npos || firstEnd == npos) return StatusHeader::Ignored;
    // The map name follows "map: " up to the end of its line.
    size_t mapLineEnd = text.find('\n', map);
    if (mapLineEnd == npos) mapLineEnd = text.size();  // "map" in the unterminated tail
    size_t nameStart = map + 5 < mapLineEnd ? map + 5 : mapLineEnd;
    m_mapName = DropCarriageReturn(text.substr(nameStart, mapLineEnd - nameStart));

    // The column header and the separator line come next.
    size_t headerEnd = text.find('\n', firstEnd + 1);
    if (headerEnd == npos) return StatusHeader::Truncated;
    size_t separatorEnd = text.find('\n', headerEnd + 1);
    if (separatorEnd == npos) return StatusHeader::Truncated;
    m_rest = text.substr(separatorEnd + 1);
    return StatusHeader::Ok;
}

StatusLine StatusReplyParser::Next(StatusPlayerLine* out) {
    size_t lf = m_rest.find('\n');
    if (lf == npos) return StatusLine::End;
    std::string_view line = DropCarriageReturn(m_rest.substr(0, lf));
    m_rest.remove_prefix(lf + 1);
    return ParseStatusPlayerLine(line, out);
}

StatusLine ParseStatusPlayerLine(std::string_view line, StatusPlayerLine* out) {
    *out = StatusPlayerLine{};
    if (line.find(' ') == npos) return StatusLine::Stop;

    // rate: after the last blank.
    size_t blank = line.rfind(' ');
    out->rate = ParseIntLikeAtoi(After(line, blank));
    line = Before(line, blank);

    // qport and port, when the qport column is there (the last blank lies
    // after the address's colon).
    blank = line.rfind(' ');
    size_t colon = line.rfind(':');
    if (colon == npos || (blank != npos && blank > colon)) {
        out->qport = ParseIntLikeAtoi(After(line, blank));
        out->port = colon == npos ? 0 : ParseIntLikeAtoi(line.substr(colon + 1, blank - colon - 1));
        line = Before(line, blank);
    }

    // address: the dotted text before the port's colon. Only dotted IPv4
    // text is taken; a name is never looked up.
    colon = line.rfind(':');
    if (colon != npos) line = line.substr(0, colon);
    blank = line.rfind(' ');
    uint32_t address = 0;
    if (platform::ParseAddress(After(line, blank), &address)) out->address = address;
    line = Before(line, blank);

    // lastmsg, then the padding before it.
    line = Before(line, line.rfind(' '));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);

    // From the left: number, score, ping, name.
    size_t i = SkipBlanks(line, 0);
    out->clientNumber = ParseIntLikeAtoi(line.substr(i));
    i = SkipBlanks(line, SkipColumn(line, i));
    i = SkipBlanks(line, SkipColumn(line, i));
    std::string_view ping = line.substr(i);
    if (ping.substr(0, 4) == "ZMBI") return StatusLine::Zombie;
    out->ping = ParseIntLikeAtoi(ping);
    i = SkipBlanks(line, SkipColumn(line, i));
    if (i >= line.size()) {
        out->name = UNKNOWN_PLAYER_NAME;
    } else {
        out->name = line.substr(i, STATUS_NAME_MAX);
    }
    return StatusLine::Player;
}

int32_t EditionFromVersion(std::string_view version) {
    if (StartsWithNoCase(version, "Medal Of Honour Allied Assault")) return 0;
    if (StartsWithNoCase(version, "Medal Of Honor Spearhead")) return 1;
    if (StartsWithNoCase(version, std::string_view("Medal Of Honor: Breakthrough").substr(0, 27))) return 2;
    return -1;
}

ServerInfoValues ParseServerInfo(std::string_view reply) {
    ServerInfoValues values;
    size_t first = reply.find('\\');
    if (first == npos) return values;
    std::string_view pairs = reply.substr(first);
    size_t lf = pairs.find('\n');
    if (lf != npos) pairs = pairs.substr(0, lf);

    size_t p = 0;  // at a backslash
    while (p < pairs.size()) {
        size_t keyStart = p + 1;
        size_t keyEnd = pairs.find('\\', keyStart);
        if (keyEnd == npos) break;  // a key without value
        std::string_view key = pairs.substr(keyStart, keyEnd - keyStart);
        size_t valueEnd = pairs.find('\\', keyEnd + 1);
        std::string_view value =
            pairs.substr(keyEnd + 1, valueEnd == npos ? npos : valueEnd - keyEnd - 1);

        if (EqualsNoCase(key, "fs_game")) {
            values.hasModLabel = true;
            values.modLabel = value.size() > 5 ? value.substr(5, 31) : std::string_view{};
        } else if (key == "g_gametype") {
            values.hasGameType = true;
            values.gameType = ParseIntLikeAtoi(value);
        } else if (key == "version") {
            int32_t e = EditionFromVersion(value);
            if (e >= 0) values.edition = e;
        }
        if (valueEnd == npos) break;
        p = valueEnd;
    }
    return values;
}

}  // namespace qvr
