// The mud of the open level, one record per terrain block: the rut bytes the
// wheels dig and the stored mud map. The player's ".qmud" file keeps them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "terrain/qmg_io.h"

namespace gravik {

class QMG_BLOCKS;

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

    uint32_t numBlocksX = 0, numBlocksZ = 0;
    std::vector<MUD_BLOCK> blocks;
};

}  // namespace gravik
