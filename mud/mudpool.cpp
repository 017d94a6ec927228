#include "mud/mudpool.h"

#include "terrain/qmg_file.h"

namespace gravik {

MUDPOOL::MUDPOOL(const QMG_BLOCKS& grid)
    : numBlocksX(grid.numBlocksX), numBlocksZ(grid.numBlocksZ), blocks(size_t(grid.numBlocksX) * grid.numBlocksZ) {}

}  // namespace gravik
