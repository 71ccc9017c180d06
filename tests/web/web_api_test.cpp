// qvrweb's JSON API against a real PostgreSQL server and a real qvrweb
// process: the role of each caller against every endpoint, sessions and
// their CSRF tokens, the login lock, bad input, bans going through the
// league's feed, the search, and where qvrweb agrees to listen.
#include <gtest/gtest.h>
#include <httplib.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <nlohmann/json.hpp>

#include "support/wait_until.h"
#include "web/web_rig.h"

namespace qvr::webtest {
namespace {

using Json = nlohmann::json;
// Drives a real qvrweb process over HTTP and checks both its answers and what they leave in the
// database. Rig() builds one shared rig at first use, with accounts, visits and live rows; Login
// and Send talk to its web process, while Rig().Sql reads or changes the tables directly, in place
// of a scanner or of time passing. What one test writes stays there for the next, so a new test
// needs names of its own and should remove rows that would change another's counts. The tests of
// start-up, listening and the missing index run further qvrweb processes with their own ini files.
constexpr char PASSWORD[] = "rig-password-1";

WebRig& Rig() {
    // A function-local static is built once, by the first test that asks, and kept until the
    // process ends. Failures in here abort the whole run, since no test could say anything useful
    // without the rig.
    static std::unique_ptr<WebRig> rig = [] {
        auto r = std::make_unique<WebRig>();
        if (r->Start() != 0) {
            std::fprintf(stderr, "rig: %s\n", r->Error().c_str());
            std::abort();
        }
        // The last field holds the servers an account may act on. It is empty for mod, who may act
        // on both servers, and "East 1" for eastmod, whom the tests expect to be refused on West
        // 2. The account "locked" is kept for the login lock test, so that the lock hits no name
        // another test logs in with.
        for (const auto& [name, role, servers] : std::vector<std::tuple<std::string, std::string, std::string>>{
                 {"admin", "admin", ""}, {"mod", "moderator", ""}, {"eastmod", "moderator", "East 1"},
                 {"viewer", "viewer", ""}, {"locked", "viewer", ""}}) {
            if (r->AddAccount(name, role, PASSWORD, servers) != 0) {
                std::fprintf(stderr, "rig: account %s: %s\n", name.c_str(), r->Error().c_str());
                std::abort();
            }
        }
        // Wanted and W4nted share one address, so a search by that address has to find two
        // players, while a search by a part of the name can tell them apart.
        r->Visit("Wanted", "10.0.0.31", "East 1");
        r->Visit("Wanted", "10.0.0.31", "West 2");
        r->Visit("W4nted", "10.0.0.31", "West 2");
        r->Visit("Caf\xE9 Noir", "10.0.1.5", "East 1");  // Windows-1252 bytes
        r->Offence("Wanted", "10.0.0.31", "East 1", "models/player/allied_pilot.tik\ncl_maxpackets");
        // Two servers of the league as their scanners keep them.
        r->Sql("INSERT INTO qvr_servers (server, label, map, game_type, state, players) VALUES "
               "('East 1', 'East 1', 'obj/obj_team2', 'Objective', 'Online', 1), "
               "('West 2', 'West 2', 'dm/mohdm6', 'Free-For-All', 'Online', 0)");
        r->Sql("INSERT INTO qvr_live_players (server, slot, name, address, ping, scan_state, joined_at) VALUES "
               "('East 1', 3, 'Wanted'::bytea, '10.0.0.31', 48, 'clean', now())");
        if (r->StartWeb() != 0) {
            std::fprintf(stderr, "rig: %s\n", r->Error().c_str());
            std::abort();
        }
        return r;
    }();
    return *rig;
}

// Each call makes a new client, so no connection is shared between callers or threads. Asking for
// the port goes through Rig(), which builds the rig if this is its first use.
std::unique_ptr<httplib::Client> Client() {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", Rig().Port());
    c->set_read_timeout(30, 0);
    return c;
}

// A logged-in caller: its session cookie and CSRF token.
struct Session {
    std::string cookie, csrf;
    // Pass false for reads, which need no token, and for the checks that a write without one is
    // refused.
    httplib::Headers Headers(bool withCsrf = true) const {
        httplib::Headers h = {{"Cookie", cookie}};
        if (withCsrf) h.emplace("X-CSRF-Token", csrf);
        return h;
    }
};

// Failures are recorded with ADD_FAILURE because the ASSERT macros return without a value and
// cannot be used in a function that returns one. The test goes on with an empty Session, so its
// later requests count as not logged in.
Session Login(const std::string& name, const std::string& password = PASSWORD) {
    auto r = Client()->Post("/api/login", Json{{"name", name}, {"password", password}}.dump(), "application/json");
    Session s;
    if (!r || r->status != 200) {
        ADD_FAILURE() << "login of " << name << ": " << (r ? r->status : -1) << " " << (r ? r->body : "");
        return s;
    }
    const std::string set = r->get_header_value("Set-Cookie");
    // Keeps the name=value part and drops the attributes: "a=b; HttpOnly" becomes "a=b". With no
    // semicolon find returns npos and the whole text is kept.
    s.cookie = set.substr(0, set.find(';'));
    s.csrf = Json::parse(r->body)["csrf"].get<std::string>();
    return s;
}

// A ban made on `server` by a scanner, through the feed; its id in qvr_bans.
int64_t ScannerBan(const std::string& name, const std::string& server) {
    // The two leading 1s are the action (make a ban) and the kind (by name). The 0 stands in the
    // place of an address, and the end is 3600 seconds after the start. The name has to be new, as
    // the id is looked up by it afterwards.
    Rig().Sql("SELECT qvr_push_ban_change(gen_random_uuid(), '" + server + "', 1::int2, 1::int2, " + ByteaLiteral(name) +
              ", 0, extract(epoch FROM now())::int8, extract(epoch FROM now())::int8 + 3600)");
    // stoll throws when the answer does not begin with a number, so a ban that was not made ends
    // the test here instead of giving a false id.
    return std::stoll(Rig().Sql("SELECT ban_id FROM qvr_bans WHERE kind = 1 AND name = " + ByteaLiteral(name)));
}

// Returns the HTTP status, or -1 when no answer came at all, which equals no status a test
// expects. In that case *answer keeps its earlier text. A method other than GET, POST or PATCH is
// sent as DELETE.
int Send(const std::string& method, const std::string& path, const httplib::Headers& headers,
         const std::string& body = "", std::string* answer = nullptr) {
    auto c = Client();
    httplib::Result r = method == "GET"      ? c->Get(path.c_str(), headers)
                        : method == "POST"   ? c->Post(path.c_str(), headers, body, "application/json")
                        : method == "PATCH"  ? c->Patch(path.c_str(), headers, body, "application/json")
                                             : c->Delete(path.c_str(), headers, body, "application/json");
    if (!r) return -1;
    if (answer) *answer = r->body;
    return r->status;
}

// Sends each of 19 requests as each of six callers, 114 in all, and compares the status with the
// table. A new endpoint needs a row of its own here.
TEST(WebApi, EveryEndpointKeepsItsRoleRule) {
    std::map<std::string, httplib::Headers> callers = {{"nobody", {}}};
    // The headers include the CSRF token, so a 403 in the table comes from the caller's role or
    // servers and not from a missing token.
    for (const char* name : {"admin", "mod", "eastmod", "viewer"}) callers[name] = Login(name).Headers();
    std::string token;
    ASSERT_EQ(Rig().Qvrweb({"token", "add", "reader", "--role", "viewer"}, "", &token), 0);
    // The one line of 64 hex digits (the note about it goes to stderr).
    for (size_t at = 0; at + 64 <= token.size(); ++at)
        if (token.find_first_not_of("0123456789abcdef", at) >= at + 64 && (at == 0 || token[at - 1] == '\n')) {
            // Taken when 64 hex digits in a row start at the beginning of the text or of a line.
            // If the digits run to the end of the text, find_first_not_of gives npos, the largest
            // size_t, and the test still holds.
            token = token.substr(at, 64);
            break;
        }
    // This caller has neither cookie nor CSRF token; its column in the table equals that of the
    // viewer's session.
    callers["viewer-token"] = {{"Authorization", "Bearer " + token}};

    // Counts through both kinds of ban, so that no name comes twice: east0, then for instance
    // west6.
    int next = 0;
    // Each write that should pass gets a ban of its own.
    auto eastBan = [&] { return "/api/bans/" + std::to_string(ScannerBan("east" + std::to_string(next++), "East 1")); };
    auto westBan = [&] { return "/api/bans/" + std::to_string(ScannerBan("west" + std::to_string(next++), "West 2")); };
    struct Row {
        std::string method;
        // A function and not a text, because it runs once for each caller: after one caller has
        // deleted a ban, the next needs another to delete.
        std::function<std::string()> path;
        std::string body;
        std::map<std::string, int> status;  // caller -> status
    };
    auto fixed = [](std::string p) { return [p] { return p; }; };
    const std::string ban = Json{{"name", "RoleTable"}, {"minutes", 5}, {"reason", "table"}}.dump();
    const std::string note = Json{{"name", "Wanted"}, {"text", "seen aiming through walls"}}.dump();
    const std::string say = Json{{"command", "say"}, {"arguments", "round ends in 5 minutes"}}.dump();
    // nobody, viewer, viewer-token, eastmod, mod, admin
    auto all = [](int nobody, int viewer, int token, int east, int mod, int admin) {
        // The arguments follow the order of the roles, not of the map. all(401, 403, 403, 403,
        // 201, 201) reads: no login gives 401, the viewer, its token and the moderator of East 1
        // get 403, the moderator of all servers and the admin get 201.
        return std::map<std::string, int>{{"nobody", nobody}, {"viewer", viewer}, {"viewer-token", token},
                                          {"eastmod", east},  {"mod", mod},       {"admin", admin}};
    };
    // The rows for East 1 and West 2 come in pairs that differ in one column: eastmod succeeds on
    // his own server and gets 403 on the other. A ban made on the web for the league is refused to
    // him as well.
    const std::vector<Row> table = {
        {"GET", fixed("/api/me"), "", all(401, 200, 200, 200, 200, 200)},
        {"GET", fixed("/api/players?q=want"), "", all(401, 200, 200, 200, 200, 200)},
        {"GET", fixed("/api/players/Wanted"), "", all(401, 200, 200, 200, 200, 200)},
        {"GET", fixed("/api/bans"), "", all(401, 200, 200, 200, 200, 200)},
        {"GET", fixed("/api/offences"), "", all(401, 200, 200, 200, 200, 200)},
        {"GET", fixed("/api/notes"), "", all(401, 200, 200, 200, 200, 200)},
        {"POST", fixed("/api/bans"), ban, all(401, 403, 403, 403, 201, 201)},
        {"DELETE", eastBan, "", all(401, 403, 403, 200, 200, 200)},
        {"DELETE", westBan, "", all(401, 403, 403, 403, 200, 200)},
        {"PATCH", eastBan, R"({"minutes": 30})", all(401, 403, 403, 200, 200, 200)},
        {"PATCH", westBan, R"({"minutes": 30})", all(401, 403, 403, 403, 200, 200)},
        {"POST", fixed("/api/notes"), note, all(401, 403, 403, 201, 201, 201)},
        {"GET", fixed("/api/servers"), "", all(401, 200, 200, 200, 200, 200)},
        {"GET", fixed("/api/appeals"), "", all(401, 403, 403, 200, 200, 200)},
        {"POST", fixed("/api/servers/East%201/commands"), say, all(401, 403, 403, 201, 201, 201)},
        {"POST", fixed("/api/servers/West%202/commands"), say, all(401, 403, 403, 403, 201, 201)},
        {"GET", fixed("/api/audit"), "", all(401, 403, 403, 403, 403, 200)},
        {"GET", fixed("/api/accounts"), "", all(401, 403, 403, 403, 403, 200)},
        {"POST", fixed("/api/tokens"), R"({"label": "t", "role": "viewer"})", all(401, 403, 403, 403, 403, 201)},
    };
    for (const Row& row : table) {
        for (const auto& [caller, expected] : row.status) {
            const std::string path = row.path();
            std::string answer;
            // EXPECT and not ASSERT, so one wrong cell does not hide the rest of the table.
            EXPECT_EQ(Send(row.method, path, callers[caller], row.body, &answer), expected)
                << caller << " " << row.method << " " << path << ": " << answer;
            if (expected >= 400) {
                // With false as its third argument parse does not throw; text that is not JSON
                // gives a discarded value, for which contains is false, and the check fails with
                // the answer printed.
                EXPECT_TRUE(Json::parse(answer, nullptr, false).contains("error")) << answer;
            }
        }
    }
}

TEST(WebApi, ViewersSeeAddressesMaskedAndSearchNoFinerThan24) {
    std::string answer;
    ASSERT_EQ(Send("GET", "/api/players/Wanted", Login("viewer").Headers(), "", &answer), 200);
    const Json viewer = Json::parse(answer);
    // Without this an empty list would pass the loop below without checking a single address.
    ASSERT_FALSE(viewer["names"].empty());
    for (const Json& n : viewer["names"]) EXPECT_EQ(n["address"], "10.0.0.0/24");
    // Looks through the whole text of the answer, so the address would also be found in a field
    // the loop does not know.
    EXPECT_EQ(answer.find("10.0.0.31"), std::string::npos);
    ASSERT_EQ(Send("GET", "/api/players/Wanted", Login("mod").Headers(), "", &answer), 200);
    // Shows that the address is really there to be masked: the same request as a moderator
    // contains it.
    EXPECT_NE(answer.find("10.0.0.31"), std::string::npos);
    // An exact address is widened to its /24 for a viewer: W4nted and Wanted both.
    ASSERT_EQ(Send("GET", "/api/players?q=10.0.0.31", Login("viewer").Headers(), "", &answer), 200);
    EXPECT_EQ(Json::parse(answer)["total"], 2);
}

TEST(WebApi, SearchFindsPartsOfNamesInEitherEncodingAndByPrefix) {
    // qvrweb made the trigram index the search of this database uses.
    EXPECT_EQ(Rig().Sql("SELECT count(*) FROM pg_index WHERE indexrelid = to_regclass('qvrweb_players_name_trgm') "
                        "AND indisvalid"),
              "1");
    // A moderator's session, because a viewer's address searches are widened to a /24 and could
    // not show what an exact prefix finds.
    const httplib::Headers h = Login("mod").Headers();
    struct Case {
        std::string q;
        // Names as the API gives them, in UTF-8, and in byte order, because the result is sorted
        // before it is compared: '4' sorts before 'a', so W4nted stands before Wanted.
        std::vector<std::string> names;
    } cases[] = {
        {"wAnT", {"Wanted"}},
        {"4nt", {"W4nted"}},
        {"caf\xC3\xA9", {"Caf\xC3\xA9 Noir"}},  // typed as UTF-8, stored as Windows-1252
        {"10.0.1.", {"Caf\xC3\xA9 Noir"}},
        {"10.0.0.0/24", {"W4nted", "Wanted"}},
        {"nobody-has-this", {}},
        {"%", {}},  // LIKE's own characters are plain text
    };
    for (const Case& c : cases) {
        std::string answer;
        // Encoding matters for the case "%", which has to travel as %25; a bare percent sign would
        // be a broken escape in the URL and not a search text.
        ASSERT_EQ(Send("GET", "/api/players?q=" + httplib::detail::encode_query_param(c.q), h, "", &answer), 200) << answer;
        std::vector<std::string> names;
        const Json found = Json::parse(answer);
        for (const Json& p : found["players"]) names.push_back(p["name"]);
        // The order in which the server lists players is not part of this check.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names) << c.q;
    }
}

TEST(WebApi, SessionWritesNeedTheirCsrfTokenAndLogoutEndsThem) {
    const Session s = Login("mod");
    const std::string body = Json{{"name", "CsrfCheck"}, {"minutes", 10}}.dump();
    std::string answer;
    EXPECT_EQ(Send("POST", "/api/bans", s.Headers(false), body, &answer), 403) << answer;
    // A token that is real but belongs to another session has to be refused like a missing one, so
    // each token is tied to its own session.
    httplib::Headers wrong = s.Headers(false);
    wrong.emplace("X-CSRF-Token", Login("admin").csrf);
    EXPECT_EQ(Send("POST", "/api/bans", wrong, body), 403);
    // Asked before the permitted write below, so a count of 0 shows that neither refused request
    // left a ban behind.
    EXPECT_EQ(Rig().Sql("SELECT count(*) FROM qvr_bans WHERE name = 'CsrfCheck'::bytea"), "0");
    EXPECT_EQ(Send("POST", "/api/bans", s.Headers(), body), 201);
    // Stored only as a hash.
    const std::string token = s.cookie.substr(s.cookie.find('=') + 1);
    // Compares the cookie's value with the stored column in two ways, as hex of the bytes and as
    // the bytes of the text itself, so the token would be found in either form.
    EXPECT_EQ(Rig().Sql("SELECT count(*) FROM qvrweb_sessions WHERE encode(token_hash, 'hex') = '" + token +
                        "' OR token_hash = convert_to('" + token + "', 'UTF8')"),
              "0");
    // Counts the accounts whose stored password does not begin with the argon2id mark; one account
    // kept in another way would make it 1.
    EXPECT_EQ(Rig().Sql("SELECT count(*) FROM qvrweb_accounts WHERE password_hash NOT LIKE '$argon2id$%'"), "0");
    // Logging out is a write too. The refused attempt has to leave the session alive, or the
    // proper one on the next line would not get its 200.
    EXPECT_EQ(Send("POST", "/api/logout", s.Headers(false)), 403);
    EXPECT_EQ(Send("POST", "/api/logout", s.Headers()), 200);
    // The same cookie as before: the session has to be gone on the server, not just forgotten by
    // the browser.
    EXPECT_EQ(Send("GET", "/api/me", s.Headers()), 401);
}

TEST(WebApi, SessionsEndAfterTwelveHoursIdle) {
    const Session s = Login("viewer");
    EXPECT_EQ(Send("GET", "/api/me", s.Headers()), 200);
    // Moves the last use back instead of waiting, one minute past the limit. It ages the sessions
    // of all callers, which harms no other test as long as each logs in for itself.
    Rig().Sql("UPDATE qvrweb_sessions SET last_seen = now() - interval '12 hours 1 minute'");
    EXPECT_EQ(Send("GET", "/api/me", s.Headers()), 401);
}

TEST(WebApi, FiveFailedLoginsLockTheNameForFifteenMinutes) {
    // The guesses and the right password go through the same client, as from one visitor.
    auto client = Client();
    auto login = [&](const std::string& password) {
        auto r = client->Post("/api/login", Json{{"name", "locked"}, {"password", password}}.dump(), "application/json");
        return r ? r->status : -1;
    };
    // The fifth failure is still answered as a wrong password; the lock shows from the sixth
    // attempt on.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(login("wrong password"), 401) << i;
    // Sent with the right password, so a 429 can come from the lock alone and not from a wrong
    // guess.
    auto r = client->Post("/api/login", Json{{"name", "locked"}, {"password", PASSWORD}}.dump(), "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 429);
    EXPECT_NE(r->body.find("15 minutes"), std::string::npos) << r->body;
    // The lock ends 15 minutes after the failures.
    Rig().Sql("UPDATE qvrweb_login_failures SET at = at - interval '15 minutes'");
    // The statement above moved the failures 15 minutes into the past, so the same password is
    // taken now without waiting.
    EXPECT_EQ(login(PASSWORD), 200);
    // Leaves no failures behind that could count against logins in later tests.
    Rig().Sql("DELETE FROM qvrweb_login_failures");
}

TEST(WebApi, TheBansListPagesFromTheBanItStartsAfter) {
    // 120 new bans fill at least three pages of 50, whatever earlier tests left: 50, 50 and 20.
    // The count around the call turns 120 results into a single row.
    Rig().Sql("SELECT count(qvr_push_ban_change(gen_random_uuid(), 'East 1', 1::int2, 1::int2, "
              "convert_to('paged' || i, 'UTF8'), 0, extract(epoch FROM now())::int8, "
              "extract(epoch FROM now())::int8 + 3600)) FROM generate_series(1, 120) i");
    // The expected walk, read straight from the table: the ids of all bans, highest first, joined
    // with commas. It is taken after the insert, and bans of earlier tests are part of it.
    const std::string all = Rig().Sql("SELECT string_agg(ban_id::text, ',' ORDER BY ban_id DESC) FROM qvr_bans");
    const httplib::Headers h = Login("viewer").Headers();
    auto page = [&h](const std::string& query) {
        std::string answer;
        EXPECT_EQ(Send("GET", "/api/bans" + query, h, "", &answer), 200) << query << answer;
        return Json::parse(answer, nullptr, false);
    };
    // Gives a page in the same form as the list above, for instance "9,8,7", so pages can be
    // compared as plain text.
    auto ids = [](const Json& p) {
        std::string out;
        for (const Json& b : p["bans"]) out += (out.empty() ? "" : ",") + std::to_string(b["id"].get<int64_t>());
        return out;
    };
    // Older and older from the newest page, each page starting after the
    // last ban of the one before: every ban once, newest first.
    std::vector<Json> pages{page("")};
    EXPECT_TRUE(pages[0]["total"].is_number());
    // 0 in "newer" or "older" means that there is no page in that direction.
    EXPECT_EQ(pages[0]["newer"], 0);
    // Ends when a page names nothing older. The limit of 10 pages keeps a server that never gets
    // there from looping forever; it also means this test can walk 500 bans at most.
    while (pages.back()["older"] != 0 && pages.size() < 10)
        pages.push_back(page("?page=" + std::to_string(pages.size() + 1) + "&before=" +
                             std::to_string(pages.back()["older"].get<int64_t>())));
    std::string walked;
    for (const Json& p : pages) {
        EXPECT_LE(p["bans"].size(), 50u);
        walked += (walked.empty() ? "" : ",") + ids(p);
    }
    // One comparison finds a ban that was left out, shown twice or out of order, since each of
    // these changes the text.
    EXPECT_EQ(walked, all);
    // Has to be an ASSERT: the lines below index the second page and the last but one.
    ASSERT_GE(pages.size(), 3u);
    // And back: the page newer than the last is the one before it.
    const Json back = page("?after=" + std::to_string(pages.back()["newer"].get<int64_t>()));
    EXPECT_EQ(ids(back), ids(pages[pages.size() - 2]));
    EXPECT_EQ(ids(page("?after=" + std::to_string(pages[1]["newer"].get<int64_t>()))), ids(pages[0]));
    // A page reached by going back also has to know that it is the newest, not just show the right
    // bans.
    EXPECT_EQ(page("?after=" + std::to_string(pages[1]["newer"].get<int64_t>()))["newer"], 0);
    // A page number alone still jumps there.
    EXPECT_EQ(ids(page("?page=2")), ids(pages[1]));
}

TEST(WebApi, BadInputIsRefusedWithAMessage) {
    // The admin may do everything, so no case can end in a 403 before its input is looked at.
    const httplib::Headers h = Login("admin").Headers();
    // The bodies are raw strings: the \n in the say command is sent as a backslash and an n, and
    // becomes a line break once the server has parsed the JSON.
    struct Case {
        std::string method, path, body;
        int status;
    } cases[] = {
        {"GET", "/api/players?page=0", "", 400},
        {"GET", "/api/players?page=10001", "", 400},
        {"GET", "/api/bans?page=two", "", 400},
        {"GET", "/api/bans?before=two", "", 400},
        {"GET", "/api/bans?before=0", "", 400},
        {"GET", "/api/bans?before=5&after=2", "", 400},
        {"GET", "/api/bans?q=x&before=5", "", 400},
        {"GET", "/api/players?q=" + std::string(65, 'a'), "", 400},
        {"GET", "/api/players?q=%FF", "", 400},
        {"GET", "/api/players/NoSuchName", "", 404},
        {"POST", "/api/bans", "not json", 400},
        {"POST", "/api/bans", R"({"minutes": 10})", 400},
        {"POST", "/api/bans", R"({"name": "x", "minutes": -1})", 400},
        {"POST", "/api/bans", R"({"name": "x"})", 400},
        {"POST", "/api/bans", R"({"name": ")" + std::string(32, 'n') + R"(", "minutes": 1})", 400},
        {"POST", "/api/bans", R"({"address": "0.0.0.0", "minutes": 1})", 400},
        {"POST", "/api/bans", R"({"address": "10.0.0", "minutes": 1})", 400},
        {"POST", "/api/bans", R"({"name": "x", "minutes": 1, "reason": ")" + std::string(201, 'r') + R"("})", 400},
        {"PATCH", "/api/bans/999999", R"({"minutes": 1})", 404},
        {"DELETE", "/api/bans/999999", "", 404},
        {"POST", "/api/notes", R"({"name": "Wanted", "text": ""})", 400},
        {"GET", "/api/nothing-here", "", 404},
        {"POST", "/api/servers/East%201/commands", R"({"command": "quit", "arguments": "x"})", 400},
        {"POST", "/api/servers/East%201/commands", R"({"command": "say", "arguments": ""})", 400},
        {"POST", "/api/servers/East%201/commands", R"({"command": "say", "arguments": "hi\nquit"})", 400},
        {"POST", "/api/servers/East%201/commands", R"({"command": "say"})", 400},
        {"POST", "/api/servers/East%201/commands", R"({"command": "kick", "arguments": 5})", 400},
        {"POST", "/api/servers/Nowhere/commands", R"({"command": "say", "arguments": "hi"})", 404},
        {"GET", "/api/commands/999999", "", 404},
        {"POST", "/api/bans", std::string(70000, ' '), 413},
    };
    for (const Case& c : cases) {
        std::string answer;
        // The path is cut to 80 characters in the message, because one of the cases has a very
        // long one.
        EXPECT_EQ(Send(c.method, c.path, h, c.body, &answer), c.status) << c.method << " " << c.path.substr(0, 80);
        const Json j = Json::parse(answer, nullptr, false);
        // contains has to be asked first, since reading a missing key of a const Json is
        // undefined; && stops before that. An empty message counts as none.
        EXPECT_TRUE(j.contains("error") && !j["error"].get<std::string>().empty()) << answer;
    }
}

TEST(WebApi, BansGoThroughTheLeaguesFeedWithTheirActorAndAudit) {
    std::string answer;
    ASSERT_EQ(Send("POST", "/api/bans", Login("mod").Headers(),
                   Json{{"name", "FeedCheck"}, {"minutes", 0}, {"reason", "wallhack"}}.dump(), &answer),
              201)
        << answer;
    // The seq given in the answer ties together the change in the feed and the ban that came from
    // it.
    const std::string seq = std::to_string(Json::parse(answer)["seq"].get<int64_t>());
    // A ban from the web enters the feed with "mod on the web" where a scanner's has its server's
    // name. The two 1s are the action, a new ban, and the kind, by name.
    EXPECT_EQ(Rig().Sql("SELECT server || '|' || action || '|' || kind || '|' || convert_from(name, 'UTF8') FROM "
                        "qvr_ban_changes WHERE seq = " + seq),
              "mod on the web|1|1|FeedCheck");
    // 0 minutes: forever, as the player list's Ban Forever.
    EXPECT_EQ(Rig().Sql("SELECT (end_at - start_at) > interval '18 years' FROM qvr_bans WHERE seq = " + seq), "t");
    EXPECT_EQ(Rig().Sql("SELECT actor || '|' || reason FROM qvr_ban_changes WHERE seq = " + seq),
              "mod on the web|wallhack");
    EXPECT_EQ(Rig().Sql("SELECT actor || '|' || reason FROM qvr_bans WHERE seq = " + seq), "mod on the web|wallhack");
    EXPECT_EQ(Rig().Sql("SELECT actor || '|' || action FROM qvrweb_audit WHERE detail LIKE '%FeedCheck%'"), "mod|ban");
    // The URL for lifting takes the ban's id, which is a different number from the seq.
    const std::string id = Rig().Sql("SELECT ban_id FROM qvr_bans WHERE seq = " + seq);
    ASSERT_EQ(Send("DELETE", "/api/bans/" + id, Login("mod").Headers()), 200);
    EXPECT_EQ(Rig().Sql("SELECT count(*) FROM qvr_bans WHERE name = 'FeedCheck'::bytea"), "0");
    // Lifting is a change of its own: the ban leaves qvr_bans and the feed gets a new last entry
    // with action 2. Taking the last one works because the tests run one after another.
    EXPECT_EQ(Rig().Sql("SELECT action FROM qvr_ban_changes ORDER BY seq DESC LIMIT 1"), "2");
}

// The servers' JSON: every server with its live players; a viewer sees
// their addresses masked and no commands; a server silent for more than
// 90 s says so.
TEST(WebApi, ServersShowTheirLivePlayersAndAServerGoneSilent) {
    // One second more than the limit of 90, the smallest whole step that has to count as silent.
    Rig().Sql("INSERT INTO qvr_servers (server, state, seen_at) VALUES ('Silent 3', 'Online', now() - interval '91 seconds')");
    std::string answer;
    ASSERT_EQ(Send("GET", "/api/servers", Login("mod").Headers(), "", &answer), 200) << answer;
    Json mod = Json::parse(answer);
    std::map<std::string, Json> byName;
    // Sorted by name into a map, so the test does not depend on the order of the answer.
    for (const Json& s : mod["servers"]) byName[s["server"].get<std::string>()] = s;
    // Asked before the first byName["East 1"], because operator[] would quietly add an empty entry
    // for a missing server.
    ASSERT_EQ(byName.count("East 1"), 1u) << answer;
    // The reference stays valid although byName is used with other names below: inserting into a
    // std::map does not move its entries.
    const Json& east = byName["East 1"];
    EXPECT_EQ(east["map"], "obj/obj_team2");
    EXPECT_EQ(east["state"], "Online");
    EXPECT_FALSE(east["stale"].get<bool>());
    ASSERT_EQ(east["live"].size(), 1u);
    EXPECT_EQ(east["live"][0]["name"], "Wanted");
    EXPECT_EQ(east["live"][0]["address"], "10.0.0.31");
    EXPECT_EQ(east["live"][0]["ping"], 48);
    EXPECT_EQ(east["live"][0]["scan"], "clean");
    EXPECT_TRUE(east.contains("commands"));
    EXPECT_TRUE(byName["Silent 3"]["stale"].get<bool>());
    EXPECT_FALSE(byName["West 2"]["stale"].get<bool>());

    ASSERT_EQ(Send("GET", "/api/servers", Login("viewer").Headers(), "", &answer), 200);
    const Json viewer = Json::parse(answer);
    for (const Json& s : viewer["servers"]) {
        EXPECT_FALSE(s.contains("commands"));
        if (s["server"] == "East 1") {
            EXPECT_EQ(s["live"][0]["address"], "10.0.0.0/24");
        }
    }
    // Covers the whole answer, so the address may not appear in another field or with another
    // server either.
    EXPECT_EQ(answer.find("10.0.0.31"), std::string::npos);
    // Removes the extra server, so later tests find the two that the rig made.
    Rig().Sql("DELETE FROM qvr_servers WHERE server = 'Silent 3'");
}

// The live stream: a scanner's write to the live tables reaches an open
// stream as a new view, with no request of its own.
TEST(WebApi, TheLiveStreamSendsEachChangeOfTheLiveTables) {
    const Session viewer = Login("viewer");
    // The reader thread appends to received while the test searches it, so both do so under this
    // lock.
    std::mutex lock;
    std::string received;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        auto c = Client();
        // Longer than the usual 30 seconds, because the stream may be quiet while the test waits
        // for a change.
        c->set_read_timeout(60, 0);
        (void)c->Get("/api/live", viewer.Headers(false), [&](const char* data, size_t size) {
            std::lock_guard<std::mutex> hold(lock);
            received.append(data, size);
            // Returning false makes httplib end the request. It is asked when data arrives, so
            // setting done by itself does not stop a quiet stream.
            return !done.load();
        });
    });
    // Searches everything received so far, which also finds text that came in two pieces. Old
    // events stay in it, so each text has to be one that no earlier event could hold.
    auto has = [&](const std::string& text) {
        return testsupport::WaitUntil(
            [&] {
                std::lock_guard<std::mutex> hold(lock);
                return received.find(text) != std::string::npos;
            },
            20000);
    };
    // Waiting for the first view before any change makes sure that the stream is open when the
    // insert comes.
    EXPECT_TRUE(has("event: live\ndata: {")) << received;
    EXPECT_TRUE(has("\"name\":\"Wanted\""));
    Rig().Sql("INSERT INTO qvr_live_players (server, slot, name, address, ping, scan_state, joined_at) VALUES "
              "('West 2', 7, 'NewJoiner'::bytea, '10.0.5.9', 61, 'not scanned', now())");
    EXPECT_TRUE(has("\"name\":\"NewJoiner\""));
    Rig().Sql("UPDATE qvr_live_players SET scan_state = 'bad' WHERE server = 'West 2' AND slot = 7");
    EXPECT_TRUE(has("\"address\":\"10.0.5.0/24\",\"joinedAt\""));
    EXPECT_TRUE(has("\"scan\":\"bad\""));
    {
        // The block ends the lock before the join below. Held any longer, the reader would wait
        // for it in its callback and the join would not return.
        std::lock_guard<std::mutex> hold(lock);
        EXPECT_EQ(received.find("10.0.5.9"), std::string::npos) << "a viewer's stream shows no whole address";
    }
    done = true;
    // One more change ends the reader at its next event.
    Rig().Sql("DELETE FROM qvr_live_players WHERE server = 'West 2' AND slot = 7");
    // The reader uses local variables of this test, and a thread destroyed without a join ends the
    // program.
    reader.join();
}

// A command goes to its server through qvr_send_command with the account
// that asked, into the audit, and its answer is read back once the
// scanner (here a statement in its place) has written it.
TEST(WebApi, CommandsGoToTheirServerAndTheirAnswerIsReadBack) {
    const Session mod = Login("mod");
    std::string answer;
    ASSERT_EQ(Send("POST", "/api/servers/East%201/commands", mod.Headers(),
                   Json{{"command", "kick"}, {"arguments", "Wanted"}}.dump(), &answer),
              201)
        << answer;
    const std::string id = std::to_string(Json::parse(answer)["id"].get<int64_t>());
    // The server's name comes from the URL, where its space was written as %20, and the requester
    // from the session, not from the body.
    EXPECT_EQ(Rig().Sql("SELECT server || '|' || command || '|' || arguments || '|' || requested_by FROM qvr_commands "
                        "WHERE id = " + id),
              "East 1|kick|Wanted|mod");
    EXPECT_EQ(Rig().Sql("SELECT action || '|' || detail FROM qvrweb_audit WHERE action = 'command' ORDER BY id DESC "
                        "LIMIT 1"),
              "command|East 1: kick Wanted");
    ASSERT_EQ(Send("GET", "/api/commands/" + id, mod.Headers(), "", &answer), 200);
    // The state follows what the scanner has written: waiting while the row has no answer, done
    // after the update below has filled it in.
    EXPECT_EQ(Json::parse(answer)["state"], "waiting");
    EXPECT_TRUE(Json::parse(answer)["answer"].is_null());
    Rig().Sql("UPDATE qvr_commands SET taken_at = now(), done_at = now(), ok = true, answer = 'Wanted was kicked' "
              "WHERE id = " + id);
    ASSERT_EQ(Send("GET", "/api/commands/" + id, mod.Headers(), "", &answer), 200);
    const Json done = Json::parse(answer);
    EXPECT_EQ(done["state"], "done");
    EXPECT_EQ(done["ok"], true);
    EXPECT_EQ(done["answer"], "Wanted was kicked");
    // The answer is for those who may act on that server.
    EXPECT_EQ(Send("GET", "/api/commands/" + id, Login("eastmod").Headers(), ""), 200);
    // Knowing the number is not enough: a viewer is refused although this is a mere read.
    EXPECT_EQ(Send("GET", "/api/commands/" + id, Login("viewer").Headers(), ""), 403);
    // Without the CSRF token a session's command is refused and nothing is sent.
    const std::string before = Rig().Sql("SELECT count(*) FROM qvr_commands");
    EXPECT_EQ(Send("POST", "/api/servers/East%201/commands", mod.Headers(false),
                   Json{{"command", "say"}, {"arguments", "hello"}}.dump()),
              403);
    // Compared with the count from before, not with a fixed number, because other tests send
    // commands too.
    EXPECT_EQ(Rig().Sql("SELECT count(*) FROM qvr_commands"), before);
}

// A ban's actor and reason are the league's own (qvr_bans): a new end keeps
// them, a scanner's ban shows those its scanner gave, and a ban made on the
// web before they were kept there still shows the ones qvrweb kept itself.
TEST(WebApi, ABansReasonStaysWithTheBanWhoeverMadeItAndWhenever) {
    const Session mod = Login("mod");
    std::string answer;
    ASSERT_EQ(Send("POST", "/api/bans", mod.Headers(), Json{{"name", "Keeps"}, {"minutes", 60}, {"reason", "wallhack"}}.dump(),
                   &answer),
              201);
    const std::string id = Rig().Sql("SELECT ban_id FROM qvr_bans WHERE name = 'Keeps'::bytea");
    // Gives the ban a new end without naming a reason, so the list below shows whether the first
    // reason was kept.
    ASSERT_EQ(Send("PATCH", "/api/bans/" + id, mod.Headers(), R"({"minutes": 30})"), 200);
    // The two last arguments are the actor and the reason. The next call leaves them out, so its
    // ban starts without them in the league's table.
    Rig().Sql("SELECT qvr_push_ban_change(gen_random_uuid(), 'East 1', 1::int2, 1::int2, 'Scanned'::bytea, 0, "
              "extract(epoch FROM now())::int8, extract(epoch FROM now())::int8 + 3600, 'Console', 'speedhack')");
    // As a ban made on the web was kept before: the reason only in qvrweb's table.
    Rig().Sql("SELECT qvr_push_ban_change(gen_random_uuid(), 'old on the web', 1::int2, 1::int2, 'Older'::bytea, 0, "
              "extract(epoch FROM now())::int8, extract(epoch FROM now())::int8 + 3600)");
    // Copies the ban's seq, the key by which qvrweb finds the actor and reason it kept itself.
    Rig().Sql("INSERT INTO qvrweb_ban_changes (seq, actor, reason) SELECT seq, 'old on the web', 'team killing' FROM "
              "qvr_bans WHERE name = 'Older'::bytea");
    // This ban gets a new end as well, so its old reason has to survive the change although it is
    // kept in another table.
    ASSERT_EQ(Send("PATCH", "/api/bans/" + Rig().Sql("SELECT ban_id FROM qvr_bans WHERE name = 'Older'::bytea"),
                   mod.Headers(), R"({"minutes": 30})"),
              200);
    struct Case {
        const char* name;
        const char* actor;
        const char* reason;
    } cases[] = {{"Keeps", "mod on the web", "wallhack"},
                 {"Scanned", "Console", "speedhack"},
                 {"Older", "old on the web", "team killing"}};
    for (const Case& c : cases) {
        ASSERT_EQ(Send("GET", std::string("/api/bans?q=") + c.name, mod.Headers(), "", &answer), 200);
        const Json bans = Json::parse(answer)["bans"];
        // Has to be an ASSERT, because bans[0] is read next. One result also shows that a new end
        // replaced the ban and did not add a second.
        ASSERT_EQ(bans.size(), 1u) << c.name;
        EXPECT_EQ(bans[0]["actor"].get<std::string>(), c.actor) << c.name;
        EXPECT_EQ(bans[0]["reason"].get<std::string>(), c.reason) << c.name;
    }
    EXPECT_EQ(Rig().Sql("SELECT actor || '|' || reason FROM qvr_bans WHERE name = 'Keeps'::bytea"),
              "mod on the web|wallhack");
}

// A player's screenshots: listed on his profile for every account (the
// address as the role sees it), served as the JPEG they are, never without
// a login.
TEST(WebApi, ScreenshotsAreServedAsImagesToAccountsOnly) {
    // The picture carries a script inside. It has to go out as image/jpeg with nosniff, or a
    // browser might take it for a page. The script's presence also shows that the bytes are passed
    // on unchanged.
    static constexpr char BYTES[] = "\xFF\xD8\xFF\xE0<html><script>alert(1)</script>\xFF\xD9";
    // sizeof counts the closing zero byte, which is not part of the picture. Giving the length
    // also keeps the bytes independent of where a zero might stand.
    const std::string jpeg(BYTES, sizeof BYTES - 1);
    Rig().Sql("INSERT INTO qvr_screenshots (server, name, address, jpeg) VALUES ('East 1', 'Wanted'::bytea, "
              "'10.0.0.31', " + ByteaLiteral(jpeg) + ")");
    std::string answer;
    ASSERT_EQ(Send("GET", "/api/players/Wanted", Login("viewer").Headers(), "", &answer), 200);
    const Json shots = Json::parse(answer)["screenshots"];
    ASSERT_EQ(shots.size(), 1u) << answer;
    EXPECT_EQ(shots[0]["address"], "10.0.0.0/24");
    EXPECT_EQ(shots[0]["server"], "East 1");
    // Uses the address the API gave out, so the link on the profile is tested along with the
    // picture. The result owns its data and outlives the client, which is gone at the end of the
    // statement.
    const std::string url = shots[0]["url"].get<std::string>();
    auto r = Client()->Get(url.c_str(), Login("viewer").Headers(false));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "image/jpeg");
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r->body, jpeg);
    // Sent without a cookie for a picture that exists, so the 401 is about the login; the next
    // line asks for a missing one with a login and gets 404.
    EXPECT_EQ(Send("GET", url, {}), 401);
    EXPECT_EQ(Send("GET", "/screenshots/999999.jpg", Login("viewer").Headers(false)), 404);
}

