// What a script may reach and how far one call may go, in one place: the
// libraries cut down to what the budgets can see, the library functions that
// catch errors or work in C wrapped so that a stopped call stays stopped and
// C work is counted, and the budgets of a call (instructions, memory, time),
// whose LUA_VM members live in lua_sandbox.cpp. Internal to scripting/:
// lua_vm.cpp opens the state and loads the files, this part makes the state
// safe to hand to scripts.
#pragma once

#include <cstddef>

struct lua_State;

namespace gravik {

class LUA_VM;

// Why a call was stopped, as its log line says it.
inline constexpr char kInstructionsSpent[] = "it ran past its budget of instructions";
inline constexpr char kMemorySpent[] = "its memory grew past the budget";
inline constexpr char kTimeSpent[] = "it ran past its time";

// Bytes our C work (a search, a copy) touches for one step of a call's
// instruction budget: a step costs about what a Lua instruction does.
constexpr long kBytesPerStep = 32;
// Steps each native call costs, and a refused one on top: its log line is
// formatted and looked up, about a microsecond.
constexpr long kNativeCallSteps = 10;
constexpr long kRefusalSteps = 200;

inline constexpr char kBinaryRefused[] = "binary chunk refused: code loads only as text";
// A precompiled chunk: its first byte starts no text chunk.
bool IsBinaryChunk(const char* code, size_t size);

// Cuts the state's libraries down to what scripts may reach, wraps what
// catches errors or works in C, and starts the instruction count. After
// luaL_openlibs, before any script runs.
void OpenSandbox(lua_State* state, LUA_VM* vm);

}  // namespace gravik
