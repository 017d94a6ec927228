// The material terrain blocks are drawn with: effect "Quagmor/Terrain" with
// or without the block's overlay, and with or without parallax on it; and,
// decided per block, which light maps it lies in and whether the sun's shadow
// map reaches it, so that a block reads only what it uses; and whether the
// head light is lit, which by day it seldom is.
#pragma once

#include <cstdint>

#include "terrain/ground_material.h"

namespace gravik {

class TERRAIN;

// Where a block lies for the lighting: the flags beside the ground's own.
enum TERRAIN_BLOCK_FLAG : uint16_t {
    TBF_IN_NEAR_LIGHTMAP = 0x4,   // wholly inside the near light map
    TBF_OFF_NEAR_LIGHTMAP = 0x8,  // wholly outside it: the far map alone
    TBF_OFF_SHADOWMAP = 0x10,     // the sun's shadow map does not reach it
    TBF_HEAD_LIGHT_OFF = 0x20,    // the driven truck's head light is not lit
};

class TERRAIN_BLOCK_MATERIAL : public GROUND_MATERIAL {
public:
    TERRAIN_BLOCK_MATERIAL(TERRAIN* terrain, bool overlay, bool noParallax, uint16_t blockFlags = 0);

    void AddShaderDefines(uint32_t flags, SHADER_DEFINES& defines) override;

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
