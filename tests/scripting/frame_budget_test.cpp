// The frame's share of script time, on the real allowances and the thread's
// CPU clock: a runaway is stopped as itself whatever ran before it, slow
// scripts take turns, an entry's runs share one allowance, a loading blames
// the script that spent it, and the log's script hook is one way in among
// the others.
#include <gtest/gtest.h>
#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/scripting/script_budget_fixture.h"
#include "tests/support/lua_chunk.h"

namespace {

using namespace scripttest;
using qmtest::CountLines;
using qmtest::HasLine;

// A line logged while a script runs, handed to the log's script hook as the game's log listener does.
int LogLine(LUA_VM* vm) {
    const char* text = nullptr;
    if (vm->GetString(1, text, "LogLine")) vm->DebuggerOutput(text);
    return 0;
}

// Spend (ms) runs a bare loop as many times as a measured millisecond of it
// takes (STEPS_PER_MS): a script reading the thread's clock as it spins gets
// its timer's signal late on a busy machine.
constexpr const char* kFrameScripts =
    "function Spend(ms) for i = 1, ms * STEPS_PER_MS do end end "
    "function Spender(self) Spend(30) end "
    "function Logic(self) Spend(15) end "
    "function Slow(self) Spend(40) end "
    "function Loop(self) while true do end end "
    "function LoopToo(self) while true do end end "
    "function Cheap(self) end "
    "function Says(self) LogLine('a line from a script') end";

// The scripts of play on their real allowances, spending their time on the
// thread's CPU clock as the timer counts it; the instruction count never stops them.
class FrameBudget : public ScriptBudget {
protected:
    void SetUp() override {
        ScriptBudget::SetUp();
        vm.SetCallBudget(kUncounted, LUA_VM::kCallMemory);
        Measure();
        vm.SetCallTime(LUA_VM::kCallMilliseconds, LUA_VM::kLoadingMilliseconds);
        LoadFrameScripts();
    }
    // How many steps of Spend's loop a millisecond of the thread's CPU time holds, on no time limit.
    void Measure() {
        Load("measure.lua", "function Measure() for i = 1, 2e7 do end end");
        const double start = CpuMilliseconds();
        ASSERT_TRUE(vm.SelectFunction("Measure"));
        ASSERT_TRUE(vm.CallFunction(0));
        stepsPerMillisecond = 2e7 / std::max(CpuMilliseconds() - start, 1.0);
    }
    void LoadFrameScripts() {
        vm.RegisterFunction("LogLine", LogLine);
        lua_pushnumber(vm.GetState(), stepsPerMillisecond);
        lua_setglobal(vm.GetState(), "STEPS_PER_MS");
        Load("process_truck.lua", kFrameScripts);
    }
    double stepsPerMillisecond = 0;
    void TearDown() override {
        vm.SetCallBudget(LUA_VM::kCallInstructions, LUA_VM::kCallMemory);
        ScriptBudget::TearDown();
    }
};

// One way in of a frame: a truck's entry, or a lone call as the game logic's.
struct TURN {
    const char* function;
    bool entry;
};

// Runs one frame of turns, each for its own caller; whether each turn's call ran through.
std::vector<bool> PlayFrame(LUA_VM& vm, const std::vector<TURN>& turns, std::vector<CALLER>& callers) {
    std::vector<bool> ran;
    LUA_VM::FRAME frame(&vm);
    for (size_t i = 0; i < turns.size(); ++i) {
        if (turns[i].entry) {
            LUA_VM::ENTRY entry(&vm, &callers[i]);
            ran.push_back(callers[i].Frame(turns[i].function));
        } else {
            ran.push_back(callers[i].Frame(turns[i].function));
        }
    }
    return ran;
}

// A runaway is stopped as itself on its own allowance whatever ran before it
// in the frame, three stops switch it off, and no other script waits more
// than three frames for it, while the frame's scripts stay within the
// frame's allowance and one way in's.
TEST_F(FrameBudget, ARunawayIsSwitchedOffAndEveryOtherScriptKeepsItsTurn) {
    struct Case {
        const char* what;
        std::vector<TURN> turns;
        std::vector<const char*> looping;
        const char* hook;  // the log's script hook, when one is defined
        int linesBetweenFrames;  // logged outside the frame's scope
    } cases[] = {
        {"a looping truck script after one that spends 30 ms",
         {{"Spender", true}, {"Loop", true}, {"Loop", true}, {"Loop", true}, {"Cheap", true}, {"Cheap", false}},
         {"Loop"},
         nullptr,
         0},
        {"a looping truck script after a game logic that spends 15 ms",
         {{"Logic", false}, {"Loop", true}, {"Loop", true}, {"Loop", true}, {"Cheap", true}, {"Cheap", false}},
         {"Loop"},
         nullptr,
         0},
        {"two looping scripts in one frame",
         {{"Loop", true},
          {"LoopToo", true},
          {"Loop", true},
          {"LoopToo", true},
          {"Loop", true},
          {"LoopToo", true},
          {"Cheap", true},
          {"Cheap", false}},
         {"Loop", "LoopToo"},
         nullptr,
         0},
        {"the log hook looping on every line",
         {{"Says", true}, {"Cheap", false}, {"Says", true}, {"Cheap", true}},
         {},
         "function decoda_output(line) while true do end end",
         1},
        {"the log hook spending 33 ms on every line",
         {{"Says", true}, {"Cheap", false}, {"Cheap", true}},
         {},
         "function decoda_output(line) Spend(33) end",
         8},
    };
    // The frame's allowance and the last way in's, with room for a late stop.
    constexpr double kFrameBound = LUA_VM::kFrameMilliseconds + LUA_VM::kCallMilliseconds + 60;
    constexpr int kFrames = 14;
    constexpr int kSwitchedOffBy = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reopen();
        LoadFrameScripts();
        if (c.hook) Load("common.lua", c.hook);
        std::vector<CALLER> callers(c.turns.size());
        for (CALLER& caller : callers) caller.Attach(&vm);
        // Each frame's lines, read as the frames go.
        std::vector<std::string> lines;
        auto text = [&] {
            std::string all;
            for (const std::string& line : lines) all += line + "\n";
            return all;
        };
        const bool hookLoops = c.hook && std::string(c.hook).find("while true") != std::string::npos;
        auto switchedOff = [&] {
            for (const char* looping : c.looping)
                if (CountLines(lines, std::string(looping) + " was stopped 3 times; it is switched off") != 1)
                    return false;
            return !hookLoops || vm.IsDebuggerOutputDropped();
        };
        std::vector<std::vector<bool>> ran;
        double worst = 0;
        int offAfter = kFrames;  // the frame after which the looping ones are off
        for (int frame = 0; frame < kFrames; ++frame) {
            LogCapture log;
            const double start = CpuMilliseconds();
            ran.push_back(PlayFrame(vm, c.turns, callers));
            for (int line = 0; line < c.linesBetweenFrames; ++line) vm.DebuggerOutput("a line between frames");
            worst = std::max(worst, CpuMilliseconds() - start);
            lines.insert(lines.end(), log.Lines().begin(), log.Lines().end());
            if (offAfter == kFrames && switchedOff()) offAfter = frame;
        }
        EXPECT_LT(offAfter, kSwitchedOffBy) << text();
        EXPECT_LT(worst, kFrameBound) << "the worst frame's script CPU time, in ms";
        for (const char* looping : c.looping)
            EXPECT_EQ(CountLines(lines, std::string("Lua| Script process_truck.lua: ") + looping +
                                            " stopped, it ran past its time of 50 ms"),
                      3)
                << looping;
        if (hookLoops) {
            EXPECT_EQ(CountLines(lines, "decoda_output stopped, it ran past its time of 50 ms"), 1) << text();
        }
        // Every other script ran to its end in one of any four frames: it
        // waits while each runaway, on a caller of its own, takes its one
        // turn, those that waited longest first. From the second frame after
        // the switch-off it runs every frame; none was stopped or cut.
        for (size_t i = 0; i < c.turns.size(); ++i) {
            const std::string function = c.turns[i].function;
            if (function.starts_with("Loop")) continue;
            SCOPED_TRACE(function + " of turn " + std::to_string(i));
            for (int frame = 3; frame < kFrames; ++frame)
                EXPECT_TRUE(ran[size_t(frame)][i] || ran[size_t(frame - 1)][i] || ran[size_t(frame - 2)][i] ||
                            ran[size_t(frame - 3)][i])
                    << "frames " << frame - 3 << " to " << frame;
            for (int frame = std::min(offAfter + 2, kFrames - 3); frame < kFrames; ++frame)
                EXPECT_TRUE(ran[size_t(frame)][i]) << "frame " << frame;
            EXPECT_EQ(CountLines(lines, function + " stopped"), 0) << text();
            EXPECT_EQ(CountLines(lines, function + " was cut short"), 0) << text();
        }
        for (CALLER& caller : callers) caller.Detach();
    }
}

