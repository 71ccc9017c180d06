// PgCluster: initdb, pg_ctl and psql run as child programs (no shell).
#include "support/pg_cluster.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace qvr::testsupport {

namespace {

// Keeps a throwaway PostgreSQL server in a temporary folder and runs the client programs against
// it. Init makes the folder and the data directory; Start forks the server and polls until it
// accepts connections; Run carries out the short commands, collects their output through a file
// and sets m_error when they fail. The folder also holds the log and the server's socket, so the
// destructor stops the server before removing it. Under root the server and initdb run as another
// user, since PostgreSQL refuses to run as root.
constexpr char PG_BIN_DIR[] = "/usr/lib/postgresql/15/bin";
constexpr char RUNUSER[] = "/usr/sbin/runuser";
constexpr char SERVER_USER[] = "postgres";

// A port on 127.0.0.1 that nothing listens on right now.
uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    // The port in the zeroed address is 0, so bind picks a free one and getsockname reads it back.
    // It is free again after the close, and another program may take it before the server does,
    // which is why Start makes several attempts.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

PgCluster::PgCluster(bool durable) : m_durable(durable), m_root(::geteuid() == 0) {}

PgCluster::~PgCluster() {
    (void)Stop(true);
    if (!m_folder.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }
}

std::string PgCluster::Bin(const char* program) const { return std::string(PG_BIN_DIR) + "/" + program; }

int PgCluster::Run(const std::vector<std::string>& argv, bool asServerUser, std::string* output) {
    std::vector<std::string> full;
    // runuser changes to the server user and runs what follows the two dashes. Without root the
    // command runs directly as the current user.
    if (asServerUser && m_root) full = {RUNUSER, "-u", SERVER_USER, "--"};
    full.insert(full.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (std::string& a : full) args.push_back(a.data());
    args.push_back(nullptr);
    // Every command uses this one file and empties it first, so two Run calls on the same cluster
    // must not overlap.
    const std::string outPath = m_folder + "/command.out";
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int in = ::open("/dev/null", O_RDONLY);
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        }
        // A command that reads stdin gets end of file instead of taking the test's own input.
        if (in >= 0) ::dup2(in, STDIN_FILENO);
        // The server's folder is the child's working folder, which the
        // server user can always enter.
        if (::chdir(m_folder.c_str()) != 0) ::_exit(126);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const std::string text = Slurp(outPath);
    if (output) *output = text;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
    // The runuser prefix is four words long, so the program stands at index 4 with it and at 0
    // without; the message names the program, not runuser.
    m_error = full[asServerUser && m_root ? 4 : 0] + " failed: " + text;
    return -1;
}

int PgCluster::Init() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qvr-pg-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        m_error = "cannot make a temporary folder";
        return -1;
    }
    m_folder = pattern;
    m_dataDir = m_folder + "/data";
    m_logPath = m_folder + "/server.log";
    if (m_root) {
        const passwd* pw = ::getpwnam(SERVER_USER);
        // mkdtemp gives access to the owner alone, so without the change of owner the server user
        // could not enter the folder or create its data there.
        if (!pw || ::chown(m_folder.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
            m_error = "cannot hand the folder to the postgres user";
            return -1;
        }
    }
    // Local trust lets the helper commands connect over the socket as postgres without a password,
    // while TCP connections must give one.
    if (Run({Bin("initdb"), "-D", m_dataDir, "-U", "postgres", "--auth-local=trust", "--auth-host=scram-sha-256",
             "-E", "UTF8", "--locale=C", "--no-sync"},
            true) != 0)
        return -1;
    // Set only once initdb has succeeded. A later Start then reuses the data directory, so
    // databases outlast a Stop.
    m_made = true;
    return 0;
}

// True once the server accepts connections on its socket.
bool PgCluster::Ready() {
    std::string out;
    return Run({Bin("pg_isready"), "-q", "-h", m_folder, "-p", std::to_string(m_port), "-t", "1"}, false, &out) == 0;
}

