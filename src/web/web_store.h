// WebStore: every read and write qvrweb makes in the league database. Each
// statement is a constant of this file with its values as parameters; names
// travel as bytea, as the scanners keep them. Ban changes go through the
// league's feed function qvr_push_ban_change, exactly as a scanner's, so they
// reach every scanner.
//
// DESIGN. A small pool of connections, one taken by each request for its
// statements and given back after (a broken one is dropped and made anew at
// the next take). The pool's lock guards only the list of idle connections.
// Every read is bounded (LIMIT, and file lists cut); every answer carries how
// many rows there were in all.
//
// Threads: any thread may call; each call uses its own connection.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "league/league_types.h"
#include "league/pg_connection.h"
#include "web/web_auth.h"

namespace qvr::web {

inline constexpr int STORE_OK = 0;
inline constexpr int STORE_NOT_FOUND = -50;  // no such row
inline constexpr int STORE_EXISTS = -51;     // an account of that name exists
inline constexpr int STORE_DB = -52;         // the database failed or could not be reached (*Error())
inline constexpr int STORE_LIMIT_ADDRESS = -53;  // too many appeals from this address of late
inline constexpr int STORE_LIMIT_NAME = -54;     // this ban has an open appeal already
inline constexpr int STORE_ANSWERED = -55;       // the appeal was answered already

inline constexpr int PAGE_ROWS = 50;
inline constexpr int MAX_PAGE = 10000;

struct Paged {
    int64_t total = 0;  // rows in all
};

struct PlayerRow {
    std::string name;  // bytes
    int64_t lastSeen = 0, visits = 0, servers = 0;
};
struct PlayerPage : Paged {
    std::vector<PlayerRow> rows;
};

struct BanRow {
    int64_t id = 0;
    int kind = 1;  // 1 by name, 2 by address
    std::string name;
    std::string address;  // dotted
    int64_t start = 0, end = 0;
    std::string server;  // where it was made
    std::string actor, reason;  // who made it and why, as the league keeps them; empty when unknown
};
struct BanPage : Paged {
    std::vector<BanRow> rows;
    // The whole list's neighbours of this page: `older` is the cursor
    // (`before`) of the next older page, `newer` (`after`) of the next newer
    // one; 0 when there is none. A page taken at a cursor has total -1: the
    // count of every ban would cost it ten times its rows.
    int64_t older = 0, newer = 0;
};

// Where a page of the whole bans list starts: from the newest ban (both 0),
// just older than the ban `before`, or just newer than the ban `after`. A
// page taken this way costs its own rows wherever it is in the list, where
// a page number costs every row before it.
struct BanCursor {
    int64_t before = 0, after = 0;
    bool Set() const { return before > 0 || after > 0; }
};

struct OffenceRow {
    std::string name, address, server, files;
    bool filesCut = false;
    int64_t offences = 0, firstSeen = 0, lastSeen = 0;
};
struct OffencePage : Paged {
    std::vector<OffenceRow> rows;
};

struct NoteRow {
    int64_t id = 0;
    std::string player;  // bytes
    std::string author;
    int64_t at = 0;
    std::string body;
};
struct NotePage : Paged {
    std::vector<NoteRow> rows;
};

struct AuditRow {
    int64_t id = 0, at = 0;
    std::string actor, address, action, detail;
};
struct AuditPage : Paged {
    std::vector<AuditRow> rows;
};

struct AccountRow {
    int64_t id = 0;
    std::string name;
    Role role = Role::Viewer;
    std::vector<std::string> servers;
    bool disabled = false;
    int64_t createdAt = 0;
};

struct ScreenshotRow {
    int64_t id = 0;
    std::string server, address;  // dotted
    int64_t takenAt = 0, bytes = 0;
};

struct Profile {
    league::LeagueHistory history;
    std::vector<BanRow> bans;
    std::vector<NoteRow> notes;
    std::vector<ScreenshotRow> screenshots;  // newest first, at most MAX_PROFILE_SCREENSHOTS
};
inline constexpr int MAX_PROFILE_SCREENSHOTS = 50;

// A server's player count over a time: the most in each bucket of
// `bucketSeconds`, oldest first.
struct SamplePoint {
    int64_t at = 0, players = 0;
};

// ---- appeals ----
enum class AppealState : int16_t { Open = 1, Lifted = 2, Refused = 3 };  // stored
const char* AppealStateText(AppealState state);  // "open", "ban lifted", "refused"
struct AppealRow {
    int64_t id = 0, banId = 0;
    std::string player;  // bytes
    std::string body, contact, address;
    int64_t at = 0;
    AppealState state = AppealState::Open;
    std::string reply, repliedBy;
    int64_t repliedAt = 0;
};
inline constexpr int APPEALS_PER_ADDRESS = 3;  // in APPEAL_WINDOW_HOURS
inline constexpr int APPEAL_WINDOW_HOURS = 24;

// ---- the league live ----
struct LivePlayerRow {
    int64_t slot = 0;
    std::string name;     // bytes as the game server lists them
    std::string address;  // dotted
    int64_t ping = 0;
    std::string scan;     // "clean", "bad", "not scanned", "no client"
    int64_t joinedAt = 0;
};
struct CommandRow {
    int64_t id = 0;
    std::string server, command, arguments, requestedBy;
    int64_t requestedAt = 0;
    bool taken = false, done = false, ok = false;
    std::string answer;  // cut to MAX_ANSWER_SHOWN bytes
};
struct LiveServerRow {
    std::string server, label, address, map, gameType, state, version;
    int64_t players = 0, seenAt = 0;
    bool stale = false;  // no word from its scanner for more than STALE_SECONDS
    std::vector<LivePlayerRow> live;
    std::vector<CommandRow> commands;  // the newest RECENT_COMMANDS, newest first
};
inline constexpr int STALE_SECONDS = 90;
inline constexpr int RECENT_COMMANDS = 10;
inline constexpr size_t MAX_ANSWER_SHOWN = 4000;

// Every server of the league with its players and its recent commands, on
// `db` (the live hub's own connection, or one of the pool).
int ReadLive(league::PgConnection& db, int timeoutMs, std::vector<LiveServerRow>* out);

// A ban change asked on the web: by name (kind 1) or by address (kind 2).
struct BanRequest {
    int kind = 1;
    std::string name;       // bytes, at most 31
    uint32_t address = 0;   // host order
    int64_t minutes = 0;    // 0: forever
    std::string reason;
};

// Who wrote and from where, for the audit.
struct Writer {
    const Principal* who = nullptr;
    std::string address;
};

class WebStore {
public:
    explicit WebStore(std::string connInfo, int timeoutMs = 8000);
    ~WebStore();
    WebStore(const WebStore&) = delete;
    WebStore& operator=(const WebStore&) = delete;

