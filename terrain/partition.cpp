/*
 * Files a level's objects and static lights in a coarse grid, so that a change to one terrain
 * block reaches just the objects listed near it. Two paths hand out references and must stay in
 * balance: SetBlockLoaded, SetBlockVisible and SetBlockInteractive pass on a block's change to the
 * objects of its cell, and UpdateCellObject applies the blocks' present states when an object
 * enters or leaves a cell. CreateCells has to run before anything is linked, since linking without
 * cells lists nothing. The objects and staticLights lists own their items; the cells only point to
 * them. Loading reads brands first, because model objects refer to them by index.
 */
#include "terrain/partition.h"

#include <algorithm>
#include <cmath>

#include "engine/log.h"
#include "platform/vfs/vfs.h"
#include "render/light.h"
#include "terrain/terrain.h"
#include "terrain/qmg_file.h"
#include "terrain/qmg_io.h"

namespace gravik {

namespace {

// False when the list did not hold the item.
template <class T>
bool Unlist(std::vector<T*>& list, T* item) {
    // Only the first match goes, and the rest keep their order; a list that holds an item twice
    // still holds it once afterwards.
    auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

// The smallest stored records, for bounding counts by what the file holds.
constexpr uint64_t kModelBrandBytes = 2 + 1 + 24;
// An object stores at least its four-byte nType, so 400 remaining bytes can hold no more than 100
// objects.
constexpr uint64_t kObjectBytes = 4;
constexpr uint64_t kLightBytes = 56;

}  // namespace

TERRAIN_PARTITION::~TERRAIN_PARTITION() {
    // Two passes, so that each SwitchOff runs while all the other records still exist. The brands
    // and cells are members and outlive this body, so they are still there as well.
    for (GLOBAL_OBJECT_BASE* object : objects) object->SwitchOff(*this);
    for (GLOBAL_OBJECT_BASE* object : objects) delete object;
    for (LIGHT* light : staticLights) delete light;
}

// Rounding up gives 5 blocks 3 cells, the last one half used. Existing cells are replaced by empty
// ones without unlinking anything, so this belongs before the first object or light. The grid is
// kept by address and must outlive its use here.
void TERRAIN_PARTITION::CreateCells(QMG_BLOCKS& grid) {
    this->grid = &grid;
    width = (grid.numBlocksX + 1) / 2;
    height = (grid.numBlocksZ + 1) / 2;
    cells.assign(size_t(width) * height, PARTITION_CELL{});
    minXZ[0] = grid.minXZ[0];
    minXZ[1] = grid.minXZ[1];
    cellSize = 2 * grid.blockSize;
}

// Points off the terrain fall into the nearest border cell, so an object out there is still listed
// somewhere. With minXZ at -256 and cells of 128, a coordinate of 10 gives 266 / 128 = 2.08, cell
// 2; with 4 cells on that axis, 5000 gives the last one, 3.
PARTITION_CELL_INDEX TERRAIN_PARTITION::GetCell(const float point[2]) const {
    const uint32_t counts[2] = {width, height};
    uint16_t out[2] = {0, 0};
    for (int axis = 0; axis < 2; ++axis) {
        double c = cellSize > 0 ? (double(point[axis]) - minXZ[axis]) / cellSize : 0.0;
        if (!(c > 0)) c = 0;  // west of the terrain, or not a number
        const double last = counts[axis] ? double(counts[axis] - 1) : 0.0;
        // Clamped before the cast: converting a double beyond the range of uint16_t is undefined
        // behaviour.
        out[axis] = uint16_t(std::min(std::trunc(c), last));
    }
    return {out[0], out[1]};
}

// Removal walks the rectangle it is given, not a remembered one, so it needs the same rectangle as
// the add.
template <class T>
void TERRAIN_PARTITION::LinkInRect(std::vector<T*> PARTITION_CELL::*list, T* item, const float lo[2],
                                   const float hi[2], bool add) {
    if (cells.empty()) return;
    const PARTITION_CELL_INDEX c0 = GetCell(lo), c1 = GetCell(hi);
    // The counters are wider than the 16-bit cell indices: a uint16_t counter could never pass a
    // last index of 65535, and the loop would not end.
    for (uint32_t cx = c0.cx; cx <= c1.cx; ++cx)
        for (uint32_t cz = c0.cz; cz <= c1.cz; ++cz) {
            std::vector<T*>& items = Cell({uint16_t(cx), uint16_t(cz)}).*list;
            if (add)
                items.push_back(item);
            else
                Unlist(items, item);
        }
}

// An add works out the bounds afresh and stores the range of cells; a removal walks that stored
// range, so it finds the right cells even if the bounds have changed since. A linked object must
// be unlinked before it is added again, or its cells would list it twice. Removing an unlinked
// object does nothing.
void TERRAIN_PARTITION::LinkObject(GLOBAL_OBJECT_BASE* object, bool add) {
    LINKED_CELLS& linked = object->linkedCells;
    if (add) {
        object->vUpdateBounds(*this);
        if (cells.empty()) return;
        linked = BoundsCells(*object);
    } else if (!linked.linked) {
        return;
    }
    for (uint32_t cx = linked.first.cx; cx <= linked.last.cx; ++cx)
        for (uint32_t cz = linked.first.cz; cz <= linked.last.cz; ++cz)
            UpdateCellObject({uint16_t(cx), uint16_t(cz)}, object, add);
    linked.linked = add;
}

LINKED_CELLS TERRAIN_PARTITION::BoundsCells(const GLOBAL_OBJECT_BASE& object) const {
    const float lo[2] = {object.bounds.minX, object.bounds.minZ};
    const float hi[2] = {object.bounds.maxX, object.bounds.maxZ};
    return {GetCell(lo), GetCell(hi), true};
}

void TERRAIN_PARTITION::UpdateCellObject(PARTITION_CELL_INDEX cell, GLOBAL_OBJECT_BASE* object, bool add) {
    if (size_t(cell.cx) + size_t(cell.cz) * width >= cells.size()) return;
    std::vector<GLOBAL_OBJECT_BASE*>& list = Cell(cell).objects;
    if (add)
        list.push_back(object);
    // An object the cell never listed holds none of its blocks' references.
    else if (!Unlist(list, object))
        return;
    if (!grid) return;
    // Cell 3 covers blocks 6 and 7 on each axis. In a grid 7 blocks wide there is no block 7, so
    // the half outside the grid is skipped.
    for (uint32_t x = 2u * cell.cx; x <= 2u * cell.cx + 1; ++x)
        for (uint32_t z = 2u * cell.cz; z <= 2u * cell.cz + 1; ++z) {
            if (x >= grid->numBlocksX || z >= grid->numBlocksZ) continue;
            const TERRAIN_BLOCK* block = grid->GetResident(MakeBlockKey(x, z));
            // Only wanted blocks (state 2 and up) hold references; cached and
            // point-locked ones hold none.
            if (!block || block->state < 2) continue;
            // A block of state 2 counts as loaded only, one above 2 as visible too, and the
            // interactive flag adds a third reference, so a cell of four drawn, interactive blocks
            // gives four of each. A removal goes by the states of now, not those at the add: it
            // balances only if each change in between was reported through the SetBlock calls.
            if (block->interactive) object->AddInteractive(*this, add);
            if (block->state > 2) object->AddVisible(*this, add);
            object->AddLoaded(*this, add);
        }
}

// The reverse of the block loop in UpdateCellObject: blocks 6 and 7 both give cell 3. Null for a
// key beyond the cells, and for every key before CreateCells, when width is 0.
PARTITION_CELL* TERRAIN_PARTITION::BlockCell(uint32_t blockKey) {
    const size_t cx = BlockKeyX(blockKey) / 2, cz = BlockKeyZ(blockKey) / 2;
    if (cx >= width || cz >= height) return nullptr;
    return &cells[cx + cz * width];
}

namespace {

// The list is copied: an object's switches may add or remove objects.
void ForCellObjects(PARTITION_CELL* cell, TERRAIN_PARTITION& p, bool add,
                    void (GLOBAL_OBJECT_BASE::*level)(TERRAIN_PARTITION&, bool)) {
    if (!cell) return;
    const std::vector<GLOBAL_OBJECT_BASE*> objects = cell->objects;
    for (GLOBAL_OBJECT_BASE* object : objects) (object->*level)(p, add);
}

}  // namespace

// To be called once for each change of the block. A block lies in one cell only, so an object
// spread over several cells still gets a single call per change.
void TERRAIN_PARTITION::SetBlockLoaded(uint32_t blockKey, bool add) {
    ForCellObjects(BlockCell(blockKey), *this, add, &GLOBAL_OBJECT_BASE::AddLoaded);
}

void TERRAIN_PARTITION::SetBlockVisible(uint32_t blockKey, bool add) {
    ForCellObjects(BlockCell(blockKey), *this, add, &GLOBAL_OBJECT_BASE::AddVisible);
}

void TERRAIN_PARTITION::SetBlockInteractive(uint32_t blockKey, bool add) {
    ForCellObjects(BlockCell(blockKey), *this, add, &GLOBAL_OBJECT_BASE::AddInteractive);
}

// Takes ownership: the light is deleted by RemoveStaticLightsInBox or with the partition, so it
// must come from new.
void TERRAIN_PARTITION::AddStaticLight(LIGHT* light) {
    staticLights.push_back(light);
    LinkStaticLight(light, true);
}

void TERRAIN_PARTITION::RemoveStaticLightsInBox(const float box[6]) {
    if (cells.empty()) return;
    // Every cell the box touches, not just its centre cell; collected first
    // because unlinking changes the lists being walked.
    const float lo[2] = {box[0], box[2]}, hi[2] = {box[3], box[5]};
    std::vector<LIGHT*> doomed;
    GetStaticLightsInRect(doomed, lo, hi);
    for (LIGHT* light : doomed) {
        // Unlinking asks the light for its bounding box, so it has to come before the delete.
        LinkStaticLight(light, false);
        Unlist(staticLights, light);
        delete light;
    }
}

void TERRAIN_PARTITION::GetStaticLightsInRect(std::vector<LIGHT*>& out, const float min[2],
                                              const float max[2]) const {
    // This query starts from an empty list, while GetRiversInRect and CollectObjectsInBox add to
    // what the caller passes in.
    out.clear();
    if (cells.empty()) return;
    const PARTITION_CELL_INDEX c0 = GetCell(min), c1 = GetCell(max);
    for (uint32_t cx = c0.cx; cx <= c1.cx; ++cx)
        for (uint32_t cz = c0.cz; cz <= c1.cz; ++cz)
            for (LIGHT* light : cells[cx + size_t(cz) * width].lights) {
                // Cells list a light by its bounding box, but the position decides here, edges
                // included: a light that merely reaches into the rectangle is left out. One listed
                // in several cells is taken once.
                const pm::Vec3& p = light->m_vPos;
                if (p.x < min[0] || p.x > max[0] || p.z < min[1] || p.z > max[1]) continue;
                if (std::find(out.begin(), out.end(), light) == out.end()) out.push_back(light);
            }
}

// The answer is as coarse as the cells: a river counts if it shares a touched cell, even when its
// own bounds miss the rectangle. Since out is searched before each push, several rectangles can be
// gathered into one list without repeats.
void TERRAIN_PARTITION::GetRiversInRect(const float min[2], const float max[2],
                                        std::vector<GLOBAL_RIVER_DATA*>& out) const {
    if (cells.empty()) return;
    const PARTITION_CELL_INDEX c0 = GetCell(min), c1 = GetCell(max);
    for (uint32_t cx = c0.cx; cx <= c1.cx; ++cx)
        for (uint32_t cz = c0.cz; cz <= c1.cz; ++cz)
            for (GLOBAL_OBJECT_BASE* object : cells[cx + size_t(cz) * width].objects) {
                if (object->nType != GLOBAL_OBJECT_RIVER) continue;
                auto* river = static_cast<GLOBAL_RIVER_DATA*>(object);
                if (std::find(out.begin(), out.end(), river) == out.end()) out.push_back(river);
            }
}

float TERRAIN_PARTITION::GetWaterHeight(const pm::Vec3& point) const {
    float result = -FLT_MAX;
    const float xz[2] = {point.x, point.z};
    std::vector<GLOBAL_RIVER_DATA*> rivers;
    // A rectangle of no size touches exactly one cell. Where two rivers overlap there with
    // surfaces at 12.5 and 14, the result is 14.
    GetRiversInRect(xz, xz, rivers);
    for (const GLOBAL_RIVER_DATA* river : rivers) {
        float height = 0;
        // Outside a river's map there is no water of that river, whatever
        // the sampler left in height.
        if (river->SampleWaterHeight(point, height)) result = std::max(result, height);
    }
    return result;
}

// Takes ownership. The record must be filled in beforehand, because linking reads its bounds and,
// where blocks are already wanted, hands it references at once.
void TERRAIN_PARTITION::Append(GLOBAL_OBJECT_BASE* object) {
    objects.push_back(object);
    LinkObject(object, true);
}

GLOBAL_TRUCK_DATA* TERRAIN_PARTITION::AddTruck(const std::string& templateName,
                                               const std::vector<GLOBAL_TRUCK_DATA::ADDON>& addons,
                                               const std::string& name, const pm::Matrix& matrix) {
    auto* truck = new GLOBAL_TRUCK_DATA;
    truck->szTemplate = templateName;
    truck->addons = addons;
    truck->szName = name;
    truck->tmStored = matrix;
    Append(truck);
    return truck;
}

GLOBAL_MODEL_DATA* TERRAIN_PARTITION::AddModel(const std::string& brandName, const pm::Matrix& matrix) {
    const int brand = FindModelBrand(brandName);
    if (brand < 0) {
        Log("Terrain| Cant add Model : missing brand %s (%s)", brandName.c_str(), "gravik::TERRAIN_PARTITION::AddModel,402");
        return nullptr;
    }
    auto* model = new GLOBAL_MODEL_DATA;
    model->tmStored = matrix;
    // The brand is kept as its position in modelBrands, so taking out or reordering brands would
    // turn existing models into others.
    model->nModelBrand = uint16_t(brand);
    Append(model);
    return model;
}

GLOBAL_RIVER_DATA* TERRAIN_PARTITION::AddRiver(const GLOBAL_RIVER_DATA::DESC& desc) {
    // One width per node, as a river read from a file.
    if (desc.riverWidths.size() != desc.curveNodes.size()) {
        Log("Terrain| Cant add River : %d nodes with %d widths", int(desc.curveNodes.size()),
            int(desc.riverWidths.size()));
        return nullptr;
    }
    auto* river = new GLOBAL_RIVER_DATA;
    river->desc = desc;
    Append(river);
    return river;
}

GLOBAL_LOCATOR_DATA* TERRAIN_PARTITION::AddLocator(const std::string& id, const std::vector<pm::Vec2>& points) {
    auto* locator = new GLOBAL_LOCATOR_DATA;
    locator->szId = id;
    locator->v = points;
    Append(locator);
    return locator;
}

GLOBAL_TRUCK_DATA* TERRAIN_PARTITION::FindTruck(const std::string& name) const {
    for (GLOBAL_OBJECT_BASE* object : objects)
        if (object->nType == GLOBAL_OBJECT_TRUCK && static_cast<GLOBAL_TRUCK_DATA*>(object)->szName == name)
            return static_cast<GLOBAL_TRUCK_DATA*>(object);
    return nullptr;
}

TRUCK* TERRAIN_PARTITION::ActivateTruck(const std::string& name) {
    GLOBAL_TRUCK_DATA* record = FindTruck(name);
    if (!record || !record->Acquire(*this)) return nullptr;
    return record->truck;
}

bool TERRAIN_PARTITION::RemoveTruck(const std::string& name) {
    GLOBAL_TRUCK_DATA* record = FindTruck(name);
    if (!record) return false;
    // Unlinking comes first, while the record is whole, so that the cells drop their pointers to
    // it before it is deleted.
    LinkObject(record, false);
    objects.erase(std::find(objects.begin(), objects.end(), static_cast<GLOBAL_OBJECT_BASE*>(record)));
    GLOBAL_OBJECT_BASE::Destroy(record, *this);
    return true;
}

void TERRAIN_PARTITION::MoveTruck(GLOBAL_TRUCK_DATA* record, const pm::Matrix& matrix) {
    // The old cells give back their blocks' references first: with the last
    // of them the live truck goes, and the new cells build it at its new place.
    LinkObject(record, false);
    record->tmStored = matrix;
    // A truck still live after the unlink is held by something other than the cells, so linking
    // alone would not build it anew.
    if (record->truck) record->Rebuild(*this);
    LinkObject(record, true);
}

void TERRAIN_PARTITION::CollectObjectsInBox(const float min[2], const float max[2],
                                            std::vector<GLOBAL_TRUCK_DATA*>& out) const {
    if (cells.empty()) return;
    const PARTITION_CELL_INDEX c0 = GetCell(min), c1 = GetCell(max);
    for (uint32_t cx = c0.cx; cx <= c1.cx; ++cx)
        for (uint32_t cz = c0.cz; cz <= c1.cz; ++cz)
            for (GLOBAL_OBJECT_BASE* object : cells[cx + size_t(cz) * width].objects) {
                if (object->nType != GLOBAL_OBJECT_TRUCK) continue;
                auto* truck = static_cast<GLOBAL_TRUCK_DATA*>(object);
                if (std::find(out.begin(), out.end(), truck) == out.end()) out.push_back(truck);
            }
}

void TERRAIN_PARTITION::CollectLocators(std::vector<GLOBAL_LOCATOR_DATA*>& out) const {
    for (GLOBAL_OBJECT_BASE* object : objects)
        if (object->nType == GLOBAL_OBJECT_LOCATOR) out.push_back(static_cast<GLOBAL_LOCATOR_DATA*>(object));
}

void TERRAIN_PARTITION::Process() {
    if (cells.empty()) return;
    auto inside = [](uint32_t cx, uint32_t cz, const LINKED_CELLS& c) {
        return c.linked && cx >= c.first.cx && cx <= c.last.cx && cz >= c.first.cz && cz <= c.last.cz;
    };
    // A truck switched off while moving leaves the list: walk a copy.
    const std::vector<GLOBAL_TRUCK_DATA*> trucks = interactiveTrucks;
    for (GLOBAL_TRUCK_DATA* truck : trucks) {
        truck->vStoreTransform();
        truck->vUpdateBounds(*this);
        // A record taken out of the cells stays out.
        if (!truck->linkedCells.linked) continue;
        // If a truck covered cells 2 to 3 and now covers 3 to 4, cell 4 is added, then cell 2 is
        // removed, and cell 3 is left alone. A truck that stays within its cells causes no calls
        // at all.
        const LINKED_CELLS was = truck->linkedCells, now = BoundsCells(*truck);
        for (uint32_t cx = now.first.cx; cx <= now.last.cx; ++cx)
            for (uint32_t cz = now.first.cz; cz <= now.last.cz; ++cz)
                if (!inside(cx, cz, was)) UpdateCellObject({uint16_t(cx), uint16_t(cz)}, truck, true);
        // Stored before the old cells let go, so an unlink made during those calls walks the new
        // range.
        truck->linkedCells = now;
        for (uint32_t cx = was.first.cx; cx <= was.last.cx; ++cx)
            for (uint32_t cz = was.first.cz; cz <= was.last.cz; ++cz)
                if (!inside(cx, cz, now)) UpdateCellObject({uint16_t(cx), uint16_t(cz)}, truck, false);
    }
}

// The box is asked for at each call, not remembered as an object's cells are. A light may
// therefore change its place or reach only between an unlink and a link; otherwise a cell could
// keep a pointer to it after its deletion.
void TERRAIN_PARTITION::LinkStaticLight(LIGHT* light, bool add) {
    pm::Vec3 lo, hi;
    light->GetAABB(&lo, &hi);
    const float a[2] = {lo.x, lo.z}, b[2] = {hi.x, hi.z};
    LinkInRect(&PARTITION_CELL::lights, light, a, b, add);
}

int TERRAIN_PARTITION::FindModelBrand(const std::string& name) const {
    for (size_t i = 0; i < modelBrands.size(); ++i)
        if (modelBrands[i]->alias == name) return int(i);
    return -1;
}

// Needs the cells and p.terrain set beforehand: without cells the objects and lights load
// unlinked, and without a terrain the brands get no scene. On failure, what was read so far stays
// in the partition and is freed with it.
bool TERRAIN_PARTITION::Deserialize(vfs::File* file, TERRAIN_PARTITION& p, const char* source) {
    uint32_t numModelBrands = 0;
    if (!QmgReadCount(file, numModelBrands, kModelBrandBytes, "numModelBrands",
                      "gravik::TERRAIN_PARTITION::Deserialize,512"))
        return false;
    SCENE* scene = p.terrain ? p.terrain->scene : nullptr;
    for (uint32_t i = 0; i < numModelBrands; ++i) {
        std::string alias;
        float aabbLocal[6] = {FLT_MAX, FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX};
        if (!QmgReadString(file, alias, "string szModelBrand", "gravik::TERRAIN_PARTITION::Deserialize,517") ||
            !QmgRead(file, aabbLocal, sizeof(aabbLocal), "aabbLocal", "gravik::TERRAIN_PARTITION::Deserialize,519"))
            return false;
        // Brands are appended in file order, which keeps the models' stored indices right. One
        // that fails, a repeated alias included, ends the whole load, since skipping it would
        // shift the indices after it. With the stored box given, LoadTo need not fetch the mesh.
        if (!TERRAIN_MODELS_BRAND::LoadTo(p.modelBrands, scene, alias.c_str(), aabbLocal)) {
            Log("Terrain| Cant load Model Brand (%s)", alias.c_str());
            return false;
        }
    }

    uint32_t numObjects = 0;
    if (!QmgReadCount(file, numObjects, kObjectBytes, "numObjects", "gravik::TERRAIN_PARTITION::Deserialize,528"))
        return false;
    for (uint32_t i = 0; i < numObjects; ++i) {
        uint32_t nType = 0;
        if (!QmgReadValue(file, nType, "nType", "gravik::TERRAIN_PARTITION::Deserialize,532")) return false;
        GLOBAL_OBJECT_BASE* object = nullptr;
        // An unknown type leaves object null and ends the load: the length of its record is not
        // known, so the next one could not be found.
        switch (nType) {
        case GLOBAL_OBJECT_TRUCK: object = GLOBAL_TRUCK_DATA::Deserialize(file); break;
        case GLOBAL_OBJECT_RIVER: object = GLOBAL_RIVER_DATA::Deserialize(file); break;
        case GLOBAL_OBJECT_MODEL: object = GLOBAL_MODEL_DATA::Deserialize(file, p); break;
        case GLOBAL_OBJECT_LOCATOR: object = GLOBAL_LOCATOR_DATA::Deserialize(file); break;
        default: break;
        }
        if (!object) {
            Log("Terrain| Cant load %d / %d", int(nType), int(i));
            return false;
        }
        p.objects.push_back(object);
        p.LinkObject(object, true);
    }

    uint32_t numStaticLights = 0;
    if (!QmgReadCount(file, numStaticLights, kLightBytes, "numStaticLights",
                      "gravik::TERRAIN_PARTITION::Deserialize,553"))
        return false;
    for (uint32_t i = 0; i < numStaticLights; ++i) {
        bool refused = false;
        LIGHT* light = LIGHT::Deserialize(file, source, &refused);
        if (refused) continue;  // its record is read whole: the rest follows
        if (!light) {
            Log("Terrain| Cant load Static Light %d (%s)", int(i), "gravik::TERRAIN_PARTITION::Deserialize,558");
            return false;
        }
        p.staticLights.push_back(light);
        p.LinkStaticLight(light, true);
    }
    return true;
}

// Writes the sections in the order Deserialize reads them, each with its count first. Brands go
// out in list order because model objects refer to them by position. A failure returns at once and
// leaves the file partly written.
bool TERRAIN_PARTITION::Serialize(vfs::File* file, const TERRAIN_PARTITION& p) {
    const uint32_t numModelBrands = uint32_t(p.modelBrands.size());
    if (!QmgWriteValue(file, numModelBrands, "numModelBrands", "gravik::TERRAIN_PARTITION::Serialize,580"))
        return false;
    for (const auto& brand : p.modelBrands)
        if (!QmgWriteString(file, brand->alias, "string pszModelsBrand", "gravik::TERRAIN_PARTITION::Serialize,584") ||
            !QmgWrite(file, brand->aabbLocal, sizeof(brand->aabbLocal), "m_modelsBrands[i]->aabbLocal",
                      "gravik::TERRAIN_PARTITION::Serialize,586"))
            return false;

    const uint32_t numObjects = uint32_t(p.objects.size());
    if (!QmgWriteValue(file, numObjects, "numObjects", "gravik::TERRAIN_PARTITION::Serialize,591")) return false;
    for (uint32_t i = 0; i < numObjects; ++i) {
        const GLOBAL_OBJECT_BASE* object = p.objects[i];
        if (!QmgWriteValue(file, object->nType, "nType", "gravik::TERRAIN_PARTITION::Serialize,595")) return false;
        if (!object->vSerialize(file)) {
            Log("Terrain| Cant save object %d", int(i));
            return false;
        }
    }

    // Lights refused during loading never entered this list, so they are neither counted nor
    // written when the level is saved again.
    const uint32_t numStaticLights = uint32_t(p.staticLights.size());
    if (!QmgWriteValue(file, numStaticLights, "numStaticLights", "gravik::TERRAIN_PARTITION::Serialize,604"))
        return false;
    for (uint32_t i = 0; i < numStaticLights; ++i)
        if (!LIGHT::Serialize(p.staticLights[i], file)) {
            Log("Terrain| Cant save Static Light %d (%s)", int(i), "gravik::TERRAIN_PARTITION::Serialize,608");
            return false;
        }
    return true;
}

}  // namespace gravik
