// How the test truck drives, as a player would judge it: coasting, the
// handbrake on slopes, acceleration, top speed per gear, running straight,
// pulling away and carrying a heavy load. Every figure comes from stepping a
// real physics world at 1/60 s.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mud/mudpool.h"
#include "terrain/qmg_file.h"
#include "terrain/terrain_block.h"
#include "terrain/terrain_physics.h"
#include "test_vehicle.h"
#include "truck_world.h"
#include "tests/support/stderr_capture.h"

namespace {

using gravik::VEHICLE_CONSTRAINT;
using gravik::VEHICLE_WHEEL;
using qmtest::kStep;
using qmtest::TestTruck;

constexpr float kPi = 3.14159265f;

// Flat or inclined ground: a 960 x 960 heightfield at 2 m spacing, or one big
// box; or a flat road of triangles as the level's road bodies are, 960 x 64 m
// about the x axis in quads of 1 m.
enum class Ground { Field, Box, Mesh };

struct Course {
    std::vector<float> heights;
    std::vector<float> vertices;
    std::vector<uint16_t> indices;
    pk::RigidBody* body = nullptr;

    Course(pk::World* world, Ground kind, float slopeDegrees, float friction = 1, float rolling = 0) {
        pk::RigidBodyInfo info;
        info.motion = pk::MotionType::Fixed;
        info.collisionFilterInfo = gravik::LAYER_TERRAIN;
        info.friction = friction;
        info.rollingFrictionMultiplier = rolling;
        float rise = std::tan(slopeDegrees * kPi / 180.0f);
        if (kind == Ground::Field) {
            const int n = 481;
            heights.resize(size_t(n * n));
            for (int z = 0; z < n; ++z)
                for (int x = 0; x < n; ++x) heights[size_t(x + z * n)] = (float(x) * 2 - 480) * rise;
            float lo = -480 * rise, hi = 480 * rise;
            info.shape = pk::CreateHeightfieldShape(n, n, {2, 1, 2}, heights.data(), lo - 1, hi + 1);
            info.transform.translation = {-480, 0, -480};
        } else if (kind == Ground::Mesh) {
            const int along = 960, across = 64;
            for (int z = 0; z <= across; ++z)
                for (int x = 0; x <= along; ++x) vertices.insert(vertices.end(), {float(x - 480), 0.0f, float(z - 32)});
            for (int z = 0; z < across; ++z)
                for (int x = 0; x < along; ++x) {
                    const uint16_t i = uint16_t(z * (along + 1) + x), n = uint16_t(i + along + 1);
                    indices.insert(indices.end(), {i, n, uint16_t(i + 1), uint16_t(i + 1), n, uint16_t(n + 1)});
                }
            info.shape = pk::CreateMeshShape(nullptr, 0, indices.data(), along * across * 2, vertices.data(),
                                             int(vertices.size() / 3));
        } else {
            info.shape = pk::CreateBoxShape({480, 1, 480});
            info.transform.translation = {0, -1, 0};
        }
        body = new pk::RigidBody(info);
        info.shape->RemoveReference();
        world->AddEntity(body);
    }
    ~Course() {
        if (body->GetWorld()) body->GetWorld()->RemoveEntity(body);
        body->RemoveReference();
    }
};

// The truck at x = 0 facing +x (or -x when heading is 180) on a slope rising
// along +x, its chassis origin height above the ground.
pm::Matrix Placement(float slopeDegrees, float heading, float height) {
    float pitch = slopeDegrees * kPi / 180.0f;
    // On flat ground long runs start near the far end.
    float x = slopeDegrees == 0 ? -470.0f : 0.0f;
    return pm::MatrixRotationY(heading * kPi / 180.0f) * pm::MatrixRotationZ(pitch) *
           pm::MatrixTranslation(x, height / std::cos(pitch), 0);
}

// One drive: a truck's drivetrain and one frame of its world.
struct Drive {
    gravik::VEHICLE_CONSTRAINT* vehicle = nullptr;
    std::function<void()> frame;
    float time = 0;
    float slope = 0;  // degrees of the course, rising along +x

    void Step() {
        frame();
        time += kStep;
    }
    void Run(float seconds) {
        for (int i = 0; i < int(seconds * 60.0f + 0.5f); ++i) Step();
    }
    pk::RigidBody* Chassis() const { return vehicle->GetRootBody(); }
    const std::vector<VEHICLE_WHEEL*>& Wheels() const { return vehicle->m_Wheels; }
    pm::Vec3 Forward() const { return Chassis()->GetTransform().Rotate({1, 0, 0}); }
    pm::Vec3 Position() const { return Chassis()->GetPosition(); }
    float Speed() const { return pm::Vec3Dot(Chassis()->GetLinearVelocity(), Forward()); }
    // Translational and rotational energy of the chassis and the wheels.
    float KineticEnergy() const {
        float e = 0;
        auto add = [&](pk::RigidBody* b) {
            pm::Vec3 v = b->GetLinearVelocity(), w = b->GetAngularVelocity();
            pm::Vec3 iw = pm::Vec3TransformNormal(w, b->GetInertiaWorld());
            e += 0.5f * b->GetMass() * pm::Vec3Dot(v, v) + 0.5f * pm::Vec3Dot(w, iw);
        };
        add(Chassis());
        for (VEHICLE_WHEEL* w : Wheels()) add(w->m_Body);
        return e;
    }
    float Yaw() const {
        pm::Vec3 f = Forward();
        return std::atan2(-f.z, f.x);
    }
    // Pedal and gearbox mode; gear > 0 holds that gear in manual mode.
    void Controls(float pedal, int mode, int gear = 0) {
        vehicle->m_Pedal = pedal;
        vehicle->m_GearboxMode = mode;
        if (gear) vehicle->SetCurrentGear(gear);
    }
};

// The test truck in a world of its own.
struct TestTruckDrive : Drive {
    qmtest::TestTruckData data;
    std::unique_ptr<gravik::PHYSICS_WORLD> physicsWorld;
    std::unique_ptr<Course> course;
    TestTruck truck;

