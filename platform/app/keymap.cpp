/*
 * Translates keys between SDL's numbering and the virtual-key codes and lParam scan bits that key
 * messages carry. One constant table serves both directions: MapKey searches it by SDL scan code
 * for incoming keys, and ScancodeOfKey searches it by virtual key to build posted ones. Several
 * physical keys share a virtual key, so the way back is not unique and depends on the order of the
 * table. Letters are the exception to the table, since their virtual key comes from the keyboard
 * layout. There is no changing state, and a key that is not found gives zero.
 */
#include "platform/app/messages.h"

#include <SDL2/SDL.h>

namespace papp {

namespace {
// Scan codes of the PC keyboard set 1, as the key messages carry them in lParam.
constexpr uint32_t Scan(uint32_t code, bool extended = false) { return (code << 16) | (extended ? (1u << 24) : 0u); }

// One physical key. The scan field is already shifted into its lParam place by Scan, so HandleKey
// can OR it in unchanged. The virtual key may repeat between entries, but each SDL scan code
// stands once.
struct Entry {
    SDL_Scancode sdl;
    uint8_t vk;
    uint32_t scan;
};

// Order matters where a virtual key appears twice, as ScancodeOfKey takes the first. The left
// Shift, Ctrl and Alt and the main Return therefore stand before their right-hand and keypad
// twins; a new twin belongs after the key that should be posted. The extended flag separates keys
// that share a scan code: keypad 7 is 0x00470000 and Home 0x01470000, keypad Enter is 0x011C0000
// and Return 0x001C0000. Keypad digits keep their Numpad codes whatever the state of Num Lock.
const Entry kTable[] = {
    {SDL_SCANCODE_ESCAPE, vk::Escape, Scan(0x01)},
    {SDL_SCANCODE_1, '1', Scan(0x02)}, {SDL_SCANCODE_2, '2', Scan(0x03)}, {SDL_SCANCODE_3, '3', Scan(0x04)},
    {SDL_SCANCODE_4, '4', Scan(0x05)}, {SDL_SCANCODE_5, '5', Scan(0x06)}, {SDL_SCANCODE_6, '6', Scan(0x07)},
    {SDL_SCANCODE_7, '7', Scan(0x08)}, {SDL_SCANCODE_8, '8', Scan(0x09)}, {SDL_SCANCODE_9, '9', Scan(0x0A)},
    {SDL_SCANCODE_0, '0', Scan(0x0B)},
    {SDL_SCANCODE_MINUS, vk::OemMinus, Scan(0x0C)}, {SDL_SCANCODE_EQUALS, vk::OemPlus, Scan(0x0D)},
    {SDL_SCANCODE_BACKSPACE, vk::Back, Scan(0x0E)}, {SDL_SCANCODE_TAB, vk::Tab, Scan(0x0F)},
    {SDL_SCANCODE_Q, 'Q', Scan(0x10)}, {SDL_SCANCODE_W, 'W', Scan(0x11)}, {SDL_SCANCODE_E, 'E', Scan(0x12)},
    {SDL_SCANCODE_R, 'R', Scan(0x13)}, {SDL_SCANCODE_T, 'T', Scan(0x14)}, {SDL_SCANCODE_Y, 'Y', Scan(0x15)},
    {SDL_SCANCODE_U, 'U', Scan(0x16)}, {SDL_SCANCODE_I, 'I', Scan(0x17)}, {SDL_SCANCODE_O, 'O', Scan(0x18)},
    {SDL_SCANCODE_P, 'P', Scan(0x19)}, {SDL_SCANCODE_LEFTBRACKET, vk::Oem4, Scan(0x1A)},
    {SDL_SCANCODE_RIGHTBRACKET, vk::Oem6, Scan(0x1B)}, {SDL_SCANCODE_RETURN, vk::Return, Scan(0x1C)},
    {SDL_SCANCODE_LCTRL, vk::Control, Scan(0x1D)},
    {SDL_SCANCODE_A, 'A', Scan(0x1E)}, {SDL_SCANCODE_S, 'S', Scan(0x1F)}, {SDL_SCANCODE_D, 'D', Scan(0x20)},
    {SDL_SCANCODE_F, 'F', Scan(0x21)}, {SDL_SCANCODE_G, 'G', Scan(0x22)}, {SDL_SCANCODE_H, 'H', Scan(0x23)},
    {SDL_SCANCODE_J, 'J', Scan(0x24)}, {SDL_SCANCODE_K, 'K', Scan(0x25)}, {SDL_SCANCODE_L, 'L', Scan(0x26)},
    {SDL_SCANCODE_SEMICOLON, vk::Oem1, Scan(0x27)}, {SDL_SCANCODE_APOSTROPHE, vk::Oem7, Scan(0x28)},
    {SDL_SCANCODE_GRAVE, vk::Oem3, Scan(0x29)}, {SDL_SCANCODE_LSHIFT, vk::Shift, Scan(0x2A)},
    {SDL_SCANCODE_BACKSLASH, vk::Oem5, Scan(0x2B)},
    {SDL_SCANCODE_Z, 'Z', Scan(0x2C)}, {SDL_SCANCODE_X, 'X', Scan(0x2D)}, {SDL_SCANCODE_C, 'C', Scan(0x2E)},
    {SDL_SCANCODE_V, 'V', Scan(0x2F)}, {SDL_SCANCODE_B, 'B', Scan(0x30)}, {SDL_SCANCODE_N, 'N', Scan(0x31)},
    {SDL_SCANCODE_M, 'M', Scan(0x32)}, {SDL_SCANCODE_COMMA, vk::OemComma, Scan(0x33)},
    {SDL_SCANCODE_PERIOD, vk::OemPeriod, Scan(0x34)}, {SDL_SCANCODE_SLASH, vk::Oem2, Scan(0x35)},
    {SDL_SCANCODE_RSHIFT, vk::Shift, Scan(0x36)}, {SDL_SCANCODE_KP_MULTIPLY, vk::Multiply, Scan(0x37)},
    {SDL_SCANCODE_LALT, vk::Menu, Scan(0x38)}, {SDL_SCANCODE_SPACE, vk::Space, Scan(0x39)},
    {SDL_SCANCODE_CAPSLOCK, vk::Capital, Scan(0x3A)},
    {SDL_SCANCODE_F1, vk::F1 + 0, Scan(0x3B)}, {SDL_SCANCODE_F2, vk::F1 + 1, Scan(0x3C)},
    {SDL_SCANCODE_F3, vk::F1 + 2, Scan(0x3D)}, {SDL_SCANCODE_F4, vk::F1 + 3, Scan(0x3E)},
    {SDL_SCANCODE_F5, vk::F1 + 4, Scan(0x3F)}, {SDL_SCANCODE_F6, vk::F1 + 5, Scan(0x40)},
    {SDL_SCANCODE_F7, vk::F1 + 6, Scan(0x41)}, {SDL_SCANCODE_F8, vk::F1 + 7, Scan(0x42)},
    {SDL_SCANCODE_F9, vk::F1 + 8, Scan(0x43)}, {SDL_SCANCODE_F10, vk::F10, Scan(0x44)},
    {SDL_SCANCODE_NUMLOCKCLEAR, vk::NumLock, Scan(0x45, true)}, {SDL_SCANCODE_SCROLLLOCK, vk::Scroll, Scan(0x46)},
    {SDL_SCANCODE_KP_7, vk::Numpad0 + 7, Scan(0x47)}, {SDL_SCANCODE_KP_8, vk::Numpad0 + 8, Scan(0x48)},
    {SDL_SCANCODE_KP_9, vk::Numpad0 + 9, Scan(0x49)}, {SDL_SCANCODE_KP_MINUS, vk::Subtract, Scan(0x4A)},
    {SDL_SCANCODE_KP_4, vk::Numpad0 + 4, Scan(0x4B)}, {SDL_SCANCODE_KP_5, vk::Numpad0 + 5, Scan(0x4C)},
    {SDL_SCANCODE_KP_6, vk::Numpad0 + 6, Scan(0x4D)}, {SDL_SCANCODE_KP_PLUS, vk::Add, Scan(0x4E)},
    {SDL_SCANCODE_KP_1, vk::Numpad0 + 1, Scan(0x4F)}, {SDL_SCANCODE_KP_2, vk::Numpad0 + 2, Scan(0x50)},
    {SDL_SCANCODE_KP_3, vk::Numpad0 + 3, Scan(0x51)}, {SDL_SCANCODE_KP_0, vk::Numpad0 + 0, Scan(0x52)},
    {SDL_SCANCODE_KP_PERIOD, vk::Decimal, Scan(0x53)}, {SDL_SCANCODE_NONUSBACKSLASH, vk::Oem102, Scan(0x56)},
    {SDL_SCANCODE_F11, vk::F1 + 10, Scan(0x57)}, {SDL_SCANCODE_F12, vk::F12, Scan(0x58)},
    {SDL_SCANCODE_F13, vk::F1 + 12, Scan(0x64)}, {SDL_SCANCODE_F14, vk::F1 + 13, Scan(0x65)},
    {SDL_SCANCODE_F15, vk::F1 + 14, Scan(0x66)}, {SDL_SCANCODE_F16, vk::F1 + 15, Scan(0x67)},
    {SDL_SCANCODE_F17, vk::F1 + 16, Scan(0x68)}, {SDL_SCANCODE_F18, vk::F1 + 17, Scan(0x69)},
    {SDL_SCANCODE_F19, vk::F1 + 18, Scan(0x6A)}, {SDL_SCANCODE_F20, vk::F1 + 19, Scan(0x6B)},
    {SDL_SCANCODE_F21, vk::F1 + 20, Scan(0x6C)}, {SDL_SCANCODE_F22, vk::F1 + 21, Scan(0x6D)},
    {SDL_SCANCODE_F23, vk::F1 + 22, Scan(0x6E)}, {SDL_SCANCODE_F24, vk::F24, Scan(0x76)},
    {SDL_SCANCODE_KP_ENTER, vk::Return, Scan(0x1C, true)}, {SDL_SCANCODE_RCTRL, vk::Control, Scan(0x1D, true)},
    {SDL_SCANCODE_KP_DIVIDE, vk::Divide, Scan(0x35, true)}, {SDL_SCANCODE_PRINTSCREEN, vk::Snapshot, Scan(0x37, true)},
    {SDL_SCANCODE_RALT, vk::Menu, Scan(0x38, true)}, {SDL_SCANCODE_PAUSE, vk::Pause, Scan(0x45)},
    {SDL_SCANCODE_HOME, vk::Home, Scan(0x47, true)}, {SDL_SCANCODE_UP, vk::Up, Scan(0x48, true)},
    {SDL_SCANCODE_PAGEUP, vk::Prior, Scan(0x49, true)}, {SDL_SCANCODE_LEFT, vk::Left, Scan(0x4B, true)},
    {SDL_SCANCODE_RIGHT, vk::Right, Scan(0x4D, true)}, {SDL_SCANCODE_END, vk::End, Scan(0x4F, true)},
    {SDL_SCANCODE_DOWN, vk::Down, Scan(0x50, true)}, {SDL_SCANCODE_PAGEDOWN, vk::Next, Scan(0x51, true)},
    {SDL_SCANCODE_INSERT, vk::Insert, Scan(0x52, true)}, {SDL_SCANCODE_DELETE, vk::Delete, Scan(0x53, true)},
    {SDL_SCANCODE_LGUI, vk::LWin, Scan(0x5B, true)}, {SDL_SCANCODE_RGUI, vk::RWin, Scan(0x5C, true)},
    {SDL_SCANCODE_APPLICATION, vk::Apps, Scan(0x5D, true)},
};
}  // namespace

// Starts from a zero result, fills it from the physical position, then lets the layout replace the
// virtual key of a letter. HandleKey drops a key whose virtual key is still zero at the end.
KeyCode MapKey(int sdlScancode, int sdlKeycode) {
    KeyCode out;
    for (const Entry& e : kTable) {
        // Scan codes are unique in the table, so the first match is the only one.
        if (e.sdl == sdlScancode) {
            out.VirtualKey = e.vk;
            out.ScanBits = e.scan;
            break;
        }
    }
    // Letters follow the keyboard layout: a letter key's code is the letter printed on it.
    if (sdlKeycode >= SDLK_a && sdlKeycode <= SDLK_z) {
        // Only the virtual key changes; the scan bits go on naming the position. On a French
        // layout the key at SDL's Q position yields SDLK_a, so the result is 'A' with scan code
        // 0x10. This must run after the search, which would otherwise put 'Q' back. It also gives
        // a letter to a position the table lacks, with zero scan bits.
        out.VirtualKey = static_cast<uint8_t>('A' + (sdlKeycode - SDLK_a));
    }
    return out;
}

// Return gives the main key and not the keypad's, and vk::Control gives the left one. The sided
// codes such as vk::LShift have no entry, so they give 0.
int ScancodeOfKey(uint8_t virtualKey) {
    for (const Entry& e : kTable)
        if (e.vk == virtualKey) return int(e.sdl);
    // Zero is SDL_SCANCODE_UNKNOWN, which no entry uses, so it cannot be mistaken for a key;
    // PostKeyEvent refuses it.
    return 0;
}

}  // namespace papp
