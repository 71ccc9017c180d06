// The live hub and the JSON of the live view.
#include "web/web_live.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>

#include "web/web_auth.h"
#include "web/web_text.h"

namespace qvr::web {

using league::PG_OK;
using league::PgConnection;
using Json = nlohmann::json;

namespace {

// Used after a failed connect, LISTEN or read. The pause polls the wake descriptor, so Stop does
// not have to wait these two seconds out.
constexpr int RECONNECT_PAUSE_MS = 2000;
constexpr uint64_t MIN_SPACING_MS = 200;  // between two reads of the live view

// Cuts at the last dot, so a.b.c.d becomes a.b.c.0/24. A text without a dot gives an empty string,
// so nothing of it shows.
std::string Masked(const std::string& dotted) {
    const size_t last = dotted.rfind('.');
    return last == std::string::npos ? "" : dotted.substr(0, last) + ".0/24";
}

// From the steady clock, so setting the system time neither stretches nor cuts the waits in Loop.
// These values cannot be compared with the Unix time in LiveJson's `now`.
uint64_t NowMs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

}  // namespace

// Each name goes out twice: as readable text for display, and as the hex of its exact bytes, which
// links and forms use to find the same row again.
std::string LiveJson(const std::vector<LiveServerRow>& servers, bool seesAddresses, int64_t now) {
    Json list = Json::array();
    for (const LiveServerRow& s : servers) {
        Json players = Json::array();
        for (const LivePlayerRow& p : s.live)
            players.push_back({{"slot", p.slot},
                               {"name", DisplayText(p.name)},
                               {"key", Hex(p.name)},
                               {"address", seesAddresses ? p.address : Masked(p.address)},
                               {"ping", p.ping},
                               {"scan", p.scan},
                               {"joinedAt", p.joinedAt}});
        Json one = {{"server", DisplayText(s.server)},
                    {"key", Hex(s.server)},
                    {"label", DisplayText(s.label)},
                    {"address", DisplayText(s.address)},
                    {"map", DisplayText(s.map)},
                    {"gameType", DisplayText(s.gameType)},
                    {"state", DisplayText(s.state)},
                    {"stale", s.stale},
                    {"players", s.players},
                    {"seenAt", s.seenAt},
                    {"live", players}};
        if (seesAddresses) {
            Json commands = Json::array();
            // `done` is tested before `taken`, so a finished command shows its outcome whatever
            // its `taken` flag says.
            for (const CommandRow& c : s.commands)
                commands.push_back({{"id", c.id},
                                    {"command", DisplayText(c.command)},
                                    {"arguments", DisplayText(c.arguments)},
                                    {"requestedBy", DisplayText(c.requestedBy)},
                                    {"requestedAt", c.requestedAt},
                                    {"state", c.done ? (c.ok ? "done" : "failed") : c.taken ? "taken" : "waiting"},
                                    {"answer", DisplayText(c.answer)}});
            one["commands"] = commands;
        }
        list.push_back(one);
    }
    // The indent of -1 keeps the JSON on one line, which the event stream needs because a line
    // break would end its data field. Bytes that are not UTF-8 are replaced; the default handler
    // would throw.
    return Json{{"at", now}, {"staleSeconds", STALE_SECONDS}, {"servers", list}}.dump(-1, ' ', false,
                                                                                     Json::error_handler_t::replace);
}

// The hub starts with an empty view of version 0, so Current has a view to give before the first
// read.
LiveHub::LiveHub(std::string connInfo, int timeoutMs)
    : m_connInfo(std::move(connInfo)), m_timeoutMs(timeoutMs), m_view(std::make_shared<LiveView>()) {
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

LiveHub::~LiveHub() {
    Stop();
    if (m_wakeFd >= 0) close(m_wakeFd);
}

void LiveHub::Start() {
    std::lock_guard<std::mutex> hold(m_lock);
    // A second Start does nothing while the thread exists, and a stopped hub cannot be started
    // again because m_stopping is never cleared.
    if (m_thread.joinable() || m_stopping) return;
    m_thread = std::thread([this] { Loop(); });
}

void LiveHub::Stop() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
    // Loop may be inside a poll or a database call, where the condition variable cannot reach it.
    // Nothing here reads the counter back, so the descriptor stays readable and later pauses end
    // at once.
    const uint64_t one = 1;
    // A wake already pending in the counter wakes the reader as well.
    if (m_wakeFd >= 0) (void)!write(m_wakeFd, &one, sizeof one);
    // A thread that joined itself would deadlock, hence the check of the thread's id.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

bool LiveHub::Stopping() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_stopping;
}

std::shared_ptr<const LiveView> LiveHub::Current() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_view;
}

