/*
 * Turns wheel contact points into ribbons drawn as instanced segments. Update moves a dynamic
 * point away from the last node and calls AppendNode once it is far enough or the wheel doubles
 * back. AppendNode fills the ring in memory and WriteNodes copies the changed slots to the track's
 * vertex buffer. Render reads that buffer as instance data and passes the dynamic point as effect
 * parameters. CreateDeviceObjects must come before Render, and RemoveTrack before a registered
 * track is destroyed, because the system keeps plain pointers.
 */
#include "water/wheel_track.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/gravik.h"
#include "engine/resources.h"
#include "platform/gfx/device.h"
#include "render/camera.h"
#include "render/device_utils.h"
#include "render/effect_key.h"
#include "render/effect_variant.h"
#include "render/scene.h"

namespace gravik {

namespace {

constexpr float kUnset = 3.4028235e38f;
constexpr uint32_t kNodeBufferBytes = WHEEL_TRACK_SLOTS * sizeof(WHEEL_TRACK_NODE);
// The track's texture repeats once per 0.32 m of track per metre of width.
constexpr float kTextureRepeat = 0.32f;

// Maps -1..1 to a byte: -1 gives 0, 0 gives 128 and 1 gives 255. The clamp catches normals
// slightly longer than one.
uint8_t PackUnit(float n) { return uint8_t(std::clamp(std::trunc((n + 1) * 0.5f * 255 + 0.5f), 0.0f, 255.0f)); }
uint8_t PackAlpha(float a) { return uint8_t(std::clamp(std::trunc(a * 255 + 0.5f), 0.0f, 255.0f)); }

// The cross-section: red across the track (0, 0.4, 0.6, 1), green the
// profile (0, 1, 1, 0), blue the segment's end (0 at node i, 1 at node i + 1).
constexpr uint32_t kCrossSection[8] = {0x00000000u, 0x0066FF00u, 0x0099FF00u, 0x00FF0000u,
                                       0x000000FFu, 0x0066FFFFu, 0x0099FFFFu, 0x00FF00FFu};
// Three quads across the track.
constexpr uint16_t kIndices[18] = {0, 5, 1, 0, 4, 5, 1, 5, 6, 1, 6, 2, 2, 6, 7, 2, 7, 3};

}  // namespace

// --- a track ---------------------------------------------------------------------------------

WHEEL_TRACK::WHEEL_TRACK() { Reset(); }

// Leaves the ring, texture, node buffer and seed alone. Old nodes need no clearing, since only the
// slots counted from first are in use.
void WHEEL_TRACK::Reset() {
    first = count = 0;
    lastDir = {0, 0, 0};
    lastPos = dynPos = dynNormal = {kUnset, kUnset, kUnset};
    dynAlpha = 0;
    dist = 0;
    gap = 0;
}

// The first point becomes a node at once. After that dist holds the farthest distance reached from
// the last node, and the dynamic point follows the wheel only while that distance grows.
void WHEEL_TRACK::Update(const pm::Vec3& p, const pm::Vec3& n, float a) {
    if (count == 0) {
        dynPos = p;
        dynNormal = n;
        dynAlpha = a;
        AppendNode();
        return;
    }
    const float d = pm::Vec3Length(p - lastPos);
    if (d > dist) {
        dynPos = p;
        dynNormal = n;
        dynAlpha = a;
        if (d > WHEEL_TRACK_NODE_STEP) {
            // A node that follows a cut, or one laid with the wheel off the ground, gets alpha 0,
            // so the new piece fades in.
            if (gap) dynAlpha = 0;
            AppendNode();
            gap = a < 0.0001f;
        } else {
            dist = d;
        }
        return;
    }
    // With one node lastDir is still zero, and within 0.1 m the direction is too unsteady to judge
    // a turn.
    if (count < 2 || d <= 0.1f) return;
    const float c = pm::Vec3Dot(lastDir, (p - lastPos) * (1 / d));
    // A sharp turn or a move back cuts the track: a faded end, a faded tail.
    if (c < 0.4f || d < dist - 0.06f) {
        // The cut comes when the cosine to lastDir drops under 0.4 (about 66 degrees) or the wheel
        // retreats over 6 cm, say from 0.25 m to 0.18 m. The first append ends the track at its
        // farthest point and refreshes lastDir, which then carries the tail 0.5 m on. The wheel is
        // now at least 0.5 m from lastPos, so if it stays near, the next Update lays a faded node
        // there.
        dynAlpha = 0;
        if (dist > 0.1f) AppendNode();
        dynPos = dynPos + lastDir * 0.5f;
        AppendNode();
        gap = 1;
    }
}

void WHEEL_TRACK::AppendNode() {
    uint32_t e = first + count;
    uint32_t writeFrom = e;
    uint32_t writeCount = 2;
    // Wrapping at slot 254 keeps first + count at 254 or less, so the last segment, which reads up
    // to slot first + count + 1, stays inside the 256 slots. Copying upwards is sound although the
    // ranges can overlap, because the target lies below the source.
    if (e + 2 == WHEEL_TRACK_SLOTS) {
        // The ring's end: the nodes move to its start, renumbered.
        for (uint32_t i = 0; i < count; ++i) {
            m_Ring[i] = m_Ring[first + i];
            m_Ring[i].index = uint8_t(i);
        }
        first = 0;
        e = 0;
        writeFrom = 0;
        writeCount = count + 2;
    }
    const uint32_t slot = first + count;
    // A few millimetres of height jitter apart, so overlapping tracks never fight for depth.
    const int32_t s = seed;
    const int32_t ie = int32_t(e);
    // The sum runs from -0.02 to 0.06 m: seed 1 at slot 10 gives 0.03 - 0.01 = 0.02. It goes only
    // into the ring, so dynPos and lastPos keep the true contact point for measuring distances.
    const float lift = 0.01f * float((((ie * (ie + 7) + 3 * s) / 13) % 5 + 5) % 5) + 0.01f * float(((s % 5) + 5) % 5 - 2);
    WHEEL_TRACK_NODE& node = m_Ring[slot];
    node = {dynPos.x, dynPos.y + lift, dynPos.z, PackUnit(dynNormal.x), PackUnit(dynNormal.z), PackAlpha(dynAlpha),
            uint8_t(first + count)};
    // lastDir is still the previous direction here. The provisional node is overwritten by the
    // next append, as first + count grows by one whether or not the track is full.
    const pm::Vec3 ahead = dynPos + lastDir;
    m_Ring[slot + 1] = {ahead.x, ahead.y, ahead.z, 0, 0, 0, uint8_t(first + count + 1)};
    WriteNodes(writeFrom, writeCount);
    // The first node has no node before it: its direction stays unset.
    if (count > 0) lastDir = pm::Vec3Normalize(dynPos - lastPos);
    lastPos = dynPos;
    dist = 0;
    if (count == WHEEL_TRACK_MAX_NODES)
        first += 1;
    else
        count += 1;
}

// The ring is the complete copy: the buffer is write-only, so a wrap has to rewrite it from here.
// Without a buffer, or when the lock fails, only the ring changes.
void WHEEL_TRACK::WriteNodes(uint32_t slot, uint32_t n) {
    if (!nodes) return;
    void* data = nullptr;
    const uint32_t offset = slot * sizeof(WHEEL_TRACK_NODE), size = n * sizeof(WHEEL_TRACK_NODE);
    if (pg::Failed(nodes->Lock(offset, size, &data, 0))) return;
    std::memcpy(data, &m_Ring[slot], size);
    nodes->Unlock();
}

// --- the system ------------------------------------------------------------------------------

WHEELTRACK_SYSTEM::~WHEELTRACK_SYSTEM() { ReleaseDeviceObjects(); }

int32_t WHEELTRACK_SYSTEM::CreateDeviceObjects(pg::Device* device) {
    ReleaseDeviceObjects();
    m_Device = device;
    if (!device) return pg::kFail;
    // Stream 1 maps three consecutive 16-byte nodes (offsets 0, 16 and 32), while Render sets a
    // stride of one node, so neighbouring segments share nodes.
    static const pm::VertexElement kDecl[] = {
        {0, 0, pm::DECLTYPE_COLOR, pm::DECLMETHOD_DEFAULT, pm::DECLUSAGE_POSITION, 0},
        {1, 0, pm::DECLTYPE_FLOAT3, pm::DECLMETHOD_DEFAULT, pm::DECLUSAGE_TEXCOORD, 0},
        {1, 12, pm::DECLTYPE_COLOR, pm::DECLMETHOD_DEFAULT, pm::DECLUSAGE_COLOR, 0},
        {1, 16, pm::DECLTYPE_FLOAT3, pm::DECLMETHOD_DEFAULT, pm::DECLUSAGE_TEXCOORD, 1},
        {1, 28, pm::DECLTYPE_COLOR, pm::DECLMETHOD_DEFAULT, pm::DECLUSAGE_COLOR, 1},
        {1, 32, pm::DECLTYPE_FLOAT3, pm::DECLMETHOD_DEFAULT, pm::DECLUSAGE_TEXCOORD, 2},
        pm::kDeclEnd};
    // Each step runs only if the one before succeeded, so r ends as the first failure.
    pg::Result r = device->CreateVertexDeclaration(kDecl, &m_Declaration);
    if (pg::Succeeded(r)) r = device->CreateVertexBuffer(sizeof(kCrossSection), pg::USAGE_WRITEONLY, pg::POOL_MANAGED,
                                                         &m_CrossSection);
    void* data = nullptr;
    if (pg::Succeeded(r)) r = m_CrossSection->Lock(0, sizeof(kCrossSection), &data, 0);
    if (pg::Succeeded(r)) {
        std::memcpy(data, kCrossSection, sizeof(kCrossSection));
        m_CrossSection->Unlock();
        r = device->CreateIndexBuffer(sizeof(kIndices), pg::USAGE_WRITEONLY, pg::FMT_INDEX16, pg::POOL_MANAGED,
                                      &m_Indices);
    }
    if (pg::Succeeded(r)) r = m_Indices->Lock(0, sizeof(kIndices), &data, 0);
    if (pg::Succeeded(r)) {
        std::memcpy(data, kIndices, sizeof(kIndices));
        m_Indices->Unlock();
    }
    return r;
}

void WHEELTRACK_SYSTEM::ReleaseDeviceObjects() {
    SafeRelease(m_Declaration);
    SafeRelease(m_CrossSection);
    SafeRelease(m_Indices);
}

WHEEL_TRACK* WHEELTRACK_SYSTEM::AddTrack(const char* textureName, float width, WHEEL_TRACK* track) {
    track->width = width;
    // A width of 0.5 m gives 0.64, and a 256 x 512 texture then divides that by 0.5, giving 1.28
    // repeats per metre.
    track->uScale = width > 0 ? kTextureRepeat / width : 0;
    RESOURCES* resources = RESOURCES::GetInstance();
    track->texture = resources && textureName && *textureName ? resources->GetTexture(textureName, TEXTURE_KIND_2D)
                                                              : nullptr;
    if (track->texture && track->texture->m_Texture && track->texture->m_Texture->GetType() == pg::RTYPE_TEXTURE) {
        pg::SurfaceDesc d;
        if (pg::Succeeded(static_cast<pg::Texture*>(track->texture->m_Texture)->GetLevelDesc(0, &d)) && d.height > 0)
            track->uScale /= float(d.width) / float(d.height);
    }
    track->seed = m_NextSeed++;
    track->Reset();
    pg::Device* device = m_Device ? m_Device : GetDevice();
    if (!device || pg::Failed(device->CreateVertexBuffer(kNodeBufferBytes, pg::USAGE_WRITEONLY, pg::POOL_MANAGED,
                                                         &track->nodes))) {
        // The track stays out of the list but keeps its texture reference, which RemoveTrack
        // releases.
        track->nodes = nullptr;
        return track;
    }
    m_Tracks.push_back(track);
    return track;
}

void WHEELTRACK_SYSTEM::RemoveTrack(WHEEL_TRACK* track) {
    if (!track) return;
    if (track->texture) track->texture->Release();
    track->texture = nullptr;
    SafeRelease(track->nodes);
    VectorRemoveSwap(m_Tracks, track);
}

void WHEELTRACK_SYSTEM::Render(const SCENE* scene, const CAMERA* camera, bool warmUp) {
    pg::Device* dev = m_Device;
    if (!dev || !m_Indices || !m_CrossSection || m_Tracks.empty()) return;
    RESOURCES* resources = RESOURCES::GetInstance();
    const uint32_t key = (scene ? scene->GetLightMode(0) : 0) << 21;
    EFFECT_VARIANT* fx = resources ? resources->GetEffect(nullptr, "Quagmor/WheelTrack", &key) : nullptr;
    if (!fx) return;
    if (camera) camera->SetEffectParameters(fx);
    if (pg::Failed(EFFECT_VARIANT::BeginPass(fx, "Color", 0))) return;
    pg::Effect* e = fx->m_Effect;
    SCOPED_RENDER_STATE blend(dev, pg::RS_ALPHABLENDENABLE, 1);
    // The two factors add up to 2 x source x frame: a source of 0.5 leaves the frame unchanged and
    // 0.25 halves it.
    SCOPED_RENDER_STATE src(dev, pg::RS_SRCBLEND, pg::BLEND_DESTCOLOR);
    SCOPED_RENDER_STATE dst(dev, pg::RS_DESTBLEND, pg::BLEND_SRCCOLOR);
    SCOPED_RENDER_STATE colour(dev, pg::RS_COLORWRITEENABLE,
                               pg::COLORWRITE_RED | pg::COLORWRITE_GREEN | pg::COLORWRITE_BLUE);
    SCOPED_RENDER_STATE zwrite(dev, pg::RS_ZWRITEENABLE, 1);
    dev->SetVertexDeclaration(m_Declaration);
    dev->SetIndices(m_Indices);
    dev->SetStreamSource(0, m_CrossSection, 0, 4);
    dev->SetStreamSourceFreq(1, pg::STREAMSOURCE_INSTANCEDATA | 1u);
    for (WHEEL_TRACK* t : m_Tracks) {
        if (!t->nodes) continue;
        // Behind the intro a track not yet laid is drawn with one node.
        const uint32_t n = std::max(t->dist > 0.01f ? t->count : (t->count > 0 ? t->count - 1 : 0), warmUp ? 1u : 0u);
        // With 5 nodes, a wheel over 1 cm past the last one gives 5 segments, the fifth reaching
        // for the dynamic point; otherwise there are 4.
        if (n == 0) continue;
        const float ws[2] = {t->width, t->uScale * 255};
        // The index byte reaches the shader as a colour channel, divided by 255, so first and
        // count are sent in the same scale.
        const float fn[2] = {float(t->first) / 255, float(t->count) / 255};
        const float dynNormal[4] = {t->dynNormal.x, t->dynNormal.y, t->dynNormal.z, 0};
        SetEffectFloats(e, "g_vWidth_ScaleU", ws, 2);
        SetEffectFloats(e, "g_vFirstNode_NumNodes", fn, 2);
        SetEffectFloats(e, "g_vDynamicNode", &t->dynPos.x, 3);
        SetEffectFloats(e, "g_vDynamicNormal_Alpha", dynNormal, 4);
        SetEffectTexture(e, "g_txTrack", t->texture ? t->texture->m_Texture : nullptr);
        // Parameters changed inside an open pass take effect only after this call.
        e->CommitChanges();
        dev->SetStreamSourceFreq(0, pg::STREAMSOURCE_INDEXEDDATA | n);
        dev->SetStreamSource(1, t->nodes, t->first * sizeof(WHEEL_TRACK_NODE), sizeof(WHEEL_TRACK_NODE));
        dev->DrawIndexedPrimitive(pg::PT_TRIANGLELIST, 0, 0, 8, 0, 6);
    }
    // Left set, the instancing frequencies would carry over into later draws.
    dev->SetStreamSourceFreq(0, 1);
    dev->SetStreamSourceFreq(1, 1);
    EFFECT_VARIANT::EndPass(fx);
}

}  // namespace gravik
