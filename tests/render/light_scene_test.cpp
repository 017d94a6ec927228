/*
 * Exercises lights from loading to use: parsing from XML, the binary record, the geometry and
 * attenuation helpers, and the way scenes and models carry them. The loading tests are tables of
 * inputs, many with one bad value, compared with both the resulting light and the captured log
 * text. The scene tests follow a light into the scene's own list or an attached receiver, and from
 * the own list into the render queue. A light belongs to the test that made or loaded it until it
 * is attached to a model, which then deletes it.
 */
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/files.h"
#include "engine/object.h"
#include "engine/xml.h"
#include "platform/vfs/vfs.h"
#include "render/effect_key.h"
#include "render/light.h"
#include "render/model.h"
#include "render/render_queue.h"
#include "render/scene.h"
#include "tests/support/frame_models.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_vfs.h"

namespace {

using gravik::LIGHT;
using gravik::SCENE;

using qmtest::HasLine;

TEST(Light, LoadsFromXml) {
    // Cones are written in degrees but held in radians, whatever the m_deg prefix suggests:
    // InnerCone="30" must come back as about 0.5236.
    const float kDeg = 0.017453292f;
    struct Case {
        const char* xml;
        bool loads;
        const char* message;  // expected in the log, or null
        // What the light must hold, with cones in radians; rows that do not load leave these at
        // zero and they are not compared. Absent cones give 360 and 0 degrees, and an absent start
        // gives 0.0001. A start equal to the end pushes the end out by 0.0001, so 2 and 2 become 2
        // and 2.0001.
        float inner, outer, start, end;
        // The direction is compared after normalising, so (0; 0; 2) is expected as (0, 0, 1). One
        // bad component discards its whole vector but leaves the other vector and the light
        // intact.
        pm::Vec3 pos{0, 0, 0}, dir{0, 0, 0};
    } cases[] = {
        {R"x(<Light Color="(255; 128; 0; 255)" AttenEnd="5"/>)x", true, nullptr, 360 * kDeg, 0, 0.0001f, 5},
        {R"x(<Light Color="(255; 255; 255; 255)" AttenEnd="5" InnerCone="30" OuterCone="60" AttenStart="1"/>)x", true,
         nullptr, 30 * kDeg, 60 * kDeg, 1, 5},
        {R"x(<Light Color="(255; 255; 255; 255)" AttenStart="2" AttenEnd="2"/>)x", true, "| light AttenEnd > AttenStart",
         360 * kDeg, 0, 2, 2.0001f},
        {R"x(<Light Color="(0; 0; 0; 255)" AttenEnd="5"/>)x", false, "| Cant load light", 0, 0, 0, 0},
        {R"x(<Light Color="(255; 0; 0; 255)"/>)x", false, "| Cant read AttenEnd", 0, 0, 0, 0},
        {R"x(<Light AttenEnd="3"/>)x", false, "| Cant read Color", 0, 0, 0, 0},
        // Where it sits on its frame and where it points: a bad one is none.
        {R"x(<Light Color="(255; 0; 0; 255)" AttenEnd="5" Offset="(1; 2; 3)" Direction="(0; 0; 2)"/>)x", true, nullptr,
         360 * kDeg, 0, 0.0001f, 5, {1, 2, 3}, {0, 0, 1}},
        {R"x(<Light Color="(255; 0; 0; 255)" AttenEnd="5" Offset="(nan; 2; 3)" Direction="(0; 0; 2)"/>)x", true,
         "Class| a class file: Light Offset '(nan; 2; 3)' is not a vector within 100, using (0; 0; 0)", 360 * kDeg, 0,
         0.0001f, 5, {0, 0, 0}, {0, 0, 1}},
        {R"x(<Light Color="(255; 0; 0; 255)" AttenEnd="5" Offset="(1; 2; 1e30)" Direction="(0; inf; 1)"/>)x", true,
         "Class| a class file: Light Direction '(0; inf; 1)' is not a vector within 1000, using (0; 0; 0)",
         360 * kDeg, 0, 0.0001f, 5, {0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        qmtest::LogCapture log;
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(c.xml));
        LIGHT* l = LIGHT::Load(doc.first_child());
        EXPECT_EQ(l != nullptr, c.loads) << c.xml;
        // Rows with a null message make no claim about the log.
        if (c.message) {
            EXPECT_TRUE(HasLine(log, c.message)) << c.xml;
        }
        if (l) {
            EXPECT_NEAR(l->m_degInnerCone, c.inner, 1e-5f) << c.xml;
            EXPECT_NEAR(l->m_degOuterCone, c.outer, 1e-5f) << c.xml;
            EXPECT_NEAR(l->m_distAttenStart, c.start, 1e-6f) << c.xml;
            EXPECT_NEAR(l->m_distAttenEnd, c.end, 1e-6f) << c.xml;
            EXPECT_EQ(l->m_vPos, c.pos) << c.xml;
            EXPECT_EQ(l->m_vDir, c.dir) << c.xml;
        }
        // Null for the refused rows, where delete does nothing.
        delete l;
    }
}

// A lamp's numbers from a hostile class file: each bad one takes its default
// (a light with no sensible end is none) in one line naming the file.
TEST(Light, BadNumbersTakeTheirDefaultsInOneLine) {
    const float kDeg = 0.017453292f;
    struct Case {
        const char* attributes;
        // The text after the class file's name, which the comparison below puts in front.
        const char* line;
        bool loads;
        // A bad AttenStart is logged as using 0, yet the light ends up with 0.0001, the same as
        // when the attribute is absent.
        float inner = 0, outer = 0, start = 0, end = 0;
    } cases[] = {
        {R"x(InnerCone="nan")x", "Light InnerCone 'nan' is not a number in 0..360, using 360", true, 360 * kDeg, 60 * kDeg,
         1, 5},
        {R"x(InnerCone="-inf")x", "Light InnerCone '-inf' is not a number in 0..360, using 360", true, 360 * kDeg,
         60 * kDeg, 1, 5},
        {R"x(OuterCone="inf")x", "Light OuterCone 'inf' is not a number in 0..360, using 0", true, 30 * kDeg, 0, 1, 5},
        {R"x(OuterCone="-60")x", "Light OuterCone '-60' is not a number in 0..360, using 0", true, 30 * kDeg, 0, 1, 5},
        {R"x(AttenStart="1e30")x", "Light AttenStart '1e30' is not a number in 0..10000, using 0", true, 30 * kDeg,
         60 * kDeg, 0.0001f, 5},
        {R"x(AttenStart="-2")x", "Light AttenStart '-2' is not a number in 0..10000, using 0", true, 30 * kDeg, 60 * kDeg,
         0.0001f, 5},
        {R"x(AttenEnd="nan")x", "Light AttenEnd 'nan' is not a number in 0..10000, refused", false},
        {R"x(AttenEnd="1e30")x", "Light AttenEnd '1e30' is not a number in 0..10000, refused", false},
        {R"x(AttenEnd="-5")x", "Light AttenEnd '-5' is not a number in 0..10000, refused", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        // The bad numbers first: pugixml keeps the first of two same-named attributes.
        const std::string xml = std::string("<Light Color=\"(255; 255; 255)\" ") + c.attributes +
                                R"x( InnerCone="30" OuterCone="60" AttenStart="1" AttenEnd="5"/>)x";
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(xml.c_str()));
        qmtest::LogCapture log;
        LIGHT* l = nullptr;
        {
            // The log prefix takes its path from this object, so it has to be alive during the
            // load. Without one, as in the test above, the message says "a class file".
            gravik::XML_CLASS_FILE file("classes/models/lamp_post.xml");
            l = LIGHT::Load(doc.first_child());
        }
        // Comparing the whole list also fails on any extra line, such as a second complaint about
        // the same value.
        EXPECT_EQ(log.Lines(), std::vector<std::string>{std::string("Class| classes/models/lamp_post.xml: ") + c.line});
        EXPECT_EQ(l != nullptr, c.loads);
        if (l && c.loads) {
            EXPECT_NEAR(l->m_degInnerCone, c.inner, 1e-5f);
            EXPECT_NEAR(l->m_degOuterCone, c.outer, 1e-5f);
            EXPECT_NEAR(l->m_distAttenStart, c.start, 1e-6f);
            EXPECT_NEAR(l->m_distAttenEnd, c.end, 1e-6f);
        }
        delete l;
    }
}

TEST(Light, TransformBoxAndAttenuation) {
    // After colour, position and direction come fade start, fade end, inner cone and outer cone,
    // so the reach here is 3.3.
    LIGHT l(pm::Color(1, 1, 1, 1), pm::Vec3(1, 2, 3), pm::Vec3(0, 0, 2), 1, 3.3f, 0.5f, 1.0f);
    pm::Matrix m;
    l.GetTransform(&m);
    EXPECT_FLOAT_EQ(m._33, 1.0f);  // third row: the normalised direction
    EXPECT_FLOAT_EQ(m._11, 1.0f);  // x axis of a look-at along +z with y up
    EXPECT_FLOAT_EQ(m._22, 1.0f);
    // The fourth row holds the position.
    EXPECT_FLOAT_EQ(m._41, 1.0f);
    EXPECT_FLOAT_EQ(m._43, 3.0f);
    pm::Matrix moved = pm::MatrixTranslation(5, 6, 7);
    // Replaces the third row with (0, 1, 0), from which SetTransform must take the direction, as
    // it takes the position from the fourth.
    moved._31 = 0;
    moved._32 = 1;
    moved._33 = 0;
    l.SetTransform(moved);
    EXPECT_EQ(l.m_vPos, pm::Vec3(5, 6, 7));
    EXPECT_EQ(l.m_vDir, pm::Vec3(0, 1, 0));

    // Unit box centred 5 units away: 5 <= 1.732 + 3.3 with the full diagonal.
    l.m_vPos = pm::Vec3(0, 0, 0);
    // The test is generous: the nearest face is 4.5 away, past the 3.3 reach, but the box still
    // counts because its centre lies within 5.032.
    EXPECT_TRUE(l.IntersectsAABB(pm::Vec3(4.5f, -0.5f, -0.5f), pm::Vec3(5.5f, 0.5f, 0.5f)));
    // One unit further the centre is 6 away, more than 5.032.
    EXPECT_FALSE(l.IntersectsAABB(pm::Vec3(5.5f, -0.5f, -0.5f), pm::Vec3(6.5f, 0.5f, 0.5f)));
    pm::Vec3 mn, mx;
    l.GetAABB(&mn, &mx);
    // The box reaches the fade end on each side of the position, whatever the direction or cones.
    EXPECT_EQ(mn, pm::Vec3(-3.3f, -3.3f, -3.3f));

    float a[2];
    // With start 1 and end 2 the first value is 1 / 2² = 0.25 and the second is 2² / (2² - 1²) =
    // 4/3.
    gravik::ComputeDistanceAttenuation(1, 2, a);
    EXPECT_FLOAT_EQ(a[0], 0.25f);
    EXPECT_FLOAT_EQ(a[1], 4.0f / 3.0f);
    // A start beyond the end would make that quotient negative, 4 / (4 - 9); the function gives
    // 1024 instead.
    gravik::ComputeDistanceAttenuation(3, 2, a);
    EXPECT_FLOAT_EQ(a[1], 1024.0f);
    // For a reach this tiny both values are zero, where 1 / end² would have been about 1e8.
    gravik::ComputeDistanceAttenuation(0, 0.0001f, a);
    EXPECT_EQ(a[0], 0.0f);
    EXPECT_EQ(a[1], 0.0f);
}

// Gives the record tests a folder seen by both the vfs calls and the dir helper, so bytes written
// through one can be inspected or replaced through the other.
class LightRecord : public qmtest::TempVfsTest {
protected:
    void SetUp() override {
        TempVfsTest::SetUp();
        ASSERT_TRUE(UseWriteFolder("", true));
    }
};

TEST_F(LightRecord, RoundTripAndTruncatedRecords) {
    LIGHT light(pm::Color(0.1f, 0.2f, 0.3f, 0.4f), pm::Vec3(1, 2, 3), pm::Vec3(0, -1, 0), 1.5f, 7.25f, 0.3f, 0.9f);
    vfs::File* f = vfs::OpenWrite("light.bin");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(LIGHT::Serialize(&light, f));
    vfs::Close(f);
    std::string bytes = dir.Read("light.bin");
    // Fourteen floats of 4 bytes: position 3, direction 3, colour 4, then fade start, fade end,
    // inner cone and outer cone.
    ASSERT_EQ(bytes.size(), 56u);

    f = vfs::OpenRead("light.bin");
    LIGHT* back = LIGHT::Deserialize(f);
    vfs::Close(f);
    ASSERT_NE(back, nullptr);
    // Exact equality is right here, since the floats are stored and read back without any
    // arithmetic.
    EXPECT_EQ(back->m_vPos, light.m_vPos);
    EXPECT_EQ(back->m_vDir, light.m_vDir);
    EXPECT_EQ(back->m_cColor.a, 0.4f);
    EXPECT_EQ(back->m_distAttenStart, 1.5f);
    EXPECT_EQ(back->m_distAttenEnd, 7.25f);
    EXPECT_EQ(back->m_degInnerCone, 0.3f);  // radians both ways, no conversion
    EXPECT_EQ(back->m_degOuterCone, 0.9f);
    delete back;

    // Each length ends inside or just before the field named in its line. Direction fills bytes 12
    // to 23, so 20 cuts it short, while 24 leaves it whole and fails on the colour. At 47 the fade
    // end has three of its four bytes.
    struct Cut {
        size_t bytes;
        const char* line;
    } cuts[] = {
        {0, "Light| Cant read vPos.(PHYSFS_read fail at gravik::LIGHT::Deserialize,136)"},
        {20, "Light| Cant read vDir.(PHYSFS_read fail at gravik::LIGHT::Deserialize,137)"},
        {24, "Light| Cant read cColor.(PHYSFS_read fail at gravik::LIGHT::Deserialize,138)"},
        {40, "Light| Cant read distAttenStart.(PHYSFS_read fail at gravik::LIGHT::Deserialize,139)"},
        {47, "Light| Cant read distAttenEnd.(PHYSFS_read fail at gravik::LIGHT::Deserialize,140)"},
        {48, "Light| Cant read degInnerCone.(PHYSFS_read fail at gravik::LIGHT::Deserialize,141)"},
        {55, "Light| Cant read degOuterCone.(PHYSFS_read fail at gravik::LIGHT::Deserialize,142)"},
    };
    for (const Cut& c : cuts) {
        dir.Write("cut.bin", bytes.substr(0, c.bytes));
        qmtest::LogCapture log;
        f = vfs::OpenRead("cut.bin");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(LIGHT::Deserialize(f), nullptr) << c.bytes;
        vfs::Close(f);
        // Reading stops at the first field that is short, so the later ones add no lines.
        ASSERT_EQ(log.Lines().size(), 1u) << c.bytes;
        // The full text is compared, including the function name and the number at its end, so a
        // change to either must be made here too.
        EXPECT_EQ(log.Lines()[0], c.line);
    }
}

// A level file's light keeps to what a class file's lamp may be: a light of no place,
// colour or reach is skipped, a bad fade start, direction or cone takes its default,
// each in one line naming the level file.
TEST_F(LightRecord, HostileNumbersAreRefusedOrTakeTheirDefault) {
    // The valid record that every case damages in one place. Its fade runs from 4 to 22 with cones
    // of 1 and 0, which is what the undamaged fields must still show.
    const LIGHT good(pm::Color(1, 0.85f, 0.6f, 1), pm::Vec3(10, 2, -30), pm::Vec3(0, -1, 0), 4, 22, 1, 0);
    const std::string bytes = WriteThrough("light.bin", [&](vfs::File* f) { return LIGHT::Serialize(&good, f); });
    ASSERT_EQ(bytes.size(), 56u);
    const float kNaN = std::nanf(""), kInf = INFINITY;
    // A full turn in radians, 2π, the default for a bad inner cone; the log prints it as 6.28319.
    const float kAllRound = 6.2831853f;
    // Floats in the record: position 0-2, direction 3-5, colour 6-9, fade start 10 and
    // end 11, inner cone 12, outer cone 13.
    struct Case {
        // Index of the float to overwrite, so its byte offset is four times this: field 11, the
        // fade end, is bytes 44 to 47.
        int field;
        float value;
        const char* line;  // what follows "Light| Incorrect static light "
        // Only rows whose light survives use these. The fade start of 23 is finite and positive
        // but lies past the end at 22, so it falls back to 0.0001 like the negative one.
        float start = 0, inner = 0, outer = 0;
        pm::Vec3 dir = {};
    } cases[] = {
        {0, kNaN, "position nan, light skipped"},
        {2, -kInf, "position -inf, light skipped"},
        {6, -0.5f, "color -0.5, light skipped"},
        {7, kInf, "color inf, light skipped"},
        {9, 1e30f, "color 1e+30, light skipped"},
        {11, 0, "reach 0, light skipped"},
        {11, 2e4f, "reach 20000, light skipped"},
        {11, kNaN, "reach nan, light skipped"},
        {4, kNaN, "direction, using none", 4, 1, 0, pm::Vec3(0, 0, 0)},
        {5, 1e30f, "direction, using none", 4, 1, 0, pm::Vec3(0, 0, 0)},
        {10, -1, "fade start -1, using 0.0001", 0.0001f, 1, 0, pm::Vec3(0, -1, 0)},
        {10, 23, "fade start 23, using 0.0001", 0.0001f, 1, 0, pm::Vec3(0, -1, 0)},
        {12, kNaN, "inner cone nan, using 6.28319", 4, kAllRound, 0, pm::Vec3(0, -1, 0)},
        {13, 100, "outer cone 100, using 0", 4, 1, 0, pm::Vec3(0, -1, 0)},
        {13, -1, "outer cone -1, using 0", 4, 1, 0, pm::Vec3(0, -1, 0)},
    };
    for (const Case& c : cases) {
        std::string record = bytes;
        // Copying the raw bytes puts NaN and infinity into the record just as a damaged file would
        // hold them.
        std::memcpy(&record[size_t(c.field) * 4], &c.value, 4);
        // The expected outcome is read from the message itself, so rewording "skipped" in the
        // table would change which checks run.
        const bool skipped = std::strstr(c.line, "skipped") != nullptr;
        LIGHT* light = nullptr;
        // Deserialize reports a skipped light through this flag as well as by returning null, and
        // both are checked.
        bool refused = false;
        std::vector<std::string> lines;
        // The callback reports success even for a null light, because a refusal is an expected
        // result here and is judged below.
        ASSERT_TRUE(ReadThrough(
            "bad.bin", record,
            [&](vfs::File* f) {
                light = LIGHT::Deserialize(f, "levels/bad.qmg", &refused);
                return true;
            },
            &lines));
        EXPECT_EQ(refused, skipped) << c.line;
        EXPECT_EQ(lines, std::vector<std::string>{std::string("Light| Incorrect static light ") + c.line +
                                                  " (levels/bad.qmg)"});
        if (skipped) {
            EXPECT_EQ(light, nullptr) << c.line;
            // A skipped light leaves no object to compare or delete.
            continue;
        }
        ASSERT_NE(light, nullptr) << c.line;
        EXPECT_EQ(light->m_distAttenStart, c.start) << c.line;
        // Damage to one field must not disturb the others, so the end, and the position below,
        // keep their original values.
        EXPECT_EQ(light->m_distAttenEnd, 22) << c.line;
        EXPECT_FLOAT_EQ(light->m_degInnerCone, c.inner) << c.line;
        EXPECT_EQ(light->m_degOuterCone, c.outer) << c.line;
        EXPECT_EQ(light->m_vDir, c.dir) << c.line;
        EXPECT_EQ(light->m_vPos, good.m_vPos) << c.line;
        delete light;
    }
    // The demo level's lamps read as written, in silence.
    bool refused = false;
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadThrough(
        "good.bin", bytes,
        [&](vfs::File* f) {
            LIGHT* light = LIGHT::Deserialize(f, "levels/good.qmg", &refused);
            // Compared before the delete, and guarded so that a null light gives a failed result
            // and not a crash.
            const bool same = light && light->m_cColor == good.m_cColor && light->m_distAttenStart == 4;
            delete light;
            return same;
        },
        &lines));
    EXPECT_FALSE(refused);
    EXPECT_TRUE(lines.empty());
}

TEST_F(LightRecord, FailedWriteNamesTheField) {
    LIGHT light(pm::Color(1, 1, 1, 1), pm::Vec3(), pm::Vec3(), 0, 1, 0, 0);
    // Opened and closed at once to leave an empty file that can then be opened for reading.
    vfs::File* f = vfs::OpenWrite("light.bin");
    vfs::Close(f);
    f = vfs::OpenRead("light.bin");  // read-only: every write fails
    qmtest::LogCapture log;
    EXPECT_FALSE(LIGHT::Serialize(&light, f));
    vfs::Close(f);
    // Writing stops at the first field that fails, so only the position is named.
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0], "Light| Cant write m_vPos.(PHYSFS_write fail at gravik::LIGHT::Serialize,124)");
}

