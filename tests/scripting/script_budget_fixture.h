// The script machine with the engine's natives, as the budget suites use
// it: a caller with a table of its own, a fresh session per test, script
// files written as the game ships them, and the thread's CPU clock.
#pragma once

#include <gtest/gtest.h>
#include <lua5.1/lua.h>

#include <ctime>
#include <string>

#include "engine/log.h"
#include "scripting/lua_vm.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_vfs.h"

namespace scripttest {

using gravik::LUA_NATIVE_ENTRY;
using gravik::LUA_VM;
using gravik::LUA_VM_ENTITY;
using qmtest::LogCapture;

// A truck or the game logic as the machine sees them: a caller with a table of its own.
class CALLER : public LUA_VM_ENTITY {
public:
    ~CALLER() override { Detach(); }
    void OnVMInit(LUA_VM* vm) override {
        vm->PushNewTable();
        ref = vm->CreateRegistryRef();
    }
    void OnVMClose(LUA_VM* vm) override {
        vm->ReleaseRegistryRef(ref);
        ref = -1;
    }
    // One frame: the caller's function with its table; false when it failed or was not called.
    bool Frame(const char* function) {
        LUA_VM* vm = GetVM();
        if (!vm->SelectFunction(function, this)) return false;
        vm->PushRegistryRef(ref);
        vm->PushFloat(1.0f / 60);
        return vm->CallFunction(2);
    }
    int ref = -1;
};

constexpr int kNoTimeLimit = 1'000'000'000;

class ScriptBudget : public qmtest::TempVfsTest {
protected:
    void SetUp() override {
        TempVfsTest::SetUp();
        ASSERT_TRUE(MountFolder(""));
        // The instruction and memory charges decide, however fast the
        // machine is; tests of the time limit set one of their own.
        vm.SetCallTime(kNoTimeLimit, kNoTimeLimit);
        Reopen();
    }
    // A new session: nothing stopped or switched off, the engine's natives registered.
    void Reopen() {
        vm.CloseState();
        ASSERT_TRUE(vm.OpenState());
        for (const LUA_NATIVE_ENTRY& native : gravik::GetEngineNatives())
            vm.RegisterFunction(native.m_Global, native.m_Native);
    }
    void Load(const char* name, const std::string& code) {
        WriteScrambled(std::string("scripts/") + name, code);
        LogCapture quiet;
        ASSERT_TRUE(vm.LoadScript(name));
    }
    double Global(const char* name) {
        lua_getglobal(vm.GetState(), name);
        const double n = lua_tonumber(vm.GetState(), -1);
        lua_pop(vm.GetState(), 1);
        return n;
    }

    LUA_VM vm;
};

// CPU time the test's thread has used, for bounds on how late a stop comes.
inline double CpuMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Only the time stops these calls: no count of instructions would.
constexpr long kUncounted = 1'000'000'000'000'000;
// Play's limit in these tests, and how late a stop may come on a slow
// machine: one library call, not the seconds these runaways took before.
constexpr int kTightMilliseconds = 30;
constexpr double kLateMilliseconds = 400;

}  // namespace scripttest
