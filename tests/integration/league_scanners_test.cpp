// Scanners sharing a league, as operators run them: qvrscannerd processes,
// each against a mohaa-sim of its own, one real PostgreSQL database. A ban on
// one scanner kicks the player on all (two and five scanners); Ban Forever and
// unban travel too; a hostile name reaches every ban file byte for byte; the
// password of the connection string is in no output, log or INI file; the
// database stopped while bans are made, a scanner killed with -9 and
// restarted, the database back: every ban everywhere, none twice; and
// without LEAGUEDB nothing of the league shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "league/league_test_helpers.h"
#include "platform/socket.h"
#include "stores/banned_player_store.h"
#include "stores/scrambled_record_file.h"
#include "support/child_process.h"
#include "support/mohaa_sim.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace qvr {
namespace {

using league_test::Cluster;
using league_test::DatabaseOf;
using league_test::FreshDatabase;
using league_test::QueryOne;
using testsupport::RunTool;
using testsupport::ToolRun;
using testsupport::WaitUntil;
using Json = nlohmann::json;

const std::string BIN = QVR_BIN_DIR;
constexpr char RCON[] = "league-rcon";
constexpr int ONLINE_MS = 20000;
constexpr int SPREAD_MS = 10000;  // generous: the figure itself is the benchmark's

uint16_t FreeTcpPort() {
    platform::TcpListener probe;
    uint32_t loopback = 0;
    if (!platform::ParseAddress("127.0.0.1", &loopback) || probe.Listen(loopback, 0) != 0) return 0;
    return probe.LocalPort();
}

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One scanner: its folder, its game server, and every run of qvrscannerd in
// it (stderr joined to stdout, so that nothing it prints goes unread).
class Scanner {
public:
    Scanner(std::string label, std::string leagueDb) : m_label(std::move(label)), m_leagueDb(std::move(leagueDb)) {
        std::filesystem::create_directories(m_dir.File("cfg/QVRScanner"));
        EXPECT_EQ(sim.Start({"--password", RCON}), 0);
    }
    ~Scanner() {
        if (!m_runs.empty()) m_runs.back()->Kill();
        if (::testing::Test::HasFailure()) {
            for (const std::string& l : Lines("")) std::printf("[%s] %s\n", m_label.c_str(), l.c_str());
        }
    }

    // Starts qvrscannerd (the settings written on the first start).
    void Launch() {
        if (m_runs.empty()) {
            std::ofstream ini(m_dir.File("cfg/QVRScanner/QVRScanner.ini"));
            ini << "[QVRScanner]\nSERVERPORT=" << sim.Port() << "\nSERVERLABEL=" << m_label
                << "\nREMEMBERRCON=1\nRCONPASSWORD=" << RCON << "\nCLIENTPORT=" << FreeTcpPort()
                << "\nENABLELOG=1\nLEAGUERETRYMAX=1\n";
            if (!m_leagueDb.empty()) ini << "LEAGUEDB=" << m_leagueDb << "\n";
        }
        m_runs.push_back(std::make_unique<testsupport::ChildProcess>());
        ASSERT_EQ(m_runs.back()->Start("/bin/sh", testsupport::WithStderrJoined(BIN + "/qvrscannerd"),
                                       {{"XDG_CONFIG_HOME", m_dir.File("cfg")}}, m_dir.path()),
                  0);
    }
    // Waits until the scanner is online and, with `league`, has reached the database.
    void WaitReady(bool league = true) {
        ASSERT_TRUE(WaitForLog("Game Server now under scanner control.", ONLINE_MS)) << m_label;
        if (league) {
            ASSERT_TRUE(WaitForLog("League database connected", ONLINE_MS)) << m_label;
        }
    }
    void Command(const std::string& line) { ASSERT_EQ(m_runs.back()->WriteLine(line), 0); }
    ToolRun Ctl(std::vector<std::string> args) {
        args.insert(args.begin(), {"--socket", m_dir.File("qvrscannerd.sock")});
        return RunTool(BIN + "/qvrctl", args);
    }
    void KillNine() { m_runs.back()->Kill(); }

