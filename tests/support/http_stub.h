// HttpStub: a small HTTP/1.1 server on 127.0.0.1 (a free port) standing in for
// a Discord webhook in the tests. It records every request - method, target,
// headers, body and when it came - and answers as the test tells it: a status
// with headers and a body, at once or after a delay, or never (the connection
// is held open, unanswered, until the stub ends).
//
// DESIGN. One accept thread, one thread per connection (a connection carries
// any number of keep-alive requests); all end when the stub is destroyed. The
// recorded requests and the answers still to give are guarded by one mutex.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/socket.h"

namespace qvr::testsupport {

struct HttpRequest {
    std::string method;
    std::string target;  // the path with its query
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    uint64_t arrivedMs = 0;  // MonotonicMs() when the request was whole

    // The value of the first header of that name (any letter case); empty
    // when absent.
    std::string Header(std::string_view name) const;
};

struct HttpAnswer {
    int status = 204;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool never = false;  // read the request and never answer
    int delayMs = 0;     // wait this long before answering

    static HttpAnswer Status(int status, std::string body = {}) { return {status, {}, std::move(body), false, 0}; }
    static HttpAnswer Never() { return {0, {}, {}, true, 0}; }
};

class HttpStub {
public:
    HttpStub();
    ~HttpStub();
    HttpStub(const HttpStub&) = delete;
    HttpStub& operator=(const HttpStub&) = delete;

    bool Listening() const { return m_port != 0; }
    uint16_t Port() const { return m_port; }
    // "http://127.0.0.1:PORT" followed by path.
    std::string Address(std::string_view path = "/api/webhooks/123456789/stub-Secret-Token_42") const;

    // The answers for the next requests, in order (after those queued before);
    // once they are used up every request gets the default.
    void Queue(std::vector<HttpAnswer> answers);
    void SetDefault(HttpAnswer answer);

    std::vector<HttpRequest> Requests() const;
    size_t Count() const;
    // Waits until at least n requests have come; false after timeoutMs.
    bool WaitForRequests(size_t n, int timeoutMs) const;

private:
    void AcceptLoop();
    void Serve(platform::TcpSocket socket);
    HttpAnswer NextAnswer();

    platform::TcpListener m_listener;
    uint16_t m_port = 0;
    bool m_stop = false;  // guarded by m_lock

    mutable std::mutex m_lock;
    mutable std::condition_variable m_arrived;
    std::vector<HttpRequest> m_requests;  // guarded by m_lock
    std::deque<HttpAnswer> m_queued;      // guarded by m_lock
    HttpAnswer m_default;                 // guarded by m_lock
    std::vector<std::thread> m_connections;  // guarded by m_lock
    std::thread m_acceptor;
};

}  // namespace qvr::testsupport
