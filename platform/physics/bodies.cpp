// Rigid bodies, constraints, actions and phantoms.
#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <BulletDynamics/ConstraintSolver/btGeneric6DofSpring2Constraint.h>

#include <algorithm>
#include <cmath>

#include "platform/physics/bullet_impl.h"

namespace pk {

// From world.cpp.
btDiscreteDynamicsWorld* BulletWorldOf(World* w);
void RefreshContactFlagOf(World* w);
void ReAddBody(World* w, RigidBody::Impl* b);
void FireConstraintEvent(World* w, Constraint* c, bool broken);
uint64_t StepCountOf(const World* w);
uint64_t CompletedStepOf(const World* w, float* length);

template <class T>
static void RemoveOne(std::vector<T>& v, const T& x) {
    auto it = std::find(v.begin(), v.end(), x);
    if (it != v.end()) v.erase(it);
}

// --- rigid bodies -------------------------------------------------------------------
btTransform RigidBody::Impl::ComFromBody(const Transform& t) const {
    return ToBt(t) * btTransform(btQuaternion::getIdentity(), ToBt(com));
}

Transform RigidBody::Impl::BodyFromCom(const btTransform& t) const {
    return FromBt(t * btTransform(btQuaternion::getIdentity(), -ToBt(com)));
}

void RigidBody::Impl::ApplyMotionType() {
    int flags = rb->getCollisionFlags() & ~(btCollisionObject::CF_STATIC_OBJECT | btCollisionObject::CF_KINEMATIC_OBJECT);
    switch (motion) {
        case MotionType::Dynamic: {
            btVector3 in = ToBt(inertiaGiven ? inertia : shape->ComputeInertia(mass));
            rb->setCollisionFlags(flags);
            rb->setMassProps(mass, in);
            rb->updateInertiaTensor();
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

void RigidBody::Impl::Rebuild() {
    btCollisionShape* cs = shape->GetImpl()->shape;
    btTransform t = rb->getWorldTransform();
    Transform body = BodyFromCom(t);
    delete comWrap;
    comWrap = nullptr;
    const btVector3& placement = shape->GetImpl()->placement;
    if (!placement.isZero()) {
        // A heightfield's grid is centred in the engine: the body's engine
        // frame sits at its centre. Only fixed bodies carry heightfields.
        com = FromBt(placement);
    } else if (com.x != 0 || com.y != 0 || com.z != 0) {
        comWrap = new btCompoundShape(false, 1);
        comWrap->addChildShape(btTransform(btQuaternion::getIdentity(), -ToBt(com)), cs);
        cs = comWrap;
    }
    rb->setCollisionShape(cs);
    (void)body;
}

RigidBody::RigidBody(const RigidBodyInfo& info) : m_Impl(std::make_unique<Impl>()) {
    Impl& b = *m_Impl;
    b.self = this;
    b.shape = info.shape;
    b.shape->AddReference();
    b.motion = info.motion;
    b.mass = info.mass > 0 ? info.mass : 1.0f;
    b.com = info.centerOfMass;
    b.inertia = info.inertia;
    b.inertiaGiven = info.inertia.x > 0 && info.inertia.y > 0 && info.inertia.z > 0;
    b.linearDamping = info.linearDamping;
    b.angularDamping = info.angularDamping;
    b.friction = info.friction;
    b.restitution = info.restitution;
    b.neverSleeps = !info.enableDeactivation;
    btRigidBody::btRigidBodyConstructionInfo ci(0, nullptr, info.shape->GetImpl()->shape);
    ci.m_friction = info.friction;
    ci.m_restitution = info.restitution;
    ci.m_linearDamping = 0;
    ci.m_angularDamping = 0;
    b.rb = new btRigidBody(ci);
    b.rb->setUserPointer(this);
    b.rb->setUserIndex(kKindBody);
    b.rb->setUserIndex2(int(info.collisionFilterInfo));
    // Contacts with the inner edges of a heightfield are turned to its surface.
    if (info.shape->GetImpl()->edges)
        b.rb->setCollisionFlags(b.rb->getCollisionFlags() | btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK);
    b.Rebuild();
    btTransform t = b.ComFromBody(info.transform);
    b.rb->setWorldTransform(t);
    b.rb->setInterpolationWorldTransform(t);
    b.previous = t;
    b.ApplyMotionType();
    if (info.motion == MotionType::Dynamic) {
        b.rb->setLinearVelocity(ToBt(info.linearVelocity));
        b.rb->setAngularVelocity(ToBt(info.angularVelocity));
    } else if (info.motion == MotionType::Keyframed) {
        b.keyLinear = ToBt(info.linearVelocity);
        b.keyAngular = ToBt(info.angularVelocity);
    }
    if (info.rollingFrictionMultiplier > 0) b.rb->setRollingFriction(info.rollingFrictionMultiplier * info.friction);
}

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
    m_Impl->keyLinear = m_Impl->keyAngular = btVector3(0, 0, 0);
    m_Impl->ApplyMotionType();
    if (m_Impl->world) ReAddBody(m_Impl->world, m_Impl.get());
}

Transform RigidBody::GetTransform() const { return m_Impl->BodyFromCom(m_Impl->rb->getWorldTransform()); }
pm::Vec3 RigidBody::GetPosition() const { return GetTransform().translation; }
pm::Quat RigidBody::GetRotation() const { return FromBt(m_Impl->rb->getWorldTransform().getRotation()); }

void RigidBody::SetTransform(const Transform& t) {
    Impl& b = *m_Impl;
    btTransform c = b.ComFromBody(t);
    b.rb->setWorldTransform(c);
    b.rb->setInterpolationWorldTransform(c);
    b.stamp = 0;
    if (b.world) {
        BulletWorldOf(b.world)->updateSingleAabb(b.rb);
        if (b.motion != MotionType::Fixed) b.rb->activate(true);
    }
}

Transform RigidBody::GetApproxTransform() const {
    const Impl& b = *m_Impl;
    if (!b.world || b.stamp == 0 || b.stamp != StepCountOf(b.world)) return GetTransform();
    double len = b.world->GetLastStepLength();
    double t = (b.world->GetCurrentTime() - (b.world->GetCurrentPsiTime() - len)) / len;
    float f = float(std::clamp(t, 0.0, 1.0));
    const btTransform& cur = b.rb->getWorldTransform();
    btTransform mix;
    mix.setOrigin(lerp(b.previous.getOrigin(), cur.getOrigin(), f));
    mix.setRotation(slerp(b.previous.getRotation(), cur.getRotation(), f));
    return b.BodyFromCom(mix);
}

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

void RigidBody::SetCenterOfMassLocal(const pm::Vec3& com) {
    Transform body = GetTransform();
    m_Impl->com = com;
    m_Impl->Rebuild();
    SetTransform(body);
    if (m_Impl->world) ReAddBody(m_Impl->world, m_Impl.get());
}

float RigidBody::GetMass() const { return m_Impl->motion == MotionType::Dynamic ? m_Impl->mass : 0.0f; }

void RigidBody::SetMass(float mass) {
    if (!(mass > 0)) return;
    if (m_Impl->inertiaGiven) m_Impl->inertia = m_Impl->inertia * (mass / m_Impl->mass);
    m_Impl->mass = mass;
    if (m_Impl->motion == MotionType::Dynamic) m_Impl->ApplyMotionType();
}

static pm::Matrix From3x3(const btMatrix3x3& m) {
    pm::Matrix r = pm::MatrixIdentity();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = m[i][j];
    return r;
}

pm::Matrix RigidBody::GetInertiaInvWorld() const { return From3x3(m_Impl->rb->getInvInertiaTensorWorld()); }
pm::Matrix RigidBody::GetInertiaWorld() const {
    if (m_Impl->motion != MotionType::Dynamic) {
        pm::Matrix z = pm::MatrixIdentity();
        z._11 = z._22 = z._33 = 0;
        return z;
    }
    return From3x3(m_Impl->rb->getInvInertiaTensorWorld().inverse());
}

pm::Vec3 RigidBody::GetLinearVelocity() const {
    return m_Impl->motion == MotionType::Keyframed ? FromBt(m_Impl->keyLinear) : FromBt(m_Impl->rb->getLinearVelocity());
}
pm::Vec3 RigidBody::GetAngularVelocity() const {
    return m_Impl->motion == MotionType::Keyframed ? FromBt(m_Impl->keyAngular) : FromBt(m_Impl->rb->getAngularVelocity());
}
pm::Vec3 RigidBody::GetPointVelocity(const pm::Vec3& p) const {
    btVector3 rel = ToBt(p) - m_Impl->rb->getCenterOfMassPosition();
    return GetLinearVelocity() + FromBt(ToBt(GetAngularVelocity()).cross(rel));
}

void RigidBody::SetLinearVelocity(const pm::Vec3& v) {
    if (m_Impl->motion == MotionType::Keyframed) m_Impl->keyLinear = ToBt(v);
    if (m_Impl->motion == MotionType::Fixed) return;
    m_Impl->rb->setLinearVelocity(ToBt(v));
    m_Impl->rb->activate(true);
}
void RigidBody::SetAngularVelocity(const pm::Vec3& w) {
    if (m_Impl->motion == MotionType::Keyframed) m_Impl->keyAngular = ToBt(w);
    if (m_Impl->motion == MotionType::Fixed) return;
    m_Impl->rb->setAngularVelocity(ToBt(w));
    m_Impl->rb->activate(true);
}

void RigidBody::ApplyLinearImpulse(const pm::Vec3& i) {
    if (m_Impl->motion != MotionType::Dynamic) return;
    m_Impl->rb->activate(true);
    m_Impl->rb->applyCentralImpulse(ToBt(i));
}
void RigidBody::ApplyAngularImpulse(const pm::Vec3& i) {
    if (m_Impl->motion != MotionType::Dynamic) return;
    m_Impl->rb->activate(true);
    m_Impl->rb->applyTorqueImpulse(ToBt(i));
}
void RigidBody::ApplyPointImpulse(const pm::Vec3& i, const pm::Vec3& p) {
    if (m_Impl->motion != MotionType::Dynamic) return;
    m_Impl->rb->activate(true);
    m_Impl->rb->applyImpulse(ToBt(i), ToBt(p) - m_Impl->rb->getCenterOfMassPosition());
}
void RigidBody::ApplyForce(float dt, const pm::Vec3& f) { ApplyLinearImpulse(f * dt); }
void RigidBody::ApplyForceAt(float dt, const pm::Vec3& f, const pm::Vec3& p) { ApplyPointImpulse(f * dt, p); }
void RigidBody::ApplyTorque(float dt, const pm::Vec3& t) { ApplyAngularImpulse(t * dt); }

void RigidBody::ApplyHardKeyFrame(const pm::Vec3& position, const pm::Quat& rotation, float invDt) {
    Impl& b = *m_Impl;
    Transform target{rotation, position};
    btTransform to = b.ComFromBody(target);
    const btTransform& from = b.rb->getWorldTransform();
    btVector3 lin = (to.getOrigin() - from.getOrigin()) * invDt;
    btVector3 axis;
    btScalar angle;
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
    if (m_Impl->motion == MotionType::Dynamic) m_Impl->rb->setActivationState(ISLAND_SLEEPING);
}
void RigidBody::EnableDeactivation(bool on) {
    Impl& b = *m_Impl;
    b.neverSleeps = !on;
    if (b.motion != MotionType::Dynamic) return;
    if (!on) {
        b.rb->forceActivationState(DISABLE_DEACTIVATION);
    } else if (b.rb->getActivationState() == DISABLE_DEACTIVATION) {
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
    if (m_Impl->activationListeners.empty()) m_Impl->wasActive = IsActive();
    m_Impl->activationListeners.push_back(l);
}
void RigidBody::RemoveActivationListener(ActivationListener* l) { RemoveOne(m_Impl->activationListeners, l); }

void RigidBody::SetSoftContact(float forceScale, float maxAcceleration) {
    m_Impl->softScale = std::clamp(forceScale, 0.0f, 1.0f);
    m_Impl->softMaxAcc = maxAcceleration;
    if (m_Impl->world) RefreshContactFlagOf(m_Impl->world);
}

void RigidBody::SetContinuousCollision(bool on) {
    btVector3 c;
    btScalar r;
    m_Impl->rb->getCollisionShape()->getBoundingSphere(c, r);
    m_Impl->rb->setCcdMotionThreshold(on ? r * 0.5f : 0);
    m_Impl->rb->setCcdSweptSphereRadius(on ? r * 0.5f : 0);
}

Transform GetRelativeTransform(const RigidBody* a, const RigidBody* b) {
    return b->GetApproxTransform().Inverse() * a->GetApproxTransform();
}

// --- constraint data -----------------------------------------------------------------
ConstraintData::~ConstraintData() = default;

static Transform FrameFromAxes(const pm::Vec3& origin, const btVector3& x, const btVector3& yHint) {
    btVector3 X = x.normalized();
    btVector3 Y = yHint - X * X.dot(yHint);
    btVector3 Z;
    if (Y.length2() < 1e-8f)
        btPlaneSpace1(X, Y, Z);
    else
        Y.normalize();
    Z = X.cross(Y);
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

static bool Usable(const pm::Vec3& v) { return pm::Vec3LengthSq(v) > 1e-12f && std::isfinite(pm::Vec3LengthSq(v)); }

void BallAndSocketData::SetInWorldSpace(const Transform& a, const Transform& b, const pm::Vec3& pivot) {
    pivotA = a.Inverse().TransformPoint(pivot);
    pivotB = b.Inverse().TransformPoint(pivot);
}

void HingeData::SetInWorldSpace(const Transform& a, const Transform& b, const pm::Vec3& pivot, const pm::Vec3& axis) {
    Transform w = Usable(axis) ? FrameFromAxes(pivot, ToBt(axis), AnyPerpendicular(ToBt(axis))) : Transform{{0, 0, 0, 1}, pivot};
    frameA = a.Inverse() * w;
    frameB = b.Inverse() * w;
    valid = Usable(axis);
}
bool HingeData::IsValid() const {
    return valid && (!limited || minAngle <= maxAngle);
}

void PrismaticData::SetInWorldSpace(const Transform& a, const Transform& b, const pm::Vec3& pivot, const pm::Vec3& axis) {
    Transform w = Usable(axis) ? FrameFromAxes(pivot, ToBt(axis), AnyPerpendicular(ToBt(axis))) : Transform{{0, 0, 0, 1}, pivot};
    frameA = a.Inverse() * w;
    frameB = b.Inverse() * w;
    valid = Usable(axis);
}
bool PrismaticData::IsValid() const { return valid && minDistance <= maxDistance; }

void RagdollData::SetInWorldSpace(const Transform& a, const Transform& b, const pm::Vec3& pivot,
                                  const pm::Vec3& twistAxis, const pm::Vec3& planeAxis) {
    bool ok = Usable(twistAxis) && Usable(planeAxis) &&
              ToBt(twistAxis).normalized().cross(ToBt(planeAxis).normalized()).length2() > 1e-6f;
    // x = twist, z = plane axis (made perpendicular to the twist).
    btVector3 x = ok ? ToBt(twistAxis) : btVector3(1, 0, 0);
    btVector3 z = ok ? ToBt(planeAxis) : btVector3(0, 0, 1);
    btVector3 y = z.cross(x);
    Transform w = FrameFromAxes(pivot, x, y);
    frameA = a.Inverse() * w;
    frameB = b.Inverse() * w;
    valid = ok;
}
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

void WheelData::SetInWorldSpace(const Transform& wheel, const Transform& parent, const pm::Vec3& pivot,
                                const pm::Vec3& axle, const pm::Vec3& suspension, const pm::Vec3& steering) {
    Transform wi = wheel.Inverse(), pi = parent.Inverse();
    pivotA = wi.TransformPoint(pivot);
    pivotB = pi.TransformPoint(pivot);
    axleA = wi.Rotate(pm::Vec3Normalize(axle));
    axleB = pi.Rotate(pm::Vec3Normalize(axle));
    suspensionB = pi.Rotate(pm::Vec3Normalize(suspension));
    steeringB = pi.Rotate(pm::Vec3Normalize(steering));
    valid = Usable(axle) && Usable(suspension) && Usable(steering) &&
            ToBt(axle).normalized().cross(ToBt(suspension).normalized()).length2() > 1e-6f;
    // The wheel's orientation relative to the parent, to rebuild the wheel's frame.
    relative = FromBt(ToBt(wi.rotation) * ToBt(parent.rotation));
}
bool WheelData::IsValid() const { return valid && suspensionMin <= suspensionMax; }

void FixedData::SetBodies(const RigidBody* a, const RigidBody* b) {
    Transform ta = a ? a->GetTransform() : Transform();
    Transform tb = b ? b->GetTransform() : Transform();
    frameA = Transform();
    frameB = tb.Inverse() * ta;
    ++revision;
}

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
    if (c.broken == broken) return;
    c.broken = broken;
    if (c.bt) c.bt->setEnabled(!broken && c.enabled);
    if (!broken && c.bt) {
        c.bt->getRigidBodyA().activate(true);
        c.bt->getRigidBodyB().activate(true);
    }
    if (c.world) FireConstraintEvent(c.world, this, broken);
}

void Constraint::Refresh() { m_Impl->Apply(); }

void Constraint::SetEnabled(bool on) {
    Impl& c = *m_Impl;
    if (c.enabled == on) return;
    c.enabled = on;
    if (c.bt && !c.broken) c.bt->setEnabled(on);
    if (on && c.bt) {
        c.bt->getRigidBodyA().activate(true);
        c.bt->getRigidBodyB().activate(true);
    }
}

bool Constraint::IsEnabled() const { return m_Impl->enabled; }
int Constraint::GetSlipCount() const { return m_Impl->slips; }

static ConstraintData* Innermost(ConstraintData* d, MalleableData** malleable, BreakableData** breakable);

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

void OptimizeInertiasOfConstraintTree(const std::vector<Constraint*>& constraints, RigidBody* root, float factor) {
    if (!root || factor < 1.0f) return;
    std::vector<RigidBody*> tree{root};
    for (size_t i = 0; i < tree.size(); ++i)
        for (Constraint* c : constraints) {
            RigidBody* other = c->GetBodyA() == tree[i] ? c->GetBodyB() : c->GetBodyB() == tree[i] ? c->GetBodyA() : nullptr;
            if (other && std::find(tree.begin(), tree.end(), other) == tree.end()) tree.push_back(other);
        }
    for (RigidBody* body : tree) {
        RigidBody::Impl* b = body->GetImpl();
        if (b->motion != MotionType::Dynamic) continue;
        btVector3 in = b->rb->getLocalInertia();
        float floor = std::max(in.x(), std::max(in.y(), in.z())) / factor;
        in.setMax(btVector3(floor, floor, floor));
        b->inertia = FromBt(in);
        b->inertiaGiven = true;
        b->rb->setMassProps(b->mass, in);
        b->rb->updateInertiaTensor();
    }
}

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
    if (!body) return ToBt(f);
    return btTransform(btQuaternion::getIdentity(), -ToBt(body->GetCenterOfMassLocal())) * ToBt(f);
}
static btVector3 InCom(const RigidBody* body, const pm::Vec3& p) {
    return body ? ToBt(p - body->GetCenterOfMassLocal()) : ToBt(p);
}

static void SetFree(btGeneric6DofSpring2Constraint* c, int axis) { c->setLimit(axis, 1, -1); }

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
            g = new btGeneric6DofSpring2Constraint(rbB, ra, InCom(b, s->frameB), InCom(a, s->frameA));
            g->setLinearLowerLimit(btVector3(0, 0, 0));
            g->setLinearUpperLimit(btVector3(0, 0, 0));
            break;
        }
        case ConstraintType::Wheel:
        case ConstraintType::Fixed: {
            g = new btGeneric6DofSpring2Constraint(rbB, ra, btTransform::getIdentity(), btTransform::getIdentity());
            if (d->GetType() == ConstraintType::Fixed) {
                auto* s = static_cast<FixedData*>(d);
                g->setLinearLowerLimit(btVector3(0, 0, 0));
                g->setLinearUpperLimit(btVector3(0, 0, 0));
                if (s->angularOnly)
                    for (int i = 0; i < 3; ++i) SetFree(g, i);
                g->setAngularLowerLimit(btVector3(0, 0, 0));
                g->setAngularUpperLimit(btVector3(0, 0, 0));
                appliedRevision = ~0u;
            } else {
                auto* s = static_cast<WheelData*>(d);
                g->setLimit(0, 0, 0);
                g->setLimit(2, 0, 0);
                SetFree(g, 3);
                g->setLimit(4, 0, 0);
                g->setLimit(5, 0, 0);
                float ma = a->GetMass(), mb = b ? b->GetMass() : 0.0f;
                float reduced = ma > 0 && mb > 0 ? ma * mb / (ma + mb) : std::max(ma, mb);
                g->enableSpring(1, true);
                // The engine would cap this spring far below a loaded wheel's
                // need; up to a strength of 1 it is stable at 60 Hz uncapped.
                g->setStiffness(1, s->strength * reduced * 3600.0f, s->strength > 1.0f);
                g->setDamping(1, s->damping * reduced * 60.0f);
                g->setEquilibriumPoint(1, 0);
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
            locked[i] = lo == hi;
            lockValue[i] = lo;
        }
    }
    if (brk) bt->setBreakingImpulseThreshold(brk->threshold);
    bt->setUserConstraintPtr(this);  // the world's solver finds compliant rows through it
    inner = d;
    malleable = mal;
    appliedStrength = NAN;
    return true;
}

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
            g->setLimit(5, std::max(-s->cone, s->planeMin), std::min(s->cone, s->planeMax));
            for (int i = 0; i < 3; ++i)
                ApplyMotor(g, 3 + i, s->hasAxisMotor[i] && s->motorActive, s->motors[i], (&s->motorTargets.x)[i]);
            break;
        }
        case ConstraintType::Wheel: {
            auto* s = static_cast<WheelData*>(inner);
            if (appliedSteering == s->steeringAngle) break;
            appliedSteering = s->steeringAngle;
            btQuaternion steer(ToBt(s->steeringB).normalized(), s->steeringAngle);
            btVector3 x = quatRotate(steer, ToBt(s->axleB));
            // The frame on the parent: x the steered axle, y the suspension.
            Transform fb = FrameFromAxes(s->pivotB, x, ToBt(s->suspensionB));
            Transform fb0 = FrameFromAxes(s->pivotB, ToBt(s->axleB), ToBt(s->suspensionB));
            Transform fa{FromBt(ToBt(s->relative) * ToBt(fb0.rotation)), s->pivotA};
            g->setFrames(InCom(b, fb), InCom(a, fa));
            g->setLimit(1, s->suspensionMin, s->suspensionMax);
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
    float perStep = float(std::max(1, wi.solverIterations)) * wi.solverTau / (dt * dt);
    float mass = std::max(a->GetMass(), b ? b->GetMass() : 0.0f);
    auto meanInertia = [](const RigidBody* r) {
        if (!r || r->GetMass() <= 0) return 0.0f;
        pm::Matrix m = r->GetInertiaWorld();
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
        g->setLimit(i, lockValue[i], lockValue[i]);
        if (s >= 1.0f || (i < 3 ? mass : inertia) <= 0) {
            g->setParam(BT_CONSTRAINT_STOP_ERP, 0.2f * wi.solverTau / 0.6f, i);
            compliance[i < 3 ? 0 : 1] = 0;
            continue;
        }
        float m = i < 3 ? mass : inertia;
        float k = s * m * perStep;
        float c = 2.0f * std::sqrt(k * m);  // critically damped for the heavier body
        // Implicit spring: the row takes back hk/(hk+c) of the error per step and
        // gives 1/(h(hk+c)) of velocity per unit of impulse.
        g->setParam(BT_CONSTRAINT_STOP_ERP, dt * k / (dt * k + c), i);
        compliance[i < 3 ? 0 : 1] = 1.0f / (dt * (dt * k + c));
    }
}

