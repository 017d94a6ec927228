// The terrain light maps: where blocks land in a map, and on the real
// graphics layer with the game's own effects the copies of the baked maps,
// the night's lights, the decals under trucks and the flat fallback of a
// block that is missing or failed to decode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/gravik.h"
#include "render/camera.h"
#include "render/scene.h"
#include "terrain/terrain_block.h"
#include "terrain/terrain_grid.h"
#include "terrain/terrain_lightmap.h"
#include "tests/mud/mud_gl_suite.h"
#include "tests/terrain/level_builder.h"

using namespace gravik;

namespace {

const float kGridMin[2] = {-480, -480};

TEST(LightMapMapping, BlocksTakeAtMostTwentyFourCellsAndWideRectanglesShareTheRest) {
    struct Case {
        int blocks;
        float e, texelWorld, maxTC;
    };
    const Case cases[] = {
        {5, 24.0f, 64.0f / 24, (24 * 5 + 0.5f) / 128},
        {7, 127.0f / 7, 64.0f / 18, (127.0f + 0.5f) / 128},  // about 18.14 cells; the world cell uses 18
        {1, 24.0f, 64.0f / 24, 24.5f / 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocks);
        const STREAM_RECT r{3, 3 + c.blocks - 1, 2, 2 + c.blocks - 1};
        const LIGHTMAP_MAPPING m = ComputeLightMapMapping(r, 128, 128, 64, kGridMin);
        EXPECT_NEAR(m.cells[0], c.e, 1e-4f);
        EXPECT_NEAR(m.cells[1], c.e, 1e-4f);
        EXPECT_NEAR(m.blockSpan[0], c.e / 128, 1e-6f);
        EXPECT_NEAR(m.maxTC[0], c.maxTC, 1e-5f);
        EXPECT_NEAR(m.texelWorld[0], c.texelWorld, 1e-4f);
        EXPECT_NEAR(m.minXZ[0], 3 * 64 - 480 - c.texelWorld / 2, 1e-3f);
        EXPECT_NEAR(m.minXZ[1], 2 * 64 - 480 - c.texelWorld / 2, 1e-3f);
        EXPECT_NEAR(m.spanInvXZ[0], 1 / (c.texelWorld * 128), 1e-7f);
    }
}

TEST(LightMapMapping, ADecalsBlocksStayInsideTheGrid) {
    const STREAM_RECT r{0, 4, 0, 4};
    const float origin[2] = {0, 0};
    const LIGHTMAP_MAPPING m = ComputeLightMapMapping(r, 128, 128, 64, origin);
    struct Case {
        float x, z, half;
        STREAM_RECT blocks;
    };
    const Case cases[] = {
        {160, 160, 4, {2, 2, 2, 2}},     // inside one block
        {190, 100, 4, {2, 3, 1, 1}},     // across a block edge
        {2, 2, 8, {0, 0, 0, 0}},         // over the grid's first corner
        {318, 318, 20, {4, 4, 4, 4}},    // over its last corner
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.z);
        LIGHTMAP_DECAL d;
        d.centre[0] = c.x;
        d.centre[1] = c.z;
        d.a = c.half;
        d.b = c.half / 2;
        const STREAM_RECT b = DecalBlockRect(d, r, m, 5, 5);
        EXPECT_EQ(b.xMin, c.blocks.xMin);
        EXPECT_EQ(b.xMax, c.blocks.xMax);
        EXPECT_EQ(b.zMin, c.blocks.zMin);
        EXPECT_EQ(b.zMax, c.blocks.zMax);
    }
}

// ---- on the graphics layer

std::unique_ptr<CHUNK_TEXTURE> Solid(uint8_t grey, uint8_t alpha = 255) {
    std::unique_ptr<CHUNK_TEXTURE> t = qmtest::PlainTexture(4, 4, 0);
    for (size_t i = 0; i < t->image.data[0].size(); i += 4) {
        uint8_t* p = &t->image.data[0][i];
        p[0] = p[1] = p[2] = grey;
        p[3] = alpha;
    }
    return t;
}

// Red of 0xAARRGGBB: the lamps below are warm, their red the strongest.
uint8_t Grey(uint32_t texel) { return uint8_t(texel >> 16); }
uint8_t Alpha(uint32_t texel) { return uint8_t(texel >> 24); }

