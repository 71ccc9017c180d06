// The schema's steps and the migration that runs them.
#include "league/league_schema.h"

#include <cstring>

namespace qvr::league {

namespace {

// Step 1: the ban feed and the league's ban list. Times are timestamptz
// (StoreClock seconds are turned into them by the scanner's statements);
// addresses inet; names bytea, the player's bytes exactly.
constexpr char STEP_1[] = R"SQL(
CREATE SEQUENCE qvr_ban_change_seq;
CREATE TABLE qvr_ban_changes (
    seq          bigint PRIMARY KEY,
    change_id    uuid NOT NULL UNIQUE,
    server       text NOT NULL,
    action       smallint NOT NULL CHECK (action IN (1, 2, 3)),
    kind         smallint NOT NULL CHECK (kind IN (1, 2)),
    name         bytea NOT NULL,
    address      inet NOT NULL,
    start_at     timestamptz NOT NULL,
    end_at       timestamptz NOT NULL,
    committed_at timestamptz NOT NULL DEFAULT now()
);
CREATE TABLE qvr_bans (
    ban_id   bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    kind     smallint NOT NULL CHECK (kind IN (1, 2)),
    name     bytea NOT NULL,
    address  inet NOT NULL,
    start_at timestamptz NOT NULL,
    end_at   timestamptz NOT NULL,
    server   text NOT NULL,
    seq      bigint NOT NULL
);
CREATE UNIQUE INDEX qvr_bans_by_name ON qvr_bans (name) WHERE kind = 1;
CREATE UNIQUE INDEX qvr_bans_by_address ON qvr_bans (address) WHERE kind = 2;

-- Adds one change to the feed and applies it to qvr_bans; NULL when a change
-- with this id is already there (a replay). The transaction-level lock makes
-- writers take their numbers one transaction after the other, so numbers
-- follow commit order and "seq > last applied" never skips a late commit.
CREATE FUNCTION qvr_push_ban_change(p_id uuid, p_server text, p_action smallint, p_kind smallint,
                                    p_name bytea, p_address bigint, p_start bigint, p_end bigint)
RETURNS bigint LANGUAGE plpgsql AS $$
DECLARE
    v_seq   bigint;
    v_addr  inet := '0.0.0.0'::inet + p_address;
    v_start timestamptz := to_timestamp(p_start);
    v_end   timestamptz := to_timestamp(p_end);
BEGIN
    PERFORM pg_advisory_xact_lock(349340565506);
    INSERT INTO qvr_ban_changes (seq, change_id, server, action, kind, name, address, start_at, end_at)
        VALUES (nextval('qvr_ban_change_seq'), p_id, p_server, p_action, p_kind, p_name, v_addr, v_start, v_end)
        ON CONFLICT (change_id) DO NOTHING
        RETURNING seq INTO v_seq;
    IF v_seq IS NULL THEN
        RETURN NULL;
    END IF;
    IF p_action = 2 THEN
        IF p_kind = 1 THEN
            DELETE FROM qvr_bans WHERE kind = 1 AND name = p_name;
        ELSE
            DELETE FROM qvr_bans WHERE kind = 2 AND address = v_addr;
        END IF;
    ELSE
        IF p_kind = 1 THEN
            UPDATE qvr_bans SET end_at = v_end, seq = v_seq WHERE kind = 1 AND name = p_name;
        ELSE
            UPDATE qvr_bans SET end_at = v_end, seq = v_seq WHERE kind = 2 AND address = v_addr;
        END IF;
        IF NOT FOUND AND p_action = 1 THEN
            INSERT INTO qvr_bans (kind, name, address, start_at, end_at, server, seq)
                VALUES (p_kind, p_name, v_addr, v_start, v_end, p_server, v_seq);
        END IF;
    END IF;
    -- One wake per transaction: equal payloads of one transaction fold.
    PERFORM pg_notify('qvr_ban_changes', '');
    RETURN v_seq;
END
$$;
)SQL";

// Step 2: the league's history of players.
constexpr char STEP_2[] = R"SQL(
CREATE TABLE qvr_players (
    name       bytea NOT NULL,
    address    inet NOT NULL,
    server     text NOT NULL,
    visits     bigint NOT NULL,
    first_seen timestamptz NOT NULL,
    last_seen  timestamptz NOT NULL,
    PRIMARY KEY (name, address, server)
);
CREATE INDEX qvr_players_by_address ON qvr_players (address);
CREATE TABLE qvr_offenders (
    name       bytea NOT NULL,
    address    inet NOT NULL,
    server     text NOT NULL,
    files      bytea NOT NULL,
    offences   bigint NOT NULL,
    first_seen timestamptz NOT NULL,
    last_seen  timestamptz NOT NULL,
    PRIMARY KEY (name, address, server)
);
CREATE INDEX qvr_offenders_by_address ON qvr_offenders (address);
-- A history record counts once: a replay after a crash finds its id here.
-- Ids older than 30 days are dropped by the scanners when they connect.
CREATE TABLE qvr_history_ids (
    record_id  uuid PRIMARY KEY,
    applied_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX qvr_history_ids_by_age ON qvr_history_ids (applied_at);

-- One visit (a join) of a name from an address on a server; false for a replay.
CREATE FUNCTION qvr_record_visit(p_id uuid, p_server text, p_name bytea, p_address bigint, p_at bigint)
RETURNS boolean LANGUAGE plpgsql AS $$
DECLARE
    v_at timestamptz := to_timestamp(p_at);
BEGIN
    INSERT INTO qvr_history_ids (record_id) VALUES (p_id) ON CONFLICT DO NOTHING;
    IF NOT FOUND THEN
        RETURN false;
    END IF;
    INSERT INTO qvr_players AS p (name, address, server, visits, first_seen, last_seen)
        VALUES (p_name, '0.0.0.0'::inet + p_address, p_server, 1, v_at, v_at)
        ON CONFLICT (name, address, server) DO UPDATE
        SET visits = p.visits + 1,
            first_seen = least(p.first_seen, EXCLUDED.first_seen),
            last_seen = greatest(p.last_seen, EXCLUDED.last_seen);
    RETURN true;
END
$$;

-- One offence; its file names (one a line) join those already listed for the
-- name, address and server, each name once. False for a replay.
CREATE FUNCTION qvr_record_offence(p_id uuid, p_server text, p_name bytea, p_address bigint,
                                   p_files bytea, p_at bigint)
RETURNS boolean LANGUAGE plpgsql AS $$
DECLARE
    v_at    timestamptz := to_timestamp(p_at);
    v_addr  inet := '0.0.0.0'::inet + p_address;
    v_lf    bytea := decode('0a', 'hex');
    v_files bytea;
    v_rest  bytea := p_files;
    v_line  bytea;
    v_pos   integer;
BEGIN
    INSERT INTO qvr_history_ids (record_id) VALUES (p_id) ON CONFLICT DO NOTHING;
    IF NOT FOUND THEN
        RETURN false;
    END IF;
    SELECT files INTO v_files FROM qvr_offenders
        WHERE name = p_name AND address = v_addr AND server = p_server FOR UPDATE;
    IF NOT FOUND THEN
        INSERT INTO qvr_offenders (name, address, server, files, offences, first_seen, last_seen)
            VALUES (p_name, v_addr, p_server, p_files, 1, v_at, v_at);
        RETURN true;
    END IF;
    LOOP
        EXIT WHEN length(v_rest) = 0;
        v_pos := position(v_lf IN v_rest);
        IF v_pos = 0 THEN
            v_line := v_rest;
            v_rest := ''::bytea;
        ELSE
            v_line := substring(v_rest FROM 1 FOR v_pos - 1);
            v_rest := substring(v_rest FROM v_pos + 1);
        END IF;
        IF length(v_line) > 0 AND position(v_lf || v_line || v_lf IN v_lf || v_files || v_lf) = 0 THEN
            v_files := CASE WHEN length(v_files) = 0 THEN v_line ELSE v_files || v_lf || v_line END;
        END IF;
    END LOOP;
    UPDATE qvr_offenders
        SET files = v_files, offences = offences + 1,
            first_seen = least(first_seen, v_at), last_seen = greatest(last_seen, v_at)
        WHERE name = p_name AND address = v_addr AND server = p_server;
    RETURN true;
END
$$;
)SQL";

// Step 3: the feed and the league's list refuse what no scanner can apply: an
// address that is not one IPv4 host, a time that is not finite, a ban by
// address on 0.0.0.0 (the address of every player whose address is not
// known). Rows already there are not checked (NOT VALID): the scanners skip
// such rows as they pull them, and a migration never fails on one.
constexpr char STEP_3[] = R"SQL(
ALTER TABLE qvr_ban_changes
    ADD CONSTRAINT qvr_ban_changes_ipv4_host CHECK (family(address) = 4 AND masklen(address) = 32) NOT VALID,
    ADD CONSTRAINT qvr_ban_changes_finite_times CHECK (isfinite(start_at) AND isfinite(end_at)) NOT VALID,
    ADD CONSTRAINT qvr_ban_changes_known_address CHECK (kind <> 2 OR address <> '0.0.0.0'::inet) NOT VALID;
ALTER TABLE qvr_bans
    ADD CONSTRAINT qvr_bans_ipv4_host CHECK (family(address) = 4 AND masklen(address) = 32) NOT VALID,
    ADD CONSTRAINT qvr_bans_finite_times CHECK (isfinite(start_at) AND isfinite(end_at)) NOT VALID,
    ADD CONSTRAINT qvr_bans_known_address CHECK (kind <> 2 OR address <> '0.0.0.0'::inet) NOT VALID;
)SQL";

