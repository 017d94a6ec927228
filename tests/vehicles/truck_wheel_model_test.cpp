// The seen wheels of the game's trucks on a real physics world: the ground
// probe over plain, overlay and terrain-block ground, the track a wheel
// leaves, the tyre giving under load, mud and water wearing off with the wet
// look on copies of the tyre's materials, and the hold the mud and water code
// keeps on a wheel's truck.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "engine/xmesh.h"
#include "game/collision_layers.h"
#include "render/material.h"
#include "terrain/qmg_file.h"
#include "tests/vehicles/truck_world.h"
#include "vehicles/truck_wheel_model.h"
#include "vehicles/vehicle_wheel.h"

namespace {

using gravik::TRUCK;
using gravik::TRUCK_WHEEL_MODEL;
using gravik::WHEEL_GROUND_PROBE;

constexpr float kMax = 3.4028235e38f;
// Where the test grounds lie, away from the flat ground and from each other.
constexpr float kPadX = 300, kEmptyX = 420;

class WheelModel : public qmtest::TruckWorld {
protected:
    void SetUp() override {
        TruckWorld::SetUp();
        // The game's layers: the probe ray passes through trucks.
        gravik::SetupCollisionLayers(physicsWorld->GetFilter());
    }
    void TearDown() override {
        for (pk::RigidBody* b : bodies) {
            if (b->GetWorld()) physicsWorld->GetWorld()->RemoveEntity(b);
            b->RemoveReference();
        }
        bodies.clear();
        TruckWorld::TearDown();
    }
    // A fixed terrain box 16 x 16 wide, its top at y = 0, centred on x, with a property when key is not 0.
    pk::RigidBody* AddPad(float x, uint32_t key = 0, const void* value = nullptr) {
        pk::RigidBodyInfo info;
        info.shape = pk::CreateBoxShape({8, 1, 8}, 0.0f);
        info.motion = pk::MotionType::Fixed;
        info.transform.translation = {x, -1, 0};
        info.collisionFilterInfo = gravik::LAYER_TERRAIN;
        info.friction = 1;
        auto* pad = new pk::RigidBody(info);
        info.shape->RemoveReference();
        if (key) pad->AddProperty(key, reinterpret_cast<uint64_t>(value));
        physicsWorld->GetWorld()->AddEntity(pad);
        bodies.push_back(pad);
        return pad;
    }
    // A wheel-sized body that is not in the world, to probe from.
    pk::RigidBody* ProbeBody(const pm::Vec3& at) {
        pk::RigidBodyInfo info;
        info.shape = pk::CreateSphereShape(0.5f);
        info.transform.translation = at;
        info.collisionFilterInfo = gravik::LAYER_TRUCK;
        auto* body = new pk::RigidBody(info);
        info.shape->RemoveReference();
        bodies.push_back(body);
        return body;
    }
    // One block of terrain over the pad at kPadX: grass and dirt, a gravel
    // overlay, the whole map the same bytes.
    void MakeLevel(uint8_t hardness, uint8_t dirt, int overlayWeight) {
        level = std::make_unique<gravik::QMG_FILE>();
        level->blocks.CreateSlots(1, 1);
        level->blocks.blockSize = 64;
        level->blocks.minXZ[0] = kPadX - 32;
        level->blocks.minXZ[1] = -32;
        auto block = std::make_unique<gravik::TERRAIN_BLOCK>(level.get());
        block->subBlocks.minXZ[0] = kPadX - 32;
        block->subBlocks.minXZ[1] = -32;
        block->subBlocks.sizeXZ[0] = block->subBlocks.sizeXZ[1] = 64;
        for (size_t i = 0; i < block->blockMap.size(); i += 4) {
            block->blockMap[i] = hardness;
            block->blockMap[i + 1] = dirt;
        }
        level->materials.resize(1);
        level->materials[0].grass.GenerateDust = true;
        level->materials[0].grass.ParticlesDebris = "grass_bits";
        level->materials[0].dirt.ParticlesDebris = "mud_clods";
        level->overlays.resize(1);
        level->overlays[0].type.ParticlesDebris = "gravel";
        if (overlayWeight >= 0) {
            block->nOverlay = 0;
            block->overlayMask.fill(uint8_t(overlayWeight));
        }
        level->blocks.slots[0].pBlock = std::move(block);
    }
    static std::string Debris(const WHEEL_GROUND_PROBE& p) { return p.m_DebrisType ? p.m_DebrisType : ""; }
    // Frames of the wheel models alone, the world standing still.
    static void ProcessWheels(TRUCK* t, int frames) {
        for (int i = 0; i < frames; ++i)
            for (TRUCK_WHEEL_MODEL* w : t->m_WheelModels) w->Process(kStep);
    }

