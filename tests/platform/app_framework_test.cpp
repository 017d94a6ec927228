// The window framework on SDL's offscreen driver: options, keys, and the
// device's created / reset / lost / destroyed cycle on a real GL context.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/app/app.h"
#include "platform/app/messages.h"
#include "platform/os/file_ops.h"
#include "tests/support/temp_dir.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/offscreen_window.h"

namespace {

TEST(FrameworkOptions, StandardCommandLineOptions) {
    struct Case {
        std::vector<std::string> args;
        papp::CommandLineOptions want;
    };
    auto opts = [](auto fill) {
        papp::CommandLineOptions o;
        fill(o);
        return o;
    };
    const Case cases[] = {
        {{}, opts([](auto&) {})},
        {{"-windowed"}, opts([](auto& o) { o.ForceWindowed = true; })},
        {{"-windowed", "-FullScreen"}, opts([](auto& o) { o.ForceFullScreen = true; })},
        {{"-width:640", "-height:480", "-adapter:1"}, opts([](auto& o) { o.Width = 640; o.Height = 480; o.Adapter = 1; })},
        {{"-quitafterframe:30", "/noerrormsgboxes"}, opts([](auto& o) { o.QuitAfterFrame = 30; o.NoErrorMsgBoxes = true; })},
        {{"-constantframetime:0.02"}, opts([](auto& o) { o.ConstantFrameTime = 0.02f; o.ConstantFrameTimeSet = true; })},
        {{"-Hidden"}, opts([](auto& o) { o.Hidden = true; })},
        // Malformed values and strangers change nothing.
        {{"-width:", "-width:abc", "-height:-5", "-quitafterframe:0", "-constantframetime:x", "level", "-widthx:5"},
         opts([](auto&) {})},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        papp::CommandLineOptions got = papp::ParseCommandLine(c.args);
        EXPECT_EQ(got.ForceWindowed, c.want.ForceWindowed);
        EXPECT_EQ(got.ForceFullScreen, c.want.ForceFullScreen);
        EXPECT_EQ(got.Width, c.want.Width);
        EXPECT_EQ(got.Height, c.want.Height);
        EXPECT_EQ(got.Adapter, c.want.Adapter);
        EXPECT_EQ(got.QuitAfterFrame, c.want.QuitAfterFrame);
        EXPECT_FLOAT_EQ(got.ConstantFrameTime, c.want.ConstantFrameTime);
        EXPECT_EQ(got.ConstantFrameTimeSet, c.want.ConstantFrameTimeSet);
        EXPECT_EQ(got.NoErrorMsgBoxes, c.want.NoErrorMsgBoxes);
        EXPECT_EQ(got.Hidden, c.want.Hidden);
    }
}

TEST(FrameworkKeys, VirtualKeysAndScanCodes) {
    // SDL scan codes and key codes by their numbers (USB usage ids; key codes
    // of non-characters carry bit 30).
    constexpr int kScanMask = 1 << 30;
    struct Case {
        int scancode, keycode;
        uint8_t vk;
        uint32_t scanBits;
    };
    const Case cases[] = {
        {4, 'a', 'A', 0x1E << 16},                        // A
        {4, 'q', 'Q', 0x1E << 16},                        // the layout decides letters (AZERTY)
        {30, '1', '1', 0x02 << 16},                       // 1
        {41, 27, papp::vk::Escape, 0x01 << 16},           // Escape
        {40, 13, papp::vk::Return, 0x1C << 16},           // Return
        {88, 13 | 0, papp::vk::Return, (0x1C << 16) | (1 << 24)},  // keypad Enter: extended
        {67, 67 | kScanMask, papp::vk::F10, 0x44 << 16},  // F10
        {70, 70 | kScanMask, papp::vk::Snapshot, (0x37 << 16) | (1 << 24)},  // PrintScreen
        {72, 72 | kScanMask, papp::vk::Pause, 0x45 << 16},                   // Pause
        {82, 82 | kScanMask, papp::vk::Up, (0x48 << 16) | (1 << 24)},        // Up
        {225, 225 | kScanMask, papp::vk::Shift, 0x2A << 16},                 // left Shift
        {230, 230 | kScanMask, papp::vk::Menu, (0x38 << 16) | (1 << 24)},    // right Alt
        {51, ';', papp::vk::Oem1, 0x27 << 16},                               // semicolon
        {0, 0, 0, 0},                                                        // unknown
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scancode);
        papp::KeyCode k = papp::MapKey(c.scancode, c.keycode);
        EXPECT_EQ(k.VirtualKey, c.vk);
        EXPECT_EQ(k.ScanBits, c.scanBits);
    }
}

