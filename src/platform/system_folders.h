#pragma once
// Folders the system itself names. For the Windows halves only; the Linux
// build has no use for them.

#include <string>

namespace qvr::platform {

// The machine's program data folder (C:\ProgramData as a rule) as the system
// knows it, whatever the calling process's environment says; UTF-8, empty
// when the system does not answer.
std::string MachineDataFolder();

}  // namespace qvr::platform
