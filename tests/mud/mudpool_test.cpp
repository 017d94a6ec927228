// The mud pool without a device: spat requests, the channel encodings, the
// wheel footprint's polygons and what the wheels get back.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <cfloat>
#include <thread>
#include <vector>

#include "mud/mudpool.h"
#include "mud/substance_action.h"
#include "tests/mud/mud_fixture.h"
#include "tests/support/stderr_capture.h"
#include "vehicles/truck_wheel_model.h"

using namespace gravik;

namespace {

constexpr float kStep = 64.0f / 24.0f;

// Spat requests where the ground gave way at a sample, served as one frame
// serves them.
class Spats : public ::testing::Test {
protected:
    void Spat(uint32_t x, int column, int row) {
        const float at[2] = {level.Block(x).MinX() + float(column) * kStep, level.Block(x).MinZ() + float(row) * kStep};
        MUDPOOL::RequestSpatMud(MakeBlockKey(x, 0), column, row, at[0], at[1], level.pool.get());
        qmtest::LogCapture quiet;  // no device: the maps are not made
        level.pool->UpdateCreateMud();
    }
    // Sub-blocks of block x with the muddy flag, as column + 4 x row.
    std::vector<int> Muddy(uint32_t x) {
        std::vector<int> out;
        for (int sz = 0; sz < 4; ++sz)
            for (int sx = 0; sx < 4; ++sx)
                if (level.Block(x).SubBlockFlags(sx, sz) & SUB_BLOCK_MUDDY) out.push_back(sx + 4 * sz);
        return out;
    }
    qmtest::MUD_LEVEL level{2};
};

TEST_F(Spats, ColumnZeroOfTheFirstBlockMarksOnlyThatBlock) {
    Spat(0, 0, 12);
    MUD_BLOCK& first = level.pool->Block(0, 0);
    ASSERT_NE(first.state, nullptr);
    EXPECT_EQ(first.extrudeMap.size(), 625u);
    EXPECT_EQ(level.Block(0).mud, &first);
    EXPECT_EQ(level.BlockMapAlpha(level.Block(0), 0, 12), 255);
    EXPECT_EQ(level.TextureAlpha(level.Block(0), 0, 12), 255);
    EXPECT_EQ(level.BlockMapAlpha(level.Block(0), 1, 12), 0);
    MUD_STAMP_BATCH* batch = level.pool->GetStampBatch(MakeBlockKey(0, 0));
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(batch->lists[MUD_STAMP_BATCH::ALPHA_MIN].vertices.size(), 8u);
    EXPECT_EQ(batch->lists[MUD_STAMP_BATCH::ALPHA_MIN].indices.size(), 30u);
    // Inner square 1 m round (0, 32): sub-block column 0, rows 1 and 2.
    EXPECT_EQ(Muddy(0), (std::vector<int>{4, 8}));

    // The neighbour is untouched: no mud, no marks, no flags.
    EXPECT_EQ(level.pool->Block(1, 0).state, nullptr);
    EXPECT_TRUE(level.pool->Block(1, 0).extrudeMap.empty());
    for (int r = 0; r < 25; ++r) EXPECT_EQ(level.BlockMapAlpha(level.Block(1), 0, r), 0);
    EXPECT_TRUE(Muddy(1).empty());
}

TEST_F(Spats, ASpatAcrossAnEdgeStampsAndFlagsBothBlocksAndTheSharedSample) {
    Spat(0, 24, 12);
    for (uint32_t x : {0u, 1u}) {
        ASSERT_NE(level.pool->Block(x, 0).state, nullptr) << x;
        MUD_STAMP_BATCH* batch = level.pool->GetStampBatch(MakeBlockKey(x, 0));
        ASSERT_NE(batch, nullptr);
        EXPECT_EQ(batch->lists[MUD_STAMP_BATCH::ALPHA_MIN].vertices.size(), 8u) << x;
    }
    EXPECT_EQ(Muddy(0), (std::vector<int>{7, 11}));
    EXPECT_EQ(Muddy(1), (std::vector<int>{4, 8}));
    // Sample 24 of the first block is sample 0 of the second.
    EXPECT_EQ(level.BlockMapAlpha(level.Block(0), 24, 12), 255);
    EXPECT_EQ(level.BlockMapAlpha(level.Block(1), 0, 12), 255);
    EXPECT_EQ(level.BlockMapAlpha(level.Block(1), 1, 12), 0);

    // The spat's polygon lands in each map where the world puts it: the
    // inner square's corner (x - 0.5 m, z - 0.5 m) of the second block lies
    // 0.5 m left of its origin.
    const MUD_STAMP_VERTEX& v = level.pool->GetStampBatch(MakeBlockKey(1, 0))->lists[0].vertices[0];
    const pm::Vec2 expected = MudMapPixel(level.Block(1), 24 * kStep - 0.5f, 12 * kStep - 0.5f);
    EXPECT_FLOAT_EQ(v.x, expected.x);
    EXPECT_LT(v.x, 0);
    EXPECT_EQ(v.color, 0x00000000u);  // alpha 0 inside
    EXPECT_EQ(level.pool->GetStampBatch(MakeBlockKey(1, 0))->lists[0].vertices[4].color, 0xFF000000u);
}

// The spat thins out over its outer half metre: whatever that reaches gets
// the spat and draws it, or the mud would end in a straight cut along a
// sub-block or block edge.
TEST_F(Spats, TheSpatsThinningEdgeReachesIntoTheNextSubBlockAndBlock) {
    const float x = level.Block(0).MinX() + 63.25f, z = level.Block(0).MinZ() + 15.25f;
    MUDPOOL::RequestSpatMud(MakeBlockKey(0, 0), 23, 5, x, z, level.pool.get());
    {
        qmtest::LogCapture quiet;
        level.pool->UpdateCreateMud();
    }
    // Full mud 0.5 m round lies in the block's last column of sub-blocks
    // and their first row; thinning mud reaches the next row and block.
    EXPECT_EQ(Muddy(0), (std::vector<int>{3, 7}));
    EXPECT_EQ(Muddy(1), (std::vector<int>{0, 4}));
    MUD_STAMP_BATCH* next = level.pool->GetStampBatch(MakeBlockKey(1, 0));
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->lists[MUD_STAMP_BATCH::ALPHA_MIN].vertices.size(), 8u);
}

