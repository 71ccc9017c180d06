// The per-settings-folder lock file on Windows (the counterpart of
// instance_lock.cpp; see instance_lock.h for the contract).
//
// DESIGN: the lock is LockFileEx on one byte far past the end of
// "QVRScanner.lock", so the process id written at its start stays readable
// for a second copy (and a person). The system drops the lock when the
// handle closes or the process ends, however it ends. Unlike a POSIX record
// lock it belongs to the handle: a second InstanceLock in the same process
// is refused as well.
#include "platform/instance_lock.h"
#include "platform/wide_text.h"

#include <windows.h>

#include <cstdlib>
#include <string>

namespace qvr::platform {

namespace {

constexpr DWORD LOCKED_OFFSET_HIGH = 0x7FFFFFFF;  // a byte no file ever reaches

std::string SystemText(DWORD code) {
    char* text = nullptr;
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string s = n && text ? std::string(text, n) : "error " + std::to_string(code);
    if (text) ::LocalFree(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.')) s.pop_back();
    return s;
}

OVERLAPPED LockedByte() {
    OVERLAPPED at{};
    at.Offset = 0;
    at.OffsetHigh = LOCKED_OFFSET_HIGH;
    return at;
}

// The process id the holder wrote at the start of the file; 0 when unknown.
pid_t ReadHolder(HANDLE file) {
    char buf[24] = {};
    DWORD got = 0;
    OVERLAPPED start{};
    if (!::ReadFile(file, buf, sizeof buf - 1, &got, &start)) return 0;
    return static_cast<pid_t>(std::strtoll(buf, nullptr, 10));
}

}  // namespace

InstanceLock::~InstanceLock() {
    if (m_fd >= 0) ::CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(m_fd)));
}

int InstanceLock::Acquire(const std::string& folder) {
    if (m_fd >= 0) return INSTANCE_LOCK_OK;
    const std::string dir = folder.empty() ? "." : folder;
    m_path = dir + "/" + INSTANCE_LOCK_NAME;
    // The folder and those above it, as on Linux.
    for (size_t at = 0; (at = dir.find_first_of("/\\", at + 1)) != std::string::npos;)
        ::CreateDirectoryW(WideText(dir.substr(0, at)).c_str(), nullptr);
    if (!::CreateDirectoryW(WideText(dir).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        m_error = dir + ": " + SystemText(::GetLastError());
        return INSTANCE_LOCK_FAILED;
    }
    // FILE_FLAG_OPEN_REPARSE_POINT: a link planted in its place is opened
    // itself, never followed.
    HANDLE file = ::CreateFileW(WideText(m_path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        m_error = m_path + ": " + SystemText(::GetLastError());
        return INSTANCE_LOCK_FAILED;
    }
    OVERLAPPED at = LockedByte();
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD why = ::GetLastError();
        if (why == ERROR_LOCK_VIOLATION || why == ERROR_IO_PENDING) {
            m_holder = ReadHolder(file);
            ::CloseHandle(file);
            return INSTANCE_LOCK_HELD;
        }
        m_error = m_path + ": " + SystemText(why);
        ::CloseHandle(file);
        return INSTANCE_LOCK_FAILED;
    }
    m_fd = static_cast<int>(reinterpret_cast<intptr_t>(file));
    const std::string pid = std::to_string(::GetCurrentProcessId()) + "\n";
    DWORD put = 0;
    OVERLAPPED start{};
    if (::WriteFile(file, pid.data(), static_cast<DWORD>(pid.size()), &put, &start)) {
        LARGE_INTEGER end{};
        end.QuadPart = static_cast<LONGLONG>(pid.size());
        ::SetFilePointerEx(file, end, nullptr, FILE_BEGIN);
        ::SetEndOfFile(file);
    }
    return INSTANCE_LOCK_OK;
}

std::string SettingsFolderOf(const std::string& iniPath) {
    const size_t slash = iniPath.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    return slash == 0 ? iniPath.substr(0, 1) : iniPath.substr(0, slash);
}

std::string InstanceLockText(const InstanceLock& lock, int result) {
    const std::string folder = SettingsFolderOf(lock.path());
    switch (result) {
        case INSTANCE_LOCK_OK: return {};
        case INSTANCE_LOCK_HELD:
            return "another QVR Scanner (" +
                   (lock.holder() > 0 ? "process " + std::to_string(lock.holder()) : std::string("process unknown")) +
                   ") is already running with the settings in " + folder;
        default: return "the lock file cannot be taken: " + lock.errorText();
    }
}

}  // namespace qvr::platform
