// PgCluster: a throwaway PostgreSQL 15 server for the tests and benchmarks,
// made with initdb in a temporary folder, listening on a Unix socket in that
// folder and on 127.0.0.1 at a free port, and removed with the object.
//
// Run as root (as CI does), the server runs as the package's `postgres` user,
// since PostgreSQL refuses to run as root; run as anyone else it runs as that
// user. The server is a child of the test process and is ended with it, even
// when the test dies. Its superuser is "postgres" either way; socket connections are
// trusted, TCP connections need a password (scram-sha-256), so a test that
// connects over TCP makes a role with one first.
//
// On Windows (the test programs under wine) the server is one that the
// keeper on the Linux side (pg_keeper.py, started by a ctest fixture and
// named by QVR_PG_KEEPER) makes for this object alone and removes when the
// object goes; logins come over TCP only, so SocketConnInfo gives a TCP
// login as the superuser, with the password the keeper set.
//
// Threads: one thread at a time uses an instance.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qvr::testsupport {

class PgCluster {
public:
    // durable: keep fsync and synchronous commit on (for benchmarks that
    // should pay what a real server pays); tests leave them off for speed.
    explicit PgCluster(bool durable = false);
    // Stops the server and removes its folder.
    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    // The first call makes the cluster (initdb) and picks a free port; every
    // call starts the server and waits until it accepts connections. 0, or -1
    // (Error() says why; the server log is at LogPath()).
    int Start();
    // Stops the server, keeping its data: fast shutdown, or an immediate one
    // (as a crash would) with `immediate`. 0 or -1.
    int Stop(bool immediate = false);
    bool Running() const { return m_running; }

    uint16_t Port() const { return m_port; }
    const std::string& Folder() const { return m_folder; }
    const std::string& LogPath() const { return m_logPath; }
    const std::string& Error() const { return m_error; }

    // libpq connection strings: through the socket in the folder (trusted),
    // and over TCP to 127.0.0.1 (password needed).
    std::string SocketConnInfo(const std::string& database = "postgres", const std::string& user = "postgres") const;
    std::string TcpConnInfo(const std::string& database, const std::string& user, const std::string& password) const;

    // Makes a database (owned by `owner` when given). 0 or -1.
    int CreateDatabase(const std::string& name, const std::string& owner = "");
    // Runs SQL with psql as the superuser in `database`, stopping at the
    // first error; its output goes to *output when given. 0 or -1.
    int Psql(const std::string& database, const std::string& sql, std::string* output = nullptr);

private:
    int Run(const std::vector<std::string>& argv, bool asServerUser, std::string* output = nullptr);
    bool Ready();
    int Init();
    std::string Bin(const char* program) const;
    // Windows: one request to the keeper and its answer (JSON lines).
    bool Ask(const std::string& request, std::string* answer);

    bool m_durable;
    bool m_made = false;
    bool m_running = false;
    pid_t m_pid = -1;  // the server, a child of this process
    bool m_root = false;
    uint16_t m_port = 0;
    std::string m_folder;
    std::string m_dataDir;
    std::string m_logPath;
    std::string m_error;
    int m_keeper = -1;       // Windows: the connection to the keeper
    std::string m_password;  // Windows: the superuser's, for TCP logins
};

}  // namespace qvr::testsupport