    std::vector<pk::RigidBody*> bodies;
    std::unique_ptr<gravik::QMG_FILE> level;
};

TEST_F(WheelModel, MudCoefficientStaysWithinZeroToFour) {
    TRUCK* scout = Create("scout");
    ASSERT_NE(scout, nullptr);
    TRUCK_WHEEL_MODEL* w = scout->m_WheelModels[0];
    const struct {
        float start, amount, expected;
    } cases[] = {{1, 10, 4}, {1, -10, 0}, {1, 2.5f, 3.5f}, {4, 0.1f, 4}, {0.5f, -0.25f, 0.25f}};
    for (const auto& c : cases) {
        w->m_MudCoef = c.start;
        gravik::SUBSTANCE_OBJECT* substance = w;
        substance->AddMudCoef(c.amount);
        EXPECT_FLOAT_EQ(w->m_MudCoef, c.expected) << c.start << " + " << c.amount;
    }
}

TEST_F(WheelModel, ProbeReadsDistanceNormalAndTheSurfaceOfOverlayBodies) {
    gravik::TERRAIN_MATERIAL_TYPE surface;
    surface.WheelTracks = 0.7f;
    surface.GenerateDust = true;
    surface.ParticlesDebris = "gravel";
    AddPad(kPadX, gravik::PROPERTY_OVERLAY_OWNER, &surface);
    const WHEEL_GROUND_PROBE onOverlay = gravik::RaycastGround(ProbeBody({kPadX, 2, 0}), 0.5f);
    EXPECT_NEAR(onOverlay.m_Distance, 2 - 0.5f - 0.05f, 1e-4f);
    EXPECT_NEAR(onOverlay.m_Normal.y, 1, 1e-5f);
    EXPECT_FLOAT_EQ(onOverlay.m_TrackIntensity, 0.7f);
    EXPECT_FLOAT_EQ(onOverlay.m_DustCoef, 1);
    EXPECT_EQ(Debris(onOverlay), "gravel");

    const WHEEL_GROUND_PROBE plain = gravik::RaycastGround(ProbeBody({0, 1.2f, 0}), 0.5f);
    EXPECT_NEAR(plain.m_Distance, 1.2f - 0.5f - 0.05f, 1e-4f);
    EXPECT_EQ(plain.m_TrackIntensity, 0);
    EXPECT_EQ(plain.m_DustCoef, 0);
    EXPECT_EQ(plain.m_DebrisType, nullptr);

    // Nothing within three metres below.
    const WHEEL_GROUND_PROBE miss = gravik::RaycastGround(ProbeBody({kEmptyX, 2, 0}), 0.5f);
    EXPECT_EQ(miss.m_Distance, kMax);
    EXPECT_EQ(miss.m_Normal.x, 0);
    EXPECT_EQ(miss.m_Normal.y, 1);
    EXPECT_EQ(miss.m_Normal.z, 0);
    EXPECT_EQ(miss.m_TrackIntensity, 0);
    EXPECT_EQ(gravik::RaycastGround(ProbeBody({0, 3.6f, 0}), 0.5f).m_Distance, kMax);
}

TEST_F(WheelModel, ProbeReadsTheTerrainBlockUnderAHeightfield) {
    const struct {
        uint8_t hardness, dirt;
        int overlay;  // weight; -1 for a block without one
        float intensity, dust;
        const char* debris;
    } cases[] = {
        {51, 0, -1, 1, 1, "grass_bits"},   // soft ground: full tracks
        {102, 0, -1, 0, 1, "grass_bits"},  // hard ground: none
        {0, 0, -1, 1, 1, "grass_bits"},
        {255, 0, -1, 0, 1, "grass_bits"},
        {77, 255, -1, 1 - (77 / 255.0f - 0.2f) / 0.2f, 0, "mud_clods"},
        {0, 127, -1, 1, 1 - 127 / 255.0f, "grass_bits"},  // mostly grass: its debris
        {0, 128, -1, 1, 1 - 128 / 255.0f, "mud_clods"},   // mostly dirt: the dirt's
        {0, 0, 128, 1, 1 - 128 / 255.0f, "gravel"},       // mostly overlay: its debris, its (no) dust
        {0, 0, 127, 1, 1 - 127 / 255.0f, "grass_bits"},
    };
    for (const auto& c : cases) {
        MakeLevel(c.hardness, c.dirt, c.overlay);
        pk::RigidBody* pad = AddPad(kPadX, gravik::PROPERTY_HEIGHTFIELD_BLOCK, level.get());
        const WHEEL_GROUND_PROBE p = gravik::RaycastGround(ProbeBody({kPadX + 3, 1, 2}), 0.5f);
        EXPECT_NEAR(p.m_Distance, 1 - 0.5f - 0.05f, 1e-4f);
        EXPECT_NEAR(p.m_TrackIntensity, c.intensity, 1e-5f) << int(c.hardness);
        EXPECT_NEAR(p.m_DustCoef, c.dust, 1e-5f) << int(c.dirt) << " " << c.overlay;
        EXPECT_EQ(Debris(p), c.debris) << int(c.dirt) << " " << c.overlay;
        // The lock is given back.
        EXPECT_EQ(level->blocks.lockCount, 0u);
        physicsWorld->GetWorld()->RemoveEntity(pad);
    }
    // Dirt without debris of its own leaves the grass's.
    MakeLevel(0, 255, -1);
    level->materials[0].dirt.ParticlesDebris.clear();
    AddPad(kPadX, gravik::PROPERTY_HEIGHTFIELD_BLOCK, level.get());
    EXPECT_EQ(Debris(gravik::RaycastGround(ProbeBody({kPadX, 1, 0}), 0.5f)), "grass_bits");
}

TEST_F(WheelModel, BlockMapIsSampledWhereTheWheelStands) {
    // Soft ground on the west half of the block (x index below 12), hard on
    // the east; the rows do not matter.
    MakeLevel(255, 0, -1);
    gravik::TERRAIN_BLOCK* block = level->blocks.slots[0].pBlock.get();
    for (int z = 0; z < 25; ++z)
        for (int x = 0; x < 12; ++x) block->blockMap[size_t(x + z * 25) * 4] = 0;
    AddPad(kPadX, gravik::PROPERTY_HEIGHTFIELD_BLOCK, level.get());
    EXPECT_EQ(gravik::RaycastGround(ProbeBody({kPadX - 6, 1, -6}), 0.5f).m_TrackIntensity, 1);
    EXPECT_EQ(gravik::RaycastGround(ProbeBody({kPadX - 6, 1, 6}), 0.5f).m_TrackIntensity, 1);
    EXPECT_EQ(gravik::RaycastGround(ProbeBody({kPadX + 6, 1, -6}), 0.5f).m_TrackIntensity, 0);
}

TEST_F(WheelModel, WheelsLeaveTracksOnSoftTerrainAndNoneInTheAir) {
    MakeLevel(0, 0, -1);
    AddPad(kPadX, gravik::PROPERTY_HEIGHTFIELD_BLOCK, level.get());
    TRUCK* onSoft = Create("scout", kPadX, 0, 1.0f);
    TRUCK* flying = Create("scout", kEmptyX, 0, 20.0f);
    ASSERT_NE(onSoft, nullptr);
    ASSERT_NE(flying, nullptr);
    Run(2);
    for (TRUCK_WHEEL_MODEL* w : onSoft->m_WheelModels) {
        EXPECT_NEAR(w->GetGroundDistance(), -0.05f, 0.02f);  // resting on the ground
        EXPECT_EQ(w->m_Ground.m_TrackIntensity, 1);
        EXPECT_GT(w->m_TrackPoint.m_Alpha, 0.15f);
        EXPECT_NEAR(w->m_TrackPoint.m_Alpha, std::min(1.0f, w->m_ContactLoad), 1e-5f);
        // The track lies on the ground the wheel stands on, 5 cm up as the
        // collision surface lies under the drawn ground.
        EXPECT_NEAR(w->m_TrackPoint.m_Point.y, 0.05f, 0.005f);
        EXPECT_EQ(Debris(w->m_Ground), "grass_bits");
    }
    for (TRUCK_WHEEL_MODEL* w : flying->m_WheelModels) {
        EXPECT_EQ(w->GetGroundDistance(), kMax);
        EXPECT_EQ(w->m_Ground.m_Normal.y, 1);
        EXPECT_EQ(w->m_TrackPoint.m_Alpha, 0);
    }
}

TEST_F(WheelModel, TyresGiveUnderLoadAndRecoverInTheAir) {
    TRUCK* scout = Create("scout");
    ASSERT_NE(scout, nullptr);
    Run(3);
    for (TRUCK_WHEEL_MODEL* w : scout->m_WheelModels) {
        // Squashed at the bottom, by a few centimetres and never past 14 % of the radius.
        EXPECT_GT(w->m_Squash, 0.01f);
        EXPECT_LT(w->m_Squash, 0.14f * w->m_VehicleWheel->m_Radius);
        EXPECT_LT(w->m_ContactOffset.y, -0.9f * w->m_VehicleWheel->m_Radius);
    }
    scout->MoveTo(pm::MatrixTranslation(0, 30, 0));
    Run(1);
    for (TRUCK_WHEEL_MODEL* w : scout->m_WheelModels) {
        EXPECT_EQ(w->m_ContactLoad, 0);
        EXPECT_LT(w->m_Squash, 0.002f);
    }
}

TEST_F(WheelModel, MudAndWaterWearOffFrameByFrame) {
    TRUCK* scout = Create("scout");
    ASSERT_NE(scout, nullptr);
    Run(2);
    TRUCK_WHEEL_MODEL* w = scout->m_WheelModels[0];
    const struct {
        float mudDepth, speed, dt;
        float mudDepthAfter, mudCoefAfter, waterAfter;
    } cases[] = {
        // Out of the mud at 60 fps: the mud depth loses 2 cm, the water 4 cm,
        // the mud coefficient what rolling throws off.
        {0.005f, 6, 1 / 60.0f, 0, 2 - 6 / 60.0f * 0.08f, 0.46f},
        {0.3f, 6, 1 / 60.0f, 0.28f, 2, 0.46f},  // still in the mud: it stays on
        {0.3f, 0, 1 / 30.0f, 0.26f, 2, 0.42f},  // a long frame wears twice as much
        {0.3f, 0, 1.0f, 0.22f, 2, 0.34f},       // at most four frames' worth
    };
    for (const auto& c : cases) {
        w->m_MudCoef = 2;
        w->SetMudDepth(c.mudDepth);
        w->SetWater(0.5f, {1, 0, 0});
        w->m_VehicleWheel->m_Body->SetLinearVelocity({c.speed, 0, 0});
        w->Process(c.dt);
        EXPECT_NEAR(w->m_MudDepth, c.mudDepthAfter, 1e-5f) << c.mudDepth << " " << c.dt;
        EXPECT_NEAR(w->m_MudCoef, c.mudCoefAfter, 1e-5f) << c.mudDepth << " " << c.speed;
        EXPECT_NEAR(w->m_WaterDepth, c.waterAfter, 1e-5f) << c.dt;
    }
}

TEST_F(WheelModel, WetLookTakesMaterialCopiesOnlyWhileWetAndDriesSlowly) {
    TRUCK* scout = Create("scout");
    ASSERT_NE(scout, nullptr);
    Run(2);
    TRUCK_WHEEL_MODEL* w = scout->m_WheelModels[0];
    // Dry: the mesh's own materials.
    ProcessWheels(scout, 3);
    for (TRUCK_WHEEL_MODEL* m : scout->m_WheelModels) EXPECT_TRUE(m->m_MaterialCopies.empty());

    // Rolling through half a metre of water soaks the tyre at 2 % of the speed per frame.
    w->m_VehicleWheel->m_Body->SetLinearVelocity({10, 0, 0});
    w->SetWater(0.5f, {0, 0, 0});
    w->Process(kStep);
    EXPECT_NEAR(w->m_Wetness, 0.2f, 1e-5f);
    w->SetWater(0, {0, 0, 0});

    // Out of the water it dries by half a percent a frame, on copies of its materials.
    const float start = w->m_Wetness;
    w->m_VehicleWheel->m_Body->SetLinearVelocity({0, 0, 0});
    w->Process(kStep);
    ASSERT_FALSE(w->m_MaterialCopies.empty());
    const gravik::MODEL_MATERIAL* source = w->m_Mesh->m_MeshContainers[0]->m_pMaterials[0];
    const gravik::MODEL_MATERIAL* copy = w->m_MaterialCopies[0][0];
    ASSERT_NE(source, copy);
    // The copy went a fifth of the way to wet grey, gloss and shine.
    EXPECT_NEAR(copy->m_BaseColor.r, source->m_BaseColor.r + start * (0.4f - source->m_BaseColor.r), 1e-5f);
    EXPECT_NEAR(copy->m_Glossiness, (1 - start) * source->m_Glossiness + 32 * start, 1e-4f);
    EXPECT_NEAR(copy->m_Specularity, (1 - start) * source->m_Specularity + 4 * start, 1e-5f);
    EXPECT_NEAR(copy->m_ReflMultiplier, (1 - start) * source->m_ReflMultiplier + 1.2f * start, 1e-5f);
    EXPECT_EQ(copy->m_EffectName, "Quagmor/TruckWheel");
    EXPECT_NEAR(w->m_Wetness, start * 0.995f, 1e-6f);
    // The other wheels stayed dry.
    for (TRUCK_WHEEL_MODEL* m : scout->m_WheelModels) {
        EXPECT_TRUE(m == w || m->m_MaterialCopies.empty());
    }
    int frames = 1;
    while (w->m_Wetness >= 0.0001f && frames < 5000) {
        w->Process(kStep);
        ++frames;
    }
    // 0.2 x 0.995^n falls below 0.0001 after 1,517 frames, about 25 s.
    EXPECT_NEAR(frames, 1517, 2);
    w->Process(kStep);
    EXPECT_TRUE(w->m_MaterialCopies.empty());
}

TEST_F(WheelModel, FixedTrucksWheelsOnlyFollowTheirBodies) {
    TRUCK* scout = Create("scout");
    ASSERT_NE(scout, nullptr);
    Run(2);
    scout->SetPositionFixed(true);
    TRUCK_WHEEL_MODEL* w = scout->m_WheelModels[1];
    w->SetMudDepth(0.3f);
    w->SetWater(0.5f, {1, 0, 0});
    w->m_MudCoef = 2;
    w->m_Wetness = 0.5f;
    w->m_VehicleWheel->m_ContactFlags = 0x7;
    const WHEEL_GROUND_PROBE before = w->m_Ground;
    ProcessWheels(scout, 10);
    EXPECT_EQ(w->m_MudDepth, 0.3f);
    EXPECT_EQ(w->m_WaterDepth, 0.5f);
    EXPECT_EQ(w->m_MudCoef, 2);
    EXPECT_EQ(w->m_Wetness, 0.5f);
    EXPECT_EQ(w->m_Ground.m_Distance, before.m_Distance);
    // The terrain may mark the ground under it again each frame all the same.
    EXPECT_EQ(w->m_VehicleWheel->m_ContactFlags, 0x4);
    const pm::Vec3 body = w->m_VehicleWheel->m_Body->GetPosition();
    const pm::Matrix root = w->GetRootWorldMatrix();
    EXPECT_NEAR(root._41, body.x, 1e-3f);
    EXPECT_NEAR(root._42, body.y, 1e-3f);
}

TEST_F(WheelModel, MudAndWaterKeepTheTruckOfAWheelTheyHold) {
    TRUCK* scout = Create("scout");
    ASSERT_NE(scout, nullptr);
    gravik::SUBSTANCE_OBJECT* held = scout->m_WheelModels[2];
    held->AddRef();
    trucks.clear();
    scout->Release();  // the level lets go first
    ASSERT_EQ(TRUCK::GetTrucks().size(), 1u);
    EXPECT_EQ(TRUCK::GetTrucks()[0], scout);
    held->SetMudDepth(0.2f);
    EXPECT_EQ(static_cast<TRUCK_WHEEL_MODEL*>(held)->m_MudDepth, 0.2f);
    held->Release();
    EXPECT_TRUE(TRUCK::GetTrucks().empty());
}

TEST_F(WheelModel, DrawsFindTheirWheelByUserValueWhileItLives) {
    TRUCK* scout = Create("scout");
    ASSERT_NE(scout, nullptr);
    std::vector<uint32_t> values;
    for (TRUCK_WHEEL_MODEL* w : scout->m_WheelModels) {
        EXPECT_EQ(TRUCK_WHEEL_MODEL::FromUserValue(w->m_UserData), w);
        values.push_back(w->m_UserData);
    }
    std::sort(values.begin(), values.end());
    EXPECT_EQ(std::unique(values.begin(), values.end()), values.end());
    EXPECT_EQ(TRUCK_WHEEL_MODEL::FromUserValue(0), nullptr);
    trucks.clear();
    scout->Release();
    for (uint32_t v : values) EXPECT_EQ(TRUCK_WHEEL_MODEL::FromUserValue(v), nullptr);
}

}  // namespace
