// A river on the real graphics layer and a real physics world: a straight
// river 10 m wide with its surface 0.6 m over flat ground, the game's river
// material from media.xml. Its map is built on the GPU and read back; the
// scout standing in it gets wet wheels and is pushed downstream; wheels stir
// the map; the river sound follows the camera.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/sound.h"
#include "engine/sound_emitter.h"
#include "engine/soundset.h"
#include "mud/substance_action.h"
#include "render/camera.h"
#include "render/device_utils.h"
#include "terrain/partition.h"
#include "tests/mud/mud_fixture.h"
#include "tests/support/gl_suite.h"
#include "tests/support/wave_output.h"
#include "tests/vehicles/truck_world.h"
#include "vehicles/truck_wheel_model.h"
#include "vehicles/vehicle_wheel.h"
#include "water/river.h"
#include "water/water_system.h"
#include "water/wheel_track.h"

namespace {

using gravik::RIVER;
using gravik::SUBSTANCE_WHEEL_CONTACT;
using gravik::TRUCK;
using gravik::WATER_SYSTEM;

// The river runs along +x at z = kZ from x = 8 to 120 (7 segments), its
// surface at kSurface over ground at 0.
constexpr float kZ = 32, kSurface = 0.6f, kWidth = 10;

class RiverWorld : public qmtest::GlSuite<qmtest::TruckWorld> {
protected:
    static void SetUpTestSuite() { CreateContext(64, 64); }
    void SetUp() override {
        qmtest::WaveOutput::Get().SetDeviceAvailable(true);
        GlSuite::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(vfs::Mount(QM_RUN_DIR "/Shaders.zip", nullptr, true));
        delete resources;
        {
            qmtest::LogCapture quiet;  // no shader cache yet
            resources = new gravik::RESOURCES(dev);
        }
        gravik::CreateVertexDeclarations(dev);
        ASSERT_TRUE(media.load_file(QM_SOURCE_DIR "/media/media.xml"));
        level = std::make_unique<qmtest::MUD_LEVEL>(2, dev, 1);
        water = std::make_unique<WATER_SYSTEM>();
        water->LoadMaterials(media.child("MediaData"));
        river.reset(Make("Default"));
        ASSERT_NE(river, nullptr);
    }
    void TearDown() override {
        river.reset();
        still.reset();
        water.reset();
        sound.reset();
        level.reset();
        gravik::ReleaseVertexDeclarations();
        GlSuite::TearDown();
    }
    RIVER* Make(const char* material, float z = kZ) {
        RIVER* r = RIVER::Create(water.get(), &level->qmg->blocks, material, {{8, kSurface, z}, {120, kSurface, z}},
                                 {kWidth, kWidth}, 500);
        if (r) r->device = dev;
        return r;
    }
    // A frame of the game: the physics step and the trucks, then the river.
    void Frame(RIVER* r, float dt = kStep) {
        Step();
        const float lo[2] = {-100, -100}, hi[2] = {300, 300};
        r->visible = r->interactive = true;
        r->Process(nullptr, nullptr, lo, hi, dt);
    }
    std::vector<uint32_t> Read(pg::Texture* t) {
        pg::Surface* s = nullptr;
        t->GetSurfaceLevel(0, &s);
        std::vector<uint32_t> texels = qmtest::ReadTarget(dev, s);
        s->Release();
        return texels;
    }
    static uint32_t MaxAlpha(const std::vector<uint32_t>& texels) {
        uint32_t best = 0;
        for (uint32_t t : texels) best = std::max(best, t >> 24);
        return best;
    }

