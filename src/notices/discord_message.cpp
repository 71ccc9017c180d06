// Discord webhook messages of notices, with every outside text made inert.
#include "notices/discord_message.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <ctime>
#include <vector>

#include "platform/socket.h"

namespace qvr {
namespace {

using Json = nlohmann::ordered_json;

constexpr char32_t REPLACEMENT = 0xFFFD;
constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";  // "…"

// Windows-1252 at 0x80..0x9F; 0 where the code page defines nothing.
constexpr char16_t CP1252_HIGH[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence at s[i] (1 to 4) with its code point
// in *cp, or 0 when the bytes there are not one (overlong forms, surrogates and
// code points past U+10FFFF are not).
size_t DecodeUtf8(std::string_view s, size_t i, char32_t* cp) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const size_t left = s.size() - i;
    const unsigned char c = b(0);
    if (c < 0x80) {
        *cp = c;
        return 1;
    }
    if (c >= 0xC2 && c <= 0xDF) {
        if (left < 2 || !IsContinuation(b(1))) return 0;
        *cp = (char32_t(c & 0x1F) << 6) | (b(1) & 0x3F);
        return 2;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 3 || !IsContinuation(b(1)) || !IsContinuation(b(2))) return 0;
        if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
        if (c == 0xED && b(1) > 0x9F) return 0;  // surrogate
        *cp = (char32_t(c & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4 || !IsContinuation(b(1)) || !IsContinuation(b(2)) || !IsContinuation(b(3))) return 0;
        if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
        if (c == 0xF4 && b(1) > 0x8F) return 0;  // past U+10FFFF
        *cp = (char32_t(c & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) | (char32_t(b(2) & 0x3F) << 6) |
              (b(3) & 0x3F);
        return 4;
    }
    return 0;
}

char32_t FromCp1252(unsigned char c) {
    if (c >= 0x80 && c <= 0x9F) return CP1252_HIGH[c - 0x80] ? CP1252_HIGH[c - 0x80] : REPLACEMENT;
    return c;  // 0xA0..0xFF are U+00A0..U+00FF
}

// The bidirectional controls (ALM, LRM, RLM, the embeddings and overrides, the
// isolates) count as controls: one in a name would show what follows it
// reversed, a file name "gpj.exe" as "exe.jpg".
bool IsBidiControl(char32_t cp) {
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

bool IsControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || IsBidiControl(cp); }

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The code points of bytes, made valid and without control characters.
std::vector<char32_t> CodePoints(std::string_view bytes) {
    std::vector<char32_t> cps;
    cps.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        char32_t cp = 0;
        size_t n = DecodeUtf8(bytes, i, &cp);
        if (n == 0) {
            cp = FromCp1252(static_cast<unsigned char>(bytes[i]));
            n = 1;
        }
        cps.push_back(IsControl(cp) ? REPLACEMENT : cp);
        i += n;
    }
    return cps;
}

bool IsAsciiPunctuation(char32_t cp) {
    return (cp >= 0x21 && cp <= 0x2F) || (cp >= 0x3A && cp <= 0x40) || (cp >= 0x5B && cp <= 0x60) ||
           (cp >= 0x7B && cp <= 0x7E);
}

// Characters Discord trims from a field value, so that a value made only of
// them counts as empty.
bool IsBlank(char32_t cp) {
    return cp == ' ' || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200D) || cp == 0x2028 ||
           cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x2060 || cp == 0x3000 || cp == 0xFEFF;
}

// The escaped form of cps; when longer than maxBytes, cut after a whole
// character (never between a backslash and its character) with an ellipsis.
std::string Escape(const std::vector<char32_t>& cps, size_t maxBytes) {
    std::string out;
    std::vector<size_t> ends;  // out's size after each character
    ends.reserve(cps.size());
    for (char32_t cp : cps) {
        if (IsAsciiPunctuation(cp)) out.push_back('\\');
        AppendUtf8(out, cp);
        ends.push_back(out.size());
    }
    if (out.size() <= maxBytes) return out;
    size_t keep = 0;
    for (size_t end : ends) {
        if (end + ELLIPSIS.size() > maxBytes) break;
        keep = end;
    }
    out.resize(keep);
    out += ELLIPSIS;
    return out;
}

std::string IsoTime(std::time_t when) {
    std::tm utc{};
    if (!gmtime_r(&when, &utc)) return {};
    char text[32];
    size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, n);
}

