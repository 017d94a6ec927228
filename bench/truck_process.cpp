// One frame's TRUCK::ProcessTruck for 1, 4 and 16 scouts driving on flat
// ground: axles, shakers, light groups and immersion, without the physics step.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/truck_bench_world.h"
#include "vehicles/truck.h"

namespace {

constexpr float kStep = 1.0f / 60.0f;

void BM_ProcessTruck(benchmark::State& state) {
    qmbench::TruckBenchWorld world;
    if (!world.Ok()) {
        state.SkipWithError("no file system");
        return;
    }
    std::vector<gravik::TRUCK*> trucks;
    const int n = int(state.range(0));
    gravik::TRUCK_SETUP setup;
    setup.m_TemplateName = "scout";
    for (int i = 0; i < n; ++i) {
        gravik::TRUCK* t = gravik::CreateTruck(nullptr, setup);
        if (!t) break;
        // A grid of trucks 8 units apart, driven, lights on, shaking.
        t->MoveTo(pm::MatrixTranslation(float(i % 4) * 8.0f - 12.0f, 1.0f, float(i / 4) * 8.0f - 12.0f));
        t->AddToWorld(world.havok->GetWorld());
        t->m_Flags |= gravik::TRUCK::TRUCK_ACTIVE | gravik::TRUCK::TRUCK_HEADLIGHT_SWITCH;
        t->m_Pedal = -0.5f;
        t->m_ShakeAmount = 0.5f;
        trucks.push_back(t);
    }
    if (int(trucks.size()) != n) {
        state.SkipWithError("scout not built");
    } else {
        for (int i = 0; i < 60; ++i) {
            world.havok->Step(kStep);
            for (gravik::TRUCK* t : trucks) t->ProcessTruck(kStep);
        }
        for (auto _ : state)
            for (gravik::TRUCK* t : trucks) t->ProcessTruck(kStep);
        state.SetItemsProcessed(state.iterations() * n);
    }
    for (gravik::TRUCK* t : trucks) t->Release();
}
BENCHMARK(BM_ProcessTruck)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);

}  // namespace
