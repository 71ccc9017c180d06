/*
 * Reads or writes one stored setting from the command line and turns the outcome into an exit
 * status. The arguments are checked in full before a file is touched, then the settings path is
 * found, the process acts as the instance folder's owner if an instance was named, and only then
 * is the store opened and handed to the read or the write. All terminal, output and path access
 * goes through the callbacks in SettingCommandIo; the one-argument overload at the end fills them
 * with the real ones.
 */
#include "app/setting_command.h"

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "common/text.h"
#include "league/conninfo_text.h"
#include "league/league_settings.h"
#include "platform/data_protection.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "settings/settings_location.h"
#include "settings/settings_store.h"

namespace qvr {
namespace {

constexpr int EXIT_NOT_WRITTEN = 1;
constexpr int EXIT_USAGE = 2;
// A fixed text, so the output shows that a secret is set but not how long it is.
constexpr char MASK[] = "********";
constexpr char LEAGUE_KEY[] = "LEAGUEDB";

// The settings whose values are secrets (or hold one): never echoed, never shown.
bool IsProtected(std::string_view key) {
    // Case is ignored, so "rconpassword" is masked just as "RCONPASSWORD" is.
    for (const char* k : {"RCONPASSWORD", "WEBHOOKURL", LEAGUE_KEY})
        if (EqualsNoCase(k, key)) return true;
    return false;
}

// Returns the usage status, so a caller can report and leave in one statement.
int Usage(const SettingCommandIo& io, const std::string& why) {
    io.err("qvrscannerd: " + why);
    io.err("usage: qvrscannerd --set KEY[=VALUE] [--instance NAME]");
    io.err("       qvrscannerd --get KEY [--instance NAME]");
    return EXIT_USAGE;
}

// The instance's own folder (that of DB/ and the others): two levels above
// its settings file (NAME/QVRScanner/QVRScanner.ini).
std::string InstanceFolderOf(const std::string& settingsPath) {
    // For /srv/a/QVRScanner/QVRScanner.ini the first parent_path gives /srv/a/QVRScanner, the
    // second /srv/a. The path is made absolute first, since a short relative one would run out of
    // parents.
    return std::filesystem::absolute(std::filesystem::path(settingsPath)).parent_path().parent_path().string();
}

int Get(SettingsStore& store, const std::string& key, const SettingCommandIo& io) {
    // Must come before the IsProtected test, which also matches this key and would hide the whole
    // connection string instead of just its secrets.
    if (EqualsNoCase(key, LEAGUE_KEY)) {
        // Shown as stored, every secret in it masked; reading changes nothing.
        const std::string stored = store.ReadSetting(LEAGUE_KEY);
        io.out(stored.empty() ? std::string() : league::MaskedConnInfo(stored));
        return 0;
    }
    std::string value = store.ReadSetting(key);
    if (IsProtected(key)) {
        // Whether there is a value is noted before the wipe. An unset secret prints an empty line,
        // and the status is 0 either way.
        const bool set = !value.empty();
        platform::WipeText(&value);
        io.out(set ? MASK : "");
        return 0;
    }
    io.out(value);
    return 0;
}

// Takes its own copy of the value. Failures set rc instead of returning, so that each of them
// still reaches the wipe at the end.
int Set(SettingsStore& store, const std::string& key, std::string value, const SettingCommandIo& io) {
    int rc = 0;
    if (EqualsNoCase(key, LEAGUE_KEY)) {
        switch (league::WriteLeagueConnInfo(store, value)) {
            case league::LEAGUE_OK: break;
            case league::LEAGUE_DB_NOT_UNDERSTOOD:
                io.err("qvrscannerd: LEAGUEDB is not a connection string libpq can read; nothing was stored");
                rc = EXIT_NOT_WRITTEN;
                break;
            case league::LEAGUE_DB_PROTECT_FAILED:
                io.err("qvrscannerd: the password could not be protected; nothing was stored");
                rc = EXIT_NOT_WRITTEN;
                break;
            default:
                io.err("qvrscannerd: " + store.IniPath() + " cannot be written");
                rc = EXIT_NOT_WRITTEN;
                break;
        }
    } else {
        const SettingsResult written = store.WriteSetting(key, value);
        // A bad name counts as a usage error (2), other failed writes as not written (1).
        if (written.code() == SETTINGS_BAD_KEY) {
            rc = Usage(io, "not a setting's name: " + key);
        } else if (!written.ok()) {
            io.err("qvrscannerd: " + key + " was not stored: " + written.text() + " (" + store.IniPath() + ")");
            rc = EXIT_NOT_WRITTEN;
        }
    }
    platform::WipeText(&value);
    return rc;
}

}  // namespace

// Only the first argument decides whether this is a setting command; nullopt lets the caller go on
// with its own arguments.
std::optional<int> RunSettingCommand(const std::vector<std::string>& args, const SettingCommandIo& io) {
    if (args.empty() || (args[0] != "--set" && args[0] != "--get")) return std::nullopt;
    const bool set = args[0] == "--set";
    // A leading dash is refused, so "--set --instance a" does not take "--instance" for the key.
    if (args.size() < 2 || args[1].empty() || args[1].front() == '-') return Usage(io, args[0] + " needs a setting");
    std::optional<std::string> instance;
    for (size_t i = 2; i < args.size(); ++i) {
        // A second --instance, or one with no name after it, falls through to the usage error.
        if (args[i] == "--instance" && !instance && i + 1 < args.size()) {
            instance = args[++i];
            if (!IsInstanceName(*instance)) return Usage(io, "not an instance name: " + *instance);
        } else {
            return Usage(io, "unexpected argument " + args[i]);
        }
    }
    std::string key = args[1];
    std::optional<std::string> value;
    // Splits at the first '=' only: "LEAGUEDB=host=db" gives the key LEAGUEDB and the value
    // "host=db". "KEY=" gives an empty value, which still counts as given and so does not prompt.
    if (const size_t eq = key.find('='); eq != std::string::npos) {
        if (!set) return Usage(io, "--get takes a setting's name only");
        value = key.substr(eq + 1);
        key.resize(eq);
    }
    if (set && !value && !IsProtected(key)) return Usage(io, "give the value as --set " + key + "=VALUE");
    const std::string path = io.settingsPath(instance);
    // Has to precede the store, so that the instance's file is opened and written as its owner.
    if (instance) {
        std::string why;
        if (!io.actAsOwner(InstanceFolderOf(path), &why)) {
            io.err("qvrscannerd: the instance " + *instance + " cannot be reached: " + why);
            return EXIT_NOT_WRITTEN;
        }
    }
    SettingsStore store(path);
    if (!set) return Get(store, key, io);
    if (!value) {
        std::string typed;
        if (!io.readSecret(key + ": ", &typed)) {
            io.err("qvrscannerd: no value was typed; " + key + " is left as it was");
            return EXIT_NOT_WRITTEN;
        }
        value = std::move(typed);
        platform::WipeText(&typed);
    }
    return Set(store, key, std::move(*value), io);
}

std::optional<int> RunSettingCommand(const std::vector<std::string>& args) {
    SettingCommandIo io;
    io.readSecret = [](const std::string& prompt, std::string* line) {
        // The prompt goes to stderr, keeping stdout for the setting's value alone. It has no
        // newline, hence the flush.
        std::fputs(prompt.c_str(), stderr);
        std::fflush(stderr);
        const bool got = platform::ReadLineWithoutEcho(line);
        // The Enter that ended the input was not echoed, so the line is closed here.
        std::fputc('\n', stderr);
        return got;
    };
    io.out = [](const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };
    io.err = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    io.settingsPath = [](const std::optional<std::string>& instance) {
        return instance ? InstanceSettingsPath(*instance) : SettingsStore::DefaultPath();
    };
    io.actAsOwner = [](const std::string& folder, std::string* why) { return platform::ActAsOwnerOf(folder, why); };
    return RunSettingCommand(args, io);
}

}  // namespace qvr
