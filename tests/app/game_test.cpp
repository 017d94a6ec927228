// The real game, run headless under a private X server: start-up, files,
// a second instance, a screenshot through F10, and the demo scene seen and heard.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <fstream>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gfx/image.h"
#include "terrain/level_objects.h"
#include "terrain/partition.h"
#include "terrain/qmg_file.h"
#include "tests/app/game_run.h"
#include "tests/app/keysyms.h"
#include "tests/app/process.h"
#include "tests/support/damaged_level.h"
#include "tests/support/scramble_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vfs_session.h"
#include "tests/support/wave_output.h"

namespace {

using namespace qmtest::e2e;

class Game : public qmtest::GameRun {};

TEST_F(Game, RunsItsFramesAndShutsDownInOrder) {
    CopyRunData();
    auto game = Launch("game", {"-quitafterframe:20", "-width:640", "-height:480"});
    int code = game->Wait();
    EXPECT_EQ(code, 0) << Err("game");

    ASSERT_TRUE(fs::is_directory(WriteDir()));
    pugi::xml_document config;
    ASSERT_TRUE(config.load_file((WriteDir() / "Config.xml").c_str()));
    EXPECT_EQ(config.child("Config").attribute("Version").as_int(), 20130402);
    pugi::xml_node system = config.child("Config").child("Quagmor").child("System");
    EXPECT_STREQ(system.attribute("WorkingDirectory").value(), Run().c_str());
    EXPECT_STREQ(system.attribute("Width").value(), "640");
    EXPECT_STREQ(system.attribute("Height").value(), "480");
    EXPECT_STREQ(system.attribute("Windowed").value(), "true");

    // The start-up and shutdown lines, in this order.
    std::string log = Log();
    size_t at = 0;
    for (const char* line :
         {"> Info,System| Gravik config loaded.\n", "> Info,System| Working directory '", "> Info,System| Gravik class created...\n",
          "> Info,System| Gravik starting...\n", "> Info,System| Hardware PCF supported.\n",
          "> Info,System| D3D9Device created ", "(640 x 480, hDeviceWindow = ",
          "> Info,System| D3D9Device reset (640 x 480, hDeviceWindow = ", "> Info,System| D3D9Device lost.\n",
          "> Info,System| D3D9Device destroyed.\n", "> Info,System| Elapsed time: ",
          "> Info,System| Gravik config saved to "}) {
        size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
        at = found;
    }
    EXPECT_TRUE(fs::exists(WriteDir() / "UserConfig.xml"));
}

TEST_F(Game, ASecondInstanceEndsAtOnceWhileTheFirstRuns) {
    CopyRunData();
    auto first = Launch("first", {"-quitafterframe:100000"});
    ASSERT_TRUE(WaitGame(*first, [&] { return Started(); })) << Err("first");
    ASSERT_TRUE(first->Running()) << Err("first");

    auto second = Launch("second", {"-quitafterframe:5"});
    int code = second->Wait();
    EXPECT_EQ(code, 0);
    std::string err = Err("second");
    EXPECT_NE(err.find("Quagmor already running"), std::string::npos) << err;
    EXPECT_EQ(err.find("Gravik starting"), std::string::npos) << err;

    // The first one closes normally on a termination request.
    first->Signal(SIGTERM);
    code = first->Wait();
    EXPECT_EQ(code, 0) << Err("first");
    EXPECT_NE(Log().find("> Info,System| Gravik config saved to "), std::string::npos);
}

// Under an address-space limit of 512 MiB the game cannot play: it says so
// at its start, and ends; when it is the game that runs out (not a library
// that cannot say why), the log and standard error say that too, with exit
// code 1.
TEST_F(Game, TooLittleAddressSpaceIsSaidAtTheStartAndTheRunEndsSayingWhy) {
    CopyRunData();
    auto game = Launch("small", {"-quitafterframe:100", "-width:480", "-height:360"}, {}, 512 * 1024);
    int code = game->Wait();
    const std::string log = Log(), err = Err("small");
    const std::smatch limit = [&] {
        std::smatch m;
        std::regex_search(log, m, std::regex(R"(System\| The address space is limited to 512 MiB \(ulimit -v\), below )"
                                             R"(the (\d+) MiB the game may need: it may run out of memory\.)"));
        return m;
    }();
    ASSERT_FALSE(limit.empty()) << log.substr(0, 2000);
    EXPECT_GT(std::stoi(limit[1].str()), 1434) << "more than a first start on two cores reserves";
    const size_t said = size_t(limit.position(0));
    EXPECT_LT(said, log.find("Info,System| Gravik starting...")) << "said before the window and the drawing start";
    EXPECT_NE(code, 0) << "the game played on 512 MiB: " << err.substr(err.size() > 2000 ? err.size() - 2000 : 0);
    const char* ranOut = "System| Quagmor ran out of memory and has to close.";
    if (log.find(ranOut) != std::string::npos) {
        EXPECT_EQ(code, 1);
        EXPECT_NE(err.find("Quagmor: Quagmor ran out of memory and has to close."), std::string::npos) << err;
    }
    std::printf("under 512 MiB the game ended with exit code %d%s\n", code,
                log.find(ranOut) != std::string::npos ? ", out of memory" : "");
}

TEST_F(Game, AWriteDirectoryThatCannotBeWrittenIsSaidAtTheStartAndTheRunPlaysOn) {
    CopyRunData();
    // A returning player's folder, on a file system mounted read-only.
    fs::create_directories(WriteDir());
    if (!CanMountReadOnly()) GTEST_SKIP() << "no user namespace may mount a folder read-only here";
    fs::copy_file(Run() / "user" / "Config.xml", WriteDir() / "Config.xml");
    std::ofstream(WriteDir() / "UserConfig.xml")
        << "<?xml version=\"1.0\"?>\n<UserConfig>\n\t<Default Version=\"20130604\" IsFirstLaunch=\"false\" "
           "CurrentLanguage=\"de\"/>\n</UserConfig>\n";
    auto game = Launch("readonly", {"-quitafterframe:30", "-width:480", "-height:360"}, {}, 0, true);
    EXPECT_EQ(game->Wait(), 0) << Err("readonly");
    // No Log.txt can be written: the lines went to the terminal.
    const std::string out = Out("readonly") + Err("readonly");
    const std::string said = "System| Cant write to '" + WriteDir().string() +
                             "' (Read-only file system): the settings, the progress and the screenshots of this run "
                             "are not saved";
    const size_t at = out.find(said);
    ASSERT_NE(at, std::string::npos) << out.substr(0, 3000);
    EXPECT_LT(at, out.find("Info,System| Gravik starting...")) << "said before the window opens";
    // The box the player sees goes to standard error where none may open.
    // Its lines break where the text does, so a long folder stays on the screen.
    EXPECT_NE(Err("readonly").find("Quagmor: Cant write to\n'" + WriteDir().string() + "'\n(Read-only file system):\n"),
              std::string::npos)
        << Err("readonly");
    EXPECT_NE(out.find("Info,System| Elapsed time: "), std::string::npos) << "the run did not reach its end";
    EXPECT_FALSE(fs::exists(WriteDir() / "Log.txt"));
}

TEST_F(Game, AltEnterTogglesFullScreenThroughALostAndResetDeviceAndEscapeDoesNotQuit) {
    CopyRunData();
    auto game = Launch("game", {"-quitafterframe:100000", "-width:512", "-height:384"});
    // The chords go to the level's frames, which the trace counts.
    ASSERT_TRUE(WaitFrames(*game, 1)) << Err("game");
    const std::string windowed = "> Info,System| D3D9Device reset (512 x 384, ";
    const std::string fullScreen = "> Info,System| D3D9Device reset (1280 x 1024, ";  // the virtual screen
    auto resetsAfterLoss = [&](const std::string& reset, size_t from) {
        std::string log = Log();
        size_t lost = log.find("> Info,System| D3D9Device lost.", from);
        return lost != std::string::npos && log.find(reset, lost) != std::string::npos;
    };

    // One chord at a time: a second one once the first was read would toggle back.
    auto toggle = [&](const std::string& reset) {
        const size_t mark = Log().size();
        const bool lost = TapUntil(*game, {kKeysymAltL, kKeysymReturn}, [&] {
            return Log().find("> Info,System| D3D9Device lost.", mark) != std::string::npos;
        });
        return lost && WaitGame(*game, [&] { return resetsAfterLoss(reset, mark); }, Seconds(5));
    };
    EXPECT_TRUE(toggle(fullScreen)) << Log();
    EXPECT_TRUE(toggle(windowed)) << Log();

    // Escape read, and frames on: the game still runs.
    m_X.TapKey(kKeysymEscape);
    EXPECT_TRUE(WaitFrames(*game, kKeyFrames)) << "Escape ended the game";

    game->Signal(SIGTERM);
    int code = game->Wait();
    EXPECT_EQ(code, 0);
    pugi::xml_document config;
    ASSERT_TRUE(config.load_file((WriteDir() / "Config.xml").c_str()));
    EXPECT_STREQ(config.child("Config").child("Quagmor").child("System").attribute("Windowed").value(), "true");
}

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

TEST_F(Game, AResizedWindowLosesAndResetsTheDeviceAtItsNewSize) {
    CopyRunData();
    auto game = Launch("game", {"-quitafterframe:100000", "-width:512", "-height:384"});
    // Resized once the level's frames run, which the trace counts.
    ASSERT_TRUE(WaitFrames(*game, 1)) << Err("game");
    size_t mark = Log().size();
    ASSERT_GT(m_X.ResizeTopWindows(700, 500), 0);
    bool reset = WaitGame(
        *game,
        [&] {
            std::string log = Log();
            size_t lost = log.find("> Info,System| D3D9Device lost.", mark);
            return lost != std::string::npos &&
                   log.find("> Info,System| D3D9Device reset (700 x 500, ", lost) != std::string::npos;
        },
        Seconds(5));
    game->Signal(SIGTERM);
    int code = game->Wait();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(reset) << Log().substr(mark);
    // The size saved is the back buffer's at the end.
    pugi::xml_document config;
    ASSERT_TRUE(config.load_file((WriteDir() / "Config.xml").c_str()));
    pugi::xml_node system = config.child("Config").child("Quagmor").child("System");
    EXPECT_STREQ(system.attribute("Width").value(), "700");
    EXPECT_STREQ(system.attribute("Height").value(), "500");
}

uint32_t BigEndian(const std::string& s, size_t at) {
    return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) | (uint32_t(uint8_t(s[at + 2])) << 8) |
           uint32_t(uint8_t(s[at + 3]));
}

