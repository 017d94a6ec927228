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
#include "render/camera.h"
#include "tests/game/level_game.h"

namespace {

using namespace gravik;

pm::Vec2 V(float x, float y) { return {x, y}; }

TEST(CalloutLayout, TheWedgeRunsFromTheTargetToTheSideOfTheBoxFacingItOrIsLeftOutInsideTheBox) {
    // Text 100 x 20 pixels at (450, 300): its box 6 pixels round it.
    const CALLOUT_BOX text{450, 300, 550, 320};
    struct Case {
        pm::Vec2 target;
        bool pointer;
        const char* edge;  // the border the wedge's base lies on
    } cases[] = {
        {V(500, 312), false, ""},  // inside
        {V(900, 306), true, "right"},
        {V(100, 306), true, "left"},
        {V(500, 570), true, "bottom"},
        {V(500, 30), true, "top"},
        // Far down and left of a wide, low box: the line from its centre
        // leaves through the bottom, and so does the whole base.
        {V(420, 600), true, "bottom"},
        // Just past a corner's diagonal: the left side, not the bottom.
        {V(300, 340), true, "left"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.target.x << "," << c.target.y);
        const CALLOUT_SHAPE s = LayoutCallout(text, c.target);
        EXPECT_FLOAT_EQ(s.m_Box.left, 444);
        EXPECT_FLOAT_EQ(s.m_Box.right, 556);
        EXPECT_FLOAT_EQ(s.m_Box.top, 294);
        EXPECT_FLOAT_EQ(s.m_Box.bottom, 326);
        EXPECT_EQ(s.m_Pointer, c.pointer);
        if (!c.pointer) continue;
        // The tips straddle the target 8 pixels apart, the base 20 at most.
        const pm::Vec2 mid = (s.m_Wedge[0] + s.m_Wedge[1]) * 0.5f;
        EXPECT_NEAR(mid.x, c.target.x, 1e-3);
        EXPECT_NEAR(mid.y, c.target.y, 1e-3);
        const pm::Vec2 tips = s.m_Wedge[0] - s.m_Wedge[1];
        EXPECT_NEAR(std::sqrt(tips.x * tips.x + tips.y * tips.y), 8.0f, 1e-3);
        const pm::Vec2 base = s.m_Wedge[2] - s.m_Wedge[3];
        EXPECT_GT(std::sqrt(base.x * base.x + base.y * base.y), 8.0f);
        EXPECT_LE(std::sqrt(base.x * base.x + base.y * base.y), 20.0f + 1e-3);
        const std::string edge = c.edge;
        for (int i = 2; i < 4; ++i) {
            const pm::Vec2 b = s.m_Wedge[i];
            const float on = edge == "right" ? b.x - 556 : edge == "left" ? b.x - 444 : edge == "bottom" ? b.y - 326 : b.y - 294;
            EXPECT_NEAR(on, 0, 1e-3) << edge;
        }
        // The wedge keeps off its own text and box: its points lie on or past that side.
        EXPECT_FALSE(QuadOverlapsBox(s.m_Wedge, text));
        for (float f : {0.1f, 0.5f, 0.9f})
            for (float g : {0.05f, 0.5f, 0.95f}) {
                const pm::Vec2 a = s.m_Wedge[0] + (s.m_Wedge[1] - s.m_Wedge[0]) * f;
                const pm::Vec2 b = s.m_Wedge[2] + (s.m_Wedge[3] - s.m_Wedge[2]) * f;
                const pm::Vec2 p = a + (b - a) * g;
                EXPECT_FALSE(p.x > 444.5f && p.x < 555.5f && p.y > 294.5f && p.y < 325.5f) << f << " " << g;
            }
    }
}

TEST(CalloutLayout, AQuadOverlapsABoxOnlyWhereTheyShareArea) {
    const CALLOUT_BOX box{0, 0, 100, 50};
    struct Case {
        pm::Vec2 quad[4];
        bool overlaps;
        const char* what;
    } cases[] = {
        {{V(40, 20), V(60, 20), V(60, 30), V(40, 30)}, true, "inside"},
        {{V(-10, -10), V(110, -10), V(110, 60), V(-10, 60)}, true, "round it"},
        {{V(100, 10), V(150, 10), V(150, 40), V(100, 40)}, false, "touching its right side"},
        // Bands between x + y = 140 and 160 over its corner (100, 50), and between 160 and 180 just past it.
        {{V(80, 60), V(200, -60), V(210, -50), V(90, 70)}, true, "a thin slant across its corner"},
        {{V(95, 65), V(200, -40), V(210, -30), V(105, 75)}, false, "a thin slant past its corner"},
        {{V(-50, 25), V(150, 20), V(150, 30), V(-50, 30)}, true, "through it"},
    };
    for (const Case& c : cases) EXPECT_EQ(QuadOverlapsBox(c.quad, box), c.overlaps) << c.what;
}

// Boxes that would land on each other, on a control or off the screen move
// to the nearest place clear of them; one that fits stays where it is wanted.
TEST(CalloutLayout, BoxesMoveToTheNearestClearPlace) {
    const float w = 800, h = 600;
    auto request = [](float tw, float th, pm::Vec2 label, pm::Vec2 target) {
        CALLOUT_REQUEST r;
        r.m_TextWidth = tw;
        r.m_TextHeight = th;
        r.m_Label = label;
        r.m_Target = target;
        return r;
    };
    const std::vector<CALLOUT_BOX> controls = {{0, 400, 250, 600}};
    const std::vector<CALLOUT_REQUEST> requests = {
        request(200, 20, V(400, 100), V(100, 500)),   // fits where it is wanted
        request(200, 20, V(420, 105), V(120, 520)),   // on the first
        request(300, 40, V(780, 300), V(100, 450)),   // off the right edge
        request(100, 20, V(120, 450), V(60, 420)),    // on the control
    };
    const std::vector<CALLOUT_PLACEMENT> placed = LayoutCallouts(requests, w, h, controls);
    ASSERT_EQ(placed.size(), requests.size());
    EXPECT_FLOAT_EQ(placed[0].m_Text.left, 300);
    EXPECT_FLOAT_EQ(placed[0].m_Text.top, 100);
    for (size_t i = 0; i < placed.size(); ++i) {
        SCOPED_TRACE(i);
        const CALLOUT_BOX& b = placed[i].m_Shape.m_Box;
        EXPECT_GE(b.left, 0);
        EXPECT_GE(b.top, 0);
        EXPECT_LE(b.right, w);
        EXPECT_LE(b.bottom, h);
        EXPECT_FLOAT_EQ(placed[i].m_Text.right - placed[i].m_Text.left, requests[i].m_TextWidth);
        EXPECT_FALSE(b.left < controls[0].right && b.bottom > controls[0].top) << "on the control";
        for (size_t j = 0; j < i; ++j) {
            const CALLOUT_BOX& o = placed[j].m_Shape.m_Box;
            EXPECT_FALSE(b.left < o.right && o.left < b.right && b.top < o.bottom && o.top < b.bottom) << "on " << j;
            EXPECT_FALSE(placed[j].m_Shape.m_Pointer && QuadOverlapsBox(placed[j].m_Shape.m_Wedge, placed[i].m_Text));
            EXPECT_FALSE(placed[i].m_Shape.m_Pointer && QuadOverlapsBox(placed[i].m_Shape.m_Wedge, placed[j].m_Text));
        }
    }
    // Moved no farther than it had to: the third against the right edge at its height.
    EXPECT_NEAR(placed[2].m_Shape.m_Box.right, w - 2, 6.5);
    EXPECT_NEAR(placed[2].m_Text.top, 300, 6.5);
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
    CAMERA Camera(bool facing) const {
        AABB box;
        Driven()->GetAabb(&box);
        const pm::Vec3 c = (box.m_Min + box.m_Max) * 0.5f;
        const pm::Vec3 eye(c.x, c.y + 3, c.z - 12);
        const pm::Vec3 at = facing ? c : pm::Vec3(c.x, c.y + 3, c.z - 24);
        CAMERA camera;
        camera.LookAt(eye, at, {0, 1, 0});
        camera.SetPerspective(0.9f, 16.0f / 9.0f, 0.1f, 500.0f);
        return camera;
    }
    static std::wstring Key(int action) {
        return GetKeyText(GAME_INPUT_MANAGER::GetInstance()->GetKeyTable()[action].first);
    }
};

TEST_F(HelpCalloutsOnLevel, TheCalloutsStandAtTheirPlacesAndTheTruckOneAtTheChassisCentre) {
    const CAMERA camera = Camera(true);
    const std::vector<HELP_CALLOUT> c = HelpCallouts(Driven(), camera);
    ASSERT_EQ(c.size(), 7u);
    const float labels[6][2] = {{0.22981f, 0.13430f}, {0.44720f, 0.50324f}, {0.51801f, 0.31715f},
                                {0.65590f, 0.89968f}, {0.80000f, 0.68333f}, {0.30932f, 0.69256f}};
    // The clock's callout aims at the time control, the others at the status display.
    const std::vector<CALLOUT_BOX> panels = CabinPanelsOnScreen(camera, 1, 1);
    ASSERT_EQ(panels.size(), 2u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(c[i].m_Label.x, labels[i][0]) << i;
        EXPECT_EQ(c[i].m_Label.y, labels[i][1]) << i;
        const CALLOUT_BOX& panel = panels[i == 0 ? 1 : 0];
        EXPECT_TRUE(c[i].m_Target.x > panel.left && c[i].m_Target.x < panel.right && c[i].m_Target.y > panel.top &&
                    c[i].m_Target.y < panel.bottom)
            << i << ": " << c[i].m_Target.x << ", " << c[i].m_Target.y;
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
        const std::vector<HELP_CALLOUT> callouts = HelpCallouts(Driven(), Camera(true));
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
            const std::vector<HELP_CALLOUT> callouts = HelpCallouts(Driven(), Camera(true));
            ASSERT_EQ(callouts.size(), 7u);
            EXPECT_NE(callouts[6].m_Text.find(c.truckLine), std::wstring::npos)
                << c.language << ": " << pos::WideToUtf8(callouts[6].m_Text.c_str());
            EXPECT_NE(callouts[5].m_Text.find(c.lowRange), std::wstring::npos)
                << c.language << (hauler ? " hauler: " : " scout: ") << pos::WideToUtf8(callouts[5].m_Text.c_str());
        }
    }
}

TEST_F(HelpCalloutsOnLevel, TheGearboxCalloutNamesTheKeysThatShiftForTheTrucksGearbox) {
    const CAMERA vp = Camera(true);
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
    const std::vector<HELP_CALLOUT> behind = HelpCallouts(Driven(), Camera(false));
    ASSERT_EQ(behind.size(), 6u);
    EXPECT_NE(behind.back().m_Label.x, 0.71429f);
    EXPECT_EQ(HelpCallouts(nullptr, Camera(true)).size(), 5u);
}

}  // namespace
