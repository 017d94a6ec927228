// The material terrain blocks are drawn with: effect "Quagmor/Terrain" with
// or without the block's overlay, and with or without parallax on it.
#pragma once

#include <cstdint>

#include "render/material.h"

namespace gravik {

class TERRAIN;

enum TERRAIN_MATERIAL_FLAG : uint16_t { TMF_OVERLAY = 0x1, TMF_USE_PARALLAX = 0x2 };

class TERRAIN_BLOCK_MATERIAL : public BASE_MATERIAL {
public:
    TERRAIN_BLOCK_MATERIAL(TERRAIN* terrain, bool overlay, bool noParallax);

    // Parallax follows the water quality setting on the variants that allow it.
    void UpdateParallax();
    // The block is the one whose key the render item carries.
    void SetDrawParameters(EFFECT_VARIANT* variant, CAMERA* camera, uint32_t blockKey) override;
    void AddShaderDefines(uint32_t flags, SHADER_DEFINES& defines) override;

    // What the last drawn block set, shared by all four materials; 255 at
    // the start of each terrain draw.
    static void ResetCaches();
    static uint8_t s_LastMaterial, s_LastOverlay;
    static const void* s_LastEffect;

    TERRAIN* terrain;
    uint8_t overlay;
    uint8_t noParallax;
};

}  // namespace gravik
