// What a script may reach and how far one run may go: the libraries cut
// down to what the budgets can see, and the library functions that catch
// errors or work in C wrapped so that a stopped run stays stopped and C work
// is counted (lua_sandbox.cpp, the table functions in lua_tables.cpp, the
// pattern functions in lua_patterns.cpp), and the budgets of a run
// (instructions, memory, time) with their timer (lua_budget.cpp). Internal
// to scripting/: lua_vm.cpp opens the state and loads the files, this part
// makes the state safe to hand to scripts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

struct lua_State;

namespace vfs {
struct File;
}

namespace gravik {

class LUA_VM;

// Why a call was stopped, as its log line says it.
inline constexpr char kInstructionsSpent[] = "it ran past its budget of instructions";
inline constexpr char kMemorySpent[] = "its memory grew past the budget";
inline constexpr char kTimeSpent[] = "it ran past its time";
// The error a stop raises, kept in the registry under its own address so
// that raising it allocates nothing.
inline constexpr char kStopMessage[] = "script budget spent";

// No registry reference (a nil value, or nothing kept).
constexpr int kNoRef = -1;
// An index that stays valid while values are pushed above it (lua_values.cpp).
int AbsoluteIndex(lua_State* state, int index);

// Instructions between two looks at the budget: the look costs a C call.
constexpr int kHookInstructions = 1000;

// Bytes our C work (a search, a copy) touches for one step of a call's
// instruction budget: a step costs about what a Lua instruction does.
constexpr long kBytesPerStep = 32;
// Steps each native call costs, and a refused one on top: its log line is
// formatted and looked up, about a microsecond.
constexpr long kNativeCallSteps = 10;
constexpr long kRefusalSteps = 200;

// The script file code comes from, by its chunk's source: "@scripts/x.lua"
// (a file the engine loaded) and "=(made in x.lua) ..." (a text a script of
// x.lua compiled as it ran) are both x.lua's; empty for any other source.
std::string FileOfSource(std::string_view source);
// The file of the nearest script function on the state's stack (a native's
// caller, or the code that calls loadstring through pcall); empty when none.
std::string CallingScript(lua_State* state);
// The chunk name a text compiled at run time gets, whatever name it claims:
// the file of the script code that compiled it, and the claimed name after
// it for the errors' sake. A script cannot pass its code off as another file's.
// Written into out (a plain buffer: nothing to destroy if pushing it raises).
constexpr size_t kRunTimeChunkName = 256;
void RunTimeChunkName(lua_State* state, const char* claimed, char (&out)[kRunTimeChunkName]);

inline constexpr char kBinaryRefused[] = "binary chunk refused: code loads only as text";
// A precompiled chunk: its first byte starts no text chunk.
bool IsBinaryChunk(const char* code, size_t size);

// The most source the compiler takes between two looks at the budget. The
// parser's work on a piece grows with what came before it (each term of a
// long chain of "or" walks the chain's list of jumps), so pieces are small:
// the look comes within a few milliseconds even deep into such a chain.
constexpr size_t kSourcePiece = size_t(1) << 10;

// A script file and how far the compiler has read it: a piece at a time,
// each read, unscrambled and charged inside the run, so that the run's time
// bounds the reading too and no more than a piece of the file is ever held.
struct SCRIPT_FILE {
    LUA_VM* vm;
    vfs::File* file;
    uint64_t length;
    const char* chunkName;  // "@" and the file's path: errors and stops name the file
    uint64_t offset = 0;
    bool unreadable = false, binary = false;
    char piece[kSourcePiece] = {};
};
// The script file (light userdata 1, its SCRIPT_FILE) compiled, as a run of
// its own (a closure of the machine): a huge file is stopped at the run's
// time like any script. The function, or nil and the reason.
int CompileScriptFile(lua_State* state);

// While a coroutine runs, the timer's signal hooks it: the thread that runs
// instructions is the one that must stop at the next.
struct RUNNING_THREAD {
    // The thread the signal hooks now; gives the one before.
    static lua_State* Set(LUA_VM* vm, lua_State* thread);
    // The thread looks at the budget at its next instruction.
    static void LookAtNext(lua_State* thread);
};

// The wrappers are closures of the machine (upvalue 1) and, where they wrap
// one, the library's own function (upvalue 2).
LUA_VM* MachineOf(lua_State* state);
// Calls the library's function (upvalue 2) with the arguments; its results
// are the stack.
void CallLibrary(lua_State* state);

// A library function replaced by a wrapper, a closure of the machine and
// the function it replaces.
struct WRAPPER {
    const char* name;
    int (*function)(lua_State* state);
};
// Wraps each function of the global table (all globals when null).
void WrapAll(lua_State* state, LUA_VM* vm, const char* table, std::initializer_list<WRAPPER> wrappers);

// Puts the table library's costly functions (and unpack), charged as they
// work, into the state.
void OpenTableFunctions(lua_State* state, LUA_VM* vm);

// Cuts the state's libraries down to what scripts may reach, wraps what
// catches errors or works in C, and starts the instruction count. After
// luaL_openlibs, before any script runs.
void OpenSandbox(lua_State* state, LUA_VM* vm);

}  // namespace gravik
