// Level objects coming alive in three levels as the blocks under them are
// wanted, drawn and interactive, and the partition handing those references on.
#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

#include "render/light.h"
#include "terrain/partition.h"
#include "terrain/qmg_file.h"
#include "tests/support/stderr_capture.h"
#include "tests/terrain/fake_level_object.h"

using namespace gravik;

namespace {

using qmtest::FAKE_OBJECT;

using Calls = std::vector<std::string>;

TEST(LevelObjectActivation, VisibleAndInteractiveReferencesBuildOnceAndTearDownLast) {
    TERRAIN_PARTITION p;
    FAKE_OBJECT o;
    o.AddVisible(p, true);
    EXPECT_EQ(o.calls, (Calls{"build", "show"}));
    EXPECT_EQ(o.loaded, 1);
    EXPECT_EQ(o.visible, 1);
    o.AddInteractive(p, true);  // already built: not again
    EXPECT_EQ(o.calls, (Calls{"build", "show", "physics on"}));
    o.AddVisible(p, false);  // still interactive: stays built
    EXPECT_EQ(o.calls.back(), "hide");
    EXPECT_TRUE(o.built);
    o.AddInteractive(p, false);
    EXPECT_EQ(o.calls, (Calls{"build", "show", "physics on", "hide", "physics off", "tear down"}));
    EXPECT_EQ(o.loaded, 0);
    o.AddVisible(p, false);  // nothing held: nothing happens
    EXPECT_EQ(o.calls.size(), 6u);
}

TEST(LevelObjectActivation, AFailedBuildLeavesNothingHeldAndTheNextReferenceRetries) {
    TERRAIN_PARTITION p;
    FAKE_OBJECT o;
    o.failLoads = true;
    o.AddLoaded(p, true);
    o.AddVisible(p, true);
    EXPECT_EQ(o.calls, (Calls{"build", "build"}));
    EXPECT_EQ(o.loaded, 0);
    EXPECT_EQ(o.visible, 0);
    o.failLoads = false;
    o.AddLoaded(p, true);
    o.AddLoaded(p, true);
    EXPECT_EQ(o.calls.size(), 3u);
    EXPECT_EQ(o.loaded, 2);
    o.AddLoaded(p, false);
    EXPECT_TRUE(o.built);
    o.AddLoaded(p, false);
    EXPECT_FALSE(o.built);
    EXPECT_EQ(o.calls.back(), "tear down");
}

TEST(LevelObjectActivation, LocatorDirections) {
    struct Case {
        std::vector<pm::Vec2> points;
        float dx, dz;
        bool logged;
    } cases[] = {
        {{pm::Vec2(3, 4)}, 0, 1, false},
        {{pm::Vec2(0, 0), pm::Vec2(0, -5)}, 0, -1, false},
        {{pm::Vec2(1, 1), pm::Vec2(4, 5)}, 0.6f, 0.8f, false},
        {{pm::Vec2(2, 2), pm::Vec2(2, 2)}, 0, 1, false},  // no direction between equal points
        {{pm::Vec2(0, 0), pm::Vec2(1, 0), pm::Vec2(0, 1)}, 0, 1, true},
    };
    for (const Case& c : cases) {
        GLOBAL_LOCATOR_DATA locator;
        locator.szId = "start_first";
        locator.v = c.points;
        float direction[2], position[2];
        qmtest::LogCapture log;
        locator.GetDirection(direction, position);
        EXPECT_FLOAT_EQ(direction[0], c.dx) << c.points.size();
        EXPECT_FLOAT_EQ(direction[1], c.dz) << c.points.size();
        EXPECT_EQ(position[0], c.points[0].x);
        EXPECT_EQ(position[1], c.points[0].y);
        EXPECT_EQ(qmtest::HasLine(log, "Terrain| Cant deduce direction for locator 'start_first'"), c.logged);
    }
}

TEST(LevelObjectActivation, WheelsPlacedOnTheTerrainRiseByAtMostTheirRadius) {
    struct Case {
        float y, radius, ground, placed;
    } cases[] = {
        {10, 0.5f, 9, 10},        // above the ground: stays
        {10, 0.5f, 9.8f, 10.3f},  // resting on it
        {10, 0.5f, 30, 10.5f},    // far below: lifted by the radius only
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(PlaceWheelHeight(c.y, c.radius, c.ground), c.placed) << c.ground;
}

// A grid of 64 m blocks with the partition over it; blocks are made resident
// in the state the streaming would give them.
class PartitionActivation : public ::testing::Test {
protected:
    void MakeGrid(uint32_t countX, uint32_t countZ) {
        qmg.blocks.CreateSlots(countX, countZ);
        qmg.blocks.blockSize = 64;
        partition.CreateCells(qmg.blocks);
    }
    TERRAIN_BLOCK& Resident(uint32_t x, uint32_t z, uint32_t state, bool interactive = false) {
        auto& slot = *qmg.blocks.GetSlot(MakeBlockKey(x, z));
        slot.pBlock = std::make_unique<TERRAIN_BLOCK>(&qmg);
        slot.pBlock->state = state;
        slot.pBlock->interactive = interactive;
        return *slot.pBlock;
    }
    FAKE_OBJECT* Add(XZ_BOUNDS box) {
        auto* o = new FAKE_OBJECT;
        o->box = box;
        partition.objects.push_back(o);
        partition.LinkObject(o, true);
        return o;
    }

    QMG_FILE qmg;
    TERRAIN_PARTITION partition;
};

TEST_F(PartitionActivation, AnObjectAcrossTwoCellsTakesReferencesFromTheBlocksOfBoth) {
    MakeGrid(4, 4);
    Resident(1, 0, 3);                     // drawn, cell (0, 0)
    Resident(2, 0, 2, true);               // interactive, cell (1, 0)
    Resident(3, 0, 1);                     // cached: holds nothing
    Resident(0, 0, 0);                     // locked by a point query: holds nothing
    FAKE_OBJECT* o = Add({120, 10, 136, 20});  // across x = 128
    EXPECT_EQ(partition.Cell({0, 0}).objects, std::vector<GLOBAL_OBJECT_BASE*>{o});
    EXPECT_EQ(partition.Cell({1, 0}).objects, std::vector<GLOBAL_OBJECT_BASE*>{o});
    EXPECT_EQ(o->visible, 1);
    EXPECT_EQ(o->interactive, 1);
    EXPECT_EQ(o->loaded, 4);  // each wanted block: one loaded reference besides its other one
    partition.SetBlockVisible(MakeBlockKey(1, 0), false);
    partition.SetBlockLoaded(MakeBlockKey(1, 0), false);
    partition.SetBlockInteractive(MakeBlockKey(2, 0), false);
    partition.SetBlockLoaded(MakeBlockKey(2, 0), false);
    EXPECT_EQ(o->loaded, 0);
    EXPECT_FALSE(o->built);
    partition.LinkObject(o, false);
    EXPECT_TRUE(partition.Cell({0, 0}).objects.empty());
}

// Taking an object out of a cell that never listed it, even one whose blocks
// are wanted, drawn and interactive, gives none of its references back: it
// stays built, shown and in the world by the blocks of its own cell.
TEST_F(PartitionActivation, AnObjectTakenOutOfACellThatNeverListedItKeepsItsReferences) {
    MakeGrid(4, 4);
    Resident(0, 0, 3, true);  // its own cell (0, 0)
    Resident(2, 0, 3, true);  // cell (1, 0)
    Resident(2, 2, 3, true);  // cell (1, 1)
    FAKE_OBJECT* o = Add({10, 10, 20, 20});
    ASSERT_EQ(o->loaded, 3);
    ASSERT_EQ(o->visible, 1);
    ASSERT_EQ(o->interactive, 1);
    const Calls before = o->calls;
    const PARTITION_CELL_INDEX strangers[] = {{1, 0}, {1, 1}, {0, 1}, {7, 7}};
    for (const PARTITION_CELL_INDEX cell : strangers) {
        SCOPED_TRACE(testing::Message() << "cell " << cell.cx << ", " << cell.cz);
        partition.UpdateCellObject(cell, o, false);
        EXPECT_EQ(o->loaded, 3);
        EXPECT_EQ(o->visible, 1);
        EXPECT_EQ(o->interactive, 1);
        EXPECT_EQ(o->calls, before);
        EXPECT_EQ(partition.Cell({0, 0}).objects, std::vector<GLOBAL_OBJECT_BASE*>{o});
    }
    // Its own cell gives back all, once.
    partition.UpdateCellObject({0, 0}, o, false);
    partition.UpdateCellObject({0, 0}, o, false);
    EXPECT_EQ(o->loaded, 0);
    EXPECT_EQ(o->visible, 0);
    EXPECT_EQ(o->interactive, 0);
    EXPECT_FALSE(o->built);
}

TEST_F(PartitionActivation, OddBlockCountsMapTheLastBlocksIntoCellsOfTheirOwn) {
    struct Case {
        uint32_t countX, countZ, width, height;
    } cases[] = {{5, 3, 3, 2}, {1, 1, 1, 1}, {2, 7, 1, 4}};
    for (const Case& c : cases) {
        QMG_FILE grid;
        grid.blocks.CreateSlots(c.countX, c.countZ);
        grid.blocks.blockSize = 64;
        TERRAIN_PARTITION p;
        p.CreateCells(grid.blocks);
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
        auto* o = new FAKE_OBJECT;
        const float edge = 64.0f * float(c.countX) - 1, far = 64.0f * float(c.countZ) - 1;
        o->box = {edge, far, edge, far};
        p.objects.push_back(o);
        p.LinkObject(o, true);
        // The last block's cell lists it; a key beyond the grid reaches nothing.
        p.SetBlockLoaded(MakeBlockKey(c.countX - 1, c.countZ - 1), true);
        EXPECT_EQ(o->loaded, 1);
        p.SetBlockLoaded(MakeBlockKey(c.countX + 1, c.countZ), true);
        p.SetBlockLoaded(MakeBlockKey(0xFFFF, 0xFFFF), true);
        EXPECT_EQ(o->loaded, 1);
    }
}

// A truck whose stored transform follows a path, one step per update.
class MOVING_TRUCK : public GLOBAL_TRUCK_DATA {
public:
    bool vLoad(TERRAIN_PARTITION&, bool on) override {
        if (!on) ++tearDowns;
        return true;
    }
    void vStoreTransform() override { tmStored._41 += 40; }
    int tearDowns = 0;
};

TEST_F(PartitionActivation, TrucksEnterNewCellsBeforeLeavingOldOnes) {
    MakeGrid(8, 2);
    for (uint32_t x = 0; x < 8; ++x) Resident(x, 0, 2, true);
    auto* truck = new MOVING_TRUCK;
    truck->tmStored._41 = 20;
    truck->tmStored._43 = 20;
    partition.objects.push_back(truck);
    partition.LinkObject(truck, true);
    ASSERT_EQ(partition.interactiveTrucks, std::vector<GLOBAL_TRUCK_DATA*>{truck});
    ASSERT_EQ(truck->interactive, 2);
    for (int frame = 0; frame < 10; ++frame) {
        partition.Process();
        EXPECT_GT(truck->loaded, 0);
        EXPECT_GT(truck->interactive, 0);
    }
    EXPECT_EQ(truck->tearDowns, 0);
    // At x = 420 it stands in cell 3 (384..512) only.
    EXPECT_EQ(partition.Cell({3, 0}).objects, std::vector<GLOBAL_OBJECT_BASE*>{truck});
    EXPECT_TRUE(partition.Cell({0, 0}).objects.empty() && partition.Cell({1, 0}).objects.empty());
    EXPECT_EQ(truck->interactive, 2);
}

// A truck's record moves between its filings (the save stores every live
// pose; a pose past any number clamps into another cell): removed, it leaves
// exactly the cells it was listed in, and its neighbours keep theirs.
TEST_F(PartitionActivation, ARemovedTruckLeavesTheCellsItWasListedIn) {
    MakeGrid(8, 2);
    for (uint32_t x = 0; x < 8; ++x) Resident(x, 0, 2, true);
    FAKE_OBJECT* neighbour = Add({10, 10, 500, 30});  // across cells 0-3
    struct Case {
        float from, to;
    } cases[] = {{20, 420}, {420, 20}, {420, NAN}, {150, 1e30f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        auto* truck = new MOVING_TRUCK;
        truck->szName = "hauler";
        truck->tmStored._41 = c.from;
        truck->tmStored._43 = 20;
        partition.objects.push_back(truck);
        partition.LinkObject(truck, true);
        truck->tmStored._41 = c.to;
        ASSERT_TRUE(partition.RemoveTruck("hauler"));
        for (uint16_t cx = 0; cx < 4; ++cx)
            EXPECT_EQ(partition.Cell({cx, 0}).objects, std::vector<GLOBAL_OBJECT_BASE*>{neighbour}) << cx;
        EXPECT_TRUE(partition.interactiveTrucks.empty());
        EXPECT_EQ(neighbour->interactive, 8);  // two wanted blocks a cell, as before
    }
}

TEST_F(PartitionActivation, StaticLightsInALargeBoxAreAllRemovedOnce) {
    MakeGrid(8, 8);
    auto light = [&](float x, float z) {
        auto* l = new LIGHT(pm::Color(1, 1, 1, 1), pm::Vec3(x, 0, z), pm::Vec3(0, -1, 0), 1, 10, 0, 0);
        partition.AddStaticLight(l);
        return l;
    };
    light(10, 10);
    light(130, 10);   // straddles cells 0 and 1
    light(300, 300);
    light(500, 100);  // far from the box's centre cell
    LIGHT* outside = light(500, 500);
    std::vector<LIGHT*> found;
    const float lo[2] = {0, 0}, hi[2] = {512, 512};
    partition.GetStaticLightsInRect(found, lo, hi);
    EXPECT_EQ(found.size(), 5u);  // once each though some lie in several cells

    const float box[6] = {0, -100, 0, 510, 100, 400};
    partition.RemoveStaticLightsInBox(box);
    EXPECT_EQ(partition.staticLights, std::vector<LIGHT*>{outside});
    for (const PARTITION_CELL& cell : partition.cells)
        for (LIGHT* l : cell.lights) EXPECT_EQ(l, outside);
}

// A river whose map covers x in [0, 50): water at 2 m inside; outside the
// sampler leaves 0 and says so.
class FAKE_RIVER : public GLOBAL_RIVER_DATA {
public:
    bool SampleWaterHeight(const pm::Vec3& point, float& height) const override {
        height = 0;
        if (point.x < 0 || point.x >= 50) return false;
        height = 2;
        return true;
    }
};

TEST_F(PartitionActivation, WaterHeightComesOnlyFromRiversWhoseMapHoldsThePoint) {
    MakeGrid(4, 4);
    auto* river = new FAKE_RIVER;
    river->desc.curveNodes = {pm::Vec3(0, 0, 10), pm::Vec3(100, 0, 10)};
    river->desc.riverWidths = {10, 10};
    partition.objects.push_back(river);
    partition.LinkObject(river, true);
    EXPECT_FLOAT_EQ(partition.GetWaterHeight(pm::Vec3(20, -3, 10)), 2);
    // Dry ground below y = 0 beside the river is not under water.
    EXPECT_EQ(partition.GetWaterHeight(pm::Vec3(80, -3, 10)), -FLT_MAX);
    EXPECT_EQ(partition.GetWaterHeight(pm::Vec3(200, -3, 200)), -FLT_MAX);  // no river in the cell
}

TEST_F(PartitionActivation, RunTimeAdditionsAreLinkedAndBadOnesRefused) {
    MakeGrid(4, 4);
    qmtest::LogCapture log;
    EXPECT_EQ(partition.AddModel("no_such_brand", pm::MatrixIdentity()), nullptr);
    GLOBAL_RIVER_DATA::DESC bad;
    bad.curveNodes = {pm::Vec3(0, 0, 0)};
    EXPECT_EQ(partition.AddRiver(bad), nullptr);
    EXPECT_TRUE(partition.objects.empty());
    EXPECT_TRUE(qmtest::HasLine(log.Lines(), "Terrain| Cant add Model : missing brand no_such_brand"));

    GLOBAL_LOCATOR_DATA* start = partition.AddLocator("start_second", {pm::Vec2(200, 200)});
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(partition.Cell({1, 1}).objects, std::vector<GLOBAL_OBJECT_BASE*>{start});
    pm::Matrix at = pm::MatrixIdentity();
    at._41 = 150;
    GLOBAL_TRUCK_DATA* truck = partition.AddTruck("truck_a", {}, "mine", at);
    ASSERT_NE(truck, nullptr);
    EXPECT_EQ(partition.Cell({1, 0}).objects, std::vector<GLOBAL_OBJECT_BASE*>{truck});
    EXPECT_EQ(partition.objects.size(), 2u);
}

}  // namespace
