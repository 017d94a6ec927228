// The demo level's river where the road fords it, with the game's water
// system on the GL layer and a real physics world: the river is there across
// the road, a frame shows its water over the river bed, and the scout drives
// through the ford - slowed, its wheels wet, stirring the river map, throwing
// spray with the game's own scripts - and out on the far bank.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/gravik.h"
#include "engine/curve.h"
#include "terrain/geom_overlay.h"
#include "physics/physics_world.h"
#include "game/day_time.h"
#include "mud/substance_action.h"
#include "render/camera.h"
#include "render/effect_key.h"
#include "render/light.h"
#include "render/material.h"
#include "render/particles.h"
#include "render/render_queue.h"
#include "render/renderer.h"
#include "render/scene.h"
#include "scripting/lua_vm.h"
#include "terrain/level_objects.h"
#include "terrain/partition.h"
#include "terrain/terrain.h"
#include "tests/mud/mud_gl_suite.h"
#include "tests/support/lit_scene.h"
#include "tests/support/game_effects.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/truck_frame.h"
#include "vehicles/truck.h"
#include "vehicles/truck_template.h"
#include "vehicles/truck_wheel_model.h"
#include "vehicles/vehicle_wheel.h"
#include "water/river.h"
#include "water/water_system.h"
#include "water/wheel_track.h"

using namespace gravik;

namespace {

constexpr float kStep = 1.0f / 60.0f;
constexpr uint32_t kSize = 96;

class Ford : public qmtest::MudGlSuite {
protected:
    static void SetUpTestSuite() { CreateContext(kSize, kSize); }
    void SetUp() override {
        MudGlSuite::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        water = std::make_unique<WATER_SYSTEM>();
        water->LoadMaterials(media.child("MediaData"));
        tracks = std::make_unique<WHEELTRACK_SYSTEM>();
        ASSERT_GE(tracks->CreateDeviceObjects(dev), 0);
        PrepareScripts();
    }
    // The script machine the level, the trucks and the rivers run, none by default.
    virtual void PrepareScripts() {}
    // The scene the level's models are added to: it must outlive the terrain,
    // which TearDown closes.
    SCENE scene;
    void TearDown() override {
        if (truck) truck->Release();
        TRUCK_TEMPLATE::ReleaseTemplates();
        terrain.reset();
        water.reset();
        tracks.reset();
        MODEL_MATERIAL::ClearFileCache();
        MudGlSuite::TearDown();
    }
    bool Open(SCENE* scene, bool physics) {
        OpenDemoLevel(scene, physics, scripts);
        if (!terrain) return false;
        std::vector<GLOBAL_LOCATOR_DATA*> locators;
        terrain->partition->CollectLocators(locators);
        for (const GLOBAL_LOCATOR_DATA* l : locators)
            if (l->szId == "ford" && l->v.size() >= 2) {
                ford = l->v[0];
                heading = (l->v[1] - l->v[0]) * (1.0f / pm::Vec2Length(l->v[1] - l->v[0]));
                return true;
            }
        return false;
    }
    float Ground(float x, float z) {
        float h = 0, n[3];
        const float p[3] = {x, 0, z};
        GetTerrainHeightAndNormal(p, terrain->qmg.blocks, h, n);
        return h;
    }
    // The game's frame for the terrain and the rivers around p, seen from camera.
    void Stream(const pm::Vec3& p, const CAMERA& camera) {
        ProcessLevelAround(p, camera, kStep);
        const float lo[2] = {p.x - 40, p.z - 40}, hi[2] = {p.x + 40, p.z + 40};
        qmtest::LogCapture quiet;
        const std::vector<RIVER*> rivers = water->Rivers();
        const uint32_t setups = dev->DemandSetupCount();
        for (RIVER* r : rivers) r->Process(scripts, &camera, lo, hi, kStep);
        riverSetups += dev->DemandSetupCount() - setups;
    }
    // Draw setups the rivers' processing built itself, outside a warm-up.
    uint32_t riverSetups = 0;
    CAMERA Behind(const pm::Vec3& p) const { return ChaseCamera(p, heading); }
    pm::Vec3 Position() const {
        pm::Matrix m;
        truck->GetWorldMatrix(&m, true);
        return {m._41, m._42, m._43};
    }
    float ForwardSpeed() const {
        pm::Matrix m;
        truck->GetWorldMatrix(&m, true);
        return pm::Vec3Dot(truck->GetRootBody()->GetLinearVelocity(), {m._11, m._12, m._13});
    }
    float Along() const { return pm::Vec2Dot(pm::Vec2(Position().x, Position().z) - ford, heading); }
    pm::Vec2 Side() const { return {-heading.y, heading.x}; }
    float Offset() const { return pm::Vec2Dot(pm::Vec2(Position().x, Position().z) - ford, Side()); }
    // The ground, and the river when given, drawn in one frame as the game
    // draws them at the water quality, their colours encoded for the screen:
    // the layers under the water (their view depth in `depth` when given),
    // the frame so far copied into `refraction` for the water when given,
    // then the water over it, blended at low quality. The frame as 0xAARRGGBB.
    std::vector<uint32_t> DrawFord(CAMERA& camera, RIVER* river, int32_t quality, uint32_t clear,
                                   pg::Texture* refraction = nullptr, pg::Texture* depth = nullptr) {
        g_WaterQuality = quality;
        RENDER_QUEUE queue(dev, false);
        queue.SetScene(&scene);
        terrain->Draw(&queue);
        if (river) RIVER::Render(&queue, river);
        queue.Sort();
        dev->BeginScene();
        dev->Clear(0, nullptr, pg::CLEAR_TARGET | pg::CLEAR_ZBUFFER | pg::CLEAR_STENCIL, clear, 1.0f, 0);
        {
            qmtest::LogCapture quiet;
            dev->SetRenderState(pg::RS_ALPHABLENDENABLE, 0);
            dev->SetRenderState(pg::RS_SRGBWRITEENABLE, 1);
            if (depth) {
                pg::Surface* z = nullptr;
                depth->GetSurfaceLevel(0, &z);
                dev->SetRenderTarget(1, z);
                z->Release();
                const float far[4] = {camera.m_Far, camera.m_Far, camera.m_Far, camera.m_Far};
                dev->ClearTargetValue(1, far);
            }
            queue.Render(RENDER_PASS_OPAQUE, &camera, 0, -126, 49);
            if (depth) dev->SetRenderTarget(1, nullptr);
            if (refraction) {
                pg::Surface *from = nullptr, *to = nullptr;
                dev->GetRenderTarget(0, &from);
                refraction->GetSurfaceLevel(0, &to);
                dev->StretchRect(from, nullptr, to, nullptr, pg::TEXF_POINT);
                to->Release();
                from->Release();
                water->SetSceneTextures(refraction, depth);
            }
            dev->SetRenderState(pg::RS_ALPHABLENDENABLE, quality == 0 ? 1 : 0);
            queue.Render(RENDER_PASS_OPAQUE, &camera, 0, 50, 127);
            dev->SetRenderState(pg::RS_ALPHABLENDENABLE, 0);
            dev->SetRenderState(pg::RS_SRGBWRITEENABLE, 0);
        }
        dev->EndScene();
        queue.Clear();
        return qmtest::ReadBackBuffer(dev);
    }
    void Frame() {
        physicsWorld->Step(kStep);
        qmtest::ProcessTruckFrame(truck, kStep);
        Stream(Position(), Behind(Position()));
        if (PARTICLE_SYSTEM* particles = PARTICLE_SYSTEM::GetInstance()) particles->Process(kStep);
    }
    // Keeps to the road's line through the ford.
    void Drive(float pedal) {
        pm::Matrix m;
        truck->GetWorldMatrix(&m, true);
        const float sideways = pm::Vec2Dot(pm::Vec2(m._11, m._13), Side());
        truck->m_SteeringInput = std::clamp(-Offset() * 0.5f - sideways * 2.0f, -1.0f, 1.0f);
        truck->m_Pedal = pedal;
        Frame();
    }
    // Holds about 10 km/h along the road; the pedal it took.
    float Cruise() {
        const float pedal = std::clamp((ForwardSpeed() - 10 / 3.6f) * 0.8f, -1.0f, 1.0f);
        Drive(pedal);
        return pedal;
    }
    bool PlaceScout(float along) {
        TRUCK_SETUP setup;
        setup.m_TemplateName = "scout";
        {
            qmtest::LogCapture quiet;
            truck = CreateTruck(scripts, setup);
        }
        if (!truck) return false;
        const pm::Vec2 p = ford + heading * along;
        truck->MoveTo(qmtest::FacingPose(p, Ground(p.x, p.y) + 0.8f, heading));
        truck->AddToWorld(physicsWorld->GetWorld());
        Stream(Position(), Behind(Position()));
        for (int i = 0; i < 60; ++i) Frame();
        return true;
    }

