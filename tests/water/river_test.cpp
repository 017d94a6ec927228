// Rivers as they are built: which curves and widths are refused and with
// what message, how many segments, width units and strips a river gets,
// where its banks lie, the waves, and the strips' levels of detail.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/xml.h"
#include "platform/app/app.h"
#include "tests/support/stderr_capture.h"
#include "water/river.h"
#include "water/water_system.h"

namespace {

using gravik::RIVER;
using gravik::WATER_SYSTEM;

constexpr const char* kMaterials = R"(<MediaData><RiverMaterials>
    <Default Flow="0.25" Waves="0.3" OpacityMin="0.2" OpacityMax="0.9">
        <Substance SubstanceFriction="0.15" LinResistance="1.5" FullPushDepth="1" PushResistance="2"/>
    </Default>
    <Default Flow="0.5" Waves="0.3" OpacityMin="0.2" OpacityMax="0.9">
        <Substance SubstanceFriction="0.15" LinResistance="3" FullPushDepth="1" PushResistance="2"/>
    </Default>
    <Still Flow="0" Waves="0" OpacityMin="0.2" OpacityMax="0.9"><Substance LinResistance="1"/></Still>
</RiverMaterials></MediaData>)";

class Rivers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(media.load_string(kMaterials));
        water = std::make_unique<WATER_SYSTEM>();
        qmtest::LogCapture quiet;  // the materials' missing textures and colours
        water->LoadMaterials(media.child("MediaData"));
    }
    void TearDown() override {
        rivers.clear();
        water.reset();
    }
    // A straight river along +x from the origin, length metres long and width wide.
    RIVER* Straight(float length, float width, const char* material = "Default") {
        return Build(material, {{0, 1, 0}, {length, 1, 0}}, {width, width});
    }
    RIVER* Build(const char* material, const std::vector<pm::Vec3>& nodes, const std::vector<float>& widths) {
        RIVER* r = RIVER::Create(water.get(), nullptr, material, nodes, widths, 500);
        if (r) rivers.emplace_back(r);
        return r;
    }

    pugi::xml_document media;
    std::unique_ptr<WATER_SYSTEM> water;
    std::vector<std::unique_ptr<RIVER>> rivers;
};

TEST_F(Rivers, TheSecondMaterialOfANameWinsAndItsRiversTakeItsResistance) {
    ASSERT_EQ(water->Materials().size(), 2u);
    RIVER* r = Straight(100, 10);
    ASSERT_NE(r, nullptr);
    EXPECT_FLOAT_EQ(r->Material()->flow, 0.5f);
    EXPECT_FLOAT_EQ(r->Action()->GetParams().LinResistance, 3.0f);
    ASSERT_EQ(water->Rivers().size(), 1u);
    EXPECT_EQ(water->Rivers()[0], r);
    rivers.clear();
    EXPECT_TRUE(water->Rivers().empty()) << "a river leaves the list when it goes";
}