// Step 4: the league live. Each scanner keeps its server's row and its
// players' rows (name bytes as listed, address, ping, scan state) up to date,
// adds a sample of its player count every 5 minutes (kept 90 days), takes
// the commands addressed to it and stores the screenshots its clients send.
// Ban changes and bans say who made them and why; rows from before read as
// "unknown" with no reason. The feed function takes the two as its last
// parameters, which may be left out (a client of the database that does not
// know them yet).
constexpr char STEP_4[] = R"SQL(
ALTER TABLE qvr_ban_changes
    ADD COLUMN actor text NOT NULL DEFAULT 'unknown',
    ADD COLUMN reason text NOT NULL DEFAULT '';
ALTER TABLE qvr_bans
    ADD COLUMN actor text NOT NULL DEFAULT 'unknown',
    ADD COLUMN reason text NOT NULL DEFAULT '';

DROP FUNCTION qvr_push_ban_change(uuid, text, smallint, smallint, bytea, bigint, bigint, bigint);
-- As before, and the change's actor and reason go into the feed; a ban
-- (action 1) also gives them to the league's ban, a new end keeps them.
CREATE FUNCTION qvr_push_ban_change(p_id uuid, p_server text, p_action smallint, p_kind smallint,
                                    p_name bytea, p_address bigint, p_start bigint, p_end bigint,
                                    p_actor text DEFAULT 'unknown', p_reason text DEFAULT '')
