/*
 * Works on real files through POSIX calls, with new contents prepared under a temporary name
 * before they take the target's. CopyFile gets that name from CreateTemporaryBeside, which puts it
 * in the target's own folder so that the closing rename or link need not cross file systems.
 * TemporaryFileOwner reads the process id back out of such a name, so the two must agree on its
 * form. FollowFileLink stands apart: it walks a chain of links to the place where a file is or
 * could be made.
 */
#include "platform/os/file_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace pos {

namespace {
// Shared by all threads, hence atomic: together with the process id it gives each attempt a
// different name.
std::atomic<unsigned> g_TempCounter{0};

bool WriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may accept fewer bytes than asked, so the loop goes on from where it stopped.
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}
}  // namespace

bool FileExists(const char* path) {
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool GetFileWriteTime(const char* path, int64_t* nanoseconds) {
    struct stat st;
    if (!path || !nanoseconds || stat(path, &st) != 0) return false;
    *nanoseconds = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

bool CopyFile(const char* from, const char* to, bool failIfExists) {
    if (!from || !to) return false;
    int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        return false;
    }
    struct stat existing;
    // This early check only saves a useless copy; the link call at the end decides, should the
    // name be taken meanwhile.
    if (failIfExists && stat(to, &existing) == 0) {
        close(in);
        return false;
    }
    std::string temp;
    // Mode 0600 keeps the contents to the owner until the source's own permission bits are
    // applied.
    const int out = CreateTemporaryBeside(to, temp, 0600);
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = true;
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = read(in, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        if (!WriteAll(out, buffer, static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    close(in);
    if (ok && fchmod(out, st.st_mode & 07777) != 0) ok = false;
    const timespec times[2] = {st.st_atim, st.st_mtim};
    // The times go on after the last write, which would otherwise set the modification time to
    // now.
    if (ok && futimens(out, times) != 0) ok = false;
    // Flushing before the rename keeps a crash from leaving the final name on data that never
    // reached the disk.
    if (ok && fsync(out) != 0) ok = false;
    if (close(out) != 0) ok = false;
    if (ok && failIfExists) {
        // link() refuses an existing name, keeping the check and the move one step.
        ok = link(temp.c_str(), to) == 0;
        // Removed either way: after a successful link the file has two names, and this drops the
        // temporary one.
        unlink(temp.c_str());
        return ok;
    }
    if (ok && rename(temp.c_str(), to) != 0) ok = false;
    if (!ok) unlink(temp.c_str());
    return ok;
}

int CreateTemporaryBeside(const std::string& target, std::string& temp, int mode) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = target + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(g_TempCounter++);
        const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        // Only a name collision is worth another attempt; other errors go straight back with errno
        // intact.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

long TemporaryFileOwner(const std::string& fileName) {
    const size_t tmp = fileName.rfind(".tmp");
    if (tmp == std::string::npos || tmp == 0) return 0;
    const char* p = fileName.c_str() + tmp + 4;
    auto digits = [](const char*& q) {
        const char* from = q;
        while (*q >= '0' && *q <= '9') ++q;
        return q - from;
    };
    const char* pidText = p;
    const auto pidDigits = digits(p);
    // Nine digits at most keep the id within a 32-bit int. For example, "a.sav.tmp123-4" gives
    // 123, while "a.sav.tmp123" has no dash and gives 0.
    if (pidDigits == 0 || pidDigits > 9 || *p != '-') return 0;
    ++p;
    if (digits(p) == 0 || *p) return 0;
    return std::strtol(pidText, nullptr, 10);
}

bool RenameNoReplace(const char* from, const char* to) {
    if (!from || !to) {
        errno = EINVAL;
        return false;
    }
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    // A file system without the flag: link() refuses an existing name as well.
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (link(from, to) != 0) return false;
    if (unlink(from) != 0) {
        const int error = errno;
        // The old name could not be removed, so the new one is taken back; errno is saved first
        // because this call may overwrite it.
        unlink(to);
        errno = error;
        return false;
    }
    return true;
}

FileLink FollowFileLink(const std::string& path) {
    namespace fs = std::filesystem;
    FileLink link;
    // The system's own bound on links in a row.
    constexpr int kMostLinks = 40;
    std::string at = path;
    struct stat st;
    bool there = false;
    for (int hop = 0;; ++hop) {
        there = lstat(at.c_str(), &st) == 0;
        if (hop == 0 && (!there || !S_ISLNK(st.st_mode))) return link;
        if (!there && errno == ELOOP) {
            link.end = LinkEnd::Loop;
            return link;
        }
        if (!there || !S_ISLNK(st.st_mode)) break;
        char text[PATH_MAX];
        const ssize_t length = readlink(at.c_str(), text, sizeof(text));
        // readlink adds no terminator and cuts long text silently, so a completely filled buffer
        // counts as a failure.
        if (length <= 0 || size_t(length) >= sizeof(text)) {
            link.end = LinkEnd::NoFolder;
            link.target = at;
            return link;
        }
        if (hop == 0) link.target.assign(text, size_t(length));
        // Hop 0 is the first link, so 40 links may be followed and a 41st is reported as a loop.
        if (hop == kMostLinks) {
            link.end = LinkEnd::Loop;
            return link;
        }
        const std::string next(text, size_t(length));
        at = next[0] == '/' ? next : fs::path(at).parent_path().string() + "/" + next;
    }
    char real[PATH_MAX];
    if (there) {
        link.end = S_ISREG(st.st_mode) ? LinkEnd::File : LinkEnd::NotAFile;
        link.target = realpath(at.c_str(), real) ? real : at;
        return link;
    }
    // Nothing there yet: a file can be made only in a folder that is.
    const fs::path end(at);
    const std::string name = end.filename().string();
    const std::string parent = end.has_parent_path() ? end.parent_path().string() : ".";
    // Cleared because realpath is skipped for an unusable name, and a leftover ELOOP would then be
    // taken for a loop.
    errno = 0;
    const bool named = !name.empty() && name != "." && name != "..";
    const bool resolved = named && realpath(parent.c_str(), real);
    if (!resolved && errno == ELOOP) {
        link.end = LinkEnd::Loop;
        return link;
    }
    struct stat folder;
    if (!resolved || stat(real, &folder) != 0 || !S_ISDIR(folder.st_mode)) {
        link.end = LinkEnd::NoFolder;
        link.target = at;
        return link;
    }
    link.end = LinkEnd::NoFile;
    // The second character is missing only when the folder is the root: "/" gives "/a.sav" and
    // "/data" gives "/data/a.sav".
    link.target = std::string(real) + (real[1] ? "/" : "") + name;
    return link;
}

bool ClearReadOnly(const char* path) {
    struct stat st;
    if (!path || stat(path, &st) != 0) return false;
    if (st.st_mode & S_IWUSR) return true;
    // The other permission bits are kept; only owner write is added.
    return chmod(path, (st.st_mode & 07777) | S_IWUSR) == 0;
}

}  // namespace pos
