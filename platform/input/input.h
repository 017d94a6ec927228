// Gamepads in the shape the game was written for: up to four pads on ports
// 0 to 3, each read as a record (button bits, triggers 0..255,
// thumbsticks with Y up) over SDL's game controller layer, which knows pads
// through its own mapping database and the mapping files named by the
// SDL_GAMECONTROLLERCONFIG and SDL_GAMECONTROLLERCONFIG_FILE variables.
// Pads plugged in or pulled out are noticed through SDL's device events and
// take the lowest free port. Rumble: a speed holds until it is changed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pin {

// Bits of the pad record's button word.
namespace pad {
constexpr uint16_t DPadUp = 0x0001, DPadDown = 0x0002, DPadLeft = 0x0004, DPadRight = 0x0008;
constexpr uint16_t Start = 0x0010, Back = 0x0020, LeftThumb = 0x0040, RightThumb = 0x0080;
constexpr uint16_t LeftShoulder = 0x0100, RightShoulder = 0x0200;
constexpr uint16_t A = 0x1000, B = 0x2000, X = 0x4000, Y = 0x8000;
}  // namespace pad

constexpr int kMaxPorts = 4;
// An axis reads 0 while its raw value is nearer to the centre than these.
constexpr int kLeftThumbDeadZone = 7849;
constexpr int kRightThumbDeadZone = 8689;
// A trigger counts as pressed above this.
constexpr uint8_t kTriggerThreshold = 30;

struct GAMEPAD {
    // The pad's own state.
    uint16_t wButtons = 0;
    uint8_t bLeftTrigger = 0, bRightTrigger = 0;  // 0..255
    int16_t sThumbLX = 0, sThumbLY = 0, sThumbRX = 0, sThumbRY = 0;  // Y up
    // Derived by the poll.
    float fThumbLX = 0, fThumbLY = 0, fThumbRX = 0, fThumbRY = 0;  // raw / 32767
    bool bConnected = false, bInserted = false, bRemoved = false;
    uint16_t wPressedButtons = 0;  // went down since the previous poll
    bool bPressedLeftTrigger = false, bPressedRightTrigger = false;
    uint16_t wLastButtons = 0;
    bool bLastLeftTrigger = false, bLastRightTrigger = false;
};

// Opens SDL's game controller layer (counted; each Init wants a Shutdown).
// False when it is not available; polls then fail and rumble does nothing.
bool Init();
void Shutdown();
bool IsAvailable();

// Reads the pad at the port into state. False, with the state untouched, for a
// port outside 0..3 or without the controller layer. A port without a pad gives
// true with bConnected false and the rest of the state kept; a pad that answers
// again after a gap starts from a cleared state with bInserted set.
// deadZone zeroes a stick whose axes both lie inside the dead zone; snapToAxes
// zeroes each axis inside it on its own.
bool GetGamepadState(int port, GAMEPAD& state, bool deadZone, bool snapToAxes);

// Motor speeds 0..65535 for the pad at the port, or every port for -1. They hold
// until changed. False when no pad at the port takes the command.
bool SetVibration(int port, uint16_t leftSpeed, uint16_t rightSpeed);

// Adds the mappings of a file in SDL's mapping-line format; the count added, -1 on failure.
int AddMappingsFromFile(const std::string& path);

// A pad made in software, seen by the layer like a plugged-in one: for tests and
// tools that drive the pad path without hardware.
class VirtualPad {
public:
    enum class Axis { LeftX, LeftY, RightX, RightY, LeftTrigger, RightTrigger };
    VirtualPad();   // plugs it in
    ~VirtualPad();  // pulls it out
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;

    bool Attached() const { return m_Joystick != nullptr; }
    // Holds exactly the buttons of the mask.
    void SetButtons(uint16_t mask);
    // As the device reports it: Y positive down; a trigger from -32768 at rest to 32767 pulled.
    void SetAxis(Axis axis, int16_t value);
    // Every rumble command the pad took (low, high), oldest first.
    const std::vector<std::pair<uint16_t, uint16_t>>& Rumbles() const { return m_Rumbles; }
    void ClearRumbles() { m_Rumbles.clear(); }

private:
    static int OnRumble(void* self, uint16_t low, uint16_t high);
    void* m_Joystick = nullptr;
    int32_t m_Instance = -1;
    std::vector<std::pair<uint16_t, uint16_t>> m_Rumbles;
};

}  // namespace pin
