#include "platform/os/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace pos {

std::string GetAppDataFolder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // Relative values are to be ignored, as the base-directory rules say.
    if (xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (!home || !home[0]) {
        if (const passwd* pw = getpwuid(getuid())) home = pw->pw_dir;
    }
    if (!home || !home[0]) return std::string();
    std::string result = home;
    if (result.back() != '/') result += '/';
    return result + ".local/share";
}

std::string GetCurrentDirectory() {
    std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
    return cwd ? std::string(cwd.get()) : std::string();
}

bool CreateFolder(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return !ec && std::filesystem::is_directory(path, ec);
}

std::string FolderWriteError(const std::string& path) {
    if (path.empty()) return std::strerror(ENOENT);
    // The kernel's own answer, read-only mounts included, and no file left behind.
    return access(path.c_str(), W_OK | X_OK) == 0 ? std::string() : std::string(std::strerror(errno));
}

}  // namespace pos
