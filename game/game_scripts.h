// The natives that reach the game system, registered after "game_logic.lua".
#pragma once

#include <span>

#include "scripting/lua_vm.h"

namespace gravik {

// In their registration order.
std::span<const LUA_NATIVE_ENTRY> GetGameLogicNatives();
// The lights scripts created and did not delete, taken out of the first scene and deleted.
void DeleteScriptLights();

}  // namespace gravik
