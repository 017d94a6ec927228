// Interactive blocks in a real physics world: the live heightfield under the
// samples and the ruts, and the ruts that wheels and heavy bodies dig.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <vector>

#include "mud/mudpool.h"
#include "physics/physics_world.h"
#include "terrain/qmg_file.h"
#include "terrain/terrain_block.h"
#include "terrain/terrain_physics.h"
#include "tests/support/stderr_capture.h"
#include "vehicles/vehicle_action.h"
#include "vehicles/vehicle_wheel.h"

using namespace gravik;

namespace {

constexpr float kStep = 1.0f / 60.0f;
constexpr float kSample = 64.0f / 24.0f;  // metres between samples

// A column of 64 m blocks along z (block (0, z) from z x 64), flat at height
// 0 on soft dry ground, every rut byte 0, spat requests going to a mud pool.
class RutBlocks : public ::testing::Test {
protected:
    void SetUp() override {
        DropGrassRemovals();  // the list is the process's: another test may have left some
        {
            qmtest::LogCapture quiet;  // the physics layer's start-up lines
            physicsWorld = new PHYSICS_WORLD();
        }
        qmg = std::make_unique<QMG_FILE>();
        QMG_BLOCKS& g = qmg->blocks;
        g.blockSize = 64;
        g.sizeXZ[0] = 64;
        g.sizeXZ[1] = 128;
        g.CreateSlots(1, 2);
        qmg->materials.resize(1);
        qmg->overlays.resize(1);
        qmg->overlays[0].type.IsExtrudable = false;
        for (uint32_t z = 0; z < 2; ++z) {
            auto block = std::make_unique<TERRAIN_BLOCK>(qmg.get());
            block->subBlocks.minXZ[1] = 64.0f * float(z);
            block->subBlocks.sizeXZ[0] = block->subBlocks.sizeXZ[1] = 64;
            g.GetSlot(MakeBlockKey(0, z))->pBlock = std::move(block);
            SetGround(Block(z), 255, 0, 0);
        }
        pool = std::make_unique<MUDPOOL>(g);
        for (uint32_t z = 0; z < 2; ++z) {
            MUD_BLOCK& mud = pool->Block(0, z);
            mud.width = mud.height = 25;
            mud.extrudeMap.assign(625, 0);
            Block(z).mud = &mud;
        }
        qmg->spatCallback = MUDPOOL::RequestSpatMud;
        qmg->spatUser = pool.get();
    }
    void TearDown() override {
        for (pk::RigidBody* b : bodies) {
            if (b->GetWorld()) b->GetWorld()->RemoveEntity(b);
            b->RemoveReference();
        }
        qmg.reset();  // blocks take their bodies out of the world
        DropGrassRemovals();
        delete physicsWorld;
    }
    static void DropGrassRemovals() {
        std::vector<GRASS_REMOVAL_REQUEST> left;
        TakeGrassRemovals(left);
    }

