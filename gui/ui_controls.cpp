/*
 * Turns mouse, Space and hotkey input into events for static texts, buttons, check boxes and radio
 * buttons, and draws the four. Each class builds on the one before it. The button's SpaceKey and
 * LeftButton hold the shared press-and-release logic and only report Ignored, Taken or Clicked;
 * the HandleKeyboard and HandleMouse of each clickable class then decide what a click changes and
 * which event goes to the dialog. The pressed control and the mouse capture are shared beyond a
 * single control, so a press that takes them has to be matched by a release that gives them back.
 */
#include "gui/ui_controls.h"

#include <cmath>

#include "platform/app/messages.h"

namespace gravik {

namespace {

namespace m = papp::msg;

// The second press of a quick pair arrives as a double-click message in place of a button-down, so
// without it fast clicking would lose every other click.
bool IsPress(uint32_t msg) { return msg == m::LButtonDown || msg == m::LButtonDblClk; }

// Texture and font colours of an element toward a state.
void BlendElement(UI_DRAW_ELEMENT* e, uint32_t state, float elapsed, float rate) {
    e->TextureColor.Blend(state, elapsed, rate);
    e->FontColor.Blend(state, elapsed, rate);
}

}  // namespace

// ---------------------------------------------------------------- static

UI_STATIC::UI_STATIC(UI_DIALOG* dialog) : UI_CONTROL(dialog) { m_Type = UI_CONTROL_STATIC; }

void UI_STATIC::Render(float elapsed) {
    if (!m_bVisible || !m_pDialog) return;
    UI_DRAW_ELEMENT* e = GetElement(0);
    if (!e) return;
    e->FontColor.Blend(m_bEnabled ? UI_STATE_NORMAL : UI_STATE_DISABLED, elapsed, 0.7f);
    // The shift leaves the top byte of both colours combined: the box is drawn when either has a
    // non-zero one, so 0x80000000 with 0 gives 0x80 and draws, while 0x00FFFFFF with 0 gives 0 and
    // skips it.
    if ((m_BackgroundColor | m_BorderColor) >> 24) m_pDialog->DrawBox(m_rcBoundingBox, m_BackgroundColor, m_BorderColor);
    if (m_Text.GetText()) m_pDialog->DrawText(m_Text.GetText(), e, &m_rcBoundingBox, false);
}

// ---------------------------------------------------------------- button

UI_BUTTON::UI_BUTTON(UI_DIALOG* dialog) : UI_STATIC(dialog) { m_Type = UI_CONTROL_BUTTON; }

// A click needs both halves: key-down arms m_bPressed and key-up fires only if it is armed, so a
// Space released here but pressed elsewhere is ignored. Repeated key-downs while the key is held
// just arm it again. No event is sent from here; the caller does that on Clicked.
UI_BUTTON::Input UI_BUTTON::SpaceKey(uint32_t msg, uintptr_t wParam) {
    if (!m_bEnabled || !m_bVisible || wParam != papp::vk::Space) return Input::Ignored;
    if (msg == m::KeyDown) {
        m_bPressed = true;
        return Input::Taken;
    }
    if (msg == m::KeyUp && m_bPressed) {
        m_bPressed = false;
        return Input::Clicked;
    }
    return Input::Ignored;
}

UI_BUTTON::Input UI_BUTTON::LeftButton(uint32_t msg, POINT pt) {
    if (!m_bEnabled || !m_bVisible) return Input::Ignored;
    if (IsPress(msg) && ContainsPoint(pt)) {
        m_bPressed = true;
        UI_DIALOG::SetPressed(this);
        UiSetCapture(true);
        if (!m_bHasFocus) m_pDialog->RequestFocus(this);
        return Input::Taken;
    }
    // The release is handled wherever the pointer is, since the press took the capture. Off the
    // control it still ends the press and counts as Taken, but gives no click, so a user can drag
    // away to cancel.
    if (msg == m::LButtonUp && m_bPressed) {
        m_bPressed = false;
        // Another control may have become the pressed one meanwhile; its entry must stay.
        if (UI_DIALOG::GetPressed() == this) UI_DIALOG::SetPressed(nullptr);
        UiSetCapture(false);
        return ContainsPoint(pt) ? Input::Clicked : Input::Taken;
    }
    return Input::Ignored;
}

bool UI_BUTTON::HandleKeyboard(uint32_t msg, uintptr_t wParam, intptr_t) {
    const Input input = SpaceKey(msg, wParam);
    if (input == Input::Clicked) m_pDialog->SendEvent(EVENT_BUTTON_CLICKED, true, this);
    return input != Input::Ignored;
}

bool UI_BUTTON::HandleMouse(uint32_t msg, POINT pt, uintptr_t, intptr_t) {
    // Read before LeftButton, which resets m_bPressed on the release.
    const bool release = msg == m::LButtonUp && m_bPressed;
    const Input input = LeftButton(msg, pt);
    // With keyboard input off, the focus taken by the press is dropped again, ahead of the click
    // event, so a focus set by the event's handler is not undone here.
    if (release && input != Input::Ignored && !m_pDialog->IsKeyboardInputEnabled()) UI_DIALOG::ClearFocus();
    if (input == Input::Clicked) m_pDialog->SendEvent(EVENT_BUTTON_CLICKED, true, this);
    return input != Input::Ignored;
}

// A hotkey clicks at once, with no pressed phase and no release to wait for.
void UI_BUTTON::OnHotkey() {
    if (m_pDialog->IsKeyboardInputEnabled()) m_pDialog->RequestFocus(this);
    m_pDialog->SendEvent(EVENT_BUTTON_CLICKED, true, this);
}

void UI_BUTTON::Render(float elapsed) {
    if (!m_pDialog || !m_pDialog->GetManager() || !m_pDialog->GetManager()->GetDevice()) return;
    const uint32_t state = DrawState(m_bPressed);
    const float rate = state == UI_STATE_PRESSED ? 0.0f : 0.8f;
    // Pressed buttons sink by a pixel.
    const RECT box = OffsetRectBy(m_rcBoundingBox, 0, state == UI_STATE_PRESSED ? 1 : 0);
    // Element 0 is drawn first and element 1 over it, each with the text in its own font colour; a
    // missing element is skipped.
    for (uint32_t i = 0; i < 2; ++i) {
        UI_DRAW_ELEMENT* e = GetElement(i);
        if (!e) continue;
        BlendElement(e, state, elapsed, rate);
        m_pDialog->DrawSprite(e, &box);
        m_pDialog->DrawText(m_Text.GetText(), e, &box, false);
    }
}

// ---------------------------------------------------------------- check box

UI_CHECK_BOX::UI_CHECK_BOX(UI_DIALOG* dialog) : UI_BUTTON(dialog) { m_Type = UI_CONTROL_CHECKBOX; }

bool UI_CHECK_BOX::HandleKeyboard(uint32_t msg, uintptr_t wParam, intptr_t) {
    const Input input = SpaceKey(msg, wParam);
    if (input == Input::Clicked) SetCheckedInternal(!m_bChecked, true);
    return input != Input::Ignored;
}

bool UI_CHECK_BOX::HandleMouse(uint32_t msg, POINT pt, uintptr_t, intptr_t) {
    const Input input = LeftButton(msg, pt);
    if (input == Input::Clicked) SetCheckedInternal(!m_bChecked, true);
    return input != Input::Ignored;
}

void UI_CHECK_BOX::OnHotkey() {
    if (m_pDialog->IsKeyboardInputEnabled()) m_pDialog->RequestFocus(this);
    SetCheckedInternal(!m_bChecked, true);
}

// Either rectangle counts as a hit, so a click on the label works like one on the box itself.
bool UI_CHECK_BOX::ContainsPoint(POINT pt) { return PtInRect(m_rcBoundingBox, pt) || PtInRect(m_rcButton, pt); }

void UI_CHECK_BOX::UpdateRects() {
    UI_BUTTON::UpdateRects();
    // A square box of 80 % of the height, vertically centred; the text after it.
    const int h = m_rcBoundingBox.bottom - m_rcBoundingBox.top;
    // For a height of 24, d is 2: the box is 20 by 20, and the text starts 25 from the left edge,
    // which leaves a gap of 5.
    const int d = int(std::trunc(0.1 * double(h)));
    m_rcButton = RECT{m_rcBoundingBox.left, m_rcBoundingBox.top + d, m_rcBoundingBox.left + h - 2 * d,
                      m_rcBoundingBox.bottom - d};
    m_rcText = m_rcBoundingBox;
    m_rcText.left += int(std::trunc(1.25 * double(h - 2 * d)));
}

void UI_CHECK_BOX::Render(float elapsed) {
    if (!m_pDialog || !m_pDialog->GetManager() || !m_pDialog->GetManager()->GetDevice()) return;
    const uint32_t state = DrawState(m_bPressed);
    const float rate = state == UI_STATE_PRESSED ? 0.0f : 0.8f;
    if (UI_DRAW_ELEMENT* box = GetElement(0)) {
        BlendElement(box, state, elapsed, rate);
        m_pDialog->DrawSprite(box, &m_rcButton);
        m_pDialog->DrawText(m_Text.GetText(), box, &m_rcText, false);
    }
    if (UI_DRAW_ELEMENT* mark = GetElement(1)) {
        // An unchecked mark is blended toward the hidden state and still drawn, so it follows the
        // same blending as the box instead of being cut off.
        mark->TextureColor.Blend(m_bChecked ? state : uint32_t(UI_STATE_HIDDEN), elapsed, rate);
        m_pDialog->DrawSprite(mark, &m_rcButton);
    }
}

// The event goes out even when the value stays the same, and after m_bChecked is set, so a handler
// reads the new state. fromUser tells it whether a user's action or code made the change.
void UI_CHECK_BOX::SetCheckedInternal(bool checked, bool fromUser) {
    m_bChecked = checked;
    if (m_pDialog) m_pDialog->SendEvent(EVENT_CHECKBOX_CHANGED, fromUser, this);
}

// ---------------------------------------------------------------- radio button

UI_RADIO_BUTTON::UI_RADIO_BUTTON(UI_DIALOG* dialog) : UI_CHECK_BOX(dialog) { m_Type = UI_CONTROL_RADIOBUTTON; }

bool UI_RADIO_BUTTON::HandleKeyboard(uint32_t msg, uintptr_t wParam, intptr_t) {
    const Input input = SpaceKey(msg, wParam);
    if (input == Input::Clicked) Click();
    return input != Input::Ignored;
}

bool UI_RADIO_BUTTON::HandleMouse(uint32_t msg, POINT pt, uintptr_t, intptr_t) {
    const Input input = LeftButton(msg, pt);
    if (input == Input::Clicked) Click();
    return input != Input::Ignored;
}

void UI_RADIO_BUTTON::Click() {
    // The group is cleared first, so the toggle always ends checked.
    m_pDialog->ClearRadioButtonGroup(m_nButtonGroup);
    m_bChecked = !m_bChecked;
    m_pDialog->SendEvent(EVENT_RADIOBUTTON_CHANGED, true, this);
}

void UI_RADIO_BUTTON::OnHotkey() {
    if (m_pDialog->IsKeyboardInputEnabled()) m_pDialog->RequestFocus(this);
    SetCheckedInternal(true, true, true);
}

// Clearing the group has to come before m_bChecked is set, as this button belongs to that group
// too. Unchecking leaves the others alone, so a group can end with none checked.
void UI_RADIO_BUTTON::SetCheckedInternal(bool checked, bool clearGroup, bool fromUser) {
    if (checked && clearGroup && m_pDialog) m_pDialog->ClearRadioButtonGroup(m_nButtonGroup);
    m_bChecked = checked;
    if (m_pDialog) m_pDialog->SendEvent(EVENT_RADIOBUTTON_CHANGED, fromUser, this);
}

}  // namespace gravik
