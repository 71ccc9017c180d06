// The whole system as an operator runs it: mohaa-sim with three players,
// qvrscannerd in its own work folder with packed reference files, a clean
// qvrclient-sim and one reporting an invalid file, and the operator's
// commands on qvrscannerd's stdin (and a stand-in webhook for its notices);
// everything is judged from the programs' printed lines, the files they leave
// and the requests they make.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "stores/game_data_database.h"
#include "stores/offender_store.h"
#include "stores/player_database.h"
#include "support/child_process.h"
#include "support/http_stub.h"
#include "support/mohaa_sim.h"
#include "support/pg_cluster.h"
#include "support/temp_dir.h"

namespace qvr {
namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::ReadFile;
using testsupport::WriteFile;
using Steady = std::chrono::steady_clock;

const std::string BIN = QVR_BIN_DIR;
constexpr const char* PASSWORD = "e2e-rcon-secret";
// Generous bounds: sanitizer builds under `ctest -j15` run several times slower.
constexpr auto LONG_WAIT = 40s;

const Steady::time_point g_epoch = Steady::now();

struct Stamped {
    Steady::time_point at;
    std::string text;
};

// A running program's stdout, each line stamped with the moment it was read.
class Output {
public:
    explicit Output(ChildProcess& process) : m_process(process) {}
    void Pump() {
        std::string line;
        while (m_process.ReadLine(&line, 1)) m_lines.push_back({Steady::now(), line});
    }
    void Clear() { m_lines.clear(); }
    // The first line containing text, or nullptr (valid until the next Pump).
    const Stamped* Find(const std::string& text) const {
        for (const Stamped& l : m_lines)
            if (l.text.find(text) != std::string::npos) return &l;
        return nullptr;
    }
    // How many lines containing text come after the first line containing mark.
    size_t LinesAfter(const std::string& mark, const std::string& text) const {
        size_t n = 0;
        bool seen = false;
        for (const Stamped& l : m_lines) {
            if (seen) n += l.text.find(text) != std::string::npos;
            seen = seen || l.text.find(mark) != std::string::npos;
        }
        return n;
    }
    std::string Dump() const {
        std::string all;
        for (const Stamped& l : m_lines) {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(l.at - g_epoch).count();
            all += "  +" + std::to_string(ms) + "ms " + l.text + "\n";
        }
        return all;
    }

private:
    ChildProcess& m_process;
    std::vector<Stamped> m_lines;
};

// A TCP port nobody listens on right now (the kernel's pick, released again).
uint16_t FreeTcpPort() {
    platform::TcpListener probe;
    uint32_t loopback = 0;
    if (!platform::ParseAddress("127.0.0.1", &loopback) || probe.Listen(loopback, 0) != 0) return 0;
    return probe.LocalPort();
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.empty());
        for (const char* d : {"cfg/QVRScanner", "Database", "fakebin"})
            std::filesystem::create_directories(m_dir + "/" + d);

        // The game files a clean client reports, packed into every reference file.
        const std::string zeros(64, '0');
        WriteFile(m_dir + "/files.tsv", "main/pak0.pk3\t" + zeros + "\t1\tbase game\nmain/pak1.pk3\t" + zeros +
                                            "\t2\tpatch\n");
        for (const char* f : GAME_DATA_FILES) {
            ChildProcess pack;
            ASSERT_EQ(pack.Start(BIN + "/qvrdb", {"pack", m_dir + "/Database/" + f, m_dir + "/files.tsv"}), 0);
            pack.Drain(10000);
            ASSERT_EQ(pack.Terminate(10000), 0) << f;
        }
        m_jpeg = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + "end-to-end picture" + "\xFF\xD9";
        WriteFile(m_dir + "/shot.jpg", m_jpeg);

