// The intro and help overlays, drawn over the finished frame below the
// dialogs while game/intro_screen.h holds a state: the intro is the logo and
// three centred lines; the help is callouts, texts in translucent boxes with a
// wedge pointing at what they explain, the driven truck among them. Key names
// come from the current bindings, so a rebinding shows at once.
#pragma once

#include <string>
#include <vector>

#include "platform/math/math.h"

namespace gravik {

class TRUCK;
struct INTRO_SCREEN_STATE;

// Positions are fractions of the back buffer: (0.5, 0.31) is x = 0.5 W, y = 0.31 H.
struct HELP_CALLOUT {
    std::wstring m_Text;
    pm::Vec2 m_Label, m_Target;
};

struct CALLOUT_BOX {
    float left = 0, top = 0, right = 0, bottom = 0;  // pixels
};

// A callout's shapes in pixels: the box, and the wedge (tips at the target,
// base on the box border) unless the target lies in the box.
struct CALLOUT_SHAPE {
    CALLOUT_BOX m_Box;
    bool m_Pointer = false;
    pm::Vec2 m_Wedge[4];  // tip +, tip -, base +, base -
};

// Where a world point falls on the screen, in fractions; false when it lies
// behind the camera (w <= 0), where no pointer can aim.
bool ProjectToScreenFraction(const pm::Vec3& point, const pm::Matrix& viewProjection, pm::Vec2* out);

// The help's callouts in drawing order; the gearbox and truck callouts only
// with a truck, the truck one only when its chassis centre is in front of the camera.
std::vector<HELP_CALLOUT> HelpCallouts(const TRUCK* truck, const pm::Matrix& viewProjection);
// The gearbox callout's text for a gearbox kind; empty for none.
std::wstring GearboxHelpText(int kind);

// The box around text measured at the label (its left, top, right, bottom in
// pixels) and the wedge towards the target, on a W x H back buffer.
CALLOUT_SHAPE LayoutCallout(const CALLOUT_BOX& measured, const pm::Vec2& label, const pm::Vec2& target, float width,
                            float height);
// Moves p, clamped into the box, from inside towards t until it meets the border.
void PushToBoxEdge(pm::Vec2& p, const CALLOUT_BOX& box, const pm::Vec2& t);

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
void DrawCallout(const std::wstring& text, float lx, float ly, float tx, float ty);
// Once a frame from the renderer, after the post-processing and before the dialogs.
void RenderIntroScreen();
// The logo is kept while an overlay is up; the state lets it go when it closes.
void ReleaseIntroScreenArt();

}  // namespace gravik
