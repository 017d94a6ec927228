// The window's events as messages: keys, text, mouse buttons and window
// changes from SDL become the messages the game's handler receives; and the
// cursor, text input, clipboard and posted events.
#include "platform/app/app.h"

#include <SDL2/SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/app/messages.h"
#include "platform/os/message_box.h"
#include "platform/os/utf8.h"

#include "platform/app/app_internal.h"

namespace papp {

namespace {

// ---- messages ----
uintptr_t MouseKeyBits() {
    // Reads the key table, not SDL, so the bits follow the events handled so far. Left button with
    // Shift held gives 0x0001 | 0x0004 = 0x0005. A caller that changes a button must store it with
    // SetKey first.
    State& s = S();
    uintptr_t bits = 0;
    if (s.keys[vk::LButton]) bits |= mk::LButton;
    if (s.keys[vk::RButton]) bits |= mk::RButton;
    if (s.keys[vk::MButton]) bits |= mk::MButton;
    if (s.keys[vk::XButton1]) bits |= mk::XButton1;
    if (s.keys[vk::XButton2]) bits |= mk::XButton2;
    if (s.keys[vk::Shift]) bits |= mk::Shift;
    if (s.keys[vk::Control]) bits |= mk::Control;
    return bits;
}

// The handler sees each message first and can set noFurther to cancel the default action below.
// With no handler the defaults still run. A handler that wants to keep the window open must
// therefore stop Close here.
void Dispatch(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    State& s = S();
    if (s.msgProc) {
        bool noFurther = false;
        s.msgProc(s.window, message, wParam, lParam, &noFurther, s.msgProcUser);
        if (noFurther) return;
    }
    switch (message) {
        case msg::KeyDown:
        case msg::SysKeyDown: {
            // Bit 29 of lParam says Alt was held at the key; HandleKey sets it.
            bool alt = (lParam & (intptr_t(1) << 29)) != 0;
            if (wParam == vk::Return && alt && s.altEnterToggles) {
                ToggleFullScreen();
            } else if (wParam == vk::Escape && s.escapeQuits) {
                // Escape goes round again as Close instead of setting quit directly, so the
                // handler can still refuse it.
                Dispatch(msg::Close, 0, 0);
            } else if (wParam == vk::Pause && s.pauseToggles && !(lParam & (intptr_t(1) << 30))) {
                // Bit 30 marks a key that was already down, so holding Pause toggles once and not
                // at every repeat.
                Pause(!IsTimePaused(), false);
            }
            break;
        }
        case msg::Close:
            // Only a flag: PumpEvents tests it before taking the next event.
            s.quit = true;
            break;
        default:
            break;
    }
}

void SetKey(uint8_t key, bool down) {
    State& s = S();
    // Marks only the change from up to down. A release leaves the mark standing, and a repeat does
    // not set it again.
    if (down && !s.keys[key]) s.pressedThisFrame[key] = true;
    s.keys[key] = down;
}

// MapKey gives both Shift keys the code vk::Shift, and likewise for Ctrl and Alt; this finds the
// code of the side. Zero means the key has no sided code.
uint8_t SidedKey(SDL_Scancode sc) {
    switch (sc) {
        case SDL_SCANCODE_LSHIFT: return vk::LShift;
        case SDL_SCANCODE_RSHIFT: return vk::RShift;
        case SDL_SCANCODE_LCTRL: return vk::LControl;
        case SDL_SCANCODE_RCTRL: return vk::RControl;
        case SDL_SCANCODE_LALT: return vk::LMenu;
        case SDL_SCANCODE_RALT: return vk::RMenu;
        default: return 0;
    }
}

void HandleKey(const SDL_KeyboardEvent& e) {
    State& s = S();
    KeyCode code = MapKey(e.keysym.scancode, e.keysym.sym);
    // A key without a virtual-key code changes no state and sends no message.
    if (!code.VirtualKey) return;
    bool down = e.type == SDL_KEYDOWN;
    // The modifiers as they were at this key, not after the rest of the frame's events.
    bool alt = (e.keysym.mod & KMOD_ALT) != 0;
    // Must be read before SetKey overwrites it, or every press would look like a repeat.
    bool wasDown = s.keys[code.VirtualKey];
    SetKey(code.VirtualKey, down);
    // The sided code goes into the key table only; the message below carries the general code.
    if (uint8_t sided = SidedKey(e.keysym.scancode)) SetKey(sided, down);
    // The low word is a repeat count of 1, and the scan code sits from bit 16. Return pressed
    // gives 0x001C0001, its repeat 0x401C0001 and its release 0xC01C0001.
    intptr_t lParam = intptr_t(1) | intptr_t(code.ScanBits);
    if (alt) lParam |= intptr_t(1) << 29;
    if (down && (e.repeat || wasDown)) lParam |= intptr_t(1) << 30;
    if (!down) lParam |= (intptr_t(1) << 30) | (intptr_t(1) << 31);
    // Sign-extends from 32 bits, so a release, which has bit 31 set, is a negative lParam where
    // intptr_t is 64 bits wide too.
    lParam = intptr_t(int32_t(uint32_t(lParam)));
    // Alt combinations and F10 arrive as system keys, apart from plain keys.
    bool system = alt || code.VirtualKey == vk::F10 || code.VirtualKey == vk::Menu;
    // The test for vk::Menu covers the release of Alt itself, when the event's modifiers may no
    // longer include Alt.
    uint32_t message = down ? (system ? msg::SysKeyDown : msg::KeyDown) : (system ? msg::SysKeyUp : msg::KeyUp);
    Dispatch(message, code.VirtualKey, lParam);
    // The characters of the control keys; text comes through text input.
    if (down && !alt) {
        // Zero means no character is sent. Printable keys stay at zero, since sending them here as
        // well as from HandleText would type them twice.
        uintptr_t ch = 0;
        switch (code.VirtualKey) {
            case vk::Back: ch = 8; break;
            case vk::Tab: ch = 9; break;
            case vk::Return: ch = 13; break;
            case vk::Escape: ch = 27; break;
            default: break;
        }
        // Ctrl with a letter makes the control character 1..26 (Ctrl+C copies in a text field).
        if (s.keys[vk::Control] && code.VirtualKey >= 'A' && code.VirtualKey <= 'Z') ch = code.VirtualKey - 'A' + 1;
        // Follows the key-down message and repeats with a held key. Ctrl+C sends 3; Ctrl+M sends
        // 13, the same character as Return.
        if (ch) Dispatch(msg::Char, ch, lParam);
    }
}

void HandleText(const char* utf8) {
    // Characters past U+FFFF reach the window as two surrogate messages.
    for (wchar_t wc : pos::Utf8ToWide(utf8, std::strlen(utf8))) {
        uint32_t c = static_cast<uint32_t>(wc);
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600: the upper ten bits, 0x3D, give 0xD83D and the lower ten,
            // 0x200, give 0xDE00. The high surrogate must go first.
            c -= 0x10000;
            Dispatch(msg::Char, 0xD800 + (c >> 10), 1);
            Dispatch(msg::Char, 0xDC00 + (c & 0x3FF), 1);
        } else {
            Dispatch(msg::Char, c, 1);
        }
    }
}

void HandleButton(const SDL_MouseButtonEvent& e) {
    bool down = e.type == SDL_MOUSEBUTTONDOWN;
    uint32_t downMsg = 0, upMsg = 0, dblMsg = 0;
    uint8_t key = 0;
    uintptr_t extra = 0;
    // Both X buttons share their messages, so the high word of wParam tells them apart: 1 for X1,
    // 2 for X2. Other buttons are ignored before any state changes.
    switch (e.button) {
        case SDL_BUTTON_LEFT: key = vk::LButton; downMsg = msg::LButtonDown; upMsg = msg::LButtonUp; dblMsg = msg::LButtonDblClk; break;
        case SDL_BUTTON_RIGHT: key = vk::RButton; downMsg = msg::RButtonDown; upMsg = msg::RButtonUp; dblMsg = msg::RButtonDblClk; break;
        case SDL_BUTTON_MIDDLE: key = vk::MButton; downMsg = msg::MButtonDown; upMsg = msg::MButtonUp; dblMsg = msg::MButtonDblClk; break;
        case SDL_BUTTON_X1: key = vk::XButton1; downMsg = msg::XButtonDown; upMsg = msg::XButtonUp; dblMsg = msg::XButtonDblClk; extra = uintptr_t(1) << 16; break;
        case SDL_BUTTON_X2: key = vk::XButton2; downMsg = msg::XButtonDown; upMsg = msg::XButtonUp; dblMsg = msg::XButtonDblClk; extra = uintptr_t(2) << 16; break;
        default: return;
    }
    // Comes before MouseKeyBits, so a press includes its own button and a release does not.
    // Pressing X2 alone gives 0x00020040.
    SetKey(key, down);
    // A second click sends the double-click message in place of the down message. SDL goes on
    // counting, so a third quick click is a plain down again.
    uint32_t message = down ? (e.clicks == 2 ? dblMsg : downMsg) : upMsg;
    Dispatch(message, MouseKeyBits() | extra, MakeLParam(e.x, e.y));
}

void HandleWindowEvent(const SDL_WindowEvent& e) {
    State& s = S();
    switch (e.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED: {
            int w = 0, h = 0;
            // Asks for the present size, so several queued size events all report the latest one.
            SDL_GetWindowSize(s.window, &w, &h);
            // The handler hears of the new size before the device is checked against it.
            Dispatch(msg::Size, s.maximized ? size::Maximized : size::Restored, MakeLParam(w, h));
            CheckForWindowSizeChange();
            break;
        }
        case SDL_WINDOWEVENT_MINIMIZED:
            // Repeated minimise events must not pause again, because coming back resumes only
            // once.
            if (!s.minimized) {
                s.minimized = true;
                Pause(true, true);
            }
            Dispatch(msg::Size, size::Minimized, 0);
            break;
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_RESTORED:
            s.maximized = e.event == SDL_WINDOWEVENT_MAXIMIZED;
            // Maximising can also bring a minimised window back, so both events resume. Without a
            // minimise before them they leave the pause alone.
            if (s.minimized) {
                s.minimized = false;
                Pause(false, false);
            }
            CheckForWindowSizeChange();
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            Dispatch(msg::ActivateApp, 1, 0);
            Dispatch(msg::SetFocus, 0, 0);
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            // A drag cannot go on without focus. The flag is cleared before the message, so a
            // handler that calls HasMouseCapture already gets false.
            if (s.captured) {
                s.captured = false;
                SDL_CaptureMouse(SDL_FALSE);
                Dispatch(msg::CaptureChanged, 0, 0);
            }
            // Focus goes before activation, the reverse of the order on gaining focus.
            Dispatch(msg::KillFocus, 0, 0);
            Dispatch(msg::ActivateApp, 0, 0);
            break;
        case SDL_WINDOWEVENT_CLOSE:
            Dispatch(msg::Close, 0, 0);
            break;
        default:
            break;
    }
}

}  // namespace

