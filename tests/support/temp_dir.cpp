// Temporary folders and whole files for the tests.
#include "support/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace qvr::testsupport {

TempDir::TempDir(const std::string& prefix) {
    // mkdtemp replaces the six X's in place, so pattern holds the real name only once the call has
    // succeeded. On failure m_path stays empty, which the destructor takes as nothing to remove.
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data())) m_path = pattern;
}

TempDir::~TempDir() {
    if (m_keep || m_path.empty()) return;
    // With an error code, a failed removal doesn't throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

}  // namespace qvr::testsupport
