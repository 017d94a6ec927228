// The physics layer's contacts on a real Bullet world: contact, activation
// and impulse listeners, soft contacts, and phantoms.
#include "tests/platform/physics_world.h"

namespace {

using namespace pktest;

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

// Ground whose surface grips differently in three lanes across z: one
// slicker than the body says, one grippier, and one left as it is.
struct LaneGrip : pk::ContactListener {
    void ContactPointCallback(pk::ContactPointEvent& e) override {
        if (e.afterSolve) return;
        if (e.position.z < -5)
            e.SetSurfaceFriction(0.32f);
        else if (e.position.z > 5)
            e.SetSurfaceFriction(1.28f);
    }
};

TEST_F(PhysicsWorld, AListenerGivesEachPointTheGripOfTheSurfaceWhereItTouches) {
    // A flat heightfield gripping at 0.5; flat boxes of 0.5 slide along x in the lanes.
    std::vector<float> heights(41 * 41, 0.0f);
    Ref<pk::Shape> field(pk::CreateHeightfieldShape(41, 41, {2, 1, 2}, heights.data(), -1, 1));
    const Transform corner = At(-40, 0, -40);
    RigidBody* ground = AddFixed(field.get(), &corner);
    ground->SetFriction(0.5f);
    LaneGrip lanes;
    ground->AddContactListener(&lanes);
    const struct {
        float z, mu;  // sqrt(0.5 x the lane's surface)
    } cases[] = {{-15, 0.4f}, {0, 0.5f}, {15, 0.8f}};
    std::vector<RigidBody*> boxes;
    for (const auto& c : cases) {
        boxes.push_back(AddBox({1, 0.2f, 1}, At(-30, 0.2f, c.z), MotionType::Dynamic, 10));
        boxes.back()->SetFriction(0.5f);
    }
    Steps(10);  // settled on the ground
    for (RigidBody* b : boxes) b->SetLinearVelocity({8, 0, 0});
    Steps(2);
    std::vector<float> before;
    for (RigidBody* b : boxes) before.push_back(b->GetLinearVelocity().x);
    Steps(30);
    // The layer's sliding bodies slow a few percent more than mu g; the lanes
    // slow as their grips compare with the one left as it is.
    std::vector<float> deceleration;
    for (size_t i = 0; i < boxes.size(); ++i)
        deceleration.push_back((before[i] - boxes[i]->GetLinearVelocity().x) / (30 * kStep));
    for (size_t i = 0; i < boxes.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "in the lane at z = " << cases[i].z);
        EXPECT_NEAR(deceleration[i] / 9.8f, cases[i].mu, 0.07f * cases[i].mu);
        EXPECT_NEAR(deceleration[i] / deceleration[1], cases[i].mu / cases[1].mu, 0.03f * cases[i].mu / cases[1].mu);
    }
    ground->RemoveContactListener(&lanes);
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
