// The statements of qvrweb and the pool they run on.
#include "web/web_store.h"

#include <arpa/inet.h>

#include <algorithm>

#include <ctime>

#include "league/league_history.h"
#include "stores/banned_player_store.h"
#include "stores/store_clock.h"
#include "web/web_schema.h"
#include "web/web_text.h"

namespace qvr::web {

using league::PG_OK;
using league::PgConnection;
using league::PgParams;
using league::PgResult;

namespace {

// Turns a timestamp into whole Unix seconds. An infinite timestamp, or NULL, falls through the
// CASE and gives NULL, because casting an infinite epoch to int8 would fail the whole statement.
#define QVR_EPOCH(x) "CASE WHEN isfinite(" x ") THEN extract(epoch FROM " x ")::int8 END"
// Gives the bare IPv4 address without its netmask. An IPv6 or NULL address gives empty text, so
// one such row does not upset the rest of a list.
#define QVR_HOST(x) "CASE WHEN family(" x ") = 4 THEN host(" x ") ELSE '' END"
// The form a name is searched in: its raw bytes escaped to plain ASCII by PostgreSQL, then
// lowered. NameSearchPattern builds the same form in C++, so a change to one needs the same change
// to the other, or names with high bytes or backslashes stop matching.
#define QVR_NAME_KEY(x) "lower(encode(" x ", 'escape'))"

// ---- accounts ----
constexpr char ADD_ACCOUNT[] =
    "INSERT INTO qvrweb_accounts (name, password_hash, role, servers) "
    "VALUES ($1, $2, $3, string_to_array($4, E'\\n')) ON CONFLICT (name) DO NOTHING RETURNING id";
// RETURNING id does two jobs: no row means the name is unknown, and the id is what SetPassword
// needs to end the account's sessions.
constexpr char SET_PASSWORD[] = "UPDATE qvrweb_accounts SET password_hash = $2 WHERE name = $1 RETURNING id";
constexpr char SET_ROLE[] =
    "UPDATE qvrweb_accounts SET role = $2, servers = string_to_array($3, E'\\n') WHERE name = $1 RETURNING id";
// The row stays, so its name remains taken for ADD_ACCOUNT. FIND_LOGIN and SESSION both test the
// flag, which is what shuts the account out.
constexpr char DISABLE[] = "UPDATE qvrweb_accounts SET disabled = true WHERE name = $1 RETURNING id";
constexpr char END_SESSIONS_OF[] = "DELETE FROM qvrweb_sessions WHERE account_id = $1";
// The table receives the hash of a token and not the token, so a token can be checked later but
// not read back from here.
constexpr char ADD_TOKEN[] =
    "INSERT INTO qvrweb_tokens (token_hash, label, role, servers) VALUES ($1, $2, $3, string_to_array($4, E'\\n'))";
constexpr char ACCOUNTS[] =
    "SELECT id, name, role, array_to_string(servers, E'\\n'), disabled::int::int2, " QVR_EPOCH("created_at")
    " FROM qvrweb_accounts ORDER BY name LIMIT 1000";

// ---- logins ----
constexpr char LOGIN_LOCK[] =
    "SELECT greatest(coalesce((SELECT ceil(extract(epoch FROM (min(at) + interval '15 minutes' - now())) / 60) "
    "FROM (SELECT at FROM qvrweb_login_failures WHERE name = $1 AND at > now() - interval '15 minutes' "
    "ORDER BY at DESC LIMIT 5) f HAVING count(*) >= 5), 0), "
    "coalesce((SELECT ceil(extract(epoch FROM (min(at) + interval '15 minutes' - now())) / 60) "
    "FROM (SELECT at FROM qvrweb_login_failures WHERE address = $2 AND at > now() - interval '15 minutes' "
    "ORDER BY at DESC LIMIT 5) f HAVING count(*) >= 5), 0))::int8";
constexpr char LOGIN_FAILURE[] = "INSERT INTO qvrweb_login_failures (name, address) VALUES ($1, $2)";
// A day is well beyond the 15 minutes LOGIN_LOCK looks back, so pruning cannot remove a failure
// that still counts towards a lock.
constexpr char PRUNE_FAILURES[] = "DELETE FROM qvrweb_login_failures WHERE at < now() - interval '1 day'";
// A disabled account gives no row, just as an unknown name does, so the two look the same to the
// login.
constexpr char FIND_LOGIN[] = "SELECT id, password_hash FROM qvrweb_accounts WHERE name = $1 AND NOT disabled";
constexpr char CREATE_SESSION[] = "INSERT INTO qvrweb_sessions (token_hash, account_id, address) VALUES ($1, $2, $3)";
constexpr char PRUNE_SESSIONS[] = "DELETE FROM qvrweb_sessions WHERE last_seen < now() - interval '12 hours'";
// One statement both checks a session and renews it. The 12 hours run from the last request: a
// session used 11 hours after its login is good for another 12 from then. Role and servers are
// read from the account at that moment, not stored with the session, so a change by SetRole holds
// from the next request on.
constexpr char SESSION[] =
    "UPDATE qvrweb_sessions s SET last_seen = now() FROM qvrweb_accounts a "
    "WHERE s.token_hash = $1 AND s.last_seen > now() - interval '12 hours' AND a.id = s.account_id AND NOT a.disabled "
    "RETURNING a.id, a.name, a.role, array_to_string(a.servers, E'\\n')";
// Unlike a session, a token has no time limit here; it works until its disabled flag is set.
constexpr char TOKEN[] =
    "SELECT label, role, array_to_string(servers, E'\\n') FROM qvrweb_tokens WHERE token_hash = $1 AND NOT disabled";
constexpr char END_SESSION[] = "DELETE FROM qvrweb_sessions WHERE token_hash = $1";

// ---- reads ----
constexpr char PLAYERS_BY_NAME[] =
    "SELECT name, " QVR_EPOCH("max(last_seen)") ", least(sum(visits), 9223372036854775807)::int8, "
    "count(DISTINCT server)::int8, count(*) OVER ()::int8 FROM qvr_players "
    "WHERE " QVR_NAME_KEY("name") " LIKE $1 ESCAPE '!' OR " QVR_NAME_KEY("name") " LIKE $2 ESCAPE '!' "
    "GROUP BY name ORDER BY max(last_seen) DESC, name LIMIT $3 OFFSET $4";
// The operator <<= means "inside or equal to", so a /32 finds one address and a /16 its whole
// network. The count OVER () is taken after GROUP BY and before LIMIT: it is the number of
// distinct names found, not of rows on the page. Ordering by name as well keeps ties in place from
// one page to the next.
constexpr char PLAYERS_BY_ADDRESS[] =
    "SELECT name, " QVR_EPOCH("max(last_seen)") ", least(sum(visits), 9223372036854775807)::int8, "
    "count(DISTINCT server)::int8, count(*) OVER ()::int8 FROM qvr_players WHERE address <<= $1::inet "
    "GROUP BY name ORDER BY max(last_seen) DESC, name LIMIT $2 OFFSET $3";
// A ban's actor and reason: the league's own (v4 keeps them with the ban),
// else those qvrweb kept itself for a ban made on the web before.
#define QVR_BAN_ACTOR "CASE WHEN b.actor <> 'unknown' THEN b.actor ELSE coalesce(w.actor, '') END"
// The row in qvrweb's own table is used when the league has no reason and such a row exists. The
// LEFT JOIN leaves w.reason NULL for a ban without one, and then the league's empty reason is
// returned rather than NULL.
#define QVR_BAN_REASON "CASE WHEN b.reason <> '' OR w.reason IS NULL THEN b.reason ELSE w.reason END"
// BanFrom reads these columns by position, 0 to 8, and Total reads the count at 9. The other ban
// statements that do not use this macro repeat the same order, so a column added or moved has to
// be changed in all of them together.
#define QVR_BAN_SELECT                                                                                       \
    "SELECT b.ban_id, b.kind, b.name, " QVR_HOST("b.address") ", " QVR_EPOCH("b.start_at") ", " QVR_EPOCH( \
        "b.end_at") ", left(b.server, 64), " QVR_BAN_ACTOR ", " QVR_BAN_REASON ", count(*) OVER ()::int8 " \
                    "FROM qvr_bans b LEFT JOIN qvrweb_ban_changes w ON w.seq = b.seq "
// The whole list: the page is taken from the index first and the count
// apart, so a page costs its own rows rather than the league's every ban.
constexpr char BANS_ALL[] =
    "SELECT b.ban_id, b.kind, b.name, " QVR_HOST("b.address") ", " QVR_EPOCH("b.start_at") ", " QVR_EPOCH("b.end_at")
    ", left(b.server, 64), " QVR_BAN_ACTOR ", " QVR_BAN_REASON ", (SELECT count(*) FROM qvr_bans)::int8 "
    "FROM (SELECT * FROM qvr_bans ORDER BY ban_id DESC LIMIT $1 OFFSET $2) b "
    "LEFT JOIN qvrweb_ban_changes w ON w.seq = b.seq ORDER BY b.ban_id DESC";
// The whole list from a ban on, through the primary key's index; one row
// more than a page says whether the list goes on, and the last column
// whether it has bans on the cursor's other side.
#define QVR_BANS_FROM(inner, otherSide)                                                                        \
    "SELECT b.ban_id, b.kind, b.name, " QVR_HOST("b.address") ", " QVR_EPOCH("b.start_at") ", " QVR_EPOCH( \
        "b.end_at") ", left(b.server, 64), " QVR_BAN_ACTOR ", " QVR_BAN_REASON ", "                   \
                    "(EXISTS (SELECT 1 FROM qvr_bans WHERE " otherSide "))::int::int8 FROM (" inner ") b "         \
                    "LEFT JOIN qvrweb_ban_changes w ON w.seq = b.seq ORDER BY b.ban_id DESC"
// Walks towards older bans: the rows just below the cursor, newest first. The row beyond the page,
// if there is one, comes last.
constexpr char BANS_BEFORE[] =
    QVR_BANS_FROM("SELECT * FROM qvr_bans WHERE ban_id < $2 ORDER BY ban_id DESC LIMIT $1", "ban_id >= $2");
// Walks towards newer bans. The inner query sorts upwards so that LIMIT takes the rows nearest the
// cursor; with a downward sort it would take the newest of the whole list and skip those between.
// The outer query then turns them round for display, which puts the row beyond the page first.
constexpr char BANS_AFTER[] =
    QVR_BANS_FROM("SELECT * FROM qvr_bans WHERE ban_id > $2 ORDER BY ban_id LIMIT $1", "ban_id <= $2");
constexpr char BANS_BY_NAME[] = QVR_BAN_SELECT "WHERE " QVR_NAME_KEY("b.name") " LIKE $1 ESCAPE '!' OR " QVR_NAME_KEY(
    "b.name") " LIKE $2 ESCAPE '!' ORDER BY b.ban_id DESC LIMIT $3 OFFSET $4";
constexpr char BANS_BY_ADDRESS[] =
    QVR_BAN_SELECT "WHERE b.address <<= $1::inet ORDER BY b.ban_id DESC LIMIT $2 OFFSET $3";
constexpr char BAN_BY_ID[] = QVR_BAN_SELECT "WHERE b.ban_id = $1";
// Kind 1 is matched by exact name, kind 2 by the addresses the name was seen with, both in visits
// and in offences. A ban on an address therefore shows for a player even when it was made under
// another name.
constexpr char BANS_OF_PLAYER[] =
    QVR_BAN_SELECT "WHERE (b.kind = 1 AND b.name = $1) OR (b.kind = 2 AND b.address IN "
                   "(SELECT address FROM qvr_players WHERE name = $1 UNION SELECT address FROM qvr_offenders "
                   "WHERE name = $1)) ORDER BY b.ban_id DESC LIMIT 200";
// The list of files is cut in the database to keep a page small. Its full length is sent beside it
// so that Offences can tell a cut list from a complete one.
constexpr char OFFENCES[] =
    "SELECT name, " QVR_HOST("address") ", left(server, 64), substring(files FROM 1 FOR 1024), length(files)::int8, "
    "offences, " QVR_EPOCH("first_seen") ", " QVR_EPOCH("last_seen") ", count(*) OVER ()::int8 FROM qvr_offenders "
    "ORDER BY last_seen DESC LIMIT $1 OFFSET $2";
constexpr char NOTES[] =
    "SELECT id, player, author, " QVR_EPOCH("at") ", body, count(*) OVER ()::int8 FROM qvrweb_notes "
    "ORDER BY id DESC LIMIT $1 OFFSET $2";
constexpr char NOTES_OF_PLAYER[] =
    "SELECT id, player, author, " QVR_EPOCH("at") ", body FROM qvrweb_notes WHERE player = $1 ORDER BY id DESC LIMIT 200";
constexpr char AUDIT[] =
    "SELECT id, " QVR_EPOCH("at") ", actor, address, action, detail, count(*) OVER ()::int8 FROM qvrweb_audit "
    "ORDER BY id DESC LIMIT $1 OFFSET $2";

// ---- the league live ----
constexpr char LIVE_SERVERS[] =
    "SELECT server, label, address, map, game_type, state, players::int8, version, " QVR_EPOCH("seen_at") ", "
    "(seen_at < now() - make_interval(secs => $1))::int::int8 FROM qvr_servers ORDER BY server COLLATE \"C\" LIMIT 500";
// COLLATE "C" sorts by bytes, the order in which std::string compares. ReadLive walks servers and
// players side by side with that comparison, so a locale's collation here would make it lose
// players.
constexpr char LIVE_PLAYERS[] =
    "SELECT p.server, p.slot::int8, p.name, " QVR_HOST("p.address") ", p.ping::int8, p.scan_state, "
    QVR_EPOCH("p.joined_at") " FROM qvr_live_players p ORDER BY p.server COLLATE \"C\", p.slot LIMIT 100000";
// The argument is the table prefix, "c." or nothing. $1 is the longest answer to return and is
// part of the macro, so a statement using it numbers its own parameters from $2. left() takes an
// int4, hence the cast. CommandFrom reads the columns by position.
#define QVR_COMMAND_COLUMNS(c)                                                                              \
    c "id, " c "server, " c "command, " c "arguments, " c "requested_by, " QVR_EPOCH(c "requested_at") ", " \
      "(" c "taken_at IS NOT NULL)::int::int8, (" c "done_at IS NOT NULL)::int::int8, "                    \
      "coalesce(" c "ok, false)::int::int8, left(coalesce(" c "answer, ''), $1::int4)"
// The LATERAL part runs once per server and takes that server's latest $2 commands, so a busy
// server cannot crowd out a quiet one as a single overall LIMIT would. The inner list of servers
// has the order and limit of LIVE_SERVERS, so both cover the same ones.
constexpr char RECENT_COMMANDS_OF_SERVERS[] =
    "SELECT " QVR_COMMAND_COLUMNS("c.") " FROM (SELECT server FROM qvr_servers ORDER BY server COLLATE \"C\" LIMIT 500) s "
    "CROSS JOIN LATERAL (SELECT * FROM qvr_commands WHERE server = s.server ORDER BY id DESC LIMIT $2) c "
    "ORDER BY c.server COLLATE \"C\", c.id DESC";
constexpr char COMMAND_BY_ID[] = "SELECT " QVR_COMMAND_COLUMNS("") " FROM qvr_commands WHERE id = $2";
constexpr char SCREENSHOTS_OF_PLAYER[] =
    "SELECT id, left(server, 64), " QVR_HOST("address") ", " QVR_EPOCH("taken_at") ", length(jpeg)::int8 "
    "FROM qvr_screenshots WHERE name = $1 ORDER BY id DESC LIMIT $2";
constexpr char SCREENSHOT_IMAGE[] = "SELECT jpeg FROM qvr_screenshots WHERE id = $1";
// Samples are grouped by integer division: with $3 at 60, a sample at second 125 gives 125 / 60 =
// 2, so it lands in the bucket starting at 120. The highest player count of a bucket stands for
// it. A bucket without samples has no row, and $3 must not be 0.
constexpr char SAMPLES[] =
    "SELECT (extract(epoch FROM at)::int8 / $3) * $3 AS b, max(players)::int8 FROM qvr_server_samples "
    "WHERE server = $1 AND at > now() - make_interval(secs => $2) GROUP BY b ORDER BY b";
// The NULLs of an unanswered appeal, or of one without a ban, become 0 or empty text here.
// AppealFrom reads the columns by position, 0 to 10; APPEALS adds its total after them as 11.
#define QVR_APPEAL_COLUMNS                                                                                     \
    "id, coalesce(ban_id, 0), player, body, contact, address, " QVR_EPOCH("at") ", state, coalesce(reply, ''), " \
    "coalesce(replied_by, ''), coalesce(" QVR_EPOCH("replied_at") ", 0)"
constexpr char APPEAL_BY_ID[] = "SELECT " QVR_APPEAL_COLUMNS " FROM qvrweb_appeals WHERE id = $1";
// Open appeals come first, oldest on top, then the answered ones, newest on top. With 3 and 7 open
// and 2 and 9 answered, the order is 3, 7, 9, 2: negating the id turns the direction round within
// the second group.
constexpr char APPEALS[] =
    "SELECT " QVR_APPEAL_COLUMNS ", count(*) OVER ()::int8 FROM qvrweb_appeals "
    "ORDER BY (state = 1) DESC, CASE WHEN state = 1 THEN id ELSE -id END LIMIT $1 OFFSET $2";
// Appeals take their turn one at a time, so two at once never both pass a limit.
constexpr char APPEAL_LOCK[] = "SELECT pg_advisory_xact_lock($1)";
// The lock is known by this number throughout the database, so it works between processes too.
// Processes using different numbers would not wait for each other, and the limits on appeals could
// then be passed.
constexpr int64_t APPEAL_LOCK_KEY = 0x5156520010;
constexpr char APPEALS_FROM_ADDRESS[] =
    "SELECT count(*)::int8 FROM qvrweb_appeals WHERE address = $1 AND at > now() - make_interval(hours => $2::int4)";
// Looks for an open appeal on the same ban or by the same player name, so a player with several
// bans has one open appeal at a time. A ban that does not exist counts 0 here; ADD_APPEAL is what
// finds it missing.
constexpr char OPEN_APPEAL_OF_BAN[] =
    "SELECT count(*)::int8 FROM qvrweb_appeals a JOIN qvr_bans b ON b.ban_id = $1 "
    "WHERE a.state = 1 AND (a.ban_id = $1 OR a.player = b.name)";
// The player's name is copied from the ban and not taken from the person appealing. Without such a
// ban the SELECT is empty, nothing is inserted and no id comes back.
constexpr char ADD_APPEAL[] =
    "INSERT INTO qvrweb_appeals (player, ban_id, body, contact, address) SELECT name, ban_id, $2, $3, $4 "
    "FROM qvr_bans WHERE ban_id = $1 RETURNING id";
// The test on state = 1 decides between two answers given at once: the second waits for the first
// to commit, then finds the state changed, updates nothing and gets no row.
constexpr char ANSWER_APPEAL[] =
    "UPDATE qvrweb_appeals SET state = $2, reply = $3, replied_by = $4, replied_at = now() WHERE id = $1 AND state = 1 "
    "RETURNING coalesce(ban_id, 0)";
constexpr char SERVER_KNOWN[] = "SELECT 1::int8 FROM qvr_servers WHERE server = $1";
constexpr char SEND_COMMAND[] = "SELECT qvr_send_command($1, $2, $3, $4)";

// ---- writes ----
constexpr char PUSH_BAN_CHANGE[] = "SELECT qvr_push_ban_change($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)";
// A ban made on the web before the league kept actors and reasons has them
// only in qvrweb's table, under the change its row names; a new end names
// its own change, so they go along with it.
constexpr char KEEP_OLD_REASON[] =
    "INSERT INTO qvrweb_ban_changes (seq, actor, reason) SELECT $1, $2, $3 FROM qvr_bans "
    "WHERE seq = $1 AND actor = 'unknown' AND reason = '' AND ($2 <> '' OR $3 <> '') ON CONFLICT DO NOTHING";
constexpr char ADD_NOTE[] = "INSERT INTO qvrweb_notes (player, author, body) VALUES ($1, $2, $3)";
constexpr char ADD_AUDIT[] = "INSERT INTO qvrweb_audit (actor, address, action, detail) VALUES ($1, $2, $3, $4)";

#undef QVR_BAN_SELECT
#undef QVR_BAN_ACTOR
#undef QVR_BAN_REASON
#undef QVR_COMMAND_COLUMNS
#undef QVR_APPEAL_COLUMNS
#undef QVR_EPOCH
#undef QVR_HOST
#undef QVR_NAME_KEY

// Packs a list into one text parameter, which the statements split again with string_to_array on
// the same newline. An item must not contain a newline itself, or it would come back as two.
std::string JoinLines(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& s : items) {
        if (!out.empty()) out += '\n';
        out += s;
    }
    return out;
}

// The way back from array_to_string: "a\nb" gives two items and empty text gives none. A newline
// at the very end adds no empty item, because the loop stops as soon as nothing is left.
std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        const size_t lf = text.find('\n');
        out.emplace_back(text.substr(0, lf));
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return out;
}

