/*
 * Console text is cleaned by dropping bytes, log text by overwriting them, so only the latter
 * keeps its length.
 */
#include "common/sanitise.h"

namespace qvr {

std::string SanitiseForConsole(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name)
        if (c != '"' && c != ';' && c != '\r' && c != '\n') out.push_back(c);
    return out;
}

std::string EscapeForLog(std::string_view text) {
    std::string out(text);
    // Where char is signed, bytes from 0x80 up would test below 0x20 without the cast.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}

}  // namespace qvr
