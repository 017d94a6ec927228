/*
 * Holds a vehicle together as one unit: the chassis model, its wheels with their constraints, and
 * the action that drives them each step. It answers what the driving code asks about pedals, gears
 * and wheel speed, and moves the whole set into, out of and around the physics world. A vehicle
 * can also be fixed in place by pinning its wheels; that wish outlives a removal from the world
 * and is applied again on the next entry.
 */
#include "vehicles/vehicle_constraint.h"

#include <algorithm>

#include "physics/physics_world.h"
#include "physics/physics_model.h"
#include "platform/physics/physics.h"
#include "vehicles/truck_gear.h"
#include "vehicles/vehicle_action.h"
#include "vehicles/vehicle_wheel.h"

namespace gravik {

VEHICLE_CONSTRAINT::VEHICLE_CONSTRAINT(PHYSICS_MODEL* chassis, const TRUCK_GEAR_SET* gearSet)
    : m_GearSet(gearSet), m_Chassis(chassis), m_Action(nullptr) {
    // Made once every input is set: the action starts from the current gear.
    m_Action = new gravikVehicleAction(this);
}

VEHICLE_CONSTRAINT::~VEHICLE_CONSTRAINT() {
    // Pins hold references of their own and may still be in a world, so they go before the rest.
    if (!m_WheelPins.empty()) FixWheels(false);
    m_Action->RemoveReference();
}

// One signed pedal serves both directions: -0.7 is 0.7 of throttle in a forward gear. In automatic
// reverse the sign swaps, so the pedal that braked now drives backwards. The manual reverse mode
// does not swap.
void VEHICLE_CONSTRAINT::GetPedals(float* accelerate, float* brake) const {
    if (m_CurrentGear < 0 && m_GearboxMode == GEARBOX_AUTO) {
        *accelerate = std::max(0.0f, m_Pedal);
        *brake = std::max(0.0f, -m_Pedal);
    } else {
        *accelerate = std::max(0.0f, -m_Pedal);
        *brake = std::max(0.0f, m_Pedal);
    }
}

// Entry 0 is reverse and forward gears start at 1. A gear past the end gives the last entry: with
// five entries, gear 6 reads entry 4. Null means neutral or no gears, so callers must check first.
const TRUCK_GEAR* VEHICLE_CONSTRAINT::GetCurrentGear() const {
    if (!m_GearSet || m_GearSet->m_Gears.empty() || m_CurrentGear == 0) return nullptr;
    if (m_CurrentGear < 0) return &m_GearSet->m_Gears[0];
    size_t n = std::min(size_t(m_CurrentGear), m_GearSet->m_Gears.size() - 1);
    return &m_GearSet->m_Gears[n];
}

int VEHICLE_CONSTRAINT::GetNumGears() const {
    return m_GearSet && !m_GearSet->m_Gears.empty() ? int(m_GearSet->m_Gears.size()) - 1 : 0;
}

// Uses the bare pedal, without the crawl throttle that ApplyAction adds.
float VEHICLE_CONSTRAINT::GetEngineLoad() const {
    if (m_CurrentGear == 0) return 0;
    float accelerate, brake;
    GetPedals(&accelerate, &brake);
    return m_Action->m_EnginePower * accelerate;
}

// The average over all wheels, driven or not, in the current gear's direction. Wheels turning
// against it count as 0: in a forward gear 2, 2, -1 and 4 give 8 / 4 = 2.
float VEHICLE_CONSTRAINT::GetWheelsAngVel() const {
    if (m_Wheels.empty()) return 0;  // nothing to average
    float s = m_CurrentGear < 0 ? -1.0f : 1.0f;
    float sum = 0;
    for (const VEHICLE_WHEEL* w : m_Wheels) {
        float speed;
        VEHICLE_WHEEL::GetAxle(w, &speed);
        sum += std::max(0.0f, s * speed);
    }
    return sum / float(m_Wheels.size());
}

// Fixing adds new pins without looking for old ones, so each fix must be matched by a release
// before the next.
void VEHICLE_CONSTRAINT::FixWheels(bool fix) {
    pk::World* world = GetWorld();
    if (fix) {
        if (!world) return;
        for (VEHICLE_WHEEL* w : m_Wheels) {
            auto* data = new gravikFixedConstraintData(false);
            // The null body stands for the world: the pin holds the wheel at the pose it has now.
            gravikFixedConstraintData::SetBodies(nullptr, w->m_Body, data);
            auto* pin = new pk::Constraint(w->m_Body, nullptr, data, pk::ConstraintPriority::Normal);
            data->RemoveReference();
            world->AddConstraint(pin);
            m_WheelPins.push_back(pin);
        }
    } else {
        for (pk::Constraint* pin : m_WheelPins) {
            // A pin may already be out of its world; its reference is dropped either way.
            if (pin->GetWorld()) pin->GetWorld()->RemoveConstraint(pin);
            pin->RemoveReference();
        }
        m_WheelPins.clear();
    }
}

void VEHICLE_CONSTRAINT::SetPositionFixed(bool fixed) {
    // Keeps the property's adding and removing in pairs, and keeps the wheels from being pinned
    // twice.
    if (fixed == m_Fixed) return;
    for (pk::RigidBody* b : m_Chassis->m_Bodies) {
        if (fixed)
            b->AddProperty(PROPERTY_CAMERA_CLIP, 0);
        else
            b->RemoveProperty(PROPERTY_CAMERA_CLIP);
    }
    // Outside a world only the flag is kept, and AddToWorld sets the pins later.
    if (GetRootBody() && GetRootBody()->GetWorld()) FixWheels(fixed);
    m_Fixed = fixed;
}

void VEHICLE_CONSTRAINT::AddToWorld(pk::World* world) {
    // The chassis goes in first, and each wheel body before the constraints that use it.
    m_Chassis->AddToWorld(world);
    if (!m_Wheels.empty()) {
        world->Lock();
        for (VEHICLE_WHEEL* w : m_Wheels) {
            world->AddEntity(w->m_Body);
            w->m_Body->Activate();
            world->AddConstraint(w->m_Constraint);
            if (w->m_HandbrakeLock) world->AddConstraint(w->m_HandbrakeLock);
        }
        world->AddAction(m_Action);
        world->Unlock();
    }
    OnAddedToWorld();
    // Comes last because FixWheels finds the world through the chassis root body.
    if (m_Fixed) FixWheels(true);
}

void VEHICLE_CONSTRAINT::RemoveFromWorld() {
    // Leaves the flag set, so the vehicle is pinned again when it returns.
    if (m_Fixed) FixWheels(false);
    if (!m_Wheels.empty()) {
        pk::World* world = m_Wheels[0]->m_Body->GetWorld();
        if (!world) world = GetWorld();
        if (world) {
            world->Lock();
            // Undoes AddToWorld backwards: the action stops first, then constraints leave before
            // their wheel body, and the chassis goes last.
            world->RemoveAction(m_Action);
            for (VEHICLE_WHEEL* w : m_Wheels) {
                world->RemoveConstraint(w->m_Constraint);
                if (w->m_HandbrakeLock) world->RemoveConstraint(w->m_HandbrakeLock);
                world->RemoveEntity(w->m_Body);
            }
            world->Unlock();
        }
    }
    m_Chassis->RemoveFromWorld();
    OnRemovedFromWorld();
}

void VEHICLE_CONSTRAINT::ApplyTransform(const pm::Matrix& m, WHEEL_TRANSFORM_CALLBACK callback, void* context) {
    // The matrix is a move applied on top of the current poses, not a target pose.
    pk::Transform move = TransformFromScaledMatrix(m);
    for (VEHICLE_WHEEL* w : m_Wheels) {
        pk::Transform t = move * w->m_Body->GetTransform();
        if (callback) {
            pm::Matrix tm = t.ToMatrix();
            callback(&tm, w, context);
            // Read back because the callback may change the wheel's matrix.
            t = TransformFromScaledMatrix(tm);
        }
        w->m_Body->SetTransform(t);
        // A moved vehicle starts still: its wheels too, not only the chassis.
        w->m_Body->SetLinearVelocity({0, 0, 0});
        w->m_Body->SetAngularVelocity({0, 0, 0});
        w->m_Body->Activate();
    }
    for (pk::RigidBody* b : m_Chassis->m_Bodies) {
        b->Activate();
        b->SetLinearVelocity({0, 0, 0});
        b->SetAngularVelocity({0, 0, 0});
        // Each chassis body ends up dynamic, whatever its motion type was before.
        b->SetMotionType(pk::MotionType::Dynamic);
        b->Activate();
    }
    m_Chassis->MoveBodies(m);
}

// Deeper immersion makes automatic upshifts wait longer.
void VEHICLE_CONSTRAINT::SetImmersion(float immersion) { m_Action->m_Immersion = immersion; }
pk::RigidBody* VEHICLE_CONSTRAINT::GetRootBody() const { return m_Chassis ? m_Chassis->GetRootBody() : nullptr; }
pk::World* VEHICLE_CONSTRAINT::GetWorld() const { return GetRootBody() ? GetRootBody()->GetWorld() : nullptr; }
float VEHICLE_CONSTRAINT::GetMaxSteeringAngle() const { return m_Action->m_MaxSteeringAngle; }
// Reports 0 only during the power cut after an automatic shift, not during the delay before it.
int VEHICLE_CONSTRAINT::GetShiftReady() const { return m_Action->m_ShiftTimer <= 0 ? 1 : 0; }

}  // namespace gravik
