// Default desktop services for a Windows machine (the counterpart of
// desktop.cpp): the shell opens files and addresses, Beep() beeps.
#include "platform/desktop.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <mutex>
#include <thread>

namespace qvr::platform {

void StderrAlerts::Show(const std::string& caption, const std::string& text) {
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    if (caption.empty())
        std::fprintf(stderr, "alert: %s\n", text.c_str());
    else
        std::fprintf(stderr, "alert: %s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
}

namespace {

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring w(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}

int ShellOpen(const std::wstring& target) {
    if (target.empty()) return -1;
    HINSTANCE r = ::ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<intptr_t>(r) > 32 ? 0 : -1;
}

bool IsWebAddress(const std::string& url) {
    auto starts = [&](const char* p) { return url.compare(0, std::char_traits<char>::length(p), p) == 0; };
    return starts("http://") || starts("https://");
}

}  // namespace

// The shell runs a program it is handed as readily as it opens a document, so
// only a file that exists and is no folder is passed on.
int SystemDesktop::OpenFile(const std::string& path) {
    std::wstring w = Wide(path);
    DWORD attrs = w.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(w.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY)) return -1;
    return ShellOpen(w);
}

// Only web addresses: anything else handed to the shell could name a program
// or a command.
int SystemDesktop::OpenUrl(const std::string& url) {
    if (!IsWebAddress(url)) return -1;
    return ShellOpen(Wide(url));
}

// Beep() holds the caller for the whole tone, so it sounds on a thread of its own.
void SystemDesktop::Beep(int frequencyHz, int durationMs) {
    if (frequencyHz < 37 || frequencyHz > 32767 || durationMs <= 0) return;
    std::thread([frequencyHz, durationMs] {
        ::Beep(static_cast<DWORD>(frequencyHz), static_cast<DWORD>(durationMs));
    }).detach();
}

}  // namespace qvr::platform
