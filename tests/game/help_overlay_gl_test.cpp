// The help over the demo level drawn on the real graphics layer: the level
// started on a headless device, its intro passed with Enter on a first launch,
// the help's truck callout is drawn aimed at the driven scout's chassis centre
// while the camera looks at it, and not at all while the scout is behind the
// camera; laid out with the game's font at 800 x 600 and 1280 x 720 in every
// language, the callouts stay on the screen, apart, off the cabin panels and
// clear of each other's wedges; as the view settles and the clock turns,
// the boxes and the start lock's notice stand still; each truck goes by one
// name wherever it shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "engine/geometry.h"
#include "engine/localisation.h"
#include "game/drive_camera.h"
#include "game/game_logic.h"
#include "game/truck_catalogue.h"
#include "game/truck_garage.h"
#include "gui/drive_gui.h"
#include "gui/gui_system.h"
#include "gui/intro_overlay.h"
#include "platform/os/utf8.h"
#include "vehicles/drive_cabin_ui.h"
#include "vehicles/model_ui.h"
#include "platform/app/app.h"
#include "platform/gfx/device.h"
#include "platform/gfx/headless.h"
#include "render/device_utils.h"
#include "tests/game/level_game.h"
#include "tests/support/gl_suite.h"
#include "tests/support/text_contrast.h"

namespace {

using namespace gravik;

class HelpOnGl : public qmtest::LevelGame {
protected:
    static constexpr uint32_t kWidth = 640, kHeight = 480;
    void SetUp() override {
        LevelGame::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(m_Ctx.Create(kWidth, kHeight, true));
        ASSERT_EQ(pg::CreateDevice(m_Ctx.Params(), &m_Dev), pg::kOk);
        CreateVertexDeclarations(m_Dev);
        delete m_Resources;
        m_Resources = new RESOURCES(m_Dev);
        StartGame();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_GE(GUI_SYSTEM::Get()->OnCreateDevice(m_Dev), 0);
        LoadLanguages();
        SetLanguage("en");
        ASSERT_TRUE(m_Game->GetProgress().m_FirstLaunch);
        EnterLevel();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(IsIntroOrHelpShown() && !IsIntroShown()) << "a first launch shows the help after the intro";
        ASSERT_NE(Driven(), nullptr);
    }
    void TearDown() override {
        CloseIntroScreen(true);
        if (GUI_SYSTEM* gui = GUI_SYSTEM::Get()) gui->OnDestroyDevice();
        ClearCurrentLanguage();
        ClearLanguageList();
        LevelGame::TearDown();
        m_Resources = nullptr;
        ReleaseVertexDeclarations();
        if (m_Dev) {
            m_Dev->UseProgram(0);
            m_Dev->Release();
        }
    }
    // The main camera 12 m behind the chassis centre, looking past it so
    // that it stands right of the middle of the screen (clear of the other
    // callouts), or turned away from it. Where the centre falls, in pixels.
    pm::Vec2 Look(bool facing) {
        AABB box;
        Driven()->GetAabb(&box);
        const pm::Vec3 c = (box.m_Min + box.m_Max) * 0.5f;
        const pm::Vec3 eye(c.x - 12, c.y + 3, c.z);
        CAMERA& camera = m_Game->GetCamera();
        camera.m_View = pm::MatrixLookAtLH(eye, facing ? pm::Vec3(c.x, c.y + 1, c.z + 3) : pm::Vec3(c.x - 24, c.y + 3, c.z),
                                           {0, 1, 0});
        camera.m_Projection = pm::MatrixPerspectiveFovLH(0.9f, float(kWidth) / float(kHeight), 0.1f, 500.0f);
        pm::Vec2 at(-1, -1);
        ProjectToScreenFraction(c, camera.m_View * camera.m_Projection, &at);
        return {at.x * float(kWidth), at.y * float(kHeight)};
    }
    // The main camera as the drive puts it on a truck that becomes the
    // driven one: 11 m behind it and 4.5 m up, looking a metre over it.
    void Behind() {
        pm::Matrix world;
        Driven()->GetWorldMatrix(&world, true);
        const pm::Vec3 at(world._41, world._42, world._43);
        const pm::Vec3 forward = pm::Vec3Normalize({world._11, 0, world._13});
        m_Game->GetCamera().LookAt(at - forward * 11.0f + pm::Vec3(0, 4.5f, 0), at + pm::Vec3(0, 1, 0), {0, 1, 0});
    }
    // The callouts as drawn on the device's screen now.
    std::vector<CALLOUT_PLACEMENT> Placed(std::vector<HELP_CALLOUT>* callouts = nullptr) {
        const CAMERA& camera = m_Game->GetCamera();
        const std::vector<HELP_CALLOUT> c = HelpCallouts(Driven(), camera);
        if (callouts) *callouts = c;
        return LayoutHelp(c, *CalloutFont(), camera, float(kWidth), float(kHeight));
    }
    static pfont::Font* CalloutFont() {
        UiFontEntry* entry = GUI_SYSTEM::Get()->GetResources()->GetFontNode(7);
        return entry ? entry->pFont.get() : nullptr;
    }
    // The help over a sky of one colour.
    std::vector<uint32_t> Draw(uint32_t sky = 0xFF000000) {
        m_Dev->Clear(0, nullptr, pg::CLEAR_TARGET, sky, 1, 0);
        RenderIntroScreen();
        pg::Surface* back = nullptr;
        m_Dev->GetBackBuffer(&back);
        std::vector<uint32_t> px = qmtest::ReadTarget(m_Dev, back);
        back->Release();
        return px;
    }
    static int Grey(uint32_t c) { return int(((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF)) / 3; }
    // Lit pixels in a rectangle.
    static int LitIn(const std::vector<uint32_t>& px, int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = std::max(y0, 0); y < std::min(y1, int(kHeight)); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, int(kWidth)); ++x) n += Grey(px[size_t(y) * kWidth + x]) > 8;
        return n;
    }

