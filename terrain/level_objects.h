// The objects placed in a level as its file stores them: trucks, rivers,
// models and named locators, with the XZ bounds the partition files them by.
#pragma once

#include <cfloat>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/math/math.h"

namespace vfs {
struct File;
}

namespace gravik {

class PHYSICS_MODEL;
class QMG_BLOCKS;
class RIVER;
class TERRAIN_PARTITION;
class TRUCK;

enum GLOBAL_OBJECT_TYPE : uint32_t {
    GLOBAL_OBJECT_TRUCK = 0,
    GLOBAL_OBJECT_RIVER = 1,
    GLOBAL_OBJECT_MODEL = 2,
    GLOBAL_OBJECT_LOCATOR = 3,
};

struct XZ_BOUNDS {
    float minX = FLT_MAX, minZ = FLT_MAX, maxX = FLT_MAX, maxZ = FLT_MAX;
};

struct PARTITION_CELL_INDEX {
    uint16_t cx = 0, cz = 0;
};

// The partition's cells an object is listed in, corner to corner.
struct LINKED_CELLS {
    PARTITION_CELL_INDEX first, last;
    bool linked = false;
};

class GLOBAL_OBJECT_BASE {
public:
    explicit GLOBAL_OBJECT_BASE(uint32_t type) : nType(type) {}
    virtual ~GLOBAL_OBJECT_BASE() = default;
    GLOBAL_OBJECT_BASE(const GLOBAL_OBJECT_BASE&) = delete;
    GLOBAL_OBJECT_BASE& operator=(const GLOBAL_OBJECT_BASE&) = delete;

    // Builds (on) or tears down (off) the live object; the result matters only when building.
    virtual bool vLoad(TERRAIN_PARTITION& partition, bool on) = 0;
    virtual void vSetVisible(TERRAIN_PARTITION&, bool) {}
    virtual void vSetInteractive(TERRAIN_PARTITION&, bool) {}
    // The record without its leading type.
    virtual bool vSerialize(vfs::File* file) const = 0;
    // Copies the live object's placement into the stored one.
    virtual void vStoreTransform() {}
    virtual void vUpdateBounds(const TERRAIN_PARTITION& partition) = 0;

    // References from the blocks under the object: every visible or
    // interactive one also counts as loaded; the live object exists while
    // loaded is above 0. A live object that cannot be built leaves the counts
    // as they were, so the next reference tries again.
    void AddLoaded(TERRAIN_PARTITION& partition, bool add);
    void AddVisible(TERRAIN_PARTITION& partition, bool add);
    void AddInteractive(TERRAIN_PARTITION& partition, bool add);
    // Switches the object off and deletes it; the caller has unlinked it.
    static void Destroy(GLOBAL_OBJECT_BASE* object, TERRAIN_PARTITION& partition);
    // Switches everything off without deleting (the counts stay).
    void SwitchOff(TERRAIN_PARTITION& partition);
    // The game's hold on an object: a loaded and an interactive reference
    // (building it and adding its physics for the first ones); false when
    // the object cannot be built. Release gives both back.
    bool Acquire(TERRAIN_PARTITION& partition);
    void Release(TERRAIN_PARTITION& partition);

    uint32_t nType;
    int loaded = 0, visible = 0, interactive = 0;
    XZ_BOUNDS bounds;
    // Where the partition listed the object: it is taken out of these cells,
    // wherever it stands by then.
    LINKED_CELLS linkedCells;
};

class GLOBAL_TRUCK_DATA : public GLOBAL_OBJECT_BASE {
public:
    struct ADDON {
        std::string szAddon;
        std::string szParentFrame;
        pm::Matrix tm;
    };
    GLOBAL_TRUCK_DATA() : GLOBAL_OBJECT_BASE(GLOBAL_OBJECT_TRUCK) {}
    static GLOBAL_TRUCK_DATA* Deserialize(vfs::File* file);
    // The live truck from the set-up with the terrain's script machine, put
    // down at tmStored with its wheels on the ground, held fixed in place.
    bool vLoad(TERRAIN_PARTITION& partition, bool on) override;
    // The chassis in the terrain's scene.
    void vSetVisible(TERRAIN_PARTITION& partition, bool on) override;
    // The truck in the physics world and among the partition's interactive
    // trucks (which the partition moves between cells).
    void vSetInteractive(TERRAIN_PARTITION& partition, bool on) override;
    bool vSerialize(vfs::File* file) const override;
    void vStoreTransform() override;
    void vUpdateBounds(const TERRAIN_PARTITION& partition) override;
    // The live truck built again at tmStored, at rest, shown and in the world
    // as it was; false (the record holding no live truck) when it cannot be.
    bool Rebuild(TERRAIN_PARTITION& partition);
    // The live truck's addons into the record, as the garage left them: the
    // truck built again from the record carries them.
    void StoreAddons();

