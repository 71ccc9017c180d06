// QueryLeagueHistory: five reads of one snapshot.
#include "league/league_history.h"

#include <arpa/inet.h>

#include "common/clock.h"
#include "league/pg_connection.h"
#include "stores/scrambled_record_file.h"
#include "stores/store_clock.h"

namespace qvr::league {

namespace {

// Looks a name up in the league tables with five SELECTs in one read-only transaction, all against
// a single time budget. The rows wait in PgResult objects and the output lists are built only
// after COMMIT has succeeded, so a failed call leaves them empty. The queries deliver times as
// Unix seconds and addresses as plain numbers; two small helpers turn these into store time and
// network byte order on the way out.
uint32_t Store(int64_t unixSeconds) { return StoreClock::FromUnixTime(static_cast<std::time_t>(unixSeconds)); }
uint32_t Address(int64_t number) { return htonl(static_cast<uint32_t>(number)); }

constexpr char ADDRESSES[] =
    "SELECT DISTINCT address - '0.0.0.0'::inet FROM qvr_players WHERE name = $1 "
    "UNION SELECT address - '0.0.0.0'::inet FROM qvr_offenders WHERE name = $1 ORDER BY 1";
// Gives one row per matching qvr_players row, so a name may repeat; the looked-up name's own rows
// match too. The limit applies after sorting, so the rows seen longest ago are the ones cut.
constexpr char NAMES[] =
    "SELECT name, address - '0.0.0.0'::inet, server, extract(epoch FROM first_seen)::int8, "
    "extract(epoch FROM last_seen)::int8 FROM qvr_players "
    "WHERE address IN (SELECT address FROM qvr_players WHERE name = $1 "
    "UNION SELECT address FROM qvr_offenders WHERE name = $1) ORDER BY last_seen DESC, name LIMIT 1000";
constexpr char VISITS[] =
    "SELECT server, sum(visits)::int8, extract(epoch FROM min(first_seen))::int8, "
    "extract(epoch FROM max(last_seen))::int8 FROM qvr_players WHERE name = $1 GROUP BY server ORDER BY server";
constexpr char OFFENCES[] =
    "SELECT server, address - '0.0.0.0'::inet, files, offences, extract(epoch FROM first_seen)::int8, "
    "extract(epoch FROM last_seen)::int8 FROM qvr_offenders WHERE name = $1 ORDER BY last_seen DESC";
// Kind 1 is matched by name and kind 2 by address, so a name ban on another player who shares an
// address is not listed.
constexpr char BANS[] =
    "SELECT kind, name, address - '0.0.0.0'::inet, extract(epoch FROM start_at)::int8, "
    "extract(epoch FROM end_at)::int8, server FROM qvr_bans "
    "WHERE (kind = 1 AND name = $1) OR (kind = 2 AND address IN "
    "(SELECT address FROM qvr_players WHERE name = $1 UNION SELECT address FROM qvr_offenders WHERE name = $1)) "
    "ORDER BY ban_id";

}  // namespace

int QueryLeagueHistory(const std::string& connInfo, std::string_view name, LeagueHistory* out, int timeoutMs,
                       std::string* error) {
    *out = LeagueHistory{};
    // A negative timeout counts as 0. Each step below gets only what is left: of 5000 ms, a
    // connect that takes 1200 leaves 3800 for BEGIN.
    const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeoutMs < 0 ? 0 : timeoutMs);
    auto left = [deadline] {
        const uint64_t now = MonotonicMs();
        return now >= deadline ? 0 : static_cast<int>(deadline - now);
    };
    PgConnection db;
    int rc = db.Connect(connInfo, left());
    const std::string key(RecordName(name));
    PgResult addresses, names, visits, offences, bans;
    // Under the default READ COMMITTED each SELECT would see its own snapshot, and the lists could
    // contradict each other.
    if (rc == PG_OK) rc = db.Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", left());
    if (rc == PG_OK) rc = db.Exec(ADDRESSES, PgParams().Bytes(key), &addresses, left());
    if (rc == PG_OK) rc = db.Exec(NAMES, PgParams().Bytes(key), &names, left());
    if (rc == PG_OK) rc = db.Exec(VISITS, PgParams().Bytes(key), &visits, left());
    if (rc == PG_OK) rc = db.Exec(OFFENCES, PgParams().Bytes(key), &offences, left());
    if (rc == PG_OK) rc = db.Exec(BANS, PgParams().Bytes(key), &bans, left());
    if (rc == PG_OK) rc = db.Exec("COMMIT", left());
    if (rc != PG_OK) {
        if (error) *error = db.Error();
        return rc;
    }
    for (int i = 0; i < addresses.Rows(); ++i) out->addresses.push_back(Address(addresses.Int(i, 0)));
    for (int i = 0; i < names.Rows(); ++i)
        out->names.push_back({std::string(names.Bytes(i, 0)), Address(names.Int(i, 1)), std::string(names.Bytes(i, 2)),
                              Store(names.Int(i, 3)), Store(names.Int(i, 4))});
    for (int i = 0; i < visits.Rows(); ++i)
        out->visits.push_back({std::string(visits.Bytes(i, 0)), static_cast<uint64_t>(visits.Int(i, 1)),
                               Store(visits.Int(i, 2)), Store(visits.Int(i, 3))});
    for (int i = 0; i < offences.Rows(); ++i)
        out->offences.push_back({std::string(offences.Bytes(i, 0)), Address(offences.Int(i, 1)),
                                 std::string(offences.Bytes(i, 2)), static_cast<uint64_t>(offences.Int(i, 3)),
                                 Store(offences.Int(i, 4)), Store(offences.Int(i, 5))});
    for (int i = 0; i < bans.Rows(); ++i) {
        LeagueHistory::Ban b;
        // The query selects only kinds 1 and 2, so the cast cannot meet another number.
        b.record.kind = static_cast<BanKind>(bans.Int(i, 0));
        b.record.name.Set(RecordName(bans.Bytes(i, 1)));
        b.record.address = Address(bans.Int(i, 2));
        b.record.start = Store(bans.Int(i, 3));
        b.record.end = Store(bans.Int(i, 4));
        b.server = std::string(bans.Bytes(i, 5));
        out->bans.push_back(b);
    }
    return PG_OK;
}

}  // namespace qvr::league
