// The drivetrain's tables: gears, pedals, the gearbox timeline, the power
// curve, load sharing, soft contacts and wheel loading.
#include <gtest/gtest.h>

#include <cstdlib>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/xml.h"
#include "test_vehicle.h"
#include "tests/support/stderr_capture.h"

namespace {

using gravik::TRUCK_GEAR;
using gravik::TRUCK_GEAR_SET;
using gravik::VEHICLE_CONSTRAINT;
using gravik::VEHICLE_WHEEL;
using qmtest::kStep;
using qmtest::LogCapture;
using qmtest::TestTruck;

// Checks gear parsing, pedal mapping, automatic shifting, engine power, wheel load filtering, soft
// contacts and wheel parsing against tables of expected values. The gear and wheel tests feed
// small XML snippets to the loaders and compare the result, the success flag or pointer, and the
// captured log. The drivetrain tests build one truck without a physics world, write speeds, gears
// and timers straight into it, and call one stage of the action per step. Their cases share that
// truck, so state must be set again before each case. The soft contact and zero-limit suspension
// tests are the ones that step a real world.
bool Has(const std::string& log, const char* text) { return log.find(text) != std::string::npos; }

// --- gears -------------------------------------------------------------------------------
TEST(TruckGears, GearRecordsAndTheirChecks) {
    // Rows after the first spoil one thing in an otherwise good gear. The three speeds must rise
    // strictly, so 2, 2, 3 and -1, 2, 2 are both refused. The row -3, -1, 3 is in order and still
    // refused, because the optimum may not be negative.
    struct Case {
        const char* xml;
        bool ok;
        const char* log;
    } cases[] = {
        {R"x(<G Torque="5" MaxDeltaAngVel="1" AngVelMin="-1" AngVelOpt="2" AngVelMax="3" LinVelMax="4"/>)x", true, ""},
        {R"x(<G Torque="5" MaxDeltaAngVel="0" AngVelMin="-1" AngVelOpt="2" AngVelMax="3" LinVelMax="4"/>)x", false,
         "Vehicle| Cant read gear : incorrect gear max delta angular velocity."},
        {R"x(<G Torque="5" MaxDeltaAngVel="1" AngVelMin="2" AngVelOpt="2" AngVelMax="3" LinVelMax="4"/>)x", false,
         "Vehicle| Cant read gear : incorrect gear angular velocities."},
        {R"x(<G Torque="5" MaxDeltaAngVel="1" AngVelMin="-3" AngVelOpt="-1" AngVelMax="3" LinVelMax="4"/>)x", false,
         "Vehicle| Cant read gear : incorrect gear angular velocities."},
        {R"x(<G Torque="5" MaxDeltaAngVel="1" AngVelMin="-1" AngVelOpt="2" AngVelMax="2" LinVelMax="4"/>)x", false,
         "Vehicle| Cant read gear : incorrect gear angular velocities."},
        {R"x(<G Torque="5" MaxDeltaAngVel="1" AngVelMin="-1" AngVelOpt="2" AngVelMax="3"/>)x", false,
         "Vehicle| Cant read gear : incorrect gear linear velocities."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(c.xml));
        TRUCK_GEAR gear;
        // Made inside the loop, so the text searched below holds the lines of this row and not
        // those of an earlier one.
        LogCapture q;
        EXPECT_EQ(gravik::LoadTruckGear(doc.first_child(), gear), c.ok);
        EXPECT_TRUE(Has(q.Text(), c.log));
    }
    // A set: reverse first, then the forward gears; none without "Gear".
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(qmtest::kTruckClass));
    TRUCK_GEAR_SET set;
    ASSERT_TRUE(gravik::LoadTruckGearSet(doc.child("GravikTruck").child("VehicleConstraint"), set));
    // Four records: reverse at index 0 and three forward gears at 1 to 3. The size is asserted
    // because the next lines index into the vector.
    ASSERT_EQ(set.m_Gears.size(), 4u);
    EXPECT_EQ(set.m_Gears[0].Torque, 2500);
    EXPECT_EQ(set.m_Gears[3].LinVelMax, 12);
    EXPECT_FLOAT_EQ(set.m_CrawlAtAutoR, 0.3f);
    pugi::xml_document noReverse;
    ASSERT_TRUE(noReverse.load_string(
        R"x(<V><Gear Torque="5" MaxDeltaAngVel="1" AngVelMin="-1" AngVelOpt="2" AngVelMax="3" LinVelMax="4"/></V>)x"));
    TRUCK_GEAR_SET broken, trailer;
    LogCapture q;
    // One good forward gear does not make a set: a class that has gears must also have a reverse.
    EXPECT_FALSE(gravik::LoadTruckGearSet(noReverse.child("V"), broken));
    EXPECT_TRUE(Has(q.Text(), "Vehicle| Cant read reverse gear."));
    // An empty node is a success with an empty set, unlike the refusal above. Vehicles without a
    // drivetrain go through the same loader and must not be turned away.
    EXPECT_TRUE(gravik::LoadTruckGearSet(pugi::xml_node(), trailer));
    EXPECT_TRUE(trailer.m_Gears.empty());
    EXPECT_EQ(trailer.m_GearboxKind, 0) << "a trailer has no gearbox";
    // The gearbox kind the class names; a class naming none shifts with the pedals.
    EXPECT_EQ(set.m_GearboxKind, 1);
    // Kind 5 is read back as 5, so the loader neither clamps the number nor refuses it.
    for (const char* kind : {"0", "1", "2", "5"}) {
        // Parsed afresh for each kind, since append_attribute adds an attribute rather than
        // replacing one, and a shared document would collect several of the same name.
        pugi::xml_document named;
        ASSERT_TRUE(named.load_string(qmtest::kTruckClass));
        named.child("GravikTruck").child("VehicleConstraint").append_attribute("GearboxKind") = kind;
        TRUCK_GEAR_SET read;
        ASSERT_TRUE(gravik::LoadTruckGearSet(named.child("GravikTruck").child("VehicleConstraint"), read));
        EXPECT_EQ(read.m_GearboxKind, std::atoi(kind)) << kind;
    }
}

