/*
 * Turns keyboard, mouse and one gamepad into answers per game action. Update polls the pad once a
 * frame, and WasActionPressed and IsActionDown then test the action's button mask against that
 * stored state and its two keys against a replaceable key source. Rumble speeds set by callers are
 * sent and then run down inside the same Update, so their timing depends on it being called each
 * frame. SaveControls and LoadControls share the action tables below, whose string keys serve as
 * the names in the configuration. The free functions at the end turn keys, pad buttons and screen
 * points into texts and rays.
 */
#include "input/input_manager.h"

#include <cstdio>
#include <string_view>
#include <pugixml.hpp>

#include "engine/localisation.h"
#include "engine/log.h"
#include "engine/xml.h"
#include "platform/app/app.h"
#include "platform/app/messages.h"

namespace gravik {

namespace {

namespace vk = papp::vk;

// The string is also written as the "Control" attribute of a saved key, so changing one orphans
// the bindings players have already stored. Actions absent from these lists, such as ACTION_MAP,
// are neither saved nor loaded and keep their default keys unless SetActionKeys changes them.
constexpr CONTROL_ACTION kDrivingActions[] = {
    {ACTION_ACCELERATE, "ui_accelerate"},
    {ACTION_BRAKE, "ui_brake"},
    {ACTION_TURN_LEFT, "ui_turn_left"},
    {ACTION_TURN_RIGHT, "ui_turn_right"},
    {ACTION_ALL_WHEEL_DRIVE, "ui_all_wheel_drive"},
    {ACTION_LOCK_DIFF, "ui_lock_diff"},
    {ACTION_GEAR_UP, "ui_auto_gearbox_up"},
    {ACTION_GEAR_DOWN, "ui_auto_gearbox_down"},
    {ACTION_HANDBRAKE, "ui_handbrake"},
    {ACTION_HEAD_LIGHT, "ui_head_light"},
    {ACTION_COUNT, nullptr},
};
constexpr CONTROL_ACTION kViewActions[] = {{ACTION_FRONT_REAR, "ui_front_rear"}, {ACTION_COUNT, nullptr}};
constexpr CONTROL_ACTION kMenuActions[] = {{ACTION_MENU, "ui_menu"}, {ACTION_COUNT, nullptr}};
constexpr const CONTROL_ACTION* kControlLists[CONTROL_ACTION_LIST_COUNT] = {kDrivingActions, kViewActions, kMenuActions};

// A zero key means no key. The mask is a set of alternatives: any one of its buttons is enough to
// fire the action.
struct DEFAULT_BINDING {
    uint8_t first, second;
    uint16_t mask;
};
// By action index. B and A each serve two actions on purpose: both fire.
constexpr DEFAULT_BINDING kDefaults[ACTION_COUNT] = {
    {'W', vk::Up, 0},                                   // accelerate
    {'S', vk::Down, 0},                                 // brake
    {'A', vk::Left, 0},                                 // turn left
    {'D', vk::Right, 0},                                // turn right
    {'T', 0, pin::pad::B},                              // trailer
    {'R', 0, pin::pad::RightThumb},                     // gear lever
    {vk::Space, 0, pin::pad::B},                        // handbrake
    {'H', 0, pin::pad::Y},                              // head light
    {'1', 0, pin::pad::DPadLeft | pin::pad::DPadRight}, // front / rear view
    {'2', 0, 0},                                        // trailer view
    {vk::F1, 0, pin::pad::A},                           // map
    {vk::Return, 0, 0},                                 // confirm
    {vk::Escape, 0, pin::pad::Start | pin::pad::Back},  // menu
    {'Q', 0, pin::pad::A},                              // all-wheel drive
    {'E', 0, pin::pad::X},                              // differential lock
    {vk::Shift, 0, pin::pad::DPadUp},                   // gearbox range up
    {vk::Control, 0, pin::pad::DPadDown},               // gearbox range down
};

// ACTION_COUNT is refused as well as negatives, since it ends the action lists and would index one
// past the binding arrays.
bool ValidAction(int32_t action) { return action >= 0 && action < ACTION_COUNT; }

// These wrappers have exactly the signature of the KEY_SOURCE pointers, so the constructor can
// store their addresses.
bool KeyDown(uint8_t key) { return papp::IsKeyDown(key); }
bool KeyPressed(uint8_t key) { return papp::WasKeyPressed(key); }

// A motor after one frame: a one-frame speed goes at once, others run down linearly.
float DecayMotor(float speed, float rate, float elapsed) {
    if (speed == 0.0f) return speed;
    // Tested apart from the subtraction because an elapsed time of 0 would take nothing off and
    // the speed would last another frame.
    if (rate == GAME_INPUT_MANAGER::HOLD_ONE_FRAME) return 0.0f;
    // At 30000 with a rate of 60000 a second, a frame of 0.1 s leaves 24000. The last step is cut
    // to exactly 0, which Update compares against to know that a motor has stopped.
    speed -= rate * elapsed;
    return speed > 0.0f ? speed : 0.0f;
}

// The negated test sends NaN to 0 along with negatives, and the upper limit is applied before the
// cast because converting a float outside the range of uint16_t is undefined.
uint16_t MotorCommand(float speed) {
    if (!(speed > 0.0f)) return 0;
    if (speed >= GAME_INPUT_MANAGER::MAX_MOTOR_SPEED) return 0xFFFF;
    return uint16_t(speed);
}

// A stored key code read whole; one that does not read, or is no key code
// (0..255: cut to its low bits 300 would be another key), leaves the binding
// as it is, logged.
void ReadKey(const pugi::xml_node& key, const char* name, uint8_t& binding) {
    const char* text = XmlGetAttribute(key, name);
    int value = 0;
    if (!text) return;
    // The binding is promoted to int here, so the log shows the code as a number and not as a
    // character.
    const std::string keeping = "keeping " + std::to_string(binding);
    if (!XmlParseInt(text, value)) XmlReportBadValue(key, name, text, "does not read as a key code", keeping);
    else if (value < 0 || value > 255) XmlReportBadValue(key, name, text, "is no key code 0..255", keeping);
    else binding = uint8_t(value);
}

}  // namespace

// The returned list has no length; callers walk it until the row whose key is null.
const CONTROL_ACTION* GetControlActionList(int list) {
    return list >= 0 && list < CONTROL_ACTION_LIST_COUNT ? kControlLists[list] : nullptr;
}

// A failed pad start is only logged: the bindings are set either way and the keys work without it.
GAME_INPUT_MANAGER::GAME_INPUT_MANAGER() : m_KeySource{KeyDown, KeyPressed} {
    if (!pin::Init()) Log("Info,Input| Game controllers unavailable, playing from the keyboard and mouse");
    SetDefaultBindings();
}

GAME_INPUT_MANAGER::~GAME_INPUT_MANAGER() {
    // No pad may keep shaking after the game is gone.
    pin::SetVibration(-1, 0, 0);
    // The stop command has to go out while the pad library is still running, so this comes last.
    pin::Shutdown();
}

// Overwrites the player's keys and masks but leaves the port alone. LoadControls replaces only the
// keys it finds, so whatever the configuration lacks stays as set here.
void GAME_INPUT_MANAGER::SetDefaultBindings() {
    for (int i = 0; i < ACTION_COUNT; ++i) {
        m_Keys[i] = {kDefaults[i].first, kDefaults[i].second};
        m_GamepadMasks[i] = kDefaults[i].mask;
    }
}

bool GAME_INPUT_MANAGER::WasActionPressed(int32_t action) const { return WasActionPressed(action, {}); }

// The taken keys filter the keyboard only; a pad button in the mask still counts as a press.
bool GAME_INPUT_MANAGER::WasActionPressed(int32_t action, const std::bitset<256>& takenKeys) const {
    if (!ValidAction(action)) return false;
    // One common bit is enough: with the front / rear view mask of DPadLeft and DPadRight, either
    // button fires it.
    if (m_Gamepad.bConnected && (m_GamepadMasks[action] & m_Gamepad.wPressedButtons)) return true;
    const ACTION_KEYS& k = m_Keys[action];
    // Zero is tested first, so an unused slot never reaches the key source.
    auto pressed = [&](uint8_t key) { return key && !takenKeys[key] && m_KeySource.wasPressed(key); };
    return pressed(k.first) || pressed(k.second);
}

bool GAME_INPUT_MANAGER::IsActionDown(int32_t action) const {
    if (!ValidAction(action)) return false;
    if (m_Gamepad.bConnected && (m_GamepadMasks[action] & m_Gamepad.wButtons)) return true;
    const ACTION_KEYS& k = m_Keys[action];
    return (k.first && m_KeySource.isDown(k.first)) || (k.second && m_KeySource.isDown(k.second));
}

void GAME_INPUT_MANAGER::Update(float elapsed) {
    pin::GetGamepadState(m_GamepadPort, m_Gamepad, true, true);
    // The flag outlives the speed by one update. A speed of 40000 held for one frame is sent in
    // the first update and then drops to 0; the second sends 0 to both motors and clears the flag;
    // the third sends nothing.
    if (m_LeftMotor != 0.0f || m_RightMotor != 0.0f) m_Vibrating = true;
    if (m_Vibrating) {
        pin::SetVibration(m_GamepadPort, MotorCommand(m_LeftMotor), MotorCommand(m_RightMotor));
        // This was the zero command that follows the last speed.
        if (m_LeftMotor == 0.0f && m_RightMotor == 0.0f) m_Vibrating = false;
    }
    // After the output, so a speed set between two updates is sent at least once.
    m_LeftMotor = DecayMotor(m_LeftMotor, m_LeftDecayRate, elapsed);
    m_RightMotor = DecayMotor(m_RightMotor, m_RightDecayRate, elapsed);
    // The old state has to be copied before the new one is read, or a change between frames could
    // not be seen.
    m_PreviousLeftMouse = m_LeftMouseDown;
    m_PreviousRightMouse = m_RightMouseDown;
    // A click shorter than a frame is down for this one frame, or it is lost on slow frames.
    m_LeftMouseDown = m_KeySource.isDown(vk::LButton) || m_KeySource.wasPressed(vk::LButton);
    m_RightMouseDown = m_KeySource.isDown(vk::RButton) || m_KeySource.wasPressed(vk::RButton);
}

bool GAME_INPUT_MANAGER::IsMouseButtonDown(int button) const {
    return button == 1 ? m_LeftMouseDown : button == 2 ? m_RightMouseDown : false;
}

bool GAME_INPUT_MANAGER::WasMouseButtonDown(int button) const {
    return button == 1 ? m_PreviousLeftMouse : button == 2 ? m_PreviousRightMouse : false;
}

// Two actions may be given the same key, and both then answer to it.
void GAME_INPUT_MANAGER::SetActionKeys(int32_t action, uint8_t first, uint8_t second) {
    if (ValidAction(action)) m_Keys[action] = {first, second};
}

uint16_t GAME_INPUT_MANAGER::GetGamepadMask(int32_t action) const {
    return ValidAction(action) ? m_GamepadMasks[action] : 0;
}

void GAME_INPUT_MANAGER::SetGamepadMask(int32_t action, uint16_t mask) {
    if (ValidAction(action)) m_GamepadMasks[action] = mask;
}

// The stored pad state is still that of the former port until the next Update polls the new one.
bool GAME_INPUT_MANAGER::SetGamepadPort(int32_t port) {
    if (port < 0 || port >= pin::kMaxPorts) return false;
    m_GamepadPort = port;
    return true;
}

// Replaces the running speed and rate. The speed is not limited here but on output, so 100000
// falling by 10000 a second runs at full strength for about 3.4 seconds before it weakens.
void GAME_INPUT_MANAGER::SetLeftMotor(float speed, float decayRate) {
    m_LeftMotor = speed;
    m_LeftDecayRate = decayRate;
}

void GAME_INPUT_MANAGER::SetRightMotor(float speed, float decayRate) {
    m_RightMotor = speed;
    m_RightDecayRate = decayRate;
}

// Gamepad masks are not written, so they do not survive a restart through this element.
void GAME_INPUT_MANAGER::SaveControls(const pugi::xml_node& defaultNode) const {
    pugi::xml_node controls;
    if (!XmlGetOrCreateNode(defaultNode, "Controls", controls, true)) return;
    XmlWriteInt(controls, "GamePadPort", m_GamepadPort);
    for (const CONTROL_ACTION* list : kControlLists)
        for (const CONTROL_ACTION* entry = list; entry->key; ++entry) {
            pugi::xml_node key = controls.append_child("Key");
            key.append_attribute("Control") = entry->key;
            XmlWriteInt(key, "First", m_Keys[entry->action].first);
            XmlWriteInt(key, "Second", m_Keys[entry->action].second);
        }
}

void GAME_INPUT_MANAGER::LoadControls(const pugi::xml_node& defaultNode) {
    pugi::xml_node controls = XmlGetNode(defaultNode, "Controls");
    if (!controls) return;
    if (const char* text = XmlGetAttribute(controls, "GamePadPort")) {
        // A port outside 0..3 would poll no pad, or index past the ports: the old one stays.
        int port = 0;
        if (!XmlParseInt(text, port) || !SetGamepadPort(port))
            XmlReportError(controls, "Input| GamePadPort '%s' is not a port 0 to 3, keeping %d", text, m_GamepadPort);
    } else {
        // A missing port means port 0, unlike an unreadable one, which keeps the current port.
        m_GamepadPort = 0;
    }
    for (pugi::xml_node key = controls.child("Key"); key; key = key.next_sibling("Key")) {
        const char* name = XmlGetAttribute(key, "Control");
        if (!name) continue;
        for (const CONTROL_ACTION* list : kControlLists) {
            // The names are compared by their text. A name found in none of the lists changes
            // nothing, and if a control appears twice the later element wins.
            const CONTROL_ACTION* entry = list;
            while (entry->key && std::string_view(entry->key) != name) ++entry;
            if (!entry->key) continue;
            ReadKey(key, "First", m_Keys[entry->action].first);
            ReadKey(key, "Second", m_Keys[entry->action].second);
            break;
        }
    }
}

std::wstring GetKeyText(uint8_t key) {
    if (key == 0) return std::wstring();
    // The virtual-key codes of digits and capital letters equal their character codes, so the code
    // itself is the text.
    if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z')) return std::wstring(1, wchar_t(key));
    if (key >= vk::F1 && key <= vk::F24) return L"F" + std::to_wstring(key - vk::F1 + 1);
    switch (key) {
        case vk::Left: return GetString("globals_left");
        case vk::Up: return GetString("globals_up");
        case vk::Right: return GetString("globals_right");
        case vk::Down: return GetString("globals_down");
        case vk::LShift: return GetString("globals_left_shift");
        case vk::RShift: return GetString("globals_right_shift");
        case vk::LControl: return GetString("globals_left_ctrl");
        case vk::RControl: return GetString("globals_right_ctrl");
        case vk::Back: return GetString("globals_back");
        case vk::Tab: return GetString("globals_tab");
        case vk::Return: return GetString("globals_enter");
        case vk::Shift: return GetString("globals_shift");
        case vk::Control: return GetString("globals_ctrl");
        case vk::Escape: return GetString("globals_esc");
        case vk::Space: return GetString("globals_space");
        case vk::End: return GetString("globals_end");
        case vk::Home: return GetString("globals_home");
        case vk::Pause: return GetString("globals_pause");
        case vk::Snapshot: return GetString("globals_print_screen");
        default: return GetString("globals_unknown");
    }
}

std::wstring GetGamepadButtonsText(uint16_t mask) {
    // Each row fills either the localised key or the literal name. Names come out in the order of
    // this table, joined by commas, and an empty mask gives an empty text.
    static const struct {
        uint16_t bit;
        const char* key;      // localised
        const wchar_t* name;  // literal
    } kNames[] = {
        {pin::pad::DPadUp, "globals_dpad_up", nullptr},
        {pin::pad::DPadDown, "globals_dpad_down", nullptr},
        {pin::pad::DPadLeft, "globals_dpad_left", nullptr},
        {pin::pad::DPadRight, "globals_dpad_right", nullptr},
        {pin::pad::LeftThumb, "globals_left_thumn", nullptr},
        {pin::pad::RightThumb, "globals_right_thumb", nullptr},
        {pin::pad::LeftShoulder, "globals_left_shoulder", nullptr},
        {pin::pad::RightShoulder, "globals_right_shoulder", nullptr},
        {pin::pad::Start, nullptr, L"Start"},
        {pin::pad::Back, nullptr, L"Back"},
        {pin::pad::A, nullptr, L"A"},
        {pin::pad::B, nullptr, L"B"},
        {pin::pad::X, nullptr, L"X"},
        {pin::pad::Y, nullptr, L"Y"},
    };
    std::wstring text;
    for (const auto& n : kNames) {
        if (!(mask & n.bit)) continue;
        if (!text.empty()) text += L", ";
        text += n.key ? GetString(n.key) : n.name;
    }
    return text;
}

void ScreenPointToRay(const pm::Matrix& inverseView, const pm::Matrix& projection, const pm::Vec2& point, uint32_t width,
                      uint32_t height, pm::Vec3& origin, pm::Vec3& direction) {
    // Screen pixels become -1..1 and are divided by the projection's scales to give a view-space
    // point at depth 1. At x 600 of 800 the first term is 0.5. Screen y grows downwards, hence the
    // minus. Width and height must not be 0.
    pm::Vec3 v((2.0f * point.x / float(width) - 1.0f) / projection._11,
               -(2.0f * point.y / float(height) - 1.0f) / projection._22, 1.0f);
    origin = pm::Vec3(inverseView._41, inverseView._42, inverseView._43);
    // Only the rotation applies to a direction; the translation row of the inverse view is the eye
    // position taken above.
    direction = pm::Vec3Normalize(pm::Vec3TransformNormal(v, inverseView));
}

}  // namespace gravik
