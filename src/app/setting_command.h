// qvrscannerd --set KEY[=VALUE] [--instance NAME] and --get KEY [--instance
// NAME]: one setting set or read through the settings store, so nobody edits
// the file by hand. A protected setting (RCONPASSWORD, WEBHOOKURL, LEAGUEDB,
// whose passwords are kept protected) given no value is read from the
// terminal without echo, and is shown masked by --get.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qvr {

// The ways out of a setting command, so that tests can stand in for the
// terminal and the instance folders.
struct SettingCommandIo {
    // Reads one line of a secret (without echo when it is a terminal) after
    // the prompt; false at the end of input.
    std::function<bool(const std::string& prompt, std::string* line)> readSecret;
    std::function<void(const std::string& line)> out, err;
    // The settings file: of the user, or of the instance (checked by
    // IsInstanceName) when one is named.
    std::function<std::string(const std::optional<std::string>& instance)> settingsPath;
    // Before an instance's file is touched: act as its folder's owner
    // (platform/process.h); the reason on failure.
    std::function<bool(const std::string& settingsPath, std::string* why)> actAsOwner;
};

// The exit status of a setting command when args (argv without the program
// name) are one; nothing when they are not (the caller goes on). 0 done, 1
// not written (the reason on err), 2 a usage error (on err).
std::optional<int> RunSettingCommand(const std::vector<std::string>& args, const SettingCommandIo& io);

// The same on the real terminal, output, files and instance folders.
std::optional<int> RunSettingCommand(const std::vector<std::string>& args);

}  // namespace qvr
