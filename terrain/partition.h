// The level's objects and static lights filed in cells of 2 x 2 blocks, with
// the model brands the model objects name: the partition section of a level
// file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "terrain/level_objects.h"

namespace vfs {
struct File;
}

namespace gravik {

class LIGHT;
class QMG_BLOCKS;

struct TERRAIN_MODELS_BRAND {
    std::string alias;
    float aabbLocal[6] = {FLT_MAX, FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX};  // min xyz, max xyz
};

struct PARTITION_CELL {
    std::vector<GLOBAL_OBJECT_BASE*> objects;
    std::vector<LIGHT*> lights;
};

struct PARTITION_CELL_INDEX {
    uint16_t cx = 0, cz = 0;
};

class TERRAIN_PARTITION {
public:
    TERRAIN_PARTITION() = default;
    ~TERRAIN_PARTITION();
    TERRAIN_PARTITION(const TERRAIN_PARTITION&) = delete;
    TERRAIN_PARTITION& operator=(const TERRAIN_PARTITION&) = delete;

    // Cells over the grid's blocks, two by two; an odd last column or row of
    // blocks gets a cell of its own.
    void CreateCells(const QMG_BLOCKS& grid);
    PARTITION_CELL_INDEX GetCell(const float point[2]) const;
    PARTITION_CELL& Cell(PARTITION_CELL_INDEX c) { return cells[size_t(c.cx) + size_t(c.cz) * width]; }
    void LinkObject(GLOBAL_OBJECT_BASE* object, bool add);
    void LinkStaticLight(LIGHT* light, bool add);
    int FindModelBrand(const std::string& name) const;

    static bool Serialize(vfs::File* file, const TERRAIN_PARTITION& partition);
    static bool Deserialize(vfs::File* file, TERRAIN_PARTITION& partition);

    std::vector<std::unique_ptr<TERRAIN_MODELS_BRAND>> modelBrands;
    std::vector<GLOBAL_OBJECT_BASE*> objects;  // owned
    std::vector<LIGHT*> staticLights;          // owned
    std::vector<PARTITION_CELL> cells;
    uint32_t width = 0, height = 0;
    float minXZ[2] = {0, 0};
    float cellSize = 0;

private:
    // Adds the item to (or removes it from) one list of every cell the XZ rectangle touches.
    template <class T>
    void LinkInRect(std::vector<T*> PARTITION_CELL::*list, T* item, const float lo[2], const float hi[2], bool add);
};

}  // namespace gravik
