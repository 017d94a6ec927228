// The physics layer on a real Bullet world.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/physics/physics.h"

namespace {

using pk::GroupFilter;
using pk::MotionType;
using pk::RigidBody;
using pk::RigidBodyInfo;
using pk::Transform;
using pk::World;

constexpr float kStep = 1.0f / 60.0f;

using pk::Ref;

Transform At(float x, float y, float z) { return Transform{{0, 0, 0, 1}, {x, y, z}}; }

struct PhysicsWorld : ::testing::Test {
    World world;
    std::vector<RigidBody*> bodies;

    ~PhysicsWorld() override {
        for (RigidBody* b : bodies) {
            if (b->GetWorld()) world.RemoveEntity(b);
            b->RemoveReference();
        }
    }

    RigidBody* AddBox(const pm::Vec3& half, const Transform& t, MotionType m, float mass = 1.0f, uint32_t filter = 0) {
        Ref<pk::Shape> shape(pk::CreateBoxShape(half));
        RigidBodyInfo info;
        info.shape = shape.get();
        info.motion = m;
        info.mass = mass;
        info.transform = t;
        info.collisionFilterInfo = filter;
        auto* body = new RigidBody(info);
        world.AddEntity(body);
        bodies.push_back(body);
        return body;
    }
    // A fixed body of the shape, at t when given.
    RigidBody* AddFixed(pk::Shape* shape, const Transform* t = nullptr) {
        RigidBodyInfo info;
        info.shape = shape;
        info.motion = MotionType::Fixed;
        if (t) info.transform = *t;
        auto* body = new RigidBody(info);
        world.AddEntity(body);
        bodies.push_back(body);
        return body;
    }
    RigidBody* AddGround(uint32_t filter = 0) {
        return AddBox({50, 0.5f, 50}, At(0, -0.5f, 0), MotionType::Fixed, 0, filter);
    }
    void Steps(int n) {
        for (int i = 0; i < n; ++i) world.StepDeltaTime(kStep);
    }
};

// --- stepping and interpolation ---------------------------------------------------------

TEST_F(PhysicsWorld, StepClockInterpolatesBetweenTheLastTwoSteps) {
    world.SetGravity({0, 0, 0});
    RigidBody* b = AddBox({0.5f, 0.5f, 0.5f}, At(0, 10, 0), MotionType::Dynamic);
    b->SetAngularDamping(0);
    b->SetLinearVelocity({60, 0, 0});  // one unit per step

    // Half a step of frame time: one step runs ahead, display sits half way.
    world.SetFrameTimeMarker(kStep * 0.5);
    while (!world.IsSimulationAtMarker()) world.StepDeltaTime(kStep);
    world.AdvanceTime();
    EXPECT_NEAR(b->GetTransform().translation.x, 1.0f, 1e-4f);
    EXPECT_NEAR(b->GetApproxTransform().translation.x, 0.5f, 1e-3f);

    // Another half step: no step, display reaches the step's end.
    world.SetFrameTimeMarker(kStep * 0.5);
    EXPECT_TRUE(world.IsSimulationAtMarker());
    world.AdvanceTime();
    EXPECT_NEAR(b->GetApproxTransform().translation.x, 1.0f, 1e-3f);

    // Outside the world a body shows its stored transform.
    world.RemoveEntity(b);
    EXPECT_NEAR(b->GetApproxTransform().translation.x, 1.0f, 1e-4f);
}

TEST_F(PhysicsWorld, StepClockKeepsCountOverAnHour) {
    // An hour of 60 Hz frames gives exactly one step per frame: the clock is in double.
    int steps = 0;
    for (int frame = 0; frame < 60 * 60 * 60; ++frame) {
        world.SetFrameTimeMarker(kStep);
        while (!world.IsSimulationAtMarker()) {
            world.StepDeltaTime(kStep);
            ++steps;
        }
    }
    EXPECT_EQ(steps, 60 * 60 * 60);
}

TEST_F(PhysicsWorld, SleepingBodyIsNotInterpolated) {
    AddGround();
    RigidBody* b = AddBox({0.5f, 0.5f, 0.5f}, At(0, 0.5f, 0), MotionType::Dynamic);
    Steps(600);
    EXPECT_FALSE(b->IsActive());
    world.SetFrameTimeMarker(world.GetCurrentPsiTime() - world.GetFrameTimeMarker() + kStep * 0.25);
    world.AdvanceTime();
    Transform t = b->GetApproxTransform();
    EXPECT_NEAR(t.translation.y, b->GetTransform().translation.y, 1e-6f);
}

// An action sees, at the start of each step, the motion the last step swept;
// the game sees the same after the step.
struct SweepProbe : pk::Action {
    RigidBody* body;
    std::vector<float> seen;  // x moved over the last step, per step
    explicit SweepProbe(RigidBody* b) : body(b) {}
    void ApplyAction(const pk::StepInfo&) override {
        float length = -1;
        Transform start = body->GetLastStepStartTransform(&length);
        seen.push_back(body->GetTransform().translation.x - start.translation.x);
        EXPECT_TRUE(length == 0 || std::fabs(length - kStep) < 1e-6f);
    }
    void GetEntities(std::vector<RigidBody*>& out) override { out.push_back(body); }
};

TEST_F(PhysicsWorld, LastStepStartTransformIsWhatTheStepSwept) {
    world.SetGravity({0, 0, 0});
    RigidBody* b = AddBox({0.5f, 0.5f, 0.5f}, At(0, 10, 0), MotionType::Dynamic);
    b->SetCenterOfMassLocal({0.2f, 0, 0});  // the body's frame, not its centre of mass
    b->SetLinearVelocity({60, 0, 0});       // one unit per step
    float length = -1;
    EXPECT_NEAR(b->GetLastStepStartTransform(&length).translation.x, 0, 1e-6f) << "nothing swept yet";
    EXPECT_EQ(length, 0.0f);
    auto* probe = new SweepProbe(b);
    world.AddAction(probe);
    Steps(3);
    // The first step's action saw no motion, the next ones a unit each.
    ASSERT_EQ(probe->seen.size(), 3u);
    EXPECT_NEAR(probe->seen[0], 0, 1e-5f);
    EXPECT_NEAR(probe->seen[1], 1, 1e-4f);
    EXPECT_NEAR(probe->seen[2], 1, 1e-4f);
    Transform start = b->GetLastStepStartTransform(&length);
    EXPECT_NEAR(b->GetTransform().translation.x - start.translation.x, 1, 1e-4f);
    EXPECT_NEAR(length, kStep, 1e-6f);
    // Placed by hand: no step swept it there.
    b->SetTransform(At(5, 10, 0));
    EXPECT_NEAR(b->GetLastStepStartTransform(&length).translation.x, 5, 1e-6f);
    EXPECT_EQ(length, 0.0f);
    world.RemoveAction(probe);
    probe->RemoveReference();
}

TEST_F(PhysicsWorld, DeactivationCanBeSwitchedOffAndOnAgain) {
    AddGround();
    RigidBody* b = AddBox({0.5f, 0.5f, 0.5f}, At(0, 0.5f, 0), MotionType::Dynamic);
    EXPECT_TRUE(b->IsDeactivationEnabled());
    b->EnableDeactivation(false);
    EXPECT_FALSE(b->IsDeactivationEnabled());
    Steps(600);
    EXPECT_TRUE(b->IsActive()) << "resting, yet kept awake";
    b->EnableDeactivation(true);
    Steps(600);
    EXPECT_FALSE(b->IsActive()) << "allowed to sleep again, it does";
}

// --- filter ------------------------------------------------------------------------------

TEST(PhysicsFilter, GroupFilterRule) {
    GroupFilter f;
    f.DisableCollisionsBetween(1, 2);
    struct Case {
        uint32_t a, b;
        bool collide;
    } cases[] = {
        {GroupFilter::CalcFilterInfo(1), GroupFilter::CalcFilterInfo(2), false},
        {GroupFilter::CalcFilterInfo(2), GroupFilter::CalcFilterInfo(1), false},  // symmetric
        {GroupFilter::CalcFilterInfo(1), GroupFilter::CalcFilterInfo(1), true},
        {GroupFilter::CalcFilterInfo(2), GroupFilter::CalcFilterInfo(3), true},
        // Same system group: subsystem ids decide, layers are not asked.
        {GroupFilter::CalcFilterInfo(1, 7, 1, 0), GroupFilter::CalcFilterInfo(2, 7, 2, 1), false},
        {GroupFilter::CalcFilterInfo(1, 7, 2, 1), GroupFilter::CalcFilterInfo(2, 7, 1, 0), false},
        {GroupFilter::CalcFilterInfo(1, 7, 1, 0), GroupFilter::CalcFilterInfo(2, 7, 2, 3), true},
        {GroupFilter::CalcFilterInfo(3, 7), GroupFilter::CalcFilterInfo(3, 7), false},  // ids 0 exclude each other
        // Different groups, or group 0: the layers decide.
        {GroupFilter::CalcFilterInfo(3, 7, 1, 2), GroupFilter::CalcFilterInfo(3, 8, 2, 1), true},
        {GroupFilter::CalcFilterInfo(1, 0, 1, 0), GroupFilter::CalcFilterInfo(2, 0, 0, 1), false},
    };
    for (const Case& c : cases) EXPECT_EQ(f.IsCollisionEnabled(c.a, c.b), c.collide) << std::hex << c.a << " " << c.b;

    EXPECT_EQ(GroupFilter::CalcFilterInfo(5, 3, 4, 2), (3u << 16) | (2u << 10) | (4u << 5) | 5u);
    EXPECT_EQ(f.GetNewSystemGroup(), 1);
    EXPECT_EQ(f.GetNewSystemGroup(), 2);

    GroupFilter g;
    g.DisableCollisionsUsingBitfield(0xffffffff, 0xffffffff);
    g.EnableCollisionsUsingBitfield(1u << 4, (1u << 2) | (1u << 9));
    EXPECT_TRUE(g.IsCollisionEnabled(4, 2));
    EXPECT_TRUE(g.IsCollisionEnabled(9, 4));
    EXPECT_FALSE(g.IsCollisionEnabled(2, 9));
}

TEST_F(PhysicsWorld, FilterDecidesPairsAndTakesEffectAtOnce) {
    world.GetFilter().DisableCollisionsBetween(1, 3);
    AddGround(1);
    RigidBody* kept = AddBox({0.5f, 0.5f, 0.5f}, At(-3, 0.5f, 0), MotionType::Dynamic, 1, 2);
    RigidBody* ghost = AddBox({0.5f, 0.5f, 0.5f}, At(3, 0.5f, 0), MotionType::Dynamic, 1, 3);
    Steps(30);
    EXPECT_NEAR(kept->GetPosition().y, 0.5f, 0.05f);
    EXPECT_LT(ghost->GetPosition().y, -0.5f);

    // Switching the resting box to layer 3 drops it through at once.
    kept->SetCollisionFilterInfo(3);
    Steps(30);
    EXPECT_LT(kept->GetPosition().y, -0.5f);
}

// --- bodies -------------------------------------------------------------------------------

TEST_F(PhysicsWorld, MassFromVolumeAndCentreOfMass) {
    Ref<pk::Shape> box(pk::CreateBoxShape({1, 2, 3}));
    EXPECT_FLOAT_EQ(box->GetVolume(), 48.0f);
    pm::Vec3 inertia = box->ComputeInertia(12);  // m/3 (b^2 + c^2) for half extents
    EXPECT_NEAR(inertia.x, 4 * (4 + 9), 1e-3f);
    EXPECT_NEAR(inertia.y, 4 * (1 + 9), 1e-3f);
    EXPECT_NEAR(inertia.z, 4 * (1 + 4), 1e-3f);

    // Two equal cubes: the compound's inertia adds the parallel-axis part.
    Ref<pk::Shape> cube(pk::CreateBoxShape({0.5f, 0.5f, 0.5f}));
    pk::CompoundChild kids[] = {{cube.get(), At(-1, 0, 0)}, {cube.get(), At(1, 0, 0)}};
    Ref<pk::Shape> pair(pk::CreateCompoundShape(kids, 2));
    EXPECT_FLOAT_EQ(pair->GetVolume(), 2.0f);
    pm::Vec3 pi = pair->ComputeInertia(2);
    EXPECT_NEAR(pi.x, 2 * (1.0f / 6.0f), 1e-4f);
    EXPECT_NEAR(pi.y, 2 * (1.0f / 6.0f) + 2 * 1.0f, 1e-4f);

    RigidBodyInfo info;
    info.shape = box.get();
    info.mass = 12;
    info.centerOfMass = {0, -1, 0};
    info.transform = {{0, 0, 0.7071068f, 0.7071068f}, {5, 5, 5}};  // 90 degrees about z
    auto* b = new RigidBody(info);
    pm::Vec3 com = b->GetCenterOfMassInWorld();
    EXPECT_NEAR(com.x, 6, 1e-4f);
    EXPECT_NEAR(com.y, 5, 1e-4f);
    EXPECT_NEAR(b->GetPosition().x, 5, 1e-4f);
    pm::Matrix iw = b->GetInertiaWorld();  // axes swapped by the rotation
    EXPECT_NEAR(iw._11, inertia.y, 1e-2f);
    EXPECT_NEAR(iw._22, inertia.x, 1e-2f);
    b->RemoveReference();
}

// Every shape kind's inertia is taken about its own centre of mass, wherever
// the shape sits in its frame.
TEST(PhysicsMass, InertiaAboutTheCentreOfMassForEveryShapeKind) {
    const float pi = 3.14159265f;
    pm::Vec3 cubeCorners[8];
    for (int i = 0; i < 8; ++i)
        cubeCorners[i] = {(i & 1) ? 1.0f : -1.0f, ((i & 2) ? 1.0f : -1.0f) + 2.0f, (i & 4) ? 1.0f : -1.0f};
    Ref<pk::Shape> cube(pk::CreateBoxShape({1, 1, 1}));
    pk::CompoundChild lifted[] = {{cube.get(), At(0, 2, 0)}};
    // Capsule: a 2 m cylinder of radius 0.5 and two half balls.
    float r = 0.5f, h = 2, cyl = pi * r * r * h, ball = 4.0f / 3.0f * pi * r * r * r;
    float capsuleAcross = (cyl * (3 * r * r + h * h) / 12 +
                           ball * (83.0f / 320.0f * r * r + (h / 2 + 3 * r / 8) * (h / 2 + 3 * r / 8))) /
                          (cyl + ball);
    float capsuleAlong = (cyl * r * r / 2 + ball * 0.4f * r * r) / (cyl + ball);
    struct Case {
        const char* name;
        pk::Shape* shape;
        pm::Vec3 centre;
        pm::Vec3 inertia;  // per unit mass about the centre
    } cases[] = {
        {"box", pk::CreateBoxShape({1, 2, 3}), {0, 0, 0}, {13.0f / 3, 10.0f / 3, 5.0f / 3}},
        {"sphere", pk::CreateSphereShape(2), {0, 0, 0}, {1.6f, 1.6f, 1.6f}},
        {"capsule", pk::CreateCapsuleShape({0, 3, 0}, {0, 5, 0}, r), {0, 4, 0}, {capsuleAcross, capsuleAlong, capsuleAcross}},
        {"cylinder", pk::CreateCylinderShape({4, 0, 0}, {6, 0, 0}, 1), {5, 0, 0}, {0.5f, (3 + 4) / 12.0f, (3 + 4) / 12.0f}},
        {"hull", pk::CreateConvexHullShape(cubeCorners, 8), {0, 2, 0}, {2.0f / 3, 2.0f / 3, 2.0f / 3}},
        {"compound with an offset child", pk::CreateCompoundShape(lifted, 1), {0, 2, 0}, {2.0f / 3, 2.0f / 3, 2.0f / 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.shape, nullptr);
        pm::Vec3 centre = c.shape->GetCentreOfMass();
        EXPECT_NEAR(centre.x, c.centre.x, 1e-3f);
        EXPECT_NEAR(centre.y, c.centre.y, 1e-3f);
        EXPECT_NEAR(centre.z, c.centre.z, 1e-3f);
        pm::Vec3 in = c.shape->ComputeInertia(10);
        EXPECT_NEAR(in.x, 10 * c.inertia.x, 0.01f * 10 * c.inertia.x);
        EXPECT_NEAR(in.y, 10 * c.inertia.y, 0.01f * 10 * c.inertia.y);
        EXPECT_NEAR(in.z, 10 * c.inertia.z, 0.01f * 10 * c.inertia.z);
        // A dynamic body of the shape turns about that centre with that inertia.
        RigidBodyInfo info;
        info.shape = c.shape;
        info.mass = 10;
        info.centerOfMass = centre;
        auto* body = new RigidBody(info);
        pm::Matrix iw = body->GetInertiaWorld();
        EXPECT_NEAR(iw._11, in.x, 1e-3f * in.x);
        EXPECT_NEAR(iw._22, in.y, 1e-3f * in.y);
        body->RemoveReference();
        c.shape->RemoveReference();
    }
}

TEST_F(PhysicsWorld, CentreOfMassOffsetKeepsTheBodyFrame) {
    world.SetGravity({0, 0, 0});
    Ref<pk::Shape> box(pk::CreateBoxShape({1, 1, 1}));
    RigidBodyInfo info;
    info.shape = box.get();
    info.centerOfMass = {0, 0, 2};
    info.transform = At(0, 10, 0);
    info.angularDamping = 0;
    auto* b = new RigidBody(info);
    world.AddEntity(b);
    bodies.push_back(b);
    // Spinning about the centre of mass swings the body's origin around it.
    b->SetAngularVelocity({0, 3.1415927f, 0});  // half a turn per second
    Steps(60);
    EXPECT_NEAR(b->GetCenterOfMassInWorld().z, 2, 1e-3f);
    EXPECT_NEAR(b->GetPosition().z, 4, 0.02f);
    EXPECT_NEAR(b->GetPosition().x, 0, 0.02f);
}

TEST_F(PhysicsWorld, DampingImpulsesAndProperties) {
    world.SetGravity({0, 0, 0});
    RigidBody* b = AddBox({0.5f, 0.5f, 0.5f}, At(0, 10, 0), MotionType::Dynamic, 2);
    b->SetLinearDamping(6);
    b->SetAngularDamping(0);
    b->ApplyLinearImpulse({2, 0, 0});  // 1 m/s
    EXPECT_NEAR(b->GetLinearVelocity().x, 1, 1e-5f);
    Steps(1);
    EXPECT_NEAR(b->GetLinearVelocity().x, 1 / (1 + kStep * 6), 1e-5f);

    b->SetLinearDamping(0);
    b->SetLinearVelocity({0, 0, 0});
    b->ApplyPointImpulse({0, 0, 2}, {0.5f, 10, 0});  // off-centre: spins about y
    EXPECT_NEAR(b->GetLinearVelocity().z, 1, 1e-5f);
    EXPECT_LT(b->GetAngularVelocity().y, -0.1f);
    pm::Vec3 pv = b->GetPointVelocity({0.5f, 10, 0});
    EXPECT_GT(pv.z, 1.0f);

    EXPECT_FALSE(b->HasProperty(107));
    b->AddProperty(107, 0);
    b->AddProperty(100, 0x123456789abcdefull);
    EXPECT_TRUE(b->HasProperty(107));
    EXPECT_EQ(b->GetProperty(100), 0x123456789abcdefull);
    b->AddProperty(100, 5);
    EXPECT_EQ(b->GetProperty(100), 5u);
    b->RemoveProperty(107);
    EXPECT_FALSE(b->HasProperty(107));
    EXPECT_EQ(b->GetProperty(107, 9), 9u);
}

TEST_F(PhysicsWorld, FrictionAndRestitutionCombineAsGeometricMean) {
    RigidBody* ground = AddGround();
    ground->SetRestitution(1.0f);
    Ref<pk::Shape> sphere(pk::CreateSphereShape(0.5f));
    RigidBodyInfo info;
    info.shape = sphere.get();
    info.transform = At(0, 0.5f + 0.05f, 0);
    info.linearVelocity = {0, -4, 0};
    info.restitution = 0.25f;
    auto* ball = new RigidBody(info);
    world.AddEntity(ball);
    bodies.push_back(ball);
    float best = 0;
    for (int i = 0; i < 20; ++i) {
        Steps(1);
        best = std::max(best, ball->GetLinearVelocity().y);
    }
    // sqrt(0.25 * 1) = 0.5 of the impact speed (a product would give 0.25).
    EXPECT_NEAR(best, 2.0f, 0.35f);
}

TEST_F(PhysicsWorld, KeyframedMovesByVelocityAndPushes) {
    world.SetGravity({0, 0, 0});
    RigidBody* k = AddBox({0.5f, 0.5f, 0.5f}, At(0, 0, 0), MotionType::Keyframed);
    RigidBody* d = AddBox({0.5f, 0.5f, 0.5f}, At(1.5f, 0, 0), MotionType::Dynamic);
    k->SetLinearVelocity({3, 0, 0});
    Steps(30);
    EXPECT_NEAR(k->GetPosition().x, 1.5f, 1e-3f);
    EXPECT_GT(d->GetPosition().x, 2.0f);
    k->ApplyHardKeyFrame({0, 5, 0}, {0, 0, 0, 1}, 60);
    Steps(1);
    EXPECT_NEAR(k->GetPosition().y, 5, 1e-3f);
}

TEST_F(PhysicsWorld, BodyLeavingTheBroadPhaseIsFixed) {
    world.SetGravity({0, 0, 0});
    RigidBody* b = AddBox({0.5f, 0.5f, 0.5f}, At(498, 0, 0), MotionType::Dynamic);
    b->SetLinearVelocity({120, 0, 0});
    Steps(10);
    EXPECT_EQ(b->GetMotionType(), MotionType::Fixed);
    EXPECT_LT(b->GetPosition().x, 502.0f);
    float x = b->GetPosition().x;
    Steps(10);
    EXPECT_EQ(b->GetPosition().x, x);
}

TEST_F(PhysicsWorld, DeactivationAndActivation) {
    AddGround();
    RigidBody* b = AddBox({0.5f, 0.5f, 0.5f}, At(0, 0.5f, 0), MotionType::Dynamic);
    EXPECT_TRUE(b->IsActive());
    b->RequestDeactivation();
    EXPECT_FALSE(b->IsActive());
    b->Activate();
    EXPECT_TRUE(b->IsActive());
}

// --- shapes ---------------------------------------------------------------------------------

TEST_F(PhysicsWorld, PrimitiveShapesRestOnTheGround) {
    AddGround();
    pm::Vec3 cloud[8];
    for (int i = 0; i < 8; ++i) cloud[i] = {i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f};
    struct Case {
        const char* name;
        pk::Shape* shape;
        float restY;  // height of the body origin at rest
        float volume;
    } cases[] = {
        {"sphere", pk::CreateSphereShape(0.5f), 0.5f, 0.5235988f},
        {"capsule lying along x", pk::CreateCapsuleShape({-1, 0, 0}, {1, 0, 0}, 0.25f), 0.25f, 0.4581489f},
        {"cylinder along z", pk::CreateCylinderShape({0, 0, -0.5f}, {0, 0, 0.5f}, 0.5f), 0.5f, 0.7853982f},
        {"convex hull cube", pk::CreateConvexHullShape(cloud, 8, 0.01f), 0.5f, 1.0f},
    };
    std::vector<RigidBody*> made;
    float x = -20;
    for (const Case& c : cases) {
        EXPECT_NEAR(c.shape->GetVolume(), c.volume, 1e-3f) << c.name;
        RigidBodyInfo info;
        info.shape = c.shape;
        info.transform = At(x += 8, c.restY + 1, 0);
        info.friction = 1;
        auto* b = new RigidBody(info);
        world.AddEntity(b);
        bodies.push_back(b);
        made.push_back(b);
        c.shape->RemoveReference();
    }
    Steps(180);
    for (size_t i = 0; i < made.size(); ++i)
        EXPECT_NEAR(made[i]->GetPosition().y, cases[i].restY, 0.06f) << cases[i].name;
    EXPECT_EQ(pk::CreateConvexHullShape(cloud, 3), nullptr);
}

TEST_F(PhysicsWorld, HeightfieldIsReadLive) {
    std::vector<float> heights(9 * 9, 0.0f);
    Ref<pk::Shape> field(pk::CreateHeightfieldShape(9, 9, {1, 1, 1}, heights.data(), -10, 10));
    const Transform corner = At(-4, 0, -4);  // grid from -4 to 4
    AddFixed(field.get(), &corner);
    RigidBody* box = AddBox({0.5f, 0.5f, 0.5f}, At(0.1f, 1, 0.1f), MotionType::Dynamic);
    Steps(60);
    EXPECT_NEAR(box->GetPosition().y, 0.5f, 0.05f);

    // Raise the ground under the box (a rut pushed back up).
    for (float& h : heights) h = 0.3f;
    box->Activate();
    Steps(60);
    EXPECT_NEAR(box->GetPosition().y, 0.8f, 0.05f);

    pk::RayHit hit;
    world.CastRay({1.5f, 10, 1.5f}, {1.5f, -10, 1.5f}, 0, -1, &hit);
    ASSERT_TRUE(hit.HasHit());
    EXPECT_NEAR(hit.hitFraction, (10 - 0.3f) / 20, 1e-3f);
    EXPECT_GE(hit.shapeKey, 0);
}

TEST_F(PhysicsWorld, MeshTreeRoundTrip) {
    // A 4 x 4 quad floor of 32 triangles around the origin.
    std::vector<float> verts;
    std::vector<uint16_t> idx;
    for (int z = 0; z < 5; ++z)
        for (int x = 0; x < 5; ++x) verts.insert(verts.end(), {float(x - 2), 0.0f, float(z - 2)});
    for (int z = 0; z < 4; ++z)
        for (int x = 0; x < 4; ++x) {
            uint16_t i = uint16_t(z * 5 + x);
            idx.insert(idx.end(), {i, uint16_t(i + 5), uint16_t(i + 1), uint16_t(i + 1), uint16_t(i + 5), uint16_t(i + 6)});
        }
    Ref<pk::MeshShape> built(pk::CreateMeshShape(nullptr, 0, idx.data(), 32, verts.data(), 25));
    std::vector<uint8_t> tree = built->SaveTree();
    ASSERT_FALSE(tree.empty());

    std::vector<std::string> reports;
    static std::vector<std::string>* s_Reports;
    s_Reports = &reports;
    pk::SetErrorReport([](const char* t) { s_Reports->push_back(t); });
    Ref<pk::MeshShape> loaded(pk::CreateMeshShape(tree.data(), tree.size(), idx.data(), 32, verts.data(), 25));
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(loaded->SaveTree(), tree);

    std::vector<uint8_t> bad = tree;
    bad[bad.size() / 2] ^= 0x5a;
    Ref<pk::MeshShape> rebuilt(pk::CreateMeshShape(bad.data(), bad.size(), idx.data(), 32, verts.data(), 25));
    EXPECT_EQ(reports.size(), 1u);
    // A tree for another mesh is refused the same way.
    Ref<pk::MeshShape> other(pk::CreateMeshShape(tree.data(), tree.size(), idx.data(), 31, verts.data(), 25));
    EXPECT_EQ(reports.size(), 2u);
    uint16_t wild[3] = {0, 1, 99};
    EXPECT_EQ(pk::CreateMeshShape(nullptr, 0, wild, 1, verts.data(), 25), nullptr);
    pk::SetErrorReport(nullptr);

    // The loaded tree collides and reports triangle keys.
    RigidBody* floor = AddFixed(loaded.get());
    RigidBody* box = AddBox({0.25f, 0.25f, 0.25f}, At(0.3f, 1, 0.3f), MotionType::Dynamic);
    Steps(180);
    EXPECT_NEAR(box->GetPosition().y, 0.25f, 0.01f);
    EXPECT_LT(pm::Vec3Length(box->GetLinearVelocity()), 0.01f);  // at rest across the quads' inner edges
    pk::RayHit hit;
    world.CastRay({-1.1f, 5, -1.1f}, {-1.1f, -5, -1.1f}, 0, -1, &hit);
    ASSERT_TRUE(hit.HasHit());
    EXPECT_EQ(hit.body, floor);
    EXPECT_EQ(hit.shapeKey, 1);  // the second triangle of the first quad
}

// --- rays ------------------------------------------------------------------------------------

TEST_F(PhysicsWorld, RaysHonourFilterKeyAndSkipPhantoms) {
    world.GetFilter().DisableCollisionsBetween(8, 2);
    RigidBody* ground = AddGround(1);
    RigidBody* truck = AddBox({1, 1, 1}, At(0, 3, 0), MotionType::Fixed, 0, 2);
    RigidBody* roof = AddBox({1, 0.1f, 1}, At(0, 6, 0), MotionType::Fixed, 0, 3);
    auto* phantom = new pk::AabbPhantom({-1, 7, -1}, {1, 8, 1}, 3);
    world.AddPhantom(phantom);

    struct Case {
        uint32_t filter;
        int32_t key;
        RigidBody* expected;
        float fraction;
    } cases[] = {
        {3, -1, roof, (10 - 6.1f) / 20},     // phantom above is skipped
        {8, -1, roof, (10 - 6.1f) / 20},     // layer 8 meets layer 3
        {GroupFilter::CalcFilterInfo(8), 107, ground, 0.5f},
        {2, 106, nullptr, 1.0f},  // nobody carries 106
    };
    ground->AddProperty(107, 0);
    for (const Case& c : cases) {
        pk::RayHit hit;
        world.CastRay({0, 10, 0}, {0, -10, 0}, c.filter, c.key, &hit);
        EXPECT_EQ(hit.body, c.expected) << c.filter << " " << c.key;
        EXPECT_NEAR(hit.hitFraction, c.fraction, 1e-4f);
        if (c.expected) {
            EXPECT_NEAR(hit.normal.y, 1, 1e-4f);
        }
    }
    world.GetFilter().DisableCollisionsBetween(8, 3);
    pk::RayHit hit;
    world.CastRay({0, 10, 0}, {0, -10, 0}, 8, -1, &hit);
    EXPECT_EQ(hit.body, ground);  // truck (2) and roof (3) are both off for 8 now
    (void)truck;
    world.RemovePhantom(phantom);
    phantom->RemoveReference();
}

// --- listeners ---------------------------------------------------------------------------------

struct RecordingListener : pk::ContactListener {
    std::mutex lock;
    bool disable = false;
    int before = 0, after = 0;
    float minSeparating = 0, maxImpulse = 0;
    pm::Vec3 lastPosition{0, 0, 0};
    void ContactPointCallback(pk::ContactPointEvent& e) override {
        std::lock_guard<std::mutex> g(lock);
        if (e.afterSolve) {
            ++after;
            maxImpulse = std::max(maxImpulse, e.impulse);
        } else {
            ++before;
            minSeparating = std::min(minSeparating, e.separatingVelocity);
            lastPosition = e.position;
            if (disable) e.DisableContact();
        }
    }
};

TEST_F(PhysicsWorld, ContactListenerSeesPointsAndCanDisableThem) {
    AddGround();
    RigidBody* box = AddBox({0.5f, 0.5f, 0.5f}, At(2, 1.0f, 0), MotionType::Dynamic);
    RecordingListener l;
    box->AddContactListener(&l);
    Steps(40);
    EXPECT_GT(l.before, 0);
    EXPECT_GT(l.after, 0);
    EXPECT_LT(l.minSeparating, -0.5f);  // it hit the ground moving down
    EXPECT_GT(l.maxImpulse, 0.0f);
    EXPECT_NEAR(l.lastPosition.y, 0, 0.05f);
    EXPECT_NEAR(box->GetPosition().y, 0.5f, 0.05f);

    l.disable = true;
    Steps(40);
    EXPECT_LT(box->GetPosition().y, -0.5f);  // falls through
    box->RemoveContactListener(&l);
}

TEST_F(PhysicsWorld, SoftContactScalesContactForce) {
    // The same box on hard and on soft contact: the soft one sinks in further as it lands.
    AddGround();
    RigidBody* hard = AddBox({0.5f, 0.5f, 0.5f}, At(-3, 0.5f, 0), MotionType::Dynamic, 50);
    RigidBody* soft = AddBox({0.5f, 0.5f, 0.5f}, At(3, 0.5f, 0), MotionType::Dynamic, 50);
    soft->SetSoftContact(0.05f, 0);
    // The lowest heights two bodies reach over a number of steps.
    auto lowest = [this](RigidBody* a, RigidBody* b, int steps) {
        std::pair<float, float> low(1, 1);
        for (int i = 0; i < steps; ++i) {
            Steps(1);
            low.first = std::min(low.first, a->GetPosition().y);
            low.second = std::min(low.second, b->GetPosition().y);
        }
        return low;
    };
    auto [lowHard, lowSoft] = lowest(hard, soft, 60);
    EXPECT_LT(lowSoft, lowHard - 0.01f);
    // Softness slows the push back rather than giving way for good: the soft box
    // comes back up to rest, and at half strength rests almost where a hard one does.
    RigidBody* half = AddBox({0.5f, 0.5f, 0.5f}, At(6, 0.5f, 0), MotionType::Dynamic, 50);
    half->SetSoftContact(0.5f, 0);
    Steps(120);
    EXPECT_GT(soft->GetPosition().y, lowSoft + 0.003f);
    EXPECT_LT(pm::Vec3Length(soft->GetLinearVelocity()), 0.005f);
    EXPECT_NEAR(half->GetPosition().y, hard->GetPosition().y, 0.002f);

    // A listener can keep a soft body's points hard, or soften a hard one's.
    struct Override : pk::ContactListener {
        float scale;
        explicit Override(float s) : scale(s) {}
        void ContactPointCallback(pk::ContactPointEvent& e) override {
            if (!e.afterSolve) e.forceScale = scale;
        }
    } keepHard(1.0f), makeSoft(0.05f);
    RigidBody* kept = AddBox({0.5f, 0.5f, 0.5f}, At(-3, 0.5f, -4), MotionType::Dynamic, 50);
    kept->SetSoftContact(0.05f, 0);
    kept->AddContactListener(&keepHard);
    RigidBody* softened = AddBox({0.5f, 0.5f, 0.5f}, At(3, 0.5f, -4), MotionType::Dynamic, 50);
    softened->AddContactListener(&makeSoft);
    auto [lowKept, lowSoftened] = lowest(kept, softened, 60);
    EXPECT_NEAR(lowKept, lowHard, 0.002f);
    EXPECT_NEAR(lowSoftened, lowSoft, 0.01f);
    kept->RemoveContactListener(&keepHard);
    softened->RemoveContactListener(&makeSoft);

    // An acceleration limit below gravity lets a body sink in.
    RigidBody* limited = AddBox({0.5f, 0.5f, 0.5f}, At(0, 0.5f, 4), MotionType::Dynamic, 50);
    RigidBody* free = AddBox({0.5f, 0.5f, 0.5f}, At(0, 0.5f, 8), MotionType::Dynamic, 50);
    limited->SetSoftContact(1.0f, 2.0f);
    auto [lowLimited, lowFree] = lowest(limited, free, 30);
    EXPECT_LT(lowLimited, lowFree - 0.001f);
}

struct EntityLog : pk::EntityListener {
    std::vector<std::string> events;
    void EntityAddedCallback(RigidBody*) override { events.push_back("added"); }
    void EntityRemovedCallback(RigidBody*) override { events.push_back("removed"); }
    void EntityDeletedCallback(RigidBody*) override { events.push_back("deleted"); }
};

struct ConstraintLog : pk::ConstraintListener {
    std::mutex lock;
    std::vector<std::string> events;
    void ConstraintAddedCallback(pk::Constraint*) override { events.push_back("added"); }
    void ConstraintRemovedCallback(pk::Constraint*) override { events.push_back("removed"); }
    void ConstraintBreakingCallback(const pk::ConstraintEvent&) override {
        std::lock_guard<std::mutex> g(lock);
        events.push_back("broken");
    }
    void ConstraintRepairedCallback(const pk::ConstraintEvent&) override { events.push_back("repaired"); }
};

struct CountingAction : pk::Action {
    RigidBody* body;
    RigidBody* partner;
    int steps = 0, removed = 0;
    CountingAction(RigidBody* b, RigidBody* p) : body(b), partner(p) {}
    void ApplyAction(const pk::StepInfo& s) override {
        ++steps;
        EXPECT_FLOAT_EQ(s.deltaTime, kStep);
        body->ApplyForce(s.deltaTime, {0, 9.8f, 0});  // cancels gravity
        partner->ApplyForce(s.deltaTime, {0, 9.8f, 0});
    }
    void GetEntities(std::vector<RigidBody*>& out) override { out.push_back(body); }
    void EntityRemoved(RigidBody*) override { ++removed; }
};

TEST_F(PhysicsWorld, RemovingABodyTakesItsConstraintsAndActionsAlong) {
    RigidBody* a = AddBox({0.5f, 0.5f, 0.5f}, At(0, 5, 0), MotionType::Dynamic);
    RigidBody* b = AddBox({0.5f, 0.5f, 0.5f}, At(2, 5, 0), MotionType::Dynamic);
    EntityLog entityLog;
    ConstraintLog constraintLog;
    a->AddEntityListener(&entityLog);
    world.AddConstraintListener(&constraintLog);
    auto* data = new pk::BallAndSocketData();
    data->SetInWorldSpace(a->GetTransform(), b->GetTransform(), {1, 5, 0});
    auto* c = new pk::Constraint(a, b, data);
    data->RemoveReference();
    world.AddConstraint(c);
    auto* action = new CountingAction(a, b);
    world.AddAction(action);

    Steps(30);
    EXPECT_EQ(action->steps, 30);  // once per step
    EXPECT_NEAR(a->GetPosition().y, 5, 0.01f);  // held up by its action

    world.RemoveEntity(a);
    EXPECT_EQ(c->GetWorld(), nullptr);
    EXPECT_EQ(action->GetWorld(), nullptr);
    EXPECT_EQ(action->removed, 1);
    EXPECT_EQ(world.GetNumConstraints(), 0);
    EXPECT_EQ(world.GetNumActions(), 0);
    Steps(5);
    EXPECT_EQ(action->steps, 30);

    // They come back when the caller adds them again.
    world.AddEntity(a);
    world.AddConstraint(c);
    world.AddAction(action);
    Steps(1);
    EXPECT_EQ(action->steps, 31);
    EXPECT_EQ(constraintLog.events, (std::vector<std::string>{"added", "removed", "added"}));

    world.RemoveAction(action);
    world.RemoveConstraint(c);
    world.RemoveEntity(a);
    action->RemoveReference();
    c->RemoveReference();
    world.RemoveConstraintListener(&constraintLog);
    bodies.erase(bodies.begin());
    a->RemoveReference();  // the last reference: deleted
    EXPECT_EQ(entityLog.events, (std::vector<std::string>{"removed", "added", "removed", "deleted"}));
}

// --- constraints --------------------------------------------------------------------------------

TEST_F(PhysicsWorld, BreakableHingeBreaksOnceAndRevertsVelocities) {
    RigidBody* door = AddBox({1, 0.1f, 0.1f}, At(1, 5, 0), MotionType::Dynamic, 10);
    auto* hinge = new pk::HingeData();
    hinge->SetInWorldSpace(door->GetTransform(), Transform(), {0, 5, 0}, {0, 0, 1});
    hinge->SetLimits(-0.1f, 0.1f);
    auto* breaker = new pk::BreakableData(hinge, 5.0f);
    auto* c = new pk::Constraint(door, nullptr, breaker);
    hinge->RemoveReference();
    breaker->RemoveReference();
    ConstraintLog log;
    world.AddConstraintListener(&log);
    world.AddConstraint(c);
    Steps(10);
    EXPECT_FALSE(c->IsBroken());
    EXPECT_GT(door->GetPosition().y, 5 - std::sin(0.1f) - 0.02f);  // held within its limits

    // A heavy load on the free end breaks it.
    RigidBody* load = AddBox({0.2f, 0.2f, 0.2f}, At(1.8f, 5.35f, 0), MotionType::Dynamic, 500);
    (void)load;
    for (int i = 0; i < 60 && !c->IsBroken(); ++i) {
        Steps(1);
        if (c->IsBroken()) {
            // Velocities went back to the pre-solve ones: gravity's step only, no correction.
            EXPECT_NEAR(door->GetLinearVelocity().y, -9.8f * kStep, 0.5f);
        }
    }
    EXPECT_TRUE(c->IsBroken());
    Steps(30);
    EXPECT_LT(door->GetPosition().y, 4);
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "broken"), 1);

