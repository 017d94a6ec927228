/*
 * Renders terrain lighting into two textures laid out over a rectangle of blocks, redoing as
 * little as it can on each update. Update compares the new rectangle with the last one to choose a
 * full or an incremental refresh, then Compute runs its steps in a fixed order: baked copies,
 * night lights, decals. Decals multiply into map 1, so the blocks they touch are noted in pending
 * and copied afresh by the next update before new decals go on. Every position passes through one
 * mapping, which fits only the current rect. Lights and decals come from a reference-counted
 * solution that the maps share.
 */
#include "terrain/terrain_lightmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/gravik.h"
#include "engine/lock.h"
#include "engine/resources.h"
#include "platform/app/app.h"
#include "platform/gfx/device.h"
#include "render/device_utils.h"
#include "render/effect_key.h"
#include "render/effect_variant.h"
#include "render/scene.h"
#include "terrain/qmg_file.h"
#include "terrain/terrain_block.h"
#include "terrain/terrain_grid.h"

namespace gravik {

namespace {

// Used by night as well as by day: its CopyBlock pass copies whichever baked maps apply, and its
// Decal pass draws the decals.
constexpr const char* kCopyEffect = "Quagmor/LightMapComputeDay";
constexpr const char* kNightEffect = "Quagmor/LightMapComputeNight";
// Caps the detail when few blocks share the map; with many blocks the map's own width sets a lower
// figure.
constexpr float kMaxCellsPerBlock = 24.0f;
// The baked maps are 32 x 32; the copy starts one texel in, so that the
// quad's extra cell over the next block's share meets that block's edge.
constexpr float kSourceStart = 1.0f / 32.0f;

// Not a counted reference. The light maps hold the references, and the destructor clears this
// pointer when the last one goes.
TERRAIN_LIGHTING_SOLUTION* g_Solution = nullptr;

// Null when there is no resource manager or no such effect, so callers test the result and leave
// out the passes that need it.
EFFECT_VARIANT* Effect(const char* name) {
    RESOURCES* r = RESOURCES::GetInstance();
    const uint32_t key = 0;
    return r ? r->GetEffect(nullptr, name, &key) : nullptr;
}

// Colour, fallbacks: day first and second, night first and second (B, G, R, A).
// A flat block is open ground in soft sky light and no lamp.
constexpr uint8_t kFallbackTexels[4][4] = {
    {255, 255, 255, 255}, {160, 160, 160, 255}, {0, 0, 0, 255}, {160, 160, 160, 255}};

}  // namespace

// ---- lighting solution

TERRAIN_LIGHTING_SOLUTION::TERRAIN_LIGHTING_SOLUTION(SCENE* scene_) : scene(scene_) {
    g_Solution = this;
    if (scene) scene->m_LightReceiver = this;
}

// Another solution may have taken over either pointer since, so each is cleared only if it still
// points here.
TERRAIN_LIGHTING_SOLUTION::~TERRAIN_LIGHTING_SOLUTION() {
    if (scene && scene->m_LightReceiver == this) scene->m_LightReceiver = nullptr;
    if (g_Solution == this) g_Solution = nullptr;
}

TERRAIN_LIGHTING_SOLUTION* TERRAIN_LIGHTING_SOLUTION::Get() { return g_Solution; }

void TERRAIN_LIGHTING_SOLUTION::AddLight(LIGHT* light) { lights.push_back(light); }

// Fills the hole with the last light, so the order of the list changes. LightNight compares lights
// slot by slot and takes only the first kMaxLightMapLights, so a removal can mark the moved
// light's reach as changed too. A light added twice loses one entry per call.
void TERRAIN_LIGHTING_SOLUTION::RemoveLight(LIGHT* light) {
    auto it = std::find(lights.begin(), lights.end(), light);
    if (it == lights.end()) return;
    *it = lights.back();
    lights.pop_back();
}

// The decal is copied but its texture is not held, so the texture has to outlive the drawing of
// the decal.
void AddLightmapDecal(const LIGHTMAP_DECAL& decal) {
    if (g_Solution) g_Solution->decals.push_back(decal);
}

// ---- mapping

LIGHTMAP_MAPPING ComputeLightMapMapping(const STREAM_RECT& r, uint32_t cellsX, uint32_t cellsZ, float blockSize,
                                        const float gridMinXZ[2]) {
    LIGHTMAP_MAPPING m;
    const float cols = float(r.xMax - r.xMin + 1), rows = float(r.zMax - r.zMin + 1);
    // One cell is kept back for the extra cell that the last block's copy covers. With 128 cells
    // and 8 columns, e is 127 / 8 = 15.875, and the last quad ends at 8 * 15.875 + 1 = 128, just
    // inside the map. With 5 columns, 25.4 is capped to 24. The rectangle must not be empty and
    // the cell counts must not be zero, since the subtraction is unsigned.
    const float e = std::min(kMaxCellsPerBlock, float(cellsX - 1) / cols);
    const float f = std::min(kMaxCellsPerBlock, float(cellsZ - 1) / rows);
    m.cells[0] = e;
    m.cells[1] = f;
    m.blockSpan[0] = e / float(cellsX);
    m.blockSpan[1] = f / float(cellsZ);
    // The readable range ends half a cell past the last block, matching the half-cell shift of
    // minXZ. For 5 columns of 24 cells in 128 this is 120.5 / 128, about 0.94.
    m.maxTC[0] = (e * cols + 0.5f) / float(cellsX);
    m.maxTC[1] = (f * rows + 0.5f) / float(cellsZ);
    // A block of fewer than one whole cell still keeps one cell of world size.
    m.texelWorld[0] = blockSize / std::max(1.0f, std::trunc(e));
    m.texelWorld[1] = blockSize / std::max(1.0f, std::trunc(f));
    // The origin lies half a cell before the first block. With 48 m blocks of 24 cells a cell is 2
    // m, so the map starts 1 m early.
    m.minXZ[0] = float(r.xMin) * blockSize + gridMinXZ[0] - m.texelWorld[0] / 2;
    m.minXZ[1] = float(r.zMin) * blockSize + gridMinXZ[1] - m.texelWorld[1] / 2;
    m.spanInvXZ[0] = 1 / (m.texelWorld[0] * float(cellsX));
    m.spanInvXZ[1] = 1 / (m.texelWorld[1] * float(cellsZ));
    return m;
}

// Finds the blocks whose copies will wipe the decal out again. A circle of the larger half size
// stands in for the rotated quad, so the direction does not matter. The result is clamped to the
// grid but not to rect; Compute drops the blocks outside rect.
STREAM_RECT DecalBlockRect(const LIGHTMAP_DECAL& d, const STREAM_RECT& rect, const LIGHTMAP_MAPPING& m,
                           uint32_t numBlocksX, uint32_t numBlocksZ) {
    const float r = std::max(d.a, d.b);
    // Blocks per metre as they are placed in the map: the map fraction per metre divided by the
    // map fraction per block. With 24 cells and 48 m blocks this is 1 / 48. A zero span gives 0
    // rather than a division by zero.
    const float kx = m.blockSpan[0] > 0 ? m.spanInvXZ[0] / m.blockSpan[0] : 0;
    const float kz = m.blockSpan[1] > 0 ? m.spanInvXZ[1] / m.blockSpan[1] : 0;
    const float cx = d.centre[0] - m.minXZ[0], cz = d.centre[1] - m.minXZ[1];
    STREAM_RECT out;
    out.xMin = std::max(0, rect.xMin + int((cx - r) * kx));
    out.xMax = std::min(int(numBlocksX) - 1, rect.xMin + int((cx + r) * kx));
    out.zMin = std::max(0, rect.zMin + int((cz - r) * kz));
    out.zMax = std::min(int(numBlocksZ) - 1, rect.zMin + int((cz + r) * kz));
    return out;
}

// ---- the map

TERRAIN_LIGHTMAP::TERRAIN_LIGHTMAP(SCENE* scene, uint32_t texelsPerCell_, pg::Device* device)
    : texelsPerCell(texelsPerCell_), m_Device(device ? device : GetDevice()) {
    // A later map joins the solution that already exists, and its own scene argument then goes
    // unused. Joining adds a reference, while creating one takes the initial reference; the
    // destructor releases one in both cases.
    if (g_Solution) {
        g_Solution->AddRef();
        m_Solution = g_Solution;
    } else {
        m_Solution = new TERRAIN_LIGHTING_SOLUTION(scene);
    }
}

TERRAIN_LIGHTMAP::~TERRAIN_LIGHTMAP() {
    m_Solution->Release();
    OnLostDevice();
    for (pg::Texture*& t : m_Fallback) SafeRelease(t);
}

// Dropping the maps also empties rect, so the next update fills the new ones whole. A size of 0
// leaves no maps. With 128 cells and 4 texels per cell each map is 512 x 512.
void TERRAIN_LIGHTMAP::SetSize(uint32_t n) {
    if (n == cellsX) return;
    cellsX = cellsZ = n;
    OnLostDevice();
    OnResetDevice(nullptr, papp::BackBufferDesc{});
}

void TERRAIN_LIGHTMAP::SetNight(bool night_) {
    if (night_ == night) return;
    rect = STREAM_RECT{};
    night = night_;
}

int32_t TERRAIN_LIGHTMAP::OnResetDevice(DEVICE*, const papp::BackBufferDesc&) {
    // Existing maps are kept, so a repeated call leaks nothing, and nothing is created until
    // SetSize has given a size.
    if (map1 || map2 || !m_Device || cellsX == 0) return 0;
    const uint32_t w = texelsPerCell * cellsX, h = texelsPerCell * cellsZ;
    // A failure leaves the maps null: the passes then have no target.
    if (pg::Failed(m_Device->CreateTexture(w, h, 1, pg::USAGE_RENDERTARGET, pg::FMT_A8R8G8B8, pg::POOL_DEFAULT, &map1)))
        map1 = nullptr;
    if (pg::Failed(m_Device->CreateTexture(w, h, 1, pg::USAGE_RENDERTARGET, pg::FMT_A8R8G8B8, pg::POOL_DEFAULT, &map2)))
        map2 = nullptr;
    return 0;
}

// Textures in the default pool must be released before a device reset. Emptying rect forces a full
// refresh afterwards, because the new maps start without usable contents. The fallback textures
// are in the managed pool and stay.
void TERRAIN_LIGHTMAP::OnLostDevice() {
    SafeRelease(map1);
    SafeRelease(map2);
    rect = STREAM_RECT{};
}

// Made on first use and kept until the destructor. The index is 0 and 1 for day, 2 and 3 for
// night, in the order of kFallbackTexels, so a switch of night needs no rebuilding. May return
// null when creation fails.
pg::Texture* TERRAIN_LIGHTMAP::FallbackTexture(bool second) {
    const int k = (night ? 2 : 0) + (second ? 1 : 0);
    if (!m_Fallback[k] && m_Device &&
        pg::Succeeded(m_Device->CreateTexture(1, 1, 1, 0, pg::FMT_A8R8G8B8, pg::POOL_MANAGED, &m_Fallback[k]))) {
        pg::LockedRect locked;
        if (pg::Succeeded(m_Fallback[k]->LockRect(0, &locked, nullptr, 0))) {
            std::memcpy(locked.bits, kFallbackTexels[k], 4);
            m_Fallback[k]->UnlockRect(0);
        }
    }
    return m_Fallback[k];
}

void TERRAIN_LIGHTMAP::Update(QMG_BLOCKS& grid, const STREAM_RECT& r, const STREAM_RECT& nightRect,
                              EFFECT_VARIANT* terrainFx, bool nearMap) {
    // With an empty rectangle or a missing map nothing is drawn, and rect and mapping stay as they
    // were; the effect parameters below are still set.
    if (!r.Empty() && m_Device && map1 && map2) {
        CRITICAL_SECTION_LOCK hold(GetApplicationLock());
        if (pg::Succeeded(m_Device->BeginScene())) {
            SCOPED_SAMPLER_STATE clampU(m_Device, pg::SAMP_ADDRESSU, pg::TADDRESS_CLAMP);
            SCOPED_SAMPLER_STATE clampV(m_Device, pg::SAMP_ADDRESSV, pg::TADDRESS_CLAMP);
            // The same rectangle means the maps still hold their blocks, so only disturbed parts
            // are redone. SetNight and OnLostDevice empty rect, which makes this comparison fail
            // and brings a full refresh.
            const bool incremental = r.xMin == rect.xMin && r.xMax == rect.xMax && r.zMin == rect.zMin &&
                                     r.zMax == rect.zMax;
            if (!incremental) {
                // Both change together and before Compute, since the copies, the lighting and the
                // decals all place blocks by rect and mapping.
                rect = r;
                mapping = ComputeLightMapMapping(r, cellsX, cellsZ, grid.blockSize, grid.minXZ);
            }
            Compute(grid, nightRect, incremental);
            m_Device->SetTexture(0, nullptr);
            m_Device->EndScene();
        }
    }
    if (!terrainFx) return;
    pg::Effect* fx = terrainFx->m_Effect;
    SetEffectTexture(fx, nearMap ? "g_txLightMapNear1" : "g_txLightMap1", map1);
    SetEffectTexture(fx, nearMap ? "g_txLightMapNear2" : "g_txLightMap2", map2);
    const LIGHTMAP_MAPPING& m = ShaderMapping();
    SetEffectFloats(fx, nearMap ? "g_vLightMapNearMinXZ" : "g_vLightMapMinXZ", m.minXZ, 2);
    SetEffectFloats(fx, nearMap ? "g_vLightMapNearSpanInvXZ" : "g_vLightMapSpanInvXZ", m.spanInvXZ, 2);
    SetEffectFloats(fx, nearMap ? "g_vLightMapNearMaxTC" : "g_vLightMapMaxTC", m.maxTC, 2);
}

// The returned reference is either to the member, which the next full refresh changes, or to a
// shared zero mapping.
const LIGHTMAP_MAPPING& TERRAIN_LIGHTMAP::ShaderMapping() const {
    static const LIGHTMAP_MAPPING kNone;
    return map1 && map2 && !rect.Empty() ? mapping : kNone;
}

// Expects the CopyBlock pass to be begun and the target map to be set. The quad is one cell larger
// than the block's share.
void TERRAIN_LIGHTMAP::CopyBlock(QMG_BLOCKS& grid, EFFECT_VARIANT* fx, int col, int row, bool second) {
    // A block outside residency, or one that failed to decode, is copied
    // from the flat fallback rather than left as whatever the map held.
    TERRAIN_BLOCK* block = grid.GetResident(MakeBlockKey(uint32_t(col), uint32_t(row)));
    CHUNK_TEXTURE* baked = nullptr;
    if (block && block->bValid)
        baked = night ? (second ? block->texLightMapNight2 : block->texLightMapNight1).get()
                      : (second ? block->texLightMapDay2 : block->texLightMapDay1).get();
    pg::Texture* source = baked ? baked->GetTexture(m_Device) : nullptr;
    if (!source) {
        source = FallbackTexture(second);
        ++stats.fallbackBlocks;
    }
    SetEffectTexture(fx->m_Effect, "g_txSource", source);
    fx->m_Effect->CommitChanges();
    const float t = float(texelsPerCell);
    // With 24 cells per block and 4 texels per cell, the second column starts at texel 96 and its
    // quad ends at (24 + 24 + 1) * 4 = 196. The third column starts at 192 and, drawn later,
    // covers the four shared texels.
    const float x0 = float(col - rect.xMin) * mapping.cells[0], z0 = float(row - rect.zMin) * mapping.cells[1];
    DrawScreenQuad({x0 * t, z0 * t}, {(x0 + mapping.cells[0] + 1) * t, (z0 + mapping.cells[1] + 1) * t},
                   {kSourceStart, kSourceStart}, {1, 1});
    ++stats.blocksCopied;
}

void TERRAIN_LIGHTMAP::Compute(QMG_BLOCKS& grid, const STREAM_RECT& n, bool incremental) {
    EFFECT_VARIANT* copy = Effect(kCopyEffect);
    // These scopes last to the end of the function, so they also cover LightNight and DrawDecals.
    // Without them the state left by earlier drawing could blend, cull or mask the copies.
    SCOPED_RENDER_STATE cull(m_Device, pg::RS_CULLMODE, pg::CULL_NONE), depth(m_Device, pg::RS_ZENABLE, 0),
        depthWrite(m_Device, pg::RS_ZWRITEENABLE, 0), blend(m_Device, pg::RS_ALPHABLENDENABLE, 0),
        colours(m_Device, pg::RS_COLORWRITEENABLE, 0xF), blendOp(m_Device, pg::RS_BLENDOP, pg::BLENDOP_ADD),
        source(m_Device, pg::RS_SRCBLEND, pg::BLEND_ONE), dest(m_Device, pg::RS_DESTBLEND, pg::BLEND_ZERO);
    // 1. The baked maps. At night the blocks lit below are copied too: the
    // lit grid's edge may leave a texel row undrawn, which then holds the
    // baked night rather than whatever the map held before.
    if (copy) {
        if (pg::Succeeded(EFFECT_VARIANT::BeginPass(copy, "CopyBlock", 0))) {
            if (incremental) {
                ++stats.incrementalRefreshes;
                // Decals are drawn into map 1 alone, so map 2 needs no repair here.
                SCOPED_RENDER_TARGET target(m_Device, 0, map1);
                std::vector<uint32_t> keys;
                for (const STREAM_RECT& p : pending)
                    for (int z = p.zMin; z <= p.zMax; ++z)
                        for (int x = p.xMin; x <= p.xMax; ++x) {
                            if (!rect.Contains(x, z)) continue;
                            // Row in the high half and column in the low half, so z = 2, x = 5
                            // gives 131077. Decals that overlap name the same block more than
                            // once, and the search keeps one copy of each.
                            const uint32_t key = uint32_t(z) << 16 | uint32_t(x);
                            if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
                        }
                // Sorting by row, then column, draws a block after its lower neighbours, so its
                // own texels win over their extra cells.
                std::sort(keys.begin(), keys.end());
                for (uint32_t key : keys) {
                    const int x = int(key & 0xFFFF), z = int(key >> 16);
                    // Unlike the full copy, this skips a block that is no longer resident, and the
                    // map keeps what it has there.
                    if (grid.GetResident(MakeBlockKey(uint32_t(x), uint32_t(z)))) CopyBlock(grid, copy, x, z, false);
                }
            } else {
                ++stats.fullRefreshes;
                for (int second = 0; second < 2; ++second) {
                    SCOPED_RENDER_TARGET target(m_Device, 0, second ? map2 : map1);
                    for (int x = rect.xMin; x <= rect.xMax; ++x)
                        for (int z = rect.zMin; z <= rect.zMax; ++z)
                            CopyBlock(grid, copy, x, z, second != 0);
                }
            }
            SetEffectTexture(copy->m_Effect, "g_txSource", nullptr);
            EFFECT_VARIANT::EndPass(copy);
        }
    }
    // 2. The night's lights, drawn again only where something changed.
    if (night && (!n.Empty() || !m_LitRect.Empty())) {
        // Runs before pending is cleared, because the blocks just copied again have lost their
        // night lighting and must be lit once more.
        LightNight(grid, n, incremental, pending);
    } else {
        m_LitRect = STREAM_RECT{};
        m_LitLights.clear();
    }
    // 3. The decals drawn last frame have been copied over again.
    pending.clear();
    // 4. This frame's decals.
    if (copy) {
        SCOPED_RENDER_TARGET target(m_Device, 0, map1);
        DrawDecals(copy, grid);
    }
}

namespace {

using TEXELS = TERRAIN_LIGHTMAP::TEXEL_RECT;

// Rectangles that do not overlap give an end at or before the start, which Empty reports.
TEXELS Intersect(const TEXELS& a, const TEXELS& b) {
    return {std::max(a.x0, b.x0), std::max(a.z0, b.z0), std::min(a.x1, b.x1), std::min(a.z1, b.z1)};
}

// An empty side is ignored, so a default rectangle can start a running union without pulling in
// the map's corner at 0, 0.
TEXELS Bound(const TEXELS& a, const TEXELS& b) {
    if (a.Empty()) return b;
    if (b.Empty()) return a;
    return {std::min(a.x0, b.x0), std::min(a.z0, b.z0), std::max(a.x1, b.x1), std::max(a.z1, b.z1)};
}

// A flat fallback block is lit over its corner heights.
AABB BlockBox(QMG_BLOCKS& grid, int col, int row) {
    const TERRAIN_BLOCK* block = grid.GetResident(MakeBlockKey(uint32_t(col), uint32_t(row)));
    if (block) return block->GetAabb();
    // A block that is not resident has no known heights, so its box reaches 10000 m up and down
    // and the light test in effect depends on x and z.
    const float s = grid.blockSize, x = grid.minXZ[0] + float(col) * s, z = grid.minXZ[1] + float(row) * s;
    return AABB(pm::Vec3(x, -1e4f, z), pm::Vec3(x + s, 1e4f, z + s));
}

}  // namespace

TERRAIN_LIGHTMAP::TEXEL_RECT TERRAIN_LIGHTMAP::WorldToTexels(float x0, float z0, float x1, float z1) const {
    const float w = float(cellsX * texelsPerCell), h = float(cellsZ * texelsPerCell);
    const float sx = mapping.spanInvXZ[0] * w, sz = mapping.spanInvXZ[1] * h;
    // One texel more each way: a texel whose centre lies just past the edge is still touched.
    TEXEL_RECT r;
    // At 2 texels per metre, a span from 10 m to 13 m past the origin gives 20 - 1 = 19 to 26 + 1
    // = 27. Clamping comes before the cast, so far positions cannot overflow the int, and a span
    // wholly off the map collapses to an empty one.
    r.x0 = int(std::clamp(std::floor((x0 - mapping.minXZ[0]) * sx) - 1, 0.0f, w));
    r.z0 = int(std::clamp(std::floor((z0 - mapping.minXZ[1]) * sz) - 1, 0.0f, h));
    r.x1 = int(std::clamp(std::ceil((x1 - mapping.minXZ[0]) * sx) + 1, 0.0f, w));
    r.z1 = int(std::clamp(std::ceil((z1 - mapping.minXZ[1]) * sz) + 1, 0.0f, h));
    return r;
}

TERRAIN_LIGHTMAP::TEXEL_RECT TERRAIN_LIGHTMAP::BlocksTexels(const QMG_BLOCKS& grid, const STREAM_RECT& b) const {
    // The copy's quads (one cell over the next block) and the lit grid (half a
    // cell later, one sample over) both lie inside this.
    const float t = float(texelsPerCell);
    // For column 1 with 24 cells and 4 texels per cell, the copy covers texels 96 to 196 and the
    // lit grid, with its margin, about 97 to 199. The union is about 96 to 199; a smaller one
    // would let the scissor cut off part of either.
    const TEXEL_RECT lit = WorldToTexels(grid.minXZ[0] + float(b.xMin) * grid.blockSize,
                                         grid.minXZ[1] + float(b.zMin) * grid.blockSize,
                                         grid.minXZ[0] + (float(b.xMax) + 25.0f / 24) * grid.blockSize,
                                         grid.minXZ[1] + (float(b.zMax) + 25.0f / 24) * grid.blockSize);
    TEXEL_RECT r = lit;
    r.x0 = std::min(r.x0, int(float(b.xMin - rect.xMin) * mapping.cells[0] * t));
    r.z0 = std::min(r.z0, int(float(b.zMin - rect.zMin) * mapping.cells[1] * t));
    r.x1 = std::max(r.x1, int(std::ceil((float(b.xMax - rect.xMin + 1) * mapping.cells[0] + 1) * t)));
    r.z1 = std::max(r.z1, int(std::ceil((float(b.zMax - rect.zMin + 1) * mapping.cells[1] + 1) * t)));
    return Intersect(r, {0, 0, int(cellsX * texelsPerCell), int(cellsZ * texelsPerCell)});
}

// A square around the light's end distance. It reads only the stored values, so it also works for
// a light that has since been removed.
TERRAIN_LIGHTMAP::TEXEL_RECT TERRAIN_LIGHTMAP::ReachTexels(const LIT_LIGHT& l) const {
    return WorldToTexels(l.pos.x - l.end, l.pos.z - l.end, l.pos.x + l.end, l.pos.z + l.end);
}

// Relights only texels that are both stale and within reach of a light, past or present. Expects
// the baked copies for this update to be in the map, since texels it does not draw keep them.
void TERRAIN_LIGHTMAP::LightNight(QMG_BLOCKS& grid, const STREAM_RECT& n, bool incremental,
                                  const std::vector<STREAM_RECT>& copied) {
    const STREAM_RECT lit{std::max(n.xMin, rect.xMin), std::min(n.xMax, rect.xMax), std::max(n.zMin, rect.zMin),
                          std::min(n.zMax, rect.zMax)};
    std::vector<LIT_LIGHT> now;
    for (size_t i = 0; i < std::min<size_t>(m_Solution->lights.size(), kMaxLightMapLights); ++i) {
        const LIGHT* l = m_Solution->lights[i];
        // Values are stored beside the pointer so that the next update can see a change. The old
        // pointer is compared but not followed, as that light may be gone by then.
        now.push_back({l, l->m_vPos, l->m_vDir, l->m_cColor, l->m_distAttenStart, l->m_distAttenEnd,
                       l->m_degInnerCone, l->m_degOuterCone});
    }
    // Where the map no longer holds what the lights now give: all of it after
    // a full copy; else the blocks copied again under last frame's decals, the
    // blocks that joined or left the lit rectangle, and the reach of every
    // light that moved, changed, came or went (as it was and as it is).
    std::vector<TEXELS> dirty, recopy, gone;
    if (!incremental) {
        dirty.push_back({0, 0, int(cellsX * texelsPerCell), int(cellsZ * texelsPerCell)});
    } else {
        for (const STREAM_RECT& c : copied)
            if (!c.Empty()) dirty.push_back(BlocksTexels(grid, c));
        for (int x = lit.xMin; x <= lit.xMax; ++x)
            for (int z = lit.zMin; z <= lit.zMax; ++z)
                if (!m_LitRect.Contains(x, z)) dirty.push_back(BlocksTexels(grid, {x, x, z, z}));
        for (int x = m_LitRect.xMin; x <= m_LitRect.xMax; ++x)
            for (int z = m_LitRect.zMin; z <= m_LitRect.zMax; ++z)
                if (rect.Contains(x, z) && !lit.Contains(x, z)) recopy.push_back(BlocksTexels(grid, {x, x, z, z}));
        // Lights are matched by slot. If A is removed from A, B, C, the list becomes C, B: slot 0
        // changes from A to C and slot 2 loses C, so both reaches are redrawn while B is left
        // alone.
        for (size_t i = 0; i < std::max(now.size(), m_LitLights.size()); ++i) {
            const LIT_LIGHT* was = i < m_LitLights.size() ? &m_LitLights[i] : nullptr;
            const LIT_LIGHT* is = i < now.size() ? &now[i] : nullptr;
            if (was && is && *was == *is) continue;
            // Kept apart from dirty because no current light may reach these texels; without it a
            // block that a light has left would be skipped below and stay lit.
            if (was) gone.push_back(ReachTexels(*was));
            dirty.push_back(Bound(was ? ReachTexels(*was) : TEXELS{}, is ? ReachTexels(*is) : TEXELS{}));
        }
    }
    m_LitRect = lit;
    m_LitLights = std::move(now);
    if (dirty.empty() && recopy.empty()) return;

    pg::Rect savedScissor;
    // Saved by hand, since the scoped state covers the scissor switch and not the rectangle. Each
    // way out after this point must put it back.
    m_Device->GetScissorRect(&savedScissor);
    SCOPED_RENDER_STATE scissor(m_Device, pg::RS_SCISSORTESTENABLE, 1);
    auto clip = [&](const TEXELS& r) { m_Device->SetScissorRect(pg::Rect{r.x0, r.z0, r.x1, r.z1}); };
    // Blocks that left the lit rectangle take their baked night back.
    EFFECT_VARIANT* copy = Effect(kCopyEffect);
    if (!recopy.empty() && copy && pg::Succeeded(EFFECT_VARIANT::BeginPass(copy, "CopyBlock", 0))) {
        SCOPED_RENDER_TARGET target(m_Device, 0, map1);
        for (const TEXELS& r : recopy) {
            clip(r);
            for (int x = rect.xMin; x <= rect.xMax; ++x)
                for (int z = rect.zMin; z <= rect.zMax; ++z)
                    if (!Intersect(r, BlocksTexels(grid, {x, x, z, z})).Empty()) CopyBlock(grid, copy, x, z, false);
            dirty.push_back(r);  // the copies reach one cell into lit neighbours
        }
        SetEffectTexture(copy->m_Effect, "g_txSource", nullptr);
        EFFECT_VARIANT::EndPass(copy);
    }

    EFFECT_VARIANT* fx = Effect(kNightEffect);
    const TERRAIN_GRID_GEOMETRY& g = GetTerrainGridGeometry();
    // More texels per cell select a higher entry: 1 gives 3, 2 or 3 give 4, and 4 or more give 5.
    // The size test below keeps the index in range.
    const int set = texelsPerCell >= 4 ? 5 : texelsPerCell >= 2 ? 4 : 3;
    if (lit.Empty() || !fx || !g.family128.vertices || int(g.family128.sets.size()) <= set) {
        m_Device->SetScissorRect(savedScissor);
        return;
    }
    const float tw = float(texelsPerCell);
    const float sizeInv[2] = {1 / (float(cellsX) * tw), 1 / (float(cellsZ) * tw)};
    SetEffectFloats(fx->m_Effect, "g_vDestMapSizeInv", sizeInv, 2);
    // The origin the terrain reads the map with (half a cell before the
    // first block), so that lit texels land where they are read.
    SetEffectFloats(fx->m_Effect, "g_vDestMapMinXZ", mapping.minXZ, 2);
    SetEffectFloats(fx->m_Effect, "g_vDestMapSpanInvXZ", mapping.spanInvXZ, 2);
    // Both maps are bound at once, so one draw per block can write the two of them.
    SCOPED_RENDER_TARGET first(m_Device, 0, map1), second(m_Device, 1, map2);
    m_Device->SetVertexDeclaration(g.gridDecl);
    m_Device->SetStreamSource(0, g.family128.vertices, 0, 8);
    m_Device->SetIndices(g.family128.sets[size_t(set)].buffers[0]);
    if (pg::Succeeded(EFFECT_VARIANT::BeginPass(fx, "ComputeLighting", 0))) {
        for (int x = lit.xMin; x <= lit.xMax; ++x)
            for (int z = lit.zMin; z <= lit.zMax; ++z) {
                // Only where a light reaches (or reached) and something changed.
                const TEXELS foot = BlocksTexels(grid, {x, x, z, z});
                const AABB box = BlockBox(grid, x, z);
                TEXELS reach;
                // The exact test against the block's box discards lights that pass over or beside
                // it, and then the light's square of reach bounds the area.
                for (const LIT_LIGHT& l : m_LitLights)
                    if (l.light->IntersectsAABB(box.m_Min, box.m_Max)) reach = Bound(reach, ReachTexels(l));
                for (const TEXELS& r : gone) reach = Bound(reach, Intersect(r, foot));
                reach = Intersect(reach, foot);
                TEXELS area;
                // Traced in x: a block over 0 to 100 and a light over 60 to 140 give a reach of 60
                // to 100. If 0 to 80 is dirty, the area is 60 to 80. An empty area leaves the
                // block as it is.
                for (const TEXELS& d : dirty) area = Bound(area, Intersect(d, reach));
                if (area.Empty()) continue;
                clip(area);
                DrawBlockLighting(grid, fx, x, z, g.family128.sets[size_t(set)].triangleCounts[0]);
                // Counts scissored texels, so the strips where neighbouring blocks overlap are
                // counted for each of them.
                stats.nightTexels += uint64_t(area.x1 - area.x0) * uint64_t(area.z1 - area.z0);
            }
        EFFECT_VARIANT::EndPass(fx);
    }
    // Clears the last block's textures from the effect so that it does not go on referring to them
    // after the pass.
    for (const char* name : {"g_txBlockMap", "g_txLightMapSrc1", "g_txLightMapSrc2"})
        SetEffectTexture(fx->m_Effect, name, nullptr);
    m_Device->SetScissorRect(savedScissor);
}

// Lights one block from its baked night maps plus the lights that touch its box. The caller has
// set the pass, targets, grid buffers and scissor, so only the per-block parameters change here.
void TERRAIN_LIGHTMAP::DrawBlockLighting(QMG_BLOCKS& grid, EFFECT_VARIANT* fx, int col, int row,
                                         uint32_t primitives) {
    TERRAIN_BLOCK* block = grid.GetResident(MakeBlockKey(uint32_t(col), uint32_t(row)));
    const float s = grid.blockSize;
    // The grid runs one of its 24 cells into the next block: a 48 m block is drawn 50 m wide.
    const float pos[4] = {grid.minXZ[0] + float(col) * s, grid.minXZ[1] + float(row) * s, s / 24 * 25, s / 24 * 25};
    SetEffectFloats(fx->m_Effect, "g_vBlockPosData", pos, 4);
    EFFECT_VARIANT::ResolveLightArrayHandles("g_spotLights", 0, fx, kMaxLightMapLights);
    EFFECT_VARIANT::ResolveLightArrayHandles("g_pointLights", 1, fx, kMaxLightMapLights);
    uint32_t spots = 0, points = 0;
    const AABB box = BlockBox(grid, col, row);
    const size_t count = std::min<size_t>(m_Solution->lights.size(), kMaxLightMapLights);
    for (size_t i = 0; i < count; ++i) {
        const LIGHT* light = m_Solution->lights[i];
        if (!light->IntersectsAABB(box.m_Min, box.m_Max)) continue;
        // An outer cone at least as wide as the inner marks a spot light; anything else is handled
        // as a point light. Each kind fills its own array from index 0, so the two counters
        // advance separately.
        if (light->m_degOuterCone >= light->m_degInnerCone)
            light->SetEffectParameters(fx, 0, spots++);
        else
            light->SetEffectParameters(fx, 1, points++);
    }
    stats.lastLightCount = spots + points;
    const float counts[2] = {float(spots), float(points)};
    SetEffectFloats(fx->m_Effect, "g_numSpotLights", &counts[0], 1);
    SetEffectFloats(fx->m_Effect, "g_numPointLights", &counts[1], 1);
    const bool baked = block && block->bValid;
    CHUNK_TEXTURE* src1 = baked ? block->texLightMapNight1.get() : nullptr;
    CHUNK_TEXTURE* src2 = baked ? block->texLightMapNight2.get() : nullptr;
    CHUNK_TEXTURE* map = block ? block->heightmap.get() : nullptr;
    pg::Texture* t1 = src1 ? src1->GetTexture(m_Device) : nullptr;
    pg::Texture* t2 = src2 ? src2->GetTexture(m_Device) : nullptr;
    SetEffectTexture(fx->m_Effect, "g_txBlockMap", map ? map->GetTexture(m_Device) : nullptr);
    // The fallback serves both for a block without baked maps and for one whose texture cannot be
    // had.
    SetEffectTexture(fx->m_Effect, "g_txLightMapSrc1", t1 ? t1 : FallbackTexture(false));
    SetEffectTexture(fx->m_Effect, "g_txLightMapSrc2", t2 ? t2 : FallbackTexture(true));
    const float flat[4] = {0, 0, 0, 0};
    SetEffectFloats(fx->m_Effect, "g_vCornerHeights", block ? block->cornerHeights : flat, 4);
    fx->m_Effect->CommitChanges();
    const TERRAIN_GRID_GEOMETRY& g = GetTerrainGridGeometry();
    m_Device->DrawIndexedPrimitive(pg::PT_TRIANGLELIST, 0, 0, g.family128.vertexCount, 0, primitives);
    ++stats.nightBlocks;
}

// Draws every decal on each update, onto blocks freshly copied, so the darkening does not build up
// from one update to the next.
void TERRAIN_LIGHTMAP::DrawDecals(EFFECT_VARIANT* fx, QMG_BLOCKS& grid) {
    if (m_Solution->decals.empty()) return;
    // Compute's scopes put these back.
    m_Device->SetRenderState(pg::RS_COLORWRITEENABLE, pg::COLORWRITE_ALPHA);
    m_Device->SetRenderState(pg::RS_ALPHABLENDENABLE, 1);
    m_Device->SetRenderState(pg::RS_SRCBLEND, pg::BLEND_ZERO);
    // With these factors the old alpha is multiplied by one minus the source alpha, so overlapping
    // decals darken in any order, and the write mask keeps the colour as it was.
    m_Device->SetRenderState(pg::RS_DESTBLEND, pg::BLEND_INVSRCALPHA);
    if (pg::Succeeded(EFFECT_VARIANT::BeginPass(fx, "Decal", 0))) {
        const float t = float(texelsPerCell);
        // Texels per metre on each axis: 4 texels per cell of 2 m gives 2.
        const pm::Vec2 scale(t * float(cellsX) * mapping.spanInvXZ[0], t * float(cellsZ) * mapping.spanInvXZ[1]);
        for (const LIGHTMAP_DECAL& d : m_Solution->decals) {
            if (!d.texture) continue;
            // The map's alpha is multiplied by 1 - max(0, texture alpha - (1 - intensity)).
            const float cut = std::round(std::clamp(1 - d.intensity, 0.0f, 1.0f) * 255) / 255;
            SetEffectTexture(fx->m_Effect, "g_txSource", d.texture);
            // Rounded to a whole step of 255: an intensity of 0.25 gives round(191.25) / 255 =
            // 0.749, so a texel of full alpha leaves about 75 percent of the map's alpha.
            SetEffectFloats(fx->m_Effect, "g_fDecalCut", &cut, 1);
            fx->m_Effect->CommitChanges();
            // World metres from the map's origin, scaled to texels by the quad.
            const pm::Vec2 centre(d.centre[0] - mapping.minXZ[0], d.centre[1] - mapping.minXZ[1]);
            DrawRotatedScreenQuad(pm::Vec2(2 * d.a, 2 * d.b), scale, centre, std::atan2(d.direction.z, d.direction.x),
                                  {0, 0}, {1, 1});
            // Noted for the next update, which copies these blocks again before it draws its own
            // decals.
            pending.push_back(DecalBlockRect(d, rect, mapping, grid.numBlocksX, grid.numBlocksZ));
            ++stats.decalsDrawn;
        }
        SetEffectTexture(fx->m_Effect, "g_txSource", nullptr);
        EFFECT_VARIANT::EndPass(fx);
    }
}

}  // namespace gravik
