// The script bridge's costs per frame: a native called from a script and
// back, an entry point called by the engine the way trucks call theirs, a
// truck's script step as long as the shipped one's longest (about 1,200
// instructions), which pays for the budget's instruction count, the shipped
// truck script's step with its call's time limit armed and without, a long
// call, the string patterns a script uses on names and lists (the game's
// counted matcher beside the library's own), how long a runaway call holds
// a frame before it is stopped, and the worst frame of six trucks whose
// shared script runs away on each way the engine enters it.
#include <benchmark/benchmark.h>
#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>
#include <lua5.1/lualib.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/log.h"
#include "scripting/lua_vm.h"
#include "scripting/native_args.h"

namespace {

using gravik::LUA_VM;

int Scale(LUA_VM* vm) {
    float factor = 0.0f;
    pm::Vec3 v{};
    if (!gravik::NATIVE_ARGS(vm, "gravik::Scale").Float(factor).Vec3(v).Done()) return 0;
    vm->PushFloat((v.x + v.y + v.z) * factor);
    return 1;
}

int Count(LUA_VM* vm) {
    int n = 0;
    if (!gravik::NATIVE_ARGS(vm, "gravik::Count").Int(n).Done()) return 0;
    vm->PushInt(n + 1);
    return 1;
}

// Script to native and back, 1000 calls per run of the script function.
void BM_NativeRoundTrip(benchmark::State& state) {
    LUA_VM vm;
    vm.OpenState();
    vm.RegisterFunction("C_Count", Count);
    vm.RegisterFunction("C_Scale", Scale);
    luaL_dostring(vm.GetState(),
                  "function Numbers(n) local s = 0 for i = 1, n do s = C_Count(s) end return s end "
                  "function Vectors(n) local v, s = {x = 1, y = 2, z = 3}, 0 for i = 1, n do s = s + C_Scale(0.5, v) end "
                  "return s end");
    const char* function = state.range(0) == 0 ? "Numbers" : "Vectors";
    for (auto _ : state) {
        vm.SelectFunction(function);
        vm.PushInt(1000);
        vm.CallFunction(1);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    state.SetLabel(state.range(0) == 0 ? "int in, int out" : "float and vector in, float out");
}
BENCHMARK(BM_NativeRoundTrip)->Arg(0)->Arg(1);

// One "ProcessTruck"-shaped call: the truck's kept table and a new state table of 12 fields.
void BM_CallFunctionEntryPoint(benchmark::State& state) {
    LUA_VM vm;
    vm.OpenState();
    luaL_dostring(vm.GetState(), "function ProcessTruck(truck, state, dt) truck.frames = (truck.frames or 0) + 1 end");
    vm.PushNewTable();
    int truck = vm.CreateRegistryRef();
    for (auto _ : state) {
        if (!vm.SelectFunction("ProcessTruck")) break;
        vm.PushRegistryRef(truck);
        int t = vm.PushNewTable();
        vm.SetTableBool("isPositionFixed", t, false);
        vm.SetTableBool("isEngineIgnited", t, true);
        vm.SetTableInt("gear", t, 2);
        vm.SetTableNumber("pedalAccelerate", t, 0.7f);
        vm.SetTableNumber("pedalBrake", t, 0.0f);
        vm.SetTableNumber("torqueFactor", t, 0.5f);
        vm.SetTableNumber("steeringAngle", t, 0.1f);
        vm.SetTableBool("isHandbrake", t, false);
        vm.SetTableBool("isLeftDoorOpened", t, false);
        vm.SetTableBool("isDifferentialLocked", t, false);
        vm.SetTableBool("isAllWheelDrive", t, true);
        vm.SetTableVec3("linVel", t, {1.0f, 0.0f, 4.0f});
        vm.PushFloat(1.0f / 60.0f);
        vm.CallFunction(3);
    }
    vm.ReleaseRegistryRef(truck);
}
BENCHMARK(BM_CallFunctionEntryPoint);

// One truck's script step of about 1,200 Lua instructions: its table, the
// engine's state table, and a body that works on both as the shipped one does.
void BM_TruckScriptStep(benchmark::State& state) {
    LUA_VM vm;
    vm.OpenState();
    luaL_dostring(vm.GetState(),
                  "function ProcessTruck(truck, state, dt) "
                  "  local load = truck.load or 0 "
                  "  for i = 1, 100 do load = load + (state.torqueFactor - load) * math.min(1, 3 * dt) end "
                  "  truck.load = load "
                  "end");
    vm.PushNewTable();
    int truck = vm.CreateRegistryRef();
    for (auto _ : state) {
        if (!vm.SelectFunction("ProcessTruck")) break;
        vm.PushRegistryRef(truck);
        int t = vm.PushNewTable();
        vm.SetTableNumber("torqueFactor", t, 0.5f);
        vm.PushFloat(1.0f / 60.0f);
        vm.CallFunction(3);
    }
    vm.ReleaseRegistryRef(truck);
}
BENCHMARK(BM_TruckScriptStep);

// The shipped truck script's ProcessTruck on an idling truck with two
// exhausts and four wheels raising dust (natives doing nothing): arg 0 as the
// engine calls it, its time limit's timer armed and disarmed around the
// call; arg 1 the same function called plainly, for the difference.
void BM_ShippedTruckStep(benchmark::State& state) {
    gravik::DecideLogSwitch(nullptr);
    LUA_VM vm;
    vm.OpenState();
    for (const gravik::LUA_NATIVE_ENTRY& native : gravik::GetEngineNatives())
        vm.RegisterFunction(native.m_Global, [](LUA_VM*) { return 0; });
    lua_State* L = vm.GetState();
    for (const char* name : {"common.lua", "quagmor_common.lua", "process_truck.lua"}) {
        std::ifstream file(std::string(QM_SOURCE_DIR) + "/media/scripts/" + name, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        if (luaL_dostring(L, text.str().c_str()) != 0) {
            state.SkipWithError(lua_tostring(L, -1));
            return;
        }
    }
    luaL_dostring(L,
                  "local function v(x, y, z) return {x = x, y = y, z = z} end "
                  "truck = {} InitTruck(truck) "
                  "truckState = {isEngineIgnited = true, torqueFactor = 0.6, linVel = v(4, 0, 1)} "
                  "sounds = {} exhausts = {} wheels = {} "
                  "for i = 1, 2 do exhausts[i] = {exhaustOrg = v(i, 2, -3), exhaustVel = v(0, 1, 0)} end "
                  "for i = 1, 4 do wheels[i] = {dustCoef = 1, contactFriction = 1, mudDepth = 0, waterDepth = 0, "
                  "wetnessCoef = 0, linVel = 5, "
                  "wheelOrg = v(i, 0.5, 1), wheelSusp = v(0, 1, 0), wheelRadius = 0.5, linVelVector = v(5, 0, 0), "
                  "wheelWidth = 0.3} end");
    const bool armed = state.range(0) == 0;
    auto push = [&] {
        for (const char* global : {"truck", "truckState", "sounds", "wheels", "exhausts"}) lua_getglobal(L, global);
        lua_pushnumber(L, 1.0 / 60.0);
    };
    // A step that raises measures an error's cost, not the script's.
    lua_getglobal(L, "ProcessTruck");
    push();
    if (lua_pcall(L, 6, 0, 0) != 0) {
        state.SkipWithError(lua_tostring(L, -1));
        return;
    }
    for (auto _ : state) {
        if (armed) {
            if (!vm.SelectFunction("ProcessTruck")) break;
            push();
            vm.CallFunction(6);
        } else {
            lua_getglobal(L, "ProcessTruck");
            push();
            lua_pcall(L, 6, 0, 0);
        }
    }
    state.SetLabel(armed ? "time limit armed" : "plain call, no limit");
}
BENCHMARK(BM_ShippedTruckStep)->Arg(0)->Arg(1);

// A call of about 600,000 instructions.
void BM_LongScriptCall(benchmark::State& state) {
    LUA_VM vm;
    vm.OpenState();
    luaL_dostring(vm.GetState(), "function Long() local s = 0 for i = 1, 200000 do s = s + i end return s end");
    for (auto _ : state)
        if (vm.SelectFunction("Long")) vm.CallFunction(0);
    state.SetItemsProcessed(state.iterations() * 200'000);
    state.SetLabel("items: loop turns of 3 instructions");
}
BENCHMARK(BM_LongScriptCall)->Unit(benchmark::kMillisecond);

// What a script does with patterns now and then: a part's name taken apart,
// a list of numbers read, a message filled in, a plain search.
constexpr const char* kPatternUse =
    "function Patterns() "
    "  local kind, side, n = string.match('wheel_front_left_03', '^(%a+)_%a+_(%a+)_(%d+)$') "
    "  local sum = 0 for v in string.gmatch('1.5, 2, 0.25, 4', '[^,%s]+') do sum = sum + tonumber(v) end "
    "  local text = string.gsub('$truck at $speed km/h', '%$(%w+)', {truck = 'scout', speed = 42}) "
    "  return kind, side, n, sum, text, string.find(text, 'km/h', 1, true) "
    "end";

// Arg 0: the game's state, its patterns counted; arg 1: a plain state with
// the library's own string functions.
void BM_PatternFunctions(benchmark::State& state) {
    LUA_VM vm;
    lua_State* plain = nullptr;
    lua_State* L = nullptr;
    if (state.range(0) == 0) {
        vm.OpenState();
        L = vm.GetState();
    } else {
        L = plain = luaL_newstate();
        luaL_openlibs(plain);
    }
    luaL_dostring(L, kPatternUse);
    for (auto _ : state) {
        if (plain) {
            lua_getglobal(L, "Patterns");
            lua_pcall(L, 0, 0, 0);
        } else if (vm.SelectFunction("Patterns")) {
            vm.CallFunction(0);
        }
    }
    if (plain) lua_close(plain);
    state.SetItemsProcessed(state.iterations() * 4);
    state.SetLabel(state.range(0) == 0 ? "game's matcher, in a budgeted call" : "library's matcher, plain call");
}
BENCHMARK(BM_PatternFunctions)->Arg(0)->Arg(1);

// A frame's hitch when a script runs away: the call up to its stop (its
// time, or its instructions where they run out first), for an endless loop,
// a pattern that backtracks without end, plain searches through 16 MiB, a
// flood of refused native calls, an error handler that loops, and work
// done in C: sorting references to a 1 MiB text, joining 1 MiB texts,
// inserting at the front of a million elements, the largest of 300,000
// keys, compiling 4 MB of source. The data is made before the timed call.
constexpr const char* kRunaways =
    "subject, pattern, text = ('a'):rep(4000), ('a-'):rep(12) .. 'b', ('x'):rep(2 ^ 24) "
    "function Loop() while true do end end "
    "function Backtrack() string.find(subject, pattern) end "
    "function Search() for i = 1, 3000 do text:find('y', 1, true) end end "
    "function Refused() for i = 1, 1e7 do C_Count({}) end end "
    "function Handler() xpcall(function() while true do end end, function() while true do end end) end "
    "function Sort() while true do table.sort(list) end end "
    "function Join() while true do local j = long .. long .. long .. long end end "
    "function Insert() while true do table.insert(array, 1, 0) end end "
    "function MaxN() while true do table.maxn(keys) end end "
    "function Compile() while true do loadstring(source) end end";

// The data of the runaways in C, made by a call of its own.
constexpr const char* kRunawayData =
    "long = ('x'):rep(2 ^ 20) list = {} for i = 1, 1000 do list[i] = long end "
    "array = {} for i = 1, 1e6 do array[i] = i end "
    "keys = {} for i = 1, 3e5 do keys[i * 1.5] = i end "
    "source = ('x = 1 '):rep(7e5)";

void BM_RunawayStopped(benchmark::State& state) {
    const struct {
        const char* function;
        const char* label;
    } runaways[] = {{"Loop", "endless loop"},
                    {"Backtrack", "backtracking pattern"},
                    {"Search", "plain searches through 16 MiB"},
                    {"Refused", "refused native calls"},
                    {"Handler", "looping error handler"},
                    {"Sort", "table.sort of 1 MiB texts"},
                    {"Join", "joins of 1 MiB texts"},
                    {"Insert", "table.insert at the front of 1M"},
                    {"MaxN", "table.maxn of 300k keys"},
                    {"Compile", "loadstring of 4 MB"}};
    const auto& runaway = runaways[state.range(0)];
    gravik::DecideLogSwitch(nullptr);  // quiet: the stop's log line comes every time
    LUA_VM vm;
    for (auto _ : state) {
        // A new session each time: a function is switched off after its third stop.
        state.PauseTiming();
        vm.CloseState();
        vm.OpenState();
        vm.RegisterFunction("C_Count", Count);
        luaL_dostring(vm.GetState(), kRunaways);
        if (state.range(0) >= 5) {
            vm.SetCallTime(LUA_VM::kLoadingMilliseconds * 10, LUA_VM::kLoadingMilliseconds * 10);
            luaL_loadstring(vm.GetState(), kRunawayData);
            lua_setglobal(vm.GetState(), "MakeData");
            if (vm.SelectFunction("MakeData")) vm.CallFunction(0);
            vm.SetCallTime(LUA_VM::kCallMilliseconds, LUA_VM::kLoadingMilliseconds);
        }
        state.ResumeTiming();
        if (vm.SelectFunction(runaway.function)) vm.CallFunction(0);
    }
    state.SetLabel(runaway.label);
}
BENCHMARK(BM_RunawayStopped)->DenseRange(0, 9)->Unit(benchmark::kMillisecond);

// A truck as the machine sees it: a caller with a table of its own and four wheel tables.
class BENCH_TRUCK : public gravik::LUA_VM_ENTITY {
public:
    ~BENCH_TRUCK() override { Detach(); }
    void OnVMInit(LUA_VM* vm) override {
        vm->PushNewTable();
        ref = vm->CreateRegistryRef();
        for (int& wheel : wheels) {
            vm->PushNewTable();
            wheel = vm->CreateRegistryRef();
        }
    }
    void OnVMClose(LUA_VM*) override {}
    // One frame of its script, as TRUCK::ProcessScript does it: the wheels'
    // fields, then the call, in one entry.
    void Frame(LUA_VM* vm) {
        LUA_VM::ENTRY entry(vm, this);
        for (int wheel : wheels) {
            const int t = vm->PushRegistryRef(wheel);
            for (const char* field : {"wheelRadius", "wheelWidth", "linVel", "angVel", "mudDepth", "mudCoef"})
                vm->SetTableNumber(field, t, 0.5f);
            vm->SetTableVec3("wheelOrg", t, {1, 2, 3});
            vm->Pop(1);
        }
        if (!vm->SelectFunction("ProcessTruck", this)) return;
        vm->PushRegistryRef(ref);
        vm->PushArray(4, [&](int i) { vm->PushRegistryRef(wheels[size_t(i)]); });
        vm->CallFunction(2);
    }
    int ref = -1;
    int wheels[4] = {-1, -1, -1, -1};
};

double CpuMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Twelve frames of six trucks whose shared script runs away on one way in:
// its call, a write into one wheel's table or every wheel's (an emptied
// table whose __newindex never returns), a global write, a native calling
// back into a looping __index. Time is a whole run; "worst_frame_ms" the
// worst frame's CPU time, "frames_over_10ms" how many frames the runaway held.
constexpr const char* kEntryRunaways[] = {
    "function ProcessTruck(truck) while true do end end",
    "local loop = {__newindex = function() while true do end end} "
    "function ProcessTruck(truck, wheels) local w = wheels[1] "
    "  if not getmetatable(w) then for k in pairs(w) do rawset(w, k, nil) end setmetatable(w, loop) end end",
    "local loop = {__newindex = function() while true do end end} "
    "function ProcessTruck(truck, wheels) for _, w in ipairs(wheels) do "
    "  if not getmetatable(w) then for k in pairs(w) do rawset(w, k, nil) end setmetatable(w, loop) end end end",
    "function ProcessTruck(truck) end "
    "setmetatable(_G, {__newindex = function(t, k, v) if k == 'engine_value' then while true do end end end})",
    "function ProcessTruck(truck) C_Scale(1, setmetatable({}, {__index = function() while true do end end})) end"};
constexpr const char* kEntryLabels[] = {"a call", "a write into one wheel's table", "writes into every wheel's table",
                                        "a global write", "a native calling back"};

void BM_EntryPathWorstFrame(benchmark::State& state) {
    gravik::DecideLogSwitch(nullptr);  // quiet: the stops' lines
    const size_t path = size_t(state.range(0));
    double worst = 0;
    int held = 0;
    for (auto _ : state) {
        LUA_VM vm;
        vm.OpenState();
        vm.RegisterFunction("C_Scale", Scale);
        // Only the time stops the runaways, however fast the machine.
        vm.SetCallBudget(1'000'000'000'000'000, LUA_VM::kCallMemory);
        luaL_dostring(vm.GetState(), kEntryRunaways[path]);
        std::vector<BENCH_TRUCK> trucks(6);
        for (BENCH_TRUCK& truck : trucks) truck.Attach(&vm);
        for (int frame = 0; frame < 12; ++frame) {
            const double start = CpuMilliseconds();
            {
                LUA_VM::FRAME scripts(&vm);
                if (path == 3) {
                    vm.PushFloat(1);
                    vm.SetGlobal("engine_value");
                }
                for (BENCH_TRUCK& truck : trucks) truck.Frame(&vm);
            }
            const double took = CpuMilliseconds() - start;
            worst = std::max(worst, took);
            held += took > 10;
        }
    }
    state.counters["worst_frame_ms"] = worst;
    state.counters["frames_over_10ms"] = benchmark::Counter(double(held), benchmark::Counter::kAvgIterations);
    state.SetLabel(kEntryLabels[path]);
}
BENCHMARK(BM_EntryPathWorstFrame)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