TEST_F(Rivers, BadCurvesAndWidthsAreRefusedWithTheRealLimits) {
    struct Case {
        std::vector<pm::Vec3> nodes;
        std::vector<float> widths;
        const char* material;
        const char* message;  // null: accepted
    } cases[] = {
        {{{0, 0, 0}}, {10}, "Default", "River| Incorrect river nodes data (1 / 1)"},
        {{{0, 0, 0}, {100, 0, 0}}, {10, 10, 10}, "Default", "River| Incorrect river nodes data (2 / 3)"},
        {{{0, 0, 0}, {7.9f, 0, 0}}, {10, 10}, "Default", "River| Too short river curve 7.90 (minimum length is 8.00)"},
        {{{0, 0, 0}, {8.1f, 0, 0}}, {10, 10}, "Default", nullptr},
        {{{0, 0, 0}, {263, 0, 0}}, {10, 10}, "Default", nullptr},
        {{{0, 0, 0}, {264, 0, 0}}, {10, 10}, "Default", "River| Too long river curve 264.00 (maximum length is 264.00)"},
        {{{0, 0, 0}, {100, 0, 0}}, {71.9f, 10}, "Default", nullptr},
        {{{0, 0, 0}, {100, 0, 0}}, {10, 72}, "Default", "River| Too wide river 72.00 (maximum width is 72.00)"},
        {{{0, 0, 0}, {100, 0, 0}}, {10, 10}, "Lava", "River| Cant find river material."},
        {{{0, 0, 0}, {100, 0, 0}}, {-1, 10}, "Default", "River| Incorrect river width at 0.00 (-1.00)."},
        // Far past the limits: refused before the length or width is rounded to a count.
        {{{0, 0, 0}, {5.7e10f, 0, 0}}, {10, 10}, "Default", "River| Too long river curve 57000001536.00"},
        {{{0, 0, 0}, {7.2e17f, 0, 0}}, {10, 10}, "Default", "River| Too long river curve"},
        {{{0, 0, 0}, {3e38f, 0, 3e38f}}, {10, 10}, "Default", "River| Incorrect river curve length inf"},
        {{{0, 0, 0}, {NAN, 0, 0}}, {10, 10}, "Default", "River| Too short river curve 0.00"},
        {{{0, 0, 0}, {100, 0, 0}}, {10, INFINITY}, "Default", "River| Too wide river inf"},
        {{{0, 0, 0}, {100, 0, 0}}, {1e12f, 10}, "Default", "River| Too wide river"},
    };
    for (const Case& c : cases) {
        qmtest::LogCapture log;
        RIVER* r = Build(c.material, c.nodes, c.widths);
        if (!c.message) {
            EXPECT_NE(r, nullptr) << c.nodes.back().x;
            continue;
        }
        EXPECT_EQ(r, nullptr) << c.message;
        EXPECT_TRUE(qmtest::HasLine(log, c.message)) << log.Text();
    }
    EXPECT_EQ(water->Rivers().size(), 3u) << "only the accepted ones are listed";
}

TEST_F(Rivers, AWildNodeWidthIsRefusedBeforeItsSplineSwingsIntoMillionsOfStrips) {
    // Three nodes within a fifth of a millimetre, then two far on: the width
    // spline between the close ones is steep enough that one bad width there
    // swings the samples 16 m on to hundreds of kilometres (a million strips).
    const std::vector<pm::Vec3> crowded = {
        {0, 1, 0}, {0.00011f, 1, 0}, {0.00022f, 1, 0}, {50.00022f, 1, 0}, {60.00022f, 1, 0}};
    const float huge = 3e38f;
    struct Case {
        std::vector<float> widths;
        const char* message;
    } cases[] = {
        {{15.6f, -8256, 1e-30f, 1e-30f, 23.9f}, "River| Incorrect river width -8256.00 at node 1 (the widest is 72.00)"},
        {{15.6f, -6.2e26f, 1e-30f, 1e-30f, 23.9f}, "River| Incorrect river width -620000012"},
        {{15.6f, 20, NAN, 20, 23.9f}, "River| Incorrect river width nan at node 2"},
        {{15.6f, 20, 20, -INFINITY, 23.9f}, "River| Incorrect river width -inf at node 3"},
        {{15.6f, -72, 20, 20, 23.9f}, "River| Incorrect river width -72.00 at node 1"},
        {{15.6f, 20, INFINITY, 20, 23.9f}, "River| Too wide river inf"},
        {{15.6f, huge, 20, 20, 23.9f}, "River| Too wide river 3"},
        {{0, 0, 0, 0, 0}, "River| Incorrect river width at 0.00 (0.00)."},
        // Every node within the limits, and still the spline overshoots past them.
        {{60, 10, 60, 60, 60}, "River| Too wide river at 16.00 ("},
        {{15.6f, -20, 20, 20, 23.9f}, "River| Too wide river at 16.00 ("},
    };
    for (const Case& c : cases) {
        qmtest::LogCapture log;
        EXPECT_EQ(Build("Default", crowded, c.widths), nullptr) << c.message;
        EXPECT_TRUE(qmtest::HasLine(log, c.message)) << log.Text();
        EXPECT_EQ(log.Lines().size(), 1u) << log.Text();
    }
    EXPECT_TRUE(water->Rivers().empty());

    // Spaced out, the same nodes make a river 60 m long with 4 segments.
    const std::vector<pm::Vec3> spaced = {{0, 1, 0}, {15, 1, 0}, {30, 1, 0}, {45, 1, 0}, {60, 1, 0}};
    RIVER* r = Build("Default", spaced, {15.6f, 20, 30, 20, 23.9f});
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Segments().size(), 4u);
    EXPECT_EQ(r->Strips().size(), 6u);
}

