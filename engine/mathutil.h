// Scalar and vector helpers shared across the engine. Single precision
// throughout; vectors and matrices are the platform maths types.
#pragma once

#include <cmath>
#include <cstdint>

#include "platform/math/math.h"

namespace gravik {

inline float Saturate(float f) { return f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f); }

// 3t^2 - 2t^3 without clamping t: callers clamp when they need to.
inline float SmoothStep(float t) { return t * t * (3.0f - 2.0f * t); }

inline float SmoothLerp(float from, float to, float t) { return from + (to - from) * SmoothStep(t); }

inline pm::Vec2 Vec2Lerp(const pm::Vec2& a, const pm::Vec2& b, float t) {
    return {a.x * (1.0f - t) + b.x * t, a.y * (1.0f - t) + b.y * t};
}

inline pm::Vec3& Vec3Lerp(pm::Vec3& out, const pm::Vec3& a, const pm::Vec3& b, float t) {
    float s = 1.0f - t;
    out = {a.x * s + b.x * t, a.y * s + b.y * t, a.z * s + b.z * t};
    return out;
}

inline pm::Vec3 Vec3Cross(const pm::Vec3& a, const pm::Vec3& b) { return pm::Vec3Cross(a, b); }
inline float Vec3Length(const pm::Vec3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

inline float FloatAbs(float f) { return std::fabs(f); }
inline float FloatSqrt(float f) { return std::sqrt(f); }
inline float FloatPow(float f, float e) { return std::pow(f, e); }

// A world matrix whose rows are the right, up and forward axes of a frame
// looking along direction, with position in the fourth row.
pm::Matrix MatrixFromDirection(const pm::Vec3& direction, const pm::Vec3& up, const pm::Vec3& position);

// Projected coordinates in [-1, 1] (y up) to back-buffer pixels (y down).
pm::Vec2 ProjectedToScreen(const pm::Vec2& projected, uint32_t backBufferWidth, uint32_t backBufferHeight);

// r, g and b raised to 2.2; alpha kept.
pm::Color GammaToLinear(const pm::Color& c);

}  // namespace gravik
