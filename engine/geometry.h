// Boxes, frustums and the small intersection routines of the engine, plus
// the 2-D grid helpers that the terrain uses to walk rays over its blocks.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/math/math.h"

namespace gravik {

// Axis-aligned box: min x, y, z then max x, y, z. A default box is empty,
// so the first point added sets both corners.
struct AABB {
    pm::Vec3 m_Min{pm::kFloatMax, pm::kFloatMax, pm::kFloatMax};
    pm::Vec3 m_Max{-pm::kFloatMax, -pm::kFloatMax, -pm::kFloatMax};

    AABB() = default;
    AABB(const pm::Vec3& mn, const pm::Vec3& mx) : m_Min(mn), m_Max(mx) {}

    void AddPoint(const pm::Vec3& p);
    // Count must be at least 1; points are read every strideBytes bytes.
    void FromPoints(const pm::Vec3* first, uint32_t strideBytes, uint32_t count);
    // Corner k: x = max when bit 0 is set, y = min when bit 1 is set (the y
    // sense is inverted), z = max when bit 2 is set.
    void GetCorners(pm::Vec3 corners[8]) const;

    // Not symmetric: a box whose maximum face lies on b's minimum face is
    // apart, the reverse touch overlaps. Stored culling results rely on it.
    static bool Intersects(const AABB& a, const AABB& b);

    // Slab test of origin + t * direction for t in (tStart, tEnd). Pass
    // tStart = -kFloatMax to accept any hit before tEnd.
    bool IntersectRay(const pm::Vec3& origin, const pm::Vec3& direction, float tEnd, float tStart) const;
};
static_assert(sizeof(AABB) == 24, "six floats");

// Six outward planes: a positive signed distance is outside that plane.
struct FRUSTUM {
    static constexpr int kOutside = 0, kIntersecting = 1, kInside = 2;

    // Left, right, top, bottom, far, near.
    pm::Plane m_Planes[6];

    // From a row-vector view-projection matrix with depth 0..1.
    void FromMatrix(const pm::Matrix& viewProj);
    // kOutside, kIntersecting or kInside.
    int ClassifyAABB(const AABB& box) const;
};

// Sphere as centre x, y, z and radius in w. True when the ray meets the
// sphere ahead of the origin or the origin is inside or on it.
bool RayIntersectsSphere(const pm::Vec3& direction, const pm::Vec3& origin, const pm::Vec4& sphere);

struct PLANE_SEGMENT {
    pm::Vec3 m_P0, m_P1;
};

// Appends one segment for each box face the plane cuts; corners in the
// order of AABB::GetCorners.
void IntersectPlaneWithBox(const pm::Plane& plane, const pm::Vec3 corners[8], std::vector<PLANE_SEGMENT>& out);

// Normalises the first three rows and scales them by sx, sy, sz.
void ScaleMatrixAxes(pm::Matrix& m, float sx, float sy, float sz);

// Line parameter where origin + t * direction meets the plane a, b, c, d;
// the largest float when the ray runs parallel to it.
float IntersectRayPlane(const pm::Vec3& direction, const pm::Vec3& origin, float a, float b, float c, float d);

// Moves point along direction onto the rectangle [minCorner, maxCorner] when
// it starts outside; false when the ray misses the rectangle.
bool ClipSegmentToGrid(pm::Vec2& point, const pm::Vec2& direction, const pm::Vec2& minCorner,
                       const pm::Vec2& maxCorner);

// Visits the grid cells a segment crosses, start cell first, each step to an
// edge neighbour. Cells are the coordinates truncated towards zero.
class GRID_LINE_WALKER {
public:
    GRID_LINE_WALKER(const pm::Vec2& start, const pm::Vec2& end);
    // False once the end cell has been given out.
    bool Next(int32_t& x, int32_t& y);

private:
    float m_DirX, m_DirY;
    float m_NormalX, m_NormalY;
    float m_C;
    int32_t m_X, m_Y;
    int32_t m_EndX, m_EndY;
    bool m_First;
    bool m_Valid;  // false for a segment with a non-finite end: it yields nothing
};

}  // namespace gravik
