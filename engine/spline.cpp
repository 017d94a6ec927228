/*
 * Fits a natural cubic spline through the nodes of one coordinate, evaluates it and its
 * derivative, and stores it as a binary record. Build or ReadFile fills the arrays and
 * numSegments; a query then picks a segment through FindSegment and evaluates that segment's
 * cubic. The 2D and 3D splines hold one such spline per axis and forward their calls to the axes.
 * Queries need at least one segment, which IsValid checks, and they move the cached lastSegment,
 * so they are not const.
 */
#include "engine/spline.h"

#include <vector>

#include "engine/files.h"

namespace gravik {

namespace {
// The stride counts bytes, so one field can be picked out of an array of structs: with 12-byte
// nodes, i = 2 reads 24 bytes after first.
const float& At(const float* first, size_t stride, uint32_t i) {
    return *reinterpret_cast<const float*>(reinterpret_cast<const char*>(first) + stride * i);
}
}  // namespace

void SPLINE_1D::Build(const float* params, size_t paramStride, const float* values, size_t valueStride,
                      uint32_t count) {
    // Clearing comes before the argument check, so a call with too few nodes leaves an empty
    // spline instead of the previous curve.
    x.reset();
    y.reset();
    b.reset();
    c.reset();
    d.reset();
    numSegments = 0;
    lastSegment = 0;
    if (count < 2 || !params || !values) return;

    const uint32_t n = count - 1;
    x.reset(new float[count]);
    y.reset(new float[count]);
    for (uint32_t i = 0; i < count; ++i) {
        x[i] = At(params, paramStride, i);
        y[i] = At(values, valueStride, i);
    }
    b.reset(new float[n]);
    c.reset(new float[n]);
    d.reset(new float[n]);
    numSegments = n;

    std::vector<float> h(n), slope(n);
    for (uint32_t j = 0; j < n; ++j) {
        // h is a divisor here and further down, so neighbouring nodes must not share a parameter.
        h[j] = x[j + 1] - x[j];
        slope[j] = (y[j + 1] - y[j]) / h[j];
    }

    // Tridiagonal system for half the second derivative at the inner nodes,
    // natural ends; c[i] holds the value at the right node of segment i.
    c[n - 1] = 0.0f;
    if (n >= 2) {
        std::vector<float> a(n), f(n);
        // The forward sweep eliminates the left neighbour, leaving c[j - 1] = a[j - 1] * c[j] +
        // f[j - 1]. Nodes (0, 0), (1, 1), (2, 0) have slopes 1 and -1, giving a[0] = -0.25 and
        // f[0] = -1.5.
        a[0] = -h[1] / (2.0f * (h[0] + h[1]));
        f[0] = 1.5f * (slope[1] - slope[0]) / (h[0] + h[1]);
        for (uint32_t j = 2; j <= n - 1; ++j) {
            float den = 2.0f * (h[j - 1] + h[j]) + h[j - 1] * a[j - 2];
            a[j - 1] = -h[j] / den;
            f[j - 1] = (3.0f * slope[j] - 3.0f * slope[j - 1] - h[j - 1] * f[j - 2]) / den;
        }
        // Runs from right to left because each value needs the one after it; in the example c[0] =
        // -1.5.
        for (uint32_t j = n - 1; j >= 1; --j) c[j - 1] = a[j - 1] * c[j] + f[j - 1];
    }

    // Segment 0 has no c[k - 1]: the natural end makes that term zero. The example gives b = {0,
    // -1.5} and d = {-0.5, 0.5}.
    d[0] = c[0] / (3.0f * h[0]);
    b[0] = 2.0f * h[0] * c[0] / 3.0f + slope[0];
    for (uint32_t k = 1; k < n; ++k) {
        d[k] = (c[k] - c[k - 1]) / (3.0f * h[k]);
        b[k] = h[k] * (2.0f * c[k] + c[k - 1]) / 3.0f + slope[k];
    }
}

// Outside the node range the nearest end segment is returned, so its cubic is extended. On an
// inner node either neighbour may come back, depending on the cache; both cubics pass through that
// node.
uint32_t SPLINE_1D::FindSegment(float s) {
    if (x[lastSegment] <= s && s <= x[lastSegment + 1]) return lastSegment;
    uint32_t result = numSegments - 1;
    // The negated test also sends a NaN to segment 0.
    if (!(s > x[0])) {
        result = 0;
    } else {
        for (uint32_t i = 0; i + 1 < numSegments; ++i) {
            if (x[i] <= s && s <= x[i + 1]) {
                result = i;
                break;
            }
        }
    }
    lastSegment = result;
    return result;
}

float SPLINE_1D::GetValue(float s) {
    uint32_t i = FindSegment(s);
    // Measured from the right node, h is zero or negative inside the segment. In Build's example s
    // = 0.5 gives h = -0.5 and 1 - 0.375 + 0.0625 = 0.6875.
    float h = s - x[i + 1];
    return y[i + 1] + b[i] * h + c[i] * h * h + d[i] * h * h * h;
}

float SPLINE_1D::GetDerivative(float s) {
    uint32_t i = FindSegment(s);
    float h = s - x[i + 1];
    return b[i] + 2.0f * c[i] * h + 3.0f * d[i] * h * h;
}

bool SPLINE_1D::IsValid() const {
    return numSegments != 0 && x && y && b && c && d && lastSegment < numSegments;
}

// A failure can leave numSegments set while arrays are missing, so the caller must drop the object
// or zero the count, as ReadOrEmpty does.
bool SPLINE_1D::ReadFile(vfs::File* file) {
    uint32_t n = 0;
    if (!ReadValue(file, n, "Spline| Cant read numSegments.", "gravik::SPLINE_1D::ReadFile,106")) return false;
    numSegments = n;
    lastSegment = 0;
    if (n == 0) return false;

    // Each array is checked against what the file still holds before it is
    // allocated, so a damaged count fails like a record cut short.
    const uint64_t nodes = uint64_t(n) + 1;
    if (!ReadNewArray(file, x, nodes, "Spline| Cant read x.", "gravik::SPLINE_1D::ReadFile,113")) return false;
    if (!ReadNewArray(file, y, nodes, "Spline| Cant read y.", "gravik::SPLINE_1D::ReadFile,114")) return false;
    if (!ReadNewArray(file, b, n, "Spline| Cant read b.", "gravik::SPLINE_1D::ReadFile,119")) return false;
    if (!ReadNewArray(file, c, n, "Spline| Cant read c.", "gravik::SPLINE_1D::ReadFile,120")) return false;
    if (!ReadNewArray(file, d, n, "Spline| Cant read d.", "gravik::SPLINE_1D::ReadFile,121")) return false;
    return true;
}

bool SPLINE_1D::WriteFile(vfs::File* file) const {
    if (!WriteValue(file, numSegments, "Spline| Cant write numSegments.", "gravik::SPLINE_1D::WriteFile,127"))
        return false;
    const size_t nodes = (size_t(numSegments) + 1) * sizeof(float);
    const size_t segments = size_t(numSegments) * sizeof(float);
    // The order of the arrays must match ReadFile; the chain stops at the first write that fails.
    return WriteField(file, x.get(), nodes, "Spline| Cant write x.", "gravik::SPLINE_1D::WriteFile,130") &&
           WriteField(file, y.get(), nodes, "Spline| Cant write y.", "gravik::SPLINE_1D::WriteFile,131") &&
           WriteField(file, b.get(), segments, "Spline| Cant write b.", "gravik::SPLINE_1D::WriteFile,133") &&
           WriteField(file, c.get(), segments, "Spline| Cant write c.", "gravik::SPLINE_1D::WriteFile,134") &&
           WriteField(file, d.get(), segments, "Spline| Cant write d.", "gravik::SPLINE_1D::WriteFile,135");
}

namespace {

// A record that does not read leaves the axis empty (invalid), not half read.
void ReadOrEmpty(SPLINE_1D& spline, vfs::File* file) {
    if (!spline.ReadFile(file)) spline.numSegments = 0;
}

// Each axis of a spline of several over the nodes' common parameters.
template <class Node, class Vec, size_t N>
void BuildAxes(SPLINE_1D (&axes)[N], const Node* nodes, uint32_t count, float Vec::* const (&members)[N]) {
    for (size_t k = 0; k < N; ++k) {
        // Without nodes there is no address to take a field from, so the axis is emptied through
        // Build's own argument check.
        if (nodes)
            axes[k].Build(&nodes[0].t, sizeof(Node), &(nodes[0].pos.*members[k]), sizeof(Node), count);
        else
            axes[k].Build(nullptr, 0, nullptr, 0, 0);
    }
}

constexpr float pm::Vec2::* kAxes2[] = {&pm::Vec2::x, &pm::Vec2::y};
constexpr float pm::Vec3::* kAxes3[] = {&pm::Vec3::x, &pm::Vec3::y, &pm::Vec3::z};

}  // namespace

// A bad record does not give null but an empty spline, so callers have to ask IsValid.
std::unique_ptr<SPLINE_1D> SPLINE_1D::CreateFromFile(vfs::File* file) {
    auto spline = std::make_unique<SPLINE_1D>();
    ReadOrEmpty(*spline, file);
    return spline;
}

void SPLINE_2D::Build(const SPLINE_BUILD_NODE* nodes, uint32_t count) { BuildAxes(axis, nodes, count, kAxes2); }

pm::Vec2 SPLINE_2D::GetValue(float s) { return {axis[0].GetValue(s), axis[1].GetValue(s)}; }

pm::Vec2 SPLINE_2D::GetDerivative(float s) { return {axis[0].GetDerivative(s), axis[1].GetDerivative(s)}; }

bool SPLINE_2D::IsValid() const { return axis[0].IsValid() && axis[1].IsValid(); }

bool SPLINE_2D::WriteFile(vfs::File* file) const { return axis[0].WriteFile(file) && axis[1].WriteFile(file); }

std::unique_ptr<SPLINE_2D> SPLINE_2D::CreateFromFile(vfs::File* file) {
    auto spline = std::make_unique<SPLINE_2D>();
    for (SPLINE_1D& a : spline->axis) ReadOrEmpty(a, file);
    return spline;
}

void SPLINE_3D::Build(const SPLINE_BUILD_NODE* nodes, uint32_t count) { BuildAxes(axis, nodes, count, kAxes3); }

pm::Vec3 SPLINE_3D::GetValue(float s) {
    return {axis[0].GetValue(s), axis[1].GetValue(s), axis[2].GetValue(s)};
}

pm::Vec3 SPLINE_3D::GetDerivative(float s) {
    return {axis[0].GetDerivative(s), axis[1].GetDerivative(s), axis[2].GetDerivative(s)};
}

}  // namespace gravik
