// What the ground's materials share - the terrain blocks' and the mud's: each
// comes in four, with or without the block's overlay and with or without
// parallax, which follows the water-and-surfaces quality on the variants
// that allow it.
#pragma once

#include <cstdint>

#include "render/material.h"

namespace gravik {

enum GROUND_MATERIAL_FLAG : uint16_t { GMF_OVERLAY = 0x1, GMF_USE_PARALLAX = 0x2 };

class GROUND_MATERIAL : public BASE_MATERIAL {
public:
    GROUND_MATERIAL(const char* effectName, bool overlay, bool noParallax);

    void UpdateParallax();
    void AddShaderDefines(uint32_t flags, SHADER_DEFINES& defines) override;

    uint8_t overlay;
    uint8_t noParallax;
};

}  // namespace gravik
