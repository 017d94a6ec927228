// Real-file operations outside the virtual file system: existence, last-write
// times, copying and the read-only attribute.
#pragma once

#include <cstdint>

namespace pos {

bool FileExists(const char* path);

// Last-write time in nanoseconds since the epoch.
bool GetFileWriteTime(const char* path, int64_t* nanoseconds);

// Copies contents, permission bits and last-write time, as the copy the game was
// written against does. With failIfExists an existing destination is left alone
// and the call fails; otherwise it is replaced whole (written beside it under a
// temporary name, then renamed), never left half-written.
bool CopyFile(const char* from, const char* to, bool failIfExists);

// Makes the file writable by its owner.
bool ClearReadOnly(const char* path);

}  // namespace pos
