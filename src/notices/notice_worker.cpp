// The notices worker: queue, rate limits, retries, refusal and the drain at exit.
#include "notices/notice_worker.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

#include "notices/discord_message.h"
#include "notices/webhook_address.h"

namespace qvr {
namespace {

// The wait after a 429 that names no positive time, still held to the configured maximum.
constexpr int64_t UNNAMED_RATE_WAIT_MS = 1000;

// retry_after of a 429 body ({"retry_after": 1.5, ...}, in seconds); -1 when absent.
double BodyRetryAfter(const std::string& body) {
    // With exceptions turned off, a body that is not JSON gives a discarded value instead of
    // throwing on the worker thread.
    nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return -1;
    auto it = j.find("retry_after");
    if (it == j.end() || !it->is_number()) return -1;
    double v = it->get<double>();
    return v >= 0 ? v : -1;
}

// Rounds up, so the worker does not send a fraction of a millisecond early: 0.0015 s becomes 2 ms.
// The limit is compared as a double, before the cast, so a huge value cannot overflow.
int64_t CappedMs(double seconds, int maxMs) {
    double ms = std::ceil(seconds * 1000.0);
    return ms >= maxMs ? maxMs : static_cast<int64_t>(ms);
}

// The failure of a reply in words for the log.
std::string FailureText(const WebhookReply& r) {
    // Status 0 means that no HTTP answer came, so the transport's own error text is used.
    return r.status != 0 ? "HTTP " + std::to_string(r.status) : r.error;
}

}  // namespace

ReplyDecision DecideReply(const WebhookReply& reply, int rateWaitMaxMs) {
    if (reply.transport != 0 || reply.status == 0) return {ReplyAction::Retry, 0};
    if (reply.status >= 200 && reply.status < 300) {
        // A successful reply can still announce that the rate window is used up; the wait then
        // delays the next notice, not this one.
        const bool windowUsed = reply.remaining == 0 && reply.resetAfterS > 0;
        return {ReplyAction::Sent, windowUsed ? CappedMs(reply.resetAfterS, rateWaitMaxMs) : 0};
    }
    if (reply.status == 429) {
        // The longest of the named waits wins: 1.5 in the body and 2 in retryAfterS give 2000 ms.
        // An absent body value is -1 and so loses to any real one.
        double s = std::max({BodyRetryAfter(reply.body), reply.retryAfterS, reply.resetAfterS});
        return {ReplyAction::RateLimited,
                s > 0 ? CappedMs(s, rateWaitMaxMs) : std::min<int64_t>(UNNAMED_RATE_WAIT_MS, rateWaitMaxMs)};
    }
    if (reply.status >= 500) return {ReplyAction::Retry, 0};
    // Every status not handled above counts as a refusal, which makes Deliver turn sending off
    // rather than try again.
    return {ReplyAction::Refused, 0};
}

NoticeWorker::NoticeWorker(NoticeLog log, NoticeOptions options)
    : m_log(std::move(log)),
      m_options(options),
      m_clock(options.clock ? *options.clock : SystemClock::Instance()),
      m_queue(options.capacity) {
    m_thread = std::thread([this] { Run(); });
}

NoticeWorker::~NoticeWorker() { Stop(); }

int NoticeWorker::Configure(std::string_view address, std::string_view events) {
    std::vector<std::string> lines;
    NoticeTopics topics;
    std::string unknown;
    if (ParseNoticeTopics(events, &topics, &unknown) != NOTICE_TOPICS_OK)
        lines.push_back("Webhook - WEBHOOKEVENTS: \"" + unknown + "\" names no notice and is ignored");
    const int rc = CheckWebhookAddress(address);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_topics = topics;
        if (address != m_address) {
            const bool wasOn = m_sending || m_refused;
            m_address = std::string(address);
            m_refused = false;
            m_sending = rc == WEBHOOK_ADDRESS_OK && m_poster.Ready() && !m_stopping;
            m_nextSend = 0;
            const std::string masked = MaskWebhookAddress(address);
            if (rc == WEBHOOK_ADDRESS_OK && !m_poster.Ready()) {
                lines.push_back("Webhook - libcurl could not start; no notices are sent");
            } else if (rc == WEBHOOK_ADDRESS_OK) {
                lines.push_back("Webhook - notices to " + masked + " (" + NoticeTopicsText(topics) + ")");
            } else if (rc != WEBHOOK_ADDRESS_EMPTY) {
                lines.push_back("Webhook - address " + masked + " refused: " + WebhookAddressProblem(rc) +
                                "; no notices are sent");
            } else if (wasOn) {
                lines.push_back("Webhook - notices off");
            }
            if (!m_sending) m_queue.Clear();
            m_wake.notify_all();
        }
    }
    Emit(lines);
    return rc;
}

