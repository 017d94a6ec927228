// A level of 2 x 2 resident blocks of 64 m from (-64, -64), heights from a
// profile across x, for the drive camera's suites and benchmark.
#pragma once

#include <cstdint>
#include <memory>

#include "terrain/qmg_file.h"
#include "terrain/terrain_block.h"

namespace qmtest {

inline void BuildProfileBlocks(gravik::QMG_FILE& qmg, float (*profile)(float x)) {
    gravik::QMG_BLOCKS& grid = qmg.blocks;
    grid.blockSize = 64;
    grid.minXZ[0] = grid.minXZ[1] = -64;
    grid.sizeXZ[0] = grid.sizeXZ[1] = 128;
    grid.CreateSlots(2, 2);
    const float step = 64.0f / 24;
    for (uint32_t bx = 0; bx < 2; ++bx)
        for (uint32_t bz = 0; bz < 2; ++bz) {
            auto block = std::make_unique<gravik::TERRAIN_BLOCK>(&qmg);
            block->subBlocks.minXZ[0] = -64 + 64.0f * float(bx);
            block->subBlocks.minXZ[1] = -64 + 64.0f * float(bz);
            block->subBlocks.sizeXZ[0] = block->subBlocks.sizeXZ[1] = 64;
            for (int x = 0; x < gravik::BLOCK_SAMPLES; ++x)
                for (int z = 0; z < gravik::BLOCK_SAMPLES; ++z)
                    block->heights[size_t(x + z * gravik::BLOCK_SAMPLES)] =
                        profile(block->subBlocks.minXZ[0] + float(x) * step);
            grid.GetSlot(gravik::MakeBlockKey(bx, bz))->pBlock = std::move(block);
        }
}

}  // namespace qmtest
