// Lua for tests of the script machine: run a chunk, read a global back.
#pragma once

#include <string>

struct lua_State;

namespace qmtest {

// Runs code; a failure is a test failure with Lua's message, and false.
bool RunLua(lua_State* state, const std::string& code);
// The global as text ("(nil)" for nil and for what has no text: booleans, tables).
std::string LuaGlobalText(lua_State* state, const char* name);

}  // namespace qmtest