void NoticeWorker::Post(NoticeEvent event) {
    std::lock_guard<std::mutex> hold(m_lock);
    // Topics are tested on entry only, so a notice already queued is still sent after its topic is
    // switched off.
    if (!m_sending || m_stopping || !NoticeChosen(event.kind, m_topics)) return;
    m_queue.Push(std::move(event));
    m_wake.notify_one();
}

void NoticeWorker::Stop() {
    std::lock_guard<std::mutex> serial(m_stopLock);
    if (!m_thread.joinable()) return;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_deadlineMs = m_clock.NowMs() + static_cast<uint64_t>(std::max(m_options.drainMs, 0));
        m_stopping = true;
        m_wake.notify_all();
    }
    m_poster.Wake();
    m_thread.join();
}

// One lock gives figures that fit together. A notice being delivered has left the queue but is not
// yet in sent or failed.
NoticeCounts NoticeWorker::Counts() const {
    std::lock_guard<std::mutex> hold(m_lock);
    NoticeCounts c;
    c.sent = m_sent;
    c.failed = m_failed;
    c.overflowed = m_queue.DroppedTotal();
    c.queued = m_queue.Events();
    c.refused = m_refused;
    return c;
}

bool NoticeWorker::PastDeadline() const {
    if (!m_stopping) return false;
    return m_clock.NowMs() >= m_deadlineMs.load();
}

bool NoticeWorker::WaitUntil(std::unique_lock<std::mutex>& lock, uint64_t until) {
    for (;;) {
        if (m_stopping && until > m_deadlineMs.load()) return false;  // the wait would outlast the drain
        const uint64_t slice = m_clock.WaitSliceMs(until);
        if (slice == 0) return true;
        m_wake.wait_for(lock, std::chrono::milliseconds(slice));
    }
}

// Called without m_lock, on the caller's thread from Configure and on the worker thread from
// Deliver, so the log function must cope with both.
void NoticeWorker::Emit(std::vector<std::string>& lines) {
    if (m_log)
        for (const std::string& line : lines) m_log(line);
    lines.clear();
}

void NoticeWorker::Run() {
    size_t left = 0;  // notices given up by the drain
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        if (m_stopping && (!m_sending || m_queue.Empty() || PastDeadline())) break;
        if (!m_sending || m_queue.Empty()) {
            m_wake.wait(lock);
            continue;
        }
        if (m_clock.NowMs() < m_nextSend) {
            WaitUntil(lock, m_nextSend);
            continue;
        }
        NoticeEvent event;
        m_queue.Pop(&event);
        lock.unlock();
        const bool finished = Deliver(event);
        lock.lock();
        if (!finished) ++left;
    }
    left += m_queue.Clear();
    lock.unlock();
    if (left > 0 && m_log) m_log("Webhook - " + std::to_string(left) + " notices not sent at exit");
}

bool NoticeWorker::Deliver(const NoticeEvent& event) {
    const std::string body = DiscordMessageBody(event);
    std::vector<std::string> lines;
    int tries = 0;
    for (;;) {
        std::string address;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (!m_sending) return true;  // turned off meanwhile: let go
            address = m_address;
        }
        const WebhookReply reply = m_poster.Post(address, body, m_options.timeouts, [this] { return PastDeadline(); });
        if (reply.aborted) return false;
        const ReplyDecision decision = DecideReply(reply, m_options.rateWaitMaxMs);
        std::unique_lock<std::mutex> lock(m_lock);
        const uint64_t now = m_clock.NowMs();
        switch (decision.action) {
            case ReplyAction::Sent:
                ++m_sent;
                m_nextSend = now + static_cast<uint64_t>(std::max<int64_t>(decision.waitMs, 0));
                return true;
            case ReplyAction::RateLimited:
                m_nextSend = now + static_cast<uint64_t>(std::max<int64_t>(decision.waitMs, 0));
                if (!WaitUntil(lock, m_nextSend)) return false;
                break;
            case ReplyAction::Retry: {
                if (++tries >= m_options.attempts) {
                    ++m_failed;
                    lines.push_back("Webhook - a notice could not be sent (" + FailureText(reply) +
                                    ") and was dropped");
                    lock.unlock();
                    Emit(lines);
                    return true;
                }
                const int doublings = std::min(tries - 1, 20);
                const int64_t delay = std::min<int64_t>(static_cast<int64_t>(m_options.retryFirstMs) << doublings,
                                                        m_options.retryMaxMs);
                if (!WaitUntil(lock, now + static_cast<uint64_t>(delay))) return false;
                break;
            }
            case ReplyAction::Refused:
                if (address == m_address && m_sending) {
                    m_refused = true;
                    m_sending = false;
                    m_queue.Clear();
                    lines.push_back("Webhook - the webhook answered " + FailureText(reply) +
                                    "; no notices are sent until WEBHOOKURL changes");
                }
                lock.unlock();
                Emit(lines);
                return true;
        }
    }
}

}  // namespace qvr
