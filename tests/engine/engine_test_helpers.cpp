// Shared test helpers for the engine.
#include "engine_test_helpers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <memory>

namespace qvr::engine_test {

// The fake server binds a free loopback port and serves it on one thread, which records each
// datagram, asks the current handler for answers and sends them back. Tests change the handler and
// read the records from their own thread, so both are kept under m_lock.
const std::string LONG_REPLY_HEADER("\xFF\xFF\xFF\xFF\x01print\n", 11);
const std::string SHORT_REPLY_HEADER("\xFF\xFF\xFF\xFFprint\n", 10);

uint32_t Loopback() { return htonl(INADDR_LOOPBACK); }

FakeServer::FakeServer(Clock& clock) : m_clock(clock) {
    // Binding to port 0 lets the system choose, and it happens before the thread starts, so Port()
    // is valid once the constructor returns.
    EXPECT_EQ(m_socket.Bind(Loopback(), 0), 0);
    m_thread = std::thread([this] { Run(); });
}

FakeServer::~FakeServer() {
    m_stop = true;
    m_thread.join();
}

void FakeServer::SetHandler(Handler h) {
    std::lock_guard<std::mutex> lk(m_lock);
    m_handler = std::move(h);
}

// Returns a copy, in which answeredAt is still 0 for a request whose handler is running or that
// had none.
std::vector<FakeServer::Request> FakeServer::Requests() {
    std::lock_guard<std::mutex> lk(m_lock);
    return m_requests;
}

void FakeServer::SendFromServer(const std::string& d, const platform::Endpoint& to) {
    m_socket.SendTo(d.data(), d.size(), to);
}

void FakeServer::Run() {
    std::vector<char> buf(70000);
    while (!m_stop) {
        if (m_socket.WaitReadable(5) != platform::WaitResult::Ready) continue;
        platform::Endpoint from;
        long n = m_socket.ReceiveFrom(buf.data(), buf.size(), &from);
        if (n < 0) continue;
        std::string raw(buf.data(), static_cast<size_t>(n));
        Handler h;
        size_t index;
        {
            std::lock_guard<std::mutex> lk(m_lock);
            // The handler is copied so that it runs without the lock: a slow one does not block
            // Requests() or SetHandler().
            h = m_handler;
            index = m_requests.size();
            m_requests.push_back(Request{raw, m_clock.NowMs(), 0, from});
        }
        if (!h) continue;
        // A 12-byte datagram gives bytes 5 to 10; one under 6 bytes gives an empty line.
        std::string line = raw.size() >= 6 ? raw.substr(5, raw.size() - 6) : std::string();
        for (const std::string& d : h(line)) m_socket.SendTo(d.data(), d.size(), from);
        std::lock_guard<std::mutex> lk(m_lock);
        m_requests[index].answeredAt = m_clock.NowMs();
    }
}

FakeServer::Handler Answer(std::vector<std::string> datagrams) {
    return [datagrams](const std::string&) { return datagrams; };
}

FakeServer::Handler StallThenBurst(const std::string& match, std::string reply, int copies,
                                   FakeServer::Handler others) {
    // Run copies the handler for each request, so a plain captured counter would start again at 0
    // each time; the copies share this one.
    auto seen = std::make_shared<int>(0);  // the handler runs on the server's one thread
    return [=](const std::string& line) -> std::vector<std::string> {
        if (line.find(match) == std::string::npos) return others ? others(line) : std::vector<std::string>{};
        int n = ++*seen;
        if (n < copies) return {};
        return std::vector<std::string>(n == copies ? static_cast<size_t>(copies) : 1u, reply);
    };
}

}  // namespace qvr::engine_test
