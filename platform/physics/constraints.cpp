// Constraints: their data set from world-space frames, and their instances built, applied and softened on Bullet constraints.
#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <BulletDynamics/ConstraintSolver/btGeneric6DofSpring2Constraint.h>

#include <algorithm>
#include <cmath>

#include "platform/physics/bullet_impl.h"

namespace pk {

// --- constraint data -----------------------------------------------------------------
ConstraintData::~ConstraintData() = default;

// Builds a right-handed frame whose x follows the given axis and whose y is the hint with its part
// along x taken out. With x = (0,0,2) and a hint of (0,3,1), X is (0,0,1), Y comes to (0,1,0) and
// Z to (-1,0,0). The axis must have length, since it is normalised unchecked; callers test it with
// Usable first.
static Transform FrameFromAxes(const pm::Vec3& origin, const btVector3& x, const btVector3& yHint) {
    btVector3 X = x.normalized();
    btVector3 Y = yHint - X * X.dot(yHint);
    btVector3 Z;
    // A hint within about 1e-4 of the axis direction leaves nothing to normalise, so the engine
    // picks a perpendicular instead.
    if (Y.length2() < 1e-8f)
        btPlaneSpace1(X, Y, Z);
    else
        Y.normalize();
    Z = X.cross(Y);
    // The constructor takes its numbers row by row, so the three axes end up as columns and the
    // rotation carries frame coordinates outwards.
    btMatrix3x3 m(X.x(), Y.x(), Z.x(), X.y(), Y.y(), Z.y(), X.z(), Y.z(), Z.z());
    btQuaternion q;
    m.getRotation(q);
    return Transform{FromBt(q), origin};
}

static btVector3 AnyPerpendicular(const btVector3& x) {
    btVector3 y(0, 0, 0), z(0, 0, 0);
    btPlaneSpace1(x.normalized(), y, z);
    return y;
}

// Needs a length above 1e-6. NaN fails the first comparison, and components so large that their
// square overflows fail the second.
static bool Usable(const pm::Vec3& v) { return pm::Vec3LengthSq(v) > 1e-12f && std::isfinite(pm::Vec3LengthSq(v)); }

// The pivot is stored once in each body's own frame. With body a unrotated at (2,0,0), a world
// pivot of (3,0,0) becomes pivotA (1,0,0).
void BallAndSocketData::SetInWorldSpace(const Transform& a, const Transform& b, const pm::Vec3& pivot) {
    pivotA = a.Inverse().TransformPoint(pivot);
    pivotB = b.Inverse().TransformPoint(pivot);
}

// Both frames are one world frame seen from each body, so the pose passed in is the hinge's zero
// angle. An unusable axis still gives finite frames, but the data is marked invalid and Build
// refuses it.
void HingeData::SetInWorldSpace(const Transform& a, const Transform& b, const pm::Vec3& pivot, const pm::Vec3& axis) {
    Transform w = Usable(axis) ? FrameFromAxes(pivot, ToBt(axis), AnyPerpendicular(ToBt(axis))) : Transform{{0, 0, 0, 1}, pivot};
    frameA = a.Inverse() * w;
    frameB = b.Inverse() * w;
    valid = Usable(axis);
}
// Limits in the wrong order must be refused, because the engine reads a lower limit above the
// upper one as a free axis.
bool HingeData::IsValid() const {
    return valid && (!limited || minAngle <= maxAngle);
}

// The frame's x is the slide direction, and travel counts from the pose given here, where both
// frames coincide.
void PrismaticData::SetInWorldSpace(const Transform& a, const Transform& b, const pm::Vec3& pivot, const pm::Vec3& axis) {
    Transform w = Usable(axis) ? FrameFromAxes(pivot, ToBt(axis), AnyPerpendicular(ToBt(axis))) : Transform{{0, 0, 0, 1}, pivot};
    frameA = a.Inverse() * w;
    frameB = b.Inverse() * w;
    valid = Usable(axis);
}
bool PrismaticData::IsValid() const { return valid && minDistance <= maxDistance; }

void RagdollData::SetInWorldSpace(const Transform& a, const Transform& b, const pm::Vec3& pivot,
                                  const pm::Vec3& twistAxis, const pm::Vec3& planeAxis) {
    // Two parallel axes cannot define a frame. The squared sine must exceed 1e-6, an angle of
    // roughly 0.06 degrees. The usability tests come first so that no zero vector is normalised.
    bool ok = Usable(twistAxis) && Usable(planeAxis) &&
              ToBt(twistAxis).normalized().cross(ToBt(planeAxis).normalized()).length2() > 1e-6f;
    // x = twist, z = plane axis (made perpendicular to the twist).
    btVector3 x = ok ? ToBt(twistAxis) : btVector3(1, 0, 0);
    btVector3 z = ok ? ToBt(planeAxis) : btVector3(0, 0, 1);
    // FrameFromAxes works out z again as x cross y, which leaves the plane axis without its part
    // along the twist. A twist of (1,0,0) with a plane axis of (1,0,1) gives y = (0,1,0) and z =
    // (0,0,1).
    btVector3 y = z.cross(x);
    Transform w = FrameFromAxes(pivot, x, y);
    frameA = a.Inverse() * w;
    frameB = b.Inverse() * w;
    valid = ok;
}
// Values are stored unchecked; IsValid judges them when the constraint is built. A constraint
// already built takes new limits at its next Refresh, but keeps the rotation order Build chose
// from the old ones.
void RagdollData::SetLimits(float pMin, float pMax, float c, float tMin, float tMax) {
    planeMin = pMin;
    planeMax = pMax;
    cone = c;
    twistMin = tMin;
    twistMax = tMax;
}
bool RagdollData::IsValid() const {
    return valid && planeMin <= planeMax && twistMin <= twistMax && cone >= 0;
}

// Body A is the wheel and body B its parent. Suspension and steering directions are kept in the
// parent's frame only, so they stay with the parent while the wheel spins.
void WheelData::SetInWorldSpace(const Transform& wheel, const Transform& parent, const pm::Vec3& pivot,
                                const pm::Vec3& axle, const pm::Vec3& suspension, const pm::Vec3& steering) {
    Transform wi = wheel.Inverse(), pi = parent.Inverse();
    pivotA = wi.TransformPoint(pivot);
    pivotB = pi.TransformPoint(pivot);
    axleA = wi.Rotate(pm::Vec3Normalize(axle));
    axleB = pi.Rotate(pm::Vec3Normalize(axle));
    suspensionB = pi.Rotate(pm::Vec3Normalize(suspension));
    steeringB = pi.Rotate(pm::Vec3Normalize(steering));
    // Axle and suspension must not be parallel: Apply makes the axle the joint's x and derives y
    // from the suspension.
    valid = Usable(axle) && Usable(suspension) && Usable(steering) &&
            ToBt(axle).normalized().cross(ToBt(suspension).normalized()).length2() > 1e-6f;
    // The wheel's orientation relative to the parent, to rebuild the wheel's frame.
    relative = FromBt(ToBt(wi.rotation) * ToBt(parent.rotation));
}
bool WheelData::IsValid() const { return valid && suspensionMin <= suspensionMax; }
// The engine would cap this spring far below a loaded wheel's need; up to a
// strength of 1 it is stable at 60 Hz uncapped.
float WheelData::GetSpringStiffness(float wheelMass, float parentMass) const {
    // Two moving bodies count with their reduced mass. If either mass is zero, the product would
    // give no spring at all, so the larger mass stands in. A wheel of 20 and a parent of 980 give
    // 19.6; at strength 0.5 the stiffness is 0.5 * 19.6 * 3600 = 35280.
    const float reduced = wheelMass > 0 && parentMass > 0 ? wheelMass * parentMass / (wheelMass + parentMass)
                                                          : std::max(wheelMass, parentMass);
    return strength * reduced * 3600.0f;
}

// Takes the bodies' present relative pose as the one to hold: A's own frame, and the same frame
// seen from B. A null body counts as the world at identity. The raised revision tells Apply to
// move the joint's frames.
void FixedData::SetBodies(const RigidBody* a, const RigidBody* b) {
    Transform ta = a ? a->GetTransform() : Transform();
    Transform tb = b ? b->GetTransform() : Transform();
    frameA = Transform();
    frameB = tb.Inverse() * ta;
    ++revision;
}

// A wrapper holds a reference on the data it wraps until it is destroyed, so the inner data must
// not be null.
MalleableData::MalleableData(ConstraintData* in, float s) : ConstraintData(ConstraintType::Malleable), inner(in), strength(s) {
    inner->AddReference();
}
MalleableData::~MalleableData() { inner->RemoveReference(); }

BreakableData::BreakableData(ConstraintData* in, float t) : ConstraintData(ConstraintType::Breakable), inner(in), threshold(t) {
    inner->AddReference();
}
BreakableData::~BreakableData() { inner->RemoveReference(); }

// --- constraint instances --------------------------------------------------------------
Constraint::Constraint(RigidBody* a, RigidBody* b, ConstraintData* data, ConstraintPriority p)
    : m_Impl(std::make_unique<Impl>()) {
    // Body b may be null for a joint to the world; a and the data may not. The engine constraint
    // does not exist until Build runs.
    m_Impl->self = this;
    m_Impl->a = a;
    m_Impl->b = b;
    m_Impl->data = data;
    m_Impl->priority = p;
    a->AddReference();
    if (b) b->AddReference();
    data->AddReference();
}

Constraint::~Constraint() {
    m_Impl.reset();
}

Constraint::Impl::~Impl() {
    // The engine constraint refers to both rigid bodies, so it goes before the references that
    // keep them alive are released.
    delete bt;
    data->RemoveReference();
    a->RemoveReference();
    if (b) b->RemoveReference();
}

RigidBody* Constraint::GetBodyA() const { return m_Impl->a; }
RigidBody* Constraint::GetBodyB() const { return m_Impl->b; }
ConstraintData* Constraint::GetData() const { return m_Impl->data; }
World* Constraint::GetWorld() const { return m_Impl->world; }
bool Constraint::IsBroken() const { return m_Impl->broken; }

void Constraint::SetBroken(bool broken) {
    Impl& c = *m_Impl;
    // Returning when nothing changes keeps the event to real transitions.
    if (c.broken == broken) return;
    c.broken = broken;
    // A mended joint that was disabled meanwhile stays off; breaking and disabling are separate
    // flags and both must permit it.
    if (c.bt) c.bt->setEnabled(!broken && c.enabled);
    if (!broken && c.bt) {
        // Sleeping bodies are not solved, so both are woken to feel the joint again.
        c.bt->getRigidBodyA().activate(true);
        c.bt->getRigidBodyB().activate(true);
    }
    if (c.world) FireConstraintEvent(c.world, this, broken);
}

// To be called after editing the data of a constraint in use. It does nothing before Build has
// made the engine constraint.
void Constraint::Refresh() { m_Impl->Apply(); }

void Constraint::SetEnabled(bool on) {
    Impl& c = *m_Impl;
    if (c.enabled == on) return;
    c.enabled = on;
    // A broken joint only records the new flag here; SetBroken(false) uses it later.
    if (c.bt && !c.broken) c.bt->setEnabled(on);
    if (on && c.bt) {
        c.bt->getRigidBodyA().activate(true);
        c.bt->getRigidBodyB().activate(true);
    }
}

bool Constraint::IsEnabled() const { return m_Impl->enabled; }
int Constraint::GetSlipCount() const { return m_Impl->slips; }

static ConstraintData* Innermost(ConstraintData* d, MalleableData** malleable, BreakableData** breakable);

// The distance between the two results shows how far the joint is pulled apart; for a wheel it
// includes the suspension travel. Pivots are in body frames, not centre-of-mass frames, so the
// bodies' plain transforms apply. Without a body b its pivot is already in world space. Both
// pointers must be valid.
void Constraint::GetPivotsInWorld(pm::Vec3* onA, pm::Vec3* onB) const {
    MalleableData* mal = nullptr;
    BreakableData* brk = nullptr;
    ConstraintData* d = Innermost(m_Impl->data, &mal, &brk);
    pm::Vec3 a{0, 0, 0}, b{0, 0, 0};
    switch (d->GetType()) {
        case ConstraintType::BallAndSocket:
            a = static_cast<BallAndSocketData*>(d)->pivotA;
            b = static_cast<BallAndSocketData*>(d)->pivotB;
            break;
        case ConstraintType::Hinge:
            a = static_cast<HingeData*>(d)->frameA.translation;
            b = static_cast<HingeData*>(d)->frameB.translation;
            break;
        case ConstraintType::Prismatic:
            a = static_cast<PrismaticData*>(d)->frameA.translation;
            b = static_cast<PrismaticData*>(d)->frameB.translation;
            break;
        case ConstraintType::Ragdoll:
            a = static_cast<RagdollData*>(d)->frameA.translation;
            b = static_cast<RagdollData*>(d)->frameB.translation;
            break;
        case ConstraintType::Wheel:
            a = static_cast<WheelData*>(d)->pivotA;
            b = static_cast<WheelData*>(d)->pivotB;
            break;
        case ConstraintType::Fixed:
            a = static_cast<FixedData*>(d)->frameA.translation;
            b = static_cast<FixedData*>(d)->frameB.translation;
            break;
        default:
            break;
    }
    *onA = m_Impl->a->GetTransform().TransformPoint(a);
    *onB = m_Impl->b ? m_Impl->b->GetTransform().TransformPoint(b) : b;
}

// Raises the small inertia components of the bodies reachable from root, so that no component of a
// dynamic one is below its largest divided by factor. A factor under 1 would lift the floor above
// the largest, so it is refused.
void OptimizeInertiasOfConstraintTree(const std::vector<Constraint*>& constraints, RigidBody* root, float factor) {
    if (!root || factor < 1.0f) return;
    std::vector<RigidBody*> tree{root};
    // The list grows while it is walked, hence the index: push_back may invalidate iterators. The
    // search for known bodies makes loops of constraints end.
    for (size_t i = 0; i < tree.size(); ++i)
        for (Constraint* c : constraints) {
            RigidBody* other = c->GetBodyA() == tree[i] ? c->GetBodyB() : c->GetBodyB() == tree[i] ? c->GetBodyA() : nullptr;
            if (other && std::find(tree.begin(), tree.end(), other) == tree.end()) tree.push_back(other);
        }
    for (RigidBody* body : tree) {
        RigidBody::Impl* b = body->GetImpl();
        // The walk passes through bodies that are not dynamic, but their inertia is left alone.
        if (b->motion != MotionType::Dynamic) continue;
        btVector3 in = b->rb->getLocalInertia();
        // With inertia (10, 2, 0.5) and a factor of 5 the floor is 2, and the result is (10, 2,
        // 2).
        float floor = std::max(in.x(), std::max(in.y(), in.z())) / factor;
        in.setMax(btVector3(floor, floor, floor));
        b->inertia = FromBt(in);
        b->inertiaGiven = true;
        b->rb->setMassProps(b->mass, in);
        // The world-space inverse inertia is cached by the engine and must be recomputed from the
        // new diagonal.
        b->rb->updateInertiaTensor();
    }
}

// Follows wrappers down to the real joint. The two outputs are written only when such a wrapper is
// met, so callers start them at null; with two of one kind nested, the inner one is reported.
static ConstraintData* Innermost(ConstraintData* d, MalleableData** malleable, BreakableData** breakable) {
    for (;;) {
        if (d->GetType() == ConstraintType::Malleable) {
            *malleable = static_cast<MalleableData*>(d);
            d = static_cast<MalleableData*>(d)->inner;
        } else if (d->GetType() == ConstraintType::Breakable) {
            *breakable = static_cast<BreakableData*>(d);
            d = static_cast<BreakableData*>(d)->inner;
        } else {
            return d;
        }
    }
}

// Frames given in a body's own frame, moved into Bullet's centre-of-mass frame.
static btTransform InCom(const RigidBody* body, const Transform& f) {
    // Without a body the frame is in world space and passes unchanged. Otherwise only the origin
    // shifts, as Bullet's axes stay parallel to the body's: a centre of mass at (0,1,0) turns a
    // pivot at (0,1.5,0) into (0,0.5,0).
    if (!body) return ToBt(f);
    return btTransform(btQuaternion::getIdentity(), -ToBt(body->GetCenterOfMassLocal())) * ToBt(f);
}
static btVector3 InCom(const RigidBody* body, const pm::Vec3& p) {
    return body ? ToBt(p - body->GetCenterOfMassLocal()) : ToBt(p);
}

// Lower above upper is the engine's sign for an unlimited axis. Axes 0 to 2 are linear and 3 to 5
// angular.
static void SetFree(btGeneric6DofSpring2Constraint* c, int axis) { c->setLimit(axis, 1, -1); }

// Creates the engine constraint and the limits that stay fixed; Apply must follow for the frames,
// limits and motors that may change. It overwrites bt without deleting it, so bt must be null on
// entry. On false, no constraint was made.
bool Constraint::Impl::Build() {
    MalleableData* mal = nullptr;
    BreakableData* brk = nullptr;
    ConstraintData* d = Innermost(data, &mal, &brk);
    if (!d->IsValid()) {
        ReportError("Invalid constraint data (type %d)", int(d->GetType()));
        return false;
    }
    btRigidBody& ra = *a->GetImpl()->rb;
    btRigidBody& rbB = b ? *b->GetImpl()->rb : btTypedConstraint::getFixedBody();
    btGeneric6DofSpring2Constraint* g = nullptr;
    switch (d->GetType()) {
        case ConstraintType::BallAndSocket: {
            auto* s = static_cast<BallAndSocketData*>(d);
            if (!mal) {
                bt = new btPoint2PointConstraint(ra, rbB, InCom(a, s->pivotA), InCom(b, s->pivotB));
                break;
            }
            // Softened joints need per-axis springs: the same joint as a 6-dof one.
            Transform fa{{0, 0, 0, 1}, s->pivotA}, fb{{0, 0, 0, 1}, s->pivotB};
            // The bodies go in as B, then A, so that the joint's offsets and angles measure A
            // relative to B. The engine's body B is therefore this layer's body A, which Apply and
            // CheckSlip rely on.
            g = new btGeneric6DofSpring2Constraint(rbB, ra, InCom(b, fb), InCom(a, fa));
            g->setLinearLowerLimit(btVector3(0, 0, 0));
            g->setLinearUpperLimit(btVector3(0, 0, 0));
            for (int i = 3; i < 6; ++i) SetFree(g, i);
            break;
        }
        case ConstraintType::Hinge: {
            auto* s = static_cast<HingeData*>(d);
            g = new btGeneric6DofSpring2Constraint(rbB, ra, InCom(b, s->frameB), InCom(a, s->frameA));
            g->setLinearLowerLimit(btVector3(0, 0, 0));
            g->setLinearUpperLimit(btVector3(0, 0, 0));
            // The hinge turns about the frame's x, axis 3, whose limits and motor are set in
            // Apply.
            g->setLimit(4, 0, 0);
            g->setLimit(5, 0, 0);
            break;
        }
        case ConstraintType::Prismatic: {
            auto* s = static_cast<PrismaticData*>(d);
            g = new btGeneric6DofSpring2Constraint(rbB, ra, InCom(b, s->frameB), InCom(a, s->frameA));
            g->setLimit(1, 0, 0);
            g->setLimit(2, 0, 0);
            g->setAngularLowerLimit(btVector3(0, 0, 0));
            g->setAngularUpperLimit(btVector3(0, 0, 0));
            break;
        }
        case ConstraintType::Ragdoll: {
            auto* s = static_cast<RagdollData*>(d);
            // The angles are taken one after another, and the middle one
            // cannot reach a quarter turn: the middle is the angle held
            // closest, and the cone's swing comes last, so a joint swinging to
            // its quarter-turn limit (a trailer folding round on its drawbar)
            // stays well defined there and its twist stays its own.
            const float twist = std::max(-s->twistMin, s->twistMax);
            // The plane swing can never exceed the cone, because Apply clips it to the cone as
            // well.
            const float plane = std::min(s->cone, std::max(-s->planeMin, s->planeMax));
            // The middle letter is the angle with the smallest range. With a cone of 1.5 and a
            // plane of 0.5, a twist of 0.3 gives ZXY and a twist of 1 gives XZY; with twist 1 and
            // both others at 0.5, the cone itself is in the middle, XYZ.
            const RotateOrder order = twist <= s->cone && twist <= plane ? RO_ZXY : plane < s->cone ? RO_XZY : RO_XYZ;
            g = new btGeneric6DofSpring2Constraint(rbB, ra, InCom(b, s->frameB), InCom(a, s->frameA), order);
            g->setLinearLowerLimit(btVector3(0, 0, 0));
            g->setLinearUpperLimit(btVector3(0, 0, 0));
            break;
        }
        case ConstraintType::Wheel:
        case ConstraintType::Fixed: {
            // The identity frames are placeholders until the first Apply sets the real ones.
            g = new btGeneric6DofSpring2Constraint(rbB, ra, btTransform::getIdentity(), btTransform::getIdentity());
            if (d->GetType() == ConstraintType::Fixed) {
                auto* s = static_cast<FixedData*>(d);
                g->setLinearLowerLimit(btVector3(0, 0, 0));
                g->setLinearUpperLimit(btVector3(0, 0, 0));
                if (s->angularOnly)
                    for (int i = 0; i < 3; ++i) SetFree(g, i);
                g->setAngularLowerLimit(btVector3(0, 0, 0));
                g->setAngularUpperLimit(btVector3(0, 0, 0));
                // A revision no fresh data carries, so the first Apply sets the frames.
                appliedRevision = ~0u;
            } else {
                auto* s = static_cast<WheelData*>(d);
                // The frame has x along the axle, y along the suspension. The wheel may move only
                // along y, on the spring, and spin freely about x; the other angles are held so
                // that it follows the parent's steered frame.
                g->setLimit(0, 0, 0);
                g->setLimit(2, 0, 0);
                SetFree(g, 3);
                g->setLimit(4, 0, 0);
                g->setLimit(5, 0, 0);
                float ma = a->GetMass(), mb = b ? b->GetMass() : 0.0f;
                float reduced = ma > 0 && mb > 0 ? ma * mb / (ma + mb) : std::max(ma, mb);
                g->enableSpring(1, true);
                // The last argument lets the engine cap the stiffness, used only above strength 1.
                // Stiffness and damping come from the masses at build time; Apply does not renew
                // them.
                g->setStiffness(1, s->GetSpringStiffness(ma, mb), s->strength > 1.0f);
                g->setDamping(1, s->damping * reduced * 60.0f);
                g->setEquilibriumPoint(1, 0);
                // NaN equals nothing, so the first Apply cannot take the steering as unchanged.
                appliedSteering = NAN;
            }
            break;
        }
        default:
            ReportError("Unknown constraint type %d", int(d->GetType()));
            return false;
    }
    if (g) {
        bt = g;
        // What the joint holds rigidly, for softening by a malleable wrapper.
        for (int i = 0; i < 6; ++i) {
            float lo, hi;
            if (i < 3) {
                lo = g->getTranslationalLimitMotor()->m_lowerLimit[i];
                hi = g->getTranslationalLimitMotor()->m_upperLimit[i];
            } else {
                lo = g->getRotationalLimitMotor(i - 3)->m_loLimit;
                hi = g->getRotationalLimitMotor(i - 3)->m_hiLimit;
            }
            // Equal limits mean a held axis. A softened ball joint, for instance, records axes 0
            // to 2 at 0 and skips 3 to 5, whose limits are 1 and -1.
            locked[i] = lo == hi;
            lockValue[i] = lo;
        }
    }
    // The threshold is an impulse, so the force it corresponds to depends on the step length.
    if (brk) bt->setBreakingImpulseThreshold(brk->threshold);
    bt->setUserConstraintPtr(this);  // the world's solver finds compliant rows through it
    inner = d;
    malleable = mal;
    appliedStrength = NAN;
    return true;
}

// Drives one axis as a spring-damper towards target, an angle on axes 3 to 5 and a distance on
// axis 0. Switching it off leaves the old parameters in place, unused.
static void ApplyMotor(btGeneric6DofSpring2Constraint* g, int axis, bool on, const SpringDamperMotor& m, float target) {
    g->enableSpring(axis, on);
    if (!on) return;
    g->setStiffness(axis, m.spring);
    g->setDamping(axis, m.damping);
    g->setEquilibriumPoint(axis, target);
}

// Re-reads what may change while the constraint is in use.
void Constraint::Impl::Apply() {
    if (!bt || !inner) return;
    // Null only for the plain ball joint, which has nothing to re-read; the cases below that use g
    // are all built as 6-dof joints.
    auto* g = bt->getConstraintType() == D6_SPRING_2_CONSTRAINT_TYPE ? static_cast<btGeneric6DofSpring2Constraint*>(bt) : nullptr;
    switch (inner->GetType()) {
        case ConstraintType::Hinge: {
            auto* s = static_cast<HingeData*>(inner);
            if (s->limited)
                g->setLimit(3, s->minAngle, s->maxAngle);
            else
                SetFree(g, 3);
            ApplyMotor(g, 3, s->hasMotor && s->motorActive, s->motor, s->motorTarget);
            break;
        }
        case ConstraintType::Prismatic: {
            auto* s = static_cast<PrismaticData*>(inner);
            // Only when both ends are beyond 1e30 is the slide free; one finite end is enough to
            // set limits.
            if (s->minDistance > -1e30f || s->maxDistance < 1e30f)
                g->setLimit(0, s->minDistance, s->maxDistance);
            else
                SetFree(g, 0);
            ApplyMotor(g, 0, s->hasMotor && s->motorActive, s->motor, s->motorTarget);
            break;
        }
        case ConstraintType::Ragdoll: {
            auto* s = static_cast<RagdollData*>(inner);
            g->setLimit(3, s->twistMin, s->twistMax);
            g->setLimit(4, -s->cone, s->cone);
            // With a cone of 0.5 and plane limits of -0.2 and 0.9, the range becomes -0.2 to 0.5.
            g->setLimit(5, std::max(-s->cone, s->planeMin), std::min(s->cone, s->planeMax));
            for (int i = 0; i < 3; ++i)
                ApplyMotor(g, 3 + i, s->hasAxisMotor[i] && s->motorActive, s->motors[i], (&s->motorTargets.x)[i]);
            break;
        }
        case ConstraintType::Wheel: {
            auto* s = static_cast<WheelData*>(inner);
            // An unchanged angle leaves the wheel untouched, suspension limits included, and lets
            // it sleep.
            if (appliedSteering == s->steeringAngle) break;
            appliedSteering = s->steeringAngle;
            btQuaternion steer(ToBt(s->steeringB).normalized(), s->steeringAngle);
            btVector3 x = quatRotate(steer, ToBt(s->axleB));
            // The frame on the parent: x the steered axle, y the suspension.
            Transform fb = FrameFromAxes(s->pivotB, x, ToBt(s->suspensionB));
            // The wheel's side is derived from the unsteered frame while the parent's side is
            // turned. The difference is the steering error the solver removes by turning the
            // wheel; taking the steered frame for both would cancel it.
            Transform fb0 = FrameFromAxes(s->pivotB, ToBt(s->axleB), ToBt(s->suspensionB));
            Transform fa{FromBt(ToBt(s->relative) * ToBt(fb0.rotation)), s->pivotA};
            g->setFrames(InCom(b, fb), InCom(a, fa));
            g->setLimit(1, s->suspensionMin, s->suspensionMax);
            // This is the wheel, as the bodies were passed in swapped; asleep, it would not follow
            // the new angle.
            bt->getRigidBodyB().activate(true);
            break;
        }
        case ConstraintType::Fixed: {
            auto* s = static_cast<FixedData*>(inner);
            if (appliedRevision == s->revision) break;
            appliedRevision = s->revision;
            g->setFrames(InCom(b, s->frameB), InCom(a, s->frameA));
            break;
        }
        default:
            break;
    }
    // Softening reads the masses, step length and solver settings only when the strength changes,
    // or on the first Apply, where the NaN from Build forces it.
    if (malleable && g && appliedStrength != malleable->strength) {
        appliedStrength = malleable->strength;
        Soften(g, std::clamp(appliedStrength, 0.0f, 1.0f));
    }
    if (malleable && g && enabled && !broken) CheckSlip(g);
}

// A malleable joint: every rigidly held axis becomes a spring-damper with the
// strength's share of the stiffness a rigid joint corrects with (tau of the
// error per step in each solver iteration), taken for the heavier of the two
// bodies: a joint that holds a wheel to its chassis must carry the chassis'
// load, not only the wheel's. The spring is solved implicitly (a compliant
// row, see the world's solver), so it stays stable however light the other
// body is. Past kSlip of error the joint gives way: it takes the present pose
// as its own and counts a slip, so its angle never wraps.
void Constraint::Impl::Soften(btGeneric6DofSpring2Constraint* g, float s) {
    WorldInfo defaults;
    const WorldInfo& wi = world ? world->GetInfo() : defaults;
    float dt = world ? world->GetLastStepLength() : 1.0f / 60.0f;
    // Four iterations with a tau of 0.6 at 1/60 s give 4 * 0.6 * 3600 = 8640 per unit of mass.
    float perStep = float(std::max(1, wi.solverIterations)) * wi.solverTau / (dt * dt);
    float mass = std::max(a->GetMass(), b ? b->GetMass() : 0.0f);
    auto meanInertia = [](const RigidBody* r) {
        if (!r || r->GetMass() <= 0) return 0.0f;
        pm::Matrix m = r->GetInertiaWorld();
        // The trace of the tensor does not change as the body turns, so neither does this mean.
        return (m._11 + m._22 + m._33) / 3.0f;
    };
    float inertia = std::max(meanInertia(a), meanInertia(b));
    for (int i = 0; i < 6; ++i) {
        if (!locked[i]) continue;
        g->enableSpring(i, false);
        if (s <= 0.0f) {
            // No strength holds nothing (a spring of zero stiffness would divide by zero).
            g->setLimit(i, 1.0f, -1.0f);
            compliance[i < 3 ? 0 : 1] = 0;
            continue;
        }
        // Puts back the limit that an earlier strength of zero may have opened.
        g->setLimit(i, lockValue[i], lockValue[i]);
        // Full strength, or no mass to scale by, keeps the axis rigid: no compliance, and an error
        // share of 0.2 at a tau of 0.6.
        if (s >= 1.0f || (i < 3 ? mass : inertia) <= 0) {
            g->setParam(BT_CONSTRAINT_STOP_ERP, 0.2f * wi.solverTau / 0.6f, i);
            compliance[i < 3 ? 0 : 1] = 0;
            continue;
        }
        float m = i < 3 ? mass : inertia;
        // With strength 0.5, mass 100 and 8640 per step, k is 432000 and c about 13145. At 1/60 s
        // the row then takes back 7200 / 20345, about 0.35 of the error, with a compliance of
        // about 0.0029.
        float k = s * m * perStep;
        float c = 2.0f * std::sqrt(k * m);  // critically damped for the heavier body
        // Implicit spring: the row takes back hk/(hk+c) of the error per step and
        // gives 1/(h(hk+c)) of velocity per unit of impulse.
        g->setParam(BT_CONSTRAINT_STOP_ERP, dt * k / (dt * k + c), i);
        // One slot serves three axes, since those of a group share the same mass or inertia and so
        // the same result.
        compliance[i < 3 ? 0 : 1] = 1.0f / (dt * (dt * k + c));
    }
}

// A malleable joint held past its give takes its present pose as its own.
void Constraint::Impl::CheckSlip(btGeneric6DofSpring2Constraint* g) {
    // With no compliance in either group the joint is rigid or holds nothing, so there is no give
    // to exceed.
    if (compliance[0] <= 0 && compliance[1] <= 0) return;
    // Offsets and angles are cached in the constraint and must be brought up to the bodies'
    // present poses before they are read.
    g->calculateTransforms();
    bool slipped = false;
    for (int i = 0; i < 6 && !slipped; ++i) {
        if (!locked[i]) continue;
        float value = i < 3 ? g->getRelativePivotPosition(i) : g->getAngle(i - 3);
        // A linear axis 0.6 units off slips, one 0.4 off does not. One axis past its bound is
        // enough for the whole joint.
        slipped = std::fabs(value - lockValue[i]) > (i < 3 ? kSlipDistance : kSlipAngle);
    }
    if (!slipped) return;
    // The joint frame on this layer's body A, in world space. Expressed in the other body it
    // becomes that side's new frame, so both coincide and the error falls to zero. The data keeps
    // its old frames, which return when Apply next sets them, as after a steering change or a new
    // revision.
    btTransform onA = g->getRigidBodyB().getWorldTransform() * g->getFrameOffsetB();
    g->setFrames(g->getRigidBodyA().getWorldTransform().inverse() * onA, g->getFrameOffsetB());
    ++slips;
}

}  // namespace pk
