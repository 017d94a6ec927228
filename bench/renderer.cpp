// The renderer: the demo level's frame as the game draws it at the start
// (terrain, truck, shadow map, sky, SSAO and FXAA, present) next to a minimal
// lit heightfield of the same triangle count in the same run, drawn plain and
// as the frame draws and presents its ground (bench/support/heightfield_floor.h),
// with the ratios of their CPU time, and the same frame without SSAO and FXAA; a frame of the demo scene at 1280x720 on the headless
// context (llvmpipe here) with SSAO and FXAA on and off, each full-screen
// pass of the frame alone, and the floor they are measured against (one
// full-screen textured quad and the read-back that stands for present);
// then the CPU time of filling and sorting the first scene's queue for
// 1,000 models; the start frame at each grass density, without the grass,
// the plants or the sky, and each of these alone over the frame's image. "cpu_all" is the process CPU time of all threads (the
// rasteriser's too) per iteration: less sensitive to a busy machine than
// the wall time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <pugixml.hpp>
#include <vector>

#include "bench/support/cpu_counter.h"
#include "bench/support/gpu_finish.h"
#include "bench/support/bench_device.h"
#include "bench/support/heightfield_floor.h"
#include "engine/gravik.h"
#include "engine/resources.h"
#include "engine/xml_file.h"
#include "platform/app/app.h"
#include "platform/gfx/device.h"
#include "render/camera.h"
#include "render/device_utils.h"
#include "render/effect_key.h"
#include "render/effect_variant.h"
#include "render/flares.h"
#include "render/light.h"
#include "render/material.h"
#include "render/model.h"
#include "render/model_attachment.h"
#include "render/render_queue.h"
#include "render/renderer.h"
#include "render/scene.h"
#include "render/shadowmap.h"
#include "render/sky.h"
#include "game/drive_logic.h"
#include "physics/physics_model.h"
#include "terrain/geom_overlay.h"
#include "terrain/grass.h"
#include "terrain/level_objects.h"
#include "vehicles/truck_wheel_model.h"
#include "terrain/plant_mesh.h"
#include "terrain/plants.h"
#include "terrain/terrain.h"
#include "game/user_settings.h"
#include "vehicles/truck.h"
#include "vehicles/truck_template.h"

namespace {

bool AllFormats(uint32_t) { return true; }

// What present costs the frame: the back buffer read back, which waits for it.
void Present(pg::Device* dev, uint32_t w, uint32_t h) {
    pg::Surface* bb = nullptr;
    dev->GetBackBuffer(&bb);
    pg::Surface* mem = nullptr;
    dev->CreateOffscreenPlainSurface(w, h, pg::FMT_A8R8G8B8, pg::POOL_SYSTEMMEM, &mem);
    dev->GetRenderTargetData(bb, mem);
    mem->Release();
    bb->Release();
}

using qmbench::CpuCounter;
using qmbench::Finish;

// The demo scene on a headless device, drawn through RENDERER::Render.
struct DemoFrame {
    qmbench::BenchDevice device;
    pg::Device*& dev = device.dev;
    std::unique_ptr<gravik::RENDERER> renderer;
    std::unique_ptr<gravik::FLARE_SYSTEM> flares;
    std::unique_ptr<gravik::SKY> sky;
    std::unique_ptr<gravik::SHADOWMAP> shadow;
    gravik::SCENE scene;
    gravik::AMBIENT_LIGHT ambient;
    gravik::DIRECTIONAL_LIGHT sun;
    gravik::CAMERA camera;
    std::vector<gravik::MODEL*> models;
    gravik::TRUCK* truck = nullptr;

