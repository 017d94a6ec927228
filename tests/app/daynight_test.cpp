// The demo level through the day, in the real game: started at a stored hour
// with the clock stopped, its screenshots show a dark night still at 6:00, the
// morning's warm sky at 8:00, the full sun at noon, the evening, and a dark
// night that the scout's head lights light up; the cabin's time control names
// the part of the day each time, and its hand, dragged round the dial, sets
// the hour. The parked scout's light decals darken the ground round its
// wheels in the picture.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>

#include "platform/gfx/image.h"
#include "tests/app/game_run.h"
#include "tests/app/keysyms.h"
#include "tests/app/process.h"

namespace {

using namespace qmtest::e2e;

constexpr uint32_t kWidth = 480, kHeight = 360;

struct LOOK {
    double luma = 0;      // mean of the whole image
    double skyWarmth = 0; // mean red minus blue over the top eighth
    // Mean luma over the road 10-25 m ahead of the scout, just above its roof:
    // what its head lights reach, short of the street lamp's pool further on.
    double ground = 0;
};

LOOK Measure(const pg::Image& image) {
    LOOK look;
    const std::vector<uint8_t>& px = image.data[0];
    auto at = [&](uint32_t x, uint32_t y) { return &px[(size_t(y) * image.width + x) * 4]; };
    double sum = 0, warm = 0, ground = 0;
    size_t warmCount = 0, groundCount = 0;
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x) {
            const uint8_t* p = at(x, y);  // B G R A
            const double l = (p[0] + 2.0 * p[1] + p[2]) / 4;
            sum += l;
            if (y < image.height / 8) {
                warm += double(p[2]) - double(p[0]);
                ++warmCount;
            }
            if (y > image.height * 38 / 100 && y < image.height * 46 / 100 && x > image.width * 35 / 100 &&
                x < image.width * 65 / 100) {
                ground += l;
                ++groundCount;
            }
        }
    look.luma = sum / double(image.width * image.height);
    look.skyWarmth = warm / double(warmCount);
    look.ground = ground / double(groundCount);
    return look;
}

// Mean luma over a rectangle given in fractions of the picture (left, top, right, bottom).
double MeanLuma(const pg::Image& image, double left, double top, double right, double bottom) {
    const std::vector<uint8_t>& px = image.data[0];
    double sum = 0;
    size_t n = 0;
    for (uint32_t y = uint32_t(top * image.height); y < uint32_t(bottom * image.height); ++y)
        for (uint32_t x = uint32_t(left * image.width); x < uint32_t(right * image.width); ++x) {
            const uint8_t* p = &px[(size_t(y) * image.width + x) * 4];
            sum += (p[0] + 2.0 * p[1] + p[2]) / 4;
            ++n;
        }
    return n ? sum / double(n) : 0.0;
}

class DayNight : public qmtest::GameRun {
protected:
    // The stored progress puts the demo level at the hour, the clock stopped.
    void StoreHour(float hour) {
        fs::create_directories(WriteDir());
        std::ofstream(WriteDir() / "UserConfig.xml", std::ios::binary | std::ios::trunc)
            << "<?xml version=\"1.0\"?>\n<UserConfig>\n\t<Default Version=\"20130604\" IsFirstLaunch=\"false\">\n"
               "\t\t<Levels CurrentLevel=\"morvaska\">\n\t\t\t<morvaska DayTime=\""
            << hour << "\" DayDuration=\"0\"/>\n\t\t</Levels>\n\t</Default>\n</UserConfig>\n";
    }
    // A screenshot, empty when none came.
    pg::Image Shoot(qmtest::Process& game) {
        const std::string png = Screenshot(game);
        EXPECT_FALSE(png.empty());
        pg::Image image;
        if (png.empty() || pg::ReadImage(png.data(), png.size(), &image) != pg::kOk) return pg::Image();
        EXPECT_EQ(image.width, kWidth);
        return image.width == kWidth ? image : pg::Image();
    }
    // The part of the day the time control showed in the run's last traced frame.
    std::string ClockText() const {
        const std::string log = Log(), mark = " clock ";
        const size_t trace = log.rfind("Info,Quagmor| Test trace ");
        const size_t at = trace == std::string::npos ? trace : log.find(mark, trace);
        if (at == std::string::npos) return "";
        const size_t end = log.find_first_of("\r\n", at);
        return log.substr(at + mark.size(), end == std::string::npos ? end : end - at - mark.size());
    }
    struct RUN {
        std::vector<LOOK> looks;
        std::vector<pg::Image> images;
        std::string clock;
    };
    // Runs the game at the hour and looks; with head lights, looks again after switching them on.
    RUN RunAt(float hour, bool headLights = false) {
        RUN run;
        fs::remove_all(WriteDir() / "Shots");
        StoreHour(hour);
        const std::string name = "hour" + std::to_string(int(hour));
        auto game = Launch(name,
                           {"-quitafterframe:100000", "-width:" + std::to_string(kWidth),
                            "-height:" + std::to_string(kHeight)});
        EXPECT_TRUE(PassIntro(*game)) << Err(name) << Log();
        // The level streams in and the lighting fades in over its first
        // seconds; the controls are the driver's once the start lock lets go
        // (game time: the first frames compile their shaders and run slow).
        EXPECT_TRUE(WaitStartLock(*game)) << Log();
        // A second of frames (each at least 1/60 s of game time) on.
        EXPECT_TRUE(WaitFrames(*game, 60));
        run.images.push_back(Shoot(*game));
        run.clock = ClockText();
        if (headLights) {
            m_X.TapKey(kKeysymH);
            // Two seconds of frames with the lights on.
            EXPECT_TRUE(WaitFrames(*game, 120));
            run.images.push_back(Shoot(*game));
        }
        for (const pg::Image& image : run.images) run.looks.push_back(image.data.empty() ? LOOK() : Measure(image));
        game->Signal(SIGTERM);
        int code = game->Wait();
        EXPECT_EQ(code, 0) << Err(name);
        return run;
    }
};