    pg::HeadlessContext m_Ctx;
    pg::Device* m_Dev = nullptr;
};

TEST_F(HelpOnGl, TheTruckCalloutPointsAtTheChassisCentreAndIsLeftOutBehindTheCamera) {
    // Looking at the truck: its chassis centre right of the middle.
    const pm::Vec2 t = Look(true);
    ASSERT_GT(t.x, 400);
    ASSERT_LT(t.x, 560);
    ASSERT_GT(t.y, 180);
    ASSERT_LT(t.y, 300);
    const std::vector<uint32_t> facing = Draw();
    const std::vector<CALLOUT_PLACEMENT> placed = Placed();
    ASSERT_EQ(placed.size(), 7u);
    const CALLOUT_BOX truckBox = placed[6].m_Shape.m_Box, clockBox = placed[0].m_Shape.m_Box;
    // The truck callout's box where the layout puts it, near its label at (0.71429, 0.04045) = (457, 19).
    EXPECT_LT(std::hypot((truckBox.left + truckBox.right) / 2 - 457, truckBox.top - 13), 120);
    const int bx = int((truckBox.left + truckBox.right) / 2), by = int(truckBox.top) + 3;
    EXPECT_GT(LitIn(facing, bx - 17, by, bx + 18, by + 4), 100) << "no truck callout box";
    // Its wedge reaches the chassis centre: lit just short of it towards the
    // box, nothing just past it.
    const float lx = (placed[6].m_Shape.m_Wedge[2].x + placed[6].m_Shape.m_Wedge[3].x) / 2,
                ly = (placed[6].m_Shape.m_Wedge[2].y + placed[6].m_Shape.m_Wedge[3].y) / 2;
    const float len = std::hypot(lx - t.x, ly - t.y), ux = (lx - t.x) / len, uy = (ly - t.y) / len;
    auto near = [&](const std::vector<uint32_t>& px, float along) {
        const int x = int(std::lround(t.x + ux * along)), y = int(std::lround(t.y + uy * along));
        return LitIn(px, x - 1, y - 1, x + 2, y + 2);
    };
    EXPECT_GT(near(facing, 5), 0) << "no wedge at the truck";
    EXPECT_GT(near(facing, 60), 0) << "no wedge towards the truck";
    EXPECT_EQ(near(facing, -8), 0) << "the wedge ends at the truck";

    // Turned away: the truck behind the camera gets no callout at all; the
    // other callouts stay where they were.
    Look(false);
    const std::vector<uint32_t> away = Draw();
    EXPECT_EQ(Placed().size(), 6u);
    EXPECT_EQ(LitIn(away, bx - 17, by, bx + 18, by + 4), 0) << "a callout for a truck behind the camera";
    // Where the truck's wedge ran another callout may now stand, but its wedge is gone.
    int alongFacing = 0, alongAway = 0;
    for (float along : {5.0f, 20.0f, 40.0f, 60.0f, 80.0f}) {
        alongFacing += near(facing, along) > 0;
        alongAway += near(away, along) > 0;
    }
    EXPECT_EQ(alongFacing, 5);
    EXPECT_LT(alongAway, 3);
    // The clock callout in both, at its place.
    const int cx = int((clockBox.left + clockBox.right) / 2), cy = int(clockBox.top) + 3;
    EXPECT_GT(LitIn(facing, cx - 17, cy, cx + 18, cy + 4), 100);
    EXPECT_GT(LitIn(away, cx - 17, cy, cx + 18, cy + 4), 100);
}

