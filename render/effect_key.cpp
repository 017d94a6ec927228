/*
 * Turns light mode bits into shader macros and changes device state for the length of a C++ scope.
 * The state scopes read the current value, set the new one and write the old one back on
 * destruction, so nested scopes must end in reverse order. TARGET_DRAW_SCOPE combines them to draw
 * into a texture between BeginScene and EndScene. No scope holds a reference to the device, which
 * must outlive it.
 */
#include "render/effect_key.h"

namespace gravik {

pg::Macro g_NightLightingDefine = {"NIGHTLIGHTING", nullptr};

// Adds no terminating entry; a caller that needs one appends it after this call.
void AddLightModeDefines(std::vector<pg::Macro>& defines, uint32_t lightMode) {
    if (lightMode & LIGHTMODE_FOG) defines.push_back({"FOG", ""});
    if (lightMode & LIGHTMODE_AMBIENTLIGHT) defines.push_back({"AMBIENTLIGHT", ""});
    if (lightMode & LIGHTMODE_DIRECTIONALLIGHT) defines.push_back({"DIRECTIONALLIGHT", ""});
    if (lightMode & LIGHTMODE_SHADOWMAP) defines.push_back({"SHADOWMAP", ""});
    // Copies the global as it stands now, so later changes to it do not reach lists already built.
    if (lightMode & LIGHTMODE_NIGHT) defines.push_back(g_NightLightingDefine);
}

void SetRenderTargetTexture(pg::Device* device, pg::Texture* texture) {
    if (!device || !texture) return;
    pg::Surface* level = nullptr;
    if (pg::Failed(texture->GetSurfaceLevel(0, &level))) return;
    device->SetRenderTarget(0, level);
    // The device holds its own reference to a bound target, so only the local one is dropped.
    level->Release();
}

SCOPED_RENDER_STATE::SCOPED_RENDER_STATE(pg::Device* device, pg::RenderState state, uint32_t value)
    : m_device(device), m_state(state) {
    m_device->GetRenderState(state, &m_saved);
    m_device->SetRenderState(state, value);
}
SCOPED_RENDER_STATE::~SCOPED_RENDER_STATE() { m_device->SetRenderState(m_state, m_saved); }

SCOPED_TEXTURE_STAGE_STATE::SCOPED_TEXTURE_STAGE_STATE(pg::Device* device, pg::TextureStageState state, uint32_t value)
    : m_device(device), m_state(state) {
    m_device->GetTextureStageState(0, state, &m_saved);
    m_device->SetTextureStageState(0, state, value);
}
SCOPED_TEXTURE_STAGE_STATE::~SCOPED_TEXTURE_STAGE_STATE() { m_device->SetTextureStageState(0, m_state, m_saved); }

SCOPED_SAMPLER_STATE::SCOPED_SAMPLER_STATE(pg::Device* device, pg::SamplerState state, uint32_t value)
    : m_device(device), m_state(state) {
    m_device->GetSamplerState(0, state, &m_saved);
    m_device->SetSamplerState(0, state, value);
}
SCOPED_SAMPLER_STATE::~SCOPED_SAMPLER_STATE() { m_device->SetSamplerState(0, m_state, m_saved); }

SCOPED_RENDER_TARGET::SCOPED_RENDER_TARGET(pg::Device* device, uint32_t index, pg::Texture* texture)
    : m_index(index), m_device(device) {
    pg::SurfaceDesc desc;
    texture->GetLevelDesc(0, &desc);
    if (index == 0) {
        // Has to be read before the target changes, because binding render target 0 resets the
        // viewport in Direct3D 9.
        m_device->GetViewport(&m_savedViewport);
        pg::Viewport vp;
        vp.width = desc.width;
        vp.height = desc.height;
        m_device->SetViewport(vp);
        m_device->GetDepthStencilSurface(&m_savedDepth);
        // A depth surface smaller than the texture could not be used with it.
        m_device->SetDepthStencilSurface(nullptr);
        m_device->GetRenderTarget(0, &m_savedTarget);
    }
    pg::Surface* level = nullptr;
    texture->GetSurfaceLevel(0, &level);
    m_device->SetRenderTarget(index, level);
    if (level) level->Release();
    if (index == 0) m_device->SetViewport(pg::Viewport{0, 0, desc.width, desc.height, 0.0f, 1.0f});
}

SCOPED_RENDER_TARGET::~SCOPED_RENDER_TARGET() {
    // Index 0 cannot be left empty; it always has a saved target.
    if (m_index != 0 || m_savedTarget) m_device->SetRenderTarget(m_index, m_savedTarget);
    if (m_savedTarget) m_savedTarget->Release();
    if (m_index == 0) {
        m_device->SetDepthStencilSurface(m_savedDepth);
        if (m_savedDepth) m_savedDepth->Release();
        // Comes last, since restoring the target above resets the viewport.
        m_device->SetViewport(m_savedViewport);
    }
}

TARGET_DRAW_SCOPE::TARGET_DRAW_SCOPE(pg::Device* device, pg::Texture* target) : m_Device(device) {
    // BeginScene is tried last, so a null argument starts no scene and leaves nothing to undo.
    m_Began = device && target && pg::Succeeded(device->BeginScene());
    if (!m_Began) return;
    // Held by pointer because the scopes may exist only once the scene has begun.
    m_Cull = new SCOPED_RENDER_STATE(device, pg::RS_CULLMODE, pg::CULL_NONE);
    m_Z = new SCOPED_RENDER_STATE(device, pg::RS_ZENABLE, 0);
    m_U = new SCOPED_SAMPLER_STATE(device, pg::SAMP_ADDRESSU, pg::TADDRESS_CLAMP);
    m_V = new SCOPED_SAMPLER_STATE(device, pg::SAMP_ADDRESSV, pg::TADDRESS_CLAMP);
    m_Target = new SCOPED_RENDER_TARGET(device, 0, target);
}

TARGET_DRAW_SCOPE::~TARGET_DRAW_SCOPE() {
    if (!m_Began) return;
    // Reverse order of creation, with the scene ended only after the states are back.
    delete m_Target;
    delete m_V;
    delete m_U;
    delete m_Z;
    delete m_Cull;
    m_Device->EndScene();
}

}  // namespace gravik