    // Makes or migrates the schema and tries the trigram index. STORE_OK or
    // STORE_DB; *note tells what happened to the index.
    int Prepare(std::string* error, std::string* note);

    // ---- accounts (the command line) ----
    int AddAccount(const std::string& name, const std::string& hash, Role role, const std::vector<std::string>& servers);
    int SetPassword(const std::string& name, const std::string& hash);
    int SetRole(const std::string& name, Role role, const std::vector<std::string>& servers);
    int Disable(const std::string& name);  // also ends its sessions
    // A new API token with a role; the token itself to *token (shown once).
    int AddToken(const std::string& label, Role role, const std::vector<std::string>& servers, std::string* token);
    std::vector<AccountRow> Accounts();

    // ---- logins and sessions ----
    // Minutes until another try is allowed for the name or address, 0 when it is.
    int64_t LoginLockMinutes(const std::string& name, const std::string& address);
    void RecordLoginFailure(const std::string& name, const std::string& address);
    // The account's id, hash, role and servers, for a login; STORE_NOT_FOUND
    // when there is none or it is disabled.
    int FindLogin(const std::string& name, int64_t* id, std::string* hash);
    int CreateSession(const std::string& tokenHash, int64_t accountId, const std::string& address);
    // The account of a session in use (its idle time restarts), or nothing.
    std::optional<Principal> SessionPrincipal(const std::string& tokenHash);
    std::optional<Principal> TokenPrincipal(const std::string& tokenHash);
    void EndSession(const std::string& tokenHash);