// Over a white or a pale blue noon sky as over black, the callouts' letters
// stand out from their boxes by at least 4.5 to 1, the ratio body text needs
// to read: the truck callout's and the clock's first lines.
TEST_F(HelpOnGl, TheCalloutsTextReadsOverABrightSky) {
    Look(true);
    const std::vector<CALLOUT_PLACEMENT> placed = Placed();
    ASSERT_EQ(placed.size(), 7u);
    // The first line's first 75 pixels and 28 rows, at the middle of the text.
    auto firstLine = [&](const CALLOUT_BOX& t) {
        const int x = int((t.left + t.right) / 2) - 37;
        return std::array<int, 4>{x, int(t.top), x + 75, int(t.top) + 28};
    };
    const std::array<int, 4> truckText = firstLine(placed[6].m_Text), clockText = firstLine(placed[0].m_Text);
    const struct {
        const char* name;
        uint32_t sky;
    } skies[] = {{"white", 0xFFFFFFFF}, {"pale blue", 0xFFB4D2F0}, {"grey", 0xFF808080}, {"black", 0xFF000000}};
    for (const auto& sky : skies) {
        const std::vector<uint32_t> px = Draw(sky.sky);
        EXPECT_GE(qmtest::TextContrast(px, kWidth, kHeight, truckText[0], truckText[1], truckText[2], truckText[3]), 4.5)
            << sky.name << ": the truck callout";
        EXPECT_GE(qmtest::TextContrast(px, kWidth, kHeight, clockText[0], clockText[1], clockText[2], clockText[3]), 4.5)
            << sky.name << ": the clock callout";
    }
}

// A point strictly inside a rectangle, half a pixel in from its edges.
bool Inside(const CALLOUT_BOX& b, const pm::Vec2& p) {
    return p.x > b.left + 0.5f && p.x < b.right - 0.5f && p.y > b.top + 0.5f && p.y < b.bottom - 0.5f;
}

