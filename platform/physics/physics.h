// Rigid-body physics: world, bodies, shapes, constraints, actions, phantoms,
// listeners and ray casts. The engine underneath stays private to this layer;
// callers see only these types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/math/math.h"

namespace pk {

class World;
class RigidBody;
class Shape;
class Constraint;
class ConstraintData;
class Action;
class Phantom;

// ---------------------------------------------------------------------------
// Reference counting: everything the world holds is shared. Objects start
// with one reference owned by their creator; the count is thread-safe.
class Referenced {
public:
    Referenced() = default;
    virtual ~Referenced() = default;
    Referenced(const Referenced&) = delete;
    Referenced& operator=(const Referenced&) = delete;
    void AddReference() const;
    void RemoveReference() const;
    int GetReferenceCount() const;

private:
    mutable int m_Count = 1;
};

// One reference to a layer object, given back when the holder goes. Made from
// a raw pointer it adopts the creator's reference (Ref<Shape> s(CreateBoxShape(...)));
// Share adds a reference of its own. Converts to the raw pointer for calls.
template <class T>
class Ref {
public:
    Ref() noexcept = default;
    Ref(std::nullptr_t) noexcept {}
    explicit Ref(T* adopt) noexcept : m_P(adopt) {}
    static Ref Share(T* p) {
        if (p) p->AddReference();
        return Ref(p);
    }
    Ref(const Ref& o) : m_P(o.m_P) {
        if (m_P) m_P->AddReference();
    }
    Ref(Ref&& o) noexcept : m_P(o.m_P) { o.m_P = nullptr; }
    Ref& operator=(Ref o) noexcept {
        std::swap(m_P, o.m_P);
        return *this;
    }
    ~Ref() {
        if (m_P) m_P->RemoveReference();
    }
    void Reset() { Ref().Swap(*this); }
    void Swap(Ref& o) noexcept { std::swap(m_P, o.m_P); }
    T* get() const { return m_P; }
    T* operator->() const { return m_P; }
    T& operator*() const { return *m_P; }
    operator T*() const { return m_P; }

private:
    T* m_P = nullptr;
};

// A rigid transform; ToMatrix gives the row-vector matrix the renderer uses.
struct Transform {
    pm::Quat rotation = {0, 0, 0, 1};
    pm::Vec3 translation = {0, 0, 0};

    static Transform FromMatrix(const pm::Matrix& m);  // ignores scale
    pm::Matrix ToMatrix() const;
    pm::Vec3 TransformPoint(const pm::Vec3& p) const;
    pm::Vec3 Rotate(const pm::Vec3& v) const;
    Transform Inverse() const;
};
Transform operator*(const Transform& a, const Transform& b);  // a then applied to b's frame: a * b = A(B(x))

// ---------------------------------------------------------------------------
// Collision filtering. The 32-bit word: bits 0-4 layer, 5-9 subsystem id,
// 10-14 subsystem id not to collide with, 16-31 system group.
// Two words in the same non-zero system group collide unless one's subsystem
// id is the other's "not to collide with" id; otherwise the layer table decides.
class GroupFilter {
public:
    GroupFilter();  // every layer meets every layer

    static uint32_t CalcFilterInfo(int layer, int systemGroup = 0, int subsystemId = 0,
                                   int subsystemDontCollideWith = 0);
    static int GetLayer(uint32_t info) { return int(info & 0x1f); }
    static int GetSubsystemId(uint32_t info) { return int((info >> 5) & 0x1f); }
    static int GetSubsystemDontCollideWith(uint32_t info) { return int((info >> 10) & 0x1f); }
    static int GetSystemGroup(uint32_t info) { return int(info >> 16); }

