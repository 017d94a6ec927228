/*
 * Loads, shows and simulates the level's trucks, rivers, models and locators by reference counts,
 * and reads and writes their records. The base class counts references and calls the virtual
 * vLoad, vSetVisible and vSetInteractive when a count leaves or reaches zero. A record outlives
 * its live object: tmStored and the truck's addons are what a reload builds from, so they have to
 * be stored while the object still exists. Bounds are worked out from the record too, and so can
 * be had for an object that is not loaded.
 */
#include "terrain/level_objects.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/files.h"
#include "engine/log.h"
#include "physics/physics_model.h"
#include "physics/physics_world.h"
#include "render/model.h"
#include "terrain/terrain.h"
#include "terrain/terrain_physics.h"
#include "vehicles/truck.h"
#include "vehicles/truck_addon.h"
#include "vehicles/vehicle_wheel.h"
#include "water/river.h"
#include "water/water_system.h"
#include "terrain/partition.h"
#include "terrain/qmg_file.h"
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

// Inverted bounds, so that the first Grow sets both ends. Bounds to which nothing was added stay
// inverted.
XZ_BOUNDS EmptyBounds() { return {FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX}; }

}  // namespace

// The first reference loads and the last unloads. A failed load leaves the count at 0, so the next
// call tries again; a removal at 0 is ignored.
void GLOBAL_OBJECT_BASE::AddLoaded(TERRAIN_PARTITION& partition, bool add) {
    if (add) {
        if (loaded == 0 && !vLoad(partition, true)) return;
        ++loaded;
    } else if (loaded > 0 && --loaded == 0) {
        vLoad(partition, false);
    }
}

namespace {

// Visible and interactive references count alike, each with its own switch.
void AddLevel(GLOBAL_OBJECT_BASE& o, TERRAIN_PARTITION& partition, bool add, int& count, int& other,
              void (GLOBAL_OBJECT_BASE::*set)(TERRAIN_PARTITION&, bool)) {
    // A visible or interactive reference also counts as a loaded one. The object is loaded before
    // it is switched on, and the counts rise after that, so a failed load changes none of them.
    if (add) {
        if (o.loaded == 0) {
            if (count > 0) {
                ++o.loaded;
                ++count;
                return;
            }
            // A positive count of the other kind means the object is already loaded.
            if (other <= 0 && !o.vLoad(partition, true)) return;
        }
        if (count == 0) (o.*set)(partition, true);
        ++o.loaded;
        ++count;
        return;
    }
    if (count <= 0) return;
    --o.loaded;
    if (--count == 0) (o.*set)(partition, false);
    // Switched off first, then unloaded, and just when no reference of the three kinds is left.
    if (o.loaded <= 0 && o.visible <= 0 && o.interactive <= 0) o.vLoad(partition, false);
}

}  // namespace

void GLOBAL_OBJECT_BASE::AddVisible(TERRAIN_PARTITION& partition, bool add) {
    AddLevel(*this, partition, add, visible, interactive, &GLOBAL_OBJECT_BASE::vSetVisible);
}

void GLOBAL_OBJECT_BASE::AddInteractive(TERRAIN_PARTITION& partition, bool add) {
    AddLevel(*this, partition, add, interactive, visible, &GLOBAL_OBJECT_BASE::vSetInteractive);
}

// Takes the object down whatever its counts, in the order physics, scene, data. The counts are
// left as they are, which suits Destroy, where the object is deleted next.
void GLOBAL_OBJECT_BASE::SwitchOff(TERRAIN_PARTITION& partition) {
    if (loaded <= 0 && visible <= 0 && interactive <= 0) return;
    if (interactive > 0) vSetInteractive(partition, false);
    if (visible > 0) vSetVisible(partition, false);
    vLoad(partition, false);
}

void GLOBAL_OBJECT_BASE::Destroy(GLOBAL_OBJECT_BASE* object, TERRAIN_PARTITION& partition) {
    if (!object) return;
    object->SwitchOff(partition);
    delete object;
}

// Takes two loaded references, one of them through AddInteractive: a fresh object ends with loaded
// 2 and interactive 1, and Release brings both back to 0. AddLoaded returns nothing, so failure is
// read from the count.
bool GLOBAL_OBJECT_BASE::Acquire(TERRAIN_PARTITION& partition) {
    AddLoaded(partition, true);
    if (loaded <= 0) return false;
    AddInteractive(partition, true);
    return true;
}

void GLOBAL_OBJECT_BASE::Release(TERRAIN_PARTITION& partition) {
    AddInteractive(partition, false);
    AddLoaded(partition, false);
}

