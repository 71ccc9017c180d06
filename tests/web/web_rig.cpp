// The league, qvrweb's settings and process for qvrweb's tests.
#include "web/web_rig.h"

#include <fstream>

#include "support/wait_until.h"

namespace qvr::webtest {

namespace {
// A build-time definition names the directory of the programs under test, so the tests run the
// binaries of their own build.
const std::string BIN = QVR_BIN_DIR;
constexpr char DATABASE[] = "league";

// Doubles each single quote, so O'Neil becomes 'O''Neil'. Server labels go through here; player
// names and file lists go through ByteaLiteral instead, because they may hold bytes that are no
// valid text.
std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') out += "''";
        else out += c;
    }
    return out + "'";
}
}  // namespace

std::string ByteaLiteral(const std::string& bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out = "'\\x";
    for (const char c : bytes) {
        // The cast comes before the shift because a plain char may be signed: 0xE9 would turn
        // negative and index in front of DIGITS. With it, 0xE9 gives "e9".
        out += DIGITS[static_cast<unsigned char>(c) >> 4];
        out += DIGITS[static_cast<unsigned char>(c) & 15];
    }
    return out + "'::bytea";
}

WebRig::WebRig() = default;

WebRig::~WebRig() { StopWeb(); }

int WebRig::Start() {
    // The database can only be made on a running server, so the order matters; the first step that
    // fails leaves its reason in Error().
    if (m_cluster.Start() != 0 || m_cluster.CreateDatabase(DATABASE) != 0) {
        m_error = m_cluster.Error();
        return -1;
    }
    // Qvrweb() and StartWeb() both pass this file with --config, so Start() has to come before
    // either of them.
    std::ofstream ini(m_dir.File("qvrweb.ini"));
    ini << "[QVRWeb]\nLEAGUEDB=" << ConnInfo() << "\nWEBLISTEN=127.0.0.1:0\nWEBPUBLIC=1\n";
    return ini ? 0 : -1;
}

std::string WebRig::ConnInfo() const { return m_cluster.SocketConnInfo(DATABASE); }

// A failed statement shows only in Error(), and a later success does not clear it. Line ends are
// cut from the end so that a single value can be compared directly.
std::string WebRig::Sql(const std::string& sql) {
    std::string out;
    if (m_cluster.Psql(DATABASE, sql, &out) != 0) m_error = m_cluster.Error();
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

int WebRig::Qvrweb(const std::vector<std::string>& args, const std::string& input, std::string* output) {
    testsupport::ChildProcess p;
    std::vector<std::string> all = {"--config", m_dir.File("qvrweb.ini")};
    all.insert(all.end(), args.begin(), args.end());
    if (p.Start("/bin/sh", testsupport::WithStderrJoined(BIN + "/qvrweb", all)) != 0) return -1;
    if (!input.empty()) (void)p.WriteLine(input);
    // Closing standard input lets a command that reads to the end of its input go on after the one
    // line it was given.
    p.CloseStdin();
    std::string line, text;
    while (p.ReadLine(&line, 60000)) text += line + "\n";
    if (output) *output = text;
    return p.Terminate(5000);
}

int WebRig::AddAccount(const std::string& name, const std::string& role, const std::string& password,
                       const std::string& servers) {
    std::vector<std::string> args = {"user", "add", name, "--role", role};
    if (!servers.empty()) args.insert(args.end(), {"--servers", servers});
    std::string out;
    const int rc = Qvrweb(args, password, &out);
    // The command's error stream is joined to its output, so the text it printed also holds the
    // reason for the failure.
    if (rc != 0) m_error = out;
    return rc;
}

int WebRig::StartWeb() {
    if (m_web.Start("/bin/sh", testsupport::WithStderrJoined(BIN + "/qvrweb", {"--config", m_dir.File("qvrweb.ini")})) !=
        0)
        return -1;
    std::string line;
    if (!m_web.WaitForLine("qvrweb listening on http://127.0.0.1:", 60000, &line)) {
        m_error = "qvrweb did not start";
        for (const std::string& l : m_web.Lines()) m_error += "\n" + l;
        return -1;
    }
    m_port = std::stoi(line.substr(line.rfind(':') + 1));
    return 0;
}

void WebRig::StopWeb() {
    // The test for a running process lets a caller stop the server itself and the destructor call
    // this again.
    if (m_web.Running()) m_web.Terminate();
}

void WebRig::Visit(const std::string& name, const std::string& address, const std::string& server) {
    (void)Sql("SELECT qvr_record_visit(gen_random_uuid(), " + Quoted(server) + ", " + ByteaLiteral(name) + ", ('" +
              address + "'::inet - '0.0.0.0'::inet), extract(epoch FROM now())::int8)");
}

void WebRig::Offence(const std::string& name, const std::string& address, const std::string& server,
                     const std::string& files) {
    (void)Sql("SELECT qvr_record_offence(gen_random_uuid(), " + Quoted(server) + ", " + ByteaLiteral(name) + ", ('" +
              address + "'::inet - '0.0.0.0'::inet), " + ByteaLiteral(files) + ", extract(epoch FROM now())::int8)");
}

}  // namespace qvr::webtest
