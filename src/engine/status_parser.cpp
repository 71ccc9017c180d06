// Readers of the status and getstatus replies (see status_parser.h).
#include "engine/status_parser.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <initializer_list>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

// m_rest.find('\n'), sixteen bytes at a time where SSE2 is there: a player
// line is some 80 bytes, too short for the library search to pay for its
// call. Reads no byte outside s.
size_t FindLineFeed(std::string_view s) {
#if defined(__SSE2__)
    const char* const bytes = s.data();
    const size_t n = s.size();
    size_t at = 0;
    for (; at + 16 <= n; at += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
        const unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
        if (hits) return at + static_cast<size_t>(__builtin_ctz(hits));
    }
    for (; at < n; ++at)
        if (bytes[at] == '\n') return at;
    return npos;
#else
    return s.find('\n');
#endif
}

}  // namespace

StatusLine ParseStatusPlayerLineByFinds(std::string_view line, StatusPlayerLine* out) {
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

namespace {

// One bit per byte of a line of at most 128 bytes.
__extension__ typedef unsigned __int128 LineBits;

// Where the blanks and colons of a line lie, one bit per byte, so that each
// "last blank before" or "first blank after" of the column walk is a bit scan
// rather than a byte loop. Tabs are rare enough to be looked at as bytes.
struct LineMasks {
    static constexpr size_t MAX = 128;
    LineBits blank = 0;
    LineBits colon = 0;

    LineMasks() = default;

#if defined(__SSE2__)
    // The masks of the bytes of text (at least 16 bytes) up to its first
    // line feed, found in the same pass, when that lies in the first MAX
    // bytes: its place, or npos with the masks not to be used. Reads no byte
    // outside text, and stops at the chunk that holds the line feed; bits
    // from the line feed on may be set and are for the caller to drop.
    size_t BuildToLineFeed(std::string_view text) {
        const size_t n = text.size();
        const char* const bytes = text.data();
        // Whole chunks first; a last part chunk is read as the 16 bytes that
        // end the text, its bits shifted down to where they belong.
        size_t at = 0;
#pragma GCC unroll 8
        for (; at < MAX; at += 16) {
            if (at + 16 > n) break;
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
            const uint32_t b = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
            const uint32_t c = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(':'))));
            const uint32_t f = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
            Put(at, b, c);
            if (f) return at + static_cast<size_t>(__builtin_ctz(f));
        }
        if (at >= MAX || at >= n) return npos;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + n - 16));
        const unsigned drop = static_cast<unsigned>(at - (n - 16));
        const uint32_t f = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')))) >> drop;
        if (!f) return npos;
        const uint32_t b = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')))) >> drop;
        const uint32_t c = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(':')))) >> drop;
        Put(at, b, c);
        return at + static_cast<size_t>(__builtin_ctz(f));
    }
#endif

    // Only the bits of the first n bytes kept.
    void CutTo(size_t n);

    explicit LineMasks(std::string_view line) {
        const size_t n = line.size();
        const char* const bytes = line.data();
#if defined(__SSE2__)
        if (n >= 16) {
            // Whole chunks of 16; a last part chunk is read as the 16 bytes
            // that end the line, its bits shifted down to where they belong,
            // so no byte outside the line is read. Unrolled, so that each
            // chunk's place in the masks is a constant.
#pragma GCC unroll 8
            for (size_t at = 0; at < MAX; at += 16) {
                if (at >= n) break;
                const size_t from = at + 16 <= n ? at : n - 16;
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + from));
                const unsigned drop = static_cast<unsigned>(at - from);
                const uint32_t b = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')))) >> drop;
                const uint32_t c = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(':')))) >> drop;
                Put(at, b, c);
            }
            return;
        }
#endif
        for (size_t at = 0; at < n; at += 16) {
            uint32_t b = 0, c = 0;
            for (unsigned i = 0; i < 16 && at + i < n; ++i) {
                b |= static_cast<uint32_t>(bytes[at + i] == ' ') << i;
                c |= static_cast<uint32_t>(bytes[at + i] == ':') << i;
            }
            Put(at, b, c);
        }
    }

private:
    inline __attribute__((always_inline)) void Put(size_t at, uint32_t b, uint32_t c) {
        blank |= static_cast<LineBits>(b) << at;
        colon |= static_cast<LineBits>(c) << at;
    }
};

