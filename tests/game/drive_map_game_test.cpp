// The drive map in the running game on the demo level: the map key opens and
// closes it, Close Navigator closes it, a confirmed rescue puts the truck at
// its start and closes it, the question names the load while a truck is
// driven, its buttons and question read in the player's language, the game
// menu hides the map and closes its question, and the garage closes it and
// keeps it closed.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/localisation.h"
#include "gui/dialog_drive_map.h"
#include "gui/dialog_game_menu.h"
#include "gui/gui_system.h"
#include "gui/ui_controls.h"
#include "terrain/partition.h"
#include "tests/game/keyed_level_game.h"
#include "vehicles/drive_cabin_ui.h"

namespace {

using namespace gravik;
using V = DIALOG_VIEW_DRIVE_MAP;

class DriveMapInGame : public qmtest::KeyedLevelGame {
protected:
    void SetUp() override {
        KeyedLevelGame::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        PassIntro();
        ASSERT_NE(Driven(), nullptr);
    }
    DRIVE_CABIN_UI* Cabin() const { return Drive()->GetCabinUI(); }
    V* View() const { return Cabin()->GetMap() ? Cabin()->GetMap()->GetViewDialog() : nullptr; }
    uint8_t MapKey() const { return GAME_INPUT_MANAGER::GetInstance()->GetKeyTable()[ACTION_MAP].first; }
    // A button of the map as the mouse clicks it.
    void Press(int controlId) {
        UI_BUTTON* b = View()->GetDialog()->GetButton(controlId);
        ASSERT_NE(b, nullptr);
        b->OnHotkey();
    }
    static float Flat(const pm::Vec3& a, const pm::Vec3& b) { return std::hypot(a.x - b.x, a.z - b.z); }
    TERRAIN_PARTITION& Partition() { return *Terrain()->partition; }
    // The menu key as the game reads it; the open question would take its
    // message as its own No.
    void PressMenuKey() {
        const uint8_t key = GAME_INPUT_MANAGER::GetInstance()->GetKeyTable()[ACTION_MENU].first;
        qmtest::TestKeys::down[key] = true;
        Frame();
        qmtest::TestKeys::EndFrame();
        qmtest::TestKeys::down[key] = false;
        Frame();
        qmtest::TestKeys::EndFrame();
    }
};

TEST_F(DriveMapInGame, TheMapKeyOpensTheMapAndClosesItAgain) {
    EXPECT_FALSE(Cabin()->IsNavigatorLarge());
    Tap(MapKey());
    ASSERT_TRUE(Cabin()->IsNavigatorLarge());
    ASSERT_NE(View(), nullptr);
    EXPECT_EQ(LogCount("Info,Quagmor| Drive map opened."), 1);
    Tap(MapKey());
    EXPECT_FALSE(Cabin()->IsNavigatorLarge());
    EXPECT_EQ(LogCount("Info,Quagmor| Drive map closed."), 1);
}

// The garage has its own panels where the map stands: F8 closes an open map,
// the map key opens none in the garage, and once out of it the key opens the
// map again.
TEST_F(DriveMapInGame, TheGarageClosesTheMapAndTheMapKeyOpensNoneThere) {
    Tap(MapKey());
    ASSERT_TRUE(Cabin()->IsNavigatorLarge());
    Tap(DRIVE_LOGIC::kGarageKey);
    ASSERT_NE(Drive()->GetGarage(), nullptr);
    EXPECT_FALSE(Cabin()->IsNavigatorLarge()) << "the map stays over the garage";
    Tap(MapKey());
    EXPECT_FALSE(Cabin()->IsNavigatorLarge()) << "the map key opened it over the garage";
    Tap(DRIVE_LOGIC::kGarageKey);
    ASSERT_EQ(Drive()->GetGarage(), nullptr);
    EXPECT_FALSE(Cabin()->IsNavigatorLarge()) << "a map came back with the drive";
    Tap(MapKey());
    EXPECT_TRUE(Cabin()->IsNavigatorLarge());
}

TEST_F(DriveMapInGame, CloseNavigatorClosesTheMapAndLeavesTheTruckWhereItIs) {
    Tap(MapKey());
    ASSERT_NE(View(), nullptr);
    const pm::Vec3 before = Position(Driven());
    Press(V::CONTROL_CLOSE);
    Frame();
    EXPECT_FALSE(Cabin()->IsNavigatorLarge());
    EXPECT_LT(Flat(Position(Driven()), before), 0.5f);
}

TEST_F(DriveMapInGame, AConfirmedRescueOnTheMapPutsTheTruckAtItsStartAndClosesTheMap) {
    Frames(300);  // past the start lock
    TRUCK* scout = Driven();
    pm::Matrix start;
    ASSERT_TRUE(Partition().RemoveTruck("second"));  // the hauler's locator free for the rescue
    Frames(2);
    pm::Matrix away;
    scout->GetWorldMatrix(&away, false);
    away._41 += 40;
    away._42 += 2;
    scout->MoveTo(away);
    Frames(60);
    ASSERT_TRUE(FindTruckStartPosition(start, Terrain(), nullptr));
    ASSERT_GT(Flat(Position(scout), {start._41, start._42, start._43}), 30.0f);

    LoadLanguages();
    SetLanguage("en");
    Tap(MapKey());
    ASSERT_NE(View(), nullptr);
    Press(V::CONTROL_RESCUE);
    DIALOG_MESSAGEBOX* question = View()->GetRescueQuestion();
    ASSERT_NE(question, nullptr);
    // A truck is driven: the question warns of the load too.
    EXPECT_EQ(question->GetDialog()->GetWidth(), 440);
    EXPECT_EQ(question->GetDialog()->GetHeight(), 120);
    EXPECT_STREQ(question->GetDialog()->GetStatic(3)->GetTextString(),
                 L"Rescue truck by moving it to starting position?\n"
                 L"This will reset package you have loaded to its original location.");
    Send(papp::msg::KeyDown, papp::vk::Return, 1);  // Yes
    Send(papp::msg::KeyUp, papp::vk::Return, intptr_t(0xC0000001u));
    Frame();
    EXPECT_FALSE(Cabin()->IsNavigatorLarge());
    EXPECT_LT(Flat(Position(scout), {start._41, start._42, start._43}), 1.0f) << "not put at its start";
    EXPECT_TRUE(GUI_SYSTEM::Get()->GetModalStack().empty());
    ClearLanguageList();
}

// The map's buttons and its question speak the player's language.
TEST_F(DriveMapInGame, TheMapsButtonsAndQuestionReadInThePlayersLanguage) {
    LoadLanguages();
    const struct {
        const char* language;
        const wchar_t *center, *rescue, *close, *question;
    } cases[] = {{"en", L"Center", L"Rescue Truck", L"Close Navigator",
                  L"Rescue truck by moving it to starting position?\n"
                  L"This will reset package you have loaded to its original location."},
                 {"de", L"Zentrieren", L"Laster bergen", L"Karte schlie\u00dfen",
                  L"Den Laster an seinen Startplatz zur\u00fccksetzen?\n"
                  L"Seine Ladung kommt dabei an ihren Ausgangsort zur\u00fcck."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        SetLanguage(c.language);
        Tap(MapKey());
        ASSERT_NE(View(), nullptr);
        UI_DIALOG* d = View()->GetDialog();
        EXPECT_STREQ(d->GetButton(V::CONTROL_CENTER)->GetTextString(), c.center);
        EXPECT_STREQ(d->GetButton(V::CONTROL_RESCUE)->GetTextString(), c.rescue);
        EXPECT_STREQ(d->GetButton(V::CONTROL_CLOSE)->GetTextString(), c.close);
        Press(V::CONTROL_RESCUE);
        DIALOG_MESSAGEBOX* question = View()->GetRescueQuestion();
        ASSERT_NE(question, nullptr);
        EXPECT_STREQ(question->GetDialog()->GetStatic(3)->GetTextString(), c.question);
        Send(papp::msg::KeyDown, papp::vk::Escape, 1);  // No
        Send(papp::msg::KeyUp, papp::vk::Escape, intptr_t(0xC0000001u));
        Frame();
        ASSERT_EQ(View()->GetRescueQuestion(), nullptr);
        Tap(MapKey());
        ASSERT_FALSE(Cabin()->IsNavigatorLarge());
    }
    ClearLanguageList();
}

TEST_F(DriveMapInGame, TheGameMenuHidesTheMapAndClosesItsQuestionAndClosingItShowsTheMapAgain) {
    Tap(MapKey());
    ASSERT_NE(View(), nullptr);
    DRIVE_MAP_SCREEN* map = Cabin()->GetMap();
    Press(V::CONTROL_RESCUE);
    ASSERT_NE(View()->GetRescueQuestion(), nullptr);
    PressMenuKey();
    ASSERT_NE(DIALOG_GAME_MENU::GetInstance(), nullptr);
    EXPECT_EQ(Cabin()->GetMap(), map);
    EXPECT_TRUE(map->m_Hidden);
    EXPECT_FALSE(View()->GetDialog()->GetVisible()) << "the hidden map hears no mouse";
    EXPECT_EQ(View()->GetRescueQuestion(), nullptr);
    for (GUI_DIALOG* d : GUI_SYSTEM::Get()->GetModalStack()) EXPECT_EQ(dynamic_cast<DIALOG_MESSAGEBOX*>(d), nullptr);
    PressMenuKey();
    EXPECT_EQ(DIALOG_GAME_MENU::GetInstance(), nullptr);
    EXPECT_FALSE(map->m_Hidden);
    EXPECT_TRUE(View()->GetDialog()->GetVisible());
    EXPECT_FALSE(View()->IsRequestSet());
}

}  // namespace
