// qvrweb's schema steps and the trigram index of the player search.
#include "web/web_schema.h"

#include "league/league_schema.h"

namespace qvr::web {

using league::PG_OK;
using league::PgParams;
using league::PgResult;

namespace {

// Runs once, on a database at version 0. A database already past this step never runs it again, so
// a later change of these tables needs a step of its own. Sessions go with their account through
// the cascade, while ban_id in the appeals is a plain number without a foreign key, so an appeal
// can outlive its ban.
constexpr char STEP_1[] = R"SQL(
CREATE TABLE qvrweb_accounts (
    id            bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    name          text NOT NULL UNIQUE,
    password_hash text NOT NULL,
    role          smallint NOT NULL CHECK (role IN (1, 2, 3)),
    servers       text[] NOT NULL DEFAULT '{}',
    disabled      boolean NOT NULL DEFAULT false,
    created_at    timestamptz NOT NULL DEFAULT now()
);
CREATE TABLE qvrweb_sessions (
    token_hash bytea PRIMARY KEY,
    account_id bigint NOT NULL REFERENCES qvrweb_accounts (id) ON DELETE CASCADE,
    address    text NOT NULL,
    created_at timestamptz NOT NULL DEFAULT now(),
    last_seen  timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX qvrweb_sessions_by_age ON qvrweb_sessions (last_seen);
CREATE TABLE qvrweb_tokens (
    id         bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    token_hash bytea NOT NULL UNIQUE,
    label      text NOT NULL,
    role       smallint NOT NULL CHECK (role IN (1, 2, 3)),
    servers    text[] NOT NULL DEFAULT '{}',
    disabled   boolean NOT NULL DEFAULT false,
    created_at timestamptz NOT NULL DEFAULT now()
);
CREATE TABLE qvrweb_login_failures (
    at      timestamptz NOT NULL DEFAULT now(),
    name    text NOT NULL,
    address text NOT NULL
);
CREATE INDEX qvrweb_login_failures_by_name ON qvrweb_login_failures (name, at);
CREATE INDEX qvrweb_login_failures_by_address ON qvrweb_login_failures (address, at);
CREATE TABLE qvrweb_audit (
    id      bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    at      timestamptz NOT NULL DEFAULT now(),
    actor   text NOT NULL,
    address text NOT NULL,
    action  text NOT NULL,
    detail  text NOT NULL
);
CREATE TABLE qvrweb_notes (
    id     bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    player bytea NOT NULL,
    author text NOT NULL,
    at     timestamptz NOT NULL DEFAULT now(),
    body   text NOT NULL
);
CREATE INDEX qvrweb_notes_by_player ON qvrweb_notes (player, id);
CREATE TABLE qvrweb_appeals (
    id         bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    player     bytea NOT NULL,
    ban_id     bigint,
    body       text NOT NULL,
    contact    text NOT NULL,
    address    text NOT NULL,
    at         timestamptz NOT NULL DEFAULT now(),
    state      smallint NOT NULL DEFAULT 1 CHECK (state IN (1, 2, 3)),
    reply      text,
    replied_by text,
    replied_at timestamptz
);
CREATE TABLE qvrweb_ban_changes (
    seq    bigint PRIMARY KEY,
    actor  text NOT NULL,
    reason text NOT NULL
);
)SQL";

// Step 2: the live tables of the league tell qvrweb when they change. The
// scanners write their server's row and players' rows without a word; one
// notification per statement (never per row) of qvrweb_live wakes every
// qvrweb's live pages, whoever wrote. The commands of one server are read
// newest first.
constexpr char STEP_2[] = R"SQL(
CREATE FUNCTION qvrweb_live_changed() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    PERFORM pg_notify('qvrweb_live', '');
    RETURN NULL;
END
$$;
CREATE TRIGGER qvrweb_servers_changed AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON qvr_servers
    FOR EACH STATEMENT EXECUTE FUNCTION qvrweb_live_changed();
CREATE TRIGGER qvrweb_live_players_changed AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON qvr_live_players
    FOR EACH STATEMENT EXECUTE FUNCTION qvrweb_live_changed();
CREATE INDEX qvrweb_commands_by_server ON qvr_commands (server, id);
)SQL";

// STEPS[v] takes the tables from version v to v + 1, so the order is fixed and new steps go at the
// end.
constexpr const char* STEPS[] = {STEP_1, STEP_2};
// Adding a step without raising WEB_SCHEMA_VERSION, or the reverse, does not compile. Otherwise
// the loop in EnsureWebSchema would skip a step or read past the array.
static_assert(sizeof STEPS / sizeof STEPS[0] == WEB_SCHEMA_VERSION);

// Can run at each start. The primary key with CHECK (id = 1) allows a single row, and ON CONFLICT
// DO NOTHING keeps a version already stored; a fresh database gets 0, so all the steps follow.
constexpr char CREATE_VERSION_TABLE[] = R"SQL(
CREATE TABLE IF NOT EXISTS qvrweb_schema (
    id         smallint PRIMARY KEY DEFAULT 1 CHECK (id = 1),
    version    integer NOT NULL,
    created_at timestamptz NOT NULL DEFAULT now()
);
INSERT INTO qvrweb_schema (id, version) VALUES (1, 0) ON CONFLICT (id) DO NOTHING;
)SQL";

