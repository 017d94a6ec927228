// The demo level's terrain drawn on the real graphics layer: hills against
// the background, no cracks where blocks of different detail meet, and the
// road ahead lit by a truck's head light at night.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/curve.h"
#include "engine/files.h"
#include "engine/gravik.h"
#include "engine/mesh_container.h"
#include "engine/resources.h"
#include "engine/texture_name.h"
#include "platform/gfx/image.h"
#include "engine/xmesh.h"
#include "game/drive_logic.h"
#include "physics/physics_model.h"
#include "platform/app/app.h"
#include "platform/gfx/device.h"
#include "platform/gfx/headless.h"
#include "platform/vfs/vfs.h"
#include "render/camera.h"
#include "render/device_utils.h"
#include "render/effect_key.h"
#include "render/light.h"
#include "render/material.h"
#include "render/model.h"
#include "terrain/overlay_map.h"
#include "render/render_queue.h"
#include "render/renderer.h"
#include "render/scene.h"
#include "render/shadowmap.h"
#include "render/sky.h"
#include "terrain/geom_overlay.h"
#include "terrain/partition.h"
#include "terrain/terrain.h"
#include "terrain/terrain_lightmap.h"
#include "terrain/terrain_material.h"
#include "tests/support/demo_level_gl.h"
#include "tests/support/gl_suite.h"
#include "tests/support/lit_scene.h"
#include "tests/support/picture_difference.h"
#include "tests/support/reference_picture.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vfs_session.h"

using namespace gravik;

