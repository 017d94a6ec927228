// Bounds for fuzz targets that run scripts from their input: the script
// machine's own call budgets, tightened so that a runaway loop or allocation
// ends the input quickly.
#pragma once

#include <cstddef>

#include "scripting/lua_vm.h"

namespace qmfuzz {

inline void LimitLua(gravik::LUA_VM& vm, long instructions) { vm.SetCallBudget(instructions, size_t(64) << 20); }

}  // namespace qmfuzz
