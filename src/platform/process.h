// What a program does to its own process before anything else, and what it
// may hold.
#pragma once

#include <cstddef>
#include <string>

namespace qvr::platform {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is not open (stdin
// for reading, stdout and stderr for writing). A supervisor may start a
// program with one of them closed; the first socket or file opened would then
// take that number and be read as standard input or written as output.
// Call it first thing in main, before any thread or descriptor exists.
// 0, or -1 when /dev/null could not be opened on one of them.
int OpenMissingStandardDescriptors();

// How many descriptors the process may have open (the soft limit of
// RLIMIT_NOFILE, read at each call); 0 when it is unknown or unlimited.
size_t DescriptorLimit();

// Keeps the process's memory, which holds the RCON and league passwords, out
// of core dumps and away from debuggers of the same user (gcore, ptrace):
// the process is made not dumpable. Call it first thing in main. 0 or -1.
int KeepMemoryPrivate();

// Standard input, output and error carry bytes as they are (Windows would
// otherwise write a line feed as CR LF and read CR LF as a line feed), for
// programs whose output is data. Nothing to do on POSIX systems.
void UseBinaryStandardStreams();

// This process's id.
unsigned long ProcessId();

// Before a program run by an administrator changes a service's files: it
// goes on as the owner of folder (the service's own), so that what it
// writes stays the service's. On POSIX, run as root, the process takes the
// folder's owner and group for good (unless root owns it); otherwise, and
// on Windows, where the folder's rights decide, nothing changes. False, with
// *why, when the folder is not there or the change fails.
bool ActAsOwnerOf(const std::string& folder, std::string* why);

}  // namespace qvr::platform
