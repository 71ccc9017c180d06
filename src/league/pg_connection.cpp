// PgConnection: non-blocking libpq connect, statements and notifications.
#include "league/pg_connection.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/clock.h"
#include "platform/wake_signal.h"

namespace qvr::league {

namespace {

// Type numbers of the parameters (fixed in PostgreSQL's catalogue).
constexpr unsigned OID_BYTEA = 17;
constexpr unsigned OID_INT8 = 20;
constexpr unsigned OID_INT2 = 21;
constexpr unsigned OID_TEXT = 25;
constexpr unsigned OID_UUID = 2950;
constexpr int FORMAT_BINARY = 1;

// Network byte order, as PostgreSQL's binary integers travel. Filled from the last byte backwards:
// 258 in 2 bytes gives 01 02. Bits above the given width are dropped.
std::string BigEndian(uint64_t v, int bytes) {
    std::string out(static_cast<size_t>(bytes), '\0');
    for (int i = bytes - 1; i >= 0; --i) {
        out[static_cast<size_t>(i)] = static_cast<char>(v & 0xFF);
        v >>= 8;
    }
    return out;
}

// Turns an absolute deadline into the wait still left, so repeated waits share one time limit. A
// passed deadline gives 0 instead of wrapping round in the unsigned subtraction, and the cap keeps
// the value within an int.
int RemainingMs(uint64_t deadline) {
    const uint64_t now = MonotonicMs();
    if (now >= deadline) return 0;
    const uint64_t left = deadline - now;
    return left > 1000000000 ? 1000000000 : static_cast<int>(left);
}

}  // namespace

std::string FirstLine(std::string_view message) {
    const size_t lf = message.find('\n');
    // Without a line feed, lf is npos and substr takes the whole message.
    std::string line(message.substr(0, lf));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

// ---- PgResult -------------------------------------------------------------

PgResult::~PgResult() {
    if (m_result) PQclear(m_result);
}

// Frees the result held so far, then takes over the other's pointer and nulls it there, so that
// PQclear runs once for each PGresult. The self test keeps an object from freeing the result it is
// about to keep.
PgResult& PgResult::operator=(PgResult&& other) noexcept {
    if (this != &other) {
        if (m_result) PQclear(m_result);
        m_result = other.m_result;
        other.m_result = nullptr;
    }
    return *this;
}

int PgResult::Rows() const { return m_result ? PQntuples(m_result) : 0; }

// A missing result and a row or column past the end count as null too, so Bytes and Int can be
// asked about an empty answer without a test of Rows first.
bool PgResult::IsNull(int row, int column) const {
    return !m_result || row >= PQntuples(m_result) || column >= PQnfields(m_result) ||
           PQgetisnull(m_result, row, column);
}

// The view points into the PGresult: it ends when this object is destroyed or assigned to. A null
// and an empty value both give an empty view; IsNull tells them apart.
std::string_view PgResult::Bytes(int row, int column) const {
    if (IsNull(row, column)) return {};
    return {PQgetvalue(m_result, row, column), static_cast<size_t>(PQgetlength(m_result, row, column))};
}

// Decodes a binary integer of 2, 4 or 8 bytes, most significant first. Other widths, a null among
// them, give 0.
int64_t PgResult::Int(int row, int column) const {
    const std::string_view b = Bytes(row, column);
    if (b.size() != 2 && b.size() != 4 && b.size() != 8) return 0;
    uint64_t v = 0;
    for (char c : b) v = v << 8 | static_cast<uint8_t>(c);
    // Sign-extend from the field's width.
    const int shift = 64 - static_cast<int>(b.size()) * 8;
    // Moves the field's sign bit to the top and shifts back arithmetically. The two bytes FF FE
    // give 0xFFFE, the shift is 48, and the result is -2. An 8-byte field already fills the value.
    return shift == 0 ? static_cast<int64_t>(v) : static_cast<int64_t>(v << shift) >> shift;
}

// ---- PgParams -------------------------------------------------------------

PgParams& PgParams::Add(unsigned type, std::string value, int format) {
    // The four vectors are parallel, one entry per parameter in the order $1, $2 and so on, so
    // calls must follow the statement's numbering. The length is needed because binary values may
    // contain zero bytes.
    m_types.push_back(type);
    m_lengths.push_back(static_cast<int>(value.size()));
    m_formats.push_back(format);
    m_values.push_back(std::move(value));
    return *this;
}

PgParams& PgParams::Bytes(std::string_view bytes) { return Add(OID_BYTEA, std::string(bytes), FORMAT_BINARY); }
// Binary text is its bytes, in the client encoding (UTF-8).
PgParams& PgParams::Text(std::string_view text) { return Add(OID_TEXT, std::string(text), FORMAT_BINARY); }
PgParams& PgParams::Int2(int16_t v) {
    return Add(OID_INT2, BigEndian(static_cast<uint16_t>(v), 2), FORMAT_BINARY);
}
// The cast to unsigned keeps the two's complement bits, so -2 goes out as seven FF bytes and FE,
// and PgResult::Int reads it back as -2.
PgParams& PgParams::Int8(int64_t v) { return Add(OID_INT8, BigEndian(static_cast<uint64_t>(v), 8), FORMAT_BINARY); }
PgParams& PgParams::Uuid(std::span<const uint8_t, 16> id) {
    return Add(OID_UUID, std::string(reinterpret_cast<const char*>(id.data()), id.size()), FORMAT_BINARY);
}

// The pointers lead into m_values and hold only while this object lives and gets no further Add: a
// growing vector moves its strings, and short ones carry their bytes with them. That is why they
// are collected at sending time and not stored.
std::vector<const char*> PgParams::Values() const {
    std::vector<const char*> out;
    out.reserve(m_values.size());
    for (const std::string& v : m_values) out.push_back(v.data());
    return out;
}

// ---- PgConnection -----------------------------------------------------------

PgConnection::~PgConnection() { Close(); }

// Can be called again on a closed connection. Pending notifications go with the connection, while
// m_error stays so that the caller can still read why it ended.
void PgConnection::Close() {
    if (m_conn) PQfinish(m_conn);
    m_conn = nullptr;
    m_notifications = 0;
    m_kept.clear();
}

// An empty `why` keeps the text already in m_error. The listed codes also close the connection:
// after a time-out or a wake a statement may still be open, and its late results would stand in
// the way of the next one.
int PgConnection::Fail(int code, std::string_view why) {
    if (!why.empty()) m_error = std::string(why);
    if (code == PG_TIMED_OUT || code == PG_CONNECTION_LOST || code == PG_WOKEN || code == PG_CONNECT_FAILED) Close();
    return code;
}

// Must run before Fail or Close, since PQfinish frees the message it reads. A null m_conn means
// that libpq could not allocate the connection.
void PgConnection::TakeConnError() {
    m_error = m_conn ? FirstLine(PQerrorMessage(m_conn)) : "out of memory";
    if (m_error.empty()) m_error = "connection failed";
}

// Waits once for the socket or a wake. Returns 1 when the socket has something to report, 0 at the
// deadline, PG_WOKEN, or PG_CONNECTION_LOST when there is no socket or the wait fails. PQsocket is
// asked each time because libpq may change sockets while it connects.
int PgConnection::WaitSocket(short events, uint64_t deadline, int wakeFd, int otherFd) {
    // Entries with a negative descriptor are passed over.
    platform::WaitEntry entries[3] = {{PQsocket(m_conn), events, 0},
                                      {wakeFd, platform::WAIT_READ, 0},
                                      {otherFd, platform::WAIT_READ, 0}};
    if (entries[0].fd < 0) return PG_CONNECTION_LOST;
    const int n = platform::WaitDescriptors(entries, 3, RemainingMs(deadline));
    if (n < 0) return PG_CONNECTION_LOST;
    if (n == 0) return 0;
    // Tested before the socket's own result, so a wake wins when both are ready at once.
    if ((entries[1].found | entries[2].found) & platform::WAIT_READ) return PG_WOKEN;
    return 1;
}

int PgConnection::Connect(const std::string& connInfo, int timeoutMs, int wakeFd) {
    Close();
    m_error.clear();
    m_sqlState.clear();
    // The caller's string is expanded in place of dbname; the keywords after
    // it override what it says, and fallback_application_name yields to it.
    const char* keys[] = {"dbname", "fallback_application_name", "client_encoding", nullptr};
    const char* values[] = {connInfo.c_str(), "qvrscanner", "UTF8", nullptr};
    m_conn = PQconnectStartParams(keys, values, 1);
    if (!m_conn || PQstatus(m_conn) == CONNECTION_BAD) {
        TakeConnError();
        return Fail(PG_CONNECT_FAILED, {});
    }
    const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeoutMs < 0 ? 0 : timeoutMs);
    // libpq's rule for a fresh connection: wait until the socket is writable before the first
    // PQconnectPoll. From then on, each poll's answer says what to wait for next.
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    for (;;) {
        if (state == PGRES_POLLING_OK) break;
        if (state == PGRES_POLLING_FAILED) {
            TakeConnError();
            return Fail(PG_CONNECT_FAILED, {});
        }
        const int ready = WaitSocket(state == PGRES_POLLING_READING ? platform::WAIT_READ : platform::WAIT_WRITE, deadline, wakeFd);
        if (ready == 0) return Fail(PG_TIMED_OUT, "no answer from the database server in time");
        if (ready == PG_WOKEN) return Fail(PG_WOKEN, "stopped");
        if (ready < 0) {
            TakeConnError();
            return Fail(PG_CONNECT_FAILED, {});
        }
        state = PQconnectPoll(m_conn);
    }
    // The server's notices ("already exists, skipping") are not for the operator.
    PQsetNoticeProcessor(m_conn, [](void*, const char*) {}, nullptr);
    // Set once the connection stands. From here PQflush may leave data unsent instead of blocking,
    // and Finish deals with that rest.
    if (PQsetnonblocking(m_conn, 1) != 0) {
        TakeConnError();
        return Fail(PG_CONNECT_FAILED, {});
    }
    return PG_OK;
}

int PgConnection::Exec(const char* sql, int timeoutMs, int wakeFd) {
    return Exec(sql, PgParams{}, nullptr, timeoutMs, wakeFd);
}

int PgConnection::Exec(const char* sql, const PgParams& params, PgResult* out, int timeoutMs, int wakeFd) {
    // The two halves can also be called separately, with other work done while the server answers.
    // One statement at a time: libpq takes no second one until Receive has read the first to its
    // end.
    const int rc = Send(sql, params);
    return rc == PG_OK ? Receive(out, timeoutMs, wakeFd) : rc;
}

int PgConnection::Send(const char* sql, const PgParams& params) {
    m_sqlState.clear();
    if (!m_conn) return Fail(PG_NOT_CONNECTED, "not connected");
    const std::vector<const char*> values = params.Values();
    ++m_statements;
    // libpq copies the statement and its parameters into its own buffer, so params need not
    // outlive this call. Results are asked for in binary, which is the form PgResult::Int decodes.
    if (!PQsendQueryParams(m_conn, sql, static_cast<int>(params.Count()), params.Types(), values.data(),
                           params.Lengths(), params.Formats(), FORMAT_BINARY) ||
        PQflush(m_conn) < 0) {
        TakeConnError();
        return Fail(PG_CONNECTION_LOST, {});
    }
    return PG_OK;  // what did not go out yet goes in Receive
}

int PgConnection::Receive(PgResult* out, int timeoutMs, int wakeFd) {
    if (!m_conn) return Fail(PG_NOT_CONNECTED, "not connected");
    const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeoutMs < 0 ? 0 : timeoutMs);
    return Finish(out, deadline, wakeFd);
}

