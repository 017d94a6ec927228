// How the mud surface is drawn: one instanced item per muddy sub-block near
// the camera on the shared 128-grid, with effect "Quagmor/MudPool" in four
// variants (with or without the block's road overlay, with or without
// parallax).
#pragma once

#include <cstdint>

#include "terrain/ground_material.h"

namespace pugi {
class xml_node;
}

namespace gravik {

class MUDPOOL;
class RESOURCE_TEXTURE;

// How a muddy sub-block of a given detail byte is drawn under a LOD shift.
struct MUD_SUBBLOCK_DRAW {
    bool draw;
    int indexSet;     // of the 128-grid family: 2, 3 or 4 (steps 16, 8, 4)
    bool noParallax;
};
MUD_SUBBLOCK_DRAW ChooseMudSubBlockDraw(uint8_t lod, int32_t lodShift);

class MUDPOOL_MATERIAL : public GROUND_MATERIAL {
public:
    // The textures come from "MudMaterials/Default" of the media data.
    MUDPOOL_MATERIAL(MUDPOOL* pool, bool overlay, bool noParallax, const pugi::xml_node& mediaData);
    ~MUDPOOL_MATERIAL() override;

    void LoadTextures(const pugi::xml_node& mediaData);
    // The item's user value is its instance record.
    void SetDrawParameters(EFFECT_VARIANT* variant, CAMERA* camera, uint32_t instance) override;

    MUDPOOL* pool;
    RESOURCE_TEXTURE* mudTexture = nullptr;
    RESOURCE_TEXTURE* flatMudTexture = nullptr;
};

}  // namespace gravik
