#include "vehicles/drive_cabin_ui.h"

#include <algorithm>
#include <cmath>

#include "engine/localisation.h"
#include "engine/mathutil.h"
#include "engine/resources.h"
#include "engine/strings.h"
#include "game/collision_layers.h"
#include "game/quagmor.h"
#include "gui/dialog_drive_map.h"
#include "gui/drive_gui.h"
#include "input/input_manager.h"
#include "platform/physics/physics.h"
#include "render/scene.h"
#include "terrain/level_objects.h"
#include "terrain/terrain.h"
#include "vehicles/model_ui.h"
#include "vehicles/truck.h"
#include "vehicles/truck_template.h"
#include "vehicles/vehicle_wheel.h"

namespace gravik {

namespace {

constexpr const char* kStatusDisplayMesh = "gui/truck_display.xml";
constexpr const char* kTimeControlMesh = "gui/time_control.xml";

// How long the note on the gear keys stays up.
constexpr float kGearKeysMessageSeconds = 5.0f;

// The trigger's travel below this reads as released.
constexpr float kTriggerRest = 64.0f, kTriggerTravel = 191.0f;

float Sign(float x) { return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f); }

void SetHeadLightSwitchOnChain(TRUCK* truck) {
    for (TRUCK* t = truck; t; t = t->m_Trailer) t->m_Flags ^= TRUCK::TRUCK_HEADLIGHT_SWITCH;
}

// How hard the steered wheels pull the steering back to the centre: the
// heaviest-loaded of them that rolls faster than 0.2, more the faster it rolls.
float SelfCentring(const TRUCK& truck) {
    float c = 0.0f;
    for (const VEHICLE_WHEEL* wheel : truck.m_Wheels) {
        if (!(wheel->m_SteeringAngle > 0.0f)) continue;
        float speed = 0.0f;
        VEHICLE_WHEEL::GetDirection(wheel, &speed);
        c = std::max(c, wheel->m_FilteredLoad * Saturate((std::fabs(speed) - 0.2f) * 0.25f));
    }
    return c;
}

}  // namespace

std::wstring TruckName(const CABIN_UI_LINKS& links, bool second) {
    return links.m_TruckName ? links.m_TruckName(second) : GetTruckName(second ? "hauler" : "scout");
}

DRIVE_CABIN_UI::DRIVE_CABIN_UI() {
    if (QUAGMOR* game = QUAGMOR::GetInstance()) {
        m_Links.m_Scene = game->GetSecondScene();
        m_Links.m_Camera = &game->GetCamera();
    }
}

DRIVE_CABIN_UI::~DRIVE_CABIN_UI() { SetTruck(nullptr); }

void DRIVE_CABIN_UI::SetTruck(TRUCK* truck) {
    if (truck == m_Truck) return;
    if (m_Truck && !truck) DeletePanels();
    const bool first = !m_Truck && truck;
    // Stored first: the panels start their swing from this truck's orientation.
    m_Truck = truck;
    if (first) BuildPanels();
    // The panels stay, but the gearbox switch is the new truck's.
    if (m_StatusDisplay) m_StatusDisplay->FollowTruck();
    // The accelerate hold time and the rumble build-up carry over to the next truck.
    m_LastGear = 0;
    m_HandbrakeToggle = false;
    m_SteeringStep = 0.0f;
    m_PedalLock = m_ControlLock = m_HandbrakeLock = 0;
    m_ParkedUntilDriven = false;
    m_MouseTaken = false;
}

void DRIVE_CABIN_UI::KeepParkedUntilDriven() {
    if (!m_Truck) return;
    m_HandbrakeToggle = true;
    m_ParkedUntilDriven = true;
}

void DRIVE_CABIN_UI::RedrawFaces() {
    if (m_StatusDisplay) m_StatusDisplay->RedrawFace();
    if (m_TimeControl) m_TimeControl->RedrawFace();
}

