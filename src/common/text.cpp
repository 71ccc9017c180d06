// Small text helpers shared by every layer.
#include "common/text.h"

#include <climits>

namespace qvr {

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
    if (part.empty()) return true;
    // The sizes are unsigned, so without this return the subtraction for last would wrap.
    if (part.size() > text.size()) return false;
    // Only where the first character agrees is the rest compared.
    const char first = LowerAscii(part[0]);
    const std::string_view rest = part.substr(1);
    // The last start that leaves room for the whole part: 5 characters searched for 2 give 3,
    // which keeps text[at + 1 + i] in range.
    const size_t last = text.size() - part.size();
    for (size_t at = 0; at <= last; ++at) {
        if (LowerAscii(text[at]) != first) continue;
        size_t i = 0;
        while (i < rest.size() && LowerAscii(text[at + 1 + i]) == LowerAscii(rest[i])) ++i;
        // A one-character part leaves rest empty, so agreement on the first character is already a
        // match.
        if (i == rest.size()) return true;
    }
    return false;
}

std::string ToLowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = LowerAscii(c);
    return out;
}


}  // namespace qvr
