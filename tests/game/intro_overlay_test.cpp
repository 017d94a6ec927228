// The help overlay's layout: the callouts' places, the gearbox callout by the
// driven truck's gearbox, the truck callout aimed at the chassis centre seen
// through the camera (and left out behind it), and the callout boxes with
// their wedges reaching from the box border to the target.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/geometry.h"
#include "engine/localisation.h"
#include "gui/intro_overlay.h"
#include "input/input_manager.h"
#include "platform/os/utf8.h"
#include "tests/game/level_game.h"

namespace {

using namespace gravik;

pm::Vec2 V(float x, float y) { return {x, y}; }

TEST(CalloutLayout, TheWedgeRunsFromTheTargetToTheBoxBorderOrIsLeftOutInsideTheBox) {
    // Text measured 100 x 20 pixels at the label (0.5, 0.5) of a 1000 x 600 buffer:
    // box 500 - 1 - 50 - 6 .. 500 + 1 + 50 + 6 across, 300 - 6 .. 320 + 6 down.
    const CALLOUT_BOX measured{450, 300, 550, 320};
    struct Case {
        pm::Vec2 target;
        bool pointer;
        const char* edge;  // the border the wedge's base lies on
    } cases[] = {
        {V(0.5f, 0.52f), false, ""},     // inside
        {V(0.9f, 0.51f), true, "right"}, // to the right
        {V(0.1f, 0.51f), true, "left"},
        {V(0.5f, 0.95f), true, "bottom"},
        {V(0.5f, 0.05f), true, "top"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edge);
        const CALLOUT_SHAPE s = LayoutCallout(measured, V(0.5f, 0.5f), c.target, 1000, 600);
        EXPECT_FLOAT_EQ(s.m_Box.left, 443);
        EXPECT_FLOAT_EQ(s.m_Box.right, 557);
        EXPECT_FLOAT_EQ(s.m_Box.top, 294);
        EXPECT_FLOAT_EQ(s.m_Box.bottom, 326);
        EXPECT_EQ(s.m_Pointer, c.pointer);
        if (!c.pointer) continue;
        // The tips straddle the target 8 pixels apart, the base 20 at most.
        const pm::Vec2 t(c.target.x * 1000, c.target.y * 600);
        const pm::Vec2 mid = (s.m_Wedge[0] + s.m_Wedge[1]) * 0.5f;
        EXPECT_NEAR(mid.x, t.x, 1e-3);
        EXPECT_NEAR(mid.y, t.y, 1e-3);
        const pm::Vec2 tips = s.m_Wedge[0] - s.m_Wedge[1];
        EXPECT_NEAR(std::sqrt(tips.x * tips.x + tips.y * tips.y), 8.0f, 1e-3);
        for (int i = 2; i < 4; ++i) {
            const pm::Vec2 b = s.m_Wedge[i];
            const std::string edge = c.edge;
            if (edge == "right") {
                EXPECT_NEAR(b.x, 557, 1e-3);
            }
            if (edge == "left") {
                EXPECT_NEAR(b.x, 443, 1e-3);
            }
            if (edge == "bottom") {
                EXPECT_NEAR(b.y, 326, 1e-3);
            }
            if (edge == "top") {
                EXPECT_NEAR(b.y, 294, 1e-3);
            }
            EXPECT_GE(b.x, 443 - 1e-3);
            EXPECT_LE(b.x, 557 + 1e-3);
            EXPECT_GE(b.y, 294 - 1e-3);
            EXPECT_LE(b.y, 326 + 1e-3);
        }
    }
}

TEST(CalloutLayout, PushToBoxEdgeStopsWhereTheLineToTheTargetLeavesTheBox) {
    const CALLOUT_BOX box{0, 0, 100, 50};
    struct Case {
        pm::Vec2 from, to, expected;
    } cases[] = {
        {V(50, 25), V(250, 25), V(100, 25)},    // straight right
        {V(50, 25), V(50, -100), V(50, 0)},     // straight up
        {V(50, 25), V(150, 125), V(75, 50)},    // down-right at 45 degrees: the bottom comes first
        {V(50, 25), V(-50, -25), V(0, 0)},      // up-left, through the corner
        {V(-20, 25), V(300, 25), V(100, 25)},   // clamped into the box first
    };
    for (const Case& c : cases) {
        pm::Vec2 p = c.from;
        PushToBoxEdge(p, box, c.to);
        EXPECT_NEAR(p.x, c.expected.x, 1e-3) << c.from.x << "," << c.from.y << " -> " << c.to.x << "," << c.to.y;
        EXPECT_NEAR(p.y, c.expected.y, 1e-3) << c.from.x << "," << c.from.y << " -> " << c.to.x << "," << c.to.y;
    }
}

TEST(CalloutLayout, APointIsProjectedWithThePerspectiveDivideAndNothingBehindTheCamera) {
    const pm::Matrix vp = pm::MatrixLookAtLH({0, 0, 0}, {0, 0, 1}, {0, 1, 0}) *
                          pm::MatrixPerspectiveFovLH(1.5707964f, 1.0f, 0.1f, 100.0f);
    pm::Vec2 at;
    // 2 m right and 1 m up at 10 m: a fifth and a tenth of the half screen from the centre.
    ASSERT_TRUE(ProjectToScreenFraction({2, 1, 10}, vp, &at));
    EXPECT_NEAR(at.x, 0.5f + 0.5f * 0.2f, 1e-5);
    EXPECT_NEAR(at.y, 0.5f - 0.5f * 0.1f, 1e-5);
    ASSERT_TRUE(ProjectToScreenFraction({2, 1, 20}, vp, &at));
    EXPECT_NEAR(at.x, 0.55f, 1e-5);
    EXPECT_FALSE(ProjectToScreenFraction({2, 1, -10}, vp, &at));
    EXPECT_FALSE(ProjectToScreenFraction({2, 1, 0}, vp, &at));
}

class HelpCalloutsOnLevel : public qmtest::LevelGame {
protected:
    void SetUp() override {
        LevelGame::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        StartGame();
        ASSERT_FALSE(HasFatalFailure());
        Frame();  // the first frame starts the level
        ASSERT_NE(Driven(), nullptr);
        LoadLanguages();
        SetLanguage("en");
        ASSERT_NE(GetCurrentLanguage(), nullptr);
    }
    void TearDown() override {
        ClearLanguageList();
        LevelGame::TearDown();
    }
    // The camera 12 m behind the truck looking at it, or turned away from it.
    pm::Matrix ViewProjection(bool facing) const {
        AABB box;
        Driven()->GetAabb(&box);
        const pm::Vec3 c = (box.m_Min + box.m_Max) * 0.5f;
        const pm::Vec3 eye(c.x, c.y + 3, c.z - 12);
        const pm::Vec3 at = facing ? c : pm::Vec3(c.x, c.y + 3, c.z - 24);
        return pm::MatrixLookAtLH(eye, at, {0, 1, 0}) * pm::MatrixPerspectiveFovLH(0.9f, 16.0f / 9.0f, 0.1f, 500.0f);
    }
    static std::wstring Key(int action) {
        return GetKeyText(GAME_INPUT_MANAGER::GetInstance()->GetKeyTable()[action].first);
    }
};

TEST_F(HelpCalloutsOnLevel, TheCalloutsStandAtTheirPlacesAndTheTruckOneAtTheChassisCentre) {
    const pm::Matrix vp = ViewProjection(true);
    const std::vector<HELP_CALLOUT> c = HelpCallouts(Driven(), vp);
    ASSERT_EQ(c.size(), 7u);
    const float table[6][4] = {{0.22981f, 0.13430f, 0.16406f, 0.62369f}, {0.44720f, 0.50324f, 0.16094f, 0.80662f},
                               {0.51801f, 0.31715f, 0.22083f, 0.83885f}, {0.65590f, 0.89968f, 0.23958f, 0.94512f},
                               {0.80000f, 0.68333f, 0.30625f, 0.82833f}, {0.30932f, 0.69256f, 0.23594f, 0.86760f}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(c[i].m_Label.x, table[i][0]) << i;
        EXPECT_EQ(c[i].m_Label.y, table[i][1]) << i;
        EXPECT_EQ(c[i].m_Target.x, table[i][2]) << i;
        EXPECT_EQ(c[i].m_Target.y, table[i][3]) << i;
    }
    EXPECT_NE(c[1].m_Text.find(Key(ACTION_LOCK_DIFF)), std::wstring::npos);
    EXPECT_NE(c[2].m_Text.find(Key(ACTION_ALL_WHEEL_DRIVE)), std::wstring::npos);
    // The camera looks straight at the chassis centre: the pointer aims at the middle of the screen.
    EXPECT_EQ(c[6].m_Label.x, 0.71429f);
    EXPECT_NEAR(c[6].m_Target.x, 0.5f, 1e-4);
    EXPECT_NEAR(c[6].m_Target.y, 0.5f, 1e-4);
    for (int a : {ACTION_ACCELERATE, ACTION_TURN_LEFT, ACTION_BRAKE, ACTION_TURN_RIGHT, ACTION_HANDBRAKE,
                  ACTION_HEAD_LIGHT, ACTION_FRONT_REAR, ACTION_MENU})
        EXPECT_NE(c[6].m_Text.find(Key(a)), std::wstring::npos) << a;
    EXPECT_EQ(c[6].m_Text.find(L"%s"), std::wstring::npos);
}

// The keys of the trailer, the map and the garage, which neither the other
// callouts nor the controls page name, in each language.
TEST_F(HelpCalloutsOnLevel, TheTruckCalloutNamesTheTrailerMapAndGarageKeys) {
    const struct {
        const char* language;
        const wchar_t* line;
    } cases[] = {{"en", L"Trailer: T  Map: F1  Garage: F8"}, {"de", L"Anh\u00e4nger: T  Karte: F1  Garage: F8"}};
    for (const auto& c : cases) {
        SetLanguage(c.language);
        const std::vector<HELP_CALLOUT> callouts = HelpCallouts(Driven(), ViewProjection(true));
        ASSERT_EQ(callouts.size(), 7u);
        EXPECT_NE(callouts[6].m_Text.find(c.line), std::wstring::npos)
            << c.language << ": " << pos::WideToUtf8(callouts[6].m_Text.c_str());
    }
}

// The keys a player otherwise finds only by chance: the trailer view, the
// screenshot, and how to reach the low range (the M switch, then the
// range-up key twice from N), in each language.
TEST_F(HelpCalloutsOnLevel, TheHelpNamesTheTrailerViewScreenshotAndLowRangeKeys) {
    const struct {
        const char* language;
        const wchar_t* truckLine;
        const wchar_t* lowRange;
    } cases[] = {{"en", L"Trailer view: 2  Screenshot: F10", L"Low range: click M, then Shift twice"},
                 {"de", L"Anh\u00e4ngersicht: 2  Bildschirmfoto: F10", L"Untersetzung: M klicken, dann zweimal Umschalt"}};
    for (const bool hauler : {false, true}) {
        if (hauler) {
            ASSERT_TRUE(Drive()->SwitchTruck(Terrain(), true));
        }
        for (const auto& c : cases) {
            SetLanguage(c.language);
            const std::vector<HELP_CALLOUT> callouts = HelpCallouts(Driven(), ViewProjection(true));
            ASSERT_EQ(callouts.size(), 7u);
            EXPECT_NE(callouts[6].m_Text.find(c.truckLine), std::wstring::npos)
                << c.language << ": " << pos::WideToUtf8(callouts[6].m_Text.c_str());
            EXPECT_NE(callouts[5].m_Text.find(c.lowRange), std::wstring::npos)
                << c.language << (hauler ? " hauler: " : " scout: ") << pos::WideToUtf8(callouts[5].m_Text.c_str());
        }
    }
}

TEST_F(HelpCalloutsOnLevel, TheGearboxCalloutNamesTheKeysThatShiftForTheTrucksGearbox) {
    const pm::Matrix vp = ViewProjection(true);
    // The kind comes from the truck's class: the scout's pedals shift.
    EXPECT_EQ(Driven()->m_GearboxKind, 1);
    EXPECT_EQ(HelpCallouts(Driven(), vp)[5].m_Text, GearboxHelpText(1));
    struct Case {
        int kind;
        size_t count;
        int first, second;
    } cases[] = {{0, 6u, -1, -1}, {1, 7u, ACTION_ACCELERATE, ACTION_BRAKE}, {2, 7u, ACTION_GEAR_UP, ACTION_GEAR_DOWN},
                 {5, 7u, ACTION_GEAR_UP, ACTION_GEAR_DOWN}};
    for (const Case& k : cases) {
        Driven()->m_GearboxKind = k.kind;
        const std::vector<HELP_CALLOUT> c = HelpCallouts(Driven(), vp);
        ASSERT_EQ(c.size(), k.count) << k.kind;
        if (k.first < 0) {
            EXPECT_TRUE(GearboxHelpText(k.kind).empty());
            continue;
        }
        EXPECT_EQ(c[5].m_Label.x, 0.30932f);
        EXPECT_NE(c[5].m_Text.find(Key(k.first)), std::wstring::npos) << k.kind;
        EXPECT_NE(c[5].m_Text.find(Key(k.second)), std::wstring::npos) << k.kind;
    }
    // The hauler's class names the gear keys.
    ASSERT_TRUE(Drive()->SwitchTruck(Terrain(), true));
    ASSERT_EQ(Driven()->GetChassis()->m_AddonName, "hauler");
    EXPECT_EQ(Driven()->m_GearboxKind, 2);
    EXPECT_EQ(HelpCallouts(Driven(), vp)[5].m_Text, GearboxHelpText(2));
    EXPECT_NE(GearboxHelpText(1), GearboxHelpText(2));
}

TEST_F(HelpCalloutsOnLevel, TheTruckBehindTheCameraGetsNoPointerAndNoTruckWithoutADrivenTruck) {
    const std::vector<HELP_CALLOUT> behind = HelpCallouts(Driven(), ViewProjection(false));
    ASSERT_EQ(behind.size(), 6u);
    EXPECT_NE(behind.back().m_Label.x, 0.71429f);
    EXPECT_EQ(HelpCallouts(nullptr, ViewProjection(true)).size(), 5u);
}

}  // namespace
