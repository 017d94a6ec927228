// The loading screen's video on the real GL layer: the letterbox and overlay
// rules, a clip played to its end by the player, the files that give no
// player, the presenter's one-second stall rule, and what ends the screen.
#include "render/video_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "engine/files.h"
#include "engine/resources.h"
#include "platform/app/app.h"
#include "platform/gfx/device.h"
#include "platform/gfx/headless.h"
#include "platform/vfs/vfs.h"
#include "render/device_utils.h"
#include "tests/support/gl_suite.h"
#include "tests/support/scramble_fixture.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vfs_session.h"

namespace {

namespace fs = std::filesystem;
using gravik::LOADING_SCREEN_END;

TEST(VideoLayout, LetterboxAndOverlayRows) {
    struct Case {
        uint32_t width, height;
        float aspect;
        gravik::VIDEO_RECT expected;
    };
    const Case cases[] = {
        {1024, 768, 16.0f / 9.0f, {0, 96, 1024, 672}},     // wide video on a 4:3 buffer: bars above and below
        {1920, 1080, 4.0f / 3.0f, {240, 0, 1680, 1080}},   // 4:3 video on a wide buffer: bars at the sides
        {1920, 1080, 16.0f / 9.0f, {0, 0, 1920, 1080}},    // same shape: the whole buffer
        {640, 600, 16.0f / 9.0f, {0, 120, 640, 480}},
        {800, 600, 0.0f, {0, 0, 800, 600}},                // no aspect known: stretched
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " at " << c.aspect);
        const gravik::VIDEO_RECT r = gravik::LetterboxVideo(c.width, c.height, c.aspect);
        EXPECT_NEAR(r.left, c.expected.left, 0.01f);
        EXPECT_NEAR(r.top, c.expected.top, 0.01f);
        EXPECT_NEAR(r.right, c.expected.right, 0.01f);
        EXPECT_NEAR(r.bottom, c.expected.bottom, 0.01f);
    }
    EXPECT_EQ(gravik::OverlayTextTop(600), 500);
    EXPECT_EQ(gravik::OverlayTextTop(768), 640);
    EXPECT_EQ(gravik::OverlayTextTop(1081), 900);  // whole rows, rounded down
}

TEST(LoadingScreen, WhatEndsIt) {
    using E = LOADING_SCREEN_END;
    struct Case {
        const char* name;
        gravik::LOADING_SCREEN_INPUT in;
        E expected;
    };
    // space, pad connected, start pressed, finished, started, presenting
    const Case cases[] = {
        {"playing", {false, true, false, false, true, true}, E::STAYS},
        {"space", {true, false, false, false, true, true}, E::SPACE},
        {"space before a stall", {true, false, false, false, true, false}, E::SPACE},
        {"start on a connected pad", {false, true, true, false, true, true}, E::PAD_START},
        {"start without a pad", {false, false, true, false, true, true}, E::STAYS},
        {"finished", {false, false, false, true, true, true}, E::FINISHED},
        {"finished and stalled", {false, false, false, true, true, false}, E::FINISHED},
        {"stalled", {false, false, false, false, true, false}, E::STALLED},
        {"not started yet", {false, false, false, false, false, false}, E::STAYS},
    };
    for (const Case& c : cases) EXPECT_EQ(gravik::DecideLoadingScreenEnd(c.in), c.expected) << c.name;
}

constexpr uint32_t kSize = 256;

class IntroVideo : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.ok());
        gravik::g_UnscrambleDataFiles = true;  // the run folder's shaders are stored scrambled
        ASSERT_TRUE(vfs::Mount(QM_RUN_DIR "/Shaders.zip", nullptr, true)) << "the run folder has no Shaders.zip";
        ASSERT_TRUE(vfs::Mount(dir.Str().c_str(), nullptr, true));
        ASSERT_TRUE(ctx.Create(kSize, kSize, true));
        ASSERT_EQ(pg::CreateDevice(ctx.Params(), &dev), pg::kOk);
        gravik::CreateVertexDeclarations(dev);
        qmtest::LogCapture quiet;
        resources = new gravik::RESOURCES(dev);
    }
    void TearDown() override {
        delete resources;
        gravik::ReleaseVertexDeclarations();
        if (dev) {
            dev->UseProgram(0);
            dev->Release();
        }
    }
    void MakeIntro(double seconds) {
        fs::create_directories(dir.Path() / "videos");
        ASSERT_EQ(qmtest::RunTool("clipgen", {(dir.Path() / "videos/intro.wmv").string(), "160", "90", "25",
                                              std::to_string(seconds), "0"}),
                  0);
    }
    std::vector<uint32_t> BackBuffer() {
        return qmtest::ReadBackBuffer(dev);
    }
    // The rows a 16:9 video covers on the back buffer, as a frame of their own.
    pv::VideoFrame VideoRows(const std::vector<uint32_t>& image) {
        pv::VideoFrame f;
        f.width = kSize;
        f.height = kSize * 9 / 16;
        const uint32_t top = (kSize - f.height) / 2;
        f.bgra.resize(size_t(f.width) * f.height * 4);
        std::memcpy(f.bgra.data(), &image[size_t(top) * kSize], f.bgra.size());
        return f;
    }
    static int Luma(uint32_t argb) { return int(((argb >> 16) & 0xFF) + 2 * ((argb >> 8) & 0xFF) + (argb & 0xFF)) / 4; }

    qmtest::VfsSession session;
    qmtest::TempDir dir;
    pg::HeadlessContext ctx;
    pg::Device* dev = nullptr;
    gravik::RESOURCES* resources = nullptr;
};