    // Every line printed by every run so far that holds text.
    std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> out;
        for (auto& run : m_runs) {
            run->Drain(5);
            for (const std::string& l : run->LinesContaining(text)) out.push_back(l);
        }
        return out;
    }
    size_t Count(const std::string& text) { return Lines(text).size(); }
    bool WaitForLog(const std::string& text, int ms, size_t times = 1) {
        return WaitUntil([&] { return Count(text) >= times; }, ms);
    }

    // DB/BannedPlayers.dat as it is on the disk.
    std::vector<BanRecord> BanFile() const {
        std::vector<BanRecord> out;
        (void)ReadRecordFile(m_dir.File("DB/BannedPlayers.dat"), BAN_RECORD_SIZE,
                             [&out](std::span<const uint8_t> b) { out.push_back(DecodeBanRecord(b.data())); });
        return out;
    }
    // The records of the file with this name.
    std::vector<BanRecord> BansOf(const std::string& name) const {
        std::vector<BanRecord> out;
        for (const BanRecord& r : BanFile())
            if (r.name.view() == name) out.push_back(r);
        return out;
    }
    std::set<std::string> BannedNames() const {
        std::set<std::string> out;
        for (const BanRecord& r : BanFile()) out.insert(r.name.str());
        return out;
    }
    // Everything the scanner wrote that a secret must not be in: its output,
    // its log files and its settings file.
    std::string Written() {
        std::string all;
        for (const std::string& l : Lines("")) all += l + "\n";
        for (const auto& f : std::filesystem::directory_iterator(m_dir.File("Logs"))) all += FileText(f.path());
        return all + FileText(m_dir.File("cfg/QVRScanner/QVRScanner.ini"));
    }
    const testsupport::TempDir& dir() const { return m_dir; }
    const std::string& label() const { return m_label; }

    testsupport::MohaaSim sim;

private:
    std::string m_label;
    std::string m_leagueDb;
    testsupport::TempDir m_dir{"qvr-league-scanner"};
    std::vector<std::unique_ptr<testsupport::ChildProcess>> m_runs;
};

// Scanners started together, each waited for.
std::vector<std::unique_ptr<Scanner>> StartScanners(const std::vector<std::string>& labels, const std::string& db) {
    std::vector<std::unique_ptr<Scanner>> out;
    for (const std::string& label : labels) out.push_back(std::make_unique<Scanner>(label, db));
    for (auto& s : out) s->Launch();
    for (auto& s : out) s->WaitReady();
    return out;
}

std::string Kicked(const std::string& name) { return name + " has been kicked as he/she is banned from this server"; }

int FeedCount(const std::string& conn) {
    return std::stoi(QueryOne(DatabaseOf(conn), "SELECT count(*) FROM qvr_ban_changes"));
}