// A receiver standing in for the terrain's lighting solution.
class Receiver : public gravik::SCENE_LIGHTS {
public:
    void AddLight(LIGHT* l) override { lights.push_back(l); }
    // The last light moves into the gap, so the order is not kept, as in the scene's own list.
    void RemoveLight(LIGHT* l) override { gravik::VectorRemoveSwap(lights, l); }
    std::vector<LIGHT*> lights;
};

// The caller must delete the light or attach it to a model that will.
LIGHT* NewLight() { return new LIGHT(pm::Color(1, 1, 1, 1), pm::Vec3(), pm::Vec3(0, -1, 0), 0, 1, 0, 0); }

TEST(SceneLights, RoutingBetweenOwnListAndReceiver) {
    SCENE scene;
    LIGHT* a = NewLight();
    LIGHT* b = NewLight();
    LIGHT* c = NewLight();
    a->AddToScene(&scene);
    b->AddToScene(&scene);
    c->AddToScene(&scene);
    EXPECT_EQ(scene.m_OwnLights, (std::vector<LIGHT*>{a, b, c}));
    gravik::RENDER_QUEUE queue(nullptr, false);
    queue.SetScene(&scene);
    // Filling the queue hands it the scene's own lights in list order.
    scene.FillRenderQueue(nullptr, &queue);
    EXPECT_EQ(queue.m_Lights, (std::vector<LIGHT*>{a, b, c}));
    a->RemoveFromScene(&scene);  // the last one takes its place
    EXPECT_EQ(scene.m_OwnLights, (std::vector<LIGHT*>{c, b}));
    EXPECT_FALSE(a->m_bInScene);

    Receiver receiver;
    // Set only now, so b and c are already in the scene's own list and stay there; the receiver
    // affects later additions.
    scene.m_LightReceiver = &receiver;
    LIGHT* dynamic = NewLight();
    // Dynamic lights go to the scene's own list even when a receiver is present.
    dynamic->m_bDynamic = 1;
    LIGHT* managed = NewLight();
    // A light managed by its owner enters neither list, though it is still marked as being in the
    // scene.
    managed->m_bOwnerManaged = 1;
    a->AddToScene(&scene);
    dynamic->AddToScene(&scene);
    managed->AddToScene(&scene);
    EXPECT_EQ(receiver.lights, std::vector<LIGHT*>{a});
    EXPECT_EQ(scene.m_OwnLights, (std::vector<LIGHT*>{c, b, dynamic}));
    EXPECT_TRUE(managed->m_bInScene);
    // Removal has to find the list the light was put in; a must leave the receiver, since the
    // scene's own list never held it this time.
    a->RemoveFromScene(&scene);
    managed->RemoveFromScene(&scene);
    EXPECT_TRUE(receiver.lights.empty());
    EXPECT_FALSE(managed->m_bInScene);
    for (LIGHT* l : {a, b, c, dynamic, managed}) delete l;
}

