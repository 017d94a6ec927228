#include "gui/callout_layout.h"

#include <algorithm>
#include <cmath>

namespace gravik {

namespace {

// Room round the text inside its box, between boxes, and from the screen's edges.
constexpr float kBoxMargin = 6.0f, kBoxGap = 4.0f, kScreenGap = 2.0f;
// A wedge is 8 pixels wide at its tip and 20 at its base.
constexpr float kTipHalfWidth = 4.0f, kBaseHalfWidth = 10.0f;
// A wedge ending at an area stops this far out from its side: its tip's
// corners stay two pixels clear of the area however the wedge leans.
constexpr float kTipGap = kTipHalfWidth + 2.0f;
// A box stays this far from the point it explains, so its wedge has a length
// to show, and from the points the others explain, so it hides none.
constexpr float kTargetClearance = 12.0f;
// The places tried round the wanted one, in steps of this many pixels, and at
// most this many of them in all: where a translation leaves no room the
// frame is not held up looking for it.
constexpr float kSearchStep = 6.0f;
constexpr int kMostPlacesTried = 600000;
// Orders tried after the first when some callout found no clear place.
constexpr int kMostOrders = 4;
// How many rings further the search looks for a wedge clear of the controls'
// texts once it has found a place whose wedge must cross them.
constexpr int kRingsPastACrossing = 16;

pm::Vec2 Normalised(pm::Vec2 v) {
    const float l = std::sqrt(v.x * v.x + v.y * v.y);
    return l > 0.0f ? pm::Vec2(v.x / l, v.y / l) : pm::Vec2(0, 0);
}

CALLOUT_BOX Grown(const CALLOUT_BOX& b, float by) { return {b.left - by, b.top - by, b.right + by, b.bottom + by}; }

bool Overlap(const CALLOUT_BOX& a, const CALLOUT_BOX& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

bool Contains(const CALLOUT_BOX& b, const pm::Vec2& p) {
    return p.x >= b.left && p.x <= b.right && p.y >= b.top && p.y <= b.bottom;
}

float Dot(const pm::Vec2& a, const pm::Vec2& b) { return a.x * b.x + a.y * b.y; }

}  // namespace

void PushToBoxEdge(pm::Vec2& p, const CALLOUT_BOX& box, const pm::Vec2& t) {
    p.x = std::clamp(p.x, box.left, box.right);
    p.y = std::clamp(p.y, box.top, box.bottom);
    const pm::Vec2 d = Normalised(t - p);
    const float sx = d.x > 0 ? 1.0f : -1.0f, sy = d.y > 0 ? 1.0f : -1.0f;
    const float a = d.x > 0 ? box.right - p.x : p.x - box.left;
    const float b = d.y > 0 ? box.bottom - p.y : p.y - box.top;
    const float f = std::fabs(d.y) > 0.0001f ? d.x * b / d.y * sx * sy : a;
    if (f < a || std::fabs(d.x) <= 0.0001f) {
        p.x += sx * f;  // the horizontal edge is met first
        p.y += sy * b;
    } else {
        p.x += sx * a;
        p.y += sx * (a * d.y / d.x);
    }
}

bool IsEmpty(const CALLOUT_BOX& box) { return !(box.right > box.left && box.bottom > box.top); }

pm::Vec2 WedgeTipAt(const CALLOUT_BOX& area, const pm::Vec2& from, int choice) {
    const float middleY = (area.top + area.bottom) / 2;
    if (choice == 1) return {area.right + kTipGap, middleY};
    if (choice == 2) return {area.left - kTipGap, middleY};
    if (choice >= 3) {
        const float along = 0.2f + 0.3f * float((choice - 3) % 3);
        return {area.left + (area.right - area.left) * along, choice < 6 ? area.top - kTipGap : area.bottom + kTipGap};
    }
    // How far the point lies beyond the area across and down; the tip goes
    // out from the side it lies furthest beyond.
    const float dx = from.x < area.left ? area.left - from.x : std::max(from.x - area.right, 0.0f);
    const float dy = from.y < area.top ? area.top - from.y : std::max(from.y - area.bottom, 0.0f);
    // At the middle of an end of a line; along a long side, across from the point.
    if (dx >= dy)
        return {from.x < (area.left + area.right) / 2 ? area.left - kTipGap : area.right + kTipGap,
                (area.top + area.bottom) / 2};
    return {std::clamp(from.x, area.left, area.right),
            from.y < (area.top + area.bottom) / 2 ? area.top - kTipGap : area.bottom + kTipGap};
}

CALLOUT_SHAPE LayoutCallout(const CALLOUT_BOX& text, const pm::Vec2& point, const CALLOUT_BOX* area, int tipChoice) {
    CALLOUT_SHAPE s;
    s.m_Box = Grown(text, kBoxMargin);
    const CALLOUT_BOX& b = s.m_Box;
    pm::Vec2 base((b.left + b.right) / 2, (b.top + b.bottom) / 2);
    const pm::Vec2 target = area && !IsEmpty(*area) ? WedgeTipAt(*area, base, tipChoice) : point;
    s.m_Pointer = !Contains(b, target);
    if (!s.m_Pointer) return s;
    PushToBoxEdge(base, b, target);
    // The side the base lies on; both base corners stay on it.
    const float toSide[4] = {std::fabs(base.x - b.left), std::fabs(b.right - base.x), std::fabs(base.y - b.top),
                             std::fabs(b.bottom - base.y)};
    const int side = int(std::min_element(toSide, toSide + 4) - toSide);
    pm::Vec2 ends[2];
    if (side < 2) {
        const float x = side == 0 ? b.left : b.right;
        ends[0] = {x, std::clamp(base.y - kBaseHalfWidth, b.top, b.bottom)};
        ends[1] = {x, std::clamp(base.y + kBaseHalfWidth, b.top, b.bottom)};
    } else {
        const float y = side == 2 ? b.top : b.bottom;
        ends[0] = {std::clamp(base.x - kBaseHalfWidth, b.left, b.right), y};
        ends[1] = {std::clamp(base.x + kBaseHalfWidth, b.left, b.right), y};
    }
    const pm::Vec2 u = Normalised(target - base), n(u.y, -u.x);
    if (Dot(ends[0] - base, n) < Dot(ends[1] - base, n)) std::swap(ends[0], ends[1]);
    s.m_Wedge[0] = target + n * kTipHalfWidth;
    s.m_Wedge[1] = target - n * kTipHalfWidth;
    s.m_Wedge[2] = ends[0];
    s.m_Wedge[3] = ends[1];
    return s;
}

bool QuadOverlapsBox(const pm::Vec2 (&quad)[4], const CALLOUT_BOX& box) {
    const pm::Vec2 corners[4] = {{box.left, box.top}, {box.right, box.top}, {box.right, box.bottom}, {box.left, box.bottom}};
    auto separates = [&](const pm::Vec2& axis) {
        float qMin = 1e30f, qMax = -1e30f, bMin = 1e30f, bMax = -1e30f;
        for (const pm::Vec2& p : quad) {
            qMin = std::min(qMin, Dot(p, axis));
            qMax = std::max(qMax, Dot(p, axis));
        }
        for (const pm::Vec2& p : corners) {
            bMin = std::min(bMin, Dot(p, axis));
            bMax = std::max(bMax, Dot(p, axis));
        }
        // Touching is not overlapping: a wedge's base lies on its own box's border.
        const float slack = 0.01f * std::sqrt(Dot(axis, axis));
        return qMax <= bMin + slack || bMax <= qMin + slack;
    };
    if (separates({1, 0}) || separates({0, 1})) return false;
    for (int i = 0; i < 4; ++i) {
        const pm::Vec2 edge = quad[(i + 1) % 4] - quad[i];
        if (Dot(edge, edge) > 0 && separates({edge.y, -edge.x})) return false;
    }
    return true;
}

namespace {

// The wedge's last pixels before its target: its tip and as far back as twice its gap there.
void TipOf(const pm::Vec2 (&w)[4], pm::Vec2 (&out)[4]) {
    const pm::Vec2 d = (w[2] + w[3] - w[0] - w[1]) * 0.5f;
    const float length = std::sqrt(Dot(d, d));
    const float t = length > 2 * kTipGap ? 2 * kTipGap / length : 1.0f;
    out[0] = w[0];
    out[1] = w[1];
    out[2] = w[0] + (w[2] - w[0]) * t;
    out[3] = w[1] + (w[3] - w[1]) * t;
}

// Each callout in the order given where the ones before it leave room; the
// placements in the requests' order. With room, only how many places of a
// coarse grid over the screen each callout alone would find clear.
std::vector<CALLOUT_PLACEMENT> PlaceInOrder(const std::vector<CALLOUT_REQUEST>& requests, const std::vector<size_t>& order,
                                            float width, float height, const std::vector<CALLOUT_BOX>& keepClear,
                                            const std::vector<CALLOUT_BOX>& texts, int& budget,
                                            std::vector<int>* room = nullptr) {
    std::vector<CALLOUT_PLACEMENT> out(requests.size());
    std::vector<CALLOUT_PLACEMENT> placed;
    placed.reserve(requests.size());
    const CALLOUT_BOX screen{kScreenGap, kScreenGap, width - kScreenGap, height - kScreenGap};
    // The box alone, whatever way its wedge takes: on the screen, off the
    // panels, the targets and the other boxes, and under no other wedge.
    auto boxFits = [&](const CALLOUT_BOX& box, const CALLOUT_BOX& text) {
        if (box.left < screen.left || box.right > screen.right || box.top < screen.top || box.bottom > screen.bottom)
            return false;
        for (const CALLOUT_BOX& control : keepClear)
            if (Overlap(box, control)) return false;
        for (size_t j = 0; j < requests.size(); ++j) {
            const CALLOUT_BOX& area = requests[j].m_TargetArea;
            if (IsEmpty(area) ? Contains(Grown(box, kTargetClearance), requests[j].m_Target)
                              : Overlap(Grown(box, kTargetClearance), area))
                return false;
        }
        for (const CALLOUT_PLACEMENT& other : placed) {
            if (Overlap(Grown(box, kBoxGap), other.m_Shape.m_Box)) return false;
            if (other.m_Shape.m_Pointer && QuadOverlapsBox(other.m_Shape.m_Wedge, text)) return false;
        }
        return true;
    };
    // The wedge: over no text of the controls (but for its tip, where
    // overTexts) nor of the other callouts.
    auto wedgeFits = [&](const CALLOUT_PLACEMENT& c, bool overTexts) {
        if (c.m_Shape.m_Pointer) {
            pm::Vec2 tip[4];
            TipOf(c.m_Shape.m_Wedge, tip);
            const pm::Vec2 (&wedge)[4] = overTexts ? tip : c.m_Shape.m_Wedge;
            for (const CALLOUT_BOX& t : texts)
                if (QuadOverlapsBox(wedge, t)) return false;
        }
        for (const CALLOUT_PLACEMENT& other : placed)
            if (c.m_Shape.m_Pointer && QuadOverlapsBox(c.m_Shape.m_Wedge, other.m_Text)) return false;
        return true;
    };
    auto fits = [&](const CALLOUT_PLACEMENT& c, bool overTexts) {
        return boxFits(c.m_Shape.m_Box, c.m_Text) && wedgeFits(c, overTexts);
    };
    // The callout's text at the place, its wedge ending at the first place
    // round its control from which it crosses no text; the nearest
    // otherwise. overTexts is set when its wedge must cross some.
    auto at = [&](const CALLOUT_REQUEST& r, float left, float top, bool* overTexts) {
        const int choices = IsEmpty(r.m_TargetArea) ? 1 : kWedgeTipChoices;
        CALLOUT_PLACEMENT c, first;
        c.m_Text = {left, top, left + r.m_TextWidth, top + r.m_TextHeight};
        first.m_Text = c.m_Text;
        first.m_Shape = LayoutCallout(c.m_Text, r.m_Target, &r.m_TargetArea, 0);
        // Where the box itself does not fit no wedge helps: the ring
        // search passes most places so.
        *overTexts = true;
        if (!boxFits(first.m_Shape.m_Box, first.m_Text)) return first;
        *overTexts = false;
        if (wedgeFits(first, false)) return first;
        const pm::Vec2 centre((c.m_Text.left + c.m_Text.right) / 2, (c.m_Text.top + c.m_Text.bottom) / 2);
        const CALLOUT_BOX& a = r.m_TargetArea;
        // Only the places on the sides that face the box.
        const bool faces[4] = {centre.x > a.right, centre.x < a.left, centre.y < a.top, centre.y > a.bottom};
        for (int choice = 1; choice < choices; ++choice) {
            if (!faces[choice < 3 ? choice - 1 : (choice < 6 ? 2 : 3)]) continue;
            c.m_Shape = LayoutCallout(c.m_Text, r.m_Target, &r.m_TargetArea, choice);
            --budget;
            if (wedgeFits(c, false)) return c;
        }
        *overTexts = true;
        return first;
    };
    // The callout of that size where the ones before it leave room; found
    // false where no place was clear, crossing set where the place found has
    // its wedge across the controls' texts.
    auto place = [&](const CALLOUT_REQUEST& r, bool& found, bool& crossing) {
        // The wanted place, brought inside the screen.
        const float inset = kScreenGap + kBoxMargin;
        const float left0 = std::max(inset, std::min(r.m_Label.x - r.m_TextWidth / 2, width - inset - r.m_TextWidth));
        const float top0 = std::max(inset, std::min(r.m_Label.y, height - inset - r.m_TextHeight));
        bool overTexts = false;
        CALLOUT_PLACEMENT best = at(r, left0, top0, &overTexts);
        found = !overTexts;
        // Else the nearest place that fits, ring by ring round it; none for a
        // box larger than the screen. Where the controls' texts leave its
        // wedge no way through, the nearest place whose wedge crosses them
        // with all but its tip, once the rings have gone a little further.
        CALLOUT_PLACEMENT across;
        int acrossRing = fits(best, true) ? 0 : -1;
        if (acrossRing == 0) across = best;
        const bool mayFit = r.m_TextWidth + 2 * inset <= width && r.m_TextHeight + 2 * inset <= height;
        const int rings = mayFit ? int(std::max(width, height) / kSearchStep) : 0;
        for (int ring = 1; ring <= rings && !found && budget > 0; ++ring) {
            if (acrossRing >= 0 && ring > acrossRing + kRingsPastACrossing) break;
            float bestDistance = 1e30f, acrossDistance = 1e30f;
            for (int dy = -ring; dy <= ring; ++dy)
                for (int dx = -ring; dx <= ring; ++dx) {
                    if (std::max(std::abs(dx), std::abs(dy)) != ring) continue;
                    const float distance = float(dx * dx + dy * dy);
                    if (distance >= bestDistance) continue;
                    const CALLOUT_PLACEMENT c =
                        at(r, left0 + float(dx) * kSearchStep, top0 + float(dy) * kSearchStep, &overTexts);
                    --budget;
                    if (!overTexts) {
                        best = c;
                        bestDistance = distance;
                        found = true;
                    } else if (acrossRing < 0 || (acrossRing == ring && distance < acrossDistance)) {
                        if (!fits(c, true)) continue;
                        across = c;
                        acrossRing = ring;
                        acrossDistance = distance;
                    }
                }
        }
        crossing = !found && acrossRing >= 0;
        if (crossing) {
            best = across;
            found = true;
        }
        return best;
    };
    if (room) {
        room->assign(requests.size(), 0);
        const float step = 3 * kSearchStep, inset = kScreenGap + kBoxMargin;
        for (const size_t i : order)
            for (float top = inset; top + requests[i].m_TextHeight < height; top += step)
                for (float left = inset; left + requests[i].m_TextWidth < width; left += step) {
                    bool overTexts = true;
                    at(requests[i], left, top, &overTexts);
                    --budget;
                    (*room)[i] += !overTexts;
                }
        return out;
    }
    for (const size_t i : order) {
        // As measured, else broken into more lines; with no clear place for
        // any, the first whose wedge only crosses the controls' texts, else
        // as measured where it was wanted.
        bool found = false, crossing = false;
        CALLOUT_PLACEMENT best = place(requests[i], found, crossing);
        for (size_t n = 0; n < requests[i].m_NarrowerSizes.size() && (!found || crossing); ++n) {
            CALLOUT_REQUEST narrower = requests[i];
            narrower.m_TextWidth = narrower.m_NarrowerSizes[n].x;
            narrower.m_TextHeight = narrower.m_NarrowerSizes[n].y;
            bool narrowerFound = false, narrowerCrossing = false;
            CALLOUT_PLACEMENT c = place(narrower, narrowerFound, narrowerCrossing);
            c.m_Narrower = int(n) + 1;
            if (narrowerFound && (!found || !narrowerCrossing)) {
                best = c;
                found = true;
                crossing = narrowerCrossing;
            }
        }
        best.m_Clear = found;
        best.m_Crossing = found && crossing;
        placed.push_back(best);
        out[i] = best;
    }
    return out;
}

// How bad a layout is: every callout without a clear place counts more than
// all the wedges that cross the controls' texts together.
size_t Faults(const std::vector<CALLOUT_PLACEMENT>& placed) {
    size_t faults = 0;
    for (const CALLOUT_PLACEMENT& c : placed) faults += !c.m_Clear ? placed.size() + 1 : size_t(c.m_Crossing);
    return faults;
}

}  // namespace

std::vector<CALLOUT_PLACEMENT> LayoutCallouts(const std::vector<CALLOUT_REQUEST>& requests, float width,
                                              float height, const std::vector<CALLOUT_BOX>& keepClear,
                                              const std::vector<CALLOUT_BOX>& texts) {
    // The hardest to fit first: those with the fewest clear places on the
    // screen left to them alone (a status line's wedge has a narrow way out
    // between the panels' texts), the largest of equals. A callout the others
    // leave no room for, or no way to its control but across the controls'
    // texts, goes first on the next try, a few times at most.
    std::vector<size_t> order(requests.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return requests[a].m_TextWidth * requests[a].m_TextHeight > requests[b].m_TextWidth * requests[b].m_TextHeight;
    });
    int budget = kMostPlacesTried;
    std::vector<int> room;
    PlaceInOrder(requests, order, width, height, keepClear, texts, budget, &room);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return room[a] < room[b]; });
    std::vector<CALLOUT_PLACEMENT> last = PlaceInOrder(requests, order, width, height, keepClear, texts, budget);
    std::vector<CALLOUT_PLACEMENT> best = last;
    for (int attempt = 0; attempt < kMostOrders && Faults(best) > 0 && budget > 0; ++attempt) {
        std::stable_partition(order.begin(), order.end(),
                              [&](size_t i) { return !last[i].m_Clear || last[i].m_Crossing; });
        last = PlaceInOrder(requests, order, width, height, keepClear, texts, budget);
        if (Faults(last) < Faults(best)) best = last;
    }
    return best;
}