class LightMaps : public qmtest::MudGlSuite {
protected:
    static constexpr uint32_t kCells = 128;
    static constexpr float kBlock = 64;

    void SetUp() override {
        MudGlSuite::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(CreateTerrainGridGeometry(dev));
        qmtest::BuildFlatBlocks(qmg, 6, 5);
        for (BLOCK_RESOURCE& slot : qmg.blocks.slots) {
            TERRAIN_BLOCK& b = *slot.pBlock;
            b.texLightMapDay1 = Solid(200);
            b.texLightMapDay2 = Solid(150);
            b.texLightMapNight1 = Solid(10);
            b.texLightMapNight2 = Solid(40);
        }
        map = std::make_unique<TERRAIN_LIGHTMAP>(&scene, 1, dev);
        map->SetSize(kCells);
        ASSERT_NE(map->map1, nullptr);
        ASSERT_NE(map->map2, nullptr);
    }
    void TearDown() override {
        map.reset();
        for (LIGHT* l : lights) delete l;
        SafeRelease(decalTexture);
        qmg.blocks.slots.clear();
        ReleaseTerrainGridGeometry();
        MudGlSuite::TearDown();
    }
    TERRAIN_BLOCK& Block(int x, int z) { return *qmg.blocks.GetResident(MakeBlockKey(uint32_t(x), uint32_t(z))); }
    void Update(const STREAM_RECT& r, const STREAM_RECT& nightRect = STREAM_RECT{}) {
        map->Update(qmg.blocks, r, nightRect, nullptr, false);
    }
    std::vector<uint32_t> Read(pg::Texture* t) {
        pg::Surface* s = nullptr;
        EXPECT_TRUE(pg::Succeeded(t->GetSurfaceLevel(0, &s)));
        std::vector<uint32_t> texels = s ? qmtest::ReadTarget(dev, s) : std::vector<uint32_t>{};
        SafeRelease(s);
        return texels;
    }
    // The texel of map 1 (or 2) over world point (x, z).
    uint32_t At(float x, float z, bool second = false) {
        const LIGHTMAP_MAPPING& m = map->mapping;
        const int tx = int((x - m.minXZ[0]) * m.spanInvXZ[0] * kCells);
        const int tz = int((z - m.minXZ[1]) * m.spanInvXZ[1] * kCells);
        const std::vector<uint32_t> texels = Read(second ? map->map2 : map->map1);
        return texels.at(size_t(tz) * kCells + size_t(tx));
    }
    LIGHT* PointLight(const pm::Vec3& pos, float range) {
        lights.push_back(new LIGHT(pm::Color(1, 0.9f, 0.7f, 1), pos, pm::Vec3(0, -1, 0), 0, range, 6.0f, 0.1f));
        scene.AddLight(lights.back(), false);
        return lights.back();
    }
    pg::Texture* DecalTexture() {
        if (!decalTexture &&
            pg::Succeeded(dev->CreateTexture(4, 4, 1, 0, pg::FMT_A8R8G8B8, pg::POOL_MANAGED, &decalTexture))) {
            pg::LockedRect locked;
            EXPECT_TRUE(pg::Succeeded(decalTexture->LockRect(0, &locked, nullptr, 0)));
            for (int row = 0; row < 4; ++row)
                std::memset(static_cast<uint8_t*>(locked.bits) + row * locked.pitch, 0xFF, 16);
            decalTexture->UnlockRect(0);
        }
        return decalTexture;
    }

    SCENE scene;
    QMG_FILE qmg;
    std::unique_ptr<TERRAIN_LIGHTMAP> map;
    std::vector<LIGHT*> lights;
    pg::Texture* decalTexture = nullptr;
};