// Scripts that each spend 40 ms of their 50: the frame starts no more of
// them once its own allowance is spent, and each gets its turn in a later frame.
TEST_F(FrameBudget, SlowScriptsShareTheFramesTimeInTurn) {
    const std::vector<TURN> turns(6, TURN{"Slow", true});
    std::vector<CALLER> callers(turns.size());
    for (CALLER& caller : callers) caller.Attach(&vm);
    LogCapture log;
    constexpr int kFrames = 9;
    std::vector<int> calls(turns.size(), 0);
    double worst = 0;
    for (int frame = 0; frame < kFrames; ++frame) {
        const double start = CpuMilliseconds();
        const std::vector<bool> ran = PlayFrame(vm, turns, callers);
        worst = std::max(worst, CpuMilliseconds() - start);
        for (size_t i = 0; i < ran.size(); ++i) calls[i] += ran[i];
    }
    // Six of them, 240 ms, were the frame not to hold them to its own.
    EXPECT_LT(worst, LUA_VM::kFrameMilliseconds + LUA_VM::kCallMilliseconds + 30) << "ms";
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_GE(calls[i], kFrames / 3) << "truck " << i;
    EXPECT_EQ(CountLines(log.Lines(), "Slow stopped"), 0) << log.Text();
    EXPECT_EQ(CountLines(log.Lines(), "Lua| Slow waits for a later frame: this frame's script time of 60 ms is spent"), 1)
        << log.Text();
    for (CALLER& caller : callers) caller.Detach();
}

