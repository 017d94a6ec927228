#include "engine/utils.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <string>

#include "platform/math/vertex_element.h"
#include "tests/support/temp_vfs.h"

using gravik::PARAMETER_FLOAT;

namespace {

PARAMETER_FLOAT Move(float from, float to, float duration, int32_t curve) {
    PARAMETER_FLOAT p;
    p.m_Value = p.m_Start = from;
    p.m_Target = to;
    p.m_Duration = duration;
    p.m_Curve = curve;
    return p;
}

}  // namespace

TEST(ParameterFloat, DefaultIsIdle) {
    PARAMETER_FLOAT p;
    EXPECT_EQ(p.m_Value, 0);
    EXPECT_EQ(p.m_Duration, 3.4028235e38f);
    EXPECT_EQ(p.m_Curve, gravik::PARAMETER_FLOAT_CURVE_NONE);
    p.m_Value = 7;
    p.m_Target = 3;
    p.Update(100);
    EXPECT_EQ(p.m_Value, 7);
    EXPECT_EQ(p.m_Elapsed, 0);
}

TEST(ParameterFloat, CurvesAtAQuarterOfTheWay) {
    // From 0 to 4 over 1 s, read after 0.25 s.
    struct Case {
        int32_t curve;
        float want;
    };
    const Case cases[] = {
        {gravik::PARAMETER_FLOAT_CURVE_LINEAR, 1.0f},
        {gravik::PARAMETER_FLOAT_CURVE_EXP_IN, 2.0f},      // sqrt(0.25) = 0.5
        {gravik::PARAMETER_FLOAT_CURVE_EXP_OUT, 0.25f},    // 0.25^2
        {gravik::PARAMETER_FLOAT_CURVE_KICK_IN, 2.2569444f},// 1.5 * smoothstep(0.25 / 0.6)
        {gravik::PARAMETER_FLOAT_CURVE_NONE, 1.0f},        // moves linearly when started
        {17, 1.0f},
    };
    for (const Case& c : cases) {
        PARAMETER_FLOAT p = Move(0, 4, 1, c.curve);
        p.Update(0.25f);
        EXPECT_NEAR(p.m_Value, c.want, 1e-5f) << "curve " << c.curve;
        EXPECT_EQ(p.m_Curve, c.curve);
        EXPECT_FLOAT_EQ(p.m_Elapsed, 0.25f);
    }
}

TEST(ParameterFloat, KickInOvershootsByHalfThenSettles) {
    PARAMETER_FLOAT p = Move(0, 1, 2, gravik::PARAMETER_FLOAT_CURVE_KICK_IN);
    p.Update(1.2f);  // 60 %
    EXPECT_NEAR(p.m_Value, 1.5f, 1e-5f);
    p.Update(0.4f);  // 80 %: halfway back, 1.5 + (1 - 1.5) * 0.5
    EXPECT_NEAR(p.m_Value, 1.25f, 1e-5f);
    p.Update(0.4f);  // the end
    EXPECT_EQ(p.m_Value, 1.0f);
    EXPECT_EQ(p.m_Curve, gravik::PARAMETER_FLOAT_CURVE_NONE);
}

TEST(ParameterFloat, ReachingTheDurationEndsOnTheTarget) {
    PARAMETER_FLOAT p = Move(10, 20, 1, gravik::PARAMETER_FLOAT_CURVE_EXP_IN);
    p.Update(0.5f);
    EXPECT_LT(p.m_Value, 20.0f);
    p.Update(0.5f);  // exactly the duration
    EXPECT_EQ(p.m_Value, 20.0f);
    EXPECT_EQ(p.m_Curve, gravik::PARAMETER_FLOAT_CURVE_NONE);
    EXPECT_EQ(p.m_Elapsed, 0.0f);
    EXPECT_EQ(p.m_Duration, 3.4028235e38f);
    // Idle again: a new target alone moves nothing.
    p.m_Target = 0;
    p.Update(1);
    EXPECT_EQ(p.m_Value, 20.0f);

    // One long step past the end lands on the target as well.
    PARAMETER_FLOAT q = Move(1, -1, 0.5f, gravik::PARAMETER_FLOAT_CURVE_KICK_IN);
    q.Update(3);
    EXPECT_EQ(q.m_Value, -1.0f);
}

TEST(PerformanceTimer, ElapsedIsStoredAndGrows) {
    gravik::PERFORMANCE_TIMER timer;
    timer.Start();
    float first = timer.GetElapsedSeconds();
    float second = timer.GetElapsedSeconds();
    EXPECT_GE(first, 0.0f);
    EXPECT_GE(second, first);
    timer.Start();
    EXPECT_LE(timer.GetElapsedSeconds(), 60.0f);
}

TEST(Shake, SineNoiseAndShakeOffsetMatchHandValues) {
    EXPECT_NEAR(gravik::SineNoise(0, 0), 0.5756515f, 1e-5f);
    EXPECT_NEAR(gravik::SineNoise(1.5f, 0.47f), -1.1730573f, 1e-5f);
    // t = 2: pitch = pi * SineNoise(2, 0.47) = -1.0371035, yaw = pi * SineNoise(2, 0.01)
    // = -3.3257559, s = SineNoise(2, 0.93) = 0.3247457; the quaternion's vector part is
    // (cos(yaw/2) sin(pitch/2), sin(yaw/2) cos(pitch/2), -sin(yaw/2) sin(pitch/2)).
    pm::Vec3 o = gravik::ComputeShakeOffset({1, 2, 3}, 2.0f);
    EXPECT_NEAR(o.x, 0.0147997f, 1e-5f);
    EXPECT_NEAR(o.y, -0.5617180f, 1e-5f);
    EXPECT_NEAR(o.z, -0.4808085f, 1e-5f);
    // A zero component stays zero: a scaling, not a rotation.
    EXPECT_EQ(gravik::ComputeShakeOffset({0, 1, 0}, 2.0f).x, 0.0f);
}