TEST_F(Game, F10SavesTheBackBufferAsAPngOfItsSize) {
    CopyRunData();
    auto game = Launch("game", {"-quitafterframe:100000", "-width:512", "-height:384"});
    // The key goes to the level's frames, which the trace counts.
    ASSERT_TRUE(WaitFrames(*game, 1)) << Err("game");

    fs::path shots = WriteDir() / "Shots";
    auto shotFiles = [&] {
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(shots, ec))
            if (e.path().extension() == ".png") files.push_back(e.path());
        return files;
    };
    // A key press may come before the window has the keyboard: tap until a shot appears.
    bool saved = TapUntil(*game, {kKeysymF10}, [&] { return !shotFiles().empty(); });
    game->Signal(SIGTERM);
    int code = game->Wait();
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(saved) << "no screenshot\n" << Err("game");

    std::vector<fs::path> files = shotFiles();
    ASSERT_FALSE(files.empty());
    std::string name = files[0].filename().string();
    // "shot" + month day year + "_" + hours minutes seconds, and "_N" for a
    // later shot in the same second (taps can land faster than the check).
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(shot\d{6}_\d{6}(_\d+)?\.png)"))) << name;
    std::string png = ReadFile(files[0]);
    ASSERT_GT(png.size(), 33u + 12u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(BigEndian(png, 16), 512u);
    EXPECT_EQ(BigEndian(png, 20), 384u);
    EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
}

// The run folder's scripts load at start, each with its load time.
TEST_F(Game, StartsWithItsScriptsLoaded) {
    CopyRunData();
    auto game = Launch("scripts", {"-quitafterframe:10", "-width:320", "-height:240"});
    int code = game->Wait();
    EXPECT_EQ(code, 0) << Err("scripts");
    std::string log = Log();
    size_t at = log.find("> Info,Quagmor| Init LUA\n");
    ASSERT_NE(at, std::string::npos) << log;
    for (const char* name : {"common.lua", "quagmor_common.lua", "process_truck.lua", "mud_effects.lua",
                             "water_effects.lua", "events.lua", "game_logic.lua"}) {
        size_t found = log.find(std::string("> Info,Lua| Script ") + name + " compiled (", at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << name << "\n" << log;
        at = found;
    }
    // Nothing went wrong on the script side.
    EXPECT_EQ(log.find("> Lua| "), std::string::npos) << log;
    EXPECT_NE(log.find("> Info,Lua| Closing state\n"), std::string::npos);
}

// A script of the run folder that does not compile, and one that fails as it
// runs: each is a log line, and the game runs and stops as usual.
TEST_F(Game, AScriptErrorInItsDataIsALogLineNotACrash) {
    CopyRunData();
    std::ofstream(Run() / "Media" / "scripts" / "game_logic.lua", std::ios::binary | std::ios::trunc)
        << qmtest::Scrambled("function InitGameState(game\n");
    std::ofstream(Run() / "Media" / "scripts" / "events.lua", std::ios::binary | std::ios::trunc)
        << qmtest::Scrambled("local fuel = nil\nfuel.level = 1\n");
    auto game = Launch("broken", {"-quitafterframe:10", "-width:320", "-height:240"});
    int code = game->Wait();
    EXPECT_EQ(code, 0) << Err("broken");
    std::string log = Log();
    size_t first = log.find("> Lua| Compilation error: ");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find("attempt to index local 'fuel'", first), std::string::npos) << log;
    EXPECT_NE(log.find("> Lua| Compilation error: ", first + 1), std::string::npos) << log;
    EXPECT_NE(log.find("> Info,Lua| Script water_effects.lua compiled ("), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(WriteDir() / "UserConfig.xml"));
}