// Uses the simple query protocol, which allows several statements in one string but no parameters.
// The server stops at the first statement that fails. The results are read and dropped; the caller
// gets just the code.
int PgConnection::ExecScript(const char* sql, int timeoutMs, int wakeFd) {
    m_sqlState.clear();
    if (!m_conn) return Fail(PG_NOT_CONNECTED, "not connected");
    const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeoutMs < 0 ? 0 : timeoutMs);
    ++m_statements;
    if (!PQsendQuery(m_conn, sql)) {
        TakeConnError();
        return Fail(PG_CONNECTION_LOST, {});
    }
    return Finish(nullptr, deadline, wakeFd);
}

// Brings an open statement to its end under one deadline. A statement that the server rejects
// gives PG_QUERY_FAILED and leaves the connection usable; a time-out, a wake or a lost connection
// closes it. *out is written only on success.
int PgConnection::Finish(PgResult* out, uint64_t deadline, int wakeFd) {
    // Send everything, then read until every result is in.
    for (;;) {
        const int flushed = PQflush(m_conn);
        if (flushed == 0) break;
        if (flushed < 0) {
            TakeConnError();
            return Fail(PG_CONNECTION_LOST, {});
        }
        // Waits for reading as well as writing: a server blocked on sending its own output may
        // stop taking ours, and unless that input is consumed both sides would wait for each
        // other.
        const int ready = WaitSocket(platform::WAIT_WRITE | platform::WAIT_READ, deadline, wakeFd);
        if (ready == 0) return Fail(PG_TIMED_OUT, "the database server did not answer in time");
        if (ready < 0) return Fail(ready, ready == PG_WOKEN ? "stopped" : "connection lost");
        if (!PQconsumeInput(m_conn)) {
            TakeConnError();
            return Fail(PG_CONNECTION_LOST, {});
        }
    }
    PgResult kept;
    int code = PG_OK;
    // Reads on until PQgetResult returns null, even after an error, because libpq accepts no new
    // statement before that.
    for (;;) {
        while (PQisBusy(m_conn)) {
            const int ready = WaitSocket(platform::WAIT_READ, deadline, wakeFd);
            if (ready == 0) return Fail(PG_TIMED_OUT, "the database server did not answer in time");
            if (ready < 0) return Fail(ready, ready == PG_WOKEN ? "stopped" : "connection lost");
            if (!PQconsumeInput(m_conn)) {
                TakeConnError();
                return Fail(PG_CONNECTION_LOST, {});
            }
        }
        PGresult* r = PQgetResult(m_conn);
        if (!r) break;
        PgResult result(r);
        const ExecStatusType status = PQresultStatus(r);
        // Only the first error is kept. The SQLSTATE is stored beside the message so that callers
        // can tell errors apart without reading the text.
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && code == PG_OK) {
            code = PG_QUERY_FAILED;
            m_error = FirstLine(PQresultErrorMessage(r));
            const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
            m_sqlState = state ? state : "";
        }
        // With several results the last one wins. A result not moved from is freed when `result`
        // goes out of scope.
        if (code == PG_OK) kept = std::move(result);
    }
    ConsumeNotifications();
    // A connection that broke along with the statement is reported as lost, even if an error
    // result has already set PG_QUERY_FAILED.
    if (PQstatus(m_conn) == CONNECTION_BAD) {
        TakeConnError();
        return Fail(PG_CONNECTION_LOST, {});
    }
    if (code == PG_OK && out) *out = std::move(kept);
    return code;
}

