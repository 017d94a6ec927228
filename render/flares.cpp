/*
 * Turns "Flare" XML nodes into scene attachments and draws them as screen-space sprites. A loaded
 * flare enters the system's list through AddToScene, which keeps equal textures next to each
 * other. IssueOcclusionQueries reads back earlier pixel counts, sets m_fVisibility from them and
 * starts new queries. Render scales each sprite's colour by that visibility and gathers quads
 * until the texture changes, when DrawBatch uploads and draws them. The list holds plain pointers
 * and deletes none of them, so a flare has to leave it before it is destroyed.
 */
#include "render/flares.h"

#include <algorithm>
#include <cmath>
#include <pugixml.hpp>

#include "engine/gravik.h"
#include "engine/log.h"
#include "engine/resources.h"
#include "engine/xml.h"
#include "platform/gfx/device.h"
#include "render/camera.h"
#include "render/effect_key.h"
#include "render/effect_variant.h"
#include "render/light.h"

namespace gravik {

namespace {

constexpr float kDegreesToRadians = 0.017453292f;
// A flare larger than a house is no lamp's glow.
constexpr float kMaxFlareSize = 100.0f;  ///< (m)
// Sprites stretched further than this are lines.
constexpr float kMinFlareAspect = 0.001f, kMaxFlareAspect = 1000.0f;

// Looked up anew on each call, and null without a resource manager. Callers then skip the draw but
// still do their bookkeeping.
EFFECT_VARIANT* FlareEffect() {
    RESOURCES* r = RESOURCES::GetInstance();
    const uint32_t key = 0;
    return r ? r->GetEffect(nullptr, "Flares", &key) : nullptr;
}

// A null texture clears the parameter, which DrawBatch relies on after drawing.
void SetFlareTexture(EFFECT_VARIANT* fx, pg::BaseTexture* texture) {
    if (!fx || !fx->m_Effect) return;
    if (pg::Handle h = fx->m_Effect->GetParameterByName(nullptr, "g_txFlare")) fx->m_Effect->SetTexture(h, texture);
}

// Rounds to the nearest step: 0.5 gives 127.5 + 0.5, so 128. The clamps come first because
// converting an out-of-range float to uint8_t is undefined.
uint8_t ToByte(float c) {
    if (c >= 1.0f) return 255;
    if (c <= 0.0f) return 0;
    return uint8_t(c * 255.0f + 0.5f);
}

}  // namespace

// ---- flare

bool FLARE::ReadDesc(const pugi::xml_node& node, FLARE_DESC* desc) {
    desc->Offset = XmlClassVec3(node, "Offset", desc->Offset, kMaxClassOffset);
    desc->AspectRatio = XmlClassFloat(node, "AspectRatio", 1.0f, kMinFlareAspect, kMaxFlareAspect);
    desc->Color = XmlReadColor(node, "Color", pm::Color(0, 0, 0, 1), true);
    if (!XmlReadClassFloat(node, "Size", 0.0f, 0, kMaxFlareSize, desc->Size, true, true)) return false;
    // Below zero: no size of its own by day.
    desc->SizeAtDay = XmlClassFloat(node, "SizeAtDay", -1.0f, -kMaxFlareSize, kMaxFlareSize);
    const pm::Color& c = desc->Color;
    // Opaque black is also the fallback for a missing Color, so both are refused: under additive
    // blending such a sprite would add nothing.
    if ((c.r == 0 && c.g == 0 && c.b == 0 && c.a == 1) || desc->Size < 0.0001f) return false;
    if (c.a != 1.0f) XmlReportError(node, "| Flare color's alpha ignored");
    desc->QueryScale = 0.1f;
    desc->OcclusionOffset = XmlClassFloat(node, "OcclusionOffset", -0.06f, -kMaxClassOffset, kMaxClassOffset);
    desc->Direction = pm::Vec3Normalize(XmlClassVec3(node, "Direction", pm::Vec3(0, 1, 0), kMaxClassAxis));
    desc->AttenStart = XmlClassFloat(node, "AttenStart", 0.0f, 0, kMaxLightReach);
    const float end = XmlClassFloat(node, "AttenEnd", 0.0f, 0, kMaxLightReach);
    // Zero means no fade with distance, and it stays zero when AttenEnd is missing or too close to
    // AttenStart. Otherwise the inverse is kept so that the fade is a multiplication: a start of
    // 50 and an end of 150 give 0.01.
    desc->AttenInvRange = 0.0f;
    if (end == 0.0f) {
        if (desc->AttenStart != 0.0f) XmlReportError(node, "| Ignoring AttenStart because of missing AttenEnd");
    } else if (end < desc->AttenStart + 0.0001f) {
        // A range at or below zero would turn the fade into a brightening or a division by zero.
        XmlReportError(node, "| Incorrect AttenEnd = %.2f (AttenStart = %.2f)", double(end), double(desc->AttenStart));
    } else {
        desc->AttenInvRange = 1.0f / (end - desc->AttenStart);
    }
    // Half the width of the cone it shines into, in degrees; 0 shines all round.
    desc->DirectionAngle = XmlClassFloat(node, "DirectionAngle", 0.0f, 0, 180) * kDegreesToRadians;
    // Every refusal above returns before this point. On success the caller owns the reference in
    // desc->Texture and has to release it, as Load does.
    if (const char* texture = XmlReadString(node, "Texture", nullptr, false)) {
        if (RESOURCES* r = RESOURCES::GetInstance()) desc->Texture = r->GetTexture(texture, TEXTURE_KIND_2D);
    }
    return true;
}

// The flare takes its own texture reference, given back in the destructor. The reference held by
// desc stays with the caller.
FLARE::FLARE(const FLARE_DESC& desc, pg::Device* device) : m_Query(device), m_Desc(desc) {
    if (m_Desc.Texture) m_Desc.Texture->AddRef();
}

// Offset and Direction are relative to the parent, so they are first stored as if they were final,
// read back as a matrix and then multiplied by the parent's. Vectors are rows here, hence local
// stands on the left. Afterwards m_vPos and m_vDir are transformed, while m_Desc still holds the
// local values.
FLARE* FLARE::Create(const FLARE_DESC& desc, const pm::Matrix& matrix, pg::Device* device) {
    FLARE* flare = new FLARE(desc, device);
    flare->m_vPos = desc.Offset;
    flare->m_vDir = desc.Direction;
    pm::Matrix local;
    flare->GetTransform(&local);
    flare->SetTransform(local * matrix);
    return flare;
}

FLARE* FLARE::Load(const pugi::xml_node& node) {
    FLARE_DESC desc;
    if (!ReadDesc(node, &desc)) {
        XmlReportError(node, "| Cant load flare");
        if (desc.Texture) desc.Texture->Release();
        return nullptr;
    }
    FLARE* flare = Create(desc, pm::MatrixIdentity());
    if (desc.Texture) desc.Texture->Release();
    return flare;
}

FLARE::~FLARE() {
    Detach();
    if (m_Desc.Texture) m_Desc.Texture->Release();
}

// The transpose of a look-at rotation is its inverse, which puts the flare's axes into the rows.
// The third row is then written from the direction itself and the fourth from the position, the
// two rows SetTransform reads, so both survive a round trip, the direction normalised.
void FLARE::GetTransform(pm::Matrix* out) const {
    const pm::Vec3 d = pm::Vec3Normalize(m_vDir);
    pm::Matrix look;
    MatrixLookAt(&look, {0, 0, 0}, d, {0, 1, 0});
    pm::Matrix m = pm::MatrixTranspose(look);
    m._31 = d.x;
    m._32 = d.y;
    m._33 = d.z;
    m._14 = m._24 = m._34 = 0.0f;
    m._41 = m_vPos.x;
    m._42 = m_vPos.y;
    m._43 = m_vPos.z;
    m._44 = 1.0f;
    *out = m;
}

// Any scale in world stays in m_vDir, so code that needs a unit direction normalises it first, as
// GetTransform and ComputeSpriteColor do.
void FLARE::SetTransform(const pm::Matrix& world) {
    m_vPos = {world._41, world._42, world._43};
    m_vDir = {world._31, world._32, world._33};
}

// Without a flare system the flare is simply not registered. There is no test for duplicates:
// adding a flare twice lists it twice.
void FLARE::AddToScene(SCENE*) {
    FLARE_SYSTEM* system = FLARE_SYSTEM::GetInstance();
    if (!system) return;
    system->m_Flares.push_back(this);
    // Equal textures become neighbours, so Render needs one batch for each. std::greater gives a
    // total order even for unrelated pointers, which a plain comparison does not promise.
    std::stable_sort(system->m_Flares.begin(), system->m_Flares.end(), [](const FLARE* a, const FLARE* b) {
        return std::greater<const void*>()(a->m_Desc.Texture, b->m_Desc.Texture);
    });
}

// Render compares neighbouring textures instead of trusting the sort, so a disturbed order costs
// extra batches but draws the same sprites.
void FLARE::RemoveFromScene(SCENE*) {
    if (FLARE_SYSTEM* system = FLARE_SYSTEM::GetInstance()) VectorRemoveSwap(system->m_Flares, this);
}

namespace {

// Hands on the result of Load, including null for a refused description.
class FLARE_XML_FACTORY : public MODEL_ATTACHMENT_FACTORY {
public:
    const char* GetClassName() const override { return "Flare"; }
    MODEL_ATTACHMENT* Create(const pugi::xml_node& node) override { return FLARE::Load(node); }
};

FLARE_XML_FACTORY s_FlareFactory;

}  // namespace

// ---- flare system

FLARE_SYSTEM::FLARE_SYSTEM(pg::Device* device) : m_Device(device) {}

FLARE_SYSTEM::~FLARE_SYSTEM() {
    OnLostDevice();
    ReleaseTextures();
}

pg::Device* FLARE_SYSTEM::Device() const { return m_Device ? m_Device : GetDevice(); }

// No buffer is made here; DrawBatch creates one when it first needs it. A null device keeps the
// current one.
int32_t FLARE_SYSTEM::OnResetDevice(DEVICE* device, const papp::BackBufferDesc&) {
    if (device) m_Device = device;
    return pg::kOk;
}

// A default-pool buffer has to be released before the device can be reset. The zero capacity makes
// the next DrawBatch create another, and DrawBatch itself calls this to replace a buffer that is
// too small.
void FLARE_SYSTEM::OnLostDevice() {
    if (m_VertexBuffer) m_VertexBuffer->Release();
    m_VertexBuffer = nullptr;
    m_VertexBufferCapacity = 0;
}

// Releasing first lets this be called repeatedly without leaking a reference.
void FLARE_SYSTEM::LoadTextures() {
    ReleaseTextures();
    if (RESOURCES* r = RESOURCES::GetInstance())
        m_DefaultTexture = r->GetTexture("sfx/flare_simple__d_uncmp.tga", TEXTURE_KIND_2D);
}

void FLARE_SYSTEM::ReleaseTextures() {
    if (m_DefaultTexture) m_DefaultTexture->Release();
    m_DefaultTexture = nullptr;
}

void FLARE_SYSTEM::BackBufferSize(float* width, float* height) const {
    *width = *height = 0.0f;
    pg::Device* device = Device();
    if (!device) return;
    *width = float(device->GetParams().width);
    *height = float(device->GetParams().height);
}

float FLARE_SYSTEM::ComputeScreenSize(const FLARE* flare, const CAMERA* camera, float width, float height,
                                      float* distance) const {
    float s = flare->m_Desc.Size;
    // Blends linearly by the day factor: Size 2, SizeAtDay 0.5 and a factor of 0.75 give 0.5 +
    // 0.375 = 0.875. A negative SizeAtDay keeps Size at all hours.
    if (flare->m_Desc.SizeAtDay >= 0.0f) s = flare->m_Desc.Size * (1.0f - m_DayFactor) + flare->m_Desc.SizeAtDay * m_DayFactor;
    const float d = pm::Vec3Length(flare->m_vPos - camera->GetEye());
    if (distance) *distance = d;
    // The shorter side of the back buffer sets the scale. With height 1080, _22 = 1.5, a size of
    // 0.5 and distance 10 the result is 81, which Render uses as half the sprite's height. A flare
    // exactly at the eye gets 0, which BuildScreenQuad refuses.
    const float scale = height > width ? camera->m_Projection._11 * width : camera->m_Projection._22 * height;
    return d > 0.0f ? scale * s / d : 0.0f;
}

// c is half the height in pixels, and a stretches only the width. On false the vertices are left
// untouched, so the caller can reuse the slots.
bool FLARE_SYSTEM::BuildScreenQuad(FLARE_VERTEX* v, const CAMERA* camera, const pm::Vec3& position, float c,
                                   float a, uint32_t color, float W, float H) {
    if (c < 1.0f) return false;
    const pm::Vec4 h = pm::Vec3Transform(position, camera->GetViewProjection());
    if (h.w == 0.0f) return false;
    const pm::Vec3 p{h.x / h.w, h.y / h.w, h.z / h.w};
    // Maps -1..1 to pixels, with y flipped because screen rows count downwards: at W = 800 an x of
    // 0.5 lands on 600.
    const float sx = (p.x + 1.0f) * 0.5f * W;
    const float sy = (1.0f - p.y) * 0.5f * H;
    // The depth test is written as a negated "inside", so a NaN depth is refused too. The vertices
    // are already in screen space with rhw 1, so no later transform would clip them by depth.
    if (sx + c < 0 || W < sx - c || sy + c < 0 || H < sy - c || !(p.z > 0.0f && p.z < 1.0f)) return false;
    const float ca = c * a;
    const FLARE_VERTEX quad[6] = {
        {sx - ca, sy - c, p.z, 1, color, 0, 0}, {sx + ca, sy - c, p.z, 1, color, 1, 0},
        {sx + ca, sy + c, p.z, 1, color, 1, 1}, {sx + ca, sy + c, p.z, 1, color, 1, 1},
        {sx - ca, sy + c, p.z, 1, color, 0, 1}, {sx - ca, sy - c, p.z, 1, color, 0, 0},
    };
    std::copy(quad, quad + 6, v);
    return true;
}

// size is both input and output: the cone shrinks it, so callers have to build the quad after this
// call.
uint32_t FLARE_SYSTEM::ComputeSpriteColor(const FLARE* flare, const CAMERA* camera, float d, float* size) {
    const FLARE_DESC& desc = flare->m_Desc;
    float r = desc.Color.r * flare->m_fVisibility, g = desc.Color.g * flare->m_fVisibility,
          b = desc.Color.b * flare->m_fVisibility;
    if (desc.DirectionAngle != 0.0f) {
        const pm::Vec3 view{camera->m_View._13, camera->m_View._23, camera->m_View._33};
        // The angle is taken against the reversed look direction, not the line to the flare, so it
        // changes as the camera turns. The clamp keeps rounding errors from making acos return
        // NaN.
        const float cosine = std::clamp(pm::Vec3Dot(pm::Vec3Normalize(flare->m_vDir), pm::Vec3Normalize(-view)), -1.0f, 1.0f);
        const float t = std::clamp(std::acos(cosine) / desc.DirectionAngle, 0.0f, 1.0f);
        // Falls off with the square: at 30 degrees in a 60 degree cone t is 0.5, leaving 0.75 of
        // the colour and 0.875 of the size. At the edge the colour is zero.
        const float w = 1.0f - t * t;
        *size *= 0.5f + 0.5f * w;
        r *= w;
        g *= w;
        b *= w;
    }
    if (desc.AttenInvRange != 0.0f && d > desc.AttenStart) {
        const float f = std::min(1.0f, (d - desc.AttenStart) * desc.AttenInvRange);
        r *= 1.0f - f;
        g *= 1.0f - f;
        b *= 1.0f - f;
    }
    // Alpha is fixed at 255 because the blend multiplies by source alpha; all fading is already in
    // the colour channels.
    return 0xFF000000u | uint32_t(ToByte(r)) << 16 | uint32_t(ToByte(g)) << 8 | uint32_t(ToByte(b));
}

namespace {

// Behind the intro the flares' draws go ten metres ahead of the camera (its
// view's third column is the look direction), where they are sure to show.
pm::Vec3 WarmUpPoint(const CAMERA* camera) {
    const pm::Matrix& v = camera->m_View;
    return camera->GetEye() + pm::Vec3(v._13, v._23, v._33) * 10.0f;
}

}  // namespace

// Colour and depth writes are off, so the quads leave no trace but their pixel count. The depth
// test is left as the caller set it, and the count tells of occlusion only if the depth buffer
// already holds the scene.
void FLARE_SYSTEM::IssueOcclusionQueries(const CAMERA* camera, bool warmUp) {
    pg::Device* device = Device();
    EFFECT_VARIANT* fx = FlareEffect();
    if (!device || !camera) return;
    float W, H;
    BackBufferSize(&W, &H);
    SCOPED_RENDER_STATE zwrite(device, pg::RS_ZWRITEENABLE, 0);
    SCOPED_RENDER_STATE colorWrite(device, pg::RS_COLORWRITEENABLE, 0);
    device->SetFVF(pg::FVF_XYZRHW | pg::FVF_DIFFUSE | pg::FVF_TEX1);
    if (warmUp && fx) {
        FLARE_VERTEX quad[6];
        OCCLUSION_QUERY query(device);
        if (BuildScreenQuad(quad, camera, WarmUpPoint(camera), 2.0f, 1.0f, 0, W, H)) {
            query.Begin();
            if (pg::Succeeded(EFFECT_VARIANT::BeginPass(fx, "Query", 0))) {
                device->DrawPrimitiveUP(pg::PT_TRIANGLELIST, 2, quad, sizeof(FLARE_VERTEX));
                EFFECT_VARIANT::EndPass(fx);
            }
            query.End();
        }
    }
    const pm::Vec3 eye = camera->GetEye();
    for (FLARE* flare : m_Flares) {
        // The old result is read before Begin can start a new measurement. A count of ten times
        // the expected pixels or more is not taken as a measurement, and the last visibility
        // stays. With 16 expected, 8 give 0.5 and 20 are clamped to 1. Zero expected pixels mean
        // nothing is awaited.
        const uint32_t count = flare->m_Query.GetResult();
        if (flare->m_ExpectedPixels > 0 && uint64_t(count) < uint64_t(flare->m_ExpectedPixels) * 10u) {
            flare->m_fVisibility = std::clamp(float(count) / float(flare->m_ExpectedPixels), 0.0f, 1.0f);
            flare->m_ExpectedPixels = 0;
        }
        if (!flare->m_Query.IsReady()) continue;
        // A negative offset moves the test point towards the eye, so that a surface right at the
        // flare does not hide it.
        const pm::Vec3 position =
            flare->m_vPos + pm::Vec3Normalize(flare->m_vPos - eye) * flare->m_Desc.OcclusionOffset;
        // At least 2 pixels, so a distant flare still has something to count. A screen size of 81
        // and a scale of 0.1 give 8.1, hence a side of 16 and 256 expected pixels.
        const float half = std::max(2.0f, ComputeScreenSize(flare, camera, W, H, nullptr) * flare->m_Desc.QueryScale);
        FLARE_VERTEX quad[6];
        if (BuildScreenQuad(quad, camera, position, half, 1.0f, 0, W, H)) {
            // The quad is 2 x half on each side: that many pixels show when nothing hides it.
            const uint32_t side = uint32_t(2.0f * half);
            flare->m_ExpectedPixels = side * side;
            flare->m_Query.Begin();
            if (fx && pg::Succeeded(EFFECT_VARIANT::BeginPass(fx, "Query", 0))) {
                device->DrawPrimitiveUP(pg::PT_TRIANGLELIST, 2, quad, sizeof(FLARE_VERTEX));
                EFFECT_VARIANT::EndPass(fx);
            }
            flare->m_Query.End();
        } else {
            // Out of view counts as dark at once, so a flare coming back into view stays dark
            // until a new query has been read.
            flare->m_ExpectedPixels = 0;
            flare->m_fVisibility = 0.0f;
        }
    }
}

void FLARE_SYSTEM::DrawBatch(RESOURCE_TEXTURE* texture) {
    if (m_VertexCount == 0) return;
    pg::Device* device = Device();
    // The buffer grows to the size of the largest batch so far and is kept. If creation fails the
    // batch is dropped, so its vertices cannot end up under the next texture.
    if (!m_VertexBuffer || m_VertexBufferCapacity < m_VertexCount) {
        OnLostDevice();
        if (pg::Failed(device->CreateVertexBuffer(m_VertexCount * sizeof(FLARE_VERTEX),
                                                  pg::USAGE_DYNAMIC | pg::USAGE_WRITEONLY, pg::POOL_DEFAULT,
                                                  &m_VertexBuffer))) {
            m_VertexBuffer = nullptr;
            m_VertexCount = 0;
            return;
        }
        m_VertexBufferCapacity = m_VertexCount;
    }
    void* data = nullptr;
    // Discarding gives fresh memory, so one buffer serves several batches in a frame without
    // waiting for earlier draws.
    if (pg::Succeeded(m_VertexBuffer->Lock(0, m_VertexCount * sizeof(FLARE_VERTEX), &data, pg::LOCK_DISCARD))) {
        std::copy(m_Vertices.begin(), m_Vertices.begin() + m_VertexCount, static_cast<FLARE_VERTEX*>(data));
        m_VertexBuffer->Unlock();
        SCOPED_RENDER_STATE blend(device, pg::RS_ALPHABLENDENABLE, 1);
        SCOPED_RENDER_STATE src(device, pg::RS_SRCBLEND, pg::BLEND_SRCALPHA);
        SCOPED_RENDER_STATE dst(device, pg::RS_DESTBLEND, pg::BLEND_ONE);
        // No depth test: occlusion is already in the colour, and nearby geometry would otherwise
        // cut into the sprite.
        SCOPED_RENDER_STATE z(device, pg::RS_ZENABLE, 0);
        EFFECT_VARIANT* fx = FlareEffect();
        pg::BaseTexture* t = texture ? texture->m_Texture : m_DefaultTexture ? m_DefaultTexture->m_Texture : nullptr;
        SetFlareTexture(fx, t);
        device->SetFVF(pg::FVF_XYZRHW | pg::FVF_DIFFUSE | pg::FVF_TEX1);
        device->SetStreamSource(0, m_VertexBuffer, 0, sizeof(FLARE_VERTEX));
        if (fx && pg::Succeeded(EFFECT_VARIANT::BeginPass(fx, "Color", 0))) {
            device->DrawPrimitive(pg::PT_TRIANGLELIST, 0, m_VertexCount / 3);
            EFFECT_VARIANT::EndPass(fx);
        }
        SetFlareTexture(fx, nullptr);
    }
    m_VertexCount = 0;
}

void FLARE_SYSTEM::Render(const CAMERA* camera, bool warmUp) {
    if (!Device() || !camera) return;
    float W, H;
    BackBufferSize(&W, &H);
    const pm::Vec3 ahead = WarmUpPoint(camera);
    RESOURCE_TEXTURE* batchTexture = m_Flares.empty() ? nullptr : m_Flares[0]->m_Desc.Texture;
    // Runs one step past the end so that the last batch is flushed as well. For textures A, A, B,
    // A is drawn at i = 2 and B at i = 3.
    for (size_t i = 0; i <= m_Flares.size(); ++i) {
        FLARE* flare = i < m_Flares.size() ? m_Flares[i] : nullptr;
        if (!flare || flare->m_Desc.Texture != batchTexture) {
            DrawBatch(batchTexture);
            if (flare) batchTexture = flare->m_Desc.Texture;
        }
        // Tested after the texture change, so a hidden flare still moves the batch on; an empty
        // batch returns at once from DrawBatch.
        if (!flare || (flare->m_fVisibility <= 0.001f && !warmUp)) continue;
        // Room is made before the quad is written. m_VertexCount advances only on success, so a
        // refused quad's slots are used by the next flare.
        if (m_Vertices.size() < m_VertexCount + 6) m_Vertices.resize(m_VertexCount + 6);
        float d = 0.0f;
        float size = ComputeScreenSize(flare, camera, W, H, &d);
        const uint32_t color = ComputeSpriteColor(flare, camera, d, &size);
        if (warmUp ? BuildScreenQuad(&m_Vertices[m_VertexCount], camera, ahead, 2.0f, 1.0f, color, W, H)
                   : BuildScreenQuad(&m_Vertices[m_VertexCount], camera, flare->m_vPos, size,
                                     flare->m_Desc.AspectRatio, color, W, H))
            m_VertexCount += 6;
    }
}

}  // namespace gravik
