// qvrdb.exe on Windows: what dump prints is the same bytes as on Linux (line
// feeds, never carriage returns), so a dump packed again is the same file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/temp_dir.h"

namespace qvr {
namespace {

// The program's standard output, read as bytes (the command line goes
// through cmd.exe, which takes off one pair of quotes around it).
std::string Output(const std::string& command) {
    std::string out;
    FILE* p = ::_popen(("\"" + command + "\"").c_str(), "rb");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::_pclose(p);
    return out;
}

// A path of this machine as a Windows program is given it.
std::string Native(std::string path) {
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

TEST(Qvrdb, ADumpIsTheLinuxBytesAndPacksBackToTheSameFile) {
    const std::string qvrdb = Native(std::string(QVR_BIN_DIR) + "/qvrdb.exe");
    const std::string reference = Native(std::string(QVR_SOURCE_DIR) + "/tests/data/reference.dat");
    const std::string dump = Output("\"" + qvrdb + "\" dump \"" + reference + "\"");
    ASSERT_FALSE(dump.empty());
    EXPECT_EQ(dump.find('\r'), std::string::npos);
    EXPECT_EQ(dump.back(), '\n');

    testsupport::TempDir dir("qvr-qvrdb");
    testsupport::WriteFile(dir.File("records.tsv"), dump);
    (void)Output("\"" + qvrdb + "\" pack \"" + dir.File("again.qvr") + "\" \"" + dir.File("records.tsv") + "\"");
    EXPECT_EQ(testsupport::ReadFile(dir.File("again.qvr")),
              testsupport::ReadFile(std::string(QVR_SOURCE_DIR) + "/tests/data/reference.dat"));
}

}  // namespace
}  // namespace qvr
