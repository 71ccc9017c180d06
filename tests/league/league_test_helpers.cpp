// The league tests' server, databases, local list and scanner stand-in.
#include "league/league_test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

namespace qvr::league_test {

using league::BanAction;
using league::BanChange;

// The function-local static runs the lambda once, on the first call; concurrent first callers wait
// for it, so they all get the same started server.
testsupport::PgCluster& Cluster() {
    static std::unique_ptr<testsupport::PgCluster> cluster = [] {
        auto c = std::make_unique<testsupport::PgCluster>();
        if (c->Start() != 0) {
            std::fprintf(stderr, "PostgreSQL did not start: %s\n", c->Error().c_str());
            // Every helper that needs a database goes through here, so a failed start ends the
            // program instead of failing each test in turn.
            std::abort();
        }
        return c;
    }();
    return *cluster;
}

std::string FreshDatabase() {
    static std::atomic<int> next{0};
    // The counter is atomic, so tests on several threads still get distinct names: league_0,
    // league_1 and so on.
    const std::string name = "league_" + std::to_string(next++);
    EXPECT_EQ(Cluster().CreateDatabase(name), 0) << Cluster().Error();
    return Cluster().SocketConnInfo(name);
}

std::string DatabaseOf(const std::string& connInfo) {
    const size_t at = connInfo.find("dbname=");
    if (at == std::string::npos) return "postgres";
    const size_t end = connInfo.find(' ', at);
    // Skips the 7 characters of "dbname=" and stops at the next space or the end of the text:
    // "host=/tmp dbname=league_3 port=5" gives "league_3". The value must be unquoted and hold no
    // spaces.
    return connInfo.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
}

std::string QueryOne(const std::string& database, const std::string& sql) {
    std::string out;
    // A failed query marks the test as failed but does not stop it; the caller still gets whatever
    // text was printed.
    EXPECT_EQ(Cluster().Psql(database, sql, &out), 0) << Cluster().Error();
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// ---- MemoryBanList ----------------------------------------------------------

void MemoryBanList::ApplyLocked(const BanChange& change) {
    // The caller must hold m_lock, which is not recursive, so this method must not take it again.
    const BanRecord& r = change.record;
    auto same = [&r](const BanRecord& x) {
        return x.kind == r.kind && (r.kind == BanKind::ByName ? x.name.view() == r.name.view() : x.address == r.address);
    };
    auto it = std::find_if(m_records.begin(), m_records.end(), same);
    switch (change.action) {
        case BanAction::Ban:
            // A second ban on the same key moves only the end; the start and the other fields stay
            // those of the first, so a key never appears twice.
            if (it != m_records.end()) it->end = r.end;
            else m_records.push_back(r);
            break;
        case BanAction::Unban:
            // Lifting a ban that is not in the list does nothing, so applying the same change
            // twice is harmless.
            if (it != m_records.end()) m_records.erase(it);
            break;
        case BanAction::SetEnd:
            // Unlike Ban, this never adds a record: an unknown key is ignored.
            if (it != m_records.end()) it->end = r.end;
            break;
    }
}

int MemoryBanList::ApplyLeagueChanges(std::span<const BanChange> changes) {
    std::lock_guard<std::mutex> hold(m_lock);
    // Checked before the loop, so a failing call leaves both the records and the applied history
    // untouched.
    if (m_failing) return -1;
    for (const BanChange& c : changes) {
        ApplyLocked(c);
        // Recorded even if the list did not change; ApplyLocal skips this, which keeps the host's
        // own changes out of Applied().
        m_applied.push_back(c);
    }
    return 0;
}

void MemoryBanList::ApplyLocal(const BanChange& change) {
    std::lock_guard<std::mutex> hold(m_lock);
    ApplyLocked(change);
}

std::vector<BanRecord> MemoryBanList::Records() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_records;
}

std::vector<BanChange> MemoryBanList::Applied() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_applied;
}

void MemoryBanList::SetFailing(bool failing) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_failing = failing;
}

// ---- Scanner --------------------------------------------------------------------

league::LeagueConfig TestConfig(const std::string& connInfo, const std::string& server, const std::string& folder) {
    league::LeagueConfig c;
    c.connInfo = connInfo;
    c.serverName = server;
    c.dbFolder = folder;
    c.connectTimeoutMs = 3000;
    c.statementTimeoutMs = 10000;
    // Short retry waits let a test see a reconnect soon after the server is reachable again.
    c.retryFirstMs = 50;
    c.retryMaxMs = 200;
    return c;
}

Scanner::Scanner(const std::string& connInfo_, const std::string& server_, Clock* clock_)
    : connInfo(connInfo_), server(server_), clock(clock_) {
    Restart();
}

void Scanner::Restart(const std::string& newConnInfo) {
    // The old layer must be gone before the new one opens the same folder; assigning over it would
    // build the new one first. The list and log carry over.
    sync.reset();
    if (!newConnInfo.empty()) connInfo = newConnInfo;
    sync = std::make_unique<league::LeagueSync>(TestConfig(connInfo, server, dir.path()), list,
                                                [this](std::string_view line) {
                                                    // The layer may log from a thread of its own while a
                                                    // test reads the lines.
                                                    std::lock_guard<std::mutex> hold(logLock);
                                                    log.emplace_back(line);
                                                },
                                                clock);
    EXPECT_EQ(sync->Start(), league::LEAGUE_OK);
}

void Scanner::Change(BanAction action, std::string_view name, uint32_t address, uint32_t start, uint32_t end,
                     BanKind kind) {
    BanChange c;
    c.action = action;
    c.record = Record(name, address, start, end, kind);
    list.ApplyLocal(c);
    EXPECT_EQ(sync->SubmitBanChange(c), league::LEAGUE_OK);
}

std::vector<std::string> Scanner::LogLines(std::string_view containing) {
    std::lock_guard<std::mutex> hold(logLock);
    std::vector<std::string> out;
    for (const std::string& l : log)
        if (l.find(containing) != std::string::npos) out.push_back(l);
    return out;
}

// ---- records ------------------------------------------------------------------------

BanRecord Record(std::string_view name, uint32_t address, uint32_t start, uint32_t end, BanKind kind) {
    BanRecord r;
    r.name = name;
    r.kind = kind;
    r.address = address;
    r.start = start;
    r.end = end;
    return r;
}

uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    uint32_t v = 0;
    const uint8_t bytes[4] = {a, b, c, d};
    std::memcpy(&v, bytes, 4);
    return v;
}

std::vector<std::string> Canonical(const std::vector<BanRecord>& records, bool full) {
    std::vector<std::string> out;
    for (const BanRecord& r : records) {
        // The longest tail, with four full-width numbers, is 42 characters, so 64 always suffices.
        char tail[64];
        if (full)
            std::snprintf(tail, sizeof tail, "|%u|%08x|%u|%u", static_cast<unsigned>(r.kind), r.address, r.start, r.end);
        else if (r.kind == BanKind::ByName)
            std::snprintf(tail, sizeof tail, "|1|%u", r.end);
        else
            std::snprintf(tail, sizeof tail, "|2|%08x|%u", r.address, r.end);
        out.push_back((r.kind == BanKind::ByName ? r.name.str() : std::string()) + tail);
    }
    // Sorting makes lists with the same bans in a different order compare equal; duplicates are
    // kept and still show.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace qvr::league_test
