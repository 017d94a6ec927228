// The chase camera of the driven truck. It orbits the truck along a closed
// ring of designer-placed positions ("DriveCamera" in "media.xml"), each with
// a near and a far variant, turned by the mouse or the right stick, with free
// look inside per-position limits, front and rear presets and a trailer view.
// It follows a smoothed copy of the truck's frame that a physics action
// computes once per step and the frame interpolates, looks into curves and
// towards the way ahead, keeps the truck in view over terrain and over bodies
// marked as camera obstacles, and shakes on request.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <vector>

#include "platform/math/math.h"
#include "platform/physics/physics.h"

namespace gravik {

class CAMERA;
class QMG_BLOCKS;
class TRUCK;
class DRIVE_CAMERA;

enum DRIVE_CAMERA_MODE : int32_t {
    DRIVE_CAMERA_TRUCK = 0,    // "Cabin"
    DRIVE_CAMERA_TRAILER = 1,  // "Trailer"
    DRIVE_CAMERA_GARAGE = 2,   // "Garage"
    DRIVE_CAMERA_MODES = 3
};

// One camera position of a ring. Eyes are relative to the centre, which lies
// in the viewed vehicle's camera frame; angles in radians.
struct DRIVE_CAMERA_STATE {
    float m_Angle = 0;  ///< (rad) place on the ring, [0, 2π), from the far eyes
    pm::Vec3 m_Center{0, 0, 0};
    pm::Vec3 m_NearEye{0, 0, 0}, m_NearDir{1, 0, 0};
    float m_NearYawMin = -0.28f, m_NearYawMax = 0.28f, m_NearPitchMin = -0.4f, m_NearPitchMax = 0.1f;
    pm::Vec3 m_FarEye{0, 0, 0}, m_FarDir{1, 0, 0};
    float m_FarYawMin = -0.01f, m_FarYawMax = 0.01f, m_FarPitchMin = -0.01f, m_FarPitchMax = 0.01f;
};

// The loaded rings and presets, one ring per view mode.
struct DRIVE_CAMERA_RINGS {
    std::vector<DRIVE_CAMERA_STATE> m_States[DRIVE_CAMERA_MODES];
    float m_ThetaRear = 0;        ///< (rad) ring angle of the rear preset
    float m_ThetaFront = pm::kPi;  ///< (rad) ring angle of the front preset
    float m_PhiRear = 0;           // zoom of the rear preset
    float m_PhiFront = 0;          // zoom of the front preset

    // From the "MediaData" root (empty: no document). A ring that cannot be
    // used is logged and left empty; an empty or short ring stops the loading.
    void Load(const pugi::xml_node& mediaData);
};

// Where the ring angle lies: between positions i and j at t (0 at i, 1 at j).
struct DRIVE_CAMERA_SEGMENT {
    int32_t i = -1, j = -1;
    float t = 0;
    bool IsValid() const { return i >= 0; }
};
DRIVE_CAMERA_SEGMENT FindRingSegment(const std::vector<DRIVE_CAMERA_STATE>& ring, float theta);

// The preset a front/rear press moves to from (theta, zoom): true for the front one.
bool ChooseFrontPreset(const DRIVE_CAMERA_RINGS& rings, float theta, float zoom);

// Blends from towards to by b x smoothstep(clamp(a, 0, b) / b): nothing for
// a <= 0, the full weight b from a = b on.
float SmoothBlend(float to, float from, float a, float b);
pm::Vec3 SmoothBlendVec3(const pm::Vec3& to, const pm::Vec3& from, float a, float b);

// Bilinear terrain height under the point (the nearest edge block outside the
// level); 0 without blocks.
float GetTerrainHeight(const pm::Vec3& point, QMG_BLOCKS& blocks);

// The world ray through a pixel of the back buffer, seen from the game's main camera.
void GetMousePickRay(pm::Vec3& origin, pm::Vec3& direction, const pm::Vec2& point);

// Smooths the followed vehicle's frame once per physics step; the camera
// interpolates it for the frame's time. Frames: rows forward, up, side, position.
class gravikDriveCameraAction : public pk::Action {
public:
    gravikDriveCameraAction(DRIVE_CAMERA* camera, const pm::Matrix& start);

    void ApplyAction(const pk::StepInfo& step) override;
    // The truck's chassis body, in every mode.
    void GetEntities(std::vector<pk::RigidBody*>& out) override;
    void EntityRemoved(pk::RigidBody*) override {}
    // The output frame for the physics world's current time.
    void GetInterpolatedFrame();

