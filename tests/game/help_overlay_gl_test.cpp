// The help over the demo level drawn on the real graphics layer: the level
// started on a headless device, its intro passed with Enter on a first launch,
// the help's truck callout is drawn aimed at the driven scout's chassis centre
// while the camera looks at it, and not at all while the scout is behind the camera.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/geometry.h"
#include "engine/localisation.h"
#include "gui/gui_system.h"
#include "gui/intro_overlay.h"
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
    // The callout's label at (0.71429, 0.04045) = (457, 19): its box round it.
    EXPECT_GT(LitIn(facing, 440, 14, 475, 24), 200) << "no truck callout box";
    // Its wedge reaches the chassis centre: lit just short of it towards the
    // label, nothing just past it.
    const float lx = 457, ly = 40;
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
    EXPECT_EQ(LitIn(away, 440, 0, 475, 24), 0) << "a callout for a truck behind the camera";
    EXPECT_EQ(near(away, 5), 0);
    EXPECT_EQ(near(away, 60), 0);
    // The clock callout at (0.22981, 0.13430) = (147, 64) in both.
    EXPECT_GT(LitIn(facing, 130, 60, 165, 70), 100);
    EXPECT_GT(LitIn(away, 130, 60, 165, 70), 100);
}

// Over a white or a pale blue noon sky as over black, the callouts' letters
// stand out from their boxes by at least 4.5 to 1, the ratio body text needs
// to read: the truck callout's first lines round (457, 19) and the clock's
// round (147, 64).
TEST_F(HelpOnGl, TheCalloutsTextReadsOverABrightSky) {
    Look(true);
    const struct {
        const char* name;
        uint32_t sky;
    } skies[] = {{"white", 0xFFFFFFFF}, {"pale blue", 0xFFB4D2F0}, {"grey", 0xFF808080}, {"black", 0xFF000000}};
    for (const auto& sky : skies) {
        const std::vector<uint32_t> px = Draw(sky.sky);
        EXPECT_GE(qmtest::TextContrast(px, kWidth, kHeight, 420, 22, 495, 50), 4.5) << sky.name << ": the truck callout";
        EXPECT_GE(qmtest::TextContrast(px, kWidth, kHeight, 115, 66, 180, 80), 4.5) << sky.name << ": the clock callout";
    }
}

}  // namespace
