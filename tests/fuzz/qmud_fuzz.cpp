// The player's mud data from outside: the ".qmud" reader into a mud pool of
// 2 x 2 blocks, then written back.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "mud/mudpool.h"
#include "engine/log.h"
#include "platform/vfs/vfs.h"
#include "terrain/qmg_file.h"
#include "terrain/user_data.h"

namespace {

// A folder of our own as the write directory, holding "Data_Default/fuzz.qmud".
const std::string& Folder() {
    static const std::string folder = [] {
        char name[] = "/tmp/qmud_fuzz.XXXXXX";
        std::string made = mkdtemp(name) ? name : "/tmp";
        mkdir((made + "/Data_Default").c_str(), 0700);
        gravik::DecideLogSwitch(nullptr);  // the messages are formatted, not printed
        vfs::Init();
        vfs::SetWriteDir(made.c_str());
        vfs::Mount(made.c_str(), nullptr, true);
        return made;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& folder = Folder();
    {
        std::ofstream f(folder + "/Data_Default/fuzz.qmud", std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    gravik::QMG_FILE qmg;
    qmg.blocks.CreateSlots(2, 2);
    gravik::MUDPOOL pool(qmg.blocks);
    if (gravik::LoadTerrainUserData("fuzz", &pool)) gravik::SaveTerrainUserData("fuzz_again", &pool);
    return 0;
}