// The players chart is drawn from the server's samples as SVG, its title
// escaped.
TEST(WebApi, ThePlayersChartIsAnSvgOfTheServersSamples) {
    // Three samples lie within the last day and one, the highest, three days back, so the day and
    // the week must give different charts. The name holds markup to show the escaping.
    Rig().Sql("INSERT INTO qvr_server_samples (server, at, players) VALUES ('<i>West</i> 2', now() - interval '2 hours', 4), "
              "('<i>West</i> 2', now() - interval '1 hour', 9), ('<i>West</i> 2', now() - interval '10 minutes', 2), "
              "('<i>West</i> 2', now() - interval '3 days', 30)");
    // Written in hex, the slash inside the name cannot be taken for a separator of the path.
    const std::string base = "/servers/s/3c693e576573743c2f693e2032/chart.svg";  // the name in hex
    auto r = Client()->Get((base + "?range=day").c_str(), Login("viewer").Headers(false));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "image/svg+xml");
    const std::string& svg = r->body;
    EXPECT_EQ(svg.find("<i>"), std::string::npos);
    EXPECT_NE(svg.find("&lt;i&gt;West&lt;/i&gt; 2: players, last day"), std::string::npos);
    const size_t points = svg.find("points=\"");
    ASSERT_NE(points, std::string::npos);
    // The marker points=" is 8 characters long, so the list starts 8 after it and runs up to the
    // next quote.
    const std::string list = svg.substr(points + 8, svg.find('"', points + 8) - points - 8);
    // A point is written as x,y with one comma, so three commas mean three points.
    EXPECT_EQ(std::count(list.begin(), list.end(), ','), 3) << "the three samples of the last day: " << list;
    EXPECT_NE(svg.find(">9</text>"), std::string::npos) << "the axis goes up to the day's most";
    r = Client()->Get((base + "?range=week").c_str(), Login("viewer").Headers(false));
    ASSERT_TRUE(r);
    // The sample from three days ago now belongs to the chart and sets the top of its axis.
    EXPECT_NE(r->body.find(">30</text>"), std::string::npos);
    EXPECT_EQ(Send("GET", base + "?range=year", Login("viewer").Headers(false)), 400);
    EXPECT_EQ(Send("GET", base, {}), 401);
}

