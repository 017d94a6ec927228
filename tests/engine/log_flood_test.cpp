// Floods of lines that differ, from each place a script can drive: a new
// missing name on every call. Each place writes its first lines and counts
// the rest, so a later error and the run's closing lines still reach
// "Log.txt", which stays small.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/log.h"
#include "engine/resources.h"
#include "engine/sound.h"
#include "engine/soundset.h"
#include "render/particles.h"
#include "scripting/lua_vm.h"
#include "tests/engine/app_env.h"
#include "tests/support/lua_chunk.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/wave_output.h"
#include "vehicles/truck_template.h"

namespace {

// The messages of a file's lines, without their date and time.
std::vector<std::string> Messages(const std::string& file) {
    std::vector<std::string> out;
    std::istringstream in(file);
    for (std::string line; std::getline(in, line);) {
        const size_t mark = line.find("> ");
        out.push_back(mark == std::string::npos ? line : line.substr(mark + 2));
    }
    return out;
}

struct Entity : gravik::LUA_VM_ENTITY {
    void OnVMInit(gravik::LUA_VM*) override {}
    void OnVMClose(gravik::LUA_VM*) override {}
};

// The engine's side a flood runs against, made for each case: the sound
// system on the wave writer, the particle system, the resource manager and a
// script machine with the engine natives.
struct World {
    World() {
        qmtest::WaveOutput::Get().SetDeviceAvailable(true);
        sound = std::make_unique<gravik::SOUND_SYSTEM>();
        set = std::make_unique<gravik::SOUNDSET>("truck", gravik::SOUNDSET_DESC{}, nullptr);
        particles = std::make_unique<gravik::PARTICLE_SYSTEM>();
        resources = std::make_unique<gravik::RESOURCES>(nullptr);
        vm.OpenState();
        for (const gravik::LUA_NATIVE_ENTRY& native : gravik::GetEngineNatives())
            vm.RegisterFunction(native.m_Global, native.m_Native);
        qmtest::RunLua(vm.GetState(),
                       "filler = {} for i = 1, 100 do filler[i] = i end "
                       "function Refused(k) C_TraceDebugString('x', unpack(filler, 1, k)) end "
                       "function Fail() error('the last straw') end");
    }
    ~World() {
        vm.CloseState();
        gravik::TRUCK_TEMPLATE::ReleaseTemplates();
    }
    void Call(const char* function, const gravik::LUA_VM_ENTITY* caller, int argument) {
        if (!vm.SelectFunction(function, caller)) return;
        vm.PushInt(argument);
        vm.CallFunction(1);
    }

    std::unique_ptr<gravik::SOUND_SYSTEM> sound;
    std::unique_ptr<gravik::SOUNDSET> set;
    std::unique_ptr<gravik::PARTICLE_SYSTEM> particles;
    std::unique_ptr<gravik::RESOURCES> resources;
    gravik::LUA_VM vm;
    Entity trucks[20];
};

TEST(LogFlood, EachPlaceAScriptDrivesWritesItsFirstLinesAndCountsTheRestLeavingTheEndOfTheRunInTheFile) {
    // Twenty trucks' scripts, each handing a native 1 to 64 arguments too many.
    constexpr int kCalls = 20 * 64;
    struct Case {
        const char* source;
        const char* says;  // how the flood's lines start
        std::function<void(World&, int)> call;
    };
    const Case cases[] = {
        {"missing sounds", "Sound| Sound s",
         [](World& w, int i) { w.set->FindSound(("s" + std::to_string(i)).c_str(), false); }},
        {"particle classes", "XML| Cant open file 'classes/particles/p",
         [](World& w, int i) { w.particles->CreateParticles(("p" + std::to_string(i)).c_str(), 16); }},
        {"meshes", "XML| Cant open file 'meshes/m",
         [](World& w, int i) { w.resources->GetMesh(("m" + std::to_string(i) + ".xml").c_str(), nullptr, false); }},
        {"textures", "Texture| Cant open file 'TexturesCache/t",
         [](World& w, int i) {
             w.resources->GetTexture(("t" + std::to_string(i) + ".dds").c_str(), gravik::TEXTURE_KIND_2D);
         }},
        {"truck classes", "XML| Cant open file 'classes/trucks/c",
         [](World& w, int i) { gravik::TRUCK_TEMPLATE::Find(("c" + std::to_string(i)).c_str()); }},
        {"a native's refusals", "Lua| Extra arguments ingored : need 1, lua sent ",
         [](World& w, int i) { w.Call("Refused", &w.trucks[i % 20], 1 + i / 20); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        qmtest::AppEnv env;
        env.Seed("Config.xml", qmtest::AppEnv::ConfigText("RetailLog=\"true\""));
        env.Start();
        {
            World world;
            qmtest::LogCapture quiet;
            for (int i = 0; i < kCalls; ++i) c.call(world, i);
            world.Call("Fail", nullptr, 0);
        }
        env.Stop();

        const std::string file = env.ReadStored("Log.txt");
        const std::vector<std::string> lines = Messages(file);
        int written = 0;
        long long counted = 0;
        size_t lastFlood = 0, error = 0, elapsed = 0;
        const std::string countLine = "Info,Log| ";
        for (size_t at = 0; at < lines.size(); ++at) {
            const std::string& line = lines[at];
            if (line.rfind(c.says, 0) == 0) {
                ++written;
                lastFlood = at;
            } else if (line.rfind(countLine, 0) == 0 && line.find(": " + std::string(c.says)) != std::string::npos) {
                long long n = 0;
                std::istringstream(line.substr(countLine.size())) >> n;
                EXPECT_NE(line.find(" more lines from where this one came were not written"), std::string::npos)
                    << line;
                counted += n;
                lastFlood = at;
            } else if (line.rfind("Lua| Error (Fail): ", 0) == 0 && line.find("the last straw") != std::string::npos) {
                error = at;
            } else if (line.rfind("Info,System| Elapsed time: ", 0) == 0) {
                elapsed = at;
            }
        }
        // The place wrote its lines, and every other one is in a count.
        EXPECT_EQ(written, gravik::kLogPlaceLines);
        EXPECT_EQ(counted, kCalls - gravik::kLogPlaceLines);
        ASSERT_NE(error, 0u) << file.substr(file.size() > 2000 ? file.size() - 2000 : 0);
        EXPECT_NE(elapsed, 0u);
        EXPECT_LT(error, elapsed);
        EXPECT_LT(lastFlood, elapsed);
        EXPECT_EQ(lines.back().rfind("Info,System| Gravik config saved to ", 0), 0u) << lines.back();
        // A few hundred lines at most, whatever the flood.
        EXPECT_LT(lines.size(), 300u);
        EXPECT_LT(file.size(), size_t(64) << 10);
    }
}

}  // namespace