TEST(FrameworkAdapters, PciIdentifiersOfTheCardsInNameOrder) {
    qmtest::TempDir sys;
    sys.Write("card1/device/vendor", "0x10de\n");
    sys.Write("card1/device/device", "0x1c82\n");
    sys.Write("card0/device/vendor", "0x8086\n");
    sys.Write("card0/device/device", "0x2562\n");
    sys.Write("card0-HDMI-A-1/status", "connected\n");  // a connector, not a card
    sys.Write("card2/device/vendor", "garbage\n");      // unreadable: left out
    sys.Write("renderD128/device/vendor", "0x8086\n");
    std::vector<papp::AdapterIdentifier> ids = papp::GetAdapterIdentifiers(sys.Str());
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0].VendorId, 0x8086u);
    EXPECT_EQ(ids[0].DeviceId, 0x2562u);
    EXPECT_EQ(ids[1].VendorId, 0x10deu);
    EXPECT_EQ(ids[1].DeviceId, 0x1c82u);
    EXPECT_TRUE(papp::GetAdapterIdentifiers((sys.Path() / "none").string()).empty());
}

TEST(FrameworkScreenshots, APictureAppearsWholeUnderItsNameOrNotAtAll) {
    qmtest::TempDir dir;
    const std::vector<uint8_t> rgba(4 * 3 * 4, 0x80);
    const std::string shot = (dir.Path() / "shot.png").string();
    ASSERT_TRUE(papp::WritePng(shot, rgba.data(), 4, 3));
    // Only the finished picture is there, no temporary name beside it.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"shot.png"});
    const std::string png = dir.Read("shot.png");
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // Into a folder that is not there: nothing written, nothing left.
    EXPECT_FALSE(papp::WritePng((dir.Path() / "gone" / "shot.png").string(), rgba.data(), 4, 3));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "gone"));
    // Over a folder of that name: the finished picture cannot take its place, and goes.
    std::filesystem::create_directories(dir.Path() / "taken.png" / "inside");
    EXPECT_FALSE(papp::WritePng((dir.Path() / "taken.png").string(), rgba.data(), 4, 3));
    names.clear();
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"shot.png", "taken.png"}));
}

// One naming rule for every file written whole: the start-up clean-up reads
// back the process that wrote it from exactly the names the writers make.
TEST(FrameworkScreenshots, TemporaryNamesCarryTheirWritersProcess) {
    qmtest::TempDir dir;
    std::string first, second;
    const int a = pos::CreateTemporaryBeside((dir.Path() / "shot.png").string(), first);
    const int b = pos::CreateTemporaryBeside((dir.Path() / "shot.png").string(), second);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    close(a);
    close(b);
    EXPECT_NE(first, second);
    for (const std::string& temp : {first, second}) {
        const std::string name = std::filesystem::path(temp).filename().string();
        EXPECT_EQ(name.rfind("shot.png.tmp", 0), 0u) << name;
        EXPECT_EQ(pos::TemporaryFileOwner(name), long(getpid())) << name;
    }
    for (const char* other : {"shot.png", "shot.png.tmp", "shot.png.tmp12", "shot.png.tmp12-", "shot.png.tmp-1-2",
                              "shot.png.tmp12-3.txt", ".tmp12-3", "shot.png.tmp1234567890-1"})
        EXPECT_EQ(pos::TemporaryFileOwner(other), 0) << other;
}

TEST(FrameworkMessages, LParamPacking) {
    intptr_t lp = papp::MakeLParam(-3, 700);
    EXPECT_EQ(papp::LowWord(lp), -3);
    EXPECT_EQ(papp::HighWord(lp), 700);
}

// ---- the device on a real context ----

