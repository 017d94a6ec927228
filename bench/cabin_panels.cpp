// The cabin panels' per-frame cost on the real GL layer with the game's data
// and fonts: the status display and the time control each redrawing their face
// and placing themselves in the view (upright, and just after the truck
// turned), the driving controls of one frame, and the drive screen's notice.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/support/gpu_finish.h"
#include "engine/files.h"
#include "engine/localisation.h"
#include "engine/resources.h"
#include "gui/drive_gui.h"
#include "gui/gui_system.h"
#include "input/input_manager.h"
#include "physics/physics_world.h"
#include "platform/app/app.h"
#include "platform/gfx/device.h"
#include "platform/gfx/headless.h"
#include "platform/vfs/vfs.h"
#include "render/camera.h"
#include "render/device_utils.h"
#include "render/material.h"
#include "vehicles/drive_cabin_ui.h"
#include "vehicles/model_ui.h"
#include "vehicles/truck.h"
#include "vehicles/truck_template.h"

namespace {

constexpr float kStep = 1.0f / 60.0f;

using qmbench::Finish;

// Everything the panels draw with, made once for a benchmark run.
struct CABIN {
    pg::HeadlessContext ctx;
    pg::Device* dev = nullptr;
    gravik::RESOURCES* resources = nullptr;
    gravik::PHYSICS_WORLD* physicsWorld = nullptr;
    std::unique_ptr<gravik::GUI_SYSTEM> gui;
    std::unique_ptr<gravik::GAME_INPUT_MANAGER> input;
    gravik::TRUCK* truck = nullptr;
    std::unique_ptr<gravik::DRIVE_CABIN_UI> holder;
    gravik::CAMERA camera;
    float hour = 15;