    // edit may change the class before it is built.
    bool Start(Ground ground, float slopeDegrees, float heading, const std::function<void(pugi::xml_node)>& edit) {
        {
            qmtest::LogCapture quiet;  // the physics layer's start-up lines
            physicsWorld = std::make_unique<gravik::PHYSICS_WORLD>();
        }
        course = std::make_unique<Course>(physicsWorld->GetWorld(), ground, slopeDegrees);
        if (!truck.Build(Placement(slopeDegrees, heading, 1.15f), 1, edit)) return false;
        truck.vehicle->AddToWorld(physicsWorld->GetWorld());
        vehicle = truck.vehicle;
        frame = [this] { physicsWorld->Step(kStep); };
        slope = slopeDegrees;
        return true;
    }
};

bool Printing() { return std::getenv("QM_DRIVE_FIGURES") != nullptr; }

// A figure, reported when asked for.
void Figure(const char* name, float value) {
    if (Printing()) std::printf("    %-40s %10.4f\n", name, double(value));
}

struct Case {
    const char* name;
    Ground ground;
    float slope;    // degrees, rising along +x
    float heading;  // 0: nose up the slope, 180: nose down
    std::function<void(pugi::xml_node)> edit;
    std::function<void(Drive&)> run;  // drives and checks
};

void NoEdit(pugi::xml_node) {}
// Without the one front wheel's castor the truck is the same on both sides.
void Symmetric(pugi::xml_node root) { root.child("Wheels").child("Wheel").remove_child("Steering"); }

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The truck sent off along its heading at a speed, its wheels rolling with it.
void Launch(Drive& d, float speed) {
    pm::Vec3 v = d.Forward() * speed;
    d.Chassis()->SetLinearVelocity(v);
    for (VEHICLE_WHEEL* w : d.Wheels()) {
        w->m_Body->SetLinearVelocity(v);
        w->m_Body->SetAngularVelocity(VEHICLE_WHEEL::GetAxle(w) * (speed / w->m_Radius));
    }
}

// --- coasting -------------------------------------------------------------------------------
// In neutral from a push: the speed only ever falls, and the truck comes to rest.
void Coast(Drive& d, float startSpeed, float within) {
    d.Run(1);
    d.Controls(0, VEHICLE_CONSTRAINT::GEARBOX_NEUTRAL);
    Launch(d, startSpeed);
    float energy = d.KineticEnergy(), peakRise = 0, stoppedAt = -1;
    float second = energy;  // energy one second ago
    for (int i = 0; i < int(within * 60); ++i) {
        d.Step();
        float e = d.KineticEnergy();
        if (i % 60 == 59) {
            peakRise = std::max(peakRise, e - second);
            second = e;
        }
        if (stoppedAt < 0 && std::fabs(d.Speed()) < 0.02f) stoppedAt = d.time;
    }
    Figure("kinetic energy at start (J)", energy);
    Figure("largest rise over one second (J)", peakRise);
    Figure("stopped after (s)", stoppedAt);
    Figure("speed at end (m/s)", d.Speed());
    EXPECT_LE(peakRise, 1.0f) << "kinetic energy rose without drive";
    EXPECT_GE(stoppedAt, 0.0f) << "still rolling at " << d.Speed() << " m/s";
    EXPECT_LT(std::fabs(d.Speed()), 0.02f);
}

// --- the handbrake ------------------------------------------------------------------------------
void Handbrake(Drive& d) {
    d.Controls(0, VEHICLE_CONSTRAINT::GEARBOX_NEUTRAL);
    d.vehicle->m_Handbrake = true;
    d.Run(0.5f);  // settled on its springs, the lock taking hold
    pm::Vec3 start = d.Position();
    d.Run(30);
    float travel = pm::Vec3Length(d.Position() - start);
    Figure("travel in 30 s (m)", travel);
    EXPECT_LT(travel, 0.3f);
    EXPECT_LT(pm::Vec3Length(d.Chassis()->GetLinearVelocity()), 0.02f);
    for (VEHICLE_WHEEL* w : d.Wheels())
        if (w->m_HandbrakeLock) {
            EXPECT_TRUE(w->m_HandbrakeLock->IsEnabled());
            EXPECT_EQ(w->m_HandbrakeLock->GetSlipCount(), 0);
        }
}

// Parked with the handbrake on and left alone for five minutes: the truck
// stays where it stood, and above all it never creeps up the slope (the
// course rises along +x) nor gathers speed, which would be energy from
// nowhere.
void StaysParked(Drive& d) {
    d.Controls(0, VEHICLE_CONSTRAINT::GEARBOX_NEUTRAL);
    d.vehicle->m_Handbrake = true;
    d.Run(2);  // settled on its springs, the lock taking hold
    const pm::Vec3 start = d.Position();
    const float pitch = d.slope * kPi / 180.0f;
    const pm::Vec3 up = {std::cos(pitch), std::sin(pitch), 0};  // along the ground, uphill
    float uphill = 0, fastest = 0;
    for (int i = 0; i < 300 * 60; ++i) {
        d.Step();
        uphill = std::max(uphill, pm::Vec3Dot(d.Position() - start, up));
        fastest = std::max(fastest, pm::Vec3Length(d.Chassis()->GetLinearVelocity()));
    }
    const float travel = pm::Vec3Length(d.Position() - start);
    Figure("travel in 5 minutes (m)", travel);
    Figure("furthest up the slope (m)", uphill);
    Figure("up the slope at the end (m)", pm::Vec3Dot(d.Position() - start, up));
    Figure("fastest (m/s)", fastest);
    EXPECT_LT(travel, 0.02f);
    EXPECT_LT(uphill, 0.002f) << "crept up the slope";
    EXPECT_LT(fastest, 0.02f);
}

// --- the suspension -----------------------------------------------------------------------------
// On flat ground: the least travel any wheel has left before its bump stop.
float BumpTravelLeft(const Drive& d) {
    pk::Transform chassis = d.Chassis()->GetTransform();
    float least = 1e9f;
    for (VEHICLE_WHEEL* w : d.Wheels()) {
        pm::Vec3 hardpoint = chassis.TransformPoint(w->m_ConstraintData->GetPivotInParent());
        least = std::min(least, w->m_ConstraintData->suspensionMax - (w->m_Body->GetPosition().y - hardpoint.y));
    }
    return least;
}

// Parked on flat ground every wheel stands on its spring, well clear of its
// bump stop: a truck resting on a stop carries its weight where the stop is.
void StandsOnItsSprings(Drive& d) {
    d.Run(3);
    float left = BumpTravelLeft(d);
    Figure("travel left before the stop (m)", left);
    EXPECT_GT(left, 0.5f * d.Wheels()[0]->m_ConstraintData->suspensionMax);
}

// --- acceleration -------------------------------------------------------------------------------
// Seconds from standing to 30 km/h at full throttle in the automatic gearbox.
float ToThirty(Drive& d) {
    d.Run(1);
    d.Controls(-1, VEHICLE_CONSTRAINT::GEARBOX_AUTO);
    float start = d.time;
    while (d.Speed() < 30 / 3.6f && d.time - start < 60) d.Step();
    return d.time - start;
}

// --- top speed ----------------------------------------------------------------------------------
// Full throttle held in one gear, reached through the automatic gearbox:
// the speed settles near the gear's ceiling, the top wheel speed of its power
// curve (the higher gears have no power at a standstill).
void TopSpeed(Drive& d, int gear) {
    d.Run(1);
    d.Controls(-1, VEHICLE_CONSTRAINT::GEARBOX_AUTO);
    while (d.vehicle->m_CurrentGear < gear && d.time < 60) d.Step();
    d.Controls(-1, VEHICLE_CONSTRAINT::GEARBOX_MANUAL, gear);
    float best = 0;
    for (int i = 0; i < 70 * 60 && d.Position().x < 460; ++i) {
        d.Step();
        if (i > 50 * 60) best = std::max(best, d.Speed());
    }
    float ceiling = d.vehicle->m_GearSet->m_Gears[size_t(gear)].AngVelMax * d.Wheels()[0]->m_Radius;
    Figure("top speed (km/h)", best * 3.6f);
    Figure("ceiling (km/h)", ceiling * 3.6f);
    EXPECT_GT(best, 0.9f * ceiling);
    EXPECT_LT(best, 1.02f * ceiling);
}

const Case kCases[] = {
    {"CoastsToAStopOnABox", Ground::Box, 0, 0, NoEdit, [](Drive& d) { Coast(d, 0.85f, 30); },
},
    {"CoastsToAStopOnTheField", Ground::Field, 0, 0, NoEdit, [](Drive& d) { Coast(d, 3.0f, 45); }},
    {"HandbrakeHolds10NoseUp", Ground::Field, 10, 0, NoEdit, Handbrake},
    {"HandbrakeHolds10NoseDown", Ground::Field, 10, 180, NoEdit, Handbrake},
    {"HandbrakeHolds20NoseUp", Ground::Field, 20, 0, NoEdit, Handbrake},
    {"HandbrakeHolds20NoseDown", Ground::Field, 20, 180, NoEdit, Handbrake},
    {"TopSpeedInFirst", Ground::Field, 0, 0, NoEdit, [](Drive& d) { TopSpeed(d, 1); }},
    {"TopSpeedInSecond", Ground::Field, 0, 0, NoEdit, [](Drive& d) { TopSpeed(d, 2); }},
    {"TopSpeedInThird", Ground::Field, 0, 0, NoEdit, [](Drive& d) { TopSpeed(d, 3); }},
    {"RunsStraight", Ground::Field, 0, 0, Symmetric,
     [](Drive& d) {
         d.Run(1);
         d.Controls(-1, VEHICLE_CONSTRAINT::GEARBOX_AUTO);
         pm::Vec3 start = d.Position();
         float drift = 0;
         while (d.Position().x - start.x < 240 && d.time < 120) {
             d.Step();
             drift = std::max(drift, std::fabs(d.Position().z - start.z));
         }
         Figure("distance (m)", d.Position().x - start.x);
         Figure("sideways drift (m)", drift);
         EXPECT_GE(d.Position().x - start.x, 240.0f);
         EXPECT_LT(drift, 1.0f);
     }},
    {"StandsStraightWhenParked", Ground::Field, 0, 0, Symmetric,
     [](Drive& d) {
         d.Run(1);
         float yaw = d.Yaw();
         pm::Vec3 p = d.Position();
         d.Run(30);
         float turned = std::fabs(d.Yaw() - yaw) * 180 / kPi;
         Figure("yaw in 30 s (degrees)", turned);
         Figure("moved in 30 s (m)", pm::Vec3Length(d.Position() - p));
         EXPECT_LT(turned, 0.2f);
         EXPECT_LT(pm::Vec3Length(d.Position() - p), 0.05f);
     }},
    {"PullsAwayAtSmallThrottle", Ground::Field, 0, 0, NoEdit,
     [](Drive& d) {
         d.Run(1);
         // 15 % of first gives each rear wheel 58 N m at a standstill; the
         // truck's rolling resistance takes 49 N m of it: it creeps off and
         // gathers speed.
         d.Controls(-0.15f, VEHICLE_CONSTRAINT::GEARBOX_MANUAL, 1);
         float x = d.Position().x;
         d.Run(10);
         Figure("15 % throttle in first, 10 s (m)", d.Position().x - x);
         Figure("speed after it (m/s)", d.Speed());
         EXPECT_GT(d.Position().x - x, 1.2f);
         EXPECT_GT(d.Speed(), 0.3f);
         d.Controls(0, VEHICLE_CONSTRAINT::GEARBOX_NEUTRAL);
         d.Run(20);
         d.Controls(-1, VEHICLE_CONSTRAINT::GEARBOX_MANUAL, 2);
         x = d.Position().x;
         d.Run(10);
         Figure("full throttle in second, 10 s (m)", d.Position().x - x);
         EXPECT_GT(d.Position().x - x, 5.0f);
     }},
    {"CarriesEightTonnesOnSoftTyres", Ground::Field, 0, 0,
     [](pugi::xml_node root) { root.child("PhysicsModel").child("Body").attribute("Mass").set_value("8000"); },
     [](Drive& d) {
         d.Run(5);
         float deepest = 1e9f, lowestTravel = BumpTravelLeft(d);
         for (VEHICLE_WHEEL* w : d.Wheels()) deepest = std::min(deepest, w->m_Body->GetPosition().y);
         Figure("lowest wheel centre (m)", deepest);
         Figure("travel left before the stop (m)", lowestTravel);
         EXPECT_GT(deepest, d.Wheels()[0]->m_Radius - 0.03f);  // no wheel sinks into the ground
         EXPECT_GT(lowestTravel, -0.01f);           // nor past its bump stop
     }},
};

class Driving : public ::testing::TestWithParam<Case> {};

TEST_P(Driving, AsAPlayerExpects) {
    const Case& c = GetParam();
    TestTruckDrive d;
    ASSERT_TRUE(d.Start(c.ground, c.slope, c.heading, c.edit));
    c.run(d);
}

INSTANTIATE_TEST_SUITE_P(TestTruck, Driving, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The heightfield adds no drag of its own: 0-30 km/h takes as long on it as on a box.
TEST(DrivingGround, AcceleratesAlikeOnFieldAndBox) {
    float seconds[2];
    for (Ground g : {Ground::Field, Ground::Box}) {
        TestTruckDrive d;
        ASSERT_TRUE(d.Start(g, 0, 0, NoEdit));
        seconds[int(g)] = ToThirty(d);
    }
    Figure("0-30 km/h on the field (s)", seconds[0]);
    Figure("0-30 km/h on a box (s)", seconds[1]);
    EXPECT_LT(seconds[1], 20.0f);
    EXPECT_NEAR(seconds[0], seconds[1], 0.15f * seconds[1]);
}

// --- the game's own trucks -------------------------------------------------------------------
// Their class files from the run folder's data, on the same courses, each
// placed with its wheels just clear of the ground.
float StandHeight(const std::string& truckClass) { return truckClass == "hauler" ? 0.65f : 0.5f; }

struct GameCase {
    const char* name;
    const char* truck;
    Ground ground;
    float slope, heading;
    std::function<void(Drive&)> run;
    const char* pending = nullptr;  // a figure the truck does not reach yet
};

void PrintTo(const GameCase& c, std::ostream* os) { *os << c.name; }

// 0-30 km/h at full throttle in the automatic gearbox on flat ground.
void QuickToThirty(Drive& d, float atMost) {
    float seconds = ToThirty(d);
    Figure("0-30 km/h (s)", seconds);
    EXPECT_GE(seconds, 5.0f);
    EXPECT_LE(seconds, atMost);
}

// --- steering and braking on the level's ground -----------------------------------------------
// Full steering lock held from a speed, off the throttle: the truck turns,
// and however fast it went it stays on its wheels, sliding or ploughing on
// rather than rolling over. Returns the most it leaned (degrees), the
// heading it turned through (degrees) and the radius of the outer front
// wheel's path (m), the circle a turning truck needs.
void FullLock(Drive& d, float kmh, float* leaned, float* turned, float* radius = nullptr, float steer = 1,
              float* lateral = nullptr) {
    d.Run(1);
    d.Controls(0, VEHICLE_CONSTRAINT::GEARBOX_AUTO);
    Launch(d, kmh / 3.6f);
    d.vehicle->m_SteeringInput = steer;
    std::vector<float> sideways;  // the chassis' acceleration across its path, step by step (m/s2)
    const float yaw = d.Yaw();
    float lowestUp = 1, swept = 0, last = yaw, path = 0;
    float front[2] = {0, 0};  // the front wheels' paths
    for (int i = 0; i < 6 * 60; ++i) {
        const pm::Vec3 from = d.Position();
        const pm::Vec3 wheelsFrom[2] = {d.Wheels()[0]->m_Body->GetPosition(), d.Wheels()[1]->m_Body->GetPosition()};
        d.Step();
        for (size_t k = 0; k < 2; ++k) front[k] += pm::Vec3Length(d.Wheels()[k]->m_Body->GetPosition() - wheelsFrom[k]);
        path += pm::Vec3Length(d.Position() - from);
        lowestUp = std::min(lowestUp, d.Chassis()->GetTransform().Rotate({0, 1, 0}).y);
        float step = d.Yaw() - last;
        if (step > kPi) step -= 2 * kPi;
        if (step < -kPi) step += 2 * kPi;
        swept += step;
        last = d.Yaw();
        const pm::Vec3 v = d.Chassis()->GetLinearVelocity();
        sideways.push_back(std::sqrt(v.x * v.x + v.z * v.z) * std::fabs(step) / kStep);
    }
    // The most held for a quarter of a second: a turn, not a jolt.
    float peak = 0;
    for (size_t i = 15; i <= sideways.size(); ++i) {
        float sum = 0;
        for (size_t k = i - 15; k < i; ++k) sum += sideways[k];
        peak = std::max(peak, sum / 15);
    }
    Figure("peak sideways acceleration (m/s2)", peak);
    if (lateral) *lateral = peak;
    *leaned = std::acos(std::clamp(lowestUp, -1.0f, 1.0f)) * 180 / kPi;
    *turned = std::fabs(swept) * 180 / kPi;
    Figure("most lean (degrees)", *leaned);
    Figure("turned in 6 s (degrees)", *turned);
    Figure("driven in 6 s (m)", path);
    Figure("speed after 6 s (km/h)", d.Speed() * 3.6f);
    const float outer = std::max(front[0], front[1]) / std::max(std::fabs(swept), 1e-6f);
    Figure("outer front wheel's radius (m)", outer);
    if (radius) *radius = outer;
}

void StaysOnItsWheelsAtFullLock(Drive& d, float kmh) {
    float leaned, turned;
    FullLock(d, kmh, &leaned, &turned);
    EXPECT_LT(leaned, 20.0f) << "rolled over at full lock from " << kmh << " km/h";
    EXPECT_GT(turned, 45.0f) << "did not turn";
}

// A slow truck at full lock turns round on its wheels, through at least
// `turnedAtLeast` degrees in 6 s and, given `radiusAtMost`, on a circle no
// wider than that at its outer front wheel.
void TurnsOnItsWheelsAtFullLock(Drive& d, float kmh, float turnedAtLeast = 90, float radiusAtMost = 0) {
    float leaned, turned, radius;
    FullLock(d, kmh, &leaned, &turned, &radius);
    EXPECT_LT(leaned, 10.0f);
    EXPECT_GT(turned, turnedAtLeast) << "a slow truck at full lock turns round";
    if (radiusAtMost > 0) {
        EXPECT_LE(radius, radiusAtMost) << "turns wider than its class";
    }
}

// The brake pedal held from 50 km/h on flat ground: the distance to a stop.
float BrakingDistance(Drive& d, float pedal = 1) {
    d.Run(1);
    d.Controls(0, VEHICLE_CONSTRAINT::GEARBOX_AUTO);
    Launch(d, 50 / 3.6f);
    d.Step();
    const pm::Vec3 start = d.Position();
    d.vehicle->m_Pedal = pedal;
    while (d.Speed() > 0.1f && d.time < 30) d.Step();
    const float distance = pm::Vec3Length(d.Position() - start);
    Figure("braking distance from 50 km/h (m)", distance);
    return distance;
}

void BrakesFromFifty(Drive& d, float atLeast, float atMost, float pedal = 1) {
    const float distance = BrakingDistance(d, pedal);
    EXPECT_GE(distance, atLeast);
    EXPECT_LE(distance, atMost);
}

// --- the handbrake pulled on the move ---------------------------------------------------------
// In neutral, let roll down the slope from a stand (nose first, or backwards
// when it stands nose up) until it moves at `pace`, then the handbrake
// pulled: the truck stops within `within` m.
void HandbrakeStopsRollingDown(Drive& d, float pace, float within = 2.0f) {
    d.Controls(0, VEHICLE_CONSTRAINT::GEARBOX_NEUTRAL);
    while (std::fabs(d.Speed()) < pace && d.time < 30) d.Step();
    ASSERT_GE(std::fabs(d.Speed()), pace) << "never rolled off";
    const pm::Vec3 start = d.Position();
    d.vehicle->m_Handbrake = true;
    float stoppedAfter = -1;
    for (int i = 0; i < 10 * 60; ++i) {
        d.Step();
        if (stoppedAfter < 0 && pm::Vec3Length(d.Chassis()->GetLinearVelocity()) < 0.02f)
            stoppedAfter = pm::Vec3Length(d.Position() - start);
    }
    const float travel = pm::Vec3Length(d.Position() - start);
    Figure("rolled on after the pull (m)", stoppedAfter);
    Figure("travel in 10 s (m)", travel);
    Figure("speed after 10 s (m/s)", pm::Vec3Length(d.Chassis()->GetLinearVelocity()));
    EXPECT_GE(stoppedAfter, 0.0f) << "still rolling at " << d.Speed() << " m/s";
    EXPECT_LT(travel, within) << "slid on down " << d.slope << " degrees";
}

// Driven up to 50 km/h at full throttle in the automatic gearbox, then the
// brake pedal held: the distance to a stop, in the gear the truck got there in.
void BrakesFromFiftyDrivenUp(Drive& d, float atLeast, float atMost) {
    d.Run(1);
    d.Controls(-1, VEHICLE_CONSTRAINT::GEARBOX_AUTO);
    while (d.Speed() < 50 / 3.6f && d.time < 60) d.Step();
    ASSERT_GE(d.Speed(), 50 / 3.6f) << "never reached 50 km/h";
    Figure("gear at 50 km/h", float(d.vehicle->m_CurrentGear));
    const pm::Vec3 start = d.Position();
    d.vehicle->m_Pedal = 1;
    while (d.Speed() > 0.1f && d.time < 90) d.Step();
    const float distance = pm::Vec3Length(d.Position() - start);
    Figure("braking distance from 50 km/h (m)", distance);
    EXPECT_GE(distance, atLeast);
    EXPECT_LE(distance, atMost);
}

// --- pulling away uphill -------------------------------------------------------------------------
// Along the course's ground, up the slope.
pm::Vec3 Uphill(float slopeDegrees) {
    const float pitch = slopeDegrees * kPi / 180.0f;
    return {std::cos(pitch), std::sin(pitch), 0};
}

// Stopped nose up on the slope on the handbrake; then, as a driver restarts,
// low range, the differential lock, all-wheel drive and full throttle with
// the handbrake let go: the truck pulls away and climbs on without first
// rolling back down.
void PullsAwayUphill(Drive& d) {
    d.Controls(0, VEHICLE_CONSTRAINT::GEARBOX_NEUTRAL);
    d.vehicle->m_Handbrake = true;
    d.Run(2);
    const pm::Vec3 start = d.Position(), up = Uphill(d.slope);
    d.vehicle->m_DiffLock = true;
    d.vehicle->m_AllWheelDrive = true;
    d.vehicle->m_Handbrake = false;
    d.Controls(-1, VEHICLE_CONSTRAINT::GEARBOX_LOW);
    float back = 0;
    for (int i = 0; i < 20 * 60; ++i) {
        d.Step();
        back = std::min(back, pm::Vec3Dot(d.Position() - start, up));
    }
    const float climbed = pm::Vec3Dot(d.Position() - start, up);
    Figure("up the slope in 20 s (m)", climbed);
    Figure("furthest back down (m)", -back);
    EXPECT_GT(climbed, 10.0f) << "no restart up " << d.slope << " degrees";
    EXPECT_LT(-back, 0.3f) << "rolled back before it pulled";
}

// Pulling away up a rise at full throttle in the automatic gearbox, with
// nothing else on: the gearbox shifts up as the truck gathers speed, at least
// into `gear`, never drops back to a gear it left, and climbs at least
// `climbAtLeast` metres in 30 s.
void PullsAwayWithoutHunting(Drive& d, int gear, float climbAtLeast) {
    d.Controls(0, VEHICLE_CONSTRAINT::GEARBOX_NEUTRAL);
    d.vehicle->m_Handbrake = true;
    d.Run(2);
    const pm::Vec3 start = d.Position();
    d.vehicle->m_Handbrake = false;
    d.Controls(-1, VEHICLE_CONSTRAINT::GEARBOX_AUTO);
    int highest = 0, drops = 0;
    for (int i = 0; i < 30 * 60; ++i) {
        d.Step();
        const int gear = d.vehicle->m_CurrentGear;
        if (gear < highest) ++drops;
        highest = std::max(highest, gear);
    }
    const float climbed = pm::Vec3Dot(d.Position() - start, Uphill(d.slope));
    Figure("up the slope in 30 s (m)", climbed);
    Figure("highest gear", float(highest));
    Figure("steps spent below it after a shift", float(drops));
    EXPECT_GE(highest, gear) << "stayed in a lower gear";
    EXPECT_EQ(drops, 0) << "hunted between gears up to " << highest;
    EXPECT_GT(climbed, climbAtLeast);
}

// Full throttle from standing in the automatic gearbox on flat ground, as a
// held key soon gives it: a heavy truck pulls away smoothly, never leaping,
// and keeps gathering speed. The most it gains in any half second of the
// first five, and its speed after them.
void PullsAwaySmoothly(Drive& d, float atMostPerSecond, float speedAtLeast) {
    d.Run(1);
    d.Controls(-1, VEHICLE_CONSTRAINT::GEARBOX_AUTO);
    std::vector<float> speeds;
    for (int i = 0; i < 5 * 60; ++i) {
        d.Step();
        speeds.push_back(d.Speed());
    }
    float hardest = 0;
    for (size_t i = 30; i < speeds.size(); ++i) hardest = std::max(hardest, (speeds[i] - speeds[i - 30]) * 2);
    Figure("hardest pull over half a second (m/s2)", hardest);
    Figure("speed after 5 s (km/h)", speeds.back() * 3.6f);
    EXPECT_LE(hardest, atMostPerSecond) << "leapt away";
    EXPECT_GE(speeds.back(), speedAtLeast / 3.6f);
}

// --- reversing with the trailer --------------------------------------------------------------------
// Backing the rig in reverse at full throttle with the steering held at
// `steer` for 20 s: the trailer folds round to the drawbar's limit and the
// rig stops folding there, tractor and trailer both on their wheels.
void ReversesWithTheTrailerOnItsWheels(Drive& d, float steer) {
    gravik::TRUCK* trailer = static_cast<gravik::TRUCK*>(d.vehicle)->m_Trailer;
    ASSERT_NE(trailer, nullptr);
    d.Run(1);
    d.Controls(-1, VEHICLE_CONSTRAINT::GEARBOX_REVERSE);
    d.vehicle->m_SteeringInput = steer;
    const pm::Vec3 start = d.Position();
    float lowestUp[2] = {1, 1}, fold = 0;
    for (int i = 0; i < 20 * 60; ++i) {
        d.Step();
        const pk::Transform t[2] = {d.Chassis()->GetTransform(), trailer->GetRootBody()->GetTransform()};
        for (int k = 0; k < 2; ++k) lowestUp[k] = std::min(lowestUp[k], t[k].Rotate({0, 1, 0}).y);
        const pm::Vec3 a = t[0].Rotate({1, 0, 0}), b = t[1].Rotate({1, 0, 0});
        fold = std::max(fold, std::acos(std::clamp(a.x * b.x + a.z * b.z, -1.0f, 1.0f)) * 180 / kPi);
    }
    const float roll[2] = {std::acos(std::clamp(lowestUp[0], -1.0f, 1.0f)) * 180 / kPi,
                           std::acos(std::clamp(lowestUp[1], -1.0f, 1.0f)) * 180 / kPi};
    Figure("backed in 20 s (m)", pm::Vec3Length(d.Position() - start));
    Figure("most fold (degrees)", fold);
    Figure("most lean of the tractor (degrees)", roll[0]);
    Figure("most lean of the trailer (degrees)", roll[1]);
    EXPECT_GT(pm::Vec3Length(d.Position() - start), 3.0f) << "never backed";
    EXPECT_GT(fold, 85.0f) << "never folded round to the drawbar's limit";
    EXPECT_LT(fold, 92.0f) << "folded past the drawbar's limit";
    EXPECT_LT(roll[0], 30.0f) << "the tractor rolled over";
    EXPECT_LT(roll[1], 30.0f) << "the trailer rolled over";
}

// --- speed on the flat ---------------------------------------------------------------------------
// Full throttle from standing in the automatic gearbox across the flat
// course: the seconds to 50 km/h, the top speed reached in its 930 m, and the
// longest spell, short of 80 % of the top speed asked for, at under a fifth of
// the engine's power: a truck crawling in a gear it should have left.
void FlatOut(Drive& d, float toFiftyAtMost, float topAtLeastKmh) {
    d.Run(1);
    d.Controls(-1, VEHICLE_CONSTRAINT::GEARBOX_AUTO);
    const float start = d.time, crawlBelow = 0.8f * topAtLeastKmh / 3.6f;
    float toFifty = -1, top = 0, crawl = 0, longestCrawl = 0;
    for (int i = 0; i < 100 * 60 && d.Position().x < 460; ++i) {
        d.Step();
        const float v = d.Speed();
        if (toFifty < 0 && v >= 50 / 3.6f) toFifty = d.time - start;
        top = std::max(top, v);
        crawl = v < crawlBelow && d.vehicle->GetEngineLoad() < 0.2f ? crawl + kStep : 0;
        longestCrawl = std::max(longestCrawl, crawl);
    }
    Figure("0-50 km/h (s)", toFifty);
    Figure("top speed (km/h)", top * 3.6f);
    Figure("longest crawl at low power (s)", longestCrawl);
    EXPECT_GE(toFifty, 0.0f) << "never reached 50 km/h";
    EXPECT_LE(toFifty, toFiftyAtMost);
    EXPECT_GE(top * 3.6f, topAtLeastKmh);
    EXPECT_LE(longestCrawl, 3.0f) << "crawled in a gear at low power";
}

const GameCase kGameCases[] = {
    {"ScoutStandsOnItsSprings", "scout", Ground::Field, 0, 0, StandsOnItsSprings},
    {"ScoutReachesThirty", "scout", Ground::Field, 0, 0, [](Drive& d) { QuickToThirty(d, 12); }},
    {"ScoutCoastsToAStop", "scout", Ground::Field, 0, 0, [](Drive& d) { Coast(d, 3.0f, 45); }},
    {"ScoutHandbrakeHolds20NoseUp", "scout", Ground::Field, 20, 0, Handbrake},
    {"ScoutHandbrakeHolds20NoseDown", "scout", Ground::Field, 20, 180, Handbrake},
    {"ScoutSlidesOnItsWheelsAtFullLockFromForty", "scout", Ground::Field, 0, 0,
     [](Drive& d) { StaysOnItsWheelsAtFullLock(d, 40); }},
    {"ScoutTurnsOnItsWheelsAtFullLockFromFifteen", "scout", Ground::Field, 0, 0,
     [](Drive& d) { TurnsOnItsWheelsAtFullLock(d, 15); }},
    {"ScoutBrakesFromFifty", "scout", Ground::Field, 0, 0, [](Drive& d) { BrakesFromFifty(d, 12, 17); }},
    {"ScoutBrakesFromFiftyDrivenUpInTheAutomatic", "scout", Ground::Field, 0, 0,
     [](Drive& d) { BrakesFromFiftyDrivenUp(d, 12, 17); }},
    // Half the pedal stops the scout in twice the distance, as it does the hauler.
    {"ScoutBrakesAtHalfPedalFromFifty", "scout", Ground::Field, 0, 0, [](Drive& d) { BrakesFromFifty(d, 24, 34, 0.5f); }},
    {"ScoutStaysParked10NoseUp", "scout", Ground::Field, 10, 0, StaysParked},
    {"ScoutStaysParked10NoseDown", "scout", Ground::Field, 10, 180, StaysParked},
    {"ScoutStaysParked20NoseUp", "scout", Ground::Field, 20, 0, StaysParked},
    {"ScoutStaysParked20NoseDown", "scout", Ground::Field, 20, 180, StaysParked},
    {"HaulerStandsOnItsSprings", "hauler", Ground::Field, 0, 0, StandsOnItsSprings},
    {"HaulerStaysParked10NoseUp", "hauler", Ground::Field, 10, 0, StaysParked},
    {"HaulerStaysParked10NoseDown", "hauler", Ground::Field, 10, 180, StaysParked},
    {"HaulerStaysParked20NoseUp", "hauler", Ground::Field, 20, 0, StaysParked},
    {"HaulerStaysParked20NoseDown", "hauler", Ground::Field, 20, 180, StaysParked},
    {"HaulerSlidesOnItsWheelsAtFullLockFromThirtyFive", "hauler", Ground::Field, 0, 0,
     [](Drive& d) { StaysOnItsWheelsAtFullLock(d, 35); }},
    // A six-wheeler's tandem scrubs through a tight turn and slows it: off
    // the throttle the hauler comes to a walk, most of the way round, on the
    // circle of a real 6x6 of its size (10-11.5 m at the outer front wheel).
    {"HaulerTurnsOnItsWheelsAtFullLockFromFifteen", "hauler", Ground::Field, 0, 0,
     [](Drive& d) { TurnsOnItsWheelsAtFullLock(d, 15, 75, 11.5f); }},
    {"HaulerBrakesFromFifty", "hauler", Ground::Field, 0, 0, [](Drive& d) { BrakesFromFifty(d, 17, 25); }},
    // Half the pedal brakes with half the torque: the hauler's brakes, weaker
    // than its grip, stop it in twice the distance.
    {"HaulerBrakesAtHalfPedalFromFifty", "hauler", Ground::Field, 0, 0, [](Drive& d) { BrakesFromFifty(d, 34, 50, 0.5f); }},
    {"HaulerReachesThirty", "hauler", Ground::Field, 0, 0, [](Drive& d) { QuickToThirty(d, 12); }},
    {"HaulerPullsAwaySmoothly", "hauler+tractor", Ground::Field, 0, 0, [](Drive& d) { PullsAwaySmoothly(d, 1.5f, 10); }},
    {"HaulerCoastsToAStop", "hauler", Ground::Field, 0, 0, [](Drive& d) { Coast(d, 3.0f, 45); }},
    {"HaulerHandbrakeHolds20NoseUp", "hauler", Ground::Field, 20, 0, Handbrake},
    {"HaulerHandbrakeHolds20NoseDown", "hauler", Ground::Field, 20, 180, Handbrake},
    // The handbrake pulled while rolling forward down a slope at walking pace.
    {"ScoutHandbrakeStopsRollingDown8", "scout", Ground::Field, 8, 180, [](Drive& d) { HandbrakeStopsRollingDown(d, 1.3f); }},
    {"ScoutHandbrakeStopsRollingDown14", "scout", Ground::Field, 14, 180, [](Drive& d) { HandbrakeStopsRollingDown(d, 0.5f); }},
    {"ScoutHandbrakeStopsRollingDown20", "scout", Ground::Field, 20, 180, [](Drive& d) { HandbrakeStopsRollingDown(d, 1.3f); }},
    {"HaulerHandbrakeStopsRollingDown11", "hauler+tractor", Ground::Field, 11, 180, [](Drive& d) { HandbrakeStopsRollingDown(d, 1.3f); }},
    {"HaulerHandbrakeStopsRollingDown20", "hauler+tractor", Ground::Field, 20, 180, [](Drive& d) { HandbrakeStopsRollingDown(d, 0.9f); }},
    {"HaulerWithTrailerHandbrakeStopsRollingDown13", "hauler+tractor+trailer", Ground::Field, 13, 180, [](Drive& d) { HandbrakeStopsRollingDown(d, 1.3f); }},
    {"HaulerWithTrailerHandbrakeStopsRollingDown20", "hauler+tractor+trailer", Ground::Field, 20, 180, [](Drive& d) { HandbrakeStopsRollingDown(d, 0.5f); }},
    // Rolling backwards, the wheels lock as soon as it is pulled: the scout
    // rolling back down 20 degrees at 3 m/s stops within 1.5 m.
    {"ScoutHandbrakeStopsRollingBack20", "scout", Ground::Field, 20, 0, [](Drive& d) { HandbrakeStopsRollingDown(d, 3.0f, 1.55f); }},
    // Restarts from a stop on the steepest ground of their class.
    {"ScoutPullsAwayUp25InLowRange", "scout", Ground::Field, 25, 0, PullsAwayUphill},
    {"HaulerPullsAwayUp20InLowRange", "hauler+tractor", Ground::Field, 20, 0, PullsAwayUphill},
    {"HaulerWithTrailerPullsAwayUp12InLowRange", "hauler+tractor+trailer", Ground::Field, 12, 0, PullsAwayUphill},
    {"HaulerWithTrailerPullsAwayUp3WithoutHunting", "hauler+tractor+trailer", Ground::Field, 3, 0,
     [](Drive& d) { PullsAwayWithoutHunting(d, 2, 20); }},
    {"HaulerWithTrailerPullsAwayUp5WithoutHunting", "hauler+tractor+trailer", Ground::Field, 5, 0,
     [](Drive& d) { PullsAwayWithoutHunting(d, 2, 20); }},
    // Where first cannot reach the speed at which second pulls harder, the
    // truck stays in first: a second gear that cannot hold the speed would
    // slow its climb, or drop it back to first.
    {"HaulerWithTrailerPullsAwayUp7WithoutHunting", "hauler+tractor+trailer", Ground::Field, 7, 0,
     [](Drive& d) { PullsAwayWithoutHunting(d, 1, 90); }},
    {"HaulerWithTrailerPullsAwayUp8WithoutHunting", "hauler+tractor+trailer", Ground::Field, 8, 0,
     [](Drive& d) { PullsAwayWithoutHunting(d, 1, 84); }},
    // Backing the rig with the steering held over: the drawbar stops the fold.
    // Nose towards the near end, the rig backs across the whole course.
    {"HaulerWithTrailerReversesAtFullLockOnItsWheels", "hauler+tractor+trailer", Ground::Field, 0, 180,
     [](Drive& d) { ReversesWithTheTrailerOnItsWheels(d, 1); }},
    {"HaulerWithTrailerReversesAtFullLeftLockOnItsWheels", "hauler+tractor+trailer", Ground::Field, 0, 180,
     [](Drive& d) { ReversesWithTheTrailerOnItsWheels(d, -1); }},
    {"HaulerWithTrailerReversesAtHalfLockOnItsWheels", "hauler+tractor+trailer", Ground::Field, 0, 180,
     [](Drive& d) { ReversesWithTheTrailerOnItsWheels(d, 0.5f); }},
    // 0-50 km/h, top speed and no crawling gear.
    {"ScoutFlatOut", "scout", Ground::Field, 0, 0, [](Drive& d) { FlatOut(d, 15, 100); }},
    {"HaulerFlatOut", "hauler+tractor", Ground::Field, 0, 0, [](Drive& d) { FlatOut(d, 30, 80); }},
};

class GameDriving : public qmtest::TruckWorld, public ::testing::WithParamInterface<GameCase> {
protected:
    // The course in place of the suite's flat box.
    void DropFlatGround() {
        physicsWorld->GetWorld()->RemoveEntity(ground);
        ground->RemoveReference();
        ground = nullptr;
    }
};

TEST_P(GameDriving, AsAPlayerExpects) {
    const GameCase& c = GetParam();
    if (c.pending && !Printing()) GTEST_SKIP() << "not reached yet: " << c.pending;
    DropFlatGround();
    // The level's ground under the game's trucks.
    Course course(physicsWorld->GetWorld(), c.ground, c.slope, gravik::GROUND_FRICTION, gravik::GROUND_ROLLING_FRICTION);
    // "hauler+tractor" carries the tractor unit on its deck, as the game's
    // hauler does; "+trailer" tows the trailer on its drawbar as well.
    const std::string rig = c.truck, truckClass = rig.substr(0, rig.find('+'));
    gravik::TRUCK_SETUP setup;
    setup.m_TemplateName = truckClass;
    if (rig.find("+tractor") != std::string::npos) setup = qmtest::GameTruckSetup(truckClass);
    const pm::Matrix at = Placement(c.slope, c.heading, StandHeight(truckClass));
    gravik::TRUCK* truck = Create(setup, at);
    ASSERT_NE(truck, nullptr);
    if (rig.find("+trailer") != std::string::npos) {
        // Hitch and drawbar eye where the classes' sockets put them.
        const pm::Vec3 hitch{-4.6f, 0.9f, 0}, eye{4.8f, 0.9f, 0};
        gravik::TRUCK_SETUP towed;
        towed.m_TemplateName = "default_trailer";
        gravik::TRUCK* trailer = Create(towed, pm::MatrixTranslation(hitch.x - eye.x, -0.1f, 0) * at);
        ASSERT_NE(trailer, nullptr);
        ASSERT_TRUE(truck->AttachTrailer(trailer, nullptr, hitch, nullptr, eye, false));
    }
    // The course lies under every wheel of the rig: a wheel past its edge drops.
    for (const gravik::TRUCK* t : trucks)
        for (const VEHICLE_WHEEL* w : t->m_Wheels) {
            const pm::Vec3 p = w->m_Body->GetPosition();
            ASSERT_LT(std::max(std::fabs(p.x), std::fabs(p.z)), 480.0f) << "a wheel starts off the course";
        }
    Drive d;
    d.vehicle = truck;
    d.frame = [this] { Step(); };
    d.slope = c.slope;
    c.run(d);
    // The truck leaves the world before its course does.
    for (gravik::TRUCK* t : trucks) t->Release();
    trucks.clear();
}

INSTANTIATE_TEST_SUITE_P(GameTrucks, GameDriving, ::testing::ValuesIn(kGameCases),
                         [](const ::testing::TestParamInfo<GameCase>& info) { return std::string(info.param.name); });

// The gravel road, at the friction its class gives it, grips more than the
// meadow: the scout's full brake from 50 km/h stops it shorter there.
class RoadGrip : public GameDriving {
protected:
    // The friction the gravel road's class gives its surface.
    static void ReadRoadFriction(float* friction) {
        pugi::xml_document road;
        ASSERT_TRUE(gravik::LoadXmlFile(road, "classes/overlays/gravel_road.xml"));
        *friction = road.document_element().child("Surface").attribute("Friction").as_float();
        ASSERT_GT(*friction, 0.0f);
    }
};

TEST_F(RoadGrip, TheScoutStopsShorterOnTheGravelRoadThanOnTheMeadow) {
    float roadFriction = 0;
    ASSERT_NO_FATAL_FAILURE(ReadRoadFriction(&roadFriction));
    DropFlatGround();
    float distance[2];
    for (int i = 0; i < 2; ++i) {
        Course course(physicsWorld->GetWorld(), Ground::Field, 0, i ? roadFriction : gravik::GROUND_FRICTION,
                      gravik::GROUND_ROLLING_FRICTION);
        gravik::TRUCK* scout = Create("scout", 0, 0, StandHeight("scout"));
        ASSERT_NE(scout, nullptr);
        Drive d;
        d.vehicle = scout;
        d.frame = [this] { Step(); };
        distance[i] = BrakingDistance(d);
        for (gravik::TRUCK* t : trucks) t->Release();
        trucks.clear();
    }
    EXPECT_LT(distance[1], 0.95f * distance[0]) << "on the road " << distance[1] << " m, on the meadow " << distance[0] << " m";
}

// Full and half lock held off the throttle on the gravel road's grip and on
// the meadow's: the truck slides or ploughs on wide, never rolls over, and
// turns no harder than its tyres grip (1.1 x the tyre-ground friction, in g).
TEST_F(RoadGrip, NeitherTruckRollsOverAtFullOrHalfLock) {
    float roadFriction = 0;
    ASSERT_NO_FATAL_FAILURE(ReadRoadFriction(&roadFriction));
    DropFlatGround();
    const struct {
        const char* truck;
        float kmh;
    } cases[] = {{"scout", 30}, {"scout", 40}, {"scout", 50}, {"hauler", 30}, {"hauler", 35}, {"hauler", 40}};
    for (float ground : {roadFriction, gravik::GROUND_FRICTION})
        for (float steer : {1.0f, 0.5f})
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(c.truck) + " at " + std::to_string(int(c.kmh)) + " km/h, steering " +
                             std::to_string(steer) + ", ground friction " + std::to_string(ground));
                Course course(physicsWorld->GetWorld(), Ground::Field, 0, ground, gravik::GROUND_ROLLING_FRICTION);
                gravik::TRUCK* truck = Create(qmtest::GameTruckSetup(c.truck), Placement(0, 0, StandHeight(c.truck)));
                ASSERT_NE(truck, nullptr);
                Drive d;
                d.vehicle = truck;
                d.frame = [this] { Step(); };
                float leaned, turned, lateral;
                FullLock(d, c.kmh, &leaned, &turned, nullptr, steer, &lateral);
                const float grip = pk::CombineFrictions(ground, truck->m_Wheels[0]->m_Body->GetFriction()) * 9.81f;
                if (Printing())
                    std::printf("    %s %2.0f km/h steer %.1f mu %.2f: lean %5.1f, turned %5.1f, sideways %.2f g (%.2f x grip)\n",
                                c.truck, double(c.kmh), double(steer), double(grip / 9.81f), double(leaned),
                                double(turned), double(lateral / 9.81f), double(lateral / grip));
                EXPECT_LT(leaned, 20.0f) << "rolled over";
                EXPECT_GT(turned, 30.0f) << "did not turn";
                EXPECT_LE(lateral, 1.1f * grip) << "turned harder than its tyres grip";
                for (gravik::TRUCK* t : trucks) t->Release();
                trucks.clear();
            }
}

