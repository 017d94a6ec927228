#include "engine/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <set>
#include <utility>
#include <vector>

using gravik::AABB;
using gravik::FRUSTUM;
using pm::Vec2;
using pm::Vec3;

namespace {

void ExpectVec3(const Vec3& got, const Vec3& want, float eps = 1e-5f) {
    EXPECT_NEAR(got.x, want.x, eps);
    EXPECT_NEAR(got.y, want.y, eps);
    EXPECT_NEAR(got.z, want.z, eps);
}

const AABB kUnit({0, 0, 0}, {1, 1, 1});

}  // namespace

TEST(Aabb, EmptyBoxTakesTheFirstPointAsBothCorners) {
    AABB box;
    EXPECT_EQ(box.m_Min.x, 3.4028235e38f);
    EXPECT_EQ(box.m_Max.z, -3.4028235e38f);
    box.AddPoint({1, -2, 3});
    ExpectVec3(box.m_Min, {1, -2, 3}, 0);
    ExpectVec3(box.m_Max, {1, -2, 3}, 0);
    box.AddPoint({-1, 5, 3});
    ExpectVec3(box.m_Min, {-1, -2, 3}, 0);
    ExpectVec3(box.m_Max, {1, 5, 3}, 0);
}

TEST(Aabb, FromPointsWalksAStridedArray) {
    struct Vertex {
        Vec3 position;
        uint32_t colour;
    };
    const Vertex vertices[] = {{{1, 1, 1}, 0}, {{-2, 4, 0}, 0}, {{3, -1, 2}, 0}};
    AABB box;
    box.FromPoints(&vertices[0].position, sizeof(Vertex), 3);
    ExpectVec3(box.m_Min, {-2, -1, 0}, 0);
    ExpectVec3(box.m_Max, {3, 4, 2}, 0);
    // One point gives a box of zero size.
    box.FromPoints(&vertices[2].position, sizeof(Vertex), 1);
    ExpectVec3(box.m_Min, {3, -1, 2}, 0);
    ExpectVec3(box.m_Max, {3, -1, 2}, 0);
}

TEST(Aabb, CornersFollowTheStoredOrderWithYInverted) {
    Vec3 c[8];
    AABB({1, 3, 5}, {2, 4, 6}).GetCorners(c);
    const Vec3 want[8] = {{1, 4, 5}, {2, 4, 5}, {1, 3, 5}, {2, 3, 5}, {1, 4, 6}, {2, 4, 6}, {1, 3, 6}, {2, 3, 6}};
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        ExpectVec3(c[k], want[k], 0);
    }
}

