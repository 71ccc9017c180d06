// desktop_ready: waits until a window can be made on the desktop, for the
// fixture that starts the window tests' display (tests/support/xvfb_fixture.sh).
// Under wine the first window of a fresh prefix starts wine's desktop process,
// and windows asked for while it is still coming up are refused (by the
// process that asked, for as long as it runs: the fixture starts this program
// again until it succeeds); once its window is made, the desktop is there for
// every test. Exit status 0, or 1 when no window could be made.
#include <windows.h>

#include <cstdio>

int main() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QvrDesktopReady";
    if (!::RegisterClassW(&wc)) return 1;
    HWND w = ::CreateWindowExW(0, wc.lpszClassName, L"desktop ready", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr,
                               nullptr, wc.hInstance, nullptr);
    if (!w) {
        std::fprintf(stderr, "desktop_ready: no window could be made\n");
        return 1;
    }
    ::ShowWindow(w, SW_SHOW);
    ::DestroyWindow(w);
    return 0;
}