// How far the chassis leans from upright (degrees).
float Lean(const Drive& d) {
    return std::acos(std::clamp(d.Chassis()->GetTransform().Rotate({0, 1, 0}).y, -1.0f, 1.0f)) * 180 / kPi;
}

// The angle between where the truck points and where it goes (degrees).
float SlipAngle(const Drive& d) {
    const pm::Vec3 v = d.Chassis()->GetLinearVelocity(), f = d.Forward();
    const float speed = std::sqrt(v.x * v.x + v.z * v.z);
    if (speed < 1) return 0;
    return std::acos(std::clamp((v.x * f.x + v.z * f.z) / speed / std::sqrt(f.x * f.x + f.z * f.z), -1.0f, 1.0f)) * 180 / kPi;
}

// The steering key held for `seconds` and let go, as the cabin turns it
// into steering: it winds on at the class's steering speed, eased in by its
// responsiveness, and the wheels come back by themselves as they roll.
void TapTheSteeringKey(Drive& d, const gravik::TRUCK_TEMPLATE& t, float seconds, float* leaned, float* slipped) {
    float smoothed = 0;
    for (int i = 0; i < 4 * 60; ++i) {
        float f;
        if (float(i) < seconds * 60) {
            f = t.m_SteerSpeed;
        } else {
            float c = 0;
            for (VEHICLE_WHEEL* w : d.Wheels())
                if (w->m_SteeringAngle > 0) {
                    float rolling;
                    VEHICLE_WHEEL::GetAxle(w, &rolling);
                    c = std::max(c, w->m_FilteredLoad * std::clamp((std::fabs(rolling) - 0.2f) * 0.25f, 0.0f, 1.0f));
                }
            f = t.m_BackSteerSpeed * c * -d.vehicle->m_SteeringInput;
        }
        const float r = std::clamp(t.m_SteerResponsiveness, 0.0f, 1.0f);
        smoothed = std::fabs(f) > std::fabs(smoothed) ? r * f + (1 - r) * smoothed : f;
        d.vehicle->m_SteeringInput = std::clamp(d.vehicle->m_SteeringInput + smoothed, -1.0f, 1.0f);
        d.Step();
        *leaned = std::max(*leaned, Lean(d));
        *slipped = std::max(*slipped, SlipAngle(d));
    }
}

