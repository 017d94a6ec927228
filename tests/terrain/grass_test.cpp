// Grass: how thinly each sub-block draws its tufts at its detail and the
// player's density, tufts removed under ruts (the queue drained every frame,
// points at or past the block's edges taken by its edge sub-blocks), and the
// trucks' deflectors listed per block, two at most.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "terrain/grass.h"
#include "terrain/qmg_file.h"
#include "terrain/terrain_physics.h"
#include "tests/support/stderr_capture.h"
#include "tests/terrain/level_builder.h"

using namespace gravik;

namespace {

TEST(GrassStride, ThinsWithDetailAndDensity) {
    const struct {
        uint8_t detail;
        uint32_t high, medium;
    } cases[] = {{255, 1, 2}, {254, 1, 2}, {253, 2, 4}, {252, 2, 4}, {251, 4, 8},
                 {250, 4, 8}, {249, 4, 8}, {248, 0, 0}, {120, 0, 0}, {0, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(GrassStride(c.detail, 2), c.high) << int(c.detail);
        EXPECT_EQ(GrassStride(c.detail, 1), c.medium) << int(c.detail);
        EXPECT_EQ(GrassStride(c.detail, 0), 0u) << "no grass at density 0";
    }
}

TEST(GrassSubBlock, PointsOutsideTheBlockFallToItsEdgeSubBlocks) {
    const struct {
        float p;
        int sub;
    } cases[] = {{-5, 0}, {0, 0}, {15.9f, 0}, {16, 1}, {47.9f, 2}, {63.9f, 3}, {64, 3}, {70, 3}};
    for (const auto& c : cases) EXPECT_EQ(GrassSubBlock(c.p, 0, 16), c.sub) << c.p;
}

class GrassRemoval : public ::testing::Test {
protected:
    void SetUp() override {
        DropRequests();
        qmtest::BuildFlatBlocks(qmg, 1, 1);
        block = qmg.blocks.GetResident(MakeBlockKey(0, 0));
        ASSERT_NE(block, nullptr);
        // One tuft at the middle of each sub-block's far x edge (x = 16 sx + 15.9),
        // and one more at the block's own far corner.
        auto brand = std::make_unique<TERRAIN_GRASS_BRAND>();
        brand->alias = "meadow";
        GRASS_CHUNK chunk{};
        chunk.nBrand = 0;
        chunk.nFirstInstance = 0;
        for (int sx = 0; sx < 4; ++sx)
            for (int sz = 0; sz < 4; ++sz) {
                AddTuft(*brand, 16.0f * float(sx) + 15.9f, 16.0f * float(sz) + 8);
                ++chunk.numInstances[sx * 4 + sz];
                if (sx == 3 && sz == 3) {
                    AddTuft(*brand, 63.9f, 63.9f);
                    ++chunk.numInstances[15];
                }
            }
        qmg.grassBrands.clear();
        qmg.grassBrands.push_back(std::move(brand));
        block->grassChunks = {chunk};
    }
    void TearDown() override { DropRequests(); }
    static void DropRequests() {
        std::vector<GRASS_REMOVAL_REQUEST> left;
        TakeGrassRemovals(left);
    }
    void AddTuft(TERRAIN_GRASS_BRAND& brand, float x, float z) {
        const uint8_t t[4] = {uint8_t(x / 64 * 255 + 0.5f), uint8_t(z / 64 * 255 + 0.5f), 10, 0};
        brand.instances.insert(brand.instances.end(), t, t + 4);
    }
    std::vector<int> Removed() {
        std::vector<int> out;
        const auto& bytes = qmg.grassBrands[0]->instances;
        for (size_t i = 0; i < bytes.size() / 4; ++i)
            if (bytes[i * 4 + 2] >= GRASS_REMOVED) out.push_back(int(i));
        return out;
    }

    QMG_FILE qmg;
    TERRAIN_BLOCK* block = nullptr;
};

// Every request is served once, whatever the frame: none piles up.
TEST_F(GrassRemoval, RequestsAreDrainedEveryFrame) {
    for (int i = 0; i < 50; ++i) QueueGrassRemoval(8, 8, MakeBlockKey(0, 0));
    ProcessRemoveGrass(qmg);
    std::vector<GRASS_REMOVAL_REQUEST> left;
    TakeGrassRemovals(left);
    EXPECT_TRUE(left.empty());
}

// Only tufts of the point's sub-block within 2 m (a sample's 0.8) go; the
// tuft across the sub-block border stays although it is as close.
TEST_F(GrassRemoval, RemovesTuftsNearThePointInItsSubBlock) {
    // Tuft 4 stands at (31.9, 8) in sub-block (1, 0); tuft 0 at (15.9, 8) in (0, 0).
    QueueGrassRemoval(30.5f, 8, MakeBlockKey(0, 0));
    ProcessRemoveGrass(qmg);
    EXPECT_EQ(Removed(), std::vector<int>{4});
    QueueGrassRemoval(16.0f, 8.5f, MakeBlockKey(0, 0));  // on the border: sub-block (1, 0), 16 m from tuft 4
    ProcessRemoveGrass(qmg);
    EXPECT_EQ(Removed(), std::vector<int>{4}) << "tuft 0 lies in sub-block (0, 0)";
}

// A rut right on the block's far edge, or a wheel's contact just past it,
// counts for the edge sub-block instead of reading past the sixteen counts.
TEST_F(GrassRemoval, PointsAtAndPastTheEdgesClampToTheEdgeSubBlocks) {
    QueueGrassRemoval(64.0f, 64.0f, MakeBlockKey(0, 0));
    ProcessRemoveGrass(qmg);
    EXPECT_EQ(Removed(), std::vector<int>{16}) << "the far corner's tuft";
    QueueGrassRemoval(-0.5f, 57.0f, MakeBlockKey(0, 0));  // below the block's x: sub-block (0, 3), tuft 3 at (15.9, 56)
    ProcessRemoveGrass(qmg);
    EXPECT_EQ(Removed(), std::vector<int>{16}) << "too far from tuft 3";
    QueueGrassRemoval(14.5f, 57.0f, MakeBlockKey(0, 0));
    ProcessRemoveGrass(qmg);
    EXPECT_EQ(Removed(), (std::vector<int>{3, 16}));
}

TEST_F(GrassRemoval, UnstreamedBlocksAreLoggedAndSkipped) {
    qmtest::LogCapture log;
    QueueGrassRemoval(70, 8, MakeBlockKey(1, 0));
    ProcessRemoveGrass(qmg);
    EXPECT_TRUE(Removed().empty());
    EXPECT_NE(log.Text().find("Info,Grass| Trying to remove grass from unstreamed block (1, 0) "
                              "(gravik::TERRAIN_GRASS_BRAND::ProcessRemoveGrass,469)"),
              std::string::npos);
}

}  // namespace
