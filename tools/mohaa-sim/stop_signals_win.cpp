// Stop signals on Windows: the C runtime's SIGINT (Ctrl+C) and SIGTERM;
// there is no SIGPIPE (a write to a closed pipe fails instead).
#include "stop_signals.h"

#include <csignal>

void CatchStopSignals(void (*handler)(int)) {
    std::signal(SIGINT, handler);
    std::signal(SIGTERM, handler);
}