    std::unique_ptr<WATER_SYSTEM> water;
    std::unique_ptr<WHEELTRACK_SYSTEM> tracks;
    LUA_VM* scripts = nullptr;
    TRUCK* truck = nullptr;
    pm::Vec2 ford{0, 0}, heading{1, 0};
};

TEST_F(Ford, TheRoadCrossesTheRiverWhereItIsShallowEnoughToDriveThrough) {
    ASSERT_TRUE(Open(nullptr, true));
    const pm::Vec3 at{ford.x, Ground(ford.x, ford.y), ford.y};
    // The blocks stream in, then the level's objects around them come to life.
    for (int i = 0; i < 3; ++i) Stream(at, Behind(at));
    ASSERT_EQ(water->Rivers().size(), 1u);
    RIVER* river = water->Rivers()[0];
    EXPECT_TRUE(river->visible);
    EXPECT_TRUE(river->interactive);
    ASSERT_FALSE(river->MapBytes().empty());
    // In the middle of the ford: in the water, its bed shallow enough to wade.
    EXPECT_GT(terrain->partition->GetWaterHeight(at), -FLT_MAX);
    const int k = river->Samples().FindNearestPoint(0, ford, int(river->Samples().points.size()) - 1);
    const float depth = river->Samples().points[size_t(k)].y - Ground(at.x, at.z);
    EXPECT_GT(depth, 0.2f);
    EXPECT_LT(depth, 0.5f);
    // Up the road on either bank: dry.
    for (float along : {-14.0f, 14.0f}) {
        const pm::Vec2 p = ford + heading * along;
        EXPECT_EQ(terrain->partition->GetWaterHeight({p.x, 0, p.y}), -FLT_MAX) << along;
    }
}

TEST_F(Ford, TheScoutWadesThroughSlowedWithWetWheelsStirringTheWaterAndOutOnTheFarBank) {
    ASSERT_TRUE(Open(nullptr, true));
    ASSERT_TRUE(PlaceScout(-22));
    RIVER* river = water->Rivers().empty() ? nullptr : water->Rivers()[0];
    ASSERT_NE(river, nullptr);
    // The map's passes drawn as behind the intro (the river has updated its
    // map since it streamed in, unstamped): wading builds no draw code.
    pg::OpenBuildSlice(600);
    river->WarmUpMap();
    pg::CloseBuildSlice();
    riverSetups = 0;
    float dry = 0, wet = 1e9f, deepest = 0;
    uint32_t wake = 0;
    int contactsSeen = 0;
    for (int f = 0; f < 40 * 60 && Along() < 18; ++f) {
        const float pedal = Cruise();
        const auto& contacts = river->Action()->GetWheelContacts();
        if (!contacts.empty()) ++contactsSeen;
        if (Along() > -14 && Along() < -10) dry = std::max(dry, std::fabs(pedal));
        for (const TRUCK_WHEEL_MODEL* w : truck->m_WheelModels) deepest = std::max(deepest, w->m_WaterDepth);
        if (contacts.size() >= 2 && f % 15 == 0) {
            wet = std::min(wet, ForwardSpeed());
            pg::Surface* s = nullptr;
            river->CurrentMap()->GetSurfaceLevel(0, &s);
            for (uint32_t t : qmtest::ReadTarget(dev, s)) wake = std::max(wake, t >> 24);
            s->Release();
        }
    }
    EXPECT_GT(Along(), 18) << "out on the far bank";
    EXPECT_GT(contactsSeen, 60) << "a second and more with wheels in the water";
    EXPECT_GT(deepest, 0.2f) << "wheels wet well up the tyre";
    EXPECT_LT(wet, 10 / 3.6f - 0.3f) << "the water holds it back";
    EXPECT_GE(wake, 127u) << "its wheels stir the river map";
    EXPECT_EQ(riverSetups, 0u) << "the map's update, stamps and blend were drawn before";
    // Every wheel leaves its track up the far bank, on dry ground.
    for (const TRUCK_WHEEL_MODEL* w : truck->m_WheelModels) {
        ASSERT_NE(w->m_Track, nullptr);
        int onBank = 0;
        for (uint32_t i = 0; i < w->m_Track->count; ++i) {
            const WHEEL_TRACK_NODE& n = w->m_Track->Ring()[(w->m_Track->first + i) % WHEEL_TRACK_SLOTS];
            const float along = pm::Vec2Dot(pm::Vec2(n.x, n.z) - ford, heading);
            if (along > 10 && n.alpha > 0 && terrain->partition->GetWaterHeight({n.x, 0, n.z}) == -FLT_MAX)
                ++onBank;
        }
        EXPECT_GT(onBank, 12) << "nodes every 0.33 m over the last metres of bank";
    }
}

// The game's own scripts on the rivers and the scout, its spray counted as
// the live particles of its class.
using FordWithScripts = qmtest::WithGameEffects<Ford>;

TEST_F(FordWithScripts, WadingWheelsThrowSprayThatIsGoneSoonAfterTheFarBank) {
    ASSERT_TRUE(Open(nullptr, true));
    ASSERT_TRUE(PlaceScout(-22));
    uint32_t dry = 0, wading = 0;
    float slowest = 1e9f;
    for (int f = 0; f < 40 * 60 && Along() < 18; ++f) {
        Cruise();
        const uint32_t live = qmtest::LiveParticles("water_spray");
        if (Along() < -10) dry = std::max(dry, live);
        if (!water->Rivers()[0]->Action()->GetWheelContacts().empty()) {
            wading = std::max(wading, live);
            slowest = std::min(slowest, ForwardSpeed());
        }
    }
    ASSERT_GT(Along(), 18) << "out on the far bank";
    EXPECT_EQ(dry, 0u) << "on the road before the river";
    // Four wheels up to half under at 2.4-2.8 m/s throw some sixty drops a
    // second each, every one in the air for about a second: some 250 at once.
    EXPECT_GT(wading, 150u) << "wading, slowest " << slowest << " m/s";
    // Three seconds on up the far bank: the last drops have fallen.
    for (int f = 0; f < 3 * 60; ++f) Cruise();
    EXPECT_EQ(qmtest::LiveParticles("water_spray"), 0u);
}

// The road under the ford is the dusty road: a wheel rolling on it under
// water raised dust there all the same, brown clouds cut off by the water's
// surface. None is raised while every wheel is in the water.
TEST_F(FordWithScripts, WheelsInTheWaterRaiseNoDustFromTheRoadUnderIt) {
    ASSERT_TRUE(Open(nullptr, true));
    ASSERT_TRUE(PlaceScout(-30));
    uint32_t dryDust = 0, last = 0, raisedWading = 0;
    int wadingFrames = 0;
    // Full throttle (the pedal's negative end), as a player drives in: fast
    // enough to raise dust.
    for (int f = 0; f < 40 * 60 && Along() < 18; ++f) {
        // The wheels' water as the truck's script meets it this frame (the
        // rivers find the wheels after the truck's processing).
        const bool allIn = std::all_of(truck->m_WheelModels.begin(), truck->m_WheelModels.end(),
                                       [](const TRUCK_WHEEL_MODEL* w) { return w->m_WaterDepth > 0; });
        Drive(-1);
        const uint32_t live = qmtest::LiveParticles("wheel_dust");
        if (Along() < -14) dryDust = std::max(dryDust, live);
        // The live count only grows by what was raised this frame.
        if (allIn) {
            ++wadingFrames;
            raisedWading += live > last ? live - last : 0;
        }
        last = live;
    }
    ASSERT_GT(Along(), 18) << "out on the far bank";
    EXPECT_GT(dryDust, 10u) << "dust from the road down to the ford";
    ASSERT_GT(wadingFrames, 20) << "a third of a second and more with every wheel in the water";
    EXPECT_EQ(raisedWading, 0u) << "over " << wadingFrames << " frames with every wheel in the water";
}

TEST_F(FordWithScripts, ABodyPushingThroughTheWaterThrowsALittleSprayAndNoneAtRest) {
    ASSERT_TRUE(Open(nullptr, true));
    const pm::Vec3 at{ford.x, Ground(ford.x, ford.y), ford.y};
    for (int i = 0; i < 3; ++i) Stream(at, Behind(at));
    ASSERT_EQ(water->Rivers().size(), 1u);
    RIVER* river = water->Rivers()[0];
    const float surface = terrain->partition->GetWaterHeight(at);
    // A crate 1 m high in the middle of the ford, the surface 0.3 m up its sides.
    pk::Ref<pk::Shape> shape(pk::CreateBoxShape({1, 0.5f, 1}, 0.0f));
    pk::RigidBodyInfo info;
    info.shape = shape;
    info.mass = 200;
    info.transform.translation = {at.x, surface + 0.2f, at.z};
    info.motion = pk::MotionType::Keyframed;
    info.collisionFilterInfo = pk::GroupFilter::CalcFilterInfo(LAYER_TRUCK);
    pk::Ref<pk::RigidBody> body(new pk::RigidBody(info));
    physicsWorld->GetWorld()->AddEntity(body);
    // The rivers' frames with the game's script for wavy water, the crate
    // held in place at a speed (m/s); the spray alive after 0.3 s, before any
    // drop has fallen back.
    auto spray = [&](float speed) {
        body->SetLinearVelocity({speed * heading.x, 0, speed * heading.y});
        for (int f = 0; f < 18; ++f) {
            Stream(at, Behind(at));
            CallBodiesWaterScript(scripts, river->Action(), kStep, nullptr);
            PARTICLE_SYSTEM::GetInstance()->Process(kStep);
        }
        return qmtest::LiveParticles("water_spray");
    };
    EXPECT_EQ(spray(0), 0u) << "at rest, the river flowing past";
    ASSERT_FALSE(river->Action()->GetBodyContacts().empty());
    // At 5 m/s some fifty drops a second: sixteen in 0.3 s.
    const uint32_t moving = spray(5);
    EXPECT_GE(moving, 15u);
    EXPECT_LE(moving, 17u);
    physicsWorld->GetWorld()->RemoveEntity(body);
}

TEST_F(Ford, AFrameShowsTheWaterOverTheRiverBedAtBothQualities) {
    AMBIENT_LIGHT ambient;
    DIRECTIONAL_LIGHT sun;
    qmtest::LightForDrawingTests(scene, ambient, sun);
    g_DefaultMaterialEffectName = "Quagmor/Default";
    const bool savedFetch = g_VertexTextureFetch;
    const int32_t savedQuality = g_WaterQuality;
    g_VertexTextureFetch = true;
    ASSERT_TRUE(Open(&scene, false));
    // Looking down on the ford from 12 m up.
    const float h = Ground(ford.x, ford.y);
    CAMERA camera;
    camera.LookAt({ford.x - 6 * heading.x, h + 12, ford.y - 6 * heading.y}, {ford.x, h, ford.y}, {0, 1, 0});
    camera.SetPerspective(0.9f, 1.0f, 0.5f, terrain->farDistance);
    const pm::Vec3 at{ford.x, h, ford.y};
    Stream(at, camera);
    Stream(at, camera);
    RIVER* river = water->Rivers().empty() ? nullptr : water->Rivers()[0];
    ASSERT_NE(river, nullptr);
    // A grey refraction picture stands for the frame drawn before the water.
    pg::Texture* opaque = nullptr;
    ASSERT_TRUE(pg::Succeeded(dev->CreateTexture(kSize, kSize, 1, pg::USAGE_RENDERTARGET, pg::FMT_A8R8G8B8,
                                                 pg::POOL_DEFAULT, &opaque)));
    {
        pg::Surface* s = nullptr;
        opaque->GetSurfaceLevel(0, &s);
        dev->ColorFill(s, nullptr, 0xFF808080u);
        s->Release();
    }
    water->SetSceneTextures(opaque, nullptr);
    auto draw = [&](bool withRiver, int32_t quality) {
        return DrawFord(camera, withRiver ? river : nullptr, quality, 0xFFFF00FF);
    };
    // Pixels whose colour the water changed by a clear step.
    auto changed = [](const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
        int n = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            int d = 0;
            for (int c = 0; c < 24; c += 8) d += std::abs(int((a[i] >> c) & 0xFF) - int((b[i] >> c) & 0xFF));
            if (d > 24) ++n;
        }
        return n;
    };
    const std::vector<uint32_t> bare = draw(false, 1);
    const std::vector<uint32_t> high = draw(true, 1), low = draw(true, 0);
    const int total = int(kSize * kSize);
    // The river, 12 m wide across a view some 15 m across, and dry banks beside it.
    EXPECT_GT(changed(bare, high), total / 8);
    EXPECT_LT(changed(bare, high), total * 7 / 8);
    EXPECT_GT(changed(bare, low), total / 8);
    EXPECT_LT(changed(bare, low), total * 7 / 8);
    EXPECT_GT(changed(high, low), total / 16) << "the two qualities draw differently";
    // The middle of the picture is the ford's water: at high quality the grey
    // refraction shows through, tinted.
    const uint32_t mid = high[(kSize / 2) * kSize + kSize / 2];
    const int r = int((mid >> 16) & 0xFF), g = int((mid >> 8) & 0xFF), b = int(mid & 0xFF);
    EXPECT_GT(r + g + b, 120);
    EXPECT_NE(mid & 0xFFFFFF, 0xFF00FFu) << "drawn over";
    water->SetSceneTextures(nullptr, nullptr);
    opaque->Release();
    g_WaterQuality = savedQuality;
    g_VertexTextureFetch = savedFetch;
    g_DefaultMaterialEffectName = "Model";
}

