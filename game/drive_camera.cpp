/*
 * Places the view around a truck. Camera positions read from XML form closed rings, one per mode,
 * and a ring angle and a zoom pick a point on them. A physics action smooths the vehicle's motion
 * into a frame per step; each Update interpolates that frame, turns input into angle and zoom,
 * lets EvaluatePath set eye and target, and then bends that pose for look-ahead, free look, shake,
 * terrain and obstacles, so the order of those steps matters. The action in turn reads the
 * camera's truck, mode and look-ahead yaw, which ties its lifetime to the camera's.
 */
#include "game/drive_camera.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "engine/log.h"
#include "engine/utils.h"
#include "engine/window_helpers.h"
#include "engine/xml.h"
#include "game/collision_layers.h"
#include "game/quagmor.h"
#include "input/input_manager.h"
#include "physics/physics_world.h"
#include "platform/app/app.h"
#include "render/camera.h"
#include "render/device_utils.h"
#include "terrain/terrain.h"
#include "vehicles/truck.h"
#include "vehicles/truck_template.h"
#include "vehicles/vehicle_action.h"

namespace gravik {

namespace {

constexpr float kTwoPi = 2.0f * pm::kPi;
constexpr float kClearance = 1.6f;  ///< (m) the eye's line to the truck keeps this far above the ground
constexpr float kPresetTolerance = 0.06283186f;  // a hundredth of a turn, and of the zoom
// Indexed by mode, so the order must match the mode values. Load reads the rings in this order
// too, which decides what stays unread when one fails.
const char* const kRingNames[DRIVE_CAMERA_MODES] = {"Cabin", "Trailer", "Garage"};

// The clamp lets callers pass values outside 0..1, such as a shake time that has just dropped
// below zero.
float Smoothstep(float u) {
    u = std::clamp(u, 0.0f, 1.0f);
    return u * u * (3.0f - 2.0f * u);
}

float Sign(float x) { return x < 0 ? -1.0f : (x > 0 ? 1.0f : 0.0f); }

pm::Matrix Translation(const pm::Vec3& v) { return pm::MatrixTranslation(v.x, v.y, v.z); }

// Row 0 is the forward axis, 1 up, 2 the side and 3 the position; the frame code below relies on
// that layout.
pm::Vec3 Row(const pm::Matrix& m, int row) { return {m.m[row][0], m.m[row][1], m.m[row][2]}; }
void SetRow(pm::Matrix& m, int row, const pm::Vec3& v) {
    m.m[row][0] = v.x;
    m.m[row][1] = v.y;
    m.m[row][2] = v.z;
}

// A maximum must stay above its minimum, or the free look has nowhere to go.
void FixLimits(float min, float& max) { max = std::max(max, min + 0.0001f); }

// A free look's limit in radians: a turn either way.
constexpr float kMaxFreeLook = kTwoPi;
// Presets in degrees, a turn either way: the ring angle is wound back a turn at
// a time, which a number past any turn would never end.
constexpr float kMaxPresetTurn = 360.0f;

// Each number finite and within its reach (a NaN eye, centre or limit left the
// view at no place for the rest of the drive), else its default, logged.
void ReadVariant(const pugi::xml_node& position, const char* variant, pm::Vec3& eye, pm::Vec3& dir, float& yawMin,
                 float& yawMax, float& pitchMin, float& pitchMax) {
    const std::string v = variant;
    eye = XmlClassVec3(position, (v + "/Eye").c_str(), {0, 0, 0}, kMaxClassOffset, true);
    dir = XmlClassVec3(position, (v + "/Dir").c_str(), {1, 0, 0}, kMaxClassAxis, true);
    yawMin = XmlClassFloat(position, (v + "/ThetaFPMin").c_str(), yawMin, -kMaxFreeLook, kMaxFreeLook);
    yawMax = XmlClassFloat(position, (v + "/ThetaFPMax").c_str(), yawMax, -kMaxFreeLook, kMaxFreeLook);
    pitchMin = XmlClassFloat(position, (v + "/PhiFPMin").c_str(), pitchMin, -kMaxFreeLook, kMaxFreeLook);
    pitchMax = XmlClassFloat(position, (v + "/PhiFPMax").c_str(), pitchMax, -kMaxFreeLook, kMaxFreeLook);
    FixLimits(yawMin, yawMax);
    FixLimits(pitchMin, pitchMax);
}

// The eyes are still in the file's coordinates here. Load needs them that way to find the middle
// of the ring, and only then makes them relative to m_Center.
DRIVE_CAMERA_STATE ReadState(const pugi::xml_node& position) {
    DRIVE_CAMERA_STATE s;
    ReadVariant(position, "Near", s.m_NearEye, s.m_NearDir, s.m_NearYawMin, s.m_NearYawMax, s.m_NearPitchMin,
                s.m_NearPitchMax);
    ReadVariant(position, "Far", s.m_FarEye, s.m_FarDir, s.m_FarYawMin, s.m_FarYawMax, s.m_FarPitchMin,
                s.m_FarPitchMax);
    s.m_Center = XmlClassVec3(position, "Center", {0, 0, 0}, kMaxClassOffset);
    return s;
}

// Blend of a per-position value between far and near at the zoom, then between the two positions.
float Interpolate(const DRIVE_CAMERA_STATE& a, const DRIVE_CAMERA_STATE& b, float t, float zoom,
                  float DRIVE_CAMERA_STATE::*nearValue, float DRIVE_CAMERA_STATE::*farValue) {
    // Zoom 0 takes the far value and zoom 1 the near one: with far 1 and near 3 in both positions,
    // zoom 0.25 gives 1.5 whatever t is.
    return (1 - t) * (a.*farValue * (1 - zoom) + a.*nearValue * zoom) +
           t * (b.*farValue * (1 - zoom) + b.*nearValue * zoom);
}

// A slow creep towards what the smoothing left behind: the error's direction,
// at most cap of it, times gain, blended in at 1 - keep; it dies out at rest.
void Drift(pm::Vec3& drift, const pm::Vec3& error, float keep, float cap, float gain, float rest) {
    // Under a steady error the drift settles at min(length, cap) * gain. For the position, with
    // cap 0.2 and gain 0.04, that is at most 0.008 a step however far the vehicle is ahead. The
    // length test also keeps the division away from zero.
    const float length = pm::Vec3Length(error);
    if (length > 0.0001f)
        drift = drift * keep + error / length * (std::min(length, cap) * gain * (1 - keep));
    else
        drift = drift * rest;
}

pk::World* PhysicsWorld() {
    PHYSICS_WORLD* physicsWorld = PHYSICS_WORLD::GetInstance();
    return physicsWorld ? physicsWorld->GetWorld() : nullptr;
}

float WrapAngleBelowTwoPi(float theta) {
    // An infinite angle would keep the loop below running for ever, and a NaN would spread into
    // the ring lookup.
    if (!std::isfinite(theta)) return 0;
    while (theta > kTwoPi) theta -= kTwoPi;
    return theta;
}

// The result lies in 0..2 pi like the angles stored in the ring, so FindRingSegment can compare
// the two directly.
float WrapAngle(float theta) {
    theta = WrapAngleBelowTwoPi(theta);
    while (theta < 0) theta += kTwoPi;
    return theta;
}

}  // namespace

// --- rings -----------------------------------------------------------------------------------
void DRIVE_CAMERA_RINGS::Load(const pugi::xml_node& mediaData) {
    // Cleared before the node is looked for, so a failed reload leaves empty rings rather than old
    // ones; FindRingSegment then has no segment to give.
    for (std::vector<DRIVE_CAMERA_STATE>& ring : m_States) ring.clear();
    const pugi::xml_node node = mediaData.child("DriveCamera");
    if (!node) {
        Log("Quagmor| Cant load drive camera states, missing node (%s)", "gravik::DRIVE_CAMERA::LoadCameraStates,401");
        return;
    }
    XML_CLASS_FILE file(kMediaDataFile);
    m_ThetaRear = pm::ToRadian(XmlClassFloat(node, "ThetaRear", 0.0f, -kMaxPresetTurn, kMaxPresetTurn));
    m_ThetaFront = pm::ToRadian(XmlClassFloat(node, "ThetaFront", 180.0f, -kMaxPresetTurn, kMaxPresetTurn));
    // The zoom lies in 0..1: a preset outside it would never be reached.
    m_PhiRear = XmlClassFloat(node, "PhiRear", 0.0f, 0, 1);
    m_PhiFront = XmlClassFloat(node, "PhiFront", 0.5f, 0, 1);

    for (int mode = 0; mode < DRIVE_CAMERA_MODES; ++mode) {
        std::vector<DRIVE_CAMERA_STATE>& ring = m_States[mode];
        // Summed from the far eyes as read, before the centre is taken off, because the ring's
        // middle is wanted in the coordinates shared by its positions.
        float sumX = 0, sumZ = 0;
        for (pugi::xml_node position : node.child(kRingNames[mode]).children("Position")) {
            DRIVE_CAMERA_STATE s = ReadState(position);
            sumX += s.m_FarEye.x;
            sumZ += s.m_FarEye.z;
            // Kept relative to the centre so that EvaluatePath can scale just this offset by the
            // truck's radius multiplier and add the centre back unscaled.
            s.m_NearEye = s.m_NearEye - s.m_Center;
            s.m_FarEye = s.m_FarEye - s.m_Center;
            ring.push_back(s);
        }
        // An empty or too short ring ends the whole load, so the modes after it stay empty as
        // well. A ring with its angles out of order, further down, loses only itself.
        if (ring.empty()) {
            Log("Info,Quagmor| Warning : no drive camera states were loaded (%s)",
                "gravik::DRIVE_CAMERA::LoadCameraStates,452");
            return;
        }
        if (ring.size() < 3) {
            Log("Quagmor| Cant load drive camera states need at least 3 positions (%s)",
                "gravik::DRIVE_CAMERA::LoadCameraStates,456");
            ring.clear();
            return;
        }
        const float cx = sumX / float(ring.size()), cz = sumZ / float(ring.size());
        for (size_t k = 0; k < ring.size(); ++k) {
            const pm::Vec3 eye = ring[k].m_FarEye + ring[k].m_Center;
            // Zero lies behind, on the -x side, as row 0 is forward: an eye 5 behind the middle
            // gives atan2(0, 5) = 0, one 5 towards +z gives pi/2, and one in front gives pi.
            float angle = std::atan2(eye.z - cz, -(eye.x - cx));
            if (angle < 0) angle += kTwoPi;
            ring[k].m_Angle = angle;
            // Angles must rise strictly from the first position on, so the list has to start with
            // the smallest: 0, 1.5, 3 is kept, while 6.1 followed by 0.5 empties the ring.
            // FindRingSegment divides by these differences.
            if (k > 0 && angle <= ring[k - 1].m_Angle) {
                Log("Quagmor| Cant load drive camera states : should be specified clockwise");
                ring.clear();
                break;
            }
        }
    }
}

// Finds the two neighbouring positions around theta and how far it lies between them. For an empty
// ring the segment goes back as constructed, so callers test IsValid before using its indices.
DRIVE_CAMERA_SEGMENT FindRingSegment(const std::vector<DRIVE_CAMERA_STATE>& ring, float theta) {
    DRIVE_CAMERA_SEGMENT s;
    const int32_t n = int32_t(ring.size());
    if (n == 0) return s;
    for (int32_t i = 0; i + 1 < n; ++i) {
        const float a = ring[size_t(i)].m_Angle, b = ring[size_t(i) + 1].m_Angle;
        if (a <= theta && theta <= b) {
            s.i = i;
            s.j = i + 1;
            // Load's strict order keeps b - a above zero. Between angles 1 and 2, a theta of 1.25
            // gives t = 0.25.
            s.t = (theta - a) / (b - a);
            return s;
        }
    }
    // Past the last position, or before the first: the segment that closes the ring.
    const float last = ring[size_t(n) - 1].m_Angle;
    // With a first angle of 0.5 and a last of 4 the closing span is 2.78. Theta 5 gives t = 1 /
    // 2.78 = 0.36; theta 0.2, on the other side of zero, gives 2.48 / 2.78 = 0.89.
    const float span = ring[0].m_Angle + kTwoPi - last;
    s.i = n - 1;
    s.j = 0;
    s.t = theta > last ? (theta - last) / span : (theta - last + kTwoPi) / span;
    return s;
}

// True means go to the front preset. At one preset the answer is the other, so repeated presses
// toggle; anywhere else the nearer one in angle wins, and a tie goes to the front.
bool ChooseFrontPreset(const DRIVE_CAMERA_RINGS& rings, float theta, float zoom) {
    auto distance = [theta](float preset) {
        // Measured the short way round: theta 6.1 against a preset of 0 differs by 6.1, which is
        // more than pi, so the distance is 0.18.
        const float d = std::fabs(theta - preset);
        return d > pm::kPi ? kTwoPi - d : d;
    };
    const float dRear = distance(rings.m_ThetaRear), dFront = distance(rings.m_ThetaFront);
    if (dRear < kPresetTolerance && std::fabs(zoom - rings.m_PhiRear) < kPresetTolerance) return true;
    if (dFront < kPresetTolerance && std::fabs(zoom - rings.m_PhiFront) < kPresetTolerance) return false;
    return dFront <= dRear;
}

// --- helpers ----------------------------------------------------------------------------------
float SmoothBlend(float to, float from, float a, float b) {
    if (!(b > 0)) return from;
    // Here b is both the value of a at which the blend is complete and the largest share of the
    // way taken. With b = 0.2, a = 0.1 moves 0.1 of the way, any a from 0.2 up moves 0.2, and a at
    // or below zero leaves the old value.
    const float c = b * Smoothstep(std::clamp(a, 0.0f, b) / b);
    return from * (1 - c) + to * c;
}

// One share serves all three components, so the result stays on the straight line between the two
// vectors.
pm::Vec3 SmoothBlendVec3(const pm::Vec3& to, const pm::Vec3& from, float a, float b) {
    if (!(b > 0)) return from;
    const float c = b * Smoothstep(std::clamp(a, 0.0f, b) / b);
    return from * (1 - c) + to * c;
}

// Gives 0 where no block is found. The lock is handed back on that path too, so each LockBlockAt
// has its UnlockBlock.
float GetTerrainHeight(const pm::Vec3& point, QMG_BLOCKS& blocks) {
    const float xz[2] = {point.x, point.z};
    const LOCKED_BLOCK locked = blocks.LockBlockAt(xz);
    const TERRAIN_BLOCK* block = locked.Block();
    const float height = block ? block->GetHeight(point.x, point.z) : 0.0f;
    blocks.UnlockBlock(locked);
    return height;
}

void GetMousePickRay(pm::Vec3& origin, pm::Vec3& direction, const pm::Vec2& point) {
    // Set before the early return, so a caller gets a usable ray along +z even without a game or
    // with a back buffer of no size.
    origin = {0, 0, 0};
    direction = {0, 0, 1};
    QUAGMOR* game = QUAGMOR::GetInstance();
    const papp::BackBufferDesc desc = papp::GetBackBufferDesc();
    if (!game || desc.Width == 0 || desc.Height == 0) return;
    const CAMERA& camera = game->GetCamera();
    ScreenPointToRay(camera.GetInverseView(), camera.m_Projection, point, desc.Width, desc.Height, origin, direction);
}

// --- the action -------------------------------------------------------------------------------
gravikDriveCameraAction::gravikDriveCameraAction(DRIVE_CAMERA* camera, const pm::Matrix& start)
    : m_Camera(camera), m_PreviousStepFrame(start), m_CurrentStepFrame(start), m_OutputFrame(start) {}

// Advances the smoothed frame by one physics step. The frame before it is kept, since
// GetInterpolatedFrame draws between the two.
void gravikDriveCameraAction::ApplyAction(const pk::StepInfo& step) {
    m_PreviousStepFrame = m_CurrentStepFrame;
    const DRIVE_CAMERA& camera = *m_Camera;
    const TRUCK* followed = camera.m_Truck;
    if (camera.m_Mode == DRIVE_CAMERA_TRAILER && followed->m_Trailer) followed = followed->m_Trailer;
    pm::Matrix w;
    followed->GetWorldMatrix(&w, true);
    const pk::RigidBody* body = followed->GetRootBody();
    const float speed = body ? pm::Vec3Length(body->GetLinearVelocity()) : 0.0f;
    // Rises from 0 at speed 1 to 1 at speed 5 and raises the blend limits below, so that the
    // camera follows a fast truck more tightly.
    const float a = std::clamp((speed - 1) * 0.25f, 0.0f, 1.0f);

    // Turned about its own up axis into the curve the truck takes.
    const pm::Matrix f =
        camera.m_Mode == DRIVE_CAMERA_TRUCK ? pm::MatrixMultiply(pm::MatrixRotationY(-camera.m_LookAheadYaw), w) : w;

    // Direction: gentle pitches are flattened, small turns ignored, larger ones followed gradually.
    pm::Vec3 forward = Row(f, 0);
    // A dead zone rather than a cut-off: a forward.y of 0.05 becomes 0, and 0.3 becomes 0.2, so
    // there is no jump at the edge of the zone.
    forward.y -= std::clamp(forward.y, -0.1f, 0.1f);
    forward = pm::Vec3Normalize(forward);
    const pm::Vec3 previous = Row(m_CurrentStepFrame, 0);
    // 1 - dot passes 0.005 at a turn of about 5.7 degrees; below that the old direction is kept
    // and only the drift moves it. At a right angle the first argument is 0.597, far past the
    // limit of 0.12 to 0.2, so the full limit applies.
    pm::Vec3 g = SmoothBlendVec3(forward, previous, (1 - pm::Vec3Dot(previous, forward) - 0.005f) * 0.6f,
                                 0.12f + 0.08f * a);
    Drift(m_DirectionDrift, forward - g, 0.9f, 0.32f, 0.02f, 0.6f);
    g = pm::Vec3Normalize(g + m_DirectionDrift);
    // Near the vertical the cross product with the up axis shrinks towards zero and has no usable
    // direction, so the axes of the last step stay.
    if (std::fabs(g.y) < 0.99f) {
        const pm::Vec3 side = pm::Vec3Normalize(pm::Vec3Cross(g, {0, 1, 0}));
        const pm::Vec3 up = pm::Vec3Normalize(pm::Vec3Cross(side, g));
        SetRow(m_CurrentStepFrame, 0, g);
        SetRow(m_CurrentStepFrame, 1, up);
        SetRow(m_CurrentStepFrame, 2, side);
    }

    // Position: an axis follows only once it is more than 0.8 away; the drift closes the rest.
    const pm::Vec3 p = Row(m_CurrentStepFrame, 3), n = Row(f, 3);
    const float b = 0.04f + 0.2f * a;
    // At a speed of 1 or less, an x that is 1.3 away gives (1.3 - 0.8) * 0.2 = 0.1, above the
    // limit b = 0.04, so the step covers 4% of the gap, 0.052. The height uses its own, gentler
    // slope.
    const pm::Vec3 blended(SmoothBlend(n.x, p.x, (std::fabs(n.x - p.x) - 0.8f) * 0.2f, b),
                           SmoothBlend(n.y, p.y, (std::fabs(n.y - p.y) - 0.8f) * 0.15f, 0.06f + 0.2f * a),
                           SmoothBlend(n.z, p.z, (std::fabs(n.z - p.z) - 0.8f) * 0.2f, b));
    Drift(m_PositionDrift, n - p, 0.95f, 0.2f, 0.04f, 0.7f);
    SetRow(m_CurrentStepFrame, 3, blended + m_PositionDrift);

    // GetInterpolatedFrame places the current time within this interval, so it has to belong to
    // the step that made m_CurrentStepFrame.
    m_StepStart = step.startTime;
    m_StepEnd = step.startTime + double(step.deltaTime);
}

// Names the truck's root body even in the trailer view, where ApplyAction follows the trailer; a
// truck without one adds nothing.
void gravikDriveCameraAction::GetEntities(std::vector<pk::RigidBody*>& out) {
    if (pk::RigidBody* body = m_Camera->m_Truck->GetRootBody()) out.push_back(body);
}

void gravikDriveCameraAction::GetInterpolatedFrame() {
    pk::World* world = GetWorld() ? GetWorld() : PhysicsWorld();
    const double now = world ? world->GetCurrentTime() : m_StepEnd;
    const pk::RigidBody* body = m_Camera->m_Truck->GetRootBody();
    float t = 1;
    if (body && body->IsActive()) {
        const double span = m_StepEnd - m_StepStart;
        // For a step from 10.00 to 10.02, a time of 10.005 gives t = 0.25. The clamp keeps a time
        // outside the step from extrapolating past either frame, and an empty span is not divided
        // by.
        t = std::fabs(span) > 0.0001 ? float((now - m_StepStart) / span) : 0.0f;
        t = std::clamp(t, 0.0f, 1.0f);
    } else {
        // A truck at rest: nothing to interpolate, the last step holds.
        m_StepStart = m_StepEnd = now;
    }
    const pm::Quat q0 = pm::QuatRotationMatrix(m_PreviousStepFrame);
    const pm::Quat q1 = pm::QuatRotationMatrix(m_CurrentStepFrame);
    // The difference only tests whether the two rotations are practically equal, in which case q0
    // is used and the slerp is skipped.
    const pm::Quat d{q1.x - q0.x, q1.y - q0.y, q1.z - q0.z, q1.w - q0.w};
    const pm::Quat q = pm::QuatLength(d) > 0.0001f ? pm::QuatSlerp(q0, q1, t) : q0;
    m_OutputFrame = pm::MatrixRotationQuaternion(q);
    SetRow(m_OutputFrame, 3, pm::Vec3Lerp(Row(m_PreviousStepFrame, 3), Row(m_CurrentStepFrame, 3), t));
}

// --- the camera -------------------------------------------------------------------------------
DRIVE_CAMERA::DRIVE_CAMERA(TRUCK* truck) : DRIVE_CAMERA(truck, GetMediaDataNode()) {}

DRIVE_CAMERA::DRIVE_CAMERA(TRUCK* truck, const pugi::xml_node& mediaData) : m_Truck(truck) {
    if (QUAGMOR* game = QUAGMOR::GetInstance()) m_ViewCamera = &game->GetCamera();
    LoadCameraStates(mediaData);
    pm::Matrix world;
    truck->GetWorldMatrix(&world, true);
    // Starting all of the action's frames at the truck's present matrix keeps the first
    // interpolation from sweeping in from somewhere else.
    m_Action = new gravikDriveCameraAction(this, world);
    if (pk::World* physics = PhysicsWorld()) physics->AddAction(m_Action);

    const std::vector<DRIVE_CAMERA_STATE>& cabin = m_Rings.m_States[DRIVE_CAMERA_TRUCK];
    if (!cabin.empty()) {
        const DRIVE_CAMERA_STATE& s = cabin[0];
        m_Theta = s.m_Angle;
        const DRIVE_CAMERA_SEGMENT segment = FindRingSegment(cabin, m_Theta);
        if (segment.IsValid() && truck->m_Template) {
            // Where the path puts the eye, round the class's camera centre: the
            // first frames of play would else glide there from elsewhere, the
            // truck and what points at it on the screen moving with them.
            const pm::Matrix frame =
                pm::MatrixMultiply(Translation(truck->m_Template->m_CameraCenter), m_Action->m_OutputFrame);
            // At 1, EvaluatePath takes the path's pose alone; m_StartEye and m_StartTarget, not
            // set yet, then carry no weight.
            m_Blend = 1;
            EvaluatePath(segment.j, frame, segment.i, segment.t, truck->m_Template->m_CameraRadiusMultiplier);
        } else {
            // Fallback without a template: the first position's far eye, with its centre added
            // back but no radius multiplier.
            const pm::Matrix m = pm::MatrixMultiply(Translation(s.m_Center), m_Action->m_OutputFrame);
            m_Eye = pm::Vec3TransformCoord(s.m_FarEye, m);
            m_Target = pm::Vec3TransformCoord(s.m_FarEye + s.m_FarDir, m);
        }
    }
    // Update extrapolates the eye's motion from m_PreviousEye, so it must start at the eye or the
    // first terrain forecast would look far off the path.
    m_StartEye = m_PreviousEye = m_Eye;
    m_StartTarget = m_Target;
}

// The action holds a plain pointer to this camera, so it has to leave the physics world before the
// camera goes; after that the camera gives up its own reference.
DRIVE_CAMERA::~DRIVE_CAMERA() {
    if (pk::World* world = m_Action->GetWorld()) world->RemoveAction(m_Action);
    m_Action->RemoveReference();
}

void DRIVE_CAMERA::LoadCameraStates() { LoadCameraStates(GetMediaDataNode()); }
void DRIVE_CAMERA::LoadCameraStates(const pugi::xml_node& mediaData) { m_Rings.Load(mediaData); }

// Starts a new blend from the pose now shown. EvaluatePath mixes from these two points while
// Update raises m_Blend back to 1.
void DRIVE_CAMERA::ResetView() {
    m_StartEye = m_Eye;
    m_StartTarget = m_Target;
    m_Blend = 0;
}

void DRIVE_CAMERA::SetCursorCaptured(bool captured) {
    // Without this, a second capture in a row would overwrite the stored cursor position that the
    // release puts back.
    if (captured == m_CursorCaptured) return;
    if (captured)
        papp::GetCursorPos(m_CaptureCursorX, m_CaptureCursorY);
    else
        papp::SetCursorPos(m_CaptureCursorX, m_CaptureCursorY);
    m_CursorCaptured = captured;
}

void DRIVE_CAMERA::SetMode(int32_t mode) {
    // Asking for the current mode changes nothing, so it does not restart the blend; a mode out of
    // range would index past the rings.
    if (mode < 0 || mode >= DRIVE_CAMERA_MODES || mode == m_Mode) return;
    ResetView();
    m_Mode = mode;
}

void DRIVE_CAMERA::SetModeFromRear(int32_t mode) {
    SetMode(mode);
    // Needed although SetMode may have done it, because SetMode returns early when the mode is
    // unchanged.
    ResetView();
    m_AutomaticTheta = m_Rings.m_ThetaRear;
    m_AutomaticZoom = m_Rings.m_PhiRear;
    m_AutomaticMove = true;
    // The blend from the current pose covers the free look's end.
    m_FreeLookYaw = m_FreeLookPitch = 0;
    m_YawSpeed = m_PitchSpeed = 0;
    m_OrbitOverflow = 0;
    m_ProbeOffset = {0, 0, 0};
}

// A new shake replaces the time and strength of one still running; they do not add up.
void DRIVE_CAMERA::Shake(float duration, float strength) {
    m_ShakeTime = duration;
    m_ShakeStrength = strength;
}

// Returns the segment for the angle before this frame's turn. Update passes it on to EvaluatePath,
// so a turn of the ring shows one frame later, while a change of zoom shows at once.
DRIVE_CAMERA_SEGMENT DRIVE_CAMERA::ProcessOrbitInput(float dt) {
    const DRIVE_CAMERA_SEGMENT segment = FindRingSegment(m_Rings.m_States[m_Mode], m_Theta);
    if (!segment.IsValid()) return segment;

    // Only the dominant axis of the mouse counts; it fades in over the first second of a capture.
    float h = 0, w = 0;
    if (m_CursorCaptured) {
        const pm::Vec2 delta = GetMouseDelta();
        if (std::fabs(delta.x) > 0.0001f || std::fabs(delta.y) > 0.0001f) {
            m_AutomaticMove = false;
            // The whole length of the movement goes to the stronger axis: a delta of (3, -4) gives
            // w = -5 and no h. A tie counts as vertical.
            const float u = pm::Vec2Length(delta) * std::clamp(1 - m_MouseFade, 0.0f, 1.0f);
            if (std::fabs(delta.y) < std::fabs(delta.x))
                h = Sign(delta.x) * u;
            else
                w = Sign(delta.y) * u;
        }
        m_MouseFade = std::max(m_MouseFade - dt, 0.0f);
    } else {
        m_MouseFade = 1;
    }
    // The right stick fades in over half a second once the mouse is free.
    const GAME_INPUT_MANAGER* input = GAME_INPUT_MANAGER::GetInstance();
    if (input && input->GetGamepad().bConnected) {
        if (m_MouseAvailable) {
            const pin::GAMEPAD& pad = input->GetGamepad();
            // m_PadFade starts at 1, so k stays 0 for the first half second and climbs to 1 over
            // the next. Moving the stick ends an automatic move even while k is still 0.
            const float k = std::clamp(1 - 2 * m_PadFade, 0.0f, 1.0f);
            if (std::fabs(pad.fThumbRX) > 0.0001f || std::fabs(pad.fThumbRY) > 0.0001f) m_AutomaticMove = false;
            h += pad.fThumbRX * 10 * k;
            w -= k * pad.fThumbRY * 6;
            m_PadFade = std::max(m_PadFade - dt, 0.0f);
        } else {
            m_PadFade = 1;
        }
    }
    TurnOrbit(segment, h, w, dt);
    return segment;
}

// Needs a valid segment, as its indices go straight into the ring. Shares the input between free
// look, ring angle and zoom, with speeds smoothed per call: a steady h of 10 gives 0.2 after the
// first call and 0.396 after the second.
void DRIVE_CAMERA::TurnOrbit(const DRIVE_CAMERA_SEGMENT& segment, float h, float w, float dt) {
    const std::vector<DRIVE_CAMERA_STATE>& ring = m_Rings.m_States[m_Mode];
    // Speeding up is slow, slowing down quick.
    m_YawSpeed = std::fabs(m_YawSpeed) < std::fabs(h) ? 0.98f * m_YawSpeed + 0.02f * h : 0.84f * m_YawSpeed + 0.16f * h;
    m_PitchSpeed =
        std::fabs(m_PitchSpeed) < std::fabs(w) ? 0.98f * m_PitchSpeed + 0.02f * w : 0.84f * m_PitchSpeed + 0.16f * w;
    // Stays 0 up to an overflow of 16 and reaches 1 at 24. The larger it is, the less input the
    // free look gets and the more goes to the ring.
    const float back = std::clamp((m_OrbitOverflow - 16) * 0.125f, 0.0f, 1.0f);

    const DRIVE_CAMERA_STATE& a = ring[size_t(segment.i)];
    const DRIVE_CAMERA_STATE& b = ring[size_t(segment.j)];
    const float t = segment.t;
    using S = DRIVE_CAMERA_STATE;
    const float yawMin = Interpolate(a, b, t, m_Zoom, &S::m_NearYawMin, &S::m_FarYawMin);
    const float yawMax = Interpolate(a, b, t, m_Zoom, &S::m_NearYawMax, &S::m_FarYawMax);
    const float pitchMin = Interpolate(a, b, t, m_Zoom, &S::m_NearPitchMin, &S::m_FarPitchMin);
    const float pitchMax = Interpolate(a, b, t, m_Zoom, &S::m_NearPitchMax, &S::m_FarPitchMax);

    // Horizontal input turns the free look first; what its limit holds back turns the ring.
    float o = 1 - back;
    // o is the free look's share of the turn and shrinks over the last 0.1 rad before the limit:
    // with 0.05 rad left and back at 0, half the input turns the view and the other half the ring.
    if (m_YawSpeed < 0 && m_FreeLookYaw < yawMin + 0.1f)
        o *= (m_FreeLookYaw - yawMin) / 0.1f;
    else if (m_YawSpeed > 0 && m_FreeLookYaw > yawMax - 0.1f)
        o *= (yawMax - m_FreeLookYaw) / 0.1f;
    m_FreeLookYaw = std::clamp(m_FreeLookYaw + m_YawSpeed * 0.008f * o, yawMin, yawMax);
    // While the ring is being turned, the free look returns to the middle at up to a quarter of
    // the turning speed; the max and min on the next line stop it at zero.
    const float recentre = back * std::fabs(m_YawSpeed) * 0.008f * 0.25f;
    m_FreeLookYaw = m_FreeLookYaw > 0 ? std::max(m_FreeLookYaw - recentre, 0.0f) : std::min(m_FreeLookYaw + recentre, 0.0f);
    // Grows with the turn the free look could not take and drains by 150 a second, so a short push
    // against the limit does not start the recentring.
    m_OrbitOverflow = std::clamp(m_OrbitOverflow + std::fabs(m_YawSpeed) * (1 - o) * 1.8f - 150 * dt, 0.0f, 32.0f);

    // Vertical input tilts the view first; near its limit it moves between far and near.
    float e = 1;
    // A positive pitch speed lowers the free look's pitch, so it is checked against the minimum,
    // and a negative one against the maximum.
    if (m_PitchSpeed > 0 && m_FreeLookPitch < pitchMin + 0.1f)
        e = (m_FreeLookPitch - pitchMin) / 0.1f;
    else if (m_PitchSpeed < 0 && m_FreeLookPitch > pitchMax - 0.1f)
        e = (pitchMax - m_FreeLookPitch) / 0.1f;
    m_FreeLookPitch = std::clamp(m_FreeLookPitch - m_PitchSpeed * 0.008f * e, pitchMin, pitchMax);
    // The part of the limit already used, on whichever side the view is tilted. The 0.0001 bounds
    // keep a limit of zero from being a divisor.
    const float r = m_FreeLookPitch > 0 ? m_FreeLookPitch / std::max(pitchMax, 0.0001f)
                                        : m_FreeLookPitch / std::min(pitchMin, -0.0001f);
    // Zoom gathers pace as the tilt nears its limit: r = 0.6 gives 0.25, and r = 1 the full rate.
    const float s = ((r - 0.2f) / 0.8f) * ((r - 0.2f) / 0.8f);

    m_Theta = WrapAngle(m_Theta + (1 - o) * m_YawSpeed * 0.008f);

    // Eases the zoom out over the last 0.2 before either end: at zoom 0.1, moving towards far goes
    // at half speed, while moving back towards near is not slowed.
    float d = 1;
    if (m_PitchSpeed > 0 && m_Zoom < 0.2f)
        d = m_Zoom / 0.2f;
    else if (m_PitchSpeed < 0 && m_Zoom > 0.8f)
        d = (1 - m_Zoom) / 0.2f;
    m_Zoom = std::clamp(m_Zoom - m_PitchSpeed * s * 0.008f * d, 0.0f, 1.0f);
}

// Writes m_Eye and m_Target from the path, replacing what the last frame's later steps did to
// them. Note the order of the indices: the segment's end j comes first, its start i after the
// frame.
void DRIVE_CAMERA::EvaluatePath(int32_t j, const pm::Matrix& frame, int32_t i, float t, float radius) {
    const std::vector<DRIVE_CAMERA_STATE>& ring = m_Rings.m_States[m_Mode];
    const int32_t n = int32_t(ring.size());
    if (n == 0 || i < 0 || j < 0 || i >= n || j >= n) return;
    // The spline needs a neighbour on each side, taken round the closed ring: with five positions
    // and the segment from 4 to 0, these are 3, 4, 0, 1. The curve passes through positions i and
    // j themselves, so it has no gap where segments meet.
    const int32_t index[4] = {i == 0 ? n - 1 : i - 1, i, j, j + 1 == n ? 0 : j + 1};
    pm::Vec3 eyes[4], dirs[4];
    for (int k = 0; k < 4; ++k) {
        const DRIVE_CAMERA_STATE& s = ring[size_t(index[k])];
        const pm::Matrix m = pm::MatrixMultiply(Translation(s.m_Center), frame);
        eyes[k] = pm::Vec3TransformCoord((s.m_FarEye * (1 - m_Zoom) + s.m_NearEye * m_Zoom) * radius, m);
        dirs[k] = pm::Vec3TransformNormal(s.m_FarDir * (1 - m_Zoom) + s.m_NearDir * m_Zoom, m);
    }
    const pm::Vec3 eye = pm::Vec3CatmullRom(eyes[0], eyes[1], eyes[2], eyes[3], t);
    const pm::Vec3 dir = pm::Vec3Normalize(pm::Vec3CatmullRom(dirs[0], dirs[1], dirs[2], dirs[3], t));
    // The target lies as far along the view as the frame's origin is from the eye, so turning the
    // view later swings it at the truck's distance.
    const pm::Vec3 target = eye + dir * pm::Vec3Length(Row(frame, 3) - eye);
    const float s = Smoothstep(m_Blend);
    m_Eye = m_StartEye * (1 - s) + eye * s;
    m_Target = m_StartTarget * (1 - s) + target * s;
}

// Returns the new lift for an eye at p looking to q. p must be the eye without its lift, because
// the need worked out here is the whole lift and not an addition to the old one.
float DRIVE_CAMERA::KeepAboveTerrain(QMG_BLOCKS& blocks, const pm::Vec3& p, const pm::Vec3& q, float lift,
                                     float waterFloor, float dt) {
    const pm::Vec2 flat(q.x - p.x, q.z - p.z);
    const float length = pm::Vec2Length(flat);
    // Straight above the followed point the samples stay under the eye.
    const pm::Vec2 dir = length > 0.0001f ? flat / length : pm::Vec2(0, 0);
    // Sampling starts half a metre behind the eye and stops short of q. For a level distance of 30
    // the reach is 30.5 and count is 102, which gives 101 samples about 0.3 apart.
    const float reach = length + 0.5f;
    // A runaway distance is not worth more samples than a long view needs.
    const int count = std::clamp(int(reach / 0.3f + 0.5f), 2, 4096);
    auto ground = [&](float x, float z) { return std::max(waterFloor, GetTerrainHeight({x, 0, z}, blocks)); };

    float highest = std::min(p.y, q.y);
    for (int k = 0; k <= count - 2; ++k) {
        const float u = float(k) / float(count - 1);
        const float along = u * reach - 0.5f;
        // With q at height 10, ground at 12 halfway along asks for 12 + 0.5 * 2 = 13. Ground lower
        // than q pulls the figure down instead, so the highest one decides.
        const float h = ground(p.x + along * dir.x, p.z + along * dir.y);
        // The eye height at which the straight line to q passes h above this sample, weighted back to it.
        highest = std::max(highest, h + u * (h - q.y));
    }
    const float clearance = p.y - highest;
    // With room enough the lift fades out; when it is merely more than needed, the next case lets
    // it sink towards the need at a much smaller factor.
    if (clearance >= kClearance) return lift * (1 - FrameTimeBlendFactor(0.2f, dt));
    const float need = kClearance - clearance;
    if (lift >= need) return lift + (need - lift) * FrameTimeBlendFactor(0.04f, dt);
    // An eye close to the ground rises fastest.
    const float aboveGround = p.y - ground(p.x, p.z);
    // 1 up to 0.2 above the ground, falling to 0.1 at 1.6. The cubic that follows smooths the
    // resulting step between the old lift and the need.
    const float k = aboveGround <= 0.2f ? 1.0f : 1.0f - std::min((aboveGround - 0.2f) / 1.4f * 0.9f, 1.0f);
    const float f = FrameTimeBlendFactor(k, dt);
    return lift + (need - lift) * (3 * f * f - 2 * f * f * f);
}

void DRIVE_CAMERA::Update(float dt) {
    // Comes first because the path, the terrain check and the look ahead work from the
    // m_OutputFrame it writes or from poses built on it.
    m_Action->GetInterpolatedFrame();

    // The viewed vehicle: the truck, or in the trailer view its trailer while it has one.
    const TRUCK* viewed = m_Truck;
    // Settled before the input is handled, so that the segment is looked up in the same ring that
    // EvaluatePath reads. A lost trailer blends back to the truck view.
    if (m_Mode == DRIVE_CAMERA_TRAILER) {
        if (m_Truck->m_Trailer) {
            viewed = m_Truck->m_Trailer;
        } else {
            ResetView();
            m_Mode = DRIVE_CAMERA_TRUCK;
        }
    }
    pm::Matrix v;
    viewed->GetWorldMatrix(&v, true);
    const pm::Vec3 position = Row(v, 3), forward = Row(v, 0);
    TERRAIN* terrain = TERRAIN::GetActive();
    QMG_BLOCKS* blocks = terrain ? &terrain->qmg.blocks : nullptr;
    // Without a river here this is far below any ground.
    float waterFloor = -FLT_MAX;
    if (terrain && terrain->partition) waterFloor = terrain->partition->GetWaterHeight(position) - 1;
    // Without a level the truck's own height stands in for the ground.
    auto groundAt = [&](const pm::Vec3& point) {
        return std::max(waterFloor, blocks ? GetTerrainHeight(point, *blocks) : position.y);
    };

    const DRIVE_CAMERA_SEGMENT segment = ProcessOrbitInput(dt);

    // Look into curves, most from behind the truck.
    const pk::RigidBody* body = m_Truck->GetRootBody();
    const float speed = body ? pm::Vec3Length(body->GetLinearVelocity()) : 0.0f;
    const float steer = m_Truck->GetAction() ? m_Truck->GetAction()->m_MaxSteeringAngle : 0.0f;
    // Each weight is 1 at its preset and 0 from a quarter turn away.
    const float front = std::max(0.0f, 1 - std::fabs(m_Theta - m_Rings.m_ThetaFront) / (pm::kPi / 2));
    const float rear = std::max(0.0f, 1 - std::fabs(m_Theta - m_Rings.m_ThetaRear) / (pm::kPi / 2));
    float yaw = steer * (rear + 0.12f * front) * 0.8f;
    const float k = std::clamp(2 * m_Theta * rear, 0.0f, 1.0f);
    yaw = yaw >= 0 ? yaw * (1 + 0.5f * k) : yaw * (1 - 0.5f * k);
    // Closes at most 80% of the error, so it cannot overshoot, and at most 0.008 rad a call at
    // standstill or 0.048 from speed 4 on. ApplyAction picks the yaw up in the truck view.
    const float yawError = yaw - m_LookAheadYaw;
    if (std::fabs(yawError) > 0.0001f)
        m_LookAheadYaw +=
            0.8f * Sign(yawError) * std::min(std::fabs(yawError), 0.01f + 0.05f * std::min(speed / 4, 1.0f));

    // A view change blends in over a quarter of a second.
    m_Blend = std::min(m_Blend + 4 * dt, 1.0f);
    if (segment.IsValid() && viewed->m_Template) {
        const pm::Matrix frame =
            pm::MatrixMultiply(Translation(viewed->m_Template->m_CameraCenter), m_Action->m_OutputFrame);
        EvaluatePath(segment.j, frame, segment.i, segment.t, viewed->m_Template->m_CameraRadiusMultiplier);
    }

    // View keys; a pad player whose mouse is busy with a cabin display does not switch views.
    const GAME_INPUT_MANAGER* input = GAME_INPUT_MANAGER::GetInstance();
    // Placed after EvaluatePath, since the segment's indices belong to the ring of the mode the
    // frame began with. A new mode takes effect on the next Update.
    if (input && !(input->GetGamepad().bConnected && !m_MouseAvailable)) {
        bool choosePreset = false;
        if (input->WasActionPressed(ACTION_FRONT_REAR)) {
            if (m_Mode == DRIVE_CAMERA_TRAILER) SetMode(DRIVE_CAMERA_TRUCK);
            choosePreset = true;
        } else if (input->WasActionPressed(ACTION_TRAILER_VIEW) && m_Truck->m_Trailer && m_Mode != DRIVE_CAMERA_GARAGE) {
            SetMode(m_Mode == DRIVE_CAMERA_TRUCK ? DRIVE_CAMERA_TRAILER : DRIVE_CAMERA_TRUCK);
            choosePreset = true;
        }
        if (choosePreset) {
            const bool toFront = ChooseFrontPreset(m_Rings, m_Theta, m_Zoom);
            m_AutomaticTheta = toFront ? m_Rings.m_ThetaFront : m_Rings.m_ThetaRear;
            m_AutomaticZoom = toFront ? m_Rings.m_PhiFront : m_Rings.m_PhiRear;
            m_AutomaticMove = true;
        }
    }
    if (m_AutomaticMove) {
        m_FreeLookYaw *= 0.8f;
        m_FreeLookPitch *= 0.8f;
        float goal = m_AutomaticTheta;
        // Moves the goal by a turn so that the angle goes the short way: from 0.3 to 6.0 the goal
        // becomes -0.28, and the first step leads to 0.18 instead of up through pi.
        if (goal - m_Theta > pm::kPi)
            goal -= kTwoPi;
        else if (m_Theta - goal > pm::kPi)
            goal += kTwoPi;
        m_Theta = WrapAngleBelowTwoPi(0.8f * m_Theta + 0.2f * goal);
        m_Zoom = 0.8f * m_Zoom + 0.2f * m_AutomaticZoom;
        // Ends once angle and zoom have both arrived; mouse or stick input ends it sooner, in
        // ProcessOrbitInput.
        if (std::fabs(goal - m_Theta) < 0.0001f && std::fabs(m_AutomaticZoom - m_Zoom) < 0.0001f)
            m_AutomaticMove = false;
    }

    // Free look fades at speed.
    const float fade = 1 - 0.001f * std::clamp(speed - 4, 0.0f, 1.0f);
    m_FreeLookYaw *= fade;
    m_FreeLookPitch *= fade;

    // Look towards the way ahead when a point far in front of the truck leaves the screen.
    {
        // The probe point lies 16 ahead of the viewed vehicle up to speed 1 and 24 ahead from
        // speed 17 on.
        const float r = std::clamp((speed - 1) / 16, 0.0f, 1.0f);
        pm::Vec3 probe = position + forward * (16 + 8 * r);
        probe.y = groundAt(probe) + kClearance;
        float e = 0;
        if (m_ViewCamera) {
            const pm::Vec3 inView = pm::Vec3TransformCoord(probe, m_ViewCamera->m_View);
            // Only a point in front of the eye has a place on the screen.
            if (inView.z > 0) {
                const pm::Vec3 s = pm::Vec3TransformCoord(inView, m_ViewCamera->m_Projection);
                // The width over which e rises at each edge, centred on 0.5 from the middle. At
                // low speed it is 0.2: an s.x of 0.4 adds nothing, 0.5 adds a half and 0.6 the
                // full 1.
                const float band = 0.2f + 0.2f * r;
                auto sat = [](float x) { return std::clamp(x, 0.0f, 1.0f); };
                e = sat(sat((band / 2 - (s.x + 0.5f)) / band) + sat((band / 2 - (s.y + 0.5f)) / band) +
                        sat((s.x - 0.5f + band / 2) / band) + sat((s.y - 0.5f + band / 2) / band));
            }
        }
        // Acts only around the rear preset, fading to nothing 0.94 rad away, so a view from the
        // side or the front is not pulled round.
        const float swing = e * std::max(0.0f, 1 - std::fabs(m_Theta - m_Rings.m_ThetaRear) / 0.9424778f);
        const pm::Vec3 look = pm::Vec3Normalize(m_Target - m_Eye);
        const pm::Vec3 want = (pm::Vec3Normalize(probe - m_Eye) - look) * swing;
        const float offset = pm::Vec3Length(m_ProbeOffset);
        // The rate lies between 0.006 and 0.03 and is halved while the offset has to grow, so the
        // view swings out more slowly than it comes back.
        float rate = std::min(offset / 0.2f, 0.024f) + 0.006f;
        if (pm::Vec3Length(want) > offset) rate *= 0.5f;
        m_ProbeOffset = m_ProbeOffset * (1 - rate) + want * rate;
        m_Target = m_Eye + (look + m_ProbeOffset) * pm::Vec3Length(m_Target - m_Eye);
    }

    // Free look turns the view about the eye.
    {
        // Done after the look ahead, so the player's own turn is added to it instead of being
        // measured as part of the look direction. The distance to the target is kept.
        const pm::Vec3 toTarget = m_Target - m_Eye;
        const pm::Vec3 ypd = VectorToYawPitchDistance(toTarget);
        pm::Vec2 angles(ypd.x, ypd.y);
        AddYawPitchWrapped(angles, m_FreeLookYaw, m_FreeLookPitch);
        m_Target = m_Eye + YawPitchDistanceToVector(angles.x, angles.y, ypd.z);
    }

    // Shake, fading out over its last 0.4 s.
    if (m_ShakeTime > 0) {
        m_ShakeTime -= dt;
        m_ShakePhase += 4 * dt;
        const pm::Vec3 o1 = ComputeShakeOffset({0.03f, 0.04f, 0.03f}, 0.9f * m_ShakePhase);
        const pm::Vec3 o2 = ComputeShakeOffset({0.04f, 0.16f, 0.04f}, 1.1f * m_ShakePhase);
        // With 0.2 s left the strength is half. On the last call the time may already be negative,
        // which Smoothstep turns into 0.
        const float q = Smoothstep(std::min(m_ShakeTime / 0.4f, 1.0f));
        m_Eye = m_Eye + o1 * (m_ShakeStrength * q);
        m_Target = m_Target + o2 * (m_ShakeStrength * q);
    }

    // Keep the truck in view over the terrain, also where the eye will be two frames on.
    const pm::Vec3 followed = Row(m_Action->m_OutputFrame, 3);
    if (blocks) {
        const float now = KeepAboveTerrain(*blocks, m_Eye, followed, m_TerrainLift, waterFloor, dt);
        // Both checks start from the same lift, and the forecast counts only when it asks for
        // more: now 1 and soon 2 give 1.5, while a lower forecast leaves now as it is.
        const pm::Vec3 ahead = m_Eye + (m_Eye - m_PreviousEye) * 2.0f;
        const float soon = KeepAboveTerrain(*blocks, ahead, followed, m_TerrainLift, waterFloor, dt);
        m_TerrainLift = now < soon ? (now + soon) / 2 : now;
    } else {
        m_TerrainLift *= 1 - FrameTimeBlendFactor(0.2f, dt);
    }
    // Stored before the lift is added; otherwise a rising lift would pass for motion of the eye
    // and be extrapolated again in the next forecast.
    m_PreviousEye = m_Eye;
    m_Eye.y += m_TerrainLift;

    // Rise over bodies marked as camera obstacles.
    if (const PHYSICS_WORLD* physicsWorld = PHYSICS_WORLD::GetInstance(); physicsWorld && physicsWorld->GetWorld()) {
        const pm::Vec3 d = pm::Vec3Normalize(m_Target - m_Eye);
        // 1 means nothing was hit. Four rays go 8 up, from the eye and from points 0.5, 1 and 1.5
        // towards the target, and the nearest hit decides.
        float h = 1;
        for (int k2 = 0; k2 < 4; ++k2) {
            const pm::Vec3 from = m_Eye + d * (0.5f * float(k2));
            PHYSICS_RAY_HIT hit;
            physicsWorld->CastRay(from, &hit, from + pm::Vec3(0, 8, 0), LAYER_ACTOR, int32_t(PROPERTY_CAMERA_CLIP));
            if (hit.m_RootCollidable) h = std::min(h, hit.m_HitFraction - 0.1f);
        }
        // Half of the way per call, rising as well as falling back. A hit halfway up gives h =
        // 0.4, so the value settles at 0.6 and the eye ends 4.8 higher and somewhat further along
        // the view.
        m_Obstruction = 0.5f * m_Obstruction + 0.5f * (1 - h);
        m_Eye = m_Eye + pm::Vec3(d.x, 1, d.z) * (m_Obstruction * 8);
    }
}

}  // namespace gravik
