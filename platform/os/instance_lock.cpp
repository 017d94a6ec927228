#include "platform/os/instance_lock.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

namespace pos {

InstanceLock::~InstanceLock() { Release(); }

bool InstanceLock::Acquire(const std::string& folder, const std::string& name) {
    Release();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    m_Path = folder + "/" + name + ".lock";
    int fd = ::open(m_Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return true;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        return !busy;
    }
    m_Fd = fd;
    return true;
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
        if (std::filesystem::is_directory(writeDirectory, ec)) return writeDirectory;
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) return runtime;
    return std::filesystem::temp_directory_path(ec).string();
}

}  // namespace pos
