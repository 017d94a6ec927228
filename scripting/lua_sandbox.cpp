#include "scripting/lua_sandbox.h"

#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "engine/files.h"
#include "engine/log.h"
#include "platform/vfs/vfs.h"
#include "scripting/lua_patterns.h"
#include "scripting/lua_vm.h"

// The Lua side raises errors with longjmp: nothing here holds an object with
// a destructor while a Lua function may be called or an error raised.

namespace gravik {

LUA_VM* MachineOf(lua_State* state) { return static_cast<LUA_VM*>(lua_touserdata(state, lua_upvalueindex(1))); }

void CallLibrary(lua_State* state) {
    lua_pushvalue(state, lua_upvalueindex(2));
    lua_insert(state, 1);
    lua_call(state, lua_gettop(state) - 1, LUA_MULTRET);
}

namespace {

// Bytes string.rep copies between two looks at the budget.
constexpr size_t kRepeatPiece = size_t(1) << 20;
// A text no call could ever hold: string.rep refuses it before it allocates.
constexpr double kMaxRepeat = double(size_t(1) << 40);
// The longest format os.date takes, and what each of its characters costs:
// a conversion is a C call of its own.
constexpr size_t kMaxDateFormat = 256;
constexpr long kDateStepsPerCharacter = 20;
// What one step of the collector a script asks for may walk (KiB): a few
// milliseconds' work.
constexpr int kCollectStepKilobytes = 1024;

// ---- loading code ----

constexpr char kBinaryChunk = '\x1b';

// Source handed to the compiler a piece at a time, each charged, so that a
// long text's compiling is stopped as it goes.
struct SOURCE {
    LUA_VM* vm;
    const char* code;
    size_t left;
};

const char* ReadSource(lua_State* state, void* data, size_t* size) {
    auto* source = static_cast<SOURCE*>(data);
    const size_t piece = std::min(source->left, kSourcePiece);
    // Raised inside the compiler's protected run: LoadChunk raises it again.
    source->vm->ChargeSteps(state, long(piece / kBytesPerStep) + 1);
    const char* at = source->code;
    source->code += piece;
    source->left -= piece;
    *size = piece;
    return piece > 0 ? at : nullptr;
}

// What reader hands over compiled onto the stack: the function, or nil and the reason.
int Compile(lua_State* state, LUA_VM* vm, lua_Reader reader, void* data, const char* name) {
    const int status = lua_load(state, reader, data, name);
    if (vm->IsCallStopped()) return vm->RaiseStop(state);
    if (status == 0) return 1;
    lua_pushnil(state);
    lua_insert(state, -2);
    return 2;
}

int PushRefusal(lua_State* state, const char* reason) {
    lua_pushnil(state);
    lua_pushstring(state, reason);
    return 2;
}

}  // namespace

std::string CallingScript(lua_State* state) {
    std::string file;
    lua_Debug info{};
    for (int level = 0; file.empty() && lua_getstack(state, level, &info); ++level)
        if (lua_getinfo(state, "S", &info) && info.source && info.what && std::strcmp(info.what, "C") != 0)
            file = FileOfSource(info.source);
    return file;
}

void RunTimeChunkName(lua_State* state, const char* claimed, char (&out)[kRunTimeChunkName]) {
    const std::string maker = CallingScript(state);
    std::snprintf(out, sizeof(out), "=(made in %s) %s", maker.empty() ? "?" : maker.c_str(), claimed ? claimed : "");
}

namespace {

// A text chunk compiled onto the stack: the function, or nil and the reason.
// Named by the script that compiles it (RunTimeChunkName); the name stays
// on the stack under the results while the compiler holds it.
int LoadChunk(lua_State* state, LUA_VM* vm, const char* code, size_t size, const char* claimed) {
    if (IsBinaryChunk(code, size)) return PushRefusal(state, kBinaryRefused);
    char name[kRunTimeChunkName];
    RunTimeChunkName(state, claimed, name);
    lua_pushstring(state, name);
    SOURCE source{vm, code, size};
    return Compile(state, vm, ReadSource, &source, lua_tostring(state, -1));
}

// loadstring (text [, name]), text only.
int LoadText(lua_State* state) {
    size_t size = 0;
    const char* code = luaL_checklstring(state, 1, &size);
    const char* name = luaL_optstring(state, 2, code);
    return LoadChunk(state, MachineOf(state), code, size, name);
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
    return LoadChunk(state, MachineOf(state), text, size, name);
}

// The compiler's reader of a SCRIPT_FILE.
const char* ReadScriptFile(lua_State* state, void* data, size_t* size) {
    auto* source = static_cast<SCRIPT_FILE*>(data);
    *size = 0;
    const size_t piece = size_t(std::min<uint64_t>(source->length - source->offset, kSourcePiece));
    if (piece == 0 || source->unreadable || source->binary) return nullptr;
    source->vm->ChargeSteps(state, long(piece / kBytesPerStep) + 1);
    if (vfs::Read(source->file, source->piece, piece) != int64_t(piece)) {
        source->unreadable = true;
        return nullptr;
    }
    UnscrambleDataBuffer(source->piece, piece, source->offset);
    if (source->offset == 0 && IsBinaryChunk(source->piece, piece)) {
        source->binary = true;
        return nullptr;
    }
    source->offset += piece;
    *size = piece;
    return source->piece;
}

// ---- what catches errors: a stop goes on ----

// pcall (f, ...): the library's, except that a stopped call stays stopped.
int ProtectedCall(lua_State* state) {
    LUA_VM* vm = MachineOf(state);
    luaL_checkany(state, 1);
    const int status = lua_pcall(state, lua_gettop(state) - 1, LUA_MULTRET, 0);
    RUNNING_THREAD::Set(vm, state);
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
    RUNNING_THREAD::Set(vm, state);
    if (vm->IsCallStopped()) return vm->RaiseStop(state);
    lua_pushboolean(state, status == 0);
    lua_replace(state, 1);
    return lua_gettop(state);
}

// Runs the library's resume (upvalue 2) with the coroutine at index 1
// hooked; a coroutine stopped inside stops the code that resumed it. An
// error raised past this (too many results) leaves the coroutine named
// until the protected call that catches it names its own thread again.
int ResumeHooked(lua_State* state, LUA_VM* vm) {
    lua_State* thread = lua_tothread(state, 1);
    if (!thread) return luaL_typerror(state, 1, "coroutine");
    lua_State* outer = RUNNING_THREAD::Set(vm, thread);
    CallLibrary(state);
    RUNNING_THREAD::Set(vm, outer);
    if (vm->IsCallStopped()) return vm->RaiseStop(state);
    // The code that resumed stops at its next instruction when the time ran out meanwhile.
    if (vm->PastDeadline()) RUNNING_THREAD::LookAtNext(state);
    return lua_gettop(state);
}

// coroutine.resume (co, ...).
int ResumePassingStops(lua_State* state) { return ResumeHooked(state, MachineOf(state)); }

// The function coroutine.wrap hands out: resumes its coroutine (upvalue 3)
// as coroutine.resume does, and raises its error as the library does.
int ResumeWrapped(lua_State* state) {
    lua_pushvalue(state, lua_upvalueindex(3));
    lua_insert(state, 1);
    ResumeHooked(state, MachineOf(state));
    if (lua_toboolean(state, 1)) return lua_gettop(state) - 1;
    lua_settop(state, 2);
    if (lua_isstring(state, 2)) {
        luaL_where(state, 1);
        lua_insert(state, 2);
        lua_concat(state, 2);
    }
    return lua_error(state);
}

// coroutine.wrap (f): the library's coroutine, resumed through ResumeWrapped.
int WrapCoroutine(lua_State* state) {
    luaL_checktype(state, 1, LUA_TFUNCTION);
    lua_pushvalue(state, lua_upvalueindex(1));
    lua_pushvalue(state, lua_upvalueindex(2));  // the library's resume
    lua_State* thread = lua_newthread(state);
    lua_pushvalue(state, 1);
    lua_xmove(state, thread, 1);
    lua_pushcclosure(state, ResumeWrapped, 3);
    return 1;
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

// A library function (upvalue 2) whose work is the values it makes: run as
// it is, then charged a step for each; the bytes of its texts are the
// allocator's to charge, and only where they were really copied.
int ChargedByResults(lua_State* state) {
    CallLibrary(state);
    const int results = lua_gettop(state);
    MachineOf(state)->ChargeSteps(state, 1 + results);
    return results;
}

// tonumber (v [, base]): the text's every byte is read.
int ToNumberCharged(lua_State* state) {
    if (lua_type(state, 1) == LUA_TSTRING)
        MachineOf(state)->ChargeSteps(state, 1 + long(lua_objlen(state, 1) / kBytesPerStep));
    CallLibrary(state);
    return lua_gettop(state);
}

// os.date (format [, time]): each conversion of the format is a C call.
int DateBounded(lua_State* state) {
    size_t size = 0;
    if (lua_type(state, 1) == LUA_TSTRING && (lua_tolstring(state, 1, &size), size > kMaxDateFormat))
        return luaL_error(state, "os.date format longer than %d characters", int(kMaxDateFormat));
    MachineOf(state)->ChargeSteps(state, 1 + long(size) * kDateStepsPerCharacter);
    CallLibrary(state);
    return lua_gettop(state);
}

// print (...): a script's log line, bounded as C_WriteLog's are; the
// process's output is no script's.
int PrintToLog(lua_State* state) {
    LUA_VM* vm = MachineOf(state);
    const int count = lua_gettop(state);
    // The line is put together here, not in a luaL_Buffer: each value's text
    // sits on the stack above where such a buffer keeps its pieces.
    char line[kLogMaxChars + 1];
    size_t used = 0;
    lua_getglobal(state, "tostring");
    for (int i = 1; i <= count && used < size_t(kLogMaxChars); ++i) {
        lua_pushvalue(state, -1);
        lua_pushvalue(state, i);
        lua_call(state, 1, 1);
        size_t size = 0;
        const char* text = lua_tolstring(state, -1, &size);
        if (!text) return luaL_error(state, "'tostring' must return a string to 'print'");
        if (i > 1) line[used++] = '\t';
        size = std::min(size, size_t(kLogMaxChars) - used);
        std::memcpy(line + used, text, size);
        used += size;
        lua_pop(state, 1);
    }
    line[used] = 0;
    vm->LogScriptLine(line);
    return 0;
}

// ---- what scripts may change ----

// collectgarbage: the count, and collecting now, in steps of the collector
// each charged by what it may walk, so that a large heap's collection is
// stopped at the call's time like any loop; stopping the collector or
// changing its pace would leave every later call of the game short of memory.
int CollectGarbage(lua_State* state) {
    LUA_VM* vm = MachineOf(state);
    const char* option = luaL_optstring(state, 1, "collect");
    if (std::strcmp(option, "count") == 0) {
        CallLibrary(state);
        return lua_gettop(state);
    }
    const bool collect = std::strcmp(option, "collect") == 0;
    if (!collect && std::strcmp(option, "step") != 0)
        return luaL_error(state, "collectgarbage ('%s') refused: scripts may only count and collect", option);
    // A whole cycle for "collect"; for "step", at most one step of kCollectStep.
    bool finished = false;
    do {
        vm->ChargeSteps(state, long((size_t(kCollectStepKilobytes) << 10) / kBytesPerStep));
        finished = lua_gc(state, LUA_GCSTEP, kCollectStepKilobytes) != 0;
    } while (collect && !finished);
    if (collect) {
        lua_pushinteger(state, 0);
        return 1;
    }
    lua_pushboolean(state, finished);
    return 1;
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

}  // namespace

// Replaces table's field name (table at the top of the stack) by function as
// a closure of the machine and the field's old value.
static void Wrap(lua_State* state, LUA_VM* vm, const char* name, lua_CFunction function) {
    lua_pushlightuserdata(state, vm);
    lua_getfield(state, -2, name);
    lua_pushcclosure(state, function, 2);
    lua_setfield(state, -2, name);
}

void WrapAll(lua_State* state, LUA_VM* vm, const char* table, std::initializer_list<WRAPPER> wrappers) {
    if (table)
        lua_getglobal(state, table);
    else
        lua_pushvalue(state, LUA_GLOBALSINDEX);
    for (const WRAPPER& w : wrappers) Wrap(state, vm, w.name, w.function);
    lua_pop(state, 1);
}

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
            {{"print", PrintToLog},
             {"tonumber", ToNumberCharged},
             {"loadstring", LoadText},
             {"load", LoadPieces},
             {"pcall", ProtectedCall},
             {"xpcall", ProtectedCallWithHandler},
             {"collectgarbage", CollectGarbage},
             {"setfenv", SetEnvironment}});
    // wrap's closure gets the library's resume, so before resume is wrapped.
    lua_getglobal(state, "coroutine");
    lua_pushlightuserdata(state, vm);
    lua_getfield(state, -2, "resume");
    lua_pushcclosure(state, WrapCoroutine, 2);
    lua_setfield(state, -2, "wrap");
    lua_pop(state, 1);
    WrapAll(state, vm, "coroutine", {{"resume", ResumePassingStops}});
    WrapAll(state, vm, "os", {{"date", DateBounded}});
    WrapAll(state, vm, "string",
            {{"rep", RepeatText},
             {"upper", ChargedByResults},
             {"lower", ChargedByResults},
             {"reverse", ChargedByResults},
             {"sub", ChargedByResults},
             {"byte", ChargedByResults},
             {"char", ChargedByResults},
             {"format", ChargedByResults}});
    OpenTableFunctions(state, vm);
    OpenPatternFunctions(state, vm);
}

int CompileScriptFile(lua_State* state) {
    auto* source = static_cast<SCRIPT_FILE*>(lua_touserdata(state, 1));
    lua_settop(state, 0);
    const int results = Compile(state, MachineOf(state), ReadScriptFile, source, source->chunkName);
    if (!source->unreadable && !source->binary) return results;
    lua_settop(state, 0);
    return PushRefusal(state, source->binary ? kBinaryRefused : "the file could not be read");
}

}  // namespace gravik
