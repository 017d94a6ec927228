// The frame: shadow map, queue filling and sorting, the scene passes with
// SSAO, sky and FXAA, transparent passes, flares, the logo, then the copy or
// post-processing chain to the back buffer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/object.h"
#include "platform/math/math.h"
#include "render/material.h"

namespace pg {
class Device;
class Texture;
class Surface;
}  // namespace pg
namespace papp {
struct DeviceSettings;
}

namespace gravik {

class EFFECT_VARIANT;
class RENDER_QUEUE;
class RESOURCE_TEXTURE;
class CAMERA;
class SCENE;
class MODEL;
class TRUCK;

extern int32_t g_WaterQuality;

class POSTPROCESS_MATERIAL : public BASE_MATERIAL {
public:
    POSTPROCESS_MATERIAL();
    void AddShaderDefines(uint32_t flags, SHADER_DEFINES& defines) override;
};

// Post flags of the post-processing effect.
// GRADING: a first grading volume is bound. Without it the compose samples no
// volume: a software rasteriser would fetch it for every pixel even unbound.
enum POSTPROCESS_FLAGS : uint32_t {
    POSTPROCESS_VIGNETTE = 1,
    POSTPROCESS_FILM_GRAIN = 2,
    POSTPROCESS_LUT_BLENDING = 4,
    POSTPROCESS_GRADING = 8
};

// Grain texture offsets for a scene time: (a % 16) / 16 and (b % 16) / 16 with
// a, b the time steps times large odd numbers, wrapping in unsigned 32 bits.
pm::Vec2 ComputeGrainOffsets(double seconds);

// The depth of field of a scene for the frame's last full-screen pass: (focus,
// 1 / (far range - focus), 1 / (focus - near range), 1 on); all 0 without a
// scene or with no far range: nothing blurs.
pm::Vec4 ComputeDofParameters(const SCENE* scene);


class RENDERER : public VIDEOMEMORY_OBJECT, public SINGLETON_OBJECT<RENDERER> {
public:
    // A null device: the application's device.
    explicit RENDERER(pg::Device* device = nullptr);
    ~RENDERER() override;

    bool ModifyDeviceSettings(const papp::DeviceSettings& settings);
    int32_t OnResetDevice(DEVICE* device, const papp::BackBufferDesc& desc) override;
    void OnLostDevice() override;
    void LoadTextures();
    void ReleaseTextures();

    void Render(CAMERA* camera, float elapsed);

    // A lighting of the scene: the night's shading on or off, the sun shining
    // or not. The effects take both as uniforms, so one lighting's programs
    // serve all four.
    static constexpr uint32_t kLightingNight = 1, kLightingSun = 2, kLightings = 4;
    static uint32_t LightingOf(bool night, bool sun) { return (night ? kLightingNight : 0) | (sun ? kLightingSun : 0); }

    // The frame's passes with every variant the producers can draw in one
    // lighting, into scratch targets of the frame's formats, so that none is
    // first built in play. StartWarmUp asks for the lighting the level starts
    // in (behind the intro); its programs serve the others. Each WarmUp call
    // builds for about `seconds` (one program or setup at least) and goes on
    // where the last stopped; true once the lighting is built.
    bool WarmUp(CAMERA* camera, double seconds);
    void StartWarmUp(uint32_t lighting);
    bool IsLightingWarm(uint32_t lighting) const { return !m_WarmUpStarted || (m_WarmLightings >> lighting & 1); }
    // How far the lighting being built is, 0 to 1; 1 when none is.
    float WarmUpProgress() const { return m_WarmUpProgress; }

    // Occlusion (red) and intensity (green) at the size of result, from the
    // linear depth the opaque pass left in m_ZTexture, with its marks of what
    // SSAO leaves alone.
    bool ComputeSSAO(pg::Texture* sceneColor, pg::Texture* result);
    void ApplySSAO(pg::Texture* sceneColor, pg::Texture* result);
    // With an occlusion result the pass darkens the image by it as well;
    // with no other it writes the render target already set.
    bool ApplyFXAA(pg::Texture* current, pg::Texture* other, pg::Texture* occlusion = nullptr);
    void RenderPostProcess(pg::Texture* current, pg::Surface* backBuffer);

    // The chain runs when any of its inputs would change the image.
    bool IsPostProcessActive() const;
    uint32_t GetPostFlags() const;
    // Takes a reference on each (null clears).
    void SetGradingTextures(RESOURCE_TEXTURE* first, RESOURCE_TEXTURE* second, float blend);

