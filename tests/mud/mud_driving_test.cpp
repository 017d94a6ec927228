// The scout in the demo level's mud hole, with the game's mud pool, its
// stamping on the GL layer and the substance action in a real physics world:
// it slows and sinks in the mud, leaves a track in the mud map, and gets out
// in low range; stuck at low throttle, it climbs out with the differential
// lock and all-wheel drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/curve.h"
#include "engine/gravik.h"
#include "mud/mudpool.h"
#include "mud/substance_action.h"
#include "physics/physics_world.h"
#include "render/camera.h"
#include "render/device_utils.h"
#include "render/material.h"
#include "render/particles.h"
#include "render/light.h"
#include "render/render_queue.h"
#include "render/scene.h"
#include "scripting/lua_vm.h"
#include "terrain/level_objects.h"
#include "terrain/partition.h"
#include "terrain/terrain.h"
#include "terrain/terrain_physics.h"
#include "terrain/user_data.h"
#include "tests/mud/mud_gl_suite.h"
#include "tests/support/gl_suite.h"
#include "tests/support/game_effects.h"
#include "tests/support/lit_scene.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/truck_frame.h"
#include "vehicles/truck.h"
#include "vehicles/truck_template.h"
#include "vehicles/truck_wheel_model.h"
#include "vehicles/vehicle_wheel.h"

using namespace gravik;

namespace {

constexpr float kStep = 1.0f / 60.0f;

class ScoutInTheMudHole : public qmtest::MudGlSuite {
protected:
    static void SetUpTestSuite() { CreateContext(64, 64); }
    void SetUp() override {
        MudGlSuite::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        PrepareScripts();
        ASSERT_FALSE(HasFatalFailure());
        OpenDemoLevel(LevelScene(), true, scripts);
        ASSERT_NE(terrain, nullptr);
        // What the game reads from its media file at start-up.
        terrain->mudPool->LoadMudSubstanceParams(media.child("MediaData"));
        ASSERT_TRUE(FindHole());
    }
    void TearDown() override {
        if (truck) truck->Release();
        TRUCK_TEMPLATE::ReleaseTemplates();
        terrain.reset();  // before the truck templates' materials go
        std::vector<GRASS_REMOVAL_REQUEST> grass;  // deep ruts asked for some; the list is the process's
        TakeGrassRemovals(grass);
        MODEL_MATERIAL::ClearFileCache();
        MudGlSuite::TearDown();
    }

    // The script machine the level and the trucks run, none by default.
    virtual void PrepareScripts() {}
    // The scene the level is drawn into, none by default.
    virtual SCENE* LevelScene() { return nullptr; }

    QMG_BLOCKS& Grid() { return terrain->qmg.blocks; }

    // The hole's middle and the road's way through it, as the level marks them.
    bool FindHole() { return FindLocator("mud_hole", holeXZ, heading); }
    // A locator's place and the way it faces.
    bool FindLocator(const char* id, pm::Vec2& at, pm::Vec2& facing) {
        std::vector<GLOBAL_LOCATOR_DATA*> locators;
        terrain->partition->CollectLocators(locators);
        for (const GLOBAL_LOCATOR_DATA* l : locators)
            if (l->szId == id && l->v.size() >= 2) {
                at = l->v[0];
                facing = (l->v[1] - l->v[0]) * (1.0f / pm::Vec2Length(l->v[1] - l->v[0]));
                return true;
            }
        return false;
    }
    // Along the way to the hole, from its centre (negative before it).
    float Along() const {
        const pm::Vec3 p = Position();
        return pm::Vec2Dot(pm::Vec2(p.x, p.z) - holeXZ, heading);
    }
    float GroundHeight(float x, float z) {
        float h = 0, n[3];
        const float p[3] = {x, 0, z};
        GetTerrainHeightAndNormal(p, Grid(), h, n);
        return h;
    }
    // A scout at rest `along` metres from the hole's middle on the way,
    // `lane` metres to the left of it, facing the way; any earlier one goes.
    bool PlaceScout(float along, float lane = 0) {
        this->lane = lane;
        return PlaceScoutAt(holeXZ + heading * along + Side() * lane, heading);
    }
    // A scout at rest at p facing `facing`; any earlier one goes.
    bool PlaceScoutAt(const pm::Vec2& p, const pm::Vec2& facing) { return PlaceTruckAt("scout", p, facing); }
    // A truck of the class as the game builds it, at rest `along` metres from
    // the hole's middle on the way, facing the way; any earlier one goes.
    bool PlaceTruck(const char* truckClass, float along) {
        lane = 0;
        return PlaceTruckAt(truckClass, holeXZ + heading * along, heading);
    }
    // With `handbrake` it settles on its handbrake.
    bool PlaceTruckAt(const char* truckClass, const pm::Vec2& p, const pm::Vec2& facing, bool handbrake = false) {
        if (truck) truck->Release();
        truck = nullptr;
        const TRUCK_SETUP setup = qmtest::GameTruckSetup(truckClass);
        {
            qmtest::LogCapture quiet;  // textures the run folder keeps for a device
            truck = CreateTruck(scripts, setup);
        }
        if (!truck || truck->m_Wheels.size() < 4) return false;
        // Dropped onto its wheels from a little above the ground.
        const float lift = truck->m_Wheels[0]->m_Radius + 0.31f;
        truck->MoveTo(qmtest::FacingPose(p, GroundHeight(p.x, p.y) + lift, facing));
        truck->m_Handbrake = handbrake;
        truck->AddToWorld(physicsWorld->GetWorld());
        Stream();
        for (int i = 0; i < 60; ++i) Frame();
        return true;
    }
    pm::Vec2 Side() const { return {-heading.y, heading.x}; }
    // The game's frame: the physics steps, the truck, then the terrain with
    // the trucks' rectangle 40 m around the scout and its mud pool.
    void Frame() {
        physicsWorld->Step(kStep);
        qmtest::ProcessTruckFrame(truck, kStep);
        Stream();
        if (PARTICLE_SYSTEM* particles = PARTICLE_SYSTEM::GetInstance()) particles->Process(kStep);
    }
    void Stream() { Stream(Position()); }
    void Stream(const pm::Vec3& p) { ProcessLevelAround(p, ChaseCamera(p, heading), kStep); }
    // Keeps to the line through the hole, the pedal as given.
    void Steer() {
        pm::Matrix m;
        truck->GetWorldMatrix(&m, true);
        const float off = pm::Vec2Dot(pm::Vec2(m._41, m._43) - holeXZ, Side()) - lane;
        const float sideways = pm::Vec2Dot(pm::Vec2(m._11, m._13), Side());
        truck->m_SteeringInput = std::clamp(-off * 0.5f - sideways * 2.0f, -1.0f, 1.0f);
    }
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
    // Past the hole's rim with the whole truck.
    static constexpr float kOut = 19.0f;
    // Where the hole starts to rise to its far rim.
    static constexpr float kFar = 10.0f;

