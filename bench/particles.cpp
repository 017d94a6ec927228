// Particles: one frame's CPU work (the system step and the fill of the
// instance buffer and render queue) for 1,000, 10,000 and 32,768 live
// particles of the demo smoke, and the GPU draw of a full instance buffer of
// them at 1280x720 on the headless context (llvmpipe here); and the game's
// effect scripts for a truck at full load spinning all four wheels in mud
// on dry-edged ground, with the system step and fill they cause.
#include <benchmark/benchmark.h>
#include <lua5.1/lauxlib.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/support/bench_device.h"
#include "engine/gravik.h"
#include "engine/resources.h"
#include "platform/app/app.h"
#include "platform/gfx/device.h"
#include "render/camera.h"
#include "render/device_utils.h"
#include "render/particles.h"
#include "render/render_queue.h"
#include "scripting/lua_vm.h"

namespace {

constexpr float kFrame = 1.0f / 60.0f;
constexpr uint32_t kPerEmitter = 1024;

// The demo smoke in emitters of at most 1,024 particles each, spread over a
// field in front of the camera, steady at the wanted count.
struct SmokeField {
    qmbench::BenchDevice device;
    pg::Device*& dev = device.dev;
    std::unique_ptr<gravik::PARTICLE_SYSTEM> particles;
    std::vector<gravik::PARTICLE_EMITTER*> emitters;
    uint32_t frame = 0;

