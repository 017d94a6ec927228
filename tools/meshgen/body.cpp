// meshgen's truck shapes. Every face is a flat polygon with its own vertices
// and normal, so bevels catch the light as a thin bright edge; the wheel's
// surfaces of revolution keep one normal round each ring.
#include "tools/meshgen/body.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kPi = 3.14159265f;

// A flat convex polygon, its normal turned towards outward; its texture
// coordinates are metres across the axis plane it faces most.
void Polygon(Builder& b, std::initializer_list<pm::Vec3> corners, const pm::Vec3& outward, uint32_t material) {
    const pm::Vec3* p = corners.begin();
    const size_t n = corners.size();
    pm::Vec3 normal{0, 0, 0};
    for (size_t i = 0; i < n; ++i) normal += pm::Vec3Cross(p[i], p[(i + 1) % n]);
    if (pm::Vec3Dot(normal, outward) < 0) normal = -normal;
    normal = pm::Vec3Normalize(normal);
    const float ax = std::fabs(normal.x), ay = std::fabs(normal.y), az = std::fabs(normal.z);
    auto uv = [&](const pm::Vec3& q) {
        if (ax >= ay && ax >= az) return pm::Vec2{q.z, -q.y};
        if (ay >= az) return pm::Vec2{q.x, q.z};
        return pm::Vec2{q.x, -q.y};
    };
    const uint32_t first = b.Vertex(p[0], normal, uv(p[0]));
    for (size_t i = 1; i < n; ++i) b.Vertex(p[i], normal, uv(p[i]));
    for (uint32_t i = 1; i + 1 < n; ++i) b.Triangle(first, first + i, first + i + 1, material);
}

float Cross2(const pm::Vec2& a, const pm::Vec2& b) { return a.x * b.y - a.y * b.x; }

bool InTriangle(const pm::Vec2& p, const pm::Vec2& a, const pm::Vec2& b, const pm::Vec2& c) {
    return Cross2(b - a, p - a) >= 0 && Cross2(c - b, p - b) >= 0 && Cross2(a - c, p - c) >= 0;
}

// Ear clipping of a counter-clockwise simple polygon: index triples.
std::vector<uint32_t> Triangulate(const std::vector<pm::Vec2>& p) {
    std::vector<uint32_t> left(p.size()), out;
    for (uint32_t i = 0; i < left.size(); ++i) left[i] = i;
    while (left.size() > 3) {
        bool clipped = false;
        for (size_t i = 0; i < left.size() && !clipped; ++i) {
            const uint32_t a = left[(i + left.size() - 1) % left.size()], v = left[i], c = left[(i + 1) % left.size()];
            if (Cross2(p[v] - p[a], p[c] - p[v]) <= 0) continue;  // a reflex corner
            bool empty = true;
            for (uint32_t k : left)
                if (k != a && k != v && k != c && InTriangle(p[k], p[a], p[v], p[c])) empty = false;
            if (!empty) continue;
            out.insert(out.end(), {a, v, c});
            left.erase(left.begin() + std::ptrdiff_t(i));
            clipped = true;
        }
        if (!clipped) break;  // not simple: what is left stays open rather than folding over
    }
    if (left.size() == 3) out.insert(out.end(), {left[0], left[1], left[2]});
    return out;
}

}  // namespace

void AddBevelBox(Builder& b, const pm::Vec3& mn, const pm::Vec3& mx, float bevel, uint32_t material) {
    const pm::Vec3 c = (mn + mx) * 0.5f, h = (mx - mn) * 0.5f;
    const float e = std::clamp(bevel, 0.0f, std::min({h.x, h.y, h.z}) * 0.9f);
    // The corner points of the face across x, y or z at the corner of signs (x, y, z).
    auto fx = [&](float x, float y, float z) { return c + pm::Vec3{x * h.x, y * (h.y - e), z * (h.z - e)}; };
    auto fy = [&](float x, float y, float z) { return c + pm::Vec3{x * (h.x - e), y * h.y, z * (h.z - e)}; };
    auto fz = [&](float x, float y, float z) { return c + pm::Vec3{x * (h.x - e), y * (h.y - e), z * h.z}; };
    for (float s : {-1.0f, 1.0f}) {
        Polygon(b, {fx(s, -1, -1), fx(s, 1, -1), fx(s, 1, 1), fx(s, -1, 1)}, {s, 0, 0}, material);
        Polygon(b, {fy(-1, s, -1), fy(1, s, -1), fy(1, s, 1), fy(-1, s, 1)}, {0, s, 0}, material);
        Polygon(b, {fz(-1, -1, s), fz(1, -1, s), fz(1, 1, s), fz(-1, 1, s)}, {0, 0, s}, material);
    }
    if (e <= 0) return;
    for (float s : {-1.0f, 1.0f})
        for (float t : {-1.0f, 1.0f}) {
            Polygon(b, {fx(s, t, -1), fx(s, t, 1), fy(s, t, 1), fy(s, t, -1)}, {s, t, 0}, material);
            Polygon(b, {fx(s, -1, t), fx(s, 1, t), fz(s, 1, t), fz(s, -1, t)}, {s, 0, t}, material);
            Polygon(b, {fy(-1, s, t), fy(1, s, t), fz(1, s, t), fz(-1, s, t)}, {0, s, t}, material);
            for (float u : {-1.0f, 1.0f}) Polygon(b, {fx(s, t, u), fy(s, t, u), fz(s, t, u)}, {s, t, u}, material);
        }
}