void DRIVE_CABIN_UI::BuildPanels() {
    RESOURCES* resources = RESOURCES::GetInstance();
    if (!resources) return;
    if (XMESH* mesh = resources->GetMesh(kStatusDisplayMesh, nullptr, false)) {
        m_StatusDisplay = new MODEL_TRUCK_STATUS(this, mesh);
        if (!m_PanelsHidden) m_StatusDisplay->AddToScene(m_Links.m_Scene);
    }
    if (XMESH* mesh = resources->GetMesh(kTimeControlMesh, nullptr, false)) {
        m_TimeControl = new MODEL_TIME_CONTROL(this, mesh);
        if (!m_PanelsHidden) m_TimeControl->AddToScene(m_Links.m_Scene);
    }
}

void DRIVE_CABIN_UI::DeletePanels() {
    SetNavigatorLarge(false);
    if (m_StatusDisplay && m_StatusDisplay->m_Scene) m_StatusDisplay->RemoveFromScene(m_StatusDisplay->m_Scene);
    if (m_TimeControl && m_TimeControl->m_Scene) m_TimeControl->RemoveFromScene(m_TimeControl->m_Scene);
    delete m_StatusDisplay;
    delete m_TimeControl;
    m_StatusDisplay = nullptr;
    m_TimeControl = nullptr;
}

void DRIVE_CABIN_UI::Show(bool hidePanels, bool hideNavigator) {
    m_PanelsHidden = hidePanels;
    if (m_Map) m_Map->SetShown(!hideNavigator);
    MODEL* panels[2] = {m_StatusDisplay, m_TimeControl};
    for (MODEL* panel : panels) {
        if (!panel) continue;
        if (hidePanels && panel->m_Scene) panel->RemoveFromScene(panel->m_Scene);
        if (!hidePanels && !panel->m_Scene && m_Links.m_Scene) panel->AddToScene(m_Links.m_Scene);
    }
}

void DRIVE_CABIN_UI::ReleaseMouse() {
    if (m_StatusDisplay) m_StatusDisplay->CloseRescuePrompt();
    if (DIALOG_VIEW_DRIVE_MAP* view = m_Map ? m_Map->GetViewDialog() : nullptr) view->CloseRescueQuestion();
}

void DRIVE_CABIN_UI::SetNavigatorLarge(bool large) {
    if (large && !m_Map && m_Truck && GUI_SYSTEM::Get()) m_Map = new DRIVE_MAP_SCREEN(this);
    if (!large && m_Map) {
        DRIVE_MAP_SCREEN* map = m_Map;
        m_Map = nullptr;
        delete map;
    }
}

bool DRIVE_CABIN_UI::RescueTruck() {
    pm::Matrix start;
    if (!m_Truck || !m_Links.m_FindStartPosition || !m_Links.m_FindStartPosition(&start)) return false;
    // Standing on its wheels as at the level's start, not dropped or wedged in the ground.
    if (TERRAIN* terrain = TERRAIN::GetActive())
        PutTruckDown(m_Truck, start, terrain->qmg.blocks);
    else
        m_Truck->MoveTo(start);
    return true;
}

void DRIVE_CABIN_UI::ServeMapRequest() {
    DIALOG_VIEW_DRIVE_MAP* view = m_Map ? m_Map->GetViewDialog() : nullptr;
    if (!view || !view->IsRequestSet()) return;
    if (view->IsRescueConfirmed()) RescueTruck();
    SetNavigatorLarge(false);
}

void DRIVE_CABIN_UI::ExplainGearKeys() {
    DRIVE_GUI* drive = DRIVE_GUI::GetInstance();
    if (!drive) return;
    // Looked up in the list: the drive GUI deletes its messages when they run out.
    if (VectorContains(drive->GetMessages(), m_GearKeysMessage)) {
        drive->SetMessageLife(m_GearKeysMessage, kGearKeysMessageSeconds);
        return;
    }
    const std::string text = WCharToString(GetString("ui_gear_keys_manual_only"));
    m_GearKeysMessage = drive->AddMessage(text.c_str(), 320, 64, kGearKeysMessageSeconds);
}

