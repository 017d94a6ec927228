// The per-step driving of a vehicle: load sharing, steering, soft tyres, the
// automatic gearbox, the engine's power curve, drive with differentials, and
// brakes with the handbrake lock.
#pragma once

#include <vector>

#include "platform/physics/physics.h"

namespace gravik {

class VEHICLE_CONSTRAINT;

// Softens a wheel's contacts with the terrain and foliage only.
class gravikSoftContactUtil : public pk::Referenced, public pk::ContactListener, public pk::EntityListener {
public:
    gravikSoftContactUtil(pk::RigidBody* body, pk::RigidBody* other, float forceScale, float maxAcceleration);
    ~gravikSoftContactUtil() override;
    void ContactPointCallback(pk::ContactPointEvent& event) override;
    void EntityDeletedCallback(pk::RigidBody* body) override;
    float GetForceScale() const { return m_ForceScale; }
    float GetMaxAcceleration() const { return m_MaxAcceleration; }

private:
    void Detach();
    pk::RigidBody* m_Body;
    float m_ForceScale;
    float m_MaxAcceleration;
};

// Whether a plant-actor body (property 110) belongs to a broken actor; until
// the terrain's actors provide the answer no body is broken.
using BROKEN_PLANT_ACTOR_QUERY = bool (*)(const pk::RigidBody* body);
void SetBrokenPlantActorQuery(BROKEN_PLANT_ACTOR_QUERY query);

class gravikVehicleAction : public pk::Action {
public:
    explicit gravikVehicleAction(VEHICLE_CONSTRAINT* drivetrain);

    void ApplyAction(const pk::StepInfo& step) override;
    // Every wheel body, then its parent body when not yet listed.
    void GetEntities(std::vector<pk::RigidBody*>& out) override;

    void UpdateEngine(float brake, float dt);
    void ApplyDriveTorque(float accelerate, float dt);
    void ApplyBrakes(float brake);

    VEHICLE_CONSTRAINT* m_Drivetrain;
    float m_MaxSteeringAngle = 0;  // of the most-steered wheel in the last step
    float m_EnginePower = 0;       // smoothed power fraction, 0..1
    float m_ShiftTimer = 0;        // seconds; no power while above 0
    float m_Immersion = 0;         // how deep the wheels are in mud and water
    float m_ShiftDelay = 0;        // seconds left before the target gear engages
    int m_TargetGear = 0;
    float m_LastForwardSpeed = 0;  // chassis speed in the previous step
    float m_SpeedTrend = 0;        // smoothed change of it per step
    // Handbrake on, no pedal, steering where it was: the truck is left to
    // come to rest and sleep like any resting body, and any input wakes it.
    bool m_Parked = false;
    float m_LastSteeringInput = 0;
};

}  // namespace gravik