bool Overlapping(const CALLOUT_BOX& a, const CALLOUT_BOX& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

CALLOUT_BOX Scaled(const CALLOUT_BOX& b, float width, float height) {
    return {b.left * width, b.top * height, b.right * width, b.bottom * height};
}

// How far a point lies outside a rectangle; 0 inside.
float DistanceOutside(const CALLOUT_BOX& b, const pm::Vec2& p) {
    const float dx = std::max({b.left - p.x, 0.0f, p.x - b.right}), dy = std::max({b.top - p.y, 0.0f, p.y - b.bottom});
    return std::hypot(dx, dy);
}

// Points spread over a wedge: its tips' edge to its base.
std::vector<pm::Vec2> WedgePoints(const pm::Vec2 (&w)[4]) {
    std::vector<pm::Vec2> out;
    for (int a = 0; a <= 20; ++a)
        for (int b = 0; b <= 20; ++b) {
            const pm::Vec2 tips = w[0] + (w[1] - w[0]) * (float(a) / 20);
            const pm::Vec2 base = w[2] + (w[3] - w[2]) * (float(a) / 20);
            out.push_back(tips + (base - tips) * (float(b) / 20));
        }
    return out;
}

// At both screen sizes, in both languages and with either truck (whose
// gearboxes the help explains differently), laid out with the game's own
// font, seen from behind the truck as the drive's camera shows it at the start
// and from its side: every box lies on the screen, no two touch, none covers
// a cabin panel or a point another callout explains, no wedge runs over any
// callout's text, and each wedge ends at its control. From behind at 800 x 600
// in German, the truck's wedge and the gearbox's long lines leave the line
// about switching trucks no room on one line.
TEST_F(HelpOnGl, TheCalloutsLieOnTheScreenApartAndOffThePanelsAtEverySizeAndLanguage) {
    pfont::Font* font = CalloutFont();
    ASSERT_NE(font, nullptr);
    // The drive camera with the game's rings, which the device's creation
    // reads in the game and a level game, with no device, does not.
    m_Media.reset(LoadXmlWithTemplates("media.xml", true));
    ASSERT_NE(m_Media, nullptr);
    Drive()->GetCamera()->LoadCameraStates(m_Media->child("MediaData"));
    struct SIZE {
        float width, height;
    };
    const SIZE sizes[] = {{800, 600}, {1280, 720}};
    for (const bool hauler : {false, true}) {
        if (hauler) {
            ASSERT_TRUE(Drive()->SwitchTruck(Terrain(), true));
        }
        // The drive camera settled behind the truck.
        Frames(120);
        for (const bool behind : {true, false})
            for (const SIZE& size : sizes)
                for (const char* language : {"en", "de"}) {
                    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height << " " << language
                                                    << (hauler ? " hauler" : " scout")
                                                    << (behind ? " behind" : " aside"));
                    SetLanguage(language);
                    // The drive camera's lens at this screen's shape, looking at the truck.
                    if (behind) {
                        Frame();
                    } else {
                        Look(true);
                    }
                    CAMERA& camera = m_Game->GetCamera();
                    camera.SetPerspective(0.7853982f, size.width / size.height, 0.1f, 500.0f);
                    const std::vector<HELP_CALLOUT> callouts = HelpCallouts(Driven(), camera);
                    ASSERT_EQ(callouts.size(), 7u);
                    const std::vector<CALLOUT_PLACEMENT> placed =
                        LayoutHelp(callouts, *font, camera, size.width, size.height);
                    ASSERT_EQ(placed.size(), callouts.size());
                    const std::vector<CALLOUT_BOX> panels = CabinPanelsOnScreen(camera, size.width, size.height);
                    ASSERT_EQ(panels.size(), 2u);
                    for (size_t i = 0; i < placed.size(); ++i) {
                        const std::string text = pos::WideToUtf8(callouts[i].m_Text.c_str());
                        SCOPED_TRACE(text);
                        EXPECT_TRUE(placed[i].m_Clear) << "no clear place found";
                        const CALLOUT_BOX& box = placed[i].m_Shape.m_Box;
                        const CALLOUT_BOX& t = placed[i].m_Text;
                        EXPECT_GE(box.left, 0);
                        EXPECT_GE(box.top, 0);
                        EXPECT_LE(box.right, size.width);
                        EXPECT_LE(box.bottom, size.height);
                        // The text as the font breaks it fits in the box.
                        EXPECT_GE(t.left, box.left);
                        EXPECT_LE(t.right, box.right);
                        EXPECT_LE(t.right - t.left, CalloutTextWidth(size.width, placed[i].m_Narrower));
                        EXPECT_GT(t.bottom - t.top, 10);
                        for (const CALLOUT_BOX& panel : panels) EXPECT_FALSE(Overlapping(box, panel)) << "over a panel";
                        // Each points at its control, ending just outside it, or at the truck, from outside its box.
                        const pm::Vec2 target(callouts[i].m_Target.x * size.width,
                                              callouts[i].m_Target.y * size.height);
                        ASSERT_TRUE(placed[i].m_Shape.m_Pointer);
                        const pm::Vec2 tip = (placed[i].m_Shape.m_Wedge[0] + placed[i].m_Shape.m_Wedge[1]) * 0.5f;
                        const CALLOUT_BOX& area = callouts[i].m_TargetArea;
                        if (IsEmpty(area)) {
                            EXPECT_NEAR(tip.x, target.x, 0.01);
                            EXPECT_NEAR(tip.y, target.y, 0.01);
                        } else {
                            EXPECT_NEAR(DistanceOutside(Scaled(area, size.width, size.height), tip), 6.0f, 0.01f);
                        }
                        for (size_t j = 0; j < placed.size(); ++j) {
                            if (j == i) continue;
                            SCOPED_TRACE(pos::WideToUtf8(callouts[j].m_Text.c_str()));
                            EXPECT_FALSE(Overlapping(box, placed[j].m_Shape.m_Box)) << "boxes overlap";
                            EXPECT_FALSE(Inside(box, {callouts[j].m_Target.x * size.width,
                                                      callouts[j].m_Target.y * size.height}))
                                << "covers the other's control";
                        }
                        // Points spread over the wedge: none on any callout's text, its own included.
                        const pm::Vec2* w = placed[i].m_Shape.m_Wedge;
                        for (int a = 0; a <= 20; ++a)
                            for (int b = 0; b <= 20; ++b) {
                                const pm::Vec2 tips = w[0] + (w[1] - w[0]) * (float(a) / 20);
                                const pm::Vec2 base = w[2] + (w[3] - w[2]) * (float(a) / 20);
                                const pm::Vec2 p = tips + (base - tips) * (float(b) / 20);
                                for (size_t j = 0; j < placed.size(); ++j)
                                    ASSERT_FALSE(Inside(placed[j].m_Text, p))
                                        << "the wedge crosses the text of "
                                        << pos::WideToUtf8(callouts[j].m_Text.c_str())
                                        << " at " << p.x << ", " << p.y;
                            }
                    }
                }
    }
}

