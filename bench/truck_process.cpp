// One frame's TRUCK::ProcessTruck for 1, 4 and 16 scouts driving on flat
// ground: axles, shakers, light groups and immersion, without the physics
// step; and one frame of their wheel models: pose, ground probe, tyre squash,
// mud and water wearing off.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "bench/support/truck_bench_world.h"
#include "game/collision_layers.h"
#include "vehicles/truck.h"
#include "vehicles/truck_wheel_model.h"

namespace {

constexpr float kStep = 1.0f / 60.0f;

// n driven scouts after a second on the ground; frame runs one frame of the measured work.
void WithDrivenScouts(benchmark::State& state, const std::function<void(gravik::TRUCK*)>& frame) {
    qmbench::TruckBenchWorld world;
    if (!world.Ok()) {
        state.SkipWithError("no file system");
        return;
    }
    gravik::SetupCollisionLayers(world.physicsWorld->GetFilter());
    std::vector<gravik::TRUCK*> trucks;
    const int n = int(state.range(0));
    gravik::TRUCK_SETUP setup;
    setup.m_TemplateName = "scout";
    for (int i = 0; i < n; ++i) {
        gravik::TRUCK* t = gravik::CreateTruck(nullptr, setup);
        if (!t) break;
        // A grid of trucks 8 units apart, driven, lights on, shaking.
        t->MoveTo(pm::MatrixTranslation(float(i % 4) * 8.0f - 12.0f, 1.0f, float(i / 4) * 8.0f - 12.0f));
        t->AddToWorld(world.physicsWorld->GetWorld());
        t->m_Flags |= gravik::TRUCK::TRUCK_ACTIVE | gravik::TRUCK::TRUCK_HEADLIGHT_SWITCH;
        t->m_Pedal = -0.5f;
        t->m_ShakeAmount = 0.5f;
        trucks.push_back(t);
    }
    if (int(trucks.size()) != n) {
        state.SkipWithError("scout not built");
    } else {
        for (int i = 0; i < 60; ++i) {
            world.physicsWorld->Step(kStep);
            for (gravik::TRUCK* t : trucks) t->ProcessTruck(kStep);
        }
        for (auto _ : state)
            for (gravik::TRUCK* t : trucks) frame(t);
        state.SetItemsProcessed(state.iterations() * n);
    }
    for (gravik::TRUCK* t : trucks) t->Release();
}

void BM_ProcessTruck(benchmark::State& state) {
    WithDrivenScouts(state, [](gravik::TRUCK* t) { t->ProcessTruck(kStep); });
}
BENCHMARK(BM_ProcessTruck)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);

// Items are trucks (four wheels each).
void BM_ProcessWheelModels(benchmark::State& state) {
    WithDrivenScouts(state, [](gravik::TRUCK* t) {
        for (gravik::TRUCK_WHEEL_MODEL* w : t->m_WheelModels) w->Process(kStep);
    });
}
BENCHMARK(BM_ProcessWheelModels)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);

}  // namespace