// A malleable joint held past its give takes its present pose as its own.
void Constraint::Impl::CheckSlip(btGeneric6DofSpring2Constraint* g) {
    if (compliance[0] <= 0 && compliance[1] <= 0) return;
    g->calculateTransforms();
    bool slipped = false;
    for (int i = 0; i < 6 && !slipped; ++i) {
        if (!locked[i]) continue;
        float value = i < 3 ? g->getRelativePivotPosition(i) : g->getAngle(i - 3);
        slipped = std::fabs(value - lockValue[i]) > (i < 3 ? kSlipDistance : kSlipAngle);
    }
    if (!slipped) return;
    btTransform onA = g->getRigidBodyB().getWorldTransform() * g->getFrameOffsetB();
    g->setFrames(g->getRigidBodyA().getWorldTransform().inverse() * onA, g->getFrameOffsetB());
    ++slips;
}

// --- actions ------------------------------------------------------------------------
Action::~Action() = default;

// --- phantoms -------------------------------------------------------------------------
void GhostObject::addOverlappingObjectInternal(btBroadphaseProxy* other, btBroadphaseProxy* self) {
    int before = getNumOverlappingObjects();
    btPairCachingGhostObject::addOverlappingObjectInternal(other, self);
    if (getNumOverlappingObjects() == before) return;
    RigidBody* body = BodyOf(static_cast<btCollisionObject*>(other->m_clientObject));
    if (!body) return;
    auto listeners = phantom->GetImpl()->listeners;
    for (PhantomListener* l : listeners) l->OverlapAdded(phantom, body);
}