struct Journal {
    std::vector<std::string> events;
    int32_t createdResult = 0;
    std::vector<std::pair<uint32_t, uint32_t>> resetSizes;
};
Journal g_Journal;

std::string Size(const papp::BackBufferDesc& d) { return std::to_string(d.Width) + "x" + std::to_string(d.Height); }

void InstallJournal() {
    g_Journal = Journal{};
    papp::SetCallbackDeviceAcceptable([](const papp::DeviceCaps& caps, uint32_t, uint32_t, bool, void*) {
        g_Journal.events.push_back("acceptable");
        return caps.GlMajor == 4 && caps.GlMinor >= 5;
    });
    papp::SetCallbackDeviceCreated([](const papp::BackBufferDesc& d, void*) {
        g_Journal.events.push_back("created " + Size(d));
        return g_Journal.createdResult;
    });
    papp::SetCallbackDeviceReset([](const papp::BackBufferDesc& d, void*) {
        g_Journal.events.push_back("reset " + Size(d));
        return int32_t(0);
    });
    papp::SetCallbackDeviceLost([](void*) { g_Journal.events.push_back("lost"); });
    papp::SetCallbackDeviceDestroyed([](void*) { g_Journal.events.push_back("destroyed"); });
    papp::SetCallbackFrameMove([](double, float elapsed, void*) {
        g_Journal.events.push_back("move " + std::to_string(int(elapsed * 1000.0f + 0.5f)));
    });
    papp::SetCallbackFrameRender([](double, float, void*) { g_Journal.events.push_back("render"); });
}

void Options(std::vector<std::string> args) {
    std::vector<char*> argv{const_cast<char*>("test")};
    for (std::string& a : args) argv.push_back(a.data());
    papp::SetCommandLine(int(argv.size()), argv.data());
}

class Framework : public ::testing::Test {
protected:
    void SetUp() override {
        qmtest::UseOffscreenVideo();
        InstallJournal();
    }
    void TearDown() override { papp::Shutdown(0); }
    using V = std::vector<std::string>;
};

TEST_F(Framework, DeviceCycleOfAFrameRunAndAShutdown) {
    std::vector<std::string> args{"-quitafterframe:2", "-constantframetime:0.025", "-noerrormsgboxes"};
    Options(args);
    ASSERT_EQ(papp::Init(), papp::kOk);
    ASSERT_EQ(papp::CreateWindow(L"TestWindowClass", L"Test", 0, 0, 320, 100, false), papp::kOk);
    ASSERT_EQ(papp::CreateDevice(0, true, 320, 100), papp::kOk);
    // The client area is at least 256 high.
    EXPECT_EQ(g_Journal.events, (V{"acceptable", "created 320x256", "reset 320x256"}));
    EXPECT_TRUE(papp::DeviceExists());
    EXPECT_NE(papp::GetBackBufferFramebuffer(), 0u);
    EXPECT_NE(papp::GetGLContext(), nullptr);

    // A fresh back buffer reads back black, top row first, at its full size.
    std::vector<uint8_t> pixels;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(papp::ReadBackBuffer(pixels, w, h));
    EXPECT_EQ(w, 320u);
    EXPECT_EQ(h, 256u);
    EXPECT_EQ(pixels.size(), size_t(320) * 256 * 4);
    EXPECT_EQ(pixels[0], 0);
    EXPECT_EQ(pixels[3], 255);

    // A lost device is reset at the start of the next frame; the run ends after two frames.
    g_Journal.events.clear();
    papp::SetDeviceLost();
    ASSERT_EQ(papp::MainLoop(), papp::kOk);
    EXPECT_EQ(g_Journal.events, (V{"lost", "reset 320x256", "move 25", "render", "move 25", "render", "lost", "destroyed"}));
    EXPECT_EQ(papp::GetExitCode(), 0);
    EXPECT_FALSE(papp::DeviceExists());
    EXPECT_EQ(papp::GetFrameCount(), 2u);
}