// to_regclass gives NULL for a missing table where naming it in FROM would be an error, so this
// query works on an empty database.
constexpr char LEAGUE_TABLE[] = "SELECT (to_regclass('qvr_schema') IS NOT NULL)::int::int8";
// A query of its own, sent after LEAGUE_TABLE has found the table: PostgreSQL refuses a statement
// that names a missing table even if that part would never run.
constexpr char LEAGUE_VERSION[] = "SELECT version::int8 FROM qvr_schema";

}  // namespace

// Works in two parts: first the league's tables are brought up to the version needed, then
// qvrweb's own steps run in one transaction under the advisory lock. The caller must not have a
// transaction open, since this one sends its own BEGIN and COMMIT.
int EnsureWebSchema(league::PgConnection& db, int timeoutMs, std::string* error) {
    PgResult row;
    int rc = db.Exec(LEAGUE_TABLE, PgParams(), &row, timeoutMs);
    if (rc == PG_OK && row.Int(0, 0) == 1) rc = db.Exec(LEAGUE_VERSION, PgParams(), &row, timeoutMs);
    if (rc != PG_OK) {
        *error = db.Error();
        return rc;
    }
    // Without the league's version table, `row` still holds the 0 of the first query, which is
    // below the version needed, so that case comes here as well.
    if (row.Rows() == 0 || row.Int(0, 0) < LEAGUE_VERSION_NEEDED) {
        // No scanner has been here yet: the league's tables as a scanner makes them.
        int version = 0;
        league::ChangeId id{};
        rc = league::EnsureLeagueSchema(db, timeoutMs, -1, &version, &id);
        if (rc != PG_OK && rc != league::LEAGUE_SCHEMA_TOO_NEW) {
            *error = "the league's tables could not be made: " + db.Error();
            return rc;
        }
    }
    rc = db.Exec("BEGIN", timeoutMs);
    // Takes the error text before the rollback, because a further statement on the connection may
    // replace it.
    auto fail = [&](int code) {
        *error = db.Error();
        // The step's own failure is the one told; a rollback that fails ends the session, which rolls back.
        if (db.Connected()) (void)db.Exec("ROLLBACK", timeoutMs);
        return code;
    };
    if (rc != PG_OK) return fail(rc);
    // Held until the transaction ends. The version is read after the lock is granted, so a second
    // qvrweb starting at the same time waits, then sees what the first one committed and has no
    // steps left to run.
    rc = db.Exec("SELECT pg_advisory_xact_lock($1)", PgParams().Int8(league::SCHEMA_LOCK_KEY), nullptr, timeoutMs);
    if (rc == PG_OK) rc = db.ExecScript(CREATE_VERSION_TABLE, timeoutMs);
    if (rc == PG_OK) rc = db.Exec("SELECT version::int8 FROM qvrweb_schema", PgParams(), &row, timeoutMs);
    if (rc != PG_OK) return fail(rc);
    const int stored = static_cast<int>(row.Int(0, 0));
    if (stored > WEB_SCHEMA_VERSION) {
        // Nothing was changed yet; a rollback that fails ends the session, which rolls back.
        (void)db.Exec("ROLLBACK", timeoutMs);
        *error = "the database holds qvrweb tables of version " + std::to_string(stored) + ", newer than this qvrweb's " +
                 std::to_string(WEB_SCHEMA_VERSION);
        return WEB_SCHEMA_TOO_NEW;
    }
    // With version 1 stored this runs STEPS[1] alone; with 0 it runs both, and with 2 it runs
    // none. A failed step undoes the earlier ones of this run too, because they share the
    // transaction.
    for (int v = stored; v < WEB_SCHEMA_VERSION; ++v) {
        rc = db.ExecScript(STEPS[v], timeoutMs);
        if (rc != PG_OK) return fail(rc);
    }
    // A database already up to date is not written to.
    if (stored != WEB_SCHEMA_VERSION) {
        rc = db.Exec("UPDATE qvrweb_schema SET version = $1::int8", PgParams().Int8(WEB_SCHEMA_VERSION), nullptr,
                     timeoutMs);
        if (rc != PG_OK) return fail(rc);
    }
    rc = db.Exec("COMMIT", timeoutMs);
    if (rc != PG_OK) *error = db.Error();
    return rc;
}

