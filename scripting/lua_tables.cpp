// The table library's functions that work in C over a whole table, and
// unpack, each charged as it works: a sort, an insert at the front, a join or
// a walk over many keys stops its call at the call's time like any loop.
#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "scripting/lua_sandbox.h"
#include "scripting/lua_vm.h"

// The Lua side raises errors with longjmp: nothing here holds an object with
// a destructor while a Lua function may be called or an error raised.

namespace gravik {

namespace {

// The most values unpack hands out at once: what Lua's C stack may hold
// (8000) with room for the call's own values.
constexpr int kMaxUnpack = 7900;

// Elements a table function moves or walks between two charges.
constexpr int kElementsPerCharge = 1024;

// The comparison table.sort makes when the script gives none: charged by
// the bytes two texts compare over.
int LessCharged(lua_State* state) {
    long steps = 1;
    if (lua_type(state, 1) == LUA_TSTRING && lua_type(state, 2) == LUA_TSTRING)
        steps += long(std::min(lua_objlen(state, 1), lua_objlen(state, 2)) / kBytesPerStep);
    MachineOf(state)->ChargeSteps(state, steps);
    lua_pushboolean(state, lua_lessthan(state, 1, 2));
    return 1;
}

// table.sort (t [, comp]): the library's, with every comparison charged; a
// script's own comparison is counted as instructions.
int SortCharged(lua_State* state) {
    luaL_checktype(state, 1, LUA_TTABLE);
    MachineOf(state)->ChargeSteps(state, 1 + long(lua_objlen(state, 1)));
    if (lua_isnoneornil(state, 2)) {
        lua_settop(state, 1);
        lua_pushvalue(state, lua_upvalueindex(1));
        lua_pushcclosure(state, LessCharged, 1);
    }
    CallLibrary(state);
    return 0;
}

// t[to] = t[from] for each step of a table.insert or table.remove, charged.
void MoveCharged(lua_State* state, LUA_VM* vm, int from, int to, int& moved) {
    if (++moved % kElementsPerCharge == 0) vm->ChargeSteps(state, kElementsPerCharge);
    lua_rawgeti(state, 1, from);
    lua_rawseti(state, 1, to);
}

// table.insert (t, [pos,] value), as the library does it.
int InsertCharged(lua_State* state) {
    LUA_VM* vm = MachineOf(state);
    luaL_checktype(state, 1, LUA_TTABLE);
    int end = int(lua_objlen(state, 1)) + 1;  // the first empty element
    int position = end;
    int moved = 0;
    switch (lua_gettop(state)) {
        case 2: break;
        case 3:
            position = luaL_checkint(state, 2);
            end = std::max(end, position);
            for (int i = end; i > position; --i) MoveCharged(state, vm, i - 1, i, moved);
            break;
        default: return luaL_error(state, "wrong number of arguments to 'insert'");
    }
    lua_rawseti(state, 1, position);
    return 0;
}

// table.remove (t [, pos]), as the library does it.
int RemoveCharged(lua_State* state) {
    LUA_VM* vm = MachineOf(state);
    luaL_checktype(state, 1, LUA_TTABLE);
    const int end = int(lua_objlen(state, 1));
    int position = luaL_optint(state, 2, end);
    if (!(1 <= position && position <= end)) return 0;
    lua_rawgeti(state, 1, position);
    int moved = 0;
    for (; position < end; ++position) MoveCharged(state, vm, position + 1, position, moved);
    lua_pushnil(state);
    lua_rawseti(state, 1, end);
    return 1;
}

// table.maxn (t): every key walked, charged.
int MaxNCharged(lua_State* state) {
    LUA_VM* vm = MachineOf(state);
    luaL_checktype(state, 1, LUA_TTABLE);
    lua_Number most = 0;
    int walked = 0;
    lua_pushnil(state);
    while (lua_next(state, 1)) {
        lua_pop(state, 1);
        if (lua_type(state, -1) == LUA_TNUMBER) most = std::max(most, lua_tonumber(state, -1));
        if (++walked % kElementsPerCharge == 0) vm->ChargeSteps(state, kElementsPerCharge);
    }
    lua_pushnumber(state, most);
    return 1;
}

// table.concat (t [, sep [, i [, j]]]), as the library does it, each element
// charged; the bytes joined are the allocator's to charge.
int ConcatCharged(lua_State* state) {
    LUA_VM* vm = MachineOf(state);
    size_t separatorSize = 0;
    const char* separator = luaL_optlstring(state, 2, "", &separatorSize);
    luaL_checktype(state, 1, LUA_TTABLE);
    int i = luaL_optint(state, 3, 1);
    const int last = luaL_opt(state, luaL_checkint, 4, int(lua_objlen(state, 1)));
    luaL_Buffer joined;
    luaL_buffinit(state, &joined);
    for (; i <= last; ++i) {
        if (i % kElementsPerCharge == 0) vm->ChargeSteps(state, kElementsPerCharge);
        lua_rawgeti(state, 1, i);
        if (!lua_isstring(state, -1))
            return luaL_error(state, "invalid value (at index %d) in table for 'concat'", i);
        luaL_addvalue(&joined);
        if (i == last) break;  // i + 1 may not be an int
        luaL_addlstring(&joined, separator, separatorSize);
    }
    luaL_pushresult(&joined);
    return 1;
}

// unpack (t [, i [, j]]): the library counts the values in an int, which
// overflows for a range as wide as the ints; at most kMaxUnpack values.
int UnpackBounded(lua_State* state) {
    LUA_VM* vm = MachineOf(state);
    luaL_checktype(state, 1, LUA_TTABLE);
    const double first = std::trunc(luaL_optnumber(state, 2, 1));
    const double last =
        std::trunc(lua_isnoneornil(state, 3) ? double(lua_objlen(state, 1)) : luaL_checknumber(state, 3));
    if (!(first <= last)) return 0;
    const double count = last - first + 1;
    if (!(count <= kMaxUnpack) || !lua_checkstack(state, int(count))) {
        char reason[96];  // Lua's own formatting knows no %g
        std::snprintf(reason, sizeof(reason), "too many results to unpack (%.14g, at most %d)", count, kMaxUnpack);
        return luaL_error(state, "%s", reason);
    }
    vm->ChargeSteps(state, long(count));
    for (int i = 0; i < int(count); ++i) {
        lua_pushnumber(state, first + i);
        lua_rawget(state, 1);
    }
    return int(count);
}

}  // namespace

void OpenTableFunctions(lua_State* state, LUA_VM* vm) {
    WrapAll(state, vm, nullptr, {{"unpack", UnpackBounded}});
    WrapAll(state, vm, "table",
            {{"concat", ConcatCharged},
             {"sort", SortCharged},
             {"insert", InsertCharged},
             {"remove", RemoveCharged},
             {"maxn", MaxNCharged}});
}

}  // namespace gravik
