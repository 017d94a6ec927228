// The demo level's terrain along a camera path at 1280x720 on the headless
// context: CPU time of the streaming update (UpdateBlocks and the sub-block
// detail) and, apart, of queueing and drawing the blocks with their plants
// and grass, at each grass density, from fixed views (one a row) with the
// game's camera planes and shadow map; the plant collections' frame update;
// and the land beyond the level's edge seen from the edge, next to a plain
// heightfield floor of its triangle count over the same view.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>
#include <memory>
#include <string>

#include <pugixml.hpp>

#include "bench/support/bench_device.h"
#include "bench/support/cpu_counter.h"
#include "bench/support/heightfield_floor.h"
#include "engine/curve.h"
#include "engine/gravik.h"
#include "game/user_settings.h"
#include "engine/resources.h"
#include "engine/xml_file.h"
#include "mud/mudpool.h"
#include "platform/gfx/device.h"
#include "render/camera.h"
#include "render/device_utils.h"
#include "render/light.h"
#include "render/material.h"
#include "render/render_queue.h"
#include "render/scene.h"
#include "render/shadowmap.h"
#include "terrain/geom_overlay.h"
#include "terrain/terrain.h"
#include "terrain/world_edge.h"

namespace {

constexpr uint32_t kWidth = 1280, kHeight = 720;

struct LevelView {
    qmbench::BenchDevice device;
    pg::Device*& dev = device.dev;
    gravik::SCENE scene;
    gravik::AMBIENT_LIGHT ambient;
    gravik::DIRECTIONAL_LIGHT sun;
    std::unique_ptr<gravik::SHADOWMAP> shadow;
    std::unique_ptr<gravik::TERRAIN> terrain;
    gravik::CAMERA camera;
    int step = 0;