LineBits BitsBelow(size_t k) { return k >= 128 ? ~LineBits{0} : (LineBits{1} << k) - 1; }

void LineMasks::CutTo(size_t n) {
    blank &= BitsBelow(n);
    colon &= BitsBelow(n);
}

size_t LowestBit(LineBits bits) {  // bits is not 0
    const uint64_t low = static_cast<uint64_t>(bits);
    return low ? static_cast<size_t>(__builtin_ctzll(low))
               : 64 + static_cast<size_t>(__builtin_ctzll(static_cast<uint64_t>(bits >> 64)));
}
size_t HighestBit(LineBits bits) {  // bits is not 0
    const uint64_t high = static_cast<uint64_t>(bits >> 64);
    return high ? 127 - static_cast<size_t>(__builtin_clzll(high))
                : 63 - static_cast<size_t>(__builtin_clzll(static_cast<uint64_t>(bits)));
}

// The lowest bit that is set; MAX when none is.
size_t LowestOrNone(LineBits bits) { return bits ? LowestBit(bits) : LineMasks::MAX; }

// The last bit below end that is set, or npos.
size_t LastBefore(LineBits m, size_t end) {
    const LineBits bits = m & BitsBelow(end);
    return bits ? HighestBit(bits) : npos;
}

// ParseIntLikeAtoi of the column of line from..end: a column that starts
// with up to nine digits is read here without the blank and sign checks
// (nine digits cannot leave the 32-bit range); any other goes to
// ParseIntLikeAtoi.
inline __attribute__((always_inline)) int ColumnNumber(std::string_view line, size_t from, size_t end) {
    const std::string_view s(line.data() + from, end - from);
    const size_t n = s.size() < 9 ? s.size() : 9;
    int value = 0;
    size_t i = 0;
    for (; i < n; ++i) {
        const unsigned d = static_cast<unsigned char>(s[i] - '0');
        if (d > 9) break;
        value = value * 10 + static_cast<int>(d);
    }
    if (i == 0 || (i == 9 && s.size() > 9 && static_cast<unsigned char>(s[9] - '0') <= 9)) return ParseIntLikeAtoi(s);
    return value;
}

// platform::ParseAddress of the address column: the usual form, four
// numbers of one to three digits without a leading zero, each up to 255,
// with a dot between them and nothing else, is read here; any other text
// goes to ParseAddress, whose answer it then is.
inline bool ColumnAddress(std::string_view s, uint32_t* out) {
    const size_t n = s.size();
    if (n < 7 || n > 15) return platform::ParseAddress(s, out);
    uint32_t packed = 0;  // the octets in the order they are written, first lowest
    size_t at = 0;
    for (int k = 0; k < 4; ++k) {
        if (k > 0) {
            if (at >= n || s[at] != '.') return platform::ParseAddress(s, out);
            ++at;
        }
        unsigned value = 0, digits = 0;
        while (at < n && digits < 3) {
            const unsigned d = static_cast<unsigned char>(s[at] - '0');
            if (d > 9) break;
            value = value * 10 + d;
            ++digits;
            ++at;
        }
        if (digits == 0 || value > 255 || (digits > 1 && s[at - digits] == '0')) return platform::ParseAddress(s, out);
        packed |= value << (8 * k);
    }
    if (at != n) return platform::ParseAddress(s, out);
    // Network order: the octets' bytes in the order they are written.
    if constexpr (std::endian::native == std::endian::little) {
        *out = packed;
    } else {
        const uint8_t octets[4] = {static_cast<uint8_t>(packed), static_cast<uint8_t>(packed >> 8),
                                   static_cast<uint8_t>(packed >> 16), static_cast<uint8_t>(packed >> 24)};
        std::memcpy(out, octets, 4);
    }
    return true;
}

}  // namespace

