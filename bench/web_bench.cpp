// qvrweb's reads at league size, against a PostgreSQL 15 server of its own
// on this machine: with 1 000 000 players and 100 000 bans, the player search
// by a part of a name (through the trigram index qvrweb makes), a page of the
// bans anywhere in the list (reached from the page before it) and the newest
// page (with the count of all), each asked by 32 clients at once through
// qvrweb's own store; the figure is the 99th percentile of their answers
// (goal < 50 ms).
//
// And the live pages: a qvrweb process on that database with 200 live pages
// (Server-Sent Events streams) open at once: its resident memory at its
// peak (goal < 100 MB), and the time from a write to the live tables until
// the last of the 200 pages has the change (the slowest of a few; goal
// < 1 s).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>

#include <filesystem>
#include <fstream>

#include "league/pg_connection.h"
#include "support/pg_cluster.h"
#include "web/web_store.h"

namespace {

using namespace qvr;

constexpr int CLIENTS = 32;
constexpr int ASKS_EACH = 25;

web::WebStore& Store() {
    static std::unique_ptr<testsupport::PgCluster> server;
    static std::unique_ptr<web::WebStore> store = [] {
        server = std::make_unique<testsupport::PgCluster>();
        if (server->Start() != 0 || server->CreateDatabase("web_bench") != 0) {
            std::fprintf(stderr, "PostgreSQL did not start: %s\n", server->Error().c_str());
            std::abort();
        }
        auto s = std::make_unique<web::WebStore>(server->SocketConnInfo("web_bench"), 60000);
        std::string error, note;
        // The schema first, then the rows, then again for the index over them.
        if (s->Prepare(&error, &note) != web::STORE_OK) std::abort();
        const char* seed =
            "INSERT INTO qvr_players (name, address, server, visits, first_seen, last_seen) "
            "SELECT convert_to(substr(md5(i::text), 1, 6 + i % 10), 'UTF8'), '10.0.0.0'::inet + i, 'Server ' || (i % 20), "
            "1 + i % 7, now() - (i || ' seconds')::interval, now() - (i % 86400 || ' seconds')::interval "
            "FROM generate_series(1, 1000000) i; "
            "INSERT INTO qvr_bans (kind, name, address, start_at, end_at, server, seq) "
            "SELECT 1, convert_to('ban' || md5(i::text), 'UTF8'), '0.0.0.0', now(), now() + interval '1 day', "
            "'Server ' || (i % 20), i FROM generate_series(1, 100000) i; ANALYZE;";
        if (server->Psql("web_bench", seed) != 0) std::abort();
        if (s->Prepare(&error, &note) != web::STORE_OK || !note.empty()) {
            std::fprintf(stderr, "no trigram index: %s\n", note.c_str());
            std::abort();
        }
        return s;
    }();
    return *store;
}

// 32 clients asking at once; the 99th percentile of their answers, in seconds.
double P99(const std::function<void(std::mt19937&)>& ask) {
    std::vector<std::vector<double>> times(CLIENTS);
    std::vector<std::thread> clients;
    std::atomic<int> ready{0};
    for (int c = 0; c < CLIENTS; ++c) {
        clients.emplace_back([&, c] {
            std::mt19937 random(static_cast<unsigned>(c) * 7919u + 1u);
            // One untimed ask each first: a serving qvrweb has its pool's
            // connections made, and a new connection is not the page's cost.
            ask(random);
            ++ready;
            while (ready < CLIENTS) std::this_thread::yield();
            for (int i = 0; i < ASKS_EACH; ++i) {
                const auto start = std::chrono::steady_clock::now();
                ask(random);
                times[c].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            }
        });
    }
    for (std::thread& t : clients) t.join();
    std::vector<double> all;
    for (const auto& t : times) all.insert(all.end(), t.begin(), t.end());
    std::sort(all.begin(), all.end());
    return all[static_cast<size_t>(static_cast<double>(all.size() - 1) * 0.99)];
}

void BM_WebPlayerSearch1M(benchmark::State& state) {
    web::WebStore& store = Store();
    for (auto _ : state) {
        state.SetIterationTime(P99([&store](std::mt19937& random) {
            static constexpr char HEX[] = "0123456789abcdef";
            std::string part;
            for (int k = 0; k < 4; ++k) part += HEX[random() % 16];
            web::PlayerPage page;
            if (store.SearchPlayers(part, "", 1, &page) != web::STORE_OK) std::abort();
        }));
    }
}
BENCHMARK(BM_WebPlayerSearch1M)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_WebBansPage100k(benchmark::State& state) {
    web::WebStore& store = Store();
    for (auto _ : state) {
        state.SetIterationTime(P99([&store](std::mt19937& random) {
            // A page anywhere in the list, reached by the link of the page
            // before it (the ban it starts after), as the pages' links go.
            web::BanPage page;
            web::BanCursor from;
            from.before = 1 + static_cast<int64_t>(random() % 100000);
            if (store.SearchBans("", "", 2, &page, from) != web::STORE_OK || page.rows.empty()) std::abort();
        }));
    }
}
BENCHMARK(BM_WebBansPage100k)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The newest page, the only one that counts every ban for its "in all".
void BM_WebBansFirstPage100k(benchmark::State& state) {
    web::WebStore& store = Store();
    for (auto _ : state) {
        state.SetIterationTime(P99([&store](std::mt19937&) {
            web::BanPage page;
            if (store.SearchBans("", "", 1, &page) != web::STORE_OK || page.total != 100000) std::abort();
        }));
    }
}
BENCHMARK(BM_WebBansFirstPage100k)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- 200 live pages ----

constexpr int PAGES = 200;
constexpr int CHANGES = 5;

uint16_t FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        std::abort();
    const uint16_t port = ntohs(a.sin_port);
    close(s);
    return port;
}

