// The file layer: bytes go through unchanged (no line-end translation), an
// exclusive create refuses what is there, a rename replaces its target, a
// missing file reads as ENOENT. Links: file_io_links_test.cpp.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/file_io.h"

namespace qvr::platform {
namespace {

namespace fs = std::filesystem;

class FileIo : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "qvr_fileio_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    std::string Path(const char* name) const { return (fs::path(m_dir) / name).string(); }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static bool Put(int fd, const std::string& bytes) {
        const bool ok = ::write(fd, bytes.data(), static_cast<unsigned>(bytes.size())) ==
                        static_cast<long>(bytes.size());
        return ::close(fd) == 0 && ok;
    }
    std::string m_dir;
};

// Line ends, a lone CR, the old end-of-file byte and a NUL: all kept.
const std::string BYTES("a\r\nb\nc\rd\x1a" "e\0f", 12);

TEST_F(FileIo, BytesGoThroughUnchangedBothWays) {
    const std::string p = Path("data.bin");
    ASSERT_TRUE(Put(CreateExclusive(p, 0644), BYTES));
    EXPECT_EQ(Read(p), BYTES);
    const int fd = OpenReadNoLinks(p);
    ASSERT_GE(fd, 0);
    char buf[64];
    const long n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), BYTES);
}

TEST_F(FileIo, AppendCreatesThenAddsAtTheEnd) {
    const std::string p = Path("log.txt");
    ASSERT_TRUE(Put(OpenAppendNoLinks(p), "one\r\n"));
    ASSERT_TRUE(Put(OpenAppendNoLinks(p), "two\n"));
    EXPECT_EQ(Read(p), "one\r\ntwo\n");
}

TEST_F(FileIo, ExclusiveCreateRefusesAnExistingFileAndLeavesIt) {
    const std::string p = Path("taken");
    ASSERT_TRUE(Put(CreateExclusive(p, 0644), "old"));
    errno = 0;
    EXPECT_LT(CreateExclusive(p, 0644), 0);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(Read(p), "old");
}

TEST_F(FileIo, RenameReplacesTheTarget) {
    const std::string from = Path("new.tmp"), to = Path("file.dat");
    ASSERT_TRUE(Put(CreateExclusive(to, 0644), "old"));
    ASSERT_TRUE(Put(CreateExclusive(from, 0644), "new"));
    const int fd = CreateExclusive(from + "2", 0644);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(SyncFile(fd));
    ::close(fd);
    EXPECT_TRUE(RenameOver(from, to));
    SyncFolder(m_dir);
    EXPECT_EQ(Read(to), "new");
    EXPECT_FALSE(fs::exists(from));
    EXPECT_TRUE(RemoveFile(from + "2"));
    EXPECT_FALSE(fs::exists(from + "2"));
}

TEST_F(FileIo, MissingFileIsTold) {
    errno = 0;
    EXPECT_LT(OpenReadNoLinks(Path("missing")), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(RenameOver(Path("missing"), Path("other")));
    EXPECT_FALSE(RemoveFile(Path("missing")));
}

}  // namespace
}  // namespace qvr::platform

