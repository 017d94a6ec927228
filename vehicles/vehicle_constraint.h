// The drivetrain of a truck or trailer: the driver's inputs, the gears, the
// chassis model, the wheels and the action that turns them into forces.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/math/math.h"

namespace pk {
class World;
class RigidBody;
class Constraint;
}  // namespace pk

namespace gravik {

class PHYSICS_MODEL;
class gravikVehicleAction;
struct TRUCK_GEAR;
struct TRUCK_GEAR_SET;
struct VEHICLE_WHEEL;

class VEHICLE_CONSTRAINT {
public:
    enum GEARBOX_MODE : int32_t {
        GEARBOX_MANUAL = 0,
        GEARBOX_AUTO = 1,
        GEARBOX_REVERSE = 2,
        GEARBOX_NEUTRAL = 3,
        GEARBOX_HIGH = 4,
        GEARBOX_LOW = 5,
    };
    // Called for each wheel while a vehicle is moved; may change the new transform.
    using WHEEL_TRANSFORM_CALLBACK = void (*)(pm::Matrix* transform, VEHICLE_WHEEL* wheel, void* context);

    VEHICLE_CONSTRAINT(PHYSICS_MODEL* chassis, const TRUCK_GEAR_SET* gearSet);
    virtual ~VEHICLE_CONSTRAINT();
    VEHICLE_CONSTRAINT(const VEHICLE_CONSTRAINT&) = delete;
    VEHICLE_CONSTRAINT& operator=(const VEHICLE_CONSTRAINT&) = delete;

    virtual void OnAddedToWorld() {}
    virtual void OnRemovedFromWorld() {}

    // Negative pedal accelerates, positive brakes; the roles swap in reverse in mode 1.
    void GetPedals(float* accelerate, float* brake) const;
    const TRUCK_GEAR* GetCurrentGear() const;
    int GetNumGears() const;
    float GetEngineLoad() const;
    // Mean forward turning speed of the wheels (0 without wheels).
    float GetWheelsAngVel() const;
    void FixWheels(bool fix);
    void SetPositionFixed(bool fixed);
    void AddToWorld(pk::World* world);
    void RemoveFromWorld();
    void ApplyTransform(const pm::Matrix& m, WHEEL_TRANSFORM_CALLBACK callback = nullptr, void* context = nullptr);

    void SetCurrentGear(int gear) { m_CurrentGear = gear; }
    void SetImmersion(float immersion);
    pk::RigidBody* GetRootBody() const;
    pk::World* GetWorld() const;
    float GetMaxSteeringAngle() const;
    int GetShiftReady() const;
    int GetCurrentGearIndex() const { return m_CurrentGear; }
    gravikVehicleAction* GetAction() const { return m_Action; }

    // --- settings, from the class file ----------------------------------------------
    const TRUCK_GEAR_SET* m_GearSet;  // the gear records; not owned

    // --- the driver's inputs, written before every step ----------------------------------
    float m_SteeringInput = 0;  // -1..1
    float m_Pedal = 0;          // -1..1: negative accelerates, positive brakes
    // The drive logic's third driving input; the drivetrain keeps it and reads nothing from it.
    float m_ThirdInput = 0;
    bool m_Handbrake = false;
    bool m_DiffLock = false;
    bool m_AllWheelDrive = false;
    int32_t m_GearboxMode = GEARBOX_AUTO;

    // --- what the vehicle is made of ------------------------------------------------------
    PHYSICS_MODEL* m_Chassis;
    gravikVehicleAction* m_Action;          // one reference
    std::vector<VEHICLE_WHEEL*> m_Wheels;   // owned by the wheel models
    std::vector<pk::Constraint*> m_WheelPins;  // one reference each while fixed in a world
    int32_t m_NumDiffGroups = 0;

    // --- state ------------------------------------------------------------------------------
    int32_t m_CurrentGear = 0;  // -1 reverse, 0 neutral, 1.. forward
    bool m_Fixed = false;
};

}  // namespace gravik
