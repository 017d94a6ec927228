// The material terrain blocks are drawn with: effect "Quagmor/Terrain" with
// or without the block's overlay, and with or without parallax on it.
#pragma once

#include <cstdint>

#include "terrain/ground_material.h"

namespace gravik {

class TERRAIN;

class TERRAIN_BLOCK_MATERIAL : public GROUND_MATERIAL {
public:
    TERRAIN_BLOCK_MATERIAL(TERRAIN* terrain, bool overlay, bool noParallax);

    // The block is the one whose key the render item carries.
    void SetDrawParameters(EFFECT_VARIANT* variant, CAMERA* camera, uint32_t blockKey) override;

    // What the last drawn block set, shared by all four materials; 255 at
    // the start of each terrain draw.
    static void ResetCaches();
    static uint8_t s_LastMaterial, s_LastOverlay;
    static const void* s_LastEffect;

    TERRAIN* terrain;
};

}  // namespace gravik
