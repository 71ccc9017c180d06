// The file operations the data files and the log rely on, one call each, so
// that each system does them its own way: an open that never goes through a
// link planted in place of the file, an exclusive create, a flush to the
// disk, a rename that replaces the target in one step.
//
// The calls hand out C runtime file descriptors (read, write, fstat, close
// and fdopen work on them on both systems). Files are always opened as bytes,
// never as text, so a data file is the same byte for byte on both. On
// failure they return -1 (or false) with errno set as the callers test it
// (ENOENT when the file is missing, EEXIST when an exclusive create finds
// one, ELOOP when the name is a link).
#pragma once

#include <cstdint>
#include <string>

namespace qvr::platform {

// Opens the file for appending, created (mode 0666 less the umask) when
// missing. -1 when the name is a link or not a regular file.
int OpenAppendNoLinks(const std::string& path);

// Creates the file for writing; -1 (EEXIST) when anything has that name,
// a link included. `mode` is the POSIX mode (not used on Windows, where the
// folder's rights apply).
int CreateExclusive(const std::string& path, unsigned mode);

// Opens the file for reading; -1 (ELOOP) when the name is a link.
int OpenReadNoLinks(const std::string& path);

// Opens the file for reading and writing, created with `mode` (POSIX; the
// folder's rights on Windows) when missing; -1 when the name is a link.
int OpenReadWriteNoLinks(const std::string& path, unsigned mode);

// Reads up to n bytes at offset without moving the file position: bytes
// read, 0 at the end, -1 on error (never for an interruption).
long ReadAt(int fd, void* buffer, size_t n, int64_t offset);

// Cuts (or extends) the file to size bytes.
bool TruncateFile(int fd, int64_t size);

// Flushes the file's data (and what is needed to read it back) to the disk.
bool SyncFileData(int fd);

// Flushes the file's data to the disk.
bool SyncFile(int fd);

// Flushes the folder's entries (a rename in it) to the disk; best effort.
void SyncFolder(const std::string& folder);

// Renames `from` to `to`, replacing `to` in one step when it exists.
bool RenameOver(const std::string& from, const std::string& to);

// Removes the name (a link itself, never its target).
bool RemoveFile(const std::string& path);

// For a file replaced whole by a copy renamed over it (the settings file):
// true when nothing has the name, or a regular file this process may write
// has it; *exists says which.
bool MayReplaceFile(const std::string& path, bool* exists);

// Creates `to` exclusively (mode 0666 less the umask on POSIX) and, when
// fromExists, copies `from` into it, its bytes and its permission bits, and
// gives `from`'s modification time in *fromModifiedNs (nanoseconds since
// 1970; 0 when !fromExists). False, with `to` removed, when anything fails.
bool CopyToNewFile(const std::string& from, bool fromExists, const std::string& to, int64_t* fromModifiedNs);

// Sets the file's modification time (nanoseconds since 1970), leaving its
// access time; best effort.
void SetModifiedTime(const std::string& path, int64_t ns);

}  // namespace qvr::platform