    void EnableCollisionsBetween(int layerA, int layerB);
    void DisableCollisionsBetween(int layerA, int layerB);
    // For every layer bit i set in A, layer i meets the layers of B (and symmetric).
    void EnableCollisionsUsingBitfield(uint32_t layerBitsA, uint32_t layerBitsB);
    void DisableCollisionsUsingBitfield(uint32_t layerBitsA, uint32_t layerBitsB);
    bool IsCollisionEnabled(uint32_t infoA, uint32_t infoB) const;
    // Groups are 1, 2, 3... in order of request.
    int GetNewSystemGroup() { return ++m_NextFreeSystemGroup; }

private:
    uint32_t m_Table[32];
    int m_NextFreeSystemGroup = 0;
};

// ---------------------------------------------------------------------------
// Shapes. Created with one reference; bodies add their own.
enum class ShapeType { Box, Sphere, Capsule, Cylinder, ConvexHull, Compound, Mesh, Heightfield };

class Shape : public Referenced {
public:
    ~Shape() override;
    ShapeType GetType() const;
    float GetVolume() const;  // the volume mass is spread over
    // The centre of that volume, in the shape's frame.
    pm::Vec3 GetCentreOfMass() const;
    // Inertia tensor diagonal for the given mass spread over the volume, about
    // axes parallel to the shape's through its centre of mass, or through about.
    pm::Vec3 ComputeInertia(float mass) const;
    pm::Vec3 ComputeInertia(float mass, const pm::Vec3& about) const;
    void GetAabb(const Transform& t, pm::Vec3* min, pm::Vec3* max) const;

