// The player's file at the stop and the next start: the progress written into the
// document and saved as text, then parsed and read back, for a well-travelled player.
#include <benchmark/benchmark.h>

#include <pugixml.hpp>
#include <sstream>
#include <string>

#include "game/user_progress.h"

namespace {

// Builds a made-up player record in memory and times turning it into XML text and back. Write is
// shared by both benchmarks: the save one times it, while the load one calls it once before its
// loop for the text to parse. The benchmark argument, 10 or 100, sets only the number of levels;
// each level has 8 truck positions, and the 12 trucks with 6 addons each stay the same. At 100
// that is 800 positions beside 72 addons, so the growth between the two runs comes from the
// levels.
gravik::USER_PROGRESS Progress(int levels, int positions, int trucks, int addons) {
    gravik::USER_PROGRESS p;
    for (int l = 0; l < levels; ++l) {
        gravik::LEVEL_PROGRESS level{"level_" + std::to_string(l), {}, 13.5f, 960.0f};
        for (int i = 0; i < positions; ++i) {
            // Yaw and x vary with the index, so the matrices within a level differ: i = 7 gives
            // yaw 0.7 and x 70.
            pm::Matrix m = pm::MatrixRotationYawPitchRoll(0.1f * float(i), 0.05f, -0.02f);
            m._41 = 10.0f * float(i);
            level.m_TruckPositions.push_back({"truck " + std::to_string(i), m});
        }
        p.m_Levels.push_back(std::move(level));
    }
    for (int t = 0; t < trucks; ++t) {
        gravik::USER_TRUCK truck{"truck " + std::to_string(t), {"truck_tpl", {}}};
        for (int a = 0; a < addons; ++a)
            truck.m_Setup.m_Addons.push_back({"addon_" + std::to_string(a), "frame", pm::MatrixRotationYawPitchRoll(0.3f, 0, 0)});
        p.m_Trucks.push_back(std::move(truck));
    }
    return p;
}

std::string Write(const gravik::USER_PROGRESS& progress) {
    pugi::xml_document doc;
    gravik::WriteUserProgress(gravik::GetUserConfigDefaultNode(doc), progress);
    std::ostringstream text;
    doc.save(text, "\t");
    return text.str();
}

void BM_UserConfigSave(benchmark::State& state) {
    const gravik::USER_PROGRESS progress = Progress(int(state.range(0)), 8, 12, 6);
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = Write(progress);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_UserConfigSave)->Arg(10)->Arg(100);

void BM_UserConfigLoad(benchmark::State& state) {
    const std::string text = Write(Progress(int(state.range(0)), 8, 12, 6));
    for (auto _ : state) {
        // The document and the progress are new in each pass, so their allocation and destruction
        // are timed too. load_string parses its own copy, which leaves text intact for the next
        // pass.
        pugi::xml_document doc;
        doc.load_string(text.c_str());
        gravik::USER_PROGRESS read;
        gravik::ReadUserProgress(gravik::GetUserConfigDefaultNode(doc), read);
        benchmark::DoNotOptimize(read.m_Levels.data());
    }
}
BENCHMARK(BM_UserConfigLoad)->Arg(10)->Arg(100);

}  // namespace
