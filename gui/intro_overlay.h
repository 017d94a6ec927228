// The intro and help overlays, drawn over the finished frame below the
// dialogs while game/intro_screen.h holds a state: the intro is the logo and
// three centred lines; the help is callouts, texts in translucent boxes with a
// wedge pointing at what they explain, the driven truck among them. Key names
// come from the current bindings, so a rebinding shows at once.
#pragma once

#include <string>
#include <vector>

#include "gui/callout_layout.h"
#include "platform/gfx/types.h"
#include "platform/math/math.h"

namespace pfont {
class Font;
}

namespace gravik {

class CAMERA;
class TRUCK;
struct INTRO_SCREEN_STATE;

// Positions are fractions of the back buffer: (0.5, 0.31) is x = 0.5 W, y = 0.31 H.
struct HELP_CALLOUT {
    std::wstring m_Text;
    pm::Vec2 m_Label, m_Target;
    // The control explained, where its panel shows it (its text or button):
    // the wedge ends at its edge. Empty for a point such as the truck.
    CALLOUT_BOX m_TargetArea;
};

// Where a world point falls on the screen, in fractions; false when it lies
// behind the camera (w <= 0), where no pointer can aim.
bool ProjectToScreenFraction(const pm::Vec3& point, const pm::Matrix& viewProjection, pm::Vec2* out);

// The help's callouts in drawing order, the clock's first, aimed at the cabin panels' controls
// where the camera's lens puts them (at the areas the driven truck's panels
// show them in, when there are panels); the gearbox and truck callouts only
// with a truck, the truck one only when its chassis centre is in front of the camera.
std::vector<HELP_CALLOUT> HelpCallouts(const TRUCK* truck, const CAMERA& camera);
// Every text and button the driven truck's cabin panels show, on a W x H
// screen of the camera: no wedge may cover one.
std::vector<CALLOUT_BOX> CabinControlsOnScreen(const CAMERA& camera, float width, float height);
// The help's text boxes as last laid out, in pixels, while the help is shown
// (none otherwise): what else the drive screen shows keeps clear of them.
std::vector<pg::Rect> HelpBoxesOnScreen();
// The gearbox callout's text for a gearbox kind; empty for none.
std::wstring GearboxHelpText(int kind);
// The cabin panels' faces on a W x H screen of the camera: controls no
// callout box may cover.
std::vector<CALLOUT_BOX> CabinPanelsOnScreen(const CAMERA& camera, float width, float height);
// The callouts' text measured in the font, a line too long for the screen
// broken between words, and placed on a W x H screen of the camera.
std::vector<CALLOUT_PLACEMENT> LayoutHelp(const std::vector<HELP_CALLOUT>& callouts, pfont::Font& font,
                                          const CAMERA& camera, float width, float height);
// The widest a callout's line may be on a screen that wide; with narrower
// above 0, the width of that narrower shape a crowded screen may take.
float CalloutTextWidth(float screenWidth, int narrower = 0);

// The intro's line under the header: while the level is prepared behind it,
// how far that is (and, once Enter came, that it was taken) in the header's
// font; then the prompt in its own large font.
struct INTRO_LINE {
    const char* m_Key = nullptr;  // its string-table key
    std::wstring m_Text;
    bool m_Prompt = false;
};
INTRO_LINE IntroStatusLine(const INTRO_SCREEN_STATE& state);

void DrawCenteredText(int font, const std::wstring& text, float x, float y);
// Once a frame from the renderer, after the post-processing and before the dialogs.
void RenderIntroScreen();
// The logo is kept while an overlay is up; the state lets it go when it closes.
void ReleaseIntroScreenArt();

}  // namespace gravik