TEST_F(Spats, ABlockOutsideTheInteractiveRectangleGetsNoMudAndItsSampleStaysUnmarked) {
    level.Block(0).interactive = false;
    qmtest::LogCapture log;
    Spat(0, 12, 12);
    EXPECT_TRUE(qmtest::HasLine(log, "Info,Mudpool| Trying to init mud at non-interactive block (0, 0)"));
    EXPECT_EQ(level.pool->Block(0, 0).state, nullptr);
    EXPECT_EQ(level.BlockMapAlpha(level.Block(0), 12, 12), 0);
}

TEST_F(Spats, RequestsFromManyPhysicsThreadsAllArrive) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 2000; ++i) MUDPOOL::RequestSpatMud(MakeBlockKey(uint32_t(t & 1), 0), i % 25, t, 0, 0, level.pool.get());
        });
    for (std::thread& t : threads) t.join();
    std::vector<MUD_SPAT_REQUEST> taken;
    level.pool->TakeSpatRequests(taken);
    EXPECT_EQ(taken.size(), 8000u);
}

TEST(MudChannels, EncodingsTruncateToTheRangeTheyCover) {
    struct Case {
        float height;
        uint8_t red;
    } press[] = {{-2.0f, 0}, {-3.0f, 0}, {0.55f, 255}, {1.0f, 255}, {-0.724f, 127}, {-1.0f, 100}};
    for (const Case& c : press) EXPECT_EQ(EncodePressRed(c.height), c.red) << c.height;
    // A raise is lowered by a quarter of the rut past half a metre.
    EXPECT_EQ(EncodeRaiseRed(0.3f, 0.5f), EncodePressRed(0.3f));
    EXPECT_EQ(EncodeRaiseRed(0.3f, 2.0f), EncodePressRed(0.3f - 0.375f));
    EXPECT_EQ(EncodeMudUnit(1.5f), 255);
    EXPECT_EQ(EncodeMudUnit(-0.5f), 0);
    EXPECT_EQ(EncodeMudUnit(0.5f), 127);
    EXPECT_NEAR(DecodeMudHeight(EncodePressRed(-1.0f)), -1.0f, 0.01f);
}