namespace {

// Each wheel of a truck put down on the terrain rests on the ground under it.
void PlaceWheelOnGround(pm::Matrix* transform, VEHICLE_WHEEL* wheel, void* grid) {
    // Called back by MoveTo for a wheel, with the grid that PutTruckDown passed as a plain
    // pointer. The wheel moves in height alone.
    const pm::Vec3 at{transform->_41, transform->_42, transform->_43};
    transform->_42 = PlaceWheelOnTerrain(*static_cast<QMG_BLOCKS*>(grid), at, wheel->m_Radius);
    transform->_44 = 1;
}

}  // namespace

bool GLOBAL_TRUCK_DATA::vLoad(TERRAIN_PARTITION& partition, bool on) {
    // The addons are read back before the truck goes, so that a reload builds the same truck. The
    // pose is not: tmStored keeps what vStoreTransform last put there.
    if (!on) {
        if (!truck) return true;
        StoreAddons();
        // Its script says goodbye while the truck and its sounds are still the game's.
        truck->Detach();
        VectorRemoveSwap(TRUCK::GetTrucks(), truck);
        truck->Release();
        truck = nullptr;
        return true;
    }
    TRUCK_SETUP setup;
    setup.m_TemplateName = szTemplate;
    for (const ADDON& a : addons) setup.m_Addons.push_back({a.szAddon, a.szParentFrame, a.tm});
    truck = CreateTruck(partition.terrain ? partition.terrain->vm : nullptr, setup);
    if (!truck) return false;
    // Without a grid there is no ground to stand on, so the stored pose is taken as it is.
    if (QMG_BLOCKS* grid = partition.grid) {
        PutTruckDown(truck, tmStored, *grid);
    } else {
        truck->MoveTo(tmStored);
    }
    truck->SetPositionFixed(true);
    return true;
}

void GLOBAL_TRUCK_DATA::vSetVisible(TERRAIN_PARTITION& partition, bool on) {
    SCENE* scene = partition.terrain ? partition.terrain->scene : nullptr;
    if (!truck || !scene) return;
    if (on) truck->m_Chassis->AddToScene(scene);
    else truck->m_Chassis->RemoveFromScene(scene);
}

void GLOBAL_TRUCK_DATA::vSetInteractive(TERRAIN_PARTITION& partition, bool on) {
    // The partition's list follows the switch even when there is no truck or physics world. The
    // searches keep a record from being listed twice, and the inWorld test below keeps the truck
    // from being added or removed twice.
    auto& list = partition.interactiveTrucks;
    auto it = std::find(list.begin(), list.end(), this);
    if (on && it == list.end()) list.push_back(this);
    if (!on && it != list.end()) list.erase(it);
    PHYSICS_WORLD* physicsWorld = PHYSICS_WORLD::GetInstance();
    if (!truck || !physicsWorld || !physicsWorld->GetWorld()) return;
    const bool inWorld = truck->GetRootBody() && truck->GetRootBody()->GetWorld();
    if (on && !inWorld) truck->AddToWorld(physicsWorld->GetWorld());
    if (!on && inWorld) truck->RemoveFromWorld();
}

void GLOBAL_TRUCK_DATA::vStoreTransform() {
    if (!truck) return;
    // The root frame follows the bodies only while the chassis is drawn: a
    // truck in the world is read from its bodies.
    pm::Matrix live;
    truck->GetWorldMatrix(&live, truck->GetRootBody() && truck->GetRootBody()->GetWorld());
    // A pose that is not finite is no place: the record keeps the last one,
    // which its cells and the player's file go by.
    // Logged once until it stands somewhere again: it is asked every frame.
    const float* f = &live._11;
    if (!std::all_of(f, f + 16, [](float v) { return std::isfinite(v); })) {
        if (!atNoPlace) Log("Quagmor| Truck '%s' stands at no place, keeping its last one", szName.c_str());
        atNoPlace = true;
        return;
    }
    // Cleared by a finite pose even if the motion test then refuses it, so the next loss of place
    // is logged again.
    atNoPlace = false;
    // Nor is a place reached by motion past any drive: the truck is put back
    // where it last moved soundly.
    if (!truck->HasSoundMotion()) return;
    tmStored = live;
}

// Replaces the live truck by one built from the record. The switches are called directly, past the
// reference counts, so those who hold references notice nothing and the counts tell what to switch
// back on. The new truck stands at tmStored, so a caller who wants the present pose kept stores it
// first. On failure there is no truck, though the counts remain.
bool GLOBAL_TRUCK_DATA::Rebuild(TERRAIN_PARTITION& partition) {
    const bool shown = visible > 0, inWorld = interactive > 0;
    if (inWorld) vSetInteractive(partition, false);
    if (shown) vSetVisible(partition, false);
    vLoad(partition, false);
    if (!vLoad(partition, true)) return false;
    if (shown) vSetVisible(partition, true);
    if (inWorld) vSetInteractive(partition, true);
    return true;
}