    // One frame with the pedal as given, keeping to the lane.
    void Drive(float pedal) {
        truck->m_Pedal = pedal;
        Steer();
        Frame();
    }
    // Up to the hole's rim at a speed; the mean pedal that held it over the last 12 m.
    float CruiseToTheRim(float kmh = 15) {
        const float cruise = kmh / 3.6f;
        float sum = 0;
        int n = 0;
        for (int f = 0; f < 40 * 60 && Along() < -15; ++f) {
            const float pedal = std::clamp((ForwardSpeed() - cruise) * 0.8f, -1.0f, 1.0f);
            Drive(pedal);
            if (Along() > -27) {
                sum += pedal;
                ++n;
            }
        }
        EXPECT_NEAR(ForwardSpeed(), cruise, 0.5f / 3.6f) << "entering at " << kmh << " km/h";
        return n ? sum / float(n) : 0.0f;
    }
    // On with the pedal held to `along`; the speed there, and where
    // the wheels met the mud and how deep they sank.
    float HoldTo(float along, float pedal, std::vector<pm::Vec3>* marks = nullptr, float* deepest = nullptr) {
        for (int f = 0; f < 20 * 60 && Along() < along; ++f) {
            Drive(pedal);
            if (deepest) *deepest = std::max(*deepest, MaxMudDepth());
            if (marks)
                for (const SUBSTANCE_WHEEL_CONTACT& c : terrain->mudPool->Action()->GetWheelContacts())
                    if (c.m_Penetration > 0.0001f) marks->push_back(c.m_Center);
        }
        return ForwardSpeed();
    }
    // The mud map's texel (B, G, R, A) under a point, read back once per block; null without a map.
    const uint8_t* MudTexel(float x, float z) {
        const float p[2] = {x, z};
        int bx = 0, bz = 0;
        if (!Grid().GetBlockIndex(p, bx, bz, false)) return nullptr;
        const uint32_t key = MakeBlockKey(uint32_t(bx), uint32_t(bz));
        const TERRAIN_BLOCK* block = Grid().GetResident(key);
        const MUD_BLOCK* mud = terrain->mudPool->BlockOf(key);
        if (!block || !mud || !mud->state || !mud->state->mudMap) return nullptr;
        std::vector<uint8_t>& texels = mudMaps[key];
        if (texels.empty()) {
            pg::Image image;
            pg::Texture* copy = ConvertMudmapRTToManagedTexture(dev, mud->state->mudMap, &image);
            SafeRelease(copy);
            if (image.data.empty()) return nullptr;
            texels = image.data[0];
        }
        const pm::Vec2 px = MudMapPixel(*block, x, z);
        const long c = std::lround(px.x), r = std::lround(px.y);
        if (c < 0 || r < 0 || c >= long(MUD_MAP_SIZE) || r >= long(MUD_MAP_SIZE)) return nullptr;
        return texels.data() + (size_t(r) * MUD_MAP_SIZE + size_t(c)) * 4;
    }
    // The rut depth (m) under a point, as the ground reports it.
    float RutDepth(float x, float z) {
        float rut = 0;
        GetTerrainHeightAndRut(Grid(), x, z, &rut);
        return rut;
    }
    // The strongest wheel mark on the texel under a point and its neighbours.
    int MarkAround(float x, float z) {
        const float step = 64.0f / MUD_MAP_SIZE;
        int mark = 0;
        for (int i = -1; i <= 1; ++i)
            for (int j = -1; j <= 1; ++j)
                if (const uint8_t* t = MudTexel(x + float(i) * step, z + float(j) * step)) mark = std::max(mark, int(t[0]));
        return mark;
    }
    // The block map's mark of spread mud at the sample nearest a point.
    int SpreadMark(float x, float z) {
        const float p[2] = {x, z};
        int bx = 0, bz = 0;
        if (!Grid().GetBlockIndex(p, bx, bz, false)) return -1;
        const TERRAIN_BLOCK* block = Grid().GetResident(MakeBlockKey(uint32_t(bx), uint32_t(bz)));
        if (!block) return -1;
        const pm::Vec2 uv = block->GetTexCoords(x, z);
        const int c = std::clamp(int(uv.x * BLOCK_SAMPLES), 0, BLOCK_SAMPLES - 1);
        const int r = std::clamp(int(uv.y * BLOCK_SAMPLES), 0, BLOCK_SAMPLES - 1);
        return block->blockMap[CHUNK_TEXTURE::TexelOffset(uint32_t(c), uint32_t(r), BLOCK_SAMPLES) + 3];
    }
    // The mud map's spread-mud alpha under a point: 0 full mud, 255 none (also without a map).
    int SpreadAlpha(float x, float z) {
        const uint8_t* t = MudTexel(x, z);
        return t ? t[3] : 255;
    }
    // The chassis held where it is, as if chocked, and its wheels spun at a
    // rim speed of 8 m/s each step, as a stuck engine at full throttle spins them.
    float SpinInPlace(int frames) {
        float spin = 0;
        for (int f = 0; f < frames; ++f) {
            truck->GetRootBody()->SetLinearVelocity({0, 0, 0});
            truck->GetRootBody()->SetAngularVelocity({0, 0, 0});
            for (VEHICLE_WHEEL* w : truck->m_Wheels) {
                float now = 0;
                const pm::Vec3 axle = VEHICLE_WHEEL::GetAxle(w, &now);
                w->m_Body->SetAngularVelocity(axle * (8.0f / w->m_Radius));
            }
            Frame();
            spin = std::max(spin, MaxRimSpeed() - std::fabs(ForwardSpeed()));
        }
        return spin;
    }
    float MaxRimSpeed() const {
        float rim = 0;
        for (VEHICLE_WHEEL* w : truck->m_Wheels) {
            float spin = 0;
            VEHICLE_WHEEL::GetAxle(w, &spin);
            rim = std::max(rim, std::fabs(spin) * w->m_Radius);
        }
        return rim;
    }
    float MaxMudDepth() const {
        float d = 0;
        for (const TRUCK_WHEEL_MODEL* w : truck->m_WheelModels) d = std::max(d, w->m_MudDepth);
        return d;
    }