// One wheel footprint in the middle of a flat block: the wheel's axle along
// x, rolling along +z.
class WheelStamp : public ::testing::Test {
protected:
    MUD_STAMP_BATCH& Stamp(float radius, float width, float penetration, float speed) {
        batch.Clear();
        batch.block = &level.Block(0);
        const MUD_WHEEL_FRAME frame = MakeWheelFrame({32, 0.3f, 32}, {0, 0, 1}, {0, 1, 0});
        level.pool->StampWheel(frame, batch, radius, width, penetration, speed);
        return batch;
    }
    // The world (x, z) a stamp vertex stands for.
    static pm::Vec2 World(const MUD_STAMP_VERTEX& v) {
        const float d = 64.0f / 128;
        return {(v.x + 0.5f) * (64 + d) / 128 - d / 2, (v.y + 0.5f) * (64 + d) / 128 - d / 2};
    }
    static uint8_t Red(const MUD_STAMP_VERTEX& v) { return uint8_t(v.color >> 16); }
    static uint8_t Blue(const MUD_STAMP_VERTEX& v) { return uint8_t(v.color); }

    qmtest::MUD_LEVEL level{1};
    MUD_STAMP_BATCH batch;
};

TEST_F(WheelStamp, ASmallWheelStampsAsTheSmallestFootprint) {
    const auto small = Stamp(0.3f, 0.2f, 0.05f, 1.0f).lists;
    const std::vector<MUD_STAMP_VERTEX> press = small[MUD_STAMP_BATCH::RED_MIN].vertices;
    ASSERT_EQ(press.size(), 6u);
    EXPECT_EQ(small[MUD_STAMP_BATCH::RED_MIN].indices.size(), 18u);
    EXPECT_EQ(small[MUD_STAMP_BATCH::RED_MAX].vertices.size(), 9u);
    EXPECT_EQ(small[MUD_STAMP_BATCH::RED_MAX].indices.size(), 27u);
    EXPECT_EQ(small[MUD_STAMP_BATCH::BLUE_MAX].vertices.size(), 5u);
    EXPECT_EQ(small[MUD_STAMP_BATCH::BLUE_MAX].indices.size(), 12u);
    // Vertex 3 at (w - 0.02, -0.2R, R - 0.1) with R 0.4 and w 0.15.
    EXPECT_NEAR(World(press[3]).x, 32 + 0.13f, 1e-4f);
    EXPECT_NEAR(World(press[3]).y, 32 + 0.3f, 1e-4f);
    // Its height: 0.3 - 0.08 above flat ground.
    EXPECT_EQ(Red(press[3]), EncodePressRed(0.22f));
    // The same wheel at radius 0.4 and width 0.3 stamps alike.
    const std::vector<MUD_STAMP_VERTEX> same = Stamp(0.4f, 0.3f, 0.05f, 1.0f).lists[MUD_STAMP_BATCH::RED_MIN].vertices;
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(same[i].x, press[i].x) << i;
        EXPECT_FLOAT_EQ(same[i].y, press[i].y) << i;
        EXPECT_EQ(same[i].color, press[i].color) << i;
    }
}