    struct Impl;
    Impl* GetImpl() const { return m_Impl.get(); }

protected:
    explicit Shape(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_Impl;
    friend Shape* CreateShapeFromImpl(std::unique_ptr<Impl>);
};

Shape* CreateBoxShape(const pm::Vec3& halfExtents, float convexRadius = 0.05f);
Shape* CreateSphereShape(float radius);
// Capsule and cylinder run from a to b in the shape's frame.
Shape* CreateCapsuleShape(const pm::Vec3& a, const pm::Vec3& b, float radius);
Shape* CreateCylinderShape(const pm::Vec3& a, const pm::Vec3& b, float radius, float convexRadius = 0.05f);
// Null for fewer than four points.
Shape* CreateConvexHullShape(const pm::Vec3* points, int count, float convexRadius = 0.05f);

struct CompoundChild {
    Shape* shape;
    Transform transform;
};
// Children keep a reference each; the shape key of a hit is the child index.
Shape* CreateCompoundShape(const CompoundChild* children, int count);

// A static triangle mesh with its bounding-volume tree. The arrays are
// referenced, not copied: they must live as long as the shape.
class MeshShape : public Shape {
public:
    ~MeshShape() override;
    // The tree in a form CreateMeshShape accepts back (no rebuild).
    std::vector<uint8_t> SaveTree() const;
    int GetTriangleCount() const;

private:
    using Shape::Shape;
    friend MeshShape* CreateMeshShape(const uint8_t*, size_t, const uint16_t*, int, const float*, int, float);
};
// tree: bytes from SaveTree of the same mesh, or null to build one. A tree
// that does not match the mesh is ignored and rebuilt (the shape is still
// made). A non-zero extrudeHeight makes every triangle a prism reaching that
// far along y (for thin walls that fast bodies must not pass); such a mesh is
// kept as prisms and has no tree to save. Otherwise a contact where triangles
// meet takes their surface's normal, as on a heightfield.
MeshShape* CreateMeshShape(const uint8_t* tree, size_t treeSize, const uint16_t* indices, int triangleCount,
                           const float* vertices, int vertexCount, float extrudeHeight = 0.0f);

// A grid of heights over x (columns) and z (rows), starting at the shape's
// origin: sample (x, z) is heights[x + z * stride] + heightOffset, times
// scale.y (stride 0: the column count). The array is read live: change it and
// the next step sees the new ground. Samples must stay in [minHeight,
// maxHeight] (before the offset), the range the broad phase uses. The ground
// is a surface: a body pushed wholly below it is not pushed back up.
Shape* CreateHeightfieldShape(int columns, int rows, const pm::Vec3& scale, const float* heights, float minHeight,
                              float maxHeight, int stride = 0, float heightOffset = 0.0f);

// Heights from a function of the sample (column x, row z), read on every
// query (terrain ruts change them). The sampler is not owned and must outlive
// the shape; its results must stay in [minHeight, maxHeight].
class HeightSampler {
public:
    virtual ~HeightSampler() = default;
    virtual float GetHeight(int x, int z) const = 0;
};
Shape* CreateHeightfieldShape(int columns, int rows, const pm::Vec3& scale, const HeightSampler* sampler,
                              float minHeight, float maxHeight);
// The same with a sampler the shape owns: it lives exactly as long as the
// shape that reads it. Null (the sampler deleted) for bad arguments.
Shape* CreateHeightfieldShape(int columns, int rows, const pm::Vec3& scale, std::unique_ptr<HeightSampler> sampler,
                              float minHeight, float maxHeight);
// The sampler a function heightfield reads; null for any other shape.
// Function heightfields keep one thing taken from their heights: the angles
// where their cells meet, which round off contacts at inner edges, are those
// of the heights at creation.
HeightSampler* GetHeightSampler(const Shape* shape);

// Inertia of the bodies of a constraint tree (reached from root through the
// constraints) made rounder for stable chains: no principal component stays
// below the largest one divided by factor.
void OptimizeInertiasOfConstraintTree(const std::vector<Constraint*>& constraints, RigidBody* root, float factor);

// ---------------------------------------------------------------------------
// Listeners. Callbacks may come from any physics thread: guard your own state.
struct ContactPointEvent {
    RigidBody* bodies[2];
    int source;                    // index in bodies of the body the listener is on
    pm::Vec3 position;             // world contact point (on bodies[1])
    pm::Vec3 normal;               // world normal, pointing from bodies[1] to bodies[0]
    float distance;                // negative when penetrating
    float separatingVelocity;      // before the solver; negative when approaching
    // Before the solver: the impulse the solver applied at this point in the
    // previous step (0 for a new point); after the solver: this step's.
    float impulse;
    bool afterSolve;               // false: before the solver (may disable); true: impulses known
    bool IsDisabled() const { return *m_Disable; }
    // Before the solver: the contact force scale this point will get (from the
    // bodies' soft contacts, 1 = hard); listeners may change it, and a scale
    // they set decides alone: 1 keeps the point hard, without the acceleration
    // limit.
    float forceScale = 1.0f;
    // The friction the point gets: the pair's, combined from the bodies'
    // own. Before the solver listeners may change it: what a body's surface
    // is made of may differ from point to point.
    float friction = 0.0f;
    // The point's friction with the source body's surface there gripping at
    // `surface` in place of the body's own, combined with the other body's.
    void SetSurfaceFriction(float surface);
    void DisableContact() { *m_Disable = true; }
    bool* m_Disable;
};

// How two frictions combine at a contact: sqrt(a * b).
float CombineFrictions(float a, float b);

class ContactListener {
public:
    virtual ~ContactListener() = default;
    virtual void ContactPointCallback(ContactPointEvent& event) = 0;
};

class EntityListener {
public:
    virtual ~EntityListener() = default;
    virtual void EntityAddedCallback(RigidBody* body) {}
    virtual void EntityRemovedCallback(RigidBody* body) {}
    virtual void EntityDeletedCallback(RigidBody* body) {}
};

struct ConstraintEvent {
    World* world;
    Constraint* constraint;
    float impulse;  // breaking: the impulse that broke it; 0 otherwise
};

// Bodies going to sleep and waking up (checked after every step).
class ActivationListener {
public:
    virtual ~ActivationListener() = default;
    virtual void EntityActivatedCallback(RigidBody* body) {}
    virtual void EntityDeactivatedCallback(RigidBody* body) {}
};

class ConstraintListener {
public:
    virtual ~ConstraintListener() = default;
    virtual void ConstraintAddedCallback(Constraint* c) {}
    virtual void ConstraintRemovedCallback(Constraint* c) {}
    virtual void ConstraintBreakingCallback(const ConstraintEvent& event) {}
    virtual void ConstraintRepairedCallback(const ConstraintEvent& event) {}
};

// ---------------------------------------------------------------------------
// Rigid bodies.
enum class MotionType { Fixed, Dynamic, Keyframed };

struct RigidBodyInfo {
    Shape* shape = nullptr;
    MotionType motion = MotionType::Dynamic;
    float mass = 1.0f;                  // ignored for fixed and keyframed bodies
    pm::Vec3 centerOfMass = {0, 0, 0};  // in the body's frame
    pm::Vec3 inertia = {0, 0, 0};       // diagonal; zero: taken from the shape
    Transform transform;
    pm::Vec3 linearVelocity = {0, 0, 0};
    pm::Vec3 angularVelocity = {0, 0, 0};
    float linearDamping = 0.0f;   // v *= 1 / (1 + dt * damping) per step
    float angularDamping = 0.05f;
    float friction = 0.5f;        // pairs combine as sqrt(a * b)
    float restitution = 0.4f;     // pairs combine as sqrt(a * b)
    float allowedPenetrationDepth = -1.0f;  // negative: taken from the shape
    // Rolling resistance: a torque against rolling of 0.9 x (this body's
    // multiplier + the other's) x load x lever, whatever the two grip. A
    // moving body with a multiplier rolls; a fixed one adds its own.
    // A roller welded to another body does not roll: it takes none.
    float rollingFrictionMultiplier = 0.0f;
    uint32_t collisionFilterInfo = 0;
    bool enableDeactivation = true;
};

// Mass properties of a shape's volume: inertia for the given mass.
void ComputeShapeVolumeMassProperties(const Shape* shape, float mass, pm::Vec3* inertia);

class RigidBody : public Referenced {
public:
    explicit RigidBody(const RigidBodyInfo& info);
    ~RigidBody() override;

