// The league's settings in a settings file that cannot be written: the file
// size limit that makes one is POSIX only.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "league/conninfo_text.h"
#include "league/league_settings.h"
#include "league_settings_text.h"
#include "platform/data_protection.h"
#include "settings/settings_store.h"
#include "support/temp_dir.h"

namespace qvr::league {
namespace {

using league_test::IniText;
using league_test::Named;

// A clear password in a settings file that cannot be written (no room):
// libpq gets it, the other settings read as they stand, and the reader is
// told that the password stays in clear there.
TEST(LeagueSettings, AClearPasswordInAFileThatCannotBeWrittenIsSaidToStayInClear) {
    testsupport::TempDir dir("qvr-league-settings");
    SettingsStore settings(dir.File("QVRScanner.ini"));
    std::ofstream(settings.IniPath()) << "[QVRScanner]\nSERVERLABEL=East 1\nLEAGUEDB=host=db password=Pw-9\n";
    std::string made;
    ASSERT_EQ(platform::ProtectText(settings.KeyFilePath(), "makes the key file", &made), platform::PROTECT_OK);
    rlimit unlimited{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = unlimited;
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    LeagueConfig config;
    LeagueDbSecrets secrets;
    const int rc = LeagueConfigFromSettings(settings, dir.path(), &config, &secrets);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &unlimited), 0);
    ASSERT_EQ(rc, LEAGUE_OK);
    EXPECT_TRUE(secrets.leftInClear);
    EXPECT_EQ(Named(config.connInfo), (std::vector<std::string>{"host=db", "password=Pw-9"}));
    EXPECT_EQ(config.serverName, "East 1");
    ASSERT_EQ(LeagueConfigFromSettings(settings, dir.path(), &config, &secrets), LEAGUE_OK);
    EXPECT_FALSE(secrets.leftInClear);
    EXPECT_EQ(IniText(settings).find("Pw-9"), std::string::npos);
}

}  // namespace
}  // namespace qvr::league