// Connections kept for the next callers: more than the server's 16 workers,
// so that callers beyond them (the command line, a benchmark's clients) do
// not each pay a new connection.
constexpr size_t IDLE_CONNECTIONS = 32;

// Pages count from 1, so page 3 skips 2 * PAGE_ROWS rows; 0 and negative pages count as the first.
// The cast comes before the multiplication, so a huge page number cannot overflow an int.
int64_t Offset(int page) { return static_cast<int64_t>(page < 1 ? 0 : page - 1) * PAGE_ROWS; }

// The count travels as a column of the rows, so it can be read from the first one. A page past the
// end has no rows, and its total is then 0 although earlier pages do have some.
int64_t Total(const PgResult& r, int column) { return r.Rows() ? r.Int(0, column) : 0; }

// Makes a copy of its own, so the text can outlive the result it came from.
std::string Str(const PgResult& r, int row, int col) { return std::string(r.Bytes(row, col)); }

// Works for any statement with the column order of QVR_BAN_SELECT; the columns are found by
// number, not by name.
BanRow BanFrom(const PgResult& r, int i) {
    BanRow b;
    b.id = r.Int(i, 0);
    b.kind = static_cast<int>(r.Int(i, 1));
    b.name = Str(r, i, 2);
    b.address = Str(r, i, 3);
    // A ban by name of a player whose address was not known.
    if (b.address == "0.0.0.0") b.address.clear();
    b.start = r.Int(i, 4);
    b.end = r.Int(i, 5);
    b.server = Str(r, i, 6);
    b.actor = Str(r, i, 7);
    b.reason = Str(r, i, 8);
    return b;
}

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// The end of a ban of `minutes` from `start` (0: forever, as the player
// list's Ban Forever), kept within what the scanners' ban files can hold.
int64_t EndAfter(int64_t start, int64_t minutes) {
    // Reckoned in 64 bits and capped, so that an end too far away becomes the latest one that fits
    // 32 unsigned bits from STORE_CLOCK_EPOCH instead of wrapping round to an early one. For 30
    // minutes from second 1000000 the end is 1000000 + 30 * 60 = 1001800.
    const int64_t m = minutes <= 0 ? BAN_MINUTES_FOREVER : minutes;
    const int64_t latest = STORE_CLOCK_EPOCH + static_cast<int64_t>(UINT32_MAX);
    const int64_t end = start + m * 60;
    return end > latest ? latest : end;
}

