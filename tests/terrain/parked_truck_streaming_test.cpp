// A truck parked on a small flat level as the streaming brings it in: its
// wheels are put down on blocks the update has not reached yet, and those
// blocks must live on as the update's own, with their bodies and mud, while
// the truck goes with its cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/files.h"
#include "engine/resources.h"
#include "mud/mudpool.h"
#include "physics/physics_world.h"
#include "platform/vfs/vfs.h"
#include "render/camera.h"
#include "render/material.h"
#include "terrain/terrain.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_vfs.h"
#include "tests/terrain/level_builder.h"
#include "vehicles/truck.h"
#include "vehicles/truck_template.h"

using namespace gravik;

namespace {

// 4 x 4 flat blocks of 64 m at height 0, encoded and none resident, as an
// opened level's are; the scout parked on block (3, 3), which lies in the
// partition cell of blocks 2..3 x 2..3 and is the last of them the update visits.
class ParkedTruckStreaming : public qmtest::TempVfsTest {
protected:
    static constexpr float kParkedX = 224, kParkedZ = 224;

    void SetUp() override {
        TempVfsTest::SetUp();
        g_UnscrambleDataFiles = true;
        ASSERT_TRUE(vfs::Mount(QM_RUN_DIR "/Media", nullptr, true)) << "the run folder has no Media/";
        ASSERT_TRUE(vfs::Mount(QM_RUN_DIR "/Media.zip", nullptr, true)) << "the run folder has no Media.zip";
        qmtest::LogCapture quiet;  // start-up lines
        physicsWorld = std::make_unique<PHYSICS_WORLD>();
        resources = std::make_unique<RESOURCES>(nullptr);
        terrain = std::make_unique<TERRAIN>(nullptr, nullptr);
        QMG_BLOCKS& g = terrain->qmg.blocks;
        qmtest::BuildFlatBlocks(terrain->qmg, 4, 4);
        terrain->qmg.materials.resize(1);
        ASSERT_TRUE(g.EncodeAll());
        for (BLOCK_RESOURCE& slot : g.slots) slot.pBlock.reset();
        terrain->partition->CreateCells(g);
        terrain->InitAfterLoad();
        camera.SetPerspective(1.0f, 16.0f / 9.0f, 1.0f, terrain->farDistance);
        pm::Matrix at = pm::MatrixIdentity();
        at._41 = kParkedX;
        at._43 = kParkedZ;
        parked = terrain->partition->AddTruck("scout", {}, "parked", at);
        ASSERT_NE(parked, nullptr);
    }
    void TearDown() override {
        terrain.reset();
        TRUCK_TEMPLATE::ReleaseTemplates();
        resources.reset();
        MODEL_MATERIAL::ClearFileCache();
        physicsWorld.reset();
        g_UnscrambleDataFiles = false;
    }

    // The camera south of the parked truck looking north at it, the trucks'
    // rectangle over the truck's cell; away: both over block (0, 0) only,
    // the camera there looking west.
    void Update(bool away = false) {
        qmtest::LogCapture quiet;
        if (away)
            camera.LookAt(pm::Vec3(20, 30, 20), pm::Vec3(-80, 30, 20), pm::Vec3(0, 1, 0));
        else
            camera.LookAt(pm::Vec3(kParkedX, 30, 100), pm::Vec3(kParkedX, 30, 200), pm::Vec3(0, 1, 0));
        const FRUSTUM frustum = camera.GetFrustum(terrain->farDistance);
        const AABB box = camera.GetFrustumAABB(terrain->farDistance);
        const float vMin[2] = {away ? 0 : box.m_Min.x, away ? 0 : box.m_Min.z};
        const float vMax[2] = {away ? 40 : box.m_Max.x, away ? 40 : box.m_Max.z};
        const float iMin[2] = {away ? 10.0f : 150.0f, away ? 10.0f : 150.0f};
        const float iMax[2] = {away ? 20.0f : 250.0f, away ? 20.0f : 250.0f};
        terrain->UpdateBlocks(&camera, &frustum, vMin, vMax, iMin, iMax);
    }
    TERRAIN_BLOCK* Resident(uint32_t x, uint32_t z) { return terrain->qmg.blocks.GetResident(MakeBlockKey(x, z)); }
    // Height of the collision surface under (x, z) by a ray from far above;
    // FLT_MAX where nothing is hit.
    float Surface(float x, float z) {
        PHYSICS_RAY_HIT hit;
        physicsWorld->CastRay({x, 100, z}, &hit, {x, -100, z}, LAYER_RAY, -1);
        return hit.m_RootCollidable ? 100 - 200 * hit.m_HitFraction : FLT_MAX;
    }

