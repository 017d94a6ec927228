// Truck class files from the data: any bytes as "classes/trucks/<name>.xml"
// through the template reader, which must refuse or load them without harm.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "engine/files.h"
#include "platform/vfs/vfs.h"
#include "vehicles/truck_template.h"

namespace {

// A folder of its own mounted once; the input is written there as the class file.
const std::filesystem::path& Folder() {
    static const std::filesystem::path folder = [] {
        auto p = std::filesystem::temp_directory_path() / ("qm_fuzz_truck_" + std::to_string(getpid()));
        std::filesystem::create_directories(p / "classes" / "trucks");
        vfs::Init();
        vfs::Mount(p.c_str(), nullptr, true);
        gravik::g_UnscrambleDataFiles = false;  // the bytes as the reader sees them after unscrambling
        return p;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream f(Folder() / "classes" / "trucks" / "fuzz.xml", std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    if (gravik::TRUCK_TEMPLATE* t = gravik::TRUCK_TEMPLATE::Load("classes/trucks/fuzz.xml")) t->Release();
    return 0;
}
