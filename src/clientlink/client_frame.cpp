// Sending and receiving client-link frames over a session's TCP socket.
#include "clientlink/client_frame.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "common/clock.h"
#include "stores/crc32.h"

namespace qvr {

namespace {

// Slice of a read wait when a running mark is to be watched.
constexpr int STOP_CHECK_MS = 200;

}  // namespace

// The length is checked before the first write, so a refused payload leaves out as it was. A
// 4-byte payload gives a frame of 18 bytes.
int BuildFrame(uint8_t* out, uint8_t type, const void* payload, size_t length, uint8_t flag) {
    if (length > FRAME_PAYLOAD_MAX) return FRAME_ERR_TOO_LONG;
    std::memcpy(out, FRAME_MAGIC, sizeof FRAME_MAGIC);
    out[FRAME_TYPE_OFFSET] = type;
    out[FRAME_FLAG_OFFSET] = flag;
    // The checksum covers its own field as zero, so the field is cleared here and filled in only
    // once everything else is in place.
    WriteU32(out + FRAME_CHECKSUM_OFFSET, 0);
    WriteU32(out + FRAME_LENGTH_OFFSET, static_cast<uint32_t>(length));
    // With length 0 the payload pointer is not touched and may be null.
    if (length) std::memcpy(out + FRAME_HEADER_SIZE, payload, length);
    WriteU32(out + FRAME_CHECKSUM_OFFSET, Crc32(out, FRAME_HEADER_SIZE + length));
    return static_cast<int>(FRAME_HEADER_SIZE + length);
}

// The time-out measures idle time, not the whole send: each accepted piece restarts it, so a slow
// but moving peer may take longer than sendMs in total. A count of 0 returns 0 without using the
// socket.
long SendRaw(platform::TcpSocket& socket, const void* bytes, size_t count, const LinkTimeouts& timeouts) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    size_t sent = 0;
    uint64_t lastProgress = MonotonicMs();
    while (sent < count) {
        uint64_t now = MonotonicMs();
        uint64_t idle = now - lastProgress;
        if (idle >= static_cast<uint64_t>(timeouts.sendMs)) return SEND_ERR_WAIT;
        // Waits at most 1 s at a time, and never past the limit: with sendMs 20000 and 19500 ms
        // idle, the wait is 500 ms.
        int wait = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(timeouts.sendMs) - idle, 1000));
        platform::WaitResult w = socket.WaitWritable(wait);
        if (w == platform::WaitResult::TimedOut) continue;
        if (w == platform::WaitResult::Error) return SEND_ERR_WAIT;
        bool transient = false;
        long n = socket.SendNow(p + sent, count - sent, &transient);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            lastProgress = MonotonicMs();
        } else if (n < 0 && transient) {
            // The short sleep keeps a socket that reports writable but takes nothing from spinning
            // the loop; lastProgress stays, so the time-out still runs.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            return SEND_ERR_SEND;
        }
    }
    return static_cast<long>(count);
}

long SendFrame(platform::TcpSocket& socket, uint8_t type, const void* payload, size_t length, uint8_t flag,
               const LinkTimeouts& timeouts) {
    uint8_t frame[FRAME_MAX];
    int size = BuildFrame(frame, type, payload, length, flag);
    if (size < 0) return size;
    return SendRaw(socket, frame, static_cast<size_t>(size), timeouts);
}

// Collects pieces until count bytes are there. On failure the buffer may hold part of the data,
// and the code returned does not tell how much.
long ReadExact(platform::TcpSocket& socket, void* buffer, size_t count, const LinkTimeouts& timeouts) {
    auto* out = static_cast<uint8_t*>(buffer);
    size_t have = 0;
    uint64_t waitStart = MonotonicMs();
    while (have < count) {
        // Checked before every wait, so a cleared mark ends the read even when data is ready.
        if (timeouts.running && !timeouts.running->load()) return READ_ERR_STOPPED;
        uint64_t waited = MonotonicMs() - waitStart;
        if (waited >= static_cast<uint64_t>(timeouts.readMs)) return READ_ERR_TIMEOUT;
        uint64_t slice = static_cast<uint64_t>(timeouts.readMs) - waited;
        // Without a mark to watch, one wait may last the whole remaining time.
        if (timeouts.running) slice = std::min<uint64_t>(slice, STOP_CHECK_MS);
        platform::WaitResult w = socket.WaitReadable(static_cast<int>(slice));
        if (w == platform::WaitResult::TimedOut) continue;
        if (w == platform::WaitResult::Error) return READ_ERR_CLOSED;
        bool transient = false;
        long n = socket.ReceiveNow(out + have, count - have, &transient);
        if (n > 0) {
            have += static_cast<size_t>(n);
            waitStart = MonotonicMs();
        } else if (n == 0) {
            return READ_ERR_CLOSED;
        } else if (transient) {
            // waitStart is not moved here, so repeated transient failures still end in
            // READ_ERR_TIMEOUT.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } else {
            return READ_ERR_RECEIVE;
        }
    }
    return static_cast<long>(count);
}

int ParseFrameHeader(const uint8_t* header, ClientFrame& frame) {
    if (std::memcmp(header, FRAME_MAGIC, sizeof FRAME_MAGIC) != 0) return FRAME_ERR_MAGIC;
    frame.type = header[FRAME_TYPE_OFFSET];
    frame.flag = header[FRAME_FLAG_OFFSET];
    frame.checksum = ReadU32(header + FRAME_CHECKSUM_OFFSET);
    uint32_t length = ReadU32(header + FRAME_LENGTH_OFFSET);
    // Tested before it is stored, so frame.length never exceeds the payload array: 1024 passes,
    // 1025 is refused.
    if (length > FRAME_PAYLOAD_MAX) return FRAME_ERR_LENGTH;
    frame.length = length;
    return 0;
}

// Header and payload are read separately, each with its own read time-out. ReadExact's reason for
// failing, a stop included, is folded into FRAME_ERR_HEADER or FRAME_ERR_PAYLOAD.
int ReceiveFrame(platform::TcpSocket& socket, ClientFrame& frame, const LinkTimeouts& timeouts) {
    uint8_t header[FRAME_HEADER_SIZE];
    frame.length = 0;
    if (ReadExact(socket, header, sizeof header, timeouts) != static_cast<long>(sizeof header)) return FRAME_ERR_HEADER;
    int r = ParseFrameHeader(header, frame);
    if (r != 0) {
        frame.length = 0;
        return r;
    }
    if (frame.length &&
        ReadExact(socket, frame.payload, frame.length, timeouts) != static_cast<long>(frame.length)) {
        // A partly filled payload must not pass for a whole one, so the length goes back to 0.
        frame.length = 0;
        return FRAME_ERR_PAYLOAD;
    }
    return 0;
}

}  // namespace qvr