    c->SetBroken(false);
    EXPECT_EQ(log.events.back(), "repaired");
    world.RemoveConstraint(c);
    c->RemoveReference();
    world.RemoveConstraintListener(&log);
}

TEST_F(PhysicsWorld, HingeLimitsAndMotor) {
    world.SetGravity({0, 0, 0});
    RigidBody* arm = AddBox({1, 0.1f, 0.1f}, At(1, 5, 0), MotionType::Dynamic, 1);
    auto* hinge = new pk::HingeData();
    hinge->SetInWorldSpace(arm->GetTransform(), Transform(), {0, 5, 0}, {0, 0, 1});
    hinge->SetMotor({50, 5});
    hinge->SetMotorTarget(0.5f);
    hinge->SetMotorActive(true);
    auto* c = new pk::Constraint(arm, nullptr, hinge);
    world.AddConstraint(c);
    Steps(240);
    // The arm turned towards the target angle about z.
    float angle = std::atan2(arm->GetPosition().y - 5, arm->GetPosition().x);
    EXPECT_NEAR(std::fabs(angle), 0.5f, 0.08f);
    EXPECT_NEAR(arm->GetPosition().z, 0, 1e-3f);

    hinge->SetMotorActive(false);
    hinge->SetLimits(-0.2f, 0.2f);
    arm->SetAngularVelocity({0, 0, -5});
    Steps(60);
    angle = std::atan2(arm->GetPosition().y - 5, arm->GetPosition().x);
    EXPECT_LT(std::fabs(angle), 0.25f);
    hinge->RemoveReference();
    world.RemoveConstraint(c);
    c->RemoveReference();
}

