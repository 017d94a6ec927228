// The intro and help overlays drawn on the real graphics layer with the run
// folder's logo, fonts and strings: the intro's logo and three lines where
// their fractions of the screen put them, a help callout's translucent box
// round its text where the layout puts it and its wedge reaching the point it explains.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/localisation.h"
#include "game/intro_screen.h"
#include "gui/intro_overlay.h"
#include "platform/app/app.h"
#include "render/camera.h"
#include "tests/gui/front_end_fixture.h"
#include "tests/gui/gui_fixture.h"

namespace {

using namespace gravik;
using guitest::Channel;

// The lit pixels of a band of rows: how many, and their bounds.
struct Lit {
    int count = 0, left = INT32_MAX, right = -1, top = INT32_MAX, bottom = -1, brightest = 0;
};

class IntroOverlayDraw : public guitest::FrontEnd {
protected:
    void TearDown() override {
        CloseIntroScreen(true);
        FrontEnd::TearDown();
    }
    std::vector<uint32_t> Draw() {
        dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0xFF000000, 1, 0);
        RenderIntroScreen();
        return Pixels();
    }
    static int Grey(uint32_t c) { return (Channel(c, 16) + Channel(c, 8) + Channel(c, 0)) / 3; }
    static Lit Band(const std::vector<uint32_t>& px, int y0, int y1, int threshold = 40) {
        Lit l;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < int(kWidth); ++x) {
                const int g = Grey(At(px, x, y));
                l.brightest = std::max(l.brightest, g);
                if (g < threshold) continue;
                ++l.count;
                l.left = std::min(l.left, x);
                l.right = std::max(l.right, x);
                l.top = std::min(l.top, y);
                l.bottom = std::max(l.bottom, y);
            }
        return l;
    }
};

TEST_F(IntroOverlayDraw, TheIntroDrawsTheLogoAndItsThreeLinesCentredAtTheirHeights) {
    OpenIntroScreen();
    const std::vector<uint32_t> px = Draw();
    ASSERT_EQ(px.size(), size_t(kWidth) * kHeight);
    // 1024 x 768: the logo 480 wide from (272, 69.1), kept at its 4:1 shape, so 120 high.
    const Lit logo = Band(px, 0, 200, 8);
    EXPECT_GT(logo.count, 5000) << "no logo";
    EXPECT_GE(logo.left, 272);
    EXPECT_LE(logo.right, 752);
    EXPECT_GT(logo.right - logo.left, 360) << "the logo is drawn 480 wide";
    EXPECT_GE(logo.top, 69);
    EXPECT_LE(logo.bottom, 190);
    EXPECT_GT(logo.bottom - logo.top, 80) << "the logo keeps its shape";

    // The three lines: the header at 0.31 (row 238), the preparation's
    // progress in the header's font at 0.45 (row 345.6), the footer at 0.67
    // (row 514.6), each centred on x = 512, in white.
    struct Line {
        const char* name;
        int from, to, topFrom, topTo, minHeight, maxHeight;
    } lines[] = {
        {"header", 200, 300, 238, 246, 8, 24},
        {"preparing", 300, 440, 345, 353, 8, 24},
        {"footer", 470, 600, 514, 524, 9, 26},
    };
    for (const Line& l : lines) {
        SCOPED_TRACE(l.name);
        const Lit t = Band(px, l.from, l.to);
        ASSERT_GT(t.count, 50) << "not drawn";
        EXPECT_NEAR((t.left + t.right) / 2.0, 512.0, 3.0) << t.left << " .. " << t.right;
        EXPECT_GE(t.top, l.topFrom);
        EXPECT_LE(t.top, l.topTo);
        EXPECT_GE(t.bottom - t.top, l.minHeight);
        EXPECT_LE(t.bottom - t.top, l.maxHeight);
        EXPECT_GE(t.brightest, 250) << "white text";
    }
    // Under the prompt, while the effects are built, the warm-up's bar: the
    // logo's width, centred, 4 rows at 0.58 (row 445).
    const Lit bar = Band(px, 440, 452, 8);
    EXPECT_EQ(bar.count, 480 * 4);
    EXPECT_EQ(bar.top, 445);
    EXPECT_NEAR((bar.left + bar.right) / 2.0, 512.0, 1.0);
    // Nothing else between the lines, nor below the footer.
    for (auto [from, to] : {std::pair{262, 340}, std::pair{452, 510}, std::pair{560, 768}})
        EXPECT_EQ(Band(px, from, to, 8).count, 0) << from << " .. " << to;

    // Once the level is prepared, the bar goes and the large prompt takes the
    // progress's place, far wider and taller than the header's font.
    const_cast<INTRO_SCREEN_STATE*>(GetIntroScreenState())->m_WarmedUp = true;
    const std::vector<uint32_t> ready = Draw();
    const Lit prompt = Band(ready, 300, 440);
    EXPECT_NEAR((prompt.left + prompt.right) / 2.0, 512.0, 3.0);
    EXPECT_GE(prompt.top, 345);
    EXPECT_LE(prompt.top, 362);
    EXPECT_GE(prompt.bottom - prompt.top, 36);
    EXPECT_LE(prompt.bottom - prompt.top, 80);
    EXPECT_GT(prompt.right - prompt.left, 250);
    EXPECT_EQ(Band(ready, 440, 452, 8).count, 0) << "no bar once prepared";

    // Closed, the next frame draws nothing.
    CloseIntroScreen(true);
    EXPECT_EQ(Band(Draw(), 0, int(kHeight), 1).count, 0);
}

