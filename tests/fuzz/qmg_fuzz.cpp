// Level files from outside: the ".qmg" reader, every block's decoder, and the
// block encoder over what was decoded.
#include <cstddef>
#include <cstdint>

#include "terrain/partition.h"
#include "terrain/qmg_file.h"
#include "tests/fuzz/fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qmfuzz::WriteInput(qmfuzz::Folder("levels", false), "levels/fuzz.qmg", data, size);
    gravik::QMG_FILE qmg;
    gravik::TERRAIN_PARTITION partition;
    if (!gravik::LoadQMGFile(qmg, partition, nullptr, "levels/fuzz.qmg")) return 0;
    gravik::QMG_BLOCKS& grid = qmg.blocks;
    for (uint32_t x = 0; x < grid.numBlocksX; ++x)
        for (uint32_t z = 0; z < grid.numBlocksZ; ++z) {
            const uint32_t key = gravik::MakeBlockKey(x, z);
            if (grid.LoadBlock(key)) gravik::BlockSerialize(*grid.GetSlot(key));
            grid.MarkUnused(key);
        }
    grid.UnloadAllBlocks();
    return 0;
}
