// ClientSession: one accepted client-link connection, run by its own worker
// from the handshake to its end, and the state the sessions of one listener
// share (the handshake cap, the snapshot alert).
//
// DESIGN. Each session runs on one engine-owned worker and is the only user
// of its socket. The player table is touched only through a lease of the
// engine's table (ScannerEngine::LeaseTable), never across a send or receive, and the lock is released
// before anything is said on the server. The handshake registry has its own
// small lock, taken by the listener (to add a connection or make room) and by
// a session (to leave it); a connection to be dropped is shut down, never
// closed, by the listener, so its descriptor stays owned by its session.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "clientlink/cipher.h"
#include "clientlink/client_frame.h"
#include "common/text.h"
#include "engine/player_record.h"
#include "platform/socket.h"

namespace qvr {

class ScannerEngine;
class PlayerTableLease;
struct ClientSession;

// At most this many connections are in the handshake at once.
inline constexpr size_t HANDSHAKE_CAP = 256;
// A peer not through the handshake in this time is dropped.
inline constexpr uint64_t HANDSHAKE_LIMIT_MS = 20000;
inline constexpr uint64_t SESSION_PAUSE_MS = 1000;
inline constexpr int IDENTITY_LOCK_WAIT_MS = 1000;
inline constexpr uint64_t CHECK_KICK_DELAY_MS = 5000;
// No settings report has been broadcast: differs from every set of the 41
// table positions.
inline constexpr uint64_t NO_CHEAT_REPORT = ~uint64_t{0};

// Connections still in their handshake, oldest first.
class HandshakeRegistry {
public:
    struct Entry {
        int fd = -1;
        uint64_t startMs = 0;
        bool dropped = false;
    };
    using Handle = std::list<Entry>::iterator;

    // Registers a connection that starts its handshake at nowMs. When the cap
    // is reached, the oldest connection still in its handshake is shut down
    // first to make room.
    Handle Enter(int fd, uint64_t nowMs);
    // The session left its handshake (through it, or ending). Call once per Enter.
    void Leave(Handle h);
    // Shuts down every connection whose handshake began more than
    // HANDSHAKE_LIMIT_MS before nowMs. Returns how many were dropped.
    int DropExpired(uint64_t nowMs);

private:
    void Drop(Entry& e);
    std::mutex m_lock;
    std::list<Entry> m_entries;  // guarded by m_lock, in order of arrival
    size_t m_live = 0;           // entries not yet dropped
};

// The open connections of one listener, in all and per peer address, so
// that one address, or all together, cannot take every descriptor.
class ConnectionCounter {
public:
    enum class Verdict { Taken, TooManyInAll, TooManyFromAddress };
    // Counts a connection from `address` unless `totalCap` connections are
    // open, or `addressCap` from that address. *first is set when this
    // refusal starts a spell of them (the one to log): the mark is cleared
    // once the count has fallen to half its cap.
    Verdict Enter(uint32_t address, size_t totalCap, size_t addressCap, bool* first);
    // A counted connection has been closed.
    void Leave(uint32_t address);

private:
    struct PerAddress {
        size_t count = 0;
        size_t cap = 0;
        bool refused = false;
    };
    std::mutex m_lock;
    size_t m_total = 0;                               // guarded by m_lock
    size_t m_totalCap = 0;                            // guarded by m_lock
    bool m_totalRefused = false;                      // guarded by m_lock
    std::unordered_map<uint32_t, PerAddress> m_byAddress;  // guarded by m_lock
};

// What the sessions of one listener share. Held by shared pointer, so it
// lives as long as the last session.
struct LinkState {
    HandshakeRegistry handshakes;
    ConnectionCounter connections;
    // Accepts that failed for want of descriptors or memory (EMFILE and kin).
    std::atomic<uint64_t> failedAccepts{0};
    // "Failed to create snapshot" has been shown and no snapshot was written since.
    std::atomic<bool> snapshotAlertShown{false};
    int readTimeoutMs = 20000;
    int sendTimeoutMs = 20000;
    bool checkPeerAddress = true;  // see ClientLinkOptions
    size_t connectionCap = SIZE_MAX;
    size_t addressCap = SIZE_MAX;
    size_t descriptorReserve = 0;
    // The session that holds each player slot (past its handshake, cycling),
    // with its descriptor, so that a newer session of the slot can shut it
    // down. Guarded by the engine's table lock (held by a lease); a session leaves its
    // entry before it closes the descriptor.
    struct SlotSession {
        const ClientSession* session = nullptr;
        int fd = -1;
    };
    std::array<SlotSession, MAX_PLAYERS> slotSessions{};
    // Test seam, empty in the scanner: runs, without any lock, right before a
    // session takes something from its slot (the client mark after the
    // handshake, the operator's requests in each cycle), so a test can let a
    // status poll retake the slot in that window.
    std::function<void()> beforeSlotClaim;
};

struct ClientSession {
    ClientSession(ScannerEngine& engine, platform::TcpSocket socket, std::shared_ptr<LinkState> link);

    ScannerEngine& engine;
    std::shared_ptr<LinkState> link;
    platform::TcpSocket socket;
    uint32_t peerAddress = 0;  // network order
    int slot = -1;
    FixedText<32> sessionName;
    uint32_t matchedAddress = 0;
    int32_t matchedPort = 0;
    SessionCipher cipher;
    int32_t fileCheck = 0;
    int32_t cheatCheck = 0;
    // The table positions of the last broadcast settings report, one bit
    // each (0 after a report without entries); NO_CHEAT_REPORT before any.
    uint64_t lastCheatSet = NO_CHEAT_REPORT;
    LinkTimeouts timeouts;  // the link's time-outs; reads give up when the engine stops

    // Sends one frame on the session's socket with its time-outs.
    [[nodiscard]] long Send(uint8_t type, const void* payload = nullptr, size_t length = 0, uint8_t flag = 0);
    [[nodiscard]] int Receive(ClientFrame& frame);
    // True when the slot still holds the session's player (seen, matched
    // address and port), read through the caller's lease.
    bool SlotHoldsPlayer(PlayerTableLease& table) const;
};

// Runs one session to its end: handshake, cycle, session end. `handshake`
// is the session's entry in link->handshakes (left by the session).
void RunClientSession(ClientSession& session, HandshakeRegistry::Handle handshake);

// The Hello payload for a server address (network order) and port.
void BuildHello(uint8_t out[HELLO_SIZE], uint32_t serverAddress, int32_t serverPort);

}  // namespace qvr
