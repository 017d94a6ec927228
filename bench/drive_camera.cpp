// One frame's DRIVE_CAMERA::Update behind a scout driving over a level with a
// ridge: the interpolated frame, the ring path, the probe, the two terrain
// clearance passes and the four obstacle rays, without the physics step.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "bench/support/truck_bench_world.h"
#include "engine/xml_file.h"
#include "game/drive_camera.h"
#include "render/camera.h"
#include "terrain/terrain.h"
#include "tests/game/ridge_blocks.h"
#include "vehicles/truck.h"

namespace {

// Times the camera's update alone against a truck that no longer moves. A second of physics,
// camera and view stepped together gets the scout going and the camera behind it; the timed loop
// then repeats only the update, with truck and view left as the last of those steps put them. A
// missing scout or media.xml skips the timing but still passes through the clean-up at the end.
constexpr float kStep = 1.0f / 60.0f;

void BM_DriveCameraUpdate(benchmark::State& state) {
    qmbench::TruckBenchWorld world;
    if (!world.Ok()) {
        state.SkipWithError("no file system");
        return;
    }
    auto terrain = std::make_unique<gravik::TERRAIN>(nullptr, nullptr, nullptr);
    // A tent along x: 3 high at x = -20, falling to 0 at x = -26 and x = -14, so the scout set
    // down at x = -10 starts 4 units from its foot.
    qmtest::BuildProfileBlocks(terrain->qmg, [](float x) { return std::max(0.0f, 3 - 0.5f * std::fabs(x + 20)); });
    terrain->partition->CreateCells(terrain->qmg.blocks);
    gravik::TERRAIN::SetActive(terrain.get());
    std::unique_ptr<pugi::xml_document> media(gravik::LoadXmlWithTemplates("media.xml", true));

    gravik::TRUCK_SETUP setup;
    setup.m_TemplateName = "scout";
    gravik::TRUCK* scout = gravik::CreateTruck(nullptr, setup);
    if (!scout || !media) {
        state.SkipWithError("scout or media.xml not loaded");
    } else {
        scout->MoveTo(pm::MatrixTranslation(-10, 1.2f, 0));
        scout->AddToWorld(world.physicsWorld->GetWorld());
        scout->m_Pedal = -0.5f;
        gravik::CAMERA view;
        view.SetPerspective(0.7853982f, 16.0f / 9, 0.5f, 1000);
        gravik::DRIVE_CAMERA camera(scout);
        camera.LoadCameraStates(media->child("MediaData"));
        camera.m_ViewCamera = &view;
        for (int i = 0; i < 60; ++i) {
            world.physicsWorld->Step(kStep);
            camera.Update(kStep);
            // The next update finds the view of the frame before through m_ViewCamera.
            view.LookAt(camera.m_Eye, camera.m_Target, {0, 1, 0});
        }
        for (auto _ : state) {
            camera.Update(kStep);
            benchmark::DoNotOptimize(camera.m_Eye);
        }
    }
    if (scout) scout->Release();
    // The terrain is freed on return, so it must stop being the active one first.
    gravik::TERRAIN::SetActive(nullptr);
}
BENCHMARK(BM_DriveCameraUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace
