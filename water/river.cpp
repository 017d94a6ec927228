/*
 * Builds a river along a curve, finds the wheels and bodies in it and tells how its water moves.
 * Create checks the nodes, samples the curve every 16 m and makes the segments, their quads and
 * their strips. In a frame FindWetWheels has to run before ProcessEffects: it gets the map, places
 * the phantoms and refreshes the action's contacts, which the second half hands to the scripts.
 * The action is given SampleSubstance as its callback, which goes from a point to a segment, a
 * curve sample and a map texel, and so answers only where a phantom and the map bytes exist.
 */
#include "water/river.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

#include "engine/gravik.h"
#include "engine/lock.h"
#include "engine/log.h"
#include "mud/substance_action.h"
#include "physics/physics_world.h"
#include "platform/gfx/device.h"
#include "platform/physics/physics.h"
#include "render/camera.h"
#include "vehicles/truck_wheel_model.h"
#include "water/water_system.h"

namespace gravik {

namespace {

// A segment's phantom reaches this far down from the water's surface.
constexpr float kPhantomDepth = 8.0f;
// A quad is split while its mid-width falls short of the curve's by more than this (m).
constexpr float kRefineTolerance = 0.5f;
// Collision filter information of the phantoms: layer 6, what finds truck parts.
constexpr uint32_t kPhantomFilter = 6;

// trunc(x + 0.5), held to int's range: a float past it, or NaN, has no int
// and converting it is undefined.
int Round(float x) {
    // 2.5 gives 3, but a negative value is cut towards zero after the shift: -1.2 becomes -0.7 and
    // then 0.
    const float r = std::trunc(x + 0.5f);
    // 2^31 is exact as a float while INT_MAX is not, hence >= here. NaN fails both range tests and
    // is caught by r == r below.
    if (r >= 2147483648.0f) return INT_MAX;
    if (r < -2147483648.0f) return INT_MIN;
    return r == r ? int(r) : 0;
}

// Whether a width (m) rounds to no more than the most width units allowed;
// false for NaN and infinities.
bool WithinWidthUnits(float w) { return w / RIVER_SEGMENT_LENGTH < float(RIVER_MAX_WIDTH_UNITS) + 0.5f; }
// (4 + 0.5) * 16 = 72 m, the first width refused; it is used in the log lines only.
constexpr float kMaxWidth = (float(RIVER_MAX_WIDTH_UNITS) + 0.5f) * RIVER_SEGMENT_LENGTH;

// The level direction across the river at curve distance s: the tangent turned a quarter in the xz
// plane, its slope dropped. A tangent along +x gives +z; the left bank lies against this
// direction, the right bank along it.
pm::Vec3 SideDirection(CURVE_3D& curve, float s) {
    const pm::Vec3 t = pm::Vec3Normalize(curve.GetTangent(s));
    return pm::Vec3Normalize(pm::Vec3{-t.z, 0, t.x});
}

// Twice the signed area of triangle a, b, p: its sign tells on which side of the line a-b the
// point lies, and zero means on the line.
float Cross2(const pm::Vec2& a, const pm::Vec2& b, const pm::Vec2& p) {
    return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

// Tests in plan view, with p.y holding the world z. Both windings pass, and so does a point on an
// edge, so no gap opens between triangles that share one.
bool InTriangle(const pm::Vec3& a, const pm::Vec3& b, const pm::Vec3& c, const pm::Vec2& p) {
    const pm::Vec2 A{a.x, a.z}, B{b.x, b.z}, C{c.x, c.z};
    const float d0 = Cross2(A, B, p), d1 = Cross2(B, C, p), d2 = Cross2(C, A, p);
    return (d0 >= 0 && d1 >= 0 && d2 >= 0) || (d0 <= 0 && d1 <= 0 && d2 <= 0);
}

}  // namespace

void RiverWave(float a, float b, float time, float* height, float* second, pm::Vec2* vector) {
    // The angle grows by 2 a second, so the waves repeat every pi seconds.
    const float angle = 2 * time + 512 + 16 * a - 8 * b * b;
    // 512 keeps the argument positive for the along values of a river (below about 17), since fmod
    // would otherwise return a negative remainder. Being even, it does not shift the pattern.
    const float g = std::fmod(512 - 4 * a + b, 2.0f);
    // Folds 0..2 into a ramp up to 1 and down again, so the strength has no jump where fmod wraps:
    // g = 1.5 gives q = 0.5 and e = 0.25.
    const float q = g <= 1 ? g : 2 - g;
    const float e = q * q;
    *height = e * std::sin(angle);
    *second = e * std::cos(angle);
    *vector = {e * std::sin(angle - 3.926991f), e * std::sin(angle - pm::kPi)};
}

// One level is lost at 12 m and another every 24 m after that, never going below 0: with lm = 5, a
// distance of 40 gives 52 / 24 = 2.17, so 2 levels less, 3.
uint16_t RiverStripLod(float dist, int lm) {
    return uint16_t(std::max(0, lm - int(std::trunc(std::max(0.0f, (dist + 12) / 24)))));
}

// --- construction ----------------------------------------------------------------------------

RIVER* RIVER::Create(WATER_SYSTEM* water, QMG_BLOCKS* grid, const std::string& material,
                     const std::vector<pm::Vec3>& nodes, const std::vector<float>& widths, float farDistance) {
    const size_t n = nodes.size();
    if (n < 2 || n != widths.size()) {
        Log("River| Incorrect river nodes data (%d / %d)", int(n), int(widths.size()));
        return nullptr;
    }
    CURVE_3D curve;
    curve.Build(nodes.data(), uint32_t(n));
    const float length = curve.GetLength();
    float widest = 0;
    // A NaN width is passed over here, because std::max keeps its first argument when the
    // comparison fails; the loop over the nodes below refuses it.
    for (float w : widths) widest = std::max(widest, w);
    // The real limits: what rounds to the most width units and segments
    // allowed. They are checked before rounding, so that a far-flung node or
    // an endless width is refused instead of rounding to any count at all.
    if (!WithinWidthUnits(widest)) {
        Log("River| Too wide river %.2f (maximum width is %.2f)", widest, kMaxWidth);
        return nullptr;
    }
    // The width curve is a spline through the nodes: one node far out on
    // the negative side, or NaN, swings it to any width between them.
    for (size_t i = 0; i < n; ++i)
        if (!WithinWidthUnits(std::fabs(widths[i]))) {
            Log("River| Incorrect river width %.2f at node %d (the widest is %.2f)", widths[i], int(i), kMaxWidth);
            return nullptr;
        }
    if (!std::isfinite(length)) {
        Log("River| Incorrect river curve length %.2f", length);
        return nullptr;
    }
    // 16.5 * 16 = 264 m is the first length refused, so the rounded count below cannot exceed
    // RIVER_MAX_SEGMENTS.
    if (!(length / RIVER_SEGMENT_LENGTH < RIVER_MAX_SEGMENTS + 0.5f)) {
        Log("River| Too long river curve %.2f (maximum length is %.2f)", length,
            (RIVER_MAX_SEGMENTS + 0.5f) * RIVER_SEGMENT_LENGTH);
        return nullptr;
    }
    // Whole segments only, so the last sample may miss the curve's end by up to half a segment:
    // 100 m gives 6 segments ending at 96 m, 120 m gives 8 ending at 128 m.
    const int segments = Round(length / RIVER_SEGMENT_LENGTH);
    const int units = std::clamp(Round(widest / RIVER_SEGMENT_LENGTH), 1, int(RIVER_MAX_WIDTH_UNITS));
    if (segments == 0) {
        Log("River| Too short river curve %.2f (minimum length is %.2f)", length, 0.5f * RIVER_SEGMENT_LENGTH);
        return nullptr;
    }

    // Held by a unique_ptr so that each early return below also runs the destructor, which gives
    // back the action.
    auto river = std::make_unique<RIVER>(grid);
    river->m_MaterialName = material;
    // A null water system ends up as a missing entry, so past this check water can be used without
    // a test.
    RIVER_MATERIAL_ENTRY* entry = water ? water->FindMaterial(material) : nullptr;
    if (!entry) {
        Log("River| Cant find river material.");
        return nullptr;
    }
    // Borrowed from the entry, which owns it: the entry has to outlive the river.
    river->m_Material = entry->material.get();
    river->m_Action->SetParams(*entry->params);

    // The width along the straight line through the nodes.
    std::vector<float> params(n);
    // Running distance from node to node: legs of 30 m and 40 m give 0, 30, 70. These are the
    // places at which the widths are given to the width curve.
    for (size_t i = 1; i < n; ++i) params[i] = params[i - 1] + pm::Vec3Length(nodes[i] - nodes[i - 1]);
    CURVE_1D widthCurve;
    widthCurve.Build(widths.data(), params.data(), uint32_t(n));
    // The river's curve runs longer than the line through its nodes: past
    // the width curve's end the last width holds.
    auto widthAt = [&](float s) { return widthCurve.GetValue(std::min(s, widthCurve.GetLength())); };

    // One sample more than segments: sample i ends segment i - 1 and starts segment i, so
    // neighbouring segments share their bank points exactly.
    std::vector<pm::Vec3> centres(size_t(segments) + 1), lefts(centres.size()), rights(centres.size());
    std::vector<float> sampleWidths(centres.size());
    for (int i = 0; i <= segments; ++i) {
        const float s = RIVER_SEGMENT_LENGTH * float(i);
        const float w = widthAt(s);
        // Written as a negated comparison so that NaN is refused too. The spline can dip to zero
        // or below between nodes of positive width.
        if (!(w > 0.0001f)) {
            Log("River| Incorrect river width at %.2f (%.2f).", s, w);
            return nullptr;
        }
        // Between nodes a fraction of a millimetre apart the spline bends
        // steeply enough to overshoot by millions of metres.
        if (!WithinWidthUnits(w)) {
            Log("River| Too wide river at %.2f (%.2f, maximum width is %.2f).", s, w, kMaxWidth);
            return nullptr;
        }
        centres[size_t(i)] = curve.GetPoint(s);
        const pm::Vec3 side = SideDirection(curve, s);
        lefts[size_t(i)] = centres[size_t(i)] - side * (w / 2);
        rights[size_t(i)] = centres[size_t(i)] + side * (w / 2);
        sampleWidths[size_t(i)] = w;
    }

    river->m_FarDistance = farDistance;
    // Sized once, before the strips are made: they keep pointers into this array, so a later
    // resize would leave them dangling.
    river->m_Segments.resize(size_t(segments));
    for (int i = 0; i < segments; ++i) {
        RIVER_SEGMENT& seg = river->m_Segments[size_t(i)];
        const size_t a = size_t(i), b = a + 1;
        // The first segment has no sample before it, so one is mirrored: centres at x = 0 and 16
        // give -16. The last segment does the same beyond its end.
        seg.centers[0] = i == 0 ? centres[0] * 2 - centres[1] : centres[a - 1];
        seg.centers[1] = centres[a];
        seg.centers[2] = centres[b];
        seg.centers[3] = b + 1 < centres.size() ? centres[b + 1] : centres[b] * 2 - centres[a];
        seg.index = float(i);
        seg.river = river.get();
        // One strip per width unit, each a draw call: RIVER_MAX_STRIPS at most.
        const int strips = Round(std::max(sampleWidths[a], sampleWidths[b]) / RIVER_SEGMENT_LENGTH);
        // The wider end decides: widths of 20 m and 30 m give 30 / 16 = 1.875, so 2 strips, with
        // offsets -1 and 0. Three strips get -1.5, -0.5 and 0.5.
        seg.stripCount = uint32_t(std::clamp(strips, 1, int(RIVER_MAX_WIDTH_UNITS)));
        for (uint32_t k = 0; k < seg.stripCount; ++k)
            river->m_Strips.push_back({&seg, float(k) - float(seg.stripCount) / 2, 0, 0});
        // Starts as one flat-sided quad between the two samples; refining adds bank points where
        // the curve turns.
        seg.quads = {RIVER_QUAD{{lefts[a], rights[a], lefts[b], rights[b]}}};
        RefineSegmentQuads(seg.quads, seg, curve, sampleWidths[a], sampleWidths[b]);
        // Taken after refining, since the added corners can lie outside the first quad.
        pm::Vec3 lo{FLT_MAX, FLT_MAX, FLT_MAX}, hi{-FLT_MAX, -FLT_MAX, -FLT_MAX};
        for (const RIVER_QUAD& q : seg.quads)
            for (const pm::Vec3& c : q.corners) {
                lo = pm::Vec3Minimize(lo, c);
                hi = pm::Vec3Maximize(hi, c);
            }
        seg.boxMin = lo - pm::Vec3{0, 1, 0};
        seg.boxMax = hi + pm::Vec3{0, 1, 0};
    }
    // 6 segments and 3 width units make a map of 192 by 96 texels.
    river->m_MapWidth = RIVER_MAP_TEXELS * uint32_t(segments);
    river->m_MapHeight = RIVER_MAP_TEXELS * uint32_t(units);
    // The true length in 16 m units, not the rounded segment count, so that u runs from 0 to 1
    // over the curve itself.
    river->m_AlongScale = length / RIVER_SEGMENT_LENGTH;
    river->m_AcrossScale = float(units);
    river->m_Samples.BuildFromCurve3D(curve);
    // Listed only once complete. The caller gets the bare pointer, and the destructor takes the
    // river off the list again.
    water->AddRiver(river.get());
    return river.release();
}

void RIVER::RefineSegmentQuads(std::vector<RIVER_QUAD>& quads, const RIVER_SEGMENT& segment, CURVE_3D& curve,
                               float a, float b) {
    // Quad j spans params[j] to params[j + 1] as fractions of the segment, so this list stays one
    // longer than quads and both must be inserted into together.
    std::vector<float> params{0.0f, 1.0f};
    for (bool split = true; split;) {
        split = false;
        for (size_t j = 0; j < quads.size(); ++j) {
            const float m = (params[j] + params[j + 1]) / 2;
            const float s = RIVER_SEGMENT_LENGTH * (segment.index + m);
            const pm::Vec3 c = curve.GetPoint(s);
            // The width is blended in a straight line between the segment's ends; the width spline
            // is not asked again.
            const float w = (1 - m) * a + m * b;
            const pm::Vec3 side = SideDirection(curve, s);
            RIVER_QUAD& q = quads[j];
            const pm::Vec3 midLeft = (q.corners[0] + q.corners[2]) * 0.5f;
            const pm::Vec3 midRight = (q.corners[1] + q.corners[3]) * 0.5f;
            // How far the quad's two edges, at their middles, reach from the curve point to the
            // left and right.
            const float dl = pm::Vec3Dot(side, c - midLeft), dr = pm::Vec3Dot(side, midRight - c);
            // The farther reach counts, so both edges must fall short before a split: for w = 20,
            // reaches of 9 and 9.2 leave 10 - 9.2 = 0.8 and split, while 9 and 9.7 leave 0.3 and
            // do not.
            if (w / 2 - std::max(dl, dr) <= kRefineTolerance) continue;
            const pm::Vec3 left = c - side * (w / 2), right = c + side * (w / 2);
            // Copies the old end corners before they are overwritten below. The insert may move
            // the array, so q must not be used after it.
            const RIVER_QUAD second{{left, right, q.corners[2], q.corners[3]}};
            q.corners[2] = left;
            q.corners[3] = right;
            quads.insert(quads.begin() + std::ptrdiff_t(j) + 1, second);
            params.insert(params.begin() + std::ptrdiff_t(j) + 1, m);
            split = true;
            if (quads.size() >= RIVER_MAX_QUADS) return;
            ++j;  // the new half waits for the next pass
        }
    }
}

RIVER::RIVER(QMG_BLOCKS* grid) : device(GetDevice()), m_Grid(grid) {
    // The river passes itself as the callback's user pointer, so the action must not call back
    // once the river is gone.
    m_Action = new gravikSubstanceAction(&RIVER::SampleSubstance, this, SUBSTANCE_RIVER, 0);
}

RIVER::~RIVER() {
    // Out of the world first, so that no step calls the action while its phantoms and contacts are
    // taken apart. The reference goes last because dropping the phantoms still needs the action.
    if (pk::World* world = m_Action->GetWorld()) world->RemoveAction(m_Action);
    for (RIVER_SEGMENT& seg : m_Segments) RemoveSegmentPhantom(seg);
    m_Action->ClearContacts();
    m_Action->RemoveReference();
    ReleaseMaps();
    // Also reached for a river that Create gave up on, which was never added to the list.
    if (WATER_SYSTEM* water = WATER_SYSTEM::GetInstance()) water->RemoveRiver(this);
}

// --- queries ---------------------------------------------------------------------------------

int RIVER::FindSegment(const pm::Vec2& point, bool requirePhantom, float margin) {
    const int count = int(m_Segments.size());
    if (count == 0) return -1;
    const int start = std::min(int(m_LastSegment), count - 1);
    auto contains = [&](const RIVER_SEGMENT& seg) {
        if (seg.quads.empty() || (requirePhantom && !seg.phantom)) return false;
        for (const RIVER_QUAD& q : seg.quads) {
            pm::Vec2 p = point;
            if (margin != 0) {
                // The middle of the diagonal from left start to right end stands for the quad's
                // centre.
                const pm::Vec2 centre{(q.corners[0].x + q.corners[3].x) / 2, (q.corners[0].z + q.corners[3].z) / 2};
                const pm::Vec2 d = centre - p;
                const float len = pm::Vec2Length(d);
                // The move stops at the centre: a margin of 2 shifts a point 10 m away by 2, and
                // one 1 m away by 1. The length test avoids dividing by zero.
                if (len > 0) p = p + d * (std::min(margin, len) / len);
            }
            if (InTriangle(q.corners[0], q.corners[1], q.corners[2], p) ||
                InTriangle(q.corners[2], q.corners[1], q.corners[3], p))
                return true;
        }
        return false;
    };
    // Twice the count is enough to reach both ends from any start; indices outside are skipped.
    // With 4 segments and start 2 the order is 2, 3, 1, 0.
    for (int step = 0; step < 2 * count; ++step) {
        // start, start + 1, start - 1, start + 2, ...
        const int i = step == 0 ? start : (step % 2 ? start + (step + 1) / 2 : start - step / 2);
        if (i < 0 || i >= count) continue;
        if (contains(m_Segments[size_t(i)])) {
            // Kept for the next search, as successive points tend to lie close together. A miss
            // leaves it as it was.
            m_LastSegment = uint32_t(i);
            return i;
        }
    }
    return -1;
}

int RIVER::NearestSample(int s, const pm::Vec2& point) const {
    // Uses the sample index as metres along the curve, so segment 3 starts at sample 48. The
    // search is kept to this stretch so that another bend passing nearby cannot win.
    const int first = s * int(RIVER_SEGMENT_LENGTH);
    return m_Samples.FindNearestPoint(first, point, first + int(RIVER_SEGMENT_LENGTH) + 1);
}

pm::Vec2 RIVER::MapCoordinates(int k, const pm::Vec2& point) const {
    const pm::Vec3& p = m_Samples.points[size_t(k)];
    const pm::Vec2 d{point.x - p.x, point.y - p.z};
    const pm::Vec2 t = m_Samples.tangents[size_t(k)], nrm = m_Samples.normals[size_t(k)];
    // Metres along the curve over its whole length: on a 160 m river, sample 40 and a point 0.5 m
    // ahead give 40.5 / 160 = 0.253.
    const float u = (pm::Vec2Dot(t, d) + float(k)) / (m_AlongScale * RIVER_SEGMENT_LENGTH);
    // 0.5 on the centre line and falling along the normal: with 2 width units (32 m), a point 8 m
    // along it gives 1 - (0.25 + 0.5) = 0.25.
    const float v = 1 - (pm::Vec2Dot(nrm, d) / (m_AcrossScale * RIVER_SEGMENT_LENGTH) + 0.5f);
    return {u, v};
}

bool RIVER::SampleSubstance(const pm::Vec2& point, float* surfaceHeight, float* mudDepth, pm::Vec3* velocity,
                            void* user) {
    *surfaceHeight = 0;
    *mudDepth = 0;
    *velocity = pm::Vec3{0, 0, 0};
    RIVER* river = static_cast<RIVER*>(user);
    if (!river || river->m_MapBytes.empty()) return false;
    // Asks for a phantom, so points in segments away from the trucks count as dry.
    const int s = river->FindSegment(point, true, 0);
    if (s < 0) return false;
    const int k = river->NearestSample(s, point);
    if (k < 0) return false;
    const pm::Vec2 uv = river->MapCoordinates(k, point);
    const int w = int(river->m_MapWidth), h = int(river->m_MapHeight);
    // Clamped because a point near a bank or an end can map outside 0..1, and because u = 1 rounds
    // to w, one past the last texel.
    const int x = std::clamp(Round(uv.x * float(w)), 0, w - 1);
    const int y = std::clamp(Round(uv.y * float(h)), 0, h - 1);
    const float f = std::min(1.0f, float(river->m_MapBytes[size_t(x) + size_t(y) * size_t(w)]) / 255.0f);
    // Only a byte of 0 counts as dry; a byte of 1 equals the limit and passes.
    if (f < 1.0f / 255.0f) return false;
    float wave = 0, second = 0;
    pm::Vec2 swirl{0, 0};
    // Back from map coordinates to 16 m units, with the centre line at 0 across, as RiverWave
    // takes them.
    RiverWave(uv.x * river->m_AlongScale, (uv.y - 0.5f) * river->m_AcrossScale, river->m_WaveTime, &wave, &second,
              &swirl);
    wave *= f;
    swirl = swirl * f;
    const pm::Vec3& p = river->m_Samples.points[size_t(k)];
    const pm::Vec2 t = river->m_Samples.tangents[size_t(k)], nrm = river->m_Samples.normals[size_t(k)];
    *surfaceHeight = p.y + 0.4f * wave;
    const RIVER_MATERIAL* m = river->m_Material;
    // Without a material the water stands still. Positive flow moves against the curve's tangent;
    // it fades with f, while the swirl, scaled above already, fades with f squared.
    const float waves = m ? m->waves : 0, flow = m ? m->flow : 0;
    *velocity = pm::Vec3{2 * waves * (t.x * swirl.x + nrm.x * swirl.y) - 6 * flow * t.x, 0,
                         2 * waves * (t.y * swirl.x + nrm.y * swirl.y) - 6 * flow * t.y} *
                f;
    return true;
}

AABB RIVER::PhantomBounds() const {
    AABB box;
    for (const RIVER_SEGMENT& seg : m_Segments)
        if (seg.phantom) {
            box.AddPoint(seg.boxMin);
            box.AddPoint(seg.boxMax);
        }
    return box;
}

// --- per frame -------------------------------------------------------------------------------

void RIVER::UpdatePhantoms(const float lo[2], const float hi[2]) {
    for (RIVER_SEGMENT& seg : m_Segments) {
        // Index 0 is x and index 1 is z. Boxes that merely touch the rectangle count as apart.
        // Removal is also called for segments that have no phantom.
        const bool apart = hi[0] <= seg.boxMin.x || lo[0] >= seg.boxMax.x || hi[1] <= seg.boxMin.z ||
                           lo[1] >= seg.boxMax.z;
        if (apart)
            RemoveSegmentPhantom(seg);
        else if (!seg.phantom)
            CreateSegmentPhantom(seg);
    }
}

bool RIVER::CreateSegmentPhantom(RIVER_SEGMENT& seg) {
    PHYSICS_WORLD* physics = PHYSICS_WORLD::GetInstance();
    pk::World* world = physics ? physics->GetWorld() : nullptr;
    // On failure here or at the shape, seg.phantom stays null, so the next UpdatePhantoms tries
    // again.
    if (!world || seg.quads.empty()) return false;
    seg.phantomIndices.clear();
    for (uint16_t k = 0; k < seg.quads.size(); ++k) {
        // Each quad has four corners of its own; the two triangles, 0 1 2 and 2 1 3, are the same
        // halves FindSegment tests. With at most 8 quads the indices fit 16 bits easily.
        const uint16_t b = uint16_t(4 * k);
        seg.phantomIndices.insert(seg.phantomIndices.end(),
                                  {b, uint16_t(b + 1), uint16_t(b + 2), uint16_t(b + 2), uint16_t(b + 1), uint16_t(b + 3)});
    }
    // The corners are passed in place as one run of floats, so RIVER_QUAD must hold nothing but
    // its four points.
    pk::Ref<pk::Shape> shape(pk::CreateMeshShape(nullptr, 0, seg.phantomIndices.data(), int(2 * seg.quads.size()),
                                                 &seg.quads[0].corners[0].x, int(4 * seg.quads.size()),
                                                 -kPhantomDepth));
    if (!shape) return false;
    seg.phantom = new pk::ShapePhantom(shape, pk::Transform(), kPhantomFilter);
    world->AddPhantom(seg.phantom);
    m_Action->AddPhantom(seg.phantom);
    return true;
}

void RIVER::RemoveSegmentPhantom(RIVER_SEGMENT& seg) { m_Action->DropPhantom(seg.phantom); }

void RIVER::Process(LUA_VM* vm, const CAMERA* camera, const float lo[2], const float hi[2], float dt) {
    FindWetWheels(camera, lo, hi, dt);
    ProcessEffects(vm, dt);
}

// True without a map when the river is neither seen nor near the trucks, as nothing needs one
// then. Otherwise a missing map is built on the spot.
bool RIVER::HasMap() { return !((visible || interactive) && m_MapBytes.empty() && !InitRivermap()); }

void RIVER::FindWetWheels(const CAMERA* camera, const float lo[2], const float hi[2], float dt) {
    // Leaves before the wave time moves, so the waves stand still until the map exists.
    if (!HasMap()) return;
    if (visible && camera) UpdateLods(*camera);
    m_WaveTime += dt;
    if (!interactive) {
        // Away from the trucks the action leaves the world and its contacts are emptied, so that
        // no old contact is left behind.
        if (pk::World* world = m_Action->GetWorld()) world->RemoveAction(m_Action);
        m_Action->ClearContacts();
        return;
    }
    // Before the action's update, whose bounds are taken from the phantoms placed here.
    UpdatePhantoms(lo, hi);
    PHYSICS_WORLD* physics = PHYSICS_WORLD::GetInstance();
    pk::World* world = physics ? physics->GetWorld() : nullptr;
    if (world) m_Action->Update(world, PhantomBounds());
    for (const SUBSTANCE_WHEEL_CONTACT& c : m_Action->GetWheelContacts())
        if (c.m_Wheel) c.m_Wheel->SetWater(c.m_Penetration, c.m_SubstanceVelocity);
}

void RIVER::ProcessEffects(LUA_VM* vm, float dt) {
    // The map was asked for before the trucks ran; no second try this frame.
    if (!interactive || m_MapBytes.empty()) return;
    if (visible) {
        WATER_SYSTEM* water = WATER_SYSTEM::GetInstance();
        SOUNDSET* sounds = water ? water->SoundSet() : nullptr;
        CallWheelSubstanceScript(vm, m_Action, dt, "ProcessWheelWaterEffects", sounds);
        // Calmer rivers skip the body script; the wheel script runs either way.
        if (m_Material && m_Material->waves > 0.5f) CallBodiesWaterScript(vm, m_Action, dt, sounds);
        UpdateMap(dt);
    }
    // Counts on while the river is interactive but unseen, though the map itself is updated only
    // when visible.
    m_MapTimer += dt;
}

}  // namespace gravik
