// The seen wheel of a truck: a model of the wheel mesh that follows the
// wheel's body, owns the wheel's VEHICLE_WHEEL, probes the ground under it,
// squashes its tyre at the contact, and carries the mud and water the
// substance code writes into it until they wear off.
#pragma once

#include <cstdint>

#include "platform/math/math.h"
#include "render/model.h"

namespace pugi {
class xml_node;
}
namespace pk {
class RigidBody;
}

namespace gravik {

class LUA_VM;
class TRUCK;
class RESOURCE_TEXTURE;
struct VEHICLE_WHEEL;

// What the mud pool (MUDPOOL) and the rivers see of a wheel, called on the
// main thread during their update. They hold the wheel through AddRef/Release
// while it is in their contact lists, which keeps its truck alive, and push
// its script table through m_ScriptRef for their wheel effects.
class SUBSTANCE_OBJECT {
public:
    virtual void AddRef() = 0;
    virtual void Release() = 0;
    // Height of the tyre above the ground at the last probe; FLT_MAX: no ground.
    virtual float GetGroundDistance() const = 0;
    // Kept within [0, 4].
    virtual void AddMudCoef(float amount) = 0;
    virtual void SetMudDepth(float depth) = 0;
    virtual void SetWater(float depth, const pm::Vec3& velocity) = 0;

    int32_t m_ScriptRef = -1;  // registry reference of the wheel's script table; -1: none

protected:
    ~SUBSTANCE_OBJECT() = default;
};

// What the ground probe below a wheel found.
struct WHEEL_GROUND_PROBE {
    float m_Distance = pm::kFloatMax;  // tyre's lowest point above the hit; FLT_MAX: no hit
    pm::Vec3 m_Normal{0, 1, 0};
    float m_TrackIntensity = 0;          // 0..1
    float m_DustCoef = 0;                // 0..1
    const char* m_DebrisType = nullptr;  // particles debris class of the ground, null: none
};

// Where and how strongly the wheel marks the ground this frame: what the
// wheel track is extended with.
struct WHEEL_TRACK_POINT {
    pm::Vec3 m_Point{0, 0, 0};
    pm::Vec3 m_Normal{0, 1, 0};
    float m_Alpha = 0;  // 0..1; 0 above the ground or without one
};

class WHEEL_TRACK;

class TRUCK_WHEEL_MODEL : public MODEL, public SUBSTANCE_OBJECT {
public:
    TRUCK_WHEEL_MODEL(XMESH* mesh, TRUCK* truck);
    ~TRUCK_WHEEL_MODEL() override;

    // The model a draw's user value names; null when it is gone.
    static TRUCK_WHEEL_MODEL* FromUserValue(uint32_t value);

    void AddRef() override;
    void Release() override;
    float GetGroundDistance() const override { return m_Ground.m_Distance; }
    void AddMudCoef(float amount) override;
    void SetMudDepth(float depth) override { m_MudDepth = depth; }
    void SetWater(float depth, const pm::Vec3& velocity) override;

    void AddToScene(SCENE* scene) override;
    // Once per frame: pose, ground, squash, mud and water wearing off, wet look, track.
    void Process(float elapsed) override;
    // The root frame from the wheel body, its rotation axis tilted to the set axle direction.
    void UpdateFrameFromBody();
    // Refreshes the wheel's script table; nothing without one. The truck
    // does it for each wheel in the world, with its own script call.
    void PushWheelTable(LUA_VM* vm);
    bool IsInWorld() const;
    // Takes a reference on each new texture, drops the old ones.
    void SetMudOverlayTextures(RESOURCE_TEXTURE* texture, RESOURCE_TEXTURE* normalTexture);

    TRUCK* m_Truck;  // not held
    pm::Vec3 m_AxleDirection{pm::kFloatMax, pm::kFloatMax, pm::kFloatMax};  // unset
    VEHICLE_WHEEL* m_VehicleWheel = nullptr;  // owned
    WHEEL_GROUND_PROBE m_Ground;

    // Tyre contact, smoothed over frames.
    pm::Vec3 m_ContactOffset{0, 0, 0};  // world, wheel centre to contact point, metres
    pm::Vec3 m_ContactLocal{0, 0, 0};   // the same in the wheel's own space
    float m_Squash = 0;                 // metres the tyre gives at the contact

    // Mud and water, written by the substance code and wearing off here.
    float m_MudDepth = 0;    // metres
    float m_MudCoef = 0;     // 0..4
    float m_WaterDepth = 0;  // metres
    float m_Wetness = 0;     // 0..1
    float m_ContactLoad = 1;   // filtered load while touching, else 0
    float m_SmoothedLoad = 1;
    pm::Vec3 m_WaterVelocity{0, 0, 0};  // metres per second

    RESOURCE_TEXTURE* m_MudOverlayTexture = nullptr;
    RESOURCE_TEXTURE* m_MudOverlayNormalTexture = nullptr;
    // What the wheel's track was last extended with, and the track (owned;
    // none without the wheel-track system).
    WHEEL_TRACK_POINT m_TrackPoint;
    WHEEL_TRACK* m_Track = nullptr;

private:
    void ProcessSquash();
    void ProcessMudAndWater(float elapsed);
    void ProcessWetLook();
    void ProcessTrack();
};

// A wheel of the truck from a "Wheels/Wheel" element with its "Wheel" mesh
// "trucks/<Mesh>"; null when either does not load.
TRUCK_WHEEL_MODEL* LoadTruckWheel(TRUCK* truck, const pugi::xml_node& node, VEHICLE_WHEEL** wheel);

// Casts the wheel probe ray down through the wheel body's centre and reads
// what the ground it hits says about tracks, dust and debris.
WHEEL_GROUND_PROBE RaycastGround(const pk::RigidBody* wheelBody, float radius);

}  // namespace gravik
