/*
 * Runs one physics step of a vehicle: it takes pedals and steering from the drivetrain, measures
 * how each wheel is loaded, picks the gear, and turns engine power and brakes into impulses on
 * wheels and chassis. ApplyAction sets the order: loads and steering, then the gear, then the
 * drive in that gear, and the brakes last, so that they act on the spin the drive leaves. Loads,
 * drive shares and engine power are smoothed from step to step and kept on the wheels and the
 * action. A separate contact listener keeps tyres soft on terrain and foliage and hard against
 * other bodies.
 */
#include "vehicles/vehicle_action.h"

#include <algorithm>
#include <cmath>

#include "physics/physics_world.h"
#include "physics/physics_model.h"
#include "vehicles/truck_gear.h"
#include "vehicles/vehicle_constraint.h"
#include "vehicles/vehicle_wheel.h"

namespace gravik {

namespace {

// Stays null until a query is set; the contact callback tests it before each call.
BROKEN_PLANT_ACTOR_QUERY g_BrokenPlantActorQuery = nullptr;

float SmoothStep(float t) { return t * t * (3.0f - 2.0f * t); }

// The engine's power at a wheel speed: rising to 1 at the optimum, falling to 0 at the maximum.
float PowerCurve(const TRUCK_GEAR& g, float x) {
    // With 0, 10 and 20 as minimum, optimum and maximum, a speed of 5 gives 0.5, 10 gives 1 and 15
    // gives 0.5 again. Equal neighbouring bounds cause no division by zero, because the branch
    // between them is then not reachable.
    if (x < g.AngVelMin) return 0;
    if (x < g.AngVelOpt) return SmoothStep((x - g.AngVelMin) / (g.AngVelOpt - g.AngVelMin));
    if (x < g.AngVelMax) return 1.0f - SmoothStep((x - g.AngVelOpt) / (g.AngVelMax - g.AngVelOpt));
    return 0;
}

// Signed: the body's local X axis counts as forward, so rolling back gives a negative speed.
float ForwardSpeed(const pk::RigidBody* body) {
    return pm::Vec3Dot(body->GetLinearVelocity(), body->GetTransform().Rotate({1, 0, 0}));
}

// The wheel's spin about its axle against the chassis (rad/s) and its moment
// of inertia about that axle.
struct AXLE_SPIN {
    pm::Vec3 axle;
    float spin;
    float inertia;
};
AXLE_SPIN SpinAgainstChassis(const VEHICLE_WHEEL* wheel) {
    const pm::Vec3 axle = VEHICLE_WHEEL::GetAxle(wheel);
    const float spin = pm::Vec3Dot(wheel->m_Body->GetAngularVelocity() - wheel->m_ParentBody->GetAngularVelocity(), axle);
    // Projects the world inertia tensor onto the axle, which gives the moment about it as long as
    // the axle has unit length.
    const float inertia = pm::Vec3Dot(axle, pm::Vec3TransformNormal(axle, wheel->m_Body->GetInertiaWorld()));
    return {axle, spin, inertia};
}

// A brake of limited strength: the torque slows the wheel's spin against the
// chassis, never turns it back, and the chassis takes the reaction. Weaker than
// the tyre's grip, it leaves the wheel rolling, so the truck stops as its brakes
// allow rather than sliding at the grip.
void ApplyBrakeTorque(VEHICLE_WHEEL* wheel, float torque) {
    const AXLE_SPIN s = SpinAgainstChassis(wheel);
    // Dividing by 60 turns the torque into the impulse of one step at 60 steps per second. The
    // second term is the impulse that uses up the whole spin: a torque of 600 offers 10, but a
    // spin of 2 with inertia 3 needs only 6, so 6 is applied.
    const float impulse = std::min(torque / 60.0f, std::fabs(s.spin) * s.inertia);
    const pm::Vec3 j = s.axle * (s.spin > 0 ? -impulse : impulse);
    wheel->m_Body->ApplyAngularImpulse(j);
    wheel->m_ParentBody->Activate();
    wheel->m_ParentBody->ApplyAngularImpulse(j * -1.0f);
}

// True when the wheel's brake torque stops its spin about the axle within one
// step: the brake holds it, and only a lock keeps the ground from turning it
// on again.
bool HeldByItsBrake(const VEHICLE_WHEEL* wheel) {
    // The full brake torque is tested, not a share set by the pedal, because the handbrake branch
    // is what asks. A wheel without brake torque does not count as held, even at rest.
    if (wheel->m_BrakeTorque <= 0) return false;
    const AXLE_SPIN s = SpinAgainstChassis(wheel);
    return std::fabs(s.spin) * s.inertia <= wheel->m_BrakeTorque / 60.0f;
}

}  // namespace

void SetBrokenPlantActorQuery(BROKEN_PLANT_ACTOR_QUERY query) { g_BrokenPlantActorQuery = query; }

// --- soft contacts -----------------------------------------------------------------------
gravikSoftContactUtil::gravikSoftContactUtil(pk::RigidBody* body, pk::RigidBody*, float forceScale,
                                             float maxAcceleration)
    : m_Body(body), m_ForceScale(forceScale), m_MaxAcceleration(maxAcceleration) {
    // The softness is set on the body as a whole; the contact callback then takes it back for
    // contacts that should be hard. The second body parameter is not used.
    m_Body->SetSoftContact(forceScale, maxAcceleration);
    m_Body->AddContactListener(this);
    m_Body->AddEntityListener(this);
}

gravikSoftContactUtil::~gravikSoftContactUtil() { Detach(); }

void gravikSoftContactUtil::Detach() {
    // The null body marks a finished detach, so the destructor may run after the body's deletion
    // callback has already been here.
    if (!m_Body) return;
    m_Body->SetSoftContact(1.0f, 0.0f);
    m_Body->RemoveContactListener(this);
    m_Body->RemoveEntityListener(this);
    m_Body = nullptr;
}

// Lets go while the body can still be reached, so that the destructor does not touch a deleted
// one.
void gravikSoftContactUtil::EntityDeletedCallback(pk::RigidBody*) { Detach(); }

void gravikSoftContactUtil::ContactPointCallback(pk::ContactPointEvent& event) {
    // Only the call before the solver can still change the contact's force scale or disable it.
    if (event.afterSolve) return;
    uint32_t a = event.bodies[0]->GetCollisionFilterInfo();
    uint32_t b = event.bodies[1]->GetCollisionFilterInfo();
    if (a == LAYER_TERRAIN || b == LAYER_TERRAIN || a == LAYER_FOLIAGE || b == LAYER_FOLIAGE) return;  // soft
    // Either body of the pair may be the plant. A broken plant gives the wheel no contact at all,
    // while an unbroken one falls through to the hard contact below.
    for (pk::RigidBody* body : event.bodies)
        if (body->HasProperty(PROPERTY_PLANT_ACTOR) && g_BrokenPlantActorQuery && g_BrokenPlantActorQuery(body)) {
            event.DisableContact();
            return;
        }
    // Anything but the ground and foliage meets the tyre hard.
    event.forceScale = 1.0f;
}

// --- the action --------------------------------------------------------------------------
gravikVehicleAction::gravikVehicleAction(VEHICLE_CONSTRAINT* drivetrain)
    : m_Drivetrain(drivetrain), m_TargetGear(drivetrain->m_CurrentGear) {}

// Wheels usually share a parent body, so the parent is searched for before it is added, to keep it
// from being listed twice.
void gravikVehicleAction::GetEntities(std::vector<pk::RigidBody*>& out) {
    for (VEHICLE_WHEEL* w : m_Drivetrain->m_Wheels) {
        out.push_back(w->m_Body);
        if (std::find(out.begin(), out.end(), w->m_ParentBody) == out.end()) out.push_back(w->m_ParentBody);
    }
}

void gravikVehicleAction::ApplyAction(const pk::StepInfo& step) {
    VEHICLE_CONSTRAINT& v = *m_Drivetrain;
    float accelerate, brake;
    v.GetPedals(&accelerate, &brake);
    if (v.m_GearSet && (v.m_GearboxMode == VEHICLE_CONSTRAINT::GEARBOX_REVERSE ||
                        v.m_GearboxMode == VEHICLE_CONSTRAINT::GEARBOX_HIGH ||
                        v.m_GearboxMode == VEHICLE_CONSTRAINT::GEARBOX_LOW))
        accelerate = std::max(accelerate, v.m_GearSet->m_CrawlAtAutoR);
    // Cleared before the early return below, so a sleeping truck does not keep the kick of its
    // last driven step.
    for (VEHICLE_WHEEL* w : v.m_Wheels) w->m_DriveKick = 0;
    // The crawl throttle above counts as a pedal here: with a crawl value over 0, the reverse,
    // high and low modes do not park the truck.
    m_Parked = v.m_Handbrake && accelerate <= 0 && brake <= 0 && v.m_SteeringInput == m_LastSteeringInput;
    m_LastSteeringInput = v.m_SteeringInput;
    const pk::RigidBody* root = v.GetRootBody();
    if (m_Parked && root && !root->IsActive()) return;  // asleep where it stands
    const float n = float(v.m_Wheels.size());
    uint32_t contacts = 0;
    float impulses = 0;
    // Read without the listeners' locks: contact callbacks do not run while actions do.
    for (VEHICLE_WHEEL* w : v.m_Wheels) {
        contacts += w->m_Listener->m_Count;
        impulses += w->m_Listener->m_ImpulseSum;
    }
    m_MaxSteeringAngle = 0;
    for (VEHICLE_WHEEL* w : v.m_Wheels) {
        float share = 0;
        // Each wheel is compared with the average wheel, and the larger of its impulse and
        // contact-count ratios wins, capped at 1. With 40 of impulse and 8 contacts over four
        // wheels, a wheel with 5 and 1 gets 0.5 from both. The threshold avoids dividing by
        // nothing when the truck is in the air.
        if (contacts > 0 && impulses > 0.0001f) {
            float impulseShare = w->m_Listener->m_ImpulseSum / (impulses / n);
            float countShare = float(w->m_Listener->m_Count) / (float(contacts) / n);
            share = std::min(1.0f, std::max(impulseShare, countShare));
        }
        // Smooths out bouncing: a wheel that leaves the ground goes from 1 to 0.6, then 0.36,
        // rather than losing its load at once.
        w->m_FilteredLoad = 0.4f * share + 0.6f * w->m_FilteredLoad;
        // Starts the sums for the next step, and so must come after both this wheel's share and
        // the totals have been read.
        w->m_Listener->Reset();
        VEHICLE_WHEEL::GetAxle(w, &w->m_Spin);

        float angle = -w->m_SteeringAngle * v.m_SteeringInput;
        w->m_ConstraintData->SetSteeringAngle(angle);
        if (!m_Parked) w->m_Body->Activate();
        // Compares magnitudes but stores the sign, turned back to that of the steering input.
        if (std::fabs(m_MaxSteeringAngle) < std::fabs(angle)) m_MaxSteeringAngle = -angle;

        // Made once, on the first step that reaches here, and only for wheels whose force scale
        // differs from 1.
        if (!w->m_SoftContact && w->m_ForceScale != 1.0f)
            w->m_SoftContact = pk::Ref<gravikSoftContactUtil>(
                new gravikSoftContactUtil(w->m_Body, nullptr, w->m_ForceScale, w->m_MaxAccel));
    }
    UpdateEngine(brake, step.deltaTime);
    // Parked, no drive turns the wheels, and the wheels' speed limit would
    // only nudge them from rest.
    if (!m_Parked) ApplyDriveTorque(accelerate, step.deltaTime);
    ApplyBrakes(brake);
}

void gravikVehicleAction::UpdateEngine(float brake, float dt) {
    VEHICLE_CONSTRAINT& v = *m_Drivetrain;
    // Counts down before the mode checks, so a power cut also runs out in manual, reverse and
    // neutral.
    m_ShiftTimer = std::max(0.0f, m_ShiftTimer - dt);
    if (!v.m_GearSet || v.m_GearSet->m_Gears.empty() || v.m_GearboxMode == VEHICLE_CONSTRAINT::GEARBOX_MANUAL) return;
    const int mode = v.m_GearboxMode;
    // Reverse and neutral engage at once, without the shift delay used further down.
    if (mode == VEHICLE_CONSTRAINT::GEARBOX_REVERSE) {
        v.m_CurrentGear = -1;
        return;
    }
    if (mode == VEHICLE_CONSTRAINT::GEARBOX_NEUTRAL) {
        v.m_CurrentGear = 0;
        return;
    }
    const bool automatic = mode == VEHICLE_CONSTRAINT::GEARBOX_AUTO;
    if (v.m_CurrentGear == 0) v.m_CurrentGear = 1;
    const int g = v.m_CurrentGear;
    int d = g;
    // GetWheelsAngVel counts only spin in the current gear's direction, so wheels turning the
    // other way also pass as slow.
    const bool slow = v.GetWheelsAngVel() < 1.0f;
    const float u = v.GetRootBody() ? ForwardSpeed(v.GetRootBody()) : 0.0f;
    m_SpeedTrend = 0.9f * m_SpeedTrend + 0.1f * (u - m_LastForwardSpeed);
    m_LastForwardSpeed = u;
    // The speed a shift costs while the drive is cut is no reason to shift
    // back: the gear goes down only while the truck gains no speed in it.
    const bool losing = m_ShiftTimer <= 0 && m_SpeedTrend <= 0;
    const auto& gears = v.m_GearSet->m_Gears;
    if (g < 0) {
        // In automatic reverse GetPedals swaps the pedals, so the brake here is the pedal that
        // drives forward. Holding it first stops the truck and then selects first gear, where the
        // same pedal becomes the throttle. The other modes leave reverse straight away.
        if (!automatic || (u > -1.0f && brake > 0.01f && slow)) d = 1;
    } else {
        const int top = v.GetNumGears();
        const int gi = std::min(g, top);
        // The gap between the two limits stops the gearbox hunting. If second gear's top speed is
        // 5, the truck shifts up to third above 5.25 and comes back only below 4.75. Entry 0 of
        // the gear list is reverse, so the gear number is also the index.
        if (u > 1.05f * gears[size_t(gi)].LinVelMax)
            d = std::min(g + 1, top);
        else if (g > 1 && u < 0.95f * gears[size_t(gi - 1)].LinVelMax && losing)
            d = g - 1;
        if (automatic && u < 1.0f && brake > 0.01f && slow) d = -1;
    }
    if (v.m_DiffLock && d >= 2) d = 2;
    if (mode == VEHICLE_CONSTRAINT::GEARBOX_LOW && d >= 1) d = 1;
    // Only a change of target restarts the delay. If the wanted gear returns to the current one
    // before the delay ends, the target follows it and the shift is dropped. In automatic, an
    // upshift at immersion 0.5 waits 0.8 + 0.8 = 1.6 seconds.
    if (d != m_TargetGear) {
        if (d > g && d >= 1)
            m_ShiftDelay = automatic ? 0.8f + 1.6f * m_Immersion : mode == VEHICLE_CONSTRAINT::GEARBOX_LOW ? 2.4f : 0.8f;
        else
            m_ShiftDelay = 0.5f;
        m_TargetGear = d;
    }
    if (v.m_CurrentGear != m_TargetGear) {
        if (m_ShiftDelay <= 0) {
            v.m_CurrentGear = m_TargetGear < 0 ? -1 : m_TargetGear;
            // Cuts the drive for half a second, during which ApplyDriveTorque holds the engine
            // power at 0.
            if (automatic) m_ShiftTimer = 0.5f;
        } else {
            m_ShiftDelay -= dt;
        }
    }
}

void gravikVehicleAction::ApplyDriveTorque(float a, float dt) {
    VEHICLE_CONSTRAINT& v = *m_Drivetrain;
    if (!v.m_GearSet || v.m_GearSet->m_Gears.empty() || dt < 0.0001f || v.m_CurrentGear == 0) return;
    const TRUCK_GEAR& gear = *v.GetCurrentGear();
    const bool reverse = v.m_CurrentGear < 0;
    pk::RigidBody* root = v.GetRootBody();
    const float chassisSpeed = root ? std::fabs(ForwardSpeed(root)) : 0.0f;
    const size_t count = v.m_Wheels.size();

    std::vector<float> speeds(count, 0.0f);
    std::vector<char> driven(count, 0);
    // A negative group count is taken as none; wheels whose group index lies outside the range
    // skip the group logic.
    std::vector<float> groupMax(size_t(std::max(0, v.m_NumDiffGroups)), 0.0f);
    float minimum = 3.4e38f, maximum = -3.4e38f, sum = 0;
    int drivenCount = 0;
    for (size_t j = 0; j < count; ++j) {
        VEHICLE_WHEEL* w = v.m_Wheels[j];
        driven[j] = w->m_TorqueType == VEHICLE_WHEEL::TORQUE_DEFAULT ||
                    (w->m_TorqueType == VEHICLE_WHEEL::TORQUE_FULL && v.m_AllWheelDrive);
        if (!driven[j]) continue;
        float s;
        VEHICLE_WHEEL::GetAxle(w, &s);
        if (reverse) s = -s;
        // Spin against the gear's direction counts as standing still, so speeds are never negative
        // below.
        s = std::max(0.0f, s);
        speeds[j] = s;
        minimum = std::min(minimum, s);
        maximum = std::max(maximum, s);
        sum += s;
        ++drivenCount;
        if (w->m_DiffGroupIndex >= 0 && size_t(w->m_DiffGroupIndex) < groupMax.size())
            groupMax[size_t(w->m_DiffGroupIndex)] = std::max(groupMax[size_t(w->m_DiffGroupIndex)], s);
    }
    if (drivenCount == 0) return;
    const float average = sum / float(drivenCount);

    std::vector<float> shares(count, 0.0f);
    float total = 0;
    for (size_t j = 0; j < count; ++j) {
        VEHICLE_WHEEL* w = v.m_Wheels[j];
        if (!driven[j]) {
            w->m_DriveShare = 0;
            continue;
        }
        const float s = speeds[j];
        // The change per step, not per second; MaxDeltaAngVel is compared with the same measure.
        const float acceleration = s - w->m_LastSpeed;
        w->m_LastSpeed = s;
        w->m_SmoothedAccel = 0.9f * w->m_SmoothedAccel + 0.1f * acceleration;
        float f;
        if (v.m_DiffLock) {
            // Locked, a wheel loses share once it runs more than 0.5 ahead of the slowest: with
            // the slowest at 4, a wheel at 5 keeps 0.5. The floor leaves each driven wheel a
            // little torque.
            f = std::max(0.01f, 1.0f - std::max(0.0f, s - (minimum + 0.5f)));
        } else {
            float lag = 0;
            // Open, the slower wheel of a group loses share, as a differential feeds the one that
            // spins: beside a wheel at 6, one at 5 lags by 0.5. Running near the gear's top speed
            // costs share only while the wheel is still speeding up.
            if (w->m_DiffGroupIndex >= 0 && size_t(w->m_DiffGroupIndex) < groupMax.size())
                lag = std::max(0.0f, groupMax[size_t(w->m_DiffGroupIndex)] - s - 0.5f);
            float overspeed = std::max(0.0f, s - (gear.AngVelMax - 1.5f));
            f = std::max(0.05f, 1.0f - (overspeed * std::max(0.0f, acceleration) + lag));
        }
        shares[j] = f / float(drivenCount);
        total += shares[j];
    }
    for (size_t j = 0; j < count; ++j) {
        VEHICLE_WHEEL* w = v.m_Wheels[j];
        // Full drive until the smoothed gain in speed reaches MaxDeltaAngVel, fading to none at
        // twice that. This holds back a wheel that spins up too fast.
        float cut = std::clamp(2.0f - std::max(0.0f, w->m_SmoothedAccel) / gear.MaxDeltaAngVel, 0.0f, 1.0f);
        float k = shares[j] / std::max(total, 0.01f) * cut;
        // Torque is taken away faster than it is given back: a rise covers 0.4 of the gap in a
        // step, a fall 0.6.
        if (w->m_DriveShare < k)
            w->m_DriveShare = 0.6f * w->m_DriveShare + 0.4f * k;
        else
            w->m_DriveShare = 0.4f * w->m_DriveShare + 0.6f * k;
    }

    if (m_ShiftTimer > 0) {
        m_EnginePower = 0;
    } else {
        m_EnginePower = 0.9f * m_EnginePower + 0.1f * PowerCurve(gear, (maximum + minimum) * 0.5f);
    }

    // Unlocked, the limit sits at least 0.5 below the fastest wheel, so that wheel is always
    // slowed a little. Locked, it stays near the average, which pulls the wheels together.
    const float limit = v.m_DiffLock ? std::min(average + 0.5f, gear.AngVelMax - 0.5f)
                                     : std::min(maximum - 0.5f, gear.AngVelMax - 0.5f);
    for (size_t j = 0; j < count; ++j) {
        VEHICLE_WHEEL* w = v.m_Wheels[j];
        pk::RigidBody* body = w->m_Body;
        pk::RigidBody* parent = w->m_ParentBody;
        const pm::Vec3 axle = VEHICLE_WHEEL::GetAxle(w);
        const pk::Transform parentTransform = parent->GetTransform();
        const pm::Vec3 up = parentTransform.Rotate({0, 1, 0});
        const pm::Vec3 direction = pm::Vec3Normalize(pm::Vec3Cross(up, axle));
        float torque = m_EnginePower * a * gear.Torque * w->m_DriveShare;
        if (reverse) torque = -torque;
        // The lock state dates from the previous step, since ApplyBrakes runs after the drive.
        if (w->m_HandbrakeLock && w->m_HandbrakeLock->IsEnabled()) torque = 0;
        pm::Vec3 chassisImpulse = {0, 0, 0}, wheelImpulse = {0, 0, 0};
        if (std::fabs(torque) > 0.0001f) {
            chassisImpulse = direction * (-torque * w->m_FilteredLoad / 60.0f);
            // A wheel without load still gets a fifth of the torque, so it can spin in the air,
            // while the push on the chassis vanishes with the load.
            wheelImpulse = axle * (torque / 60.0f) * (0.8f * w->m_FilteredLoad + 0.2f);
            // Moves the drive from the wheels to a direct push on the chassis as speed rises. At
            // chassis speed 2 with the fastest wheel at 3.5, both factors are 0.5, so the chassis
            // gets 0.25 of its impulse and the wheel keeps 0.75. Below 1.5 the truck moves by tyre
            // grip alone.
            float push = std::clamp(chassisSpeed - 1.5f, 0.0f, 1.0f) * std::clamp((maximum - 2.5f) * 0.5f, 0.01f, 1.0f);
            // In a substance the wheel has to dig its own way, with no push on the chassis.
            if (body->GetProperty(PROPERTY_SUBSTANCE_MASK, 0) != 0) push = 0;
            chassisImpulse = chassisImpulse * push;
            wheelImpulse = wheelImpulse * (1.0f - push);
        }
        body->Activate();
        body->ApplyAngularImpulse(wheelImpulse);
        const float inertia = pm::Vec3Dot(axle, pm::Vec3TransformNormal(axle, body->GetInertiaWorld()));
        // The spin about the axle that this step's drive impulse adds.
        if (inertia > 0) w->m_DriveKick = pm::Vec3Dot(wheelImpulse, axle) / inertia;
        parent->Activate();
        parent->ApplyPointImpulse(chassisImpulse, parentTransform.TransformPoint(w->m_ConstraintData->GetPivotInParent()));

        const float s = speeds[j];
        if (s > limit) {
            // The slowing grows with the square of the excess: 12 over the limit takes 0.25 * 320
            // / 60 = 1.33 rad/s per step, and from 24 on it stays at 5.33. Multiplying by the
            // inertia below makes this the same change of spin for a light or a heavy wheel.
            float b = std::min(1.0f, (s - limit) / 24.0f);
            float change = -b * b * 320.0f / 60.0f;
            if (reverse) change = -change;
            body->Activate();
            body->ApplyAngularImpulse(pm::Vec3TransformNormal(axle * change, body->GetInertiaWorld()));
        }
    }
}

void gravikVehicleAction::ApplyBrakes(float brake) {
    VEHICLE_CONSTRAINT& v = *m_Drivetrain;
    const float w = v.GetWheelsAngVel();
    for (VEHICLE_WHEEL* wheel : v.m_Wheels) {
        pk::RigidBody* body = wheel->m_Body;
        bool lock = false;
        // The handbrake goes before the pedal on wheels that have a lock; wheels without one
        // answer to the pedal only.
        if (wheel->m_HandbrakeLock && v.m_Handbrake) {
            // Wheels turning forward slowly, or backwards at any pace, take
            // the lock, and so does a wheel whose brake stops it within a
            // step: a truck rolling forward downhill at walking pace stops as
            // one rolling back does.
            lock = w < 1.0f || HeldByItsBrake(wheel);
            if (!m_Parked) body->Activate();
            // Must follow the test above, which reads the spin that this line clears.
            body->SetAngularVelocity({0, 0, 0});
        } else if (brake > 0.0001f) {
            // Without a brake torque the pedal scales the spin directly: at 0.5 it halves in each
            // step, and at 1 it stops at once.
            if (wheel->m_BrakeTorque > 0)
                ApplyBrakeTorque(wheel, brake * wheel->m_BrakeTorque);
            else
                body->SetAngularVelocity(body->GetAngularVelocity() * (1.0f - brake));
            body->Activate();
            // A harder pedal locks at higher speed: full brake below 5 rad/s, 0.6 below 3.4, and
            // half or less not at all.
            lock = brake > 0.5f && 4.0f * brake + 1.0f > w;
        }
        if (!wheel->m_HandbrakeLock) continue;
        // The pose is taken only when the lock goes on; taking it again in each step would let a
        // loaded wheel creep.
        if (lock && !wheel->m_HandbrakeLock->IsEnabled()) {
            // The lock holds the wheel where it stands now.
            gravikFixedConstraintData::SetBodies(wheel->m_ParentBody, body, wheel->m_LockData);
            wheel->m_HandbrakeLock->SetEnabled(true);
        } else if (!lock && wheel->m_HandbrakeLock->IsEnabled()) {
            wheel->m_HandbrakeLock->SetEnabled(false);
        }
    }
}

}  // namespace gravik