TEST_F(PhysicsWorld, MalleableWeldSagsInInverseProportionToItsStrength) {
    // Equal weights on welds to the world. A malleable weld is a spring of
    // strength x mass x iterations (4) x tau (0.6) per step squared, so it
    // settles g / (60 x 60 x 2.4 x strength) below its place; at 1 it is rigid.
    const float strengths[] = {1, 0.9f, 0.5f, 0.1f, 0.01f};
    std::vector<RigidBody*> weights;
    std::vector<pk::Constraint*> made;
    for (size_t i = 0; i < std::size(strengths); ++i) {
        RigidBody* b = AddBox({0.2f, 0.2f, 0.2f}, At(-4.0f + 2.0f * float(i), 5, 0), MotionType::Dynamic, 10);
        auto* weld = new pk::FixedData();
        weld->SetBodies(b, nullptr);
        pk::ConstraintData* data = weld;
        if (strengths[i] < 1) {
            data = new pk::MalleableData(weld, strengths[i]);
            weld->RemoveReference();
        }
        auto* c = new pk::Constraint(b, nullptr, data);
        data->RemoveReference();
        world.AddConstraint(c);
        made.push_back(c);
        weights.push_back(b);
    }
    Steps(180);
    for (size_t i = 0; i < std::size(strengths); ++i) {
        float sag = 5 - weights[i]->GetPosition().y;
        float expected = strengths[i] < 1 ? 9.81f / (3600.0f * 2.4f * strengths[i]) : 0.0f;
        EXPECT_NEAR(sag, expected, 0.2f * expected + 0.002f) << "strength " << strengths[i];
        EXPECT_LT(pm::Vec3Length(weights[i]->GetLinearVelocity()), 0.01f) << "strength " << strengths[i];
    }
    for (pk::Constraint* c : made) {
        world.RemoveConstraint(c);
        c->RemoveReference();
    }
}