TEST_F(LightMaps, EachBlockLandsInItsShareAndAOneBlockShiftRefreshesBothMaps) {
    Block(2, 3).texLightMapDay1 = Solid(90);
    Block(1, 0).texLightMapDay2 = Solid(60);
    Update({0, 4, 0, 4});
    EXPECT_EQ(map->stats.fullRefreshes, 1u);
    EXPECT_EQ(map->stats.blocksCopied, 50u) << "25 blocks into each map";
    EXPECT_NEAR(map->mapping.cells[0], 24.0f, 1e-5f);
    EXPECT_EQ(Grey(At(2 * kBlock + 32, 3 * kBlock + 32)), 90);
    EXPECT_EQ(Grey(At(3 * kBlock + 32, 3 * kBlock + 32)), 200);
    EXPECT_EQ(Grey(At(1 * kBlock + 32, 0 * kBlock + 32, true)), 60);
    EXPECT_EQ(Grey(At(2 * kBlock + 32, 2 * kBlock + 32, true)), 150);

    // The same rectangle again copies nothing: no decal touched a block.
    Update({0, 4, 0, 4});
    EXPECT_EQ(map->stats.incrementalRefreshes, 1u);
    EXPECT_EQ(map->stats.blocksCopied, 50u);

    // One block further along: both maps are drawn again whole.
    Update({1, 5, 0, 4});
    EXPECT_EQ(map->stats.fullRefreshes, 2u);
    EXPECT_EQ(map->stats.blocksCopied, 100u);
    EXPECT_EQ(Grey(At(2 * kBlock + 32, 3 * kBlock + 32)), 90);
    EXPECT_EQ(Grey(At(1 * kBlock + 32, 0 * kBlock + 32, true)), 60);
    // Block 1's share now starts the map.
    EXPECT_EQ(Grey(Read(map->map2).at(size_t(12) * kCells + 12)), 60);
}

TEST_F(LightMaps, NightIsDarkerThanNoonAndALampLightsAPoolAroundIt) {
    const STREAM_RECT all{0, 4, 0, 4};
    const float cx = 2 * kBlock + 32, cz = 2 * kBlock + 32;
    PointLight(pm::Vec3(cx, 4, cz), 14);
    Update(all, all);
    const uint8_t noon = Grey(At(cx + 50, cz));
    EXPECT_EQ(noon, 200);
    EXPECT_EQ(map->stats.nightBlocks, 0u) << "by day the night pass never runs";

    map->SetNight(true);
    Update(all, {1, 3, 1, 3});
    EXPECT_EQ(map->stats.fullRefreshes, 2u) << "switching to night refreshes the map";
    EXPECT_EQ(map->stats.nightBlocks, 1u) << "only the block the lamp reaches is lit";
    const uint32_t under = At(cx, cz), beside = At(cx + 50, cz), edge = At(cx + 12, cz);
    EXPECT_EQ(Grey(beside), 10) << "away from the lamp only the baked night";
    EXPECT_LT(Grey(beside), noon / 4);
    EXPECT_GT(Grey(under), 200) << "the lamp's pool under it";
    EXPECT_GT(Grey(edge), Grey(beside) + 10);
    EXPECT_LT(Grey(edge), Grey(under));
    EXPECT_EQ(Alpha(under), 255) << "the baked openness stays in alpha";
    EXPECT_EQ(Grey(At(cx, cz, true)), 40) << "map 2 takes the night's sky light";
}

