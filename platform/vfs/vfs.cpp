/*
 * Wraps PhysicsFS behind File handles: reads go through the library, while writes go through stdio
 * straight to a real path. Opening registers the File in g_Files and Close takes it out, so a
 * shutdown or a forced removal from the search path can find open read handles and close them
 * first. A replacing write fills a temporary file, which Close flushes, syncs and renames over the
 * target. Failures leave a text in a per-thread slot that GetLastError hands over and clears.
 * Opening, closing and mounting take g_Lock alone, while work on an open handle shares it; the
 * lock is not recursive, so code holding it must not call the public functions.
 */
#include "platform/vfs/vfs.h"

#include <fcntl.h>
#include <physfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include "platform/os/child_process.h"
#include "platform/os/file_ops.h"

namespace vfs {

enum class Mode { kRead, kWrite, kAppend };

// One open file. A read uses handle and entry; a write or an append uses native and leaves handle
// null, so mode must be checked before either pointer is used.
struct File {
    Mode mode = Mode::kRead;
    PHYSFS_File* handle = nullptr;  // reads; null once closed under the owner
    std::FILE* native = nullptr;    // writes go straight to the real folder
    std::string entry;              // search-path entry a read came from
    std::string finalPath;          // OpenWrite: renamed to this on Close
    // Holds the bytes until Close renames it to finalPath or, after a failure, unlinks it. Empty
    // for an append, which writes to the target itself.
    std::string tempPath;
    // Set by a short Write and not reset, so Close still fails, and drops a replacing write, even
    // if later writes succeed.
    bool writeFailed = false;
};

namespace {

// Guards the handle registry; per-handle operations share it, removals and
// shutdown take it alone so no handle is closed under a running read.
std::shared_mutex g_Lock;
// Holds each File from its open until its Close, including those whose library handle was already
// closed under the owner.
std::unordered_set<File*> g_Files;
thread_local const char* t_LastError = nullptr;

const char* kFilesStillOpen = "Files still open";
const char* kNotInSearchPath = "No such entry in search path";
const char* kInvalidArgument = "Invalid argument";
const char* kNoWriteDir = "Write directory is not set";
const char* kInsecureName = "Insecure filename";
const char* kNotAHandle = "Not a file handle";
const char* kOpenForReading = "File already open for reading";
const char* kOpenForWriting = "File already open for writing";
const char* kIoError = "I/O error";
const char* kFileNotFound = "File not found";

// Stores the pointer, not a copy, so the text must outlive the call: pass literals or the
// library's static strings, not a temporary's c_str().
void Fail(const char* text) { t_LastError = text; }

// The older library's wording for the codes the game's logs can show.
const char* TextOf(PHYSFS_ErrorCode code) {
    switch (code) {
    // Null here makes FailFromLibrary clear the slot when the library reports no error.
    case PHYSFS_ERR_OK: return nullptr;
    case PHYSFS_ERR_OUT_OF_MEMORY: return "Out of memory";
    case PHYSFS_ERR_NOT_INITIALIZED: return "Not initialized";
    case PHYSFS_ERR_IS_INITIALIZED: return "Already initialized";
    case PHYSFS_ERR_ARGV0_IS_NULL: return "argv0 is NULL";
    case PHYSFS_ERR_UNSUPPORTED: return "Archive type unsupported";
    case PHYSFS_ERR_PAST_EOF: return "Past end of file";
    case PHYSFS_ERR_FILES_STILL_OPEN: return kFilesStillOpen;
    case PHYSFS_ERR_INVALID_ARGUMENT: return kInvalidArgument;
    case PHYSFS_ERR_NOT_MOUNTED: return kNotInSearchPath;
    case PHYSFS_ERR_NOT_FOUND: return kFileNotFound;
    case PHYSFS_ERR_SYMLINK_FORBIDDEN: return "Symbolic links are disabled";
    case PHYSFS_ERR_NO_WRITE_DIR: return kNoWriteDir;
    case PHYSFS_ERR_OPEN_FOR_READING: return kOpenForReading;
    case PHYSFS_ERR_OPEN_FOR_WRITING: return kOpenForWriting;
    case PHYSFS_ERR_NOT_A_FILE: return "Not a file";
    case PHYSFS_ERR_READ_ONLY: return "Archive is read-only";
    case PHYSFS_ERR_CORRUPT: return "Corrupted archive";
    case PHYSFS_ERR_SYMLINK_LOOP: return "Infinite symbolic link loop";
    case PHYSFS_ERR_IO: return kIoError;
    case PHYSFS_ERR_BAD_FILENAME: return kInsecureName;
    default: return PHYSFS_getErrorByCode(code);
    }
}

void FailFromLibrary() { Fail(TextOf(PHYSFS_getLastErrorCode())); }

void FailFromErrno(int error) { Fail(error == ENOENT ? kFileNotFound : kIoError); }

// The write-side name check: relative, "/"-separated, no "." or ".." parts and
// none of the characters the library refuses, so nothing lands outside the folder.
bool CleanWriteName(const char* name, std::string& out) {
    out.clear();
    if (!name) return false;
    const char* p = name;
    while (*p == '/') ++p;
    while (*p) {
        const char* end = p;
        while (*end && *end != '/') ++end;
        std::string part(p, end);
        if (part == "." || part == "..") return false;
        if (part.find_first_of(":\\") != std::string::npos) return false;
        if (!part.empty()) {
            if (!out.empty()) out += '/';
            out += part;
        }
        p = *end ? end + 1 : end;
    }
    return !out.empty();
}

// A real path written as OpenWrite writes (append: as OpenAppend).
File* OpenNativeAt(const std::string& path, Mode mode) {
    auto* file = new File;
    file->mode = mode;
    if (mode == Mode::kAppend) {
        file->native = std::fopen(path.c_str(), "ab");
        if (!file->native) {
            FailFromErrno(errno);
            delete file;
            return nullptr;
        }
        return file;
    }
    // A fresh temporary name beside the target; renamed over it on Close.
    t_LastError = nullptr;
    std::string temp;
    // The temporary must sit beside the target because rename cannot move a file across file
    // systems.
    const int fd = pos::CreateTemporaryBeside(path, temp);
    if (fd < 0) {
        FailFromErrno(errno);
    } else {
        file->native = fdopen(fd, "wb");
        if (!file->native) {
            // No stream took over the descriptor, so it is closed here, and the temporary is
            // removed since no File records its name yet.
            close(fd);
            unlink(temp.c_str());
            Fail(kIoError);
        } else {
            file->tempPath = temp;
        }
    }
    if (!file->native) {
        if (!t_LastError) Fail(kIoError);
        delete file;
        return nullptr;
    }
    file->finalPath = path;
    return file;
}

// Turns a virtual name into a real path under the write directory. The name is checked before the
// directory, so a bad name reports "Insecure filename" even when no write directory is set.
File* OpenNative(const char* name, Mode mode) {
    std::string clean;
    if (!name) {
        Fail(kInvalidArgument);
        return nullptr;
    }
    if (!CleanWriteName(name, clean)) {
        Fail(kInsecureName);
        return nullptr;
    }
    const char* dir = PHYSFS_getWriteDir();
    if (!dir) {
        Fail(kNoWriteDir);
        return nullptr;
    }
    std::string path = std::string(dir);
    // The directory may or may not end in a slash; one is added only if needed, so "/data" and
    // "/data/" both give "/data/a.sav" for "a.sav".
    if (path.empty() || path.back() != '/') path += '/';
    path += clean;
    return OpenNativeAt(path, mode);
}

// The order matters: flush stdio's buffer, sync to disk, close, and only then rename, so the
// target's name does not change to the new content before that content is stored. The stream is
// closed even after an earlier failure, because nothing else will release it. A failed append is
// only reported, as its bytes went directly into the target.
bool FinishNative(File* file) {
    bool ok = !file->writeFailed;
    if (std::fflush(file->native) != 0) ok = false;
    // fflush only hands the bytes to the kernel; fsync waits until they are stored. Appends skip
    // this wait.
    if (file->mode == Mode::kWrite && ok && fsync(fileno(file->native)) != 0) ok = false;
    if (std::fclose(file->native) != 0) ok = false;
    file->native = nullptr;
    if (file->mode == Mode::kWrite) {
        if (ok && std::rename(file->tempPath.c_str(), file->finalPath.c_str()) != 0) ok = false;
        if (!ok) unlink(file->tempPath.c_str());
    }
    if (!ok) Fail(kIoError);
    return ok;
}

// Caller holds the lock alone.
void CloseReadHandle(File* file) {
    if (file->handle) PHYSFS_close(file->handle);
    file->handle = nullptr;
}

// Looks the pointer up by address without dereferencing it, so Close can refuse one that was
// already freed.
bool Known(File* file) { return file && g_Files.count(file) != 0; }

}  // namespace

bool Init() {
    std::unique_lock lock(g_Lock);
    if (!PHYSFS_init(nullptr)) {
        FailFromLibrary();
        return false;
    }
    return true;
}

bool Deinit() {
    std::unique_lock lock(g_Lock);
    if (!PHYSFS_isInit()) {
        Fail("Not initialized");
        return false;
    }
    // The File objects outlive the library, so their handles are nulled here to keep them from
    // dangling. Owners must still call Close on each. Files being written are left alone, as they
    // do not depend on the library.
    for (File* file : g_Files)
        if (file->mode == Mode::kRead) CloseReadHandle(file);
    if (!PHYSFS_deinit()) {
        FailFromLibrary();
        return false;
    }
    return true;
}

bool IsInit() { return PHYSFS_isInit() != 0; }

bool Mount(const char* realPath, const char* mountPoint, bool append) {
    std::unique_lock lock(g_Lock);
    if (!realPath) {
        Fail(kInvalidArgument);
        return false;
    }
    // PhysicsFS takes a null mount point as the root of the virtual tree.
    if (!PHYSFS_mount(realPath, mountPoint, append ? 1 : 0)) {
        FailFromLibrary();
        return false;
    }
    return true;
}

bool RemoveFromSearchPath(const char* name, bool checkOpenFiles) {
    std::unique_lock lock(g_Lock);
    if (!name) {
        Fail(kInvalidArgument);
        return false;
    }
    if (!PHYSFS_getMountPoint(name)) {
        // Reading the code also resets it in the library, so it is fetched once and kept for both
        // uses below.
        PHYSFS_ErrorCode code = PHYSFS_getLastErrorCode();
        Fail(code == PHYSFS_ERR_NOT_INITIALIZED ? TextOf(code) : kNotInSearchPath);
        return false;
    }
    // With the check on, nothing is closed here and the unmount below is what refuses while files
    // are open. Handles are matched by the entry text recorded in OpenRead, which must equal name
    // exactly.
    if (!checkOpenFiles) {
        for (File* file : g_Files)
            if (file->mode == Mode::kRead && file->handle && file->entry == name) CloseReadHandle(file);
    }
    if (!PHYSFS_unmount(name)) {
        FailFromLibrary();
        return false;
    }
    return true;
}

std::vector<std::string> GetSearchPath() {
    std::shared_lock lock(g_Lock);
    std::vector<std::string> result;
    char** list = PHYSFS_getSearchPath();
    if (!list) return result;
    for (char** p = list; *p; ++p) result.emplace_back(*p);
    PHYSFS_freeList(list);
    return result;
}

bool SetWriteDir(const char* folder) {
    std::unique_lock lock(g_Lock);
    // Writes never hold a library handle, so releasing the old folder cannot
    // be refused because of them.
    if (!PHYSFS_setWriteDir(nullptr)) {
        FailFromLibrary();
        return false;
    }
    if (folder && !PHYSFS_setWriteDir(folder)) {
        FailFromLibrary();
        return false;
    }
    return true;
}

std::string GetWriteDir() {
    std::shared_lock lock(g_Lock);
    const char* dir = PHYSFS_getWriteDir();
    return dir ? std::string(dir) : std::string();
}

// Walks the tree without g_Lock, since GetWriteDir takes and releases it for the copy of the path.
// An error while stepping to the next entry ends the walk, and the count so far is returned.
int RemoveStaleTemporaryFiles() {
    namespace fs = std::filesystem;
    const std::string dir = GetWriteDir();
    if (dir.empty()) return 0;
    int removed = 0;
    std::error_code ec;
    // Symbolic links to folders are not followed: only the write directory's own tree.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // is_regular_file follows links, so a link to a file would pass it; the second test leaves
        // such links in place.
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        const std::string name = it->path().filename().string();
        const pid_t owner = pid_t(pos::TemporaryFileOwner(name));
        // Screenshots of earlier versions were written as "<shot>.png.tmp", without an owner.
        const bool ownerless = name.size() > 8 && name.ends_with(".png.tmp");
        if (owner <= 0 && !ownerless) continue;
        // A save still under way in a running game is its business.
        if (owner > 0 && pos::ProcessExists(owner)) continue;
        std::error_code removeError;
        if (fs::remove(it->path(), removeError)) ++removed;
    }
    return removed;
}

