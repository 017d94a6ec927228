// The level lifecycle on the demo level: the run's first level started with
// both trucks at the start locators, the progress read back, the day clock,
// the pause, a level that does not load, the menu level, and the player's
// progress and ruts stored when a level closes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "mud/mudpool.h"
#include "scripting/lua_vm.h"
#include "tests/game/level_game.h"
#include "vehicles/vehicle_wheel.h"
#include "tests/support/lua_chunk.h"
#include "tests/support/scramble_fixture.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using gravik::GAME_LOGIC;
using gravik::TRUCK;

// What a play of runaway scripts counted and logged.
struct RUNAWAY_PLAY {
    size_t trucks = 0;
    double gameFrames = 0;
    double truckCalls = 0;
    std::vector<std::string> lines;
};

class LevelLifecycle : public qmtest::LevelGame {
protected:
    pm::Matrix Locator(const char* name) {
        pm::Matrix m;
        EXPECT_TRUE(gravik::FindTruckStartPosition(m, Terrain(), name)) << name;
        return m;
    }
    static float Distance(const pm::Vec3& a, const pm::Vec3& b) { return pm::Vec3Length(a - b); }
    static pm::Vec3 At(const pm::Matrix& m) { return {m._41, m._42, m._43}; }
    // The parked hauler's record stands at the locator's place, raised onto
    // its wheels of 0.6 m less what its springs and the tyres give.
    static void ExpectHaulerStandingAt(const pm::Matrix& record, const pm::Matrix& locator) {
        EXPECT_LT(std::hypot(record._41 - locator._41, record._43 - locator._43), 0.01f);
        EXPECT_NEAR(record._42 - locator._42, 0.5f, 0.05f);
    }
    gravik::GLOBAL_TRUCK_DATA* Record(const char* name) { return Terrain()->partition->FindTruck(name); }
    // The demo level ten frames in: the parked hauler's record, null unless it holds its live truck.
    gravik::GLOBAL_TRUCK_DATA* ParkedHauler() {
        StartGame();
        EnterLevel();
        Frames(10);
        gravik::GLOBAL_TRUCK_DATA* parked = Record("second");
        return parked && parked->truck ? parked : nullptr;
    }
    // The truck's first wheel turning about its axle at that many rad/s.
    static void SpinWheel(TRUCK* t, float spin) {
        t->m_Wheels[0]->m_Body->SetAngularVelocity(gravik::VEHICLE_WHEEL::GetAxle(t->m_Wheels[0]) * spin);
    }
    // Ways a truck's motion blows up, as a class or a crash past any solver might leave it.
    struct SPOIL {
        const char* what;
        void (*spoil)(TRUCK*);
    };
    static constexpr SPOIL kSpoils[] = {
        {"its place not a number",
         [](TRUCK* t) { t->GetRootBody()->SetTransform(pk::Transform{{0, 0, 0, 1}, {NAN, NAN, NAN}}); }},
        {"its turn not a number",
         [](TRUCK* t) {
             t->GetRootBody()->SetTransform(pk::Transform{{NAN, 0, 0, NAN}, t->GetRootBody()->GetPosition()});
         }},
        {"its speed infinite", [](TRUCK* t) { t->GetRootBody()->SetLinearVelocity({INFINITY, 0, 0}); }},
        {"its speed past any drive", [](TRUCK* t) { t->GetRootBody()->SetLinearVelocity({0, 0, 5e3f}); }},
        {"a wheel's place not a number",
         [](TRUCK* t) { t->m_Wheels[0]->m_Body->SetTransform(pk::Transform{{0, 0, 0, 1}, {0, NAN, 0}}); }},
        {"a wheel spun past any drive", [](TRUCK* t) { SpinWheel(t, 1e30f); }},
        {"a wheel's spin not a number", [](TRUCK* t) { SpinWheel(t, NAN); }},
    };
    // The user file's "Default" element as the last stop saved it.
    pugi::xml_node SavedDefault(pugi::xml_document& user) {
        EXPECT_TRUE(user.load_file((m_Env.WriteDir() / "UserConfig.xml").c_str()));
        return user.child("UserConfig").child("Default");
    }
    static pm::Vec3 Org(const pugi::xml_node& element) {
        pm::Vec3 v{NAN, NAN, NAN};
        std::sscanf(element.attribute("Org").value(), "(%f; %f; %f)", &v.x, &v.y, &v.z);
        return v;
    }
    static std::string Text(const pm::Vec3& v) {
        char text[96];
        std::snprintf(text, sizeof(text), "(%.9g; %.9g; %.9g)", double(v.x), double(v.y), double(v.z));
        return text;
    }
    // The hauler's class file cut in half, over the run folder's, in `over`.
    static void BreakHaulerClass(const qmtest::TempDir& over) {
        std::ifstream source(QM_SOURCE_DIR "/media/classes/trucks/hauler.xml", std::ios::binary);
        const std::string plain((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
        ASSERT_GT(plain.size(), 1000u);
        over.Write("classes/trucks/hauler.xml", qmtest::Scrambled(plain.substr(0, plain.size() / 2)));
        ASSERT_TRUE(vfs::Mount(over.Str().c_str(), nullptr, false));
    }
    // A place of the player's own, 6 m along from the locator and 0.5 m up,
    // read on a first start of the level.
    pm::Matrix PlaceBesideLocator(const char* locator) {
        StartGame();
        Frame();
        pm::Matrix place = Locator(locator);
        Stop();
        place._41 += 6;
        place._42 += 0.5f;
        return place;
    }
    // A TruckPosition element's attributes for a pose.
    static std::string PoseAttributes(const pm::Matrix& m) {
        return "Org=\"" + Text(At(m)) + "\" Dir=\"" + Text({m._31, m._32, m._33}) + "\" Up=\"" +
               Text({m._21, m._22, m._23}) + "\"";
    }
    // A player's file: the demo level's element and the trucks' list.
    static std::string UserFile(const std::string& level, const std::string& trucks) {
        return "<?xml version=\"1.0\"?>\n<UserConfig><Default Version=\"20130604\" IsFirstLaunch=\"false\">"
               "<Levels CurrentLevel=\"morvaska\">" + level + "</Levels>" + trucks + "</Default></UserConfig>\n";
    }
    // With the player's file: the level, thirty frames of play and the exit,
    // the saved truck of that name logged as one whose class cannot be
    // driven. Checks run once the level is in.
    void PlayWithAStandIn(const std::string& user, const char* name, const char* truckClass,
                          const std::function<void()>& checks = nullptr) {
        StoreUserConfig(user);
        qmtest::LogCapture log;
        StartGame();
        EnterLevel();
        if (checks) checks();
        Frames(30);
        Stop();
        EXPECT_TRUE(qmtest::HasLine(log.Lines(), std::string("Quagmor| Truck '") + name + "' of class '" + truckClass +
                                                     "' cannot be driven"));
    }
    // The saved place of the truck on the demo level, not a number when there is none.
    static pm::Vec3 SavedPlace(const pugi::xml_node& saved, const char* name) {
        pugi::xml_node level = saved.child("Levels").child("morvaska");
        pugi::xml_node p = level.find_child_by_attribute("TruckPosition", "Name", name);
        return p ? Org(p) : pm::Vec3{NAN, NAN, NAN};
    }
    // The truck the player saved under that name: its class, and the tractor
    // unit on the rear frame as SavedTrucks put it.
    static void ExpectSavedTruck(const pugi::xml_node& saved, const char* name, const char* truckClass) {
        pugi::xml_node truck = saved.child("Trucks").child(name);
        EXPECT_STREQ(truck.attribute("Tpl").value(), truckClass) << name;
        pugi::xml_node tractor = truck.child("Addons").child("hauler_tractor");
        EXPECT_STREQ(tractor.attribute("ParentFrame").value(), "BoneChassisRear") << name;
        EXPECT_LT(Distance(Org(tractor), {-2.0f, 0.35f, 0}), 1e-6f) << tractor.attribute("Org").value();
    }
    // The player's trucks: the one of that name saved of the class, its
    // tractor unit on the rear frame.
    static std::string SavedTrucks(const std::string& name, const std::string& truckClass) {
        return "<Trucks ActiveTruck=\"first\"><" + name + " Tpl=\"" + truckClass + "\"><Addons>"
               "<hauler_tractor Org=\"(-2; 0.35; 0)\" ParentFrame=\"BoneChassisRear\"/></Addons></" + name +
               "></Trucks>";
    }
    // The demo level's element at noon, with the truck's place when one is given.
    static std::string SavedLevel(const char* name = nullptr, const pm::Matrix& place = pm::MatrixIdentity()) {
        const std::string position =
            name ? std::string("<TruckPosition Name=\"") + name + "\" " + PoseAttributes(place) + "/>" : "";
        return "<morvaska DayTime=\"12\" DayDuration=\"960\">" + position + "</morvaska>";
    }
    bool Run(const std::string& code) { return qmtest::RunLua(m_Game->GetLuaVM()->GetState(), code); }
    double Number(const char* name) { return std::stod(qmtest::LuaGlobalText(m_Game->GetLuaVM()->GetState(), name)); }
    // Thirty frames of the demo level with script functions that count
    // "game_frames" and "truck_calls": the level plays on (the day clock
    // runs, the driven truck stays whole) and closing still stores the
    // player's progress.
    RUNAWAY_PLAY PlayThirtyFrames(const std::string& functions) {
        RUNAWAY_PLAY play;
        StartGame();
        EnterLevel();
        // The instruction and memory budgets decide, however fast the machine is.
        m_Game->GetLuaVM()->SetCallTime(1'000'000'000, 1'000'000'000);
        EXPECT_TRUE(Run("game_frames = 0 truck_calls = 0 " + functions));
        play.trucks = TRUCK::GetTrucks().size();
        EXPECT_GE(play.trucks, 2u);
        const float time = Logic()->m_DayTime;
        qmtest::LogCapture log;
        Frames(30);
        play.gameFrames = Number("game_frames");
        play.truckCalls = Number("truck_calls");
        EXPECT_GT(Logic()->m_DayTime, time);
        EXPECT_TRUE(std::isfinite(Position(Driven()).y));
        Stop();
        play.lines = log.Lines();
        pugi::xml_document user;
        EXPECT_TRUE(user.load_file((m_Env.WriteDir() / "UserConfig.xml").c_str()));
        EXPECT_STREQ(user.child("UserConfig").child("Default").child("Levels").attribute("CurrentLevel").value(),
                     "morvaska");
        return play;
    }
};

TEST_F(LevelLifecycle, TheFirstFrameStartsTheDemoLevelWithTheScoutDrivenAndTheHaulerParked) {
    StartGame();
    Frame();
    ASSERT_EQ(Logic()->GetGameMode(), GAME_LOGIC::MODE_PLAYING);
    EXPECT_EQ(Logic()->GetLevelName(), "morvaska");
    ASSERT_NE(Driven(), nullptr);
    EXPECT_EQ(Drive()->GetActiveTruckName(), "first");
    EXPECT_EQ(Driven()->GetChassis()->m_AddonName, "scout");
    EXPECT_TRUE(Drive()->IsSecondTruckAvailable());
    EXPECT_FALSE(Drive()->IsUsingSecondTruck());
    // Put down at the first locator facing along it; the hauler parked at the second.
    const pm::Matrix first = Locator("start_first"), second = Locator("start_second");
    EXPECT_LT(Distance(Position(Driven()), At(first)), 1.5f);
    pm::Matrix driven;
    Driven()->GetWorldMatrix(&driven, true);
    EXPECT_GT(pm::Vec3Dot({driven._11, driven._12, driven._13}, {first._11, first._12, first._13}), 0.98f);
    gravik::GLOBAL_TRUCK_DATA* parked = Record("second");
    ASSERT_NE(parked, nullptr);
    EXPECT_EQ(parked->szTemplate, "hauler");
    ASSERT_EQ(parked->addons.size(), 1u);
    EXPECT_EQ(parked->addons[0].szAddon, "hauler_tractor");
    EXPECT_EQ(parked->addons[0].szParentFrame, "BoneChassisRear");
    ExpectHaulerStandingAt(parked->tmStored, second);
    EXPECT_NEAR(Logic()->m_DayTime, 12.0f, 0.001f);
    // Over it the intro, the game paused by one until Enter, the backdrop wanted.
    EXPECT_TRUE(gravik::IsIntroShown());
    EXPECT_EQ(m_Game->GetPauseCount(), 1u);
    EXPECT_EQ(Logic()->m_BackdropTarget, 1.0f);
    PassIntro();
    EXPECT_EQ(m_Game->GetPauseCount(), 0u);
    EXPECT_EQ(Logic()->m_BackdropTarget, 0.0f);
}

// The parked hauler's tractor unit sits on the hauler's deck socket, 2 m
// behind the chassis origin and 0.35 m up, not at the chassis origin inside the cab.
TEST_F(LevelLifecycle, TheParkedHaulersTractorUnitSitsOnItsDeckSocket) {
    StartGame();
    Frame();
    gravik::GLOBAL_TRUCK_DATA* parked = Record("second");
    ASSERT_NE(parked, nullptr);
    ASSERT_EQ(parked->addons.size(), 1u);
    EXPECT_LT(Distance(At(parked->addons[0].tm), {-2.0f, 0.35f, 0}), 0.001f);
    ASSERT_TRUE(parked->Acquire(*Terrain()->partition));
    gravik::TRUCK* hauler = parked->truck;
    ASSERT_NE(hauler, nullptr);
    ASSERT_EQ(hauler->m_Addons.size(), 1u);
    const pm::Matrix chassis = hauler->GetChassis()->GetRootWorldMatrix();
    const pm::Matrix tractor = hauler->m_Addons[0]->GetRootWorldMatrix();
    const pm::Vec3 onChassis = pm::Vec3TransformCoord(At(tractor), pm::MatrixInverse(chassis));
    EXPECT_LT(Distance(onChassis, {-2.0f, 0.35f, 0}), 0.05f);
    // Its body rides there too, behind the cab and clear of the chassis origin.
    const pm::Vec3 body = pm::Vec3TransformCoord(hauler->m_Addons[0]->GetRootBody()->GetPosition(), pm::MatrixInverse(chassis));
    EXPECT_LT(body.x, -1.0f);
    parked->Release(*Terrain()->partition);
}

// Only "first" in the stored positions: both trucks go to the locators, the stored matrix is ignored.
TEST_F(LevelLifecycle, AStoredFirstAloneStillPlacesBothTrucksAtTheLocators) {
    StoreUserConfig("<?xml version=\"1.0\"?>\n<UserConfig>\n\t<Default Version=\"20130604\" IsFirstLaunch=\"false\">\n"
                    "\t\t<Levels CurrentLevel=\"morvaska\">\n\t\t\t<morvaska DayTime=\"9.5\" DayDuration=\"480\">\n"
                    "\t\t\t\t<TruckPosition Name=\"first\" Org=\"(300; 40; 300)\" Dir=\"(1; 0; 0)\" Up=\"(0; 1; 0)\"/>\n"
                    "\t\t\t</morvaska>\n\t\t</Levels>\n\t</Default>\n</UserConfig>\n");
    StartGame();
    Frame();
    ASSERT_NE(Driven(), nullptr);
    EXPECT_LT(Distance(Position(Driven()), At(Locator("start_first"))), 1.5f);
    ASSERT_NE(Record("second"), nullptr);
    ExpectHaulerStandingAt(Record("second")->tmStored, Locator("start_second"));
    // The clock comes from the record all the same.
    EXPECT_NEAR(Logic()->m_DayTime, 9.5f, 0.01f);
    EXPECT_EQ(Logic()->m_DayDuration, 480.0f);
}

TEST_F(LevelLifecycle, TheDayClockWrapsAtMidnightAndFlipsItsParityOnceOnReachingTwo) {
    StartGame();
    GAME_LOGIC& logic = *Logic();
    struct Case {
        float time, duration, seconds;
        float after;
        bool flips;
    };
    // 960 s a day: one game hour is 40 s.
    const Case cases[] = {
        {23.9f, 960, 16, 0.3f, false},   // 23.9 + 0.4 wraps to 0.3
        {1.9f, 960, 8, 2.1f, true},      // crossing 2:00
        {1.5f, 960, 20, 2.0f, true},     // landing on 2:00 exactly
        {2.0f, 960, 40, 3.0f, false},    // starting on it: already flipped
        {10.0f, 960, 40, 11.0f, false},  // one game hour
        {5.0f, 0, 1000, 5.0f, false},    // the clock stands
        {5.0f, 0.0001f, 1000, 5.0f, false},
        {1.0f, 24, 48, 1.0f, true},      // two whole days: once per step
        // An hour no clock shows wraps in one step, whatever its size and sign.
        {1e30f, 960, 40, 0.0f, false},   // 1e30 is a whole number of days
        {-1.0f, 0, 0, 23.0f, false},
        {-49.5f, 960, 0, 22.5f, false},
        {INFINITY, 960, 40, 12.0f, false},  // no hour at all: the start's
        {NAN, 960, 40, 12.0f, false},
    };
    for (const Case& c : cases) {
        logic.m_DayTime = c.time;
        logic.m_DayDuration = c.duration;
        logic.m_DayParity = false;
        logic.AdvanceDayClock(c.seconds);
        EXPECT_NEAR(logic.m_DayTime, c.after, 1e-4f) << c.time << " + " << c.seconds;
        EXPECT_EQ(logic.m_DayParity, c.flips) << c.time << " + " << c.seconds;
    }
}

TEST_F(LevelLifecycle, PausedTheTrucksAndTheClockStandWhileTheGameScriptGetsTheRealTime) {
    StartGame();
    EnterLevel();
    ASSERT_TRUE(Run("function ProcessGameLogic(game, frame, dt) game_dt = dt end "
                    "function ProcessTruck(truck, state, sounds, wheels, exhausts, dt) truck_dt = dt end"));
    Frame(0.03f);
    EXPECT_NEAR(Number("truck_dt"), 0.03, 1e-6);
    m_Game->SetPaused(true);
    const float time = Logic()->m_DayTime;
    const pm::Vec3 at = Position(Driven());
    Frame(0.03f);
    EXPECT_EQ(Number("truck_dt"), 0.0);
    EXPECT_NEAR(Number("game_dt"), 0.03, 1e-6);
    EXPECT_EQ(Logic()->m_DayTime, time);
    EXPECT_EQ(Position(Driven()).y, at.y);
    m_Game->SetPaused(false);
    Frame(0.03f);
    EXPECT_GT(Logic()->m_DayTime, time);
}

// A truck script that grows a string without end and a game-logic script
// that loops for ever from its second frame: each is stopped once per truck
// and for the level, the level plays on (the day clock runs, the scout rolls
// on its wheels), and closing still stores the player's progress. A new
// level gives the game logic another try.
TEST_F(LevelLifecycle, RunawayScriptsAreStoppedAndTheLevelPlaysOnAndSaves) {
    const RUNAWAY_PLAY play =
        PlayThirtyFrames("function ProcessGameLogic(game, frame, dt) "
                         "  game_frames = game_frames + 1 if game_frames >= 2 then while true do end end end "
                         "function ProcessTruck(truck, state, sounds, wheels, exhausts, dt) "
                         "  truck_calls = truck_calls + 1 local s = 'x' while true do s = s .. s end end");
    EXPECT_EQ(play.gameFrames, 2.0);
    EXPECT_EQ(play.truckCalls, double(play.trucks)) << "once for each truck";
    EXPECT_EQ(qmtest::CountLines(play.lines, "Lua| Script ?: ProcessTruck stopped, its memory grew past the budget; "
                                             "it is not called again for this one"),
              int(play.trucks));
    EXPECT_EQ(qmtest::CountLines(play.lines, "Lua| Script ?: ProcessGameLogic stopped, it ran past its budget of "
                                             "instructions; it is not called again for this one"),
              1);
}

// A game-logic script that freezes in a string pattern from its second frame
// and a truck script that tries to switch off its instruction count and loop
// from its fifth: the trucks' scripts still run while the game logic is
// stopped, each is stopped once, and the level plays on and saves.
TEST_F(LevelLifecycle, ScriptsThatFreezeInAPatternOrDropTheirHookAreStoppedAndTheLevelPlaysOn) {
    const RUNAWAY_PLAY play =
        PlayThirtyFrames("function ProcessGameLogic(game, frame, dt) game_frames = game_frames + 1 "
                         "  if game_frames >= 2 then string.find(('a'):rep(4000), ('a-'):rep(12) .. 'b') end end "
                         "function ProcessTruck(truck, state, sounds, wheels, exhausts, dt) "
                         "  truck_calls = truck_calls + 1 truck.frames = (truck.frames or 0) + 1 "
                         "  if truck.frames >= 5 then pcall(debug.sethook) while true do end end end");
    EXPECT_EQ(play.gameFrames, 2.0);
    EXPECT_EQ(play.truckCalls, 5.0 * double(play.trucks)) << "five frames for each truck";
    EXPECT_EQ(qmtest::CountLines(play.lines, "Lua| Script ?: ProcessTruck stopped, it ran past its budget of "
                                             "instructions; it is not called again for this one"),
              int(play.trucks));
    EXPECT_EQ(qmtest::CountLines(play.lines, "Lua| Script ?: ProcessGameLogic stopped, it ran past its budget of "
                                             "instructions; it is not called again for this one"),
              1);
}

TEST_F(LevelLifecycle, AGameLogicFunctionStoppedOnOneLevelIsCalledAgainOnTheNext) {
    StartGame();
    EnterLevel();
    ASSERT_TRUE(Run("game_frames = 0 function ProcessGameLogic(game, frame, dt) "
                    "  game_frames = game_frames + 1 if game_frames == 1 then while true do end end end"));
    {
        qmtest::LogCapture quiet;
        Frames(3);
    }
    EXPECT_EQ(Number("game_frames"), 1.0);
    // A level that does not load, then the menu level anew.
    m_Game->RequestLevel("nowhere");
    {
        qmtest::LogCapture quiet;
        m_Game->ServeRequests();
        Frames(3);
    }
    ASSERT_EQ(Logic()->GetLevelName(), "morvaska");
    EXPECT_EQ(Number("game_frames"), 4.0);
}

TEST_F(LevelLifecycle, ALevelThatDoesNotLoadLeavesNoLevelAndTheNextFrameReturnsToTheMenuLevel) {
    StartGame();
    Frame();
    m_Game->RequestLevel("nowhere");
    m_Game->ServeRequests();
    EXPECT_EQ(Logic()->GetGameMode(), GAME_LOGIC::MODE_NONE);
    EXPECT_EQ(Logic()->GetTerrain(), nullptr);
    EXPECT_EQ(Drive(), nullptr);
    Frame();
    EXPECT_EQ(Logic()->GetGameMode(), GAME_LOGIC::MODE_MENU);
    EXPECT_EQ(Logic()->GetLevelName(), "morvaska");
    EXPECT_EQ(Drive(), nullptr);

    // Back to the menu from the menu level: the level stays as it is.
    gravik::TERRAIN* menuLevel = Terrain();
    m_Game->RequestMainMenu();
    Frame();
    EXPECT_EQ(Terrain(), menuLevel);
    EXPECT_EQ(Logic()->GetGameMode(), GAME_LOGIC::MODE_MENU);
    // Leaving the menu level stores nothing of it.
    EXPECT_TRUE(m_Game->GetProgress().m_CurrentLevel.empty());
}

TEST_F(LevelLifecycle, ClosingStoresTheProgressAndTheRutsAndTheNextStartRestoresThem) {
    StartGame();
    Frame();
    ASSERT_NE(Driven(), nullptr);
    // The player's ruts on one block, and the truck driven somewhere else.
    gravik::MUD_BLOCK& block = Terrain()->mudPool->Block(3, 2);
    block.width = block.height = 25;
    block.extrudeMap.assign(25 * 25, 0);
    block.extrudeMap[312] = 200;
    pm::Matrix moved;
    Driven()->GetWorldMatrix(&moved, true);
    moved._41 += 20;
    Driven()->MoveTo(moved);
    Logic()->m_DayTime = 17.25f;
    Stop();

    EXPECT_TRUE(m_Env.StoredExists("Data_Default/morvaska.qmud"));
    pugi::xml_document user;
    ASSERT_TRUE(user.load_file((m_Env.WriteDir() / "UserConfig.xml").c_str()));
    pugi::xml_node node = user.child("UserConfig").child("Default");
    EXPECT_STREQ(node.child("Levels").attribute("CurrentLevel").value(), "morvaska");
    pugi::xml_node level = node.child("Levels").child("morvaska");
    EXPECT_EQ(level.attribute("DayTime").as_float(), 17.25f);
    // The two trucks and the level's parked trailer.
    std::vector<std::string> positions;
    for (pugi::xml_node p : level.children("TruckPosition")) positions.push_back(p.attribute("Name").value());
    EXPECT_EQ(positions, (std::vector<std::string>{"trailer", "first", "second"}));
    EXPECT_STREQ(node.child("Trucks").attribute("ActiveTruck").value(), "first");
    EXPECT_STREQ(node.child("Trucks").child("first").attribute("Tpl").value(), "scout");

    StartGame();
    Frame();
    ASSERT_NE(Driven(), nullptr);
    // The stored pose, raised by 0.1 so that the wheels do not start in the ground.
    EXPECT_NEAR(Position(Driven()).x, moved._41, 0.2f);
    EXPECT_NEAR(Logic()->m_DayTime, 17.25f, 0.01f);
    const gravik::MUD_BLOCK& restored = Terrain()->mudPool->Block(3, 2);
    ASSERT_EQ(restored.extrudeMap.size(), 625u);
    EXPECT_EQ(restored.extrudeMap[312], 200);
}

// A saved hour past any day and a truck saved at no place at all: the level
// starts at noon with the scout at its locator, each logged, and the save at
// the exit holds numbers that the next start takes without a word.
TEST_F(LevelLifecycle, ADamagedHourAndATruckAtNoPlaceStartAtTheDefaultsAndSaveSoundValues) {
    StoreUserConfig("<?xml version=\"1.0\"?>\n<UserConfig><Default Version=\"20130604\" IsFirstLaunch=\"false\">"
                    "<Levels CurrentLevel=\"morvaska\"><morvaska DayTime=\"1e30\" DayDuration=\"960\">"
                    "<TruckPosition Name=\"first\" Org=\"(nan; nan; nan)\" Dir=\"(nan; nan; nan)\"/>"
                    "<TruckPosition Name=\"second\" Org=\"(nan; nan; nan)\"/>"
                    "</morvaska></Levels></Default></UserConfig>\n");
    {
        qmtest::LogCapture log;
        StartGame();
        EnterLevel();
        Frames(60);
        // A second of play at 960 s a day: noon and 0.025 h.
        EXPECT_NEAR(Logic()->m_DayTime, 12.025f, 0.005f);
        ASSERT_NE(Driven(), nullptr);
        EXPECT_LT(Distance(Position(Driven()), At(Locator("start_first"))), 1.5f);
        ASSERT_NE(Record("second"), nullptr);
        ExpectHaulerStandingAt(Record("second")->tmStored, Locator("start_second"));
        Stop();
        EXPECT_TRUE(qmtest::HasLine(log.Lines(), "Quagmor| Damaged DayTime '1e30' of 'morvaska' in the user file, taking 12"));
        EXPECT_EQ(qmtest::CountLines(log.Lines(), "Quagmor| Damaged position of truck '"), 2);
    }
    pugi::xml_document user;
    pugi::xml_node level = SavedDefault(user).child("Levels").child("morvaska");
    EXPECT_NEAR(level.attribute("DayTime").as_float(), 12.03f, 0.011f) << level.attribute("DayTime").value();
    pm::Vec3 first{NAN, NAN, NAN};
    for (pugi::xml_node p : level.children("TruckPosition")) {
        const pm::Vec3 at = Org(p);
        EXPECT_TRUE(std::isfinite(at.x) && std::isfinite(at.y) && std::isfinite(at.z)) << p.attribute("Org").value();
        if (std::string(p.attribute("Name").value()) == "first") first = at;
    }
    ASSERT_TRUE(std::isfinite(first.x));

    qmtest::LogCapture log;
    StartGame();
    Frame();
    ASSERT_NE(Driven(), nullptr);
    EXPECT_LT(Distance(Position(Driven()), first), 0.2f);
    EXPECT_NEAR(Logic()->m_DayTime, 12.03f, 0.011f);
    EXPECT_FALSE(qmtest::HasLine(log.Lines(), "Quagmor| Damaged "));
}

// A saved place beside the level would drop the truck out of the world: the
// trucks start at the locators, logged. A place on the level is taken as
// saved, its wheels on the ground however high or low it was saved.
TEST_F(LevelLifecycle, ASavedPlaceBesideTheLevelIsTheLevelsStart) {
    StartGame();
    Frame();
    const pm::Matrix locator = Locator("start_first"), second = Locator("start_second");
    Stop();
    struct Case {
        const char* what;
        pm::Vec3 offset;  ///< (m) from the first locator
        bool taken;
    };
    const Case cases[] = {{"far beside the level", {30000, 0, 30000}, false},
                          {"beside the level", {-3000, 0, 0}, false},
                          {"on the level", {20, 0.5f, 0}, true},
                          {"on the level, under its ground", {20, -50, 0}, true}};
    for (const Case& c : cases) {
        pm::Matrix saved = locator;
        saved._41 += c.offset.x, saved._42 += c.offset.y, saved._43 += c.offset.z;
        StoreUserConfig("<?xml version=\"1.0\"?>\n<UserConfig><Default Version=\"20130604\" IsFirstLaunch=\"false\">"
                        "<Levels CurrentLevel=\"morvaska\"><morvaska>"
                        "<TruckPosition Name=\"first\" Org=\"" + Text(At(saved)) + "\" Dir=\"" +
                        Text({saved._31, saved._32, saved._33}) + "\" Up=\"" + Text({saved._21, saved._22, saved._23}) +
                        "\"/><TruckPosition Name=\"second\" Org=\"" + Text(At(second)) +
                        "\"/></morvaska></Levels></Default></UserConfig>\n");
        qmtest::LogCapture log;
        StartGame();
        Frame();
        ASSERT_NE(Driven(), nullptr) << c.what;
        const pm::Vec3 at = Position(Driven()), want = At(c.taken ? saved : locator);
        EXPECT_LT(std::hypot(at.x - want.x, at.z - want.z), 1.5f) << c.what;
        EXPECT_LT(std::fabs(at.y - locator._42), 5.0f) << c.what << ": on the ground";
        EXPECT_EQ(qmtest::CountLines(log.Lines(), "of truck 'first' is off the level, the level's start takes its place"),
                  c.taken ? 0 : 1)
            << c.what;
        Stop();
    }
}

// The hauler's class file cut in half: the level's own hauler stands in, and
// the player's saved hauler (its place and its tractor unit on the deck
// socket) survives the exit untouched and is the parked hauler again once
// the file is whole.
TEST_F(LevelLifecycle, ATruckWhoseClassDoesNotReadKeepsThePlayersSavedEntriesUntilItReadsAgain) {
    const pm::Matrix place = PlaceBesideLocator("start_second");
    qmtest::TempDir over;
    BreakHaulerClass(over);
    PlayWithAStandIn(UserFile(SavedLevel("second", place), SavedTrucks("second", "hauler")), "second", "hauler");
    pugi::xml_document user;
    pugi::xml_node saved = SavedDefault(user);
    ExpectSavedTruck(saved, "second", "hauler");
    EXPECT_LT(Distance(SavedPlace(saved, "second"), At(place)), 1e-4f);

    // The file whole again.
    std::ifstream whole(QM_RUN_DIR "/Media/classes/trucks/hauler.xml", std::ios::binary);
    over.Write("classes/trucks/hauler.xml",
               std::string((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>()));
    qmtest::LogCapture log;
    StartGame();
    Frame();
    EXPECT_FALSE(qmtest::HasLine(log.Lines(), "cannot be driven"));
    gravik::GLOBAL_TRUCK_DATA* parked = Record("second");
    ASSERT_NE(parked, nullptr);
    EXPECT_EQ(parked->szTemplate, "hauler");
    ASSERT_EQ(parked->addons.size(), 1u);
    EXPECT_EQ(parked->addons[0].szParentFrame, "BoneChassisRear");
    EXPECT_LT(Distance(At(parked->addons[0].tm), {-2.0f, 0.35f, 0}), 0.001f);
    EXPECT_LT(std::hypot(parked->tmStored._41 - place._41, parked->tmStored._43 - place._43), 0.01f);
}

// The tractor unit's class refused (a mass that is no number): the hauler
// stands without it this session, and the player's file keeps it on the deck
// as it was read, so that the mended class brings it back.
TEST_F(LevelLifecycle, AnAddonWhoseClassIsRefusedStaysInThePlayersFileUntilItBuildsAgain) {
    std::ifstream source(QM_SOURCE_DIR "/media/classes/addons/hauler_tractor.xml", std::ios::binary);
    const std::string plain((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
    const size_t mass = plain.find("Mass=\"400\"");
    ASSERT_NE(mass, std::string::npos);
    qmtest::TempDir over;
    over.Write("classes/addons/hauler_tractor.xml",
               qmtest::Scrambled(plain.substr(0, mass) + "Mass=\"nan\"" + plain.substr(mass + 10)));
    ASSERT_TRUE(vfs::Mount(over.Str().c_str(), nullptr, false));
    StoreUserConfig(UserFile(SavedLevel(), SavedTrucks("second", "hauler")));
    // The addons on the parked hauler after ten frames of the level; then the exit.
    auto playParked = [this] {
        StartGame();
        EnterLevel();
        Frames(10);
        std::vector<std::string> names;
        gravik::GLOBAL_TRUCK_DATA* parked = Record("second");
        if (parked && parked->truck)
            for (const auto* addon : parked->truck->m_Addons) names.push_back(addon->m_AddonName);
        else
            ADD_FAILURE() << "no parked hauler";
        Stop();
        return names;
    };
    {
        qmtest::LogCapture log;
        EXPECT_TRUE(playParked().empty());
        EXPECT_TRUE(qmtest::HasLine(log.Lines(), "Truck| Cant load truck addon 'hauler_tractor'"));
    }
    pugi::xml_document user;
    ExpectSavedTruck(SavedDefault(user), "second", "hauler");

    over.Write("classes/addons/hauler_tractor.xml", qmtest::Scrambled(plain));
    EXPECT_EQ(playParked(), std::vector<std::string>{"hauler_tractor"});
}

// The player's second truck saved of a class the game no longer has, and no
// place on this level: the level's hauler stands in where the level put it,
// and the exit writes that place but leaves the player's saved truck as it was.
TEST_F(LevelLifecycle, AStandInWithNoSavedPlaceOnTheLevelKeepsThePlayersSavedTruck) {
    PlayWithAStandIn(UserFile(SavedLevel(), SavedTrucks("second", "tanker")), "second", "tanker");
    pugi::xml_document user;
    pugi::xml_node saved = SavedDefault(user);
    ExpectSavedTruck(saved, "second", "tanker");
    EXPECT_TRUE(std::isfinite(SavedPlace(saved, "second").x)) << "the stand-in's place, where the level put it";
}

// The player's first truck saved of a class the game no longer has: the
// level's scout stands in and is the truck driven. At the exit the player's
// saved truck and its place stay as they were; the stand-in is not written
// over them.
TEST_F(LevelLifecycle, ADrivenStandInKeepsThePlayersSavedTruck) {
    const pm::Matrix place = PlaceBesideLocator("start_first");
    PlayWithAStandIn(UserFile(SavedLevel("first", place), SavedTrucks("first", "tanker")), "first", "tanker", [this] {
        ASSERT_NE(Driven(), nullptr);
        EXPECT_EQ(Drive()->GetActiveTruckName(), "first");
        EXPECT_EQ(Driven()->GetChassis()->m_AddonName, "scout");
    });
    pugi::xml_document user;
    pugi::xml_node saved = SavedDefault(user);
    EXPECT_STREQ(saved.child("Trucks").attribute("ActiveTruck").value(), "first");
    ExpectSavedTruck(saved, "first", "tanker");
    EXPECT_LT(Distance(SavedPlace(saved, "first"), At(place)), 1e-4f);
}

// The driven truck's motion blown up, as a class or a crash past any solver
// might leave it: within a frame it stands at its start locator again, at
// rest, logged once each time; the level plays on.
TEST_F(LevelLifecycle, ATruckWhoseMotionBlowsUpIsPutBackAtItsStart) {
    StartGame();
    EnterLevel();
    const pm::Vec3 start = At(Locator("start_first"));
    for (const SPOIL& c : kSpoils) {
        SCOPED_TRACE(c.what);
        // Driven 20 m from the start first, so that the way back shows.
        pm::Matrix moved;
        Driven()->GetWorldMatrix(&moved, true);
        moved._41 = start.x + 20;
        moved._43 = start.z;
        Driven()->MoveTo(moved);
        Frames(30);
        ASSERT_GT(Distance(Position(Driven()), start), 15.0f);
        qmtest::LogCapture log;
        c.spoil(Driven());
        Frame();
        ASSERT_NE(Driven(), nullptr);
        EXPECT_TRUE(Driven()->HasSoundMotion());
        const pm::Vec3 at = Position(Driven());
        EXPECT_LT(std::hypot(at.x - start.x, at.z - start.z), 1.0f) << at.x << " " << at.z;
        EXPECT_LT(std::fabs(at.y - start.y), 2.0f);
        EXPECT_LT(pm::Vec3Length(Driven()->GetRootBody()->GetLinearVelocity()), 1.0f);
        EXPECT_EQ(qmtest::CountLines(log.Lines(), "Quagmor| Truck 'first' of class 'scout' lost its place or speed"), 1)
            << log.Text();
    }
    // The level plays on: the restarted truck stays whole.
    Frames(60);
    EXPECT_TRUE(Driven()->HasSoundMotion());
    EXPECT_LT(Distance(Position(Driven()), start), 2.0f);
}

// A parked truck whose motion blows up, in each of those ways twice, stands
// again where it was parked, at rest, within a frame, each time logged until
// eight lines a level; the driven truck stays where it is.
TEST_F(LevelLifecycle, AParkedTruckWhoseMotionBlowsUpIsPutBackWhereItStood) {
    gravik::GLOBAL_TRUCK_DATA* parked = ParkedHauler();
    ASSERT_NE(parked, nullptr);
    const pm::Matrix place = parked->tmStored;
    const pm::Vec3 stood = Position(parked->truck), driven = Position(Driven());
    qmtest::LogCapture log;
    for (int round = 0; round < 2; ++round)
        for (const SPOIL& c : kSpoils) {
            SCOPED_TRACE(testing::Message() << c.what << ", round " << round);
            c.spoil(parked->truck);
            Frame();
            ASSERT_NE(parked->truck, nullptr);
            EXPECT_TRUE(parked->truck->HasSoundMotion());
            EXPECT_LT(Distance(Position(parked->truck), stood), 0.05f);
            EXPECT_LT(pm::Vec3Length(parked->truck->GetRootBody()->GetLinearVelocity()), 0.1f);
            EXPECT_LT(Distance(At(parked->tmStored), At(place)), 0.05f);
        }
    EXPECT_EQ(qmtest::CountLines(log.Lines(), "Quagmor| Truck 'second' of class 'hauler' lost its place or speed to "
                                              "numbers past any drive, put back where it last stood"),
              8)
        << log.Text();
    EXPECT_EQ(qmtest::CountLines(log.Lines(), "put back where it last stood (no more such lines)"), 1);
    EXPECT_LT(Distance(Position(Driven()), driven), 0.1f);
    Frames(30);
    EXPECT_TRUE(parked->truck->HasSoundMotion());
    EXPECT_LT(Distance(Position(parked->truck), stood), 0.05f);
}

// A parked truck whose motion blows up after its class stopped building is
// left out where it stood, said once and truly; its record keeps the place
// for the player's file, switching to it is refused, and the level plays on.
TEST_F(LevelLifecycle, AParkedTruckWhoseClassNoLongerBuildsIsLeftOutOnceAndTheLevelPlaysOn) {
    gravik::GLOBAL_TRUCK_DATA* parked = ParkedHauler();
    ASSERT_NE(parked, nullptr);
    const pm::Vec3 stood = At(parked->tmStored);
    TRUCK* const driven = Driven();
    // Its class file gone since the truck was built.
    parked->szTemplate = "gone_class";
    qmtest::LogCapture log;
    kSpoils[0].spoil(parked->truck);
    Frames(30);
    EXPECT_EQ(parked->truck, nullptr);
    EXPECT_EQ(qmtest::CountLines(log.Lines(), "Quagmor| Truck 'second' of class 'gone_class' lost its place or speed "
                                              "and its class no longer builds: left out of the level where it last "
                                              "stood"),
              1)
        << log.Text();
    EXPECT_EQ(qmtest::CountLines(log.Lines(), "put back where it last stood"), 0) << log.Text();
    EXPECT_EQ(At(parked->tmStored), stood);
    const auto& listed = Terrain()->partition->interactiveTrucks;
    EXPECT_EQ(std::find(listed.begin(), listed.end(), parked), listed.end());
    // Its users pass it by: the switch to it is refused and the scout drives on.
    qmtest::LogCapture later;
    gravik::DRIVE_LOGIC* drive = gravik::DRIVE_LOGIC::GetInstance();
    ASSERT_NE(drive, nullptr);
    EXPECT_FALSE(drive->SwitchTruck(Terrain(), true));
    EXPECT_EQ(Driven(), driven);
    Frames(30);
    EXPECT_EQ(Driven(), driven);
    EXPECT_TRUE(Driven()->HasSoundMotion());
    EXPECT_FALSE(qmtest::HasLine(later.Lines(), "its class no longer builds")) << later.Text();
    Stop();
    pugi::xml_document user;
    EXPECT_LT(Distance(SavedPlace(SavedDefault(user), "second"), stood), 1e-3f);
}

// A truck asked for its place every frame while it stands at no place keeps
// its last one and says so once, and once more only after it stood somewhere
// in between: data that leaves it there cannot flood the log.
TEST_F(LevelLifecycle, ATruckAtNoPlaceIsLoggedOnceUntilItStandsSomewhereAgain) {
    StartGame();
    EnterLevel();
    Frames(10);
    gravik::GLOBAL_TRUCK_DATA* record = Record("first");
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->truck, Driven());
    pk::RigidBody* body = Driven()->GetRootBody();
    const pk::Transform sound = body->GetTransform();
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        body->SetTransform(pk::Transform{{0, 0, 0, 1}, {NAN, INFINITY, NAN}});
        const pm::Vec3 kept = At(record->tmStored);
        {
            qmtest::LogCapture log;
            for (int frame = 0; frame < 50; ++frame) record->vStoreTransform();
            EXPECT_EQ(qmtest::CountLines(log.Lines(), "Quagmor| Truck 'first' stands at no place, keeping its last one"),
                      1)
                << log.Text();
        }
        EXPECT_EQ(At(record->tmStored), kept);
        // Standing again 3 m along, it is followed there.
        pk::Transform moved = sound;
        moved.translation.x += 3.0f * float(round);
        body->SetTransform(moved);
        record->vStoreTransform();
        pm::Matrix standing;
        Driven()->GetWorldMatrix(&standing, true);
        EXPECT_EQ(At(record->tmStored), At(standing));
        EXPECT_GT(std::fabs(record->tmStored._41 - kept.x), 2.9f);
    }
}

// What the player's file and the configuration hold at the exit is finite,
// whatever the game held: a truck whose pose is no number keeps its last
// place, an hour that is none is left out, each logged, and the next start
// takes that place and the day's default hour.
TEST_F(LevelLifecycle, ThePlayersFileNeverHoldsANumberThatIsNotFinite) {
    StartGame();
    EnterLevel();
    Frames(10);
    Driven()->GetRootBody()->SetTransform(pk::Transform{{0, 0, 0, 1}, {NAN, INFINITY, NAN}});
    Logic()->m_DayTime = NAN;
    {
        qmtest::LogCapture log;
        Stop();
        EXPECT_TRUE(qmtest::HasLine(log.Lines(), "Quagmor| Truck 'first' stands at no place, keeping its last one"));
        EXPECT_TRUE(qmtest::HasLine(log.Lines(), "XML,| Not writing DayTime: value nan is not finite"));
    }
    for (const char* file : {"UserConfig.xml", "Config.xml"}) {
        std::ifstream in(m_Env.WriteDir() / file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(text.empty()) << file;
        for (const char* word : {"nan", "inf"}) EXPECT_EQ(text.find(word), std::string::npos) << file << "\n" << text;
    }
    qmtest::LogCapture log;
    StartGame();
    Frame();
    ASSERT_NE(Driven(), nullptr);
    EXPECT_LT(Distance(Position(Driven()), At(Locator("start_first"))), 1.5f);
    EXPECT_NEAR(Logic()->m_DayTime, GAME_LOGIC::kStartDayTime, 0.01f);
}

}  // namespace
