// The game's actions over keyboard, mouse and one gamepad: each of the 17
// actions has two keys and a gamepad button mask, asked for as "went down this
// frame" or "held". The manager polls the pad once a frame, drives its two
// rumble motors with a linear decay, keeps this and the previous frame's mouse
// buttons, names keys and pad buttons for the controls screens, and keeps the
// player's keys in the "Controls" element of the user configuration.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>

#include "engine/object.h"
#include "platform/input/input.h"
#include "platform/math/math.h"

namespace pugi {
class xml_node;
}

namespace gravik {

enum GAME_ACTION : int32_t {
    ACTION_ACCELERATE = 0,
    ACTION_BRAKE,
    ACTION_TURN_LEFT,
    ACTION_TURN_RIGHT,
    ACTION_TRAILER,
    ACTION_GEAR_LEVER,
    ACTION_HANDBRAKE,
    ACTION_HEAD_LIGHT,
    ACTION_FRONT_REAR,
    ACTION_TRAILER_VIEW,
    ACTION_MAP,
    ACTION_CONFIRM,
    ACTION_MENU,
    ACTION_ALL_WHEEL_DRIVE,
    ACTION_LOCK_DIFF,
    ACTION_GEAR_UP,
    ACTION_GEAR_DOWN,
    ACTION_COUNT
};

// One row of a rebindable-action list; a list ends with {ACTION_COUNT, nullptr}.
struct CONTROL_ACTION {
    int32_t action;
    const char* key;
};
// 0 driving, 1 view, 2 menu; null for any other index.
const CONTROL_ACTION* GetControlActionList(int list);
constexpr int CONTROL_ACTION_LIST_COUNT = 3;

struct ACTION_KEYS {
    uint8_t first = 0, second = 0;  // virtual-key codes (platform/app/messages.h); 0 = none
};

// Where the manager reads keys and mouse buttons; the window framework's by default.
struct KEY_SOURCE {
    bool (*isDown)(uint8_t virtualKey);
    bool (*wasPressed)(uint8_t virtualKey);
};

class GAME_INPUT_MANAGER : public SINGLETON_OBJECT<GAME_INPUT_MANAGER> {
public:
    // A decay rate of this many speed units a second holds a speed for one frame.
    static constexpr float HOLD_ONE_FRAME = 3.4028235e38f;
    static constexpr float MAX_MOTOR_SPEED = 65535.0f;

    GAME_INPUT_MANAGER();
    ~GAME_INPUT_MANAGER() override;

    void SetDefaultBindings();
    bool WasActionPressed(int32_t action) const;
    // The same, leaving out presses of the given keys (those a dialog took).
    bool WasActionPressed(int32_t action, const std::bitset<256>& takenKeys) const;
    // A key outside the actions (the developer's keys), from the same source.
    bool WasKeyPressed(uint8_t virtualKey) const { return m_KeySource.wasPressed(virtualKey); }
    bool IsActionDown(int32_t action) const;
    // Once a frame: pad, rumble, mouse buttons.
    void Update(float elapsed);

    // 1 left, 2 right; any other button is never down.
    bool IsMouseButtonDown(int button) const;
    bool WasMouseButtonDown(int button) const;

    void SetActionKeys(int32_t action, uint8_t first, uint8_t second);
    const std::array<ACTION_KEYS, ACTION_COUNT>& GetKeyTable() const { return m_Keys; }
    uint16_t GetGamepadMask(int32_t action) const;
    void SetGamepadMask(int32_t action, uint16_t mask);
    int32_t GetGamepadPort() const { return m_GamepadPort; }
    // False, keeping the port, outside 0..3.
    bool SetGamepadPort(int32_t port);
    const pin::GAMEPAD& GetGamepad() const { return m_Gamepad; }

    // Speed 0..65535 and the speed units removed a second (HOLD_ONE_FRAME: one frame).
    void SetLeftMotor(float speed, float decayRate);
    void SetRightMotor(float speed, float decayRate);
    float GetLeftMotor() const { return m_LeftMotor; }
    float GetRightMotor() const { return m_RightMotor; }
    bool IsVibrating() const { return m_Vibrating; }

    // The "Controls" element under the user configuration's "Default" element.
    void SaveControls(const pugi::xml_node& defaultNode) const;
    void LoadControls(const pugi::xml_node& defaultNode);

    void SetKeySource(const KEY_SOURCE& source) { m_KeySource = source; }
    const KEY_SOURCE& GetKeySource() const { return m_KeySource; }

private:
    std::array<ACTION_KEYS, ACTION_COUNT> m_Keys{};
    std::array<uint16_t, ACTION_COUNT> m_GamepadMasks{};
    int32_t m_GamepadPort = 0;
    pin::GAMEPAD m_Gamepad;
    float m_LeftMotor = 0.0f;
    float m_LeftDecayRate = HOLD_ONE_FRAME;  ///< (speed units/s)
    float m_RightMotor = 0.0f;
    float m_RightDecayRate = HOLD_ONE_FRAME;  ///< (speed units/s)
    bool m_Vibrating = false;
    bool m_LeftMouseDown = false, m_RightMouseDown = false;
    bool m_PreviousLeftMouse = false, m_PreviousRightMouse = false;
    KEY_SOURCE m_KeySource;
};

// Display names for the controls screens.
std::wstring GetKeyText(uint8_t virtualKey);
std::wstring GetGamepadButtonsText(uint16_t mask);

// The ray under a screen point: from the eye through the point, direction normalised.
void ScreenPointToRay(const pm::Matrix& inverseView, const pm::Matrix& projection, const pm::Vec2& point, uint32_t width,
                      uint32_t height, pm::Vec3& origin, pm::Vec3& direction);

}  // namespace gravik