// A weld at no strength holds nothing: the weight falls freely and stays a
// number; given strength again, the weld takes it back.
TEST_F(PhysicsWorld, MalleableWeldAtNoStrengthLetsGoAndTakesHoldAgain) {
    RigidBody* b = AddBox({0.2f, 0.2f, 0.2f}, At(0, 5, 0), MotionType::Dynamic, 10);
    auto* weld = new pk::FixedData();
    weld->SetBodies(b, nullptr);
    auto* malleable = new pk::MalleableData(weld, 0.0f);
    weld->RemoveReference();
    auto* c = new pk::Constraint(b, nullptr, malleable);
    world.AddConstraint(c);
    Steps(30);  // half a second of free fall
    EXPECT_NEAR(b->GetPosition().y, 5 - 0.5f * 9.81f * 0.25f, 0.1f);
    EXPECT_TRUE(std::isfinite(b->GetPosition().y));
    malleable->SetStrength(1.0f);
    b->SetTransform(At(0, 5, 0));
    b->SetLinearVelocity({0, 0, 0});
    Steps(60);
    EXPECT_NEAR(b->GetPosition().y, 5.0f, 0.01f);
    world.RemoveConstraint(c);
    c->RemoveReference();
    malleable->RemoveReference();
}

// A malleable lock holds what it can; pushed past its hold it gives way and
// says so, and never springs round the other way.
TEST_F(PhysicsWorld, MalleableLockHoldsOrSlipsWithoutWrapping) {
    world.SetGravity({0, 0, 0});
    struct Case {
        float torque;  // about y, newton metres
        bool slips;
    } cases[] = {{200, false}, {2.0e5f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.torque);
        RigidBody* wheel = AddBox({0.5f, 0.5f, 0.5f}, At(0, 5, 0), MotionType::Dynamic, 50);
        auto* lock = new pk::FixedData(true);
        lock->SetBodies(wheel, nullptr);
        auto* soft = new pk::MalleableData(lock, 0.01f);
        lock->RemoveReference();
        auto* constraint = new pk::Constraint(wheel, nullptr, soft);
        soft->RemoveReference();
        world.AddConstraint(constraint);
        // 0.01 of what a rigid weld corrects with for this box: 720 N m per radian.
        float turned = 0, last = 0;
        bool reversed = false;
        for (int i = 0; i < 120; ++i) {
            wheel->ApplyTorque(kStep, {0, c.torque, 0});
            world.StepDeltaTime(kStep);
            float w = wheel->GetAngularVelocity().y;
            if (i > 5 && w < -0.01f) reversed = true;
            turned += w * kStep;
            last = w;
        }
        (void)last;
        EXPECT_FALSE(reversed);
        if (c.slips) {
            EXPECT_GT(constraint->GetSlipCount(), 0);
            EXPECT_GT(turned, 3.2f);  // past half a turn, still turning the same way
        } else {
            EXPECT_EQ(constraint->GetSlipCount(), 0);
            EXPECT_NEAR(turned, 200.0f / 720.0f, 0.05f);
        }
        world.RemoveConstraint(constraint);
        constraint->RemoveReference();
    }
}