namespace {

constexpr uint32_t kSize = 192;
constexpr uint32_t kBackground = 0xFFFF00FFu;  // magenta: nothing on the ground is

class TerrainDraw : public qmtest::DemoLevelOnGl {
protected:
    void SetUp() override {
        savedFetch = g_VertexTextureFetch;
        g_VertexTextureFetch = true;
        qmtest::LightForDrawingTests(scene, ambient, sun);
        OpenDemoLevel(kSize, kSize);
        // The ground alone: trees would stand on the skyline and among the blocks' records.
        for (auto& brand : terrain->qmg.plantBrands)
            for (auto& collection : brand->collections) collection.reset();
    }
    void TearDown() override {
        DemoLevelOnGl::TearDown();
        g_VertexTextureFetch = savedFetch;
        g_IntzDepthTexture = false;
    }
    // Streams for the camera and draws the terrain alone; the frame as 0xAARRGGBB.
    std::vector<uint32_t> Draw(CAMERA& camera, bool stitch = true, bool models = false) {
        const FRUSTUM frustum = camera.GetFrustum(terrain->farDistance);
        const AABB box = camera.GetFrustumAABB(terrain->farDistance);
        const float vMin[2] = {box.m_Min.x, box.m_Min.z}, vMax[2] = {box.m_Max.x, box.m_Max.z};
        const float none[2] = {1, 1}, noneMax[2] = {0, 0};
        terrain->UpdateBlocks(&camera, &frustum, vMin, vMax, none, noneMax);
        // Without vertex texture fetch the decoder gives blocks their own
        // vertices on the application's device; here the test's.
        if (!g_VertexTextureFetch)
            for (BLOCK_RESOURCE& slot : terrain->qmg.blocks.slots)
                if (slot.pBlock) slot.pBlock->CreateGridVertexBuffer(dev);
        if (!stitch)
            for (BLOCK_RESOURCE& slot : terrain->qmg.blocks.slots)
                if (slot.pBlock) slot.pBlock->neighbourMask = 0;
        RENDER_QUEUE queue(dev, false);
        queue.SetScene(&scene);
        terrain->Draw(&queue);
        if (models) QueueModels(camera, queue);
        queue.Sort();
        EXPECT_GT(queue.m_OpaqueList.size(), 0u);
        dev->BeginScene();
        dev->Clear(0, nullptr, pg::CLEAR_TARGET | pg::CLEAR_ZBUFFER | pg::CLEAR_STENCIL, kBackground, 1.0f, 0);
        queue.Render(RENDER_PASS_OPAQUE, &camera, 0, -126, 127);
        dev->EndScene();
        queue.Clear();
        return BackBuffer();
    }
    std::vector<uint32_t> BackBuffer() {
        return qmtest::ReadBackBuffer(dev);
    }
    // The scene's models as the game queues them, or with everyModel every
    // one of them, seen or not.
    void QueueModels(const CAMERA& camera, RENDER_QUEUE& queue) {
        if (!everyModel) {
            scene.FillRenderQueue(&camera, &queue);
            return;
        }
        for (LIGHT* l : scene.m_OwnLights) queue.m_Lights.push_back(l);
        for (MODEL* m : scene.m_Models) m->AddToRenderQueue(&camera, &queue, 0xFFFF);
    }
    void CrackFreeView();
    // The demo level's road, its pieces tinted red so a road pixel is known
    // by its colour alone; null (a failure) without one. Its first curve runs
    // over 120 m.
    TERRAIN_GEOM_OVERLAY* RedRoad() {
        if (terrain->qmg.geomOverlays.empty() || !terrain->qmg.geomOverlays[0]->IsLoaded()) {
            ADD_FAILURE() << "the demo level has no road";
            return nullptr;
        }
        TERRAIN_GEOM_OVERLAY& road = *terrain->qmg.geomOverlays[0];
        EXPECT_GT(road.curves[0]->GetLength(), 120);
        for (auto& mesh : road.meshes) {
            MODEL_MATERIAL* material = mesh->GetMesh()->m_MeshContainers[0]->m_pMaterials[0];
            EXPECT_NE(material, nullptr);
            if (!material) return nullptr;
            material->m_BaseColor = pm::Color(1.0f, 0.1f, 0.1f, 1.0f);
            BASE_MATERIAL::ReleaseParameterBlocks(material);
        }
        return &road;
    }
    // A camera over the road's curve s metres along, seeing as far as the level
    // draws: its eye `back` metres behind that point and `rise` above the
    // ground there, looking at the ground `ahead` metres on; with neither,
    // straight down with the road ahead up the picture.
    CAMERA RoadCamera(CURVE_2D& curve, float s, float back, float rise, float ahead) {
        const pm::Vec2 p = curve.GetPoint(s), t = pm::Vec2Normalize(curve.GetTangent(s));
        const float h = GroundHeight({p.x, 0, p.y});
        const bool down = back == 0 && ahead == 0;
        CAMERA camera;
        camera.LookAt({p.x - back * t.x, h + rise, p.y - back * t.y}, {p.x + ahead * t.x, h, p.y + ahead * t.y},
                      down ? pm::Vec3(t.x, 0, t.y) : pm::Vec3(0, 1, 0));
        camera.SetPerspective(1.0f, 1.0f, 0.5f, terrain->farDistance);
        return camera;
    }
    // Straight down on p from `rise` metres over the ground, `up` pointing up the picture.
    CAMERA DownOn(const pm::Vec2& p, const pm::Vec2& up, float rise) {
        const pm::Vec2 t = pm::Vec2Normalize(up);
        const float h = GroundHeight({p.x, 0, p.y});
        CAMERA camera;
        camera.LookAt({p.x, h + rise, p.y}, {p.x, h, p.y}, {t.x, 0, t.y});
        camera.SetPerspective(1.0f, 1.0f, 0.5f, terrain->farDistance);
        return camera;
    }
    // The ground point `across` metres to the right of the road's middle, s metres along.
    static pm::Vec2 BesideRoad(CURVE_2D& curve, float s, float across) {
        const pm::Vec2 d = pm::Vec2Normalize(curve.GetTangent(s));
        return curve.GetPoint(s) + pm::Vec2(d.y, -d.x) * across;
    }
    // A pixel of the red road, by its colour alone.
    static bool RoadRed(uint32_t c) { return int((c >> 16) & 0xFF) > 2 * int((c >> 8) & 0xFF) + 20; }
    // The drawn pixel over the ground at p, if the view holds it.
    bool PixelOnGround(const std::vector<uint32_t>& drawn, const CAMERA& camera, const pm::Vec2& p, uint32_t& c) const {
        const pm::Vec4 clip = pm::Vec4Transform({p.x, GroundHeight({p.x, 0, p.y}), p.y, 1}, camera.GetViewProjection());
        const float x = (clip.x / clip.w + 1) / 2 * kSize, y = (1 - clip.y / clip.w) / 2 * kSize;
        if (clip.w <= 0 || x < 0 || y < 0 || x >= kSize || y >= kSize) return false;
        c = drawn[size_t(y) * kSize + size_t(x)];
        return true;
    }
    static float Luma(uint32_t c) {
        return 0.3f * float((c >> 16) & 0xFF) + 0.59f * float((c >> 8) & 0xFF) + 0.11f * float(c & 0xFF);
    }
    // Looking down the slope across several blocks, near ones at the finest
    // detail and farther ones coarser.
    CAMERA DownTheSlope() {
        terrain->SetLodDistances(90, 180, terrain->farDistance);
        const float h = GroundHeight(Level(500, 0, 300));
        CAMERA camera;
        camera.LookAt(Level(500, h + 40, 300), Level(500, h - 10, 480), {0, 1, 0});
        camera.SetPerspective(0.8f, 1.0f, 1.0f, terrain->farDistance);
        return camera;
    }
    // A place given from the level's south-west corner, at height y.
    pm::Vec3 Level(float x, float y, float z) const {
        return {terrain->qmg.blocks.minXZ[0] + x, y, terrain->qmg.blocks.minXZ[1] + z};
    }
    float GroundHeight(const pm::Vec3& p) const {
        float h = 0, n[3];
        const float at[3] = {p.x, 0, p.z};
        GetTerrainHeightAndNormal(at, terrain->qmg.blocks, h, n);
        return h;
    }
    // The row where the level's ground meets the sky in pixel column x, from
    // the heights alone: the highest ground point the column's ray passes
    // over, out to the far plane.
    float HorizonRow(const CAMERA& camera, uint32_t x) {
        const pm::Matrix& viewProj = camera.GetViewProjection();
        const pm::Matrix inverse = pm::MatrixInverse(viewProj);
        const float ndcX = (float(x) + 0.5f) / float(kSize) * 2 - 1;
        const pm::Vec3 eye = camera.GetEye();
        const pm::Vec3 ahead = pm::Vec3TransformCoord({ndcX, 0, 0.5f}, inverse);
        const pm::Vec3 along = pm::Vec3Normalize({ahead.x - eye.x, 0, ahead.z - eye.z});
        const QMG_BLOCKS& g = terrain->qmg.blocks;
        float top = float(kSize);
        for (float d = 1; d < terrain->farDistance; d += 0.5f) {
            const pm::Vec3 p = eye + along * d;
            if (p.x < g.minXZ[0] || p.z < g.minXZ[1] || p.x > g.minXZ[0] + g.sizeXZ[0] || p.z > g.minXZ[1] + g.sizeXZ[1])
                break;
            const pm::Vec4 clip = pm::Vec4Transform({p.x, GroundHeight(p), p.z, 1}, viewProj);
            if (clip.w <= 0 || clip.z > clip.w) break;  // beyond the far plane
            top = std::min(top, (1 - clip.y / clip.w) / 2 * float(kSize));
        }
        return std::max(top, 0.0f);
    }
    static bool IsBackground(uint32_t c) { return (c & 0xFFFFFF) == (kBackground & 0xFFFFFF); }
    // The renderer's textures and its frame's targets at the test's size,
    // every target format taken.
    void ResetAtTestSize(RENDERER& renderer) {
        renderer.LoadTextures();
        papp::BackBufferDesc desc;
        desc.Width = desc.Height = kSize;
        const FORMAT_SUPPORT_FUNCTION savedFormats = g_RenderTargetFormatSupported;
        g_RenderTargetFormatSupported = [](uint32_t) { return true; };
        const int32_t reset = renderer.OnResetDevice(dev, desc);
        g_RenderTargetFormatSupported = savedFormats;
        ASSERT_EQ(reset, 0);
        ASSERT_NE(renderer.m_ZTexture, nullptr);
    }
    // A sun's shadow map with every receiver behind its depth of 0: in shadow
    // wherever the map reaches. Null when the device refuses it.
    std::unique_ptr<SHADOWMAP> DarkShadowMap(float depthRange, float size) {
        const FORMAT_SUPPORT_FUNCTION savedFormats = g_RenderTargetFormatSupported;
        g_RenderTargetFormatSupported = [](uint32_t) { return true; };
        auto shadow = std::make_unique<SHADOWMAP>(sun.vDir, 1.0f, depthRange, size, size, dev);
        g_RenderTargetFormatSupported = savedFormats;
        if (!shadow->m_Texture) return nullptr;
        pg::Surface* keptDepth = nullptr;
        pg::Surface* mapDepth = nullptr;
        dev->GetDepthStencilSurface(&keptDepth);
        shadow->m_Texture->GetSurfaceLevel(0, &mapDepth);
        dev->SetDepthStencilSurface(mapDepth);
        dev->Clear(0, nullptr, pg::CLEAR_ZBUFFER, 0, 0.0f, 0);
        dev->SetDepthStencilSurface(keptDepth);
        mapDepth->Release();
        keptDepth->Release();
        return shadow;
    }