// Two scanners on two "machines" (over TCP, a password in the connection
// string typed into the INI file in clear): a ban on one kicks on the other,
// Ban Forever and unban follow, the history shows both servers, and the
// password shows nowhere.
TEST(LeagueScanners, TwoScannersShareBansAndHistoryWithThePasswordKeptSecret) {
    const std::string password = "Tr0ub4dor-league-secret";
    ASSERT_EQ(Cluster().Psql("postgres", "CREATE ROLE qvr_league LOGIN PASSWORD '" + password + "'"), 0);
    ASSERT_EQ(Cluster().CreateDatabase("two_scanners", "qvr_league"), 0);
    const std::string uri = "postgresql://qvr_league:" + password + "@127.0.0.1:" + std::to_string(Cluster().Port()) +
                            "/two_scanners";
    auto scanners = StartScanners({"East 1", "West 2"}, uri);
    Scanner& east = *scanners[0];
    Scanner& west = *scanners[1];
    ASSERT_GE(east.sim.Join("Wanted", "10.0.0.31", 27001, "40"), 0);
    ASSERT_GE(west.sim.Join("Wanted", "10.0.0.32", 27002, "40"), 0);
    for (Scanner* s : {&east, &west}) ASSERT_TRUE(s->sim.WaitForOutput("[Logged] 'Wanted'", ONLINE_MS));

    east.Command("ban Wanted 60");
    ASSERT_TRUE(east.WaitForLog("banned Wanted (10.0.0.31) for 60 minutes", SPREAD_MS));
    EXPECT_TRUE(west.WaitForLog("League: Wanted banned on East 1, ", SPREAD_MS));
    EXPECT_TRUE(west.WaitForLog(Kicked("Wanted"), SPREAD_MS));
    EXPECT_TRUE(west.sim.WaitForOutput("rcon: clientkick", SPREAD_MS));

    // Ban Forever (the player list's, 9999999 minutes): the same end everywhere.
    east.Command("ban Wanted 9999999");
    auto endOf = [](Scanner& s) {
        const std::vector<BanRecord> bans = s.BansOf("Wanted");
        return bans.size() == 1 ? bans[0].end : 0u;
    };
    const uint32_t foreverFrom = east.BanFile().at(0).start + BAN_MINUTES_FOREVER * 60 - 60;
    ASSERT_TRUE(WaitUntil([&] { return endOf(east) > foreverFrom; }, SPREAD_MS));
    const uint32_t forever = endOf(east);
    EXPECT_TRUE(WaitUntil([&] { return endOf(west) == forever; }, SPREAD_MS));
    west.Command("unban Wanted");
    EXPECT_TRUE(WaitUntil([&] { return east.BanFile().empty(); }, SPREAD_MS));
    EXPECT_TRUE(east.WaitForLog("League: Wanted unbanned on West 2", SPREAD_MS));

    ToolRun status = east.Ctl({"status"});
    EXPECT_EQ(status.status, 0);
    EXPECT_NE(status.Text().find("\nLeague: connected\n"), std::string::npos) << status.Text();
    Json fields = Json::parse(east.Ctl({"--json", "status"}).Text());
    EXPECT_EQ(fields["league"]["connected"], true);
    EXPECT_EQ(fields["league"]["server"], "East 1");

    // Each scanner saw Wanted join: one visit on each server.
    ToolRun history;
    EXPECT_TRUE(WaitUntil(
        [&] {
            history = west.Ctl({"history", "Wanted"});
            return history.Text().find("  East 1: 1 visit") != std::string::npos &&
                   history.Text().find("  West 2: 1 visit") != std::string::npos;
        },
        SPREAD_MS))
        << history.Text();
    EXPECT_NE(history.Text().find("Addresses: 10.0.0.31, 10.0.0.32\n"), std::string::npos) << history.Text();
    EXPECT_NE(history.Text().find("Bans: none\n"), std::string::npos) << history.Text();
    Json h = Json::parse(west.Ctl({"--json", "history", "Wanted"}).Text());
    EXPECT_EQ(h["visits"].size(), 2u);

    for (Scanner* s : {&east, &west}) {
        const std::string written = s->Written();
        EXPECT_EQ(written.find(password), std::string::npos);
        EXPECT_NE(written.find("password=********"), std::string::npos);
        EXPECT_NE(written.find("LEAGUEDB="), std::string::npos);
    }
}

// Five scanners: one ban kicks the player everywhere; a hostile name
// reaches all five ban files byte for byte.
TEST(LeagueScanners, ABanOnOneOfFiveKicksThePlayerOnAllAndNamesTravelAsBytes) {
    const std::string conn = FreshDatabase();
    auto scanners = StartScanners({"S1", "S2", "S3", "S4", "S5"}, conn);
    for (size_t i = 0; i < scanners.size(); ++i)
        ASSERT_GE(scanners[i]->sim.Join("Wanted", "10.0.1." + std::to_string(i + 1), 27001, "40"), 0);
    for (auto& s : scanners) ASSERT_TRUE(s->sim.WaitForOutput("[Logged] 'Wanted'", ONLINE_MS));

    const std::string hostile("O'Brien \"\\\\\"; DROP TABLE x;\xff\xfe", 29);
    scanners[2]->Command("ban Wanted 60");
    scanners[4]->Command("ban " + hostile + " 60");
    // The scanner of the ban kicks the player at once, by client number; the
    // others at their next poll.
    EXPECT_TRUE(scanners[2]->sim.WaitForOutput("rcon: clientkick 0", SPREAD_MS));
    for (auto& s : scanners) {
        if (s != scanners[2]) {
            EXPECT_TRUE(s->WaitForLog(Kicked("Wanted"), SPREAD_MS));
        }
        EXPECT_TRUE(WaitUntil([&] { return s->BansOf(hostile).size() == 1; }, SPREAD_MS));
        EXPECT_EQ(s->BanFile().size(), 2u);
    }
    EXPECT_EQ(FeedCount(conn), 2);
}

