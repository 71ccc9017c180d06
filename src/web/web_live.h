// LiveHub: the league live as qvrweb's live pages see it - every server with
// its players and recent commands - read again whenever the database says a
// live table changed, and handed to every open stream (Server-Sent Events).
//
// DESIGN. One thread with one connection of its own LISTENs on qvrweb_live
// (the triggers of qvrweb's schema fire it for every statement that writes a
// server's or a live player's row, whoever wrote), qvr_commands and
// qvr_command_done. Each wake reads the whole live view once (three
// statements, however many pages are open; at most one read each 200 ms,
// however many scanners write) and renders it twice: as a viewer
// sees it (addresses masked to /24, no commands) and as a moderator does.
// Without a notification it reads again every REREAD_MS, so a server whose
// scanner went silent turns "not reporting" on every page. A view equal to
// the last one is not handed out. The streams wait on the hub's condition
// variable for a version newer than theirs; no stream ever touches the
// database for the view. A broken connection is made again after a pause;
// the pages keep the last view until then.
//
// Threads: Start and Stop from the owner's thread; Wait and Current from any.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "web/web_store.h"

namespace qvr::web {

// The live view as JSON, for a caller who sees addresses (and commands) or
// one who does not. `now` is the Unix time it was read at.
std::string LiveJson(const std::vector<LiveServerRow>& servers, bool seesAddresses, int64_t now);

struct LiveView {
    uint64_t version = 0;   // 0: nothing read yet
    std::string full;       // LiveJson(..., true)
    std::string masked;     // LiveJson(..., false)
};

class LiveHub {
public:
    static constexpr int REREAD_MS = 5000;

    LiveHub(std::string connInfo, int timeoutMs = 8000);
    ~LiveHub();
    LiveHub(const LiveHub&) = delete;
    LiveHub& operator=(const LiveHub&) = delete;

    void Start();
    // Ends the thread and wakes every waiting stream (they end).
    void Stop();
    bool Stopping() const;

    // The newest view.
    std::shared_ptr<const LiveView> Current() const;
    // Waits up to timeoutMs for a view newer than `known`; the newest view
    // (maybe still `known`'s), or null once the hub stops.
    std::shared_ptr<const LiveView> Wait(uint64_t known, int timeoutMs);

    // Streams open now (each stream counts itself in and out).
    bool Enter(size_t limit);
    void Leave();
    size_t Streams() const;

private:
    void Loop();

    const std::string m_connInfo;
    const int m_timeoutMs;
    int m_wakeFd = -1;
    std::thread m_thread;

    mutable std::mutex m_lock;  // guards the four below
    std::condition_variable m_changed;
    std::shared_ptr<const LiveView> m_view;
    bool m_stopping = false;
    size_t m_streams = 0;
};

}  // namespace qvr::web
