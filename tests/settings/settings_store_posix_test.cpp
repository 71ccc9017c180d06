// The settings store where POSIX files show it: the key file's mode, a file
// of another owner or past the size limit, a key file that is not the one
// the password was protected under.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/data_protection.h"
#include "settings/settings_store.h"
#include "settings_fixture.h"

namespace qvr {
namespace {

TEST_F(Settings, KeyFileIsOwnerOnlyBesideTheSettingsFile) {
    SettingsStore store(m_ini);
    ASSERT_TRUE(store.WriteRconPassword("hunter2").ok());

    struct stat st {};
    ASSERT_EQ(::stat(store.KeyFilePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(fs::path(store.KeyFilePath()).parent_path(), fs::path(m_ini).parent_path());
}

// A settings file the scanner cannot write (another owner's, or no room on
// the disk): a write fails and says so, and changes no later read - neither
// of its own key nor of any other; clear text stays readable as it is.
TEST_F(Settings, AFailedWriteChangesNoLaterRead) {
    struct Failure {
        const char* what;
        std::function<void()> begin, end;
    };
    const std::string folder = fs::path(m_ini).parent_path().string();
    const bool root = ::geteuid() == 0;
    rlimit unlimited{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    const Failure failures[] = {
        {"a file of another owner",
         [&] {
             // As root the file is root's and the store runs as nobody; as
             // anyone else the file is made read-only.
             fs::permissions(m_dir, fs::perms::all);
             fs::permissions(folder, fs::perms::all);
             fs::permissions(m_ini, fs::perms::owner_read | (root ? fs::perms::owner_write | fs::perms::group_read |
                                                                        fs::perms::others_read
                                                                  : fs::perms::none));
             if (root) {
                 ASSERT_EQ(::seteuid(65534), 0);
             }
         },
         [&] {
             if (root) {
                 ASSERT_EQ(::seteuid(0), 0);
             }
             fs::permissions(m_ini, fs::perms::owner_read | fs::perms::owner_write);
         }},
        {"no room on the disk",
         [&] {
             ::signal(SIGXFSZ, SIG_IGN);
             rlimit small = unlimited;
             small.rlim_cur = 16;
             ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
         },
         [&] { ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &unlimited), 0); }},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.what);
        fs::remove_all(folder);
        WriteIni("[QVRScanner]\nSERVERLABEL=East 1\nREMEMBERRCON=1\nRCONPASSWORD=clear-pass\n");
        SettingsStore store(m_ini);
        std::string made;
        ASSERT_EQ(platform::ProtectText(store.KeyFilePath(), "makes the key file", &made), platform::PROTECT_OK);
        const std::string before = IniText();
        f.begin();
        EXPECT_EQ(store.WriteSetting("CLIENTURL", "http://example.org/client"), SETTINGS_WRITE_FAILED);
        for (int read = 0; read < 2; ++read) {
            EXPECT_EQ(store.ReadRconPassword(), "clear-pass");
            EXPECT_EQ(store.ReadSetting("SERVERLABEL"), "East 1");
            EXPECT_TRUE(store.ReadSwitch("REMEMBERRCON"));
            EXPECT_EQ(store.ReadSetting("CLIENTURL"), "");
        }
        EXPECT_NE(store.WriteList("SAYLIST", std::vector<std::string>{"hello"}), SETTINGS_OK);
        EXPECT_TRUE(store.ReadList("SAYLIST").empty());
        f.end();
        EXPECT_EQ(IniText(), before);
        // Writable again: nothing of the failed writes comes back.
        EXPECT_EQ(store.ReadSetting("SERVERLABEL"), "East 1");
        EXPECT_EQ(store.ReadSetting("CLIENTURL"), "");
        EXPECT_TRUE(store.ReadList("SAYLIST").empty());
        EXPECT_EQ(store.ReadRconPassword(), "clear-pass");
        EXPECT_EQ(IniText().find("clear-pass"), std::string::npos);
        EXPECT_EQ(IniText().find("SAYLIST"), std::string::npos);
    }
    // Writes that follow each other at once, each the size of the one before,
    // are each read back.
    SettingsStore store(m_ini);
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(store.WriteSetting("SERVERLABEL", "East " + std::to_string(i % 10)).ok());
        ASSERT_EQ(store.ReadSetting("SERVERLABEL"), "East " + std::to_string(i % 10));
    }
}

TEST_F(Settings, PasswordUnderAnotherKeyIsTakenAsItStandsAndLeftInPlace) {
    ASSERT_TRUE(SettingsStore(m_ini).WriteRconPassword("hunter2").ok());
    std::string ini = IniText();
    std::string stored = RawValue("RCONPASSWORD");
    ASSERT_TRUE(platform::LooksProtected(stored)) << stored;

    // Another user's key file: the text cannot be unprotected.
    fs::remove(fs::path(m_ini).parent_path() / platform::KEY_FILE_NAME);
    std::string other;
    ASSERT_EQ(platform::ProtectText((fs::path(m_ini).parent_path() / platform::KEY_FILE_NAME).string(), "x", &other),
              platform::PROTECT_OK);
    SettingsStore store(m_ini);
    EXPECT_EQ(store.ReadRconPassword(), stored.substr(0, 99));
    EXPECT_EQ(IniText(), ini) << "a text protected under another key is not overwritten";
}

}  // namespace
}  // namespace qvr