    DRIVE_CAMERA* m_Camera;
    double m_StepStart = 0, m_StepEnd = 0;  ///< (s) physics time of the last step
    pm::Matrix m_PreviousStepFrame, m_CurrentStepFrame;
    pm::Matrix m_OutputFrame;
    pm::Vec3 m_PositionDrift{0, 0, 0}, m_DirectionDrift{0, 0, 0};
};

class DRIVE_CAMERA {
public:
    // Loads the rings, puts the action into the physics world and starts at
    // the first "Cabin" position where the path puts it round the class's
    // camera centre (at the origin without one).
    explicit DRIVE_CAMERA(TRUCK* truck);
    // The same with the rings of that "MediaData" root.
    DRIVE_CAMERA(TRUCK* truck, const pugi::xml_node& mediaData);
    ~DRIVE_CAMERA();
    DRIVE_CAMERA(const DRIVE_CAMERA&) = delete;
    DRIVE_CAMERA& operator=(const DRIVE_CAMERA&) = delete;

    // Once per frame; the result is m_Eye and m_Target.
    void Update(float dt);
    // The next frames blend from the current pose to the new path pose.
    void ResetView();
    // The rings from "media.xml", or from the given "MediaData" root.
    void LoadCameraStates();
    void LoadCameraStates(const pugi::xml_node& mediaData);
    // Mouse look on or off: the cursor goes back where it was when the capture began.
    void SetCursorCaptured(bool captured);
    // A view mode set from outside (the garage's); blends from the current pose.
    void SetMode(int32_t mode);
    // The mode's own view, whatever the player left the camera doing (looking
    // back, turned round the ring, zoomed in, looking about): it blends from
    // the current pose and swings along the ring to the rear preset, the free
    // look let go. The garage's panels stand where its view from there shows
    // them, and the drive after the garage starts behind the truck again.
    void SetModeFromRear(int32_t mode);
    // Starts a shake of that many seconds; strength 1 is the usual one.
    void Shake(float duration, float strength);

    // The steps of an update, for the update and its tests.
    DRIVE_CAMERA_SEGMENT ProcessOrbitInput(float dt);
    // One frame's horizontal and vertical input (mouse pixels, stick x 10 and
    // x 6) on the segment of a valid ring: free look first, then the ring
    // angle and the zoom where the free look meets its limits.
    void TurnOrbit(const DRIVE_CAMERA_SEGMENT& segment, float horizontal, float vertical, float dt);
    void EvaluatePath(int32_t j, const pm::Matrix& frame, int32_t i, float t, float radius);
    // The lift that keeps the line from the eye p to the followed point q at
    // least 1.6 above the ground (and above waterFloor), from the current lift.
    static float KeepAboveTerrain(QMG_BLOCKS& blocks, const pm::Vec3& p, const pm::Vec3& q, float lift,
                                  float waterFloor, float dt);

    DRIVE_CAMERA_RINGS m_Rings;
    int32_t m_Mode = DRIVE_CAMERA_TRUCK;
    pm::Vec3 m_StartEye{0, 0, 0}, m_StartTarget{0, 0, 0};
    float m_Blend = 0;  // 0..1 from the start pose to the path pose
    pm::Vec3 m_Eye{0, 0, 0}, m_Target{0, 0, 0};
    bool m_CursorCaptured = false;
    bool m_MouseAvailable = false;  // set by the drive logic every frame
    TRUCK* m_Truck;                 // not owned
    float m_LookAheadYaw = 0;       ///< (rad)
    float m_TerrainLift = 0;        ///< (m)
    pm::Vec3 m_PreviousEye{0, 0, 0};  // before the terrain lift
    float m_Obstruction = 0;          // 0..1
    pm::Vec3 m_ProbeOffset{0, 0, 0};
    float m_Theta = 0;  ///< (rad) ring angle, [0, 2π]
    float m_Zoom = 0;   // 1 near, 0 far
    float m_FreeLookYaw = 0, m_FreeLookPitch = 0;  ///< (rad)
    float m_OrbitOverflow = 0;                     // 0..32
    float m_YawSpeed = 0, m_PitchSpeed = 0;
    bool m_AutomaticMove = false;
    float m_AutomaticTheta = 0, m_AutomaticZoom = 0;
    float m_ShakeTime = 0;  ///< (s) left
    float m_ShakePhase = 0;
    float m_ShakeStrength = 1;
    float m_MouseFade = 0, m_PadFade = 0;  ///< (s)
    gravikDriveCameraAction* m_Action = nullptr;  // one reference
    // The camera whose last pose the probe is seen from; the game's main camera by default.
    const CAMERA* m_ViewCamera = nullptr;
    int m_CaptureCursorX = 0, m_CaptureCursorY = 0;  ///< (pixels) where the capture began
};

}  // namespace gravik
