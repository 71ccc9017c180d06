// Shared test helpers for the stores.
#include "store_test_helpers.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qvr::store_test {

// Makes and removes temporary folders and moves whole files between disk and byte vectors in
// binary mode. A folder that cannot be made throws.
TempDir::TempDir() {
    // mkdtemp writes the name it picked over the six X's in this buffer, so afterwards pattern is
    // the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "qvr-stores-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    // With an error code remove_all reports a failure here instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

}  // namespace qvr::store_test
