/*
 * Mounts a 1 MiB tmpfs on the given folder and writes a filler file until only the wanted space is
 * left. The destructor unmounts it, but only if the mount succeeded; a refused mount leaves the
 * reason in m_Why and skips the filling.
 */
#include "tests/support/cramped_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace qmtest {

namespace {

// Room for the filler and what is left, in whole pages.
constexpr unsigned long long kSize = 1ull << 20;

}  // namespace

CrampedDisk::CrampedDisk(const std::filesystem::path& at, unsigned long long leave) : m_At(at) {
    std::error_code ec;
    std::filesystem::create_directories(at, ec);
    const std::string options = "size=" + std::to_string(kSize) + ",mode=0700";
    if (mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        m_Why = "no tmpfs can be mounted here: " + std::string(std::strerror(errno));
        return;
    }
    m_Mounted = true;
    const int fd = open((at / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::vector<char> block(4096, 'x');
    // Free space is asked for again after each write, since files take whole pages. With 4 KiB
    // pages, 8192 free and leave 5000, the 3192-byte write uses 4096 and ends the loop.
    for (unsigned long long left = FreeBytes(); fd >= 0 && left > leave; left = FreeBytes()) {
        const size_t n = size_t(std::min<unsigned long long>(block.size(), left - leave));
        if (write(fd, block.data(), n) != ssize_t(n)) break;
    }
    if (fd >= 0) close(fd);
}

CrampedDisk::~CrampedDisk() {
    if (m_Mounted) umount2(m_At.c_str(), MNT_DETACH);
}

unsigned long long CrampedDisk::FreeBytes() const {
    struct statvfs room;
    if (statvfs(m_At.c_str(), &room) != 0) return 0;
    return room.f_bavail * room.f_frsize;
}

}  // namespace qmtest
