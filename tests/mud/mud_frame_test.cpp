// The mud of the demo level in a drawn frame: spread mud shows as mud over
// the grass, and a pressed track in it shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include <pugixml.hpp>

#include "engine/files.h"
#include "engine/gravik.h"
#include "engine/resources.h"
#include "mud/mudpool.h"
#include "platform/vfs/vfs.h"
#include "render/camera.h"
#include "render/device_utils.h"
#include "render/light.h"
#include "render/material.h"
#include "render/render_queue.h"
#include "render/scene.h"
#include "terrain/terrain.h"
#include "tests/mud/mud_gl_suite.h"
#include "tests/support/gl_suite.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vfs_session.h"

using namespace gravik;

namespace {

constexpr uint32_t kSize = 96;

class MudFrame : public qmtest::LitMudSuite {
protected:
    static void SetUpTestSuite() { CreateContext(kSize, kSize); }
    void SetUp() override {
        LitMudSuite::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        OpenDemoLevel(&scene, false);
        ASSERT_NE(terrain, nullptr);
        spot[0] = terrain->qmg.blocks.minXZ[0] + 150;
        spot[1] = terrain->qmg.blocks.minXZ[1] + 165;
        // The game's mud textures.
        terrain->mudPool->CreateMaterials(media.child("MediaData"));
    }
    void TearDown() override {
        terrain.reset();
        LitMudSuite::TearDown();
    }
    std::vector<uint32_t> Draw(CAMERA& camera) {
        const float iMin[2] = {spot[0] - 4, spot[1] - 4}, iMax[2] = {spot[0] + 4, spot[1] + 4};
        {
            qmtest::LogCapture quiet;  // no physics world for the blocks' bodies
            terrain->Process(1.0f / 60, camera, iMin, iMax);
        }
        RENDER_QUEUE queue(dev, false);
        queue.SetScene(&scene);
        terrain->Draw(&queue);
        queue.Sort();
        dev->BeginScene();
        dev->Clear(0, nullptr, pg::CLEAR_TARGET | pg::CLEAR_ZBUFFER | pg::CLEAR_STENCIL, 0xFFFF00FF, 1.0f, 0);
        {
            qmtest::LogCapture quiet;
            queue.Render(RENDER_PASS_OPAQUE, &camera, 0, -126, 127);
        }
        dev->EndScene();
        queue.Clear();
        return qmtest::ReadBackBuffer(dev);
    }
    // Mean of red + green + blue over the middle of the picture.
    static float MiddleBrightness(const std::vector<uint32_t>& img) {
        float sum = 0;
        int n = 0;
        for (uint32_t y = kSize * 3 / 8; y < kSize * 5 / 8; ++y)
            for (uint32_t x = kSize * 3 / 8; x < kSize * 5 / 8; ++x, ++n) {
                const uint32_t c = img[y * kSize + x];
                sum += float(((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF));
            }
        return sum / float(n);
    }
    static float MiddleGreenExcess(const std::vector<uint32_t>& img) {
        float sum = 0;
        for (uint32_t y = kSize * 3 / 8; y < kSize * 5 / 8; ++y)
            for (uint32_t x = kSize * 3 / 8; x < kSize * 5 / 8; ++x) {
                const uint32_t c = img[y * kSize + x];
                sum += float(int((c >> 8) & 0xFF) - int((c >> 16) & 0xFF));
            }
        return sum;
    }

    // Grass off the road, from the level's south-west corner.
    float spot[2] = {0, 0};
};

TEST_F(MudFrame, SpreadMudShowsOverTheGround) {
    float h = 0, n[3];
    const float at[3] = {spot[0], 0, spot[1]};
    GetTerrainHeightAndNormal(at, terrain->qmg.blocks, h, n);
    CAMERA camera;
    camera.LookAt({spot[0], h + 6, spot[1] - 6}, {spot[0], h, spot[1]}, {0, 1, 0});
    camera.SetPerspective(0.9f, 1.0f, 0.5f, terrain->farDistance);
    const std::vector<uint32_t> bare = Draw(camera);

    // The ruts ask for mud over a few metres round the spot.
    QMG_BLOCKS& g = terrain->qmg.blocks;
    int bx = 0, bz = 0;
    ASSERT_TRUE(g.GetBlockIndex(spot, bx, bz, false));
    const uint32_t key = MakeBlockKey(uint32_t(bx), uint32_t(bz));
    TERRAIN_BLOCK* block = g.GetResident(key);
    ASSERT_NE(block, nullptr);
    ASSERT_TRUE(block->interactive);
    const float step = block->Size() / 24;
    const int c0 = int((spot[0] - block->MinX()) / step), r0 = int((spot[1] - block->MinZ()) / step);
    // Grass to begin with: the dirt's weight in the ground's blend is small.
    ASSERT_LT(block->blockMap[CHUNK_TEXTURE::TexelOffset(c0, r0, BLOCK_SAMPLES) + 1], 128);
    // As wheels dig over it: a spat every metre.
    for (int dx = -3; dx <= 3; ++dx)
        for (int dz = -3; dz <= 3; ++dz)
            terrain->qmg.spatCallback(key, c0, r0, spot[0] + float(dx), spot[1] + float(dz), terrain->qmg.spatUser);
    const std::vector<uint32_t> muddy = Draw(camera);
    ASSERT_NE(terrain->mudPool->BlockOf(key)->state, nullptr);
    ASSERT_GT(terrain->mudPool->instances.size(), 0u);
    // Dark brown mud where green grass was.
    EXPECT_LT(MiddleBrightness(muddy), 0.8f * MiddleBrightness(bare));
    EXPECT_LT(MiddleGreenExcess(muddy), MiddleGreenExcess(bare));
    EXPECT_LT(MiddleGreenExcess(muddy), 0.0f);
}

}  // namespace
