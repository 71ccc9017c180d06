// Shared test helpers for the stores: a temporary folder, a settable wall
// clock, and whole-file reads.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "common/clock.h"

namespace qvr::store_test {

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// A wall clock that reads whatever the test sets.
class FakeWallClock final : public WallClock {
public:
    explicit FakeWallClock(std::time_t now) : m_now(now) {}
    std::time_t Now() override { return m_now; }
    void Set(std::time_t now) { m_now = now; }
    void Advance(std::time_t seconds) { m_now += seconds; }

private:
    std::time_t m_now;
};

// The whole file, or an empty vector when it cannot be read.
std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
bool Exists(const std::string& path);

}  // namespace qvr::store_test