    TERRAIN_BLOCK& Block(uint32_t z) { return *qmg->blocks.GetResident(MakeBlockKey(0, z)); }
    static void SetGround(TERRAIN_BLOCK& b, uint8_t blue, uint8_t green, uint8_t alpha) {
        for (int i = 0; i < BLOCK_SAMPLE_COUNT; ++i) {
            b.blockMap[size_t(i) * 4 + 0] = blue;
            b.blockMap[size_t(i) * 4 + 1] = green;
            b.blockMap[size_t(i) * 4 + 3] = alpha;
        }
    }
    template <class F>
    static void SetHeights(TERRAIN_BLOCK& b, F f) {
        for (int z = 0; z < 25; ++z)
            for (int x = 0; x < 25; ++x) b.heights[size_t(x + z * 25)] = f(x, z);
        b.minY = *std::min_element(b.heights.begin(), b.heights.end());
        b.maxY = *std::max_element(b.heights.begin(), b.heights.end());
    }
    struct Place {
        int column, row, value;
        bool operator==(const Place&) const = default;
    };
    friend std::ostream& operator<<(std::ostream& o, const Place& p) {
        return o << "(" << p.column << ", " << p.row << "): " << p.value;
    }
    // Every non-zero rut byte of block z, row by row.
    std::vector<Place> NonZeroRuts(uint32_t z) {
        std::vector<Place> out;
        for (int row = 0; row < 25; ++row)
            for (int column = 0; column < 25; ++column)
                if (int v = Rut(z, column, row)) out.push_back({column, row, v});
        return out;
    }
    uint8_t& Rut(uint32_t z, int column, int row) { return pool->Block(0, z).extrudeMap[size_t(column + row * 25)]; }
    int RutSum(uint32_t z) {
        int sum = 0;
        for (uint8_t b : pool->Block(0, z).extrudeMap) sum += b;
        return sum;
    }
    // The world point of block z at (fractional) sample coordinates.
    pm::Vec3 At(uint32_t z, float column, float row, float y = 0) {
        return {Block(z).MinX() + column * kSample, y, Block(z).MinZ() + row * kSample};
    }
    // Height of the collision surface under (x, z), by a ray from far above.
    float Surface(float x, float z) {
        PHYSICS_RAY_HIT hit;
        physicsWorld->CastRay({x, 100, z}, &hit, {x, -100, z}, LAYER_RAY, -1);
        EXPECT_NE(hit.m_RootCollidable, nullptr) << x << ", " << z;
        return 100 - 200 * hit.m_HitFraction;
    }
    pk::RigidBody* AddBody(pk::Shape* shape, const pm::Vec3& at, float mass, uint32_t filter) {
        pk::RigidBodyInfo info;
        info.shape = shape;
        info.mass = mass;
        info.transform.translation = at;
        info.collisionFilterInfo = filter;
        info.enableDeactivation = false;
        bodies.push_back(new pk::RigidBody(info));
        shape->RemoveReference();
        physicsWorld->GetWorld()->AddEntity(bodies.back());
        return bodies.back();
    }
    void Steps(int n) {
        for (int i = 0; i < n; ++i) physicsWorld->Step(kStep);
    }

