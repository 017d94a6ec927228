// A plant brand's lights and flares on the demo level: a small class file in
// place of the shipped bush gives every bush a lamp a metre above it. Each
// bush on a drawn block shows its lamp where it stands; a block that stops
// being drawn takes its bushes' lamps with it; a bush carried off by a truck
// takes its lamp along.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "game/collision_layers.h"
#include "physics/physics_world.h"
#include "platform/vfs/vfs.h"
#include "render/camera.h"
#include "render/flares.h"
#include "render/light.h"
#include "terrain/plant_actors.h"
#include "terrain/plant_mesh.h"
#include "terrain/plants.h"
#include "terrain/terrain.h"
#include "terrain/terrain_lightmap.h"
#include "tests/support/demo_level_gl.h"
#include "tests/support/stderr_capture.h"

using namespace gravik;

namespace {

class PlantAttachments : public qmtest::DemoLevelOnGl {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.ok());
        // Searched before the run folder: its bush is the one the level loads.
        ASSERT_TRUE(vfs::Mount(QM_FIXTURES_DIR, nullptr, true));
        flares = std::make_unique<FLARE_SYSTEM>(nullptr);
        physics = std::make_unique<PHYSICS_WORLD>();
        SetupCollisionLayers(physics->GetFilter());
        qmtest::LogCapture quiet;
        OpenDemoLevel(16, 16);
        bush = terrain->qmg.FindPlantBrand("bush");
        ASSERT_GE(bush, 0);
    }
    void TearDown() override {
        terrain.reset();  // its actors and activators leave the world first
        DemoLevelOnGl::TearDown();
        physics.reset();
        flares.reset();
    }
    TERRAIN_PLANTS_BRAND& Brand() { return *terrain->qmg.plantBrands[size_t(bush)]; }

    // The blocks streamed for a camera at eye looking at target; interactive
    // 40 m about the target when asked.
    void Stream(const pm::Vec3& eye, const pm::Vec3& target, bool interactive = false) {
        CAMERA camera;
        camera.LookAt(eye, target, {0, 1, 0});
        camera.SetPerspective(1.0f, 1.0f, 1.0f, terrain->farDistance);
        const FRUSTUM frustum = camera.GetFrustum(terrain->farDistance);
        const AABB box = camera.GetFrustumAABB(terrain->farDistance);
        const float vMin[2] = {box.m_Min.x, box.m_Min.z}, vMax[2] = {box.m_Max.x, box.m_Max.z};
        const float none[2] = {1, 1}, noneMax[2] = {0, 0};
        const float lo[2] = {target.x - 40, target.z - 40}, hi[2] = {target.x + 40, target.z + 40};
        terrain->UpdateBlocks(&camera, &frustum, vMin, vMax, interactive ? lo : none, interactive ? hi : noneMax);
    }

    // The scene's static lights: the terrain's lighting collects them, which
    // lights the ground about them at night.
    static const std::vector<LIGHT*>& StaticLights() {
        TERRAIN_LIGHTING_SOLUTION* lighting = TERRAIN_LIGHTING_SOLUTION::Get();
        EXPECT_NE(lighting, nullptr);
        static const std::vector<LIGHT*> none;
        return lighting ? lighting->lights : none;
    }

    // How many of these are a bush's.
    template <class T>
    size_t Shown(const std::vector<T*>& shown) {
        size_t n = 0;
        for (T* a : shown)
            for (const auto& row : Brand().attachments.rows) n += size_t(std::count(row.begin(), row.end(), a));
        return n;
    }

    // Every bush with the state of the resident block that lists it (0: none).
    std::map<const TERRAIN_PLANT*, uint32_t> Bushes() {
        std::map<const TERRAIN_PLANT*, uint32_t> out;
        for (TERRAIN_PLANTS_CHUNK& chunk : terrain->qmg.plantChunks)
            for (uint32_t i = 0; i < chunk.numInstances; ++i)
                if (chunk.pInstances[i].brand == bush) out[&chunk.pInstances[i]] = 0;
        QMG_BLOCKS& grid = terrain->qmg.blocks;
        for (uint32_t z = 0; z < grid.numBlocksZ; ++z)
            for (uint32_t x = 0; x < grid.numBlocksX; ++x)
                if (const TERRAIN_BLOCK* b = grid.GetResident(MakeBlockKey(x, z)))
                    for (const TERRAIN_PLANT* p : b->plants)
                        if (p->brand == bush) out[p] = b->state;
        return out;
    }

    // Each bush on a drawn block shows its light among the scene's and its flare
    // among the drawn flares, both a metre above its foot along its up axis;
    // every other bush holds no row. The bushes on drawn blocks.
    std::vector<const TERRAIN_PLANT*> ExpectLampsOnDrawnBushes() {
        std::vector<const TERRAIN_PLANT*> lit;
        size_t rows = 0;
        for (const auto& row : Brand().attachments.rows) rows += !row.empty();
        for (const auto& [plant, state] : Bushes()) {
            if (state <= 2) {
                EXPECT_EQ(plant->attachmentRow, NO_ATTACHMENT_ROW) << "a bush off the drawn blocks";
                continue;
            }
            lit.push_back(plant);
            EXPECT_NE(plant->attachmentRow, NO_ATTACHMENT_ROW);
            if (plant->attachmentRow >= Brand().attachments.rows.size()) continue;
            const pm::Vec3 lamp = Lamp(plant);
            const auto& row = Brand().attachments.rows[plant->attachmentRow];
            EXPECT_EQ(row.size(), 2u);
            for (MODEL_ATTACHMENT* a : row) {
                if (auto* light = dynamic_cast<LIGHT*>(a)) {
                    EXPECT_LT(pm::Vec3Length(light->m_vPos - lamp), 1e-3f);
                    EXPECT_EQ(std::count(StaticLights().begin(), StaticLights().end(), light), 1);
                } else if (auto* flare = dynamic_cast<FLARE*>(a)) {
                    EXPECT_LT(pm::Vec3Length(flare->m_vPos - lamp), 1e-3f);
                    EXPECT_EQ(std::count(flares->m_Flares.begin(), flares->m_Flares.end(), flare), 1);
                } else {
                    ADD_FAILURE() << "a lamp is a light and a flare";
                }
            }
        }
        EXPECT_EQ(rows, lit.size()) << "one row per bush on a drawn block";
        // No lamp of a bush stays shown (the level's lamp posts have their own).
        EXPECT_EQ(Shown(flares->m_Flares), lit.size());
        EXPECT_EQ(Shown(StaticLights()), lit.size());
        return lit;
    }

    static pm::Vec3 Foot(const TERRAIN_PLANT* p) {
        return {p->staticInstance.position[0], p->staticInstance.position[1], p->staticInstance.position[2]};
    }
    static pm::Vec3 Lamp(const TERRAIN_PLANT* p) {
        return pm::Vec3TransformCoord({0, 1, 0}, PlantInstanceToMatrix(p->staticInstance));
    }

    int bush = -1;
    std::unique_ptr<FLARE_SYSTEM> flares;
    std::unique_ptr<PHYSICS_WORLD> physics;
};

