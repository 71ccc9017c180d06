// Shared by the league tests: the program's one PostgreSQL server, fresh
// databases on it, a local ban list standing in for the host's, and a host
// that changes it and tells the league layer.
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "league/league_sync.h"
#include "league/league_types.h"
#include "support/pg_cluster.h"
#include "support/temp_dir.h"

namespace qvr::league_test {

// The server of this test program, started on first use, removed at exit.
testsupport::PgCluster& Cluster();
// A new empty database on it; its socket connection string.
std::string FreshDatabase();
// One value that psql prints for `sql` in the database of connInfo's dbname.
std::string QueryOne(const std::string& database, const std::string& sql);
std::string DatabaseOf(const std::string& connInfo);

// A local ban list applying league changes as LeagueBanTarget says: the key
// is kind 1 by name, kind 2 by address.
class MemoryBanList final : public league::LeagueBanTarget {
public:
    int ApplyLeagueChanges(std::span<const league::BanChange> changes) override;
    void ApplyLocal(const league::BanChange& change);
    std::vector<BanRecord> Records() const;  // list order
    // Every change handed over by the layer, in order.
    std::vector<league::BanChange> Applied() const;
    // While set, ApplyLeagueChanges fails (a ban file that cannot be written).
    void SetFailing(bool failing);

private:
    void ApplyLocked(const league::BanChange& change);
    mutable std::mutex m_lock;
    std::vector<BanRecord> m_records;
    std::vector<league::BanChange> m_applied;
    bool m_failing = false;
};

// A scanner as far as the league sees it: its DB folder, its local list and
// its LeagueSync.
struct Scanner {
    // Starts the layer (asserting that it starts), its waits on clock (the
    // system's when null; it must outlive the scanner).
    Scanner(const std::string& connInfo, const std::string& server, Clock* clock = nullptr);
    // The host's two steps for a local change: the local list, then the outbox.
    void Change(league::BanAction action, std::string_view name, uint32_t address, uint32_t start, uint32_t end,
                BanKind kind = BanKind::ByName);
    // Ends the layer and starts a new one on the same folder and list, as a
    // restart of the program does (the list stands for the reloaded ban file).
    void Restart(const std::string& connInfo = "");
    std::vector<std::string> LogLines(std::string_view containing);
    league::LeagueSync& operator*() { return *sync; }
    league::LeagueSync* operator->() { return sync.get(); }

    testsupport::TempDir dir{"qvr-league"};
    std::string connInfo;
    std::string server;
    Clock* clock = nullptr;
    MemoryBanList list;
    std::mutex logLock;
    std::vector<std::string> log;  // guarded by logLock
    std::unique_ptr<league::LeagueSync> sync;
};

league::LeagueConfig TestConfig(const std::string& connInfo, const std::string& server, const std::string& folder);

// Records as sortable texts of key, kind, address, start and end, sorted.
// Without `full` only key, kind and end: when two scanners make the same ban
// at once, each keeps the start and address of the one it made first.
std::vector<std::string> Canonical(const std::vector<BanRecord>& records, bool full = true);
BanRecord Record(std::string_view name, uint32_t address, uint32_t start, uint32_t end,
                 BanKind kind = BanKind::ByName);
uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d);

// "hunter2" protected as the other system's build protects a setting
// (league_other_system_helpers.cpp, and its _win twin for the Windows build).
std::string OtherSystemProtectedText();

}  // namespace qvr::league_test
