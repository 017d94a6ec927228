// Bounds for fuzz targets that run scripts from their input: a memory budget
// for the state and an instruction budget after which the running code fails,
// so that a runaway loop or allocation ends the input quickly.
#pragma once

#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>

#include <cstddef>
#include <cstdlib>

namespace qmfuzz {

struct LUA_BUDGET {
    long bytes = 0;
    long limit = 64L << 20;
};

inline void* LimitedAlloc(void* ud, void* block, size_t oldSize, size_t newSize) {
    auto* budget = static_cast<LUA_BUDGET*>(ud);
    if (newSize == 0) {
        budget->bytes -= long(oldSize);
        std::free(block);
        return nullptr;
    }
    if (budget->bytes - long(block ? oldSize : 0) + long(newSize) > budget->limit) return nullptr;
    void* grown = std::realloc(block, newSize);
    if (grown) budget->bytes += long(newSize) - long(block ? oldSize : 0);
    return grown;
}

inline void StopRunaway(lua_State* state, lua_Debug*) { luaL_error(state, "instruction budget spent"); }

// The budget must outlive the state, which frees through it.
inline void LimitLua(lua_State* state, LUA_BUDGET& budget, int instructions) {
    lua_setallocf(state, LimitedAlloc, &budget);
    lua_sethook(state, StopRunaway, LUA_MASKCOUNT, instructions);
}

}  // namespace qmfuzz