RETURNS bigint LANGUAGE plpgsql AS $$
DECLARE
    v_seq    bigint;
    v_addr   inet := '0.0.0.0'::inet + p_address;
    v_start  timestamptz := to_timestamp(p_start);
    v_end    timestamptz := to_timestamp(p_end);
    v_actor  text := CASE WHEN coalesce(p_actor, '') = '' THEN 'unknown' ELSE p_actor END;
    v_reason text := coalesce(p_reason, '');
BEGIN
    PERFORM pg_advisory_xact_lock(349340565506);
    INSERT INTO qvr_ban_changes (seq, change_id, server, action, kind, name, address, start_at, end_at, actor, reason)
        VALUES (nextval('qvr_ban_change_seq'), p_id, p_server, p_action, p_kind, p_name, v_addr, v_start, v_end,
                v_actor, v_reason)
        ON CONFLICT (change_id) DO NOTHING
        RETURNING seq INTO v_seq;
    IF v_seq IS NULL THEN
        RETURN NULL;
    END IF;
    IF p_action = 2 THEN
        IF p_kind = 1 THEN
            DELETE FROM qvr_bans WHERE kind = 1 AND name = p_name;
        ELSE
            DELETE FROM qvr_bans WHERE kind = 2 AND address = v_addr;
        END IF;
    ELSIF p_action = 1 THEN
        IF p_kind = 1 THEN
            UPDATE qvr_bans SET end_at = v_end, seq = v_seq, actor = v_actor, reason = v_reason
                WHERE kind = 1 AND name = p_name;
        ELSE
            UPDATE qvr_bans SET end_at = v_end, seq = v_seq, actor = v_actor, reason = v_reason
                WHERE kind = 2 AND address = v_addr;
        END IF;
        IF NOT FOUND THEN
            INSERT INTO qvr_bans (kind, name, address, start_at, end_at, server, seq, actor, reason)
                VALUES (p_kind, p_name, v_addr, v_start, v_end, p_server, v_seq, v_actor, v_reason);
        END IF;
    ELSE
        IF p_kind = 1 THEN
            UPDATE qvr_bans SET end_at = v_end, seq = v_seq WHERE kind = 1 AND name = p_name;
        ELSE
            UPDATE qvr_bans SET end_at = v_end, seq = v_seq WHERE kind = 2 AND address = v_addr;
        END IF;
    END IF;
    PERFORM pg_notify('qvr_ban_changes', '');
    RETURN v_seq;