int PgCluster::Start() {
    if (m_running) return 0;
    if (!m_made && Init() != 0) return -1;
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (m_root) {
        const passwd* pw = ::getpwnam(SERVER_USER);
        if (!pw) {
            m_error = "no postgres user";
            return -1;
        }
        uid = pw->pw_uid;
        gid = pw->pw_gid;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The first attempt keeps the port of an earlier run, so connection strings handed out
        // before a Stop still fit after a restart. Later attempts take a new port.
        if (m_port == 0 || attempt > 0) m_port = FreePort();
        // The -k option puts the socket into m_folder, the same path that the client commands and
        // SocketConnInfo give as host.
        std::vector<std::string> argv = {Bin("postgres"), "-D", m_dataDir, "-p", std::to_string(m_port), "-k", m_folder,
                                         "-c", "listen_addresses=127.0.0.1", "-c", "max_connections=200", "-c",
                                         "shared_buffers=32MB", "-c", "track_commit_timestamp=on"};
        // These settings save disk waits at the price of durability: a commit can return before it
        // is on disk, so an immediate Stop may lose the latest ones.
        if (!m_durable)
            argv.insert(argv.end(), {"-c", "fsync=off", "-c", "synchronous_commit=off", "-c", "full_page_writes=off"});
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid < 0) return -1;
        if (pid == 0) {
            // Opened for appending, so the output of every attempt is still there for the error
            // text at the end.
            const int log = ::open(m_logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
            if (log >= 0) {
                ::dup2(log, STDOUT_FILENO);
                ::dup2(log, STDERR_FILENO);
            }
            ::setsid();
            // The group calls need root, so they come before setuid gives it up. The death signal
            // is set after these calls because a change of user clears it.
            if (m_root && (::setgid(gid) != 0 || ::setgroups(0, nullptr) != 0 || ::setuid(uid) != 0)) ::_exit(126);
            // The server goes with the test: should the test die, the server
            // gets an immediate shutdown instead of living on.
            ::prctl(PR_SET_PDEATHSIG, SIGQUIT);
            if (::chdir(m_folder.c_str()) != 0) ::_exit(126);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        m_pid = pid;
        // The pauses alone add up to 30 seconds, 300 times 100 ms; the time taken by the Ready
        // calls comes on top.
        for (int i = 0; i < 300; ++i) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                // The child is reaped at this point, so the pid is dropped; Stop would otherwise
                // signal a number the system may have given to another process.
                m_pid = -1;
                break;  // it ended: most likely the port was taken
            }
            if (Ready()) {
                m_running = true;
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // A server that is alive but not ready must be gone before the next attempt, since two
        // servers cannot share one data directory.
        if (m_pid > 0) (void)Stop(true);
    }
    m_error = "the server did not start: " + Slurp(m_logPath);
    return -1;
}

int PgCluster::Stop(bool immediate) {
    // Nothing to stop counts as success, so the destructor can call this whether or not Start ever
    // ran.
    if (m_pid <= 0) return 0;
    // SIGINT: fast shutdown (sessions ended, data written); SIGQUIT: immediate,
    // as after a crash.
    ::kill(m_pid, immediate ? SIGQUIT : SIGINT);
    int status = 0;
    // Waits until the server process has really ended, so its data directory can then be removed
    // or started again.
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    m_running = false;
    return 0;
}

std::string PgCluster::SocketConnInfo(const std::string& database, const std::string& user) const {
    // The host is a path beginning with a slash, which the PostgreSQL client library takes as the
    // folder of the socket rather than a name to look up.
    return "host=" + m_folder + " port=" + std::to_string(m_port) + " dbname=" + database + " user=" + user;
}

std::string PgCluster::TcpConnInfo(const std::string& database, const std::string& user,
                                   const std::string& password) const {
    // The values go in unquoted, so they must hold no spaces or quotes.
    return "host=127.0.0.1 port=" + std::to_string(m_port) + " dbname=" + database + " user=" + user +
           " password=" + password;
}

int PgCluster::CreateDatabase(const std::string& name, const std::string& owner) {
    std::vector<std::string> argv = {Bin("createdb"), "-h", m_folder, "-p", std::to_string(m_port), "-U", "postgres"};
    // The owner must be an existing role; when it is empty the database belongs to postgres, the
    // user that connects.
    if (!owner.empty()) argv.insert(argv.end(), {"-O", owner});
    argv.push_back(name);
    return Run(argv, false);
}

int PgCluster::Psql(const std::string& database, const std::string& sql, std::string* output) {
    // -X ignores a personal start-up file, and -A with -t prints bare rows, so "SELECT 1, 2" gives
    // "1|2" and a line feed. Run collects stderr too, so notices can appear in the output.
    return Run({Bin("psql"), "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", m_folder, "-p",
                std::to_string(m_port), "-U", "postgres", "-d", database, "-c", sql},
               false, output);
}

}  // namespace qvr::testsupport
