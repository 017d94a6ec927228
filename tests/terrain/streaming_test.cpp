// Block streaming as the camera and the trucks move: residency, drawing
// detail, physics, stitching masks, and the references handed to objects
// and road segments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "mud/mudpool.h"
#include "render/camera.h"
#include "terrain/terrain.h"
#include "tests/support/stderr_capture.h"
#include "tests/terrain/fake_level_object.h"
#include "tests/terrain/level_builder.h"

using namespace gravik;

namespace {

using COUNTED_OBJECT = qmtest::FAKE_OBJECT;

// A level of 8 x 8 flat blocks of 64 m, all resident and cached as a
// freshly opened level's are, with a road segment on block (2, 2).
class Streaming : public ::testing::Test {
protected:
    void SetUp() override {
        QMG_BLOCKS& g = terrain.qmg.blocks;
        qmtest::BuildFlatBlocks(terrain.qmg, 8, 8);
        auto overlay = std::make_unique<TERRAIN_GEOM_OVERLAY>();
        overlay->alias = "road";
        terrain.qmg.geomOverlays.push_back(std::move(overlay));
        Block(2, 2).splineSegments.push_back({0, 0, 3});
        g.OpenResidency();
        terrain.partition->CreateCells(g);
        terrain.InitAfterLoad();
        camera.SetPerspective(1.0f, 16.0f / 9.0f, 1.0f, terrain.farDistance);
    }
    TERRAIN_BLOCK& Block(uint32_t x, uint32_t z) { return *terrain.qmg.blocks.GetResident(MakeBlockKey(x, z)); }
    COUNTED_OBJECT* AddObject(XZ_BOUNDS box) {
        auto* o = new COUNTED_OBJECT;
        o->box = box;
        terrain.partition->objects.push_back(o);
        terrain.partition->LinkObject(o, true);
        return o;
    }
    // Camera at (x, y, z) looking along +z; the visible rectangle is the
    // frustum's box, the interactive one given.
    void Update(float x, float y, float z, const float iMin[2], const float iMax[2]) {
        camera.LookAt(pm::Vec3(x, y, z), pm::Vec3(x, y, z + 100), pm::Vec3(0, 1, 0));
        const FRUSTUM frustum = camera.GetFrustum(terrain.farDistance);
        const AABB box = camera.GetFrustumAABB(terrain.farDistance);
        const float vMin[2] = {box.m_Min.x, box.m_Min.z}, vMax[2] = {box.m_Max.x, box.m_Max.z};
        terrain.UpdateBlocks(&camera, &frustum, vMin, vMax, iMin, iMax);
        terrain.UpdateSubBlockLods(camera, vMin, vMax);
    }
    void Release() { terrain.ReleaseAllBlocks(false); }

