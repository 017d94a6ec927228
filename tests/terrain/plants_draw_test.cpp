// The demo level's plants on the real graphics layer: the brands load their
// meshes, the plants follow their blocks into the collections of their
// detail level, a tree is drawn where it stands and its leaves write stencil 1
// (the mask SSAO leaves alone); the meadow lit at its vertices on a CPU
// rasteriser looks as it did lit per pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/files.h"
#include "engine/gravik.h"
#include "engine/resources.h"
#include "platform/gfx/device.h"
#include "platform/gfx/headless.h"
#include "render/camera.h"
#include "render/device_utils.h"
#include "render/material.h"
#include "render/render_queue.h"
#include "render/scene.h"
#include "game/user_settings.h"
#include "terrain/grass.h"
#include "terrain/plant_mesh.h"
#include "terrain/terrain.h"
#include "tests/support/demo_level_gl.h"
#include "tests/support/gl_suite.h"
#include "tests/support/lit_scene.h"
#include "tests/support/picture_difference.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vfs_session.h"

using namespace gravik;

namespace {

constexpr uint32_t kSize = 128;
constexpr uint32_t kBackground = 0xFFFF00FFu;

class PlantsDraw : public qmtest::DemoLevelOnGl {
protected:
    void SetUp() override {
        qmtest::LightForDrawingTests(scene, ambient, sun);
        qmtest::LogCapture log;
        OpenDemoLevel(kSize, kSize);
        loadLog = log.Text();
    }
    void TearDown() override {
        if (paint) paint->Release();
        paint = nullptr;
        DemoLevelOnGl::TearDown();
    }
    void Stream(CAMERA& camera) {
        const FRUSTUM frustum = camera.GetFrustum(terrain->farDistance);
        const AABB box = camera.GetFrustumAABB(terrain->farDistance);
        const float vMin[2] = {box.m_Min.x, box.m_Min.z}, vMax[2] = {box.m_Max.x, box.m_Max.z};
        const float none[2] = {1, 1}, noneMax[2] = {0, 0};
        terrain->UpdateBlocks(&camera, &frustum, vMin, vMax, none, noneMax);
    }
    // The frame's layers from minLayer to maxLayer with stencil 1 written by
    // whatever sets it, as the frame's first scene pass does; then stencil-1
    // pixels painted pure blue when asked.
    std::vector<uint32_t> Draw(CAMERA& camera, bool plants, bool paintStencil, int8_t minLayer = -126,
                               int8_t maxLayer = 127) {
        RENDER_QUEUE queue(dev, false);
        queue.SetScene(&scene);
        std::vector<uint32_t> counts;
        if (!plants)
            for (auto& brand : terrain->qmg.plantBrands)
                for (auto& c : brand->collections)
                    if (c) counts.push_back(std::exchange(c->m_InstanceCount, 0));
        terrain->Draw(&queue);
        size_t k = 0;
        if (!plants)
            for (auto& brand : terrain->qmg.plantBrands)
                for (auto& c : brand->collections)
                    if (c) c->m_InstanceCount = counts[k++];
        queue.Sort();
        dev->BeginScene();
        dev->Clear(0, nullptr, pg::CLEAR_TARGET | pg::CLEAR_ZBUFFER | pg::CLEAR_STENCIL, kBackground, 1.0f, 0);
        dev->SetRenderState(pg::RS_STENCILENABLE, 1);
        dev->SetRenderState(pg::RS_STENCILPASS, pg::STENCILOP_REPLACE);
        queue.Render(RENDER_PASS_OPAQUE, &camera, 0, minLayer, maxLayer);
        if (paintStencil) PaintStencilOne();
        dev->SetRenderState(pg::RS_STENCILENABLE, 0);
        dev->EndScene();
        queue.Clear();
        return qmtest::ReadBackBuffer(dev);
    }
    void PaintStencilOne() {
        if (!paint) {
            paint = qmtest::MakeEffect(dev, std::string(qmtest::kScreenVertexStage) + R"(
#ifdef FRAGMENT_SHADER
void PS() { COLOR0 = vec4(0.0, 0.0, 1.0, 1.0); }
#endif
technique T { pass P0 { VertexShader = VS; PixelShader = PS; ZEnable = false; } }
)");
        }
        ASSERT_NE(paint, nullptr);
        dev->SetRenderState(pg::RS_STENCILFUNC, pg::CMP_EQUAL);
        dev->SetRenderState(pg::RS_STENCILREF, 1);
        dev->SetRenderState(pg::RS_STENCILPASS, pg::STENCILOP_KEEP);
        uint32_t passes = 0;
        paint->SetTechnique(paint->GetTechniqueByName("T"));
        paint->Begin(&passes, 0);
        paint->BeginPass(0);
        DrawFullScreenQuad({0, 0}, {1, 1});
        paint->EndPass();
        paint->End();
        dev->SetRenderState(pg::RS_STENCILFUNC, pg::CMP_ALWAYS);
    }
    // A camera 30 m from the middle of a block with grass in every
    // sub-block, 2.5 m over the ground, with the blocks streamed for it.
    bool LookAtTheMeadow(CAMERA& camera) {
        const TERRAIN_BLOCK* chosen = nullptr;
        pm::Vec3 centre;
        for (uint32_t key = 0; !chosen && key < terrain->qmg.blocks.slots.size(); ++key) {
            const uint32_t x = key % terrain->qmg.blocks.numBlocksX, z = key / terrain->qmg.blocks.numBlocksX;
            LOCKED_BLOCK lock = terrain->qmg.blocks.LockBlock(MakeBlockKey(x, z));
            const TERRAIN_BLOCK* b = lock.Block();
            if (b && b->grassChunks.size() == 1 &&
                std::all_of(std::begin(b->grassChunks[0].numInstances), std::end(b->grassChunks[0].numInstances),
                            [](uint32_t n) { return n > 20; })) {
                chosen = b;
                centre = pm::Vec3(b->MinX() + 32, 0, b->MinZ() + 32);
            }
            terrain->qmg.blocks.UnlockBlock(lock);
        }
        if (!chosen) return false;
        float h = 0, n[3];
        const float at[3] = {centre.x, 0, centre.z};
        GetTerrainHeightAndNormal(at, terrain->qmg.blocks, h, n);
        camera.LookAt({centre.x - 30, h + 2.5f, centre.z}, {centre.x, h, centre.z}, {0, 1, 0});
        camera.SetPerspective(0.8f, 1.0f, 1.0f, terrain->farDistance);
        Stream(camera);
        const AABB view = camera.GetFrustumAABB(terrain->farDistance);
        const float vMin[2] = {view.m_Min.x, view.m_Min.z}, vMax[2] = {view.m_Max.x, view.m_Max.z};
        terrain->UpdateSubBlockLods(camera, vMin, vMax);
        return true;
    }
    // The layers drawn with the rasteriser's own effects and again with a
    // graphics chip's (the effects without the rasteriser's define) cover the
    // same pixels (at least minCover) and differ there by a rounding step or two.
    void ExpectTheSameLook(CAMERA& camera, bool plants, int8_t minLayer, int8_t maxLayer, int minCover) {
        const std::vector<uint32_t> software = Draw(camera, plants, false, minLayer, maxLayer);
        auto& globals = resources->m_globalDefines;
        const auto define = std::find_if(globals.begin(), globals.end(),
                                         [](const auto& d) { return std::string(d.first) == "SOFTWARE_RASTERIZER"; });
        ASSERT_NE(define, globals.end());
        const auto kept = *define;
        globals.erase(define);
        resources->ReleaseEffects();
        const std::vector<uint32_t> chip = Draw(camera, plants, false, minLayer, maxLayer);
        globals.push_back(kept);
        resources->ReleaseEffects();
        int cover = 0, sameCover = 0;
        for (size_t i = 0; i < chip.size(); ++i) {
            const bool a = (chip[i] & 0xFFFFFF) != (kBackground & 0xFFFFFF);
            const bool b = (software[i] & 0xFFFFFF) != (kBackground & 0xFFFFFF);
            cover += a;
            sameCover += a == b;
        }
        ASSERT_GT(cover, minCover);
        EXPECT_EQ(sameCover, int(chip.size())) << "the same pixels covered";
        const qmtest::PICTURE_DIFFERENCE d = qmtest::ComparePictures(software.data(), chip.data(), chip.size(), 2);
        EXPECT_LT(d.mean * double(chip.size()) / cover, 0.25) << "mean difference per channel where drawn";
        EXPECT_LT(d.off, cover / 100) << d.off << " of " << cover << " pixels differ by more than 2";
        EXPECT_LE(d.worst, 4);
    }
    // The nearest birch the level has, in world space.
    const TERRAIN_PLANT* FindBirch() const {
        const int birch = terrain->qmg.FindPlantBrand("birch");
        for (const TERRAIN_PLANTS_CHUNK& chunk : terrain->qmg.plantChunks)
            for (uint32_t i = 0; i < chunk.numInstances; ++i)
                if (chunk.pInstances[i].brand == birch) return &chunk.pInstances[i];
        return nullptr;
    }

