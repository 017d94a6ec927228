// One frame of the drive logic on the demo level, without the physics step:
// the scout driven at the first start locator with 0, 4 or 16 trailers
// standing around it, so that the coupling candidates are gathered and kept.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/files.h"
#include "engine/resources.h"
#include "game/drive_logic.h"
#include "physics/physics_world.h"
#include "platform/vfs/vfs.h"
#include "render/material.h"
#include "terrain/terrain.h"
#include "vehicles/truck.h"
#include "vehicles/truck_template.h"

namespace {

// Opens the level from the run folder, creates the driven truck, adds and activates the trailers,
// then times the logic's update with nothing stepping the physics in between. The outputs of the
// update are thrown away; the count of candidates afterwards shows whether the run measured what
// it was set up for. The inner block makes the physics world go before the file system is closed.
constexpr float kStep = 1.0f / 60.0f;

void BM_DriveLogicUpdate(benchmark::State& state) {
    if (!vfs::Init()) {
        state.SkipWithError("no file system");
        return;
    }
    for (const char* name : {"/Media", "/Media.zip"}) vfs::Mount((std::string(QM_RUN_DIR) + name).c_str(), nullptr, true);
    gravik::g_UnscrambleDataFiles = true;
    {
        gravik::PHYSICS_WORLD physicsWorld;
        auto* resources = new gravik::RESOURCES(nullptr);
        std::unique_ptr<gravik::TERRAIN> terrain(gravik::TERRAIN::Open(nullptr, "morvaska", nullptr));
        // Without a terrain there is no drive logic either, and the one test below covers both
        // failures.
        auto* drive = terrain ? new gravik::DRIVE_LOGIC(false, true) : nullptr;
        pm::Matrix start;
        if (drive && gravik::FindTruckStartPosition(start, terrain.get(), "start_first")) {
            gravik::TRUCK_SETUP scout;
            scout.m_TemplateName = "scout";
            drive->CreateMainTruck(terrain.get(), "first", scout, start, {});
            // Trailers in a ring 5 to 7 units out, all of them fitting.
            const int n = int(state.range(0));
            // The angle splits the circle evenly and the radius goes 5, 6, 7, 5 and so on. With n
            // = 4, trailer 3 stands at 270 degrees and radius 5, which is 5 units down the z axis
            // from the start. With n = 0 the loop does not run, so nothing is divided by zero.
            for (int i = 0; i < n; ++i) {
                pm::Matrix at = start;
                const float a = float(i) * 6.2831853f / float(n);
                at._41 += std::cos(a) * (5.0f + float(i % 3));
                at._43 += std::sin(a) * (5.0f + float(i % 3));
                const std::string name = "trailer" + std::to_string(i);
                terrain->partition->AddTruck("default_trailer", {}, name, at);
                terrain->partition->ActivateTruck(name);
            }
            drive->SetCouplingCheck([](gravik::TRUCK*, gravik::TRUCK*, gravik::TRAILER_COUPLING_CANDIDATE&) { return true; });
            pm::Vec3 eye, target, focus;
            gravik::AABB area;
            for (auto _ : state) drive->Update(kStep, terrain.get(), eye, target, area, focus);
            // The list is expected to hold one entry more than there are trailers: 1, 5 or 17 for
            // the three arguments. Another count turns the result into an error instead of a
            // misleading time.
            if (drive->GetCandidates().size() != size_t(n) + 1) state.SkipWithError("trailers not seen");
        } else {
            state.SkipWithError("demo level not opened");
        }
        // The truck is deleted with the terrain's help, so this has to come before the terrain is
        // reset.
        if (drive) drive->DeleteActiveTruck(terrain.get());
        delete drive;
        terrain.reset();
        gravik::TRUCK_TEMPLATE::ReleaseTemplates();
        delete resources;
        gravik::MODEL_MATERIAL::ClearFileCache();
    }
    vfs::Deinit();
}
BENCHMARK(BM_DriveLogicUpdate)->Arg(0)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);

}  // namespace
