// The remote-console transport: request datagrams, reply reading with its
// fixed wait budget, the spacing between exchanges and the console lock.
#include "engine/rcon_channel.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/text.h"
#include "platform/named_lock.h"

namespace qvr {

namespace {

constexpr char CONSOLE_PREFIX[] = "RCON \"";
constexpr char PASSWORD_END[] = "\" ";
constexpr char SAY_PREFIX[] = "say ";
constexpr size_t REQUEST_OVERHEAD = 6;  // four 0xFF, 0x02, the closing 0x00

// Overwrites n bytes in a way the compiler may not drop.
void Wipe(char* p, size_t n) {
    volatile char* v = p;
    while (n--) *v++ = 0;
}

}  // namespace

RconChannel::RconChannel() : RconChannel(nullptr) {}

RconChannel::RconChannel(Clock* clock)
    : m_clock(clock ? clock : &SystemClock::Instance()), m_consoleLock(platform::NamedLock("RCONSema")) {
    // A socket that cannot be opened makes its sends fail, which their callers see.
    (void)m_saySocket.Open();
    (void)m_kickSocket.Open();
    m_lastExchangeEnd = m_clock->NowMs();
}

RconChannel::~RconChannel() {
    std::lock_guard<std::mutex> lk(m_targetLock);
    if (!m_password.empty()) Wipe(m_password.data(), m_password.size());
}

int RconChannel::SetTarget(uint32_t addressNetworkOrder, int32_t port, std::string_view password) {
    if (port < 1 || port > 65535) return -1;
    std::lock_guard<std::mutex> lk(m_targetLock);
    m_target = platform::Endpoint{addressNetworkOrder, static_cast<uint16_t>(port)};
    m_targetSet = true;
    if (!m_password.empty()) Wipe(m_password.data(), m_password.size());
    m_password.assign(password);
    return 0;
}

void RconChannel::SetSpacing(int ms) { m_spacingMs.store(ms < MIN_SPACING_MS ? MIN_SPACING_MS : ms); }

RconChannel::Target RconChannel::CurrentTarget() {
    std::lock_guard<std::mutex> lk(m_targetLock);
    return Target{m_target, m_targetSet};
}

long RconChannel::SendDatagram(platform::UdpSocket& socket, std::string_view line) {
    Target t = CurrentTarget();
    if (!t.set || line.size() + REQUEST_OVERHEAD > MAX_DATAGRAM) return -1;
    char datagram[MAX_DATAGRAM];
    std::memcpy(datagram, "\xFF\xFF\xFF\xFF\x02", 5);
    std::memcpy(datagram + 5, line.data(), line.size());
    datagram[5 + line.size()] = '\0';
    long r = socket.SendTo(datagram, line.size() + REQUEST_OVERHEAD, t.endpoint);
    // The line may carry the password.
    Wipe(datagram, line.size() + REQUEST_OVERHEAD);
    return r;
}

long RconChannel::ReceiveReply(platform::UdpSocket& socket, char* buf, size_t size) {
    if (!buf || size < 1) return -1;
    Target t = CurrentTarget();
    // A socket that stays blocking still answers: the waits below bound each read.
    (void)socket.SetNonBlocking(true);
    m_clock->SleepMs(FIRST_WAIT_MS);

    // Reads one datagram; anything not from the target counts as nothing.
    auto readOne = [&](char* into, size_t cap) -> long {
        platform::Endpoint from;
        long r = socket.ReceiveFrom(into, cap, &from);
        if (r < 0) return -1;
        if (!t.set || !(from == t.endpoint)) return -1;
        return r;
    };

    bool gotEmpty = false;
    long n = readOne(buf, size - 1);
    for (int i = 0; n < 1 && i < REREAD_COUNT; ++i) {
        if (n == 0) gotEmpty = true;
        m_clock->SleepMs(REREAD_WAIT_MS);
        n = readOne(buf, size - 1);
    }
    if (n == 0) gotEmpty = true;
    if (n < 1) return gotEmpty ? 0 : -1;
    // One datagram is the whole reply. Others still queued (the answers to
    // the resends of a stalled server) are left for the next exchange to
    // discard: joined, copies of a short reply would read as one long text.
    buf[n - 1] = '\0';
    return n;
}

void RconChannel::TakeExchangeSlot() {
    std::unique_lock<std::mutex> lk(m_slotLock);
    m_slotFree.wait(lk, [this] { return !m_slotBusy; });
    m_slotBusy = true;
    uint64_t readyAt = m_lastExchangeEnd + static_cast<uint64_t>(m_spacingMs.load());
    lk.unlock();
    uint64_t now = m_clock->NowMs();
    if (readyAt > now) m_clock->SleepMs(readyAt - now);
}

void RconChannel::GiveBackExchangeSlot() {
    {
        std::lock_guard<std::mutex> lk(m_slotLock);
        m_lastExchangeEnd = m_clock->NowMs();
        m_slotBusy = false;
    }
    m_slotFree.notify_one();
}

int RconChannel::Exchange(platform::UdpSocket& socket, char* buf, size_t size) {
    if (!buf || size < 2) return -1;
    size_t lineLength = TextLength(buf, size);
    if (lineLength == size || lineLength + REQUEST_OVERHEAD > MAX_DATAGRAM) return -1;
    if (!CurrentTarget().set) return -1;

    // Keep a copy of the line: each read writes over the buffer.
    std::vector<char> line(buf, buf + lineLength);
    std::string_view lineView(line.data(), line.size());
    int result = -1;
    TakeExchangeSlot();
    for (int send = 0; send < SEND_ATTEMPTS && result < 0; ++send) {
        // Whatever is waiting now answers an earlier request, not this one.
        // How many were thrown away does not matter.
        (void)socket.DiscardPending();
        if (SendDatagram(socket, lineView) < 0) break;
        for (int attempt = 0; attempt < RECEIVE_ATTEMPTS; ++attempt) {
            long r = ReceiveReply(socket, buf, size);
            if (r >= 0) {
                result = static_cast<int>(r);
                break;
            }
            if (attempt + 1 < RECEIVE_ATTEMPTS) m_clock->SleepMs(FAILED_READ_WAIT_MS);
        }
    }
    GiveBackExchangeSlot();
    if (result < 0) std::memcpy(buf, line.data(), lineLength), buf[lineLength] = '\0';
    Wipe(line.data(), line.size());
    return result;
}

long RconChannel::ComposeLine(std::string_view command, char* out, size_t cap) {
    std::lock_guard<std::mutex> lk(m_targetLock);
    size_t need = sizeof CONSOLE_PREFIX - 1 + m_password.size() + sizeof PASSWORD_END - 1 + command.size();
    if (need + 1 > cap) return -1;
    char* p = out;
    std::memcpy(p, CONSOLE_PREFIX, sizeof CONSOLE_PREFIX - 1);
    p += sizeof CONSOLE_PREFIX - 1;
    std::memcpy(p, m_password.data(), m_password.size());
    p += m_password.size();
    std::memcpy(p, PASSWORD_END, sizeof PASSWORD_END - 1);
    p += sizeof PASSWORD_END - 1;
    std::memcpy(p, command.data(), command.size());
    p += command.size();
    *p = '\0';
    return static_cast<long>(need);
}

int RconChannel::SendCommand(platform::UdpSocket& socket, char* buf, size_t size) {
    if (!buf || size < 1) return -1;
    std::lock_guard<std::timed_mutex> console(m_consoleLock);
    size_t commandLength = TextLength(buf, size);
    if (commandLength == size) return -1;  // no terminator: not a command
    long composed = ComposeLine(std::string_view(buf, commandLength), m_composeBuffer, sizeof m_composeBuffer);
    if (composed < 0 || static_cast<size_t>(composed) + 1 > size) {
        if (composed >= 0) Wipe(m_composeBuffer, static_cast<size_t>(composed));
        return -1;
    }
    std::memcpy(buf, m_composeBuffer, static_cast<size_t>(composed) + 1);
    Wipe(m_composeBuffer, static_cast<size_t>(composed));
    int r = Exchange(socket, buf, size);
    // Never leave the password behind in the caller's buffer: on failure it
    // still holds the line, on success the reply may be shorter than it.
    size_t from = r < 0 ? 0 : static_cast<size_t>(r);
    if (from < static_cast<size_t>(composed) + 1) Wipe(buf + from, static_cast<size_t>(composed) + 1 - from);
    return r;
}

int RconChannel::Say(std::string_view text) {
    std::lock_guard<std::timed_mutex> console(m_consoleLock);
    if (std::memchr(text.data(), '\0', text.size())) return -1;
    std::string command(SAY_PREFIX);
    command.append(text);
    long composed = ComposeLine(command, m_sayBuffer, sizeof m_sayBuffer);
    if (composed < 0) return -1;  // nothing was written
    int r = Exchange(m_saySocket, m_sayBuffer, sizeof m_sayBuffer);
    Wipe(m_sayBuffer, sizeof m_sayBuffer);
    return r;
}

int RconChannel::KickSlot(int slot) {
    if (slot < 0 || slot > 63) return -1;
    m_clock->SleepMs(KICK_WAIT_MS);
    char line[KICK_BUFFER_SIZE];
    char command[32];
    std::snprintf(command, sizeof command, "clientkick %d", slot);
    if (ComposeLine(command, line, sizeof line) < 0) return -1;
    int r = Exchange(m_kickSocket, line, sizeof line);
    Wipe(line, sizeof line);
    return r;
}

}  // namespace qvr