    pugi::xml_document media;
    std::unique_ptr<qmtest::MUD_LEVEL> level;
    std::unique_ptr<gravik::SOUND_SYSTEM> sound;
    std::unique_ptr<WATER_SYSTEM> water;
    std::unique_ptr<RIVER> river, still;
};

TEST_F(RiverWorld, TheMapHoldsWaterBetweenTheBanksAndNothingBeyond) {
    ASSERT_TRUE(river->InitRivermap());
    const std::vector<uint8_t>& bytes = river->MapBytes();
    const uint32_t w = river->MapWidth(), h = river->MapHeight();
    ASSERT_EQ(w, 7u * 32);
    ASSERT_EQ(h, 32u);
    ASSERT_EQ(bytes.size(), size_t(w) * h);
    // Two texels a metre across, the centre line at row 16: the banks 5 m aside.
    for (uint32_t x = 2; x < w - 2; x += 7) {
        for (uint32_t row : {8u, 12u, 16u, 20u, 24u}) EXPECT_EQ(bytes[row * w + x], 255) << x << " " << row;
        for (uint32_t row : {0u, 3u, 29u, 31u}) EXPECT_EQ(bytes[row * w + x], 0) << x << " " << row;
    }
    // Both targets start as the build: no wakes, red as read back.
    const std::vector<uint32_t> a = Read(river->CurrentMap()), b = Read(river->OtherMap());
    EXPECT_EQ(a, b);
    EXPECT_EQ(MaxAlpha(a), 0u);
    EXPECT_EQ((a[16 * w + 40] >> 16) & 0xFF, 255u);
}

TEST_F(RiverWorld, ThePointsInTheWaterOfAPhantomedSegmentHaveWavesAndFlow) {
    ASSERT_TRUE(river->InitRivermap());
    river->SetWaveTime(1.7f);
    float height = 0, depth = 0;
    pm::Vec3 velocity;
    // No phantom yet: nothing is in the water.
    EXPECT_FALSE(RIVER::SampleSubstance({50, kZ}, &height, &depth, &velocity, river.get()));
    const float lo[2] = {-100, -100}, hi[2] = {300, 300};
    river->UpdatePhantoms(lo, hi);
    const gravik::RIVER_MATERIAL* m = river->Material();
    for (const pm::Vec2& p : {pm::Vec2{50, kZ}, pm::Vec2{20.3f, kZ + 3}, pm::Vec2{101, kZ - 4}}) {
        ASSERT_TRUE(RIVER::SampleSubstance(p, &height, &depth, &velocity, river.get())) << p.x;
        // Fully in the water: the wave at the point's map place, unscaled.
        const int k = int(std::lround(p.x - 8));
        const pm::Vec2 uv = river->MapCoordinates(k, p);
        float wave = 0, second = 0;
        pm::Vec2 swirl;
        gravik::RiverWave(uv.x * river->AlongScale(), (uv.y - 0.5f) * river->AcrossScale(), 1.7f, &wave, &second,
                          &swirl);
        EXPECT_NEAR(height, kSurface + 0.4f * wave, 1e-4f);
        EXPECT_EQ(depth, 0.0f);
        // Downstream is -x at 6 x Flow m/s; the swirl adds along x and across z.
        EXPECT_NEAR(velocity.x, 2 * m->waves * swirl.x - 6 * m->flow, 1e-4f);
        EXPECT_NEAR(velocity.z, -2 * m->waves * swirl.y, 1e-4f);
        EXPECT_EQ(velocity.y, 0.0f);
    }
    // Beyond the banks, and past the river's end.
    EXPECT_FALSE(RIVER::SampleSubstance({50, kZ + 6}, &height, &depth, &velocity, river.get()));
    EXPECT_FALSE(RIVER::SampleSubstance({130, kZ}, &height, &depth, &velocity, river.get()));
    EXPECT_EQ(height, 0.0f);
    // The segments away from the trucks lose their phantoms and their water.
    const float farLo[2] = {100, -100}, farHi[2] = {300, 300};
    river->UpdatePhantoms(farLo, farHi);
    EXPECT_FALSE(RIVER::SampleSubstance({50, kZ}, &height, &depth, &velocity, river.get()));
    EXPECT_TRUE(RIVER::SampleSubstance({110, kZ}, &height, &depth, &velocity, river.get()));
}

TEST_F(RiverWorld, TheLevelsWaterHeightComesFromTheRiverAndIsNoneBesideIt) {
    ASSERT_TRUE(river->InitRivermap());
    const float lo[2] = {-100, -100}, hi[2] = {300, 300};
    river->UpdatePhantoms(lo, hi);
    gravik::TERRAIN_PARTITION partition;
    partition.CreateCells(level->qmg->blocks);
    gravik::GLOBAL_RIVER_DATA::DESC desc;
    desc.szMaterial = "Default";
    desc.curveNodes = {{8, kSurface, kZ}, {120, kSurface, kZ}};
    desc.riverWidths = {kWidth, kWidth};
    gravik::GLOBAL_RIVER_DATA* object = partition.AddRiver(desc);
    ASSERT_NE(object, nullptr);
    object->river = river.release();
    EXPECT_NEAR(partition.GetWaterHeight({50, 5, kZ}), kSurface, 0.41f);
    // Beside the water but in the river's cells: no water, not 0.
    EXPECT_EQ(partition.GetWaterHeight({50, 5, kZ + 7}), -FLT_MAX);
    EXPECT_EQ(partition.GetWaterHeight({60, 5, kZ + 30}), -FLT_MAX);
}

TEST_F(RiverWorld, AScoutInTheRiverHasWetWheelsAndARiverNeverExcludesMud) {
    TRUCK* scout = Create("scout", 50, kZ);
    ASSERT_NE(scout, nullptr);
    Run(1);
    scout->m_Wheels[0]->m_Body->AddProperty(gravik::PROPERTY_SUBSTANCE_MASK, gravik::SUBSTANCE_MUD);
    Frame(river.get());
    const auto& contacts = river->Action()->GetWheelContacts();
    ASSERT_EQ(contacts.size(), 4u);
    EXPECT_EQ(scout->m_Wheels[0]->m_Body->GetProperty(gravik::PROPERTY_SUBSTANCE_MASK, 0),
              uint64_t(gravik::SUBSTANCE_MUD | gravik::SUBSTANCE_RIVER));
    for (size_t i = 0; i < 4; ++i) {
        const SUBSTANCE_WHEEL_CONTACT& c = contacts[i];
        float height = 0, depth = 0;
        pm::Vec3 velocity;
        ASSERT_TRUE(RIVER::SampleSubstance({c.m_Center.x, c.m_Center.z}, &height, &depth, &velocity, river.get()));
        // The tyre's bottom rests on the ground under 0.6 m of water, give or take the waves.
        EXPECT_NEAR(c.m_Penetration, height - (c.m_Center.y - c.m_Radius), 1e-4f);
        EXPECT_NEAR(c.m_Penetration, kSurface, 0.45f);
        EXPECT_LT(c.m_SubstanceVelocity.x, -0.5f) << "the water runs downstream";
        const gravik::TRUCK_WHEEL_MODEL* wheel = nullptr;
        for (const gravik::TRUCK_WHEEL_MODEL* m : scout->m_WheelModels)
            if (static_cast<const gravik::SUBSTANCE_OBJECT*>(m) == c.m_Wheel) wheel = m;
        ASSERT_NE(wheel, nullptr);
        EXPECT_FLOAT_EQ(wheel->m_WaterDepth, c.m_Penetration);
        EXPECT_EQ(wheel->m_WaterVelocity.x, c.m_SubstanceVelocity.x);
    }
    EXPECT_EQ(river->Action()->GetWorld(), physicsWorld->GetWorld());
    // The truck's body reaches into the phantoms too.
    EXPECT_FALSE(river->Action()->GetBodyContacts().empty());
}

TEST_F(RiverWorld, TheFlowPushesAScoutDownstreamAndStillWaterDoesNot) {
    still.reset(Make("Default", kZ + 40));
    ASSERT_NE(still, nullptr);
    // The still river: the game's water without its flow.
    gravik::RIVER_MATERIAL* stillWater = nullptr;
    for (const auto& e : water->Materials()) stillWater = e.material.get();
    ASSERT_NE(stillWater, nullptr);
    TRUCK* inFlow = Create("scout", 60, kZ);
    TRUCK* inStill = Create("scout", 60, kZ + 40);
    ASSERT_TRUE(inFlow && inStill);
    Run(1);
    const pm::Vec3 a0 = Position(inFlow), b0 = Position(inStill);
    const float flow = stillWater->flow;
    for (int i = 0; i < 8 * 60; ++i) {
        for (TRUCK* t : {inFlow, inStill}) {
            t->m_GearboxMode = gravik::VEHICLE_CONSTRAINT::GEARBOX_NEUTRAL;
            t->m_CurrentGear = 0;
        }
        Frame(river.get());
        stillWater->flow = 0;
        still->visible = still->interactive = true;
        const float lo[2] = {-100, -100}, hi[2] = {300, 300};
        still->Process(nullptr, nullptr, lo, hi, kStep);
        stillWater->flow = flow;
    }
    const float drift = Position(inFlow).x - a0.x, stillDrift = Position(inStill).x - b0.x;
    EXPECT_LT(drift, -1.0f) << "carried at least a metre downstream in 8 s";
    EXPECT_NEAR(stillDrift, 0, 0.1f);
}

TEST_F(RiverWorld, WheelsStirTheMapAndTheShownMapFollowsTheUpdateWithinThePeriod) {
    TRUCK* scout = Create("scout", 50, kZ);
    ASSERT_NE(scout, nullptr);
    Run(1);
    // A long frame: the update comes at once and is shown fully.
    Frame(river.get(), 0.2f);
    ASSERT_EQ(river->Action()->GetWheelContacts().size(), 4u);
    const std::vector<uint32_t> shown = Read(river->CurrentMap()), update = Read(river->OtherMap());
    EXPECT_EQ(shown, update);
    // A standing wheel stirs at half strength.
    EXPECT_EQ(MaxAlpha(shown), 127u);
    // Under a wheel.
    const uint32_t w = river->MapWidth();
    const pm::Vec3 c0 = river->Action()->GetWheelContacts()[0].m_Center;
    const pm::Vec2 uv = river->MapCoordinates(int(std::lround(c0.x - 8)), {c0.x, c0.z});
    const uint32_t tx = uint32_t(uv.x * float(w)), ty = uint32_t(uv.y * 32);
    EXPECT_EQ(shown[ty * w + tx] >> 24, 127u) << tx << " " << ty;
    EXPECT_EQ((shown[ty * w + tx] >> 16) & 0xFF, 255u) << "the water factor stays";
    EXPECT_EQ(shown[16 * w + 5] >> 24, 0u) << "far from the wheels the water is calm";

    // Without the truck: the next update fades the wakes, and a frame of
    // 0.05 s shows 0.05 / 0.11 of the way to it.
    scout->RemoveFromWorld();
    Frame(river.get(), 0.05f);
    const uint32_t faded = MaxAlpha(Read(river->OtherMap()));
    EXPECT_NEAR(double(faded), 127 * 0.85, 1.5);
    const double f = 0.05 / 0.11;
    EXPECT_NEAR(double(MaxAlpha(Read(river->CurrentMap()))), 127 * (1 - f) + faded * f, 2.0);
}

TEST_F(RiverWorld, TheRiverSoundPlaysAheadOfACameraInTheRiverAtTheNearestPointNearItAndStopsFarAway) {
    // A sound system of its own, heard through the wave-file output.
    water.reset();
    sound = std::make_unique<gravik::SOUND_SYSTEM>();
    water = std::make_unique<WATER_SYSTEM>();
    ASSERT_NE(water->SoundSet(), nullptr);
    water->LoadMaterials(media.child("MediaData"));
    river.reset(Make("Default"));
    ASSERT_NE(river, nullptr);
    gravik::SOUND* flow = water->SoundSet()->FindSound("RiverFlow", false);
    ASSERT_NE(flow, nullptr);
    gravik::CAMERA camera;
    auto emitterAt = [&] {
        pm::Matrix m;
        water->Emitter()->GetTransform(&m);
        return pm::Vec3{m._41, m._42, m._43};
    };
    // In the river, looking along it: a metre ahead.
    camera.LookAt({50, 2, kZ}, {60, 2, kZ}, {0, 1, 0});
    water->ProcessRiverSound(camera);
    EXPECT_NEAR(pm::Vec3Length(emitterAt() - pm::Vec3{51, 2, kZ}), 0, 1e-3f);
    EXPECT_TRUE(flow->IsActive());
    EXPECT_TRUE(flow->IsPlaying());
    // 30 m aside: at the curve's nearest sample.
    camera.LookAt({70.2f, 3, kZ + 30}, {70.2f, 3, kZ + 40}, {0, 1, 0});
    water->ProcessRiverSound(camera);
    EXPECT_NEAR(pm::Vec3Length(emitterAt() - pm::Vec3{70, kSurface, kZ}), 0, 1e-3f);
    EXPECT_TRUE(flow->IsPlaying());
    // 200 m aside: silent.
    camera.LookAt({70, 3, kZ + 200}, {70, 3, kZ + 210}, {0, 1, 0});
    water->ProcessRiverSound(camera);
    EXPECT_FALSE(flow->IsPlaying());
    EXPECT_FALSE(flow->IsActive());
}

TEST_F(RiverWorld, AStripBordersItsCoarserDrawnNeighboursOnly) {
    // One strip in the first segment, three in the second.
    std::unique_ptr<RIVER> r(RIVER::Create(water.get(), nullptr, "Default", {{0, 0, 0}, {16, 0, 0}, {32, 0, 0}},
                                           {10, 10, 40}, 500));
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->Strips().size(), 4u);
    auto& s = r->Strips();
    struct Case {
        uint16_t lods[4];
        uint8_t masks[4];
    } cases[] = {
        // The single strip takes strip 0 of the next segment as its neighbour.
        {{6, 5, 6, 6}, {2, 0, 4, 0}},
        {{6, 6, 5, 5}, {0, 8, 0, 0}},
        // A hidden neighbour gives no bit.
        {{6, gravik::RIVER_LOD_HIDDEN, 4, 6}, {0, 0, 0, 4}},
        {{3, 3, 3, 3}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        for (size_t i = 0; i < 4; ++i) s[i].lod = c.lods[i];
        r->UpdateNeighbourMasks();
        for (size_t i = 0; i < 4; ++i)
            if (c.lods[i] != gravik::RIVER_LOD_HIDDEN) {
                EXPECT_EQ(s[i].neighbourMask, c.masks[i]) << i;
            }
    }
}

TEST_F(RiverWorld, AWheelTrackDarkensTheGroundAlongItsPathOnly) {
    gravik::WHEELTRACK_SYSTEM tracks;
    ASSERT_GE(tracks.CreateDeviceObjects(dev), 0);
    gravik::WHEEL_TRACK track;
    tracks.AddTrack("trucks/track__d.tga", 0.3f, &track);
    ASSERT_NE(track.nodes, nullptr);
    ASSERT_EQ(tracks.Tracks().size(), 1u);
    EXPECT_NEAR(track.uScale, 0.32f / 0.3f / 0.5f, 1e-4f) << "the texture is half as wide as it is long";
    // A wheel rolled along x through the middle of the view.
    for (float x = -3; x <= 3; x += 0.05f) track.Update({x, 0, 0}, {0, 1, 0}, 1);
    gravik::CAMERA camera;
    camera.LookAt({0, 4, 0}, {0, 0, 0}, {0, 0, 1});
    camera.SetPerspective(0.9f, 1.0f, 0.5f, 50);
    dev->BeginScene();
    dev->Clear(0, nullptr, pg::CLEAR_TARGET | pg::CLEAR_ZBUFFER, 0xFF808080u, 1.0f, 0);
    tracks.Render(nullptr, &camera);
    dev->EndScene();
    const std::vector<uint32_t> img = qmtest::ReadBackBuffer(dev);
    auto grey = [&](uint32_t x, uint32_t y) { return int((img[y * 64 + x] >> 8) & 0xFF); };
    // Along the middle row the tyre's print darkens the ground; well aside it is untouched.
    int darker = 0;
    for (uint32_t x = 4; x < 60; ++x) darker += grey(x, 32) < 0x78;
    EXPECT_GT(darker, 40);
    for (uint32_t x = 4; x < 60; x += 5) {
        EXPECT_EQ(grey(x, 8), 0x80) << x;
        EXPECT_EQ(grey(x, 56), 0x80) << x;
    }
    tracks.RemoveTrack(&track);
    EXPECT_TRUE(tracks.Tracks().empty());
    EXPECT_EQ(track.nodes, nullptr);
}

}  // namespace