// At 23:00, under the night's sky and without the sun, the ford's water is
// lit as the ground beside it is: on average no brighter than the banks, at
// both qualities, where it once glowed with the day's light and sky.
TEST_F(Ford, AtNightTheRiverIsNoBrighterThanTheGroundBesideIt) {
    DAY_TIME_STATE day, night;
    day.Load(media.child("MediaData").child("DayTimeStates").child("Day"));
    night.Load(media.child("MediaData").child("DayTimeStates").child("Night"));
    ASSERT_GT(day.skyColor.z, night.skyColor.z);
    AMBIENT_LIGHT ambient;
    DIRECTIONAL_LIGHT sun;
    qmtest::LightForDrawingTests(scene, ambient, sun);
    g_DefaultMaterialEffectName = "Quagmor/Default";
    const bool savedFetch = g_VertexTextureFetch;
    const int32_t savedQuality = g_WaterQuality;
    g_VertexTextureFetch = true;
    ASSERT_TRUE(Open(&scene, false));
    const float h = Ground(ford.x, ford.y);
    CAMERA camera;
    // The drive camera's height and reach behind the scout: the water seen
    // at a low angle, where it reflects most of the sky.
    camera.LookAt({ford.x - 14 * heading.x, h + 3, ford.y - 14 * heading.y}, {ford.x, h, ford.y}, {0, 1, 0});
    camera.SetPerspective(0.9f, 1.0f, 0.5f, terrain->farDistance);
    const pm::Vec3 at{ford.x, h, ford.y};
    Stream(at, camera);
    Stream(at, camera);
    RIVER* river = water->Rivers().empty() ? nullptr : water->Rivers()[0];
    ASSERT_NE(river, nullptr);
    // The frame drawn before the water, refracted through it.
    pg::Texture* opaque = nullptr;
    ASSERT_TRUE(pg::Succeeded(dev->CreateTexture(kSize, kSize, 1, pg::USAGE_RENDERTARGET, pg::FMT_A8R8G8B8,
                                                 pg::POOL_DEFAULT, &opaque)));
    auto draw = [&](bool withRiver, int32_t quality) {
        return DrawFord(camera, withRiver ? river : nullptr, quality, 0xFF000000, opaque);
    };
    auto luma = [](uint32_t p) { return (((p >> 16) & 0xFF) + 2.0 * ((p >> 8) & 0xFF) + (p & 0xFF)) / 4; };
    // Where the river lies: the pixels its water changes in the day's light.
    std::vector<bool> wet(size_t(kSize) * kSize);
    {
        const std::vector<uint32_t> bare = draw(false, 0), drawn = draw(true, 0);
        for (size_t i = 0; i < wet.size(); ++i) wet[i] = std::abs(luma(bare[i]) - luma(drawn[i])) > 6;
    }
    const int wetCount = int(std::count(wet.begin(), wet.end(), true));
    ASSERT_GT(wetCount, int(wet.size()) / 16);
    ASSERT_LT(wetCount, int(wet.size()) * 7 / 8);

    // The night as the game lights it at 23:00: the night's ambient, no sun,
    // the night's shading and the reflections' sky the night's.
    scene.m_AmbientLight = &night.ambient;
    scene.m_DirectionalLight = nullptr;
    scene.m_StaticReflMultiplier = SkyColorValue(night.skyColor);
    g_NightLightingDefine.definition = "1";
    for (int32_t quality : {1, 0}) {
        SCOPED_TRACE(quality ? "high quality" : "low quality");
        const std::vector<uint32_t> shot = draw(true, quality);
        double river = 0, ground = 0;
        for (size_t i = 0; i < shot.size(); ++i) (wet[i] ? river : ground) += luma(shot[i]);
        river /= double(wetCount);
        ground /= double(shot.size() - size_t(wetCount));
        EXPECT_GT(ground, 2) << "the banks are seen";
        EXPECT_LE(river, ground) << "the river " << river << " against the ground beside it " << ground;
    }
    g_NightLightingDefine.definition = nullptr;
    water->SetSceneTextures(nullptr, nullptr);
    opaque->Release();
    g_WaterQuality = savedQuality;
    g_VertexTextureFetch = savedFetch;
    g_DefaultMaterialEffectName = "Model";
}

