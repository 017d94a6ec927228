// Shadow-map fitting, grain offsets and flare sizing, placement and fading
// with hand-worked numbers; the flare description's refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "engine/resources.h"
#include "engine/xml.h"
#include "render/camera.h"
#include "render/flares.h"
#include "render/renderer.h"
#include "render/shadowmap.h"
#include "tests/support/stderr_capture.h"

namespace {

// Looks for text anywhere within a captured line, so a case can give a part of the message without
// its prefix.
bool LogHas(qmtest::LogCapture& log, const std::string& text) {
    const auto& lines = log.Lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// Without a device the map makes no surfaces; the camera maths is all there is.
gravik::SHADOWMAP* NewMap(const pm::Vec3& dir) {
    // Captures what the constructor logs when it has no device to make surfaces with.
    qmtest::LogCapture quiet;
    return new gravik::SHADOWMAP(dir, 1, 32, 8, 8);
}

TEST(ShadowMapFit, StraightDownCoversTheBoxAcrossTheLight) {
    std::unique_ptr<gravik::SHADOWMAP> map(NewMap({0, -1, 0}));
    // The box is 6 x 2 x 8. Its height lies along the light and so affects neither side of the
    // map.
    map->FitToAABB(gravik::AABB({-2, 0, -3}, {4, 2, 5}));
    // Centre (1, 1, 1), eye 16 above it; looking straight down takes z as up,
    // so the map's x runs along world x (6 wide) and its y along world z (8 high).
    const pm::Vec3 eye = map->GetEye();
    EXPECT_NEAR(eye.x, 1, 1e-5);
    EXPECT_NEAR(eye.y, 17, 1e-5);
    EXPECT_NEAR(eye.z, 1, 1e-5);
    EXPECT_NEAR(map->m_OrthoWidth, 6, 1e-5);
    EXPECT_NEAR(map->m_OrthoHeight, 8, 1e-5);
    // The depth range is fixed and not fitted. With the eye 16 from the centre, this box lies at
    // depths 15 to 17, well inside 1 to 256.
    EXPECT_EQ(map->m_Near, 1.0f);
    EXPECT_EQ(map->m_Far, 256.0f);
    // An orthographic projection scales by 2 / width and 2 / height, and depth by 1 / (far - near)
    // = 1 / 255.
    EXPECT_NEAR(map->m_Projection._11, 2.0f / 6, 1e-6);
    EXPECT_NEAR(map->m_Projection._22, 2.0f / 8, 1e-6);
    EXPECT_NEAR(map->m_Projection._33, 1.0f / 255, 1e-7);
    const pm::Vec3 d = map->GetViewDirection();
    EXPECT_NEAR(d.y, -1, 1e-6);
}

TEST(ShadowMapFit, TiltedLightSeesTheCubeDiagonal) {
    // Makes (a, -a, 0) a unit vector, so the eye's distance can be worked out directly from it.
    const float a = 1.0f / std::sqrt(2.0f);
    std::unique_ptr<gravik::SHADOWMAP> map(NewMap({a, -a, 0}));
    map->FitToAABB(gravik::AABB({-1, -1, -1}, {1, 1, 1}));
    // View x is -z (2 wide); view y is (x + y) / sqrt 2, from -sqrt 2 to sqrt 2.
    EXPECT_NEAR(map->m_OrthoWidth, 2, 1e-5);
    EXPECT_NEAR(map->m_OrthoHeight, 2 * std::sqrt(2.0f), 1e-5);
    const pm::Vec3 eye = map->GetEye();
    // The cube's centre is the origin, and the eye stands 16 back against the light: -16 x 0.7071
    // = -11.31 in x and +11.31 in y.
    EXPECT_NEAR(eye.x, -16 * a, 1e-4);
    EXPECT_NEAR(eye.y, 16 * a, 1e-4);
    // Fitting again keeps the direction and only moves the eye.
    map->FitToAABB(gravik::AABB({10, 0, 0}, {12, 2, 2}));
    EXPECT_NEAR(map->GetViewDirection().x, a, 1e-5);
    EXPECT_NEAR(map->m_OrthoWidth, 2, 1e-5);
}

TEST(GrainOffsets, StepsTimesOddNumbersWrapUnsigned) {
    // The offsets are the low four bits of a product, in sixteenths. At 100 seconds, 3225 leaves 9
    // and 123123 leaves 3 when divided by 16; 9 x 3 = 27 leaves 11, hence 11 / 16.
    struct Case {
        double seconds;
        float u, v;
    } cases[] = {
        {0.0, 0, 0},
        {100.0, 11 / 16.0f, 14 / 16.0f},  // 3225 x 123123, 2702 x 321321
        // 32258 x 123123 passes 2^31: signed arithmetic would give -10/16.
        {1000.0, 6 / 16.0f, 11 / 16.0f},
    };
    for (const Case& c : cases) {
        const pm::Vec2 uv = gravik::ComputeGrainOffsets(c.seconds);
        EXPECT_FLOAT_EQ(uv.x, c.u) << c.seconds;
        EXPECT_FLOAT_EQ(uv.y, c.v) << c.seconds;
        // Guards the unsigned product: a signed overflow would show up as a negative offset.
        EXPECT_GE(uv.x, 0.0f);
    }
}

// Puts the camera where screen positions can be worked out by hand: on a 100 x 100 screen, a point
// at (x, 0, z) lands at column 50 + 50 * x / z. No device is involved.
class FlareMath : public ::testing::Test {
protected:
    void SetUp() override {
        // At the origin looking along +z, 90 degrees, square: projection scale 1.
        camera.LookAt({0, 0, 0}, {0, 0, 1}, {0, 1, 0});
        camera.SetPerspective(1.5707964f, 1.0f, 1.0f, 100.0f);
        desc.Color = pm::Color(1, 0.5f, 0.25f, 1);
        desc.Size = 2.0f;
    }
    // With an identity frame the offset is also the world position. The caller owns the returned
    // flare. The description is shared by the fixture, so its Offset keeps the last position
    // given.
    gravik::FLARE* Make(const pm::Vec3& pos) {
        desc.Offset = pos;
        return gravik::FLARE::Create(desc, pm::MatrixIdentity());
    }
    gravik::CAMERA camera;
    gravik::FLARE_DESC desc;
    gravik::FLARE_SYSTEM system;
};

TEST_F(FlareMath, ScreenSizeBlendsDayAndNightOverDistance) {
    std::unique_ptr<gravik::FLARE> flare(Make({0, 0, 10}));
    float d = 0;
    EXPECT_NEAR(system.ComputeScreenSize(flare.get(), &camera, 100, 100, &d), 20.0f, 1e-3);  // 100 x 2 / 10
    EXPECT_NEAR(d, 10.0f, 1e-5);
    // Size 2 holds at night and SizeAtDay by day. Halfway between, 0.5 x 2 + 0.5 x 0.5 = 1.25, and
    // 100 / 10 gives 10 pixels per unit.
    flare->m_Desc.SizeAtDay = 0.5f;
    system.m_DayFactor = 0.5f;
    EXPECT_NEAR(system.ComputeScreenSize(flare.get(), &camera, 100, 100, &d), 12.5f, 1e-3);  // (1 + 0.25) x 10
    // A taller than wide screen scales by the width.
    EXPECT_NEAR(system.ComputeScreenSize(flare.get(), &camera, 50, 100, &d), 6.25f, 1e-3);
    // In full daylight the size is now 0, and such a flare has to be refused as a quad, not drawn
    // as an empty one.
    flare->m_Desc.SizeAtDay = 0.0f;
    system.m_DayFactor = 1.0f;
    gravik::FLARE_VERTEX v[6];
    const float size = system.ComputeScreenSize(flare.get(), &camera, 100, 100, &d);
    EXPECT_FALSE(gravik::FLARE_SYSTEM::BuildScreenQuad(v, &camera, flare->m_vPos, size, 1, 0, 100, 100));
}

TEST_F(FlareMath, ScreenQuadPlacementAndRefusals) {
    // Six vertices make two triangles. Corner 0 is the top left, 2 the bottom right and 4 the
    // bottom left.
    gravik::FLARE_VERTEX v[6];
    // The size is half the quad's height, and the aspect ratio widens it: the centre (50, 50) with
    // 20 and 20 x 2 = 40 gives x 10 to 90 and y 30 to 70.
    ASSERT_TRUE(gravik::FLARE_SYSTEM::BuildScreenQuad(v, &camera, {0, 0, 10}, 20, 2, 0xFF102030u, 100, 100));
    EXPECT_FLOAT_EQ(v[0].x, 10);  // 50 - 20 x 2
    EXPECT_FLOAT_EQ(v[0].y, 30);
    EXPECT_FLOAT_EQ(v[2].x, 90);
    EXPECT_FLOAT_EQ(v[2].y, 70);
    EXPECT_EQ(v[4].u, 0);
    EXPECT_EQ(v[4].v, 1);
    EXPECT_EQ(v[1].color, 0xFF102030u);
    EXPECT_GT(v[0].z, 0);
    EXPECT_LT(v[0].z, 1);
    EXPECT_FALSE(gravik::FLARE_SYSTEM::BuildScreenQuad(v, &camera, {0, 0, 10}, 0.9f, 1, 0, 100, 100));  // under a pixel
    EXPECT_FALSE(gravik::FLARE_SYSTEM::BuildScreenQuad(v, &camera, {0, 0, -10}, 20, 1, 0, 100, 100));  // behind
    // The centre lands at column 50 + 50 x 10 = 550, so even the left edge at 530 is beyond the
    // screen.
    EXPECT_FALSE(gravik::FLARE_SYSTEM::BuildScreenQuad(v, &camera, {100, 0, 10}, 20, 1, 0, 100, 100));  // right of it
    // Partly on screen still counts.
    EXPECT_TRUE(gravik::FLARE_SYSTEM::BuildScreenQuad(v, &camera, {10.5f, 0, 10}, 20, 1, 0, 100, 100));
}

TEST_F(FlareMath, DirectionConeAndDistanceFade) {
    std::unique_ptr<gravik::FLARE> flare(Make({0, 0, 10}));
    // Visibility scales the colour, so 1 leaves the description's own colour: 0.5 rounds to 0x80
    // and 0.25 to 0x40.
    flare->m_fVisibility = 1.0f;
    // The size is passed by pointer and changed in place, so each result below starts from what
    // the call before left.
    float size = 10;
    EXPECT_EQ(gravik::FLARE_SYSTEM::ComputeSpriteColor(flare.get(), &camera, 10, &size), 0xFFFF8040u);
    EXPECT_EQ(size, 10);
    flare->m_Desc.DirectionAngle = 30 * 0.017453292f;
    flare->m_vDir = {0, 0, -1};  // facing the camera
    EXPECT_EQ(gravik::FLARE_SYSTEM::ComputeSpriteColor(flare.get(), &camera, 10, &size), 0xFFFF8040u);
    EXPECT_NEAR(size, 10, 1e-4);
    flare->m_vDir = {1, 0, -1};  // 45 degrees off: half size, black
    // The cone is 30 degrees and the camera 45 off its axis, so no light is left. The colour goes
    // black while alpha stays full.
    EXPECT_EQ(gravik::FLARE_SYSTEM::ComputeSpriteColor(flare.get(), &camera, 10, &size), 0xFF000000u);
    EXPECT_NEAR(size, 5, 1e-4);
    // An angle of 0 switches the cone off. The direction still points 45 degrees away, yet the
    // next colours are not black.
    flare->m_Desc.DirectionAngle = 0;
    flare->m_Desc.AttenStart = 5;
    flare->m_Desc.AttenInvRange = 1.0f / 10;  // end 15: halfway at 10
    flare->m_fVisibility = 0.5f;
    // Distance leaves (15 - 10) / 10 = 0.5 and visibility another 0.5, together a quarter: 0xFF,
    // 0x80 and 0x40 become 0x40, 0x20 and 0x10.
    EXPECT_EQ(gravik::FLARE_SYSTEM::ComputeSpriteColor(flare.get(), &camera, 10, &size), 0xFF402010u);
    // Past the end of the range the factor stops at 0; unclamped, (15 - 20) / 10 would be
    // negative.
    EXPECT_EQ(gravik::FLARE_SYSTEM::ComputeSpriteColor(flare.get(), &camera, 20, &size), 0xFF000000u);
}

TEST(FlareDesc, ReadsAndRefusesWithTheirMessages) {
    // The inverse range is 1 / (AttenEnd - AttenStart), so 10 to 30 gives 1 / 20. An end at or
    // before the start gives 0, which stands for no distance fade, and the flare is still
    // accepted.
    struct Case {
        const char* xml;
        bool ok;
        float invRange;
        const char* message;  // null: none expected
    } cases[] = {
        {R"x(<Flare Color="(255; 255; 255)" Size="0.5" AttenStart="10" AttenEnd="30"/>)x", true, 1.0f / 20, nullptr},
        {R"x(<Flare Color="(255; 255; 255)" Size="0.5" AttenStart="10" AttenEnd="10"/>)x", true, 0.0f,
         "Incorrect AttenEnd = 10.00 (AttenStart = 10.00)"},
        {R"x(<Flare Color="(255; 255; 255)" Size="0.5" AttenStart="10" AttenEnd="4"/>)x", true, 0.0f,
         "Incorrect AttenEnd = 4.00 (AttenStart = 10.00)"},
        {R"x(<Flare Color="(255; 255; 255)" Size="0.5" AttenStart="10"/>)x", true, 0.0f,
         "Ignoring AttenStart because of missing AttenEnd"},
        {R"x(<Flare Color="(255; 255; 255; 128)" Size="0.5"/>)x", true, 0.0f, "Flare color's alpha ignored"},
        {R"x(<Flare Size="0.5"/>)x", false, 0.0f, "Cant read Color"},
        {R"x(<Flare Color="(255; 255; 255)"/>)x", false, 0.0f, "Cant read Size"},
        {R"x(<Flare Color="(255; 255; 255)" Size="0.00001"/>)x", false, 0.0f, nullptr},
        // Where it sits on its frame and where it shines: a bad one is the default.
        {R"x(<Flare Color="(255; 255; 255)" Size="0.5" Offset="(0; -inf; 0)"/>)x", true, 0.0f,
         "Class| a class file: Flare Offset '(0; -inf; 0)' is not a vector within 100, using (0; 0; 0)"},
        {R"x(<Flare Color="(255; 255; 255)" Size="0.5" Offset="(1e30; 0; 0)"/>)x", true, 0.0f,
         "Class| a class file: Flare Offset '(1e30; 0; 0)' is not a vector within 100, using (0; 0; 0)"},
        {R"x(<Flare Color="(255; 255; 255)" Size="0.5" Direction="(nan; 0; 0)"/>)x", true, 0.0f,
         "Class| a class file: Flare Direction '(nan; 0; 0)' is not a vector within 1000, using (0; 1; 0)"},
    };
    for (const Case& c : cases) {
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(c.xml));
        gravik::FLARE_DESC desc;
        // The capture has to exist before ReadDesc runs. No class file is named in this test, so
        // the messages carry the general words "a class file".
        qmtest::LogCapture log;
        EXPECT_EQ(gravik::FLARE::ReadDesc(doc.first_child(), &desc), c.ok) << c.xml;
        // After a refusal the description is not looked at.
        if (c.ok) {
            EXPECT_FLOAT_EQ(desc.AttenInvRange, c.invRange) << c.xml;
            // No row gives a valid Offset or Direction, so the defaults are expected throughout,
            // also where a bad value was replaced.
            EXPECT_EQ(desc.Offset, pm::Vec3(0, 0, 0)) << c.xml;
            EXPECT_EQ(desc.Direction, pm::Vec3(0, 1, 0)) << c.xml;
        }
        // A null message leaves the log unchecked for that row.
        if (c.message) {
            EXPECT_TRUE(LogHas(log, c.message)) << c.xml;
        }
    }
    pugi::xml_document doc;
    // Degrees in the file become radians, and the direction is brought to length 1, so (0; 0; 2)
    // reads as z = 1. QueryScale is not given and takes its default.
    doc.load_string(R"x(<Flare Color="(255; 255; 255)" Size="0.5" DirectionAngle="90" Direction="(0; 0; 2)"/>)x");
    gravik::FLARE_DESC desc;
    ASSERT_TRUE(gravik::FLARE::ReadDesc(doc.first_child(), &desc));
    EXPECT_NEAR(desc.DirectionAngle, 1.5707964f, 1e-5);
    EXPECT_FLOAT_EQ(desc.Direction.z, 1.0f);
    EXPECT_FLOAT_EQ(desc.QueryScale, 0.1f);
}

// A flare's numbers from a hostile class file: each bad one takes its default
// (a flare of no sensible size is none) in one line naming the file.
TEST(FlareDesc, BadNumbersTakeTheirDefaultsInOneLine) {
    constexpr float kDeg = 0.017453292f;
    // The initialisers repeat the good attributes that the loop adds to the XML, so a row lists
    // values just as far as the field its bad number changes. AttenStart="-5", for instance, falls
    // back to 0, which also turns the inverse range into 1 / (30 - 0).
    struct Case {
        const char* attributes;
        const char* line;
        bool ok = true;
        float aspect = 2, size = 0.5f, sizeAtDay = 0.2f, occlusion = -0.1f, start = 10, invRange = 1.0f / 20,
              angle = 30 * kDeg;
    } cases[] = {
        {R"x(AspectRatio="0")x", "Flare AspectRatio '0' is not a number in 0.001..1000, using 1", true, 1},
        {R"x(AspectRatio="inf")x", "Flare AspectRatio 'inf' is not a number in 0.001..1000, using 1", true, 1},
        {R"x(Size="nan")x", "Flare Size 'nan' is not a number in 0..100, refused", false},
        {R"x(Size="-0.5")x", "Flare Size '-0.5' is not a number in 0..100, refused", false},
        {R"x(Size="1e30")x", "Flare Size '1e30' is not a number in 0..100, refused", false},
        {R"x(SizeAtDay="inf")x", "Flare SizeAtDay 'inf' is not a number in -100..100, using -1", true, 2, 0.5f, -1},
        {R"x(OcclusionOffset="-1e30")x", "Flare OcclusionOffset '-1e30' is not a number in -100..100, using -0.06", true,
         2, 0.5f, 0.2f, -0.06f},
        {R"x(AttenStart="-5")x", "Flare AttenStart '-5' is not a number in 0..10000, using 0", true, 2, 0.5f, 0.2f,
         -0.1f, 0, 1.0f / 30},
        {R"x(AttenStart="0" AttenEnd="nan")x", "Flare AttenEnd 'nan' is not a number in 0..10000, using 0", true, 2,
         0.5f, 0.2f, -0.1f, 0, 0},
        {R"x(DirectionAngle="nan")x", "Flare DirectionAngle 'nan' is not a number in 0..180, using 0", true, 2, 0.5f,
         0.2f, -0.1f, 10, 1.0f / 20, 0},
        {R"x(DirectionAngle="-30")x", "Flare DirectionAngle '-30' is not a number in 0..180, using 0", true, 2, 0.5f,
         0.2f, -0.1f, 10, 1.0f / 20, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        // The bad numbers first: pugixml keeps the first of two same-named attributes.
        const std::string xml = std::string("<Flare Color=\"(255; 255; 255)\" ") + c.attributes +
                                R"x( AspectRatio="2" Size="0.5" SizeAtDay="0.2" OcclusionOffset="-0.1")x"
                                R"x( AttenStart="10" AttenEnd="30" DirectionAngle="30"/>)x";
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(xml.c_str()));
        gravik::FLARE_DESC desc;
        qmtest::LogCapture log;
        // Declared outside the inner block because the result is checked after the class file's
        // scope has ended.
        bool ok = false;
        {
            // While this object lives, messages name its path in place of the general words.
            gravik::XML_CLASS_FILE file("classes/trucks/scout.xml");
            ok = gravik::FLARE::ReadDesc(doc.first_child(), &desc);
        }
        // The whole log is compared, so a second complaint about the same number fails as surely
        // as a missing one.
        EXPECT_EQ(log.Lines(), std::vector<std::string>{std::string("Class| classes/trucks/scout.xml: ") + c.line});
        EXPECT_EQ(ok, c.ok);
        // A refused flare has no values to compare, and a wrong result was already reported above.
        if (!ok || !c.ok) continue;
        EXPECT_EQ(desc.AspectRatio, c.aspect);
        EXPECT_EQ(desc.Size, c.size);
        EXPECT_EQ(desc.SizeAtDay, c.sizeAtDay);
        EXPECT_EQ(desc.OcclusionOffset, c.occlusion);
        EXPECT_EQ(desc.AttenStart, c.start);
        // The last two values are computed, from a division and from degrees, and so are compared
        // with a tolerance; the ones above are read as they stand.
        EXPECT_FLOAT_EQ(desc.AttenInvRange, c.invRange);
        EXPECT_FLOAT_EQ(desc.DirectionAngle, c.angle);
    }
}

TEST(Renderer, PostChainRunsWhenAnyOfItsInputsIsActive) {
    // Made without a device: the two questions asked here depend on plain settings alone.
    gravik::RENDERER renderer;
    EXPECT_FALSE(renderer.IsPostProcessActive());
    EXPECT_EQ(renderer.GetPostFlags(), 0u);
    // A row changes one setting. Fade, brightness and contrast start the chain without a flag of
    // their own, while grain and vignette each add the flag that asks for their step.
    struct Case {
        void (*set)(gravik::RENDERER&);
        uint32_t flags;
    } cases[] = {
        {[](gravik::RENDERER& r) { r.m_Fade = 0.5f; }, 0},
        {[](gravik::RENDERER& r) { r.m_Brightness = 0.1f; }, 0},
        {[](gravik::RENDERER& r) { r.m_Contrast = 1.2f; }, 0},
        {[](gravik::RENDERER& r) { r.m_GrainStrength = 0.3f; }, gravik::POSTPROCESS_FILM_GRAIN},
        {[](gravik::RENDERER& r) { r.m_VignetteStrength = 0.3f; }, gravik::POSTPROCESS_VIGNETTE},
    };
    for (const Case& c : cases) {
        // A fresh renderer for each row, so the setting under test is the one active input.
        gravik::RENDERER r;
        c.set(r);
        EXPECT_TRUE(r.IsPostProcessActive());
        EXPECT_EQ(r.GetPostFlags(), c.flags);
    }
    // Only a bound grading volume makes the compose sample one.
    auto* lut = new gravik::RESOURCE_TEXTURE(nullptr);
    {
        gravik::RENDERER r;
        // One bound volume is enough, even with a null second one and a factor of 0.
        r.SetGradingTextures(lut, nullptr, 0.0f);
        EXPECT_TRUE(r.IsPostProcessActive());
        EXPECT_EQ(r.GetPostFlags(), gravik::POSTPROCESS_GRADING);
    }
    // Released after the block, so the renderer that was given the texture is already gone.
    lut->Release();
}

}  // namespace