    bool Open() {
        if (!vfs::Init()) return false;
        for (const char* name : {"/Shaders.zip", "/Media", "/Media.zip"})
            vfs::Mount((std::string(QM_RUN_DIR) + name).c_str(), nullptr, true);
        gravik::g_UnscrambleDataFiles = true;
        if (!ctx.Create(1280, 720, true, pg::HeadlessContext::Rasteriser::DriverThreads) ||
            pg::CreateDevice(ctx.Params(), &dev) != pg::kOk)
            return false;
        gravik::CreateVertexDeclarations(dev);
        gravik::LoadLanguages();
        gravik::SetLanguage("en");
        resources = new gravik::RESOURCES(dev);
        physicsWorld = new gravik::PHYSICS_WORLD();
        gui = std::make_unique<gravik::GUI_SYSTEM>();
        gravik::SetGuiFonts(*gui->GetResources());
        gui->OnCreateDevice(dev);
        papp::BackBufferDesc desc;
        desc.Width = 1280;
        desc.Height = 720;
        gui->OnResetDevice(dev, desc);
        input = std::make_unique<gravik::GAME_INPUT_MANAGER>();
        gravik::TRUCK_SETUP setup;
        setup.m_TemplateName = "scout";
        truck = gravik::CreateTruck(nullptr, setup);
        if (!truck) return false;
        holder = std::make_unique<gravik::DRIVE_CABIN_UI>();
        camera.LookAt({6, 3, -7}, {0, 1, 0}, {0, 1, 0});
        camera.SetPerspective(0.8f, 1280.0f / 720.0f, 0.1f, 100.0f);
        holder->m_Links.m_Camera = &camera;
        holder->m_Links.m_GetHour = [this] { return hour; };
        holder->m_Links.m_DayTimeTextKey = [] { return "globals_time_day"; };
        holder->SetTruck(truck);
        if (!holder->GetStatusDisplay() || !holder->GetTimeControl()) return false;
        holder->GetStatusDisplay()->OnResetDevice(dev, desc);
        holder->GetTimeControl()->OnResetDevice(dev, desc);
        return true;
    }
    ~CABIN() {
        holder.reset();
        if (truck) truck->Release();
        gravik::TRUCK_TEMPLATE::ReleaseTemplates();
        input.reset();
        gui.reset();
        delete physicsWorld;
        delete resources;
        gravik::MODEL_MATERIAL::ClearFileCache();
        gravik::ClearLanguageList();
        gravik::ReleaseVertexDeclarations();
        if (dev) {
            dev->UseProgram(0);
            dev->Release();
        }
        vfs::Deinit();
    }
};

// The cabin opened for a run; false, the run skipped, when it could not be.
bool OpenFor(benchmark::State& state, CABIN& cabin) {
    if (cabin.Open()) return true;
    state.SkipWithError("the cabin could not be set up");
    return false;
}

template <class F>
void RunInCabin(benchmark::State& state, F frame) {
    CABIN cabin;
    if (!OpenFor(state, cabin)) return;
    // The faces are drawn by the GPU: each frame waits for its drawing.
    for (auto _ : state) {
        frame(cabin);
        Finish(cabin.dev);
    }
}

// One frame of the status display: its flip, its face with four lines of text, its place.
void BM_StatusDisplayFrame(benchmark::State& state) {
    RunInCabin(state, [](CABIN& c) {
        c.truck->m_DiffLock = !c.truck->m_DiffLock;
        c.holder->GetStatusDisplay()->Process(kStep);
    });
}
BENCHMARK(BM_StatusDisplayFrame)->Unit(benchmark::kMicrosecond);

// One frame of the time control: the dial, the hand, the marker and two lines of text.
void BM_TimeControlFrame(benchmark::State& state) {
    RunInCabin(state, [](CABIN& c) {
        c.hour = c.hour + 0.01f < 24 ? c.hour + 0.01f : 0.0f;
        c.holder->GetTimeControl()->Process(kStep);
    });
}
BENCHMARK(BM_TimeControlFrame)->Unit(benchmark::kMicrosecond);

// One frame of the driving controls with both panels offered the mouse.
void BM_DrivingControls(benchmark::State& state) {
    RunInCabin(state, [](CABIN& c) {
        c.input->Update(kStep);
        benchmark::DoNotOptimize(c.holder->ProcessControls(kStep));
    });
}
BENCHMARK(BM_DrivingControls)->Unit(benchmark::kMicrosecond);

// One frame of the time control just after the truck turned 40 degrees,
// seen from behind: the swing is cut back, step by step, to what keeps the
// face on the screen.
void BM_TimeControlFrameTurned(benchmark::State& state) {
    CABIN c;
    if (!OpenFor(state, c)) return;
    pm::Matrix upright;
    c.truck->GetWorldMatrix(&upright, true);
    const pm::Vec3 forward{upright._11, upright._12, upright._13}, at{upright._41, upright._42, upright._43};
    c.camera.LookAt(at - forward * 7.0f + pm::Vec3(0, 3, 0), at + pm::Vec3(0, 1, 0), {0, 1, 0});
    const pm::Quat level = pm::QuatRotationMatrix(upright);
    c.truck->MoveTo(pm::MatrixMultiply(pm::MatrixRotationY(-0.7f), upright));
    gravik::MODEL_TIME_CONTROL* clock = c.holder->GetTimeControl();
    for (auto _ : state) {
        clock->m_LaggingOrientation = level;
        clock->Process(kStep);
        Finish(c.dev);
    }
}
BENCHMARK(BM_TimeControlFrameTurned)->Unit(benchmark::kMicrosecond);

// The drive screen's notice (the start lock's countdown) drawn over the frame.
void BM_DriveNotice(benchmark::State& state) {
    CABIN c;
    if (!OpenFor(state, c)) return;
    gravik::DRIVE_GUI drive;
    drive.SetNotice(L"Starting up – drive in 3 s");
    for (auto _ : state) {
        c.dev->BeginScene();
        drive.RenderNotice();
        c.dev->EndScene();
        Finish(c.dev);
    }
}
BENCHMARK(BM_DriveNotice)->Unit(benchmark::kMicrosecond);

}  // namespace
