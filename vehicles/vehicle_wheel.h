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

struct VEHICLE_WHEEL {
    enum TORQUE_TYPE : int32_t { TORQUE_NONE = 0, TORQUE_DEFAULT = 1, TORQUE_FULL = 2 };
    enum : uint16_t { CONTACT_TERRAIN_HANDLED = 0x1 };

    VEHICLE_WHEEL() = default;
    ~VEHICLE_WHEEL();
    VEHICLE_WHEEL(const VEHICLE_WHEEL&) = delete;
    VEHICLE_WHEEL& operator=(const VEHICLE_WHEEL&) = delete;

    bool LoadBody(const pugi::xml_node& node, pk::RigidBody* parent);
    bool LoadConstraint(const pugi::xml_node& node, pk::RigidBody* wheel, pk::RigidBody* parent);
    void LoadHandbrake(const pugi::xml_node& node, pk::RigidBody* wheel, pk::RigidBody* parent);

    // World axle; speed: the wheel's angular velocity about it (rad/s).
    static pm::Vec3 GetAxle(const VEHICLE_WHEEL* wheel, float* speed = nullptr);
    // Rolling direction; speed: the wheel's velocity along the chassis forward axis.
    static pm::Vec3 GetDirection(const VEHICLE_WHEEL* wheel, float* speed = nullptr);
    // 1 at rest length and above, falling to 0 at either suspension limit.
    static float GetSuspensionStress(const VEHICLE_WHEEL* wheel);
    // Returns the filtered load; point: where the wheel touches the ground.
    static float GetContactPoint(const VEHICLE_WHEEL* wheel, pm::Vec3* point);

    pk::RigidBody* m_ParentBody = nullptr;
    pk::RigidBody* m_Body = nullptr;
    pk::WheelData* m_ConstraintData = nullptr;
    pk::Constraint* m_Constraint = nullptr;
    float m_ForceScale = 0;
    float m_MaxAccel = 0;
    gravikSoftContactUtil* m_SoftContact = nullptr;
    float m_Width = 0;
    float m_Radius = 0;
    bool m_Side = false;  // hardpoint z below 0
    float m_SubstanceFriction = 0;
    float m_SteeringAngle = 0;  // radians
    int32_t m_TorqueType = TORQUE_NONE;
    std::string m_DiffGroup;  // empty: none
    int32_t m_DiffGroupIndex = -1;
    pk::Constraint* m_HandbrakeLock = nullptr;
    gravikFixedConstraintData* m_LockData = nullptr;  // held by the wrapper
    pk::MalleableData* m_LockWrapper = nullptr;
    float m_DriveShare = 0;
    float m_LastSpeed = 0;
    float m_SmoothedAccel = 0;
    gravikWheelListener* m_Listener = nullptr;
    float m_FilteredLoad = 0;
    uint16_t m_ContactFlags = 0;
};

// A new wheel from a "Wheel" element of a truck class, hung from the chassis;
// null (logged) when it cannot be built.
VEHICLE_WHEEL* LoadVehicleWheel(const pugi::xml_node& node, PHYSICS_MODEL* chassis);

}  // namespace gravik
