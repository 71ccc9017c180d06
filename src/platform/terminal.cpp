// A secret typed at the terminal, on POSIX systems: echo is off while the
// line is read.
#include "platform/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace qvr::platform {

bool ReadLineWithoutEcho(std::string* line) {
    line->clear();
    termios saved{};
    const bool restore = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (restore) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        (void)::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    bool got = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got = true;
        if (c == '\n') break;
        line->push_back(c);
    }
    if (restore) (void)::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return got;
}

}  // namespace qvr::platform