END
$$;

CREATE TABLE qvr_servers (
    server     text PRIMARY KEY,
    label      text NOT NULL DEFAULT '',
    address    text NOT NULL DEFAULT '',
    map        text NOT NULL DEFAULT '',
    game_type  text NOT NULL DEFAULT '',
    state      text NOT NULL DEFAULT 'Offline'
               CHECK (state IN ('Online', 'Offline', 'Contacting Game Server')),
    players    integer NOT NULL DEFAULT 0,
    version    text NOT NULL DEFAULT '',
    started_at timestamptz NOT NULL DEFAULT now(),
    seen_at    timestamptz NOT NULL DEFAULT now()
);
CREATE TABLE qvr_live_players (
    server     text NOT NULL REFERENCES qvr_servers ON DELETE CASCADE,
    slot       integer NOT NULL,
    name       bytea NOT NULL,
    address    inet NOT NULL,
    ping       integer NOT NULL,
    scan_state text NOT NULL CHECK (scan_state IN ('clean', 'bad', 'not scanned', 'no client')),
    joined_at  timestamptz NOT NULL,
    PRIMARY KEY (server, slot)
);
CREATE INDEX qvr_live_players_by_name ON qvr_live_players (name);
CREATE TABLE qvr_server_samples (
    server  text NOT NULL,
    at      timestamptz NOT NULL DEFAULT now(),
    players integer NOT NULL,
    PRIMARY KEY (server, at)
);
CREATE INDEX qvr_server_samples_by_age ON qvr_server_samples (at);

CREATE TABLE qvr_commands (
    id           bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    server       text NOT NULL,
    command      text NOT NULL,
    arguments    text NOT NULL DEFAULT '' CHECK (octet_length(arguments) <= 4096),
    requested_by text NOT NULL,
    requested_at timestamptz NOT NULL DEFAULT now(),
    taken_at     timestamptz,
    done_at      timestamptz,
    ok           boolean,
    answer       text
);
CREATE INDEX qvr_commands_waiting ON qvr_commands (server, id) WHERE taken_at IS NULL;

-- A command for one server; its id, by which the answer is read once the
-- scanner has written done_at, ok and answer (and notified
-- qvr_command_done with the id). The scanners listen on qvr_commands; the
-- payload names the server (empty for a name too long for a payload).
CREATE FUNCTION qvr_send_command(server text, command text, arguments text, requested_by text)
RETURNS bigint LANGUAGE plpgsql AS $$
DECLARE
    v_id bigint;
BEGIN
    INSERT INTO qvr_commands (server, command, arguments, requested_by)
        VALUES ($1, $2, coalesce($3, ''), $4)
        RETURNING qvr_commands.id INTO v_id;
    PERFORM pg_notify('qvr_commands', CASE WHEN octet_length($1) <= 1000 THEN $1 ELSE '' END);
    RETURN v_id;
