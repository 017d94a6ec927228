// The fixture the terrain drawing suites share: the demo level opened on the
// real graphics layer with the ground alone (no trees), drawn by the terrain
// into a 192-pixel picture, with the cameras, the red road, the dark shadow
// maps and the road's draw counts the suites look at it through.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/curve.h"
#include "engine/gravik.h"
#include "engine/mesh_container.h"
#include "engine/resources.h"
#include "engine/xmesh.h"
#include "game/drive_logic.h"
#include "platform/app/app.h"
#include "render/camera.h"
#include "render/effect_key.h"
#include "render/light.h"
#include "render/material.h"
#include "render/model.h"
#include "render/render_queue.h"
#include "render/renderer.h"
#include "render/scene.h"
#include "render/shadowmap.h"
#include "terrain/geom_overlay.h"
#include "terrain/terrain.h"
#include "terrain/terrain_lightmap.h"
#include "terrain/terrain_material.h"
#include "tests/support/demo_level_gl.h"
#include "tests/support/gl_suite.h"
#include "tests/support/lit_scene.h"

// Not an unnamed namespace: the suites in several files share one fixture class.
namespace terrain_draw {

using namespace gravik;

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
    // The view down the slope across blocks of every detail, with and without stitching (terrain_draw_test.cpp).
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

// The game's start view: the drive camera 11 m behind the first start locator
// and 4.5 m up, on the road.
inline CAMERA StartView(TERRAIN& terrain) {
    pm::Matrix start;
    EXPECT_TRUE(FindTruckStartPosition(start, &terrain, "start_first"));
    const pm::Vec3 at{start._41, start._42 + 0.6f, start._43};
    const pm::Vec3 forward = pm::Vec3Normalize({start._11, 0, start._13});
    CAMERA camera;
    camera.LookAt(at - forward * 11.0f + pm::Vec3(0, 4.5f, 0), at + pm::Vec3(0, 1, 0), {0, 1, 0});
    camera.SetPerspective(0.7853982f, 1.0f, 0.1f, 512.0f);
    return camera;
}

}  // namespace terrain_draw
