// Natural cubic splines of a coordinate over a running parameter, and their
// binary record (count, then the x, y, b, c and d arrays).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/math/math.h"

namespace vfs {
struct File;
}

namespace gravik {

struct SPLINE_1D {
    struct SPLINE_BUILD_NODE {
        float pos;
        float t;
    };

    // Coefficients of segment i are taken at its right node x[i + 1].
    std::unique_ptr<float[]> x;  // numSegments + 1 node parameters, strictly increasing
    std::unique_ptr<float[]> y;  // numSegments + 1 node values
    std::unique_ptr<float[]> b;
    std::unique_ptr<float[]> c;
    std::unique_ptr<float[]> d;
    uint32_t numSegments = 0;
    uint32_t lastSegment = 0;

    // Parameters and values may be interleaved: strides are in bytes. Needs at
    // least two nodes; with fewer the spline is left empty.
    void Build(const float* params, size_t paramStride, const float* values, size_t valueStride, uint32_t count);
    uint32_t FindSegment(float s);
    float GetValue(float s);
    float GetDerivative(float s);
    bool IsValid() const;

    bool ReadFile(vfs::File* file);
    bool WriteFile(vfs::File* file) const;
    static std::unique_ptr<SPLINE_1D> CreateFromFile(vfs::File* file);
};

struct SPLINE_2D {
    struct SPLINE_BUILD_NODE {
        pm::Vec2 pos;
        float t;
    };

    SPLINE_1D axis[2];  // x, then y, over the same parameters

    void Build(const SPLINE_BUILD_NODE* nodes, uint32_t count);
    pm::Vec2 GetValue(float s);
    pm::Vec2 GetDerivative(float s);
    bool IsValid() const;

    // Stored as the record of the x axis followed by that of the y axis.
    bool WriteFile(vfs::File* file) const;
    static std::unique_ptr<SPLINE_2D> CreateFromFile(vfs::File* file);
};

struct SPLINE_3D {
    struct SPLINE_BUILD_NODE {
        pm::Vec3 pos;
        float t;
    };

    SPLINE_1D axis[3];

    void Build(const SPLINE_BUILD_NODE* nodes, uint32_t count);
    pm::Vec3 GetValue(float s);
    pm::Vec3 GetDerivative(float s);
};

static_assert(sizeof(SPLINE_1D::SPLINE_BUILD_NODE) == 8);
static_assert(sizeof(SPLINE_2D::SPLINE_BUILD_NODE) == 12);
static_assert(sizeof(SPLINE_3D::SPLINE_BUILD_NODE) == 16);

}  // namespace gravik
