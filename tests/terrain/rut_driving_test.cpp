// The scout driven across the demo level's soft and hard ground: the ruts its
// wheels leave, and how it rides when it drives through them again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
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
#include "tests/mud/mud_gl_suite.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/truck_frame.h"
#include "vehicles/truck.h"
#include "vehicles/truck_template.h"
#include "vehicles/truck_wheel_model.h"
#include "vehicles/vehicle_wheel.h"

using namespace gravik;

namespace {

constexpr float kStep = 1.0f / 60.0f;
constexpr float kSample = 64.0f / 24.0f;
constexpr float kCruise = 20.0f / 3.6f;  // m/s

// A straight line along +x at z: a run-up on hard ground from x0, then the
// ground under test from x1 to x2.
struct STRETCH {
    float x0, x1, x2, z;
};

class ScoutOnTheDemoLevel : public qmtest::MudGlSuite {
protected:
    static void SetUpTestSuite() { CreateContext(64, 64); }
    void SetUp() override {
        MudGlSuite::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        OpenDemoLevel(nullptr, true);
        ASSERT_NE(terrain, nullptr);
        // The level's own mud pool: a block gets rut bytes once the ground
        // first gives under a wheel and the pool spreads mud there.
        pool = terrain->mudPool.get();
        ASSERT_NE(pool, nullptr);
    }
    void TearDown() override {
        if (truck) truck->Release();
        TRUCK_TEMPLATE::ReleaseTemplates();
        pool = nullptr;
        std::vector<GRASS_REMOVAL_REQUEST> grass;  // deep ruts asked for some; the list is the process's
        TakeGrassRemovals(grass);
        MudGlSuite::TearDown();
    }

    QMG_BLOCKS& Grid() { return terrain->qmg.blocks; }
    // The resident block holding global sample (gx, gz), counted from the
    // level's south-west corner, with its local sample.
    TERRAIN_BLOCK* SampleBlock(int gx, int gz, int* sx, int* sz) {
        const int bx = std::min(gx / 24, int(Grid().numBlocksX) - 1), bz = std::min(gz / 24, int(Grid().numBlocksZ) - 1);
        *sx = gx - bx * 24;
        *sz = gz - bz * 24;
        const uint32_t key = MakeBlockKey(uint32_t(bx), uint32_t(bz));
        Grid().LoadBlock(key);
        return Grid().GetResident(key);
    }

    // Whether the ground at global sample (gx, gz) is dry, of the hardness
    // wanted (blue up to 51, or 255) and with the slope to the next sample gentle.
    bool Ground(int gx, int gz, bool soft) {
        int sx = 0, sz = 0, nx = 0, nz = 0;
        TERRAIN_BLOCK* b = SampleBlock(gx, gz, &sx, &sz);
        TERRAIN_BLOCK* n = SampleBlock(gx + 1, gz + 1, &nx, &nz);
        const uint8_t* t = b->blockMap.data() + CHUNK_TEXTURE::TexelOffset(sx, sz, 25);
        const bool kind = soft ? t[0] == 255 && b->nOverlay == NO_OVERLAY : t[0] <= 51;
        return kind && t[3] == 0 && std::fabs(n->Sample(nx, nz) - b->Sample(sx, sz)) < 0.4f;
    }
    // The first straight line along x, two samples wide either side, of
    // runUp samples of hard ground followed by length samples of the ground wanted.
    bool FindStretch(int runUp, bool soft, int length, STRETCH* out) {
        for (int gz = 20; gz < 170; ++gz)
            for (int gx = 20; gx < 150; ++gx) {
                bool fits = true;
                for (int z = gz - 2; fits && z <= gz + 2; ++z)
                    for (int x = gx - 2; fits && x <= gx + runUp + length + 2; ++x)
                        fits = Ground(x, z, soft && !(runUp > 0 && x <= gx + runUp + 1));
                if (fits) {
                    const float x0 = Grid().minXZ[0], z0 = Grid().minXZ[1];
                    *out = {x0 + float(gx) * kSample, x0 + float(gx + runUp) * kSample,
                            x0 + float(gx + runUp + length) * kSample, z0 + float(gz) * kSample};
                    return true;
                }
            }
        return false;
    }

