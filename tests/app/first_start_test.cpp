// The real game's intro under a private X server: letterboxed with its line
// and then the scene, skipped with Space, and the help after it at a fresh start.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/gfx/image.h"
#include "tests/app/game_fixture.h"
#include "tests/app/keysyms.h"
#include "tests/app/process.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace qmtest::e2e;
using qmtest::Game;

// The intro at the first start: 640 x 360 on a 640 x 600 window, so black bars
// of 120 rows above and below, the line of text from 500 down (on the lower
// bar), then the scene.
TEST_F(Game, TheIntroPlaysLetterboxedWithItsLineThenTheSceneAndOnlyOnce) {
    CopyRunData(Intro::Play);
    auto game = Launch("intro", {"-quitafterframe:100000", "-width:640", "-height:600"});
    ASSERT_TRUE(WaitGame(*game, [&] { return Started(); })) << Err("intro");
    ASSERT_TRUE(game->Running()) << Err("intro");
    const fs::path shots = WriteDir() / "Shots";
    // The line reads "ready" from the second frame on, and a shot holds the
    // frame before it: a shot too early to show the line is taken again.
    const std::string ended = "> Info,System| Video videos/intro.wmv ended: ";
    bool saved = false, endedBeforeShot = false;
    for (int attempt = 0; attempt < 10 && !saved; ++attempt) {
        // Until the clip ends at the latest.
        WaitGame(*game, [&] {
            m_X.TapKey(kKeysymF10);
            return !Shots(shots).empty() || Log().find(ended) != std::string::npos;
        });
        endedBeforeShot = Log().find(ended) != std::string::npos;
        if (Shots(shots).empty()) break;
        const fs::path shot = Shots(shots)[0];
        const pg::Image image = ReadShot(shot);
        int lit = 0;
        for (uint32_t y = 482; y < image.height; ++y)
            for (uint32_t x = 0; x < image.width; ++x) lit += Luma(image, x, y) > 100 ? 1 : 0;
        saved = lit > 0 || endedBeforeShot;
        if (!saved) fs::remove(shot);
    }
    ASSERT_TRUE(saved) << Err("intro");
    EXPECT_FALSE(endedBeforeShot) << "the shot came too late to show the intro";
    EXPECT_NE(Log().find("> Info,System| Video intro.wmv opened (640 x 360, "), std::string::npos) << Log();

    // The scene after the end of the clip, once the level's intro is passed.
    EXPECT_TRUE(WaitLogged(*game, ended + "finished")) << Log();
    EXPECT_TRUE(PassIntro(*game)) << Log();
    const fs::path introShot = Shots(shots)[0];
    fs::rename(introShot, m_Dir.Path() / "intro.png");
    // The scene's first frames compile its effects and stream the demo level in,
    // slowly on a busy machine with a software rasteriser: a shot taken before
    // the scene has drawn shows the cleared back buffer, so shots are taken
    // until one shows the sky, for ten seconds of frames at most.
    auto skyOnTop = [&](const fs::path& shot, bool* unreadable) {
        const std::string png = ReadFile(shot);
        pg::Image image;
        *unreadable = pg::ReadImage(png.data(), png.size(), &image) != pg::kOk;
        if (*unreadable || image.width != 640) return false;
        const uint8_t* top = Pixel(image, 320, 2);
        return int(top[0]) > int(top[2]) + 10;
    };
    bool sceneSaved = WaitGame(
        *game,
        [&] {
            m_X.TapKey(kKeysymF10);
            for (const fs::path& shot : Shots(shots)) {
                bool unreadable = false;
                if (skyOnTop(shot, &unreadable)) return true;
                if (!unreadable) fs::remove(shot);
            }
            return false;
        },
        Seconds(10));

    // A device reset inside the run (full screen and back) does not play it again.
    const size_t mark = Log().size();
    // One chord at a time: a second one once the first was read would toggle back.
    if (TapUntil(*game, {kKeysymAltL, kKeysymReturn},
                 [&] { return Log().find("> Info,System| D3D9Device lost.", mark) != std::string::npos; }))
        WaitGame(
            *game,
            [&] { return Log().find("> Info,System| D3D9Device reset (1280 x 1024, ", mark) != std::string::npos; },
            Seconds(5));
    // Frames on after the reset, where a second play would start.
    WaitFrames(*game, kKeyFrames);
    game->Signal(SIGTERM);
    int code = game->Wait();
    EXPECT_EQ(code, 0) << Err("intro");
    const std::string log = Log();
    EXPECT_NE(log.find("> Info,System| D3D9Device reset (1280 x 1024, ", mark), std::string::npos) << log;
    EXPECT_EQ(log.find("Video intro.wmv opened", log.find("Video intro.wmv opened") + 1), std::string::npos) << log;

    const pg::Image intro = ReadShot(m_Dir.Path() / "intro.png");
    ASSERT_EQ(intro.width, 640u);
    ASSERT_EQ(intro.height, 600u);
    // Black bars, and the picture between them: the flight's sky right under
    // the upper bar, the ground lower down.
    for (uint32_t y : {0u, 60u, 118u, 483u, 540u, 599u})
        for (uint32_t x : {5u, 320u, 635u}) EXPECT_LT(Luma(intro, x, y), 12) << "bar at " << x << ", " << y;
    const uint8_t* sky = Pixel(intro, 320, 130);
    EXPECT_GT(int(sky[0]), int(sky[2]) + 20) << "the clip's sky right under the upper bar";
    int pictureBright = 0;
    for (uint32_t x = 0; x < 640; x += 4) pictureBright += Luma(intro, x, 400) > 40;
    EXPECT_GT(pictureBright, 100) << "the ground below the sky";
    // The line of text on the lower bar: its strokes between rows 500 and 535,
    // centred, white at alpha 0xBB over black; nothing above or below it.
    const Bright text = BrightIn(intro, 482, 600, 100);
    const int brightest = text.brightest;
    EXPECT_GT(text.count, 400) << "no line of text";
    EXPECT_NEAR((text.left + text.right) / 2, 320, 6) << text.left << " .. " << text.right;
    EXPECT_GT(text.right - text.left, 200) << "a line of text, not a mark";
    EXPECT_GE(text.top, 500);
    EXPECT_LE(text.top, 506) << "the line's top at five sixths of the height";
    EXPECT_LE(text.bottom, 530);
    EXPECT_NEAR(brightest, 0xBB, 4) << "white at alpha 0xBB over black";

    ASSERT_TRUE(sceneSaved);
    const pg::Image scene = ReadShot(Shots(shots)[0]);
    ASSERT_EQ(scene.width, 640u);
    const uint8_t* top = Pixel(scene, 320, 2);
    EXPECT_GT(int(top[0]), int(top[2]) + 10) << "the scene's sky should fill the top after the intro";
}

