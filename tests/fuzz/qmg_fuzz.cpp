// Level files from outside: the ".qmg" reader, every block's decoder, and the
// block encoder over what was decoded.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "engine/log.h"
#include "platform/vfs/vfs.h"
#include "terrain/partition.h"
#include "terrain/qmg_file.h"

namespace {

// A folder of our own, mounted once, holding the input as "levels/fuzz.qmg".
const std::string& Folder() {
    static const std::string folder = [] {
        char name[] = "/tmp/qmg_fuzz.XXXXXX";
        std::string made = mkdtemp(name) ? name : "/tmp";
        mkdir((made + "/levels").c_str(), 0700);
        gravik::DecideLogSwitch(nullptr);  // the messages are formatted, not printed
        vfs::Init();
        vfs::Mount(made.c_str(), nullptr, true);
        return made;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& folder = Folder();
    {
        std::ofstream f(folder + "/levels/fuzz.qmg", std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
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