    World* GetWorld() const;
    Shape* GetShape() const;
    MotionType GetMotionType() const;
    void SetMotionType(MotionType type);
    bool IsFixed() const { return GetMotionType() == MotionType::Fixed; }

    // The body's frame (not the centre of mass), as of the last step.
    Transform GetTransform() const;
    void SetTransform(const Transform& t);
    pm::Vec3 GetPosition() const;
    pm::Quat GetRotation() const;
    // Interpolated at the world's current time; the stored transform outside a world.
    Transform GetApproxTransform() const;
    // The body's frame at the start of the last step the world completed, and
    // that step's length: with GetTransform, the motion the step swept,
    // contacts and constraints included. The current frame and 0 when the
    // body did not move in that step (asleep, fixed, just placed, no world).
    Transform GetLastStepStartTransform(float* stepLength = nullptr) const;
    pm::Vec3 GetCenterOfMassLocal() const;
    pm::Vec3 GetCenterOfMassInWorld() const;
    void SetCenterOfMassLocal(const pm::Vec3& com);

    float GetMass() const;
    void SetMass(float mass);
    pm::Matrix GetInertiaWorld() const;       // 3x3 in the upper left
    pm::Matrix GetInertiaInvWorld() const;

    pm::Vec3 GetLinearVelocity() const;
    pm::Vec3 GetAngularVelocity() const;
    pm::Vec3 GetPointVelocity(const pm::Vec3& worldPoint) const;
    void SetLinearVelocity(const pm::Vec3& v);
    void SetAngularVelocity(const pm::Vec3& w);
    void ApplyLinearImpulse(const pm::Vec3& impulse);
    void ApplyAngularImpulse(const pm::Vec3& impulse);
    void ApplyPointImpulse(const pm::Vec3& impulse, const pm::Vec3& worldPoint);
    void ApplyForce(float dt, const pm::Vec3& force);
    void ApplyForceAt(float dt, const pm::Vec3& force, const pm::Vec3& worldPoint);
    void ApplyTorque(float dt, const pm::Vec3& torque);
    // Keyframed bodies: velocities that reach the target in dt.
    void ApplyHardKeyFrame(const pm::Vec3& position, const pm::Quat& rotation, float invDt);

    float GetLinearDamping() const;
    float GetAngularDamping() const;
    void SetLinearDamping(float d);
    void SetAngularDamping(float d);
    float GetFriction() const;
    void SetFriction(float f);
    float GetRestitution() const;
    void SetRestitution(float r);

    bool IsActive() const;
    void Activate();
    void RequestDeactivation();
    // Off keeps the body awake whatever it does, until switched on again.
    void EnableDeactivation(bool on);
    bool IsDeactivationEnabled() const;

    uint32_t GetCollisionFilterInfo() const;
    void SetCollisionFilterInfo(uint32_t info);  // takes effect at once

    // Integer-keyed properties, 64-bit values.
    void AddProperty(uint32_t key, uint64_t value);  // replaces an existing value
    bool HasProperty(uint32_t key) const;
    uint64_t GetProperty(uint32_t key, uint64_t fallback = 0) const;
    void RemoveProperty(uint32_t key);

