// Rigid bodies, actions and phantoms.
#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <BulletDynamics/ConstraintSolver/btGeneric6DofSpring2Constraint.h>

#include <algorithm>
#include <cmath>

#include "platform/physics/bullet_impl.h"

namespace pk {

// Takes out the first match only, so an entry added twice needs removing twice; an absent one is
// ignored. The rest keep their order.
template <class T>
static void RemoveOne(std::vector<T>& v, const T& x) {
    auto it = std::find(v.begin(), v.end(), x);
    if (it != v.end()) v.erase(it);
}

// --- rigid bodies -------------------------------------------------------------------
btTransform RigidBody::Impl::ComFromBody(const Transform& t) const {
    // The engine's frame has its origin at the centre of mass and the body's own axes. An unturned
    // body at (10, 0, 0) with com (0, 1, 0) has its engine frame at (10, 1, 0).
    return ToBt(t) * btTransform(btQuaternion::getIdentity(), ToBt(com));
}

// The inverse of ComFromBody, valid only with the same com that placed the body.
Transform RigidBody::Impl::BodyFromCom(const btTransform& t) const {
    return FromBt(t * btTransform(btQuaternion::getIdentity(), -ToBt(com)));
}

// Brings the engine body in line with motion. Both type flags are cleared first, so a body may go
// from any type to any other.
void RigidBody::Impl::ApplyMotionType() {
    int flags = rb->getCollisionFlags() & ~(btCollisionObject::CF_STATIC_OBJECT | btCollisionObject::CF_KINEMATIC_OBJECT);
    switch (motion) {
        case MotionType::Dynamic: {
            // A given inertia wins; otherwise the shape works one out for the present mass.
            btVector3 in = ToBt(inertiaGiven ? inertia : shape->ComputeInertia(mass));
            rb->setCollisionFlags(flags);
            rb->setMassProps(mass, in);
            // setMassProps changes only the local inertia; the world tensor is a stored copy and
            // has to be worked out again.
            rb->updateInertiaTensor();
            // forceActivationState is needed here because setActivationState will not leave
            // DISABLE_DEACTIVATION, the state a keyframed body comes from.
            rb->forceActivationState(neverSleeps ? DISABLE_DEACTIVATION : ACTIVE_TAG);
            rb->setDeactivationTime(0);
            break;
        }
        case MotionType::Fixed:
            rb->setCollisionFlags(flags | btCollisionObject::CF_STATIC_OBJECT);
            rb->setMassProps(0, btVector3(0, 0, 0));
            rb->setLinearVelocity(btVector3(0, 0, 0));
            rb->setAngularVelocity(btVector3(0, 0, 0));
            rb->updateInertiaTensor();
            rb->forceActivationState(ISLAND_SLEEPING);
            break;
        case MotionType::Keyframed:
            rb->setCollisionFlags(flags | btCollisionObject::CF_KINEMATIC_OBJECT);
            rb->setMassProps(0, btVector3(0, 0, 0));
            rb->updateInertiaTensor();
            rb->forceActivationState(DISABLE_DEACTIVATION);
            break;
    }
}

// Chooses the engine shape for the present com. The body's pose is left to the caller, who must
// set it again afterwards, since com may have changed and with it the meaning of the engine's
// transform.
void RigidBody::Impl::Rebuild() {
    btCollisionShape* cs = shape->GetImpl()->shape;
    btTransform t = rb->getWorldTransform();
    Transform body = BodyFromCom(t);
    // The engine body points at the old wrapper until setCollisionShape below, so its shape must
    // not be used in between. Deleting a compound leaves its child shapes alone.
    delete comWrap;
    comWrap = nullptr;
    const btVector3& placement = shape->GetImpl()->placement;
    if (!placement.isZero()) {
        // A heightfield's grid is centred in the engine: the body's engine
        // frame sits at its centre. Only fixed bodies carry heightfields.
        com = FromBt(placement);
    } else if (com.x != 0 || com.y != 0 || com.z != 0) {
        // The engine turns a body about its shape's origin, so a wrapper shifts the shape by -com
        // to bring the centre of mass there.
        comWrap = new btCompoundShape(false, 1);
        comWrap->addChildShape(btTransform(btQuaternion::getIdentity(), -ToBt(com)), cs);
        cs = comWrap;
    }
    rb->setCollisionShape(cs);
    (void)body;
}

// Wakes a sleeping body. An awake one keeps its count towards sleep unless
// it is really set moving: the same velocity set again every step (a held
// wheel's) is no motion and lets a resting body sleep.
static void Wake(btRigidBody* rb, bool moved) {
    if (moved || !rb->isActive()) rb->activate(true);
}

// A push wakes the body; a zero one is no push at all and leaves it as it
// is, asleep or counting towards sleep (a parked truck's drivetrain pushes
// nothing every step). False for a zero push.
static bool Push(btRigidBody* rb, const btVector3& impulse) {
    if (impulse.fuzzyZero()) return false;
    rb->activate(true);
    return true;
}

// Copies the info into Impl and makes a massless engine body; Rebuild then fits the shape, the
// pose is set, and ApplyMotionType gives mass and flags. The body is put in no world here.
RigidBody::RigidBody(const RigidBodyInfo& info) : m_Impl(std::make_unique<Impl>()) {
    Impl& b = *m_Impl;
    b.self = this;
    b.shape = info.shape;
    b.shape->AddReference();
    b.motion = info.motion;
    // A mass that is zero, negative or not a number becomes 1, so SetMass can divide by it and a
    // later switch to Dynamic has a mass to use.
    b.mass = info.mass > 0 ? info.mass : 1.0f;
    b.com = info.centerOfMass;
    b.inertia = info.inertia;
    // All three axes must be positive: (1, 1, 0) counts as not given and the shape's inertia is
    // used.
    b.inertiaGiven = info.inertia.x > 0 && info.inertia.y > 0 && info.inertia.z > 0;
    b.linearDamping = info.linearDamping;
    b.angularDamping = info.angularDamping;
    b.friction = info.friction;
    b.restitution = info.restitution;
    b.neverSleeps = !info.enableDeactivation;
    // Mass 0 stands until ApplyMotionType. With no motion state, the engine body's world transform
    // is where the pose is kept.
    btRigidBody::btRigidBodyConstructionInfo ci(0, nullptr, info.shape->GetImpl()->shape);
    ci.m_friction = info.friction;
    ci.m_restitution = info.restitution;
    // The engine's own damping stays at zero; the damping setters and getters work on Impl's
    // values alone.
    ci.m_linearDamping = 0;
    ci.m_angularDamping = 0;
    b.rb = new btRigidBody(ci);
    b.rb->setUserPointer(this);
    b.rb->setUserIndex(kKindBody);
    b.rb->setUserIndex2(int(info.collisionFilterInfo));
    // Contacts with the inner edges of a heightfield or a mesh are turned to its surface.
    if (info.shape->GetImpl()->edges)
        b.rb->setCollisionFlags(b.rb->getCollisionFlags() | btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK);
    // Has to come before ComFromBody, because a heightfield replaces com with its placement.
    b.Rebuild();
    btTransform t = b.ComFromBody(info.transform);
    b.rb->setWorldTransform(t);
    // Both transforms are set together, so that the engine sees no movement between an old pose
    // and this one.
    b.rb->setInterpolationWorldTransform(t);
    b.previous = t;
    b.ApplyMotionType();
    // Comes after ApplyMotionType, which clears a fixed body's velocities; any given for a fixed
    // body are dropped.
    if (info.motion == MotionType::Dynamic) {
        b.rb->setLinearVelocity(ToBt(info.linearVelocity));
        b.rb->setAngularVelocity(ToBt(info.angularVelocity));
    } else if (info.motion == MotionType::Keyframed) {
        b.keyLinear = ToBt(info.linearVelocity);
        b.keyAngular = ToBt(info.angularVelocity);
    }
    if (info.rollingFrictionMultiplier > 0) b.rb->setRollingFriction(info.rollingFrictionMultiplier);
    // A body sleeps once it and everything touching it have been all but
    // still for two seconds: a parked truck then stays exactly where it
    // stands, while one still rolling or sliding slowly stays awake.
    b.rb->setSleepingThresholds(kSleepLinear, kSleepAngular);
}

// Listeners are called while the body is still whole, from a copy of the list so that one may
// remove itself in the call. The engine body is deleted before the wrapper it points to, and the
// shape's reference is let go last.
RigidBody::~RigidBody() {
    auto listeners = m_Impl->entityListeners;
    for (EntityListener* l : listeners) l->EntityDeletedCallback(this);
    delete m_Impl->rb;
    delete m_Impl->comWrap;
    m_Impl->shape->RemoveReference();
}

World* RigidBody::GetWorld() const { return m_Impl->world; }
Shape* RigidBody::GetShape() const { return m_Impl->shape; }
MotionType RigidBody::GetMotionType() const { return m_Impl->motion; }

void RigidBody::SetMotionType(MotionType type) {
    if (m_Impl->motion == type) return;
    m_Impl->motion = type;
    // Velocities kept for an earlier keyframed spell must not return with the next one.
    m_Impl->keyLinear = m_Impl->keyAngular = btVector3(0, 0, 0);
    m_Impl->ApplyMotionType();
    // The engine sorts static and moving bodies when they are added, so a change of type means
    // entering the world again.
    if (m_Impl->world) ReAddBody(m_Impl->world, m_Impl.get());
}

Transform RigidBody::GetTransform() const { return m_Impl->BodyFromCom(m_Impl->rb->getWorldTransform()); }
pm::Vec3 RigidBody::GetPosition() const { return GetTransform().translation; }
// The body's frame and the engine's differ by a shift only, so the rotation needs no conversion.
pm::Quat RigidBody::GetRotation() const { return FromBt(m_Impl->rb->getWorldTransform().getRotation()); }

void RigidBody::SetTransform(const Transform& t) {
    Impl& b = *m_Impl;
    btTransform c = b.ComFromBody(t);
    b.rb->setWorldTransform(c);
    b.rb->setInterpolationWorldTransform(c);
    // Marks previous as out of date: GetApproxTransform and GetLastStepStartTransform then give
    // the new pose and do not reach back across the jump.
    b.stamp = 0;
    if (b.world) {
        // Refreshes the bounding box now, so that queries made before the next step find the body
        // in its new place.
        BulletWorldOf(b.world)->updateSingleAabb(b.rb);
        if (b.motion != MotionType::Fixed) b.rb->activate(true);
    }
}

// The pose at the world's current time, blended between the start and the end of the last step. A
// body without a world, or whose stamp is not the latest step's, gives its exact pose.
Transform RigidBody::GetApproxTransform() const {
    const Impl& b = *m_Impl;
    if (!b.world || b.stamp == 0 || b.stamp != StepCountOf(b.world)) return GetTransform();
    double len = b.world->GetLastStepLength();
    // The fraction of the last step gone by: with a step of 0.02 ending at 1.00 and a current time
    // of 0.99, (0.99 - 0.98) / 0.02 = 0.5. Times outside the step are clamped to its ends.
    double t = (b.world->GetCurrentTime() - (b.world->GetCurrentPsiTime() - len)) / len;
    float f = float(std::clamp(t, 0.0, 1.0));
    const btTransform& cur = b.rb->getWorldTransform();
    btTransform mix;
    // The blend is made on the centre of mass, about which a free body spins, and is turned into
    // the body's frame only at the end.
    mix.setOrigin(lerp(b.previous.getOrigin(), cur.getOrigin(), f));
    mix.setRotation(slerp(b.previous.getRotation(), cur.getRotation(), f));
    return b.BodyFromCom(mix);
}

// Gives the pose before the last completed step and that step's length. A length of 0 tells the
// caller that the body has no such pose and that the present one was returned. stepLength may be
// null.
Transform RigidBody::GetLastStepStartTransform(float* stepLength) const {
    const Impl& b = *m_Impl;
    float length = 0;
    // Bodies stamp the step they move in before it runs; inside a step's
    // actions the completed one is the step before.
    if (b.world && b.stamp != 0 && b.stamp == CompletedStepOf(b.world, &length)) {
        if (stepLength) *stepLength = length;
        return b.BodyFromCom(b.previous);
    }
    if (stepLength) *stepLength = 0;
    return GetTransform();
}

pm::Vec3 RigidBody::GetCenterOfMassLocal() const { return m_Impl->com; }
pm::Vec3 RigidBody::GetCenterOfMassInWorld() const { return FromBt(m_Impl->rb->getCenterOfMassPosition()); }

// Moves the centre of mass without moving the body. The pose is read under the old com and set
// again under the new: a body at x = 10 whose com goes from 0 to 1 in x stays at 10 while its
// engine frame goes to 11.
void RigidBody::SetCenterOfMassLocal(const pm::Vec3& com) {
    Transform body = GetTransform();
    m_Impl->com = com;
    m_Impl->Rebuild();
    SetTransform(body);
    if (m_Impl->world) ReAddBody(m_Impl->world, m_Impl.get());
}

// Fixed and keyframed bodies report 0, though their mass is kept for a return to Dynamic.
float RigidBody::GetMass() const { return m_Impl->motion == MotionType::Dynamic ? m_Impl->mass : 0.0f; }

void RigidBody::SetMass(float mass) {
    // Written this way round so that a NaN is refused along with zero and negative masses.
    if (!(mass > 0)) return;
    // Inertia grows in proportion to mass: from 2 to 3 a given inertia is multiplied by 1.5. One
    // that was not given is computed afresh in ApplyMotionType.
    if (m_Impl->inertiaGiven) m_Impl->inertia = m_Impl->inertia * (mass / m_Impl->mass);
    m_Impl->mass = mass;
    // This also wakes a sleeping body and restarts its count towards sleep.
    if (m_Impl->motion == MotionType::Dynamic) m_Impl->ApplyMotionType();
}

// The inertia tensors passed in are symmetric, so row or column order makes no difference. The
// fourth row and column stay those of the identity.
static pm::Matrix From3x3(const btMatrix3x3& m) {
    pm::Matrix r = pm::MatrixIdentity();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = m[i][j];
    return r;
}

pm::Matrix RigidBody::GetInertiaInvWorld() const { return From3x3(m_Impl->rb->getInvInertiaTensorWorld()); }
pm::Matrix RigidBody::GetInertiaWorld() const {
    // Without mass the inverse tensor is zero and cannot be inverted, so the 3x3 part is returned
    // as zero.
    if (m_Impl->motion != MotionType::Dynamic) {
        pm::Matrix z = pm::MatrixIdentity();
        z._11 = z._22 = z._33 = 0;
        return z;
    }
    return From3x3(m_Impl->rb->getInvInertiaTensorWorld().inverse());
}

// For a keyframed body this is the velocity asked for, kept in Impl; the engine derives its own
// for kinematic bodies from how they moved.
pm::Vec3 RigidBody::GetLinearVelocity() const {
    return m_Impl->motion == MotionType::Keyframed ? FromBt(m_Impl->keyLinear) : FromBt(m_Impl->rb->getLinearVelocity());
}
pm::Vec3 RigidBody::GetAngularVelocity() const {
    return m_Impl->motion == MotionType::Keyframed ? FromBt(m_Impl->keyAngular) : FromBt(m_Impl->rb->getAngularVelocity());
}
// The centre's velocity plus spin cross offset: a spin of 2 about z, at a point 3 along x from the
// centre, adds 6 along y. p is in world space.
pm::Vec3 RigidBody::GetPointVelocity(const pm::Vec3& p) const {
    btVector3 rel = ToBt(p) - m_Impl->rb->getCenterOfMassPosition();
    return GetLinearVelocity() + FromBt(ToBt(GetAngularVelocity()).cross(rel));
}

void RigidBody::SetLinearVelocity(const pm::Vec3& v) {
    if (m_Impl->motion == MotionType::Keyframed) m_Impl->keyLinear = ToBt(v);
    if (m_Impl->motion == MotionType::Fixed) return;
    // Measured before the new velocity is stored, or the difference would come out as zero and
    // Wake would miss a real change.
    btVector3 change = ToBt(v) - m_Impl->rb->getLinearVelocity();
    m_Impl->rb->setLinearVelocity(ToBt(v));
    Wake(m_Impl->rb, change.length() > kSleepLinear);
}
void RigidBody::SetAngularVelocity(const pm::Vec3& w) {
    if (m_Impl->motion == MotionType::Keyframed) m_Impl->keyAngular = ToBt(w);
    if (m_Impl->motion == MotionType::Fixed) return;
    btVector3 change = ToBt(w) - m_Impl->rb->getAngularVelocity();
    m_Impl->rb->setAngularVelocity(ToBt(w));
    Wake(m_Impl->rb, change.length() > kSleepAngular);
}

void RigidBody::ApplyLinearImpulse(const pm::Vec3& i) {
    if (m_Impl->motion != MotionType::Dynamic || !Push(m_Impl->rb, ToBt(i))) return;
    m_Impl->rb->applyCentralImpulse(ToBt(i));
}
void RigidBody::ApplyAngularImpulse(const pm::Vec3& i) {
    if (m_Impl->motion != MotionType::Dynamic || !Push(m_Impl->rb, ToBt(i))) return;
    m_Impl->rb->applyTorqueImpulse(ToBt(i));
}
// i and p are in world space; the engine wants the point relative to the centre of mass, and an
// offset there adds spin.
void RigidBody::ApplyPointImpulse(const pm::Vec3& i, const pm::Vec3& p) {
    if (m_Impl->motion != MotionType::Dynamic || !Push(m_Impl->rb, ToBt(i))) return;
    m_Impl->rb->applyImpulse(ToBt(i), ToBt(p) - m_Impl->rb->getCenterOfMassPosition());
}
// A force over dt becomes an impulse: 100 for 0.02 s is 2. It changes the velocity at once and
// does not wait in the engine's force total; the two below work alike.
void RigidBody::ApplyForce(float dt, const pm::Vec3& f) { ApplyLinearImpulse(f * dt); }
void RigidBody::ApplyForceAt(float dt, const pm::Vec3& f, const pm::Vec3& p) { ApplyPointImpulse(f * dt, p); }
void RigidBody::ApplyTorque(float dt, const pm::Vec3& t) { ApplyAngularImpulse(t * dt); }

// Finds the velocities that would carry the body to the target in one step of 1 / invDt: 0.5 away
// at invDt 50 gives 25. The body is not moved here, and a fixed one is left alone.
void RigidBody::ApplyHardKeyFrame(const pm::Vec3& position, const pm::Quat& rotation, float invDt) {
    Impl& b = *m_Impl;
    Transform target{rotation, position};
    // Compared as centre-of-mass frames, since that is the point a linear velocity belongs to.
    btTransform to = b.ComFromBody(target);
    const btTransform& from = b.rb->getWorldTransform();
    btVector3 lin = (to.getOrigin() - from.getOrigin()) * invDt;
    btVector3 axis;
    btScalar angle;
    // Yields the turn between the two rotations as one axis and angle, so axis * angle * invDt is
    // an angular velocity.
    btTransformUtil::calculateDiffAxisAngleQuaternion(from.getRotation(), to.getRotation(), axis, angle);
    btVector3 ang = axis * angle * invDt;
    if (b.motion == MotionType::Keyframed) {
        b.keyLinear = lin;
        b.keyAngular = ang;
    } else if (b.motion == MotionType::Dynamic) {
        b.rb->setLinearVelocity(lin);
        b.rb->setAngularVelocity(ang);
        b.rb->activate(true);
    }
}

float RigidBody::GetLinearDamping() const { return m_Impl->linearDamping; }
float RigidBody::GetAngularDamping() const { return m_Impl->angularDamping; }
void RigidBody::SetLinearDamping(float d) { m_Impl->linearDamping = d; }
void RigidBody::SetAngularDamping(float d) { m_Impl->angularDamping = d; }
float RigidBody::GetFriction() const { return m_Impl->friction; }
void RigidBody::SetFriction(float f) {
    m_Impl->friction = f;
    m_Impl->rb->setFriction(f);
}
float RigidBody::GetRestitution() const { return m_Impl->restitution; }
void RigidBody::SetRestitution(float r) {
    m_Impl->restitution = r;
    m_Impl->rb->setRestitution(r);
}

bool RigidBody::IsActive() const { return m_Impl->motion != MotionType::Fixed && m_Impl->rb->isActive(); }
void RigidBody::Activate() {
    if (m_Impl->motion != MotionType::Fixed) m_Impl->rb->activate(true);
}
void RigidBody::RequestDeactivation() {
    // setActivationState leaves DISABLE_DEACTIVATION as it is, so a body barred from sleeping
    // stays awake despite the request.
    if (m_Impl->motion == MotionType::Dynamic) m_Impl->rb->setActivationState(ISLAND_SLEEPING);
}
void RigidBody::EnableDeactivation(bool on) {
    Impl& b = *m_Impl;
    b.neverSleeps = !on;
    // The choice is remembered in neverSleeps, and ApplyMotionType takes it up when the body
    // becomes Dynamic.
    if (b.motion != MotionType::Dynamic) return;
    if (!on) {
        b.rb->forceActivationState(DISABLE_DEACTIVATION);
    } else if (b.rb->getActivationState() == DISABLE_DEACTIVATION) {
        // Reached only when sleep was barred, so a body already asleep is not woken by allowing it
        // again. The count towards sleep starts from zero.
        b.rb->forceActivationState(ACTIVE_TAG);
        b.rb->setDeactivationTime(0);
    }
}
bool RigidBody::IsDeactivationEnabled() const { return !m_Impl->neverSleeps; }

uint32_t RigidBody::GetCollisionFilterInfo() const { return FilterOf(m_Impl->rb); }
void RigidBody::SetCollisionFilterInfo(uint32_t info) {
    m_Impl->rb->setUserIndex2(int(info));
    // Existing pairs were made under the old word: refilter now.
    if (m_Impl->world) ReAddBody(m_Impl->world, m_Impl.get());
}

// Keys stay unique: an existing key has its value replaced, which lets the lookups stop at the
// first match.
void RigidBody::AddProperty(uint32_t key, uint64_t value) {
    for (auto& p : m_Impl->properties)
        if (p.first == key) {
            p.second = value;
            return;
        }
    m_Impl->properties.emplace_back(key, value);
}
bool RigidBody::HasProperty(uint32_t key) const {
    for (const auto& p : m_Impl->properties)
        if (p.first == key) return true;
    return false;
}
uint64_t RigidBody::GetProperty(uint32_t key, uint64_t fallback) const {
    for (const auto& p : m_Impl->properties)
        if (p.first == key) return p.second;
    return fallback;
}
void RigidBody::RemoveProperty(uint32_t key) {
    auto& v = m_Impl->properties;
    v.erase(std::remove_if(v.begin(), v.end(), [key](const auto& p) { return p.first == key; }), v.end());
}

// Duplicates are not filtered out. The world's contact flag is refreshed on each change while the
// body is in a world.
void RigidBody::AddContactListener(ContactListener* l) {
    m_Impl->contactListeners.push_back(l);
    if (m_Impl->world) RefreshContactFlagOf(m_Impl->world);
}
void RigidBody::RemoveContactListener(ContactListener* l) {
    RemoveOne(m_Impl->contactListeners, l);
    if (m_Impl->world) RefreshContactFlagOf(m_Impl->world);
}
void RigidBody::AddEntityListener(EntityListener* l) { m_Impl->entityListeners.push_back(l); }
void RigidBody::RemoveEntityListener(EntityListener* l) { RemoveOne(m_Impl->entityListeners, l); }

void RigidBody::AddActivationListener(ActivationListener* l) {
    // The first listener sets wasActive to the present state, so that changes are measured from
    // now and not from an older value.
    if (m_Impl->activationListeners.empty()) m_Impl->wasActive = IsActive();
    m_Impl->activationListeners.push_back(l);
}
void RigidBody::RemoveActivationListener(ActivationListener* l) { RemoveOne(m_Impl->activationListeners, l); }

void RigidBody::SetSoftContact(float forceScale, float maxAcceleration) {
    // 1.5 is stored as 1 and -1 as 0; maxAcceleration is kept as given.
    m_Impl->softScale = std::clamp(forceScale, 0.0f, 1.0f);
    m_Impl->softMaxAcc = maxAcceleration;
    if (m_Impl->world) RefreshContactFlagOf(m_Impl->world);
}

void RigidBody::SetGripsAllRound(bool on) { m_Impl->rb->setUserIndex3(on ? kGripsAllRound : 0); }

void RigidBody::SetContinuousCollision(bool on) {
    btVector3 c;
    btScalar r;
    m_Impl->rb->getCollisionShape()->getBoundingSphere(c, r);
    m_Impl->rb->setCcdMotionThreshold(on ? r * 0.5f : 0);
    m_Impl->rb->setCcdSweptSphereRadius(on ? r * 0.5f : 0);
}

// The pose of a in b's frame, both at the world's current time: unturned bodies at x = 5 and x = 3
// give 2.
Transform GetRelativeTransform(const RigidBody* a, const RigidBody* b) {
    return b->GetApproxTransform().Inverse() * a->GetApproxTransform();
}

// --- actions ------------------------------------------------------------------------
Action::~Action() = default;

// --- phantoms -------------------------------------------------------------------------
void GhostObject::addOverlappingObjectInternal(btBroadphaseProxy* other, btBroadphaseProxy* self) {
    // The base class ignores an object already on its list, so only a changed count is a new
    // overlap worth reporting.
    int before = getNumOverlappingObjects();
    btPairCachingGhostObject::addOverlappingObjectInternal(other, self);
    if (getNumOverlappingObjects() == before) return;
    RigidBody* body = BodyOf(static_cast<btCollisionObject*>(other->m_clientObject));
    if (!body) return;
    // A copy, so that a listener may add or remove listeners from inside its callback.
    auto listeners = phantom->GetImpl()->listeners;
    for (PhantomListener* l : listeners) l->OverlapAdded(phantom, body);
}

void GhostObject::removeOverlappingObjectInternal(btBroadphaseProxy* other, btDispatcher* d, btBroadphaseProxy* self) {
    // As on entry, an unchanged count means the object was not on the list and there is nothing to
    // report.
    int before = getNumOverlappingObjects();
    btPairCachingGhostObject::removeOverlappingObjectInternal(other, d, self);
    if (getNumOverlappingObjects() == before) return;
    RigidBody* body = BodyOf(static_cast<btCollisionObject*>(other->m_clientObject));
    if (!body) return;
    auto listeners = phantom->GetImpl()->listeners;
    for (PhantomListener* l : listeners) l->OverlapRemoved(phantom, body);
}

// The ghost goes first because it points at box or shape. AabbPhantom fills the former and
// ShapePhantom the latter, whose reference is returned here.
Phantom::Impl::~Impl() {
    delete ghost;
    delete box;
    if (shape) shape->RemoveReference();
}

Phantom::Phantom(std::unique_ptr<Impl> impl) : m_Impl(std::move(impl)) {
    m_Impl->self = this;
    // The overlap callbacks go through this pointer, so it must be set before the ghost enters a
    // world.
    m_Impl->ghost->phantom = this;
    m_Impl->ghost->setUserPointer(this);
    m_Impl->ghost->setUserIndex(kKindPhantom);
    // Overlaps are still found, but bodies pass through without being pushed.
    m_Impl->ghost->setCollisionFlags(m_Impl->ghost->getCollisionFlags() | btCollisionObject::CF_NO_CONTACT_RESPONSE);
}
Phantom::~Phantom() = default;

World* Phantom::GetWorld() const { return m_Impl->world; }
uint32_t Phantom::GetCollisionFilterInfo() const { return FilterOf(m_Impl->ghost); }
void Phantom::SetCollisionFilterInfo(uint32_t info) {
    m_Impl->ghost->setUserIndex2(int(info));
    if (m_Impl->world) {
        btDiscreteDynamicsWorld* w = BulletWorldOf(m_Impl->world);
        // Taken out and put back so that its pairs are made anew under the new filter word.
        w->removeCollisionObject(m_Impl->ghost);
        w->addCollisionObject(m_Impl->ghost, btBroadphaseProxy::SensorTrigger, btBroadphaseProxy::AllFilter);
    }
}

// Overlap here means bounding boxes, as the broadphase finds them: a listed body need not touch
// the shape itself. Objects that are not rigid bodies are left out.
std::vector<RigidBody*> Phantom::GetOverlappingBodies() const {
    std::vector<RigidBody*> out;
    for (int i = 0; i < m_Impl->ghost->getNumOverlappingObjects(); ++i)
        if (RigidBody* b = BodyOf(m_Impl->ghost->getOverlappingObject(i))) out.push_back(b);
    return out;
}

void Phantom::AddPhantomListener(PhantomListener* l) { m_Impl->listeners.push_back(l); }
void Phantom::RemovePhantomListener(PhantomListener* l) { RemoveOne(m_Impl->listeners, l); }

// The base constructor already works on the ghost, so it is made here first; the derived
// constructors add shape and pose.
static std::unique_ptr<Phantom::Impl> NewPhantom(uint32_t filterInfo) {
    auto impl = std::make_unique<Phantom::Impl>();
    impl->ghost = new GhostObject();
    impl->ghost->setUserIndex2(int(filterInfo));
    return impl;
}

// min and max are kept as given for GetAabb, while the ghost gets a centred box: (0, 0, 0) to (4,
// 2, 0) has half extents (2, 1, 0.001) and its centre at (2, 1, 0).
static void PlaceAabb(Phantom::Impl& p, const pm::Vec3& mn, const pm::Vec3& mx) {
    p.min = mn;
    p.max = mx;
    btVector3 half = (ToBt(mx) - ToBt(mn)) * 0.5f;
    // Keeps a flat or inverted box from having zero or negative extents.
    half.setMax(btVector3(0.001f, 0.001f, 0.001f));
    // The ghost holds the old box until setCollisionShape, so nothing may query it in between.
    delete p.box;
    p.box = new btBoxShape(half);
    p.box->setMargin(0);
    p.ghost->setCollisionShape(p.box);
    p.ghost->setWorldTransform(btTransform(btQuaternion::getIdentity(), (ToBt(mn) + ToBt(mx)) * 0.5f));
}

AabbPhantom::AabbPhantom(const pm::Vec3& mn, const pm::Vec3& mx, uint32_t filterInfo) : Phantom(NewPhantom(filterInfo)) {
    PlaceAabb(*m_Impl, mn, mx);
}

void AabbPhantom::SetAabb(const pm::Vec3& mn, const pm::Vec3& mx) {
    PlaceAabb(*m_Impl, mn, mx);
    if (m_Impl->world) {
        btDiscreteDynamicsWorld* w = BulletWorldOf(m_Impl->world);
        w->updateSingleAabb(m_Impl->ghost);
        // Pairs are worked out now, so that the overlap list fits the new box without waiting for
        // a step.
        w->getBroadphase()->calculateOverlappingPairs(w->getDispatcher());
    }
}

void AabbPhantom::GetAabb(pm::Vec3* mn, pm::Vec3* mx) const {
    *mn = m_Impl->min;
    *mx = m_Impl->max;
}

// The reference taken here is given back in the Impl's destructor. No centre-of-mass shift applies
// to a phantom: its transform is the shape's own.
ShapePhantom::ShapePhantom(Shape* shape, const Transform& t, uint32_t filterInfo) : Phantom(NewPhantom(filterInfo)) {
    shape->AddReference();
    m_Impl->shape = shape;
    m_Impl->ghost->setCollisionShape(shape->GetImpl()->shape);
    m_Impl->ghost->setWorldTransform(ToBt(t));
}

void ShapePhantom::SetTransform(const Transform& t) {
    m_Impl->ghost->setWorldTransform(ToBt(t));
    if (m_Impl->world) {
        btDiscreteDynamicsWorld* w = BulletWorldOf(m_Impl->world);
        w->updateSingleAabb(m_Impl->ghost);
        w->getBroadphase()->calculateOverlappingPairs(w->getDispatcher());
    }
}

Transform ShapePhantom::GetTransform() const { return FromBt(m_Impl->ghost->getWorldTransform()); }

namespace {
// Collects the engine's contact points for the phantom and one other object, which may come in
// either order. Each is stored from the phantom's side: the position lies on the other object and
// the normal points from it to the phantom.
struct ClosestCollector : btCollisionWorld::ContactResultCallback {
    const btCollisionObject* phantom;
    float tolerance;
    std::vector<ClosestPoint>* out;
    btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int,
                             const btCollisionObjectWrapper* w1, int, int) override {
        // Distances are negative where the two overlap, so penetrating points pass for any
        // tolerance of zero or more.
        if (cp.getDistance() > tolerance) return 0;
        bool phantomFirst = w0->getCollisionObject() == phantom;
        const btCollisionObject* other = phantomFirst ? w1->getCollisionObject() : w0->getCollisionObject();
        ClosestPoint p;
        p.body = BodyOf(other);
        p.distance = cp.getDistance();
        // normalWorldOnB points from B to A.
        p.position = FromBt(phantomFirst ? cp.getPositionWorldOnB() : cp.getPositionWorldOnA());
        p.normal = FromBt(phantomFirst ? cp.m_normalWorldOnB : -cp.m_normalWorldOnB);
        out->push_back(p);
        return 0;
    }
};
}  // namespace

