// The real game paused under a private X server: the start lock's count-down
// and the Pause key, and the scene behind the game menu.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <cstdio>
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

// Every frame a quarter of a second of the clock, as a slow machine's four
// frames a second, of which the game is fed 0.05 s each: the start lock still
// lets go after four seconds of the clock, counting them down on the screen.
// The Pause key then holds the truck and the day, and the screen says so:
// a notice, and the clock's stop button lit in place of its play button.
TEST_F(Game, TheStartLockCountsDownFourSecondsAndPauseIsShownAndHoldsTheTruckAndTheDayUntilPressedAgain) {
    CopyRunData();
    SeedPlayedBefore();
    auto game = Launch("pause", {"-quitafterframe:100000", "-width:512", "-height:384", "-constantframetime:0.25"});
    ASSERT_TRUE(PassIntro(*game)) << Err("pause") << Log();
    ASSERT_TRUE(WaitStartLock(*game)) << Log();
    // The frames' traces from the intro's close to the lock letting go: each
    // shows the frame before it, the first the one that closed the intro.
    std::vector<std::string> notices;
    {
        const std::string log = Log();
        const size_t closed = log.find("Info,Quagmor| Intro screen closed.");
        const size_t released = log.find("Info,Quagmor| Start lock released.", closed);
        ASSERT_NE(released, std::string::npos);
        for (size_t at = log.find(" notice ", closed); at < released; at = log.find(" notice ", at + 1))
            notices.push_back(log.substr(at + 8, log.find(" clock ", at) - at - 8));
    }
    ASSERT_EQ(notices.size(), 17u) << "16 frames of a quarter second held, the 17th lets go";
    EXPECT_EQ(notices[0], "-");
    EXPECT_EQ(notices[1], "Starting up – drive in 4 s");
    EXPECT_EQ(notices[4], "Starting up – drive in 3 s");
    EXPECT_EQ(notices[16], "Starting up – drive in 1 s");
    struct STATE {
        float x = 0, z = 0, hour = -1;
        int lit = -1;
        std::string notice;
    };
    auto read = [&] {
        STATE s;
        const std::string trace = LastTrace();
        const size_t truck = trace.find(" truck ("), hour = trace.find(" hour "), lit = trace.find(" lit ");
        if (truck != std::string::npos) std::sscanf(trace.c_str() + truck, " truck (%f; %*f; %f)", &s.x, &s.z);
        if (hour != std::string::npos) std::sscanf(trace.c_str() + hour, " hour %f", &s.hour);
        if (lit != std::string::npos) std::sscanf(trace.c_str() + lit, " lit %d", &s.lit);
        const size_t notice = trace.find(" notice "), clock = trace.find(" clock ");
        if (notice != std::string::npos && clock != std::string::npos) s.notice = trace.substr(notice + 8, clock - notice - 8);
        return s;
    };
    ASSERT_TRUE(WaitFrames(*game, 2));
    EXPECT_EQ(read().notice, "-") << LastTrace();
    EXPECT_EQ(read().lit, 1) << "the clock runs a 16-minute day: its play button is lit";
    m_X.TapKey(kKeysymPause);
    ASSERT_TRUE(WaitFrames(*game, kKeyFrames));
    const STATE paused = read();
    ASSERT_GT(paused.hour, 0.0f) << LastTrace();
    EXPECT_EQ(paused.notice, "Paused – press Pause to play on");
    EXPECT_EQ(paused.lit, 0) << "the play button stays lit";
    // 120 frames with the throttle held: nothing moves.
    m_X.SetKey(kKeysymW, true);
    ASSERT_TRUE(WaitFrames(*game, Seconds(2)));
    m_X.SetKey(kKeysymW, false);
    const STATE held = read();
    EXPECT_EQ(held.hour, paused.hour) << "the day went on";
    EXPECT_LT(std::hypot(held.x - paused.x, held.z - paused.z), 0.01f) << "the truck drove on";
    EXPECT_EQ(held.notice, paused.notice);
    // Pressed again, the day goes on: a 16-minute day, 0.05 h in two seconds
    // of the game (40 frames, each fed 0.05 s).
    m_X.TapKey(kKeysymPause);
    ASSERT_TRUE(WaitFrames(*game, kKeyFrames + 40));
    const STATE going = read();
    EXPECT_GT(going.hour, held.hour + 0.04f) << LastTrace();
    EXPECT_EQ(going.notice, "-");
    EXPECT_EQ(going.lit, 1);
    game->Signal(SIGTERM);
    EXPECT_EQ(game->Wait(), 0);
}

// The scene shaded behind the game menu: Escape opens the menu over a scene a
// good deal darker than before, Escape again gives the scene back.
TEST_F(Game, TheSceneDarkensBehindTheGameMenuAndComesBackAfter) {
    CopyRunData();
    SeedPlayedBefore();
    auto game = Launch("backdrop", {"-quitafterframe:100000", "-width:640", "-height:480"});
    ASSERT_TRUE(PassIntro(*game)) << Err("backdrop") << Log();
    // The level's blocks stream in and the sun fades in over the first
    // seconds of game time, which the first slow frames stretch.
    ASSERT_TRUE(WaitStartLock(*game)) << Log();
    auto shoot = [&] {
        const std::string png = Screenshot(*game);
        pg::Image image;
        if (png.empty() || pg::ReadImage(png.data(), png.size(), &image) != pg::kOk) return pg::Image();
        return image;
    };
    // Mean luma of the ground left of the road, below the horizon and above the
    // cabin panels (which go while the menu is open), where the menu does not stand.
    auto leftLuma = [](const pg::Image& image) {
        long sum = 0, n = 0;
        for (uint32_t y = image.height * 27 / 100; y < image.height / 2; y += 2)
            for (uint32_t x = 10; x < image.width / 4; x += 2, ++n) sum += Luma(image, x, y);
        return n ? double(sum) / double(n) : 0.0;
    };
    // The shade comes at eight units a second and goes at two, by frames of
    // at least 1/60 s: a full shade or none half a second of frames after
    // the menu shows or goes.
    const pg::Image driving = shoot();
    ASSERT_TRUE(TapUntil(*game, {kKeysymEscape}, [&] { return GameMenuUp(); })) << Log();
    ASSERT_TRUE(WaitFrames(*game, 30));
    const pg::Image menu = shoot();
    ASSERT_TRUE(TapUntil(*game, {kKeysymEscape}, [&] { return !GameMenuUp(); })) << Log();
    ASSERT_TRUE(WaitFrames(*game, 30));
    const pg::Image after = shoot();
    game->Signal(SIGTERM);
    game->Wait();
    ASSERT_FALSE(driving.data.empty() || menu.data.empty() || after.data.empty()) << Err("backdrop");

    const double open = leftLuma(menu), before = leftLuma(driving), back = leftLuma(after);
    ASSERT_GT(before, 40.0) << "the scene is dark to begin with";
    // Shaded as deep as behind a question: 95 / 255 of its light left.
    EXPECT_GT(open, before * 0.33) << open << " of " << before;
    EXPECT_LT(open, before * 0.42) << open << " of " << before;
    EXPECT_NEAR(back, before, before * 0.1);
}

}  // namespace