// The public appeal form of a ban: its cookie and CSRF token.
struct PublicForm {
    std::string cookie, csrf;
};
// Reads the form as a visitor's browser would: the cookie from the header, the token from the
// hidden field. When the field is missing csrf stays empty, and an appeal sent with it would be
// refused.
PublicForm OpenAppealForm(int64_t ban) {
    PublicForm f;
    auto r = Client()->Get(("/public/appeal?ban=" + std::to_string(ban)).c_str());
    if (!r || r->status != 200) {
        ADD_FAILURE() << "the appeal form of ban " << ban << ": " << (r ? r->status : -1);
        return f;
    }
    const std::string set = r->get_header_value("Set-Cookie");
    f.cookie = set.substr(0, set.find(';'));
    const std::string marker = "name=\"csrf\" value=\"";
    const size_t at = r->body.find(marker);
    // The token is taken as the 64 characters after the marker, without looking for the closing
    // quote.
    if (at != std::string::npos) f.csrf = r->body.substr(at + marker.size(), 64);
    return f;
}

// httplib does not follow redirects unless told to, so a form that was taken shows as 303 with its
// target in Location. Returns -1 when no answer came.
int PostForm(const std::string& path, const std::string& cookie, const std::string& form, std::string* location = nullptr,
             std::string* body = nullptr) {
    auto r = Client()->Post(path.c_str(), {{"Cookie", cookie}}, form, "application/x-www-form-urlencoded");
    if (!r) return -1;
    if (location) *location = r->get_header_value("Location");
    if (body) *body = r->body;
    return r->status;
}

