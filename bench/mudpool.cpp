// The mud pool's frame with 1 and 4 trucks of six wheels in the mud of a
// 2 x 2 block patch: the CPU side (a spat per wheel, footprints and body
// bottoms into the batches) and the whole frame with the GPU stamping
// finished.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/support/bench_device.h"
#include "bench/support/gpu_finish.h"
#include "bench/support/idle_wheel.h"
#include "mud/mudpool.h"
#include "mud/substance_action.h"
#include "physics/physics_world.h"
#include "tests/mud/mud_fixture.h"
#include "vehicles/truck_wheel_model.h"

namespace {

using namespace gravik;

using qmbench::IDLE_WHEEL;

struct MudPatch {
    qmbench::BenchDevice device;  // first: what is built on it goes before it
    std::unique_ptr<PHYSICS_WORLD> physicsWorld;  // the world the blocks' phantoms are in
    std::unique_ptr<qmtest::MUD_LEVEL> level;
    IDLE_WHEEL wheel;
    std::vector<SUBSTANCE_WHEEL_CONTACT> wheels;
    std::vector<pk::RigidBody*> bodies;

    bool Create(int trucks) {
        if (!device.Open("qm_bench_mudpool", 64, 64)) return false;
        physicsWorld = std::make_unique<PHYSICS_WORLD>();
        level = std::make_unique<qmtest::MUD_LEVEL>(2, device.dev, 2);
        MUDPOOL* pool = level->pool.get();
        for (uint32_t x = 0; x < 2; ++x)
            for (uint32_t z = 0; z < 2; ++z)
                if (!pool->AddActiveMud(MakeBlockKey(x, z))) return false;
        pk::Ref<pk::Shape> box(pk::CreateBoxShape({1.2f, 0.8f, 3.0f}));
        // Trucks side by side across the middle of the patch, each on a block edge.
        for (int t = 0; t < trucks; ++t) {
            const float cx = 40.0f + 16.0f * float(t), cz = 64.0f;
            for (int i = 0; i < 6; ++i) {
                SUBSTANCE_WHEEL_CONTACT c;
                c.m_Wheel = &wheel;
                c.m_Center = {cx + (i % 2 ? 1.1f : -1.1f), 0.35f, cz - 2.5f + 2.5f * float(i / 2)};
                c.m_Radius = 0.45f;
                c.m_Width = 0.3f;
                c.m_AngularSpeed = 6;
                c.m_Axle = {1, 0, 0};
                c.m_ForwardSpeed = 2;
                c.m_Direction = {0, 0, 1};
                c.m_Normal = {0, 1, 0};
                c.m_Penetration = 0.15f;
                wheels.push_back(c);
            }
            pk::RigidBodyInfo info;
            info.shape = box;
            info.mass = 3000;
            info.transform.translation = {cx, 1.0f, cz};
            bodies.push_back(new pk::RigidBody(info));
        }
        return true;
    }
    MUDPOOL& Pool() { return *level->pool; }
    void Fill() {
        std::vector<SUBSTANCE_BODY_CONTACT> contacts;
        for (pk::RigidBody* b : bodies) {
            SUBSTANCE_BODY_CONTACT c;
            c.m_Body = pk::Ref<pk::RigidBody>::Share(b);
            c.m_BoxMin = {-1.2f, -0.8f, -3.0f};
            c.m_BoxMax = {1.2f, 0.8f, 3.0f};
            c.m_Penetration = 0.2f;
            contacts.push_back(std::move(c));
        }
        Pool().Action()->SetContactsForTesting(wheels, std::move(contacts));
    }
    // One frame: a spat under every wheel, then the contacts stamped.
    void Frame() {
        for (const SUBSTANCE_WHEEL_CONTACT& c : wheels) {
            const int column = int(c.m_Center.x / (64.0f / 24)) % 24, row = int(c.m_Center.z / (64.0f / 24)) % 24;
            MUDPOOL::RequestSpatMud(MakeBlockKey(uint32_t(c.m_Center.x / 64), uint32_t(c.m_Center.z / 64)), column, row,
                                    c.m_Center.x, c.m_Center.z, &Pool());
        }
        Pool().UpdateCreateMud();
        Pool().StampContacts(nullptr, 1.0f / 60);
    }
    ~MudPatch() {
        if (level) Pool().Action()->ClearContacts();
        for (pk::RigidBody* b : bodies) b->RemoveReference();
        level.reset();
        physicsWorld.reset();
    }
};

void BM_MudPoolFrame(benchmark::State& state) {
    MudPatch patch;
    if (!patch.Create(int(state.range(0)))) {
        state.SkipWithError("no device or no mud effect");
        return;
    }
    patch.Fill();
    patch.Frame();  // the first frame spreads the mud under every wheel
    for (auto _ : state) {
        patch.Frame();
        qmbench::Finish(patch.device.dev);
    }
    state.SetLabel(std::to_string(state.range(0) * 6) + " wheels");
}
BENCHMARK(BM_MudPoolFrame)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

// The batches alone: footprints and body bottoms, no drawing.
void BM_MudPoolStampBatches(benchmark::State& state) {
    MudPatch patch;
    if (!patch.Create(int(state.range(0)))) {
        state.SkipWithError("no device");
        return;
    }
    const uint32_t key = MakeBlockKey(0, 0);
    MUD_STAMP_BATCH batch;
    batch.block = patch.level->qmg->blocks.GetResident(key);
    for (auto _ : state) {
        for (const SUBSTANCE_WHEEL_CONTACT& c : patch.wheels)
            patch.Pool().StampWheel(MakeWheelFrame(c.m_Center, c.m_Direction, c.m_Normal), batch, c.m_Radius, c.m_Width,
                                   c.m_Penetration, c.m_ForwardSpeed);
        benchmark::DoNotOptimize(batch.lists[MUD_STAMP_BATCH::RED_MIN].vertices.data());
        batch.Clear();
    }
}
BENCHMARK(BM_MudPoolStampBatches)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace
