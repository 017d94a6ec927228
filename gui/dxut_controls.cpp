/*
 * Turns keyboard and mouse messages into control events and draws static text, buttons, check
 * boxes and radio buttons, each class built on the one before. SpaceKey and LeftButton track a
 * press for all the clickable ones and answer Ignored, Taken or Clicked; the handlers of each
 * class decide what a click does. m_bPressed carries the press from one message to the next, so a
 * release counts only after a press the control accepted. Events go out last, once the control's
 * own state is up to date.
 */
#include "gui/dxut_controls.h"

#include <cmath>

#include "platform/app/messages.h"

namespace gravik {

namespace {

namespace m = papp::msg;

// Windows sends the double-click message in place of the second button-down, so without it every
// other click of a fast series would be lost.
bool IsPress(uint32_t msg) { return msg == m::LButtonDown || msg == m::LButtonDblClk; }

// Texture and font colours of an element toward a state.
void BlendElement(CDXUTDrawElement* e, uint32_t state, float elapsed, float rate) {
    e->TextureColor.Blend(state, elapsed, rate);
    e->FontColor.Blend(state, elapsed, rate);
}

}  // namespace

// ---------------------------------------------------------------- static

CDXUTStatic::CDXUTStatic(CDXUTDialog* dialog) : CDXUTControl(dialog) { m_Type = DXUT_CONTROL_STATIC; }

void CDXUTStatic::Render(float elapsed) {
    if (!m_bVisible || !m_pDialog) return;
    CDXUTDrawElement* e = GetElement(0);
    if (!e) return;
    e->FontColor.Blend(m_bEnabled ? DXUT_STATE_NORMAL : DXUT_STATE_DISABLED, elapsed, 0.7f);
    // The shift leaves the combined alpha, so the box is drawn if either colour is at all opaque:
    // 0x00FFFFFF for both draws nothing.
    if ((m_BackgroundColor | m_BorderColor) >> 24) m_pDialog->DrawBox(m_rcBoundingBox, m_BackgroundColor, m_BorderColor);
    if (m_Text.GetText()) m_pDialog->DrawText(m_Text.GetText(), e, &m_rcBoundingBox, false);
}

// ---------------------------------------------------------------- button

CDXUTButton::CDXUTButton(CDXUTDialog* dialog) : CDXUTStatic(dialog) { m_Type = DXUT_CONTROL_BUTTON; }

// The click comes on release. Key-downs repeated while space is held only set m_bPressed again,
// and a key-up without an accepted key-down is ignored.
CDXUTButton::Input CDXUTButton::SpaceKey(uint32_t msg, uintptr_t wParam) {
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

CDXUTButton::Input CDXUTButton::LeftButton(uint32_t msg, POINT pt) {
    if (!m_bEnabled || !m_bVisible) return Input::Ignored;
    if (IsPress(msg) && ContainsPoint(pt)) {
        m_bPressed = true;
        CDXUTDialog::SetPressed(this);
        // With the capture the release arrives even when the mouse has left the control; otherwise
        // the button could stay pressed.
        DXUTSetCapture(true);
        if (!m_bHasFocus) m_pDialog->RequestFocus(this);
        return Input::Taken;
    }
    // No position test here: a release anywhere must end the press and give the capture back.
    if (msg == m::LButtonUp && m_bPressed) {
        m_bPressed = false;
        // Cleared only if it still names this control, so another control's press is not wiped.
        if (CDXUTDialog::GetPressed() == this) CDXUTDialog::SetPressed(nullptr);
        DXUTSetCapture(false);
        // Letting go outside cancels the click, yet the message still counts as handled.
        return ContainsPoint(pt) ? Input::Clicked : Input::Taken;
    }
    return Input::Ignored;
}

bool CDXUTButton::HandleKeyboard(uint32_t msg, uintptr_t wParam, intptr_t) {
    const Input input = SpaceKey(msg, wParam);
    if (input == Input::Clicked) m_pDialog->SendEvent(EVENT_BUTTON_CLICKED, true, this);
    return input != Input::Ignored;
}

bool CDXUTButton::HandleMouse(uint32_t msg, POINT pt, uintptr_t, intptr_t) {
    // Must be read before LeftButton, which resets m_bPressed on the release.
    const bool release = msg == m::LButtonUp && m_bPressed;
    const Input input = LeftButton(msg, pt);
    // A dialog without keyboard input keeps no focus after a click. This comes before the event,
    // so the event's handler finds the focus already settled.
    if (release && input != Input::Ignored && !m_pDialog->IsKeyboardInputEnabled()) CDXUTDialog::ClearFocus();
    if (input == Input::Clicked) m_pDialog->SendEvent(EVENT_BUTTON_CLICKED, true, this);
    return input != Input::Ignored;
}

// Acts as a complete click without passing through the pressed state; focus moves only where the
// dialog takes keyboard input.
void CDXUTButton::OnHotkey() {
    if (m_pDialog->IsKeyboardInputEnabled()) m_pDialog->RequestFocus(this);
    m_pDialog->SendEvent(EVENT_BUTTON_CLICKED, true, this);
}

void CDXUTButton::Render(float elapsed) {
    if (!m_pDialog || !m_pDialog->GetManager() || !m_pDialog->GetManager()->GetDevice()) return;
    const uint32_t state = DrawState(m_bPressed);
    // In DXUT's blending a rate of 0 leaves nothing of the old colour, so the pressed look appears
    // at once, while the other states fade in at 0.8.
    const float rate = state == DXUT_STATE_PRESSED ? 0.0f : 0.8f;
    // Pressed buttons sink by a pixel.
    const RECT box = OffsetRectBy(m_rcBoundingBox, 0, state == DXUT_STATE_PRESSED ? 1 : 0);
    // Element 1 is drawn over element 0, each with its own sprite and its own pass of the caption;
    // a missing element is skipped.
    for (uint32_t i = 0; i < 2; ++i) {
        CDXUTDrawElement* e = GetElement(i);
        if (!e) continue;
        BlendElement(e, state, elapsed, rate);
        m_pDialog->DrawSprite(e, &box);
        m_pDialog->DrawText(m_Text.GetText(), e, &box, false);
    }
}

// ---------------------------------------------------------------- check box

CDXUTCheckBox::CDXUTCheckBox(CDXUTDialog* dialog) : CDXUTButton(dialog) { m_Type = DXUT_CONTROL_CHECKBOX; }

// Uses SpaceKey directly, not the button's handler, which would send EVENT_BUTTON_CLICKED instead
// of the change event. The mouse handler does the same with LeftButton.
bool CDXUTCheckBox::HandleKeyboard(uint32_t msg, uintptr_t wParam, intptr_t) {
    const Input input = SpaceKey(msg, wParam);
    if (input == Input::Clicked) SetCheckedInternal(!m_bChecked, true);
    return input != Input::Ignored;
}

bool CDXUTCheckBox::HandleMouse(uint32_t msg, POINT pt, uintptr_t, intptr_t) {
    const Input input = LeftButton(msg, pt);
    if (input == Input::Clicked) SetCheckedInternal(!m_bChecked, true);
    return input != Input::Ignored;
}

void CDXUTCheckBox::OnHotkey() {
    if (m_pDialog->IsKeyboardInputEnabled()) m_pDialog->RequestFocus(this);
    SetCheckedInternal(!m_bChecked, true);
}

bool CDXUTCheckBox::ContainsPoint(POINT pt) { return PtInRect(m_rcBoundingBox, pt) || PtInRect(m_rcButton, pt); }

void CDXUTCheckBox::UpdateRects() {
    CDXUTButton::UpdateRects();
    // A square box of 80 % of the height, vertically centred; the text after it.
    const int h = m_rcBoundingBox.bottom - m_rcBoundingBox.top;
    // The margin above and below the box, rounded down. A height of 20 gives 2, so the box is 16
    // square and the text starts 1.25 * 16 = 20 pixels from the left, a quarter of a box after it.
    const int d = int(std::trunc(0.1 * double(h)));
    m_rcButton = RECT{m_rcBoundingBox.left, m_rcBoundingBox.top + d, m_rcBoundingBox.left + h - 2 * d,
                      m_rcBoundingBox.bottom - d};
    m_rcText = m_rcBoundingBox;
    m_rcText.left += int(std::trunc(1.25 * double(h - 2 * d)));
}

void CDXUTCheckBox::Render(float elapsed) {
    if (!m_pDialog || !m_pDialog->GetManager() || !m_pDialog->GetManager()->GetDevice()) return;
    const uint32_t state = DrawState(m_bPressed);
    const float rate = state == DXUT_STATE_PRESSED ? 0.0f : 0.8f;
    if (CDXUTDrawElement* box = GetElement(0)) {
        BlendElement(box, state, elapsed, rate);
        m_pDialog->DrawSprite(box, &m_rcButton);
        m_pDialog->DrawText(m_Text.GetText(), box, &m_rcText, false);
    }
    if (CDXUTDrawElement* mark = GetElement(1)) {
        // An unchecked mark is blended toward the hidden state and still drawn, so it fades out
        // instead of vanishing.
        mark->TextureColor.Blend(m_bChecked ? state : uint32_t(DXUT_STATE_HIDDEN), elapsed, rate);
        m_pDialog->DrawSprite(mark, &m_rcButton);
    }
}

// Stores the value before the event, so a handler reads the new one. The event is sent even when
// the value is the same as before.
void CDXUTCheckBox::SetCheckedInternal(bool checked, bool fromUser) {
    m_bChecked = checked;
    if (m_pDialog) m_pDialog->SendEvent(EVENT_CHECKBOX_CHANGED, fromUser, this);
}

// ---------------------------------------------------------------- radio button

CDXUTRadioButton::CDXUTRadioButton(CDXUTDialog* dialog) : CDXUTCheckBox(dialog) { m_Type = DXUT_CONTROL_RADIOBUTTON; }

bool CDXUTRadioButton::HandleKeyboard(uint32_t msg, uintptr_t wParam, intptr_t) {
    const Input input = SpaceKey(msg, wParam);
    if (input == Input::Clicked) Click();
    return input != Input::Ignored;
}

bool CDXUTRadioButton::HandleMouse(uint32_t msg, POINT pt, uintptr_t, intptr_t) {
    const Input input = LeftButton(msg, pt);
    if (input == Input::Clicked) Click();
    return input != Input::Ignored;
}

// Clicking a button that is already checked leaves it checked: clearing the group unchecks it and
// the toggle checks it again. The event is sent in that case too.
void CDXUTRadioButton::Click() {
    // The group is cleared first, so the toggle always ends checked.
    m_pDialog->ClearRadioButtonGroup(m_nButtonGroup);
    m_bChecked = !m_bChecked;
    m_pDialog->SendEvent(EVENT_RADIOBUTTON_CHANGED, true, this);
}

void CDXUTRadioButton::OnHotkey() {
    if (m_pDialog->IsKeyboardInputEnabled()) m_pDialog->RequestFocus(this);
    // Checks outright instead of toggling, and clears the rest of the group on the way.
    SetCheckedInternal(true, true, true);
}

void CDXUTRadioButton::SetCheckedInternal(bool checked, bool clearGroup, bool fromUser) {
    // Has to come before m_bChecked is set, because clearing the group would take this button's
    // own check away again. Unchecking leaves the group as it is, as does a call with clearGroup
    // false.
    if (checked && clearGroup && m_pDialog) m_pDialog->ClearRadioButtonGroup(m_nButtonGroup);
    m_bChecked = checked;
    if (m_pDialog) m_pDialog->SendEvent(EVENT_RADIOBUTTON_CHANGED, fromUser, this);
}

}  // namespace gravik