TEST_F(PhysicsWorld, FixedAngularOnlyIsRetakenWhileInUse) {
    world.SetGravity({0, 0, 0});
    RigidBody* b = AddBox({0.5f, 0.5f, 0.5f}, At(0, 5, 0), MotionType::Dynamic);
    auto* lock = new pk::FixedData(true);
    lock->SetBodies(b, nullptr);
    auto* c = new pk::Constraint(b, nullptr, lock);
    world.AddConstraint(c);
    b->SetLinearVelocity({1, 0, 0});
    b->SetAngularVelocity({0, 2, 0});
    Steps(30);
    EXPECT_NEAR(b->GetPosition().x, 0.5f, 0.02f);  // free to move
    EXPECT_NEAR(b->GetRotation().w, 1, 1e-3f);     // not to turn

    // Re-take the pose at a new orientation while in the world: it is held there.
    Transform turned{{0, 0.3826834f, 0, 0.9238795f}, b->GetPosition()};
    b->SetTransform(turned);
    lock->SetBodies(b, nullptr);
    b->SetAngularVelocity({0, 2, 0});
    Steps(30);
    EXPECT_NEAR(b->GetRotation().y, 0.3826834f, 2e-3f);
    lock->RemoveReference();
    world.RemoveConstraint(c);
    c->RemoveReference();
}

