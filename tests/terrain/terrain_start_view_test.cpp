// The game's start view of the demo level: the level's models where they
// stand, only the models and the road reads the view needs, the cheaper
// shading of a CPU rasteriser and the renderer's SSAO and FXAA frame looking
// as the full drawing and the picture kept of it.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "physics/physics_model.h"
#include "render/sky.h"
#include "terrain/partition.h"
#include "tests/support/picture_difference.h"
#include "tests/support/reference_picture.h"
#include "tests/terrain/terrain_draw_fixture.h"

using namespace gravik;
using terrain_draw::kSize;
using terrain_draw::StartView;
using terrain_draw::TerrainDraw;

namespace {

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

}  // namespace
