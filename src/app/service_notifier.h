// ServiceNotifier: tells the service manager (systemd, through sd_notify)
// the truth about qvrscannerd: READY=1 once start-up is done, STATUS= with the
// scanner's state in the window's words, and WATCHDOG=1 while the engine
// works. Without NOTIFY_SOCKET in the environment it does nothing at all.
//
// DESIGN. The watchdog ping is sent from the engine's own work loops: each
// turn of the enforcement worker and of the rotator calls Progress (the
// engine's WorkProgress seam) on its own thread, and a ping goes out from
// there only when every loop that runs has shown progress within half the
// watchdog interval. A hung enforcement cycle or a deadlock on an engine lock
// therefore stops the pings, however busy the other loop is, and the manager
// restarts the service. The status text is looked at on the same turns and
// sent when it changes. m_lock guards the notifier's own marks only; nothing
// is called with it held but sd_notify.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "engine/scanner_engine.h"

namespace qvr {

class ServiceNotifier final : public WorkProgress {
public:
    // statusText gives the current STATUS= text; engine must outlive the
    // notifier, and the notifier the engine's workers.
    ServiceNotifier(ScannerEngine& engine, std::function<std::string()> statusText);

    // NOTIFY_SOCKET is set: there is a manager to tell.
    bool enabled() const { return m_enabled; }
    // The watchdog interval the manager asked for (WATCHDOG_USEC for this
    // process), in ms; 0 when there is none.
    uint64_t watchdogMs() const { return m_watchdogMs; }

    // READY=1 with the current status.
    void Ready();
    // STOPPING=1 and STATUS=Offline: the stop has begun.
    void Stopping();
    void Progress(WorkLoop loop) override;

private:
    void Send(const std::string& state);

    ScannerEngine& m_engine;
    std::function<std::string()> m_statusText;
    bool m_enabled = false;
    uint64_t m_watchdogMs = 0;

    std::mutex m_lock;  // guards the marks below
    std::string m_sentStatus;
    uint64_t m_lastPingMs = 0;
    bool m_ready = false;
};

}  // namespace qvr
