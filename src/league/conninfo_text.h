// The league connection string as it may be shown and logged: never with its
// password.
#pragma once

#include <string>

namespace qvr::league {

// `connInfo` (a libpq key=value string or a postgresql:// URI) rewritten as
// key=value pairs of the settings it names, every secret value (password,
// sslpassword: those libpq marks as not to be shown) replaced by "********".
// "(default connection)" for an empty string; "(connection string not
// understood)" when libpq cannot parse it, since an unparsable text may hold
// a password anywhere.
std::string MaskedConnInfo(const std::string& connInfo);

}  // namespace qvr::league
