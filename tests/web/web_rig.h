// WebRig: a league for qvrweb's tests - a throwaway PostgreSQL server with a
// league database, qvrweb's settings file, accounts made with qvrweb's own
// command line, and qvrweb itself run as a process on a free port.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/pg_cluster.h"
#include "support/temp_dir.h"

namespace qvr::webtest {

class WebRig {
public:
    WebRig();
    ~WebRig();

    // Starts PostgreSQL and makes the database. 0 or -1 (Error()).
    int Start();
    // The league database's connection string (trusted Unix socket).
    std::string ConnInfo() const;
    // Runs SQL as the superuser in the league database; its output.
    std::string Sql(const std::string& sql);
    // Runs `qvrweb --config INI ARGS...` with `input` as standard input; its
    // exit status, its output to *output.
    int Qvrweb(const std::vector<std::string>& args, const std::string& input, std::string* output = nullptr);
    // `user add NAME --role ROLE [--servers S]` with the password on stdin.
    int AddAccount(const std::string& name, const std::string& role, const std::string& password,
                   const std::string& servers = "");
    // Starts the server (WEBLISTEN 127.0.0.1:0) and reads its address. 0 or -1.
    int StartWeb();
    void StopWeb();
    int Port() const { return m_port; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    testsupport::ChildProcess& web() { return m_web; }
    testsupport::PgCluster& cluster() { return m_cluster; }
    const testsupport::TempDir& dir() const { return m_dir; }
    const std::string& Error() const { return m_error; }

    // A visit of `name` (bytes) from `address` (dotted) on `server`, through
    // the league's own function as a scanner records it.
    void Visit(const std::string& name, const std::string& address, const std::string& server);
    void Offence(const std::string& name, const std::string& address, const std::string& server,
                 const std::string& files);

private:
    testsupport::PgCluster m_cluster;
    testsupport::TempDir m_dir{"qvr-web"};
    testsupport::ChildProcess m_web;
    int m_port = 0;
    std::string m_error;
};

// `bytes` as a SQL bytea literal ('\x..'::bytea).
std::string ByteaLiteral(const std::string& bytes);

}  // namespace qvr::webtest
