// Temporary folders for the benchmarks, and a temporary DB folder holding a
// banned-player file of many bans (every tenth by address, all ending far in
// the future), removed when its owner goes. Shared by the benchmarks that
// need a large ban list.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "stores/banned_player_store.h"
#include "stores/scrambled_record_file.h"

namespace qvr::bench {

// A fresh folder <temp>/<tag>-XXXXXX, removed with its contents on
// destruction; the program stops when it cannot be made.
class TempFolder {
public:
    explicit TempFolder(const char* tag) {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(tag) + "-XXXXXX")).string();
        if (!mkdtemp(pattern.data())) std::abort();
        m_path = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

class BanFileFixture {
public:
    // tag names the folder; name(i) gives the i-th ban's name.
    BanFileFixture(const char* tag, int count, const std::function<std::string(int)>& name) : m_folder(tag) {
        std::vector<uint8_t> plain(static_cast<size_t>(count) * BAN_RECORD_SIZE);
        for (int i = 0; i < count; ++i) {
            BanRecord r;
            r.name = name(i);
            r.kind = i % 10 == 0 ? BanKind::ByAddress : BanKind::ByName;
            r.address = static_cast<uint32_t>(i) * 2654435761u;
            r.start = 1;
            r.end = 0xFFFFFFF0u;
            EncodeBanRecord(r, &plain[static_cast<size_t>(i) * BAN_RECORD_SIZE]);
        }
        if (WriteRecordFile(folder() + "/" + BANNED_PLAYERS_FILE, BAN_RECORD_SIZE, plain) != 0) std::abort();
    }
    BanFileFixture(const BanFileFixture&) = delete;
    BanFileFixture& operator=(const BanFileFixture&) = delete;

    const std::string& folder() const { return m_folder.path(); }

private:
    TempFolder m_folder;
};

}  // namespace qvr::bench