// Reading clears the slot, so a second call gives null unless something failed in between. Fetch
// the text once and keep it.
const char* GetLastError() {
    const char* text = t_LastError;
    t_LastError = nullptr;
    return text;
}

bool Exists(const char* name) {
    std::shared_lock lock(g_Lock);
    // A missing file is an ordinary answer here, so the last-error slot is left as it was.
    return name && PHYSFS_exists(name);
}

int64_t GetLastModTime(const char* name) {
    std::shared_lock lock(g_Lock);
    PHYSFS_Stat st;
    if (!name || !PHYSFS_stat(name, &st)) return -1;
    return st.modtime;
}

bool IsDirectory(const char* name) {
    std::shared_lock lock(g_Lock);
    PHYSFS_Stat st;
    return name && PHYSFS_stat(name, &st) && st.filetype == PHYSFS_FILETYPE_DIRECTORY;
}

std::vector<std::string> EnumerateFiles(const char* folder) {
    std::shared_lock lock(g_Lock);
    std::vector<std::string> result;
    if (!folder) return result;
    char** list = PHYSFS_enumerateFiles(folder);
    if (!list) {
        FailFromLibrary();
        return result;
    }
    for (char** p = list; *p; ++p) result.emplace_back(*p);
    PHYSFS_freeList(list);
    return result;
}