// At 80 km/h on the road's grip, coasting, a half-second tap of the steering
// key: the truck swerves and runs on, neither spinning (its path and its nose
// stay within 20 degrees) nor leaning past 25 degrees.
TEST_F(RoadGrip, ASteeringTapAtEightyNeitherSpinsNorRolls) {
    float roadFriction = 0;
    ASSERT_NO_FATAL_FAILURE(ReadRoadFriction(&roadFriction));
    DropFlatGround();
    for (const char* truckClass : {"scout", "hauler"})
        for (float seconds : {0.25f, 0.5f}) {
            SCOPED_TRACE(std::string(truckClass) + ", a tap of " + std::to_string(seconds) + " s");
            Course course(physicsWorld->GetWorld(), Ground::Field, 0, roadFriction, gravik::GROUND_ROLLING_FRICTION);
            gravik::TRUCK* truck = Create(qmtest::GameTruckSetup(truckClass), Placement(0, 0, StandHeight(truckClass)));
            ASSERT_NE(truck, nullptr);
            Drive d;
            d.vehicle = truck;
            d.frame = [this] { Step(); };
            d.Run(1);
            d.Controls(0, VEHICLE_CONSTRAINT::GEARBOX_NEUTRAL);
            Launch(d, 80 / 3.6f);
            float leaned = 0, slipped = 0;
            TapTheSteeringKey(d, *truck->m_Template, seconds, &leaned, &slipped);
            if (Printing())
                std::printf("    %s, tap %.2f s: lean %.1f, slip %.1f degrees, speed after %.0f km/h\n", truckClass,
                            double(seconds), double(leaned), double(slipped), double(d.Speed() * 3.6f));
            EXPECT_LT(slipped, 20.0f) << "spun";
            EXPECT_LT(leaned, 25.0f) << "rolled";
            for (gravik::TRUCK* t : trucks) t->Release();
            trucks.clear();
        }
}

