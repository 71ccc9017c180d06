// LEAGUEDB read and stored with its secrets protected; the league's config.
#include "league/league_settings.h"

#include <filesystem>
#include <vector>

#include "league/conninfo_text.h"
#include "platform/data_protection.h"
#include "settings/settings_store.h"

namespace qvr::league {

namespace {

// The read and the write below share this entry: the write stores the text with its secrets
// protected, and the read turns them back, calling the write itself when it meets a secret in
// clear.
constexpr char CONNINFO_KEY[] = "LEAGUEDB";

// Protects every secret of `settings` in place.
bool ProtectSecrets(const SettingsStore& store, std::vector<ConnInfoSetting>& settings) {
    std::error_code ec;
    // The error code keeps a failed call from throwing; what counts is whether ProtectText below
    // succeeds.
    std::filesystem::create_directories(std::filesystem::path(store.KeyFilePath()).parent_path(), ec);
    for (ConnInfoSetting& s : settings) {
        if (!s.secret) continue;
        std::string stored;
        if (platform::ProtectText(store.KeyFilePath(), s.value, &stored) != platform::PROTECT_OK) return false;
        // Wiped first, because the assignment could otherwise release the clear bytes to the heap
        // unerased.
        platform::WipeText(&s.value);
        s.value = std::move(stored);
    }
    return true;
}

void WipeSecrets(std::vector<ConnInfoSetting>& settings) {
    for (ConnInfoSetting& s : settings)
        if (s.secret) platform::WipeText(&s.value);
}

// A LEAGUEDB libpq cannot read: the secrets that can be found in it are
// stored protected in place, the rest as it was typed, so that the string
// reads once its error is put right.
void ProtectSecretsOfUnreadable(SettingsStore& store, std::string stored, LeagueDbSecrets* out) {
    const std::vector<SecretInText> found = FindSecretsInUnreadable(stored);
    if (found.empty()) out->unreadableNoneFound = true;
    bool changed = false;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(store.KeyFilePath()).parent_path(), ec);
    for (auto s = found.rbegin(); s != found.rend(); ++s) {
        if (platform::LooksProtected(s->value)) continue;
        std::string text;
        if (platform::ProtectText(store.KeyFilePath(), s->value, &text) != platform::PROTECT_OK) {
            out->leftInClear = true;
            continue;
        }
        stored.replace(s->begin, s->end - s->begin, SecretValueText(*s, text));
        changed = true;
    }
    for (SecretInText s : found) platform::WipeText(&s.value);
    if (changed && store.WriteSetting(CONNINFO_KEY, stored) != SETTINGS_OK) out->leftInClear = true;
    platform::WipeText(&stored);
}

}  // namespace

int ReadLeagueConnInfo(SettingsStore& store, std::string* connInfo, LeagueDbSecrets* note) {
    LeagueDbSecrets ignored;
    if (!note) note = &ignored;
    *note = LeagueDbSecrets{};
    connInfo->clear();
    std::string stored = store.ReadSetting(CONNINFO_KEY);
    if (stored.empty()) return LEAGUE_OK;
    std::vector<ConnInfoSetting> settings;
    if (!ParseConnInfo(stored, &settings)) {
        ProtectSecretsOfUnreadable(store, std::move(stored), note);
        return LEAGUE_DB_NOT_UNDERSTOOD;
    }
    bool secrets = false, inClear = false;
    for (auto s = settings.begin(); s != settings.end();) {
        if (!s->secret) {
            ++s;
            continue;
        }
        secrets = true;
        std::string plain;
        if (platform::UnprotectText(store.KeyFilePath(), s->value, &plain) == platform::PROTECT_OK) {
            s->value = std::move(plain);
        } else if (platform::MadeOnOtherSystem(s->value)) {
            // Protected on the other system: no stored secret (libpq is
            // given none and the operator is asked again); the text stays
            // in the file.
            s = settings.erase(s);
            continue;
        } else if (!platform::LooksProtected(s->value)) {
            // Typed in clear: it is the secret itself, and is protected now.
            // (A text protected under another key is taken as it stands and
            // left in place, as the RCON password's is.)
            inClear = true;
        }
        ++s;
    }
    if (!secrets) {
        *connInfo = std::move(stored);
        return LEAGUE_OK;
    }
    *connInfo = ConnInfoText(settings);
    // Tried again at the next read when it fails.
    if (inClear && WriteLeagueConnInfo(store, *connInfo) != LEAGUE_OK) note->leftInClear = true;
    WipeSecrets(settings);
    platform::WipeText(&stored);
    return LEAGUE_OK;
}

namespace {
int Written(const SettingsResult& result) { return result.ok() ? LEAGUE_OK : LEAGUE_DB_NOT_WRITTEN; }
}  // namespace

int WriteLeagueConnInfo(SettingsStore& store, const std::string& connInfo) {
    if (connInfo.empty()) return Written(store.WriteSetting(CONNINFO_KEY, ""));
    std::vector<ConnInfoSetting> settings;
    if (!ParseConnInfo(connInfo, &settings)) return LEAGUE_DB_NOT_UNDERSTOOD;
    bool secrets = false;
    for (const ConnInfoSetting& s : settings) secrets = secrets || s.secret;
    if (!secrets) return Written(store.WriteSetting(CONNINFO_KEY, connInfo));
    if (!ProtectSecrets(store, settings)) return LEAGUE_DB_PROTECT_FAILED;
    return Written(store.WriteSetting(CONNINFO_KEY, ConnInfoText(settings)));
}

std::string LeagueServerName(SettingsStore& store) {
    const std::string name = store.ReadSetting("LEAGUESERVER");
    return name.empty() ? store.ReadSetting("SERVERLABEL") : name;
}

int LeagueConfigFromSettings(SettingsStore& store, const std::string& dbFolder, LeagueConfig* out,
                             LeagueDbSecrets* secrets) {
    LeagueConfig c;
    const int rc = ReadLeagueConnInfo(store, &c.connInfo, secrets);
    if (rc != LEAGUE_OK) return rc;
    if (c.connInfo.empty()) return LEAGUE_NOT_STARTED;
    c.serverName = LeagueServerName(store);
    c.dbFolder = dbFolder;
    c.retryMaxMs = static_cast<uint64_t>(store.ReadNumber("LEAGUERETRYMAX")) * 1000;
    if (c.retryFirstMs > c.retryMaxMs) c.retryFirstMs = c.retryMaxMs;
    // Screenshots go to the league unless LEAGUESCREENSHOTS=0; they are kept
    // LEAGUESCREENSHOTDAYS days (30 unless a number of 1 or more).
    c.screenshots = store.ReadNumber("LEAGUESCREENSHOTS", "1") != 0;
    const int days = store.ReadNumber("LEAGUESCREENSHOTDAYS", "30");
    c.screenshotDays = days >= 1 ? days : 30;
    *out = std::move(c);
    return LEAGUE_OK;
}

}  // namespace qvr::league