    uint32_t m_ColorFormat = 0;
    RENDER_QUEUE* m_ShadowQueue;
    RENDER_QUEUE* m_FirstSceneQueue;
    RENDER_QUEUE* m_SecondSceneQueue;
    pg::Texture* m_ColorTarget0 = nullptr;
    pg::Texture* m_ColorTarget1 = nullptr;
    pg::Texture* m_HalfTarget0 = nullptr;
    pg::Texture* m_HalfTarget1 = nullptr;
    pg::Texture* m_IntzDepth = nullptr;
    pg::Texture* m_ZTexture = nullptr;  // view distance, written by the opaque pass as its second target
    POSTPROCESS_MATERIAL* m_PostMaterial;
    RESOURCE_TEXTURE* m_GradingTexture1 = nullptr;
    RESOURCE_TEXTURE* m_GradingTexture2 = nullptr;
    float m_GradingBlend = 0.0f;
    RESOURCE_TEXTURE* m_FilmGrainTexture = nullptr;
    RESOURCE_TEXTURE* m_SsaoDitherTexture = nullptr;
    float m_GrainStrength = 0.0f;
    float m_VignetteStrength = 0.0f;
    bool m_SsaoEnabled = true;
    bool m_FxaaEnabled = true;
    pm::Vec3 m_SsaoColor{0, 0, 0};
    float m_Fade = 0.0f;
    // The scene is left out of the frame (black under the overlays): behind
    // the intro while the level is prepared, its frames are the warm-up's.
    bool m_HoldScene = false;
    float m_Brightness = 0.0f;
    float m_Contrast = 1.0f;
    uint32_t m_MaxAnisotropy = 4;
    RESOURCE_TEXTURE* m_LogoTexture = nullptr;

    // The game system's two scenes (set by it; none: the queue stays empty).
    SCENE* m_FirstScene = nullptr;
    SCENE* m_SecondScene = nullptr;
    // The truck drawn into the shadow map with its trailer: the drive logic's
    // active truck, set by the game system until the drive logic exists.
    TRUCK* m_ActiveTruck = nullptr;
    // Whether a reader of the refraction copy exists (the water system with a
    // river); without one the frame skips that full-screen copy.
    bool m_RefractionWanted = false;

private:
    // The steps of the frame, named after its profiling zones.
    void RenderShadowMap();
    void StoreQueues(CAMERA* camera);
    void StoreRiverItems();
    void StoreParticleItems();
    void SortQueues();
    pg::Texture* DrawScene(CAMERA* camera, pg::Surface* backBuffer);
    // The land beyond the level's edge, under the sky.
    void DrawWorldEdge();
    void DrawOpaqueSeenBySsao(CAMERA* camera);
    void ShareDepthWithParticles();
    void DrawTransparentAndLate(CAMERA* camera, pg::Surface* image, pg::Texture* other);
    void CopyRefraction(pg::Surface* image, pg::Texture* other);
    EFFECT_VARIANT* FxaaEffect() const;
    pm::Vec4 DofParameters() const;
    void SetDofParameters(EFFECT_VARIANT* fx) const;
    bool ApplyDepthOfField(pg::Texture* current, pg::Texture* other);
    bool LastPassWritesBackBuffer(pg::Surface* backBuffer) const;

    // A warm-up frame's queues: empty, as the view fills them, or with every variant.
    // The last once more under the overdraw measurement's query.
    enum WARM_UP_FRAME { WARM_UP_EMPTY, WARM_UP_VIEW, WARM_UP_EVERYTHING, WARM_UP_EVERYTHING_MEASURED, WARM_UP_KINDS };
    void WarmUpFrame(CAMERA* camera, WARM_UP_FRAME kind, pg::Surface* backBuffer, pg::Surface* backDepth);
    bool m_WarmUpStarted = false;
    uint32_t m_WarmLightings = 0;
    uint32_t m_WarmUpLighting = kLightings;  // being built
    uint32_t m_WarmUpStep = 0;               // its frame kind
    uint32_t m_WarmUpFirstDeferred = 0;      // what its kind's first slice left
    float m_WarmUpProgress = 1;
    double m_WarmUpSeconds = 0;  // spent on it so far
    uint32_t m_WarmUpSlices = 0;
    void SetOcclusionParameters(EFFECT_VARIANT* fx, pg::Texture* result);
    pg::Device* Device() const;
    // The queues measure their overdraw except on a software rasteriser.
    void ChooseOverdrawMeasurement();
    void ReleaseTargets();
    void DrawLogo();
    pg::Device* m_Device;
    CAMERA* m_Camera = nullptr;  // the camera of the frame being drawn
    float m_Elapsed = 0;         ///< (s) since the frame before the one being drawn
    uint32_t m_Width = 0, m_Height = 0;
};

}  // namespace gravik
