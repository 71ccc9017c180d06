// The settings file's place on POSIX systems (see settings_location.h).
#include "settings/settings_location.h"

#include <QDir>
#include <QString>

#include <cstdlib>

namespace qvr {

std::string UserSettingsPath() {
    QString base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') {
        base = QString::fromLocal8Bit(xdg);
    } else {
        base = QDir::homePath() + QLatin1String("/.config");
    }
    return (base + QLatin1String("/QVRScanner/QVRScanner.ini")).toStdString();
}

bool IsInstanceName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return true;
}

// The state folder systemd gives qvrscannerd@NAME (StateDirectory=qvrscannerd/%i),
// which is its XDG_CONFIG_HOME.
std::string InstanceSettingsPath(std::string_view name) {
    return "/var/lib/qvrscannerd/" + std::string(name) + "/QVRScanner/QVRScanner.ini";
}

}  // namespace qvr
