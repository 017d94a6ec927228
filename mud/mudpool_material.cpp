/*
 * Each frame picks the sub-blocks near the camera that have mud and queues one draw item for each,
 * then binds the block's textures when the queue comes to draw it. Render fills the pool's
 * instance list and gives every item the index of its record there. SetDrawParameters later reads
 * the record back through that index, so the list must stay as it is until the queue has been
 * drawn. The pool also remembers the last effect and block drawn, which lets neighbouring
 * sub-blocks of one block skip the shared bindings. While the queue is warming up, a second pass
 * draws each material once on some block in view.
 */
#include "mud/mudpool_material.h"

#include <algorithm>

#include <pugixml.hpp>

#include "engine/resources.h"
#include "engine/xml.h"
#include "mud/mudpool.h"
#include "render/device_utils.h"
#include "render/effect_variant.h"
#include "render/render_queue.h"
#include "render/renderer.h"
#include "terrain/qmg_file.h"
#include "terrain/terrain.h"
#include "terrain/terrain_grid.h"

namespace gravik {

namespace {

pg::BaseTexture* Texture(const RESOURCE_TEXTURE* t) { return t ? t->m_Texture : nullptr; }

// Sub-blocks at detail bytes up to this are too far for mud.
constexpr uint8_t kMudLodLimit = 248;

}  // namespace

// Under lodShift 3, detail byte 255 gives 255 + 3 - 251 = 7, clamped to set 4. Byte 251 gives set
// 3, and 249 gives 1, clamped to set 2. Parallax stays on from byte 252 up, which is exactly where
// the index set reaches 4, and the same holds for shifts 2 and 4. Byte 248 and below is not drawn,
// though the other two fields are still filled in.
MUD_SUBBLOCK_DRAW ChooseMudSubBlockDraw(uint8_t lod, int32_t lodShift) {
    MUD_SUBBLOCK_DRAW d{};
    d.draw = lod > kMudLodLimit;
    d.indexSet = std::clamp(int(lod) + lodShift - 251, 2, 4);
    d.noParallax = int(lod) < 255 - lodShift;
    return d;
}

MUDPOOL_MATERIAL::MUDPOOL_MATERIAL(MUDPOOL* pool_, bool overlay_, bool noParallax_, const pugi::xml_node& mediaData)
    : GROUND_MATERIAL("Quagmor/MudPool", overlay_, noParallax_), pool(pool_) {
    LoadTextures(mediaData);
}

MUDPOOL_MATERIAL::~MUDPOOL_MATERIAL() {
    if (mudTexture) mudTexture->Release();
    if (flatMudTexture) flatMudTexture->Release();
}

// Can be called again on a live material: the old references go first, and the pointers are nulled
// so that a failed load leaves no released texture behind. Each texture loaded here is a reference
// the material owns until its destructor.
void MUDPOOL_MATERIAL::LoadTextures(const pugi::xml_node& mediaData) {
    if (mudTexture) mudTexture->Release();
    if (flatMudTexture) flatMudTexture->Release();
    mudTexture = flatMudTexture = nullptr;
    const pugi::xml_node node = XmlGetNode(mediaData, "MudMaterials/Default");
    RESOURCES* resources = RESOURCES::GetInstance();
    auto load = [&](const char* attribute) -> RESOURCE_TEXTURE* {
        const char* name = XmlGetAttribute(node, attribute);
        if (!name) {
            XmlReportError(node, "| Cant read string %s", attribute);
            return nullptr;
        }
        return resources ? resources->GetTexture(name, TEXTURE_KIND_2D) : nullptr;
    };
    mudTexture = load("TextureMud");
    flatMudTexture = load("TextureFlatMud");
}

// Sub-block data is set for each item, block data only when the effect or the block differs from
// the last draw. A change of effect alone also rebinds the block data, because parameters belong
// to the effect.
void MUDPOOL_MATERIAL::SetDrawParameters(EFFECT_VARIANT* variant, CAMERA*, uint32_t index) {
    if (!variant || !variant->m_Effect || !pool || index >= pool->instances.size()) return;
    pg::Effect* effect = variant->m_Effect;
    const MUD_SUBBLOCK_INSTANCE& inst = pool->instances[index];
    // Passes originX, originZ, sizeX and sizeZ as four consecutive floats, so these fields must
    // stay first and in this order in the instance record.
    SetEffectFloats(effect, "g_vSubBlockPosData", &inst.originX, 4);
    if (effect == pool->lastDrawEffect && inst.key == pool->lastDrawKey) return;
    // Each variant is an effect of its own: every one needs the mud textures.
    if (effect != pool->lastDrawEffect) {
        SetEffectTexture(effect, "g_txMudDiffuse", Texture(mudTexture));
        SetEffectTexture(effect, "g_txFlatMudDiffuse", Texture(flatMudTexture));
    }
    pool->lastDrawEffect = effect;
    pool->lastDrawKey = inst.key;

    MUD_BLOCK* mud = pool->BlockOf(inst.key);
    TERRAIN_BLOCK* block = pool->Resident(inst.key);
    // Only the warm-up draws a block with no mud, on its stand-in map.
    pg::Texture* mudMap = mud && mud->state ? mud->state->mudMap : pool->warmUpMudMap;
    if (!mudMap || !block) return;
    pg::Device* device = pool->Device();
    const float pos[4] = {block->MinX(), block->MinZ(), block->subBlocks.sizeXZ[0], block->subBlocks.sizeXZ[1]};
    SetEffectFloats(effect, "g_vBaseBlockPosData", pos, 4);
    SetEffectFloats(effect, "g_vBaseCornerHeights", block->cornerHeights, 4);
    SetEffectTexture(effect, "g_txMudMap", mudMap);
    SetEffectTexture(effect, "g_txBlockMap", block->heightmap ? block->heightmap->GetTexture(device) : nullptr);
    const QMG_FILE* qmg = block->owner;
    if (qmg && block->nMaterial < qmg->materials.size()) {
        const TERRAIN_MATERIAL_PAIR& pair = qmg->materials[block->nMaterial];
        SetEffectTexture(effect, "g_txBaseGrass", Texture(pair.grass.texture));
        SetEffectTexture(effect, "g_txBaseDirt", Texture(pair.dirt.texture));
    }
    // An overlay material can land on a block without an overlay, since the warm-up takes the best
    // fit in view and not a perfect one, so the index is tested against the file's list.
    if (overlay && qmg && block->nOverlay < qmg->overlays.size()) {
        const TERRAIN_OVERLAY_TYPE& type = qmg->overlays[block->nOverlay];
        SetEffectTexture(effect, "g_txBaseOverlay", Texture(type.type.texture));
        SetEffectTexture(effect, "g_txBaseOverlayMap", block->overlayTexture ? block->overlayTexture->GetTexture(device) : nullptr);
        SetEffectFloats(effect, "g_vBaseOverlayTcData", block->tcOverlayData, 4);
        if (g_WaterQuality == 1) {
            SetEffectTexture(effect, "g_txBaseOverlayHM", Texture(type.heightMap));
            SetEffectFloats(effect, "g_vBaseParallaxScale", type.parallaxScale, 2);
        }
    }
}

// --- the pool's drawing --------------------------------------------------------------------------

void MUDPOOL::CreateMaterials(const pugi::xml_node& mediaData) {
    // Bit 1 of k is the overlay and bit 0 means no parallax, so k = 2 is overlay with parallax.
    // Material() computes the same index, and the two must change together.
    for (int k = 0; k < 4; ++k) m_Materials[k] = std::make_unique<MUDPOOL_MATERIAL>(this, k >= 2, (k & 1) != 0, mediaData);
}

MUDPOOL_MATERIAL* MUDPOOL::Material(bool overlay, bool noParallax) const {
    return m_Materials[(overlay ? 2 : 0) + (noParallax ? 1 : 0)].get();
}

void MUDPOOL::Render(RENDER_QUEUE* queue, const STREAM_RECT& visible) {
    // Forgets the last drawn pair, so the first draw of each effect in a new frame binds its
    // textures again even if it is the same block as before; its mud map may have been replaced
    // meanwhile.
    lastDrawEffect = nullptr;
    lastDrawKey = 0xFFFFFFFFu;
    instances.clear();
    if (queue && !queue->m_WarmUp) SafeRelease(warmUpMudMap);
    const TERRAIN_GRID_GEOMETRY& grid = GetTerrainGridGeometry();
    const TERRAIN_GRID_FAMILY& family = grid.family128;
    // The first material stands for all four, as CreateMaterials makes them together. Five index
    // sets are needed because ChooseMudSubBlockDraw can return 4. RenderWarmUp relies on these
    // tests too and does not repeat them.
    if (!queue || !m_Materials[0] || family.sets.size() < 5 || !family.vertices || visible.Empty()) return;
    for (int x = std::max(visible.xMin, 0); x <= visible.xMax && uint32_t(x) < numBlocksX; ++x)
        for (int z = std::max(visible.zMin, 0); z <= visible.zMax && uint32_t(z) < numBlocksZ; ++z) {
            const uint32_t key = MakeBlockKey(uint32_t(x), uint32_t(z));
            const MUD_BLOCK* mud = BlockOf(key);
            TERRAIN_BLOCK* block = Resident(key);
            // Far blocks (state 3) show no mud.
            if (!mud || !mud->state || !block || block->state <= 3) continue;
            const float cell = block->subBlocks.cellSize;
            for (int sx = std::max(block->lodRect[0], 0); sx <= std::min(block->lodRect[1], 3); ++sx)
                for (int sz = std::max(block->lodRect[2], 0); sz <= std::min(block->lodRect[3], 3); ++sz) {
                    const uint8_t flags = block->SubBlockFlags(sx, sz);
                    const MUD_SUBBLOCK_DRAW d = ChooseMudSubBlockDraw(block->SubBlockLod(sx, sz), lodShift);
                    if (!(flags & SUB_BLOCK_MUDDY) || !d.draw) continue;
                    // The user value is the index the record will have once it is pushed just
                    // below, so each item needs exactly one push, and nothing may be pushed in
                    // between.
                    RENDER_ITEM* item =
                        queue->AddItem(RENDER_PASS_ZFILL | RENDER_PASS_OPAQUE, uint32_t(instances.size()), 1);
                    instances.push_back({block->MinX() + float(sx) * cell, block->MinZ() + float(sz) * cell, cell,
                                         cell, key});
                    const TERRAIN_INDEX_SET& set = family.sets[size_t(d.indexSet)];
                    // The low four flag bits choose among the set's 16 index buffers.
                    // SUB_BLOCK_MUDDY is the next bit up and has to be masked off before indexing.
                    const uint32_t mask = flags & 15;
                    queue->SetItemGeometry(item, grid.gridDecl, set.buffers[mask], family.vertices, 8, 0,
                                           family.vertexCount, 0, set.triangleCounts[mask]);
                    item->layer = 20;
                    MUDPOOL_MATERIAL* material = Material(block->nOverlay != NO_OVERLAY, d.noParallax);
                    material->UpdateParallax();
                    queue->SetItemMaterial(item, material, d.noParallax ? 1 : 0);
                }
        }
    if (queue->m_WarmUp) RenderWarmUp(queue, visible);
}

void MUDPOOL::RenderWarmUp(RENDER_QUEUE* queue, const STREAM_RECT& visible) {
    // Mud may come anywhere near: each of the four materials once on a block
    // in view, with a road for the overlay ones and without for the others,
    // a muddy one first; every texture a muddy block's draw reads is bound
    // (the rasteriser builds other code for an empty sampler), a stand-in
    // mud map where the block has none yet.
    const TERRAIN_GRID_GEOMETRY& grid = GetTerrainGridGeometry();
    const TERRAIN_GRID_FAMILY& family = grid.family128;
    for (int k = 0; k < 4; ++k) {
        const bool overlay = k >= 2, noParallax = (k & 1) != 0;
        uint32_t chosen = 0;
        int best = -1;
        for (int x = std::max(visible.xMin, 0); x <= visible.xMax && uint32_t(x) < numBlocksX; ++x)
            for (int z = std::max(visible.zMin, 0); z <= visible.zMax && uint32_t(z) < numBlocksZ; ++z) {
                const uint32_t key = MakeBlockKey(uint32_t(x), uint32_t(z));
                const TERRAIN_BLOCK* block = Resident(key);
                const MUD_BLOCK* mud = BlockOf(key);
                if (!block || block->state < 3) continue;
                // A matching overlay counts 2 and existing mud 1, so a dry block of the right kind
                // (2) beats a muddy one of the wrong kind (1). Among equals the first one scanned
                // stays chosen.
                const int fit = ((block->nOverlay != NO_OVERLAY) == overlay ? 2 : 0) + (mud && mud->state ? 1 : 0);
                if (fit > best) {
                    best = fit;
                    chosen = key;
                }
            }
        // No block in view has reached state 3, and the search would end the same way for the
        // remaining materials.
        if (best < 0) return;
        const MUD_BLOCK* mud = BlockOf(chosen);
        // Made at most once and shared by all the dry blocks chosen, until Render releases it. If
        // creation gives null, SetDrawParameters returns before binding the block's data.
        if (!(mud && mud->state) && !warmUpMudMap) warmUpMudMap = CreateMudTarget();
        const TERRAIN_BLOCK* block = Resident(chosen);
        const float cell = block->subBlocks.cellSize;
        RENDER_ITEM* item = queue->AddItem(RENDER_PASS_ZFILL | RENDER_PASS_OPAQUE, uint32_t(instances.size()), 1);
        instances.push_back({block->MinX(), block->MinZ(), cell, cell, chosen});
        const TERRAIN_INDEX_SET& set = family.sets[0];
        queue->SetItemGeometry(item, grid.gridDecl, set.buffers[0], family.vertices, 8, 0, family.vertexCount, 0,
                               set.triangleCounts[0]);
        item->layer = 20;
        MUDPOOL_MATERIAL* material = Material(overlay, noParallax);
        material->UpdateParallax();
        queue->SetItemMaterial(item, material, noParallax ? 1 : 0);
    }
}

}  // namespace gravik
