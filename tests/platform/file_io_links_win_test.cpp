// The file layer and links on Windows (see file_io_links_test.cpp): a
// symbolic link planted in place of a data file or the log is neither read,
// appended to, nor replaced by an exclusive create. Making the link needs a
// system that has them (Windows 10 in developer mode, or with the right to
// make links). Wine makes none, so scripts/windows leaves this program out of
// its runs under wine (the label "symlinks").
#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <cstdlib>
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
    const fs::path target = fs::path(dir) / "target", link = fs::path(dir) / "link";
    { std::ofstream(target, std::ios::binary) << "secret"; }
    // Wine's call says yes and makes nothing: the link must be there.
    const bool made = ::CreateSymbolicLinkW(link.wstring().c_str(), target.wstring().c_str(),
                                            SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    const DWORD attributes = ::GetFileAttributesW(link.wstring().c_str());
    if (!made || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        const DWORD error = ::GetLastError();
        std::error_code ec;
        fs::remove_all(dir, ec);
        // In CI a machine that cannot make links must not pass for one that
        // was tested; wine, which makes none, leaves this program out there.
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true") FAIL() << "this system makes no symbolic links (error " << error << ")";
        GTEST_SKIP() << "this system makes no symbolic links (error " << error << ")";
    }
    errno = 0;
    EXPECT_LT(OpenReadNoLinks(link.string()), 0);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_LT(OpenAppendNoLinks(link.string()), 0);
    EXPECT_LT(CreateExclusive(link.string(), 0644), 0);
    EXPECT_EQ(Read(target.string()), "secret");
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace qvr::platform