    PHYSICS_WORLD* physicsWorld = nullptr;
    std::unique_ptr<QMG_FILE> qmg;
    std::unique_ptr<MUDPOOL> pool;
    std::vector<pk::RigidBody*> bodies;
};

TEST_F(RutBlocks, TheSurfaceLiesUnderTheSamplesAndFollowsTheRutsAtOnce) {
    TERRAIN_BLOCK& b = Block(0);
    SetHeights(b, [](int x, int z) { return 10 + 0.3f * float(x) - 0.2f * float(z) + float(x * z % 7) * 0.1f; });
    b.mud = nullptr;  // no mud block yet
    ASSERT_TRUE(b.CreatePhysics());
    EXPECT_EQ(b.body->GetCollisionFilterInfo(), 1u);
    EXPECT_EQ(b.body->GetProperty(PROPERTY_HEIGHTFIELD_BLOCK), reinterpret_cast<uint64_t>(qmg.get()));
    const int samples[][2] = {{1, 1}, {12, 3}, {7, 9}, {23, 17}, {5, 23}, {20, 20}};
    for (const auto& s : samples) {
        const pm::Vec3 p = At(0, float(s[0]), float(s[1]));
        EXPECT_NEAR(Surface(p.x, p.z), b.Sample(s[0], s[1]) - 0.04f, 2e-4f) << s[0] << ", " << s[1];
    }
    // Ruts lower the surface at their sample by b / 255 x 2 m, with nothing rebuilt.
    b.mud = &pool->Block(0, 0);
    Rut(0, 7, 9) = 255;
    Rut(0, 20, 20) = 51;
    const pm::Vec3 deep = At(0, 7, 9), shallow = At(0, 20, 20), beside = At(0, 8, 9);
    EXPECT_NEAR(Surface(deep.x, deep.z), b.Sample(7, 9) - 2.04f, 2e-4f);
    EXPECT_NEAR(Surface(shallow.x, shallow.z), b.Sample(20, 20) - 0.04f - 0.4f, 2e-4f);
    EXPECT_NEAR(Surface(beside.x, beside.z), b.Sample(8, 9) - 0.04f, 2e-4f);
}

TEST_F(RutBlocks, ASphereInAFullRutAtTheBlocksLowestSampleRestsOnItsFloor) {
    // A bowl whose lowest sample is the block's minimum, dug 2 m deep around it.
    TERRAIN_BLOCK& b = Block(0);
    SetHeights(b, [](int x, int z) { return 5 + 0.02f * float((x - 12) * (x - 12) + (z - 12) * (z - 12)); });
    ASSERT_EQ(b.minY, 5.0f);
    for (int z = 11; z <= 13; ++z)
        for (int x = 11; x <= 13; ++x) Rut(0, x, z) = 255;
    ASSERT_TRUE(b.CreatePhysics());
    const float floor = 5 - 2.04f;
    pk::RigidBody* ball = AddBody(pk::CreateSphereShape(0.5f), At(0, 12, 12, floor + 1.5f), 20, LAYER_ACTOR);
    Steps(120);
    EXPECT_NEAR(ball->GetPosition().y, floor + 0.5f, 0.02f);
    EXPECT_LT(pm::Vec3Length(ball->GetLinearVelocity()), 0.05f);
}

TEST_F(RutBlocks, GroundYieldsByItsHardnessMudAndMaterialsAndTheRutSpreadsOverNeighbours) {
    struct Case {
        const char* what;
        uint8_t blue, green, alpha;
        bool grassExtrudable, dirtExtrudable;
        int overlayMask;  // -1: no overlay on the block
        float column, row, amount;
        bool yields;
        std::vector<Place> ruts;  // every non-zero byte afterwards
        int spats, grass;
        std::vector<Place> before = {};
    } cases[] = {
        {"hard dry ground resists 1.39", 40, 0, 0, true, true, -1, 10, 10, 1.39f, false, {}, 0, 0},
        {"hard dry ground yields to 1.41 but gets no mud", 40, 0, 0, true, true, -1, 10, 10, 1.41f, true, {{10, 10, 3}}, 0, 0},
        {"soft dry ground yields to 1/255", 255, 0, 0, true, true, -1, 10, 10, 1 / 255.0f, true, {}, 1, 0},
        {"soft dry ground resists less", 255, 0, 0, true, true, -1, 10, 10, 0.5f / 255, false, {}, 0, 0},
        {"mud on hard ground resists 0.2", 40, 0, 255, true, true, -1, 10, 10, 0.2f, false, {}, 0, 0},
        {"mud on hard ground yields to 0.5", 40, 0, 255, true, true, -1, 10, 10, 0.5f, true, {{10, 10, 1}}, 0, 0},
        {"grass that does not yield", 255, 0, 0, false, true, -1, 10, 10, 1, false, {}, 0, 0},
        {"dirt over such grass", 255, 255, 0, false, true, -1, 10, 10, 1.05f, true, {{10, 10, 9}}, 2, 0},
        {"dirt that does not yield", 255, 255, 0, true, false, -1, 10, 10, 1, false, {}, 0, 0},
        {"under a firm overlay", 255, 0, 0, true, true, 255, 10, 10, 1, false, {}, 0, 0},
        {"beside a firm overlay", 255, 0, 0, true, true, 0, 10, 10, 1.05f, true, {{10, 10, 9}}, 2, 0},
        // Weights 0.7 x 0.8 at the sample, 0.3 x 0.8 east, 0.7 x 0.2 south, 0.3 x 0.2 south-east.
        {"between samples", 255, 0, 255, true, true, -1, 10.3f, 9.8f, 1, true, {{10, 9, 1}, {10, 10, 5}, {11, 10, 2}},
         1, 0},
        {"on a sample", 255, 0, 255, true, true, -1, 10.005f, 9.995f, 1, true, {{10, 10, 8}}, 1, 0},
        // Without a neighbour beyond the edge the sample takes the whole x share: 9 x 1.05, not 0.7 x 9 x 1.05.
        {"at the block's edge", 255, 0, 255, true, true, -1, 24.3f, 10, 1.05f, true, {{24, 10, 9}}, 1, 0},
        {"the hardest rut stops at 16", 0, 0, 255, true, true, -1, 10, 10, 3, true, {{10, 10, 16}}, 0, 0,
         {{10, 10, 15}}},
        // The sample crosses 24 (one request); its neighbour crossing too queues none.
        {"a rut deep enough for the grass to go", 255, 0, 255, true, true, -1, 10.3f, 9.8f, 1, true,
         {{10, 9, 21}, {10, 10, 24}, {11, 10, 24}}, 1, 1, {{10, 10, 20}, {11, 10, 23}, {10, 9, 20}}},
        // Deeper still, the grass about the wheel goes again: the dip spreads past where it first went.
        {"a deep rut dug deeper", 255, 0, 255, true, true, -1, 10, 10, 1, true, {{10, 10, 37}}, 1, 1, {{10, 10, 30}}},
        {"a deep rut at its cap", 40, 0, 255, true, true, -1, 10, 10, 1, true, {{10, 10, 40}}, 0, 0, {{10, 10, 40}}},
    };
    TERRAIN_BLOCK& b = Block(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetGround(b, c.blue, c.green, c.alpha);
        qmg->materials[0].grass.IsExtrudable = c.grassExtrudable;
        qmg->materials[0].dirt.IsExtrudable = c.dirtExtrudable;
        b.nOverlay = c.overlayMask < 0 ? NO_OVERLAY : 0;
        b.overlayMask.fill(0);
        if (c.overlayMask >= 0) b.overlayMask[size_t(6 + 6 * 16)] = uint8_t(c.overlayMask);  // (10, 10) lies in (6, 6)
        pool->Block(0, 0).extrudeMap.assign(625, 0);
        for (const Place& p : c.before) Rut(0, p.column, p.row) = p.value;

        EXPECT_EQ(b.DeformAt(At(0, c.column, c.row), c.amount), c.yields);
        EXPECT_EQ(NonZeroRuts(0), c.ruts);
        std::vector<MUD_SPAT_REQUEST> spats;
        pool->TakeSpatRequests(spats);
        EXPECT_EQ(int(spats.size()), c.spats);
        // Mud goes where the ground gave way, by the nearest sample.
        for (const MUD_SPAT_REQUEST& s : spats) {
            EXPECT_EQ(s.x, 0);
            EXPECT_EQ(s.z, 0);
            EXPECT_EQ(s.column, int(std::lround(c.column)));
            EXPECT_EQ(s.row, int(std::lround(c.row)));
            EXPECT_FLOAT_EQ(s.atX, At(0, c.column, c.row).x);
            EXPECT_FLOAT_EQ(s.atZ, At(0, c.column, c.row).z);
        }
        std::vector<GRASS_REMOVAL_REQUEST> grass;
        TakeGrassRemovals(grass);
        ASSERT_EQ(int(grass.size()), c.grass);
        for (const GRASS_REMOVAL_REQUEST& g : grass) {
            EXPECT_EQ(g.key, MakeBlockKey(0, 0));
            EXPECT_FLOAT_EQ(g.x, At(0, c.column, c.row).x);
        }
    }
}

// A box gripping as a scout's tyre does slides across the block: it slows at
// the grip of the ground under it, tyre and ground combined.
TEST_F(RutBlocks, TheGroundGripsByItsMaterialsItsRoadItsSoftnessAndTheDepthOfItsMud) {
    struct Case {
        const char* what;
        uint8_t blue, green, alpha;  // alpha: mud has spread there
        int overlayMask;   // -1: no road painted on the block
        uint8_t rut;       // every sample's rut byte
        float grassFriction, dirtFriction;
        float mu;          // tyre and ground combined
    } cases[] = {
        {"firm meadow", 40, 0, 0, -1, 0, 2, 2, 0.707f},
        {"firm dirt", 0, 255, 0, -1, 0, 2, 2, 0.707f},
        {"the road painted on the block", 0, 255, 0, 255, 0, 2, 2, 0.791f},
        {"half way out to the road's verge", 0, 255, 0, 128, 0, 2, 2, 0.750f},
        {"a slick grass", 40, 0, 0, -1, 0, 1, 2, 0.5f},
        {"dirt over a slick grass", 40, 255, 0, -1, 0, 1, 2, 0.707f},
        {"soft ground dug 0.31 m without mud", 255, 210, 0, -1, 39, 2, 2, 0.707f},
        {"soft mud not yet dug", 255, 210, 255, -1, 0, 2, 2, 0.707f},
        {"soft mud dug 0.16 m", 255, 210, 255, -1, 20, 2, 2, 0.568f},
        {"soft mud dug 0.31 m", 255, 210, 255, -1, 39, 2, 2, 0.400f},
        {"soft mud dug 0.5 m", 255, 210, 255, -1, 64, 2, 2, 0.400f},
        {"half-soft mud dug 0.31 m", 111, 210, 255, -1, 39, 2, 2, 0.651f},
        {"mud in a rut of hard ground", 40, 0, 255, -1, 16, 2, 2, 0.707f},
    };
    TERRAIN_BLOCK& b = Block(0);
    ASSERT_TRUE(b.CreatePhysics());
    qmg->overlays[0].type.friction = 2.5f;
    std::vector<float> deceleration;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetGround(b, c.blue, c.green, c.alpha);
        // The ground gives nothing under the box: what it grips is all.
        qmg->materials[0].grass.IsExtrudable = qmg->materials[0].dirt.IsExtrudable = false;
        qmg->materials[0].grass.friction = c.grassFriction;
        qmg->materials[0].dirt.friction = c.dirtFriction;
        b.nOverlay = c.overlayMask < 0 ? NO_OVERLAY : 0;
        b.overlayMask.fill(uint8_t(std::max(c.overlayMask, 0)));
        pool->Block(0, 0).extrudeMap.assign(625, c.rut);
        const float surface = -0.04f - float(c.rut) / 255 * 2;

        pk::RigidBody* box = AddBody(pk::CreateBoxShape({1, 0.2f, 1}), At(0, 4, 12, surface + 0.2f), 20, LAYER_ACTOR);
        box->SetFriction(0.25f);
        Steps(10);
        box->SetLinearVelocity({8, 0, 0});
        Steps(2);
        const float before = box->GetLinearVelocity().x;
        Steps(30);
        deceleration.push_back((before - box->GetLinearVelocity().x) / (30 * kStep));
        EXPECT_NEAR(box->GetPosition().y, surface + 0.2f, 0.02f) << "on the ground";
        physicsWorld->GetWorld()->RemoveEntity(box);
    }
    // Sliding bodies slow a few percent more than mu g; against firm meadow
    // each ground slows them as its grip compares.
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_NEAR(deceleration[i] / 9.8f, cases[i].mu, 0.07f * cases[i].mu);
        const float ratio = cases[i].mu / cases[0].mu;
        EXPECT_NEAR(deceleration[i] / deceleration[0], ratio, 0.03f * ratio);
    }
}

