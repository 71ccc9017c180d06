// The client link against qvrclient-sim: an engine in-process with its
// players put into the table directly, a listener on a free port and the
// simulator as the player-side client.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "clientlink/client_listener.h"
#include "eventlog/event_log.h"
#include "platform/desktop.h"
#include "stores/game_data_database.h"
#include "stores/game_data_writer.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace qvr {
namespace {

using testsupport::ChildProcess;
using testsupport::WaitUntil;

// The simulator runs as a separate process, started from the directory the build passes in
// QVR_BIN_DIR.
const std::string SIM = std::string(QVR_BIN_DIR) + "/qvrclient-sim";

// How long a condition is given to come true (real time).
constexpr int WAIT_MS = 15000;

// One value for the listener's bind address, the players in the table and the kill and screenshot
// requests, so that all of them agree on where the client is.
uint32_t Localhost() {
    uint32_t a = 0;
    (void)platform::ParseAddress("127.0.0.1", &a);
    return a;
}

class ClientLinkSim : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(root.empty());
        EngineServices s;
        s.log = &log;
        s.desktop = &desktop;
        s.dataRoot = root;
        engine = std::make_unique<ScannerEngine>(s);
        engine->running = true;

        // The engine knows just this one file. Its name, digest and value have to match the line
        // written to files.tsv below, or the clean player would not be clean.
        GameDataEntry pak;
        pak.name = "main/pak0.pk3";
        pak.digest.fill(0xAB);
        pak.value = 1234;
        std::vector<unsigned char> image;
        ASSERT_EQ(MakeGameDataImage({pak}, image), 0);
        platform::StderrAlerts alerts;
        ASSERT_EQ(engine->gameData().LoadGameDataMemory(image.data(), image.size(), alerts), 0);
        files = root + "/files.tsv";
        // The client reports the name in other letter case: still valid.
        std::string hex;
        // 32 times "ab" is the digest filled with 0xAB above, written as 64 hex digits.
        for (int i = 0; i < 32; ++i) hex += "ab";
        std::ofstream(files) << "MAIN/PAK0.PK3\t" << hex << "\t1234\tbase game\n";

        ClientLinkOptions o;
        // Port 0 lets the system pick a free port, which StartSim then asks the link for.
        o.port = 0;
        o.bindAddress = Localhost();
        o.acceptWaitMs = 50;
        link = std::make_unique<ClientLink>(o);
        ASSERT_EQ(link->StartClientLink(*engine), 0);
    }
    void TearDown() override {
        engine->running = false;
        // The listener and the workers were started with a reference to the engine, so it may only
        // be destroyed once they have ended. Clearing the running flag first is what makes them
        // stop.
        EXPECT_TRUE(WaitUntil([&] { return engine->clientWorkerCount == 0 && !engine->listenerActive; }, WAIT_MS));
        engine.reset();
    }
    // The name must be the one later given to the simulator. The port follows from the slot, 40002
    // for slot 2, so that players on the same address stay distinct. The lease on the table ends
    // when the method returns.
    void AddPlayer(int slot, const std::string& name) {
        PlayerTableLease table = engine->LeaseTable();
        PlayerRecord& r = table[slot];
        r.Take(Localhost(), 40000 + slot, 0, engine->clock().NowMs());
        r.name = name;
        r.seen = true;
    }
    // Returns a copy taken at the moment of the call. To see a later change, call it again, as the
    // WaitUntil conditions do.
    PlayerRecord Player(int slot) {
        return engine->PlayerRows()[static_cast<size_t>(slot)];
    }
    int StartSim(ChildProcess& p, const std::string& name, const std::string& mode,
                 std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--port", std::to_string(link->Port()), "--name", name, "--mode", mode,
                                          "--files", files};
        // Extra arguments go behind the standard ones, which lets a test replace one by giving it
        // again.
        args.insert(args.end(), extra.begin(), extra.end());
        return p.Start(SIM, args);
    }
    bool LogHas(const std::string& t) { return log.Text().find(t) != std::string::npos; }

    // Must stay ahead of root, which is initialised from it: members are set up in the order of
    // their declaration.
    testsupport::TempDir temp{"qvr-clientlink-sim"};
    const std::string root = temp.path();
    std::string files;
    EventLog log;
    platform::NullDesktop desktop;
    // Declared after the log and the desktop it holds pointers to, so it is destroyed before them.
    std::unique_ptr<ScannerEngine> engine;
    std::unique_ptr<ClientLink> link;
};

