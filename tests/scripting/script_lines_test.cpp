// Scripts that fail or refuse every frame, on the real script machine: the
// same error frame after frame is logged once and counted when its caller
// goes, and so is a native refusing the same call and a script's own log
// line; lines that differ every frame stop being logged and are counted,
// and one script's flood hides no other script's first line.
#include <gtest/gtest.h>
#include <lua5.1/lua.h>

#include <string>
#include <vector>

#include "tests/scripting/script_budget_fixture.h"
#include "tests/support/lua_chunk.h"

namespace {

using namespace scripttest;
using qmtest::CountLines;
using qmtest::HasLine;

TEST_F(ScriptBudget, TheSameErrorEveryFrameIsLoggedOnceAndCountedWhenTheTruckGoes) {
    Load("process_truck.lua", "function ProcessTruck(self, dt) "
                              "  if self.n == nil then self.n = 0 end self.n = self.n + 1 "
                              "  if self.n % 2 == 0 then error('no fuel') end "
                              "  local missing = nil; return missing.wheel end");
    LogCapture log;
    {
        CALLER a, b;
        a.Attach(&vm);
        b.Attach(&vm);
        for (int frame = 0; frame < 300; ++frame) {
            EXPECT_FALSE(a.Frame("ProcessTruck"));
            EXPECT_FALSE(b.Frame("ProcessTruck"));
        }
    }
    // One line per distinct error and truck as it first comes, and its count
    // as the truck goes, each naming the file and the line.
    const std::vector<std::string>& lines = log.Lines();
    EXPECT_EQ(CountLines(lines, "Lua| Error (ProcessTruck): "), 4);
    EXPECT_EQ(CountLines(lines, "Lua| Error (ProcessTruck): scripts/process_truck.lua:1: no fuel "), 2);
    EXPECT_EQ(CountLines(lines, "Lua| Error (ProcessTruck) came 150 times: scripts/process_truck.lua:1: no fuel "), 2);
    EXPECT_EQ(
        CountLines(lines, "Lua| Error (ProcessTruck) came 150 times: scripts/process_truck.lua:1: attempt to index"),
        2);
    EXPECT_EQ(lines.size(), 8u) << log.Text();
}

TEST_F(ScriptBudget, ErrorsThatDifferEveryFrameStopBeingLoggedAndAreCounted) {
    Load("process_truck.lua", "frame = 0 function ProcessTruck(self, dt) frame = frame + 1 error('at ' .. frame) end");
    LogCapture log;
    {
        CALLER truck;
        truck.Attach(&vm);
        for (int frame = 0; frame < 300; ++frame) truck.Frame("ProcessTruck");
    }
    const std::vector<std::string>& lines = log.Lines();
    EXPECT_EQ(CountLines(lines, "Lua| Error (ProcessTruck): "), 16);
    EXPECT_EQ(CountLines(lines, "Lua| Error (ProcessTruck) came 284 times: (further errors, not logged)"), 1)
        << log.Text();
}

TEST_F(ScriptBudget, ANativeCalledWithWrongTypesEveryFrameIsLoggedOncePerCallerAndCountedWhenItGoes) {
    for (const LUA_NATIVE_ENTRY& native : gravik::GetEngineNatives()) vm.RegisterFunction(native.m_Global, native.m_Native);
    // A hundred frames of a hundred calls handing the log a table instead of a text.
    Load("process_truck.lua", "function ProcessTruck(self, dt) for i = 1, 100 do C_WriteLog(self) end end");
    const std::string refusal = "String expected at 1, got table (gravik::WriteLog).";
    CALLER a, b;
    a.Attach(&vm);
    b.Attach(&vm);
    std::vector<std::string> play;
    {
        LogCapture log;
        for (int frame = 0; frame < 100; ++frame) {
            EXPECT_TRUE(a.Frame("ProcessTruck"));
            EXPECT_TRUE(b.Frame("ProcessTruck"));
        }
        play = log.Lines();
    }
    EXPECT_EQ(play, std::vector<std::string>(2, "Lua| " + refusal));
    // Each truck's count comes as it goes, and only its own.
    for (CALLER* truck : {&a, &b}) {
        LogCapture log;
        truck->Detach();
        EXPECT_EQ(log.Lines(), std::vector<std::string>{"Lua| Came 10000 times: " + refusal});
    }
    // The game's own calls are one caller too, counted when the state closes.
    {
        LogCapture log;
        ASSERT_TRUE(qmtest::RunLua(vm.GetState(), "for i = 1, 10000 do C_WriteLog(false) end"));
        EXPECT_EQ(log.Lines(), std::vector<std::string>{"Lua| String expected at 1, got boolean (gravik::WriteLog)."});
    }
    LogCapture log;
    vm.CloseState();
    EXPECT_EQ(CountLines(log.Lines(), "Lua| Came 10000 times: String expected at 1, got boolean (gravik::WriteLog)."), 1)
        << log.Text();
}

TEST_F(ScriptBudget, RefusalsThatDifferEveryFrameStopBeingLoggedAndAreCounted) {
    for (const LUA_NATIVE_ENTRY& native : gravik::GetEngineNatives()) vm.RegisterFunction(native.m_Global, native.m_Native);
    // One more surplus argument each frame: every refusal reads differently.
    Load("process_truck.lua", "extra = {} function ProcessTruck(self, dt) extra[#extra + 1] = 0 "
                              "C_RenderDebugString('x', unpack(extra)) end");
    LogCapture log;
    {
        CALLER truck;
        truck.Attach(&vm);
        for (int frame = 0; frame < 300; ++frame) truck.Frame("ProcessTruck");
    }
    const std::vector<std::string>& lines = log.Lines();
    EXPECT_EQ(CountLines(lines, "Lua| Extra arguments ingored : need 1, lua sent "), 64);
    EXPECT_EQ(CountLines(lines, "Lua| Came 236 times: (further refusals, not logged)"), 1);
    EXPECT_EQ(lines.size(), 65u) << log.Text();
}

// One script's flood of refusals hides no other script's first one, for the
// same truck or for others: both our count and the log's bound go by the
// script and the native that refused.
TEST_F(ScriptBudget, OneScriptsRefusalsHideNoOtherScriptsFirstRefusal) {
    // Each call one more surplus argument: every refusal reads differently.
    Load("process_truck.lua", "extra = {} function Flood(self) for i = 1, 80 do extra[#extra + 1] = 0 "
                              "C_RenderDebugString('x', unpack(extra)) end end");
    Load("events.lua", "function Once(self) C_RenderDebugString() end");
    for (int flooders : {1, 6}) {
        SCOPED_TRACE(std::to_string(flooders) + " trucks flooding");
        LogCapture log;
        {
            std::vector<CALLER> trucks(size_t(flooders) + 1);
            for (CALLER& truck : trucks) truck.Attach(&vm);
            for (int i = 0; i < flooders; ++i) EXPECT_TRUE(trucks[size_t(i)].Frame("Flood"));
            // The first of them, or one more.
            EXPECT_TRUE(trucks[flooders == 1 ? 0 : size_t(flooders)].Frame("Once"));
            EXPECT_EQ(CountLines(log.Lines(), "Lua| Not enough arguments : need 1, lua sent 0 (gravik::RenderDebugString)."),
                      1)
                << log.Text();
        }
        lua_pushnil(vm.GetState());
        lua_setglobal(vm.GetState(), "extra");
        lua_newtable(vm.GetState());
        lua_setglobal(vm.GetState(), "extra");
    }
}

// A script's own log line every frame is logged once per truck and counted
// as the truck goes; lines that differ every frame stop being logged.
TEST_F(ScriptBudget, AScriptsLogLinesAreLoggedOncePerTruckAndCounted) {
    Load("process_truck.lua", "function ProcessTruck(self, dt) for i = 1, 100 do C_WriteLog('mud is deep') end "
                              "self.n = (self.n or 0) + 1 C_WriteLog('frame ' .. self.n) end");
    LogCapture log;
    {
        CALLER a, b;
        a.Attach(&vm);
        b.Attach(&vm);
        for (int frame = 0; frame < 100; ++frame) {
            EXPECT_TRUE(a.Frame("ProcessTruck"));
            EXPECT_TRUE(b.Frame("ProcessTruck"));
        }
    }
    const std::vector<std::string>& lines = log.Lines();
    EXPECT_EQ(CountLines(lines, "Info,Lua| mud is deep"), 2);
    EXPECT_EQ(CountLines(lines, "Info,Lua| Came 10000 times: mud is deep"), 2);
    EXPECT_EQ(CountLines(lines, "Info,Lua| frame "), 2 * 63);
    EXPECT_EQ(CountLines(lines, "Info,Lua| Came 37 times: (further script lines, not logged)"), 2);
    EXPECT_EQ(lines.size(), size_t(2 * (1 + 1 + 63 + 1))) << log.Text();
}

}  // namespace
