// The level's objects and static lights filed in cells of 2 x 2 blocks, with
// the model brands the model objects name: the partition section of a level
// file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "terrain/level_objects.h"
#include "terrain/model_brand.h"

namespace vfs {
struct File;
}

namespace gravik {

class LIGHT;
class QMG_BLOCKS;
class TERRAIN;
class TRUCK;

struct PARTITION_CELL {
    std::vector<GLOBAL_OBJECT_BASE*> objects;
    std::vector<LIGHT*> lights;
};

class TERRAIN_PARTITION {
public:
    TERRAIN_PARTITION() = default;
    ~TERRAIN_PARTITION();
    TERRAIN_PARTITION(const TERRAIN_PARTITION&) = delete;
    TERRAIN_PARTITION& operator=(const TERRAIN_PARTITION&) = delete;

    // Cells over the grid's blocks, two by two; an odd last column or row of
    // blocks gets a cell of its own.
    void CreateCells(QMG_BLOCKS& grid);
    PARTITION_CELL_INDEX GetCell(const float point[2]) const;
    PARTITION_CELL& Cell(PARTITION_CELL_INDEX c) { return cells[size_t(c.cx) + size_t(c.cz) * width]; }
    // Lists the object in the cells its bounds touch now (add), or takes it out
    // of the cells it was listed in.
    void LinkObject(GLOBAL_OBJECT_BASE* object, bool add);
    // Lists (or unlists) the object in the cell and gives it (or takes back)
    // the references the cell's wanted blocks hold; an object the cell did not
    // list gives nothing back.
    void UpdateCellObject(PARTITION_CELL_INDEX cell, GLOBAL_OBJECT_BASE* object, bool add);
    // A block of the cell became wanted, drawn or interactive (add), or stopped being so.
    void SetBlockLoaded(uint32_t blockKey, bool add);
    void SetBlockVisible(uint32_t blockKey, bool add);
    void SetBlockInteractive(uint32_t blockKey, bool add);

    void LinkStaticLight(LIGHT* light, bool add);
    void AddStaticLight(LIGHT* light);
    // Deletes every static light whose position lies in the box (min xyz, max xyz).
    void RemoveStaticLightsInBox(const float box[6]);
    void GetStaticLightsInRect(std::vector<LIGHT*>& out, const float min[2], const float max[2]) const;
    void GetRiversInRect(const float min[2], const float max[2], std::vector<GLOBAL_RIVER_DATA*>& out) const;
    // The highest water surface of the rivers whose maps hold the point;
    // -FLT_MAX where there is none.
    float GetWaterHeight(const pm::Vec3& point) const;

    // Objects added while the level runs, linked (and activated) at once.
    GLOBAL_TRUCK_DATA* AddTruck(const std::string& templateName, const std::vector<GLOBAL_TRUCK_DATA::ADDON>& addons,
                                const std::string& name, const pm::Matrix& matrix);
    GLOBAL_MODEL_DATA* AddModel(const std::string& brandName, const pm::Matrix& matrix);
    GLOBAL_RIVER_DATA* AddRiver(const GLOBAL_RIVER_DATA::DESC& desc);
    GLOBAL_LOCATOR_DATA* AddLocator(const std::string& id, const std::vector<pm::Vec2>& points);
    int FindModelBrand(const std::string& name) const;

    // The level's truck records by name: the first of that name in object-list order.
    GLOBAL_TRUCK_DATA* FindTruck(const std::string& name) const;
    // Finds and acquires the record; its live truck, or null.
    TRUCK* ActivateTruck(const std::string& name);
    // Unlinks the record from the cells, drops it from the objects, switches it off and deletes it.
    bool RemoveTruck(const std::string& name);
    // Puts the record down at the matrix, in the cells there; a live truck
    // still held elsewhere is built anew at that place.
    void MoveTruck(GLOBAL_TRUCK_DATA* record, const pm::Matrix& matrix);
    // Every truck record listed in the cells the XZ box touches, each once.
    void CollectObjectsInBox(const float min[2], const float max[2], std::vector<GLOBAL_TRUCK_DATA*>& out) const;
    // Every locator record, in object-list order.
    void CollectLocators(std::vector<GLOBAL_LOCATOR_DATA*>& out) const;
    // Moves the interactive trucks between cells: new cells first, so that a
    // truck never loses its last reference mid-move.
    void Process();

    static bool Serialize(vfs::File* file, const TERRAIN_PARTITION& partition);
    static bool Deserialize(vfs::File* file, TERRAIN_PARTITION& partition, const char* source = nullptr);

    std::vector<std::unique_ptr<TERRAIN_MODELS_BRAND>> modelBrands;
    std::vector<GLOBAL_OBJECT_BASE*> objects;  // owned
    std::vector<GLOBAL_TRUCK_DATA*> interactiveTrucks;
    std::vector<LIGHT*> staticLights;          // owned
    std::vector<PARTITION_CELL> cells;
    uint32_t width = 0, height = 0;
    float minXZ[2] = {0, 0};
    float cellSize = 0;
    QMG_BLOCKS* grid = nullptr;  // the blocks the cells cover, not owned
    TERRAIN* terrain = nullptr;  // the owner, for the live objects' script machine and scene

private:
    void Append(GLOBAL_OBJECT_BASE* object);
    PARTITION_CELL* BlockCell(uint32_t blockKey);
    // The cells the object's bounds touch.
    LINKED_CELLS BoundsCells(const GLOBAL_OBJECT_BASE& object) const;
    // Adds the item to (or removes it from) one list of every cell the XZ rectangle touches.
    template <class T>
    void LinkInRect(std::vector<T*> PARTITION_CELL::*list, T* item, const float lo[2], const float hi[2], bool add);
};

}  // namespace gravik
