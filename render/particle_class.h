// Particle classes: what one kind of particle looks like and how it moves,
// read from "classes/particles/<name>.xml", and the material that hands
// those values to the particle effect. The vertex shader does the moving;
// a class only supplies curves, ranges and forces.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/math/math.h"
#include "render/material.h"

namespace pugi {
class xml_node;
}

namespace gravik {

class RESOURCE_TEXTURE;
class PARTICLE_CLASS;

// 0 low, 1 medium, 2 high; the settings write it. Sub-particles need 1 or
// more, soft particles more than 0, the sun's shadow 2.
extern int32_t g_ParticlesQuality;

// Three values over a particle's life and where the middle one sits (0..1).
// A constant k is (k, k, k, 0).
struct PARTICLE_FUNCTION_CURVE {
    float values[3] = {1.0f, 1.0f, 1.0f};
    float median = 0.0f;
};

// Each particle draws value + u * random, u uniform in [-1, 1].
struct PARTICLE_RANDOM_VALUE {
    float value = 0.0f;
    float random = 0.0f;
};

// Up to four colour keys; a constant colour is four equal keys at time 0.
struct PARTICLE_COLOR_CURVE {
    pm::Color colors[4] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
    float times[4] = {0, 0, 0, 0};

    // Linear between keys 0-1 below key 1's time, 1-2 below key 2's, else 2-3.
    pm::Color Evaluate(float time) const;
};

// Variant bits of PARTICLE_MATERIAL, each with its define.
enum PARTICLE_MATERIAL_FLAG : uint16_t {
    PMF_SOFT = 0x1,
    PMF_FRAME_SEQUENCE = 0x2,
    PMF_DOAKILL = 0x4,
    PMF_CLIP_PLANE = 0x8,
    PMF_USE_SHADOWMAP = 0x20,
    PMF_ALIGN_TO_VELOCITY = 0x80,
    PMF_ALPHACLIP_SPLINE = 0x100,
    PMF_ROLLING_MASK = 0x200,
    PMF_TRACK_VELOCITY = 0x400,
};

// Source alpha onto the destination as it is: sparks and glows.
constexpr int32_t PARTICLE_BLEND_ADDITIVE = 3;

class PARTICLE_MATERIAL : public BASE_MATERIAL {
public:
    PARTICLE_MATERIAL(PARTICLE_CLASS* particleClass, const char* effectName);

    // The emitter's clock, and the scene depth for soft particles.
    void SetDrawParameters(EFFECT_VARIANT* variant, CAMERA* camera, uint32_t userValue) override;
    // The class values; recorded into parameter blocks after the first frame.
    bool SetParameters(EFFECT_VARIANT* variant, uint32_t stage) override;
    void AddShaderDefines(uint32_t flags, SHADER_DEFINES& defines) override;

    // "SOFT" and "USE_SHADOWMAP" follow the quality and the device; once per
    // frame before the class is drawn.
    void UpdateQualityFlags();
    // The flags that depend on the class alone.
    uint16_t ComputeConstantFlags() const;

    PARTICLE_CLASS* m_Class;
};

class PARTICLE_CLASS {
public:
    // Takes over the texture reference.
    PARTICLE_CLASS(std::string name, RESOURCE_TEXTURE* diffuse);
    ~PARTICLE_CLASS();
    PARTICLE_CLASS(const PARTICLE_CLASS&) = delete;
    PARTICLE_CLASS& operator=(const PARTICLE_CLASS&) = delete;

    // Named by a type followed by "__subparticles".
    static bool IsSubparticleName(const std::string& name);
    bool IsSubparticleClass() const { return IsSubparticleName(m_Name); }
    // Life value + life random: no particle of the class lives longer (s).
    float MaxLifeTime() const { return m_LifeTime.value + m_LifeTime.random; }

    std::unique_ptr<PARTICLE_MATERIAL> m_Material;
    std::string m_Name;

    // ---- loaded settings
    RESOURCE_TEXTURE* m_DiffuseTexture;
    float m_SoftDepth = 0.0f;  ///< (m) depth over which a particle fades into the scene
    int32_t m_NumFramesX = 1, m_NumFramesY = 1;
    int32_t m_RandomFrameOffset = 0;
    float m_AnimSpeed = 0.0f;  ///< (frames/s)
    RESOURCE_TEXTURE* m_RollingMask = nullptr;
    float m_RollStart = 0.5f, m_RollEnd = 0.5f, m_RollCurviness = 0.0f;
    bool m_AlphaKill = false;
    bool m_Additive = false;
    bool m_Underwater = false;
    bool m_AlignToVelocity = false;
    bool m_TrackVelocity = false;
    bool m_IgnoreShadowmap = false;
    float m_ZOffset = 0.0f;  ///< (m) towards the camera
    PARTICLE_FUNCTION_CURVE m_Size;  ///< (m)
    float m_AspectRatio = 1.0f;
    pm::Vec2 m_BillboardOffset{0, 0};
    PARTICLE_COLOR_CURVE m_Color;
    PARTICLE_FUNCTION_CURVE m_AlphaClip{{0, 0, 0}, 0};
    PARTICLE_RANDOM_VALUE m_Scale{1.0f, 0.0f};
    PARTICLE_RANDOM_VALUE m_Rotation;       ///< (rad)
    PARTICLE_RANDOM_VALUE m_RotationSpeed;  ///< (rad/s)
    PARTICLE_RANDOM_VALUE m_LifeTime;       ///< (s)
    float m_AirResistance = 0.0f;           ///< (1/s)
    pm::Vec3 m_Gravity{0, 0, 0};            ///< (m/s^2)
    pm::Vec3 m_Wind{0, 0, 0};               ///< (m/s)
    float m_WindDivergence = 0.0f;          ///< (rad)
    bool m_UseClipPlane = false;
    int8_t m_SortingPriority = 0;
    std::string m_SubparticleType;
    float m_SubparticleDensity = 0.0f;  ///< 0: no sub-particles
    float m_SubparticleOffset = 0.0f;   ///< (m)

    // ---- run-time state
    std::unique_ptr<PARTICLE_CLASS> m_SubparticleClass;
    // The sub-particle class file could not be had: not asked for again.
    bool m_SubparticleClassMissing = false;
};

// "classes/particles/<name>.xml" as a class without material, or null.
std::unique_ptr<PARTICLE_CLASS> LoadParticleClass(const std::string& name);
// The keys of a class file over the class's defaults; false when a named
// rolling mask cannot be had.
bool ReadParticleClass(const pugi::xml_node& root, PARTICLE_CLASS& particleClass);
// Gives the class its sub-particle class, once; a class file that cannot be
// had is remembered as missing. The new class gets a material of effectName.
void LoadSubparticleClass(PARTICLE_CLASS& parent, const char* effectName);

}  // namespace gravik