bool AddPrism(Builder& b, const std::vector<pm::Vec2>& profile, float z0, float z1, float bevel, uint32_t material) {
    std::vector<pm::Vec2> p = profile;
    const size_t n = p.size();
    float area = 0;
    for (size_t i = 0; i < n; ++i) area += Cross2(p[i], p[(i + 1) % n]);
    if (n < 3 || std::fabs(area) < 1e-6f) return false;
    if (area < 0) std::reverse(p.begin(), p.end());
    if (z1 < z0) std::swap(z0, z1);
    const float e = std::clamp(bevel, 0.0f, (z1 - z0) * 0.45f);
    // Outward normal of edge i (from corner i to i + 1) and the corners drawn in by the bevel.
    std::vector<pm::Vec2> edgeNormal(n), inset(n);
    for (size_t i = 0; i < n; ++i) {
        const pm::Vec2 d = p[(i + 1) % n] - p[i];
        const float len = std::sqrt(d.x * d.x + d.y * d.y);
        edgeNormal[i] = len > 0 ? pm::Vec2{d.y / len, -d.x / len} : pm::Vec2{0, 0};
    }
    for (size_t i = 0; i < n; ++i) {
        const pm::Vec2 a = edgeNormal[(i + n - 1) % n], c = edgeNormal[i];
        pm::Vec2 miter = (a + c) / std::max(0.25f, 1 + a.x * c.x + a.y * c.y);
        inset[i] = p[i] - miter * e;
    }
    auto at = [](const pm::Vec2& q, float z) { return pm::Vec3{q.x, q.y, z}; };
    const float zb0 = z0 + e, zb1 = z1 - e;
    for (size_t i = 0; i < n; ++i) {
        const size_t j = (i + 1) % n;
        const pm::Vec3 out{edgeNormal[i].x, edgeNormal[i].y, 0};
        Polygon(b, {at(p[i], zb0), at(p[j], zb0), at(p[j], zb1), at(p[i], zb1)}, out, material);
        if (e > 0) {
            Polygon(b, {at(inset[i], z0), at(inset[j], z0), at(p[j], zb0), at(p[i], zb0)}, out + pm::Vec3{0, 0, -1}, material);
            Polygon(b, {at(p[i], zb1), at(p[j], zb1), at(inset[j], z1), at(inset[i], z1)}, out + pm::Vec3{0, 0, 1}, material);
        }
    }
    const std::vector<uint32_t> caps = Triangulate(inset);
    for (size_t t = 0; t + 2 < caps.size(); t += 3)
        for (float z : {z0, z1})
            Polygon(b, {at(inset[caps[t]], z), at(inset[caps[t + 1]], z), at(inset[caps[t + 2]], z)},
                    {0, 0, z == z0 ? -1.0f : 1.0f}, material);
    return true;
}

