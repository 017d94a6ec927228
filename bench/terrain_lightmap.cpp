// The terrain light maps on the demo level at 1280x720 on the headless
// context: a full refresh of the far map (both maps of every visible block),
// an incremental one (the blocks two trucks' decals touched), and the night's
// near map lit by 15 lights followed by the terrain's drawing, the frame's
// terrain cost at night, and both maps at night frame after frame as the game
// draws them. Each run waits for the GPU, and reports CPU-ms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "bench/support/bench_device.h"
#include "bench/support/cpu_counter.h"
#include "bench/support/gpu_finish.h"
#include "engine/gravik.h"
#include "platform/gfx/device.h"
#include "render/camera.h"
#include "render/light.h"
#include "render/render_queue.h"
#include "render/scene.h"
#include "terrain/terrain.h"
#include "terrain/terrain_lightmap.h"

namespace {

constexpr uint32_t kWidth = 1280, kHeight = 720;

struct NightLevel {
    qmbench::BenchDevice device;
    gravik::SCENE scene;
    gravik::AMBIENT_LIGHT ambient;
    std::unique_ptr<gravik::TERRAIN> terrain;
    std::vector<std::unique_ptr<gravik::LIGHT>> lights;
    gravik::CAMERA camera;

    bool Create() {
        gravik::g_VertexTextureFetch = true;
        if (!device.Open("qm_bench_lightmap", kWidth, kHeight)) return false;
        ambient.cPosY = {0.1f, 0.12f, 0.2f};
        ambient.cMidY = {0.06f, 0.07f, 0.1f};
        scene.m_AmbientLight = &ambient;
        terrain.reset(gravik::TERRAIN::Open(nullptr, "morvaska", &scene, device.dev));
        if (!terrain) return false;
        camera.SetPerspective(0.785f, float(kWidth) / float(kHeight), 0.5f, terrain->farDistance);
        // Standing in the middle of the level, looking along the valley.
        const gravik::QMG_BLOCKS& g = terrain->qmg.blocks;
        const float x = g.minXZ[0] + g.sizeXZ[0] / 2, z = g.minXZ[1] + g.sizeXZ[1] / 2;
        float h = 0, n[3];
        const float at[3] = {x, 0, z};
        gravik::GetTerrainHeightAndNormal(at, terrain->qmg.blocks, h, n);
        camera.LookAt({x, h + 4, z}, {x + 40, h + 2, z}, {0, 1, 0});
        // Fifteen lamps around the camera, in the blocks the night pass lights.
        for (int i = 0; i < 15; ++i) {
            const float lx = x + float(i % 5) * 12 - 24, lz = z + float(i / 5) * 12 - 12;
            lights.push_back(std::make_unique<gravik::LIGHT>(pm::Color(1, 0.85f, 0.6f, 1), pm::Vec3(lx, h + 5, lz),
                                                             pm::Vec3(0, -1, 0), 1, 14, 6.0f, 0.1f));
            scene.AddLight(lights.back().get(), false);
        }
        const float lo[2] = {x - 40, z - 40}, hi[2] = {x + 40, z + 40};
        terrain->Process(1 / 60.0f, camera, lo, hi);
        return true;
    }
    ~NightLevel() {
        for (auto& l : lights) scene.RemoveLight(l.get(), false);
        terrain.reset();
    }
    // Two trucks' worth of decals: four wheels and a body each.
    void AddDecals(gravik::TERRAIN_LIGHTMAP& map) {
        const gravik::LIGHTMAP_MAPPING& m = map.mapping;
        for (int i = 0; i < 10; ++i) {
            gravik::LIGHTMAP_DECAL d;
            d.texture = map.map2;  // any texture with alpha
            d.centre[0] = m.minXZ[0] + 100 + float(i) * 3;
            d.centre[1] = m.minXZ[1] + 100;
            d.a = 1.3f;
            d.b = 0.8f;
            d.intensity = 1;
            gravik::AddLightmapDecal(d);
        }
    }
    void Draw() {
        gravik::RENDER_QUEUE queue(device.dev, false);
        queue.SetScene(&scene);
        terrain->Draw(&queue);
        queue.Sort();
        device.dev->BeginScene();
        device.dev->Clear(0, nullptr, pg::CLEAR_TARGET | pg::CLEAR_ZBUFFER | pg::CLEAR_STENCIL, 0xFF101820u, 1.0f, 0);
        queue.Render(gravik::RENDER_PASS_OPAQUE, &camera, 0, -126, 127);
        device.dev->EndScene();
        queue.Clear();
    }
};

NightLevel* Level() {
    static std::unique_ptr<NightLevel> level = [] {
        auto l = std::make_unique<NightLevel>();
        return l->Create() ? std::move(l) : nullptr;
    }();
    return level.get();
}

gravik::TERRAIN_LIGHTMAP* Far(NightLevel* l) { return l->terrain->farLightMap.get(); }

void BM_LightMapFullRefresh(benchmark::State& state) {
    NightLevel* l = Level();
    if (!l) return state.SkipWithError("no run folder or no headless context");
    gravik::TERRAIN_LIGHTMAP* map = Far(l);
    map->SetNight(false);
    qmbench::CpuCounter cpu(state);
    for (auto _ : state) {
        map->rect = gravik::STREAM_RECT{};  // forgets what it holds: both maps are drawn again
        map->Update(l->terrain->qmg.blocks, l->terrain->prevVisible, {}, nullptr, false);
        qmbench::Finish(l->device.dev);
    }
    state.counters["blocks"] = float(l->terrain->prevVisible.xMax - l->terrain->prevVisible.xMin + 1) *
                               float(l->terrain->prevVisible.zMax - l->terrain->prevVisible.zMin + 1);
}
BENCHMARK(BM_LightMapFullRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LightMapIncrementalRefresh(benchmark::State& state) {
    NightLevel* l = Level();
    if (!l) return state.SkipWithError("no run folder or no headless context");
    gravik::TERRAIN_LIGHTMAP* map = Far(l);
    map->SetNight(false);
    map->Update(l->terrain->qmg.blocks, l->terrain->prevVisible, {}, nullptr, false);
    qmbench::CpuCounter cpu(state);
    for (auto _ : state) {
        gravik::TERRAIN_LIGHTING_SOLUTION::Get()->decals.clear();
        l->AddDecals(*map);
        map->Update(l->terrain->qmg.blocks, l->terrain->prevVisible, {}, nullptr, false);
        qmbench::Finish(l->device.dev);
    }
    gravik::TERRAIN_LIGHTING_SOLUTION::Get()->decals.clear();
}
BENCHMARK(BM_LightMapIncrementalRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();

// The near map at night over the blocks around the camera with 15 lamps, then
// (argument 1) the terrain drawn from it: compare with BM_TerrainDraw of the
// day. Argument 0 times the map alone.
void BM_NightTerrainFrameWith15Lights(benchmark::State& state) {
    NightLevel* l = Level();
    if (!l) return state.SkipWithError("no run folder or no headless context");
    gravik::TERRAIN& t = *l->terrain;
    t.SetDayLighting(true);
    qmbench::CpuCounter cpu(state);
    for (auto _ : state) {
        t.nearLightMap->rect = gravik::STREAM_RECT{};
        t.nearLightMap->Update(t.qmg.blocks, t.NearLightMapRect(l->camera), t.prevInteractive, nullptr, true);
        if (state.range(0)) l->Draw();
        qmbench::Finish(l->device.dev);
    }
    state.counters["lit_blocks"] = float(t.nearLightMap->stats.nightBlocks) / float(state.iterations());
    state.counters["lights"] = float(t.nearLightMap->stats.lastLightCount);
    t.SetDayLighting(false);
}
BENCHMARK(BM_NightTerrainFrameWith15Lights)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both maps at night as the game updates them every frame, the camera
// standing: two trucks' decals each frame, the 15 lamps standing (argument 0)
// or two of them moving like a driving truck's head lights (argument 1).
void BM_NightLightMapsEachFrame(benchmark::State& state) {
    NightLevel* l = Level();
    if (!l) return state.SkipWithError("no run folder or no headless context");
    gravik::TERRAIN& t = *l->terrain;
    t.SetDayLighting(true);
    const gravik::STREAM_RECT nearRect = t.NearLightMapRect(l->camera);
    auto frame = [&] {
        gravik::TERRAIN_LIGHTING_SOLUTION::Get()->decals.clear();
        l->AddDecals(*t.farLightMap);
        t.farLightMap->Update(t.qmg.blocks, t.prevVisible, t.prevInteractive, nullptr, false);
        t.nearLightMap->Update(t.qmg.blocks, nearRect, t.prevInteractive, nullptr, true);
    };
    frame();
    const pm::Vec3 start0 = l->lights[0]->m_vPos, start1 = l->lights[1]->m_vPos;
    const uint32_t blocks0 = t.farLightMap->stats.nightBlocks + t.nearLightMap->stats.nightBlocks;
    qmbench::CpuCounter cpu(state);
    float step = 0;
    for (auto _ : state) {
        if (state.range(0)) {
            step += 0.25f;  // 15 m/s at 60 frames a second
            l->lights[0]->m_vPos.x = start0.x + std::fmod(step, 20.0f);
            l->lights[1]->m_vPos.x = start1.x + std::fmod(step, 20.0f);
        }
        frame();
        qmbench::Finish(l->device.dev);
    }
    l->lights[0]->m_vPos = start0;
    l->lights[1]->m_vPos = start1;
    gravik::TERRAIN_LIGHTING_SOLUTION::Get()->decals.clear();
    state.counters["lit_blocks"] =
        float(t.farLightMap->stats.nightBlocks + t.nearLightMap->stats.nightBlocks - blocks0) /
        float(state.iterations());
    t.SetDayLighting(false);
}
BENCHMARK(BM_NightLightMapsEachFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