std::string UtcText(int64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    // gmtime_r fills the caller's own struct. Plain gmtime shares one between threads, and several
    // workers may be writing audit texts at the same moment.
    gmtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M UTC", &tm);
    return buffer;
}

// A Writer without a principal gives an empty name rather than reading through a null pointer.
std::string Who(const Writer& w) { return w.who ? w.who->name : ""; }

AppealRow AppealFrom(const PgResult& r, int i) {
    AppealRow a;
    a.id = r.Int(i, 0);
    a.banId = r.Int(i, 1);
    a.player = Str(r, i, 2);
    a.body = Str(r, i, 3);
    a.contact = Str(r, i, 4);
    a.address = Str(r, i, 5);
    a.at = r.Int(i, 6);
    // The number is cast unchecked, so a state the enum does not know can get in; AppealStateText
    // has an answer for that.
    a.state = static_cast<AppealState>(r.Int(i, 7));
    a.reply = Str(r, i, 8);
    a.repliedBy = Str(r, i, 9);
    a.repliedAt = r.Int(i, 10);
    return a;
}

CommandRow CommandFrom(const PgResult& r, int i) {
    CommandRow c;
    c.id = r.Int(i, 0);
    c.server = Str(r, i, 1);
    c.command = Str(r, i, 2);
    c.arguments = Str(r, i, 3);
    c.requestedBy = Str(r, i, 4);
    c.requestedAt = r.Int(i, 5);
    // Taken, done and ok are sent as 0 or 1. Ok is 0 as well while no result is there, so it tells
    // a failure only together with done.
    c.taken = r.Int(i, 6) != 0;
    c.done = r.Int(i, 7) != 0;
    c.ok = r.Int(i, 8) != 0;
    c.answer = Str(r, i, 9);
    return c;
}

}  // namespace

// ---- helpers of the search --------------------------------------------------