    float GroundHeight(float x, float z) {
        float h = 0, n[3];
        const float p[3] = {x, 0, z};
        GetTerrainHeightAndNormal(p, Grid(), h, n);
        return h;
    }
    // The rut depth (m) under a point, as the ground reports it.
    float RutDepth(float x, float z) {
        float rut = 0;
        GetTerrainHeightAndRut(Grid(), x, z, &rut);
        return rut;
    }
    // The level's frame with the interactive rectangle 40 m around the truck:
    // its mud pool spreads mud where the ground gave, which gives the blocks
    // their rut bytes.
    void Stream() {
        const pm::Vec3 p = Position();
        ProcessLevelAround(p, ChaseCamera(p, {1, 0}), kStep);
    }
    // One frame: the physics step, then what the game does for the truck
    // (its wheels' flags start the frame clear) and the terrain.
    void Frame() {
        physicsWorld->Step(kStep);
        qmtest::ProcessTruckFrame(truck, kStep);
        Stream();
    }
    pm::Vec3 Position() const {
        pm::Matrix m;
        truck->GetWorldMatrix(&m, true);
        return {m._41, m._42, m._43};
    }

    // Where a wheel was in a frame, and its centre's height over the drawn ground.
    struct WHEEL_AT {
        float x, z, height;
    };
    struct RIDE {
        std::vector<WHEEL_AT> wheels[4];
        int cruising = 0;  // frames at 20 km/h
    };
    // The scout from rest at the stretch's start, driven up to 20 km/h and
    // held there, straight along the line, to the stretch's end.
    RIDE Drive(const STRETCH& s) {
        RIDE ride;
        truck->MoveTo(pm::MatrixTranslation(s.x0 + 3, GroundHeight(s.x0 + 3, s.z) + 0.6f, s.z));
        truck->m_Pedal = 0;
        truck->m_SteeringInput = 0;
        for (int i = 0; i < 60; ++i) Frame();
        for (int frame = 0; Position().x < s.x2 - 4 && frame < 60 * 60; ++frame) {
            pm::Matrix m;
            truck->GetWorldMatrix(&m, true);
            const float speed = pm::Vec3Dot(truck->GetRootBody()->GetLinearVelocity(), {m._11, m._12, m._13});
            truck->m_Pedal = std::clamp((speed - kCruise) * 0.8f, -0.6f, 1.0f);
            // Back onto the line against the drift and the heading's sideways part (positive steers to -z).
            truck->m_SteeringInput = std::clamp((s.z - m._43) * 0.5f - m._13 * 2.0f, -1.0f, 1.0f);
            Frame();
            ride.cruising += std::fabs(speed - kCruise) < 0.3f;
            for (size_t i = 0; i < 4; ++i) {
                const pm::Vec3 w = truck->m_Wheels[i]->m_Body->GetPosition();
                ride.wheels[i].push_back({w.x, w.z, w.y - GroundHeight(w.x, w.z)});
            }
        }
        return ride;
    }
    bool BuildScout(const STRETCH& s) {
        TRUCK_SETUP setup;
        setup.m_TemplateName = "scout";
        qmtest::LogCapture quiet;  // textures the run folder keeps for a device
        truck = CreateTruck(nullptr, setup);
        if (!truck || truck->m_Wheels.size() != 4) return false;
        truck->MoveTo(pm::MatrixTranslation(s.x0 + 3, GroundHeight(s.x0 + 3, s.z) + 0.6f, s.z));
        truck->AddToWorld(physicsWorld->GetWorld());
        Stream();
        return true;
    }
    // Every sample of the level with a rut, in world coordinates, and its byte.
    struct RUT {
        float x, z;
        int byte;
    };
    std::vector<RUT> Ruts() {
        std::vector<RUT> out;
        for (uint32_t bx = 0; bx < Grid().numBlocksX; ++bx)
            for (uint32_t bz = 0; bz < Grid().numBlocksZ; ++bz) {
                const MUD_BLOCK& m = pool->Block(bx, bz);
                if (m.extrudeMap.size() < size_t(BLOCK_SAMPLE_COUNT)) continue;  // no mud, no ruts yet
                for (int r = 0; r < 25; ++r)
                    for (int c = 0; c < 25; ++c)
                        if (int b = m.extrudeMap[size_t(c + r * 25)])
                            out.push_back({Grid().minXZ[0] + float(bx) * 64 + float(c) * kSample,
                                           Grid().minXZ[1] + float(bz) * 64 + float(r) * kSample, b});
            }
        return out;
    }