// The database stops while bans are made on every scanner; one scanner is
// killed with -9 and started again meanwhile; then the database comes back.
TEST(LeagueScanners, AnOutageWithAKilledScannerLosesNothingAndDoublesNothing) {
    const std::string conn = FreshDatabase();
    auto scanners = StartScanners({"Alpha", "Bravo", "Charlie"}, conn);
    Scanner& a = *scanners[0];
    Scanner& b = *scanners[1];
    Scanner& c = *scanners[2];

    ASSERT_EQ(Cluster().Stop(), 0);
    for (auto& s : scanners) ASSERT_TRUE(s->WaitForLog("League database unreachable", SPREAD_MS));
    a.Command("ban Outage A1 60");
    b.Command("ban Outage B1 60");
    c.Command("ban Outage C1 60");
    ASSERT_TRUE(c.WaitForLog("banned Outage C1", SPREAD_MS));
    c.KillNine();
    c.Launch();
    c.WaitReady(false);
    ASSERT_TRUE(c.WaitForLog("League database unreachable", SPREAD_MS, 2));
    c.Command("ban Outage C2 60");
    a.Command("ban Outage A2 60");
    ASSERT_TRUE(a.WaitForLog("banned Outage A2", SPREAD_MS));
    ToolRun status = a.Ctl({"status"});
    // With the reason of the last failure in brackets.
    EXPECT_NE(status.Text().find("\nLeague: unreachable, 2 changes queued ("), std::string::npos) << status.Text();
    EXPECT_TRUE(c.WaitForLog("banned Outage C2", SPREAD_MS));

    ASSERT_EQ(Cluster().Start(), 0) << Cluster().Error();
    const std::set<std::string> all = {"Outage A1", "Outage A2", "Outage B1", "Outage C1", "Outage C2"};
    for (auto& s : scanners) {
        EXPECT_TRUE(s->WaitForLog("League database connected", SPREAD_MS, 2));
        EXPECT_TRUE(WaitUntil([&] { return s->BannedNames() == all; }, SPREAD_MS));
        EXPECT_EQ(s->BanFile().size(), all.size());
    }
    EXPECT_EQ(FeedCount(conn), 5);
    // One line per outage, not one per try (Charlie's second run had an outage of its own).
    EXPECT_EQ(a.Count("League database unreachable"), 1u);
    EXPECT_EQ(b.Count("League database unreachable"), 1u);
    EXPECT_EQ(c.Count("League database unreachable"), 2u);
    EXPECT_NE(a.Ctl({"status"}).Text().find("\nLeague: connected\n"), std::string::npos);

    // The run as an operator reads it.
    for (auto& s : scanners)
        for (const std::string& l : s->Lines(""))
            if (l.find("League") != std::string::npos || l.find("banned Outage") != std::string::npos)
                std::printf("[%s] %s\n", s->label().c_str(), l.c_str());
}

TEST(LeagueScanners, WithoutALeagueDatabaseNothingOfTheLeagueShows) {
    Scanner plain("Alone", "");
    plain.Launch();
    plain.WaitReady(false);
    plain.Command("ban Someone 60");
    ASSERT_TRUE(plain.WaitForLog("banned Someone", SPREAD_MS));
    // history answers from this server's own lists.
    ToolRun history = plain.Ctl({"history", "Someone"});
    EXPECT_EQ(history.status, 0);
    EXPECT_EQ(history.Text().rfind("Someone on this server only:\n", 0), 0u) << history.Text();
    EXPECT_NE(history.Text().find("\nBans:\n  Someone, by name, 0.0.0.0, "), std::string::npos) << history.Text();
    EXPECT_EQ(plain.Ctl({"status"}).Text().find("League"), std::string::npos);
    EXPECT_TRUE(plain.Lines("League").empty());
    EXPECT_EQ(plain.BansOf("Someone").size(), 1u);
    for (const auto& f : std::filesystem::directory_iterator(plain.dir().File("DB")))
        EXPECT_EQ(f.path().filename().string().rfind("League", 0), std::string::npos) << f.path();
}


