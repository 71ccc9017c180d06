// The league's settings: a password inside LEAGUEDB is never in the INI file
// in clear - protected when stored, and when typed in by hand, protected the
// first time it is read - while libpq gets the same settings back; a string
// libpq cannot read turns no league on and is left as it is. (A file that
// cannot be written: league_settings_posix_test.)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "league/conninfo_text.h"
#include "league/league_settings.h"
#include "league_settings_text.h"
#include "league/league_test_helpers.h"
#include "platform/data_protection.h"
#include "settings/settings_store.h"
#include "support/temp_dir.h"

namespace qvr::league {
namespace {

using league_test::IniText;
using league_test::Named;

TEST(LeagueSettings, APasswordIsProtectedWhetherStoredOrTypedIntoTheIni) {
    struct Case {
        std::string typed;
        std::vector<std::string> named;  // what libpq is given
        std::string secret;              // never in the INI file (a '-' is in no protected text)
    };
    const std::vector<Case> cases = {
        {"host=db.example dbname=league user=qvr password=Tr0ub-4dor",
         {"host=db.example", "dbname=league", "user=qvr", "password=Tr0ub-4dor"}, "Tr0ub-4dor"},
        {"postgresql://qvr:s%3Bcr%27et-Pa55@db.example:5433/league?sslmode=disable",
         {"host=db.example", "port=5433", "dbname=league", "user=qvr", "password=s;cr'et-Pa55", "sslmode=disable"},
         "et-Pa55"},
        {"host=db password='two words' sslpassword=key-pass", {"host=db", "password=two words", "sslpassword=key-pass"},
         "key-pass"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        for (const bool byHand : {true, false}) {
            testsupport::TempDir dir("qvr-league-settings");
            SettingsStore settings(dir.File("cfg/QVRScanner.ini"));
            if (byHand) {
                std::filesystem::create_directories(dir.File("cfg"));
                std::ofstream(settings.IniPath()) << "[QVRScanner]\nLEAGUEDB=" << c.typed << "\n";
            } else {
                ASSERT_EQ(WriteLeagueConnInfo(settings, c.typed), LEAGUE_OK);
            }
            for (int read = 0; read < 2; ++read) {
                std::string clear;
                ASSERT_EQ(ReadLeagueConnInfo(settings, &clear), LEAGUE_OK);
                EXPECT_EQ(Named(clear), c.named);
                EXPECT_EQ(IniText(settings).find(c.secret), std::string::npos) << IniText(settings);
                EXPECT_NE(IniText(settings).find("LEAGUEDB="), std::string::npos);
            }
        }
    }
}

// A league password carried over from the other system can never be
// unprotected here: libpq is given no password at all (never that text), and
// the file keeps it until a new string is set.
TEST(LeagueSettings, APasswordProtectedOnTheOtherSystemIsNoPassword) {
    // "hunter2" as the other system's build stores it.
    const std::string fromOtherSystem = league_test::OtherSystemProtectedText();
    testsupport::TempDir dir("qvr-league-settings");
    SettingsStore settings(dir.File("cfg/QVRScanner.ini"));
    std::filesystem::create_directories(dir.File("cfg"));
    std::ofstream(settings.IniPath()) << "[QVRScanner]\nLEAGUEDB=\"host=db user=qvr password=" << fromOtherSystem
                                      << " dbname=league\"\n";
    const std::string before = IniText(settings);
    for (int read = 0; read < 2; ++read) {
        std::string clear;
        ASSERT_EQ(ReadLeagueConnInfo(settings, &clear), LEAGUE_OK);
        EXPECT_EQ(Named(clear), (std::vector<std::string>{"host=db", "dbname=league", "user=qvr"}));
    }
    EXPECT_EQ(IniText(settings), before);
}

TEST(LeagueSettings, StringsWithoutSecretsStayAsTypedAndUnreadableOnesTurnNoLeagueOn) {
    testsupport::TempDir dir("qvr-league-settings");
    SettingsStore settings(dir.File("QVRScanner.ini"));
    LeagueConfig config;
    EXPECT_EQ(LeagueConfigFromSettings(settings, dir.path(), &config), LEAGUE_NOT_STARTED);

    const std::string uri = "postgresql://qvr_league@db.example.org/qvr_league";
    ASSERT_EQ(WriteLeagueConnInfo(settings, uri), LEAGUE_OK);
    EXPECT_EQ(settings.ReadSetting("LEAGUEDB"), uri);
    ASSERT_TRUE(settings.WriteSetting("SERVERLABEL", "East 1").ok());
    ASSERT_TRUE(settings.WriteSetting("LEAGUERETRYMAX", "0").ok());
    ASSERT_EQ(LeagueConfigFromSettings(settings, dir.path(), &config), LEAGUE_OK);
    EXPECT_EQ(config.connInfo, uri);
    EXPECT_EQ(config.serverName, "East 1");  // LEAGUESERVER empty: the server label
    EXPECT_EQ(config.retryMaxMs, 1000u);     // never below a second
    ASSERT_TRUE(settings.WriteSetting("LEAGUESERVER", "West 2").ok());
    EXPECT_EQ(LeagueServerName(settings), "West 2");

    const std::string broken = "host='unterminated password=oops";
    EXPECT_EQ(WriteLeagueConnInfo(settings, broken), LEAGUE_DB_NOT_UNDERSTOOD);
    EXPECT_EQ(settings.ReadSetting("LEAGUEDB"), uri);
    ASSERT_TRUE(settings.WriteSetting("LEAGUEDB", broken).ok());
    std::string clear = "x";
    EXPECT_EQ(ReadLeagueConnInfo(settings, &clear), LEAGUE_DB_NOT_UNDERSTOOD);
    EXPECT_EQ(clear, "");
    EXPECT_EQ(LeagueConfigFromSettings(settings, dir.path(), &config), LEAGUE_DB_NOT_UNDERSTOOD);
    EXPECT_EQ(settings.ReadSetting("LEAGUEDB"), broken);
}

// A string libpq cannot read may still hold a password in clear: where it can
// be found it is stored protected (the rest stays as typed), and once the
// typing error is put right libpq gets the password back.
TEST(LeagueSettings, APasswordInAStringLibpqCannotReadIsProtectedWhereItCanBeFound) {
    struct Case {
        std::string typed;
        std::vector<std::string> secrets;  // never in the INI file after a read
        std::string typo;                  // taken out to put it right
        std::vector<std::string> named;    // what libpq is given then
    };
    const std::vector<Case> cases = {
        {"host=db dbname=x user=u password=S3cret-1 hots=typo", {"S3cret-1"}, " hots=typo",
         {"host=db", "dbname=x", "user=u", "password=S3cret-1"}},
        {"postgresql://u:S3cret-2@db/x?nosuch=1", {"S3cret-2"}, "?nosuch=1",
         {"host=db", "dbname=x", "user=u", "password=S3cret-2"}},
        {"postgresql://u@db/x?password=S3cr%2Bet-3&nosuch=1", {"S3cr%2Bet-3", "S3cr+et-3"}, "&nosuch=1",
         {"host=db", "dbname=x", "user=u", "password=S3cr+et-3"}},
        {"host=db password = 'S3cret 4\\\\' sslpassword=K3y-5 bogus", {"S3cret 4", "K3y-5"}, " bogus",
         {"host=db", "password=S3cret 4\\", "sslpassword=K3y-5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        testsupport::TempDir dir("qvr-league-settings");
        SettingsStore settings(dir.File("QVRScanner.ini"));
        ASSERT_TRUE(settings.WriteSetting("LEAGUEDB", c.typed).ok());
        ASSERT_EQ(settings.ReadSetting("LEAGUEDB"), c.typed);
        for (int read = 0; read < 2; ++read) {
            std::string clear = "x";
            EXPECT_EQ(ReadLeagueConnInfo(settings, &clear), LEAGUE_DB_NOT_UNDERSTOOD);
            EXPECT_EQ(clear, "");
            for (const std::string& secret : c.secrets)
                EXPECT_EQ(IniText(settings).find(secret), std::string::npos) << IniText(settings);
        }
        std::string stored = settings.ReadSetting("LEAGUEDB");
        const size_t typo = stored.find(c.typo);
        ASSERT_NE(typo, std::string::npos) << stored;
        ASSERT_TRUE(settings.WriteSetting("LEAGUEDB", stored.erase(typo, c.typo.size())).ok());
        std::string clear;
        ASSERT_EQ(ReadLeagueConnInfo(settings, &clear), LEAGUE_OK) << stored;
        EXPECT_EQ(Named(clear), c.named);
    }
}

}  // namespace
}  // namespace qvr::league