std::string NameSearchPattern(std::string_view bytes) {
    // The percent signs at both ends let the part match anywhere in a name. They are added outside
    // the escaping below, so they stay wildcards while those typed by the user do not.
    std::string out = "%";
    for (const char ch : bytes) {
        const uint8_t c = static_cast<uint8_t>(ch);
        std::string piece;
        // Repeats what PostgreSQL's encode(..., 'escape') does to a byte: zero and high bytes
        // become a backslash and three octal digits. Byte 0xE9 gives 3, 5 and 1, so "\351". The
        // pattern ends up as pure ASCII and can be bound as text whatever the name's encoding.
        if (c == 0 || c >= 0x80) {
            piece = "\\";
            piece += static_cast<char>('0' + (c >> 6));
            piece += static_cast<char>('0' + ((c >> 3) & 7));
            piece += static_cast<char>('0' + (c & 7));
        } else if (c == '\\') {
            piece = "\\\\";
        } else {
            // Lowers just A to Z, without the C locale. That is enough, since the escaped key
            // holds no letters beyond ASCII.
            piece = std::string(1, (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : ch);
        }
        // The wildcards of LIKE, and the escape character itself, are marked with '!', as the
        // statements declare with ESCAPE '!'. "50%_A" becomes "%50!%!_a%". With '!' as the escape,
        // the backslashes made above stay ordinary characters.
        for (const char p : piece) {
            if (p == '!' || p == '%' || p == '_') out += '!';
            out += p;
        }
    }
    return out + "%";
}

// Gives the same text in the single-byte encoding, for names stored that way while the search
// arrives as UTF-8. An empty result means there is no second spelling to look for. HIGH[k] holds
// the character of byte 0x80 + k, with 0 for a byte that has none.
std::string Cp1252Bytes(std::string_view utf8) {
    static constexpr uint16_t HIGH[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                          0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                          0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                          0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    // This check has to come first: the decoding below takes its length from the lead byte and
    // reads the following bytes without looking for the end of the text.
    if (!IsUtf8(utf8)) return "";
    std::string out;
    bool differs = false;
    for (size_t i = 0; i < utf8.size();) {
        const uint8_t lead = static_cast<uint8_t>(utf8[i]);
        if (lead < 0x80) {
            out.push_back(utf8[i++]);
            continue;
        }
        // The lead byte gives the length and the top bits, and each byte after it adds six more.
        // "é" is C3 A9: n is 2, and 3 << 6 | 0x29 gives 0xE9, which is its own byte. "€" is E2 82
        // AC: n is 3 and c is 0x20AC, found in HIGH at 0, so its byte is 0x80.
        size_t n = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 4;
        uint32_t c = lead & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
        for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
        i += n;
        int byte = -1;
        if (c >= 0xA0 && c <= 0xFF) byte = static_cast<int>(c);
        for (int k = 0; k < 32 && byte < 0; ++k)
            if (HIGH[k] == c) byte = 0x80 + k;
        // One character without a byte gives up the whole text. Leaving it out would search for a
        // different name.
        if (byte < 0) return "";
        out.push_back(static_cast<char>(byte));
        differs = true;
    }
    // Plain ASCII is the same in both encodings, so a second pattern would only repeat the first.
    return differs ? out : "";
}

// Accepts a complete dotted address and gives it in host byte order, so that a shift by 24 yields
// the first part. On failure *out is left as it was. The copy is there because inet_pton needs a
// terminated string, which a view does not promise.
bool ParseIpv4(std::string_view text, uint32_t* out) {
    in_addr a{};
    const std::string s(text);
    if (s.empty() || inet_pton(AF_INET, s.c_str(), &a) != 1) return false;
    *out = ntohl(a.s_addr);
    return true;
}

bool AddressQuery(std::string_view text, std::string* cidr) {
    if (text.empty()) return false;
    const size_t slash = text.find('/');
    if (slash != std::string_view::npos) {
        uint32_t a;
        const std::string_view bits = text.substr(slash + 1);
        // Before a slash the address must be complete; prefixes are for the form without one. Two
        // digits at most also keep the sum below small.
        if (!ParseIpv4(text.substr(0, slash), &a) || bits.empty() || bits.size() > 2) return false;
        int n = 0;
        for (const char c : bits) {
            if (c < '0' || c > '9') return false;
            n = n * 10 + (c - '0');
        }
        if (n > 32) return false;
        const uint32_t mask = n == 0 ? 0 : ~0u << (32 - n);
        const uint32_t net = a & mask;
        *cidr = std::to_string(net >> 24) + "." + std::to_string((net >> 16) & 255) + "." +
                std::to_string((net >> 8) & 255) + "." + std::to_string(net & 255) + "/" + std::to_string(n);
        return true;
    }
    // Dotted parts, complete or a prefix ("10.0." or "10.0").
    std::string_view rest = text;
    // The dot is taken from the copy; text keeps it, because the test for a bare number further
    // down needs to know whether it was typed.
    if (rest.back() == '.') rest.remove_suffix(1);
    int parts[4];
    int count = 0;
    while (true) {
        const size_t dot = rest.find('.');
        const std::string_view part = rest.substr(0, dot);
        // The test on count guards the array of four: a fifth part is refused before it could be
        // stored. An empty part refuses "10..1" and a lone dot.
        if (part.empty() || part.size() > 3 || count == 4) return false;
        int v = 0;
        for (const char c : part) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        if (v > 255) return false;
        parts[count++] = v;
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    // One bare number is a name part, not an address ("1337").
    if (count == 1 && text.back() != '.') return false;
    std::string out;
    for (int i = 0; i < 4; ++i) out += (i ? "." : "") + std::to_string(i < count ? parts[i] : 0);
    *cidr = out + "/" + std::to_string(count * 8);
    return true;
}

// ---- the pool ---------------------------------------------------------------

// A connection of the pool for one call; given back when it goes.
class WebStore::Lease {
public:
    // Take may come back empty when no connection can be made, so Ok() has to be asked before * or
    // -> is used.
    explicit Lease(WebStore& store) : m_store(store), m_db(store.Take()) {}
    // Runs on every way out of a method, including after Fail; Give then drops a connection that
    // has been closed.
    ~Lease() {
        if (m_db) m_store.Give(std::move(m_db));
    }
    bool Ok() const { return m_db != nullptr; }
    PgConnection& operator*() { return *m_db; }
    PgConnection* operator->() { return m_db.get(); }

private:
    WebStore& m_store;
    std::unique_ptr<PgConnection> m_db;
};

WebStore::WebStore(std::string connInfo, int timeoutMs) : m_connInfo(std::move(connInfo)), m_timeoutMs(timeoutMs) {}

WebStore::~WebStore() = default;

// Hands out the connection returned last, dropping those found closed on the way, and opens a new
// one when none is left. The pool limits what is kept, not how many are in use at once.
std::unique_ptr<PgConnection> WebStore::Take() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        while (!m_idle.empty()) {
            std::unique_ptr<PgConnection> db = std::move(m_idle.back());
            m_idle.pop_back();
            if (db->Connected()) return db;
        }
    }
    // Connecting happens outside the lock, so a slow or unreachable database does not hold up
    // callers who are returning a connection or could use an idle one.
    auto db = std::make_unique<PgConnection>();
    if (db->Connect(m_connInfo, m_timeoutMs) != PG_OK) {
        std::lock_guard<std::mutex> hold(m_lock);
        // The error is stored here because there is no connection to hand to Fail; callers just
        // return STORE_DB when Ok() is false.
        m_error = db->Error();
        return nullptr;
    }
    return db;
}

// A connection must come back outside a transaction, since the next caller sends its own BEGIN or
// a single statement on it. The writing methods see to that by ending with COMMIT, ROLLBACK or
// Fail. One beyond IDLE_CONNECTIONS is closed as its pointer goes.
void WebStore::Give(std::unique_ptr<PgConnection> db) {
    if (!db->Connected()) return;
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_idle.size() < IDLE_CONNECTIONS) m_idle.push_back(std::move(db));
}

// The common end of a failed statement: keeps the message, closes the connection and gives the
// code to return. The message is copied before Close. Closing also makes the server undo an open
// transaction, so callers need no ROLLBACK after an error.
int WebStore::Fail(PgConnection& db) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_error = db.Error();
    }
    // A connection left inside a failed transaction is of no further use.
    db.Close();
    return STORE_DB;
}

// The message is one for the whole store, so with several threads it is the latest failure of any
// of them. It is copied under the lock because another thread may be replacing it.
std::string WebStore::Error() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_error;
}

// Uses a connection of its own, outside the pool. Without the schema it gives up, but the trigram
// index is optional: when that step does not succeed the result is still STORE_OK, and *note is
// left as EnsureTrigramIndex set it.
int WebStore::Prepare(std::string* error, std::string* note) {
    PgConnection db;
    if (db.Connect(m_connInfo, m_timeoutMs) != PG_OK) {
        *error = db.Error();
        return STORE_DB;
    }
    if (EnsureWebSchema(db, m_timeoutMs, error) != PG_OK) return STORE_DB;
    if (EnsureTrigramIndex(db, 600000, note)) *note = "";
    return STORE_OK;
}

// ---- accounts ---------------------------------------------------------------

int WebStore::AddAccount(const std::string& name, const std::string& hash, Role role,
                         const std::vector<std::string>& servers) {
    Lease db(*this);
    if (!db.Ok()) return STORE_DB;
    PgResult r;
    if (db->Exec(ADD_ACCOUNT,
                 PgParams().Text(name).Text(hash).Int2(static_cast<int16_t>(role)).Text(JoinLines(servers)), &r,
                 m_timeoutMs) != PG_OK)
        return Fail(*db);
    // ON CONFLICT DO NOTHING returns no row for a name already taken. The database decides this in
    // one step, so two callers adding the same name cannot both succeed, and the existing account
    // is not changed.
    return r.Rows() ? STORE_OK : STORE_EXISTS;
}

int WebStore::SetPassword(const std::string& name, const std::string& hash) {
    Lease db(*this);
    if (!db.Ok()) return STORE_DB;
    PgResult r;
    if (db->Exec(SET_PASSWORD, PgParams().Text(name).Text(hash), &r, m_timeoutMs) != PG_OK) return Fail(*db);
    if (!r.Rows()) return STORE_NOT_FOUND;
    // A new password ends the sessions made with the old one.
    if (db->Exec(END_SESSIONS_OF, PgParams().Int8(r.Int(0, 0)), nullptr, m_timeoutMs) != PG_OK) return Fail(*db);
    return STORE_OK;
}

