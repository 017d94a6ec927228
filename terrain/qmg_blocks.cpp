/*
 * Keeps a level's terrain blocks in a row-major grid of slots, decodes them on demand, and looks
 * up brands and plants by name or index. LockBlock loads a missing block and lists it as
 * temporary, MarkUnused lists a block as cached, and LoadBlock takes a resident block off both
 * lists. TrimCache and FlushTemporary release blocks from those lists once StoreBlock reports that
 * the slot holds their data. UnloadAllBlocks has to run before FreeSlots, which drops blocks
 * without storing them.
 */
#include <algorithm>

#include "engine/log.h"
#include "platform/vfs/vfs.h"
#include "terrain/qmg_file.h"

namespace gravik {

// The handle keeps coordinates rather than a pointer, so it gives null once the block has been
// released.
TERRAIN_BLOCK* LOCKED_BLOCK::Block() const { return grid ? grid->GetResident(MakeBlockKey(x, z)) : nullptr; }

QMG_BLOCKS::~QMG_BLOCKS() {
    UnloadAllBlocks();
    CloseFile();
}

// Old slots go first, with neither a store nor a callback for blocks still in them. The product is
// taken in size_t so that it cannot overflow 32 bits.
void QMG_BLOCKS::CreateSlots(uint32_t countX, uint32_t countZ) {
    FreeSlots();
    numBlocksX = countX;
    numBlocksZ = countZ;
    slots.resize(size_t(countX) * countZ);
}

void QMG_BLOCKS::FreeSlots() {
    slots.clear();
    cache.clear();
    temporary.clear();
    numBlocksX = numBlocksZ = 0;
}

BLOCK_RESOURCE* QMG_BLOCKS::GetSlot(uint32_t key) {
    const uint32_t x = BlockKeyX(key), z = BlockKeyZ(key);
    if (x >= numBlocksX || z >= numBlocksZ) return nullptr;
    // With 8 blocks along x, block (3, 2) is slot 2 * 8 + 3 = 19.
    return &slots[size_t(z) * numBlocksX + x];
}

TERRAIN_BLOCK* QMG_BLOCKS::GetResident(uint32_t key) {
    BLOCK_RESOURCE* slot = GetSlot(key);
    return slot ? slot->pBlock.get() : nullptr;
}

// A point on the lower edge of a block belongs to it, and one on the grid's far edge is already
// outside. With minXZ -100 and blockSize 16, -60 gives 40 / 16 = 2.5, so cell 2. With clamp the
// result is true even for an empty grid, so callers must check for that themselves.
bool QMG_BLOCKS::GetBlockIndex(const float point[2], int& x, int& z, bool clamp) const {
    const uint32_t counts[2] = {numBlocksX, numBlocksZ};
    int out[2];
    for (int axis = 0; axis < 2; ++axis) {
        const float p = point[axis];
        if (p >= minXZ[axis] && blockSize > 0) {
            const double cell = (double(p) - minXZ[axis]) / blockSize;
            // Converting a value beyond the int range is undefined, so it is capped first.
            out[axis] = cell >= 2147483647.0 ? 2147483647 : int(cell);
        } else {
            // Points below the minimum need their own value, since truncation would turn a cell of
            // -0.5 into 0.
            out[axis] = -1;
        }
        // The inner max keeps the upper bound from falling below 0 when there are no blocks, which
        // std::clamp does not allow.
        if (clamp) out[axis] = std::clamp(out[axis], 0, std::max(int(counts[axis]) - 1, 0));
    }
    x = out[0];
    z = out[1];
    if (clamp) return true;
    return x >= 0 && z >= 0 && uint32_t(x) < numBlocksX && uint32_t(z) < numBlocksZ;
}

// Both ends are inclusive and clamped: with 4 blocks of 16 starting at 0, the span 20..90 gives
// 1..3. A span wholly outside gives the nearest edge blocks, and a reversed one leaves the
// rectangle at its default.
void QMG_BLOCKS::GetBlockRange(const float min[2], BLOCK_RECT& rect, const float max[2]) const {
    rect = BLOCK_RECT{};
    if (slots.empty() || max[0] < min[0] || max[1] < min[1]) return;
    GetBlockIndex(min, rect.xMin, rect.zMin, true);
    GetBlockIndex(max, rect.xMax, rect.zMax, true);
}

// Loads nothing. Null means either outside the grid or not resident, and the key tells the two
// apart.
TERRAIN_BLOCK* QMG_BLOCKS::GetBlockAt(const float point[2], uint32_t* key) const {
    int x = 0, z = 0;
    if (!GetBlockIndex(point, x, z, false)) {
        if (key) *key = MakeBlockKey(0xFFFF, 0xFFFF);
        return nullptr;
    }
    if (key) *key = MakeBlockKey(uint32_t(x), uint32_t(z));
    return slots[size_t(z) * numBlocksX + uint32_t(x)].pBlock.get();
}

LOCKED_BLOCK QMG_BLOCKS::LockBlockAt(const float point[2]) {
    // With no blocks there is nothing to clamp to.
    if (slots.empty()) return {};
    int x = 0, z = 0;
    GetBlockIndex(point, x, z, true);
    return LockBlock(MakeBlockKey(uint32_t(x), uint32_t(z)));
}

LOCKED_BLOCK QMG_BLOCKS::LockBlock(uint32_t key) {
    BLOCK_RESOURCE* slot = GetSlot(key);
    if (!slot) return {};
    if (!slot->pBlock) {
        // Listing the key lets FlushTemporary release the block later, unless LoadBlock claims it
        // first.
        temporary.push_back(key);
        LoadBlock(key);
        // OpenResidency looks for state 1, so it does not put this block in the cache.
        slot->pBlock->state = 0;
    }
    ++lockCount;
    return {this, uint16_t(BlockKeyX(key)), uint16_t(BlockKeyZ(key))};
}

// The count belongs to the whole grid, not to one block, and unlocking releases nothing by itself.
// Handles of another grid are ignored.
void QMG_BLOCKS::UnlockBlock(const LOCKED_BLOCK& handle) {
    if (handle.grid == this && lockCount > 0) --lockCount;
}

// True only when the block was decoded by this call; false also covers one that was already
// resident.
bool QMG_BLOCKS::LoadBlock(uint32_t key) {
    BLOCK_RESOURCE* slot = GetSlot(key);
    if (!slot) return false;
    if (slot->pBlock) {
        auto it = std::find(cache.begin(), cache.end(), key);
        if (it != cache.end()) cache.erase(it);
        // A point query during this streaming pass (an object put down on
        // it) made it resident; the wanter keeps it now, or the next pass
        // would drop it with its body and mud link and decode it anew.
        it = std::find(temporary.begin(), temporary.end(), key);
        if (it != temporary.end()) temporary.erase(it);
        return false;
    }
    return BlockDeserialize(*slot, *m_Owner);
}

void QMG_BLOCKS::MarkUnused(uint32_t key) {
    BLOCK_RESOURCE* slot = GetSlot(key);
    if (!slot || !slot->pBlock) return;
    // New keys go to the end and TrimCache releases from the front, so the block unused longest
    // goes first. A key already listed keeps its place.
    if (std::find(cache.begin(), cache.end(), key) == cache.end()) cache.push_back(key);
}

// True means the slot's buffer can stand in for the block, so the block may be dropped. An
// unchanged block with a buffer is not encoded again.
bool QMG_BLOCKS::StoreBlock(BLOCK_RESOURCE& slot) {
    const TERRAIN_BLOCK* block = slot.pBlock.get();
    if (!block) return !slot.pBuffer.empty();
    // A block that failed to decode keeps the buffer it came from.
    if (!block->bValid) return !slot.pBuffer.empty();
    if (!slot.pBuffer.empty() && !block->bDirty) return true;
    return BlockSerialize(slot);
}

void QMG_BLOCKS::TrimCache() {
    size_t released = 0;
    while (cache.size() - released > BLOCK_CACHE_SIZE) {
        const uint32_t key = cache[released];
        BLOCK_RESOURCE* slot = GetSlot(key);
        // A block that cannot be stored stays at the front and ends the trimming, so those behind
        // it wait as well.
        if (slot && !StoreBlock(*slot)) break;
        // Called before the reset, while the block can still be looked up by its key.
        if (m_Callback) m_Callback(key, m_CallbackUser);
        if (slot) slot->pBlock.reset();
        ++released;
    }
    cache.erase(cache.begin(), cache.begin() + long(released));
}

// Unlike cached blocks, temporary ones are released without the callback.
void QMG_BLOCKS::FlushTemporary() {
    std::vector<uint32_t> keys;
    keys.swap(temporary);
    for (uint32_t key : keys) {
        BLOCK_RESOURCE* slot = GetSlot(key);
        if (!slot || !slot->pBlock) continue;
        // A change that cannot be stored keeps the block resident, cached, so
        // a later release tries again.
        if (!StoreBlock(*slot)) {
            slot->pBlock->state = 1;
            MarkUnused(key);
            continue;
        }
        slot->pBlock.reset();
    }
}

void QMG_BLOCKS::UnloadAllBlocks() {
    // Must come first: a block that could not be stored moves to the cache here and gets a second
    // try in the loop below. There it is released even if storing fails again, and its changes are
    // lost.
    FlushTemporary();
    for (uint32_t key : cache) {
        BLOCK_RESOURCE* slot = GetSlot(key);
        if (slot && slot->pBlock && !StoreBlock(*slot))
            Log("Terrain| Cant save block (%d, %d)", int(BlockKeyX(key)), int(BlockKeyZ(key)));
        if (m_Callback) m_Callback(key, m_CallbackUser);
        if (slot) slot->pBlock.reset();
    }
    cache.clear();
}

void QMG_BLOCKS::OpenResidency() {
    for (uint32_t x = 0; x < numBlocksX; ++x)
        for (uint32_t z = 0; z < numBlocksZ; ++z) {
            const TERRAIN_BLOCK* block = slots[size_t(z) * numBlocksX + x].pBlock.get();
            if (block && block->state == 1) MarkUnused(MakeBlockKey(x, z));
        }
}

// A null file unloads the blocks and closes the current file.
void QMG_BLOCKS::SetFile(vfs::File* newFile) {
    if (newFile) {
        OpenResidency();
        file = newFile;
        return;
    }
    UnloadAllBlocks();
    CloseFile();
}

bool QMG_BLOCKS::CloseFile() {
    if (!file) return true;
    const bool closed = vfs::Close(file);
    // Cleared even when closing fails, so the same file is not closed twice.
    file = nullptr;
    if (!closed) Log("Terrain| Cant close .qmg file");
    return closed;
}

// Resident blocks are encoded from memory, and slots with neither block nor buffer are read from
// the file. The first failure stops the pass, leaving later slots as they were.
bool QMG_BLOCKS::EncodeAll() {
    for (BLOCK_RESOURCE& slot : slots) {
        if (slot.pBlock) {
            if (!StoreBlock(slot)) return false;
            continue;
        }
        if (!slot.pBuffer.empty()) continue;
        if (!file || !vfs::Seek(file, slot.dwFileOffset) || !ReadQMGBlockBuffer(file, slot)) return false;
    }
    return true;
}

QMG_FILE::~QMG_FILE() {
    // Done while the other members still exist, because releasing cached blocks runs the callback.
    // The destructor of blocks then finds nothing left to do.
    blocks.UnloadAllBlocks();
    blocks.CloseFile();
    blocks.FreeSlots();
}

int QMG_FILE::FindGeomOverlay(const std::string& name) const {
    for (size_t i = 0; i < geomOverlays.size(); ++i)
        if (geomOverlays[i]->alias == name) return int(i);
    return -1;
}

// With duplicate aliases the first index is returned, which is also the entry that
// TERRAIN_PLANTS_BRAND::Load does not refuse as a duplicate.
int QMG_FILE::FindPlantBrand(const std::string& name) const {
    for (size_t i = 0; i < plantBrands.size(); ++i)
        if (plantBrands[i]->alias == name) return int(i);
    return -1;
}

int QMG_FILE::FindGrassBrand(const std::string& name) const {
    for (size_t i = 0; i < grassBrands.size(); ++i)
        if (grassBrands[i]->alias == name) return int(i);
    return -1;
}

// Chunks may be partly filled, so an index can fall inside a chunk and still give null.
TERRAIN_PLANT* QMG_FILE::GetPlant(uint32_t index) {
    const uint32_t chunk = index / PLANT_CHUNK_SIZE, slot = index % PLANT_CHUNK_SIZE;
    if (chunk >= plantChunks.size() || slot >= plantChunks[chunk].numInstances) return nullptr;
    return &plantChunks[chunk].pInstances[slot];
}

// The reverse of GetPlant: finds the chunk whose storage contains the pointer, and gives
// 0xFFFFFFFF when none does.
uint32_t QMG_FILE::GetPlantIndex(const TERRAIN_PLANT* plant) const {
    for (size_t c = 0; c < plantChunks.size(); ++c) {
        const TERRAIN_PLANT* first = plantChunks[c].pInstances.get();
        if (plant >= first && plant < first + plantChunks[c].numInstances)
            return uint32_t(c * PLANT_CHUNK_SIZE + size_t(plant - first));
    }
    return 0xFFFFFFFFu;
}

}  // namespace gravik