    // The hauler driven through the hole from 40 m before it at full
    // throttle, facing `way` along the road (1 with it, -1 back up it), with
    // the low range, the differential lock and all-wheel drive or in the
    // automatic gearbox alone, for at most `seconds`. The seconds it took to
    // be out past the far rim (-1: not out), the deepest its wheels sank.
    float HaulerThroughTheHole(float way, bool aids, float seconds, float* deepest) {
        heading = heading * way;
        if (!PlaceTruck("hauler", -40)) return -1;
        truck->m_GearboxMode = aids ? VEHICLE_CONSTRAINT::GEARBOX_LOW : VEHICLE_CONSTRAINT::GEARBOX_AUTO;
        truck->m_DiffLock = aids;
        truck->m_AllWheelDrive = aids;
        const float out = kOut + 2.0f;  // its rear wheels are 4 m behind its middle
        float entry = 0;
        *deepest = 0;
        int f = 0;
        for (; f < int(seconds * 60) && Along() < out; ++f) {
            Drive(-1);
            if (Along() < -15) entry = ForwardSpeed();
            *deepest = std::max(*deepest, MaxMudDepth());
        }
        std::printf("    %s, %s: in at %.1f km/h, wheels %.2f m deep, %.1f m from the middle after %.1f s\n",
                    way > 0 ? "along the road" : "back up the road", aids ? "low range, lock, all wheels" : "automatic",
                    double(entry * 3.6f), double(*deepest), double(Along()), double(f) / 60);
        return Along() >= out ? float(f) / 60 : -1.0f;
    }
    void HaulerGetsThroughOnlyWithTheAids(float way) {
        const pm::Vec2 road = heading;
        float deepest = 0, stuckDeepest = 0;
        const float out = HaulerThroughTheHole(way, true, 60, &deepest);
        heading = road;
        const float stuck = HaulerThroughTheHole(way, false, 40, &stuckDeepest);
        ASSERT_NE(truck, nullptr);
        const float radius = truck->m_Wheels[0]->m_Radius;
        EXPECT_GE(out, 0.0f) << "still in the hole after 60 s in low range with the lock and all wheels";
        EXPECT_LT(out, 25.0f);
        EXPECT_LT(deepest, 0.5f * radius) << "the wheels dug in instead of rolling through";
        EXPECT_LT(stuck, 0.0f) << "out in the automatic gearbox alone";
        EXPECT_LT(Along(), kFar) << "climbing out in the automatic gearbox alone";
        EXPECT_GT(stuckDeepest, 0.8f * radius) << "the wheels spin without digging in";
    }

