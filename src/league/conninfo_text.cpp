// The connection string's settings through libpq's own parser, and their text.
#include "league/conninfo_text.h"

#include <libpq-fe.h>

#include <string_view>

namespace qvr::league {

namespace {

// A value as a key=value string would quote it.
std::string Quoted(const std::string& v) {
    // An empty value starts out as not plain and is written as '', because after a bare "key=" the
    // blanks are skipped and the next word would be read as the value.
    bool plain = !v.empty();
    for (char c : v) plain = plain && c != ' ' && c != '\'' && c != '\\' && c != '\t' && c != '\n';
    if (plain) return v;
    std::string out = "'";
    for (char c : v) {
        // Inside quotes only the quote and the backslash need a backslash before them: it's
        // becomes 'it\'s'.
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

}  // namespace

// Clearing *out first keeps it empty on failure. The array libpq returns covers its known
// keywords, ends at a null keyword, and has a null val for those the string does not set.
bool ParseConnInfo(const std::string& connInfo, std::vector<ConnInfoSetting>* out) {
    out->clear();
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(connInfo.c_str(), &error);
    // libpq allocates the message, so it has to be released through PQfreemem. Its text is
    // dropped, and the caller learns only that parsing failed.
    if (error) PQfreemem(error);
    if (!options) return false;
    auto add = [out](const PQconninfoOption& o) {
        // A keyword given with an empty value, such as "password=", counts as not set and gets no
        // entry.
        if (!o.val || !*o.val) return;
        // libpq marks the values it never shows with '*'.
        out->push_back({o.keyword, o.val, o.dispchar && o.dispchar[0] == '*'});
    };
    const std::string_view first[] = {"host", "hostaddr", "port", "dbname", "user"};
    auto isFirst = [&first](const char* keyword) {
        for (std::string_view k : first)
            if (k == keyword) return true;
        return false;
    };
    // The outer loop runs over the wanted keywords, so their order here decides the output order,
    // not libpq's. The second pass must skip these or they would appear twice.
    for (std::string_view k : first)
        for (const PQconninfoOption* o = options; o->keyword; ++o)
            if (k == o->keyword) add(*o);
    for (const PQconninfoOption* o = options; o->keyword; ++o)
        if (!isFirst(o->keyword)) add(*o);
    // The settings hold std::string copies by now, so nothing in *out points into the freed array.
    PQconninfoFree(options);
    return true;
}

// Pairs are joined by one space: host db1 and user "a b" give host=db1 user='a b'.
std::string ConnInfoText(const std::vector<ConnInfoSetting>& settings) {
    std::string out;
    for (const ConnInfoSetting& s : settings) {
        if (!out.empty()) out += ' ';
        out += s.keyword + "=" + Quoted(s.value);
    }
    return out;
}

namespace {

// Text that cannot be parsed has no dispchar to ask, so the secret keywords are named here. The
// comparison is exact, case included.
bool IsSecretKeyword(std::string_view keyword) { return keyword == "password" || keyword == "sslpassword"; }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The -1 for any other character is what PercentDecoded tests before it treats a '%' as an escape.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// p%40ss becomes p@ss, since 4 * 16 + 0 is 64. A '%' without two hex digits after it is copied as
// it stands.
std::string PercentDecoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

void FindInUri(const std::string& text, size_t start, std::vector<SecretInText>* out) {
    // The user part ends at '@' when one comes before the path.
    const size_t at = text.find_first_of("@/?", start);
    if (at != std::string::npos && text[at] == '@') {
        const size_t colon = text.find(':', start);
        if (colon != std::string::npos && colon < at)
            out->push_back({colon + 1, at, PercentDecoded(std::string_view(text).substr(colon + 1, at - colon - 1)),
                            true});
    }
    const size_t query = text.find('?', start);
    if (query == std::string::npos) return;
    size_t i = query + 1;
    // A last parameter sets amp to the size, so i becomes size + 1 and ends the loop. An i equal
    // to the size, after a trailing '&', is still a valid start for find.
    while (i <= text.size()) {
        size_t amp = text.find('&', i);
        if (amp == std::string::npos) amp = text.size();
        const size_t eq = text.find('=', i);
        // The test eq < amp keeps a parameter without '=' from borrowing the '=' of the next one.
        if (eq != std::string::npos && eq < amp && IsSecretKeyword(PercentDecoded(std::string_view(text).substr(i, eq - i))))
            out->push_back({eq + 1, amp, PercentDecoded(std::string_view(text).substr(eq + 1, amp - eq - 1)), true});
        i = amp + 1;
    }
}

void FindInPairs(const std::string& text, std::vector<SecretInText>* out) {
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        while (i < n && IsSpace(text[i])) ++i;
        const size_t keyword = i;
        while (i < n && !IsSpace(text[i]) && text[i] != '=') ++i;
        const std::string_view name = std::string_view(text).substr(keyword, i - keyword);
        while (i < n && IsSpace(text[i])) ++i;
        // A word with no '=' after it is passed over, and the scan goes on at the next word.
        if (i >= n || text[i] != '=') continue;
        ++i;
        while (i < n && IsSpace(text[i])) ++i;
        const size_t begin = i;
        std::string value;
        if (i < n && text[i] == '\'') {
            for (++i; i < n && text[i] != '\''; ++i) {
                // A backslash makes the next character literal, so an escaped quote does not end
                // the value. A backslash at the very end stands for itself.
                if (text[i] == '\\' && i + 1 < n) ++i;
                value += text[i];
            }
            if (i < n) ++i;
        } else {
            for (; i < n && !IsSpace(text[i]); ++i) {
                if (text[i] == '\\' && i + 1 < n) ++i;
                value += text[i];
            }
        }
        // The range keeps the quotes while value drops them: password='a b' gives [9, 14) and the
        // three characters a b.
        if (IsSecretKeyword(name) && !value.empty()) out->push_back({begin, i, std::move(value), false});
    }
}

}  // namespace

// The text is read as a URI only when it starts with one of the two schemes exactly as written
// here. Offsets in the result count from the start of connInfo.
std::vector<SecretInText> FindSecretsInUnreadable(const std::string& connInfo) {
    std::vector<SecretInText> out;
    for (const std::string_view scheme : {"postgresql://", "postgres://"}) {
        if (connInfo.compare(0, scheme.size(), scheme) == 0) {
            FindInUri(connInfo, scheme.size(), &out);
            return out;
        }
    }
    FindInPairs(connInfo, &out);
    return out;
}

std::string SecretValueText(const SecretInText& secret, const std::string& text) {
    if (!secret.uri) return text;
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        // With a signed char, bytes from 0x80 up would be negative and the shift would index
        // outside HEX. A '/' (0x2F) comes out as %2F.
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
            b == '_' || b == '~') {
            out += c;
        } else {
            out += '%';
            out += HEX[b >> 4];
            out += HEX[b & 15];
        }
    }
    return out;
}

std::string MaskedConnInfo(const std::string& connInfo) {
    if (connInfo.empty()) return "(default connection)";
    std::vector<ConnInfoSetting> settings;
    if (!ParseConnInfo(connInfo, &settings)) return "(connection string not understood)";
    // The mask goes in before the text is built, and it holds nothing that Quoted would quote, so
    // it reads password=********.
    for (ConnInfoSetting& s : settings)
        if (s.secret) s.value = CONNINFO_MASK;
    const std::string out = ConnInfoText(settings);
    // A string that parses but names no value, such as "host=", ends up here with empty text.
    return out.empty() ? "(default connection)" : out;
}

}  // namespace qvr::league
