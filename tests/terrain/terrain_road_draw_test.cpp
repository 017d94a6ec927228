// The demo level's road drawn over its ground: lying on it without fighting,
// its sides and ends fading into it, lit by the terrain's light maps as the
// ground is, and each road segment drawn with only the lighting it needs.
#include <gtest/gtest.h>

#include <cstdio>

#include "terrain/overlay_map.h"
#include "tests/support/picture_difference.h"
#include "tests/terrain/terrain_draw_fixture.h"

using namespace gravik;
using terrain_draw::kSize;
using terrain_draw::StartView;
using terrain_draw::TerrainDraw;

namespace {

// The road's pieces lie on the ground along the road: seen from a driver's
// height every point of the road's middle 4 m shows the road, never the
// ground through it, and the ground a metre past its edges is untouched.
TEST_F(TerrainDraw, TheRoadLiesOnTheGroundWithoutFighting) {
    TERRAIN_GEOM_OVERLAY* tinted = RedRoad();
    ASSERT_NE(tinted, nullptr);
    TERRAIN_GEOM_OVERLAY& road = *tinted;
    CURVE_2D& curve = *road.curves[0];
    const float s0 = 60;
    CAMERA camera = RoadCamera(curve, s0, 8, 5, 12);
    const std::vector<uint32_t> drawn = Draw(camera);
    ASSERT_GT(road.meshes[2]->GetShownCount(), 0u);
    // The same frame with the road's meshes taken away.
    std::unique_ptr<CONFORM_MESH> kept[3];
    for (int k = 0; k < 3; ++k) std::swap(kept[k], road.meshes[k]);
    const std::vector<uint32_t> ground = Draw(camera);
    for (int k = 0; k < 3; ++k) std::swap(kept[k], road.meshes[k]);

    const pm::Matrix& viewProj = camera.GetViewProjection();
    auto pixel = [&](float s, float across, size_t* at) {
        const pm::Vec2 q = BesideRoad(curve, s, across);
        const pm::Vec4 clip = pm::Vec4Transform({q.x, GroundHeight({q.x, 0, q.y}) + 0.1f, q.y, 1}, viewProj);
        if (clip.w <= 0) return false;
        const float x = (clip.x / clip.w + 1) / 2 * kSize, y = (1 - clip.y / clip.w) / 2 * kSize;
        if (x < 1 || y < 1 || x >= kSize - 1 || y >= kSize - 1) return false;
        *at = size_t(y) * kSize + size_t(x);
        return true;
    };
    int onRoad = 0, shown = 0, beside = 0, untouched = 0;
    for (float s = s0 - 2; s <= s0 + 16; s += 0.5f) {
        for (float across = -2; across <= 2; across += 0.5f) {
            size_t i = 0;
            if (!pixel(s, across, &i)) continue;
            ++onRoad;
            shown += RoadRed(drawn[i]);
            EXPECT_FALSE(RoadRed(ground[i])) << "the ground alone is not road-red";
        }
        for (float across : {-4.2f, 4.2f}) {
            size_t i = 0;
            if (!pixel(s, across, &i)) continue;
            ++beside;
            untouched += drawn[i] == ground[i];
        }
    }
    EXPECT_GT(onRoad, 250);
    EXPECT_EQ(shown, onRoad);
    EXPECT_GT(beside, 50);
    EXPECT_GE(untouched, beside * 9 / 10);
}

// Seen from above, the road's sides thin out into the ground beside them:
// solid where the wheels run, none past the road's width, and between the
// two its share of the ground falls away over half a metre or more. A road
// ending in a line stops from all to nothing within a few centimetres, the
// edge of a slab laid on the ground.
TEST_F(TerrainDraw, TheRoadsSidesThinOutIntoTheGround) {
    TERRAIN_GEOM_OVERLAY* tinted = RedRoad();
    ASSERT_NE(tinted, nullptr);
    TERRAIN_GEOM_OVERLAY& road = *tinted;
    CURVE_2D& curve = *road.curves[0];
    const float s0 = 60;
    CAMERA camera = RoadCamera(curve, s0, 0, 8, 0);
    const std::vector<uint32_t> drawn = Draw(camera);
    ASSERT_GT(road.meshes[2]->GetShownCount(), 0u);

    const pm::Matrix& viewProj = camera.GetViewProjection();
    // The road's share of the ground at each distance from its middle line
    // (every 10 cm), over 6 m of it, both sides.
    std::vector<float> share;
    for (int k = 0; k <= 20; ++k) {
        const float across = 1.6f + 0.1f * float(k);
        int seen = 0, road = 0;
        for (float s = s0 - 3; s <= s0 + 3; s += 0.1f)
            for (float side : {-1.0f, 1.0f}) {
                const pm::Vec2 q = BesideRoad(curve, s, side * across);
                const pm::Vec4 clip = pm::Vec4Transform({q.x, GroundHeight({q.x, 0, q.y}), q.y, 1}, viewProj);
                const float x = (clip.x / clip.w + 1) / 2 * kSize, y = (1 - clip.y / clip.w) / 2 * kSize;
                if (clip.w <= 0 || x < 0 || y < 0 || x >= kSize || y >= kSize) continue;
                ++seen;
                road += RoadRed(drawn[size_t(y) * kSize + size_t(x)]);
            }
        ASSERT_GT(seen, 100) << across;
        share.push_back(float(road) / float(seen));
        std::printf("    %.1f m from the middle: %3.0f %% road\n", double(across), double(share.back() * 100));
    }
    auto at = [&](float across) { return share[size_t(std::lround((across - 1.6f) / 0.1f))]; };
    EXPECT_GT(at(1.8f), 0.98f) << "the road where the wheels run";
    EXPECT_EQ(at(3.4f), 0.0f) << "road past its width";
    // From nine tenths road to one tenth.
    float mostly = 1.6f, barely = 3.6f;
    for (int k = 0; k <= 20; ++k) {
        const float across = 1.6f + 0.1f * float(k);
        if (share[size_t(k)] >= 0.9f) mostly = across;
        if (share[size_t(k)] <= 0.1f && barely > 3.5f) barely = across;
    }
    EXPECT_GE(barely - mostly, 0.5f) << "the road's side ends in a line";
}

// Looking straight down on one side of the road, tinted red: where the road
// gives way to the ground beside it, its colour fades into the ground's, so
// some of the pixels there are neither the road's red nor the ground's brown
// but between them. A side cut pixel by pixel (by its texels' brightness, or
// a test against an alpha) shows one or the other and none between: a ragged
// line of the grains left standing, dark notches along the road.
TEST_F(TerrainDraw, TheRoadsSidesFadeTheirColourIntoTheGround) {
    TERRAIN_GEOM_OVERLAY* tinted = RedRoad();
    ASSERT_NE(tinted, nullptr);
    CURVE_2D& curve = *tinted->curves[0];
    // How red a pixel is: the road's tint near 0.8, the ground's brown under 0.2.
    auto redness = [](uint32_t c) {
        const float r = float((c >> 16) & 0xFF), g = float((c >> 8) & 0xFF);
        return (r - g) / (r + g + 1);
    };
    const float s0 = 60;
    for (float side : {-1.0f, 1.0f}) {
        SCOPED_TRACE(side < 0 ? "left" : "right");
        // 2.7 m off the middle line, 6 m up: from the middle of the road to 4.5 m out.
        CAMERA camera = DownOn(BesideRoad(curve, s0, side * 2.7f), curve.GetTangent(s0), 6);
        const std::vector<uint32_t> drawn = Draw(camera);
        ASSERT_GT(tinted->meshes[2]->GetShownCount(), 0u);
        // Over 5 m along the road, from 2 m to 3.2 m out of its middle line.
        int seen = 0, between = 0;
        for (float s = s0 - 2.5f; s <= s0 + 2.5f; s += 0.02f)
            for (float across = 2.0f; across < 3.2f; across += 0.02f) {
                uint32_t c = 0;
                if (!PixelOnGround(drawn, camera, BesideRoad(curve, s, side * across), c)) continue;
                ++seen;
                const float q = redness(c);
                between += q > 0.25f && q < 0.65f;
            }
        ASSERT_GT(seen, 5000);
        const float share = float(between) / float(seen);
        std::printf("    %.0f %% of the side's pixels between the road's colour and the ground's\n", double(share * 100));
        EXPECT_GT(share, 0.03f) << "the road's side is cut, not faded";
    }
}

// Seen from above, each end of the road fades out along a broken line, as its
// sides do: across its width the last road pixel lies at distances from the
// end that no straight line follows within 5 cm, and between nine tenths
// road and one tenth lie half a metre or more. An end that dips into the
// ground along its width meets it in a straight seam.
TEST_F(TerrainDraw, TheRoadsEndsFadeAlongABrokenLine) {
    TERRAIN_GEOM_OVERLAY* tinted = RedRoad();
    ASSERT_NE(tinted, nullptr);
    auto red = [](uint32_t c) { return int((c >> 16) & 0xFF) > 2 * int((c >> 8) & 0xFF) + 20; };
    int ends = 0;
    for (size_t i = 0; i < tinted->curves.size(); ++i) {
        CURVE_2D& curve = *tinted->curves[i];
        const float length = curve.GetLength();
        for (float direction : {-1.0f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << "curve " << i << (direction < 0 ? ", its start" : ", its end"));
            // s from the end inward, 1 m to 5 m from it.
            const float end = direction < 0 ? 0.0f : length;
            auto along = [&](float in) { return end - direction * in; };
            CAMERA camera = DownOn(BesideRoad(curve, along(3), 0), curve.GetTangent(along(3)), 6);
            const std::vector<uint32_t> drawn = Draw(camera);
            // Across the middle 3 m, every 5 cm: where the road is last seen going out.
            std::vector<float> xs, last;
            std::vector<int> seen(41, 0), road(41, 0);
            for (float across = -1.5f; across <= 1.5f; across += 0.05f) {
                float found = -1;
                for (float in = 5.0f; in >= 1.0f; in -= 0.02f) {
                    uint32_t c = 0;
                    if (!PixelOnGround(drawn, camera, BesideRoad(curve, along(in), across), c)) continue;
                    const size_t k = size_t(std::lround((in - 1.0f) * 10));
                    ++seen[k];
                    if (red(c)) {
                        ++road[k];
                        found = in;
                    }
                }
                if (found < 0) continue;
                xs.push_back(across);
                last.push_back(found);
            }
            ASSERT_GT(xs.size(), 40u) << "the road's end is out of sight";
            ++ends;
            // The straight line nearest the last road pixels, and how far they stray from it.
            const size_t n = xs.size();
            double mx = 0, my = 0, sxx = 0, sxy = 0;
            for (size_t k = 0; k < n; ++k) mx += xs[k] / double(n), my += last[k] / double(n);
            for (size_t k = 0; k < n; ++k) sxx += (xs[k] - mx) * (xs[k] - mx), sxy += (xs[k] - mx) * (last[k] - my);
            const double slope = sxy / sxx;
            double residual = 0;
            for (size_t k = 0; k < n; ++k) {
                const double off = last[k] - (my + slope * (xs[k] - mx));
                residual += off * off / double(n);
            }
            residual = std::sqrt(residual);
            // Going out: the last tenth of a metre still nine tenths road, and the first one tenth or less.
            float full = 5.0f, none = 1.0f;
            for (size_t k = seen.size(); k-- > 0;) {
                const float share = float(road[k]) / float(std::max(seen[k], 1)), in = 1.0f + 0.1f * float(k);
                if (share >= 0.9f) full = in;
                if (share > 0.1f) none = in - 0.1f;
            }
            std::printf("    curve %zu %s: last road %.2f m from the end on average, %.3f m off a straight line; "
                        "90 %% road at %.1f m, 10 %% at %.1f m\n",
                        i, direction < 0 ? "start" : "end", my, residual, double(full), double(none));
            EXPECT_GT(residual, 0.05) << "the road's end is a straight seam";
            EXPECT_GE(full - none, 0.5f) << "the road's end stops in a line";
        }
    }
    EXPECT_GE(ends, 4);
}

// The road takes its light from the terrain's light maps as the ground
// under it would: a truck's half-dark decal laid across the road darkens the
// road as much as the bare ground there by day, and a lamp over the road
// lights it as much as the bare ground at night.
TEST_F(TerrainDraw, TheRoadDarkensAndLightsWithTheLightMapsLikeTheGroundUnderIt) {
    ASSERT_FALSE(terrain->qmg.geomOverlays.empty());
    TERRAIN_GEOM_OVERLAY& road = *terrain->qmg.geomOverlays[0];
    ASSERT_TRUE(road.IsLoaded());
    CURVE_2D& curve = *road.curves[0];
    const float s0 = 60;
    const pm::Vec2 p = curve.GetPoint(s0), t = pm::Vec2Normalize(curve.GetTangent(s0)), side(t.y, -t.x);
    const float h = GroundHeight({p.x, 0, p.y});
    // From above the road, a little behind it.
    CAMERA camera = RoadCamera(curve, s0, 5, 14, 0);
    const float everywhere[2] = {-1e5f, -1e5f}, nowhere[2] = {1e5f, 1e5f};

    pg::Texture* white = nullptr;
    ASSERT_TRUE(pg::Succeeded(dev->CreateTexture(4, 4, 1, 0, pg::FMT_A8R8G8B8, pg::POOL_MANAGED, &white)));
    pg::LockedRect locked;
    ASSERT_TRUE(pg::Succeeded(white->LockRect(0, &locked, nullptr, 0)));
    for (int row = 0; row < 4; ++row) std::memset(static_cast<uint8_t*>(locked.bits) + row * locked.pitch, 0xFF, 16);
    white->UnlockRect(0);
    LIGHT lamp(pm::Color(1, 0.9f, 0.7f, 1), {p.x, h + 5, p.y}, {0, -1, 0}, 0, 16, 6.0f, 0.1f);

    // A frame of the terrain's own step (streaming, shared lighting, light
    // maps), then the drawn picture, with the road or without it; `decal`
    // lays the truck's decal into the light maps as the step's decal list would.
    auto frame = [&](bool decal, bool withRoad) {
        terrain->Process(1 / 60.0f, camera, everywhere, nowhere);
        if (decal) {
            LIGHTMAP_DECAL d;
            d.texture = white;
            d.centre[0] = p.x;
            d.centre[1] = p.y;
            d.a = 6;
            d.b = 6;
            d.direction = pm::Vec3(t.x, 0, t.y);
            d.intensity = 0.5f;
            AddLightmapDecal(d);
            const uint32_t key = 0;
            EFFECT_VARIANT* fx = resources->GetEffect(nullptr, "Quagmor/Terrain", &key);
            terrain->nearLightMap->Update(terrain->qmg.blocks, terrain->NearLightMapRect(camera),
                                          terrain->prevInteractive, fx, true);
        }
        std::unique_ptr<CONFORM_MESH> kept[3];
        if (!withRoad)
            for (int k = 0; k < 3; ++k) std::swap(kept[k], road.meshes[k]);
        const std::vector<uint32_t> drawn = Draw(camera);
        if (!withRoad)
            for (int k = 0; k < 3; ++k) std::swap(kept[k], road.meshes[k]);
        return drawn;
    };
    // Mean brightness over points of the road's middle 3 m, 3 m before and after the decal's centre.
    const pm::Matrix& viewProj = camera.GetViewProjection();
    auto onRoad = [&](const std::vector<uint32_t>& img) {
        double sum = 0;
        int count = 0;
        for (float s = s0 - 3; s <= s0 + 3; s += 0.5f)
            for (float across = -1.5f; across <= 1.5f; across += 0.25f) {
                const pm::Vec2 c = curve.GetPoint(s) + side * across;
                const pm::Vec4 clip = pm::Vec4Transform({c.x, GroundHeight({c.x, 0, c.y}) + 0.1f, c.y, 1}, viewProj);
                const int x = int((clip.x / clip.w + 1) / 2 * kSize), y = int((1 - clip.y / clip.w) / 2 * kSize);
                if (clip.w <= 0 || x < 0 || y < 0 || x >= int(kSize) || y >= int(kSize)) continue;
                const uint32_t px = img[size_t(y) * kSize + size_t(x)];
                sum += ((px >> 16) & 0xFF) + ((px >> 8) & 0xFF) + (px & 0xFF);
                ++count;
            }
        EXPECT_GT(count, 100);
        return sum / std::max(count, 1);
    };

    struct Case {
        const char* what;
        bool night;
        // The bare ground's change: at most `most` times (darker) or at least `least` times (lighter).
        double most, least;
    };
    const Case cases[] = {{"a truck's decal by day", false, 0.6, 0.4}, {"a lamp at night", true, 1e9, 2.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_NightLightingDefine.definition = c.night ? "1" : nullptr;
        terrain->SetDayLighting(c.night);
        // At night the sky's light only, no sun.
        if (c.night) scene.m_DirectionalLight = nullptr;
        const double roadBefore = onRoad(frame(false, true)), groundBefore = onRoad(frame(false, false));
        if (c.night) scene.AddLight(&lamp, false);
        const double roadAfter = onRoad(frame(!c.night, true)), groundAfter = onRoad(frame(!c.night, false));
        if (c.night) scene.RemoveLight(&lamp, false);
        EXPECT_GT(roadBefore, 20);
        EXPECT_GT(groundBefore, 20);
        const double ground = groundAfter / std::max(groundBefore, 1.0), gravel = roadAfter / std::max(roadBefore, 1.0);
        EXPECT_LT(ground, c.most);
        EXPECT_GT(ground, c.least);
        EXPECT_NEAR(gravel, ground, 0.06 * ground) << "the road " << roadBefore << " to " << roadAfter
                                                   << ", the ground " << groundBefore << " to " << groundAfter;
    }
    g_NightLightingDefine.definition = nullptr;
    white->Release();
}

// The road's segments the sun's shadow map does not reach are drawn without
// its lookup (it would read fully lit there): at the start view, with a map
// round the start that darkens all it covers, most of the road's triangles
// leave it out and the picture is the one drawn with the lookup everywhere.
// The warm-up queues both variants.
TEST_F(TerrainDraw, TheRoadBeyondTheSunsShadowMapLeavesItsLookupOutAndLooksTheSame) {
    CAMERA camera = StartView(*terrain);
    const bool oneRecord[2] = {false, false}, splitOnly[2] = {true, false};
    const ROAD_COMPARISON c = CompareRoadChoices(camera, oneRecord, splitOnly);
    ASSERT_TRUE(c.mapped);
    const std::vector<uint32_t>&whole = c.before, &split = c.after;
    const ROAD_DRAWS &before = c.drawsBefore, &after = c.drawsAfter, &warmUp = c.warmUpAfter;
    ASSERT_GT(before.triangles, 0u) << "the start view shows the road";
    EXPECT_EQ(before.shadowed, before.triangles);
    EXPECT_EQ(after.triangles, before.triangles) << "every segment is still drawn";
    EXPECT_GT(after.shadowed, 0u) << "the road round the start reads the map";
    EXPECT_LT(after.shadowed * 2, after.triangles) << after.shadowed << " of " << after.triangles << " triangles read it";
    EXPECT_EQ(warmUp.items, 4 * before.items)
        << "the warm-up draws each detail mesh with and without the lookup, each with the head light and without";
    const qmtest::PICTURE_DIFFERENCE d = qmtest::ComparePictures(whole.data(), split.data(), whole.size(), 0);
    EXPECT_EQ(d.off, 0) << "pixels changed, the worst by " << d.worst;
    // The map darkens the road it reaches: the lookup is there where it counts.
    SetRoadChoices(false, false);
    const std::vector<uint32_t> unshadowed = Draw(camera);
    EXPECT_GT(qmtest::ComparePictures(unshadowed.data(), split.data(), split.size(), 8).off, 50)
        << "the shadow map darkens the road round the start";
}

// Each road segment lying wholly inside the near light map or wholly outside
// it reads that one pair, as the ground's blocks do, where a CPU rasteriser
// would read both for every pixel: at the start view, with the sun's shadow
// map round the start, most of the road's triangles read one pair and the
// picture is the one drawn with both, with the near map marked so that a
// segment reading the wrong pair would show. The warm-up queues every variant.
TEST_F(TerrainDraw, TheRoadReadsOnlyTheLightMapPairItLiesInAndLooksTheSame) {
    CAMERA camera = StartView(*terrain);
    const bool bothPairs[2] = {true, false}, picking[2] = {true, true};
    const ROAD_COMPARISON c = CompareRoadChoices(camera, bothPairs, picking, true);
    ASSERT_TRUE(c.mapped);
    ASSERT_TRUE(terrain->nearLightMap && !terrain->nearLightMap->rect.Empty()) << "the start has its near light map";
    const std::vector<uint32_t>&both = c.before, &picked = c.after;
    const ROAD_DRAWS &before = c.drawsBefore, &after = c.drawsAfter, &warmUpBefore = c.warmUpBefore, &warmUp = c.warmUpAfter;
    ASSERT_GT(before.triangles, 0u) << "the start view shows the road";
    EXPECT_EQ(before.byPair[0], before.triangles) << "without the choice every triangle reads both pairs";
    EXPECT_EQ(after.triangles, before.triangles) << "every segment is still drawn";
    EXPECT_EQ(after.shadowed, before.shadowed) << "the shadow map's lookup stays where it was";
    EXPECT_EQ(after.byPair[0] + after.byPair[1] + after.byPair[2], after.triangles);
    EXPECT_GT(after.byPair[1], 0u) << "the road round the start reads the near pair";
    EXPECT_GT(after.byPair[2], 0u) << "the far road reads the far pair";
    EXPECT_LT(after.byPair[0] * 10, after.triangles)
        << after.byPair[0] << " of " << after.triangles << " triangles still read both pairs";
    EXPECT_EQ(warmUp.items, 3 * warmUpBefore.items) << "the warm-up draws each variant with each pair";
    const qmtest::PICTURE_DIFFERENCE d = qmtest::ComparePictures(both.data(), picked.data(), both.size(), 0);
    EXPECT_EQ(d.off, 0) << "pixels changed, the worst by " << d.worst << ", the mean by " << d.mean;
    std::printf("road triangles %u: both pairs %u -> %u, near %u, far %u; picture off %d, worst %d, mean %.4f\n",
                after.triangles, before.byPair[0], after.byPair[0], after.byPair[1], after.byPair[2], d.off, d.worst,
                d.mean);
}

// By day, with the head light not lit, every triangle of the road is drawn
// without the head light's maths, as the ground's blocks are: at the start
// view, under a shadow map round the start (so the road takes every lighting
// choice it has), the picture is exactly the one the lit variants draw. A lit
// head light puts the maths back on every triangle.
TEST_F(TerrainDraw, AnUnlitHeadLightLeavesItsMathsOutOfTheRoadAndTheRoadAsItWas) {
    CAMERA camera = StartView(*terrain);
    std::unique_ptr<SHADOWMAP> map = DarkShadowMapRoundTheStart(camera);
    ASSERT_NE(map, nullptr);
    const float none[2] = {1, 1}, noneMax[2] = {0, 0};
    const HEADLIGHT_PARAMS unlit;
    terrain->Process(0.016f, camera, none, noneMax, nullptr, nullptr, &unlit);
    ASSERT_FALSE(terrain->headLightLit);
    const std::vector<uint32_t> without = Draw(camera);
    const ROAD_DRAWS unlitDraws = QueueRoad(false);
    terrain->headLightLit = true;  // its colour still black: the maths add nothing
    const std::vector<uint32_t> with = Draw(camera);
    const ROAD_DRAWS litDraws = QueueRoad(false);
    // The same view without the road, to see that it is in the picture.
    std::vector<std::unique_ptr<TERRAIN_GEOM_OVERLAY>> overlays;
    std::swap(overlays, terrain->qmg.geomOverlays);
    const std::vector<uint32_t> bare = Draw(camera);
    std::swap(overlays, terrain->qmg.geomOverlays);
    scene.m_ShadowMap = nullptr;
    g_HardwarePcf = false;

    ASSERT_GT(unlitDraws.triangles, 0u) << "the start view shows the road";
    EXPECT_EQ(unlitDraws.byPair[0] + unlitDraws.byPair[1] + unlitDraws.byPair[2], unlitDraws.triangles)
        << "every record draws one of the road's variants";
    EXPECT_GT(unlitDraws.byPair[1], 0u);
    EXPECT_GT(unlitDraws.byPair[2], 0u);
    EXPECT_GT(unlitDraws.shadowed, 0u);
    EXPECT_LT(unlitDraws.shadowed, unlitDraws.triangles);
    EXPECT_EQ(unlitDraws.headLightOff, unlitDraws.triangles) << "every road triangle leaves the unlit head light out";
    EXPECT_EQ(litDraws.triangles, unlitDraws.triangles) << "every segment is still drawn";
    EXPECT_EQ(litDraws.byPair[0] + litDraws.byPair[1] + litDraws.byPair[2], litDraws.triangles);
    EXPECT_EQ(litDraws.headLightOff, 0u) << "a lit head light is on every road triangle";
    const int road = qmtest::ComparePictures(bare.data(), with.data(), with.size(), 0).off;
    EXPECT_GT(road, int(with.size() / 50)) << "the road covers part of the view";
    const qmtest::PICTURE_DIFFERENCE d = qmtest::ComparePictures(without.data(), with.data(), with.size(), 0);
    EXPECT_EQ(d.off, 0) << "pixels changed, the worst by " << d.worst;
    std::printf("road triangles %u, %d road pixels; picture off %d\n", unlitDraws.triangles, road, d.off);
}

}  // namespace