// ---- live state and commands -------------------------------------------------

// One line per row of `sql` (columns joined by '|'), as psql prints it.
std::string Rows(const std::string& conn, const std::string& sql) {
    std::string out;
    EXPECT_EQ(Cluster().Psql(DatabaseOf(conn), sql, &out), 0) << sql;
    return out;
}
std::string ServerRows(const std::string& conn) {
    return Rows(conn, "SELECT server, state, players, label, map FROM qvr_servers ORDER BY server;");
}
std::string PlayerRows(const std::string& conn, const std::string& server) {
    return Rows(conn, "SELECT slot, convert_from(name, 'LATIN1'), host(address), scan_state FROM qvr_live_players "
                      "WHERE server = '" + server + "' ORDER BY slot;");
}
// Sends a command through the league's own call; its id.
std::string SendCommand(const std::string& conn, const std::string& server, const std::string& command,
                        const std::string& arguments) {
    auto quoted = [](const std::string& s) {
        std::string q = "'";
        for (char c : s) q += c == '\'' ? std::string("''") : std::string(1, c);
        return q + "'";
    };
    return QueryOne(DatabaseOf(conn), "SELECT qvr_send_command(" + quoted(server) + ", " + quoted(command) + ", " +
                                          quoted(arguments) + ", 'alice')");
}
// "ok|answer" once the command is answered, else empty.
std::string Answer(const std::string& conn, const std::string& id) {
    return QueryOne(DatabaseOf(conn), "SELECT CASE WHEN done_at IS NULL THEN '' ELSE ok::text || '|' || answer END "
                                      "FROM qvr_commands WHERE id = " + id);
}

