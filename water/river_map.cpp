// The river map of a river (how much each point lies in the water, and the
// wakes), the strips' levels of detail and their drawing.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/gravik.h"
#include "engine/lock.h"
#include "engine/log.h"
#include "engine/resources.h"
#include "mud/substance_action.h"
#include "platform/gfx/device.h"
#include "platform/physics/physics.h"
#include "render/camera.h"
#include "render/device_utils.h"
#include "render/effect_variant.h"
#include "render/map_target_draw.h"
#include "render/render_queue.h"
#include "terrain/qmg_file.h"
#include "terrain/terrain_block.h"
#include "terrain/terrain_grid.h"
#include "water/river.h"
#include "water/water_system.h"

namespace gravik {

namespace {

constexpr const char* kComputeEffect = "Quagmor/WaterCompute";
// Before the build: no water, no direction, no wake.
constexpr pg::Color kMapClear = 0x00007F7Fu;
// The strips are drawn after the refraction copy, over what lies under the water.
constexpr int8_t kRiverLayer = 50;
// A wake fades out over this many of the map's texels across its outline: a
// texel at its edge changes from the next by a third of its strength at most.
constexpr float kWakeFadeTexels = 3;
// A wheel's wake reaches at least this far to either side of it (m).
constexpr float kWheelWakeHalfWidth = 0.6f;

// Returns null when there is no resource system, so callers test the result before they begin a
// pass. Without the effect InitRivermap leaves the map at its clear colour, and UpdateMap draws
// nothing.
EFFECT_VARIANT* ComputeEffect() {
    RESOURCES* r = RESOURCES::GetInstance();
    const uint32_t key = 0;
    return r ? r->GetEffect(nullptr, kComputeEffect, &key) : nullptr;
}

// The layout must match the FVF_XYZRHW | FVF_TEX2 format that InitRivermap sets: four position
// floats, then two sets of two floats, 32 bytes together. A field added or moved here shifts what
// the shader reads.
struct FILL_VERTEX {
    float x, y, z, rhw;
    float along, across;  // texture set 0
    float height, unused; // texture set 1
};
static_assert(sizeof(FILL_VERTEX) == 32);

// Texture sets 0 and 1: the point from the stamp's middle and the core's
// half extents, along the stamp's axes in units of its fade.
struct STAMP_VERTEX {
    float x, y, z, rhw;
    uint32_t color;
    float u, v;
    float coreU, coreV;
};
// Sixteen bytes of position, four of colour and two texture sets of eight make the 36 bytes that
// kStampFvf describes.
static_assert(sizeof(STAMP_VERTEX) == 36);
constexpr uint32_t kStampFvf = pg::FVF_XYZRHW | pg::FVF_DIFFUSE | pg::FVF_TEX2;

// Packs a value from -1 to 1 into a byte. The 1/510 becomes half a step once multiplied by 255, so
// the cast rounds instead of cutting: 0.5 gives 191.25 + 0.5 = 191.75, stored as 191. The clamp
// holds values that lie slightly outside the range.
uint32_t Unit255(float c) { return uint32_t(std::clamp(((1 + c) / 2 + 1.0f / 510) * 255, 0.0f, 255.0f)); }

// With clamped addressing a sample at one edge of the map can't take in texels from the opposite
// edge, which would join the two banks or the river's two ends.
void SetSamplerClamp(pg::Device* device) {
    device->SetSamplerState(0, pg::SAMP_ADDRESSU, pg::TADDRESS_CLAMP);
    device->SetSamplerState(0, pg::SAMP_ADDRESSV, pg::TADDRESS_CLAMP);
}

}  // namespace

// Drops the textures but not m_MapBytes, the copy of the red channel in memory. OnLostDevice
// clears that one itself.
void RIVER::ReleaseMaps() {
    SafeRelease(m_Maps[0]);
    SafeRelease(m_Maps[1]);
}

// Builds the map in three steps: each quad is drawn into the current map against the terrain
// blocks under it, the result is copied to the other map, and its red channel is read back into
// m_MapBytes. Returns false if there is no device, the map has no size, or a texture or the
// read-back fails. A missing effect is no failure: the map then stays dry.
bool RIVER::InitRivermap() {
    CRITICAL_SECTION_LOCK hold(GetApplicationLock());
    m_MapTimer = 0;
    if (!device || m_MapWidth == 0 || m_MapHeight == 0) return false;
    if (pg::Failed(device->BeginScene())) return false;
    // The old maps go once the scene has begun, so a failed BeginScene leaves them in place.
    ReleaseMaps();
    for (pg::Texture*& t : m_Maps)
        if (pg::Failed(device->CreateTexture(m_MapWidth, m_MapHeight, 1, pg::USAGE_RENDERTARGET, pg::FMT_A8R8G8B8,
                                             pg::POOL_DEFAULT, &t))) {
            // The scene was begun above, so this early way out has to end it as well.
            device->EndScene();
            Log("River| Cant create the river map (%s)", "gravik::RIVER::InitRivermap");
            ReleaseMaps();
            return false;
        }
    {
        // The braces around this part end the draw object's life before the map serves as the
        // source of the copy below.
        MAP_TARGET_DRAW draw(device, CurrentMap());
        device->Clear(0, nullptr, pg::CLEAR_TARGET, kMapClear, 1.0f, 0);
        SetSamplerClamp(device);
        EFFECT_VARIANT* fx = ComputeEffect();
        if (fx && pg::Succeeded(EFFECT_VARIANT::BeginPass(fx, "FillMap", 0))) {
            pg::Effect* e = fx->m_Effect;
            const float sizeInv[2] = {1.0f / float(m_MapWidth), 1.0f / float(m_MapHeight)};
            SetEffectFloats(e, "g_vRiverMapSizeInv", sizeInv, 2);
            const float flow = m_Material ? m_Material->flow : 0;
            SetEffectFloats(e, "g_fFlow", &flow, 1);
            device->SetFVF(pg::FVF_XYZRHW | pg::FVF_TEX2);
            const float w = float(m_MapWidth), h = float(m_MapHeight);
            for (const RIVER_SEGMENT& seg : m_Segments) {
                // Twelve floats are read on from the first centre, so the segment's centres must
                // lie packed in memory.
                SetEffectFloats(e, "g_aRiverNodes", &seg.centers[0].x, 12);
                for (const RIVER_QUAD& q : seg.quads) {
                    // The quad's own banks, in 16 m units from the centre: the
                    // map stays dry beyond them.
                    const float halves[2] = {
                        pm::Vec3Length(q.corners[1] - q.corners[0]) / (2 * RIVER_SEGMENT_LENGTH),
                        pm::Vec3Length(q.corners[3] - q.corners[2]) / (2 * RIVER_SEGMENT_LENGTH)};
                    // Corners 0 and 1 are the two banks at the segment's start, 2 and 3 those at
                    // its end. A quad 8 m wide has a half width of 8 / 32 = 0.25. With an across
                    // scale of 1 and 64 texels its banks land at (0.5 - 0.25) * 64 - 0.5 = 15.5
                    // and at 47.5. The half texel taken off lines the quad up with texel centres.
                    FILL_VERTEX v[4];
                    for (int c = 0; c < 4; ++c) {
                        const float a = c >= 2 ? 1.0f : 0.0f, across = (c & 1 ? 1.0f : -1.0f) * halves[c / 2];
                        v[c] = {(a + seg.index) * w / m_AlongScale - 0.5f,
                                (across + m_AcrossScale / 2) * h / m_AcrossScale - 0.5f,
                                0.5f,
                                1,
                                a,
                                across,
                                q.corners[c].y,
                                0};
                    }
                    // The box around the four corners. Its x and z limits choose the terrain
                    // blocks below.
                    float lo[3], hi[3];
                    for (int i = 0; i < 3; ++i) {
                        lo[i] = std::min({q.corners[0][i], q.corners[1][i], q.corners[2][i], q.corners[3][i]});
                        hi[i] = std::max({q.corners[0][i], q.corners[1][i], q.corners[2][i], q.corners[3][i]});
                    }
                    // With no terrain there is no ground to compare the water with, and the quad
                    // isn't drawn.
                    if (!m_Grid) continue;
                    BLOCK_RECT rect;
                    const float mn[2] = {lo[0], lo[2]}, mx[2] = {hi[0], hi[2]};
                    m_Grid->GetBlockRange(mn, rect, mx);
                    // Both ends of the range are included. A quad across a block border is drawn
                    // once for each loaded block it touches, with that block's position and
                    // heights.
                    for (int bx = rect.xMin; bx <= rect.xMax; ++bx)
                        for (int bz = rect.zMin; bz <= rect.zMax; ++bz) {
                            // The unlock at the loop's end runs whether or not a block was found,
                            // so nothing in between may leave the loop early.
                            const LOCKED_BLOCK locked = m_Grid->LockBlock(MakeBlockKey(uint32_t(bx), uint32_t(bz)));
                            TERRAIN_BLOCK* block = locked.grid ? locked.Block() : nullptr;
                            if (block) {
                                const float pos[4] = {block->MinX(), block->MinZ(), 1.0f / block->subBlocks.sizeXZ[0],
                                                      1.0f / block->subBlocks.sizeXZ[1]};
                                SetEffectFloats(e, "g_vBlockPosData", pos, 4);
                                SetEffectTexture(e, "g_txBlockMap",
                                                 block->heightmap ? block->heightmap->GetTexture(device) : nullptr);
                                SetEffectFloats(e, "g_vBlockHeights", block->cornerHeights, 4);
                                // The pass is already open, and an effect doesn't send parameters
                                // changed inside a pass until they are committed. Without this the
                                // quad would be drawn with the data of an earlier block.
                                e->CommitChanges();
                                device->DrawPrimitiveUP(pg::PT_TRIANGLESTRIP, 2, v, sizeof(FILL_VERTEX));
                            }
                            m_Grid->UnlockBlock(locked);
                        }
                }
            }
            EFFECT_VARIANT::EndPass(fx);
            // The effect would otherwise keep the last block's heightmap bound after the block is
            // unlocked.
            SetEffectTexture(e, "g_txBlockMap", nullptr);
        }
    }
    // The other map starts as this one.
    {
        // GetSurfaceLevel adds a reference, so both surfaces are released after the copy. The two
        // maps have the same size and format, so the copy needs no filter. With equal maps the
        // first blends change nothing.
        pg::Surface* src = nullptr;
        pg::Surface* dst = nullptr;
        CurrentMap()->GetSurfaceLevel(0, &src);
        OtherMap()->GetSurfaceLevel(0, &dst);
        if (src && dst) device->StretchRect(src, nullptr, dst, nullptr, pg::TEXF_NONE);
        SafeRelease(src);
        SafeRelease(dst);
    }
    device->EndScene();

    // The processor can't read a render target directly, so it goes through a system memory
    // surface of the same size and format. Each step runs only if those before it succeeded, which
    // lets one check below deal with any failure.
    pg::Surface* source = nullptr;
    pg::Surface* memory = nullptr;
    pg::Result r = CurrentMap()->GetSurfaceLevel(0, &source);
    if (pg::Succeeded(r))
        r = device->CreateOffscreenPlainSurface(m_MapWidth, m_MapHeight, pg::FMT_A8R8G8B8, pg::POOL_SYSTEMMEM, &memory);
    if (pg::Succeeded(r)) r = device->GetRenderTargetData(source, memory);
    SafeRelease(source);
    pg::LockedRect locked;
    if (pg::Succeeded(r)) r = memory->LockRect(&locked, nullptr, pg::LOCK_READONLY);
    if (pg::Failed(r)) {
        Log("Info,River| GetRenderTargetData failed (%s)", "gravik::RIVER::InitRivermap,895");
        SafeRelease(memory);
        ReleaseMaps();
        return false;
    }
    // The bytes are stored without gaps between rows: the texel (x, y) is at y * m_MapWidth + x.
    m_MapBytes.resize(size_t(m_MapWidth) * m_MapHeight);
    for (uint32_t y = 0; y < m_MapHeight; ++y) {
        // Rows in the locked surface are a pitch apart, which may be more than width * 4 bytes, so
        // each row's start is computed from the pitch.
        const uint8_t* row = static_cast<const uint8_t*>(locked.bits) + size_t(y) * size_t(locked.pitch);
        // 0xAARRGGBB little-endian: red is the third byte.
        for (uint32_t x = 0; x < m_MapWidth; ++x) m_MapBytes[size_t(y) * m_MapWidth + x] = row[x * 4 + 2];
    }
    memory->UnlockRect();
    SafeRelease(memory);
    return true;
}

// Steps the wake animation. Once a period the maps trade places: the one blended towards becomes
// the shown one, and the other is redrawn as the next state. In between, the shown map is blended
// towards the next, so that wakes change smoothly although they are computed only once a period.
void RIVER::UpdateMap(float dt) {
    EFFECT_VARIANT* fx = ComputeEffect();
    if (!fx || !device || !CurrentMap() || !OtherMap()) return;
    CRITICAL_SECTION_LOCK hold(GetApplicationLock());
    if (pg::Failed(device->BeginScene())) return;
    const bool advance = m_MapTimer + dt >= RIVER_MAP_PERIOD;
    // The swap comes before DrawMapUpdate, which takes the new current map as its source and
    // writes the next state over the former one.
    if (advance) {
        m_MapTimer = 0;
        m_CurrentMap ^= 1;
    }
    // The shown map approaches the last update within the period.
    const float left = RIVER_MAP_PERIOD - m_MapTimer - dt;
    // The time left is counted after this frame, so the last frame before a swap reaches 1. In a
    // period of four equal frames, with the timer moved on by dt each time, f is about 1/3, 1/2
    // and 1, and the shown map has caught up when the maps trade places. With no time left f is 1
    // as well, which also avoids a division by zero.
    float f = left > 0 ? dt / left : 1.0f;
    if (f > 1) f = 1;
    DrawMapUpdate(fx, CurrentMap(), OtherMap(), advance, uint32_t(std::trunc(std::max(0.0f, f) * 255)), false);
    device->EndScene();
}

void RIVER::WarmUpMap() {
    // The map is made when the river is first seen, which may be in play.
    if (m_MapBytes.empty() && !InitRivermap()) return;
    // Runs the update passes once on scratch textures, so that their first use doesn't fall into
    // play. Size and format are taken from the real map.
    EFFECT_VARIANT* fx = ComputeEffect();
    pg::Texture* map = CurrentMap();
    pg::SurfaceDesc d;
    if (!fx || !device || !map || pg::Failed(map->GetLevelDesc(0, &d))) return;
    // Scratch maps of the same kind: the river's own stay as they are.
    pg::Texture* scratch[2] = {};
    for (pg::Texture*& t : scratch)
        if (pg::Failed(device->CreateTexture(d.width, d.height, 1, pg::USAGE_RENDERTARGET, d.format, pg::POOL_DEFAULT, &t)))
            t = nullptr;
    // Asking for an advance takes in the UpdateMap and Stamp passes besides Blend. The factor of
    // 128 is a real mix of the two maps, not one of its ends.
    if (scratch[0] && scratch[1]) DrawMapUpdate(fx, scratch[0], scratch[1], true, 128, true);
    SafeRelease(scratch[0]);
    SafeRelease(scratch[1]);
}

// With advance set, next is redrawn from shown and stamped with the wakes. In either case shown is
// then blended towards next by blend / 255. The two textures must differ, as each is read while
// the other is drawn to.
void RIVER::DrawMapUpdate(EFFECT_VARIANT* fx, pg::Texture* shown, pg::Texture* next, bool advance, uint32_t blend,
                          bool warmUp) {
    pg::Effect* e = fx->m_Effect;
    if (advance) {
        // The map shown so far is advanced into the other one, then stamped.
        MAP_TARGET_DRAW draw(device, next);
        SetSamplerClamp(device);
        const float sizeInv[2] = {1.0f / float(m_MapWidth), 1.0f / float(m_MapHeight)};
        SetEffectFloats(e, "g_vRiverMapSizeInv", sizeInv, 2);
        const float flow = m_Material ? m_Material->flow : 0;
        SetEffectFloats(e, "g_fFlow", &flow, 1);
        SetEffectTexture(e, "g_txRiverMap", shown);
        if (pg::Succeeded(EFFECT_VARIANT::BeginPass(fx, "UpdateMap", 0))) {
            DrawFullScreenQuad({0, 0}, {1, 1});
            EFFECT_VARIANT::EndPass(fx);
        }
        // The shown map is the render target of the blend below, and a texture mustn't be bound
        // for reading while it is drawn to.
        SetEffectTexture(e, "g_txRiverMap", nullptr);
        // Red is left out: it holds how much of a point lies in the water, which InitRivermap
        // worked out from the terrain. A stamp may change the wake but not the water itself.
        device->SetRenderState(pg::RS_COLORWRITEENABLE,
                               pg::COLORWRITE_GREEN | pg::COLORWRITE_BLUE | pg::COLORWRITE_ALPHA);
        if (pg::Succeeded(EFFECT_VARIANT::BeginPass(fx, "Stamp", 0))) {
            device->SetFVF(kStampFvf);
            if (warmUp) {
                // One wheel's stamp in the map's corner, whether a wheel is in the water or not.
                const STAMP_VERTEX v[4] = {{-0.5f, -0.5f, 0.5f, 1, 0x80808080u, -1, -1, 0, 0},
                                           {1.5f, -0.5f, 0.5f, 1, 0x80808080u, 1, -1, 0, 0},
                                           {-0.5f, 1.5f, 0.5f, 1, 0x80808080u, -1, 1, 0, 0},
                                           {1.5f, 1.5f, 0.5f, 1, 0x80808080u, 1, 1, 0, 0}};
                device->DrawPrimitiveUP(pg::PT_TRIANGLESTRIP, 2, v, sizeof(STAMP_VERTEX));
            } else {
                StampContacts();
            }
            EFFECT_VARIANT::EndPass(fx);
        }
    }
    // By now the target object of the advance has gone with its block, so next can be read as a
    // texture.
    MAP_TARGET_DRAW draw(device, shown);
    SetSamplerClamp(device);
    device->SetRenderState(pg::RS_ALPHABLENDENABLE, 1);
    device->SetRenderState(pg::RS_SRCBLEND, pg::BLEND_BLENDFACTOR);
    device->SetRenderState(pg::RS_DESTBLEND, pg::BLEND_INVBLENDFACTOR);
    // The factor is repeated in all four channels, so red, green, blue and alpha move alike. A
    // blend of 128 gives 0x80808080: about half of next and half of what shown held before.
    device->SetRenderState(pg::RS_BLENDFACTOR, (blend << 24) | (blend << 16) | (blend << 8) | blend);
    SetEffectTexture(e, "g_txRiverMap", next);
    if (pg::Succeeded(EFFECT_VARIANT::BeginPass(fx, "Blend", 0))) {
        DrawFullScreenQuad({0, 0}, {1, 1});
        EFFECT_VARIANT::EndPass(fx);
    }
    SetEffectTexture(e, "g_txRiverMap", nullptr);
    // The blend factor is device state and would outlast this method, so it is set back to full.
    device->SetRenderState(pg::RS_BLENDFACTOR, 0xFFFFFFFFu);
}

// Turns wheel and body contacts into wake stamps. It sets up no pass or target of its own:
// DrawMapUpdate calls it inside the open Stamp pass.
void RIVER::StampContacts() {
    for (const SUBSTANCE_WHEEL_CONTACT& c : m_Action->GetWheelContacts()) {
        // The faster of the tyre's surface and the wheel's own motion counts, so a wheel spinning
        // on the spot also makes a wake. Strength rises between speeds 1 and 3: at 2, y is 0.5,
        // the stamp measures 1.625 times the wheel and the intensity is 0.75.
        const float x = std::max(std::fabs(c.m_AngularSpeed) * c.m_Radius, c.m_ForwardSpeed);
        const float y = std::clamp((x - 1) / 2, 0.0f, 1.0f);
        const float s = 1.25f + 0.75f * y;
        const pm::Vec2 ahead{c.m_Direction.x, c.m_Direction.z};
        // A direction with almost no horizontal part can't be normalised, so such a contact leaves
        // no stamp.
        if (pm::Vec2Length(ahead) < 1e-3f) continue;
        // The core reaches back over the way the wheel came since the last
        // stamp, so that the stamps along its way join.
        const pm::Vec2 unit = pm::Vec2Normalize(ahead);
        // A wheel that moves 0.5 m in a period has its stamp's centre put back by 0.25 m and its
        // half length raised by 0.25 m: the front stays where it was and the back reaches 0.5 m
        // further. In reverse the value is negative and the centre shifts the other way, hence the
        // fabs for the length.
        const float travelled = c.m_ForwardSpeed * RIVER_MAP_PERIOD;
        const pm::Vec2 centre = pm::Vec2{c.m_Center.x, c.m_Center.z} - unit * (travelled / 2);
        StampMapWake(centre, unit, s * c.m_Radius + std::fabs(travelled) / 2,
                     std::max(s * c.m_Width / 2, kWheelWakeHalfWidth), 0.5f + 0.5f * y);
    }
    for (const SUBSTANCE_BODY_CONTACT& c : m_Action->GetBodyContacts()) {
        const float y = std::clamp((pm::Vec3Length(c.m_LinearVelocity) - 1) / 2, 0.0f, 1.0f);
        const pk::Transform t = c.m_Body->GetApproxTransform();
        // The order matters below: corner 2 differs from 0 along the box's x axis, corner 1 along
        // its z axis, and 3 lies opposite 0.
        const pm::Vec3 local[4] = {{c.m_BoxMin.x, c.m_BoxMin.y, c.m_BoxMin.z},
                                   {c.m_BoxMin.x, c.m_BoxMin.y, c.m_BoxMax.z},
                                   {c.m_BoxMax.x, c.m_BoxMin.y, c.m_BoxMin.z},
                                   {c.m_BoxMax.x, c.m_BoxMin.y, c.m_BoxMax.z}};
        pm::Vec2 corners[4];
        for (int i = 0; i < 4; ++i) {
            const pm::Vec3 p = t.TransformPoint(local[i]);
            corners[i] = {p.x, p.z};
        }
        // The box's bottom as the water sees it from above.
        const pm::Vec2 length = corners[2] - corners[0], width = corners[1] - corners[0];
        // A box standing on end has almost no length from above. A fixed axis then stands in for
        // the direction, so that the stamp still has one.
        const pm::Vec2 ahead = pm::Vec2Length(length) > 1e-3f ? pm::Vec2Normalize(length) : pm::Vec2{1, 0};
        const pm::Vec2 side{-ahead.y, ahead.x};
        // The middle of two opposite corners is the centre. On a tilted box the two edges needn't
        // look square from above, so only the part of the width across the length is taken.
        StampMapWake((corners[0] + corners[3]) * 0.5f, ahead, pm::Vec2Length(length) / 2,
                     std::fabs(pm::Vec2Dot(width, side)) / 2, 0.5f + 0.5f * y);
    }
}

// Draws one rotated rectangle into the map, with its corners carried from world to map coordinates
// one by one, so that the stamp follows the river's bends. The direction ahead must have unit
// length. Nothing is drawn where no segment lies near the centre.
void RIVER::StampMapWake(const pm::Vec2& centre, const pm::Vec2& ahead, float halfLength, float halfWidth,
                         float intensity) {
    const pm::Vec2 side{-ahead.y, ahead.x};
    const int s = FindSegment(centre, true, 2 * std::hypot(halfLength, halfWidth));
    if (s < 0) return;
    // Half strength along the outline: the core inside it, the fade across
    // it. The core reaches at least half a texel's diagonal, over the centre
    // of the texel under the stamp's middle: a small stamp keeps its full
    // strength there.
    const float fade = WakeFade();
    // Dividing the fade by kWakeFadeTexels gives back the size of a texel. With texels of 0.25 m
    // the fade is 0.75 m and the least core 0.177 m. A half width of 0.6 m then has a core of
    // 0.225 m and a reach of 0.975 m, with the outline midway between them.
    const float least = fade / kWakeFadeTexels * 0.7072f;
    const float coreU = std::max(halfLength - fade / 2, least), coreV = std::max(halfWidth - fade / 2, least);
    const float reachU = coreU + fade, reachV = coreV + fade;
    const float m = std::min(intensity + 0.1f, 1.0f);
    const uint32_t alpha = uint32_t(std::trunc(std::clamp(intensity, 0.0f, 1.0f) * 255));
    STAMP_VERTEX v[4];
    for (int i = 0; i < 4; ++i) {
        const float u = i >= 2 ? 1.0f : -1.0f, w = i & 1 ? 1.0f : -1.0f;
        const pm::Vec2 corner = centre + ahead * (u * reachU) + side * (w * reachV);
        const int k = NearestSample(s, corner);
        // One corner without a sample drops the whole stamp, as its place in the map isn't known.
        if (k < 0) return;
        const pm::Vec2 uv = MapCoordinates(k, corner);
        // The wake points away from the stamp's centre. It is stored relative to the river, not
        // the world: green takes the part along the local tangent, blue the part against the local
        // normal.
        const pm::Vec2 e = pm::Vec2Normalize(corner - centre);
        const float g = m * pm::Vec2Dot(e, m_Samples.tangents[size_t(k)]);
        const float b = m * -pm::Vec2Dot(e, m_Samples.normals[size_t(k)]);
        v[i] = {uv.x * float(m_MapWidth) - 0.5f, uv.y * float(m_MapHeight) - 0.5f, 0.5f, 1,
                (alpha << 24) | (Unit255(g) << 8) | Unit255(b), u * reachU / fade, w * reachV / fade,
                coreU / fade, coreV / fade};
    }
    device->DrawPrimitiveUP(pg::PT_TRIANGLESTRIP, 2, v, sizeof(STAMP_VERTEX));
}

// The map's texels may be longer one way than the other. The larger size, in metres, sets the
// fade, so that it spans at least kWakeFadeTexels texels in both directions. The max with 1 avoids
// dividing by zero before the map has a size.
float RIVER::WakeFade() const {
    const float along = m_AlongScale * RIVER_SEGMENT_LENGTH / float(std::max(m_MapWidth, 1u));
    const float across = m_AcrossScale * RIVER_SEGMENT_LENGTH / float(std::max(m_MapHeight, 1u));
    return kWakeFadeTexels * std::max(along, across);
}

// --- detail and drawing ------------------------------------------------------------------------

void RIVER::UpdateLods(const CAMERA& camera) {
    const int lm = WaterQualityLevel() == 1 ? 6 : 5;
    const FRUSTUM frustum = camera.GetFrustum(m_FarDistance);
    const pm::Vec3 eye = camera.GetEye();
    const pm::Matrix& inv = camera.GetInverseView();
    // The third row of the inverse view matrix is the direction the camera looks in. The detail
    // level thus follows the depth along the view, not the straight distance.
    const pm::Vec3 view{inv._31, inv._32, inv._33};
    size_t first = 0;
    for (size_t b = 0; b < m_Segments.size(); ++b) {
        RIVER_SEGMENT& seg = m_Segments[b];
        // The test is made once for the whole segment: if its box is out of view, its strips are
        // hidden together.
        const bool outside = frustum.ClassifyAABB(AABB(seg.boxMin, seg.boxMax)) == FRUSTUM::kOutside;
        const pm::Vec3 centre = (seg.boxMin + seg.boxMax) * 0.5f;
        const pm::Vec3 e = seg.quads.empty() ? pm::Vec3{0, 0, 0}
                                             : pm::Vec3Normalize(seg.quads[0].corners[1] - seg.quads[0].corners[0]);
        const uint32_t n = seg.stripCount;
        for (uint32_t k = 0; k < n; ++k) {
            RIVER_STRIP& strip = m_Strips[first + k];
            if (outside) {
                strip.lod = RIVER_LOD_HIDDEN;
                continue;
            }
            // Strips lie side by side around the segment's middle. Four of them sit at -1.5, -0.5,
            // 0.5 and 1.5 segment lengths from it, in the direction of the first quad's starting
            // edge.
            const pm::Vec3 p = centre + e * ((float(k) - float(n - 1) / 2) * RIVER_SEGMENT_LENGTH);
            strip.lod = RiverStripLod(pm::Vec3Dot(p - eye, view), lm);
        }
        // m_Strips holds the strips segment after segment, so this must advance for hidden
        // segments too.
        first += n;
    }
    // The masks compare strips on both sides, so they have to wait until the levels of the whole
    // river are set.
    UpdateNeighbourMasks();
}

// Marks the sides on which a strip meets a visible one with a smaller lod number: 1 for the
// previous segment, 2 for the next, 4 and 8 for the strips before and after it in its own. Render
// picks the index buffer by this mask.
void RIVER::UpdateNeighbourMasks() {
    std::vector<size_t> firsts(m_Segments.size());
    // Index of each segment's first strip: strip counts of 2, 3 and 2 give 0, 2 and 5.
    for (size_t b = 0, first = 0; b < m_Segments.size(); first += m_Segments[b].stripCount, ++b) firsts[b] = first;
    auto neighbour = [&](size_t b, uint32_t k, uint32_t n) -> const RIVER_STRIP* {
        const uint32_t n2 = m_Segments[b].stripCount;
        if (n2 == 0) return nullptr;
        // Neighbouring segments may differ in their number of strips, so the place across the
        // river is scaled. From three strips to two, strips 0, 1 and 2 meet 0, 1 and 1: the last
        // would come out as 2, and the min brings it back. A single strip has no n - 1 to divide
        // by and takes the first.
        const float r = n == 1 ? 0.0f : float(k) / float(n - 1);
        const uint32_t k2 = std::min(uint32_t(std::trunc(r * float(n2))), n2 - 1);
        return &m_Strips[firsts[b] + k2];
    };
    for (size_t b = 0; b < m_Segments.size(); ++b) {
        const uint32_t n = m_Segments[b].stripCount;
        for (uint32_t k = 0; k < n; ++k) {
            RIVER_STRIP& strip = m_Strips[firsts[b] + k];
            if (strip.lod >= RIVER_LOD_HIDDEN) continue;
            auto coarser = [&](const RIVER_STRIP* o) { return o && o->lod < RIVER_LOD_HIDDEN && o->lod < strip.lod; };
            uint8_t mask = 0;
            if (b > 0 && coarser(neighbour(b - 1, k, n))) mask |= 1;
            if (b + 1 < m_Segments.size() && coarser(neighbour(b + 1, k, n))) mask |= 2;
            if (k > 0 && coarser(&m_Strips[firsts[b] + k - 1])) mask |= 4;
            if (k + 1 < n && coarser(&m_Strips[firsts[b] + k + 1])) mask |= 8;
            strip.neighbourMask = mask;
        }
    }
}

// A queued strip's index shares its item's user value with the river's.
static_assert(RIVER_MAX_STRIPS <= 1u << RIVER_ITEM_SHIFT);

// Queues the river's visible strips. An item carries the river's place in the water system's list
// in its high bits and the strip's index in the low ones, which RIVER_MATERIAL::SetDrawParameters
// takes apart again.
void RIVER::Render(RENDER_QUEUE* queue, RIVER* river) {
    if (!queue || !river || !river->m_Material) return;
    RIVER_MATERIAL* material = river->m_Material;
    const int32_t quality = WaterQualityLevel() == 1 ? 0 : 6;
    if (material->quality != quality) {
        material->quality = quality;
        material->UpdateFlags();
    }
    // Forgetting the last effect and river makes the next draw set the shared parameters again,
    // such as the map and the camera's directions, which may have changed since.
    material->lastEffect = nullptr;
    material->lastRiver = nullptr;
    WATER_SYSTEM* water = WATER_SYSTEM::GetInstance();
    const auto& rivers = water ? water->Rivers() : std::vector<RIVER*>();
    const auto found = std::find(rivers.begin(), rivers.end(), river);
    // A river that isn't in the list has no index to draw with.
    if (found == rivers.end()) return;
    const uint32_t riverBits = uint32_t(found - rivers.begin()) << RIVER_ITEM_SHIFT;
    const TERRAIN_GRID_GEOMETRY& grid = GetTerrainGridGeometry();
    const TERRAIN_GRID_FAMILY& family = grid.family128;
    // Levels 0 to 6 index the sets, so all seven must be there. The loop below skips anything from
    // 7 up.
    if (family.sets.size() < 7 || !family.vertices) return;
    for (size_t i = 0; i < river->m_Strips.size(); ++i) {
        const RIVER_STRIP& strip = river->m_Strips[i];
        if (strip.lod >= 7) continue;
        RENDER_ITEM* item = queue->AddItem(RENDER_PASS_OPAQUE, riverBits | uint32_t(i), 0);
        const TERRAIN_INDEX_SET& set = family.sets[strip.lod];
        const uint32_t mask = strip.neighbourMask & 15;
        queue->SetItemGeometry(item, grid.gridDecl, set.buffers[mask], family.vertices, 8, 0, family.vertexCount, 0,
                               set.triangleCounts[mask]);
        item->layer = kRiverLayer;
        // Levels up to 3 take one kind of drawing and the rest the other. The warm-up below uses 3
        // and 4, one from either side of this border.
        queue->SetItemMaterial(item, material, strip.lod <= 3 ? 1 : 0);
    }
    // Behind the intro: the map's update, and the first strip at a level of
    // each kind, whether shown or not.
    if (queue->m_WarmUp) river->WarmUpMap();
    if (queue->m_WarmUp && !river->m_Strips.empty())
        for (const uint16_t lod : {uint16_t(3), uint16_t(4)}) {
            // The bare river bits stand for strip 0, which is why the list of strips mustn't be
            // empty here.
            RENDER_ITEM* item = queue->AddItem(RENDER_PASS_OPAQUE, riverBits, 0);
            const TERRAIN_INDEX_SET& set = family.sets[lod];
            queue->SetItemGeometry(item, grid.gridDecl, set.buffers[0], family.vertices, 8, 0, family.vertexCount, 0,
                                   set.triangleCounts[0]);
            item->layer = kRiverLayer;
            queue->SetItemMaterial(item, material, lod <= 3 ? 1 : 0);
        }
}

int32_t RIVER::OnResetDevice(DEVICE*, const papp::BackBufferDesc&) {
    // A failed build is tried again by the next frame that needs the map.
    if (!InitRivermap()) Log("River| Cant rebuild the river map, retrying next frame");
    // A failed rebuild is logged but not passed on to the caller.
    return 0;
}

// Textures in the default pool have to be released before a device can be reset. Emptying
// m_MapBytes makes WarmUpMap build the map again.
void RIVER::OnLostDevice() {
    ReleaseMaps();
    m_MapBytes.clear();
}

}  // namespace gravik
