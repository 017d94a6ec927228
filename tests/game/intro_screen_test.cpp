// The intro and help overlays on the demo level with keys injected into the
// input manager: the level start puts the intro up, which holds the game
// paused until Enter, a first launch follows it with the help, which goes
// once the driven truck has moved more than 2 m or the truck goes into the
// garage; the game menu's Help and the status display's help button open
// the help through the hooks the game installs; the menu key does nothing
// over the intro and puts the help away as it opens the menu.
#include <gtest/gtest.h>

#include <cfloat>

#include "game/drive_logic.h"
#include "game/intro_screen.h"
#include "gui/dialog_game_menu.h"
#include "gui/dialog_language.h"
#include "gui/intro_overlay.h"
#include "input/input_manager.h"
#include "platform/app/messages.h"
#include "tests/game/keyed_level_game.h"
#include "vehicles/drive_cabin_ui.h"
#include "vehicles/model_ui.h"

namespace {

using namespace gravik;
namespace vk = papp::vk;

class IntroScreen : public qmtest::KeyedLevelGame {
protected:
    // The level has started: its intro is up.
    void SetUp() override {
        KeyedLevelGame::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_NE(Driven(), nullptr);
    }
    // The intro passed as on a later launch, and the truck settled on its wheels.
    void IntoLevel() {
        m_Game->GetProgress().m_FirstLaunch = false;
        Tap(vk::Return);
        for (int32_t i = 0; i < kWarmUpFrameCap && IsIntroShown(); ++i) Frame();
        ASSERT_FALSE(IsIntroOrHelpShown());
        Frames(90);
        m_Game->GetProgress().m_FirstLaunch = true;
    }
    void TearDown() override {
        CloseIntroScreen(true);
        KeyedLevelGame::TearDown();
    }
    // As a level start shows it: one pause of its own, the backdrop wanted.
    void ShowIntro() {
        Logic()->m_BackdropTarget = 1.0f;
        m_Game->SetPaused(true);
        OpenIntroScreen();
    }
    static bool HelpShown() { return IsIntroOrHelpShown() && !IsIntroShown(); }
    // The driven truck put down this far along x from where the help took it.
    void MoveFromTaken(float metres) {
        const pm::Vec3 taken = GetIntroScreenState()->m_TruckPosition;
        pm::Matrix m;
        Driven()->GetWorldMatrix(&m, false);
        m._41 = taken.x + metres;
        m._42 = taken.y;
        m._43 = taken.z;
        Driven()->MoveTo(m);
    }
};

TEST_F(IntroScreen, FirstLaunchShowsTheIntroUntilEnterThenTheHelpUntilTheTruckHasMovedTwoMetres) {
    ASSERT_TRUE(m_Game->GetProgress().m_FirstLaunch) << "a fresh profile is a first launch";
    // The level start's own intro, with one pause of its own and the backdrop wanted.
    ASSERT_TRUE(IsIntroShown());
    EXPECT_EQ(m_Game->GetPauseCount(), 1u);
    EXPECT_EQ(Logic()->m_BackdropTarget, 1.0f);
    const uint32_t pausesBefore = 0;
    const pm::Vec3 placed = Position(Driven());
    Frames(30);
    EXPECT_TRUE(IsIntroShown());
    EXPECT_TRUE(m_Game->IsPaused());
    EXPECT_EQ(Position(Driven()).y, placed.y) << "the truck waits for the player";
    EXPECT_NE(DIALOG_LANGUAGE::GetInstance(), nullptr);
    // Other keys leave it up; so does the menu key.
    Tap(vk::Space);
    Tap(vk::Escape);
    EXPECT_TRUE(IsIntroShown());
    EXPECT_EQ(DIALOG_GAME_MENU::GetInstance(), nullptr);

    Tap(vk::Return);
    ASSERT_TRUE(HelpShown());
    EXPECT_EQ(m_Game->GetPauseCount(), pausesBefore);
    EXPECT_EQ(Logic()->m_BackdropTarget, 0.0f);
    EXPECT_NE(DIALOG_LANGUAGE::GetInstance(), nullptr);
    const pm::Vec3 taken = GetIntroScreenState()->m_TruckPosition;
    EXPECT_NE(taken.x, FLT_MAX);

    MoveFromTaken(1.99f);
    UpdateIntroScreen();
    EXPECT_TRUE(HelpShown()) << "1.99 m is not yet driving";
    MoveFromTaken(2.01f);
    UpdateIntroScreen();
    EXPECT_FALSE(IsIntroOrHelpShown());
    EXPECT_EQ(DIALOG_LANGUAGE::GetInstance(), nullptr);
    EXPECT_EQ(m_Game->GetPauseCount(), pausesBefore);
}

TEST_F(IntroScreen, LaterLaunchesCloseTheIntroWithoutTheHelp) {
    m_Game->GetProgress().m_FirstLaunch = false;
    const uint32_t pausesBefore = 0;
    ASSERT_TRUE(IsIntroShown());
    // Enter before the level's effects are built behind the intro: the level
    // stays paused under it while its bar fills, a slice of the warm-up a
    // frame, and then it goes by itself.
    Tap(vk::Return);
    int32_t frames = 1;
    float shown = 0;
    for (; frames < kWarmUpFrameCap && IsIntroShown(); ++frames) {
        ASSERT_TRUE(m_Game->IsPaused());
        EXPECT_GE(GetIntroScreenState()->m_WarmUpProgress, shown) << "frame " << frames;
        shown = GetIntroScreenState()->m_WarmUpProgress;
        Frame();
    }
    EXPECT_EQ(LogCount("Info,Effect| Warmed up behind the intro in"), 1);
    EXPECT_FALSE(IsIntroOrHelpShown());
    EXPECT_EQ(m_Game->GetPauseCount(), pausesBefore);
}

TEST_F(IntroScreen, AForcedCloseSkipsTheHelpAndStillGivesThePauseBack) {
    IntoLevel();
    const uint32_t pausesBefore = m_Game->GetPauseCount();
    ShowIntro();
    EXPECT_EQ(CloseIntroScreen(true), 0);
    EXPECT_FALSE(IsIntroOrHelpShown());
    EXPECT_EQ(m_Game->GetPauseCount(), pausesBefore);
    EXPECT_EQ(Logic()->m_BackdropTarget, 0.0f);
    // Closing the help changes neither pause nor backdrop.
    OpenHelpScreen();
    CloseIntroScreen(true);
    EXPECT_EQ(m_Game->GetPauseCount(), pausesBefore);
}

TEST_F(IntroScreen, HelpOpenedWithoutATruckTakesThePositionOnTheFirstUpdateThatFindsOne) {
    IntoLevel();
    // The drive logic without a driven truck, as after the scout has left the level.
    Drive()->DeleteActiveTruck(Terrain());
    ASSERT_EQ(Driven(), nullptr);
    OpenHelpScreen();
    EXPECT_EQ(GetIntroScreenState()->m_TruckPosition.x, FLT_MAX);
    UpdateIntroScreen();
    EXPECT_EQ(GetIntroScreenState()->m_TruckPosition.x, FLT_MAX);
    // The parked hauler becomes the driven truck.
    ASSERT_TRUE(Drive()->SwitchTruck(Terrain(), true));
    ASSERT_NE(Driven(), nullptr);
    UpdateIntroScreen();
    ASSERT_TRUE(HelpShown());
    const pm::Vec3 taken = GetIntroScreenState()->m_TruckPosition;
    EXPECT_EQ(taken.x, Position(Driven()).x);
    EXPECT_EQ(taken.z, Position(Driven()).z);
    // The first update only took it: the next one decides.
    MoveFromTaken(2.01f);
    UpdateIntroScreen();
    EXPECT_FALSE(IsIntroOrHelpShown());
}

TEST_F(IntroScreen, TheGameMenusHelpOpensTheHelpAndTheMenuKeyPutsItAway) {
    IntoLevel();
    Tap(vk::Escape);
    DIALOG_GAME_MENU* menu = DIALOG_GAME_MENU::GetInstance();
    ASSERT_NE(menu, nullptr);
    menu->OnEvent(EVENT_BUTTON_CLICKED, DIALOG_GAME_MENU::BUTTON_HELP,
                  menu->GetDialog()->GetControl(DIALOG_GAME_MENU::BUTTON_HELP));
    Frame();
    EXPECT_EQ(DIALOG_GAME_MENU::GetInstance(), nullptr);
    ASSERT_TRUE(HelpShown());
    EXPECT_NE(DIALOG_LANGUAGE::GetInstance(), nullptr);
    EXPECT_FALSE(m_Game->IsPaused());

    Tap(vk::Escape);
    EXPECT_NE(DIALOG_GAME_MENU::GetInstance(), nullptr);
    EXPECT_FALSE(IsIntroOrHelpShown());
}

// The first launch's help and the one the status display opens: the garage
// key puts either away as the truck goes in, since it explains panels the
// garage hides; out of the garage it stays away.
TEST_F(IntroScreen, TheGarageKeyPutsTheHelpAwayAsTheTruckGoesIn) {
    Tap(vk::Return);
    for (int32_t i = 0; i < kWarmUpFrameCap && IsIntroShown(); ++i) Frame();
    ASSERT_TRUE(HelpShown()) << "a first launch shows the help after the intro";
    Tap(DRIVE_LOGIC::kGarageKey);
    ASSERT_NE(Drive()->GetGarage(), nullptr);
    EXPECT_FALSE(IsIntroOrHelpShown());
    EXPECT_EQ(DIALOG_LANGUAGE::GetInstance(), nullptr);
    Tap(DRIVE_LOGIC::kGarageKey);
    ASSERT_EQ(Drive()->GetGarage(), nullptr);
    EXPECT_FALSE(IsIntroOrHelpShown());

    MODEL_TRUCK_STATUS* status = Drive()->GetCabinUI()->GetStatusDisplay();
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->Click(150, 94));  // the help button
    ASSERT_TRUE(HelpShown());
    Tap(DRIVE_LOGIC::kGarageKey);
    ASSERT_NE(Drive()->GetGarage(), nullptr);
    EXPECT_FALSE(IsIntroOrHelpShown());
}

