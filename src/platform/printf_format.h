// QVR_PRINTF_FORMAT(f, a): the attribute that has the compiler check a
// printf-like function's format (argument f) against its arguments (from a).
// MinGW's C99 printf (__USE_MINGW_ANSI_STDIO, which the Windows build sets,
// so %zu and %lld work as on Linux) is checked as GNU printf, not as the
// Windows C runtime's.
#pragma once

#include <cstdio>

#ifdef __MINGW_PRINTF_FORMAT
#define QVR_PRINTF_FORMAT(f, a) __attribute__((format(__MINGW_PRINTF_FORMAT, f, a)))
#else
#define QVR_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#endif