TEST(Aabb, IntersectsKeepsItsAsymmetricTouchRule) {
    struct Case {
        AABB a, b;
        bool want;
    };
    const Case cases[] = {
        {kUnit, AABB({1, 1, 1}, {2, 2, 2}), false},  // a's max face on b's min face: apart
        {AABB({1, 1, 1}, {2, 2, 2}), kUnit, true},   // a's min face on b's max face: overlap
        {kUnit, AABB({0, 1, 0}, {1, 2, 1}), false},  // the same on y alone
        {AABB({0, 0, 1}, {1, 1, 2}), kUnit, true},   // and reversed on z alone
        {kUnit, AABB({0.5f, 0.5f, 0.5f}, {3, 3, 3}), true},
        {kUnit, AABB({0.2f, 0.2f, 0.2f}, {0.3f, 0.3f, 0.3f}), true},
        {kUnit, AABB({2, 0, 0}, {3, 1, 1}), false},
        {kUnit, AABB({0, 0, -3}, {1, 1, -1}), false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(AABB::Intersects(cases[i].a, cases[i].b), cases[i].want);
    }
}

TEST(Aabb, IntersectRaySlabs) {
    const float kAny = -3.4028235e38f;
    struct Case {
        Vec3 origin, direction;
        float tEnd, tStart;
        bool want;
    };
    const Case cases[] = {
        {{-1, 0.5f, 0.5f}, {1, 0, 0}, 10, kAny, true},    // parallel to y and z, inside both slabs
        {{-1, 2.0f, 0.5f}, {1, 0, 0}, 10, kAny, false},   // parallel to y, outside its slab
        {{0.5f, -1, 3}, {0, 1, 0}, 10, kAny, false},      // parallel to x and z, outside z
        {{-1, 0.5f, 0.5f}, {1, 0, 0}, 0.5f, kAny, false}, // the hit at t = 1 is past tEnd
        {{-1, 0.5f, 0.5f}, {1, 0, 0}, 1.5f, kAny, true},
        {{3, 0.5f, 0.5f}, {-1, 0, 0}, 10, kAny, true},    // negative direction
        {{2, 0.5f, 0.5f}, {1, 0, 0}, 10, kAny, true},     // behind, but any t below tEnd counts
        {{2, 0.5f, 0.5f}, {1, 0, 0}, 10, 0, false},       // behind with tStart 0
        {{0.5f, 0.5f, 0.5f}, {0, 0, 1}, 10, 0, true},     // from inside
        {{-1, -1, 0.5f}, {1, -1, 0}, 10, kAny, false},    // x and y windows do not meet
        {{-1, -1, -1}, {1, 1, 1}, 10, 0, true},           // through the diagonal
        {{-1, -1, 5}, {1, 1, 0}, 10, 0, false},           // above in z
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        EXPECT_EQ(kUnit.IntersectRay(c.origin, c.direction, c.tEnd, c.tStart), c.want);
    }
}

TEST(Frustum, PlanesFromARealViewProjection) {
    // Looking down +z from the origin, 90 degrees, square, near 1, far 100.
    pm::Matrix view = pm::MatrixLookAtLH({0, 0, 0}, {0, 0, 1}, {0, 1, 0});
    pm::Matrix proj = pm::MatrixPerspectiveFovLH(pm::kPi / 2, 1.0f, 1.0f, 100.0f);
    FRUSTUM f;
    f.FromMatrix(view * proj);
    const float h = std::sqrt(0.5f);
    const pm::Plane want[6] = {{-h, 0, -h, 0}, {h, 0, -h, 0}, {0, h, -h, 0},
                               {0, -h, -h, 0}, {0, 0, 1, -100}, {0, 0, -1, 1}};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(f.m_Planes[i].a, want[i].a, 1e-5f);
        EXPECT_NEAR(f.m_Planes[i].b, want[i].b, 1e-5f);
        EXPECT_NEAR(f.m_Planes[i].c, want[i].c, 1e-5f);
        EXPECT_NEAR(f.m_Planes[i].d, want[i].d, 1e-3f);
    }
}

TEST(Frustum, ClassifiesBoxesAgainstAMovedCamera) {
    // Eye at z = -10 looking at the origin: near plane at z = -9, far at z = 90,
    // the side planes at |x| = |y| = z + 10.
    pm::Matrix view = pm::MatrixLookAtLH({0, 0, -10}, {0, 0, 0}, {0, 1, 0});
    pm::Matrix proj = pm::MatrixPerspectiveFovLH(pm::kPi / 2, 1.0f, 1.0f, 100.0f);
    FRUSTUM f;
    f.FromMatrix(view * proj);
    struct Case {
        AABB box;
        int want;
    };
    const Case cases[] = {
        {AABB({-1, -1, -1}, {1, 1, 1}), FRUSTUM::kInside},
        {AABB({-1, -1, -30}, {1, 1, -15}), FRUSTUM::kOutside},      // wholly behind the camera
        {AABB({-1, -1, 85}, {1, 1, 95}), FRUSTUM::kIntersecting},   // across the far plane only
        {AABB({-11, -1, 0}, {-9, 1, 1}), FRUSTUM::kIntersecting},   // across the left plane only
        {AABB({-1, 9, 0}, {1, 11, 1}), FRUSTUM::kIntersecting},     // across the top plane only
        {AABB({-1, -1, -9.5f}, {1, 1, -8}), FRUSTUM::kIntersecting},// across the near plane
        {AABB({-30, -1, 0}, {-20, 1, 1}), FRUSTUM::kOutside},       // left of the view
        {AABB({-1, -1, 95}, {1, 1, 99}), FRUSTUM::kOutside},        // beyond the far plane
        {AABB({-1000, -1000, -1000}, {1000, 1000, 1000}), FRUSTUM::kIntersecting},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(f.ClassifyAABB(cases[i].box), cases[i].want);
    }
}