// An entry's writes that run a metamethod and its call share one allowance:
// four writes of 40 ms each are stopped in the second, and the call that
// would follow is not made.
TEST_F(FrameBudget, AnEntrysRunsShareOneAllowance) {
    Load("common.lua", "writes = 0 function Seal(self) setmetatable(self, {__newindex = function(t, k, v) "
                       "writes = writes + 1 Spend(40) end}) end "
                       "function Counted(self) counted = true end");
    CALLER truck;
    truck.Attach(&vm);
    ASSERT_TRUE(truck.Frame("Seal"));
    LogCapture log;
    const double start = CpuMilliseconds();
    {
        LUA_VM::ENTRY entry(&vm, &truck);
        const int table = vm.PushRegistryRef(truck.ref);
        for (const char* field : {"a", "b", "c", "d"}) vm.SetTableNumber(field, table, 1);
        vm.Pop(1);
        truck.Frame("Counted");
    }
    const double took = CpuMilliseconds() - start;
    EXPECT_EQ(Global("writes"), 2.0) << log.Text();
    EXPECT_EQ(CountLines(log.Lines(), " stopped, it ran past its time of 50 ms"), 1) << log.Text();
    EXPECT_EQ(qmtest::LuaGlobalText(vm.GetState(), "counted"), "(nil)");
    EXPECT_LT(took, LUA_VM::kCallMilliseconds + kLateMilliseconds);
}