// At night the lights are drawn again only where something changed, and what
// the map then holds is what a full refresh would draw.
TEST_F(LightMaps, ANightFrameLightsOnlyWhatChangedAndEndsAsAFullRefreshWould) {
    const STREAM_RECT all{0, 4, 0, 4};
    const float cx = 2 * kBlock + 32, cz = 2 * kBlock + 32;
    LIGHT* lamp = PointLight(pm::Vec3(cx, 4, cz), 14);
    map->SetNight(true);
    Update(all, all);
    const std::vector<uint32_t> lit = Read(map->map1);
    ASSERT_GT(Grey(At(cx, cz)), 200);
    // The map as a full refresh draws it now, and the lit texels' count.
    auto refreshed = [&](const STREAM_RECT& nightRect) {
        map->rect = STREAM_RECT{};
        Update(all, nightRect);
        return Read(map->map1);
    };
    auto differing = [](const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
        int n = 0;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
        return n + int(a.size() != b.size());
    };

    // Nothing changed: nothing is drawn, the pool stays.
    const uint32_t blocks = map->stats.nightBlocks;
    const uint64_t texels = map->stats.nightTexels;
    Update(all, all);
    EXPECT_EQ(map->stats.nightBlocks, blocks);
    EXPECT_EQ(differing(Read(map->map1), lit), 0);
    // The lamp's reach is 28 m across, about 11 of the 128 x 128 texels: the
    // pass is held to it, not to the block's 24 x 24 or the map.
    EXPECT_LE(texels, 16u * 16u);

    // The lamp moves one block along: its old pool goes back to the baked
    // night, the new one is lit, and only the two blocks are drawn.
    lamp->m_vPos.x += kBlock;
    Update(all, all);
    EXPECT_EQ(map->stats.nightBlocks, blocks + 2);
    EXPECT_EQ(Grey(At(cx, cz)), 10);
    EXPECT_GT(Grey(At(cx + kBlock, cz)), 200);
    const std::vector<uint32_t> moved = Read(map->map1);
    EXPECT_EQ(differing(moved, refreshed(all)), 0);

    // A truck's decal beside the lamp: its block is copied again the next
    // frame, and the pool comes back with it.
    LIGHTMAP_DECAL d;
    d.texture = DecalTexture();
    d.centre[0] = cx + kBlock + 6;
    d.centre[1] = cz;
    d.a = d.b = 3;
    d.intensity = 1;
    AddLightmapDecal(d);
    Update(all, all);
    EXPECT_LT(Alpha(At(cx + kBlock + 6, cz)), 10);
    TERRAIN_LIGHTING_SOLUTION::Get()->decals.clear();
    Update(all, all);
    EXPECT_EQ(differing(Read(map->map1), moved), 0) << "decal gone, pool kept";

    // The lit rectangle leaves the lamp's block: the block takes the baked
    // night back; it comes back lit when the rectangle does.
    Update(all, {0, 1, 0, 4});
    EXPECT_EQ(Grey(At(cx + kBlock, cz)), 10);
    EXPECT_EQ(differing(Read(map->map1), refreshed({0, 1, 0, 4})), 0);
    Update(all, all);
    EXPECT_EQ(differing(Read(map->map1), moved), 0);

    // The lamp goes out of the scene: its pool goes with it.
    scene.RemoveLight(lamp, false);
    Update(all, all);
    EXPECT_EQ(Grey(At(cx + kBlock, cz)), 10);
    EXPECT_EQ(differing(Read(map->map1), refreshed(all)), 0);
}

TEST_F(LightMaps, OnlyTheFirstFifteenLightsAndOnlyThoseReachingTheBlockLightIt) {
    const STREAM_RECT one{2, 2, 2, 2};
    map->SetNight(true);
    // Five far away, then twenty over the block: the first fifteen of the list count.
    for (int i = 0; i < 5; ++i) PointLight(pm::Vec3(-2000, 0, float(i)), 4);
    for (int i = 0; i < 20; ++i) PointLight(pm::Vec3(2 * kBlock + 32, 4, 2 * kBlock + float(i)), 8);
    Update({0, 4, 0, 4}, one);
    EXPECT_EQ(map->stats.lastLightCount, 10u);
    // Take the far ones out: now fifteen of the twenty.
    for (int i = 0; i < 5; ++i) scene.RemoveLight(lights[size_t(i)], false);
    Update({0, 4, 0, 4}, one);
    EXPECT_EQ(map->stats.lastLightCount, 15u);
}

TEST_F(LightMaps, ATrucksDecalDarkensTheMapUnderItUntilItIsNoLongerAdded) {
    const STREAM_RECT all{0, 4, 0, 4};
    Update(all);
    const float cx = 2 * kBlock + 20, cz = 2 * kBlock + 30;
    LIGHTMAP_DECAL d;
    d.texture = DecalTexture();
    d.centre[0] = cx;
    d.centre[1] = cz;
    d.a = 8;
    d.b = 3;
    d.direction = pm::Vec3(1, 0, 0);
    d.intensity = 1;
    AddLightmapDecal(d);
    d.centre[0] = cx + 30;
    d.intensity = 0.5f;
    AddLightmapDecal(d);
    Update(all);
    EXPECT_EQ(map->stats.decalsDrawn, 2u);
    EXPECT_LT(Alpha(At(cx, cz)), 10) << "full darkening under the first";
    EXPECT_NEAR(Alpha(At(cx + 30, cz)), 128, 3) << "half under the second";
    EXPECT_EQ(Alpha(At(cx, cz + 10)), 255) << "beside it";
    // 16 m by 6 m over cells of 2.67 m: longer along its direction than across.
    EXPECT_EQ(Alpha(At(cx + 6, cz)), Alpha(At(cx, cz))) << "along";
    EXPECT_EQ(Alpha(At(cx, cz + 6)), 255) << "across";
    EXPECT_EQ(Grey(At(cx, cz)), 200) << "only alpha is written";

    // The next frame copies the touched blocks again: without the decal it is gone.
    TERRAIN_LIGHTING_SOLUTION::Get()->decals.clear();
    Update(all);
    EXPECT_EQ(map->stats.incrementalRefreshes, 2u);
    EXPECT_EQ(map->stats.blocksCopied, 50u + 1u) << "the one block under both decals, once";
    EXPECT_EQ(Alpha(At(cx, cz)), 255);
    EXPECT_EQ(Alpha(At(cx + 30, cz)), 255);
}

