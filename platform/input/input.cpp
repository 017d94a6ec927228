/*
 * Turns SDL game controllers into numbered ports that callers poll, and offers a virtual pad that
 * feeds made-up input through the same SDL path. An event watch only raises a flag when devices
 * come or go; the next state or vibration call sees it, closes lost pads and opens new ones. Init
 * has to come first and is counted, so each successful call needs its own Shutdown. Polling also
 * renews a running rumble and works out button presses by comparing with the record the caller
 * passed in last time.
 */
#include "platform/input/input.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace pin {

namespace {

// SDL keeps a rumble for at most this long; a held speed is sent again before it runs out.
constexpr uint32_t kRumbleDurationMs = 0xFFFF;
// Less than half of the rumble's lifetime, which leaves room for late polls. The resend happens in
// GetGamepadState, so the rumble of a port that nobody polls ends after 65535 ms.
constexpr uint32_t kRumbleRefreshMs = 30000;

// SDL's controller buttons and the button-word bits they stand for.
struct ButtonBit {
    SDL_GameControllerButton button;
    uint16_t bit;
};
// Used in both directions: ReadButtons builds the button word from it and VirtualPad::SetButtons
// takes one apart.
constexpr ButtonBit kButtonBits[] = {
    {SDL_CONTROLLER_BUTTON_DPAD_UP, pad::DPadUp},           {SDL_CONTROLLER_BUTTON_DPAD_DOWN, pad::DPadDown},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, pad::DPadLeft},       {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, pad::DPadRight},
    {SDL_CONTROLLER_BUTTON_START, pad::Start},              {SDL_CONTROLLER_BUTTON_BACK, pad::Back},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, pad::LeftThumb},      {SDL_CONTROLLER_BUTTON_RIGHTSTICK, pad::RightThumb},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, pad::LeftShoulder}, {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, pad::RightShoulder},
    {SDL_CONTROLLER_BUTTON_A, pad::A},                      {SDL_CONTROLLER_BUTTON_B, pad::B},
    {SDL_CONTROLLER_BUTTON_X, pad::X},                      {SDL_CONTROLLER_BUTTON_Y, pad::Y},
};

// A port is free when controller is null. The instance id of -1 matches no real device.
struct Port {
    SDL_GameController* controller = nullptr;
    SDL_JoystickID instance = -1;
    uint16_t left = 0, right = 0;  // the speeds last set
    uint32_t sentAt = 0;           // SDL ticks of the last send
};

// The lock covers devicesChanged alone. The ports and the count are used without it, so calls into
// this module must not overlap.
struct State {
    int initCount = 0;
    Port ports[kMaxPorts];
    // Set by SDL's device events (on whatever thread pushes them), served by the next poll.
    std::mutex lock;
    bool devicesChanged = true;
};

State& S() {
    static State state;
    return state;
}

// Does no more than raise the flag, as it may run on a foreign thread while the ports are in use.
// SDL ignores what a watch returns.
int WatchDeviceEvents(void*, SDL_Event* e) {
    switch (e->type) {
        case SDL_CONTROLLERDEVICEADDED:
        case SDL_CONTROLLERDEVICEREMOVED:
        case SDL_CONTROLLERDEVICEREMAPPED:
        case SDL_JOYDEVICEADDED:
        case SDL_JOYDEVICEREMOVED: {
            std::lock_guard<std::mutex> guard(S().lock);
            S().devicesChanged = true;
            break;
        }
        default: break;
    }
    return 1;
}

void ClosePort(Port& port) {
    if (port.controller) SDL_GameControllerClose(port.controller);
    // Also forgets the rumble speeds, so the next pad on this port does not inherit them.
    port = Port{};
}

// Closes pads that went away and gives every new pad the lowest free port;
// true when a pad was opened.
bool ServeDeviceChanges() {
    State& s = S();
    {
        // The lock is released before any SDL call below, since SDL may run the watch from within
        // one and the watch takes the same lock. Clearing the flag before the scan means a change
        // during it leads to another one.
        std::lock_guard<std::mutex> guard(s.lock);
        if (!s.devicesChanged) return false;
        s.devicesChanged = false;
    }
    // Lost pads go first so that their ports are free for new pads in the same pass.
    for (Port& port : s.ports)
        if (port.controller && !SDL_GameControllerGetAttached(port.controller)) ClosePort(port);
    bool opened = false;
    int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        if (!SDL_IsGameController(i)) continue;
        // The device index shifts as pads come and go, while the instance id stays with the pad,
        // so the id tells known pads apart.
        SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
        bool known = std::any_of(std::begin(s.ports), std::end(s.ports), [&](const Port& p) { return p.instance == id; });
        if (known) continue;
        Port* free = std::find_if(std::begin(s.ports), std::end(s.ports), [](const Port& p) { return !p.controller; });
        // With all ports taken, further pads wait until some device event raises the flag again.
        if (free == std::end(s.ports)) break;
        SDL_GameController* controller = SDL_GameControllerOpen(i);
        if (!controller) continue;
        free->controller = controller;
        free->instance = id;
        opened = true;
    }
    return opened;
}

