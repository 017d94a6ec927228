// Lens flares: sprites at light sources whose visibility is measured with a
// small occlusion query each frame, drawn additively and batched by texture.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/object.h"
#include "platform/math/math.h"
#include "render/model_attachment.h"
#include "render/occlusion_query.h"

namespace pg {
class Device;
class VertexBuffer;
}  // namespace pg
namespace pugi {
class xml_node;
}

namespace gravik {

class RESOURCE_TEXTURE;
class CAMERA;

struct FLARE_DESC {
    pm::Vec3 Offset{0, 0, 0};
    float AspectRatio = 1.0f;
    pm::Color Color{0, 0, 0, 1};
    float Size = 0.0f;
    float SizeAtDay = -1.0f;
    float QueryScale = 0.1f;
    float OcclusionOffset = -0.06f;
    pm::Vec3 Direction{0, 1, 0};
    float DirectionAngle = 0.0f;
    float AttenStart = 0.0f;
    float AttenInvRange = 0.0f;
    RESOURCE_TEXTURE* Texture = nullptr;
};

struct FLARE_VERTEX {
    float x, y, z, rhw;
    uint32_t color;
    float u, v;
};
static_assert(sizeof(FLARE_VERTEX) == 28);

class FLARE : public MODEL_ATTACHMENT {
public:
    static bool ReadDesc(const pugi::xml_node& node, FLARE_DESC* desc);
    static FLARE* Create(const FLARE_DESC& desc, const pm::Matrix& matrix, pg::Device* device = nullptr);
    static FLARE* Load(const pugi::xml_node& node);
    ~FLARE() override;

    void GetTransform(pm::Matrix* out) const override;
    void SetTransform(const pm::Matrix& world) override;
    void AddToScene(SCENE* scene) override;
    void RemoveFromScene(SCENE* scene) override;

    pm::Vec3 m_vPos{0, 0, 0};
    float m_fVisibility = 0.0f;
    pm::Vec3 m_vDir{0, 1, 0};
    OCCLUSION_QUERY m_Query;
    uint32_t m_ExpectedPixels = 0;
    FLARE_DESC m_Desc;

private:
    FLARE(const FLARE_DESC& desc, pg::Device* device);
};

class FLARE_SYSTEM : public SINGLETON_OBJECT<FLARE_SYSTEM>, public VIDEOMEMORY_OBJECT {
public:
    // A null device: the application's device.
    explicit FLARE_SYSTEM(pg::Device* device = nullptr);
    ~FLARE_SYSTEM() override;

    int32_t OnResetDevice(DEVICE* device, const papp::BackBufferDesc& desc) override;
    void OnLostDevice() override;

    void LoadTextures();
    void ReleaseTextures();
    // warmUp: behind the intro one query quad is drawn as well, whether a
    // flare is in view or not (lamps light up at night).
    void IssueOcclusionQueries(const CAMERA* camera, bool warmUp = false);
    // warmUp: every flare is drawn ahead of the camera, seen or not, so that
    // each texture's sprites have their draw code before play.
    void Render(const CAMERA* camera, bool warmUp = false);

    // Size of a flare on screen in pixels for a back buffer of width x height; distance out.
    float ComputeScreenSize(const FLARE* flare, const CAMERA* camera, float width, float height,
                            float* distance) const;
    // Two triangles at the projected position; false when off screen or
    // smaller than a pixel.
    static bool BuildScreenQuad(FLARE_VERTEX* vertices, const CAMERA* camera, const pm::Vec3& position,
                                float halfSize, float aspect, uint32_t color, float width, float height);
    // The sprite colour (0xAARRGGBB) and size of a flare as seen from the
    // camera at that distance.
    static uint32_t ComputeSpriteColor(const FLARE* flare, const CAMERA* camera, float distance, float* size);

    RESOURCE_TEXTURE* m_DefaultTexture = nullptr;
    pg::VertexBuffer* m_VertexBuffer = nullptr;
    uint32_t m_VertexBufferCapacity = 0;
    uint32_t m_VertexCount = 0;
    std::vector<FLARE_VERTEX> m_Vertices;
    std::vector<FLARE*> m_Flares;
    float m_DayFactor = 1.0f;

private:
    pg::Device* Device() const;
    void BackBufferSize(float* width, float* height) const;
    void DrawBatch(RESOURCE_TEXTURE* texture);
    pg::Device* m_Device;
};

}  // namespace gravik
