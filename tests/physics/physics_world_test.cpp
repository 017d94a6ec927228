// The physics wrapper on a real world.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "physics/physics_world.h"
#include "platform/physics/physics.h"
#include "render/camera.h"
#include "tests/support/stderr_capture.h"

namespace {

using gravik::PHYSICS_WORLD;
using gravik::PHYSICS_RAY_HIT;

// Gives each test its own world. Bodies listed in bodies are handed back by TearDown; anything
// else a test adds to the world, such as a phantom or a constraint, it must remove and release
// itself.
struct GamePhysicsWorld : ::testing::Test {
    PHYSICS_WORLD* physicsWorld = nullptr;
    std::vector<pk::RigidBody*> bodies;

    void SetUp() override { physicsWorld = new PHYSICS_WORLD(); }
    // The order matters: a body leaves the world before the reference from its creation is given
    // up, and the world goes last because RemoveEntity still needs it.
    void TearDown() override {
        for (pk::RigidBody* b : bodies) {
            physicsWorld->GetWorld()->RemoveEntity(b);
            b->RemoveReference();
        }
        delete physicsWorld;
    }
    // half holds half extents, so a box with half height 0.1 at y = 4 has its top face at 4.1. The
    // returned body stays owned by the fixture; callers must not release it.
    pk::RigidBody* AddBox(const pm::Vec3& half, const pm::Vec3& at, pk::MotionType m, uint32_t filter) {
        pk::Shape* shape = pk::CreateBoxShape(half);
        pk::RigidBodyInfo info;
        info.shape = shape;
        info.motion = m;
        info.transform.translation = at;
        info.collisionFilterInfo = filter;
        auto* b = new pk::RigidBody(info);
        // Drops the creator's reference; from here on the shape lives only through the body built
        // from it.
        shape->RemoveReference();
        physicsWorld->GetWorld()->AddEntity(b);
        bodies.push_back(b);
        return b;
    }
};

TEST(GamePhysicsWorldLife, LogsAndSingleton) {
    // The capture has to start before the constructor runs, since both messages are written during
    // construction.
    qmtest::LogCapture captured;
    auto* physicsWorld = new PHYSICS_WORLD();
    std::string log = captured.Text();
    EXPECT_NE(log.find("Info,Physics| Physics initialized."), std::string::npos);
    EXPECT_LT(log.find("Physics initialized."), log.find("Info,Physics| Physics world created."));
    EXPECT_EQ(PHYSICS_WORLD::GetInstance(), physicsWorld);
    EXPECT_TRUE(physicsWorld->m_Multithreaded);
    ASSERT_NE(physicsWorld->GetWorld(), nullptr);
    EXPECT_EQ(physicsWorld->GetFilter(), &physicsWorld->GetWorld()->GetFilter());
    EXPECT_NEAR(physicsWorld->GetWorld()->GetGravity().y, -9.8f, 1e-6f);
    // A new filter lets every layer meet every layer; groups count from 1.
    EXPECT_TRUE(physicsWorld->GetFilter()->IsCollisionEnabled(4, 4));
    EXPECT_EQ(physicsWorld->GetFilter()->GetNewSystemGroup(), 1);
    delete physicsWorld;
    // The destructor has to clear the instance, or GetInstance would hand out a deleted world.
    EXPECT_EQ(PHYSICS_WORLD::GetInstance(), nullptr);
}

TEST_F(GamePhysicsWorld, StepCountsFollowTheFrameTime) {
    // The rows depend on each other, so their order must stay. Steps last 1/60 s, are rounded up
    // to cover the frame, and the surplus carries over: 0.025 s is 1.5 steps and runs 2, leaving
    // half a step in hand, so the next 0.05 s needs 2.5 and runs 3, and the 0.025 s after that
    // needs exactly 1. At the end one step covers the first 0.001 s and most of it is left, so the
    // second runs none.
    struct Case {
        float frame;
        int steps;
    } sequence[] = {
        {0.05f, 3}, {1.0f / 60.0f, 1}, {0.025f, 2}, {0.05f, 3}, {0.025f, 1}, {1.0f / 60.0f, 1}, {0.05f, 3}, {0.001f, 1}, {0.001f, 0},
    };
    for (const Case& c : sequence) EXPECT_EQ(physicsWorld->Step(c.frame), c.steps) << c.frame;

    // Over many frames of 0.025 s the steps average one and a half per frame.
    int total = 0;
    for (int i = 0; i < 200; ++i) total += physicsWorld->Step(0.025f);
    // 200 frames of 1.5 steps make 300; the tolerance of one covers the surplus carried in from
    // the table and the rounding at the end.
    EXPECT_NEAR(total, 300, 1);
}

TEST_F(GamePhysicsWorld, StepInterpolatesBodies) {
    // Without gravity only the velocity moves the box: 60 units per second is one unit per step,
    // so positions read directly as step counts.
    physicsWorld->GetWorld()->SetGravity({0, 0, 0});
    pk::RigidBody* b = AddBox({0.5f, 0.5f, 0.5f}, {0, 0, 0}, pk::MotionType::Dynamic, 0);
    b->SetAngularDamping(0);
    b->SetLinearVelocity({60, 0, 0});
    physicsWorld->Step(0.025f);  // two steps ahead of 1.5 steps of frame time
    EXPECT_NEAR(b->GetTransform().translation.x, 2.0f, 1e-3f);
    EXPECT_NEAR(b->GetApproxTransform().translation.x, 1.5f, 1e-3f);
    pk::Transform rel;
    pk::RigidBody* other = AddBox({0.5f, 0.5f, 0.5f}, {0, 5, 0}, pk::MotionType::Fixed, 0);
    // The relative transform is built from the interpolated pose: x is 1.5, not the 2.0 the
    // simulation has already reached.
    gravik::GetRelativeTransform(b, other, &rel);
    EXPECT_NEAR(rel.translation.x, 1.5f, 1e-3f);
    EXPECT_NEAR(rel.translation.y, -5.0f, 1e-3f);
}

TEST_F(GamePhysicsWorld, RayThatOnlyHitsAPhantomHitsNothing) {
    // The phantom fills the middle of the ray's path from y = 10 to y = -10 and carries the same
    // filter value as the ray, so the ray does cross it.
    auto* phantom = new pk::AabbPhantom({-1, -1, -1}, {1, 1, 1}, 3);
    physicsWorld->GetWorld()->AddPhantom(phantom);
    PHYSICS_RAY_HIT hit;
    physicsWorld->CastRay({0, 10, 0}, &hit, {0, -10, 0}, 3, -1);
    // A fraction of exactly 1 with a null collidable is how a ray without a hit reads.
    EXPECT_EQ(hit.m_HitFraction, 1.0f);
    EXPECT_EQ(hit.m_RootCollidable, nullptr);
    physicsWorld->GetWorld()->RemovePhantom(phantom);
    phantom->RemoveReference();
}

TEST_F(GamePhysicsWorld, RayWithTheCameraKeyStopsOnlyAtMarkedBodies) {
    pk::RigidBody* upper = AddBox({1, 0.1f, 1}, {0, 6, 0}, pk::MotionType::Fixed, 3);
    pk::RigidBody* middle = AddBox({1, 0.1f, 1}, {0, 4, 0}, pk::MotionType::Fixed, 3);
    pk::RigidBody* lower = AddBox({1, 0.1f, 1}, {0, 2, 0}, pk::MotionType::Fixed, 3);
    // The property's value is 0, so it is its presence on the body that counts.
    middle->AddProperty(gravik::PROPERTY_CAMERA_CLIP, 0);
    lower->AddProperty(gravik::PROPERTY_CAMERA_CLIP, 0);
    PHYSICS_RAY_HIT hit;
    physicsWorld->CastRay({0, 10, 0}, &hit, {0, 0, 0}, 3, 107);
    EXPECT_EQ(hit.m_RootCollidable, middle);
    // The ray is 10 long and meets the middle box's top at 4.1, so the fraction is 5.9 / 10 =
    // 0.59.
    EXPECT_NEAR(hit.m_HitFraction, (10 - 4.1f) / 10, 1e-4f);
    EXPECT_NEAR(hit.m_Normal.y, 1, 1e-4f);
    // With -1 the property plays no part and the nearest box stops the ray, although it is
    // unmarked.
    physicsWorld->CastRay({0, 10, 0}, &hit, {0, 0, 0}, 3, -1);
    EXPECT_EQ(hit.m_RootCollidable, upper);
}

TEST(GamePhysicsWorldErrors, FilteredTextsNeverReachTheLog) {
    // The second row has text on both sides of the filtered phrase, so the phrase must be found
    // anywhere in a message and not just at its start.
    struct Case {
        const char* text;
        bool logged;
    } cases[] = {
        {"Building MOPP code at runtime can be slow", false},
        {"Warning 42: Building MOPP code at runtime can be slow. Consider caching.", false},
        {"hkpBvTreeShape::queryAabb() returned more than 256 hkpShapeKey hits, dropping", false},
        {"Solver ran out of memory", true},
        {"100% of %s and %d", true},  // text, not a format
    };
    for (const Case& c : cases) {
        qmtest::LogCapture captured;
        // No world exists during this loop, so the handler has to work without one.
        gravik::OnPhysicsError(c.text);
        std::string log = captured.Text();
        if (c.logged)
            EXPECT_NE(log.find(std::string("Info,Physics| Physics says ") + c.text), std::string::npos) << log;
        else
            EXPECT_EQ(log, "") << c.text;
    }
    // The layer's own reports go the same way while the wrapper lives.
    auto* physicsWorld = new PHYSICS_WORLD();
    // Started after the world is built, which keeps the start-up messages out of the captured
    // text.
    qmtest::LogCapture captured;
    EXPECT_EQ(pk::CreateConvexHullShape(nullptr, 0), nullptr);
    std::string log = captured.Text();
    EXPECT_NE(log.find("Info,Physics| Physics says Convex hull needs at least four points"), std::string::npos) << log;
    delete physicsWorld;
}

struct BreakRecord {
    int calls = 0;
    uint32_t value = 0;
    bool broken = false;
};
// Global because OnBreak is a plain function and has no object to write to; the test using it
// resets it first.
BreakRecord g_Breaks;

// Reads the state from the constraint during the call, which shows that the flag has already
// changed when the callback runs.
void OnBreak(const pk::ConstraintEvent& event, uint32_t userValue) {
    ++g_Breaks.calls;
    g_Breaks.value = userValue;
    g_Breaks.broken = event.constraint->IsBroken();
}

TEST_F(GamePhysicsWorld, BreakCallbackGetsBreakingAndRepaired) {
    g_Breaks = {};
    pk::RigidBody* weight = AddBox({0.2f, 0.2f, 0.2f}, {0, 5, 0}, pk::MotionType::Dynamic, 2);
    weight->SetMass(100);
    auto* ball = new pk::BallAndSocketData();
    ball->SetInWorldSpace(weight->GetTransform(), pk::Transform(), {0, 5.5f, 0});
    // A mass of 100 under gravity of 9.8 pulls with about 980, far beyond the 1.0 given here, so
    // the joint gives way within the ten steps.
    auto* breaker = new pk::BreakableData(ball, 1.0f);
    auto* c = new pk::Constraint(weight, nullptr, breaker);
    gravik::CONSTRAINT_BREAK_CALLBACK record{OnBreak, 77};
    // The constraint carries only the address of this local record, so the record must outlive the
    // constraint's time in the world.
    c->userData = reinterpret_cast<uintptr_t>(&record);
    physicsWorld->GetWorld()->AddConstraint(c);
    for (int i = 0; i < 10; ++i) physicsWorld->Step(1.0f / 60.0f);
    // One call over ten steps: the break is reported when it happens, not again on each later
    // step.
    EXPECT_EQ(g_Breaks.calls, 1);
    EXPECT_EQ(g_Breaks.value, 77u);
    EXPECT_TRUE(g_Breaks.broken);
    c->SetBroken(false);
    // The repair is reported from within SetBroken; no step is needed.
    EXPECT_EQ(g_Breaks.calls, 2);
    EXPECT_FALSE(g_Breaks.broken);

    // Without a function nothing is called.
    record.m_Callback = nullptr;
    c->SetBroken(true);
    EXPECT_EQ(g_Breaks.calls, 2);
    // The constraint goes before TearDown removes the weight it is attached to.
    physicsWorld->GetWorld()->RemoveConstraint(c);
    for (pk::Referenced* o : std::vector<pk::Referenced*>{ball, breaker, c}) o->RemoveReference();
}

TEST_F(GamePhysicsWorld, MeshShapeWithStoredTree) {
    const float vertices[] = {-5, 0, -5, 5, 0, -5, -5, 0, 5, 5, 0, 5};
    const uint16_t indices[] = {0, 2, 1, 1, 2, 3};
    // With no stored tree the shape builds its own, whose saved bytes then feed the second shape.
    pk::MeshShape* fresh = PHYSICS_WORLD::CreateMeshShape(nullptr, 0, indices, 2, vertices, 4, 0);
    ASSERT_NE(fresh, nullptr);
    std::vector<uint8_t> code = fresh->SaveTree();
    pk::MeshShape* cached = PHYSICS_WORLD::CreateMeshShape(code.data(), code.size(), indices, 2, vertices, 4, 0);
    ASSERT_NE(cached, nullptr);
    pk::RigidBodyInfo info;
    // The body uses the shape made from stored bytes, so the ray below tests the reloaded tree.
    info.shape = cached;
    info.motion = pk::MotionType::Fixed;
    info.collisionFilterInfo = 1;
    auto* floor = new pk::RigidBody(info);
    physicsWorld->GetWorld()->AddEntity(floor);
    bodies.push_back(floor);
    PHYSICS_RAY_HIT hit;
    physicsWorld->CastRay({1, 1, 1}, &hit, {1, -1, 1}, 8, -1);
    EXPECT_EQ(hit.m_RootCollidable, floor);
    EXPECT_NEAR(hit.m_HitFraction, 0.5f, 1e-4f);
    // The floor's two triangles meet along x + z = 0. The point (1, 1) lies beyond that line, in
    // the second triangle, hence key 1.
    EXPECT_EQ(hit.m_ShapeKey, 1);
    fresh->RemoveReference();
    cached->RemoveReference();
}

TEST_F(GamePhysicsWorld, CameraToTheDebugDisplay) {
    gravik::CAMERA camera;
    // The target is 10 units away, yet the display's target comes out at z = 4, so only the
    // direction of view is kept.
    camera.LookAt({1, 2, 3}, {1, 2, 13}, {0, 1, 0});
    physicsWorld->SendCameraToDebugger(camera);
    const gravik::DEBUG_CAMERA& d = physicsWorld->GetDebugCamera();
    EXPECT_NEAR(d.m_From.x, 1, 1e-5f);
    EXPECT_NEAR(d.m_From.z, 3, 1e-5f);
    EXPECT_NEAR(d.m_To.z, 4, 1e-5f);  // one unit along the view direction
    EXPECT_NEAR(d.m_Up.y, 1, 1e-5f);
    EXPECT_EQ(d.m_Near, 1.0f);
    EXPECT_EQ(d.m_Far, 1024.0f);
    EXPECT_NEAR(d.m_FieldOfView, 0.7853982f * 45, 1e-4f);
    EXPECT_STREQ(d.m_Name, "GravikCamera");
}

}  // namespace