// Appeals: the public page lists the bans without addresses and takes an
// appeal (its own CSRF token; one open appeal a ban, a few an address a
// day, each refusal saying why); a moderator of the ban's server lifts the
// ban through the feed or refuses, and the public page shows the answer.
TEST(WebApi, AppealsArePublicLimitedAndAnsweredByModerators) {
    // Four bans, because each takes one open appeal: three fill the limit for an address and the
    // fourth has to be refused.
    const int64_t first = ScannerBan("Appealer", "East 1");
    const int64_t west = ScannerBan("WestAppealer", "West 2");
    const int64_t third = ScannerBan("ThirdAppealer", "East 1");
    const int64_t fourth = ScannerBan("FourthAppealer", "East 1");
    Rig().Sql("SELECT qvr_push_ban_change(gen_random_uuid(), 'East 1', 1::int2, 2::int2, 'ByAddress'::bytea, "
              "('10.0.0.77'::inet - '0.0.0.0'::inet), extract(epoch FROM now())::int8, "
              "extract(epoch FROM now())::int8 + 3600, 'Console', 'wallhack')");
    auto list = Client()->Get("/public");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->status, 200);
    EXPECT_NE(list->body.find("Appealer"), std::string::npos);
    EXPECT_NE(list->body.find("wallhack"), std::string::npos);
    EXPECT_EQ(list->body.find("10.0.0.77"), std::string::npos) << "never an address";
    // Looks for the start of the network as well, so an address in masked form would be found too.
    EXPECT_EQ(list->body.find("10.0.0."), std::string::npos);

    // Opens the form anew each time, so cookie and token belong together. Without withCsrf it
    // sends 64 zeros, a token of the right length but the wrong value.
    auto appeal = [](int64_t ban, std::string* location = nullptr, std::string* body = nullptr, bool withCsrf = true) {
        const PublicForm f = OpenAppealForm(ban);
        return PostForm("/public/appeals", f.cookie,
                        "ban=" + std::to_string(ban) + "&text=I+was+lagging&contact=me%40example.org&csrf=" +
                            (withCsrf ? f.csrf : std::string(64, '0')),
                        location, body);
    };
    std::string location, body;
    // Refused attempts do not use up the limit: after this one and the repeated appeal below,
    // three are still accepted, for first, west and third.
    EXPECT_EQ(appeal(first, nullptr, nullptr, false), 403);
    ASSERT_EQ(appeal(first, &location), 303);
    // rfind with position 0 tests whether the text starts with the prefix. That prefix is 16
    // characters long, and what follows it is the appeal's number.
    ASSERT_EQ(location.rfind("/public/appeals/", 0), 0u) << location;
    const std::string number = location.substr(16);
    EXPECT_EQ(appeal(first, nullptr, &body), 429);
    EXPECT_NE(body.find("this ban has an open appeal already"), std::string::npos);
    EXPECT_EQ(appeal(west), 303);
    EXPECT_EQ(appeal(third), 303);
    EXPECT_EQ(appeal(fourth, nullptr, &body), 429);
    EXPECT_NE(body.find("too many appeals from your address: at most 3 in 24 hours"), std::string::npos);
    EXPECT_EQ(Send("GET", "/public/appeal?ban=999999", {}), 404);

    std::string answer;
    EXPECT_EQ(Send("GET", "/api/appeals", Login("viewer").Headers(), "", &answer), 403);
    ASSERT_EQ(Send("GET", "/api/appeals", Login("mod").Headers(), "", &answer), 200);
    // The three that were accepted; the refused ones must not be stored.
    EXPECT_EQ(Json::parse(answer)["total"], 3);
    // The same contact was sent with each appeal, so the order of the list does not matter here.
    EXPECT_EQ(Json::parse(answer)["appeals"][0]["contact"], "me@example.org");

    // A moderator of East 1 may not answer for a ban made on West 2.
    const Session east = Login("eastmod");
    const std::string westNumber = Rig().Sql("SELECT id FROM qvrweb_appeals WHERE ban_id = " + std::to_string(west));
    EXPECT_EQ(PostForm("/appeals/" + westNumber + "/answer", east.cookie, "decision=lift&reply=ok&csrf=" + east.csrf), 403);
    // The reply's %2C comes back as a comma, which the public page is checked for below.
    EXPECT_EQ(PostForm("/appeals/" + number + "/answer", east.cookie,
                       "decision=lift&reply=Sorry%2C+lifted&csrf=" + east.csrf),
              303);
    EXPECT_EQ(Rig().Sql("SELECT count(*) FROM qvr_bans WHERE ban_id = " + std::to_string(first)), "0");
    EXPECT_EQ(Rig().Sql("SELECT action || '|' || actor FROM qvr_ban_changes ORDER BY seq DESC LIMIT 1"),
              "2|eastmod on the web");
    // The space before the percent sign ends the number, so appeal 1 does not match the entry of
    // appeal 10.
    EXPECT_EQ(Rig().Sql("SELECT action FROM qvrweb_audit WHERE detail LIKE 'appeal " + number + " %'"), "appeal lifted");
    // An appeal is answered once; a second answer is refused even from a moderator who may act on
    // that server.
    EXPECT_EQ(PostForm("/appeals/" + number + "/answer", east.cookie, "decision=refuse&reply=no&csrf=" + east.csrf), 400);
    // Read without any cookie, as the person who appealed would.
    auto shown = Client()->Get(("/public/appeals/" + number).c_str());
    ASSERT_TRUE(shown);
    EXPECT_NE(shown->body.find("ban lifted"), std::string::npos);
    EXPECT_NE(shown->body.find("Sorry, lifted"), std::string::npos);
    EXPECT_EQ(shown->body.find("me@example.org"), std::string::npos) << "never the contact";
    // The tests connect from this address, so it is the one that was stored with the appeal.
    EXPECT_EQ(shown->body.find("127.0.0.1"), std::string::npos) << "never the address";
}