// At 70 km/h, coasting, the wheels held 2 degrees over for 3 s, on a road of
// triangles as the level's road bodies are and on the field: the truck runs
// wide on its wheels, its path close to its nose. The triangles' inner edges
// are no steps: no wheel goes light on them and they slow the truck no more
// than the field does.
TEST_F(RoadGrip, ALightSteerAtSeventyOnARoadOfTrianglesNeitherSpinsNorHops) {
    float roadFriction = 0;
    ASSERT_NO_FATAL_FAILURE(ReadRoadFriction(&roadFriction));
    DropFlatGround();
    for (const char* truckClass : {"scout", "hauler"}) {
        float after[2];
        for (Ground ground : {Ground::Field, Ground::Mesh}) {
            const bool mesh = ground == Ground::Mesh;
            SCOPED_TRACE(std::string(truckClass) + (mesh ? " on triangles" : " on the field"));
            Course course(physicsWorld->GetWorld(), ground, 0, roadFriction, gravik::GROUND_ROLLING_FRICTION);
            gravik::TRUCK* truck = Create(qmtest::GameTruckSetup(truckClass), Placement(0, 0, StandHeight(truckClass)));
            ASSERT_NE(truck, nullptr);
            Drive d;
            d.vehicle = truck;
            d.frame = [this] { Step(); };
            d.Run(1);
            d.Controls(0, VEHICLE_CONSTRAINT::GEARBOX_NEUTRAL);
            Launch(d, 70 / 3.6f);
            float leaned = 0, slipped = 0, light = 0;  // light: seconds of wheels bearing under a fifth of their share
            for (int i = 0; i < 3 * 60; ++i) {
                d.vehicle->m_SteeringInput = (2 * kPi / 180) / truck->m_Wheels[0]->m_SteeringAngle;
                d.Step();
                leaned = std::max(leaned, Lean(d));
                slipped = std::max(slipped, SlipAngle(d));
                for (VEHICLE_WHEEL* w : d.Wheels()) light += w->m_FilteredLoad < 0.2f ? kStep : 0;
            }
            after[mesh] = d.Speed() * 3.6f;
            if (Printing())
                std::printf("    %s %s: lean %.1f, slip %.1f degrees, wheels light for %.2f s, %.1f km/h after\n", truckClass,
                            mesh ? "on triangles" : "on the field", double(leaned), double(slipped), double(light),
                            double(after[mesh]));
            EXPECT_LT(slipped, 6.0f) << "spun";
            EXPECT_LT(leaned, 5.0f) << "rolled";
            EXPECT_LT(light, 0.1f) << "wheels hopped";
            for (gravik::TRUCK* t : trucks) t->Release();
            trucks.clear();
        }
        EXPECT_NEAR(after[1], after[0], 1.0f) << truckClass << " slowed on the triangles' edges";
    }
}