bool DRIVE_CABIN_UI::ProcessControls(float dt) {
    if (!m_Truck) return false;
    ServeMapRequest();
    bool result = false;
    if (m_Map) {
        pm::Matrix world;
        m_Truck->GetWorldMatrix(&world, true);
        m_Map->Update(dt, pm::Vec2(world._41, world._43), pm::Vec2(world._11, world._13));
        // A click on the map is the map's, not the camera's.
        result = m_Map->IsCursorOver();
    }
    if (!result) result = m_StatusDisplay && m_StatusDisplay->ProcessMouse();
    if (!result && m_TimeControl) result = m_TimeControl->ProcessMouse();

    TRUCK& truck = *m_Truck;
    // A shift into or out of reverse swaps what the pedal does: it starts again from rest.
    const int32_t gear = truck.m_CurrentGear;
    if ((gear == -1) != (m_LastGear == -1)) truck.m_Pedal = 0.0f;
    m_LastGear = gear;

    const GAME_INPUT_MANAGER* input = GAME_INPUT_MANAGER::GetInstance();
    bool accelerating = false, rumbled = false;
    if (m_ControlLock) {
        truck.m_Pedal = 0.0f;
    } else if (input) {
        const pin::GAMEPAD& pad = input->GetGamepad();
        // Differential lock, all-wheel drive and the gearbox range; mode 1 has no ranges.
        if (input->WasActionPressed(ACTION_LOCK_DIFF)) truck.m_DiffLock = !truck.m_DiffLock;
        if (input->WasActionPressed(ACTION_ALL_WHEEL_DRIVE)) truck.m_AllWheelDrive = !truck.m_AllWheelDrive;
        const bool gearUp = input->WasActionPressed(ACTION_GEAR_UP), gearDown = input->WasActionPressed(ACTION_GEAR_DOWN);
        if (truck.m_GearboxMode >= VEHICLE_CONSTRAINT::GEARBOX_REVERSE) {
            if (gearUp) truck.m_GearboxMode = std::min(truck.m_GearboxMode + 1, int32_t(VEHICLE_CONSTRAINT::GEARBOX_LOW));
            if (gearDown) truck.m_GearboxMode = std::max(truck.m_GearboxMode - 1, int32_t(VEHICLE_CONSTRAINT::GEARBOX_REVERSE));
        } else if (truck.m_GearboxMode == VEHICLE_CONSTRAINT::GEARBOX_AUTO && (gearUp || gearDown)) {
            ExplainGearKeys();
        }

        // Steering.
        const TRUCK_TEMPLATE* settings = truck.m_Template;
        const float steerSpeed = settings ? settings->m_SteerSpeed : 0.0f;
        const float backSteerSpeed = settings ? settings->m_BackSteerSpeed : 0.0f;
        const float responsiveness = settings ? settings->m_SteerResponsiveness : 1.0f;
        const float m = FrameTimeScale(steerSpeed, dt);
        const bool left = input->IsActionDown(ACTION_TURN_LEFT), right = input->IsActionDown(ACTION_TURN_RIGHT);
        float f = 0.0f;
        if (!left && !right) f = FrameTimeScale(backSteerSpeed * SelfCentring(truck), dt) * -truck.m_SteeringInput;
        if (pad.bConnected) {
            // Squared, so the middle of the stick steers finely.
            const float x = pad.fThumbLX;
            f -= Sign(x) * x * x * m * 1.6f;
        }
        if (left) f += m;
        if (right) f -= m;
        // A growing input is eased in, a shrinking one followed at once.
        const float r = Saturate(responsiveness);
        m_SteeringStep = std::fabs(f) > std::fabs(m_SteeringStep) ? r * f + (1.0f - r) * m_SteeringStep : f;
        truck.m_SteeringInput = std::clamp(truck.m_SteeringInput + m_SteeringStep, -1.0f, 1.0f);

        if (!m_PedalLock) {
            // One signed pedal: negative accelerates, positive brakes.
            float pedal = truck.m_Pedal;
            float d;
            if (input->IsActionDown(ACTION_ACCELERATE)) {
                accelerating = true;
                d = FrameTimeScale(-0.02f * Saturate(m_AccelerateHold * 0.5f), dt);
                m_AccelerateHold = std::min(m_AccelerateHold + dt, 2.0f);
                if (pedal > 0.0f) d -= pedal;
            } else if (pedal < 0.0f) {
                d = std::min(-pedal, FrameTimeScale(0.02f, dt));
            } else {
                d = -std::min(pedal, FrameTimeScale(0.2f, dt));
            }
            if (input->IsActionDown(ACTION_BRAKE)) {
                d = FrameTimeScale(0.02f, dt);
                if (pedal < 0.0f) d -= pedal;
            }
            pedal = std::clamp(pedal + d, -1.0f, 1.0f);
            truck.m_Pedal = pedal;

            if (pad.bConnected) {
                // The left trigger brakes, the right one accelerates.
                const float l = (float(pad.bLeftTrigger) - kTriggerRest) / kTriggerTravel;
                const float rt = (float(pad.bRightTrigger) - kTriggerRest) / kTriggerTravel;
                const float u = std::clamp(l - rt, -1.0f, 1.0f);
                const float t = Sign(u) * u * u;
                float e = 2.0f * std::max(truck.GetEngineLoad() - 0.5f, 0.0f);
                if ((t > 0.0001f && t > truck.m_Pedal) || (t < -0.0001f && t < truck.m_Pedal))
                    truck.m_Pedal = t;
                else
                    e = 0.0f;
                float x = e;
                if (e > 0.0001f) {
                    x = (1.0f - Saturate((m_RumbleBuildUp - 2.0f) * 0.5f) * 0.6f) * e;
                    m_RumbleBuildUp = std::min(m_RumbleBuildUp + x * dt, 8.0f);
                    rumbled = true;
                }
                // In reverse in mode 1 the left trigger is the one that accelerates.
                const bool reverseAuto = truck.m_CurrentGear < 0 && truck.m_GearboxMode == VEHICLE_CONSTRAINT::GEARBOX_AUTO;
                const float level = x * (reverseAuto ? l : rt) * GAME_INPUT_MANAGER::MAX_MOTOR_SPEED;
                // A trigger short of its rest point gives a negative level: no rumble, never a wrapped one.
                const float speed = level > 0.0f ? std::min(std::trunc(level), GAME_INPUT_MANAGER::MAX_MOTOR_SPEED) : 0.0f;
                GAME_INPUT_MANAGER::GetInstance()->SetLeftMotor(speed, GAME_INPUT_MANAGER::HOLD_ONE_FRAME);
            }
            if (input->WasActionPressed(ACTION_HANDBRAKE)) {
                m_HandbrakeToggle = !m_HandbrakeToggle;
                m_ParkedUntilDriven = false;
            } else if (m_ParkedUntilDriven && truck.m_Pedal != 0.0f) {
                // Driving off from the start lets the park brake go.
                m_HandbrakeToggle = false;
                m_ParkedUntilDriven = false;
            }
            truck.m_Handbrake = m_HandbrakeToggle;
            if (input->WasActionPressed(ACTION_HEAD_LIGHT)) SetHeadLightSwitchOnChain(&truck);
        }
    }
    if (!accelerating) m_AccelerateHold = std::max(m_AccelerateHold - 2.0f * dt, 0.0f);
    if (!rumbled) m_RumbleBuildUp = std::max(m_RumbleBuildUp - dt, 0.0f);
    if (m_HandbrakeLock) truck.m_Handbrake = true;
    // A resting truck sleeps in the physics world: it must wake to feel the input.
    if (truck.m_Pedal != 0.0f || truck.m_SteeringInput != 0.0f)
        if (pk::RigidBody* body = truck.GetRootBody()) body->Activate();
    m_MouseTaken = result;
    return result;
}

}  // namespace gravik