uint16_t ReadButtons(SDL_GameController* c) {
    uint16_t bits = 0;
    for (const ButtonBit& b : kButtonBits)
        if (SDL_GameControllerGetButton(c, b.button)) bits |= b.bit;
    return bits;
}

int16_t ReadAxis(SDL_GameController* c, SDL_GameControllerAxis axis) { return SDL_GameControllerGetAxis(c, axis); }
// SDL's Y grows downwards; the pad record's upwards.
int16_t FlipY(int16_t v) { return v == -32768 ? int16_t(32767) : int16_t(-v); }
// Scales 0..32767 to 0..255, rounding to nearest: 16384 becomes 128 and 32767 becomes 255.
// Negative values count as released.
uint8_t TriggerByte(int16_t v) { return v <= 0 ? 0 : uint8_t((int32_t(v) * 255 + 16383) / 32767); }

// Snapping treats each axis by itself, the dead zone the stick as a whole. With a zone of 8000,
// the position (100, 20000) snaps to (0, 20000) but passes the dead zone alone unchanged, because
// y is outside.
void ApplyDeadZone(int16_t& x, int16_t& y, int zone, bool deadZone, bool snapToAxes) {
    auto inside = [zone](int16_t v) { return v > -zone && v < zone; };
    if (snapToAxes) {
        if (inside(x)) x = 0;
        if (inside(y)) y = 0;
    }
    if (deadZone && inside(x) && inside(y)) x = y = 0;
}

bool SendRumble(Port& port, uint16_t left, uint16_t right) {
    // The speeds are recorded even if the send fails, so the periodic resend tries them again. Two
    // zeros stop the motors and are not resent.
    port.left = left;
    port.right = right;
    port.sentAt = SDL_GetTicks();
    return SDL_GameControllerRumble(port.controller, left, right, kRumbleDurationMs) == 0;
}

}  // namespace

bool Init() {
    State& s = S();
    if (s.initCount > 0) {
        ++s.initCount;
        return true;
    }
    // The mapping database SDL ships and the mapping variables are read by SDL itself here.
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return false;
    SDL_AddEventWatch(WatchDeviceEvents, nullptr);
    s.initCount = 1;
    std::lock_guard<std::mutex> guard(s.lock);
    // Pads that were present before the watch was added may have raised no event it saw, and an
    // earlier session may have left the flag down.
    s.devicesChanged = true;
    return true;
}

