// mkdtemp for the Windows test programs (see posix_win.h).
#include "support/posix_win.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <direct.h>

// Makes a uniquely named folder by writing six generated characters over the template's tail and
// trying _mkdir, with up to 100 names.
extern "C" char* mkdtemp(char* tmpl) {
    size_t n = tmpl ? std::strlen(tmpl) : 0;
    // A null template counts as length 0, and the length test keeps the pointer inside the string.
    if (n < 6 || std::strcmp(tmpl + n - 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return nullptr;
    }
    static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        LARGE_INTEGER t;
        ::QueryPerformanceCounter(&t);
        unsigned long long v = static_cast<unsigned long long>(t.QuadPart) * 6364136223846793005ULL +
                               ::GetCurrentProcessId() + static_cast<unsigned>(attempt) * 1442695040888963407ULL;
        // Takes base-36 digits, lowest first: 37 would give "bbaaaa".
        for (int i = 0; i < 6; ++i) {
            tmpl[n - 6 + i] = LETTERS[v % 36];
            v /= 36;
        }
        if (::_mkdir(tmpl) == 0) return tmpl;
        // Only a name already taken is worth another attempt.
        if (errno != EEXIST) return nullptr;
    }
    errno = EEXIST;
    return nullptr;
}