END
$$;

CREATE TABLE qvr_screenshots (
    id       bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    server   text NOT NULL,
    name     bytea NOT NULL,
    address  inet NOT NULL,
    taken_at timestamptz NOT NULL DEFAULT now(),
    jpeg     bytea NOT NULL
);
CREATE INDEX qvr_screenshots_by_server ON qvr_screenshots (server, taken_at);
CREATE INDEX qvr_screenshots_by_name ON qvr_screenshots (name);
)SQL";

// The index is the version a step starts from: STEPS[v] takes a database from version v to v + 1,
// so STEPS[0] builds on an empty one. The order is binding, as later steps work on what earlier
// ones made: STEP_3 adds checks to the two tables of STEP_1, and STEP_4 drops the eight-parameter
// qvr_push_ban_change by its exact signature before creating the ten-parameter one. A new step
// goes at the end; inserting one in the middle would shift the meaning of versions already stored
// in databases.
constexpr const char* STEPS[] = {STEP_1, STEP_2, STEP_3, STEP_4};
// Ties the array to the version number in the header. Adding a fifth step without raising
// LEAGUE_SCHEMA_VERSION to 5, or raising it without a step, stops the build. As that constant is
// also the default targetVersion, this keeps the migration loop inside the array for callers that
// leave the target out.
static_assert(sizeof STEPS / sizeof STEPS[0] == LEAGUE_SCHEMA_VERSION);

// Runs on every call, not just the first, so both statements must do nothing when their work is
// already done. The fixed id with its CHECK allows a single row, and ON CONFLICT leaves an
// existing row alone, so league_id is drawn once and then stays. A new row starts at version 0,
// meaning that no step has run yet, which makes an empty database an ordinary case of the
// migration loop.
constexpr char CREATE_VERSION_TABLE[] = R"SQL(
CREATE TABLE IF NOT EXISTS qvr_schema (
    id         smallint PRIMARY KEY DEFAULT 1 CHECK (id = 1),
    version    integer NOT NULL,
    league_id  uuid NOT NULL DEFAULT gen_random_uuid(),
    created_at timestamptz NOT NULL DEFAULT now()
);
INSERT INTO qvr_schema (id, version) VALUES (1, 0) ON CONFLICT (id) DO NOTHING;
)SQL";

}  // namespace