void ShapePhantom::GetClosestPoints(std::vector<ClosestPoint>& out, float tolerance) const {
    GetClosestPoints(out, tolerance, nullptr, nullptr);
}

void ShapePhantom::GetClosestPoints(std::vector<ClosestPoint>& out, float tolerance, BodyFilter accept,
                                    void* context) const {
    // Cleared before the world is checked, so a phantom outside any world gives an empty list and
    // not an old one.
    out.clear();
    if (!m_Impl->world) return;
    btDiscreteDynamicsWorld* w = BulletWorldOf(m_Impl->world);
    for (int i = 0; i < m_Impl->ghost->getNumOverlappingObjects(); ++i) {
        btCollisionObject* other = m_Impl->ghost->getOverlappingObject(i);
        const RigidBody* body = BodyOf(other);
        // A null accept takes every body; context is handed to it untouched.
        if (!body || (accept && !accept(body, context))) continue;
        ClosestCollector c;
        c.phantom = m_Impl->ghost;
        c.tolerance = tolerance;
        c.out = &out;
        // The engine's default threshold is 0, which would leave out points that are near but not
        // touching.
        c.m_closestDistanceThreshold = tolerance;
        // One pair may add several points to out, which are not sorted by distance.
        w->contactPairTest(m_Impl->ghost, other, c);
    }
}

}  // namespace pk