TEST_F(Game, SpaceSkipsTheIntro) {
    CopyRunData(Intro::Play);
    auto game = Launch("skip", {"-quitafterframe:100000", "-width:320", "-height:240"});
    const std::string opened = "> Info,System| Video intro.wmv opened";
    ASSERT_TRUE(WaitLogged(*game, opened)) << Err("skip");
    const std::string skipped = "> Info,System| Video videos/intro.wmv ended: skipped with Space";
    // Until the clip ends, skipped or played out.
    bool ended = WaitGame(*game, [&] {
        m_X.TapKey(kKeysymSpace);
        return Log().find("> Info,System| Video videos/intro.wmv ended: ") != std::string::npos;
    }) && Log().find(skipped) != std::string::npos;
    game->Signal(SIGTERM);
    int code = game->Wait();
    EXPECT_EQ(code, 0) << Err("skip");
    EXPECT_TRUE(ended) << "not ended by the key\n" << Log();
}

// A fresh write directory: the level start shows the intro over the paused
// game (its prompt large and white in the middle of the screen), Enter gives
// way to the help; the next start, with the player's file written, shows the
// intro alone.
TEST_F(Game, AFreshStartShowsTheIntroThenTheHelpAndTheNextStartTheIntroAlone) {
    CopyRunData();
    const fs::path folder = WriteDir() / "Shots";
    const std::string shown = "Info,Quagmor| Intro screen shown.", help = "Info,Quagmor| Help screen shown.";
    {
        auto game = Launch("first", {"-quitafterframe:100000", "-width:640", "-height:480"});
        ASSERT_TRUE(WaitLogged(*game, shown))
            << Err("first");
        // The prompt shows once the level is prepared behind it (an empty
        // shader cache makes that minutes on a slow machine), and the level
        // streams in first.
        ASSERT_TRUE(WaitLogged(*game, "Info,Effect| Warmed up behind the intro")) << Err("first");
        ASSERT_TRUE(WaitFrames(*game, 60)) << Err("first");
        ASSERT_FALSE(Screenshot(*game).empty());
        const pg::Image intro = ReadShot(Shots(folder)[0]);
        EXPECT_EQ(Log().find("Info,Quagmor| Intro screen closed."), std::string::npos) << "nothing but Enter closes it";
        ASSERT_TRUE(PassIntro(*game)) << Log();
        ASSERT_TRUE(WaitLogged(*game, help)) << Log();
        game->Signal(SIGTERM);
        int code = game->Wait();
        EXPECT_EQ(code, 0) << Err("first");
        const std::string log = Log();
        EXPECT_LT(log.find(shown), log.find("Info,Quagmor| Intro screen closed.")) << log;
        EXPECT_LT(log.find("Info,Quagmor| Intro screen closed."), log.find(help)) << log;

        // "Press Enter" in the large font centred at 0.45 of the height: white
        // strokes in rows 216 to 290 (the scene behind is shaded), centred.
        ASSERT_EQ(intro.width, 640u);
        const Bright prompt = BrightIn(intro, 200, 300, 240);
        EXPECT_GT(prompt.count, 1000) << "no prompt";
        EXPECT_NEAR((prompt.left + prompt.right) / 2, 320, 8) << prompt.left << " .. " << prompt.right;
        EXPECT_GT(prompt.right - prompt.left, 250) << "a line in the large font";
        EXPECT_GE(prompt.top, 216);
        EXPECT_LE(prompt.top, 240);
    }
    {
        auto game = Launch("second", {"-quitafterframe:100000", "-width:640", "-height:480"});
        ASSERT_TRUE(PassIntro(*game)) << Err("second") << Log();
        // Frames on, where the first start showed the help at once.
        ASSERT_TRUE(WaitFrames(*game, kKeyFrames)) << Err("second");
        game->Signal(SIGTERM);
        int code = game->Wait();
        EXPECT_EQ(code, 0) << Err("second");
        // Enter closed this start's own intro, not a line left from the first start.
        EXPECT_NE(Log().find("Info,Quagmor| Intro screen closed."), std::string::npos) << Log();
        EXPECT_EQ(Log().find(help), std::string::npos) << "the help comes on the first start only\n" << Log();
    }
}

}  // namespace
