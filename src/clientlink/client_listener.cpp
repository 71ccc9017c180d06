// The client-link listener: accepting connections and starting their sessions.
#include "clientlink/client_listener.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "platform/process.h"

namespace qvr {

// Binds the client-link port, or retries on a worker until it can, then accepts connections and
// gives each one a session worker. Control runs from StartClientLink, directly or by way of
// RetryListen, to StartListening, which starts RunListener; that loop calls StartSession for an
// accepted socket. The listener and its sessions share one LinkState, which carries the time-outs
// and the handshake registry. Clearing engine.running is what ends the loops, and listenerActive
// tells a stop that a retrying or listening worker still exists.
ClientLink::ClientLink(ClientLinkOptions options) : m_options(options) {}

int ClientLink::StartClientLink(ScannerEngine& engine) {
    platform::TcpListener listener;
    if (listener.Listen(m_options.bindAddress, m_options.port, CLIENT_LINK_BACKLOG) != 0) {
        const unsigned port = m_options.port;
        engine.Log("Client link - cannot listen on port %u", port);
        engine.clientLinkBlockedPort = m_options.port;
        engine.alerts().Show("Client link",
                             "Cannot listen on port " + std::to_string(port) +
                                 " (another program holds it): players' clients cannot connect. It is tried again "
                                 "every few seconds.");
        // listenerActive covers the retrying worker too, so a stop waits for it.
        engine.listenerActive = true;
        try {
            engine.StartWorker([this, &engine] { RetryListen(engine); });
        } catch (const std::exception&) {
            engine.listenerActive = false;
            return -1;
        }
        return 0;
    }
    return StartListening(engine, std::move(listener));
}

void ClientLink::RetryListen(ScannerEngine& engine) {
    const uint64_t stepMs = 100;
    uint64_t waited = 0;
    while (engine.running.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
        waited += stepMs;
        if (waited < static_cast<uint64_t>(m_options.listenRetryMs)) continue;
        waited = 0;
        platform::TcpListener listener;
        if (listener.Listen(m_options.bindAddress, m_options.port, CLIENT_LINK_BACKLOG) != 0) continue;
        engine.Log("Client link - listening on port %u", static_cast<unsigned>(m_options.port));
        engine.clientLinkBlockedPort = 0;
        if (StartListening(engine, std::move(listener)) != 0) break;
        return;  // the listener worker owns listenerActive from here on
    }
    engine.clientLinkBlockedPort = 0;
    engine.listenerActive = false;
}

int ClientLink::StartListening(ScannerEngine& engine, platform::TcpListener listener) {
    m_port = listener.LocalPort();
    auto link = std::make_shared<LinkState>();
    link->readTimeoutMs = m_options.readTimeoutMs;
    link->sendTimeoutMs = m_options.sendTimeoutMs;
    link->checkPeerAddress = m_options.checkPeerAddress;
    link->connectionCap = m_options.connectionCap;
    link->addressCap = m_options.addressCap;
    link->descriptorReserve = m_options.descriptorReserve;
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        m_state = link;
    }
    // listenerActive is set before the worker runs, so a stop that follows
    // at once still waits for it.
    engine.listenerActive = true;
    auto holder = std::make_shared<platform::TcpListener>(std::move(listener));
    const int wait = m_options.acceptWaitMs;
    try {
        engine.StartWorker([&engine, holder, link, wait] { RunListener(engine, std::move(*holder), link, wait); });
    } catch (const std::exception&) {
        engine.listenerActive = false;
        return -1;
    }
    return 0;
}

uint64_t ClientLink::FailedAccepts() const {
    std::lock_guard<std::mutex> guard(m_stateLock);
    return m_state ? m_state->failedAccepts.load() : 0;
}

