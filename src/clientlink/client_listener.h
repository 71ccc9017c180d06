// ClientLink: the TCP listener for the player-side clients. TakeControl
// starts it through the ClientLinkStarter seam; it accepts connections and
// runs a ClientSession worker for each.
//
// DESIGN. The listener is one engine-owned worker that sets
// engine.listenerActive while it runs; each session is another engine-owned
// worker counted in engine.clientWorkerCount from before it starts until it
// has ended. All of them end soon after engine.running is cleared (the
// accept wait is one second; session reads notice the mark within 200 ms).
// Unauthenticated work is bounded: at most HANDSHAKE_CAP connections are in
// the handshake at once (the oldest still in it is dropped to make room), and
// the listener drops every peer not through its handshake in 20 s.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "clientlink/client_session.h"
#include "engine/scanner_engine.h"

namespace qvr {

inline constexpr uint16_t CLIENT_LINK_PORT = 25120;
inline constexpr int CLIENT_LINK_BACKLOG = 10000;

struct ClientLinkOptions {
    uint16_t port = CLIENT_LINK_PORT;  // 0 picks a free port (tests)
    uint32_t bindAddress = 0;           // network order; 0 = all local addresses
    int acceptWaitMs = 1000;
    int readTimeoutMs = 20000;
    int sendTimeoutMs = 20000;
    // While the port cannot be bound (another program still holds it), the
    // link tries again this often until the scanner stops.
    int listenRetryMs = 5000;
    // CLIENTADDRESSCHECK: a client is matched only to a player listed under
    // the address it connects from. Off (for a server behind NAT, where the
    // scanner does not see the players' own addresses), a client that is
    // not listed under its address is matched by the address it names.
    bool checkPeerAddress = true;
};

class ClientLink final : public ClientLinkStarter {
public:
    explicit ClientLink(ClientLinkOptions options = {});
    // Binds and listens at once (so the port is known), then runs
    // RunListener on an engine worker. When the port cannot be bound it logs
    // "Client link - cannot listen on port %u" and an engine worker tries
    // again every listenRetryMs until it binds ("Client link - listening on
    // port %u") or the scanner stops; a scanner left without its client link
    // would take every player for one who runs no client. 0, or -1 when no
    // worker could be started.
    int StartClientLink(ScannerEngine& engine) override;
    // The port of the last successful start (useful with port 0).
    uint16_t Port() const { return m_port.load(); }
    const ClientLinkOptions& Options() const { return m_options; }

private:
    int StartListening(ScannerEngine& engine, platform::TcpListener listener);
    void RetryListen(ScannerEngine& engine);

    ClientLinkOptions m_options;
    std::atomic<uint16_t> m_port{0};
};

// The listener worker on an already listening socket: accepts while
// engine.running is set, starts a session worker per connection and drops
// handshakes that take too long. Sets listenerActive while it runs.
void RunListener(ScannerEngine& engine, platform::TcpListener listener, std::shared_ptr<LinkState> link,
                 int acceptWaitMs = 1000);

}  // namespace qvr