TEST_F(DayNight, DawnNoonEveningAndNightLookTheirPartOfTheDay) {
    CopyRunData();
    const RUN six = RunAt(6), morning = RunAt(8), noon = RunAt(12), evening = RunAt(20), night = RunAt(22, true);
    ASSERT_EQ(night.looks.size(), 2u);
    const LOOK &off = night.looks[0], &on = night.looks[1];
    // The cabin's time control names the part of the day.
    EXPECT_EQ(six.clock, "Night");
    EXPECT_EQ(morning.clock, "Morning");
    EXPECT_EQ(noon.clock, "Day");
    EXPECT_EQ(evening.clock, "Evening");
    EXPECT_EQ(night.clock, "Night");
    // Full sun at noon under a blue sky; the morning sun is low and reddish.
    EXPECT_GT(noon.looks[0].luma, 45);
    EXPECT_LT(noon.looks[0].skyWarmth, 0) << "noon's sky is blue";
    EXPECT_GT(morning.looks[0].skyWarmth, noon.looks[0].skyWarmth + 20) << "a warm morning sky against noon's blue";
    // At 6:00 the night has not yet turned: as dark as 22:00, no dawn in the sky yet.
    EXPECT_LT(six.looks[0].luma, noon.looks[0].luma / 2);
    EXPECT_NEAR(six.looks[0].luma, off.luma, 4);
    EXPECT_LT(six.looks[0].skyWarmth, morning.looks[0].skyWarmth - 20);
    EXPECT_LT(evening.looks[0].luma, noon.looks[0].luma);
    // The night is dark; the head lights light the road ahead of the scout.
    EXPECT_LT(off.luma, noon.looks[0].luma / 2);
    EXPECT_GT(on.ground, off.ground * 1.25 + 4) << "the head lights on the ground";
}

