// The connection string's settings through libpq's own parser, and their text.
#include "league/conninfo_text.h"

#include <libpq-fe.h>

#include <string_view>

namespace qvr::league {

namespace {

// A value as a key=value string would quote it.
std::string Quoted(const std::string& v) {
    bool plain = !v.empty();
    for (char c : v) plain = plain && c != ' ' && c != '\'' && c != '\\' && c != '\t' && c != '\n';
    if (plain) return v;
    std::string out = "'";
    for (char c : v) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

}  // namespace

bool ParseConnInfo(const std::string& connInfo, std::vector<ConnInfoSetting>* out) {
    out->clear();
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(connInfo.c_str(), &error);
    if (error) PQfreemem(error);
    if (!options) return false;
    auto add = [out](const PQconninfoOption& o) {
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
    for (std::string_view k : first)
        for (const PQconninfoOption* o = options; o->keyword; ++o)
            if (k == o->keyword) add(*o);
    for (const PQconninfoOption* o = options; o->keyword; ++o)
        if (!isFirst(o->keyword)) add(*o);
    PQconninfoFree(options);
    return true;
}

std::string ConnInfoText(const std::vector<ConnInfoSetting>& settings) {
    std::string out;
    for (const ConnInfoSetting& s : settings) {
        if (!out.empty()) out += ' ';
        out += s.keyword + "=" + Quoted(s.value);
    }
    return out;
}

std::string MaskedConnInfo(const std::string& connInfo) {
    if (connInfo.empty()) return "(default connection)";
    std::vector<ConnInfoSetting> settings;
    if (!ParseConnInfo(connInfo, &settings)) return "(connection string not understood)";
    for (ConnInfoSetting& s : settings)
        if (s.secret) s.value = CONNINFO_MASK;
    const std::string out = ConnInfoText(settings);
    return out.empty() ? "(default connection)" : out;
}

}  // namespace qvr::league
