// Breakable plants of the demo level in a real physics world: a truck body
// that enters a plant's activator turns the plant into an actor on the main
// thread; a bush bends under it and springs back, then rests and rejoins its
// collection; a birch snaps; the actor's shapes, mass, springs and break
// strength follow the plant's size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/files.h"
#include "engine/resources.h"
#include "game/collision_layers.h"
#include "physics/physics_world.h"
#include "platform/gfx/device.h"
#include "platform/gfx/headless.h"
#include "render/camera.h"
#include "render/device_utils.h"
#include "render/material.h"
#include "render/scene.h"
#include "terrain/plant_actors.h"
#include "terrain/plant_mesh.h"
#include "terrain/terrain.h"
#include "tests/support/demo_level_gl.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vfs_session.h"

using namespace gravik;

namespace {

constexpr float kStep = 1.0f / 60.0f;

class PlantActors : public qmtest::DemoLevelOnGl {
protected:
    void SetUp() override {
        physics = new PHYSICS_WORLD();
        SetupCollisionLayers(physics->GetFilter());
        qmtest::LogCapture quiet;
        OpenDemoLevel(16, 16);
    }
    void TearDown() override {
        if (box) physics->GetWorld()->RemoveEntity(box);
        box = nullptr;
        terrain.reset();  // its actors and activators leave the world first
        DemoLevelOnGl::TearDown();
        delete physics;
    }

    // The first plant of the brand on gentle ground away from the level's edge.
    TERRAIN_PLANT* FindPlant(const char* alias) {
        const int brand = terrain->qmg.FindPlantBrand(alias);
        for (TERRAIN_PLANTS_CHUNK& chunk : terrain->qmg.plantChunks)
            for (uint32_t i = 0; i < chunk.numInstances; ++i) {
                TERRAIN_PLANT& p = chunk.pInstances[i];
                const pm::Vec3 at = Foot(&p);
                if (p.brand != brand || std::fabs(Ground(at.x - 8, at.z) - Ground(at.x + 8, at.z)) > 1.5f) continue;
                return &p;
            }
        return nullptr;
    }
    static pm::Vec3 Foot(const TERRAIN_PLANT* p) {
        return {p->staticInstance.position[0], p->staticInstance.position[1], p->staticInstance.position[2]};
    }
    float Ground(float x, float z) {
        float h = 0, n[3];
        const float at[3] = {x, 0, z};
        GetTerrainHeightAndNormal(at, terrain->qmg.blocks, h, n);
        return h;
    }
    PLANT_ACTOR_TABLE& Table(const TERRAIN_PLANT* p) { return *terrain->qmg.plantBrands[p->brand]->actorTable; }