// On the narrowest screen the game offers, a line wider than it (the German
// tip) breaks onto a second line inside the screen, still centred; the
// English one fits and stays one line.
TEST_F(IntroOverlayDraw, ATipWiderThanTheScreenBreaksOntoTwoLinesWithinIt) {
    // Drawn for an 800 x 600 screen into the 1024-wide target, so that
    // whatever runs past the screen's right edge still shows.
    const papp::BackBufferDesc narrow{0, 800, 600};
    ASSERT_EQ(GUI_SYSTEM::Get()->OnResetDevice(nullptr, narrow), 0);
    OpenIntroScreen();
    const struct {
        const char* language;
        bool twoLines;
    } cases[] = {{"de", true}, {"en", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        SetLanguage(c.language);
        // The footer from 0.67 of the height (row 402) down.
        const Lit tip = Band(Draw(), 398, 600);
        ASSERT_GT(tip.count, 50) << "not drawn";
        EXPECT_GE(tip.left, 16) << "cut at the left edge";
        EXPECT_LE(tip.right, 800 - 16) << "cut at the right edge";
        EXPECT_NEAR((tip.left + tip.right) / 2.0, 400.0, 3.0);
        EXPECT_EQ(tip.bottom - tip.top > 26, c.twoLines) << tip.top << " .. " << tip.bottom;
    }
    SetLanguage("en");
}

// The line under the header says how far the preparation is, that an Enter
// pressed meanwhile was taken, and offers Enter only once it can be honoured.
TEST_F(IntroOverlayDraw, TheIntroLineShowsThePreparationThenThePromptInBothLanguages) {
    struct Case {
        const char* language;
        float progress;
        bool taken, warm;
        const wchar_t* text;
    } cases[] = {
        {"en", 0.0f, false, false, L"Preparing the level… 0 %"},
        {"en", 0.409f, false, false, L"Preparing the level… 40 %"},
        {"en", 0.409f, true, false, L"Preparing the level… 40 % – it starts as soon as it is ready"},
        {"en", 1.0f, false, false, L"Preparing the level… 99 %"},
        {"en", 1.0f, false, true, L"Press Enter"},
        // Ready with Enter taken: the intro closes on the next frame, and
        // asks for nothing more on this one.
        {"en", 1.0f, true, true, L"Preparing the level… 99 % – it starts as soon as it is ready"},
        {"de", 0.75f, false, false, L"Das Level wird vorbereitet… 75 %"},
        {"de", 0.75f, true, false, L"Das Level wird vorbereitet… 75 % – es beginnt, sobald es bereit ist"},
        {"de", 1.0f, false, true, L"Eingabetaste drücken"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.language << " " << c.progress << (c.taken ? " taken" : "")
                                        << (c.warm ? " warm" : ""));
        SetLanguage(c.language);
        INTRO_SCREEN_STATE state;
        state.m_WarmUpProgress = c.progress;
        state.m_CloseRequested = c.taken;
        state.m_WarmedUp = c.warm;
        const INTRO_LINE line = IntroStatusLine(state);
        EXPECT_EQ(line.m_Text, c.text);
        EXPECT_EQ(line.m_Prompt, c.warm && !c.taken);
    }
    SetLanguage("en");
}

TEST_F(IntroOverlayDraw, AHelpCalloutIsABoxRoundItsTextWithAWedgeToItsTarget) {
    OpenHelpScreen();
    const std::vector<uint32_t> px = Draw();
    // The switch-trucks callout where the layout puts it on this screen.
    const CAMERA& camera = game->GetCamera();
    const std::vector<HELP_CALLOUT> callouts = HelpCallouts(nullptr, camera);
    ASSERT_EQ(callouts.size(), 5u);
    UiFontEntry* font = GUI_SYSTEM::Get()->GetResources()->GetFontNode(7);
    ASSERT_NE(font, nullptr);
    const std::vector<CALLOUT_PLACEMENT> placed = LayoutHelp(callouts, *font->pFont, camera, float(kWidth), float(kHeight));
    const CALLOUT_SHAPE& s = placed[4].m_Shape;
    ASSERT_TRUE(s.m_Pointer);
    // The box is grey 0x20 at alpha 0xd8 over black (0x1b), 6 pixels round
    // the text: its top rows hold no text, and span the box.
    const int boxRow = int(s.m_Box.top) + 2, shade = 0x20 * 0xd8 / 255;
    int left = -1, right = -1;
    for (int x = int(s.m_Box.left) - 20; x < int(s.m_Box.right) + 20; ++x) {
        const int g = Grey(At(px, x, boxRow));
        if (std::abs(g - shade) > 3) continue;
        if (left < 0) left = x;
        right = x;
    }
    ASSERT_GE(left, 0) << "no box above the text";
    EXPECT_NEAR(left, s.m_Box.left, 1.5);
    EXPECT_NEAR(right, s.m_Box.right, 1.5);
    EXPECT_GT(right - left, 100) << "a box round a line of text";
    // Above the box: nothing.
    EXPECT_LT(Grey(At(px, (left + right) / 2, int(s.m_Box.top) - 4)), 3);
    // The text itself, white, inside the box.
    const Lit text = Band(px, int(placed[4].m_Text.top), int(placed[4].m_Text.bottom), 200);
    EXPECT_GT(text.count, 100);

    // The wedge runs from the target to the middle of its base on the box's
    // border. Along that line it is the box's shade; 12 pixels off it near
    // the tip (the tip is 8 wide) it is black.
    const float tx = callouts[4].m_Target.x * float(kWidth), ty = callouts[4].m_Target.y * float(kHeight);
    const float bx = (s.m_Wedge[2].x + s.m_Wedge[3].x) / 2, by = (s.m_Wedge[2].y + s.m_Wedge[3].y) / 2;
    const float len = std::hypot(bx - tx, by - ty), ux = (bx - tx) / len, uy = (by - ty) / len;
    ASSERT_GT(len, 60);
    for (float along : {3.0f, 30.0f, len - 4}) {
        const int x = int(std::lround(tx + ux * along)), y = int(std::lround(ty + uy * along));
        EXPECT_NEAR(Grey(At(px, x, y)), shade, 4) << "on the wedge " << along << " from the tip";
    }
    for (float side : {-12.0f, 12.0f}) {
        const int x = int(std::lround(tx + ux * 6 - uy * side)), y = int(std::lround(ty + uy * 6 + ux * side));
        EXPECT_LT(Grey(At(px, x, y)), 3) << "beside the tip at " << side;
    }
    // Short of the tip there is nothing: the wedge ends at the target.
    EXPECT_LT(Grey(At(px, int(std::lround(tx - ux * 6)), int(std::lround(ty - uy * 6)))), 3);
}

}  // namespace
