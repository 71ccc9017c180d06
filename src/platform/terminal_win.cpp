// A secret typed at the terminal, on Windows: the console's echo is off while
// the line is read, and the line is read as UTF-16 from the console (as
// bytes from a pipe or file) and given as UTF-8.
#include "platform/terminal.h"

#include <windows.h>

namespace qvr::platform {

bool ReadLineWithoutEcho(std::string* line) {
    line->clear();
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    if (in == INVALID_HANDLE_VALUE || in == nullptr) return false;
    DWORD mode = 0;
    bool got = false;
    if (::GetConsoleMode(in, &mode)) {
        (void)::SetConsoleMode(in, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT);
        std::wstring wide;
        for (;;) {
            wchar_t c = 0;
            DWORD n = 0;
            if (!::ReadConsoleW(in, &c, 1, &n, nullptr) || n == 0) break;
            got = true;
            if (c == L'\n') break;
            if (c != L'\r') wide.push_back(c);
        }
        (void)::SetConsoleMode(in, mode);
        if (!wide.empty()) {
            const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                                   nullptr, nullptr);
            line->assign(static_cast<size_t>(size > 0 ? size : 0), '\0');
            if (size > 0)
                ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), line->data(), size,
                                      nullptr, nullptr);
            ::SecureZeroMemory(wide.data(), wide.size() * sizeof(wchar_t));
        }
        return got;
    }
    for (;;) {
        char c = 0;
        DWORD n = 0;
        if (!::ReadFile(in, &c, 1, &n, nullptr) || n == 0) break;
        got = true;
        if (c == '\n') break;
        line->push_back(c);
    }
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return got;
}

}  // namespace qvr::platform
