// The drive logic on the demo level: the driven truck kept inside the level,
// the start lock, trailers coupled and uncoupled by key through the
// catalogue's answer, the start locators, the truck switch, the driving input
// switched off under the game menu, and the cabin letting go of the truck
// before a level close deletes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "engine/localisation.h"
#include "game/drive_camera.h"
#include "gui/dialog_game_menu.h"
#include "gui/drive_gui.h"
#include "input/input_manager.h"
#include "platform/app/app.h"
#include "render/scene.h"
#include "scripting/lua_vm.h"
#include "tests/game/level_game.h"
#include "vehicles/drive_cabin_ui.h"
#include "vehicles/model_ui.h"

namespace {

using gravik::DRIVE_LOGIC;
using gravik::TRAILER_COUPLING_CANDIDATE;
using gravik::TRUCK;

std::set<uint8_t> g_Pressed;
bool KeyDown(uint8_t key) { return g_Pressed.count(key) != 0; }
bool KeyPressed(uint8_t key) { return g_Pressed.count(key) != 0; }

class DriveLogic : public qmtest::LevelGame {
protected:
    void SetUp() override {
        LevelGame::SetUp();
        g_Pressed.clear();
        StartGame();
        gravik::GAME_INPUT_MANAGER::GetInstance()->SetKeySource({KeyDown, KeyPressed});
        EnterLevel();
        ASSERT_NE(Driven(), nullptr);
    }
    // One frame with the trailer key pressed.
    void PressTrailerKey() {
        g_Pressed.insert(gravik::GAME_INPUT_MANAGER::GetInstance()->GetKeyTable()[gravik::ACTION_TRAILER].first);
        Frame();
        g_Pressed.clear();
    }
    gravik::TERRAIN_PARTITION& Partition() { return *Terrain()->partition; }
    static pm::Matrix World(const TRUCK* t) {
        pm::Matrix m;
        t->GetWorldMatrix(&m, true);
        return m;
    }
    // A trailer record beside the driven truck: metres behind it along its
    // back, and to its side.
    TRUCK* AddTrailer(const char* name, float behind, float side = 0) {
        pm::Matrix at = World(Driven());
        const pm::Vec3 back{-at._11, -at._12, -at._13}, across{at._31, at._32, at._33};
        const pm::Vec3 p = pm::Vec3(at._41, at._42 + 0.5f, at._43) + back * behind + across * side;
        at._41 = p.x;
        at._42 = p.y;
        at._43 = p.z;
        Partition().AddTruck("default_trailer", {}, name, at);
        gravik::GLOBAL_TRUCK_DATA* record = Partition().FindTruck(name);
        EXPECT_NE(record, nullptr);
        EXPECT_TRUE(record->Acquire(Partition()));  // alive, as the blocks around would hold it
        return record->truck;
    }
    // The catalogue's answer: every trailer (not a truck that drives) fits
    // at its front, 3 m behind the tractor's origin.
    void AcceptTrailers(std::vector<std::string> refused = {}) {
        Drive()->SetCouplingCheck([this, refused](TRUCK* tractor, TRUCK* trailer, TRAILER_COUPLING_CANDIDATE& c) {
            checked.push_back(trailer);
            EXPECT_EQ(tractor, Driven());
            if (!trailer->m_Template->IsTrailer()) return false;
            c.tractorPivot = {-3, 0.8f, 0};
            c.trailerPivot = {4, 0.8f, 0};
            for (const std::string& r : refused)
                if (c.record->szName == r) c.refusal = "needs a tractor unit";
            return true;
        });
    }
    std::vector<TRUCK*> checked;
};

TEST_F(DriveLogic, ATruckPastTheBorderIsPutBackEightInsideKeepingItsHeadingAndOneTooLowIsLifted) {
    const gravik::QMG_BLOCKS& grid = Terrain()->qmg.blocks;
    struct Case {
        float x, y, z;
        float wantX, wantY, wantZ;
    };
    // Places relative to the level's south-west corner.
    const float west = grid.minXZ[0], south = grid.minXZ[1], east = west + grid.sizeXZ[0];
    const float x = west + 100, z = south + 100;
    const Case cases[] = {
        {west - 12, 30, z, west + 8, 30, z},   // west, high up
        {east + 5, 30, z, east - 8, 30, z},    // east
        {x, 30, south - 3, x, 30, south + 8},  // south
        {x, -30, z, x, -8, z},                 // under the level
    };
    for (const Case& c : cases) {
        pm::Matrix at = World(Driven());
        at._41 = c.x;
        at._42 = c.y;
        at._43 = c.z;
        Driven()->MoveTo(at);
        Frame();
        const pm::Matrix after = World(Driven());
        EXPECT_NEAR(after._41, c.wantX, 0.01f) << c.x;
        EXPECT_NEAR(after._43, c.wantZ, 0.01f) << c.z;
        // One physics step of falling at most, before the drive logic's turn.
        EXPECT_NEAR(after._42, c.wantY, c.y < -8 ? 0.005f : 0.05f) << c.y;
        EXPECT_NEAR(after._11, at._11, 0.01f);
        EXPECT_NEAR(after._13, at._13, 0.01f);
    }
}

// The intro holds the game paused over the level's start, for as long as the
// player looks at it: the start lock waits for it to close.
class StartLockBehindTheIntro : public qmtest::LevelGame {};

TEST_F(StartLockBehindTheIntro, TheStartLockCountsFromTheIntrosClose) {
    StartGame();
    Frame();
    ASSERT_TRUE(gravik::IsIntroShown());
    ASSERT_NE(Drive(), nullptr);
    Frames(600);
    ASSERT_TRUE(gravik::IsIntroShown());
    EXPECT_EQ(Drive()->GetPedalLock(), 1);
    EXPECT_FALSE(Drive()->IsStartCountdownDone());
    EXPECT_EQ(LogCount("Info,Quagmor| Start lock released."), 0);
    PassIntro();
    Frames(239);
    EXPECT_EQ(Drive()->GetPedalLock(), 1);
    EXPECT_EQ(Drive()->GetHandbrakeLock(), 1);
    Frames(2);
    EXPECT_EQ(Drive()->GetPedalLock(), 0);
    EXPECT_EQ(Drive()->GetHandbrakeLock(), 0);
    EXPECT_EQ(LogCount("Info,Quagmor| Start lock released."), 1);
}

// The lock counts the player's seconds: its four run from the intro's close,
// and stand still while the game menu pauses the game.
TEST_F(DriveLogic, TheStartLockHoldsThePedalsAndTheHandbrakeForFourSecondsOfPlayWithTheTruckFree) {
    EXPECT_EQ(Drive()->GetPedalLock(), 1);
    EXPECT_EQ(Drive()->GetHandbrakeLock(), 1);
    // Free to roll and steer: not held in place, and active.
    EXPECT_FALSE(Driven()->m_Fixed);
    EXPECT_TRUE(Driven()->m_Flags & TRUCK::TRUCK_ACTIVE);
    const uint8_t menuKey = gravik::GAME_INPUT_MANAGER::GetInstance()->GetKeyTable()[gravik::ACTION_MENU].first;
    auto pressMenuKey = [&] {
        g_Pressed.insert(menuKey);
        Frame();
        g_Pressed.clear();
    };
    // Two seconds of play, then ten under the menu.
    Frames(120);
    pressMenuKey();
    ASSERT_TRUE(m_Game->IsPaused());
    Frames(600);
    EXPECT_EQ(Drive()->GetPedalLock(), 1);
    EXPECT_FALSE(Drive()->IsStartCountdownDone());
    pressMenuKey();
    ASSERT_FALSE(m_Game->IsPaused());
    // The frame that opened the menu played, the one that closed it did not:
    // 239 frames of 1/60 s played, then four seconds are past.
    Frames(118);
    EXPECT_EQ(Drive()->GetPedalLock(), 1);
    EXPECT_FALSE(Drive()->IsStartCountdownDone());
    Frames(2);
    EXPECT_EQ(Drive()->GetPedalLock(), 0);
    EXPECT_EQ(Drive()->GetHandbrakeLock(), 0);
    EXPECT_TRUE(Drive()->IsStartCountdownDone());
    EXPECT_EQ(LogCount("Info,Quagmor| Start lock released."), 1);
    Frames(60);
    EXPECT_EQ(Drive()->GetPedalLock(), 0);  // never below 0
}

// A slow machine feeds the game at most 0.05 s a frame: at 4 frames a second
// four seconds of that time are 80 frames, 20 s of the player's. The lock
// counts the clock's seconds then (each frame here as -constantframetime
// gives it), after the intro and after each truck switch, and the screen
// counts them down in the player's language.
TEST_F(DriveLogic, OnASlowMachineTheStartLockHoldsFourSecondsOfTheClockAndTheScreenCountsThemDown) {
    gravik::LoadLanguages();
    struct CASE {
        const char* what;
        float frame;  ///< (s) each
        const char* language;
        bool second;  // the truck driven
        int frames;   // until the lock lets go, that frame counted
        const wchar_t* first;
        const wchar_t* last;  // in the frame before it lets go
    };
    const CASE cases[] = {
        {"the level's start, 4 frames a second", 0.25f, "en", false, 17, L"Starting up – drive in 4 s",
         L"Starting up – drive in 1 s"},
        {"a switch to the hauler, 1 frame a second", 1.0f, "de", true, 5, L"Startvorgang – losfahren in 3 s",
         L"Startvorgang – losfahren in 1 s"},
        {"back to the scout, 8 frames a second", 0.125f, "en", false, 33, L"Starting up – drive in 4 s",
         L"Starting up – drive in 1 s"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        gravik::SetLanguage(c.language);
        if (c.second != Drive()->IsUsingSecondTruck()) {
            ASSERT_TRUE(Drive()->SwitchTruck(Terrain(), c.second));
        }
        ASSERT_FALSE(Drive()->IsStartCountdownDone());
        std::vector<std::wstring> notices;
        while (!Drive()->IsStartCountdownDone() && notices.size() < 200) {
            EXPECT_EQ(Drive()->GetPedalLock(), 1);
            Frame(c.frame);
            notices.push_back(Drive()->GetDriveGui()->GetNotice());
        }
        ASSERT_EQ(int(notices.size()), c.frames);
        EXPECT_EQ(Drive()->GetPedalLock(), 0);
        EXPECT_EQ(Drive()->GetHandbrakeLock(), 0);
        EXPECT_EQ(notices.front(), c.first);
        EXPECT_EQ(notices[notices.size() - 2], c.last);
        EXPECT_EQ(notices.back(), L"") << "the notice stays after the lock let go";
        // The seconds shown never rise.
        for (size_t i = 1; i + 1 < notices.size(); ++i) EXPECT_LE(notices[i], notices[i - 1]) << i;
    }
}

// The Pause key stops the framework's clock: the screen says the game is
// paused, the clock's stop button is lit, the start lock waits; the key
// again takes all of it back.
TEST_F(DriveLogic, PausedByThePlayerTheScreenSaysSoAndTheStartLockWaits) {
    gravik::LoadLanguages();
    gravik::SetLanguage("de");
    Frames(66);
    const std::wstring counting = Drive()->GetDriveGui()->GetNotice();
    EXPECT_EQ(counting, L"Startvorgang – losfahren in 3 s");
    const gravik::CABIN_UI_LINKS& links = Drive()->GetCabinUI()->m_Links;
    ASSERT_TRUE(links.m_IsGamePaused);
    EXPECT_FALSE(links.m_IsGamePaused());
    struct FRAMEWORK_PAUSE {
        FRAMEWORK_PAUSE() { papp::Pause(true, false); }
        ~FRAMEWORK_PAUSE() { papp::Pause(false, false); }
    };
    {
        FRAMEWORK_PAUSE pause;
        // As the framework's frames come while its clock stands: no time in them.
        for (int i = 0; i < 600; ++i) Frame(0.0f);
        EXPECT_TRUE(m_Game->IsPaused());
        EXPECT_EQ(Drive()->GetDriveGui()->GetNotice(), L"Pausiert – zum Weiterspielen Pause drücken");
        EXPECT_TRUE(links.m_IsGamePaused());
        EXPECT_FALSE(Drive()->IsStartCountdownDone());
    }
    Frame();
    EXPECT_FALSE(m_Game->IsPaused());
    EXPECT_EQ(Drive()->GetDriveGui()->GetNotice(), counting);
    EXPECT_FALSE(links.m_IsGamePaused());
    // 66 frames played, 1 back from the pause: 173 more make four seconds, the one after lets go.
    Frames(172);
    EXPECT_FALSE(Drive()->IsStartCountdownDone());
    Frames(2);
    EXPECT_TRUE(Drive()->IsStartCountdownDone());
    EXPECT_EQ(Drive()->GetDriveGui()->GetNotice(), L"");
}

TEST_F(DriveLogic, TheTrailerKeyCouplesTheNearestFittingTrailerAndAgainLetsItGoFixedWhereItStands) {
    AcceptTrailers();
    // Their fronts 1 m and 3 m off the hitch point.
    TRUCK* farther = AddTrailer("trailer_far", 10.0f, 1.0f);
    TRUCK* nearer = AddTrailer("trailer_near", 6.0f, -1.0f);
    Frame();
    // Both seen; the driven truck's own record is listed but never fits and is never asked about.
    // Its own record, the parked hauler and the level's trailer behind it too.
    ASSERT_EQ(Drive()->GetCandidates().size(), 5u);
    for (const TRAILER_COUPLING_CANDIDATE& c : Drive()->GetCandidates())
        EXPECT_EQ(c.compatible, c.record->szName.rfind("trailer", 0) == 0) << c.record->szName;
    for (TRUCK* t : checked) EXPECT_NE(t, Driven());

    PressTrailerKey();
    ASSERT_EQ(Driven()->m_Trailer, nearer);
    EXPECT_EQ(Drive()->GetTrailerRecordName(), "trailer_near");
    EXPECT_FALSE(nearer->m_Fixed);
    EXPECT_TRUE(farther->m_Fixed);

    PressTrailerKey();
    EXPECT_EQ(Driven()->m_Trailer, nullptr);
    EXPECT_EQ(nearer->m_Tractor, nullptr);
    EXPECT_TRUE(nearer->m_Fixed);
    EXPECT_TRUE(Drive()->GetTrailerRecordName().empty());
    // Still in the level.
    EXPECT_NE(Partition().FindTruck("trailer_near"), nullptr);
}

TEST_F(DriveLogic, ARefusedTrailerIsNeverCoupledAndWithoutAnAnswerNoneIs) {
    TRUCK* nearer = AddTrailer("trailer_near", 6.0f);
    TRUCK* farther = AddTrailer("trailer_far", 10.0f, 3.0f);
    // No catalogue answer: nothing fits, the key does nothing.
    Frame();
    PressTrailerKey();
    EXPECT_EQ(Driven()->m_Trailer, nullptr);

    // The level's own trailer, parked further back, refused throughout.
    AcceptTrailers({"trailer", "trailer_near"});
    Frame();
    PressTrailerKey();
    EXPECT_EQ(Driven()->m_Trailer, farther);
    EXPECT_TRUE(nearer->m_Fixed);

    PressTrailerKey();
    AcceptTrailers({"trailer", "trailer_near", "trailer_far"});
    Frame();
    PressTrailerKey();
    EXPECT_EQ(Driven()->m_Trailer, nullptr);
}

// The trailer is the truck's that towed it: it stays coupled to it, held with
// it where they stand, while another is driven, and tows again once that truck
// is driven again; the truck driven now sees no trailer another tows.
TEST_F(DriveLogic, SwitchingTrucksKeepsTheCoupledTrailerOnItsTruckHeldWhereItStands) {
    AcceptTrailers();
    TRUCK* trailer = AddTrailer("trailer_near", 5.0f);
    Frame();
    PressTrailerKey();
    ASSERT_EQ(Driven()->m_Trailer, trailer);
    // Both settle onto the terrain's bodies first, the trailer rolling back
    // on the start's slope to the end of its coupling, still under the start
    // lock (the scout's handbrake on): what is measured is the switch.
    Frames(180);
    ASSERT_EQ(Drive()->GetHandbrakeLock(), 1);
    TRUCK* scout = Driven();
    const pm::Vec3 scoutAt = Position(scout);
    const pm::Vec3 trailerAt = Position(trailer);

    ASSERT_TRUE(Drive()->SwitchTruck(Terrain(), true));
    EXPECT_EQ(Drive()->GetActiveTruckName(), "second");
    EXPECT_EQ(Driven()->GetChassis()->m_AddonName, "hauler");
    // The trailer stays in the level, coupled to the scout, both held and not driven.
    ASSERT_NE(Partition().FindTruck("trailer_near"), nullptr);
    EXPECT_EQ(Partition().FindTruck("trailer_near")->truck, trailer);
    EXPECT_EQ(trailer->m_Tractor, scout);
    EXPECT_EQ(scout->m_Trailer, trailer);
    EXPECT_TRUE(trailer->m_Fixed);
    EXPECT_FALSE(trailer->m_Flags & TRUCK::TRUCK_ACTIVE);
    EXPECT_TRUE(Drive()->GetTrailerRecordName().empty());
    EXPECT_EQ(Drive()->GetTrailerRecordName("first"), "trailer_near");
    // The scout stays, inactive and fixed.
    EXPECT_TRUE(scout->m_Fixed);
    EXPECT_FALSE(scout->m_Flags & TRUCK::TRUCK_ACTIVE);
    Frames(30);
    EXPECT_LT(pm::Vec3Length(Position(scout) - scoutAt), 0.1f);
    EXPECT_LT(pm::Vec3Length(Position(trailer) - trailerAt), 0.1f);
    // A new start lock for the new truck, and the scout's trailer is no candidate of its.
    EXPECT_EQ(Drive()->GetPedalLock(), 1);
    for (const TRAILER_COUPLING_CANDIDATE& c : Drive()->GetCandidates())
        EXPECT_FALSE(c.record->truck == trailer && c.compatible);

    // Back to the first, which tows it again, and a truck that is not there.
    EXPECT_TRUE(Drive()->SwitchTruck(Terrain(), false));
    EXPECT_EQ(Driven(), scout);
    EXPECT_EQ(scout->m_Trailer, trailer);
    EXPECT_FALSE(trailer->m_Fixed);
    EXPECT_TRUE(trailer->m_Flags & TRUCK::TRUCK_ACTIVE);
    EXPECT_EQ(Drive()->GetTrailerRecordName(), "trailer_near");
    ASSERT_TRUE(Partition().RemoveTruck("second"));
    EXPECT_FALSE(Drive()->SwitchTruck(Terrain(), true));
    EXPECT_EQ(Driven(), scout);
}

TEST_F(DriveLogic, AStartLocatorWithATruckOnItIsTakenAndTheNextFreeOneGiven) {
    pm::Matrix first, second, free;
    ASSERT_TRUE(gravik::FindTruckStartPosition(first, Terrain(), "start_first"));
    ASSERT_TRUE(gravik::FindTruckStartPosition(second, Terrain(), "start_second"));
    // Both taken by the level's two trucks.
    EXPECT_FALSE(gravik::FindTruckStartPosition(free, Terrain(), nullptr));
    EXPECT_EQ(LogCount("Info,Quagmor| Could not find start pos for truck"), 1);
    EXPECT_EQ(free._41, 1.0f * pm::MatrixIdentity()._41);
    ASSERT_TRUE(Partition().RemoveTruck("second"));
    ASSERT_TRUE(gravik::FindTruckStartPosition(free, Terrain(), nullptr));
    EXPECT_FLOAT_EQ(free._41, second._41);
    EXPECT_FLOAT_EQ(free._43, second._43);
    // The driven truck moved off the first: that one is free again, and comes first.
    pm::Matrix away = World(Driven());
    away._41 += 30;
    Driven()->MoveTo(away);
    Frame();
    ASSERT_TRUE(gravik::FindTruckStartPosition(free, Terrain(), nullptr));
    EXPECT_FLOAT_EQ(free._41, first._41);
    // An unknown name.
    EXPECT_FALSE(gravik::FindTruckStartPosition(free, Terrain(), "start_third"));
}

// The menu key opens the game menu over the drive: the cabin panels leave the
// view, an open rescue question closes, the camera lets the mouse go and the
// in-drive messages hide. The key again closes the menu and gives the panels
// and the messages back.
TEST_F(DriveLogic, TheGameMenuSwitchesTheDrivingInputOffAndClosingItSwitchesItOnAgain) {
    gravik::SCENE* ui = m_Game->GetSecondScene();
    gravik::DRIVE_CABIN_UI* cabin = Drive()->GetCabinUI();
    gravik::MODEL_TRUCK_STATUS* status = cabin->GetStatusDisplay();
    gravik::MODEL_TIME_CONTROL* clock = cabin->GetTimeControl();
    ASSERT_NE(status, nullptr);
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(status->m_Scene, ui);
    EXPECT_EQ(clock->m_Scene, ui);
    EXPECT_TRUE(status->Click(107, 94));  // the rescue button
    ASSERT_NE(status->GetRescuePrompt(), nullptr);
    Drive()->GetCamera()->SetCursorCaptured(true);
    const uint8_t menuKey = gravik::GAME_INPUT_MANAGER::GetInstance()->GetKeyTable()[gravik::ACTION_MENU].first;
    auto pressMenuKey = [&] {
        g_Pressed.insert(menuKey);
        Frame();
        g_Pressed.clear();
    };

    pressMenuKey();
    ASSERT_NE(gravik::DIALOG_GAME_MENU::GetInstance(), nullptr);
    EXPECT_TRUE(m_Game->IsPaused());
    EXPECT_EQ(status->m_Scene, nullptr);
    EXPECT_EQ(clock->m_Scene, nullptr);
    EXPECT_EQ(status->GetRescuePrompt(), nullptr);
    EXPECT_FALSE(Drive()->GetCamera()->m_CursorCaptured);
    EXPECT_FALSE(Drive()->GetDriveGui()->AreDialogsVisible());
    Frames(3);
    EXPECT_EQ(status->m_Scene, nullptr) << "hidden while the menu is up";

    pressMenuKey();
    EXPECT_EQ(gravik::DIALOG_GAME_MENU::GetInstance(), nullptr);
    EXPECT_FALSE(m_Game->IsPaused());
    EXPECT_EQ(cabin->GetStatusDisplay(), status);
    EXPECT_EQ(status->m_Scene, ui);
    EXPECT_EQ(clock->m_Scene, ui);
    EXPECT_EQ(ui->m_Models.size(), 2u) << "each panel in the view once";
    EXPECT_TRUE(Drive()->GetDriveGui()->AreDialogsVisible());
    EXPECT_FALSE(Drive()->GetCamera()->m_CursorCaptured) << "the capture waits for the next click";
}

// In the garage the mouse is the garage's and its truck arrows stand low in
// the view, where the time control floats while driving: the cabin's panels
// leave the view with F8, stay out while the game menu comes and goes over
// the garage, and come back when the garage is left.
TEST_F(DriveLogic, TheGarageKeepsTheCabinPanelsOutOfTheViewUntilItIsLeft) {
    gravik::SCENE* ui = m_Game->GetSecondScene();
    gravik::DRIVE_CABIN_UI* cabin = Drive()->GetCabinUI();
    gravik::MODEL* panels[2] = {cabin->GetStatusDisplay(), cabin->GetTimeControl()};
    ASSERT_NE(panels[0], nullptr);
    ASSERT_NE(panels[1], nullptr);
    auto press = [&](uint8_t key) {
        g_Pressed.insert(key);
        Frame();
        g_Pressed.clear();
    };
    const uint8_t menuKey = gravik::GAME_INPUT_MANAGER::GetInstance()->GetKeyTable()[gravik::ACTION_MENU].first;
    press(DRIVE_LOGIC::kGarageKey);
    ASSERT_NE(Drive()->GetGarage(), nullptr);
    for (const gravik::MODEL* panel : panels) EXPECT_EQ(panel->m_Scene, nullptr) << "in the garage";
    press(menuKey);
    ASSERT_NE(gravik::DIALOG_GAME_MENU::GetInstance(), nullptr);
    press(menuKey);
    ASSERT_EQ(gravik::DIALOG_GAME_MENU::GetInstance(), nullptr);
    ASSERT_NE(Drive()->GetGarage(), nullptr);
    for (const gravik::MODEL* panel : panels) EXPECT_EQ(panel->m_Scene, nullptr) << "the menu closed over the garage";
    press(DRIVE_LOGIC::kGarageKey);
    ASSERT_EQ(Drive()->GetGarage(), nullptr);
    for (const gravik::MODEL* panel : panels) EXPECT_EQ(panel->m_Scene, ui) << "back on the road";
    EXPECT_EQ(ui->m_Models.size(), 2u) << "each panel in the view once";
}

// What the cabin holds at the moment each truck's script hears of the
// truck's end; the truck scripts' "DeleteTruck" stands in for it.
std::vector<const TRUCK*> g_CabinTruckAtDelete;
int RecordCabinTruck(gravik::LUA_VM*) {
    const DRIVE_LOGIC* drive = DRIVE_LOGIC::GetInstance();
    g_CabinTruckAtDelete.push_back(drive ? drive->GetCabinUI()->GetTruck() : nullptr);
    return 0;
}

// Leaving a level deletes its trucks: the cabin must have let go of the
// driven one first, or its panels would read a truck that is gone.
TEST_F(DriveLogic, TheCabinLetsGoOfTheDrivenTruckBeforeALevelCloseDeletesIt) {
    for (const char* way : {"to the menu", "at the stop"}) {
        SCOPED_TRACE(way);
        if (!Driven()) {
            m_Game->RequestLevel("morvaska");
            Frame();
        }
        TRUCK* scout = Driven();
        ASSERT_NE(scout, nullptr);
        ASSERT_EQ(Drive()->GetCabinUI()->GetTruck(), scout);
        ASSERT_TRUE(m_Game->GetLuaVM()->RegisterFunction("DeleteTruck", RecordCabinTruck));
        g_CabinTruckAtDelete.clear();
        if (std::string(way) == "to the menu") {
            m_Game->RequestMainMenu();
            Frame();
            EXPECT_EQ(Drive(), nullptr);
        } else {
            Stop();
        }
        // The scout went (with the level, the parked hauler too), never held by the cabin.
        EXPECT_GE(g_CabinTruckAtDelete.size(), 1u);
        for (const TRUCK* held : g_CabinTruckAtDelete) EXPECT_EQ(held, nullptr);
    }
}

}  // namespace

namespace {

// The scout on the demo level's first start, left alone well past the start
// lock: it stays parked where it settled, its park brake on, and does not roll
// back down the start's slope into the parked hauler. Holding the accelerator
// then drives it off.
TEST_F(DriveLogic, LeftAloneTheScoutStaysParkedAfterTheStartLockAndDrivesOffOnTheAccelerator) {
    TRUCK* scout = Driven();
    Frames(150);  // settled on the ground, the lock holding it
    const pm::Vec3 settled = Position(scout);
    const pm::Matrix facing = World(scout);
    float furthest = 0;
    bool released = false;
    for (int i = 0; i < 20 * 60; ++i) {
        Frame();
        furthest = std::max(furthest, pm::Vec3Length(Position(scout) - settled));
        released |= !scout->m_Handbrake;
    }
    EXPECT_TRUE(Drive()->IsStartCountdownDone());
    EXPECT_FALSE(released) << "the park brake went off by itself";
    // Rolling away is metres in these 20 s; what the held handbrake still lets
    // creep is a few centimetres and is bounded by the parked-truck figures.
    EXPECT_LT(furthest, 0.15f) << "rolled away from where it stood";

    const uint8_t accelerate =
        gravik::GAME_INPUT_MANAGER::GetInstance()->GetKeyTable()[gravik::ACTION_ACCELERATE].first;
    g_Pressed.insert(accelerate);
    Frames(8 * 60);
    g_Pressed.clear();
    const pm::Vec3 moved = Position(scout) - settled;
    EXPECT_FALSE(scout->m_Handbrake);
    EXPECT_GT(pm::Vec3Dot(moved, pm::Vec3(facing._11, facing._12, facing._13)), 8.0f) << "did not drive off forward";
}

// The rescue puts the truck back at a start locator standing on its wheels:
// it settles there within a few centimetres of where it was put, its chassis
// at its resting height, and drives off on the accelerator.
TEST_F(DriveLogic, ARescuedTruckStandsOnItsWheelsAtTheStartAndDrivesOff) {
    TRUCK* scout = Driven();
    Frames(300);  // past the start lock, parked
    const float restHeight = Position(scout).y - gravik::GetTerrainHeight(Position(scout), Terrain()->qmg.blocks);
    // Somewhere else in the level, on its side.
    pm::Matrix away = pm::MatrixRotationX(1.6f) * World(scout);
    away._41 += 40;
    away._42 += 3;
    scout->MoveTo(away);
    Frames(120);
    ASSERT_TRUE(Partition().RemoveTruck("second"));  // the hauler's locator free for the rescue
    Frames(2);
    gravik::MODEL_TRUCK_STATUS* status = Drive()->GetCabinUI()->GetStatusDisplay();
    ASSERT_NE(status, nullptr);
    gravik::MODEL_TRUCK_STATUS::OnRescueAnswer(true, status);
    const pm::Vec3 put = Position(scout);
    Frames(180);
    const pm::Vec3 settled = Position(scout);
    const float ground = gravik::GetTerrainHeight(settled, Terrain()->qmg.blocks);
    EXPECT_NEAR(settled.y - ground, restHeight, 0.05f) << "not on its wheels";
    EXPECT_LT(pm::Vec3Length(pm::Vec3(settled.x - put.x, 0, settled.z - put.z)), 0.2f);
    EXPECT_GT(World(scout)._22, 0.9f) << "not upright";

    const pm::Matrix facing = World(scout);
    const uint8_t accelerate =
        gravik::GAME_INPUT_MANAGER::GetInstance()->GetKeyTable()[gravik::ACTION_ACCELERATE].first;
    g_Pressed.insert(accelerate);
    Frames(8 * 60);
    g_Pressed.clear();
    EXPECT_GT(pm::Vec3Dot(Position(scout) - settled, pm::Vec3(facing._11, facing._12, facing._13)), 8.0f)
        << "the rescued truck does not drive off";
}

}  // namespace
