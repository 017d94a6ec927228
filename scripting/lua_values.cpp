// Values between the engine and the state: what the engine pushes for a
// script (numbers, vectors, arrays), the stack and registry it keeps them
// in, and the natives' argument getters, which refuse a value of the wrong
// kind with a bounded log line instead of raising.
#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>

#include "scripting/lua_sandbox.h"
#include "scripting/lua_vm.h"

namespace gravik {

// Turns an index counted from the top into one counted from the bottom: with five values on the
// stack, -1 becomes 5 and -2 becomes 4. Positive indices pass unchanged, and so do pseudo-indices
// (the registry and those below it, upvalues included), which name no stack slot.
int AbsoluteIndex(lua_State* state, int index) {
    return index > 0 || index <= LUA_REGISTRYINDEX ? index : lua_gettop(state) + index + 1;
}

// ---- pushing values ----

bool LUA_VM::Room(int values) { return m_State && lua_checkstack(m_Running, values); }

// Lua keeps only the address as light userdata: it neither owns nor frees the object, which must
// outlive each use a script makes of it.
void LUA_VM::PushPointer(const void* pointer) {
    if (Room(1)) lua_pushlightuserdata(m_Running, const_cast<void*>(pointer));
}

void LUA_VM::PushFloat(float value) {
    if (Room(1)) lua_pushnumber(m_Running, lua_Number(value));
}

void LUA_VM::PushInt(int value) {
    if (Room(1)) lua_pushnumber(m_Running, lua_Number(value));
}

void LUA_VM::PushBool(bool value) {
    if (Room(1)) lua_pushboolean(m_Running, value ? 1 : 0);
}

// lua_pushstring copies up to the first zero byte, so the caller's buffer may go afterwards; a
// null text arrives as nil.
void LUA_VM::PushString(const char* text) {
    if (Room(1)) lua_pushstring(m_Running, text);
}

// The position returned counts from the bottom, so it still names the table while keys and values
// are pushed above it.
int LUA_VM::PushNewTable() {
    if (!Room(1)) return GetTop();
    lua_newtable(m_Running);
    return lua_gettop(m_Running);
}

void LUA_VM::PushVec2(const pm::Vec2& v) {
    int table = PushNewTable();
    SetTableNumber("x", table, v.x);
    SetTableNumber("y", table, v.y);
}

void LUA_VM::PushVec3(const pm::Vec3& v) {
    int table = PushNewTable();
    SetTableNumber("x", table, v.x);
    SetTableNumber("y", table, v.y);
    SetTableNumber("z", table, v.z);
}

void LUA_VM::PushVec4(const pm::Vec4& v) {
    int table = PushNewTable();
    SetTableNumber("x", table, v.x);
    SetTableNumber("y", table, v.y);
    SetTableNumber("z", table, v.z);
    SetTableNumber("w", table, v.w);
}

int LUA_VM::PushRegistryRef(int ref) {
    if (!Room(1)) return GetTop();
    lua_rawgeti(m_Running, LUA_REGISTRYINDEX, ref);
    return lua_gettop(m_Running);
}

// Lua arrays start at 1 and the pusher's items at 0: a count of 3 sets keys 1, 2, 3 from items 0,
// 1, 2. The pusher must leave exactly one value, since SetTable takes the key and value from the
// top.
int LUA_VM::PushArrayTable(ITEM_PUSHER itemPusher, int count, void* context) {
    int table = PushNewTable();
    if (!m_State) return count;
    for (int i = 1; i <= count; ++i) {
        PushInt(i);
        itemPusher(context, i - 1);
        SetTable(table);
    }
    return count;
}

int LUA_VM::PushFloatArray(std::span<const float> values) {
    return PushArray(int(values.size()), [&](int i) { PushFloat(values[size_t(i)]); });
}

int LUA_VM::PushVec3Array(std::span<const pm::Vec3> values) {
    return PushArray(int(values.size()), [&](int i) { PushVec3(values[size_t(i)]); });
}

// ---- stack and registry ----

int LUA_VM::GetTop() const { return m_State ? lua_gettop(m_Running) : 0; }

void LUA_VM::Pop(int count) {
    if (m_State) lua_pop(m_Running, count);
}

// luaL_ref pops the value it stores. The registry then keeps it from being collected until
// ReleaseRegistryRef is given the number.
int LUA_VM::CreateRegistryRef() {
    if (!m_State) return kNoRef;
    int ref = luaL_ref(m_Running, LUA_REGISTRYINDEX);
    // A nil value gets no reference of its own; -1 already means none.
    return ref == LUA_REFNIL || ref == LUA_NOREF ? kNoRef : ref;
}

// A released number may be handed out again by a later luaL_ref, so its holder must forget it
// here.
void LUA_VM::ReleaseRegistryRef(int ref) {
    if (m_State && ref != kNoRef) luaL_unref(m_Running, LUA_REGISTRYINDEX, ref);
}

// ---- argument getters ----

const char* LUA_VM::GetTypeName(int index) const {
    if (!m_State) return "unknown";
    lua_State* state = m_Running;
    if (lua_type(state, index) == LUA_TNIL) return "nil";
    // lua_isnumber also takes a string that reads as a number, so "12" is named a number, in line
    // with what GetFloat and GetInt accept. A missing argument is not nil to lua_type and ends as
    // unknown.
    if (lua_isnumber(state, index)) return "number";
    if (lua_type(state, index) == LUA_TSTRING) return "string";
    if (lua_isuserdata(state, index)) return "pointer";
    if (lua_istable(state, index)) return "table";
    if (lua_isboolean(state, index)) return "boolean";
    return "unknown";
}

// The result is false in every case, so a getter can return the refusal directly; its out value
// stays as it was.
bool LUA_VM::Refuse(const char* expected, int index, const char* context) {
    LogRefusal("Lua| %s expected at %d, got %s (%s).", expected, index, GetTypeName(index), context);
    return false;
}

bool LUA_VM::GetPointer(int index, void*& out, const char* context) {
    // An explicit nil is a valid null pointer, as lua_touserdata gives null for it; an argument
    // left out has another type and is refused.
    if (m_State && (lua_isuserdata(m_Running, index) || lua_type(m_Running, index) == LUA_TNIL)) {
        out = lua_touserdata(m_Running, index);
        return true;
    }
    return Refuse("Pointer", index, context);
}

bool LUA_VM::GetBool(int index, bool& out, const char* context) {
    // Only a real boolean passes: nil and numbers are refused, though Lua itself would give them a
    // truth value.
    if (m_State && lua_isboolean(m_Running, index)) {
        out = lua_toboolean(m_Running, index) != 0;
        return true;
    }
    return Refuse("Bool", index, context);
}

bool LUA_VM::GetFloat(int index, float& out, const char* context) {
    if (m_State && lua_isnumber(m_Running, index)) {
        out = float(lua_tonumber(m_Running, index));
        return true;
    }
    return Refuse("Float", index, context);
}

bool LUA_VM::GetInt(int index, int& out, const char* context) {
    if (m_State && lua_isnumber(m_Running, index)) {
        // A fraction is not refused: lua_tointeger cuts it down to an integer.
        out = int(lua_tointeger(m_Running, index));
        return true;
    }
    return Refuse("Int", index, context);
}

bool LUA_VM::GetString(int index, const char*& out, const char* context) {
    if (m_State && lua_isstring(m_Running, index)) {
        // A number is accepted too, but lua_tostring turns it into a string in its stack slot. Lua
        // owns the text, so the pointer holds only while that string stays reachable.
        out = lua_tostring(m_Running, index);
        return true;
    }
    return Refuse("String", index, context);
}

bool LUA_VM::GetTable(int index, const void*& out, const char* context) {
    if (m_State && lua_istable(m_Running, index)) {
        // The address serves only to identify the table; Lua has no way back from it to the value.
        out = lua_topointer(m_Running, index);
        return true;
    }
    return Refuse("Table", index, context);
}

// Needs an absolute table index, because the field name is pushed before the lookup. A refusal is
// logged at index -1, the field's own slot, so the context has to tell which call it was.
bool LUA_VM::ReadVectorField(int table, const char* field, float& out, const char* context) {
    if (!Room(1)) return false;
    lua_pushstring(m_Running, field);
    lua_gettable(m_Running, table);
    bool ok = GetFloat(-1, out, context);
    lua_pop(m_Running, 1);
    return ok;
}

bool LUA_VM::ReadVector(int index, const char* kind, std::initializer_list<std::pair<const char*, float*>> fields,
                        const char* context) {
    if (!m_State || !lua_istable(m_Running, index)) return Refuse(kind, index, context);
    // With three values on the stack, -1 becomes 3; left relative, it would name the pushed field
    // name instead of the table.
    int table = AbsoluteIndex(m_Running, index);
    // Every field is read even after a bad one, each reporting itself.
    bool ok = true;
    // The read stands left of && so that an earlier failure cannot skip it. With a bad x and a
    // good y, y is still written although the result is false.
    for (const auto& [name, out] : fields) ok = ReadVectorField(table, name, *out, context) && ok;
    return ok;
}

bool LUA_VM::GetVec3(int index, pm::Vec3& out, const char* context) {
    return ReadVector(index, "Vec3", {{"x", &out.x}, {"y", &out.y}, {"z", &out.z}}, context);
}

bool LUA_VM::GetVec2(int index, pm::Vec2& out, const char* context) {
    return ReadVector(index, "Vec2", {{"x", &out.x}, {"y", &out.y}}, context);
}

}  // namespace gravik