TEST_F(RutBlocks, ARutNeverPassesItsCapAndAtTheCapNothingChanges) {
    TERRAIN_BLOCK& b = Block(1);
    const struct {
        uint8_t blue, cap;
    } grounds[] = {{0, 16}, {16, 16}, {40, 40}, {200, 200}, {255, 255}};
    for (const auto& g : grounds) {
        SCOPED_TRACE(int(g.blue));
        SetGround(b, g.blue, 0, 255);
        pool->Block(0, 1).extrudeMap.assign(625, 0);
        for (int i = 0; i < 100; ++i) b.DeformCell(MakeBlockKey(0, 1), 3, 4, 100);
        EXPECT_EQ(Rut(1, 3, 4), g.cap);
        EXPECT_FALSE(b.DeformCell(MakeBlockKey(0, 1), 3, 4, 100));
        EXPECT_EQ(Rut(1, 3, 4), g.cap);
        EXPECT_EQ(RutSum(1), g.cap);
    }
    // A rut under a wheel stops at the wheel's radius: 0.4 m is byte 51.
    SetGround(b, 255, 0, 255);
    pool->Block(0, 1).extrudeMap.assign(625, 0);
    for (int i = 0; i < 100; ++i) b.DeformCell(MakeBlockKey(0, 1), 3, 4, 100, 0.4f);
    EXPECT_EQ(Rut(1, 3, 4), 51);
    EXPECT_TRUE(b.DeformAt(At(1, 3, 4), 100, 0.4f));
    EXPECT_EQ(Rut(1, 3, 4), 51);
    // A rut in mud asks for no more; a block without rut bytes digs nothing but asks for mud.
    std::vector<MUD_SPAT_REQUEST> spats;
    pool->TakeSpatRequests(spats);
    EXPECT_EQ(spats.size(), 1u);  // the one press
    SetGround(b, 255, 0, 0);
    b.mud = nullptr;
    EXPECT_FALSE(b.DeformCell(MakeBlockKey(0, 1), 3, 4, 5));
    EXPECT_TRUE(b.DeformAt(At(1, 3, 4), 1));
    pool->TakeSpatRequests(spats);
    ASSERT_EQ(spats.size(), 1u);
    EXPECT_EQ(spats[0].z, 1);
    EXPECT_EQ(spats[0].column, 3);
    EXPECT_EQ(spats[0].row, 4);
}

