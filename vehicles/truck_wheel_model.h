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

class LUA_VM;
class TRUCK;
class RESOURCE_TEXTURE;
struct VEHICLE_WHEEL;

// What the ground probe below a wheel found.
struct WHEEL_GROUND_PROBE {
    float m_Distance = pm::kFloatMax;  // tyre's lowest point above the hit; FLT_MAX: no hit
    pm::Vec3 m_Normal{0, 1, 0};
    float m_TrackIntensity = 0;          // 0..1
    float m_DustCoef = 0;                // 0..1
    const char* m_DebrisType = nullptr;  // particles debris class of the ground, null: none
};

class TRUCK_WHEEL_MODEL : public MODEL {
public:
    TRUCK_WHEEL_MODEL(XMESH* mesh, TRUCK* truck);
    ~TRUCK_WHEEL_MODEL() override;

    void AddToScene(SCENE* scene) override;
    void Process(float elapsed) override;
    // The root frame from the wheel body, its rotation axis tilted to the set axle direction.
    void UpdateFrameFromBody();
    // Refreshes the wheel's script table; nothing without one.
    void PushWheelTable(LUA_VM* vm);
    // Takes a reference on each new texture, drops the old ones.
    void SetMudOverlayTextures(RESOURCE_TEXTURE* texture, RESOURCE_TEXTURE* normalTexture);

    TRUCK* m_Truck;
    pm::Vec3 m_AxleDirection{pm::kFloatMax, pm::kFloatMax, pm::kFloatMax};  // unset
    VEHICLE_WHEEL* m_VehicleWheel = nullptr;
    float m_MudDepth = 0;    // metres
    float m_WaterDepth = 0;  // metres
    float m_ContactLoad = 1;
    float m_SmoothedLoad = 1;
    float m_MudCoef = 0;  // 0..4
    float m_Wetness = 0;
    pm::Vec3 m_WaterVelocity{0, 0, 0};
    WHEEL_GROUND_PROBE m_Ground;
    int32_t m_ScriptRef = -1;  // registry reference of the wheel's script table
    RESOURCE_TEXTURE* m_MudOverlayTexture = nullptr;
    RESOURCE_TEXTURE* m_MudOverlayNormalTexture = nullptr;
};

// A wheel of the truck from a "Wheels/Wheel" element with its mesh "trucks/<Mesh>";
// null when either does not load.
TRUCK_WHEEL_MODEL* LoadTruckWheel(TRUCK* truck, const pugi::xml_node& node, VEHICLE_WHEEL** wheel);

}  // namespace gravik
