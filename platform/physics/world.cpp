// The world: stepping, filtering, contacts, breaking, actions and rays.
#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <BulletCollision/CollisionDispatch/btInternalEdgeUtility.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <unordered_map>

#include "platform/physics/bullet_impl.h"

namespace pk {

namespace {

btScalar CombineGeometric(const btCollisionObject* a, const btCollisionObject* b) {
    return CombineFrictions(a->getFriction(), b->getFriction());
}
btScalar CombineRestitution(const btCollisionObject* a, const btCollisionObject* b) {
    return std::sqrt(std::max(btScalar(0), a->getRestitution() * b->getRestitution()));
}

bool StaticOrKeyframed(const btCollisionObject* o) { return o->isStaticOrKinematicObject(); }

// A contact with a heightfield's or a mesh's triangle takes the surface's
// normal where it meets an inner edge.
bool OnContactAdded(btManifoldPoint& cp, const btCollisionObjectWrapper* a, int partA, int indexA,
                    const btCollisionObjectWrapper* b, int partB, int indexB) {
    if (a->getCollisionShape()->getShapeType() == TRIANGLE_SHAPE_PROXYTYPE)
        btAdjustInternalEdgeContacts(cp, a, b, partA, indexA);
    else if (b->getCollisionShape()->getShapeType() == TRIANGLE_SHAPE_PROXYTYPE)
        btAdjustInternalEdgeContacts(cp, b, a, partB, indexB);
    return true;
}

}  // namespace

float CombineFrictions(float a, float b) { return std::sqrt(std::max(0.0f, a * b)); }

void ContactPointEvent::SetSurfaceFriction(float surface) {
    const RigidBody* other = bodies[source == 0 ? 1 : 0];
    friction = CombineFrictions(surface, other ? other->GetFriction() : 0.0f);
}

void UseContactRules() {
    gCalculateCombinedFrictionCallback = CombineGeometric;
    gCalculateCombinedRestitutionCallback = CombineRestitution;
    gContactAddedCallback = OnContactAdded;
}

template <class T>
static void RemoveSwap(std::vector<T>& v, const T& x) {
    auto it = std::find(v.begin(), v.end(), x);
    if (it == v.end()) return;
    *it = v.back();
    v.pop_back();
}

class FilterCallback : public btOverlapFilterCallback {
public:
    const GroupFilter* filter = nullptr;
    bool needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const override {
        auto* a = static_cast<const btCollisionObject*>(p0->m_clientObject);
        auto* b = static_cast<const btCollisionObject*>(p1->m_clientObject);
        bool bodies = a->getUserIndex() == kKindBody && b->getUserIndex() == kKindBody;
        if (bodies && StaticOrKeyframed(a) && StaticOrKeyframed(b)) return false;
        if (a->getUserIndex() == kKindPhantom && b->getUserIndex() == kKindPhantom) return false;
        return filter->IsCollisionEnabled(FilterOf(a), FilterOf(b));
    }
};

// Phantoms only gather overlaps; no narrow phase runs for them.
class Dispatcher : public btCollisionDispatcher {
public:
    using btCollisionDispatcher::btCollisionDispatcher;
    bool needsCollision(const btCollisionObject* a, const btCollisionObject* b) override {
        if (a->getUserIndex() == kKindPhantom || b->getUserIndex() == kKindPhantom) return false;
        return btCollisionDispatcher::needsCollision(a, b);
    }
};

class DynamicsWorld;

// Soft contacts: each solver pass applies only the point's share of the
// impulse a hard contact would; after the solve, a limited point gives back
// what pushed its soft body past the acceleration limit.
struct SoftPoint {
    float scale;
    bool limited;  // under its soft body's acceleration limit
};

// A manifold whose soft body (0 or 1) may be pushed along the normal by at
// most maxDeltaV in one step, whatever its point count.
struct SoftLimit {
    btPersistentManifold* manifold;
    int side;
    float maxDeltaV;
    btVector3 velocityBefore;
};

class Solver : public btSequentialImpulseConstraintSolver {
public:
    std::unordered_map<const btManifoldPoint*, SoftPoint> softPoints;

protected:
    // A malleable joint's held rows become compliant, as soft constraints
    // are: their impulse gives way by the compliance, so the spring is
    // implicit and converges in a pass.
    void convertJoints(btTypedConstraint** constraints, int numConstraints, const btContactSolverInfo& info) override {
        btSequentialImpulseConstraintSolver::convertJoints(constraints, numConstraints, info);
        for (int i = 0, row = 0; i < numConstraints; row += m_tmpConstraintSizesPool[i].m_numConstraintRows, ++i) {
            auto* c = static_cast<const Constraint::Impl*>(constraints[i]->getUserConstraintPtr());
            if (c == reinterpret_cast<void*>(-1) || !c || (c->compliance[0] <= 0 && c->compliance[1] <= 0)) continue;
            for (int j = 0; j < m_tmpConstraintSizesPool[i].m_numConstraintRows; ++j) {
                btSolverConstraint& r = m_tmpSolverNonContactConstraintPool[row + j];
                if (r.m_lowerLimit > -1e30f || r.m_upperLimit < 1e30f || r.m_jacDiagABInv <= 0) continue;  // limits, motors
                float compliance = c->compliance[r.m_contactNormal1.length2() > 0 ? 0 : 1];
                if (compliance <= 0) continue;
                float soft = 1.0f / (1.0f / r.m_jacDiagABInv + compliance);
                r.m_rhs *= soft / r.m_jacDiagABInv;
                r.m_cfm = compliance * soft;
                r.m_jacDiagABInv = soft;
            }
        }
    }

