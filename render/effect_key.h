// Effect keys, scene light modes and the scopes that change a device state
// for a while.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gfx/device.h"
#include "platform/gfx/effect.h"

namespace gravik {

// Bits 0-11 material flags, 12-15 light count, 16-19 vertex mode, 20 far
// level of detail, 21 and up the scene light mode.
using EFFECT_KEY = uint32_t;

enum LIGHT_MODE : uint32_t {
    LIGHTMODE_FOG = 1,
    LIGHTMODE_AMBIENTLIGHT = 2,
    LIGHTMODE_SHADOWMAP = 4,
    LIGHTMODE_DIRECTIONALLIGHT = 8,
    LIGHTMODE_NIGHT = 0x10,
};

enum VERTEX_MODE : uint32_t { VERTEX_MODE_NONE = 0, VERTEX_MODE_WORLD_MATRIX = 1, VERTEX_MODE_INSTANCING = 2, VERTEX_MODE_SKINNING = 3 };

// ("NIGHTLIGHTING", "") at night, (…, null) by day.
extern pg::Macro g_NightLightingDefine;

// Appends the defines of a light mode to a define list.
void AddLightModeDefines(std::vector<pg::Macro>& defines, uint32_t lightMode);

// Level 0 of the texture becomes render target 0.
void SetRenderTargetTexture(pg::Device* device, pg::Texture* texture);

class SCOPED_RENDER_STATE {
public:
    SCOPED_RENDER_STATE(pg::Device* device, pg::RenderState state, uint32_t value);
    ~SCOPED_RENDER_STATE();
    SCOPED_RENDER_STATE(const SCOPED_RENDER_STATE&) = delete;
    SCOPED_RENDER_STATE& operator=(const SCOPED_RENDER_STATE&) = delete;

private:
    pg::Device* m_device;
    pg::RenderState m_state;
    uint32_t m_saved = 0;
};

// On stage 0.
class SCOPED_TEXTURE_STAGE_STATE {
public:
    SCOPED_TEXTURE_STAGE_STATE(pg::Device* device, pg::TextureStageState state, uint32_t value);
    ~SCOPED_TEXTURE_STAGE_STATE();
    SCOPED_TEXTURE_STAGE_STATE(const SCOPED_TEXTURE_STAGE_STATE&) = delete;
    SCOPED_TEXTURE_STAGE_STATE& operator=(const SCOPED_TEXTURE_STAGE_STATE&) = delete;

private:
    pg::Device* m_device;
    pg::TextureStageState m_state;
    uint32_t m_saved = 0;
};

// On sampler 0.
class SCOPED_SAMPLER_STATE {
public:
    SCOPED_SAMPLER_STATE(pg::Device* device, pg::SamplerState state, uint32_t value);
    ~SCOPED_SAMPLER_STATE();
    SCOPED_SAMPLER_STATE(const SCOPED_SAMPLER_STATE&) = delete;
    SCOPED_SAMPLER_STATE& operator=(const SCOPED_SAMPLER_STATE&) = delete;

private:
    pg::Device* m_device;
    pg::SamplerState m_state;
    uint32_t m_saved = 0;
};

// Level 0 of a texture as render target `index` for the scope. Index 0
// also gets the texture's viewport and no depth-stencil surface; both come
// back at the end.
class SCOPED_RENDER_TARGET {
public:
    SCOPED_RENDER_TARGET(pg::Device* device, uint32_t index, pg::Texture* texture);
    ~SCOPED_RENDER_TARGET();
    SCOPED_RENDER_TARGET(const SCOPED_RENDER_TARGET&) = delete;
    SCOPED_RENDER_TARGET& operator=(const SCOPED_RENDER_TARGET&) = delete;

private:
    pg::Surface* m_savedTarget = nullptr;
    pg::Surface* m_savedDepth = nullptr;
    uint32_t m_index;
    pg::Viewport m_savedViewport;
    pg::Device* m_device;
};

// Flat drawing into a texture for the scope (a panel's face, a map): a scene
// of its own, no culling, no depth test, clamped sampling, the texture as
// render target 0. Nothing is to be drawn when the scene does not begin.
class TARGET_DRAW_SCOPE {
public:
    TARGET_DRAW_SCOPE(pg::Device* device, pg::Texture* target);
    ~TARGET_DRAW_SCOPE();
    TARGET_DRAW_SCOPE(const TARGET_DRAW_SCOPE&) = delete;
    TARGET_DRAW_SCOPE& operator=(const TARGET_DRAW_SCOPE&) = delete;
    bool Began() const { return m_Began; }

private:
    pg::Device* m_Device;
    bool m_Began = false;
    SCOPED_RENDER_STATE* m_Cull = nullptr;
    SCOPED_RENDER_STATE* m_Z = nullptr;
    SCOPED_SAMPLER_STATE* m_U = nullptr;
    SCOPED_SAMPLER_STATE* m_V = nullptr;
    SCOPED_RENDER_TARGET* m_Target = nullptr;
};

}  // namespace gravik
