// The particles' cost of a driving scout: the real scout with the game's own
// scripts at full throttle, driving ten seconds from a standing start over
// dry ground that raises dust (again and again), or stuck in a slab of mud
// with its wheels spinning, its exhaust smoking. Each frame measured is
// the truck's processing with its effect script, the mud script, the
// particle system's step and the fill of the render queue; the physics step
// and the mud's collecting between frames are not counted.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "bench/support/bench_device.h"
#include "bench/support/mud_slab.h"
#include "game/collision_layers.h"
#include "mud/substance_action.h"
#include "physics/physics_world.h"
#include "platform/app/app.h"
#include "render/particles.h"
#include "render/render_queue.h"
#include "scripting/lua_vm.h"
#include "terrain/level_types.h"
#include "tests/support/truck_frame.h"
#include "tests/vehicles/flat_ground.h"
#include "vehicles/truck.h"
#include "vehicles/truck_template.h"
#include "vehicles/vehicle_wheel.h"
#include "vehicles/truck_wheel_model.h"

namespace {

constexpr float kStep = 1.0f / 60.0f;

class DrivingScout {
public:
    explicit DrivingScout(bool mud) {
        if (!device.Open("qm_bench_driving_effects", 64, 64)) return;
        particles = std::make_unique<gravik::PARTICLE_SYSTEM>();
        papp::BackBufferDesc desc;
        desc.Width = desc.Height = 64;
        if (particles->OnCreateDevice(device.dev) < 0 || particles->OnResetDevice(device.dev, desc) < 0) return;
        if (!vm.OpenState()) return;
        vm.InitScripts();
        physicsWorld = std::make_unique<gravik::PHYSICS_WORLD>();
        gravik::SetupCollisionLayers(physicsWorld->GetFilter());
        ground = qmtest::AddFlatGround(physicsWorld->GetWorld(), 128);
        // The ground's surface as a road overlay gives it: dusty when dry.
        dry.GenerateDust = true;
        ground->AddProperty(gravik::PROPERTY_OVERLAY_OWNER, uint64_t(reinterpret_cast<uintptr_t>(&dry)));
        gravik::TRUCK_SETUP setup;
        setup.m_TemplateName = "scout";
        truck = gravik::CreateTruck(&vm, setup);
        if (!truck) return;
        // In the middle of the mud, or at the dry ground's edge to drive across it.
        truck->MoveTo(pm::MatrixTranslation(mud ? 0.0f : -100.0f, 1.0f, 0));
        truck->AddToWorld(physicsWorld->GetWorld());
        truck->m_Flags |= gravik::TRUCK::TRUCK_ACTIVE;
        truck->m_Pedal = -1;
        if (mud) slab = std::make_unique<qmbench::MudSlab>(physicsWorld->GetWorld());
        queue = std::make_unique<gravik::RENDER_QUEUE>(device.dev, false);
        // Five seconds: under way, the emitters full and steady.
        for (int i = 0; i < 300; ++i) {
            Between();
            Frame();
        }
    }
    ~DrivingScout() {
        slab.reset();
        if (truck) truck->Release();
        if (ground) {
            physicsWorld->GetWorld()->RemoveEntity(ground);
            ground->RemoveReference();
        }
        gravik::TRUCK_TEMPLATE::ReleaseTemplates();
        physicsWorld.reset();
        if (particles) particles->OnDestroyDevice();  // deletes the scripts' emitters
        particles.reset();
    }
    bool Ok() const { return truck != nullptr && queue != nullptr; }
    // The physics step and the mud's collecting, which the frame's effects follow.
    void Between() {
        if (slab) {
            // Stuck at full throttle: the chassis held, the wheels spinning at a rim speed of 8 m/s.
            truck->GetRootBody()->SetLinearVelocity({0, 0, 0});
            truck->GetRootBody()->SetAngularVelocity({0, 0, 0});
            for (gravik::VEHICLE_WHEEL* w : truck->m_Wheels) {
                float now = 0;
                w->m_Body->SetAngularVelocity(gravik::VEHICLE_WHEEL::GetAxle(w, &now) * (8.0f / w->m_Radius));
            }
        }
        // Ten seconds' drive from a standing start, over and over, on the ground's 128 m.
        if (!slab && ++frames % 600 == 0) truck->MoveTo(pm::MatrixTranslation(-100, 1.0f, 0));
        physicsWorld->Step(kStep);
        if (!slab) return;
        slab->Collect();
        // What the mud pool tells the wheels it collected.
        for (const gravik::SUBSTANCE_WHEEL_CONTACT& c : slab->action->GetWheelContacts())
            if (c.m_Wheel) c.m_Wheel->SetMudDepth(c.m_Penetration);
    }
    // The truck with its script, the mud's script, the particles' step and fill.
    uint32_t Frame() {
        qmtest::ProcessTruckFrame(truck, kStep);
        if (slab) gravik::CallWheelSubstanceScript(&vm, slab->action, kStep, "ProcessWheelMudEffects", nullptr);
        particles->Process(kStep);
        const uint32_t written = particles->FillRenderQueue(queue.get());
        queue->Clear();
        return written;
    }
    uint32_t Live(const char* className) const {
        uint32_t n = 0;
        for (const gravik::PARTICLE_EMITTER* e : particles->m_Emitters)
            if (e->m_Class && e->m_Class->m_Name == className) n += e->m_Live;
        return n;
    }

    qmbench::BenchDevice device;  // first: what is built on it goes before it
    std::unique_ptr<gravik::PARTICLE_SYSTEM> particles;
    gravik::LUA_VM vm;
    std::unique_ptr<gravik::PHYSICS_WORLD> physicsWorld;
    pk::RigidBody* ground = nullptr;
    gravik::TERRAIN_MATERIAL_TYPE dry;
    gravik::TRUCK* truck = nullptr;
    std::unique_ptr<qmbench::MudSlab> slab;
    std::unique_ptr<gravik::RENDER_QUEUE> queue;
    int frames = 0;
};

// Argument 0: driving on dry ground; 1: spinning in the mud.
void BM_DrivingScoutEffects(benchmark::State& state) {
    DrivingScout scene(state.range(0) != 0);
    if (!scene.Ok()) {
        state.SkipWithError("no headless context, run folder data or scout");
        return;
    }
    uint32_t written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        scene.Between();
        state.ResumeTiming();
        written = scene.Frame();
    }
    state.counters["smoke"] = double(scene.Live("exhaust_smoke"));
    state.counters["dust"] = double(scene.Live("wheel_dust"));
    state.counters["mud"] = double(scene.Live("mud_clods"));
    state.counters["drawn"] = double(written);
    state.counters["speed"] = double(pm::Vec3Length(scene.truck->GetRootBody()->GetLinearVelocity()));
}
BENCHMARK(BM_DrivingScoutEffects)->ArgName("mud")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
