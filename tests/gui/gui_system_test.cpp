// The GUI system as the player meets it: a modal dialog takes every message,
// dialogs closed by their own events go only after the message is handled,
// anchors follow a resize, priorities settle the drawing order, the message
// box answers Yes and No, and the scene dims only behind a modal dialog.
#include "gui/gui_system.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/app/app.h"
#include "platform/app/messages.h"
#include "tests/gui/gui_fixture.h"

namespace {

using namespace gravik;
namespace m = papp::msg;

intptr_t Click(int x, int y) { return papp::MakeLParam(x, y); }

// A dialog with one button filling it, counting its clicks; closes itself when asked to.
class Panel : public GUI_DIALOG {
public:
    Panel(int x, int y, bool closeOnClick = false) : m_Close(closeOnClick) {
        GetDialog()->SetLocation(x, y);
        GetDialog()->SetSize(100, 50);
        GetDialog()->AddButton(1, GUI_TEXT(L"b"), 0, 0, 100, 50);
    }
    ~Panel() override {
        if (m_Destroyed) *m_Destroyed = true;
    }
    bool OnEvent(uint32_t event, int, UI_CONTROL*) override {
        clicks += event == EVENT_BUTTON_CLICKED;
        return !m_Close;
    }
    int clicks = 0;
    bool* m_Destroyed = nullptr;

private:
    bool m_Close;
};

class GuiSystem : public ::testing::Test {
protected:
    void SetUp() override { gui = std::make_unique<GUI_SYSTEM>(); }
    void TearDown() override {
        UI_DIALOG::ClearFocus();
        gui.reset();
    }
    bool Send(uint32_t msg, intptr_t lParam) {
        bool handled = false;
        gui->MsgProc(nullptr, msg, 0, lParam, &handled);
        return handled;
    }
    void ClickAt(int x, int y) {
        Send(m::LButtonDown, Click(x, y));
        Send(m::LButtonUp, Click(x, y));
    }
    std::unique_ptr<GUI_SYSTEM> gui;
};

TEST_F(GuiSystem, ModalDialogTakesAllInputAndHiddenOnesNone) {
    Panel back(0, 0), modal(200, 0);
    ClickAt(10, 10);
    EXPECT_EQ(back.clicks, 1);
    modal.ShowModal();
    modal.ShowModal();  // once on the stack however often it is shown
    EXPECT_EQ(gui->GetModalStack().size(), 1u);
    ClickAt(10, 10);
    EXPECT_EQ(back.clicks, 1);  // outside the modal one: nobody
    ClickAt(210, 10);
    EXPECT_EQ(modal.clicks, 1);
    modal.SetVisible(false);
    EXPECT_TRUE(gui->GetModalStack().empty());
    ClickAt(10, 10);
    EXPECT_EQ(back.clicks, 2);
    ClickAt(210, 10);
    EXPECT_EQ(modal.clicks, 1);  // invisible: no input
    // Shown modal again after being hidden: visible and modal.
    modal.ShowModal();
    EXPECT_TRUE(modal.GetDialog()->GetVisible());
    EXPECT_EQ(gui->TopModal(), &modal);
    // Input blocked: the dialog handles nothing.
    modal.m_InputBlocked = true;
    EXPECT_FALSE(Send(m::LButtonDown, Click(210, 10)));
}

TEST_F(GuiSystem, DialogClosedByItsEventGoesAfterTheMessage) {
    bool destroyed = false;
    auto* closing = new Panel(0, 0, true);
    closing->m_Destroyed = &destroyed;
    closing->ShowModal();
    Send(m::LButtonDown, Click(10, 10));
    EXPECT_FALSE(destroyed);
    EXPECT_TRUE(Send(m::LButtonUp, Click(10, 10)));
    EXPECT_TRUE(destroyed);  // gone once the message has unwound
    EXPECT_TRUE(gui->GetDialogs().empty());
    EXPECT_TRUE(gui->GetModalStack().empty());
    EXPECT_EQ(UI_DIALOG::GetFocus(), nullptr);
    EXPECT_EQ(UI_DIALOG::GetPressed(), nullptr);
}

TEST_F(GuiSystem, AnchorsFollowTheBackBufferOnReset) {
    struct Case {
        int mode;
        float value;
        int offset, x800, x1280;
    };
    const Case cases[] = {
        {1, 30.7f, 5, 25, 25},        // absolute
        {2, 200.0f, 0, 600, 1080},    // from the right edge
        {3, -50.0f, 10, 340, 580},    // from the centre
        {4, 0.25f, 0, 200, 320},      // a fraction of the width
        {0, 0.0f, 0, 77, 77},         // kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Panel p(77, 0);
        gui->OnResetDevice(nullptr, papp::BackBufferDesc{0, 800, 600});
        p.SetAnchorX(c.offset, c.mode, c.value);
        POINT at;
        p.GetDialog()->GetLocation(at);
        EXPECT_EQ(at.x, c.x800);
        gui->OnResetDevice(nullptr, papp::BackBufferDesc{0, 1280, 720});
        p.GetDialog()->GetLocation(at);
        EXPECT_EQ(at.x, c.x1280);
    }
}

TEST_F(GuiSystem, PrioritiesSettleTheDrawingOrderAndRemovalSwapsTheLast) {
    Panel a(0, 0), b(0, 0);
    a.m_Priority = 1;
    b.m_Priority = 5;
    gui->Render(0.0f);  // no device: nothing drawn, but the order pass runs
    ASSERT_EQ(gui->GetDialogs().size(), 2u);
    EXPECT_EQ(gui->GetDialogs()[0], &b);
    EXPECT_EQ(gui->GetDialogs()[1], &a);
    auto c = std::make_unique<Panel>(0, 0);
    auto d = std::make_unique<Panel>(0, 0);
    auto e = std::make_unique<Panel>(0, 0);
    // From the middle: the last moves into its place, the rest stay put.
    c.reset();
    EXPECT_EQ(gui->GetDialogs(), (std::vector<GUI_DIALOG*>{&b, &a, e.get(), d.get()}));
}

TEST_F(GuiSystem, MessageBoxIsCentredAndAnswersYesAndNo) {
    gui->OnResetDevice(nullptr, papp::BackBufferDesc{0, 800, 600});
    struct Answer {
        std::vector<bool> answers;
        bool keepOpen = false;
    } answer;
    auto callback = [](bool yes, void* data) {
        auto* a = static_cast<Answer*>(data);
        a->answers.push_back(yes);
        return a->keepOpen;
    };
    auto* box = new DIALOG_MESSAGEBOX(L"Leave the level?", 400, 100, callback, &answer);
    box->ShowModal();
    UI_DIALOG* d = box->GetDialog();
    EXPECT_EQ(d->GetButton(1)->GetBoundingBox().left, 117);
    EXPECT_EQ(d->GetButton(2)->GetBoundingBox().left, 202);
    EXPECT_EQ(d->GetButton(1)->GetBoundingBox().top, 45);
    POINT at;
    d->GetLocation(at);
    EXPECT_EQ(at.x, 200);
    EXPECT_EQ(at.y, 250);
    // "No" with the box kept open, then "Yes" closing it. Buttons sit below the 22-pixel caption.
    answer.keepOpen = true;
    ClickAt(200 + 202 + 5, 250 + 22 + 50);
    EXPECT_EQ(answer.answers, (std::vector<bool>{false}));
    EXPECT_EQ(gui->GetDialogs().size(), 1u);
    answer.keepOpen = false;
    ClickAt(200 + 117 + 5, 250 + 22 + 50);
    EXPECT_EQ(answer.answers, (std::vector<bool>{false, true}));
    EXPECT_TRUE(gui->GetDialogs().empty());
}

TEST_F(GuiSystem, MessageBoxAnswersEnterYesAndEscapeNo) {
    gui->OnResetDevice(nullptr, papp::BackBufferDesc{0, 800, 600});
    std::vector<bool> answers;
    auto callback = [](bool yes, void* data) {
        static_cast<std::vector<bool>*>(data)->push_back(yes);
        return false;
    };
    Panel behind(0, 0);
    struct Case {
        uint8_t key;
        bool yes;
    };
    for (const Case& c : {Case{papp::vk::Escape, false}, Case{papp::vk::Return, true}}) {
        answers.clear();
        auto* box = new DIALOG_MESSAGEBOX(L"Leave the level?", 400, 100, callback, &answers);
        box->ShowModal();
        bool handled = false;
        gui->MsgProc(nullptr, m::KeyDown, c.key, 1, &handled);
        EXPECT_TRUE(handled) << int(c.key);
        EXPECT_EQ(answers, (std::vector<bool>{c.yes})) << int(c.key);
        // The box is gone; the key was its, not the dialogs' behind it.
        EXPECT_EQ(gui->GetDialogs().size(), 1u);
        EXPECT_TRUE(gui->GetTakenKeys()[c.key]);
        gui->ForgetTakenKeys();
    }
    EXPECT_EQ(behind.clicks, 0);
}

class GuiDrawing : public guitest::TargetSuite {
protected:
    static void SetUpTestSuite() { CreateContext(64, 32); }
    void TearDown() override {
        UI_DIALOG::ClearFocus();
        gui.reset();
        TargetSuite::TearDown();
    }
    std::unique_ptr<GUI_SYSTEM> gui;
};

TEST_F(GuiDrawing, SceneDimsOnlyBehindAVisibleModalDialog) {
    gui = std::make_unique<GUI_SYSTEM>();
    ASSERT_EQ(gui->OnCreateDevice(dev), 0);
    ASSERT_EQ(gui->OnResetDevice(dev, papp::BackBufferDesc{0, 64, 32}), 0);
    pg::Surface* back = nullptr;
    dev->GetBackBuffer(&back);
    dev->SetRenderTarget(0, back);
    Panel panel(40, 0);
    panel.GetDialog()->SetBackgroundColors(0);
    panel.GetDialog()->SetBorderColors(0, 0, 0, 0);
    panel.GetDialog()->RemoveAllControls();
    auto frame = [&] {
        dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0xFFFFFFFF, 1, 0);
        gui->Render(0.1f);
        return qmtest::ReadTarget(dev, back);
    };
    EXPECT_EQ(frame()[0], 0xFFFFFFFFu);  // no modal dialog: no shade
    panel.ShowModal();
    const uint32_t shaded = frame()[0];
    // White under black at alpha 0xA0: 255 x (1 - 160/255) = 95, whatever the grade.
    EXPECT_NEAR(guitest::Channel(shaded, 16), 95, 1);
    EXPECT_NEAR(guitest::Channel(shaded, 0), 95, 1);
    gui->GetResources()->SetBrightnessContrast(0.3f, 1.5f);
    EXPECT_NEAR(guitest::Channel(frame()[0], 16), 95, 1);
    panel.m_Hidden = true;  // a hidden modal dialog draws no shade
    EXPECT_EQ(frame()[0], 0xFFFFFFFFu);
    back->Release();
}

}  // namespace