    TERRAIN terrain{nullptr, nullptr};
    CAMERA camera;
    const float none[2] = {1, 1}, noneMax[2] = {0, 0};
};

TEST_F(Streaming, AnOnlyInteractiveBlockIsResidentWithPhysicsButNotDrawn) {
    COUNTED_OBJECT* o = AddObject({400, 400, 410, 410});  // cell (3, 3): blocks 6..7
    const float lo[2] = {400, 400}, hi[2] = {401, 401};
    terrain.UpdateBlocks(nullptr, nullptr, none, noneMax, lo, hi);
    EXPECT_EQ(Block(6, 6).state, 2u);
    EXPECT_TRUE(Block(6, 6).interactive);
    EXPECT_EQ(Block(6, 7).state, 1u);
    EXPECT_EQ(o->interactive, 1);
    EXPECT_EQ(o->visible, 0);
    EXPECT_EQ(o->loaded, 2);
    const auto& cache = terrain.qmg.blocks.cache;
    EXPECT_EQ(std::count(cache.begin(), cache.end(), MakeBlockKey(6, 6)), 0);
}

TEST_F(Streaming, DrawingDetailFollowsDepthAtTheLodDistances) {
    // Block (0, 0): box y -1..16, centre (32, 7.5, 32); the camera 100 m south of it.
    camera.LookAt(pm::Vec3(32, 7.5f, -100), pm::Vec3(32, 7.5f, 0), pm::Vec3(0, 1, 0));
    const FRUSTUM frustum = camera.GetFrustum(terrain.farDistance);
    terrain.SetLodDistances(50, 132, 800);
    EXPECT_EQ(terrain.ComputeBlockState(Block(0, 0), camera, &frustum), 4u);
    terrain.SetLodDistances(50, 131.9f, 800);
    EXPECT_EQ(terrain.ComputeBlockState(Block(0, 0), camera, &frustum), 3u);
    terrain.SetLodDistances(132, 200, 800);
    EXPECT_EQ(terrain.ComputeBlockState(Block(0, 0), camera, &frustum), 5u);
    // Behind the camera: in the rectangle but outside the frustum.
    camera.LookAt(pm::Vec3(32, 7.5f, 200), pm::Vec3(32, 7.5f, 300), pm::Vec3(0, 1, 0));
    const FRUSTUM away = camera.GetFrustum(terrain.farDistance);
    EXPECT_EQ(terrain.ComputeBlockState(Block(0, 0), camera, &away), 2u);
}

TEST_F(Streaming, NeighbourMasksMarkCoarserDrawnNeighboursAndNothingBeyondTheGrid) {
    struct Case {
        uint32_t x, z, own, west, east, south, north;
        uint8_t mask;
    } cases[] = {
        {0, 0, 5, 0, 4, 0, 3, 0x2 | 0x8},  // nothing west or south of the grid
        {7, 7, 4, 3, 0, 3, 0, 0x1 | 0x4},  // nothing east or north
        {3, 3, 4, 5, 2, 1, 4, 0},          // finer, not drawn, not resident, equal
        {3, 3, 3, 3, 5, 4, 5, 0},          // the coarsest level stitches to nothing
    };
    for (const Case& c : cases) {
        for (uint32_t x = 0; x < 8; ++x)
            for (uint32_t z = 0; z < 8; ++z) Block(x, z).state = 1;
        Block(c.x, c.z).state = c.own;
        auto set = [&](int x, int z, uint32_t s) {
            if (x >= 0 && z >= 0 && x < 8 && z < 8) Block(uint32_t(x), uint32_t(z)).state = s;
        };
        set(int(c.x) - 1, int(c.z), c.west);
        set(int(c.x) + 1, int(c.z), c.east);
        set(int(c.x), int(c.z) - 1, c.south);
        set(int(c.x), int(c.z) + 1, c.north);
        EXPECT_EQ(terrain.ComputeNeighbourMask(int(c.x), int(c.z)), c.mask) << c.x << "," << c.z;
    }
}

TEST_F(Streaming, ObjectsHoldOneReferencePerWantedBlockAndLetGoWhenTheirCellsLeave) {
    COUNTED_OBJECT* near = AddObject({150, 150, 160, 160});  // cell (1, 1): blocks 2..3
    const float lo[2] = {130, 130}, hi[2] = {140, 140};         // block (2, 2) interactive
    for (int frame = 0; frame < 5; ++frame) Update(150, 30, 80, lo, hi);
    // Drawn: (2, 2), (2, 3), (3, 2), (3, 3) in view; interactive (2, 2).
    EXPECT_TRUE(near->built);
    EXPECT_EQ(near->visible, 4);
    EXPECT_EQ(near->interactive, 1);
    EXPECT_EQ(near->loaded, 4 + 4 + 1);  // repeated updates add nothing
    EXPECT_EQ(Block(2, 2).state, 5u);
    EXPECT_TRUE(Block(2, 2).interactive);

    // The trucks drive off east and the camera turns away.
    const float farLo[2] = {480, 10}, farHi[2] = {490, 20};
    for (int frame = 0; frame < 3; ++frame) {
        camera.LookAt(pm::Vec3(480, 30, 20), pm::Vec3(580, 30, 20), pm::Vec3(0, 1, 0));
        const FRUSTUM f = camera.GetFrustum(terrain.farDistance);
        const float vMin[2] = {470, 0}, vMax[2] = {511, 40};
        terrain.UpdateBlocks(&camera, &f, vMin, vMax, farLo, farHi);
    }
    EXPECT_EQ(near->loaded, 0);
    EXPECT_EQ(near->visible, 0);
    EXPECT_EQ(near->interactive, 0);
    EXPECT_FALSE(near->built);
    EXPECT_FALSE(Block(2, 2).interactive);
    EXPECT_EQ(Block(2, 2).state, 1u);
}

TEST_F(Streaming, RoadSegmentsAreCountedWhileTheirBlocksAreDrawnOrInteractive) {
    const float lo[2] = {130, 130}, hi[2] = {140, 140};
    Update(150, 30, 80, lo, hi);
    const TERRAIN_GEOM_OVERLAY& road = *terrain.qmg.geomOverlays[0];
    const TERRAIN_GEOM_OVERLAY::SEGMENT_USE* use = road.FindUse(0, 3);
    ASSERT_NE(use, nullptr);
    EXPECT_EQ(use->lod[2], 1);  // block (2, 2) drawn near
    EXPECT_EQ(use->interactive, 1);
    // Further away the block is drawn coarser: the count moves level.
    Update(150, 30, -20, lo, hi);
    EXPECT_EQ(Block(2, 2).state, 4u);
    EXPECT_EQ(use->lod[2], 0);
    EXPECT_EQ(use->lod[1], 1);
    Release();
    EXPECT_EQ(use->lod[0] + use->lod[1] + use->lod[2], 0);
    EXPECT_EQ(use->interactive, 0);
}

TEST_F(Streaming, EmptyRectanglesReleaseEveryBlockToTheCache) {
    COUNTED_OBJECT* o = AddObject({10, 10, 500, 500});
    const float lo[2] = {100, 100}, hi[2] = {300, 300};
    Update(250, 40, 10, lo, hi);
    ASSERT_GT(o->visible, 0);
    Release();
    for (uint32_t x = 0; x < 8; ++x)
        for (uint32_t z = 0; z < 8; ++z) {
            EXPECT_EQ(Block(x, z).state, 1u);
            EXPECT_FALSE(Block(x, z).interactive);
        }
    EXPECT_EQ(terrain.qmg.blocks.cache.size(), 64u);
    EXPECT_EQ(o->loaded + o->visible + o->interactive, 0);
    EXPECT_TRUE(terrain.prevVisible.Empty() && terrain.prevInteractive.Empty());
}

TEST_F(Streaming, NearBlocksGetSubBlockDetailStitchedToTheirNeighbours) {
    terrain.SetLodDistances(100, 200, 800);
    Update(150, 10, 40, none, noneMax);
    const TERRAIN_BLOCK& b = Block(2, 1);  // the camera looks north at it from block (2, 0)
    ASSERT_EQ(b.state, 5u);
    // Each 24 m (1.5 sub-blocks) of depth lowers the byte by one; bytes
    // above 252 count alike.
    EXPECT_EQ(b.SubBlockLod(1, 1), 253);  // 48 m
    EXPECT_EQ(b.SubBlockLod(1, 2), 253);  // 64 m
    EXPECT_EQ(b.SubBlockLod(1, 3), 252);  // 80 m
    const TERRAIN_BLOCK& north = Block(2, 2);
    ASSERT_GE(north.state, 4u);
    EXPECT_EQ(north.SubBlockLod(1, 0), 251);  // 96 m, across the block edge
    auto mask = [&](int sx, int sz) { return b.subBlocks.cells[size_t(sx + sz * 4) * 2 + 1] & 0xF; };
    EXPECT_EQ(mask(1, 1), 0);
    EXPECT_EQ(mask(1, 2), 0x8);
    EXPECT_EQ(mask(1, 3), 0x8);
}

TEST(TerrainLevel, DefaultDistancesAndFarLightMapSizeForBlocksOf64) {
    TERRAIN terrain(nullptr, nullptr);
    terrain.qmg.blocks.blockSize = 64;
    terrain.InitAfterLoad();
    EXPECT_NEAR(terrain.nearDistance, 110.85f, 0.01f);
    EXPECT_NEAR(terrain.midDistance, 221.71f, 0.01f);
    EXPECT_NEAR(terrain.farDistance, 886.84f, 0.01f);
    EXPECT_EQ(terrain.farLightMapSize, 928u);
}

TEST(TerrainLevel, WheelDecalsDarkenByGroundDistance) {
    struct Case {
        float d, intensity;
    } cases[] = {{FLT_MAX, 0}, {0.0f, 1}, {0.05f, 1}, {0.3f, std::sqrt(0.5f)}, {0.55f, 0}, {2.0f, 0}};
    for (const Case& c : cases) EXPECT_NEAR(WheelDecalIntensity(c.d), c.intensity, 1e-6f) << c.d;
}

TEST_F(Streaming, RaysHitResidentBlocksOnlyAndNeverFromBelow) {
    terrain.qmg.blocks.slots[0].pBlock.reset();  // block (0, 0) is not resident
    terrain.qmg.blocks.cache.erase(terrain.qmg.blocks.cache.begin());
    float distance = 1000;
    const pm::Vec3 down = pm::Vec3Normalize(pm::Vec3(0, -1, 1));
    EXPECT_FALSE(terrain.RayCast(pm::Vec3(10, 20, 0), down, distance));  // lands in block (0, 0)
    EXPECT_EQ(distance, 1000);
    EXPECT_TRUE(terrain.RayCast(pm::Vec3(100, 20, 0), down, distance));  // lands in block (1, 0)
    EXPECT_NEAR(distance, 20 * std::sqrt(2.0f), 64.0f / 24 * 1.5f);
    distance = 1000;
    EXPECT_FALSE(terrain.RayCast(pm::Vec3(100, -5, 10), pm::Vec3(0, 0, 1), distance));
    distance = 1000;
    EXPECT_FALSE(terrain.RayCast(pm::Vec3(-100, 20, -100), pm::Vec3(-1, 0, 0), distance));  // away from the level

    float height = -1, normal[3] = {0, 0, 0};
    const float point[3] = {300, 50, 300};
    GetTerrainHeightAndNormal(point, terrain.qmg.blocks, height, normal);
    EXPECT_EQ(height, 0);
    EXPECT_EQ(normal[1], 1);
}

}  // namespace