// The clock's hand as a player drags it in the real game: pressed on the
// dial at half past eight, the hour follows the pointer while the button is
// held, moved by the mouse or warped by a tool, a quick last move let go at once sets the hour where it came up, and
// the pointer moving on after that leaves it there.
TEST_F(DayNight, TheClocksHandFollowsADragAndStaysWhereItIsLetGo) {
    CopyRunData();
    StoreHour(8);
    constexpr int kDragWidth = 800, kDragHeight = 600;
    auto game = Launch("drag", {"-quitafterframe:100000", "-width:" + std::to_string(kDragWidth),
                                "-height:" + std::to_string(kDragHeight)});
    ASSERT_TRUE(PassIntro(*game)) << Err("drag") << Log();
    ASSERT_TRUE(WaitLogged(*game, "Info,Quagmor| Start lock released.")) << Log();
    // The panels settle into their places in the view.
    ASSERT_TRUE(WaitFrames(*game, 30));
    struct CLOCK {
        float hour = -1;
        int shown = 0;
        float dial[6] = {};  // the pivot, 12 and 3 o'clock on screen (-1..1 across and up)
    };
    auto read = [&] {
        CLOCK c;
        const std::string trace = LastTrace();
        const size_t at = trace.find(" hour ");
        if (at != std::string::npos)
            std::sscanf(trace.c_str() + at, " hour %f dial %d (%f; %f) (%f; %f) (%f; %f)", &c.hour, &c.shown, &c.dial[0],
                        &c.dial[1], &c.dial[2], &c.dial[3], &c.dial[4], &c.dial[5]);
        return c;
    };
    const CLOCK start = read();
    ASSERT_EQ(start.shown, 1) << LastTrace();
    EXPECT_NEAR(start.hour, 8.0f, 0.01f);
    // The window pixel of the dial at an hour, 55 face pixels out from the pivot.
    auto at = [&](float hour) {
        const float a = hour / 12.0f * 2.0f * 3.14159265f, s = std::sin(a), c = std::cos(a);
        const float x = start.dial[0] + (start.dial[4] - start.dial[0]) * s + (start.dial[2] - start.dial[0]) * c;
        const float y = start.dial[1] + (start.dial[5] - start.dial[1]) * s + (start.dial[3] - start.dial[1]) * c;
        return std::pair{int(std::lround((x + 1) / 2 * kDragWidth)), int(std::lround((1 - y) / 2 * kDragHeight))};
    };
    // Until the traced hour is near the one wanted, or a second of frames went by.
    auto hourAfter = [&](float wanted) {
        WaitGame(*game, [&] { return std::fabs(read().hour - wanted) < 0.1f; }, 60);
        return read().hour;
    };
    auto [x, y] = at(8.5f);
    ASSERT_TRUE(m_X.PressAt(x, y));
    EXPECT_NEAR(hourAfter(8.5f), 8.5f, 0.1f) << "pressed on the dial";
    for (float hour : {9.0f, 9.5f, 10.0f}) {
        std::tie(x, y) = at(hour);
        ASSERT_TRUE(m_X.MoveTo(x, y));
        EXPECT_NEAR(hourAfter(hour), hour, 0.1f) << "held, the hand follows";
    }
    // A pointer warped by a tool or a remote desktop moves no input device:
    // held, the hand follows it slowly round as well, read before the release.
    for (float hour : {10.2f, 10.4f, 10.6f, 10.8f}) {
        std::tie(x, y) = at(hour);
        ASSERT_TRUE(m_X.WarpTo(x, y));
        EXPECT_NEAR(hourAfter(hour), hour, 0.1f) << "held, the hand follows the warped pointer";
    }
    std::tie(x, y) = at(11.0f);
    ASSERT_TRUE(m_X.ReleaseAt(x, y));
    EXPECT_NEAR(hourAfter(11.0f), 11.0f, 0.1f) << "let go at once where it moved";
    std::tie(x, y) = at(3.0f);
    ASSERT_TRUE(m_X.MoveTo(x, y));
    ASSERT_TRUE(WaitFrames(*game, 20));
    EXPECT_NEAR(read().hour, 11.0f, 0.1f) << "let go, the pointer moves it no more";
    game->Signal(SIGTERM);
    EXPECT_EQ(game->Wait(), 0) << Err("drag");
}

// The scout parked at its start darkens the ground round its wheels and
// under its body through the light decals it adds to the terrain's light
// map: the same noon with the decals' textures gone from the data shows the
// ground there lighter and the rest of the picture as it was.
TEST_F(DayNight, AParkedTrucksDecalsDarkenTheGroundRoundItsWheels) {
    CopyRunData();
    const RUN with = RunAt(12);
    for (const char* name : {"env_occlusion_wheel__da_uncmp.dds", "env_occlusion_body__da_uncmp.dds"})
        ASSERT_TRUE(fs::remove(Run() / "Media.zip" / "TexturesCache" / name)) << name;
    const RUN without = RunAt(12);
    ASSERT_EQ(with.images.size(), 1u);
    ASSERT_EQ(without.images.size(), 1u);
    const pg::Image &a = with.images[0], &b = without.images[0];
    ASSERT_FALSE(a.data.empty() || b.data.empty());
    // The drive camera looks down at the scout's back from behind, its rear
    // wheels in the picture's lower middle; the grass off to the right is
    // far from its decals.
    const double under = MeanLuma(a, 0.35, 0.70, 0.65, 1.0), underBare = MeanLuma(b, 0.35, 0.70, 0.65, 1.0);
    const double beside = MeanLuma(a, 0.72, 0.45, 1.0, 0.78), besideBare = MeanLuma(b, 0.72, 0.45, 1.0, 0.78);
    EXPECT_LT(under, underBare * 0.92) << "round the wheels " << under << " with the decals, " << underBare << " without";
    EXPECT_NEAR(beside, besideBare, besideBare * 0.015) << "off to the side";
}

}  // namespace