// Data as a careless modder or a damaged download brings it: the shipped
// level with one bit of its river flipped, truck scripts that flood the
// natives and then switch off their instruction count and loop for ever in a
// call whose error handler loops too, a game-logic script that unpacks the
// whole int range and searches 16 MiB of text without end, a player's file with
// an hour past any day and a truck at no place, a truck class cut in half,
// a scout class whose centre of mass is no number, and a screenshot cut short
// by an earlier run. The level starts and plays without the river, each
// runaway is stopped once, each refusal logged once, the function the three
// trucks share is switched off, the stale picture is cleared, and the game
// quits as usual and saves the player's progress, the broken class's truck as
// the player left it, and no file it wrote holds a number that is not finite.
TEST_F(Game, DamagedDataNeitherEndsNorFreezesTheGame) {
    CopyRunData();
    // The player's file with an hour past any day and the scout saved at no
    // place; the hauler saved with its tractor unit on the deck socket.
    fs::create_directories(WriteDir());
    std::ofstream(WriteDir() / "UserConfig.xml", std::ios::binary)
        << "<?xml version=\"1.0\"?>\n<UserConfig><Default Version=\"20130604\" IsFirstLaunch=\"false\">"
           "<Levels CurrentLevel=\"morvaska\"><morvaska DayTime=\"1e30\" DayDuration=\"960\">"
           "<TruckPosition Name=\"first\" Org=\"(nan; nan; nan)\"/></morvaska></Levels>"
           "<Trucks ActiveTruck=\"first\"><second Tpl=\"hauler\"><Addons>"
           "<hauler_tractor Org=\"(-2; 0.35; 0)\" ParentFrame=\"BoneChassisRear\"/></Addons></second></Trucks>"
           "</Default></UserConfig>\n";
    // The hauler's class cut in half.
    const std::string hauler = ReadFile(fs::path(QM_SOURCE_DIR) / "media" / "classes" / "trucks" / "hauler.xml");
    std::ofstream(Run() / "Media" / "classes" / "trucks" / "hauler.xml", std::ios::binary | std::ios::trunc)
        << qmtest::Scrambled(hauler.substr(0, hauler.size() / 2));
    // The driven scout's centre of mass no number at all.
    std::string scout = ReadFile(fs::path(QM_SOURCE_DIR) / "media" / "classes" / "trucks" / "scout.xml");
    const std::string centre = "CenterOfMassOffset=\"(-0.1; -0.35; 0)\"";
    ASSERT_NE(scout.find(centre), std::string::npos);
    scout.replace(scout.find(centre), centre.size(), "CenterOfMassOffset=\"(nan; inf; -inf)\"");
    std::ofstream(Run() / "Media" / "classes" / "trucks" / "scout.xml", std::ios::binary | std::ios::trunc)
        << qmtest::Scrambled(scout);
    const fs::path level = Run() / "Media.zip" / "levels" / "morvaska.qmg";
    std::string bytes = ReadFile(level);
    ASSERT_GT(std::fabs(qmtest::FlipRiverNodeBit(bytes)), 1e9f);
    std::ofstream(level, std::ios::binary | std::ios::trunc) << bytes;
    // The shipped function wrapped: `every` runs at each call, `runaway` from the 30th on.
    auto withRunaway = [&](const char* script, const char* function, const char* every, const char* runaway) {
        std::string code = ReadFile(fs::path(QM_SOURCE_DIR) / "media" / "scripts" / script);
        code += std::string("\nlocal shipped = ") + function + "\nfunction " + function + "(self, ...) " + every +
                " self.frames = (self.frames or 0) + 1 if self.frames >= 30 then " + runaway +
                " end return shipped(self, ...) end\n";
        std::ofstream(Run() / "Media" / "scripts" / script, std::ios::binary | std::ios::trunc)
            << qmtest::Scrambled(code);
    };
    // Each truck's frame calls a native with the wrong types a thousand times
    // and asks for particles without end; from its 30th it switches off the
    // instruction count and loops, and so does its error handler. The level's
    // unpacks the int range every frame and logs the refusal, and searches.
    withRunaway("process_truck.lua", "ProcessTruck",
                "for i = 1, 1000 do C_SoundSetVolume(self, 'loud') end "
                "self.hostile = self.hostile or C_CreateParticles('mud_clods') "
                "local v = {x = 0, y = 1, z = 0} "
                "if self.hostile then for i = 1, 10000 do C_AddParticle(self.hostile, v, v) end end "
                "for i = 1, 20000 do C_CreateParticles('mud_clods') end",
                "xpcall(function() pcall(debug.sethook) while true do end end, function() while true do end end)");
    withRunaway("game_logic.lua", "ProcessGameLogic",
                "local unpacked, refusal = pcall(unpack, {}, 0, 2^31 - 1) C_WriteLog(refusal) ",
                "pcall(debug.sethook) local s = ('x'):rep(2^24) for i = 1, 3000 do s:find('y', 1, true) end");
    fs::create_directories(WriteDir() / "Shots");
    const fs::path stale[] = {WriteDir() / "Shots" / "shot_2026-12-14_21-03-55.png.tmp",
                              WriteDir() / "Shots" / "shot_2026-12-14_21-04-10.png.tmp999999999-0"};
    for (const fs::path& p : stale) std::ofstream(p) << "half a picture";

    auto game = Launch("damaged", {"-quitafterframe:100000", "-width:320", "-height:240"});
    auto logged = [&](const char* line) { return Log().find(line) != std::string::npos; };
    ASSERT_TRUE(WaitLogged(*game, "Info,Quagmor| Level morvaska started")) << Err("damaged");
    ASSERT_TRUE(PassIntro(*game)) << Log();
    // Past its instructions or its time, whichever comes first on this machine.
    const char* stopped[] = {"> Lua| Script process_truck.lua: ProcessTruck stopped, it ran past its ",
                             "> Lua| Script game_logic.lua: ProcessGameLogic stopped, it ran past its "};
    // The runaways start at their 30th call: a few seconds of play.
    ASSERT_TRUE(WaitGame(*game, [&] { return logged(stopped[0]) && logged(stopped[1]); }, Seconds(kStartLock + 10)))
        << Log();
    ASSERT_TRUE(game->Running()) << Err("damaged");
    game->Signal(SIGTERM);
    int code = game->Wait();
    EXPECT_EQ(code, 0) << Err("damaged");
    const std::string log = Log();
    EXPECT_NE(log.find("> River| Too long river curve "), std::string::npos) << log;
    EXPECT_NE(log.find("> Terrain| River Default is left out of the level"), std::string::npos) << log;
    // Past its 30th frame the function would run away at every call: stopped
    // once for each of the level's trucks (the scout, the hauler and its
    // trailer), then switched off, and once for the level, it was never
    // called again.
    auto count = [&](const char* line) {
        int n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(stopped[0]), 3) << log;
    EXPECT_EQ(count("> Lua| Script process_truck.lua: ProcessTruck was stopped 3 times; it is switched off for this "
                    "session"),
              1)
        << log;
    EXPECT_EQ(count(stopped[1]), 1) << log;
    EXPECT_EQ(count("> Info,Lua| too many results to unpack (2147483648, at most 7900)"), 1) << log;
    // The floods: each refusal once for each truck, counted as the trucks left.
    EXPECT_EQ(count("> Lua| Pointer expected at 1, got table (gravik::SoundSetVolume)."), 3) << log;
    EXPECT_EQ(count("> Lua| CreateParticles() : the script's particle emitters are at their limit"), 3) << log;
    EXPECT_GE(count("> Lua| Came "), 6) << log;
    // Thousands of refusals a frame leave the log and standard error small.
    EXPECT_LT(fs::file_size(WriteDir() / "Log.txt"), uintmax_t(1) << 20);
    EXPECT_LT(Err("damaged").size(), size_t(1) << 20);
    for (const fs::path& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
    EXPECT_NE(log.find("> Quagmor| Damaged DayTime '1e30' of 'morvaska' in the user file, taking 12"),
              std::string::npos) << log;
    EXPECT_NE(log.find("> Quagmor| Damaged position of truck 'first' on level 'morvaska'"), std::string::npos) << log;
    EXPECT_NE(log.find("> Quagmor| Truck 'second' of class 'hauler' cannot be driven"), std::string::npos) << log;
    EXPECT_NE(log.find("> Class| classes/trucks/scout.xml: Body CenterOfMassOffset '(nan; inf; -inf)' is not a "
                       "vector within "),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("lost its place or speed"), std::string::npos) << log;
    // Every file the game wrote for itself reads back without a number that is not finite.
    const std::regex notFinite(R"((^|[^A-Za-z0-9_])[-+]?(nan|inf)([^A-Za-z0-9_]|$))", std::regex::icase);
    int written = 0;
    for (const auto& e : fs::recursive_directory_iterator(WriteDir())) {
        if (!e.is_regular_file() || e.path().extension() != ".xml") continue;
        ++written;
        const std::string text = ReadFile(e.path());
        EXPECT_FALSE(std::regex_search(text, notFinite)) << e.path() << "\n" << text;
    }
    EXPECT_GE(written, 2) << "Config.xml and UserConfig.xml";
    pugi::xml_document user;
    ASSERT_TRUE(user.load_file((WriteDir() / "UserConfig.xml").c_str()));
    pugi::xml_node saved = user.child("UserConfig").child("Default");
    EXPECT_STREQ(saved.child("Levels").attribute("CurrentLevel").value(), "morvaska");
    // Saved with sound numbers: the hour of a few minutes of play from noon,
    // every truck somewhere on the level.
    pugi::xml_node played = saved.child("Levels").child("morvaska");
    const float hour = played.attribute("DayTime").as_float(-1.0f);
    EXPECT_TRUE(hour >= 12.0f && hour < 14.0f) << played.attribute("DayTime").value();
    int positions = 0;
    for (pugi::xml_node p : played.children("TruckPosition")) {
        float x = NAN, y = NAN, z = NAN;
        ASSERT_EQ(std::sscanf(p.attribute("Org").value(), "(%f; %f; %f)", &x, &y, &z), 3) << p.attribute("Org").value();
        EXPECT_TRUE(std::fabs(x) < 2000 && std::fabs(y) < 2000 && std::fabs(z) < 2000) << p.attribute("Org").value();
        ++positions;
    }
    EXPECT_GE(positions, 1);
    EXPECT_TRUE(played.find_child_by_attribute("TruckPosition", "Name", "first")) << "the scout played on";
    // The hauler's saved entries as the player left them.
    pugi::xml_node second = saved.child("Trucks").child("second");
    EXPECT_STREQ(second.attribute("Tpl").value(), "hauler");
    pugi::xml_node tractor = second.child("Addons").child("hauler_tractor");
    EXPECT_STREQ(tractor.attribute("ParentFrame").value(), "BoneChassisRear");
    float x = NAN, y = NAN, z = NAN;
    EXPECT_EQ(std::sscanf(tractor.attribute("Org").value(), "(%f; %f; %f)", &x, &y, &z), 3);
    EXPECT_EQ(x, -2.0f);
    EXPECT_EQ(y, 0.35f);
    EXPECT_EQ(z, 0.0f);
}

// The run folder's data: the demo level under its sky, lit and shadowed, seen
// from behind the scout at the first start locator.
TEST_F(Game, TheDemoLevelFillsTheScreenshot) {
    CopyRunData();
    SeedPlayedBefore();
    auto game = Launch("demo", {"-quitafterframe:100000", "-width:640", "-height:480"});
    ASSERT_TRUE(WaitGame(*game, [&] { return Started(); })) << Err("demo");
    ASSERT_TRUE(game->Running()) << Err("demo");
    ASSERT_TRUE(PassIntro(*game)) << Log();
    // A second of frames first so that the level's blocks have streamed in.
    ASSERT_TRUE(WaitFrames(*game, 60)) << Err("demo");
    const std::string png = Screenshot(*game);
    game->Signal(SIGTERM);
    int code = game->Wait();
    EXPECT_EQ(code, 0) << Err("demo");
    ASSERT_FALSE(png.empty()) << Err("demo");

    pg::Image image;
    ASSERT_EQ(pg::ReadImage(png.data(), png.size(), &image), pg::kOk);
    ASSERT_EQ(image.width, 640u);
    ASSERT_TRUE(image.format == pg::FMT_A8R8G8B8 || image.format == pg::FMT_X8R8G8B8);
    const std::vector<uint8_t>& px = image.data[0];
    auto luma = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = &px[(size_t(y) * image.width + x) * 4];
        return (int(p[0]) + int(p[1]) * 2 + int(p[2])) / 4;
    };
    int lo = 255, hi = 0;
    long sum = 0;
    std::vector<int> histogram(16, 0);
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x) {
            const int l = luma(x, y);
            lo = std::min(lo, l);
            hi = std::max(hi, l);
            sum += l;
            ++histogram[size_t(l / 16)];
        }
    const int mean = int(sum / long(image.width * image.height));
    EXPECT_GT(mean, 20) << "blank";
    EXPECT_GT(hi - lo, 60) << "uniform";
    // Many shades, not two or three flat colours.
    EXPECT_GE(std::count_if(histogram.begin(), histogram.end(), [](int n) { return n > 100; }), 4);
    // The sky fills the top rows, above the ground's horizon.
    const uint8_t* top = &px[(size_t(2) * image.width + image.width / 2) * 4];
    EXPECT_GT(int(top[0]), int(top[2]) + 10) << "the top should be sky blue";  // blue over red (B G R A)
}

}  // namespace


