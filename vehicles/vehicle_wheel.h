// A wheel of a truck or trailer: a cylinder body hung from the chassis by a
// wheel constraint, an optional handbrake lock, and a listener gathering its
// contacts for the vehicle action's load sharing.
#pragma once

#include <cstdint>
#include <string>

#include "platform/math/math.h"
#include "platform/os/critical_section.h"
#include "platform/physics/physics.h"

namespace pugi {
class xml_node;
}

namespace gravik {

class PHYSICS_MODEL;
class gravikFixedConstraintData;
class gravikSoftContactUtil;

// Sums the wheel's contacts after the solver; dies with the wheel body.
class gravikWheelListener : public pk::Referenced, public pk::ContactListener, public pk::EntityListener {
public:
    explicit gravikWheelListener(pk::RigidBody* wheelBody);
    ~gravikWheelListener() override;
    void ContactPointCallback(pk::ContactPointEvent& event) override;
    void EntityDeletedCallback(pk::RigidBody* body) override;
    // Position sum / count; the origin without contacts.
    pm::Vec3 GetAveragePosition() const;
    uint32_t GetCount() const { return m_Count; }
    void Reset();

    pos::CriticalSection m_Lock;
    pm::Vec3 m_PositionSum = {0, 0, 0};
    uint32_t m_Count = 0;
    float m_ImpulseSum = 0;

private:
    pk::RigidBody* m_Body;
};

// What a "Wheel" element of a truck class says about the wheel's body, its
// suspension and its handbrake, read before anything is built. Lengths in
// units, angles in radians, mass in kg.
struct VEHICLE_WHEEL_DESC {
    // Body.
    float m_Width = 0;
    float m_Radius = 0;  // "Radius" less the tyre allowance of 0.04
    pm::Vec3 m_Hardpoint = {0, 0, 0};  // in the truck's own frame
    float m_Mass = 0;
    float m_Friction = 0.5f;
    // Suspension and steering.
    float m_Castor = 0;       // radians, 0..45 degrees
    float m_JointOffset = 0;  // towards the truck's middle
    float m_MinLimit = 0, m_MaxLimit = 0;  // travel along the suspension axis
    float m_Strength = 0;     // the spring's softness tau
    float m_Damping = 0;
    // Handbrake.
    bool m_ConnectedToHandbrake = false;
};

// The reading stages, in the order the loader logs them: false when the
// wheel cannot be built (the body's size or hardpoint; a mass or suspension
// number that is not finite or past any wheel).
bool ReadVehicleWheelBody(const pugi::xml_node& node, VEHICLE_WHEEL_DESC* desc);
bool ReadVehicleWheelSuspension(const pugi::xml_node& node, VEHICLE_WHEEL_DESC* desc);
void ReadVehicleWheelHandbrake(const pugi::xml_node& node, VEHICLE_WHEEL_DESC* desc);

struct VEHICLE_WHEEL {
    enum TORQUE_TYPE : int32_t { TORQUE_NONE = 0, TORQUE_DEFAULT = 1, TORQUE_FULL = 2 };
    enum : uint16_t { CONTACT_TERRAIN_HANDLED = 0x1 };

    VEHICLE_WHEEL() = default;
    ~VEHICLE_WHEEL();
    VEHICLE_WHEEL(const VEHICLE_WHEEL&) = delete;
    VEHICLE_WHEEL& operator=(const VEHICLE_WHEEL&) = delete;

    // Each stage reads its part of the element, then builds from it.
    bool LoadBody(const pugi::xml_node& node, pk::RigidBody* parent);
    bool LoadConstraint(const pugi::xml_node& node, pk::RigidBody* wheel, pk::RigidBody* parent);
    void LoadHandbrake(const pugi::xml_node& node, pk::RigidBody* wheel, pk::RigidBody* parent);
    bool BuildBody(const VEHICLE_WHEEL_DESC& desc, pk::RigidBody* parent);
    bool BuildConstraint(const VEHICLE_WHEEL_DESC& desc, pk::RigidBody* wheel, pk::RigidBody* parent);
    void BuildHandbrake(const VEHICLE_WHEEL_DESC& desc, pk::RigidBody* wheel, pk::RigidBody* parent);

    // World axle; speed: the wheel's angular velocity about it (rad/s).
    static pm::Vec3 GetAxle(const VEHICLE_WHEEL* wheel, float* speed = nullptr);
    // Rolling direction; speed: the wheel's velocity along the chassis forward axis.
    static pm::Vec3 GetDirection(const VEHICLE_WHEEL* wheel, float* speed = nullptr);
    // 1 at rest length and above, falling to 0 at either suspension limit.
    static float GetSuspensionStress(const VEHICLE_WHEEL* wheel);
    // Returns the filtered load; point: where the wheel touches the ground.
    static float GetContactPoint(const VEHICLE_WHEEL* wheel, pm::Vec3* point);

    // --- settings, from the class file ---------------------------------------------
    float m_ForceScale = 0;          // soft tyre: share of a hard contact's force, 0..1
    float m_MaxAccel = 0;            // soft tyre: acceleration limit, units/s^2 (0: none)
    float m_Width = 0;               // units
    float m_Radius = 0;              // units, the class's less 0.04
    bool m_Side = false;             // hardpoint z below 0
    float m_SubstanceFriction = 0;   // for mud and water
    float m_SteeringAngle = 0;       // radians at full lock
    float m_BrakeTorque = 0;         // N m at full pedal; 0: the pedal slows the wheel's spin by its share each step
    int32_t m_TorqueType = TORQUE_NONE;
    std::string m_DiffGroup;         // empty: none
    int32_t m_DiffGroupIndex = -1;   // set by the truck builder

    // --- what was built from them (one reference each) --------------------------------
    pk::RigidBody* m_ParentBody = nullptr;  // not held
    pk::Ref<pk::RigidBody> m_Body;
    pk::Ref<pk::WheelData> m_ConstraintData;
    pk::Ref<pk::Constraint> m_Constraint;
    pk::Ref<gravikSoftContactUtil> m_SoftContact;  // made on the first step
    pk::Ref<pk::Constraint> m_HandbrakeLock;       // none: not on the handbrake
    gravikFixedConstraintData* m_LockData = nullptr;  // held by the wrapper
    pk::Ref<pk::MalleableData> m_LockWrapper;
    gravikWheelListener* m_Listener = nullptr;     // dies with the body

    // --- per-step state, written by the vehicle action and the terrain --------------------
    float m_DriveShare = 0;      // share of the engine's torque, 0..1
    // rad/s about its axle as the step found it, before the drive and the
    // brakes: a spin past any drive shows here even once a brake stopped it
    float m_Spin = 0;
    float m_LastSpeed = 0;       // rad/s in the previous step
    float m_SmoothedAccel = 0;   // rad/s per step, smoothed
    float m_FilteredLoad = 0;    // 0..1
    float m_Load = 0;            // kg of its chassis the wheel bears standing level; set by the truck builder
    // rad/s the drive put on the wheel's spin about its axle this step, not
    // yet met by the ground's grip
    float m_DriveKick = 0;
    uint16_t m_ContactFlags = 0;
};

// A new wheel from a "Wheel" element of a truck class, hung from the chassis;
// null (logged) when it cannot be built.
VEHICLE_WHEEL* LoadVehicleWheel(const pugi::xml_node& node, PHYSICS_MODEL* chassis);

}  // namespace gravik
