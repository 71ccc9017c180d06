// The league wired into the host, in one process against a real PostgreSQL
// server: scanners' engines and ban lists share one database through
// LeagueLink. The bans in force when a scanner first joins go to the league
// once; every kind of change reaches the other list and none comes back; a
// hostile name reaches the other ban file byte for byte; the cheats the
// engine reports become league history, which `history` shows beside the
// League line of `status`; without a league `history` answers for this
// server only.
#include "app/league_link.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <regex>

#include "app_test_helpers.h"
#include "clientlink/screenshots.h"
#include "league/league_test_helpers.h"
#include "stores/banned_player_store.h"
#include "support/wait_until.h"

namespace qvr {
namespace {

using apptest::Ip;
using league_test::DatabaseOf;
using league_test::FreshDatabase;
using league_test::QueryOne;
using testsupport::WaitUntil;
using Json = nlohmann::ordered_json;

constexpr int WAIT_MS = 15000;

// One scanner: the command rig with its settings naming the league.
struct Host {
    Host(const std::string& connInfo, const std::string& server) {
        EXPECT_TRUE(rig.settings.WriteSetting("LEAGUEDB", connInfo).ok());
        EXPECT_TRUE(rig.settings.WriteSetting("LEAGUESERVER", server).ok());
        listener = rig.log.Subscribe([this](const std::string& entry, std::time_t) {
            std::lock_guard<std::mutex> hold(lock);
            lines.push_back(entry);
        });
    }
    ~Host() {
        link.reset();
        rig.log.Unsubscribe(listener);
    }
    void Join() {
        link = LeagueLink::Open(*rig.engine, rig.settings, rig.log);
        ASSERT_TRUE(link);
        ASSERT_TRUE(WaitUntil([&] { return link->Status().connected && link->Status().queued == 0; }, WAIT_MS));
    }
    BannedPlayerStore& bans() { return rig.engine->bannedPlayers(); }
    bool Has(const std::string& name, uint32_t end) {
        for (const BanRecord& r : bans().Snapshot())
            if (r.name.view() == name && r.end == end) return true;
        return false;
    }
    bool LogHas(const std::string& text) {
        std::lock_guard<std::mutex> hold(lock);
        for (const std::string& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

    apptest::CommandRig rig;
    std::unique_ptr<LeagueLink> link;
    int listener = 0;
    std::mutex lock;
    std::vector<std::string> lines;  // guarded by lock
};

int Changes(const std::string& conn) { return std::stoi(QueryOne(DatabaseOf(conn), "SELECT count(*) FROM qvr_ban_changes")); }

TEST(LeagueLink, TheBansInForceGoToTheFirstLeagueOnce) {
    const std::string conn = FreshDatabase();
    Host a(conn, "East");
    EXPECT_TRUE(a.bans().Ban("Old Cheater", Ip("10.0.0.1"), 60, BanKind::ByName, BanActor::Window()).ok());
    EXPECT_TRUE(a.bans().Ban("", Ip("10.0.0.2"), 60, BanKind::ByAddress, BanActor::Window()).ok());
    BanRecord expired;
    expired.name = "Long Gone";
    expired.start = a.bans().Now() - 100;
    expired.end = a.bans().Now() - 10;
    EXPECT_TRUE(a.bans().Add(expired).ok());
    a.Join();
    EXPECT_EQ(Changes(conn), 2);
    EXPECT_TRUE(a.LogHas("its 2 bans in force go to the league"));

    Host b(conn, "West");
    EXPECT_TRUE(b.bans().Ban("West Local", 0, 30, BanKind::ByName, BanActor::Window()).ok());
    const uint32_t westEnd = b.bans().Snapshot()[0].end;
    b.Join();
    ASSERT_TRUE(WaitUntil([&] { return b.bans().Count() == 3 && a.bans().Count() == 4; }, WAIT_MS));
    EXPECT_TRUE(a.Has("West Local", westEnd));
    EXPECT_FALSE(b.Has("Long Gone", expired.end));

    // A scanner that has followed a league shares nothing again at its next start.
    a.link.reset();
    a.Join();
    b.link.reset();
    b.Join();
    EXPECT_EQ(Changes(conn), 3);
}

// An address ban on 0.0.0.0 (in a ban file from elsewhere) would ban every
// player whose address is not known: it never goes to the league, neither
// with the first bans nor later.
TEST(LeagueLink, AnAddressBanOnNoAddressNeverGoesToTheLeague) {
    const std::string conn = FreshDatabase();
    Host a(conn, "East");
    EXPECT_TRUE(a.bans().Ban("before", 0, 60, BanKind::ByAddress, BanActor::Window()).ok());
    a.Join();
    EXPECT_TRUE(a.bans().Ban("after", 0, 90, BanKind::ByAddress, BanActor::Window()).ok());
    EXPECT_TRUE(a.bans().Ban("by name", 0, 60, BanKind::ByName, BanActor::Window()).ok());
    ASSERT_TRUE(WaitUntil([&] { return a.link->Status().queued == 0; }, WAIT_MS));
    EXPECT_EQ(QueryOne(DatabaseOf(conn), "SELECT string_agg(kind || ' ' || convert_from(name, 'UTF8'), ',') "
                                         "FROM qvr_ban_changes"),
              "1 by name");
}

// A scanner whose ban file is gone (deleted, or set aside as unreadable)
// pulls the league's changes again at its next start instead of going on
// without them.
TEST(LeagueLink, AScannerWhoseBanFileIsGoneGetsTheLeaguesBansBack) {
    const std::string conn = FreshDatabase();
    Host a(conn, "East"), b(conn, "West");
    a.Join();
    b.Join();
    EXPECT_TRUE(a.bans().Ban("Cheat", 0, 60, BanKind::ByName, BanActor::Window()).ok());
    ASSERT_TRUE(WaitUntil([&] { return b.bans().Count() == 1; }, WAIT_MS));
    b.link.reset();
    b.rig.commands.reset();
    b.rig.control.reset();
    b.rig.engine.reset();
    std::filesystem::remove(b.rig.dir.File("DB/BannedPlayers.dat"));
    EngineServices services;
    services.log = &b.rig.log;
    services.settings = &b.rig.settings;
    services.dataRoot = b.rig.dir.path();
    b.rig.engine = std::make_unique<ScannerEngine>(services);  // a restart: the list starts empty
    b.Join();
    EXPECT_TRUE(WaitUntil([&] { return b.bans().Count() == 1; }, WAIT_MS));
    EXPECT_TRUE(b.LogHas("the league's changes are pulled again from the first"));
    EXPECT_EQ(Changes(conn), 1);
}

// The league database dropped and made again, empty: it is another league,
// and the bans in force here go to it once, as to a first league.
TEST(LeagueLink, ANewLeagueBehindTheSameSettingsGetsTheBansInForceOnce) {
    const std::string conn = FreshDatabase();
    const std::string database = DatabaseOf(conn);
    Host a(conn, "East");
    a.Join();
    EXPECT_TRUE(a.bans().Ban("Kept", Ip("10.0.0.7"), 60, BanKind::ByName, BanActor::Window()).ok());
    ASSERT_TRUE(WaitUntil([&] { return a.link->Status().queued == 0; }, WAIT_MS));
    a.link.reset();
    ASSERT_EQ(league_test::Cluster().Psql("postgres", "DROP DATABASE " + database + " WITH (FORCE)"), 0);
    ASSERT_EQ(league_test::Cluster().CreateDatabase(database), 0);
    a.Join();
    ASSERT_TRUE(WaitUntil([&] { return Changes(conn) == 1 && a.link->Status().queued == 0; }, WAIT_MS));
    EXPECT_EQ(QueryOne(database, "SELECT convert_from(name, 'UTF8') FROM qvr_bans"), "Kept");
    a.link.reset();
    a.Join();
    a.link.reset();
    EXPECT_EQ(Changes(conn), 1);
    std::lock_guard<std::mutex> hold(a.lock);
    EXPECT_EQ(std::count_if(a.lines.begin(), a.lines.end(),
                            [](const std::string& l) { return l.find("not the league") != std::string::npos; }),
              1);
    EXPECT_EQ(std::count_if(a.lines.begin(), a.lines.end(),
                            [](const std::string& l) { return l.find("1 bans in force go to it") != std::string::npos; }),
              1);
}

// A LEAGUEDB libpq cannot read turns no league on; the log says whether a
// password in it is stored protected now or in clear, and `history` says
// that the setting cannot be read, not that it is empty.
TEST(LeagueLink, AnUnreadableLeagueDbSaysSoAndKeepsNoPasswordInClearUnsaid) {
    struct Case {
        std::string typed;
        std::string secret;
        bool found;
        std::string logged;
    };
    const Case cases[] = {
        {"host=db password=Pw-one hots=typo", "Pw-one", true, "; its password is stored protected"},
        {"host='db password=Pw-two", "Pw-two", false, "; a password in it, if any, is in clear in "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Host a(c.typed, "East");
        a.link = LeagueLink::Open(*a.rig.engine, a.rig.settings, a.rig.log);
        EXPECT_FALSE(a.link);
        EXPECT_TRUE(a.LogHas("League: LEAGUEDB is not a connection string or URI that libpq understands; the "
                             "league is off" + c.logged));
        EXPECT_EQ(a.rig.settings.ReadSetting("LEAGUEDB").find(c.secret) == std::string::npos, c.found);
        AddLeagueCommands(*a.rig.commands, nullptr, &a.rig.settings, a.rig.engine.get());
        const apptest::Answer history = a.rig.Run("history Cheater");
        EXPECT_EQ(history.result, COMMAND_FAILED);
        EXPECT_EQ(history.lines,
                  (std::vector<std::string>{
                      "the league is off: LEAGUEDB is not a connection string or URI that libpq understands",
                      "this server knows nothing of Cheater (this server only)"}));
    }
}

// No room under DB/: a ban that cannot be put in the outbox is answered as
// not saved (qvrctl exits 1), kept in memory and sent once there is room.
TEST(LeagueLink, ABanThatCannotBeSavedSaysSoAndReachesTheLeagueOnceThereIsRoom) {
    const std::string conn = FreshDatabase();
    Host a(conn, "East");
    a.Join();
    AddLeagueCommands(*a.rig.commands, a.link.get());
    rlimit unlimited{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit none = unlimited;
    none.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    const apptest::Answer full = a.rig.Run("ban Disk Full 60");
    const league::LeagueStatus held = a.link->Status();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &unlimited), 0);
    EXPECT_EQ(full.result, COMMAND_FAILED);
    ASSERT_EQ(full.lines.size(), 1u);
    EXPECT_EQ(full.lines[0].rfind("banned Disk Full (0.0.0.0) for 60 minutes, but not saved: ", 0), 0u) << full.lines[0];
    EXPECT_EQ(held.queued, 1u);

    ASSERT_TRUE(WaitUntil([&] { return Changes(conn) == 1 && a.link->Status().queued == 0; }, WAIT_MS));
    EXPECT_EQ(QueryOne(DatabaseOf(conn), "SELECT convert_from(name, 'UTF8') FROM qvr_bans"), "Disk Full");
    const apptest::Answer room = a.rig.Run("ban With Room 60");
    EXPECT_EQ(room.result, COMMAND_DONE);
    EXPECT_EQ(room.lines, (std::vector<std::string>{"banned With Room (0.0.0.0) for 60 minutes"}));
    ASSERT_TRUE(WaitUntil([&] { return Changes(conn) == 2; }, WAIT_MS));
}

// A name with a flood of large offence rows and aliases: history reads a
// bounded part of each, cuts long file lists and its answer, and says what it
// left out.
TEST(LeagueLink, HistoryOfAFloodedNameIsBoundedAndSaysWhatItLeftOut) {
    const std::string conn = FreshDatabase();
    Host a(conn, "East");
    a.Join();
    AddLeagueCommands(*a.rig.commands, a.link.get());
    ASSERT_EQ(league_test::Cluster().Psql(
                  DatabaseOf(conn),
                  "INSERT INTO qvr_offenders (name, address, server, files, offences, first_seen, last_seen) "
                  "SELECT 'Flood'::bytea, '10.0.0.5', 'S' || i, convert_to(repeat('models/a_rather_long_file_name_' "
                  "|| i || '.tik' || chr(10), 200), 'UTF8'), 1, now(), now() FROM generate_series(1, 1200) i; "
                  "INSERT INTO qvr_players (name, address, server, visits, first_seen, last_seen) "
                  "SELECT convert_to('alias ' || i, 'UTF8'), '10.0.0.5', 'East', 1, now(), now() "
                  "FROM generate_series(1, 1200) i;"),
              0);
    const apptest::Answer text = a.rig.Run("history Flood");
    EXPECT_EQ(text.result, COMMAND_DONE);
    size_t bytes = 0, longest = 0;
    for (const std::string& l : text.lines) {
        bytes += l.size() + 1;
        longest = std::max(longest, l.size());
    }
    EXPECT_LE(longest, 2000u);
    EXPECT_LE(bytes, LEAGUE_HISTORY_ANSWER_BYTES + 200);
    EXPECT_NE(std::find(text.lines.begin(), text.lines.end(), "  ... and 1000 more names not shown"), text.lines.end());
    ASSERT_FALSE(text.lines.empty());
    EXPECT_EQ(text.lines.back().rfind("(the answer is cut at 131072 bytes: ", 0), 0u) << text.lines.back();

    const Json json = Json::parse(a.rig.Run("history Flood", CommandSource::Socket, true).lines.at(0));
    EXPECT_EQ(json["leftOut"]["names"], 1000);
    EXPECT_EQ(json["leftOut"]["offences"], 1000);
    EXPECT_GT(json["leftOut"]["lines"], 0);
    ASSERT_FALSE(json["offences"].empty());
    EXPECT_LT(json["offences"].size(), 200u);
    EXPECT_EQ(json["offences"][0]["filesCut"], true);
}

TEST(LeagueLink, EveryChangeReachesTheOtherListOnceAndNoneComesBack) {
    const std::string conn = FreshDatabase();
    Host a(conn, "East"), b(conn, "West");
    a.Join();
    b.Join();
    const std::string hostile("O'Brien \"\\\\\"; DROP TABLE x;\xff\xfe", 29);
    EXPECT_TRUE(a.bans().Ban("Cheat", Ip("10.0.0.9"), 60, BanKind::ByName, BanActor::Window()).ok());
    EXPECT_TRUE(a.bans().Ban(hostile, 0, 60, BanKind::ByName, BanActor::Stdin()).ok());
    const uint32_t hour = a.bans().Snapshot()[0].end;
    ASSERT_TRUE(WaitUntil([&] { return b.Has("Cheat", hour) && b.Has(hostile, hour); }, WAIT_MS));
    EXPECT_TRUE(WaitUntil([&] { return b.LogHas("League: Cheat banned on East, "); }, WAIT_MS));

    ASSERT_TRUE(a.bans().SetDuration("Cheat", 0, SET_DURATION_FOREVER, BanActor::Window()));
    const uint32_t forever = a.bans().Snapshot()[0].end;
    ASSERT_TRUE(WaitUntil([&] { return b.Has("Cheat", forever); }, WAIT_MS));
    ASSERT_TRUE(b.bans().RemoveByName("Cheat", BanActor::SocketUser("ops")));
    ASSERT_TRUE(WaitUntil([&] { return a.bans().Count() == 1; }, WAIT_MS));
    EXPECT_TRUE(WaitUntil([&] { return a.LogHas("League: Cheat unbanned on West"); }, WAIT_MS));

    // Four changes made, four in the feed: what a scanner applied from the
    // league it did not send back.
    EXPECT_TRUE(WaitUntil([&] { return a.link->Status().queued == 0 && b.link->Status().queued == 0; }, WAIT_MS));
    EXPECT_EQ(Changes(conn), 4);

    // The other ban file holds the name's bytes exactly.
    BannedPlayerStore reread(b.rig.dir.File("DB"), WallClock::System());
    ASSERT_EQ(reread.Load(), RECORD_FILE_OK);
    ASSERT_EQ(reread.Count(), 1u);
    EXPECT_EQ(reread.Snapshot()[0].name.view(), hostile);
}

// A scanner whose clock is more than a minute off the league database's says
// so once in the log, also across a new connection, and in `status`; a
// league ban's end is absolute, so a clock ahead ends the league's bans early.
TEST(LeagueLink, AClockOffTheLeagueDatabasesSaysSoOnceAndInStatus) {
    const std::string conn = FreshDatabase();
    struct Case {
        int offset;        // seconds this scanner's clock is put ahead
        std::string said;  // the log line's and status line's words; empty: nothing said
    };
    const Case cases[] = {
        {120, "ahead of the league database's; bans from the league end that much early here"},
        {-300, "behind the league database's; bans from the league end that much late here"},
        {30, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        Host a(conn, "East");
        a.rig.wall.Set(std::time(nullptr) + c.offset);
        a.Join();
        AddLeagueCommands(*a.rig.commands, a.link.get());
        const std::regex clock("^League: this scanner's clock is (-?[0-9]+) s " + c.said + "$");
        // Log lines on the clock, and how many of them say what the case says.
        auto clockLines = [&](bool said) {
            std::lock_guard<std::mutex> hold(a.lock);
            return std::count_if(a.lines.begin(), a.lines.end(), [&](const std::string& l) {
                return l.find("scanner's clock") != std::string::npos && (!said || std::regex_match(l, clock));
            });
        };
        const apptest::Answer status = a.rig.Run("status");
        ASSERT_GE(status.lines.size(), 2u);
        EXPECT_EQ(status.lines.back(), "League: connected");
        const Json fields = Json::parse(a.rig.Run("status", CommandSource::Stdin, true).lines.at(0));
        if (c.said.empty()) {
            EXPECT_EQ(clockLines(false), 0);
            EXPECT_EQ(status.lines[status.lines.size() - 2].find("clock"), std::string::npos);
            EXPECT_FALSE(fields["league"].contains("clockAheadSeconds"));
            continue;
        }
        EXPECT_EQ(clockLines(false), 1);
        EXPECT_EQ(clockLines(true), 1);
        const std::string line = status.lines[status.lines.size() - 2];
        std::smatch seconds;
        ASSERT_TRUE(std::regex_match(line, seconds, clock)) << line;
        EXPECT_NEAR(std::stoi(seconds[1].str()), std::abs(c.offset), 2) << line;
        EXPECT_NEAR(fields["league"]["clockAheadSeconds"].get<int>(), c.offset, 2);

        // A new connection measures again and says nothing more.
        ASSERT_EQ(league_test::Cluster().Psql("postgres", "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                                          "WHERE datname = '" + DatabaseOf(conn) + "'"),
                  0);
        ASSERT_TRUE(WaitUntil([&] { return a.link->sync().Counters().connects >= 2 && a.link->Status().connected; },
                              WAIT_MS));
        EXPECT_EQ(clockLines(false), 1);
    }
}

// Each change of the list goes to the league with who made it here and why:
// in the feed and in the league's list of bans.
TEST(LeagueLink, BanChangesAreSignedWithWhoMadeThem) {
    const std::string conn = FreshDatabase();
    Host a(conn, "East 1");
    a.Join();
    struct Case {
        const char* name;
        BanActor actor;
        const char* signed_;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"Windowed", BanActor::Window(), "the window on East 1", "banned from the window"},
        {"Typed", BanActor::Stdin(), "standard input on East 1", ""},
        {"Socketed", BanActor::SocketUser("bob"), "bob through the control socket on East 1", ""},
        {"Enforced", BanActor::Enforcement("invalid files: zzz_hack.pk3"), "enforcement on East 1",
         "invalid files: zzz_hack.pk3"},
        {"Unsaid", BanActor{}, "unknown", ""},
    };
    for (const Case& c : cases) (void)a.bans().Ban(c.name, Ip("10.0.0.7"), 60, BanKind::ByName, c.actor);
    ASSERT_TRUE(WaitUntil([&] { return Changes(conn) == static_cast<int>(cases.size()); }, WAIT_MS));
    for (const Case& c : cases) {
        for (const char* table : {"qvr_ban_changes", "qvr_bans"})
            EXPECT_EQ(QueryOne(DatabaseOf(conn), std::string("SELECT actor || '|' || reason FROM ") + table +
                                                     " WHERE name = '" + c.name + "'::bytea"),
                      std::string(c.signed_) + "|" + c.reason)
                << c.name << " in " << table;
    }
    ASSERT_TRUE(a.bans().RemoveByName("Typed", BanActor::SocketUser("carol")));
    ASSERT_TRUE(a.bans().RemoveByName("Windowed", BanActor::Window()));
    ASSERT_TRUE(WaitUntil([&] { return Changes(conn) == static_cast<int>(cases.size()) + 2; }, WAIT_MS));
    EXPECT_EQ(QueryOne(DatabaseOf(conn), "SELECT string_agg(actor || '|' || reason, ', ' ORDER BY seq) "
                                         "FROM qvr_ban_changes WHERE action = 2"),
              "carol through the control socket on East 1|, the window on East 1|");
}

// A screenshot a client sent goes to the league as it was saved, below the
// client link's own limit.
TEST(LeagueLink, ScreenshotsGoToTheLeagueByteForByte) {
    const std::string conn = FreshDatabase();
    Host a(conn, "East");
    a.Join();
    std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00};
    for (int i = 0; i < 5000; ++i) jpeg.push_back(static_cast<uint8_t>(i * 31));
    a.rig.engine->ReportScreenshot(3, Ip("10.0.0.22"), "Shot\xff", jpeg);
    ASSERT_TRUE(WaitUntil([&] { return a.link->sync().Counters().screenshotsStored == 1; }, WAIT_MS));
    std::string hex;
    for (uint8_t b : jpeg) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    EXPECT_EQ(QueryOne(DatabaseOf(conn), "SELECT encode(name, 'hex') || ' ' || host(address) || ' ' || encode(jpeg, 'hex') "
                                         "FROM qvr_screenshots WHERE server = 'East'"),
              "53686f74ff 10.0.0.22 " + hex);
    a.rig.engine->ReportScreenshot(3, Ip("10.0.0.22"), "Huge", std::vector<uint8_t>(SCREENSHOT_LIMIT, 0xFF));
    EXPECT_TRUE(WaitUntil([&] { return a.LogHas("League: the screenshot of Huge is too large for the league"); }, WAIT_MS));
}

// The names another server of the league gives, its own and its bans', go
// into the log with their control bytes shown as '?': one entry, one line.
TEST(LeagueLink, ServerAndBanNamesFromTheLeagueReachTheLogOnOneLine) {
    const std::string conn = FreshDatabase();
    Host a(conn, "East");
    a.Join();
    const uint32_t now = a.bans().Now();
    league::BanChange ban;
    ban.action = league::BanAction::Ban;
    ban.record.kind = BanKind::ByName;
    ban.record.name = "Bad\x1b[2JGuy";
    ban.record.start = now;
    ban.record.end = now + 3600;
    ban.server = "West\n31-12-2026 09:00:00 Fake";
    league::BanChange byAddress = ban;
    byAddress.record.kind = BanKind::ByAddress;
    byAddress.record.address = Ip("10.0.0.7");
    byAddress.record.name = "Gone\r";
    byAddress.server = "North\x1b]0;x\x07";
    league::BanChange unknown = ban;
    unknown.action = static_cast<league::BanAction>(9);
    unknown.server = "South\r\n31-12-2026 09:00:00 Fake";
    const league::BanChange batch[] = {ban, byAddress, unknown};
    (void)a.link->ApplyLeagueChanges(batch);
    EXPECT_TRUE(a.LogHas("League: Bad?[2JGuy banned on West?31-12-2026 09:00:00 Fake, ")) << a.rig.log.Text();
    EXPECT_TRUE(a.LogHas("League: 10.0.0.7 (Gone?) banned on North?]0;x?, ")) << a.rig.log.Text();
    EXPECT_TRUE(a.LogHas("League: a change of Bad?[2JGuy from South??31-12-2026 09:00:00 Fake is not one"))
        << a.rig.log.Text();
    EXPECT_FALSE(a.LogHas("\n31-12-2026"));
    EXPECT_FALSE(a.LogHas("\x1b"));
}

TEST(LeagueLink, CheatsBecomeLeagueHistoryShownByHistoryBesideTheLeagueStatus) {
    const std::string conn = FreshDatabase();
    Host a(conn, "East");
    a.Join();
    AddLeagueCommands(*a.rig.commands, a.link.get());
    a.rig.AddPlayer(4, "Cheater", "10.0.0.22");
    a.rig.engine->ReportCheat(4, Ip("10.0.0.22"), 27004, "Cheater", CheatKind::InvalidFiles, {"a.pk3", "b.pk3"});
    EXPECT_TRUE(a.bans().Ban("Cheater", Ip("10.0.0.22"), 60, BanKind::ByName, BanActor::Window()).ok());
    ASSERT_TRUE(WaitUntil([&] { return QueryOne(DatabaseOf(conn), "SELECT count(*) FROM qvr_offenders") == "1"; },
                          WAIT_MS));

    apptest::Answer text = a.rig.Run("history Cheater");
    EXPECT_EQ(text.result, COMMAND_DONE);
    ASSERT_GE(text.lines.size(), 8u);
    EXPECT_EQ(text.lines[0], "Cheater across the league:");
    EXPECT_EQ(text.lines[1], "Addresses: 10.0.0.22");
    auto has = [&](const std::string& start, const std::string& end) {
        for (const std::string& l : text.lines)
            if (l.rfind(start, 0) == 0 && l.size() >= end.size() && l.compare(l.size() - end.size(), end.size(), end) == 0)
                return true;
        return false;
    };
    EXPECT_TRUE(has("  East, 10.0.0.22: 1 offence, first seen ", ": a.pk3, b.pk3"));
    EXPECT_TRUE(has("  Cheater, by name, 10.0.0.22, made on East, ", ", by the window on East: banned from the window"));
    EXPECT_TRUE(has("Visits: none", ""));

    Json json = Json::parse(a.rig.Run("history Cheater", CommandSource::Socket, true).lines.at(0));
    EXPECT_EQ(json["offences"][0]["files"], Json::array({"a.pk3", "b.pk3"}));
    EXPECT_EQ(json["offences"][0]["server"], "East");
    EXPECT_EQ(json["bans"][0]["kind"], "name");
    EXPECT_EQ(json["bans"][0]["actor"], "the window on East");
    EXPECT_EQ(json["bans"][0]["reason"], "banned from the window");
    EXPECT_EQ(a.rig.Run("history Nobody").lines.at(0), "the league knows nothing of Nobody");

    const apptest::Answer status = a.rig.Run("status");
    EXPECT_EQ(status.lines.back(), "League: connected");
    Json fields = Json::parse(a.rig.Run("status", CommandSource::Stdin, true).lines.at(0));
    EXPECT_EQ(fields["league"]["connected"], true);
    EXPECT_EQ(fields["league"]["server"], "East");
    EXPECT_TRUE(fields["league"]["lastPublish"].is_null());  // the host has handed over no live state
    EXPECT_EQ(status.lines.at(status.lines.size() - 2), "League server: East, live state not published yet");

    // No league: history answers for this server only, status has no League line.
    apptest::CommandRig plain;
    AddLeagueCommands(*plain.commands, nullptr, &plain.settings, plain.engine.get());
    const apptest::Answer none = plain.Run("history Cheater");
    EXPECT_EQ(none.result, COMMAND_DONE);
    EXPECT_EQ(none.lines, std::vector<std::string>{"this server knows nothing of Cheater (this server only)"});
    for (const std::string& l : plain.Run("status").lines) EXPECT_EQ(l.find("League"), std::string::npos);
}

}  // namespace
}  // namespace qvr