    // ---- reads ----
    // By a part of a name (case-insensitive), or by an address or prefix
    // (`cidr`, e.g. "10.0.0.0/24") when it is not empty.
    int SearchPlayers(const std::string& namePart, const std::string& cidr, int page, PlayerPage* out);
    int ReadProfile(const std::string& name, Profile* out);
    // The whole list (both texts empty) at `cursor` when it is set, else at
    // the page number; a search always by its page number.
    int SearchBans(const std::string& namePart, const std::string& cidr, int page, BanPage* out,
                   BanCursor cursor = {});
    int FindBan(int64_t id, BanRow* out);
    int Offences(int page, OffencePage* out);
    int Notes(int page, NotePage* out);
    int Audit(int page, AuditPage* out);
    int Live(std::vector<LiveServerRow>* out);
    // Whether the league knows the server (a row in qvr_servers).
    int ServerKnown(const std::string& server, bool* known);
    int FindCommand(int64_t id, CommandRow* out);
    // The stored image of a screenshot (its bytes as the client sent them).
    int ScreenshotImage(int64_t id, std::string* jpeg);
    int FindAppeal(int64_t id, AppealRow* out);
    // Open appeals first (oldest first), then the answered ones, newest first.
    int Appeals(int page, std::vector<AppealRow>* out, int64_t* total);
    // An appeal against the ban `banId` from `address` (the public page):
    // its number to *id; STORE_NOT_FOUND (no such ban), STORE_LIMIT_ADDRESS
    // or STORE_LIMIT_NAME.
    int AddAppeal(int64_t banId, const std::string& body, const std::string& contact, const std::string& address,
                  int64_t* id);
    // Answers an open appeal (lifting its ban when `state` is Lifted, in the
    // same way as LiftBan); STORE_ANSWERED when it was answered already.
    int AnswerAppeal(int64_t id, AppealState state, const std::string& reply, const Writer& w);
    int Samples(const std::string& server, int64_t seconds, int64_t bucketSeconds, std::vector<SamplePoint>* out);

    // ---- writes (each also written to the audit) ----
    // The feed's seq of the change to *seq.
    int AddBan(const BanRequest& ban, const Writer& w, int64_t* seq);
    int LiftBan(int64_t id, const Writer& w, const std::string& reason);
    int SetBanEnd(int64_t id, int64_t minutes, const Writer& w, const std::string& reason);
    int AddNote(const std::string& player, const std::string& body, const Writer& w);
    // A command for a server's scanner (qvr_send_command); its id to *id.
    int SendCommand(const std::string& server, const std::string& command, const std::string& arguments,
                    const Writer& w, int64_t* id);
    void AuditOnly(const Writer& w, const std::string& action, const std::string& detail);

    const std::string& ConnInfo() const { return m_connInfo; }
    std::string Error() const;

private:
    class Lease;
    std::unique_ptr<league::PgConnection> Take();
    void Give(std::unique_ptr<league::PgConnection> db);
    int Fail(league::PgConnection& db);
    int PushChange(league::PgConnection& db, int action, const BanRow& ban, int64_t end, const Writer& w,
                   const std::string& reason, const std::string& auditAction, int64_t* seq, bool inTransaction = false);

    std::string m_connInfo;
    int m_timeoutMs;
    mutable std::mutex m_lock;
    std::vector<std::unique_ptr<league::PgConnection>> m_idle;  // guarded by m_lock
    std::string m_error;                                        // guarded by m_lock
};

// The LIKE pattern qvrweb's name search gives the database for a part of a
// name: the bytes as encode(name, 'escape') writes them, lower-cased, with
// LIKE's own characters escaped by '!'.
std::string NameSearchPattern(std::string_view bytes);
// The Windows-1252 bytes of UTF-8 text, when every character has one and
// some differ from the UTF-8 bytes; empty otherwise.
std::string Cp1252Bytes(std::string_view utf8);
// "10.0.0.22" -> "10.0.0.22/32", "10.0." or "10.0" -> "10.0.0.0/16",
// "10.0.0.0/24" as it is; false when the text is no address or prefix.
bool AddressQuery(std::string_view text, std::string* cidr);
// Dotted IPv4 to host order; false when it is not one.
bool ParseIpv4(std::string_view text, uint32_t* out);

}  // namespace qvr::web
