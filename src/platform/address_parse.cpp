// The reading of dotted IPv4 text, the same on every system (no _win twin),
// so the Linux and Windows builds take the same texts.
#include <cstring>

#include "platform/socket.h"

namespace qvr::platform {

bool ParseAddress(std::string_view text, uint32_t* out) {
    // What inet_pton(AF_INET) takes of the text up to its first zero byte:
    // four dot-separated decimal numbers up to 255, none with a leading
    // zero, nothing else; texts of 32 bytes or more are refused as before.
    // Read here without the copy and the library call it took.
    if (text.empty() || text.size() >= 32) return false;
    uint8_t octets[4] = {};
    int count = 0;       // octets begun
    bool digit = false;  // the current octet has a digit
    for (const char c : text) {
        if (c == '\0') break;  // the text ends at its first zero byte
        if (c >= '0' && c <= '9') {
            const unsigned d = static_cast<unsigned>(c - '0');
            if (!digit) {
                if (++count > 4) return false;
                octets[count - 1] = static_cast<uint8_t>(d);
                digit = true;
                continue;
            }
            const unsigned value = octets[count - 1] * 10u + d;
            if (octets[count - 1] == 0 || value > 255) return false;
            octets[count - 1] = static_cast<uint8_t>(value);
        } else if (c == '.' && digit && count < 4) {
            digit = false;
        } else {
            return false;
        }
    }
    if (count < 4 || !digit) return false;
    std::memcpy(out, octets, 4);  // network order: the dotted form's bytes
    return true;
}

}  // namespace qvr::platform
