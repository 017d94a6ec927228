// The debris generator on a real physics world, attached the way the debris
// handler attaches it, with a clock of the test's own.
#include <gtest/gtest.h>

#include <bit>

#include "physics/debris_generator.h"
#include "physics/physics_world.h"
#include "platform/physics/physics.h"

namespace {

double g_Now = 0.0;
double TestClock() { return g_Now; }

class DebrisGenerator : public ::testing::Test {
protected:
    void SetUp() override {
        physicsWorld = new gravik::PHYSICS_WORLD();
        world = physicsWorld->GetWorld();
        world->SetGravity({0, 0, 0});
        queue.m_Clock = TestClock;
        queue.m_Types.push_back({"stones", {}, 2.0f});
        queue.m_Types.push_back({"splinters", {}, 5.0f});
        g_Now = 10.0;
        pk::Shape* shape = pk::CreateBoxShape({0.5f, 0.5f, 0.5f});
        pk::RigidBodyInfo info;
        info.shape = shape;
        info.motion = pk::MotionType::Dynamic;
        info.mass = 10.0f;
        body = new pk::RigidBody(info);
        shape->RemoveReference();
        world->AddEntity(body);
        body->AddProperty(gravik::PROPERTY_DEBRIS_TYPE, 0);
    }
    void TearDown() override {
        for (pk::RigidBody* b : queue.TakeQueued(0)) b->RemoveReference();
        if (body->GetWorld()) world->RemoveEntity(body);
        body->RemoveReference();
        delete physicsWorld;
    }
    // One physics step with the body moving at that speed and the clock at that time.
    void StepAt(double time, float speed) {
        g_Now = time;
        body->SetLinearVelocity({speed, 0, 0});
        world->StepDeltaTime(1.0f / 60.0f);
    }
    size_t Queued(size_t type = 0) { return queue.m_Types[type].queuedBodies.size(); }
    // A time kept on the body as the float's bits.
    float Time(uint32_t key) const { return std::bit_cast<float>(uint32_t(body->GetProperty(key))); }
    void SetTime(uint32_t key, float t) { body->AddProperty(key, std::bit_cast<uint32_t>(t)); }

    gravik::PHYSICS_WORLD* physicsWorld = nullptr;
    pk::World* world = nullptr;
    pk::RigidBody* body = nullptr;
    gravik::DEBRIS_QUEUE queue;
};

TEST_F(DebrisGenerator, QueuesABodyFromItsTypesMinimumSpeedOn) {
    ASSERT_TRUE(gravik::AttachDebrisGenerator(queue, body));
    const struct {
        double time;
        float speed;
        size_t queued;
    } steps[] = {
        {10.0, 1.999f, 0},  // just below the minimum
        {10.1, 2.0f, 1},   // exactly at it, the first event: no time stored yet
    };
    for (const auto& s : steps) {
        StepAt(s.time, s.speed);
        EXPECT_EQ(Queued(), s.queued) << "at " << s.speed << " m/s";
    }
    ASSERT_TRUE(body->HasProperty(gravik::PROPERTY_DEBRIS_TIME));
    EXPECT_EQ(Time(gravik::PROPERTY_DEBRIS_TIME), 10.1f);
    EXPECT_FALSE(body->HasProperty(gravik::PROPERTY_IMPACT_TIME));
    EXPECT_EQ(Queued(1), 0u);
}

// A body with an impact type and a debris type: the cooldown reads and writes
// the debris time only, and the impact memory keeps its value.
TEST_F(DebrisGenerator, ItsCooldownLivesUnderItsOwnKeyBesideTheImpactMemory) {
    ASSERT_TRUE(gravik::AttachDebrisGenerator(queue, body));
    SetTime(gravik::PROPERTY_IMPACT_TIME, 30.0f);  // an impact this very moment
    StepAt(30.0, 8.0f);
    EXPECT_EQ(Queued(), 1u) << "a fresh impact held the debris back";
    EXPECT_EQ(Time(gravik::PROPERTY_DEBRIS_TIME), 30.0f);
    EXPECT_EQ(Time(gravik::PROPERTY_IMPACT_TIME), 30.0f);

    // Debris half a second ago holds the next event back until a second has passed.
    SetTime(gravik::PROPERTY_DEBRIS_TIME, 40.5f);
    StepAt(41.0, 8.0f);
    EXPECT_EQ(Queued(), 1u) << "the last debris time was not read";
    StepAt(41.5, 8.0f);
    EXPECT_EQ(Queued(), 2u);
    EXPECT_EQ(Time(gravik::PROPERTY_DEBRIS_TIME), 41.5f);
    EXPECT_EQ(Time(gravik::PROPERTY_IMPACT_TIME), 30.0f);
}

TEST_F(DebrisGenerator, AFastBodyIsQueuedOnceASecond) {
    ASSERT_TRUE(gravik::AttachDebrisGenerator(queue, body));
    const int before = body->GetReferenceCount();
    const struct {
        double time;
        size_t queued;
    } steps[] = {{20.0, 1}, {20.5, 1}, {20.99, 1}, {21.0, 2}, {21.5, 2}, {22.0, 3}};
    for (const auto& s : steps) {
        StepAt(s.time, 8.0f);
        EXPECT_EQ(Queued(), s.queued) << "at t = " << s.time;
    }
    // Each queued entry holds the body, and the main thread takes them over.
    EXPECT_EQ(body->GetReferenceCount(), before + 3);
    std::vector<pk::RigidBody*> taken = queue.TakeQueued(0);
    EXPECT_EQ(taken.size(), 3u);
    EXPECT_EQ(Queued(), 0u);
    for (pk::RigidBody* b : taken) b->RemoveReference();
    EXPECT_EQ(body->GetReferenceCount(), before);
}

TEST_F(DebrisGenerator, LivesInTheWorldUntilItsBodyLeaves) {
    const int actions = world->GetNumActions();
    pk::RigidBody* plain = nullptr;
    {
        pk::Shape* shape = pk::CreateBoxShape({0.5f, 0.5f, 0.5f});
        pk::RigidBodyInfo info;
        info.shape = shape;
        info.mass = 1.0f;
        plain = new pk::RigidBody(info);
        shape->RemoveReference();
    }
    EXPECT_FALSE(gravik::AttachDebrisGenerator(queue, plain));  // no debris type
    plain->AddProperty(gravik::PROPERTY_DEBRIS_TYPE, 1);
    EXPECT_FALSE(gravik::AttachDebrisGenerator(queue, plain));  // in no world
    plain->AddProperty(gravik::PROPERTY_DEBRIS_TYPE, 7);
    world->AddEntity(plain);
    EXPECT_FALSE(gravik::AttachDebrisGenerator(queue, plain));  // no such type
    world->RemoveEntity(plain);
    plain->RemoveReference();

    ASSERT_TRUE(gravik::AttachDebrisGenerator(queue, body));
    EXPECT_EQ(world->GetNumActions(), actions + 1);
    world->RemoveEntity(body);
    EXPECT_EQ(world->GetNumActions(), actions);
}

}  // namespace
