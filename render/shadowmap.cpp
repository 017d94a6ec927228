/*
 * Keeps a depth map drawn from a directional light's orthographic camera and hands it to effects
 * that draw shadow receivers. FitToAABB aims and sizes the camera, Render draws the queue's
 * casters into the texture, and SetEffectParameters passes on the texture with a matching matrix.
 * KeepsLastDrawing compares camera and casters with those Render stored, and can spare a redraw.
 * g_HardwarePcf decides in both CreateRenderTarget and Render whether depth lies in a depth
 * texture or a float colour texture, so it has to stay the same between the two. Targets are
 * released on device loss and rebuilt on reset.
 */
#include "render/shadowmap.h"

#include <algorithm>
#include <cmath>

#include "engine/gravik.h"
#include "engine/log.h"
#include "engine/resources.h"
#include "platform/app/app.h"
#include "platform/gfx/device.h"
#include "render/device_utils.h"
#include "render/effect_variant.h"
#include "render/render_queue.h"

namespace gravik {

namespace {

bool AppRenderTargetFormatSupported(uint32_t format) {
    return papp::CheckFormat(papp::FormatUse::RenderTarget, format);
}

// Parameter indices passed to the EFFECT_VARIANT setters; they have to agree with the parameter
// order the variants use.
constexpr uint32_t kEffectIndexSMParams = 4, kEffectIndexSMViewProj = 5, kEffectIndexFillValue = 23;

}  // namespace

// CreateRenderTarget asks through this pointer, so replacing the function changes which float
// format it picks.
FORMAT_SUPPORT_FUNCTION g_RenderTargetFormatSupported = AppRenderTargetFormatSupported;

// The camera starts at the origin facing along the light, because FitToAABB takes its direction
// from the current view. A null device is accepted: GetDevice() is then asked at each use.
SHADOWMAP::SHADOWMAP(const pm::Vec3& direction, float zNear, float zFar, float width, float height,
                     pg::Device* device)
    : m_Device(device) {
    const pm::Vec3 eye{0, 0, 0};
    LookAt(eye, eye + direction, {0, 1, 0});
    SetOrthographic(width, height, zNear, zFar);
    CreateRenderTarget();
}

SHADOWMAP::~SHADOWMAP() { ReleaseTargets(); }

// A null device keeps the one already held.
int32_t SHADOWMAP::OnResetDevice(DEVICE* device, const papp::BackBufferDesc&) {
    if (device) m_Device = device;
    return CreateRenderTarget();
}

void SHADOWMAP::OnLostDevice() { ReleaseTargets(); }

// Default-pool resources can't survive a device reset, so they go here. The drawn flag falls with
// them, since a new texture holds none of the old depths, and the cleared m_Texture lets
// CreateRenderTarget build again.
void SHADOWMAP::ReleaseTargets() {
    m_Drawn = false;
    SafeRelease(m_ColorSurface);
    SafeRelease(m_Texture);
    SafeRelease(m_DepthSurface);
}

int32_t SHADOWMAP::CreateRenderTarget() {
    if (m_Texture) return pg::kOk;
    pg::Device* device = m_Device ? m_Device : GetDevice();
    if (!device) return pg::kFail;
    pg::Result r;
    if (g_HardwarePcf) {
        Log("Info,System| Creating SM RT (%d x %d) hardware PCF", int(m_Size), int(m_Size));
        // With hardware PCF the depth texture is what gets sampled; the colour surface is only
        // there to be bound beside it, so the null format will do where available.
        r = device->CreateRenderTarget(m_Size, m_Size, g_NullRenderTarget ? pg::FMT_NULL : pg::FMT_A8R8G8B8,
                                       &m_ColorSurface);
        if (pg::Succeeded(r))
            r = device->CreateTexture(m_Size, m_Size, 1, pg::USAGE_DEPTHSTENCIL, pg::FMT_D24X8, pg::POOL_DEFAULT,
                                      &m_Texture);
    } else {
        pg::Format format = pg::FMT_R16F;
        if (!g_RenderTargetFormatSupported(pg::FMT_R16F)) {
            if (!g_RenderTargetFormatSupported(pg::FMT_R32F)) {
                Log("Info,System| Cant create shadowmap : D3DFMT_R16F and D3DFMT_R32F not supported");
                // This reports success with no texture made: callers that need a map must test
                // m_Texture, as Render and KeepsLastDrawing do.
                return pg::kOk;
            }
            format = pg::FMT_R32F;
        }
        Log("Info,System| Creating SM RT (%d x %d) %s", int(m_Size), int(m_Size), papp::FormatName(format));
        r = device->CreateTexture(m_Size, m_Size, 1, pg::USAGE_RENDERTARGET, format, pg::POOL_DEFAULT, &m_Texture);
        if (pg::Succeeded(r)) {
            pg::Format depth = device->GetParams().depthStencilFormat;
            if (depth == pg::FMT_UNKNOWN) depth = pg::FMT_D24S8;
            r = device->CreateDepthStencilSurface(m_Size, m_Size, depth, &m_DepthSurface);
        }
    }
    // Half a map would be taken for a whole one: keep both or neither.
    if (pg::Failed(r)) {
        Log("System| Cant create shadowmap surfaces (%d x %d)", int(m_Size), int(m_Size));
        ReleaseTargets();
    }
    return r;
}

// Keeps the light's direction and centres the view on the box, so the extents are symmetric about
// the view axis and width and height alone describe them. With light along +z, a box from (0,0,0)
// to (4,2,6) spans x -2..2 and y -1..1 in view space, giving a 4 by 2 projection.
void SHADOWMAP::FitToAABB(const AABB& box) {
    const pm::Vec3 d = GetViewDirection();
    const pm::Vec3 c = (box.m_Min + box.m_Max) * 0.5f;
    const pm::Vec3 eye = c - d * kFitDistance;
    LookAt(eye, eye + d, {0, 1, 0});
    float minX = pm::kFloatMax, minY = pm::kFloatMax, maxX = -pm::kFloatMax, maxY = -pm::kFloatMax;
    for (int i = 0; i < 8; ++i) {
        // The bits of i pick the corner: 5 is binary 101, so max x, min y, max z.
        const pm::Vec3 corner{(i & 1) ? box.m_Max.x : box.m_Min.x, (i & 2) ? box.m_Max.y : box.m_Min.y,
                              (i & 4) ? box.m_Max.z : box.m_Min.z};
        const pm::Vec3 v = pm::Vec3TransformCoord(corner, m_View);
        minX = std::min(minX, v.x);
        maxX = std::max(maxX, v.x);
        minY = std::min(minY, v.y);
        maxY = std::max(maxY, v.y);
    }
    SetOrthographic(maxX - minX, maxY - minY, kFitNear, kFitFar);
}

// Moving the eye along the light by kDepthOffset takes that much off a receiver's view depth,
// which keeps surfaces from shadowing themselves. The offset must stay below 1, or the eye would
// reach or pass its target.
pm::Matrix SHADOWMAP::ReceiverViewProjection() const {
    const pm::Vec3 eye = GetEye();
    const pm::Vec3 d = GetViewDirection();
    pm::Matrix view;
    MatrixLookAt(&view, eye + d * kDepthOffset, eye + d, {0, 1, 0});
    return view * m_Projection;
}

// A box is rejected only if all eight corners lie beyond the same side. Corners with x from 1.2 to
// 1.5 fail, while 0.9 to 1.2 still reaches. below[2] isn't tested, so a box in front of the near
// plane counts as reaching.
bool SHADOWMAP::Reaches(const AABB& box, const pm::Matrix& viewProj) {
    // Wholly past one side of the map (a little margin for rounding), or wholly beyond its depth.
    bool below[3] = {true, true, true}, above[3] = {true, true, true};
    for (int k = 0; k < 8; ++k) {
        const pm::Vec3 corner((k & 1) ? box.m_Max.x : box.m_Min.x, (k & 2) ? box.m_Max.y : box.m_Min.y,
                              (k & 4) ? box.m_Max.z : box.m_Min.z);
        const pm::Vec4 p = pm::Vec4Transform({corner.x, corner.y, corner.z, 1}, viewProj);
        const float c[3] = {p.x / p.w, p.y / p.w, p.z / p.w};
        for (int a = 0; a < 2; ++a) {
            below[a] = below[a] && c[a] < -1.001f;
            above[a] = above[a] && c[a] > 1.001f;
        }
        above[2] = above[2] && c[2] > 1.001f;
    }
    return !(below[0] || above[0] || below[1] || above[1] || above[2]);
}

void SHADOWMAP::SetEffectParameters(EFFECT_VARIANT* variant) const {
    const float size = float(m_Size);
    const float params[4] = {size, size, 1.0f / size, 1.0f / size};
    EFFECT_VARIANT::SetFloatArray(variant, kEffectIndexSMParams, params, 4);
    const pm::Matrix viewProj = ReceiverViewProjection();
    EFFECT_VARIANT::SetFloatArray(variant, kEffectIndexSMViewProj, &viewProj._11, 16);
    EFFECT_VARIANT::SetTexture(variant, EPI_g_txShadowmap, m_Texture);
}

// Flattens what the queue would draw into bytes, so two queues can be compared with one vector
// comparison. Resources go in as addresses, and the order of items counts too.
std::vector<uint8_t> SHADOWMAP::Casters(const RENDER_QUEUE& queue) {
    std::vector<uint8_t> bytes;
    auto add = [&bytes](const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    };
    for (uint32_t i = 0; i < queue.m_ItemCount; ++i) {
        const RENDER_ITEM& item = queue.m_Items[i];
        const void* what[] = {item.effect, item.technique, item.material, item.vertexDeclaration,
                              item.indexBuffer, item.vertexBuffer, item.instanceBuffer};
        add(what, sizeof(what));
        add(&item.stride, sizeof(item.stride));
        add(&item.vertexMode, sizeof(item.vertexMode));
        add(&item.layer, sizeof(item.layer));
        for (uint16_t c = 0; c < item.drawCallCount; ++c) add(&queue.m_DrawCalls[item.firstDrawCall + c], sizeof(DRAW_CALL));
        for (uint16_t b = 0; b < item.instanceBatchCount; ++b)
            add(&queue.m_InstanceBatches[item.firstInstanceBatch + b], sizeof(INSTANCE_BATCH));
        for (uint8_t m = 0; m < item.matrixCount; ++m) add(&queue.m_Matrices[item.firstMatrix + m], sizeof(pm::Matrix));
    }
    return bytes;
}

// On success the camera goes back to the drawn one, so that the receiver matrix fits the depths
// already in the texture.
bool SHADOWMAP::KeepsLastDrawing(const RENDER_QUEUE& queue) {
    if (!m_Drawn || !m_Texture) return false;
    const CAMERA& drawn = m_DrawnCamera;
    const pm::Vec3 d = GetViewDirection();
    const pm::Vec3 drawnDir{drawn.m_View._13, drawn.m_View._23, drawn.m_View._33};
    // The fit puts the box's centre kFitDistance ahead of the eye.
    const pm::Vec3 centre = GetEye() + d * kFitDistance, drawnCentre = drawn.GetEye() + drawnDir * kFitDistance;
    // Turning the light changes the fitted size a little: the kept camera still holds the same casters.
    auto near = [](float a, float b) { return std::abs(a - b) <= 0.05f * std::max(std::abs(a), std::abs(b)); };
    const bool still = pm::Vec3Dot(d, drawnDir) >= std::cos(kStillAngle) &&
                       pm::Vec3Length(centre - drawnCentre) < kStillDistance && near(m_OrthoWidth, drawn.m_OrthoWidth) &&
                       near(m_OrthoHeight, drawn.m_OrthoHeight) && m_Near == drawn.m_Near && m_Far == drawn.m_Far;
    // The caster bytes are built last, only once the cheaper camera tests have passed.
    if (!still || Casters(queue) != m_DrawnCasters) return false;
    static_cast<CAMERA&>(*this) = drawn;
    return true;
}

void SHADOWMAP::Render(RENDER_QUEUE* queue) {
    pg::Device* device = m_Device ? m_Device : GetDevice();
    if (!device || !m_Texture) return;
    m_Drawn = true;
    // Copies just the CAMERA part, which KeepsLastDrawing compares with and may restore.
    m_DrawnCamera = *this;
    m_DrawnCasters = queue ? Casters(*queue) : std::vector<uint8_t>();
    ++m_DrawCount;
    pg::Surface* oldTarget = nullptr;
    pg::Surface* oldDepth = nullptr;
    if (pg::Failed(device->GetRenderTarget(0, &oldTarget)) || !oldTarget) return;
    if (pg::Failed(device->GetDepthStencilSurface(&oldDepth)) || !oldDepth) {
        oldTarget->Release();
        return;
    }
    pg::Surface* level = nullptr;
    m_Texture->GetSurfaceLevel(0, &level);
    if (g_HardwarePcf) {
        device->SetRenderTarget(0, m_ColorSurface);
        device->SetDepthStencilSurface(level);
        device->SetRenderState(pg::RS_COLORWRITEENABLE, 0);
    } else {
        device->SetRenderTarget(0, level);
        device->SetDepthStencilSurface(m_DepthSurface);
    }
    // Only depth is cleared here; the float colour texture gets its far value from the quad below.
    device->Clear(0, nullptr, pg::CLEAR_ZBUFFER, 0, 1.0f, 0);
    if (!g_HardwarePcf) {
        RESOURCES* resources = RESOURCES::GetInstance();
        EFFECT_VARIANT* fx = resources ? resources->GetScreenEffects() : nullptr;
        if (fx) {
            uint32_t zEnable = 0;
            device->GetRenderState(pg::RS_ZENABLE, &zEnable);
            // With the depth test off the quad covers every texel and leaves the cleared depth at
            // 1.
            device->SetRenderState(pg::RS_ZENABLE, 0);
            EFFECT_VARIANT::SetFloat(fx, kEffectIndexFillValue, m_Far);
            if (pg::Succeeded(EFFECT_VARIANT::BeginPass(fx, "Clear", 0))) {
                DrawFullScreenQuad({0, 0}, {1, 1});
                EFFECT_VARIANT::EndPass(fx);
            }
            device->SetRenderState(pg::RS_ZENABLE, zEnable);
        }
    }
    pg::Viewport old;
    device->GetViewport(&old);
    // Casters stay off a one-texel border, which keeps its cleared far value, so lookups clamped
    // to the edge don't smear a caster outwards. A 1024 map is drawn from 1 with width 1022; sizes
    // of 2 or less give 0.
    pg::Viewport inner = old;
    inner.x += 1;
    inner.y += 1;
    inner.width = old.width > 2 ? old.width - 2 : 0;
    inner.height = old.height > 2 ? old.height - 2 : 0;
    device->SetViewport(inner);
    if (queue) queue->Render(RENDER_PASS_ZFILL, this, 0, -126, 127);
    device->SetViewport(old);
    device->SetRenderTarget(0, oldTarget);
    device->SetDepthStencilSurface(oldDepth);
    oldTarget->Release();
    oldDepth->Release();
    if (level) level->Release();
    device->SetRenderState(pg::RS_COLORWRITEENABLE, 0xF);
}

}  // namespace gravik
