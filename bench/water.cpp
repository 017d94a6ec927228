// A river of 7 segments, 10 m wide, over a flat 2 x 1 block patch, with the
// game's river material: the river map's update of one frame with eight
// wheels stirring it (the 0.16 s update and its stamps every tenth frame,
// the blend every frame), and the river's strips drawn at 1280 x 720 from a
// camera on its bank at both water qualities, the GPU work finished.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include <pugixml.hpp>

#include "bench/support/bench_device.h"
#include "bench/support/gpu_finish.h"
#include "bench/support/idle_wheel.h"
#include "mud/substance_action.h"
#include "physics/physics_world.h"
#include "platform/gfx/device.h"
#include "render/camera.h"
#include "render/render_queue.h"
#include "render/renderer.h"
#include "render/scene.h"
#include "terrain/terrain_grid.h"
#include "tests/mud/mud_fixture.h"
#include "vehicles/truck_wheel_model.h"
#include "water/river.h"
#include "water/water_system.h"

namespace {

using namespace gravik;

using qmbench::IDLE_WHEEL;

// Times a river's map update and its drawing, on a patch that each benchmark run builds for
// itself. Create goes in order of dependence: device, level, water materials, river, then the
// wheel contacts and the scene texture that the river needs. It returns false at the first checked
// step that fails; the benchmark then skips, and the destructor takes down whatever was made. Both
// benchmarks end each pass with Finish, so the GPU's work falls inside the measured time.
struct RiverPatch {
    qmbench::BenchDevice device;  // first: what is built on it goes before it
    std::unique_ptr<PHYSICS_WORLD> physicsWorld;
    std::unique_ptr<qmtest::MUD_LEVEL> level;
    std::unique_ptr<WATER_SYSTEM> water;
    std::unique_ptr<RIVER> river;
    // Owned here as a raw pointer; the destructor detaches it from the water system before
    // releasing it.
    pg::Texture* opaque = nullptr;
    IDLE_WHEEL wheel;
    // Keeps the result of creating the shared grid geometry, so that it is released only if it was
    // made.
    bool grid = false;