    pg::Effect* paint = nullptr;
    AMBIENT_LIGHT ambient;
    DIRECTIONAL_LIGHT sun;
    std::string loadLog;
};

TEST_F(PlantsDraw, TheDemoBrandsLoadTheirDetailMeshes) {
    ASSERT_EQ(terrain->qmg.plantBrands.size(), 3u);
    for (const auto& brand : terrain->qmg.plantBrands) {
        SCOPED_TRACE(brand->alias);
        EXPECT_TRUE(brand->IsLoaded());
        EXPECT_NE(brand->actorTable, nullptr);
        // The bush has no far mesh: far bushes are not drawn.
        EXPECT_EQ(brand->collections[0] != nullptr, brand->alias != "bush");
        for (int l = 0; l < 3; ++l)
            if (brand->collections[l]) {
                EXPECT_EQ(brand->collections[l]->m_Capacity, PLANT_LOD_CAPACITY[l]);
            }
    }
    EXPECT_EQ(loadLog.find("Terrain| Cant"), std::string::npos) << loadLog;
    EXPECT_EQ(loadLog.find("Plant"), std::string::npos) << loadLog;
}

// A birch 25 m ahead stands in a nearest block: it joins the near
// collection with the block, is drawn against the sky, and its leaves and
// nothing else of the frame mark the stencil.
TEST_F(PlantsDraw, ABirchIsDrawnWithItsLeavesMarkedForSsao) {
    const TERRAIN_PLANT* birch = FindBirch();
    ASSERT_NE(birch, nullptr);
    const pm::Vec3 foot(birch->staticInstance.position[0], birch->staticInstance.position[1],
                        birch->staticInstance.position[2]);
    CAMERA camera;
    camera.LookAt(foot + pm::Vec3(-25, 3, 0), foot + pm::Vec3(0, 5, 0), {0, 1, 0});
    camera.SetPerspective(0.8f, 1.0f, 1.0f, terrain->farDistance);
    Stream(camera);
    // Queued by its block's change and placed by the update that ends the terrain's pass.
    EXPECT_EQ(birch->detailLevel, 2);
    ASSERT_LT(birch->slot, PLANT_LOD_CAPACITY[2]);
    const PLANT_COLLECTION& near = *terrain->qmg.plantBrands[size_t(birch->brand)]->collections[2];
    EXPECT_EQ(near.instances[birch->slot], birch);

    const std::vector<uint32_t> without = Draw(camera, false, false);
    const std::vector<uint32_t> with = Draw(camera, true, false);
    const std::vector<uint32_t> marked = Draw(camera, true, true);
    int changed = 0, leafy = 0, markedPlant = 0, markedElsewhere = 0;
    for (size_t i = 0; i < with.size(); ++i) {
        const bool plant = with[i] != without[i];
        const uint32_t c = with[i];
        changed += plant;
        leafy += plant && ((c >> 8) & 0xFF) > ((c >> 16) & 0xFF) && ((c >> 8) & 0xFF) > (c & 0xFF);
        const bool blue = (marked[i] & 0xFFFFFF) == 0x0000FF;
        markedPlant += blue && plant;
        markedElsewhere += blue && !plant;
    }
    // The crown of a 9 m birch at 25 m fills a good part of this 128-pixel view.
    EXPECT_GT(changed, 600);
    EXPECT_GT(leafy, changed / 2) << "mostly green leaves";
    EXPECT_GT(markedPlant, changed / 2) << "leaves write stencil 1";
    EXPECT_EQ(markedElsewhere, 0) << "the ground writes none";
}

// Each frame only the plants whose bounds reach into the view are drawn,
// nearest first: from 25 m before the birch every plant standing in the view
// is drawn and the picture is that of every plant held, from fewer
// instances; turned round on the spot, the birch and all but a few go.
TEST_F(PlantsDraw, OnlyThePlantsInViewAreDrawnNearestFirst) {
    const TERRAIN_PLANT* birch = FindBirch();
    ASSERT_NE(birch, nullptr);
    const pm::Vec3 foot(birch->staticInstance.position[0], birch->staticInstance.position[1],
                        birch->staticInstance.position[2]);
    const pm::Vec3 eye = foot + pm::Vec3(-25, 3, 0);
    CAMERA ahead, behind;
    ahead.LookAt(eye, foot + pm::Vec3(0, 5, 0), {0, 1, 0});
    behind.LookAt(eye, eye + (eye - foot - pm::Vec3(0, 2, 0)), {0, 1, 0});
    for (CAMERA* c : {&ahead, &behind}) c->SetPerspective(0.8f, 1.0f, 1.0f, terrain->farDistance);
    Stream(ahead);

    using RECORD = TERRAIN_PLANT_STATIC_INSTANCE;
    auto same = [](const RECORD& a, const RECORD& b) { return std::memcmp(&a, &b, sizeof(RECORD)) == 0; };
    auto footIn = [](const FRUSTUM& f, const RECORD& r) {
        const pm::Vec3 p(r.position[0], r.position[1], r.position[2]);
        return std::all_of(std::begin(f.m_Planes), std::end(f.m_Planes),
                           [&](const pm::Plane& plane) { return pm::PlaneDotCoord(plane, p) <= 0; });
    };
    // The plants every collection holds, and what one view of them draws, read back from the device.
    std::vector<RECORD> held;
    for (auto& brand : terrain->qmg.plantBrands)
        for (auto& c : brand->collections)
            if (c)
                for (uint32_t i = 0; i < c->m_InstanceCount; ++i) held.push_back(c->instances[i]->staticInstance);
    auto drawnFor = [&](CAMERA& camera, std::vector<uint32_t>* picture) {
        const FRUSTUM view = camera.GetFrustum(terrain->farDistance);
        RENDER_QUEUE queue(dev, false);
        queue.SetScene(&scene);
        for (auto& brand : terrain->qmg.plantBrands) brand->Draw(&queue, &view, camera.GetEye());
        std::vector<RECORD> drawn;
        for (auto& brand : terrain->qmg.plantBrands)
            for (auto& shown : brand->inView) {
                if (!shown || !shown->m_InstanceCount) continue;
                void* p = nullptr;
                EXPECT_EQ(shown->m_InstanceBuffer->Lock(0, shown->m_InstanceCount * sizeof(RECORD), &p, pg::LOCK_READONLY),
                          pg::kOk);
                const auto* r = static_cast<const RECORD*>(p);
                float last = 0;
                for (uint32_t i = 0; i < shown->m_InstanceCount; ++i) {
                    const float d = pm::Vec3Length(pm::Vec3(r[i].position[0], r[i].position[1], r[i].position[2]) - eye);
                    EXPECT_GE(d, last) << "nearest first";
                    last = d;
                    drawn.push_back(r[i]);
                }
                shown->m_InstanceBuffer->Unlock();
            }
        if (picture) {
            queue.Sort();
            dev->BeginScene();
            dev->Clear(0, nullptr, pg::CLEAR_TARGET | pg::CLEAR_ZBUFFER, kBackground, 1.0f, 0);
            queue.Render(RENDER_PASS_OPAQUE, &camera, 0, 10, 12);
            dev->EndScene();
            *picture = qmtest::ReadBackBuffer(dev);
        }
        queue.Clear();
        int footInView = 0, lost = 0;
        for (const RECORD& r : held)
            if (footIn(view, r)) {
                ++footInView;
                lost += std::none_of(drawn.begin(), drawn.end(), [&](const RECORD& d) { return same(d, r); });
            }
        EXPECT_EQ(lost, 0) << "of " << footInView << " plants standing in the view";
        return drawn;
    };

    std::vector<uint32_t> culled;
    const std::vector<RECORD> seen = drawnFor(ahead, &culled);
    const std::vector<RECORD> away = drawnFor(behind, nullptr);
    auto hasBirch = [&](const std::vector<RECORD>& list) {
        return std::any_of(list.begin(), list.end(), [&](const RECORD& r) { return same(r, birch->staticInstance); });
    };
    EXPECT_TRUE(hasBirch(seen));
    EXPECT_FALSE(hasBirch(away));
    // The blocks were streamed for the view ahead: nearly all they hold stands in it, few behind.
    EXPECT_GT(seen.size() * 10, held.size() * 9) << seen.size() << " of " << held.size() << " held";
    EXPECT_LT(away.size() * 20, held.size()) << away.size() << " of " << held.size() << " held";

    // Every plant held, as drawn before plants were picked per view.
    RENDER_QUEUE queue(dev, false);
    queue.SetScene(&scene);
    for (auto& brand : terrain->qmg.plantBrands) brand->Draw(&queue, nullptr);
    queue.Sort();
    dev->BeginScene();
    dev->Clear(0, nullptr, pg::CLEAR_TARGET | pg::CLEAR_ZBUFFER, kBackground, 1.0f, 0);
    queue.Render(RENDER_PASS_OPAQUE, &ahead, 0, 10, 12);
    dev->EndScene();
    queue.Clear();
    const std::vector<uint32_t> all = qmtest::ReadBackBuffer(dev);
    int cover = 0;
    for (uint32_t c : all) cover += (c & 0xFFFFFF) != (kBackground & 0xFFFFFF);
    EXPECT_GT(cover, 600);
    const qmtest::PICTURE_DIFFERENCE d = qmtest::ComparePictures(culled.data(), all.data(), all.size(), 1);
    EXPECT_LE(d.off, 2) << "pixels off by more than one step, of " << cover << " drawn";
}

// The meadow's grass is queued for the nearest blocks on the layer drawn
// after SSAO, thinned by the sub-blocks' detail, and drawn on the ground.
TEST_F(PlantsDraw, TheMeadowIsDrawnAfterSsaoThinnedWithDistance) {
    ASSERT_EQ(terrain->qmg.grassBrands.size(), 1u);
    const TERRAIN_GRASS_BRAND& meadow = *terrain->qmg.grassBrands[0];
    EXPECT_TRUE(meadow.afterSSAO);
    ASSERT_NE(meadow.instanceBuffer, nullptr);
    CAMERA camera;
    ASSERT_TRUE(LookAtTheMeadow(camera));

    auto grassItems = [&](std::vector<uint32_t>* strides) {
        RENDER_QUEUE queue(dev, false);
        queue.SetScene(&scene);
        terrain->Draw(&queue);
        int items = 0;
        for (uint32_t i = 0; i < queue.m_ItemCount; ++i) {
            const RENDER_ITEM& item = queue.m_Items[i];
            if (!dynamic_cast<GRASS_MATERIAL*>(item.material)) continue;
            ++items;
            EXPECT_EQ(item.layer, 40);
            for (uint16_t b = 0; strides && b < item.instanceBatchCount; ++b)
                strides->push_back(queue.m_InstanceBatches[item.firstInstanceBatch + b].stride);
        }
        queue.Clear();
        return items;
    };
    const int32_t kept = g_GrassDensityLevel;
    std::vector<uint32_t> high, medium;
    g_GrassDensityLevel = 2;
    EXPECT_GT(grassItems(&high), 0);
    g_GrassDensityLevel = 1;
    grassItems(&medium);
    g_GrassDensityLevel = 0;
    EXPECT_EQ(grassItems(nullptr), 0) << "density 0 draws no grass";
    g_GrassDensityLevel = kept;
    // Near sub-blocks draw every tuft at high density, every second at medium.
    ASSERT_FALSE(high.empty());
    EXPECT_EQ(*std::min_element(high.begin(), high.end()), 4u);
    EXPECT_EQ(*std::min_element(medium.begin(), medium.end()), 8u);
    EXPECT_LE(*std::max_element(high.begin(), high.end()), 16u);

    // Drawn: the ground in front of the camera changes where the tufts stand.
    g_GrassDensityLevel = 0;
    const std::vector<uint32_t> without = Draw(camera, true, false);
    g_GrassDensityLevel = 2;
    int changed = 0;
    {
        const std::vector<uint32_t> with = Draw(camera, true, false);
        for (size_t i = 0; i < with.size(); ++i) changed += with[i] != without[i];
    }
    g_GrassDensityLevel = kept;
    EXPECT_GT(changed, 300);
}

// Sub-blocks of the meadow wholly outside the view queue no tufts: the
// meadow's picture stays that of every sub-block drawn, from fewer tufts.
TEST_F(PlantsDraw, TheMeadowOutsideTheViewQueuesNoTufts) {
    CAMERA camera;
    ASSERT_TRUE(LookAtTheMeadow(camera));
    const FRUSTUM view = camera.GetFrustum(terrain->farDistance);
    auto draw = [&](const FRUSTUM* v, uint64_t& tufts) {
        RENDER_QUEUE queue(dev, false);
        queue.SetScene(&scene);
        const STREAM_RECT& r = terrain->prevVisible;
        for (int x = r.xMin; x <= r.xMax; ++x)
            for (int z = r.zMin; z <= r.zMax; ++z) {
                TERRAIN_BLOCK* block = terrain->qmg.blocks.GetResident(MakeBlockKey(uint32_t(x), uint32_t(z)));
                if (!block || block->state < 4 || block->state > 5) continue;
                for (const GRASS_CHUNK& chunk : block->grassChunks) DrawGrassChunk(chunk, terrain->qmg, &queue, *block, v);
            }
        tufts = 0;
        for (uint32_t i = 0; i < queue.m_ItemCount; ++i) {
            const RENDER_ITEM& item = queue.m_Items[i];
            for (uint16_t b = 0; b < item.instanceBatchCount; ++b)
                tufts += queue.m_InstanceBatches[item.firstInstanceBatch + b].instanceCount;
        }
        queue.Sort();
        dev->BeginScene();
        dev->Clear(0, nullptr, pg::CLEAR_TARGET | pg::CLEAR_ZBUFFER, kBackground, 1.0f, 0);
        queue.Render(RENDER_PASS_OPAQUE, &camera, 0, 40, 44);
        dev->EndScene();
        queue.Clear();
        return qmtest::ReadBackBuffer(dev);
    };
    uint64_t all = 0, inView = 0;
    const std::vector<uint32_t> every = draw(nullptr, all);
    const std::vector<uint32_t> seen = draw(&view, inView);
    int cover = 0;
    for (uint32_t c : every) cover += (c & 0xFFFFFF) != (kBackground & 0xFFFFFF);
    EXPECT_GT(cover, 1000);
    EXPECT_LT(inView * 4, all * 3) << inView << " of " << all << " tufts";
    const qmtest::PICTURE_DIFFERENCE d = qmtest::ComparePictures(seen.data(), every.data(), every.size(), 0);
    EXPECT_EQ(d.off, 0) << "of " << cover << " pixels drawn";
    // The frame's own pass picks the same tufts from the view of its streaming update.
    RENDER_QUEUE queue(dev, false);
    queue.SetScene(&scene);
    terrain->Draw(&queue);
    uint64_t framed = 0;
    for (uint32_t i = 0; i < queue.m_ItemCount; ++i) {
        const RENDER_ITEM& item = queue.m_Items[i];
        if (!dynamic_cast<GRASS_MATERIAL*>(item.material)) continue;
        for (uint16_t b = 0; b < item.instanceBatchCount; ++b)
            framed += queue.m_InstanceBatches[item.firstInstanceBatch + b].instanceCount;
    }
    queue.Clear();
    EXPECT_EQ(framed, inView);
}

// On a CPU rasteriser the blades take their light from their vertices (a
// blade is lit as if it faced the sky, the same all over it): the meadow in
// the sun and the fog looks as it did lit per pixel, with the same blades in
// the same places.
TEST_F(PlantsDraw, TheMeadowLitAtItsVerticesLooksAsItDidLitPerPixel) {
    ASSERT_TRUE(pg::IsSoftwareRasterizer(dev->RendererName()));
    scene.m_FogParams[0] = 0.01f;
    scene.m_FogParams[1] = 5.0f;
    scene.m_FogDistance = 400.0f;
    scene.m_FogColor = {0.6f, 0.65f, 0.7f};
    scene.m_FogScatterColor = {0.9f, 0.85f, 0.7f};
    scene.m_FogScatterDir = sun.vDir;
    scene.m_FogScatterAngle = 25 * 0.017453292f;
    CAMERA camera;
    ASSERT_TRUE(LookAtTheMeadow(camera));
    ExpectTheSameLook(camera, false, 40, 44, 1000);  // the grass's layers alone
}

}  // namespace