    // The terrain's pass with the camera looking at the plant and the
    // interactive rectangle 40 m around it.
    void Stream(const TERRAIN_PLANT* p) {
        const pm::Vec3 foot = Foot(p);
        camera.LookAt(foot + pm::Vec3(-20, 4, 0), foot, {0, 1, 0});
        camera.SetPerspective(1.0f, 1.0f, 1.0f, terrain->farDistance);
        const FRUSTUM frustum = camera.GetFrustum(terrain->farDistance);
        const AABB view = camera.GetFrustumAABB(terrain->farDistance);
        const float vMin[2] = {view.m_Min.x, view.m_Min.z}, vMax[2] = {view.m_Max.x, view.m_Max.z};
        const float lo[2] = {foot.x - 40, foot.z - 40}, hi[2] = {foot.x + 40, foot.z + 40};
        terrain->UpdateBlocks(&camera, &frustum, vMin, vMax, lo, hi);
    }
    // A truck stand-in: a keyframed box on the trucks' layer, 2 m wide and 1.6 m tall.
    void PlaceBox(const pm::Vec3& at) {
        pk::RigidBodyInfo info;
        pk::Ref<pk::Shape> shape(pk::CreateBoxShape({1.0f, 0.8f, 1.0f}, 0.05f));
        info.shape = shape;
        info.motion = pk::MotionType::Keyframed;
        info.transform.translation = at;
        info.collisionFilterInfo = LAYER_TRUCK;
        box = new pk::RigidBody(info);
        physics->GetWorld()->AddEntity(box);
        box->RemoveReference();
        boxAt = at;
    }
    // One frame: the box moved on by velocity, the step, the terrain's pass, the actors' frames.
    void Frame(const TERRAIN_PLANT* p, const pm::Vec3& velocity) {
        if (box) {
            boxAt = boxAt + velocity * kStep;
            box->ApplyHardKeyFrame(boxAt, pm::QuatIdentity(), 1.0f / kStep);
        }
        physics->Step(kStep);
        Stream(p);
        scene.Process(kStep);
    }
    // How far the actor's stem leans from upright, in degrees.
    static float Lean(TERRAIN_ACTOR_MODEL* actor) {
        pk::RigidBody* stem = actor->m_Bodies.back();
        const pm::Vec3 up = pm::Vec3TransformNormal({0, 1, 0}, stem->GetTransform().ToMatrix());
        return std::acos(std::clamp(up.y, -1.0f, 1.0f)) * 180.0f / 3.14159265f;
    }
    // The plant as an actor: the box put down beside it, inside its activator.
    TERRAIN_ACTOR_MODEL* Touch(TERRAIN_PLANT* p, const pm::Vec3& beside) {
        Stream(p);
        PlaceBox(Foot(p) + beside);
        for (int i = 0; i < 3 && !Table(p).HasLiveActor(p); ++i) Frame(p, {});
        return Table(p).GetActor(p);
    }
    void SetScale(TERRAIN_PLANT* p, float s) {
        pm::Matrix m = PlantInstanceToMatrix(p->staticInstance);
        const pm::Vec3 t(m._41, m._42, m._43);
        m = pm::MatrixScaling(s, s, s);
        m._41 = t.x;
        m._42 = t.y;
        m._43 = t.z;
        MatrixToPlantInstance(m, p->staticInstance);
    }