// Shots the game saved, oldest name first.
std::vector<fs::path> Shots(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == ".png") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

// A shot is written under another name and renamed: whole once it is there.
pg::Image ReadShot(const fs::path& path) {
    const std::string png = ReadFile(path);
    pg::Image image;
    EXPECT_EQ(pg::ReadImage(png.data(), png.size(), &image), pg::kOk) << path;
    return image;
}

// Pixel (x, y) as B G R A bytes.
const uint8_t* Pixel(const pg::Image& image, uint32_t x, uint32_t y) {
    return &image.data[0][(size_t(y) * image.width + x) * 4];
}
int Luma(const pg::Image& image, uint32_t x, uint32_t y) {
    const uint8_t* p = Pixel(image, x, y);
    return (p[0] + 2 * p[1] + p[2]) / 4;
}

// The pixels of rows [from, to) at least this bright: how many, their bounds,
// and the band's brightest green.
struct Bright {
    int count = 0, left = INT32_MAX, right = -1, top = INT32_MAX, bottom = -1, brightest = 0;
};
Bright BrightIn(const pg::Image& image, uint32_t from, uint32_t to, int minLuma) {
    Bright b;
    for (uint32_t y = from; y < to; ++y)
        for (uint32_t x = 0; x < image.width; ++x) {
            b.brightest = std::max(b.brightest, int(Pixel(image, x, y)[1]));
            if (Luma(image, x, y) < minLuma) continue;
            ++b.count;
            b.left = std::min<int>(b.left, int(x));
            b.right = std::max<int>(b.right, int(x));
            b.top = std::min<int>(b.top, int(y));
            b.bottom = std::max<int>(b.bottom, int(y));
        }
    return b;
}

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

