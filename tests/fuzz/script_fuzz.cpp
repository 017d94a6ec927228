// Script files as the game reads them: whatever bytes lie under "scripts/",
// loading them is a log line or a script that ran, never a crash. Runaway
// loops and allocations are cut short so that each input ends quickly.

#include <cstdint>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/log.h"
#include "engine/scramble.h"
#include "platform/vfs/vfs.h"
#include "scripting/lua_vm.h"
#include "tests/fuzz/fuzz_lua.h"

namespace {

std::filesystem::path Folder() {
    static std::filesystem::path folder = [] {
        std::filesystem::path p = std::filesystem::temp_directory_path() / ("qm_script_fuzz_" + std::to_string(getpid()));
        std::filesystem::create_directories(p / "scripts");
        gravik::DecideLogSwitch(nullptr);  // quiet
        vfs::Init();
        vfs::Mount(p.c_str(), nullptr, true);
        return p;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    gravik::ScrambleBytes(bytes.data(), bytes.size());
    {
        std::ofstream out(Folder() / "scripts" / "input.lua", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    gravik::LUA_VM vm;
    if (!vm.OpenState()) return 0;
    qmfuzz::LimitLua(vm, 1000000);
    vm.InitScripts();  // the natives too, for scripts that call them at load
    vm.LoadScript("input.lua");
    return 0;
}