    // The terrain streamed for the start view, hardware comparison on and a
    // dark map fitted round the start, 11 m ahead of the eye, as the scene's.
    std::unique_ptr<SHADOWMAP> DarkShadowMapRoundTheStart(const CAMERA& camera) {
        const float none[2] = {1, 1}, noneMax[2] = {0, 0};
        for (int i = 0; i < 3; ++i) terrain->Process(0.016f, camera, none, noneMax);
        g_HardwarePcf = true;
        std::unique_ptr<SHADOWMAP> map = DarkShadowMap(32.0f, 8.0f);
        if (!map) return nullptr;
        const pm::Vec3 at = camera.GetEye() + pm::Vec3Normalize({camera.m_View._13, 0, camera.m_View._33}) * 11.0f;
        map->FitToAABB(AABB(at - pm::Vec3(12, 8, 12), at + pm::Vec3(12, 8, 12)));
        scene.m_ShadowMap = map.get();
        return map;
    }

    // Whether the road's segments leave the shadow map's lookup out beyond
    // its reach, and read only the light map pair they lie in.
    void SetRoadChoices(bool splitAtShadowMap, bool pickLightMaps) {
        for (auto& overlay : terrain->qmg.geomOverlays)
            for (auto& mesh : overlay->meshes)
                if (mesh) {
                    mesh->m_SplitAtShadowMap = splitAtShadowMap;
                    mesh->m_PickLightMaps = pickLightMaps;
                }
    }

    // The road's records and triangles as the terrain queues them: in all,
    // with the shadow map's lookup, by the light maps they read (both pairs,
    // the near pair, the far pair), and without the head light's maths.
    struct ROAD_DRAWS {
        uint32_t triangles = 0, shadowed = 0, items = 0, headLightOff = 0;
        uint32_t byPair[3] = {0, 0, 0};
    };
    ROAD_DRAWS QueueRoad(bool warmUp) {
        RENDER_QUEUE queue(dev, false);
        queue.SetScene(&scene);
        queue.m_WarmUp = warmUp;
        terrain->Draw(&queue);
        ROAD_DRAWS r;
        const uint16_t pairs[3] = {0, OMF_IN_NEAR_LIGHTMAP, OMF_OFF_NEAR_LIGHTMAP};
        for (uint32_t i = 0; i < queue.m_ItemCount; ++i) {
            RENDER_ITEM& item = queue.m_Items[i];
            auto* material = dynamic_cast<OVERLAY_MATERIAL*>(item.material);
            if (!material) continue;
            uint32_t n = 0;
            for (uint16_t c = 0; c < item.drawCallCount; ++c) n += queue.m_DrawCalls[item.firstDrawCall + c].primitiveCount;
            r.triangles += n;
            ++r.items;
            for (uint8_t level = 0; level < 2; ++level)
                for (int p = 0; p < 3; ++p)
                    for (uint16_t headLight : {uint16_t(0), uint16_t(OMF_HEAD_LIGHT_OFF)}) {
                        const uint16_t flags = uint16_t(material->m_Flags | pairs[p] | headLight);
                        EFFECT_KEY key = RENDER_QUEUE::ComputeEffectKey(flags, &queue, &item, level);
                        if (item.effect != resources->GetEffect(material, material->m_EffectName.c_str(), &key))
                            continue;
                        r.shadowed += level == 0 ? n : 0;
                        r.byPair[p] += n;
                        r.headLightOff += headLight ? n : 0;
                    }
        }
        queue.Clear();
        return r;
    }