    std::unique_ptr<PHYSICS_WORLD> physicsWorld;
    std::unique_ptr<RESOURCES> resources;
    std::unique_ptr<TERRAIN> terrain;
    CAMERA camera;
    GLOBAL_TRUCK_DATA* parked = nullptr;
};

TEST_F(ParkedTruckStreaming, TheBlockATruckIsPutDownOnKeepsItsBodyThroughFiveUpdates) {
    Update();
    ASSERT_NE(parked->truck, nullptr) << "the truck was not brought in";
    TERRAIN_BLOCK* under = Resident(3, 3);
    ASSERT_NE(under, nullptr);
    for (int update = 1; update <= 5; ++update) {
        if (update > 1) Update();
        SCOPED_TRACE(update);
        // One life: the block the truck stands on is never decoded again.
        EXPECT_EQ(Resident(3, 3), under);
        for (uint32_t x = 2; x <= 3; ++x)
            for (uint32_t z = 2; z <= 3; ++z) {
                const TERRAIN_BLOCK* b = Resident(x, z);
                ASSERT_NE(b, nullptr) << x << ", " << z;
                EXPECT_TRUE(b->interactive) << x << ", " << z;
                ASSERT_NE(b->body, nullptr) << x << ", " << z;
                // The ground a wheel meets, 4 cm under the samples, away from the truck.
                EXPECT_NEAR(Surface(b->MinX() + 10, b->MinZ() + 10), -0.04f, 0.005f) << x << ", " << z;
            }
        EXPECT_TRUE(terrain->qmg.blocks.temporary.empty());
    }
    EXPECT_EQ(parked->interactive, 4);
}

TEST_F(ParkedTruckStreaming, TheParkedTruckGoesWhenItsCellLeaves) {
    for (int update = 0; update < 5; ++update) Update();
    ASSERT_NE(parked->truck, nullptr);
    // One reference for each of the four blocks of its cell on every level.
    EXPECT_EQ(parked->interactive, 4);
    EXPECT_EQ(parked->visible, 4);
    EXPECT_EQ(parked->loaded, 4 + 4 + 4);
    for (int update = 0; update < 3; ++update) Update(true);
    EXPECT_EQ(parked->loaded, 0);
    EXPECT_EQ(parked->visible, 0);
    EXPECT_EQ(parked->interactive, 0);
    EXPECT_EQ(parked->truck, nullptr);
    EXPECT_TRUE(TRUCK::GetTrucks().empty());
    EXPECT_TRUE(terrain->partition->interactiveTrucks.empty());
}

TEST_F(ParkedTruckStreaming, AMuddyBlockUnderTheTruckKeepsItsMudLinkAndGetsItBackWhenDecodedAgain) {
    // A rut of 1 m at sample (6, 6) of block (3, 3), as the player's file gives it.
    MUD_BLOCK& mud = terrain->mudPool->Block(3, 3);
    mud.width = mud.height = BLOCK_SAMPLES;
    mud.extrudeMap.assign(BLOCK_SAMPLE_COUNT, 0);
    mud.extrudeMap[6 + 6 * BLOCK_SAMPLES] = 128;
    const float rutX = 192 + 6 * 64.0f / 24, rutZ = rutX;
    const float rutSurface = -0.04f - 128 / 255.0f * 2;
    for (int update = 0; update < 5; ++update) Update();
    TERRAIN_BLOCK* under = Resident(3, 3);
    ASSERT_NE(under, nullptr);
    EXPECT_EQ(under->mud, &mud);
    ASSERT_NE(mud.state, nullptr);
    EXPECT_NE(mud.state->phantom, nullptr);
    EXPECT_NEAR(Surface(rutX, rutZ), rutSurface, 0.01f);

    // Decoded again while it stays interactive: its mud, its muddy
    // sub-blocks and its body with the rut come back.
    terrain->qmg.blocks.temporary.push_back(MakeBlockKey(3, 3));
    Update();
    under = Resident(3, 3);
    ASSERT_NE(under, nullptr);
    EXPECT_EQ(under->mud, &mud);
    EXPECT_TRUE(under->SubBlockFlags(1, 1) & SUB_BLOCK_MUDDY);
    ASSERT_NE(under->body, nullptr);
    EXPECT_NEAR(Surface(rutX, rutZ), rutSurface, 0.01f);
    EXPECT_NEAR(Surface(under->MinX() + 40, under->MinZ() + 40), -0.04f, 0.005f);
    // The truck keeps one interactive reference per block.
    EXPECT_EQ(parked->interactive, 4);
}

}  // namespace