    bool Create(uint32_t w, uint32_t h, uint32_t copies) {
        gravik::g_RenderTargetFormatSupported = AllFormats;
        gravik::g_HardwarePcf = true;
        if (!device.Open("qm_bench_renderer", w, h)) return false;
        renderer = std::make_unique<gravik::RENDERER>(dev);
        flares = std::make_unique<gravik::FLARE_SYSTEM>(dev);
        flares->LoadTextures();
        renderer->LoadTextures();
        papp::BackBufferDesc desc;
        desc.Width = w;
        desc.Height = h;
        if (renderer->OnResetDevice(dev, desc) < 0) return false;
        std::unique_ptr<pugi::xml_document> doc(gravik::LoadXmlWithTemplates("demo/scene.xml", true));
        pugi::xml_node root = doc ? doc->child("DemoScene") : pugi::xml_node();
        if (!root) return false;
        gravik::ReadAmbientLight(root.child("Ambient"), &ambient);
        sun.cColor = {1, 0.95f, 0.85f};
        sun.vDir = pm::Vec3Normalize({0.45f, -0.8f, 0.35f});
        scene.m_AmbientLight = &ambient;
        scene.m_DirectionalLight = &sun;
        shadow = std::make_unique<gravik::SHADOWMAP>(sun.vDir, 1, 32, 8, 8, dev);
        shadow->FitToAABB(gravik::AABB({-14, -1, -14}, {14, 6, 14}));
        scene.m_ShadowMap = shadow.get();
        sky = std::make_unique<gravik::SKY>(dev);
        sky->m_Radius = 256;
        sky->m_SkyColor = {0.3f, 0.5f, 0.8f};
        sky->m_HorizonColor = {0.75f, 0.8f, 0.85f};
        for (uint32_t k = 0; k < copies; ++k) {
            for (pugi::xml_node child = root.child("Model"); child; child = child.next_sibling("Model")) {
                auto* model = dynamic_cast<gravik::MODEL*>(gravik::MODEL_ATTACHMENT_FACTORY::CreateAttachment(child));
                if (!model) continue;
                if (k > 0) {
                    pm::Matrix m = pm::MatrixTranslation(float(k % 32) * 3.0f, 0, float(k / 32) * 3.0f);
                    model->SetRootWorldMatrix(m);
                }
                model->AddToScene(&scene);
                models.push_back(model);
            }
        }
        scene.Process(0.016f);
        renderer->m_FirstScene = &scene;
        // The demo's truck, the one model drawn into the shadow map.
        gravik::TRUCK_SETUP setup;
        setup.m_TemplateName = "scout";
        truck = gravik::CreateTruck(nullptr, setup);
        if (!truck) return false;
        truck->MoveTo(pm::MatrixTranslation(5, 0.6f, -6));
        truck->m_Chassis->AddToScene(&scene);
        scene.Process(0.016f);
        renderer->m_ActiveTruck = truck;
        camera.LookAt({14, 7, -14}, {0, 1, 0}, {0, 1, 0});
        camera.SetPerspective(0.785f, float(w) / float(h), 0.1f, 512.0f);
        sky->m_Center = camera.GetEye();
        return true;
    }
    ~DemoFrame() {
        if (truck) {
            truck->m_Chassis->RemoveFromScene(&scene);
            truck->Release();
            gravik::TRUCK_TEMPLATE::ReleaseTemplates();
        }
        for (gravik::MODEL* m : models) {
            m->RemoveFromScene(&scene);
            delete m;
        }
        sky.reset();
        shadow.reset();
        flares.reset();
        renderer.reset();
    }
};

// The truck drawn into the scene's shadow map, whether it moved or not.
void DrawTruckShadow(DemoFrame& frame) {
    gravik::RENDER_QUEUE& shadowQueue = *frame.renderer->m_ShadowQueue;
    shadowQueue.SetScene(&frame.scene);
    frame.truck->Render(frame.shadow.get(), &shadowQueue);
    shadowQueue.Sort();
    frame.shadow->Render(&shadowQueue);
    shadowQueue.Clear();
}

// A demo frame at 1280 x 720 with SSAO (and the INTZ depth it needs) and FXAA on or off.
bool CreateDemoFrame(DemoFrame& frame, bool postEffects) {
    if (!frame.Create(1280, 720, 1)) return false;
    frame.renderer->m_SsaoEnabled = postEffects;
    frame.renderer->m_FxaaEnabled = postEffects;
    gravik::g_IntzDepthTexture = postEffects;
    frame.renderer->OnLostDevice();
    papp::BackBufferDesc desc;
    desc.Width = 1280;
    desc.Height = 720;
    frame.renderer->OnResetDevice(frame.dev, desc);
    // The first frames compile the effects and the driver's shader variants.
    for (int i = 0; i < 3; ++i) frame.renderer->Render(&frame.camera, 0.016f);
    return true;
}

// Arguments: SSAO and FXAA on (1) or off (0); the anisotropy of the opaque
// passes (the game's default is 4, and 0 on a CPU rasteriser, which it costs dearly).
void DemoSceneFrame(benchmark::State& state) {
    DemoFrame frame;
    if (!CreateDemoFrame(frame, state.range(0) != 0)) {
        state.SkipWithError("no headless context or no run folder data");
        return;
    }
    frame.renderer->m_MaxAnisotropy = uint32_t(state.range(1));
    for (int i = 0; i < 2; ++i) frame.renderer->Render(&frame.camera, 0.016f);  // new sampler variants
    CpuCounter cpu(state);
    for (auto _ : state) {
        frame.renderer->Render(&frame.camera, 0.016f);
        Present(frame.dev, 1280, 720);
    }
    gravik::g_IntzDepthTexture = false;
    state.SetLabel(std::string(state.range(0) ? "SSAO and FXAA on" : "SSAO and FXAA off") + ", anisotropy " +
                   std::to_string(state.range(1)));
}
BENCHMARK(DemoSceneFrame)
    ->Args({1, 4})
    ->Args({0, 4})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The demo level at its first start locator, as the game shows it at the
// start: the scout there, the drive camera's first place behind it (the
// game's planes, 0.1 to 512 m), the game's shadow map fitted round it,
// SSAO, FXAA and anisotropy as a CPU rasteriser starts with.
struct LevelFrame : DemoFrame {
    std::unique_ptr<gravik::TERRAIN> terrain;
    qmbench::HeightfieldFloor floor, frameFloor;
    uint32_t terrainDraws = 0, terrainTriangles = 0;
    uint32_t plantInstances = 0, grassInstances = 0;  // what the view's plant and grass items draw

