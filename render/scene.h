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

// The power of the cosine of the angle from the sun by which the fog takes
// the sun's colour: half of it at `angle` (rad). 0 for an angle of 0, when
// the scene gives the fog no sun's colour at all.
float FogScatterExponent(float angle);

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
    // The fog takes half the sun's colour this far from the sun; 0: not at all.
    float m_FogScatterAngle = 0.0f;  ///< (rad)
    float m_FogDistance = 0.0f;
    // Depth of field: sharp from the focus out, wholly blurred at the far
    // range and, nearer than the focus, at the near range; a far range of 0
    // blurs nothing.
    float m_DofNearRange = 0.0f;  ///< (m)
    float m_DofFocus = 0.0f;      ///< (m)
    float m_DofFarRange = 0.0f;   ///< (m)
    pm::Vec3 m_AlphaParams{4, 6, 48};
    SHADOWMAP* m_ShadowMap = nullptr;
    AMBIENT_LIGHT* m_AmbientLight = nullptr;
    DIRECTIONAL_LIGHT* m_DirectionalLight = nullptr;
    std::vector<MODEL*> m_Models;
    std::vector<LIGHT*> m_OwnLights;
    SCENE_LIGHTS* m_LightReceiver = nullptr;
    // The sky's colour value: the reflection cube is a picture of a bright
    // sky, so reflections take twice the day's sky colour (dark at night).
    pm::Vec3 m_StaticReflMultiplier{1, 1, 1};
    RESOURCE_TEXTURE* m_ReflectionTexture = nullptr;  // a reference is held
};

}  // namespace gravik
