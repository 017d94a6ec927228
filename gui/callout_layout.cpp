#include "gui/callout_layout.h"

#include <algorithm>
#include <cmath>

namespace gravik {

namespace {

// Room round the text inside its box, between boxes, and from the screen's edges.
constexpr float kBoxMargin = 6.0f, kBoxGap = 4.0f, kScreenGap = 2.0f;
// A wedge is 8 pixels wide at its tip and 20 at its base.
constexpr float kTipHalfWidth = 4.0f, kBaseHalfWidth = 10.0f;
// A box stays this far from the point it explains, so its wedge has a length
// to show, and from the points the others explain, so it hides none.
constexpr float kTargetClearance = 12.0f;
// The places tried round the wanted one, in steps of this many pixels, and at
// most this many of them in all: where a translation leaves no room the
// frame is not held up looking for it.
constexpr float kSearchStep = 6.0f;
constexpr int kMostPlacesTried = 150000;
// Orders tried after the first when some callout found no clear place.
constexpr int kMostOrders = 4;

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

CALLOUT_SHAPE LayoutCallout(const CALLOUT_BOX& text, const pm::Vec2& target) {
    CALLOUT_SHAPE s;
    s.m_Box = Grown(text, kBoxMargin);
    const CALLOUT_BOX& b = s.m_Box;
    s.m_Pointer = !Contains(b, target);
    if (!s.m_Pointer) return s;
    pm::Vec2 base((b.left + b.right) / 2, (b.top + b.bottom) / 2);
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

// Each callout in the order given where the ones before it leave room; the
// placements in the requests' order.
std::vector<CALLOUT_PLACEMENT> PlaceInOrder(const std::vector<CALLOUT_REQUEST>& requests, const std::vector<size_t>& order,
                                            float width, float height, const std::vector<CALLOUT_BOX>& keepClear,
                                            int& budget) {
    std::vector<CALLOUT_PLACEMENT> out(requests.size());
    std::vector<CALLOUT_PLACEMENT> placed;
    placed.reserve(requests.size());
    const CALLOUT_BOX screen{kScreenGap, kScreenGap, width - kScreenGap, height - kScreenGap};
    for (const size_t i : order) {
        const CALLOUT_REQUEST& r = requests[i];
        auto textAt = [&](float left, float top) { return CALLOUT_BOX{left, top, left + r.m_TextWidth, top + r.m_TextHeight}; };
        auto fits = [&](const CALLOUT_PLACEMENT& c) {
            const CALLOUT_BOX& box = c.m_Shape.m_Box;
            if (box.left < screen.left || box.right > screen.right || box.top < screen.top || box.bottom > screen.bottom)
                return false;
            for (const CALLOUT_BOX& control : keepClear)
                if (Overlap(box, control)) return false;
            for (size_t j = 0; j < requests.size(); ++j)
                if (Contains(Grown(box, kTargetClearance), requests[j].m_Target)) return false;
            for (const CALLOUT_PLACEMENT& other : placed) {
                if (Overlap(Grown(box, kBoxGap), other.m_Shape.m_Box)) return false;
                if (other.m_Shape.m_Pointer && QuadOverlapsBox(other.m_Shape.m_Wedge, c.m_Text)) return false;
                if (c.m_Shape.m_Pointer && QuadOverlapsBox(c.m_Shape.m_Wedge, other.m_Text)) return false;
            }
            return true;
        };
        auto at = [&](float left, float top) {
            CALLOUT_PLACEMENT c;
            c.m_Text = textAt(left, top);
            c.m_Shape = LayoutCallout(c.m_Text, r.m_Target);
            return c;
        };
        // The wanted place, brought inside the screen.
        const float inset = kScreenGap + kBoxMargin;
        const float left0 = std::max(inset, std::min(r.m_Label.x - r.m_TextWidth / 2, width - inset - r.m_TextWidth));
        const float top0 = std::max(inset, std::min(r.m_Label.y, height - inset - r.m_TextHeight));
        CALLOUT_PLACEMENT best = at(left0, top0);
        bool found = fits(best);
        // Else the nearest place that fits, ring by ring round it; none for a
        // box larger than the screen.
        const bool mayFit = r.m_TextWidth + 2 * inset <= width && r.m_TextHeight + 2 * inset <= height;
        const int rings = mayFit ? int(std::max(width, height) / kSearchStep) : 0;
        for (int ring = 1; ring <= rings && !found && budget > 0; ++ring) {
            float bestDistance = 1e30f;
            for (int dy = -ring; dy <= ring; ++dy)
                for (int dx = -ring; dx <= ring; ++dx) {
                    if (std::max(std::abs(dx), std::abs(dy)) != ring) continue;
                    const float distance = float(dx * dx + dy * dy);
                    if (distance >= bestDistance) continue;
                    const CALLOUT_PLACEMENT c = at(left0 + float(dx) * kSearchStep, top0 + float(dy) * kSearchStep);
                    --budget;
                    if (!fits(c)) continue;
                    best = c;
                    bestDistance = distance;
                    found = true;
                }
        }
        best.m_Clear = found;
        placed.push_back(best);
        out[i] = best;
    }
    return out;
}

size_t CountCrowded(const std::vector<CALLOUT_PLACEMENT>& placed) {
    return size_t(std::count_if(placed.begin(), placed.end(), [](const CALLOUT_PLACEMENT& c) { return !c.m_Clear; }));
}

}  // namespace

std::vector<CALLOUT_PLACEMENT> LayoutCallouts(const std::vector<CALLOUT_REQUEST>& requests, float width,
                                              float height, const std::vector<CALLOUT_BOX>& keepClear) {
    // The largest first, as they are the hardest to fit; a callout the
    // others leave no room for goes first on the next try, a few times at most.
    std::vector<size_t> order(requests.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return requests[a].m_TextWidth * requests[a].m_TextHeight > requests[b].m_TextWidth * requests[b].m_TextHeight;
    });
    int budget = kMostPlacesTried;
    std::vector<CALLOUT_PLACEMENT> last = PlaceInOrder(requests, order, width, height, keepClear, budget);
    std::vector<CALLOUT_PLACEMENT> best = last;
    for (int attempt = 0; attempt < kMostOrders && CountCrowded(best) > 0 && budget > 0; ++attempt) {
        std::stable_partition(order.begin(), order.end(), [&](size_t i) { return !last[i].m_Clear; });
        last = PlaceInOrder(requests, order, width, height, keepClear, budget);
        if (CountCrowded(last) < CountCrowded(best)) best = last;
    }
    return best;
}

}  // namespace gravik