// Works in one transaction: take the lock, make sure the version row exists, read it, run the
// missing steps, store the new version, commit. For example, a database at version 2 with target 4
// runs STEPS[2] and STEPS[3] and then stores 4; one already at 4 runs no step and just commits.
// version and leagueId are written through without a null check, so both must point to something.
// targetVersion must not exceed LEAGUE_SCHEMA_VERSION, since it bounds the index into STEPS.
int EnsureLeagueSchema(PgConnection& db, int timeoutMs, int stopFd, int* version, ChangeId* leagueId,
                       int targetVersion) {
    // 0x5156520002 is 349340565506 in decimal. The SQL texts are raw strings and cannot use the
    // C++ constant, so the number is spelled out in the push function of STEP_1 and again in the
    // one of STEP_4. This line compares the constant with the literal beside it; the compiler does
    // not look inside the SQL, so a change of key has to be made in all of these places together.
    static_assert(FEED_LOCK_KEY == 349340565506, "the feed lock key is written into step 1");
    // PostgreSQL can roll back table and function definitions, so the steps and the stored version
    // take effect together or not at all. The lock taken next also depends on this: a
    // transaction-level advisory lock outside an explicit transaction would be released as soon as
    // its own statement ended.
    int rc = db.Exec("BEGIN", timeoutMs, stopFd);
    // No transaction was opened here, so this returns directly instead of going through rollback,
    // which is defined below.
    if (rc != PG_OK) return rc;
    // Rolls the transaction back on every early return; a broken
    // connection has nothing to roll back.
    auto rollback = [&](int code) {
        // A failed rollback leaves a broken connection, which the code returned closes.
        if (db.Connected()) (void)db.Exec("ROLLBACK", timeoutMs, stopFd);
        // The caller gets the code passed in, not the result of the ROLLBACK, so the first error
        // is the one reported and a return can be written as one expression. Ending the
        // transaction also frees the advisory lock for the next scanner.
        return code;
    };
    // Has to come before the version table is created or read. Two sessions running CREATE TABLE
    // IF NOT EXISTS at the same moment can still collide in PostgreSQL, and two that both read
    // version 0 would both try to run STEP_1. With the lock first, the second waits until the
    // first has ended its transaction and then reads the version that one committed.
    rc = db.Exec("SELECT pg_advisory_xact_lock($1)", PgParams().Int8(SCHEMA_LOCK_KEY), nullptr, timeoutMs, stopFd);
    // From here each call is made only if the one before succeeded, so the first failure stays in
    // rc and a single check below covers the lock, the version table and the read.
    if (rc == PG_OK) rc = db.ExecScript(CREATE_VERSION_TABLE, timeoutMs, stopFd);
    PgResult row;
    // The script just before guarantees the row, so row 0 can be read without checking for an
    // empty result. The league id is fetched in the same query, but it is handed out only after
    // the commit.
    if (rc == PG_OK) rc = db.Exec("SELECT version::int8, league_id FROM qvr_schema", PgParams(), &row, timeoutMs, stopFd);
    if (rc != PG_OK) return rollback(rc);
    // 0 for a database whose version row was made a moment ago, otherwise the number of steps
    // already applied.
    const int stored = static_cast<int>(row.Int(0, 0));
    // Compared with the newest version this program knows, not with targetVersion. A database at 4
    // opened with target 2 is accepted as it is, while one at 5 is refused because its tables may
    // have changed in ways the statements here do not expect.
    if (stored > LEAGUE_SCHEMA_VERSION) {
        *version = stored;
        // *version has been set to the database's own number by now, so the caller can say which
        // version it met; *leagueId is left as it was.
        return rollback(LEAGUE_SCHEMA_TOO_NEW);
    }
    // Starts at the stored version because steps 1 to stored are already in place. When stored is
    // equal to or above the target, the body does not run.
    for (int v = stored; v < targetVersion; ++v) {
        // The steps use plain CREATE and ADD COLUMN, so running one twice fails on the objects
        // that already exist; the stored version is what prevents that. Since they run inside the
        // open transaction, a step cannot hold a statement PostgreSQL refuses there, such as
        // CREATE INDEX CONCURRENTLY.
        rc = db.ExecScript(STEPS[v], timeoutMs, stopFd);
        if (rc != PG_OK) return rollback(rc);
    }
    // The larger of the two, so a low target does not lower the number: stored 4 with target 2
    // stays 4. Writing 2 there would make a later call run STEP_3 again on tables that already
    // have its constraints.
    const int now = stored > targetVersion ? stored : targetVersion;
    // A connect that migrated nothing skips the update and leaves the row untouched.
    if (now != stored) {
        // One update after the loop is enough, as no other session can see a version between two
        // steps. It needs no WHERE, because the table's CHECK allows just the one row.
        rc = db.Exec("UPDATE qvr_schema SET version = $1::int8", PgParams().Int8(now), nullptr, timeoutMs, stopFd);
        if (rc != PG_OK) return rollback(rc);
    }
    // Makes the steps and the new version visible to others at once and releases the advisory
    // lock, letting a waiting scanner go on.
    rc = db.Exec("COMMIT", timeoutMs, stopFd);
    // Returns without a ROLLBACK, and *version and *leagueId stay unset. If the connection broke
    // during the commit, the server may or may not have completed it; calling again is fine either
    // way, because the version is read afresh.
    if (rc != PG_OK) return rc;
    *version = now;
    const std::string_view id = row.Bytes(0, 1);
    // The length test keeps the copy within the caller's id. A value of any other length, such as
    // a uuid in its 36-character text form, is not copied, and *leagueId keeps what the caller had
    // in it.
    if (id.size() == leagueId->size()) std::memcpy(leagueId->data(), id.data(), id.size());
    return PG_OK;
}

}  // namespace qvr::league