// The panels' texts and buttons where the lens puts them on a W x H screen,
// as the panels themselves lay them out: the status display's lines, truck
// names, mode buttons, rescue and help, the clock's time, part of the day,
// day-length buttons and hand.
struct CONTROL_ON_SCREEN {
    FACE_AREA_KIND kind;
    CALLOUT_BOX box;
};
std::vector<CONTROL_ON_SCREEN> ControlsOnScreen(DRIVE_CABIN_UI& cabin, const CAMERA& camera, float width, float height) {
    std::vector<CONTROL_ON_SCREEN> out;
    const std::pair<CABIN_PANEL, const MODEL_UI*> panels[2] = {{CABIN_PANEL_STATUS, cabin.GetStatusDisplay()},
                                                               {CABIN_PANEL_TIME, cabin.GetTimeControl()}};
    for (const auto& [which, panel] : panels)
        for (const FACE_AREA& area : panel->FaceAreas()) {
            pm::Vec2 a, b;
            EXPECT_TRUE(PanelFaceOnScreen(which, {float(area.m_Rect.left), float(area.m_Rect.top)}, camera, &a));
            EXPECT_TRUE(PanelFaceOnScreen(which, {float(area.m_Rect.right), float(area.m_Rect.bottom)}, camera, &b));
            out.push_back({area.m_Kind, {a.x * width, a.y * height, b.x * width, b.y * height}});
        }
    return out;
}

