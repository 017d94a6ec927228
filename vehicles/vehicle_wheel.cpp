/*
 * Turns a truck class's Wheel element into a simulated wheel and answers questions about its axle,
 * rolling direction, suspension and ground contact. Loading goes in stages: numbers are read into
 * a VEHICLE_WHEEL_DESC, unusable ones are refused, and then the body, the suspension constraint
 * and the optional handbrake lock are built from it. The order matters, because the constraint
 * takes its pivot from the position of the finished body and the listener registers itself on that
 * body. During simulation the listener sums solved contacts, and the static queries combine those
 * sums with the transforms of wheel and parent.
 */
#include "vehicles/vehicle_wheel.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "engine/lock.h"
#include "engine/log.h"
#include "engine/xml.h"
#include "physics/physics_world.h"
#include "physics/physics_model.h"
#include "vehicles/vehicle_action.h"

namespace gravik {

namespace {
constexpr float kDegToRad = 0.017453292f;
// What a wheel's numbers can be; past these the solver's sums run to infinity.
constexpr float kMaxWheelSize = 100.0f;   ///< (m) width, radius, hardpoint, travel
constexpr float kMaxWheelMass = 1e6f;     ///< (kg)
constexpr float kMaxSpring = 1e4f;        ///< suspension strength and damping
constexpr float kMaxBrakeTorque = 1e7f;   ///< (N m)
constexpr float kMaxGrip = 100.0f;        ///< friction and the tyre's force scale
constexpr float kMaxAccel = 1e6f;         ///< (m/s^2)
constexpr float kConvexRadius = 0.05f;
// Below this a suspension limit is taken as zero travel.
constexpr float kMinLimit = 0.0001f;
}  // namespace

// --- listener ----------------------------------------------------------------------------
gravikWheelListener::gravikWheelListener(pk::RigidBody* wheelBody) : m_Body(wheelBody) {
    // The lock has to exist before the listener is registered, because ContactPointCallback takes
    // it.
    pos::InitializeCriticalSection(&m_Lock);
    m_Body->AddContactListener(this);
    m_Body->AddEntityListener(this);
}

gravikWheelListener::~gravikWheelListener() { DestroyCriticalSection(&m_Lock); }

// Adds one solved contact to the sums. Position, impulse and count change under one lock, so
// callbacks arriving together cannot lose a contact or leave the count out of step with the
// position sum.
void gravikWheelListener::ContactPointCallback(pk::ContactPointEvent& event) {
    // Impulses are known only after the solver; earlier events are for new points.
    if (!event.afterSolve) return;
    CRITICAL_SECTION_LOCK lock(&m_Lock);
    m_PositionSum = m_PositionSum + event.position;
    m_ImpulseSum += event.impulse;
    ++m_Count;
}

// Undoes both registrations from the constructor, then drops the listener's own reference. That
// may destroy the object, so it has to stay the last statement.
void gravikWheelListener::EntityDeletedCallback(pk::RigidBody* body) {
    body->RemoveContactListener(this);
    body->RemoveEntityListener(this);
    m_Body = nullptr;
    RemoveReference();
}

// A plain mean, not weighted by impulse: contacts at x = 1 and x = 3 give x = 2. The count is
// tested first to avoid dividing by zero.
pm::Vec3 gravikWheelListener::GetAveragePosition() const {
    return m_Count ? m_PositionSum * (1.0f / float(m_Count)) : pm::Vec3{0, 0, 0};
}

// Starts a new gathering period. All three sums are cleared together, since an old position sum
// over a new count would give a false average.
void gravikWheelListener::Reset() {
    m_PositionSum = {0, 0, 0};
    m_Count = 0;
    m_ImpulseSum = 0;
}

// --- reading ----------------------------------------------------------------------------
bool ReadVehicleWheelBody(const pugi::xml_node& node, VEHICLE_WHEEL_DESC* desc) {
    // "nan" and "inf" read as numbers: such a wheel has no size at all.
    if (!XmlReadClassFloat(node, "Width", 0, 0, kMaxWheelSize, desc->m_Width, true, true) ||
        !XmlReadClassFloat(node, "Radius", 0, 0, kMaxWheelSize, desc->m_Radius, true, true))
        return false;
    // The allowance comes off before the size check, so a class radius of 0.5 becomes 0.46 and one
    // of 0.04 is refused below.
    desc->m_Radius -= 0.04f;
    // Written as a negated "large enough" test so that NaN, which fails every comparison, is
    // refused too.
    if (!(desc->m_Width >= 0.0001f && desc->m_Radius >= 0.0001f)) return false;
    // Without a usable hardpoint there is nowhere to hang the wheel.
    if (!XmlReadClassVec3(node, "Suspension/Hardpoint", {FLT_MAX, FLT_MAX, FLT_MAX}, kMaxWheelSize, desc->m_Hardpoint,
                          true, true) ||
        desc->m_Hardpoint.x == FLT_MAX || desc->m_Hardpoint.y == FLT_MAX || desc->m_Hardpoint.z == FLT_MAX)
        return false;
    if (!XmlReadClassFloat(node, "Mass", 0, 0, kMaxWheelMass, desc->m_Mass, true, true)) return false;
    // Unlike the mass, friction cannot fail the wheel: this reader returns a value, with 0.5 as
    // the default.
    desc->m_Friction = XmlClassFloat(node, "Friction", 0.5f, 0, kMaxGrip);
    return true;
}

bool ReadVehicleWheelSuspension(const pugi::xml_node& node, VEHICLE_WHEEL_DESC* desc) {
    // Read over a full turn, then limited to 0..45 degrees before conversion: -10 ends as 0, and
    // 60 as 45 degrees, about 0.785 radians.
    desc->m_Castor = std::clamp(XmlClassFloat(node, "Steering/Castor", 0, -360, 360), 0.0f, 45.0f) * kDegToRad;
    desc->m_JointOffset = XmlClassFloat(node, "Steering/JointOffset", 0, -kMaxWheelSize, kMaxWheelSize);
    // A spring past any strength (or none a number) would throw the truck off
    // the ground: the wheel is not hung.
    // Missing ones are 0, as they have always been.
    return XmlReadClassFloat(node, "Suspension/MinLimit", 0, -kMaxWheelSize, kMaxWheelSize, desc->m_MinLimit, true,
                             true) &&
           XmlReadClassFloat(node, "Suspension/MaxLimit", 0, -kMaxWheelSize, kMaxWheelSize, desc->m_MaxLimit, true,
                             true) &&
           XmlReadClassFloat(node, "Suspension/Strength", 0, 0, kMaxSpring, desc->m_Strength, true, true) &&
           XmlReadClassFloat(node, "Suspension/Damping", 0, 0, kMaxSpring, desc->m_Damping, true, true);
}

// Any value but "true" leaves the wheel off the handbrake. A missing attribute or one that is
// neither "true" nor "false" is also reported, but does not stop the wheel from loading.
void ReadVehicleWheelHandbrake(const pugi::xml_node& node, VEHICLE_WHEEL_DESC* desc) {
    const char* value = XmlGetAttribute(node, "ConnectedToHandbrake");
    desc->m_ConnectedToHandbrake = value && strcasecmp(value, "true") == 0;
    if (!desc->m_ConnectedToHandbrake && (!value || strcasecmp(value, "false") != 0))
        XmlReportError(node, "| Cant read %s", "ConnectedToHandbrake");
}

// --- the record --------------------------------------------------------------------------
VEHICLE_WHEEL::~VEHICLE_WHEEL() {
    // In this order: the listener goes with the body.
    m_Body.Reset();
    m_Constraint.Reset();
    m_ConstraintData.Reset();
    m_SoftContact.Reset();
    m_HandbrakeLock.Reset();
    // m_LockData is a plain pointer kept alive by this wrapper, so it gets no release of its own.
    m_LockWrapper.Reset();
}

// On a failed read the width and radius are still copied, so the record shows the size that was
// read although there is no body.
bool VEHICLE_WHEEL::LoadBody(const pugi::xml_node& node, pk::RigidBody* parent) {
    VEHICLE_WHEEL_DESC desc;
    if (!ReadVehicleWheelBody(node, &desc)) {
        m_Width = desc.m_Width;
        m_Radius = desc.m_Radius;
        return false;
    }
    return BuildBody(desc, parent);
}

bool VEHICLE_WHEEL::BuildBody(const VEHICLE_WHEEL_DESC& desc, pk::RigidBody* parent) {
    m_Width = desc.m_Width;
    m_Radius = desc.m_Radius;
    // Checked again because a caller may pass a description that did not come through
    // ReadVehicleWheelBody.
    if (m_Width < 0.0001f || m_Radius < 0.0001f) return false;
    float convexRadius = kConvexRadius;
    if (m_Radius <= kConvexRadius) {
        // The rounded edge would swallow the whole cylinder.
        convexRadius = m_Radius * 0.5f;
        Log("Vehicle| Wheel radius %.3f too small for the tyre edge, edge made %.3f", m_Radius, convexRadius);
    }
    // The cylinder lies along z, centred on the body's origin, which matches the z axle used in
    // BuildConstraint.
    pk::Ref<pk::Shape> shape(
        pk::CreateCylinderShape({0, 0, -m_Width * 0.5f}, {0, 0, m_Width * 0.5f}, m_Radius, convexRadius));
    pk::RigidBodyInfo info;
    info.shape = shape;
    info.motion = pk::MotionType::Dynamic;
    info.mass = desc.m_Mass;
    info.friction = desc.m_Friction;
    info.restitution = 0;
    info.rollingFrictionMultiplier = 0.01f;
    info.allowedPenetrationDepth = m_Radius * 0.5f;
    uint32_t p = parent->GetCollisionFilterInfo();
    int parentId = pk::GroupFilter::GetSubsystemId(p);
    // The wheel joins its parent's system group with the next subsystem id and passes the parent's
    // id last: a parent with id 3 gives 4 and 3. Wheels on the same parent therefore share an id.
    info.collisionFilterInfo =
        pk::GroupFilter::CalcFilterInfo(int(LAYER_TRUCK), pk::GroupFilter::GetSystemGroup(p), parentId + 1, parentId);
    // The hardpoint is used as the body's position without applying the parent's transform, so the
    // truck's frame and the world's must coincide while wheels are built.
    info.transform.translation = desc.m_Hardpoint;
    m_Side = desc.m_Hardpoint.z < 0;
    m_Body = pk::Ref<pk::RigidBody>(new pk::RigidBody(info));
    m_Body->SetContinuousCollision(true);
    m_Body->SetGripsAllRound(true);  // a tyre
    return true;
}

bool VEHICLE_WHEEL::LoadConstraint(const pugi::xml_node& node, pk::RigidBody* wheel, pk::RigidBody* parent) {
    VEHICLE_WHEEL_DESC desc;
    return ReadVehicleWheelSuspension(node, &desc) && BuildConstraint(desc, wheel, parent);
}

// Hangs the wheel from its parent. Both bodies must already stand in their build positions,
// because the pivot and the frames are taken from their current transforms.
bool VEHICLE_WHEEL::BuildConstraint(const VEHICLE_WHEEL_DESC& desc, pk::RigidBody* wheel, pk::RigidBody* parent) {
    pm::Vec3 pivot = wheel->GetPosition();
    // A positive offset moves the pivot towards the middle from either side: with 0.1, z = 1.2
    // becomes 1.1 and z = -1.2 becomes -1.1.
    pivot.z = pivot.z < 0 ? pivot.z + desc.m_JointOffset : pivot.z - desc.m_JointOffset;
    pm::Vec3 axle = {0, 0, -1};
    pm::Vec3 suspension = {0, -1, 0};
    // Castor leans the steering axis back from straight up, forward being +x: 0 gives (0, 1, 0),
    // and 45 degrees gives about (-0.71, 0.71, 0).
    pm::Vec3 steering = {-std::sin(desc.m_Castor), std::cos(desc.m_Castor), 0};
    pk::Ref<pk::WheelData> data(new pk::WheelData());
    data->SetInWorldSpace(wheel->GetTransform(), parent->GetTransform(), pivot, axle, suspension, steering);
    data->SetSuspensionMinLimit(desc.m_MinLimit);
    data->SetSuspensionMaxLimit(desc.m_MaxLimit);
    data->SetSuspensionStrength(desc.m_Strength);
    data->SetSuspensionDamping(desc.m_Damping);
    if (!data->IsValid()) {
        Log("Physics| Cant load wheel constraint: invalid params");
        return false;
    }
    // A limit near zero is logged but accepted. GetSuspensionStress uses the same threshold to
    // avoid dividing by it.
    if (std::fabs(data->suspensionMin) < kMinLimit || std::fabs(data->suspensionMax) < kMinLimit)
        Log("Vehicle| Wheel suspension limits (%.2f, %.2f): no travel on one side, its stress is 0 there",
            data->suspensionMin, data->suspensionMax);
    m_Constraint = pk::Ref<pk::Constraint>(new pk::Constraint(wheel, parent, data, pk::ConstraintPriority::Normal));
    // Moved only after the constraint has been made from it, since the move leaves the local
    // reference empty. The queries later read the pivot, axes and limits from this member.
    m_ConstraintData = std::move(data);
    return true;
}

void VEHICLE_WHEEL::LoadHandbrake(const pugi::xml_node& node, pk::RigidBody* wheel, pk::RigidBody* parent) {
    VEHICLE_WHEEL_DESC desc;
    ReadVehicleWheelHandbrake(node, &desc);
    BuildHandbrake(desc, wheel, parent);
}

// Builds the lock that holds the wheel to its parent for the handbrake. A wheel not connected to
// it keeps m_HandbrakeLock null, so users must test for that.
void VEHICLE_WHEEL::BuildHandbrake(const VEHICLE_WHEEL_DESC& desc, pk::RigidBody* wheel, pk::RigidBody* parent) {
    if (!desc.m_ConnectedToHandbrake) return;
    m_LockData = new gravikFixedConstraintData(true);
    gravikFixedConstraintData::SetBodies(parent, wheel, m_LockData);
    m_LockWrapper = pk::Ref<pk::MalleableData>(new pk::MalleableData(m_LockData, 0.01f));
    m_LockData->RemoveReference();  // the wrapper holds it
    m_HandbrakeLock = pk::Ref<pk::Constraint>(new pk::Constraint(wheel, parent, m_LockWrapper, pk::ConstraintPriority::Normal));
    // The brakes switch it on when they lock the wheel.
    m_HandbrakeLock->SetEnabled(false);
}

// Builds the whole wheel or nothing. Body and suspension failures return null, while a bad
// handbrake, torque type or force scale falls back to a usable value. The caller owns the returned
// record.
VEHICLE_WHEEL* LoadVehicleWheel(const pugi::xml_node& node, PHYSICS_MODEL* chassis) {
    auto* wheel = new VEHICLE_WHEEL();
    pk::RigidBody* parent = nullptr;
    if (const char* parentFrame = XmlGetAttribute(node, "ParentFrame")) {
        parent = chassis->FindBodyByFrame(parentFrame);
        if (!parent) Log("Vehicle| Wheel parent %s not found, using root.", parentFrame);
    }
    if (!parent) parent = chassis->GetRootBody();
    wheel->m_ParentBody = parent;
    // Each stage reads its part of the element before it builds, in the order the log has always had.
    VEHICLE_WHEEL_DESC desc;
    // The chain stops at the first failure, so a chassis without a root body never reaches
    // BuildBody, which reads the parent's collision filter.
    bool ok = parent && ReadVehicleWheelBody(node, &desc) && wheel->BuildBody(desc, parent);
    if (ok) ok = ReadVehicleWheelSuspension(node, &desc);
    if (!ok || !wheel->BuildConstraint(desc, wheel->m_Body, parent)) {
        // No listener or owner property exists yet at this point, so deleting the record leaves no
        // pointer to it on the body.
        delete wheel;
        return nullptr;
    }
    ReadVehicleWheelHandbrake(node, &desc);
    wheel->BuildHandbrake(desc, wheel->m_Body, parent);
    if (const char* torque = XmlGetAttribute(node, "Torque")) {
        // Case is ignored. An absent or unrecognised type leaves TORQUE_NONE from the record's
        // defaults.
        if (strcasecmp(torque, "default") == 0)
            wheel->m_TorqueType = VEHICLE_WHEEL::TORQUE_DEFAULT;
        else if (strcasecmp(torque, "full") == 0)
            wheel->m_TorqueType = VEHICLE_WHEEL::TORQUE_FULL;
        else
            Log("Vehicle| Unrecognised wheel torque type '%s'", torque);
    }
    if (const char* group = XmlGetAttribute(node, "DiffGroup")) wheel->m_DiffGroup = group;
    wheel->m_SubstanceFriction = XmlClassFloat(node, "SubstanceFriction", 0, 0, kMaxGrip);
    wheel->m_SteeringAngle = XmlClassFloat(node, "SteeringAngle", 0, -180, 180) * kDegToRad;
    // Negative torque is cut to 0, so -500 behaves like a missing attribute.
    wheel->m_BrakeTorque = std::max(0.0f, XmlClassFloat(node, "BrakeTorque", 0, -kMaxBrakeTorque, kMaxBrakeTorque));
    wheel->m_DriveShare = 0;
    // The default is 0, so a class that leaves out the force scale also ends with 1 through the
    // check below.
    wheel->m_ForceScale = XmlClassFloat(node, "Softness/ForceScale", 0, -kMaxGrip, kMaxGrip, true);
    if (wheel->m_ForceScale <= 0) {
        // A tyre with no contact force would sink through the ground.
        Log("Vehicle| Wheel force scale %.2f gives no contact force, using 1", wheel->m_ForceScale);
        wheel->m_ForceScale = 1;
    }
    wheel->m_MaxAccel = XmlClassFloat(node, "Softness/MaxAccel", 0, 0, kMaxAccel, true);
    // Lets code that has just the body find its record. The property is a raw address and does not
    // keep the record alive.
    wheel->m_Body->AddProperty(PROPERTY_OWNER_RECORD, reinterpret_cast<uint64_t>(wheel));
    // Created last, once nothing can fail. The record keeps a plain pointer, and the listener
    // releases itself when the body is deleted.
    wheel->m_Listener = new gravikWheelListener(wheel->m_Body);
    return wheel;
}

// --- queries -----------------------------------------------------------------------------
pm::Vec3 VEHICLE_WHEEL::GetAxle(const VEHICLE_WHEEL* wheel, float* speed) {
    pm::Vec3 axle = wheel->m_Body->GetTransform().Rotate(wheel->m_ConstraintData->GetAxleInWheel());
    // The projection on the axle leaves out yaw and tumbling, so this is the rolling spin alone.
    if (speed) *speed = pm::Vec3Dot(wheel->m_Body->GetAngularVelocity(), axle);
    return axle;
}

pm::Vec3 VEHICLE_WHEEL::GetDirection(const VEHICLE_WHEEL* wheel, float* speed) {
    pk::Transform parent = wheel->m_ParentBody->GetApproxTransform();
    // With the axle at (0, 0, -1) and up at (0, 1, 0) the cross product is (1, 0, 0), straight
    // ahead. It turns with a steered wheel and gets shorter as the axle tilts towards the parent's
    // up.
    pm::Vec3 direction = pm::Vec3Cross(GetAxle(wheel), parent.Rotate({0, 1, 0}));
    // Measured along the parent's forward axis, not along the returned direction, so the two
    // differ on a steered wheel.
    if (speed) *speed = pm::Vec3Dot(wheel->m_Body->GetLinearVelocity(), parent.Rotate({1, 0, 0}));
    return direction;
}

float VEHICLE_WHEEL::GetSuspensionStress(const VEHICLE_WHEEL* wheel) {
    if (!wheel->m_Body->GetWorld()) return 0;
    const pk::WheelData* data = wheel->m_ConstraintData;
    pk::Transform parent = wheel->m_ParentBody->GetApproxTransform();
    pm::Vec3 pivot = parent.TransformPoint(data->GetPivotInParent());
    pm::Vec3 axis = parent.Rotate(data->GetSteeringAxisInParent());
    // Height of the pivot over the wheel centre along the steering axis: positive when the wheel
    // hangs below the pivot, negative when it is pushed up.
    float d = pm::Vec3Dot(pivot - wheel->m_Body->GetApproxTransform().translation, axis);
    float minLimit = data->suspensionMin, maxLimit = data->suspensionMax;
    float stress;
    if (d < 0)
        stress = std::fabs(minLimit) < kMinLimit ? 0.0f : (d - minLimit) / std::fabs(minLimit);
    else
        stress = std::fabs(maxLimit) < kMinLimit ? 0.0f : (maxLimit - d) / std::fabs(maxLimit);
    // With limits -0.2 and 0.3, d = 0 gives 1, d = 0.15 gives 0.5 and d = -0.05 gives 0.75. Travel
    // past a limit would go negative and is held at 0.
    return std::clamp(stress, 0.0f, 1.0f);
}

float VEHICLE_WHEEL::GetContactPoint(const VEHICLE_WHEEL* wheel, pm::Vec3* point) {
    // Both a filtered load and gathered contacts are needed: the smoothed load can outlast the
    // contacts, and the average would then be the world origin.
    if (wheel->m_FilteredLoad > 0.0001f && wheel->m_Listener && wheel->m_Listener->GetCount() > 0) {
        *point = wheel->m_Listener->GetAveragePosition();
        return wheel->m_FilteredLoad;
    }
    // Without a usable contact the point is estimated one radius below the wheel centre along the
    // parent's up, and the load is reported as 0.
    pm::Vec3 up = wheel->m_ParentBody->GetApproxTransform().Rotate({0, 1, 0});
    *point = wheel->m_Body->GetApproxTransform().translation - up * wheel->m_Radius;
    return 0;
}

}  // namespace gravik
