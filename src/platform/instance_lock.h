// One scanner per settings folder: a lock file beside the settings file that
// the running scanner holds for its whole life, so that a second copy started
// with the same settings (and so the same game server and DB/) ends at once
// instead of controlling the server beside the first.
//
// DESIGN: the lock is a POSIX record lock (fcntl F_SETLK) on the whole file
// "QVRScanner.lock"; the kernel drops it when the process ends, however it
// ends, so a crash leaves no stale lock. The holder's process id is asked of
// the kernel (F_GETLK) and also written into the file for a person who looks.
// The file is opened without following links. Record locks belong to the
// process: open the file once per process (this class does) and never close
// another descriptor of it.
#pragma once

#include <sys/types.h>

#include <string>

namespace qvr::platform {

inline constexpr const char* INSTANCE_LOCK_NAME = "QVRScanner.lock";

inline constexpr int INSTANCE_LOCK_OK = 0;
inline constexpr int INSTANCE_LOCK_HELD = -1;    // another process holds it; holder() says which
inline constexpr int INSTANCE_LOCK_FAILED = -2;  // the file could not be made or locked; errorText() says why

class InstanceLock {
public:
    InstanceLock() = default;
    // Gives the lock back (closes the file; the file itself stays).
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock file in folder (made, mode 0700, when missing).
    // INSTANCE_LOCK_OK, INSTANCE_LOCK_HELD or INSTANCE_LOCK_FAILED.
    [[nodiscard]] int Acquire(const std::string& folder);

    const std::string& path() const { return m_path; }
    // The process holding the lock after INSTANCE_LOCK_HELD (0 when the
    // kernel could not say).
    pid_t holder() const { return m_holder; }
    const std::string& errorText() const { return m_error; }

private:
    int m_fd = -1;
    pid_t m_holder = 0;
    std::string m_path;
    std::string m_error;
};

// The folder of the settings file at iniPath ("." when it names no folder).
std::string SettingsFolderOf(const std::string& iniPath);

// The line a second copy says before it ends, for the result of Acquire:
// "another QVR Scanner (process 1234) is already running with the settings
// in FOLDER". Empty for INSTANCE_LOCK_OK.
std::string InstanceLockText(const InstanceLock& lock, int result);

}  // namespace qvr::platform
