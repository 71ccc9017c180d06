// EngineNotices: the notices of one scanner - the worker, and the listeners on
// the engine and its ban list that hand it what happened.
//
// DESIGN. Nothing runs until an address is set: the worker thread and the
// listeners are made the first time ApplySettings finds WEBHOOKURL, so a
// scanner without it has no notices thread and listens to nothing. A listener
// runs on the engine thread that raised the event, outside every engine and
// store lock; it only turns the event into a NoticeEvent (copies of the texts,
// the server label read from the engine) and posts it - a short lock of the
// worker, never the network. The destructor removes the listeners first, so
// no event arrives while the worker stops, then stops the worker, which gives
// its queue up to drainMs. Make it after the engine and destroy it before;
// ApplySettings and the destructor belong to the host's thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/engine_events.h"
#include "notices/notice_event.h"
#include "notices/notice_worker.h"
#include "stores/banned_player_store.h"

namespace qvr {

class EventLog;
class ScannerEngine;
class SettingsStore;

// The notice of an engine event, with the server label given; false for the
// events that make none (joins).
bool NoticeOfEngineEvent(const EngineEvent& event, const std::string& server, NoticeEvent* out);

// The notice of a change of the ban list; false for a change the league
// applied from another server (that server's scanner sends its own notice).
bool NoticeOfBanChange(const BanChangeEvent& change, const std::string& server, NoticeEvent* out);

class EngineNotices {
public:
    // Log lines of the worker go to log. Neither engine nor log is used before
    // the first address is applied.
    EngineNotices(ScannerEngine& engine, EventLog& log, NoticeOptions options = {});
    ~EngineNotices();
    EngineNotices(const EngineNotices&) = delete;
    EngineNotices& operator=(const EngineNotices&) = delete;

    // Reads WEBHOOKURL and WEBHOOKEVENTS and applies them (below). The host
    // calls it at start and whenever it reloads its settings.
    void ApplySettings(const SettingsStore& settings);
    // Starts the worker and the listeners at the first non-empty address,
    // then configures the worker (NoticeWorker::Configure); an empty address
    // before that does nothing at all.
    void Apply(std::string_view address, std::string_view events);

    // The worker, once made; null before.
    NoticeWorker* Worker() { return m_worker.get(); }

private:
    ScannerEngine& m_engine;
    EventLog& m_log;
    const NoticeOptions m_options;
    std::unique_ptr<NoticeWorker> m_worker;
    int m_engineListener = 0;
    int m_banListener = 0;
};

}  // namespace qvr