TEST_F(IntroVideo, PlaysToItsEndLetterboxedAndShowsTheCompletionText) {
    MakeIntro(1.0);
    qmtest::LogCapture log;
    std::unique_ptr<gravik::VIDEO_PLAYER> player(gravik::CreateIntroVideoPlayer(dev));
    ASSERT_TRUE(player);
    EXPECT_TRUE(qmtest::HasLine(log, "Info,System| Video intro.wmv opened (160 x 90, silent)"));
    EXPECT_FALSE(player->IsStarted());
    EXPECT_TRUE(player->IsFinished()) << "finished until started";
    player->SetCompletionText(L"Loading...");
    player->Start();
    EXPECT_FALSE(player->IsFinished());
    player->SetOverlayText(L"Ready");

    // Played to its end however long a loaded machine takes; never faster than the clip.
    const auto begin = std::chrono::steady_clock::now();
    while (!player->IsFinished()) {
        player->HandleGraphEvents();
        player->Present();
        EXPECT_TRUE(player->IsPresenting());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_GT(took, 0.95) << "the clip runs its length";
    EXPECT_EQ(player->GetOverlayText(), L"Loading...");
    ASSERT_TRUE(player->GetAllocator());
    EXPECT_EQ(player->GetAllocator()->GetOverlayText(), L"Loading...");
    // Nothing more is read once it has ended.
    player->SetOverlayText(L"after");
    player->HandleGraphEvents();
    EXPECT_EQ(player->GetOverlayText(), L"after");
    EXPECT_TRUE(player->IsFinished());

    // The last picture, letterboxed on black; the line of text on the lower bar.
    player->SetOverlayText(L"Loading...");
    player->Present();
    const std::vector<uint32_t> image = BackBuffer();
    EXPECT_EQ(pv::ReadClipFrameNumber(VideoRows(image)), 24) << "the clip's last picture";
    for (uint32_t y : {0u, 40u, 55u, 201u, 210u}) EXPECT_LT(Luma(image[y * kSize + 10]), 8) << "bar row " << y;
    int text = 0;
    for (uint32_t y = 200; y < kSize; ++y)
        for (uint32_t x = 0; x < kSize; ++x) text += Luma(image[y * kSize + x]) > 100 ? 1 : 0;
    EXPECT_GT(text, 100) << "the completion text";
}

TEST_F(IntroVideo, FilesThatGiveNoPlayer) {
    {
        qmtest::LogCapture log;
        EXPECT_EQ(gravik::CreateIntroVideoPlayer(dev), nullptr);
        EXPECT_TRUE(qmtest::HasLine(log, "System| Video intro.wmv not found.")) << "missing file";
    }
    dir.Write("videos/intro.wmv", std::string(5000, '\x5A'));
    {
        qmtest::LogCapture log;
        EXPECT_EQ(gravik::CreateIntroVideoPlayer(dev), nullptr);
        EXPECT_TRUE(qmtest::HasLine(log, "System| Video intro.wmv cannot be played: ")) << "corrupt file";
    }
    MakeIntro(0.5);
    qmtest::LogCapture log;
    std::unique_ptr<gravik::VIDEO_PLAYER> player(gravik::CreateIntroVideoPlayer(dev));
    EXPECT_TRUE(player) << "a good file";
}

TEST_F(IntroVideo, TheDemoIntroPlaysFromInsideTheArchive) {
    ASSERT_TRUE(vfs::Mount(QM_RUN_DIR "/Media.zip", nullptr, false)) << "the run folder has no Media.zip";
    qmtest::LogCapture log;
    std::unique_ptr<gravik::VIDEO_PLAYER> player(gravik::CreateIntroVideoPlayer(dev));
    ASSERT_TRUE(player);
    EXPECT_TRUE(qmtest::HasLine(log, "Info,System| Video intro.wmv opened (640 x 360, silent)"));
    player->Start();
    player->Present();
    // The flight's first picture: sky (blue over red) above, ground (green over blue) below.
    const pv::VideoFrame f = VideoRows(BackBuffer());
    auto mean = [&](uint32_t y0, uint32_t y1, int channel) {  // 0 blue, 1 green, 2 red
        double sum = 0;
        for (uint32_t y = y0; y < y1; ++y)
            for (uint32_t x = 0; x < f.width; ++x) sum += f.bgra[(size_t(y) * f.width + x) * 4 + size_t(channel)];
        return sum / (double(y1 - y0) * f.width);
    };
    const uint32_t h = f.height;
    EXPECT_GT(mean(1, h / 10, 0), mean(1, h / 10, 2) + 30) << "sky at the top";
    EXPECT_GT(mean(h * 5 / 6, h - 1, 1), mean(h * 5 / 6, h - 1, 0) + 10) << "ground at the bottom";
}

TEST_F(IntroVideo, APresenterWithoutNewFramesForASecondIsNotPresenting) {
    using Clock = std::chrono::steady_clock;
    gravik::gravikVMRAllocator presenter(dev, 16.0f / 9.0f);
    EXPECT_TRUE(presenter.IsPresenting()) << "no time has passed";
    pv::VideoFrame frame;
    frame.width = 16;
    frame.height = 9;
    frame.bgra.assign(16 * 9 * 4, 0x80);
    // Each present is bracketed by the test's clock, so the seconds the
    // presenter counts between two presents (at most a tenth each) lie
    // between what the brackets allow however slowly the machine runs.
    Clock::time_point before = Clock::now(), after;
    presenter.PresentImage(&frame);
    after = Clock::now();
    double least = 0, most = 0;
    auto presentNothing = [&](std::chrono::milliseconds pause) {
        const Clock::time_point lastBefore = before, lastAfter = after;
        std::this_thread::sleep_for(pause);
        before = Clock::now();
        presenter.PresentImage(nullptr);
        after = Clock::now();
        auto counted = [](Clock::duration gap) { return std::min(std::chrono::duration<double>(gap).count(), 0.1); };
        least += counted(before - lastAfter);
        most += counted(after - lastBefore);
    };
    // One long gap (a level loading on the main thread) is no stall.
    presentNothing(std::chrono::milliseconds(1200));
    EXPECT_TRUE(presenter.IsPresenting());
    // Presenting with nothing new adds up, short gaps too: under a second is
    // no stall, a second is.
    while (least < 1.01) {
        presentNothing(std::chrono::milliseconds(20));
        if (most < 0.99) {
            EXPECT_TRUE(presenter.IsPresenting()) << most << " s without a new frame";
        }
    }
    EXPECT_FALSE(presenter.IsPresenting()) << least << " s without a new frame";
    presenter.PresentImage(&frame);
    EXPECT_TRUE(presenter.IsPresenting()) << "a new frame";
}

TEST_F(IntroVideo, AResetKeepsItPlayingAndAMissingPresenterIsNotPresenting) {
    MakeIntro(2.0);
    qmtest::LogCapture log;
    std::unique_ptr<gravik::VIDEO_PLAYER> player(gravik::CreateIntroVideoPlayer(dev));
    ASSERT_TRUE(player);
    player->Start();
    player->SetOverlayText(L"Ready");
    player->Present();
    EXPECT_TRUE(player->IsPresenting());
    player->OnLostDevice();
    EXPECT_EQ(player->GetAllocator(), nullptr);
    EXPECT_FALSE(player->IsPresenting());
    player->Present();  // nothing to present with, and no crash
    papp::BackBufferDesc desc;
    desc.Width = desc.Height = kSize;
    ASSERT_EQ(player->OnResetDevice(dev, desc), 0);
    ASSERT_NE(player->GetAllocator(), nullptr);
    EXPECT_EQ(player->GetAllocator()->GetOverlayText(), L"Ready") << "the line survives the reset";
    EXPECT_FALSE(player->IsFinished()) << "the clip goes on rather than starting again";
    // Pictures keep coming after the reset; a loaded machine decodes them late,
    // so the wait is for the fifth picture, not for a share of the clip's time.
    int shown = -1;
    while (shown < 5 && !player->IsFinished()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        player->HandleGraphEvents();
        player->Present();
        shown = pv::ReadClipFrameNumber(VideoRows(BackBuffer()));
    }
    EXPECT_GE(shown, 5) << "played on from where it was";
}

}  // namespace
