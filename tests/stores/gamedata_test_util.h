// Shared by the game-data tests: an alert recorder and small record builders
// (temporary folders come from store_test_helpers.h).
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "platform/desktop.h"
#include "stores/game_data_writer.h"

namespace qvr::test {

// Alerts are kept as caption and text pairs in the order they were shown, to be compared with the
// expected pairs below. One mutex covers both the append and the read, and Shown returns a copy,
// so a list already taken does not change when later alerts arrive.
class RecordingAlerts final : public platform::Alerts {
public:
    void Show(const std::string& caption, const std::string& text) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_shown.emplace_back(caption, text);
    }
    std::vector<std::pair<std::string, std::string>> Shown() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_shown;
    }

private:
    std::mutex m_lock;
    std::vector<std::pair<std::string, std::string>> m_shown;
};

using Alert = std::pair<std::string, std::string>;
inline const Alert CORRUPT_ALERT{GAME_DATA_ERROR_CAPTION, GAME_DATA_CORRUPT};
inline const Alert NOT_QVR_ALERT{GAME_DATA_ERROR_CAPTION, GAME_DATA_NOT_QVR};
inline const Alert OPEN_ALERT{"", GAME_DATA_OPEN_FAILED};

// Byte i is seed * 31 + i * 7 cut to eight bits: seed 1 gives 31, 38, 45 and so on.
inline GameDataDigest DigestOf(unsigned seed) {
    GameDataDigest d{};
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(seed * 31u + i * 7u);
    return d;
}

inline GameDataEntry Entry(std::string name, unsigned seed, uint32_t value, std::string description = "") {
    return GameDataEntry{std::move(name), DigestOf(seed), value, std::move(description)};
}

// A failed build gives an empty vector, never a partial image.
inline std::vector<unsigned char> Image(const std::vector<GameDataEntry>& entries) {
    std::vector<unsigned char> file;
    if (MakeGameDataImage(entries, file) != 0) file.clear();
    return file;
}

// The whole value must fit inside b, which is not grown here.
inline void PutU32At(std::vector<unsigned char>& b, size_t at, uint32_t v) { WriteU32(b.data() + at, v); }

}  // namespace qvr::test
