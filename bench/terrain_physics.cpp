// The terrain's live heightfields: one 1/60 s physics step of the scout
// circling on the demo level's interactive blocks, with its wheels digging
// ruts and without the rut listeners; a ray cast down onto one block's live
// heightfield next to the same heights in plain Bullet; one height read; and
// the making of a block's body.
#include <benchmark/benchmark.h>
#include <btBulletCollisionCommon.h>
#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/files.h"
#include "engine/resources.h"
#include "mud/mudpool.h"
#include "physics/physics_world.h"
#include "physics/physics_model.h"
#include "platform/vfs/vfs.h"
#include "render/material.h"
#include "terrain/terrain.h"
#include "terrain/terrain_physics.h"
#include "vehicles/truck.h"
#include "vehicles/truck_template.h"
#include "vehicles/truck_wheel_model.h"

namespace {

constexpr float kStep = 1.0f / 60.0f;

// The demo level with every block's rut bytes, the physics world, and the
// scout on soft ground.
struct DemoLevel {
    gravik::PHYSICS_WORLD* physicsWorld = nullptr;
    gravik::RESOURCES* resources = nullptr;
    std::unique_ptr<gravik::TERRAIN> terrain;
    std::unique_ptr<gravik::MUDPOOL> pool;
    gravik::TRUCK* truck = nullptr;
    float start[2] = {0, 0};  // where the scout stands, x and z

