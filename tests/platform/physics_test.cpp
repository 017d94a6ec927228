// The physics layer on a real Bullet world: stepping and interpolation, the
// collision filter, bodies, rays and transforms.
#include "tests/platform/physics_world.h"

namespace {

using namespace pktest;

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

// A resting body held still by hand every step while awake (its velocity
// set to zero, an empty push, as a held wheel gets) still falls asleep; a
// real push wakes it and sets it moving. One slowly sliding stays awake.
TEST_F(PhysicsWorld, ARestingBodyHeldStillSleepsAndARealPushWakesIt) {
    AddGround();
    RigidBody* b = AddBox({0.5f, 0.5f, 0.5f}, At(0, 0.5f, 0), MotionType::Dynamic);
    for (int i = 0; i < 600; ++i) {
        if (b->IsActive()) {
            b->SetAngularVelocity({0, 0, 0});
            b->ApplyPointImpulse({0, 0, 0}, b->GetPosition());
        }
        Steps(1);
    }
    EXPECT_FALSE(b->IsActive()) << "kept awake by being held still";
    b->ApplyPointImpulse({5, 0, 0}, b->GetPosition());
    EXPECT_TRUE(b->IsActive());
    Steps(1);
    EXPECT_GT(b->GetLinearVelocity().x, 1.0f);

    RigidBody* slow = AddBox({0.5f, 0.5f, 0.5f}, At(10, 0.5f, 0), MotionType::Dynamic);
    slow->SetFriction(0);
    for (int i = 0; i < 600; ++i) {
        slow->SetLinearVelocity({0.2f, 0, 0});
        Steps(1);
    }
    EXPECT_TRUE(slow->IsActive()) << "put to sleep while sliding at 0.2 m/s";
}

// A zero push of any kind is no push: pushed every step, a resting body still
// falls asleep after its still seconds and sleeps on (a parked truck whose
// drivetrain pushes nothing); a real push of the same kind wakes it.
TEST_F(PhysicsWorld, ZeroPushesLetARestingBodySleepAndARealOneWakesIt) {
    struct Case {
        const char* kind;
        void (*push)(RigidBody*, float);
        bool spins;  // the push turns the body rather than moving it
    };
    const Case cases[] = {
        {"linear", [](RigidBody* b, float s) { b->ApplyLinearImpulse({s, 0, 0}); }, false},
        {"angular", [](RigidBody* b, float s) { b->ApplyAngularImpulse({0, s, 0}); }, true},
        {"point", [](RigidBody* b, float s) { b->ApplyPointImpulse({s, 0, 0}, b->GetPosition()); }, false},
    };
    AddGround();
    float x = 0;
    for (const Case& c : cases) {
        RigidBody* b = AddBox({0.5f, 0.5f, 0.5f}, At(x, 0.5f, 0), MotionType::Dynamic);
        x += 5;
        int firstAsleep = -1, wokenAfter = 0;
        for (int i = 0; i < 900; ++i) {
            c.push(b, 0);
            Steps(1);
            if (b->IsActive() && firstAsleep >= 0) ++wokenAfter;
            if (!b->IsActive() && firstAsleep < 0) firstAsleep = i;
        }
        EXPECT_GE(firstAsleep, 0) << c.kind << ": kept awake by zero pushes";
        EXPECT_LT(firstAsleep, 240) << c.kind << ": asleep only after " << firstAsleep << " steps";
        EXPECT_EQ(wokenAfter, 0) << c.kind << ": woken by zero pushes for " << wokenAfter << " steps once asleep";
        c.push(b, 5);
        EXPECT_TRUE(b->IsActive()) << c.kind;
        Steps(1);
        const float moved = c.spins ? b->GetAngularVelocity().y : b->GetLinearVelocity().x;
        EXPECT_GT(moved, 1.0f) << c.kind << ": the real push set it moving";
    }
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
