// The GL driver as the game finds and sets it up: its name and versions, whether it
// rasterises on the CPU, its disk cache of built shaders, and the switches
// Mesa's CPU rasteriser reads before the first context.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gfx/device_internal.h"

namespace pg {

bool IsSoftwareRasterizer(const std::string& rendererName) {
    return rendererName.starts_with("llvmpipe") || rendererName.starts_with("softpipe") ||
           rendererName.starts_with("swrast");
}

bool DriverDiskCacheOff() {
    for (const char* name : {"MESA_SHADER_CACHE_DISABLE", "MESA_GLSL_CACHE_DISABLE"}) {
        const char* v = std::getenv(name);
        if (!v) continue;
        std::string value = v;
        for (char& c : value) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (value == "1" || value == "true" || value == "yes" || value == "y") return true;
    }
    return false;
}

namespace {

// Makes one missing folder level, as Mesa does for its cache: parents are
// never made. True when a folder (or a link to one) stands there.
bool MakeFolderLevel(const std::string& path, std::string* why) {
    if (mkdir(path.c_str(), 0700) == 0) return true;
    const int error = errno;
    struct stat st;
    if (error == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    *why = "'" + path + "' cannot be made: " + std::strerror(error == EEXIST ? ENOTDIR : error);
    return false;
}

std::string FolderIdentity(const std::string& path) {
    struct statx st;
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_BTIME, &st) != 0) return {};
    std::string identity = std::to_string(st.stx_dev_major) + ":" + std::to_string(st.stx_dev_minor) + " inode " +
                           std::to_string(st.stx_ino);
    if (st.stx_mask & STATX_BTIME)
        identity += " born " + std::to_string(st.stx_btime.tv_sec) + "." + std::to_string(st.stx_btime.tv_nsec);
    return identity;
}

}  // namespace

DriverCacheFolder FindDriverDiskCacheFolder() {
    constexpr const char* kCacheName = "mesa_shader_cache";
    DriverCacheFolder found;
    // A variable that is set counts, even empty (the driver then has no cache).
    const char* named = std::getenv("MESA_SHADER_CACHE_DIR");
    if (!named) named = std::getenv("MESA_GLSL_CACHE_DIR");
    if (!named) named = std::getenv("XDG_CACHE_HOME");
    std::string parent;
    if (named) {
        parent = named;
        found.path = parent + "/" + kCacheName;
        if (!MakeFolderLevel(parent, &found.why)) return found;
    } else {
        // The password database's home, not $HOME: the driver asks it.
        std::string home;
        std::vector<char> buffer(16384);
        struct passwd entry, *result = nullptr;
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir)
            home = result->pw_dir;
        if (home.empty()) {
            found.why = "the user has no home folder";
            return found;
        }
        parent = home + "/.cache";
        found.path = parent + "/" + kCacheName;
        if (!MakeFolderLevel(parent, &found.why)) return found;
    }
    if (!MakeFolderLevel(found.path, &found.why)) return found;
    found.identity = FolderIdentity(found.path);
    // The driver maps its index file there: a page of it that finds no room
    // on the disk kills the process, where a failed write would not.
    if (struct statvfs room; statvfs(found.path.c_str(), &room) == 0) {
        const unsigned long long block = room.f_frsize ? room.f_frsize : room.f_bsize;
        if (!DriverCacheHasRoom(block, room.f_bavail)) {
            found.cramped = true;
            // Less than the room and a block: no overflow.
            found.why = "'" + found.path + "' has " + std::to_string(room.f_bavail * block >> 10) +
                        " KiB free on its file system, less than the " + std::to_string(kDriverCacheRoom >> 20) +
                        " MiB the driver's cache needs";
            return found;
        }
    }
    // A file made and removed again: what the driver's cache does with each entry.
    const std::string probe = found.path + "/.quagmor-write-check-" + std::to_string(getpid());
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        found.why = "'" + found.path + "' cannot be written: " + std::strerror(errno);
        return found;
    }
    char block[512] = {};
    const bool wrote = write(fd, block, sizeof(block)) == ssize_t(sizeof(block));
    const int writeError = errno;
    close(fd);
    unlink(probe.c_str());
    if (!wrote) {
        found.why = "'" + found.path + "' cannot be written: " + std::strerror(writeError);
        return found;
    }
    found.usable = true;
    return found;
}

bool DriverCacheHasRoom(unsigned long long blockSize, unsigned long long freeBlocks) {
    // No block size: nothing known of the room.
    if (blockSize == 0) return false;
    return freeBlocks >= kDriverCacheRoom / blockSize + (kDriverCacheRoom % blockSize != 0);
}

DriverCacheFolder SwitchOffCrampedDriverCache() {
    if (DriverDiskCacheOff()) return {};
    DriverCacheFolder found = FindDriverDiskCacheFolder();
    if (found.cramped) setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    return found;
}

void ChooseSoftwareRasterizerFiltering() {
    // Trilinear filtering there fetches the second level only where some pixel
    // blends it in: most of the ground then costs one bilinear fetch a texture.
    setenv("GALLIVM_PERF", "brilinear,rho_approx", 0);
}

void RasteriseOnCallingThread() { setenv("LP_NUM_THREADS", "0", 1); }

std::string DriverKey() {
    std::string key;
    for (GLenum e : {GL_VENDOR, GL_RENDERER, GL_VERSION, GL_SHADING_LANGUAGE_VERSION}) {
        const GLubyte* text = glGetString(e);
        key += text ? reinterpret_cast<const char*>(text) : "";
        key += '|';
    }
    return key;
}

std::string Device::RendererName() const {
    const GLubyte* name = glGetString(GL_RENDERER);
    return name ? reinterpret_cast<const char*>(name) : "";
}

}  // namespace pg
