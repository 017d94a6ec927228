// A native's argument check: its parameters are read in order, each by the
// VM's getter of its type, before the native does anything.
//
//   const char* text = nullptr;
//   if (!NATIVE_ARGS(vm, "gravik::WriteLog").String(text).Done()) return 0;
//
// A missing required argument logs "Not enough arguments" with its position
// and fails the call, as a wrong type does; a missing optional one keeps the
// value the caller gave its output. Arguments beyond the last parameter log
// "Extra arguments ingored" once and are not read. Each of these lines is a
// refusal, logged once per caller (LUA_VM::LogRefusal). Holds nothing with a
// destructor, so a Lua error raised while it reads skips nothing.
#pragma once

#include <algorithm>
#include <cstddef>

#include "engine/log.h"
#include "scripting/lua_vm.h"

namespace gravik {

class NATIVE_ARGS {
public:
    NATIVE_ARGS(LUA_VM* vm, const char* context) : m_VM(vm), m_Context(context), m_Count(vm->GetTop()) {}

    NATIVE_ARGS& Pointer(void*& out) { return Take(true, &LUA_VM::GetPointer, out); }
    NATIVE_ARGS& Bool(bool& out) { return Take(true, &LUA_VM::GetBool, out); }
    NATIVE_ARGS& Float(float& out) { return Take(true, &LUA_VM::GetFloat, out); }
    NATIVE_ARGS& Int(int& out) { return Take(true, &LUA_VM::GetInt, out); }
    NATIVE_ARGS& String(const char*& out) { return Take(true, &LUA_VM::GetString, out); }
    NATIVE_ARGS& Vec3(pm::Vec3& out) { return Take(true, &LUA_VM::GetVec3, out); }
    NATIVE_ARGS& Vec2(pm::Vec2& out) { return Take(true, &LUA_VM::GetVec2, out); }

    NATIVE_ARGS& OptBool(bool& out) { return Take(false, &LUA_VM::GetBool, out); }
    NATIVE_ARGS& OptFloat(float& out) { return Take(false, &LUA_VM::GetFloat, out); }
    NATIVE_ARGS& OptInt(int& out) { return Take(false, &LUA_VM::GetInt, out); }
    NATIVE_ARGS& OptString(const char*& out) { return Take(false, &LUA_VM::GetString, out); }
    NATIVE_ARGS& OptVec3(pm::Vec3& out) { return Take(false, &LUA_VM::GetVec3, out); }

    // Reports surplus arguments; true when every argument was there and of its type.
    bool Done();

private:
    template <class T>
    NATIVE_ARGS& Take(bool required, bool (LUA_VM::*get)(int, T&, const char*), T& out) {
        ++m_Position;
        if (m_Position <= m_Count) m_Ok = (m_VM->*get)(m_Position, out, m_Context) && m_Ok;
        else if (required) Missing();
        return *this;
    }
    void Missing();

    LUA_VM* m_VM;
    const char* m_Context;
    int m_Count;
    int m_Position = 0;
    bool m_Ok = true;
};

// A native whose system the game does not have yet: registered all the same,
// it refuses every call with a log line, so a script that reaches it is told.
template <size_t N>
struct NATIVE_GLOBAL_NAME {
    char text[N];
    constexpr NATIVE_GLOBAL_NAME(const char (&name)[N]) { std::copy_n(name, N, text); }
};

template <NATIVE_GLOBAL_NAME Global>
int NativeNotAvailable(LUA_VM* vm) {
    vm->LogRefusal("Lua| %s is not available yet, call refused.", Global.text);
    return 0;
}

#define QM_NATIVE_NOT_AVAILABLE(global) {global, &::gravik::NativeNotAvailable<global>}

}  // namespace gravik
