// The demo level's ground drawn on the real graphics layer: hills against
// the background, no cracks where blocks of different detail meet, the
// nearest blocks first, distant ground without stripes or SSAO specks, and no
// seams of colour or road paint where blocks meet.
#include <gtest/gtest.h>

#include <cstdio>

#include "terrain/overlay_map.h"
#include "terrain/partition.h"
#include "tests/terrain/terrain_draw_fixture.h"

using namespace gravik;
using terrain_draw::kSize;
using terrain_draw::StartView;
using terrain_draw::TerrainDraw;

namespace terrain_draw {

void TerrainDraw::CrackFreeView() {
    // Looking down the slope across several blocks: near blocks drawn fine,
    // farther ones coarser, all of the picture ground.
    CAMERA camera = DownTheSlope();
    const std::vector<uint32_t> img = Draw(camera);
    int states[6] = {0, 0, 0, 0, 0, 0};
    int stitched = 0;
    for (const BLOCK_RESOURCE& slot : terrain->qmg.blocks.slots)
        if (slot.pBlock && slot.pBlock->state <= 5) {
            ++states[slot.pBlock->state];
            stitched += slot.pBlock->state > 2 && slot.pBlock->neighbourMask != 0;
        }
    ASSERT_GT(states[3], 0);
    ASSERT_GT(states[4], 0);
    ASSERT_GT(states[5], 0);
    ASSERT_GT(stitched, 0);
    const int holes = int(std::count_if(img.begin() + kSize * kSize / 2, img.end(), IsBackground));
    EXPECT_EQ(holes, 0);
    // Without the stitched edges the same view shows the background through the seams.
    const std::vector<uint32_t> unstitched = Draw(camera, false);
    EXPECT_GT(std::count_if(unstitched.begin() + kSize * kSize / 2, unstitched.end(), IsBackground), 0);
}

}  // namespace terrain_draw

