// One webhook POST over libcurl's multi interface.
#include "notices/webhook_poster.h"

#include <curl/curl.h>

#include <charconv>
#include <mutex>
#include <string_view>

#include "common/text.h"
#include "common/version.h"
#include "notices/webhook_address.h"

namespace qvr {
namespace {

constexpr int POLL_STEP_MS = 100;
constexpr const char* USER_AGENT = "QVRScanner/" QVR_VERSION " (webhook notices)";

// Every poster shares one start of libcurl, and posters made at the same time wait in call_once
// until it is over. A failure is remembered and not tried again.
bool StartCurl() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] { started = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return started;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// A non-negative number of seconds ("3", "0.512"); -1 for anything else.
double Seconds(std::string_view text) {
    // from_chars skips no blanks and has to use up the whole text, so a header value needs Trim
    // first (its line still ends in CR LF). A Retry-After given as an HTTP date yields -1, and the
    // negated test also turns NaN away.
    double v = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || !(v >= 0)) return -1;
    return v;
}

size_t KeepBody(char* data, size_t size, size_t count, void* user) {
    auto* reply = static_cast<WebhookReply*>(user);
    const size_t n = size * count;
    // The body never grows past the limit, so room cannot wrap. With 4000 bytes held and 500
    // arriving, 96 are kept, yet 500 is returned: libcurl takes a smaller count as a write error
    // and fails the transfer.
    const size_t room = WEBHOOK_REPLY_BODY_MAX - reply->body.size();
    reply->body.append(data, n < room ? n : room);
    return n;
}

size_t KeepHeader(char* data, size_t size, size_t count, void* user) {
    auto* reply = static_cast<WebhookReply*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {  // a new answer (after a 1xx): its own headers
        reply->retryAfterS = reply->resetAfterS = -1;
        reply->remaining = -1;
        return n;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    std::string_view name = Trim(line.substr(0, colon));
    std::string_view value = Trim(line.substr(colon + 1));
    if (EqualsNoCase(name, "Retry-After")) {
        reply->retryAfterS = Seconds(value);
    } else if (EqualsNoCase(name, "X-RateLimit-Reset-After")) {
        reply->resetAfterS = Seconds(value);
    } else if (EqualsNoCase(name, "X-RateLimit-Remaining")) {
        double v = Seconds(value);
        reply->remaining = v >= 0 ? static_cast<long>(v) : -1;
    }
    return n;
}

// An accepted plain-http address: one to 127.0.0.1 or localhost.
bool IsLoopback(const std::string& address) {
    // CheckWebhookAddress lets plain http through for these two hosts alone, so the scheme is
    // enough to tell them; "https" differs at the fifth character.
    return CheckWebhookAddress(address) == WEBHOOK_ADDRESS_OK && EqualsNoCase(address.substr(0, 5), "http:");
}

}  // namespace

WebhookPoster::WebhookPoster() {
    if (!StartCurl()) return;
    // Either handle may come back null; then Ready is false, and the destructor frees the one that
    // was made.
    m_easy = curl_easy_init();
    m_multi = curl_multi_init();
}

WebhookPoster::~WebhookPoster() {
    if (m_multi) curl_multi_cleanup(m_multi);
    if (m_easy) curl_easy_cleanup(m_easy);
}

void WebhookPoster::Wake() {
    // curl_multi_wakeup may be called from another thread while Post runs; a call that comes
    // before the poll is not lost but ends the next one at once.
    if (m_multi) curl_multi_wakeup(m_multi);
}

WebhookReply WebhookPoster::Post(const std::string& address, const std::string& body,
                                 const WebhookTimeouts& timeouts, const std::function<bool()>& abort) {
    WebhookReply reply;
    if (!Ready()) {
        reply.transport = CURLE_FAILED_INIT;
        reply.error = "libcurl could not start";
        return reply;
    }
    char errorText[CURL_ERROR_SIZE] = {};
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Expect:");  // no 100-continue round trip

    CURL* e = m_easy;
    // Drops the options of the previous post but keeps live connections, so every option needed is
    // set again below.
    curl_easy_reset(e);
    curl_easy_setopt(e, CURLOPT_URL, address.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    // libcurl keeps this pointer and does not copy the body, which must stay unchanged until the
    // handle is removed.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(e, CURLOPT_USERAGENT, USER_AGENT);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connectMs));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.requestMs));
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, KeepBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, KeepHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &reply);
    // A test receiver on this machine is reached directly, whatever proxy the
    // environment names.
    if (IsLoopback(address)) curl_easy_setopt(e, CURLOPT_NOPROXY, "*");

    CURLcode result = CURLE_OK;
    bool done = false;
    if (curl_multi_add_handle(m_multi, e) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        done = true;
    }
    while (!done) {
        int running = 0;
        if (curl_multi_perform(m_multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(m_multi, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
                result = msg->data.result;
                done = true;
            }
        }
        if (done || running == 0) break;
        // Asked only once the finished messages have been read, so an answer that is already
        // complete counts even when the abort test would say yes.
        if (abort && abort()) {
            reply.aborted = true;
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        curl_multi_poll(m_multi, nullptr, 0, POLL_STEP_MS, nullptr);
    }
    // Ends a transfer given up half way, and has to come before the header list is freed. The easy
    // handle outlives this call while errorText does not, so the error buffer is taken away too.
    curl_multi_remove_handle(m_multi, e);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(headers);

    reply.transport = result;
    // CURLE_OK means an answer came, whatever its status: a 404 or 429 takes this branch too, and
    // the caller judges it.
    if (result == CURLE_OK) {
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &reply.status);
    } else {
        reply.status = 0;
        reply.error = ScrubWebhookAddress(errorText[0] ? errorText : curl_easy_strerror(result), address);
        if (reply.aborted) reply.error = "given up at exit";
    }
    return reply;
}

}  // namespace qvr