// A step 0.15 m high across the whole way, met square at 50 km/h on the
// road's grip, coasting: the truck bumps up it and runs on, leaning less
// than 30 degrees and on its wheels after.
TEST_F(RoadGrip, AStepAcrossTheWayAtFiftyLeavesTheTruckOnItsWheels) {
    float roadFriction = 0;
    ASSERT_NO_FATAL_FAILURE(ReadRoadFriction(&roadFriction));
    DropFlatGround();
    for (const char* truckClass : {"scout", "hauler"}) {
        SCOPED_TRACE(truckClass);
        Course course(physicsWorld->GetWorld(), Ground::Box, 0, roadFriction, gravik::GROUND_ROLLING_FRICTION);
        // The raised way: its face 25 m ahead of the truck, its top 0.15 m up.
        pk::RigidBodyInfo info;
        info.motion = pk::MotionType::Fixed;
        info.collisionFilterInfo = gravik::LAYER_TERRAIN;
        info.friction = roadFriction;
        info.rollingFrictionMultiplier = gravik::GROUND_ROLLING_FRICTION;
        info.shape = pk::CreateBoxShape({200, 1, 40});
        info.transform.translation = {200 - 35, 0.15f - 1, 0};
        auto* step = new pk::RigidBody(info);
        info.shape->RemoveReference();
        physicsWorld->GetWorld()->AddEntity(step);
        gravik::TRUCK* truck = Create(qmtest::GameTruckSetup(truckClass), pm::MatrixTranslation(-60, StandHeight(truckClass), 0));
        ASSERT_NE(truck, nullptr);
        Drive d;
        d.vehicle = truck;
        d.frame = [this] { Step(); };
        d.Run(1);
        d.Controls(0, VEHICLE_CONSTRAINT::GEARBOX_NEUTRAL);
        Launch(d, 50 / 3.6f);
        float leaned = 0;
        for (int i = 0; i < 6 * 60; ++i) {
            d.Step();
            leaned = std::max(leaned, Lean(d));
        }
        if (Printing())
            std::printf("    %s: lean %.1f degrees at most, %.1f after; %.0f m on\n", truckClass, double(leaned),
                        double(Lean(d)), double(d.Position().x));
        EXPECT_GT(d.Position().x, -25.0f) << "did not get up the step";
        EXPECT_LT(leaned, 30.0f);
        EXPECT_LT(Lean(d), 5.0f) << "not on its wheels after";
        for (gravik::TRUCK* t : trucks) t->Release();
        trucks.clear();
        physicsWorld->GetWorld()->RemoveEntity(step);
        step->RemoveReference();
    }
}