TEST_F(PlantAttachments, EachDrawnBushShowsItsLampAndItsBlockTakesItAway) {
    ASSERT_EQ(Brand().attachments.lights.size(), 1u);
    ASSERT_EQ(Brand().attachments.flares.size(), 1u);
    const std::map<const TERRAIN_PLANT*, uint32_t> all = Bushes();
    ASSERT_FALSE(all.empty());
    const TERRAIN_PLANT* first = all.begin()->first;
    const pm::Vec3 foot = Foot(first);

    // From two blocks and 20 m south of a bush, looking north at it.
    const pm::Vec3 eye = foot + pm::Vec3(0, 5, -2 * terrain->qmg.blocks.blockSize - 20);
    Stream(eye, foot);
    const std::vector<const TERRAIN_PLANT*> north = ExpectLampsOnDrawnBushes();
    ASSERT_TRUE(std::count(north.begin(), north.end(), first)) << "the bush looked at shows its lamp";
    ASSERT_GE(north.size(), 4u);

    // Turned round: the blocks ahead before are no longer drawn.
    Stream(eye, eye + (eye - foot));
    const std::vector<const TERRAIN_PLANT*> south = ExpectLampsOnDrawnBushes();
    EXPECT_FALSE(std::count(south.begin(), south.end(), first)) << "the bush behind the eye lost its lamp";
    EXPECT_EQ(first->attachmentRow, NO_ATTACHMENT_ROW);

    // Every block released: no lamp is left anywhere.
    terrain->ReleaseAllBlocks(false);
    EXPECT_TRUE(ExpectLampsOnDrawnBushes().empty());
}

