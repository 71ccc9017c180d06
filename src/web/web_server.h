// WebServer: qvrweb's HTTP side - the pages, the JSON API under /api/, the
// login and its sessions - over a WebStore.
//
// DESIGN. cpp-httplib serves each request on a worker of its pool; a request
// reads what it needs from the store (no state of the process's own, so
// several qvrweb processes can stand behind one proxy) and answers. Every
// response carries the security headers (CSP without inline script,
// X-Frame-Options DENY, nosniff). Who asks: an API token (Authorization:
// Bearer) or the session cookie; a write with the cookie needs its CSRF token
// (X-CSRF-Token, or the form field csrf). Writes are made through the store,
// which writes the audit in the same transaction.
//
// The Servers pages stay live through Server-Sent Events (/api/live) fed by
// a LiveHub: one reader of the live tables for all open pages. Each open
// page holds a worker of the pool as long as it stays, so the pool grows
// with them (up to MAX_STREAMS pages and the usual workers beside).
//
// Threads: Run() serves until Stop(); Stop() may be called from any thread
// (a signal handler's thread, a test).
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "web/web_config.h"
#include "web/web_store.h"

namespace httplib {
class Server;
}

namespace qvr::web {

class LiveHub;

class WebServer {
public:
    WebServer(WebConfig config, WebStore& store);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Binds the address of the config. 0, or -1 with *error.
    int Bind(std::string* error);
    // The port bound (the config's, or the one picked for port 0).
    int Port() const { return m_port; }
    // Serves until Stop(). 0 when stopped, -1 when serving failed.
    int Run();
    void Stop();

private:
    void Routes();
    WebConfig m_config;
    WebStore& m_store;
    std::unique_ptr<LiveHub> m_hub;
    std::unique_ptr<httplib::Server> m_http;
    int m_port = 0;
};

}  // namespace qvr::web
