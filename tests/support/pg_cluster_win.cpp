// PgCluster on Windows: a client of the keeper on the Linux side
// (pg_keeper.py), which runs this object's server; see pg_cluster.h.
#include "support/pg_cluster.h"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/socket.h"

namespace qvr::testsupport {

namespace {

// Drives a PostgreSQL server through a keeper process, one JSON line out and one back over a
// single TCP connection. Ask opens that connection on first use and carries the exchange, Answered
// then checks the reply, and the public calls turn the result into 0 or -1 with m_error set. The
// connection stands for the server's lifetime, so it stays open between requests and is closed
// only by the destructor.
constexpr int ANSWER_WAIT_MS = 120000;  // initdb and a start on a loaded machine

std::string Hex(const std::string& bytes) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string out;
    // Unsigned, so that bytes above 127 give an index from 0 to 15; a newline (10) becomes "0a".
    for (unsigned char c : bytes) {
        out += DIGITS[c >> 4];
        out += DIGITS[c & 15];
    }
    return out;
}

// Reverses Hex for lowercase digits: "0a" gives 0 << 4 | 10, which is 10. An odd last digit is
// dropped.
std::string FromHex(const std::string& hex) {
    auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(digit(hex[i]) << 4 | digit(hex[i + 1]));
    return out;
}

}  // namespace

PgCluster::PgCluster(bool durable) : m_durable(durable) {}

PgCluster::~PgCluster() {
    // Closing the connection ends the server and removes its folder.
    platform::TcpSocket(m_keeper).Close();
    m_keeper = -1;
}

std::string PgCluster::Bin(const char* program) const { return program; }

bool PgCluster::Ask(const std::string& request, std::string* answer) {
    if (m_keeper < 0) {
        const char* state = std::getenv("QVR_PG_KEEPER");
        if (!state || !*state) {
            m_error = "no PostgreSQL keeper named (QVR_PG_KEEPER: the ctest fixture pg_keeper starts one)";
            return false;
        }
        int port = 0;
        // A file that cannot be read or holds no number leaves port at 0, which the range check
        // below rejects.
        std::ifstream(state) >> port;
        platform::TcpSocket s;
        if (port <= 0 || port > 65535 ||
            s.Connect(platform::Endpoint{platform::ToNetworkOrder(0x7F000001u), static_cast<uint16_t>(port)}, 10000) != 0) {
            m_error = std::string("no PostgreSQL keeper answers (") + state + ")";
            return false;
        }
        // The descriptor moves to the member, so it outlives the local socket object; each later
        // request wraps it again and releases it at the end.
        m_keeper = s.Release();
    }
    platform::TcpSocket socket(m_keeper);
    const std::string line = request + "\n";
    bool ok = socket.Send(line.data(), line.size()) == static_cast<long>(line.size());
    answer->clear();
    // An answer may arrive in several pieces, so they are appended until a newline shows up, and
    // the text is cut there. The wait applies to each piece, not to the whole answer; a timeout, a
    // closed connection or an error ends the loop with ok false.
    while (ok) {
        const size_t end = answer->find('\n');
        if (end != std::string::npos) {
            answer->resize(end);
            break;
        }
        char buffer[4096];
        ok = socket.WaitReadable(ANSWER_WAIT_MS) == platform::WaitResult::Ready;
        const long n = ok ? socket.Receive(buffer, sizeof buffer) : -1;
        ok = n > 0;
        if (ok) answer->append(buffer, static_cast<size_t>(n));
    }
    m_keeper = socket.Release();
    if (!ok) m_error = "the PostgreSQL keeper did not answer";
    return ok;
}

namespace {

// The keeper's answer as JSON; ok false (with *error) when it failed.
bool Answered(const std::string& text, nlohmann::json* out, std::string* error) {
    *out = nlohmann::json::parse(text, nullptr, false);
    // With exceptions turned off, malformed text parses to a discarded value, which is not an
    // object and so ends here too.
    if (!out->is_object()) {
        *error = "the PostgreSQL keeper's answer is not understood: " + text;
        return false;
    }
    // A missing "ok" counts as a refusal.
    if (!out->value("ok", false)) {
        *error = out->value("error", std::string("the PostgreSQL keeper refused"));
        return false;
    }
    return true;
}

}  // namespace

int PgCluster::Start() {
    if (m_running) return 0;
    std::string text;
    nlohmann::json a;
    // Answered runs only when a line came back, so the message set by Ask is not overwritten.
    if (!Ask(R"({"op":"start"})", &text) || !Answered(text, &a, &m_error)) return -1;
    m_port = a.value("port", uint16_t{0});
    m_password = a.value("password", std::string());
    m_made = true;
    m_running = true;
    return 0;
}

int PgCluster::Stop(bool immediate) {
    if (!m_running) return 0;
    std::string text;
    nlohmann::json a;
    const nlohmann::json request = {{"op", "stop"}, {"immediate", immediate}};
    if (!Ask(request.dump(), &text) || !Answered(text, &a, &m_error)) return -1;
    // Reached only once the keeper has agreed; after a refusal the object still counts as running
    // and Stop can be called again.
    m_running = false;
    return 0;
}

std::string PgCluster::SocketConnInfo(const std::string& database, const std::string& user) const {
    return TcpConnInfo(database, user, m_password);
}

std::string PgCluster::TcpConnInfo(const std::string& database, const std::string& user,
                                   const std::string& password) const {
    return "host=127.0.0.1 port=" + std::to_string(m_port) + " dbname=" + database + " user=" + user +
           " password=" + password;
}

int PgCluster::CreateDatabase(const std::string& name, const std::string& owner) {
    std::string text;
    nlohmann::json a;
    const nlohmann::json request = {{"op", "createdb"}, {"name", name}, {"owner", owner}};
    return Ask(request.dump(), &text) && Answered(text, &a, &m_error) ? 0 : -1;
}

int PgCluster::Psql(const std::string& database, const std::string& sql, std::string* output) {
    std::string text;
    nlohmann::json a;
    // dump() throws on strings that are not valid UTF-8, so the SQL travels as hex, and the output
    // returns the same way.
    const nlohmann::json request = {{"op", "psql"}, {"database", database}, {"sql", Hex(sql)}};
    if (!Ask(request.dump(), &text)) return -1;
    const bool ok = Answered(text, &a, &m_error);
    // A refusal puts the error text in *output; an answer that is not an object leaves it
    // untouched.
    if (output && a.is_object()) *output = ok ? FromHex(a.value("output", std::string())) : m_error;
    return ok ? 0 : -1;
}

}  // namespace qvr::testsupport
