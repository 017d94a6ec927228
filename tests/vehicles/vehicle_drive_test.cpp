// The test truck on a real physics world: standing, driving, shifting,
// steering, braking, the handbrake and the differential lock.
#include <gtest/gtest.h>

#include <cmath>

#include "test_vehicle.h"
#include "tests/support/stderr_capture.h"

namespace {

using gravik::VEHICLE_CONSTRAINT;
using gravik::VEHICLE_WHEEL;
using qmtest::kStep;
using qmtest::TestGround;
using qmtest::TestTruck;

struct Drive : ::testing::Test {
    qmtest::TestTruckData data;
    gravik::PHYSICS_WORLD* physicsWorld = nullptr;
    Drive() {
        qmtest::LogCapture quiet;  // the physics layer's start-up lines
        physicsWorld = new gravik::PHYSICS_WORLD();
    }
    ~Drive() override { delete physicsWorld; }
    pk::World* World() const { return physicsWorld->GetWorld(); }
    void Run(float seconds) {
        for (int i = 0; i < int(seconds * 60.0f + 0.5f); ++i) physicsWorld->Step(kStep);
    }
    // A truck resting on its wheels on the ground at the origin.
    void Place(TestTruck& truck, float y = 1.15f) {
        ASSERT_TRUE(truck.Build(pm::MatrixTranslation(0, y, 0)));
        truck.vehicle->AddToWorld(World());
    }
};

TEST_F(Drive, StandsAtRestOnItsSuspension) {
    TestGround ground(World());
    TestTruck truck;
    Place(truck);  // soft rear tyres
    Run(3);
    pm::Vec3 p = truck.Chassis()->GetPosition();
    Run(3);
    EXPECT_NEAR(truck.Chassis()->GetPosition().y, p.y, 0.005f);
    EXPECT_NEAR(truck.Chassis()->GetPosition().x, p.x, 0.02f);
    EXPECT_NEAR(truck.Chassis()->GetPosition().z, p.z, 0.02f);
    EXPECT_LT(pm::Vec3Length(truck.Chassis()->GetLinearVelocity()), 0.03f);
    EXPECT_NEAR(p.x, 0, 0.1f);
    // The springs carry the chassis between their limits: wheel centres at one
    // radius above the ground, pushed up from their hardpoints by the load.
    pk::Transform chassis = truck.Chassis()->GetTransform();
    for (VEHICLE_WHEEL* w : truck.wheels) {
        EXPECT_NEAR(w->m_Body->GetPosition().y, 0.5f, 0.005f);  // soft tyres too stand on the ground
        pm::Vec3 hardpoint = chassis.TransformPoint(w->m_ConstraintData->GetPivotInParent());
        // About 5 cm for a quarter of the chassis on a 0.5 spring: well off the bump stop.
        float compression = w->m_Body->GetPosition().y - hardpoint.y;
        EXPECT_GT(compression, 0.02f);
        EXPECT_LT(compression, 0.1f);
        float stress = VEHICLE_WHEEL::GetSuspensionStress(w);
        EXPECT_GT(stress, 0.0f);
        EXPECT_LT(stress, 1.0f);
        // Every wheel carries a share of the load, and touches the ground under itself.
        pm::Vec3 point;
        EXPECT_GT(VEHICLE_WHEEL::GetContactPoint(w, &point), 0.5f);
        EXPECT_NEAR(point.y, 0, 0.08f);
        EXPECT_NEAR(point.x, w->m_Body->GetPosition().x, 0.2f);
    }
    EXPECT_EQ(truck.vehicle->m_CurrentGear, 1);
}

TEST_F(Drive, AcceleratesShiftsUpAndBrakesToAStop) {
    TestGround ground(World());
    TestTruck truck;
    Place(truck);
    Run(1);
    truck.vehicle->m_Pedal = -1;  // full throttle
    int topGear = 0;
    float topSpeed = 0;
    for (int i = 0; i < 8 * 60; ++i) {
        physicsWorld->Step(kStep);
        topGear = std::max(topGear, truck.vehicle->m_CurrentGear);
        topSpeed = std::max(topSpeed, truck.ForwardSpeed());
    }
    EXPECT_GE(topGear, 2);
    EXPECT_GT(topSpeed, 4.0f);
    EXPECT_GT(truck.Chassis()->GetPosition().x, 10.0f);
    EXPECT_NEAR(truck.Chassis()->GetPosition().z, 0, 1.0f);  // straight on
    EXPECT_GT(truck.vehicle->GetEngineLoad(), 0.0f);

    // Full brake: stopped within a few seconds.
    truck.vehicle->m_Pedal = 1;
    int stoppedAt = -1;
    for (int i = 0; i < 5 * 60 && stoppedAt < 0; ++i) {
        physicsWorld->Step(kStep);
        if (std::fabs(truck.ForwardSpeed()) < 0.1f) stoppedAt = i;
    }
    EXPECT_GE(stoppedAt, 0);
    EXPECT_LT(stoppedAt, 4 * 60);
}

TEST_F(Drive, SteersInACircle) {
    TestGround ground(World());
    TestTruck truck;
    Place(truck);
    Run(1);
    truck.vehicle->m_Pedal = -0.6f;
    truck.vehicle->m_SteeringInput = 1;
    float turned = 0;
    pm::Vec3 last = truck.Forward();
    pm::Vec3 minP = truck.Chassis()->GetPosition(), maxP = minP;
    for (int i = 0; i < 20 * 60; ++i) {
        physicsWorld->Step(kStep);
        pm::Vec3 f = truck.Forward();
        turned += std::atan2(pm::Vec3Cross(last, f).y, pm::Vec3Dot(last, f));
        last = f;
        minP = pm::Vec3Minimize(minP, truck.Chassis()->GetPosition());
        maxP = pm::Vec3Maximize(maxP, truck.Chassis()->GetPosition());
    }
    // Full lock steers the front wheels by 30 degrees: a full circle of a few units radius.
    EXPECT_GT(std::fabs(turned), 2 * 3.1415927f);
    EXPECT_LT(maxP.x - minP.x, 30.0f);
    EXPECT_GT(maxP.x - minP.x, 4.0f);
    EXPECT_NEAR(std::fabs(truck.vehicle->GetMaxSteeringAngle()), 30 * 0.017453292f, 1e-4f);
    // The castor wheel's axle leans against the chassis as it steers; the other stays level with it.
    pk::Transform chassis = truck.Chassis()->GetTransform();
    auto lean = [&](VEHICLE_WHEEL* w) { return std::fabs(chassis.Inverse().Rotate(VEHICLE_WHEEL::GetAxle(w)).y); };
    EXPECT_GT(lean(truck.wheels[0]), 0.05f);
    EXPECT_LT(lean(truck.wheels[1]), 0.02f);
}

TEST_F(Drive, HandbrakeHoldsOnASlopeAndReleases) {
    const float slope = 0.15f;  // about 8.5 degrees, rising along x
    TestGround ground(World(), slope);
    TestTruck truck;
    ASSERT_TRUE(truck.Build(pm::MatrixTranslation(0, 1.15f, 0)));
    truck.vehicle->AddToWorld(World());
    truck.vehicle->m_Handbrake = true;
    truck.vehicle->m_GearboxMode = VEHICLE_CONSTRAINT::GEARBOX_NEUTRAL;
    float x = truck.Chassis()->GetPosition().x;
    Run(5);
    // The lock takes the load within a few centimetres, then holds.
    EXPECT_LT(x - truck.Chassis()->GetPosition().x, 0.3f);
    x = truck.Chassis()->GetPosition().x;
    Run(3);
    EXPECT_NEAR(truck.Chassis()->GetPosition().x, x, 0.05f);
    EXPECT_LT(pm::Vec3Length(truck.Chassis()->GetLinearVelocity()), 0.03f);
    for (VEHICLE_WHEEL* w : truck.wheels)
        if (w->m_HandbrakeLock) {
            EXPECT_TRUE(w->m_HandbrakeLock->IsEnabled());
        }

    truck.vehicle->m_Handbrake = false;
    x = truck.Chassis()->GetPosition().x;
    Run(3);
    float free = x - truck.Chassis()->GetPosition().x;
    // Released, it rolls down freely.
    EXPECT_GT(free, 4.0f);
    for (VEHICLE_WHEEL* w : truck.wheels)
        if (w->m_HandbrakeLock) {
            EXPECT_FALSE(w->m_HandbrakeLock->IsEnabled());
        }
}

TEST_F(Drive, DifferentialLockTamesAWheelOnIce) {
    // The rear left wheel stands on ice: with open differentials it spins, with
    // the lock the drive goes where the grip is.
    auto spin = [&](bool lock) {
        TestGround ground(World());
        TestTruck truck;
        EXPECT_TRUE(truck.Build(pm::MatrixTranslation(0, 1.15f, 0), 1, [](pugi::xml_node root) {
            pugi::xml_node w = root.child("Wheels").child("Wheel").next_sibling("Wheel").next_sibling("Wheel");
            w.attribute("Friction").set_value("0.02");
        }));
        truck.vehicle->AddToWorld(World());
        Run(1);
        truck.vehicle->m_DiffLock = lock;
        truck.vehicle->m_Pedal = -1;
        float difference = 0;
        for (int i = 0; i < 120; ++i) {
            physicsWorld->Step(kStep);
            float ice, grip;
            VEHICLE_WHEEL::GetAxle(truck.wheels[2], &ice);
            VEHICLE_WHEEL::GetAxle(truck.wheels[3], &grip);
            difference += (ice - grip) / 120.0f;
        }
        truck.vehicle->RemoveFromWorld();
        return difference;
    };
    float open = spin(false);
    float locked = spin(true);
    EXPECT_GT(open, 1.0f);
    EXPECT_LT(locked, open * 0.5f);
}

TEST_F(Drive, HandbrakeLockThresholds) {
    TestGround ground(World());
    TestTruck truck;
    Place(truck);
    Run(1);
    gravik::gravikVehicleAction* action = truck.vehicle->GetAction();
    truck.vehicle->m_Handbrake = true;
    // Forward the lock takes only slow wheels; rolling back it takes them at
    // any pace.
    struct Case {
        float speed;  // every wheel's turning speed about its axle
        bool locked;
    } cases[] = {{0.5f, true}, {2.0f, false}, {0.5f, true}, {-0.5f, true}, {-2.0f, true}, {-8.0f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        for (VEHICLE_WHEEL* w : truck.wheels) w->m_Body->SetAngularVelocity(VEHICLE_WHEEL::GetAxle(w) * c.speed);
        action->ApplyBrakes(0);
        for (VEHICLE_WHEEL* w : truck.wheels) {
            float s;
            VEHICLE_WHEEL::GetAxle(w, &s);
            if (w->m_HandbrakeLock) {
                EXPECT_EQ(w->m_HandbrakeLock->IsEnabled(), c.locked);
                EXPECT_EQ(s, 0.0f);  // stopped either way
            } else {
                EXPECT_NEAR(s, c.speed, 1e-4f);  // the handbrake does not reach it
            }
        }
        if (c.locked) {
            // Released handbrake, no brake: the lock opens.
            truck.vehicle->m_Handbrake = false;
            action->ApplyBrakes(0);
            for (VEHICLE_WHEEL* w : truck.wheels)
                if (w->m_HandbrakeLock) {
                    EXPECT_FALSE(w->m_HandbrakeLock->IsEnabled());
                }
            truck.vehicle->m_Handbrake = true;
        }
    }
    // The foot brake locks only above half and while the wheels are slow.
    truck.vehicle->m_Handbrake = false;
    for (VEHICLE_WHEEL* w : truck.wheels) w->m_Body->SetAngularVelocity(VEHICLE_WHEEL::GetAxle(w) * 2.0f);
    action->ApplyBrakes(0.4f);
    EXPECT_FALSE(truck.wheels[2]->m_HandbrakeLock->IsEnabled());
    float s;
    VEHICLE_WHEEL::GetAxle(truck.wheels[0], &s);
    EXPECT_NEAR(s, 1.2f, 1e-3f);
    action->ApplyBrakes(0.8f);
    EXPECT_TRUE(truck.wheels[2]->m_HandbrakeLock->IsEnabled());
}

TEST_F(Drive, MovingStopsWheelsAndChassis) {
    TestGround ground(World());
    TestTruck truck;
    Place(truck);
    Run(1);
    for (VEHICLE_WHEEL* w : truck.wheels) {
        w->m_Body->SetAngularVelocity(VEHICLE_WHEEL::GetAxle(w) * 5.0f);
        w->m_Body->SetLinearVelocity({3, 0, 0});
    }
    truck.Chassis()->SetLinearVelocity({3, 0, 0});
    pm::Vec3 before = truck.wheels[0]->m_Body->GetPosition();
    struct Seen {
        int calls = 0;
    } seen;
    truck.vehicle->ApplyTransform(
        pm::MatrixTranslation(10, 0.5f, 0),
        [](pm::Matrix* t, VEHICLE_WHEEL*, void* context) {
            ++static_cast<Seen*>(context)->calls;
            t->_42 += 0.25f;  // the callback may adjust the wheel's place
        },
        &seen);
    EXPECT_EQ(seen.calls, 4);
    EXPECT_NEAR(truck.wheels[0]->m_Body->GetPosition().x, before.x + 10, 1e-3f);
    EXPECT_NEAR(truck.wheels[0]->m_Body->GetPosition().y, before.y + 0.75f, 1e-3f);
    for (VEHICLE_WHEEL* w : truck.wheels) {
        EXPECT_EQ(pm::Vec3Length(w->m_Body->GetAngularVelocity()), 0.0f);
        EXPECT_EQ(pm::Vec3Length(w->m_Body->GetLinearVelocity()), 0.0f);
    }
    EXPECT_EQ(pm::Vec3Length(truck.Chassis()->GetLinearVelocity()), 0.0f);
    // The chassis frame follows its body.
    EXPECT_NEAR(truck.model->FindFrame("Chassis")->m_World._41, truck.Chassis()->GetPosition().x, 1e-3f);
}

TEST_F(Drive, FixingInPlacePinsTheWheels) {
    TestGround ground(World());
    TestTruck truck;
    ASSERT_TRUE(truck.Build(pm::MatrixTranslation(0, 1.15f, 0)));
    // Outside the world: marked for the camera, no pins yet.
    truck.vehicle->SetPositionFixed(true);
    EXPECT_TRUE(truck.Chassis()->HasProperty(gravik::PROPERTY_CAMERA_CLIP));
    EXPECT_TRUE(truck.vehicle->m_WheelPins.empty());
    int base = 0;
    truck.vehicle->AddToWorld(World());
    EXPECT_EQ(truck.vehicle->m_WheelPins.size(), 4u);
    base = World()->GetNumConstraints();
    truck.vehicle->SetPositionFixed(true);  // nothing the second time
    EXPECT_EQ(World()->GetNumConstraints(), base);
    truck.vehicle->m_Pedal = -1;
    Run(2);
    EXPECT_NEAR(truck.Chassis()->GetPosition().x, 0, 0.1f);
    truck.vehicle->SetPositionFixed(false);
    EXPECT_EQ(World()->GetNumConstraints(), base - 4);
    EXPECT_FALSE(truck.Chassis()->HasProperty(gravik::PROPERTY_CAMERA_CLIP));
    // Leaving the world keeps the flag for the next time.
    truck.vehicle->SetPositionFixed(true);
    truck.vehicle->RemoveFromWorld();
    EXPECT_EQ(World()->GetNumConstraints(), 0);
    EXPECT_EQ(World()->GetNumEntities(), 1);  // the ground
    EXPECT_EQ(World()->GetNumActions(), 0);
    EXPECT_TRUE(truck.vehicle->m_Fixed);
    truck.vehicle->AddToWorld(World());
    EXPECT_EQ(truck.vehicle->m_WheelPins.size(), 4u);
}

}  // namespace