// Channel 0 of what the mixer played, its silences left out: a stream that
// ran dry on a starved machine waits, silent, for its next piece, and goes on
// from where it stopped.
std::vector<double> PlayedSound(const qmtest::WaveRecording& rec) {
    constexpr size_t kGap = 256;  // silent frames that make a pause, not a quiet moment
    auto silent = [&](size_t frame) {
        for (uint32_t c = 0; c < rec.channels; ++c)
            if (std::abs(int(rec.samples[frame * rec.channels + c])) > 2) return false;
        return true;
    };
    std::vector<double> played;
    size_t quietFrom = 0;
    for (size_t i = 0; i <= rec.Frames(); ++i) {
        if (i < rec.Frames() && silent(i)) continue;
        if (i - quietFrom < kGap)
            for (size_t q = quietFrom; q < i; ++q) played.push_back(rec.samples[q * rec.channels]);
        if (i < rec.Frames()) played.push_back(rec.samples[i * rec.channels]);
        quietFrom = i + 1;
    }
    return played;
}

// The amplitude of one frequency over [first, first + n) of the sound: a
// single DFT bin under a Hann window, which keeps the chord's other notes out.
double Amplitude(const std::vector<double>& sound, double rate, double hz, size_t first, size_t n) {
    double re = 0.0, im = 0.0, weight = 0.0;
    const double w = 2.0 * 3.14159265358979 * hz / rate;
    for (size_t i = 0; i < n; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * 3.14159265358979 * double(i) / double(n));
        re += hann * sound[first + i] * std::cos(w * double(i));
        im -= hann * sound[first + i] * std::sin(w * double(i));
        weight += hann;
    }
    return 2.0 * std::sqrt(re * re + im * im) / weight;
}

// The intro's sound comes out of the game's mix with its pictures.
TEST_F(Game, TheIntroIsHeard) {
    CopyRunData(Intro::Play);
    const fs::path wav = m_Dir.Path() / "mix.wav";
    const fs::path conf = m_Dir.Path() / "alsoft.conf";
    ASSERT_TRUE(qmtest::WriteWaveConfig(conf.string(), wav.string()));
    auto game = Launch("heard", {"-quitafterframe:100000", "-width:320", "-height:240"},
                       {"ALSOFT_CONF=" + conf.string(), "ALSOFT_LOGLEVEL=0"});
    const std::string ended = "> Info,System| Video videos/intro.wmv ended: finished";
    const bool finished = WaitLogged(*game, ended);
    game->Signal(SIGTERM);
    int code = game->Wait();
    EXPECT_EQ(code, 0) << Err("heard");
    ASSERT_TRUE(finished) << Log();
    EXPECT_NE(Log().find("> Info,System| Video intro.wmv opened (640 x 360, with sound)"), std::string::npos) << Log();

    qmtest::WaveRecording rec;
    ASSERT_TRUE(qmtest::ReadWave(wav.string(), &rec)) << "no recording at " << wav;
    ASSERT_EQ(rec.channels, 2u);
    // The chord under the logo: its top note, D at 293.66 Hz, swells in from
    // 1.5 s to 0.15 of full scale and fades out over the clip's last 0.6 s
    // to its end at 5 s: above 0.07 of full scale for about 2.6 s of sound.
    constexpr double kTopNote = 293.66;
    const std::vector<double> sound = PlayedSound(rec);
    const size_t quarter = rec.sampleRate / 4;
    std::vector<double> heard;
    for (size_t at = 0; at + quarter <= sound.size(); at += quarter)
        if (const double a = Amplitude(sound, rec.sampleRate, kTopNote, at, quarter); a > 0.07 * 32767) heard.push_back(a);
    ASSERT_FALSE(heard.empty()) << "no chord in " << sound.size() << " frames of sound";
    std::sort(heard.begin(), heard.end());
    EXPECT_NEAR(heard[heard.size() / 2], 0.15 * 32767, 0.03 * 32767) << "the chord's level while it is heard";
    EXPECT_GE(heard.size(), 8u) << "about 2.6 s of it, in quarters";
    EXPECT_LE(heard.size(), 13u) << "about 2.6 s of it, in quarters";
}