    PHYSICS_WORLD* physics = nullptr;
    CAMERA camera;
    pk::RigidBody* box = nullptr;
    pm::Vec3 boxAt;
};

TEST_F(PlantActors, ABushBendsUnderATruckSpringsBackAndRejoinsItsCollection) {
    TERRAIN_PLANT* bush = FindPlant("bush");
    ASSERT_NE(bush, nullptr);
    const pm::Vec3 foot = Foot(bush);
    Stream(bush);
    PLANT_ACTOR_TABLE& table = Table(bush);
    ASSERT_LT(bush->actorIndex, table.entries.size());
    EXPECT_NE(table.entries[bush->actorIndex].activator, nullptr) << "an interactive block's plant is watched";
    ASSERT_EQ(bush->detailLevel, 2);
    ASSERT_LT(bush->slot, PLANT_LOD_CAPACITY[2]);

    PlaceBox(foot + pm::Vec3(-6, 1.0f, 0));
    const pm::Vec3 drive(3, 0, 0);
    // The physics step only lists the entered plant; the terrain's pass makes the actor.
    int frames = 0;
    while (table.pendingActivations.empty() && !table.HasLiveActor(bush) && frames < 120) {
        boxAt = boxAt + drive * kStep;
        box->ApplyHardKeyFrame(boxAt, pm::QuatIdentity(), 1.0f / kStep);
        physics->Step(kStep);
        ++frames;
    }
    ASSERT_FALSE(table.pendingActivations.empty());
    EXPECT_FALSE(table.HasLiveActor(bush));
    Stream(bush);
    TERRAIN_ACTOR_MODEL* actor = table.GetActor(bush);
    ASSERT_NE(actor, nullptr);
    EXPECT_TRUE(table.pendingActivations.empty());
    EXPECT_EQ(table.entries[bush->actorIndex].activator, nullptr);
    // Out of its collection while the actor draws it.
    EXPECT_EQ(bush->slot, PLANT_NO_SLOT);
    EXPECT_EQ(bush->detailLevel, PLANT_NOT_SHOWN);

    // The box runs through the bush and on for 8 m past it.
    float leanMost = 0;
    while (boxAt.x < foot.x + 8) {
        Frame(bush, drive);
        if (TERRAIN_ACTOR_MODEL* a = table.GetActor(bush)) leanMost = std::max(leanMost, Lean(a));
    }
    EXPECT_GT(leanMost, 25.0f) << "pushed over";
    ASSERT_EQ(table.GetActor(bush), actor) << "the truck is still near";
    physics->GetWorld()->RemoveEntity(box);
    box = nullptr;
    // Springs back up and, once at rest with nothing near, becomes a plant again.
    float leanAtRest = 180;
    for (int i = 0; i < 60 * 20 && table.HasLiveActor(bush); ++i) {
        leanAtRest = Lean(table.GetActor(bush));
        Frame(bush, {});
    }
    EXPECT_LT(leanAtRest, 5.0f);
    EXPECT_FALSE(table.HasLiveActor(bush)) << "an actor at rest returns to its plant";
    EXPECT_NE(table.entries[bush->actorIndex].activator, nullptr);
    EXPECT_EQ(bush->detailLevel, 2);
    EXPECT_LT(bush->slot, PLANT_LOD_CAPACITY[2]);
    EXPECT_NEAR(bush->staticInstance.position[0], foot.x, 0.01f);
    EXPECT_NEAR(bush->staticInstance.position[2], foot.z, 0.01f);
}

TEST_F(PlantActors, ABirchSnapsWhenATruckRunsIntoIt) {
    TERRAIN_PLANT* birch = FindPlant("birch");
    ASSERT_NE(birch, nullptr);
    const pm::Vec3 foot = Foot(birch);
    Stream(birch);
    PlaceBox(foot + pm::Vec3(-8, 1.2f, 0));
    PLANT_ACTOR_TABLE& table = Table(birch);
    TERRAIN_ACTOR_MODEL* actor = nullptr;
    for (int i = 0; i < 60 * 4; ++i) {
        Frame(birch, {4, 0, 0});
        if (!actor) actor = table.GetActor(birch);
    }
    ASSERT_NE(actor, nullptr);
    ASSERT_EQ(table.GetActor(birch), actor);
    EXPECT_TRUE(actor->broken);
    EXPECT_TRUE(IsBrokenPlantActorBody(actor->m_Bodies.back()));
    EXPECT_GT(Lean(actor), 45.0f) << "the trunk fell";
}

// An actor carried into a block that is resident but not interactive turns
// back into a plant there, in that block's list; both blocks keep the change
// through being unloaded and decoded again.
TEST_F(PlantActors, APlantCarriedIntoAnotherBlockStaysThereAfterTheBlocksReload) {
    TERRAIN_PLANT* bush = FindPlant("bush");
    ASSERT_NE(bush, nullptr);
    const pm::Vec3 foot = Foot(bush);
    TERRAIN_ACTOR_MODEL* actor = Touch(bush, {-1, 1.0f, 2});
    ASSERT_NE(actor, nullptr);
    physics->GetWorld()->RemoveEntity(box);
    box = nullptr;

    uint32_t fromKey = 0, toKey = 0;
    const float from[2] = {foot.x, foot.z}, to[2] = {foot.x + 128, foot.z};
    TERRAIN_BLOCK* fromBlock = terrain->qmg.blocks.GetBlockAt(from, &fromKey);
    ASSERT_NE(fromBlock, nullptr);
    // Carried off: the foot's frame (its fixed root body's) stands 128 m on.
    for (FRAME_BODY_LINK& link : actor->m_FrameLinks)
        if (link.m_Body == actor->m_RootBody) link.m_Frame->m_World._41 += 128;
    // The camera and the trucks' rectangle stay where they were: the block
    // 128 m on is drawn but not interactive.
    Stream(bush);
    TERRAIN_BLOCK* toBlock = terrain->qmg.blocks.GetBlockAt(to, &toKey);
    ASSERT_NE(toBlock, nullptr);
    ASSERT_NE(toKey, fromKey);
    ASSERT_FALSE(toBlock->interactive);
    EXPECT_FALSE(Table(bush).HasLiveActor(bush));
    EXPECT_EQ(bush->actorIndex, 0xFFFF);
    EXPECT_NEAR(bush->staticInstance.position[0], foot.x + 128, 0.01f);
    EXPECT_EQ(std::count(fromBlock->plants.begin(), fromBlock->plants.end(), bush), 0);
    EXPECT_EQ(std::count(toBlock->plants.begin(), toBlock->plants.end(), bush), 1);
    EXPECT_TRUE(fromBlock->bDirty && toBlock->bDirty);

    terrain->ReleaseAllBlocks(true);
    EXPECT_EQ(terrain->qmg.blocks.GetResident(toKey), nullptr) << "unloaded";
    // Decoded again from what they were stored as.
    for (const auto& [key, count] : {std::pair{fromKey, 0}, std::pair{toKey, 1}}) {
        const LOCKED_BLOCK lock = terrain->qmg.blocks.LockBlock(key);
        ASSERT_NE(lock.Block(), nullptr);
        EXPECT_EQ(std::count(lock.Block()->plants.begin(), lock.Block()->plants.end(), bush), count);
        terrain->qmg.blocks.UnlockBlock(lock);
    }
}

// A plant twice the usual size: shapes and mass twice, springs nine times
// and break strength three times as strong.
TEST_F(PlantActors, AnActorFollowsThePlantsSize) {
    for (const char* alias : {"bush", "birch"}) {
        SCOPED_TRACE(alias);
        TERRAIN_PLANT* plant = FindPlant(alias);
        ASSERT_NE(plant, nullptr);
        SetScale(plant, 2.0f);
        TERRAIN_ACTOR_MODEL* actor = Touch(plant, {-1, 1.0f, 4});  // clear of the plant itself
        ASSERT_NE(actor, nullptr);
        pk::RigidBody* stem = actor->m_Bodies.back();
        const bool bush = std::string(alias) == "bush";
        EXPECT_NEAR(stem->GetMass(), (bush ? 25.0f : 350.0f) * 2, 1.0f);
        ASSERT_EQ(actor->m_Constraints.size(), 1u);
        pk::ConstraintData* data = actor->m_Constraints[0]->GetData();
        if (!bush) {
            ASSERT_EQ(data->GetType(), pk::ConstraintType::Breakable);
            EXPECT_NEAR(static_cast<pk::BreakableData*>(data)->GetThreshold(), 700.0f * 3, 1.0f);
            data = static_cast<pk::BreakableData*>(data)->GetWrapped();
        }
        ASSERT_EQ(data->GetType(), pk::ConstraintType::Ragdoll);
        const auto* ragdoll = static_cast<pk::RagdollData*>(data);
        EXPECT_NEAR(ragdoll->motors[0].spring, (bush ? 700.0f : 60000.0f) * 9, 1.0f);
        EXPECT_NEAR(ragdoll->motors[0].damping, (bush ? 120.0f : 9000.0f) * 9, 1.0f);
        pm::Vec3 mn, mx;
        stem->GetShape()->GetAabb(pk::Transform(), &mn, &mx);
        EXPECT_GT(mx.y - mn.y, bush ? 1.9f : 15.0f) << "shapes twice as large";
        physics->GetWorld()->RemoveEntity(box);
        box = nullptr;
    }
}

}  // namespace