std::shared_ptr<const LiveView> LiveHub::Wait(uint64_t known, int timeoutMs) {
    std::unique_lock<std::mutex> hold(m_lock);
    // The predicate is tested before sleeping, so a view published between two calls is not
    // missed. A caller that knows version 5 while 8 is current gets 8 at once and never sees 6 and
    // 7.
    m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                       [&] { return m_stopping || m_view->version > known; });
    if (m_stopping) return nullptr;
    return m_view;
}

bool LiveHub::Enter(size_t limit) {
    std::lock_guard<std::mutex> hold(m_lock);
    // The limit is tested and the stream counted under one lock, so two callers cannot both take
    // the last place. A true result must be paired with one Leave.
    if (m_stopping || m_streams >= limit) return false;
    ++m_streams;
    return true;
}

void LiveHub::Leave() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_streams) --m_streams;
}

size_t LiveHub::Streams() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_streams;
}

// Connects, reads, publishes if something changed, then waits for the next reason to read.
// Failures close the connection and start the cycle again, with the last view left in place.
void LiveHub::Loop() {
    PgConnection db;
    uint64_t version = 0;
    std::string lastFull, lastMasked;
    auto pause = [this](int ms) {
        pollfd p{m_wakeFd, POLLIN, 0};
        // A pause cut short by a signal only reads the tables sooner.
        (void)poll(&p, 1, ms);
    };
    while (!Stopping()) {
        if (!db.Connected()) {
            if (db.Connect(m_connInfo, m_timeoutMs, m_wakeFd) != PG_OK ||
                db.Exec("LISTEN qvrweb_live", m_timeoutMs, m_wakeFd) != PG_OK ||
                db.Exec("LISTEN qvr_commands", m_timeoutMs, m_wakeFd) != PG_OK ||
                db.Exec("LISTEN qvr_command_done", m_timeoutMs, m_wakeFd) != PG_OK) {
                db.Close();
                pause(RECONNECT_PAUSE_MS);
                continue;
            }
        }
        // What came before this read is in it.
        // The notifications only say that something changed; the read below takes it all.
        (void)db.TakeNotifications();
        (void)db.TakeNotificationList();
        std::vector<LiveServerRow> rows;
        if (ReadLive(db, m_timeoutMs, &rows) != PG_OK) {
            db.Close();
            pause(RECONNECT_PAUSE_MS);
            continue;
        }
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        // Rendered with time 0 for the comparison: with the real time in it, each reread would
        // look new and wake the streams for nothing.
        std::string full = LiveJson(rows, true, 0), masked = LiveJson(rows, false, 0);
        if (full != lastFull || masked != lastMasked || version == 0) {
            lastFull = full;
            lastMasked = masked;
            auto view = std::make_shared<LiveView>();
            view->version = ++version;
            view->full = LiveJson(rows, true, now);
            view->masked = LiveJson(rows, false, now);
            {
                std::lock_guard<std::mutex> hold(m_lock);
                // Only the pointer changes under the lock. A stream still sending the old view
                // holds its own reference, so that text stays alive until it is sent.
                m_view = std::move(view);
            }
            m_changed.notify_all();
        }
        // Until a live table changes, or the time for a new look.
        const uint64_t readAt = NowMs(), until = readAt + REREAD_MS;
        while (!Stopping() && db.Connected()) {
            const uint64_t now2 = NowMs();
            if (now2 >= until) break;
            const int n = db.WaitForNotifications(static_cast<int>(until - now2), m_wakeFd);
            // Zero means the time ran out without news; the loop then sees `until` reached and
            // leaves by the break above.
            if (n == 0) continue;
            // Many scanners writing at once wake it once per spacing, not once each.
            const uint64_t since = NowMs() - readAt;
            // A notification 50 ms after the last read waits another 150 ms, and whatever is
            // written meanwhile is covered by the same read.
            if (n > 0 && since < MIN_SPACING_MS) pause(static_cast<int>(MIN_SPACING_MS - since));
            break;
        }
    }
}

}  // namespace qvr::web
