/*
 * Makes a soft substance such as mud or water act on trucks: it finds the wheels and bodies below
 * the surface and turns their depth and motion into drag, lift and traction impulses. Update
 * rebuilds both contact lists, wheels from the trucks touching a box and bodies from the
 * registered phantoms, and puts the action into the physics world only when there is a contact.
 * The world then calls ApplyAction in its steps, which works from those lists. Surface height,
 * depth and flow all come from one callback given at construction. The script functions at the end
 * hand the same contacts to Lua, so they have to run before the next Update clears them.
 */
#include "mud/substance_action.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>

#include "engine/geometry.h"
#include "engine/xml.h"
#include "physics/physics_world.h"
#include "scripting/lua_vm.h"
#include "vehicles/truck.h"
#include "vehicles/truck_wheel_model.h"
#include "vehicles/vehicle_wheel.h"

namespace gravik {

namespace {
// Impulses are scaled by this, the parameters being tuned to it.
constexpr float kImpulseScale = 59.999996f;
constexpr float kStep = 1.0f / 60.0f;
constexpr float kPi = 3.14159265f;
// Lift never exceeds this, and is spent by that much per metre the point
// already rises in a step.
constexpr float kMaxLift = 128.0f;
constexpr float kMaxDrag = 8.0f;
// Bodies are sampled in cells of about this size (metres).
constexpr float kBodyCell = 0.8f;
// A wheel counts from this many metres under the surface, a body cell too.
constexpr float kMinPenetration = 0.01f;

float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Keeps the direction and shortens only what is too long. The division is reached only when length
// exceeds cap, so a zero vector passes through untouched for the positive caps used here.
pm::Vec3 CapLength(const pm::Vec3& v, float cap) {
    float length = pm::Vec3Length(v);
    return length > cap ? v * (cap / length) : v;
}

// Slow motion is taken from where the body actually went in the last step,
// fast motion from its velocity.
pm::Vec3 BlendedVelocity(const SUBSTANCE_MOTION& m) {
    // The vertical part is left as the plain velocity; Lift gets the upward movement separately,
    // as m_Rise.
    pm::Vec3 v = m.m_Velocity;
    float bx = Clamp01(v.x / 0.2f - 0.5f);
    float bz = Clamp01(v.z / 0.2f - 0.5f);
    v.x = (1 - bx) * m.m_Swept.x + bx * v.x;
    v.z = (1 - bz) * m.m_Swept.z + bz * v.z;
    return v;
}

// Lift for a sinking of sink metres out of fullDepth, at most kMaxLift, less
// what the upward motion already does. Without a full depth there is no lift.
float Lift(float strength, float sink, float fullDepth, float rise) {
    // Written as a negated test so that a depth that is not a number also gives no lift.
    if (!(fullDepth > 0)) return 0;
    // With strength 200, sink 0.25 and full depth 0.5 this gives 100. If the point rose 0.1 m in
    // the step, 12.8 is taken off and 87.2 remains. A rise of 1 m or more leaves nothing.
    float u = std::min(strength * std::min(std::max(0.0f, sink) / fullDepth, 1.0f), kMaxLift);
    return std::max(0.0f, u - kMaxLift * std::max(0.0f, rise));
}

// How a point fixed in the body moves: its velocity and the last step's sweep.
SUBSTANCE_MOTION MotionOf(const pk::RigidBody* body, const pm::Vec3& local, const pm::Vec3& velocity) {
    SUBSTANCE_MOTION m;
    m.m_Velocity = velocity;
    float length = 0;
    pk::Transform start = body->GetLastStepStartTransform(&length);
    // Before any step has been recorded the length is 0, and the sweep and rise keep their
    // defaults instead of being divided by it.
    if (length > 0) {
        pm::Vec3 moved = body->GetTransform().TransformPoint(local) - start.TransformPoint(local);
        m.m_Swept = moved * (1.0f / length);
        // Rise is scaled to a step of 1/60 s whatever the real length was: 0.01 m in 1/120 s
        // counts as 0.02 m, so Lift reacts alike at other step rates.
        m.m_Rise = moved.y * (kStep / length);
    }
    return m;
}

// Changes this one bit and writes the rest of the mask back, because several actions can keep
// their marks in the same property.
void SetMaskBit(pk::RigidBody* body, int32_t bit, bool on) {
    uint64_t mask = body->GetProperty(PROPERTY_SUBSTANCE_MASK, 0);
    mask = on ? mask | uint64_t(bit) : mask & ~uint64_t(bit);
    body->AddProperty(PROPERTY_SUBSTANCE_MASK, mask);
}

// True when the body carries a mark of any substance in the mask; a mask of 0 excludes nothing.
// The marks are set while contacts are collected, so an action only notices those of actions
// updated before it.
bool Excluded(const pk::RigidBody* body, int32_t mask) {
    return (body->GetProperty(PROPERTY_SUBSTANCE_MASK, 0) & uint64_t(uint32_t(mask))) != 0;
}
}  // namespace

void LoadSubstanceParams(const pugi::xml_node& node, SUBSTANCE_PARAMS* out) {
    // Far past any mud or water a truck could still move in; the lift and
    // drag are capped further on, but a number that is none would spread.
    constexpr float kMaxFriction = 10, kMaxResistance = 1e3f;
    constexpr float kMaxPushDepth = 100;  ///< (m)
    out->SubstanceFriction = XmlClassFloat(node, "SubstanceFriction", 0, 0, kMaxFriction, true);
    out->LinResistance = XmlClassFloat(node, "LinResistance", 0, 0, kMaxResistance, true);
    // A depth of 0 turns lift off for wheels and bodies alike, whatever PushResistance says.
    out->FullPushDepth = XmlClassFloat(node, "FullPushDepth", 0, 0, kMaxPushDepth, true);
    out->PushResistance = XmlClassFloat(node, "PushResistance", 0, 0, kMaxResistance, true);
}

// Works out the linear and angular impulse of one wheel for one step without touching the body.
// Slip decides the case: at radius 0.5 and 10 rad/s the rim runs at 5 m/s, so a ground speed of 3
// means spinning (slip -2) and one of 6 means rolling ahead of the rim (slip 1). Multiplying by
// turn makes a reversing wheel, with both speeds negative, come out the same way.
SUBSTANCE_WHEEL_IMPULSE ComputeWheelSubstanceImpulse(const SUBSTANCE_PARAMS& params,
                                                     const SUBSTANCE_WHEEL_CONTACT& c, float mass,
                                                     const pm::Matrix& inertia, const SUBSTANCE_MOTION& motion) {
    const float R = c.m_Radius, W = c.m_Width, p = c.m_Penetration, w = c.m_AngularSpeed, f = c.m_ForwardSpeed;
    const pm::Vec3& a = c.m_Axle;
    const pm::Vec3& d = c.m_Direction;
    const float turn = w < 0 ? -1.0f : 1.0f;
    const float rim = std::fabs(w) * R;
    const float ahead = f * turn;  // ground speed in the sense the wheel turns
    const float slip = ahead - rim;
    // A wheel of 600 kg or more gets the full impulse and one of 150 kg half of it. The floors of
    // 0.25 for linear and 0.1 for angular impulses take over below 37.5 kg and 6 kg.
    const float massRoot = std::sqrt(std::max(0.0f, mass) / 600.0f);
    const float m25 = std::clamp(massRoot, 0.25f, 1.0f);
    const float m10 = std::clamp(massRoot, 0.1f, 1.0f);
    const pm::Vec3 v = BlendedVelocity(motion);

    // Drag: along the rolling direction it grows steeply with the wheel
    // running ahead of its rim; sideways the whole tyre ploughs.
    const float vd = v.x * d.x + v.z * d.z;
    const float va = v.x * a.x + v.z * a.z;
    // A wheel deeper than its diameter ploughs no more than its own height.
    const float sunk = std::min(p, 2 * R);
    const float D = std::clamp(slip, 0.0f, 4.0f);
    // For a speed of 2, a depth of 0.2 and a width of 0.5 the rolling part is 0.2. With the wheel
    // 1 m/s ahead of its rim it becomes 3.4, and from 4 m/s, as with a locked wheel, the factor
    // stays at 65.
    pm::Vec3 L = pm::Vec3{d.x, 0, d.z} * (-vd * sunk * W * (1 + 16 * D)) - pm::Vec3{a.x, 0, a.z} * (va * sunk * kPi * R);
    // The cap covers both directions together, so it keeps the drag's heading. Mass is applied
    // after it, which means a light wheel's limit is lower too: 2 at the 0.25 floor.
    L = CapLength(L * params.LinResistance, kMaxDrag) * m25;

    // Lift, once the tyre is deeper than half the substance.
    L.y = std::max(0.0f, L.y + Lift(params.PushResistance * 2 * R * W, p - 0.5f * c.m_Depth, params.FullPushDepth,
                                      motion.m_Rise));

    // The flowing substance carries the wheel along.
    if (R > 0) L += c.m_SubstanceVelocity * (std::min(p / (2 * R), 1.0f) * R * W);

    pm::Vec3 A{0, 0, 0};
    if (ahead < rim) {
        // Spinning: the substance brakes the rim and gives some traction,
        // which fades out by 8 m/s of spin.
        const float q = rim - ahead;
        // Acts against the turning direction, reaching full strength at 0.2 m of penetration. With
        // the 2 m/s cap on the excess rim speed the brake is at most 0.4 before scaling.
        A = CapLength(a * (q * turn), 2.0f) * (-0.2f * std::min(p / 0.2f, 1.0f));
        const float fade = 1 - std::clamp((q - 2) / 6, 0.0f, 1.0f);
        const float grip = R > 0 ? std::min(p / (0.5f * R), 1.0f) : 0.0f;
        // Because of the squared fade, traction grows with spin only up to about 2.7 m/s and then
        // falls: the product of fade squared and q is 2 at q = 2, 1.25 at q = 5 and 0 from q = 8.
        // Grip is full once the wheel is half a radius deep. The sign of turn makes the push
        // follow the rim, also in reverse.
        const float T = fade * fade * q * turn * params.SubstanceFriction * c.m_SubstanceFriction * grip * W / 0.52f;
        // Unlike the drag, this uses the direction with its vertical part, so on a slope the
        // traction also pushes up or down.
        L += d * (m25 * T);
    } else if (R > 0) {
        // Rolling: nudge the rim towards the ground speed while the wheel
        // moves along its rolling direction.
        float k = f < 0 ? -slip : slip;
        // Full strength up to a depth of 0.8 radius, fading to nothing at 1.8 radii, when the
        // wheel is almost covered.
        k *= 0.001f * Clamp01(1.8f - p / R);
        const float along = std::fabs(pm::Vec3Dot(pm::Vec3Normalize(motion.m_Velocity), d)) * std::min(std::fabs(f) / 0.1f, 1.0f);
        // Movement more than 60 degrees off the rolling direction gives along below 0.5 and no
        // nudge, so a wheel sliding sideways is not spun up. At 0.75 half the nudge is left.
        k *= Clamp01((along - 0.5f) * 2);
        // The threshold skips slips up to 0.1 m/s. The inertia turns the wanted change of spin
        // about the axle into an angular impulse.
        if (std::fabs(k) > 0.0001f) A += pm::Vec3TransformNormal(a * k, inertia);
    }
    return {L * kImpulseScale, A * (kImpulseScale * m10)};
}

// --- the action --------------------------------------------------------------------------
gravikSubstanceAction::gravikSubstanceAction(SubstanceQueryCallback callback, void* userData, int32_t substanceBit,
                                             int32_t exclusionMask)
    : m_SubstanceBit(substanceBit), m_ExclusionMask(exclusionMask), m_Callback(callback), m_UserData(userData) {}

gravikSubstanceAction::~gravikSubstanceAction() { ClearContacts(); }

// Keeps a bare pointer without a reference, so a phantom must be taken out again before it is
// destroyed.
void gravikSubstanceAction::AddPhantom(pk::ShapePhantom* phantom) { m_Phantoms.push_back(phantom); }

// The last entry fills the gap, so the order of the phantoms is not kept. One that was never added
// is ignored.
void gravikSubstanceAction::RemovePhantom(pk::ShapePhantom* phantom) {
    auto it = std::find(m_Phantoms.begin(), m_Phantoms.end(), phantom);
    if (it == m_Phantoms.end()) return;
    *it = m_Phantoms.back();
    m_Phantoms.pop_back();
}

// Lets go of the phantom in three places: this action's list, its world if it is in one, and the
// caller's reference. The reference goes last because the steps before it still use the phantom,
// and the caller's pointer is nulled, so a second call does nothing.
void gravikSubstanceAction::DropPhantom(pk::ShapePhantom*& phantom) {
    if (!phantom) return;
    RemovePhantom(phantom);
    if (pk::World* world = phantom->GetWorld()) world->RemovePhantom(phantom);
    phantom->RemoveReference();
    phantom = nullptr;
}

// Undoes what CollectWheels did to the wheel. The model's reference is counted by hand, so a
// contact has to pass through here before it is erased from the list. The body is changed before
// its reference is dropped, as that may be the last one.
void gravikSubstanceAction::DropWheelContact(SUBSTANCE_WHEEL_CONTACT& c) {
    if (c.m_Body) {
        SetMaskBit(c.m_Body, m_SubstanceBit, false);
        // Kept awake only while in the substance, also when it leaves the world.
        c.m_Body->EnableDeactivation(true);
        c.m_Body.Reset();
    }
    if (c.m_Wheel) c.m_Wheel->Release();
    c.m_Wheel = nullptr;
}

void gravikSubstanceAction::DropBodyContact(SUBSTANCE_BODY_CONTACT& c) {
    if (c.m_Body) SetMaskBit(c.m_Body, m_SubstanceBit, false);
    c.m_Body.Reset();
}

void gravikSubstanceAction::ClearContacts() {
    for (SUBSTANCE_BODY_CONTACT& c : m_BodyContacts) DropBodyContact(c);
    for (SUBSTANCE_WHEEL_CONTACT& c : m_WheelContacts) DropWheelContact(c);
    m_BodyContacts.clear();
    m_WheelContacts.clear();
}

// Takes a reference on every wheel model, since ClearContacts will release one; the caller keeps
// its own. Neither the substance marks nor the bodies' deactivation are changed, and the action is
// not added to a world.
void gravikSubstanceAction::SetContactsForTesting(std::vector<SUBSTANCE_WHEEL_CONTACT> wheels,
                                                  std::vector<SUBSTANCE_BODY_CONTACT> bodies) {
    ClearContacts();
    m_WheelContacts = std::move(wheels);
    m_BodyContacts = std::move(bodies);
    for (SUBSTANCE_WHEEL_CONTACT& c : m_WheelContacts)
        if (c.m_Wheel) c.m_Wheel->AddRef();
}

// The action leaves its world and drops the old contacts before anything else, so without phantoms
// or contacts it simply stays out and the old marks are gone. Must be called again whenever
// contacts should follow the trucks, as the lists are not refreshed during steps.
void gravikSubstanceAction::Update(pk::World* world, const AABB& box) {
    if (pk::World* in = GetWorld()) in->RemoveAction(this);
    ClearContacts();
    if (m_Phantoms.empty()) return;
    CollectWheels(box);
    CollectBodies();
    if ((!m_WheelContacts.empty() || !m_BodyContacts.empty()) && world) world->AddAction(this);
}

void gravikSubstanceAction::CollectWheels(const AABB& box) {
    for (TRUCK* truck : TRUCK::GetTrucks()) {
        pk::RigidBody* root = truck->GetRootBody();
        if (!root || !root->GetWorld() || truck->m_Fixed) continue;
        AABB truckBox;
        truck->GetAabb(&truckBox);
        if (!AABB::Intersects(truckBox, box)) continue;
        // Wheels and their models are paired by index, so only the length both lists share can be
        // used.
        const size_t n = std::min(truck->m_Wheels.size(), truck->m_WheelModels.size());
        for (size_t i = 0; i < n; ++i) {
            VEHICLE_WHEEL* wheel = truck->m_Wheels[i];
            pk::RigidBody* body = wheel->m_Body;
            if (!body || Excluded(body, m_ExclusionMask)) continue;
            const pm::Vec3 centre = body->GetApproxTransform().translation;
            float surface = 0, depth = 0;
            pm::Vec3 velocity{0, 0, 0};
            if (!m_Callback({centre.x, centre.z}, &surface, &depth, &velocity, m_UserData)) continue;
            // Measured from the wheel's lowest point: with the surface at 10.0, the centre at 10.3
            // and a radius of 0.5 the wheel is 0.2 m deep.
            const float penetration = std::max(0.0f, surface - (centre.y - wheel->m_Radius));
            if (penetration < kMinPenetration) continue;
            SUBSTANCE_WHEEL_CONTACT c;
            c.m_Wheel = truck->m_WheelModels[i];
            c.m_Body = pk::Ref<pk::RigidBody>::Share(body);
            c.m_Center = centre;
            c.m_Radius = wheel->m_Radius;
            c.m_Width = wheel->m_Width;
            c.m_SubstanceFriction = wheel->m_SubstanceFriction;
            c.m_Axle = VEHICLE_WHEEL::GetAxle(wheel, &c.m_AngularSpeed);
            c.m_Direction = VEHICLE_WHEEL::GetDirection(wheel, &c.m_ForwardSpeed);
            c.m_Normal = pm::Vec3Cross(c.m_Direction, c.m_Axle);
            c.m_Penetration = penetration;
            c.m_Depth = depth;
            c.m_SubstanceVelocity = velocity;
            c.m_Wheel->AddRef();
            // The mark lets other substances exclude this wheel, and without deactivation it
            // cannot fall asleep while it is in the substance. DropWheelContact reverses both.
            SetMaskBit(body, m_SubstanceBit, true);
            body->EnableDeactivation(false);
            m_WheelContacts.push_back(std::move(c));
        }
    }
}

// Truck bodies not in an excluded substance; wheels are found by their trucks.
static bool IsBodyContactCandidate(const pk::RigidBody* body, void* exclusionMask) {
    return !Excluded(body, *static_cast<const int32_t*>(exclusionMask)) &&
           pk::GroupFilter::GetLayer(body->GetCollisionFilterInfo()) == int(LAYER_TRUCK) &&
           !body->HasProperty(PROPERTY_OWNER_RECORD);
}

// Gathers one contact per body, however many points and phantoms report it. No minimum depth is
// asked for, so a body still slightly above the surface may be listed with a negative penetration;
// ApplyBodyContact tests every cell itself.
void gravikSubstanceAction::CollectBodies() {
    for (const pk::ShapePhantom* phantom : m_Phantoms) {
        pk::World* world = phantom->GetWorld();
        if (!world) continue;
        // Points within the world's collision tolerance; the filter spares
        // the queries of bodies that would be skipped.
        phantom->GetClosestPoints(m_Points, world->GetInfo().collisionTolerance, &IsBodyContactCandidate,
                                  &m_ExclusionMask);
        for (const pk::ClosestPoint& point : m_Points) {
            pk::RigidBody* body = point.body;
            float surface = 0, depth = 0;
            pm::Vec3 velocity{0, 0, 0};
            if (!m_Callback({point.position.x, point.position.z}, &surface, &depth, &velocity, m_UserData)) continue;
            const float below = surface - point.position.y;
            auto it = std::find_if(m_BodyContacts.begin(), m_BodyContacts.end(),
                                   [&](const SUBSTANCE_BODY_CONTACT& c) { return c.m_Body.get() == body; });
            if (it != m_BodyContacts.end()) {
                it->m_Penetration = std::max(it->m_Penetration, below);
                // A running average in which later points weigh more: surfaces of 1, 2 and 4 give
                // 1.5 and then 2.75. The penetration above keeps the deepest point instead.
                it->m_SurfaceHeight = 0.5f * it->m_SurfaceHeight + 0.5f * surface;
                it->m_SubstanceVelocity = it->m_SubstanceVelocity * 0.5f + velocity * 0.5f;
                continue;
            }
            SUBSTANCE_BODY_CONTACT c;
            c.m_Body = pk::Ref<pk::RigidBody>::Share(body);
            // The identity transform gives the box in the body's own space, so it stays valid
            // while the body moves and is transformed wherever it is used.
            body->GetShape()->GetAabb(pk::Transform(), &c.m_BoxMin, &c.m_BoxMax);
            c.m_LinearVelocity = body->GetLinearVelocity();
            c.m_Penetration = below;
            c.m_SurfaceHeight = surface;
            c.m_SubstanceVelocity = velocity;
            m_BodyContacts.push_back(std::move(c));
        }
    }
}

void gravikSubstanceAction::GetEntities(std::vector<pk::RigidBody*>& out) {
    for (const SUBSTANCE_WHEEL_CONTACT& c : m_WheelContacts) out.push_back(c.m_Body);
    for (const SUBSTANCE_BODY_CONTACT& c : m_BodyContacts) out.push_back(c.m_Body);
}

// Takes the whole action out of its world, not just this body, so the remaining contacts get no
// impulses until the next Update puts it back. They stay listed for the scripts.
void gravikSubstanceAction::EntityRemoved(pk::RigidBody* body) {
    if (pk::World* world = GetWorld()) world->RemoveAction(this);
    auto wheel = std::find_if(m_WheelContacts.begin(), m_WheelContacts.end(),
                              [&](const SUBSTANCE_WHEEL_CONTACT& c) { return c.m_Body.get() == body; });
    if (wheel != m_WheelContacts.end()) {
        DropWheelContact(*wheel);
        *wheel = std::move(m_WheelContacts.back());
        m_WheelContacts.pop_back();
    }
    auto other = std::find_if(m_BodyContacts.begin(), m_BodyContacts.end(),
                              [&](const SUBSTANCE_BODY_CONTACT& c) { return c.m_Body.get() == body; });
    if (other != m_BodyContacts.end()) {
        DropBodyContact(*other);
        *other = std::move(m_BodyContacts.back());
        m_BodyContacts.pop_back();
    }
}

// A wheel's depth and speeds are those found by Update and stay fixed over the steps in between,
// while its motion is read afresh in each step. Body contacts query the surface again in every
// step.
void gravikSubstanceAction::ApplyAction(const pk::StepInfo&) {
    for (const SUBSTANCE_WHEEL_CONTACT& c : m_WheelContacts) {
        pk::RigidBody* body = c.m_Body;
        const SUBSTANCE_MOTION motion = MotionOf(body, body->GetCenterOfMassLocal(), body->GetLinearVelocity());
        const SUBSTANCE_WHEEL_IMPULSE impulse =
            ComputeWheelSubstanceImpulse(m_Params, c, body->GetMass(), body->GetInertiaWorld(), motion);
        body->Activate();
        body->ApplyAngularImpulse(impulse.m_Angular);
        body->Activate();
        body->ApplyLinearImpulse(impulse.m_Linear);
    }
    for (const SUBSTANCE_BODY_CONTACT& c : m_BodyContacts) ApplyBodyContact(c);
}

// Divides the underside of the body's box into cells and pushes at each centre that is under the
// surface, so a body sunk deeper at one end is also turned.
void gravikSubstanceAction::ApplyBodyContact(const SUBSTANCE_BODY_CONTACT& c) {
    pk::RigidBody* body = c.m_Body;
    const pm::Vec3 size = c.m_BoxMax - c.m_BoxMin;
    // Rounded down, with at least one cell: a length of 2.5 m makes 3 cells of 0.83 m, and 0.5 m
    // makes a single one.
    const int nx = std::max(1, int(size.x / kBodyCell));
    const int nz = std::max(1, int(size.z / kBodyCell));
    const float mass = std::max(0.0f, body->GetMass());
    // Each cell gets an equal share of the mass before the 600 kg scale is applied: 600 kg over 4
    // cells is 150 kg each, giving 0.5.
    const float cellMass = std::clamp(std::sqrt(mass / float(nx) / float(nz) / 600.0f), 0.25f, 1.0f);
    const pk::Transform t = body->GetTransform();
    // The bottom of the box is the side facing down.
    const float bottom = t.Rotate({0, 1, 0}).y > 0 ? c.m_BoxMin.y : c.m_BoxMax.y;
    for (int i = 0; i < nx; ++i) {
        for (int j = 0; j < nz; ++j) {
            const pm::Vec3 local{c.m_BoxMin.x + (float(i) + 0.5f) / float(nx) * size.x, bottom,
                                 c.m_BoxMin.z + (float(j) + 0.5f) / float(nz) * size.z};
            const pm::Vec3 P = t.TransformPoint(local);
            float surface = 0, depth = 0;
            pm::Vec3 velocity{0, 0, 0};
            if (!m_Callback({P.x, P.z}, &surface, &depth, &velocity, m_UserData)) continue;
            const float sunk = std::max(0.0f, surface - P.y);
            if (sunk < kMinPenetration) continue;
            // Uses the velocity at the cell itself, which includes the body's rotation, so a
            // rolling or pitching body is slowed as well.
            const SUBSTANCE_MOTION motion = MotionOf(body, local, body->GetPointVelocity(P));
            pm::Vec3 B = CapLength(BlendedVelocity(motion) * (-0.32f * m_Params.LinResistance), kMaxDrag) * cellMass;
            // The drag here has a vertical part, which resists sinking. Clamping the sum at zero
            // keeps the substance from pulling a rising body down.
            B.y = std::max(0.0f, B.y + Lift(m_Params.PushResistance * 0.64f, sunk, m_Params.FullPushDepth, motion.m_Rise));
            body->Activate();
            body->ApplyPointImpulse(B * kImpulseScale, P);
        }
    }
}

// --- scripts -----------------------------------------------------------------------------
void CallWheelSubstanceScript(LUA_VM* vm, const gravikSubstanceAction* action, float dt, const char* name,
                              SOUNDSET* soundSet) {
    const std::vector<SUBSTANCE_WHEEL_CONTACT>& contacts = action->GetWheelContacts();
    // Emptiness is tested before the function is selected, so a selected function is always
    // followed by its call with three arguments: the contacts, the sound set and the time step.
    if (contacts.empty() || !vm || !vm->SelectFunction(name)) return;
    vm->PushArray(int(contacts.size()), [&](int i) { vm->PushRegistryRef(contacts[size_t(i)].m_Wheel->m_ScriptRef); });
    vm->PushPointer(soundSet);
    vm->PushFloat(dt);
    vm->CallFunction(3);
}

void CallBodiesWaterScript(LUA_VM* vm, const gravikSubstanceAction* action, float dt, SOUNDSET* soundSet) {
    const std::vector<SUBSTANCE_BODY_CONTACT>& contacts = action->GetBodyContacts();
    if (contacts.empty() || !vm || !vm->SelectFunction("ProcessBodiesWaterEffects")) return;
    std::vector<PLANE_SEGMENT> segments;
    vm->PushArray(int(contacts.size()), [&](int i) {
        const SUBSTANCE_BODY_CONTACT& c = contacts[size_t(i)];
        const int table = vm->PushNewTable();
        vm->SetTableNumber("linVel", table, pm::Vec3Length(c.m_LinearVelocity));
        vm->SetTableVec3("linVelVector", table, c.m_LinearVelocity);
        vm->SetTableVec3("org", table, c.m_Body->GetTransform().translation);
        // The deepest point found by CollectBodies; it can be negative for a body just above the
        // surface.
        vm->SetTableNumber("depth", table, c.m_Penetration);
        vm->SetTableVec3("substanceVel", table, c.m_SubstanceVelocity);
        // Where the surface cuts the body's box.
        pm::Vec3 corners[8];
        AABB(c.m_BoxMin, c.m_BoxMax).GetCorners(corners);
        const pk::Transform t = c.m_Body->GetApproxTransform();
        for (pm::Vec3& corner : corners) corner = t.TransformPoint(corner);
        segments.clear();
        // The plane is y = m_SurfaceHeight, hence the negated distance. The corners have to be in
        // world space by now, like the surface height.
        IntersectPlaneWithBox(pm::Plane(0, 1, 0, -c.m_SurfaceHeight), corners, segments);
        vm->PushString("sliceSegments");
        vm->PushArray(int(segments.size()), [&](int s) {
            const int segment = vm->PushNewTable();
            vm->SetTableVec3("pointStart", segment, segments[size_t(s)].m_P0);
            vm->SetTableVec3("pointEnd", segment, segments[size_t(s)].m_P1);
        });
        // Takes the key and the array pushed just before it, so nothing else may be pushed between
        // them and this call.
        vm->SetTable(table);
    });
    vm->PushPointer(soundSet);
    vm->PushFloat(dt);
    vm->CallFunction(3);
}

}  // namespace gravik