    bool Create(uint32_t width, uint32_t height) {
        if (!device.Open("qm_bench_water", width, height)) return false;
        physicsWorld = std::make_unique<PHYSICS_WORLD>();
        level = std::make_unique<qmtest::MUD_LEVEL>(2, device.dev, 1);
        pugi::xml_document media;
        if (!media.load_file(QM_SOURCE_DIR "/media/media.xml")) return false;
        water = std::make_unique<WATER_SYSTEM>();
        water->LoadMaterials(media.child("MediaData"));
        river.reset(RIVER::Create(water.get(), &level->qmg->blocks, "Default", {{8, 0.6f, 32}, {120, 0.6f, 32}},
                                  {10, 10}, 500));
        if (!river) return false;
        river->device = device.dev;
        river->visible = river->interactive = true;
        // The rectangle encloses the whole river, which runs from x 8 to 120 and from z 27 to 37.
        const float lo[2] = {-100, -100}, hi[2] = {300, 300};
        river->UpdatePhantoms(lo, hi);
        grid = CreateTerrainGridGeometry(device.dev);
        if (!river->InitRivermap()) return false;
        std::vector<SUBSTANCE_WHEEL_CONTACT> wheels;
        for (int i = 0; i < 8; ++i) {
            SUBSTANCE_WHEEL_CONTACT c;
            // All eight contacts point to the one wheel member, so they must be cleared before the
            // patch goes.
            c.m_Wheel = &wheel;
            // Integer division puts the wheels in pairs, 2.5 apart along the river: i = 5 gives x
            // = 40 + 2.5 * 2 = 45 and z = 33.1. The centre's height equals the radius, so the
            // wheel's bottom is at 0, which is 0.6 under the water.
            c.m_Center = {40.0f + 2.5f * float(i / 2), 0.45f, 32 + (i % 2 ? 1.1f : -1.1f)};
            c.m_Radius = 0.45f;
            c.m_Width = 0.3f;
            // The rim moves at 6 * 0.45 = 2.7 against a forward speed of 2, so the wheels slip.
            c.m_AngularSpeed = 6;
            c.m_Axle = {0, 0, 1};
            c.m_ForwardSpeed = 2;
            c.m_Direction = {1, 0, 0};
            c.m_Normal = {0, 1, 0};
            c.m_Penetration = 0.6f;
            wheels.push_back(c);
        }
        // The contacts are set by hand because the physics world is never stepped here.
        river->Action()->SetContactsForTesting(wheels, {});
        if (pg::Failed(device.dev->CreateTexture(width, height, 1, pg::USAGE_RENDERTARGET, pg::FMT_A8R8G8B8,
                                                 pg::POOL_DEFAULT, &opaque)))
            return false;
        water->SetSceneTextures(opaque, nullptr);
        return true;
    }
    // The null checks allow for a Create that stopped halfway. The river goes before the water
    // system and the level it was created from, and the device, being a member, outlives this
    // whole body.
    ~RiverPatch() {
        if (water) water->SetSceneTextures(nullptr, nullptr);
        if (opaque) opaque->Release();
        if (river) river->Action()->ClearContacts();
        river.reset();
        water.reset();
        if (grid) ReleaseTerrainGridGeometry();
        level.reset();
        physicsWorld.reset();
    }
};

void BM_RiverMapUpdate(benchmark::State& state) {
    RiverPatch patch;
    if (!patch.Create(64, 64)) {
        state.SkipWithError("no device, no data or no river map");
        return;
    }
    for (auto _ : state) {
        // Ten steps of 1/60 s make 0.167 s, just past the 0.16 s interval, so the reported time
        // averages one costly frame with nine cheaper ones.
        patch.river->UpdateMap(1.0f / 60);
        qmbench::Finish(patch.device.dev);
    }
}
BENCHMARK(BM_RiverMapUpdate)->Unit(benchmark::kMicrosecond);

// The strips of the river in view from its bank at 1280 x 720; 1 high quality, 0 low.
void BM_RiverFrame(benchmark::State& state) {
    RiverPatch patch;
    if (!patch.Create(1280, 720)) {
        state.SkipWithError("no device, no data or no river map");
        return;
    }
    // The quality is a global, so it is put back at the end; the early return above comes before
    // it is changed.
    const int32_t saved = g_WaterQuality;
    g_WaterQuality = int32_t(state.range(0));
    pg::Device* dev = patch.device.dev;
    CAMERA camera;
    camera.LookAt({30, 3, 20}, {60, 0, 32}, {0, 1, 0});
    camera.SetPerspective(0.9f, 1280.0f / 720.0f, 0.5f, 500);
    // Once is enough, as the camera stays still for the whole run.
    patch.river->UpdateLods(camera);
    SCENE scene;
    RENDER_QUEUE queue(dev, false);
    auto frame = [&] {
        queue.SetScene(&scene);
        RIVER::Render(&queue, patch.river.get());
        queue.Sort();
        dev->BeginScene();
        dev->Clear(0, nullptr, pg::CLEAR_TARGET | pg::CLEAR_ZBUFFER, 0xFF808080u, 1.0f, 0);
        // Blending is on only for low quality, and is switched off again after the pass so the
        // state does not carry over.
        dev->SetRenderState(pg::RS_ALPHABLENDENABLE, g_WaterQuality == 0 ? 1 : 0);
        queue.Render(RENDER_PASS_OPAQUE, &camera, 0, -126, 127);
        dev->SetRenderState(pg::RS_ALPHABLENDENABLE, 0);
        dev->EndScene();
        queue.Clear();
        qmbench::Finish(dev);
    };
    frame();  // the variant compiles at its first draw
    for (auto _ : state) frame();
    g_WaterQuality = saved;
    state.SetLabel(state.range(0) ? "high quality" : "low quality");
}
BENCHMARK(BM_RiverFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
