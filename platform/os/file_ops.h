// Real-file operations outside the virtual file system: existence, last-write
// times, copying, the read-only attribute, and the temporary names every file
// the game writes whole goes through.
#pragma once

#include <cstdint>
#include <string>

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

// Renames the file to a name nobody holds: false with errno EEXIST, the file
// left where it was, when that name is taken, however late another took it.
bool RenameNoReplace(const char* from, const char* to);

// Where a symbolic link in a file's place leads, for a file the player may
// keep elsewhere (a synced folder): links are followed one after another, as
// the system does, to a name that is no link.
enum class LinkEnd {
    NotALink,  // the name is no link (or nothing at all)
    File,      // a file is there
    NoFile,    // nothing is there yet, in a folder that is
    NoFolder,  // the folder it leads into is not there
    NotAFile,  // a folder or another kind of entry is there
    Loop,      // round in a loop, or through more links than the system follows
};
struct FileLink {
    LinkEnd end = LinkEnd::NotALink;
    // The name it leads to, in its folder's real path; for NoFolder the path
    // as the links spell it, for Loop the link's own text.
    std::string target;
};
FileLink FollowFileLink(const std::string& path);

// Every file the game writes whole (saves, caches, copies, screenshots) is
// written first under a fresh name beside its target, "<target>.tmp<pid>-<n>",
// and renamed over it when complete; a write cut short leaves only such a
// name, which the start-up clean-up finds by it. Creates that file new (mode
// as open() takes it) and gives its descriptor, or -1 with errno set.
int CreateTemporaryBeside(const std::string& target, std::string& temp, int mode = 0666);
// The process id a temporary name carries; 0 for any other name.
long TemporaryFileOwner(const std::string& fileName);

}  // namespace pos
