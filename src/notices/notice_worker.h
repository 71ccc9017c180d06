// NoticeWorker: the notices' one thread. The engine's threads hand it events
// (Post); it sends each one that the operator chose as a Discord webhook
// message, keeping to the webhook's rate limits, and never makes a poster wait.
//
// DESIGN. Threads: the callers of Post and Configure (engine workers, the
// window, the start-up), and the worker, which alone touches the network.
// m_lock guards the queue, the address, the chosen topics, the state and the
// send times; it is held only to move an event in or out and to decide, never
// across a transfer, a wait or a log line (log lines are written after it is
// released), so Post costs a short lock and a move, whatever the network does.
// The worker takes the oldest notice, builds its body and posts it:
//   2xx        sent; when the answer says no request is left in the window
//              (X-RateLimit-Remaining 0), the next waits X-RateLimit-Reset-After;
//   429        the same notice again after the longest of retry_after (body),
//              Retry-After and X-RateLimit-Reset-After, believed up to
//              rateWaitMaxMs;
//   5xx, no answer (refused, timed out, TLS failure)
//              again after retryFirstMs, doubling up to retryMaxMs, at most
//              attempts tries; then that notice is dropped with a log line;
//   other      (404: the webhook was deleted; 401: wrong token; ...) one log
//              line, the queue is emptied and nothing more is sent or queued
//              until Configure gives another address.
// Stop gives the queue drainMs to empty: sending goes on, waits and the
// transfer under way are cut short at that deadline, and what is left is
// counted in one log line. No log line holds the address; the masked form
// stands for it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "notices/notice_event.h"
#include "notices/notice_queue.h"
#include "notices/webhook_poster.h"

namespace qvr {

struct NoticeOptions {
    size_t capacity = NOTICE_QUEUE_CAPACITY;
    WebhookTimeouts timeouts;
    int retryFirstMs = 2000;    // first wait after a 5xx or a failed transfer
    int retryMaxMs = 60000;     // the waits double up to this
    int attempts = 5;           // tries of one notice before it is dropped
    int rateWaitMaxMs = 60000;  // longest rate-limit wait believed (some answers ask for days)
    int drainMs = 5000;         // what the queue gets at Stop
    // The waits (rate limits, retries, the drain) run on this clock; the
    // system's when null. It must outlive the worker.
    Clock* clock = nullptr;
};

// What the worker does after an answer.
enum class ReplyAction {
    Sent,         // delivered; waitMs before the next send (0 unless the window is used up)
    RateLimited,  // send the same notice again after waitMs
    Retry,        // a 5xx or no answer: try again after the growing delay
    Refused,      // any other status: stop until the address changes
};

struct ReplyDecision {
    ReplyAction action = ReplyAction::Sent;
    int64_t waitMs = 0;
};

// The decision for reply; rate-limit waits are cut to rateWaitMaxMs. A 429
// that names no wait waits one second.
ReplyDecision DecideReply(const WebhookReply& reply, int rateWaitMaxMs);

// The log sink: one finished line (the host hands it to the event log). Called
// on the worker thread, or on the thread that called Configure or Stop, with
// no lock of the worker held.
using NoticeLog = std::function<void(const std::string& line)>;

struct NoticeCounts {
    uint64_t sent = 0;        // messages the webhook accepted
    uint64_t failed = 0;      // dropped after their last try
    uint64_t overflowed = 0;  // dropped for room in the queue
    size_t queued = 0;        // events waiting now
    bool refused = false;     // stopped by a refusal until the address changes
};

class NoticeWorker {
public:
    // Starts the worker thread; nothing is sent before Configure gives a good
    // address.
    explicit NoticeWorker(NoticeLog log, NoticeOptions options = {});
    // Stop().
    ~NoticeWorker();
    NoticeWorker(const NoticeWorker&) = delete;
    NoticeWorker& operator=(const NoticeWorker&) = delete;

    // Takes the settings: address (WEBHOOKURL) and events (WEBHOOKEVENTS, see
    // ParseNoticeTopics; unknown words are logged and ignored). A new address
    // is checked (CheckWebhookAddress) and logged in its masked form; it ends a
    // refusal. An empty, refused or unusable address turns sending off and
    // empties the queue. The same address again only takes the new topics.
    // Returns the address check's code.
    int Configure(std::string_view address, std::string_view events);

    // Hands an event over: queued when its topic is chosen and sending is on,
    // otherwise let go. Never waits for the network; any thread.
    void Post(NoticeEvent event);

    // Gives the queue up to drainMs to be sent, then ends the worker and logs
    // how many notices were left ("Webhook - N notices not sent at exit").
    // Later Posts are let go. Idempotent; any thread but the worker's.
    void Stop();

    NoticeCounts Counts() const;

private:
    void Run();
    // Sends one notice with its retries; false when the stop deadline cut it off.
    bool Deliver(const NoticeEvent& event);
    // Waits until `until` (on the clock) or the stop deadline; false when
    // the deadline comes first (or has passed). Caller holds lock.
    bool WaitUntil(std::unique_lock<std::mutex>& lock, uint64_t until);
    bool PastDeadline() const;
    void Emit(std::vector<std::string>& lines);

    const NoticeLog m_log;
    const NoticeOptions m_options;
    Clock& m_clock;
    WebhookPoster m_poster;  // used by the worker only (Wake from Stop)

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    NoticeQueue m_queue;            // guarded by m_lock
    std::string m_address;          // guarded by m_lock
    bool m_sending = false;         // guarded by m_lock: a good address, not refused
    bool m_refused = false;         // guarded by m_lock
    NoticeTopics m_topics = NoticeTopics::Default();  // guarded by m_lock
    uint64_t m_nextSend = 0;        // guarded by m_lock: no send before this (clock ms)
    uint64_t m_sent = 0, m_failed = 0;  // guarded by m_lock

    std::atomic<bool> m_stopping{false};
    std::atomic<uint64_t> m_deadlineMs{0};  // clock time of the end of the drain, while stopping
    std::mutex m_stopLock;                 // serialises Stop
    std::thread m_thread;
};

}  // namespace qvr