// At both screen sizes and in both languages, seen from the truck's side and
// from behind it as the drive's camera shows it at the start, each callout
// about a control ends its wedge a few pixels outside that control's text or
// button, and no wedge crosses any text or button of the panels: the clock's
// digits and buttons, the lines, the truck names, "Help". The clock's callout
// ends at the hand wherever it points.
TEST_F(HelpOnGl, TheWedgesEndAtTheEdgeOfTheirControlsAndCoverNoText) {
    pfont::Font* font = CalloutFont();
    ASSERT_NE(font, nullptr);
    DRIVE_CABIN_UI* cabin = Drive()->GetCabinUI();
    ASSERT_NE(cabin, nullptr);
    ASSERT_TRUE(cabin->GetStatusDisplay() && cabin->GetTimeControl());
    GAME_LOGIC* logic = GAME_LOGIC::GetInstance();
    ASSERT_NE(logic, nullptr);
    m_Media.reset(LoadXmlWithTemplates("media.xml", true));
    ASSERT_NE(m_Media, nullptr);
    Drive()->GetCamera()->LoadCameraStates(m_Media->child("MediaData"));
    Frames(120);
    // The callouts in their order and the control each explains.
    const FACE_AREA_KIND explained[6] = {FACE_TIME_HAND,    FACE_STATUS_DIFF_LOCK,   FACE_STATUS_ALL_WHEEL_DRIVE,
                                         FACE_STATUS_HELP, FACE_STATUS_TRUCK_NAMES, FACE_STATUS_MODE_RANGE};
    const struct {
        float width, height;
        const char* language;
        float hour;
        bool behind, hauler;
    } cases[] = {{800, 600, "en", 12.0f, false, false},  {800, 600, "de", 23.0f, false, false},
                 {1280, 720, "en", 23.0f, false, false}, {1280, 720, "de", 12.0f, false, false},
                 {800, 600, "de", 8.5f, false, false},   {1280, 720, "en", 3.25f, false, false},
                 {800, 600, "en", 12.0f, true, false},   {800, 600, "de", 23.0f, true, false},
                 {1280, 720, "en", 8.5f, true, false},   {1280, 720, "de", 3.25f, true, false},
                 {800, 600, "en", 17.75f, true, false},  {800, 600, "de", 3.25f, true, false},
                 {800, 600, "de", 12.0f, true, true},    {800, 600, "en", 23.0f, true, true},
                 {1280, 720, "de", 8.5f, true, true},    {800, 600, "de", 3.25f, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " " << c.language << " at " << c.hour
                                        << (c.behind ? " behind" : " aside") << (c.hauler ? " hauler" : " scout"));
        // The hauler, whose gearbox the help explains in other words, once the scout's cases are done.
        if (c.hauler && !Drive()->IsUsingSecondTruck()) {
            ASSERT_TRUE(Drive()->SwitchTruck(Terrain(), true));
            Frames(120);
        }
        SetLanguage(c.language);
        logic->m_DayTime = c.hour;
        if (c.behind) {
            Frame();
        } else {
            Look(true);
        }
        CAMERA& camera = m_Game->GetCamera();
        camera.SetPerspective(0.7853982f, c.width / c.height, 0.1f, 500.0f);
        const std::vector<HELP_CALLOUT> callouts = HelpCallouts(Driven(), camera);
        ASSERT_EQ(callouts.size(), 7u);
        const std::vector<CALLOUT_PLACEMENT> placed = LayoutHelp(callouts, *font, camera, c.width, c.height);
        const std::vector<CONTROL_ON_SCREEN> controls = ControlsOnScreen(*cabin, camera, c.width, c.height);
        ASSERT_EQ(controls.size(), 15u) << "every line, name, button and the hand";
        for (size_t i = 0; i < placed.size(); ++i) {
            SCOPED_TRACE(pos::WideToUtf8(callouts[i].m_Text.c_str()));
            ASSERT_TRUE(placed[i].m_Shape.m_Pointer);
            const pm::Vec2 tip = (placed[i].m_Shape.m_Wedge[0] + placed[i].m_Shape.m_Wedge[1]) * 0.5f;
            if (i < 6) {
                const auto own = std::find_if(controls.begin(), controls.end(),
                                              [&](const CONTROL_ON_SCREEN& k) { return k.kind == explained[i]; });
                ASSERT_NE(own, controls.end());
                const float d = DistanceOutside(own->box, tip);
                EXPECT_GT(d, 4.0f) << "the wedge ends on its control";
                EXPECT_LT(d, 8.0f) << "the wedge ends short of its control";
            }
            // No part of it lies over a text or button: not the truck names
            // beside the status lines, nor the clock's buttons above them.
            const std::vector<pm::Vec2> points = WedgePoints(placed[i].m_Shape.m_Wedge);
            for (const CONTROL_ON_SCREEN& k : controls) {
                const auto over =
                    std::find_if(points.begin(), points.end(), [&](const pm::Vec2& p) { return Inside(k.box, p); });
                EXPECT_EQ(over, points.end()) << "the wedge covers control " << int(k.kind) << " at " << over->x << ", "
                                              << over->y << ", " << std::hypot(over->x - tip.x, over->y - tip.y)
                                              << " from its tip";
            }
        }
        // The clock's wedge ends at the hand: by its outer half, the line
        // from the pivot out along the hand.
        const float angle = ClockHandAngle(c.hour);
        pm::Vec2 pivot, end;
        ASSERT_TRUE(PanelFaceOnScreen(CABIN_PANEL_TIME, {CLOCK_CENTRE_X, CLOCK_CENTRE_Y}, camera, &pivot));
        ASSERT_TRUE(PanelFaceOnScreen(CABIN_PANEL_TIME,
                                      {CLOCK_CENTRE_X + 64 * std::sin(angle), CLOCK_CENTRE_Y - 64 * std::cos(angle)},
                                      camera, &end));
        const pm::Vec2 tip = (placed[0].m_Shape.m_Wedge[0] + placed[0].m_Shape.m_Wedge[1]) * 0.5f;
        const pm::Vec2 a(pivot.x * c.width, pivot.y * c.height), b(end.x * c.width, end.y * c.height);
        float nearest = 1e9f;
        for (int k = 0; k <= 32; ++k) {
            const pm::Vec2 p = a + (b - a) * (float(k) / 32);
            nearest = std::min(nearest, std::hypot(p.x - tip.x, p.y - tip.y));
        }
        EXPECT_LT(nearest, 12.0f) << "the clock's wedge ends away from the hand";
    }
}

