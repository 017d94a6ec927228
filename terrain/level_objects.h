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

class TERRAIN_PARTITION;

enum GLOBAL_OBJECT_TYPE : uint32_t {
    GLOBAL_OBJECT_TRUCK = 0,
    GLOBAL_OBJECT_RIVER = 1,
    GLOBAL_OBJECT_MODEL = 2,
    GLOBAL_OBJECT_LOCATOR = 3,
};

struct XZ_BOUNDS {
    float minX = FLT_MAX, minZ = FLT_MAX, maxX = FLT_MAX, maxZ = FLT_MAX;
};

class GLOBAL_OBJECT_BASE {
public:
    explicit GLOBAL_OBJECT_BASE(uint32_t type) : nType(type) {}
    virtual ~GLOBAL_OBJECT_BASE() = default;
    GLOBAL_OBJECT_BASE(const GLOBAL_OBJECT_BASE&) = delete;
    GLOBAL_OBJECT_BASE& operator=(const GLOBAL_OBJECT_BASE&) = delete;

    // The record without its leading type.
    virtual bool vSerialize(vfs::File* file) const = 0;
    virtual void vUpdateBounds(const TERRAIN_PARTITION& partition) = 0;

    uint32_t nType;
    int loaded = 0, visible = 0, interactive = 0;
    XZ_BOUNDS bounds;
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
    bool vSerialize(vfs::File* file) const override;
    void vUpdateBounds(const TERRAIN_PARTITION& partition) override;

    std::string szTemplate;
    std::vector<ADDON> addons;
    std::string szName;
    pm::Matrix tmStored = pm::MatrixIdentity();
};

class GLOBAL_RIVER_DATA : public GLOBAL_OBJECT_BASE {
public:
    struct DESC {
        std::string szMaterial;
        std::vector<pm::Vec3> curveNodes;
        std::vector<float> riverWidths;  // one per node
    };
    GLOBAL_RIVER_DATA() : GLOBAL_OBJECT_BASE(GLOBAL_OBJECT_RIVER) {}
    static GLOBAL_RIVER_DATA* Deserialize(vfs::File* file);
    bool vSerialize(vfs::File* file) const override;
    void vUpdateBounds(const TERRAIN_PARTITION& partition) override;

    DESC desc;
};

class GLOBAL_MODEL_DATA : public GLOBAL_OBJECT_BASE {
public:
    GLOBAL_MODEL_DATA() : GLOBAL_OBJECT_BASE(GLOBAL_OBJECT_MODEL) {}
    // The brand index must name one of the partition's model brands.
    static GLOBAL_MODEL_DATA* Deserialize(vfs::File* file, const TERRAIN_PARTITION& partition);
    bool vSerialize(vfs::File* file) const override;
    void vUpdateBounds(const TERRAIN_PARTITION& partition) override;

    pm::Matrix tmStored = pm::MatrixIdentity();
    uint16_t nModelBrand = 0xFFFF;
};

class GLOBAL_LOCATOR_DATA : public GLOBAL_OBJECT_BASE {
public:
    GLOBAL_LOCATOR_DATA() : GLOBAL_OBJECT_BASE(GLOBAL_OBJECT_LOCATOR) {}
    static GLOBAL_LOCATOR_DATA* Deserialize(vfs::File* file);
    bool vSerialize(vfs::File* file) const override;
    void vUpdateBounds(const TERRAIN_PARTITION& partition) override;

    std::string szId;
    std::vector<pm::Vec2> v;
};

}  // namespace gravik
