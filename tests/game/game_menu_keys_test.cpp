// The menu key on the demo level, sent as the window sends it (a message to
// the GUI and a key the input manager reads in the frame move): it opens the
// game menu, on a page it goes back to the menu, from the menu to driving; a
// key a dialog took does nothing more. The developer's keys open the list
// dialogs while driving.
#include <gtest/gtest.h>

#include "engine/gravik.h"
#include "game/drive_camera.h"
#include "game/drive_logic.h"
#include "gui/dialog_controls.h"
#include "gui/dialog_debug.h"
#include "gui/dialog_game_menu.h"
#include "gui/dialog_settings.h"
#include "input/input_manager.h"
#include "platform/app/messages.h"
#include "tests/game/keyed_level_game.h"
#include "tests/support/test_keys.h"

namespace {

using namespace gravik;
namespace vk = papp::vk;

class MenuKeys : public qmtest::KeyedLevelGame {
protected:
    void SetUp() override {
        KeyedLevelGame::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(Logic()->GetGameMode(), GAME_LOGIC::MODE_PLAYING);
        // A player who has played before: no help over the drive, which the
        // menu key would put away before it opens the menu.
        m_Game->GetProgress().m_FirstLaunch = false;
        PassIntro();
    }
    static void ClickAt(int x, int y) {
        Send(papp::msg::MouseMove, 0, papp::MakeLParam(x, y));
        Send(papp::msg::LButtonDown, papp::mk::LButton, papp::MakeLParam(x, y));
        Send(papp::msg::LButtonUp, 0, papp::MakeLParam(x, y));
    }
    // A click in the middle of a control (or a cell) of a dialog.
    static void Click(GUI_DIALOG& dialog, UI_CONTROL* control) {
        ASSERT_NE(control, nullptr);
        UI_DIALOG* d = dialog.GetDialog();
        POINT at;
        d->GetLocation(at);
        const int top = at.y + (d->GetCaptionEnabled() ? d->GetCaptionHeight() : 0);
        ClickAt(at.x + control->m_x + control->m_width / 2, top + control->m_y + control->m_height / 2);
    }
    // Pressed and let go between two frames, as a quick hand clicks: the
    // window's messages, and the button tapped within the frame the input
    // manager reads next.
    void QuickClick(GUI_DIALOG& dialog, UI_CONTROL* control) {
        Click(dialog, control);
        FrameAfterQuickClick();
    }
    void QuickClickAt(int x, int y) {
        ClickAt(x, y);
        FrameAfterQuickClick();
    }
    void FrameAfterQuickClick() {
        qmtest::TestKeys::tapped[vk::LButton] = true;
        Frame();
        qmtest::TestKeys::EndFrame();
    }
    static bool Shown(GUI_DIALOG* d) { return d && d->GetDialog()->GetVisible(); }
    DIALOG_GAME_MENU* Menu() { return DIALOG_GAME_MENU::GetInstance(); }
    DIALOG_GAME_MENU* OpenMenu() {
        Tap(vk::Escape);
        EXPECT_TRUE(Shown(Menu()));
        EXPECT_TRUE(m_Game->IsPaused());
        return Menu();
    }
    // The menu opened and one of its pages clicked open, the menu hidden behind it.
    void OpenPage(int button) {
        DIALOG_GAME_MENU* menu = OpenMenu();
        ASSERT_NE(menu, nullptr);
        Click(*menu, menu->GetDialog()->GetControl(button));
        ASSERT_FALSE(Shown(menu));
    }
};

TEST_F(MenuKeys, EscapeGoesBackOneStepFromEitherPageToTheMenuThenToDriving) {
    for (int page : {DIALOG_GAME_MENU::BUTTON_SETTINGS, DIALOG_GAME_MENU::BUTTON_CONTROLS}) {
        SCOPED_TRACE(page);
        OpenPage(page);
        ASSERT_FALSE(HasFatalFailure());
        DIALOG_GAME_MENU* menu = Menu();
        GUI_DIALOG* shown = page == DIALOG_GAME_MENU::BUTTON_SETTINGS ? static_cast<GUI_DIALOG*>(DIALOG_SETTINGS::GetInstance())
                                                                       : DIALOG_CONTROLS::GetInstance();
        ASSERT_TRUE(Shown(shown));

        // The unchanged page closes on Escape and the menu is back, the game still paused.
        Tap(vk::Escape);
        ASSERT_EQ(Menu(), menu);
        EXPECT_FALSE(Shown(shown));
        EXPECT_TRUE(Shown(menu));
        EXPECT_TRUE(m_Game->IsPaused());

        // From the menu, Escape drives on.
        Tap(vk::Escape);
        EXPECT_EQ(Menu(), nullptr);
        EXPECT_FALSE(m_Game->IsPaused());
    }
}

TEST_F(MenuKeys, EscapeCapturedByTheMenuKeyCellStaysOnTheControlsPage) {
    OpenPage(DIALOG_GAME_MENU::BUTTON_CONTROLS);
    ASSERT_FALSE(HasFatalFailure());
    DIALOG_GAME_MENU* menu = Menu();
    DIALOG_CONTROLS* page = DIALOG_CONTROLS::GetInstance();
    const DIALOG_CONTROLS::KEY_ROW* menuRow = nullptr;
    for (const DIALOG_CONTROLS::KEY_ROW& row : page->GetRows())
        if (row.action.action == ACTION_MENU) menuRow = &row;
    ASSERT_NE(menuRow, nullptr);
    Click(*page, menuRow->primary);
    ASSERT_EQ(page->GetSelectedCell(), menuRow->primary);

    // Escape is the cell's key already: the cell keeps it and the page stays.
    Tap(vk::Escape);
    ASSERT_EQ(Menu(), menu);
    EXPECT_TRUE(Shown(page));
    EXPECT_EQ(page->GetSelectedCell(), menuRow->primary);
    EXPECT_EQ(GAME_INPUT_MANAGER::GetInstance()->GetKeyTable()[ACTION_MENU].first, vk::Escape);
    EXPECT_TRUE(m_Game->IsPaused());
}

TEST_F(MenuKeys, EscapeAnswersAQuestionNoAndLeavesThePageOpen) {
    OpenPage(DIALOG_GAME_MENU::BUTTON_SETTINGS);
    ASSERT_FALSE(HasFatalFailure());
    DIALOG_GAME_MENU* menu = Menu();
    DIALOG_SETTINGS* page = DIALOG_SETTINGS::GetInstance();
    UI_CHECK_BOX* fxaa = page->GetDialog()->GetCheckBox(DIALOG_SETTINGS::CHECK_FXAA);
    Click(*page, fxaa);
    // A changed page asks before it forgets the change; Escape is "No".
    Tap(vk::Escape);
    ASSERT_NE(page->GetOpenMessageBox(), nullptr);
    Tap(vk::Escape);
    EXPECT_EQ(page->GetOpenMessageBox(), nullptr);
    ASSERT_EQ(Menu(), menu);
    EXPECT_TRUE(Shown(page));
    EXPECT_FALSE(Shown(menu));
    // Asked again, Enter is "Yes": the change goes and the menu is back.
    Tap(vk::Escape);
    ASSERT_NE(page->GetOpenMessageBox(), nullptr);
    Tap(vk::Return);
    ASSERT_EQ(Menu(), menu);
    EXPECT_FALSE(Shown(page));
    EXPECT_TRUE(Shown(menu));
    EXPECT_EQ(fxaa->GetChecked(), page->GetStored().m_FXAA);
}

TEST_F(MenuKeys, TheDevelopersKeysOpenTheListDialogsWhileDrivingButNotOverTheMenu) {
    Tap(GAME_LOGIC::kDebugLoadLevelKey);
    DIALOG_LOAD_LEVEL* levels = DIALOG_LOAD_LEVEL::GetInstance();
    ASSERT_NE(levels, nullptr);
    EXPECT_TRUE(Shown(levels));
    EXPECT_TRUE(m_Game->IsPaused());
    EXPECT_NE(std::find(levels->GetNames().begin(), levels->GetNames().end(), "morvaska"), levels->GetNames().end());
    Click(*levels, levels->GetDialog()->GetControl(DEBUG_LIST_DIALOG::BUTTON_CANCEL));
    Frame();
    EXPECT_EQ(DIALOG_LOAD_LEVEL::GetInstance(), nullptr);
    EXPECT_FALSE(m_Game->IsPaused());

    Tap(GAME_LOGIC::kDebugSpawnTruckKey);
    DIALOG_SPAWN_TRUCK* trucks = DIALOG_SPAWN_TRUCK::GetInstance();
    ASSERT_NE(trucks, nullptr);
    EXPECT_NE(std::find(trucks->GetNames().begin(), trucks->GetNames().end(), "scout"), trucks->GetNames().end());
    Click(*trucks, trucks->GetDialog()->GetControl(DEBUG_LIST_DIALOG::BUTTON_CANCEL));
    Frame();
    EXPECT_EQ(DIALOG_SPAWN_TRUCK::GetInstance(), nullptr);

    ASSERT_NE(OpenMenu(), nullptr);
    Tap(GAME_LOGIC::kDebugLoadLevelKey);
    EXPECT_EQ(DIALOG_LOAD_LEVEL::GetInstance(), nullptr);
}

// A quick click on a developer dialog's Cancel closes the dialog and goes no
// further: the drive's camera does not take the mouse for its look, as it does
// for the same click over the drive.
TEST_F(MenuKeys, AQuickClickThatClosesADevelopersDialogIsNoClickOfTheDrive) {
    DRIVE_CAMERA* camera = Drive()->GetCamera();
    ASSERT_NE(camera, nullptr);
    ASSERT_FALSE(camera->m_CursorCaptured);
    const struct {
        uint8_t key;
        DEBUG_LIST_DIALOG* (*dialog)();
    } cases[] = {
        {GAME_LOGIC::kDebugLoadLevelKey, [] { return static_cast<DEBUG_LIST_DIALOG*>(DIALOG_LOAD_LEVEL::GetInstance()); }},
        {GAME_LOGIC::kDebugSpawnTruckKey,
         [] { return static_cast<DEBUG_LIST_DIALOG*>(DIALOG_SPAWN_TRUCK::GetInstance()); }}};
    for (const auto& c : cases) {
        Tap(c.key);
        DEBUG_LIST_DIALOG* dialog = c.dialog();
        ASSERT_NE(dialog, nullptr);
        const POINT cancel = [&] {
            POINT at;
            dialog->GetDialog()->GetLocation(at);
            return at;
        }();
        QuickClick(*dialog, dialog->GetDialog()->GetControl(DEBUG_LIST_DIALOG::BUTTON_CANCEL));
        EXPECT_EQ(c.dialog(), nullptr);
        EXPECT_FALSE(m_Game->IsPaused());
        EXPECT_FALSE(camera->m_CursorCaptured) << "the click went on to the drive";
        Frames(3);
        EXPECT_FALSE(camera->m_CursorCaptured);
        // The same click with no dialog there is the drive's.
        QuickClickAt(cancel.x + 165, cancel.y + 240);
        EXPECT_TRUE(camera->m_CursorCaptured) << "a click over the drive";
        Frame();
        QuickClickAt(cancel.x + 165, cancel.y + 240);
        ASSERT_FALSE(camera->m_CursorCaptured);
    }
}

}  // namespace