    std::string szTemplate;
    std::vector<ADDON> addons;
    std::string szName;
    pm::Matrix tmStored = pm::MatrixIdentity();
    TRUCK* truck = nullptr;  // the live truck, one reference
    bool atNoPlace = false;  // its last pose read was not finite, and so logged
};

class GLOBAL_RIVER_DATA : public GLOBAL_OBJECT_BASE {
public:
    struct DESC {
        std::string szMaterial;
        std::vector<pm::Vec3> curveNodes;
        std::vector<float> riverWidths;  // one per node
    };
    GLOBAL_RIVER_DATA() : GLOBAL_OBJECT_BASE(GLOBAL_OBJECT_RIVER) {}
    ~GLOBAL_RIVER_DATA() override;
    static GLOBAL_RIVER_DATA* Deserialize(vfs::File* file);
    // The live river is built by the water system over the terrain's blocks
    // (false without one) and deleted when the object goes off.
    bool vLoad(TERRAIN_PARTITION& partition, bool on) override;
    void vSetVisible(TERRAIN_PARTITION& partition, bool on) override;
    void vSetInteractive(TERRAIN_PARTITION& partition, bool on) override;
    // The river's water height at the point; false when the point lies
    // outside the river's water (or there is no live river).
    virtual bool SampleWaterHeight(const pm::Vec3& point, float& height) const;
    bool vSerialize(vfs::File* file) const override;
    void vUpdateBounds(const TERRAIN_PARTITION& partition) override;

    DESC desc;
    RIVER* river = nullptr;  // owned, while loaded
    bool refused = false;    // the water system would not build it from desc
};

class GLOBAL_MODEL_DATA : public GLOBAL_OBJECT_BASE {
public:
    GLOBAL_MODEL_DATA() : GLOBAL_OBJECT_BASE(GLOBAL_OBJECT_MODEL) {}
    // The brand index must name one of the partition's model brands.
    static GLOBAL_MODEL_DATA* Deserialize(vfs::File* file, const TERRAIN_PARTITION& partition);
    // The brand's model at tmStored (on), destroyed through the brand (off).
    bool vLoad(TERRAIN_PARTITION& partition, bool on) override;
    // The model in the terrain's scene.
    void vSetVisible(TERRAIN_PARTITION& partition, bool on) override;
    // The model's bodies in the physics world.
    void vSetInteractive(TERRAIN_PARTITION& partition, bool on) override;
    void vStoreTransform() override;
    bool vSerialize(vfs::File* file) const override;
    void vUpdateBounds(const TERRAIN_PARTITION& partition) override;

    pm::Matrix tmStored = pm::MatrixIdentity();
    uint16_t nModelBrand = 0xFFFF;
    PHYSICS_MODEL* model = nullptr;  // the live model, made and destroyed by the brand
};

class GLOBAL_LOCATOR_DATA : public GLOBAL_OBJECT_BASE {
public:
    GLOBAL_LOCATOR_DATA() : GLOBAL_OBJECT_BASE(GLOBAL_OBJECT_LOCATOR) {}
    static GLOBAL_LOCATOR_DATA* Deserialize(vfs::File* file);
    bool vLoad(TERRAIN_PARTITION&, bool) override { return true; }
    bool vSerialize(vfs::File* file) const override;
    // Position: the first point. Direction: from the first to the second of
    // exactly two distinct points, else (0, 1).
    void GetDirection(float direction[2], float position[2]) const;
    void vUpdateBounds(const TERRAIN_PARTITION& partition) override;

    std::string szId;
    std::vector<pm::Vec2> v;
};

// Where a wheel being placed at height y with the given radius ends up: lifted
// by at most its radius so that it rests on ground at height h.
float PlaceWheelHeight(float y, float radius, float h);
// The ground a wheel meets at (x, z): the collision surface under the drawn
// terrain, down in any rut; from the block there, locked until the next streaming update.
float GroundUnderWheels(QMG_BLOCKS& grid, float x, float z);
// The same for a wheel at (x, y, z) of the level's terrain.
float PlaceWheelOnTerrain(QMG_BLOCKS& grid, const pm::Vec3& wheel, float radius);
// The truck put down at a place on the ground (a level's locator, a stored
// position): standing on its wheels, whatever height `at` holds.
void PutTruckDown(TRUCK* truck, const pm::Matrix& at, QMG_BLOCKS& grid);

}  // namespace gravik
