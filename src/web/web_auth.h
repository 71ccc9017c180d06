// Who may do what on qvrweb, and the secrets that say who someone is:
// passwords (argon2id through libsodium's crypto_pwhash_str), session and
// API tokens (256 random bits, kept in the database only as their hash) and
// the CSRF token of a session (derived from the session token, so every
// qvrweb process behind a proxy knows it without storing it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qvr::web {

// The values are stored (qvrweb_accounts.role) and so fixed.
enum class Role : int16_t { Viewer = 1, Moderator = 2, Admin = 3 };

// "viewer", "moderator", "admin"; false for any other text.
bool ParseRole(std::string_view text, Role* out);
const char* RoleName(Role role);

// The one asking: an account through its session, or an API token.
struct Principal {
    int64_t accountId = 0;     // 0 for an API token
    std::string name;          // the account's name, or "token LABEL"
    Role role = Role::Viewer;
    // The servers a moderator is limited to; empty: every server.
    std::vector<std::string> servers;
    bool viaToken = false;
};

enum class Action {
    Read,            // every page and read of the API
    SeeAddresses,    // full addresses (a viewer sees them masked to /24)
    AddBan,          // a ban of the league (every server)
    ChangeBan,       // lift a ban or change its end (of a ban made on `server`)
    WriteNote,
    Command,         // say, kick, screenshot on `server`
    ReadAppeals,     // the appeals with their contacts (answering one is ChangeBan of its ban)
    ReadAudit,
    ManageAccounts,
};

// Whether `who` may do `action`; `server` is the server the action concerns
// (for ChangeBan the server the ban was made on). A moderator limited to some
// servers acts only there: a league-wide ban needs a moderator of every
// server or an admin.
bool Allowed(const Principal& who, Action action, std::string_view server = {});

// An address for `who`: as it is, or masked to its /24 ("10.0.0.0/24") when
// `who` may not see addresses. `dotted` is an IPv4 address in dotted form.
std::string AddressFor(const Principal& who, const std::string& dotted);

// ---- secrets ----------------------------------------------------------------

// 32 random bytes as 64 hex digits.
std::string NewToken();
// What the database keeps of a session or API token: its BLAKE2b-256 hash.
std::string TokenHash(std::string_view token);
// The CSRF token of the session (or pre-login cookie) `token`: 64 hex digits.
std::string CsrfFor(std::string_view token);
// Compares the CSRF token a request sent with the one of its session, in
// constant time; false for an empty one.
bool CsrfMatches(std::string_view sent, std::string_view sessionToken);

// crypto_pwhash_str of `password` (argon2id, interactive limits); empty when
// it failed (out of memory).
std::string HashPassword(std::string_view password);
// Whether `password` is the one of `hash`. An empty hash (no such account)
// still costs one verification, so a name that exists takes no longer to
// refuse than one that does not.
bool VerifyPassword(std::string_view hash, std::string_view password);

// Account names: 1 to 32 of letters, digits, '.', '-' and '_'.
bool ValidAccountName(std::string_view name);

}  // namespace qvr::web