TEST_F(Framework, AFullScreenToggleRunsLostThenResetWithTheNewSize) {
    Options({"-noerrormsgboxes"});
    ASSERT_EQ(papp::CreateWindow(L"TestWindowClass", L"Test", 0, 0, 300, 300, false), papp::kOk);
    ASSERT_EQ(papp::CreateDevice(0, true, 300, 300), papp::kOk);
    g_Journal.events.clear();
    ASSERT_EQ(papp::ToggleFullScreen(), papp::kOk);
    EXPECT_FALSE(papp::IsWindowed());
    papp::BackBufferDesc bb = papp::GetBackBufferDesc();
    EXPECT_EQ(g_Journal.events, (V{"lost", "reset " + Size(bb)}));
    g_Journal.events.clear();
    ASSERT_EQ(papp::ToggleFullScreen(), papp::kOk);
    EXPECT_TRUE(papp::IsWindowed());
    EXPECT_EQ(g_Journal.events, (V{"lost", "reset 300x300"}));
}

// A run that ended inside the loop leaves its figures for the owner; the
// shutdown after it leaves nothing for the next start in the process.
TEST_F(Framework, ShutdownLeavesNothingForTheNextStart) {
    Options({"-quitafterframe:1", "-noerrormsgboxes"});
    ASSERT_EQ(papp::CreateWindow(L"TestWindowClass", L"Test", 0, 0, 300, 300, false), papp::kOk);
    ASSERT_EQ(papp::CreateDevice(0, true, 300, 300), papp::kOk);
    ASSERT_EQ(papp::ToggleFullScreen(), papp::kOk);
    ASSERT_EQ(papp::MainLoop(), papp::kOk);
    EXPECT_FALSE(papp::IsWindowed());
    EXPECT_NE(papp::GetBackBufferDesc().Width, 0u);
    EXPECT_EQ(papp::GetFrameCount(), 1u);

    papp::Shutdown(3);
    EXPECT_TRUE(papp::IsWindowed());
    EXPECT_EQ(papp::GetBackBufferDesc().Width, 0u);
    EXPECT_EQ(papp::GetBackBufferDesc().Height, 0u);
    EXPECT_EQ(papp::GetFrameCount(), 0u);
    EXPECT_EQ(papp::GetExitCode(), 3);
    // Callbacks went with the run.
    g_Journal.events.clear();
    ASSERT_EQ(papp::CreateWindow(L"TestWindowClass", L"Test", 0, 0, 300, 300, false), papp::kOk);
    ASSERT_EQ(papp::CreateDevice(0, true, 300, 300), papp::kOk);
    EXPECT_TRUE(g_Journal.events.empty());
}

TEST_F(Framework, AFailedDeviceCreationReportsAndSetsTheExitCode) {
    Options({"-noerrormsgboxes"});
    g_Journal.createdResult = -1;
    qmtest::LogCapture log;
    EXPECT_LT(papp::CreateDevice(0, true, 300, 300), 0);
    std::string err = log.Text();
    EXPECT_EQ(g_Journal.events, (V{"acceptable", "created 300x300"}));  // never destroyed: never created
    EXPECT_EQ(papp::GetExitCode(), 8);
    EXPECT_FALSE(papp::DeviceExists());
    EXPECT_NE(err.find("Failed creating the device objects."), std::string::npos);
}

TEST_F(Framework, TimeAndRenderingPauseCount) {
    papp::Pause(true, true);
    papp::Pause(true, false);
    EXPECT_TRUE(papp::IsTimePaused());
    EXPECT_FALSE(papp::IsRenderingPaused());  // one up, one down
    papp::Pause(false, false);
    EXPECT_TRUE(papp::IsTimePaused());
    papp::Pause(false, false);
    EXPECT_FALSE(papp::IsTimePaused());
    EXPECT_FALSE(papp::IsRenderingPaused());
}