        // Opening a received screenshot runs xdg-open: this one only notes the path.
        const std::string opener = m_dir + "/fakebin/xdg-open";
        WriteFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + m_dir + "/opened.txt\"\n");
        ASSERT_EQ(::chmod(opener.c_str(), 0755), 0);

        ASSERT_EQ(m_sim.Start({"--password", PASSWORD}), 0);
        m_clean = m_sim.Join("Clean One", "10.0.0.1", 27001, "40");
        m_bad = m_sim.Join("Bad Two", "10.0.0.2", 27002, "50");
        m_noClient = m_sim.Join("No Client Three", "10.0.0.3", 27003, "60");
        ASSERT_GE(m_clean, 0);
        ASSERT_GE(m_bad, 0);
        ASSERT_GE(m_noClient, 0);
    }

    void TearDown() override {
        for (ChildProcess* c : {&m_cleanClient, &m_badClient}) c->Kill();
        m_daemon.Kill();
        m_sim.Stop();
        if (HasFailure()) {
            m_work.Keep();
            std::printf("work folder kept: %s\nqvrscannerd:\n%s\nmohaa-sim:\n%s\n", m_dir.c_str(),
                        m_daemonOut.Dump().c_str(), m_simOut.Dump().c_str());
        }
    }

    // Starts qvrscannerd with the client link on clientPort and waits until
    // it is online and takes commands. False when it did not get there or
    // the client link could not listen (the port was taken meanwhile).
    // The simulated players are listed at 10.0.0.x while their clients
    // connect from loopback, as behind NAT: CLIENTADDRESSCHECK=0.
    bool StartDaemon(uint16_t clientPort) {
        WriteFile(m_dir + "/cfg/QVRScanner/QVRScanner.ini",
                  "[QVRScanner]\nSERVERHOST=127.0.0.1\nSERVERPORT=" + std::to_string(m_sim.Port()) +
                      "\nSERVERLABEL=End To End\nSCANNERADDRESS=127.0.0.1\nCLIENTURL=http://example.invalid/client\n"
                      "CLIENTPORT=" +
                      std::to_string(clientPort) + "\nREMEMBERRCON=1\nRCONPASSWORD=" + PASSWORD +
                      "\nNOCLIENTKICK=1\nCLIENTADDRESSCHECK=0\n" + m_extraSettings);
        const char* path = std::getenv("PATH");
        if (m_daemon.Start(BIN + "/qvrscannerd", {},
                           {{"XDG_CONFIG_HOME", m_dir + "/cfg"},
                            {"PATH", m_dir + "/fakebin:" + (path ? path : "/usr/bin:/bin")}},
                           m_dir) != 0)
            return false;
        // The command reader starts once the scanner is online, after the
        // client link's start: the answer to `players` comes after both.
        if (!WaitFor([&] { return m_daemonOut.Find("Game Server now under scanner control.") != nullptr; }))
            return false;
        if (m_daemon.WriteLine("players") != 0) return false;
        if (!WaitFor([&] { return m_daemonOut.Find("No Client Three, 10.0.0.3") != nullptr; })) return false;
        return m_daemonOut.Find("Client link - cannot listen") == nullptr;
    }

    // StartDaemon on a free client-link port, a few ports tried.
    bool StartOnline() {
        for (int attempt = 0; attempt < 3; ++attempt) {
            m_clientPort = FreeTcpPort();
            if (m_clientPort == 0) return false;
            if (StartDaemon(m_clientPort)) return true;
            m_daemon.Kill();
            m_daemonOut.Clear();
        }
        return false;
    }

    // "quit" on stdin, and the end of the program with status 0.
    bool Quit() {
        if (m_daemon.WriteLine("quit") != 0) return false;
        if (!WaitFor([&] { return !m_daemon.Running(); })) return false;
        return m_daemon.Terminate() == 0;
    }

    void StartClient(ChildProcess& client, const std::string& name, const std::string& address,
                     const std::string& mode) {
        EXPECT_EQ(client.Start(BIN + "/qvrclient-sim",
                               {"--host", "127.0.0.1", "--port", std::to_string(m_clientPort), "--name", name,
                                "--address", address, "--mode", mode, "--files", m_dir + "/files.tsv", "--jpeg",
                                m_dir + "/shot.jpg"}),
                  0);
    }

    // Reads every program's output until done() holds; false on time-out.
    bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = LONG_WAIT) {
        const auto until = Steady::now() + bound;
        for (;;) {
            m_simOut.Pump();
            m_daemonOut.Pump();
            m_cleanOut.Pump();
            m_badOut.Pump();
            if (done()) return true;
            if (Steady::now() >= until) return false;
            std::this_thread::sleep_for(10ms);
        }
    }

    std::string m_extraSettings;  // more lines of the INI's group
    testsupport::TempDir m_work{"qvr-e2e"};
    const std::string m_dir = m_work.path();
    std::string m_jpeg;
    uint16_t m_clientPort = 0;
    testsupport::MohaaSim m_sim;
    ChildProcess m_daemon, m_cleanClient, m_badClient;
    Output m_simOut{m_sim.process()}, m_daemonOut{m_daemon}, m_cleanOut{m_cleanClient}, m_badOut{m_badClient};
    int m_clean = -1, m_bad = -1, m_noClient = -1;
};

