// The virtual file system: a search path of folders and zip archives plus one
// write directory, over PhysicsFS. Every file the game opens goes through these
// handles, so the layer knows which are open and where they came from.
//
// Differences from the bare library that the game relies on:
// - RemoveFromSearchPath can skip the open-files check: it then closes the
//   handles opened from that entry first; they stay allocated but every later
//   operation on them fails until the owner closes them.
// - SetWriteDir never refuses because files are open for writing: files being
//   written keep going to the folder they were opened in.
// - OpenWrite writes to a temporary name next to the file and renames it over
//   the file on a successful Close, so a crash or a failed write never leaves
//   half a file; a failed write discards the new content.
// - GetLastError gives the texts the game's logs have always shown
//   ("Files still open", "No such entry in search path", "Invalid argument").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vfs {

struct File;

bool Init();
// Closes every read handle first (they become invalid), then shuts down.
bool Deinit();
bool IsInit();

// Adds a folder or archive (a real path) to the search path, at its end when append is set.
bool Mount(const char* realPath, const char* mountPoint, bool append);
// Removes the entry whose name equals the argument exactly. With checkOpenFiles it
// refuses while a file read from that entry is open ("Files still open").
bool RemoveFromSearchPath(const char* name, bool checkOpenFiles = true);
std::vector<std::string> GetSearchPath();

// Releases the current write directory (open files or not), then opens the new
// folder when given. False only when the new folder fails to open (no write
// directory is then set).
bool SetWriteDir(const char* folder);
// The real folder of the write directory; empty when none.
std::string GetWriteDir();
// Removes, from the write directory and its folders, the temporary files of
// writes that never finished ("<name>.tmp<pid>-<n>", as every writer of the
// game names them: saves, caches, copies, screenshots) whose process is gone,
// and the ownerless "<shot>.png.tmp" of earlier screenshots. Nothing else is
// touched. Gives how many went.
int RemoveStaleTemporaryFiles();

// Text of this thread's last failure, cleared by the call; null when none.
const char* GetLastError();

bool Exists(const char* name);
bool IsDirectory(const char* name);
// Seconds since 1970 of the file's last change; -1 when unknown.
int64_t GetLastModTime(const char* name);
// Names directly inside a folder of the virtual tree, sorted.
std::vector<std::string> EnumerateFiles(const char* folder);
// In the write directory.
bool MakeDir(const char* name);
bool Delete(const char* name);

File* OpenRead(const char* name);
File* OpenWrite(const char* name);
// Writes a real path as OpenWrite writes a name: only for a player's file
// that a link in the write directory leads out of it to.
File* OpenWriteAt(const std::string& path);
File* OpenAppend(const char* name);
// Frees the handle whatever the result; false when pending data could not be stored.
bool Close(File* file);

// Bytes transferred, or -1 when nothing could be.
int64_t Read(File* file, void* buffer, uint64_t length);
int64_t Write(File* file, const void* buffer, uint64_t length);
int64_t Length(File* file);
int64_t Tell(File* file);
bool Seek(File* file, uint64_t position);
bool Eof(File* file);
// Length minus position: what a count read from the file may still claim; -1 on failure.
int64_t BytesLeft(File* file);
// False once the handle was closed under its owner by a removal or a shutdown.
bool IsOpen(const File* file);

}  // namespace vfs
