#include "engine/geometry.h"

#include <climits>
#include <cmath>
#include <cstdlib>

namespace gravik {

void AABB::AddPoint(const pm::Vec3& p) {
    if (p.x <= m_Min.x) m_Min.x = p.x;
    if (p.y <= m_Min.y) m_Min.y = p.y;
    if (p.z <= m_Min.z) m_Min.z = p.z;
    if (p.x >= m_Max.x) m_Max.x = p.x;
    if (p.y >= m_Max.y) m_Max.y = p.y;
    if (p.z >= m_Max.z) m_Max.z = p.z;
}

void AABB::FromPoints(const pm::Vec3* first, uint32_t strideBytes, uint32_t count) {
    m_Min = m_Max = *first;
    const char* bytes = reinterpret_cast<const char*>(first);
    for (uint32_t i = 1; i < count; ++i) AddPoint(*reinterpret_cast<const pm::Vec3*>(bytes + size_t(i) * strideBytes));
}

void AABB::GetCorners(pm::Vec3 corners[8]) const {
    for (int k = 0; k < 8; ++k) {
        corners[k] = {(k & 1) ? m_Max.x : m_Min.x, (k & 2) ? m_Min.y : m_Max.y, (k & 4) ? m_Max.z : m_Min.z};
    }
}

bool AABB::Intersects(const AABB& a, const AABB& b) {
    if (a.m_Max.x <= b.m_Min.x || a.m_Min.x > b.m_Max.x) return false;
    if (a.m_Max.y <= b.m_Min.y || a.m_Min.y > b.m_Max.y) return false;
    if (a.m_Max.z <= b.m_Min.z || a.m_Min.z > b.m_Max.z) return false;
    return true;
}

namespace {
// Entry and exit parameters of one slab; 1/0 gives an infinity on purpose.
void Slab(float origin, float direction, float mn, float mx, float& tIn, float& tOut) {
    float r = 1.0f / direction;
    if (r >= 0.0f) {
        tIn = r * (mn - origin);
        tOut = r * (mx - origin);
    } else {
        tIn = r * (mx - origin);
        tOut = r * (mn - origin);
    }
}
}  // namespace

bool AABB::IntersectRay(const pm::Vec3& origin, const pm::Vec3& direction, float tEnd, float tStart) const {
    float tMin, tMax, tyMin, tyMax, tzMin, tzMax;
    Slab(origin.x, direction.x, m_Min.x, m_Max.x, tMin, tMax);
    Slab(origin.y, direction.y, m_Min.y, m_Max.y, tyMin, tyMax);
    if (tyMax < tMin || tMax < tyMin) return false;
    if (tyMin > tMin) tMin = tyMin;
    if (tyMax < tMax) tMax = tyMax;
    Slab(origin.z, direction.z, m_Min.z, m_Max.z, tzMin, tzMax);
    if (tzMax < tMin || tMax < tzMin) return false;
    if (tzMin > tMin) tMin = tzMin;
    if (tzMax < tMax) tMax = tzMax;
    return tMin < tEnd && tMax > tStart;
}

void FRUSTUM::FromMatrix(const pm::Matrix& m) {
    // Columns c1..c4 of the row-vector matrix; every plane is negated so its
    // normal points out of the volume.
    auto column = [&m](int j) { return pm::Plane(m.m[0][j], m.m[1][j], m.m[2][j], m.m[3][j]); };
    pm::Plane c1 = column(0), c2 = column(1), c3 = column(2), c4 = column(3);
    auto outward = [](float a, float b, float c, float d) { return pm::PlaneNormalize(pm::Plane(-a, -b, -c, -d)); };
    m_Planes[0] = outward(c4.a + c1.a, c4.b + c1.b, c4.c + c1.c, c4.d + c1.d);
    m_Planes[1] = outward(c4.a - c1.a, c4.b - c1.b, c4.c - c1.c, c4.d - c1.d);
    m_Planes[2] = outward(c4.a - c2.a, c4.b - c2.b, c4.c - c2.c, c4.d - c2.d);
    m_Planes[3] = outward(c4.a + c2.a, c4.b + c2.b, c4.c + c2.c, c4.d + c2.d);
    m_Planes[4] = outward(c4.a - c3.a, c4.b - c3.b, c4.c - c3.c, c4.d - c3.d);
    m_Planes[5] = outward(c3.a, c3.b, c3.c, c3.d);
}

int FRUSTUM::ClassifyAABB(const AABB& box) const {
    bool crossing = false;
    for (const pm::Plane& p : m_Planes) {
        // The corner deepest inside this plane, and the one furthest out.
        pm::Vec3 in{p.a > 0.0f ? box.m_Min.x : box.m_Max.x, p.b > 0.0f ? box.m_Min.y : box.m_Max.y,
                    p.c > 0.0f ? box.m_Min.z : box.m_Max.z};
        if (pm::PlaneDotCoord(p, in) > 0.0f) return kOutside;
        pm::Vec3 out{p.a > 0.0f ? box.m_Max.x : box.m_Min.x, p.b > 0.0f ? box.m_Max.y : box.m_Min.y,
                     p.c > 0.0f ? box.m_Max.z : box.m_Min.z};
        if (pm::PlaneDotCoord(p, out) > 0.0f) crossing = true;
    }
    return crossing ? kIntersecting : kInside;
}

bool RayIntersectsSphere(const pm::Vec3& d, const pm::Vec3& o, const pm::Vec4& sphere) {
    pm::Vec3 v{o.x - sphere.x, o.y - sphere.y, o.z - sphere.z};
    float a = pm::Vec3Dot(d, d);
    float b = 2.0f * pm::Vec3Dot(d, v);
    float c = pm::Vec3Dot(v, v) - sphere.w * sphere.w;
    // An origin inside or on the sphere hits whatever the direction; this
    // also covers the zero direction and a root at exactly t = 0.
    if (c <= 0.0f) return true;
    if (a <= 0.0f) return false;
    float disc = b * b - 4.0f * a * c;
    if (disc < 0.0f) return false;
    // Take the root whose sum does not cancel, then the other from the
    // product of the roots (c / a). With a > 0 and c > 0, q is never 0.
    float h = std::sqrt(disc);
    float q = b < 0.0f ? 0.5f * (h - b) : -0.5f * (b + h);
    float t0 = q / a, t1 = c / q;
    return (t0 > t1 ? t0 : t1) >= 0.0f;
}

void IntersectPlaneWithBox(const pm::Plane& plane, const pm::Vec3 corners[8], std::vector<PLANE_SEGMENT>& out) {
    static const int kFaces[6][5] = {{0, 1, 3, 2, 0}, {1, 5, 7, 3, 1}, {5, 4, 6, 7, 5},
                                     {4, 0, 2, 6, 4}, {0, 4, 5, 1, 0}, {7, 6, 2, 3, 7}};
    for (const auto& loop : kFaces) {
        float dPrev = pm::PlaneDotCoord(plane, corners[loop[0]]);
        bool held = false, skipNext = false;
        pm::Vec3 heldPoint;
        for (int e = 0; e < 4; ++e) {
            const pm::Vec3& start = corners[loop[e]];
            const pm::Vec3& end = corners[loop[e + 1]];
            float d = pm::PlaneDotCoord(plane, end);
            if (skipNext) {
                // This edge starts at a corner already taken as a point.
                skipNext = false;
                dPrev = d;
                continue;
            }
            bool candidate = false;
            pm::Vec3 point;
            if (std::fabs(d) < 0.0001f) {
                point = end;
                candidate = true;
                skipNext = true;
            }
            if (dPrev * d < 0.0f) {
                pm::Vec3 hit;
                if (pm::PlaneIntersectLine(&hit, plane, start, end)) {
                    point = hit;
                    candidate = true;
                }
            }
            dPrev = d;
            if (!candidate) continue;
            if (!held) {
                heldPoint = point;
                held = true;
            } else {
                out.push_back({heldPoint, point});
                break;
            }
        }
    }
}

void ScaleMatrixAxes(pm::Matrix& m, float sx, float sy, float sz) {
    const float scale[3] = {sx, sy, sz};
    for (int r = 0; r < 3; ++r) m.Row3(r) = pm::Vec3Normalize(m.Row3(r)) * scale[r];
}

float IntersectRayPlane(const pm::Vec3& direction, const pm::Vec3& origin, float a, float b, float c, float d) {
    pm::Vec3 n{a, b, c};
    float den = pm::Vec3Dot(n, direction);
    if (den == 0.0f) return pm::kFloatMax;
    return -(pm::Vec3Dot(n, origin) + d) / den;
}

namespace {
// The crossing of the line through p with direction d and the vertical line
// x = edgeX (or, swapped, the horizontal line y = edgeY), kept when it lies
// within [lo, hi] on the other axis.
bool CrossVertical(pm::Vec2& p, const pm::Vec2& d, float edgeX, float lo, float hi) {
    if (d.x == 0.0f) return false;
    float y = p.y + d.y * (edgeX - p.x) / d.x;
    if (!(y >= lo && y <= hi)) return false;
    p = {edgeX, y};
    return true;
}
bool CrossHorizontal(pm::Vec2& p, const pm::Vec2& d, float edgeY, float lo, float hi) {
    if (d.y == 0.0f) return false;
    float x = p.x + d.x * (edgeY - p.y) / d.y;
    if (!(x >= lo && x <= hi)) return false;
    p = {x, edgeY};
    return true;
}
// Position of v relative to [lo, hi] as a fraction; a box of zero size on
// this axis still tells below, on and above apart.
float Fraction(float v, float lo, float hi) {
    float size = hi - lo;
    if (size != 0.0f) return (v - lo) / size;
    if (v < lo) return -1.0f;
    if (v > hi) return 2.0f;
    return 0.0f;
}
}  // namespace

bool ClipSegmentToGrid(pm::Vec2& p, const pm::Vec2& d, const pm::Vec2& a, const pm::Vec2& b) {
    float ux = Fraction(p.x, a.x, b.x), uy = Fraction(p.y, a.y, b.y);
    bool inX = ux >= 0.0f && ux <= 1.0f, inY = uy >= 0.0f && uy <= 1.0f;
    if (inX && inY) return true;
    // Past the vertical edges: the side edge first, then the corner's other edge.
    auto otherEdge = [&]() {
        if (uy < 0.0f) return CrossHorizontal(p, d, a.y, a.x, b.x);
        if (uy > 1.0f) return CrossHorizontal(p, d, b.y, a.x, b.x);
        return false;
    };
    if (ux < 0.0f) {
        if (!(d.x > 0.0f)) return false;
        return CrossVertical(p, d, a.x, a.y, b.y) || otherEdge();
    }
    if (ux > 1.0f) {
        if (!(d.x < 0.0f)) return false;
        return CrossVertical(p, d, b.x, a.y, b.y) || otherEdge();
    }
    if (!inX) return false;  // not a number
    if (uy < 0.0f) {
        if (!(d.y > 0.0f)) return false;
        return CrossHorizontal(p, d, a.y, a.x, b.x);
    }
    if (uy > 1.0f) {
        if (!(d.y < 0.0f)) return false;
        return CrossHorizontal(p, d, b.y, a.x, b.x);
    }
    return false;
}

namespace {
// Truncation towards zero, kept inside the 32-bit range so that a huge
// coordinate cannot overflow the cell or the corner arithmetic.
int32_t CellOf(float v) {
    constexpr float kLimit = 2147483520.0f;  // largest float below 2^31
    if (v > kLimit) v = kLimit;
    if (v < -kLimit) v = -kLimit;
    return static_cast<int32_t>(v);
}
}  // namespace

GRID_LINE_WALKER::GRID_LINE_WALKER(const pm::Vec2& start, const pm::Vec2& end) {
    m_Valid = std::isfinite(start.x) && std::isfinite(start.y) && std::isfinite(end.x) && std::isfinite(end.y);
    pm::Vec2 dir = m_Valid ? pm::Vec2Normalize(end - start) : pm::Vec2(0, 0);
    m_DirX = dir.x;
    m_DirY = dir.y;
    m_NormalX = -dir.y;
    m_NormalY = dir.x;
    m_C = m_Valid ? m_NormalX * start.x + m_NormalY * start.y : 0.0f;
    m_X = m_Valid ? CellOf(start.x) : 0;
    m_Y = m_Valid ? CellOf(start.y) : 0;
    m_EndX = m_Valid ? CellOf(end.x) : 0;
    m_EndY = m_Valid ? CellOf(end.y) : 0;
    m_First = true;
}

bool GRID_LINE_WALKER::Next(int32_t& x, int32_t& y) {
    x = INT32_MAX;
    y = INT32_MAX;
    if (!m_Valid) return false;
    if (m_First) {
        m_First = false;
        x = m_X;
        y = m_Y;
        return true;
    }
    if (m_X == m_EndX && m_Y == m_EndY) return false;

    int64_t toGoX = std::llabs(int64_t(m_EndX) - m_X);
    int64_t toGoY = std::llabs(int64_t(m_EndY) - m_Y);
    float cornerX = static_cast<float>(m_DirX > 0.0f ? int64_t(m_X) + 1 : m_X);
    float cornerY = static_cast<float>(m_DirY > 0.0f ? int64_t(m_Y) + 1 : m_Y);
    float f = m_NormalX * cornerX + m_NormalY * cornerY;
    bool below = m_C < f, tie = m_C == f;
    bool stepX;
    if (m_DirX > 0.0f && m_DirY > 0.0f)
        stepX = below || (tie && toGoY < toGoX);
    else if (m_DirX > 0.0f)
        stepX = !(below || (tie && toGoY >= toGoX));
    else if (m_DirY > 0.0f)
        stepX = !(below || (tie && toGoY >= toGoX));
    else
        stepX = below || (tie && toGoY < toGoX);

    // Rounding (huge coordinates, a line grazing a corner) or the truncation
    // towards zero near the axes can pick an axis that is already done; step
    // the other one instead, towards the end cell, so every call gets one
    // cell closer and the walk always ends.
    if (stepX && toGoX == 0) stepX = false;
    if (!stepX && toGoY == 0) stepX = true;
    if (stepX)
        m_X += m_EndX > m_X ? 1 : -1;
    else
        m_Y += m_EndY > m_Y ? 1 : -1;
    x = m_X;
    y = m_Y;
    return true;
}

}  // namespace gravik