namespace {

// A counted connection: `peer` leaves the link's count once its session has
// closed the socket.
void StartSession(ScannerEngine& engine, platform::TcpSocket socket, const std::shared_ptr<LinkState>& link,
                  uint32_t peer) {
    auto session = std::make_shared<ClientSession>(engine, std::move(socket), link);
    HandshakeRegistry::Handle handle = link->handshakes.Enter(session->socket.Fd(), engine.clock().NowMs());
    ++engine.clientWorkerCount;
    try {
        engine.StartWorker([session, handle, peer] {
            struct CountGuard {
                ClientSession& session;
                uint32_t peer;
                ~CountGuard() {
                    session.socket.Close();
                    session.link->connections.Leave(peer);
                    --session.engine.clientWorkerCount;
                }
            } guard{*session, peer};
            try {
                RunClientSession(*session, handle);
            } catch (...) {
                // Nothing escapes a worker; the count is still given back.
            }
        });
    } catch (const std::exception&) {
        link->handshakes.Leave(handle);
        session->socket.Close();
        link->connections.Leave(peer);
        --engine.clientWorkerCount;
    }
}

// The connections the link may hold now: its cap, and never so many that
// fewer than the reserve are left below the descriptor limit.
size_t ConnectionCap(const LinkState& link) {
    constexpr size_t FLOOR = 8;  // a link that works at all, whatever the limit
    size_t cap = link.connectionCap;
    const size_t limit = platform::DescriptorLimit();
    if (link.descriptorReserve > 0 && limit > 0) {
        const size_t room = limit > link.descriptorReserve + FLOOR ? limit - link.descriptorReserve : FLOOR;
        cap = std::min(cap, room);
    }
    return cap;
}

bool OutOfDescriptors(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Sleeps in short steps while the engine runs.
void PauseWhileRunning(ScannerEngine& engine, uint64_t ms) {
    const uint64_t until = engine.clock().NowMs() + ms;
    while (engine.running.load()) {
        const uint64_t now = engine.clock().NowMs();
        if (now >= until) return;
        engine.clock().SleepMs(std::min<uint64_t>(until - now, 100));
    }
}

}  // namespace

void RunListener(ScannerEngine& engine, platform::TcpListener listener, std::shared_ptr<LinkState> link,
                 int acceptWaitMs) {
    engine.listenerActive = true;
    // A connection waits in the backlog while there is no descriptor for it,
    // so the listener stays readable: without a pause it would try again at
    // once, for as long as the shortage lasts.
    uint64_t pauseMs = 0;
    bool shortageLogged = false;
    while (engine.running.load()) {
        if (pauseMs > 0) PauseWhileRunning(engine, pauseMs);
        platform::WaitResult w = listener.WaitReadable(acceptWaitMs);
        link->handshakes.DropExpired(engine.clock().NowMs());
        if (w != platform::WaitResult::Ready || !engine.running.load()) continue;
        platform::Endpoint peer;
        int error = 0;
        platform::TcpSocket socket = listener.Accept(&peer, &error);
        if (!socket.IsOpen()) {
            if (!OutOfDescriptors(error)) continue;
            ++link->failedAccepts;
            if (!shortageLogged)
                engine.Log("Client link - out of descriptors; new connections wait until some are free");
            shortageLogged = true;
            pauseMs = pauseMs == 0 ? ACCEPT_PAUSE_FIRST_MS : std::min(pauseMs * 2, ACCEPT_PAUSE_MAX_MS);
            continue;
        }
        pauseMs = 0;
        shortageLogged = false;
        bool first = false;
        const size_t cap = ConnectionCap(*link);
        switch (link->connections.Enter(peer.address, cap, link->addressCap, &first)) {
            case ConnectionCounter::Verdict::Taken:
                StartSession(engine, std::move(socket), link, peer.address);
                break;
            case ConnectionCounter::Verdict::TooManyInAll:
                if (first) engine.Log("Client link - %zu connections at once; further ones are closed", cap);
                break;
            case ConnectionCounter::Verdict::TooManyFromAddress:
                if (first) {
                    const std::string from = platform::AddressText(peer.address);
                    engine.Log("Client link - %zu connections from %s; further ones are closed", link->addressCap,
                               from.c_str());
                }
                break;
        }
    }
    listener.Close();
    engine.listenerActive = false;
}

}  // namespace qvr