// A truck stand-in sets a bush moving; its actor, carried 128 m on into a
// block that is drawn but not interactive, turns back into a plant there,
// and the bush's lamp stands over it at its new place, not at the old one.
TEST_F(PlantAttachments, ABushCarriedIntoAnotherDrawnBlockTakesItsLampAlong) {
    // A bush with the level's ground 128 m east of it, a block from its edge.
    const QMG_BLOCKS& grid = terrain->qmg.blocks;
    TERRAIN_PLANT* moved = nullptr;
    for (const auto& [plant, state] : Bushes())
        if (!moved && Foot(plant).x + 128 < grid.minXZ[0] + float(grid.numBlocksX - 1) * grid.blockSize)
            moved = const_cast<TERRAIN_PLANT*>(plant);
    ASSERT_NE(moved, nullptr);
    const pm::Vec3 foot = Foot(moved);
    const pm::Vec3 eye = foot + pm::Vec3(-20, 4, 0);
    Stream(eye, foot, true);
    ASSERT_NE(moved->attachmentRow, NO_ATTACHMENT_ROW);
    PLANT_ACTOR_TABLE& table = *Brand().actorTable;

    // A keyframed box on the trucks' layer put down beside it.
    pk::RigidBodyInfo info;
    pk::Ref<pk::Shape> shape(pk::CreateBoxShape({1.0f, 0.8f, 1.0f}, 0.05f));
    info.shape = shape;
    info.motion = pk::MotionType::Keyframed;
    info.transform.translation = foot + pm::Vec3(-1, 1, 2);
    info.collisionFilterInfo = LAYER_TRUCK;
    pk::Ref<pk::RigidBody> box(new pk::RigidBody(info));
    physics->GetWorld()->AddEntity(box.get());
    for (int i = 0; i < 3 && !table.HasLiveActor(moved); ++i) {
        physics->Step(1.0f / 60);
        Stream(eye, foot, true);
    }
    TERRAIN_ACTOR_MODEL* actor = table.GetActor(moved);
    ASSERT_NE(actor, nullptr);
    physics->GetWorld()->RemoveEntity(box.get());

    // Carried off: the foot's frame (its fixed root body's) stands 128 m on.
    for (FRAME_BODY_LINK& link : actor->m_FrameLinks)
        if (link.m_Body == actor->m_RootBody) link.m_Frame->m_World._41 += 128;
    Stream(eye, foot, true);
    ASSERT_FALSE(table.HasLiveActor(moved)) << "a plant again in a block that is not interactive";
    ASSERT_NEAR(Foot(moved).x, foot.x + 128, 0.01f);
    const std::vector<const TERRAIN_PLANT*> lit = ExpectLampsOnDrawnBushes();
    // Its lamp over its new place (checked above with every drawn bush's).
    ASSERT_TRUE(std::count(lit.begin(), lit.end(), moved)) << "its new block is drawn";
}

}  // namespace