namespace {

// One change to the write folder by name, under the writer's lock.
bool ChangeByName(const char* name, int (*change)(const char*)) {
    std::unique_lock lock(g_Lock);
    if (!name || !change(name)) {
        name ? FailFromLibrary() : Fail(kInvalidArgument);
        return false;
    }
    return true;
}

}  // namespace

bool MakeDir(const char* name) { return ChangeByName(name, PHYSFS_mkdir); }

bool Delete(const char* name) { return ChangeByName(name, PHYSFS_delete); }

File* OpenRead(const char* name) {
    std::unique_lock lock(g_Lock);
    if (!name) {
        Fail(kInvalidArgument);
        return nullptr;
    }
    PHYSFS_File* handle = PHYSFS_openRead(name);
    if (!handle) {
        FailFromLibrary();
        return nullptr;
    }
    auto* file = new File;
    file->handle = handle;
    // The entry that served the file: the same first match the open just made.
    if (const char* real = PHYSFS_getRealDir(name)) file->entry = real;
    g_Files.insert(file);
    return file;
}

File* OpenWrite(const char* name) {
    std::unique_lock lock(g_Lock);
    File* file = OpenNative(name, Mode::kWrite);
    if (file) g_Files.insert(file);
    return file;
}

File* OpenWriteAt(const std::string& path) {
    std::unique_lock lock(g_Lock);
    if (path.empty()) {
        Fail(kInvalidArgument);
        return nullptr;
    }
    File* file = OpenNativeAt(path, Mode::kWrite);
    if (file) g_Files.insert(file);
    return file;
}

