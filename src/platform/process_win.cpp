// Standard descriptors of the process on Windows (see process.h). A service,
// or a program started without a console, has no standard handles; the C
// runtime's descriptors 0, 1 and 2 are then not open, and the first file
// opened would take one of them. Each missing one is opened on NUL.
#include "platform/process.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

// MinGW's werapi.h does not build on its own; kernel32 exports the call.
extern "C" HRESULT WINAPI WerSetFlags(DWORD flags);

namespace qvr::platform {

int OpenMissingStandardDescriptors() {
    int result = 0;
    for (int fd = 0; fd <= 2; ++fd) {
        // -1: not open; -2: open but without a system handle behind it.
        intptr_t h = ::_get_osfhandle(fd);
        if (h != -1 && h != -2) continue;
        int opened = ::_open("NUL", (fd == 0 ? _O_RDONLY : _O_WRONLY) | _O_BINARY | _O_NOINHERIT);
        if (opened < 0) {
            result = -1;
            continue;
        }
        if (opened != fd) {
            if (::_dup2(opened, fd) != 0) result = -1;
            ::_close(opened);
        }
    }
    return result;
}

// Sockets are kernel handles, not C runtime descriptors, and Windows sets
// no per-process count for them that a program can read: unknown.
size_t DescriptorLimit() { return 0; }

// Windows keeps other users' processes out of ours already; what is left is
// the crash report, whose dump would carry the heap (and the passwords in
// it): Windows Error Reporting is told to leave the heap out.
int KeepMemoryPrivate() {
    constexpr DWORD WER_FAULT_REPORTING_FLAG_NOHEAP = 1;  // werapi.h of the SDK
    return ::WerSetFlags(WER_FAULT_REPORTING_FLAG_NOHEAP) == S_OK ? 0 : -1;
}

void UseBinaryStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) (void)::_setmode(fd, _O_BINARY);
}

unsigned long ProcessId() { return ::GetCurrentProcessId(); }

bool ActAsOwnerOf(const std::string& folder, std::string* why) {
    std::wstring wide(folder.size(), L'\0');
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, folder.data(), static_cast<int>(folder.size()), wide.data(),
                                        static_cast<int>(wide.size()));
    wide.resize(n > 0 ? static_cast<size_t>(n) : 0);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        *why = "there is no folder " + folder;
        return false;
    }
    return true;
}

}  // namespace qvr::platform
