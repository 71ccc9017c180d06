// MaskedConnInfo: the parsed connection settings, secrets masked.
#include "league/conninfo_text.h"

#include <libpq-fe.h>

#include <string_view>

namespace qvr::league {

namespace {

// A value as a key=value string would quote it.
std::string Quoted(const char* value) {
    std::string v(value);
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

std::string MaskedConnInfo(const std::string& connInfo) {
    if (connInfo.empty()) return "(default connection)";
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(connInfo.c_str(), &error);
    if (error) PQfreemem(error);
    if (!options) return "(connection string not understood)";
    std::string out;
    auto add = [&out](const PQconninfoOption& o) {
        if (!o.val || !*o.val) return;
        if (!out.empty()) out += ' ';
        out += o.keyword;
        out += '=';
        // libpq marks the values it never shows with '*'.
        out += (o.dispchar && o.dispchar[0] == '*') ? std::string("********") : Quoted(o.val);
    };
    // Where first, then everything else in libpq's order.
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
    return out.empty() ? "(default connection)" : out;
}

}  // namespace qvr::league
