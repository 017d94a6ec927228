/*
 * Builds world matrices from a viewing direction, and converts projected positions to pixels and
 * colours to linear.
 */
#include "engine/mathutil.h"

namespace gravik {

pm::Matrix MatrixFromDirection(const pm::Vec3& direction, const pm::Vec3& up, const pm::Vec3& position) {
    // With the eye at the origin the look-at matrix is a pure rotation, so its transpose is its
    // inverse.
    pm::Matrix m = pm::MatrixTranspose(pm::MatrixLookAtLH(pm::Vec3(0, 0, 0), direction, up));
    m._41 = position.x;
    m._42 = position.y;
    m._43 = position.z;
    m._44 = 1.0f;
    return m;
}

pm::Vec2 ProjectedToScreen(const pm::Vec2& projected, uint32_t backBufferWidth, uint32_t backBufferHeight) {
    return {(projected.x + 1.0f) * static_cast<float>(backBufferWidth) * 0.5f,
            (1.0f - projected.y) * static_cast<float>(backBufferHeight) * 0.5f};
}

pm::Color GammaToLinear(const pm::Color& c) {
    return {FloatPow(c.r, 2.2f), FloatPow(c.g, 2.2f), FloatPow(c.b, 2.2f), c.a};
}

}  // namespace gravik
