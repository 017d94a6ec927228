/*
 * Checks how level objects find their place in the terrain's grid of cells. The first test has
 * each kind of object work out its XZ bounds from its own placement data and compares them with
 * hand-made rectangles. The second looks up points in the cells, then links a truck across a
 * border and unlinks it.
 */
#include "terrain/partition.h"

#include <gtest/gtest.h>

#include <cstring>

#include "terrain/qmg_file.h"

using namespace gravik;

namespace {

TEST(LevelObjects, BoundsAroundWhatTheyStandOn) {
    TERRAIN_PARTITION partition;
    auto brand = std::make_unique<TERRAIN_MODELS_BRAND>();
    const float box[6] = {-1, 0, -2, 1, 3, 2};
    std::memcpy(brand->aabbLocal, box, sizeof(box));
    partition.modelBrands.push_back(std::move(brand));

    GLOBAL_TRUCK_DATA truck;
    truck.tmStored._41 = 10;
    truck.tmStored._43 = 20;
    GLOBAL_RIVER_DATA river;
    river.desc.curveNodes = {pm::Vec3(0, 0, 0), pm::Vec3(10, 0, 0)};
    // Half its width is added around each node: x runs from 0 - 2 to 10 + 3, z from -3 to 3.
    river.desc.riverWidths = {4, 6};
    // Without nodes the bounds stay inverted, minimum above maximum.
    GLOBAL_RIVER_DATA dry;
    GLOBAL_MODEL_DATA model;  // turned a quarter round, at (5, 0, 5)
    model.nModelBrand = 0;
    // This turn gives x' = z and z' = -x, so the brand's box spans 5 ± 2 in x and 5 ± 1 in z.
    model.tmStored._11 = 0;
    model.tmStored._13 = -1;
    model.tmStored._31 = 1;
    model.tmStored._33 = 0;
    model.tmStored._41 = 5;
    model.tmStored._43 = 5;
    GLOBAL_LOCATOR_DATA locator;
    locator.v = {pm::Vec2(0, 0), pm::Vec2(0, -5), pm::Vec2(3, 1)};
    struct Case {
        const char* what;
        GLOBAL_OBJECT_BASE* object;
        XZ_BOUNDS bounds;
    } cases[] = {
        {"truck", &truck, {6, 16, 14, 24}},
        {"river", &river, {-2, -3, 13, 3}},
        {"river without nodes", &dry, {FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX}},
        {"model", &model, {3, 4, 7, 6}},
        {"locator", &locator, {0, -5, 3, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.object->vUpdateBounds(partition);
        EXPECT_FLOAT_EQ(c.object->bounds.minX, c.bounds.minX);
        EXPECT_FLOAT_EQ(c.object->bounds.minZ, c.bounds.minZ);
        EXPECT_FLOAT_EQ(c.object->bounds.maxX, c.bounds.maxX);
        EXPECT_FLOAT_EQ(c.object->bounds.maxZ, c.bounds.maxZ);
    }
}

TEST(PartitionCells, PointsClampIntoTheCellsAndObjectsListInEveryCellTheyTouch) {
    QMG_FILE qmg;
    // A cell covers two by two blocks, 128 m a side, rounded up to 3 by 2 cells.
    qmg.blocks.CreateSlots(5, 3);  // odd counts: the last column and row get cells of their own
    qmg.blocks.blockSize = 64;
    qmg.blocks.minXZ[0] = 100;
    TERRAIN_PARTITION partition;
    partition.CreateCells(qmg.blocks);
    ASSERT_EQ(partition.width, 3u);
    ASSERT_EQ(partition.height, 2u);
    struct Case {
        float point[2];
        uint16_t cx, cz;
    } cases[] = {
        {{-1000, 10}, 0, 0}, {{100 + 128, 10}, 1, 0}, {{100 + 4 * 64 + 1, 130}, 2, 1}, {{1e9f, 1e9f}, 2, 1},
        {{NAN, 10}, 0, 0},
    };
    // A point on a border belongs to the higher cell: (228 - 100) / 128 = 1. NaN ends in cell 0.
    for (const Case& c : cases) {
        const PARTITION_CELL_INDEX cell = partition.GetCell(c.point);
        EXPECT_EQ(cell.cx, c.cx) << c.point[0];
        EXPECT_EQ(cell.cz, c.cz) << c.point[1];
    }

    auto* truck = new GLOBAL_TRUCK_DATA;  // 8 m wide across the line between cells 0 and 1
    // x from 222 to 230 crosses the border at 228; z from 56 to 64 stays in row 0.
    truck->tmStored._41 = 100 + 128 - 2;
    truck->tmStored._43 = 60;
    partition.objects.push_back(truck);
    partition.LinkObject(truck, true);
    EXPECT_EQ(partition.Cell({0, 0}).objects.size(), 1u);
    EXPECT_EQ(partition.Cell({1, 0}).objects.size(), 1u);
    EXPECT_TRUE(partition.Cell({2, 0}).objects.empty());
    partition.LinkObject(truck, false);
    EXPECT_TRUE(partition.Cell({0, 0}).objects.empty() && partition.Cell({1, 0}).objects.empty());
}

}  // namespace
