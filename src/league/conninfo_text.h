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

// A secret's value in a connection string that libpq cannot read, found as
// libpq would read it were the rest right: `password` and `sslpassword` of the
// key=value form, and of a postgresql:// URI the password of its user part and
// those of its query. [begin, end) is the value's text as written (quotes or
// percent escapes included); value the secret itself.
struct SecretInText {
    size_t begin = 0, end = 0;
    std::string value;
    bool uri = false;  // written as a part of a URI (percent escapes)
};
std::vector<SecretInText> FindSecretsInUnreadable(const std::string& connInfo);

// `text` as a value of the place `secret` was found in: as it is in the
// key=value form (given text of letters, digits, '+', '/' and '='),
// percent-escaped in a URI.
std::string SecretValueText(const SecretInText& secret, const std::string& text);

// `connInfo` rewritten as key=value pairs of the settings it names, every
// secret value replaced by CONNINFO_MASK. "(default connection)" for an empty
// string; "(connection string not understood)" when libpq cannot parse it,
// since an unparsable text may hold a password anywhere.
std::string MaskedConnInfo(const std::string& connInfo);

}  // namespace qvr::league
