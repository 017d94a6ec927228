// Bounds for fuzz targets that run scripts from their input: the script
// machine's own call budgets and time, tightened so that a runaway loop,
// allocation or library call ends the input quickly.
#pragma once

#include <cstddef>

#include "scripting/lua_vm.h"

namespace qmfuzz {

inline void LimitLua(gravik::LUA_VM& vm, long instructions) {
    vm.SetCallBudget(instructions, size_t(64) << 20);
    vm.SetCallTime(10, 10);
}

}  // namespace qmfuzz