// A datagram socket standing in for the service manager's NOTIFY_SOCKET.
class NotifySocket {
public:
    // Check bound before use, since a constructor cannot return the error. sun_path has 108 bytes
    // on Linux and snprintf cuts what does not fit, so the path has to be short.
    explicit NotifySocket(const std::string& path) : m_path(path) {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    // Closing a Unix socket leaves its file in place, and the file would make a later bind to the
    // same path fail.
    ~NotifySocket() {
        ::close(m_fd);
        ::unlink(m_path.c_str());
    }
    // Waits up to timeoutMs for a message holding `text`.
    bool WaitFor(const std::string& text, int timeoutMs) {
        // Messages that do not hold the text are read and dropped, so wait for them in the order
        // they are sent. The socket is asked in steps of 100 ms to keep to the deadline.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            // A datagram arrives whole, so one recv gives one complete message and nothing has to
            // be joined.
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n > 0 && std::string(buf, static_cast<size_t>(n)).find(text) != std::string::npos) return true;
        }
        return false;
    }
    bool bound = false;

private:
    std::string m_path;
    int m_fd = -1;
};

// qvrweb as its unit runs it (Type=notify): READY=1 once it listens, and a
// stop asked while live pages are open ends them and the process by itself,
// saying STOPPING=1 (the unit's TimeoutStopSec would kill it otherwise).
TEST(WebApi, AsAServiceItSaysWhenItIsReadyAndStopsWithLivePagesOpen) {
    const std::string ini = Rig().dir().File("service.ini");
    {
        // The inner block closes the file, so its text is written out before qvrweb reads it.
        std::ofstream f(ini);
        f << "[QVRWeb]\nLEAGUEDB=" << Rig().ConnInfo() << "\nWEBLISTEN=127.0.0.1:0\n";
    }
    // Bound before the process starts, because a message sent while no socket is there would be
    // lost.
    NotifySocket manager(Rig().dir().File("notify"));
    ASSERT_TRUE(manager.bound);
    testsupport::ChildProcess web;
    ASSERT_EQ(web.Start("/bin/sh", testsupport::WithStderrJoined(QVR_BIN_DIR "/qvrweb", {"--config", ini}),
                        {{"NOTIFY_SOCKET", Rig().dir().File("notify")}}),
              0);
    std::string line;
    ASSERT_TRUE(web.WaitForLine("qvrweb listening on http://127.0.0.1:", 60000, &line));
    ASSERT_TRUE(manager.WaitFor("READY=1", 10000));
    // With WEBLISTEN on port 0 the system picks the port, and the line names it after its last
    // colon.
    const int port = std::stoi(line.substr(line.rfind(':') + 1));
    // The login goes to the rig's own qvrweb, yet the cookie works on this one too, as both use
    // the same database and the sessions are kept there.
    const Session viewer = Login("viewer");
    std::atomic<bool> streaming{false}, ended{false};
    std::thread reader([&] {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(120, 0);
        (void)c.Get("/api/live", viewer.Headers(false), [&](const char*, size_t) {
            streaming = true;
            // The reader never stops by itself, so the stream can end only from the server's side.
            return true;
        });
        ended = true;
    });
    // The stop has to come while a page is really open; asked too early it would test nothing.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return streaming.load(); }, 20000));
    // Exits by itself (0), well before it would be killed (128 + 9).
    EXPECT_EQ(web.Terminate(20000), 0);
    // Read after the process has gone: the message waits in the socket until it is fetched.
    EXPECT_TRUE(manager.WaitFor("STOPPING=1", 1000));
    reader.join();
    // Get returned after the stop, so the open page was ended and did not hang until its timeout
    // of 120 seconds.
    EXPECT_TRUE(ended.load());
}