// Three loadings, each running a script that spends 70 ms of the loading's
// 100 and then one that needs 50: the slow one is stopped for spending it,
// and switched off after three; the other is only cut short, never stopped,
// and runs whole once the slow one is off.
TEST_F(FrameBudget, ALoadingBlamesTheScriptThatSpentItsTime) {
    Load("common.lua", "function SlowSetUp(self) Spend(70) end "
                       "function SetUp(self) Spend(50) done = (done or 0) + 1 end");
    vm.SetCallTime(LUA_VM::kCallMilliseconds, 100);
    LogCapture log;
    for (int loading = 0; loading < 4; ++loading) {
        LUA_VM::LOADING scope(&vm);
        CALLER slow, innocent;
        slow.Attach(&vm);
        innocent.Attach(&vm);
        slow.Frame("SlowSetUp");
        innocent.Frame("SetUp");
    }
    const std::vector<std::string>& lines = log.Lines();
    EXPECT_EQ(CountLines(lines, "SetUp was cut short: SlowSetUp (common.lua) spent "), 3) << log.Text();
    EXPECT_EQ(CountLines(lines, "Lua| Script common.lua: SetUp stopped"), 0) << log.Text();
    EXPECT_EQ(CountLines(lines, "Lua| Script common.lua: SlowSetUp stopped, it spent most of the loading's script time"),
              3)
        << log.Text();
    EXPECT_EQ(CountLines(lines, "SlowSetUp was stopped 3 times; it is switched off for this session"), 1);
    EXPECT_EQ(CountLines(lines, "common.lua: SetUp was stopped 3 times"), 0);
    EXPECT_EQ(Global("done"), 1.0) << "the fourth loading's, the slow one switched off";
}

