// A dialog's message routing: events to its callback, keyboard focus and its
// cycling, mouse-over, and the window messages handed to its controls.
#include "gui/ui_dialog.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "engine/log.h"
#include "gui/ui_controls.h"
#include "gui/ui_dialog_internal.h"
#include "platform/app/messages.h"
#include "platform/font/font.h"
#include "platform/gfx/device.h"

namespace gravik {

// ---------------------------------------------------------------- messages

void UI_DIALOG::SendEvent(uint32_t event, bool triggeredByUser, UI_CONTROL* control) {
    // Changes made by the program pass triggeredByUser as false, as
    // UI_COMBO_BOX::SetSelectedByIndex does, and go unreported unless m_bNonUserEvents is set. A
    // null control is reported with ID 0.
    if (!m_pCallbackEvent) return;
    if (!triggeredByUser && !m_bNonUserEvents) return;
    m_pCallbackEvent(event, control ? control->GetID() : 0, control, m_pCallbackEventUserContext);
}

void UI_DIALOG::RequestFocus(UI_CONTROL* control) {
    if (s_pControlFocus == control || !control || !control->CanHaveFocus()) return;
    // The old control must hear of its loss before the new one gains the focus. Between two edit
    // boxes the reverse order would switch text input on and then off again, leaving the new field
    // deaf to typing.
    if (s_pControlFocus) s_pControlFocus->OnFocusOut();
    control->OnFocusIn();
    s_pControlFocus = control;
}

// Besides dropping the focus this ends the mouse capture, so a drag in progress stops hearing
// about moves outside the window. Controls call it without a dialog, since the focus is shared by
// them all.
void UI_DIALOG::ClearFocus() {
    if (s_pControlFocus) {
        s_pControlFocus->OnFocusOut();
        s_pControlFocus = nullptr;
    }
    UiSetCapture(false);
}

void UI_DIALOG::FocusDefaultControl() {
    // The first control marked as default wins. Without one the current focus stays as it was.
    for (UI_CONTROL* c : m_Controls)
        if (c->m_bIsDefault) {
            ClearFocus();
            s_pControlFocus = c;
            c->OnFocusIn();
            return;
        }
}

void UI_DIALOG::ClearRadioButtonGroup(uint32_t group) {
    for (UI_CONTROL* c : m_Controls)
        if (c->GetType() == UI_CONTROL_RADIOBUTTON) {
            auto* r = static_cast<UI_RADIO_BUTTON*>(c);
            if (r->GetButtonGroup() == group) r->ClearChecked();
        }
}

bool UI_DIALOG::OnCycleFocus(bool forward) {
    UI_CONTROL* control = nullptr;
    UI_DIALOG* dialog = nullptr;
    if (!s_pControlFocus) {
        // Without focus: from the ring's first control (forward) or its last (backward).
        const std::vector<UI_DIALOG*>& all = m_pManager->GetDialogs();
        if (forward) {
            for (UI_DIALOG* d : all)
                if (!d->m_Controls.empty()) {
                    dialog = d;
                    control = d->m_Controls.front();
                    break;
                }
        } else {
            for (auto it = all.rbegin(); it != all.rend(); ++it)
                if (!(*it)->m_Controls.empty()) {
                    dialog = *it;
                    control = (*it)->m_Controls.back();
                    break;
                }
        }
        if (!control) return true;
    } else {
        // Another dialog holds the focus: false leaves the key to that dialog's own MsgProc.
        if (s_pControlFocus->m_pDialog != this) return false;
        control = s_pControlFocus;
        dialog = this;
    }
    UI_DIALOG* lastDialog = dialog;
    const std::vector<UI_DIALOG*>& list = m_pManager->GetDialogs();
    auto position = [&](UI_DIALOG* d) { return std::find(list.begin(), list.end(), d) - list.begin(); };
    for (int i = 0; i < 0xFFFF; ++i) {
        // m_Index must match the control's place in m_Controls, or the step from here lands on the
        // wrong neighbour.
        int index = int(control->m_Index) + (forward ? 1 : -1);
        // Off the end of a dialog's controls: on into the next dialog of the ring that has some.
        while (index < 0 || index >= int(dialog->m_Controls.size())) {
            dialog = forward ? dialog->m_pNextDialog : dialog->m_pPrevDialog;
            // For an empty dialog this gives 0 going forward and -1 going backward, both out of
            // range, so the loop moves on to the next one.
            index = forward ? 0 : int(dialog->m_Controls.size()) - 1;
        }
        // Wrapping round the ring's start drops the focus.
        if ((forward && position(dialog) < position(lastDialog)) || (!forward && position(dialog) > position(lastDialog))) {
            if (s_pControlFocus) s_pControlFocus->OnFocusOut();
            s_pControlFocus = nullptr;
            return true;
        }
        lastDialog = dialog;
        control = dialog->m_Controls[size_t(index)];
        if (control == s_pControlFocus) return true;  // back where it started
        if (dialog->m_bKeyboardInput && control->CanHaveFocus()) {
            if (s_pControlFocus) s_pControlFocus->OnFocusOut();
            s_pControlFocus = control;
            control->OnFocusIn();
            return true;
        }
    }
    // Reached after 65535 steps without a focusable control, the starting point or a wrap.
    const char* message = "UI_DIALOG: Multiple dialogs are improperly chained together";
    if (g_Trace) g_Trace(message);
    else Log("GUI| %s", message);
    return false;
}

void UI_DIALOG::ClearMouseOver() {
    if (m_pControlMouseOver) m_pControlMouseOver->OnMouseLeave();
    m_pControlMouseOver = nullptr;
}

void UI_DIALOG::OnMouseMove(POINT pt, uintptr_t wParam) {
    UI_CONTROL* control = GetControlAtPoint(pt);
    // The old control hears that the mouse left before the new one hears that it came. The
    // callback below runs on a move within the same control too.
    if (control != m_pControlMouseOver) {
        if (m_pControlMouseOver) m_pControlMouseOver->OnMouseLeave();
        m_pControlMouseOver = control;
        if (control) control->OnMouseEnter();
    }
    if (m_pMouseMove) m_pMouseMove(pt, wParam, m_pMouseMoveContext);
}

bool UI_DIALOG::MsgProc(void*, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    namespace m = papp::msg;
    // Recorded before the visibility test, so a key released while the dialog is hidden does not
    // stay marked as held. The mask keeps the index inside the 256 entries.
    if (msg == m::KeyDown || msg == m::SysKeyDown || msg == m::KeyUp || msg == m::SysKeyUp)
        g_KeyDown[wParam & 0xFF] = msg == m::KeyDown || msg == m::SysKeyDown;
    if (!m_bVisible || m_bMinimized) return false;

    UI_CONTROL* focus = s_pControlFocus;
    const bool focusHere = focus && focus->m_pDialog == this && focus->GetEnabled();
    // Typed characters reach the edit box here, through its MsgProc; key presses go through
    // HandleKeyboard further down.
    if (focusHere && focus->MsgProc(msg, wParam, lParam)) return true;
    // The control holding the mouse without the focus hears that the capture went elsewhere.
    if (msg == m::CaptureChanged && s_pControlPressed && s_pControlPressed != focus && s_pControlPressed->m_pDialog == this)
        s_pControlPressed->MsgProc(msg, wParam, lParam);

    switch (msg) {
    case m::Size:
    case 0x0003:  // window moved
        // A point outside the dialog's area takes the mouse-over state off the control that had
        // it, since the layout may have moved under the mouse.
        OnMouseMove(POINT{-1, -1}, 0);
        return false;
    case m::ActivateApp:
        // s_pControlFocus stays set while the application is inactive, so the same control gets
        // its focus back on return.
        if (focusHere) {
            if (wParam) focus->OnFocusIn();
            else focus->OnFocusOut();
        }
        return false;
    case m::KeyDown:
    case m::SysKeyDown:
    case m::KeyUp:
    case m::SysKeyUp: {
        // Read again, because the control's MsgProc above may have moved the focus. The focused
        // control comes first, then the hot keys, then focus cycling.
        focus = s_pControlFocus;
        if (focus && focus->m_pDialog == this && focus->GetEnabled() && focus->HandleKeyboard(msg, wParam, lParam))
            return true;
        if (msg == m::KeyDown) {
            // Hot keys keep quiet while text is being typed.
            const bool editing = s_pControlFocus && s_pControlFocus->GetType() == UI_CONTROL_EDITBOX;
            if (!editing)
                for (UI_CONTROL* c : m_Controls)
                    if (c->GetHotkey() != 0 && c->GetHotkey() == wParam) {
                        c->OnHotkey();
                        return true;
                    }
        }
        if (msg == m::KeyDown && m_bKeyboardInput) {
            switch (wParam) {
            // Tab also works without a focus and then starts the cycle; the arrows below need a
            // focused control that refused them.
            case papp::vk::Tab: {
                const bool backward = UiIsKeyDown(papp::vk::Shift) || UiIsKeyDown(papp::vk::LShift) ||
                                      UiIsKeyDown(papp::vk::RShift);
                return OnCycleFocus(!backward);
            }
            case papp::vk::Left:
            case papp::vk::Up:
                if (s_pControlFocus) return OnCycleFocus(false);
                break;
            case papp::vk::Right:
            case papp::vk::Down:
                if (s_pControlFocus) return OnCycleFocus(true);
                break;
            default:
                break;
            }
        }
        return false;
    }
    case m::MouseMove:
    case m::LButtonDown:
    case m::LButtonUp:
    case m::MButtonDown:
    case m::MButtonUp:
    case m::RButtonDown:
    case m::RButtonUp:
    case m::XButtonDown:
    case m::XButtonUp:
    case m::LButtonDblClk:
    case m::MButtonDblClk:
    case m::RButtonDblClk:
    case m::XButtonDblClk:
    case m::MouseWheel: {
        if (!m_bMouseInput) return false;
        POINT pt{papp::LowWord(lParam), papp::HighWord(lParam)};
        // The transform works on window coordinates, so it comes before the shift to the dialog's
        // own. With the dialog at (100, 50) and a caption 20 high, (130, 90) becomes (30, 20).
        if (m_pPointTransform) m_pPointTransform(&pt, m_pPointTransformContext);
        pt.x -= m_x;
        pt.y -= m_y;
        if (m_bCaption) pt.y -= m_nCaptionHeight;
        focus = s_pControlFocus;
        if (focus && focus->m_pDialog == this && focus->GetEnabled() && focus->HandleMouse(msg, pt, wParam, lParam))
            return true;
        // A control that holds the mouse without the focus (a scroll bar) sees where it goes and its release.
        UI_CONTROL* pressed = s_pControlPressed;
        // The test against focus keeps one control from getting the message twice in a row.
        if (pressed && pressed != focus && pressed->m_pDialog == this && pressed->GetEnabled() &&
            pressed->HandleMouse(msg, pt, wParam, lParam))
            return true;
        UI_CONTROL* control = GetControlAtPoint(pt);
        // A focused control that refused the message gets it again if the mouse is over it, so a
        // handler returning false must bear the repeat. Over a disabled control neither branch
        // runs and the focus stays.
        if (control && control->GetEnabled()) {
            if (control->HandleMouse(msg, pt, wParam, lParam)) return true;
        } else if (!control && msg == m::LButtonDown && s_pControlFocus && s_pControlFocus->m_pDialog == this) {
            // A click on empty space takes the focus away.
            s_pControlFocus->OnFocusOut();
            s_pControlFocus = nullptr;
        }
        // Skipped when a control took the move, so the mouse-over state holds still during a drag
        // that a control handles.
        if (msg == m::MouseMove) OnMouseMove(pt, wParam);
        return false;
    }
    default:
        return false;
    }
}

}  // namespace gravik
