// The edit box driven by the character and key messages the window framework
// sends: typing, insert and overwrite, caret moves and word stops, selection,
// the clipboard and a full buffer.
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

class EditBox : public guitest::Toolkit {
protected:
    void SetUp() override {
        Toolkit::SetUp();
        UiSetWindowHooks(UI_WINDOW_HOOKS{});
        UiSetClipboardText(L"");
        dialog->EnableKeyboardInput(true);
        ASSERT_EQ(dialog->AddEditBox(6, L"drive the truck, now", 10, 10, 200, 24, &edit), S_OK);
        dialog->RequestFocus(edit);
    }
    void Type(const std::wstring& text) {
        for (wchar_t c : text) Send(m::Char, uintptr_t(c));
    }
    void Ctrl(char letter) { Send(m::Char, uintptr_t(letter - 'A' + 1)); }
    // A key with Shift and/or Ctrl held, as the dialog sees their key messages.
    bool Press(uint8_t key, bool shift = false, bool ctrl = false) {
        if (shift) Key(m::KeyDown, vk::Shift);
        if (ctrl) Key(m::KeyDown, vk::Control);
        const bool handled = Key(m::KeyDown, key);
        if (ctrl) Key(m::KeyUp, vk::Control);
        if (shift) Key(m::KeyUp, vk::Shift);
        return handled;
    }
    std::wstring Text() const { return edit->GetText(); }
    size_t Changes() {
        size_t n = 0;
        for (const Event& e : events) n += e.code == EVENT_EDITBOX_CHANGE;
        events.clear();
        return n;
    }
    UI_EDIT_BOX* edit = nullptr;
};

TEST_F(EditBox, TypingInsertsOrOverwritesAndReports) {
    EXPECT_EQ(edit->GetCaret(), 20);  // added with the caret at the end
    EXPECT_EQ(edit->GetSelectionStart(), 20);
    Type(L"!");
    EXPECT_EQ(Text(), L"drive the truck, now!");
    EXPECT_EQ(Changes(), 1u);
    // Insert toggles overwrite (and is left to others); typing then replaces under the caret.
    EXPECT_FALSE(Press(vk::Insert));
    EXPECT_FALSE(edit->GetInsertMode());
    Press(vk::Home);
    Type(L"Th");
    EXPECT_EQ(Text(), L"Thive the truck, now!");
    // At the end, overwrite appends.
    Press(vk::End);
    Type(L"?");
    EXPECT_EQ(Text(), L"Thive the truck, now!?");
    EXPECT_EQ(Changes(), 3u);
    // Backspace at the start with nothing selected changes nothing; Delete at the end neither.
    Press(vk::Home);
    Send(m::Char, 8);
    Press(vk::End);
    Press(vk::Delete);
    EXPECT_EQ(Changes(), 0u);
    Send(m::Char, 8);
    EXPECT_EQ(Text(), L"Thive the truck, now!");
    // Enter reports the text; control characters are no text; a character past U+FFFF comes in halves.
    Send(m::Char, 13);
    EXPECT_EQ(events, (std::vector<Event>{{EVENT_EDITBOX_CHANGE, 6}, {EVENT_EDITBOX_STRING, 6}}));
    events.clear();
    Send(m::Char, 2);
    Send(m::Char, 27);
    Send(m::Char, 0xD83D);
    Send(m::Char, 0xDE9A);
    EXPECT_EQ(Text(), L"Thive the truck, now!\U0001F69A");
    EXPECT_EQ(Changes(), 1u);
}

TEST_F(EditBox, CaretMovesWordStopsAndSelection) {
    struct Step {
        uint8_t key;
        bool shift, ctrl;
        int caret, selectionStart;
    };
    // "drive the truck, now": words start at 0, 6, 10, the comma at 15, "now" at 17.
    const Step steps[] = {
        {vk::Home, false, false, 0, 0},   {vk::Right, false, true, 6, 6},  {vk::Right, false, true, 10, 10},
        {vk::Right, false, true, 15, 15}, {vk::Right, false, true, 17, 17}, {vk::Right, false, true, 20, 20},
        {vk::Left, false, true, 17, 17},  {vk::Left, false, true, 15, 15},  {vk::Left, false, true, 10, 10},
        {vk::Left, true, false, 9, 10},   {vk::Left, true, true, 6, 10},    {vk::End, true, false, 20, 10},
        {vk::End, false, false, 20, 20},  {vk::Left, false, false, 19, 19}, {vk::Home, true, false, 0, 19},
        {vk::Up, false, false, 0, 19},    {vk::Right, false, false, 1, 1},  {vk::Left, false, true, 0, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "key " << int(s.key) << (s.shift ? " shift" : "") << (s.ctrl ? " ctrl" : ""));
        EXPECT_TRUE(Press(s.key, s.shift, s.ctrl));
        EXPECT_EQ(edit->GetCaret(), s.caret);
        EXPECT_EQ(edit->GetSelectionStart(), s.selectionStart);
    }
    // Typing over a selection replaces it.
    Press(vk::Right, true, true);
    Type(L"D");
    EXPECT_EQ(Text(), L"Dthe truck, now");  // the word and the space after it
    // Tab is left to the dialog (the focus moves on), Escape to the application; other keys stay here.
    EXPECT_TRUE(Press('Q'));
    EXPECT_FALSE(Press(vk::Escape));
    EXPECT_TRUE(Key(m::KeyUp, 'Q'));
    ASSERT_EQ(dialog->AddButton(7, GUI_TEXT(L"Ok"), 10, 40, 60, 24), S_OK);
    Press(vk::Tab);
    EXPECT_NE(UI_DIALOG::GetFocus(), edit);
}