// What the log says of its script hook is what happens to it: stopped, it is
// handed no more lines; and its lines in a loading never take the loading's
// time, so a level's script beside a slow hook is never cut short.
TEST_F(FrameBudget, TheLogHookIsAWayInOfPlayAndStaysStoppedOnceSaidSo) {
    struct Case {
        const char* what;
        const char* hook;
        int linesPerLoading;
        bool stopped;  // the hook runs past its allowance
    } cases[] = {
        {"a hook spending 30 ms on each line", "Spend(30)", 8, false},
        {"a hook looping on each line", "while true do end", 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reopen();
        LoadFrameScripts();
        Load("common.lua", std::string("hookCalls = 0 function decoda_output(line) hookCalls = hookCalls + 1 ") +
                               c.hook + " end "
                               "function SetUp(self) LogLine('setting up') Spend(50) done = (done or 0) + 1 end");
        vm.SetCallTime(LUA_VM::kCallMilliseconds, 100);
        LogCapture log;
        double afterStop = -1;  // the hook's calls when its stop was said
        for (int loading = 0; loading < 4; ++loading) {
            {
                LUA_VM::LOADING scope(&vm);
                CALLER level;
                level.Attach(&vm);
                for (int line = 0; line < c.linesPerLoading; ++line) vm.DebuggerOutput("loading a block");
                EXPECT_TRUE(level.Frame("SetUp")) << log.Text();
            }
            LUA_VM::FRAME frame(&vm);
            if (afterStop < 0 && HasLine(log.Lines(), "decoda_output stopped")) afterStop = Global("hookCalls");
        }
        for (int frame = 0; frame < 5; ++frame) {
            LUA_VM::FRAME scripts(&vm);
            for (int line = 0; line < 3; ++line) vm.DebuggerOutput("a line of play");
        }
        EXPECT_EQ(Global("done"), 4.0) << "the level's script ran whole in every loading\n" << log.Text();
        EXPECT_EQ(CountLines(log.Lines(), "was cut short"), 0) << log.Text();
        EXPECT_EQ(CountLines(log.Lines(), "decoda_output stopped, it ran past its time of 50 ms"), c.stopped ? 1 : 0)
            << log.Text();
        if (c.stopped) {
            EXPECT_EQ(Global("hookCalls"), afterStop) << "calls after the log said it stopped";
        } else {
            // The frame's time bounds the hook's lines: two of 30 ms each, then a drop.
            EXPECT_GE(Global("hookCalls"), 4.0);
            EXPECT_LT(Global("hookCalls"), 4.0 * c.linesPerLoading + 15);
            EXPECT_EQ(CountLines(log.Lines(), "Lua| A log line was dropped for decoda_output: this frame's script "
                                              "time is spent; further drops are counted"),
                      1)
                << log.Text();
        }
        vm.SetCallTime(LUA_VM::kCallMilliseconds, LUA_VM::kLoadingMilliseconds);
    }
}

// Lines the hook never gets are said as dropped when the first is, and
// counted at the end, never as waits.
TEST_F(FrameBudget, LinesTheHookNeverGetsAreSaidAsDropped) {
    Load("common.lua", "hookCalls = 0 function decoda_output(line) hookCalls = hookCalls + 1 end "
                       "function Chatty(self) for i = 1, 100 do LogLine('line ' .. i) end end");
    CALLER truck;
    truck.Attach(&vm);
    LogCapture log;
    {
        LUA_VM::FRAME frame(&vm);
        LUA_VM::ENTRY entry(&vm, &truck);
        EXPECT_TRUE(truck.Frame("Chatty"));
    }
    EXPECT_EQ(CountLines(log.Lines(), "Lua| A log line was dropped for decoda_output: more came while a script ran "
                                      "than are kept for it; further drops are counted"),
              1)
        << log.Text();
    truck.Detach();
    LogCapture closing;
    vm.CloseState();
    // 100 lines, 64 of them kept for after the entry.
    EXPECT_EQ(CountLines(closing.Lines(), "Lua| 36 log lines were dropped for decoda_output in all"), 1)
        << closing.Text();
    EXPECT_EQ(CountLines(closing.Lines(), "decoda_output waited"), 0) << closing.Text();
}

// Every way in that waits runs within a bounded number of frames, whatever
// its function did for another caller: a truck whose ProcessTruck was
// stopped once for another truck still takes its turn behind three that each
// spend 40 ms of their 50.
TEST_F(FrameBudget, AWayInThatWaitsRunsWithinAsManyFramesAsWaitWithIt) {
    Load("common.lua", "function Work(self) if self.loop then while true do end end worked = (worked or 0) + 1 end");
    lua_State* L = vm.GetState();
    std::vector<CALLER> callers(5);
    for (CALLER& caller : callers) caller.Attach(&vm);
    CALLER& looping = callers[4];
    vm.PushRegistryRef(looping.ref);
    lua_pushboolean(L, 1);
    lua_setfield(L, -2, "loop");
    vm.Pop(1);
    LogCapture log;
    {
        LUA_VM::FRAME frame(&vm);
        LUA_VM::ENTRY entry(&vm, &looping);
        EXPECT_FALSE(looping.Frame("Work"));
    }
    ASSERT_TRUE(HasLine(log.Lines(), "Work stopped, it ran past its time of 50 ms")) << log.Text();
    const std::vector<TURN> turns = {{"Slow", true}, {"Slow", true}, {"Slow", true}, {"Work", true}};
    constexpr int kFrames = 20;
    // Four ways in that each want most of an allowance: none waits more than
    // the three others plus one frames.
    constexpr int kMostFramesWaited = 4;
    std::vector<int> lastRan(turns.size(), -1);
    std::vector<int> longestWait(turns.size(), 0);
    for (int frame = 0; frame < kFrames; ++frame) {
        const std::vector<bool> ran = PlayFrame(vm, turns, callers);
        for (size_t i = 0; i < ran.size(); ++i) {
            if (!ran[i]) continue;
            longestWait[i] = std::max(longestWait[i], frame - lastRan[i] - 1);
            lastRan[i] = frame;
        }
    }
    for (size_t i = 0; i < turns.size(); ++i) {
        SCOPED_TRACE("turn " + std::to_string(i));
        longestWait[i] = std::max(longestWait[i], kFrames - 1 - lastRan[i]);
        EXPECT_LE(longestWait[i], kMostFramesWaited) << log.Text();
    }
    EXPECT_GE(Global("worked"), double(kFrames / (kMostFramesWaited + 1)));
    for (CALLER& caller : callers) caller.Detach();
}

}  // namespace
