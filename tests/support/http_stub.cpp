// The stand-in webhook: HTTP/1.1 requests with a Content-Length body, answered
// from a script.
#include "support/http_stub.h"

#include <chrono>

#include "common/clock.h"
#include "common/text.h"

namespace qvr::testsupport {
namespace {

// Answers HTTP requests on loopback from a script and keeps what it received. The accept loop
// hands each socket to Serve, which reads a head and its body, takes the next answer, records the
// request, wakes waiting tests and sends the reply, then starts over on the same connection. Waits
// for input and answer delays run in short steps, so the threads notice the stop flag soon. The
// shared lock is not held while a socket is waited on or written to.
constexpr int STEP_MS = 20;
// Tested between reads while the blank line is still missing, so the gathered text can pass this
// bound by up to one read.
constexpr size_t HEAD_MAX = 64 * 1024;

const char* Reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
    }
    // A status outside the table still needs some phrase, since a test may script any number.
    return "Status";
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Parses the head (request line and headers, without the blank line).
bool ParseHead(std::string_view head, HttpRequest* r) {
    size_t eol = head.find("\r\n");
    // Without headers eol is npos, so the whole head is the request line and the header loop is
    // not entered.
    std::string_view line = head.substr(0, eol);
    size_t sp1 = line.find(' ');
    size_t sp2 = line.find(' ', sp1 + 1);
    // In "POST /a?b=1 HTTP/1.1" the spaces are at 4 and 11, which gives the method "POST" and the
    // six characters "/a?b=1" as target.
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return false;
    r->method = std::string(line.substr(0, sp1));
    r->target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    while (eol != std::string_view::npos) {
        // Steps over the line break to the next header. The last header has no line break after
        // it, so the search gives npos and the loop ends after that line.
        head.remove_prefix(eol + 2);
        eol = head.find("\r\n");
        std::string_view h = head.substr(0, eol);
        size_t colon = h.find(':');
        if (colon == std::string_view::npos) continue;
        r->headers.emplace_back(std::string(Trim(h.substr(0, colon))), std::string(Trim(h.substr(colon + 1))));
    }
    return true;
}

}  // namespace

std::string HttpRequest::Header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (EqualsNoCase(n, name)) return v;
    return {};
}

HttpStub::HttpStub() {
    uint32_t loopback = 0;
    platform::ParseAddress("127.0.0.1", &loopback);
    // Port 0 lets the system choose a free port, which is read back below. On failure m_port stays
    // 0 and no thread is started.
    if (m_listener.Listen(loopback, 0) != 0) return;
    m_port = m_listener.LocalPort();
    m_acceptor = std::thread([this] { AcceptLoop(); });
}

HttpStub::~HttpStub() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stop = true;
    }
    // The acceptor adds to m_connections, so it must have ended before the list is taken; after
    // this join no connection can be added.
    if (m_acceptor.joinable()) m_acceptor.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Swapped out so that the joins run without the lock. Serve takes the lock to read m_stop,
        // and joining while holding it would deadlock.
        connections.swap(m_connections);
    }
    for (std::thread& t : connections) t.join();
}

std::string HttpStub::Address(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

void HttpStub::Queue(std::vector<HttpAnswer> answers) {
    std::lock_guard<std::mutex> hold(m_lock);
    for (HttpAnswer& a : answers) m_queued.push_back(std::move(a));
}

void HttpStub::SetDefault(HttpAnswer answer) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_default = std::move(answer);
}

std::vector<HttpRequest> HttpStub::Requests() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_requests;
}

size_t HttpStub::Count() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_requests.size();
}

bool HttpStub::WaitForRequests(size_t n, int timeoutMs) const {
    std::unique_lock<std::mutex> hold(m_lock);
    // Returns at once when enough requests are already recorded. The lock is released during the
    // wait, so Serve can add to the list.
    return m_arrived.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return m_requests.size() >= n; });
}

