// A set of models and lights drawn together with one set of atmosphere
// parameters: time, fog, alpha fading, ambient and directional light,
// shadow map and reflection cube.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/math/math.h"

namespace gravik {

class SHADOWMAP;
class AMBIENT_LIGHT;
class DIRECTIONAL_LIGHT;
class MODEL;
class LIGHT;
class SCENE_LIGHTS;
class RESOURCE_TEXTURE;
class EFFECT_VARIANT;
class CAMERA;
class RENDER_QUEUE;

class SCENE {
public:
    SCENE() = default;
    ~SCENE();
    SCENE(const SCENE&) = delete;
    SCENE& operator=(const SCENE&) = delete;

    void Process(float elapsed);
    void FillRenderQueue(const CAMERA* camera, RENDER_QUEUE* queue);
    void SetEffectParameters(EFFECT_VARIANT* variant) const;
    // keep: the light stays in the scene's own list even with a receiver.
    void AddLight(LIGHT* light, bool keep);
    void RemoveLight(LIGHT* light, bool keep);
    uint32_t GetLightMode(uint32_t levelOfDetail) const;

    double m_Time = 0.0;
    float m_FogParams[2] = {0, 0};
    pm::Vec3 m_FogColor{0, 0, 0};
    pm::Vec3 m_FogScatterColor{0, 0, 0};
    pm::Vec3 m_FogScatterDir{0, 0, 0};
    float m_FogDistance = 0.0f;
    pm::Vec3 m_AlphaParams{4, 6, 48};
    SHADOWMAP* m_ShadowMap = nullptr;
    AMBIENT_LIGHT* m_AmbientLight = nullptr;
    DIRECTIONAL_LIGHT* m_DirectionalLight = nullptr;
    std::vector<MODEL*> m_Models;
    std::vector<LIGHT*> m_OwnLights;
    SCENE_LIGHTS* m_LightReceiver = nullptr;
    pm::Vec3 m_StaticReflMultiplier{1, 1, 1};
    RESOURCE_TEXTURE* m_ReflectionTexture = nullptr;  // a reference is held
};

}  // namespace gravik
