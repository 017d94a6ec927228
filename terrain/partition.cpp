#include "terrain/partition.h"

#include <algorithm>
#include <cmath>

#include "engine/log.h"
#include "platform/vfs/vfs.h"
#include "render/light.h"
#include "terrain/qmg_file.h"
#include "terrain/qmg_io.h"

namespace gravik {

namespace {

template <class T>
void Unlist(std::vector<T*>& list, T* item) {
    auto it = std::find(list.begin(), list.end(), item);
    if (it != list.end()) list.erase(it);
}

// The smallest stored records, for bounding counts by what the file holds.
constexpr uint64_t kModelBrandBytes = 2 + 1 + 24;
constexpr uint64_t kObjectBytes = 4;
constexpr uint64_t kLightBytes = 56;

}  // namespace

TERRAIN_PARTITION::~TERRAIN_PARTITION() {
    for (GLOBAL_OBJECT_BASE* object : objects) delete object;
    for (LIGHT* light : staticLights) delete light;
}

void TERRAIN_PARTITION::CreateCells(const QMG_BLOCKS& grid) {
    width = (grid.numBlocksX + 1) / 2;
    height = (grid.numBlocksZ + 1) / 2;
    cells.assign(size_t(width) * height, PARTITION_CELL{});
    minXZ[0] = grid.minXZ[0];
    minXZ[1] = grid.minXZ[1];
    cellSize = 2 * grid.blockSize;
}

PARTITION_CELL_INDEX TERRAIN_PARTITION::GetCell(const float point[2]) const {
    const uint32_t counts[2] = {width, height};
    uint16_t out[2] = {0, 0};
    for (int axis = 0; axis < 2; ++axis) {
        double c = cellSize > 0 ? (double(point[axis]) - minXZ[axis]) / cellSize : 0.0;
        if (!(c > 0)) c = 0;  // west of the terrain, or not a number
        const double last = counts[axis] ? double(counts[axis] - 1) : 0.0;
        out[axis] = uint16_t(std::min(std::trunc(c), last));
    }
    return {out[0], out[1]};
}

template <class T>
void TERRAIN_PARTITION::LinkInRect(std::vector<T*> PARTITION_CELL::*list, T* item, const float lo[2],
                                   const float hi[2], bool add) {
    if (cells.empty()) return;
    const PARTITION_CELL_INDEX c0 = GetCell(lo), c1 = GetCell(hi);
    for (uint32_t cx = c0.cx; cx <= c1.cx; ++cx)
        for (uint32_t cz = c0.cz; cz <= c1.cz; ++cz) {
            std::vector<T*>& items = Cell({uint16_t(cx), uint16_t(cz)}).*list;
            if (add)
                items.push_back(item);
            else
                Unlist(items, item);
        }
}

void TERRAIN_PARTITION::LinkObject(GLOBAL_OBJECT_BASE* object, bool add) {
    object->vUpdateBounds(*this);
    const float lo[2] = {object->bounds.minX, object->bounds.minZ};
    const float hi[2] = {object->bounds.maxX, object->bounds.maxZ};
    LinkInRect(&PARTITION_CELL::objects, object, lo, hi, add);
}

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

bool TERRAIN_PARTITION::Deserialize(vfs::File* file, TERRAIN_PARTITION& p) {
    uint32_t numModelBrands = 0;
    if (!QmgReadCount(file, numModelBrands, kModelBrandBytes, "numModelBrands",
                      "gravik::TERRAIN_PARTITION::Deserialize,512"))
        return false;
    for (uint32_t i = 0; i < numModelBrands; ++i) {
        auto brand = std::make_unique<TERRAIN_MODELS_BRAND>();
        if (!QmgReadString(file, brand->alias, "string szModelBrand", "gravik::TERRAIN_PARTITION::Deserialize,517") ||
            !QmgRead(file, brand->aabbLocal, sizeof(brand->aabbLocal), "aabbLocal",
                     "gravik::TERRAIN_PARTITION::Deserialize,519"))
            return false;
        p.modelBrands.push_back(std::move(brand));
    }

    uint32_t numObjects = 0;
    if (!QmgReadCount(file, numObjects, kObjectBytes, "numObjects", "gravik::TERRAIN_PARTITION::Deserialize,528"))
        return false;
    for (uint32_t i = 0; i < numObjects; ++i) {
        uint32_t nType = 0;
        if (!QmgReadValue(file, nType, "nType", "gravik::TERRAIN_PARTITION::Deserialize,532")) return false;
        GLOBAL_OBJECT_BASE* object = nullptr;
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
        LIGHT* light = LIGHT::Deserialize(file);
        if (!light) {
            Log("Terrain| Cant load Static Light %d (%s)", int(i), "gravik::TERRAIN_PARTITION::Deserialize,558");
            return false;
        }
        p.staticLights.push_back(light);
        p.LinkStaticLight(light, true);
    }
    return true;
}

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
