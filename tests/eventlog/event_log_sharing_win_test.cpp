// The log file on Windows, where another program (a virus scanner, a backup,
// an editor) may hold the day's file for a moment without letting others
// write to it: the entry waits for the file instead of being lost.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "eventlog/event_log.h"

namespace qvr {
namespace {

namespace fs = std::filesystem;

class FixedClock final : public WallClock {
public:
    std::time_t Now() override { return 1104908589; }
};

TEST(EventLogFileHeld, AnEntryWaitsForTheFileAnotherProgramHoldsForAMoment) {
    const fs::path dir = fs::temp_directory_path() / ("qvr_eventlog_held_" + std::to_string(::GetCurrentProcessId()));
    fs::create_directories(dir);
    FixedClock clock;
    EventLog log(clock);
    ASSERT_EQ(log.OpenLogFile(dir.string()), 0);
    const std::string file = LogFilePath(dir.string(), clock.Now());

    // Read, and nobody else may write, until it lets go.
    HANDLE other = ::CreateFileW(fs::path(file).wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    std::thread letGo([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::CloseHandle(other);
    });
    log.LogText("written once the file was free");
    letGo.join();

    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(StampedLine("written once the file was free", clock.Now()) + "\r\n"), std::string::npos) << text;
    in.close();
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace qvr
