// The day clock's lighting: the night factor and the blended states through
// the hours, the sun going down and fading in, the view distances per detail
// level, the DXT5 alpha decoding, and on the demo level the states read by
// name and the lighting the clock gives the scene, the sky and the cabin.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "game/day_time.h"
#include "game/user_settings.h"
#include "mud/mudpool.h"
#include "render/effect_key.h"
#include "render/light.h"
#include "render/scene.h"
#include "render/sky.h"
#include "terrain/terrain.h"
#include "terrain/terrain_block.h"
#include "tests/game/level_game.h"
#include "vehicles/truck.h"
#include "vehicles/truck_template.h"
#include "vehicles/drive_cabin_ui.h"

using namespace gravik;

namespace {

TEST(DayTime, HoursGiveTheNightFactorTheBlendedStatesAndTheClockText) {
    struct Case {
        float hour;
        float n;
        bool evening;
        int from, to;
        float t;
        const char* key;
    };
    // Day parity false: the day state is "Day".
    const Case cases[] = {
        {2, 1.0f, true, DAYSTATE_DAY_TO_NIGHT, DAYSTATE_NIGHT, 1.0f, "globals_time_night"},
        {6, 1.0f, true, DAYSTATE_DAY_TO_NIGHT, DAYSTATE_NIGHT, 1.0f, "globals_time_night"},
        // 8:00: s(0.5) = 0.5, the morning blend fully at "NightToDay".
        {8, 0.5f, false, DAYSTATE_NIGHT_TO_DAY, DAYSTATE_DAY, 0.0f, "globals_time_morning"},
        {12, 0.0f, false, DAYSTATE_NIGHT_TO_DAY, DAYSTATE_DAY, 1.0f, "globals_time_day"},
        // 20:00: fully "DayToNight".
        {20, 0.5f, true, DAYSTATE_DAY_TO_NIGHT, DAYSTATE_NIGHT, 0.0f, "globals_time_evening"},
        {22, 1.0f, true, DAYSTATE_DAY_TO_NIGHT, DAYSTATE_NIGHT, 1.0f, "globals_time_night"},
        // 7:00: s(0.75) = 0.84375, still mostly night.
        {7, 0.84375f, false, DAYSTATE_NIGHT, DAYSTATE_NIGHT_TO_DAY, 0.3125f, "globals_time_morning"},
        // 19:00: s(0.25) = 0.15625, the day turning to dusk.
        {19, 0.15625f, true, DAYSTATE_DAY, DAYSTATE_DAY_TO_NIGHT, 0.3125f, "globals_time_evening"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hour);
        bool evening = !c.evening;
        const float n = ComputeDayNightFactor(c.hour, &evening);
        EXPECT_FLOAT_EQ(n, c.n);
        EXPECT_EQ(evening, c.evening);
        const DAY_TIME_BLEND b = ChooseDayTimeBlend(evening, n, false);
        EXPECT_EQ(b.from, c.from);
        EXPECT_EQ(b.to, c.to);
        EXPECT_NEAR(b.t, c.t, 1e-6f);
        EXPECT_STREQ(GetDayTimeTextKey(c.hour), c.key);
    }
    // The other day of the pair is sunny.
    EXPECT_EQ(ChooseDayTimeBlend(false, 0.0f, true).to, DAYSTATE_DAY_SUNNY);
    EXPECT_EQ(ChooseDayTimeBlend(true, 0.2f, true).from, DAYSTATE_DAY_SUNNY);
}

TEST(DayTime, TheSunSetsFromNightFactorPointEightAndFadesInAfterTheStart) {
    struct Case {
        float n, clock, scale;
    };
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f},   {0.0f, 0.5f, 0.0f},  {0.0f, 1.5f, 0.5f}, {0.0f, 2.5f, 1.0f}, {0.0f, 60.0f, 1.0f},
        {0.8f, 60.0f, 1.0f}, {0.85f, 60.0f, 0.5f}, {0.9f, 60.0f, 0.0f}, {1.0f, 60.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "n " << c.n << " clock " << c.clock);
        EXPECT_NEAR(SunScale(c.n, c.clock), c.scale, 1e-5f);
    }
}