    // A tyre grips by one friction for all directions together: after each
    // pass the two sideways impulses of its contact are brought back inside
    // the circle its normal impulse allows, and the bodies give back what was
    // taken beyond it. Clamped apart, a tyre could grip forwards and sideways
    // at full friction at once.
    btScalar solveSingleIteration(int iteration, btCollisionObject** bodies, int numBodies,
                                  btPersistentManifold** manifolds, int numManifolds, btTypedConstraint** constraints,
                                  int numConstraints, const btContactSolverInfo& info, btIDebugDraw* draw) override {
        const btScalar r = btSequentialImpulseConstraintSolver::solveSingleIteration(
            iteration, bodies, numBodies, manifolds, numManifolds, constraints, numConstraints, info, draw);
        if (info.m_solverMode & SOLVER_USE_2_FRICTION_DIRECTIONS) KeepFrictionInsideItsCircle();
        return r;
    }

    bool GripsAllRound(int solverBody) {
        const btRigidBody* body = m_tmpSolverBodyPool[solverBody].m_originalBody;
        return body && body->getUserIndex3() == kGripsAllRound;
    }

    void KeepFrictionInsideItsCircle() {
        const int frictions = m_tmpSolverContactFrictionConstraintPool.size();
        for (int i = 0; i < m_tmpSolverContactConstraintPool.size(); ++i) {
            const btSolverConstraint& contact = m_tmpSolverContactConstraintPool[i];
            const int k = contact.m_frictionIndex;
            if (k < 0 || k + 1 >= frictions) continue;
            btSolverConstraint* rows[2] = {&m_tmpSolverContactFrictionConstraintPool[k],
                                           &m_tmpSolverContactFrictionConstraintPool[k + 1]};
            if (rows[0]->m_frictionIndex != i || rows[1]->m_frictionIndex != i) continue;
            if (!GripsAllRound(contact.m_solverBodyIdA) && !GripsAllRound(contact.m_solverBodyIdB)) continue;
            const btScalar limit = std::max(btScalar(0), rows[0]->m_friction * contact.m_appliedImpulse);
            const btScalar a = rows[0]->m_appliedImpulse, b = rows[1]->m_appliedImpulse;
            const btScalar size = std::sqrt(a * a + b * b);
            if (size <= limit || size <= 0) continue;
            const btScalar keep = limit / size;
            for (btSolverConstraint* row : rows) {
                const btScalar delta = row->m_appliedImpulse * (keep - 1);
                row->m_appliedImpulse += delta;
                btSolverBody& bodyA = m_tmpSolverBodyPool[row->m_solverBodyIdA];
                btSolverBody& bodyB = m_tmpSolverBodyPool[row->m_solverBodyIdB];
                bodyA.internalApplyImpulse(row->m_contactNormal1 * bodyA.internalGetInvMass(), row->m_angularComponentA, delta);
                bodyB.internalApplyImpulse(row->m_contactNormal2 * bodyB.internalGetInvMass(), row->m_angularComponentB, delta);
            }
        }
    }

    btScalar solveGroupCacheFriendlySetup(btCollisionObject** bodies, int numBodies, btPersistentManifold** manifolds,
                                          int numManifolds, btTypedConstraint** constraints, int numConstraints,
                                          const btContactSolverInfo& info, btIDebugDraw* draw) override {
        btScalar r = btSequentialImpulseConstraintSolver::solveGroupCacheFriendlySetup(
            bodies, numBodies, manifolds, numManifolds, constraints, numConstraints, info, draw);
        if (softPoints.empty()) return r;
        for (int i = 0; i < m_tmpSolverContactConstraintPool.size(); ++i) {
            btSolverConstraint& c = m_tmpSolverContactConstraintPool[i];
            auto it = softPoints.find(static_cast<const btManifoldPoint*>(c.m_originalContactPoint));
            if (it == softPoints.end()) continue;
            float k = it->second.scale;
            c.m_jacDiagABInv *= k;
            c.m_rhs *= k;
            c.m_rhsPenetration *= k;
            c.m_cfm *= k;
        }
        return r;
    }
};

struct World::Impl {
    World* self = nullptr;
    WorldInfo info;
    GroupFilter filter;
    btDefaultCollisionConfiguration config;
    Dispatcher dispatcher{&config};
    btDbvtBroadphase broadphase;
    btGhostPairCallback ghostPairs;
    Solver solver;
    FilterCallback filterCallback;
    DynamicsWorld* world = nullptr;
    std::recursive_mutex lock;
    std::vector<RigidBody*> bodies;
    std::vector<Constraint*> constraints;
    std::vector<Constraint*> breakables;
    std::vector<Action*> actions;
    std::vector<Phantom*> phantoms;
    std::vector<ConstraintListener*> constraintListeners;
    std::vector<EntityListener*> entityListeners;
    uint64_t stepCount = 0;
    // The last completed step: its number (0 before the first) and length.
    uint64_t completedStep = 0;
    float completedStepLength = 0;
    bool anyContactListeners = false;
    std::vector<std::pair<int, SoftPoint>> softScratch;
    std::vector<SoftLimit> softLimits;

