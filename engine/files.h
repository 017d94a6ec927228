// Files over the virtual file system: the data-file unscrambling, user-file
// seeding, file CRCs and the field-by-field convention of binary records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

#include "platform/os/file_ops.h"

namespace vfs {
struct File;
}

namespace gravik {

// Process-wide; only the XML loader turns it off, for one load.
extern bool g_UnscrambleDataFiles;

// Undoes the data-file scrambling in place when g_UnscrambleDataFiles is on;
// first is where the bytes start in their file.
void UnscrambleDataBuffer(void* bytes, size_t length, uint64_t first = 0);

// The player's own files ("Config.xml", "UserConfig.xml") may be symbolic links
// in the write directory into a folder the player syncs or backs up: they are
// read, written whole and set aside where the link leads, and the link stays.
// Only these files, and only by their own name, follow a link; NotALink for
// any other name and without a write directory.
pos::FileLink PlayerFileLink(const char* name);
// What the log says of a player's link that leads to no file, after its name:
// "links to '<path>', where no file is", ...
std::string SayPlayerFileLink(const pos::FileLink& link);
// A file the game writes back is there to read: in the virtual file system,
// or where the player's link leads.
bool WrittenFileExists(const char* name);

// Copies "user/<fileName>" below the working directory into the write directory
// (through a player's link: where it leads, when its folder is there), unless
// (without force) the copy there is not older. Does nothing, and logs, when no
// write directory is set. True when it copied.
bool InstallUserFile(const char* fileName, bool force);

// Moves a file the game writes back out of its way in the write directory
// (name + ".bad", or ".bad2" and on when taken), so that the next save does not
// replace what the player had with nothing. A folder in the file's place goes
// aside too: nothing could be written there. A player's file behind a link
// goes aside beside where the link leads, and the link stays. Logs, under the
// category, the reason and where the file went ("'<name>' <reason>, kept as
// '<aside>'"), or why it stayed. The file name it is kept as (beside it; the
// whole path for a file a link led to), empty when it stayed.
std::string SetWrittenFileAside(const char* name, const char* category, const char* reason);

// CRC-32 of a file of the virtual file system, unscrambled first when the flag is on.
bool ComputeFileCRC(uint32_t& crc, const char* path);

// Binary records, field by field. A field is one read or write of exactly its
// size; anything else fails it and logs, in one line, the message (complete
// text with its category, never a format) followed by
// "(PHYSFS_read fail at <location>)" or "(PHYSFS_write fail at <location>)".
// Fields are little-endian, as they lie in memory here.
void LogReadFailure(const char* message, const char* location);
void LogWriteFailure(const char* message, const char* location);

bool ReadField(vfs::File* file, void* data, size_t size, const char* message, const char* location);
bool WriteField(vfs::File* file, const void* data, size_t size, const char* message, const char* location);

// True when the file still holds count elements of the given size after its
// position. Every count read from a file passes this before it sizes an allocation.
bool FileHolds(vfs::File* file, uint64_t count, uint64_t elementSize);

template <class T>
bool ReadValue(vfs::File* file, T& value, const char* message, const char* location) {
    static_assert(std::is_trivially_copyable_v<T>);
    return ReadField(file, &value, sizeof(T), message, location);
}

template <class T>
bool WriteValue(vfs::File* file, const T& value, const char* message, const char* location) {
    static_assert(std::is_trivially_copyable_v<T>);
    return WriteField(file, &value, sizeof(T), message, location);
}

// Reads count elements as one field into a new array. A count the file cannot
// hold fails as the read would, before anything is allocated; so does a count
// of 0 (a field is never empty).
template <class T>
bool ReadNewArray(vfs::File* file, std::unique_ptr<T[]>& out, uint64_t count, const char* message,
                  const char* location) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (count == 0 || !FileHolds(file, count, sizeof(T))) {
        LogReadFailure(message, location);
        return false;
    }
    out.reset(new (std::nothrow) T[count]);
    if (!out) {
        LogReadFailure(message, location);
        return false;
    }
    return ReadField(file, out.get(), count * sizeof(T), message, location);
}

}  // namespace gravik

// The search-path removal with an optional open-files check. With check set it
// fails ("Files still open") while a file read from the entry is open; with it
// clear those files are closed first (their handles stay invalid until their
// owners close them). 1 on success, 0 on failure.
int PHYSFS_removeFromSearchPathCheck(const char* name, int check);
