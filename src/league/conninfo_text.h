// The league connection string as libpq reads it: its settings one by one,
// written back as key=value text, and the form that may be shown and logged:
// never with its password.
#pragma once

#include <string>
#include <vector>

namespace qvr::league {

// What a secret value is shown as.
inline constexpr char CONNINFO_MASK[] = "********";

// One setting a connection string names.
struct ConnInfoSetting {
    std::string keyword;  // libpq's keyword ("host", "password", ...)
    std::string value;
    bool secret = false;  // one libpq never shows (password, sslpassword)
};

// The settings `connInfo` (a libpq key=value string or a postgresql:// URI)
// names with a value, where first (host, hostaddr, port, dbname, user), then
// the others in libpq's order. False when libpq cannot parse it (*out empty).
bool ParseConnInfo(const std::string& connInfo, std::vector<ConnInfoSetting>* out);

// The settings as a key=value string, each value quoted where libpq needs it.
std::string ConnInfoText(const std::vector<ConnInfoSetting>& settings);

// `connInfo` rewritten as key=value pairs of the settings it names, every
// secret value replaced by CONNINFO_MASK. "(default connection)" for an empty
// string; "(connection string not understood)" when libpq cannot parse it,
// since an unparsable text may hold a password anywhere.
std::string MaskedConnInfo(const std::string& connInfo);

}  // namespace qvr::league