// Level ground as the game builds it: 2 x 2 flat blocks of 64 m about the
// origin, their heightfields gripping by what lies at each point, every sample
// alike. The ground gives nothing under the wheels: what it grips is all.
struct LevelGround {
    gravik::QMG_FILE qmg;
    std::unique_ptr<gravik::MUDPOOL> pool;
    float surface = 0;  // the collision surface's height

    // blue: the block map's hardness (255 soft); alpha: mud spread there;
    // road: the painted road's mask; rut: every sample's rut byte.
    LevelGround(uint8_t blue, uint8_t green, uint8_t alpha, uint8_t road, uint8_t rut) {
        gravik::QMG_BLOCKS& g = qmg.blocks;
        g.blockSize = 64;
        g.minXZ[0] = g.minXZ[1] = -64;
        g.sizeXZ[0] = g.sizeXZ[1] = 128;
        g.CreateSlots(2, 2);
        qmg.materials.resize(1);
        qmg.materials[0].grass.IsExtrudable = qmg.materials[0].dirt.IsExtrudable = false;
        // A road painted on the blocks, of the gravel road's type.
        qmg.overlays.resize(1);
        pugi::xml_document type;
        EXPECT_TRUE(gravik::LoadXmlFile(type, "classes/overlays/gravel_road.xml"));
        qmg.overlays[0].type.Load(type.document_element());
        pool = std::make_unique<gravik::MUDPOOL>(g);
        for (uint32_t x = 0; x < 2; ++x)
            for (uint32_t z = 0; z < 2; ++z) {
                auto block = std::make_unique<gravik::TERRAIN_BLOCK>(&qmg);
                block->subBlocks.minXZ[0] = -64.0f + 64.0f * float(x);
                block->subBlocks.minXZ[1] = -64.0f + 64.0f * float(z);
                block->subBlocks.sizeXZ[0] = block->subBlocks.sizeXZ[1] = 64;
                for (size_t i = 0; i < size_t(gravik::BLOCK_SAMPLE_COUNT); ++i) {
                    block->blockMap[i * 4 + 0] = blue;
                    block->blockMap[i * 4 + 1] = green;
                    block->blockMap[i * 4 + 3] = alpha;
                }
                block->nOverlay = road ? 0 : gravik::NO_OVERLAY;
                block->overlayMask.fill(road);
                gravik::MUD_BLOCK& mud = pool->Block(x, z);
                mud.width = mud.height = 25;
                mud.extrudeMap.assign(625, rut);
                block->mud = &mud;
                gravik::TERRAIN_BLOCK* b = block.get();
                g.GetSlot(gravik::MakeBlockKey(x, z))->pBlock = std::move(block);
                EXPECT_TRUE(b->CreatePhysics());
            }
        surface = -gravik::HEIGHTFIELD_SINK - float(rut) / 255 * gravik::RUT_FULL_DEPTH;
    }
};

