/*
 * Seeds, checks and sets aside the player's files, computes file CRCs and moves binary fields with
 * logged failures. PlayerFileLink is asked before a written file is checked, installed or moved,
 * so that the work happens where a link leads. Without a write directory no link is followed, and
 * installing and setting aside give up. ReadField and WriteField turn a missing file, an empty
 * field or a short transfer into one log line and false. The global g_UnscrambleDataFiles decides
 * whether UnscrambleDataBuffer changes anything, and so affects the CRC too.
 */
#include "engine/files.h"

#include <zlib.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/log.h"
#include "engine/scramble.h"
#include "platform/os/file_ops.h"
#include "platform/os/folders.h"
#include "platform/vfs/vfs.h"

static_assert(std::endian::native == std::endian::little, "binary records are stored as they lie in memory");

namespace gravik {

bool g_UnscrambleDataFiles = true;

void UnscrambleDataBuffer(void* bytes, size_t length, uint64_t first) {
    if (!g_UnscrambleDataFiles || !bytes) return;
    UnscrambleBytes(static_cast<uint8_t*>(bytes), length, size_t(first));
}

pos::FileLink PlayerFileLink(const char* name) {
    // The names are compared exactly, case included, and an empty result counts as NotALink.
    if (!name || (std::strcmp(name, "Config.xml") != 0 && std::strcmp(name, "UserConfig.xml") != 0)) return {};
    const std::string folder = vfs::GetWriteDir();
    if (folder.empty()) return {};
    return pos::FollowFileLink(folder + "/" + name);
}

std::string SayPlayerFileLink(const pos::FileLink& link) {
    switch (link.end) {
    case pos::LinkEnd::NotALink:
    case pos::LinkEnd::File: break;
    case pos::LinkEnd::NoFile: return "links to '" + link.target + "', where no file is";
    case pos::LinkEnd::NoFolder: return "links into a folder that is not there ('" + link.target + "')";
    case pos::LinkEnd::NotAFile: return "links to '" + link.target + "', which is no file";
    case pos::LinkEnd::Loop: return "links round in a loop ('" + link.target + "')";
    }
    return "links to '" + link.target + "'";
}

bool WrittenFileExists(const char* name) {
    const pos::FileLink link = PlayerFileLink(name);
    // For a link its target alone decides; the virtual file system is asked only when there is no
    // link.
    if (link.end != pos::LinkEnd::NotALink) return link.end == pos::LinkEnd::File;
    return name && vfs::Exists(name);
}

bool InstallUserFile(const char* fileName, bool force) {
    if (!fileName) return false;
    std::string source = pos::GetCurrentDirectory();
    for (char& c : source)
        if (c == '\\') c = '/';
    source += "/user/";
    source += fileName;
    if (!pos::FileExists(source.c_str())) return false;

    std::string writeDir = vfs::GetWriteDir();
    if (writeDir.empty()) {
        Log("System| Cant install user file '%s': no write directory", fileName);
        return false;
    }
    std::string destination = writeDir + "/" + fileName;
    const pos::FileLink link = PlayerFileLink(fileName);
    // A link to a missing file still gets the seed, at its target, because the folder there
    // exists; the link itself is not replaced.
    if (link.end == pos::LinkEnd::NoFile) {
        Log("System| '%s' %s: the seed goes there", fileName, SayPlayerFileLink(link).c_str());
        destination = link.target;
    } else if (link.end == pos::LinkEnd::File) {
        destination = link.target;
    } else if (link.end != pos::LinkEnd::NotALink) {
        // Nothing replaces the player's link; the loader says where it leads.
        return false;
    }
    if (!force) {
        int64_t sourceTime = 0, destinationTime = 0;
        // The copy is skipped only when both times can be read and the destination is as new or
        // newer: times 100 and 100 skip, a source at 100 over a destination at 99 copies. A
        // missing destination has no time to read, so it gets its seed.
        if (pos::GetFileWriteTime(destination.c_str(), &destinationTime) &&
            pos::GetFileWriteTime(source.c_str(), &sourceTime) && destinationTime >= sourceTime)
            return false;
    }
    if (!pos::CopyFile(source.c_str(), destination.c_str(), false)) {
        Log("System| Cant install user file '%s' to '%s'", fileName, destination.c_str());
        return false;
    }
    pos::ClearReadOnly(destination.c_str());
    return true;
}

std::string SetWrittenFileAside(const char* name, const char* category, const char* reason) {
    namespace fs = std::filesystem;
    const std::string folder = vfs::GetWriteDir();
    fs::path file = fs::path(folder) / name;
    const pos::FileLink link = PlayerFileLink(name);
    if (link.end == pos::LinkEnd::File) {
        // The target is moved instead of the link, so the aside name is formed beside the target.
        file = link.target;
    } else if (link.end != pos::LinkEnd::NotALink) {
        Log("%s| '%s' %s and %s, leaving it", category, name, reason, SayPlayerFileLink(link).c_str());
        return std::string();
    }
    std::error_code ec;
    // Looking at the entry itself, without following it, lets a link count as present even when it
    // leads nowhere. An empty folder must be caught too, or the path would be relative to the
    // working directory.
    if (folder.empty() || !fs::exists(fs::symlink_status(file, ec))) {
        Log("%s| '%s' %s and is not in the write directory, ignoring it", category, name, reason);
        return std::string();
    }
    // The name is taken by the move itself: another start setting a file
    // aside at the same moment never has its kept file replaced.
    constexpr int kAsideNames = 1000;
    fs::path aside;
    int error = 0;
    // Tries ".bad", then ".bad2" up to ".bad1000". Only a taken name moves on to the next; another
    // error ends the loop at once, and if all names are taken EEXIST remains and is reported
    // below.
    for (int n = 1; n <= kAsideNames; ++n) {
        aside = file;
        aside += n == 1 ? std::string(".bad") : ".bad" + std::to_string(n);
        error = pos::RenameNoReplace(file.c_str(), aside.c_str()) ? 0 : errno;
        if (error != EEXIST) break;
    }
    if (error) {
        Log("%s| Cant move unreadable '%s' aside to '%s' : %s", category, name,
            (link.end == pos::LinkEnd::File ? aside : aside.filename()).c_str(),
            std::generic_category().message(error).c_str());
        return std::string();
    }
    // Beside where a link led, the whole path says where that is.
    const std::string keptAs = (link.end == pos::LinkEnd::File ? aside : aside.filename()).string();
    Log("%s| '%s' %s, kept as '%s'", category, name, reason, keptAs.c_str());
    return keptAs;
}

bool ComputeFileCRC(uint32_t& crc, const char* path) {
    // Cleared first, so a caller that ignores a failure finds 0 and not an old value.
    crc = 0;
    vfs::File* file = vfs::OpenRead(path);
    if (!file) {
        Log("File CRC| Cant open file '%s'", path ? path : "");
        return false;
    }
    int64_t length = vfs::Length(file);
    // An empty file fails here as well, so it never yields a CRC.
    if (length <= 0) {
        Log("File CRC| Cant get file size of '%s'", path);
        vfs::Close(file);
        return false;
    }
    // The nothrow form turns a length too big for memory into the logged failure below instead of
    // an exception.
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[static_cast<size_t>(length)]);
    if (!bytes || vfs::Read(file, bytes.get(), static_cast<uint64_t>(length)) != length) {
        Log("File CRC| Cant read file '%s'", path);
        vfs::Close(file);
        return false;
    }
    UnscrambleDataBuffer(bytes.get(), static_cast<size_t>(length));
    // crc32_z takes a size_t length, whereas plain crc32 takes a narrower unsigned int.
    crc = static_cast<uint32_t>(crc32_z(0, bytes.get(), static_cast<size_t>(length)));
    // The CRC is already known, so a failed close is logged without failing the call.
    if (!vfs::Close(file)) Log("File CRC| Cant close file '%s'", path);
    return true;
}