// The ford's near bank where the road runs down into the water, drawn as the
// game draws it at high quality: the ground with its view depth in a second
// target, copied for the refraction, then the water over it.
class FordBank : public Ford {
protected:
    static constexpr uint32_t kBankSize = 192;
    static void SetUpTestSuite() { CreateContext(kBankSize, kBankSize); }
    void SetUp() override {
        Ford::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        qmtest::LightForDrawingTests(scene, ambient, sun);
        g_DefaultMaterialEffectName = "Quagmor/Default";
        savedFetch = g_VertexTextureFetch;
        savedIntz = g_IntzDepthTexture;
        savedQuality = g_WaterQuality;
        g_VertexTextureFetch = true;
        g_IntzDepthTexture = true;
        g_WaterQuality = 1;
        ASSERT_TRUE(Open(&scene, false));
        const float h = Ground(ford.x, ford.y);
        Stream({ford.x, h, ford.y}, Behind({ford.x, h, ford.y}));
        river = water->Rivers().empty() ? nullptr : water->Rivers()[0];
        ASSERT_NE(river, nullptr);
        ASSERT_TRUE(pg::Succeeded(dev->CreateTexture(kBankSize, kBankSize, 1, pg::USAGE_RENDERTARGET,
                                                     pg::FMT_A8R8G8B8, pg::POOL_DEFAULT, &opaque)));
        ASSERT_TRUE(pg::Succeeded(dev->CreateTexture(kBankSize, kBankSize, 1, pg::USAGE_RENDERTARGET, pg::FMT_R32F,
                                                     pg::POOL_DEFAULT, &depth)));
    }
    void TearDown() override {
        if (water) water->SetSceneTextures(nullptr, nullptr);
        if (opaque) opaque->Release();
        if (depth) depth->Release();
        g_WaterQuality = savedQuality;
        g_VertexTextureFetch = savedFetch;
        g_IntzDepthTexture = savedIntz;
        g_DefaultMaterialEffectName = "Model";
        Ford::TearDown();
    }
    // The hour's light as the game sets it.
    void LightAt(DAY_TIME_STATE& light, const char* hour) {
        light.Load(media.child("MediaData").child("DayTimeStates").child(hour));
        scene.m_AmbientLight = &light.ambient;
        sun.vDir = light.sunDir;
        sun.cColor = light.sunColor;
        scene.m_StaticReflMultiplier = SkyColorValue(light.skyColor);
    }
    // What the water does to the view: the ground drawn bare and with the river.
    struct SHORE {
        int waterPixels = 0;  // changed by a clear step
        int lines = 0;        // neighbours, one clearly changed and the other untouched
        int teeth = 0;        // untouched ground with water close on both sides, across or up
        double edgeStep = 0;  // the mean change of the water's outermost pixels (summed over red, green and blue)
    };
    SHORE Shore(CAMERA& camera) {
        const std::vector<uint32_t> bare = DrawFord(camera, nullptr, 1, 0xFFFF00FF, opaque, depth),
                                    wet = DrawFord(camera, river, 1, 0xFFFF00FF, opaque, depth);
        std::vector<int> change(bare.size());
        for (size_t i = 0; i < bare.size(); ++i)
            for (int c = 0; c < 24; c += 8) change[i] += std::abs(int((bare[i] >> c) & 0xFF) - int((wet[i] >> c) & 0xFF));
        const int n = int(kBankSize);
        auto at = [&](int x, int y) { return change[size_t(y * n + x)]; };
        SHORE r;
        int outermost = 0;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const int c = at(x, y);
                r.waterPixels += c > 24;
                for (const auto& [dx, dy] : {std::pair{1, 0}, {0, 1}})
                    if (x + dx < n && y + dy < n) {
                        const int d = at(x + dx, y + dy);
                        r.lines += (c > 40 && d <= 4) || (d > 40 && c <= 4);
                    }
                if (x < 1 || y < 1 || x + 1 >= n || y + 1 >= n) continue;
                // Touched, beside a pixel the water left as it was.
                if (c > 4 && std::min({at(x - 1, y), at(x + 1, y), at(x, y - 1), at(x, y + 1)}) <= 4) {
                    r.edgeStep += c;
                    ++outermost;
                }
                // Bare ground with water close on both sides of it, across or up.
                if (c <= 4 && x >= 3 && y >= 3 && x + 3 < n && y + 3 < n) {
                    auto wetAt = [&](int px, int py) { return at(px, py) > 24; };
                    bool across = false, up = false;
                    for (int k = 1; k <= 3; ++k)
                        for (int m = 1; m <= 3; ++m) {
                            across |= wetAt(x - k, y) && wetAt(x + m, y);
                            up |= wetAt(x, y - k) && wetAt(x, y + m);
                        }
                    r.teeth += across || up;
                }
            }
        r.edgeStep /= std::max(outermost, 1);
        return r;
    }

    AMBIENT_LIGHT ambient;
    DIRECTIONAL_LIGHT sun;
    bool savedFetch = false, savedIntz = false;
    int32_t savedQuality = 1;
    RIVER* river = nullptr;
    pg::Texture *opaque = nullptr, *depth = nullptr;
};