    bool Create(uint32_t w, uint32_t h, uint32_t count) {
        if (!device.Open("qm_bench_particles", w, h)) return false;
        particles = std::make_unique<gravik::PARTICLE_SYSTEM>();
        papp::BackBufferDesc desc;
        desc.Width = w;
        desc.Height = h;
        if (particles->OnCreateDevice(dev) < 0 || particles->OnResetDevice(dev, desc) < 0) return false;
        for (uint32_t left = count; left > 0;) {
            const uint32_t n = std::min(left, kPerEmitter);
            gravik::PARTICLE_EMITTER* e = particles->CreateParticles("demo_smoke", n);
            if (!e) return false;
            emitters.push_back(e);
            left -= n;
        }
        // Six seconds of puffs (the class's longest life) fill every ring.
        for (int i = 0; i < 360; ++i) Step();
        return true;
    }
    // One frame of puffs: as many as the oldest sixtieth of six seconds gives back.
    void Step() {
        gravik::PARTICLE_RANDOM& random = particles->GetRandom();
        for (size_t k = 0; k < emitters.size(); ++k) {
            gravik::PARTICLE_EMITTER* e = emitters[k];
            const uint32_t n = e->m_Maximum / 360 + 1;
            for (uint32_t i = 0; i < n; ++i) {
                const pm::Vec3 at(random.NextUnit() * 30.0f, random.NextUnit() * 3.0f + 3.0f, random.NextUnit() * 30.0f + 40.0f);
                e->AddParticle(at, {random.NextUnit() * 0.3f, 1.5f, random.NextUnit() * 0.3f}, 1, 1, 1);
            }
        }
        particles->Process(kFrame);
        ++frame;
    }
    uint32_t Live() const {
        uint32_t n = 0;
        for (const gravik::PARTICLE_EMITTER* e : emitters) n += e->m_Live;
        return n;
    }
    ~SmokeField() {
        for (gravik::PARTICLE_EMITTER* e : emitters) delete e;
        if (particles) particles->OnDestroyDevice();
        particles.reset();
    }
};

void ProcessAndFillRenderQueue(benchmark::State& state) {
    SmokeField field;
    if (!field.Create(64, 64, uint32_t(state.range(0)))) {
        state.SkipWithError("no headless context or no run folder data");
        return;
    }
    gravik::RENDER_QUEUE queue(field.dev, false);
    uint32_t written = 0;
    for (auto _ : state) {
        field.Step();
        written = field.particles->FillRenderQueue(&queue);
        benchmark::DoNotOptimize(written);
        queue.Clear();
    }
    state.SetLabel(std::to_string(field.Live()) + " live, " + std::to_string(written) + " drawn, " +
                   std::to_string(field.emitters.size()) + " emitters");
}
BENCHMARK(ProcessAndFillRenderQueue)->Arg(1000)->Arg(10000)->Arg(32768)->Unit(benchmark::kMicrosecond);

void DrawFullBuffer(benchmark::State& state) {
    SmokeField field;
    if (!field.Create(1280, 720, gravik::PARTICLE_SYSTEM::kMaxParticles)) {
        state.SkipWithError("no headless context or no run folder data");
        return;
    }
    gravik::CAMERA camera;
    camera.LookAt({0, 8, -10}, {0, 3, 40}, {0, 1, 0});
    camera.SetPerspective(0.785f, 1280.0f / 720.0f, 0.1f, 512.0f);
    gravik::RENDER_QUEUE queue(field.dev, false);
    const uint32_t written = field.particles->FillRenderQueue(&queue);
    queue.Sort();
    pg::Device* dev = field.dev;
    auto draw = [&] {
        dev->BeginScene();
        dev->Clear(0, nullptr, pg::CLEAR_TARGET | pg::CLEAR_ZBUFFER, 0xFF8899AA, 1.0f, 0);
        dev->SetRenderState(pg::RS_ZWRITEENABLE, 0);
        dev->SetRenderState(pg::RS_ALPHABLENDENABLE, 1);
        queue.Render(gravik::RENDER_PASS_TRANSPARENT, &camera, 0, -126, 127);
        dev->EndScene();
        pg::Surface* bb = nullptr;
        dev->GetBackBuffer(&bb);
        pg::Surface* mem = nullptr;
        dev->CreateOffscreenPlainSurface(1280, 720, pg::FMT_A8R8G8B8, pg::POOL_SYSTEMMEM, &mem);
        dev->GetRenderTargetData(bb, mem);  // waits for the draw
        mem->Release();
        bb->Release();
    };
    draw();  // compiles the effect
    for (auto _ : state) draw();
    queue.Clear();
    state.SetLabel(std::to_string(written) + " particles at 1280x720");
}
BENCHMARK(DrawFullBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the game's scripts are handed each frame for one truck: its state at
// full load, four wheels spinning 8 m/s over the ground, half in mud and all
// on dusty ground, and its exhaust.
constexpr const char* kTruckFrame = R"(
    truck = { engineLoad = 0 }
    state = { isEngineIgnited = true, torqueFactor = 1, linVel = Vec3(3, 0, 0) }
    wheels = {}
    for i = 1, 4 do
        wheels[i] = { wheelOrg = Vec3(i, 0.5, 0), wheelAxle = Vec3(0, 0, 1), wheelSusp = Vec3(0, 1, 0),
            wheelDir = Vec3(1, 0, 0), wheelRadius = 0.5, wheelWidth = 0.3, linVel = 3, angVel = 22,
            linVelVector = Vec3(3, 0, 0), mudDepth = 0.1, dustCoef = 1, contactFriction = 1 }
    end
    exhausts = { { exhaustOrg = Vec3(-2, 0.5, 0.6), exhaustVel = Vec3(-1.5, 0, 0) } }
    function EffectsFrame(dt)
        ProcessTruck(truck, state, {}, wheels, exhausts, dt)
        ProcessWheelMudEffects(wheels, nil, dt)
    end)";

void EffectScripts(benchmark::State& state) {
    qmbench::BenchDevice device;
    gravik::LUA_VM vm;
    if (!device.Open("qm_bench_effects", 64, 64)) {
        state.SkipWithError("no headless context or no run folder data");
        return;
    }
    auto particles = std::make_unique<gravik::PARTICLE_SYSTEM>();
    papp::BackBufferDesc desc;
    desc.Width = desc.Height = 64;
    if (particles->OnCreateDevice(device.dev) < 0 || particles->OnResetDevice(device.dev, desc) < 0 ||
        !vm.OpenState()) {
        state.SkipWithError("no particle system");
        return;
    }
    vm.InitScripts();
    if (luaL_dostring(vm.GetState(), kTruckFrame) != 0) {
        state.SkipWithError("the game's scripts did not load");
        return;
    }
    gravik::RENDER_QUEUE queue(device.dev, false);
    auto frame = [&] {
        vm.SelectFunction("EffectsFrame");
        vm.PushFloat(kFrame);
        vm.CallFunction(1);
        particles->Process(kFrame);
        const uint32_t written = particles->FillRenderQueue(&queue);
        queue.Clear();
        return written;
    };
    for (int i = 0; i < 300; ++i) frame();  // the emitters full and steady
    uint32_t written = 0;
    for (auto _ : state) written = frame();
    state.SetLabel(std::to_string(written) + " particles drawn");
    particles->OnDestroyDevice();  // deletes the scripts' emitters
}
BENCHMARK(EffectScripts)->Unit(benchmark::kMicrosecond);

}  // namespace
