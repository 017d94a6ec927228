// Where the help's callouts stand: each box round its measured text as near
// its wanted place as the screen allows, inside the screen, clear of the
// other boxes, of the controls it does not explain and of the other callouts'
// targets, and with no wedge across any box's text. Pixels throughout.
#pragma once

#include <vector>

#include "platform/math/math.h"

namespace gravik {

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

// The box round the text rectangle and the wedge towards the target: its
// base lies on the one side of the box that the line from the box's centre to
// the target leaves through, so the wedge stays outside the box.
CALLOUT_SHAPE LayoutCallout(const CALLOUT_BOX& text, const pm::Vec2& target);
// Moves p, clamped into the box, from inside towards t until it meets the border.
void PushToBoxEdge(pm::Vec2& p, const CALLOUT_BOX& box, const pm::Vec2& t);
// Whether the convex quad (in order round it) and the box share any area.
bool QuadOverlapsBox(const pm::Vec2 (&quad)[4], const CALLOUT_BOX& box);

struct CALLOUT_REQUEST {
    float m_TextWidth = 0, m_TextHeight = 0;
    pm::Vec2 m_Label;   // where the text's top centre is wanted
    pm::Vec2 m_Target;  // the point explained
};

struct CALLOUT_PLACEMENT {
    CALLOUT_BOX m_Text;  // where the text is drawn
    CALLOUT_SHAPE m_Shape;
    // False where no place was clear: it stands where it was wanted, inside the screen.
    bool m_Clear = true;
};

// Places the callouts in order, each where the earlier ones leave room, on a
// W x H screen whose controls are the boxes of keepClear.
std::vector<CALLOUT_PLACEMENT> LayoutCallouts(const std::vector<CALLOUT_REQUEST>& requests, float width,
                                              float height, const std::vector<CALLOUT_BOX>& keepClear);

}  // namespace gravik