    bool Create() {
        if (!vfs::Init()) return false;
        for (const char* name : {"/Media", "/Media.zip"})
            if (!vfs::Mount((std::string(QM_RUN_DIR) + name).c_str(), nullptr, true)) return false;
        gravik::g_UnscrambleDataFiles = true;
        physicsWorld = new gravik::PHYSICS_WORLD();
        resources = new gravik::RESOURCES(nullptr);
        terrain.reset(gravik::TERRAIN::Open(nullptr, "morvaska", nullptr));
        if (!terrain) return false;
        pool = std::make_unique<gravik::MUDPOOL>(terrain->qmg.blocks);
        for (gravik::MUD_BLOCK& m : pool->blocks) {
            m.width = m.height = gravik::BLOCK_SAMPLES;
            m.extrudeMap.assign(gravik::BLOCK_SAMPLE_COUNT, 0);
        }
        terrain->qmg.spatCallback = gravik::MUDPOOL::RequestSpatMud;
        terrain->qmg.spatUser = pool.get();
        gravik::TRUCK_SETUP setup;
        setup.m_TemplateName = "scout";
        truck = gravik::CreateTruck(nullptr, setup);
        if (!truck) return false;
        // Soft ground off the road, from the level's south-west corner.
        const gravik::QMG_BLOCKS& g = terrain->qmg.blocks;
        start[0] = g.minXZ[0] + 365;
        start[1] = g.minXZ[1] + 176;
        if (!SoftAt(start[0], start[1])) return false;
        const float at[3] = {start[0], 0, start[1]};
        float h = 0, n[3];
        gravik::GetTerrainHeightAndNormal(at, terrain->qmg.blocks, h, n);
        truck->MoveTo(pm::MatrixTranslation(at[0], h + 0.6f, at[2]));
        truck->AddToWorld(physicsWorld->GetWorld());
        Stream();
        return true;
    }
    ~DemoLevel() {
        if (truck) truck->Release();
        gravik::TRUCK_TEMPLATE::ReleaseTemplates();
        terrain.reset();
        pool.reset();
        delete resources;
        gravik::MODEL_MATERIAL::ClearFileCache();
        delete physicsWorld;
        vfs::Deinit();
    }
    // Whether the ground's sample under a point is soft and off the road.
    bool SoftAt(float x, float z) {
        const float p[2] = {x, z};
        const gravik::LOCKED_BLOCK locked = terrain->qmg.blocks.LockBlockAt(p);
        bool soft = false;
        if (const gravik::TERRAIN_BLOCK* b = locked.Block()) {
            const pm::Vec2 uv = b->GetTexCoords(x, z);
            const int c = std::clamp(int(uv.x * gravik::BLOCK_SAMPLES), 0, gravik::BLOCK_SAMPLES - 1);
            const int r = std::clamp(int(uv.y * gravik::BLOCK_SAMPLES), 0, gravik::BLOCK_SAMPLES - 1);
            soft = b->blockMap[gravik::CHUNK_TEXTURE::TexelOffset(c, r, gravik::BLOCK_SAMPLES)] == 255 &&
                   b->nOverlay == gravik::NO_OVERLAY;
        }
        terrain->qmg.blocks.UnlockBlock(locked);
        return soft;
    }
    // The blocks 40 m around the truck are interactive, with their rut bytes.
    void Stream() {
        pm::Matrix m;
        truck->GetWorldMatrix(&m, true);
        const float lo[2] = {m._41 - 40, m._43 - 40}, hi[2] = {m._41 + 40, m._43 + 40};
        const float none[2] = {1, 1}, noneMax[2] = {0, 0};
        terrain->UpdateBlocks(nullptr, nullptr, none, noneMax, lo, hi);
        gravik::QMG_BLOCKS& g = terrain->qmg.blocks;
        for (uint32_t x = 0; x < g.numBlocksX; ++x)
            for (uint32_t z = 0; z < g.numBlocksZ; ++z)
                if (gravik::TERRAIN_BLOCK* b = g.GetResident(gravik::MakeBlockKey(x, z))) b->mud = &pool->Block(x, z);
    }
    // What a frame does besides the step: the wheels' flags cleared, the
    // spat requests taken.
    void AfterStep() {
        for (gravik::TRUCK_WHEEL_MODEL* w : truck->m_WheelModels) w->Process(kStep);
        std::vector<gravik::MUD_SPAT_REQUEST> spats;
        pool->TakeSpatRequests(spats);
    }
    gravik::TERRAIN_BLOCK* BlockAt(float x, float z) {
        uint32_t key = 0;
        const float p[2] = {x, z};
        return terrain->qmg.blocks.GetBlockAt(p, &key);
    }
};

// Arg 1: the blocks' rut listeners dig; 0: the listeners are taken off.
void BM_ScoutStepOnInteractiveBlocks(benchmark::State& state) {
    DemoLevel level;
    if (!level.Create()) {
        state.SkipWithError("the demo level or the scout did not load, or the scout's place is not soft");
        return;
    }
    const bool deform = state.range(0) != 0;
    gravik::QMG_BLOCKS& g = level.terrain->qmg.blocks;
    int interactive = 0;
    for (uint32_t x = 0; x < g.numBlocksX; ++x)
        for (uint32_t z = 0; z < g.numBlocksZ; ++z)
            if (gravik::TERRAIN_BLOCK* b = g.GetResident(gravik::MakeBlockKey(x, z)); b && b->body) {
                ++interactive;
                if (!deform) b->body->RemoveContactListener(b->bodyListener);
            }
    // Circling slowly under throttle: the wheels keep slipping on the soft ground.
    level.truck->m_Pedal = -0.6f;
    level.truck->m_SteeringInput = 1;
    for (int i = 0; i < 60; ++i) {
        level.physicsWorld->Step(kStep);
        level.AfterStep();
    }
    for (auto _ : state) {
        level.physicsWorld->Step(kStep);
        state.PauseTiming();
        level.AfterStep();
        state.ResumeTiming();
    }
    state.counters["blocks"] = interactive;
    int rutted = 0;
    for (const gravik::MUD_BLOCK& m : level.pool->blocks)
        for (uint8_t b : m.extrudeMap) rutted += b != 0;
    state.counters["rutted_samples"] = rutted;
}
BENCHMARK(BM_ScoutStepOnInteractiveBlocks)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// --- one block's heightfield alone ----------------------------------------------------------

constexpr int kRays = 64;

// The block under the scout's start, its ruts half a metre deep in places.
struct OneBlock {
    DemoLevel level;
    gravik::TERRAIN_BLOCK* block = nullptr;
    bool Create() {
        if (!level.Create()) return false;
        block = level.BlockAt(level.start[0], level.start[1]);
        if (!block || !block->body || !block->mud) return false;
        for (size_t i = 0; i < block->mud->extrudeMap.size(); i += 7) block->mud->extrudeMap[i] = 64;
        return true;
    }
    pm::Vec3 RayStart(int i) const {
        return {block->MinX() + 1 + float(i % 8) * 7.7f, 200, block->MinZ() + 1 + float(i / 8) * 7.7f};
    }
};

void BM_RayOntoLiveBlock(benchmark::State& state) {
    OneBlock b;
    if (!b.Create()) {
        state.SkipWithError("no interactive block");
        return;
    }
    for (auto _ : state)
        for (int i = 0; i < kRays; ++i) {
            gravik::PHYSICS_RAY_HIT hit;
            const pm::Vec3 from = b.RayStart(i);
            b.level.physicsWorld->CastRay(from, &hit, {from.x, -100, from.z}, gravik::LAYER_RAY, gravik::PROPERTY_HEIGHTFIELD_BLOCK);
            benchmark::DoNotOptimize(hit.m_HitFraction);
        }
    state.SetItemsProcessed(state.iterations() * kRays);
}
BENCHMARK(BM_RayOntoLiveBlock)->Unit(benchmark::kMicrosecond);

// The same heights (less sink and ruts, copied) in a plain Bullet world.
void BM_RayOntoPlainBulletHeightfield(benchmark::State& state) {
    OneBlock b;
    if (!b.Create()) {
        state.SkipWithError("no interactive block");
        return;
    }
    auto* sampler = static_cast<gravik::gravikHeightFieldShape*>(pk::GetHeightSampler(b.block->body->GetShape()));
    std::vector<float> heights(gravik::BLOCK_SAMPLE_COUNT);
    for (int z = 0; z < 25; ++z)
        for (int x = 0; x < 25; ++x) heights[size_t(x + z * 25)] = sampler->GetHeight(x, z);
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher(&config);
    btDbvtBroadphase broadphase;
    btCollisionWorld world(&dispatcher, &broadphase, &config);
    btHeightfieldTerrainShape shape(25, 25, heights.data(), 1.0f, sampler->minHeight, sampler->maxHeight, 1, PHY_FLOAT,
                                    false);
    shape.setLocalScaling(btVector3(sampler->scale.x, 1, sampler->scale.z));
    btCollisionObject object;
    object.setCollisionShape(&shape);
    object.getWorldTransform().setOrigin(btVector3(b.block->MinX() + 32, (sampler->minHeight + sampler->maxHeight) / 2,
                                                   b.block->MinZ() + 32));
    world.addCollisionObject(&object);
    world.updateAabbs();
    for (auto _ : state)
        for (int i = 0; i < kRays; ++i) {
            const pm::Vec3 from = b.RayStart(i);
            btCollisionWorld::ClosestRayResultCallback hit(btVector3(from.x, from.y, from.z),
                                                           btVector3(from.x, -100, from.z));
            world.rayTest(hit.m_rayFromWorld, hit.m_rayToWorld, hit);
            benchmark::DoNotOptimize(hit.m_closestHitFraction);
        }
    world.removeCollisionObject(&object);
    state.SetItemsProcessed(state.iterations() * kRays);
}
BENCHMARK(BM_RayOntoPlainBulletHeightfield)->Unit(benchmark::kMicrosecond);

// One height as the collision reads it: sample less sink less rut.
void BM_LiveHeightRead(benchmark::State& state) {
    OneBlock b;
    if (!b.Create()) {
        state.SkipWithError("no interactive block");
        return;
    }
    const pk::HeightSampler* sampler = pk::GetHeightSampler(b.block->body->GetShape());
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(sampler->GetHeight(i % 25, (i / 25) % 25));
        ++i;
    }
}
BENCHMARK(BM_LiveHeightRead);

// A block entering the interactive rectangle: its body made and added.
void BM_CreateBlockPhysics(benchmark::State& state) {
    OneBlock b;
    if (!b.Create()) {
        state.SkipWithError("no interactive block");
        return;
    }
    for (auto _ : state) {
        b.block->DestroyPhysics();
        b.block->CreatePhysics();
    }
}
BENCHMARK(BM_CreateBlockPhysics)->Unit(benchmark::kMicrosecond);

}  // namespace
