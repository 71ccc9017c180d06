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
// the listener drops every peer not through its handshake in 20 s. Past the
// handshake a player slot has one session. Descriptors are bounded: at most
// CLIENT_CONNECTION_CAP connections at once, CLIENT_ADDRESS_CAP from one
// address, and never so many that fewer than CLIENT_DESCRIPTOR_RESERVE are
// left below the process's limit.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "clientlink/client_session.h"
#include "engine/scanner_engine.h"

namespace qvr {

inline constexpr uint16_t CLIENT_LINK_PORT = 25120;
inline constexpr int CLIENT_LINK_BACKLOG = 10000;
// Connections open at once: every handshake the cap lets in and one session
// per player slot.
inline constexpr size_t CLIENT_CONNECTION_CAP = HANDSHAKE_CAP + MAX_PLAYERS;
// Connections open at once from one address: enough for a whole server of
// players behind one address, each with a reconnect under way.
inline constexpr size_t CLIENT_ADDRESS_CAP = 2 * MAX_PLAYERS;
// Descriptors below the process's limit that the link never takes: the ban,
// offender and player files, the log, snapshots and screenshots of every
// session at once, the control socket's connections, the league and the
// notices have them whatever the players do.
inline constexpr size_t CLIENT_DESCRIPTOR_RESERVE = 192;
// The pause after an accept that failed for want of descriptors grows from
// the first to the last.
inline constexpr uint64_t ACCEPT_PAUSE_FIRST_MS = 100;
inline constexpr uint64_t ACCEPT_PAUSE_MAX_MS = 1000;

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
    size_t connectionCap = CLIENT_CONNECTION_CAP;
    size_t addressCap = CLIENT_ADDRESS_CAP;
    size_t descriptorReserve = CLIENT_DESCRIPTOR_RESERVE;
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
    // Accepts of the running listener that failed for want of descriptors.
    uint64_t FailedAccepts() const;

private:
    int StartListening(ScannerEngine& engine, platform::TcpListener listener);
    void RetryListen(ScannerEngine& engine);

    ClientLinkOptions m_options;
    std::atomic<uint16_t> m_port{0};
    mutable std::mutex m_stateLock;
    std::shared_ptr<LinkState> m_state;  // the running listener's, guarded by m_stateLock
};

// The listener worker on an already listening socket: accepts while
// engine.running is set, starts a session worker per connection and drops
// handshakes that take too long. Sets listenerActive while it runs.
// Connections beyond link->connectionCap (less what the descriptor reserve
// needs) or link->addressCap are closed at once; an accept that fails for
// want of descriptors is tried again after a pause.
void RunListener(ScannerEngine& engine, platform::TcpListener listener, std::shared_ptr<LinkState> link,
                 int acceptWaitMs = 1000);

}  // namespace qvr
