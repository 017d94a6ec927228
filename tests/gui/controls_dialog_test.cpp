// The controls page as the player uses it: a clicked cell takes the next key,
// Enter and Escape included; a key another action holds moves only after a
// question; "cancel" puts back exactly what this visit changed (after
// "defaults" and port changes too, never what an earlier visit applied); the
// port buttons follow the pads plugged in.
#include "gui/dialog_controls.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/localisation.h"
#include "engine/safe_format.h"
#include "input/input_manager.h"
#include "platform/app/messages.h"
#include "tests/gui/front_end_fixture.h"

namespace {

using namespace gravik;
using C = DIALOG_CONTROLS;
namespace vk = papp::vk;

// Drives a live controls page with simulated clicks and keys, then compares three things: the
// texts in the page's cells, the bindings held by the shared input manager, and the count of close
// callbacks. A test calls Open first, since the row, cell and button lookups all go through the
// page it makes. Pad presence comes from g_Pads through FakePads, so a test sets that array before
// the page reads it. Closed and g_Pads outlive a single test, which is why SetUp resets both.
int Closed = 0;
void CountClose(void*) { ++Closed; }
bool g_Pads[4] = {};
// Reports success even for a port without a pad, so absence shows only in bConnected. The other
// fields of state stay as the caller left them, and port indexes g_Pads directly, so it must lie
// in 0 to 3.
bool FakePads(int port, pin::GAMEPAD& state) {
    state.bConnected = g_Pads[port];
    return true;
}

class ControlsPage : public guitest::FrontEnd {
protected:
    void SetUp() override {
        FrontEnd::SetUp();
        // A fatal assertion in the base SetUp returns only from that function. Without this check
        // the lines below would run on a front end that is only half set up.
        ASSERT_FALSE(HasFatalFailure());
        Closed = 0;
        for (bool& pad : g_Pads) pad = false;
        // Installed before a test can call Open, because the page chooses its opening tab by
        // whether the current port has a pad.
        DIALOG_CONTROLS::SetGamepadReader(&FakePads);
        input = GAME_INPUT_MANAGER::GetInstance();
        ASSERT_NE(input, nullptr);
    }
    void TearDown() override {
        // The page goes first, while the front end it was built on still stands. The reader is
        // static, so it has to be taken out as well, or pages in later tests would still call
        // FakePads.
        page.reset();
        DIALOG_CONTROLS::SetGamepadReader(nullptr);
        FrontEnd::TearDown();
    }
    void Open() {
        page = std::make_unique<DIALOG_CONTROLS>(&CountClose, nullptr);
        page->SetAnchorX(0, 1, 170.0f);
        page->SetAnchorY(0, 1, 20.0f);
    }
    // A missing action is reported as a non-fatal failure and the first row is returned, since a
    // reference has to refer to something; the checks that follow then concern the wrong row. The
    // reference points into the page's own rows, so fetch it again after the page rebuilds itself.
    const C::KEY_ROW& Row(int32_t action) {
        for (const C::KEY_ROW& row : page->GetRows())
            if (row.action.action == action) return row;
        ADD_FAILURE() << "no row for action " << action;
        return page->GetRows().front();
    }
    // Clicks the middle of the cell. Cell positions count from below the caption, so its height is
    // added to y: a dialog at y 20 with a caption of 24 and a cell at 40, 20 high, is clicked at
    // 20 + 24 + 40 + 10 = 94.
    void ClickCell(UI_STATIC* cell) {
        POINT at;
        page->GetDialog()->GetLocation(at);
        ClickAt(at.x + cell->m_x + cell->m_width / 2,
                at.y + page->GetDialog()->GetCaptionHeight() + cell->m_y + cell->m_height / 2);
    }
    // Returns a copy, so a value taken before a change still holds the old keys for comparison
    // afterwards.
    ACTION_KEYS Keys(int32_t action) { return input->GetKeyTable()[size_t(action)]; }
    std::unique_ptr<DIALOG_CONTROLS> page;
    GAME_INPUT_MANAGER* input = nullptr;
};

TEST_F(ControlsPage, ListsEveryRebindableActionWithItsKeys) {
    Open();
    EXPECT_EQ(page->GetPage(), C::PAGE_KEYBOARD);
    // Pinned on purpose: an action that gains or loses its row has to change this number too.
    EXPECT_EQ(page->GetRows().size(), 12u);
    EXPECT_STREQ(Row(ACTION_ACCELERATE).primary->GetTextString(), GetKeyText(Keys(ACTION_ACCELERATE).first).c_str());
    EXPECT_TRUE(page->GetDialog()->GetButton(C::BUTTON_DEFAULTS)->GetEnabled());
    Render();
}

TEST_F(ControlsPage, AFreeKeyGoesIntoTheSelectedCellAtOnceAndEnterIsCapturedToo) {
    Open();
    ClickCell(Row(ACTION_ACCELERATE).primary);
    ASSERT_EQ(page->GetSelectedCell(), Row(ACTION_ACCELERATE).primary);
    EXPECT_TRUE(page->GetDialog()->GetStatic(C::STATIC_ASSIGN_HINT)->GetVisible());
    // While a cell waits for a key, "apply" gives up its hotkey; otherwise Enter would press the
    // button and never reach the cell.
    EXPECT_EQ(page->GetDialog()->GetButton(C::BUTTON_APPLY)->GetHotkey(), 0u);
    Key('K');
    EXPECT_EQ(Keys(ACTION_ACCELERATE).first, 'K');
    EXPECT_STREQ(Row(ACTION_ACCELERATE).primary->GetTextString(), L"K");
    // Still selected: Enter replaces it, and neither applies nor closes the page.
    Key(vk::Return);
    EXPECT_EQ(Keys(ACTION_ACCELERATE).first, vk::Return);
    EXPECT_EQ(Closed, 0);
    // Escape is the menu's key: a question, not "cancel".
    Key(vk::Escape);
    ASSERT_NE(page->GetOpenMessageBox(), nullptr);
    EXPECT_EQ(Closed, 0);
    // In these boxes button 1 answers yes and button 2 no. After a no, the page stays open and
    // Enter is still bound.
    Click(*page->GetOpenMessageBox(), 2);
    EXPECT_EQ(Keys(ACTION_ACCELERATE).first, vk::Return);
    // A click elsewhere deselects; Enter is "apply" again.
    ClickAt(5, 5);
    EXPECT_EQ(page->GetSelectedCell(), nullptr);
    EXPECT_EQ(page->GetDialog()->GetButton(C::BUTTON_APPLY)->GetHotkey(), vk::Return);
    Render();
}

TEST_F(ControlsPage, AKeyOfAnotherActionAsksAndYesMovesIt) {
    Open();
    const uint8_t brake = Keys(ACTION_BRAKE).first;
    const uint8_t accelerate = Keys(ACTION_ACCELERATE).first;
    ClickCell(Row(ACTION_ACCELERATE).primary);
    Key(brake);
    DIALOG_MESSAGEBOX* box = page->GetOpenMessageBox();
    ASSERT_NE(box, nullptr);
    // Static 3 of the box holds the question. It must name both the key and the action that would
    // lose it.
    EXPECT_STREQ(box->GetDialog()->GetStatic(3)->GetTextString(),
                 GetFormattedString("ui_key_reassign_primary", {GetKeyText(brake), GetString("ui_brake")}).c_str());
    Click(*box, 2);  // No: nothing moves
    EXPECT_EQ(Keys(ACTION_ACCELERATE).first, accelerate);
    EXPECT_EQ(Keys(ACTION_BRAKE).first, brake);
    // The cell is still selected after a no, so the same key can be pressed again without another
    // click.
    Key(brake);
    Click(*page->GetOpenMessageBox(), 1);
    EXPECT_EQ(Keys(ACTION_ACCELERATE).first, brake);
    // The key is moved, not swapped: the brake's primary slot becomes 0, meaning no key, and does
    // not receive the old accelerate key.
    EXPECT_EQ(Keys(ACTION_BRAKE).first, 0);
    // EXPECT_STREQ with nullptr matches only a null pointer, so an unbound cell must have no text
    // at all; an empty string would fail.
    EXPECT_STREQ(Row(ACTION_BRAKE).primary->GetTextString(), nullptr);
}

TEST_F(ControlsPage, AKeyTheGameKeepsForWhatThePageDoesNotListIsRefusedAndTheHintSaysSo) {
    Open();
    const uint8_t headLight = Keys(ACTION_HEAD_LIGHT).first;
    UI_STATIC* hint = page->GetDialog()->GetStatic(C::STATIC_ASSIGN_HINT);
    // Mixes fixed key codes with keys read from the table, so the latter follow whatever is bound
    // to the trailer and the gear lever. The use text only labels a failure.
    const struct {
        uint8_t key;
        const char* use;
    } kept[] = {
        {vk::Snapshot, "screenshot"},  {vk::Pause, "pause"},
        {0x77, "garage (F8)"},       {0x75, "level dialog (F6)"},
        {vk::F1, "map"},             {Keys(ACTION_TRAILER).first, "trailer"},
        {'2', "trailer view"},       {Keys(ACTION_GEAR_LEVER).first, "gear lever"},
    };
    // Clicked once for the whole loop: each refusal must leave the cell selected, or the next key
    // would have nowhere to go.
    ClickCell(Row(ACTION_HEAD_LIGHT).primary);
    for (const auto& k : kept) {
        SCOPED_TRACE(k.use);
        Key(k.key);
        EXPECT_EQ(page->GetOpenMessageBox(), nullptr);
        EXPECT_EQ(Keys(ACTION_HEAD_LIGHT).first, headLight) << "taken, so one key does both";
        EXPECT_EQ(page->GetSelectedCell(), Row(ACTION_HEAD_LIGHT).primary) << "still waits for a key";
        EXPECT_TRUE(hint->GetVisible());
        EXPECT_STREQ(hint->GetTextString(), GetFormattedString("ui_key_kept", {GetKeyText(k.key)}).c_str());
    }
    // Every key the game keeps is named as the keyboard labels it.
    Key(vk::Pause);
    // Written out in full because the loop above uses GetKeyText on both sides of its comparison
    // and would pass even with a wrong key name.
    EXPECT_STREQ(hint->GetTextString(), L"Pause is kept by the game: choose another key");
    Key(vk::Snapshot);
    EXPECT_STREQ(hint->GetTextString(), L"Print Screen is kept by the game: choose another key");
    // A free key still goes in, and the hint asks again.
    Key('L');
    EXPECT_EQ(Keys(ACTION_HEAD_LIGHT).first, 'L');
    EXPECT_STREQ(hint->GetTextString(), GetString("ui_key_assign_hint"));
    SetLanguage("de");  // the page builds itself anew
    ClickCell(Row(ACTION_HEAD_LIGHT).primary);
    Key(0x77);
    EXPECT_STREQ(hint->GetTextString(), L"F8 ist vom Spiel belegt: eine andere Taste wählen");
    Key(vk::Snapshot);
    EXPECT_STREQ(hint->GetTextString(), L"Druck ist vom Spiel belegt: eine andere Taste wählen");
    Key(vk::Pause);
    EXPECT_STREQ(hint->GetTextString(), L"Pause ist vom Spiel belegt: eine andere Taste wählen");
    SetLanguage("en");
}

// The key already belongs to this very action, so there is no other holder to ask about, and
// storing it twice would gain nothing: no question opens and both slots stay.
TEST_F(ControlsPage, TheSameActionsPrimaryInItsSecondaryCellChangesNothing) {
    Open();
    const ACTION_KEYS before = Keys(ACTION_HANDBRAKE);
    ClickCell(Row(ACTION_HANDBRAKE).secondary);
    Key(before.first);
    EXPECT_EQ(page->GetOpenMessageBox(), nullptr);
    EXPECT_EQ(Keys(ACTION_HANDBRAKE).first, before.first);
    EXPECT_EQ(Keys(ACTION_HANDBRAKE).second, before.second);
}

TEST_F(ControlsPage, CancelPutsBackOnlyWhatThisVisitChanged) {
    Open();
    const ACTION_KEYS before = Keys(ACTION_HEAD_LIGHT);
    ClickCell(Row(ACTION_HEAD_LIGHT).secondary);
    Key('J');
    ASSERT_EQ(Keys(ACTION_HEAD_LIGHT).second, 'J');
    Click(*page, C::BUTTON_CANCEL);
    ASSERT_NE(page->GetOpenMessageBox(), nullptr);
    Click(*page->GetOpenMessageBox(), 1);
    EXPECT_EQ(Keys(ACTION_HEAD_LIGHT).first, before.first);
    EXPECT_EQ(Keys(ACTION_HEAD_LIGHT).second, before.second);
    // One page object serves all three visits in this test, so the count runs on: 1 here, 2 after
    // "apply", 3 after the last "cancel".
    EXPECT_EQ(Closed, 1);

    // Applied on one visit, kept on the next visit's "cancel".
    page->SetVisible(true);
    ClickCell(Row(ACTION_HEAD_LIGHT).secondary);
    Key('J');
    Click(*page, C::BUTTON_APPLY);
    EXPECT_EQ(Closed, 2);
    // Showing the page again starts a new visit. Nothing has changed since, so "cancel" closes at
    // once without a question, and the J applied earlier survives.
    page->SetVisible(true);
    Click(*page, C::BUTTON_CANCEL);
    EXPECT_EQ(page->GetOpenMessageBox(), nullptr);
    EXPECT_EQ(Closed, 3);
    EXPECT_EQ(Keys(ACTION_HEAD_LIGHT).second, 'J');
}

TEST_F(ControlsPage, CancelAfterDefaultsGoesBackToBeforeThePage) {
    // Set before Open, so that this is the state the visit starts from. The values must differ
    // from the defaults, or the checks after "defaults" could not show that anything happened.
    input->SetActionKeys(ACTION_LOCK_DIFF, 'Z', 'X');
    input->SetGamepadMask(ACTION_LOCK_DIFF, 0x0040);
    Open();
    ClickCell(Row(ACTION_LOCK_DIFF).primary);
    Key('P');
    Click(*page, C::BUTTON_DEFAULTS);
    Click(*page->GetOpenMessageBox(), 1);
    EXPECT_NE(Keys(ACTION_LOCK_DIFF).first, 'P');
    EXPECT_NE(input->GetGamepadMask(ACTION_LOCK_DIFF), 0x0040);
    // Two layers of change lie on top by now, the P and then the defaults. "Cancel" has to go back
    // past both to Z, X and 0x0040, not just undo the last step.
    Click(*page, C::BUTTON_CANCEL);
    Click(*page->GetOpenMessageBox(), 1);
    EXPECT_EQ(Keys(ACTION_LOCK_DIFF).first, 'Z');
    EXPECT_EQ(Keys(ACTION_LOCK_DIFF).second, 'X');
    EXPECT_EQ(input->GetGamepadMask(ACTION_LOCK_DIFF), 0x0040);
}

TEST_F(ControlsPage, TheGamepadPageShowsThePortsAsThePadsComeAndCancelUndoesAPortChange) {
    g_Pads[0] = true;
    Open();
    EXPECT_EQ(page->GetPage(), C::PAGE_GAMEPAD);  // a pad on the current port
    EXPECT_FALSE(page->GetDialog()->GetButton(C::BUTTON_DEFAULTS)->GetEnabled());
    // Port buttons have consecutive ids, so the first id plus 1 is port index 1, which the texts
    // show to the player as number 2.
    UI_BUTTON* second = page->GetDialog()->GetButton(C::BUTTON_FIRST_PORT + 1);
    ASSERT_NE(second, nullptr);
    MoveTo(1, 1);
    EXPECT_STREQ(second->GetTextString(), GetFormattedString("ui_gamepad_not_connected", {2}).c_str());
    g_Pads[1] = true;
    MoveTo(2, 2);
    EXPECT_STREQ(second->GetTextString(), GetFormattedString("ui_gamepad_available", {2}).c_str());
    EXPECT_TRUE(page->GetDialog()->GetButton(C::BUTTON_FIRST_PORT)->IsPressed());
    Render();

    // Handed straight to the page's handler, without going through the mouse; a real click on a
    // port button is tried in the layout test below.
    page->OnEvent(EVENT_BUTTON_CLICKED, C::BUTTON_FIRST_PORT + 1, second);
    EXPECT_EQ(input->GetGamepadPort(), 1);
    EXPECT_TRUE(second->IsPressed());
    // The button of the port in use is pressed and disabled, so it cannot be chosen again, while
    // the port just left becomes available.
    EXPECT_FALSE(second->GetEnabled());
    EXPECT_TRUE(page->GetDialog()->GetButton(C::BUTTON_FIRST_PORT)->GetEnabled());
    page->OnEvent(EVENT_BUTTON_CLICKED, C::BUTTON_CANCEL, nullptr);
    ASSERT_NE(page->GetOpenMessageBox(), nullptr);
    Click(*page->GetOpenMessageBox(), 1);
    EXPECT_EQ(input->GetGamepadPort(), 0);

    page->OnEvent(EVENT_BUTTON_CLICKED, C::BUTTON_KEYBOARD, nullptr);
    EXPECT_EQ(page->GetPage(), C::PAGE_KEYBOARD);
    // The port buttons are no longer in the dialog on the keyboard page, rather than merely
    // hidden, so the pointer in second is not used past this point.
    EXPECT_EQ(page->GetDialog()->GetButton(C::BUTTON_FIRST_PORT), nullptr);
}

TEST_F(ControlsPage, BothPagesKeepEveryControlInsideTheDialogAndApartFromTheOthers) {
    g_Pads[0] = true;
    Open();
    for (int tab : {int(C::BUTTON_GAMEPAD), int(C::BUTTON_KEYBOARD)}) {
        page->OnEvent(EVENT_BUTTON_CLICKED, tab, nullptr);
        UI_DIALOG* d = page->GetDialog();
        // Control positions start below the caption, so the usable height is the dialog's height
        // without it.
        const int width = d->GetWidth(), height = d->GetHeight() - d->GetCaptionHeight();
        std::vector<UI_CONTROL*> shown;
        for (int i = 0; i < d->GetControlCount(); ++i)
            if (d->GetControlByIndex(i)->GetVisible()) shown.push_back(d->GetControlByIndex(i));
        // Keeps the checks below from passing on a page that shows next to nothing.
        ASSERT_GT(shown.size(), 20u) << tab;
        for (const UI_CONTROL* c : shown) {
            EXPECT_GE(c->m_x, 0) << tab << " control " << c->GetID();
            EXPECT_GE(c->m_y, 0) << tab << " control " << c->GetID();
            EXPECT_LE(c->m_x + c->m_width, width) << tab << " control " << c->GetID();
            EXPECT_LE(c->m_y + c->m_height, height) << tab << " control " << c->GetID();
        }
        for (size_t i = 0; i < shown.size(); ++i)
            for (size_t j = i + 1; j < shown.size(); ++j) {
                const UI_CONTROL *a = shown[i], *b = shown[j];
                // Two rectangles are apart when one ends at or before the start of the other on
                // either axis. Touching edges are allowed: a control at x 10 with width 20 ends at
                // 30, and a neighbour may begin at 30.
                const bool apart = a->m_x + a->m_width <= b->m_x || b->m_x + b->m_width <= a->m_x ||
                                   a->m_y + a->m_height <= b->m_y || b->m_y + b->m_height <= a->m_y;
                EXPECT_TRUE(apart) << tab << ": controls " << a->GetID() << " and " << b->GetID() << " overlap";
            }
    }
    // The ports answer clicks where they now stand.
    page->OnEvent(EVENT_BUTTON_CLICKED, C::BUTTON_GAMEPAD, nullptr);
    // Only port 0 has a pad here, so this also shows that a port without one can be chosen.
    Click(*page, C::BUTTON_FIRST_PORT + 2);
    EXPECT_EQ(input->GetGamepadPort(), 2);
}

TEST_F(ControlsPage, APageGoingWithItsQuestionOpenTakesTheQuestionWithIt) {
    Open();
    Click(*page, C::BUTTON_DEFAULTS);
    // Makes sure the question really is the top modal first; otherwise finding none after the
    // reset would prove nothing.
    ASSERT_NE(GUI_SYSTEM::Get()->TopModal(), nullptr);
    page.reset();
    EXPECT_EQ(GUI_SYSTEM::Get()->TopModal(), nullptr);
    ClickAt(int(kWidth) / 2, int(kHeight) / 2);  // where the box stood: nothing answers
}

}  // namespace