TEST_F(PhysicsWorld, PrismaticAndRagdollLimits) {
    RigidBody* slider = AddBox({0.2f, 0.2f, 0.2f}, At(0, 5, 0), MotionType::Dynamic);
    auto* p = new pk::PrismaticData();
    p->SetInWorldSpace(slider->GetTransform(), Transform(), {0, 5, 0}, {0, 1, 0});
    p->SetLimits(-1, 0.5f);
    auto* pc = new pk::Constraint(slider, nullptr, p);
    world.AddConstraint(pc);

    RigidBody* limb = AddBox({0.5f, 0.1f, 0.1f}, At(5.5f, 5, 0), MotionType::Dynamic);
    auto* r = new pk::RagdollData();
    r->SetInWorldSpace(limb->GetTransform(), Transform(), {5, 5, 0}, {1, 0, 0}, {0, 0, 1});
    r->SetLimits(-0.3f, 0.3f, 0.3f, -0.1f, 0.1f);
    auto* rc = new pk::Constraint(limb, nullptr, r);
    world.AddConstraint(rc);
    Steps(120);
    EXPECT_NEAR(slider->GetPosition().y, 4, 0.03f);  // slid down to its lower limit
    EXPECT_NEAR(slider->GetPosition().x, 0, 1e-3f);
    float droop = std::atan2(5 - limb->GetPosition().y, limb->GetPosition().x - 5);
    EXPECT_NEAR(droop, 0.3f, 0.05f);  // hangs at its cone

    auto* bad = new pk::PrismaticData();
    bad->SetInWorldSpace(Transform(), Transform(), {0, 0, 0}, {0, 0, 0});
    EXPECT_FALSE(bad->IsValid());
    auto* badc = new pk::Constraint(slider, nullptr, bad);
    pk::SetErrorReport([](const char*) {});
    world.AddConstraint(badc);
    pk::SetErrorReport(nullptr);
    EXPECT_EQ(badc->GetWorld(), nullptr);
    for (pk::Constraint* c : {pc, rc}) world.RemoveConstraint(c);
    for (pk::Referenced* o : std::vector<pk::Referenced*>{p, pc, r, rc, bad, badc}) o->RemoveReference();
}

TEST_F(PhysicsWorld, RagdollMotorsDriveOnlyTheirOwnAngles) {
    world.SetGravity({0, 0, 0});
    // Two limbs twisted by 0.5 rad after set-up: a twist motor brings its limb
    // back, a cone motor leaves the twist alone.
    struct Limb {
        RigidBody* body;
        pk::RagdollData* data;
        pk::Constraint* c;
    } limbs[2];
    for (int i = 0; i < 2; ++i) {
        float z = float(i) * 3.0f;
        RigidBody* b = AddBox({0.5f, 0.1f, 0.1f}, At(5.5f, 5, z), MotionType::Dynamic, 1);
        auto* r = new pk::RagdollData();
        r->SetInWorldSpace(b->GetTransform(), Transform(), {5, 5, z}, {1, 0, 0}, {0, 0, 1});
        r->SetLimits(-1, 1, 1, -1, 1);
        r->SetAxisMotor(i == 0 ? pk::RagdollData::kTwist : pk::RagdollData::kCone, {50.0f, 5.0f});
        r->SetMotorActive(true);
        auto* c = new pk::Constraint(b, nullptr, r);
        world.AddConstraint(c);
        b->SetTransform(Transform{{std::sin(0.25f), 0, 0, std::cos(0.25f)}, {5.5f, 5, z}});
        limbs[i] = {b, r, c};
    }
    Steps(180);
    auto twist = [](const RigidBody* b) { return 2 * std::atan2(b->GetRotation().x, b->GetRotation().w); };
    EXPECT_NEAR(twist(limbs[0].body), 0, 0.05f);
    EXPECT_NEAR(twist(limbs[1].body), 0.5f, 0.05f);
    EXPECT_FALSE(limbs[1].data->hasAxisMotor[pk::RagdollData::kTwist]);
    for (Limb& l : limbs) {
        world.RemoveConstraint(l.c);
        l.c->RemoveReference();
        l.data->RemoveReference();
    }
}

TEST_F(PhysicsWorld, DisabledConstraintHoldsNothingAndFiresNoEvent) {
    RigidBody* b = AddBox({0.5f, 0.5f, 0.5f}, At(0, 5, 0), MotionType::Dynamic);
    auto* weld = new pk::FixedData();
    weld->SetBodies(b, nullptr);
    auto* breakable = new pk::BreakableData(weld, 1e6f);
    auto* c = new pk::Constraint(b, nullptr, breakable);
    weld->RemoveReference();
    breakable->RemoveReference();
    c->SetEnabled(false);  // before it is in a world
    ConstraintLog log;
    world.AddConstraintListener(&log);
    world.AddConstraint(c);
    Steps(30);
    EXPECT_LT(b->GetPosition().y, 4.5f);  // falls
    EXPECT_FALSE(c->IsBroken());
    float y = b->GetPosition().y;
    weld->SetBodies(b, nullptr);
    c->SetEnabled(true);
    EXPECT_TRUE(c->IsEnabled());
    Steps(30);
    EXPECT_NEAR(b->GetPosition().y, y, 0.01f);  // held where it was enabled
    c->SetEnabled(false);
    Steps(10);
    EXPECT_LT(b->GetPosition().y, y - 0.05f);
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "broken"), 0);
    world.RemoveConstraint(c);
    c->RemoveReference();
    world.RemoveConstraintListener(&log);
}

TEST_F(PhysicsWorld, WheelWithCastorSteersAndSprings) {
    const float castor = 0.3f;
    RigidBody* chassis = AddBox({2, 0.2f, 1}, At(0, 3, 0), MotionType::Fixed);
    Ref<pk::Shape> cyl(pk::CreateCylinderShape({0, 0, -0.2f}, {0, 0, 0.2f}, 0.5f));
    RigidBodyInfo info;
    info.shape = cyl.get();
    info.mass = 20;
    info.transform = At(1.5f, 2, 1.5f);
    auto* wheel = new RigidBody(info);
    world.AddEntity(wheel);
    bodies.push_back(wheel);
    auto* data = new pk::WheelData();
    pm::Vec3 steering = {-std::sin(castor), std::cos(castor), 0};
    data->SetInWorldSpace(wheel->GetTransform(), chassis->GetTransform(), {1.5f, 2, 1.5f}, {0, 0, -1}, {0, -1, 0},
                          steering);
    data->SetSuspensionMinLimit(-0.2f);
    data->SetSuspensionMaxLimit(0.2f);
    data->SetSuspensionStrength(0.5f);
    data->SetSuspensionDamping(0.5f);
    ASSERT_TRUE(data->IsValid());
    auto* c = new pk::Constraint(wheel, chassis, data);
    world.AddConstraint(c);
    Steps(60);
    // Gravity compresses the spring along the suspension axis: strength x
    // mass per step squared, so the sag is g / (0.5 x 3600).
    float sag = 2 - wheel->GetPosition().y;
    EXPECT_NEAR(sag, 9.81f / 1800.0f, 0.002f);
    EXPECT_NEAR(wheel->GetPosition().x, 1.5f, 0.01f);

    data->SetSteeringAngle(0.5f);
    wheel->SetAngularVelocity({0, 0, 0});
    Steps(60);
    // The axle turned about the tilted steering axis.
    pm::Vec3 axle = wheel->GetApproxTransform().Rotate(data->GetAxleInWheel());
    Transform steer{{steering.x * std::sin(0.25f), steering.y * std::sin(0.25f), 0, std::cos(0.25f)}, {0, 0, 0}};
    pm::Vec3 expected = steer.Rotate({0, 0, -1});
    EXPECT_GT(pm::Vec3Dot(axle, expected), 0.995f) << axle.x << " " << axle.y << " " << axle.z;
    EXPECT_GT(std::fabs(axle.y), 0.05f);  // castor tilts the steered axle
    world.RemoveConstraint(c);
    c->RemoveReference();
    data->RemoveReference();
}