// A wheel hung from a fixed frame over the seam of the two blocks (z = 64),
// half on each; its contacts with each block are counted.
class WheelOnTheSeam : public RutBlocks {
protected:
    struct Counter : pk::ContactListener {
        pk::RigidBody* wheel = nullptr;
        int touches = 0;
        void ContactPointCallback(pk::ContactPointEvent& e) override {
            if (!e.afterSolve && (e.bodies[0] == wheel || e.bodies[1] == wheel)) ++touches;
        }
    };

    void SetUp() override {
        RutBlocks::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(Block(0).CreatePhysics());
        ASSERT_TRUE(Block(1).CreatePhysics());
        pk::RigidBody* frame = AddBody(pk::CreateBoxShape({0.5f, 0.2f, 0.5f}), {32, 1.4f, 64}, 1, LAYER_NONE);
        frame->SetMotionType(pk::MotionType::Fixed);
        VEHICLE_WHEEL_DESC desc;
        desc.m_Width = 0.4f;
        desc.m_Radius = 0.5f;
        desc.m_Mass = 80;
        desc.m_Friction = 1;
        desc.m_Hardpoint = {32, 0.4f, 64};  // pressed 6 cm up by the ground
        desc.m_MinLimit = -0.3f;
        desc.m_MaxLimit = 0.3f;
        desc.m_Strength = 0.5f;
        desc.m_Damping = 2;
        ASSERT_TRUE(wheel.BuildBody(desc, frame));
        ASSERT_TRUE(wheel.BuildConstraint(desc, wheel.m_Body, frame));
        wheel.m_ParentBody = frame;
        wheel.m_Body->AddProperty(PROPERTY_OWNER_RECORD, reinterpret_cast<uint64_t>(&wheel));
        physicsWorld->GetWorld()->AddEntity(wheel.m_Body);
        physicsWorld->GetWorld()->AddConstraint(wheel.m_Constraint);
        for (int z = 0; z < 2; ++z) {
            counters[z].wheel = wheel.m_Body;
            Block(uint32_t(z)).body->AddContactListener(&counters[z]);
        }
    }
    void TearDown() override {
        physicsWorld->GetWorld()->RemoveEntity(wheel.m_Body);
        for (int z = 0; z < 2; ++z) Block(uint32_t(z)).body->RemoveContactListener(&counters[z]);
        RutBlocks::TearDown();
    }
    // One frame: the wheel's flags start clear, then the physics steps.
    void Frame(int steps, uint16_t flags = 0) {
        wheel.m_ContactFlags = flags;
        for (int z = 0; z < 2; ++z) counters[z].touches = 0;
        Steps(steps);
    }

