// A patch of flat 64 m terrain blocks (block (x, z) from (x, z) x 64), all
// resident, interactive and drawn near, with plain 25 x 25 block maps, and a
// mud pool over them.
#pragma once

#include <memory>

#include "mud/mudpool.h"
#include "terrain/qmg_file.h"
#include "terrain/terrain_block.h"

namespace qmtest {

// Builds the terrain in memory instead of loading it: the blocks are filled in and handed to their
// slots first, then the pool is made over that same block set, so qmg has to outlive pool.
struct MUD_LEVEL {
    explicit MUD_LEVEL(uint32_t countX, pg::Device* device = nullptr, uint32_t countZ = 1) {
        using namespace gravik;
        qmg = std::make_unique<QMG_FILE>();
        QMG_BLOCKS& g = qmg->blocks;
        g.blockSize = 64;
        g.sizeXZ[0] = 64.0f * float(countX);
        g.sizeXZ[1] = 64.0f * float(countZ);
        g.CreateSlots(countX, countZ);
        // Slots run along x first: with countX 3, i = 4 gives x = 1, z = 1, a block whose low
        // corner is (64, 64).
        for (uint32_t i = 0; i < countX * countZ; ++i) {
            const uint32_t x = i % countX, z = i / countX;
            auto block = std::make_unique<TERRAIN_BLOCK>(qmg.get());
            block->subBlocks.minXZ[0] = 64.0f * float(x);
            block->subBlocks.minXZ[1] = 64.0f * float(z);
            block->subBlocks.sizeXZ[0] = block->subBlocks.sizeXZ[1] = 64;
            block->subBlocks.cellSize = 16;
            block->state = 5;
            block->interactive = true;
            pg::Image map;
            map.format = pg::FMT_A8R8G8B8;
            map.width = map.height = BLOCK_SAMPLES;
            map.Allocate();
            block->heightmap = std::make_unique<CHUNK_TEXTURE>(std::move(map));
            g.GetSlot(MakeBlockKey(x, z))->pBlock = std::move(block);
        }
        pool = std::make_unique<MUDPOOL>(g, device);
    }
    // The pool goes first because it was built over qmg's blocks.
    ~MUD_LEVEL() {
        pool.reset();
        qmg.reset();
    }
    // Reaches only the row z = 0, and dereferences the lookup unchecked, so x must be below
    // countX.
    gravik::TERRAIN_BLOCK& Block(uint32_t x) { return *qmg->blocks.GetResident(gravik::MakeBlockKey(x, 0)); }
    // Byte 3 of a texel is alpha, as A8R8G8B8 lies in memory as blue, green, red, alpha.
    static uint8_t BlockMapAlpha(const gravik::TERRAIN_BLOCK& b, int column, int row) {
        return b.blockMap[gravik::CHUNK_TEXTURE::TexelOffset(uint32_t(column), uint32_t(row), 25) + 3];
    }
    // Reads the heightmap's own image, which is separate storage from the blockMap read above.
    static uint8_t TextureAlpha(const gravik::TERRAIN_BLOCK& b, int column, int row) {
        return b.heightmap->image.data[0][gravik::CHUNK_TEXTURE::TexelOffset(uint32_t(column), uint32_t(row), 25) + 3];
    }

    std::unique_ptr<gravik::QMG_FILE> qmg;
    std::unique_ptr<gravik::MUDPOOL> pool;
};

}  // namespace qmtest