    TRUCK* truck = nullptr;
    LUA_VM* scripts = nullptr;
    pm::Vec2 holeXZ{0, 0}, heading{1, 0};
    float lane = 0;
    std::map<uint32_t, std::vector<uint8_t>> mudMaps;
};

TEST_F(ScoutInTheMudHole, EnteringAtFifteenKmhItSlowsSinksLeavesATrackAndDrivesOutInLowRange) {
    gravikSubstanceAction* action = terrain->mudPool->Action();
    const SUBSTANCE_PARAMS mud = action->GetParams();
    ASSERT_GT(mud.LinResistance, 0) << "the media file's mud";

    ASSERT_TRUE(PlaceScout(-40));
    float held = CruiseToTheRim();
    std::vector<pm::Vec3> marks;
    float deepest = 0;
    const float muddy = HoldTo(kFar, held, &marks, &deepest);
    EXPECT_GT(deepest, 0.05f) << "the wheels sink into the mud";

    // The wheels' way is marked in the mud maps, and not beside it.
    ASSERT_GT(marks.size(), 60u);
    int marked = 0;
    for (const pm::Vec3& m : marks) marked += MarkAround(m.x, m.z) > 0;
    EXPECT_GT(marked, int(marks.size()) * 9 / 10) << marked << " of " << marks.size();
    const pm::Vec2 beside = holeXZ + Side() * 3.5f;
    EXPECT_EQ(MarkAround(beside.x, beside.y), 0);

    // On in low range with the differential lock and all-wheel drive, out of
    // the mud: at full throttle the rear wheels alone spin and dig in.
    truck->m_GearboxMode = VEHICLE_CONSTRAINT::GEARBOX_LOW;
    truck->m_DiffLock = true;
    truck->m_AllWheelDrive = true;
    for (int f = 0; f < 30 * 60 && Along() < kOut; ++f) Drive(-1);
    EXPECT_GT(Along(), kOut);

    // The same drive over the same ruts without the mud's resistance.
    action->SetParams(SUBSTANCE_PARAMS{});
    ASSERT_TRUE(PlaceScout(-40));
    held = CruiseToTheRim();
    const float firm = HoldTo(kFar, held);
    EXPECT_LT(muddy, 0.95f * firm) << "with the pedal that held 15 km/h on the road: " << muddy * 3.6f
                                   << " km/h in the mud, " << firm * 3.6f << " km/h without it";
}

TEST_F(ScoutInTheMudHole, StuckAtLowThrottleItClimbsOutWithTheDifferentialLockAndAllWheelDrive) {
    ASSERT_TRUE(PlaceScout(0));
    const float from = Along();
    float deepest = 0, spin = 0;
    for (int f = 0; f < 10 * 60; ++f) {
        Drive(-0.35f);
        deepest = std::max(deepest, MaxMudDepth());
        spin = std::max(spin, MaxRimSpeed() - ForwardSpeed());
    }
    EXPECT_LT(std::fabs(Along() - from), 3.0f) << "stuck";
    EXPECT_GT(spin, 2.0f) << "its wheels spin";
    // They dig in to most of their radius, no deeper: then it rests on its belly.
    const float radius = truck->m_Wheels[0]->m_Radius;
    EXPECT_GT(deepest, 0.6f * radius) << "and dig it in";
    EXPECT_LE(deepest, radius + 0.05f) << "no deeper than the wheels' radius";
    for (VEHICLE_WHEEL* w : truck->m_Wheels) {
        const pm::Vec3 at = w->m_Body->GetPosition();
        EXPECT_LE(RutDepth(at.x, at.z), radius + 2.0f / 255);
    }

    truck->m_GearboxMode = VEHICLE_CONSTRAINT::GEARBOX_LOW;
    truck->m_DiffLock = true;
    truck->m_AllWheelDrive = true;
    for (int f = 0; f < 30 * 60 && Along() < kOut; ++f) Drive(-1);
    EXPECT_GT(Along(), kOut);
}

TEST_F(ScoutInTheMudHole, EnteredAtFortyKmhItLeavesTheHoleBelowTwentyFive) {
    ASSERT_TRUE(PlaceScout(-100));
    const float held = CruiseToTheRim(40);
    // Through the hole with the pedal that held 40 km/h on the road.
    const float out = HoldTo(kOut, held);
    EXPECT_GT(Along(), kOut) << "through the hole";
    EXPECT_LT(out * 3.6f, 25.0f) << "leaving the hole";
    std::printf("    in at 40 km/h on a pedal of %.3f, out at %.1f km/h\n", double(held), double(out * 3.6f));
}

// Stopped in the middle of the hole, each truck as the game builds it: at
// full throttle in the automatic gearbox its wheels spin and dig in, no deeper
// than their radius, and it stays in the hole; put back in the middle, in the
// ruts it dug, low range, the differential lock and all-wheel drive get it
// out within 20 s.
TEST_F(ScoutInTheMudHole, EitherTruckStuckInAutomaticGetsOutInLowRangeWithLockAndAllWheelDrive) {
    for (const char* truckClass : {"scout", "hauler"}) {
        SCOPED_TRACE(truckClass);
        ASSERT_TRUE(PlaceTruck(truckClass, 0));
        // The hauler's rear wheels are 4 m behind its middle.
        const float out = kOut + (std::string(truckClass) == "hauler" ? 2.0f : 0.0f);
        float deepest = 0, spin = 0;
        for (int f = 0; f < 20 * 60; ++f) {
            Drive(-1);
            deepest = std::max(deepest, MaxMudDepth());
            spin = std::max(spin, MaxRimSpeed() - ForwardSpeed());
        }
        const float onInAutomatic = Along();
        EXPECT_LT(onInAutomatic, out) << "out in automatic alone";
        EXPECT_GT(spin, 2.0f) << "its wheels spin";
        const float radius = truck->m_Wheels[0]->m_Radius;
        for (VEHICLE_WHEEL* w : truck->m_Wheels) {
            const pm::Vec3 at = w->m_Body->GetPosition();
            EXPECT_LE(RutDepth(at.x, at.z), radius + 2.0f / 255) << "dug deeper than the wheels' radius";
        }

        ASSERT_TRUE(PlaceTruck(truckClass, 0));
        truck->m_GearboxMode = VEHICLE_CONSTRAINT::GEARBOX_LOW;
        truck->m_DiffLock = true;
        truck->m_AllWheelDrive = true;
        int frames = 0;
        for (; frames < 20 * 60 && Along() < out; ++frames) Drive(-1);
        EXPECT_GT(Along(), out) << "still in the hole after 20 s in low range";
        std::printf("    %s: %.1f m from the middle after 20 s in automatic, %.2f m deep; out in low range in %.1f s\n",
                    truckClass, double(onInAutomatic), double(deepest), double(frames) / 60.0);
    }
}

// The accelerator key presses the pedal in over about two seconds. Pulled
// away from rest that way in the middle of the hole in the automatic
// gearbox, the scout's wheels still break loose once the throttle is past
// what the mud holds: within four seconds, a few metres on, they spin and
// dig in, and it stays in the hole.
TEST_F(ScoutInTheMudHole, ThePedalPressedInAsTheKeyDoesStillLeavesItStuckSpinningInAutomatic) {
    ASSERT_TRUE(PlaceScout(0));
    const float from = Along();
    float pedal = 0, deepest = 0, spin = 0, onSoon = 0, deepSoon = 0;
    for (int f = 0; f < 20 * 60; ++f) {
        pedal = std::max(-1.0f, pedal - 0.02f * std::min(1.0f, float(f) / 120));
        Drive(pedal);
        deepest = std::max(deepest, MaxMudDepth());
        spin = std::max(spin, MaxRimSpeed() - ForwardSpeed());
        if (f == 4 * 60 - 1) {
            onSoon = Along() - from;
            deepSoon = deepest;
        }
    }
    const float radius = truck->m_Wheels[0]->m_Radius;
    EXPECT_LT(onSoon, 5.0f) << "drove off";
    EXPECT_GT(deepSoon, 0.6f * radius) << "its wheels roll on the mud";
    EXPECT_GT(spin, 2.0f) << "its wheels spin";
    EXPECT_LT(Along(), kFar) << "climbing out of the hole";
    std::printf("    after 4 s %.1f m on, wheels %.2f m deep; after 20 s %.1f m on, rims %.1f m/s past the ground\n",
                double(onSoon), double(deepSoon), double(Along() - from), double(spin));
}

// The hauler through the hole either way: the low range, the differential
// lock and all-wheel drive take it through with its wheels rolling, sunk
// less than half their radius, out past the far rim within 25 s; without
// them its wheels dig in and it is still short of the far rim's rise 40 s
// after it set off, 40 m before the hole.
TEST_F(ScoutInTheMudHole, TheHaulerGetsThroughAlongTheRoadOnlyWithLowRangeLockAndAllWheelDrive) {
    HaulerGetsThroughOnlyWithTheAids(1);
}

TEST_F(ScoutInTheMudHole, TheHaulerGetsThroughBackUpTheRoadOnlyWithLowRangeLockAndAllWheelDrive) {
    HaulerGetsThroughOnlyWithTheAids(-1);
}

TEST_F(ScoutInTheMudHole, ItsRutsAndMudAreThereWhenTheLevelIsOpenedAgain) {
    ASSERT_TRUE(PlaceScout(0));
    for (int f = 0; f < 5 * 60; ++f) Drive(-0.35f);
    std::vector<pm::Vec3> wheels;
    for (VEHICLE_WHEEL* w : truck->m_Wheels) wheels.push_back(w->m_Body->GetPosition());
    std::vector<float> ruts;
    for (const pm::Vec3& w : wheels) {
        ruts.push_back(RutDepth(w.x, w.z));
        ASSERT_GT(MarkAround(w.x, w.z), 0);
    }
    // Dug in to over half the wheels' radius.
    ASSERT_GT(*std::max_element(ruts.begin(), ruts.end()), 0.5f * truck->m_Wheels[0]->m_Radius);
    truck->Release();
    truck = nullptr;
    ASSERT_TRUE(SaveTerrainUserData("morvaska", terrain->mudPool.get()));

    // As the game opens a level: the level, then the player's ruts and mud.
    terrain.reset();
    mudMaps.clear();
    OpenDemoLevel(nullptr, true);
    ASSERT_NE(terrain, nullptr);
    ASSERT_TRUE(LoadTerrainUserData("morvaska", terrain->mudPool.get()));
    Stream(wheels[0]);
    for (size_t i = 0; i < wheels.size(); ++i) {
        EXPECT_NEAR(RutDepth(wheels[i].x, wheels[i].z), ruts[i], 0.5f * 2 / 255) << "wheel " << i;
        EXPECT_GT(MarkAround(wheels[i].x, wheels[i].z), 0) << "wheel " << i;
    }
    // A scout put there sits in them.
    terrain->mudPool->LoadMudSubstanceParams(media.child("MediaData"));
    ASSERT_TRUE(PlaceScout(0));
    EXPECT_GT(MaxMudDepth(), 0.3f);
}

TEST_F(ScoutInTheMudHole, SpinningWheelsSpreadMudAlongTheirPathsOnlyWhereTheGroundIsSoft) {
    // On the hard road at the start: no mud, however long the wheels spin.
    pm::Vec2 start, facing;
    ASSERT_TRUE(FindLocator("start_first", start, facing));
    ASSERT_TRUE(PlaceScoutAt(start, facing));
    const pm::Vec3 before = Position();
    EXPECT_GT(SpinInPlace(4 * 60), 3.0f) << "its wheels spin";
    EXPECT_LT(pm::Vec3Length(Position() - before), 1.0f) << "in place";
    int marked = 0, spread = 0;
    for (int i = -25; i <= 25; ++i)
        for (int j = -25; j <= 25; ++j) {
            const float x = before.x + float(i), z = before.z + float(j);
            marked += SpreadMark(x, z) > 0;
            spread += SpreadAlpha(x, z) < 255;
        }
    EXPECT_EQ(marked, 0) << "samples with mud within 25 m";
    EXPECT_EQ(spread, 0) << "metres of the mud maps with mud within 25 m";

    // In the mud hole: mud under the wheels, none 3 m beside them.
    ASSERT_TRUE(PlaceScout(0));
    for (int f = 0; f < 5 * 60; ++f) Drive(-0.35f);
    mudMaps.clear();
    const pm::Vec3 centre = Position();
    for (VEHICLE_WHEEL* w : truck->m_Wheels) {
        const pm::Vec3 at = w->m_Body->GetPosition();
        const float outward = pm::Vec2Dot(pm::Vec2(at.x - centre.x, at.z - centre.z), Side()) > 0 ? 1.0f : -1.0f;
        const pm::Vec2 beside = pm::Vec2(at.x, at.z) + Side() * (3.0f * outward);
        EXPECT_EQ(SpreadMark(at.x, at.z), 255) << "the sample under a wheel";
        EXPECT_LT(SpreadAlpha(at.x, at.z), 64) << "under a wheel";
        EXPECT_EQ(SpreadAlpha(beside.x, beside.y), 255) << "3 m beside a wheel";
    }
}

// The game's own scripts on the scout: the effects a player sees, counted
// as the particles alive in the emitters of their classes.
class ScoutEffects : public qmtest::WithGameEffects<ScoutInTheMudHole> {
protected:
    static uint32_t Live(const char* className) { return qmtest::LiveParticles(className); }
    // The player's truck: its engine runs.
    bool PlaceDriven(const pm::Vec2& at, const pm::Vec2& facing) {
        if (!PlaceScoutAt(at, facing)) return false;
        truck->m_Flags |= TRUCK::TRUCK_ACTIVE;
        return true;
    }
    qmtest::GameEffects effects;
};

TEST_F(ScoutEffects, SpinningInTheMudHoleItThrowsClodsOfMudAndNoneOnTheHardRoad) {
    pm::Vec2 start, facing;
    ASSERT_TRUE(FindLocator("start_first", start, facing));
    ASSERT_TRUE(PlaceDriven(start, facing));
    EXPECT_GT(SpinInPlace(2 * 60), 3.0f) << "its wheels spin";
    EXPECT_EQ(Live("mud_clods"), 0u) << "on the road";

    ASSERT_TRUE(PlaceDriven(holeXZ, heading));
    EXPECT_GT(SpinInPlace(2 * 60), 3.0f);
    EXPECT_GT(MaxMudDepth(), 0.0f) << "in the mud";
    // Four wheels spinning 8 m/s over the ground fling some hundred clods a
    // second each, every one in the air for about a second.
    const uint32_t clods = Live("mud_clods");
    EXPECT_GT(clods, 200u);
    // Off the throttle the clods fall and are gone within two seconds.
    for (int f = 0; f < 2 * 60; ++f) Drive(0);
    EXPECT_LT(Live("mud_clods"), clods / 10) << "still " << Live("mud_clods") << " of " << clods;
}

TEST_F(ScoutEffects, TheDrivenScoutSmokesThickerUnderLoadAndRaisesDustOnTheDryRoad) {
    pm::Vec2 start, facing;
    ASSERT_TRUE(FindLocator("start_first", start, facing));
    ASSERT_TRUE(PlaceDriven(start, facing));
    // Idling where it stands: a thin stream of smoke, no dust.
    for (int f = 0; f < 3 * 60; ++f) Drive(0);
    const uint32_t idle = Live("exhaust_smoke");
    EXPECT_GT(idle, 5u);
    EXPECT_EQ(Live("wheel_dust"), 0u);
    // Full throttle (the pedal's forward end is -1) for eight seconds along
    // the road, which runs straight from the start locator.
    holeXZ = start;
    heading = facing;
    // The thickest of its last two seconds: a gear change cuts the power
    // for half a second.
    uint32_t loaded = 0;
    for (int f = 0; f < 8 * 60; ++f) {
        Drive(-1);
        if (f >= 6 * 60) loaded = std::max(loaded, Live("exhaust_smoke"));
    }
    EXPECT_GT(ForwardSpeed(), 4.0f);
    EXPECT_GE(loaded, 3 * idle) << "idle " << idle << ", full load " << loaded;
    EXPECT_GT(Live("wheel_dust"), 30u);
    EXPECT_EQ(Live("mud_clods"), 0u);
}

// The mud the scout dug, drawn from above as the frame draws it: the
// ground's depth first, then the mud surface over it against a magenta
// background, so a gap in the mud or ground poking through it stays magenta.
class MudSurfaceFromAbove : public ScoutInTheMudHole {
protected:
    static constexpr uint32_t kSize = 256;
    static void SetUpTestSuite() { CreateContext(kSize, kSize); }
    void SetUp() override {
        qmtest::LightForDrawingTests(scene, ambient, sun);
        ScoutInTheMudHole::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        g_DefaultMaterialEffectName = "Quagmor/Default";
        savedFetch = g_VertexTextureFetch;
        g_VertexTextureFetch = true;
        terrain->mudPool->CreateMaterials(media.child("MediaData"));
    }
    void TearDown() override {
        g_VertexTextureFetch = savedFetch;
        g_DefaultMaterialEffectName = "Model";
        ScoutInTheMudHole::TearDown();
    }
    SCENE* LevelScene() override { return &scene; }

