// Stop signals on POSIX: SIGINT and SIGTERM; SIGPIPE is ignored.
#include "stop_signals.h"

#include <csignal>

void CatchStopSignals(void (*handler)(int)) {
    std::signal(SIGINT, handler);
    std::signal(SIGTERM, handler);
    std::signal(SIGPIPE, SIG_IGN);
}