    void AddContactListener(ContactListener* l);
    void RemoveContactListener(ContactListener* l);
    void AddEntityListener(EntityListener* l);
    void RemoveEntityListener(EntityListener* l);
    void AddActivationListener(ActivationListener* l);
    void RemoveActivationListener(ActivationListener* l);
    // Softens every contact of this body: each solver pass applies forceScale
    // (0..1) of what a hard contact would, so impacts are taken up over more
    // steps while a resting body is still carried; maxAcceleration (0: no
    // limit) caps a point's impulse at what would accelerate the body that
    // much. forceScale 1 with maxAcceleration 0 ends the softening.
    void SetSoftContact(float forceScale, float maxAcceleration);
    // A tyre: its contacts grip by one friction for all directions together,
    // not by the full friction forwards and sideways at once.
    void SetGripsAllRound(bool on);

    // A second quality setting: fast bodies get swept tests.
    void SetContinuousCollision(bool on);

    uintptr_t userData = 0;

    struct Impl;
    Impl* GetImpl() const { return m_Impl.get(); }

private:
    std::unique_ptr<Impl> m_Impl;
};

// Pose of A in B's frame, both at the world's current time.
Transform GetRelativeTransform(const RigidBody* a, const RigidBody* b);

// ---------------------------------------------------------------------------
// Constraints: data describes the joint, an instance binds it to two bodies.
// Pivots and axes are given in world space at the bodies' current poses.
enum class ConstraintType { BallAndSocket, Hinge, Prismatic, Ragdoll, Wheel, Fixed, Malleable, Breakable };

// A motor drives a hinge angle, a prismatic position or a ragdoll axis
// towards a target with a spring and damper, force limited.
struct SpringDamperMotor {
    float spring = 0.0f;
    float damping = 0.0f;
    float maxForce = 3.40282e+38f;
};

class ConstraintData : public Referenced {
public:
    ~ConstraintData() override;
    ConstraintType GetType() const { return m_Type; }
    // Checks the data (axes normalised and orthogonal where needed, limits ordered).
    virtual bool IsValid() const { return valid; }
    bool valid = true;  // false after SetInWorldSpace with unusable axes

protected:
    explicit ConstraintData(ConstraintType t) : m_Type(t) {}
    ConstraintType m_Type;
    friend class Constraint;
    friend class World;
};

class BallAndSocketData : public ConstraintData {
public:
    BallAndSocketData() : ConstraintData(ConstraintType::BallAndSocket) {}
    void SetInWorldSpace(const Transform& a, const Transform& b, const pm::Vec3& pivot);
    pm::Vec3 pivotA, pivotB;
};

class HingeData : public ConstraintData {
public:
    HingeData() : ConstraintData(ConstraintType::Hinge) {}
    void SetInWorldSpace(const Transform& a, const Transform& b, const pm::Vec3& pivot, const pm::Vec3& axis);
    bool IsValid() const override;
    void SetLimits(float minAngle, float maxAngle) { limited = true; this->minAngle = minAngle; this->maxAngle = maxAngle; }
    void SetMotor(const SpringDamperMotor& m) { motor = m; hasMotor = true; }
    void SetMotorTarget(float angle) { motorTarget = angle; }
    void SetMotorActive(bool on) { motorActive = on; }
    Transform frameA, frameB;  // x = hinge axis
    bool limited = false;
    float minAngle = 0, maxAngle = 0;
    bool hasMotor = false, motorActive = false;
    SpringDamperMotor motor;
    float motorTarget = 0;
};

class PrismaticData : public ConstraintData {
public:
    PrismaticData() : ConstraintData(ConstraintType::Prismatic) {}
    void SetInWorldSpace(const Transform& a, const Transform& b, const pm::Vec3& pivot, const pm::Vec3& axis);
    bool IsValid() const override;
    void SetLimits(float minDistance, float maxDistance) { this->minDistance = minDistance; this->maxDistance = maxDistance; }
    void SetMotor(const SpringDamperMotor& m) { motor = m; hasMotor = true; }
    void SetMotorTarget(float position) { motorTarget = position; }
    void SetMotorActive(bool on) { motorActive = on; }
    Transform frameA, frameB;  // x = sliding axis
    float minDistance = -3.40282e+38f, maxDistance = 3.40282e+38f;
    bool hasMotor = false, motorActive = false;
    SpringDamperMotor motor;
    float motorTarget = 0;
};

// Twist about the twist axis, a cone around it, and plane limits about the
// plane axis; each of the three angles can have a motor.
class RagdollData : public ConstraintData {
public:
    RagdollData() : ConstraintData(ConstraintType::Ragdoll) {}
    void SetInWorldSpace(const Transform& a, const Transform& b, const pm::Vec3& pivot, const pm::Vec3& twistAxis,
                         const pm::Vec3& planeAxis);
    bool IsValid() const override;
    void SetLimits(float planeMin, float planeMax, float cone, float twistMin, float twistMax);
    enum Axis { kTwist = 0, kCone = 1, kPlane = 2 };
    // One motor for all three angles.
    void SetMotor(const SpringDamperMotor& m) {
        for (int i = 0; i < 3; ++i) SetAxisMotor(i, m);
    }
    // A motor for one angle; an angle without one is not driven.
    void SetAxisMotor(int axis, const SpringDamperMotor& m) {
        motors[axis] = m;
        hasAxisMotor[axis] = true;
        hasMotor = true;
    }
    void SetMotorTargets(const pm::Vec3& twistConePlane) { motorTargets = twistConePlane; }
    void SetMotorActive(bool on) { motorActive = on; }
    Transform frameA, frameB;  // x = twist, z = plane axis
    float planeMin = -1.5707964f, planeMax = 1.5707964f, cone = 1.5707964f, twistMin = -3.1415927f,
          twistMax = 3.1415927f;
    bool hasMotor = false, motorActive = false;
    bool hasAxisMotor[3] = {false, false, false};
    SpringDamperMotor motors[3];
    pm::Vec3 motorTargets = {0, 0, 0};
};

// A wheel (body A) on a suspension of its parent (body B): travel along the
// suspension axis within limits with a spring (strength, the softness 0..1)
// and damping; steering about the steering axis (tilted for castor); free spin
// about the axle.
class WheelData : public ConstraintData {
public:
    WheelData() : ConstraintData(ConstraintType::Wheel) {}
    void SetInWorldSpace(const Transform& wheel, const Transform& parent, const pm::Vec3& pivot,
                         const pm::Vec3& axle, const pm::Vec3& suspension, const pm::Vec3& steering);
    bool IsValid() const override;
    void SetSuspensionMinLimit(float v) { suspensionMin = v; }
    void SetSuspensionMaxLimit(float v) { suspensionMax = v; }
    void SetSuspensionStrength(float tau) { strength = tau; }
    void SetSuspensionDamping(float d) { damping = d; }
    void SetSteeringAngle(float radians) { steeringAngle = radians; }
    // The spring's stiffness (N per unit) between a wheel and a parent of these masses.
    float GetSpringStiffness(float wheelMass, float parentMass) const;
    // In the parent's frame.
    pm::Vec3 GetPivotInParent() const { return pivotB; }
    pm::Vec3 GetSteeringAxisInParent() const { return steeringB; }
    pm::Vec3 GetSuspensionAxisInParent() const { return suspensionB; }
    // The axle as the wheel body holds it.
    pm::Vec3 GetAxleInWheel() const { return axleA; }
    pm::Vec3 pivotA, pivotB, axleA, axleB, suspensionB, steeringB;
    pm::Quat relative = {0, 0, 0, 1};  // wheel orientation in the parent's frame at set-up
    float suspensionMin = 0, suspensionMax = 0, strength = 0, damping = 0, steeringAngle = 0;
};

// A weld; angular only keeps the orientation and lets the bodies move apart.
class FixedData : public ConstraintData {
public:
    explicit FixedData(bool angularOnly = false) : ConstraintData(ConstraintType::Fixed), angularOnly(angularOnly) {}
    // Takes the current relative pose of the two bodies (again, while in use).
    void SetBodies(const RigidBody* a, const RigidBody* b);
    Transform frameA, frameB;
    bool angularOnly;
    unsigned revision = 0;
};

// Scales the strength of the wrapped constraint (0..1): what it holds rigidly
// becomes a spring of strength x what a rigid joint corrects with, for the
// heavier of its bodies; pushed past a turn of about a radian (or half a unit)
// it gives way and counts a slip. 1 is rigid.
class MalleableData : public ConstraintData {
public:
    explicit MalleableData(ConstraintData* inner, float strength = 1.0f);
    ~MalleableData() override;
    void SetStrength(float s) { strength = s; }
    float GetStrength() const { return strength; }
    ConstraintData* GetWrapped() const { return inner; }
    bool IsValid() const override { return inner->IsValid(); }
    ConstraintData* inner;
    float strength;
};

// Breaks when an impulse above the threshold is needed. On a break the
// bodies' velocities go back to what they were before the step's solve.
class BreakableData : public ConstraintData {
public:
    explicit BreakableData(ConstraintData* inner, float threshold = 3.40282e+38f);
    ~BreakableData() override;
    void SetThreshold(float t) { threshold = t; }
    float GetThreshold() const { return threshold; }
    void SetRevertBackVelocityOnBreak(bool on) { revertVelocity = on; }
    ConstraintData* GetWrapped() const { return inner; }
    bool IsValid() const override { return inner->IsValid(); }
    ConstraintData* inner;
    float threshold;
    bool revertVelocity = true;
};

enum class ConstraintPriority { Normal, High };

class Constraint : public Referenced {
public:
    // Body B may be null: the world's fixed body.
    Constraint(RigidBody* a, RigidBody* b, ConstraintData* data, ConstraintPriority p = ConstraintPriority::Normal);
    ~Constraint() override;
    RigidBody* GetBodyA() const;
    RigidBody* GetBodyB() const;
    ConstraintData* GetData() const;
    World* GetWorld() const;
    bool IsBroken() const;
    // Repairing calls the repaired callback.
    void SetBroken(bool broken);
    // Re-reads the data (limits, motors, steering, strength) into the solver.
    void Refresh();
    // A disabled constraint stays in its world but holds nothing; unlike a
    // break this fires no event. Constraints start enabled.
    void SetEnabled(bool on);
    bool IsEnabled() const;
    // How often a malleable constraint gave way under a load past its hold
    // and took its new pose as its own (0 for a lock that held).
    int GetSlipCount() const;
    // The joint's pivot on each body, in world space.
    void GetPivotsInWorld(pm::Vec3* onA, pm::Vec3* onB) const;
    uintptr_t userData = 0;

