// qvrscannerd --set and --get: one setting stored or shown through the
// settings store; a secret typed without a value on the command line, never
// shown, never in the file in clear; an instance's own file, reached as its
// folder's owner; every wrong command line a usage error that changes nothing.
#include "app/setting_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "settings/settings_store.h"
#include "support/temp_dir.h"

namespace qvr {
namespace {

// The command's ways out, recorded; the terminal answers with `typed` (or
// the end of input when there is none).
struct Rig {
    testsupport::TempDir dir{"qvr-setting-command"};
    // Only the path is made up here. The file must stay absent until a command writes it, as later
    // tests take its absence as proof that nothing was stored.
    std::string userIni = dir.File("user/QVRScanner/QVRScanner.ini");
    // Run empties out and err each time, but prompts and ownerFolders grow over the life of a Rig,
    // so checks on those two count all its runs so far.
    std::vector<std::string> out, err, prompts, ownerFolders;
    // No value stands for the end of input, an empty string for an empty line; the command must
    // tell the two apart.
    std::optional<std::string> typed;
    bool ownerOk = true;

    // Runs the command with its ways out replaced by recorders. The result is the exit code, or
    // nullopt when the command leaves the arguments to others.
    std::optional<int> Run(const std::vector<std::string>& args) {
        out.clear();
        err.clear();
        SettingCommandIo io;
        io.readSecret = [this](const std::string& prompt, std::string* line) {
            prompts.push_back(prompt);
            if (!typed) return false;
            *line = *typed;
            return true;
        };
        io.out = [this](const std::string& l) { out.push_back(l); };
        io.err = [this](const std::string& l) { err.push_back(l); };
        io.settingsPath = [this](const std::optional<std::string>& instance) {
            return instance ? dir.File("state/" + *instance + "/QVRScanner/QVRScanner.ini") : userIni;
        };
        // The folder is recorded before the answer is chosen, so a refused attempt shows in
        // ownerFolders too.
        io.actAsOwner = [this](const std::string& folder, std::string* why) {
            ownerFolders.push_back(folder);
            if (!ownerOk) *why = "no such folder";
            return ownerOk;
        };
        return RunSettingCommand(args, io);
    }
    // An empty value prints one empty line and gives "", while no output gives "(0 lines)", so the
    // two cannot be confused.
    std::string Get(const std::string& key) {
        EXPECT_EQ(Run({"--get", key}), 0) << key;
        return out.size() == 1 ? out[0] : "(" + std::to_string(out.size()) + " lines)";
    }
    // Read as binary so that two calls can be compared byte for byte. A file that cannot be opened
    // gives an empty text.
    std::string IniText(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST(SettingCommand, SetsAndShowsOneSetting) {
    Rig rig;
    EXPECT_EQ(rig.Run({"--set", "SERVERLABEL=East 1"}), 0);
    // Stored in lower case and read back below in upper case: the case of a key does not matter.
    EXPECT_EQ(rig.Run({"--set", "serverport=12300"}), 0);
    // Nothing after the '=' is still a value, the empty one; without the '=' a plain setting is a
    // usage error.
    EXPECT_EQ(rig.Run({"--set", "CLIENTURL="}), 0);
    EXPECT_TRUE(rig.err.empty());
    EXPECT_EQ(rig.Get("SERVERLABEL"), "East 1");
    EXPECT_EQ(rig.Get("SERVERPORT"), "12300");
    EXPECT_EQ(rig.Get("CLIENTURL"), "");
    EXPECT_EQ(rig.Get("RCONSPACING"), "600") << "an unset key shows its default";
    // A separate store on the same file shows that the values reached the disk, not just the
    // command's own output.
    SettingsStore store(rig.userIni);
    EXPECT_EQ(store.ReadSetting("SERVERLABEL"), "East 1");
    EXPECT_EQ(store.ReadNumber("SERVERPORT"), 12300);
    EXPECT_TRUE(rig.prompts.empty()) << "a plain setting is never asked for";
}

TEST(SettingCommand, ASecretIsTypedUnseenStoredProtectedAndShownMasked) {
    struct Case {
        const char* key;
        std::string typed;
        std::string secret;  // what must never be in the file or shown
        std::string shown;
    };
    // Two settings are masked whole; in LEAGUEDB only the password is, and the rest of the
    // connection string stays readable.
    const Case cases[] = {
        {"RCONPASSWORD", "hunter2-pass", "hunter2-pass", "********"},
        {"webhookurl", "https://discord.com/api/webhooks/1/Secret-Token", "Secret-Token", "********"},
        {"LEAGUEDB", "host=db user=qvr password=Le4gue-pass", "Le4gue-pass",
         "host=db user=qvr password=********"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Rig rig;
        rig.typed = c.typed;
        EXPECT_EQ(rig.Run({"--set", c.key}), 0);
        // The prompt repeats the key as it was typed, so the second case asks "webhookurl: " in
        // lower case.
        EXPECT_EQ(rig.prompts, std::vector<std::string>{std::string(c.key) + ": "});
        EXPECT_EQ(rig.IniText(rig.userIni).find(c.secret), std::string::npos) << rig.IniText(rig.userIni);
        EXPECT_EQ(rig.Get(c.key), c.shown);
        // Given on the command line it is stored the same way.
        EXPECT_EQ(rig.Run({"--set", std::string(c.key) + "=" + c.typed + "2"}), 0);
        // The new value only adds a "2" at the end, so it still contains c.secret and the same
        // search would find it.
        EXPECT_EQ(rig.IniText(rig.userIni).find(c.secret), std::string::npos);
        // The mask is eight stars although the value grew by one character, so it does not give
        // away the length.
        EXPECT_EQ(rig.Get(c.key), c.shown);
        SettingsStore store(rig.userIni);
        // Made a std::string first, as comparing two char pointers would compare addresses and not
        // the text.
        if (std::string(c.key) != "LEAGUEDB") {
            EXPECT_EQ(store.ReadSetting(c.key), c.typed + "2");
        }
        // Nothing typed (the end of input): left as it was.
        const std::string before = rig.IniText(rig.userIni);
        // Now readSecret returns false, which must end in 1, a failure, and not in 2, a usage
        // error.
        rig.typed.reset();
        EXPECT_EQ(rig.Run({"--set", c.key}), 1);
        EXPECT_EQ(rig.IniText(rig.userIni), before);
        // Typed empty: cleared.
        rig.typed = "";
        EXPECT_EQ(rig.Run({"--set", c.key}), 0);
        EXPECT_EQ(rig.Get(c.key), "");
    }
}

TEST(SettingCommand, AnInstanceHasItsOwnFileReachedAsItsFoldersOwner) {
    Rig rig;
    // Only league1 gets its folder; league2 below never has one, which the last check relies on.
    std::filesystem::create_directories(rig.dir.File("state/league1"));
    EXPECT_EQ(rig.Run({"--set", "SERVERLABEL=League 1", "--instance", "league1"}), 0);
    // Compared with '/' between the parts, as Windows takes either separator.
    ASSERT_EQ(rig.ownerFolders.size(), 1u);
    // The owner is taken from the instance's state folder, not from the deeper folder that holds
    // the ini file.
    EXPECT_EQ(std::filesystem::path(rig.ownerFolders[0]).generic_string(),
              std::filesystem::path(rig.dir.File("state/league1")).generic_string());
    EXPECT_EQ(SettingsStore(rig.dir.File("state/league1/QVRScanner/QVRScanner.ini")).ReadSetting("SERVERLABEL"),
              "League 1");
    EXPECT_FALSE(std::filesystem::exists(rig.userIni));
    EXPECT_EQ(rig.Run({"--get", "SERVERLABEL", "--instance", "league1"}), 0);
    EXPECT_EQ(rig.out, std::vector<std::string>{"League 1"});

    rig.ownerOk = false;
    // The owner step must come before any write: when it fails, the command ends without creating
    // the instance's folder.
    EXPECT_EQ(rig.Run({"--set", "SERVERLABEL=Other", "--instance", "league2"}), 1);
    EXPECT_FALSE(rig.err.empty());
    EXPECT_FALSE(std::filesystem::exists(rig.dir.File("state/league2")));
}

TEST(SettingCommand, AWrongCommandLineIsAUsageErrorAndChangesNothing) {
    // Besides missing and surplus arguments, these cover an empty key, a key with a space, a value
    // given to --get and a repeated --instance. The name "../x" would turn state/<name> into a
    // path outside the state folder.
    const std::vector<std::vector<std::string>> wrong = {
        {"--set"},
        {"--get"},
        {"--set", "SERVERLABEL"},  // a plain setting needs its value
        {"--set", "=x"},
        {"--set", "bad key=1"},
        {"--set", "--instance", "x"},
        {"--get", "SERVERLABEL=x"},
        {"--set", "SERVERLABEL=x", "extra"},
        {"--set", "SERVERLABEL=x", "--instance"},
        {"--set", "SERVERLABEL=x", "--instance", "a", "--instance", "b"},
        {"--set", "SERVERLABEL=x", "--instance", "../x"},
        {"--set", "SERVERLABEL=x", "--instance", ""},
    };
    for (const auto& args : wrong) {
        // A fresh Rig for each line, so that a file written by one wrong line cannot be blamed on
        // the next.
        Rig rig;
        std::string line;
        for (const std::string& a : args) line += a + " ";
        EXPECT_EQ(rig.Run(args), 2) << line;
        EXPECT_FALSE(rig.err.empty()) << line;
        EXPECT_FALSE(std::filesystem::exists(rig.userIni)) << line;
        // The whole line is checked before the owner step, even where the fault is in the instance
        // name.
        EXPECT_TRUE(rig.ownerFolders.empty()) << line;
    }
    Rig rig;
    // nullopt differs from 0: the caller learns that nothing was handled and can go on with its
    // other options.
    EXPECT_EQ(rig.Run({}), std::nullopt);
    EXPECT_EQ(rig.Run({"--help"}), std::nullopt) << "other options are answered elsewhere";
}

}  // namespace
}  // namespace qvr