namespace {

TEST_F(TerrainDraw, HillsStandAgainstTheSkyFromAFixedCamera) {
    const float h = GroundHeight(Level(150, 0, 150));
    CAMERA camera;
    camera.LookAt(Level(150, h + 25, 150), Level(700, h + 15, 700), {0, 1, 0});
    camera.SetPerspective(1.0f, 1.0f, 1.0f, terrain->farDistance);
    const std::vector<uint32_t> img = Draw(camera);
    // The top row is sky, the bottom row ground, and the horizon between
    // them rises and falls with the hills.
    int topSky = 0, bottomGround = 0;
    std::vector<int> horizon;
    for (uint32_t x = 0; x < kSize; ++x) {
        topSky += IsBackground(img[x]);
        bottomGround += !IsBackground(img[(kSize - 1) * kSize + x]);
        uint32_t y = 0;
        while (y < kSize && IsBackground(img[y * kSize + x])) ++y;
        horizon.push_back(int(y));
    }
    EXPECT_EQ(topSky, int(kSize));
    EXPECT_EQ(bottomGround, int(kSize));
    // Column by column the drawn horizon is where the heights put it, and
    // over the width it rises and falls by many rows.
    float lowest = float(kSize), highest = 0;
    for (uint32_t x = 0; x < kSize; ++x) {
        const float expected = HorizonRow(camera, x);
        lowest = std::min(lowest, expected);
        highest = std::max(highest, expected);
        EXPECT_NEAR(float(horizon[x]), expected, 1.5f) << "column " << x;
    }
    // A flat line drawn anywhere would miss the heights' horizon by more than that.
    EXPECT_GE(highest - lowest, 4.0f) << "a flat horizon: no hills";
    EXPECT_LT(*std::max_element(horizon.begin(), horizon.end()), int(kSize) - 1);
    // Lit ground, not black: some green in the middle of the lower half.
    const uint32_t c = img[(kSize * 3 / 4) * kSize + kSize / 2];
    EXPECT_GT((c >> 8) & 0xFF, 20u);
}

TEST_F(TerrainDraw, BlocksOfDifferentDetailMeetWithoutCracks) {
    for (const bool fetch : {true, false}) {
        SCOPED_TRACE(fetch ? "vertex texture fetch" : "the blocks' own vertices");
        g_VertexTextureFetch = fetch;
        if (!fetch) {
            // The switch takes effect with the effects compiled after it, as at start-up.
            resources->ReleaseEffects();
            resources->AddNoVFetchDefine();
        }
        CrackFreeView();
    }
    resources->ReleaseEffects();
    resources->RemoveNoVFetchDefine();
}

// Hidden ground fails the depth test before it is shaded only when what
// hides it came first: among records of one effect, nearer blocks go first.
TEST_F(TerrainDraw, BlocksAreDrawnNearestFirst) {
    const pm::Vec3 eye = Level(500, 120, 300);
    CAMERA camera;
    camera.LookAt(eye, Level(520, 60, 480), {0, 1, 0});
    camera.SetPerspective(0.8f, 1.0f, 1.0f, terrain->farDistance);
    const FRUSTUM frustum = camera.GetFrustum(terrain->farDistance);
    const AABB box = camera.GetFrustumAABB(terrain->farDistance);
    const float vMin[2] = {box.m_Min.x, box.m_Min.z}, vMax[2] = {box.m_Max.x, box.m_Max.z};
    const float none[2] = {1, 1}, noneMax[2] = {0, 0};
    terrain->UpdateBlocks(&camera, &frustum, vMin, vMax, none, noneMax);
    RENDER_QUEUE queue(dev, false);
    queue.SetScene(&scene);
    terrain->Draw(&queue);
    queue.Sort();
    ASSERT_GT(queue.m_OpaqueList.size(), 8u);
    auto distance = [&](const RENDER_ITEM& item) {
        const TERRAIN_BLOCK* b = terrain->qmg.blocks.GetResident(item.userData);
        const float dx = b->MinX() + 0.5f * b->Size() - eye.x, dz = b->MinZ() + 0.5f * b->subBlocks.sizeXZ[1] - eye.z;
        return dx * dx + dz * dz;
    };
    int pairs = 0;
    for (size_t k = 1; k < queue.m_OpaqueList.size(); ++k) {
        const RENDER_ITEM& a = queue.m_Items[queue.m_OpaqueList[k - 1]];
        const RENDER_ITEM& b = queue.m_Items[queue.m_OpaqueList[k]];
        // Only blocks: the road's pieces are drawn a pool at a time.
        if (a.effect != b.effect || a.layer != 30 || b.layer != 30) continue;
        ++pairs;
        EXPECT_LE(distance(a), distance(b)) << "records " << k - 1 << " and " << k;
    }
    EXPECT_GT(pairs, 4);
    queue.Clear();
}

// A hill 300 m off, seen low over the ground: the band under its horizon
// shows the ground's colour varying softly, not stripes or moire from
// textures that repeat a regular pattern.
TEST_F(TerrainDraw, DistantHillsShowNoStripes) {
    const float h = GroundHeight(Level(150, 0, 150));
    const pm::Vec3 eye = Level(150, h + 20, 150);
    const pm::Vec3 ahead = Level(150 + 212, 0, 150 + 212);  // 300 m away
    CAMERA camera;
    camera.LookAt(eye, {ahead.x, GroundHeight(ahead), ahead.z}, {0, 1, 0});
    camera.SetPerspective(0.5f, 1.0f, 1.0f, terrain->farDistance);
    // The ground's own look: the road's pieces are set aside.
    std::vector<std::unique_ptr<CONFORM_MESH>> roads;
    for (auto& overlay : terrain->qmg.geomOverlays)
        for (auto& mesh : overlay->meshes) roads.push_back(std::move(mesh));
    const std::vector<uint32_t> img = Draw(camera);
    auto luma = [](uint32_t c) {
        return 0.3f * float((c >> 16) & 0xFF) + 0.59f * float((c >> 8) & 0xFF) + 0.11f * float(c & 0xFF);
    };
    // Each column's band: the 40 rows of ground under its horizon.
    constexpr uint32_t kBand = 40;
    std::vector<uint32_t> top(kSize, kSize);
    for (uint32_t x = 0; x < kSize; ++x) {
        uint32_t y = 0;
        while (y < kSize && IsBackground(img[y * kSize + x])) ++y;
        top[x] = y;
    }
    double sum = 0, squares = 0, lumaSum = 0;
    int pairs = 0;
    for (uint32_t x = 0; x + 1 < kSize; ++x)
        for (uint32_t y = std::max(top[x], top[x + 1]) + 2; y < std::max(top[x], top[x + 1]) + 2 + kBand && y < kSize; ++y) {
            const float a = luma(img[y * kSize + x]), b = luma(img[y * kSize + x + 1]);
            sum += b - a;
            squares += double(b - a) * (b - a);
            lumaSum += a;
            ++pairs;
        }
    ASSERT_GT(pairs, int(kSize * kBand / 2)) << "the hill does not fill the view";
    const double variance = squares / pairs - (sum / pairs) * (sum / pairs);
    RecordProperty("column_variance", std::to_string(variance));
    // The road's and the dirt patches' own edges give about 4.6 here; the
    // bound leaves room for them and little more.
    EXPECT_LT(variance, 5.5) << "the distant ground shows stripes";
    EXPECT_GT(lumaSum / pairs, 30.0) << "unlit ground";
}

// The same hill and the start view through the game's renderer with SSAO:
// open ground off the road has no creases, so SSAO leaves it as it is, with
// no dark specks along the slopes where the distance kept in the depth
// texture steps from one value it can hold to the next, nor where the
// coarse far blocks fold.

TEST_F(TerrainDraw, SsaoLeavesTheDistantOpenGroundUnmarked) {
    g_IntzDepthTexture = true;
    RENDERER renderer(dev);
    renderer.m_FxaaEnabled = false;
    ASSERT_NO_FATAL_FAILURE(ResetAtTestSize(renderer));
    std::vector<std::unique_ptr<CONFORM_MESH>> roads;
    for (auto& overlay : terrain->qmg.geomOverlays)
        for (auto& mesh : overlay->meshes) roads.push_back(std::move(mesh));
    // The hill 300 m off, seen low over the ground, and the slopes beyond the start seen from the drive camera.
    const float h = GroundHeight(Level(150, 0, 150));
    const pm::Vec3 ahead = Level(150 + 212, 0, 150 + 212);
    CAMERA hill;
    hill.LookAt(Level(150, h + 20, 150), {ahead.x, GroundHeight(ahead), ahead.z}, {0, 1, 0});
    hill.SetPerspective(0.5f, 1.0f, 1.0f, terrain->farDistance);
    // The start view, and turned 25 degrees to either side, where the slopes rise by the road.
    const CAMERA start = StartView(*terrain);
    const pm::Vec3 eye = start.GetEye(), forward(start.m_View._13, start.m_View._23, start.m_View._33);
    CAMERA views[4] = {hill, start, start, start};
    for (int side = 0; side < 2; ++side) {
        const float a = side ? 0.44f : -0.44f, c = std::cos(a), s = std::sin(a);
        const pm::Vec3 turned(forward.x * c - forward.z * s, forward.y, forward.x * s + forward.z * c);
        views[2 + side].LookAt(eye, eye + turned, {0, 1, 0});
    }
    for (int view = 0; view < 4; ++view) {
        SCOPED_TRACE(view == 0 ? "the hill" : view == 1 ? "the start" : "the start, turned");
        CAMERA camera = views[view];
        const float none[2] = {1, 1}, noneMax[2] = {0, 0};
        for (int i = 0; i < 3; ++i) terrain->Process(0.016f, camera, none, noneMax);
        TERRAIN::SetActive(terrain.get());
        renderer.m_FirstScene = &scene;
        auto frame = [&](bool ssao) {
            renderer.m_SsaoEnabled = ssao;
            renderer.Render(&camera, 0.016f);
            return BackBuffer();
        };
        const std::vector<uint32_t> plain = frame(false), with = frame(true);
        auto luma = [](uint32_t c) {
            return 0.3f * float((c >> 16) & 0xFF) + 0.59f * float((c >> 8) & 0xFF) + 0.11f * float(c & 0xFF);
        };
        // The ground's distance under each pixel (0 where none lies).
        const pm::Matrix inverse = pm::MatrixInverse(camera.GetViewProjection());
        const pm::Vec3 from = camera.GetEye();
        std::vector<float> distances(plain.size(), 0.0f);
        for (uint32_t y = 0; y < kSize; ++y)
            for (uint32_t x = 0; x < kSize; ++x) {
                const pm::Vec3 p = pm::Vec3TransformCoord(
                    {(float(x) + 0.5f) / float(kSize) * 2 - 1, 1 - (float(y) + 0.5f) / float(kSize) * 2, 0.5f}, inverse);
                float distance = terrain->farDistance;
                if (terrain->RayCast(from, pm::Vec3Normalize(p - from), distance)) distances[size_t(y) * kSize + x] = distance;
            }
        // Open ground 15 m off or more, away from the picture's edges and from
        // ridges standing before farther ground: SSAO's darkening of each pixel.
        int ground = 0, darkened = 0;
        float worst = 0;
        for (uint32_t y = 3; y + 3 < kSize; ++y)
            for (uint32_t x = 3; x + 3 < kSize; ++x) {
                const size_t i = size_t(y) * kSize + x;
                // Across a ridge the distance bends sharply; over open ground it runs on smoothly.
                bool open = distances[i] >= 15;
                for (int k = 1; k <= 3 && open; ++k)
                    for (const size_t step : {size_t(k), size_t(k) * kSize})
                        open = open && std::fabs(distances[i - step] + distances[i + step] - 2 * distances[i]) <
                                           0.05f * distances[i];
                const float a = luma(plain[i]);
                if (!open || a < 20) continue;
                ++ground;
                const float drop = (a - luma(with[i])) / a;
                worst = std::max(worst, drop);
                darkened += drop > 0.04f;
            }
        ASSERT_GT(ground, int(kSize * kSize / 20)) << "the far ground does not fill the view";
        RecordProperty("darkened_" + std::to_string(view),
                       std::to_string(darkened) + " of " + std::to_string(ground) + ", worst " + std::to_string(worst));
        // The lamp posts by the road stand on the ground: the odd pixel at their feet may darken.
        EXPECT_LT(darkened, ground / 200) << darkened << " of " << ground << " far ground pixels darkened by SSAO";
    }
    TERRAIN::SetActive(nullptr);
}

// Looking straight down on edges between blocks across the valley side,
// where the ground turns from the hills' grass to the valley's soft mud:
// the colour changes no more from the last pixel column of one block to the
// first of the next than it does between columns inside a block.
TEST_F(TerrainDraw, BlockEdgesShowNoSeamOfColour) {
    const float blockSize = terrain->qmg.blocks.blockSize;
    for (const float edgeZ : {6 * blockSize, 7 * blockSize, 8 * blockSize, 11 * blockSize, 12 * blockSize}) {
        SCOPED_TRACE(edgeZ);
        const pm::Vec3 at = Level(100, 0, edgeZ);
        const float h = GroundHeight(at);
        // The edge runs up the picture: rows along x, columns along z (a
        // view a hair off the vertical keeps the up direction given).
        CAMERA camera;
        camera.LookAt({at.x, h + 14, at.z}, {at.x + 0.1f, h, at.z}, {1, 0, 0});
        camera.SetPerspective(0.8f, 1.0f, 1.0f, terrain->farDistance);
        const std::vector<uint32_t> img = Draw(camera);
        ASSERT_EQ(img.size(), size_t(kSize) * kSize);
        // The columns the edge passes through, from its ground points.
        int first = int(kSize), last = -1;
        for (float dx = -6; dx <= 6; dx += 0.25f) {
            const pm::Vec3 p{at.x + dx, 0, at.z};
            const pm::Vec4 c = pm::Vec4Transform({p.x, GroundHeight(p), p.z, 1}, camera.GetViewProjection());
            const int column = int(std::floor((c.x / c.w * 0.5f + 0.5f) * float(kSize)));
            first = std::min(first, column);
            last = std::max(last, column);
        }
        ASSERT_GT(first, 20);
        ASSERT_LT(last, int(kSize) - 20);
        // Each column's mean colour, then the change from one column to the next.
        std::vector<float> mean(size_t(kSize) * 3, 0.0f);
        for (uint32_t y = 0; y < kSize; ++y)
            for (uint32_t x = 0; x < kSize; ++x) {
                const uint32_t c = img[y * kSize + x];
                ASSERT_FALSE(IsBackground(c)) << x << ", " << y;
                for (int k = 0; k < 3; ++k) mean[x * 3 + size_t(k)] += float((c >> (16 - 8 * k)) & 0xFF) / float(kSize);
            }
        float edgeStep = 0, insideStep = 0;
        for (int x = 0; x + 1 < int(kSize); ++x) {
            float step = 0;
            for (int k = 0; k < 3; ++k) step += std::fabs(mean[size_t(x + 1) * 3 + size_t(k)] - mean[size_t(x) * 3 + size_t(k)]);
            if (x >= first - 1 && x <= last)
                edgeStep = std::max(edgeStep, step);
            else if (x < first - 3 || x > last + 2)
                insideStep = std::max(insideStep, step);
        }
        RecordProperty("edge_" + std::to_string(int(edgeZ)), std::to_string(edgeStep) + " inside " + std::to_string(insideStep));
        EXPECT_GT(insideStep, 0.0f) << "a flat picture";
        EXPECT_LE(edgeStep, insideStep) << "a seam at the block edge";
    }
}

// Blocks that meet hold the same road weight along their shared edge, texel
// for texel (a block without the road's paint holding none), so the paint
// drawn from either side meets without a step, and a wheel finds the same
// road on both.
// The level writer puts each texel's weight at OverlayTexelPlace and the
// ground's triangle split reads places through OverlayTexelCoord: each
// written place reads back as its own texel, and between two places the read
// moves evenly from one texel to the next, so the split sees the weights
// where the writer put them.
TEST(OverlayMap, EachTexelsPlaceReadsBackAsThatTexel) {
    for (int i = 0; i < OVERLAY_MAP_SIZE; ++i) {
        EXPECT_NEAR(OverlayTexelCoord(OverlayTexelPlace(i)), float(i), 1e-5f) << "texel " << i;
        if (i + 1 == OVERLAY_MAP_SIZE) continue;
        for (float f : {0.25f, 0.5f, 0.75f}) {
            const float u = OverlayTexelPlace(i) + f * (OverlayTexelPlace(i + 1) - OverlayTexelPlace(i));
            EXPECT_NEAR(OverlayTexelCoord(u), float(i) + f, 1e-5f) << "texel " << i << " + " << f;
        }
    }
    // Past the block's borders the read stays on the edge texels.
    EXPECT_EQ(OverlayTexelCoord(-0.5f), 0.0f);
    EXPECT_EQ(OverlayTexelCoord(1.5f), float(OVERLAY_MAP_SIZE - 1));
}

TEST_F(TerrainDraw, BlocksThatMeetHoldTheSameRoadWeightAlongTheirEdge) {
    QMG_BLOCKS& grid = terrain->qmg.blocks;
    auto block = [&](uint32_t x, uint32_t z) {
        const uint32_t key = MakeBlockKey(x, z);
        if (!grid.GetResident(key)) {
            EXPECT_TRUE(grid.LoadBlock(key)) << x << ", " << z;
        }
        return grid.GetResident(key);
    };
    // Texel (i, j) of block (x, z)'s road weight.
    auto weight = [&](uint32_t x, uint32_t z, int i, int j) {
        const TERRAIN_BLOCK* b = block(x, z);
        return !b || b->nOverlay == NO_OVERLAY ? 0 : int(b->overlayMask[size_t(i + j * OVERLAY_MAP_SIZE)]);
    };
    constexpr int kLast = OVERLAY_MAP_SIZE - 1;
    int painted = 0, differ = 0, worst = 0;
    auto meet = [&](int a, int b) {
        if (a == 0 && b == 0) return;
        ++painted;
        differ += a != b;
        worst = std::max(worst, std::abs(a - b));
    };
    for (uint32_t z = 0; z < grid.numBlocksZ; ++z)
        for (uint32_t x = 0; x < grid.numBlocksX; ++x)
            for (int k = 0; k < OVERLAY_MAP_SIZE; ++k) {
                if (x + 1 < grid.numBlocksX) meet(weight(x, z, kLast, k), weight(x + 1, z, 0, k));
                if (z + 1 < grid.numBlocksZ) meet(weight(x, z, k, kLast), weight(x, z + 1, k, 0));
            }
    std::printf("    %d painted texel pairs across block edges, %d differ, by up to %d of 255\n", painted, differ, worst);
    EXPECT_GT(painted, 50) << "the road's paint crosses few block edges";
    EXPECT_EQ(differ, 0);
}

// Looking straight down on the two block edges nearest the middle of the mud
// hole, where the road's paint fades into the hole beside the road: across
// the edge the colour changes no more, metre by metre along it, than it does
// between neighbouring pixels across lines inside the blocks beside it. A
// mask that each block holds to its own value for its last 2 m steps at the
// edge: a straight line across the mud.
TEST_F(TerrainDraw, TheRoadsPaintShowsNoSeamAtTheBlockEdgesBesideTheMudHole) {
    std::vector<GLOBAL_LOCATOR_DATA*> locators;
    terrain->partition->CollectLocators(locators);
    const GLOBAL_LOCATOR_DATA* hole = nullptr;
    for (const GLOBAL_LOCATOR_DATA* l : locators)
        if (l->szId == "mud_hole" && l->v.size() >= 2) hole = l;
    ASSERT_NE(hole, nullptr) << "the demo level marks no mud hole";
    const QMG_BLOCKS& grid = terrain->qmg.blocks;
    const float middle[2] = {hole->v[0].x, hole->v[0].y};
    // The road's pieces out of the picture: the paint under them is what meets at the edge.
    ASSERT_FALSE(terrain->qmg.geomOverlays.empty());
    TERRAIN_GEOM_OVERLAY& road = *terrain->qmg.geomOverlays[0];
    ASSERT_TRUE(road.IsLoaded());
    std::unique_ptr<CONFORM_MESH> kept[3];
    for (int k = 0; k < 3; ++k) std::swap(kept[k], road.meshes[k]);
    for (int axis : {0, 1}) {
        // The edge across this axis nearest the hole's middle, the way along
        // it and the way across, and where the road through the hole crosses it.
        const float edge = grid.minXZ[axis] + std::round((middle[axis] - grid.minXZ[axis]) / grid.blockSize) * grid.blockSize;
        const pm::Vec2 along = axis == 0 ? pm::Vec2(0, 1) : pm::Vec2(1, 0), across(along.y, along.x);
        SCOPED_TRACE(testing::Message() << (axis == 0 ? "x = " : "z = ") << edge);
        // The road's way through the hole, as the level marks it.
        const pm::Vec2 way = hole->v[1] - hole->v[0];
        const float t = (edge - middle[axis]) / (axis == 0 ? way.x : way.y);
        const pm::Vec2 at = hole->v[0] + way * t;
        // +z up the picture.
        CAMERA camera = DownOn(at, pm::Vec2(0, 1), 24);
        const std::vector<uint32_t> img = Draw(camera);
        ASSERT_EQ(img.size(), size_t(kSize) * kSize);
        // A pixel is about 14 cm of ground: the colour every 14 cm across,
        // from 8 m before the edge to 8 m past it, its mean over each metre
        // along it; then, line by line across, how much it changes from one
        // sample to the next, on average over 20 m along the edge.
        constexpr float kStep = 0.14f;
        constexpr int kAcross = 57;  // samples either side of the edge
        std::vector<float> change(2 * kAcross - 1, 0.0f);
        for (float s0 = -10; s0 < 10; s0 += 1) {
            std::vector<float> mean(size_t(2 * kAcross) * 3, 0.0f);
            int seen = 0;
            for (float s = s0; s < s0 + 1; s += 0.05f) {
                bool all = true;
                std::vector<float> row(mean.size());
                for (int k = 0; k < 2 * kAcross && all; ++k) {
                    uint32_t c = 0;
                    all = PixelOnGround(img, camera, at + along * s + across * ((float(k - kAcross) + 0.5f) * kStep), c);
                    for (int ch = 0; ch < 3; ++ch) row[size_t(k) * 3 + size_t(ch)] = float((c >> (16 - 8 * ch)) & 0xFF);
                }
                if (!all) continue;
                ++seen;
                for (size_t i = 0; i < mean.size(); ++i) mean[i] += row[i];
            }
            ASSERT_GT(seen, 15) << "the edge is out of sight " << s0 << " m along";
            for (size_t k = 0; k < change.size(); ++k)
                for (size_t ch = 0; ch < 3; ++ch)
                    change[k] += std::fabs(mean[(k + 1) * 3 + ch] - mean[k * 3 + ch]) / float(seen) / 20;
        }
        // The line between samples kAcross - 1 and kAcross is the edge; a
        // pixel either side may hold it.
        const size_t edgeLine = kAcross - 1;
        float edgeStep = 0, insideStep = 0;
        for (size_t k = 0; k < change.size(); ++k) {
            float& worst = k + 1 >= edgeLine && k <= edgeLine + 1 ? edgeStep : insideStep;
            worst = std::max(worst, change[k]);
        }
        std::printf("    %s edge: colour change %.1f across it, up to %.1f across the lines beside it\n",
                    axis == 0 ? "x" : "z", double(edgeStep), double(insideStep));
        EXPECT_LE(edgeStep, insideStep) << "a seam at the block edge";
    }
    for (int k = 0; k < 3; ++k) std::swap(kept[k], road.meshes[k]);
}

}  // namespace