bool ReaimCallout(std::vector<CALLOUT_PLACEMENT>& placed, size_t index, const std::vector<CALLOUT_REQUEST>& requests,
                  const std::vector<CALLOUT_BOX>& texts, const std::vector<CALLOUT_BOX>& newTexts) {
    if (index >= placed.size() || placed.size() != requests.size()) return false;
    const CALLOUT_REQUEST& r = requests[index];
    for (size_t j = 0; j < placed.size(); ++j) {
        const CALLOUT_BOX covered = Grown(placed[j].m_Shape.m_Box, kTargetClearance);
        if (IsEmpty(r.m_TargetArea) ? Contains(covered, r.m_Target) : Overlap(covered, r.m_TargetArea)) return false;
        if (j == index || !placed[j].m_Shape.m_Pointer) continue;
        for (const CALLOUT_BOX& t : newTexts)
            if (QuadOverlapsBox(placed[j].m_Shape.m_Wedge, t)) return false;
    }
    const int choices = IsEmpty(r.m_TargetArea) ? 1 : kWedgeTipChoices;
    for (int choice = 0; choice < choices; ++choice) {
        const CALLOUT_SHAPE shape = LayoutCallout(placed[index].m_Text, r.m_Target, &r.m_TargetArea, choice);
        bool crosses = false;
        if (shape.m_Pointer) {
            for (const CALLOUT_BOX& t : texts) crosses = crosses || QuadOverlapsBox(shape.m_Wedge, t);
            for (size_t j = 0; j < placed.size(); ++j)
                crosses = crosses || (j != index && QuadOverlapsBox(shape.m_Wedge, placed[j].m_Text));
        }
        if (crosses) continue;
        placed[index].m_Shape = shape;
        return true;
    }
    return false;
}

}  // namespace gravik
