// Runaway scripts, on the real script machine with script files loaded as
// the game loads them: a call that runs past its budget is stopped, named,
// and not called again for that caller, whatever it catches; a function
// stopped again and again is switched off; the others play on. What scripts
// may not reach is refused with a clear error.
#include <gtest/gtest.h>
#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>

#include <algorithm>
#include <ctime>
#include <sys/resource.h>
#include <filesystem>
#include <string>
#include <utility>

#include "engine/log.h"
#include "scripting/lua_vm.h"
#include "tests/scripting/script_budget_fixture.h"
#include "tests/support/lua_chunk.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_vfs.h"

namespace {

using namespace scripttest;
using qmtest::CountLines;
using qmtest::HasLine;

// The runaway bodies a careless modder writes, each inside the truck's and the game logic's function.
TEST_F(ScriptBudget, ARunawayCallIsStoppedNamedAndNotCalledAgainWhileTheRestPlaysOn) {
    struct Case {
        const char* what;
        const char* body;
        const char* reason;
    } cases[] = {
        {"endless loop", "while true do end", "it ran past its budget of instructions"},
        {"endless loop that catches its errors", "while true do pcall(function() while true do end end) end",
         "it ran past its budget of instructions"},
        // A stop is not an error a script can catch: no handler of its own
        // runs for it, and nothing after it.
        {"error handler that never returns",
         "xpcall(function() while true do end end, function(e) while true do end end)",
         "it ran past its budget of instructions"},
        {"error handler that swallows the stop, tried again",
         "while true do xpcall(function() while true do end end, function(e) return 'fine' end) end",
         "it ran past its budget of instructions"},
        {"runaway coroutine resumed again and again",
         "while true do coroutine.resume(coroutine.create(function() while true do end end)) end",
         "it ran past its budget of instructions"},
        {"runaway wrapped coroutine, caught",
         "while true do pcall(coroutine.wrap(function() while true do end end)) end",
         "it ran past its budget of instructions"},
        {"refused allocation, caught and tried again", "while true do pcall(string.rep, 'x', 1e9) end",
         "its memory grew past the budget"},
        {"table bomb, caught and tried again",
         "while true do pcall(function() local t = {} while true do t[#t + 1] = {1, 2, 3, 4} end end) end",
         "its memory grew past the budget"},
        // Work done in C counts: the bytes copied and scanned, the set a
        // pattern reads, each native call.
        {"long texts made again and again", "while true do local s = ('x'):rep(1e6) end",
         "it ran past its budget of instructions"},
        {"long texts upper-cased again and again", "local s = ('x'):rep(1e6) while true do local t = s:upper() end",
         "it ran past its budget of instructions"},
        {"plain searches through 16 MiB", "local s = ('x'):rep(2 ^ 24) for i = 1, 3000 do s:find('y', 1, true) end",
         "it ran past its budget of instructions"},
        {"searches without special characters through 16 MiB",
         "local s = ('x'):rep(2 ^ 24) for i = 1, 3000 do s:find('y') end", "it ran past its budget of instructions"},
        {"one search with a 4,000-character set",
         "string.find(('a'):rep(2000), '[' .. ('b'):rep(3999) .. 'a]*c')", "it ran past its budget of instructions"},
        {"a million refused native calls", "for i = 1, 1e6 do C_WriteLog(self) end",
         "it ran past its budget of instructions"},
        {"table bomb", "local t = {} while true do t[#t + 1] = {1, 2, 3, 4} end",
         "its memory grew past the budget"},
        {"string.rep bomb", "local s = string.rep('x', 2 ^ 30)", "its memory grew past the budget"},
        {"doubling string", "local s = 'x' while true do s = s .. s end", "its memory grew past the budget"},
        // The instruction count cannot be switched off, and a C call that
        // would run for minutes (string patterns) counts its steps too.
        {"hook removed, then an endless loop",
         "for _, d in ipairs({debug, require('debug')}) do pcall(d.sethook) end while true do end",
         "it ran past its budget of instructions"},
        {"hook removed inside a coroutine", "coroutine.wrap(function() pcall(debug.sethook) while true do end end)()",
         "it ran past its budget of instructions"},
        {"pattern that backtracks for ages", "string.find(('a'):rep(4000), ('a-'):rep(12) .. 'b')",
         "it ran past its budget of instructions"},
        {"the same as a method, caught and tried again",
         "local s = ('a'):rep(4000) while true do pcall(s.match, s, ('a-'):rep(12) .. 'b') end",
         "it ran past its budget of instructions"},
        {"endless gmatch", "for _ in ('a'):rep(4000):gmatch(('a-'):rep(12) .. 'b') do end",
         "it ran past its budget of instructions"},
        {"gsub whose replacement loops", "string.gsub('abc', '%w', function() while true do end end)",
         "it ran past its budget of instructions"},
        {"plain search of half a megabyte at each place", "string.find(('a'):rep(1e6), ('a'):rep(5e5) .. 'b', 1, true)",
         "it ran past its budget of instructions"},
        {"pattern long enough to overflow the stack", "string.find(('a'):rep(1e6), ('a?'):rep(1e6))",
         "its string pattern was longer than 4096 characters"},
        {"pattern that nests too deep", "string.find(('a'):rep(1000), ('a?'):rep(1000))",
         "its string pattern nested deeper than 200 items"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* script : {"process_truck.lua", "events.lua"}) {
            Reopen();
            const std::string function = std::string(script) == "events.lua" ? "ProcessGameLogic" : "ProcessTruck";
            Load(script, "frames = 0 function " + function + "(self, dt) frames = frames + 1 if frames == 3 then " +
                             c.body + " past = true end self.alive = true end");
            // The other caller's function and the game's own keep running.
            Load("common.lua", "other = 0 function Other(self, dt) other = other + 1 end");
            const size_t before = vm.GetMemoryInUse();
            CALLER runaway, neighbour;
            runaway.Attach(&vm);
            neighbour.Attach(&vm);
            LogCapture log;
            int ran = 0;
            for (int frame = 0; frame < 10; ++frame) {
                ran += runaway.Frame(function.c_str());
                neighbour.Frame("Other");
            }
            const std::vector<std::string>& lines = log.Lines();
            EXPECT_EQ(ran, 2) << "the two frames before the runaway";
            EXPECT_EQ(Global("frames"), 3.0) << "never called after it was stopped";
            EXPECT_EQ(qmtest::LuaGlobalText(vm.GetState(), "past"), "(nil)") << "nothing ran after the stop";
            EXPECT_EQ(Global("other"), 10.0);
            EXPECT_EQ(CountLines(lines, "Lua| Script " + std::string(script) + ": " + function + " stopped, " +
                                            c.reason + "; it is not called again for this one"),
                      1)
                << log.Text();
            EXPECT_EQ(vm.GetTop(), 0);
            // Whatever it grabbed (up to the 64 MiB of the budget) is the
            // collector's again; the library's buffer for joins shrinks by
            // half at the end of each cycle.
            for (int cycle = 0; cycle < 4; ++cycle) lua_gc(vm.GetState(), LUA_GCCOLLECT, 0);
            EXPECT_LT(vm.GetMemoryInUse(), before + (size_t(4) << 20));
            // Another truck with the same script still gets its calls.
            CALLER second;
            second.Attach(&vm);
            EXPECT_TRUE(second.Frame(function.c_str()));
            EXPECT_EQ(Global("frames"), 4.0);
        }
    }
}

// The time limit is the thread's CPU time from each call's start, whichever
// kind of work fills it: a short call is never stopped, a long one is
// stopped by the time; a level's loading has its own.
TEST_F(ScriptBudget, ACallThatWorksPastItsTimeIsStoppedButAShortOneNever) {
    struct Case {
        const char* what;
        const char* body;
    } cases[] = {
        {"endless loop", "while true do end"},
        {"plain searches through 16 MiB", "local s = ('x'):rep(2 ^ 24) for i = 1, 3000 do s:find('y', 1, true) end"},
        {"one search with a 4,000-character set", "string.find(('a'):rep(2000), '[' .. ('b'):rep(3999) .. 'a]*c')"},
        {"long texts made again and again", "while true do local s = ('x'):rep(1e6) end"},
        {"refused native calls", "for i = 1, 1e9 do C_WriteLog(self) end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reopen();
        vm.SetCallBudget(kUncounted, LUA_VM::kCallMemory);
        vm.SetCallTime(kTightMilliseconds, kNoTimeLimit);
        Load("process_truck.lua", std::string("function Short(self) for i = 1, 20000 do end short = (short or 0) + 1 end "
                                              "function ProcessTruck(self, dt) ") +
                                      c.body + " past = true end");
        CALLER truck;
        truck.Attach(&vm);
        LogCapture log;
        EXPECT_TRUE(truck.Frame("Short"));
        EXPECT_TRUE(truck.Frame("Short"));
        EXPECT_EQ(Global("short"), 2.0);
        const double start = CpuMilliseconds();
        EXPECT_FALSE(truck.Frame("ProcessTruck"));
        EXPECT_LT(CpuMilliseconds() - start, kTightMilliseconds + kLateMilliseconds);
        EXPECT_EQ(qmtest::LuaGlobalText(vm.GetState(), "past"), "(nil)");
        EXPECT_EQ(CountLines(log.Lines(), "Lua| Script process_truck.lua: ProcessTruck stopped, it ran past its time of "
                                          "30 ms; it is not called again for this one"),
                  1)
            << log.Text();
        // Loading a level, the same call has the loading's time and runs to its budget.
        if (std::string(c.what) == "endless loop") {
            vm.SetCallBudget(LUA_VM::kCallInstructions, LUA_VM::kCallMemory);
            LUA_VM::LOADING loading(&vm);
            CALLER loaded;
            loaded.Attach(&vm);
            LogCapture loadLog;
            EXPECT_FALSE(loaded.Frame("ProcessTruck"));
            EXPECT_TRUE(HasLine(loadLog.Lines(), "ProcessTruck stopped, it ran past its budget of instructions"))
                << loadLog.Text();
        }
    }
    vm.SetCallBudget(LUA_VM::kCallInstructions, LUA_VM::kCallMemory);
    vm.SetCallTime(kNoTimeLimit, kNoTimeLimit);
}

// Work that one instruction or one library call does in C, costly however
// few instructions run: each is stopped once the call's time is up, at most
// one library call late, and nothing after the stop runs. The data is made
// beforehand, in a call of its own.
TEST_F(ScriptBudget, CostlyWorkInCIsStoppedWithinTheCallsTime) {
    struct Case {
        const char* what;
        const char* setup;
        const char* body;
    } cases[] = {
        // One sort, one compile: uncharged, each runs past the tolerance in a
        // single library call.
        {"sorting references to one long text", "local r = ('x'):rep(2 ^ 20) t = {} for i = 1, 4000 do t[i] = r end",
         "table.sort(t)"},
        {"inserting at the front of a long array", "t = {} for i = 1, 1e6 do t[i] = i end",
         "for i = 1, 200 do table.insert(t, 1, i) end"},
        {"inserting far below the array", "t = {}", "table.insert(t, -2 ^ 31 + 1, 1)"},
        {"removing from the front of a long array", "t = {} for i = 1, 1e6 do t[i] = i end",
         "for i = 1, 200 do table.remove(t, 1) end"},
        {"the largest of many keys", "t = {} for i = 1, 3e5 do t[i * 1.5] = i end",
         "for i = 1, 300 do table.maxn(t) end"},
        {"joining many empty texts", "t = {} for i = 1, 1e6 do t[i] = '' end", "for i = 1, 100 do table.concat(t) end"},
        {"compiling a long source", "source = ('x = 1 '):rep(7e5)", "for i = 1, 30 do loadstring(source) end"},
        {"compiling a long chain of or", "source = 'x = a' .. (' or a'):rep(1e5)", "loadstring(source)"},
        {"reading a long number", "z = ('0'):rep(2 ^ 22)", "for i = 1, 3000 do tonumber(z) end"},
        {"joining long texts", "s = ('x'):rep(2 ^ 20)", "for i = 1, 1000 do local j = s .. s .. s .. s end"},
        {"a long replacement", "r = ('x'):rep(2 ^ 22)", "for i = 1, 1000 do ('x'):gsub('x', r) end"},
        {"comparing long texts", "a = ('x'):rep(2 ^ 22) .. 'a' b = ('x'):rep(2 ^ 22) .. 'b'",
         "for i = 1, 3000 do local less = a < b end"},
        {"a long number in arithmetic", "z = ('0'):rep(2 ^ 22)", "for i = 1, 3000 do local n = z + 0 end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reopen();
        Load("process_truck.lua", std::string("function Setup() ") + c.setup +
                                      " end function ProcessTruck(self, dt) " + c.body + " past = true end");
        ASSERT_TRUE(vm.SelectFunction("Setup"));
        ASSERT_TRUE(vm.CallFunction(0));
        vm.SetCallBudget(kUncounted, LUA_VM::kCallMemory);
        vm.SetCallTime(kTightMilliseconds, kNoTimeLimit);
        CALLER truck;
        truck.Attach(&vm);
        LogCapture log;
        const double start = CpuMilliseconds();
        EXPECT_FALSE(truck.Frame("ProcessTruck"));
        EXPECT_LT(CpuMilliseconds() - start, kTightMilliseconds + kLateMilliseconds);
        EXPECT_EQ(qmtest::LuaGlobalText(vm.GetState(), "past"), "(nil)");
        EXPECT_EQ(CountLines(log.Lines(), "Lua| Script process_truck.lua: ProcessTruck stopped, it ran past its time of "
                                          "30 ms; it is not called again for this one"),
                  1)
            << log.Text();
        vm.SetCallBudget(LUA_VM::kCallInstructions, LUA_VM::kCallMemory);
        vm.SetCallTime(kNoTimeLimit, kNoTimeLimit);
    }
}

// A truck's set-up while the level loads has the loading's time, and no more.
TEST_F(ScriptBudget, ASetUpDuringALevelsLoadingIsStoppedAtTheLoadingsTime) {
    Load("process_truck.lua", "r = ('x'):rep(2 ^ 22) function InitTruck(self) "
                              "for i = 1, 1e4 do local s = r .. r end ready = true end");
    vm.SetCallBudget(kUncounted, LUA_VM::kCallMemory);
    vm.SetCallTime(5, 100);
    LUA_VM::LOADING loading(&vm);
    CALLER truck;
    truck.Attach(&vm);
    LogCapture log;
    const double start = CpuMilliseconds();
    EXPECT_FALSE(truck.Frame("InitTruck"));
    const double took = CpuMilliseconds() - start;
    EXPECT_GT(took, 100.0) << "the loading's time, not play's";
    EXPECT_LT(took, 100 + kLateMilliseconds);
    EXPECT_EQ(qmtest::LuaGlobalText(vm.GetState(), "ready"), "(nil)");
    EXPECT_TRUE(HasLine(log.Lines(), "Lua| Script process_truck.lua: InitTruck stopped, it ran past its time of 100 ms"))
        << log.Text();
    vm.SetCallBudget(LUA_VM::kCallInstructions, LUA_VM::kCallMemory);
    vm.SetCallTime(kNoTimeLimit, kNoTimeLimit);
}

// One slow file at a level's loading keeps no other from loading: once the
// loading's allowance is spent, each later file and truck set-up has one of
// its own, out of a pool for all of them, so a level whose every script runs
// away still loads within the two.
TEST_F(ScriptBudget, ASlowScriptAtLoadingKeepsNoOtherFromLoading) {
    const char* files[] = {"common.lua", "quagmor_common.lua", "process_truck.lua", "mud_effects.lua",
                           "water_effects.lua", "events.lua"};
    constexpr int kLoading = 150;  // of it, 75 ms for the runs after it
    vm.SetCallBudget(kUncounted, LUA_VM::kCallMemory);
    for (bool everyFileSlow : {false, true}) {
        SCOPED_TRACE(everyFileSlow ? "every file slow" : "the first file slow");
        Reopen();
        vm.SetCallTime(kTightMilliseconds, kLoading);
        for (const char* file : files) {
            const bool slow = everyFileSlow || file == files[0];
            const std::string name = std::string(file).substr(0, std::string(file).find('.'));
            WriteScrambled(std::string("scripts/") + file,
                           std::string("function InitTruck(self) ") + (everyFileSlow ? "while true do end " : "") +
                               "trucksReady = (trucksReady or 0) + 1 end " + (slow ? "while true do end " : "") +
                               "loaded_" + name + " = 1");
        }
        LogCapture log;
        const double start = CpuMilliseconds();
        int loaded = 0;
        {
            LUA_VM::LOADING loading(&vm);
            for (const char* file : files) loaded += vm.LoadScript(file);
            CALLER trucks[3];
            for (CALLER& truck : trucks) truck.Attach(&vm);
            for (CALLER& truck : trucks) truck.Frame("InitTruck");
        }
        const double took = CpuMilliseconds() - start;
        const std::vector<std::string>& lines = log.Lines();
        EXPECT_EQ(CountLines(lines, "Lua| Script common.lua spent the loading's script time of 150 ms; each run left "
                                    "of this loading has 30 ms of its own, 75 ms for all of them"),
                  1)
            << log.Text();
        EXPECT_EQ(CountLines(lines, "was cut short"), 0) << log.Text();
        if (!everyFileSlow) {
            EXPECT_EQ(loaded, 5) << log.Text();
            EXPECT_EQ(Global("loaded_events"), 1.0) << log.Text();
            EXPECT_EQ(Global("trucksReady"), 3.0) << log.Text();
        } else {
            EXPECT_EQ(loaded, 0);
            // Each later file stopped on its own allowance, not blamed on the first.
            EXPECT_EQ(CountLines(lines, "Lua| Script quagmor_common.lua: its main chunk was stopped, it ran past its "
                                        "time"),
                      1)
                << log.Text();
            EXPECT_EQ(CountLines(lines, "Lua| Script process_truck.lua: its main chunk was stopped, it ran past its "
                                        "time"),
                      1)
                << log.Text();
        }
        // Each file and set-up with a whole allowance would take nine times as long.
        EXPECT_LT(took, kLoading + kLoading / 2 + kLateMilliseconds);
    }
    vm.SetCallBudget(LUA_VM::kCallInstructions, LUA_VM::kCallMemory);
    vm.SetCallTime(kNoTimeLimit, kNoTimeLimit);
}

// The first timer a process makes may have the id 0: the first call of a
// fresh process (a child here, whose timers start afresh) is stopped at its
// time all the same. A child whose call is never stopped is ended by its CPU
// limit, failing this test by name.
TEST(ScriptBudgetFreshProcess, TheFirstCallOfAProcessIsStoppedAtItsTime) {
    auto first = [] {
        rlimit watchdog{20, 20};  // CPU seconds
        setrlimit(RLIMIT_CPU, &watchdog);
        LUA_VM vm;
        if (!vm.OpenState()) std::_Exit(2);
        vm.SetCallBudget(kUncounted, LUA_VM::kCallMemory);
        vm.SetCallTime(kTightMilliseconds, kNoTimeLimit);
        luaL_dostring(vm.GetState(), "function Loop() while true do end end");
        const double start = CpuMilliseconds();
        const bool ran = vm.SelectFunction("Loop") && vm.CallFunction(0);
        const double took = CpuMilliseconds() - start;
        const bool measured = vm.GetPeakCallNanoseconds() >= int64_t(kTightMilliseconds) * 1'000'000;
        std::_Exit(!ran && took < kTightMilliseconds + kLateMilliseconds && measured ? 0 : 3);
    };
    EXPECT_EXIT(first(), ::testing::ExitedWithCode(0), "");
}

// A call with no time left stops inside the first C call that looks: a
// text repeated into 32 MiB, called by the engine itself, so that no
// instruction of a script comes between.
TEST_F(ScriptBudget, ACopyInCLooksAtTheTimeAsItWorks) {
    Load("common.lua", "Repeat = string.rep");
    const size_t before = vm.GetMemoryInUse();
    vm.SetCallTime(0, 0);
    LogCapture log;
    ASSERT_TRUE(vm.SelectFunction("Repeat"));
    vm.PushString("x");
    vm.PushFloat(float(1 << 25));
    EXPECT_FALSE(vm.CallFunction(2));
    EXPECT_TRUE(HasLine(log.Lines(), "Lua| Script ?: Repeat stopped, it ran past its time of 0 ms")) << log.Text();
    lua_gc(vm.GetState(), LUA_GCCOLLECT, 0);
    EXPECT_LT(vm.GetMemoryInUse(), before + (size_t(1) << 20));
    vm.SetCallTime(kNoTimeLimit, kNoTimeLimit);
}

// print writes the log's bounded lines, never the process's output (a
// warm-up helper's is its report to the game).
TEST_F(ScriptBudget, PrintWritesBoundedLogLines) {
    Load("process_truck.lua", "r = ('x'):rep(2 ^ 20) function ProcessTruck(self, dt) "
                              "print('mud', 3, nil) while true do print(r) end end");
    LogCapture log;
    {
        CALLER truck;
        truck.Attach(&vm);
        EXPECT_FALSE(truck.Frame("ProcessTruck"));
    }
    const std::vector<std::string>& lines = log.Lines();
    EXPECT_EQ(CountLines(lines, "Info,Lua| mud\t3\tnil"), 1) << log.Text();
    EXPECT_EQ(CountLines(lines, "Info,Lua| xxxxxxxx"), 1);
    EXPECT_TRUE(HasLine(lines, "ProcessTruck stopped, it ran past its budget of instructions"));
    for (const std::string& line : lines) EXPECT_LE(line.size(), size_t(gravik::kLogMaxChars) + 16);
    EXPECT_EQ(CountLines(lines, "Info,Lua| Came "), 1) << "the long line's count, as the truck goes";
}

// What a script's call really copies is charged, not the size of what it
// hands back: a long text handed back as it is costs what a short one does.
TEST_F(ScriptBudget, AnUncopiedLongTextIsNotChargedAsACopy) {
    Load("process_truck.lua", "r = ('x'):rep(2 ^ 22) function ProcessTruck(self, dt) "
                              "for i = 1, 2000 do local a, b = table.concat({r}), string.format('%s', r) end "
                              "done = 1 end");
    CALLER truck;
    truck.Attach(&vm);
    LogCapture log;
    EXPECT_TRUE(truck.Frame("ProcessTruck")) << log.Text();
    EXPECT_EQ(Global("done"), 1.0) << log.Text();
}

// A runaway in the script every truck shares: stopped for three trucks, then
// switched off for all, so that a broken script costs a few slow frames.
TEST_F(ScriptBudget, AFunctionStoppedThreeTimesIsSwitchedOffForTheSession) {
    Load("process_truck.lua", "calls = 0 function ProcessTruck(self, dt) calls = calls + 1 while true do end end");
    Load("common.lua", "other = 0 function Other(self, dt) other = other + 1 end");
    CALLER trucks[5];
    for (CALLER& truck : trucks) truck.Attach(&vm);
    LogCapture log;
    for (int frame = 0; frame < 10; ++frame)
        for (CALLER& truck : trucks) {
            EXPECT_FALSE(truck.Frame("ProcessTruck"));
            truck.Frame("Other");
        }
    EXPECT_EQ(Global("calls"), 3.0);
    EXPECT_EQ(Global("other"), 50.0);
    const std::vector<std::string>& lines = log.Lines();
    EXPECT_EQ(CountLines(lines, "Lua| Script process_truck.lua: ProcessTruck stopped, "), 3);
    EXPECT_EQ(CountLines(lines, "Lua| Script process_truck.lua: ProcessTruck was stopped 3 times; it is switched off "
                                "for this session"),
              1);
    EXPECT_EQ(lines.size(), 4u) << log.Text();
    // A new truck does not bring it back; a new session does.
    CALLER late;
    late.Attach(&vm);
    EXPECT_FALSE(late.Frame("ProcessTruck"));
    EXPECT_EQ(Global("calls"), 3.0);
    for (CALLER& truck : trucks) truck.Detach();
    late.Detach();
    Reopen();
    Load("process_truck.lua", "calls = 0 function ProcessTruck(self, dt) calls = calls + 1 end");
    late.Attach(&vm);
    EXPECT_TRUE(late.Frame("ProcessTruck"));
}

// unpack's range is counted in an int by the library, which overflows for a
// range as wide as the ints and writes past the stack.
TEST_F(ScriptBudget, UnpackHandsOutAtMostWhatTheStackHolds) {
    struct Case {
        const char* call;
        const char* result;
    } cases[] = {
        {"unpack({}, 0, 2^31 - 1)", "too many results to unpack (2147483648, at most 7900)"},
        {"unpack({}, -2^31, 2^31 - 1)", "too many results to unpack (4294967296, at most 7900)"},
        {"unpack({}, 1, 1e300)", "too many results to unpack (1e+300, at most 7900)"},
        {"unpack({}, -1/0, 1)", "too many results to unpack (inf, at most 7900)"},
        {"unpack({}, 1, 8000)", "too many results to unpack (8000, at most 7900)"},
        {"select('#', unpack({}, 1, 7000))", "7000"},
        {"unpack({4, 5, 6})", "4,5,6"},
        {"unpack({4, 5, 6}, 2)", "5,6"},
        {"unpack({4, 5, 6}, -1, 1)", "nil,nil,4"},
        {"unpack({4, 5, 6}, 3, 1)", ""},
        {"unpack({4, 5, 6}, 0/0, 2)", ""},
    };
    // The results after pcall's first as texts, or its error without its place.
    Load("common.lua", "local function texts(...) local t = {} "
                       "  for i = 2, select('#', ...) do t[#t + 1] = tostring((select(i, ...))) end "
                       "  return (table.concat(t, ','):gsub('^%(made in common.lua%) [^:]*:1: ', '')) end "
                       "function Unpack(self, dt) result = texts(pcall(loadstring('return ' .. call))) end");
    CALLER truck;
    truck.Attach(&vm);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        lua_pushstring(vm.GetState(), c.call);
        lua_setglobal(vm.GetState(), "call");
        EXPECT_TRUE(truck.Frame("Unpack"));
        EXPECT_EQ(qmtest::LuaGlobalText(vm.GetState(), "result"), c.result);
    }
}

// What a script may not reach is refused with a clear error; what scripts
// need of the same libraries stays.
TEST_F(ScriptBudget, ScriptsCannotReplaceTheGlobalsStopTheCollectorOrReachTheProcess) {
    struct Case {
        const char* what;
        const char* code;
        const char* result;
    } cases[] = {
        {"the main thread's globals", "local ok, e = pcall(setfenv, 0, {}) result = tostring(ok) .. ': ' .. e",
         "false: setfenv (0, ...) refused: the globals are the game's"},
        {"a coroutine's globals",
         "result = select(2, coroutine.resume(coroutine.create(function() return select(2, pcall(setfenv, 0, {})) "
         "end)))",
         "setfenv (0, ...) refused: the globals are the game's"},
        {"a script's own function",
         "local f = function() return x end setfenv(f, {x = 7}) "
         "local g = function() setfenv(1, {y = 8}) return y end result = f() .. ',' .. g()",
         "7,8"},
        {"a library function", "local ok, e = pcall(setfenv, print, {}) result = e",
         "'setfenv' cannot change environment of given object"},
        {"stopping the collector", "local ok, e = pcall(collectgarbage, 'stop') result = e",
         "collectgarbage ('stop') refused: scripts may only count and collect"},
        {"slowing the collector", "local ok, e = pcall(collectgarbage, 'setpause', 1000) result = e",
         "collectgarbage ('setpause') refused: scripts may only count and collect"},
        {"counting and collecting",
         "result = type(collectgarbage('count')) .. ',' .. collectgarbage() .. ',' .. "
         "type(collectgarbage('step')) .. ',' .. collectgarbage('collect')",
         "number,0,boolean,0"},
        {"the process's locale", "result = type(os.setlocale)", "nil"},
        {"the player's environment", "result = type(os.getenv)", "nil"},
        {"the clock and the date",
         "result = type(os.time()) .. ',' .. type(os.clock()) .. ',' .. type(os.date('%Y')) .. ',' .. "
         "os.difftime(5, 2)",
         "number,number,string,3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reopen();
        Load("common.lua", std::string("function Reach(self, dt) ") + c.code + " end");
        Load("process_truck.lua", "frames = 0 function ProcessTruck(self, dt) frames = frames + 1 end");
        CALLER truck;
        truck.Attach(&vm);
        LogCapture log;
        EXPECT_TRUE(truck.Frame("Reach")) << log.Text();
        EXPECT_EQ(qmtest::LuaGlobalText(vm.GetState(), "result"), c.result);
        // Every script's functions are still where the engine finds them.
        EXPECT_TRUE(truck.Frame("ProcessTruck")) << log.Text();
        EXPECT_EQ(Global("frames"), 1.0);
    }
}

TEST_F(ScriptBudget, AScriptFileThatRunsAwayAtLoadIsStoppedAndTheNextLoads) {
    WriteScrambled("scripts/stuck.lua", "function Fine() end\nwhile true do end");
    LogCapture log;
    EXPECT_FALSE(vm.LoadScript("stuck.lua"));
    EXPECT_TRUE(HasLine(log.Lines(), "Lua| Script stuck.lua: its main chunk was stopped, it ran past its budget"));
    EXPECT_TRUE(HasLine(log.Lines(), "Lua| Compilation error: "));
    Load("next.lua", "loaded = 1");
    EXPECT_EQ(Global("loaded"), 1.0);
}

// The longest call's time is the CPU time the call took, however few
// instructions it ran: a short call counts, and a long one is measured whole.
TEST_F(ScriptBudget, TheLongestCallIsTheCpuTimeTheCallTook) {
    Load("common.lua", "function Short() return 1 end "
                       "function Long() local s = 0 for i = 1, 3e6 do s = s + i % 7 end return s end");
    ASSERT_TRUE(vm.SelectFunction("Short"));
    ASSERT_TRUE(vm.CallFunction(0));
    EXPECT_GT(vm.GetPeakCallNanoseconds(), 0);
    const double start = CpuMilliseconds();
    ASSERT_TRUE(vm.SelectFunction("Long"));
    ASSERT_TRUE(vm.CallFunction(0));
    const double took = CpuMilliseconds() - start;
    const double peak = double(vm.GetPeakCallNanoseconds()) / 1e6;
    EXPECT_GT(peak, 0.8 * took);
    EXPECT_LE(peak, took);
}

// A script file's compiling is a call of its own: a huge file is stopped
// at the loading's time, nothing of it runs, and the next file loads.
TEST_F(ScriptBudget, AScriptFileTooLongToCompileIsStoppedAtTheLoadingsTime) {
    std::string code = "started = true\n";
    while (code.size() < (size_t(24) << 20)) code += "a = {1, 2, 3} b = a[1] + a[2] * a[3]\n";
    WriteScrambled("scripts/huge.lua", code);
    vm.SetCallTime(5, 100);
    LogCapture log;
    const double start = CpuMilliseconds();
    EXPECT_FALSE(vm.LoadScript("huge.lua"));
    const double took = CpuMilliseconds() - start;
    EXPECT_LT(took, 100 + kLateMilliseconds);
    EXPECT_TRUE(HasLine(log.Lines(), "Lua| Script huge.lua: its compiling was stopped, it ran past its time"))
        << log.Text();
    EXPECT_EQ(qmtest::LuaGlobalText(vm.GetState(), "started"), "(nil)");
    vm.SetCallTime(kNoTimeLimit, kNoTimeLimit);
    Load("next.lua", "loaded = 1");
    EXPECT_EQ(Global("loaded"), 1.0);
}

// The file is read as the compiler takes it, so its reading is the loading's
// time too: a file of 2 GiB (sparse, a comment that never ends) is stopped
// at the limit, neither read whole first nor held in memory.
TEST_F(ScriptBudget, AScriptFileIsReadWithinTheLoadingsTime) {
    WriteScrambled("scripts/endless.lua", "started = true --[[");
    const std::filesystem::path file = dir.Path() / "scripts/endless.lua";
    std::filesystem::resize_file(file, std::uintmax_t(2) << 30);
    vm.SetCallTime(5, 100);
    LogCapture log;
    const double start = CpuMilliseconds();
    EXPECT_FALSE(vm.LoadScript("endless.lua"));
    EXPECT_LT(CpuMilliseconds() - start, 100 + kLateMilliseconds);
    EXPECT_TRUE(HasLine(log.Lines(), "Lua| Script endless.lua: its compiling was stopped, it ran past its time"))
        << log.Text();
    EXPECT_EQ(qmtest::LuaGlobalText(vm.GetState(), "started"), "(nil)");
    EXPECT_EQ(vm.GetTop(), 0);

    // A file of many pieces is read whole, as it was written.
    vm.SetCallTime(kNoTimeLimit, kNoTimeLimit);
    std::string code = "count = 0\n";
    while (code.size() < (size_t(300) << 10)) code += "count = count + 1 -- a line of the long file\n";
    const double lines = double(std::count(code.begin(), code.end(), '\n') - 1);
    Load("long.lua", code + "last = count");
    EXPECT_EQ(Global("last"), lines);
}

// Precompiled code runs unchecked by the library, so a crafted chunk can
// write anywhere: scripts reach no way to make one or to load one, and
// neither does a script file. Of the debug library only traceback is left,
// and no library loop runs uncounted for as long as a script asks.
TEST_F(ScriptBudget, NoScriptLoadsPrecompiledCodeOrSlipsPastTheCount) {
    // A real chunk, made through the library's own API as a crafted file would hold it.
    lua_State* state = vm.GetState();
    ASSERT_EQ(luaL_loadstring(state, "compiled_ran = true"), 0);
    std::string chunk;
    lua_dump(
        state,
        [](lua_State*, const void* bytes, size_t size, void* out) {
            static_cast<std::string*>(out)->append(static_cast<const char*>(bytes), size);
            return 0;
        },
        &chunk);
    lua_pop(state, 1);
    ASSERT_EQ(chunk.substr(0, 4), "\x1bLua");
    lua_pushlstring(state, chunk.data(), chunk.size());
    lua_setglobal(state, "chunk");

    Load("checks.lua",
         "function Check() "
         "  local f, e = loadstring(chunk) refused = e "
         "  local pieces = {chunk:sub(1, 1), chunk:sub(2)} "
         "  f, e = load(function() return table.remove(pieces, 1) end) refused_pieces = e "
         "  pieces = {'return ', '4', '2'} "
         "  text_loaded = load(function() return table.remove(pieces, 1) end)() + loadstring('return 1')() "
         "  local names = {} for name in pairs(require('debug')) do names[#names + 1] = name end "
         "  debug_left = table.concat(names, ',') "
         "  dump_left = type(string.dump) "
         "  traced = debug.traceback('at', 1):sub(1, 18) "
         "  empty_repeated = #string.rep('', 1e12) .. ',' .. ('ab'):rep(3) "
         "end");
    ASSERT_TRUE(vm.SelectFunction("Check"));
    EXPECT_TRUE(vm.CallFunction(0));
    EXPECT_EQ(qmtest::LuaGlobalText(state, "refused"), "binary chunk refused: code loads only as text");
    EXPECT_EQ(qmtest::LuaGlobalText(state, "refused_pieces"), "binary chunk refused: code loads only as text");
    EXPECT_EQ(Global("text_loaded"), 43.0);
    EXPECT_EQ(qmtest::LuaGlobalText(state, "debug_left"), "traceback");
    EXPECT_EQ(qmtest::LuaGlobalText(state, "dump_left"), "nil");
    EXPECT_EQ(qmtest::LuaGlobalText(state, "traced"), "at\nstack traceback");
    // Nothing repeated a million million times is still nothing, at once.
    EXPECT_EQ(qmtest::LuaGlobalText(state, "empty_repeated"), "0,ababab");

    // The same bytes as a script file.
    WriteScrambled("scripts/compiled.lua", chunk);
    LogCapture log;
    EXPECT_FALSE(vm.LoadScript("compiled.lua"));
    EXPECT_TRUE(HasLine(log.Lines(), "Lua| Compilation error: binary chunk refused: code loads only as text."))
        << log.Text();
    EXPECT_EQ(qmtest::LuaGlobalText(state, "compiled_ran"), "(nil)");
    EXPECT_EQ(vm.GetTop(), 0);
}

// The engine's write of field into the value at index, as a frame's writes
// come: inside caller's entry, or outside any (the game's own, caller null).
void EngineWrite(LUA_VM& vm, const LUA_VM_ENTITY* caller, int index, const char* field, float value) {
    if (!caller) {
        vm.SetTableNumber(field, index, value);
        return;
    }
    LUA_VM::ENTRY entry(&vm, caller);
    vm.SetTableNumber(field, index, value);
}

// A metamethod is not known by its line alone: a truck script's looping
// __newindex, stopped for three trucks and switched off, leaves another
// file's __newindex on the same line running. Code a script compiles as it
// runs is its own, whatever name it claims: passed off under the other
// file's name and lines, it is still the compiling script's. Each stop line
// names the file and the function.
TEST_F(ScriptBudget, AMetamethodsStopsAreKeptByItsFileAndFunction) {
    struct Case {
        const char* what;
        const char* looping;  // process_truck.lua, making a looping __newindex on its line 2
    } cases[] = {
        {"written in the file", "-- every write stalls\nloop = {__newindex = function(t, k, v) while true do end end}"},
        {"compiled as it runs under another file's name",
         "loop = loadstring('\\nreturn {__newindex = function(t, k, v) while true do end end}', "
         "'@scripts/events.lua')()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reopen();
        Load("process_truck.lua", c.looping);
        Load("events.lua",
             "writes = 0\ncounting = {__newindex = function(t, k, v) writes = writes + 1 rawset(t, k, v) end}");
        vm.SetCallBudget(1'000'000, LUA_VM::kCallMemory);
        lua_State* L = vm.GetState();
        CALLER trucks[3], logic;
        LogCapture log;
        for (CALLER& truck : trucks) {
            truck.Attach(&vm);
            vm.PushRegistryRef(truck.ref);
            lua_getglobal(L, "loop");
            lua_setmetatable(L, -2);
            EngineWrite(vm, &truck, -1, "speed", 1);
            vm.Pop(1);
        }
        logic.Attach(&vm);
        vm.PushRegistryRef(logic.ref);
        lua_getglobal(L, "counting");
        lua_setmetatable(L, -2);
        EngineWrite(vm, &logic, -1, "rain", 1);
        EngineWrite(vm, &logic, -1, "wind", 2);
        vm.Pop(1);
        EXPECT_EQ(Global("writes"), 2.0) << "the other file's __newindex on line 2 still runs";
        const std::vector<std::string>& lines = log.Lines();
        EXPECT_EQ(CountLines(lines, "Lua| Script process_truck.lua: the __newindex of line 2 stopped, it ran past its "
                                    "budget of instructions; the engine's writes into its table no longer run it for "
                                    "this one"),
                  3)
            << log.Text();
        EXPECT_EQ(CountLines(lines, "Lua| Script process_truck.lua: the __newindex of line 2 was stopped 3 times; it "
                                    "is switched off for this session"),
                  1);
        EXPECT_EQ(lines.size(), 4u) << log.Text();
        for (CALLER& truck : trucks) truck.Detach();
        logic.Detach();
    }
    vm.SetCallBudget(LUA_VM::kCallInstructions, LUA_VM::kCallMemory);
}

// A table whose metamethod was stopped takes the engine's next writes raw,
// frame after frame, without running it again; a new table that comes to
// live where a stopped one was is a table like any other.
// An allocator over the state's own that keeps the block at watch when it is
// freed and gives it to the next allocation of its size.
struct RECYCLER {
    lua_Alloc next = nullptr;
    void* nextData = nullptr;
    const void* watch = nullptr;
    void* kept = nullptr;
    size_t size = 0;

    static void* Alloc(void* data, void* block, size_t oldSize, size_t newSize) {
        auto* self = static_cast<RECYCLER*>(data);
        if (block && block == self->watch && newSize == 0) {
            self->kept = block;
            self->size = oldSize;
            self->watch = nullptr;
            return nullptr;
        }
        if (!block && self->kept && newSize == self->size) {
            return std::exchange(self->kept, nullptr);
        }
        return self->next(self->nextData, block, oldSize, newSize);
    }
};

TEST_F(ScriptBudget, AStoppedTableTakesTheEnginesWritesRawWhileItLives) {
    Load("process_truck.lua", "loop = {__newindex = function(t, k, v) while true do end end} "
                              "writes = 0 counting = {__newindex = function(t, k, v) writes = writes + 1 end}");
    vm.SetCallBudget(1'000'000, LUA_VM::kCallMemory);
    lua_State* L = vm.GetState();
    CALLER truck;
    truck.Attach(&vm);
    const LUA_VM_ENTITY* const callers[] = {&truck, nullptr};
    for (const LUA_VM_ENTITY* caller : callers) {
        SCOPED_TRACE(caller ? "in a truck's entry" : "the game's own writes");
        ASSERT_TRUE(qmtest::RunLua(L, "box = setmetatable({}, loop)"));
        lua_getglobal(L, "box");
        const void* stoppedAt = lua_topointer(L, -1);
        {
            LogCapture log;
            for (int frame = 1; frame <= 5; ++frame) {
                EngineWrite(vm, caller, -1, "speed", float(frame));
                lua_getfield(L, -1, "speed");
                EXPECT_EQ(lua_tonumber(L, -1), frame == 1 ? 0.0 : double(frame)) << "frame " << frame;
                lua_pop(L, 1);
                // The script takes it: the next write is of a new field.
                lua_pushliteral(L, "speed");
                lua_pushnil(L);
                lua_rawset(L, -3);
            }
            EXPECT_EQ(CountLines(log.Lines(), "the __newindex of line 1 stopped"), 1) << log.Text();
            EXPECT_EQ(log.Lines().size(), 1u) << log.Text();
        }
        vm.Pop(1);
        // The heap hands the stopped table's block to the next table made, as
        // a collect and a busy heap may.
        RECYCLER recycler;
        recycler.watch = stoppedAt;
        recycler.next = lua_getallocf(L, &recycler.nextData);
        lua_setallocf(L, RECYCLER::Alloc, &recycler);
        ASSERT_TRUE(qmtest::RunLua(L, "box = nil"));
        lua_gc(L, LUA_GCCOLLECT, 0);
        lua_newtable(L);
        lua_setallocf(L, recycler.next, recycler.nextData);
        if (recycler.kept) recycler.next(recycler.nextData, recycler.kept, recycler.size, 0);
        const bool recycled = lua_topointer(L, -1) == stoppedAt;
        ASSERT_TRUE(recycled) << "the new table lives where the stopped one did";
        lua_getglobal(L, "counting");
        lua_setmetatable(L, -2);
        LogCapture log;
        EngineWrite(vm, caller, -1, "speed", 1);
        vm.Pop(1);
        EXPECT_EQ(Global("writes"), 1.0) << "the new table's metamethod ran";
        ASSERT_TRUE(qmtest::RunLua(L, "writes = 0"));
        EXPECT_EQ(log.Text(), "");
    }
}

// A write into a value that is no table runs its type's __newindex (a
// script can give texts one): stopped, it is not run again for that caller,
// as its line says, and still runs for others.
TEST_F(ScriptBudget, AStoppedWriteIntoAnotherValueIsNotRunAgainForItsCaller) {
    Load("process_truck.lua", "hits = 0 getmetatable('').__newindex = function(s, k, v) "
                              "hits = hits + 1 if k == 'stall' then while true do end end end");
    vm.SetCallBudget(1'000'000, LUA_VM::kCallMemory);
    CALLER stalled, other;
    stalled.Attach(&vm);
    other.Attach(&vm);
    LogCapture log;
    vm.PushString("not a table");
    EngineWrite(vm, &stalled, -1, "stall", 1);
    EXPECT_EQ(Global("hits"), 1.0);
    for (int frame = 0; frame < 4; ++frame) EngineWrite(vm, &stalled, -1, "speed", 1);
    EXPECT_EQ(Global("hits"), 1.0) << "not run again for the caller it was stopped for";
    EngineWrite(vm, &other, -1, "speed", 1);
    EXPECT_EQ(Global("hits"), 2.0);
    vm.Pop(1);
    EXPECT_EQ(vm.GetTop(), 0);
    const std::vector<std::string>& lines = log.Lines();
    EXPECT_EQ(CountLines(lines, "Lua| Script process_truck.lua: the __newindex of line 1 stopped, it ran past its "
                                "budget of instructions; it is not run again for this one"),
              1)
        << log.Text();
    EXPECT_EQ(lines.size(), 1u) << log.Text();
}

// A function a script makes as it runs, not at its loading, is named by the
// file its code comes from when it is stopped.
TEST_F(ScriptBudget, AFunctionMadeAsAScriptRunsIsNamedByItsFileWhenStopped) {
    Load("process_truck.lua", "function Arm() ProcessLate = function(self) while true do end end end");
    vm.SetCallBudget(1'000'000, LUA_VM::kCallMemory);
    ASSERT_TRUE(vm.SelectFunction("Arm"));
    ASSERT_TRUE(vm.CallFunction(0));
    CALLER truck;
    truck.Attach(&vm);
    LogCapture log;
    truck.Frame("ProcessLate");
    EXPECT_EQ(CountLines(log.Lines(), "Lua| Script process_truck.lua: ProcessLate stopped, it ran past its budget of "
                                      "instructions; it is not called again for this one"),
              1)
        << log.Text();
}

// A collect is charged as the collector works through the heap: under the
// same budget a small heap's collect runs, a large one's is stopped.
TEST_F(ScriptBudget, ACollectIsChargedByTheHeapItWalks) {
    Load("common.lua", "function Fill() heap = {} for i = 1, 2 ^ 19 do heap[i] = {} end end "
                       "function Empty() heap = nil end "
                       "function Collect() collectgarbage() collected = (collected or 0) + 1 end");
    struct Case {
        const char* what;
        const char* before;
        bool stopped;
    } cases[] = {{"a small heap", "Empty", false}, {"half a million tables", "Fill", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vm.SetCallBudget(LUA_VM::kCallInstructions, LUA_VM::kCallMemory);
        ASSERT_TRUE(vm.SelectFunction(c.before));
        ASSERT_TRUE(vm.CallFunction(0));
        lua_gc(vm.GetState(), LUA_GCCOLLECT, 0);
        vm.SetCallBudget(200'000, LUA_VM::kCallMemory);
        LogCapture log;
        ASSERT_TRUE(vm.SelectFunction("Collect"));
        EXPECT_EQ(vm.CallFunction(0), !c.stopped) << log.Text();
        EXPECT_EQ(HasLine(log.Lines(), "Collect stopped, it ran past its budget of instructions"), c.stopped)
            << log.Text();
    }
    EXPECT_EQ(Global("collected"), 1.0);
}

}  // namespace
