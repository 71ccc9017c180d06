// A client session: the handshake, the once-a-second cycle and the session end.
#include "clientlink/client_session.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "clientlink/report_checks.h"
#include "clientlink/screenshots.h"
#include "common/sanitise.h"
#include "engine/scanner_engine.h"

namespace qvr {

// ---- handshake registry --------------------------------------------------------

HandshakeRegistry::Handle HandshakeRegistry::Enter(int fd, uint64_t nowMs) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_live >= HANDSHAKE_CAP) {
        for (Entry& e : m_entries)
            if (!e.dropped) {
                Drop(e);
                break;
            }
    }
    m_entries.push_back(Entry{fd, nowMs, false});
    ++m_live;
    return std::prev(m_entries.end());
}

void HandshakeRegistry::Leave(Handle h) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!h->dropped) --m_live;
    m_entries.erase(h);
}

int HandshakeRegistry::DropExpired(uint64_t nowMs) {
    std::lock_guard<std::mutex> guard(m_lock);
    int dropped = 0;
    for (Entry& e : m_entries) {
        if (e.startMs + HANDSHAKE_LIMIT_MS >= nowMs) break;  // the rest are younger
        if (!e.dropped) {
            Drop(e);
            ++dropped;
        }
    }
    return dropped;
}

void HandshakeRegistry::Drop(Entry& e) {
    // Shut down, not closed: the descriptor still belongs to its session,
    // whose blocked read or send now fails at once.
    platform::ShutdownSocket(e.fd);
    e.dropped = true;
    --m_live;
}

// ---- connection counter ------------------------------------------------------

ConnectionCounter::Verdict ConnectionCounter::Enter(uint32_t address, size_t totalCap, size_t addressCap,
                                                    bool* first) {
    std::lock_guard<std::mutex> guard(m_lock);
    *first = false;
    m_totalCap = totalCap;
    if (m_total >= totalCap) {
        *first = !m_totalRefused;
        m_totalRefused = true;
        return Verdict::TooManyInAll;
    }
    PerAddress& a = m_byAddress[address];
    a.cap = addressCap;
    if (a.count >= addressCap) {
        *first = !a.refused;
        a.refused = true;
        if (a.count == 0) m_byAddress.erase(address);
        return Verdict::TooManyFromAddress;
    }
    ++a.count;
    ++m_total;
    return Verdict::Taken;
}

void ConnectionCounter::Leave(uint32_t address) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_total > 0) --m_total;
    if (m_total <= m_totalCap / 2) m_totalRefused = false;
    auto it = m_byAddress.find(address);
    if (it == m_byAddress.end()) return;
    PerAddress& a = it->second;
    if (a.count > 0) --a.count;
    if (a.count <= a.cap / 2) a.refused = false;
    if (a.count == 0) m_byAddress.erase(it);
}

// ---- session ---------------------------------------------------------------------

ClientSession::ClientSession(ScannerEngine& e, platform::TcpSocket s, std::shared_ptr<LinkState> l)
    : engine(e), link(std::move(l)), socket(std::move(s)) {
    timeouts.readMs = link->readTimeoutMs;
    timeouts.sendMs = link->sendTimeoutMs;
    timeouts.running = &engine.running;
}

long ClientSession::Send(uint8_t type, const void* payload, size_t length, uint8_t flag) {
    return SendFrame(socket, type, payload, length, flag, timeouts);
}

int ClientSession::Receive(ClientFrame& frame) { return ReceiveFrame(socket, frame, timeouts); }

bool ClientSession::SlotHoldsPlayer(PlayerTableLease& table) const {
    if (slot < 0 || slot >= MAX_PLAYERS) return false;
    const PlayerRecord& r = table[slot];
    return r.seen && r.address == matchedAddress && r.port == matchedPort;
}

void BuildHello(uint8_t out[HELLO_SIZE], uint32_t serverAddress, int32_t serverPort) {
    std::memset(out, 0, HELLO_SIZE);
    WriteU32(out, 1);
    WriteU32(out + 4, 0);
    WriteU32(out + 8, CLIENT_VERSION);
    std::memcpy(out + 12, &serverAddress, 4);  // network order as held
    WriteU32(out + 16, static_cast<uint32_t>(serverPort));
}