// Without a truck the record's list stays as it is; otherwise the live addons replace it whole.
void GLOBAL_TRUCK_DATA::StoreAddons() {
    if (!truck) return;
    std::vector<TRUCK_ADDON_PLACEMENT> live;
    truck->GetAddons(live);
    addons.clear();
    for (TRUCK_ADDON_PLACEMENT& a : live)
        addons.push_back({std::move(a.m_AddonName), std::move(a.m_ParentFrame), a.m_Matrix});
}

GLOBAL_RIVER_DATA::~GLOBAL_RIVER_DATA() { delete river; }

bool GLOBAL_RIVER_DATA::vLoad(TERRAIN_PARTITION& partition, bool on) {
    // The old river goes in both directions, so loading twice rebuilds it instead of leaking the
    // first.
    delete river;
    river = nullptr;
    if (!on) return true;
    WATER_SYSTEM* water = WATER_SYSTEM::GetInstance();
    TERRAIN* terrain = partition.terrain;
    if (!water || !terrain) return false;
    // With blocks 16 wide the distance below comes to 8 * 1.7321 * 16 + 32, about 254.
    QMG_BLOCKS& blocks = terrain->qmg.blocks;
    // The strips are drawn as far as eight blocks' diagonals and a little more.
    const float farDistance = 8 * 1.7321f * blocks.blockSize + 32;
    // Set by a failed RIVER::Create alone: a load that came before the water system or terrain
    // existed may be tried again.
    if (refused) return false;
    river = RIVER::Create(water, &blocks, desc.szMaterial, desc.curveNodes, desc.riverWidths, farDistance);
    if (!river) {
        // Its data stays as it is: the level plays on without it, and the
        // blocks streaming in around it do not try again. Its first node
        // tells it from the level's other rivers of the same material.
        const pm::Vec3 at = desc.curveNodes.empty() ? pm::Vec3{0, 0, 0} : desc.curveNodes[0];
        Log("Terrain| River %s is left out of the level, its first node at (%.2f, %.2f, %.2f)",
            desc.szMaterial.c_str(), at.x, at.y, at.z);
        refused = true;
        return false;
    }
    // The river map lives on the device the level is drawn with.
    if (terrain->device) river->device = terrain->device;
    return true;
}

void GLOBAL_RIVER_DATA::vSetVisible(TERRAIN_PARTITION&, bool on) {
    if (river) river->visible = on;
}

void GLOBAL_RIVER_DATA::vSetInteractive(TERRAIN_PARTITION&, bool on) {
    if (river) river->interactive = on;
}

// The height is 0 when there is no river, and the result is then false.
bool GLOBAL_RIVER_DATA::SampleWaterHeight(const pm::Vec3& point, float& height) const {
    height = 0;
    float depth = 0;
    pm::Vec3 velocity{0, 0, 0};
    return river && RIVER::SampleSubstance({point.x, point.z}, &height, &depth, &velocity, river);
}

bool GLOBAL_MODEL_DATA::vLoad(TERRAIN_PARTITION& partition, bool on) {
    // With an unknown brand, unloading counts as done and loading fails.
    if (nModelBrand >= partition.modelBrands.size()) return !on;
    TERRAIN_MODELS_BRAND& brand = *partition.modelBrands[nModelBrand];
    if (!on) {
        brand.DestroyModel(model);
        model = nullptr;
        return true;
    }
    // A model already there is kept, so a repeated load makes no second one.
    if (!model) model = brand.CreateModel(tmStored);
    return model != nullptr;
}

void GLOBAL_MODEL_DATA::vSetVisible(TERRAIN_PARTITION& partition, bool on) {
    SCENE* scene = partition.terrain ? partition.terrain->scene : nullptr;
    if (!model || !scene) return;
    if (on && !model->m_Scene) model->AddToScene(scene);
    if (!on && model->m_Scene) model->RemoveFromScene(model->m_Scene);
}

void GLOBAL_MODEL_DATA::vSetInteractive(TERRAIN_PARTITION&, bool on) {
    PHYSICS_WORLD* physicsWorld = PHYSICS_WORLD::GetInstance();
    if (!model) return;
    // Asked of the model itself, so it can leave its world even when the physics instance is gone.
    const bool inWorld = model->GetWorld() != nullptr;
    if (on && !inWorld && physicsWorld && physicsWorld->GetWorld()) model->AddToWorld(physicsWorld->GetWorld());
    if (!on && inWorld) model->RemoveFromWorld();
}