TEST(DayTime, DistanceAttenuationOfALight) {
    struct Case {
        float start, end, a, b;
    };
    const Case cases[] = {
        {2, 8, 1.0f / 64, 64.0f / 60}, {8, 8, 1.0f / 64, 1024}, {9, 8, 1.0f / 64, 1024}, {0, 0, 0, 0}, {1, 0.0001f, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ", " << c.end);
        float out[2] = {-1, -1};
        ComputeDistanceAttenuation(c.start, c.end, out);
        EXPECT_FLOAT_EQ(out[0], c.a);
        EXPECT_FLOAT_EQ(out[1], c.b);
    }
}

TEST(DayTime, ViewDistancesFollowTheDetailSettingAndShortenAtFullNight) {
    const float s = 64 * 1.7321f;
    struct Case {
        int level;
        float n, nearD, mid, farD;
    };
    const Case cases[] = {
        {0, 0.0f, 0.4f * s, 1.4f * s, 6 * s},
        {1, 0.0f, s, 2 * s, 8 * s},
        {2, 0.0f, 1.4f * s, 4.4f * s, 8 * s},
        {1, 0.99f, s, 2 * s, 8 * s},
        {1, 1.0f, s, 2 * s, 5 * s},
        {0, 1.0f, 0.4f * s, 1.4f * s, 5 * s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " n " << c.n);
        float d[3];
        ComputeViewDistances(c.level, 64, c.n, d);
        EXPECT_NEAR(d[0], c.nearD, 1e-3f);
        EXPECT_NEAR(d[1], c.mid, 1e-3f);
        EXPECT_NEAR(d[2], c.farD, 1e-3f);
    }
}

// Packs sixteen 3-bit indices after the two endpoints, texel 0 first.
void PackAlphaBlock(uint8_t block[8], uint8_t a0, uint8_t a1, const int indices[16]) {
    block[0] = a0;
    block[1] = a1;
    uint64_t bits = 0;
    for (int t = 0; t < 16; ++t) bits |= uint64_t(indices[t] & 7) << (3 * t);
    for (int i = 0; i < 6; ++i) block[2 + i] = uint8_t(bits >> (8 * i));
}

TEST(DayTime, Dxt5AlphaDecodesBothPaletteModesIntoTheFourthByte) {
    const int indices[16] = {0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0};
    struct Case {
        uint8_t a0, a1;
        int palette[8];
    };
    const Case cases[] = {
        // a0 > a1: six values between, the remainders dropped.
        {200, 10, {200, 10, 172, 145, 118, 91, 64, 37}},
        // a0 <= a1: four values between, then 0 and 255.
        {10, 200, {10, 200, 48, 86, 124, 162, 0, 255}},
        {90, 90, {90, 90, 90, 90, 90, 90, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.a0) << ", " << int(c.a1));
        uint8_t block[8];
        PackAlphaBlock(block, c.a0, c.a1, indices);
        uint8_t texels[64];
        for (int i = 0; i < 64; ++i) texels[i] = uint8_t(0xA0 + i);
        DecodeDxt5AlphaBlock(texels, block);
        for (int t = 0; t < 16; ++t) {
            EXPECT_EQ(texels[t * 4 + 3], c.palette[indices[t]]) << "texel " << t;
            for (int k = 0; k < 3; ++k) EXPECT_EQ(texels[t * 4 + k], uint8_t(0xA0 + t * 4 + k));
        }
    }
}

TEST(DayTime, ALightStandingOnTheCentreAddsItsColourButNoDirection) {
    LIGHT onCentre(pm::Color(1, 1, 1, 1), pm::Vec3(5, 0, 5), pm::Vec3(0, -1, 0), 0, 10, 0.1f, 6.0f);
    LIGHT beside(pm::Color(1, 0, 0, 1), pm::Vec3(5, 0, 0), pm::Vec3(0, -1, 0), 0, 10, 0.1f, 6.0f);
    STATIC_LIGHT_SUM sum;
    sum.Add(onCentre, pm::Vec3(5, 0, 5));
    EXPECT_FLOAT_EQ(sum.weight, 1.0f);
    EXPECT_TRUE(std::isfinite(sum.direction.x) && std::isfinite(sum.direction.y) && std::isfinite(sum.direction.z));
    EXPECT_FLOAT_EQ(sum.direction.y, -1.0f);
    // 5 m away of 10: half the light, luminance 0.299 x 0.5 of its red.
    sum.Add(beside, pm::Vec3(5, 0, 5));
    EXPECT_NEAR(sum.weight, 1.0f + 0.1495f, 1e-5f);
    EXPECT_NEAR(sum.direction.z, 0.1495f, 1e-5f);
}