// Seen from the drive camera on the road and from above, the water thins out
// where the bank comes up to its surface: no line where the water stops
// against the ground's triangles (a jump in the water's tint between two
// neighbouring pixels), no brown teeth of ground poking into it.
TEST_F(FordBank, TheWaterThinsOutToNothingWhereTheBankComesUpToItsSurface) {
    const float h = Ground(ford.x, ford.y);
    // The water's surface at the ford: the height of the river's nearest node.
    float surface = 0, nearest = FLT_MAX;
    for (const RIVER_SEGMENT& seg : river->Segments()) {
        const float d = pm::Vec2Length(pm::Vec2(seg.centers[1].x, seg.centers[1].z) - ford);
        if (d < nearest) nearest = d, surface = seg.centers[1].y;
    }
    // Where the road comes down to the water, on the side it comes from.
    float bankAlong = 0;
    for (float d = 0; d < 30 && Ground(ford.x - heading.x * d, ford.y - heading.y * d) < surface; d += 0.25f)
        bankAlong = d;
    const struct {
        const char* name;
        float back, up;  // the eye behind the bank along the road, and above it (m)
    } views[] = {{"the drive camera on the road", 10, 3}, {"from above", 3, 12}};
    for (const auto& view : views) {
        SCOPED_TRACE(view.name);
        const pm::Vec2 bank = ford - heading * bankAlong, eye = bank - heading * view.back;
        CAMERA camera;
        camera.LookAt({eye.x, h + view.up, eye.y}, {bank.x, h, bank.y}, {0, 1, 0});
        camera.SetPerspective(0.9f, 1.0f, 0.5f, terrain->farDistance);
        const pm::Vec3 at{bank.x, h, bank.y};
        Stream(at, camera);
        Stream(at, camera);
        const SHORE shore = Shore(camera);
        const int n = int(kBankSize);
        // Some 270 such pixel pairs and 9-26 teeth where the water stopped
        // against the ground's triangles at the river map's cells.
        EXPECT_GT(shore.waterPixels, n * n / 16) << "the water is in view";
        EXPECT_LE(shore.lines, 50);
        EXPECT_LE(shore.teeth, 2);
    }
}

