// qvrscannerd as a Windows service: "QVR Scanner (NAME)", one per game
// server, registered with the service manager by --install-service NAME and
// removed by --remove-service NAME. The service runs "qvrscannerd.exe
// --service NAME" under its own virtual account (NT SERVICE\qvrscannerd-NAME)
// in %ProgramData%\QVRScanner\NAME, which holds its DB\, Database\, Logs\,
// screenshots\, snapshots\ and its settings (QVRScanner\QVRScanner.ini), and
// which only that account, the Administrators and the system may change.
// The manager restarts it when it fails.
#pragma once

#include <functional>
#include <string>

namespace qvr {

// The service's name with the manager ("qvrscannerd-NAME") and the one it shows.
std::string ServiceNameOf(const std::string& instance);
std::string ServiceDisplayNameOf(const std::string& instance);
// The instance's own folder, %ProgramData%\QVRScanner\NAME.
std::string ServiceFolderOf(const std::string& instance);

// Registers the service of instance (IsInstanceName) for the program at
// exePath and makes its folder; false with *why on failure.
bool InstallService(const std::string& instance, const std::string& exePath, std::string* why);
// Stops and removes the service; its folder and data stay. False with *why.
bool RemoveService(const std::string& instance, std::string* why);

// What the scanner's run tells the manager, and how the manager's stop
// reaches it.
struct ServiceHooks {
    std::function<void()> ready;                      // start-up is done: running
    std::function<void(std::function<void()>)> onStop;  // the stop request's handler
};

// Runs run as the service of instance under the manager (it does not
// return until the service has stopped); false when the program was not
// started by the manager.
bool RunAsService(const std::string& instance, std::function<int(const ServiceHooks&)> run);

}  // namespace qvr
