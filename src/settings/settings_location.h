// Where the settings file lives on this system: the user's own, or the one of
// a service instance (one scanner per game server).
#pragma once

#include <string>
#include <string_view>

namespace qvr {

// The user's settings file: $XDG_CONFIG_HOME/QVRScanner/QVRScanner.ini (or
// ~/.config/... when that variable is unset, empty or not an absolute path);
// on Windows %APPDATA%\QVRScanner\QVRScanner.ini.
std::string UserSettingsPath();

// True when name can name a service instance: not empty, not "." or "..",
// no folder separator, no control byte (and on Windows none of the
// characters a file name cannot hold).
bool IsInstanceName(std::string_view name);

// The settings file of the service instance name (IsInstanceName): under its
// state folder, /var/lib/qvrscannerd/NAME/QVRScanner/QVRScanner.ini; on
// Windows %ProgramData%\QVRScanner\NAME\QVRScanner\QVRScanner.ini.
std::string InstanceSettingsPath(std::string_view name);

}  // namespace qvr
