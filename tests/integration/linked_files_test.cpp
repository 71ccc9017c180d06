// Data folders that someone else may write: a link (or a second name)
// planted where the scanner writes or reads one of its files never lets the
// scanner write into, or read from, the file it points at - here a stand-in
// for the settings file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <vector>

#include "clientlink/client_frame.h"
#include "clientlink/snapshots.h"
#include "eventlog/event_log.h"
#include "league/league_outbox.h"
#include "stores/scrambled_record_file.h"
#include "support/temp_dir.h"

namespace qvr {
namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

const std::string SETTINGS = "[QVRScanner]\nSERVERHOST=127.0.0.1\nRCONPASSWORD=protected-text\n";
const std::string PLANTED = "x\n[QVRScanner]\nSERVERHOST=127.0.0.9\n";

struct Case {
    const char* name;
    bool hardLink;  // a second name instead of a symbolic link
    // Makes the folders and whatever comes before the link; returns the path
    // at which the link is planted.
    std::function<std::string(const std::string& root)> before;
    // What the scanner does once the link is there; true when it did what it
    // should (refused, or wrote a file of its own in place of the link).
    std::function<bool(const std::string& root, const std::string& link)> act;
};

std::string LogFolder(const std::string& root) {
    std::filesystem::create_directories(root + "/Logs");
    return LogFilePath(root + "/Logs", std::time(nullptr));
}

// The start of the day's logging refuses the file, and nothing is written.
bool OpenAndLog(const std::string& root, const std::string&) {
    EventLog log;
    const bool refused = log.OpenLogFile(root + "/Logs") != 0;
    log.LogText(PLANTED);
    return refused;
}

std::string SnapshotFolder(const std::string& root) {
    std::filesystem::create_directories(root + "/snapshots");
    return root + "/snapshots/Bob.qvr";
}

// The snapshot is written, as a file of its own in place of the link.
bool WriteBobsSnapshot(const std::string& root, const std::string& link) {
    std::vector<uint8_t> report(FILE_REPORT_HEADER_SIZE + PLANTED.size());
    std::copy(PLANTED.begin(), PLANTED.end(), report.begin() + FILE_REPORT_HEADER_SIZE);
    struct stat st {};
    return WriteSnapshotFile(root + "/snapshots", "Bob", report.data(), report.size()) == 0 &&
           ::lstat(link.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

TEST(LinkedDataFiles, NoLinkIsWrittenOrReadThrough) {
    std::vector<uint8_t> records(2 * 40, 0x41);
    const std::vector<Case> cases = {
        {"log file of the day", false, LogFolder, OpenAndLog},
        {"snapshot", false, SnapshotFolder, WriteBobsSnapshot},
        {"snapshot, a second name", true, SnapshotFolder, WriteBobsSnapshot},
        {"temporary file of the ban list", false,
         [](const std::string& root) {
             std::filesystem::create_directories(root + "/DB");
             return root + "/DB/BannedPlayers.dat.tmp";
         },
         [&records](const std::string& root, const std::string& link) {
             return WriteRecordFile(root + "/DB/BannedPlayers.dat", 40, records) == RECORD_FILE_OK &&
                    !std::filesystem::exists(std::filesystem::symlink_status(link));
         }},
        {"ban list read at start", false,
         [](const std::string& root) {
             std::filesystem::create_directories(root + "/DB");
             return root + "/DB/BannedPlayers.dat";
         },
         [](const std::string& root, const std::string&) {
             size_t seen = 0;
             auto count = [&seen](std::span<const uint8_t> r) { seen += r.size(); };
             const int streamed = StreamRecordFile(root + "/DB/BannedPlayers.dat", 8, count);
             const int read = ReadRecordFile(root + "/DB/BannedPlayers.dat", 8, count);
             return streamed == RECORD_FILE_READ_FAILED && read == RECORD_FILE_READ_FAILED && seen == 0;
         }},
        {"league outbox", false,
         [](const std::string& root) {
             std::filesystem::create_directories(root + "/DB");
             return root + "/DB/LeagueOutbox.dat";
         },
         [](const std::string& root, const std::string&) {
             league::LeagueOutbox outbox(root + "/DB/LeagueOutbox.dat");
             return outbox.Open() != league::OUTBOX_OK;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir root("qvr-linked");
        const std::string victim = root.File("QVRScanner.ini");
        WriteFile(victim, SETTINGS);
        ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
        const std::string link = c.before(root.path());
        std::error_code ec;
        std::filesystem::remove(link, ec);
        ASSERT_EQ(c.hardLink ? ::link(victim.c_str(), link.c_str()) : ::symlink(victim.c_str(), link.c_str()), 0);
        EXPECT_TRUE(c.act(root.path(), link));
        EXPECT_EQ(ReadFile(victim), SETTINGS);
    }
}

}  // namespace
}  // namespace qvr