void PgConnection::ConsumeNotifications() {
    while (PGnotify* n = PQnotifies(m_conn)) {
        // Each notification is counted, but the list takes an equal channel and payload once and
        // stops growing at its limit. Three equal ones in a row add 3 to the count and one entry
        // to the list.
        ++m_notifications;
        Notification one{n->relname ? n->relname : "", n->extra ? n->extra : ""};
        if (m_kept.size() < MAX_KEPT_NOTIFICATIONS && std::find(m_kept.begin(), m_kept.end(), one) == m_kept.end())
            m_kept.push_back(std::move(one));
        PQfreemem(n);
    }
}

// Returns the number of notifications pending, 0 after a quiet time-out or a wake, or a negative
// code. It does not reset the count: until TakeNotifications is called, the next wait returns at
// once.
int PgConnection::WaitForNotifications(int timeoutMs, int wakeFd, int otherFd) {
    if (!m_conn) return PG_NOT_CONNECTED;
    const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeoutMs < 0 ? 0 : timeoutMs);
    // Notifications may have been read from the socket along with an earlier answer. The socket
    // would not turn readable for those again, so they are collected before the first wait.
    ConsumeNotifications();
    while (m_notifications == 0) {
        const int ready = WaitSocket(platform::WAIT_READ, deadline, wakeFd, otherFd);
        // Unlike in Connect and Finish, no operation is half done here, so the connection stays
        // open.
        if (ready == 0 || ready == PG_WOKEN) break;  // the wake only ends the wait
        if (ready < 0 || !PQconsumeInput(m_conn)) {
            TakeConnError();
            return Fail(PG_CONNECTION_LOST, {});
        }
        ConsumeNotifications();
        if (PQstatus(m_conn) == CONNECTION_BAD) {
            TakeConnError();
            return Fail(PG_CONNECTION_LOST, {});
        }
    }
    return m_notifications;
}

// Empties the list but leaves the count alone; TakeNotifications does the reverse. A caller that
// wants both cleared calls both.
std::vector<PgConnection::Notification> PgConnection::TakeNotificationList() {
    std::vector<Notification> out;
    out.swap(m_kept);
    return out;
}

int PgConnection::TakeNotifications() {
    const int n = m_notifications;
    m_notifications = 0;
    return n;
}

}  // namespace qvr::league