void GhostObject::removeOverlappingObjectInternal(btBroadphaseProxy* other, btDispatcher* d, btBroadphaseProxy* self) {
    int before = getNumOverlappingObjects();
    btPairCachingGhostObject::removeOverlappingObjectInternal(other, d, self);
    if (getNumOverlappingObjects() == before) return;
    RigidBody* body = BodyOf(static_cast<btCollisionObject*>(other->m_clientObject));
    if (!body) return;
    auto listeners = phantom->GetImpl()->listeners;
    for (PhantomListener* l : listeners) l->OverlapRemoved(phantom, body);
}

Phantom::Impl::~Impl() {
    delete ghost;
    delete box;
    if (shape) shape->RemoveReference();
}

Phantom::Phantom(std::unique_ptr<Impl> impl) : m_Impl(std::move(impl)) {
    m_Impl->self = this;
    m_Impl->ghost->phantom = this;
    m_Impl->ghost->setUserPointer(this);
    m_Impl->ghost->setUserIndex(kKindPhantom);
    m_Impl->ghost->setCollisionFlags(m_Impl->ghost->getCollisionFlags() | btCollisionObject::CF_NO_CONTACT_RESPONSE);
}
Phantom::~Phantom() = default;

World* Phantom::GetWorld() const { return m_Impl->world; }
uint32_t Phantom::GetCollisionFilterInfo() const { return FilterOf(m_Impl->ghost); }
void Phantom::SetCollisionFilterInfo(uint32_t info) {
    m_Impl->ghost->setUserIndex2(int(info));
    if (m_Impl->world) {
        btDiscreteDynamicsWorld* w = BulletWorldOf(m_Impl->world);
        w->removeCollisionObject(m_Impl->ghost);
        w->addCollisionObject(m_Impl->ghost, btBroadphaseProxy::SensorTrigger, btBroadphaseProxy::AllFilter);
    }
}

