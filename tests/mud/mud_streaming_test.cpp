// The demo level's mud through the terrain's block streaming: a block with
// rut bytes gets its mud when it loads, becomes interactive mud in the
// trucks' rectangle, keeps its stamped mud when the trucks leave and come
// back, and drops to its bytes and stored map when it unloads.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "engine/files.h"
#include "engine/resources.h"
#include "mud/mudpool.h"
#include "physics/physics_world.h"
#include "platform/vfs/vfs.h"
#include "render/device_utils.h"
#include "terrain/terrain.h"
#include "tests/mud/mud_gl_suite.h"
#include "tests/support/gl_suite.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vfs_session.h"

using namespace gravik;

namespace {

class MudStreaming : public qmtest::MudGlSuite {
protected:
    void SetUp() override {
        MudGlSuite::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        OpenDemoLevel(nullptr, true);
        ASSERT_NE(terrain, nullptr);
    }
    // Streams with only the trucks' rectangle: around block (x, z), or none.
    void TrucksAt(int x, int z) {
        const QMG_BLOCKS& g = terrain->qmg.blocks;
        const float none[2] = {1, 1}, noneMax[2] = {0, 0};
        const float lo[2] = {g.minXZ[0] + (float(x) + 0.4f) * g.blockSize, g.minXZ[1] + (float(z) + 0.4f) * g.blockSize};
        const float hi[2] = {lo[0] + 0.2f * g.blockSize, lo[1] + 0.2f * g.blockSize};
        qmtest::LogCapture quiet;
        if (x < 0)
            terrain->UpdateBlocks(nullptr, nullptr, none, noneMax, none, noneMax);
        else
            terrain->UpdateBlocks(nullptr, nullptr, none, noneMax, lo, hi);
    }
    std::vector<uint8_t> MapTexels(pg::Texture* t) {
        pg::Image image;
        if (t->GetUsage() & pg::USAGE_RENDERTARGET) {
            pg::Texture* copy = ConvertMudmapRTToManagedTexture(dev, t, &image);
            SafeRelease(copy);
        } else {
            pg::ReadTextureImage(t, &image);
        }
        return image.data.empty() ? std::vector<uint8_t>() : image.data[0];
    }
};

TEST_F(MudStreaming, MudFollowsTheBlockThroughLoadingInteractionAndUnloading) {
    MUDPOOL& pool = *terrain->mudPool;
    const uint32_t key = MakeBlockKey(2, 2);
    MUD_BLOCK& mud = pool.Block(2, 2);
    mud.width = mud.height = 25;
    mud.extrudeMap.assign(625, 0);
    mud.extrudeMap[6 + 6 * 25] = 60;  // what the user-data file would give

    TrucksAt(2, 2);
    TERRAIN_BLOCK* block = terrain->qmg.blocks.GetResident(key);
    ASSERT_NE(block, nullptr);
    ASSERT_NE(mud.state, nullptr);
    EXPECT_EQ(block->mud, &mud);
    EXPECT_EQ(pool.InteractiveKeys(), std::vector<uint32_t>{key});
    ASSERT_NE(mud.state->phantom, nullptr);
    ASSERT_NE(mud.state->mudMap, nullptr);
    EXPECT_TRUE(mud.state->mudMap->GetUsage() & pg::USAGE_RENDERTARGET);

    // The ruts ask for mud; the next frame spreads it.
    ASSERT_EQ(terrain->qmg.spatUser, &pool);
    terrain->qmg.spatCallback(key, 18, 9, block->MinX() + 18 * block->Size() / 24, block->MinZ() + 9 * block->Size() / 24,
                              terrain->qmg.spatUser);
    {
        qmtest::LogCapture quiet;
        pool.Process(nullptr, 1.0f / 60);
    }
    EXPECT_EQ(block->blockMap[CHUNK_TEXTURE::TexelOffset(18, 9, 25) + 3], 255);
    const std::vector<uint8_t> stamped = MapTexels(mud.state->mudMap);
    ASSERT_EQ(stamped.size(), 128u * 128 * 4);
    const pm::Vec2 p = MudMapPixel(*block, block->MinX() + 18 * block->Size() / 24, block->MinZ() + 9 * block->Size() / 24);
    EXPECT_EQ(stamped[(size_t(std::lround(p.y)) * 128 + size_t(std::lround(p.x))) * 4 + 3], 0);

    // The trucks drive off: resident mud with the stamped map kept.
    TrucksAt(-1, -1);
    ASSERT_NE(terrain->qmg.blocks.GetResident(key), nullptr);
    ASSERT_NE(mud.state, nullptr);
    EXPECT_EQ(mud.state->phantom, nullptr);
    EXPECT_TRUE(pool.InteractiveKeys().empty());
    ASSERT_NE(mud.storedMudMap, nullptr);
    EXPECT_EQ(MapTexels(mud.state->mudMap), stamped);
    // And come back.
    TrucksAt(2, 2);
    EXPECT_EQ(MapTexels(mud.state->mudMap), stamped);
    EXPECT_NE(mud.state->phantom, nullptr);

    // Unloaded: the bytes and the stored map stay for the file.
    terrain->ReleaseAllBlocks(true);
    EXPECT_EQ(mud.state, nullptr);
    EXPECT_EQ(mud.extrudeMap[6 + 6 * 25], 60);
    ASSERT_NE(mud.storedMudMap, nullptr);
    EXPECT_EQ(mud.storedMudMap->image.data[0], stamped);
}

}  // namespace
