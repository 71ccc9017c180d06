/*
 * Measures the converted length with one call and converts with a second; empty text returns early
 * because the call rejects a zero length.
 */
#include "platform/wide_text.h"

#include <windows.h>

namespace qvr::platform {

std::wstring WideText(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}

}  // namespace qvr::platform
