// INTERIM: see interim_deps.h.
#include "engine/interim_deps.h"

#include <physfs.h>

#include <cstdlib>
#include <filesystem>
#include <string>


namespace gravik::interim {

namespace fs = std::filesystem;

void InstallUserFile(const char* fileName, bool force) {
    const char* writeDir = PHYSFS_isInit() ? PHYSFS_getWriteDir() : nullptr;
    if (!writeDir) return;
    std::error_code ec;
    fs::path source = fs::current_path(ec) / "user" / fileName;
    if (ec || !fs::exists(source, ec)) return;
    fs::path destination = fs::path(writeDir) / fileName;
    // Without force, a destination at least as new as the source is kept, so later edits to it
    // survive; equal times count as up to date.
    if (!force && fs::exists(destination, ec) &&
        fs::last_write_time(destination, ec) >= fs::last_write_time(source, ec))
        return;
    fs::copy_file(source, destination, fs::copy_options::overwrite_existing, ec);
    // The copy can inherit the source's permissions, so a read-only source would otherwise leave a
    // file its owner cannot write to.
    if (!ec) fs::permissions(destination, fs::perms::owner_write, fs::perm_options::add, ec);
}

std::string AppDataFolder() {
    // A variable that is set but empty counts as unset.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return data;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/share";
}

}  // namespace gravik::interim
