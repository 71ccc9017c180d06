// Readiness, status and watchdog for the service manager (see service_notifier.h).
#include "app/service_notifier.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>

#include "common/clock.h"

namespace qvr {

// Reports the service's state to systemd. The constructor settles once whether a manager listens
// and how often it wants a ping; without NOTIFY_SOCKET, Ready, Stopping and Progress return at
// once. Ready opens the way for status changes, which Progress then sends from the engine's loops
// along with the watchdog pings. The status text is fetched before m_lock is taken and messages go
// out after it is released.
ServiceNotifier::ServiceNotifier(ScannerEngine& engine, std::function<std::string()> statusText)
    : m_engine(engine), m_statusText(std::move(statusText)) {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    m_enabled = socket && *socket;
    uint64_t usec = 0;
    if (m_enabled && sd_watchdog_enabled(0, &usec) > 0) m_watchdogMs = usec / 1000;
}

// Without a service manager to tell, there is no one to tell that telling failed.
void ServiceNotifier::Send(const std::string& state) { (void)sd_notify(0, state.c_str()); }

void ServiceNotifier::Ready() {
    if (!m_enabled) return;
    std::string status = m_statusText();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_ready = true;
        m_sentStatus = status;
    }
    Send("READY=1\nSTATUS=" + status);
}

void ServiceNotifier::Stopping() {
    if (!m_enabled) return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_sentStatus = "Offline";
    }
    Send("STOPPING=1\nSTATUS=Offline");
}

void ServiceNotifier::Progress(WorkLoop) {
    if (!m_enabled) return;
    const uint64_t now = MonotonicMs();
    std::string status = m_statusText();
    bool sendStatus = false, ping = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_ready && status != m_sentStatus) {
            m_sentStatus = status;
            sendStatus = true;
        }
        // With an interval of 30000 ms, a ping is due 15000 ms after the last one.
        if (m_watchdogMs > 0 && now - m_lastPingMs >= m_watchdogMs / 2) {
            // Every loop that runs must have moved lately, not just this one.
            auto fresh = [&](WorkLoop l) { return now - m_engine.LastProgressMs(l) <= m_watchdogMs / 2; };
            ping = (!m_engine.enforcementActive.load() || fresh(WorkLoop::Enforcement)) &&
                   (!m_engine.rotatorActive.load() || fresh(WorkLoop::Rotator));
            // The mark moves only when a ping goes out, so one held back by a stale loop is tried
            // again on the next turn.
            if (ping) m_lastPingMs = now;
        }
    }
    if (sendStatus) Send("STATUS=" + status);
    if (ping) Send("WATCHDOG=1");
}

}  // namespace qvr