void LogReadFailure(const char* message, const char* location) {
    Log("%s(PHYSFS_read fail at %s)", message, location);
}

void LogWriteFailure(const char* message, const char* location) {
    Log("%s(PHYSFS_write fail at %s)", message, location);
}

bool ReadField(vfs::File* file, void* data, size_t size, const char* message, const char* location) {
    if (!file || !data || size == 0 || vfs::Read(file, data, size) != static_cast<int64_t>(size)) {
        LogReadFailure(message, location);
        return false;
    }
    return true;
}

bool WriteField(vfs::File* file, const void* data, size_t size, const char* message, const char* location) {
    if (!file || !data || size == 0 || vfs::Write(file, data, size) != static_cast<int64_t>(size)) {
        LogWriteFailure(message, location);
        return false;
    }
    return true;
}

bool FileHolds(vfs::File* file, uint64_t count, uint64_t elementSize) {
    // A negative answer means the rest is unknown and counts as not enough.
    int64_t left = vfs::BytesLeft(file);
    if (left < 0) return false;
    if (elementSize == 0) return true;
    // Dividing the bytes left avoids the overflow that count * elementSize could have with a huge
    // count: 10 bytes left hold 2 elements of 4 bytes, but not 3.
    return count <= static_cast<uint64_t>(left) / elementSize;
}

}  // namespace gravik

int PHYSFS_removeFromSearchPathCheck(const char* name, int check) {
    return vfs::RemoveFromSearchPath(name, check != 0) ? 1 : 0;
}