    // The start view and the road's records with the road's choices as
    // before, then as after (split at the shadow map, pick the light maps),
    // under a dark shadow map round the start, which is left off after.
    // Marked, the near light map's sun and openness are halved, so that a
    // draw reading the far pair where the near one lies shows.
    struct ROAD_COMPARISON {
        std::vector<uint32_t> before, after;
        ROAD_DRAWS drawsBefore, drawsAfter, warmUpBefore, warmUpAfter;
        bool mapped = false;  // whether the shadow map was made
    };
    ROAD_COMPARISON CompareRoadChoices(CAMERA& camera, const bool before[2], const bool after[2],
                                       bool markNearMap = false) {
        ROAD_COMPARISON c;
        std::unique_ptr<SHADOWMAP> map = DarkShadowMapRoundTheStart(camera);
        c.mapped = map != nullptr;
        if (!map) return c;
        if (markNearMap && terrain->nearLightMap && terrain->nearLightMap->map1) {
            pg::Surface* surface = nullptr;
            terrain->nearLightMap->map1->GetSurfaceLevel(0, &surface);
            if (surface) {
                dev->ColorFill(surface, nullptr, 0x80808080);
                surface->Release();
            }
        }
        SetRoadChoices(before[0], before[1]);
        c.before = Draw(camera);
        c.drawsBefore = QueueRoad(false);
        c.warmUpBefore = QueueRoad(true);
        SetRoadChoices(after[0], after[1]);
        c.after = Draw(camera);
        c.drawsAfter = QueueRoad(false);
        c.warmUpAfter = QueueRoad(true);
        scene.m_ShadowMap = nullptr;
        g_HardwarePcf = false;
        return c;
    }