// Sessions are left running: SESSION reads the role and servers from the account on each request,
// so the new ones take hold without a new login.
int WebStore::SetRole(const std::string& name, Role role, const std::vector<std::string>& servers) {
    Lease db(*this);
    if (!db.Ok()) return STORE_DB;
    PgResult r;
    if (db->Exec(SET_ROLE, PgParams().Text(name).Int2(static_cast<int16_t>(role)).Text(JoinLines(servers)), &r,
                 m_timeoutMs) != PG_OK)
        return Fail(*db);
    return r.Rows() ? STORE_OK : STORE_NOT_FOUND;
}

// Ending the sessions clears their rows away; SESSION would refuse them in any case once the
// account is disabled.
int WebStore::Disable(const std::string& name) {
    Lease db(*this);
    if (!db.Ok()) return STORE_DB;
    PgResult r;
    if (db->Exec(DISABLE, PgParams().Text(name), &r, m_timeoutMs) != PG_OK) return Fail(*db);
    if (!r.Rows()) return STORE_NOT_FOUND;
    if (db->Exec(END_SESSIONS_OF, PgParams().Int8(r.Int(0, 0)), nullptr, m_timeoutMs) != PG_OK) return Fail(*db);
    return STORE_OK;
}

int WebStore::AddToken(const std::string& label, Role role, const std::vector<std::string>& servers,
                       std::string* token) {
    Lease db(*this);
    if (!db.Ok()) return STORE_DB;
    // The plain token exists only in this call and in *token, which is set after the insert has
    // succeeded. The caller has to show it now, as the store can give back no more than its hash.
    const std::string t = NewToken();
    if (db->Exec(ADD_TOKEN,
                 PgParams().Bytes(TokenHash(t)).Text(label).Int2(static_cast<int16_t>(role)).Text(JoinLines(servers)),
                 nullptr, m_timeoutMs) != PG_OK)
        return Fail(*db);
    *token = t;
    return STORE_OK;
}

// A database failure gives an empty list, the same as no accounts; Error() has the reason.
std::vector<AccountRow> WebStore::Accounts() {
    std::vector<AccountRow> out;
    Lease db(*this);
    PgResult r;
    if (!db.Ok() || db->Exec(ACCOUNTS, PgParams(), &r, m_timeoutMs) != PG_OK) {
        if (db.Ok()) Fail(*db);
        return out;
    }
    for (int i = 0; i < r.Rows(); ++i)
        out.push_back({r.Int(i, 0), Str(r, i, 1), static_cast<Role>(r.Int(i, 2)), SplitLines(r.Bytes(i, 3)),
                       r.Int(i, 4) != 0, r.Int(i, 5)});
    return out;
}

// ---- logins and sessions ----------------------------------------------------

int64_t WebStore::LoginLockMinutes(const std::string& name, const std::string& address) {
    // Gives the minutes still to wait, the longer of the name's lock and the address's, or 0. Five
    // failures within 15 minutes lock, and the oldest of the latest five sets the end: with
    // failures at 12:00, 12:02, 12:03, 12:05 and 12:06, at 12:07 that is 12:15 - 12:07 = 8. Parts
    // of a minute are rounded up, so a lock about to end still shows as 1.
    Lease db(*this);
    PgResult r;
    // Without the database nobody logs in anyway; 0 lets the login fail on it.
    if (!db.Ok() || db->Exec(LOGIN_LOCK, PgParams().Text(name).Text(address), &r, m_timeoutMs) != PG_OK) return 0;
    return r.Rows() ? r.Int(0, 0) : 0;
}

void WebStore::RecordLoginFailure(const std::string& name, const std::string& address) {
    Lease db(*this);
    if (!db.Ok()) return;
    if (db->Exec(LOGIN_FAILURE, PgParams().Text(name).Text(address), nullptr, m_timeoutMs) != PG_OK) Fail(*db);
    // Pruning is housekeeping: what it misses now goes with the next failure.
    else (void)db->Exec(PRUNE_FAILURES, m_timeoutMs);
}

// Looks up the hash and leaves checking the password to the caller. *id and *hash are written only
// with STORE_OK.
int WebStore::FindLogin(const std::string& name, int64_t* id, std::string* hash) {
    Lease db(*this);
    if (!db.Ok()) return STORE_DB;
    PgResult r;
    if (db->Exec(FIND_LOGIN, PgParams().Text(name), &r, m_timeoutMs) != PG_OK) return Fail(*db);
    if (!r.Rows()) return STORE_NOT_FOUND;
    *id = r.Int(0, 0);
    *hash = Str(r, 0, 1);
    return STORE_OK;
}

// Expects the hash of the session's token, made the same way as the one SessionPrincipal will
// later be asked with.
int WebStore::CreateSession(const std::string& tokenHash, int64_t accountId, const std::string& address) {
    Lease db(*this);
    if (!db.Ok()) return STORE_DB;
    if (db->Exec(CREATE_SESSION, PgParams().Bytes(tokenHash).Int8(accountId).Text(address), nullptr, m_timeoutMs) !=
        PG_OK)
        return Fail(*db);
    // Pruning is housekeeping: expired sessions are refused anyway and go with the next login.
    (void)db->Exec(PRUNE_SESSIONS, m_timeoutMs);
    return STORE_OK;
}

// Also renews the session, so calling it is a write and not a mere look. A database failure gives
// no principal, just like an unknown or expired session: whoever cannot be checked is not let in.
std::optional<Principal> WebStore::SessionPrincipal(const std::string& tokenHash) {
    Lease db(*this);
    PgResult r;
    if (!db.Ok() || db->Exec(SESSION, PgParams().Bytes(tokenHash), &r, m_timeoutMs) != PG_OK) {
        if (db.Ok()) Fail(*db);
        return std::nullopt;
    }
    if (!r.Rows()) return std::nullopt;
    Principal p;
    p.accountId = r.Int(0, 0);
    p.name = Str(r, 0, 1);
    p.role = static_cast<Role>(r.Int(0, 2));
    p.servers = SplitLines(r.Bytes(0, 3));
    return p;
}

std::optional<Principal> WebStore::TokenPrincipal(const std::string& tokenHash) {
    Lease db(*this);
    PgResult r;
    if (!db.Ok() || db->Exec(TOKEN, PgParams().Bytes(tokenHash), &r, m_timeoutMs) != PG_OK) {
        if (db.Ok()) Fail(*db);
        return std::nullopt;
    }
    if (!r.Rows()) return std::nullopt;
    Principal p;
    // The prefix marks writes made with a token in the audit, so they are not taken for those of
    // an account whose name equals the label. No account stands behind it, and accountId is left
    // unset.
    p.name = "token " + Str(r, 0, 0);
    p.role = static_cast<Role>(r.Int(0, 1));
    p.servers = SplitLines(r.Bytes(0, 2));
    p.viaToken = true;
    return p;
}

void WebStore::EndSession(const std::string& tokenHash) {
    Lease db(*this);
    if (db.Ok() && db->Exec(END_SESSION, PgParams().Bytes(tokenHash), nullptr, m_timeoutMs) != PG_OK) Fail(*db);
}

// ---- reads ------------------------------------------------------------------

int WebStore::SearchPlayers(const std::string& namePart, const std::string& cidr, int page, PlayerPage* out) {
    Lease db(*this);
    if (!db.Ok()) return STORE_DB;
    PgResult r;
    int rc;
    // An address takes precedence; namePart is ignored when cidr is given.
    if (!cidr.empty()) {
        rc = db->Exec(PLAYERS_BY_ADDRESS, PgParams().Text(cidr).Int8(PAGE_ROWS).Int8(Offset(page)), &r, m_timeoutMs);
    } else {
        // A name may be stored in either encoding, so both spellings are looked for. The statement
        // needs two patterns in any case; without a second spelling the first is bound twice,
        // which changes nothing in the result.
        const std::string other = Cp1252Bytes(namePart);
        const std::string p1 = NameSearchPattern(namePart);
        rc = db->Exec(PLAYERS_BY_NAME,
                      PgParams().Text(p1).Text(other.empty() ? p1 : NameSearchPattern(other)).Int8(PAGE_ROWS).Int8(
                          Offset(page)),
                      &r, m_timeoutMs);
    }
    if (rc != PG_OK) return Fail(*db);
    out->total = Total(r, 4);
    for (int i = 0; i < r.Rows(); ++i) out->rows.push_back({Str(r, i, 0), r.Int(i, 1), r.Int(i, 2), r.Int(i, 3)});
    return STORE_OK;
}

