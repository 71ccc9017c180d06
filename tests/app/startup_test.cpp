// The start-up stages: their order, progress positions and status texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/startup.h"
#include "engine/scanner_engine.h"
#include "settings/settings_store.h"

namespace qvr {
namespace {

struct CollectingAlerts : platform::Alerts {
    std::vector<std::string> shown;
    void Show(const std::string& caption, const std::string& text) override { shown.push_back(caption + ": " + text); }
};

TEST(Startup, WithNoDataFilesReachesTheEndWithTheFiveProgressPositions) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // directories.
    auto dir = std::filesystem::temp_directory_path() / ("qvr-startup-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // At a speed of 1000, the 2100 ms of pauses measured below take about 2 ms of real time.
    ScaledClock clock(1000.0);
    CollectingAlerts alerts;
    EngineServices s;
    s.clock = &clock;
    s.alerts = &alerts;
    s.dataRoot = dir.string();
    std::vector<int> progress;
    std::vector<std::string> status;
    {
        // The engine lives in its own block, so it is gone before the directory it uses as its
        // data root is removed.
        ScannerEngine engine(s);
        StartupCallbacks cb;
        cb.progress = [&](int p) { progress.push_back(p); };
        cb.status = [&](std::string_view t) { status.emplace_back(t); };
        uint64_t t0 = clock.NowMs();
        EXPECT_EQ(RunStartup(engine, cb), 0);
        // The three pauses (100 + 1000 + 1000 ms) run on the engine's clock.
        EXPECT_GE(clock.NowMs() - t0, 2100u);
        EXPECT_TRUE(engine.running);
        EXPECT_TRUE(engine.rotatorActive);
        engine.StopWorkers();
        EXPECT_FALSE(engine.rotatorActive);
    }
    // Comparing the whole list also catches a repeated, skipped or out-of-order position, not just
    // a wrong final one.
    EXPECT_EQ(progress, (std::vector<int>{0, 35, 75, 90, 100}));
    EXPECT_EQ(status, (std::vector<std::string>{"Setting up...", "Loading database...", "Loading plugins...",
                                                "Loading game data...", "Ready.."}));
    std::filesystem::remove_all(dir);
}

// The ban list is read beside the game data; the operator still hears of the
// game data first and then of a ban file that could not be read, as when the
// two were loaded one after the other.
TEST(Startup, AlertsOfTheGameDataComeBeforeThatOfTheBanFile) {
    auto dir = std::filesystem::temp_directory_path() / ("qvr-startup-alerts-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "DB" / "BannedPlayers.dat");  // a folder: cannot be read as the file
    ScaledClock clock(1000.0);
    CollectingAlerts alerts;
    EngineServices s;
    s.clock = &clock;
    s.alerts = &alerts;
    s.dataRoot = dir.string();
    {
        ScannerEngine engine(s);
        EXPECT_EQ(RunStartup(engine, {}), 0);
        engine.StopWorkers();
    }
    ASSERT_EQ(alerts.shown.size(), 2u);
    EXPECT_NE(alerts.shown[0].find("database"), std::string::npos) << alerts.shown[0];
    EXPECT_NE(alerts.shown[1].find("banned-player list"), std::string::npos) << alerts.shown[1];
    std::filesystem::remove_all(dir);
}

TEST(Startup, ClientLinkPortComesFromTheSettings) {
    auto ini = std::filesystem::temp_directory_path() / ("qvr-startup-port-" + std::to_string(::getpid()) + ".ini");
    SettingsStore settings(ini.string());
    EXPECT_EQ(ClientLinkPort(settings), 25120);
    struct Case { const char* stored; uint16_t port; } cases[] = {
        {"26000", 26000}, {"0", 25120}, {"70000", 25120}, {"-5", 25120}, {"abc", 25120}, {"65535", 65535},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(settings.WriteSetting("CLIENTPORT", c.stored).ok());
        EXPECT_EQ(ClientLinkPort(settings), c.port) << c.stored;
        EXPECT_EQ(ClientLinkSettings(settings).port, c.port) << c.stored;
    }
    // The address check is on unless switched off.
    EXPECT_TRUE(ClientLinkSettings(settings).checkPeerAddress);
    struct Check { const char* stored; bool on; } checks[] = {{"0", false}, {"1", true}, {"2", true}, {"off", true}};
    for (const auto& c : checks) {
        ASSERT_TRUE(settings.WriteSetting("CLIENTADDRESSCHECK", c.stored).ok());
        EXPECT_EQ(ClientLinkSettings(settings).checkPeerAddress, c.on) << c.stored;
    }
    std::filesystem::remove(ini);
}

}  // namespace
}  // namespace qvr