TEST(DayTimeStates, AMissingStateIsReportedAndTheOthersStillLoad) {
    qmtest::LogCapture log;
    GAME_LOGIC logic;  // without "media.xml": reported, all states black
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(
        "<DayTimeStates>"
        "<Night SkyColor=\"(0; 0; 51)\"><Dof NearRange=\"1\" Focus=\"2\" FarRange=\"3\"/></Night>"
        "<DayToNight SkyColor=\"(51; 0; 0)\" SunDir=\"(0; 0; 0)\" FogColor=\"(51; 0; 0) x nan\">"
        "<Dof NearRange=\"1\" Focus=\"2\" FarRange=\"3\"/></DayToNight>"
        "</DayTimeStates>"));
    logic.LoadDayTimeStates(doc.child("DayTimeStates"));
    const std::vector<std::string>& lines = log.Lines();
    EXPECT_TRUE(qmtest::HasLine(lines, "Quagmor| Cant load day time states, missing node "
                                       "(gravik::GAME_LOGIC::LoadDayTimeStates,86)"));
    for (const char* missing : {"NightToDay", "Day,", "DaySunny"})
        EXPECT_TRUE(qmtest::HasLine(lines, std::string("Quagmor| Cant load day time state ") + missing)) << missing;
    EXPECT_FALSE(qmtest::HasLine(lines, "day time state Night,"));
    // A colour that does not read is named with the file it came from.
    EXPECT_TRUE(qmtest::HasLine(lines, "XML| media.xml: DayToNight FogColor '(51; 0; 0) x nan' does not read as a "
                                       "colour, using (0; 0; 0; 255)"));
    EXPECT_EQ(logic.m_DayTimeStates[DAYSTATE_DAY_TO_NIGHT].fogColor, pm::Vec3(0, 0, 0));
    EXPECT_NEAR(logic.m_DayTimeStates[DAYSTATE_NIGHT].skyColor.z, 0.2f, 1e-4f);
    EXPECT_NEAR(logic.m_DayTimeStates[DAYSTATE_DAY_TO_NIGHT].skyColor.x, 0.2f, 1e-4f);
    EXPECT_FLOAT_EQ(logic.m_DayTimeStates[DAYSTATE_DAY_TO_NIGHT].dofFarRange, 3.0f);
    // A zero sun direction stays a zero vector rather than becoming NaN.
    EXPECT_FLOAT_EQ(pm::Vec3Length(logic.m_DayTimeStates[DAYSTATE_DAY_TO_NIGHT].sunDir), 0.0f);
}