void GLOBAL_MODEL_DATA::vStoreTransform() {
    if (model) tmStored = model->GetRootWorldMatrix();
}

// The direction is (0, 1) unless there are exactly two points. From (1, 2) to (4, 6) the length is
// 5 and the direction (0.6, 0.8). The y of a point is the level's z.
void GLOBAL_LOCATOR_DATA::GetDirection(float direction[2], float position[2]) const {
    direction[0] = 0;
    direction[1] = 1;
    position[0] = v.empty() ? 0 : v[0].x;
    position[1] = v.empty() ? 0 : v[0].y;
    if (v.size() == 2) {
        const float dx = v[1].x - v[0].x, dz = v[1].y - v[0].y;
        const float length = std::sqrt(dx * dx + dz * dz);
        // Two equal points give no direction: keep the default.
        if (length > 0 && std::isfinite(length)) {
            direction[0] = dx / length;
            direction[1] = dz / length;
        }
    } else if (v.size() > 2) {
        Log("Terrain| Cant deduce direction for locator '%s'", szId.c_str());
    }
}

// Lifts a wheel out of the ground by at most its radius and does not lower it. With radius 0.5 and
// ground at 10, a wheel at 10.2 rises to 10.5, one at 11 stays, and one at 9 gets no higher than
// 9.5.
float PlaceWheelHeight(float y, float radius, float h) { return y + std::clamp(h + radius - y, 0.0f, radius); }

float GroundUnderWheels(QMG_BLOCKS& grid, float x, float z) {
    float rut = 0;
    return GetTerrainHeightAndRut(grid, x, z, &rut) - rut - HEIGHTFIELD_SINK;
}

float PlaceWheelOnTerrain(QMG_BLOCKS& grid, const pm::Vec3& wheel, float radius) {
    return PlaceWheelHeight(wheel.y, radius, GroundUnderWheels(grid, wheel.x, wheel.z));
}

// First the whole truck is given a standing pose, then MoveTo settles the wheels one by one. Both
// steps use GroundUnderWheels, so body and wheels agree on where the ground is.
void PutTruckDown(TRUCK* truck, const pm::Matrix& at, QMG_BLOCKS& grid) {
    QMG_BLOCKS* blocks = &grid;
    const pm::Matrix standing =
        truck->StandingPose(at, [blocks](float x, float z) { return GroundUnderWheels(*blocks, x, z); });
    truck->MoveTo(standing, &PlaceWheelOnGround, blocks);
}

GLOBAL_TRUCK_DATA* GLOBAL_TRUCK_DATA::Deserialize(vfs::File* file) {
    auto t = std::make_unique<GLOBAL_TRUCK_DATA>();
    uint32_t numAddons = 0;
    // Fields are read in the order vSerialize writes them: template, addon count, addons, name,
    // pose. The count is checked against the smallest addon size before the list is resized. A
    // failed read drops the half-filled record; on success the caller owns it.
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

// A square of 8 around the stored position, whatever the truck's size or heading: at (100, 50) it
// spans 96 to 104 and 46 to 54.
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
        // Half the width is added on both axes, since the river's heading is not worked out here:
        // width 6 at (10, 20) covers 7 to 13 and 17 to 23.
        const float h = desc.riverWidths[i] / 2;
        Grow(bounds, p.x - h, p.z - h, p.x + h, p.z + h);
    }
}

GLOBAL_MODEL_DATA* GLOBAL_MODEL_DATA::Deserialize(vfs::File* file, const TERRAIN_PARTITION& partition) {
    auto m = std::make_unique<GLOBAL_MODEL_DATA>();
    if (!QmgReadValue(file, m->nModelBrand, "nType", "gravik::GLOBAL_MODEL_DATA::Deserialize,401") ||
        !QmgReadValue(file, m->tmStored, "tm", "gravik::GLOBAL_MODEL_DATA::Deserialize,402"))
        return nullptr;
    // The brand is an index into the partition's list, so the brands must be there before the
    // models are read.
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
    // The three bits of corner choose low or high on x, y and z: corner 5 takes box[3], box[1] and
    // box[5]. All eight are transformed, because after a rotation any of them may be the
    // outermost.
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
    // A locator has at least one corner, which GetDirection takes as its position.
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

// Points are on the ground plane, their y being z here; a single point gives bounds without area.
void GLOBAL_LOCATOR_DATA::vUpdateBounds(const TERRAIN_PARTITION&) {
    bounds = EmptyBounds();
    for (const pm::Vec2& p : v) Grow(bounds, p.x, p.y, p.x, p.y);
}

}  // namespace gravik