void PumpEvents() {
    State& s = S();
    SDL_Event e;
    // Quit is tested before the poll, so events behind an accepted Close stay in SDL's queue. If
    // quit is already set, nothing is read.
    while (!s.quit && SDL_PollEvent(&e)) {
        switch (e.type) {
            case SDL_QUIT: Dispatch(msg::Close, 0, 0); break;
            case SDL_WINDOWEVENT: HandleWindowEvent(e.window); break;
            case SDL_KEYDOWN:
            case SDL_KEYUP: HandleKey(e.key); break;
            case SDL_TEXTINPUT: HandleText(e.text.text); break;
            case SDL_MOUSEMOTION: Dispatch(msg::MouseMove, MouseKeyBits(), MakeLParam(e.motion.x, e.motion.y)); break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP: HandleButton(e.button); break;
            case SDL_MOUSEWHEEL: {
                int notches = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
                int gx = 0, gy = 0;
                // Wheel messages carry screen coordinates, unlike the other mouse messages, whose
                // positions are relative to the window.
                SDL_GetGlobalMouseState(&gx, &gy);
                // The distance is a signed 16-bit value in the high word. Two notches towards the
                // user give -240, stored as 0xFF10; the cast to uint16_t keeps the sign out of the
                // higher bits.
                uintptr_t wParam = (uintptr_t(uint16_t(int16_t(notches * kWheelDelta))) << 16) | MouseKeyBits();
                Dispatch(msg::MouseWheel, wParam, MakeLParam(gx, gy));
                break;
            }
            default: break;
        }
    }
}