    MUDPOOL* pool = nullptr;
    TRUCK* truck = nullptr;
};

TEST_F(ScoutOnTheDemoLevel, SoftGroundTakesRutsUnderTheWheelsThatTheScoutFeelsNextTime) {
    STRETCH soft{};
    ASSERT_TRUE(FindStretch(0, true, 18, &soft)) << "no soft stretch of 48 m in the demo level";
    // Half a sample off the row of samples, so the left and the right wheels
    // roll over rows of their own.
    soft.z += 0.5f * kSample;
    ASSERT_TRUE(BuildScout(soft));

    const RIDE first = Drive(soft);
    // The ground gives and the mud it spreads holds the scout back, but it gets through.
    ASSERT_FALSE(first.wheels[0].empty());
    EXPECT_GT(first.wheels[0].back().x, soft.x2 - 5) << "stuck on the soft ground";
    const std::vector<RUT> ruts = Ruts();
    // Every wheel leaves a rut along the soft ground: about three quarters of
    // its path, bar the first metres where the ground first gives and the
    // pool spreads its mud (a wheel bounding over its own rut leaves gaps).
    for (size_t i = 0; i < 4; ++i) {
        int over = 0, rutted = 0;
        for (const WHEEL_AT& w : first.wheels[i]) {
            if (w.x < soft.x0 + 8 || w.x > soft.x2 - 6) continue;
            ++over;
            rutted += RutDepth(w.x, w.z) > 0.02f;
        }
        ASSERT_GT(over, 60) << i;
        EXPECT_GT(float(rutted), 0.7f * float(over)) << "wheel " << i << ": " << rutted << " of " << over;
    }
    // Under the tracks, on both sides: every rut within one sample of where a wheel rolled.
    bool left = false, right = false;
    for (const RUT& r : ruts) {
        bool under = false;
        for (const auto& track : first.wheels)
            for (const WHEEL_AT& w : track)
                under = under || (std::fabs(w.x - r.x) <= kSample + 0.05f && std::fabs(w.z - r.z) <= kSample + 0.05f);
        EXPECT_TRUE(under) << "rut " << r.byte << " at (" << r.x << ", " << r.z << ")";
        left = left || r.z < soft.z - 1;
        right = right || r.z > soft.z + 1;
    }
    EXPECT_TRUE(left && right);

    // Where the first drive left ruts of 10 cm and more, the wheels ride lower the second time.
    std::vector<std::vector<bool>> inRut(4);
    float depth = 0;
    int deep = 0;
    for (int i = 0; i < 4; ++i)
        for (const WHEEL_AT& w : first.wheels[i]) {
            const float d = RutDepth(w.x, w.z);
            inRut[size_t(i)].push_back(d > 0.1f);
            if (d > 0.1f) {
                depth += d;
                ++deep;
            }
        }
    ASSERT_GT(deep, 20);
    depth /= float(deep);
    const RIDE second = Drive(soft);
    // Each wheel's height over the drawn ground, by half metres along the line.
    float before = 0, after = 0;
    int compared = 0;
    for (int i = 0; i < 4; ++i)
        for (size_t k = 0; k < first.wheels[i].size(); ++k) {
            if (!inRut[size_t(i)][k]) continue;
            const WHEEL_AT& a = first.wheels[i][k];
            for (const WHEEL_AT& b : second.wheels[i])
                if (std::fabs(b.x - a.x) < 0.25f) {
                    before += a.height;
                    after += b.height;
                    ++compared;
                    break;
                }
        }
    ASSERT_GT(compared, 20);
    before /= float(compared);
    after /= float(compared);
    EXPECT_LT(after, before - 0.1f);
    EXPECT_LT(after, before - 0.5f * depth) << "ruts " << depth << " m deep on average";
}

TEST_F(ScoutOnTheDemoLevel, HardGroundTakesNoRuts) {
    STRETCH hard{};
    ASSERT_TRUE(FindStretch(0, false, 18, &hard)) << "no hard stretch of 48 m in the demo level";
    ASSERT_TRUE(BuildScout(hard));
    const RIDE ride = Drive(hard);
    EXPECT_GT(ride.cruising, 120);
    EXPECT_TRUE(Ruts().empty());
    std::vector<MUD_SPAT_REQUEST> spats;
    pool->TakeSpatRequests(spats);
    EXPECT_TRUE(spats.empty());  // the ground never gave
}

}  // namespace
