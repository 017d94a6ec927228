// Small levels made in memory for the level-file suites: every kind of
// record the file holds, with blocks resident and not yet encoded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "terrain/partition.h"
#include "terrain/qmg_file.h"

namespace qmtest {

// A plain texture of four-byte texels with a pattern from seed.
std::unique_ptr<gravik::CHUNK_TEXTURE> PlainTexture(uint32_t width, uint32_t height, uint8_t seed);

// countX x countZ blocks of 64 m: one material pair, the overlay "dirt_road",
// a base texture, a grass brand of 32 tufts, a plant brand with a chunk of
// three plants, a geometry overlay with one curve, and on block (0, 0) the
// overlay, two plants, a curve segment and a grass chunk. The partition holds
// three model brands, one truck, river, model and locator each, and a light.
void BuildSmallLevel(gravik::QMG_FILE& qmg, gravik::TERRAIN_PARTITION& partition, uint32_t countX = 2,
                     uint32_t countZ = 2);

// countX x countZ flat blocks of 64 m at height 0 from the origin, resident
// and holding everything a block is stored with.
void BuildFlatBlocks(gravik::QMG_FILE& qmg, uint32_t countX, uint32_t countZ);

// One encoded block of a small level, for grids whose slots all hold it.
std::string EncodedBlock(gravik::QMG_FILE& qmg);

}  // namespace qmtest