TEST_F(EndToEnd, CleanPlayerPassesBadPlayerIsKickedScreenshotAndQuit) {
    // ---- qvrscannerd online, on a free client-link port -------------------
    ASSERT_TRUE(StartOnline());
    EXPECT_EQ(m_daemonOut.Find(PASSWORD), nullptr);

    StartClient(m_cleanClient, "Clean One", "10.0.0.1", "clean");
    StartClient(m_badClient, "Bad Two", "10.0.0.2", "invalid");

    // ---- the clean player: announced, counted and told so ------------------
    ASSERT_TRUE(WaitFor([&] { return m_daemonOut.Find("Clean One is clean") != nullptr; }));
    ASSERT_EQ(m_daemon.WriteLine("players"), 0);
    EXPECT_TRUE(WaitFor([&] {
        return m_daemonOut.Find(std::to_string(m_clean) + ", Clean One, 10.0.0.1, 40, clean") != nullptr;
    }));
    EXPECT_TRUE(WaitFor([&] { return m_cleanOut.Find("verdict clean") != nullptr; }));

    // ---- the bad player: warned on the server, kicked about 5 s later ------
    EXPECT_TRUE(WaitFor([&] {
        return m_daemonOut.Find("Bad Two has invalid mohaa files which do not correspond") != nullptr &&
               m_daemonOut.Find("Bad Two has a invalid File/Hack zzz_qvrhack.pk3!") != nullptr;
    }));
    // The verdict as the client hears it (sent once the report is judged).
    const Stamped* verdict = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (verdict = m_badOut.Find("verdict not clean")) != nullptr; }));
    const auto verdictAt = verdict->at;
    EXPECT_TRUE(WaitFor([&] {
        return m_simOut.Find("rcon: say QVRII - **Warning Bad Two has files/pathes that are not valid on this "
                             "server. Player is not clean!") != nullptr;
    }));
    const std::string badKick = "rcon: clientkick " + std::to_string(m_bad);
    const Stamped* kick = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (kick = m_simOut.Find(badKick)) != nullptr; }));
    const double afterVerdict = std::chrono::duration<double>(kick->at - verdictAt).count();
    std::printf("kick %.2f s after the verdict\n", afterVerdict);
    EXPECT_GE(afterVerdict, 3.0);
    EXPECT_LE(afterVerdict, 9.0);
    EXPECT_TRUE(WaitFor([&] {
        return m_simOut.Find("rcon: say User Bad Two was kicked for failing to follow league rules") != nullptr;
    }));
    EXPECT_TRUE(WaitFor([&] { return m_badOut.Find("invalid files 1") != nullptr; }));

    // ---- the player without a client: warned, then kicked ------------------
    EXPECT_TRUE(WaitFor([&] {
        return m_simOut.Find("rcon: clientkick " + std::to_string(m_noClient)) != nullptr;
    }));
    EXPECT_NE(m_simOut.Find("rcon: say User No Client Three will be kicked for not running the qvr client"), nullptr);

    // ---- a screenshot on the operator's command; the file reports ----------
    ASSERT_EQ(m_daemon.WriteLine("screenshot Clean One"), 0);
    EXPECT_TRUE(WaitFor([&] { return m_daemonOut.Find("Screen Shot Recieved - Clean One") != nullptr; }));
    EXPECT_EQ(ReadFile(m_dir + "/screenshots/Clean One.jpg"), m_jpeg);
    EXPECT_TRUE(WaitFor([&] { return ReadFile(m_dir + "/opened.txt").find("Clean One.jpg") != std::string::npos; }));
    // Each player's latest file report, under its name (the clean one's is
    // rewritten while its client reports, so it is read until whole).
    EXPECT_TRUE(WaitFor([&] {
        return ReadFile(m_dir + "/snapshots/Clean One.qvr").find("main/pak1.pk3") != std::string::npos;
    }));
    EXPECT_NE(ReadFile(m_dir + "/snapshots/Bad Two.qvr").find("zzz_qvrhack.pk3"), std::string::npos);

    // The clean player stays.
    EXPECT_EQ(m_simOut.Find("rcon: clientkick " + std::to_string(m_clean)), nullptr);

    // ---- quit: everything stops, the server hears the offline line ---------
    ASSERT_TRUE(Quit());
    EXPECT_TRUE(WaitFor([&] { return m_simOut.Find("rcon: say QVR Scanner 2.82 - Offline") != nullptr; }));
    // The offline line is the last thing the server hears from the scanner.
    // (qvrscannerd has ended: an echo through the simulator marks the end
    // of what it sent.)
    ASSERT_EQ(m_sim.process().WriteLine("echo e2e-end"), 0);
    EXPECT_TRUE(WaitFor([&] { return m_simOut.Find("e2e-end") != nullptr; }));
    EXPECT_EQ(m_simOut.LinesAfter("rcon: say QVR Scanner 2.82 - Offline", "rcon: "), 0u);
    EXPECT_NE(m_daemonOut.Find("Scanner Offline"), nullptr);
    // The clean client's session ends with the scanner.
    EXPECT_TRUE(WaitFor([&] { return m_cleanOut.Find("closed") != nullptr; }));
    EXPECT_EQ(m_daemonOut.Find(PASSWORD), nullptr);
}

