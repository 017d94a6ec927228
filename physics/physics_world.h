// The one owner of the physics world: fixed 1/60 s steps against the frame
// time, filtered closest-hit rays, static mesh shapes, and the meaning of the
// body property keys and collision layers the whole game shares.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/object.h"
#include "platform/math/math.h"

namespace pk {
class World;
class GroupFilter;
class RigidBody;
class MeshShape;
struct ConstraintEvent;
struct Transform;
}  // namespace pk

namespace gravik {

class CAMERA;
class gravikConstraintListener;

// Body property keys (64-bit values).
enum : uint32_t {
    PROPERTY_OWNER_RECORD = 100,     // a wheel body's VEHICLE_WHEEL
    PROPERTY_OVERLAY_OWNER = 101,    // owner of a terrain overlay body
    PROPERTY_HEIGHTFIELD_BLOCK = 102,
    PROPERTY_SUBSTANCE_MASK = 103,   // one bit per substance the body is in
    PROPERTY_IMPACT_TYPE = 104,
    PROPERTY_IMPACT_TIME = 105,      // impact memory: time of the last impact
    PROPERTY_IMPACT_STRENGTH = 106,  // impact memory: remembered strength
    PROPERTY_CAMERA_CLIP = 107,      // the drive camera's rays stop only at bodies with it
    PROPERTY_DEBRIS_TYPE = 109,
    PROPERTY_PLANT_ACTOR = 110,
    // The debris generator's time of its last queued event. It has its own
    // key so a body with an impact type and a debris type keeps both apart.
    PROPERTY_DEBRIS_TIME = 111,
};

// Collision layers (bits 0-4 of the filter word).
enum : uint32_t {
    LAYER_TERRAIN = 1,
    LAYER_TRUCK = 2,
    LAYER_ACTOR = 3,  // also the drive camera's ray
    LAYER_FOLIAGE = 4,
    LAYER_HARD_FOLIAGE = 5,
    LAYER_PLANT_ACTIVATOR = 6,
    LAYER_RAY = 8,  // ground probe and script rays
    LAYER_NONE = 10,
};

// Given to breakable constraints through their user data; called for breaking
// and repaired events, on physics threads.
struct CONSTRAINT_BREAK_CALLBACK {
    void (*m_Callback)(const pk::ConstraintEvent& event, uint32_t userValue);
    uint32_t m_UserValue;
};

struct PHYSICS_RAY_HIT {
    pm::Vec4 m_Normal = {0, 0, 0, 0};
    float m_HitFraction = 1.0f;
    int32_t m_ShapeKey = -1;
    int32_t m_ShapeKeys[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int32_t m_ShapeKeyIndex = 0;
    pk::RigidBody* m_RootCollidable = nullptr;  // the body hit; null for none
};

// Last camera handed to the debug display (no display server runs).
struct DEBUG_CAMERA {
    pm::Vec3 m_From = {0, 0, 0};
    pm::Vec3 m_To = {0, 0, 1};
    pm::Vec3 m_Up = {0, 1, 0};
    float m_Near = 0, m_Far = 0, m_FieldOfView = 0;
    const char* m_Name = "GravikCamera";
};

class PHYSICS_WORLD : public SINGLETON_OBJECT<PHYSICS_WORLD> {
public:
    static constexpr float kStep = 1.0f / 60.0f;

    PHYSICS_WORLD();
    ~PHYSICS_WORLD() override;

    void CreateWorld();
    // Fixed steps until the simulation has reached the accumulated frame time.
    int Step(float frameTime);
    // Closest hit from start to end; requiredKey -1 accepts any body.
    void CastRay(const pm::Vec3& start, PHYSICS_RAY_HIT* hit, const pm::Vec3& end, uint32_t filterInfo,
                 int32_t requiredKey) const;
    // A static mesh with its tree (built when mopp is null). The arrays are
    // referenced, not copied. One reference for the caller.
    static pk::MeshShape* CreateMeshShape(const uint8_t* mopp, size_t moppSize, const uint16_t* indices,
                                          int triangleCount, const float* vertices, int vertexCount,
                                          float extrusion);
    void SendCameraToDebugger(const CAMERA& camera);

    pk::World* GetWorld() const { return m_World; }
    pk::GroupFilter* GetFilter() const { return m_Filter; }
    const DEBUG_CAMERA& GetDebugCamera() const { return m_DebugCamera; }

    bool m_Multithreaded = true;
    pk::World* m_World = nullptr;
    pk::GroupFilter* m_Filter = nullptr;
    gravikConstraintListener* m_ConstraintListener = nullptr;

private:
    DEBUG_CAMERA m_DebugCamera;
};

// The physics layer's error reports: two known-harmless texts are dropped.
void OnPhysicsError(const char* text);

// out = inverse(B's current transform) x A's current transform.
void GetRelativeTransform(const pk::RigidBody* a, const pk::RigidBody* b, pk::Transform* out);

}  // namespace gravik
