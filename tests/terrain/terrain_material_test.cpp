// Terrain and overlay types from their class files, and the block
// material's variants.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "engine/xml.h"
#include "render/renderer.h"
#include "terrain/level_types.h"
#include "terrain/terrain_material.h"
#include "tests/support/stderr_capture.h"

using namespace gravik;

namespace {

// Each row is a one-element class file run through the same Load, whether its tag is MaterialType
// or OverlayType. The two switches fall back differently: IsExtrudable stays true unless the text
// is "false" in any case, so "no" and "0" leave it on, while GenerateDust stays false unless the
// text is "true" in any case, so "1" leaves it off.
TEST(TerrainMaterialType, AttributesAndTheirDefaults) {
    struct Case {
        const char* xml;
        bool extrudable, dust;
        float tracks;
        const char* debris;
        // A row that stops before this field expects the level's ground friction and no log line.
        float friction = GROUND_FRICTION;
        const char* bad = nullptr;  // the line a bad number gives
    } cases[] = {
        {"<MaterialType/>", true, false, 0, ""},
        {"<MaterialType IsExtrudable=\"false\"/>", false, false, 0, ""},
        {"<MaterialType IsExtrudable=\"FaLsE\"/>", false, false, 0, ""},
        {"<MaterialType IsExtrudable=\"no\"/>", true, false, 0, ""},
        {"<MaterialType IsExtrudable=\"0\"/>", true, false, 0, ""},
        {"<MaterialType GenerateDust=\"TRUE\" WheelTracks=\"0.75\" ParticlesDebris=\"stones\"/>", true, true, 0.75f,
         "stones"},
        {"<OverlayType GenerateDust=\"1\"/>", true, false, 0, ""},
        // How the surface grips: the level's ground unless the type says.
        {"<OverlayType><Surface Friction=\"2.5\"/></OverlayType>", true, false, 0, "", 2.5f},
        {"<MaterialType><Surface Friction=\"0\"/></MaterialType>", true, false, 0, "", 0},
        {"<MaterialType><Surface/></MaterialType>", true, false, 0, "", 2},
        {"<MaterialType><Surface Friction=\"slick\"/></MaterialType>", true, false, 0, "", 2,
         "Class| classes/terrains/t.xml: Surface Friction 'slick' does not read as a number in 0..100, using 2"},
        {"<MaterialType><Surface Friction=\"-1\"/></MaterialType>", true, false, 0, "", 2,
         "Class| classes/terrains/t.xml: Surface Friction '-1' is not a number in 0..100, using 2"},
        {"<MaterialType><Surface Friction=\"nan\"/></MaterialType>", true, false, 0, "", 2,
         "Class| classes/terrains/t.xml: Surface Friction 'nan' is not a number in 0..100, using 2"},
        {"<MaterialType><Surface Friction=\"1e30\"/></MaterialType>", true, false, 0, "", 2,
         "Class| classes/terrains/t.xml: Surface Friction '1e30' is not a number in 0..100, using 2"},
        // How deep the tracks cut: none where the number is none.
        {"<MaterialType WheelTracks=\"inf\"/>", true, false, 0, "", 2,
         "Class| classes/terrains/t.xml: MaterialType WheelTracks 'inf' is not a number in 0..10, using 0"},
        {"<OverlayType WheelTracks=\"-0.5\"/>", true, false, 0, "", 2,
         "Class| classes/terrains/t.xml: OverlayType WheelTracks '-0.5' is not a number in 0..10, using 0"},
    };
    for (const Case& c : cases) {
        pugi::xml_document doc;
        // Load reads the root element, so a row that does not parse ends the test here.
        ASSERT_TRUE(doc.load_string(c.xml));
        TERRAIN_MATERIAL_TYPE type;
        type.name = "test";
        // The capture has to be in place before Load, which is where a bad number is reported.
        qmtest::LogCapture log;
        {
            // The path given here is the one the expected messages start with, so the object must
            // be alive while Load runs.
            XML_CLASS_FILE file("classes/terrains/t.xml");
            type.Load(doc.first_child());
        }
        EXPECT_FLOAT_EQ(type.friction, c.friction) << c.xml;
        // The whole list is compared: a good row must log nothing, and a bad one exactly its one
        // line.
        EXPECT_EQ(log.Lines(), c.bad ? std::vector<std::string>{c.bad} : std::vector<std::string>{}) << c.xml;
        EXPECT_EQ(type.IsExtrudable, c.extrudable) << c.xml;
        EXPECT_EQ(type.GenerateDust, c.dust) << c.xml;
        // A number out of range is replaced, not clamped: "inf" gives 0 rather than the upper
        // bound 10.
        EXPECT_FLOAT_EQ(type.WheelTracks, c.tracks) << c.xml;
        EXPECT_EQ(type.ParticlesDebris, c.debris) << c.xml;
        EXPECT_EQ(type.texture, nullptr);
    }
}

// The second constructor argument brings the overlay flag and the third keeps parallax off
// whatever the water quality.
TEST(TerrainBlockMaterial, VariantsFollowTheOverlayAndTheWaterQuality) {
    const int32_t saved = g_WaterQuality;
    TERRAIN_BLOCK_MATERIAL plain(nullptr, false, false), plainFar(nullptr, false, true), road(nullptr, true, false),
        roadFar(nullptr, true, true);
    EXPECT_EQ(plain.m_EffectName, "Quagmor/Terrain");
    g_WaterQuality = 1;
    // The flags are stored in the material, so UpdateParallax must run after g_WaterQuality
    // changes for them to follow it.
    for (TERRAIN_BLOCK_MATERIAL* m : {&plain, &plainFar, &road, &roadFar}) m->UpdateParallax();
    EXPECT_EQ(plain.m_Flags, GMF_USE_PARALLAX);
    EXPECT_EQ(plainFar.m_Flags, 0);
    EXPECT_EQ(road.m_Flags, GMF_OVERLAY | GMF_USE_PARALLAX);
    EXPECT_EQ(roadFar.m_Flags, GMF_OVERLAY);
    g_WaterQuality = 0;
    // This second call shows that the parallax bit is also taken away: road goes from both flags
    // to GMF_OVERLAY alone.
    road.UpdateParallax();
    roadFar.UpdateParallax();
    EXPECT_EQ(road.m_Flags, GMF_OVERLAY);
    EXPECT_EQ(roadFar.m_Flags, GMF_OVERLAY);

    SHADER_DEFINES defines;
    // The defines come from the flags passed in, not from m_Flags: road has lost its parallax bit
    // by now, yet USE_PARALLAX is still expected, after OVERLAY.
    road.AddShaderDefines(GMF_OVERLAY | GMF_USE_PARALLAX, defines);
    ASSERT_EQ(defines.size(), 2u);
    EXPECT_EQ(defines[0].first, "OVERLAY");
    EXPECT_EQ(defines[1].first, "USE_PARALLAX");
    EXPECT_EQ(defines[1].second, "");
    // The quality is a global shared with other tests, so the value found at the start goes back.
    g_WaterQuality = saved;
}

}  // namespace
