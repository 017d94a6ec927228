// The mud surface's drawing: which muddy sub-blocks are queued, with which
// index set and material, and the per-variant parameters of "Quagmor/MudPool"
// compiled from the run folder's shaders.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <memory>
#include <vector>

#include "engine/files.h"
#include "engine/resources.h"
#include "mud/mudpool.h"
#include "mud/mudpool_material.h"
#include "platform/vfs/vfs.h"
#include "render/device_utils.h"
#include "render/effect_variant.h"
#include "render/render_queue.h"
#include "render/renderer.h"
#include "terrain/terrain.h"
#include "terrain/terrain_grid.h"
#include "tests/mud/mud_fixture.h"
#include "tests/mud/mud_gl_suite.h"
#include "tests/support/gl_suite.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/vfs_session.h"

using namespace gravik;

namespace {

// Checks the choice of how a muddy sub-block is drawn first as a plain function, then through a
// real pool, queue and materials. The fixture activates mud on one block, and each test rewrites
// that block's detail bytes, flags, state or overlay before rendering again. Every render empties
// the queue first, so counts and item indices describe the latest call alone. This key is both
// what the pool activates and what a queued instance must report.
const uint32_t kKey = MakeBlockKey(0, 0);

// The drawn rows fit one rule: the set is lod - 248 + (shift - 3), held to 2..4, and parallax
// comes only with set 4. Detail 252 gives 4 at shift 3 but 3 at shift 2; 250 at shift 4 gives 3;
// 255 at shift 3 would give 7 and is held to 4.
TEST(MudDrawChoice, DetailAndShiftGiveTheIndexSetAndParallax) {
    struct Case {
        uint8_t lod;
        int32_t shift;
        bool draw;
        int set;
        bool noParallax;
    } cases[] = {
        {248, 3, false, 2, true}, {0, 3, false, 2, true},
        {249, 3, true, 2, true},  {250, 3, true, 2, true}, {251, 3, true, 3, true},
        {252, 3, true, 4, false}, {255, 3, true, 4, false},
        {252, 2, true, 3, true},  {253, 2, true, 4, false},
        {250, 4, true, 3, true},  {251, 4, true, 4, false},
    };
    for (const Case& c : cases) {
        const MUD_SUBBLOCK_DRAW d = ChooseMudSubBlockDraw(c.lod, c.shift);
        // The detail is widened to int because a uint8_t would stream as a character.
        EXPECT_EQ(d.draw, c.draw) << int(c.lod) << " shift " << c.shift;
        // For a sub-block that is not drawn the set and parallax are not compared, so those
        // columns carry no expectation in the false rows.
        if (!c.draw) continue;
        EXPECT_EQ(d.indexSet, c.set) << int(c.lod) << " shift " << c.shift;
        EXPECT_EQ(d.noParallax, c.noParallax) << int(c.lod) << " shift " << c.shift;
    }
}

class MudDraw : public qmtest::MudGlSuite {
protected:
    void SetUp() override {
        MudGlSuite::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so it has to be
        // checked again here.
        ASSERT_FALSE(HasFatalFailure());
        savedWater = g_WaterQuality;
        ASSERT_TRUE(CreateTerrainGridGeometry(dev));
        level = std::make_unique<qmtest::MUD_LEVEL>(2, dev);
        {
            qmtest::LogCapture quiet;
            Pool().CreateMaterials(media.child("MediaData"));
            ASSERT_TRUE(Pool().AddActiveMud(kKey));
        }
        queue = std::make_unique<RENDER_QUEUE>(dev, false);
        TERRAIN_BLOCK& b = level->Block(0);
        // Elements 1 and 3 become 3 and the others 0, matching the 0 to 3 sub-block indices
        // OneMuddy walks.
        std::fill(std::begin(b.lodRect), std::end(b.lodRect), 0);
        b.lodRect[1] = b.lodRect[3] = 3;
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the queue, then the level, then the grid geometry created
        // before both.
        queue.reset();
        level.reset();
        ReleaseTerrainGridGeometry();
        g_WaterQuality = savedWater;
        MudGlSuite::TearDown();
    }
    MUDPOOL& Pool() { return *level->pool; }
    // One muddy sub-block at (sx, sz) with the detail byte; the rest bare.
    void OneMuddy(int sx, int sz, uint8_t lod) {
        TERRAIN_BLOCK& b = level->Block(0);
        for (int x = 0; x < 4; ++x)
            for (int z = 0; z < 4; ++z) {
                // Bare sub-blocks get the finest detail, so only the missing flag can keep them
                // out of the queue. Rewriting all 16 also removes mud left by an earlier call.
                b.SetSubBlockLod(x, z, 255);
                b.SubBlockFlags(x, z) = 0;
            }
        b.SetSubBlockLod(sx, sz, lod);
        b.SubBlockFlags(sx, sz) = SUB_BLOCK_MUDDY;
    }
    uint32_t Render() {
        queue->Clear();
        STREAM_RECT all;
        all.xMin = all.zMin = all.zMax = 0;
        all.xMax = 1;
        qmtest::LogCapture quiet;  // the first variants compile
        Pool().Render(queue.get(), all);
        return queue->m_ItemCount;
    }