TEST_F(WheelStamp, AStandingWheelRaisesNothingAndBehindItself) {
    const std::vector<MUD_STAMP_VERTEX> raise = Stamp(0.5f, 0.4f, 0.1f, 0.0f).lists[MUD_STAMP_BATCH::RED_MAX].vertices;
    ASSERT_EQ(raise.size(), 9u);
    for (const MUD_STAMP_VERTEX& v : raise) {
        EXPECT_EQ(Red(v), EncodeRaiseRed(0, 0));
        EXPECT_LT(World(v).y, 32.0f);
    }
    // Moving forward, the lip rises ahead of it: vertex 4 at k x lift.
    const std::vector<MUD_STAMP_VERTEX> moving = Stamp(0.5f, 0.4f, 0.1f, 1.0f).lists[MUD_STAMP_BATCH::RED_MAX].vertices;
    EXPECT_GT(World(moving[8]).y, 32.0f);
    EXPECT_EQ(Red(moving[4]), EncodeRaiseRed(0.18f, 0));
}

TEST_F(WheelStamp, TheMarkIsFullFromATenthOfAMetre) {
    struct Case {
        float penetration;
        uint8_t centre;
    } cases[] = {{0.1f, 255}, {0.3f, 255}, {0.05f, 127}, {0.0f, 0}};
    for (const Case& c : cases) {
        const std::vector<MUD_STAMP_VERTEX> mark = Stamp(0.5f, 0.4f, c.penetration, 1).lists[MUD_STAMP_BATCH::BLUE_MAX].vertices;
        ASSERT_EQ(mark.size(), 5u);
        EXPECT_EQ(Blue(mark[0]), c.centre) << c.penetration;
        for (int i = 1; i < 5; ++i) EXPECT_EQ(Blue(mark[size_t(i)]), 0);
    }
}

TEST_F(WheelStamp, ADeepRutStretchesTheRaise) {
    const float R = 0.5f, p = 0.2f, t = p / R, c = 0.55f;
    auto tip = [&](float rutBytes) {
        MUD_BLOCK& mud = level.pool->Block(0, 0);
        mud.width = mud.height = 25;
        mud.extrudeMap.assign(625, uint8_t(rutBytes));
        level.Block(0).mud = &mud;
        return World(Stamp(R, 0.4f, p, 1.0f).lists[MUD_STAMP_BATCH::RED_MAX].vertices[8]).y - 32;
    };
    const float z0 = (0.1f + t) * R;
    EXPECT_NEAR(tip(255), z0 + c * 1.875f, 1e-3f);  // 2 m: u = 0.875
    EXPECT_NEAR(tip(30), z0 + c, 1e-3f);            // 0.24 m: not stretched
}

// A wheel interface that keeps what it is given.
class RECORDING_WHEEL : public SUBSTANCE_OBJECT {
public:
    void AddRef() override { ++refs; }
    void Release() override { --refs; }
    float GetGroundDistance() const override { return 0; }
    void AddMudCoef(float amount) override { coef += amount; }
    void SetMudDepth(float d) override { depth = d; }
    void SetWater(float, const pm::Vec3&) override {}
    int refs = 1;
    float coef = 0, depth = -1;
};

