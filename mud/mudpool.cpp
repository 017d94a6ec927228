#include "mud/mudpool.h"

#include <mutex>

#include "terrain/qmg_file.h"
#include "terrain/terrain_physics.h"

namespace gravik {

MUDPOOL::MUDPOOL(const QMG_BLOCKS& grid)
    : numBlocksX(grid.numBlocksX), numBlocksZ(grid.numBlocksZ), blocks(size_t(grid.numBlocksX) * grid.numBlocksZ) {}

void MUDPOOL::RequestSpatMud(uint32_t key, int32_t column, int32_t row, void* pool) {
    if (!pool) return;
    // Blocks' contacts may run on several physics threads: one lock for all of them.
    std::lock_guard<std::recursive_mutex> hold(GetTerrainDeformLock().mutex);
    static_cast<MUDPOOL*>(pool)->m_SpatRequests.push_back(
        {uint16_t(BlockKeyX(key)), uint16_t(BlockKeyZ(key)), column, row});
}

void MUDPOOL::TakeSpatRequests(std::vector<MUD_SPAT_REQUEST>& out) {
    out.clear();
    std::lock_guard<std::recursive_mutex> hold(GetTerrainDeformLock().mutex);
    out.swap(m_SpatRequests);
}

}  // namespace gravik
