// How wheels are drawn: the "Wheel" mesh type, whose vertices carry a packed
// soft-tyre word made at load time, and WHEEL_MATERIAL, which draws them with
// the wheel effect: the tyre gives at its contact and mud covers it.
#pragma once

#include <cstdint>

#include "platform/math/math.h"
#include "render/material.h"

namespace gravik {

// The soft-tyre word of a wheel vertex at p (wheel space, axle along z) for a
// tyre whose rubber starts at rubberRadius and ends at radius: bits 24-31 the
// angle about the axle, 16-23 and 8-15 the radial direction weighted by how far
// into the rubber the vertex lies, 0-7 the signed depth inside the rubber.
uint32_t PackSoftTyreWord(const pm::Vec3& p, float rubberRadius, float radius);

class WHEEL_MATERIAL : public MODEL_MATERIAL {
public:
    WHEEL_MATERIAL();

    MODEL_MATERIAL* Clone() override;
    void AddShaderDefines(uint32_t flags, SHADER_DEFINES& defines) override;
    // The wheel of the draw (its user value): half width, radius, side and mud;
    // where its tyre touches and how much it gives; its mud textures.
    void SetDrawParameters(EFFECT_VARIANT* variant, CAMERA* camera, uint32_t userValue) override;
};

}  // namespace gravik