// The scout's full brake from 50 km/h on the level's ground: on the road it
// stops shorter than on the meadow, in soft dug mud far longer.
using GroundGrip = GameDriving;

TEST_F(GroundGrip, TheScoutStopsShorterOnTheRoadThanOnTheMeadowAndLongerInDeepMud) {
    DropFlatGround();
    const struct {
        const char* what;
        uint8_t blue, green, alpha, road, rut;
    } grounds[] = {
        {"meadow", 40, 0, 0, 0, 0},
        {"road", 0, 255, 0, 255, 0},
        {"mud dug 0.31 m deep", 255, 210, 255, 0, 39},
    };
    float distance[3];
    for (int i = 0; i < 3; ++i) {
        LevelGround ground(grounds[i].blue, grounds[i].green, grounds[i].alpha, grounds[i].road, grounds[i].rut);
        gravik::TRUCK* scout = Create("scout", 0, 0, ground.surface + StandHeight("scout"));
        ASSERT_NE(scout, nullptr);
        Drive d;
        d.vehicle = scout;
        d.frame = [this] { Step(); };
        distance[i] = BrakingDistance(d);
        std::printf("    %s: %.1f m\n", grounds[i].what, double(distance[i]));
        // The truck leaves the world before its ground does.
        for (gravik::TRUCK* t : trucks) t->Release();
        trucks.clear();
    }
    EXPECT_LT(distance[1], 0.95f * distance[0]) << "on the road " << distance[1] << " m, on the meadow " << distance[0] << " m";
    EXPECT_GT(distance[2], 1.5f * distance[0]) << "in the mud " << distance[2] << " m, on the meadow " << distance[0] << " m";
}

// Rolling freely at 10 km/h, a wheel presses soft mud down by its load and
// no further: the hauler's wheels, bearing 1.3 t each on a wider tyre, sink
// deeper than the scout's 0.5 t. Soft ground without mud holds them.
TEST_F(GroundGrip, ARollingWheelSinksIntoSoftMudByItsLoad) {
    DropFlatGround();
    const struct {
        const char* truck;
        uint8_t alpha;
        float atLeast, atMost;  // the deepest rut (m)
    } cases[] = {
        // 6 and 8 cm under a wheel rolling over a sample, a little less
        // where it passes between them.
        {"scout", 255, 0.04f, 0.06f},
        {"hauler", 255, 0.055f, 0.08f},
        {"scout", 0, 0.0f, 0.0f},
        {"hauler", 0, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.truck) + (c.alpha ? " on mud" : " without mud"));
        LevelGround ground(255, 210, c.alpha, 0, 0);
        gravik::TRUCK* truck = Create(c.truck, 0, 0, ground.surface + StandHeight(c.truck));
        ASSERT_NE(truck, nullptr);
        Drive d;
        d.vehicle = truck;
        d.frame = [this] { Step(); };
        d.Run(1);
        d.Controls(0, VEHICLE_CONSTRAINT::GEARBOX_AUTO);
        Launch(d, 10 / 3.6f);
        const pm::Vec3 from = d.Position();
        d.Run(2);
        EXPECT_GT(pm::Vec3Length(d.Position() - from), 3.0f) << "rolled on";
        uint8_t deepest = 0;
        for (uint32_t x = 0; x < 2; ++x)
            for (uint32_t z = 0; z < 2; ++z)
                for (uint8_t b : ground.pool->Block(x, z).extrudeMap) deepest = std::max(deepest, b);
        const float depth = float(deepest) / 255 * gravik::RUT_FULL_DEPTH;
        std::printf("    %s, mud %d: %.3f m\n", c.truck, int(c.alpha), double(depth));
        EXPECT_GE(depth, c.atLeast);
        EXPECT_LE(depth, c.atMost);
        for (gravik::TRUCK* t : trucks) t->Release();
        trucks.clear();
    }
}

}  // namespace
