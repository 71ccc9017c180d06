// qvrweb: the league's web panel, and the command line that makes its accounts.
//
//   qvrweb [--config FILE]                      serves the panel
//   qvrweb [--config FILE] user add NAME --role ROLE [--servers A,B]
//   qvrweb [--config FILE] user passwd NAME
//   qvrweb [--config FILE] user role NAME ROLE [--servers A,B]
//   qvrweb [--config FILE] user disable NAME
//   qvrweb [--config FILE] token add LABEL --role ROLE [--servers A,B]
//
// A password is read from the terminal without echo, or as one line of
// standard input when that is no terminal.
#include <signal.h>
#include <sodium.h>
#include <systemd/sd-daemon.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "league/conninfo_text.h"
#include "league/league_settings.h"
#include "common/program_options.h"
#include "settings/settings_store.h"
#include "web/web_auth.h"
#include "web/web_config.h"
#include "web/web_server.h"
#include "web/web_store.h"

namespace {

using namespace qvr;
using namespace qvr::web;

constexpr char USAGE[] =
    "usage: qvrweb [--config FILE]\n"
    "       qvrweb [--config FILE] user add NAME --role viewer|moderator|admin [--servers A,B]\n"
    "       qvrweb [--config FILE] user passwd NAME\n"
    "       qvrweb [--config FILE] user role NAME viewer|moderator|admin [--servers A,B]\n"
    "       qvrweb [--config FILE] user disable NAME\n"
    "       qvrweb [--config FILE] token add LABEL --role viewer|moderator|admin [--servers A,B]\n"
    "       qvrweb --help | --version\n";

int Usage() {
    std::fputs(USAGE, stderr);
    return 2;
}

std::vector<std::string> SplitComma(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= text.size() && !text.empty()) {
        const size_t comma = text.find(',', at);
        std::string part = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (!part.empty()) out.push_back(part);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return out;
}

// One line from the terminal without echo, or from standard input.
bool ReadLineQuietly(const char* prompt, std::string* out) {
    out->clear();
    const bool tty = ::isatty(0);
    termios old{};
    if (tty) {
        std::fputs(prompt, stderr);
        std::fflush(stderr);
        ::tcgetattr(0, &old);
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(0, TCSAFLUSH, &quiet);
    }
    const bool ok = static_cast<bool>(std::getline(std::cin, *out));
    if (tty) {
        ::tcsetattr(0, TCSAFLUSH, &old);
        std::fputs("\n", stderr);
    }
    if (!out->empty() && out->back() == '\r') out->pop_back();
    return ok;
}

bool ReadNewPassword(std::string* password) {
    if (!ReadLineQuietly("Password: ", password)) {
        std::fputs("qvrweb: no password given\n", stderr);
        return false;
    }
    if (password->size() < 8 || password->size() > 1024) {
        std::fputs("qvrweb: a password has 8 to 1024 characters\n", stderr);
        return false;
    }
    if (::isatty(0)) {
        std::string again;
        if (!ReadLineQuietly("Again: ", &again) || again != *password) {
            std::fputs("qvrweb: the two passwords differ\n", stderr);
            return false;
        }
    }
    return true;
}

int Result(int rc, WebStore& store, const std::string& done, const std::string& name) {
    switch (rc) {
        case STORE_OK: std::printf("%s\n", done.c_str()); return 0;
        case STORE_NOT_FOUND: std::fprintf(stderr, "qvrweb: no account %s\n", name.c_str()); return 1;
        case STORE_EXISTS: std::fprintf(stderr, "qvrweb: an account %s exists already\n", name.c_str()); return 1;
        default: std::fprintf(stderr, "qvrweb: the league database failed: %s\n", store.Error().c_str()); return 1;
    }
}

// The accounts' command line: args after "user" or "token".
int Accounts(WebStore& store, const std::string& what, std::vector<std::string> args) {
    std::string roleText, serversText;
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--role" && i + 1 < args.size()) roleText = args[++i];
        else if (args[i] == "--servers" && i + 1 < args.size()) serversText = args[++i];
        else rest.push_back(args[i]);
    }
    if (rest.size() < 2) return Usage();
    const std::string& verb = rest[0];
    const std::string& name = rest[1];
    const std::vector<std::string> servers = SplitComma(serversText);
    Role role = Role::Viewer;
    if (what == "token") {
        if (verb != "add" || rest.size() != 2 || !ParseRole(roleText, &role)) return Usage();
        std::string token;
        const int rc = store.AddToken(name, role, servers, &token);
        if (rc == STORE_OK) {
            std::printf("%s\n", token.c_str());
            std::fputs("qvrweb: the token is shown once; send it as Authorization: Bearer TOKEN\n", stderr);
        }
        return rc == STORE_OK ? 0 : Result(rc, store, "", name);
    }
    if (!ValidAccountName(name)) {
        std::fputs("qvrweb: an account name is 1 to 32 letters, digits, '.', '-' or '_'\n", stderr);
        return 2;
    }
    if (verb == "add") {
        if (rest.size() != 2 || !ParseRole(roleText, &role)) return Usage();
        std::string password;
        if (!ReadNewPassword(&password)) return 1;
        const std::string hash = HashPassword(password);
        sodium_memzero(password.data(), password.size());
        return Result(store.AddAccount(name, hash, role, servers), store,
                      "account " + name + " made (" + RoleName(role) + ")", name);
    }
    if (verb == "passwd" && rest.size() == 2) {
        std::string password;
        if (!ReadNewPassword(&password)) return 1;
        const std::string hash = HashPassword(password);
        sodium_memzero(password.data(), password.size());
        return Result(store.SetPassword(name, hash), store, "password of " + name + " changed", name);
    }
    if (verb == "role" && rest.size() == 3 && ParseRole(rest[2], &role))
        return Result(store.SetRole(name, role, servers), store, name + " is now " + RoleName(role), name);
    if (verb == "disable" && rest.size() == 2)
        return Result(store.Disable(name), store, "account " + name + " disabled", name);
    return Usage();
}

}  // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) {
        std::fputs("qvrweb: libsodium cannot start\n", stderr);
        return 1;
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string configPath = SettingsStore::DefaultPath();
    if (args.size() >= 2 && args[0] == "--config") {
        configPath = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    // --help, --version and an unknown option are answered before the
    // settings are read, as every program of the system answers them.
    const ProgramUsage usage{"qvrweb", USAGE};
    if (!args.empty() && !args[0].empty() && args[0][0] == '-') {
        if (const auto answered = AnswerStandardOption(args[0], usage)) return *answered;
        return UsageError(usage, "unknown option " + args[0]);
    }
    SettingsStore settings(configPath, WEB_SECTION);
    WebConfig config;
    std::string error;
    // The listening rule matters to the server only: the command line needs
    // the database alone.
    if (ReadWebConfig(settings, &config, &error) != WEB_CONFIG_OK) {
        if (args.empty() || error.rfind("LEAGUEDB", 0) == 0 ||
            league::ReadLeagueConnInfo(settings, &config.connInfo) != league::LEAGUE_OK) {
            std::fprintf(stderr, "qvrweb: %s\n", error.c_str());
            return 2;
        }
    }
    WebStore store(config.connInfo);
    std::string note;
    if (store.Prepare(&error, &note) != STORE_OK) {
        std::fprintf(stderr, "qvrweb: the league database at %s failed: %s\n",
                     league::MaskedConnInfo(config.connInfo).c_str(), error.c_str());
        return 1;
    }
    if (!args.empty()) {
        if ((args[0] == "user" || args[0] == "token") && args.size() >= 2)
            return Accounts(store, args[0], std::vector<std::string>(args.begin() + 1, args.end()));
        return Usage();
    }
    if (!note.empty())
        std::printf("qvrweb: the player search has no trigram index and scans the table: %s\n", note.c_str());

    // SIGINT and SIGTERM stop the server from a thread of their own.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    WebServer server(config, store);
    if (server.Bind(&error) != 0) {
        std::fprintf(stderr, "qvrweb: %s\n", error.c_str());
        return 1;
    }
    std::printf("qvrweb: the league database is %s\n", league::MaskedConnInfo(config.connInfo).c_str());
    std::printf("qvrweb listening on %s://%s:%d\n", config.Https() ? "https" : "http",
                config.host.find(':') != std::string::npos ? ("[" + config.host + "]").c_str() : config.host.c_str(),
                server.Port());
    std::fflush(stdout);
    // A stop asked before the server has begun to serve would be lost (the
    // server takes it only while it runs), so the stopper asks again until
    // Run has returned.
    std::atomic<bool> finished{false};
    std::thread stopper([&server, &finished, stopSignals] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        while (!finished) {
            server.Stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    sd_notify(0, "READY=1\nSTATUS=Serving the league's panel");
    const int rc = server.Run();
    finished = true;
    sd_notify(0, "STOPPING=1");
    // Wakes the stopper when the server stopped without a signal.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    return rc == 0 ? 0 : 1;
}