// Typed text and Ctrl with a letter become the character messages a text
// field expects; text input is off until something asks for it.
// A key pressed and let go between two frames (a quick tap on a slow frame)
// is still a press in the frame that follows, and only in that one; a held
// key is a press once.
TEST_F(Framework, ATapShorterThanAFrameIsStillAPress) {
    Options({"-quitafterframe:3", "-constantframetime:0.025", "-noerrormsgboxes"});
    ASSERT_EQ(papp::Init(), papp::kOk);
    ASSERT_EQ(papp::CreateWindow(L"TestWindowClass", L"Test", 0, 0, 320, 100, false), papp::kOk);
    ASSERT_EQ(papp::CreateDevice(0, true, 320, 100), papp::kOk);
    static std::vector<std::string> seen;
    seen.clear();
    papp::SetCallbackFrameMove([](double, float, void*) {
        seen.push_back(std::string(papp::WasKeyPressed('H') ? "H" : "-") + (papp::WasKeyPressed('J') ? "J" : "-"));
        // Both keys go down and H comes up again before the next frame.
        if (seen.size() == 1) {
            papp::PostKeyEvent('H', true);
            papp::PostKeyEvent('H', false);
            papp::PostKeyEvent('J', true);
        }
    });
    ASSERT_EQ(papp::MainLoop(), papp::kOk);
    EXPECT_EQ(seen, (V{"--", "HJ", "--"}));
    EXPECT_FALSE(papp::IsKeyDown('H'));
    EXPECT_TRUE(papp::IsKeyDown('J'));
}

TEST_F(Framework, KeyboardTextBecomesCharacterMessagesAndTheClipboardRoundTrips) {
    Options({"-noerrormsgboxes"});
    ASSERT_EQ(papp::CreateWindow(L"TestWindowClass", L"Test", 0, 0, 300, 300, false), papp::kOk);
    static std::vector<std::pair<uint32_t, uintptr_t>> seen;
    seen.clear();
    papp::SetCallbackMsgProc([](papp::WindowHandle, uint32_t message, uintptr_t wParam, intptr_t, bool*, void*) {
        if (message == papp::msg::Char || message == papp::msg::KeyDown) seen.emplace_back(message, wParam);
        return intptr_t(0);
    });
    EXPECT_FALSE(papp::IsTextInputActive());
    papp::StartTextInput();
    EXPECT_TRUE(papp::IsTextInputActive());
    papp::StopTextInput();
    EXPECT_FALSE(papp::IsTextInputActive());

    // Text past U+FFFF arrives in two halves (surrogates); a long text in several events.
    ASSERT_TRUE(papp::PostTextEvent("a\xC3\xA9\xF0\x9F\x9A\x9A"));
    papp::PumpPendingEvents();
    using P = std::vector<std::pair<uint32_t, uintptr_t>>;
    const uint32_t c = papp::msg::Char, k = papp::msg::KeyDown;
    EXPECT_EQ(seen, (P{{c, 'a'}, {c, 0xE9}, {c, 0xD83D}, {c, 0xDE9A}}));
    seen.clear();
    const std::string longText(70, 'x');
    ASSERT_TRUE(papp::PostTextEvent(longText.c_str()));
    papp::PumpPendingEvents();
    EXPECT_EQ(seen.size(), 70u);

    // Ctrl+C makes 3, plain C makes no character (text input would), Backspace 8.
    seen.clear();
    ASSERT_TRUE(papp::PostKeyEvent(papp::vk::Control, true));
    ASSERT_TRUE(papp::PostKeyEvent('C', true));
    ASSERT_TRUE(papp::PostKeyEvent('C', false));
    ASSERT_TRUE(papp::PostKeyEvent(papp::vk::Control, false));
    ASSERT_TRUE(papp::PostKeyEvent('C', true));
    ASSERT_TRUE(papp::PostKeyEvent(papp::vk::Back, true));
    papp::PumpPendingEvents();
    EXPECT_EQ(seen, (P{{k, papp::vk::Control}, {k, 'C'}, {c, 3}, {k, 'C'}, {k, papp::vk::Back}, {c, 8}}));

    // The clipboard keeps wide text through UTF-8.
    ASSERT_TRUE(papp::SetClipboardText(L"Mud \u00E9 \U0001F69A"));
    std::wstring text;
    ASSERT_TRUE(papp::GetClipboardText(text));
    EXPECT_EQ(text, L"Mud \u00E9 \U0001F69A");
    papp::SetMouseCapture(true);
    EXPECT_TRUE(papp::HasMouseCapture());
    papp::SetMouseCapture(false);
    EXPECT_FALSE(papp::HasMouseCapture());
}

}  // namespace