void ShowCursor(bool show) {
    State& s = S();
    // Kept even while video is down, when SDL cannot be told.
    s.cursorShown = show;
    if (s.videoUp) SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

bool GetCursorPos(int& x, int& y) {
    State& s = S();
    x = y = 0;
    if (!s.window) return false;
    // Over the window, and through a drag that leaves it, where the window's
    // last pointer event put it. The screen-wide state is kept by the driver
    // from input devices alone: a pointer warped by another program (a
    // pointer tool, a remote desktop) left it where a device last moved it,
    // and a drag's hand stayed at its press until the button came up.
    if (SDL_GetMouseFocus() == s.window) {
        SDL_GetMouseState(&x, &y);
        return true;
    }
    int gx = 0, gy = 0, wx = 0, wy = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    SDL_GetWindowPosition(s.window, &wx, &wy);
    // Outside the window the result may be negative or beyond its size: a pointer at x 500 with
    // the window at 620 gives -120.
    x = gx - wx;
    y = gy - wy;
    return true;
}

void SetCursorPos(int x, int y) {
    State& s = S();
    if (s.window) SDL_WarpMouseInWindow(s.window, x, y);
}

void SetMouseCapture(bool capture) {
    State& s = S();
    if (s.videoUp && s.window) SDL_CaptureMouse(capture ? SDL_TRUE : SDL_FALSE);
    // Recorded whether or not SDL was called; HasMouseCapture reports this flag, not SDL's state.
    s.captured = capture;
}

bool HasMouseCapture() { return S().captured; }

// HandleText receives typed characters only while SDL's text input is on.
void StartTextInput() {
    if (S().videoUp) SDL_StartTextInput();
}

void StopTextInput() {
    if (S().videoUp) SDL_StopTextInput();
}

bool IsTextInputActive() { return S().videoUp && SDL_IsTextInputActive(); }

bool GetClipboardText(std::wstring& text) {
    // Cleared first, so a failure leaves an empty string and not the caller's old text.
    text.clear();
    if (!S().videoUp || !SDL_HasClipboardText()) return false;
    char* utf8 = SDL_GetClipboardText();
    if (!utf8) return false;
    text = pos::Utf8ToWide(utf8, std::strlen(utf8));
    // SDL allocated the copy, so SDL_free must release it, after the conversion has read it.
    SDL_free(utf8);
    return true;
}

bool SetClipboardText(const std::wstring& text) {
    if (!S().videoUp) return false;
    return SDL_SetClipboardText(pos::WideToUtf8(text.c_str()).c_str()) == 0;
}

// Queues the key for a later PumpEvents, where it takes the same path as a real one. Returns false
// for a key outside the key table, such as vk::LShift, or when SDL does not accept the event.
bool PostKeyEvent(uint8_t virtualKey, bool down) {
    const int scancode = ScancodeOfKey(virtualKey);
    if (!S().videoUp || scancode == 0) return false;
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.windowID = GetWindowId();
    e.key.keysym.scancode = SDL_Scancode(scancode);
    e.key.keysym.sym = SDL_GetKeyFromScancode(SDL_Scancode(scancode));
    return SDL_PushEvent(&e) == 1;
}

bool PostTextEvent(const char* utf8) {
    if (!S().videoUp || !utf8) return false;
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = GetWindowId();
    // SDL's text events hold at most 31 bytes; longer text goes as several.
    const size_t length = std::strlen(utf8);
    for (size_t at = 0; at < length;) {
        // Forty ASCII bytes go as 31 and 9. Twenty three-byte characters go as 30 and 30, because
        // the cut moves back to the start of a character.
        size_t n = std::min(length - at, sizeof(e.text.text) - 1);
        while (n > 0 && at + n < length && (uint8_t(utf8[at + n]) & 0xC0) == 0x80) --n;  // whole characters
        // No character starts within the piece, so the text is not valid UTF-8; stopping here
        // avoids an endless loop. Pieces already pushed stay queued.
        if (n == 0) return false;
        // Removes the previous piece's tail and leaves a terminating zero after at most 31 bytes.
        std::memset(e.text.text, 0, sizeof(e.text.text));
        std::memcpy(e.text.text, utf8 + at, n);
        if (SDL_PushEvent(&e) != 1) return false;
        at += n;
    }
    return true;
}

void PumpPendingEvents() {
    State& s = S();
    const bool quit = s.quit;
    // PumpEvents reads nothing while quit is set, so the flag is lifted for the call. Afterwards
    // quit holds if it was set before or a Close set it meanwhile.
    s.quit = false;
    PumpEvents();
    s.quit = s.quit || quit;
}

void* GetGLContext() { return S().gl; }
uint32_t GetBackBufferFramebuffer() { return S().fbo; }
}  // namespace papp
