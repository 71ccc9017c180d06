// The settings file's place on Windows (see settings_location.h): per user
// in the roaming application data, per service instance in the machine's
// program data beside the instance's data folders.
#include "settings/settings_location.h"

#include <QDir>
#include <QString>

#include "platform/system_folders.h"

namespace qvr {
namespace {

// A folder the system names in an environment variable, with '/' as
// separator; fallback when it is unset.
QString SystemFolder(const char* variable, const QString& fallback) {
    const QString value = qEnvironmentVariable(variable);
    return QDir::cleanPath(value.isEmpty() ? fallback : QDir::fromNativeSeparators(value));
}

}  // namespace

std::string UserSettingsPath() {
    return (SystemFolder("APPDATA", QDir::homePath() + QLatin1String("/AppData/Roaming")) + QLatin1String("/QVRScanner/QVRScanner.ini")).toStdString();
}

bool IsInstanceName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // A name ending in a dot or space is not kept as typed by the system.
    if (name.back() == '.' || name.back() == ' ') return false;
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
        if (std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) return false;
    }
    return true;
}

std::string InstanceSettingsPath(std::string_view name) {
    // The folder as the system names it: a service is started with an
    // environment of its own, and must find what an administrator set from a
    // console.
    const std::string machine = platform::MachineDataFolder();
    const QString base = machine.empty() ? SystemFolder("ProgramData", QStringLiteral("C:/ProgramData"))
                                         : QDir::cleanPath(QDir::fromNativeSeparators(QString::fromStdString(machine)));
    return (base + QLatin1String("/QVRScanner/") + QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) +
            QLatin1String("/QVRScanner/QVRScanner.ini"))
        .toStdString();
}

}  // namespace qvr