TEST(WebApi, EveryAnswerCarriesTheSecurityHeaders) {
    auto c = Client();
    // A page, an API call without a login, an unknown path, a static file and a page that needs a
    // login, so error answers and redirects are covered as well.
    for (const char* path : {"/login", "/api/me", "/api/nothing", "/static/app.css", "/players"}) {
        auto r = c->Get(path);
        ASSERT_TRUE(r) << path;
        const std::string csp = r->get_header_value("Content-Security-Policy");
        EXPECT_NE(csp.find("script-src 'self'"), std::string::npos) << path;
        EXPECT_EQ(csp.find("unsafe-inline"), std::string::npos) << path;
        EXPECT_EQ(r->get_header_value("X-Frame-Options"), "DENY") << path;
        EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff") << path;
    }
    auto r = c->Post("/api/login", Json{{"name", "viewer"}, {"password", PASSWORD}}.dump(), "application/json");
    ASSERT_TRUE(r);
    const std::string cookie = r->get_header_value("Set-Cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    EXPECT_EQ(cookie.find("Secure"), std::string::npos);  // plain http on loopback
}

TEST(WebApi, AnotherAddressThanLoopbackNeedsHttpsOrAProxy) {
    struct Case {
        std::string settings;
        bool starts;
    } cases[] = {
        {"WEBLISTEN=0.0.0.0:0\n", false},
        {"WEBLISTEN=0.0.0.0:0\nWEBCERT=/nonexistent.pem\n", false},  // a certificate needs its key
        {"WEBLISTEN=127.0.0.1:0\nWEBBEHINDPROXY=1\n", true},
        {"WEBLISTEN=0.0.0.0:0\nWEBBEHINDPROXY=1\n", true},
    };
    for (const Case& c : cases) {
        const std::string ini = Rig().dir().File("listen.ini");
        // The unnamed stream is closed at the end of the statement, so the file is complete before
        // the process starts. Each case writes the same file anew.
        std::ofstream(ini) << "[QVRWeb]\nLEAGUEDB=" << Rig().ConnInfo() << "\n" << c.settings;
        testsupport::ChildProcess p;
        ASSERT_EQ(p.Start("/bin/sh", testsupport::WithStderrJoined(std::string(QVR_BIN_DIR) + "/qvrweb",
                                                                    {"--config", ini})),
                  0);
        std::string line;
        // For the cases that must not start this has to come back false, when no such line was
        // printed.
        const bool listening = p.WaitForLine("qvrweb listening on", 30000, &line);
        EXPECT_EQ(listening, c.starts) << c.settings;
        // SIGTERM stops it cleanly.
        if (c.starts) {
            EXPECT_EQ(p.Terminate(30000), 0) << c.settings;
        }
        if (!c.starts) {
            // The exit status 2 is the program's own refusal, unlike the 0 of a stop that was
            // asked for.
            EXPECT_EQ(p.Terminate(30000), 2) << c.settings;
            bool said = false;
            for (const std::string& l : p.Lines()) said = said || l.find("WEBBEHINDPROXY") != std::string::npos ||
                                                          l.find("WEBKEY") != std::string::npos;
            // The refusal has to name a setting that would help: the proxy setting, or the key
            // that is missing beside the certificate.
            EXPECT_TRUE(said) << c.settings;
        }
    }
}

}  // namespace
}  // namespace qvr::webtest