// A gear's numbers not finite or past any drive refuse the gear, as a missing
// one does: each field, each hostile value, one line naming it.
TEST(TruckGears, HostileNumbersRefuseTheGear) {
    // The baseline is a gear that loads. With one field swapped at a time, a refusal can come from
    // nothing but that field.
    const std::map<std::string, std::string> good = {{"Torque", "5"},    {"MaxDeltaAngVel", "1"}, {"AngVelMin", "-1"},
                                                     {"AngVelOpt", "2"}, {"AngVelMax", "3"},      {"LinVelMax", "4"}};
    for (const auto& [field, value] : good) {
        std::vector<std::string> hostile = {"nan", "inf", "-inf", "1e30", "-1e30"};
        // A negative value is tried just for the fields that have no negative range. The angular
        // speeds are left out: the good gear itself has an AngVelMin of -1.
        if (field == "Torque" || field == "MaxDeltaAngVel" || field == "LinVelMax") hostile.push_back("-1");
        for (const std::string& text : hostile) {
            SCOPED_TRACE(field + " " + text);
            pugi::xml_document doc;
            pugi::xml_node g = doc.append_child("Gear");
            for (const auto& [name, v] : good) g.append_attribute(name.c_str()) = (name == field ? text : v).c_str();
            TRUCK_GEAR gear;
            LogCapture q;
            EXPECT_FALSE(gravik::LoadTruckGear(g, gear));
            // The two counts work as a pair. This one finds the line with the right field and text
            // once, and the next finds one "Class| " line in total, so no second complaint can
            // hide behind the expected one.
            EXPECT_EQ(qmtest::CountLines(q.Lines(), "Class| a class file: Gear " + field + " '" + text + "' "), 1)
                << q.Text();
            EXPECT_EQ(qmtest::CountLines(q.Lines(), "Class| "), 1) << q.Text();
        }
    }
}

// --- the drivetrain without a world ------------------------------------------------------
struct Drivetrain : ::testing::Test {
    // Declared before the truck, so it is destroyed after it.
    qmtest::TestTruckData data;
    TestTruck truck;
    // Both pointers are borrowed from the truck, which owns what they point to. They are null
    // until SetUp has built it.
    VEHICLE_CONSTRAINT* v = nullptr;
    gravik::gravikVehicleAction* action = nullptr;
    void SetUp() override {
        ASSERT_TRUE(data.ok());
        // The truck joins no world here. Nothing integrates its bodies between calls, so a
        // velocity set by a test holds until the code under test changes it. A failed assertion
        // here keeps the test body from running with null pointers.
        ASSERT_TRUE(truck.Build(pm::MatrixTranslation(0, 1.15f, 0)));
        v = truck.vehicle;
        action = v->GetAction();
    }
};