    AMBIENT_LIGHT ambient;
    DIRECTIONAL_LIGHT sun;
    bool savedFetch = false;
    bool everyModel = false;
};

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
CAMERA StartView(TERRAIN& terrain);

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

// The level's models come in with the blocks around them and are drawn with
// the ground: the barn by the road fills the middle of a view of it.
TEST_F(TerrainDraw, TheLevelsModelsAreDrawnWhereTheyStand) {
    const GLOBAL_MODEL_DATA* barn = nullptr;
    for (GLOBAL_OBJECT_BASE* o : terrain->partition->objects)
        if (o->nType == GLOBAL_OBJECT_MODEL) {
            const auto* m = static_cast<const GLOBAL_MODEL_DATA*>(o);
            if (terrain->partition->modelBrands[m->nModelBrand]->alias == "barn") barn = m;
        }
    ASSERT_NE(barn, nullptr);
    const pm::Vec3 middle(barn->tmStored._41, barn->tmStored._42 + 3, barn->tmStored._43);
    CAMERA camera;
    camera.LookAt(middle + pm::Vec3(-16, 5, -16), middle, {0, 1, 0});
    camera.SetPerspective(1.0f, 1.0f, 1.0f, terrain->farDistance);
    const std::vector<uint32_t> ground = Draw(camera);
    ASSERT_NE(barn->model, nullptr) << "the barn did not come in with its blocks";
    EXPECT_EQ(barn->model->m_Scene, &scene);
    const std::vector<uint32_t> drawn = Draw(camera, true, true);
    auto changed = [&](size_t i) {
        int most = 0;
        for (int shift : {0, 8, 16}) most = std::max(most, std::abs(int((ground[i] >> shift) & 0xFF) - int((drawn[i] >> shift) & 0xFF)));
        return most > 12;
    };
    // The barn, 10 m by 8 m and 6 m high seen from 23 m, covers the middle of
    // the picture and much of it.
    int covered = 0, middleCovered = 0;
    for (uint32_t y = 0; y < kSize; ++y)
        for (uint32_t x = 0; x < kSize; ++x) {
            const bool c = changed(size_t(y) * kSize + x);
            covered += c;
            middleCovered += c && x > kSize * 3 / 8 && x < kSize * 5 / 8 && y > kSize * 3 / 8 && y < kSize * 5 / 8;
        }
    EXPECT_GT(covered, int(kSize * kSize / 16));
    EXPECT_GT(middleCovered, int(kSize * kSize / 64) * 9 / 10);
    // Lit timber and roof, not black.
    uint64_t sum = 0;
    for (size_t i = 0; i < drawn.size(); ++i)
        if (changed(i)) sum += ((drawn[i] >> 16) & 0xFF) + ((drawn[i] >> 8) & 0xFF) + (drawn[i] & 0xFF);
    EXPECT_GT(sum / uint64_t(std::max(covered, 1)), 150u);

    // Near, the barn's own mesh is drawn; from 45 m and 80 m its far mesh.
    auto buffers = [&](const XMESH* mesh) {
        std::set<const pg::VertexBuffer*> out;
        for (MESH_CONTAINER* mc : mesh->m_MeshContainers)
            if (mc && mc->m_pMesh) out.insert(mc->m_pMesh->GetVertexBuffer(dev));
        return out;
    };
    PHYSICS_MODEL* model = barn->model;
    ASSERT_NE(model->m_FarMesh, nullptr);
    const auto nearBuffers = buffers(model->m_Mesh), farBuffers = buffers(model->m_FarMesh);
    for (const float away : {12.0f, 45.0f, 80.0f}) {
        CAMERA view;
        view.LookAt(middle + pm::Vec3(-away, 2, 0), middle, {0, 1, 0});
        view.SetPerspective(1.0f, 1.0f, 1.0f, terrain->farDistance);
        RENDER_QUEUE queue(dev, false);
        queue.SetScene(&scene);
        model->AddToRenderQueue(&view, &queue, RENDER_PASS_OPAQUE);
        queue.Sort();
        ASSERT_FALSE(queue.m_OpaqueList.empty()) << away;
        for (const auto index : queue.m_OpaqueList)
            EXPECT_EQ((away < 36 ? nearBuffers : farBuffers).count(queue.m_Items[index].vertexBuffer), 1u)
                << away << " m away";
        queue.Clear();
    }
}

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

// On a CPU rasteriser only the near blocks read the sun's shadow map (it
// covers the ground round the driven truck, which they hold): there the
// ground still takes the shadow.
TEST_F(TerrainDraw, NearGroundTakesTheSunsShadowOnACpuRasteriser) {
    ASSERT_TRUE(pg::IsSoftwareRasterizer(dev->RendererName()));
    g_HardwarePcf = true;
    CAMERA camera = DownTheSlope();
    const std::vector<uint32_t> lit = Draw(camera);
    std::unique_ptr<SHADOWMAP> map = DarkShadowMap(256.0f, 100.0f);
    ASSERT_NE(map, nullptr);
    SHADOWMAP& shadow = *map;
    scene.m_ShadowMap = &shadow;
    // The map over 80 m of ground round a place `ahead` metres along the view.
    auto shadowedAround = [&](float ahead) {
        const pm::Vec3 at = Level(500, 0, 300 + ahead);
        const float y = GroundHeight(at);
        shadow.FitToAABB(AABB(at + pm::Vec3(-40, y - 8, -40), at + pm::Vec3(40, y + 8, 40)));
        return Draw(camera);
    };
    const std::vector<uint32_t> nearShadow = shadowedAround(60);
    scene.m_ShadowMap = nullptr;
    g_HardwarePcf = false;
    auto green = [&](const std::vector<uint32_t>& img) {
        double sum = 0;
        for (uint32_t c : img) sum += double((c >> 8) & 0xFF);
        return sum / double(img.size());
    };
    EXPECT_LT(green(nearShadow), green(lit) - 2.0) << "near ground";
}

// On a CPU rasteriser the game's textures are decoded at load: the near
// ground (grass, dirt and the road with its parallax, in the sun) looks as it
// did with the same textures sampled as DXT blocks.
TEST_F(TerrainDraw, NearGroundLooksAsItDidWithCompressedTextures) {
    ASSERT_TRUE(pg::IsSoftwareRasterizer(dev->RendererName()));
    pm::Vec3 at = Level(500, 0, 300);
    at.y = GroundHeight(at);
    CAMERA camera;
    camera.LookAt(at + pm::Vec3(-2, 6, -5), at + pm::Vec3(0, 0, 5), {0, 1, 0});
    camera.SetPerspective(0.9f, 1.0f, 0.5f, terrain->farDistance);
    const std::vector<uint32_t> decoded = Draw(camera);
    ASSERT_LT(std::count_if(decoded.begin(), decoded.end(), IsBackground), long(decoded.size() / 100))
        << "ground fills the view";

    // The same files loaded as they are stored, swapped in for one frame.
    RESOURCES* resources = RESOURCES::GetInstance();
    ASSERT_NE(resources, nullptr);
    std::vector<std::pair<RESOURCE_TEXTURE*, pg::BaseTexture*>> kept;
    for (auto& [name, resource] : resources->m_textures) {
        if (!resource->m_Texture || resource->m_Texture->GetType() != pg::RTYPE_TEXTURE) continue;
        TEXTURE_NAME_OPTIONS options;
        std::string flat = name;
        ParseTextureName(options, flat);
        vfs::File* file = vfs::OpenRead(("TexturesCache/" + flat + ".dds").c_str());
        ASSERT_NE(file, nullptr) << name;
        std::vector<uint8_t> bytes(size_t(std::max<int64_t>(vfs::Length(file), 0)));
        EXPECT_EQ(vfs::Read(file, bytes.data(), bytes.size()), int64_t(bytes.size()));
        vfs::Close(file);
        UnscrambleDataBuffer(bytes.data(), bytes.size());
        pg::Texture* stored = nullptr;
        ASSERT_EQ(pg::CreateTextureFromFileInMemory(dev, bytes.data(), bytes.size(), false, &stored), pg::kOk) << name;
        if (!pg::IsCompressed(stored->GetFormat())) {
            stored->Release();
            continue;
        }
        EXPECT_EQ(static_cast<pg::Texture*>(resource->m_Texture)->GetFormat(), pg::FMT_A8R8G8B8) << name;
        kept.emplace_back(resource, resource->m_Texture);
        resource->m_Texture = stored;
    }
    ASSERT_GE(kept.size(), 3u) << "grass, dirt and the road at least";
    const std::vector<uint32_t> blocks = Draw(camera);
    for (auto& [resource, texture] : kept) {
        resource->m_Texture->Release();
        resource->m_Texture = texture;
    }
    // Per channel: the mean difference, the pixels a glance would tell apart and the worst.
    const qmtest::PICTURE_DIFFERENCE d = qmtest::ComparePictures(decoded.data(), blocks.data(), decoded.size(), 6);
    EXPECT_LT(d.mean, 0.5) << "mean difference per channel";
    EXPECT_LT(d.off, int(decoded.size() / 200)) << d.off << " pixels differ by more than 6";
    EXPECT_LE(d.worst, 16);
}

// The game's start view: the drive camera 11 m behind the first start locator
// and 4.5 m up, on the road.
CAMERA StartView(TERRAIN& terrain) {
    pm::Matrix start;
    EXPECT_TRUE(FindTruckStartPosition(start, &terrain, "start_first"));
    const pm::Vec3 at{start._41, start._42 + 0.6f, start._43};
    const pm::Vec3 forward = pm::Vec3Normalize({start._11, 0, start._13});
    CAMERA camera;
    camera.LookAt(at - forward * 11.0f + pm::Vec3(0, 4.5f, 0), at + pm::Vec3(0, 1, 0), {0, 1, 0});
    camera.SetPerspective(0.7853982f, 1.0f, 0.1f, 512.0f);
    return camera;
}

// At the start view the scene queues the level's models its view can see,
// and leaves out the props wholly outside it (most of them behind the
// camera): the picture is the one drawn with every model queued.
TEST_F(TerrainDraw, TheStartViewQueuesOnlyTheModelsItCanSeeAndLooksTheSame) {
    CAMERA camera = StartView(*terrain);
    const std::vector<uint32_t> ground = Draw(camera);
    // The models' bounds where they stand, as each frame works them out.
    scene.Process(0.016f);
    auto records = [&] {
        RENDER_QUEUE queue(dev, false);
        queue.SetScene(&scene);
        QueueModels(camera, queue);
        const uint32_t n = queue.m_ItemCount;
        queue.Clear();
        return n;
    };
    const uint32_t seen = records();
    const std::vector<uint32_t> culled = Draw(camera, true, true);
    everyModel = true;
    const uint32_t all = records();
    const std::vector<uint32_t> every = Draw(camera, true, true);
    everyModel = false;
    ASSERT_GT(scene.m_Models.size(), 10u) << "the level's props came in with their blocks";
    EXPECT_GT(seen, 0u) << "the view shows models";
    EXPECT_LT(seen * 5, all * 4) << seen << " of " << all << " records queued";
    const int models = qmtest::ComparePictures(ground.data(), every.data(), every.size(), 0).off;
    EXPECT_GT(models, int(every.size() / 200)) << "the models show in the view";
    const qmtest::PICTURE_DIFFERENCE d = qmtest::ComparePictures(culled.data(), every.data(), every.size(), 0);
    EXPECT_EQ(d.off, 0) << "pixels changed, the worst by " << d.worst;
    std::printf("model records %u of %u; %d pixels show models; picture off %d\n", seen, all, models, d.off);
}

// Off the road an overlay block is drawn with the plain ground's effect: the
// start view looks the same to the bit, while most of the overlay blocks'
// triangles no longer read the road's colour, height and mask.
TEST_F(TerrainDraw, GroundOffTheRoadSkipsTheRoadsReadsAndLooksTheSame) {
    CAMERA camera = StartView(*terrain);
    // The triangles this view draws with the road's effect.
    auto roadTriangles = [&] {
        RENDER_QUEUE queue(dev, false);
        queue.SetScene(&scene);
        terrain->Draw(&queue);
        uint32_t n = 0;
        for (uint32_t i = 0; i < queue.m_ItemCount; ++i) {
            const RENDER_ITEM& item = queue.m_Items[i];
            const auto* block = dynamic_cast<const TERRAIN_BLOCK_MATERIAL*>(item.material);
            if (!block || !block->overlay) continue;
            for (uint16_t c = 0; c < item.drawCallCount; ++c)
                n += queue.m_DrawCalls[item.firstDrawCall + c].primitiveCount;
        }
        queue.Clear();
        return n;
    };
    terrain->splitRoadTriangles = false;
    const std::vector<uint32_t> whole = Draw(camera);
    const uint32_t wholeRoad = roadTriangles();
    terrain->splitRoadTriangles = true;
    const std::vector<uint32_t> split = Draw(camera);
    const uint32_t splitRoad = roadTriangles();
    ASSERT_GT(wholeRoad, 0u) << "the start view shows overlay blocks";
    EXPECT_GT(splitRoad, 0u) << "the road is still drawn";
    EXPECT_LT(splitRoad * 3, wholeRoad) << splitRoad << " of " << wholeRoad << " triangles read the road";
    const qmtest::PICTURE_DIFFERENCE d = qmtest::ComparePictures(whole.data(), split.data(), whole.size(), 0);
    EXPECT_EQ(d.off, 0) << "pixels changed, the worst by " << d.worst;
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

// On a CPU rasteriser the ground is shaded the cheaper way (the dirt weight
// and the fog from the vertices; each block reads the one light map pair it
// lies in, and the sun's shadow map only where the map reaches): the start
// view, with its light maps, the game's thickest fog and a shadow map round
// the start that darkens all it covers, looks as the full shading draws it.
TEST_F(TerrainDraw, TheStartViewLooksAsTheFullShadingDrawsIt) {
    ASSERT_TRUE(pg::IsSoftwareRasterizer(dev->RendererName()));
    CAMERA camera = StartView(*terrain);
    std::unique_ptr<SHADOWMAP> map = DarkShadowMapRoundTheStart(camera);
    ASSERT_NE(map, nullptr);

    // The lighting choices of the blocks this view draws.
    int blocks = 0, chosen = 0, offShadow = 0;
    {
        RENDER_QUEUE queue(dev, false);
        queue.SetScene(&scene);
        terrain->Draw(&queue);
        for (uint32_t i = 0; i < queue.m_ItemCount; ++i)
            if (const auto* m = dynamic_cast<const TERRAIN_BLOCK_MATERIAL*>(queue.m_Items[i].material)) {
                ++blocks;
                chosen += (m->m_Flags & (TBF_IN_NEAR_LIGHTMAP | TBF_OFF_NEAR_LIGHTMAP)) != 0;
                offShadow += (m->m_Flags & TBF_OFF_SHADOWMAP) != 0;
            }
        queue.Clear();
    }
    EXPECT_EQ(chosen, blocks) << "every block reads one light map pair";
    EXPECT_GT(offShadow, 0) << "blocks the shadow map does not reach leave it out";
    EXPECT_LT(offShadow, blocks) << "the blocks round the start read it";
    // The warm-up draws every choice a block can make (in or off the near
    // map, near blocks in or off the shadow map); no material the terrain
    // holds lies there without a light map pair.
    {
        RENDER_QUEUE queue(dev, false);
        queue.SetScene(&scene);
        queue.m_WarmUp = true;
        terrain->Draw(&queue);
        queue.Clear();
        int held = 0;
        for (const auto& m : terrain->materials)
            if (m) {
                ++held;
                EXPECT_NE(m->m_Flags & (TBF_IN_NEAR_LIGHTMAP | TBF_OFF_NEAR_LIGHTMAP), 0u)
                    << "a material with no light map pair (flags " << m->m_Flags << ")";
            }
        EXPECT_EQ(held, 24) << "(overlay, far) x 2 light map pairs, and near blocks off the shadow map x 2 light map "
                               "pairs; each with the head light lit and not";
    }

    const std::vector<uint32_t> clear = Draw(camera);
    // The morning's fog, scattering the sun's colour towards it.
    scene.m_FogParams[0] = 0.004f;
    scene.m_FogParams[1] = 20.0f;
    scene.m_FogColor = pm::Vec3(170, 185, 200) / 255.0f;
    scene.m_FogScatterColor = sun.cColor;
    scene.m_FogScatterDir = sun.vDir;
    scene.m_FogScatterAngle = 40 * 0.017453292f;
    const std::vector<uint32_t> cheap = Draw(camera);
    auto& globals = resources->m_globalDefines;
    const auto software = std::find_if(globals.begin(), globals.end(),
                                       [](const auto& d) { return std::string(d.first) == "SOFTWARE_RASTERIZER"; });
    ASSERT_NE(software, globals.end());
    const auto kept = *software;
    globals.erase(software);
    resources->ReleaseEffects();
    const std::vector<uint32_t> full = Draw(camera);
    globals.push_back(kept);
    resources->ReleaseEffects();
    scene.m_ShadowMap = nullptr;
    scene.m_FogParams[0] = 0.0f;
    g_HardwarePcf = false;
    ASSERT_LT(std::count_if(full.begin(), full.end(), IsBackground), long(full.size() / 3)) << "ground fills the view";
    const size_t hillsFogged =
        size_t(qmtest::ComparePictures(clear.data(), cheap.data(), full.size() / 2, 12).off);
    EXPECT_GT(hillsFogged, full.size() / 8) << "the fog veils the far hills";
    // The near ground: the lower half of the picture; the far hills above it.
    const size_t half = full.size() / 2;
    const qmtest::PICTURE_DIFFERENCE nearGround =
        qmtest::ComparePictures(cheap.data() + half, full.data() + half, half, 6);
    EXPECT_LT(nearGround.mean, 0.5) << "near ground: mean difference per channel";
    EXPECT_LT(nearGround.off, int(half / 200)) << nearGround.off << " near pixels differ by more than 6";
    const qmtest::PICTURE_DIFFERENCE farHills = qmtest::ComparePictures(cheap.data(), full.data(), half, 12);
    EXPECT_LT(farHills.mean, 1.0) << "far hills: mean difference per channel";
    EXPECT_LT(farHills.off, int(half / 100)) << farHills.off << " far pixels differ by more than 12";
}

// The game's frame of the start view (ground, road, level models and sky,
// SSAO and FXAA through the renderer) looks as the picture kept of it. The
// chain matters here: without SSAO and FXAA the picture lies away from it.
TEST_F(TerrainDraw, TheStartViewWithSsaoAndFxaaLooksAsItDid) {
    g_IntzDepthTexture = true;
    RENDERER renderer(dev);
    ASSERT_NO_FATAL_FAILURE(ResetAtTestSize(renderer));
    ASSERT_NE(renderer.m_SsaoDitherTexture, nullptr);
    CAMERA camera = StartView(*terrain);
    const float none[2] = {1, 1}, noneMax[2] = {0, 0};
    for (int i = 0; i < 3; ++i) terrain->Process(0.016f, camera, none, noneMax);
    TERRAIN::SetActive(terrain.get());
    SKY sky(dev);
    ASSERT_NE(sky.m_Mesh, nullptr);
    sky.m_Radius = 256;
    sky.m_SkyColor = {0.3f, 0.5f, 0.8f};
    sky.m_HorizonColor = {0.75f, 0.8f, 0.85f};
    sky.m_Center = camera.GetEye();
    renderer.m_FirstScene = &scene;
    auto frame = [&](bool effects) {
        renderer.m_SsaoEnabled = renderer.m_FxaaEnabled = effects;
        renderer.Render(&camera, 0.016f);
        return BackBuffer();
    };
    frame(true);
    const std::vector<uint32_t> img = frame(true);
    const std::vector<uint32_t> plain = frame(false);
    std::vector<uint32_t> kept;
    ASSERT_NO_FATAL_FAILURE(
        qmtest::ReferencePicture(std::string(QM_TEST_DIR) + "/reference/start_view_ssao_fxaa.png", img, kSize, kSize, kept));
    // Rounding apart, the same picture.
    const qmtest::PICTURE_DIFFERENCE d = qmtest::ComparePictures(img.data(), kept.data(), img.size(), 2);
    EXPECT_LT(d.mean, 0.05) << "mean difference per channel";
    EXPECT_LT(d.off, int(img.size() / 1000)) << d.off << " pixels differ by more than 2";
    EXPECT_LE(d.worst, 4);
    const qmtest::PICTURE_DIFFERENCE chain = qmtest::ComparePictures(plain.data(), kept.data(), plain.size(), 6);
    // SSAO darkens the creases at the models' feet and FXAA softens the
    // edges; the open ground stays as it is.
    EXPECT_GT(chain.mean, 0.1) << "SSAO and FXAA change the kept picture";
    EXPECT_GT(chain.off, int(plain.size() / 200));
}

// By day, with the head light not lit, every block of the start view is drawn
// without the head light's maths (a CPU rasteriser would work them out for
// every pixel, though they add nothing) and the ground looks exactly as the
// variant with them draws it.
TEST_F(TerrainDraw, AnUnlitHeadLightLeavesItsMathsOutOfEveryBlockAndTheGroundAsItWas) {
    CAMERA camera = StartView(*terrain);
    const float none[2] = {1, 1}, noneMax[2] = {0, 0};
    const HEADLIGHT_PARAMS unlit;
    terrain->Process(0.016f, camera, none, noneMax, nullptr, nullptr, &unlit);
    ASSERT_FALSE(terrain->headLightLit);
    // The blocks this view draws, and how many of them leave the head light out.
    auto blocksWithoutHeadLight = [&] {
        RENDER_QUEUE queue(dev, false);
        queue.SetScene(&scene);
        terrain->Draw(&queue);
        std::pair<int, int> n{0, 0};
        for (uint32_t i = 0; i < queue.m_ItemCount; ++i)
            if (const auto* m = dynamic_cast<const TERRAIN_BLOCK_MATERIAL*>(queue.m_Items[i].material)) {
                ++n.first;
                n.second += (m->m_Flags & TBF_HEAD_LIGHT_OFF) != 0;
            }
        queue.Clear();
        return n;
    };
    const std::pair<int, int> unlitDraws = blocksWithoutHeadLight();
    const std::vector<uint32_t> without = Draw(camera);
    terrain->headLightLit = true;  // its colour still black: the maths add nothing
    const std::pair<int, int> litDraws = blocksWithoutHeadLight();
    const std::vector<uint32_t> with = Draw(camera);
    ASSERT_GT(unlitDraws.first, 20);
    EXPECT_EQ(unlitDraws.second, unlitDraws.first) << "every block leaves the unlit head light out";
    EXPECT_EQ(litDraws.second, 0) << "a lit head light is on every block";
    ASSERT_LT(std::count_if(with.begin(), with.end(), IsBackground), long(with.size() / 3)) << "ground fills the view";
    const qmtest::PICTURE_DIFFERENCE d = qmtest::ComparePictures(without.data(), with.data(), with.size(), 0);
    EXPECT_EQ(d.off, 0) << "pixels changed, the worst by " << d.worst;
}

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

}  // namespace

namespace {

// The scout's head light at night, as the game lights the ground with it: the
// lamp 1.3 m over the road, tipped down a little, with the class's cones and
// reach. Switched on, the ambient keeps a quarter of its strength (the eye is
// taken by the beam).
class HeadLightOnTheGround : public TerrainDraw {
protected:
    void SetUp() override {
        TerrainDraw::SetUp();
        scene.m_DirectionalLight = nullptr;
        standAt = Level(500, 0, 300);
        standAt.y = GroundHeight(standAt);
        camera.LookAt(standAt + pm::Vec3(0, 3.5f, -7), standAt + pm::Vec3(0, 0, 12), {0, 1, 0});
        camera.SetPerspective(0.9f, 1.0f, 0.5f, terrain->farDistance);
    }
    // The game's night ambient; with the head light on, a quarter of it.
    std::vector<uint32_t> DrawAtNight(bool headLightOn) {
        const float k = headLightOn ? 0.25f : 1.0f;
        ambient.cPosY = pm::Vec3(26, 32, 52) * (k / 255);
        ambient.cMidY = pm::Vec3(16, 19, 30) * (k / 255);
        ambient.cNegY = pm::Vec3(7, 8, 11) * (k / 255);
        LIGHT lamp(pm::Color(1, 240 / 255.0f, 210 / 255.0f, 1), standAt + pm::Vec3(0, 1.3f, 2.3f),
                   pm::Vec3Normalize({0, -0.15f, 1}), 2, 30, 40 * kDegree, 70 * kDegree);
        HEADLIGHT_PARAMS head;
        if (headLightOn) head.Set(lamp);
        // The frame's terrain step hands the head light to the terrain effect.
        terrain->SetDayLighting(true);
        const float none[2] = {1, 1}, noneMax[2] = {0, 0};
        terrain->Process(1 / 60.0f, camera, none, noneMax, nullptr, nullptr, &head);
        return Draw(camera);
    }
    // Mean green of the ground from `from` to `to` metres ahead of the lamp, 2 m either side of the beam.
    double GroundAhead(const std::vector<uint32_t>& img, float from, float to) {
        double sum = 0;
        int count = 0;
        for (float d = from; d <= to; d += 0.5f)
            for (float side = -2; side <= 2; side += 0.5f) {
                pm::Vec3 p = standAt + pm::Vec3(side, 0, 2.3f + d);
                p.y = GroundHeight(p);
                const pm::Vec3 s = pm::Vec3TransformCoord(p, camera.GetViewProjection());
                const int x = int((s.x + 1) / 2 * kSize), y = int((1 - s.y) / 2 * kSize);
                if (x < 0 || y < 0 || x >= int(kSize) || y >= int(kSize)) continue;
                sum += double((img[size_t(y) * kSize + size_t(x)] >> 8) & 0xFF);
                ++count;
            }
        EXPECT_GT(count, 20);
        return sum / std::max(count, 1);
    }
    static constexpr float kDegree = 0.017453292f;
    pm::Vec3 standAt;
    CAMERA camera;
};

TEST_F(HeadLightOnTheGround, TheBeamLightsTheRoadAheadWellAboveTheNightItDims) {
    const std::vector<uint32_t> off = DrawAtNight(false), on = DrawAtNight(true);
    struct Case {
        float from, to, lift;
    };
    // Near the truck the beam is many times the night; out to two thirds of
    // its reach it still doubles it.
    const Case cases[] = {{4, 10, 4.0f}, {10, 20, 2.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " to " << c.to << " m ahead");
        const double dark = GroundAhead(off, c.from, c.to), lit = GroundAhead(on, c.from, c.to);
        EXPECT_GT(dark, 2.0) << "the night's ambient shows the ground";
        EXPECT_GT(lit, dark * c.lift);
    }
    // Beyond its reach the beam gives nothing: the dimmed night only.
    EXPECT_LT(GroundAhead(on, 34, 40), GroundAhead(off, 34, 40));
}

}  // namespace
