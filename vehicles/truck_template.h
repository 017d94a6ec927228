// The parsed class file of a truck or trailer ("classes/trucks/<name>.xml"):
// gears, steering speeds, axles, shakers, exhausts, engine sounds, the
// occlusion and deflector boxes and the camera, plus the document itself,
// which the truck builder keeps reading. Cached by class name.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/object.h"
#include "platform/math/math.h"
#include "vehicles/truck_gear.h"

namespace pk {
struct RigidBodyInfo;
class RigidBody;
}  // namespace pk

namespace gravik {

class RESOURCE_TEXTURE;

// Wheel indices count the file's "Wheels/Wheel" elements from 0; -1 is none.
struct TRUCK_AXLE {
    int32_t LeftWheel = -1;
    int32_t RightWheel = -1;
    int32_t SingleWheel = -1;  // -1: the axle has two wheels
    std::string Frame;         // chassis frame the axle moves; may be empty
};

struct TRUCK_SHAKER {
    pm::Vec3 MaxAngle{0, 0, 0};   // degrees: yaw, pitch, roll
    pm::Vec3 MaxOffset{0, 0, 0};  // metres
    float MaxFrequency = 1;       // phase turns per second at full shake
    std::string Frame;
};

// In truck space.
struct TRUCK_EXHAUST {
    pm::Vec3 Origin{0, 0, 0};
    pm::Vec3 Velocity{0, 0, 0};  // metres per second
};

struct TRUCK_SOUND {
    std::string Name;      // the key scripts find the sound by
    std::string SoundSet;  // sound set class name
    pm::Vec3 Offset{0, 0, 0};
    float Range = 16;  // metres
};

class TRUCK_TEMPLATE : public REFERENCED_OBJECT {
public:
    TRUCK_TEMPLATE() = default;
    ~TRUCK_TEMPLATE() override;

    // The cached template of the class (no reference added), loading it on a
    // miss; a failed load is not remembered.
    static TRUCK_TEMPLATE* Find(const char* name);
    // A template with one reference, or null (logged).
    static TRUCK_TEMPLATE* Load(const char* path);
    static bool LoadGear(const pugi::xml_node& node, TRUCK_GEAR& gear);
    // Drops the cache's reference on every template and empties the cache.
    static void ReleaseTemplates();
    // Body-info hook of the physics model loader for chassis and addons:
    // the collision-filter word of attribute "Collisions".
    static void ReadCollisionFilter(const pugi::xml_node& bodyNode, pk::RigidBodyInfo* info, pm::Vec3* comOffset,
                                    pk::RigidBody* parentBody, void* context);
    // The word ReadCollisionFilter writes for a "Collisions" value.
    static uint32_t GetCollisionFilter(const char* collisions, pk::RigidBody* parentBody);

    bool IsTrailer() const { return m_GearSet.m_Gears.empty(); }

    // Loaded values.
    pugi::xml_node m_Root;  // "GravikTruck" of m_Document
    std::vector<TRUCK_EXHAUST> m_Exhausts;
    std::vector<TRUCK_AXLE> m_Axles;  // those that passed their check
    std::vector<TRUCK_SHAKER> m_Shakers;
    std::vector<TRUCK_SOUND> m_Sounds;
    RESOURCE_TEXTURE* m_WheelOcclusionTexture = nullptr;
    RESOURCE_TEXTURE* m_OcclusionTexture = nullptr;  // none without "OcclusionMap/Texture"
    pm::Vec2 m_DeflectorSize{0, 0};
    float m_DeflectorOffset = 0;
    float m_DeflectorHeight = 0;
    pm::Vec2 m_OcclusionMapSize{0, 0};
    float m_OcclusionMapOffset = 0;
    pm::Vec2 m_OcclusionVolumeSize{0, 0};
    float m_OcclusionVolumeHeightFront = 0;
    float m_OcclusionVolumeHeightRear = 0;
    float m_OcclusionVolumeOffset = 0;
    pm::Vec3 m_CameraCabinPos{0, 0, 0};
    pm::Vec3 m_CameraCenter{0, 0, 0};
    float m_CameraRadiusMultiplier = 0;
    float m_SteerSpeed = 0;
    float m_SteerResponsiveness = 0;
    float m_BackSteerSpeed = 0;
    TRUCK_GEAR_SET m_GearSet;
    pugi::xml_document* m_Document = nullptr;
    std::string m_Path;  // "classes/trucks/<name>.xml", for the log
};

}  // namespace gravik