TEST(SceneLights, LightModes) {
    SCENE scene;
    // The mode is a set of bits: 3 without a sun, and 3 | 8 = 11 once a directional light is set.
    EXPECT_EQ(scene.GetLightMode(0), 3u);
    gravik::DIRECTIONAL_LIGHT sun;
    scene.m_DirectionalLight = &sun;
    EXPECT_EQ(scene.GetLightMode(1), 11u);
    // A non-null definition adds 0x10 to the mode, making 11 | 16 = 27.
    gravik::g_NightLightingDefine.definition = "";
    EXPECT_EQ(scene.GetLightMode(0), 11u | 0x10u);
    // The define is global, so it must be put back before the queue below reads its modes and
    // before other tests run.
    gravik::g_NightLightingDefine.definition = nullptr;

    gravik::RENDER_QUEUE queue(nullptr, false);
    queue.SetScene(&scene);
    // SetScene copies the modes into the queue, so they are there before any fill; Clear zeroes
    // them and forgets the scene.
    EXPECT_EQ(queue.m_LightModes[0], 11u);
    queue.Clear();
    EXPECT_EQ(queue.m_LightModes[1], 0u);
    EXPECT_EQ(queue.m_Scene, nullptr);
}

using qmtest::TwoFrames;

TEST(SceneLights, LightsOnModelsFollowTheModel) {
    SCENE scene;
    Receiver receiver;
    scene.m_LightReceiver = &receiver;
    auto* model = new gravik::MODEL(nullptr, TwoFrames());
    LIGHT* light = NewLight();
    gravik::MODEL_FRAME* arm = model->FindFrame("Arm");
    // The matrix is an offset from the frame. Arm sits at (0, 2, 0), so an offset of (1, 0, 0)
    // puts the light at (1, 2, 0) straight away.
    light->AttachToFrame(pm::MatrixTranslation(1, 0, 0), arm);
    EXPECT_EQ(arm->m_RefCount, 2);
    EXPECT_EQ(light->m_vPos, pm::Vec3(1, 2, 0));
    // Adding the model brings its attached light along, and the light goes to the receiver as if
    // it had been added by itself.
    model->AddToScene(&scene);
    EXPECT_EQ(receiver.lights, std::vector<LIGHT*>{light});
    EXPECT_EQ(scene.m_Models, std::vector<gravik::MODEL*>{model});

    model->SetTransform(pm::MatrixTranslation(10, 0, 0));
    // The model's (10, 0, 0), the arm's (0, 2, 0) and the light's own (1, 0, 0) add up.
    EXPECT_EQ(light->m_vPos, pm::Vec3(11, 2, 0));
    // A frame nobody uses is not updated.
    EXPECT_EQ(model->FindFrame("Spare")->m_RefCount, 0);
    // Still the default matrix although the model has moved; a frame needs a nonzero reference
    // count to be updated.
    EXPECT_EQ(model->FindFrame("Spare")->m_World, pm::Matrix());
    scene.Process(0.5f);
    EXPECT_EQ(scene.m_Time, 0.5);

    // A nested model takes over the parent's flags and is carried by it.
    auto* nested = new gravik::MODEL(nullptr, TwoFrames());
    // Set before the nested model is attached, to show that attaching passes on flags the parent
    // already has.
    model->SetFlags(gravik::MODEL::MODEL_NO_LIGHTS, true);
    nested->AttachToFrame(pm::MatrixIdentity(), arm);
    EXPECT_TRUE(nested->m_ModelFlags & gravik::MODEL::MODEL_NO_LIGHTS);
    // The nested model rides on the arm: (0, 2, 0) above the parent's (10, 0, 0).
    EXPECT_EQ(nested->GetRootWorldMatrix(), pm::MatrixTranslation(10, 2, 0));
    model->SetTransform(pm::MatrixTranslation(20, 0, 0));
    EXPECT_EQ(nested->GetRootWorldMatrix(), pm::MatrixTranslation(20, 2, 0));
    // The nested model was never added by hand; attaching it to a model already in the scene
    // registers it too.
    EXPECT_EQ(scene.m_Models.size(), 2u);
    model->SetFlags(gravik::MODEL::MODEL_NO_LIGHTS, false);
    // Later changes to the parent's flags reach the nested model as well, not just those present
    // when it was attached.
    EXPECT_FALSE(nested->m_ModelFlags & gravik::MODEL::MODEL_NO_LIGHTS);

    // Taking out the parent also takes out the nested model and the light on the arm, which leaves
    // both lists empty.
    model->RemoveFromScene(&scene);
    EXPECT_TRUE(receiver.lights.empty());
    EXPECT_TRUE(scene.m_Models.empty());
    delete model;  // deletes the light and the nested model
    EXPECT_TRUE(scene.m_Models.empty());
}

}  // namespace
