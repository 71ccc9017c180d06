// The operator socket's protocol, shared by qvrscannerd and qvrctl.
//
// DESIGN. A Unix stream socket. The client sends command lines, each ending
// in a line feed (a last line may end with the connection instead); each is
// one command of qvrscannerd's command table, optionally preceded by
// "--json " for a JSON answer. The server answers each line with its answer
// lines and then one end line that says how the command went:
//
//     .done      the command was done
//     .failed    it was refused or did not work
//     .usage     no such command, or its arguments are wrong
//
// An answer line that begins with '.' is sent with one more '.' in front, so
// that no answer line can pass for an end line; the client takes it off.
// An answer line holds no control byte: each byte below 0x20 and DEL is sent
// as the four characters \xNN (two lower-case hex digits), in a JSON answer
// as the JSON escape \u00NN; all other bytes are sent as they are.
// A peer that may not use the socket gets the one line "not allowed" and the
// connection is closed. A line longer than OPERATOR_MAX_LINE bytes is answered
// with one line and ".failed" and the connection is closed; so is a client
// beyond OPERATOR_MAX_CONNECTIONS, and a client that sends nothing for
// OPERATOR_IDLE_MS is closed without an answer. These texts and limits are
// what clients rely on.
#pragma once

#include <cstddef>

namespace qvr {

inline constexpr char OPERATOR_SOCKET_NAME[] = "qvrscannerd.sock";
// The socket of the unit instance qvrscannerd@NAME: OPERATOR_RUN_FOLDER/NAME/OPERATOR_SOCKET_NAME.
inline constexpr char OPERATOR_RUN_FOLDER[] = "/run/qvrscannerd";
inline constexpr char OPERATOR_JSON_PREFIX[] = "--json ";
inline constexpr char OPERATOR_END_DONE[] = ".done";
inline constexpr char OPERATOR_END_FAILED[] = ".failed";
inline constexpr char OPERATOR_END_USAGE[] = ".usage";
inline constexpr char OPERATOR_NOT_ALLOWED[] = "not allowed";

inline constexpr size_t OPERATOR_MAX_LINE = 4096;
inline constexpr size_t OPERATOR_MAX_CONNECTIONS = 16;
inline constexpr int OPERATOR_IDLE_MS = 30000;

}  // namespace qvr