// A hostile state's numbers: each one that is not finite, out of its reach or
// not read whole takes its default in one line naming media.xml, and the
// others of the state still read.
TEST(DayTimeStates, BadNumbersTakeTheirDefaultsInOneLine) {
    struct Case {
        const char *state, *fog, *dof;
        const char* line;
        std::function<void(const DAY_TIME_STATE&)> check;
    };
    const auto fogDensity = [](float v) { return [v](const DAY_TIME_STATE& s) { EXPECT_EQ(s.fogDensity, v); }; };
    const auto fogStart = [](float v) { return [v](const DAY_TIME_STATE& s) { EXPECT_EQ(s.fogStartDist, v); }; };
    const auto scatter = [](float v) { return [v](const DAY_TIME_STATE& s) { EXPECT_EQ(s.fogScatterAngle, v); }; };
    const auto sunDown = [](const DAY_TIME_STATE& s) { EXPECT_EQ(s.sunDir, pm::Vec3(0, -1, 0)); };
    const Case cases[] = {
        {"SunDir=\"(nan; -1; 0)\"", "", "", "SunDir '(nan; -1; 0)' is not a vector within 1000, using (0; -1; 0)",
         sunDown},
        {"SunDir=\"(1; inf; 0)\"", "", "", "SunDir '(1; inf; 0)' is not a vector within 1000, using (0; -1; 0)",
         sunDown},
        {"SunDir=\"(1e30; -1; 0)\"", "", "", "SunDir '(1e30; -1; 0)' is not a vector within 1000, using (0; -1; 0)",
         sunDown},
        {"SunDir=\"(1.5abc; -1; 0)\"", "", "",
         "SunDir '(1.5abc; -1; 0)' does not read as a vector within 1000, using (0; -1; 0)", sunDown},
        {"SunDir=\"(1; -1\"", "", "", "SunDir '(1; -1' does not read as a vector within 1000, using (0; -1; 0)",
         sunDown},
        {"", "Density=\"nan\"", "", "Fog/Density 'nan' is not a number in 0..1, using 0", fogDensity(0)},
        {"", "Density=\"-0.01\"", "", "Fog/Density '-0.01' is not a number in 0..1, using 0", fogDensity(0)},
        {"", "StartDist=\"-inf\"", "", "Fog/StartDist '-inf' is not a number in 0..100000, using 0", fogStart(0)},
        {"", "StartDist=\"1e30\"", "", "Fog/StartDist '1e30' is not a number in 0..100000, using 0", fogStart(0)},
        {"", "ScatterAngle=\"inf\"", "", "Fog/ScatterAngle 'inf' is not a number in 0..180, using 0", scatter(0)},
        {"", "ScatterAngle=\"1.5abc\"", "", "Fog/ScatterAngle '1.5abc' does not read as a number in 0..180, using 0",
         scatter(0)},
        {"", "", "NearRange=\"nan\"", "Dof/NearRange 'nan' is not a number in 0..100000, using 0",
         [](const DAY_TIME_STATE& s) { EXPECT_EQ(s.dofNearRange, 0.0f); }},
        {"", "", "Focus=\"1e30\"", "Dof/Focus '1e30' is not a number in 0..100000, using 0",
         [](const DAY_TIME_STATE& s) { EXPECT_EQ(s.dofFocus, 0.0f); }},
        {"", "", "FarRange=\"-inf\"", "Dof/FarRange '-inf' is not a number in 0..100000, using 0",
         [](const DAY_TIME_STATE& s) { EXPECT_EQ(s.dofFarRange, 0.0f); }},
        {"", "", "FarRange=\"400m\"", "Dof/FarRange '400m' does not read as a number in 0..100000, using 0",
         [](const DAY_TIME_STATE& s) { EXPECT_EQ(s.dofFarRange, 0.0f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The bad numbers first: pugixml keeps the first of two same-named attributes.
        const std::string xml = std::string("<DayTimeStates><Day ") + c.state +
                                " SunDir=\"(0.6; -0.8; 0)\"><Fog " + c.fog +
                                " Density=\"0.002\" StartDist=\"60\" ScatterAngle=\"25\"/><Dof " + c.dof +
                                " NearRange=\"0.5\" Focus=\"3\" FarRange=\"400\"/></Day></DayTimeStates>";
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(xml.c_str()));
        qmtest::LogCapture log;
        GAME_LOGIC logic;
        logic.LoadDayTimeStates(doc.child("DayTimeStates"));
        std::vector<std::string> bad;
        for (const std::string& line : log.Lines())
            if (line.find("media.xml:") != std::string::npos) bad.push_back(line);
        EXPECT_EQ(bad, std::vector<std::string>{std::string("Class| media.xml: Day ") + c.line});
        const DAY_TIME_STATE& day = logic.m_DayTimeStates[DAYSTATE_DAY];
        c.check(day);
        // What was good in the state still reads.
        if (c.state[0]) {
            EXPECT_FLOAT_EQ(day.fogDensity, 0.002f);
        } else {
            EXPECT_NEAR(day.sunDir.x, 0.6f, 1e-6f);
        }
        if (!c.dof[0]) {
            EXPECT_FLOAT_EQ(day.dofFarRange, 400.0f);
        }
    }
}

// ---- the demo level

class DayLighting : public qmtest::LevelGame {
protected:
    // The game without a device reads no "media.xml": the states are read here.
    void StartGame() {
        LevelGame::StartGame();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(media.load_file(QM_SOURCE_DIR "/media/media.xml"));
        Logic()->LoadDayTimeStates(media.child("MediaData").child("DayTimeStates"));
    }
    void At(float hour, int frames = 200) {
        Logic()->m_DayDuration = 0;  // the clock stands
        Logic()->m_DayTime = hour;
        Frames(frames);
    }
    SCENE* First() { return m_Game->GetFirstScene(); }
    pugi::xml_document media;
    // The game started and its first frame run: the demo level is played.
    void Start() {
        StartGame();
        ASSERT_FALSE(HasFatalFailure());
        EnterLevel();
        ASSERT_EQ(Logic()->GetGameMode(), GAME_LOGIC::MODE_PLAYING);
    }
};

TEST_F(DayLighting, StatesAreReadByNameThoughTheFileListsThemInAnotherOrder) {
    StartGame();
    ASSERT_FALSE(HasFatalFailure());
    const GAME_LOGIC& logic = *Logic();
    // media.xml lists "DaySunny" before "DayToNight": each state keeps its own colours.
    const DAY_TIME_STATE& dusk = logic.m_DayTimeStates[DAYSTATE_DAY_TO_NIGHT];
    const DAY_TIME_STATE& sunny = logic.m_DayTimeStates[DAYSTATE_DAY_SUNNY];
    EXPECT_NEAR(dusk.sunColor.y, 132 / 255.0f, 1e-4f);
    EXPECT_NEAR(sunny.sunColor.y, 246 / 255.0f, 1e-4f);
    EXPECT_NEAR(logic.m_DayTimeStates[DAYSTATE_NIGHT].skyColor.z, 22 / 255.0f, 1e-4f);
    EXPECT_NEAR(logic.m_DayTimeStates[DAYSTATE_NIGHT_TO_DAY].horizonColor.x, 245 / 255.0f, 1e-4f);
    EXPECT_NEAR(logic.m_DayTimeStates[DAYSTATE_DAY].fogDensity, 0.002f, 1e-6f);
    EXPECT_NEAR(dusk.fogScatterAngle, 40 * 0.017453292f, 1e-5f);
    // The sun's direction is normalised.
    EXPECT_NEAR(pm::Vec3Length(dusk.sunDir), 1.0f, 1e-5f);
}

TEST_F(DayLighting, TheClockDrivesSunSkyFogAmbientAndTheCabinClockText) {
    Start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(Driven(), nullptr);
    const GAME_LOGIC& logic = *Logic();
    const DAY_TIME_STATE& day = logic.m_DayTimeStates[logic.m_DayParity ? DAYSTATE_DAY_SUNNY : DAYSTATE_DAY];
    const DAY_TIME_STATE& night = logic.m_DayTimeStates[DAYSTATE_NIGHT];
    const std::function<const char*()>& clockText = Drive()->GetCabinUI()->m_Links.m_DayTimeTextKey;
    ASSERT_TRUE(clockText);

    At(12);
    ASSERT_NE(First()->m_DirectionalLight, nullptr) << "the midday sun shines";
    EXPECT_NEAR(First()->m_DirectionalLight->cColor.x, day.sunColor.x, 1e-4f);
    EXPECT_NEAR(SKY::GetInstance()->m_SkyColor.z, day.skyColor.z, 1e-4f);
    EXPECT_NEAR(First()->m_FogColor.y, day.fogColor.y, 1e-4f);
    EXPECT_EQ(g_NightLightingDefine.definition, nullptr);
    const float noonAmbient = First()->m_AmbientLight->cPosY.x;
    EXPECT_GT(noonAmbient, 0.2f);
    EXPECT_STREQ(clockText(), "globals_time_day");
    // The water and the paint reflect twice the day's sky.
    EXPECT_NEAR(First()->m_StaticReflMultiplier.y, 2 * day.skyColor.y, 1e-4f);

    At(22);
    EXPECT_EQ(First()->m_DirectionalLight, nullptr) << "no sun at night";
    EXPECT_NEAR(SKY::GetInstance()->m_SkyColor.z, night.skyColor.z, 1e-4f);
    EXPECT_NEAR(First()->m_FogColor.x, night.fogColor.x, 1e-4f);
    ASSERT_NE(g_NightLightingDefine.definition, nullptr);
    EXPECT_STREQ(g_NightLightingDefine.definition, "1");
    EXPECT_LT(First()->m_AmbientLight->cPosY.x, noonAmbient * 0.5f);
    // Under the night sky they reflect a tenth of the day's.
    EXPECT_LT(First()->m_StaticReflMultiplier.y, 0.1f * 2 * day.skyColor.y);
    EXPECT_STREQ(clockText(), "globals_time_night");

    At(7, 2);
    EXPECT_STREQ(clockText(), "globals_time_morning");
    At(19, 2);
    EXPECT_STREQ(clockText(), "globals_time_evening");
}

// The clock gives the level's scene the blended depth of field (farther with
// the head lights on, nearer at low detail by day) and fog scatter angle,
// and both scenes' reflections twice the sky's colour.
TEST_F(DayLighting, TheClockSetsTheDepthOfFieldTheFogScatterAndTheReflectionsSky) {
    Start();
    ASSERT_FALSE(HasFatalFailure());
    const GAME_LOGIC& logic = *Logic();
    const int saved = g_LodDistanceLevel;
    struct Case {
        float hour;
        int level;
        float farShare;  // of the state's far range the detail level leaves
        bool headLights;
        float lightsShare;  // what the head lights add to it, once they have shone a while
    } cases[] = {{12, 1, 1.0f, false, 1.0f}, {12, 0, 0.6f, false, 1.0f}, {2, 0, 1.0f, false, 1.0f},
                 {2, 2, 1.0f, false, 1.0f},  {2, 1, 1.0f, true, 1.4f},   {2, 0, 1.0f, true, 1.4f}};
    TRUCK* truck = Driven();
    ASSERT_NE(truck, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hour << " h, detail " << c.level << (c.headLights ? ", head lights" : ""));
        g_LodDistanceLevel = c.level;
        if (c.headLights)
            truck->m_Flags |= TRUCK::TRUCK_HEADLIGHT_SWITCH;
        else
            truck->m_Flags &= ~TRUCK::TRUCK_HEADLIGHT_SWITCH;
        // With the lights on, long enough for their share to settle (the
        // cases without come first, while it is still none).
        At(c.hour, c.headLights ? 60 : 2);
        const DAY_TIME_STATE& state = logic.m_DayTimeStates[c.hour > 10 ? (logic.m_DayParity ? DAYSTATE_DAY_SUNNY
                                                                                            : DAYSTATE_DAY)
                                                                       : DAYSTATE_NIGHT];
        EXPECT_NEAR(First()->m_DofFarRange, state.dofFarRange * c.lightsShare * c.farShare,
                    0.01f * state.dofFarRange);
        EXPECT_NEAR(First()->m_DofFocus, state.dofFocus, 1e-5f);
        EXPECT_NEAR(First()->m_DofNearRange, state.dofNearRange, 1e-5f);
        EXPECT_NEAR(First()->m_FogScatterAngle, state.fogScatterAngle, 1e-5f);
        for (SCENE* scene : {First(), m_Game->GetSecondScene()}) {
            EXPECT_NEAR(scene->m_StaticReflMultiplier.x, 2 * state.skyColor.x, 1e-5f);
            EXPECT_NEAR(scene->m_StaticReflMultiplier.z, 2 * state.skyColor.z, 1e-5f);
        }
    }
    g_LodDistanceLevel = saved;
    // The day's far blur lies well past the night's, and reflections dim at night.
    EXPECT_GT(logic.m_DayTimeStates[DAYSTATE_DAY].dofFarRange, 2 * logic.m_DayTimeStates[DAYSTATE_NIGHT].dofFarRange);
    EXPECT_LT(First()->m_StaticReflMultiplier.z, 0.2f);
}

// The lighting round the driven truck: the warm lamp colour, the truck's
// occlusion box from its class, and the static lights within 24 m tinting it
// by their nearness.
TEST_F(DayLighting, InterestLightingFollowsTheDrivenTruckAndTheLightsNearIt) {
    Start();
    ASSERT_FALSE(HasFatalFailure());
    TRUCK* truck = Driven();
    ASSERT_NE(truck, nullptr);
    Frames(30);  // settled on its wheels
    pm::Matrix m;
    truck->GetWorldMatrix(&m, false);
    ASSERT_GT(m._22, 0.95f) << "the scout stands upright";
    const pm::Vec3 pos(m._41, m._42, m._43);
    const TRUCK_TEMPLATE& tpl = *truck->m_Template;
    ASSERT_NEAR(tpl.m_OcclusionVolumeSize.x, 4.4f, 1e-5f);
    QMG_BLOCKS& blocks = Terrain()->qmg.blocks;

    INTEREST_LIGHTING r;
    Logic()->ComputeInterestLighting(blocks, {}, r);
    EXPECT_FLOAT_EQ(r.color[0], 1.0f);
    EXPECT_NEAR(r.color[1], 215 / 255.0f, 1e-5f);
    EXPECT_NEAR(r.color[2], 180 / 255.0f, 1e-5f);
    EXPECT_GE(r.color[3], 0.0f);
    EXPECT_LE(r.color[3], 1.0f);
    EXPECT_EQ(r.mode, 0.0f);
    // The box lies along the truck: its length axis on the ground, the width axis a quarter turn from it.
    const pm::Vec2 along = pm::Vec2Normalize({m._11, m._13});
    EXPECT_NEAR(r.occlData[0], along.x, 1e-4f);
    EXPECT_NEAR(r.occlData[1], along.y, 1e-4f);
    EXPECT_FLOAT_EQ(r.occlData[2], 4.4f);
    EXPECT_NEAR(r.occlData[3], along.y, 1e-4f);
    EXPECT_NEAR(r.occlData[4], -along.x, 1e-4f);
    EXPECT_NEAR(r.occlData[5], 1.9f * m._22, 1e-4f);
    // Its centre near the truck's, its rear corners 1.3 m and its front ones 1.0 m over the truck's frame.
    EXPECT_LT(std::hypot(r.occlCenter[0] - pos.x, r.occlCenter[1] - pos.z), 3.0f);
    // What the truck's tilt moves a corner by, and its up axis short of upright.
    const float slope = (std::abs(tpl.m_OcclusionVolumeOffset) + 2.2f) * std::abs(m._12) + 0.95f * std::abs(m._32) +
                        1.3f * (1 - m._22);
    EXPECT_NEAR(r.occlHeight[0], pos.y + 1.3f, slope + 1e-3f);
    EXPECT_NEAR(r.occlHeight[1], pos.y + 1.3f, slope + 1e-3f);
    EXPECT_NEAR(r.occlHeight[2], pos.y + 1.0f, slope + 1e-3f);
    EXPECT_NEAR(r.occlHeight[3], pos.y + 1.0f, slope + 1e-3f);

    // Static lights: red on the truck and blue on it, red 12 m off, red beyond 24 m.
    const pm::Vec3 base(1.0f, 215 / 255.0f, 180 / 255.0f);
    auto lamp = [](const pm::Color& c, const pm::Vec3& at) {
        return std::make_unique<LIGHT>(c, at, pm::Vec3(0, -1, 0), 1.0f, 10.0f, 0.0f, 0.0f);
    };
    const pm::Color red(1, 0, 0, 1), blue(0, 0, 1, 1);
    auto onRed = lamp(red, pos), onBlue = lamp(blue, pos), nearRed = lamp(red, pos + pm::Vec3(12, 0, 0)),
         farRed = lamp(red, pos + pm::Vec3(0, 0, 25));
    struct Case {
        const char* what;
        std::vector<LIGHT*> lights;
        pm::Vec3 color;
    } cases[] = {
        {"a red lamp on the truck", {onRed.get()}, {0.2f, 0, 0}},
        {"red and blue on it", {onRed.get(), onBlue.get()}, {0.1f, 0, 0.1f}},
        {"red 12 m off, half weighed", {nearRed.get()}, pm::Vec3(0.2f, 0, 0) * 0.5f + base * 0.5f},
        {"red beyond reach", {farRed.get()}, base},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Logic()->ComputeInterestLighting(blocks, c.lights, r);
        EXPECT_NEAR(r.color[0], c.color.x, 1e-4f);
        EXPECT_NEAR(r.color[1], c.color.y, 1e-4f);
        EXPECT_NEAR(r.color[2], c.color.z, 1e-4f);
    }

    // The shade under the truck comes from its block's baked night light:
    // full where the night map is dark, none from 60 % light up.
    const float at[2] = {pos.x, pos.z};
    TERRAIN_BLOCK* block = blocks.GetBlockAt(at, nullptr);
    ASSERT_NE(block, nullptr);
    ASSERT_NE(block->texLightMapNight1, nullptr);
    std::vector<uint8_t>& night = block->texLightMapNight1->image.data[0];
    ASSERT_GE(night.size(), 8u * 8 * 16) << "a 32 x 32 DXT5 night map";
    const struct {
        uint8_t light;
        float shade;
    } shades[] = {{0, 1.0f}, {102, 0.5f}, {128, 0.245f}, {153, 0.0f}, {255, 0.0f}};
    for (const auto& c : shades) {
        SCOPED_TRACE(testing::Message() << "night light " << int(c.light));
        // Every 4 x 4 cell's alpha: both ends the same value, every index the first.
        for (size_t cell = 0; cell < 8 * 8; ++cell) {
            uint8_t* alpha = night.data() + cell * 16;
            alpha[0] = alpha[1] = c.light;
            std::fill(alpha + 2, alpha + 8, uint8_t(0));
        }
        Logic()->ComputeInterestLighting(blocks, {}, r);
        EXPECT_NEAR(r.color[3], c.shade, 0.01f);
    }
}

// Before a truck is driven there is nothing to light round: all of it zero.
TEST_F(DayLighting, InterestLightingIsNoneWithoutADrivenTruck) {
    StartGame();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(Driven(), nullptr);
    QMG_BLOCKS blocks(nullptr);
    LIGHT lamp(pm::Color(1, 0, 0, 1), {0, 0, 0}, {0, -1, 0}, 1, 10, 0, 0);
    INTEREST_LIGHTING r;
    r.color[0] = r.occlData[2] = 5;  // what an earlier frame left
    Logic()->ComputeInterestLighting(blocks, {&lamp}, r);
    const INTEREST_LIGHTING none;
    EXPECT_EQ(std::memcmp(&r, &none, sizeof r), 0);
}

TEST_F(DayLighting, TheSunFadesInOverTheFirstSecondsOfALevel) {
    Start();  // the level's first frame: the lighting clock is still below 0.5 s
    ASSERT_FALSE(HasFatalFailure());
    Logic()->m_DayDuration = 0;
    EXPECT_EQ(First()->m_DirectionalLight, nullptr);
    EXPECT_FLOAT_EQ(First()->m_AmbientLight->cPosY.x, 0.0f);
    Frames(200);
    EXPECT_NE(First()->m_DirectionalLight, nullptr);
}

// At four frames a second the game is fed at most 0.05 s a frame; the fade
// still ends 2.5 s of the clock into play, not five times later.
TEST_F(DayLighting, OnASlowMachineTheSunFadesInOverTheSameSecondsOfTheClock) {
    Start();
    ASSERT_FALSE(HasFatalFailure());
    Logic()->m_DayDuration = 0;
    std::vector<float> ambient;
    for (int i = 0; i < 20; ++i) {
        Frame(0.25f);
        ambient.push_back(First()->m_AmbientLight->cPosY.x);
    }
    const float full = ambient.back();
    ASSERT_GT(full, 0.1f) << "noon is lit";
    const auto lit = std::find_if(ambient.begin(), ambient.end(), [&](float a) { return a >= 0.999f * full; });
    // 2.5 s at 0.25 s a frame, a frame's light set before its time is counted
    // (and the level's first frames gave a few hundredths); counted at the
    // game's 0.05 s it took 50 frames.
    const long frames = lit - ambient.begin() + 1;
    EXPECT_GE(frames, 10) << "the level was fully lit before 2.5 s of the clock";
    EXPECT_LE(frames, 11) << "frames until the level is fully lit";
    EXPECT_NE(First()->m_DirectionalLight, nullptr);
}

TEST_F(DayLighting, TheDetailDistanceSettingSetsTheViewDistances) {
    Start();
    ASSERT_FALSE(HasFatalFailure());
    const float s = Terrain()->qmg.blocks.blockSize * 1.7321f;
    const int saved = g_LodDistanceLevel;
    for (int level : {0, 1, 2}) {
        SCOPED_TRACE(level);
        g_LodDistanceLevel = level;
        At(12, 2);
        const float expected[3] = {6 * s, 8 * s, 8 * s};
        EXPECT_NEAR(Terrain()->farDistance, expected[level], 1e-2f);
        EXPECT_EQ(Terrain()->mudPool->lodShift, 2 + level);
    }
    g_LodDistanceLevel = 1;
    At(23, 2);
    EXPECT_NEAR(Terrain()->farDistance, 5 * s, 1e-2f) << "a full night sees less far";
    g_LodDistanceLevel = saved;
}

}  // namespace
