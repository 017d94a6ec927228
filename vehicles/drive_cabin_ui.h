// The cabin UI holder: ties the status display and the time control to the
// truck being driven, hides and shows them with the driving mode, lets go of
// the mouse, and turns the player's keys, mouse and pad into the driven
// truck's steering, pedal, gearbox range, locks, handbrake, head lights and
// rumble once a frame.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/math/math.h"

namespace gravik {

class CAMERA;
class DIALOG_DRIVE_MESSAGE;
class DRIVE_MAP_SCREEN;
class SCENE;
class TRUCK;
class MODEL_TRUCK_STATUS;
class MODEL_TIME_CONTROL;

// What the panels need of the game logic and the drive logic. The holder
// takes the game system's second scene and camera when it is made; the drive
// logic fills in the rest. An unset entry leaves its feature out (no clock
// hand drag without the clock, no rescue without a start position).
struct CABIN_UI_LINKS {
    SCENE* m_Scene = nullptr;           // where the panels live (the game system's second scene)
    const CAMERA* m_Camera = nullptr;   // the main camera the panels sit in front of
    // The game logic's day clock: hour 0 <= h < 24, day length in real seconds per game day (0 stops it).
    std::function<float()> m_GetHour;
    std::function<void(float)> m_SetHour;
    std::function<float()> m_GetDayLength;
    std::function<void(float)> m_SetDayLength;
    // The game is paused: the day clock stands whatever its day length.
    std::function<bool()> m_IsGamePaused;
    // The string key of the part of the day ("globals_time_night", ...).
    std::function<const char*()> m_DayTimeTextKey;
    // The level offers a choice of two trucks, and the second one is in use.
    std::function<bool()> m_TruckChoice;
    std::function<bool()> m_SecondTruckInUse;
    // The first or the second truck's name by its class now (the garage
    // changes a class); unset, they go by the scout and the hauler.
    std::function<std::wstring(bool second)> m_TruckName;
    std::function<void(bool second)> m_SwitchTruck;
    // The active truck's start position in the level (no locator name).
    std::function<bool(pm::Matrix* out)> m_FindStartPosition;
    // The help overlay.
    std::function<bool()> m_IsHelpOpen;
    std::function<void()> m_OpenHelp;
    std::function<void()> m_CloseHelp;
    // The world ray from the main camera through the cursor.
    std::function<bool(pm::Vec3* origin, pm::Vec3* direction)> m_MousePickRay;
};

// The first or the second truck's name as the status display shows it.
std::wstring TruckName(const CABIN_UI_LINKS& links, bool second);

class DRIVE_CABIN_UI {
public:
    DRIVE_CABIN_UI();
    ~DRIVE_CABIN_UI();
    DRIVE_CABIN_UI(const DRIVE_CABIN_UI&) = delete;
    DRIVE_CABIN_UI& operator=(const DRIVE_CABIN_UI&) = delete;

    // The truck is not held: the drive logic clears it (null) before the
    // truck goes. The panels are built with the first truck and kept while
    // the driven truck changes.
    void SetTruck(TRUCK* truck);
    // Takes the panels out of the UI scene or puts them back; the second flag
    // hides the large map (and closes its rescue question) or shows it again.
    // Panels built while hidden (the first truck built anew in the garage)
    // stay out of the scene until shown.
    void Show(bool hidePanels, bool hideNavigator);
    // Closes the rescue questions of the status display and the map.
    void ReleaseMouse();
    // The game has no navigator in the cabin: its large map is shown flat on
    // the screen while it is open, and there is no small one.
    bool IsNavigatorLarge() const { return m_Map != nullptr; }
    void SetNavigatorLarge(bool large);
    DRIVE_MAP_SCREEN* GetMap() const { return m_Map; }
    // Puts the driven truck down at its start position; false without one.
    bool RescueTruck();
    // Once a frame: the map is drawn and answers its buttons, the panels
    // take the mouse first, then the keys, the mouse and the pad drive the
    // truck. True when a panel or the map used the mouse.
    bool ProcessControls(float dt);
    // The panels' faces drawn again where what they show has changed, for
    // frames that do not process them (the game paused).
    void RedrawFaces();
    // The start lock is over: the truck stays parked until the player drives.
    void KeepParkedUntilDriven();

    TRUCK* GetTruck() const { return m_Truck; }
    MODEL_TRUCK_STATUS* GetStatusDisplay() const { return m_StatusDisplay; }
    MODEL_TIME_CONTROL* GetTimeControl() const { return m_TimeControl; }

    CABIN_UI_LINKS m_Links;

    // The control state, kept from frame to frame for the driven truck.
    int32_t m_LastGear = 0;
    bool m_HandbrakeToggle = false;
    float m_SteeringStep = 0;        // smoothed steering change per frame
    float m_AccelerateHold = 0;      ///< (s) 0..2, how long the accelerator has been held
    float m_RumbleBuildUp = 0;       // 0..8
    int32_t m_PedalLock = 0;         // raised: pedals, handbrake and lights ignored
    int32_t m_ControlLock = 0;       // raised: no driving input at all
    int32_t m_HandbrakeLock = 0;     // raised: the handbrake holds
    // Set when the start lock lets go: the handbrake stays pulled (the toggle
    // on) until the player touches a pedal, which lets it off, or the
    // handbrake key. A truck left alone never rolls away from its start.
    bool m_ParkedUntilDriven = false;
    bool m_MouseTaken = false;

private:
    void BuildPanels();
    void DeletePanels();
    // The map's close or rescue button: the rescue is done, the map closes.
    void ServeMapRequest();
    // Tells the player why the gear keys did nothing: one message on screen
    // however often they are pressed.
    void ExplainGearKeys();

    TRUCK* m_Truck = nullptr;
    MODEL_TRUCK_STATUS* m_StatusDisplay = nullptr;  // owned
    MODEL_TIME_CONTROL* m_TimeControl = nullptr;    // owned
    DRIVE_MAP_SCREEN* m_Map = nullptr;              // owned; the large map while it is open
    DIALOG_DRIVE_MESSAGE* m_GearKeysMessage = nullptr;  // the drive GUI's; may have gone
    bool m_PanelsHidden = false;
};

}  // namespace gravik