    // Every manifold between two of our bodies of which one wants it.
    template <class Fn>
    void ForEachManifold(bool (RigidBody::Impl::*wants)() const, Fn fn) {
        for (int m = 0, n = dispatcher.getNumManifolds(); m < n; ++m) {
            btPersistentManifold* man = dispatcher.getManifoldByIndexInternal(m);
            RigidBody* bodiesOf[2] = {BodyOf(man->getBody0()), BodyOf(man->getBody1())};
            if (!bodiesOf[0] || !bodiesOf[1]) continue;
            RigidBody::Impl* bi[2] = {bodiesOf[0]->GetImpl(), bodiesOf[1]->GetImpl()};
            if ((bi[0]->*wants)() || (bi[1]->*wants)()) fn(man, bodiesOf, bi);
        }
    }
    void PreSolve();
    void PostSolve();
    void LimitSoftPoints();
    void FireBreak(Constraint* c, bool broken, float impulse);
    void RefreshContactFlag();
    void ReAdd(RigidBody::Impl* b);
};

class DynamicsWorld : public btDiscreteDynamicsWorld {
public:
    DynamicsWorld(World::Impl* owner, btDispatcher* d, btBroadphaseInterface* b, btConstraintSolver* s,
                  btCollisionConfiguration* c)
        : btDiscreteDynamicsWorld(d, b, s, c), m_Owner(owner) {}
    void SingleStep(btScalar dt) {
        applyGravity();
        internalSingleStepSimulation(dt);
        clearForces();
    }

protected:
    void solveConstraints(btContactSolverInfo& info) override {
        m_Owner->PreSolve();
        btDiscreteDynamicsWorld::solveConstraints(info);
        m_Owner->PostSolve();
    }

private:
    World::Impl* m_Owner;
};

// --- contacts ---------------------------------------------------------------------
void World::Impl::RefreshContactFlag() {
    anyContactListeners = false;
    for (RigidBody* b : bodies)
        if (b->GetImpl()->WantsContacts()) anyContactListeners = true;
}

static float SeparatingVelocity(const btCollisionObject* a, const btCollisionObject* b, const btManifoldPoint& p) {
    btVector3 va(0, 0, 0), vb(0, 0, 0);
    if (const btRigidBody* ra = btRigidBody::upcast(a)) va = ra->getVelocityInLocalPoint(p.getPositionWorldOnA() - ra->getCenterOfMassPosition());
    if (const btRigidBody* rb = btRigidBody::upcast(b)) vb = rb->getVelocityInLocalPoint(p.getPositionWorldOnB() - rb->getCenterOfMassPosition());
    return (va - vb).dot(p.m_normalWorldOnB);
}

static ContactPointEvent PointEvent(const btPersistentManifold* man, const btManifoldPoint& pt, RigidBody* const bodies[2],
                                    bool afterSolve, bool* disable) {
    ContactPointEvent e;
    e.bodies[0] = bodies[0];
    e.bodies[1] = bodies[1];
    e.position = FromBt(pt.getPositionWorldOnB());
    e.normal = FromBt(pt.m_normalWorldOnB);
    e.distance = pt.getDistance();
    e.separatingVelocity = SeparatingVelocity(man->getBody0(), man->getBody1(), pt);
    e.impulse = pt.getAppliedImpulse();
    e.friction = pt.m_combinedFriction;
    e.afterSolve = afterSolve;
    e.m_Disable = disable;
    return e;
}

// Each body's listeners in turn, with the event's source set to that body.
static void Notify(RigidBody::Impl* const bodies[2], ContactPointEvent& e) {
    for (int s = 0; s < 2; ++s) {
        e.source = s;
        for (ContactListener* l : bodies[s]->contactListeners) l->ContactPointCallback(e);
    }
}

// The world direction of a cylinder body's axis.
static bool CylinderAxis(const btRigidBody* r, btVector3* axis) {
    RigidBody* body = BodyOf(r);
    if (!body) return false;
    const Shape::Impl* s = body->GetShape()->GetImpl();
    if (s->type != ShapeType::Cylinder) return false;
    btVector3 local(0, 0, 1);
    if (s->shape->isCompound())  // placed along its segment
        local = static_cast<const btCompoundShape*>(s->shape)->getChildTransform(0).getBasis().getColumn(2);
    *axis = r->getWorldTransform().getBasis() * local;
    return true;
}

// A point the manifold kept while the roller turned on lies on the rolling
// surface ahead of or behind the foot of the axle: the load it carries there
// turns the roller on. Such points go; the nearest to the foot stays.
static void DropStalePoints(btPersistentManifold* man, int roller) {
    // Well inside the lever of a rolling resistance of 0.01.
    constexpr float cut = 0.001f;
    const btRigidBody* r = btRigidBody::upcast(roller == 0 ? man->getBody0() : man->getBody1());
    if (!r || man->getNumContacts() < 2) return;
    btVector3 w = r->getAngularVelocity();
    // A wheel rolls about its own axis: the turning it shares with its
    // chassis (rocking, pitching) is no rolling, and near a stop it would
    // turn the rule across the tread.
    btVector3 axis;
    if (CylinderAxis(r, &axis)) {
        w = axis * w.dot(axis);
        if (w.length2() < 1e-4f) return;
    } else if (w.length2() < 0.01f) {
        return;
    }
    w.normalize();
    btVector3 centre = r->getCenterOfMassPosition();
    auto offset = [&](const btManifoldPoint& pt) {
        btVector3 along = w.cross(pt.m_normalWorldOnB);
        btVector3 q = roller == 0 ? pt.getPositionWorldOnA() : pt.getPositionWorldOnB();
        return std::fabs((q - centre).dot(along));
    };
    int best = 0;
    for (int p = 1; p < man->getNumContacts(); ++p)
        if (offset(man->getContactPoint(p)) < offset(man->getContactPoint(best))) best = p;
    float bestOffset = offset(man->getContactPoint(best));
    for (int p = man->getNumContacts() - 1; p >= 0; --p)
        if (p != best && offset(man->getContactPoint(p)) > bestOffset + cut) {
            if (best == man->getNumContacts() - 1) best = p;  // the last point takes p's place
            man->removeContactPoint(p);
        }
}

// A roller welded to another body turns only with it: that turning is no
// rolling, and resisting it as rolling pushes on what the roller stands on
// (the locked wheels of a parked truck walk it up its slope).
static bool HeldAgainstTurning(const btCollisionObject* o) {
    RigidBody* body = BodyOf(o);
    if (!body) return false;
    for (Constraint* c : body->GetImpl()->constraints) {
        const Constraint::Impl* ci = c->GetImpl();
        if (!ci->bt || !ci->enabled || ci->broken || !ci->bt->isEnabled()) continue;
        if (ci->malleable && !(ci->appliedStrength > 0)) continue;  // holds nothing
        if (ci->locked[3] && ci->locked[4] && ci->locked[5]) return true;
    }
    return false;
}

// Rolling resistance in proportion to the load: the engine caps a contact's
// rolling-friction impulse at the coefficient itself, whatever the load, which
// leaves a heavy wheel free to gather speed from contact noise. The limits of
// a manifold's rolling rows add up to coefficient x lever x the normal impulse
// its points took last step. It is a value of its own, not the grip: a tyre
// that slides more easily does not roll more easily.
static void ScaleRollingFriction(btPersistentManifold* man) {
    // A wheel's multiplier of 0.01 rolls against 0.9 % of its load, as a
    // laden truck tyre on firm ground does.
    constexpr float kResistancePerMultiplier = 0.9f;
    const btCollisionObject* o[2] = {man->getBody0(), man->getBody1()};
    // The roller moves; the ground it rolls on may add resistance of its own.
    auto rolls = [](const btCollisionObject* c) { return c->getRollingFriction() > 0 && !c->isStaticOrKinematicObject(); };
    int roller = rolls(o[0]) ? 0 : rolls(o[1]) ? 1 : -1;
    if (man->getNumContacts() == 0) return;
    bool held = roller >= 0 && HeldAgainstTurning(o[roller]);
    if (roller >= 0) {
        // A held wheel's contacts keep their points while they stick, and the
        // solver holds them there: a parked truck stays where it stands.
        auto* r = const_cast<btCollisionObject*>(o[roller]);
        int flags = r->getCollisionFlags();
        r->setCollisionFlags(held ? flags | btCollisionObject::CF_HAS_FRICTION_ANCHOR
                                  : flags & ~btCollisionObject::CF_HAS_FRICTION_ANCHOR);
    }
    if (roller < 0 || held) {
        for (int p = 0; p < man->getNumContacts(); ++p) man->getContactPoint(p).m_combinedRollingFriction = 0;
        return;
    }
    float coefficient = kResistancePerMultiplier * (o[0]->getRollingFriction() + o[1]->getRollingFriction());
    float load = 0;
    for (int p = 0; p < man->getNumContacts(); ++p) load += man->getContactPoint(p).getAppliedImpulse();
    DropStalePoints(man, roller);
    btManifoldPoint& first = man->getContactPoint(0);
    btVector3 point = roller == 0 ? first.getPositionWorldOnA() : first.getPositionWorldOnB();
    float lever = (point - o[roller]->getWorldTransform().getOrigin()).length();
    float limit = coefficient * lever * std::max(load, 1.0f);
    // Every point gets a rolling row of its own: they share the limit.
    limit /= float(man->getNumContacts());
    for (int p = 0; p < man->getNumContacts(); ++p) man->getContactPoint(p).m_combinedRollingFriction = limit;
}

void World::Impl::PreSolve() {
    // Velocities before the solve, for breakables that break in it.
    for (Constraint* c : breakables) {
        Constraint::Impl* ci = c->GetImpl();
        if (ci->broken || !ci->bt) continue;
        btRigidBody& ra = ci->bt->getRigidBodyA();
        btRigidBody& rb = ci->bt->getRigidBodyB();
        ci->savedVelocity[0] = ra.getLinearVelocity();
        ci->savedVelocity[1] = ra.getAngularVelocity();
        ci->savedVelocity[2] = rb.getLinearVelocity();
        ci->savedVelocity[3] = rb.getAngularVelocity();
    }
    for (int m = 0, n = dispatcher.getNumManifolds(); m < n; ++m)
        ScaleRollingFriction(dispatcher.getManifoldByIndexInternal(m));
    if (!anyContactListeners) return;
    float dt = self->m_LastStep;
    ForEachManifold(&RigidBody::Impl::WantsContacts, [&](btPersistentManifold* man, RigidBody* const bodiesOf[2],
                                                         RigidBody::Impl* const bi[2]) {
        softScratch.clear();  // by point index, fixed up on removals
        // The acceleration limit of the softer side's dynamic body, as a change of velocity.
        int limitedSide = -1;
        float maxDeltaV = FLT_MAX;
        for (int s = 0; s < 2; ++s)
            if (bi[s]->softMaxAcc > 0 && bi[s]->motion == MotionType::Dynamic && bi[s]->softMaxAcc * dt < maxDeltaV) {
                maxDeltaV = bi[s]->softMaxAcc * dt;
                limitedSide = s;
            }
        bool anyLimited = false;
        for (int p = man->getNumContacts() - 1; p >= 0; --p) {
            btManifoldPoint& pt = man->getContactPoint(p);
            float scale = std::min(bi[0]->softScale, bi[1]->softScale);
            bool disable = false;
            ContactPointEvent e = PointEvent(man, pt, bodiesOf, false, &disable);  // impulse: the previous step's
            e.forceScale = scale;
            Notify(bi, e);
            pt.m_combinedFriction = std::max(0.0f, e.friction);
            if (disable) {
                int last = man->getNumContacts() - 1;
                man->removeContactPoint(p);  // the last point takes its place
                for (auto& s : softScratch)
                    if (s.first == last) s.first = p;
                continue;
            }
            // A scale a listener set decides alone: 1 makes the point hard.
            bool limited = limitedSide >= 0 && e.forceScale == scale;
            anyLimited = anyLimited || limited;
            if (e.forceScale < 1.0f || limited)
                softScratch.push_back({p, {std::clamp(e.forceScale, 0.001f, 1.0f), limited}});
        }
        for (const auto& [p, sp] : softScratch) solver.softPoints[&man->getContactPoint(p)] = sp;
        if (anyLimited) {
            // The solver adds gravity and the other forces to the velocity as it goes.
            btRigidBody* soft = bi[limitedSide]->rb;
            btVector3 before = soft->getLinearVelocity() + soft->getTotalForce() * (soft->getInvMass() * dt);
            softLimits.push_back({man, limitedSide, maxDeltaV, before});
        }
    });
}

// A limited soft body gives back the impulse of its limited points that
// pushed it along the normal by more than its limit in this step: the limit
// is the body's, however many points its contact has.
void World::Impl::LimitSoftPoints() {
    for (const SoftLimit& l : softLimits) {
        btPersistentManifold* man = l.manifold;
        btRigidBody* r[2] = {btRigidBody::upcast(const_cast<btCollisionObject*>(man->getBody0())),
                             btRigidBody::upcast(const_cast<btCollisionObject*>(man->getBody1()))};
        btRigidBody* soft = r[l.side];
        if (!soft || soft->getInvMass() <= 0 || man->getNumContacts() == 0) continue;
        // The normal points from the second body to the first.
        btVector3 n = man->getContactPoint(0).m_normalWorldOnB * (l.side == 0 ? 1.0f : -1.0f);
        float pushed = (soft->getLinearVelocity() - l.velocityBefore).dot(n);
        if (pushed <= l.maxDeltaV) continue;
        float total = 0;
        for (int p = 0; p < man->getNumContacts(); ++p) {
            auto it = solver.softPoints.find(&man->getContactPoint(p));
            if (it != solver.softPoints.end() && it->second.limited) total += man->getContactPoint(p).getAppliedImpulse();
        }
        if (total <= 0) continue;
        float giveBack = std::min(total, (pushed - l.maxDeltaV) / soft->getInvMass());
        for (int p = 0; p < man->getNumContacts(); ++p) {
            btManifoldPoint& pt = man->getContactPoint(p);
            auto it = solver.softPoints.find(&pt);
            if (it == solver.softPoints.end() || !it->second.limited || pt.getAppliedImpulse() <= 0) continue;
            float share = giveBack * pt.getAppliedImpulse() / total;
            btVector3 back = pt.m_normalWorldOnB * share;
            if (r[0] && r[0]->getInvMass() > 0) r[0]->applyImpulse(-back, pt.getPositionWorldOnA() - r[0]->getCenterOfMassPosition());
            if (r[1] && r[1]->getInvMass() > 0) r[1]->applyImpulse(back, pt.getPositionWorldOnB() - r[1]->getCenterOfMassPosition());
            pt.m_appliedImpulse -= share;
        }
    }
    softLimits.clear();
    solver.softPoints.clear();
}

void World::Impl::PostSolve() {
    LimitSoftPoints();
    if (anyContactListeners) {
        ForEachManifold(&RigidBody::Impl::HasContactListeners, [&](btPersistentManifold* man,
                                                                   RigidBody* const bodiesOf[2],
                                                                   RigidBody::Impl* const bi[2]) {
            for (int p = 0; p < man->getNumContacts(); ++p) {
                bool disable = false;
                ContactPointEvent e = PointEvent(man, man->getContactPoint(p), bodiesOf, true, &disable);
                Notify(bi, e);
            }
        });
    }
    for (size_t i = 0; i < breakables.size(); ++i) {
        Constraint* c = breakables[i];
        Constraint::Impl* ci = c->GetImpl();
        if (ci->broken || !ci->enabled || !ci->bt || ci->bt->isEnabled()) continue;
        ci->broken = true;
        auto* data = static_cast<BreakableData*>(ci->data);
        if (data->revertVelocity) {
            btRigidBody& ra = ci->bt->getRigidBodyA();
            btRigidBody& rb = ci->bt->getRigidBodyB();
            if (!ra.isStaticOrKinematicObject()) {
                ra.setLinearVelocity(ci->savedVelocity[0]);
                ra.setAngularVelocity(ci->savedVelocity[1]);
            }
            if (!rb.isStaticOrKinematicObject()) {
                rb.setLinearVelocity(ci->savedVelocity[2]);
                rb.setAngularVelocity(ci->savedVelocity[3]);
            }
        }
        float impulse = std::max(data->threshold, std::fabs(ci->bt->getAppliedImpulse()));
        FireBreak(c, true, impulse);
    }
}

void World::Impl::FireBreak(Constraint* c, bool broken, float impulse) {
    ConstraintEvent e{self, c, impulse};
    auto listeners = constraintListeners;
    for (ConstraintListener* l : listeners) {
        if (broken)
            l->ConstraintBreakingCallback(e);
        else
            l->ConstraintRepairedCallback(e);
    }
}

void World::Impl::ReAdd(RigidBody::Impl* b) {
    world->removeRigidBody(b->rb);
    world->addRigidBody(b->rb);
}

// --- world ------------------------------------------------------------------------
World::World(const WorldInfo& info) : m_Impl(std::make_unique<Impl>()) {
    Impl& w = *m_Impl;
    w.self = this;
    w.info = info;
    UseContactRules();
    w.world = new DynamicsWorld(&w, &w.dispatcher, &w.broadphase, &w.solver, &w.config);
    w.filterCallback.filter = &w.filter;
    w.broadphase.getOverlappingPairCache()->setOverlapFilterCallback(&w.filterCallback);
    w.broadphase.getOverlappingPairCache()->setInternalGhostPairCallback(&w.ghostPairs);
    w.world->setGravity(ToBt(info.gravity));
    btContactSolverInfo& si = w.world->getSolverInfo();
    si.m_numIterations = info.solverIterations;
    si.m_erp = 0.2f * info.solverTau / 0.6f;
    si.m_damping = info.solverDamping;
    // With one friction direction per contact the solver leaves a held wheel
    // creeping down a slope.
    si.m_solverMode |= SOLVER_USE_2_FRICTION_DIRECTIONS;
    // In a fixed order the passes leave a bias towards the contacts solved
    // first: a parked truck turns slowly on the spot. The engine's shuffle is
    // seeded, so runs still repeat.
    si.m_solverMode |= SOLVER_RANDMIZE_ORDER;
    w.world->setForceUpdateAllAabbs(false);
}

World::~World() {
    Impl& w = *m_Impl;
    while (!w.actions.empty()) RemoveAction(w.actions.back());
    while (!w.constraints.empty()) RemoveConstraint(w.constraints.back());
    while (!w.phantoms.empty()) RemovePhantom(w.phantoms.back());
    while (!w.bodies.empty()) RemoveEntity(w.bodies.back());
    delete w.world;
}

GroupFilter& World::GetFilter() { return m_Impl->filter; }
const WorldInfo& World::GetInfo() const { return m_Impl->info; }
pm::Vec3 World::GetGravity() const { return FromBt(m_Impl->world->getGravity()); }
void World::SetGravity(const pm::Vec3& g) { m_Impl->world->setGravity(ToBt(g)); }
void World::Lock() { m_Impl->lock.lock(); }
void World::Unlock() { m_Impl->lock.unlock(); }
int World::GetNumEntities() const { return int(m_Impl->bodies.size()); }
int World::GetNumConstraints() const { return int(m_Impl->constraints.size()); }
int World::GetNumActions() const { return int(m_Impl->actions.size()); }

void World::AddEntity(RigidBody* body) {
    RigidBody::Impl* b = body->GetImpl();
    if (b->world) {
        ReportError("Body added to a world twice");
        return;
    }
    body->AddReference();
    b->world = this;
    b->stamp = 0;
    m_Impl->bodies.push_back(body);
    m_Impl->world->addRigidBody(b->rb);
    if (b->WantsContacts()) m_Impl->anyContactListeners = true;
    auto listeners = b->entityListeners;
    for (EntityListener* l : listeners) l->EntityAddedCallback(body);
    for (EntityListener* l : m_Impl->entityListeners) l->EntityAddedCallback(body);
}

void World::RemoveEntity(RigidBody* body) {
    RigidBody::Impl* b = body->GetImpl();
    if (b->world != this) return;
    Impl& w = *m_Impl;
    // The body's constraints and actions leave with it.
    while (!b->constraints.empty()) RemoveConstraint(b->constraints.back());
    std::vector<Action*> actions = w.actions;
    std::vector<RigidBody*> entities;
    for (Action* a : actions) {
        entities.clear();
        a->GetEntities(entities);
        if (std::find(entities.begin(), entities.end(), body) == entities.end()) continue;
        a->EntityRemoved(body);
        if (a->m_World == this) RemoveAction(a);
    }
    auto listeners = b->entityListeners;
    for (EntityListener* l : listeners) l->EntityRemovedCallback(body);
    for (EntityListener* l : w.entityListeners) l->EntityRemovedCallback(body);
    w.world->removeRigidBody(b->rb);
    // Keep the last simulated pose as the stored one.
    b->stamp = 0;
    b->world = nullptr;
    RemoveSwap(w.bodies, body);
    w.RefreshContactFlag();
    body->RemoveReference();
}

void World::AddConstraint(Constraint* c) {
    Constraint::Impl* ci = c->GetImpl();
    if (ci->world) return;
    if (ci->a->GetWorld() != this || (ci->b && ci->b->GetWorld() != this)) {
        ReportError("Constraint added before its bodies");
        return;
    }
    if (!ci->bt && !ci->Build()) return;
    c->AddReference();
    ci->world = this;
    ci->Apply();
    ci->bt->setEnabled(ci->enabled && !ci->broken);
    m_Impl->world->addConstraint(ci->bt, true);
    m_Impl->constraints.push_back(c);
    ci->a->GetImpl()->constraints.push_back(c);
    if (ci->b) ci->b->GetImpl()->constraints.push_back(c);
    if (ci->data->GetType() == ConstraintType::Breakable) {
        ci->bt->enableFeedback(true);
        m_Impl->breakables.push_back(c);
    }
    for (ConstraintListener* l : m_Impl->constraintListeners) l->ConstraintAddedCallback(c);
}

void World::RemoveConstraint(Constraint* c) {
    Constraint::Impl* ci = c->GetImpl();
    if (ci->world != this) return;
    m_Impl->world->removeConstraint(ci->bt);
    RemoveSwap(m_Impl->constraints, c);
    RemoveSwap(m_Impl->breakables, c);
    RemoveSwap(ci->a->GetImpl()->constraints, c);
    if (ci->b) RemoveSwap(ci->b->GetImpl()->constraints, c);
    ci->world = nullptr;
    auto listeners = m_Impl->constraintListeners;
    for (ConstraintListener* l : listeners) l->ConstraintRemovedCallback(c);
    c->RemoveReference();
}

void World::AddAction(Action* a) {
    if (a->m_World) return;
    a->AddReference();
    a->m_World = this;
    m_Impl->actions.push_back(a);
}

void World::RemoveAction(Action* a) {
    if (a->m_World != this) return;
    a->m_World = nullptr;
    auto& v = m_Impl->actions;
    v.erase(std::find(v.begin(), v.end(), a));  // keep the order actions run in
    a->RemoveReference();
}

void World::AddConstraintListener(ConstraintListener* l) { m_Impl->constraintListeners.push_back(l); }
void World::RemoveConstraintListener(ConstraintListener* l) { RemoveSwap(m_Impl->constraintListeners, l); }
void World::AddEntityListener(EntityListener* l) { m_Impl->entityListeners.push_back(l); }
void World::RemoveEntityListener(EntityListener* l) { RemoveSwap(m_Impl->entityListeners, l); }

void World::UpdateCollisionFilterOnWorld() {
    for (RigidBody* b : m_Impl->bodies) m_Impl->ReAdd(b->GetImpl());
    for (Phantom* p : m_Impl->phantoms) {
        btCollisionObject* o = p->GetImpl()->ghost;
        m_Impl->world->removeCollisionObject(o);
        m_Impl->world->addCollisionObject(o, btBroadphaseProxy::SensorTrigger, btBroadphaseProxy::AllFilter);
    }
}

// --- stepping ---------------------------------------------------------------------
void World::SetFrameTimeMarker(double frameDeltaTime) { m_Marker += frameDeltaTime; }
bool World::IsSimulationAtMarker() const { return m_SimulatedTime >= m_Marker; }
void World::AdvanceTime() { m_CurrentTime = std::min(m_Marker, m_SimulatedTime); }

void World::StepDeltaTime(float dt) {
    Impl& w = *m_Impl;
    std::lock_guard<std::recursive_mutex> guard(w.lock);
    m_LastStep = dt;
    ++w.stepCount;
    StepInfo step{dt, m_SimulatedTime};
    // Actions first, one at a time, apart from the collision phase.
    if (!w.actions.empty()) {
        std::vector<Action*> actions = w.actions;
        for (Action* a : actions) {
            a->AddReference();
            if (a->m_World == this) a->ApplyAction(step);
            a->RemoveReference();
        }
    }
    for (Constraint* c : w.constraints) c->GetImpl()->Apply();
    for (RigidBody* body : w.bodies) {
        RigidBody::Impl* b = body->GetImpl();
        btRigidBody* rb = b->rb;
        if (b->motion == MotionType::Fixed) continue;
        if (b->motion == MotionType::Keyframed) {
            btTransform t = rb->getWorldTransform();
            b->previous = t;
            b->stamp = w.stepCount;
            btTransform next;
            btTransformUtil::integrateTransform(t, b->keyLinear, b->keyAngular, dt, next);
            rb->setLinearVelocity(b->keyLinear);
            rb->setAngularVelocity(b->keyAngular);
            rb->setWorldTransform(next);
            rb->setInterpolationWorldTransform(next);
            continue;
        }
        if (!rb->isActive()) continue;
        b->previous = rb->getWorldTransform();
        b->stamp = w.stepCount;
        // Damping: v / (1 + dt * d).
        if (b->linearDamping != 0) rb->setLinearVelocity(rb->getLinearVelocity() * (1.0f / (1.0f + dt * b->linearDamping)));
        if (b->angularDamping != 0) rb->setAngularVelocity(rb->getAngularVelocity() * (1.0f / (1.0f + dt * b->angularDamping)));
    }
    w.world->SingleStep(dt);
    m_SimulatedTime += dt;
    w.completedStep = w.stepCount;
    w.completedStepLength = dt;
    // A body that leaves the broad phase is fixed where it is.
    float e = w.info.broadPhaseHalfExtent;
    for (RigidBody* body : w.bodies) {
        RigidBody::Impl* b = body->GetImpl();
        if (b->motion != MotionType::Dynamic || !b->rb->isActive()) continue;
        btVector3 mn, mx;
        b->rb->getAabb(mn, mx);
        if (mn.x() < -e || mn.y() < -e || mn.z() < -e || mx.x() > e || mx.y() > e || mx.z() > e)
            body->SetMotionType(MotionType::Fixed);
    }
    for (size_t i = 0; i < w.bodies.size(); ++i) {
        RigidBody* body = w.bodies[i];
        RigidBody::Impl* b = body->GetImpl();
        if (b->activationListeners.empty()) continue;
        bool active = body->IsActive();
        if (active == b->wasActive) continue;
        b->wasActive = active;
        auto listeners = b->activationListeners;
        for (ActivationListener* l : listeners) {
            if (active)
                l->EntityActivatedCallback(body);
            else
                l->EntityDeactivatedCallback(body);
        }
    }
}

// --- rays ---------------------------------------------------------------------------
namespace {
struct RayCollector : btCollisionWorld::ClosestRayResultCallback {
    const GroupFilter* filter;
    uint32_t info;
    int32_t requiredKey;
    int shapeKey = -1, shapePart = -1;
    RayCollector(const btVector3& a, const btVector3& b) : ClosestRayResultCallback(a, b) {}
    bool needsCollision(btBroadphaseProxy* proxy) const override {
        auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        RigidBody* body = BodyOf(o);
        if (!body) return false;  // phantoms and anything else
        if (!filter->IsCollisionEnabled(info, FilterOf(o))) return false;
        return requiredKey == -1 || body->HasProperty(uint32_t(requiredKey));
    }
    btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normalInWorldSpace) override {
        btScalar f = ClosestRayResultCallback::addSingleResult(r, normalInWorldSpace);
        if (r.m_localShapeInfo) {
            shapeKey = r.m_localShapeInfo->m_triangleIndex;
            shapePart = r.m_localShapeInfo->m_shapePart;
        } else {
            shapeKey = -1;
            shapePart = -1;
        }
        return f;
    }
};
}  // namespace

