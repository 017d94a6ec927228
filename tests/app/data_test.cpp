// The real game under a private X server with broken data: a script that
// fails, a damaged level, classes, player's file and screenshot, and data the
// game cannot start without.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gfx/image.h"
#include "terrain/level_objects.h"
#include "terrain/partition.h"
#include "terrain/qmg_file.h"
#include "tests/app/game_fixture.h"
#include "tests/app/keysyms.h"
#include "tests/app/process.h"
#include "tests/support/damaged_level.h"
#include "tests/support/scramble_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vfs_session.h"

namespace {

using namespace qmtest::e2e;
using qmtest::Game;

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

}  // namespace