namespace {

const uint8_t* Octets(const uint32_t& address) { return reinterpret_cast<const uint8_t*>(&address); }

// Leaves the handshake registry once, on whichever way the handshake ends.
class HandshakeGuard {
public:
    HandshakeGuard(HandshakeRegistry& r, HandshakeRegistry::Handle h) : m_registry(r), m_handle(h) {}
    ~HandshakeGuard() { Leave(); }
    void Leave() {
        if (m_in) m_registry.Leave(m_handle);
        m_in = false;
    }

private:
    HandshakeRegistry& m_registry;
    HandshakeRegistry::Handle m_handle;
    bool m_in = true;
};

// The handshake. True when the session is accepted and may cycle.
bool Handshake(ClientSession& s, HandshakeGuard& guard) {
    ScannerEngine& engine = s.engine;
    s.peerAddress = s.socket.Peer().address;
    // Only how the frames are packed; the link works either way.
    (void)s.socket.SetNoDelay(false);

    // With the address check every client is matched by the address it
    // connects from; the address a client names is its own word only.
    bool listed = s.link->checkPeerAddress;
    if (!listed) {
        PlayerTableLease table = engine.LeaseTable();
        for (const PlayerRecord& r : table)
            if (r.seen && r.address == s.peerAddress) listed = true;
    }

    uint8_t hello[HELLO_SIZE];
    BuildHello(hello, engine.serverAddress.load(), engine.serverPort.load());
    if (s.Send(MSG_HELLO, hello, sizeof hello) < 0) return false;

    ClientFrame reply;
    // A reply too short to hold the name and address is no reply.
    if (s.Receive(reply) != 0 || reply.length < HELLO_REPLY_SIZE) return false;
    const uint32_t version = ReadU32(reply.payload);
    const char* nameField = reinterpret_cast<const char*>(reply.payload + HELLO_REPLY_NAME_OFFSET);
    const std::string name(nameField, TextLength(nameField, HELLO_REPLY_NAME_SIZE));
    if (version < CLIENT_VERSION) {
        engine.Log("%s has a older version of the client\nUser must download new client", name.c_str());
        return false;
    }
    if (version > CLIENT_VERSION) {
        engine.Log("%s has a new version of the client\nPlease update the scanner!", name.c_str());
        return false;
    }
    uint32_t claimed = 0;
    std::memcpy(&claimed, reply.payload + HELLO_REPLY_ADDRESS_OFFSET, 4);
    const uint32_t address = listed ? s.peerAddress : claimed;

    bool hit = false;
    {
        PlayerTableLease table = engine.LeaseTable();
        for (int i = 0; i < MAX_PLAYERS; ++i) {
            const PlayerRecord& r = table[i];
            if (r.seen && r.address == address && r.name.view() == name) {
                s.slot = i;
                s.sessionName = r.name.view();
                s.matchedAddress = r.address;
                s.matchedPort = r.port;
                hit = true;
                break;
            }
        }
    }
    if (!hit) {
        const uint8_t refusal = REFUSAL_BYTE;
        // The connection is closed next, whether the refusal got there or not.
        (void)SendRaw(s.socket, &refusal, 1, s.timeouts);
        return false;
    }
    const uint8_t* peer = Octets(s.peerAddress);
    engine.Log("%s (%d.%d.%d.%d) Connecting..", name.c_str(), peer[0], peer[1], peer[2], peer[3]);

    const uint8_t* matched = Octets(s.matchedAddress);
    const uint8_t accepted[ACCEPTED_SIZE] = {ACCEPTED_CODE, 1, matched[0], matched[1]};
    if (s.Send(MSG_ACCEPTED, accepted, sizeof accepted) < 0) return false;

    SessionKey key;
    std::random_device entropy;
    std::mt19937 generator(entropy() ^ static_cast<uint32_t>(MonotonicMs()));
    for (auto& b : key) b = static_cast<uint8_t>(generator() & 0xFF);
    uint8_t keyPayload[SESSION_KEY_PAYLOAD_SIZE] = {};
    std::memcpy(keyPayload + 4, key.data(), key.size());
    if (s.Send(MSG_SESSION_KEY, keyPayload, sizeof keyPayload) < 0) return false;
    s.cipher.SetKey(key);
    guard.Leave();
    return true;
}

constexpr int REQUEST_LOCK_WAIT_MS = 100;

enum class IdentityResult { Same, Renamed, Ended, Busy };

IdentityResult CheckIdentity(ClientSession& s) {
    ScannerEngine& engine = s.engine;
    std::optional<PlayerTableLease> table(engine.TryLeaseTable(IDENTITY_LOCK_WAIT_MS));
    if (!table->held()) return IdentityResult::Busy;
    PlayerRecord& r = (*table)[s.slot];
    // Another port is another connection of the player: the status poll gave
    // the slot fresh marks, which this session's finished checks would never
    // set again (the player would stay unscanned, or be kicked as running no
    // client). The session ends; the client's next connection starts afresh.
    // A second rename ends it too.
    if (r.seen && r.port == s.matchedPort) {
        if (r.name.view() == s.sessionName.view() && r.address == s.matchedAddress) return IdentityResult::Same;
        if (r.recordedName.view() != s.sessionName.view()) {
            s.sessionName = r.name.view();
            r.recordedName = r.name.view();
            return IdentityResult::Renamed;
        }
    }
    table.reset();
    engine.Log("%s Disconnected", s.sessionName.c_str());
    return IdentityResult::Ended;
}

// One cycle after the identity check. False when the session ends.
bool CycleRequests(ClientSession& s) {
    ScannerEngine& engine = s.engine;
    bool kill = false, screenshot = false;
    {
        // The request flags live in the record; when the table is busy they
        // wait for the next cycle, so a busy lock never holds up the report.
        // They belong to the player in the slot: once a poll has given the
        // slot to another connection they are that one's, and the next
        // identity check ends this session.
        if (s.link->beforeSlotClaim) s.link->beforeSlotClaim();
        PlayerTableLease table = engine.TryLeaseTable(REQUEST_LOCK_WAIT_MS);
        if (table.held() && s.SlotHoldsPlayer(table)) {
            PlayerRecord& r = table[s.slot];
            kill = r.killRequested;
            r.killRequested = false;
            screenshot = r.screenshotRequested;
            r.screenshotRequested = false;
        }
    }
    if (kill) {
        // A send that fails ends the session at the report request below.
        (void)s.Send(MSG_KILL_PLAYER, nullptr, 0, FLAG_REQUEST);
        const std::string name = s.sessionName.str();
        engine.Log("**%s Was killed by the Server**", name.c_str());
        // The log line above keeps it whether or not the server said it.
        (void)engine.Say("**" + SanitiseForConsole(name) + " Was killed by the Server**");
    }
    if (screenshot) {
        // A send that fails shows as no screenshot arriving.
        (void)s.Send(MSG_SCREENSHOT_REQUEST, nullptr, 0, FLAG_REQUEST);
        if (!ReceiveScreenshot(s)) return false;
    }
    if (s.Send(MSG_REPORT_REQUEST, nullptr, 0, FLAG_REQUEST) < 0) {
        engine.Log("%s - Connection Dropped", s.sessionName.c_str());
        return false;
    }
    ClientFrame frame;
    if (s.Receive(frame) != 0) return false;
    // A length that is no whole number of blocks stays as it came and fails the report's own checks.
    (void)Decipher(s.cipher, frame.payload, frame.length);
    HandleReport(s, frame.payload, frame.length);
    UpdateVerdict(s);
    return true;
}

// Sleeps the cycle pause in short steps, so a stop is noticed at once.
void Pause(ScannerEngine& engine, uint64_t ms) {
    const uint64_t until = engine.clock().NowMs() + ms;
    while (engine.running.load()) {
        uint64_t now = engine.clock().NowMs();
        if (now >= until) return;
        engine.clock().SleepMs(std::min<uint64_t>(until - now, 100));
    }
}

// The session end's clearing of the slot, unless the slot has meanwhile
// gone to another session or another connection of the game server.
void ReleaseSlot(ClientSession& s) {
    ScannerEngine& engine = s.engine;
    PlayerTableLease table = engine.LeaseTable();
    LinkState::SlotSession& holder = s.link->slotSessions[static_cast<size_t>(s.slot)];
    if (holder.session != &s) return;  // a newer session holds it
    holder = LinkState::SlotSession{};
    PlayerRecord& r = table[s.slot];
    if (r.seen && (r.address != s.matchedAddress || r.port != s.matchedPort)) return;
    r.seen = false;
    r.inUse = false;
    r.noClientWarned = false;
    r.clientLinked = false;
    r.address = 0;
}

}  // namespace

