// Writing snapshot files of file reports.
#include "clientlink/snapshots.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "clientlink/client_frame.h"
#include "clientlink/client_session.h"
#include "engine/scanner_engine.h"
#include "stores/scrambled_record_file.h"

namespace qvr {

namespace {

// Each listed character becomes one underscore, so the length stays the same but different names
// can meet: "a/b" and "a:b" both give "a_b".
std::string Filter(std::string_view name, std::string_view set) {
    std::string out(name);
    for (char& c : out)
        if (set.find(c) != std::string_view::npos) c = '_';
    return out;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::string FilterScreenshotName(std::string_view name) { return Filter(name, "/\\:*?\"<>|"); }
// The dot is replaced here too, so "a.b" becomes "a_b" and the only dot in the file name is that
// of the extension added later.
std::string FilterSnapshotName(std::string_view name) { return Filter(name, "/\\:*?\"<>|."); }

// Requires n >= FILE_REPORT_HEADER_SIZE, which WriteSnapshotFile checks first; a smaller n would
// wrap the unsigned subtraction.
std::vector<uint8_t> BuildSnapshot(const uint8_t* report, size_t n) {
    std::vector<uint8_t> out(SNAPSHOT_HEADER_SIZE + (n - FILE_REPORT_HEADER_SIZE));
    std::memcpy(out.data(), SNAPSHOT_MAGIC, SNAPSHOT_MAGIC_SIZE);
    std::memset(out.data() + SNAPSHOT_MAGIC_SIZE, ' ', SNAPSHOT_SPACES);
    // The stored size is still that of the whole report, its 16 header bytes included, though only
    // the records are copied.
    WriteU32(out.data() + 27, static_cast<uint32_t>(n));
    WriteU32(out.data() + 31, ReadU32(report + 4));
    std::memcpy(out.data() + SNAPSHOT_HEADER_SIZE, report + FILE_REPORT_HEADER_SIZE, n - FILE_REPORT_HEADER_SIZE);
    return out;
}

int WriteSnapshotFile(const std::string& folder, std::string_view playerName, const uint8_t* report, size_t n) {
    if (n < FILE_REPORT_HEADER_SIZE) return -1;
    std::error_code ec;
    // The error code is not looked at: if the folder cannot be made, creating the file fails
    // below.
    std::filesystem::create_directories(folder, ec);
    const std::string path = folder + "/" + FilterSnapshotName(playerName) + ".qvr";
    // A new file each time: a link planted in the folder is replaced, never
    // written through.
    const int fd = CreateNewFile(path, 0666);
    if (fd < 0) return -1;
    std::unique_ptr<std::FILE, FileCloser> f(::fdopen(fd, "wb"));
    // Without a stream nothing owns the descriptor yet, so it is closed by hand.
    if (!f) {
        ::close(fd);
        return -1;
    }
    std::vector<uint8_t> image = BuildSnapshot(report, n);
    if (std::fwrite(image.data(), 1, image.size(), f.get()) != image.size()) return -1;
    // Buffered bytes may fail to reach the disk only at the close, so its result counts; release()
    // keeps FileCloser from closing twice.
    return std::fclose(f.release()) == 0 ? 0 : -1;
}

int WriteSnapshot(ClientSession& session, const uint8_t* report, size_t n) {
    ScannerEngine& engine = session.engine;
    const std::string name = session.sessionName.str();
    if (WriteSnapshotFile(engine.DataPath("snapshots"), name, report, n) == 0) {
        // A success rearms the alert for the next failure.
        session.link->snapshotAlertShown = false;
        return 0;
    }
    engine.Log("Failed to create snapshot for %s", name.c_str());
    // exchange returns the old flag, so of several failures in a row only the first shows an
    // alert, while each is logged.
    if (!session.link->snapshotAlertShown.exchange(true)) engine.alerts().Show("", SNAPSHOT_FAILED);
    return -1;
}

}  // namespace qvr