// Must be called outside a transaction, since PostgreSQL refuses CREATE INDEX CONCURRENTLY and
// DROP INDEX CONCURRENTLY inside one. The index is on lower(encode(name, 'escape')), and a query
// has to use that same expression for PostgreSQL to use the index.
bool EnsureTrigramIndex(league::PgConnection& db, int timeoutMs, std::string* note) {
    PgResult row;
    // An index left invalid by a build that broke off is dropped and made again.
    constexpr char STATE[] =
        "SELECT CASE WHEN i.indisvalid THEN 1 ELSE 2 END::int8 FROM pg_index i "
        "WHERE i.indexrelid = to_regclass('qvrweb_players_name_trgm')";
    if (db.Exec(STATE, PgParams(), &row, timeoutMs) != PG_OK) {
        *note = db.Error();
        return false;
    }
    // No row means there is no such index, 1 a valid one and 2 an invalid one.
    if (row.Rows() == 1 && row.Int(0, 0) == 1) return true;
    // The invalid index has to go first: CREATE INDEX with IF NOT EXISTS looks at the name alone
    // and would leave it as it is.
    if (row.Rows() == 1 && db.Exec("DROP INDEX CONCURRENTLY IF EXISTS qvrweb_players_name_trgm", timeoutMs) != PG_OK) {
        *note = db.Error();
        return false;
    }
    // Comes before the index because the operator class gin_trgm_ops belongs to this extension.
    if (db.Exec("CREATE EXTENSION IF NOT EXISTS pg_trgm", timeoutMs) != PG_OK) {
        *note = "pg_trgm cannot be created (" + db.Error() + ")";
        return false;
    }
    // As long as the table takes to index: the time-out is the caller's, for
    // the whole build.
    if (db.Exec("CREATE INDEX CONCURRENTLY IF NOT EXISTS qvrweb_players_name_trgm ON qvr_players "
                "USING gin (lower(encode(name, 'escape')) gin_trgm_ops)",
                timeoutMs) != PG_OK) {
        *note = "the trigram index cannot be made (" + db.Error() + ")";
        return false;
    }
    return true;
}

}  // namespace qvr::web