TEST_F(ClientLinkSim, CleanPlayerIsAnnouncedAndCountedClean) {
    AddPlayer(0, "Sam");
    ChildProcess sim;
    ASSERT_EQ(StartSim(sim, "Sam", "clean"), 0);
    ASSERT_TRUE(sim.WaitForLine("Sam accepted", 10000));
    ASSERT_TRUE(sim.WaitForLine("Sam verdict clean", 10000));
    // Checked without waiting, as is the record below: the engine has to log and store the result
    // before it sends the verdict to the client.
    EXPECT_TRUE(LogHas("Sam is clean"));
    PlayerRecord r = Player(0);
    EXPECT_EQ(r.scanResult, SCAN_CLEAN);
    EXPECT_TRUE(r.clientLinked);
    EXPECT_TRUE(r.foundClean);
    EXPECT_TRUE(std::filesystem::exists(root + "/snapshots/Sam.qvr"));
}

TEST_F(ClientLinkSim, InvalidFileMarksThePlayerForTheKick) {
    AddPlayer(1, "Bad");
    ChildProcess sim;
    ASSERT_EQ(StartSim(sim, "Bad", "invalid"), 0);
    ASSERT_TRUE(sim.WaitForLine("Bad invalid files 1", 10000));
    EXPECT_TRUE(LogHas("Bad has a invalid File/Hack zzz_qvrhack.pk3!"));
    // The mark may be set after the client has been told, so this one is waited for. The record is
    // then fetched anew for the other fields.
    EXPECT_TRUE(WaitUntil([&] { return Player(1).invalidFilesWarning; }, WAIT_MS));
    PlayerRecord r = Player(1);
    EXPECT_EQ(r.scanResult, SCAN_BAD);
    EXPECT_EQ(r.kickReason, KICK_FAILED_CHECK);
    EXPECT_EQ(engine->cheatersTotal.load(), 1);
}

TEST_F(ClientLinkSim, ForbiddenSettingsAreBroadcastAndJudged) {
    AddPlayer(1, "Cam");
    ChildProcess sim;
    ASSERT_EQ(StartSim(sim, "Cam", "cheats"), 0);
    ASSERT_TRUE(sim.WaitForLine("Cam verdict not clean", 10000));
    EXPECT_TRUE(LogHas("QVRII - Cam was detected using the following cheats: nofog, r_picmip"));
}

TEST_F(ClientLinkSim, KillAndScreenshotRequestsReachTheClient) {
    AddPlayer(2, "Eve");
    const std::string jpeg = root + "/shot.jpg";
    std::vector<char> picture(5000, 'x');
    // A JPEG file starts with the bytes FF D8 FF. The rest is filler, and the size of 5000 is what
    // both the simulator's line and the stored file are checked against.
    picture[0] = '\xFF';
    picture[1] = '\xD8';
    picture[2] = '\xFF';
    std::ofstream(jpeg, std::ios::binary).write(picture.data(), static_cast<long>(picture.size()));
    ChildProcess sim;
    ASSERT_EQ(StartSim(sim, "Eve", "clean", {"--jpeg", jpeg}), 0);
    ASSERT_TRUE(sim.WaitForLine("Eve accepted", 10000));
    EXPECT_EQ(engine->RequestKill(Localhost(), "Eve"), 0);
    EXPECT_EQ(engine->RequestScreenshot(Localhost(), "Eve"), 0);
    ASSERT_TRUE(sim.WaitForLine("Eve kill request", 10000));
    ASSERT_TRUE(sim.WaitForLine("Eve screenshot sent 5000 bytes", 10000));
    // The simulator prints its line when it has sent the picture, which can be before the engine
    // has received and stored it. The log entry has to come first, then the file is measured.
    EXPECT_TRUE(WaitUntil([&] { return LogHas("Screen Shot Recieved - Eve"); }, WAIT_MS));
    EXPECT_EQ(std::filesystem::file_size(root + "/screenshots/Eve.jpg"), 5000u);
}

