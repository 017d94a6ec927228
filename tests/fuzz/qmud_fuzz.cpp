// The player's mud data from outside: the ".qmud" reader into a mud pool of
// 2 x 2 blocks, then written back.
#include <cstddef>
#include <cstdint>

#include "mud/mudpool.h"
#include "terrain/qmg_file.h"
#include "terrain/user_data.h"
#include "tests/fuzz/fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qmfuzz::WriteInput(qmfuzz::Folder("Data_Default", true), "Data_Default/fuzz.qmud", data, size);
    gravik::QMG_FILE qmg;
    qmg.blocks.CreateSlots(2, 2);
    gravik::MUDPOOL pool(qmg.blocks);
    if (gravik::LoadTerrainUserData("fuzz", &pool)) gravik::SaveTerrainUserData("fuzz_again", &pool);
    return 0;
}