    // Looks straight down from 12 m over `at`, the way ahead up the picture.
    std::vector<uint32_t> DrawMud(const pm::Vec2& at) {
        const float ground = GroundHeight(at.x, at.y);
        camera.LookAt({at.x, ground + 12, at.y}, {at.x, ground, at.y}, {heading.x, 0, heading.y});
        camera.SetPerspective(0.9f, 1.0f, 0.5f, terrain->farDistance);
        const float lo[2] = {at.x - 40, at.y - 40}, hi[2] = {at.x + 40, at.y + 40};
        {
            qmtest::LogCapture quiet;
            terrain->Process(kStep, camera, lo, hi);
        }
        RENDER_QUEUE queue(dev, false);
        queue.SetScene(&scene);
        terrain->Draw(&queue);
        queue.Sort();
        dev->BeginScene();
        dev->Clear(0, nullptr, pg::CLEAR_TARGET | pg::CLEAR_ZBUFFER | pg::CLEAR_STENCIL, kBackground, 1.0f, 0);
        {
            qmtest::LogCapture quiet;
            queue.Render(RENDER_PASS_ZFILL, &camera, 0, kGroundLayer, kGroundLayer);
            dev->Clear(0, nullptr, pg::CLEAR_TARGET, kBackground, 1.0f, 0);
            queue.Render(RENDER_PASS_OPAQUE, &camera, 0, kMudLayer, kMudLayer);
        }
        dev->EndScene();
        queue.Clear();
        return qmtest::ReadBackBuffer(dev);
    }
    // The picture's pixel (column, row) of a world point; false off the picture.
    bool PixelOf(const pm::Vec3& p, int& column, int& row) const {
        const pm::Vec4 c = pm::Vec4Transform({p.x, p.y, p.z, 1}, camera.GetViewProjection());
        if (c.w <= 0) return false;
        column = int(std::floor((c.x / c.w * 0.5f + 0.5f) * kSize));
        row = int(std::floor((0.5f - c.y / c.w * 0.5f) * kSize));
        return column >= 0 && row >= 0 && column < int(kSize) && row < int(kSize);
    }
    static bool Background(uint32_t c) { return (c & 0xFFFFFF) == (kBackground & 0xFFFFFF); }
    // The spread as the surface reads it, the mud map's alpha between its
    // texels (0 mud, 1 none), and the height the surface stands at there.
    float SpreadAt(float x, float z, float* surface) {
        *surface = GroundHeight(x, z);
        if (!MudTexel(x, z)) return 1.0f;
        const float p[2] = {x, z};
        int bx = 0, bz = 0;
        Grid().GetBlockIndex(p, bx, bz, false);
        const uint32_t key = MakeBlockKey(uint32_t(bx), uint32_t(bz));
        const std::vector<uint8_t>& texels = mudMaps[key];
        const pm::Vec2 px = MudMapPixel(*Grid().GetResident(key), x, z);
        const int c = std::clamp(int(std::floor(px.x)), 0, int(MUD_MAP_SIZE) - 2);
        const int r = std::clamp(int(std::floor(px.y)), 0, int(MUD_MAP_SIZE) - 2);
        const float fx = std::clamp(px.x - float(c), 0.0f, 1.0f), fz = std::clamp(px.y - float(r), 0.0f, 1.0f);
        auto texel = [&](int i, int j) { return texels.data() + (size_t(r + j) * MUD_MAP_SIZE + size_t(c + i)) * 4; };
        auto mix = [&](int channel) {
            return ((texel(0, 0)[channel] * (1 - fx) + texel(1, 0)[channel] * fx) * (1 - fz) +
                    (texel(0, 1)[channel] * (1 - fx) + texel(1, 1)[channel] * fx) * fz) / 255.0f;
        };
        *surface += std::max(mix(2) * 2.55f - 2.0f, 0.0f);
        return mix(3);
    }

