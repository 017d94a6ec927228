#include "terrain/level_objects.h"

#include <algorithm>
#include <memory>

#include "engine/files.h"
#include "engine/log.h"
#include "terrain/partition.h"
#include "terrain/qmg_io.h"

namespace gravik {

namespace {

// Smallest stored addon: two one-byte strings and a matrix.
constexpr uint64_t kAddonBytes = 3 + 3 + sizeof(pm::Matrix);

void Grow(XZ_BOUNDS& b, float minX, float minZ, float maxX, float maxZ) {
    b.minX = std::min(b.minX, minX);
    b.minZ = std::min(b.minZ, minZ);
    b.maxX = std::max(b.maxX, maxX);
    b.maxZ = std::max(b.maxZ, maxZ);
}

XZ_BOUNDS EmptyBounds() { return {FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX}; }

}  // namespace

GLOBAL_TRUCK_DATA* GLOBAL_TRUCK_DATA::Deserialize(vfs::File* file) {
    auto t = std::make_unique<GLOBAL_TRUCK_DATA>();
    uint32_t numAddons = 0;
    if (!QmgReadString(file, t->szTemplate, "string szTemplate", "gravik::GLOBAL_TRUCK_DATA::Deserialize,212") ||
        !QmgReadCount(file, numAddons, kAddonBytes, "numAddons", "gravik::GLOBAL_TRUCK_DATA::Deserialize,215"))
        return nullptr;
    t->addons.resize(numAddons);
    for (ADDON& a : t->addons)
        if (!QmgReadString(file, a.szAddon, "string szAddon", "gravik::GLOBAL_TRUCK_DATA::Deserialize,220") ||
            !QmgReadString(file, a.szParentFrame, "string szParentFrame",
                           "gravik::GLOBAL_TRUCK_DATA::Deserialize,221") ||
            !QmgReadValue(file, a.tm, "tm", "gravik::GLOBAL_TRUCK_DATA::Deserialize,222"))
            return nullptr;
    if (!QmgReadString(file, t->szName, "string szName", "gravik::GLOBAL_TRUCK_DATA::Deserialize,226") ||
        !QmgReadValue(file, t->tmStored, "tmStored", "gravik::GLOBAL_TRUCK_DATA::Deserialize,227"))
        return nullptr;
    return t.release();
}

bool GLOBAL_TRUCK_DATA::vSerialize(vfs::File* file) const {
    const uint32_t numAddons = uint32_t(addons.size());
    if (!QmgWriteString(file, szTemplate, "string pszTemplate", "gravik::GLOBAL_TRUCK_DATA::vSerialize,240") ||
        !QmgWriteValue(file, numAddons, "numAddons", "gravik::GLOBAL_TRUCK_DATA::vSerialize,243"))
        return false;
    for (const ADDON& a : addons)
        if (!QmgWriteString(file, a.szAddon, "string pszAddon", "gravik::GLOBAL_TRUCK_DATA::vSerialize,247") ||
            !QmgWriteString(file, a.szParentFrame, "string pszParentFrame",
                            "gravik::GLOBAL_TRUCK_DATA::vSerialize,248") ||
            !QmgWriteValue(file, a.tm, "desc.addons[i].tm", "gravik::GLOBAL_TRUCK_DATA::vSerialize,249"))
            return false;
    return QmgWriteString(file, szName, "string pszName", "gravik::GLOBAL_TRUCK_DATA::vSerialize,253") &&
           QmgWriteValue(file, tmStored, "tmStored", "gravik::GLOBAL_TRUCK_DATA::vSerialize,254");
}

void GLOBAL_TRUCK_DATA::vUpdateBounds(const TERRAIN_PARTITION&) {
    const float x = tmStored._41, z = tmStored._43;
    bounds = {x - 4, z - 4, x + 4, z + 4};
}

GLOBAL_RIVER_DATA* GLOBAL_RIVER_DATA::Deserialize(vfs::File* file) {
    auto r = std::make_unique<GLOBAL_RIVER_DATA>();
    if (!QmgReadString(file, r->desc.szMaterial, "string szMaterial", "gravik::GLOBAL_RIVER_DATA::Deserialize,301") ||
        !QmgReadArray(file, r->desc.curveNodes, "desc.curveNodes", "gravik::GLOBAL_RIVER_DATA::Deserialize,303") ||
        !QmgReadArray(file, r->desc.riverWidths, "desc.riverWidths", "gravik::GLOBAL_RIVER_DATA::Deserialize,304"))
        return nullptr;
    // The river is built node by node with one width each.
    if (r->desc.riverWidths.size() != r->desc.curveNodes.size()) {
        Log("Terrain| Cant load river %s : %u widths for %u nodes", r->desc.szMaterial.c_str(),
            unsigned(r->desc.riverWidths.size()), unsigned(r->desc.curveNodes.size()));
        return nullptr;
    }
    return r.release();
}

bool GLOBAL_RIVER_DATA::vSerialize(vfs::File* file) const {
    return QmgWriteString(file, desc.szMaterial, "string pszMaterial", "gravik::GLOBAL_RIVER_DATA::vSerialize,320") &&
           QmgWriteArray(file, desc.curveNodes, "desc.curveNodes", "gravik::GLOBAL_RIVER_DATA::vSerialize,321") &&
           QmgWriteArray(file, desc.riverWidths, "desc.riverWidths", "gravik::GLOBAL_RIVER_DATA::vSerialize,322");
}

void GLOBAL_RIVER_DATA::vUpdateBounds(const TERRAIN_PARTITION&) {
    bounds = EmptyBounds();
    const size_t n = std::min(desc.curveNodes.size(), desc.riverWidths.size());
    for (size_t i = 0; i < n; ++i) {
        const pm::Vec3& p = desc.curveNodes[i];
        const float h = desc.riverWidths[i] / 2;
        Grow(bounds, p.x - h, p.z - h, p.x + h, p.z + h);
    }
}

GLOBAL_MODEL_DATA* GLOBAL_MODEL_DATA::Deserialize(vfs::File* file, const TERRAIN_PARTITION& partition) {
    auto m = std::make_unique<GLOBAL_MODEL_DATA>();
    if (!QmgReadValue(file, m->nModelBrand, "nType", "gravik::GLOBAL_MODEL_DATA::Deserialize,401") ||
        !QmgReadValue(file, m->tmStored, "tm", "gravik::GLOBAL_MODEL_DATA::Deserialize,402"))
        return nullptr;
    if (m->nModelBrand >= partition.modelBrands.size()) {
        Log("Terrain| Incorrect model brand %d of %d", int(m->nModelBrand), int(partition.modelBrands.size()));
        return nullptr;
    }
    return m.release();
}

bool GLOBAL_MODEL_DATA::vSerialize(vfs::File* file) const {
    return QmgWriteValue(file, nModelBrand, "nType", "gravik::GLOBAL_MODEL_DATA::vSerialize,420") &&
           QmgWriteValue(file, tmStored, "tmStored", "gravik::GLOBAL_MODEL_DATA::vSerialize,421");
}

void GLOBAL_MODEL_DATA::vUpdateBounds(const TERRAIN_PARTITION& partition) {
    bounds = EmptyBounds();
    if (nModelBrand >= partition.modelBrands.size()) return;
    const float* box = partition.modelBrands[nModelBrand]->aabbLocal;
    for (int corner = 0; corner < 8; ++corner) {
        const pm::Vec3 local(box[(corner & 1) ? 3 : 0], box[(corner & 2) ? 4 : 1], box[(corner & 4) ? 5 : 2]);
        const pm::Vec3 w = pm::Vec3TransformCoord(local, tmStored);
        Grow(bounds, w.x, w.z, w.x, w.z);
    }
}

GLOBAL_LOCATOR_DATA* GLOBAL_LOCATOR_DATA::Deserialize(vfs::File* file) {
    auto l = std::make_unique<GLOBAL_LOCATOR_DATA>();
    if (!QmgReadString(file, l->szId, "string szId", "gravik::GLOBAL_LOCATOR_DATA::Deserialize,501") ||
        !QmgReadArray(file, l->v, "v", "gravik::GLOBAL_LOCATOR_DATA::Deserialize,503"))
        return nullptr;
    if (l->v.empty()) {
        Log("Quagmor| Cant load locator %s : no corners", l->szId.c_str());
        return nullptr;
    }
    return l.release();
}

bool GLOBAL_LOCATOR_DATA::vSerialize(vfs::File* file) const {
    return QmgWriteString(file, szId, "string pszId", "gravik::GLOBAL_LOCATOR_DATA::vSerialize,520") &&
           QmgWriteArray(file, v, "v", "gravik::GLOBAL_LOCATOR_DATA::vSerialize,521");
}

void GLOBAL_LOCATOR_DATA::vUpdateBounds(const TERRAIN_PARTITION&) {
    bounds = EmptyBounds();
    for (const pm::Vec2& p : v) Grow(bounds, p.x, p.y, p.x, p.y);
}

}  // namespace gravik
