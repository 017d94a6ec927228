/*
 * Feeds the terrain effect what one block needs just before it is drawn, and turns the block's
 * lighting flags into shader defines. SetDrawParameters finds the block by its key and sets
 * textures and vectors on the variant's effect. Shared static caches skip the material and overlay
 * textures when the block before it used the same ones. They hold for one effect at a time and are
 * cleared by ResetCaches.
 */
#include "terrain/terrain_material.h"

#include "engine/gravik.h"
#include "engine/resources.h"
#include "render/effect_variant.h"
#include "render/renderer.h"
#include "terrain/terrain.h"

namespace gravik {

// 255 means nothing is set yet, so the first block with any other index sets its textures.
uint8_t TERRAIN_BLOCK_MATERIAL::s_LastMaterial = 255;
uint8_t TERRAIN_BLOCK_MATERIAL::s_LastOverlay = 255;
const void* TERRAIN_BLOCK_MATERIAL::s_LastEffect = nullptr;

namespace {

pg::BaseTexture* Texture(const RESOURCE_TEXTURE* t) { return t ? t->m_Texture : nullptr; }

}  // namespace

TERRAIN_BLOCK_MATERIAL::TERRAIN_BLOCK_MATERIAL(TERRAIN* terrain_, bool overlay_, bool noParallax_,
                                               uint16_t blockFlags)
    : GROUND_MATERIAL("Quagmor/Terrain", overlay_, noParallax_), terrain(terrain_) {
    // The mask lets through the four lighting bits alone: blockFlags of 0x7 adds just 0x4, and the
    // ground's own bits stay as the base constructor set them.
    m_Flags |= blockFlags & (TBF_IN_NEAR_LIGHTMAP | TBF_OFF_NEAR_LIGHTMAP | TBF_OFF_SHADOWMAP | TBF_HEAD_LIGHT_OFF);
}

void TERRAIN_BLOCK_MATERIAL::AddShaderDefines(uint32_t flags, SHADER_DEFINES& defines) {
    GROUND_MATERIAL::AddShaderDefines(flags, defines);
    // A block across the edge of the near light map has neither of the first two flags and so gets
    // neither define.
    if (flags & TBF_IN_NEAR_LIGHTMAP) defines.push_back({"BLOCK_IN_NEAR_LIGHTMAP", ""});
    if (flags & TBF_OFF_NEAR_LIGHTMAP) defines.push_back({"BLOCK_OFF_NEAR_LIGHTMAP", ""});
    if (flags & TBF_OFF_SHADOWMAP) defines.push_back({"BLOCK_OFF_SHADOWMAP", ""});
    if (flags & TBF_HEAD_LIGHT_OFF) defines.push_back({"HEAD_LIGHT_OFF", ""});
}

void TERRAIN_BLOCK_MATERIAL::ResetCaches() {
    s_LastMaterial = s_LastOverlay = 255;
    s_LastEffect = nullptr;
}

void TERRAIN_BLOCK_MATERIAL::SetDrawParameters(EFFECT_VARIANT* variant, CAMERA*, uint32_t blockKey) {
    if (!variant || !variant->m_Effect || !terrain) return;
    // A block no longer resident sets nothing and leaves the caches as they were.
    const TERRAIN_BLOCK* block = terrain->qmg.blocks.GetResident(blockKey);
    if (!block) return;
    pg::Effect* effect = variant->m_Effect;
    // Each variant is an effect of its own: what one was given, another was not.
    if (effect != s_LastEffect) {
        s_LastMaterial = s_LastOverlay = 255;
        s_LastEffect = effect;
    }
    pg::Device* device = terrain->device;
    // An index past the list keeps the earlier textures, and the cache still names them.
    if (block->nMaterial != s_LastMaterial && block->nMaterial < terrain->qmg.materials.size()) {
        const TERRAIN_MATERIAL_PAIR& pair = terrain->qmg.materials[block->nMaterial];
        SetEffectTexture(effect, "g_txGrass", Texture(pair.grass.texture));
        SetEffectTexture(effect, "g_txDirt", Texture(pair.dirt.texture));
        s_LastMaterial = block->nMaterial;
    }
    if (g_VertexTextureFetch && block->heightmap)
        SetEffectTexture(effect, "g_txBlockMap", const_cast<TERRAIN_BLOCK*>(block)->heightmap->GetTexture(device));
    if (overlay && block->nOverlay < terrain->qmg.overlays.size()) {
        if (block->nOverlay != s_LastOverlay) {
            const TERRAIN_OVERLAY_TYPE& type = terrain->qmg.overlays[block->nOverlay];
            SetEffectTexture(effect, "g_txOverlay", Texture(type.type.texture));
            if (g_WaterQuality == 1) {
                SetEffectTexture(effect, "g_txOverlayHM", Texture(type.heightMap));
                SetEffectFloats(effect, "g_vParallaxScale", type.parallaxScale, 2);
            }
            s_LastOverlay = block->nOverlay;
        }
        // The map and its coordinates belong to the block, not to the overlay type, so they are
        // set even when the type is cached.
        if (block->overlayTexture)
            SetEffectTexture(effect, "g_txOverlayMap", const_cast<TERRAIN_BLOCK*>(block)->overlayTexture->GetTexture(device));
        SetEffectFloats(effect, "g_vOverlayTcData", block->tcOverlayData, 4);
    }
    // The corner's x and z come first, then the block's extent along x and z.
    const float pos[4] = {block->MinX(), block->MinZ(), block->subBlocks.sizeXZ[0], block->subBlocks.sizeXZ[1]};
    SetEffectFloats(effect, "g_vBlockPosData", pos, 4);
    SetEffectFloats(effect, "g_vCornerHeights", block->cornerHeights, 4);
}

}  // namespace gravik
