/*
 * Keeps a level's ruts and mud maps between visits, in one .qmud file per level name under the
 * data folder. The file holds a version, the two sides of the block grid, then one entry per block
 * with z running fastest: a flag and, if it is set, the rut bytes, a size and that many bytes of
 * mud map. Loading and saving walk the same order and must change together. Both work on the
 * MUDPOOL's blocks, and loading fills them only when the grids match.
 */
#include "terrain/user_data.h"

#include <cstring>
#include <string>

#include "engine/files.h"
#include "engine/log.h"
#include "mud/mudpool.h"
#include "platform/vfs/vfs.h"
#include "terrain/qmg_io.h"

namespace gravik {

namespace {

constexpr const char* kFolder = "Data_Default";
// One byte for each of the 25 x 25 samples of a block, 625 in all.
constexpr uint32_t kRutBytes = 25 * 25;

// The name becomes part of a real path; it must stay a plain file name.
bool NameIsSafe(const char* name) {
    if (!name || !*name) return false;
    const std::string n = name;
    // Two dots in a row are refused anywhere, so a name such as "a..b" fails too.
    return n.find_first_of("/\\:") == std::string::npos && n.find("..") == std::string::npos;
}

std::string UserDataPath(const char* name) { return std::string(kFolder) + "/" + name + ".qmud"; }

// Closes the file on every way out. Close may be called earlier to learn whether it worked; it
// clears the pointer, so the destructor then does nothing.
struct OPEN_USER_FILE {
    vfs::File* file;
    std::string path;
    bool Close() {
        if (!file) return true;
        const bool closed = vfs::Close(file);
        file = nullptr;
        if (!closed) Log("Terrain| Cant close user data file (%s).", path.c_str());
        return closed;
    }
    ~OPEN_USER_FILE() { Close(); }
};

// Blocks are filled as they are read, so when a later entry fails, those before it keep what they
// were given.
bool ReadEntries(vfs::File* f, MUDPOOL* pool) {
    uint32_t countX = 0, countZ = 0;
    // The counts come straight from the file, so their product is taken in 64 bits below: 65536 by
    // 65536 would wrap to 0 in 32 bits and pass the size check.
    if (!QmgReadValue(f, countX, "numBlocksX", "gravik::LoadTerrainUserData,91") ||
        !QmgReadValue(f, countZ, "numBlocksZ", "gravik::LoadTerrainUserData,92"))
        return false;
    // Every entry holds at least its flag.
    if (!FileHolds(f, uint64_t(countX) * countZ, 1)) {
        QmgLogRead("numBlocksZ", "gravik::LoadTerrainUserData,92");
        return false;
    }
    // A grid without rows or columns holds no entries, however long its other side.
    if (countX == 0 || countZ == 0) return true;
    // A file for another grid size, or a null pool, is still read to its end and counts as a
    // success, but nothing is applied.
    const bool apply = pool && countX == pool->numBlocksX && countZ == pool->numBlocksZ;
    std::vector<uint8_t> ruts(kRutBytes), chunk;
    for (uint32_t x = 0; x < countX; ++x)
        for (uint32_t z = 0; z < countZ; ++z) {
            uint8_t flag = 0;
            if (!QmgReadValue(f, flag, "bFlag", "gravik::LoadTerrainUserData,101")) return false;
            // An entry without data is this one byte, and its block stays as it is.
            if (!flag) continue;
            uint32_t size = 0;
            if (!QmgRead(f, ruts.data(), kRutBytes, "chunk pExtrudeMap", "gravik::LoadTerrainUserData,105") ||
                !QmgReadCount(f, size, 1, "nTexMudHeightmapSize", "gravik::LoadTerrainUserData,106"))
                return false;
            // The size is put back in front of the bytes because the texture reader expects it
            // there: a size of 100 makes a chunk of 104 bytes. Saving strips the same four bytes.
            chunk.resize(4 + size_t(size));
            std::memcpy(chunk.data(), &size, 4);
            if (size && !QmgRead(f, chunk.data() + 4, size, "chunk pTexMudHeightmap", "gravik::LoadTerrainUserData,110"))
                return false;
            // Skipped only after the whole entry is read, or the next flag would be taken from the
            // middle of this one.
            if (!apply) continue;
            MUD_BLOCK& block = pool->Block(x, z);
            // Dropped first, so an entry of size 0 leaves the block without a mud map instead of
            // with its earlier one.
            block.storedMudMap.reset();
            if (size) {
                BYTE_READER reader{chunk.data(), chunk.size(), 0};
                block.storedMudMap = TextureDeserialize(reader, "Mudpool");
            }
            block.width = block.height = 25;
            block.extrudeMap = ruts;
        }
    return true;
}

}  // namespace

bool LoadTerrainUserData(const char* levelName, MUDPOOL* pool) {
    if (!NameIsSafe(levelName)) {
        Log("Terrain| Incorrect level name for user data '%s'", levelName ? levelName : "");
        return false;
    }
    const std::string path = UserDataPath(levelName);
    if (!vfs::GetWriteDir().empty()) {
        vfs::MakeDir(kFolder);
        InstallUserFile(path.c_str(), false);
    }
    // No file is no error: the level simply has nothing saved.
    if (!vfs::Exists(path.c_str())) return true;

    OPEN_USER_FILE open{vfs::OpenRead(path.c_str()), path};
    if (!open.file) {
        Log("Terrain| Cant open user data file for reading cant open file '%s' (%s)", path.c_str(),
            "gravik::LoadTerrainUserData,78");
        return false;
    }
    uint32_t version = 0;
    bool read = QmgReadValue(open.file, version, "nFileVersion", "gravik::LoadTerrainUserData,84");
    // Another version is handled like a failed read: no entries are read, and the file is set
    // aside below.
    if (read && version != QMUD_FILE_VERSION) {
        Log("Info,Terrain| Old user data file version (%d), current : %d.", int(version), int(QMUD_FILE_VERSION));
        read = false;
    }
    read = read && ReadEntries(open.file, pool);
    if (!read) {
        // Leaving the level saves the ruts: the player's file must not be
        // replaced by what little of it was read.
        open.Close();
        SetWrittenFileAside(path.c_str(), "Terrain", "cannot be read");
        return false;
    }
    Log("Info,Terrain| User data %s loaded.", levelName);
    return true;
}

bool SaveTerrainUserData(const char* levelName, MUDPOOL* pool) {
    if (!NameIsSafe(levelName)) {
        Log("Terrain| Incorrect level name for user data '%s'", levelName ? levelName : "");
        return false;
    }
    const std::string path = UserDataPath(levelName);
    vfs::MakeDir(kFolder);
    OPEN_USER_FILE open{vfs::OpenWrite(path.c_str()), path};
    vfs::File* f = open.file;
    if (!f) {
        Log("Terrain| Cant open user data file for writing cant open file '%s' (%s)", path.c_str(),
            "gravik::SaveTerrainUserData,141");
        return false;
    }
    // Comes before the loop, which writes only what the blocks hold in extrudeMap and
    // storedMudMap.
    if (pool) pool->StoreInteractiveMaps();
    // Without a pool the file gets a grid of 0 by 0, which loading accepts as empty.
    const uint32_t countX = pool ? pool->numBlocksX : 0, countZ = pool ? pool->numBlocksZ : 0;
    if (!QmgWriteValue(f, QMUD_FILE_VERSION, "QMUD_FILE_VERSION", "gravik::SaveTerrainUserData,147") ||
        !QmgWriteValue(f, countX, "numBlocksX", "gravik::SaveTerrainUserData,148") ||
        !QmgWriteValue(f, countZ, "numBlocksZ", "gravik::SaveTerrainUserData,149"))
        return false;
    std::vector<uint8_t> buffer;
    for (uint32_t x = 0; x < countX; ++x)
        for (uint32_t z = 0; z < countZ; ++z) {
            const MUD_BLOCK& block = pool->Block(x, z);
            // A shorter rut map cannot fill the fixed 625 bytes, so the block is written as empty
            // and its mud map is left out with it.
            const uint8_t flag = block.extrudeMap.size() >= kRutBytes ? 1 : 0;
            if (!QmgWriteValue(f, flag, "bFlag", "gravik::SaveTerrainUserData,156")) return false;
            if (!flag) continue;
            if (!QmgWrite(f, block.extrudeMap.data(), kRutBytes, "chunk blockMud.extrudeMap.getData()",
                          "gravik::SaveTerrainUserData,159"))
                return false;
            buffer.clear();
            // A mud map that fails to serialize does not stop the save: whatever reached the
            // buffer is dropped, and the block keeps its ruts with a size of 0.
            if (block.storedMudMap && !TextureSerialize(block.storedMudMap.get(), buffer)) {
                Log("Terrain| Cant save mudpool map");
                buffer.clear();
            }
            // The chunk's own size field is the entry's nTexMudHeightmapSize.
            const uint32_t size = buffer.empty() ? 0 : uint32_t(buffer.size() - 4);
            if (!QmgWriteValue(f, size, "nBufferSize", "gravik::SaveTerrainUserData,168")) return false;
            // Starts past the buffer's own size field, which was just written as the entry's size.
            if (size && !QmgWrite(f, buffer.data() + 4, size, "chunk &buffer[0]", "gravik::SaveTerrainUserData,170"))
                return false;
        }
    // Closed here and not left to the destructor, so that a failed close makes the save fail.
    if (!open.Close()) return false;
    Log("Info,Terrain| User data %s created.", levelName);
    return true;
}

}  // namespace gravik
