/*
 * Builds curves from values or points, evaluates them by distance, stores the 2-D kind in files
 * and samples the 3-D kind at unit steps. The Build methods clear the old state, collect nodes
 * while m_length grows, and hand them to BuildFromNodes, which settles nType. From then on nType
 * tells which of m_lineStart, m_lineEnd and m_spline hold data, and the evaluating, tangent and
 * file methods switch on it. CURVE_SAMPLES copies what it needs from a finished 3-D curve, so its
 * searches work without the curve.
 */
#include "engine/curve.h"

#include <algorithm>
#include <cmath>

#include "engine/files.h"

namespace gravik {

namespace {

constexpr float kMinStep = 0.0001f;

// One overload per value type lets ResetLine be written once in the template; the largest float
// marks an end that holds no data.
void Unset(float& v) { v = pm::kFloatMax; }
void Unset(pm::Vec2& v) { v = {pm::kFloatMax, pm::kFloatMax}; }
void Unset(pm::Vec3& v) { v = {pm::kFloatMax, pm::kFloatMax, pm::kFloatMax}; }

// The 1-D spline takes parameters and values as two strided arrays, so both pointers step through
// the same nodes by the size of a whole node. Reading nodes[0] needs a non-empty list, which
// BuildFromNodes ensures by coming here with three nodes or more.
void BuildSpline(SPLINE_1D& spline, const std::vector<SPLINE_1D::SPLINE_BUILD_NODE>& nodes) {
    const size_t stride = sizeof(SPLINE_1D::SPLINE_BUILD_NODE);
    spline.Build(&nodes[0].t, stride, &nodes[0].pos, stride, static_cast<uint32_t>(nodes.size()));
}
void BuildSpline(SPLINE_2D& spline, const std::vector<SPLINE_2D::SPLINE_BUILD_NODE>& nodes) {
    spline.Build(nodes.data(), static_cast<uint32_t>(nodes.size()));
}
void BuildSpline(SPLINE_3D& spline, const std::vector<SPLINE_3D::SPLINE_BUILD_NODE>& nodes) {
    spline.Build(nodes.data(), static_cast<uint32_t>(nodes.size()));
}

// Squared distance and its pieces in the horizontal plane.
float DistanceSqXZ(const pm::Vec3& a, const pm::Vec2& p) {
    // The 2-D point keeps the world z in its y member; height plays no part.
    float dx = p.x - a.x, dz = p.y - a.z;
    return dx * dx + dz * dz;
}

float Dot(const pm::Vec2& a, const pm::Vec2& b) { return pm::Vec2Dot(a, b); }
float Dot(const pm::Vec3& a, const pm::Vec3& b) { return pm::Vec3Dot(a, b); }
// The explicit instantiation for float compiles BuildFromPoints as well, although CURVE_1D::Build
// does not call it, so a scalar product must exist.
float Dot(float a, float b) { return a * b; }

}  // namespace

template <class SPLINE, class NODE, class VALUE>
void CURVE<SPLINE, NODE, VALUE>::ResetLine() {
    Unset(m_lineStart.pos);
    Unset(m_lineEnd.pos);
    m_lineStart.t = pm::kFloatMax;
    m_lineEnd.t = pm::kFloatMax;
}

// Each Build begins with this, because m_length is summed up with += and a length left from an
// earlier curve would shift the new nodes.
template <class SPLINE, class NODE, class VALUE>
void CURVE<SPLINE, NODE, VALUE>::Clear() {
    m_spline.reset();
    nType = CURVE_NONE;
    ResetLine();
    m_length = 0.0f;
}

template <class SPLINE, class NODE, class VALUE>
void CURVE<SPLINE, NODE, VALUE>::BuildFromNodes(std::vector<NODE>& nodes) {
    if (nodes.size() == 1) {
        // Every input fell within the minimum step of the first: keep it as a point.
        nType = CURVE_POINT;
        // Only the position is set; Evaluate ignores the parameter of a point, which stays unset.
        m_lineStart.pos = nodes[0].pos;
    } else if (nodes.size() == 2) {
        nType = CURVE_LINE;
        m_lineStart = nodes[0];
        m_lineEnd = nodes[1];
    } else if (nodes.size() >= 3) {
        nType = CURVE_SPLINE;
        m_spline = std::make_unique<SPLINE>();
        BuildSpline(*m_spline, nodes);
    }
}

template <class SPLINE, class NODE, class VALUE>
void CURVE<SPLINE, NODE, VALUE>::BuildFromPoints(const VALUE* points, uint32_t count) {
    Clear();
    if (count == 0 || !points) return;
    if (count == 1) {
        nType = CURVE_POINT;
        m_lineStart.pos = points[0];
        return;
    }
    std::vector<NODE> nodes;
    nodes.push_back({points[0], 0.0f});
    for (uint32_t i = 1; i < count; ++i) {
        // The step is measured from the last node kept, not from the previous input, so a run of
        // tiny moves still adds up: with x at 0, 0.00006 and 0.00012 the second point is dropped
        // and the third is kept. A step that is not a number fails the comparison and never
        // reaches m_length.
        const VALUE d = points[i] - nodes.back().pos;
        float step = std::sqrt(Dot(d, d));
        if (step > kMinStep) {
            m_length += step;
            nodes.push_back({points[i], m_length});
        }
    }
    BuildFromNodes(nodes);
}

template <class SPLINE, class NODE, class VALUE>
VALUE CURVE<SPLINE, NODE, VALUE>::Evaluate(float s) {
    switch (nType) {
    case CURVE_POINT: return m_lineStart.pos;
    case CURVE_LINE: {
        // The negated tests send an s that is not a number to the start. They also let the
        // division run only when s lies strictly between both ends, so the span is positive there.
        // With ends at t = 0 and 4 and positions 10 and 20, s = 1 gives u = 0.25 and the value
        // 12.5.
        if (!(s > m_lineStart.t)) return m_lineStart.pos;
        if (!(s < m_lineEnd.t)) return m_lineEnd.pos;
        float u = (s - m_lineStart.t) / (m_lineEnd.t - m_lineStart.t);
        return m_lineStart.pos * (1.0f - u) + m_lineEnd.pos * u;
    }
    case CURVE_SPLINE: return m_spline ? m_spline->GetValue(s) : VALUE{};
    default: return VALUE{};
    }
}

// The template bodies live in this source file, so other sources link against these three
// instantiations; a further combination of types needs its own line here.
template class CURVE<SPLINE_1D, SPLINE_1D::SPLINE_BUILD_NODE, float>;
template class CURVE<SPLINE_2D, SPLINE_2D::SPLINE_BUILD_NODE, pm::Vec2>;
template class CURVE<SPLINE_3D, SPLINE_3D::SPLINE_BUILD_NODE, pm::Vec3>;

CURVE_1D::~CURVE_1D() = default;
CURVE_2D::~CURVE_2D() = default;
CURVE_3D::~CURVE_3D() = default;

void CURVE_1D::Build(const float* values, const float* params, uint32_t count) {
    Clear();
    if (count == 0 || !values) return;
    if (count == 1) {
        nType = CURVE_POINT;
        m_lineStart.pos = values[0];
        return;
    }
    std::vector<SPLINE_1D::SPLINE_BUILD_NODE> nodes;
    nodes.push_back({values[0], params ? params[0] : 0.0f});
    for (uint32_t i = 1; i < count; ++i) {
        // A value whose parameter does not rise by more than kMinStep is dropped: parameters 0, 2,
        // 2, 5 keep the first, second and fourth values, at 0, 2 and 5.
        float step = params ? params[i] - params[i - 1] : std::fabs(values[i] - nodes.back().pos);
        if (step > kMinStep) {
            m_length += step;
            nodes.push_back({values[i], m_length});
        }
    }
    BuildFromNodes(nodes);
}

void CURVE_2D::Build(const pm::Vec2* points, uint32_t count) { BuildFromPoints(points, count); }

void CURVE_3D::Build(const pm::Vec3* points, uint32_t count) { BuildFromPoints(points, count); }

pm::Vec3 CURVE_3D::GetTangent(float s) {
    switch (nType) {
    // The whole vector from start to end, not a unit vector as in the 2-D curve; BuildFromCurve3D
    // normalises it itself.
    case CURVE_LINE: return m_lineEnd.pos - m_lineStart.pos;
    case CURVE_SPLINE: return m_spline ? m_spline->GetDerivative(s) : pm::Vec3{};
    default: return {};
    }
}

pm::Vec2 CURVE_2D::GetTangent(float s) {
    switch (nType) {
    case CURVE_LINE: return pm::Vec2Normalize(m_lineEnd.pos - m_lineStart.pos);
    case CURVE_SPLINE: return m_spline ? m_spline->GetDerivative(s) : pm::Vec2{};
    default: return {};
    }
}

uint32_t CURVE_2D::GetNumSegments() const {
    switch (nType) {
    case CURVE_LINE: return 1;
    case CURVE_SPLINE: return m_spline ? m_spline->axis[0].numSegments : 0;
    default: return 0;
    }
}

pm::Vec2 CURVE_2D::GetNodePoint(uint32_t i) const {
    switch (nType) {
    case CURVE_POINT: return m_lineStart.pos;
    // A line takes any index but 0 as its end, while a spline has one node more than segments, so
    // numSegments itself is its last valid index.
    case CURVE_LINE: return i == 0 ? m_lineStart.pos : m_lineEnd.pos;
    case CURVE_SPLINE:
        if (m_spline && i <= m_spline->axis[0].numSegments && i <= m_spline->axis[1].numSegments &&
            m_spline->axis[0].y && m_spline->axis[1].y)
            return {m_spline->axis[0].y[i], m_spline->axis[1].y[i]};
        return {};
    default: return {};
    }
}

bool CURVE_2D::ReadFile(vfs::File* file) {
    // Length, type and then the data of that type: the order must stay the same as in WriteFile,
    // since the type just read decides how many bytes follow.
    if (!ReadValue(file, m_length, "Spline| Cant read m_length.", "gravik::CURVE_2D::ReadFile,275")) return false;
    if (!ReadValue(file, nType, "Spline| Cant read nType.", "gravik::CURVE_2D::ReadFile,278")) return false;
    switch (nType) {
    case CURVE_POINT:
        return ReadValue(file, m_lineStart.pos, "Spline| Cant read m_lineStart.pos.",
                         "gravik::CURVE_2D::ReadFile,282");
    case CURVE_LINE:
        return ReadValue(file, m_lineStart, "Spline| Cant read m_lineStart.", "gravik::CURVE_2D::ReadFile,285") &&
               ReadValue(file, m_lineEnd, "Spline| Cant read m_lineEnd.", "gravik::CURVE_2D::ReadFile,286");
    case CURVE_SPLINE:
        m_spline = SPLINE_2D::CreateFromFile(file);
        if (!m_spline->IsValid()) {
            nType = CURVE_NONE;
            return false;
        }
        return true;
    default:
        // An unknown type and a stored CURVE_NONE both end here, so a true result means a curve
        // with a shape was read.
        nType = CURVE_NONE;
        return false;
    }
}

bool CURVE_2D::WriteFile(vfs::File* file) const {
    if (!WriteValue(file, m_length, "Spline| Cant write m_length.", "gravik::CURVE_2D::WriteFile,299")) return false;
    if (!WriteValue(file, nType, "Spline| Cant write nType.", "gravik::CURVE_2D::WriteFile,302")) return false;
    switch (nType) {
    case CURVE_POINT:
        return WriteValue(file, m_lineStart.pos, "Spline| Cant write m_lineStart.pos.",
                          "gravik::CURVE_2D::WriteFile,304");
    case CURVE_LINE:
        return WriteValue(file, m_lineStart, "Spline| Cant write m_lineStart.", "gravik::CURVE_2D::WriteFile,308") &&
               WriteValue(file, m_lineEnd, "Spline| Cant write m_lineEnd.", "gravik::CURVE_2D::WriteFile,309");
    case CURVE_SPLINE: return m_spline && m_spline->WriteFile(file);
    default: return true;
    }
}

void CURVE_SAMPLES::BuildFromCurve3D(CURVE_3D& curve) {
    // The fraction of the length is cut off: a length of 7.6 gives 8 samples at 0 to 7, and a
    // length of 0 still gives one.
    const size_t count = static_cast<size_t>(static_cast<int64_t>(curve.GetLength())) + 1;
    points.resize(count);
    tangents.resize(count);
    normals.resize(count);
    for (size_t k = 0; k < count; ++k) {
        const float s = static_cast<float>(k);
        points[k] = curve.GetPoint(s);
        pm::Vec3 g = curve.GetTangent(s);
        // The height component is dropped before normalising, so steep stretches still get
        // horizontal tangents. The normal is that tangent turned by a right angle: (1, 0) becomes
        // (0, -1).
        tangents[k] = pm::Vec2Normalize({g.x, g.z});
        normals[k] = {tangents[k].y, -tangents[k].x};
    }
}

int CURVE_SAMPLES::FindNearestPoint(int first, const pm::Vec2& point, int last) const {
    const int end = std::min(last, static_cast<int>(points.size()) - 1);
    int best = -1;
    float bestDistance = 0.0f;
    for (int i = first; i <= end; ++i) {
        float distance = DistanceSqXZ(points[i], point);
        // The strict comparison keeps the earliest of equally near samples. Only last is clamped
        // to the samples, so first must not be negative.
        if (best < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

int CURVE_SAMPLES::FindSectionIndex(int start, const pm::Vec2& point) const {
    // Distance from the point to the plane through sample i across its tangent; a sideways offset
    // does not count. The index is not checked, so start must be a valid sample.
    auto along = [&](int i) {
        const pm::Vec3& p = points[i];
        return std::fabs(tangents[i].x * (point.x - p.x) + tangents[i].y * (point.y - p.z));
    };
    const int count = static_cast<int>(points.size());
    const float startDistance = along(start);

    float forwardBest = startDistance;
    int forward = start;
    for (int i = start + 1; i < count; ++i) {
        float d = along(i);
        // The walk ends at the first sample that is no closer, so it finds the dip next to start
        // and does not jump to a later stretch. With distances 2, 1, 0.2, 0.9 from start = 5 it
        // stops at 7.
        if (!(d < forwardBest)) break;
        forwardBest = d;
        forward = i;
    }
    // The backward walk stops before index 0, as it always has.
    float backwardBest = startDistance;
    int backward = start;
    for (int i = start - 1; i > 0; --i) {
        float d = along(i);
        if (!(d < backwardBest)) break;
        backwardBest = d;
        backward = i;
    }
    // On a tie the backward result wins; when neither walk moved, both are start.
    return backwardBest <= forwardBest ? backward : forward;
}

}  // namespace gravik