TEST_F(Drivetrain, PedalsGearsAndLoad) {
    // A negative pedal means forward. In mode 1 the pedal follows the gear: in gear 1, -0.5 gives
    // throttle 0.5, while in gear -1 the same -0.5 gives brake 0.5 and +0.4 gives throttle 0.4. In
    // modes 2 and 0 a pedal of -0.5 stays throttle even in gear -1.
    struct Case {
        int mode, gear;
        float pedal, accelerate, brake;
    } cases[] = {
        {1, 1, -0.5f, 0.5f, 0}, {1, 1, 0.7f, 0, 0.7f},     {1, -1, -0.5f, 0, 0.5f},
        {1, -1, 0.4f, 0.4f, 0}, {2, -1, -0.5f, 0.5f, 0},   {0, -1, -0.5f, 0.5f, 0},
    };
    for (const Case& c : cases) {
        v->m_GearboxMode = c.mode;
        v->m_CurrentGear = c.gear;
        v->m_Pedal = c.pedal;
        float a, b;
        v->GetPedals(&a, &b);
        EXPECT_FLOAT_EQ(a, c.accelerate) << c.mode << " " << c.gear << " " << c.pedal;
        EXPECT_FLOAT_EQ(b, c.brake) << c.mode << " " << c.gear << " " << c.pedal;
    }
    // Gear 0 has no record. GetCurrentGear answers null, and GetEngineLoad has to cope with that
    // and report 0.
    v->m_CurrentGear = 0;
    EXPECT_EQ(v->GetCurrentGear(), nullptr);
    EXPECT_EQ(v->GetEngineLoad(), 0.0f);
    v->m_CurrentGear = -1;
    // Gear -1 maps to record 0 and a forward gear n to record n. GetNumGears leaves reverse out,
    // so four records count as 3.
    EXPECT_EQ(v->GetCurrentGear(), &truck.gears.m_Gears[0]);
    v->m_CurrentGear = 2;
    EXPECT_EQ(v->GetCurrentGear(), &truck.gears.m_Gears[2]);
    EXPECT_EQ(v->GetNumGears(), 3);

    // A trailer: no gears; no wheels: the mean wheel speed is 0, not a division by zero.
    TRUCK_GEAR_SET none;
    // Takes the address of the empty set, which is declared first and so outlives it. It shares
    // the truck's model but has no wheels of its own.
    VEHICLE_CONSTRAINT trailer(truck.model, &none);
    EXPECT_EQ(trailer.GetNumGears(), 0);
    EXPECT_EQ(trailer.GetWheelsAngVel(), 0.0f);
    // A full pedal, so that a step with some input, and not an idle one, is shown to leave the
    // gear at 0.
    trailer.m_Pedal = 1;
    trailer.GetAction()->ApplyAction({kStep, 0});  // steers, filters and brakes only
    EXPECT_EQ(trailer.m_CurrentGear, 0);
}