// In the garage the help is not shown, whichever way it is asked for: the
// game menu's Help is greyed, and the menu's hook and the status display's
// button open nothing. Out of the garage the menu's Help opens it again.
TEST_F(IntroScreen, InTheGarageTheHelpIsNotShownHoweverItIsAskedFor) {
    IntoLevel();
    Tap(DRIVE_LOGIC::kGarageKey);
    ASSERT_NE(Drive()->GetGarage(), nullptr);
    Tap(vk::Escape);
    DIALOG_GAME_MENU* menu = DIALOG_GAME_MENU::GetInstance();
    ASSERT_NE(menu, nullptr);
    UI_CONTROL* help = menu->GetDialog()->GetControl(DIALOG_GAME_MENU::BUTTON_HELP);
    ASSERT_NE(help, nullptr);
    EXPECT_FALSE(help->GetEnabled()) << "the menu offers the help over the garage";
    ASSERT_NE(GetGameMenuHooks().openHelpScreen, nullptr);
    GetGameMenuHooks().openHelpScreen();
    EXPECT_FALSE(IsIntroOrHelpShown());
    Tap(vk::Escape);
    ASSERT_EQ(DIALOG_GAME_MENU::GetInstance(), nullptr);
    ASSERT_NE(Drive()->GetGarage(), nullptr);
    const CABIN_UI_LINKS& links = Drive()->GetCabinUI()->m_Links;
    ASSERT_TRUE(links.m_OpenHelp);
    links.m_OpenHelp();
    Frame();
    EXPECT_FALSE(IsIntroOrHelpShown());
    EXPECT_TRUE(HelpBoxesOnScreen().empty());
    EXPECT_EQ(DIALOG_LANGUAGE::GetInstance(), nullptr);

    Tap(DRIVE_LOGIC::kGarageKey);
    ASSERT_EQ(Drive()->GetGarage(), nullptr);
    Tap(vk::Escape);
    menu = DIALOG_GAME_MENU::GetInstance();
    ASSERT_NE(menu, nullptr);
    help = menu->GetDialog()->GetControl(DIALOG_GAME_MENU::BUTTON_HELP);
    EXPECT_TRUE(help->GetEnabled());
    menu->OnEvent(EVENT_BUTTON_CLICKED, DIALOG_GAME_MENU::BUTTON_HELP, help);
    Frame();
    EXPECT_TRUE(HelpShown());
}