void AddTyredWheel(Builder& b, float radius, float width, float rimRadius, uint32_t segments) {
    const float w = width / 2, rr = std::clamp(rimRadius, 0.2f * radius, 0.85f * radius), groove = 0.025f;
    struct POINT {
        float t, r, v;      // along the axle, from it, and the texture's v
        bool lug = false;   // sunk into the groove between lugs
        uint32_t material = 0;  // of the edge to the next point: 0 tyre, 1 rim
    };
    // From the axle on the inner (-x) side, round the outside of the wheel, to the axle on the outer side.
    const float bulge = rr + 0.45f * (radius - rr), shoulder = radius - 0.035f;
    const POINT profile[] = {
        {-0.5f * w, 0, 0, false, 1},           {-0.5f * w, 0.3f * rr, 0.2f, false, 1},
        {-0.7f * w, rr - 0.03f, 0.4f, false, 1}, {-0.88f * w, rr, 0.0f},
        {-w, bulge, 0.04f},                    {-0.94f * w, shoulder, 0.09f, true},
        {-0.78f * w, radius, 0.12f, true},     {0.78f * w, radius, 0.88f, true},
        {0.94f * w, shoulder, 0.91f, true},    {w, bulge, 0.96f},
        {0.88f * w, rr, 1.0f, false, 1},       {0.92f * w, rr - 0.02f, 0.1f, false, 1},
        {0.8f * w, rr - 0.05f, 0.2f, false, 1}, {0.35f * w, 0.6f * rr, 0.5f, false, 1},
        {0.45f * w, 0.32f * rr, 0.7f, false, 1}, {0.6f * w, 0.28f * rr, 0.8f, false, 1},
        {0.6f * w, 0, 1.0f, false, 1}};
    constexpr size_t kPoints = sizeof(profile) / sizeof(profile[0]);
    segments = std::max<uint32_t>(3, segments / 3 * 3);
    auto isGroove = [](uint32_t k) { return k % 3 == 2; };
    auto radial = [](float t, float r, float angle) { return pm::Vec3{t, r * std::cos(angle), r * std::sin(angle)}; };
    auto sunk = [&](const POINT& q, uint32_t k) { return q.lug && isGroove(k) ? q.r - groove : q.r; };
    // One vertex on the axle at each end, so the hub carries no soft-tyre bend.
    const uint32_t centre[2] = {b.Vertex({profile[0].t, 0, 0}, {-1, 0, 0}, {0.5f, 0.5f}),
                                b.Vertex({profile[kPoints - 1].t, 0, 0}, {1, 0, 0}, {0.5f, 0.5f})};
    for (uint32_t k = 0; k < segments; ++k) {
        const float a0 = 2 * kPi * float(k) / float(segments), a1 = 2 * kPi * float(k + 1) / float(segments);
        const float u0 = float(k) / float(segments), u1 = float(k + 1) / float(segments);
        for (size_t i = 0; i + 1 < kPoints; ++i) {
            const POINT &p = profile[i], &q = profile[i + 1];
            // The edge's outward normal in (t, r), turned round with each corner.
            const float dt = q.t - p.t, dr = sunk(q, k) - sunk(p, k), len = std::sqrt(dt * dt + dr * dr);
            const float nt = -dr / len, nr = dt / len;
            const uint32_t material = p.material;  // an edge is of the part its first point starts
            const float pv = p.v, qv = q.v;
            if (p.r == 0) {
                b.Triangle(centre[0], b.Vertex(radial(q.t, q.r, a1), radial(nt, nr, a1), {u1, qv}),
                           b.Vertex(radial(q.t, q.r, a0), radial(nt, nr, a0), {u0, qv}), material);
                continue;
            }
            const uint32_t v0 = b.Vertex(radial(p.t, sunk(p, k), a0), radial(nt, nr, a0), {u0, pv});
            const uint32_t v1 = b.Vertex(radial(p.t, sunk(p, k), a1), radial(nt, nr, a1), {u1, pv});
            if (q.r == 0) {
                b.Triangle(v0, v1, centre[1], material);
                continue;
            }
            const uint32_t v2 = b.Vertex(radial(q.t, sunk(q, k), a1), radial(nt, nr, a1), {u1, qv});
            const uint32_t v3 = b.Vertex(radial(q.t, sunk(q, k), a0), radial(nt, nr, a0), {u0, qv});
            b.Triangle(v0, v1, v2, material);
            b.Triangle(v0, v2, v3, material);
        }
        // The step up from a groove onto the next lug, or down into the next groove.
        if (isGroove(k) == isGroove(k + 1)) continue;
        const float side = isGroove(k) ? 1.0f : -1.0f;  // the lug lies behind (-) or ahead (+)
        const pm::Vec3 out = pm::Vec3{0, -std::sin(a1), std::cos(a1)} * -side;
        for (size_t i = 0; i + 1 < kPoints; ++i) {
            const POINT &p = profile[i], &q = profile[i + 1];
            if (!p.lug && !q.lug) continue;
            const pm::Vec3 pl = radial(p.t, p.r, a1), ql = radial(q.t, q.r, a1);
            const pm::Vec3 pg = radial(p.t, p.lug ? p.r - groove : p.r, a1), qg = radial(q.t, q.lug ? q.r - groove : q.r, a1);
            if (!p.lug) Polygon(b, {pl, ql, qg}, out, 0);
            else if (!q.lug) Polygon(b, {pl, ql, pg}, out, 0);
            else Polygon(b, {pl, ql, qg, pg}, out, 0);
        }
    }
}

void ProjectPaint(Builder& b, uint32_t first, const pm::Vec3& mn, const pm::Vec3& mx) {
    const pm::Vec3 size = mx - mn;
    if (size.x <= 0 || size.y <= 0 || size.z <= 0) return;
    for (uint32_t i = first; i < b.mc.VertexCount(); ++i) {
        const pm::Vec3 &p = b.mc.positions[i], &n = b.mc.normals[i];
        const float height = (mx.y - p.y) / size.y, along = 0.75f * (mx.x - p.x) / size.x, across = (p.z - mn.z) / size.z;
        const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
        if (ay > ax && ay > az) b.mc.texcoords[i] = {along, height + 0.02f * across};
        else if (az >= ax) b.mc.texcoords[i] = {along, height};
        else b.mc.texcoords[i] = {0.75f + 0.25f * across, height};
    }
}
