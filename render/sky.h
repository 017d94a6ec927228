// The sky dome: one mesh scaled to a radius around a centre that follows
// the camera, coloured by the day time's sky and horizon colours.
#pragma once

#include "engine/object.h"
#include "platform/math/math.h"

namespace pg {
class Device;
}

namespace gravik {

class XMESH;
class SCENE;

class SKY : public SINGLETON_OBJECT<SKY> {
public:
    // A null device: the application's device.
    explicit SKY(pg::Device* device = nullptr);
    ~SKY() override;

    // Draws the first attribute range of the mesh's first container.
    void Render(SCENE* scene);
    // Uniform scale by the radius, sunk by 15 % of it below the centre.
    pm::Matrix GetWorldMatrix() const;
    static uint32_t GetEffectKey(const SCENE* scene);

    XMESH* m_Mesh = nullptr;
    pm::Vec3 m_SkyColor{0, 0, 0};
    pm::Vec3 m_HorizonColor{0, 0, 0};
    pm::Vec3 m_Center{0, 0, 0};
    float m_Radius = 1024.0f;

private:
    pg::Device* m_Device;
};

}  // namespace gravik