// The body of the first webhook request whose embed has this title; null when none.
nlohmann::json NoticeTitled(const testsupport::HttpStub& hook, const std::string& title) {
    for (const testsupport::HttpRequest& r : hook.Requests()) {
        nlohmann::json body = nlohmann::json::parse(r.body, nullptr, false);
        if (!body.is_discarded() && body["embeds"][0]["title"] == title) return body;
    }
    return nullptr;
}

// Outside text reaches standard output (and so the journal) with its
// control bytes escaped: every entry and every answer line is one line.
TEST_F(EndToEnd, OutsideTextReachesStandardOutputOnOneLine) {
    ASSERT_TRUE(StartOnline());
    ASSERT_GE(m_sim.Join("Esc\x1b[2JName", "10.0.0.4", 27004, "70"), 0);
    StartClient(m_badClient, "S\n31-12-2026 09:00:00 Fake", "10.0.0.2", "old");
    const Stamped* entry = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (entry = m_daemonOut.Find("09:00:00 Fake has a older version")) != nullptr; }))
        << m_daemonOut.Dump();
    EXPECT_NE(entry->text.find(" S?31-12-2026 09:00:00 Fake has a older version of the client\\x0aUser must "
                               "download new client"),
              std::string::npos)
        << entry->text;
    // Once the scanner has the player in its table, `players` lists it.
    ASSERT_TRUE(WaitFor([&] { return m_simOut.Find("[Logged] 'Esc") != nullptr; }));
    ASSERT_EQ(m_daemon.WriteLine("players"), 0);
    EXPECT_TRUE(WaitFor([&] { return m_daemonOut.Find("Esc\\x1b[2JName, 10.0.0.4") != nullptr; }))
        << m_daemonOut.Dump();
    EXPECT_EQ(m_daemonOut.Find("\x1b"), nullptr);
    EXPECT_TRUE(Quit());
}

