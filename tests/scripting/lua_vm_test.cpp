// The script machine on a real Lua state: scripts read scrambled through the
// virtual file system, natives with their argument checks, script calls,
// registry references and entities.
#include <gtest/gtest.h>
#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>

#include <string>
#include <vector>

#include "scripting/lua_vm.h"
#include "scripting/native_args.h"
#include "tests/support/lua_chunk.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_vfs.h"

namespace {

using gravik::LUA_VM;
using gravik::LUA_VM_ENTITY;
using gravik::NATIVE_ARGS;
using qmtest::CountLines;
using qmtest::HasLine;
using qmtest::LogCapture;

// Gives each test an open machine of its own, with no engine natives in it until a test calls
// InitScripts. Run executes code directly on the Lua state, while the vm methods are what is
// tested. GlobalText and GlobalNumber read back what the scripts left in globals.
class ScriptVm : public qmtest::TempVfsTest {
protected:
    void SetUp() override {
        TempVfsTest::SetUp();
        ASSERT_TRUE(MountFolder(""));
        ASSERT_TRUE(vm.OpenState());
    }
    bool Run(const std::string& code) { return qmtest::RunLua(vm.GetState(), code); }
    std::string GlobalText(const char* name) { return qmtest::LuaGlobalText(vm.GetState(), name); }
    // A missing global or one that is no number reads as 0, so a test expecting 0 could not tell
    // them apart. The pop leaves the stack as it was, which the GetTop checks depend on.
    double GlobalNumber(const char* name) {
        lua_State* L = vm.GetState();
        lua_getglobal(L, name);
        double n = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return n;
    }
    // LoadScript looks for its names under "scripts/", so a test gives the same name here and
    // there.
    void Script(const std::string& name, const std::string& code) { WriteScrambled("scripts/" + name, code); }