int WebStore::ReadProfile(const std::string& name, Profile* out) {
    std::string error;
    // The history is read first, from the connection info and not through the pool, so no pooled
    // connection is held while it runs. Its failure is stored by hand because there is no
    // PgConnection here for Fail.
    if (league::QueryLeagueHistory(m_connInfo, name, &out->history, m_timeoutMs, &error) != PG_OK) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_error = error;
        return STORE_DB;
    }
    Lease db(*this);
    if (!db.Ok()) return STORE_DB;
    PgResult bans, notes, shots;
    // The name is bound as raw bytes and compared exactly, unlike in the searches: a profile
    // belongs to one spelling.
    if (db->Exec(BANS_OF_PLAYER, PgParams().Bytes(name), &bans, m_timeoutMs) != PG_OK) return Fail(*db);
    if (db->Exec(NOTES_OF_PLAYER, PgParams().Bytes(name), &notes, m_timeoutMs) != PG_OK) return Fail(*db);
    if (db->Exec(SCREENSHOTS_OF_PLAYER, PgParams().Bytes(name).Int8(MAX_PROFILE_SCREENSHOTS), &shots, m_timeoutMs) !=
        PG_OK)
        return Fail(*db);
    for (int i = 0; i < shots.Rows(); ++i)
        out->screenshots.push_back({shots.Int(i, 0), Str(shots, i, 1), Str(shots, i, 2), shots.Int(i, 3), shots.Int(i, 4)});
    for (int i = 0; i < bans.Rows(); ++i) out->bans.push_back(BanFrom(bans, i));
    for (int i = 0; i < notes.Rows(); ++i)
        out->notes.push_back({notes.Int(i, 0), Str(notes, i, 1), Str(notes, i, 2), notes.Int(i, 3), Str(notes, i, 4)});
    const auto& h = out->history;
    // A player is unknown only when no source has anything. A name with nothing but a note, or
    // nothing but a ban, still has a profile.
    if (h.names.empty() && h.visits.empty() && h.offences.empty() && out->bans.empty() && out->notes.empty() &&
        out->screenshots.empty())
        return STORE_NOT_FOUND;
    return STORE_OK;
}

int WebStore::SearchBans(const std::string& namePart, const std::string& cidr, int page, BanPage* out,
                         BanCursor cursor) {
    Lease db(*this);
    if (!db.Ok()) return STORE_DB;
    PgResult r;
    int rc;
    // Four ways to read, tried in this order: by address, by name, from a cursor, and the plain
    // list by page number. The first two share the end of the method and leave older and newer
    // alone; the other two set them and return by themselves.
    if (!cidr.empty()) {
        rc = db->Exec(BANS_BY_ADDRESS, PgParams().Text(cidr).Int8(PAGE_ROWS).Int8(Offset(page)), &r, m_timeoutMs);
    } else if (!namePart.empty()) {
        const std::string other = Cp1252Bytes(namePart);
        const std::string p1 = NameSearchPattern(namePart);
        rc = db->Exec(BANS_BY_NAME,
                      PgParams().Text(p1).Text(other.empty() ? p1 : NameSearchPattern(other)).Int8(PAGE_ROWS).Int8(
                          Offset(page)),
                      &r, m_timeoutMs);
    } else if (cursor.Set()) {
        // If both sides of the cursor are set, before wins.
        const bool before = cursor.before > 0;
        rc = db->Exec(before ? BANS_BEFORE : BANS_AFTER,
                      PgParams().Int8(PAGE_ROWS + 1).Int8(before ? cursor.before : cursor.after), &r, m_timeoutMs);
        if (rc != PG_OK) return Fail(*db);
        // Counting is left out on this path, and -1 tells the caller that the total is not known.
        out->total = -1;
        const int rows = r.Rows();
        // Were PAGE_ROWS 3, going back from ban 50 could give 49, 48, 47, 46: the last is left out
        // and older becomes 47. Going forward could give 54, 53, 52, 51: the first is left out and
        // newer becomes 53.
        const bool more = rows > PAGE_ROWS;
        // The column has the same value in all rows, so the first will do. Without rows there is
        // nothing to read, and the other side counts as empty.
        const bool otherSide = rows > 0 && r.Int(0, 9) != 0;
        // The row beyond the page is the oldest going back, the newest going forward.
        for (int i = before ? 0 : (more ? 1 : 0); i < (before && more ? PAGE_ROWS : rows); ++i)
            out->rows.push_back(BanFrom(r, i));
        // The extra row speaks for the direction of travel, otherSide for the one come from. The
        // ids set below are cursors themselves: older is to be passed as before, newer as after,
        // and 0 means there is no such page.
        const bool older = before ? more : otherSide, newer = before ? otherSide : more;
        if (!out->rows.empty()) {
            out->older = older ? out->rows.back().id : 0;
            out->newer = newer ? out->rows.front().id : 0;
        }
        return STORE_OK;
    } else {
        // One row more than a page is asked for, but Offset still steps by PAGE_ROWS. The extra
        // row is the first of the next page and only shows that there is one.
        rc = db->Exec(BANS_ALL, PgParams().Int8(PAGE_ROWS + 1).Int8(Offset(page)), &r, m_timeoutMs);
        if (rc != PG_OK) return Fail(*db);
        out->total = Total(r, 9);
        for (int i = 0; i < std::min(r.Rows(), PAGE_ROWS); ++i) out->rows.push_back(BanFrom(r, i));
        if (!out->rows.empty()) {
            out->older = r.Rows() > PAGE_ROWS ? out->rows.back().id : 0;
            // The page number alone tells whether newer bans exist here, so no query is needed.
            // From this page on the reader can go by cursor instead of by offset.
            out->newer = page > 1 ? out->rows.front().id : 0;
        }
        return STORE_OK;
    }
    if (rc != PG_OK) return Fail(*db);
    out->total = Total(r, 9);
    for (int i = 0; i < r.Rows(); ++i) out->rows.push_back(BanFrom(r, i));
    return STORE_OK;
}

int WebStore::FindBan(int64_t id, BanRow* out) {
    Lease db(*this);
    if (!db.Ok()) return STORE_DB;
    PgResult r;
    if (db->Exec(BAN_BY_ID, PgParams().Int8(id), &r, m_timeoutMs) != PG_OK) return Fail(*db);
    if (!r.Rows()) return STORE_NOT_FOUND;
    *out = BanFrom(r, 0);
    return STORE_OK;
}

int WebStore::Offences(int page, OffencePage* out) {
    Lease db(*this);
    if (!db.Ok()) return STORE_DB;
    PgResult r;
    if (db->Exec(OFFENCES, PgParams().Int8(PAGE_ROWS).Int8(Offset(page)), &r, m_timeoutMs) != PG_OK) return Fail(*db);
    out->total = Total(r, 8);
    for (int i = 0; i < r.Rows(); ++i) {
        OffenceRow o{Str(r, i, 0), Str(r, i, 1), Str(r, i, 2), Str(r, i, 3), false, r.Int(i, 5), r.Int(i, 6),
                     r.Int(i, 7)};
        // A length above what arrived means the list was cut, most likely in the middle of a file
        // name. The rest of that line is dropped: "a.pk3\nb.p" becomes "a.pk3", and a single line
        // that was cut leaves nothing.
        o.filesCut = r.Int(i, 4) > static_cast<int64_t>(o.files.size());
        if (o.filesCut) {
            const size_t lf = o.files.rfind('\n');
            o.files.resize(lf == std::string::npos ? 0 : lf);
        }
        out->rows.push_back(std::move(o));
    }
    return STORE_OK;
}

int WebStore::Notes(int page, NotePage* out) {
    Lease db(*this);
    if (!db.Ok()) return STORE_DB;
    PgResult r;
    if (db->Exec(NOTES, PgParams().Int8(PAGE_ROWS).Int8(Offset(page)), &r, m_timeoutMs) != PG_OK) return Fail(*db);
    out->total = Total(r, 5);
    for (int i = 0; i < r.Rows(); ++i)
        out->rows.push_back({r.Int(i, 0), Str(r, i, 1), Str(r, i, 2), r.Int(i, 3), Str(r, i, 4)});
    return STORE_OK;
}

int WebStore::Audit(int page, AuditPage* out) {
    Lease db(*this);
    if (!db.Ok()) return STORE_DB;
    PgResult r;
    if (db->Exec(AUDIT, PgParams().Int8(PAGE_ROWS).Int8(Offset(page)), &r, m_timeoutMs) != PG_OK) return Fail(*db);
    out->total = Total(r, 6);
    for (int i = 0; i < r.Rows(); ++i)
        out->rows.push_back({r.Int(i, 0), r.Int(i, 1), Str(r, i, 2), Str(r, i, 3), Str(r, i, 4), Str(r, i, 5)});
    return STORE_OK;
}