TEST_F(PhysicsWorld, RollingResistanceGrowsWithTheLoad) {
    // Cylinders rolling at 3 m/s: the resistance slows light and heavy ones alike.
    AddGround();
    struct Case {
        float mass, multiplier, minLoss, maxLoss;
    };
    // Resistance 0.9 x 0.1 x 0.5 x 0.5 (both frictions) x g on a cylinder whose inertia adds half its mass: 0.15 m/s/s.
    const Case cases[] = {{20, 0.1f, 0.25f, 0.4f}, {2000, 0.1f, 0.25f, 0.4f}, {2000, 0, -0.03f, 0.03f}};
    Ref<pk::Shape> cyl(pk::CreateCylinderShape({0, 0, -0.2f}, {0, 0, 0.2f}, 0.5f));
    std::vector<RigidBody*> rollers;
    for (size_t i = 0; i < std::size(cases); ++i) {
        RigidBodyInfo info;
        info.shape = cyl.get();
        info.mass = cases[i].mass;
        info.restitution = 0;
        info.angularDamping = 0;
        info.rollingFrictionMultiplier = cases[i].multiplier;
        info.transform = At(-10, 0.5f, -4.0f + 4.0f * float(i));
        info.linearVelocity = {3, 0, 0};
        info.angularVelocity = {0, 0, -6};
        auto* body = new RigidBody(info);
        world.AddEntity(body);
        bodies.push_back(body);
        rollers.push_back(body);
    }
    Steps(120);
    for (size_t i = 0; i < std::size(cases); ++i) {
        float loss = 3 - rollers[i]->GetLinearVelocity().x;
        EXPECT_GE(loss, cases[i].minLoss) << "case " << i;
        EXPECT_LE(loss, cases[i].maxLoss) << "case " << i;
    }
    EXPECT_NEAR(rollers[0]->GetLinearVelocity().x, rollers[1]->GetLinearVelocity().x, 0.05f);
}

// --- phantoms --------------------------------------------------------------------------------

struct OverlapLog : pk::PhantomListener {
    std::mutex lock;
    int added = 0, removed = 0;
    void OverlapAdded(pk::Phantom*, RigidBody*) override {
        std::lock_guard<std::mutex> g(lock);
        ++added;
    }
    void OverlapRemoved(pk::Phantom*, RigidBody*) override {
        std::lock_guard<std::mutex> g(lock);
        ++removed;
    }
};

TEST_F(PhysicsWorld, PhantomsSeeBodiesWithoutTouching) {
    world.GetFilter().DisableCollisionsBetween(6, 4);
    RigidBody* ball = AddBox({0.5f, 0.5f, 0.5f}, At(0, 5, 0), MotionType::Dynamic, 1, 2);
    RigidBody* foliage = AddBox({0.5f, 0.5f, 0.5f}, At(0.2f, 2, 3), MotionType::Fixed, 0, 4);
    auto* box = new pk::AabbPhantom({-1, 0, -1}, {1, 2, 4}, 6);
    OverlapLog log;
    box->AddPhantomListener(&log);
    world.AddPhantom(box);
    Steps(1);
    EXPECT_TRUE(box->GetOverlappingBodies().empty());  // foliage is filtered out
    Steps(50);                                         // the ball falls into it
    EXPECT_EQ(log.added, 1);
    EXPECT_LT(ball->GetPosition().y, 1.5f);  // phantoms do not stop bodies
    EXPECT_EQ(box->GetOverlappingBodies().size(), 1u);
    box->SetAabb({10, 0, 10}, {11, 1, 11});
    EXPECT_EQ(log.removed, 1);
    EXPECT_TRUE(box->GetOverlappingBodies().empty());

    Ref<pk::Shape> sphere(pk::CreateSphereShape(1));
    auto* probe = new pk::ShapePhantom(sphere.get(), At(0.2f, 3.55f, 3), 3);
    world.AddPhantom(probe);
    Steps(1);
    std::vector<pk::ClosestPoint> points;
    probe->GetClosestPoints(points, 0.2f);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].body, foliage);
    EXPECT_NEAR(points[0].distance, 0.05f, 0.02f);
    EXPECT_NEAR(points[0].position.y, 2.5f, 0.02f);
    EXPECT_NEAR(points[0].normal.y, 1, 0.02f);
    // A filter leaves bodies out before any point is sought.
    int asked = 0;
    std::pair<int*, RigidBody*> filter{&asked, foliage};
    probe->GetClosestPoints(points, 0.2f, [](const RigidBody* b, void* c) {
        auto* f = static_cast<std::pair<int*, RigidBody*>*>(c);
        ++*f->first;
        return b != f->second;
    }, &filter);
    EXPECT_TRUE(points.empty());
    EXPECT_EQ(asked, 1);
    probe->SetTransform(At(0.2f, 6, 3));
    probe->GetClosestPoints(points, 0.2f);
    EXPECT_TRUE(points.empty());

    world.RemovePhantom(box);
    world.RemovePhantom(probe);
    box->RemoveReference();
    probe->RemoveReference();
}

}  // namespace

