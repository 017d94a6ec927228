// "Exit" in the main menu and in the game menu closes the window through the
// framework's normal close: the main loop ends within a frame or two.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "gui/dialog_game_menu.h"
#include "gui/dialog_main_menu.h"
#include "gui/gui_system.h"
#include "platform/app/app.h"
#include "platform/app/messages.h"
#include "tests/support/offscreen_window.h"

namespace {

using namespace gravik;

int g_Frames = 0;
void CountFrame(double, float, void*) {
    // A window that never closes would run on: the test ends it and fails.
    if (++g_Frames >= 120) papp::ShutdownDevice();
}

class ExitButton : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(qmtest::OpenOffscreenWindow(L"ExitTestClass", L"Exit", 400, 300));
        papp::SetCallbackFrameMove(&CountFrame);
        g_Frames = 0;
        gui = std::make_unique<GUI_SYSTEM>();
    }
    void TearDown() override {
        gui.reset();
        papp::SetCallbackFrameMove(nullptr);
        papp::Shutdown(0);
    }
    // A left click, as the window sends it, in the middle of a control of a dialog.
    void Click(GUI_DIALOG& dialog, int controlId) {
        UI_DIALOG* d = dialog.GetDialog();
        UI_CONTROL* control = d->GetControl(controlId);
        ASSERT_NE(control, nullptr);
        POINT at;
        d->GetLocation(at);
        const int top = at.y + (d->GetCaptionEnabled() ? d->GetCaptionHeight() : 0);
        const intptr_t where =
            papp::MakeLParam(at.x + control->m_x + control->m_width / 2, top + control->m_y + control->m_height / 2);
        bool handled = false;
        gui->MsgProc(nullptr, papp::msg::MouseMove, 0, where, &handled);
        gui->MsgProc(nullptr, papp::msg::LButtonDown, papp::mk::LButton, where, &handled);
        gui->MsgProc(nullptr, papp::msg::LButtonUp, 0, where, &handled);
    }
    std::unique_ptr<GUI_SYSTEM> gui;
};

TEST_F(ExitButton, OfTheMainMenuClosesTheWindow) {
    DIALOG_MAIN_MENU menu;
    menu.OnEvent(EVENT_BUTTON_CLICKED, DIALOG_MAIN_MENU::BUTTON_EXIT, nullptr);
    papp::MainLoop();
    EXPECT_LT(g_Frames, 3);
}

TEST_F(ExitButton, OfTheGameMenuClosesTheWindowAndAsksToCloseTheMenu) {
    DIALOG_GAME_MENU menu;
    EXPECT_FALSE(menu.IsCloseRequested());
    Click(menu, DIALOG_GAME_MENU::BUTTON_EXIT);
    EXPECT_TRUE(menu.IsCloseRequested());
    papp::MainLoop();
    EXPECT_LT(g_Frames, 3);
}

TEST_F(ExitButton, NotPressedTheLoopRunsOn) {
    DIALOG_MAIN_MENU menu;
    papp::MainLoop();
    EXPECT_EQ(g_Frames, 120);
}

}  // namespace
