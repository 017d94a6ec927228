#include "scripting/lua_sandbox.h"

#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/os/clock.h"
#include "scripting/lua_patterns.h"
#include "scripting/lua_vm.h"

// The Lua side raises errors with longjmp: nothing here holds an object with
// a destructor while a Lua function may be called or an error raised.

namespace gravik {

namespace {

// Instructions between two looks at the budget: the look costs a C call.
constexpr int kHookInstructions = 1000;
// The state as a whole never outgrows this while a script runs.
constexpr size_t kStateMemory = size_t(256) << 20;
// The most values unpack hands out at once: what Lua's C stack may hold
// (8000) with room for the call's own values.
constexpr int kMaxUnpack = 7900;
// Bytes string.rep copies between two looks at the budget.
constexpr size_t kRepeatPiece = size_t(1) << 20;
// A text no call could ever hold: string.rep refuses it before it allocates.
constexpr double kMaxRepeat = double(size_t(1) << 40);

// The wrappers below are closures of the machine (upvalue 1) and, where they
// wrap one, the library's own function (upvalue 2).
LUA_VM* MachineOf(lua_State* state) { return static_cast<LUA_VM*>(lua_touserdata(state, lua_upvalueindex(1))); }

// Calls the library's function (upvalue 2) with the arguments; its results
// are the stack.
void CallLibrary(lua_State* state) {
    lua_pushvalue(state, lua_upvalueindex(2));
    lua_insert(state, 1);
    lua_call(state, lua_gettop(state) - 1, LUA_MULTRET);
}

// ---- loading code ----

constexpr char kBinaryChunk = '\x1b';

// A text chunk compiled onto the stack: the function, or nil and the reason.
int LoadChunk(lua_State* state, const char* code, size_t size, const char* name) {
    if (IsBinaryChunk(code, size)) {
        lua_pushnil(state);
        lua_pushstring(state, kBinaryRefused);
        return 2;
    }
    if (luaL_loadbuffer(state, code, size, name) == 0) return 1;
    lua_pushnil(state);
    lua_insert(state, -2);
    return 2;
}

// loadstring (text [, name]), text only.
int LoadText(lua_State* state) {
    size_t size = 0;
    const char* code = luaL_checklstring(state, 1, &size);
    const char* name = luaL_optstring(state, 2, code);
    return LoadChunk(state, code, size, name);
}

// load (reader [, name]): the reader's pieces joined, then loaded as text.
int LoadPieces(lua_State* state) {
    luaL_checktype(state, 1, LUA_TFUNCTION);
    const char* name = luaL_optstring(state, 2, "=(load)");
    lua_settop(state, 2);
    luaL_Buffer code;
    luaL_buffinit(state, &code);
    for (;;) {
        lua_pushvalue(state, 1);
        lua_call(state, 0, 1);
        if (lua_isnil(state, -1) || (lua_isstring(state, -1) && lua_objlen(state, -1) == 0)) {
            lua_pop(state, 1);
            break;
        }
        if (!lua_isstring(state, -1)) {
            lua_pop(state, 1);
            luaL_pushresult(&code);
            lua_pushnil(state);
            lua_pushstring(state, "reader function must return a string");
            return 2;
        }
        luaL_addvalue(&code);
    }
    luaL_pushresult(&code);
    size_t size = 0;
    const char* text = lua_tolstring(state, -1, &size);
    return LoadChunk(state, text, size, name);
}

// ---- what catches errors: a stop goes on ----

// pcall (f, ...): the library's, except that a stopped call stays stopped.
int ProtectedCall(lua_State* state) {
    LUA_VM* vm = MachineOf(state);
    luaL_checkany(state, 1);
    const int status = lua_pcall(state, lua_gettop(state) - 1, LUA_MULTRET, 0);
    if (vm->IsCallStopped()) return vm->RaiseStop(state);
    lua_pushboolean(state, status == 0);
    lua_insert(state, 1);
    return lua_gettop(state);
}

// The handler xpcall runs: the script's (upvalue 2), except for a stop, which
// goes on as it came. Lua runs a handler for an error raised in the count's
// hook with the hook off, so a script's handler would loop uncounted.
int GuardedHandler(lua_State* state) {
    if (MachineOf(state)->IsCallStopped()) return 1;
    lua_pushvalue(state, lua_upvalueindex(2));
    lua_insert(state, 1);
    lua_call(state, lua_gettop(state) - 1, 1);
    return 1;
}

// xpcall (f, handler): the library's, with the handler guarded.
int ProtectedCallWithHandler(lua_State* state) {
    LUA_VM* vm = MachineOf(state);
    luaL_checkany(state, 2);
    lua_settop(state, 2);
    lua_pushlightuserdata(state, vm);
    lua_pushvalue(state, 2);
    lua_pushcclosure(state, GuardedHandler, 2);
    lua_replace(state, 2);
    lua_insert(state, 1);
    const int status = lua_pcall(state, 0, LUA_MULTRET, 1);
    if (vm->IsCallStopped()) return vm->RaiseStop(state);
    lua_pushboolean(state, status == 0);
    lua_replace(state, 1);
    return lua_gettop(state);
}

// coroutine.resume: a coroutine stopped inside stops the code that resumed it.
int ResumePassingStops(lua_State* state) {
    CallLibrary(state);
    LUA_VM* vm = MachineOf(state);
    if (vm->IsCallStopped()) return vm->RaiseStop(state);
    return lua_gettop(state);
}

// ---- C work, counted ----

// string.rep (text, n): the library's adds its result a byte at a time,
// uncounted, and loops n times even for an empty text. Here the copies
// double, charged by the bytes they make.
int RepeatText(lua_State* state) {
    LUA_VM* vm = MachineOf(state);
    size_t size = 0;
    const char* text = luaL_checklstring(state, 1, &size);
    const double times = std::trunc(luaL_checknumber(state, 2));
    if (size == 0 || !(times >= 1)) {
        lua_pushliteral(state, "");
        return 1;
    }
    const double total = times * double(size);
    if (!(total <= kMaxRepeat)) return vm->StopCall(state, kMemorySpent);
    const size_t bytes = size_t(total);
    // Whole texts at a time, so that every copy starts on a text's beginning.
    const size_t most = std::max(size, kRepeatPiece / size * size);
    char* out = static_cast<char*>(lua_newuserdata(state, bytes));
    std::memcpy(out, text, size);
    for (size_t done = size; done < bytes;) {
        const size_t piece = std::min({done, bytes - done, most});
        vm->ChargeSteps(state, long(piece / kBytesPerStep));
        std::memcpy(out + done, out, piece);
        done += piece;
    }
    vm->ChargeSteps(state, long(bytes / kBytesPerStep));
    lua_pushlstring(state, out, bytes);
    return 1;
}

// A library function whose work is as long as what it makes (upvalue 2):
// run as it is, then charged for the texts and values it returns.
int ChargedByResults(lua_State* state) {
    CallLibrary(state);
    const int results = lua_gettop(state);
    long bytes = 0;
    for (int i = 1; i <= results; ++i)
        if (lua_type(state, i) == LUA_TSTRING) bytes += long(lua_objlen(state, i));
    MachineOf(state)->ChargeSteps(state, 1 + results + bytes / kBytesPerStep);
    return results;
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

// ---- what scripts may change ----

// collectgarbage: the count, and collecting now, charged by what the
// collector walks; stopping it or changing its pace would leave every later
// call of the game short of memory.
int CollectGarbage(lua_State* state) {
    LUA_VM* vm = MachineOf(state);
    const char* option = luaL_optstring(state, 1, "collect");
    const bool count = std::strcmp(option, "count") == 0;
    if (!count && std::strcmp(option, "collect") != 0 && std::strcmp(option, "step") != 0)
        return luaL_error(state, "collectgarbage ('%s') refused: scripts may only count and collect", option);
    if (!count) vm->ChargeSteps(state, long(vm->GetMemoryInUse() / kBytesPerStep));
    CallLibrary(state);
    return lua_gettop(state);
}

// setfenv (f or level, table): the library's, except for level 0, the
// running thread's globals: on the main thread the engine finds every
// script's functions there. Every Lua function is a script's own; the
// library refuses C functions.
int SetEnvironment(lua_State* state) {
    luaL_checktype(state, 2, LUA_TTABLE);
    if (lua_isfunction(state, 1)) {
        lua_pushvalue(state, 1);
    } else {
        const double level = luaL_optnumber(state, 1, 1);
        luaL_argcheck(state, level >= 0, 1, "level must be non-negative");
        if (level < 1) return luaL_error(state, "setfenv (0, ...) refused: the globals are the game's");
        lua_Debug frame;
        if (level > 1e6 || lua_getstack(state, int(level), &frame) == 0) return luaL_argerror(state, 1, "invalid level");
        lua_getinfo(state, "f", &frame);
        if (lua_isnil(state, -1))
            return luaL_error(state, "no function environment for tail call at level %d", int(level));
    }
    lua_pushvalue(state, 2);
    if (lua_iscfunction(state, -2) || lua_setfenv(state, -2) == 0)
        return luaL_error(state, "'setfenv' cannot change environment of given object");
    return 1;
}

// Replaces table's field name (table at the top of the stack) by function as
// a closure of the machine and the field's old value.
void Wrap(lua_State* state, LUA_VM* vm, const char* name, lua_CFunction function) {
    lua_pushlightuserdata(state, vm);
    lua_getfield(state, -2, name);
    lua_pushcclosure(state, function, 2);
    lua_setfield(state, -2, name);
}

struct WRAPPER {
    const char* name;
    lua_CFunction function;
};

void WrapAll(lua_State* state, LUA_VM* vm, const char* table, std::initializer_list<WRAPPER> wrappers) {
    if (table)
        lua_getglobal(state, table);
    else
        lua_pushvalue(state, LUA_GLOBALSINDEX);
    for (const WRAPPER& w : wrappers) Wrap(state, vm, w.name, w.function);
    lua_pop(state, 1);
}

}  // namespace

bool IsBinaryChunk(const char* code, size_t size) { return size > 0 && code[0] == kBinaryChunk; }

void OpenSandbox(lua_State* state, LUA_VM* vm) {
    // Coroutines the scripts make inherit the hook.
    lua_sethook(state, &LUA_VM::CountInstructions, LUA_MASKCOUNT, kHookInstructions);
    // Scripts are data: nothing of theirs reaches real files, commands, the
    // player's environment, the process's locale or native libraries, or ends
    // the program before the player's file is saved. Without newproxy no
    // script value has a __gc, which would run inside whatever allocation of
    // the engine's set off a collection. Of the debug library only traceback
    // stays: its hooks, locals, upvalues, metatables and registry would reach
    // past the budgets and the engine's refs.
    luaL_dostring(state,
                  "io = nil package.loaded.io = nil dofile = nil loadfile = nil newproxy = nil "
                  "for _, name in ipairs({'execute', 'exit', 'remove', 'rename', 'tmpname', 'getenv', 'setlocale'}) "
                  "do os[name] = nil end "
                  "package.loadlib = nil package.path = '' package.cpath = '' "
                  "package.loaders = {package.loaders[1]} "
                  "for name in pairs(debug) do if name ~= 'traceback' then debug[name] = nil end end "
                  "string.dump = nil");
    lua_settop(state, 0);
    WrapAll(state, vm, nullptr,
            {{"loadstring", LoadText},
             {"load", LoadPieces},
             {"pcall", ProtectedCall},
             {"xpcall", ProtectedCallWithHandler},
             {"unpack", UnpackBounded},
             {"collectgarbage", CollectGarbage},
             {"setfenv", SetEnvironment}});
    WrapAll(state, vm, "coroutine", {{"resume", ResumePassingStops}});
    WrapAll(state, vm, "string",
            {{"rep", RepeatText},
             {"upper", ChargedByResults},
             {"lower", ChargedByResults},
             {"reverse", ChargedByResults},
             {"sub", ChargedByResults},
             {"byte", ChargedByResults},
             {"char", ChargedByResults},
             {"format", ChargedByResults}});
    WrapAll(state, vm, "table", {{"concat", ChargedByResults}});
    OpenPatternFunctions(state, vm);
}

// ---- budgets ----

LUA_VM::LOADING::LOADING(LUA_VM* vm) : m_VM(vm) {
    if (m_VM) ++m_VM->m_Loading;
}

LUA_VM::LOADING::~LOADING() {
    if (m_VM) --m_VM->m_Loading;
}

void LUA_VM::SetCallBudget(long instructions, size_t memory) {
    m_CallInstructions = instructions;
    m_CallMemory = memory;
}

void LUA_VM::SetCallTime(int playMilliseconds, int loadingMilliseconds) {
    m_CallTime = int64_t(playMilliseconds) * 1'000'000;
    m_LoadingTime = int64_t(loadingMilliseconds) * 1'000'000;
}

void* LUA_VM::Allocate(void* self, void* block, size_t oldSize, size_t newSize) {
    auto* vm = static_cast<LUA_VM*>(self);
    if (newSize == 0) {
        vm->m_Bytes -= oldSize;
        std::free(block);
        return nullptr;
    }
    const size_t held = block ? oldSize : 0;
    // Only growth inside a call is refused: shrinking never fails, and the
    // engine's own pushes between calls always get their memory. The refusal
    // stops the call: a script catching the error cannot try again.
    if (newSize > held && vm->m_CallDepth > 0 && vm->m_Bytes - held + newSize > vm->m_MemoryLimit) {
        if (!vm->m_Spent) vm->m_Spent = kMemorySpent;
        return nullptr;
    }
    void* grown = std::realloc(block, newSize);
    if (grown) vm->m_Bytes = vm->m_Bytes - held + newSize;
    return grown;
}

void LUA_VM::CountInstructions(lua_State* state, lua_Debug*) {
    void* self = nullptr;
    lua_getallocf(state, &self);
    auto* vm = static_cast<LUA_VM*>(self);
    if (!vm || vm->m_CallDepth == 0) return;
    if (!vm->m_Spent) {
        vm->m_Instructions += lua_gethookcount(state);
        if (vm->m_Instructions > vm->m_CallInstructions)
            vm->m_Spent = kInstructionsSpent;
        else if (vm->PastDeadline())
            vm->m_Spent = kTimeSpent;
    }
    if (vm->m_Spent) vm->RaiseStop(state);
    if (lua_gethookcount(state) != kHookInstructions)
        lua_sethook(state, &LUA_VM::CountInstructions, LUA_MASKCOUNT, kHookInstructions);
}

long LUA_VM::GetStepsLeft() const {
    if (m_CallDepth == 0) return m_CallInstructions;
    if (m_Spent) return 0;
    return std::max(0L, m_CallInstructions - m_Instructions);
}

void LUA_VM::SpendSteps(long steps) {
    if (m_CallDepth > 0) m_Instructions += steps;
}

void LUA_VM::ChargeSteps(lua_State* state, long steps) {
    if (m_CallDepth == 0) return;
    m_Instructions += steps;
    if (m_Spent) RaiseStop(state);
    if (m_Instructions > m_CallInstructions) StopCall(state, kInstructionsSpent);
    if (m_Instructions >= m_NextClock) {
        m_NextClock = m_Instructions + kHookInstructions;
        if (PastDeadline()) StopCall(state, kTimeSpent);
    }
}

bool LUA_VM::PastDeadline(long pending) const {
    return m_CallDepth > 0 && m_Instructions + pending >= kClockFloorSteps && pos::CoarseNanoseconds() >= m_Deadline;
}

int LUA_VM::StopCall(lua_State* state, const char* reason) {
    if (m_CallDepth == 0) return luaL_error(state, "%s", reason);
    if (!m_Spent) m_Spent = reason;
    return RaiseStop(state);
}

int LUA_VM::RaiseStop(lua_State* state) {
    // As a loop past its budget: whatever the script runs next fails too.
    lua_sethook(state, &LUA_VM::CountInstructions, LUA_MASKCOUNT, 1);
    return luaL_error(state, "script budget spent");
}

int LUA_VM::BudgetedCall(lua_State* state, int arguments, int results, const char*& spent) {
    if (m_CallDepth++ == 0) {
        m_Instructions = 0;
        m_Spent = nullptr;
        m_MemoryLimit = std::min(m_Bytes + m_CallMemory, std::max(m_Bytes, kStateMemory));
        m_TimeGiven = m_Loading > 0 ? m_LoadingTime : m_CallTime;
        m_Deadline = pos::CoarseNanoseconds() + m_TimeGiven;
        m_NextClock = kClockFloorSteps;
    }
    const int status = lua_pcall(state, arguments, results, 0);
    spent = m_Spent;
    if (--m_CallDepth == 0) {
        m_PeakInstructions = std::max(m_PeakInstructions, m_Instructions);
        m_MemoryLimit = SIZE_MAX;
        m_Spent = nullptr;
        lua_sethook(m_State, &LUA_VM::CountInstructions, LUA_MASKCOUNT, kHookInstructions);
        if (state != m_State) lua_sethook(state, &LUA_VM::CountInstructions, LUA_MASKCOUNT, kHookInstructions);
    } else if (m_Spent) {
        // The script whose native set this call off stops at its next instruction.
        lua_sethook(state, &LUA_VM::CountInstructions, LUA_MASKCOUNT, 1);
    }
    return status;
}

}  // namespace gravik
