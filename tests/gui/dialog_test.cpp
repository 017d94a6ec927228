// The dialog toolkit as the player meets it: where clicks land, where the
// focus goes on Tab and hot keys, what buttons, check boxes and radio buttons
// report, and that a removed control or dialog leaves no pointer behind.
#include "gui/ui_controls.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/app/messages.h"
#include "tests/gui/toolkit_fixture.h"

namespace {

using namespace gravik;
namespace m = papp::msg;

using guitest::Event;
using guitest::Toolkit;

// A control that stands in for an edit box: takes focus, has the edit box's type.
class FakeEdit : public UI_CONTROL {
public:
    explicit FakeEdit(UI_DIALOG* d) : UI_CONTROL(d) { m_Type = UI_CONTROL_EDITBOX; }
    bool CanHaveFocus() override { return true; }
};

TEST_F(Toolkit, ButtonClicksOnlyWhenReleasedInside) {
    UI_BUTTON* b = nullptr;
    ASSERT_EQ(dialog->AddButton(7, GUI_TEXT(L"Go"), 10, 10, 100, 30, 0, &b), S_OK);
    struct Case {
        int releaseX, releaseY;
        size_t clicks;
    };
    for (const Case c : {Case{50, 20, 1}, Case{150, 20, 0}, Case{109, 39, 1}, Case{110, 40, 0}}) {
        SCOPED_TRACE(testing::Message() << "release at " << c.releaseX << "," << c.releaseY);
        events.clear();
        EXPECT_TRUE(Mouse(m::LButtonDown, 50, 20));
        EXPECT_TRUE(b->IsPressed());
        EXPECT_EQ(UI_DIALOG::GetPressed(), b);
        EXPECT_TRUE(Mouse(m::LButtonUp, c.releaseX, c.releaseY));
        EXPECT_FALSE(b->IsPressed());
        EXPECT_EQ(events.size(), c.clicks);
        if (c.clicks) {
            EXPECT_EQ(events[0], (Event{EVENT_BUTTON_CLICKED, 7}));
        }
        // Without keyboard input the focus does not stay after the release.
        EXPECT_EQ(UI_DIALOG::GetFocus(), nullptr);
    }
    // Space down then up is one click, while the button has the focus.
    dialog->EnableKeyboardInput(true);
    dialog->RequestFocus(b);
    events.clear();
    EXPECT_TRUE(Key(m::KeyDown, papp::vk::Space));
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(Key(m::KeyUp, papp::vk::Space));
    EXPECT_EQ(events, (std::vector<Event>{{EVENT_BUTTON_CLICKED, 7}}));
    // A disabled button handles nothing.
    b->SetEnabled(false);
    EXPECT_FALSE(Mouse(m::LButtonDown, 50, 20));
}

TEST_F(Toolkit, HitTestTakesTheFirstVisibleControlEvenWhenDisabled) {
    UI_BUTTON *cover = nullptr, *below = nullptr;
    dialog->AddButton(1, GUI_TEXT(L"cover"), 0, 0, 100, 100, 0, &cover);
    dialog->AddButton(2, GUI_TEXT(L"below"), 0, 0, 100, 100, 0, &below);
    cover->SetEnabled(false);
    EXPECT_FALSE(Mouse(m::LButtonDown, 10, 10));  // the disabled one hides the other
    EXPECT_FALSE(below->IsPressed());
    cover->SetVisible(false);
    EXPECT_TRUE(Mouse(m::LButtonDown, 10, 10));  // an invisible one does not
    EXPECT_TRUE(below->IsPressed());
    Mouse(m::LButtonUp, 10, 10);
    // A caption moves everything down by its height.
    dialog->EnableCaption(true);
    events.clear();
    EXPECT_FALSE(Mouse(m::LButtonDown, 10, 10));  // above the button once shifted down by 22
    EXPECT_TRUE(Mouse(m::LButtonDown, 10, 121));  // the button's last row, shifted
    EXPECT_TRUE(Mouse(m::LButtonUp, 10, 121));
    EXPECT_EQ(events, (std::vector<Event>{{EVENT_BUTTON_CLICKED, 2}}));
}

TEST_F(Toolkit, MouseEnterAndLeaveFollowTheCursor) {
    UI_BUTTON *a = nullptr, *b = nullptr;
    dialog->AddButton(1, GUI_TEXT(L"a"), 0, 0, 50, 20, 0, &a);
    dialog->AddButton(2, GUI_TEXT(L"b"), 60, 0, 50, 20, 0, &b);
    std::vector<POINT> moves;
    dialog->SetMouseMoveCallback([](POINT p, uintptr_t, void* ctx) { static_cast<std::vector<POINT>*>(ctx)->push_back(p); },
                                 &moves);
    struct Step {
        int x, y;
        bool overA, overB;
    };
    for (const Step s : {Step{5, 5, true, false}, Step{65, 5, false, true}, Step{55, 5, false, false}, Step{0, 0, true, false}}) {
        Mouse(m::MouseMove, s.x, s.y);
        EXPECT_EQ(a->IsMouseOver(), s.overA) << s.x;
        EXPECT_EQ(b->IsMouseOver(), s.overB) << s.x;
        ASSERT_FALSE(moves.empty());
        EXPECT_EQ(moves.back().x, s.x);  // dialog-relative
        EXPECT_EQ(moves.back().y, s.y);
    }
    // A window resize leaves every control.
    Send(m::Size);
    EXPECT_FALSE(a->IsMouseOver());
    EXPECT_EQ(dialog->GetControlMouseOver(), nullptr);
}

TEST_F(Toolkit, ClickOnEmptySpaceDropsTheFocusUnhandled) {
    UI_BUTTON* b = nullptr;
    dialog->AddButton(1, GUI_TEXT(L"b"), 0, 0, 50, 20, 0, &b);
    dialog->RequestFocus(b);
    ASSERT_EQ(UI_DIALOG::GetFocus(), b);
    EXPECT_FALSE(Mouse(m::LButtonDown, 200, 150));
    EXPECT_EQ(UI_DIALOG::GetFocus(), nullptr);
    EXPECT_FALSE(b->HasFocus());
}

TEST_F(Toolkit, TabCyclesTheRingOfDialogsAndWrapsToNoFocus) {
    UI_DIALOG second;
    second.Init(&resources, nullptr);
    UI_BUTTON *a = nullptr, *b = nullptr, *c = nullptr;
    UI_STATIC* label = nullptr;
    dialog->AddButton(1, GUI_TEXT(L"a"), 0, 0, 10, 10, 0, &a);
    dialog->AddStatic(2, GUI_TEXT(L"label"), 0, 20, 10, 10, &label);  // cannot take focus
    dialog->AddButton(3, GUI_TEXT(L"b"), 0, 40, 10, 10, 0, &b);
    second.AddButton(4, GUI_TEXT(L"c"), 0, 0, 10, 10, 0, &c);
    // With keyboard input off (the default) Tab does nothing.
    EXPECT_FALSE(Key(m::KeyDown, papp::vk::Tab));
    EXPECT_EQ(UI_DIALOG::GetFocus(), nullptr);
    dialog->EnableKeyboardInput(true);
    second.EnableKeyboardInput(true);
    // Without focus the cycle starts after the ring's first control.
    const std::vector<UI_CONTROL*> forward = {b, c, nullptr};
    for (UI_CONTROL* want : forward) {
        UI_DIALOG* owner = UI_DIALOG::GetFocus() ? UI_DIALOG::GetFocus()->m_pDialog : dialog.get();
        Send(m::KeyDown, papp::vk::Tab, 0, owner);
        EXPECT_EQ(UI_DIALOG::GetFocus(), want);
        Send(m::KeyUp, papp::vk::Tab, 0, owner);
    }
    // Shift+Tab walks back; arrows do the same with a focused control.
    dialog->RequestFocus(b);
    Key(m::KeyDown, papp::vk::Shift);
    Key(m::KeyDown, papp::vk::Tab);
    EXPECT_EQ(UI_DIALOG::GetFocus(), a);
    Key(m::KeyUp, papp::vk::Tab);
    Key(m::KeyUp, papp::vk::Shift);
    Key(m::KeyDown, papp::vk::Right);
    EXPECT_EQ(UI_DIALOG::GetFocus(), b);
    Key(m::KeyDown, papp::vk::Right);
    EXPECT_EQ(UI_DIALOG::GetFocus(), c);
    EXPECT_TRUE(c->HasFocus());
    EXPECT_FALSE(b->HasFocus());
    Send(m::KeyDown, papp::vk::Up, 0, &second);
    EXPECT_EQ(UI_DIALOG::GetFocus(), b);
    // The ring is linked in registration order and closes on itself.
    EXPECT_EQ(dialog->m_pNextDialog, &second);
    EXPECT_EQ(second.m_pNextDialog, dialog.get());
    UI_DIALOG::ClearFocus();
}

TEST_F(Toolkit, HotKeysFireButNotWhileTyping) {
    UI_BUTTON* b = nullptr;
    UI_CHECK_BOX* box = nullptr;
    dialog->AddButton(1, GUI_TEXT(L"b"), 0, 0, 10, 10, 'G', &b);
    dialog->AddCheckBox(2, GUI_TEXT(L"x"), 0, 20, 100, 23, false, 'X', &box);
    EXPECT_TRUE(Key(m::KeyDown, 'G'));
    EXPECT_TRUE(Key(m::KeyDown, 'X'));
    EXPECT_FALSE(Key(m::KeyDown, 'Q'));
    EXPECT_EQ(events, (std::vector<Event>{{EVENT_BUTTON_CLICKED, 1}, {EVENT_CHECKBOX_CHANGED, 2}}));
    EXPECT_TRUE(box->GetChecked());
    auto* edit = new FakeEdit(dialog.get());
    ASSERT_EQ(dialog->AddControl(edit), S_OK);
    dialog->RequestFocus(edit);
    events.clear();
    EXPECT_FALSE(Key(m::KeyDown, 'G'));
    EXPECT_TRUE(events.empty());
}

TEST_F(Toolkit, CheckBoxSizesItsBoxFromItsHeightAndToggles) {
    UI_CHECK_BOX* box = nullptr;
    ASSERT_EQ(dialog->AddCheckBox(5, GUI_TEXT(L"Mud"), 10, 40, 200, 23, false, 0, &box), S_OK);
    EXPECT_TRUE(events.empty());  // the initial state is set without a user event
    const RECT& r = box->GetButtonRect();
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 42);
    EXPECT_EQ(r.right - r.left, 19);
    EXPECT_EQ(r.bottom - r.top, 19);
    EXPECT_EQ(box->GetTextRect().left, 10 + 23);
    for (bool want : {true, false}) {
        Mouse(m::LButtonDown, 15, 50);
        Mouse(m::LButtonUp, 15, 50);
        EXPECT_EQ(box->GetChecked(), want);
    }
    EXPECT_EQ(events, (std::vector<Event>{{EVENT_CHECKBOX_CHANGED, 5}, {EVENT_CHECKBOX_CHANGED, 5}}));
    // Check boxes keep the focus after the release.
    EXPECT_EQ(UI_DIALOG::GetFocus(), box);
    // Set by code: reported only with non-user events on.
    events.clear();
    box->SetChecked(true, false);
    EXPECT_TRUE(events.empty());
    dialog->EnableNonUserEvents(true);
    box->SetChecked(false, false);
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(Toolkit, RadioButtonsKeepOneCheckedPerGroup) {
    UI_RADIO_BUTTON *a = nullptr, *b = nullptr, *other = nullptr;
    dialog->AddRadioButton(1, 0, GUI_TEXT(L"a"), 0, 0, 100, 23, true, 0, &a);
    dialog->AddRadioButton(2, 0, GUI_TEXT(L"b"), 0, 30, 100, 23, false, 0, &b);
    dialog->AddRadioButton(3, 1, GUI_TEXT(L"c"), 0, 60, 100, 23, true, 0, &other);
    EXPECT_TRUE(a->GetChecked());
    EXPECT_TRUE(other->GetChecked());
    Mouse(m::LButtonDown, 5, 40);
    Mouse(m::LButtonUp, 5, 40);
    EXPECT_FALSE(a->GetChecked());
    EXPECT_TRUE(b->GetChecked());
    EXPECT_TRUE(other->GetChecked());  // another group is left alone
    // Clicking the checked one leaves it checked and reports again.
    Mouse(m::LButtonDown, 5, 40);
    Mouse(m::LButtonUp, 5, 40);
    EXPECT_TRUE(b->GetChecked());
    EXPECT_EQ(events, (std::vector<Event>{{EVENT_RADIOBUTTON_CHANGED, 2}, {EVENT_RADIOBUTTON_CHANGED, 2}}));
    // Space behaves like a click.
    dialog->RequestFocus(a);
    Key(m::KeyDown, papp::vk::Space);
    Key(m::KeyUp, papp::vk::Space);
    EXPECT_TRUE(a->GetChecked());
    EXPECT_FALSE(b->GetChecked());
}

TEST_F(Toolkit, RemovingAControlOrDialogForgetsItsFocusAndPress) {
    UI_BUTTON* b = nullptr;
    dialog->AddButton(1, GUI_TEXT(L"b"), 0, 0, 50, 20, 0, &b);
    Mouse(m::MouseMove, 5, 5);
    Mouse(m::LButtonDown, 5, 5);
    ASSERT_EQ(UI_DIALOG::GetFocus(), b);
    ASSERT_EQ(UI_DIALOG::GetPressed(), b);
    dialog->RemoveControl(1);
    EXPECT_EQ(UI_DIALOG::GetFocus(), nullptr);
    EXPECT_EQ(UI_DIALOG::GetPressed(), nullptr);
    EXPECT_EQ(dialog->GetControlMouseOver(), nullptr);
    EXPECT_FALSE(Mouse(m::LButtonUp, 5, 5));  // nothing left to release
    // The same when the whole dialog goes.
    auto other = std::make_unique<UI_DIALOG>();
    other->Init(&resources, nullptr);
    UI_BUTTON* c = nullptr;
    other->AddButton(2, GUI_TEXT(L"c"), 0, 0, 50, 20, 0, &c);
    other->MsgProc(nullptr, m::LButtonDown, 0, papp::MakeLParam(5, 5));
    ASSERT_EQ(UI_DIALOG::GetFocus(), c);
    other.reset();
    EXPECT_EQ(UI_DIALOG::GetFocus(), nullptr);
    EXPECT_EQ(UI_DIALOG::GetPressed(), nullptr);
    EXPECT_EQ(resources.GetDialogs().size(), 1u);
    EXPECT_EQ(dialog->m_pNextDialog, dialog.get());
}

TEST_F(Toolkit, HiddenAndMinimisedDialogsTakeNoInput) {
    UI_BUTTON* b = nullptr;
    dialog->AddButton(1, GUI_TEXT(L"b"), 0, 0, 50, 20, 'B', &b);
    dialog->SetVisible(false);
    EXPECT_FALSE(Mouse(m::LButtonDown, 5, 5));
    EXPECT_FALSE(Key(m::KeyDown, 'B'));
    dialog->SetVisible(true);
    dialog->SetMinimized(true);
    EXPECT_FALSE(Key(m::KeyDown, 'B'));
    dialog->EnableMouseInput(false);
    dialog->SetMinimized(false);
    EXPECT_FALSE(Mouse(m::LButtonDown, 5, 5));
    EXPECT_TRUE(events.empty());
}

TEST_F(Toolkit, LookupsMatchIdAndType) {
    dialog->AddButton(1, GUI_TEXT(L"b"), 0, 0, 50, 20);
    dialog->AddStatic(1, GUI_TEXT(L"s"), 0, 0, 50, 20);
    EXPECT_NE(dialog->GetButton(1), nullptr);
    EXPECT_NE(dialog->GetStatic(1), nullptr);
    EXPECT_EQ(dialog->GetCheckBox(1), nullptr);
    EXPECT_EQ(dialog->GetControl(2), nullptr);
    EXPECT_EQ(dialog->GetControl(1), dialog->GetButton(1));  // first match
    // Rectangles: remove keeps the others' order and fails without a match.
    dialog->AddRect(RECT{0, 0, 1, 1}, 9, 0, 0);
    EXPECT_EQ(dialog->RemoveRect(9), S_OK);
    EXPECT_EQ(dialog->RemoveRect(9), E_FAIL);
    EXPECT_EQ(dialog->SetImageBlend(4, true, 5, 6), E_FAIL);
}

TEST(ToolkitResources, FontSlotsGrowWithEmptyPlaces) {
    UI_DIALOG_RESOURCES resources;
    EXPECT_EQ(resources.SetFont(13, L"Arial", 64, 900, false), S_OK);
    EXPECT_EQ(resources.GetFontCount(), 14);
    for (int i = 0; i < 13; ++i) EXPECT_EQ(resources.GetFontNode(i), nullptr) << i;
    ASSERT_NE(resources.GetFontNode(13), nullptr);
    EXPECT_EQ(resources.GetFontNode(13)->nWeight, 900);
    EXPECT_EQ(resources.GetFontNode(14), nullptr);
}

TEST(ToolkitColours, StatesBlendTowardTheirColourAtTheRate) {
    UiStateColors c;
    c.Init(0xFF804020, 0xC8787878);
    EXPECT_EQ(c.States[UI_STATE_HIDDEN], 0u);
    EXPECT_EQ(c.States[UI_STATE_DISABLED], 0xC8787878u);
    EXPECT_EQ(c.States[UI_STATE_PRESSED], 0xFF804020u);
    // One thirtieth of a second at 0.7 covers 30 % of the way.
    c.Blend(UI_STATE_NORMAL, 1.0f / 30.0f);
    EXPECT_NEAR(c.Current[0], 0.3f * 128.0f / 255.0f, 1e-5);
    EXPECT_NEAR(c.Current[3], 0.3f, 1e-5);
    c.Blend(UI_STATE_NORMAL, 10.0f);
    EXPECT_EQ(ToArgb(c.Current), 0xFF804020u);
}

}  // namespace
