// Curves: a value as a function of the distance travelled along it. A curve
// keeps the simplest form its input allows: a point, a straight segment, or a
// natural cubic spline over the running length.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/object.h"
#include "engine/spline.h"
#include "platform/math/math.h"

namespace vfs {
struct File;
}

namespace gravik {

enum CURVE_TYPE : int32_t {
    CURVE_NONE = 0,
    CURVE_POINT = 1,
    CURVE_LINE = 2,
    CURVE_SPLINE = 3,
};

template <class SPLINE, class NODE, class VALUE>
class CURVE : public REFERENCED_OBJECT {
public:
    CURVE() { ResetLine(); }
    ~CURVE() override = default;

    float GetLength() const { return m_length; }

    int32_t nType = CURVE_NONE;
    NODE m_lineStart;
    NODE m_lineEnd;
    std::unique_ptr<SPLINE> m_spline;
    float m_length = 0.0f;

protected:
    void ResetLine();
    void Clear();
    // Drops inputs that advance the running length by no more than 0.0001, then
    // keeps a point, a line or a spline over the nodes that remain.
    void BuildFromNodes(std::vector<NODE>& nodes);
    // A point, or the nodes at the running distance between the points.
    void BuildFromPoints(const VALUE* points, uint32_t count);
    VALUE Evaluate(float s);
};

class CURVE_1D : public CURVE<SPLINE_1D, SPLINE_1D::SPLINE_BUILD_NODE, float> {
public:
    ~CURVE_1D() override;
    // Without parameters the running length is the distance between values.
    void Build(const float* values, const float* params, uint32_t count);
    float GetValue(float s) { return Evaluate(s); }
};

class CURVE_2D : public CURVE<SPLINE_2D, SPLINE_2D::SPLINE_BUILD_NODE, pm::Vec2> {
public:
    ~CURVE_2D() override;
    // Through the points, parameterised by the running distance between them.
    void Build(const pm::Vec2* points, uint32_t count);
    pm::Vec2 GetPoint(float s) { return Evaluate(s); }
    pm::Vec2 GetTangent(float s);
    uint32_t GetNumSegments() const;
    pm::Vec2 GetNodePoint(uint32_t i) const;

    bool ReadFile(vfs::File* file);
    bool WriteFile(vfs::File* file) const;
};

class CURVE_3D : public CURVE<SPLINE_3D, SPLINE_3D::SPLINE_BUILD_NODE, pm::Vec3> {
public:
    ~CURVE_3D() override;
    void Build(const pm::Vec3* points, uint32_t count);
    pm::Vec3 GetPoint(float s) { return Evaluate(s); }
    pm::Vec3 GetTangent(float s);
};

// A 3-D curve sampled at unit steps of its length, with horizontal (x, z)
// tangents and normals.
struct CURVE_SAMPLES {
    std::vector<pm::Vec3> points;
    std::vector<pm::Vec2> tangents;
    std::vector<pm::Vec2> normals;

    void BuildFromCurve3D(CURVE_3D& curve);
    // Nearest sample to the (x, z) point among first..last; -1 for an empty range.
    int FindNearestPoint(int first, const pm::Vec2& point, int last) const;
    // Walks from start both ways while the sample's section comes closer to the point.
    int FindSectionIndex(int start, const pm::Vec2& point) const;
};

}  // namespace gravik
