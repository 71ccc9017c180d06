// RconChannel: the scanner's only way of talking to the game server, through
// the server's remote console over UDP.
//
// DESIGN. Wire format (fixed by the game server):
//   request  FF FF FF FF 02 <line> 00          (at most 10 000 bytes)
//   reply    FF FF FF FF 01 "print" 0A <text>   long form, text at offset 11
//            FF FF FF FF    "print" 0A <text>   short form, text at offset 10
// A console line is `RCON "<password>" <command>`; a query (getstatus) is sent
// bare. One datagram is one reply: every reply of the commands sent here fits
// one (servers split only output above 8176 bytes), while a stalled server
// that answers each resend of a request sends several copies back to back.
// Threads: any thread may call any operation. Exchanges of all callers are
// kept apart by the spacing (at least 600 ms from the end of one to the start
// of the next) through an exchange slot guarded by m_slotLock, which is held
// only to take and give back the slot, never across a send. SendCommand and
// Say also hold the named lock "RCONSema" for their whole exchange, so one
// password-carrying command is in flight at a time. The target and password
// are guarded by m_targetLock. The password is never logged or printed here.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "platform/socket.h"

namespace qvr {

class RconChannel {
public:
    static constexpr int MIN_SPACING_MS = 600;
    static constexpr size_t COMPOSE_BUFFER_SIZE = 2000;
    static constexpr size_t SAY_BUFFER_SIZE = 2000;  // holds the say line, then its reply
    static constexpr size_t KICK_BUFFER_SIZE = 140;
    static constexpr size_t MAX_DATAGRAM = 10000;
    static constexpr int SEND_ATTEMPTS = 10;
    static constexpr int RECEIVE_ATTEMPTS = 3;
    static constexpr int FIRST_WAIT_MS = 200;
    static constexpr int REREAD_COUNT = 5;
    static constexpr int REREAD_WAIT_MS = 10;
    static constexpr int FAILED_READ_WAIT_MS = 50;
    static constexpr int KICK_WAIT_MS = 600;
    static constexpr size_t LONG_FORM_TEXT_OFFSET = 11;
    static constexpr size_t SHORT_FORM_TEXT_OFFSET = 10;

    // Opens the say and kick sockets; the channel has no target until
    // SetTarget. Waits and the spacing run on the system clock.
    RconChannel();
    // The same on a given clock (tests run the waits faster); clock must
    // outlive the channel.
    explicit RconChannel(Clock* clock);
    ~RconChannel();
    RconChannel(const RconChannel&) = delete;
    RconChannel& operator=(const RconChannel&) = delete;

    // Sets the game server (IPv4 address in network byte order, port in host
    // order) and keeps a copy of the password. 0, or -1 for a port outside
    // 1-65535 (the previous target is kept).
    int SetTarget(uint32_t addressNetworkOrder, int32_t port, std::string_view password);
    // Least time between two exchanges, in ms; values below 600 give 600.
    void SetSpacing(int ms);
    int Spacing() const { return m_spacingMs.load(); }

    // Wraps line into a request datagram and sends it to the target. Returns
    // the bytes sent, or -1 when there is no target, the line is longer than
    // a datagram holds, or the send fails.
    long SendDatagram(platform::UdpSocket& socket, std::string_view line);

    // Reads the reply to the last request on socket into buf (size bytes):
    // waits 200 ms, then reads up to 6 times 10 ms apart; only datagrams from
    // the target count. The first datagram read is the reply; any queued
    // after it stay for the next exchange to discard. At most size - 1 bytes
    // are written and the last byte of the reply is replaced by a terminator.
    // Returns the reply's length (0 for an empty datagram) or -1 when nothing
    // came.
    long ReceiveReply(platform::UdpSocket& socket, char* buf, size_t size);

    // Sends the zero-terminated line held in buf (size bytes) up to 10 times,
    // reading up to 3 times after each send, after the spacing wait. Returns
    // the reply's length with the reply in buf, or -1 (no reply, a failed
    // send, no target, or a line without terminator or too long for one
    // datagram; buf then still holds the line).
    [[nodiscard]] int Exchange(platform::UdpSocket& socket, char* buf, size_t size);

    // Under "RCONSema": replaces the command held in buf with the console line
    // `RCON "<password>" <command>` and exchanges it. Returns Exchange's result.
    // A line that does not fit 2000 bytes or buf is refused with -1 and nothing
    // is sent. On -1 buf is emptied (it never keeps the password).
    [[nodiscard]] int SendCommand(platform::UdpSocket& socket, char* buf, size_t size);

    // Under "RCONSema": says text on the server ("say <text>") on the channel's
    // say socket. -1 when the console line with its terminator does not fit
    // the 2000-byte say buffer (nothing sent) or on no reply.
    int Say(std::string_view text);

    // Waits 600 ms and sends `clientkick <slot>` on the kick socket, without
    // the console lock. -1 for a slot outside 0-63 or on no reply.
    int KickSlot(int slot);

private:
    struct Target {
        platform::Endpoint endpoint;
        bool set = false;
    };
    Target CurrentTarget();
    // Composes the console line for command into out (cap bytes). Returns its
    // length, or -1 when it does not fit.
    long ComposeLine(std::string_view command, char* out, size_t cap);
    void TakeExchangeSlot();
    void GiveBackExchangeSlot();

    Clock* m_clock;
    std::mutex m_targetLock;
    std::string m_password;       // guarded by m_targetLock
    platform::Endpoint m_target;  // guarded by m_targetLock
    bool m_targetSet = false;     // guarded by m_targetLock

    char m_sayBuffer[SAY_BUFFER_SIZE] = {};          // guarded by "RCONSema"
    char m_composeBuffer[COMPOSE_BUFFER_SIZE] = {};  // guarded by "RCONSema"
    std::timed_mutex& m_consoleLock;
    platform::UdpSocket m_saySocket;
    platform::UdpSocket m_kickSocket;

    std::atomic<int> m_spacingMs{MIN_SPACING_MS};
    std::mutex m_slotLock;
    std::condition_variable m_slotFree;
    bool m_slotBusy = false;          // guarded by m_slotLock
    uint64_t m_lastExchangeEnd = 0;   // guarded by m_slotLock
};

}  // namespace qvr