// The same walk as ParseStatusPlayerLineByFinds, with each search a bit scan
// of the line's masks; lines longer than the masks take that walk itself.
namespace {

inline __attribute__((always_inline)) StatusLine WalkPlayerLine(std::string_view line, const LineMasks& m,
                                                             StatusPlayerLine* out) {
    *out = StatusPlayerLine{};
    const char* const text = line.data();
    auto span = [text](size_t from, size_t to) { return std::string_view(text + from, to - from); };

    // From the left, where the first columns begin: the first byte that is
    // not a blank, then each byte that is not a blank and follows one. These
    // do not depend on the walk from the right, so both run side by side;
    // the name's end found by that walk bounds them afterwards (a column
    // that begins at or after it is empty there).
    const LineBits other = ~m.blank;
    LineBits starts = other & (m.blank << 1);
    const size_t numberAt = LowestOrNone(other);
    starts &= ~BitsBelow(numberAt + 1);
    starts &= starts - 1;  // the score's column
    const size_t pingAt = LowestOrNone(starts);
    starts &= starts - 1;
    const size_t nameAt = LowestOrNone(starts);

    size_t end = line.size();
    size_t blank = LastBefore(m.blank, end);
    if (blank == npos) return StatusLine::Stop;

    // rate: after the last blank.
    out->rate = ColumnNumber(line, blank + 1, end);
    end = blank;

    // qport and port, when the qport column is there (the last blank lies
    // after the address's colon). The address's colon is that same colon
    // either way: the qport's blank lies after it.
    blank = LastBefore(m.blank, end);
    const size_t colon = LastBefore(m.colon, end);
    if (colon == npos || (blank != npos && blank > colon)) {
        out->qport = ColumnNumber(line, blank == npos ? 0 : blank + 1, end);
        out->port = colon == npos ? 0 : ColumnNumber(line, colon + 1, blank);
        end = blank == npos ? 0 : blank;
    }

    // address: the dotted text before the port's colon.
    if (colon != npos) end = colon;
    blank = LastBefore(m.blank, end);
    uint32_t address = 0;
    if (ColumnAddress(span(blank == npos ? 0 : blank + 1, end), &address)) out->address = address;
    end = blank == npos ? 0 : blank;

    // lastmsg, then the padding before it.
    blank = LastBefore(m.blank, end);
    end = blank == npos ? 0 : blank;
    // The padding is blanks and tabs: the last byte that is not a blank,
    // while it is a tab, is dropped with the blanks before it.
    for (;;) {
        const size_t lastKept = LastBefore(~m.blank, end);
        if (lastKept == npos) {
            end = 0;
            break;
        }
        end = lastKept;
        if (text[lastKept] != '\t') {
            end = lastKept + 1;
            break;
        }
    }

    // number, score, ping, name, each cut at the name's end.
    out->clientNumber = ColumnNumber(line, std::min(numberAt, end), end);
    const size_t i = std::min(pingAt, end);
    const std::string_view ping = span(i, end);
    if (ping.substr(0, 4) == "ZMBI") return StatusLine::Zombie;
    out->ping = ColumnNumber(line, i, end);
    if (nameAt >= end) {
        out->name = UNKNOWN_PLAYER_NAME;
    } else {
        out->name = span(nameAt, end).substr(0, STATUS_NAME_MAX);
    }
    return StatusLine::Player;
}

}  // namespace

StatusLine ParseStatusPlayerLine(std::string_view line, StatusPlayerLine* out) {
    if (line.size() > LineMasks::MAX) return ParseStatusPlayerLineByFinds(line, out);
    return WalkPlayerLine(line, LineMasks(line), out);
}

// A line's masks are made in the pass that finds its end where the rest of
// the reply allows a 16-byte read; elsewhere the line is found first and
// read as ParseStatusPlayerLine reads it.
StatusLine StatusReplyParser::Next(StatusPlayerLine* out) {
#if defined(__SSE2__)
    if (m_rest.size() >= 16) {
        LineMasks m;
        const size_t lf = m.BuildToLineFeed(m_rest);
        if (lf != npos) {
            const std::string_view line = DropCarriageReturn(m_rest.substr(0, lf));
            m_rest.remove_prefix(lf + 1);
            m.CutTo(line.size());
            return WalkPlayerLine(line, m, out);
        }
    }
#endif
    size_t lf = FindLineFeed(m_rest);
    if (lf == npos) return StatusLine::End;
    std::string_view line = DropCarriageReturn(m_rest.substr(0, lf));
    m_rest.remove_prefix(lf + 1);
    return ParseStatusPlayerLine(line, out);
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
