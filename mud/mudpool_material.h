// How the mud surface is drawn: one instanced item per muddy sub-block near
// the camera on the shared 128-grid, with effect "Quagmor/MudPool" in four
// variants (with or without the block's road overlay, with or without
// parallax).
#pragma once

#include <cstdint>

#include "render/material.h"

namespace pugi {
class xml_node;
}

namespace gravik {

class MUDPOOL;
class RESOURCE_TEXTURE;

enum MUDPOOL_MATERIAL_FLAG : uint16_t { MPMF_OVERLAY = 0x1, MPMF_USE_PARALLAX = 0x2 };

// How a muddy sub-block of a given detail byte is drawn under a LOD shift.
struct MUD_SUBBLOCK_DRAW {
    bool draw;
    int indexSet;     // of the 128-grid family: 2, 3 or 4 (steps 16, 8, 4)
    bool noParallax;
};
MUD_SUBBLOCK_DRAW ChooseMudSubBlockDraw(uint8_t lod, int32_t lodShift);

class MUDPOOL_MATERIAL : public BASE_MATERIAL {
public:
    // The textures come from "MudMaterials/Default" of the media data.
    MUDPOOL_MATERIAL(MUDPOOL* pool, bool overlay, bool noParallax, const pugi::xml_node& mediaData);
    ~MUDPOOL_MATERIAL() override;

    void LoadTextures(const pugi::xml_node& mediaData);
    // Parallax follows the water quality on the variants that allow it.
    void UpdateParallax();
    // The item's user value is its instance record.
    void SetDrawParameters(EFFECT_VARIANT* variant, CAMERA* camera, uint32_t instance) override;
    void AddShaderDefines(uint32_t flags, SHADER_DEFINES& defines) override;

    MUDPOOL* pool;
    uint8_t overlay;
    uint8_t noParallax;
    RESOURCE_TEXTURE* mudTexture = nullptr;
    RESOURCE_TEXTURE* flatMudTexture = nullptr;
};

}  // namespace gravik