// Works on a connection the caller owns and returns the league's code, not a STORE_ one; storing
// the error and closing are up to the caller, as Live does. *out is replaced only after all three
// reads have succeeded, so on failure it keeps its former contents.
int ReadLive(PgConnection& db, int timeoutMs, std::vector<LiveServerRow>* out) {
    PgResult servers, players, commands;
    int rc = db.Exec(LIVE_SERVERS, PgParams().Int8(STALE_SECONDS), &servers, timeoutMs);
    if (rc == PG_OK) rc = db.Exec(LIVE_PLAYERS, PgParams(), &players, timeoutMs);
    if (rc == PG_OK)
        rc = db.Exec(RECENT_COMMANDS_OF_SERVERS,
                     PgParams().Int8(static_cast<int64_t>(MAX_ANSWER_SHOWN)).Int8(RECENT_COMMANDS), &commands,
                     timeoutMs);
    if (rc != PG_OK) return rc;
    out->clear();
    for (int i = 0; i < servers.Rows(); ++i) {
        LiveServerRow s;
        s.server = Str(servers, i, 0);
        s.label = Str(servers, i, 1);
        s.address = Str(servers, i, 2);
        s.map = Str(servers, i, 3);
        s.gameType = Str(servers, i, 4);
        s.state = Str(servers, i, 5);
        s.players = servers.Int(i, 6);
        s.version = Str(servers, i, 7);
        s.seenAt = servers.Int(i, 8);
        s.stale = servers.Int(i, 9) != 0;
        out->push_back(std::move(s));
    }
    // Both lists are ordered by server, as the servers are.
    size_t at = 0;
    for (int i = 0; i < players.Rows(); ++i) {
        // Both lists are walked once, moving the server index forward only. With servers a and c
        // and players on a, b and c, the player on b moves the index to c, does not match and is
        // skipped, and the player on c is then placed.
        const std::string_view server = players.Bytes(i, 0);
        while (at < out->size() && (*out)[at].server < server) ++at;
        if (at == out->size()) break;
        // The reads are separate statements, so a player may belong to a server that was not in
        // the list a moment before. The index stays where it is, as the next player may belong to
        // that server.
        if ((*out)[at].server != server) continue;
        (*out)[at].live.push_back({players.Int(i, 1), Str(players, i, 2), Str(players, i, 3), players.Int(i, 4),
                                   Str(players, i, 5), players.Int(i, 6)});
    }
    at = 0;
    for (int i = 0; i < commands.Rows(); ++i) {
        CommandRow c = CommandFrom(commands, i);
        while (at < out->size() && (*out)[at].server < c.server) ++at;
        // Past the last server nothing further can match, since the remaining commands sort even
        // later.
        if (at == out->size()) break;
        if ((*out)[at].server == c.server) (*out)[at].commands.push_back(std::move(c));
    }
    return PG_OK;
}

int WebStore::Live(std::vector<LiveServerRow>* out) {
    Lease db(*this);
    if (!db.Ok()) return STORE_DB;
    // Live needs the lease until Fail has taken the message from the connection, so the result is
    // judged here and not in ReadLive.
    return ReadLive(*db, m_timeoutMs, out) == PG_OK ? STORE_OK : Fail(*db);
}

int WebStore::ServerKnown(const std::string& server, bool* known) {
    Lease db(*this);
    if (!db.Ok()) return STORE_DB;
    PgResult r;
    if (db->Exec(SERVER_KNOWN, PgParams().Text(server), &r, m_timeoutMs) != PG_OK) return Fail(*db);
    *known = r.Rows() > 0;
    return STORE_OK;
}

int WebStore::FindCommand(int64_t id, CommandRow* out) {
    Lease db(*this);
    if (!db.Ok()) return STORE_DB;
    PgResult r;
    // The length of the answer comes first and the id second, because QVR_COMMAND_COLUMNS claims
    // $1.
    if (db->Exec(COMMAND_BY_ID, PgParams().Int8(static_cast<int64_t>(MAX_ANSWER_SHOWN)).Int8(id), &r, m_timeoutMs) !=
        PG_OK)
        return Fail(*db);
    if (!r.Rows()) return STORE_NOT_FOUND;
    *out = CommandFrom(r, 0);
    return STORE_OK;
}

const char* AppealStateText(AppealState state) {
    switch (state) {
        case AppealState::Open: return "open";
        case AppealState::Lifted: return "ban lifted";
        case AppealState::Refused: return "refused";
    }
    // Reached for a number outside the enum, which AppealFrom may have cast from the database.
    return "open";
}

int WebStore::FindAppeal(int64_t id, AppealRow* out) {
    Lease db(*this);
    if (!db.Ok()) return STORE_DB;
    PgResult r;
    if (db->Exec(APPEAL_BY_ID, PgParams().Int8(id), &r, m_timeoutMs) != PG_OK) return Fail(*db);
    if (!r.Rows()) return STORE_NOT_FOUND;
    *out = AppealFrom(r, 0);
    return STORE_OK;
}

int WebStore::Appeals(int page, std::vector<AppealRow>* out, int64_t* total) {
    Lease db(*this);
    if (!db.Ok()) return STORE_DB;
    PgResult r;
    if (db->Exec(APPEALS, PgParams().Int8(PAGE_ROWS).Int8(Offset(page)), &r, m_timeoutMs) != PG_OK) return Fail(*db);
    *total = Total(r, 11);
    for (int i = 0; i < r.Rows(); ++i) out->push_back(AppealFrom(r, i));
    return STORE_OK;
}

int WebStore::AddAppeal(int64_t banId, const std::string& body, const std::string& contact, const std::string& address,
                        int64_t* id) {
    Lease db(*this);
    if (!db.Ok()) return STORE_DB;
    PgResult r;
    // Two results are kept apart: rc says whether the database did its part, outcome whether the
    // appeal is allowed. Each step runs only while both are good, so the first failure or refusal
    // falls through to the end.
    int outcome = STORE_OK;
    int rc = db->Exec("BEGIN", m_timeoutMs);
    // The lock lasts until the transaction ends and has to come before the counts. Taken after
    // them, two appeals could both count before either was inserted, and both would pass.
    if (rc == PG_OK) rc = db->Exec(APPEAL_LOCK, PgParams().Int8(APPEAL_LOCK_KEY), nullptr, m_timeoutMs);
    if (rc == PG_OK)
        rc = db->Exec(APPEALS_FROM_ADDRESS, PgParams().Text(address).Int8(APPEAL_WINDOW_HOURS), &r, m_timeoutMs);
    // A count gives one row even when it finds nothing, so no test on Rows() is needed. The
    // comparison is >=, because the appeal being made is not yet in the count.
    if (rc == PG_OK && r.Int(0, 0) >= APPEALS_PER_ADDRESS) outcome = STORE_LIMIT_ADDRESS;
    if (rc == PG_OK && outcome == STORE_OK) rc = db->Exec(OPEN_APPEAL_OF_BAN, PgParams().Int8(banId), &r, m_timeoutMs);
    if (rc == PG_OK && outcome == STORE_OK && r.Int(0, 0) > 0) outcome = STORE_LIMIT_NAME;
    if (rc == PG_OK && outcome == STORE_OK)
        rc = db->Exec(ADD_APPEAL, PgParams().Int8(banId).Text(body).Text(contact).Text(address), &r, m_timeoutMs);
    if (rc == PG_OK && outcome == STORE_OK) {
        if (r.Rows()) *id = r.Int(0, 0);
        else outcome = STORE_NOT_FOUND;
    }
    // A refusal ends in ROLLBACK, which releases the lock and lets the connection go back to the
    // pool usable. The refusal is reported only if that succeeds; otherwise Fail closes the
    // connection.
    if (rc == PG_OK) rc = db->Exec(outcome == STORE_OK ? "COMMIT" : "ROLLBACK", m_timeoutMs);
    return rc == PG_OK ? outcome : Fail(*db);
}

int WebStore::AnswerAppeal(int64_t id, AppealState state, const std::string& reply, const Writer& w) {
    AppealRow appeal;
    // The appeal and its ban are read before the transaction, each on a lease that is given back
    // at once. Were this method's own lease taken first, one answer would hold two connections.
    int found = FindAppeal(id, &appeal);
    if (found != STORE_OK) return found;
    // A quick way out for the usual case. It does not settle a race, since someone may answer
    // after this read; ANSWER_APPEAL checks the state again.
    if (appeal.state != AppealState::Open) return STORE_ANSWERED;
    BanRow ban;
    bool haveBan = false;
    // A refusal touches no ban, and a banId of 0 is an appeal without one. A database failure
    // stops here, while a missing ban still lets the appeal be answered.
    if (state == AppealState::Lifted && appeal.banId > 0) {
        found = FindBan(appeal.banId, &ban);
        if (found == STORE_DB) return found;
        haveBan = found == STORE_OK;  // a ban lifted or ended since has nothing left to lift
    }
    Lease db(*this);
    if (!db.Ok()) return STORE_DB;
    PgResult r;
    int rc = db->Exec("BEGIN", m_timeoutMs);
    if (rc == PG_OK)
        rc = db->Exec(ANSWER_APPEAL,
                      PgParams().Int8(id).Int2(static_cast<int16_t>(state)).Text(reply).Text(Who(w)), &r, m_timeoutMs);
    // No row means that another answer came in since the read above. The transaction is ended
    // properly so that the connection can be used again.
    if (rc == PG_OK && !r.Rows()) {
        rc = db->Exec("ROLLBACK", m_timeoutMs);
        return rc == PG_OK ? STORE_ANSWERED : Fail(*db);
    }
    const std::string detail = "appeal " + std::to_string(id) + " of " + DisplayText(appeal.player) +
                               (reply.empty() ? "" : ", reply: " + reply);
    if (rc == PG_OK)
        rc = db->Exec(ADD_AUDIT,
                      PgParams().Text(Who(w)).Text(w.address).Text(state == AppealState::Lifted ? "appeal lifted"
                                                                                              : "appeal refused")
                          .Text(detail),
                      nullptr, m_timeoutMs);
    if (rc != PG_OK) return Fail(*db);
    if (haveBan) {
        // The lift, its feed change and its audit go in the same transaction.
        int64_t seq = 0;
        // From here PushChange owns the transaction: it skips BEGIN because of the last argument,
        // and it does the COMMIT. If it fails, the connection is closed and the appeal stays open,
        // so an appeal is not marked as lifted while its ban still stands. The audit gets two
        // entries, one for the appeal and one for the unban.
        return PushChange(*db, 2, ban, ban.end, w, "appeal " + std::to_string(id), "unban", &seq, true);
    }
    rc = db->Exec("COMMIT", m_timeoutMs);
    return rc == PG_OK ? STORE_OK : Fail(*db);
}

