// One 1/60 s physics step with 1, 4 and 16 test trucks driving on a
// heightfield, their vehicle actions included.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "tests/vehicles/test_vehicle.h"

namespace {

void BM_VehicleStep(benchmark::State& state) {
    qmtest::TestTruckData data;
    gravik::PHYSICS_WORLD physicsWorld;
    qmtest::TestGround ground(physicsWorld.GetWorld());
    std::vector<std::unique_ptr<qmtest::TestTruck>> trucks;
    const int n = int(state.range(0));
    for (int i = 0; i < n; ++i) {
        auto truck = std::make_unique<qmtest::TestTruck>();
        // A grid of trucks 8 units apart, each in its own system group.
        float x = float(i % 4) * 8.0f - 12.0f, z = float(i / 4) * 8.0f - 12.0f;
        if (!truck->Build(pm::MatrixTranslation(x, 1.15f, z), i + 1)) {
            state.SkipWithError("truck not built");
            return;
        }
        truck->vehicle->AddToWorld(physicsWorld.GetWorld());
        truck->vehicle->m_Pedal = -0.5f;
        truck->vehicle->m_SteeringInput = 0.5f;
        trucks.push_back(std::move(truck));
    }
    for (int i = 0; i < 60; ++i) physicsWorld.Step(qmtest::kStep);  // settled and rolling
    for (auto _ : state) physicsWorld.GetWorld()->StepDeltaTime(qmtest::kStep);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_VehicleStep)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);

}  // namespace
