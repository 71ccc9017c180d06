// The engine object: construction, the operator's player requests and the
// record life cycle.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <filesystem>

#include "engine/scanner_engine.h"
#include "support/engine_test_access.h"

namespace qvr {
namespace {

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = std::filesystem::temp_directory_path() /
                ("qvr-engine-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
        EngineServices s;
        s.clock = &m_clock;
        s.dataRoot = m_dir.string();
        m_engine = std::make_unique<ScannerEngine>(s);
    }
    void TearDown() override {
        m_engine.reset();
        std::filesystem::remove_all(m_dir);
    }
    // Puts a player into the table; returns a copy of its record.
    PlayerRecord Put(int slot, const char* name, const char* address, int port, bool seen = true) {
        PlayerTableLease table = m_engine->LeaseTable();
        PlayerRecord& r = table[slot];
        r.Take(inet_addr(address), port, 0, m_clock.NowMs());
        r.name = name;
        r.seen = seen;
        return r;
    }
    PlayerRecord Row(int slot) const { return m_engine->PlayerRows()[static_cast<size_t>(slot)]; }

    ScaledClock m_clock{1000.0};
    std::filesystem::path m_dir;
    std::unique_ptr<ScannerEngine> m_engine;
};

TEST_F(EngineTest, StartsEmptyWithRotatorDelay120) {
    EXPECT_FALSE(m_engine->running);
    EXPECT_EQ(m_engine->rotatorDelay, 120);
    EXPECT_EQ(m_engine->ModLabel(), "");
    EXPECT_EQ(EngineTestAccess::StatusBuffer(*m_engine).size(), STATUS_BUFFER_SIZE);
    for (const auto& r : m_engine->PlayerRows()) EXPECT_FALSE(r.inUse);
}

TEST_F(EngineTest, RequestsMarkOnlyTheFirstSeenRecordWithNameAndAddress) {
    Put(3, "Tester", "10.0.0.1", 1000);
    Put(7, "Tester", "10.0.0.1", 1001);
    Put(9, "Other", "10.0.0.2", 1002);

    EXPECT_EQ(m_engine->ScheduleKick(inet_addr("10.0.0.1"), "Tester", DUE_AT_ONCE), 0);
    EXPECT_EQ(Row(3).kickReason, KICK_NO_CLIENT);
    EXPECT_EQ(Row(3).kickDue, DUE_AT_ONCE);
    EXPECT_TRUE(Row(3).noClientWarned);
    EXPECT_EQ(Row(7).kickReason, KICK_NONE);

    // Present under another address, or with another case: nothing happens.
    EXPECT_EQ(m_engine->RequestKill(inet_addr("10.0.0.9"), "Other"), 0);
    EXPECT_EQ(m_engine->RequestScreenshot(inet_addr("10.0.0.2"), "other"), 0);
    EXPECT_FALSE(Row(9).killRequested);
    EXPECT_FALSE(Row(9).screenshotRequested);

    EXPECT_EQ(m_engine->RequestKill(inet_addr("10.0.0.2"), "Other"), 0);
    EXPECT_EQ(m_engine->RequestScreenshot(inet_addr("10.0.0.2"), "Other"), 0);
    EXPECT_TRUE(Row(9).killRequested);
    EXPECT_TRUE(Row(9).screenshotRequested);
}

TEST_F(EngineTest, ARecordNotSeenIsNotFound) {
    Put(2, "Ghost", "10.0.0.3", 1000, /*seen=*/false);
    m_engine->ScheduleKick(inet_addr("10.0.0.3"), "Ghost", 5000);
    EXPECT_EQ(Row(2).kickDue, DUE_NONE);
}

TEST_F(EngineTest, TakingARecordStartsItsStateAfresh) {
    PlayerRecord r = Put(4, "Tester", "10.0.0.1", 1000);
    r.scanResult = SCAN_BAD;
    r.kickReason = KICK_FAILED_CHECK;
    r.kickDue = 12345;
    r.clientLinked = true;
    uint64_t now = m_clock.NowMs();
    r.Take(inet_addr("10.0.0.1"), 1001, 7, now);
    EXPECT_EQ(r.scanResult, SCAN_NONE);
    EXPECT_EQ(r.kickReason, KICK_NONE);
    EXPECT_EQ(r.kickDue, DUE_NONE);
    EXPECT_FALSE(r.clientLinked);
    EXPECT_TRUE(r.inUse);
    EXPECT_EQ(r.port, 1001);
    EXPECT_EQ(r.qport, 7);
    EXPECT_EQ(r.clientDeadline, now + 8000);
}

TEST_F(EngineTest, DataPathJoinsTheRoot) {
    // Compared with '/' between the parts, as Windows takes either separator.
    EXPECT_EQ(std::filesystem::path(m_engine->DataPath("DB")).generic_string(), (m_dir / "DB").generic_string());
    EXPECT_EQ(std::filesystem::path(m_engine->DataPath("snapshots/a.txt")).generic_string(),
              (m_dir / "snapshots/a.txt").generic_string());
}

TEST_F(EngineTest, OwnedWorkersAreJoinedAtDestruction) {
    std::atomic<int> ended{0};
    // A plain pointer for the workers, since reset() empties m_engine before the destructor runs.
    ScannerEngine* engine = m_engine.get();
    // Set before the workers start, or their loops could end at once.
    engine->running = true;
    for (int i = 0; i < 3; ++i)
        engine->StartWorker([engine, &ended] {
            while (engine->running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++ended;
        });
    // Nothing here clears running, so the destructor must do it and then wait; returning early
    // could leave ended below 3.
    m_engine.reset();
    EXPECT_EQ(ended, 3);
}

}  // namespace
}  // namespace qvr