TEST_F(EditBox, ClipboardCopyCutPaste) {
    Ctrl('A');  // select all
    EXPECT_EQ(edit->GetSelectionStart(), 0);
    EXPECT_EQ(edit->GetCaret(), 20);
    Ctrl('C');
    std::wstring clip;
    ASSERT_TRUE(UiGetClipboardText(clip));
    EXPECT_EQ(clip, L"drive the truck, now");
    EXPECT_EQ(Changes(), 0u);
    // Cut the first word, paste it at the end.
    Press(vk::Home);
    Press(vk::Right, true, true);
    Ctrl('X');
    EXPECT_EQ(Text(), L"the truck, now");
    EXPECT_EQ(Changes(), 1u);
    Press(vk::End);
    Ctrl('V');
    EXPECT_EQ(Text(), L"the truck, nowdrive ");
    EXPECT_EQ(edit->GetCaret(), 20);
    EXPECT_EQ(Changes(), 1u);
    // Shift+Insert pastes, Ctrl+Insert copies.
    Press(vk::Home);
    Press(vk::Right, true, true);
    Press(vk::Insert, false, true);
    ASSERT_TRUE(UiGetClipboardText(clip));
    EXPECT_EQ(clip, L"the ");
    Press(vk::End);
    Press(vk::Insert, true, false);
    EXPECT_EQ(Text(), L"the truck, nowdrive the ");
    EXPECT_EQ(Changes(), 1u);
    // Nothing to cut, nothing on the clipboard: no change, no report.
    Ctrl('X');
    UiSetClipboardText(L"");
    Ctrl('V');
    EXPECT_EQ(Changes(), 0u);
    EXPECT_EQ(Text(), L"the truck, nowdrive the ");
}

TEST_F(EditBox, AFullBufferRefusesTypingAndPastesThatDoNotFitLoseNothing) {
    // 0xFFFE characters and the terminator fill the largest buffer.
    const std::wstring full(0xFFFE, L'm');
    edit->SetText(full.c_str());
    ASSERT_EQ(edit->GetTextLength(), 0xFFFE);
    EXPECT_EQ(edit->GetBuffer().GetBufferSize(), 0xFFFF);
    Type(L"x");
    EXPECT_EQ(edit->GetTextLength(), 0xFFFE);
    EXPECT_EQ(Changes(), 0u);
    // Five selected, twenty on the clipboard: it would not fit, so the selection stays too.
    edit->SetText(std::wstring(0xFFF0, L'm').c_str());
    Press(vk::Left, true);
    Press(vk::Left, true);
    Press(vk::Left, true);
    Press(vk::Left, true);
    Press(vk::Left, true);
    UiSetClipboardText(std::wstring(20, L'p'));
    Ctrl('V');
    EXPECT_EQ(edit->GetTextLength(), 0xFFF0);
    EXPECT_EQ(edit->GetCaret(), 0xFFF0 - 5);
    EXPECT_EQ(edit->GetSelectionStart(), 0xFFF0);
    EXPECT_EQ(Changes(), 0u);
    // Nineteen fit exactly.
    UiSetClipboardText(std::wstring(19, L'p'));
    Ctrl('V');
    EXPECT_EQ(edit->GetTextLength(), 0xFFFE);
    EXPECT_EQ(std::wstring(edit->GetText()).substr(0xFFF0 - 5), std::wstring(19, L'p'));
    EXPECT_EQ(Changes(), 1u);
    // A text longer than the largest buffer is not taken.
    edit->SetText(std::wstring(0x10000, L'q').c_str());
    EXPECT_EQ(edit->GetTextLength(), 0xFFFE);
}

}  // namespace