    bool Create() {
        gravik::g_VertexTextureFetch = true;
        if (!device.Open("qm_bench_terrain", kWidth, kHeight)) return false;
        ambient.cPosY = {0.45f, 0.5f, 0.55f};
        ambient.cMidY = {0.35f, 0.35f, 0.35f};
        ambient.cNegY = {0.1f, 0.1f, 0.1f};
        sun.vDir = pm::Vec3Normalize({0.45f, -0.8f, 0.35f});
        sun.cColor = {0.9f, 0.85f, 0.8f};
        scene.m_AmbientLight = &ambient;
        scene.m_DirectionalLight = &sun;
        terrain.reset(gravik::TERRAIN::Open(nullptr, "morvaska", &scene, dev));
        if (!terrain) return false;
        // The game's planes and its shadow map, which the game logic fits round the driven truck.
        camera.SetPerspective(0.7853982f, float(kWidth) / float(kHeight), 0.1f, 512.0f);
        shadow = std::make_unique<gravik::SHADOWMAP>(sun.vDir, 1.0f, 32.0f, 8.0f, 8.0f, dev);
        scene.m_ShadowMap = shadow.get();
        return true;
    }
    ~LevelView() {
        scene.m_ShadowMap = nullptr;
        terrain.reset();
    }
    // One of kViews fixed views round the middle of the level.
    static constexpr int kViews = 16;
    void SetFixedView(int fixedView) {
        const float a = float(fixedView % kViews) * (6.2831853f / kViews);
        const gravik::QMG_BLOCKS& g = terrain->qmg.blocks;
        const float cx = g.minXZ[0] + g.sizeXZ[0] / 2, cz = g.minXZ[1] + g.sizeXZ[1] / 2;
        LookFrom(cx + 200 * std::cos(a), cz + 200 * std::sin(a), a);
        gravik::RENDER_QUEUE queue(dev, false);
        shadow->FitToAABB(gravik::AABB(camera.GetEye() - pm::Vec3(12, 8, 12), camera.GetEye() + pm::Vec3(12, 4, 12)));
        shadow->Render(&queue);
    }
    // A drive around the middle of the level, 1 m a frame, looking ahead.
    void NextCamera() {
        const float a = float(step++) * 0.004f;
        const gravik::QMG_BLOCKS& g = terrain->qmg.blocks;
        const float cx = g.minXZ[0] + g.sizeXZ[0] / 2, cz = g.minXZ[1] + g.sizeXZ[1] / 2;
        LookFrom(cx + 300 * std::cos(a), cz + 300 * std::sin(a), a);
    }
    // 4 m over the ground at (x, z), looking 40 m ahead along the heading a.
    void LookFrom(float x, float z, float a) {
        float h = 0, n[3];
        const float at[3] = {x, 0, z};
        gravik::GetTerrainHeightAndNormal(at, terrain->qmg.blocks, h, n);
        camera.LookAt({x, h + 4, z}, {x - 40 * std::sin(a), h + 2, z + 40 * std::cos(a)}, {0, 1, 0});
    }
    // The back buffer's first pixel: reading it waits for the frame.
    uint32_t ReadPixel() {
        uint32_t pixel = 0;
        pg::Surface* bb = nullptr;
        dev->GetBackBuffer(&bb);
        pg::LockedRect lr;
        if (bb && !pg::Failed(bb->LockRect(&lr, nullptr, pg::LOCK_READONLY))) {
            pixel = *static_cast<const uint32_t*>(lr.bits);
            bb->UnlockRect();
        }
        if (bb) bb->Release();
        return pixel;
    }
    void Draw() {
        gravik::RENDER_QUEUE queue(dev, false);
        queue.SetScene(&scene);
        terrain->Draw(&queue);
        queue.Sort();
        dev->BeginScene();
        dev->Clear(0, nullptr, pg::CLEAR_TARGET | pg::CLEAR_ZBUFFER | pg::CLEAR_STENCIL, 0xFF8899AAu, 1.0f, 0);
        queue.Render(gravik::RENDER_PASS_OPAQUE, &camera, 0, -126, 127);
        dev->EndScene();
        queue.Clear();
    }
    // Draws, then reads a pixel back, which waits for the frame to finish.
    uint32_t DrawAndReadBack() {
        Draw();
        return ReadPixel();
    }
};

LevelView* View() {
    static std::unique_ptr<LevelView> view = [] {
        auto v = std::make_unique<LevelView>();
        return v->Create() ? std::move(v) : nullptr;
    }();
    return view.get();
}

void BM_TerrainUpdateBlocks(benchmark::State& state) {
    LevelView* view = View();
    if (!view) return state.SkipWithError("no run folder or no headless context");
    const float none[2] = {1, 1}, noneMax[2] = {0, 0};
    for (auto _ : state) {
        view->NextCamera();
        view->terrain->Process(1 / 60.0f, view->camera, none, noneMax);
    }
}
BENCHMARK(BM_TerrainUpdateBlocks)->Unit(benchmark::kMicrosecond);

// One fixed view for the whole row, drawn again and again: the streaming
// settles and the first draws build their code before the timing, so every
// iteration times the same frame. The readback waits for the frame.
void DrawFixedView(benchmark::State& state, int fixedView) {
    LevelView* view = View();
    if (!view) return state.SkipWithError("no run folder or no headless context");
    const float none[2] = {1, 1}, noneMax[2] = {0, 0};
    view->SetFixedView(fixedView);
    for (int settle = 0; settle < 8; ++settle) {
        view->terrain->Process(1 / 60.0f, view->camera, none, noneMax);
        view->DrawAndReadBack();
    }
    uint32_t pixel = 0;
    qmbench::CpuCounter cpu(state);
    for (auto _ : state) pixel = view->DrawAndReadBack();
    benchmark::DoNotOptimize(pixel);
}

// A row for each of four views round the level, a quarter turn apart.
void BM_TerrainDraw(benchmark::State& state) { DrawFixedView(state, int(state.range(0))); }
BENCHMARK(BM_TerrainDraw)
    ->DenseRange(0, LevelView::kViews - 1, LevelView::kViews / 4)
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The first view at grass density 0 (none), 1 (medium) and 2 (high): what
// the grass adds to the frame budget.
void BM_TerrainDrawGrassDensity(benchmark::State& state) {
    const int32_t kept = gravik::g_GrassDensityLevel;
    gravik::g_GrassDensityLevel = int32_t(state.range(0));
    DrawFixedView(state, 0);
    gravik::g_GrassDensityLevel = kept;
}
BENCHMARK(BM_TerrainDrawGrassDensity)->DenseRange(0, 2)->MinTime(2.0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The frame 9 m from a patch of dug mud 13 m across on the grass, the mud
// surface drawn over the ground: what the mud adds to the frame budget.
void BM_TerrainDrawMud(benchmark::State& state) {
    LevelView* view = View();
    if (!view) return state.SkipWithError("no run folder or no headless context");
    gravik::TERRAIN* terrain = view->terrain.get();
    const gravik::QMG_BLOCKS& g = terrain->qmg.blocks;
    const float x = g.minXZ[0] + 150, z = g.minXZ[1] + 165;
    float h = 0, n[3];
    const float at[3] = {x, 0, z};
    gravik::GetTerrainHeightAndNormal(at, terrain->qmg.blocks, h, n);
    view->camera.LookAt({x, h + 4, z - 9}, {x, h, z}, {0, 1, 0});
    const float iMin[2] = {x - 40, z - 40}, iMax[2] = {x + 40, z + 40};
    std::unique_ptr<pugi::xml_document> media(gravik::LoadXmlWithTemplates("media.xml", true));
    if (!media || !terrain->mudPool) return state.SkipWithError("no media.xml or no mud pool");
    terrain->mudPool->CreateMaterials(media->child("MediaData"));
    terrain->Process(1 / 60.0f, view->camera, iMin, iMax);
    // As wheels dig over it: a spat every metre.
    const float p[2] = {x, z};
    int bx = 0, bz = 0;
    if (!terrain->qmg.blocks.GetBlockIndex(p, bx, bz, false)) return state.SkipWithError("no block");
    const uint32_t key = gravik::MakeBlockKey(uint32_t(bx), uint32_t(bz));
    const gravik::TERRAIN_BLOCK* block = terrain->qmg.blocks.GetResident(key);
    if (!block) return state.SkipWithError("no block");
    const float step = block->Size() / 24;
    for (int dx = -6; dx <= 6; ++dx)
        for (int dz = -6; dz <= 6; ++dz) {
            const float sx = x + float(dx), sz = z + float(dz);
            terrain->qmg.spatCallback(key, int((sx - block->MinX()) / step), int((sz - block->MinZ()) / step), sx, sz,
                                      terrain->qmg.spatUser);
        }
    terrain->Process(1 / 60.0f, view->camera, iMin, iMax);
    view->Draw();  // the mud's effects compile on their first use
    uint32_t pixel = 0;
    qmbench::CpuCounter cpu(state);
    for (auto _ : state) {
        pixel = view->DrawAndReadBack();
    }
    if (terrain->mudPool->instances.empty()) state.SkipWithError("no mud drawn");
    benchmark::DoNotOptimize(pixel);
}
BENCHMARK(BM_TerrainDrawMud)->Unit(benchmark::kMillisecond)->UseRealTime();

// A frame's worth of plant changes in the near collection: 32 plants leave
// from all over it and 32 join, applied in the one update of the frame.
void BM_PlantCollectionUpdate(benchmark::State& state) {
    LevelView* view = View();
    if (!view) return state.SkipWithError("no run folder or no headless context");
    gravik::TERRAIN_PLANTS_BRAND brand;
    brand.alias = "bench";
    gravik::PLANT_COLLECTION* near = brand.CreateCollection(2, nullptr, view->dev);
    std::vector<gravik::TERRAIN_PLANT> plants(gravik::PLANT_LOD_CAPACITY[2] + 32);
    for (uint32_t i = 0; i < gravik::PLANT_LOD_CAPACITY[2]; ++i) brand.AddToLod(&plants[i], 2);
    brand.UpdateCollections();
    size_t out = 0;
    for (auto _ : state) {
        for (int k = 0; k < 32; ++k) brand.RemoveFromLod(near->instances[(size_t(k) * 97 + out) % near->m_InstanceCount]);
        for (auto& p : plants)
            if (p.detailLevel == gravik::PLANT_NOT_SHOWN && near->PendingCount() < near->m_Capacity) brand.AddToLod(&p, 2);
        brand.UpdateCollections();
        ++out;
    }
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_PlantCollectionUpdate)->Unit(benchmark::kMicrosecond);

// The road's pieces alone, seen from 4 m over the road looking along it as a
// driver does, stepping 8 m a frame: queueing the three detail pools and
// drawing them (one draw each), the readback waiting for the frame.
void BM_RoadOverlayDraw(benchmark::State& state) {
    LevelView* view = View();
    if (!view) return state.SkipWithError("no run folder or no headless context");
    gravik::TERRAIN& terrain = *view->terrain;
    if (terrain.qmg.geomOverlays.empty() || !terrain.qmg.geomOverlays[0]->IsLoaded())
        return state.SkipWithError("the level has no road");
    gravik::TERRAIN_GEOM_OVERLAY& road = *terrain.qmg.geomOverlays[0];
    gravik::CURVE_2D& curve = *road.curves[0];
    const float none[2] = {1, 1}, noneMax[2] = {0, 0};
    float along = 0;
    uint32_t pixel = 0, pieces = 0;
    qmbench::CpuCounter cpu(state);
    for (auto _ : state) {
        state.PauseTiming();
        along = along + 8 < curve.GetLength() - 40 ? along + 8 : 0;
        const pm::Vec2 p = curve.GetPoint(along), ahead = curve.GetPoint(along + 40);
        float h = 0, n[3];
        const float at[3] = {p.x, 0, p.y};
        gravik::GetTerrainHeightAndNormal(at, terrain.qmg.blocks, h, n);
        view->camera.LookAt({p.x, h + 4, p.y}, {ahead.x, h + 2, ahead.y}, {0, 1, 0});
        terrain.Process(1 / 60.0f, view->camera, none, noneMax);
        view->dev->BeginScene();
        view->dev->Clear(0, nullptr, pg::CLEAR_TARGET | pg::CLEAR_ZBUFFER, 0xFF8899AAu, 1.0f, 0);
        view->dev->EndScene();
        state.ResumeTiming();
        gravik::RENDER_QUEUE queue(view->dev, false);
        queue.SetScene(&view->scene);
        for (int k = 0; k < 3; ++k) road.meshes[k]->Render(&queue, gravik::kOverlayLayers[k]);
        queue.Sort();
        view->dev->BeginScene();
        queue.Render(gravik::RENDER_PASS_OPAQUE, &view->camera, 0, -126, 127);
        view->dev->EndScene();
        queue.Clear();
        pixel = view->ReadPixel();
        pieces += road.meshes[0]->GetShownCount() + road.meshes[1]->GetShownCount() + road.meshes[2]->GetShownCount();
    }
    benchmark::DoNotOptimize(pixel);
    state.counters["pieces"] = benchmark::Counter(double(pieces), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RoadOverlayDraw)->Unit(benchmark::kMillisecond)->UseRealTime();

// The land beyond the level's edge from 10 m inside the west edge, 3 m up,
// looking out over it (row 0): cleared, drawn and read back, as the frame
// draws it after the ground; row 1, the plain floor of its triangle count
// drawn from the same camera over the same land, what it is measured against.
void BM_WorldEdgeDraw(benchmark::State& state) {
    LevelView* view = View();
    if (!view) return state.SkipWithError("no run folder or no headless context");
    gravik::TERRAIN& terrain = *view->terrain;
    if (!terrain.worldEdge) return state.SkipWithError("the level has no world edge");
    const gravik::QMG_BLOCKS& g = terrain.qmg.blocks;
    const float x = g.minXZ[0] + 10, z = g.minXZ[1] + g.sizeXZ[1] / 2;
    float h = 0, n[3];
    const float at[3] = {x, 0, z};
    gravik::GetTerrainHeightAndNormal(at, terrain.qmg.blocks, h, n);
    view->camera.LookAt({x, h + 3, z}, {x - 40, h + 1, z}, {0, 1, 0});
    qmbench::HeightfieldFloor floor;
    const bool asFloor = state.range(0) == 1;
    if (asFloor && !floor.Create(view->dev, terrain.worldEdge->TriangleCount(), g.minXZ[0] - 280, z, 280, h))
        return state.SkipWithError("no floor");
    auto draw = [&] {
        if (asFloor) {
            floor.Draw(view->camera.GetViewProjection());
        } else {
            view->dev->BeginScene();
            view->dev->Clear(0, nullptr, pg::CLEAR_TARGET | pg::CLEAR_ZBUFFER, 0xFF8899AAu, 1.0f, 0);
            terrain.worldEdge->Render(terrain, &view->scene, &view->camera);
            view->dev->EndScene();
        }
        return view->ReadPixel();
    };
    for (int settle = 0; settle < 4; ++settle) draw();
    uint32_t pixel = 0;
    qmbench::CpuCounter cpu(state);
    for (auto _ : state) pixel = draw();
    benchmark::DoNotOptimize(pixel);
    state.counters["triangles"] = double(terrain.worldEdge->TriangleCount());
}
BENCHMARK(BM_WorldEdgeDraw)->DenseRange(0, 1)->MinTime(2.0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
