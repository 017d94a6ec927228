// An open level file's contents: the grid of encoded terrain blocks and the
// residency that decodes them on demand, keeps up to 512 unwanted blocks
// cached and releases the oldest; the material and overlay types, brands,
// plant chunks and base texture. The reader and writer of ".qmg" files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "terrain/level_types.h"
#include "terrain/plants.h"
#include "terrain/qmg_io.h"
#include "terrain/terrain_block.h"

namespace vfs {
struct File;
}

namespace gravik {

class SCENE;
class QMG_FILE;
class QMG_BLOCKS;
class TERRAIN_PARTITION;

// x in the low 16 bits, z in the high 16 bits.
inline uint32_t MakeBlockKey(uint32_t x, uint32_t z) { return (x & 0xFFFF) | (z << 16); }
inline uint32_t BlockKeyX(uint32_t key) { return key & 0xFFFF; }
inline uint32_t BlockKeyZ(uint32_t key) { return key >> 16; }

constexpr size_t BLOCK_CACHE_SIZE = 512;

struct BLOCK_RESOURCE {
    uint32_t dwFileOffset = 0;  // of the record's dwBufferSize field
    std::vector<uint8_t> pBuffer;  // the encoded block; empty when absent
    uint32_t dwBufferSize = 0;
    std::unique_ptr<TERRAIN_BLOCK> pBlock;  // while resident
};

struct BLOCK_RECT {
    int xMin = 0, xMax = -1, zMin = 0, zMax = -1;
};

// A locked block; grid is null for a lock that was refused (no blocks).
struct LOCKED_BLOCK {
    QMG_BLOCKS* grid = nullptr;
    uint16_t x = 0, z = 0;
    TERRAIN_BLOCK* Block() const;
};

using BLOCK_UNLOAD_CALLBACK = void (*)(uint32_t key, void* user);
// Fresh mud asked for where the ground gave way at (x, z), in world metres,
// by the sample (column, row) of a block (from physics threads).
using SPAT_MUD_CALLBACK = void (*)(uint32_t key, int32_t column, int32_t row, float x, float z, void* user);

class QMG_BLOCKS {
public:
    explicit QMG_BLOCKS(QMG_FILE* owner) : m_Owner(owner) {}
    ~QMG_BLOCKS();
    QMG_BLOCKS(const QMG_BLOCKS&) = delete;
    QMG_BLOCKS& operator=(const QMG_BLOCKS&) = delete;

    // numBlocksX x numBlocksZ empty slots (block (x, z) at z x numBlocksX + x).
    void CreateSlots(uint32_t countX, uint32_t countZ);
    void FreeSlots();
    BLOCK_RESOURCE* GetSlot(uint32_t key);
    TERRAIN_BLOCK* GetResident(uint32_t key);

    bool GetBlockIndex(const float point[2], int& x, int& z, bool clamp) const;
    void GetBlockRange(const float min[2], BLOCK_RECT& rect, const float max[2]) const;
    // The resident block under the point; key {0xFFFF, 0xFFFF} outside the grid.
    TERRAIN_BLOCK* GetBlockAt(const float point[2], uint32_t* key) const;

    // Point queries: the block under the point (the nearest edge block
    // outside), made resident when needed until the next streaming update.
    LOCKED_BLOCK LockBlockAt(const float point[2]);
    LOCKED_BLOCK LockBlock(uint32_t key);
    void UnlockBlock(const LOCKED_BLOCK& handle);

    // True when the block became resident now. A block that was resident
    // already leaves the cache and the temporary list: it is wanted.
    bool LoadBlock(uint32_t key);
    void MarkUnused(uint32_t key);
    void TrimCache();
    void FlushTemporary();
    void UnloadAllBlocks();
    void OpenResidency();
    // Keeps the open level file as the block source, or (null) unloads every
    // block and closes the kept file.
    void SetFile(vfs::File* file);
    // False when closing the kept file failed (logged).
    bool CloseFile();
    // Every slot gets an up-to-date buffer; false at the first failure.
    bool EncodeAll();

    void SetUnloadCallback(BLOCK_UNLOAD_CALLBACK callback, void* user) {
        m_Callback = callback;
        m_CallbackUser = user;
    }

    std::vector<BLOCK_RESOURCE> slots;
    uint32_t numBlocksX = 0, numBlocksZ = 0;
    float blockSize = 0;
    float minXZ[2] = {0, 0};
    float sizeXZ[2] = {0, 0};

    vfs::File* file = nullptr;      // the level file, while open
    std::vector<uint32_t> cache;      // resident blocks no rectangle wants, oldest first
    std::vector<uint32_t> temporary;  // made resident by point queries since the last update
    uint32_t lockCount = 0;

private:
    // Encodes a block that has no buffer or has changed; false when that fails.
    bool StoreBlock(BLOCK_RESOURCE& slot);

    QMG_FILE* m_Owner;
    BLOCK_UNLOAD_CALLBACK m_Callback = nullptr;
    void* m_CallbackUser = nullptr;
};

class QMG_FILE {
public:
    QMG_FILE() : blocks(this) {}
    ~QMG_FILE();
    QMG_FILE(const QMG_FILE&) = delete;
    QMG_FILE& operator=(const QMG_FILE&) = delete;

    int FindGeomOverlay(const std::string& name) const;
    int FindPlantBrand(const std::string& name) const;
    int FindGrassBrand(const std::string& name) const;
    // The plant of a global index (chunk x 4096 + slot), or null.
    TERRAIN_PLANT* GetPlant(uint32_t index);
    // The global index of a plant of the chunks; 0xFFFFFFFF for any other.
    uint32_t GetPlantIndex(const TERRAIN_PLANT* plant) const;

    QMG_BLOCKS blocks;
    std::vector<TERRAIN_MATERIAL_PAIR> materials;
    std::vector<TERRAIN_OVERLAY_TYPE> overlays;
    std::vector<TERRAIN_PLANTS_CHUNK> plantChunks;
    std::vector<std::unique_ptr<TERRAIN_GRASS_BRAND>> grassBrands;
    std::vector<std::unique_ptr<TERRAIN_PLANTS_BRAND>> plantBrands;
    std::vector<std::unique_ptr<TERRAIN_GEOM_OVERLAY>> geomOverlays;
    std::unique_ptr<CHUNK_TEXTURE> baseTexture;
    // Where the ruts ask for mud; none: nobody spreads it.
    SPAT_MUD_CALLBACK spatCallback = nullptr;
    void* spatUser = nullptr;
};

bool LoadQMGFile(QMG_FILE& qmg, TERRAIN_PARTITION& partition, SCENE* scene, const char* path);
// Writes path inside directory (the write directory for the moment of
// opening) and keeps the new file as the block source.
bool SaveQMGFile(const char* path, TERRAIN_PARTITION& partition, QMG_FILE& qmg, const char* directory);
bool ReadQMGBlockBuffer(vfs::File* file, BLOCK_RESOURCE& slot);
bool SaveBlockResource(vfs::File* file, const BLOCK_RESOURCE& slot);

}  // namespace gravik
