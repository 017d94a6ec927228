// What a level file names besides its blocks: terrain material and overlay
// types, the plant instance store, and the grass, plant and geometry-overlay
// brands as the file gives them. The brands keep exactly what the file holds
// (names, instance bytes, curves) so that a level written back is unchanged.
#pragma once

#include <array>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/math/math.h"

namespace pugi {
class xml_node;
}

namespace pg {
class Device;
class VertexBuffer;
}  // namespace pg

namespace pk {
class RigidBody;
}

namespace gravik {

class RESOURCE_TEXTURE;
class XMESH;
class CURVE_2D;

// How the level's ground grips, before it meets a tyre's own friction (the
// pair combines by geometric mean): a material type that does not say
// otherwise grips at this.
constexpr float GROUND_FRICTION = 2.0f;

struct TERRAIN_MATERIAL_TYPE {
    // The attributes of a "MaterialType" or "OverlayType" root element;
    // absent ones keep their defaults, as do numbers that are none or out of
    // range (logged naming the class file being read).
    void Load(const pugi::xml_node& root);

    TERRAIN_MATERIAL_TYPE() = default;
    ~TERRAIN_MATERIAL_TYPE();
    TERRAIN_MATERIAL_TYPE(TERRAIN_MATERIAL_TYPE&& other) noexcept;
    TERRAIN_MATERIAL_TYPE& operator=(TERRAIN_MATERIAL_TYPE&&) = delete;

    std::string name;
    std::string ParticlesDebris;
    RESOURCE_TEXTURE* texture = nullptr;  // one reference, or none
    float WheelTracks = 0.0f;
    float friction = GROUND_FRICTION;  // "Surface/Friction"
    bool ownFriction = false;          // the file gave a good "Surface/Friction"
    bool IsExtrudable = true;
    bool GenerateDust = false;
};

struct TERRAIN_MATERIAL_PAIR {
    TERRAIN_MATERIAL_TYPE grass;
    TERRAIN_MATERIAL_TYPE dirt;
};

struct TERRAIN_OVERLAY_TYPE {
    TERRAIN_OVERLAY_TYPE() = default;
    ~TERRAIN_OVERLAY_TYPE();
    TERRAIN_OVERLAY_TYPE(TERRAIN_OVERLAY_TYPE&& other) noexcept;
    TERRAIN_OVERLAY_TYPE& operator=(TERRAIN_OVERLAY_TYPE&&) = delete;

    // Gives the type its built-in height map and parallax scale, when its
    // name is one of the built-in overlays (exact, case-sensitive).
    void ApplyBuiltIn();

    TERRAIN_MATERIAL_TYPE type;
    std::string heightMapName;             // "" when the type has none
    RESOURCE_TEXTURE* heightMap = nullptr;  // "g_txOverlayHM"; one reference, or none
    float parallaxScale[2] = {0, 0};        // "g_vParallaxScale"
};

// The part of a plant that stands in the level file (20 bytes).
struct TERRAIN_PLANT_STATIC_INSTANCE {
    float position[3];
    uint32_t rotation;  // packed unit quaternion: w, x, y, z from the high byte down
    uint8_t scale[3];
    uint8_t tint;
};
static_assert(sizeof(TERRAIN_PLANT_STATIC_INSTANCE) == 20);

struct TERRAIN_PLANT {
    uint16_t actorIndex = 0xFFFF;
    uint8_t detailLevel = 255;
    uint16_t slot = 0xFFFF;
    uint16_t attachmentRow = 0xFFFF;
    uint16_t brand = 0xFFFF;
    TERRAIN_PLANT_STATIC_INSTANCE staticInstance{};
};

// A fixed store, so a plant keeps its address and its global index
// (chunk x 4096 + slot).
constexpr uint32_t PLANT_CHUNK_SIZE = 4096;
struct TERRAIN_PLANTS_CHUNK {
    TERRAIN_PLANTS_CHUNK() = default;
    // A chunk the file leaves empty holds no store: a level (or a damaged
    // file) full of them must not cost 120 KB apiece.
    explicit TERRAIN_PLANTS_CHUNK(std::nullptr_t) : pInstances(nullptr) {}
    std::unique_ptr<TERRAIN_PLANT[]> pInstances{new TERRAIN_PLANT[PLANT_CHUNK_SIZE]};
    uint32_t numInstances = 0;
};

// Grass instances are four bytes each.
constexpr uint32_t GRASS_INSTANCE_SIZE = 4;
struct TERRAIN_GRASS_BRAND {
    TERRAIN_GRASS_BRAND() = default;
    ~TERRAIN_GRASS_BRAND();  // gives back what loading made (terrain/grass.cpp)
    TERRAIN_GRASS_BRAND(const TERRAIN_GRASS_BRAND&) = delete;
    TERRAIN_GRASS_BRAND& operator=(const TERRAIN_GRASS_BRAND&) = delete;