// Two scanners show their servers and players in the league as they play: a
// join, a rename and a leave reach the rows; a scanner that stops says
// Offline and takes its players with it; one killed with -9 leaves its row
// as it was, its seen_at ageing; one still contacting its game server says so.
TEST(LeagueScanners, TwoScannersPublishTheirPlayersAndTheStopSaysOffline) {
    const std::string conn = FreshDatabase();
    auto scanners = StartScanners({"East 1", "West 2"}, conn);
    Scanner& east = *scanners[0];
    Scanner& west = *scanners[1];
    auto rowsAre = [&](const std::function<std::string()>& read, const std::string& want) {
        std::string got;
        const bool ok = WaitUntil([&] { return (got = read()) == want; }, SPREAD_MS);
        EXPECT_TRUE(ok) << "got:\n" << got << "want:\n" << want;
        return ok;
    };
    auto servers = [&] { return ServerRows(conn); };
    ASSERT_TRUE(rowsAre(servers, "East 1|Online|0|East 1|dm/mohdm1\nWest 2|Online|0|West 2|dm/mohdm1\n"));

    const int alpha = east.sim.Join("Alpha", "10.0.0.41", 27041, "40");
    const int beta = west.sim.Join("Beta", "10.0.0.42", 27042, "45");
    ASSERT_GE(alpha, 0);
    ASSERT_GE(beta, 0);
    const std::string a = std::to_string(alpha), b = std::to_string(beta);
    auto eastPlayers = [&] { return PlayerRows(conn, "East 1"); };
    auto westPlayers = [&] { return PlayerRows(conn, "West 2"); };
    EXPECT_TRUE(rowsAre(eastPlayers, a + "|Alpha|10.0.0.41|not scanned\n"));
    EXPECT_TRUE(rowsAre(westPlayers, b + "|Beta|10.0.0.42|not scanned\n"));
    EXPECT_TRUE(rowsAre(servers, "East 1|Online|1|East 1|dm/mohdm1\nWest 2|Online|1|West 2|dm/mohdm1\n"));
    const std::string joined = QueryOne(DatabaseOf(conn), "SELECT joined_at FROM qvr_live_players WHERE slot = " + a +
                                                              " AND server = 'East 1'");

    // A rename is the same player, joined when it joined.
    ASSERT_EQ(east.sim.Send("rename Alpha -> Alpha Two"), 0);
    EXPECT_TRUE(rowsAre(eastPlayers, a + "|Alpha Two|10.0.0.41|not scanned\n"));
    EXPECT_EQ(QueryOne(DatabaseOf(conn), "SELECT joined_at FROM qvr_live_players WHERE slot = " + a +
                                             " AND server = 'East 1'"),
              joined);
    ASSERT_EQ(east.sim.Send("leave Alpha Two"), 0);
    EXPECT_TRUE(rowsAre(eastPlayers, ""));

    // A player without a client is shown so once its grace is over.
    EXPECT_TRUE(rowsAre(westPlayers, b + "|Beta|10.0.0.42|no client\n"));

    // Killed with -9: nothing says Offline, the row keeps its seen_at while
    // the other scanner goes on writing.
    const int gamma = east.sim.Join("Gamma", "10.0.0.43", 27043, "50");
    ASSERT_GE(gamma, 0);
    west.KillNine();
    const std::string killedAt = QueryOne(DatabaseOf(conn), "SELECT now()");
    EXPECT_TRUE(rowsAre(eastPlayers, std::to_string(gamma) + "|Gamma|10.0.0.43|not scanned\n"));
    EXPECT_EQ(QueryOne(DatabaseOf(conn), "SELECT state || '|' || (seen_at < '" + killedAt +
                                             "'::timestamptz)::text FROM qvr_servers WHERE server = 'West 2'"),
              "Online|true");
    EXPECT_EQ(westPlayers(), b + "|Beta|10.0.0.42|no client\n");

    // A stop: Offline, and no players.
    east.Command("quit");
    EXPECT_TRUE(rowsAre([&] { return Rows(conn, "SELECT state, players FROM qvr_servers WHERE server = 'East 1';"); },
                        "Offline|0\n"));
    EXPECT_EQ(eastPlayers(), "");

    // A start whose game server does not answer says so until it does.
    Scanner north("North 3", conn);
    ASSERT_EQ(north.sim.Send("silent on"), 0);
    north.Launch();
    auto northState = [&] { return Rows(conn, "SELECT state FROM qvr_servers WHERE server = 'North 3';"); };
    EXPECT_TRUE(rowsAre(northState, "Contacting Game Server\n"));
    ASSERT_EQ(north.sim.Send("silent off"), 0);
    north.WaitReady();
    EXPECT_TRUE(rowsAre(northState, "Online\n"));
}