// As the clock turns minute by minute behind the truck at 800 x 600 in
// German, the help's boxes all stay where they stand, the clock's too: only
// the clock's wedge follows the hand, ending at it and over no text.
TEST_F(HelpOnGl, AsTheClockTurnsOnlyItsWedgeFollowsTheHand) {
    pfont::Font* font = CalloutFont();
    ASSERT_NE(font, nullptr);
    DRIVE_CABIN_UI* cabin = Drive()->GetCabinUI();
    ASSERT_NE(cabin, nullptr);
    GAME_LOGIC* logic = GAME_LOGIC::GetInstance();
    ASSERT_NE(logic, nullptr);
    m_Media.reset(LoadXmlWithTemplates("media.xml", true));
    ASSERT_NE(m_Media, nullptr);
    Drive()->GetCamera()->LoadCameraStates(m_Media->child("MediaData"));
    Frames(120);
    SetLanguage("de");
    constexpr float kWidth800 = 800, kHeight600 = 600;
    CAMERA& camera = m_Game->GetCamera();
    camera.SetPerspective(0.7853982f, kWidth800 / kHeight600, 0.1f, 512.0f);
    std::vector<CALLOUT_PLACEMENT> first;
    for (int minute = 0; minute <= 40; ++minute) {
        SCOPED_TRACE(testing::Message() << "23:" << minute);
        logic->m_DayTime = 23.0f + float(minute) / 60;
        const std::vector<HELP_CALLOUT> callouts = HelpCallouts(Driven(), camera);
        const std::vector<CALLOUT_PLACEMENT> placed = LayoutHelp(callouts, *font, camera, kWidth800, kHeight600);
        ASSERT_EQ(placed.size(), 7u);
        if (first.empty()) first = placed;
        for (size_t i = 0; i < placed.size(); ++i) {
            SCOPED_TRACE(pos::WideToUtf8(callouts[i].m_Text.c_str()));
            EXPECT_TRUE(placed[i].m_Clear);
            EXPECT_FLOAT_EQ(placed[i].m_Shape.m_Box.left, first[i].m_Shape.m_Box.left);
            EXPECT_FLOAT_EQ(placed[i].m_Shape.m_Box.top, first[i].m_Shape.m_Box.top);
            EXPECT_FLOAT_EQ(placed[i].m_Shape.m_Box.right, first[i].m_Shape.m_Box.right);
        }
        const std::vector<CONTROL_ON_SCREEN> controls = ControlsOnScreen(*cabin, camera, kWidth800, kHeight600);
        const auto hand = std::find_if(controls.begin(), controls.end(),
                                       [](const CONTROL_ON_SCREEN& k) { return k.kind == FACE_TIME_HAND; });
        ASSERT_NE(hand, controls.end());
        const pm::Vec2 tip = (placed[0].m_Shape.m_Wedge[0] + placed[0].m_Shape.m_Wedge[1]) * 0.5f;
        const float d = DistanceOutside(hand->box, tip);
        EXPECT_GT(d, 4.0f) << "the wedge ends on the hand";
        EXPECT_LT(d, 8.0f) << "the wedge ends short of the hand";
        for (const pm::Vec2& p : WedgePoints(placed[0].m_Shape.m_Wedge)) {
            for (const CONTROL_ON_SCREEN& k : controls)
                ASSERT_FALSE(Inside(k.box, p)) << "the wedge covers control " << int(k.kind);
            for (const CALLOUT_PLACEMENT& other : placed) ASSERT_FALSE(Inside(other.m_Text, p)) << "over a callout's text";
        }
    }
}

