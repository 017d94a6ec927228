// The trucks' script side on a real Lua state and a real physics world: the
// truck and wheel tables, the three script calls and what they are handed,
// and the natives refusing trucks and sound sets that are gone.
#include <gtest/gtest.h>
#include <lua5.1/lua.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>

#include "game/game_scripts.h"
#include "scripting/lua_vm.h"
#include "engine/sound.h"
#include "engine/soundset.h"
#include "tests/support/lua_chunk.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/wave_output.h"
#include "tests/vehicles/truck_world.h"
#include "vehicles/truck_wheel_model.h"
#include "vehicles/vehicle_action.h"
#include "vehicles/vehicle_wheel.h"

namespace {

using gravik::TRUCK;

class TruckScripts : public qmtest::TruckWorld {
protected:
    void SetUp() override {
        TruckWorld::SetUp();
        ASSERT_TRUE(vm.OpenState());
        vm.InitScripts();
        machine = &vm;
    }
    bool Lua(const std::string& code) { return qmtest::RunLua(vm.GetState(), code); }
    std::string Text(const char* name) { return qmtest::LuaGlobalText(vm.GetState(), name); }
    double Number(const char* name) {
        lua_getglobal(vm.GetState(), name);
        const double n = lua_tonumber(vm.GetState(), -1);
        lua_pop(vm.GetState(), 1);
        return n;
    }
    bool Bool(const char* name) {
        lua_getglobal(vm.GetState(), name);
        const bool b = lua_toboolean(vm.GetState(), -1);
        lua_pop(vm.GetState(), 1);
        return b;
    }
    void Drop(TRUCK* t) {
        trucks.erase(std::find(trucks.begin(), trucks.end(), t));
        t->Release();
    }
    gravik::LUA_VM vm;
};

TEST_F(TruckScripts, DeleteTruckGetsTheTableInitTruckGotWithTheScriptsFields) {
    ASSERT_TRUE(Lua(R"(
        function InitTruck(truck) g_init = truck; truck.mark = 42; g_inits = (g_inits or 0) + 1 end
        function DeleteTruck(truck) g_same = (truck == g_init); g_mark = truck.mark; g_this = truck.this ~= nil end
    )"));
    TRUCK* scout = Create("scout");
    ASSERT_NE(scout, nullptr);
    EXPECT_EQ(Number("g_inits"), 1);
    EXPECT_NE(scout->m_ScriptRef, -1);
    for (const gravik::TRUCK_WHEEL_MODEL* w : scout->m_WheelModels) EXPECT_NE(w->m_ScriptRef, -1);
    Drop(scout);
    EXPECT_TRUE(Bool("g_same"));
    EXPECT_EQ(Number("g_mark"), 42);
    EXPECT_TRUE(Bool("g_this"));
}

TEST_F(TruckScripts, AScriptWithoutProcessTruckIsReportedOncePerTruck) {
    ASSERT_TRUE(Lua("ProcessTruck = nil"));  // a modder's script that lost it
    auto reported = [&](const std::function<void()>& frames) {
        qmtest::LogCapture log;
        frames();
        return qmtest::CountLines(log.Lines(), "Lua| Cant select ProcessTruck: no such function");
    };
    TRUCK* scout = Create("scout");
    TRUCK* other = Create("scout", 12, 0);
    ASSERT_TRUE(scout && other);
    EXPECT_EQ(reported([&] { Run(1); }), 2);
    EXPECT_EQ(reported([&] { Run(1); }), 0);
    // A truck spawned later (maybe where the last one lived) has its own line.
    Drop(other);
    ASSERT_NE(Create("scout", -12, 0), nullptr);
    EXPECT_EQ(reported([&] { Run(1); }), 1);
    // The script gaining the function is heard at once.
    ASSERT_TRUE(Lua("function ProcessTruck(truck) g_calls = (g_calls or 0) + 1 end"));
    EXPECT_EQ(reported([&] { Run(1); }), 0);
    EXPECT_EQ(Number("g_calls"), 120);
}

TEST_F(TruckScripts, ProcessTruckGetsTheStateSoundsWheelsAndExhausts) {
    ASSERT_TRUE(Lua(R"(
        function ProcessTruck(truck, state, sounds, wheels, exhausts, dt)
            g_calls = (g_calls or 0) + 1
            g_gear = state.gear; g_ignited = state.isEngineIgnited; g_fixed = state.isPositionFixed
            g_torque = state.torqueFactor; g_accel = state.pedalAccelerate; g_speed = state.linVel.x
            g_wheels = #wheels; g_exhausts = #exhausts; g_dt = dt
            g_engine = sounds.Engine ~= nil
            g_radius = wheels[1] and wheels[1].wheelRadius or -1
            g_own = wheels[1] and wheels[1].kept or 0
            if wheels[1] then wheels[1].kept = (wheels[1].kept or 0) + 1 end
            if exhausts[1] then g_exhaustX = exhausts[1].exhaustOrg.x; g_exhaustVelX = exhausts[1].exhaustVel.x end
        end
    )"));
    TRUCK* scout = Create("scout");
    ASSERT_NE(scout, nullptr);
    TRUCK::SetActiveOnChain(scout, true);
    Run(1);
    EXPECT_EQ(Number("g_calls"), 60);
    EXPECT_EQ(Number("g_wheels"), 4);
    EXPECT_EQ(Number("g_exhausts"), 1);
    EXPECT_NEAR(Number("g_dt"), 1.0 / 60, 1e-6);
    EXPECT_NEAR(Number("g_radius"), scout->m_Wheels[0]->m_Radius, 1e-6);
    EXPECT_EQ(Number("g_own"), 59);  // the script's own wheel field lasts from frame to frame
    EXPECT_TRUE(Bool("g_ignited"));
    EXPECT_FALSE(Bool("g_fixed"));
    // The exhaust at the tail, blowing backwards, in the world.
    pm::Matrix world;
    scout->GetWorldMatrix(&world, false);
    EXPECT_NEAR(Number("g_exhaustX"), pm::Vec3TransformCoord({-2.2f, 0.05f, -0.6f}, world).x, 1e-3);
    EXPECT_NEAR(Number("g_exhaustVelX"), -1.5, 0.01);

    // Under throttle the torque follows the pedal; while a shift runs it is 0.
    // Three seconds take the scout through its shift out of first.
    scout->m_Pedal = -1;
    Run(3);
    EXPECT_GT(Number("g_speed"), 0.5);
    EXPECT_GT(Number("g_gear"), 0);
    EXPECT_EQ(Number("g_accel"), 1);
    scout->GetAction()->m_ShiftTimer = 0.5f;
    scout->ProcessTruck(kStep);
    EXPECT_EQ(Number("g_torque"), 0);
    scout->GetAction()->m_ShiftTimer = 0;
    scout->ProcessTruck(kStep);
    EXPECT_NEAR(Number("g_torque"), scout->GetAction()->m_EnginePower, 1e-5);
    EXPECT_GT(Number("g_torque"), 0);
}

TEST_F(TruckScripts, TrailerWithoutExhaustsAndATruckWithoutWheelsGetEmptyArrays) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(gravik::ReadVirtualFile("classes/trucks/default_trailer.xml", bytes, "Test"));
    gravik::UnscrambleBytes(bytes.data(), bytes.size());
    std::string xml(bytes.begin(), bytes.end());
    xml.erase(xml.find("<Wheels>"), xml.find("</Wheels>") + std::strlen("</Wheels>") - xml.find("<Wheels>"));
    WriteClass("classes/trucks/sledge.xml", xml);
    ASSERT_TRUE(Lua(R"(
        function ProcessTruck(truck, state, sounds, wheels, exhausts, dt)
            g_wheels = #wheels; g_exhausts = #exhausts; g_sounds = next(sounds) == nil
            g_wheelsTable = type(wheels) == "table"; g_exhaustsTable = type(exhausts) == "table"
        end
    )"));
    TRUCK* sledge = Create("sledge");
    ASSERT_NE(sledge, nullptr);
    ASSERT_TRUE(sledge->m_WheelModels.empty());
    Step();
    EXPECT_EQ(Number("g_wheels"), 0);
    EXPECT_EQ(Number("g_exhausts"), 0);
    EXPECT_TRUE(Bool("g_sounds"));
    EXPECT_TRUE(Bool("g_wheelsTable"));
    EXPECT_TRUE(Bool("g_exhaustsTable"));
    Drop(sledge);
    TRUCK* trailer = Create("default_trailer");
    ASSERT_NE(trailer, nullptr);
    Step();
    EXPECT_EQ(Number("g_wheels"), 4);
    EXPECT_EQ(Number("g_exhausts"), 0);
}

TEST_F(TruckScripts, WithoutProcessTruckTheTruckIsStillProcessed) {
    ASSERT_TRUE(Lua("ProcessTruck = nil"));
    TRUCK* scout = Create("scout");
    ASSERT_NE(scout, nullptr);
    qmtest::LogCapture log;
    scout->m_Pedal = 1;  // brake: the stop signals follow
    Step();
    EXPECT_TRUE(scout->m_Flags & TRUCK::TRUCK_STOP_SIGNALS_ON);
    EXPECT_TRUE(qmtest::HasLine(log, "Lua| Cant select ProcessTruck: no such function"));
}

// A script that guards its wheel tables against new fields refuses the
// engine's writes every frame: one log line, and the truck drives on.
TEST_F(TruckScripts, WheelTablesThatRefuseWritesCostOneLogLineNotTheGame) {
    ASSERT_TRUE(Lua(R"(
        local guard = {__newindex = function() error("wheel tables are sealed") end}
        function ProcessTruck(truck, state, sounds, wheels, exhausts, dt)
            g_calls = (g_calls or 0) + 1
            for _, w in ipairs(wheels) do
                setmetatable(w, guard)
                rawset(w, "mudDepth", nil)  -- the engine writes it anew next frame
            end
            g_radius = wheels[1].wheelRadius
        end
    )"));
    TRUCK* scout = Create("scout");
    ASSERT_NE(scout, nullptr);
    TRUCK::SetActiveOnChain(scout, true);
    qmtest::LogCapture log;
    scout->m_Pedal = -1;
    Run(2);
    EXPECT_EQ(Number("g_calls"), 120);
    EXPECT_EQ(qmtest::CountLines(log.Lines(), "wheel tables are sealed"), 1);
    EXPECT_EQ(qmtest::CountLines(log.Lines(), "Lua| Error (field write): "), 1);
    EXPECT_EQ(qmtest::CountLines(log.Lines(), "Lua| Panic"), 0);
    EXPECT_NEAR(Number("g_radius"), scout->m_Wheels[0]->m_Radius, 1e-6);
    // The physics went on under the refused writes: the truck drove off.
    EXPECT_GT(scout->GetRootBody()->GetLinearVelocity().x, 0.5f);
}

// CPU time of the test's thread, for the frames' script time.
double CpuMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Every way the engine runs a script's code in a frame, each a runaway on
// six scouts sharing one script: no frame's scripts take much more than the
// frame's allowance and one truck's (six trucks each given their own would
// take six), each stop is logged, and what keeps being stopped is switched
// off with one line, after which the trucks play on at no cost.
TEST_F(TruckScripts, EveryWayIntoARunawayScriptCostsAFrameItsAllowanceAndIsSwitchedOff) {
    // One wheel's table, or every wheel's, emptied and given a __newindex
    // that never returns: the engine's next writes into it run it.
    const std::string loopOnWrite =
        "local loop = {__newindex = function() while true do end end} "
        "function ProcessTruck(truck, state, sounds, wheels) "
        "  g_calls = (g_calls or 0) + 1 g_radius = rawget(wheels[1], 'wheelRadius') "
        "  for i = 1, WHEELS or #wheels do local w = wheels[i] "
        "    if not getmetatable(w) then for k in pairs(w) do rawset(w, k, nil) end setmetatable(w, loop) end "
        "  end "
        "end";
    struct Case {
        const char* what;
        std::string script;
        bool globalWrite;
        const char* stopped;
        const char* switchedOff;
    } cases[] = {
        {"a call", "function ProcessTruck(truck) while true do end end", false,
         "ProcessTruck stopped, it ran past its time of 50 ms; it is not called again for this one",
         "ProcessTruck was stopped 3 times; it is switched off for this session"},
        {"a write into one wheel's table", "WHEELS = 1 " + loopOnWrite, false,
         "the __newindex of line 1 stopped, it ran past its time of 50 ms; "
         "the engine's writes into its table no longer run it for this one",
         "the __newindex of line 1 was stopped 3 times; it is switched off for this session"},
        {"writes into every wheel's table", loopOnWrite, false,
         "the __newindex of line 1 stopped, it ran past its time of 50 ms",
         "the __newindex of line 1 was stopped 3 times; it is switched off for this session"},
        {"a global write", "function ProcessTruck(truck, state, sounds, wheels) g_calls = (g_calls or 0) + 1 "
                          "  g_radius = wheels[1].wheelRadius end "
                          "setmetatable(_G, {__newindex = function(t, k, v) "
                          "  if k == 'engine_value' then while true do end end rawset(t, k, v) end})",
         true, "the __newindex of line 1 stopped, it ran past its time of 50 ms", nullptr},
        {"a native calling back", "function ProcessTruck(truck) "
                                  "  C_RenderDebugPoint(setmetatable({}, {__index = function() while true do end end})) end",
         false, "ProcessTruck stopped, it ran past its time of 50 ms",
         "ProcessTruck was stopped 3 times; it is switched off for this session"},
    };
    constexpr int kTrucks = 6;
    // Well past the frame's allowance and one truck's, far below what six trucks' own would take.
    constexpr double kFrameBound = gravik::LUA_VM::kFrameMilliseconds + gravik::LUA_VM::kCallMilliseconds + 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vm.CloseState();
        ASSERT_TRUE(vm.OpenState());
        vm.InitScripts();
        // Only the time stops these, however fast the machine runs instructions.
        vm.SetCallBudget(1'000'000'000'000'000, gravik::LUA_VM::kCallMemory);
        ASSERT_TRUE(Lua(c.script));
        std::vector<TRUCK*> scouts;
        for (int i = 0; i < kTrucks; ++i) {
            scouts.push_back(Create("scout", float(i) * 12 - 30, 0));
            ASSERT_NE(scouts.back(), nullptr);
        }
        qmtest::LogCapture log;
        double worst = 0;
        constexpr int kFrames = 12;
        for (int frame = 0; frame < kFrames; ++frame) {
            const double start = CpuMilliseconds();
            {
                gravik::LUA_VM::FRAME scripts(&vm);
                if (c.globalWrite) {
                    vm.PushFloat(float(frame));
                    vm.SetGlobal("engine_value");
                }
                Step();
            }
            worst = std::max(worst, CpuMilliseconds() - start);
        }
        const std::vector<std::string>& lines = log.Lines();
        EXPECT_LT(worst, kFrameBound) << "the worst frame's CPU time, in ms";
        EXPECT_GE(qmtest::CountLines(lines, c.stopped), 1) << log.Text();
        EXPECT_LE(qmtest::CountLines(lines, " stopped, it ran past"), 3) << log.Text();
        if (c.switchedOff) {
            EXPECT_EQ(qmtest::CountLines(lines, c.switchedOff), 1) << log.Text();
        }
        // Played on: the trucks' calls ran in the last frames with the engine's values.
        if (std::strstr(c.what, "write")) {
            const double calls = Number("g_calls");
            Step();
            EXPECT_EQ(Number("g_calls"), calls + kTrucks);
            EXPECT_NEAR(Number("g_radius"), scouts[0]->m_Wheels[0]->m_Radius, 1e-6);
        }
        for (TRUCK* t : scouts) Drop(t);
    }
    vm.SetCallBudget(gravik::LUA_VM::kCallInstructions, gravik::LUA_VM::kCallMemory);
}

// Three trucks on the game's truck script: the first spends 30 ms of its 50
// each frame, the second loops for ever. The second is stopped on its own
// allowance and not called again; the third, which waits in the first frame
// for the time the two spent, is called in every frame after.
TEST_F(TruckScripts, ATruckLoopingAfterASlowOneIsStoppedAsItselfAndTheNextPlaysOn) {
    vm.SetCallBudget(1'000'000'000'000'000, gravik::LUA_VM::kCallMemory);
    vm.RegisterFunction("ThreadMilliseconds", [](gravik::LUA_VM* machine) {
        lua_pushnumber(machine->GetState(), CpuMilliseconds());
        return 1;
    });
    ASSERT_TRUE(Lua(R"(
        trucks = 0
        function InitTruck(truck) trucks = trucks + 1 truck.role = trucks end
        function ProcessTruck(truck)
            if truck.role == 1 then
                g_first = (g_first or 0) + 1
                local start = ThreadMilliseconds() repeat until ThreadMilliseconds() - start >= 30
            elseif truck.role == 2 then
                while true do end
            else
                g_third = (g_third or 0) + 1
            end
        end
    )"));
    for (int i = 0; i < 3; ++i) ASSERT_NE(Create("scout", float(i) * 12 - 12, 0), nullptr);
    qmtest::LogCapture log;
    constexpr int kFrames = 20;
    for (int frame = 0; frame < kFrames; ++frame) {
        gravik::LUA_VM::FRAME scripts(&vm);
        Step();
    }
    EXPECT_EQ(Number("g_first"), kFrames);
    EXPECT_EQ(Number("g_third"), kFrames - 1) << log.Text();
    EXPECT_EQ(qmtest::CountLines(log.Lines(), "ProcessTruck stopped, it ran past its time of 50 ms; it is not called "
                                              "again for this one"),
              1)
        << log.Text();
    EXPECT_EQ(qmtest::CountLines(log.Lines(), "cut short"), 0) << log.Text();
    vm.SetCallBudget(gravik::LUA_VM::kCallInstructions, gravik::LUA_VM::kCallMemory);
}

TEST_F(TruckScripts, NativesRefuseATruckThatIsGone) {
    ASSERT_TRUE(Lua(R"(
        function InitTruck(truck) g_kept = truck.this end
        function DeleteTruck(truck) end
    )"));
    for (const gravik::LUA_NATIVE_ENTRY& e : gravik::GetGameLogicNatives()) vm.RegisterFunction(e.m_Global, e.m_Native);
    TRUCK* scout = Create("scout");
    ASSERT_NE(scout, nullptr);
    ASSERT_TRUE(Lua("C_ShakeTruck(g_kept, 0.5); g_dry = C_IsTruckSubmergedAt(g_kept, {x = 0, y = 0, z = 0})"));
    EXPECT_EQ(scout->m_ShakeAmount, 0.5f);
    EXPECT_FALSE(Bool("g_dry"));
    Drop(scout);
    qmtest::LogCapture log;
    ASSERT_TRUE(Lua("C_ShakeTruck(g_kept, 0.7); g_gone = C_IsTruckSubmergedAt(g_kept, {x = 0, y = 0, z = 0})"));
    EXPECT_TRUE(qmtest::HasLine(log, "Lua| ShakeTruck() : the truck is gone, call refused"));
    EXPECT_TRUE(qmtest::HasLine(log, "Lua| IsTruckSubmergedAt() : the truck is gone, call refused"));
    EXPECT_FALSE(Bool("g_gone"));
}

// A shake amount that is no number is refused, and a huge one passes: after
// either a plain shake still moves the cabin from frame to frame. The phase
// used to be left at no number, or too large for a frame's step to move it.
TEST_F(TruckScripts, AShakeAmountPastAnyShakeLeavesTheCabinShakingAfter) {
    ASSERT_TRUE(Lua("function InitTruck(truck) g_kept = truck.this end"));
    for (const gravik::LUA_NATIVE_ENTRY& e : gravik::GetGameLogicNatives()) vm.RegisterFunction(e.m_Global, e.m_Native);
    const struct {
        const char* amount;
        bool refused;
    } cases[] = {{"0/0", true}, {"math.huge", true}, {"-math.huge", true}, {"1e30", false}, {"-1e30", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amount);
        TRUCK* scout = Create("scout");
        ASSERT_NE(scout, nullptr);
        ASSERT_EQ(scout->m_ShakerFrames.size(), 1u);
        const gravik::TRUCK_SHAKER_FRAME& h = scout->m_ShakerFrames[0];
        ASSERT_NE(h.m_Frame, nullptr);
        qmtest::LogCapture log;
        ASSERT_TRUE(Lua(std::string("C_ShakeTruck(g_kept, ") + c.amount + ")"));
        EXPECT_EQ(qmtest::CountLines(log.Lines(), "Lua| ShakeTruck() : incorrect amount"), c.refused ? 1 : 0);
        Run(0.5f);
        ASSERT_TRUE(Lua("C_ShakeTruck(g_kept, 0.8)"));
        int moved = 0;
        pm::Matrix last = h.m_Frame->m_Local;
        for (int frame = 0; frame < 30; ++frame) {
            Step();
            const pm::Matrix& now = h.m_Frame->m_Local;
            const bool finite = std::isfinite(now._41) && std::isfinite(now._42) && std::isfinite(now._43);
            if (finite && std::memcmp(&now, &last, sizeof(last)) != 0) ++moved;
            last = now;
        }
        EXPECT_GE(moved, 28);
        Drop(scout);
    }
}

TEST_F(TruckScripts, SoundNativesRefuseWhatIsNoLiveSoundSetOrSound) {
    ASSERT_TRUE(Lua("function InitTruck(truck) g_kept = truck.this end"));
    TRUCK* scout = Create("scout");
    ASSERT_NE(scout, nullptr);
    qmtest::LogCapture log;
    // A truck handed where a sound set or a sound belongs is neither.
    ASSERT_TRUE(Lua(R"(
        g_sound = C_GetSoundsetSound(g_kept, "Engine")
        C_SoundPlay(g_kept, true)
        C_SoundSetVolume(g_kept, 0.5)
        C_SoundSetFrequencyRatio(g_kept, 1.2)
        C_SoundStop(g_kept)
    )"));
    EXPECT_EQ(Text("g_sound"), "(nil)");
    EXPECT_TRUE(qmtest::HasLine(log, "Lua| GetSoundsetSound() : the sound set is gone, call refused"));
    for (const char* native : {"SoundPlay", "SoundSetVolume", "SoundSetFrequencyRatio", "SoundStop"})
        EXPECT_TRUE(qmtest::HasLine(log, std::string("Lua| ") + native + "() : the sound is gone, call refused"))
            << native;
}

// The game's own truck script on a real sound device (OpenAL Soft writing a
// wave file): the engine note idles while the truck stands and rises with the throttle.
TEST_F(TruckScripts, EngineNoteFollowsTheThrottle) {
    qmtest::WaveOutput::Get().SetDeviceAvailable(true);
    gravik::SOUND_SYSTEM sound;
    ASSERT_TRUE(sound.IsReady());
    TRUCK* scout = Create("scout");
    ASSERT_NE(scout, nullptr);
    ASSERT_EQ(scout->m_SoundSets.size(), 1u);
    gravik::SOUND* engine = scout->m_SoundSets[0].m_SoundSet->FindSound("Engine", false);
    ASSERT_NE(engine, nullptr);
    Run(1);
    EXPECT_FALSE(engine->IsPlaying());  // not driven: the engine is off

    TRUCK::SetActiveOnChain(scout, true);
    Run(1);
    EXPECT_TRUE(engine->IsPlaying());
    const float idle = engine->GetVolume().m_Value;
    scout->m_Pedal = -1;
    Run(3);  // past the shift out of first
    const float driving = engine->GetVolume().m_Value;
    EXPECT_NEAR(idle, 0.35f, 0.02f);
    EXPECT_GT(driving, idle + 0.2f);
    scout->m_Pedal = 0;
    TRUCK::SetActiveOnChain(scout, false);
    Step();
    EXPECT_FALSE(engine->IsPlaying());
    for (TRUCK* t : trucks) t->Release();  // the sound sets go before the sound system
    trucks.clear();
}

}  // namespace
