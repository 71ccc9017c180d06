// The few POSIX calls the tests use that the Windows C runtime lacks, given to
// every test program of the Windows build (forced include, see
// cmake/windows.cmake), so the tests stay as they are on Linux.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Replaces the trailing XXXXXX of tmpl with a fresh name and makes that
// folder; tmpl, or null with errno set.
char* mkdtemp(char* tmpl);

#ifdef __cplusplus
}
#endif
