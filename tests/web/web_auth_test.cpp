// Who may do what, the secrets of sessions and CSRF, passwords, and where
// qvrweb may listen.
#include <gtest/gtest.h>
#include <sodium.h>

#include "web/web_auth.h"
#include "web/web_config.h"

namespace qvr::web {
namespace {

// An empty `servers` list means no restriction: the moderator built without one may change a ban
// on "West 2", while the one given {"East 1"} may not.
Principal Of(Role role, std::vector<std::string> servers = {}) {
    Principal p;
    p.name = "someone";
    p.role = role;
    p.servers = std::move(servers);
    return p;
}

TEST(WebRoles, TableOfRoleAndAction) {
    // The admin carries a server list on purpose. Its rows still expect "West 2" and the empty
    // server to be allowed, so the role must outweigh the list.
    const Principal viewer = Of(Role::Viewer), moderator = Of(Role::Moderator),
                    eastOnly = Of(Role::Moderator, {"East 1"}), admin = Of(Role::Admin, {"East 1"});
    // `who` points at the principals above, so they must outlive the table.
    struct Case {
        const Principal* who;
        Action action;
        // Empty when the action names no server. A principal limited to some servers fails such a
        // ban, and also fails any name not on its list, such as "alice on the web".
        std::string server;
        bool allowed;
    } cases[] = {
        {&viewer, Action::Read, "", true},              {&viewer, Action::SeeAddresses, "", false},
        {&viewer, Action::AddBan, "", false},           {&viewer, Action::ChangeBan, "East 1", false},
        {&viewer, Action::WriteNote, "", false},        {&viewer, Action::ReadAudit, "", false},
        {&moderator, Action::SeeAddresses, "", true},   {&moderator, Action::AddBan, "", true},
        {&moderator, Action::ChangeBan, "West 2", true}, {&moderator, Action::WriteNote, "", true},
        {&moderator, Action::ReadAudit, "", false},     {&moderator, Action::ManageAccounts, "", false},
        {&eastOnly, Action::AddBan, "", false},         // a league-wide ban needs every server
        {&eastOnly, Action::ChangeBan, "East 1", true}, {&eastOnly, Action::ChangeBan, "West 2", false},
        {&eastOnly, Action::ChangeBan, "alice on the web", false},
        {&admin, Action::AddBan, "", true},             {&admin, Action::ChangeBan, "West 2", true},
        {&admin, Action::ReadAudit, "", true},          {&admin, Action::ManageAccounts, "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Allowed(*c.who, c.action, c.server), c.allowed)
            << RoleName(c.who->role) << " " << static_cast<int>(c.action) << " " << c.server;
}

TEST(WebRoles, ViewersSeeAddressesMaskedTo24) {
    EXPECT_EQ(AddressFor(Of(Role::Viewer), "10.0.0.22"), "10.0.0.0/24");
    EXPECT_EQ(AddressFor(Of(Role::Moderator), "10.0.0.22"), "10.0.0.22");
    EXPECT_EQ(AddressFor(Of(Role::Viewer), ""), "");
}

// The hash must be repeatable, or a token sent later could not be matched with its stored hash. It
// must also not contain the token itself.
TEST(WebSecrets, TokensAreRandomAndOnlyTheirHashIsKept) {
    const std::string a = NewToken(), b = NewToken();
    EXPECT_EQ(a.size(), 64u);
    EXPECT_NE(a, b);
    EXPECT_EQ(TokenHash(a), TokenHash(a));
    EXPECT_NE(TokenHash(a), TokenHash(b));
    EXPECT_EQ(TokenHash(a).find(a), std::string::npos);
}

TEST(WebSecrets, CsrfTokenBelongsToItsSession) {
    const std::string session = NewToken(), other = NewToken();
    const std::string csrf = CsrfFor(session);
    EXPECT_NE(csrf, session);
    EXPECT_TRUE(CsrfMatches(csrf, session));
    // Each row breaks one thing: nothing sent, another session's token, a token one character
    // short, no session, and the session token sent in place of the CSRF token.
    struct Case {
        std::string sent;
        std::string session;
    } refused[] = {{"", session}, {CsrfFor(other), session}, {csrf.substr(1), session}, {csrf, ""}, {session, session}};
    for (const Case& c : refused) EXPECT_FALSE(CsrfMatches(c.sent, c.session)) << c.sent;
}

TEST(WebSecrets, PasswordsAreArgon2idHashes) {
    // sodium_init returns 0 the first time, 1 if already initialised and -1 on failure, so a
    // repeated call still passes.
    ASSERT_GE(sodium_init(), 0);
    const std::string hash = HashPassword("correct horse");
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // check.
    EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u);
    EXPECT_TRUE(VerifyPassword(hash, "correct horse"));
    EXPECT_FALSE(VerifyPassword(hash, "correct horsE"));
    EXPECT_FALSE(VerifyPassword("", "anything"));  // no account
    // A malformed hash must simply fail to verify, just as the empty one does.
    EXPECT_FALSE(VerifyPassword("not a hash", "anything"));
}

TEST(WebSecrets, AccountNames) {
    for (const char* ok : {"alice", "Bob_2", "a.b-c"}) EXPECT_TRUE(ValidAccountName(ok)) << ok;
    // The last two are bytes outside ASCII and a name of 33 characters, made only of letters and
    // digits, so its length alone rules it out.
    for (const char* bad : {"", "has space", "<b>", "\xC3\xA9", "abcdefghijklmnopqrstuvwxyz0123456"})
        EXPECT_FALSE(ValidAccountName(bad)) << bad;
}

TEST(WebListen, LoopbackOnlyUnlessHttpsOrAProxy) {
    struct Case {
        std::string text;
        bool parses;
        std::string host;
        uint16_t port;
        bool loopback;
    } cases[] = {
        {"127.0.0.1:8080", true, "127.0.0.1", 8080, true}, {"127.1.2.3:1", true, "127.1.2.3", 1, true},
        {"[::1]:8443", true, "::1", 8443, true},           {"localhost:80", true, "localhost", 80, true},
        {"0.0.0.0:8080", true, "0.0.0.0", 8080, false},    {"192.0.2.7:8080", true, "192.0.2.7", 8080, false},
        {"[::]:8080", true, "::", 8080, false},            {"127.0.0.1", false, "", 0, false},
        {"127.0.0.1:99999", false, "", 0, false},          {":8080", false, "", 0, false},
        {"::1:8080", false, "", 0, false},
    };
    for (const Case& c : cases) {
        std::string host;
        uint16_t port = 0;
        ASSERT_EQ(ParseListen(c.text, &host, &port), c.parses) << c.text;
        // Rows that must not parse hold only filler for host and port, so there is nothing more to
        // compare.
        if (!c.parses) continue;
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(IsLoopback(host), c.loopback) << c.text;
    }
}

}  // namespace
}  // namespace qvr::web
