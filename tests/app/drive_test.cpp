// The real game driven as a player drives it, under a private X server: keys
// and clicks through XTEST, a game controller made in software, and the game's
// own figures of the driven truck and the camera from its test trace.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gfx/image.h"
#include "tests/app/game_run.h"
#include "tests/app/keysyms.h"
#include "tests/app/played_game.h"
#include "tests/support/hauler_coupling.h"

namespace {

using namespace qmtest::e2e;
using namespace qmtest::played;

// The player holds the accelerator key: the scout drives off along its
// heading once the start lock is over, and the player's file holds its new place.
TEST_F(PlayedGame, TheKeyboardDrivesTheScoutForward) {
    CopyRunData();
    SeedLowShaderQuality();
    auto game = Launch("keys", {"-quitafterframe:100000", "-width:320", "-height:240"});
    ASSERT_TRUE(WaitForTrace(*game, 1)) << Err("keys");
    ASSERT_TRUE(PassIntro(*game)) << Tail(Log());
    const TraceFrame start = Trace().front();

    // Held down until the truck is 12 m on: within 15 s once the start lock lets it go.
    ASSERT_TRUE(m_X.SetKey(kKeysymW, true));
    const bool drove =
        WaitLast(*game, [&](const TraceFrame& f) { return Along(start, f) > 12.0f; }, Seconds(kStartLock + 15));
    m_X.SetKey(kKeysymW, false);
    ASSERT_TRUE(drove) << "the scout did not get 12 m ahead\n" << Tail(Log());
    for (const TraceFrame& f : Trace()) {
        // Forward, not off to a side or back, and on its wheels all the way.
        EXPECT_LT(Across(start, f), 2.0f) << "frame " << f.frame;
        EXPECT_GT(Along(start, f), -0.5f) << "frame " << f.frame;
        EXPECT_NEAR(f.truck.y, f.truckGround, 2.0f) << "frame " << f.frame;
    }
    ASSERT_TRUE(OpenGameMenu(*game)) << Tail(Log());
    ExitThroughTheGameMenu(*game, "keys");
    Vec stored;
    ASSERT_TRUE(StoredPosition(WriteDir() / "UserConfig.xml", "first", stored)) << ReadFile(WriteDir() / "UserConfig.xml");
    EXPECT_GT(FlatDot(stored - start.truck, Flat(start.forward)), 12.0f);
}

// The status display's truck names at 800 x 600 in English and in German: a
// click anywhere on the name of the truck not driven, from its first letter
// to its last, switches to that truck the first time, and the next click on
// the other name switches back.
TEST_F(PlayedGame, OneClickAnywhereOnTheOtherTrucksNameSwitchesToItInEitherLanguage) {
    CopyRunData();
    // Across the drawn name, from just inside its left end to just inside its right.
    const float across[] = {0.03f, 0.35f, 0.65f, 0.97f, 0.5f, 0.15f};
    for (const char* language : {"en", "de"}) {
        const std::string name = std::string("names_") + language;
        SCOPED_TRACE(name);
        fs::create_directories(WriteDir());
        std::ofstream(WriteDir() / "UserConfig.xml", std::ios::binary | std::ios::trunc)
            << "<?xml version=\"1.0\"?>\n<UserConfig>\n\t<Default Version=\"20130604\" IsFirstLaunch=\"false\" "
               "CurrentLanguage=\""
            << language << "\">\n\t\t<Settings WaterQuality=\"0\" />\n\t</Default>\n</UserConfig>\n";
        auto game = Launch(name, {"-quitafterframe:100000", "-width:800", "-height:600"});
        ASSERT_TRUE(WaitForTrace(*game, 1)) << Err(name);
        ASSERT_TRUE(PassIntro(*game)) << Tail(Log());
        int width = 0, height = 0;
        BackBufferSize(width, height);
        ASSERT_EQ(width, 800) << Tail(Log());
        ASSERT_TRUE(WaitLast(*game, [](const TraceFrame& f) { return f.switchShown; }, Seconds(kStartLock + 10)))
            << Tail(Log());
        for (const float share : across) {
            SCOPED_TRACE("at " + std::to_string(share) + " of the name");
            // The panels settle after a switch: the camera swings to the other truck.
            ASSERT_TRUE(WaitFrames(*game, 20)) << Tail(Log());
            const std::string driven = LastFrame().back().name;
            const int other = driven == "first" ? 1 : 0;
            NAME_ENDS names;
            ASSERT_TRUE(ParseNames(LogTail(), names)) << Tail(Log());
            const float x = names.x[other][0] + share * (names.x[other][1] - names.x[other][0]);
            const float y = names.y[other][0] + share * (names.y[other][1] - names.y[other][0]);
            const int px = int(std::lround((x + 1) / 2 * float(width))), py = int(std::lround((1 - y) / 2 * float(height)));
            // One click, never repeated: a player's first click has to do it.
            ASSERT_TRUE(m_X.Click(px, py));
            const char* wanted = other == 1 ? "second" : "first";
            EXPECT_TRUE(WaitLast(*game, [&](const TraceFrame& f) { return f.name == wanted; }, kKeyFrames))
                << "a click at (" << px << ", " << py << ") on the name, which spans x " << (names.x[other][0] + 1) / 2 * float(width)
                << " to " << (names.x[other][1] + 1) / 2 * float(width) << ", did not switch to the " << wanted
                << " truck\n"
                << Tail(Log());
            if (LastFrame().back().name != wanted) break;
        }
        ASSERT_TRUE(OpenGameMenu(*game)) << Tail(Log());
        ExitThroughTheGameMenu(*game, name);
    }
}

// A fresh game: the player clicks the status display's second-truck line to
// drive the hauler, couples the trailer parked behind it with the trailer key
// and tows it 50 m along the road, the trailer following at the hitch.
TEST_F(PlayedGame, TheHaulerCouplesTheParkedTrailerWithTheKeyAndTowsIt50Metres) {
    CopyRunData();
    SeedLowShaderQuality();
    // Steps of 1/60 s whatever the frame rate, so the steering below goes by frames.
    auto game = Launch("tow", {"-quitafterframe:100000", "-width:480", "-height:360", "-constantframetime:0.0166667"});
    ASSERT_TRUE(WaitForTrace(*game, 1)) << Err("tow");
    ASSERT_TRUE(PassIntro(*game)) << Tail(Log());
    ASSERT_EQ(Trace().front().name, "first");

    // The click on the line where the status display shows it, and the
    // trailer key, once the new truck's start lock is over, until the trace
    // shows it coupled.
    TrucksPlayer player(*this, *game);
    ASSERT_TRUE(qmtest::CoupleTheHaulersTrailer(player)) << Tail(Log());
    const TraceFrame coupled = Trace().back();

    // Out past the scout parked 14 m ahead on the road, and straight on along it.
    const size_t from = TracedFrames();
    ASSERT_TRUE(m_X.SetKey(kKeysymW, true));
    for (const auto& [key, frames] : {std::pair{kKeysymA, 90}, std::pair{kKeysymD, 180}}) {
        m_X.SetKey(key, true);
        WaitForTrace(*game, from + size_t(frames));
        m_X.SetKey(key, false);
    }
    // 50 m within a minute of game time: the hauler keeps above 1 m/s with its load.
    const bool towed = WaitLast(
        *game, [&](const TraceFrame& f) { return FlatLength(f.truck - coupled.truck) > 50.0f; }, Seconds(60));
    m_X.SetKey(kKeysymW, false);
    ASSERT_TRUE(towed) << "the hauler did not tow the trailer 50 m\n" << Tail(Log());
    const auto frames = Trace();
    const TraceFrame end = frames.back();
    EXPECT_GT(FlatLength(end.trailer - coupled.trailer), 48.0f);
    for (const TraceFrame& f : frames) {
        if (f.frame < coupled.frame) continue;
        // Coupled all the way, on the ground, and once the coupling has
        // pulled the metre's gap shut, the trailer's origin a drawbar's length
        // behind the hauler's.
        EXPECT_TRUE(f.towing) << "frame " << f.frame;
        if (f.frame > coupled.frame + 120) {
            EXPECT_NEAR(FlatLength(f.trailer - f.truck), 9.4f, 0.5f) << "frame " << f.frame;
        }
        EXPECT_NEAR(f.truck.y, f.truckGround, 2.0f) << "frame " << f.frame;
    }
    game->Signal(SIGTERM);
    game->Wait();
}

// The hauler driven, the trailer coupled and towed 15 m, and the exit: the
// next start has the one trailer coupled behind the hauler where it was left,
// no second one beside it, and the exit saves it once.
TEST_F(PlayedGame, ATrailerCoupledAtTheExitIsTheOneTrailerCoupledAtTheNextStart) {
    const std::vector<std::string> args = HaulerFirstArgs();
    auto game = LaunchHaulerFirst("couple", args);
    ASSERT_TRUE(game) << Err("couple") << Tail(Log());
    EXPECT_EQ(Trace().front().trucks, 3) << "the scout, the hauler and the trailer";
    TrucksPlayer player(*this, *game);
    ASSERT_TRUE(qmtest::CoupleTheHaulersTrailer(player)) << Tail(Log());
    const TraceFrame coupled = Trace().back();
    // Out to the left, clear of the scout parked ahead.
    const size_t from = TracedFrames();
    ASSERT_TRUE(m_X.SetKey(kKeysymW, true));
    m_X.SetKey(kKeysymA, true);
    WaitForTrace(*game, from + 90);
    m_X.SetKey(kKeysymA, false);
    const bool towed = WaitLast(
        *game, [&](const TraceFrame& f) { return FlatLength(f.truck - coupled.truck) > 15.0f; }, Seconds(60));
    m_X.SetKey(kKeysymW, false);
    ASSERT_TRUE(towed) << "the hauler did not tow the trailer 15 m\n" << Tail(Log());
    // The handbrake on, to a stand.
    m_X.SetKey(kKeysymSpace, true);
    WaitForTrace(*game, TracedFrames() + 120);
    m_X.SetKey(kKeysymSpace, false);
    ASSERT_TRUE(OpenGameMenu(*game)) << Tail(Log());
    const TraceFrame left = Trace().back();
    ASSERT_TRUE(left.towing);
    ExitThroughTheGameMenu(*game, "couple");
    ASSERT_FALSE(HasFatalFailure());

    // Saved once: the level's trailer at its place, and as the hauler's coupled trailer by that name.
    auto savedTrailers = [&](std::string& coupledName) {
        pugi::xml_document user;
        EXPECT_TRUE(user.load_file((WriteDir() / "UserConfig.xml").c_str()));
        const pugi::xml_node node = user.child("UserConfig").child("Default");
        std::vector<std::string> names;
        for (pugi::xml_node p : node.child("Levels").child("morvaska").children("TruckPosition"))
            names.push_back(p.attribute("Name").value());
        std::sort(names.begin(), names.end());
        coupledName = node.child("ActiveTrailer").attribute("Name").value();
        return names;
    };
    const std::vector<std::string> kSaved = {"first", "second", "trailer"};
    std::string coupledName;
    EXPECT_EQ(savedTrailers(coupledName), kSaved) << ReadFile(WriteDir() / "UserConfig.xml");
    EXPECT_EQ(coupledName, "trailer");

    // The next start: one trailer, coupled, where it was left; the hauler upright and where it was left.
    game = Launch("again", args);
    ASSERT_TRUE(WaitForTrace(*game, 1)) << Err("again");
    ASSERT_TRUE(PassIntro(*game)) << Tail(Log());
    ASSERT_TRUE(WaitForTrace(*game, TracedFrames() + 60)) << Tail(Log());
    const TraceFrame again = Trace().back();
    EXPECT_EQ(again.name, "second");
    EXPECT_TRUE(again.towing);
    EXPECT_EQ(again.trucks, 3) << "a second trailer in the level";
    EXPECT_LT(FlatLength(again.truck - left.truck), 0.5f);
    EXPECT_LT(FlatLength(again.trailer - left.trailer), 0.5f);
    EXPECT_LT(std::fabs(again.forward.y), 0.1f) << "the hauler stands tilted";
    ASSERT_TRUE(OpenGameMenu(*game)) << Tail(Log());
    ExitThroughTheGameMenu(*game, "again");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(savedTrailers(coupledName), kSaved) << ReadFile(WriteDir() / "UserConfig.xml");
    EXPECT_EQ(coupledName, "trailer");
}

// A game controller's right trigger drives the scout about 50 m along the
// demo level's road, the left stick turns it and the left trigger stops it;
// all the way the drive camera stays behind the truck and above it and the
// ground.
TEST_F(PlayedGame, AGameControllerDrivesTheScoutAlongTheRoadWithTheCameraBehindAndAbove) {
    CopyRunData();
    SeedLowShaderQuality();
    const fs::path pad = m_Dir.Path() / "pad.txt";
    std::ofstream(pad, std::ios::binary).close();
    auto command = [&](const std::string& line) {
        std::ofstream out(pad, std::ios::binary | std::ios::app);
        out << line << '\n';
    };
    auto game = Launch("pad", {"-quitafterframe:100000", "-width:320", "-height:240"},
                       {"QUAGMOR_TEST_PAD=" + pad.string()});
    ASSERT_TRUE(WaitForTrace(*game, 1)) << Err("pad");
    ASSERT_TRUE(PassIntro(*game)) << Tail(Log());
    ASSERT_NE(Log().find("Info,Quagmor| Test pad plugged in"), std::string::npos) << Log();
    const TraceFrame start = Trace().front();
    auto last = [&] {
        const auto t = LastFrame();
        return t.empty() ? start : t.back();
    };

    // 50 m within 30 s once the start lock lets it go.
    command("axis right_trigger 32767");
    const bool along =
        WaitLast(*game, [&](const TraceFrame& f) { return Along(start, f) > 50.0f; }, Seconds(kStartLock + 30));
    ASSERT_TRUE(along) << "the scout did not get 50 m along the road\n" << Tail(Log());
    const size_t roadEnd = Trace().size();

    // A turn to the left: a quarter of the way round, or what 30 m of stick give.
    command("axis left_x -24000");
    const TraceFrame beforeTurn = last();
    const bool turned = WaitLast(
        *game,
        [&](const TraceFrame& f) {
            return FlatDot(Flat(f.forward), Flat(beforeTurn.forward)) < std::cos(0.5f) ||
                   FlatLength(f.truck - beforeTurn.truck) > 30.0f;
        },
        Seconds(20));
    ASSERT_TRUE(turned) << Err("pad");
    const TraceFrame afterTurn = last();

    // Off the trigger, stick centred, brake until it stands: 20 frames without a centimetre.
    command("axis right_trigger -32768");
    command("axis left_x 0");
    command("axis left_trigger 32767");
    auto standing = [&] {
        const auto t = ParseTrace(LogTail(65536));
        if (t.size() < 20) return false;
        for (size_t i = t.size() - 20; i + 1 < t.size(); ++i)
            if (FlatLength(t[i + 1].truck - t[i].truck) > 0.01f) return false;
        return true;
    };
    const bool stopped = WaitGame(*game, standing, Seconds(20));
    game->Signal(SIGTERM);
    int code = game->Wait();
    EXPECT_EQ(code, 0) << Err("pad");
    ASSERT_TRUE(stopped) << "the scout did not stop";

    const std::vector<TraceFrame> trace = ParseTrace(Log());
    ASSERT_GE(trace.size(), roadEnd);
    // Along the road: the start locator faces along it, and it runs straight for these 50 m.
    for (size_t i = 0; i < roadEnd; ++i) EXPECT_LT(Across(start, trace[i]), 3.0f) << "frame " << trace[i].frame;
    // It turned left (towards the side the stick was pushed) and came to rest.
    const Vec before = Flat(beforeTurn.forward), after = Flat(afterTurn.forward);
    EXPECT_GT(before.x * after.z - before.z * after.x, std::sin(0.25f)) << "at least 15 degrees to the left";
    // The camera: behind the truck (within 60 degrees of straight back), 3 to 20 m off,
    // above the truck and clear of the ground under it, on every frame.
    for (const TraceFrame& f : trace) {
        const Vec back = f.eye - f.truck;
        const float off = FlatLength(back);
        EXPECT_GT(-FlatDot(back, Flat(f.forward)), 0.5f * off) << "frame " << f.frame << ": not behind";
        EXPECT_GT(off, 3.0f) << "frame " << f.frame;
        EXPECT_LT(off, 20.0f) << "frame " << f.frame;
        EXPECT_GT(f.eye.y, f.truck.y + 0.5f) << "frame " << f.frame << ": not above the truck";
        EXPECT_GT(f.eye.y, f.eyeGround + 0.5f) << "frame " << f.frame << ": not above the ground";
        if (HasFailure()) break;  // one frame's account is enough
    }
}

// The game menu as a player reaches it: the first run opens it with Escape,
// switches FXAA off in its settings and applies them; the second opens it
// with the Start button of a game controller. Exit ends each run with code 0,
// the player's file holding FXAA off and the scout where it stood under the
// menu: the second start took the setting (its settings page, made from what
// the game runs with, stores it again at Exit).
TEST_F(PlayedGame, TheGameMenuFromKeysOrPadStoresFxaaSwitchedOffAndTheScoutsPlaceAtExit) {
    CopyRunData();
    SeedLowShaderQuality();
    const fs::path pad = m_Dir.Path() / "pad.txt";
    std::ofstream(pad, std::ios::binary).close();
    auto fxaa = [&] {
        pugi::xml_document user;
        if (!user.load_file((WriteDir() / "UserConfig.xml").c_str())) return std::string("no file");
        return std::string(user.child("UserConfig").child("Default").child("Settings").attribute("FXAA").value());
    };
    // At 640 x 480 the menu's page of settings fits but for its bottom row; Return is its Apply key.
    for (const std::string run : {"keys", "pad"}) {
        SCOPED_TRACE(run);
        auto game = Launch(run, {"-quitafterframe:100000", "-width:640", "-height:480"},
                           {"QUAGMOR_TEST_PAD=" + pad.string()});
        ASSERT_TRUE(WaitForTrace(*game, 1)) << Err(run);
        ASSERT_TRUE(PassIntro(*game)) << Tail(Log());
        ASSERT_NE(Log().find("Info,Quagmor| Test pad plugged in"), std::string::npos) << Tail(Log());
        if (run == "keys") {
            ASSERT_TRUE(OpenGameMenu(*game)) << Tail(Log());
            ASSERT_TRUE(m_X.Click(320, 240 + qmtest::kGameMenuSettingsBelowCentre));  // Settings
            ASSERT_TRUE(m_X.Click(140, 289));        // "Enable FXAA"
            ASSERT_TRUE(m_X.TapKey(kKeysymReturn));  // Apply
        } else {
            // Held until the game has seen it: the pad is read once a frame.
            std::ofstream(pad, std::ios::binary | std::ios::app) << "buttons 0x0010\n";
            ASSERT_TRUE(WaitGame(*game, [&] { return GameMenuUp(); }, kKeyFrames))
                << Tail(Log());
            std::ofstream(pad, std::ios::binary | std::ios::app) << "buttons 0\n";
            EXPECT_EQ(Log().find("Test pad: cant follow"), std::string::npos) << Tail(Log());
        }
        const TraceFrame atMenu = Trace().back();
        ExitThroughTheGameMenu(*game, run);
        EXPECT_EQ(fxaa(), "false") << ReadFile(WriteDir() / "UserConfig.xml");
        Vec stored;
        ASSERT_TRUE(StoredPosition(WriteDir() / "UserConfig.xml", "first", stored))
            << ReadFile(WriteDir() / "UserConfig.xml");
        EXPECT_NEAR(stored.x, atMenu.truck.x, 0.5f);
        EXPECT_NEAR(stored.z, atMenu.truck.z, 0.5f);
        // The next start places the trucks at the level's locators again: only the settings carry over.
        pugi::xml_document user;
        ASSERT_TRUE(user.load_file((WriteDir() / "UserConfig.xml").c_str()));
        user.child("UserConfig").child("Default").remove_child("Levels");
        ASSERT_TRUE(user.save_file((WriteDir() / "UserConfig.xml").c_str()));
    }
}

// The settings page opened from the game menu in a window of 800 x 600, a
// size the screen has no mode of and below the modes it lists: its
// resolution box reads the size the game runs at, not another mode's or none.
TEST_F(PlayedGame, TheSettingsResolutionBoxReadsTheWindowsSizeAt800x600) {
    CopyRunData();
    SeedLowShaderQuality();
    constexpr int kWidth = 800, kHeight = 600;
    auto game = Launch("settings", {"-quitafterframe:100000", "-width:800", "-height:600"});
    ASSERT_TRUE(PassIntro(*game)) << Tail(Log());
    ASSERT_TRUE(OpenGameMenu(*game)) << Tail(Log());
    const std::string mark = "Info,Quagmor| Test settings ";
    ASSERT_TRUE(RepeatUntil(
        *game, [&] { m_X.Click(kWidth / 2, kHeight / 2 + qmtest::kGameMenuSettingsBelowCentre); },
        [&] { return Logged(mark); }))
        << Tail(Log());
    ASSERT_TRUE(WaitFrames(*game, 2));
    const std::string log = Log();
    const size_t at = log.rfind(mark);
    const std::string line = log.substr(at, log.find_first_of("\r\n", at) - at);
    EXPECT_NE(line.find(": resolution 800 x 600"), std::string::npos) << line;
    game->Signal(SIGTERM);
    EXPECT_EQ(game->Wait(), 0) << Err("settings");
}

// The map key opens the large map at the right of the screen: the level's
// picture around the scout, the scout's yellow arrow in its middle and the
// red north letter on the ring of letters; its Close Navigator button, clicked where it
// shows, closes it again.
TEST_F(PlayedGame, TheMapKeyShowsTheDriveMapAroundTheScoutAndItsCloseButtonClosesIt) {
    CopyRunData();
    SeedLowShaderQuality();
    constexpr int kWidth = 800, kHeight = 600;
    auto game = Launch("map", {"-quitafterframe:100000", "-width:800", "-height:600"});
    ASSERT_TRUE(PassIntro(*game)) << Tail(Log());
    ASSERT_TRUE(WaitStartLock(*game)) << Tail(Log());
    ASSERT_TRUE(game->Running()) << Err("map");
    ASSERT_TRUE(TapUntil(*game, {kKeysymF1}, [&] { return Logged("Info,Quagmor| Drive map opened."); }))
        << Tail(Log());

    // The map, 480 pixels on this screen, 4 from its panel's edge, the panel 16 from the right.
    constexpr int kSide = 480, kLeft = kWidth - 16 - kSide - 4, kTop = (kHeight - kSide - 8) / 2 + 4;
    auto shoot = [&](pg::Image& image) {
        const std::string png = Screenshot(*game);
        ASSERT_FALSE(png.empty());
        ASSERT_EQ(pg::ReadImage(png.data(), png.size(), &image), pg::kOk);
        ASSERT_EQ(image.width, uint32_t(kWidth));
    };
    auto pixel = [](const pg::Image& image, int x, int y) {
        const uint8_t* p = &image.data[0][(size_t(y) * image.width + size_t(x)) * 4];
        return std::array<int, 3>{p[2], p[1], p[0]};  // R G B
    };
    // A second of frames for the map's picture to come in.
    ASSERT_TRUE(WaitFrames(*game, 60));
    pg::Image open;
    shoot(open);
    ASSERT_FALSE(HasFatalFailure());
    int yellow = 0, red = 0, dark = 0;
    double luma = 0;
    for (int y = kTop; y < kTop + kSide; ++y)
        for (int x = kLeft; x < kLeft + kSide; ++x) {
            const auto [r, g, b] = pixel(open, x, y);
            luma += (r + 2 * g + b) / 4.0;
            const bool middle = std::abs(x - (kLeft + kSide / 2)) < 16 && std::abs(y - (kTop + kSide / 2)) < 16;
            if (middle && r > 200 && g > 160 && b < 100) ++yellow;
            // The letters ring the middle, 244 map pixels out, turned with the map.
            const float out = std::hypot(float(x - (kLeft + kSide / 2)), float(y - (kTop + kSide / 2)));
            if (std::fabs(out - 244.0f * kSide / 512) < 14 && r > 170 && g < 80 && b < 80) ++red;
        }
    for (int y = kTop; y < kTop + kSide; ++y) {
        const auto [r, g, b] = pixel(open, kLeft - 2, y);  // the panel's border
        dark += r < 60 && g < 60 && b < 60;
    }
    EXPECT_GT(yellow, 40) << "the scout's arrow in the map's middle";
    EXPECT_GT(red, 10) << "the north letter on the compass ring";
    EXPECT_GT(luma / (kSide * kSide), 50) << "the level's picture, not a black map";
    EXPECT_EQ(dark, kSide) << "the panel's dark border";

    // Close Navigator: 120 x 24 at (5, 483) of the 512-pixel map.
    const int closeX = kLeft + 65 * kSide / 512, closeY = kTop + 495 * kSide / 512;
    ASSERT_TRUE(RepeatUntil(
        *game, [&] { m_X.Click(closeX, closeY); }, [&] { return Logged("Info,Quagmor| Drive map closed."); }))
        << Tail(Log());
    // The shot shows the last frame drawn, which may be the one the click closed it in.
    ASSERT_TRUE(WaitFrames(*game, 2));
    pg::Image closed;
    shoot(closed);
    ASSERT_FALSE(HasFatalFailure());
    int border = 0;
    for (int y = kTop; y < kTop + kSide; ++y) {
        const auto [r, g, b] = pixel(closed, kLeft - 2, y);
        border += std::abs(r - 0x20) < 6 && std::abs(g - 0x24) < 6 && std::abs(b - 0x28) < 6;
    }
    EXPECT_LT(border, kSide / 4) << "the panel is gone";
    EXPECT_TRUE(game->Running());
    game->Signal(SIGTERM);
    int code = game->Wait();
    EXPECT_EQ(code, 0) << Err("map");
}

// The cursor shows wherever the mouse is there to point with. Left still over
// the drive it hides after three seconds; the map opened over it shows it as
// the pointer comes onto the map, the garage opened over it shows it at once,
// and the developer's level list, closed with a click held as a hand holds
// it, leaves it shown, as it found it, and moving freely.
TEST_F(PlayedGame, TheCursorShowsOverTheMapInTheGarageAndAfterADialog) {
    CopyRunData();
    SeedLowShaderQuality();
    constexpr int kWidth = 800, kHeight = 600;
    auto game = Launch("cursor", {"-quitafterframe:100000", "-width:800", "-height:600"});
    ASSERT_TRUE(PassIntro(*game)) << Tail(Log());
    ASSERT_TRUE(WaitStartLock(*game)) << Tail(Log());
    // Moved there, then left still.
    auto idleHidden = [&](int x, int y) {
        m_X.MoveTo(x - 10, y - 10);
        m_X.MoveTo(x, y);
        if (!WaitGame(*game, [&] { return m_X.CursorShows(); }, kKeyFrames)) return false;
        return WaitGame(*game, [&] { return !m_X.CursorShows(); }, Seconds(8));
    };
    auto showsWithin = [&](unsigned frames) { return WaitGame(*game, [&] { return m_X.CursorShows(); }, frames); };
    // Over the sky, clear of the panels.
    ASSERT_TRUE(idleHidden(210, 110)) << "the still cursor hides";

    // The map stands at the right of the screen.
    ASSERT_TRUE(TapUntil(*game, {kKeysymF1}, [&] { return Logged("Info,Quagmor| Drive map opened."); }))
        << Tail(Log());
    m_X.MoveTo(kWidth - 250, kHeight / 2);
    m_X.MoveTo(kWidth - 240, kHeight / 2 + 10);
    EXPECT_TRUE(showsWithin(kKeyFrames)) << "hidden over the map";
    ASSERT_TRUE(TapUntil(*game, {kKeysymF1}, [&] { return Logged("Info,Quagmor| Drive map closed."); }))
        << Tail(Log());

    // In the bottom right corner, where the garage shows the ground.
    ASSERT_TRUE(idleHidden(kWidth - 30, kHeight - 30));
    ASSERT_TRUE(TapUntil(*game, {kKeysymF8}, [&] { return Logged("Info,Quagmor| Garage opened around first."); }))
        << Tail(Log());
    EXPECT_TRUE(showsWithin(kKeyFrames)) << "hidden in the garage";
    ASSERT_TRUE(TapUntil(*game, {kKeysymF8}, [&] { return Logged("Info,Quagmor| Garage left."); })) << Tail(Log());

    // The list, 360 x 260 under its caption in the middle of the screen; its
    // Cancel 100 x 28 at (115, 202) of it, held down for a few frames.
    m_X.MoveTo(300, 120);
    ASSERT_TRUE(showsWithin(kKeyFrames));
    ASSERT_TRUE(TapUntil(*game, {kKeysymF6}, [&] { return Logged("Info,Quagmor| Developer dialog ui_load_level_debug opened."); }))
        << Tail(Log());
    const int cancelX = kWidth / 2 - 180 + 165, cancelY = kHeight / 2 - 130 + 216 + 22;
    ASSERT_TRUE(RepeatUntil(
        *game,
        [&] {
            m_X.PressAt(cancelX, cancelY);
            WaitFrames(*game, 4);
            m_X.ReleaseAt(cancelX, cancelY);
        },
        [&] { return Logged("Info,Quagmor| Developer dialog closed."); }))
        << Tail(Log());
    m_X.MoveTo(320, 140);
    m_X.MoveTo(340, 160);
    EXPECT_TRUE(showsWithin(kKeyFrames)) << "hidden after the dialog";
    EXPECT_TRUE(game->Running());
    game->Signal(SIGTERM);
    EXPECT_EQ(game->Wait(), 0) << Err("cursor");
}

}  // namespace
