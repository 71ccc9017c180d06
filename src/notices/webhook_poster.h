// WebhookPoster: one HTTP POST of a JSON body to the webhook, with libcurl,
// and what the answer said about success and rate limits.
//
// DESIGN. One poster belongs to one thread (the notices worker), which alone
// calls Post; Wake may be called from any thread. The transfer runs on a curl
// multi handle so that the worker can give it up at once: Post polls the
// transfer in steps of at most 100 ms and asks its abort test between steps,
// and Wake ends the step under way. One easy handle is kept for every post, so
// the connection (and its TLS session) is reused. Name lookups run on
// libcurl's resolver thread and never hold up the poll. No redirect is
// followed (a webhook never redirects; an https address cannot be turned into
// a plain one), only http and https are spoken, and TLS certificates are
// verified.
#pragma once

#include <functional>
#include <string>

typedef void CURL;
typedef void CURLM;

namespace qvr {

struct WebhookReply {
    int transport = 0;     // libcurl's result: 0 when an HTTP answer arrived
    long status = 0;       // the HTTP status; 0 when there was none
    std::string error;     // transport failure in words (libcurl's text)
    std::string body;      // the answer's body, at most its first 4096 bytes
    double retryAfterS = -1;  // Retry-After, in seconds; -1 when absent
    double resetAfterS = -1;  // X-RateLimit-Reset-After, in seconds; -1 when absent
    long remaining = -1;      // X-RateLimit-Remaining; -1 when absent
    bool aborted = false;     // given up by the abort test before an answer came
};

struct WebhookTimeouts {
    int connectMs = 5000;   // to have a connection (name lookup and TLS included)
    int requestMs = 15000;  // for the whole request, answer included
};

inline constexpr size_t WEBHOOK_REPLY_BODY_MAX = 4096;

class WebhookPoster {
public:
    WebhookPoster();
    ~WebhookPoster();
    WebhookPoster(const WebhookPoster&) = delete;
    WebhookPoster& operator=(const WebhookPoster&) = delete;

    // False when libcurl could not be started (no post can be made).
    bool Ready() const { return m_easy && m_multi; }

    // POSTs body (Content-Type: application/json) to address and waits for the
    // answer within the timeouts; abort (may be empty) is asked at least every
    // 100 ms and after each Wake, and true gives the transfer up (aborted).
    WebhookReply Post(const std::string& address, const std::string& body, const WebhookTimeouts& timeouts,
                      const std::function<bool()>& abort);

    // Ends the wait of a Post under way early, so that it asks its abort test.
    void Wake();

private:
    CURL* m_easy = nullptr;
    CURLM* m_multi = nullptr;
};

}  // namespace qvr