    VEHICLE_WHEEL wheel;
    Counter counters[2];
};

TEST_F(WheelOnTheSeam, ASpinningWheelOnTwoBlocksDigsOnceAFrame) {
    // Ground that yields but has no rut bytes yet: every dig asks for mud
    // once, by its block, and the surface stays as it is under both halves.
    Block(0).mud = Block(1).mud = nullptr;
    Frame(30, VEHICLE_WHEEL::CONTACT_TERRAIN_HANDLED);  // settles without digging
    std::vector<MUD_SPAT_REQUEST> spats;
    pool->TakeSpatRequests(spats);
    ASSERT_TRUE(spats.empty());
    // Spinning on the spot at 12 rad/s: a skid of 0.4 x 6 m/s.
    int byBlock[2] = {0, 0};
    for (int frame = 0; frame < 12; ++frame) {
        wheel.m_Body->SetAngularVelocity(pm::Vec3{0, 0, -12});
        Frame(frame % 3 + 1);
        ASSERT_GT(counters[0].touches, 0) << frame;
        ASSERT_GT(counters[1].touches, 0) << frame;
        pool->TakeSpatRequests(spats);
        ASSERT_EQ(spats.size(), 1u) << frame;
        ++byBlock[spats[0].z];
        EXPECT_TRUE(wheel.m_ContactFlags & VEHICLE_WHEEL::CONTACT_TERRAIN_HANDLED);
    }
    EXPECT_EQ(byBlock[0] + byBlock[1], 12);
}