// The game's drive camera behind the scout, on the road 22 m before the
// ford's middle and with the scout in the water 3 m before it, at noon and in
// the evening as the game lights them: the water meets the bank in the
// ground's own colour, its outermost pixels changing the ground by a faint
// tint, and no teeth of ground stand in it. Where the frame before the water
// was read as linear light and encoded for the screen again, the shallows
// showed it pale and the water stopped in a line against the ground: its
// outermost pixels changed it by about 200 and some twenty teeth stood in it.
TEST_F(FordBank, FromTheDriveCameraAtNoonAndInTheEveningTheWaterMeetsTheBankInTheGroundsColour) {
    // From the road the near bank lies 30 m off, where the water thins out
    // within one of the picture's pixels: its outermost pixels hold about
    // half the water's tint there (near 50), a tenth of it from the water.
    const struct {
        const char* name;
        float along;    // the scout's place along the road from the ford's middle (m)
        double step;    // the most the water's outermost pixels change the ground on average
        int teeth;
    } places[] = {{"on the road down to the ford", -22, 64, 4}, {"in the water", -3, 16, 2}};
    for (const char* hour : {"Day", "DayToNight"}) {
        DAY_TIME_STATE light;
        LightAt(light, hour);
        for (const auto& place : places) {
            SCOPED_TRACE(std::string(hour) + ", " + place.name);
            // The scout's body 0.4 m over the road; the camera's far place
            // behind it, 8.8 m back and 4.6 m up, looking 15 degrees down.
            const pm::Vec2 p = ford + heading * place.along;
            const pm::Vec3 scout{p.x, Ground(p.x, p.y) + 0.4f, p.y};
            const pm::Vec3 eye = scout + pm::Vec3(-heading.x * 8.8f, 4.6f, -heading.y * 8.8f);
            CAMERA camera;
            camera.LookAt(eye, eye + pm::Vec3(heading.x * 9, -2.5f, heading.y * 9), {0, 1, 0});
            camera.SetPerspective(0.7853982f, 1.0f, 0.1f, 512.0f);
            Stream(scout, camera);
            Stream(scout, camera);
            const SHORE shore = Shore(camera);
            EXPECT_GT(shore.waterPixels, int(kBankSize * kBankSize) / 20) << "the water is in view";
            EXPECT_LE(shore.edgeStep, place.step);
            EXPECT_LE(shore.teeth, place.teeth);
        }
    }
    scene.m_AmbientLight = &ambient;
}