// A level of 16 x 16 flat blocks of 64 m, the camera over its south edge
// looking north: which blocks are drawn for a far plane and a LOD level.
class StreamingRange : public ::testing::Test {
protected:
    void SetUp() override {
        qmtest::BuildFlatBlocks(terrain.qmg, 16, 16);
        terrain.qmg.blocks.OpenResidency();
        terrain.partition->CreateCells(terrain.qmg.blocks);
        terrain.InitAfterLoad();
    }
    struct DRAWN {
        int blocks = 0, nearest = 0;  // drawn blocks, and those at the nearest detail
        float farthest = 0;           // the farthest near edge of a drawn block along the view
    };
    DRAWN Look(float farPlane) {
        CAMERA camera;
        camera.SetPerspective(0.7853982f, 16.0f / 9.0f, 0.1f, farPlane);
        camera.LookAt(pm::Vec3(512, 20, 8), pm::Vec3(512, 18, 108), pm::Vec3(0, 1, 0));
        {
            qmtest::LogCapture quiet;
            terrain.Process(1.0f / 60, camera, none, noneMax);
        }
        DRAWN d;
        for (uint32_t x = 0; x < 16; ++x)
            for (uint32_t z = 0; z < 16; ++z) {
                const TERRAIN_BLOCK* b = terrain.qmg.blocks.GetResident(MakeBlockKey(x, z));
                if (!b || b->state < 3) continue;
                ++d.blocks;
                if (b->state == 5) ++d.nearest;
                d.farthest = std::max(d.farthest, b->MinZ() - 8);
            }
        return d;
    }
    TERRAIN terrain{nullptr, nullptr};
    const float none[2] = {1, 1}, noneMax[2] = {0, 0};
};