    bool CreateLevel(uint32_t w, uint32_t h) {
        if (!Create(w, h, 0)) return false;
        renderer->m_SsaoEnabled = true;
        renderer->m_FxaaEnabled = true;
        gravik::g_IntzDepthTexture = true;
        gravik::g_VertexTextureFetch = true;
        renderer->OnLostDevice();
        papp::BackBufferDesc desc;
        desc.Width = w;
        desc.Height = h;
        if (renderer->OnResetDevice(dev, desc) < 0) return false;
        terrain.reset(gravik::TERRAIN::Open(nullptr, "morvaska", &scene, dev));
        if (!terrain) return false;
        gravik::TERRAIN::SetActive(terrain.get());
        pm::Matrix start;
        if (!gravik::FindTruckStartPosition(start, terrain.get(), "start_first")) return false;
        const pm::Vec3 at{start._41, start._42 + 0.6f, start._43};
        const pm::Vec3 forward = pm::Vec3Normalize({start._11, 0, start._13});
        camera.LookAt(at - forward * 11.0f + pm::Vec3(0, 4.5f, 0), at + pm::Vec3(0, 1, 0), {0, 1, 0});
        camera.SetPerspective(0.7853982f, float(w) / float(h), 0.1f, 512.0f);
        sky->m_Center = camera.GetEye();
        shadow = std::make_unique<gravik::SHADOWMAP>(sun.vDir, 1.0f, 32.0f, 8.0f, 8.0f, dev);
        shadow->FitToAABB(gravik::AABB(at - pm::Vec3(12, 1, 12), at + pm::Vec3(12, 8, 12)));
        scene.m_ShadowMap = shadow.get();
        scene.Process(0.016f);
        const float none[2] = {1, 1}, noneMax[2] = {0, 0};
        for (int i = 0; i < 3; ++i) terrain->Process(0.016f, camera, none, noneMax);
        // The scout put down on the streamed ground and shown as the level
        // shows a truck it loads: the wheels take their bodies' places.
        truck->m_Chassis->RemoveFromScene(&scene);
        gravik::PutTruckDown(truck, start, terrain->qmg.blocks);
        truck->m_Chassis->AddToScene(&scene);
        scene.Process(0.016f);
        // What the terrain queues for this view: its draws and their triangles.
        gravik::RENDER_QUEUE queue(dev, false);
        queue.SetScene(&scene);
        terrain->Draw(&queue);
        terrainDraws = queue.m_ItemCount;
        for (const gravik::DRAW_CALL& call : queue.m_DrawCalls) terrainTriangles += call.primitiveCount;
        for (uint32_t i = 0; i < queue.m_ItemCount; ++i) {
            const gravik::RENDER_ITEM& item = queue.m_Items[i];
            uint32_t instances = 0;
            for (uint16_t b = 0; b < item.instanceBatchCount; ++b)
                instances += queue.m_InstanceBatches[item.firstInstanceBatch + b].instanceCount;
            if (dynamic_cast<gravik::GRASS_MATERIAL*>(item.material)) grassInstances += instances;
            if (dynamic_cast<gravik::PLANT_MATERIAL*>(item.material)) plantInstances += instances;
        }
        queue.Clear();
        if (!floor.Create(dev, terrainTriangles, 0, 0, 480, at.y - 2) ||
            !frameFloor.Create(dev, terrainTriangles, 0, 0, 480, at.y - 2, qmbench::FloorLook::AsTheFrame))
            return false;
        // The first frames compile the effects and the driver's variants.
        for (int i = 0; i < 4; ++i) {
            renderer->Render(&camera, 0.016f);
            Present(dev, w, h);
            floor.Draw(camera.GetViewProjection());
            Present(dev, w, h);
            frameFloor.Draw(camera.GetViewProjection());
            Present(dev, w, h);
        }
        return true;
    }
    ~LevelFrame() {
        gravik::TERRAIN::SetActive(nullptr);
        scene.m_ShadowMap = nullptr;
        terrain.reset();
    }
};

// Each iteration draws the game's frame and then the heightfield in both
// looks, each with present; the wall time is the game's frame, the counters
// give the CPU times (all threads) and the game's ratio to each floor.
void MeasureAgainstHeightfield(benchmark::State& state, LevelFrame& frame, uint32_t w, uint32_t h) {
    double gameCpu = 0, floorCpu = 0, frameFloorCpu = 0;
    for (auto _ : state) {
        const auto wall0 = std::chrono::steady_clock::now();
        const double c0 = qmbench::ProcessCpuSeconds();
        frame.renderer->Render(&frame.camera, 0.016f);
        Present(frame.dev, w, h);
        const double c1 = qmbench::ProcessCpuSeconds();
        const auto wall1 = std::chrono::steady_clock::now();
        frame.floor.Draw(frame.camera.GetViewProjection());
        Present(frame.dev, w, h);
        const double c2 = qmbench::ProcessCpuSeconds();
        frame.frameFloor.Draw(frame.camera.GetViewProjection());
        Present(frame.dev, w, h);
        const double c3 = qmbench::ProcessCpuSeconds();
        gameCpu += c1 - c0;
        floorCpu += c2 - c1;
        frameFloorCpu += c3 - c2;
        state.SetIterationTime(std::chrono::duration<double>(wall1 - wall0).count());
    }
    const double n = double(std::max<int64_t>(state.iterations(), 1));
    state.counters["game_cpu_ms"] = gameCpu * 1000.0 / n;
    state.counters["floor_cpu_ms"] = floorCpu * 1000.0 / n;
    state.counters["ratio"] = floorCpu > 0 ? gameCpu / floorCpu : 0.0;
    state.counters["frame_floor_cpu_ms"] = frameFloorCpu * 1000.0 / n;
    state.counters["frame_ratio"] = frameFloorCpu > 0 ? gameCpu / frameFloorCpu : 0.0;
    state.counters["terrain_draws"] = frame.terrainDraws;
    state.counters["triangles"] = frame.terrainTriangles;
}

void LevelFrameAgainstHeightfield(benchmark::State& state) {
    const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
    LevelFrame frame;
    if (!frame.CreateLevel(w, h)) {
        gravik::g_IntzDepthTexture = false;
        state.SkipWithError("no headless context or no run folder data");
        return;
    }
    MeasureAgainstHeightfield(state, frame, w, h);
    gravik::g_IntzDepthTexture = false;
}
BENCHMARK(LevelFrameAgainstHeightfield)
    ->Args({1280, 720})
    ->Args({640, 360})
    ->Unit(benchmark::kMillisecond)
    ->MinWarmUpTime(1.0)
    ->MinTime(3.0)
    ->UseManualTime();

// The start frame at 1280x720 with the renderer set as `configure` leaves it,
// measured against the heightfield once the driver has its variants for the passes.
template <class CONFIGURE>
void MeasureStartFrameWith(benchmark::State& state, CONFIGURE configure) {
    LevelFrame frame;
    if (frame.CreateLevel(1280, 720)) {
        configure(*frame.renderer);
        for (int i = 0; i < 2; ++i) frame.renderer->Render(&frame.camera, 0.016f);
        MeasureAgainstHeightfield(state, frame, 1280, 720);
    } else {
        state.SkipWithError("no headless context or no run folder data");
    }
    gravik::g_IntzDepthTexture = false;
}

// The same start frame with SSAO and FXAA off (the frame then ends with a
// copy to the back buffer): against the frame above, in the same run, what
// the full-screen chain costs.
void LevelFrameWithoutSsaoAndFxaa(benchmark::State& state) {
    MeasureStartFrameWith(state, [](gravik::RENDERER& r) { r.m_SsaoEnabled = r.m_FxaaEnabled = false; });
}
BENCHMARK(LevelFrameWithoutSsaoAndFxaa)->Unit(benchmark::kMillisecond)->MinWarmUpTime(1.0)->MinTime(3.0)->UseManualTime();

// The same start frame in the evening, with the grain and vignette the day
// clock gives at dusk: the frame with its post-processing chain.
void LevelFrameInTheEvening(benchmark::State& state) {
    MeasureStartFrameWith(state, [](gravik::RENDERER& r) {
        r.m_GrainStrength = 0.1f;
        r.m_VignetteStrength = 0.6f;
    });
}
BENCHMARK(LevelFrameInTheEvening)->Unit(benchmark::kMillisecond)->MinWarmUpTime(1.0)->MinTime(3.0)->UseManualTime();

// The same start frame with the day's depth of field (sharp from 3 m,
// wholly blurred at 400 m), which the anti-aliasing pass blurs by: against
// LevelFrameAgainstHeightfield at 1280x720, in the same run, what it costs.
void LevelFrameWithDepthOfField(benchmark::State& state) {
    MeasureStartFrameWith(state, [](gravik::RENDERER& r) {
        r.m_FirstScene->m_DofNearRange = 0.5f;
        r.m_FirstScene->m_DofFocus = 3.0f;
        r.m_FirstScene->m_DofFarRange = 400.0f;
    });
}
BENCHMARK(LevelFrameWithDepthOfField)->Unit(benchmark::kMillisecond)->MinWarmUpTime(1.0)->MinTime(3.0)->UseManualTime();

// The same start frame at 1280x720 at grass density 0 (none), 1 (medium) and
// 2 (high), with the plant and grass instances the view draws: what the
// plants and the meadow cost against the heightfield of the terrain's triangles.
void LevelFrameGrassDensity(benchmark::State& state) {
    const int32_t kept = gravik::g_GrassDensityLevel;
    gravik::g_GrassDensityLevel = int32_t(state.range(0));
    {
        LevelFrame frame;
        if (frame.CreateLevel(1280, 720)) {
            MeasureAgainstHeightfield(state, frame, 1280, 720);
            state.counters["plant_instances"] = frame.plantInstances;
            state.counters["grass_instances"] = frame.grassInstances;
        } else {
            state.SkipWithError("no headless context or no run folder data");
        }
    }
    gravik::g_IntzDepthTexture = false;
    gravik::g_GrassDensityLevel = kept;
}
BENCHMARK(LevelFrameGrassDensity)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->MinWarmUpTime(1.0)
    ->MinTime(3.0)
    ->UseManualTime();

// The same start frame at 1280x720 without one piece: nothing left out (0),
// the grass (1), the plants (2) or the sky (3), in one run, so that each
// piece's cost is the difference to the whole frame; and (4) the road drawn
// in one record with the shadow map's lookup and both light map pairs on all
// of it.
enum FRAME_PIECE : int64_t { WHOLE_FRAME, NO_GRASS, NO_PLANTS, NO_SKY, ROAD_IN_ONE_RECORD };

// Whether the road's segments beyond the shadow map leave its lookup out,
// and whether each reads only the light map pair it lies in.
void SplitRoadAtShadowMap(gravik::TERRAIN& terrain, bool split, bool pickLightMaps) {
    for (auto& overlay : terrain.qmg.geomOverlays)
        for (auto& mesh : overlay->meshes)
            if (mesh) {
                mesh->m_SplitAtShadowMap = split;
                mesh->m_PickLightMaps = pickLightMaps;
            }
}

void LevelFrameWithout(benchmark::State& state) {
    const FRAME_PIECE piece = FRAME_PIECE(state.range(0));
    const int32_t kept = gravik::g_GrassDensityLevel;
    if (piece == NO_GRASS) gravik::g_GrassDensityLevel = 0;
    {
        LevelFrame frame;
        if (frame.CreateLevel(1280, 720)) {
            // The collections keep their counts until the terrain's next update, which the loop never runs.
            if (piece == NO_PLANTS)
                for (auto& brand : frame.terrain->qmg.plantBrands)
                    for (auto& c : brand->collections)
                        if (c) c->m_InstanceCount = 0;
            gravik::XMESH* skyMesh = frame.sky->m_Mesh;
            if (piece == NO_SKY) frame.sky->m_Mesh = nullptr;
            SplitRoadAtShadowMap(*frame.terrain, piece != ROAD_IN_ONE_RECORD, piece != ROAD_IN_ONE_RECORD);
            MeasureAgainstHeightfield(state, frame, 1280, 720);
            frame.sky->m_Mesh = skyMesh;
        } else {
            state.SkipWithError("no headless context or no run folder data");
        }
    }
    gravik::g_IntzDepthTexture = false;
    gravik::g_GrassDensityLevel = kept;
    const char* names[] = {"whole frame", "without grass", "without plants", "without sky", "road in one record"};
    state.SetLabel(names[piece]);
}
BENCHMARK(LevelFrameWithout)
    ->DenseRange(WHOLE_FRAME, ROAD_IN_ONE_RECORD)
    ->Unit(benchmark::kMillisecond)
    ->MinWarmUpTime(1.0)
    ->MinTime(3.0)
    ->UseManualTime();

// Draws once (the driver's variants for the states drawn), then times the
// draws, each inside its scene and waited for.
template <class DRAW>
void TimeDraws(benchmark::State& state, pg::Device* dev, DRAW draw) {
    auto once = [&] {
        dev->BeginScene();
        draw();
        dev->EndScene();
        Finish(dev);
    };
    once();
    CpuCounter cpu(state);
    for (auto _ : state) once();
}

// One piece of the start frame at 1280x720 drawn again and again over the
// image and depth the frame left: the grass's layers, the plants' layers,
// the sky, the terrain's blocks, the scene's models (the trucks and the
// level's props), the road (split at the shadow map's reach and by light
// map pair; in one record with the map's lookup and both pairs on all of it;
// split at the map's reach alone, every pixel reading both pairs; split as
// the first but with the head light's maths, as by night), each as the frame
// draws it,
// or the driven truck's shadow drawn into the map, as every frame of a drive
// does. A piece's own CPU time, free of the rest of the frame's noise; the
// pieces drawn in the frame's depth find their own fragments there, so they
// pay for what is seen of them.
enum LEVEL_PIECE : int64_t {
    GRASS_LAYERS,
    PLANT_LAYERS,
    SKY_ALONE,
    TERRAIN_BLOCKS,
    SCENE_MODELS,
    ROAD_OVERLAYS,
    ROAD_OVERLAYS_IN_ONE_RECORD,
    TRUCK_SHADOW,
    ROAD_OVERLAYS_WITH_BOTH_LIGHT_MAP_PAIRS,
    ROAD_OVERLAYS_WITH_HEAD_LIGHT
};

void LevelPieceAlone(benchmark::State& state) {
    const LEVEL_PIECE piece = LEVEL_PIECE(state.range(0));
    LevelFrame frame;
    if (!frame.CreateLevel(1280, 720)) {
        gravik::g_IntzDepthTexture = false;
        state.SkipWithError("no headless context or no run folder data");
        return;
    }
    gravik::RENDERER& r = *frame.renderer;
    gravik::RENDER_QUEUE queue(frame.dev, false);
    queue.SetScene(&frame.scene);
    SplitRoadAtShadowMap(*frame.terrain, piece != ROAD_OVERLAYS_IN_ONE_RECORD,
                         piece != ROAD_OVERLAYS_IN_ONE_RECORD && piece != ROAD_OVERLAYS_WITH_BOTH_LIGHT_MAP_PAIRS);
    // The start is by day: the head light is not lit. Lit, but black, its maths add nothing to the picture.
    if (piece == ROAD_OVERLAYS_WITH_HEAD_LIGHT) frame.terrain->headLightLit = true;
    frame.terrain->Draw(&queue);
    if (piece == SCENE_MODELS) frame.scene.FillRenderQueue(&frame.camera, &queue);
    queue.Sort();
    pg::Surface* depth = nullptr;
    r.m_IntzDepth->GetSurfaceLevel(0, &depth);
    TimeDraws(state, frame.dev, [&] {
        frame.dev->SetDepthStencilSurface(depth);
        gravik::SetRenderTargetTexture(frame.dev, r.m_ColorTarget0);
        {
            gravik::SCOPED_RENDER_STATE srgb(frame.dev, pg::RS_SRGBWRITEENABLE, 1);
            switch (piece) {
            case GRASS_LAYERS: queue.Render(gravik::RENDER_PASS_OPAQUE, &frame.camera, 0, 40, 44); break;
            case PLANT_LAYERS: {
                // The frame draws them with the mark that keeps leaves out of SSAO.
                gravik::SCOPED_RENDER_STATE ssaoMark(frame.dev, pg::RS_SSAOMARKENABLE, 1);
                queue.Render(gravik::RENDER_PASS_OPAQUE, &frame.camera, 0, 10, 12);
                break;
            }
            case SKY_ALONE: frame.sky->Render(&frame.scene); break;
            case SCENE_MODELS: queue.Render(gravik::RENDER_PASS_OPAQUE, &frame.camera, 0, -126, 9); break;
            case ROAD_OVERLAYS:
            case ROAD_OVERLAYS_IN_ONE_RECORD:
            case ROAD_OVERLAYS_WITH_BOTH_LIGHT_MAP_PAIRS:
            case ROAD_OVERLAYS_WITH_HEAD_LIGHT:
                queue.Render(gravik::RENDER_PASS_OPAQUE, &frame.camera, 0, 20, 22);
                break;
            case TRUCK_SHADOW: DrawTruckShadow(frame); break;  // a driven truck's, every frame
            case TERRAIN_BLOCKS: {
                // With the linear depth beside the colour, as the frame's opaque pass draws them.
                pg::Surface* z = nullptr;
                if (r.m_ZTexture) r.m_ZTexture->GetSurfaceLevel(0, &z);
                frame.dev->SetRenderTarget(1, z);
                gravik::SCOPED_RENDER_STATE stencilPass(frame.dev, pg::RS_STENCILPASS, pg::STENCILOP_REPLACE);
                gravik::SCOPED_RENDER_STATE stencil(frame.dev, pg::RS_STENCILENABLE, 1);
                queue.Render(gravik::RENDER_PASS_OPAQUE, &frame.camera, 0, 30, 30);
                frame.dev->SetRenderTarget(1, nullptr);
                if (z) z->Release();
                break;
            }
            }
        }
    });
    queue.Clear();
    depth->Release();
    gravik::g_IntzDepthTexture = false;
    const char* names[] = {"grass layers", "plant layers", "sky", "terrain blocks", "scene models", "road overlays",
                           "road overlays in one record", "truck shadow", "road overlays with both light map pairs",
                           "road overlays with the head light"};
    state.SetLabel(names[piece]);
}
BENCHMARK(LevelPieceAlone)
    ->DenseRange(GRASS_LAYERS, ROAD_OVERLAYS_WITH_HEAD_LIGHT)
    ->Unit(benchmark::kMillisecond)
    ->MinWarmUpTime(0.5)
    ->MinTime(2.0)
    ->UseRealTime();

// The floor of every full-screen pass: one textured quad to the back buffer, and present.
void FullScreenQuadFloor(benchmark::State& state) {
    DemoFrame frame;
    if (!CreateDemoFrame(frame, false)) {
        state.SkipWithError("no headless context or no run folder data");
        return;
    }
    gravik::EFFECT_VARIANT* copy = frame.device.resources->GetScreenEffects();
    pg::Handle bb = copy->m_Effect->GetParameterByName(nullptr, "g_txBB");
    pg::Surface* back = nullptr;
    frame.dev->GetBackBuffer(&back);
    CpuCounter cpu(state);
    for (auto _ : state) {
        frame.dev->SetRenderTarget(0, back);
        copy->m_Effect->SetTexture(bb, frame.renderer->m_ColorTarget0);
        if (pg::Succeeded(gravik::EFFECT_VARIANT::BeginPass(copy, "Copy", 0))) {
            gravik::DrawFullScreenQuad({0, 0}, {1, 1});
            gravik::EFFECT_VARIANT::EndPass(copy);
        }
        Present(frame.dev, 1280, 720);
    }
    copy->m_Effect->SetTexture(bb, nullptr);
    back->Release();
}
BENCHMARK(FullScreenQuadFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each full-screen pass of the frame alone, on the images the last frame left;
// FXAA blurring by the day's depth of field as well (sharp from 3 m, wholly
// blurred at 400 m); and the post-processing chain as it runs from evening
// on (grain and vignette; by day the final copy stands in for it).
enum POST_PASS : int64_t {
    SSAO_COMPUTE,
    SSAO_APPLY,
    FXAA,
    FXAA_AND_SSAO_APPLY,
    FXAA_WITH_DEPTH_OF_FIELD,
    FINAL_COPY,
    EVENING_POST_CHAIN
};

void PostPassAlone(benchmark::State& state) {
    DemoFrame frame;
    if (!CreateDemoFrame(frame, true)) {
        state.SkipWithError("no headless context or no run folder data");
        return;
    }
    gravik::RENDERER& r = *frame.renderer;
    pg::Surface* back = nullptr;
    frame.dev->GetBackBuffer(&back);
    pg::Surface* depth = nullptr;
    r.m_IntzDepth->GetSurfaceLevel(0, &depth);
    const char* names[] = {"SSAO compute at half size",     "SSAO apply", "FXAA", "FXAA with the SSAO apply",
                           "FXAA with the depth of field", "final copy", "evening post chain"};
    const POST_PASS pass = POST_PASS(state.range(0));
    if (pass == FXAA_WITH_DEPTH_OF_FIELD) {
        frame.scene.m_DofNearRange = 0.5f;
        frame.scene.m_DofFocus = 3.0f;
        frame.scene.m_DofFarRange = 400.0f;
        r.ApplyFXAA(r.m_ColorTarget0, r.m_ColorTarget1);  // the driver's variant
    }
    if (pass == EVENING_POST_CHAIN) {
        r.m_GrainStrength = 0.1f;
        r.m_VignetteStrength = 0.6f;
        r.RenderPostProcess(r.m_ColorTarget0, back);  // the driver's variants
    }
    r.m_FirstSceneQueue->SetScene(&frame.scene);
    CpuCounter cpu(state);
    for (auto _ : state) {
        frame.dev->SetDepthStencilSurface(depth);
        gravik::SetRenderTargetTexture(frame.dev, r.m_ColorTarget0);
        switch (pass) {
        case SSAO_COMPUTE: r.ComputeSSAO(r.m_ColorTarget0, r.m_HalfTarget0); break;
        case SSAO_APPLY:
            gravik::SetRenderTargetTexture(frame.dev, r.m_ColorTarget1);
            r.ApplySSAO(r.m_ColorTarget0, r.m_HalfTarget0);
            break;
        case FXAA:
        case FXAA_WITH_DEPTH_OF_FIELD: r.ApplyFXAA(r.m_ColorTarget0, r.m_ColorTarget1); break;
        case FXAA_AND_SSAO_APPLY: r.ApplyFXAA(r.m_ColorTarget0, r.m_ColorTarget1, r.m_HalfTarget0); break;
        case FINAL_COPY:
        case EVENING_POST_CHAIN: r.RenderPostProcess(r.m_ColorTarget0, back); break;
        }
        Finish(frame.dev);
    }
    r.m_FirstSceneQueue->Clear();
    depth->Release();
    back->Release();
    gravik::g_IntzDepthTexture = false;
    state.SetLabel(names[pass]);
}
BENCHMARK(PostPassAlone)
    ->DenseRange(SSAO_COMPUTE, EVENING_POST_CHAIN)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The scene steps of the frame alone: the shadow map, the opaque models
// (depth, colour and stencil cleared first, as the frame does; with the
// anisotropy of the second argument) and the sky.
enum SCENE_STEP : int64_t { SHADOW_MAP, OPAQUE_SCENE, SKY_DOME };

void SceneStepAlone(benchmark::State& state) {
    DemoFrame frame;
    if (!CreateDemoFrame(frame, true)) {
        state.SkipWithError("no headless context or no run folder data");
        return;
    }
    gravik::RENDERER& r = *frame.renderer;
    pg::Surface* depth = nullptr;
    r.m_IntzDepth->GetSurfaceLevel(0, &depth);
    const char* names[] = {"shadow map", "clear and opaque models", "sky"};
    const SCENE_STEP step = SCENE_STEP(state.range(0));
    r.m_MaxAnisotropy = uint32_t(state.range(1));
    gravik::RENDER_QUEUE& queue = *r.m_FirstSceneQueue;
    queue.SetScene(&frame.scene);
    frame.scene.FillRenderQueue(&frame.camera, &queue);
    queue.Sort();
    TimeDraws(state, frame.dev, [&] {
        frame.dev->SetDepthStencilSurface(depth);
        gravik::SetRenderTargetTexture(frame.dev, r.m_ColorTarget0);
        switch (step) {
        case SHADOW_MAP: DrawTruckShadow(frame); break;
        case OPAQUE_SCENE:
            frame.dev->Clear(0, nullptr, pg::CLEAR_TARGET | pg::CLEAR_ZBUFFER | pg::CLEAR_STENCIL, 0x00AAAAAA, 1.0f, 0);
            queue.Render(gravik::RENDER_PASS_OPAQUE, &frame.camera, r.m_MaxAnisotropy, -126, 127);
            break;
        case SKY_DOME: frame.sky->Render(&frame.scene); break;
        }
    });
    queue.Clear();
    depth->Release();
    gravik::g_IntzDepthTexture = false;
    state.SetLabel(std::string(names[step]) + (step == OPAQUE_SCENE ? ", anisotropy " + std::to_string(state.range(1)) : ""));
}
BENCHMARK(SceneStepAlone)
    ->Args({SHADOW_MAP, 0})
    ->Args({OPAQUE_SCENE, 4})
    ->Args({OPAQUE_SCENE, 0})
    ->Args({SKY_DOME, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void FillAndSortQueue(benchmark::State& state) {
    DemoFrame frame;
    // 250 copies of the demo's four models: 1,000 models.
    if (!frame.Create(64, 64, 250)) {
        state.SkipWithError("no headless context or no run folder data");
        return;
    }
    gravik::RENDER_QUEUE& queue = *frame.renderer->m_FirstSceneQueue;
    for (auto _ : state) {
        queue.SetScene(&frame.scene);
        frame.scene.FillRenderQueue(&frame.camera, &queue);
        queue.Sort();
        benchmark::DoNotOptimize(queue.m_ItemCount);
        queue.Clear();
    }
    queue.SetScene(&frame.scene);
    frame.scene.FillRenderQueue(&frame.camera, &queue);
    state.SetLabel(std::to_string(frame.models.size()) + " models, " + std::to_string(queue.m_ItemCount) + " items");
    queue.Clear();
}
BENCHMARK(FillAndSortQueue)->Unit(benchmark::kMicrosecond);

}  // namespace