namespace qvr::webtest {
namespace {

// A database where pg_trgm may not be created (the role has no CREATE on
// it): qvrweb says so at its start, and the search works without the index.
TEST(WebApiWithoutTrigrams, TheSearchScansTheTableAndTheStartSaysWhy) {
    testsupport::PgCluster& pg = Rig().cluster();
    ASSERT_EQ(pg.Psql("postgres", "CREATE ROLE plain LOGIN"), 0);
    ASSERT_EQ(pg.CreateDatabase("plain_league"), 0);
    // The role may make tables in the schema but has no CREATE on the database, which CREATE
    // EXTENSION needs for pg_trgm.
    ASSERT_EQ(pg.Psql("plain_league", "GRANT CREATE ON SCHEMA public TO plain"), 0);
    const std::string ini = Rig().dir().File("plain.ini");
    std::ofstream(ini) << "[QVRWeb]\nLEAGUEDB=" << pg.SocketConnInfo("plain_league", "plain")
                       << "\nWEBLISTEN=127.0.0.1:0\n";
    const std::string bin = std::string(QVR_BIN_DIR) + "/qvrweb";
    testsupport::ChildProcess add;
    ASSERT_EQ(add.Start("/bin/sh", testsupport::WithStderrJoined(bin, {"--config", ini, "user", "add", "p", "--role",
                                                                        "viewer"})),
              0);
    // The password is given on standard input, and closing it afterwards tells the program that
    // nothing more will come.
    ASSERT_EQ(add.WriteLine(PASSWORD), 0);
    add.CloseStdin();
    // It ends by itself once the account is made (its schema steps first, on a busy machine slowly).
    ASSERT_TRUE(testsupport::WaitUntil([&add] { return !add.Running(); }, 60000));
    ASSERT_EQ(add.Terminate(60000), 0);
    ASSERT_EQ(pg.Psql("plain_league", "SELECT qvr_record_visit(gen_random_uuid(), 'East 1', 'Scanned'::bytea, 1, 1)"),
              0);

    testsupport::ChildProcess web;
    ASSERT_EQ(web.Start("/bin/sh", testsupport::WithStderrJoined(bin, {"--config", ini})), 0);
    std::string line;
    ASSERT_TRUE(web.WaitForLine("qvrweb listening on http://127.0.0.1:", 60000, &line));
    // The lines printed up to the listening line are searched, so the notice has to come before
    // it.
    bool said = false;
    for (const std::string& l : web.Lines())
        said = said || l.find("the player search has no trigram index and scans the table: pg_trgm cannot be "
                              "created") != std::string::npos;
    EXPECT_TRUE(said);
    httplib::Client c("127.0.0.1", std::stoi(line.substr(line.rfind(':') + 1)));
    auto login = c.Post("/api/login", Json{{"name", "p"}, {"password", PASSWORD}}.dump(), "application/json");
    ASSERT_TRUE(login && login->status == 200);
    const std::string set = login->get_header_value("Set-Cookie");
    // "cann" lies inside "Scanned", so it is found only if the search also looks in the middle of
    // names without the index.
    auto found = c.Get("/api/players?q=cann", {{"Cookie", set.substr(0, set.find(';'))}});
    ASSERT_TRUE(found);
    EXPECT_EQ(Json::parse(found->body)["total"], 1) << found->body;
    EXPECT_EQ(web.Terminate(30000), 0);
}

}  // namespace
}  // namespace qvr::webtest