    struct Impl;
    Impl* GetImpl() const { return m_Impl.get(); }

private:
    std::unique_ptr<Impl> m_Impl;
};

// ---------------------------------------------------------------------------
// Actions run at the start of every physics step, one at a time.
struct StepInfo {
    float deltaTime;
    double startTime;
};

class Action : public Referenced {
public:
    Action() = default;
    ~Action() override;
    virtual void ApplyAction(const StepInfo& step) = 0;
    // The bodies the action works on; removing one of them takes the action out.
    virtual void GetEntities(std::vector<RigidBody*>& out) = 0;
    virtual void EntityRemoved(RigidBody* body) {}
    World* GetWorld() const { return m_World; }
    uintptr_t userData = 0;

private:
    friend class World;
    World* m_World = nullptr;
};

// ---------------------------------------------------------------------------
// Phantoms see bodies without touching them; rays pass through them.
class PhantomListener {
public:
    virtual ~PhantomListener() = default;
    virtual void OverlapAdded(Phantom* p, RigidBody* body) {}
    virtual void OverlapRemoved(Phantom* p, RigidBody* body) {}
};

struct ClosestPoint {
    RigidBody* body;
    pm::Vec3 position;  // on the body
    pm::Vec3 normal;    // from the body towards the phantom
    float distance;
};

class Phantom : public Referenced {
public:
    ~Phantom() override;
    World* GetWorld() const;
    uint32_t GetCollisionFilterInfo() const;
    void SetCollisionFilterInfo(uint32_t info);
    // Bodies whose bounding boxes overlap the phantom's (after the last step
    // or the last SetAabb/SetTransform).
    std::vector<RigidBody*> GetOverlappingBodies() const;
    void AddPhantomListener(PhantomListener* l);
    void RemovePhantomListener(PhantomListener* l);
    uintptr_t userData = 0;