    std::string alias;
    std::vector<uint8_t> instances;  // the brand's instance bytes; empty for none
    uint32_t GetInstanceCount() const { return uint32_t(instances.size() / GRASS_INSTANCE_SIZE); }

    // What the game loads for drawing (terrain/grass.h).
    bool afterSSAO = false;
    XMESH* mesh = nullptr;                           // one reference
    pg::VertexBuffer* instanceBuffer = nullptr;      // the instance bytes on the device
};

// The plant brands, with what the game loads for them, are in terrain/plants.h.
class TERRAIN_PLANTS_BRAND;

class CONFORM_MESH;
class QMG_FILE;

// Height and normal of the ground at a world (x, z); false where there is none.
using TERRAIN_SAMPLER = std::function<bool(float x, float z, float& height, pm::Vec3& normal)>;

// A geometry overlay (a road): the curves the level file lays it along and,
// once its type is loaded (terrain/geom_overlay.cpp), three detail meshes
// bent along them and the bodies of the segments trucks can reach.
struct TERRAIN_GEOM_OVERLAY {
    TERRAIN_GEOM_OVERLAY();
    ~TERRAIN_GEOM_OVERLAY();
    TERRAIN_GEOM_OVERLAY(const TERRAIN_GEOM_OVERLAY&) = delete;
    TERRAIN_GEOM_OVERLAY& operator=(const TERRAIN_GEOM_OVERLAY&) = delete;

    // Takes a reference of its own; the index of the curve. Every curve of
    // the file keeps its own index, so blocks and saves name it as the file does.
    uint16_t AddCurve(CURVE_2D* curve);
    uint32_t GetCurveCount() const { return uint32_t(curves.size()); }

    std::string alias;
    std::vector<CURVE_2D*> curves;  // one reference each

    // --- the loaded type -----------------------------------------------------------
    // "classes/overlays/<alias>.xml" and the meshes "overlays/<alias>_1.xml" to
    // "_3.xml" (farthest first), the curves added to them. False (logged)
    // leaves the overlay undrawn and without bodies; the level plays on.
    bool Load(const QMG_FILE& level, const TERRAIN_SAMPLER& sampler, pg::Device* device);
    bool IsLoaded() const { return meshes[0] != nullptr; }
    // Segments of a curve (the farthest mesh's count); 0 before loading.
    uint32_t GetSegmentCount(uint16_t curve) const;
    // Applies the counts changed since the last call: segments move between
    // the detail meshes and gain or lose their bodies. Once a frame.
    void Update();

    std::unique_ptr<TERRAIN_MATERIAL_TYPE> surface;  // what wheels on the road read (body property 101)
    float friction = 1.0f;
    std::unique_ptr<CONFORM_MESH> meshes[3];         // detail 0 (farthest) to 2
    // Per file curve: the first curve of the same shape, whose segments it
    // shares, so a road listed twice is drawn and built once.
    std::vector<uint16_t> geometryOf;

    // How many drawn blocks at each detail level, and how many interactive
    // blocks, list a segment of a curve; the overlay draws and gives bodies
    // to the segments whose counts are above 0.
    struct SEGMENT_USE {
        int lod[3] = {0, 0, 0};
        int interactive = 0;
        int shown = -1;  // the detail level drawn, -1 for none
        bool queued = false;
        pk::RigidBody* body = nullptr;  // its curve's body while it is part of it
    };
    void AddLodUse(uint16_t curve, uint16_t segment, int level, bool add);
    void AddInteractiveUse(uint16_t curve, uint16_t segment, bool add);
    const SEGMENT_USE* FindUse(uint16_t curve, uint16_t segment) const;
    std::vector<std::pair<uint32_t, SEGMENT_USE>> segmentUses;  // key curve << 16 | segment, sorted
    std::vector<uint32_t> dirty;                                  // keys queued for Update
    // One body per curve holding all its interactive segments as one mesh: a
    // wheel crossing from piece to piece meets no edge between them.
    struct CURVE_BODY {
        pk::RigidBody* body = nullptr;  // one reference while in the world
        std::vector<pm::Vec3> vertices;  // the body's shape refers to these
        std::vector<uint16_t> indices;
    };
    std::vector<CURVE_BODY> curveBodies;  // by the curve whose pieces it holds

private:
    SEGMENT_USE& Queue(uint16_t curve, uint16_t segment);
    void ShowAt(uint16_t curve, uint16_t segment, SEGMENT_USE& use, int level);
    // The first use at or after key.
    std::vector<std::pair<uint32_t, SEGMENT_USE>>::iterator UseFrom(uint32_t key);
    void RebuildBody(uint16_t curve);
    void DestroyBody(uint16_t curve);
};

}  // namespace gravik