// The league's commands: each runs once on the server it names, by one of
// two processes of that name started by mistake, and nowhere else; a kick
// reaches the game server by client number, a hostile name stays a name and
// a hostile say stays a say; an expired and an unknown command are
// answered so; bans made on the scanner say who made them.
TEST(LeagueScanners, CommandsRunOnceOnTheirServerAndHostileTextStaysText) {
    const std::string conn = FreshDatabase();
    auto scanners = StartScanners({"East 1", "East 1", "West 2"}, conn);
    Scanner& west = *scanners[2];
    const std::string hostile = "Evil\"; quit; \"";
    for (auto& s : scanners) {
        ASSERT_GE(s->sim.Join("Target", "10.0.0.51", 27051, "40"), 0);
        ASSERT_GE(s->sim.Join(hostile, "10.0.0.52", 27052, "40"), 0);
    }
    for (auto& s : scanners) ASSERT_TRUE(s->sim.WaitForOutput("[Logged] 'Evil", ONLINE_MS)) << s->label();

    // Several says at once: each is said once, by one of the two.
    std::vector<std::string> ids;
    for (int i = 0; i < 6; ++i) ids.push_back(SendCommand(conn, "East 1", "say", "hello " + std::to_string(i)));
    for (const std::string& id : ids) {
        std::string answer;
        EXPECT_TRUE(WaitUntil([&] { return !(answer = Answer(conn, id)).empty(); }, SPREAD_MS)) << id;
        EXPECT_EQ(answer, "true|said") << id;
    }
    for (int i = 0; i < 6; ++i) {
        const std::string line = "league: say hello " + std::to_string(i) + " (by alice on the web)";
        EXPECT_EQ(scanners[0]->Count(line) + scanners[1]->Count(line), 1u) << line;
        EXPECT_EQ(west.Count(line), 0u) << line;
    }

    // A kick of the hostile name: by client number, and nothing but the kick.
    const std::string kick = SendCommand(conn, "East 1", "kick", hostile);
    std::string answer;
    ASSERT_TRUE(WaitUntil([&] { return !(answer = Answer(conn, kick)).empty(); }, SPREAD_MS));
    EXPECT_EQ(answer, "true|kick requested for " + hostile);
    Scanner* runner = scanners[0]->Count("league: kick Evil") == 1 ? scanners[0].get() : scanners[1].get();
    EXPECT_EQ(scanners[0]->Count("league: kick Evil") + scanners[1]->Count("league: kick Evil"), 1u);
    EXPECT_TRUE(runner->WaitForLog("league: kick " + hostile + " (by alice on the web)", SPREAD_MS));
    EXPECT_TRUE(runner->sim.WaitForOutput("rcon: clientkick ", SPREAD_MS));
    const std::string say = SendCommand(conn, "East 1", "say", "bye\"; quit; \"");
    ASSERT_TRUE(WaitUntil([&] { return !Answer(conn, say).empty(); }, SPREAD_MS));
    for (auto& s : scanners) {
        s->sim.Drain();
        EXPECT_TRUE(s->sim.OutputLines("rcon: quit").empty()) << s->label();
        for (const std::string& l : s->sim.OutputLines("rcon: say bye"))
            EXPECT_EQ(l.find_first_of("\";", l.find("bye")), std::string::npos) << l;
    }
    EXPECT_TRUE(west.sim.OutputLines("clientkick").empty());

    // Expired (asked two minutes ago) and unknown: answered, not run.
    ASSERT_EQ(Cluster().Psql(DatabaseOf(conn), "INSERT INTO qvr_commands (server, command, arguments, requested_by, "
                                               "requested_at) VALUES ('West 2', 'kick', 'Target', 'alice', "
                                               "now() - interval '2 minutes')"),
              0);
    const std::string expired = QueryOne(DatabaseOf(conn), "SELECT max(id) FROM qvr_commands");
    const std::string unknown = SendCommand(conn, "West 2", "ban", "Target");
    ASSERT_TRUE(WaitUntil([&] { return !Answer(conn, expired).empty() && !Answer(conn, unknown).empty(); }, SPREAD_MS));
    EXPECT_EQ(Answer(conn, expired), "false|expired");
    EXPECT_EQ(Answer(conn, unknown), "false|usage: say TEXT | kick NAME | kill NAME | screenshot NAME");
    west.sim.Drain();
    EXPECT_TRUE(west.sim.OutputLines("clientkick").empty());
    EXPECT_TRUE(west.BanFile().empty());

    // Bans made on the scanner, signed: standard input, the control socket
    // (its user as the socket's own log line names it).
    west.Command("ban Target 60");
    ASSERT_TRUE(WaitUntil([&] { return FeedCount(conn) == 1; }, SPREAD_MS));
    const ToolRun unban = west.Ctl({"unban", "Target"});
    EXPECT_EQ(unban.status, 0) << unban.Text();
    ASSERT_TRUE(WaitUntil([&] { return FeedCount(conn) == 2; }, SPREAD_MS));
    const std::vector<std::string> logged = west.Lines("control: unban Target (by ");
    ASSERT_EQ(logged.size(), 1u);
    const size_t by = logged[0].find("(by ") + 4;
    const std::string user = logged[0].substr(by, logged[0].rfind(')') - by);
    EXPECT_EQ(Rows(conn, "SELECT action, actor, reason FROM qvr_ban_changes ORDER BY seq;"),
              "1|standard input on West 2|\n2|" + user + " through the control socket on West 2|\n");
}

}  // namespace
}  // namespace qvr