    struct Impl;
    Impl* GetImpl() const { return m_Impl.get(); }

protected:
    explicit Phantom(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_Impl;
};

class AabbPhantom : public Phantom {
public:
    AabbPhantom(const pm::Vec3& min, const pm::Vec3& max, uint32_t filterInfo);
    void SetAabb(const pm::Vec3& min, const pm::Vec3& max);
    void GetAabb(pm::Vec3* min, pm::Vec3* max) const;
};

class ShapePhantom : public Phantom {
public:
    ShapePhantom(Shape* shape, const Transform& t, uint32_t filterInfo);
    void SetTransform(const Transform& t);
    Transform GetTransform() const;
    // Every point of overlapping bodies within tolerance of the shape (up to
    // four per body).
    void GetClosestPoints(std::vector<ClosestPoint>& out, float tolerance = 0.1f) const;
    // The same for the bodies accept takes; the others cost no point query.
    using BodyFilter = bool (*)(const RigidBody* body, void* context);
    void GetClosestPoints(std::vector<ClosestPoint>& out, float tolerance, BodyFilter accept, void* context) const;
};

// ---------------------------------------------------------------------------
// Rays.
struct RayHit {
    pm::Vec4 normal = {0, 0, 0, 0};
    float hitFraction = 1.0f;
    int shapeKey = -1;         // triangle, heightfield cell or compound child; -1 for none
    int shapeKeyPath[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int shapeKeyIndex = 0;
    RigidBody* body = nullptr;  // null when nothing acceptable was hit
    bool HasHit() const { return body != nullptr; }
};

// ---------------------------------------------------------------------------
struct WorldInfo {
    pm::Vec3 gravity = {0, -9.8f, 0};
    float broadPhaseHalfExtent = 500.0f;  // a body leaving the box is fixed in place
    int solverIterations = 4;
    float solverTau = 0.6f;
    float solverDamping = 1.0f;
    float collisionTolerance = 0.1f;
};

class World {
public:
    explicit World(const WorldInfo& info = WorldInfo());
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    GroupFilter& GetFilter();
    const WorldInfo& GetInfo() const;
    pm::Vec3 GetGravity() const;
    void SetGravity(const pm::Vec3& g);