    static constexpr uint32_t kBackground = 0xFFFF00FF;
    static constexpr int8_t kMudLayer = 20, kGroundLayer = 30;
    SCENE scene;
    AMBIENT_LIGHT ambient;
    DIRECTIONAL_LIGHT sun;
    CAMERA camera;
    bool savedFetch = false;
};

TEST_F(MudSurfaceFromAbove, DugMudIsClosedAndItsEdgesFollowTheSpread) {
    // Into the hole at a walk, the wheels slipping and digging: tracks of mud.
    // In the slick mud it takes low range, the lock and all-wheel drive.
    ASSERT_TRUE(PlaceScout(-8));
    truck->m_GearboxMode = VEHICLE_CONSTRAINT::GEARBOX_LOW;
    truck->m_DiffLock = true;
    truck->m_AllWheelDrive = true;
    HoldTo(6, -0.6f);
    mudMaps.clear();
    const pm::Vec3 truckAt = Position();
    const pm::Vec2 at = pm::Vec2(truckAt.x, truckAt.z) - heading * 3.0f;
    const std::vector<uint32_t> img = DrawMud(at);
    ASSERT_EQ(img.size(), size_t(kSize) * kSize);

    // Over the picture, point by point 5 cm apart: where the spread is full
    // half a metre round, mud and no gap; where it is at least half, mud,
    // not ground cut in triangles over the spread's edge; where none lies
    // half a metre round, no mud.
    int full = 0, holes = 0, half = 0, cut = 0, none = 0, strayMud = 0;
    for (float dx = -6; dx <= 6; dx += 0.05f)
        for (float dz = -6; dz <= 6; dz += 0.05f) {
            const float x = at.x + dx, z = at.y + dz;
            float surface = 0;
            const float spread = SpreadAt(x, z, &surface);
            int c = 0, r = 0;
            if (!PixelOf({x, surface, z}, c, r)) continue;
            const bool mud = !Background(img[size_t(r) * kSize + size_t(c)]);
            int most = 0;
            for (float ox : {-0.5f, 0.0f, 0.5f})
                for (float oz : {-0.5f, 0.0f, 0.5f}) most = std::max(most, SpreadAlpha(x + ox, z + oz));
            int noneRound = 255;
            for (float ox : {-0.5f, 0.0f, 0.5f})
                for (float oz : {-0.5f, 0.0f, 0.5f}) noneRound = std::min(noneRound, SpreadAlpha(x + ox, z + oz));
            if (most < 16) {
                ++full;
                holes += !mud;
            }
            if (spread <= 0.5f) {
                ++half;
                cut += !mud;
            }
            if (noneRound == 255) {
                ++none;
                strayMud += mud;
            }
        }
    ASSERT_GT(full, 2000) << "the wheels spread little mud";
    ASSERT_GT(none, 2000);
    EXPECT_EQ(holes, 0) << "gaps in the mud, of " << full << " points";
    EXPECT_EQ(cut, 0) << "points of the spread's edge not drawn, of " << half;
    EXPECT_EQ(strayMud, 0) << "mud drawn where none was spread, of " << none;
}

// --- restarts on the road's steepest stretches -----------------------------------------------
// The demo road walked along its middle line, a truck's length at a time:
// where it rises most, each way, a truck stopped nose uphill on its handbrake
// pulls away in low range with the differential lock and all-wheel drive and
// climbs on along the road without first rolling back. A start with
// something standing on the road just ahead is skipped and named: no truck
// drives through it.
class RoadRestart : public ScoutInTheMudHole {
protected:
    void SetUp() override {
        ScoutInTheMudHole::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_FALSE(terrain->qmg.geomOverlays.empty());
        // The road's curves one after another, a point every metre.
        for (CURVE_2D* curve : terrain->qmg.geomOverlays[0]->curves)
            for (float s = 0; s < curve->GetLength(); s += 1) line.push_back(curve->GetPoint(s));
        ASSERT_GT(line.size(), 200u);
        for (const pm::Vec2& p : line) heights.push_back(GroundHeight(p.x, p.y));
    }

    // A start on the road: the index of its middle on the line, the way
    // uphill along it (+1 with the line, -1 against it) and the rise over a
    // truck's length.
    struct Stretch {
        int at;
        int way;
        float grade;  // rise over run
    };
    static constexpr int kTruckLength = 10;  // m: the hauler with its tractor, near enough

