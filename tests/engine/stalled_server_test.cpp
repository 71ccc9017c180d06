// Taking control and polling against a stand-in server that stalls (as on a
// map change) while the scanner resends, and then answers every copy at once.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/engine_test_access.h"
#include "engine/scanner_engine.h"
#include "engine_test_helpers.h"
#include "eventlog/event_log.h"

namespace qvr {
namespace {

using engine_test::FakeServer;
using engine_test::LONG_REPLY_HEADER;
using engine_test::Loopback;
using engine_test::StallThenBurst;

const std::string STATUS_HEAD =
    "map: dm/mohdm1\n"
    "num score ping name            lastmsg address               qport rate  \n"
    "--- ----- ---- --------------- ------- --------------------- ----- ----- \n";
const std::string SAM_LINE = "  3     0   50 Sam                   0 10.0.0.5:1234          4301 25000\n";

// Whatever is not the command under test gets a short answer at once.
std::vector<std::string> Other(const std::string& line) {
    if (line == "getstatus") return {std::string("\xFF\xFF\xFF\xFF\x01", 5) + "statusResponse\n\\g_gametype\\1\n"};
    return {LONG_REPLY_HEADER + "ok\n"};
}

class StalledServer : public ::testing::Test {
protected:
    StalledServer() : server(clock) {
        dir = std::filesystem::temp_directory_path() /
              ("qvr-stalled-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        EngineServices s;
        s.clock = &clock;
        s.log = &log;
        s.dataRoot = dir.string();
        engine = std::make_unique<ScannerEngine>(s);
    }
    ~StalledServer() override {
        engine->running = false;
        engine.reset();
        std::filesystem::remove_all(dir);
    }
    bool LogHas(const std::string& text) const { return log.Text().find(text) != std::string::npos; }

    ScaledClock clock{20.0};
    FakeServer server;
    EventLog log;
    std::filesystem::path dir;
    std::unique_ptr<ScannerEngine> engine;
};

TEST_F(StalledServer, ABurstOfWrongPasswordRepliesIsAWrongPassword) {
    server.SetHandler(StallThenBurst("Starting Up", LONG_REPLY_HEADER + "Bad rconpassword.\n", 3, Other));
    EXPECT_EQ(engine->TakeControl(Loopback(), server.Port(), "wrong"), -2);
    EXPECT_TRUE(LogHas("RCON Password Incorrect"));
    EXPECT_FALSE(LogHas("Password ************* OK!."));
    EXPECT_FALSE(engine->underControl.load());
    EXPECT_FALSE(engine->enforcementActive.load());
}

// Each copy of a status reply is the whole list: joined, the copies after the
// first would end the poll at the first copy's closing empty line (so no
// record is freed), or, from a server that sends none, be read as players in
// slot 0.
TEST_F(StalledServer, ABurstOfStatusRepliesIsReadAsOne) {
    engine->StartWorkers();
    ASSERT_EQ(EngineTestAccess::Rcon(*engine).SetTarget(Loopback(), server.Port(), "pw"), 0);
    struct Case {
        const char* end;
        bool samListed;
    };
    // Without the closing empty line, the last player line loses its line
    // feed with the reply's last byte, so it is no complete line.
    const Case cases[] = {{"\n", true}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.end ? "with the closing empty line" : "without it");
        {
            // A player who left since the last poll: this poll frees the record.
            PlayerTableLease table = engine->LeaseTable();
            PlayerRecord& gone = table[5];
            gone.Take(inet_addr("10.0.0.6"), 2000, 0, clock.NowMs());
            gone.name = "Gone";
            gone.seen = true;
        }
        server.SetHandler(StallThenBurst("\" status", LONG_REPLY_HEADER + STATUS_HEAD + SAM_LINE + c.end, 3, Other));
        EXPECT_EQ(engine->PollStatus(), 0);
        EXPECT_EQ(engine->playerCount.load(), c.samListed ? 1 : 0);
        const PlayerTable rows = engine->PlayerRows();
        EXPECT_EQ(rows[3].inUse, c.samListed);
        EXPECT_FALSE(rows[0].inUse);
        EXPECT_FALSE(rows[5].inUse);
    }
}

}  // namespace
}  // namespace qvr
