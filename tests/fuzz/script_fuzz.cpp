// Script files as the game reads them: whatever bytes lie under "scripts/",
// loading them is a log line or a script that ran, never a crash. Runaway
// loops and allocations are cut short so that each input ends quickly.
#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>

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

namespace {

constexpr long kMaxBytes = 64L << 20;

struct Budget {
    long bytes = 0;
};

void* LimitedAlloc(void* ud, void* block, size_t oldSize, size_t newSize) {
    auto* budget = static_cast<Budget*>(ud);
    if (newSize == 0) {
        budget->bytes -= long(oldSize);
        std::free(block);
        return nullptr;
    }
    if (budget->bytes - long(block ? oldSize : 0) + long(newSize) > kMaxBytes) return nullptr;
    void* grown = std::realloc(block, newSize);
    if (grown) budget->bytes += long(newSize) - long(block ? oldSize : 0);
    return grown;
}

void StopRunaway(lua_State* state, lua_Debug*) { luaL_error(state, "instruction budget spent"); }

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
    Budget budget;  // outlives the state, which frees through it
    gravik::LUA_VM vm;
    if (!vm.OpenState()) return 0;
    lua_setallocf(vm.GetState(), LimitedAlloc, &budget);
    lua_sethook(vm.GetState(), StopRunaway, LUA_MASKCOUNT, 1000000);
    vm.InitScripts();  // the natives too, for scripts that call them at load
    vm.LoadScript("input.lua");
    return 0;
}