    pm::Vec2 Point(int i) const { return line[size_t(std::clamp(i, 0, int(line.size()) - 1))]; }
    pm::Vec2 Uphill(const Stretch& s) const {
        const pm::Vec2 d = Point(s.at + s.way * 2) - Point(s.at - s.way * 2);
        return d * (1.0f / pm::Vec2Length(d));
    }
    // Something standing on the road from a truck's length behind the start
    // to `ahead` m uphill of it: a truck pulling away would drive into it.
    bool Blocked(const Stretch& s, int ahead) const {
        for (const GLOBAL_OBJECT_BASE* object : terrain->partition->objects) {
            if (object->nType != GLOBAL_OBJECT_MODEL) continue;
            const pm::Matrix& m = static_cast<const GLOBAL_MODEL_DATA*>(object)->tmStored;
            for (int d = -kTruckLength; d <= ahead; ++d)
                if (pm::Vec2Length(pm::Vec2(m._41, m._43) - Point(s.at + s.way * d)) < 5.0f) return true;
        }
        return false;
    }
    // The `count` steepest starts uphill each way, at least 40 m apart, with
    // `ahead` m of road before the line's end; the ones something stands in
    // front of go to `blocked`.
    std::vector<Stretch> SteepestStretches(int count, int ahead, std::vector<Stretch>& blocked) const {
        const int n = int(line.size()), margin = ahead + kTruckLength;
        std::vector<Stretch> found;
        for (int way : {1, -1}) {
            std::vector<Stretch> all;
            for (int i = margin; i + margin < n; ++i) {
                const float rise = (heights[size_t(i + kTruckLength / 2)] - heights[size_t(i - kTruckLength / 2)]) * float(way);
                all.push_back({i, way, rise / float(kTruckLength)});
            }
            std::sort(all.begin(), all.end(), [](const Stretch& a, const Stretch& b) { return a.grade > b.grade; });
            std::vector<int> near;
            int taken = 0;
            for (const Stretch& c : all) {
                if (taken == count) break;
                if (std::any_of(near.begin(), near.end(), [&](int i) { return std::abs(i - c.at) < 40; })) continue;
                near.push_back(c.at);
                if (Blocked(c, ahead)) {
                    blocked.push_back(c);
                    continue;
                }
                found.push_back(c);
                ++taken;
            }
        }
        return found;
    }
    // The line's point nearest the truck, searched 20 m about `from`.
    int NearestOnRoad(int from) const {
        const pm::Vec3 p = Position();
        int best = from;
        float bestD = 1e9f;
        for (int i = std::max(0, from - 20); i <= std::min(int(line.size()) - 1, from + 20); ++i) {
            const float d = pm::Vec2Length(line[size_t(i)] - pm::Vec2(p.x, p.z));
            if (d < bestD) {
                bestD = d;
                best = i;
            }
        }
        return best;
    }
    // Stopped on the stretch nose uphill on the handbrake, then the restart,
    // steered for the road's middle 10 m ahead; the metres climbed along the
    // road in 20 s, and the furthest it rolled back first.
    float Restart(const char* truckClass, const Stretch& s, float* back) {
        heading = Uphill(s);
        EXPECT_TRUE(PlaceTruckAt(truckClass, Point(s.at), heading, true));
        if (!truck) return 0;
        truck->m_Pedal = 0;
        truck->m_GearboxMode = VEHICLE_CONSTRAINT::GEARBOX_NEUTRAL;
        for (int f = 0; f < 60; ++f) Frame();
        int at = NearestOnRoad(s.at);
        const int from = at;
        const pm::Vec3 start = Position();
        *back = 0;
        truck->m_Handbrake = false;
        truck->m_GearboxMode = VEHICLE_CONSTRAINT::GEARBOX_LOW;
        truck->m_DiffLock = true;
        truck->m_AllWheelDrive = true;
        truck->m_Pedal = -1;
        for (int f = 0; f < 20 * 60; ++f) {
            at = NearestOnRoad(at);
            pm::Matrix m;
            truck->GetWorldMatrix(&m, true);
            const pm::Vec2 to = Point(at + s.way * 10) - pm::Vec2(m._41, m._43);
            truck->m_SteeringInput = std::clamp(pm::Vec2Dot(to, pm::Vec2(m._31, m._33)) * 0.3f, -1.0f, 1.0f);
            Frame();
            const pm::Vec3 p = Position();
            *back = std::max(*back, -pm::Vec2Dot(pm::Vec2(p.x - start.x, p.z - start.z), heading));
        }
        return float((at - from) * s.way);
    }
    void ClimbsOnFromEveryStretch(const char* truckClass) {
        std::vector<Stretch> blocked;
        const std::vector<Stretch> stretches = SteepestStretches(3, 25, blocked);
        ASSERT_EQ(stretches.size(), 6u);
        auto where = [&](const Stretch& s) {
            const pm::Vec2 p = Point(s.at);
            char text[96];
            std::snprintf(text, sizeof text, "(%.0f, %.0f), %s the line, %.1f %% (%.1f degrees)", double(p.x), double(p.y),
                          s.way > 0 ? "with" : "against", double(s.grade * 100),
                          double(std::atan(s.grade) * 180 / 3.14159265f));
            return std::string(text);
        };
        for (const Stretch& s : blocked) std::printf("    skipped, something stands on the road: %s\n", where(s).c_str());
        for (const Stretch& s : stretches) {
            float back = 0;
            const float climbed = Restart(truckClass, s, &back);
            std::printf("    %s at %s: %.0f m in 20 s, %.2f m back first\n", truckClass, where(s).c_str(), double(climbed),
                        double(back));
            EXPECT_GT(climbed, 10.0f) << truckClass << " no restart at " << where(s);
            EXPECT_LT(back, 0.3f) << truckClass << " rolled back before it pulled at " << where(s);
        }
    }

