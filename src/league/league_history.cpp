// QueryLeagueHistory: five bounded reads of one snapshot.
#include "league/league_history.h"


#include "common/clock.h"
#include "league/pg_connection.h"
#include "platform/socket.h"
#include "stores/scrambled_record_file.h"
#include "stores/store_clock.h"

namespace qvr::league {

namespace {

uint32_t Store(int64_t unixSeconds) { return StoreClock::FromUnixTime(static_cast<std::time_t>(unixSeconds)); }
uint32_t Address(int64_t number) { return platform::ToNetworkOrder(static_cast<uint32_t>(number)); }

// Every read is bounded: at most HISTORY_ROWS rows (count(*) OVER () tells
// how many there were in all), file lists cut to HISTORY_FILES_BYTES, names
// and server names to a few dozen bytes; values the scanner cannot show (an
// address that is not IPv4, a time that is not finite) come back as NULL
// rather than failing the read.
#define QVR_EPOCH(x) "CASE WHEN isfinite(" x ") THEN extract(epoch FROM " x ")::int8 END"
// Subtracting an IPv4 inet from an IPv6 one is an error in PostgreSQL, so the family test has to
// guard the subtraction.
#define QVR_IPV4(x) "CASE WHEN family(" x ") = 4 THEN " x " - '0.0.0.0'::inet END"
#define QVR_SERVER "left(server, 64)"
// UNION drops duplicates, so an address known from both tables counts once.
#define QVR_OF_NAME "(SELECT address FROM qvr_players WHERE name = $1 UNION SELECT address FROM qvr_offenders WHERE name = $1)"
// The window count is worked out before LIMIT applies, which is why it can report more rows than
// are returned. Being outside the UNION, it counts distinct addresses.
constexpr char ADDRESSES[] =
    "SELECT " QVR_IPV4("a") ", count(*) OVER () FROM (SELECT address AS a FROM qvr_players WHERE name = $1 "
    "UNION SELECT address FROM qvr_offenders WHERE name = $1) t ORDER BY a LIMIT $2";
constexpr char NAMES[] =
    "SELECT substring(name FROM 1 FOR 31), " QVR_IPV4("address") ", " QVR_SERVER ", " QVR_EPOCH("first_seen") ", "
    QVR_EPOCH("last_seen") ", count(*) OVER () FROM qvr_players WHERE address IN " QVR_OF_NAME
    " ORDER BY last_seen DESC, name LIMIT $2";
// The sum is capped at the largest int8 before the cast, which would otherwise fail the whole read
// on overflow. Here the window count counts groups, that is servers.
constexpr char VISITS[] =
    "SELECT " QVR_SERVER ", least(sum(visits), 9223372036854775807)::int8, " QVR_EPOCH("min(first_seen)") ", "
    QVR_EPOCH("max(last_seen)") ", count(*) OVER () FROM qvr_players WHERE name = $1 GROUP BY server "
    "ORDER BY server LIMIT $2";
// length(files) is read beside the shortened text so that the caller can tell whether anything was
// cut off.
constexpr char OFFENCES[] =
    "SELECT " QVR_SERVER ", " QVR_IPV4("address") ", substring(files FROM 1 FOR $3::int4), length(files)::int8, "
    "offences, " QVR_EPOCH("first_seen") ", " QVR_EPOCH("last_seen") ", count(*) OVER () FROM qvr_offenders "
    "WHERE name = $1 ORDER BY last_seen DESC LIMIT $2";
// Kind 1 is matched by name and kind 2 by address, so a ban made under another name still shows
// when it covers one of this name's addresses.
constexpr char BANS[] =
    "SELECT kind, substring(name FROM 1 FOR 31), " QVR_IPV4("address") ", " QVR_EPOCH("start_at") ", "
    QVR_EPOCH("end_at") ", " QVR_SERVER ", left(actor, 255), left(reason, 1023), count(*) OVER () FROM qvr_bans "
    "WHERE (kind = 1 AND name = $1) OR (kind = 2 AND address IN " QVR_OF_NAME ") ORDER BY ban_id LIMIT $2";
#undef QVR_EPOCH
#undef QVR_IPV4
#undef QVR_SERVER
#undef QVR_OF_NAME

// Rows of a read beyond those it gave: its last column is the count of all.
uint64_t LeftOut(const PgResult& rows, int countColumn) {
    // The total travels in the rows themselves, so with no rows there is no column to read it
    // from.
    if (rows.Rows() == 0) return 0;
    const int64_t all = rows.Int(0, countColumn);
    // A total of 250 with 200 rows returned gives 50.
    return all > rows.Rows() ? static_cast<uint64_t>(all - rows.Rows()) : 0;
}

}  // namespace

int QueryLeagueHistory(const std::string& connInfo, std::string_view name, LeagueHistory* out, int timeoutMs,
                       std::string* error) {
    *out = LeagueHistory{};
    // One deadline covers the connection and all the statements. With 5000 ms in all and 1200
    // spent connecting, the next step gets 3800. A negative timeout counts as 0.
    const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeoutMs < 0 ? 0 : timeoutMs);
    auto left = [deadline] {
        const uint64_t now = MonotonicMs();
        return now >= deadline ? 0 : static_cast<int>(deadline - now);
    };
    PgConnection db;
    int rc = db.Connect(connInfo, left());
    const std::string key(RecordName(name));
    PgResult addresses, names, visits, offences, bans;
    // REPEATABLE READ gives the five reads one snapshot. At the default level each statement would
    // see its own, and the bans could disagree with the addresses.
    if (rc == PG_OK) rc = db.Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", left());
    const int64_t rows = HISTORY_ROWS;
    // Each step runs only while rc is PG_OK, so the first failure skips the rest and its code is
    // the one returned.
    if (rc == PG_OK) rc = db.Exec(ADDRESSES, PgParams().Bytes(key).Int8(rows), &addresses, left());
    if (rc == PG_OK) rc = db.Exec(NAMES, PgParams().Bytes(key).Int8(rows), &names, left());
    if (rc == PG_OK) rc = db.Exec(VISITS, PgParams().Bytes(key).Int8(rows), &visits, left());
    if (rc == PG_OK)
        rc = db.Exec(OFFENCES, PgParams().Bytes(key).Int8(rows).Int8(static_cast<int64_t>(HISTORY_FILES_BYTES)),
                     &offences, left());
    if (rc == PG_OK) rc = db.Exec(BANS, PgParams().Bytes(key).Int8(rows), &bans, left());
    if (rc == PG_OK) rc = db.Exec("COMMIT", left());
    // Nothing has been copied to *out yet, so a failure leaves it empty. No ROLLBACK is sent: the
    // connection is local to this call, and the server abandons an open transaction when its
    // connection ends.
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
    for (int i = 0; i < offences.Rows(); ++i) {
        LeagueHistory::Offence o{std::string(offences.Bytes(i, 0)), Address(offences.Int(i, 1)),
                                 std::string(offences.Bytes(i, 2)), static_cast<uint64_t>(offences.Int(i, 4)),
                                 Store(offences.Int(i, 5)), Store(offences.Int(i, 6)), false};
        // A full length of 1500 against 1024 received marks the list as cut.
        o.filesCut = offences.Int(i, 3) > static_cast<int64_t>(o.files.size());
        if (o.filesCut) {
            // Whole names only: the one the cut went through is left out.
            const size_t lf = o.files.rfind('\n');
            // A cut list with no line break at all holds only part of one name, so it becomes
            // empty.
            o.files.resize(lf == std::string::npos ? 0 : lf);
        }
        out->offences.push_back(std::move(o));
    }
    // The second argument is the index of count(*) OVER (), the last column of each query. Adding
    // a column to a query means changing it here too.
    out->leftOut.addresses = LeftOut(addresses, 1);
    out->leftOut.names = LeftOut(names, 5);
    out->leftOut.visits = LeftOut(visits, 4);
    out->leftOut.offences = LeftOut(offences, 7);
    out->leftOut.bans = LeftOut(bans, 8);
    for (int i = 0; i < bans.Rows(); ++i) {
        LeagueHistory::Ban b;
        b.record.kind = static_cast<BanKind>(bans.Int(i, 0));
        b.record.name.Set(RecordName(bans.Bytes(i, 1)));
        b.record.address = Address(bans.Int(i, 2));
        b.record.start = Store(bans.Int(i, 3));
        b.record.end = Store(bans.Int(i, 4));
        b.server = std::string(bans.Bytes(i, 5));
        // left() in the query counts characters, which may take several bytes in UTF-8, so the
        // byte limit is applied here.
        b.actor = CutUtf8(bans.Bytes(i, 6), MAX_ACTOR_BYTES);
        b.reason = CutUtf8(bans.Bytes(i, 7), MAX_REASON_BYTES);
        out->bans.push_back(b);
    }
    return PG_OK;
}

}  // namespace qvr::league
