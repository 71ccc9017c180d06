// The client-link listener: accepting connections and starting their sessions.
#include "clientlink/client_listener.h"

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <thread>

namespace qvr {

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

namespace {

void StartSession(ScannerEngine& engine, platform::TcpSocket socket, const std::shared_ptr<LinkState>& link) {
    auto session = std::make_shared<ClientSession>(engine, std::move(socket), link);
    HandshakeRegistry::Handle handle = link->handshakes.Enter(session->socket.Fd(), engine.clock().NowMs());
    ++engine.clientWorkerCount;
    try {
        engine.StartWorker([session, handle] {
            struct CountGuard {
                std::atomic<int32_t>& count;
                ~CountGuard() { --count; }
            } guard{session->engine.clientWorkerCount};
            try {
                RunClientSession(*session, handle);
            } catch (...) {
                // Nothing escapes a worker; the count is still given back.
            }
        });
    } catch (const std::exception&) {
        link->handshakes.Leave(handle);
        --engine.clientWorkerCount;
    }
}

}  // namespace

void RunListener(ScannerEngine& engine, platform::TcpListener listener, std::shared_ptr<LinkState> link,
                 int acceptWaitMs) {
    engine.listenerActive = true;
    while (engine.running.load()) {
        platform::WaitResult w = listener.WaitReadable(acceptWaitMs);
        link->handshakes.DropExpired(engine.clock().NowMs());
        if (w != platform::WaitResult::Ready || !engine.running.load()) continue;
        platform::TcpSocket socket = listener.Accept(nullptr);
        if (!socket.IsOpen()) continue;
        StartSession(engine, std::move(socket), link);
    }
    listener.Close();
    engine.listenerActive = false;
}

}  // namespace qvr
