// The scripts' string patterns: string.find, string.match, string.gmatch
// (and its old name gfind) and string.gsub, and so the methods of every
// string, run through a matcher of the game's own instead of the library's.
// Patterns mean what they mean in Lua 5.1, but the matcher counts its steps,
// and the bytes it scans, against the running call's instruction budget and
// watches its time: a pattern that would take minutes (or nest deep enough to
// overflow the C stack) stops its call the way an endless loop does (see the
// budgets in lua_vm.h).
#pragma once

#include <cstddef>

struct lua_State;

namespace gravik {

class LUA_VM;

// Longest pattern the matcher takes, and how deeply its items may nest
// (each quantifier, optional item and capture is one level).
constexpr size_t kMaxPatternLength = 4096;
constexpr int kMaxPatternDepth = 200;

// Puts the pattern functions into the state's string table; vm counts their
// steps.
void OpenPatternFunctions(lua_State* state, LUA_VM* vm);

}  // namespace gravik