int Connect(uint16_t port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// A line of /proc/PID/status in kB ("VmHWM:").
int64_t StatusKb(pid_t pid, const std::string& key) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(key.size()));
    return -1;
}

// qvrweb with 200 live pages open on it.
struct LivePages {
    pid_t pid = -1;
    std::vector<int> pages;
    std::vector<std::string> received;
    std::string dir;

    LivePages() {
        web::WebStore& store = Store();
        std::string token;
        if (store.AddToken("bench", web::Role::Moderator, {}, &token) != web::STORE_OK) std::abort();
        league::PgConnection db;
        if (db.Connect(store.ConnInfo(), 10000) != league::PG_OK ||
            db.ExecScript("INSERT INTO qvr_servers (server, state, players) VALUES ('Bench 1', 'Online', 20) "
                          "ON CONFLICT DO NOTHING; "
                          "INSERT INTO qvr_live_players (server, slot, name, address, ping, scan_state, joined_at) "
                          "SELECT 'Bench 1', i, convert_to('Player ' || i, 'UTF8'), '10.1.0.0'::inet + i, 50, 'clean', "
                          "now() FROM generate_series(1, 20) i ON CONFLICT DO NOTHING",
                          10000) != league::PG_OK)
            std::abort();
        char folder[] = "/tmp/qvr-web-bench-XXXXXX";
        if (!mkdtemp(folder)) std::abort();
        dir = folder;
        const uint16_t port = FreePort();
        {
            std::ofstream ini(dir + "/qvrweb.ini");
            ini << "[QVRWeb]\nLEAGUEDB=" << store.ConnInfo() << "\nWEBLISTEN=127.0.0.1:" << port << "\n";
        }
        const std::string bin = std::string(QVR_BIN_DIR) + "/qvrweb", ini = dir + "/qvrweb.ini";
        pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execl(bin.c_str(), "qvrweb", "--config", ini.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int probe = -1;
        for (int i = 0; i < 600 && probe < 0; ++i) {
            probe = Connect(port);
            if (probe < 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (probe < 0) std::abort();
        close(probe);
        const std::string ask = "GET /api/live HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
        for (int i = 0; i < PAGES; ++i) {
            const int s = Connect(port);
            if (s < 0 || send(s, ask.data(), ask.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(ask.size())) std::abort();
            pages.push_back(s);
        }
        received.assign(PAGES, "");
        // Every page has its first view.
        if (!WaitAll("event: live", 60000)) std::abort();
    }
    ~LivePages() {
        for (int s : pages) close(s);
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    // Reads until every page's text since its last clearing holds `text`.
    bool WaitAll(const std::string& text, int timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::vector<bool> done(PAGES, false);
        int left = PAGES;
        std::vector<pollfd> fds(PAGES);
        char buffer[65536];
        while (left > 0 && std::chrono::steady_clock::now() < end) {
            for (int i = 0; i < PAGES; ++i) fds[i] = {pages[i], static_cast<short>(done[i] ? 0 : POLLIN), 0};
            if (poll(fds.data(), fds.size(), 100) < 0) return false;
            for (int i = 0; i < PAGES; ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                const ssize_t n = recv(pages[i], buffer, sizeof buffer, 0);
                if (n <= 0) return false;
                received[i].append(buffer, static_cast<size_t>(n));
                if (received[i].find(text) != std::string::npos) {
                    done[i] = true;
                    --left;
                    received[i].clear();
                }
            }
        }
        return left == 0;
    }
};

// qvrweb's peak resident memory with 200 live pages open and a few changes
// sent to them; the figure is in MB.
void BM_WebLivePages200Memory(benchmark::State& state) {
    for (auto _ : state) {
        LivePages live;
        league::PgConnection db;
        if (db.Connect(Store().ConnInfo(), 10000) != league::PG_OK) std::abort();
        for (int k = 1; k <= CHANGES; ++k) {
            if (db.Exec("UPDATE qvr_live_players SET ping = $1 WHERE server = 'Bench 1' AND slot = 1",
                        league::PgParams().Int8(2000 + k), nullptr, 10000) != league::PG_OK ||
                !live.WaitAll("\"ping\":" + std::to_string(2000 + k), 30000))
                std::abort();
        }
        state.counters["value"] = static_cast<double>(StatusKb(live.pid, "VmHWM:")) / 1024.0;
        state.SetLabel("MB");
    }
}
BENCHMARK(BM_WebLivePages200Memory)->Iterations(1)->Unit(benchmark::kMillisecond);

// The slowest of a few changes to reach all 200 pages: from the write of a
// live player's row (committed) to the last page holding it.
void BM_WebLivePages200Change(benchmark::State& state) {
    for (auto _ : state) {
        LivePages live;
        league::PgConnection db;
        if (db.Connect(Store().ConnInfo(), 10000) != league::PG_OK) std::abort();
        double slowest = 0;
        for (int k = 1; k <= CHANGES; ++k) {
            const auto start = std::chrono::steady_clock::now();
            if (db.Exec("UPDATE qvr_live_players SET ping = $1 WHERE server = 'Bench 1' AND slot = 2",
                        league::PgParams().Int8(3000 + k), nullptr, 10000) != league::PG_OK ||
                !live.WaitAll("\"ping\":" + std::to_string(3000 + k), 30000))
                std::abort();
            slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        state.SetIterationTime(slowest);
    }
}
BENCHMARK(BM_WebLivePages200Change)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