int WebStore::ScreenshotImage(int64_t id, std::string* jpeg) {
    Lease db(*this);
    if (!db.Ok()) return STORE_DB;
    PgResult r;
    if (db->Exec(SCREENSHOT_IMAGE, PgParams().Int8(id), &r, m_timeoutMs) != PG_OK) return Fail(*db);
    if (!r.Rows()) return STORE_NOT_FOUND;
    *jpeg = Str(r, 0, 0);
    return STORE_OK;
}

int WebStore::Samples(const std::string& server, int64_t seconds, int64_t bucketSeconds, std::vector<SamplePoint>* out) {
    Lease db(*this);
    if (!db.Ok()) return STORE_DB;
    PgResult r;
    if (db->Exec(SAMPLES, PgParams().Text(server).Int8(seconds).Int8(bucketSeconds), &r, m_timeoutMs) != PG_OK)
        return Fail(*db);
    for (int i = 0; i < r.Rows(); ++i) out->push_back({r.Int(i, 0), r.Int(i, 1)});
    return STORE_OK;
}

// ---- writes -----------------------------------------------------------------

int WebStore::SendCommand(const std::string& server, const std::string& command, const std::string& arguments,
                          const Writer& w, int64_t* id) {
    // The command and its audit entry go in one transaction, so neither is there without the
    // other. STORE_OK means the command was stored, not that a server ran it; FindCommand shows
    // whether it was taken and done.
    Lease db(*this);
    if (!db.Ok()) return STORE_DB;
    PgResult r;
    int rc = db->Exec("BEGIN", m_timeoutMs);
    if (rc == PG_OK)
        rc = db->Exec(SEND_COMMAND, PgParams().Text(server).Text(command).Text(arguments).Text(Who(w)), &r,
                      m_timeoutMs);
    // Set before the COMMIT, so the id counts only when STORE_OK is returned.
    if (rc == PG_OK) *id = r.Int(0, 0);
    if (rc == PG_OK)
        rc = db->Exec(ADD_AUDIT,
                      PgParams().Text(Who(w)).Text(w.address).Text("command").Text(
                          server + ": " + command + (arguments.empty() ? "" : " " + arguments)),
                      nullptr, m_timeoutMs);
    if (rc == PG_OK) rc = db->Exec("COMMIT", m_timeoutMs);
    return rc == PG_OK ? STORE_OK : Fail(*db);
}

int WebStore::PushChange(PgConnection& db, int action, const BanRow& ban, int64_t end, const Writer& w,
                         const std::string& reason, const std::string& auditAction, int64_t* seq, bool inTransaction) {
    uint32_t address = 0;
    if (!ban.address.empty() && !ParseIpv4(ban.address, &address)) address = 0;
    // The league's feed gets the name with this addition, while the audit below uses the bare
    // name.
    const std::string actor = Who(w) + " on the web";
    PgResult r;
    int rc = inTransaction ? PG_OK : db.Exec("BEGIN", m_timeoutMs);
    if (rc == PG_OK)
        rc = db.Exec(PUSH_BAN_CHANGE,
                     PgParams()
                         .Uuid(league::NewChangeId())
                         .Text(actor)
                         .Int2(static_cast<int16_t>(action))
                         .Int2(static_cast<int16_t>(ban.kind))
                         .Bytes(ban.name)
                         .Int8(address)
                         .Int8(ban.start)
                         .Int8(end)
                         .Text(actor)
                         .Text(reason),
                     &r, m_timeoutMs);
    if (rc == PG_OK) *seq = r.Int(0, 0);
    // Needed for a new end alone: the ban goes on under the new seq, and the join on seq would no
    // longer find what qvrweb kept under the old one. It runs after the push because its row is
    // named by the seq just received.
    if (rc == PG_OK && action == 3)
        rc = db.Exec(KEEP_OLD_REASON, PgParams().Int8(*seq).Text(ban.actor).Text(ban.reason), nullptr, m_timeoutMs);
    // Names are raw bytes and may not be valid text, so the audit gets them through DisplayText.
    std::string detail = (ban.kind == 1 ? "by name " : "by address ") + DisplayText(ban.name);
    if (ban.kind == 2) detail += " " + ban.address;
    // For a lift, end is just the ban's former end, so the audit leaves it out.
    if (action != 2) detail += ", until " + UtcText(end);
    if (!reason.empty()) detail += ", reason: " + reason;
    if (rc == PG_OK)
        rc = db.Exec(ADD_AUDIT, PgParams().Text(Who(w)).Text(w.address).Text(auditAction).Text(detail), nullptr,
                     m_timeoutMs);
    // Commits in either case, also when the caller sent the BEGIN, so a caller can add nothing to
    // the transaction after this method returns.
    if (rc == PG_OK) rc = db.Exec("COMMIT", m_timeoutMs);
    return rc == PG_OK ? STORE_OK : Fail(db);
}

int WebStore::AddBan(const BanRequest& ban, const Writer& w, int64_t* seq) {
    Lease db(*this);
    if (!db.Ok()) return STORE_DB;
    BanRow row;
    row.kind = ban.kind;
    row.name = ban.name;
    if (ban.kind == 2) {
        const uint32_t a = ban.address;
        row.address = std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
                      std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
    }
    // The clock is read once, so the length of the ban is exactly the minutes asked for.
    row.start = Now();
    return PushChange(*db, 1, row, EndAfter(row.start, ban.minutes), w, ban.reason, "ban", seq);
}

int WebStore::LiftBan(int64_t id, const Writer& w, const std::string& reason) {
    // The ban is read first because the change describes it in full, with kind, name, address and
    // start, and not by its id. FindBan has given its connection back before this method takes
    // one.
    BanRow ban;
    const int rc = FindBan(id, &ban);
    if (rc != STORE_OK) return rc;
    Lease db(*this);
    if (!db.Ok()) return STORE_DB;
    int64_t seq = 0;
    return PushChange(*db, 2, ban, ban.end, w, reason, "unban", &seq);
}

int WebStore::SetBanEnd(int64_t id, int64_t minutes, const Writer& w, const std::string& reason) {
    BanRow ban;
    const int rc = FindBan(id, &ban);
    if (rc != STORE_OK) return rc;
    Lease db(*this);
    if (!db.Ok()) return STORE_DB;
    int64_t seq = 0;
    // The minutes count from now and not from the start of the ban: 60 for a ban made yesterday
    // ends it an hour from now, and 0 makes it last forever. The start itself stays as it was.
    return PushChange(*db, 3, ban, EndAfter(Now(), minutes), w, reason, "ban end", &seq);
}

int WebStore::AddNote(const std::string& player, const std::string& body, const Writer& w) {
    Lease db(*this);
    if (!db.Ok()) return STORE_DB;
    int rc = db->Exec("BEGIN", m_timeoutMs);
    // The note keeps the player's name as raw bytes, so NOTES_OF_PLAYER finds it by exact
    // comparison; the audit gets the readable form.
    if (rc == PG_OK) rc = db->Exec(ADD_NOTE, PgParams().Bytes(player).Text(Who(w)).Text(body), nullptr, m_timeoutMs);
    if (rc == PG_OK)
        rc = db->Exec(ADD_AUDIT,
                      PgParams().Text(Who(w)).Text(w.address).Text("note").Text(DisplayText(player) + ": " + body),
                      nullptr, m_timeoutMs);
    if (rc == PG_OK) rc = db->Exec("COMMIT", m_timeoutMs);
    return rc == PG_OK ? STORE_OK : Fail(*db);
}

// For entries that go with no write of this store. The caller gets no result, so a lost entry
// shows only in Error().
void WebStore::AuditOnly(const Writer& w, const std::string& action, const std::string& detail) {
    Lease db(*this);
    if (db.Ok() &&
        db->Exec(ADD_AUDIT, PgParams().Text(Who(w)).Text(w.address).Text(action).Text(detail), nullptr, m_timeoutMs) !=
            PG_OK)
        Fail(*db);
}

}  // namespace qvr::web