    std::unique_ptr<qmtest::MUD_LEVEL> level;
    std::unique_ptr<RENDER_QUEUE> queue;
    // TearDown writes this back even if SetUp stopped before saving the real value.
    int32_t savedWater = 1;
};

TEST_F(MudDraw, OnlyNearMuddySubBlocksOfBlocksDrawnInDetailAreQueued) {
    OneMuddy(2, 1, 252);
    ASSERT_EQ(Render(), 1u);
    const RENDER_ITEM& item = queue->m_Items[0];
    ASSERT_EQ(Pool().instances.size(), 1u);
    const MUD_SUBBLOCK_INSTANCE& inst = Pool().instances[0];
    // Sub-blocks are 16 units wide, so (2, 1) starts at 2 * 16 = 32 and 1 * 16 = 16.
    EXPECT_EQ(inst.originX, 32);
    EXPECT_EQ(inst.originZ, 16);
    EXPECT_EQ(inst.sizeX, 16);
    EXPECT_EQ(inst.key, kKey);
    EXPECT_EQ(item.userData, 0u);
    EXPECT_EQ(item.layer, 20);
    EXPECT_EQ(item.material, Pool().Material(false, false));
    EXPECT_NE(item.effect, nullptr);
    const TERRAIN_GRID_FAMILY& family = GetTerrainGridGeometry().family128;
    EXPECT_EQ(item.indexBuffer, family.sets[4].buffers[0]);
    EXPECT_EQ(item.vertexBuffer, family.vertices);

    OneMuddy(2, 1, 248);
    EXPECT_EQ(Render(), 0u);
    OneMuddy(2, 1, 251);
    ASSERT_EQ(Render(), 1u);
    EXPECT_EQ(queue->m_Items[0].material, Pool().Material(false, true));
    EXPECT_EQ(queue->m_Items[0].indexBuffer, family.sets[3].buffers[0]);
    // Bare sub-blocks and far blocks draw nothing.
    level->Block(0).SubBlockFlags(2, 1) = 0;
    EXPECT_EQ(Render(), 0u);
    // Restores the flag cleared above and uses the finest detail, leaving the block's state as the
    // only reason to draw nothing: 3 is refused, 4 is drawn.
    OneMuddy(2, 1, 255);
    level->Block(0).state = 3;
    EXPECT_EQ(Render(), 0u);
    level->Block(0).state = 4;
    EXPECT_EQ(Render(), 1u);
    // A road block takes the overlay pair.
    level->Block(0).nOverlay = 0;
    // An nOverlay of 0 already selects the overlay materials; it does not mean "no overlay".
    EXPECT_EQ(Render(), 1u);
    EXPECT_EQ(queue->m_Items[0].material, Pool().Material(true, false));
}

TEST_F(MudDraw, WaterQualityZeroLeavesEveryMaterialWithoutParallax) {
    OneMuddy(0, 0, 255);
    // Rendering at quality 1 first proves the flag was set, so the later checks show it being
    // cleared.
    g_WaterQuality = 1;
    Render();
    EXPECT_EQ(Pool().Material(false, false)->m_Flags, GMF_USE_PARALLAX);
    g_WaterQuality = 0;
    // Details 249 to 255 cover both sides of the parallax switch, so the near and the far material
    // are each drawn at quality 0.
    for (int lod = 249; lod <= 255; ++lod) {
        OneMuddy(0, 0, uint8_t(lod));
        Render();
    }
    level->Block(0).nOverlay = 0;
    Render();
    for (bool overlay : {false, true})
        for (bool far : {false, true}) EXPECT_FALSE(Pool().Material(overlay, far)->m_Flags & GMF_USE_PARALLAX);
}

TEST_F(MudDraw, EveryEffectVariantGetsTheMudTextures) {
    MUDPOOL_MATERIAL* nearMaterial = Pool().Material(false, false);
    ASSERT_NE(nearMaterial->mudTexture, nullptr) << "the media's mud textures";
    ASSERT_NE(nearMaterial->flatMudTexture, nullptr);
    // Two sub-blocks of one block, one drawn with parallax and one without.
    TERRAIN_BLOCK& b = level->Block(0);
    OneMuddy(0, 0, 255);
    // Must follow OneMuddy, which clears every other sub-block's flag.
    b.SetSubBlockLod(1, 0, 251);
    b.SubBlockFlags(1, 0) = SUB_BLOCK_MUDDY;
    ASSERT_EQ(Render(), 2u);
    const RENDER_ITEM& a = queue->m_Items[0];
    const RENDER_ITEM& c = queue->m_Items[1];
    // With a shared effect the second SetDrawParameters would overwrite the first, and the loop
    // would inspect the same parameters twice.
    ASSERT_NE(a.effect, c.effect);
    a.material->SetDrawParameters(a.effect, nullptr, a.userData);
    c.material->SetDrawParameters(c.effect, nullptr, c.userData);
    for (const RENDER_ITEM* item : {&a, &c}) {
        pg::Effect* fx = item->effect->m_Effect;
        pg::BaseTexture* mud = nullptr;
        ASSERT_EQ(fx->GetTexture(fx->GetParameterByName(nullptr, "g_txMudDiffuse"), &mud), pg::kOk);
        // Both items are compared with the near material's texture, so the material without
        // parallax must use the same one.
        EXPECT_EQ(mud, nearMaterial->mudTexture->m_Texture);
        SafeRelease(mud);
        pg::BaseTexture* map = nullptr;
        ASSERT_EQ(fx->GetTexture(fx->GetParameterByName(nullptr, "g_txMudMap"), &map), pg::kOk);
        EXPECT_EQ(map, Pool().Block(0, 0).state->mudMap);
        SafeRelease(map);
    }
}

}  // namespace