TEST(MudCoefficient, GrowsWithSpinAndDepth) {
    struct Case {
        float spin, penetration, gain;
    } cases[] = {
        {0.5f, 0.5f, 0.0f}, {-0.5f, 0.5f, 0.0f}, {0.2f, 0.3f, 0.0f},   // |w| <= 0.5
        {2.0f, 0.01f, 0.0f},                                           // the shallowest contact
        {5.0f, 1.0f, 0.09f}, {-5.0f, 0.4f, 0.09f},                     // the most per frame
        {1.0f, 0.11f, 0.04f * 0.5f * 0.5f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(WheelMudCoefGain(c.spin, c.penetration), c.gain) << c.spin << " " << c.penetration;
    EXPECT_EQ(WheelMudCoefGain(2.0f, 0.01f), 0.0f);
}

TEST(MudCoefficient, EveryWheelContactGetsItsCoefficientAndDepth) {
    qmtest::MUD_LEVEL level{1};
    RECORDING_WHEEL shallow, deep;
    SUBSTANCE_WHEEL_CONTACT a, b;
    a.m_Wheel = &shallow;
    a.m_AngularSpeed = 3;
    a.m_Penetration = 0.01f;
    a.m_Center = {10, 0.5f, 10};
    a.m_Radius = 0.5f;
    b = a;
    b.m_Wheel = &deep;
    b.m_Penetration = 0.5f;
    b.m_Center = {40, 0.5f, 40};
    level.pool->Action()->SetContactsForTesting({a, b}, {});
    {
        qmtest::LogCapture log;  // no mud on the block: the footprints are skipped, the block named once
        level.pool->StampContacts(nullptr, 1.0f / 60);
        EXPECT_TRUE(qmtest::HasLine(log, "Info,Mudpool| Wheel 0 happened on inactive block (0, 0)"));
    }
    EXPECT_EQ(shallow.coef, 0.0f);
    EXPECT_FLOAT_EQ(shallow.depth, 0.01f);
    EXPECT_FLOAT_EQ(deep.coef, 0.09f);
    EXPECT_FLOAT_EQ(deep.depth, 0.5f);
    level.pool->Action()->ClearContacts();
    EXPECT_EQ(shallow.refs, 1);
}

// A truck standing on ground without mud for a minute names each block once,
// for its wheels and for its bodies, not once a frame.
TEST(MudCoefficient, ABlockWithoutMudIsNamedInTheLogOnce) {
    qmtest::MUD_LEVEL level{2};
    RECORDING_WHEEL front, rear;
    SUBSTANCE_WHEEL_CONTACT a;
    a.m_Wheel = &front;
    a.m_Penetration = 0.1f;
    a.m_Center = {63.5f, 0.5f, 10};  // its footprint reaches into the second block
    a.m_Radius = 0.5f;
    SUBSTANCE_WHEEL_CONTACT b = a;
    b.m_Wheel = &rear;
    b.m_Center = {10, 0.5f, 10};
    pk::Ref<pk::Shape> box(pk::CreateBoxShape({1.0f, 0.5f, 2.0f}));
    pk::RigidBodyInfo info;
    info.shape = box;
    info.mass = 2000;
    info.transform.translation = {100, 0.3f, 10};
    pk::Ref<pk::RigidBody> body(new pk::RigidBody(info));
    qmtest::LogCapture log;
    for (int frame = 0; frame < 60; ++frame) {
        SUBSTANCE_BODY_CONTACT c;
        c.m_Body = body;
        c.m_BoxMin = {-1.0f, -0.5f, -2.0f};
        c.m_BoxMax = {1.0f, 0.5f, 2.0f};
        c.m_Penetration = 0.2f;
        std::vector<SUBSTANCE_BODY_CONTACT> bodies;
        bodies.push_back(std::move(c));
        level.pool->Action()->SetContactsForTesting({a, b}, std::move(bodies));
        level.pool->StampContacts(nullptr, 1.0f / 60);
    }
    level.pool->Action()->ClearContacts();
    const auto& lines = log.Lines();
    EXPECT_EQ(qmtest::CountLines(lines, "Info,Mudpool| Wheel 0 happened on inactive block (0, 0)"), 1);
    EXPECT_EQ(qmtest::CountLines(lines, "Info,Mudpool| Wheel 0 happened on inactive block (1, 0)"), 1);
    EXPECT_EQ(qmtest::CountLines(lines, "happened on inactive block (0, 0)"), 1) << "both wheels stand on it";
    EXPECT_EQ(qmtest::CountLines(lines, "Info,Mudpool| Collision happened on inactive block (1, 0)"), 1);
    EXPECT_EQ(qmtest::CountLines(lines, "inactive block"), 3);
    // The wheels still take the ground's depth every frame.
    EXPECT_FLOAT_EQ(rear.depth, 0.1f);
}

TEST(MudBounds, NoInteractiveMudGivesABoxNothingMeets) {
    qmtest::MUD_LEVEL level{2};
    const AABB box = level.pool->GetActiveBounds();
    EXPECT_EQ(box.m_Min.x, FLT_MAX);
    EXPECT_EQ(box.m_Max.x, -FLT_MAX);
    EXPECT_EQ(box.m_Max.y, -FLT_MAX + 0.55f);
    const AABB truck({-1000, -1000, -1000}, {1000, 1000, 1000});
    EXPECT_FALSE(AABB::Intersects(box, truck));
    EXPECT_FALSE(AABB::Intersects(truck, box));

    // With mud on the second block: its box, 0.55 m over its highest sample.
    level.Block(1).maxY = 3;
    {
        qmtest::LogCapture quiet;
        ASSERT_TRUE(level.pool->AddActiveMud(MakeBlockKey(1, 0)));
    }
    const AABB one = level.pool->GetActiveBounds();
    EXPECT_EQ(one.m_Min.x, 64);
    EXPECT_EQ(one.m_Max.x, 128);
    EXPECT_FLOAT_EQ(one.m_Max.y, 3.55f);
}

TEST(MudSample, OnlyBlocksWithAMudMapAreInTheMud) {
    qmtest::MUD_LEVEL level{2};
    MUD_BLOCK& mud = level.pool->Block(1, 0);
    mud.width = mud.height = 25;
    mud.extrudeMap.assign(625, 51);  // 0.4 m everywhere
    const pm::Vec2 inside{80, 10}, first{10, 10}, outside{-1, 10};
    float h = 1, depth = 1;
    pm::Vec3 v{1, 1, 1};
    EXPECT_FALSE(MUDPOOL::SampleSubstance(inside, &h, &depth, &v, level.pool.get()));
    EXPECT_EQ(h, 0);
    EXPECT_EQ(depth, 0);
    {
        qmtest::LogCapture quiet;
        level.pool->InitBlockMud(MakeBlockKey(1, 0), false);
    }
    EXPECT_TRUE(MUDPOOL::SampleSubstance(inside, &h, &depth, &v, level.pool.get()));
    EXPECT_FLOAT_EQ(depth, 0.4f);
    EXPECT_EQ(v.y, 0);
    EXPECT_FALSE(MUDPOOL::SampleSubstance(first, &h, &depth, &v, level.pool.get()));
    EXPECT_FALSE(MUDPOOL::SampleSubstance(outside, &h, &depth, &v, level.pool.get()));
    // The rut bytes mark their sub-blocks muddy and their samples spread.
    EXPECT_EQ(level.BlockMapAlpha(level.Block(1), 7, 3), 255);
    EXPECT_TRUE(level.Block(1).SubBlockFlags(2, 3) & SUB_BLOCK_MUDDY);
}

TEST(MudSubstance, TheGameDataGivesTheMudItsResistance) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(QM_SOURCE_DIR "/media/media.xml"));
    qmtest::MUD_LEVEL level{1};
    {
        qmtest::LogCapture log;
        level.pool->LoadMudSubstanceParams(doc.child("MediaData"));
        EXPECT_TRUE(log.Lines().empty()) << log.Text();
    }
    const SUBSTANCE_PARAMS& p = level.pool->Action()->GetParams();
    EXPECT_GT(p.SubstanceFriction, 0);
    EXPECT_GT(p.LinResistance, 0);
    EXPECT_GT(p.FullPushDepth, 0);
    EXPECT_GT(p.PushResistance, 0);
    const pugi::xml_node mud = doc.child("MediaData").child("MudMaterials").child("Default");
    EXPECT_STRNE(mud.attribute("TextureMud").value(), "");
    EXPECT_STRNE(mud.attribute("TextureFlatMud").value(), "");

    // Without the element the mud keeps zero parameters, and says so.
    pugi::xml_document empty;
    empty.append_child("MediaData");
    qmtest::MUD_LEVEL other{1};
    qmtest::LogCapture log;
    other.pool->LoadMudSubstanceParams(empty.child("MediaData"));
    EXPECT_TRUE(qmtest::HasLine(log, "Mudpool| Cant load mud substance params, missing node (gravik::MUDPOOL::LoadMudSubstanceParams,768)"));
    EXPECT_EQ(other.pool->Action()->GetParams().PushResistance, 0);
}

}  // namespace