File* OpenAppend(const char* name) {
    std::unique_lock lock(g_Lock);
    File* file = OpenNative(name, Mode::kAppend);
    if (file) g_Files.insert(file);
    return file;
}

bool Close(File* file) {
    std::unique_lock lock(g_Lock);
    // A null pointer or a second Close ends here, before anything is read through the pointer.
    if (!Known(file)) {
        Fail(kNotAHandle);
        return false;
    }
    g_Files.erase(file);
    bool ok = true;
    if (file->mode == Mode::kRead) {
        // A handle closed under its owner has nothing left to close.
        if (file->handle && !PHYSFS_close(file->handle)) {
            FailFromLibrary();
            ok = false;
        }
    } else {
        ok = FinishNative(file);
    }
    delete file;
    return ok;
}

// Unlike Close, this and the other handle operations do not look the pointer up in g_Files, so it
// must not have been closed yet. A handle closed by a removal or a shutdown is still a valid File
// and fails with "Not a file handle".
int64_t Read(File* file, void* buffer, uint64_t length) {
    std::shared_lock lock(g_Lock);
    if (!file || !buffer) {
        Fail(kInvalidArgument);
        return -1;
    }
    if (file->mode != Mode::kRead) {
        Fail(kOpenForWriting);
        return -1;
    }
    if (!file->handle) {
        Fail(kNotAHandle);
        return -1;
    }
    PHYSFS_sint64 n = PHYSFS_readBytes(file->handle, buffer, length);
    // A short count is returned as it is, but takes the library's code along. If that code is
    // "OK", the slot is cleared, so a caller can tell the two cases apart through GetLastError.
    if (n < 0 || static_cast<uint64_t>(n) < length) FailFromLibrary();
    return n;
}

