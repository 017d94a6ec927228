/*
 * Turns a truck's class file into a TRUCK_TEMPLATE and keeps loaded ones in a map by class name.
 * Find makes the path and calls Load on a miss; Load parses the document, gives up on a missing
 * root or bad gears, and then fills in the remaining values, clamping or defaulting through the
 * XML helpers. The document stays with the template because m_Root points into it. Apart from
 * that, the physics loader's hook ReadCollisionFilter uses GetCollisionFilter to put an addon's
 * bodies in the collision group of the chassis.
 */
#include "vehicles/truck_template.h"

#include <map>
#include <string>

#include "engine/log.h"
#include "engine/resources.h"
#include "engine/xml.h"
#include "engine/xml_file.h"
#include "physics/physics_world.h"
#include "platform/physics/physics.h"

namespace gravik {

namespace {

// Each entry holds the single reference that Load returned, until ReleaseTemplates gives it back.
// Pointers handed out by Find are borrowed from here.
std::map<std::string, TRUCK_TEMPLATE*>& Cache() {
    static std::map<std::string, TRUCK_TEMPLATE*> cache;
    return cache;
}

// Layer 2, subsystem 1 not colliding with subsystem 1: the bodies of one
// truck and its addons never meet each other.
constexpr uint32_t kTruckFilterBits = 0x422;
constexpr uint32_t kNoCollisions = LAYER_NONE;

// The largest of a truck's own lengths (m): sizes, offsets, camera places.
constexpr float kMaxSize = 100.0f;
// Steering's rates (per step): past this the wheels swing in one step anyway.
constexpr float kMaxSteerRate = 100.0f;

// Either index, taken as unsigned, must name one of the file's wheels.
bool IsWheelIndex(int32_t index, size_t wheelCount) { return uint32_t(index) < wheelCount; }

void LoadAxles(const pugi::xml_node& data, size_t wheelCount, std::vector<TRUCK_AXLE>& axles) {
    std::vector<pugi::xml_node> nodes;
    XmlGetNodes(nodes, data, "Axles/Axle");
    for (size_t k = 0; k < nodes.size(); ++k) {
        const pugi::xml_node& node = nodes[k];
        TRUCK_AXLE axle;
        bool ok;
        // The mere presence of "SingleWheel" decides the kind of axle; with it, the left and right
        // wheels are not read and stay -1.
        if (XmlGetAttribute(node, "SingleWheel")) {
            axle.SingleWheel = XmlReadInt(node, "SingleWheel", -1, true);
            ok = IsWheelIndex(axle.SingleWheel, wheelCount);
        } else {
            // The default of -1 becomes 4294967295 as an unsigned number, so a wheel left out
            // fails the index check just like one past the end.
            axle.LeftWheel = XmlReadInt(node, "LeftWheel", -1, true);
            axle.RightWheel = XmlReadInt(node, "RightWheel", -1, true);
            ok = IsWheelIndex(axle.LeftWheel, wheelCount) && IsWheelIndex(axle.RightWheel, wheelCount);
        }
        if (!ok) {
            // The number reported is the place in the file. A refused axle is left out of the
            // list, so later axles move down: if axle 1 of 0 to 2 fails, file axle 2 ends up at
            // index 1.
            XmlReportError(node, "Truck| Cant load axle %d", int(k));
            continue;
        }
        axle.Frame = XmlReadString(node, "Frame", "", false);
        axles.push_back(axle);
    }
}

void LoadShakers(const pugi::xml_node& data, std::vector<TRUCK_SHAKER>& shakers) {
    std::vector<pugi::xml_node> nodes;
    XmlGetNodes(nodes, data, "Shakers/Shaker");
    for (const pugi::xml_node& node : nodes) {
        TRUCK_SHAKER shaker;
        shaker.MaxAngle = XmlClassVec3(node, "MaxAngle", {0, 0, 0}, 360);
        shaker.MaxOffset = XmlClassVec3(node, "MaxOffset", {0, 0, 0}, kMaxSize);
        shaker.MaxFrequency = XmlClassFloat(node, "MaxFrequency", 1, 0, 1000);
        shaker.Frame = XmlReadString(node, "Frame", "", true);
        shakers.push_back(shaker);
    }
}

void LoadSounds(const pugi::xml_node& data, std::vector<TRUCK_SOUND>& sounds) {
    int k = 0;
    for (pugi::xml_node node = data.child("Sounds"); node; node = node.next_sibling("Sounds"), ++k) {
        TRUCK_SOUND sound;
        sound.Name = XmlReadString(node, "Name", "", true);
        sound.SoundSet = XmlReadString(node, "SoundSet", "", true);
        // This only reports; the sound is still added, so the list keeps one entry for each
        // "Sounds" element.
        if (sound.Name.empty() || sound.SoundSet.empty()) XmlReportError(node, "Truck| Cant load truck sound %d", k);
        sound.Offset = XmlClassVec3(node, "Offset", {0, 0, 0}, kMaxSize);
        sound.Range = XmlClassFloat(node, "Range", 16, 0, 1e4f);
        sounds.push_back(sound);
    }
}

}  // namespace

// Load can stop before it asks for textures, and a class may have no occlusion map, so both
// pointers may be null here.
TRUCK_TEMPLATE::~TRUCK_TEMPLATE() {
    delete m_Document;
    if (m_WheelOcclusionTexture) m_WheelOcclusionTexture->Release();
    if (m_OcclusionTexture) m_OcclusionTexture->Release();
}

TRUCK_TEMPLATE* TRUCK_TEMPLATE::Find(const char* name) {
    if (!name) return nullptr;
    auto& cache = Cache();
    auto it = cache.find(name);
    if (it != cache.end()) return it->second;
    // The name comes from level files and the player's progress; it reaches
    // a file only through the virtual file system, which refuses ".." and
    // absolute paths.
    const std::string path = std::string("classes/trucks/") + name + ".xml";
    TRUCK_TEMPLATE* t = Load(path.c_str());
    if (t) cache[name] = t;
    return t;
}

TRUCK_TEMPLATE* TRUCK_TEMPLATE::Load(const char* path) {
    // The new template carries one reference, so every early return below has to release it; the
    // destructor then frees the document as well.
    auto* t = new TRUCK_TEMPLATE();
    t->m_Path = path;
    XML_CLASS_FILE classFile(path);
    t->m_Document = LoadXmlWithTemplates(path, true);
    if (!t->m_Document) {
        t->Release();
        return nullptr;
    }
    t->m_Root = t->m_Document->child("GravikTruck");
    if (!t->m_Root) {
        XmlReportError(t->m_Root, "Truck| Cant find node %s", "GravikTruck");
        t->Release();
        return nullptr;
    }
    const pugi::xml_node v = t->m_Root.child("VehicleConstraint");
    const pugi::xml_node d = t->m_Root.child("TruckData");
    if (!LoadTruckGearSet(v, t->m_GearSet)) {
        t->Release();
        return nullptr;
    }
    // IsTrailer looks at the gear list, so this test must come after the gears are loaded. A
    // trailer keeps its steering rates at 0.
    if (!t->IsTrailer()) {
        t->m_SteerSpeed = XmlClassFloat(d, "SteerSpeed", t->m_SteerSpeed, 0, kMaxSteerRate, true);
        t->m_SteerResponsiveness =
            XmlClassFloat(d, "SteerResponsiveness", t->m_SteerResponsiveness, 0, kMaxSteerRate, true);
        t->m_BackSteerSpeed = XmlClassFloat(d, "BackSteerSpeed", t->m_BackSteerSpeed, 0, kMaxSteerRate, true);
    }
    // The wheels are only counted here, to give the axle indices their upper bound.
    std::vector<pugi::xml_node> wheels;
    XmlGetNodes(wheels, t->m_Root, "Wheels/Wheel");
    LoadAxles(d, wheels.size(), t->m_Axles);
    LoadShakers(d, t->m_Shakers);

    // Without a resource manager both textures stay null and the class still loads.
    if (RESOURCES* resources = RESOURCES::GetInstance()) {
        t->m_WheelOcclusionTexture = resources->GetTexture("env/occlusion_wheel__da_uncmp.tga", TEXTURE_KIND_2D);
        // A class without an occlusion map asks for no texture at all.
        if (const char* occlusion = XmlGetAttribute(d, "OcclusionMap/Texture"); occlusion && *occlusion)
            t->m_OcclusionTexture = resources->GetTexture((std::string("env/") + occlusion).c_str(), TEXTURE_KIND_2D);
    }
    XmlReadClassVec2(d, "OcclusionMap/Size", {0, 0}, kMaxSize, t->m_OcclusionMapSize);
    t->m_OcclusionMapOffset = XmlClassFloat(d, "OcclusionMap/Offset", 0, -kMaxSize, kMaxSize);
    XmlReadClassVec2(d, "Deflector/Size", {0, 0}, kMaxSize, t->m_DeflectorSize);
    t->m_DeflectorOffset = XmlClassFloat(d, "Deflector/Offset", 0, -kMaxSize, kMaxSize);
    t->m_DeflectorHeight = XmlClassFloat(d, "Deflector/Height", 0, -kMaxSize, kMaxSize);
    XmlReadClassVec2(d, "OcclusionVolume/Size", {0, 0}, kMaxSize, t->m_OcclusionVolumeSize);
    t->m_OcclusionVolumeHeightFront = XmlClassFloat(d, "OcclusionVolume/HeightFront", 0, -kMaxSize, kMaxSize);
    t->m_OcclusionVolumeHeightRear = XmlClassFloat(d, "OcclusionVolume/HeightRear", 0, -kMaxSize, kMaxSize);
    // The volume's offset falls back to the map's, so the map's must be read first: a map offset
    // of 1.5 and no volume offset gives 1.5 for both.
    t->m_OcclusionVolumeOffset =
        XmlClassFloat(d, "OcclusionVolume/Offset", t->m_OcclusionMapOffset, -kMaxSize, kMaxSize);

    std::vector<pugi::xml_node> exhausts;
    XmlGetNodes(exhausts, d, "Exhaust/Emitter");
    for (const pugi::xml_node& e : exhausts)
        t->m_Exhausts.push_back({XmlClassVec3(e, "Origin", {0, 0, 0}, kMaxSize),
                                 XmlClassVec3(e, "Velocity", {0, 0, 0}, kMaxSize)});
    LoadSounds(d, t->m_Sounds);

    t->m_CameraCabinPos = XmlClassVec3(d, "Camera/CabinPos", {0, 0, 0}, kMaxSize);
    t->m_CameraCenter = XmlClassVec3(d, "Camera/Center", {0, 0, 0}, kMaxSize);
    t->m_CameraRadiusMultiplier = XmlClassFloat(d, "Camera/RadiusMultiplier", 1, 0, kMaxSize);
    return t;
}

bool TRUCK_TEMPLATE::LoadGear(const pugi::xml_node& node, TRUCK_GEAR& gear) { return LoadTruckGear(node, gear); }

void TRUCK_TEMPLATE::ReleaseTemplates() {
    auto& cache = Cache();
    std::map<std::string, TRUCK_TEMPLATE*> old;
    // Swapping first empties the cache before any template is released, so nothing running during
    // a release can find a template that is on its way out.
    old.swap(cache);
    for (auto& [name, t] : old) t->Release();
}

// A null value counts as "Default", and an unknown one is logged and then treated the same way.
// Only "None" skips the group altogether.
uint32_t TRUCK_TEMPLATE::GetCollisionFilter(const char* collisions, pk::RigidBody* parentBody) {
    const std::string c = collisions ? collisions : "Default";
    if (c == "None") return kNoCollisions;
    if (c != "Default") Log("Truck| Unrecognized collision filter %s", c.c_str());
    uint32_t group = 0;
    // With a parent, the body joins the parent's system group, which is what lets the filter tell
    // that chassis and addon belong together. Without one it opens a new group, or stays in group
    // 0 when there is no physics filter.
    if (parentBody) {
        group = uint32_t(pk::GroupFilter::GetSystemGroup(parentBody->GetCollisionFilterInfo()));
    } else if (PHYSICS_WORLD* physicsWorld = PHYSICS_WORLD::GetInstance(); physicsWorld && physicsWorld->GetFilter()) {
        group = uint32_t(physicsWorld->GetFilter()->GetNewSystemGroup());
    }
    // The group sits in the upper 16 bits and the fixed layer and subsystem bits below: group 5
    // gives 0x00050422.
    return (group << 16) | kTruckFilterBits;
}

void TRUCK_TEMPLATE::ReadCollisionFilter(const pugi::xml_node& bodyNode, pk::RigidBodyInfo* info, pm::Vec3*,
                                         pk::RigidBody* parentBody, void*) {
    info->collisionFilterInfo = GetCollisionFilter(XmlGetAttribute(bodyNode, "Collisions"), parentBody);
}

}  // namespace gravik