// Gearbox timeline at 1/60 s with the chassis moving at a set forward speed.
TEST_F(Drivetrain, GearboxTimeline) {
    // The upshift rows run at 1.06 times this, just past the top speed of first.
    const float linVel1 = truck.gears.m_Gears[1].LinVelMax;
    // The last number of a row is the time until the gear changes, counted from cleared timers. In
    // automatic mode, full immersion stretches the wait from 0.8 s to 2.4 s, both for the upshift
    // and for leaving reverse. High range keeps 0.8 s at the same immersion.
    struct Case {
        const char* name;
        int mode, startGear, expectGear;
        float speed, brake, immersion, seconds;
        bool diffLock;
    } cases[] = {
        {"auto: stopping while braking selects reverse", 1, 1, -1, 0, 1, 0, 0.5f, false},
        {"auto: braking in reverse selects first", 1, -1, 1, -0.5f, 1, 0, 0.8f, false},
        {"auto: same with immersion 1", 1, -1, 1, -0.5f, 1, 1, 2.4f, false},
        {"auto: upshift", 1, 1, 2, 1.06f * linVel1, 0, 0, 0.8f, false},
        {"auto: upshift in deep mud", 1, 1, 2, 1.06f * linVel1, 0, 1, 2.4f, false},
        {"high: upshift ignores immersion", 4, 1, 2, 1.06f * linVel1, 0, 1, 0.8f, false},
        {"low: reverse to first", 5, -1, 1, 0, 0, 0, 2.4f, false},
        {"auto: downshift", 1, 3, 2, 1.0f, 0, 0, 0.5f, false},
        {"auto: lock caps at second", 1, 3, 2, 20.0f, 0, 0, 0.5f, true},
        {"high: lock caps at second", 4, 3, 2, 20.0f, 0, 0, 0.5f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        v->m_GearboxMode = c.mode;
        v->m_CurrentGear = c.startGear;
        v->m_DiffLock = c.diffLock;
        // The rows share one action, so what the row before left behind must go: a pending target
        // gear, a part-run delay, or the half-second rest after an automatic shift would move this
        // row's shift time.
        action->m_TargetGear = c.startGear;
        action->m_ShiftDelay = 0;
        action->m_ShiftTimer = 0;
        action->m_Immersion = c.immersion;
        // Set equal to the speed given to the chassis below. Otherwise the first step would see a
        // jump from the last row's speed and take it for hard acceleration or braking.
        action->m_LastForwardSpeed = c.speed;  // holding its speed
        action->m_SpeedTrend = 0;
        truck.Chassis()->SetLinearVelocity({c.speed, 0, 0});
        int steps = 0;
        // Stops at the first change of gear, or after 600 steps (10 s), so that a row that never
        // shifts fails on its gear instead of hanging.
        while (v->m_CurrentGear == c.startGear && steps < 600) {
            action->UpdateEngine(c.brake, kStep);
            ++steps;
        }
        EXPECT_EQ(v->m_CurrentGear, c.expectGear);
        // The tolerance is two and a half steps either way. For 0.8 s, which is 48 steps, it
        // accepts 46 to 50.
        EXPECT_NEAR(float(steps) * kStep, c.seconds, 2.5f * kStep);
        // After an automatic shift the engine rests for half a second.
        EXPECT_EQ(action->m_ShiftTimer, c.mode == 1 ? 0.5f : 0.0f);
        // The timer above is read right after the step that shifted, before another step could
        // count it down, so an exact comparison works. While that rest lasts the gearbox reports
        // itself not ready.
        EXPECT_EQ(v->GetShiftReady(), c.mode == 1 ? 0 : 1);
    }
    // Low range never leaves first; reverse and neutral are held at once.
    v->m_DiffLock = false;
    // The last rows of the table left the differential lock on, so it has been cleared first: this
    // part is about the limit of low range, not that of the lock.
    v->m_GearboxMode = VEHICLE_CONSTRAINT::GEARBOX_LOW;
    v->m_CurrentGear = 1;
    truck.Chassis()->SetLinearVelocity({30, 0, 0});
    // Ten seconds at 30 m/s is far past the longest wait in the table, so the gear is held by the
    // range and not by a delay still running.
    for (int i = 0; i < 600; ++i) action->UpdateEngine(0, kStep);
    EXPECT_EQ(v->m_CurrentGear, 1);
    v->m_GearboxMode = VEHICLE_CONSTRAINT::GEARBOX_REVERSE;
    // One step is enough, with no delay to wait out.
    action->UpdateEngine(0, kStep);
    EXPECT_EQ(v->m_CurrentGear, -1);
    v->m_GearboxMode = VEHICLE_CONSTRAINT::GEARBOX_NEUTRAL;
    action->UpdateEngine(0, kStep);
    EXPECT_EQ(v->m_CurrentGear, 0);
    // Mode 0 leaves the gear to the drive logic.
    v->m_GearboxMode = VEHICLE_CONSTRAINT::GEARBOX_MANUAL;
    v->m_CurrentGear = 3;
    truck.Chassis()->SetLinearVelocity({0, 0, 0});
    // Two seconds of full brake at a standstill. In automatic mode the same input selects reverse
    // after half a second.
    for (int i = 0; i < 120; ++i) action->UpdateEngine(1, kStep);
    EXPECT_EQ(v->m_CurrentGear, 3);
}

TEST_F(Drivetrain, PowerCurveOfTheGear) {
    v->m_GearboxMode = VEHICLE_CONSTRAINT::GEARBOX_MANUAL;
    v->m_CurrentGear = 1;
    const TRUCK_GEAR& g = truck.gears.m_Gears[1];  // min -2, opt 4, max 10
    // Samples the curve at its ends, its peak and halfway up each side. With -2, 4 and 10 the
    // speeds are -3, 1, 4, 7 and 11, and the power expected at the middle three is 0.5, 1 and 0.5.
    struct Case {
        float speed, power;
    } cases[] = {
        {g.AngVelMin - 1, 0}, {(g.AngVelMin + g.AngVelOpt) / 2, 0.5f}, {g.AngVelOpt, 1},
        {(g.AngVelOpt + g.AngVelMax) / 2, 0.5f}, {g.AngVelMax + 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        action->m_EnginePower = 0;
        // Engine power approaches its target over several steps. It starts from 0, and 400 steps
        // bring it within the 0.01 allowed. The wheel speed is written again before each step, so
        // the drive torque cannot shift the point being measured.
        for (int i = 0; i < 400; ++i) {
            // Driven (rear) wheels at the speed; reverse speeds count as 0.
            for (VEHICLE_WHEEL* w : truck.wheels)
                w->m_Body->SetAngularVelocity(VEHICLE_WHEEL::GetAxle(w) * std::max(0.0f, c.speed));
            action->ApplyDriveTorque(0, kStep);
        }
        // Wheels turning backwards count as still: smoothstep(1/3) of the way up.
        float expected = c.speed < 0 ? 0.259259f : c.power;
        // In the first row -3 is raised to 0, which lies (0 + 2) / (4 + 2) = 1/3 of the way from
        // minimum to optimum. Smoothstep gives 1/9 * (3 - 2/3) = 0.259259, used in place of the
        // power in the row.
        EXPECT_NEAR(action->m_EnginePower, expected, 0.01f);
    }
    // No power while the engine rests after a shift.
    action->m_ShiftTimer = 0.3f;
    action->ApplyDriveTorque(1, kStep);
    EXPECT_EQ(action->m_EnginePower, 0.0f);
    EXPECT_EQ(v->GetEngineLoad(), 0.0f);
}

TEST_F(Drivetrain, LoadSharesFromContacts) {
    v->m_GearboxMode = VEHICLE_CONSTRAINT::GEARBOX_NEUTRAL;
    // Starts from full load, so one step shows the decay by itself: 0.6 * 1 plus 0.4 times a share
    // of 0.
    for (VEHICLE_WHEEL* w : truck.wheels) w->m_FilteredLoad = 1;
    // No contacts: every load decays by 0.6 a step.
    action->ApplyAction({kStep, 0});
    for (VEHICLE_WHEEL* w : truck.wheels) EXPECT_FLOAT_EQ(w->m_FilteredLoad, 0.6f);
    // One wheel carries all the impulse: share 1; the others their count share.
    for (VEHICLE_WHEEL* w : truck.wheels) {
        w->m_FilteredLoad = 0;
        // Contact counts and impulses are written straight into the listeners, standing for what
        // collisions would have gathered during a step.
        w->m_Listener->m_Count = 1;
        w->m_Listener->m_ImpulseSum = 0;
        w->m_Listener->m_PositionSum = {1, 2, 3};
    }
    truck.wheels[0]->m_Listener->m_Count = 4;
    truck.wheels[0]->m_Listener->m_ImpulseSum = 100;
    action->ApplyAction({kStep, 0});
    // The new load is 0.6 of the old plus 0.4 of the share. From 0 with a share of 1, that is 0.4.
    EXPECT_FLOAT_EQ(truck.wheels[0]->m_FilteredLoad, 0.4f);
    // These wheels carry no impulse but still touch. The counts are 4, 1, 1 and 1, a mean of 1.75,
    // so their share is 1 / 1.75 = 0.571 and their load after one step 0.229.
    for (int i = 1; i < 4; ++i) EXPECT_NEAR(truck.wheels[size_t(i)]->m_FilteredLoad, 0.4f * (1.0f / 1.75f), 1e-5f);
    // The sums are consumed.
    for (VEHICLE_WHEEL* w : truck.wheels) {
        // If a count or an impulse stayed behind, the next step would add the same contacts again
        // and a wheel in the air would keep its load.
        EXPECT_EQ(w->m_Listener->GetCount(), 0u);
        EXPECT_EQ(w->m_Listener->m_ImpulseSum, 0.0f);
    }
    // Without contacts the contact point is under the wheel, and the load is 0.
    truck.wheels[1]->m_FilteredLoad = 0;
    pm::Vec3 p;
    // Returns the load and writes the point through the pointer. The step above emptied the
    // contact sums, so there is no mean position to take and the point falls back to the wheel's
    // centre lowered by its radius of 0.5.
    EXPECT_EQ(VEHICLE_WHEEL::GetContactPoint(truck.wheels[1], &p), 0.0f);
    pm::Vec3 centre = truck.wheels[1]->m_Body->GetPosition();
    EXPECT_NEAR(p.y, centre.y - 0.5f, 1e-4f);
    EXPECT_NEAR(p.x, centre.x, 1e-4f);
}

TEST_F(Drivetrain, SoftContactsOnlyForSoftTyres) {
    v->m_GearboxMode = VEHICLE_CONSTRAINT::GEARBOX_NEUTRAL;
    // Soft contacts are made during a step and not when the truck is built, so one step has to run
    // before they are looked for.
    action->ApplyAction({kStep, 0});
    // Front tyres have force scale 1: never soft.
    EXPECT_EQ(truck.wheels[0]->m_SoftContact, nullptr);
    EXPECT_EQ(truck.wheels[1]->m_SoftContact, nullptr);
    ASSERT_NE(truck.wheels[2]->m_SoftContact, nullptr);
    EXPECT_FLOAT_EQ(truck.wheels[2]->m_SoftContact->GetForceScale(), 0.9f);
    EXPECT_FLOAT_EQ(truck.wheels[2]->m_SoftContact->GetMaxAcceleration(), 400);
    gravik::gravikSoftContactUtil* first = truck.wheels[2]->m_SoftContact;
    action->ApplyAction({kStep, 0});
    // Comparing the pointers shows that the second step kept the object. One made anew every step
    // would lose its state and pile up on the body.
    EXPECT_EQ(truck.wheels[2]->m_SoftContact, first);  // made once
}

// Soft boxes resting on grounds of several kinds.
TEST(SoftContact, OnlyTerrainAndFoliageSoften) {
    pk::World world;
    // Static so that the lambda below can read it without a capture, which lets the rows switch
    // the answer after the query has been installed.
    static bool broken = false;
    gravik::SetBrokenPlantActorQuery([](const pk::RigidBody*) { return broken; });
    struct Case {
        uint32_t groundFilter;
        bool plantActor, brokenActor;
        const char* expect;  // "soft", "hard" or "through"
    } cases[] = {
        {gravik::LAYER_TERRAIN, false, false, "soft"},
        {gravik::LAYER_FOLIAGE, false, false, "soft"},
        {gravik::LAYER_ACTOR, false, false, "hard"},
        {pk::GroupFilter::CalcFilterInfo(gravik::LAYER_TERRAIN, 3), false, false, "hard"},  // not exactly 1
        {gravik::LAYER_ACTOR, true, false, "hard"},
        {gravik::LAYER_ACTOR, true, true, "through"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expect);
        broken = c.brokenActor;
        pk::Shape* groundShape = pk::CreateBoxShape({5, 0.5f, 5});
        pk::RigidBodyInfo gi;
        gi.shape = groundShape;
        gi.motion = pk::MotionType::Fixed;
        // The ground's top is at height 0: its centre is at -0.5 and its half height is 0.5. The
        // box, of the same half height and centred at 0.5, starts just touching it.
        gi.transform.translation = {0, -0.5f, 0};
        gi.collisionFilterInfo = c.groundFilter;
        auto* ground = new pk::RigidBody(gi);
        // Gives up the creator's reference once the body has been built from the shape. The box's
        // shape is handled the same way.
        groundShape->RemoveReference();
        if (c.plantActor) ground->AddProperty(gravik::PROPERTY_PLANT_ACTOR, 1);
        pk::Shape* boxShape = pk::CreateBoxShape({0.5f, 0.5f, 0.5f});
        pk::RigidBodyInfo bi;
        bi.shape = boxShape;
        bi.mass = 50;
        bi.transform.translation = {0, 0.5f, 0};
        bi.collisionFilterInfo = gravik::LAYER_TRUCK;
        auto* box = new pk::RigidBody(bi);
        boxShape->RemoveReference();
        world.AddEntity(ground);
        world.AddEntity(box);
        auto* soft = new gravik::gravikSoftContactUtil(box, nullptr, 0.05f, 0);
        // Starts above the box's first height of 0.5, so the first step replaces it. Keeping the
        // lowest height catches a box that sinks and then springs back.
        float low = 1;
        for (int i = 0; i < 60; ++i) {
            world.StepDeltaTime(kStep);
            low = std::min(low, box->GetPosition().y);
        }
        std::string e = c.expect;
        if (e == "soft") {
            // The box rests at 0.5. Soft means it sank more than 1 cm, hard that it sank less than
            // 5 mm, and through that its centre went below the top of the ground.
            EXPECT_LT(low, 0.49f);
        } else if (e == "hard") {
            EXPECT_GT(low, 0.495f);
        } else {
            EXPECT_LT(low, 0.0f);
        }
        // Goes first, while the box is still alive and in the world. The bodies then leave the
        // world before the test drops its own references to them.
        soft->RemoveReference();  // gives the body its hard contacts back
        world.RemoveEntity(box);
        world.RemoveEntity(ground);
        box->RemoveReference();
        ground->RemoveReference();
    }
    // The query is a global hook. Left in place, it would go on answering for tests that run
    // later.
    gravik::SetBrokenPlantActorQuery(nullptr);
}

// --- wheel loading -----------------------------------------------------------------------
struct WheelLoading : ::testing::Test {
    qmtest::TestTruckData data;
    TestTruck truck;
    void SetUp() override { ASSERT_TRUE(truck.Build(pm::MatrixIdentity())); }
    // The first wheel element of the class with changes; the wheel or null, and the log.
    VEHICLE_WHEEL* Load(const std::function<void(pugi::xml_node)>& edit, std::string* log) {
        pugi::xml_document doc;
        // A copy, so the edit does not touch the truck's own document and the next case starts
        // again from the unchanged wheel.
        doc.append_copy(truck.doc.child("GravikTruck").child("Wheels").child("Wheel"));
        edit(doc.first_child());
        // Starts after the edit, so the text handed back holds what the loader wrote.
        LogCapture q;
        // The wheel is not added to the truck, so the caller owns it and has to delete it.
        VEHICLE_WHEEL* w = gravik::LoadVehicleWheel(doc.first_child(), truck.model);
        *log = q.Text();
        return w;
    }
};

TEST_F(WheelLoading, Table) {
    auto set = [](const char* path, const char* value) {
        // The closure copies the two pointers, not the text. That is enough because the table
        // passes string literals, which live as long as the program.
        return [=](pugi::xml_node n) { gravik::XmlAccessNode(n, path, value); };
    };
    auto remove = [](const char* element, const char* attribute) {
        return [=](pugi::xml_node n) {
            pugi::xml_node e = *element ? n.child(element) : n;
            e.remove_attribute(attribute);
        };
    };
    // The loader takes 0.04 off the radius in the class: 0.07 leaves 0.030, which loads with a
    // warning, and 0.04 leaves nothing and is refused. A row without a check tests just the
    // outcome and the log.
    struct Case {
        const char* name;
        std::function<void(pugi::xml_node)> edit;
        bool loads;
        const char* log;
        std::function<void(VEHICLE_WHEEL*)> check;
    } cases[] = {
        {"plain", [](pugi::xml_node) {}, true, "",
         [](VEHICLE_WHEEL* w) {
             EXPECT_NEAR(w->m_Radius, 0.5f, 1e-6f);
             EXPECT_FALSE(w->m_Side);
             EXPECT_EQ(w->m_TorqueType, VEHICLE_WHEEL::TORQUE_FULL);
             EXPECT_EQ(w->m_DiffGroup, "Front");
             EXPECT_NEAR(w->m_SteeringAngle, 30 * 0.017453292f, 1e-6f);
             // The body carries the address of its wheel as an integer, so code that meets the
             // body in a collision can find the wheel again.
             EXPECT_EQ(w->m_Body->GetProperty(gravik::PROPERTY_OWNER_RECORD), reinterpret_cast<uint64_t>(w));
             // Layer 2, one subsystem below the chassis, not colliding with it.
             uint32_t f = w->m_Body->GetCollisionFilterInfo();
             EXPECT_EQ(pk::GroupFilter::GetLayer(f), 2);
             EXPECT_EQ(pk::GroupFilter::GetSubsystemId(f), 2);
             EXPECT_EQ(pk::GroupFilter::GetSubsystemDontCollideWith(f), 1);
             EXPECT_EQ(pk::GroupFilter::GetSystemGroup(f), 1);
         }},
        {"radius leaves nothing", set("Radius", "0.04"), false, "", nullptr},
        {"width not a number", set("Width", "nan"), false, "", nullptr},
        {"width past any size", set("Width", "inf"), false, "", nullptr},
        {"radius past any size", set("Radius", "inf"), false, "", nullptr},
        {"tiny radius keeps a cylinder", set("Radius", "0.07"), true, "Vehicle| Wheel radius 0.030 too small",
         [](VEHICLE_WHEEL* w) { EXPECT_GT(w->m_Body->GetShape()->GetVolume(), 0.0f); }},
        {"castor clamped high", set("Steering/Castor", "60"), true, "",
         [](VEHICLE_WHEEL* w) {
             // Castor is held between 0 and 45 degrees. From 60 it becomes 45, 0.7853982 rad, and
             // the steering axis leans back to about (-0.707, 0.707). From -10 it becomes 0 and
             // the axis stands upright.
             pm::Vec3 s = w->m_ConstraintData->GetSteeringAxisInParent();
             EXPECT_NEAR(s.x, -std::sin(0.7853982f), 1e-5f);
             EXPECT_NEAR(s.y, std::cos(0.7853982f), 1e-5f);
         }},
        {"castor clamped low", set("Steering/Castor", "-10"), true, "",
         [](VEHICLE_WHEEL* w) { EXPECT_NEAR(w->m_ConstraintData->GetSteeringAxisInParent().y, 1, 1e-6f); }},
        {"joint offset at z 0",
         [](pugi::xml_node n) {
             // At z 0 the wheel is on neither side, so there is no middle to move towards. The
             // offset then goes towards negative z: 0 - 0.2 = -0.2.
             gravik::XmlAccessNode(n, "Suspension/Hardpoint", "(1; 0; 0)");
             gravik::XmlAccessNode(n, "Steering/JointOffset", "0.2");
         },
         true, "", [](VEHICLE_WHEEL* w) { EXPECT_NEAR(w->m_ConstraintData->GetPivotInParent().z, -0.2f, 1e-5f); }},
        {"joint offset towards the middle", set("Steering/JointOffset", "0.3"), true, "",
         [](VEHICLE_WHEEL* w) { EXPECT_NEAR(w->m_ConstraintData->GetPivotInParent().z, 0.8f, 1e-5f); }},
        {"handbrake in capitals", set("ConnectedToHandbrake", "TRUE"), true, "",
         [](VEHICLE_WHEEL* w) {
             ASSERT_NE(w->m_HandbrakeLock, nullptr);
             EXPECT_EQ(w->m_LockWrapper->GetStrength(), 0.01f);
             // The lock holds just the rotation between wheel and parent, so a wheel with the
             // handbrake on can still travel on its suspension.
             EXPECT_TRUE(static_cast<pk::FixedData*>(w->m_LockWrapper->GetWrapped())->angularOnly);
             EXPECT_EQ(w->m_HandbrakeLock->GetBodyA(), w->m_Body);
             EXPECT_EQ(w->m_HandbrakeLock->GetBodyB(), w->m_ParentBody);
         }},
        {"handbrake missing", remove("", "ConnectedToHandbrake"), true, "| Cant read ConnectedToHandbrake",
         [](VEHICLE_WHEEL* w) { EXPECT_EQ(w->m_HandbrakeLock, nullptr); }},
        {"unknown torque", set("Torque", "half"), true, "Vehicle| Unrecognised wheel torque type 'half'",
         [](VEHICLE_WHEEL* w) { EXPECT_EQ(w->m_TorqueType, VEHICLE_WHEEL::TORQUE_NONE); }},
        {"torque without case", set("Torque", "DEFAULT"), true, "",
         [](VEHICLE_WHEEL* w) { EXPECT_EQ(w->m_TorqueType, VEHICLE_WHEEL::TORQUE_DEFAULT); }},
        {"missing force scale", remove("Softness", "ForceScale"), true,
         "Vehicle| Wheel force scale 0.00 gives no contact force, using 1",
         [](VEHICLE_WHEEL* w) { EXPECT_EQ(w->m_ForceScale, 1.0f); }},
        {"missing hardpoint", remove("Suspension", "Hardpoint"), false, "| Cant read Suspension/Hardpoint", nullptr},
        {"reversed limits",
         [](pugi::xml_node n) {
             // The minimum ends up above the maximum, which the constraint refuses. A minimum of
             // 0, in the next row, gets a warning and still loads.
             gravik::XmlAccessNode(n, "Suspension/MinLimit", "0.2");
             gravik::XmlAccessNode(n, "Suspension/MaxLimit", "-0.2");
         },
         false, "Physics| Cant load wheel constraint: invalid params", nullptr},
        {"zero limits", set("Suspension/MinLimit", "0"), true, "Vehicle| Wheel suspension limits (0.00, 0.20)",
         nullptr},
        {"unknown parent", set("ParentFrame", "Cab"), true, "Vehicle| Wheel parent Cab not found, using root.",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log;
        VEHICLE_WHEEL* w = Load(c.edit, &log);
        EXPECT_EQ(w != nullptr, c.loads);
        EXPECT_TRUE(Has(log, c.log)) << log;
        if (w && c.check) c.check(w);
        if (w) {
            // Holds for every row that loads, the one naming an unknown parent included: that
            // wheel falls back to the root body.
            EXPECT_EQ(w->m_ParentBody, truck.Chassis());
            delete w;
        }
    }
}

// Hostile numbers in a wheel: its size, mass, hardpoint and suspension past
// any wheel refuse it; its grip, steering and brake take their defaults. Each
// is one line naming the attribute and the text.
TEST_F(WheelLoading, HostileNumbersAreRefusedOrTakeTheirDefault) {
    // The rows that refuse the wheel are those without which it could not be built or hung. The
    // others replace the bad value: friction becomes 0.5, the rest 0, and a castor of 0 leaves the
    // steering axis upright.
    struct Case {
        const char* path;
        const char* text;
        bool loads;
        std::function<void(VEHICLE_WHEEL*)> check;
    } cases[] = {
        {"Width", "-inf", false, nullptr},
        {"Radius", "1e30", false, nullptr},
        {"Mass", "nan", false, nullptr},
        {"Mass", "-5", false, nullptr},
        {"Mass", "1e30", false, nullptr},
        {"Suspension/Hardpoint", "(nan; 0; 0.8)", false, nullptr},
        {"Suspension/Hardpoint", "(1.4; 1e30; 0.8)", false, nullptr},
        {"Suspension/Strength", "nan", false, nullptr},
        {"Suspension/Strength", "1e30", false, nullptr},
        {"Suspension/Damping", "-1e30", false, nullptr},
        {"Suspension/MinLimit", "-inf", false, nullptr},
        {"Friction", "nan", true, [](VEHICLE_WHEEL* w) { EXPECT_EQ(w->m_Body->GetFriction(), 0.5f); }},
        {"SteeringAngle", "inf", true, [](VEHICLE_WHEEL* w) { EXPECT_EQ(w->m_SteeringAngle, 0); }},
        {"BrakeTorque", "1e30", true, [](VEHICLE_WHEEL* w) { EXPECT_EQ(w->m_BrakeTorque, 0); }},
        {"SubstanceFriction", "-1", true, [](VEHICLE_WHEEL* w) { EXPECT_EQ(w->m_SubstanceFriction, 0); }},
        {"Softness/MaxAccel", "nan", true, [](VEHICLE_WHEEL* w) { EXPECT_EQ(w->m_MaxAccel, 0); }},
        {"Steering/Castor", "nan", true,
         [](VEHICLE_WHEEL* w) { EXPECT_NEAR(w->m_ConstraintData->GetSteeringAxisInParent().y, 1, 1e-6f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.text);
        std::string log;
        // Load makes a capture of its own inside this one. The counts below read this outer one,
        // so they depend on lines reaching both while the two are nested.
        LogCapture q;
        VEHICLE_WHEEL* w = Load([&](pugi::xml_node n) { gravik::XmlAccessNode(n, c.path, c.text); }, &log);
        EXPECT_EQ(w != nullptr, c.loads) << log;
        const std::string line = std::string("Class| a class file: Wheel ") + c.path + " '" + c.text + "' ";
        EXPECT_EQ(qmtest::CountLines(q.Lines(), line), 1) << log;
        EXPECT_EQ(qmtest::CountLines(q.Lines(), "Class| "), 1) << log;
        if (w && c.check) c.check(w);
        // Deleting null does nothing, so the refused rows need no test here.
        delete w;
    }
}

TEST_F(WheelLoading, ZeroSuspensionLimitsGiveAFiniteStress) {
    gravik::PHYSICS_WORLD physicsWorld;
    qmtest::TestGround ground(physicsWorld.GetWorld());
    TestTruck t;
    // Both limits are set to 0 on every wheel, which leaves a suspension without travel. A stress
    // taken as a fraction of that travel would divide by zero, and the finite check below guards
    // against it.
    ASSERT_TRUE(t.Build(pm::MatrixTranslation(0, 1.15f, 0), 1, [](pugi::xml_node root) {
        for (pugi::xml_node w = root.child("Wheels").child("Wheel"); w; w = w.next_sibling("Wheel")) {
            gravik::XmlAccessNode(w, "Suspension/MinLimit", "0");
            gravik::XmlAccessNode(w, "Suspension/MaxLimit", "0");
        }
    }));
    t.vehicle->AddToWorld(physicsWorld.GetWorld());
    // One second of steps puts the truck's weight on its wheels, so the stress is read under load.
    for (int i = 0; i < 60; ++i) physicsWorld.Step(kStep);
    for (VEHICLE_WHEEL* w : t.wheels) {
        float s = VEHICLE_WHEEL::GetSuspensionStress(w);
        EXPECT_TRUE(std::isfinite(s));
        EXPECT_GE(s, 0.0f);
        EXPECT_LE(s, 1.0f);
    }
    t.vehicle->RemoveFromWorld();
    EXPECT_EQ(VEHICLE_WHEEL::GetSuspensionStress(t.wheels[0]), 0.0f);  // outside a world
}

}  // namespace
