// Shared test helpers for the engine: the two headers a console reply starts
// with, and a stand-in game server on 127.0.0.1.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "platform/socket.h"

namespace qvr::engine_test {

// FF FF FF FF 01 "print" 0A: the long form (text at offset 11).
extern const std::string LONG_REPLY_HEADER;
// FF FF FF FF "print" 0A: the short form (text at offset 10).
extern const std::string SHORT_REPLY_HEADER;

// 127.0.0.1 in network byte order.
uint32_t Loopback();

// A stand-in server: records every request with its arrival time and answers
// it through a handler, on a thread of its own.
class FakeServer {
public:
    // Gets the request's line (without the five leading bytes and the closing
    // zero) and returns the datagrams to send back, in order.
    using Handler = std::function<std::vector<std::string>(const std::string& line)>;

    explicit FakeServer(Clock& clock);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    uint16_t Port() const { return m_socket.LocalPort(); }
    void SetHandler(Handler h);
    struct Request {
        std::string raw;  // the whole datagram
        uint64_t at = 0;  // arrival, on the clock given
        uint64_t answeredAt = 0;
        platform::Endpoint from;
    };
    std::vector<Request> Requests();
    // Sends a datagram from the server's own socket (a late reply).
    void SendFromServer(const std::string& d, const platform::Endpoint& to);

private:
    void Run();

    Clock& m_clock;
    platform::UdpSocket m_socket;
    std::mutex m_lock;
    Handler m_handler;                // guarded by m_lock
    std::vector<Request> m_requests;  // guarded by m_lock
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Answers every request with the same datagrams.
FakeServer::Handler Answer(std::vector<std::string> datagrams);

// A server that stalls (as on a map change) while the scanner resends a
// command, and then answers every copy at once: of the requests whose line
// holds `match`, the first `copies` - 1 get nothing and the next one gets
// `copies` datagrams of `reply`; later ones get one each. Other requests go
// to `others` (no answer when it is empty).
FakeServer::Handler StallThenBurst(const std::string& match, std::string reply, int copies,
                                   FakeServer::Handler others = {});

}  // namespace qvr::engine_test
