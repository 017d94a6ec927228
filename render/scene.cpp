#include "render/scene.h"

#include <algorithm>
#include <cmath>

#include "engine/geometry.h"
#include "engine/object.h"
#include "engine/resources.h"
#include "render/camera.h"
#include "render/effect_key.h"
#include "render/effect_variant.h"
#include "render/light.h"
#include "render/model.h"
#include "render/render_queue.h"
#include "render/shadowmap.h"

namespace gravik {

namespace {
constexpr float kNoScatterAngle = 0.0001f;  ///< (rad)
}

float FogScatterExponent(float angle) {
    if (!(angle > kNoScatterAngle)) return 0.0f;
    // Wider than a right angle the glow would reach behind the eye.
    constexpr float kWidest = 1.5533430f;  // 89 degrees
    return std::log(0.5f) / std::log(std::cos(std::min(angle, kWidest)));
}

SCENE::~SCENE() {
    if (m_ReflectionTexture) m_ReflectionTexture->Release();
}

void SCENE::Process(float elapsed) {
    for (MODEL* m : m_Models) m->Process(elapsed);
    // Attached models move with their parents.
    for (MODEL* m : m_Models)
        if (!m->m_Frame) m->UpdateTransforms();
    m_Time += elapsed;
}

void SCENE::FillRenderQueue(const CAMERA* camera, RENDER_QUEUE* queue) {
    for (LIGHT* l : m_OwnLights) queue->m_Lights.push_back(l);
    // Models wholly outside the view cost the rasteriser their vertices for
    // nothing. Behind the intro every model is drawn once, for its variants.
    const bool cull = camera && !queue->m_WarmUp;
    FRUSTUM view;
    if (cull) view.FromMatrix(camera->GetViewProjection());
    for (MODEL* m : m_Models)
        if (!cull || m->MayBeSeen(view)) m->AddToRenderQueue(camera, queue, 0xFFFF);
}

void SCENE::SetEffectParameters(EFFECT_VARIANT* variant) const {
    EFFECT_VARIANT::SetFloatArray(variant, 8, &m_FogColor.x, 3);
    // With no scatter angle the fog keeps its own colour towards the sun too.
    const bool scatters = m_FogScatterAngle > kNoScatterAngle;
    EFFECT_VARIANT::SetFloatArray(variant, 9, scatters ? &m_FogScatterColor.x : &m_FogColor.x, 3);
    const float scatter[4] = {m_FogScatterDir.x, m_FogScatterDir.y, m_FogScatterDir.z,
                              FogScatterExponent(m_FogScatterAngle)};
    EFFECT_VARIANT::SetFloatArray(variant, 10, scatter, 4);
    const float fog[3] = {m_FogParams[0], m_FogParams[1], 1.0f / std::max(m_FogDistance, 0.0001f)};
    EFFECT_VARIANT::SetFloatArray(variant, 11, fog, 3);
    EFFECT_VARIANT::SetFloatArray(variant, 12, &m_AlphaParams.x, 3);
    EFFECT_VARIANT::SetFloat(variant, 15, float(m_Time));
    if (m_AmbientLight)
        m_AmbientLight->SetEffectParameters(variant);
    else
        AMBIENT_LIGHT::ClearEffectParameters(variant);
    // The sun and the night are the effects' uniforms, not their variants:
    // without the sun its light is black.
    static const DIRECTIONAL_LIGHT kNoSun;
    (m_DirectionalLight ? m_DirectionalLight : &kNoSun)->SetEffectParameters(variant);
    if (variant && variant->m_Effect) {
        const float night = g_NightLightingDefine.definition ? 1.0f : 0.0f;
        SetEffectFloats(variant->m_Effect, "g_fNightLighting", &night, 1);
    }
    if (m_ShadowMap) m_ShadowMap->SetEffectParameters(variant);
    EFFECT_VARIANT::SetFloatArray(variant, 17, &m_StaticReflMultiplier.x, 3);
    EFFECT_VARIANT::SetTexture(variant, 16, m_ReflectionTexture ? m_ReflectionTexture->m_Texture : nullptr);
}

void SCENE::AddLight(LIGHT* light, bool keep) {
    if (m_LightReceiver && !keep)
        m_LightReceiver->AddLight(light);
    else
        m_OwnLights.push_back(light);
}

void SCENE::RemoveLight(LIGHT* light, bool keep) {
    if (m_LightReceiver && !keep)
        m_LightReceiver->RemoveLight(light);
    else
        VectorRemoveSwap(m_OwnLights, light);
}

uint32_t SCENE::GetLightMode(uint32_t levelOfDetail) const {
    uint32_t mode = LIGHTMODE_FOG | LIGHTMODE_AMBIENTLIGHT;
    if (m_DirectionalLight) mode |= LIGHTMODE_DIRECTIONALLIGHT;
    if (levelOfDetail == 0 && m_ShadowMap && m_ShadowMap->m_Texture) mode |= LIGHTMODE_SHADOWMAP;
    if (g_NightLightingDefine.definition) mode |= LIGHTMODE_NIGHT;
    return mode;
}

}  // namespace gravik
