/*
 * Filters the name in one pass, keeping all other bytes in their order.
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

}  // namespace qvr
