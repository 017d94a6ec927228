// The game started where the player left it driving the hauler: the hauler
// driven off its start locator along the road, on the ground all the way,
// while the scout parked ahead of it comes in with the blocks around them.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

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
    void Hold(std::initializer_list<int> actions) {
        g_Held.clear();
        for (int a : actions) g_Held.insert(GAME_INPUT_MANAGER::GetInstance()->GetKeyTable()[size_t(a)].first);
    }
};

TEST_F(SecondTruckDrive, TheHaulerDrivenAMinuteAlongTheRoadKeepsEveryWheelOnTheGround) {
    StoreUserConfig("<?xml version=\"1.0\"?>\n<UserConfig>\n\t<Default Version=\"20130604\" IsFirstLaunch=\"false\" "
                    "IsUsingSecondTruck=\"true\"/>\n</UserConfig>\n");
    StartGame();
    // Frames as fast as they come: the limiter's clock sees each take 20 ms.
    int64_t now = 0;
    m_Game->SetFrameClock([&] { return now += 20000; }, [] {}, 1'000'000);
    ASSERT_NE(GAME_INPUT_MANAGER::GetInstance(), nullptr);
    GAME_INPUT_MANAGER::GetInstance()->SetKeySource({KeyHeld, KeyHeld});
    EnterLevel();
    ASSERT_NE(Driven(), nullptr);
    ASSERT_EQ(Drive()->GetActiveTruckName(), "second");
    const pm::Vec3 start = Position(Driven());

    // The throttle held from the start; out to the left past the scout
    // parked 20 m ahead on the road (steering out to a 15 degree heading,
    // straight until 3.5 m aside, back in to the road's heading), and
    // on along it, following the road. The legs end by where the hauler is, not by time:
    // how quickly a loaded truck pulls away is the class's, not the test's.
    pm::Matrix m0;
    Driven()->GetWorldMatrix(&m0, false);
    const pm::Vec3 ahead = pm::Vec3Normalize({m0._11, 0, m0._13}), left = pm::Vec3Normalize({m0._31, 0, m0._33});
    auto heading = [&] {
        pm::Matrix m;
        Driven()->GetWorldMatrix(&m, false);
        const pm::Vec3 f{m._11, 0, m._13};
        return std::atan2(pm::Vec3Dot(f, left), pm::Vec3Dot(f, ahead));
    };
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
    enum Leg { Away, Out, Across, In, Along };
    auto keysFor = [&](Leg leg) -> std::initializer_list<int> {
        static const std::initializer_list<int> straight = {gravik::ACTION_ACCELERATE};
        static const std::initializer_list<int> toLeft = {gravik::ACTION_ACCELERATE, gravik::ACTION_TURN_LEFT};
        static const std::initializer_list<int> toRight = {gravik::ACTION_ACCELERATE, gravik::ACTION_TURN_RIGHT};
        // Along the road a driver follows it: towards the side where more of
        // the road lies 12 m ahead.
        if (leg == Along) {
            pm::Matrix m;
            Driven()->GetWorldMatrix(&m, false);
            const pm::Vec3 f = pm::Vec3Normalize({m._11, 0, m._13}), l = pm::Vec3Normalize({m._31, 0, m._33});
            const pm::Vec3 p = Position(Driven()) + f * 12.0f;
            const float toLeftSide = RoadAt(p + l * 2.5f) - RoadAt(p - l * 2.5f);
            return toLeftSide > 0.1f ? toLeft : toLeftSide < -0.1f ? toRight : straight;
        }
        return leg == Out ? toLeft : leg == In ? toRight : straight;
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
    for (int frame = 0; frame < kFrames; ++frame) {
        if (leg == Away && frame >= 300) leg = Out;
        if (leg == Out && heading() > 0.26f) leg = Across;
        if (leg == Across && aside() > 3.5f) leg = In;
        if (leg == In && heading() < 0.0f) leg = Along;
        if (pm::Vec3Length(Driven()->GetRootBody()->GetLinearVelocity()) < kRoadSpeed)
            Hold(keysFor(leg));
        else
            Hold({});
        Frame();
        // Once the start lock lets go of the pedals.
        if (!Drive()->IsStartCountdownDone()) continue;
        for (const gravik::VEHICLE_WHEEL* wheel : Driven()->m_Wheels) {
            const pm::Vec3 c = wheel->m_Body->GetPosition();
            float rut = 0;
            const float ground = gravik::GetTerrainHeightAndRut(blocks, c.x, c.z, &rut) - rut;
            const float off = std::fabs(c.y - wheel->m_Radius - ground);
            if (off > worst) {
                worst = off;
                worstFrame = frame;
            }
        }
    }
    EXPECT_EQ(leg, Along) << "never back on the road's heading";
    EXPECT_LT(worst, 0.3f) << "a wheel " << worst << " m off the ground at frame " << worstFrame;
    // It did drive: past the scout and some 600 m down the road.
    EXPECT_GT(pm::Vec3Length(Position(Driven()) - start), 500.0f);
}

}  // namespace