void World::CastRay(const pm::Vec3& from, const pm::Vec3& to, uint32_t filterInfo, int32_t requiredKey,
                    RayHit* hit) const {
    *hit = RayHit();
    RayCollector c(ToBt(from), ToBt(to));
    c.filter = &m_Impl->filter;
    c.info = filterInfo;
    c.requiredKey = requiredKey;
    m_Impl->world->rayTest(ToBt(from), ToBt(to), c);
    if (!c.hasHit()) return;
    btVector3 n = c.m_hitNormalWorld.safeNormalize();
    hit->normal = {n.x(), n.y(), n.z(), 0};
    hit->hitFraction = c.m_closestHitFraction;
    hit->shapeKey = c.shapeKey;
    hit->shapeKeyPath[0] = c.shapeKey;
    hit->shapeKeyIndex = c.shapeKey >= 0 ? 1 : 0;
    hit->body = BodyOf(c.m_collisionObject);
}

// --- phantoms -----------------------------------------------------------------------
void World::AddPhantom(Phantom* p) {
    Phantom::Impl* pi = p->GetImpl();
    if (pi->world) return;
    p->AddReference();
    pi->world = this;
    m_Impl->phantoms.push_back(p);
    m_Impl->world->addCollisionObject(pi->ghost, btBroadphaseProxy::SensorTrigger, btBroadphaseProxy::AllFilter);
}

void World::RemovePhantom(Phantom* p) {
    Phantom::Impl* pi = p->GetImpl();
    if (pi->world != this) return;
    m_Impl->world->removeCollisionObject(pi->ghost);
    pi->world = nullptr;
    RemoveSwap(m_Impl->phantoms, p);
    p->RemoveReference();
}

btDiscreteDynamicsWorld* BulletWorldOf(World* w) { return w->GetImpl()->world; }
uint64_t StepCountOf(const World* w) { return w->GetImpl()->stepCount; }
uint64_t CompletedStepOf(const World* w, float* length) {
    *length = w->GetImpl()->completedStepLength;
    return w->GetImpl()->completedStep;
}
void RefreshContactFlagOf(World* w) { w->GetImpl()->RefreshContactFlag(); }
void ReAddBody(World* w, RigidBody::Impl* b) { w->GetImpl()->ReAdd(b); }
void FireConstraintEvent(World* w, Constraint* c, bool broken) { w->GetImpl()->FireBreak(c, broken, 0); }
const GroupFilter& FilterOfWorld(World* w) { return w->GetImpl()->filter; }

}  // namespace pk
