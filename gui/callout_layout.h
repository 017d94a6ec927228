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
// the target leaves through, so the wedge stays outside the box. With an area
// round the target (a control's text or button), the wedge ends just outside
// the area's side that faces the box, never over the area.
// Past the first, the other places round the area a wedge may end at: the
// middle of either end, three along the top and three along the bottom.
CALLOUT_SHAPE LayoutCallout(const CALLOUT_BOX& text, const pm::Vec2& target, const CALLOUT_BOX* area = nullptr,
                            int tipChoice = 0);
constexpr int kWedgeTipChoices = 9;
// Where a wedge from the point ends at the area: just outside its side facing
// the point, or at the other place of that number.
pm::Vec2 WedgeTipAt(const CALLOUT_BOX& area, const pm::Vec2& from, int choice = 0);
bool IsEmpty(const CALLOUT_BOX& box);
// Moves p, clamped into the box, from inside towards t until it meets the border.
void PushToBoxEdge(pm::Vec2& p, const CALLOUT_BOX& box, const pm::Vec2& t);
// Whether the convex quad (in order round it) and the box share any area.
bool QuadOverlapsBox(const pm::Vec2 (&quad)[4], const CALLOUT_BOX& box);

struct CALLOUT_REQUEST {
    float m_TextWidth = 0, m_TextHeight = 0;
    pm::Vec2 m_Label;   // where the text's top centre is wanted
    pm::Vec2 m_Target;  // the point explained
    CALLOUT_BOX m_TargetArea;  // the control round it, when the point is one; empty for none
    // The text's size broken into more lines, narrowest last: tried in turn
    // where the callout finds no clear place as measured.
    std::vector<pm::Vec2> m_NarrowerSizes;
};

struct CALLOUT_PLACEMENT {
    CALLOUT_BOX m_Text;  // where the text is drawn
    CALLOUT_SHAPE m_Shape;
    // False where no place was clear: it stands where it was wanted, inside the screen.
    bool m_Clear = true;
    // True where its wedge found no way to its control but across the controls' texts.
    bool m_Crossing = false;
    // 0 as measured, else the narrower size of that number it took.
    int m_Narrower = 0;
};

// Places the callouts in order, each where the earlier ones leave room, on a
// W x H screen whose controls are the boxes of keepClear (no callout box over
// them) and whose controls' texts are the boxes of texts (no wedge over them).
std::vector<CALLOUT_PLACEMENT> LayoutCallouts(const std::vector<CALLOUT_REQUEST>& requests, float width,
                                              float height, const std::vector<CALLOUT_BOX>& keepClear,
                                              const std::vector<CALLOUT_BOX>& texts = {});

// The callout's wedge aimed anew from where its box stands, at its request's
// target that has moved, the others kept as they are: false, changing
// nothing, where every way to it crosses a text or a callout's text, where a
// box now covers its target, or where another wedge now crosses one of the
// controls' texts that moved (newTexts).
bool ReaimCallout(std::vector<CALLOUT_PLACEMENT>& placed, size_t index, const std::vector<CALLOUT_REQUEST>& requests,
                  const std::vector<CALLOUT_BOX>& texts, const std::vector<CALLOUT_BOX>& newTexts);

}  // namespace gravik
