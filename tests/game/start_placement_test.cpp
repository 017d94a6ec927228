// The demo level's trucks as a fresh start puts them down at their places:
// the scout driven from the first start locator, the hauler with its tractor
// unit parked at the second, the trailer parked behind it. Each stands on its
// wheels with its springs already carrying it, no body in the ground, and
// stays put once it is free to move.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "terrain/terrain_physics.h"
#include "tests/game/level_game.h"
#include "vehicles/vehicle_wheel.h"

namespace {

using gravik::TRUCK;

struct StartCase {
    const char* name;
    const char* record;  // the level's record of the truck
    enum { DRIVEN, SWITCHED_TO, LET_GO } freed;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

const StartCase kStarts[] = {
    {"ScoutDrivenFromTheFirstLocator", "first", StartCase::DRIVEN},
    {"HaulerParkedAtTheSecondThenDriven", "second", StartCase::SWITCHED_TO},
    {"TrailerParkedBehindTheHaulerThenLetGo", "trailer", StartCase::LET_GO},
};

class StartPlacement : public qmtest::LevelGame, public ::testing::WithParamInterface<StartCase> {
protected:
    // The ground the trucks meet: the collision surface under the drawn terrain.
    float Ground(float x, float z) const {
        float rut = 0;
        return gravik::GetTerrainHeightAndRut(Terrain()->qmg.blocks, x, z, &rut) - rut - gravik::HEIGHTFIELD_SINK;
    }
    // The deepest any corner of a chassis or addon body's box reaches under the ground (negative: clear of it).
    float DeepestBody(const TRUCK* t) const {
        std::vector<const pk::RigidBody*> bodies(t->GetChassis()->m_Bodies.begin(), t->GetChassis()->m_Bodies.end());
        for (const gravik::TRUCK_ADDON_MODEL* a : t->m_Addons) bodies.insert(bodies.end(), a->m_Bodies.begin(), a->m_Bodies.end());
        float deepest = -pm::kFloatMax;
        for (const pk::RigidBody* body : bodies) {
            pm::Vec3 mn, mx, corners[8];
            body->GetShape()->GetAabb(pk::Transform{}, &mn, &mx);
            gravik::AABB(mn, mx).GetCorners(corners);
            const pm::Matrix world = body->GetTransform().ToMatrix();
            for (const pm::Vec3& c : corners) {
                const pm::Vec3 p = pm::Vec3TransformCoord(c, world);
                deepest = std::max(deepest, Ground(p.x, p.z) - p.y);
            }
        }
        return deepest;
    }
    // How far each wheel's lowest point stands above the ground under it.
    std::vector<float> WheelsOffGround(const TRUCK* t) const {
        std::vector<float> off;
        for (const gravik::VEHICLE_WHEEL* w : t->m_Wheels) {
            const pm::Vec3 c = w->m_Body->GetPosition();
            off.push_back(c.y - w->m_Radius - Ground(c.x, c.z));
        }
        return off;
    }
    static pm::Vec3 ChassisAt(const TRUCK* t) { return t->GetRootBody()->GetPosition(); }
};

TEST_P(StartPlacement, TheTruckStandsOnItsWheelsAndStaysPutOnceFree) {
    const StartCase& c = GetParam();
    StartGame();
    EnterLevel();
    gravik::GLOBAL_TRUCK_DATA* record = Terrain()->partition->FindTruck(c.record);
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(record->Acquire(*Terrain()->partition));  // alive, as the blocks around hold it
    TRUCK* truck = record->truck;
    ASSERT_NE(truck, nullptr);

    // As placed: the springs carry it, so the lowest wheel is on the ground,
    // none of them in it, and no box of the chassis or an addon in it.
    const std::vector<float> placed = WheelsOffGround(truck);
    const float lowest = *std::min_element(placed.begin(), placed.end());
    EXPECT_LT(DeepestBody(truck), 0.0f) << "a body of the truck lies in the ground";
    EXPECT_NEAR(lowest, 0.0f, 0.03f) << "the lowest wheel is not on the ground";

    switch (c.freed) {
    case StartCase::DRIVEN: ASSERT_EQ(Driven(), truck); break;
    case StartCase::SWITCHED_TO: ASSERT_TRUE(Drive()->SwitchTruck(Terrain(), true)); break;
    case StartCase::LET_GO:
        // Beside the driven hauler, as a player comes to it.
        ASSERT_TRUE(Drive()->SwitchTruck(Terrain(), true));
        truck->SetPositionFixed(false);
        break;
    }
    ASSERT_FALSE(truck->m_Fixed);
    // Two seconds free, its handbrake held (the start lock, or the trailer's own).
    const pm::Vec3 start = ChassisAt(truck);
    float moved = 0, highestWheel = 0;
    for (int frame = 0; frame < 120; ++frame) {
        Frame();
        moved = std::max(moved, pm::Vec3Length(ChassisAt(truck) - start));
        for (float off : WheelsOffGround(truck)) highestWheel = std::max(highestWheel, off);
    }
    EXPECT_LT(moved, 0.05f) << "the truck settled or was thrown that far";
    EXPECT_LT(highestWheel, 0.03f) << "a wheel left the ground";
}

INSTANTIATE_TEST_SUITE_P(DemoLevel, StartPlacement, ::testing::ValuesIn(kStarts),
                         [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

}  // namespace