// With WEBHOOKURL written in clear into the INI file: it is stored protected
// at once, the channel hears of the scanner online, the cheater, the ban from
// stdin and the scanner offline (kicks are not chosen), and no printed line,
// log file or settings file shows the address.
TEST_F(EndToEnd, WebhookNoticesOfACheaterABanAndTheStopNeverShowTheAddress) {
    testsupport::HttpStub hook;
    ASSERT_TRUE(hook.Listening());
    const std::string token = "stub-Secret-Token_42";
    m_extraSettings = "ENABLELOG=1\nWEBHOOKURL=" + hook.Address() + "\nWEBHOOKEVENTS=cheaters,bans,online\n";
    ASSERT_TRUE(StartOnline());
    EXPECT_TRUE(WaitFor([&] { return NoticeTitled(hook, "Scanner online") != nullptr; }));
    EXPECT_EQ(ReadFile(m_dir + "/cfg/QVRScanner/QVRScanner.ini").find(token), std::string::npos);

    StartClient(m_badClient, "Bad Two", "10.0.0.2", "invalid");
    ASSERT_EQ(m_daemon.WriteLine("ban Ghost *Player* 60"), 0);
    EXPECT_TRUE(WaitFor([&] {
        return NoticeTitled(hook, "Cheater: invalid files") != nullptr && NoticeTitled(hook, "Player banned") != nullptr;
    }));
    ASSERT_TRUE(Quit());
    EXPECT_TRUE(WaitFor([&] { return NoticeTitled(hook, "Scanner offline") != nullptr; }));

    for (const char* title : {"Scanner online", "Cheater: invalid files", "Player banned", "Scanner offline"}) {
        const nlohmann::json body = NoticeTitled(hook, title);
        ASSERT_NE(body, nullptr) << title;
        std::printf("webhook body (%s): %s\n", title, body.dump().c_str());
        EXPECT_EQ(body["allowed_mentions"]["parse"], nlohmann::json::array());
        EXPECT_EQ(body["embeds"][0]["fields"][0]["value"], "End To End") << "the server label";
    }
    const nlohmann::json cheater = NoticeTitled(hook, "Cheater: invalid files")["embeds"][0];
    EXPECT_EQ(cheater["fields"][1]["value"], "Bad Two");
    EXPECT_EQ(cheater["fields"][2]["value"], "10.0.0.2");
    EXPECT_EQ(cheater["fields"][3]["value"], "zzz\\_qvrhack\\.pk3");
    const nlohmann::json ban = NoticeTitled(hook, "Player banned")["embeds"][0];
    EXPECT_EQ(ban["fields"][1]["value"], "Ghost \\*Player\\*");
    EXPECT_EQ(ban["fields"][2]["value"], "1 Hour 0 Secs");
    EXPECT_EQ(ban["fields"][3]["value"], "stdin");
    EXPECT_EQ(NoticeTitled(hook, "Player kicked"), nullptr) << "kicks are not chosen";

    EXPECT_NE(m_daemonOut.Find("Webhook - notices to http://127.0.0.1:" + std::to_string(hook.Port()) +
                               "/api/webhooks/123456789/****"),
              nullptr);
    EXPECT_EQ(m_daemonOut.Find(token), nullptr) << m_daemonOut.Dump();
    std::string logs;
    for (const auto& f : std::filesystem::directory_iterator(m_dir + "/Logs")) logs += ReadFile(f.path().string());
    EXPECT_NE(logs.find("Webhook - notices to"), std::string::npos);
    EXPECT_EQ(logs.find(token), std::string::npos);
    EXPECT_EQ(ReadFile(m_dir + "/cfg/QVRScanner/QVRScanner.ini").find(token), std::string::npos);
}

