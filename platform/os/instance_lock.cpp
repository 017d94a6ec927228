/*
 * Keeps two processes off one folder with an advisory flock held through an open descriptor.
 * Acquire tries a lock file in the folder itself and, only if that cannot be had, one in a runtime
 * folder whose name carries a hash of the folder. Both tries go through Take, which stores the
 * descriptor on success; Release, which the destructor also calls, gives it up.
 */
#include "platform/os/instance_lock.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pos {

namespace {

std::string RuntimeFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) return runtime;
    std::error_code ec;
    const std::string temp = std::filesystem::temp_directory_path(ec).string();
    return temp.empty() ? "/tmp" : temp;
}

// The same for every game on the folder, however its path is spelled.
std::string FolderKey(const std::string& folder) {
    char real[PATH_MAX];
    // realpath resolves links and relative parts; when it fails the path is hashed as given.
    const char* name = realpath(folder.c_str(), real) ? real : folder.c_str();
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const char* p = name; *p; ++p) hash = (hash ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
    // Sixteen hexadecimal digits and the terminator.
    char key[17];
    std::snprintf(key, sizeof(key), "%016llx", static_cast<unsigned long long>(hash));
    return key;
}

}  // namespace

InstanceLock::~InstanceLock() { Release(); }

InstanceLock::Outcome InstanceLock::Take(const std::string& path, int& error) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 && (errno == EACCES || errno == EROFS)) {
        // An earlier game's lock file in a folder that cannot be written now:
        // a lock needs no writing.
        error = errno;
        // O_NONBLOCK keeps the open from waiting on a named pipe; the check below then turns away
        // whatever is not a regular file.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat st;
        if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd);
            fd = -1;
        }
        if (fd < 0) return Outcome::Failed;
    } else if (fd < 0) {
        error = errno;
        return Outcome::Failed;
    }
    int rc;
    do {
        // LOCK_NB reports a lock held elsewhere at once as EWOULDBLOCK; only an interrupting
        // signal is worth another try.
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? Outcome::HeldByAnother : Outcome::Failed;
    }
    m_Fd = fd;
    return Outcome::Taken;
}

InstanceLock::Outcome InstanceLock::Acquire(const std::string& folder, const std::string& name) {
    Release();
    m_Trouble.clear();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    m_Path = folder + "/" + name + ".lock";
    int error = 0;
    Outcome outcome = Take(m_Path, error);
    // HeldByAnother returns here too: going on to the second file would let two games each hold a
    // lock.
    if (outcome != Outcome::Failed) return outcome;
    m_Trouble = "'" + m_Path + "': " + std::strerror(error);
    m_Path = RuntimeFolder() + "/" + name + "-" + FolderKey(folder) + ".lock";
    outcome = Take(m_Path, error);
    if (outcome == Outcome::Failed) m_Trouble += ", and '" + m_Path + "': " + std::strerror(error);
    return outcome;
}

void InstanceLock::Release() {
    if (m_Fd < 0) return;
    ::flock(m_Fd, LOCK_UN);
    ::close(m_Fd);
    m_Fd = -1;
}

std::string InstanceLockFolder(const std::string& writeDirectory) {
    std::error_code ec;
    if (!writeDirectory.empty()) {
        std::filesystem::create_directories(writeDirectory, ec);
        // create_directories returns false for a folder that already exists, so the folder itself
        // is tested.
        if (std::filesystem::is_directory(writeDirectory, ec)) return writeDirectory;
    }
    return RuntimeFolder();
}

}  // namespace pos
