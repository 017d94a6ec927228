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
    // parked 20 m ahead on the road (steering out, straight a moment, back
    // in), and straight on along it.
    struct Leg {
        int frames;
        std::initializer_list<int> keys;
    };
    // The start lock holds the pedals for the first 240 frames; then a minute.
    const Leg legs[] = {{300, {gravik::ACTION_ACCELERATE}},
                        {90, {gravik::ACTION_ACCELERATE, gravik::ACTION_TURN_LEFT}},
                        {60, {gravik::ACTION_ACCELERATE}},
                        {90, {gravik::ACTION_ACCELERATE, gravik::ACTION_TURN_RIGHT}},
                        {240 + 3600 - 540, {gravik::ACTION_ACCELERATE}}};
    gravik::QMG_BLOCKS& blocks = Terrain()->qmg.blocks;
    float worst = 0;
    int frame = 0, worstFrame = -1;
    // Held at up to 55 km/h, the speed the demo road's bends and dips are
    // laid for: flat out the hauler runs near 90.
    constexpr float kRoadSpeed = 55 / 3.6f;
    for (const Leg& leg : legs) {
        for (int i = 0; i < leg.frames; ++i, ++frame) {
            if (pm::Vec3Length(Driven()->GetRootBody()->GetLinearVelocity()) < kRoadSpeed)
                Hold(leg.keys);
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
    }
    EXPECT_LT(worst, 0.3f) << "a wheel " << worst << " m off the ground at frame " << worstFrame;
    // It did drive: past the scout and some 600 m down the road.
    EXPECT_GT(pm::Vec3Length(Position(Driven()) - start), 500.0f);
}

}  // namespace
