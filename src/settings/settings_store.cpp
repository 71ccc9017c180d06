// SettingsStore over QSettings in INI form, section "QVRScanner".
#include "settings/settings_store.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <optional>

#include "common/text.h"
#include "platform/data_protection.h"
#include "platform/file_io.h"
#include "platform/process.h"
#include "settings/settings_location.h"

namespace qvr {
namespace {

constexpr const char* PASSWORD_KEY = "RCONPASSWORD";
constexpr const char* WEBHOOK_KEY = "WEBHOOKURL";
constexpr size_t MAX_KEY_LENGTH = 64;

// The keys kept protected (platform/data_protection.h), with the capacity their
// clear text is cut to.
struct ProtectedKey {
    const char* name;
    size_t capacity;
};
constexpr ProtectedKey PROTECTED_KEYS[] = {
    {PASSWORD_KEY, PASSWORD_CAPACITY},
    // A webhook address carries the webhook's secret token.
    {WEBHOOK_KEY, WEBHOOK_ADDRESS_CAPACITY},
};

constexpr SettingKey KEYS[] = {
    {"ENABLELOG", "0", INT32_MIN},
    {"LOGPATH", "Logs", INT32_MIN},
    {"LOGENTRY", "0", INT32_MIN},
    {"LOGLEAVE", "0", INT32_MIN},
    {"LOGWARNINGS", "0", INT32_MIN},
    {"LOGIPS", "0", INT32_MIN},
    {"CHECKTUNNEL", "0", INT32_MIN},
    {"DATEFORMAT", "0", INT32_MIN},
    {"TIMEFORMAT", "0", INT32_MIN},
    {"ENABLEPINGKICK", "0", INT32_MIN},
    {"KICKSET", "0", INT32_MIN},
    {"KICKPERIOD", "0", INT32_MIN},
    {"BROADCASTENTRY", "0", INT32_MIN},
    {"BROADCASTLEAVE", "0", INT32_MIN},
    {"NOCLIENTKICK", "0", INT32_MIN},
    {"NOCLIENTKICKAFTER", "0", INT32_MIN},
    {"CHEATKICKDELAY", "0", INT32_MIN},
    {"RCONPASSWORD", "", INT32_MIN},
    {"REMEMBERRCON", "0", INT32_MIN},
    {"AUTOSTART", "0", INT32_MIN},
    {"RotatorEnable", "0", INT32_MIN},
    // The rotator dialog's default index 2 and the rotator's own "120" both mean 120 s.
    {"RotatorDelay", "2", INT32_MIN},
    {"RotatorRand", "0", INT32_MIN},
    {"SERVERHOST", "127.0.0.1", INT32_MIN},
    {"SERVERPORT", "12203", INT32_MIN},
    {"SERVERLABEL", "Mohaa Server", INT32_MIN},
    {"SCANNERADDRESS", "127.0.0.1", INT32_MIN},
    {"CLIENTURL", "", INT32_MIN},
    // TCP port of the client link; players' clients connect here.
    {"CLIENTPORT", "25120", INT32_MIN},
    // 1: a client is matched only to a player listed under the address it
    // connects from; 0 (a server behind NAT): also by the address it names.
    {"CLIENTADDRESSCHECK", "1", INT32_MIN},
    {"RCONSPACING", "600", RCON_SPACING_MIN_MS},
    // qvrscannerd's operator socket (a relative path is taken in the service's
    // runtime folder, else the working directory) and whether "quit" on it
    // stops the scanner.
    {"CONTROLSOCKET", "qvrscannerd.sock", INT32_MIN},
    {"CONTROLQUIT", "0", INT32_MIN},
    // Webhook notices: the address (protected; empty = off) and the events sent.
    {"WEBHOOKURL", "", INT32_MIN},
    {"WEBHOOKEVENTS", WEBHOOK_EVENTS_DEFAULT, INT32_MIN},
    // The league database (a libpq connection string or URI, its password
    // kept protected by the league layer; empty = no league), this server's
    // name in the league (empty = SERVERLABEL) and the longest wait between
    // two tries to reach the database, in seconds.
    {"LEAGUEDB", "", INT32_MIN},
    {"LEAGUESERVER", "", INT32_MIN},
    {"LEAGUERETRYMAX", "60", 1},
};

constexpr SettingList LISTS[] = {
    {"MESSLIST", ROTATOR_LIST_CAPACITY},
    {"ROTLIST", ROTATOR_LIST_CAPACITY},
    {"SAYLIST", SAY_LIST_CAPACITY},
};

bool IsKeyChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsValidKey(std::string_view key) {
    if (key.empty() || key.size() > MAX_KEY_LENGTH) return false;
    for (char c : key)
        if (!IsKeyChar(c)) return false;
    return true;
}

const SettingKey* FindKey(std::string_view key) {
    for (const SettingKey& k : KEYS)
        if (EqualsNoCase(k.name, key)) return &k;
    return nullptr;
}

// The protection entry of a key in its stored spelling; null for a plain key.
const ProtectedKey* FindProtected(std::string_view canonicalKey) {
    for (const ProtectedKey& p : PROTECTED_KEYS)
        if (canonicalKey == p.name) return &p;
    return nullptr;
}

const SettingList* FindList(std::string_view prefix) {
    for (const SettingList& l : LISTS)
        if (EqualsNoCase(l.prefix, prefix)) return &l;
    return nullptr;
}

// The prefix of a known list in its own spelling; any other prefix as given.
std::string ListPrefix(std::string_view prefix) {
    const SettingList* list = FindList(prefix);
    return list ? std::string(list->prefix) : std::string(prefix);
}

// A list slot key ("rotlist7") as its list spelling ("ROTLIST7"); empty when key is
// not a slot 0..49 of a known list.
std::string CanonicalSlotKey(std::string_view key) {
    for (const SettingList& l : LISTS) {
        std::string_view prefix(l.prefix);
        if (key.size() <= prefix.size() || key.size() > prefix.size() + 2) continue;
        if (!EqualsNoCase(key.substr(0, prefix.size()), prefix)) continue;
        std::string_view digits = key.substr(prefix.size());
        bool allDigits = true;
        for (char c : digits) allDigits = allDigits && c >= '0' && c <= '9';
        if (!allDigits || (digits.size() == 2 && digits[0] == '0')) continue;
        if (ParseIntLikeAtoi(digits) >= LIST_SLOTS) continue;
        return std::string(prefix) + std::string(digits);
    }
    return {};
}

// The spelling key is stored under; empty when key is not a valid key name.
std::string CanonicalKey(std::string_view key) {
    if (!IsValidKey(key)) return {};
    if (const SettingKey* k = FindKey(key)) return k->name;
    std::string slot = CanonicalSlotKey(key);
    return slot.empty() ? std::string(key) : slot;
}

QString ToQ(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// One use of the file: a QSettings object of the calling thread, in the section.
class Session {
public:
    Session(const std::string& path, const std::string& section) : m_settings(ToQ(path), QSettings::IniFormat) {
        m_settings.beginGroup(QString::fromLatin1(section.c_str()));
    }

    // The stored text of key; false when the key is absent or the file unreadable.
    bool Read(const std::string& key, std::string* out) {
        out->clear();
        if (m_settings.status() == QSettings::AccessError) return false;
        QString k = QString::fromLatin1(key.c_str());
        if (!m_settings.contains(k)) return false;
        QVariant v = m_settings.value(k);
        // A hand-edited value with unquoted commas comes back as a list.
        QString text = v.typeId() == QMetaType::QStringList ? v.toStringList().join(QLatin1Char(','))
                                                            : v.toString();
        *out = text.toStdString();
        return true;
    }

    void Put(const std::string& key, std::string_view value) {
        m_settings.setValue(QString::fromLatin1(key.c_str()), ToQ(value));
    }

    SettingsCode Flush() {
        m_settings.sync();
        return m_settings.status() == QSettings::NoError ? SETTINGS_OK : SETTINGS_WRITE_FAILED;
    }

private:
    QSettings m_settings;
};

// One write of the file: the file is copied to a new temporary file beside
// it, QSettings changes the copy, and the copy is renamed over the file. A
// write that fails leaves the file as it was, and - since QSettings keeps
// the changes it could not write in a cache of its own, per file name, and
// offers them to every later user of that name - it fails on a name nobody
// uses again: a failed write changes no later read. A file that exists but
// may not be written (another owner's, read-only) is not replaced. The copy
// takes the file's permissions; a symbolic link keeps pointing at the file it
// names, which is the one written.
class WriteSession {
public:
    WriteSession(const std::string& iniPath, const std::string& section) {
        QFileInfo info(ToQ(iniPath));
        m_target = (info.isSymLink() && info.exists() ? info.canonicalFilePath() : info.absoluteFilePath()).toStdString();
        QDir().mkpath(QFileInfo(ToQ(m_target)).absolutePath());
        bool existed = false;
        if (!platform::MayReplaceFile(m_target, &existed)) return;
        static std::atomic<uint64_t> next{0};
        m_temp = m_target + ".tmp-" + std::to_string(platform::ProcessId()) + "-" + std::to_string(next++);
        if (!platform::CopyToNewFile(m_target, existed, m_temp, &m_previousModifiedNs)) {
            m_temp.clear();
            return;
        }
        m_settings.emplace(ToQ(m_temp), QSettings::IniFormat);
        m_settings->beginGroup(QString::fromLatin1(section.c_str()));
    }

    ~WriteSession() {
        m_settings.reset();
        if (!m_temp.empty() && !m_committed) (void)platform::RemoveFile(m_temp);
    }

    WriteSession(const WriteSession&) = delete;
    WriteSession& operator=(const WriteSession&) = delete;

    void Put(const std::string& key, std::string_view value) {
        if (m_settings) m_settings->setValue(QString::fromLatin1(key.c_str()), ToQ(value));
    }

    SettingsCode Flush() {
        if (!m_settings) return SETTINGS_WRITE_FAILED;
        m_settings->sync();
        if (m_settings->status() != QSettings::NoError) return SETTINGS_WRITE_FAILED;
        // QSettings takes a file it has read as unchanged while its size and
        // modification time (to the millisecond) are: the new file's time is
        // kept after the old one's.
        const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        const int64_t after = m_previousModifiedNs + 2000000;
        platform::SetModifiedTime(m_temp, now >= after ? now : after);
        if (!platform::RenameOver(m_temp, m_target)) return SETTINGS_WRITE_FAILED;
        m_committed = true;
        return SETTINGS_OK;
    }

private:
    std::string m_target;
    std::string m_temp;
    int64_t m_previousModifiedNs = 0;
    std::optional<QSettings> m_settings;
    bool m_committed = false;
};

std::string KeyPathBeside(const std::string& iniPath) {
    QFileInfo info(ToQ(iniPath));
    return (info.absolutePath() + QLatin1Char('/') + QString::fromLatin1(platform::KEY_FILE_NAME)).toStdString();
}

}  // namespace

std::span<const SettingKey> SettingKeys() { return KEYS; }

std::span<const SettingList> SettingLists() { return LISTS; }

std::string DefaultSettingText(std::string_view key) {
    const SettingKey* k = FindKey(key);
    return k ? k->defaultText : "";
}

SettingsStore::SettingsStore(std::string iniPath, std::string section)
    : m_iniPath(std::move(iniPath)), m_keyPath(KeyPathBeside(m_iniPath)), m_section(std::move(section)) {}

std::string SettingsStore::DefaultPath() { return UserSettingsPath(); }

std::string SettingsStore::ReadSetting(std::string_view key) const {
    return ReadSetting(key, DefaultSettingText(key), NO_CAPACITY_LIMIT);
}

std::string SettingsStore::ReadSetting(std::string_view key, std::string_view defaultText,
                                       size_t capacity) const {
    std::string k = CanonicalKey(key);
    if (k.empty()) return std::string(CutToCapacity(defaultText, capacity));
    std::lock_guard<std::mutex> hold(m_lock);
    bool present = false;
    std::string value;
    if (const ProtectedKey* p = FindProtected(k)) {
        value = ReadProtectedLocked(p->name, p->capacity, &present);
    } else {
        Session s(m_iniPath, m_section);
        present = s.Read(k, &value);
    }
    if (!present) return std::string(CutToCapacity(defaultText, capacity));
    if (value.size() >= capacity) value.resize(CutToCapacity(value, capacity).size());
    return value;
}

SettingsResult SettingsResultOf(SettingsCode code) {
    switch (code) {
        case SettingsCode::Ok: return SettingsResult::Success();
        case SettingsCode::BadKey: return SettingsResult::Failure(code, "the setting's name is not valid");
        case SettingsCode::WriteFailed: return SettingsResult::Failure(code, "the settings file cannot be written");
        case SettingsCode::ProtectFailed: return SettingsResult::Failure(code, "the value could not be protected");
    }
    return SettingsResult::Failure(code, "unknown error");
}

SettingsResult SettingsStore::WriteSetting(std::string_view key, std::string_view value) {
    std::string k = CanonicalKey(key);
    if (k.empty()) return SettingsResultOf(SETTINGS_BAD_KEY);
    std::lock_guard<std::mutex> hold(m_lock);
    if (const ProtectedKey* p = FindProtected(k))
        return SettingsResultOf(WriteProtectedLocked(p->name, p->capacity, value));
    WriteSession s(m_iniPath, m_section);
    s.Put(k, value);
    return SettingsResultOf(s.Flush());
}

int SettingsStore::ReadNumber(std::string_view key) const {
    return ReadNumber(key, DefaultSettingText(key), NUMBER_CAPACITY);
}

int SettingsStore::ReadNumber(std::string_view key, std::string_view defaultText, size_t capacity) const {
    int n = NumberFromText(ReadSetting(key, defaultText, capacity), NO_CAPACITY_LIMIT);
    const SettingKey* k = FindKey(key);
    return k && n < k->minimum ? k->minimum : n;
}

SettingsResult SettingsStore::WriteNumber(std::string_view key, int value) {
    return WriteSetting(key, std::to_string(value));
}

std::vector<std::string> SettingsStore::ReadList(std::string_view prefix, size_t capacity) const {
    std::vector<std::string> texts;
    const std::string p = ListPrefix(prefix);
    if (!IsValidKey(p)) return texts;
    std::lock_guard<std::mutex> hold(m_lock);
    Session s(m_iniPath, m_section);
    for (int slot = 0; slot < LIST_SLOTS; ++slot) {
        std::string text;
        if (!s.Read(ListSlotKey(p, slot), &text) || text.empty()) break;
        text.resize(CutToCapacity(text, capacity).size());
        if (text.empty()) break;  // a capacity of 1 or less reads every slot as empty
        texts.push_back(std::move(text));
    }
    return texts;
}

std::vector<std::string> SettingsStore::ReadList(std::string_view prefix) const {
    const SettingList* list = FindList(prefix);
    return ReadList(prefix, list ? list->capacity : NO_CAPACITY_LIMIT);
}

SettingsResult SettingsStore::WriteList(std::string_view prefix, std::span<const std::string> texts) {
    const std::string p = ListPrefix(prefix);
    if (!IsValidKey(p)) return SettingsResultOf(SETTINGS_BAD_KEY);
    std::lock_guard<std::mutex> hold(m_lock);
    WriteSession s(m_iniPath, m_section);
    size_t next = 0;
    for (int slot = 0; slot < LIST_SLOTS; ++slot) {
        while (next < texts.size() && texts[next].empty()) ++next;
        s.Put(ListSlotKey(p, slot), next < texts.size() ? std::string_view(texts[next]) : std::string_view());
        if (next < texts.size()) ++next;
    }
    return SettingsResultOf(s.Flush());
}

std::string SettingsStore::ReadRconPassword() const { return ReadSetting(PASSWORD_KEY); }

SettingsResult SettingsStore::WriteRconPassword(std::string_view password) { return WriteSetting(PASSWORD_KEY, password); }

std::string SettingsStore::ReadWebhookAddress() const { return ReadSetting(WEBHOOK_KEY); }

SettingsResult SettingsStore::WriteWebhookAddress(std::string_view address) { return WriteSetting(WEBHOOK_KEY, address); }

std::string SettingsStore::ReadProtectedLocked(const char* key, size_t capacity, bool* present) const {
    std::string stored;
    {
        Session s(m_iniPath, m_section);
        *present = s.Read(key, &stored);
    }
    if (stored.empty()) return {};
    std::string plain;
    if (platform::UnprotectText(m_keyPath, stored, &plain) == platform::PROTECT_OK) {
        platform::WipeText(&stored);
        plain.resize(CutToCapacity(plain, capacity).size());
        return plain;
    }
    // Made on the other system (settings carried over from it): that system's
    // protection can never be undone here, so there is no stored value and
    // the operator is asked again; the text stays as it is.
    if (platform::MadeOnOtherSystem(stored)) {
        platform::WipeText(&stored);
        *present = false;
        return {};
    }
    // Not protected under our key: a value stored in clear text earlier (by hand,
    // or a password from before protection), which is the value itself. A
    // protected text made under another key is left as it is (the key file may
    // come back); clear text is protected now.
    std::string value(CutToCapacity(stored, capacity));
    if (!platform::LooksProtected(stored)) {
        std::string protectedText;
        QDir().mkpath(QFileInfo(ToQ(m_iniPath)).absolutePath());
        if (platform::ProtectText(m_keyPath, value, &protectedText) == platform::PROTECT_OK) {
            WriteSession s(m_iniPath, m_section);
            s.Put(key, protectedText);
            (void)s.Flush();  // a failed write is retried at the next read
        }
    }
    platform::WipeText(&stored);
    return value;
}

SettingsCode SettingsStore::WriteProtectedLocked(const char* key, size_t capacity, std::string_view value) const {
    std::string_view cut = CutToCapacity(value, capacity);
    std::string protectedText;
    SettingsCode rc = SETTINGS_OK;
    if (!cut.empty()) {
        QDir().mkpath(QFileInfo(ToQ(m_iniPath)).absolutePath());
        if (platform::ProtectText(m_keyPath, cut, &protectedText) != platform::PROTECT_OK)
            rc = SETTINGS_PROTECT_FAILED;  // store empty text rather than the clear value
    }
    WriteSession s(m_iniPath, m_section);
    s.Put(key, protectedText);
    const SettingsCode written = s.Flush();
    return rc != SETTINGS_OK ? rc : written;
}

}  // namespace qvr