TEST(GetFileTitle, Cases) {
    const std::string longFolder(400, 'd');
    struct Case {
        std::string path, title;
    };
    const Case cases[] = {
        {"sounds/trucks/engine_1.wav", "engine_1"},
        {"a.b/c", "c"},
        {"Media\\classes\\trucks\\kraz.xml", "kraz"},
        {"mixed/dir\\name.tar.gz", "name.tar"},
        {"noext", "noext"},
        {"folder/", ""},
        {".hidden", ""},
        {"", ""},
        {longFolder + "/" + std::string(300, 'n') + ".xml", std::string(300, 'n')},
    };
    for (const Case& c : cases) EXPECT_EQ(gravik::GetFileTitle(c.path), c.title) << c.path.substr(0, 60);
}

class ListFilesTest : public qmtest::TempVfsTest {
protected:
    void SetUp() override {
        TempVfsTest::SetUp();
        ASSERT_TRUE(MountFolder(""));
    }
};

TEST_F(ListFilesTest, ListsNamesWithADotInListingOrder) {
    dir.Write("classes/addons/winch.xml", "<a/>");
    dir.Write("classes/addons/crane.xml", "<a/>");
    dir.Write("classes/addons/README", "no dot");
    dir.Write("classes/addons/spare.wheel.xml", "<a/>");
    dir.Write("classes/addons/old.d/x.xml", "<a/>");  // a folder whose name has a dot
    dir.Write("classes/addons/sub/deep.xml", "<a/>");

    std::vector<std::pair<std::string, std::string>> list = {{"kept", "kept.xml"}};
    gravik::ListFiles(list, "classes/addons/");
    const std::vector<std::pair<std::string, std::string>> want = {
        {"kept", "kept.xml"},
        {"crane", "classes/addons/crane.xml"},
        {"old", "classes/addons/old.d"},
        {"spare.wheel", "classes/addons/spare.wheel.xml"},
        {"winch", "classes/addons/winch.xml"},
    };
    EXPECT_EQ(list, want);

    gravik::ListFiles(list, "classes/missing/");
    EXPECT_EQ(list, want);
}

TEST_F(ListFilesTest, LongNamesAreNotCut) {
    const std::string folder = "levels/" + std::string(200, 'f') + "/";
    const std::string name = std::string(200, 'n') + ".xml";
    dir.Write(folder + name, "<a/>");
    std::vector<std::pair<std::string, std::string>> list;
    gravik::ListFiles(list, folder);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].first, std::string(200, 'n'));
    EXPECT_EQ(list[0].second, folder + name);
}

TEST(FindVertexElementOffset, FirstMatchingElementOrMinusOne) {
    const pm::VertexElement decl[] = {
        {0, 0, pm::DECLTYPE_FLOAT3, 0, pm::DECLUSAGE_POSITION, 0},
        {0, 12, pm::DECLTYPE_FLOAT3, 0, pm::DECLUSAGE_NORMAL, 0},
        {0, 24, pm::DECLTYPE_FLOAT2, 0, pm::DECLUSAGE_TEXCOORD, 0},
        {0, 32, pm::DECLTYPE_FLOAT2, 0, pm::DECLUSAGE_TEXCOORD, 1},
        {1, 0, pm::DECLTYPE_FLOAT2, 0, pm::DECLUSAGE_TEXCOORD, 0},  // a second stream, same usage
        pm::kDeclEnd,
    };
    EXPECT_EQ(gravik::FindVertexElementOffset(decl, pm::DECLUSAGE_POSITION, 0), 0);
    EXPECT_EQ(gravik::FindVertexElementOffset(decl, pm::DECLUSAGE_NORMAL, 0), 12);
    EXPECT_EQ(gravik::FindVertexElementOffset(decl, pm::DECLUSAGE_TEXCOORD, 0), 24);
    EXPECT_EQ(gravik::FindVertexElementOffset(decl, pm::DECLUSAGE_TEXCOORD, 1), 32);
    EXPECT_EQ(gravik::FindVertexElementOffset(decl, pm::DECLUSAGE_NORMAL, 1), -1);
    EXPECT_EQ(gravik::FindVertexElementOffset(decl, pm::DECLUSAGE_COLOR, 0), -1);
    const pm::VertexElement empty[] = {pm::kDeclEnd};
    EXPECT_EQ(gravik::FindVertexElementOffset(empty, pm::DECLUSAGE_POSITION, 0), -1);
}

TEST(DeleteXmlDocument, FreesAndClears) {
    pugi::xml_document* doc = new pugi::xml_document;
    ASSERT_TRUE(doc->load_string("<Root a=\"1\"/>"));
    gravik::DeleteXmlDocument(doc);
    EXPECT_EQ(doc, nullptr);
    gravik::DeleteXmlDocument(doc);  // null: nothing happens
    EXPECT_EQ(doc, nullptr);
}
