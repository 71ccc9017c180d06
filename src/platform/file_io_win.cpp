// The file operations on Windows (the counterpart of file_io.cpp; see
// file_io.h for the contract).
//
// DESIGN: files are opened with CreateFileW and handed to the C runtime as
// binary descriptors (_open_osfhandle with _O_BINARY), so callers read and
// write them as on Linux and no line end is ever changed. A link (symbolic
// link, junction: any reparse point) is opened as itself
// (FILE_FLAG_OPEN_REPARSE_POINT) and refused, never followed. Files are
// shared for reading, writing and deleting, so a file being read can still
// be replaced by a rename, as on Linux. Appends use FILE_APPEND_DATA, which
// the system keeps at the end for every write. A rename replaces the
// target with MoveFileExW and writes through; NTFS journals folder entries,
// so there is no folder to flush. Unlike Linux, a target that another
// handle holds open is not replaced: the rename fails and both files stay
// whole (the stores then report the save as failed and keep the old file).
// An open or a rename that another program's handle refuses is tried again
// for up to a second.
#include "platform/file_io.h"
#include "platform/wide_text.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>

namespace qvr::platform {

namespace {

void SetErrnoFromSystem() {
    switch (::GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME: errno = ENOENT; break;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: errno = EEXIST; break;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: errno = EACCES; break;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
        case ERROR_TOO_MANY_OPEN_FILES: errno = EMFILE; break;
        default: errno = EIO; break;
    }
}

// Another program (a virus scanner, a backup, an editor) may hold a file
// for a moment without sharing it: an open or a rename it refuses is tried
// again for up to a second, so a log line or a save is not lost to it.
constexpr int HELD_TRIES = 20;
constexpr DWORD HELD_WAIT_MS = 50;

bool HeldByAnother(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

// Opens path as itself; -1 when it is a link or not a regular file.
int Open(const std::string& path, DWORD access, DWORD disposition, int crtFlags) {
    const std::wstring wide = WideText(path);
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int tries = 1;; ++tries) {
        h = ::CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        // A file the rights deny is denied at once; only a held one is waited for.
        const DWORD error = ::GetLastError();
        if (h != INVALID_HANDLE_VALUE || tries == HELD_TRIES ||
            !(error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION))
            break;
        ::Sleep(HELD_WAIT_MS);
    }
    if (h == INVALID_HANDLE_VALUE) {
        SetErrnoFromSystem();
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        ::GetFileType(h) != FILE_TYPE_DISK) {
        const bool link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        ::CloseHandle(h);
        errno = link ? ELOOP : EINVAL;
        return -1;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), crtFlags | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        ::CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

}  // namespace

int OpenAppendNoLinks(const std::string& path) {
    return Open(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS, _O_WRONLY | _O_APPEND);
}

int CreateExclusive(const std::string& path, unsigned /*mode*/) {
    return Open(path, GENERIC_WRITE, CREATE_NEW, _O_WRONLY);
}

int OpenReadNoLinks(const std::string& path) { return Open(path, GENERIC_READ, OPEN_EXISTING, _O_RDONLY); }

int OpenReadWriteNoLinks(const std::string& path, unsigned /*mode*/) {
    return Open(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, _O_RDWR);
}

long ReadAt(int fd, void* buffer, size_t n, int64_t offset) {
    const intptr_t h = ::_get_osfhandle(fd);
    if (h == -1) return -1;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    DWORD got = 0;
    const DWORD want = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
    if (!::ReadFile(reinterpret_cast<HANDLE>(h), buffer, want, &got, &at)) {
        if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
        SetErrnoFromSystem();
        return -1;
    }
    return static_cast<long>(got);
}

bool TruncateFile(int fd, int64_t size) { return ::_chsize_s(fd, size) == 0; }

bool SyncFileData(int fd) { return SyncFile(fd); }

bool SyncFile(int fd) {
    const intptr_t h = ::_get_osfhandle(fd);
    return h != -1 && ::FlushFileBuffers(reinterpret_cast<HANDLE>(h));
}

void SyncFolder(const std::string& /*folder*/) {}

bool RenameOver(const std::string& from, const std::string& to) {
    const std::wstring wideFrom = WideText(from), wideTo = WideText(to);
    // A target held open is refused as denied access or a sharing violation.
    for (int tries = 1;; ++tries) {
        if (::MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        if (tries == HELD_TRIES || !HeldByAnother(::GetLastError())) break;
        ::Sleep(HELD_WAIT_MS);
    }
    SetErrnoFromSystem();
    return false;
}

bool RemoveFile(const std::string& path) {
    if (::DeleteFileW(WideText(path).c_str())) return true;
    SetErrnoFromSystem();
    return false;
}

namespace {

// 100 ns steps from 1601 to 1970.
constexpr int64_t EPOCH_1970_IN_TICKS = 116444736000000000LL;

int64_t NsOf(const FILETIME& t) {
    const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    return (ticks - EPOCH_1970_IN_TICKS) * 100;
}

FILETIME FileTimeOf(int64_t ns) {
    const uint64_t ticks = static_cast<uint64_t>(ns / 100 + EPOCH_1970_IN_TICKS);
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace

bool MayReplaceFile(const std::string& path, bool* exists) {
    const std::wstring wide = WideText(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    *exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (!*exists) return true;
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DEVICE)) != 0) return false;
    // The file's rights decide: an open for writing that changes nothing.
    HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(h);
    return true;
}

bool CopyToNewFile(const std::string& from, bool fromExists, const std::string& to, int64_t* fromModifiedNs) {
    *fromModifiedNs = 0;
    const int out = CreateExclusive(to, 0666);
    if (out < 0) return false;
    bool ok = true;
    if (fromExists) {
        const std::wstring wide = WideText(from);
        HANDLE in = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ok = in != INVALID_HANDLE_VALUE;
        FILETIME written{};
        ok = ok && ::GetFileTime(in, nullptr, nullptr, &written);
        char buffer[65536];
        while (ok) {
            DWORD n = 0;
            if (!::ReadFile(in, buffer, sizeof buffer, &n, nullptr)) ok = false;
            if (!ok || n == 0) break;
            for (DWORD done = 0; ok && done < n;) {
                const int w = ::_write(out, buffer + done, n - done);
                ok = w > 0;
                done += w > 0 ? static_cast<DWORD>(w) : 0;
            }
        }
        if (in != INVALID_HANDLE_VALUE) ::CloseHandle(in);
        if (ok) *fromModifiedNs = NsOf(written);
    }
    ok = ::_close(out) == 0 && ok;
    if (!ok) (void)RemoveFile(to);
    return ok;
}

void SetModifiedTime(const std::string& path, int64_t ns) {
    HANDLE h = ::CreateFileW(WideText(path).c_str(), FILE_WRITE_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    const FILETIME t = FileTimeOf(ns);
    (void)::SetFileTime(h, nullptr, nullptr, &t);
    ::CloseHandle(h);
}

}  // namespace qvr::platform