// The offender list and the player database as the files hold them.
std::vector<OffenderRecord> OffendersOnDisk(const std::string& dir) {
    std::vector<OffenderRecord> out;
    (void)ReadRecordFile(dir + "/DB/Offenders.dat", OFFENDER_RECORD_SIZE,
                         [&](std::span<const uint8_t> b) { out.push_back(DecodeOffenderRecord(b.data())); });
    return out;
}
uint32_t VisitsOnDisk(const std::string& dir, std::string_view name) {
    uint32_t visits = 0;
    (void)ReadRecordFile(dir + "/DB/PlayerDB.dat", PLAYER_ENTRY_SIZE, [&](std::span<const uint8_t> b) {
        PlayerEntry e = DecodePlayerEntry(b.data());
        if (e.name.view() == name) visits = e.visits;
    });
    return visits;
}

// Offenders and visits are kept across a restart of qvrscannerd: the second
// run reads both files back and adds to them.
// In a league, a screenshot a client sends goes into the league database
// too, byte for byte the file saved in screenshots/.
TEST_F(EndToEnd, AScreenshotGoesToTheLeagueAsSaved) {
    testsupport::PgCluster cluster;
    ASSERT_EQ(cluster.Start(), 0) << cluster.Error();
    ASSERT_EQ(cluster.CreateDatabase("e2e"), 0) << cluster.Error();
    m_extraSettings = "LEAGUEDB=" + cluster.SocketConnInfo("e2e") + "\nLEAGUESERVER=E2E\n";
    ASSERT_TRUE(StartOnline());
    ASSERT_TRUE(WaitFor([&] { return m_daemonOut.Find("League database connected") != nullptr; }));
    StartClient(m_cleanClient, "Clean One", "10.0.0.1", "clean");
    ASSERT_TRUE(WaitFor([&] { return m_daemonOut.Find("Clean One is clean") != nullptr; }));
    ASSERT_EQ(m_daemon.WriteLine("screenshot Clean One"), 0);
    ASSERT_TRUE(WaitFor([&] { return m_daemonOut.Find("Screen Shot Recieved - Clean One") != nullptr; }));
    std::string row;
    auto stored = [&] {
        row.clear();
        return cluster.Psql("e2e", "SELECT encode(name, 'hex') || ' ' || host(address) || ' ' || encode(jpeg, 'hex') "
                                   "FROM qvr_screenshots WHERE server = 'E2E'",
                            &row) == 0 &&
               !row.empty() && row != "\n";
    };
    ASSERT_TRUE(WaitFor(stored)) << row;
    const std::string saved = ReadFile(m_dir + "/screenshots/Clean One.jpg");
    ASSERT_EQ(saved, m_jpeg);
    std::string hex;
    for (unsigned char c : saved) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", c);
        hex += two;
    }
    EXPECT_EQ(row, "436c65616e204f6e65 10.0.0.1 " + hex + "\n");
    EXPECT_TRUE(Quit());
}

