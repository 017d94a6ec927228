// What a level's blocks put on the graphics device: textures made from the
// texels in memory, and the block's own vertices where vertex texture fetch
// is off.
#include <gtest/gtest.h>

#include "platform/gfx/image.h"
#include "tests/support/gl_suite.h"
#include "tests/terrain/level_builder.h"

using namespace gravik;

namespace {

class BlockGpu : public qmtest::GlSuite<> {};

TEST_F(BlockGpu, ChunkTexturesCarryTheirTexelsAndFollowChanges) {
    auto texture = qmtest::PlainTexture(16, 16, 5);
    pg::Texture* made = texture->GetTexture(dev);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(texture->GetTexture(dev), made);  // made once
    pg::Image back;
    ASSERT_FALSE(pg::Failed(pg::ReadTextureImage(made, &back)));
    EXPECT_EQ(back.width, 16u);
    EXPECT_EQ(back.data.at(0), texture->image.data[0]);

    texture->image.data[0][0] = 0xEE;
    texture->MarkChanged();
    pg::Texture* again = texture->GetTexture(dev);
    ASSERT_NE(again, nullptr);
    ASSERT_FALSE(pg::Failed(pg::ReadTextureImage(again, &back)));
    EXPECT_EQ(back.data.at(0)[0], 0xEE);
    EXPECT_EQ(CHUNK_TEXTURE().GetTexture(nullptr), nullptr);
}

TEST_F(BlockGpu, TheGridVertexBufferHoldsTheBlocksHeights) {
    QMG_FILE qmg;
    TERRAIN_PARTITION partition;
    qmtest::BuildSmallLevel(qmg, partition);
    TERRAIN_BLOCK& block = *qmg.blocks.slots[3].pBlock;
    ASSERT_TRUE(block.CreateGridVertexBuffer(dev));
    void* data = nullptr;
    ASSERT_FALSE(pg::Failed(block.gridVertexBuffer->Lock(0, 0, &data, pg::LOCK_READONLY)));
    const float* v = static_cast<const float*>(data);
    // Vertex x x 25 + z: sample (24, 1) is vertex 601.
    EXPECT_FLOAT_EQ(v[601 * 3 + 0], 1.0f);
    EXPECT_FLOAT_EQ(v[601 * 3 + 1], 1 / 24.0f);
    EXPECT_FLOAT_EQ(v[601 * 3 + 2], block.Sample(24, 1));
    block.gridVertexBuffer->Unlock();
}

}  // namespace
