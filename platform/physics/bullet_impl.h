// Private to platform/physics: the Bullet side of the layer's objects.
#pragma once

#include <btBulletCollisionCommon.h>
#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <BulletDynamics/ConstraintSolver/btGeneric6DofSpring2Constraint.h>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/physics/physics.h"

namespace pk {

// Collision object kinds (user index); user index 2 holds the filter word.
enum : int { kKindBody = 1, kKindPhantom = 2 };
// A body's third user index: it grips by one friction for all directions together.
enum : int { kGripsAllRound = 1 };
// Speeds (units/s, rad/s) below which a body counts as still, towards sleep.
constexpr float kSleepLinear = 0.1f, kSleepAngular = 0.1f;

inline btVector3 ToBt(const pm::Vec3& v) { return btVector3(v.x, v.y, v.z); }
inline pm::Vec3 FromBt(const btVector3& v) { return {v.x(), v.y(), v.z()}; }
inline btQuaternion ToBt(const pm::Quat& q) { return btQuaternion(q.x, q.y, q.z, q.w); }
inline pm::Quat FromBt(const btQuaternion& q) { return {q.x(), q.y(), q.z(), q.w()}; }
inline btTransform ToBt(const Transform& t) { return btTransform(ToBt(t.rotation), ToBt(t.translation)); }
inline Transform FromBt(const btTransform& t) {
    Transform r;
    r.rotation = FromBt(t.getRotation());
    r.translation = FromBt(t.getOrigin());
    return r;
}

// Mass properties of one engine shape: its volume, the centre of that volume
// and the inertia diagonal about the centre per unit mass, in the shape's axes.
struct ShapeMass {
    float volume = 0;
    btVector3 centre{0, 0, 0};
    btVector3 inertia{0, 0, 0};
};

struct Shape::Impl {
    ShapeType type = ShapeType::Box;
    btCollisionShape* shape = nullptr;  // what bodies use
    std::vector<btCollisionShape*> owned;  // inner shapes this shape made (deleted last-first)
    std::vector<Shape*> children;          // compound children, one reference each
    float volume = 0;
    std::vector<std::unique_ptr<ShapeMass>> masses;  // on the engine shapes' user pointers
    // Meshes.
    btTriangleIndexVertexArray* mesh = nullptr;
    void* tree = nullptr;  // deserialised tree bytes (aligned), when loaded
    int triangleCount = 0, vertexCount = 0;
    // Heightfields and triangle meshes: the angles at their inner edges, on
    // the engine shape; heightfields: where the engine's centred grid lies in
    // the shape's frame.
    std::unique_ptr<struct btTriangleInfoMap> edges;
    btVector3 placement{0, 0, 0};
    // Function heightfields: what they read (owned ones outlive the engine
    // shape: members go after the destructor's body).
    const HeightSampler* sampler = nullptr;
    std::unique_ptr<HeightSampler> ownedSampler;
    ~Impl();
};

struct RigidBody::Impl {
    RigidBody* self = nullptr;
    btRigidBody* rb = nullptr;
    btCompoundShape* comWrap = nullptr;  // shape moved so the centre of mass is the Bullet origin
    Shape* shape = nullptr;
    World* world = nullptr;
    MotionType motion = MotionType::Dynamic;
    float mass = 1;
    pm::Vec3 inertia = {0, 0, 0};
    bool inertiaGiven = false;
    bool neverSleeps = false;
    pm::Vec3 com = {0, 0, 0};
    float linearDamping = 0, angularDamping = 0, friction = 0.5f, restitution = 0.4f;
    float softScale = 1, softMaxAcc = 0;
    // Interpolation: the centre-of-mass transform before the step numbered stamp.
    btTransform previous;
    uint64_t stamp = 0;
    // Keyframed motion.
    btVector3 keyLinear{0, 0, 0}, keyAngular{0, 0, 0};
    std::vector<std::pair<uint32_t, uint64_t>> properties;
    std::vector<ContactListener*> contactListeners;
    std::vector<EntityListener*> entityListeners;
    std::vector<ActivationListener*> activationListeners;
    bool wasActive = true;
    std::vector<Constraint*> constraints;  // in the world
    void ApplyMotionType();
    void Rebuild();
    btTransform ComFromBody(const Transform& t) const;
    Transform BodyFromCom(const btTransform& t) const;
    bool IsSoft() const { return softScale < 1.0f || softMaxAcc > 0; }
    bool WantsContacts() const { return !contactListeners.empty() || IsSoft(); }
    bool HasContactListeners() const { return !contactListeners.empty(); }
};

struct Constraint::Impl {
    Constraint* self = nullptr;
    RigidBody* a = nullptr;
    RigidBody* b = nullptr;
    ConstraintData* data = nullptr;
    ConstraintPriority priority = ConstraintPriority::Normal;
    World* world = nullptr;
    btTypedConstraint* bt = nullptr;
    bool broken = false;
    bool enabled = true;
    // Velocities before the solve, restored when a breakable one breaks.
    btVector3 savedVelocity[4];
    ConstraintData* inner = nullptr;        // the joint inside any wrappers
    MalleableData* malleable = nullptr;
    float appliedStrength = 0, appliedSteering = 0;
    unsigned appliedRevision = 0;
    bool locked[6] = {};
    float lockValue[6] = {};
    // A malleable joint's held rows: velocity per unit of impulse (linear,
    // angular; 0: rigid), and how often it gave way.
    float compliance[2] = {0, 0};
    int slips = 0;
    static constexpr float kSlipAngle = 1.0f;     // radians
    static constexpr float kSlipDistance = 0.5f;  // units
    ~Impl();
    void Soften(btGeneric6DofSpring2Constraint* g, float strength);
    void CheckSlip(btGeneric6DofSpring2Constraint* g);
    bool Build();
    void Apply();
};

class GhostObject;

struct Phantom::Impl {
    Phantom* self = nullptr;
    World* world = nullptr;
    GhostObject* ghost = nullptr;
    btBoxShape* box = nullptr;  // AABB phantoms
    Shape* shape = nullptr;     // shape phantoms
    pm::Vec3 min = {0, 0, 0}, max = {0, 0, 0};
    std::vector<PhantomListener*> listeners;
    ~Impl();
};

class GhostObject : public btPairCachingGhostObject {
public:
    Phantom* phantom = nullptr;
    void addOverlappingObjectInternal(btBroadphaseProxy* otherProxy, btBroadphaseProxy* thisProxy) override;
    void removeOverlappingObjectInternal(btBroadphaseProxy* otherProxy, btDispatcher* dispatcher,
                                         btBroadphaseProxy* thisProxy) override;
};

// The layer's contact rules, which are the engine's globals: friction and
// restitution combine as sqrt(a * b), and contacts with the inner edges of a
// heightfield or a triangle mesh take its surface's normal.
void UseContactRules();

inline RigidBody* BodyOf(const btCollisionObject* o) {
    return o->getUserIndex() == kKindBody ? static_cast<RigidBody*>(o->getUserPointer()) : nullptr;
}
inline uint32_t FilterOf(const btCollisionObject* o) { return uint32_t(o->getUserIndex2()); }

// The world's steps the bodies and constraints call (world.cpp).
btDiscreteDynamicsWorld* BulletWorldOf(World* w);
void RefreshContactFlagOf(World* w);
void ReAddBody(World* w, RigidBody::Impl* b);
void FireConstraintEvent(World* w, Constraint* c, bool broken);
uint64_t StepCountOf(const World* w);
uint64_t CompletedStepOf(const World* w, float* length);

}  // namespace pk