void RunClientSession(ClientSession& s, HandshakeRegistry::Handle handshake) {
    ScannerEngine& engine = s.engine;
    HandshakeGuard guard(s.link->handshakes, handshake);
    if (!Handshake(s, guard)) {
        guard.Leave();
        s.socket.Close();
        return;
    }
    // The table lock was let go after the match: a status poll may have
    // given the slot to another connection (a reconnect on another port,
    // another player on the number) since. That one must not get the mark.
    if (s.link->beforeSlotClaim) s.link->beforeSlotClaim();
    bool holds = false;
    {
        PlayerTableLease table = engine.LeaseTable();
        holds = s.SlotHoldsPlayer(table);
        if (holds) {
            // One live session per slot: an older one (a client whose
            // connection died unnoticed, a second client of the same player)
            // is shut down and ends at its next read or send; its end leaves
            // the slot to this one.
            LinkState::SlotSession& holder = s.link->slotSessions[static_cast<size_t>(s.slot)];
            if (holder.session && holder.session != &s) platform::ShutdownSocket(holder.fd);
            holder.session = &s;
            holder.fd = s.socket.Fd();
            table[s.slot].clientLinked = true;
        }
    }
    while (holds && engine.running.load()) {
        IdentityResult id = CheckIdentity(s);
        if (id == IdentityResult::Ended) break;
        if (id == IdentityResult::Renamed) continue;
        if (!CycleRequests(s)) break;
        Pause(engine, SESSION_PAUSE_MS);
    }
    if (holds) ReleaseSlot(s);
    // Closed only once the slot lets it go: while a session is the slot's,
    // a newer one may shut its descriptor down, which must still be its own.
    s.socket.Close();
    engine.Log("%s closed client connection", s.sessionName.c_str());
}

}  // namespace qvr