TEST_F(LightMaps, ABlockThatFailedToDecodeOrIsMissingCopiesTheFlatFallback) {
    const STREAM_RECT all{0, 4, 0, 4};
    map->SetNight(true);
    Update(all);
    EXPECT_EQ(Grey(At(1 * kBlock + 32, 1 * kBlock + 32)), 10);
    {
        qmtest::LogCapture quiet;
        Block(1, 1).MakeFlatFallback();
    }
    qmg.blocks.GetSlot(MakeBlockKey(3, 2))->pBlock.reset();
    map->SetNight(false);
    Update(all);
    EXPECT_EQ(map->stats.fallbackBlocks, 4u) << "two blocks, each map";
    // Open ground in sky light, not the night the map held before.
    EXPECT_EQ(At(1 * kBlock + 32, 1 * kBlock + 32), 0xFFFFFFFFu);
    EXPECT_EQ(At(3 * kBlock + 32, 2 * kBlock + 32), 0xFFFFFFFFu);
    EXPECT_EQ(Grey(At(3 * kBlock + 32, 2 * kBlock + 32, true)), 160);
    EXPECT_EQ(Grey(At(2 * kBlock + 32, 2 * kBlock + 32)), 200);
}

}  // namespace

namespace {

class DemoLevelLightMaps : public qmtest::MudGlSuite {
protected:
    void TearDown() override {
        terrain.reset();
        MudGlSuite::TearDown();
    }
    SCENE scene;
};

TEST_F(DemoLevelLightMaps, TheMapsFollowTheCameraOverTheVisibleAndTheNearBlocks) {
    const bool savedFetch = g_VertexTextureFetch;
    g_VertexTextureFetch = true;
    OpenDemoLevel(&scene, false);
    ASSERT_NE(terrain, nullptr);
    CAMERA camera;
    camera.SetPerspective(0.785f, 4.0f / 3, 0.5f, terrain->farDistance);
    camera.LookAt({0, 60, 0}, {40, 50, 0}, {0, 1, 0});
    const float none[2] = {1, 1}, noneMax[2] = {0, 0};
    terrain->Process(1 / 60.0f, camera, none, noneMax);
    TERRAIN_LIGHTMAP& far = *terrain->farLightMap;
    TERRAIN_LIGHTMAP& nearMap = *terrain->nearLightMap;
    ASSERT_FALSE(terrain->prevVisible.Empty());
    EXPECT_EQ(far.rect.xMin, terrain->prevVisible.xMin);
    EXPECT_EQ(far.rect.zMax, terrain->prevVisible.zMax);
    EXPECT_EQ(far.cellsX, terrain->farLightMapSize);
    EXPECT_EQ(nearMap.cellsX, kNearLightMapCells);
    // Ahead of the camera: 1.4 blocks along the view, 1.8 either side.
    const STREAM_RECT n = terrain->NearLightMapRect(camera);
    EXPECT_EQ(nearMap.rect.xMin, n.xMin);
    EXPECT_EQ(nearMap.rect.xMax - nearMap.rect.xMin, 3);
    EXPECT_EQ(far.stats.fullRefreshes, 1u);
    EXPECT_EQ(nearMap.stats.fullRefreshes, 1u);
    g_VertexTextureFetch = savedFetch;
}

}  // namespace