void Shutdown() {
    State& s = S();
    // Surplus calls are ignored, and just the last matching one tears things down.
    if (s.initCount == 0 || --s.initCount > 0) return;
    SDL_DelEventWatch(WatchDeviceEvents, nullptr);
    for (Port& port : s.ports) ClosePort(port);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

bool IsAvailable() { return S().initCount > 0; }

// Returns false only for a bad port number or before Init, leaving state untouched; an empty port
// gives true with bConnected off. The caller must pass the same record on each poll, as
// insertions, removals and presses are worked out from its old contents.
bool GetGamepadState(int port, GAMEPAD& state, bool deadZone, bool snapToAxes) {
    State& s = S();
    if (port < 0 || port >= kMaxPorts || s.initCount == 0) return false;
    // Reads the devices, so the state is fresh even where no event loop pumps;
    // a pad opened just now is read once more to hold its current state.
    SDL_GameControllerUpdate();
    if (ServeDeviceChanges()) SDL_GameControllerUpdate();
    Port& p = s.ports[port];
    if (p.controller && !SDL_GameControllerGetAttached(p.controller)) ClosePort(p);

    bool wasConnected = state.bConnected;
    state.bConnected = p.controller != nullptr;
    state.bRemoved = wasConnected && !state.bConnected;
    state.bInserted = !wasConnected && state.bConnected;
    // The buttons and sticks of a lost pad keep their last values, so check bConnected before
    // using them.
    if (!state.bConnected) return true;
    if (state.bInserted) {
        // Drops what an earlier pad left in the record, which would otherwise distort the press
        // detection below. The reset clears the two flags as well, so they are set again.
        state = GAMEPAD{};
        state.bConnected = state.bInserted = true;
    }
    // Unsigned subtraction keeps the elapsed time right when the tick counter wraps.
    if ((p.left || p.right) && SDL_GetTicks() - p.sentAt >= kRumbleRefreshMs) SendRumble(p, p.left, p.right);

    SDL_GameController* c = p.controller;
    state.wButtons = ReadButtons(c);
    state.bLeftTrigger = TriggerByte(ReadAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
    state.bRightTrigger = TriggerByte(ReadAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
    state.sThumbLX = ReadAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
    state.sThumbLY = FlipY(ReadAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
    state.sThumbRX = ReadAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
    state.sThumbRY = FlipY(ReadAxis(c, SDL_CONTROLLER_AXIS_RIGHTY));
    ApplyDeadZone(state.sThumbLX, state.sThumbLY, kLeftThumbDeadZone, deadZone, snapToAxes);
    ApplyDeadZone(state.sThumbRX, state.sThumbRY, kRightThumbDeadZone, deadZone, snapToAxes);
    // Made after the dead zone so both forms agree. X can reach slightly below -1, from -32768; Y
    // cannot, thanks to FlipY.
    state.fThumbLX = float(state.sThumbLX) / 32767.0f;
    state.fThumbLY = float(state.sThumbLY) / 32767.0f;
    state.fThumbRX = float(state.sThumbRX) / 32767.0f;
    state.fThumbRY = float(state.sThumbRY) / 32767.0f;

    // Keeps bits that changed and are now down: last 0011, now 0110 gives 0100.
    state.wPressedButtons = (state.wLastButtons ^ state.wButtons) & state.wButtons;
    state.wLastButtons = state.wButtons;
    bool left = state.bLeftTrigger > kTriggerThreshold, right = state.bRightTrigger > kTriggerThreshold;
    state.bPressedLeftTrigger = left && !state.bLastLeftTrigger;
    state.bPressedRightTrigger = right && !state.bLastRightTrigger;
    state.bLastLeftTrigger = left;
    state.bLastRightTrigger = right;
    return true;
}

bool SetVibration(int port, uint16_t leftSpeed, uint16_t rightSpeed) {
    State& s = S();
    if (s.initCount == 0) return false;
    // Lets a pad that was just plugged in rumble before its first poll.
    ServeDeviceChanges();
    if (port == -1) {
        // SendRumble stands before the || below, so each pad gets the speeds even after one has
        // succeeded.
        bool any = false;
        for (Port& p : s.ports)
            if (p.controller) any = SendRumble(p, leftSpeed, rightSpeed) || any;
        return any;
    }
    if (port < 0 || port >= kMaxPorts || !s.ports[port].controller) return false;
    return SendRumble(s.ports[port], leftSpeed, rightSpeed);
}

int AddMappingsFromFile(const std::string& path) {
    if (S().initCount == 0) return -1;
    int added = SDL_GameControllerAddMappingsFromFile(path.c_str());
    // A new mapping can turn a plain joystick into a game controller, so the devices are scanned
    // again.
    if (added > 0) {
        std::lock_guard<std::mutex> guard(S().lock);
        S().devicesChanged = true;
    }
    return added;
}

// ---- virtual pad ----

namespace {
// Indexed by the VirtualPad::Axis value, so the order here must follow that enum.
constexpr SDL_GameControllerAxis kVirtualAxes[] = {SDL_CONTROLLER_AXIS_LEFTX,       SDL_CONTROLLER_AXIS_LEFTY,
                                                   SDL_CONTROLLER_AXIS_RIGHTX,      SDL_CONTROLLER_AXIS_RIGHTY,
                                                   SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_CONTROLLER_AXIS_TRIGGERRIGHT};
}

// On any failure m_Joystick stays null, the joystick subsystem is given back, and the other
// methods do nothing.
VirtualPad::VirtualPad() {
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return;
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "Virtual pad";
    // SDL keeps this pointer for OnRumble, so the object must stay at its address while attached.
    desc.userdata = this;
    desc.Rumble = &VirtualPad::OnRumble;
    int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) {
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
        return;
    }
    m_Instance = SDL_JoystickGetDeviceInstanceID(index);
    m_Joystick = SDL_JoystickOpen(index);
    if (!m_Joystick) {
        SDL_JoystickDetachVirtual(index);
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    }
}

VirtualPad::~VirtualPad() {
    if (!m_Joystick) return;
    SDL_JoystickClose(static_cast<SDL_Joystick*>(m_Joystick));
    // The index may have shifted since the pad was attached, so it is looked up again by instance
    // id.
    for (int i = 0, n = SDL_NumJoysticks(); i < n; ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == m_Instance) SDL_JoystickDetachVirtual(i);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

int VirtualPad::OnRumble(void* self, uint16_t low, uint16_t high) {
    static_cast<VirtualPad*>(self)->m_Rumbles.emplace_back(low, high);
    return 0;
}

// The mask is the complete state: buttons missing from it are released.
void VirtualPad::SetButtons(uint16_t mask) {
    if (!m_Joystick) return;
    // The virtual joystick's buttons are numbered in SDL's controller button order.
    for (const ButtonBit& b : kButtonBits)
        SDL_JoystickSetVirtualButton(static_cast<SDL_Joystick*>(m_Joystick), b.button, (mask & b.bit) ? 1 : 0);
}

// The value is in SDL's own sense, so a positive stick Y reads back as negative from
// GetGamepadState.
void VirtualPad::SetAxis(Axis axis, int16_t value) {
    if (!m_Joystick) return;
    SDL_JoystickSetVirtualAxis(static_cast<SDL_Joystick*>(m_Joystick), kVirtualAxes[int(axis)], value);
}

}  // namespace pin
