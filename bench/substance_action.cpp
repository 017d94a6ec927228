// The mud's share of a physics frame: one scout circling under throttle on
// firm ground, and the same scout circling in a slab of mud 0.3 m deep, where
// the substance action collects its wheels and chassis once a frame and
// pushes them every step. Also the collecting and one step's pushing alone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <memory>

#include "bench/support/mud_slab.h"
#include "bench/support/truck_bench_world.h"
#include "engine/geometry.h"
#include "game/collision_layers.h"
#include "mud/substance_action.h"
#include "vehicles/truck.h"

namespace {

constexpr float kStep = 1.0f / 60.0f;

class CirclingScout {
public:
    explicit CirclingScout(bool mud) {
        if (!world.Ok()) return;
        gravik::SetupCollisionLayers(world.physicsWorld->GetFilter());
        gravik::TRUCK_SETUP setup;
        setup.m_TemplateName = "scout";
        truck = gravik::CreateTruck(nullptr, setup);
        if (!truck) return;
        truck->MoveTo(pm::MatrixTranslation(0, 1.0f, 0));
        truck->AddToWorld(world.physicsWorld->GetWorld());
        truck->m_Pedal = -0.4f;
        truck->m_SteeringInput = 1;
        if (mud) {
            slab = std::make_unique<qmbench::MudSlab>(world.physicsWorld->GetWorld());
            action = slab->action;
        }
        for (int i = 0; i < 120; ++i) Frame();
    }
    ~CirclingScout() {
        slab.reset();
        if (truck) truck->Release();
    }
    bool Ok() const { return truck != nullptr; }
    // The physics frame as the game runs it; the mud collects after the step.
    void Frame() {
        world.physicsWorld->Step(kStep);
        truck->ProcessTruck(kStep);
        if (action) Collect();
    }
    void Collect() { slab->Collect(); }

    qmbench::TruckBenchWorld world;
    gravik::TRUCK* truck = nullptr;
    std::unique_ptr<qmbench::MudSlab> slab;
    gravik::gravikSubstanceAction* action = nullptr;
};

// work once per iteration on the circling scout, in mud or not.
void Measure(benchmark::State& state, bool mud, const std::function<void(CirclingScout&)>& work) {
    CirclingScout scene(mud);
    if (!scene.Ok()) {
        state.SkipWithError("scout not built");
        return;
    }
    for (auto _ : state) work(scene);
    if (!scene.action) return;
    state.counters["wheels"] = double(scene.action->GetWheelContacts().size());
    state.counters["bodies"] = double(scene.action->GetBodyContacts().size());
}

void BM_ScoutFrameOnFirmGround(benchmark::State& state) {
    Measure(state, false, [](CirclingScout& s) { s.Frame(); });
}
BENCHMARK(BM_ScoutFrameOnFirmGround)->Unit(benchmark::kMicrosecond);

void BM_ScoutFrameInMud(benchmark::State& state) {
    Measure(state, true, [](CirclingScout& s) { s.Frame(); });
}
BENCHMARK(BM_ScoutFrameInMud)->Unit(benchmark::kMicrosecond);

// The frame's collecting alone: wheels by box, bodies through the phantom.
void BM_SubstanceUpdate(benchmark::State& state) {
    Measure(state, true, [](CirclingScout& s) { s.Collect(); });
}
BENCHMARK(BM_SubstanceUpdate)->Unit(benchmark::kMicrosecond);

// One step's pushing of the collected wheels and bodies.
void BM_SubstanceApplyAction(benchmark::State& state) {
    const pk::StepInfo step{kStep, 0};
    Measure(state, true, [&](CirclingScout& s) { s.action->ApplyAction(step); });
}
BENCHMARK(BM_SubstanceApplyAction)->Unit(benchmark::kMicrosecond);

}  // namespace