TEST(Frustum, ADistanceOfExactlyZeroCountsAsInside) {
    FRUSTUM f;
    // A box [0, 1]^3 held by six axis planes that touch its faces.
    f.m_Planes[0] = {-1, 0, 0, 0};
    f.m_Planes[1] = {1, 0, 0, -1};
    f.m_Planes[2] = {0, 1, 0, -1};
    f.m_Planes[3] = {0, -1, 0, 0};
    f.m_Planes[4] = {0, 0, 1, -1};
    f.m_Planes[5] = {0, 0, -1, 0};
    EXPECT_EQ(f.ClassifyAABB(kUnit), FRUSTUM::kInside);
    // Touching from outside: the deepest corner is at distance 0, so not outside.
    EXPECT_EQ(f.ClassifyAABB(AABB({1, 0, 0}, {2, 1, 1})), FRUSTUM::kIntersecting);
}

TEST(RayIntersectsSphere, Cases) {
    const pm::Vec4 sphere{0, 0, 10, 1};
    struct Case {
        Vec3 direction, origin;
        pm::Vec4 sphere;
        bool want;
    };
    const Case cases[] = {
        {{0, 0, 1}, {0, 0, 0}, sphere, true},
        {{0, 0, -1}, {0, 0, 0}, sphere, false},        // sphere wholly behind
        {{0, 1, 0}, {0, 0, 0}, sphere, false},         // misses
        {{0, 0, 1}, {0, 1, 0}, sphere, true},          // grazes at t = 10
        {{1, 0, 0}, {0, 0, 10.5f}, sphere, true},      // origin inside, any direction
        {{0, 0, -1}, {0, 0, 10.5f}, sphere, true},
        {{0, 0, 0}, {0, 0, 10.5f}, sphere, true},      // inside with no direction
        {{0, 0, 0}, {0, 0, 0}, sphere, false},         // outside with no direction
        {{0, 0, 1}, {0, 0, 9}, sphere, true},          // on the surface, heading in
        {{0, 0, -1}, {0, 0, 9}, sphere, true},         // on the surface, heading away
        {{1, 0, 0}, {0, 0, 9}, sphere, true},          // on the surface, tangent
        // Origin a hair outside a sphere that lies behind it: the cancelling
        // branch of the quadratic loses the small root and reports a hit.
        {{-0.583919704f, 0.164630651f, 0.801235676f}, {0, 0, 0},
         {9.17551517f, 0.511095524f, -4.51035118f, 10.2369213f}, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        EXPECT_EQ(gravik::RayIntersectsSphere(c.direction, c.origin, c.sphere), c.want);
    }
}

TEST(IntersectPlaneWithBox, HorizontalPlaneGivesOneSegmentPerSideFace) {
    Vec3 corners[8];
    kUnit.GetCorners(corners);
    std::vector<gravik::PLANE_SEGMENT> out;
    gravik::IntersectPlaneWithBox({0, 1, 0, -0.5f}, corners, out);
    ASSERT_EQ(out.size(), 4u);
    const std::pair<Vec3, Vec3> want[4] = {{{1, 0.5f, 0}, {0, 0.5f, 0}},
                                           {{1, 0.5f, 1}, {1, 0.5f, 0}},
                                           {{0, 0.5f, 1}, {1, 0.5f, 1}},
                                           {{0, 0.5f, 0}, {0, 0.5f, 1}}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ExpectVec3(out[i].m_P0, want[i].first);
        ExpectVec3(out[i].m_P1, want[i].second);
    }
}

TEST(IntersectPlaneWithBox, CornersOnThePlaneAndMisses) {
    Vec3 corners[8];
    kUnit.GetCorners(corners);
    std::vector<gravik::PLANE_SEGMENT> out;
    gravik::IntersectPlaneWithBox({0, 1, 0, -5}, corners, out);
    EXPECT_TRUE(out.empty());

    // x + y = 1 runs through corners 0, 3, 4 and 7. A corner on the plane
    // becomes a point and the edge leaving it is skipped, so the two faces
    // that hold an in-plane edge answer differently by loop order.
    const float h = std::sqrt(0.5f);
    gravik::IntersectPlaneWithBox({h, h, 0, -h}, corners, out);
    ASSERT_EQ(out.size(), 4u);
    ExpectVec3(out[0].m_P0, corners[3]);
    ExpectVec3(out[0].m_P1, corners[0]);
    ExpectVec3(out[1].m_P0, corners[4]);
    ExpectVec3(out[1].m_P1, corners[7]);
    ExpectVec3(out[2].m_P0, corners[0]);
    ExpectVec3(out[2].m_P1, corners[4]);
    ExpectVec3(out[3].m_P0, corners[4]);
    ExpectVec3(out[3].m_P1, corners[0]);
}

TEST(ScaleMatrixAxes, NormalisesAndScalesTheFirstThreeRows) {
    pm::Matrix m(3, 4, 0, 7, 0, 0, 2, 8, 0, 5, 0, 9, 10, 11, 12, 1);
    gravik::ScaleMatrixAxes(m, 10, 2, 3);
    const pm::Matrix want(6, 8, 0, 7, 0, 0, 2, 8, 0, 3, 0, 9, 10, 11, 12, 1);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(m(r, c), want(r, c), 1e-5f) << r << "," << c;
}

TEST(IntersectRayPlane, Cases) {
    struct Case {
        Vec3 direction, origin;
        float want;
    };
    // The plane y = 2.
    const Case cases[] = {
        {{0, 1, 0}, {0, 0, 0}, 2},
        {{0, 2, 0}, {0, 0, 0}, 1},
        {{0, -1, 0}, {0, 0, 0}, -2},
        {{1, 1, 0}, {5, 3, 1}, -1},
        {{1, 0, 0}, {0, 0, 0}, 3.4028235e38f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(gravik::IntersectRayPlane(c.direction, c.origin, 0, 1, 0, -2), c.want);
}

TEST(ClipSegmentToGrid, Cases) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        Vec2 point, direction, minCorner, maxCorner;
        bool want;
        Vec2 wantPoint;
    };
    const Vec2 a{0, 0}, b{10, 10};
    const Case cases[] = {
        {{5, 5}, {-1, 0}, a, b, true, {5, 5}},         // inside: unchanged
        {{0, 10}, {1, 1}, a, b, true, {0, 10}},        // on a corner is inside
        {{-5, 5}, {1, 0}, a, b, true, {0, 5}},         // onto the left edge
        {{-5, 5}, {-1, 0}, a, b, false, {-5, 5}},      // heading away
        {{-5, 5}, {0, 1}, a, b, false, {-5, 5}},       // parallel to the left edge
        {{-5, -5}, {1, 2}, a, b, true, {0, 5}},        // below left, crosses the left edge
        {{-5, -5}, {2, 1}, a, b, true, {5, 0}},        // below left, crosses the bottom edge
        {{-5, -5}, {1, 1}, a, b, true, {0, 0}},        // exactly through the corner
        {{-5, -5}, {1, -1}, a, b, false, {-5, -5}},    // misses
        {{-5, 20}, {1, -1}, a, b, true, {5, 10}},      // above left, crosses the top edge
        {{15, 5}, {-1, 0}, a, b, true, {10, 5}},       // onto the right edge
        {{15, 5}, {1, 0}, a, b, false, {15, 5}},
        {{15, 15}, {-1, -3}, a, b, true, {10, 0}},     // above right, the right edge
        {{15, 15}, {-3, -1}, a, b, true, {0, 10}},     // above right, the top edge
        {{5, -3}, {0, 1}, a, b, true, {5, 0}},         // onto the bottom edge
        {{5, -3}, {0, -1}, a, b, false, {5, -3}},
        {{5, 13}, {1, -1}, a, b, true, {8, 10}},       // onto the top edge
        {{5, 13}, {1, 1}, a, b, false, {5, 13}},
        {{5, 13}, {20, -1}, a, b, false, {5, 13}},     // passes the top edge beyond its end
        {{0, 5}, {1, 0}, {3, 0}, {3, 10}, true, {3, 5}},   // a box of zero width
        {{3, 5}, {1, 0}, {3, 0}, {3, 10}, true, {3, 5}},
        {{5, 4}, {-1, 0}, {3, 0}, {3, 10}, true, {3, 4}},
        {{-5, 5}, {0, 0}, a, b, false, {-5, 5}},       // no direction
        {{nan, 5}, {1, 0}, a, b, false, {nan, 5}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        Vec2 p = c.point;
        EXPECT_EQ(gravik::ClipSegmentToGrid(p, c.direction, c.minCorner, c.maxCorner), c.want);
        if (std::isnan(c.wantPoint.x)) {
            EXPECT_TRUE(std::isnan(p.x));
        } else {
            EXPECT_NEAR(p.x, c.wantPoint.x, 1e-5f);
        }
        EXPECT_NEAR(p.y, c.wantPoint.y, 1e-5f);
    }
}

namespace {

using Cells = std::vector<std::pair<int32_t, int32_t>>;

// Every cell, with a bound so a runaway walker fails instead of hanging.
Cells Walk(Vec2 start, Vec2 end, size_t limit = 100000) {
    gravik::GRID_LINE_WALKER walker(start, end);
    Cells cells;
    int32_t x, y;
    while (cells.size() < limit && walker.Next(x, y)) cells.emplace_back(x, y);
    EXPECT_LT(cells.size(), limit) << "walker did not stop";
    EXPECT_FALSE(walker.Next(x, y));
    EXPECT_EQ(x, INT32_MAX);
    EXPECT_EQ(y, INT32_MAX);
    return cells;
}

}  // namespace

TEST(GridLineWalker, KnownPaths) {
    struct Case {
        Vec2 start, end;
        Cells want;
    };
    const Case cases[] = {
        {{0.5f, 0.5f}, {3.5f, 0.5f}, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
        {{0.5f, 3.5f}, {0.5f, 1.5f}, {{0, 3}, {0, 2}, {0, 1}}},
        {{1.5f, 1.5f}, {1.7f, 1.2f}, {{1, 1}}},  // one cell
        {{2.5f, 2.5f}, {2.5f, 2.5f}, {{2, 2}}},  // no length
        // Through the corners of the diagonal: the axis with more to go steps
        // first, and on a tie y goes before x.
        {{0.5f, 0.5f}, {2.5f, 2.5f}, {{0, 0}, {0, 1}, {1, 1}, {1, 2}, {2, 2}}},
        {{2.5f, 2.5f}, {0.5f, 0.5f}, {{2, 2}, {2, 1}, {1, 1}, {1, 0}, {0, 0}}},
        // A shallow line from one cell into its diagonal neighbour.
        {{0.5f, 0.5f}, {1.5f, 1.2f}, {{0, 0}, {1, 0}, {1, 1}}},
        {{0.5f, 0.9f}, {1.5f, 1.2f}, {{0, 0}, {0, 1}, {1, 1}}},
        {{0.5f, 0.5f}, {1.2f, 1.5f}, {{0, 0}, {0, 1}, {1, 1}}},
        {{0.9f, 0.5f}, {1.2f, 1.5f}, {{0, 0}, {1, 0}, {1, 1}}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Walk(cases[i].start, cases[i].end), cases[i].want);
    }
}

TEST(GridLineWalker, VisitsEveryCrossedCellOnce) {
    // Segments in every direction; cells are checked against the segment itself.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coord(0.0f, 40.0f);
    for (int n = 0; n < 300; ++n) {
        Vec2 s{coord(rng), coord(rng)}, e{coord(rng), coord(rng)};
        SCOPED_TRACE(testing::Message() << "(" << s.x << ", " << s.y << ") -> (" << e.x << ", " << e.y << ")");
        Cells cells = Walk(s, e);
        ASSERT_FALSE(cells.empty());
        int32_t sx = int32_t(s.x), sy = int32_t(s.y), ex = int32_t(e.x), ey = int32_t(e.y);
        EXPECT_EQ(cells.front(), std::make_pair(sx, sy));
        EXPECT_EQ(cells.back(), std::make_pair(ex, ey));
        EXPECT_EQ(cells.size(), size_t(std::abs(ex - sx) + std::abs(ey - sy) + 1));
        std::set<std::pair<int32_t, int32_t>> seen(cells.begin(), cells.end());
        EXPECT_EQ(seen.size(), cells.size());
        for (size_t i = 1; i < cells.size(); ++i)
            EXPECT_EQ(std::abs(cells[i].first - cells[i - 1].first) + std::abs(cells[i].second - cells[i - 1].second), 1);
        // Every point along the segment lies in a visited cell (away from grid lines).
        for (int k = 0; k <= 2000; ++k) {
            float t = k / 2000.0f;
            float px = s.x + (e.x - s.x) * t, py = s.y + (e.y - s.y) * t;
            if (std::fabs(px - std::round(px)) < 1e-3f || std::fabs(py - std::round(py)) < 1e-3f) continue;
            EXPECT_TRUE(seen.count({int32_t(px), int32_t(py)})) << px << ", " << py;
        }
    }
}

TEST(GridLineWalker, AlwaysTerminates) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Nothing to walk for a segment without finite ends.
    EXPECT_TRUE(Walk({nan, 0}, {3, 3}).empty());
    EXPECT_TRUE(Walk({0, 0}, {3, nan}).empty());
    EXPECT_TRUE(Walk({0, 0}, {inf, 3}).empty());

    // Just below the x axis: the truncated cells are row 0 while the line
    // lies under its corners, which once sent the walk down forever.
    EXPECT_EQ(Walk({0.5f, -0.5f}, {3.5f, -0.5f}), (Cells{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
    EXPECT_EQ(Walk({-0.5f, 2.5f}, {-0.5f, 0.5f}), (Cells{{0, 2}, {0, 1}, {0, 0}}));
    EXPECT_EQ(Walk({-0.3f, -0.3f}, {1.5f, 1.5f}).back(), std::make_pair(1, 1));

    // Far from the origin float steps are coarse; the walk still ends at the
    // end cell after one step per cell.
    Cells far = Walk({1e8f, 0.5f}, {1e8f + 64, 3.5f});
    EXPECT_EQ(far.size(), 64u + 3u + 1u);
    EXPECT_EQ(far.back(), std::make_pair(int32_t(1e8f + 64), 3));
    // Beyond the 32-bit range the cells are held at its edge.
    Cells huge = Walk({3e9f, 0.5f}, {3e9f, 2.5f});
    EXPECT_EQ(huge, (Cells{{2147483520, 0}, {2147483520, 1}, {2147483520, 2}}));
}