    LUA_VM vm;
};

// ---- natives and their arguments ----

struct PROBE_CALL {
    // Stays 0 when the argument checks refuse the call.
    int calls = 0;
    void* pointer = nullptr;
    float number = 0.0f;
    // A copy, because the pointer a native gets belongs to Lua and may go stale after the call.
    std::string text;
    pm::Vec3 vector{};
    bool flag = false;
};
// Global because a native is a plain function that receives nothing but the machine. Tests reset
// it before a call, or counts from an earlier one would add up.
PROBE_CALL g_Probe;

// (pointer, float, text, vector; optional bool): the shapes natives take.
int Probe(LUA_VM* vm) {
    void* pointer = nullptr;
    float number = 0.0f;
    const char* text = nullptr;
    pm::Vec3 vector{};
    bool flag = false;
    // Each link takes the next argument, and a failed one does not stop the later ones from being
    // checked; Done gives the verdict for the whole chain. The optional flag keeps its false when
    // the script leaves it out. Returning 0 tells Lua that there are no results, so the script
    // gets nil instead of an error.
    if (!NATIVE_ARGS(vm, "gravik::Probe").Pointer(pointer).Float(number).String(text).Vec3(vector).OptBool(flag).Done())
        return 0;
    ++g_Probe.calls;
    g_Probe.pointer = pointer;
    g_Probe.number = number;
    g_Probe.text = text;
    g_Probe.vector = vector;
    g_Probe.flag = flag;
    // The returned 1 is the number of values pushed here for the script.
    vm->PushFloat(number * 2.0f);
    return 1;
}

TEST_F(ScriptVm, ArgumentChecksRefuseMissingAndMistypedArgumentsAndIgnoreSurplusOnes) {
    ASSERT_TRUE(vm.RegisterFunction("C_Probe", Probe));
    struct Case {
        const char* call;
        bool runs;
        // The complete log of the call: the number of lines is compared as well as each text, so
        // an additional message fails the case too.
        std::vector<const char*> lines;
    };
    // With two arguments sent, the text and the vector are each reported missing (need 3, need 4),
    // while the optional fifth is not. A surplus sixth is logged but the native still runs. The
    // fields of a vector are read from the top of the stack, so a bad one is reported at -1 and
    // not at the vector's own position: {x = 1, y = 2} gives "got nil" for its z.
    const Case cases[] = {
        {"C_Probe(nil, 1.5, 'a', {x = 1, y = 2, z = 3})", true, {}},
        // Numeric strings count as numbers, numbers as texts.
        {"C_Probe(nil, '2.5', 7, {x = 1, y = 2, z = 3}, true)", true, {}},
        {"C_Probe(nil, 1)",
         false,
         {"Lua| Not enough arguments : need 3, lua sent 2 (gravik::Probe).",
          "Lua| Not enough arguments : need 4, lua sent 2 (gravik::Probe)."}},
        {"C_Probe()",
         false,
         {"Lua| Not enough arguments : need 1, lua sent 0 (gravik::Probe).",
          "Lua| Not enough arguments : need 2, lua sent 0 (gravik::Probe).",
          "Lua| Not enough arguments : need 3, lua sent 0 (gravik::Probe).",
          "Lua| Not enough arguments : need 4, lua sent 0 (gravik::Probe)."}},
        {"C_Probe(nil, 1, 'a', {x = 1, y = 2, z = 3}, false, 9)",
         true,
         {"Lua| Extra arguments ingored : need 5, lua sent 6 (gravik::Probe)."}},
        {"C_Probe(nil, {}, 'a', {x = 1, y = 2, z = 3})", false, {"Lua| Float expected at 2, got table (gravik::Probe)."}},
        {"C_Probe(nil, 1, 'a', {x = 1, y = 2})", false, {"Lua| Float expected at -1, got nil (gravik::Probe)."}},
        {"C_Probe(nil, 1, 'a', {x = 1, y = 'up', z = 3})",
         false,
         {"Lua| Float expected at -1, got string (gravik::Probe)."}},
        {"C_Probe(nil, 1, 'a', 5)", false, {"Lua| Vec3 expected at 4, got number (gravik::Probe)."}},
        {"C_Probe('x', 1, 'a', {x = 1, y = 2, z = 3})", false, {"Lua| Pointer expected at 1, got string (gravik::Probe)."}},
        {"C_Probe(12, 1, 'a', {x = 1, y = 2, z = 3})", false, {"Lua| Pointer expected at 1, got number (gravik::Probe)."}},
        {"C_Probe(nil, 1, true, {x = 1, y = 2, z = 3})", false, {"Lua| String expected at 3, got boolean (gravik::Probe)."}},
        {"C_Probe(nil, print, 'a', {x = 1, y = 2, z = 3})", false, {"Lua| Float expected at 2, got unknown (gravik::Probe)."}},
        {"C_Probe(nil, 1, 'a', {x = 1, y = 2, z = 3}, 1)", false, {"Lua| Bool expected at 5, got number (gravik::Probe)."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        g_Probe = {};
        LogCapture log;
        // Run succeeds for refused calls too, since a refusal is logged and raises no Lua error.
        ASSERT_TRUE(Run(std::string("result = ") + c.call));
        const std::vector<std::string>& lines = log.Lines();
        EXPECT_EQ(g_Probe.calls, c.runs ? 1 : 0);
        EXPECT_EQ(lines.size(), c.lines.size());
        for (const char* line : c.lines) EXPECT_EQ(CountLines(lines, line), 1) << line;
        // A refused call gives nothing back.
        EXPECT_EQ(GlobalText("result") == "(nil)", !c.runs);
    }
}

TEST_F(ScriptVm, NativesReceiveWhatScriptsPass) {
    ASSERT_TRUE(vm.RegisterFunction("C_Probe", Probe));
    g_Probe = {};
    // SetGlobal takes its value from the top of the stack, so the push comes first. The address of
    // g_Probe serves as a value that can be recognised on the other side.
    vm.PushPointer(&g_Probe);
    vm.SetGlobal("probe");
    ASSERT_TRUE(Run("result = C_Probe(probe, '2.5', 7, {x = 1, y = -2, z = 3.5}, true)"));
    ASSERT_EQ(g_Probe.calls, 1);
    EXPECT_EQ(g_Probe.pointer, &g_Probe);
    EXPECT_FLOAT_EQ(g_Probe.number, 2.5f);
    EXPECT_EQ(g_Probe.text, "7");
    EXPECT_FLOAT_EQ(g_Probe.vector.y, -2.0f);
    EXPECT_FLOAT_EQ(g_Probe.vector.z, 3.5f);
    EXPECT_TRUE(g_Probe.flag);
    EXPECT_EQ(GlobalNumber("result"), 5.0);

    // Called from a coroutine, a native reads that coroutine's stack.
    g_Probe = {};
    // The coroutine has its own Lua stack, so both the arguments and the result 4 x 2 = 8 must go
    // through that one and not the main stack. The yield leaves it suspended, and the GetTop check
    // after it shows that the machine is back on the main stack with nothing left over.
    ASSERT_TRUE(Run("local co = coroutine.create(function(a) local r = C_Probe(nil, a, 'co', {x = 0, y = 0, z = 0}) "
                    "coroutine.yield(r) end) ok, result = coroutine.resume(co, 4)"));
    EXPECT_EQ(g_Probe.calls, 1);
    EXPECT_EQ(g_Probe.text, "co");
    EXPECT_EQ(GlobalNumber("result"), 8.0);
    EXPECT_EQ(vm.GetTop(), 0);
}

TEST_F(ScriptVm, EngineNativesLogAndCheckTheirArguments) {
    // Comes before the capture, so that the start-up messages do not count among the four lines
    // expected below.
    vm.InitScripts();
    LogCapture log;
    ASSERT_TRUE(Run("C_WriteLog('hello from a script') C_WriteLog() C_SoundFadeIn(nil) C_RenderDebugLine({x = 0, y = 0, z = 0})"));
    const std::vector<std::string>& lines = log.Lines();
    EXPECT_EQ(CountLines(lines, "Info,Lua| hello from a script"), 1);
    EXPECT_EQ(CountLines(lines, "Lua| Not enough arguments : need 1, lua sent 0 (gravik::WriteLog)."), 1);
    EXPECT_EQ(CountLines(lines, "Lua| Not enough arguments : need 2, lua sent 1 (gravik::SoundFadeIn)."), 1);
    EXPECT_EQ(CountLines(lines, "Lua| Not enough arguments : need 2, lua sent 1 (gravik::RenderDebugLine)."), 1);
    EXPECT_EQ(lines.size(), 4u);
}

TEST_F(ScriptVm, TypeNamesFollowTheirTestOrder) {
    // Text that reads as a number is named "number" because that test comes before the one for
    // strings: "2" is a number here, "two" a string. Light and full userdata are both "pointer". A
    // function has no name of its own and falls through to "unknown".
    lua_State* L = vm.GetState();
    lua_pushnil(L);
    lua_pushnumber(L, 1);
    lua_pushstring(L, "2");
    lua_pushstring(L, "two");
    lua_pushlightuserdata(L, &g_Probe);
    lua_newuserdata(L, 8);
    lua_newtable(L);
    lua_pushboolean(L, 0);
    lua_getglobal(L, "print");
    const char* expected[] = {"nil", "number", "number", "string", "pointer", "pointer", "table", "boolean", "unknown"};
    // Lua counts stack places from 1, the array from 0.
    for (int i = 0; i < 9; ++i) EXPECT_STREQ(vm.GetTypeName(i + 1), expected[i]) << i + 1;
    EXPECT_STREQ(vm.GetTypeName(10), "unknown");  // beyond the top
    vm.Pop(9);
}

TEST_F(ScriptVm, ScriptsReachNoRealFilesCommandsOrLibraries) {
    // The file really exists in the folder that package.path names below, so the failure of
    // require cannot come from a wrong path. The global "reached" would betray a run of the file.
    dir.Write("outside.lua", "reached = true");
    EXPECT_TRUE(Run("assert(io == nil and dofile == nil and loadfile == nil and package.loadlib == nil) "
                    "for _, name in ipairs({'execute', 'exit', 'remove', 'rename', 'tmpname'}) do "
                    "  assert(os[name] == nil, name) end "
                    "package.path = '" + dir.Path().string() + "/?.lua' "
                    "assert(not pcall(require, 'outside')) "
                    "assert(os.clock and os.time and string.format and math.sin and table.insert and "
                    "       coroutine.create and debug.traceback and require)"));
    EXPECT_EQ(GlobalText("reached"), "(nil)");
}

// ---- calling script functions ----

TEST_F(ScriptVm, SelectFunctionRefusesWhatIsNotAFunction) {
    ASSERT_TRUE(Run("Truck = {} Number = 3"));
    for (const char* name : {"Truck", "Number", "Missing"}) {
        LogCapture log;
        // A refused selection must leave nothing behind, because a caller simply returns on false
        // and has nothing to pop.
        int top = vm.GetTop();
        EXPECT_FALSE(vm.SelectFunction(name));
        EXPECT_EQ(vm.GetTop(), top);
        EXPECT_EQ(CountLines(log.Lines(), std::string("Lua| Cant select ") + name + ": no such function"), 1);
        EXPECT_TRUE(vm.GetSelectedFunction().empty());
    }
}

TEST_F(ScriptVm, CallFunctionKeepsTheStackAndSurvivesErrors) {
    ASSERT_TRUE(Run("calls = 0 function Many(a, b) calls = calls + 1 return a, b, a + b end "
                    "function Fails(fail) calls = calls + 1 if fail then error('wheel came off') end return 1 end"));
    // Should the call pop too much or too little, the count of 1 after it would change.
    vm.PushInt(99);  // something of the caller's under the call
    ASSERT_TRUE(vm.SelectFunction("Many"));
    EXPECT_EQ(vm.GetSelectedFunction(), "Many");
    vm.PushFloat(1.0f);
    vm.PushFloat(2.0f);
    EXPECT_TRUE(vm.CallFunction(2));
    // Many returns three values; the call drops them all along with the function and its two
    // arguments.
    EXPECT_EQ(vm.GetTop(), 1);
    EXPECT_TRUE(vm.GetSelectedFunction().empty());

    {
        LogCapture log;
        ASSERT_TRUE(vm.SelectFunction("Fails"));
        vm.PushBool(true);
        EXPECT_FALSE(vm.CallFunction(1));
        // After an error the argument and the message are gone from the stack as well.
        EXPECT_EQ(vm.GetTop(), 1);
        // The message and the format's trailing blank.
        EXPECT_EQ(CountLines(log.Lines(), "Lua| Error (Fails): [string \""), 1);
        EXPECT_TRUE(HasLine(log.Lines(), ": wheel came off "));
    }
    // The next frame calls it again as before.
    ASSERT_TRUE(vm.SelectFunction("Fails"));
    vm.PushBool(false);
    EXPECT_TRUE(vm.CallFunction(1));
    EXPECT_EQ(vm.GetTop(), 1);
    // One call of Many and two of Fails. The counter goes up before the error is raised, so the
    // failed call is included.
    EXPECT_EQ(GlobalNumber("calls"), 3.0);
    vm.Pop(1);
}

// A script may guard its tables and globals; a write it refuses is its
// error, logged once, never the end of the game.
TEST_F(ScriptVm, WritesAScriptRefusesAreLoggedOnceAndKeepTheStack) {
    // The guard on _G is set last: once it is there, creating "sealed" or "counted" as new globals
    // would itself raise an error.
    ASSERT_TRUE(Run("sealed = setmetatable({}, {__newindex = function() error('sealed table') end}) "
                    "counted = setmetatable({}, {__newindex = function(t, k, v) rawset(t, k, v + 1) end}) "
                    "setmetatable(_G, {__newindex = function(t, k) error('undeclared global ' .. k) end})"));
    lua_State* L = vm.GetState();
    vm.PushInt(7);  // something of the caller's under the writes
    LogCapture log;
    // Three rounds stand for repeated frames. Each round sets off the same three messages, the two
    // writes to "sealed" sharing one, and each message may appear in the log once: 3 lines in all.
    for (int frame = 0; frame < 3; ++frame) {
        // SetGlobal must take this value off the stack even when the write is refused, or the
        // stack would grow by one each frame.
        vm.PushInt(frame);
        vm.SetGlobal("probe");
        EXPECT_FALSE(vm.RegisterFunction("C_Late", Probe));
        lua_getglobal(L, "sealed");
        vm.SetTableNumber("x", -1, 1.0f);
        vm.SetTableVec3("up", -1, {0, 1, 0});
        vm.Pop(1);
        EXPECT_EQ(vm.GetTop(), 1);
    }
    EXPECT_EQ(CountLines(log.Lines(), "Lua| Error (field write): "), 3);
    EXPECT_EQ(CountLines(log.Lines(), ": undeclared global probe "), 1);
    EXPECT_EQ(CountLines(log.Lines(), ": undeclared global C_Late "), 1);
    EXPECT_EQ(CountLines(log.Lines(), ": sealed table "), 1);
    EXPECT_EQ(GlobalText("probe"), "(nil)");
    // A metamethod that accepts the write still sees it.
    lua_getglobal(L, "counted");
    // The metamethod adds one to 41 and stores it with rawset, which does not call the metamethod
    // again. Reading 42 shows that the write went through it and not around it.
    vm.SetTableInt("n", -1, 41);
    // Takes off the table and the 7 that was pushed at the start.
    vm.Pop(2);
    ASSERT_TRUE(Run("assert(counted.n == 42)"));
    // Nor can a script hang a raising finaliser on a collection the engine sets off.
    ASSERT_TRUE(Run("assert(newproxy == nil)"));
}

// ---- script files ----

TEST_F(ScriptVm, StartUpLoadsTheSharedScriptsBeforeTheNatives) {
    // Each script adds its name to "loaded", which records the order, and notes whether C_WriteLog
    // exists yet. The last script overwrites that note, so "nil" means that the natives were still
    // absent when events.lua ran.
    const char* shared[] = {"common.lua", "quagmor_common.lua", "process_truck.lua", "water_effects.lua", "events.lua"};
    for (const char* name : shared)
        Script(name, std::string("loaded = (loaded or '') .. '") + name + ",' natives_at_load = type(C_WriteLog)");
    LogCapture log;
    vm.InitScripts();  // "mud_effects.lua" is missing
    const std::vector<std::string>& lines = log.Lines();
    // The missing file is passed over and does not keep the other scripts from loading.
    EXPECT_EQ(GlobalText("loaded"), "common.lua,quagmor_common.lua,process_truck.lua,water_effects.lua,events.lua,");
    EXPECT_EQ(GlobalText("natives_at_load"), "nil");
    EXPECT_EQ(CountLines(lines, "Info,Quagmor| Init LUA"), 1);
    EXPECT_EQ(CountLines(lines, "Lua| Cant open file 'scripts/mud_effects.lua'"), 1);
    for (const char* name : shared) EXPECT_EQ(CountLines(lines, std::string("Info,Lua| Script ") + name + " compiled ("), 1);
    // Every engine native is a global now.
    for (const gravik::LUA_NATIVE_ENTRY& native : gravik::GetEngineNatives())
        EXPECT_TRUE(Run(std::string("assert(type(") + native.m_Global + ") == 'function')")) << native.m_Global;
    // A native added to or taken from the engine's table needs this number changed with it.
    EXPECT_EQ(gravik::GetEngineNatives().size(), 25u);
}

TEST_F(ScriptVm, ScriptFilesThatFailAreLoggedAndChangeNothing) {
    // The second line does not compile, so the first must not run either. In "raises.lua" the
    // whole file compiles and the first line takes effect before the error; nothing undoes it.
    Script("syntax.lua", "broken = true\nfunction (");
    Script("raises.lua", "raised = 'yes'\nerror('no fuel')");
    Script("empty.lua", "");
    struct Case {
        const char* name;
        const char* line;
    };
    const Case cases[] = {
        // Every line says which file and where in it.
        {"syntax.lua", "Lua| Compilation error: scripts/syntax.lua:2: "},
        {"raises.lua", "Lua| Compilation error: scripts/raises.lua:2: no fuel."},
        {"empty.lua", "Lua| Cant get file size of 'scripts/empty.lua'"},
        {"absent.lua", "Lua| Cant open file 'scripts/absent.lua'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_FALSE(vm.LoadScript(c.name));
        // One line for each failure, so a cause is not reported again at a higher level.
        EXPECT_EQ(log.Lines().size(), 1u);
        EXPECT_TRUE(HasLine(log.Lines(), c.line));
        // The error message Lua leaves on the stack has to be removed too.
        EXPECT_EQ(vm.GetTop(), 0);
    }
    EXPECT_EQ(GlobalText("broken"), "(nil)");  // never ran
    EXPECT_EQ(GlobalText("raised"), "yes");  // ran up to the error
}

TEST_F(ScriptVm, AScrambledScriptRunsAndLogsItsLoadTime) {
    // The name may contain a folder, but the log line shows just the file name.
    Script("sub/truck.lua", "function Speed(v) return v * 3.6 end\nspeed = Speed(10)");
    LogCapture log;
    EXPECT_TRUE(vm.LoadScript("sub/truck.lua"));
    EXPECT_EQ(GlobalNumber("speed"), 36.0);
    EXPECT_EQ(CountLines(log.Lines(), "Info,Lua| Script truck.lua compiled ("), 1);
    EXPECT_TRUE(HasLine(log.Lines(), " s)."));
}

// ---- registry references and entities ----

TEST_F(ScriptVm, RegistryReferencesOutliveACollectionUntilReleased) {
    // A table with weak values does not keep its entries alive, so kept[1] shows whether the
    // collector has taken the table away.
    ASSERT_TRUE(Run("kept = setmetatable({}, {__mode = 'v'})"));
    int table = vm.PushNewTable();
    vm.SetTableNumber("mass", table, 7500.0f);
    vm.SetTablePointer("this", -1, &g_Probe);
    lua_State* L = vm.GetState();
    lua_getglobal(L, "kept");
    // Stores a second reference to the new table in kept[1]. After the push "kept" lies at -2, and
    // lua_rawseti takes the copy off again.
    lua_pushvalue(L, -2);
    lua_rawseti(L, -2, 1);
    lua_pop(L, 1);
    // Takes the table off the stack, so from here on the registry alone keeps it alive through the
    // collection.
    int ref = vm.CreateRegistryRef();
    ASSERT_NE(ref, -1);
    EXPECT_EQ(vm.GetTop(), 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(vm.PushRegistryRef(ref), 1);
    lua_getfield(L, -1, "mass");
    EXPECT_EQ(lua_tonumber(L, -1), 7500.0);
    // The table is at -2 now because "mass" was pushed on top of it.
    lua_getfield(L, -2, "this");
    EXPECT_EQ(lua_touserdata(L, -1), &g_Probe);
    // The table must leave the stack before the release, or the stack would still keep it from
    // being collected.
    vm.Pop(3);

    vm.ReleaseRegistryRef(ref);
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_TRUE(Run("assert(kept[1] == nil)"));
    vm.ReleaseRegistryRef(-1);  // none: nothing to release
}

// An entity with a script side: a table of its own for "InitTruck" and "DeleteTruck".
class SCRIPTED : public LUA_VM_ENTITY {
public:
    // The detaching is done here because in the base destructor this class's part is already gone,
    // and a virtual call would no longer reach its OnVMClose.
    ~SCRIPTED() override { Detach(); }
    void OnVMInit(LUA_VM* vm) override {
        // Counted before the check for an open state, so that tests can see the call on a closed
        // machine as well.
        ++inits;
        if (!vm->IsOpen()) return;
        vm->PushNewTable();
        m_Ref = vm->CreateRegistryRef();
        // The function is selected first and the table pushed after it as its argument. Without an
        // InitTruck script function the entity simply keeps its empty table.
        if (vm->SelectFunction("InitTruck")) {
            vm->PushRegistryRef(m_Ref);
            vm->CallFunction(1);
        }
    }
    void OnVMClose(LUA_VM* vm) override {
        ++closes;
        if (m_Ref == -1) return;
        // DeleteTruck gets the table while the reference still holds it; the release follows.
        // Setting m_Ref to -1 makes a second close do nothing but count.
        if (vm->SelectFunction("DeleteTruck")) {
            vm->PushRegistryRef(m_Ref);
            vm->CallFunction(1);
        }
        vm->ReleaseRegistryRef(m_Ref);
        m_Ref = -1;
    }
    int inits = 0, closes = 0;
    // -1 means no table, the same value CreateRegistryRef gives when there is no state.
    int m_Ref = -1;
};

TEST_F(ScriptVm, EntitiesGetTheirTablesAndCloseStateDetachesThem) {
    ASSERT_TRUE(Run("created, deleted = 0, '' "
                    "function InitTruck(t) created = created + 1 t.name = 'truck' .. created end "
                    "function DeleteTruck(t) deleted = deleted .. t.name .. ',' end"));
    SCRIPTED a, b, c;
    a.Attach(&vm);
    b.Attach(&vm);
    c.Attach(&vm);
    EXPECT_EQ(a.GetVM(), &vm);
    EXPECT_EQ(GlobalNumber("created"), 3.0);

    // Leaving the list moves the last entity into the gap.
    a.Detach();
    EXPECT_EQ(a.GetVM(), nullptr);
    EXPECT_EQ(a.closes, 1);
    ASSERT_EQ(vm.GetEntities().size(), 2u);
    EXPECT_EQ(vm.GetEntities()[0], &c);
    EXPECT_EQ(vm.GetEntities()[1], &b);
    EXPECT_EQ(GlobalText("deleted"), "truck1,");

    LogCapture log;
    // The entities are closed as part of this, so they need no Detach before it.
    vm.CloseState();
    EXPECT_TRUE(HasLine(log.Lines(), "Info,Lua| Closing state"));
    EXPECT_FALSE(vm.IsOpen());
    EXPECT_EQ(b.GetVM(), nullptr);
    EXPECT_EQ(c.GetVM(), nullptr);
    EXPECT_EQ(b.closes, 1);
    EXPECT_EQ(c.closes, 1);
    EXPECT_EQ(b.m_Ref, -1);
    EXPECT_TRUE(vm.GetEntities().empty());
    // A closed machine refuses quietly what would reach a state.
    EXPECT_FALSE(vm.SelectFunction("InitTruck"));
    EXPECT_EQ(vm.CreateRegistryRef(), -1);
    SCRIPTED late;
    late.Attach(&vm);  // attached to a closed machine: OnVMInit runs and finds no state
    EXPECT_EQ(late.inits, 1);
    EXPECT_EQ(late.m_Ref, -1);
}

TEST(ScriptVmEntity, AMachineThatNeverOpenedStillDetachesItsEntitiesWhenItGoes) {
    // Declared outside the block so that it outlives the machine, whose destructor then has to
    // clear the entity's pointer to it.
    SCRIPTED entity;
    {
        LUA_VM vm;  // never opened, as when no state could be created
        entity.Attach(&vm);
        EXPECT_EQ(entity.inits, 1);
        vm.InitEntities();  // nothing without a state
        EXPECT_EQ(entity.inits, 1);
    }
    EXPECT_EQ(entity.GetVM(), nullptr);
    EXPECT_EQ(entity.closes, 1);
}

TEST_F(ScriptVm, InitEntitiesCallsEveryAttachedEntityOnceMore) {
    SCRIPTED a, b;
    a.Attach(&vm);
    b.Attach(&vm);
    // Attach has already called OnVMInit once for each, so this second round brings both counts to
    // 2.
    vm.InitEntities();
    EXPECT_EQ(a.inits, 2);
    EXPECT_EQ(b.inits, 2);
    vm.CloseState();
}

TEST(ScriptVmEntity, AnEntityThatOutlivesItsAttachmentLeavesTheList) {
    LUA_VM vm;
    ASSERT_TRUE(vm.OpenState());
    {
        // No Detach of its own: the base destructor still takes it out of the list.
        struct BARE : LUA_VM_ENTITY {
            void OnVMInit(LUA_VM*) override {}
            void OnVMClose(LUA_VM*) override {}
        } bare;
        // The block ends with the entity still attached. Its OnVMClose has nothing to do, so
        // unlike SCRIPTED it needs no destructor of its own.
        bare.Attach(&vm);
        EXPECT_EQ(vm.GetEntities().size(), 1u);
    }
    EXPECT_TRUE(vm.GetEntities().empty());
}

// ---- pushing values ----

TEST_F(ScriptVm, PushedValuesReachScriptsAsTheyShouldRead) {
    // The asserts run inside the script, so a value that arrives wrong makes CallFunction return
    // false and its message reaches the log.
    ASSERT_TRUE(Run("function Check(v2, v3, v4, floats, vectors, t) "
                    "  assert(v2.x == 1 and v2.y == 2) "
                    "  assert(v3.x == 1 and v3.y == 2 and v3.z == 3) "
                    "  assert(v4.w == 4) "
                    "  assert(#floats == 3 and floats[3] == 0.5) "
                    "  assert(#vectors == 2 and vectors[2].z == -1) "
                    "  assert(t.count == 12 and t.on == true and t.debrisType == nil and t.up.y == 1 and t.plane.w == -2) "
                    "  return 'checked' end"));
    // Selected before the pushes: what follows becomes the arguments in this order, two vectors of
    // four or fewer parts being no different from tables to the script.
    ASSERT_TRUE(vm.SelectFunction("Check"));
    vm.PushVec2({1, 2});
    vm.PushVec3({1, 2, 3});
    vm.PushVec4({1, 2, 3, 4});
    const float floats[] = {1.0f, 2.0f, 0.5f};
    // The result is the number of elements, which the script finds at 1 to 3. The value 0.5 is
    // exact in a float, so the script can compare it with ==.
    EXPECT_EQ(vm.PushFloatArray(floats), 3);
    const pm::Vec3 vectors[] = {{0, 0, 0}, {0, 0, -1}};
    EXPECT_EQ(vm.PushVec3Array(vectors), 2);
    // The function lies at 1 and the five earlier arguments at 2 to 6, so t is 7. The setters
    // below use that fixed place and must leave the table on top as the sixth argument.
    int t = vm.PushNewTable();
    EXPECT_EQ(t, vm.GetTop());
    vm.SetTableInt("count", t, 12);
    vm.SetTableBool("on", t, true);
    // Set and then cleared, the field must read as nil in the script and not as an empty text.
    vm.SetDebrisTypeField(t, "stones");
    vm.ClearDebrisTypeField(t);
    vm.SetTableVec3("up", t, {0, 1, 0});
    vm.SetTableVec4("plane", t, {0, 1, 0, -2});
    LogCapture log;
    EXPECT_TRUE(vm.CallFunction(6));
    // Lines()[0] is evaluated just when the check fails, and then the list has at least one line.
    EXPECT_TRUE(log.Lines().empty()) << log.Lines()[0];
    EXPECT_EQ(vm.GetTop(), 0);
}

}  // namespace
