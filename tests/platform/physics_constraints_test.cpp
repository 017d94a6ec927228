// The physics layer's constraints on a real Bullet world: hinges, welds,
// locks, prismatic, ragdoll and wheel constraints, breaking, and bodies
// removed with their constraints and actions.
#include "tests/platform/physics_world.h"

namespace {

using namespace pktest;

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

TEST_F(PhysicsWorld, RollingResistanceGrowsWithTheLoadNotTheGrip) {
    // Cylinders rolling at 3 m/s: the resistance slows light and heavy ones
    // alike, and a tyre that grips more rolls no harder.
    AddGround();  // friction 0.5
    struct Case {
        float mass, multiplier, friction, minLoss, maxLoss;
    };
    // Resistance 0.9 x 0.1 x g on a cylinder whose inertia adds half its mass: 0.59 m/s/s.
    const Case cases[] = {{20, 0.1f, 0.5f, 1.05f, 1.3f},
                          {2000, 0.1f, 0.5f, 1.05f, 1.3f},
                          {2000, 0.1f, 2.0f, 1.05f, 1.3f},
                          {2000, 0, 0.5f, -0.03f, 0.03f}};
    Ref<pk::Shape> cyl(pk::CreateCylinderShape({0, 0, -0.2f}, {0, 0, 0.2f}, 0.5f));
    std::vector<RigidBody*> rollers;
    for (size_t i = 0; i < std::size(cases); ++i) {
        RigidBodyInfo info;
        info.shape = cyl.get();
        info.mass = cases[i].mass;
        info.friction = cases[i].friction;
        info.restitution = 0;
        info.angularDamping = 0;
        info.rollingFrictionMultiplier = cases[i].multiplier;
        info.transform = At(-10, 0.5f, -6.0f + 4.0f * float(i));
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
    EXPECT_NEAR(rollers[1]->GetLinearVelocity().x, rollers[2]->GetLinearVelocity().x, 0.05f);
}

// A cart of a chassis on four sprung wheels with rolling resistance, on a
// slope (gravity tilted, so the ground rises along +x), parked with each
// wheel welded to the chassis as a handbrake does, or left free to roll.
struct Cart {
    RigidBody* chassis = nullptr;
    std::vector<RigidBody*> wheels;
    std::vector<pk::Constraint*> joints;
    float mass = 0;

    Cart(PhysicsWorld& w, float x, bool welded, float weldStrength) {
        chassis = w.AddBox({1.6f, 0.3f, 0.8f}, At(x, 1.0f, 0), MotionType::Dynamic, 1800);
        Ref<pk::Shape> cyl(pk::CreateCylinderShape({0, 0, -0.15f}, {0, 0, 0.15f}, 0.45f));
        for (int i = 0; i < 4; ++i) {
            const pm::Vec3 at = {x + (i < 2 ? 1.3f : -1.3f), 0.45f, i % 2 ? -1.0f : 1.0f};
            RigidBodyInfo info;
            info.shape = cyl.get();
            info.mass = 60;
            info.friction = 1;
            info.restitution = 0;
            info.rollingFrictionMultiplier = 0.01f;
            info.transform = At(at.x, at.y, at.z);
            auto* wheel = new RigidBody(info);
            w.world.AddEntity(wheel);
            w.bodies.push_back(wheel);
            wheels.push_back(wheel);
            auto* data = new pk::WheelData();
            data->SetInWorldSpace(wheel->GetTransform(), chassis->GetTransform(), at, {0, 0, -1}, {0, -1, 0}, {0, 1, 0});
            data->SetSuspensionMinLimit(-0.25f);
            data->SetSuspensionMaxLimit(0.25f);
            data->SetSuspensionStrength(0.5f);
            data->SetSuspensionDamping(2);
            Add(w, new pk::Constraint(wheel, chassis, data), data);
            if (!welded) continue;
            auto* lock = new pk::FixedData(true);
            lock->SetBodies(wheel, chassis);
            pk::ConstraintData* held = lock;
            if (weldStrength < 1) {
                held = new pk::MalleableData(lock, weldStrength);
                lock->RemoveReference();
            }
            Add(w, new pk::Constraint(wheel, chassis, held), held);
        }
        // Awake throughout, as a truck whose vehicle action wakes it every step.
        for (RigidBody* b : Bodies()) {
            b->EnableDeactivation(false);
            mass += b->GetMass();
        }
    }
    void Add(PhysicsWorld& w, pk::Constraint* c, pk::ConstraintData* data) {
        data->RemoveReference();
        w.world.AddConstraint(c);
        joints.push_back(c);
    }
    std::vector<RigidBody*> Bodies() const {
        std::vector<RigidBody*> all = wheels;
        all.push_back(chassis);
        return all;
    }
    // Kinetic energy plus the potential energy of height in gravity g.
    float Energy(const pm::Vec3& g) const {
        float e = 0;
        for (RigidBody* b : Bodies()) {
            pm::Vec3 v = b->GetLinearVelocity(), w = b->GetAngularVelocity();
            pm::Vec3 iw = pm::Vec3TransformNormal(w, b->GetInertiaWorld());
            e += 0.5f * b->GetMass() * pm::Vec3Dot(v, v) + 0.5f * pm::Vec3Dot(w, iw) -
                 b->GetMass() * pm::Vec3Dot(g, b->GetPosition());
        }
        return e;
    }
    void Release(World& world) {
        for (pk::Constraint* c : joints) {
            world.RemoveConstraint(c);
            c->RemoveReference();
        }
    }
};

// Rolling resistance takes energy and never gives it: a parked cart whose
// wheels are welded to it does not walk up its slope, however its springs
// rock it, and a free cart rolls down its slope, never up, losing energy
// second by second.
TEST_F(PhysicsWorld, RollingResistanceTakesNoCartUphill) {
    AddBox({200, 0.5f, 20}, At(0, -0.5f, 0), MotionType::Fixed, 0);
    constexpr float kPi = 3.14159265f;
    struct Case {
        float slope;  // degrees
        bool welded;
        float weldStrength;  // 1: rigid
        float seconds;
        float minDown;  // metres a free cart rolls down; at most what a frictionless one would
    };
    const Case cases[] = {
        {10, true, 1, 60, 0},   {20, true, 1, 60, 0},  {10, true, 0.01f, 60, 0},
        {20, true, 0.01f, 60, 0}, {10, false, 1, 6, 20}, {20, false, 1, 6, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.slope << " degrees, " << (c.welded ? "welded " : "free ") << c.weldStrength);
        const float a = c.slope * kPi / 180.0f;
        const pm::Vec3 g = {-9.81f * std::sin(a), -9.81f * std::cos(a), 0};
        // A parked cart settles on its slope; a free one is let go there.
        world.SetGravity(c.welded ? g : pm::Vec3{0, -9.81f, 0});
        Cart cart(*this, c.welded ? 0.0f : 150.0f, c.welded, c.weldStrength);
        Steps(120);
        world.SetGravity(g);
        const float start = cart.chassis->GetPosition().x;
        float uphill = 0, rise = 0, last = cart.Energy(g);
        for (int i = 0; i < int(c.seconds * 60); ++i) {
            world.StepDeltaTime(kStep);
            uphill = std::max(uphill, cart.chassis->GetPosition().x - start);
            if (i % 60 == 59) {
                float e = cart.Energy(g);
                rise = std::max(rise, e - last);
                last = e;
            }
        }
        const float down = start - cart.chassis->GetPosition().x;
        const float frictionless = 0.5f * 9.81f * std::sin(a) * c.seconds * c.seconds;
        EXPECT_LT(uphill, 0.002f) << "crept up the slope";
        if (c.welded) {
            EXPECT_LT(std::fabs(down), 0.01f);
        } else {
            EXPECT_GE(down, c.minDown);
            // Rolling down, the cart only ever loses energy to the resistance.
            EXPECT_LT(down, frictionless);
            EXPECT_LE(rise, 0.0f) << "gained energy";
        }
        cart.Release(world);
        for (RigidBody* b : cart.Bodies()) {
            world.RemoveEntity(b);
            b->RemoveReference();
            bodies.erase(std::find(bodies.begin(), bodies.end(), b));
        }
    }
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