// A wake leans the water's surface the way the river map says, along the
// river or across it, whichever way the river runs: seen from above with a
// low sun on the side it leans to, its foam catches more of the sun than
// leaning away (by about 16 of 255). Where the map's directions were taken as
// the world's x and z, at the ford each lean caught less of it (by about 14).
TEST_F(FordBank, AWakeLeansTheWaterTheWayItsMapSaysWhicheverWayTheRiverRuns) {
    const int k = river->Samples().FindNearestPoint(0, ford, int(river->Samples().points.size()) - 1);
    const pm::Vec2 along = river->Samples().tangents[size_t(k)], across{-along.y, along.x};
    const float h = Ground(ford.x, ford.y);
    CAMERA camera;
    camera.LookAt({ford.x, h + 14, ford.y + 0.01f}, {ford.x, h, ford.y}, {0, 1, 0});
    camera.SetPerspective(0.9f, 1.0f, 0.5f, terrain->farDistance);
    Stream({ford.x, h, ford.y}, camera);
    Stream({ford.x, h, ford.y}, camera);
    DAY_TIME_STATE light;
    LightAt(light, "DayToNight");
    sun.cColor = {0.6f, 0.6f, 0.6f};
    // Every texel of the river map stirred at full strength, leaning one way:
    // across is the tangent turned by (-y, x), as the wheels' stamps write it.
    pg::Texture* map = river->CurrentMap();
    pg::SurfaceDesc desc;
    ASSERT_TRUE(pg::Succeeded(map->GetLevelDesc(0, &desc)));
    auto lean = [&](uint8_t g, uint8_t b) {
        pg::LockedRect locked;
        ASSERT_TRUE(pg::Succeeded(map->LockRect(0, &locked, nullptr, 0)));
        for (uint32_t y = 0; y < desc.height; ++y) {
            uint8_t* row = static_cast<uint8_t*>(locked.bits) + size_t(y) * uint32_t(locked.pitch);
            for (uint32_t x = 0; x < desc.width; ++x) {
                row[x * 4 + 0] = b;
                row[x * 4 + 1] = g;
                row[x * 4 + 3] = 255;
            }
        }
        map->UnlockRect(0);
    };
    auto brightness = [&]() {
        double sum = 0;
        for (uint32_t p : DrawFord(camera, river, 1, 0xFF000000, opaque, depth))
            sum += ((p >> 16) & 0xFF) + 2.0 * ((p >> 8) & 0xFF) + (p & 0xFF);
        return sum / 4 / (kBankSize * kBankSize);
    };
    const struct {
        const char* name;
        pm::Vec2 way;        // the way the lean goes in the world
        uint8_t g[2], b[2];  // the map's along and across: leaning that way, and away
    } leans[] = {{"along the river", along, {255, 0}, {128, 128}}, {"across it", across, {128, 128}, {255, 0}}};
    for (const auto& l : leans) {
        SCOPED_TRACE(l.name);
        // A low sun on the side the water leans to.
        sun.vDir = pm::Vec3Normalize({-l.way.x, -0.35f, -l.way.y});
        lean(l.g[0], l.b[0]);
        const double towards = brightness();
        lean(l.g[1], l.b[1]);
        const double away = brightness();
        EXPECT_GT(towards, away + 8) << "leaning towards the sun " << towards << ", away " << away;
    }
    scene.m_AmbientLight = &ambient;
}

