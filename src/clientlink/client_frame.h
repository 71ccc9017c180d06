// Client-link frames: the 14-byte header, the message set and the two socket
// primitives (send one frame, receive one frame) with their time-outs.
//
// DESIGN. Wire format (little-endian; fixed, because the player-side client
// program is built against it):
//
//   offset  size  field
//        0     4  magic "QVRx"
//        4     1  type (message code, table below)
//        5     1  flag: 1 on the scanner's in-session requests (75, 45, 89),
//                 0 on everything else it sends; ignored on receipt
//        6     4  u32 CRC-32 over the 14 header bytes (this field zero) and
//                 the payload; written by the sender, never checked
//       10     4  u32 payload length L, 0 .. 1024
//       14     L  payload
//
// IPv4 addresses travel as their four bytes in network order. The scanner
// never enciphers what it sends; the client enciphers its reports and
// screenshot data (see cipher.h). One lone byte 40 without a header is the
// refusal of a client whose player is unknown.
//
// Every socket is used by its own session worker only; nothing here keeps
// state between calls. Sends and reads wait with poll and never block in the
// call itself, so the socket's blocking mode does not matter.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/bytes.h"
#include "platform/socket.h"

namespace qvr {

// ---- frame layout (sent on the wire: never change) --------------------------
inline constexpr char FRAME_MAGIC[4] = {'Q', 'V', 'R', 'x'};
inline constexpr size_t FRAME_HEADER_SIZE = 14;
inline constexpr size_t FRAME_TYPE_OFFSET = 4;
inline constexpr size_t FRAME_FLAG_OFFSET = 5;
inline constexpr size_t FRAME_CHECKSUM_OFFSET = 6;
inline constexpr size_t FRAME_LENGTH_OFFSET = 10;
inline constexpr size_t FRAME_PAYLOAD_MAX = 1024;
inline constexpr size_t FRAME_MAX = FRAME_HEADER_SIZE + FRAME_PAYLOAD_MAX;

// ---- message types ----------------------------------------------------------
inline constexpr uint8_t MSG_HELLO = 40;               // scanner -> client, 32 bytes
inline constexpr uint8_t MSG_ACCEPTED = 60;            // scanner -> client, 4 bytes
inline constexpr uint8_t MSG_SESSION_KEY = 42;         // scanner -> client, 260 bytes
inline constexpr uint8_t MSG_KILL_PLAYER = 75;         // scanner -> client, flag 1
inline constexpr uint8_t MSG_SCREENSHOT_REQUEST = 45;  // scanner -> client, flag 1
inline constexpr uint8_t MSG_SCREENSHOT_HEADER = 46;   // client -> scanner, u32 size
inline constexpr uint8_t MSG_SCREENSHOT_DATA = 47;     // client -> scanner, enciphered
inline constexpr uint8_t MSG_REPORT_REQUEST = 89;      // scanner -> client, flag 1
inline constexpr uint8_t MSG_VERDICT_CLEAN = 142;      // scanner -> client
inline constexpr uint8_t MSG_VERDICT_NOT_CLEAN = 143;  // scanner -> client
inline constexpr uint8_t MSG_INVALID_FILE_LIST = 51;   // scanner -> client, 12 + 5k bytes
inline constexpr uint8_t REFUSAL_BYTE = 40;            // sent alone, without a header
inline constexpr uint8_t FLAG_REQUEST = 1;

// Hello payload (32 bytes): u32 1 | u32 0 | u32 version 172 |
// server IPv4 (network order) | u32 server port | 12 zero bytes.
inline constexpr size_t HELLO_SIZE = 32;
inline constexpr uint32_t CLIENT_VERSION = 172;
// HelloReply payload (40 bytes): u32 version | name[32], zero-terminated
// within the field | the client's own IPv4 (network order).
inline constexpr size_t HELLO_REPLY_SIZE = 40;
inline constexpr size_t HELLO_REPLY_NAME_OFFSET = 4;
inline constexpr size_t HELLO_REPLY_NAME_SIZE = 32;
inline constexpr size_t HELLO_REPLY_ADDRESS_OFFSET = 36;
// Accepted payload: 10 | 1 | first octet | second octet of the player's address.
inline constexpr size_t ACCEPTED_SIZE = 4;
inline constexpr uint8_t ACCEPTED_CODE = 10;
// SessionKey payload: u32 0 | 256 key bytes.
inline constexpr size_t SESSION_KEY_SIZE = 256;
inline constexpr size_t SESSION_KEY_PAYLOAD_SIZE = 4 + SESSION_KEY_SIZE;

// Report code words (first u32 of a deciphered report).
inline constexpr uint32_t IDLE_REPORT_CODE = 0xFF20ED49u;
inline constexpr uint32_t CHEAT_REPORT_CODE = 0xFE51FDA4u;
// Any other code word is the total size of a file report.
inline constexpr size_t FILE_REPORT_HEADER_SIZE = 16;
inline constexpr size_t FILE_REPORT_MAX = 102400;

// InvalidFileList payload: u32 k | 99 | 7 zero bytes | k x (0, u32 position).
inline constexpr size_t INVALID_LIST_HEADER_SIZE = 12;
inline constexpr size_t INVALID_LIST_ENTRY_SIZE = 5;
inline constexpr uint8_t INVALID_LIST_RESULT_CODE = 99;
inline constexpr size_t INVALID_LIST_MAX = 100;

// ---- result codes -------------------------------------------------------------
inline constexpr int FRAME_ERR_HEADER = -1;     // header incomplete (time-out, closed, error)
inline constexpr int FRAME_ERR_LENGTH = -2;     // length above 1024
inline constexpr int FRAME_ERR_PAYLOAD = -3;    // payload incomplete
inline constexpr int FRAME_ERR_MAGIC = -4;      // not "QVRx"
inline constexpr int FRAME_ERR_TOO_LONG = -5;   // SendFrame: payload above 1024, nothing sent
inline constexpr int READ_ERR_CLOSED = -1;      // peer closed, or the wait failed
inline constexpr int READ_ERR_RECEIVE = -2;     // receive error
inline constexpr int READ_ERR_TIMEOUT = -10;    // no data for the read time-out
inline constexpr int READ_ERR_STOPPED = -11;    // the running mark was cleared while waiting
inline constexpr int SEND_ERR_WAIT = -1;        // not writable in time, or the wait failed
inline constexpr int SEND_ERR_SEND = -3;        // send error

// Time-outs of one socket operation. The defaults are the link's: 20 s
// without data ends a read, 20 s without progress ends a send. When
// `running` is given, a read waiting for data gives up with READ_ERR_STOPPED
// soon after the mark is cleared (the mark must outlive the call).
struct LinkTimeouts {
    int readMs = 20000;
    int sendMs = 20000;
    const std::atomic<bool>* running = nullptr;
};

// One received frame. `payload` holds `length` bytes (0 .. 1024).
struct ClientFrame {
    uint8_t type = 0;
    uint8_t flag = 0;
    uint32_t checksum = 0;
    uint32_t length = 0;
    uint8_t payload[FRAME_PAYLOAD_MAX] = {};
};

// Builds a whole frame (header with checksum, then the payload) into out,
// which must hold FRAME_HEADER_SIZE + length bytes. Returns the frame size,
// or FRAME_ERR_TOO_LONG for a length above 1024 (nothing written).
[[nodiscard]] int BuildFrame(uint8_t* out, uint8_t type, const void* payload, size_t length, uint8_t flag);

// Sends count bytes. Waits for the socket to become writable and sends until
// everything has gone; gives up with SEND_ERR_WAIT when no progress is made
// for timeouts.sendMs, or when the wait fails; SEND_ERR_SEND on a send error.
// Returns count on success.
[[nodiscard]] long SendRaw(platform::TcpSocket& socket, const void* bytes, size_t count,
                           const LinkTimeouts& timeouts = {});

// Sends one frame. Returns 14 + length, FRAME_ERR_TOO_LONG (nothing sent) or
// SendRaw's negative code.
[[nodiscard]] long SendFrame(platform::TcpSocket& socket, uint8_t type, const void* payload, size_t length,
                             uint8_t flag, const LinkTimeouts& timeouts = {});

// Reads exactly count bytes into buffer. Returns count, READ_ERR_TIMEOUT (no data for timeouts.readMs),
// READ_ERR_CLOSED (peer closed, or the wait failed), READ_ERR_RECEIVE or
// READ_ERR_STOPPED.
[[nodiscard]] long ReadExact(platform::TcpSocket& socket, void* buffer, size_t count, const LinkTimeouts& timeouts = {});

// Receives one frame into frame. Returns 0, or FRAME_ERR_HEADER, FRAME_ERR_MAGIC,
// FRAME_ERR_LENGTH (no payload read) or FRAME_ERR_PAYLOAD. The checksum is not
// checked. Any negative result ends the conversation.
[[nodiscard]] int ReceiveFrame(platform::TcpSocket& socket, ClientFrame& frame, const LinkTimeouts& timeouts = {});

// Checks a 14-byte header and fills type, flag, checksum and length.
// Returns 0, FRAME_ERR_MAGIC or FRAME_ERR_LENGTH.
[[nodiscard]] int ParseFrameHeader(const uint8_t* header, ClientFrame& frame);

}  // namespace qvr