    // A truck of the class at the start locator, facing its way; the index
    // of the road's point nearest it, -1 without a truck.
    int PlaceAtTheStart(const char* truckClass) {
        pm::Vec2 start, facing;
        EXPECT_TRUE(FindLocator("start_first", start, facing));
        heading = facing;
        EXPECT_TRUE(PlaceTruckAt(truckClass, start, facing));
        if (!truck) return -1;
        int at = 0;
        float nearest = 1e9f;
        for (int i = 0; i < int(line.size()); ++i) {
            const float d = pm::Vec2Length(line[size_t(i)] - start);
            if (d < nearest) {
                nearest = d;
                at = i;
            }
        }
        truck->m_GearboxMode = VEHICLE_CONSTRAINT::GEARBOX_AUTO;
        return at;
    }
    // One frame down the road as a player drives it: full throttle in the
    // automatic gearbox up to `kmh`, steered for the road's middle a little
    // ahead. `at` follows the truck along the line.
    void FollowTheRoad(int& at, float kmh) {
        at = NearestOnRoad(at);
        pm::Matrix m;
        truck->GetWorldMatrix(&m, true);
        const float v = ForwardSpeed();
        const pm::Vec2 to = Point(at + 8 + int(v)) - pm::Vec2(m._41, m._43);
        const float steer = pm::Vec2Dot(to, pm::Vec2(m._31, m._33)) / std::max(pm::Vec2Length(to), 1.0f);
        truck->m_SteeringInput = std::clamp(steer * 2.0f, -1.0f, 1.0f);
        truck->m_Pedal = v < kmh / 3.6f ? -1.0f : 0.0f;
        Frame();
    }
    // How far the chassis leans from upright (degrees).
    float Lean() const {
        pm::Matrix m;
        truck->GetWorldMatrix(&m, true);
        return std::acos(std::clamp(m._22, -1.0f, 1.0f)) * 180 / 3.14159265f;
    }
    // From the start locator to the road's far end, as FollowTheRoad drives
    // it. The metres short of the far end where it came to a stop or ran out
    // of time, and the most it leaned (degrees).
    float RunsTheRoad(const char* truckClass, float kmh, float* leaned) {
        int at = PlaceAtTheStart(truckClass);
        *leaned = 0;
        if (at < 0) return 1e9f;
        const int last = int(line.size()) - 1;
        float still = 0;
        for (int f = 0; f < 240 * 60 && at < last - 5 && still < 10; ++f) {
            const float v = ForwardSpeed();
            FollowTheRoad(at, kmh);
            *leaned = std::max(*leaned, Lean());
            still = std::fabs(v) < 0.5f ? still + kStep : 0;
        }
        const pm::Vec3 p = Position();
        return pm::Vec2Length(line[size_t(last)] - pm::Vec2(p.x, p.z));
    }

    std::vector<pm::Vec2> line;  // the road's middle, a point every metre
    std::vector<float> heights;  // the ground's height under each
};

// The whole road from the start to the level's far end, through the mud
// hole and the ford: nothing stands across it, and either truck gets there
// on its wheels.
TEST_F(RoadRestart, EitherTruckRunsTheRoadFromTheStartToTheFarEnd) {
    for (const char* truckClass : {"scout", "hauler"}) {
        float leaned = 0;
        const float short_ = RunsTheRoad(truckClass, 80, &leaned);
        std::printf("    %s: %.1f m short of the far end, leaned %.1f degrees at most\n", truckClass, double(short_),
                    double(leaned));
        EXPECT_LT(short_, 12.0f) << truckClass << " stopped on the way";
        EXPECT_LT(leaned, 30.0f) << truckClass;
    }
}

// Down the road from the start, driven up to 70 km/h in the automatic
// gearbox, then the wheels held 2 degrees over either way for 4 s with the
// throttle keeping the speed: the truck runs wide on its wheels. Its path
// stays within a few degrees of its nose (a spinning truck's slip angle runs
// up past 60) and it turns no faster than its steered wheels lead it (a
// spinning truck's nose runs ahead of them). Running downhill on the road's
// fall it leans and slips more than on the flat.
TEST_F(RoadRestart, SteeringLightlyAtSeventyDownTheRoadNeitherSpinsNorRolls) {
    constexpr float kPi = 3.14159265f, kmh = 70, held = 2 * kPi / 180;
    for (const char* truckClass : {"scout", "hauler"})
        for (float side : {1.0f, -1.0f}) {
            SCOPED_TRACE(std::string(truckClass) + (side > 0 ? ", steering one way" : ", steering the other"));
            int at = PlaceAtTheStart(truckClass);
            ASSERT_GE(at, 0);
            for (int f = 0; f < 60 * 60 && ForwardSpeed() < kmh / 3.6f; ++f) FollowTheRoad(at, kmh + 5);
            ASSERT_GE(ForwardSpeed(), kmh / 3.6f) << "never reached " << kmh << " km/h";
            const int gear = truck->m_CurrentGear;
            // The wheelbase: from the steered wheels to the middle of the others.
            float front = 0, rear = 0;
            int steered = 0;
            for (VEHICLE_WHEEL* w : truck->m_Wheels) {
                const float x = pm::Vec3Dot(w->m_Body->GetPosition() - Position(),
                                            truck->GetRootBody()->GetTransform().Rotate({1, 0, 0}));
                (w->m_SteeringAngle > 0 ? front : rear) += x;
                steered += w->m_SteeringAngle > 0;
            }
            const float wheelbase = front / float(steered) - rear / float(truck->m_Wheels.size() - size_t(steered));
            float slipped = 0, leaned = 0, ahead = 0, turned = 0, led = 0;
            for (int f = 0; f < 4 * 60; ++f) {
                truck->m_SteeringInput = side * held / truck->m_Wheels[0]->m_SteeringAngle;
                truck->m_Pedal = ForwardSpeed() < kmh / 3.6f ? -1.0f : 0.0f;
                Frame();
                const pm::Vec3 v = truck->GetRootBody()->GetLinearVelocity();
                const pm::Vec3 nose = truck->GetRootBody()->GetTransform().Rotate({1, 0, 0});
                const float speed = std::sqrt(v.x * v.x + v.z * v.z);
                const float flat = std::sqrt(nose.x * nose.x + nose.z * nose.z);
                const float along = (v.x * nose.x + v.z * nose.z) / speed / flat;
                if (speed > 1) slipped = std::max(slipped, std::acos(std::clamp(along, -1.0f, 1.0f)) * 180 / kPi);
                leaned = std::max(leaned, Lean());
                turned += std::fabs(truck->GetRootBody()->GetAngularVelocity().y) * kStep;
                led += speed * std::tan(held) / wheelbase * kStep;
                if (f >= 15) ahead = std::max(ahead, turned / led);  // the nose's turn over the wheels' lead so far
            }
            std::printf("    %s, %s: from %.0f km/h in gear %d, slip %.1f, turned %.0f degrees for the wheels' %.0f "
                        "(%.2f x at most), lean %.1f; %.0f km/h after\n",
                        truckClass, side > 0 ? "one way" : "the other", double(kmh), gear, double(slipped),
                        double(turned * 180 / kPi), double(led * 180 / kPi), double(ahead), double(leaned),
                        double(ForwardSpeed() * 3.6f));
            EXPECT_LT(slipped, 12.0f) << "spun";
            EXPECT_LT(ahead, 1.3f) << "the nose ran ahead of the wheels";
            EXPECT_LT(leaned, 30.0f) << "rolled";
        }
}

TEST_F(RoadRestart, TheScoutPullsAwayInLowRangeOnTheRoadsSteepestStretches) { ClimbsOnFromEveryStretch("scout"); }

TEST_F(RoadRestart, TheHaulerPullsAwayInLowRangeOnTheRoadsSteepestStretches) { ClimbsOnFromEveryStretch("hauler"); }

}  // namespace
