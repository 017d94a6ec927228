// The game started where the player left it driving the hauler: the hauler
// driven off its start locator along the road, on the ground all the way,
// while the scout parked ahead of it comes in with the blocks around them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "input/input_manager.h"
#include "tests/game/level_game.h"
#include "vehicles/vehicle_wheel.h"

namespace {

using gravik::GAME_INPUT_MANAGER;

std::set<uint8_t> g_Held;
bool KeyHeld(uint8_t key) { return g_Held.count(key) != 0; }

class SecondTruckDrive : public qmtest::LevelGame {
protected:
    void TearDown() override {
        g_Held.clear();
        LevelGame::TearDown();
    }
    // The keys of these actions held, none for -1.
    void Hold(std::initializer_list<int> actions) {
        g_Held.clear();
        for (int a : actions)
            if (a >= 0) g_Held.insert(GAME_INPUT_MANAGER::GetInstance()->GetKeyTable()[size_t(a)].first);
    }
};

TEST_F(SecondTruckDrive, TheHaulerDrivenAMinuteAlongTheRoadKeepsEveryWheelOnTheGround) {
    StoreUserConfig("<?xml version=\"1.0\"?>\n<UserConfig>\n\t<Default Version=\"20130604\" IsFirstLaunch=\"false\" "
                    "IsUsingSecondTruck=\"true\"/>\n</UserConfig>\n");
    StartGame();
    ASSERT_NE(GAME_INPUT_MANAGER::GetInstance(), nullptr);
    GAME_INPUT_MANAGER::GetInstance()->SetKeySource({KeyHeld, KeyHeld});
    EnterLevel();
    ASSERT_NE(Driven(), nullptr);
    ASSERT_EQ(Drive()->GetActiveTruckName(), "second");
    const pm::Vec3 start = Position(Driven());

    // The throttle held from the start; out 4 m to the left past the scout
    // parked 20 m ahead on the road, and once clear of it on along the road.
    // The legs end by where the hauler is, not by time: how quickly a loaded
    // truck pulls away is the class's, not the test's.
    pm::Matrix m0;
    Driven()->GetWorldMatrix(&m0, false);
    const pm::Vec3 ahead = pm::Vec3Normalize({m0._11, 0, m0._13}), left = pm::Vec3Normalize({m0._31, 0, m0._33});
    auto along = [&] { return pm::Vec3Dot(Position(Driven()) - start, ahead); };
    auto aside = [&] { return pm::Vec3Dot(Position(Driven()) - start, left); };
    // How much of the road's paint lies at a point, 0 to 1.
    auto RoadAt = [&](const pm::Vec3& at) {
        gravik::QMG_BLOCKS& grid = Terrain()->qmg.blocks;
        const float xz[2] = {at.x, at.z};
        const gravik::LOCKED_BLOCK locked = grid.LockBlockAt(xz);
        const gravik::TERRAIN_BLOCK* block = locked.Block();
        const float road = block ? block->GetRoadWeight(at.x, at.z) : 0.0f;
        grid.UnlockBlock(locked);
        return road;
    };
    // A driver steers for a point 12 m ahead, to the wheel angle that bends
    // the truck's path through it, and holds that angle with taps on the key:
    // off the key the wheel centres on its own. Full lock on and off would
    // swing a truck that steers tight.
    constexpr float kLookAhead = 12;
    float wheelBase = 0, lock = 0;
    {
        float front = 0, rear = 0;
        int fronts = 0, rears = 0;
        for (const gravik::VEHICLE_WHEEL* wheel : Driven()->m_Wheels) {
            if (wheel->m_SteeringAngle > 0.0f) {
                front += pm::Vec3Dot(wheel->m_Body->GetPosition(), ahead);
                ++fronts;
                lock = std::max(lock, wheel->m_SteeringAngle);
            } else {
                rear += pm::Vec3Dot(wheel->m_Body->GetPosition(), ahead);
                ++rears;
            }
        }
        ASSERT_TRUE(fronts > 0 && rears > 0 && lock > 0);
        wheelBase = std::fabs(front / float(fronts) - rear / float(rears));
    }
    // The steering key towards the wheel angle that reaches a point lying
    // `offset` m to the left, kLookAhead m ahead; -1 for none.
    auto steerFor = [&](float offset) {
        const float curvature = 2 * offset / (kLookAhead * kLookAhead);
        const float want = std::clamp(std::atan(wheelBase * curvature) / lock, -1.0f, 1.0f);
        const float now = Driven()->m_SteeringInput;
        return now < want - 0.03f ? int(gravik::ACTION_TURN_LEFT) : now > want + 0.03f ? int(gravik::ACTION_TURN_RIGHT) : -1;
    };
    // The things standing on the road beyond the scout (the ramp).
    std::vector<pm::Vec3> onRoad;
    for (const gravik::GLOBAL_OBJECT_BASE* object : Terrain()->partition->objects) {
        if (object->nType != gravik::GLOBAL_OBJECT_MODEL) continue;
        const pm::Matrix& at = static_cast<const gravik::GLOBAL_MODEL_DATA*>(object)->tmStored;
        const pm::Vec3 thing{at._41, 0, at._43};
        if (RoadAt(thing) > 0.9f) onRoad.push_back(thing);
    }
    // Where the point to steer for lies to the left, kLookAhead m ahead.
    enum Leg { Away, Past, Along };
    auto offsetFor = [&](Leg leg) {
        pm::Matrix m;
        Driven()->GetWorldMatrix(&m, false);
        const pm::Vec3 f = pm::Vec3Normalize({m._11, 0, m._13}), l = pm::Vec3Normalize({m._31, 0, m._33});
        const pm::Vec3 p = Position(Driven());
        if (leg != Along) {
            // On a line 4 m left of the road's start, beside the scout.
            const pm::Vec3 aim = start + ahead * (along() + kLookAhead) + left * (leg == Past ? 4.0f : 0.0f);
            return pm::Vec3Dot(aim - p, l);
        }
        // Along the road, round what stands on it on its left, 5 m out.
        for (const pm::Vec3& thing : onRoad) {
            const float d = pm::Vec3Dot(thing - p, f);
            if (d > -10.0f && d < 25.0f) return pm::Vec3Dot(thing - p, l) + 5.0f;
        }
        // Otherwise the middle of its paint across 12 m.
        float sum = 0, weight = 0;
        for (float o = -6; o <= 6; o += 1) {
            const float w = RoadAt(p + f * kLookAhead + l * o);
            sum += w * o;
            weight += w;
        }
        return weight > 0.1f ? sum / weight : 0.0f;
    };
    Leg leg = Away;
    // The start lock holds the pedals for the first 240 frames; then a minute.
    constexpr int kFrames = 240 + 3600;
    gravik::QMG_BLOCKS& blocks = Terrain()->qmg.blocks;
    float worst = 0;
    int worstFrame = -1;
    // Held at up to 55 km/h, the speed the demo road's bends and dips are
    // laid for: flat out the hauler runs near 90.
    constexpr float kRoadSpeed = 55 / 3.6f;
    // Through the mud hole across the road at 25 km/h, as a driver takes it.
    pm::Vec3 hole{};
    {
        std::vector<gravik::GLOBAL_LOCATOR_DATA*> locators;
        Terrain()->partition->CollectLocators(locators);
        const auto found = std::find_if(locators.begin(), locators.end(),
                                        [](const gravik::GLOBAL_LOCATOR_DATA* l) { return l->szId == "mud_hole"; });
        ASSERT_NE(found, locators.end());
        hole = {(*found)->v[0].x, 0, (*found)->v[0].y};
    }
    for (int frame = 0; frame < kFrames; ++frame) {
        if (leg == Away && frame >= 300) leg = Past;
        // Clear of the scout: the hauler's tail past its nose, out beside it.
        if (leg == Past && along() > 32.0f && aside() > 3.0f) leg = Along;
        const int steer = steerFor(offsetFor(leg));
        const pm::Vec3 at = Position(Driven());
        const float pace = pm::Vec3Length(pm::Vec3{at.x, 0, at.z} - hole) < 40 ? 25 / 3.6f : kRoadSpeed;
        const float speed = pm::Vec3Length(Driven()->GetRootBody()->GetLinearVelocity());
        const int pedal = speed < pace ? int(gravik::ACTION_ACCELERATE) : speed > pace + 1 ? int(gravik::ACTION_BRAKE) : -1;
        Hold({pedal, steer});
        Frame();
        // Once the start lock lets go of the pedals.
        if (!Drive()->IsStartCountdownDone()) continue;
        for (const gravik::VEHICLE_WHEEL* wheel : Driven()->m_Wheels) {
            const pm::Vec3 c = wheel->m_Body->GetPosition();
            float rut = 0;
            // On the ground: between the untouched surface and the bottom
            // of the rut the wheels cut in it.
            const float surface = gravik::GetTerrainHeightAndRut(blocks, c.x, c.z, &rut), bottom = c.y - wheel->m_Radius;
            const float off = std::max(bottom - surface, surface - rut - bottom);
            if (off > worst) {
                worst = off;
                worstFrame = frame;
            }
        }
    }
    EXPECT_EQ(leg, Along) << "never out past the scout";
    EXPECT_LT(worst, 0.3f) << "a wheel " << worst << " m off the ground at frame " << worstFrame;
    // It did drive: past the scout and some 600 m down the road.
    EXPECT_GT(pm::Vec3Length(Position(Driven()) - start), 500.0f);
}

}  // namespace