// In a league, the players' scan verdicts reach the league's live rows, and
// a screenshot asked for through the league's commands arrives in the league
// byte for byte as saved here.
TEST_F(EndToEnd, VerdictsAndAScreenshotAskedThroughTheLeagueReachIt) {
    testsupport::PgCluster cluster;
    ASSERT_EQ(cluster.Start(), 0) << cluster.Error();
    ASSERT_EQ(cluster.CreateDatabase("e2e"), 0) << cluster.Error();
    m_extraSettings = "LEAGUEDB=" + cluster.SocketConnInfo("e2e") + "\nLEAGUESERVER=E2E\n";
    ASSERT_TRUE(StartOnline());
    ASSERT_TRUE(WaitFor([&] { return m_daemonOut.Find("League database connected") != nullptr; }));
    // A bad player's row lives only until its kick: every state a row takes
    // is noted beside it.
    ASSERT_EQ(cluster.Psql("e2e", "CREATE TABLE states_seen (name bytea, scan_state text); "
                                  "CREATE FUNCTION note_state() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                                  "INSERT INTO states_seen VALUES (NEW.name, NEW.scan_state); RETURN NEW; END $$; "
                                  "CREATE TRIGGER note AFTER INSERT OR UPDATE ON qvr_live_players "
                                  "FOR EACH ROW EXECUTE FUNCTION note_state()"),
              0)
        << cluster.Error();
    auto query = [&](const std::string& sql) {
        std::string out;
        EXPECT_EQ(cluster.Psql("e2e", sql, &out), 0) << cluster.Error();
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    };
    StartClient(m_cleanClient, "Clean One", "10.0.0.1", "clean");
    StartClient(m_badClient, "Bad Two", "10.0.0.2", "invalid");
    const std::string states =
        "SELECT string_agg(DISTINCT convert_from(name, 'UTF8') || ' ' || scan_state, ', ' ORDER BY "
        "convert_from(name, 'UTF8') || ' ' || scan_state) FROM states_seen WHERE scan_state IN ('clean', 'bad')";
    EXPECT_TRUE(WaitFor([&] { return query(states) == "Bad Two bad, Clean One clean"; })) << query(states);

    const std::string id = query("SELECT qvr_send_command('E2E', 'screenshot', 'Clean One', 'alice')");
    auto answer = [&] { return query("SELECT ok::text || '|' || answer FROM qvr_commands WHERE done_at IS NOT NULL AND id = " + id); };
    ASSERT_TRUE(WaitFor([&] { return !answer().empty(); }));
    EXPECT_EQ(answer(), "true|screenshot requested for Clean One");
    EXPECT_TRUE(WaitFor([&] { return m_daemonOut.Find("league: screenshot Clean One (by alice on the web)") != nullptr; }));
    ASSERT_TRUE(WaitFor([&] { return m_daemonOut.Find("Screen Shot Recieved - Clean One") != nullptr; }));
    const std::string stored = "SELECT encode(jpeg, 'hex') FROM qvr_screenshots WHERE server = 'E2E' AND name = 'Clean One'::bytea";
    ASSERT_TRUE(WaitFor([&] { return !query(stored).empty(); }));
    const std::string saved = ReadFile(m_dir + "/screenshots/Clean One.jpg");
    ASSERT_EQ(saved, m_jpeg);
    std::string hex;
    for (unsigned char c : saved) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", c);
        hex += two;
    }
    EXPECT_EQ(query(stored), hex);
    EXPECT_TRUE(Quit());
}

TEST_F(EndToEnd, OffendersAndVisitsOutliveARestart) {
    // Waits until the file holds one offender with these offending names.
    auto offenderListed = [&](std::string_view files) {
        return WaitFor([&] {
            const auto offenders = OffendersOnDisk(m_dir);
            return offenders.size() == 1 && offenders[0].offendingFiles.view() == files;
        });
    };
    ASSERT_TRUE(StartOnline());
    StartClient(m_badClient, "Bad Two", "10.0.0.2", "invalid");
    ASSERT_TRUE(offenderListed("zzz_qvrhack.pk3"));
    ASSERT_TRUE(Quit());
    EXPECT_EQ(VisitsOnDisk(m_dir, "Clean One"), 1u);
    EXPECT_EQ(VisitsOnDisk(m_dir, "Bad Two"), 1u);

    // Between the runs Bad Two leaves (if the kick has not made it go
    // already) and comes back, now with forbidden settings.
    m_badClient.Kill();
    (void)m_sim.Send("leave Bad Two");
    ASSERT_GE(m_sim.Join("Bad Two", "10.0.0.2", 27012, "50"), 0);
    m_daemonOut.Clear();
    ASSERT_TRUE(StartOnline());
    StartClient(m_badClient, "Bad Two", "10.0.0.2", "cheats");
    ASSERT_TRUE(offenderListed("zzz_qvrhack.pk3, nofog, r_picmip"));
    ASSERT_TRUE(Quit());
    const auto offenders = OffendersOnDisk(m_dir);
    ASSERT_EQ(offenders.size(), 1u);
    EXPECT_EQ(offenders[0].name.view(), "Bad Two");
    EXPECT_EQ(platform::AddressText(offenders[0].address), "10.0.0.2");
    EXPECT_EQ(VisitsOnDisk(m_dir, "Clean One"), 2u);
    EXPECT_EQ(VisitsOnDisk(m_dir, "Bad Two"), 2u);
}

}  // namespace
}  // namespace qvr
