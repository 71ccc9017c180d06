// Temporary folders and whole-file reads and writes for the integration tests.
#pragma once

#include <string>

namespace qvr::testsupport {

// A fresh folder <temp>/<prefix>-XXXXXX, removed with everything in it on
// destruction unless Keep() was called. path() is empty when it could not be
// made.
class TempDir {
public:
    explicit TempDir(const std::string& prefix);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // path()/name.
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    // Leaves the folder in place (e.g. for a look after a failed test).
    void Keep() { m_keep = true; }

private:
    std::string m_path;
    bool m_keep = false;
};

// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Replaces the file with bytes.
void WriteFile(const std::string& path, const std::string& bytes);

}  // namespace qvr::testsupport
