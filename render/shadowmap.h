// The sun's shadow map: a square depth image with the orthographic light
// camera that drew it. With hardware comparison the depth texture itself is
// the map; otherwise depth goes into a floating-point colour target.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/geometry.h"
#include "engine/object.h"
#include "render/camera.h"

namespace pg {
class Device;
class Texture;
class Surface;
}  // namespace pg

namespace gravik {

class EFFECT_VARIANT;
class RENDER_QUEUE;

// Whether the device can render into a format; the application's check by
// default, replaceable so that a device without a format can be stood in for.
using FORMAT_SUPPORT_FUNCTION = bool (*)(uint32_t format);
extern FORMAT_SUPPORT_FUNCTION g_RenderTargetFormatSupported;

class SHADOWMAP : public VIDEOMEMORY_OBJECT, public CAMERA {
public:
    static constexpr float kFitDistance = 16.0f;
    static constexpr float kFitNear = 1.0f, kFitFar = 256.0f;
    static constexpr float kDepthOffset = 0.06f;

    // A null device: the application's device.
    SHADOWMAP(const pm::Vec3& direction, float zNear, float zFar, float width, float height,
              pg::Device* device = nullptr);
    ~SHADOWMAP() override;

    int32_t OnResetDevice(DEVICE* device, const papp::BackBufferDesc& desc) override;
    void OnLostDevice() override;

    // Both surfaces of the mode or none: a failure releases what was made.
    int32_t CreateRenderTarget();
    void FitToAABB(const AABB& box);
    void SetEffectParameters(EFFECT_VARIANT* variant) const;
    // World to the map's clip space as the receivers read it.
    pm::Matrix ReceiverViewProjection() const;
    // Whether the map reaches into the box: outside it every receiver is lit.
    bool Reaches(const AABB& box) const { return Reaches(box, ReceiverViewProjection()); }
    // The same with the receivers' matrix at hand, for many boxes in one frame.
    static bool Reaches(const AABB& box, const pm::Matrix& receiverViewProjection);
    void Render(RENDER_QUEUE* queue);
    // Whether the map drawn last still shows the queue's casters as they
    // stand: the same casters in the same places, the light turned by under
    // kStillAngle (radians), its fitted box moved by under kStillDistance
    // (metres) and its size by under 5 %. When it does, the light camera
    // goes back to the one the map was drawn with, which the receivers then
    // read it by.
    bool KeepsLastDrawing(const RENDER_QUEUE& queue);
    // The next drawing is made afresh, whatever the last one showed.
    void ForgetDrawing() { m_Drawn = false; }
    pm::Vec3 GetViewDirection() const { return {m_View._13, m_View._23, m_View._33}; }

    // A shadow a few metres long moves by millimetres, far under a texel.
    static constexpr float kStillAngle = 0.002f, kStillDistance = 0.01f;

    uint32_t m_Size = 1024;
    pg::Texture* m_Texture = nullptr;
    pg::Surface* m_ColorSurface = nullptr;
    pg::Surface* m_DepthSurface = nullptr;
    uint32_t m_DrawCount = 0;  // times the casters were drawn into the map

private:
    void ReleaseTargets();
    // What the casters of the last drawing were, byte for byte, and where the light looked from.
    static std::vector<uint8_t> Casters(const RENDER_QUEUE& queue);
    bool m_Drawn = false;
    std::vector<uint8_t> m_DrawnCasters;
    CAMERA m_DrawnCamera;
    pg::Device* m_Device;
};

}  // namespace gravik