    // Additions keep a reference until removal.
    void AddEntity(RigidBody* body);
    // Takes the body's constraints and actions out with it.
    void RemoveEntity(RigidBody* body);
    // Refused (with a report) before its bodies are in this world or with invalid data.
    void AddConstraint(Constraint* c);
    void RemoveConstraint(Constraint* c);
    void AddAction(Action* a);
    void RemoveAction(Action* a);
    void AddPhantom(Phantom* p);
    void RemovePhantom(Phantom* p);
    void AddConstraintListener(ConstraintListener* l);
    void RemoveConstraintListener(ConstraintListener* l);
    void AddEntityListener(EntityListener* l);
    void RemoveEntityListener(EntityListener* l);
    // Filter changes of many objects at once (after the layer table changed).
    void UpdateCollisionFilterOnWorld();

    // The step clock: the frame-time marker moves with the frame time; steps
    // of a fixed length run until the simulation has reached the marker.
    void SetFrameTimeMarker(double frameDeltaTime);
    bool IsSimulationAtMarker() const;
    void StepDeltaTime(float dt);
    // Current time for interpolation: the marker, never past the simulation.
    void AdvanceTime();
    double GetCurrentTime() const { return m_CurrentTime; }
    double GetCurrentPsiTime() const { return m_SimulatedTime; }
    double GetFrameTimeMarker() const { return m_Marker; }
    float GetLastStepLength() const { return m_LastStep; }

    // Closest hit of the segment; filterInfo uses the group filter; a
    // requiredKey other than -1 accepts only bodies with that property.
    void CastRay(const pm::Vec3& from, const pm::Vec3& to, uint32_t filterInfo, int32_t requiredKey, RayHit* hit) const;

    // Coarse world lock for batches of additions and removals.
    void Lock();
    void Unlock();

    int GetNumEntities() const;
    int GetNumConstraints() const;
    int GetNumActions() const;

    struct Impl;
    Impl* GetImpl() const { return m_Impl.get(); }

private:
    std::unique_ptr<Impl> m_Impl;
    double m_Marker = 0;
    double m_SimulatedTime = 0;
    double m_CurrentTime = 0;
    float m_LastStep = 1.0f / 60.0f;
    friend struct Impl;
};

// Error reports of the layer (invalid data and the like) go here.
using ErrorReport = void (*)(const char* text);
void SetErrorReport(ErrorReport f);
void ReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace pk