HttpAnswer HttpStub::NextAnswer() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_queued.empty()) return m_default;
    // Queued answers go out in the order in which requests are completed, whichever connection
    // they came on.
    HttpAnswer a = std::move(m_queued.front());
    m_queued.pop_front();
    return a;
}

void HttpStub::AcceptLoop() {
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (m_stop) return;
        }
        // A time-out leads back to the stop check, so the destructor waits about one step for this
        // loop.
        if (m_listener.WaitReadable(STEP_MS) != platform::WaitResult::Ready) continue;
        platform::TcpSocket s = m_listener.Accept(nullptr);
        if (!s.IsOpen()) continue;
        std::lock_guard<std::mutex> hold(m_lock);
        // The lambda is mutable so that it can move its captured socket on into Serve, which then
        // owns it and ends the connection's use on return.
        m_connections.emplace_back([this, sock = std::move(s)]() mutable { Serve(std::move(sock)); });
    }
}

void HttpStub::Serve(platform::TcpSocket socket) {
    // Received bytes not yet used. It outlives a single request, so the start of a following
    // request that came in the same read is kept.
    std::string pending;
    const auto stopped = [this] {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_stop;
    };
    // Reads more into pending; false when the peer closed or the stub ends.
    const auto readMore = [&]() {
        for (;;) {
            if (stopped()) return false;
            platform::WaitResult w = socket.WaitReadable(STEP_MS);
            if (w == platform::WaitResult::TimedOut) continue;
            if (w != platform::WaitResult::Ready) return false;
            char buf[8192];
            long n = socket.Receive(buf, sizeof buf);
            if (n <= 0) return false;
            pending.append(buf, static_cast<size_t>(n));
            return true;
        }
    };
    for (;;) {
        size_t headEnd;
        while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
            if (pending.size() > HEAD_MAX || !readMore()) return;
        }
        HttpRequest r;
        if (!ParseHead(std::string_view(pending).substr(0, headEnd), &r)) return;
        // Removes the head and the four characters of the blank line, leaving whatever part of the
        // body has already come.
        pending.erase(0, headEnd + 4);
        const size_t length = static_cast<size_t>(ParseIntLikeAtoi(r.Header("Content-Length")));
        // Such a client may hold back its body until told to go on, so this reply must go out
        // before the body is awaited.
        if (EqualsNoCase(r.Header("Expect"), "100-continue")) {
            const std::string go = "HTTP/1.1 100 Continue\r\n\r\n";
            socket.Send(go.data(), go.size());
        }
        while (pending.size() < length)
            if (!readMore()) return;
        r.body = pending.substr(0, length);
        pending.erase(0, length);
        r.arrivedMs = MonotonicMs();
        // Taken before the request is recorded: a test that waits for this request and then queues
        // answers affects only later ones.
        HttpAnswer a = NextAnswer();
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_requests.push_back(std::move(r));
        }
        // Comes before the delay, so WaitForRequests also sees requests whose answer is late or is
        // never given.
        m_arrived.notify_all();
        const uint64_t answerAt = MonotonicMs() + static_cast<uint64_t>(a.delayMs);
        while (a.never || MonotonicMs() < answerAt) {
            if (stopped()) return;
            // The short sleep keeps a delayed answer close to its time; an answer that never comes
            // only needs to watch for the stop flag.
            std::this_thread::sleep_for(std::chrono::milliseconds(a.never ? STEP_MS : 2));
        }
        std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + Reason(a.status) + "\r\n";
        for (const auto& [n, v] : a.headers) out += n + ": " + v + "\r\n";
        if (!a.body.empty()) out += "Content-Type: application/json\r\n";
        // The length lets the client find the end of the answer while the connection stays open
        // for its next request.
        out += "Content-Length: " + std::to_string(a.body.size()) + "\r\n\r\n" + a.body;
        for (size_t sent = 0; sent < out.size();) {
            long n = socket.Send(out.data() + sent, out.size() - sent);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }
}

}  // namespace qvr::testsupport
