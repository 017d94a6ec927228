// The intro's cost per frame at 1280x720 on the headless context (llvmpipe
// here): decoding one picture (worker thread: demux, decode, conversion to
// B G R A), the main thread's upload and letterboxed draw with the overlay
// line (and the draw alone), and the two together as the loading screen runs
// them. Each draw waits for the GPU, so the figures are whole frames, not
// queued commands.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "bench/support/gpu_finish.h"
#include "engine/log.h"
#include "engine/resources.h"
#include "platform/gfx/device.h"
#include "platform/gfx/headless.h"
#include "platform/vfs/vfs.h"
#include "platform/video/video.h"
#include "render/device_utils.h"
#include "render/video_player.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kWidth = 1280, kHeight = 720;

// The headless device, the screen effects and a 1280x720 clip in a temporary folder.
struct Stage {
    pg::HeadlessContext ctx;
    pg::Device* dev = nullptr;
    gravik::RESOURCES* resources = nullptr;
    fs::path folder;
    bool ok = false;
    std::string error;

    Stage() {
        folder = fs::temp_directory_path() / ("qm-bench-video-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        pv::ClipSettings settings;
        settings.width = kWidth;
        settings.height = kHeight;
        settings.seconds = 4.0;
        settings.toneHz = 0.0;
        if (!pv::WriteClip((folder / "clip.wmv").string(), settings, &error)) return;
        if (!vfs::Init() || !vfs::Mount(folder.c_str(), nullptr, true) ||
            !vfs::Mount(QM_RUN_DIR "/Shaders.zip", nullptr, true)) {
            error = "no virtual file system with the run folder's Shaders.zip";
            return;
        }
        if (!ctx.Create(kWidth, kHeight, true) || pg::Failed(pg::CreateDevice(ctx.Params(), &dev))) {
            error = "no headless OpenGL 4.5 context";
            return;
        }
        gravik::CreateVertexDeclarations(dev);
        resources = new gravik::RESOURCES(dev);
        ok = resources->GetScreenEffects() != nullptr;
        if (!ok) error = "no screen effects";
    }
    ~Stage() {
        delete resources;
        gravik::ReleaseVertexDeclarations();
        if (dev) dev->Release();
        vfs::Deinit();
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    void Finish() { qmbench::Finish(dev); }
};

Stage& GetStage() {
    static Stage stage;
    return stage;
}

// The presenter as the loading screen has it from its second frame on.
std::unique_ptr<gravik::gravikVMRAllocator> MakePresenter(Stage& stage) {
    auto presenter = std::make_unique<gravik::gravikVMRAllocator>(stage.dev, 16.0f / 9.0f);
    presenter->SetOverlayText(L"Press Space or Start to continue");
    return presenter;
}

// A stream on a clock the benchmark moves one picture per step.
struct Playback {
    double now = 0.0;
    std::unique_ptr<pv::VideoStream> stream;
    pv::VideoFrame frame;
    bool Open() {
        pv::OpenOptions options;
        options.clock = [this] { return now; };
        now = 0.0;
        stream = pv::VideoStream::Open("clip.wmv", options, nullptr);
        if (stream) stream->Start();
        return stream != nullptr;
    }
    // The next picture, waiting for the decoder; reopens at the end of the clip.
    bool Next(benchmark::State& state) {
        now += 0.04;
        for (;;) {
            stream->Update();
            if (stream->TakeDueFrame(&frame)) return true;
            if (stream->TakeEvent() != pv::StreamEvent::None) {
                state.PauseTiming();
                const bool reopened = Open();
                state.ResumeTiming();
                if (!reopened) return false;
                continue;
            }
            std::this_thread::yield();
        }
    }
};

void BM_IntroDecode(benchmark::State& state) {
    Stage& stage = GetStage();
    if (!stage.ok) return state.SkipWithError(stage.error.c_str());
    Playback playback;
    if (!playback.Open()) return state.SkipWithError("the clip does not open");
    for (auto _ : state)
        if (!playback.Next(state)) return state.SkipWithError("the clip stopped");
}
BENCHMARK(BM_IntroDecode)->Unit(benchmark::kMillisecond);

void BM_IntroUploadAndDraw(benchmark::State& state) {
    Stage& stage = GetStage();
    if (!stage.ok) return state.SkipWithError(stage.error.c_str());
    Playback playback;
    if (!playback.Open() || !playback.Next(state)) return state.SkipWithError("no picture");
    auto presenter = MakePresenter(stage);
    for (auto _ : state) {
        presenter->PresentImage(&playback.frame);
        stage.Finish();
    }
}
BENCHMARK(BM_IntroUploadAndDraw)->Unit(benchmark::kMillisecond);

// The same frame drawn again without an upload: what the upload itself costs is the difference.
void BM_IntroDrawOnly(benchmark::State& state) {
    Stage& stage = GetStage();
    if (!stage.ok) return state.SkipWithError(stage.error.c_str());
    Playback playback;
    if (!playback.Open() || !playback.Next(state)) return state.SkipWithError("no picture");
    auto presenter = MakePresenter(stage);
    presenter->PresentImage(&playback.frame);
    for (auto _ : state) {
        presenter->PresentImage(nullptr);
        stage.Finish();
    }
}
BENCHMARK(BM_IntroDrawOnly)->Unit(benchmark::kMillisecond);

// What one frame of the loading screen costs when every frame brings a new picture.
void BM_IntroFrame(benchmark::State& state) {
    Stage& stage = GetStage();
    if (!stage.ok) return state.SkipWithError(stage.error.c_str());
    Playback playback;
    if (!playback.Open()) return state.SkipWithError("the clip does not open");
    auto presenter = MakePresenter(stage);
    for (auto _ : state) {
        if (!playback.Next(state)) return state.SkipWithError("the clip stopped");
        presenter->PresentImage(&playback.frame);
        stage.Finish();
    }
}
BENCHMARK(BM_IntroFrame)->Unit(benchmark::kMillisecond);

}  // namespace