TEST_F(RutBlocks, AWheelWhoseTerrainContactsAreIgnoredFallsThrough) {
    ASSERT_TRUE(Block(0).CreatePhysics());
    pk::RigidBody* chassis = AddBody(pk::CreateBoxShape({1, 1, 1}), {0, 50, 0}, 1, LAYER_NONE);
    VEHICLE_WHEEL_DESC desc;
    desc.m_Width = 0.4f;
    desc.m_Radius = 0.5f;
    desc.m_Mass = 80;
    desc.m_Hardpoint = At(0, 12, 12, 0.6f);
    VEHICLE_WHEEL wheel;
    ASSERT_TRUE(wheel.BuildBody(desc, chassis));
    wheel.m_Body->AddProperty(PROPERTY_OWNER_RECORD, reinterpret_cast<uint64_t>(&wheel));
    physicsWorld->GetWorld()->AddEntity(wheel.m_Body);
    for (int frame = 0; frame < 60; ++frame) {
        wheel.m_ContactFlags = 0;
        Steps(1);
    }
    EXPECT_NEAR(wheel.m_Body->GetPosition().y, 0.5f - 0.04f, 0.02f);
    for (int frame = 0; frame < 60; ++frame) {
        wheel.m_ContactFlags = 0x2;
        Steps(1);
    }
    EXPECT_LT(wheel.m_Body->GetPosition().y, -2.0f);
    physicsWorld->GetWorld()->RemoveEntity(wheel.m_Body);
}

TEST_F(RutBlocks, HeavyTruckBodiesSinkIntoGroundThatYieldsAndRiverWaterDigsNothing) {
    struct Case {
        const char* what;
        uint8_t blue;
        bool inRiver;
        bool sinks;
    } cases[] = {
        {"hard ground", 40, false, false},
        {"soft ground", 255, false, true},
        {"soft ground in a river", 255, true, false},
    };
    ASSERT_TRUE(Block(0).CreatePhysics());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetGround(Block(0), c.blue, 0, 0);
        pool->Block(0, 0).extrudeMap.assign(625, 0);
        // A two-tonne truck body let down from 1 cm over the middle of the block.
        pk::RigidBody* box = AddBody(pk::CreateBoxShape({1, 0.4f, 1}), At(0, 12, 12, 0.37f), 2000,
                                     pk::GroupFilter::CalcFilterInfo(LAYER_TRUCK, 1));
        if (c.inRiver) box->AddProperty(PROPERTY_SUBSTANCE_MASK, 1);
        Steps(120);
        const float bottom = box->GetPosition().y - 0.4f;
        EXPECT_LT(pm::Vec3Length(box->GetLinearVelocity()), 0.05f);  // at rest, not falling through
        if (c.sinks) {
            // Into the rut it dug, held by its floor.
            EXPECT_GT(Rut(0, 12, 12), 25);
            EXPECT_LT(bottom, -0.2f);
            EXPECT_GT(bottom, -2.04f - 0.05f);
        } else {
            EXPECT_EQ(RutSum(0), 0);
            EXPECT_NEAR(bottom, -0.04f, 0.02f);
        }
        physicsWorld->GetWorld()->RemoveEntity(box);
        box->RemoveReference();
        bodies.pop_back();
    }
}

TEST_F(RutBlocks, ABlockLeavingThePhysicsTakesItsBodyOutFirst) {
    TERRAIN_BLOCK& b = Block(0);
    ASSERT_TRUE(b.CreatePhysics());
    pk::RigidBody* body = b.body;
    body->AddReference();  // someone still holding the body after the block let go
    const int before = physicsWorld->GetWorld()->GetNumEntities();
    qmg->blocks.GetSlot(MakeBlockKey(0, 0))->pBlock.reset();
    EXPECT_EQ(physicsWorld->GetWorld()->GetNumEntities(), before - 1);
    EXPECT_EQ(body->GetWorld(), nullptr);
    // Its shape reads nothing of the freed block.
    auto* sampler = static_cast<gravikHeightFieldShape*>(pk::GetHeightSampler(body->GetShape()));
    ASSERT_NE(sampler, nullptr);
    EXPECT_EQ(sampler->block, nullptr);
    EXPECT_EQ(sampler->GetHeight(3, 3), sampler->minHeight);
    body->RemoveReference();
}

}  // namespace