// A player whose name fills the HelloReply's 32 bytes, with more files than
// one report holds: the list is cut and its header counts what it holds.
TEST_F(ClientLinkSim, FullLengthNameAndACutFileList) {
    const std::string name(32, 'L');
    AddPlayer(0, name);
    const std::string many = root + "/many.tsv";
    {
        // The block closes the file, so all 600 lines are on disk before the simulator reads them.
        std::ofstream out(many);
        for (int i = 0; i < 600; ++i)
            out << std::string(190, 'f') << i << ".txt\t" << std::string(64, '0') << "\t" << i << "\n";
    }
    ChildProcess sim;
    ASSERT_EQ(StartSim(sim, name, "clean", {"--files", many}), 0);  // the later --files counts
    ASSERT_TRUE(sim.WaitForLine(name + " accepted", 10000));
    ASSERT_TRUE(sim.WaitForLine(name + " verdict clean", 10000));

    std::vector<uint8_t> snap;
    {
        std::ifstream in(root + "/snapshots/" + name + ".qvr", std::ios::binary);
        snap.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The list starts at byte 35, right behind the four-byte count at 31, and at least one entry
    // must follow.
    ASSERT_GT(snap.size(), 35u);
    uint32_t held = 0;
    // Walks the entries as they lie in the file: a name, its closing zero, then 36 more bytes. A
    // name of 195 bytes at 35 has its zero at 230, so the next entry starts at 230 + 1 + 36 = 267.
    for (size_t at = 35; at < snap.size(); ++held) {
        const void* end = std::memchr(snap.data() + at, 0, snap.size() - at);
        // A list cut in the middle of a name would have no zero left to find.
        ASSERT_NE(end, nullptr);
        at = static_cast<size_t>(static_cast<const uint8_t*>(end) - snap.data()) + 1 + 36;
    }
    EXPECT_GT(held, 100u);
    EXPECT_LT(held, 600u);
    // The count must be that of the entries kept, not the 600 the client started with.
    EXPECT_EQ(ReadU32(snap.data() + 31), held);
}

TEST_F(ClientLinkSim, RejectedClientsAreToldOrDropped) {
    AddPlayer(0, "Sam");
    // A null log text means that the case checks only the simulator's line.
    struct Case {
        const char* mode;
        const char* line;
        const char* log;
    } cases[] = {
        {"old", "Sam closed", "Sam has a older version of the client"},
        {"new", "Sam closed", "Sam has a new version of the client"},
        {"wrongname", "Sam refused", nullptr},
    };
    for (const Case& c : cases) {
        ChildProcess sim;
        ASSERT_EQ(StartSim(sim, "Sam", c.mode), 0);
        EXPECT_TRUE(sim.WaitForLine(c.line, 10000)) << c.mode;
        if (c.log) {
            EXPECT_TRUE(LogHas(c.log)) << c.mode;
        }
    }
    EXPECT_FALSE(Player(0).clientLinked);
}

TEST_F(ClientLinkSim, ManyClientsInOneProcess) {
    AddPlayer(0, "P");
    // Slot 0 has the bare name and slots 1 to 7 have P2 to P8. The wait below can only succeed if
    // the simulator names its eight clients the same way.
    for (int i = 1; i < 8; ++i) AddPlayer(i, "P" + std::to_string(i + 1));
    ChildProcess sim;
    ASSERT_EQ(StartSim(sim, "P", "clean", {"--count", "8"}), 0);
    EXPECT_TRUE(WaitUntil(
        [&] {
            int linked = 0;
            for (int i = 0; i < 8; ++i) linked += Player(i).scanResult == SCAN_CLEAN;
            return linked == 8;
        },
        WAIT_MS));
    // The clients stay connected after their verdict, so each still has its worker.
    EXPECT_EQ(engine->clientWorkerCount.load(), 8);
}

}  // namespace
}  // namespace qvr
