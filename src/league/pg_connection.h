// PgConnection: the league's one way to talk to PostgreSQL. A thin owner of a
// libpq connection that runs parameterised statements only, without ever
// blocking longer than its caller allows, and reads LISTEN notifications.
//
// DESIGN. Every statement text is a constant of this layer; every value that
// comes from outside (names, addresses, server labels, file lists) travels as
// a parameter of PQsendQueryParams, names and file lists as binary `bytea`
// (their bytes exactly, never re-encoded), numbers as binary int2/int8.
// Results are asked for in binary form, so a bytea comes back as its bytes.
// The connection is used non-blocking: connect, send and receive wait with
// poll() on the server's socket and on an optional wake descriptor, each up
// to a deadline, so a server that stops answering costs a time-out, never a
// hung thread. A connection that failed or timed out is closed (Broken());
// the owner makes a new one.
//
// Threads: one thread at a time uses a connection.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;

namespace qvr::league {

// Result codes of the wrapper.
inline constexpr int PG_OK = 0;
inline constexpr int PG_CONNECT_FAILED = -1;  // the server refused, was not there or did not answer in time
inline constexpr int PG_QUERY_FAILED = -2;    // the server answered the statement with an error
inline constexpr int PG_TIMED_OUT = -3;       // no answer before the deadline (the connection is closed)
inline constexpr int PG_CONNECTION_LOST = -4; // the connection broke (the connection is closed)
inline constexpr int PG_WOKEN = -5;           // the wake descriptor became readable first (the connection is closed)
inline constexpr int PG_NOT_CONNECTED = -6;

// Owns one PGresult.
class PgResult {
public:
    PgResult() = default;
    explicit PgResult(pg_result* r) : m_result(r) {}
    ~PgResult();
    PgResult(PgResult&& other) noexcept : m_result(other.m_result) { other.m_result = nullptr; }
    PgResult& operator=(PgResult&& other) noexcept;
    PgResult(const PgResult&) = delete;
    PgResult& operator=(const PgResult&) = delete;

    int Rows() const;
    bool IsNull(int row, int column) const;
    // The raw (binary) value of a field; empty for NULL.
    std::string_view Bytes(int row, int column) const;
    // Binary int2/int4/int8 fields, big-endian on the wire; 0 for NULL or a
    // field of another size.
    int64_t Int(int row, int column) const;

private:
    pg_result* m_result = nullptr;
};

// The parameters of one statement, each one binary value. The texts handed in
// are copied, so temporaries are fine.
class PgParams {
public:
    // bytea: the bytes as they are.
    PgParams& Bytes(std::string_view bytes);
    // text (UTF-8; the caller makes sure it is valid).
    PgParams& Text(std::string_view text);
    PgParams& Int2(int16_t v);
    PgParams& Int8(int64_t v);
    // uuid: 16 bytes.
    PgParams& Uuid(std::span<const uint8_t, 16> id);
    size_t Count() const { return m_values.size(); }

    // For the wrapper: the arrays PQsendQueryParams takes.
    const unsigned* Types() const { return m_types.data(); }
    std::vector<const char*> Values() const;
    const int* Lengths() const { return m_lengths.data(); }
    const int* Formats() const { return m_formats.data(); }

private:
    PgParams& Add(unsigned type, std::string value, int format);
    std::vector<unsigned> m_types;
    std::vector<std::string> m_values;
    std::vector<int> m_lengths;
    std::vector<int> m_formats;
};

class PgConnection {
public:
    PgConnection() = default;
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // Connects with `connInfo` (a libpq key=value string or a postgresql://
    // URI; ~/.pgpass, PG* variables and service files apply as in any libpq
    // program), waiting at most timeoutMs. wakeFd (or -1): a descriptor whose
    // readiness ends the wait early. Sets client_encoding UTF8 and, unless the
    // string names one, application_name "qvrscanner". PG_OK or
    // PG_CONNECT_FAILED / PG_TIMED_OUT / PG_WOKEN (Error() says why).
    [[nodiscard]] int Connect(const std::string& connInfo, int timeoutMs, int wakeFd = -1);
    bool Connected() const { return m_conn != nullptr; }
    void Close();

    // Runs one statement (a constant text of this layer) with its parameters
    // and waits at most timeoutMs for its whole result. PG_OK with the rows
    // in *out (may be null) or a PG_ code; on PG_TIMED_OUT, PG_CONNECTION_LOST
    // and PG_WOKEN the connection has been closed.
    [[nodiscard]] int Exec(const char* sql, const PgParams& params, PgResult* out, int timeoutMs, int wakeFd = -1);
    [[nodiscard]] int Exec(const char* sql, int timeoutMs, int wakeFd = -1);
    // Exec in two halves, so that the caller can work while the server runs
    // the statement: Send hands it over (PG_OK, or PG_NOT_CONNECTED /
    // PG_CONNECTION_LOST with the connection closed), Receive then waits as
    // Exec does. Nothing else may run on the connection in between.
    [[nodiscard]] int Send(const char* sql, const PgParams& params);
    [[nodiscard]] int Receive(PgResult* out, int timeoutMs, int wakeFd = -1);
    // Runs a constant script of several statements without parameters (the
    // schema's), as one simple query; waits as Exec does.
    [[nodiscard]] int ExecScript(const char* sql, int timeoutMs, int wakeFd = -1);

    // Waits up to timeoutMs for a notification; readiness of wakeFd or
    // otherFd (either may be -1) ends the wait early and leaves the
    // connection open. Returns the number of notifications taken in (>= 0),
    // or PG_CONNECTION_LOST / PG_NOT_CONNECTED.
    [[nodiscard]] int WaitForNotifications(int timeoutMs, int wakeFd, int otherFd = -1);
    // Notifications taken in so far and not yet counted; resets the count.
    int TakeNotifications();
    // The channels and payloads of the notifications taken in since the last
    // call, each pair once, at most MAX_KEPT_NOTIFICATIONS (more only count).
    struct Notification {
        std::string channel, payload;
        bool operator==(const Notification&) const = default;
    };
    static constexpr size_t MAX_KEPT_NOTIFICATIONS = 64;
    std::vector<Notification> TakeNotificationList();

    // The last error: libpq's message for the connection or statement
    // (first line), or the wrapper's own words.
    const std::string& Error() const { return m_error; }
    // SQLSTATE of the last failed statement ("" when none).
    const std::string& SqlState() const { return m_sqlState; }
    // Statements sent on this object since it was made (every connection).
    uint64_t StatementCount() const { return m_statements; }

private:
    // Polls the socket for `events` and the wake descriptors (-1: none) until
    // the deadline. 1 socket ready, 0 deadline, PG_WOKEN, PG_CONNECTION_LOST.
    int WaitSocket(short events, uint64_t deadline, int wakeFd, int otherFd = -1);
    // Sends nothing; flushes what PQsend* queued and collects the results.
    int Finish(PgResult* out, uint64_t deadline, int wakeFd);
    void ConsumeNotifications();
    int Fail(int code, std::string_view why);
    void TakeConnError();

    pg_conn* m_conn = nullptr;
    std::string m_error;
    std::string m_sqlState;
    uint64_t m_statements = 0;
    int m_notifications = 0;
    std::vector<Notification> m_kept;
};

// The first line of a libpq message, without its trailing line feed.
std::string FirstLine(std::string_view message);

}  // namespace qvr::league
