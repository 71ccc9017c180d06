// The host both programs build: its command table follows the league the
// settings name, also while commands are being taken on other threads as the
// league is opened, changed and closed.
#include "app/scanner_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "app_test_helpers.h"

namespace qvr {
namespace {

// A league database that cannot be reached: nothing listens on port 1.
std::string Unreachable(const std::string& dbname) {
    return "host=127.0.0.1 port=1 dbname=" + dbname + " user=qvr connect_timeout=1";
}

bool HasLine(const apptest::Answer& a, std::string_view start) {
    return std::ranges::any_of(a.lines, [&](const std::string& l) { return l.starts_with(start); });
}

apptest::Answer Ask(ScannerHost& host, const std::string& line) {
    apptest::Answer a;
    a.result = host.commands().Run(line, CommandContext{}, [&](std::string_view l) { a.lines.emplace_back(l); });
    return a;
}

TEST(ScannerHost, TheCommandTableFollowsTheLeagueWhileCommandsAreTaken) {
    testsupport::TempDir dir{"qvr-host"};
    SettingsStore settings(dir.File("QVRScanner.ini"));
    ASSERT_TRUE(settings.WriteSetting("LEAGUERETRYMAX", "1").ok());
    EventLog log;
    EngineServices services;
    services.log = &log;
    services.settings = &settings;
    services.dataRoot = dir.path();
    apptest::QuietHost quiet;
    ScannerHost host(std::make_unique<ScannerEngine>(services), settings, log, quiet);

    host.ApplyLeagueSettings();
    EXPECT_EQ(host.league(), nullptr);
    EXPECT_FALSE(host.LeagueState());
    EXPECT_FALSE(HasLine(Ask(host, "status"), "League"));
    EXPECT_EQ(Ask(host, "history Nobody").result, COMMAND_DONE);  // this server's own lists

    // Commands taken all along on another thread, as the operator socket's.
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::thread taker([&] {
        while (!stop.load()) {
            (void)Ask(host, "status");
            (void)Ask(host, "ban Somebody 5");
            ++answered;
        }
    });
    auto follow = [&](const std::string& database) {
        ASSERT_TRUE(settings.WriteSetting("LEAGUEDB", database).ok());
        host.ApplyLeagueSettings();
        const int before = answered.load();
        while (answered.load() < before + 2) std::this_thread::yield();
    };
    follow(Unreachable("east"));
    ASSERT_NE(host.league(), nullptr);
    follow(Unreachable("west"));
    ASSERT_NE(host.league(), nullptr);
    EXPECT_TRUE(HasLine(Ask(host, "status"), "League server: "));
    ASSERT_TRUE(host.LeagueState());
    EXPECT_FALSE(host.LeagueState()->connected);
    follow("");
    stop = true;
    taker.join();

    EXPECT_EQ(host.league(), nullptr);
    EXPECT_FALSE(HasLine(Ask(host, "status"), "League"));
    const std::string text = log.Text();
    EXPECT_NE(text.find("dbname=east"), std::string::npos);
    EXPECT_NE(text.find("dbname=west"), std::string::npos);
}

}  // namespace
}  // namespace qvr
