// Window messages as the GUI toolkit and the key bindings know them: the
// message numbers, wParam/lParam packing and virtual-key codes that the
// window framework makes from SDL's events and the stored key bindings use.
#pragma once

#include <cstdint>

namespace papp {

namespace msg {
constexpr uint32_t Size = 0x0005;
constexpr uint32_t SetFocus = 0x0007;
constexpr uint32_t KillFocus = 0x0008;
constexpr uint32_t Close = 0x0010;
constexpr uint32_t ActivateApp = 0x001C;
constexpr uint32_t KeyDown = 0x0100;
constexpr uint32_t KeyUp = 0x0101;
constexpr uint32_t Char = 0x0102;
constexpr uint32_t SysKeyDown = 0x0104;
constexpr uint32_t SysKeyUp = 0x0105;
constexpr uint32_t MouseMove = 0x0200;
constexpr uint32_t LButtonDown = 0x0201;
constexpr uint32_t LButtonUp = 0x0202;
constexpr uint32_t LButtonDblClk = 0x0203;
constexpr uint32_t RButtonDown = 0x0204;
constexpr uint32_t RButtonUp = 0x0205;
constexpr uint32_t RButtonDblClk = 0x0206;
constexpr uint32_t MButtonDown = 0x0207;
constexpr uint32_t MButtonUp = 0x0208;
constexpr uint32_t MButtonDblClk = 0x0209;
constexpr uint32_t MouseWheel = 0x020A;
constexpr uint32_t XButtonDown = 0x020B;
constexpr uint32_t XButtonUp = 0x020C;
constexpr uint32_t XButtonDblClk = 0x020D;
// The window lost the mouse capture (lParam: the window that took it, 0 for none of ours).
constexpr uint32_t CaptureChanged = 0x0215;
constexpr uint32_t App = 0x8000;
}  // namespace msg

// wParam of the size message.
namespace size {
constexpr uintptr_t Restored = 0;
constexpr uintptr_t Minimized = 1;
constexpr uintptr_t Maximized = 2;
}  // namespace size

// Button and modifier bits of mouse messages' wParam.
namespace mk {
constexpr uintptr_t LButton = 0x0001;
constexpr uintptr_t RButton = 0x0002;
constexpr uintptr_t Shift = 0x0004;
constexpr uintptr_t Control = 0x0008;
constexpr uintptr_t MButton = 0x0010;
constexpr uintptr_t XButton1 = 0x0020;
constexpr uintptr_t XButton2 = 0x0040;
}  // namespace mk

// Wheel distance of one notch.
constexpr int kWheelDelta = 120;

namespace vk {
constexpr uint8_t LButton = 0x01, RButton = 0x02, MButton = 0x04, XButton1 = 0x05, XButton2 = 0x06;
constexpr uint8_t Back = 0x08, Tab = 0x09, Return = 0x0D;
constexpr uint8_t Shift = 0x10, Control = 0x11, Menu = 0x12, Pause = 0x13, Capital = 0x14;
constexpr uint8_t Escape = 0x1B, Space = 0x20, Prior = 0x21, Next = 0x22, End = 0x23, Home = 0x24;
constexpr uint8_t Left = 0x25, Up = 0x26, Right = 0x27, Down = 0x28;
constexpr uint8_t Snapshot = 0x2C, Insert = 0x2D, Delete = 0x2E;
// '0'..'9' are 0x30..0x39 and 'A'..'Z' 0x41..0x5A.
constexpr uint8_t LWin = 0x5B, RWin = 0x5C, Apps = 0x5D;
constexpr uint8_t Numpad0 = 0x60, Multiply = 0x6A, Add = 0x6B, Subtract = 0x6D, Decimal = 0x6E, Divide = 0x6F;
constexpr uint8_t F1 = 0x70, F4 = 0x73, F10 = 0x79, F12 = 0x7B, F24 = 0x87;
constexpr uint8_t NumLock = 0x90, Scroll = 0x91;
constexpr uint8_t LShift = 0xA0, RShift = 0xA1, LControl = 0xA2, RControl = 0xA3, LMenu = 0xA4, RMenu = 0xA5;
constexpr uint8_t Oem1 = 0xBA, OemPlus = 0xBB, OemComma = 0xBC, OemMinus = 0xBD, OemPeriod = 0xBE;
constexpr uint8_t Oem2 = 0xBF, Oem3 = 0xC0, Oem4 = 0xDB, Oem5 = 0xDC, Oem6 = 0xDD, Oem7 = 0xDE, Oem102 = 0xE2;
}  // namespace vk

constexpr intptr_t MakeLParam(int low, int high) {
    return static_cast<intptr_t>(static_cast<int32_t>((static_cast<uint32_t>(low) & 0xFFFF) |
                                                      ((static_cast<uint32_t>(high) & 0xFFFF) << 16)));
}
constexpr int LowWord(intptr_t v) { return static_cast<int16_t>(v & 0xFFFF); }
constexpr int HighWord(intptr_t v) { return static_cast<int16_t>((v >> 16) & 0xFFFF); }

// The key's virtual-key code and its lParam scan code (bits 16-23, bit 24
// for extended keys), from an SDL scan code and key code. 0 when unmapped.
struct KeyCode {
    uint8_t VirtualKey = 0;
    uint32_t ScanBits = 0;
};
KeyCode MapKey(int sdlScancode, int sdlKeycode);
// The SDL scan code of a virtual key (its first in the key table), 0 when none.
int ScancodeOfKey(uint8_t virtualKey);

}  // namespace papp