TEST_F(IntroScreen, TheStatusDisplaysHelpButtonOpensAndClosesTheHelp) {
    IntoLevel();
    MODEL_TRUCK_STATUS* status = Drive()->GetCabinUI()->GetStatusDisplay();
    ASSERT_NE(status, nullptr);
    // The middle of the help button on the display's face.
    EXPECT_TRUE(status->Click(150, 94));
    ASSERT_TRUE(HelpShown());
    EXPECT_EQ(GetIntroScreenState()->m_TruckPosition.x, Position(Driven()).x);
    EXPECT_TRUE(status->Click(150, 94));
    EXPECT_FALSE(IsIntroOrHelpShown());
}

TEST_F(IntroScreen, TheHelpOpenedOverTheIntroTakesItsPlaceAndGivesItsPauseBack) {
    ASSERT_TRUE(IsIntroShown());
    ASSERT_EQ(m_Game->GetPauseCount(), 1u);
    MODEL_TRUCK_STATUS* status = Drive()->GetCabinUI()->GetStatusDisplay();
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->Click(150, 94));  // the help button
    ASSERT_TRUE(HelpShown());
    EXPECT_EQ(m_Game->GetPauseCount(), 0u);
    EXPECT_EQ(Logic()->m_BackdropTarget, 0.0f);
    EXPECT_NE(DIALOG_LANGUAGE::GetInstance(), nullptr);
}

TEST_F(IntroScreen, ALevelChangeClosesTheIntroAndGivesItsPauseBack) {
    ASSERT_TRUE(m_Game->GetProgress().m_FirstLaunch);
    ASSERT_TRUE(IsIntroShown());
    const uint32_t pausesBefore = 0;
    Logic()->CloseLevel();
    EXPECT_FALSE(IsIntroOrHelpShown());
    EXPECT_EQ(m_Game->GetPauseCount(), pausesBefore);
}

}  // namespace