// The driven scout's engine idles in the demo level, looping: the game's mix
// recorded by OpenAL Soft's wave writer, with the camera behind the truck.
TEST_F(Game, TheDrivenTrucksEngineIsHeardIdling) {
    CopyRunData();
    const fs::path wav = m_Dir.Path() / "mix.wav";
    const fs::path conf = m_Dir.Path() / "alsoft.conf";
    ASSERT_TRUE(qmtest::WriteWaveConfig(conf.string(), wav.string()));
    // At least 2 s: the frames are held to 1/60 s each.
    auto game = Launch("engine", {"-quitafterframe:120", "-width:320", "-height:240"},
                       {"ALSOFT_CONF=" + conf.string(), "ALSOFT_LOGLEVEL=0"});
    int code = game->Wait();
    EXPECT_EQ(code, 0) << Err("engine");
    EXPECT_NE(Log().find("Info,Quagmor| Level morvaska started"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("> Lua| "), std::string::npos) << Log();

    qmtest::WaveRecording rec;
    ASSERT_TRUE(qmtest::ReadWave(wav.string(), &rec)) << "no recording at " << wav;
    ASSERT_EQ(rec.channels, 2u);
    ASSERT_GT(rec.sampleRate, 0u);
    // Heard for longer than the half-second sample: it loops.
    const auto span = rec.AudibleSpan(100);
    EXPECT_GT(span.second - span.first, size_t(rec.sampleRate)) << rec.Frames() << " frames recorded";
    // Within earshot on both channels.
    EXPECT_GT(rec.Rms(0), 300.0);
    EXPECT_GT(rec.Rms(1), 300.0);
}

// The run goes into the demo level with the scout at the first start locator;
// closed, it ends with code 0 and the player's file holds where the scout stood.
TEST_F(Game, TheRunEntersTheDemoLevelAndStoresTheScoutsPlaceAtExit) {
    CopyRunData();
    auto game = Launch("level", {"-quitafterframe:100000", "-width:320", "-height:240"});
    // The scout placed, and a few frames on it.
    ASSERT_TRUE(WaitFrames(*game, 10)) << Err("level") << Log();
    ASSERT_NE(Log().find("Info,Quagmor| Level morvaska started"), std::string::npos) << Log();
    game->Signal(SIGTERM);
    int code = game->Wait();
    EXPECT_EQ(code, 0) << Err("level");
    pugi::xml_document user;
    ASSERT_TRUE(user.load_file((WriteDir() / "UserConfig.xml").c_str()));
    pugi::xml_node node = user.child("UserConfig").child("Default");
    EXPECT_STREQ(node.child("Levels").attribute("CurrentLevel").value(), "morvaska");
    EXPECT_STREQ(node.child("Trucks").attribute("ActiveTruck").value(), "first");
    EXPECT_STREQ(node.child("Trucks").child("first").attribute("Tpl").value(), "scout");
    // The scout where the level's first start locator put it, on the ground.
    float start[2] = {0, 0};
    {
        qmtest::VfsSession vfs;
        ASSERT_TRUE(vfs.MountRunFolder(m_Dir.Path() / "level-read"));
        gravik::QMG_FILE qmg;
        gravik::TERRAIN_PARTITION partition;
        ASSERT_TRUE(gravik::LoadQMGFile(qmg, partition, nullptr, "levels/morvaska.qmg"));
        std::vector<gravik::GLOBAL_LOCATOR_DATA*> locators;
        partition.CollectLocators(locators);
        auto found = std::find_if(locators.begin(), locators.end(),
                                  [](const gravik::GLOBAL_LOCATOR_DATA* l) { return l->szId == "start_first"; });
        ASSERT_NE(found, locators.end());
        float direction[2];
        (*found)->GetDirection(direction, start);
    }
    pugi::xml_node first;
    for (pugi::xml_node p : node.child("Levels").child("morvaska").children("TruckPosition"))
        if (std::string(p.attribute("Name").value()) == "first") first = p;
    ASSERT_TRUE(first) << ReadFile(WriteDir() / "UserConfig.xml");
    float x = 0, y = 0, z = 0;
    ASSERT_EQ(std::sscanf(first.attribute("Org").value(), "(%f; %f; %f)", &x, &y, &z), 3);
    EXPECT_NEAR(x, start[0], 2.0f);
    EXPECT_NEAR(z, start[1], 2.0f);
    EXPECT_TRUE(std::isfinite(y));
    EXPECT_NE(Log().find("Info,Terrain| User data morvaska"), std::string::npos) << Log();
    EXPECT_TRUE(fs::exists(WriteDir() / "Data_Default" / "morvaska.qmud"));
}

namespace {

// The player's file and the camera, as the game leaves them at exit.
TEST_F(Game, WritesTheProgressAndTheCameraAtExitAndReadsThemAtTheNextStart) {
    CopyRunData();
    // Each run writes its own log: only the first one finds no file.
    for (const char* name : {"first", "second"}) {
        auto game = Launch(name, {"-quitafterframe:10", "-width:320", "-height:240"});
        int code = game->Wait();
        EXPECT_EQ(code, 0) << Err(name);
        const std::string log = Log();
        EXPECT_EQ(log.find("Info,Quagmor| User config not found, creating empty\n") != std::string::npos,
                  std::string(name) == "first")
            << log;
        EXPECT_EQ(log.find("Quagmor| Cant save user config"), std::string::npos) << log;
    }
    pugi::xml_document user;
    ASSERT_TRUE(user.load_file((WriteDir() / "UserConfig.xml").c_str()));
    pugi::xml_node node = user.child("UserConfig").child("Default");
    EXPECT_EQ(node.attribute("Version").as_int(), 20130604);
    EXPECT_STREQ(node.attribute("IsFirstLaunch").value(), "false");
    EXPECT_TRUE(node.child("Levels"));
    EXPECT_TRUE(node.child("Trucks"));

    pugi::xml_document config;
    ASSERT_TRUE(config.load_file((WriteDir() / "Config.xml").c_str()));
    pugi::xml_node product = config.child("Config").child("Quagmor");
    // The drive camera as the run left it: behind the scout, looking along a unit direction.
    float org[3] = {}, eye[3] = {}, dir[3] = {};
    pugi::xml_node first;
    for (pugi::xml_node p : node.child("Levels").child("morvaska").children("TruckPosition"))
        if (std::string(p.attribute("Name").value()) == "first") first = p;
    ASSERT_EQ(std::sscanf(first.attribute("Org").value(), "(%f; %f; %f)", &org[0], &org[1], &org[2]), 3);
    ASSERT_EQ(std::sscanf(product.attribute("CameraEye").value(), "(%f; %f; %f)", &eye[0], &eye[1], &eye[2]), 3);
    ASSERT_EQ(std::sscanf(product.attribute("CameraDir").value(), "(%f; %f; %f)", &dir[0], &dir[1], &dir[2]), 3);
    EXPECT_LT(std::hypot(eye[0] - org[0], eye[1] - org[1], eye[2] - org[2]), 20.0f);
    EXPECT_NEAR(std::hypot(dir[0], dir[1], dir[2]), 1.0f, 0.02f);
    EXPECT_STREQ(product.attribute("FOV").value(), "45");
}

// A Config.xml the game cannot take (of another root, or a folder in its
// place) left every start without its log and without a sound file: it is
// kept aside, the seed takes its place, the run logs as ever, and the next
// start finds the file written back.
TEST_F(Game, AConfigurationTheGameCannotTakeIsKeptAsideAndTheRunLogs) {
    CopyRunData();
    // The seed older than the stored file: it does not simply replace it.
    fs::last_write_time(Run() / "user" / "Config.xml", fs::file_time_type::clock::now() - std::chrono::hours(1));
    struct Case {
        const char* name;
        bool folder;
        const char* line;
    } cases[] = {{"other-root", false, "System| 'Config.xml' has the root 'Other', not 'Config', kept as 'Config.xml.bad'"},
                 {"folder", true, "XML| 'Config.xml' is empty or unreadable, kept as 'Config.xml.bad'"}};
    const std::string otherRoot = "<?xml version=\"1.0\"?>\n<Other Version=\"20130402\" />\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(WriteDir());
        fs::create_directories(WriteDir());
        if (c.folder) fs::create_directories(WriteDir() / "Config.xml" / "inside");
        else std::ofstream(WriteDir() / "Config.xml", std::ios::binary) << otherRoot;
        auto game = Launch(c.name, {"-quitafterframe:10", "-width:320", "-height:240"});
        EXPECT_EQ(game->Wait(), 0) << Err(c.name);
        const std::string log = Log();
        EXPECT_NE(log.find(std::string("> ") + c.line + "\n"), std::string::npos) << log.substr(0, 3000);
        EXPECT_NE(log.find("> Info,System| Gravik config loaded.\n"), std::string::npos);
        EXPECT_NE(log.find("> Info,System| Gravik config saved to "), std::string::npos);
        EXPECT_EQ(Err(c.name).find("Could not load config"), std::string::npos) << Err(c.name);
        if (c.folder) EXPECT_TRUE(fs::is_directory(WriteDir() / "Config.xml.bad" / "inside"));
        else EXPECT_EQ(ReadFile(WriteDir() / "Config.xml.bad"), otherRoot);
        pugi::xml_document config;
        ASSERT_TRUE(config.load_file((WriteDir() / "Config.xml").c_str()));
        EXPECT_EQ(config.child("Config").attribute("Version").as_int(), 20130402);
        EXPECT_STREQ(config.child("Config").child("Quagmor").child("System").attribute("RetailLog").value(), "true");
    }
    auto again = Launch("again", {"-quitafterframe:10", "-width:320", "-height:240"});
    EXPECT_EQ(again->Wait(), 0) << Err("again");
    EXPECT_NE(Log().find("> Info,System| Gravik config loaded.\n"), std::string::npos) << Log().substr(0, 3000);
    EXPECT_EQ(Log().find("kept as"), std::string::npos) << Log().substr(0, 3000);
    EXPECT_FALSE(fs::exists(WriteDir() / "Config.xml.bad2"));
}

// A German player's file of another version: the language, the settings and
// the keys come over into the fresh file, and the player is told, once, where
// the old file is.
TEST_F(Game, APlayersFileTheGameCannotTakeKeepsTheLanguageSettingsAndKeysAndSaysWhereItIs) {
    CopyRunData();
    fs::create_directories(WriteDir());
    const std::string stored =
        "<?xml version=\"1.0\"?>\n<UserConfig>\n\t<Default Version=\"20130402\" IsFirstLaunch=\"false\" "
        "CurrentLanguage=\"de\">\n\t\t<Settings WaterQuality=\"0\" LODDistance=\"0\" />\n"
        "\t\t<Controls GamePadPort=\"0\">\n\t\t\t<Key Control=\"ui_brake\" First=\"74\" Second=\"40\" />\n"
        "\t\t</Controls>\n\t</Default>\n</UserConfig>\n";
    std::ofstream(WriteDir() / "UserConfig.xml", std::ios::binary) << stored;
    const std::string said = "Quagmor: Your saved progress and settings could not be read:\n'UserConfig.xml' is of "
                             "version 20130402, not 20130604.\nThe old file is kept as\n'" +
                             (WriteDir() / "UserConfig.xml.bad").string() +
                             "'.\nTaken over from it: language, settings and keys.\nThe progress starts anew.\n";
    for (const char* name : {"damaged", "next"}) {
        SCOPED_TRACE(name);
        auto game = Launch(name, {"-quitafterframe:10", "-width:320", "-height:240"});
        EXPECT_EQ(game->Wait(), 0) << Err(name);
        const bool first = std::string(name) == "damaged";
        EXPECT_EQ(Err(name).find(said) != std::string::npos, first) << Err(name);
        EXPECT_EQ(ReadFile(WriteDir() / "UserConfig.xml.bad"), stored);
        EXPECT_FALSE(fs::exists(WriteDir() / "UserConfig.xml.bad2"));
        // The game took the language: it writes back the one it uses.
        pugi::xml_document user;
        ASSERT_TRUE(user.load_file((WriteDir() / "UserConfig.xml").c_str()));
        const pugi::xml_node node = user.child("UserConfig").child("Default");
        EXPECT_EQ(node.attribute("Version").as_int(), 20130604);
        EXPECT_STREQ(node.attribute("CurrentLanguage").value(), "de");
        EXPECT_STREQ(node.child("Settings").attribute("LODDistance").value(), "0");
        const pugi::xml_node brake = node.child("Controls").find_child_by_attribute("Key", "Control", "ui_brake");
        EXPECT_STREQ(brake.attribute("First").value(), "74");
    }
}

// Without its effects, or with its level broken, the game has nothing to show:
// it says why on standard error and ends with a failure code, the settings saved.
class BrokenData : public qmtest::GameRun {
protected:
    void ExpectFailedRun(const std::string& name, const std::string& reason) {
        auto game = Launch(name, {"-quitafterframe:100000", "-width:320", "-height:240"});
        int code = game->Wait();
        EXPECT_EQ(code, 1) << Err(name);
        EXPECT_NE(Err(name).find("Quagmor: " + reason), std::string::npos) << Err(name);
        EXPECT_TRUE(fs::exists(WriteDir() / "Config.xml"));
    }
};

TEST_F(BrokenData, WithoutTheEffectsTheRunEndsSayingWhy) {
    CopyRunData();
    fs::remove(Run() / "Shaders.zip");
    ExpectFailedRun("no-effects", "Cant open the game's data: 'Shaders.zip' (");
}

TEST_F(BrokenData, WithItsLevelBrokenTheRunEndsSayingWhy) {
    CopyRunData();
    const fs::path level = Run() / "Media.zip" / "levels" / "morvaska.qmg";
    ASSERT_TRUE(fs::exists(level));
    std::ofstream(level, std::ios::binary | std::ios::trunc) << "not a level at all";
    // What the level's loader found is the reason given.
    const std::string reason = ": Terrain| Old file version (544501614), current : 20130505.";
    ExpectFailedRun("broken-level", "Could not load level 'morvaska'" + reason);
    // The player was told of the level start first.
    EXPECT_NE(Err("broken-level").find("Quagmor: Could not start level 'morvaska'" + reason), std::string::npos);
}

// A progress file of some megabytes, so that its save takes a while. Its
// positions belong to a level the run does not enter, so every run writes them
// back as it read them.
// A player's file large enough that saving it takes a while: the positions
// spread over levels of 4000 each, inside what the game reads of one list.
std::string LargeUserConfig(int positions) {
    constexpr int kPerLevel = 4000;
    std::string text = "<?xml version=\"1.0\"?>\n<UserConfig>\n\t<Default Version=\"20130604\" IsFirstLaunch=\"false\">\n"
                       "\t\t<Levels CurrentLevel=\"morvaska\">\n";
    for (int level = 0; level * kPerLevel < positions; ++level) {
        const std::string name = "ridgeway" + std::to_string(level);
        text += "\t\t\t<" + name + " DayTime=\"9.5\" DayDuration=\"960\">\n";
        for (int i = level * kPerLevel; i < std::min(positions, (level + 1) * kPerLevel); ++i)
            text += "\t\t\t\t<TruckPosition Org=\"(" + std::to_string(i % 400) +
                    ".125; 2.5; -3.75)\" Up=\"(0.0954519; 0.981339; 0.166924)\" Name=\"truck" + std::to_string(i) +
                    "\" />\n";
        text += "\t\t\t</" + name + ">\n";
    }
    text += "\t\t</Levels>\n\t</Default>\n</UserConfig>\n";
    return text;
}

int CountPositions(const fs::path& path) {
    pugi::xml_document doc;
    if (!doc.load_file(path.c_str())) return -1;
    int n = 0;
    for (pugi::xml_node level : doc.child("UserConfig").child("Default").child("Levels").children()) {
        if (std::string_view(level.name()).rfind("ridgeway", 0) != 0) continue;  // not the level played
        for (pugi::xml_node p : level.children("TruckPosition")) {
            (void)p;
            ++n;
        }
    }
    return n;
}

// Killed while it writes the player's file, the game leaves the previous file
// whole, and the next start reads it.
TEST_F(Game, KilledDuringTheSaveTheNextStartStillReadsACompleteFile) {
    CopyRunData();
    constexpr int kPositions = 40000;
    fs::create_directories(WriteDir());
    // Told of every file made in the write directory, the test kills the game as
    // soon as the temporary file of the save appears. On a busy machine the save
    // can still finish before the signal lands: then the run is tried again.
    bool cutShort = false;
    for (int attempt = 0; attempt < 5 && !cutShort; ++attempt) {
        std::ofstream(WriteDir() / "UserConfig.xml", std::ios::binary | std::ios::trunc)
            << LargeUserConfig(kPositions);
        ASSERT_EQ(CountPositions(WriteDir() / "UserConfig.xml"), kPositions);
        int watch = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, WriteDir().c_str(), IN_CREATE), 0);
        auto game = Launch("killed", {"-quitafterframe:5", "-width:320", "-height:240"});
        bool killed = false;
        alignas(inotify_event) char buffer[4096];
        while (!killed) {
            pollfd fd{watch, POLLIN, 0};
            // Until the save begins, or the game ends without one.
            if (const int ready = poll(&fd, 1, 100); ready <= 0) {
                if (ready < 0 || !game->Running()) break;
                continue;
            }
            ssize_t n = read(watch, buffer, sizeof(buffer));
            for (ssize_t at = 0; n > 0 && at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len && std::string(event->name).rfind("UserConfig.xml.tmp", 0) == 0) {
                    game->Signal(SIGKILL);
                    killed = true;
                    break;
                }
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        close(watch);
        ASSERT_TRUE(killed) << "the save never began\n" << Err("killed");
        int code = game->Wait();
        EXPECT_EQ(code, -1);  // ended by the signal

        // The save was cut short: its temporary file is there, the file itself untouched.
        for (const auto& entry : fs::directory_iterator(WriteDir()))
            if (entry.path().filename().string().rfind("UserConfig.xml.tmp", 0) == 0) cutShort = true;
    }
    ASSERT_TRUE(cutShort) << "every save finished before the signal";
    EXPECT_EQ(CountPositions(WriteDir() / "UserConfig.xml"), kPositions);

    int code = -2;
    auto next = Launch("next", {"-quitafterframe:5", "-width:320", "-height:240"});
    code = next->Wait();
    EXPECT_EQ(code, 0) << Err("next");
    const std::string log = Log();
    EXPECT_EQ(log.find("User config not found"), std::string::npos) << log;
    EXPECT_EQ(log.find("'UserConfig.xml' does not parse"), std::string::npos) << log;
    EXPECT_EQ(CountPositions(WriteDir() / "UserConfig.xml"), kPositions);
}

}  // namespace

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