// On a first launch's first frames of play the start lock's notice stands
// with the help: laid out once, at 800 x 600 and 1280 x 720 in either
// language. As the view settles behind the truck (the eye rising 2 mm a
// frame, the truck lower on the screen) while the clock turns a minute a
// frame, no box of the help moves and the notice, whole on the screen, stands
// where it stood on the first frame.
TEST_F(HelpOnGl, TheBoxesAndTheStartNoticeStandStillAsTheViewSettlesAndTheClockTurns) {
    pfont::Font* font = CalloutFont();
    ASSERT_NE(font, nullptr);
    GAME_LOGIC* logic = GAME_LOGIC::GetInstance();
    ASSERT_NE(logic, nullptr);
    m_Media.reset(LoadXmlWithTemplates("media.xml", true));
    ASSERT_NE(m_Media, nullptr);
    Drive()->GetCamera()->LoadCameraStates(m_Media->child("MediaData"));
    Frames(60);
    DRIVE_GUI* driveGui = DRIVE_GUI::GetInstance();
    ASSERT_NE(driveGui, nullptr);
    ASSERT_FALSE(driveGui->GetNotice().empty()) << "the start lock still holds";
    CAMERA& camera = m_Game->GetCamera();
    const pm::Vec3 eye = camera.GetEye();
    const pm::Vec3 target = eye + pm::Vec3(camera.m_View._13, camera.m_View._23, camera.m_View._33) * 12.0f;
    const struct {
        uint32_t width, height;
        const char* language;
    } cases[] = {{800, 600, "de"}, {800, 600, "en"}, {1280, 720, "de"}, {1280, 720, "en"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " " << c.language);
        SetLanguage(c.language);
        papp::BackBufferDesc desc;
        desc.Width = c.width;
        desc.Height = c.height;
        ASSERT_GE(GUI_SYSTEM::Get()->OnResetDevice(m_Dev, desc), 0);
        const float w = float(c.width), h = float(c.height);
        camera.SetPerspective(0.7853982f, w / h, 0.1f, 512.0f);
        std::vector<CALLOUT_BOX> first;
        pg::Rect notice{};
        for (int frame = 0; frame < 30; ++frame) {
            SCOPED_TRACE(testing::Message() << "frame " << frame);
            logic->m_DayTime = 12.0f + float(frame) / 60;
            camera.LookAt(eye + pm::Vec3(0, 0.002f * float(frame), 0), target, {0, 1, 0});
            const std::vector<CALLOUT_PLACEMENT> placed = LayoutHelp(HelpCallouts(Driven(), camera), *font, camera, w, h);
            ASSERT_EQ(placed.size(), 7u);
            const pg::Rect box = driveGui->NoticeBox();
            if (frame == 0) {
                for (const CALLOUT_PLACEMENT& p : placed) first.push_back(p.m_Shape.m_Box);
                notice = box;
                ASSERT_LT(box.left, box.right);
                EXPECT_GE(box.top, 0);
                EXPECT_LE(box.bottom, int(c.height)) << "the notice runs off the screen";
                continue;
            }
            for (size_t i = 0; i < placed.size(); ++i) {
                const CALLOUT_BOX& b = placed[i].m_Shape.m_Box;
                ASSERT_TRUE(b.left == first[i].left && b.top == first[i].top && b.right == first[i].right &&
                            b.bottom == first[i].bottom)
                    << "callout " << i << " moved from (" << first[i].left << ", " << first[i].top << ") to ("
                    << b.left << ", " << b.top << ")";
            }
            ASSERT_TRUE(box.left == notice.left && box.top == notice.top && box.right == notice.right &&
                        box.bottom == notice.bottom)
                << "the notice moved from " << notice.top << " to " << box.top;
        }
    }
}

// Each truck has one name in each language: the status display's truck
// lines, the help's line about switching and the garage's arrows say it alike.
TEST_F(HelpOnGl, EachTruckHasOneNameWhereverItShows) {
    DRIVE_CABIN_UI* cabin = Drive()->GetCabinUI();
    ASSERT_NE(cabin, nullptr);
    MODEL_TRUCK_STATUS* status = cabin->GetStatusDisplay();
    ASSERT_NE(status, nullptr);
    ASSERT_TRUE(cabin->m_Links.m_TruckChoice && cabin->m_Links.m_TruckChoice()) << "the demo level offers both trucks";
    papp::BackBufferDesc desc;
    desc.Width = kWidth;
    desc.Height = kHeight;
    status->OnResetDevice(m_Dev, desc);
    ASSERT_NE(status->m_RenderTarget, nullptr);
    const struct {
        const char* language;
        const wchar_t* scout;
        const wchar_t* hauler;
    } cases[] = {{"en", L"Scout", L"Hauler"}, {"de", L"Sp\u00e4her", L"Schlepper"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        SetLanguage(c.language);
        // The status display, driving the scout: its name in brackets.
        status->Process(0);
        const std::wstring& face = status->GetShownText();
        EXPECT_NE(face.find(std::wstring(L"\n[") + c.scout + L"]\n"), std::wstring::npos) << pos::WideToUtf8(face.c_str());
        EXPECT_NE(face.find(std::wstring(L"\n") + c.hauler + L"\n"), std::wstring::npos) << pos::WideToUtf8(face.c_str());
        // The help.
        const std::vector<HELP_CALLOUT> callouts = HelpCallouts(Driven(), m_Game->GetCamera());
        ASSERT_GE(callouts.size(), 5u);
        const std::wstring& help = callouts[4].m_Text;
        EXPECT_NE(help.find(c.scout), std::wstring::npos) << pos::WideToUtf8(help.c_str());
        EXPECT_NE(help.find(c.hauler), std::wstring::npos) << pos::WideToUtf8(help.c_str());
        // The garage round the scout: its arrows name the other class.
        {
            TRUCK_CATALOGUE::Load();
            GARAGE_LINKS links;
            links.m_ActiveTruck = [this] { return Driven(); };
            TRUCK_GARAGE garage(links);
            EXPECT_EQ(garage.Panel(GARAGE_PANEL_NEXT_TRUCK).m_Text, pos::WideToUtf8(c.hauler));
            TRUCK_CATALOGUE::Clear();
        }
    }
}

}  // namespace
