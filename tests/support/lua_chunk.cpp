/*
 * Runs Lua chunks and reads globals back as text, turning a chunk's error into a test failure.
 */
#include "tests/support/lua_chunk.h"

#include <gtest/gtest.h>
#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>

namespace qmtest {

bool RunLua(lua_State* state, const std::string& code) {
    if (luaL_dostring(state, code.c_str()) == 0) return true;
    ADD_FAILURE() << lua_tostring(state, -1);
    lua_pop(state, 1);
    return false;
}

std::string LuaGlobalText(lua_State* state, const char* name) {
    lua_getglobal(state, name);
    const char* s = lua_tostring(state, -1);
    // Copied before the pop, after which Lua may collect the string.
    std::string text = s ? s : "(nil)";
    lua_pop(state, 1);
    return text;
}

}  // namespace qmtest
