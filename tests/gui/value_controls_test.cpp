// Combo box, slider, scroll bar and list box driven by window messages through
// a dialog: what the player's clicks, keys and wheel do and what they report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/ui_controls.h"
#include "platform/app/messages.h"
#include "tests/gui/toolkit_fixture.h"

namespace {

using namespace gravik;
namespace m = papp::msg;
namespace vk = papp::vk;
using guitest::Event;

double g_Now = 100.0;

// Fonts stored without a device: rows are 16 pixels (font 0) apart.
class ValueControls : public guitest::Toolkit {
protected:
    void SetUp() override {
        ASSERT_EQ(SetGuiFonts(resources), S_OK);
        Toolkit::SetUp();
        g_Now = 100.0;
        UI_WINDOW_HOOKS hooks;
        hooks.getTime = [] { return g_Now; };
        UiSetWindowHooks(hooks);
    }
    void TearDown() override {
        Toolkit::TearDown();
        UiSetWindowHooks(UI_WINDOW_HOOKS{});
    }
    std::vector<Event> Take() {
        std::vector<Event> out;
        out.swap(events);
        return out;
    }
};

std::wstring Text(const UiComboRow* row) { return row && row->strText.GetText() ? row->strText.GetText() : L""; }

// ---------------------------------------------------------------- slider

TEST_F(ValueControls, SliderSnapsToTheMiddleAndStepsByFiveOnTheTrack) {
    UI_SLIDER* s = nullptr;
    // 100 wide from x 10: value v puts the button's centre at x 10 + v.
    ASSERT_EQ(dialog->AddSlider(4, 10, 10, 100, 20, 0, 100, 50, &s), S_OK);
    EXPECT_EQ(s->GetValue(), 50);
    EXPECT_TRUE(events.empty());  // set without a user event
    EXPECT_EQ(s->GetButtonRect().left, 50);
    EXPECT_EQ(s->GetButtonRect().right, 70);

    // Dragging the button: near the middle (closer than 100 / 30 = 3) it holds at 50.
    struct Drag {
        int x, value;
    };
    ASSERT_TRUE(Mouse(m::LButtonDown, 60, 15));
    EXPECT_TRUE(s->IsPressed());
    for (const Drag d : {Drag{59, 50}, Drag{58, 50}, Drag{57, 47}, Drag{53, 43}, Drag{62, 50}, Drag{63, 53},
                         Drag{200, 100}, Drag{-50, 0}, Drag{59, 50}}) {
        SCOPED_TRACE(testing::Message() << "drag to x " << d.x);
        EXPECT_TRUE(Mouse(m::MouseMove, d.x, 15));
        EXPECT_EQ(s->GetValue(), d.value);
    }
    events.clear();
    ASSERT_TRUE(Mouse(m::LButtonUp, 59, 15));
    EXPECT_FALSE(s->IsPressed());
    EXPECT_EQ(Take(), (std::vector<Event>{{EVENT_SLIDER_VALUE_CHANGED, 4}}));  // the release reports

    // A click on the track right of the button adds 5, left of it takes 5.
    ASSERT_TRUE(Mouse(m::LButtonDown, 95, 15));
    EXPECT_EQ(s->GetValue(), 55);
    Mouse(m::LButtonUp, 95, 15);
    ASSERT_TRUE(Mouse(m::LButtonDown, 12, 15));
    EXPECT_EQ(s->GetValue(), 50);
    Mouse(m::LButtonUp, 12, 15);
    EXPECT_EQ(Take(), (std::vector<Event>{{EVENT_SLIDER_VALUE_CHANGED, 4},
                                          {EVENT_SLIDER_VALUE_CHANGED, 4},
                                          {EVENT_SLIDER_VALUE_CHANGED, 4},
                                          {EVENT_SLIDER_VALUE_CHANGED, 4}}));
}

TEST_F(ValueControls, SliderKeysAndWheel) {
    UI_SLIDER* s = nullptr;
    ASSERT_EQ(dialog->AddSlider(4, 10, 10, 100, 20, 0, 300, 150, &s), S_OK);
    dialog->EnableKeyboardInput(true);
    dialog->RequestFocus(s);
    struct Step {
        uint8_t key;
        int value;
    };
    // Page keys move max(10, range / 10) = 30; arrows 1.
    for (const Step st : {Step{vk::Prior, 180}, Step{vk::Next, 150}, Step{vk::Right, 151}, Step{vk::Up, 152},
                          Step{vk::Left, 151}, Step{vk::Down, 150}, Step{vk::End, 300}, Step{vk::Prior, 300},
                          Step{vk::Home, 0}, Step{vk::Down, 0}}) {
        SCOPED_TRACE(testing::Message() << "key " << int(st.key));
        EXPECT_TRUE(Key(m::KeyDown, st.key));
        EXPECT_EQ(s->GetValue(), st.value);
    }
    // Only real changes report: the last Page Up and Down found the value at its end.
    EXPECT_EQ(Take().size(), 8u);
    // The wheel: one away from the user lowers the value by one.
    EXPECT_TRUE(Wheel(-2, 50, 15));
    EXPECT_EQ(s->GetValue(), 2);
    EXPECT_TRUE(Wheel(1, 50, 15));
    EXPECT_EQ(s->GetValue(), 1);
    // A disabled slider ignores everything.
    s->SetEnabled(false);
    EXPECT_FALSE(Wheel(-1, 50, 15));
    EXPECT_FALSE(Mouse(m::LButtonDown, 50, 15));
    EXPECT_EQ(s->GetValue(), 1);
    // A range change clamps the value; a narrow range still snaps in proportion.
    s->SetRange(10, 20);
    EXPECT_EQ(s->GetValue(), 10);
}

// ---------------------------------------------------------------- scroll bar

class ScrollBarControls : public ValueControls {
protected:
    void SetUp() override {
        ValueControls::SetUp();
        // 16 x 100 at (0, 0): arrows 0..16 and 84..100, track 16..84 (68 high).
        bar = new UI_SCROLL_BAR(dialog.get());
        ASSERT_EQ(dialog->AddControl(bar), S_OK);
        bar->SetID(9);
        bar->SetLocation(0, 0);
        bar->SetSize(16, 100);
        bar->SetTrackRange(0, 10);
        bar->SetPageSize(3);
    }
    UI_SCROLL_BAR* bar = nullptr;
};

TEST_F(ScrollBarControls, ThumbSizeAndPosition) {
    EXPECT_TRUE(bar->GetShowThumb());
    EXPECT_EQ(bar->GetThumbRect().top, 16);
    EXPECT_EQ(bar->GetThumbRect().bottom, 36);  // 3 x 68 / 10 = 20
    bar->SetTrackPos(7);
    EXPECT_EQ(bar->GetThumbRect().top, 84 - 20);
    bar->SetTrackPos(50);
    EXPECT_EQ(bar->GetTrackPos(), 7);  // end - page
    bar->SetTrackPos(-3);
    EXPECT_EQ(bar->GetTrackPos(), 0);
    // Show item moves the least: into the bottom row, then into the top row.
    bar->ShowItem(5);
    EXPECT_EQ(bar->GetTrackPos(), 3);
    bar->ShowItem(4);
    EXPECT_EQ(bar->GetTrackPos(), 3);
    bar->ShowItem(1);
    EXPECT_EQ(bar->GetTrackPos(), 1);
    // A small page over a long range keeps an 8-pixel thumb.
    bar->SetTrackRange(0, 1000);
    EXPECT_EQ(bar->GetThumbRect().bottom - bar->GetThumbRect().top, 8);
    // A page that covers everything shows no thumb and sits at the start.
    bar->SetPageSize(1000);
    EXPECT_FALSE(bar->GetShowThumb());
    EXPECT_EQ(bar->GetTrackPos(), 0);
}

TEST_F(ScrollBarControls, HeldArrowRepeatsAfterADelayWhileTheMouseStaysOnIt) {
    ASSERT_TRUE(Mouse(m::LButtonDown, 8, 90));
    EXPECT_EQ(bar->GetTrackPos(), 1);  // once on the press
    EXPECT_EQ(Take(), (std::vector<Event>{{EVENT_SCROLLBAR_MOVED, 9}}));
    struct Tick {
        double at;
        int position;
    };
    // Again after 0.33 s, then every 0.05 s.
    for (const Tick t : {Tick{0.20, 1}, Tick{0.32, 1}, Tick{0.34, 2}, Tick{0.37, 2}, Tick{0.40, 3}, Tick{0.46, 4},
                         Tick{0.52, 5}}) {
        g_Now = 100.0 + t.at;
        bar->Render(0.01f);
        EXPECT_EQ(bar->GetTrackPos(), t.position) << "at " << t.at << " s";
    }
    // The mouse leaves the arrow (and the bar): no repeat then; it comes back: repeats again.
    EXPECT_FALSE(Mouse(m::MouseMove, 150, 150));
    g_Now += 1.0;
    bar->Render(0.01f);
    EXPECT_EQ(bar->GetTrackPos(), 5);
    Mouse(m::MouseMove, 8, 95);
    g_Now += 0.06;
    bar->Render(0.01f);
    EXPECT_EQ(bar->GetTrackPos(), 6);
    // Released away from the bar: the bar still hears it and stops.
    Mouse(m::LButtonUp, 150, 150);
    EXPECT_EQ(UI_DIALOG::GetPressed(), nullptr);
    Mouse(m::MouseMove, 8, 95);
    g_Now += 1.0;
    bar->Render(0.01f);
    EXPECT_EQ(bar->GetTrackPos(), 6);
    EXPECT_TRUE(events.empty());  // repeats are not reported
}

TEST_F(ScrollBarControls, ThumbDragAndTrackClicks) {
    // A click on the track below the thumb scrolls by page - 1.
    ASSERT_TRUE(Mouse(m::LButtonDown, 8, 60));
    EXPECT_EQ(bar->GetTrackPos(), 2);
    Mouse(m::LButtonUp, 8, 60);
    // Above it, back again.
    const int thumbTop = bar->GetThumbRect().top;
    ASSERT_TRUE(Mouse(m::LButtonDown, 8, thumbTop - 2));
    EXPECT_EQ(bar->GetTrackPos(), 0);
    Mouse(m::LButtonUp, 8, thumbTop - 2);
    EXPECT_EQ(Take().size(), 2u);

    // Dragging the thumb by 4 pixels inside it: it follows the mouse within the track.
    ASSERT_TRUE(Mouse(m::LButtonDown, 8, 20));
    EXPECT_TRUE(bar->IsDragging());
    struct Move {
        int y, position, thumbTop;
    };
    for (const Move mv : {Move{30, 1, 26}, Move{46, 4, 42}, Move{200, 7, 64}, Move{-40, 0, 16}}) {
        SCOPED_TRACE(testing::Message() << "drag to y " << mv.y);
        EXPECT_TRUE(Mouse(m::MouseMove, 8, mv.y));
        EXPECT_EQ(bar->GetTrackPos(), mv.position);
        EXPECT_EQ(bar->GetThumbRect().top, mv.thumbTop);
    }
    EXPECT_EQ(Take().size(), 5u);  // the press and every move
    // The capture lost to another window ends the drag without a release.
    bar->MsgProc(m::CaptureChanged, 0, 0);
    EXPECT_FALSE(bar->IsDragging());
    EXPECT_FALSE(Mouse(m::MouseMove, 8, 50));
}

// ---------------------------------------------------------------- combo box

const wchar_t* Lookup(const char* key) {
    static std::wstring text;
    text = std::wstring(L"[") + std::wstring(key, key + std::char_traits<char>::length(key)) + L"]";
    return text.c_str();
}
const wchar_t* OtherLanguage(const char* key) {
    static std::wstring text;
    text = std::wstring(L"{") + std::wstring(key, key + std::char_traits<char>::length(key)) + L"}";
    return text.c_str();
}

class ComboControls : public ValueControls {
protected:
    void SetUp() override {
        ValueControls::SetUp();
        GUI_TEXT::SetTextLookup(Lookup);
        // 150 x 23 at (10, 10): text 10..144, drop-down from y 30, rows from (15, 35) 16 apart, 7 to a page.
        ASSERT_EQ(dialog->AddComboBox(5, 10, 10, 150, 23, 0, &combo), S_OK);
    }
    void TearDown() override {
        ValueControls::TearDown();
        GUI_TEXT::SetTextLookup(nullptr);
    }
    void Fill(int count) {
        static const char* keys[] = {"a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9", "a10", "a11"};
        for (int i = 0; i < count; ++i) ASSERT_EQ(combo->AddItem(GUI_TEXT(keys[i])), S_OK);
    }
    // The middle of a visible row of the open drop-down.
    int RowY(int row) const { return 35 + 16 * row + 8; }
    UI_COMBO_BOX* combo = nullptr;
};

TEST_F(ComboControls, ItemsAreGuiTextsThatFollowTheLanguage) {
    const int registered = GUI_TEXT::GetRegisteredCount();
    Fill(3);
    EXPECT_EQ(GUI_TEXT::GetRegisteredCount(), registered + 3);
    EXPECT_EQ(combo->GetSelectedIndex(), 0);  // the first item selects itself...
    EXPECT_TRUE(events.empty());              // ...reported only with non-user events
    EXPECT_EQ(Text(combo->GetSelectedItem()), L"[a0]");
    EXPECT_EQ(combo->FindItem(L"[a2]"), 2);
    EXPECT_EQ(combo->FindItem(L"[a2]", 3), -1);
    EXPECT_EQ(combo->FindItem(L"[a"), -1);
    GUI_TEXT::SetTextLookup(OtherLanguage);
    GUI_TEXT::ResolveAll();
    EXPECT_EQ(Text(combo->GetItem(2)), L"{a2}");
    EXPECT_EQ(combo->FindItem(L"{a1}"), 1);
    // Index checks.
    EXPECT_EQ(combo->SetSelectedByIndex(3), E_INVALIDARG);
    EXPECT_EQ(combo->SetSelectedByIndex(-1), E_INVALIDARG);
    EXPECT_EQ(combo->GetSelectedIndex(), 0);
    EXPECT_EQ(combo->SetSelectedByIndex(2), S_OK);
    EXPECT_EQ(combo->GetSelectedIndex(), 2);
    EXPECT_EQ(combo->GetItemData(7), nullptr);
    // The items leave the registry with the control.
    combo->RemoveAllItems();
    EXPECT_EQ(GUI_TEXT::GetRegisteredCount(), registered);
    EXPECT_EQ(combo->GetSelectedIndex(), -1);
    EXPECT_EQ(combo->GetSelectedItem(), nullptr);
}

TEST_F(ComboControls, DropDownWidensOverTheScrollStripOnlyWithoutAThumb) {
    Fill(3);
    EXPECT_EQ(combo->GetDropdownRect().top, 30);
    EXPECT_EQ(combo->GetDropdownRect().bottom, 153);
    EXPECT_EQ(combo->GetScrollBar().GetPageSize(), 7);  // 113 / 16
    EXPECT_FALSE(combo->GetScrollBar().GetShowThumb());
    EXPECT_EQ(combo->GetDropdownRect().right, 144 + 16);
    Fill(10);  // 13 items
    EXPECT_TRUE(combo->GetScrollBar().GetShowThumb());
    EXPECT_EQ(combo->GetDropdownRect().right, 144);
    EXPECT_EQ(combo->GetScrollBar().GetBoundingBox().left, 144);
    EXPECT_EQ(combo->GetScrollBar().GetBoundingBox().top, 32);
}

TEST_F(ComboControls, MouseOpensPicksAndClosesTheDropDown) {
    Fill(12);
    // A press opens it (focus first); the release lifts the button.
    ASSERT_TRUE(Mouse(m::LButtonDown, 50, 20));
    EXPECT_TRUE(combo->IsOpened());
    EXPECT_TRUE(combo->IsPressed());
    EXPECT_EQ(UI_DIALOG::GetFocus(), combo);
    EXPECT_TRUE(Mouse(m::LButtonUp, 50, 20));
    EXPECT_FALSE(combo->IsPressed());
    // Moves over rows focus them; the wheel scrolls the open list by three lines a notch.
    EXPECT_TRUE(Mouse(m::MouseMove, 50, RowY(2)));
    EXPECT_EQ(combo->GetFocusedIndex(), 2);
    EXPECT_TRUE(Wheel(-1, 50, RowY(2)));
    EXPECT_EQ(combo->GetScrollBar().GetTrackPos(), 3);
    EXPECT_TRUE(Mouse(m::MouseMove, 50, RowY(0)));
    EXPECT_EQ(combo->GetFocusedIndex(), 3);
    EXPECT_TRUE(events.empty());
    // A press on a row picks it and closes; without keyboard input the focus goes.
    EXPECT_TRUE(Mouse(m::LButtonDown, 50, RowY(1)));
    EXPECT_EQ(combo->GetSelectedIndex(), 4);
    EXPECT_FALSE(combo->IsOpened());
    EXPECT_EQ(UI_DIALOG::GetFocus(), nullptr);
    EXPECT_EQ(Take(), (std::vector<Event>{{EVENT_COMBOBOX_SELECTION_CHANGED, 5}}));
    Mouse(m::LButtonUp, 50, RowY(1));
    // Open again, wander to another row, press outside: the selection stays, reported, closed.
    Mouse(m::LButtonDown, 50, 20);
    Mouse(m::LButtonUp, 50, 20);
    Mouse(m::MouseMove, 50, RowY(3));
    EXPECT_NE(combo->GetFocusedIndex(), 4);
    EXPECT_FALSE(Mouse(m::LButtonDown, 280, 190));
    EXPECT_FALSE(combo->IsOpened());
    EXPECT_EQ(combo->GetSelectedIndex(), 4);
    EXPECT_EQ(combo->GetFocusedIndex(), 4);
    EXPECT_EQ(Take(), (std::vector<Event>{{EVENT_COMBOBOX_SELECTION_CHANGED, 5}}));
    // Closed, the wheel moves the selection one item a notch, each reported.
    EXPECT_TRUE(Wheel(-2, 50, 20));
    EXPECT_EQ(combo->GetSelectedIndex(), 6);
    EXPECT_TRUE(Wheel(1, 50, 20));
    EXPECT_EQ(combo->GetSelectedIndex(), 5);
    EXPECT_EQ(Take().size(), 3u);
    // A release outside after a press still lifts the button.
    Mouse(m::LButtonDown, 50, 20);
    Mouse(m::LButtonUp, 280, 190);
    EXPECT_FALSE(combo->IsPressed());
}

TEST_F(ComboControls, KeyboardAndHotKey) {
    Fill(3);
    dialog->EnableKeyboardInput(true);
    dialog->RequestFocus(combo);
    // Closed: arrows move the selection with a report, clamped at the ends.
    EXPECT_TRUE(Key(m::KeyDown, vk::Down));
    EXPECT_TRUE(Key(m::KeyDown, vk::Right));
    EXPECT_TRUE(Key(m::KeyDown, vk::Down));
    EXPECT_EQ(combo->GetSelectedIndex(), 2);
    EXPECT_EQ(Take().size(), 2u);
    // F4 opens (a held key's repeats do nothing); open, arrows move only the focused row.
    EXPECT_TRUE(Key(m::KeyDown, vk::F4));
    EXPECT_TRUE(combo->IsOpened());
    EXPECT_TRUE(Key(m::KeyDown, vk::F4, intptr_t(1) << 30));
    EXPECT_TRUE(combo->IsOpened());
    EXPECT_TRUE(Key(m::KeyDown, vk::Up));
    EXPECT_TRUE(Key(m::KeyDown, vk::Left));
    EXPECT_EQ(combo->GetFocusedIndex(), 0);
    EXPECT_EQ(combo->GetSelectedIndex(), 2);
    EXPECT_TRUE(events.empty());
    // Enter takes the focused row.
    EXPECT_TRUE(Key(m::KeyDown, vk::Return));
    EXPECT_FALSE(combo->IsOpened());
    EXPECT_EQ(combo->GetSelectedIndex(), 0);
    EXPECT_EQ(Take(), (std::vector<Event>{{EVENT_COMBOBOX_SELECTION_CHANGED, 5}}));
    // F4 to open and again to close reports on the close.
    Key(m::KeyDown, vk::F4);
    Key(m::KeyDown, vk::F4);
    EXPECT_EQ(Take().size(), 1u);
    // Focus leaving closes it.
    Key(m::KeyDown, vk::F4);
    UI_DIALOG::ClearFocus();
    EXPECT_FALSE(combo->IsOpened());
    // The hot key steps to the next item and wraps.
    combo->SetHotkey('C');
    for (int expected : {1, 2, 0}) {
        EXPECT_TRUE(Key(m::KeyDown, 'C'));
        EXPECT_EQ(combo->GetSelectedIndex(), expected);
    }
    EXPECT_EQ(UI_DIALOG::GetFocus(), combo);
    EXPECT_EQ(Take().size(), 3u);
}

// ---------------------------------------------------------------- list box

class ListControls : public ValueControls {
protected:
    // 200 x 100 at (10, 10): rows from (14, 14) 16 high, 5 to a page, the scroll bar at x 190..210.
    void Make(uint32_t style, int rows) {
        ASSERT_EQ(dialog->AddListBox(3, 10, 10, 200, 100, style, &list), S_OK);
        for (int i = 0; i < rows; ++i) ASSERT_EQ(list->AddItem((L"row " + std::to_wstring(i)).c_str(), nullptr), S_OK);
    }
    int RowY(int row) const { return 14 + 16 * row + 8; }
    std::vector<int> Selected() {
        std::vector<int> out;
        for (int i = list->GetSelectedIndex(-1); i != -1; i = list->GetSelectedIndex(i)) out.push_back(i);
        return out;
    }
    UI_LIST_BOX* list = nullptr;
};

TEST_F(ListControls, RowsTextsAndIndexChecks) {
    Make(0, 3);
    EXPECT_EQ(list->GetScrollBar().GetPageSize(), 5);
    EXPECT_EQ(list->GetSelectionRect().right, 186);
    // Texts past 255 characters are cut; a null second text clears it.
    const std::wstring longText(300, L'x');
    ASSERT_EQ(list->InsertItem(1, longText.c_str(), &list), S_OK);
    EXPECT_EQ(std::wstring(list->GetItem(1)->strText), std::wstring(255, L'x'));
    EXPECT_EQ(list->GetItem(1)->pData, &list);
    EXPECT_EQ(list->SetItemSecondText(1, longText.c_str()), S_OK);
    EXPECT_EQ(std::wstring(list->GetItem(1)->strSecondText).size(), 255u);
    EXPECT_EQ(list->SetItemSecondText(1, nullptr), S_OK);
    EXPECT_EQ(list->GetItem(1)->strSecondText[0], L'\0');
    EXPECT_EQ(list->SetItemSecondText(4, L"x"), E_INVALIDARG);
    EXPECT_EQ(list->SetItemSecondText(-1, L"x"), E_INVALIDARG);
    EXPECT_EQ(list->InsertItem(6, L"x", nullptr), E_INVALIDARG);
    EXPECT_EQ(list->GetItem(4), nullptr);
    EXPECT_EQ(list->GetSelectedItem(), nullptr);
    list->RemoveItem(9);  // nothing
    EXPECT_EQ(list->GetSize(), 4);
    EXPECT_TRUE(events.empty());
}

TEST_F(ListControls, RemovingTheSelectedLastItemSelectsTheNewLast) {
    Make(0, 4);
    list->SelectItem(3);
    events.clear();
    list->RemoveItem(3);
    EXPECT_EQ(list->GetSelectedIndex(), 2);
    EXPECT_EQ(Take(), (std::vector<Event>{{EVENT_LISTBOX_SELECTION, 3}}));
    list->RemoveAllItems();
    EXPECT_EQ(list->GetSelectedIndex(), -1);
    EXPECT_EQ(list->GetScrollBar().GetTrackStart(), 0);
    EXPECT_EQ(list->GetScrollBar().GetTrackEnd(), 1);
}

TEST_F(ListControls, SingleSelectionByMouseAndKeys) {
    Make(0, 12);
    ASSERT_TRUE(Mouse(m::LButtonDown, 50, RowY(2)));
    EXPECT_EQ(UI_DIALOG::GetFocus(), list);
    EXPECT_EQ(list->GetSelectedIndex(), 2);
    EXPECT_FALSE(Mouse(m::LButtonUp, 50, RowY(2)));
    EXPECT_EQ(Take(), (std::vector<Event>{{EVENT_LISTBOX_SELECTION, 3}, {EVENT_LISTBOX_SELECTION_END, 3}}));
    // A double click activates; so does Space.
    EXPECT_TRUE(Mouse(m::LButtonDblClk, 50, RowY(2)));
    Mouse(m::LButtonUp, 50, RowY(2));
    EXPECT_TRUE(Key(m::KeyDown, vk::Space));
    EXPECT_EQ(Take(), (std::vector<Event>{{EVENT_LISTBOX_ITEM_DBLCLK, 3},
                                          {EVENT_LISTBOX_SELECTION_END, 3},
                                          {EVENT_LISTBOX_ITEM_DBLCLK, 3}}));
    // A release that ends no drag of the list reports nothing.
    Mouse(m::LButtonUp, 50, RowY(2));
    EXPECT_TRUE(events.empty());
    // Keys move the selection, clamped, and scroll it into view.
    struct Step {
        uint8_t key;
        int selected, top;
    };
    for (const Step st : {Step{vk::Down, 3, 0}, Step{vk::Next, 7, 3}, Step{vk::End, 11, 7}, Step{vk::Down, 11, 7},
                          Step{vk::Prior, 7, 7}, Step{vk::Home, 0, 0}, Step{vk::Up, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << "key " << int(st.key));
        EXPECT_TRUE(Key(m::KeyDown, st.key));
        EXPECT_EQ(list->GetSelectedIndex(), st.selected);
        EXPECT_EQ(list->GetScrollBar().GetTrackPos(), st.top);
    }
    EXPECT_EQ(Take().size(), 5u);  // the clamped presses changed nothing
    // Dragging below the last visible row scrolls by one and selects the new last row.
    Mouse(m::LButtonDown, 50, RowY(1));
    Mouse(m::MouseMove, 50, 130);
    EXPECT_EQ(list->GetScrollBar().GetTrackPos(), 1);
    EXPECT_EQ(list->GetSelectedIndex(), 5);
    Mouse(m::MouseMove, 50, 2);
    EXPECT_EQ(list->GetScrollBar().GetTrackPos(), 0);
    EXPECT_EQ(list->GetSelectedIndex(), 0);
    events.clear();
    Mouse(m::LButtonUp, 50, 2);
    EXPECT_EQ(Take(), (std::vector<Event>{{EVENT_LISTBOX_SELECTION, 3}, {EVENT_LISTBOX_SELECTION_END, 3}}));
    // The wheel scrolls three rows a notch.
    EXPECT_TRUE(Wheel(-1, 50, RowY(1)));
    EXPECT_EQ(list->GetScrollBar().GetTrackPos(), 3);
}

TEST_F(ListControls, MultipleSelectionWithCtrlAndShift) {
    Make(UI_LISTBOX_MULTISELECTION, 8);
    const uintptr_t ctrl = papp::mk::Control, shift = papp::mk::Shift;
    auto click = [&](int row, uintptr_t keys) {
        Mouse(m::LButtonDown, 50, RowY(row), keys);
        Mouse(m::LButtonUp, 50, RowY(row), keys);
    };
    struct Case {
        int row;
        uintptr_t keys;
        std::vector<int> selected;
    };
    const Case cases[] = {
        {1, 0, {1}},
        {3, ctrl, {1, 3}},
        {1, ctrl, {3}},
        {4, 0, {4}},
        {2, shift, {2, 3, 4}},  // from the selection start (4)
        {0, 0, {0}},
        {2, ctrl, {0, 2}},
        {4, ctrl | shift, {0, 2, 3, 4}},  // extends with the start's (2) flag
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << " keys " << c.keys);
        click(c.row, c.keys);
        EXPECT_EQ(Selected(), c.selected);
    }
    // Keys: Shift + Down selects the range from the start; a plain key only the new row.
    list->SelectItem(1);
    Key(m::KeyDown, vk::Shift);
    Key(m::KeyDown, vk::Down);
    Key(m::KeyDown, vk::Down);
    EXPECT_EQ(Selected(), (std::vector<int>{1, 2, 3}));
    Key(m::KeyUp, vk::Shift);
    Key(m::KeyDown, vk::Down);
    EXPECT_EQ(Selected(), (std::vector<int>{4}));
    // Dragging from a row selects the rows passed over with the start's flag.
    Mouse(m::LButtonDown, 50, RowY(0));
    Mouse(m::MouseMove, 50, RowY(2));
    Mouse(m::LButtonUp, 50, RowY(2));
    EXPECT_EQ(Selected(), (std::vector<int>{0, 1, 2}));
}

}  // namespace