TEST_F(Rivers, AValidRiverKeepsItsStripsUpToTheWidestAllowed) {
    // 160 m, widening evenly from 10 to 70 m: the samples 16 m apart are
    // 10, 16, 22 ... 70 m wide, and each segment has a strip per 16 m of its
    // wider end, rounded.
    RIVER* r = Build("Default", {{0, 0, 0}, {160, 0, 0}}, {10, 70});
    ASSERT_NE(r, nullptr);
    const uint32_t expected[] = {1, 1, 2, 2, 3, 3, 3, 4, 4, 4};
    ASSERT_EQ(r->Segments().size(), std::size(expected));
    size_t strip = 0;
    for (size_t i = 0; i < std::size(expected); ++i) {
        const gravik::RIVER_SEGMENT& s = r->Segments()[i];
        EXPECT_EQ(s.stripCount, expected[i]) << i;
        for (uint32_t k = 0; k < s.stripCount; ++k, ++strip) {
            ASSERT_LT(strip, r->Strips().size());
            EXPECT_EQ(r->Strips()[strip].segment, &s);
            EXPECT_FLOAT_EQ(r->Strips()[strip].offset, float(k) - float(s.stripCount) / 2);
        }
    }
    EXPECT_EQ(r->Strips().size(), 27u);
    EXPECT_EQ(r->MapHeight(), 4 * gravik::RIVER_MAP_TEXELS);
    // The longest and widest river there may be has every strip it may have.
    RIVER* widest = Straight(263, 71.9f);
    ASSERT_NE(widest, nullptr);
    EXPECT_EQ(widest->Strips().size(), size_t(gravik::RIVER_MAX_STRIPS));
}

TEST_F(Rivers, AMapThatCannotBeRebuiltAfterADeviceResetIsReported) {
    RIVER* r = Straight(100, 10);
    ASSERT_NE(r, nullptr);
    r->device = nullptr;
    qmtest::LogCapture log;
    EXPECT_EQ(r->OnResetDevice(nullptr, {}), 0) << "the next frame tries again";
    EXPECT_TRUE(qmtest::HasLine(log, "River| Cant rebuild the river map")) << log.Text();
    EXPECT_TRUE(r->MapBytes().empty());
}

TEST_F(Rivers, SegmentsWidthUnitsStripsAndTheMapSize) {
    struct Case {
        float length, width;
        size_t segments;
        uint32_t units, strips;
    } cases[] = {
        {100, 6, 6, 1, 1},      // rnd(0.375) is 0, taken as 1
        {100, 10, 6, 1, 1},
        {263, 40, 16, 3, 3},
        {50, 71.9f, 3, 4, 4},
    };
    for (const Case& c : cases) {
        RIVER* r = Straight(c.length, c.width);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->Segments().size(), c.segments) << c.length;
        EXPECT_EQ(r->MapWidth(), 32 * c.segments);
        EXPECT_EQ(r->MapHeight(), 32 * c.units);
        EXPECT_FLOAT_EQ(r->AlongScale(), c.length / 16);
        EXPECT_FLOAT_EQ(r->AcrossScale(), float(c.units));
        EXPECT_EQ(r->Strips().size(), c.segments * c.strips);
        for (const gravik::RIVER_SEGMENT& s : r->Segments()) EXPECT_EQ(s.stripCount, c.strips);
        EXPECT_EQ(r->Samples().points.size(), size_t(c.length) + 1);
    }
}