// A wheel's wake and a truck body's, stirred into the river map as they
// cross the ford along the road, at a slant to the map's texels: the wake
// fades out beyond its core over a few texels, no texel more than a third of
// its strength from its neighbour. The water draws the map as it is, so only
// a wake that fades shows no stair of whole texels along its edge.
TEST_F(Ford, AWakeFadesOutAtItsEdgeWithoutStepsBetweenTheMapsTexels) {
    ASSERT_TRUE(Open(nullptr, true));
    const pm::Vec3 at{ford.x, Ground(ford.x, ford.y), ford.y};
    for (int i = 0; i < 3; ++i) Stream(at, Behind(at));
    ASSERT_EQ(water->Rivers().size(), 1u);
    RIVER* river = water->Rivers()[0];
    // The scout's wheel and a body the size of its chassis, at 3 m/s (a full
    // wake) along the road 0.8 m right of its middle.
    pk::Ref<pk::Shape> shape(pk::CreateBoxShape({1.8f, 0.4f, 0.9f}, 0.0f));
    pk::RigidBodyInfo info;
    info.shape = shape;
    info.mass = 800;
    pk::Ref<pk::RigidBody> body(new pk::RigidBody(info));
    const float speed = 3;
    for (const bool wheel : {true, false}) {
        SCOPED_TRACE(wheel ? "a wheel" : "a body");
        ASSERT_TRUE(river->InitRivermap());
        for (float along = -4; along < 4; along += speed * RIVER_MAP_PERIOD) {
            const pm::Vec2 p = ford + heading * along + Side() * 0.8f;
            const float y = Ground(p.x, p.y) + 0.4f;
            std::vector<SUBSTANCE_WHEEL_CONTACT> wheels;
            std::vector<SUBSTANCE_BODY_CONTACT> bodies;
            if (wheel) {
                SUBSTANCE_WHEEL_CONTACT c;
                c.m_Center = {p.x, y, p.y};
                c.m_Radius = 0.4f;
                c.m_Width = 0.3f;
                c.m_ForwardSpeed = speed;
                c.m_AngularSpeed = speed / c.m_Radius;
                c.m_Direction = {heading.x, 0, heading.y};
                c.m_Axle = {Side().x, 0, Side().y};
                wheels.push_back(c);
            } else {
                body->SetTransform(pk::Transform::FromMatrix(qmtest::FacingPose(p, y, heading)));
                SUBSTANCE_BODY_CONTACT c;
                c.m_Body = pk::Ref<pk::RigidBody>::Share(body.get());
                body->GetShape()->GetAabb(pk::Transform(), &c.m_BoxMin, &c.m_BoxMax);
                c.m_LinearVelocity = pm::Vec3{heading.x, 0, heading.y} * speed;
                bodies.push_back(c);
            }
            river->Action()->SetContactsForTesting(wheels, bodies);
            river->UpdateMap(RIVER_MAP_PERIOD);
        }
        river->Action()->ClearContacts();
        pg::Surface* s = nullptr;
        river->CurrentMap()->GetSurfaceLevel(0, &s);
        const std::vector<uint32_t> map = qmtest::ReadTarget(dev, s);
        s->Release();
        const int w = int(river->MapWidth()), h = int(river->MapHeight());
        ASSERT_EQ(map.size(), size_t(w) * size_t(h));
        auto wake = [&](int x, int y) { return int(map[size_t(y) * size_t(w) + size_t(x)] >> 24); };
        int strongest = 0, step = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                strongest = std::max(strongest, wake(x, y));
                if (x + 1 < w) step = std::max(step, std::abs(wake(x + 1, y) - wake(x, y)));
                if (y + 1 < h) step = std::max(step, std::abs(wake(x, y + 1) - wake(x, y)));
            }
        EXPECT_GE(strongest, 240) << "stirred at full strength";
        EXPECT_LE(step, strongest / 3 + 1) << "the most a texel differs from its neighbour, of " << strongest;
    }
}

// Where the road stops before the mud hole and the ford, and where it starts
// again beyond them, its end dips under the ground: along the road's line a
// wheel rolling off the road into the ground, or onto it, meets no kerb. The
// surface the wheels stand on (the road's bodies and the ground's, as a ray
// from above finds them) rises or falls by at most 2 cm from one 5 cm step to
// the next, through the end's last 5 m and 3 m past the road's last piece.
TEST_F(Ford, TheRoadsEndsMeetTheGroundWithoutAKerb) {
    ASSERT_TRUE(Open(&scene, true));
    ASSERT_FALSE(terrain->qmg.geomOverlays.empty());
    TERRAIN_GEOM_OVERLAY& road = *terrain->qmg.geomOverlays[0];
    ASSERT_TRUE(road.IsLoaded());
    const float piece = road.meshes[2]->GetLength();
    int ends = 0;
    for (CURVE_2D* curve : road.curves) {
        const float c = curve->GetLength();
        // The start, and the end with the last piece reaching past it.
        for (const auto& [at, out, reach] : {std::tuple{0.0f, -1.0f, 0.0f}, {c, 1.0f, std::ceil(c / piece) * piece - c}}) {
            const pm::Vec2 t = pm::Vec2Normalize(curve->GetTangent(at)) * out, p = curve->GetPoint(at);
            SCOPED_TRACE("a road end at (" + std::to_string(p.x) + "; " + std::to_string(p.y) + ")");
            const float h = Ground(p.x, p.y);
            Stream({p.x, h, p.y}, ChaseCamera({p.x, h, p.y}, t));
            auto surface = [&](const pm::Vec2& q) {
                PHYSICS_RAY_HIT hit;
                physicsWorld->CastRay({q.x, h + 50, q.y}, &hit, {q.x, h - 50, q.y}, LAYER_RAY, -1);
                return hit.m_RootCollidable ? h + 50 - 100 * hit.m_HitFraction : FLT_MAX;
            };
            if (surface(p + t * (reach + 3)) == FLT_MAX) continue;  // the road runs off the level's edge
            float last = FLT_MAX, worst = 0;
            for (float d = -5; d <= reach + 3; d += 0.05f) {
                const float y = surface(p + t * d);
                ASSERT_NE(y, FLT_MAX) << d << " m past the end";
                if (last != FLT_MAX) worst = std::max(worst, std::fabs(y - last));
                last = y;
            }
            EXPECT_LE(worst, 0.02f);
            ++ends;
        }
    }
    // Before and after the mud hole and the ford.
    EXPECT_GE(ends, 4);
}

}  // namespace