// The names of a cheat, one a line, within NOTICE_LIST_MAX bytes; those that do
// not fit are counted in a last line. Empty names are left out (a value of
// line breaks alone would be an empty field).
std::string NameList(const std::vector<std::string>& all) {
    std::vector<std::string> names;
    for (const std::string& n : all)
        if (!n.empty()) names.push_back(n);
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string line = InertText(names[i]);
        const std::string more = "\n\xE2\x80\xA6 and " + std::to_string(names.size() - i) + " more";
        const bool last = i + 1 == names.size();
        const size_t need = out.size() + (out.empty() ? 0 : 1) + line.size() + (last ? 0 : more.size());
        if (need > NOTICE_LIST_MAX) {
            out += more.substr(out.empty() ? 1 : 0);
            break;
        }
        if (!out.empty()) out.push_back('\n');
        out += line;
    }
    return out;
}

struct Look {
    const char* title;
    uint32_t colour;
};

Look LookOf(NoticeKind kind) {
    constexpr uint32_t RED = 0xE74C3C, ORANGE = 0xE67E22, YELLOW = 0xF1C40F, GREEN = 0x2ECC71, GREY = 0x95A5A6;
    switch (kind) {
        case NoticeKind::CheatFiles: return {"Cheater: invalid files", RED};
        case NoticeKind::CheatSettings: return {"Cheater: forbidden settings", RED};
        case NoticeKind::BanAdded: return {"Player banned", ORANGE};
        case NoticeKind::BanChanged: return {"Ban changed", ORANGE};
        case NoticeKind::BanRemoved: return {"Ban lifted", GREEN};
        case NoticeKind::PlayerKicked: return {"Player kicked", YELLOW};
        case NoticeKind::ScannerOnline: return {"Scanner online", GREEN};
        case NoticeKind::ScannerOffline: return {"Scanner offline", GREY};
        case NoticeKind::ServerSilent: return {"Server not answering", RED};
        case NoticeKind::ServerAnswering: return {"Server answering again", GREEN};
        case NoticeKind::NoticesDropped: return {"Notices dropped", GREY};
    }
    return {"Notice", GREY};
}

// The description of the kinds that tell what happened in a sentence.
std::string Description(const NoticeEvent& e) {
    switch (e.kind) {
        case NoticeKind::ScannerOnline: return "The scanner has taken control of the server.";
        case NoticeKind::ScannerOffline: return "The scanner has stopped watching the server.";
        case NoticeKind::ServerSilent:
            return "The game server has not answered for " + InertText(e.duration) + ".";
        case NoticeKind::ServerAnswering:
            return "The game server answers again after " + InertText(e.duration) + " of silence.";
        case NoticeKind::NoticesDropped: return std::to_string(e.dropped) + " notices dropped";
        default: return {};
    }
}

void AddField(Json& fields, const char* name, const std::string& value, bool inline_) {
    if (value.empty()) return;
    fields.push_back(Json{{"name", name}, {"value", value}, {"inline", inline_}});
}

}  // namespace

std::string InertText(std::string_view bytes, size_t maxBytes) {
    if (maxBytes < 8) maxBytes = 8;
    std::vector<char32_t> cps = CodePoints(bytes);
    bool blank = true;
    for (char32_t cp : cps) blank = blank && IsBlank(cp);
    if (blank && !cps.empty()) {
        cps.insert(cps.begin(), U'"');
        cps.push_back(U'"');
    }
    return Escape(cps, maxBytes);
}

std::string DiscordMessageBody(const NoticeEvent& e) {
    const Look look = LookOf(e.kind);
    Json fields = Json::array();
    AddField(fields, "Server", InertText(e.server), true);
    AddField(fields, "Player", InertText(e.name), true);
    if (e.address != 0) AddField(fields, "Address", platform::AddressText(e.address), true);
    switch (e.kind) {
        case NoticeKind::CheatFiles: AddField(fields, "Invalid files", NameList(e.names), false); break;
        case NoticeKind::CheatSettings: AddField(fields, "Forbidden settings", NameList(e.names), false); break;
        case NoticeKind::BanAdded:
        case NoticeKind::BanChanged:
            AddField(fields, "Duration", InertText(e.duration), true);
            AddField(fields, "By", InertText(e.actor), true);
            break;
        case NoticeKind::BanRemoved: AddField(fields, "By", InertText(e.actor), true); break;
        case NoticeKind::PlayerKicked: AddField(fields, "Reason", InertText(e.reason), true); break;
        default: break;
    }

    Json embed = {{"title", look.title}};
    if (std::string d = Description(e); !d.empty()) embed["description"] = d;
    embed["color"] = look.colour;
    if (!fields.empty()) embed["fields"] = std::move(fields);
    if (std::string t = IsoTime(e.when); e.when != 0 && !t.empty()) embed["timestamp"] = std::move(t);

    Json body = {{"allowed_mentions", {{"parse", Json::array()}}}, {"embeds", Json::array({std::move(embed)})}};
    try {
        return body.dump();
    } catch (...) {
        // Every text above is valid UTF-8, so only a failed allocation lands here.
        return R"({"allowed_mentions":{"parse":[]},"content":"Notice"})";
    }
}

}  // namespace qvr