TEST_F(Rivers, AStraightRiverHasOneQuadASegmentBetweenBanksHalfItsWidthAside) {
    RIVER* r = Build("Default", {{0, 2, 0}, {50, 2, 0}, {100, 2, 0}}, {10, 10, 10});
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->Segments().size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        const gravik::RIVER_SEGMENT& s = r->Segments()[i];
        ASSERT_EQ(s.quads.size(), 1u);
        const gravik::RIVER_QUAD& q = s.quads[0];
        // Left bank at -z (the curve's side direction is tangent x up), right at +z.
        const float x0 = 16.0f * float(i), x1 = x0 + 16;
        const pm::Vec3 expected[4] = {{x0, 2, -5}, {x0, 2, 5}, {x1, 2, -5}, {x1, 2, 5}};
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(q.corners[k].x, expected[k].x, 1e-3f) << i << " " << k;
            EXPECT_NEAR(q.corners[k].z, expected[k].z, 1e-3f) << i << " " << k;
            EXPECT_NEAR(q.corners[k].y, 2, 1e-3f);
        }
        EXPECT_NEAR(s.boxMin.y, 1, 1e-3f);
        EXPECT_NEAR(s.boxMax.y, 3, 1e-3f);
        // The centres before and after, mirrored at the ends.
        EXPECT_NEAR(s.centers[0].x, i == 0 ? -16 : x0 - 16, 1e-3f);
        EXPECT_NEAR(s.centers[3].x, i == 5 ? 112 : x1 + 16, 1e-3f);
        EXPECT_FLOAT_EQ(r->Strips()[i].offset, -0.5f);
    }
}

TEST_F(Rivers, ATurnTighterThanHalfTheWidthIsSplitIntoQuadsAcrossTheFullWidth) {
    // A half circle of radius 10 m, 30 m wide: the banks of a single quad would
    // fall more than half a metre short of the width in the middle.
    std::vector<pm::Vec3> nodes;
    std::vector<float> widths;
    for (int i = 0; i <= 8; ++i) {
        const float a = 3.14159265f * float(i) / 8;
        nodes.push_back({10 * std::cos(a), 0, 10 * std::sin(a)});
        widths.push_back(30);
    }
    RIVER* r = Build("Default", nodes, widths);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->Segments().size(), 2u);
    for (const gravik::RIVER_SEGMENT& s : r->Segments()) {
        EXPECT_GE(s.quads.size(), 2u);
        EXPECT_LE(s.quads.size(), gravik::RIVER_MAX_QUADS);
        // Consecutive quads share their edge; every edge spans the full width.
        for (size_t k = 0; k < s.quads.size(); ++k) {
            const gravik::RIVER_QUAD& q = s.quads[k];
            EXPECT_NEAR(pm::Vec3Length(q.corners[1] - q.corners[0]), 30, 1e-3f);
            EXPECT_NEAR(pm::Vec3Length(q.corners[3] - q.corners[2]), 30, 1e-3f);
            if (k == 0) continue;
            EXPECT_NEAR(pm::Vec3Length(q.corners[0] - s.quads[k - 1].corners[2]), 0, 1e-4f);
            EXPECT_NEAR(pm::Vec3Length(q.corners[1] - s.quads[k - 1].corners[3]), 0, 1e-4f);
        }
    }
    // A gentle bend of the same river keeps one quad a segment.
    for (pm::Vec3& n : nodes) n = n * 6.0f;
    RIVER* gentle = Build("Default", nodes, widths);
    ASSERT_NE(gentle, nullptr);
    for (const gravik::RIVER_SEGMENT& s : gentle->Segments()) EXPECT_EQ(s.quads.size(), 1u);
}

TEST_F(Rivers, TheWidthPastTheNodesKeepsTheLastWidth) {
    // The samples run 8 m past the last node (rnd(120 / 16) = 8 segments):
    // the width curve's slope there would give a negative width.
    RIVER* r = Build("Default", {{0, 0, 0}, {60, 0, 0}, {120, 0, 0}}, {2, 40, 2});
    ASSERT_NE(r, nullptr);
    const gravik::RIVER_QUAD& last = r->Segments().back().quads.back();
    EXPECT_NEAR(pm::Vec3Length(last.corners[3] - last.corners[2]), 2, 1e-3f);
}

