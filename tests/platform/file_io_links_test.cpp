// The file layer and links: a link planted in place of a data file or the
// log is neither read, appended to, nor replaced by an exclusive create, and
// its target stays as it is.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/file_io.h"

namespace qvr::platform {
namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FileIoLinks, ALinkIsNeitherReadNorAppendedToNorReplacedByACreate) {
    std::string dir = (fs::temp_directory_path() / "qvr_fileio_XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string target = dir + "/target", link = dir + "/link";
    { std::ofstream(target, std::ios::binary) << "secret"; }
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << errno;
    errno = 0;
    EXPECT_LT(OpenReadNoLinks(link), 0);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_LT(OpenAppendNoLinks(link), 0);
    EXPECT_LT(CreateExclusive(link, 0644), 0);
    EXPECT_EQ(Read(target), "secret");
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace qvr::platform
