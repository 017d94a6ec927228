// The mud of the open level, one record per terrain block: the rut bytes the
// wheels dig and the stored mud map. The player's ".qmud" file keeps them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "terrain/qmg_io.h"

namespace gravik {

class QMG_BLOCKS;

// Fresh mud asked for at a sample of a block (column and row 0..24).
struct MUD_SPAT_REQUEST {
    uint16_t x, z;  // the block
    int32_t column, row;
};

struct MUD_BLOCK {
    std::vector<uint8_t> extrudeMap;  // width x height rut bytes, b / 255 x 2 m; empty until the block has mud
    int32_t width = 0, height = 0;
    std::unique_ptr<CHUNK_TEXTURE> storedMudMap;
};

class MUDPOOL {
public:
    explicit MUDPOOL(const QMG_BLOCKS& grid);
    MUDPOOL(const MUDPOOL&) = delete;
    MUDPOOL& operator=(const MUDPOOL&) = delete;

    // Block (x, z) at x + z x numBlocksX.
    MUD_BLOCK& Block(uint32_t x, uint32_t z) { return blocks[size_t(x) + size_t(z) * numBlocksX]; }

    // The level's spat callback (pool: this pool): queues a request. Called
    // from the ruts' contact callbacks on physics threads.
    static void RequestSpatMud(uint32_t key, int32_t column, int32_t row, void* pool);
    // Moves the queued requests, oldest first, into out (emptied first).
    // They wait here for the pool's mud update, which spreads the mud, once
    // mud maps are part of the game.
    void TakeSpatRequests(std::vector<MUD_SPAT_REQUEST>& out);

    uint32_t numBlocksX = 0, numBlocksZ = 0;
    std::vector<MUD_BLOCK> blocks;

private:
    std::vector<MUD_SPAT_REQUEST> m_SpatRequests;  // under the terrain's deform lock
};

}  // namespace gravik
