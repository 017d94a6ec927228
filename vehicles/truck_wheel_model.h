// The seen wheel of a truck: a model of the wheel mesh that follows the
// wheel's body, owns the wheel's VEHICLE_WHEEL and keeps the values the mud
// and water code writes into it (depths, loads) and the axle direction the
// truck gives it every frame.
#pragma once

#include "platform/math/math.h"
#include "render/model.h"

namespace pugi {
class xml_node;
}

namespace gravik {

class TRUCK;
class RESOURCE_TEXTURE;
struct VEHICLE_WHEEL;

class TRUCK_WHEEL_MODEL : public MODEL {
public:
    TRUCK_WHEEL_MODEL(XMESH* mesh, TRUCK* truck);
    ~TRUCK_WHEEL_MODEL() override;

    void AddToScene(SCENE* scene) override;
    void Process(float elapsed) override;
    // The root frame from the wheel body, its rotation axis tilted to the set axle direction.
    void UpdateFrameFromBody();
    // Takes a reference on each new texture, drops the old ones.
    void SetMudOverlayTextures(RESOURCE_TEXTURE* texture, RESOURCE_TEXTURE* normalTexture);

    TRUCK* m_Truck;
    pm::Vec3 m_AxleDirection{pm::kFloatMax, pm::kFloatMax, pm::kFloatMax};  // unset
    VEHICLE_WHEEL* m_VehicleWheel = nullptr;
    float m_MudDepth = 0;    // metres
    float m_WaterDepth = 0;  // metres
    float m_ContactLoad = 1;
    float m_SmoothedLoad = 1;
    RESOURCE_TEXTURE* m_MudOverlayTexture = nullptr;
    RESOURCE_TEXTURE* m_MudOverlayNormalTexture = nullptr;
};

// A wheel of the truck from a "Wheels/Wheel" element with its mesh "trucks/<Mesh>";
// null when either does not load.
TRUCK_WHEEL_MODEL* LoadTruckWheel(TRUCK* truck, const pugi::xml_node& node, VEHICLE_WHEEL** wheel);

}  // namespace gravik