// A hostile material's numbers: flow and waves push whatever wades in, so
// none that is not finite, out of reach or not read whole is taken; each
// takes its default in one line naming media.xml.
TEST(RiverMaterial, BadNumbersTakeTheirDefaultsInOneLine) {
    struct Case {
        const char* attributes;
        const char* line;
        float gravik::RIVER_MATERIAL::*field;
        float value;
    };
    using M = gravik::RIVER_MATERIAL;
    const Case cases[] = {
        {"Flow=\"nan\"", "Flow 'nan' is not a number in -10..10, using 0", &M::flow, 0},
        {"Flow=\"-inf\"", "Flow '-inf' is not a number in -10..10, using 0", &M::flow, 0},
        {"Flow=\"1e30\"", "Flow '1e30' is not a number in -10..10, using 0", &M::flow, 0},
        {"Flow=\"0.5abc\"", "Flow '0.5abc' does not read as a number in -10..10, using 0", &M::flow, 0},
        {"Waves=\"inf\"", "Waves 'inf' is not a number in 0..10, using 0", &M::waves, 0},
        {"Waves=\"-0.3\"", "Waves '-0.3' is not a number in 0..10, using 0", &M::waves, 0},
        {"OpacityMin=\"nan\"", "OpacityMin 'nan' is not a number in 0..1, using 0", &M::opacityMin, 0},
        {"OpacityMax=\"1e30\"", "OpacityMax '1e30' is not a number in 0..1, using 1", &M::opacityMax, 1},
        {"OpacityMax=\"0.9 0.1\"", "OpacityMax '0.9 0.1' does not read as a number in 0..1, using 1", &M::opacityMax,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The bad number first: pugixml keeps the first of two same-named attributes.
        const std::string xml = std::string("<MediaData><RiverMaterials><Default ") + c.attributes +
                                " Flow=\"0.25\" Waves=\"0.3\" OpacityMin=\"0.2\" OpacityMax=\"0.9\"/>"
                                "</RiverMaterials></MediaData>";
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(xml.c_str()));
        WATER_SYSTEM water;
        qmtest::LogCapture log;
        {
            gravik::XML_CLASS_FILE file("media.xml");
            water.LoadMaterials(doc.child("MediaData"));
        }
        std::vector<std::string> bad;
        for (const std::string& line : log.Lines())
            if (line.find("media.xml:") != std::string::npos) bad.push_back(line);
        EXPECT_EQ(bad, std::vector<std::string>{std::string("Class| media.xml: Default ") + c.line});
        ASSERT_EQ(water.Materials().size(), 1u);
        const M& m = *water.Materials()[0].material;
        EXPECT_EQ(m.*c.field, c.value);
        // The others still read.
        EXPECT_FLOAT_EQ(c.field == &M::flow ? m.waves : m.flow, c.field == &M::flow ? 0.3f : 0.25f);
    }
}

TEST(RiverWave, FollowsItsFormula) {
    struct Case {
        float a, b, t;
    } cases[] = {{0, 0, 0}, {0.25f, 0, 0}, {1.3f, -0.4f, 2.5f}, {3.7f, 0.5f, 10}};
    for (const Case& c : cases) {
        float h = 0, second = 0;
        pm::Vec2 v;
        gravik::RiverWave(c.a, c.b, c.t, &h, &second, &v);
        const double angle = 2.0 * c.t + 512 + 16.0 * c.a - 8.0 * c.b * c.b;
        double g = std::fmod(512 - 4.0 * c.a + c.b, 2.0);
        const double q = g <= 1 ? g : 2 - g;
        EXPECT_NEAR(h, q * q * std::sin(angle), 1e-3);
        EXPECT_NEAR(second, q * q * std::cos(angle), 1e-3);
        EXPECT_NEAR(v.x, q * q * std::sin(angle - 3.926991), 1e-3);
        EXPECT_NEAR(v.y, q * q * std::sin(angle - 3.14159265), 1e-3);
    }
}

TEST(RiverStripLod, FallsOneLevelEvery24Metres) {
    struct Case {
        float dist;
        int lm;
        uint16_t lod;
    } cases[] = {{-50, 6, 6}, {0, 6, 6}, {11.9f, 6, 6}, {12, 6, 5}, {36, 6, 4}, {132, 6, 0}, {500, 6, 0},
                 {0, 5, 5},   {12, 5, 4}};
    for (const Case& c : cases) EXPECT_EQ(gravik::RiverStripLod(c.dist, c.lm), c.lod) << c.dist;
}

}  // namespace