namespace {

TEST_F(PhysicsWorld, HeightfieldWithStrideAndOffset) {
    // A 3 x 3 window of a 5-wide array, raised by 0.5 (the mud phantom's way).
    std::vector<float> heights(5 * 3, 1.0f);
    heights[4] = heights[9] = heights[14] = 50.0f;  // outside the window: never read
    Ref<pk::Shape> field(pk::CreateHeightfieldShape(3, 3, {2, 1, 2}, heights.data(), 0, 2, 5, 0.5f));
    ASSERT_NE(field.get(), nullptr);
    AddFixed(field.get());
    pk::RayHit hit;
    world.CastRay({3.9f, 10, 3.9f}, {3.9f, -10, 3.9f}, 0, -1, &hit);
    ASSERT_TRUE(hit.HasHit());
    EXPECT_NEAR(10 - 20 * hit.hitFraction, 1.5f, 1e-3f);
    world.CastRay({4.5f, 10, 1}, {4.5f, -10, 1}, 0, -1, &hit);  // beyond the 4 x 4 extent
    EXPECT_FALSE(hit.HasHit());
    pk::SetErrorReport([](const char*) {});
    EXPECT_EQ(pk::CreateHeightfieldShape(3, 3, {1, 1, 1}, heights.data(), 0, 2, 2), nullptr);  // stride < columns
    pk::SetErrorReport(nullptr);
}

TEST_F(PhysicsWorld, HeightfieldFromAFunction) {
    // A rut: one sample pressed down, read through the function on every query.
    struct Rutted : pk::HeightSampler {
        float depth = 0;
        float GetHeight(int x, int z) const override { return 1.0f - 0.04f - (x == 1 && z == 1 ? depth : 0.0f); }
    } sampler;
    Ref<pk::Shape> field(pk::CreateHeightfieldShape(3, 3, {1, 1, 1}, &sampler, -2, 2));
    AddFixed(field.get());
    pk::RayHit hit;
    world.CastRay({1, 10, 1}, {1, -10, 1}, 0, -1, &hit);
    EXPECT_NEAR(10 - 20 * hit.hitFraction, 0.96f, 1e-3f);
    sampler.depth = 0.5f;
    world.CastRay({1, 10, 1}, {1, -10, 1}, 0, -1, &hit);
    EXPECT_NEAR(10 - 20 * hit.hitFraction, 0.46f, 1e-3f);
}

TEST_F(PhysicsWorld, AnOwnedHeightSamplerLivesAsLongAsItsShape) {
    struct Tilted : pk::HeightSampler {
        bool* gone;
        float slope = 0;
        explicit Tilted(bool* g) : gone(g) {}
        ~Tilted() override { *gone = true; }
        float GetHeight(int x, int) const override { return slope * float(x); }
    };
    bool gone = false;
    auto owned = std::make_unique<Tilted>(&gone);
    Tilted* sampler = owned.get();
    pk::Shape* field = pk::CreateHeightfieldShape(5, 5, {1, 1, 1}, std::move(owned), -4, 4);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(pk::GetHeightSampler(field), sampler);
    AddFixed(field);
    // New heights, read at once.
    sampler->slope = -0.5f;
    pk::RayHit hit;
    world.CastRay({3, 10, 2}, {3, -10, 2}, 0, -1, &hit);
    EXPECT_NEAR(10 - 20 * hit.hitFraction, -1.5f, 1e-3f);
    field->RemoveReference();
    EXPECT_FALSE(gone);  // the body still holds the shape
    world.RemoveEntity(bodies.back());
    bodies.back()->RemoveReference();
    bodies.pop_back();
    EXPECT_TRUE(gone);
    EXPECT_EQ(pk::GetHeightSampler(nullptr), nullptr);
}

TEST_F(PhysicsWorld, ExtrudedMeshIsSolidBelowItsSurface) {
    const float verts[] = {-2, 0, -2, 2, 0, -2, -2, 0, 2, 2, 0, 2};
    const uint16_t idx[] = {0, 2, 1, 1, 2, 3};
    Ref<pk::MeshShape> slab(pk::CreateMeshShape(nullptr, 0, idx, 2, verts, 4, -1.0f));
    EXPECT_TRUE(slab->SaveTree().empty());
    AddFixed(slab.get());
    // A sideways ray half a metre below the surface meets the prism's side.
    pk::RayHit hit;
    world.CastRay({-5, -0.5f, -1}, {5, -0.5f, -1}, 0, -1, &hit);
    ASSERT_TRUE(hit.HasHit());
    EXPECT_NEAR(-5 + 10 * hit.hitFraction, -2.05f, 0.02f);
    EXPECT_EQ(hit.shapeKey, 0);
    // A box dropped fast onto the thin slab stays on top.
    RigidBody* box = AddBox({0.25f, 0.25f, 0.25f}, At(0.3f, 0.5f, -1), MotionType::Dynamic);
    box->SetLinearVelocity({0, -30, 0});
    Steps(60);
    EXPECT_GT(box->GetPosition().y, 0.2f);
}

struct SleepLog : pk::ActivationListener {
    int activated = 0, deactivated = 0;
    void EntityActivatedCallback(RigidBody*) override { ++activated; }
    void EntityDeactivatedCallback(RigidBody*) override { ++deactivated; }
};

TEST_F(PhysicsWorld, ActivationListenerAndLastImpulse) {
    AddGround();
    RigidBody* box = AddBox({0.5f, 0.5f, 0.5f}, At(0, 0.5f, 0), MotionType::Dynamic, 2);
    SleepLog log;
    box->AddActivationListener(&log);
    RecordingListener contacts;
    box->AddContactListener(&contacts);
    Steps(20);
    EXPECT_GT(contacts.maxImpulse, 0);
    Steps(600);
    EXPECT_EQ(log.deactivated, 1);
    box->ApplyLinearImpulse({0, 1, 0});
    Steps(1);
    EXPECT_EQ(log.activated, 1);
    box->RemoveActivationListener(&log);
    box->RemoveContactListener(&contacts);
}

struct ImpulseLog : pk::ContactListener {
    std::mutex lock;
    float lastBefore = 0;
    void ContactPointCallback(pk::ContactPointEvent& e) override {
        std::lock_guard<std::mutex> g(lock);
        if (!e.afterSolve) lastBefore = e.impulse;
    }
};

TEST_F(PhysicsWorld, PreSolveEventsCarryThePreviousImpulse) {
    AddGround();
    RigidBody* box = AddBox({0.5f, 0.5f, 0.5f}, At(0, 0.5f, 0), MotionType::Dynamic, 6);
    ImpulseLog log;
    box->AddContactListener(&log);
    Steps(30);
    // A resting box's four points share its weight per step: m g dt / 4.
    EXPECT_NEAR(log.lastBefore, 6 * 9.8f * kStep / 4, 0.1f);
    box->RemoveContactListener(&log);
}

struct BrokenLog : pk::ConstraintListener {
    std::mutex lock;
    float impulse = 0;
    pm::Vec3 pivotA{0, 0, 0};
    void ConstraintBreakingCallback(const pk::ConstraintEvent& e) override {
        std::lock_guard<std::mutex> g(lock);
        impulse = e.impulse;
        pm::Vec3 b;
        e.constraint->GetPivotsInWorld(&pivotA, &b);
    }
};

TEST_F(PhysicsWorld, BreakEventCarriesImpulseAndPivots) {
    RigidBody* weight = AddBox({0.2f, 0.2f, 0.2f}, At(0, 5, 0), MotionType::Dynamic, 50);
    auto* ball = new pk::BallAndSocketData();
    ball->SetInWorldSpace(weight->GetTransform(), Transform(), {0, 5.5f, 0});
    auto* breaker = new pk::BreakableData(ball, 2.0f);
    auto* c = new pk::Constraint(weight, nullptr, breaker);
    BrokenLog log;
    world.AddConstraintListener(&log);
    world.AddConstraint(c);
    Steps(2);
    EXPECT_TRUE(c->IsBroken());
    EXPECT_GE(log.impulse, 2.0f);
    EXPECT_NEAR(log.pivotA.y, 5.5f, 0.05f);
    world.RemoveConstraint(c);
    world.RemoveConstraintListener(&log);
    for (pk::Referenced* o : std::vector<pk::Referenced*>{ball, breaker, c}) o->RemoveReference();
}

TEST_F(PhysicsWorld, InertiaOptimisationRoundsTheTree) {
    RigidBody* root = AddBox({2, 0.2f, 0.2f}, At(0, 5, 0), MotionType::Dynamic, 10);
    RigidBody* child = AddBox({0.05f, 1, 0.05f}, At(3, 5, 0), MotionType::Dynamic, 1);
    RigidBody* loose = AddBox({0.05f, 1, 0.05f}, At(9, 5, 0), MotionType::Dynamic, 1);
    auto* data = new pk::BallAndSocketData();
    data->SetInWorldSpace(child->GetTransform(), root->GetTransform(), {2.5f, 5, 0});
    auto* c = new pk::Constraint(child, root, data);
    pk::OptimizeInertiasOfConstraintTree({c}, root, 1.5f);
    for (RigidBody* b : {root, child}) {
        pm::Matrix i = b->GetInertiaWorld();
        float mx = std::max({i._11, i._22, i._33});
        EXPECT_GE(std::min({i._11, i._22, i._33}), mx / 1.5f - 1e-4f);
    }
    pm::Matrix l = loose->GetInertiaWorld();  // not in the tree: untouched
    EXPECT_LT(l._22, l._11 / 10);
    data->RemoveReference();
    c->RemoveReference();
}

}  // namespace

namespace {

TEST(PhysicsTransform, MatchesTheRowVectorMatrices) {
    pm::Quat q = pm::QuatNormalize({0.2f, -0.4f, 0.1f, 0.9f});
    Transform t{q, {1, 2, 3}};
    pm::Matrix m = t.ToMatrix();
    pm::Matrix expected = pm::MatrixMultiply(pm::MatrixRotationQuaternion(q), pm::MatrixTranslation(1, 2, 3));
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m.m[i / 4][i % 4], expected.m[i / 4][i % 4], 1e-5f) << i;
    pm::Vec3 p = t.TransformPoint({0.5f, -1, 2});
    pm::Vec3 pe = pm::Vec3TransformCoord({0.5f, -1, 2}, m);
    EXPECT_NEAR(p.x, pe.x, 1e-5f);
    EXPECT_NEAR(p.y, pe.y, 1e-5f);
    EXPECT_NEAR(p.z, pe.z, 1e-5f);
    Transform back = Transform::FromMatrix(m);
    EXPECT_NEAR(std::fabs(pm::QuatDot(back.rotation, q)), 1, 1e-5f);
    EXPECT_NEAR(back.translation.z, 3, 1e-6f);
    Transform id = t * t.Inverse();
    EXPECT_NEAR(pm::Vec3Length(id.translation), 0, 1e-5f);
}

}  // namespace

namespace {

TEST(PhysicsPhantom, ShapePhantomCollectsEveryPoint) {
    // Over a heightfield a box touches several triangles: a point from each.
    World world;
    std::vector<float> heights(5 * 5, 0.0f);
    Ref<pk::Shape> field(pk::CreateHeightfieldShape(5, 5, {1, 1, 1}, heights.data(), -1, 1));
    RigidBodyInfo info;
    info.shape = field.get();
    info.motion = MotionType::Fixed;
    info.transform.translation = {-2, 0, -2};
    auto* ground = new RigidBody(info);
    world.AddEntity(ground);
    Ref<pk::Shape> box(pk::CreateBoxShape({0.9f, 0.5f, 0.9f}));
    auto* probe = new pk::ShapePhantom(box.get(), At(0, 0.45f, 0), 0);  // sunk 5 cm into the ground
    world.AddPhantom(probe);
    std::vector<pk::ClosestPoint> points;
    probe->GetClosestPoints(points, 0.1f);
    int under = 0;
    for (const pk::ClosestPoint& p : points) {
        EXPECT_EQ(p.body, ground);
        EXPECT_LE(p.distance, 0.1f);
        if (p.distance < 0) {
            ++under;  // triangles under the box: pushed in by 5 cm, straight up
            EXPECT_NEAR(p.distance, -0.05f, 0.01f);
            EXPECT_NEAR(p.normal.y, 1, 1e-3f);
        }
    }
    EXPECT_GE(under, 4);  // the cells under the box, each its own point
    world.RemovePhantom(probe);
    probe->RemoveReference();
    world.RemoveEntity(ground);
    ground->RemoveReference();
}

}  // namespace
