// SettingsStore: every setting of the scanner as a text value under a key of
// the one section "QVRScanner" of the user's settings file (an INI file).
//
// DESIGN: nothing is cached; each call opens the file through its own QSettings
// object (QSettings objects must not be shared between threads) under the store's
// mutex, so every single read or write is atomic with respect to the others and
// any thread may call. Writes are flushed to the file before the call returns
// (QSettings replaces the file whole, so it is never left half-written).
// RCONPASSWORD and WEBHOOKURL (the webhook address carries its secret token)
// are kept protected (platform/data_protection.h) with the key file
// "QVRScanner.key" beside the INI file; their clear text is never written.
// Keys are case-insensitive: a known key or list slot is stored under its listed
// spelling however the caller writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "settings/setting_values.h"

namespace qvr {

// One key of the settings table with its default text. minimum is the lowest
// value ReadNumber gives for the key (INT32_MIN when unbounded).
struct SettingKey {
    const char* name;
    const char* defaultText;
    int32_t minimum;
};

// Every key of the section with its default, in table order (the numbered lists
// are not in it: see SettingLists).
std::span<const SettingKey> SettingKeys();

// The numbered lists: prefix and the capacity their readers use.
struct SettingList {
    const char* prefix;
    size_t capacity;
};
std::span<const SettingList> SettingLists();

// The table default of key (case-insensitive); empty text for list slots and
// unknown keys.
std::string DefaultSettingText(std::string_view key);

// Results of the writers, with their words for the operator.
enum class SettingsCode {
    Ok = 0,
    BadKey,         // empty, or not made of letters, digits and '_'
    WriteFailed,    // the file could not be written
    ProtectFailed,  // the password could not be protected; empty text stored
};
using SettingsResult = Result<SettingsCode>;
inline constexpr SettingsCode SETTINGS_OK = SettingsCode::Ok;
inline constexpr SettingsCode SETTINGS_BAD_KEY = SettingsCode::BadKey;
inline constexpr SettingsCode SETTINGS_WRITE_FAILED = SettingsCode::WriteFailed;
inline constexpr SettingsCode SETTINGS_PROTECT_FAILED = SettingsCode::ProtectFailed;
// The result of a code, with its words ("the settings file cannot be written").
SettingsResult SettingsResultOf(SettingsCode code);

inline constexpr size_t NO_CAPACITY_LIMIT = SIZE_MAX;

class SettingsStore {
public:
    // iniPath: the settings file; it and its folder are created by the first write.
    // section: the INI group the keys live in (qvrweb keeps its own, "QVRWeb").
    explicit SettingsStore(std::string iniPath = DefaultPath(), std::string section = SCANNER_SECTION);
    static constexpr char SCANNER_SECTION[] = "QVRScanner";

    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // The user's settings file (settings/settings_location.h):
    // $XDG_CONFIG_HOME/QVRScanner/QVRScanner.ini, or ~/.config/QVRScanner/QVRScanner.ini
    // when that variable is unset, empty or not an absolute path; on Windows
    // %APPDATA%\QVRScanner\QVRScanner.ini.
    static std::string DefaultPath();

    const std::string& IniPath() const { return m_iniPath; }
    // The password key file beside the INI file.
    const std::string& KeyFilePath() const { return m_keyPath; }

    // The stored text of key, or the key's table default when it is absent or
    // cannot be read; never cut. RCONPASSWORD and WEBHOOKURL give their
    // unprotected text.
    std::string ReadSetting(std::string_view key) const;
    // The stored text, or defaultText when absent, cut to capacity (which counts
    // the terminator: 10 gives at most 9 characters).
    std::string ReadSetting(std::string_view key, std::string_view defaultText, size_t capacity) const;

    // Stores value as the text of key (RCONPASSWORD and WEBHOOKURL are stored
    // protected, as WriteRconPassword does).
    // SETTINGS_OK, SETTINGS_BAD_KEY or SETTINGS_WRITE_FAILED.
    SettingsResult WriteSetting(std::string_view key, std::string_view value);

    // ReadSetting with capacity 10 and the table default, then the number rule
    // (non-numbers read 0); RCONSPACING never reads below 600.
    int ReadNumber(std::string_view key) const;
    int ReadNumber(std::string_view key, std::string_view defaultText,
                   size_t capacity = NUMBER_CAPACITY) const;
    // Stores the decimal text of value.
    SettingsResult WriteNumber(std::string_view key, int value);

    // A switch: any non-zero number is on. Written as "1" or "0".
    bool ReadSwitch(std::string_view key) const { return SwitchFromNumber(ReadNumber(key)); }
    SettingsResult WriteSwitch(std::string_view key, bool on) { return WriteNumber(key, on ? 1 : 0); }

    // A list index of a drop-down list with entryCount entries: the stored number
    // when it names an entry, else -1 (no entry chosen).
    int ReadListIndex(std::string_view key, int entryCount) const {
        return ListIndexFromNumber(ReadNumber(key), entryCount);
    }

    // The console spacing in ms (RCONSPACING, at least 600).
    int ReadRconSpacingMs() const { return ReadNumber("RCONSPACING"); }

    // A numbered list (prefix "MESSLIST", "ROTLIST", "SAYLIST"): slots 0..49 in order
    // up to the first empty or absent one, each cut to capacity. The one-argument
    // form uses the list's own capacity (256, or 2000 for SAYLIST).
    std::vector<std::string> ReadList(std::string_view prefix, size_t capacity) const;
    std::vector<std::string> ReadList(std::string_view prefix) const;
    // Writes all 50 slots in one go: the texts in order, then empty text in the
    // remaining slots. Empty texts are left out (an empty slot would end the list
    // and lose the texts after it); texts beyond the 50th are not written.
    SettingsResult WriteList(std::string_view prefix, std::span<const std::string> texts);

    // The remembered password (at most 99 characters), empty when none. A stored
    // value that is no protected text is a clear-text password stored earlier: it is
    // returned and stored protected at once. A protected text made under another
    // key cannot be recovered; it is returned as it stands and left in place.
    // One the other system made (settings carried over from it) is no stored
    // value: empty (the operator is asked again), and left in place.
    std::string ReadRconPassword() const;
    // Stores the password (cut to 99 characters) protected; empty text for an empty
    // password. When protection fails, empty text is stored and
    // SETTINGS_PROTECT_FAILED returned: the password is never stored in the clear.
    SettingsResult WriteRconPassword(std::string_view password);

    // The webhook address (WEBHOOKURL, at most 1023 characters), read and
    // stored protected exactly as the password is; empty when none.
    std::string ReadWebhookAddress() const;
    SettingsResult WriteWebhookAddress(std::string_view address);

private:
    // A protected key's clear text cut to capacity (see ReadRconPassword);
    // *present tells whether the key is in the file.
    std::string ReadProtectedLocked(const char* key, size_t capacity, bool* present) const;
    SettingsCode WriteProtectedLocked(const char* key, size_t capacity, std::string_view value) const;

    std::string m_iniPath;
    std::string m_keyPath;
    std::string m_section;
    mutable std::mutex m_lock;  // guards every use of the file through QSettings
};

}  // namespace qvr