TEST_F(StreamingRange, DrawnGroundEndsAtTheFarPlaneOrTheFarDistance) {
    // The far distance of 64 m blocks is 887 m; the game's far plane 512 m.
    struct Case {
        float farPlane, reach;
    } cases[] = {{300, 300}, {512, 512}, {2000, 886.84f}};
    int previous = 0;
    for (const Case& c : cases) {
        const DRAWN d = Look(c.farPlane);
        EXPECT_LE(d.farthest, c.reach) << "far plane " << c.farPlane;
        // The ground reaches to within two blocks of it.
        EXPECT_GT(d.farthest, c.reach - 128) << "far plane " << c.farPlane;
        EXPECT_GT(d.blocks, previous) << "far plane " << c.farPlane;
        previous = d.blocks;
    }
}

TEST_F(StreamingRange, LodDistanceLevelSetsTheViewDistancesAndTheMudShift) {
    struct Case {
        int level;
        float night, nearD, midD, farD;
        int32_t mudShift;
    } cases[] = {{0, 0, 44.34f, 155.20f, 665.13f, 2}, {1, 0, 110.85f, 221.71f, 886.84f, 3},
                 {2, 0, 155.20f, 487.76f, 886.84f, 4}, {1, 1, 110.85f, 221.71f, 554.27f, 3}};
    int previousNearest = -1;
    for (const Case& c : cases) {
        SetLodDistanceLevel(terrain, c.level, c.night);
        EXPECT_NEAR(terrain.nearDistance, c.nearD, 0.01f) << c.level;
        EXPECT_NEAR(terrain.midDistance, c.midD, 0.01f) << c.level;
        EXPECT_NEAR(terrain.farDistance, c.farD, 0.01f) << c.level;
        EXPECT_EQ(terrain.mudPool->lodShift, c.mudShift) << c.level;
        if (c.night != 0) continue;
        // A higher level draws more of the ground at the nearest detail.
        const DRAWN d = Look(512);
        EXPECT_GT(d.nearest, previousNearest) << c.level;
        previousNearest = d.nearest;
    }
}
