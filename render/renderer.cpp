#include "render/renderer.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/gravik.h"
#include "engine/lock.h"
#include "engine/log.h"
#include "engine/resources.h"
#include "game/truck_garage.h"
#include "platform/app/app.h"
#include "platform/gfx/device.h"
#include "platform/gfx/effect.h"
#include "render/camera.h"
#include "render/device_utils.h"
#include "render/effect_key.h"
#include "render/effect_variant.h"
#include "render/model.h"
#include "render/flares.h"
#include "gui/drive_gui.h"
#include "gui/gui_system.h"
#include "gui/intro_overlay.h"
#include "render/particles.h"
#include "render/render_queue.h"
#include "render/scene.h"
#include "render/shadowmap.h"
#include "render/sky.h"
#include "water/river.h"
#include "water/water_system.h"
#include "water/wheel_track.h"
#include "vehicles/truck.h"
#include "terrain/terrain.h"
#include "terrain/world_edge.h"

namespace gravik {

int32_t g_WaterQuality = 1;

namespace {

// (m) The cabin panels float 0.75 m before the lens; nothing of the world
// comes that near the drive camera.
constexpr float kPanelDistance = 1.0f;

// Parameters of the screen effects are set by name: their files keep no numbered table here.
void SetTex(EFFECT_VARIANT* fx, const char* name, pg::BaseTexture* t) {
    if (fx && fx->m_Effect) SetEffectTexture(fx->m_Effect, name, t);
}
void SetFloats(EFFECT_VARIANT* fx, const char* name, const float* v, uint32_t n) {
    if (fx && fx->m_Effect) SetEffectFloats(fx->m_Effect, name, v, n);
}
void SetFloat1(EFFECT_VARIANT* fx, const char* name, float v) { SetFloats(fx, name, &v, 1); }

// One pass of a technique over a full-screen quad of the current target.
bool ScreenPass(EFFECT_VARIANT* fx, const char* technique, uint32_t pass, bool clipSpace = false) {
    if (pg::Failed(EFFECT_VARIANT::BeginPass(fx, technique, pass))) return false;
    if (clipSpace)
        DrawClipSpaceQuad();
    else
        DrawFullScreenQuad({0, 0}, {1, 1});
    EFFECT_VARIANT::EndPass(fx);
    return true;
}

EFFECT_VARIANT* ScreenEffects() {
    RESOURCES* r = RESOURCES::GetInstance();
    return r ? r->GetScreenEffects() : nullptr;
}

// Our device draws nothing without an effect: the plain texture copies of
// the frame go through the copy technique of the screen effects.
void CopyQuad(pg::BaseTexture* texture) {
    EFFECT_VARIANT* fx = ScreenEffects();
    SetTex(fx, "g_txBB", texture);
    ScreenPass(fx, "Copy", 0);
}

void SetTarget(pg::Device* device, pg::Texture* texture) {
    pg::Surface* s = nullptr;
    if (texture) texture->GetSurfaceLevel(0, &s);
    device->SetRenderTarget(0, s);
    SafeRelease(s);
}

void SetDepthTarget(pg::Device* device, pg::Texture* texture) {
    pg::Surface* z = nullptr;
    if (texture) texture->GetSurfaceLevel(0, &z);
    device->SetDepthStencilSurface(z);
    SafeRelease(z);
}

// Sorting layers of the queues, drawn in ranges between the frame's screen passes.
struct LAYER_RANGE {
    int8_t first, last;
};
constexpr LAYER_RANGE kAllLayers{-126, 127};
// Opaque layers of the first scene: what SSAO sees, what it darkens without
// seeing (40..44), what it leaves alone (45..49, drawn before the sky), and
// what comes after the transparent and refraction passes (50..127).
constexpr LAYER_RANGE kOpaqueSeenBySsao{-126, 39};
constexpr LAYER_RANGE kOpaqueUnderSsao{40, 44};
constexpr LAYER_RANGE kOpaqueOverSsao{45, 49};
constexpr LAYER_RANGE kOpaqueLate{50, 127};
// Transparent layers of the first scene: below the water's refraction copy, and the rest.
constexpr LAYER_RANGE kTransparentUnderRefraction{-126, -5};
constexpr LAYER_RANGE kTransparentLate{0, 127};

void RenderLayers(RENDER_QUEUE* queue, uint32_t pass, CAMERA* camera, uint32_t anisotropy, LAYER_RANGE layers) {
    queue->Render(pass, camera, anisotropy, layers.first, layers.last);
}

// Whether the queue holds opaque items in the layers.
bool HasOpaqueItems(const RENDER_QUEUE* queue, LAYER_RANGE layers) {
    for (uint32_t index : queue->m_OpaqueList) {
        const RENDER_ITEM& item = queue->m_Items[index];
        if (item.layer >= layers.first && item.layer <= layers.last) return true;
    }
    return false;
}

pm::Vec2 TextureSize(pg::BaseTexture* t) {
    pg::SurfaceDesc d;
    if (!t || t->GetType() != pg::RTYPE_TEXTURE || pg::Failed(static_cast<pg::Texture*>(t)->GetLevelDesc(0, &d)))
        return {0, 0};
    return {float(d.width), float(d.height)};
}

pg::BaseTexture* Tex(const RESOURCE_TEXTURE* t) { return t ? t->m_Texture : nullptr; }

}  // namespace

// ---- post-processing material

POSTPROCESS_MATERIAL::POSTPROCESS_MATERIAL() : BASE_MATERIAL("") {}

void POSTPROCESS_MATERIAL::AddShaderDefines(uint32_t flags, SHADER_DEFINES& defines) {
    if (flags & POSTPROCESS_VIGNETTE) defines.emplace_back("VIGNETTE", "");
    if (flags & POSTPROCESS_FILM_GRAIN) defines.emplace_back("FILM_GRAIN", "");
    if (flags & POSTPROCESS_LUT_BLENDING) defines.emplace_back("LUT_BLENDING", "");
    if (flags & POSTPROCESS_GRADING) defines.emplace_back("GRADING", "");
}

pm::Vec2 ComputeGrainOffsets(double seconds) {
    // Unsigned so that the products wrap instead of overflowing.
    const uint32_t a = uint32_t(int64_t(seconds / 0.031)) * 123123u;
    const uint32_t b = uint32_t(int64_t(seconds / 0.037)) * 321321u;
    return {float(a % 16u) / 16.0f, float(b % 16u) / 16.0f};
}

pm::Vec4 ComputeDofParameters(const SCENE* scene) {
    if (!scene || !(scene->m_DofFarRange > 0.0f)) return {0, 0, 0, 0};
    const float focus = scene->m_DofFocus;
    // A range on the wrong side of the focus blurs at once past it.
    const float far = std::max(scene->m_DofFarRange - focus, 0.001f);
    const float near = std::max(focus - scene->m_DofNearRange, 0.001f);
    return {focus, 1.0f / far, 1.0f / near, 1.0f};
}

// ---- renderer

RENDERER::RENDERER(pg::Device* device) : m_Device(device) {
    // Anisotropic filtering makes a CPU rasteriser's textured passes about
    // twice as dear; there it starts off, and the user's setting still wins.
    if (pg::Device* dev = Device(); dev && pg::IsSoftwareRasterizer(dev->RendererName())) {
        m_MaxAnisotropy = 0;
        Log("Info,System| Software rasteriser (%s): anisotropic filtering off by default", dev->RendererName().c_str());
    }
    m_ShadowQueue = new RENDER_QUEUE(device, true);
    m_FirstSceneQueue = new RENDER_QUEUE(device, true);
    m_SecondSceneQueue = new RENDER_QUEUE(device, true);
    ChooseOverdrawMeasurement();
    m_PostMaterial = new POSTPROCESS_MATERIAL;
}

RENDERER::~RENDERER() {
    delete m_PostMaterial;
    SetGradingTextures(nullptr, nullptr, 0.0f);
    ReleaseTextures();
    ReleaseTargets();
    delete m_SecondSceneQueue;
    delete m_FirstSceneQueue;
    delete m_ShadowQueue;
}

pg::Device* RENDERER::Device() const { return m_Device ? m_Device : GetDevice(); }

void RENDERER::ChooseOverdrawMeasurement() {
    pg::Device* dev = Device();
    if (!dev) return;
    // The overdraw measurement serves diagnostics alone, and on a CPU
    // rasteriser it costs a second build of every colour pass's draw code
    // (samples are counted under an occlusion query in other code).
    const bool measure = !pg::IsSoftwareRasterizer(dev->RendererName());
    if (!measure && m_FirstSceneQueue->m_MeasureOverdraw)
        Log("Info,System| Software rasteriser (%s): no overdraw measurement", dev->RendererName().c_str());
    for (RENDER_QUEUE* queue : {m_ShadowQueue, m_FirstSceneQueue, m_SecondSceneQueue}) queue->m_MeasureOverdraw = measure;
}

bool RENDERER::ModifyDeviceSettings(const papp::DeviceSettings&) {
    m_ColorFormat = pg::FMT_A8R8G8B8;
    if (!g_RenderTargetFormatSupported(m_ColorFormat)) {
        const std::string name = std::string("D3DFMT_") + papp::FormatName(m_ColorFormat);
        Log("System| BB format(%s) not supported.", name.c_str());
        return false;
    }
    return true;
}

int32_t RENDERER::OnResetDevice(DEVICE* device, const papp::BackBufferDesc& desc) {
    if (device) m_Device = device;
    pg::Device* dev = Device();
    if (!dev) return pg::kOk;  // nothing to make; the frame checks its targets
    ChooseOverdrawMeasurement();
    if (m_ColorFormat == 0) m_ColorFormat = pg::FMT_A8R8G8B8;
    const uint32_t w = desc.Width, h = desc.Height;
    m_Width = w;
    m_Height = h;
    Log("Info,System| Creating non-MS render targets %d x %d %s...", int(w), int(h), papp::FormatName(m_ColorFormat));
    const pg::Format format = pg::Format(m_ColorFormat);
    const uint32_t hw = std::max(w / 2, 2u), hh = std::max(h / 2, 2u);
    struct {
        pg::Texture** target;
        uint32_t w, h;
    } targets[] = {{&m_ColorTarget0, w, h}, {&m_ColorTarget1, w, h}, {&m_HalfTarget0, hw, hh}, {&m_HalfTarget1, hw, hh}};
    for (auto& t : targets) {
        pg::Result r = dev->CreateTexture(t.w, t.h, 1, pg::USAGE_RENDERTARGET, format, pg::POOL_DEFAULT, t.target);
        if (pg::Failed(r)) return r;
    }
    if (g_IntzDepthTexture) {
        dev->CreateTexture(w, h, 1, pg::USAGE_DEPTHSTENCIL, pg::FMT_INTZ, pg::POOL_DEFAULT, &m_IntzDepth);
        pg::Format z = pg::FMT_R16F;
        if (!g_RenderTargetFormatSupported(pg::FMT_R16F)) z = pg::FMT_R32F;
        if (z == pg::FMT_R32F && !g_RenderTargetFormatSupported(pg::FMT_R32F)) {
            // The frame runs without the linear depth (no SSAO) rather than not at all.
            Log("Info,System| Cant create Z texture : D3DFMT_R16F and D3DFMT_R32F not supported");
        } else {
            dev->CreateTexture(w, h, 1, pg::USAGE_RENDERTARGET, z, pg::POOL_DEFAULT, &m_ZTexture);
        }
    }
    return pg::kOk;
}

void RENDERER::ReleaseTargets() {
    SafeRelease(m_IntzDepth);
    SafeRelease(m_ZTexture);
    SafeRelease(m_ColorTarget0);
    SafeRelease(m_ColorTarget1);
    SafeRelease(m_HalfTarget0);
    SafeRelease(m_HalfTarget1);
}

void RENDERER::OnLostDevice() { ReleaseTargets(); }

void RENDERER::LoadTextures() {
    RESOURCES* r = RESOURCES::GetInstance();
    if (!r) return;
    ReleaseTextures();
    m_FilmGrainTexture = r->GetTexture("env/film_grain__uncmp.tga", TEXTURE_KIND_2D);
    m_SsaoDitherTexture = r->GetTexture("env/ssao_dither__uncmp.tga", TEXTURE_KIND_2D);
    m_LogoTexture = r->GetTexture("gui/logo_zindrel__a_uncmp.tga", TEXTURE_KIND_2D);
}

void RENDERER::ReleaseTextures() {
    SafeRelease(m_FilmGrainTexture);
    SafeRelease(m_SsaoDitherTexture);
    SafeRelease(m_LogoTexture);
    SafeRelease(m_GradingTexture1);
    SafeRelease(m_GradingTexture2);
    m_GradingBlend = 0.0f;
}

void RENDERER::SetGradingTextures(RESOURCE_TEXTURE* first, RESOURCE_TEXTURE* second, float blend) {
    if (first) first->AddRef();
    if (second) second->AddRef();
    SafeRelease(m_GradingTexture1);
    SafeRelease(m_GradingTexture2);
    m_GradingTexture1 = first;
    m_GradingTexture2 = second;
    m_GradingBlend = blend;
}

uint32_t RENDERER::GetPostFlags() const {
    uint32_t flags = 0;
    if (m_GrainStrength != 0.0f) flags |= POSTPROCESS_FILM_GRAIN;
    if (m_VignetteStrength != 0.0f) flags |= POSTPROCESS_VIGNETTE;
    if (m_GradingTexture2 && m_GradingBlend > 0.0f) flags |= POSTPROCESS_LUT_BLENDING;
    if (m_GradingTexture1) flags |= POSTPROCESS_GRADING;
    return flags;
}

bool RENDERER::IsPostProcessActive() const {
    return m_GradingTexture1 || m_GradingTexture2 || m_Fade != 0.0f || m_Brightness != 0.0f || m_Contrast != 1.0f ||
           m_GrainStrength != 0.0f || m_VignetteStrength != 0.0f;
}

bool RENDERER::ComputeSSAO(pg::Texture* sceneColor, pg::Texture* result) {
    if (!m_ZTexture) return false;
    RESOURCES* r = RESOURCES::GetInstance();
    const uint32_t key = (m_FirstScene ? m_FirstScene->GetLightMode(0) : 0) << 21;
    EFFECT_VARIANT* fx = r ? r->GetEffect(nullptr, "SSAO", &key) : nullptr;
    if (!m_SsaoEnabled || !fx) return false;
    pg::Device* dev = Device();
    const CAMERA* camera = m_Camera;
    SetFloat1(fx, "g_fFarPlaneInv", camera && camera->m_Far > 0 ? 1.0f / camera->m_Far : 0.0f);
    SetTex(fx, "g_txZ", m_ZTexture);
    SCOPED_RENDER_STATE cull(dev, pg::RS_CULLMODE, pg::CULL_NONE);
    SCOPED_RENDER_STATE zenable(dev, pg::RS_ZENABLE, 0);
    // Occlusion and intensity at half size in one pass; what SSAO leaves
    // alone (stencil 1) the opaque pass marked in the depth it wrote.
    SetTarget(dev, result);
    SetTex(fx, "g_txBB", sceneColor);
    pg::BaseTexture* dither = Tex(m_SsaoDitherTexture);
    const pm::Vec2 ds = TextureSize(dither);
    const pm::Vec2 size = TextureSize(result);
    const float tile[2] = {dither && ds.x > 0 ? size.x / ds.x : 0.0f, dither && ds.y > 0 ? size.y / ds.y : 0.0f};
    SetFloats(fx, "g_vDitherTile", tile, 2);
    SetTex(fx, "g_txDither", dither);
    ScreenPass(fx, "Compute", 0);
    return true;
}

// The occlusion's parameters for the pass that applies it (SSAO's own or FXAA's).
void RENDERER::SetOcclusionParameters(EFFECT_VARIANT* fx, pg::Texture* result) {
    SetTex(fx, "g_txZ", m_ZTexture);
    SetTex(fx, "g_txOcclusion", result);
    SetFloats(fx, "g_cSSAOColor", &m_SsaoColor.x, 3);
    SetFloat1(fx, "g_fFarPlaneInv", m_Camera && m_Camera->m_Far > 0 ? 1.0f / m_Camera->m_Far : 0.0f);
}

void RENDERER::ApplySSAO(pg::Texture* sceneColor, pg::Texture* result) {
    RESOURCES* r = RESOURCES::GetInstance();
    const uint32_t key = 0;
    EFFECT_VARIANT* fx = r ? r->GetEffect(nullptr, "SSAO", &key) : nullptr;
    if (!fx) return;
    pg::Device* dev = Device();
    SCOPED_RENDER_STATE cull(dev, pg::RS_CULLMODE, pg::CULL_NONE);
    SCOPED_RENDER_STATE zenable(dev, pg::RS_ZENABLE, 0);
    SetTex(fx, "g_txBB", sceneColor);
    SetOcclusionParameters(fx, result);
    ScreenPass(fx, "Apply", 0);
}

// The depth of field of the frame, by the view distances the opaque pass
// left; none without them.
pm::Vec4 RENDERER::DofParameters() const { return ComputeDofParameters(m_ZTexture ? m_FirstScene : nullptr); }

void RENDERER::SetDofParameters(EFFECT_VARIANT* fx) const {
    const pm::Vec4 dof = DofParameters();
    SetFloats(fx, "g_vDofParams", &dof.x, 4);
    if (dof.w > 0) SetTex(fx, "g_txZ", m_ZTexture);
}

// With the anti-aliasing off, the depth of field takes its place, before
// the transparent layers, the in-drive GUI and the logo, which stay sharp.
bool RENDERER::ApplyDepthOfField(pg::Texture* current, pg::Texture* other) {
    EFFECT_VARIANT* fx = ScreenEffects();
    if (!fx || DofParameters().w <= 0) return false;
    pg::Device* dev = Device();
    SCOPED_RENDER_STATE zenable(dev, pg::RS_ZENABLE, 0);
    SCOPED_RENDER_STATE cull(dev, pg::RS_CULLMODE, pg::CULL_NONE);
    if (other) SetTarget(dev, other);
    SetTex(fx, "g_txBB", current);
    SetDofParameters(fx);
    return ScreenPass(fx, "Copy_dof", 0);
}

EFFECT_VARIANT* RENDERER::FxaaEffect() const {
    RESOURCES* r = RESOURCES::GetInstance();
    const uint32_t key = 0;
    return m_FxaaEnabled && r ? r->GetEffect(nullptr, "FXAA", &key) : nullptr;
}

bool RENDERER::ApplyFXAA(pg::Texture* current, pg::Texture* other, pg::Texture* occlusion) {
    EFFECT_VARIANT* fx = FxaaEffect();
    if (!fx) return false;
    pg::Device* dev = Device();
    SCOPED_RENDER_STATE zenable(dev, pg::RS_ZENABLE, 0);
    SCOPED_RENDER_STATE cull(dev, pg::RS_CULLMODE, pg::CULL_NONE);
    if (other) SetTarget(dev, other);
    SetTex(fx, "g_txBB", current);
    SetTex(fx, "g_txBBLinear", current);
    // The depth of field blurs by the view distances the opaque pass left.
    SetDofParameters(fx);
    if (occlusion) SetOcclusionParameters(fx, occlusion);
    ScreenPass(fx, occlusion ? "ComputeAndApplySSAO" : "ComputeAndApply", 0);
    return true;
}

void RENDERER::RenderPostProcess(pg::Texture* current, pg::Surface* backBuffer) {
    pg::Device* dev = Device();
    SCOPED_RENDER_STATE zenable(dev, pg::RS_ZENABLE, 0);
    SCOPED_RENDER_STATE cull(dev, pg::RS_CULLMODE, pg::CULL_NONE);
    RESOURCES* r = RESOURCES::GetInstance();
    const uint32_t flags = GetPostFlags();
    EFFECT_VARIANT* post = r ? r->GetEffect(m_PostMaterial, "Quagmor/PostProcess", &flags) : nullptr;
    EFFECT_VARIANT* screen = ScreenEffects();
    if (!post || !screen || !IsPostProcessActive()) {
        dev->SetRenderTarget(0, backBuffer);
        CopyQuad(current);
        return;
    }
    const pm::Vec2 size = TextureSize(current);
    const pm::Vec2 halfSize = TextureSize(m_HalfTarget0);
    SetTarget(dev, m_HalfTarget0);
    const char* blur = "Blur_x5";
    const char* glowBlur = "GlowBlur_x5";
    if (g_WaterQuality == 1) {
        const float inv[2] = {1.0f / size.x, 1.0f / size.y};
        SetFloats(screen, "g_vScreenBBSizeInv", inv, 2);
        SetTex(screen, "g_txBB", current);
        ScreenPass(screen, "Downsample_dof", 0);
        blur = "Blur_x8_dof";
        glowBlur = "GlowBlur_x8_dof";
    } else {
        CopyQuad(current);
    }
    const float halfInv[2] = {1.0f / halfSize.x, 1.0f / halfSize.y};
    SetFloats(screen, "g_vScreenBBSizeInv", halfInv, 2);
    SetTarget(dev, m_HalfTarget1);
    SetTex(screen, "g_txBB", m_HalfTarget0);
    ScreenPass(screen, blur, 1, true);
    // The blur down leaves the glow itself: no pass of its own over the blurred image.
    SetTarget(dev, m_HalfTarget0);
    SetFloats(post, "g_vScreenBBSizeInv", halfInv, 2);
    SetTex(post, "g_txBB", m_HalfTarget1);
    ScreenPass(post, glowBlur, 0, true);

    const float params[4] = {m_Fade, m_GrainStrength * 0.8f, m_VignetteStrength * 0.8f, m_GradingBlend};
    const float bc[2] = {m_Brightness, m_Contrast};
    SetFloats(post, "g_vParams", params, 4);
    SetFloats(post, "g_fBrightness_Constrast", bc, 2);
    dev->SetRenderTarget(0, backBuffer);
    SetTex(post, "g_txBB", current);
    SetTex(post, "g_txOverlay", m_HalfTarget0);
    pg::BaseTexture* grain = Tex(m_FilmGrainTexture);
    SetTex(post, "g_txGrain", grain);
    SetTex(post, "g_txZ", m_ZTexture);
    SetFloat1(post, "g_fPanelDistance", m_ZTexture ? kPanelDistance : 0.0f);
    SetTex(post, "g_txLUT1", Tex(m_GradingTexture1));
    SetTex(post, "g_txLUT2", Tex(m_GradingTexture2));
    const pm::Vec2 uv = ComputeGrainOffsets(m_FirstScene ? m_FirstScene->m_Time : 0.0);
    const pm::Vec2 gs = TextureSize(grain);
    pg::SurfaceDesc bd;
    backBuffer->GetDesc(&bd);
    const float W = float(bd.width), H = float(bd.height);
    const pm::Vec2 scale{grain && gs.x > 0 ? W / gs.x : 0.0f, grain && gs.y > 0 ? H / gs.y : 0.0f};
    struct VERTEX {
        float x, y, z, rhw, u0, v0, u1, v1;
    };
    const VERTEX quad[4] = {
        {-0.5f, -0.5f, 0.5f, 1, 0, 0, uv.x, uv.y},
        {W - 0.5f, -0.5f, 0.5f, 1, 1, 0, uv.x + scale.x, uv.y},
        {-0.5f, H - 0.5f, 0.5f, 1, 0, 1, uv.x, uv.y + scale.y},
        {W - 0.5f, H - 0.5f, 0.5f, 1, 1, 1, uv.x + scale.x, uv.y + scale.y},
    };
    if (pg::Succeeded(EFFECT_VARIANT::BeginPass(post, "FinalCompose", 0))) {
        dev->SetFVF(pg::FVF_XYZRHW | pg::FVF_TEX2);
        dev->DrawPrimitiveUP(pg::PT_TRIANGLESTRIP, 2, quad, sizeof(VERTEX));
        EFFECT_VARIANT::EndPass(post);
    }
}

void RENDERER::DrawLogo() {
    pg::BaseTexture* logo = Tex(m_LogoTexture);
    if (!logo) return;
    pg::Device* dev = Device();
    SCOPED_RENDER_STATE blend(dev, pg::RS_ALPHABLENDENABLE, 1);
    SCOPED_RENDER_STATE src(dev, pg::RS_SRCBLEND, pg::BLEND_SRCALPHA);
    SCOPED_RENDER_STATE dst(dev, pg::RS_DESTBLEND, pg::BLEND_INVSRCALPHA);
    const pm::Vec2 size = TextureSize(logo);
    const pm::Vec2 br{float(m_Width) - 8.0f, float(m_Height) - 8.0f};
    EFFECT_VARIANT* fx = ScreenEffects();
    SetTex(fx, "g_txBB", logo);
    if (pg::Succeeded(EFFECT_VARIANT::BeginPass(fx, "Copy", 0))) {
        DrawScreenQuad(br - size, br, {0, 0}, {1, 1});
        EFFECT_VARIANT::EndPass(fx);
    }
    SetTex(fx, "g_txBB", nullptr);
}

void RENDERER::Render(CAMERA* camera, float elapsed) {
    CRITICAL_SECTION_LOCK lock(GetApplicationLock());
    pg::Device* dev = Device();
    if (!dev || !m_ColorTarget0 || !camera) return;
    m_Camera = camera;
    m_Elapsed = elapsed;
    pg::Surface* keptDepth = nullptr;
    pg::Surface* keptTarget = nullptr;
    dev->GetDepthStencilSurface(&keptDepth);
    dev->GetRenderTarget(0, &keptTarget);
    if (pg::Failed(dev->BeginScene())) {
        SafeRelease(keptDepth);
        SafeRelease(keptTarget);
        return;
    }
    if (m_HoldScene) {
        dev->SetRenderTarget(0, keptTarget);
        dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    } else {
        RenderShadowMap();
        StoreQueues(camera);
        SortQueues();
        pg::Texture* current = DrawScene(camera, keptTarget);
        m_SecondSceneQueue->Clear();
        m_FirstSceneQueue->Clear();
        dev->SetRenderState(pg::RS_COLORWRITEENABLE, 0xF);
        dev->SetDepthStencilSurface(keptDepth);
        if (current)
            RenderPostProcess(current, keptTarget);
        else
            dev->SetRenderTarget(0, keptTarget);
    }
    RenderIntroScreen();
    // Over the help, which may be up while the start lock holds.
    if (DRIVE_GUI* drive = DRIVE_GUI::GetInstance()) drive->RenderNotice();
    if (GUI_SYSTEM* gui = GUI_SYSTEM::Get()) gui->Render(elapsed);

    dev->SetDepthStencilSurface(keptDepth);
    dev->SetRenderTarget(0, keptTarget);
    SafeRelease(keptDepth);
    SafeRelease(keptTarget);
    dev->EndScene();
    m_Camera = nullptr;
}

// "qm_Shadowmap": the shadow casters into the first scene's shadow map.
void RENDERER::RenderShadowMap() {
    SHADOWMAP* shadow = m_FirstScene ? m_FirstScene->m_ShadowMap : nullptr;
    if (!shadow || !shadow->m_Texture) return;
    m_ShadowQueue->SetScene(m_FirstScene);
    if (TRUCK* truck = m_ActiveTruck) {
        truck->Render(shadow, m_ShadowQueue);
        if (truck->m_Trailer) truck->m_Trailer->Render(shadow, m_ShadowQueue);
    }
    m_ShadowQueue->Sort();
    // Parked trucks under a slowly turning sun: the last drawing still holds.
    // One made in a warm-up slice may lack what the slice left for later or
    // to another process: it is drawn again, and never kept.
    const bool warmingUp = pg::InBuildSlice();
    if (warmingUp || !shadow->KeepsLastDrawing(*m_ShadowQueue)) shadow->Render(m_ShadowQueue);
    if (warmingUp) shadow->ForgetDrawing();
    m_ShadowQueue->Clear();
}

// "qm_Store Queues": every producer adds its items for the camera.
void RENDERER::StoreQueues(CAMERA* camera) {
    m_FirstSceneQueue->SetScene(m_FirstScene);
    if (m_FirstScene) m_FirstScene->FillRenderQueue(camera, m_FirstSceneQueue);
    m_SecondSceneQueue->SetScene(m_SecondScene);
    if (m_SecondScene) m_SecondScene->FillRenderQueue(camera, m_SecondSceneQueue);
    if (TERRAIN* terrain = TERRAIN::GetActive()) terrain->Draw(m_FirstSceneQueue);
    StoreRiverItems();
    StoreParticleItems();
}

// The visible rivers add their strips; the refraction copy is made only when one is drawn.
void RENDERER::StoreRiverItems() {
    m_RefractionWanted = false;
    WATER_SYSTEM* water = WATER_SYSTEM::GetInstance();
    if (!water) return;
    for (RIVER* river : water->Rivers())
        if (river->visible || m_FirstSceneQueue->m_WarmUp) {
            RIVER::Render(m_FirstSceneQueue, river);
            m_RefractionWanted = true;
        }
}

// The particle system adds its items to the first scene's queue.
void RENDERER::StoreParticleItems() {
    if (PARTICLE_SYSTEM* particles = PARTICLE_SYSTEM::GetInstance()) particles->FillRenderQueue(m_FirstSceneQueue);
}

// "qm_Sort Queues".
void RENDERER::SortQueues() {
    m_FirstSceneQueue->Sort();
    m_SecondSceneQueue->Sort();
}

// Whether the frame's last full-screen pass, FXAA or else the depth of
// field, may write the back buffer itself: nothing follows it that reads the
// image back (no post-processing) and the back buffer has the targets' size
// and can share their depth.
bool RENDERER::LastPassWritesBackBuffer(pg::Surface* backBuffer) const {
    if (!backBuffer || IsPostProcessActive() || (!FxaaEffect() && (!ScreenEffects() || DofParameters().w <= 0)))
        return false;
    pg::SurfaceDesc d, own;
    if (pg::Failed(backBuffer->GetDesc(&d)) || !m_ColorTarget0 || pg::Failed(m_ColorTarget0->GetLevelDesc(0, &own)) ||
        d.width != own.width || d.height != own.height)
        return false;
    pg::Device* dev = Device();
    return !backBuffer->m_backBuffer || dev->GetParams().backBufferFramebuffer != 0;
}

// "qm_Draw Scene": the scene passes with SSAO, sky and FXAA, the transparent
// passes, flares and the logo; returns the colour target holding the image,
// or null when FXAA wrote it straight into the back buffer, where the rest
// of the frame drew on it.
pg::Texture* RENDERER::DrawScene(CAMERA* camera, pg::Surface* backBuffer) {
    pg::Device* dev = Device();
    SetTarget(dev, m_ColorTarget0);
    if (m_IntzDepth) SetDepthTarget(dev, m_IntzDepth);
    dev->Clear(0, nullptr, pg::CLEAR_TARGET | pg::CLEAR_ZBUFFER | pg::CLEAR_STENCIL, 0x00AAAAAA, 1.0f, 0);
    pg::Texture* current = m_ColorTarget0;
    pg::Texture* other = m_ColorTarget1;
    DrawOpaqueSeenBySsao(camera);
    if (FLARE_SYSTEM* flares = FLARE_SYSTEM::GetInstance())
        flares->IssueOcclusionQueries(camera, m_FirstSceneQueue->m_WarmUp);
    if (m_ZTexture) ShareDepthWithParticles();
    const bool ssao = ComputeSSAO(current, m_HalfTarget0);
    SetTarget(dev, current);
    {
        SCOPED_RENDER_STATE srgb(dev, pg::RS_SRGBWRITEENABLE, 1);
        RenderLayers(m_FirstSceneQueue, RENDER_PASS_OPAQUE, camera, m_MaxAnisotropy, kOpaqueUnderSsao);
    }
    // The occlusion is applied by the FXAA pass when nothing that SSAO must
    // leave alone is drawn between the two; otherwise by its own pass here.
    const bool applyInFxaa = ssao && m_FxaaEnabled && !HasOpaqueItems(m_FirstSceneQueue, kOpaqueOverSsao);
    if (ssao && !applyInFxaa) {
        SetTarget(dev, other);
        ApplySSAO(current, m_HalfTarget0);
        std::swap(current, other);
        SetTarget(dev, current);
    }
    {
        SCOPED_RENDER_STATE srgb(dev, pg::RS_SRGBWRITEENABLE, 1);
        RenderLayers(m_FirstSceneQueue, RENDER_PASS_OPAQUE, camera, m_MaxAnisotropy, kOpaqueOverSsao);
    }
    DrawWorldEdge();
    if (SKY* sky = SKY::GetInstance()) {
        SCOPED_RENDER_STATE srgb(dev, pg::RS_SRGBWRITEENABLE, 1);
        if (sky->m_Mesh && m_FirstScene) sky->Render(m_FirstScene);
    }
    // Without post-processing FXAA writes the back buffer, which saves the
    // full-screen copy there at the end of the frame.
    pg::Surface* direct = LastPassWritesBackBuffer(backBuffer) ? backBuffer : nullptr;
    if (direct) dev->SetRenderTarget(0, direct);
    pg::Texture* to = direct ? nullptr : other;
    const bool passed = ApplyFXAA(current, to, applyInFxaa ? m_HalfTarget0 : nullptr) || ApplyDepthOfField(current, to);
    if (passed && !direct) std::swap(current, other);
    // After FXAA the image lies in the back buffer or in current, which the rest of the frame draws on.
    pg::Surface* image = direct;
    if (image)
        image->AddRef();
    else
        current->GetSurfaceLevel(0, &image);
    dev->SetRenderTarget(0, image);
    if (WHEELTRACK_SYSTEM* tracks = WHEELTRACK_SYSTEM::GetInstance())
        tracks->Render(m_FirstScene, camera, m_FirstSceneQueue->m_WarmUp);
    DrawTransparentAndLate(camera, image, other);
    if (FLARE_SYSTEM* flares = FLARE_SYSTEM::GetInstance()) flares->Render(camera, m_FirstSceneQueue->m_WarmUp);
    if (TRUCK_GARAGE* garage = TRUCK_GARAGE::GetInstance())
        garage->Render(camera, m_Elapsed);
    else if (m_FirstSceneQueue->m_WarmUp)
        TRUCK_GARAGE::WarmUp(pm::MatrixMultiply(camera->m_View, camera->m_Projection));
    DrawLogo();
    SafeRelease(image);
    return direct ? nullptr : current;
}

// The land beyond the level's edge, over the opaque scene and under the sky:
// drawn every frame, so that the warm-up builds its draw code too.
void RENDERER::DrawWorldEdge() {
    TERRAIN* terrain = TERRAIN::GetActive();
    if (!terrain || !terrain->worldEdge || !m_FirstScene) return;
    SCOPED_RENDER_STATE srgb(Device(), pg::RS_SRGBWRITEENABLE, 1);
    terrain->worldEdge->Render(*terrain, m_FirstScene);
}

// The second scene (red, green and blue only) and the first scene's layers
// that SSAO sees; records marked 1 keep SSAO off their pixels.
void RENDERER::DrawOpaqueSeenBySsao(CAMERA* camera) {
    pg::Device* dev = Device();
    // Every fragment shader leaves its view depth in a second target unless
    // it writes one itself: the linear depth comes with the opaque pass.
    // Where nothing is drawn it stays at the far plane, as the sky is.
    if (m_ZTexture) {
        pg::Surface* z = nullptr;
        m_ZTexture->GetSurfaceLevel(0, &z);
        dev->SetRenderTarget(1, z);
        SafeRelease(z);
        const float far = camera->m_Far;
        const float farValue[4] = {far, far, far, far};
        dev->ClearTargetValue(1, farValue);
    }
    SCOPED_RENDER_STATE ssaoMark(dev, pg::RS_SSAOMARKENABLE, 1);
    SCOPED_RENDER_STATE srgb(dev, pg::RS_SRGBWRITEENABLE, 1);
    dev->SetRenderState(pg::RS_COLORWRITEENABLE, pg::COLORWRITE_RED | pg::COLORWRITE_GREEN | pg::COLORWRITE_BLUE);
    RenderLayers(m_SecondSceneQueue, RENDER_PASS_OPAQUE, camera, m_MaxAnisotropy, kAllLayers);
    dev->SetRenderState(pg::RS_COLORWRITEENABLE, 0xF);
    RenderLayers(m_FirstSceneQueue, RENDER_PASS_OPAQUE, camera, m_MaxAnisotropy, kOpaqueSeenBySsao);
    if (m_ZTexture) dev->SetRenderTarget(1, nullptr);
}

// The particles take the depth texture here; the water takes it with the refraction copy.
void RENDERER::ShareDepthWithParticles() {
    if (PARTICLE_SYSTEM* particles = PARTICLE_SYSTEM::GetInstance()) particles->SetZTexture(m_ZTexture);
}

// Transparent layers, the water's refraction copy, the in-drive GUI and the
// late opaque and transparent layers, on the image.
void RENDERER::DrawTransparentAndLate(CAMERA* camera, pg::Surface* image, pg::Texture* other) {
    pg::Device* dev = Device();
    dev->SetRenderState(pg::RS_COLORWRITEENABLE, pg::COLORWRITE_RED | pg::COLORWRITE_GREEN | pg::COLORWRITE_BLUE);
    {
        SCOPED_RENDER_STATE zwrite(dev, pg::RS_ZWRITEENABLE, 0);
        SCOPED_RENDER_STATE blend(dev, pg::RS_ALPHABLENDENABLE, 1);
        RenderLayers(m_FirstSceneQueue, RENDER_PASS_TRANSPARENT, camera, 0, kTransparentUnderRefraction);
        if (g_WaterQuality == 1) CopyRefraction(image, other);
    }
    if (DRIVE_GUI* driveGui = DRIVE_GUI::GetInstance()) {
        SCOPED_RENDER_STATE srgb(dev, pg::RS_SRGBWRITEENABLE, 1);
        driveGui->Render(camera->m_View, camera->m_Projection);
    }
    SCOPED_RENDER_STATE blend(dev, pg::RS_ALPHABLENDENABLE, g_WaterQuality == 0 ? 1 : 0);
    SCOPED_RENDER_STATE srgb(dev, pg::RS_SRGBWRITEENABLE, 1);
    RenderLayers(m_FirstSceneQueue, RENDER_PASS_OPAQUE, camera, m_MaxAnisotropy, kOpaqueLate);
    ShareDepthWithParticles();
    SCOPED_RENDER_STATE zwrite(dev, pg::RS_ZWRITEENABLE, 0);
    SCOPED_RENDER_STATE blend2(dev, pg::RS_ALPHABLENDENABLE, 1);
    RenderLayers(m_FirstSceneQueue, RENDER_PASS_TRANSPARENT, camera, 0, kTransparentLate);
    RenderLayers(m_SecondSceneQueue, RENDER_PASS_TRANSPARENT, camera, 0, kAllLayers);
}

// The image so far, for the water's refraction. Only the water system reads
// it, so without rivers the full-screen copy is skipped.
void RENDERER::CopyRefraction(pg::Surface* image, pg::Texture* other) {
    if (!m_RefractionWanted) return;
    pg::Device* dev = Device();
    pg::Surface* dst = nullptr;
    other->GetSurfaceLevel(0, &dst);
    dev->StretchRect(image, nullptr, dst, nullptr, pg::TEXF_NONE);
    SafeRelease(dst);
    if (WATER_SYSTEM* water = WATER_SYSTEM::GetInstance()) water->SetSceneTextures(other, m_ZTexture);
}

}  // namespace gravik
