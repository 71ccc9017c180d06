// Fuzz target: arbitrary bytes as a name in a control-protocol answer line
// and as an answer line that qvrctl prints. No output may hold a control
// byte; what a terminal is shown holds only well-formed UTF-8 without C1
// controls; and a JSON line keeps the values it had.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/visible_text.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

bool HoldsControlByte(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    return false;
}

// Well-formed UTF-8 with no C1 control, as the terminal forms promise.
bool CleanUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        size_t n = b < 0x80 ? 1 : (b >= 0xc2 && b <= 0xdf) ? 2 : (b >= 0xe0 && b <= 0xef) ? 3
                                : (b >= 0xf0 && b <= 0xf4) ? 4 : 0;
        if (n == 0 || s.size() - i < n) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
        if (b == 0xc2 && static_cast<unsigned char>(s[i + 1]) < 0xa0) return false;
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qvr;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const std::string escaped = EscapeControlBytes(text);
    Check(!HoldsControlByte(escaped));
    Check(escaped.size() >= text.size());
    const std::string terminal = TerminalText(text);
    Check(!HoldsControlByte(terminal));
    Check(CleanUtf8(terminal));

    // A JSON answer as the scanner makes it, through both escapes.
    const nlohmann::json value = {{"name", std::string(text)}};
    const std::string json = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::string sent = EscapeControlBytesInJson(json);
    Check(!HoldsControlByte(sent));
    const std::string shown = TerminalJson(sent);
    Check(!HoldsControlByte(shown));
    Check(CleanUtf8(shown));
    Check(nlohmann::json::parse(shown) == nlohmann::json::parse(json));
    return 0;
}