std::vector<RigidBody*> Phantom::GetOverlappingBodies() const {
    std::vector<RigidBody*> out;
    for (int i = 0; i < m_Impl->ghost->getNumOverlappingObjects(); ++i)
        if (RigidBody* b = BodyOf(m_Impl->ghost->getOverlappingObject(i))) out.push_back(b);
    return out;
}

void Phantom::AddPhantomListener(PhantomListener* l) { m_Impl->listeners.push_back(l); }
void Phantom::RemovePhantomListener(PhantomListener* l) { RemoveOne(m_Impl->listeners, l); }

static std::unique_ptr<Phantom::Impl> NewPhantom(uint32_t filterInfo) {
    auto impl = std::make_unique<Phantom::Impl>();
    impl->ghost = new GhostObject();
    impl->ghost->setUserIndex2(int(filterInfo));
    return impl;
}

static void PlaceAabb(Phantom::Impl& p, const pm::Vec3& mn, const pm::Vec3& mx) {
    p.min = mn;
    p.max = mx;
    btVector3 half = (ToBt(mx) - ToBt(mn)) * 0.5f;
    half.setMax(btVector3(0.001f, 0.001f, 0.001f));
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
        w->getBroadphase()->calculateOverlappingPairs(w->getDispatcher());
    }
}

void AabbPhantom::GetAabb(pm::Vec3* mn, pm::Vec3* mx) const {
    *mn = m_Impl->min;
    *mx = m_Impl->max;
}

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
struct ClosestCollector : btCollisionWorld::ContactResultCallback {
    const btCollisionObject* phantom;
    float tolerance;
    std::vector<ClosestPoint>* out;
    btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int,
                             const btCollisionObjectWrapper* w1, int, int) override {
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
    out.clear();
    if (!m_Impl->world) return;
    btDiscreteDynamicsWorld* w = BulletWorldOf(m_Impl->world);
    for (int i = 0; i < m_Impl->ghost->getNumOverlappingObjects(); ++i) {
        btCollisionObject* other = m_Impl->ghost->getOverlappingObject(i);
        const RigidBody* body = BodyOf(other);
        if (!body || (accept && !accept(body, context))) continue;
        ClosestCollector c;
        c.phantom = m_Impl->ghost;
        c.tolerance = tolerance;
        c.out = &out;
        c.m_closestDistanceThreshold = tolerance;
        w->contactPairTest(m_Impl->ghost, other, c);
    }
}

}  // namespace pk