int64_t Write(File* file, const void* buffer, uint64_t length) {
    std::shared_lock lock(g_Lock);
    if (!file || !buffer) {
        Fail(kInvalidArgument);
        return -1;
    }
    if (file->mode == Mode::kRead) {
        Fail(kOpenForReading);
        return -1;
    }
    size_t n = std::fwrite(buffer, 1, length, file->native);
    if (n < length) {
        file->writeFailed = true;
        Fail(kIoError);
        // A partial write still returns its count, so 300 of 500 bytes gives 300 and not -1; the
        // failure shows again at Close. A zero-length write returns 0 and is no failure.
        if (n == 0 && length > 0) return -1;
    }
    return static_cast<int64_t>(n);
}

int64_t Length(File* file) {
    std::shared_lock lock(g_Lock);
    if (!file) {
        Fail(kInvalidArgument);
        return -1;
    }
    if (file->mode == Mode::kRead) {
        if (!file->handle) {
            Fail(kNotAHandle);
            return -1;
        }
        PHYSFS_sint64 n = PHYSFS_fileLength(file->handle);
        if (n < 0) FailFromLibrary();
        return n;
    }
    struct stat st;
    // fstat sees only what has reached the kernel, so buffered bytes are flushed first to be
    // counted.
    if (std::fflush(file->native) != 0 || fstat(fileno(file->native), &st) != 0) {
        Fail(kIoError);
        return -1;
    }
    return st.st_size;
}

int64_t Tell(File* file) {
    std::shared_lock lock(g_Lock);
    if (!file) {
        Fail(kInvalidArgument);
        return -1;
    }
    if (file->mode == Mode::kRead) {
        if (!file->handle) {
            Fail(kNotAHandle);
            return -1;
        }
        return PHYSFS_tell(file->handle);
    }
    long pos = std::ftell(file->native);
    if (pos < 0) Fail(kIoError);
    return pos;
}

bool Seek(File* file, uint64_t position) {
    std::shared_lock lock(g_Lock);
    if (!file) {
        Fail(kInvalidArgument);
        return false;
    }
    if (file->mode == Mode::kRead) {
        if (!file->handle) {
            Fail(kNotAHandle);
            return false;
        }
        if (!PHYSFS_seek(file->handle, position)) {
            FailFromLibrary();
            return false;
        }
        return true;
    }
    if (std::fseek(file->native, static_cast<long>(position), SEEK_SET) != 0) {
        Fail(kIoError);
        return false;
    }
    return true;
}

bool Eof(File* file) {
    std::shared_lock lock(g_Lock);
    // Handles that cannot be read report the end, so a loop that reads until Eof stops when its
    // handle is closed under it.
    if (!file || file->mode != Mode::kRead || !file->handle) return true;
    return PHYSFS_eof(file->handle) != 0;
}

// Takes no lock itself, because Length and Tell each take it. A position beyond the end gives 0
// rather than a negative count.
int64_t BytesLeft(File* file) {
    int64_t length = Length(file);
    if (length < 0) return -1;
    int64_t position = Tell(file);
    if (position < 0) return -1;
    return position >= length ? 0 : length - position;
}

bool IsOpen(const File* file) {
    std::shared_lock lock(g_Lock);
    if (!file) return false;
    return file->mode == Mode::kRead ? file->handle != nullptr : file->native != nullptr;
}

}  // namespace vfs
