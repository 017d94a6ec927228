/*
 * Loads plant brands, keeps their plants in one instance collection per detail level and draws the
 * ones in view. Load has to succeed first, because BrandOf passes over a brand that has no middle
 * collection. Showing or hiding a block's plants only queues changes through AddToLod and
 * RemoveFromLod; UpdateCollections applies them, and the two callbacks write the resulting slots
 * back into the plants. Draw then copies the records of visible plants into a second buffer. A
 * plant's slot and detailLevel together tell whether it is hidden, waiting, placed or counted as
 * not placed.
 */
#include "terrain/plants.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/log.h"
#include "engine/resources.h"
#include "engine/strings.h"
#include "engine/xml.h"
#include "engine/xml_file.h"
#include "engine/mesh_utils.h"
#include "render/device_utils.h"
#include "render/render_queue.h"
#include "terrain/plant_actors.h"
#include "terrain/plant_mesh.h"
#include "terrain/qmg_file.h"
#include "terrain/terrain_block.h"
#include "terrain/terrain_grid.h"

namespace gravik {

namespace {

constexpr int8_t kPlantLayers[3] = {12, 11, 10};

// Keeps the stored slots in step when the collection shifts a run of plants, since RemoveFromLod
// later queues that number for removal. The sum is signed so that a negative delta works: slot 10
// with delta -3 becomes 7.
void OnPlantsMoved(void*, TERRAIN_PLANT** first, uint32_t count, int32_t delta) {
    for (uint32_t i = 0; i < count; ++i) first[i]->slot = uint16_t(int32_t(first[i]->slot) + delta);
}

// Writing the slot here ends the waiting state that AddToLod began, so from now on the plant can
// be hidden again.
void OnPlantFilled(void*, TERRAIN_PLANT* plant, void* destination, uint16_t slot) {
    std::memcpy(destination, &plant->staticInstance, sizeof(TERRAIN_PLANT_STATIC_INSTANCE));
    plant->slot = slot;
}

XMESH* GetPlantMesh(const std::string& name) {
    RESOURCES* resources = RESOURCES::GetInstance();
    return resources ? resources->GetMesh(name.c_str(), "Plant", false) : nullptr;
}

}  // namespace

TERRAIN_PLANTS_BRAND::TERRAIN_PLANTS_BRAND() = default;

TERRAIN_PLANTS_BRAND::~TERRAIN_PLANTS_BRAND() {
    actorTable.reset();
    for (int level = 0; level < 3; ++level)
        if (overflowMax[level])
            Log("Info,Terrain| Instances %s (LOD %d) amount overflow by %d", alias.c_str(), level,
                int(overflowMax[level]));
}

// The brand gets its collections only after all the checks have passed, so a failed load leaves
// IsLoaded false and the block functions skip its plants.
bool TERRAIN_PLANTS_BRAND::Load(QMG_FILE& level, SCENE* actorScene, pg::Device* device) {
    if (alias.empty()) {
        Log("Terrain| Incorrect Plant Type alias (%s)", "gravik::TERRAIN_PLANTS_BRAND::LoadTo,594");
        return false;
    }
    const std::string path = "classes/plants/" + alias + ".xml";
    std::unique_ptr<pugi::xml_document> doc(LoadXmlWithTemplates(path.c_str(), true));
    if (!doc) return false;
    const pugi::xml_node root = doc->child("PlantBrand");
    if (!root) {
        Log("Terrain| Cant open XML %s : Cant locate root XML node %s", path.c_str(), "PlantBrand");
        return false;
    }
    // The search stops at this brand, so of two entries with one alias the earlier can load and
    // the later is refused.
    for (const auto& other : level.plantBrands) {
        if (other.get() == this) break;
        if (other->alias == alias) {
            Log("Terrain| Duplicated Plant Type alias %s (%s)", alias.c_str(),
                "gravik::TERRAIN_PLANTS_BRAND::LoadTo,602");
            return false;
        }
    }
    const std::string base = "plants/" + alias;
    XMESH* meshes[3] = {nullptr, GetPlantMesh(base + "_2.xml"), GetPlantMesh(base + "_3.xml")};
    if (meshes[1]) AdjustPlantLodMaterials(meshes[1], 1, base + "_2.xml");
    bool noVeryFar = false;
    StringToBool(XmlGetAttribute(root, "NoVeryFar"), noVeryFar);
    if (!noVeryFar) {
        meshes[0] = GetPlantMesh(base + "_1.xml");
        if (meshes[0]) AdjustPlantLodMaterials(meshes[0], 0, base + "_1.xml");
    }
    // The far mesh may be missing only when "NoVeryFar" is set; collections[0] then stays null,
    // which the other methods check for.
    if (!meshes[1] || !meshes[2] || (!noVeryFar && !meshes[0])) {
        Log("Terrain| Cant load Plant mesh (%s)", alias.c_str());
        return false;
    }
    scene = actorScene;
    for (int l = 0; l < 3; ++l)
        if (meshes[l]) CreateCollection(l, meshes[l], device);
    const pugi::xml_node physics = root.child("PhysicsModel");
    // Without a "PhysicsModel" node the table stays null and the brand has no actors. The box is
    // measured on the near mesh.
    if (physics) {
        const AABB box = ComputeHierarchyAABB(meshes[2], pm::MatrixIdentity());
        actorTable.reset(CreatePlantActorTable(actorScene, box, level, physics, alias.c_str()));
    }
    LoadAttachmentDescs(root, attachments, alias.c_str());
    // Moving the pointer leaves the document itself in place, so node handles taken from it stay
    // valid for as long as the brand keeps it.
    classDocument = std::move(doc);
    return true;
}

PLANT_COLLECTION* TERRAIN_PLANTS_BRAND::CreateCollection(int level, XMESH* mesh, pg::Device* device) {
    auto& c = collections[level];
    c = std::make_unique<PLANT_COLLECTION>(PLANT_LOD_CAPACITY[level], mesh, device);
    // The plant instancing layout: mesh vertices in stream 0, 20-byte records in stream 1.
    SafeRelease(c->m_VertexDeclaration);
    c->m_VertexDeclaration = GetTerrainGridGeometry().plantInstanceDecl;
    // The declaration is shared with the terrain grid geometry, so the collection takes a
    // reference of its own.
    if (c->m_VertexDeclaration) c->m_VertexDeclaration->AddRef();
    c->user = this;
    c->moved = &OnPlantsMoved;
    c->filled = &OnPlantFilled;
    const AABB box = ComputeHierarchyAABB(mesh, pm::MatrixIdentity());
    // Takes the larger squared extent per axis, which gives the distance from the mesh origin to
    // the farthest corner of the box. With x -2..1, y 0..6 and z -3..2 that is sqrt(4 + 36 + 9) =
    // 7.
    auto reach = [](float a, float b) { return std::max(a * a, b * b); };
    footRadius[level] = std::sqrt(reach(box.m_Min.x, box.m_Max.x) + reach(box.m_Min.y, box.m_Max.y) +
                                  reach(box.m_Min.z, box.m_Max.z));
    auto& shown = inView[level];
    shown = std::make_unique<INSTANCE_COLLECTION_BASE>(
        mesh, c->m_VertexDeclaration, uint32_t(sizeof(TERRAIN_PLANT_STATIC_INSTANCE)), nullptr, 0u, device);
    // Written whole every frame: a fresh store each time, never one still being drawn from.
    shown->m_Usage = pg::USAGE_WRITEONLY | pg::USAGE_DYNAMIC;
    shown->m_LockFlags = pg::LOCK_DISCARD;
    shown->ResizeInstanceBuffer(PLANT_LOD_CAPACITY[level]);
    return c.get();
}

void TERRAIN_PLANTS_BRAND::AddToLod(TERRAIN_PLANT* plant, uint8_t level) {
    if (!plant || level > 2) return;
    // Set even when the collection turns out to be full, so that RemoveFromLod lowers the count of
    // the right level.
    plant->detailLevel = level;
    PLANT_COLLECTION* c = collections[level].get();
    // Queued additions count towards the capacity too. Once the near collection has reached 512,
    // the next plant is marked PLANT_NOT_PLACED and raises notPlaced[2] by one.
    if (c && c->PendingCount() < c->m_Capacity) {
        c->pendingAdditions.push_back(plant);
        return;
    }
    plant->slot = PLANT_NOT_PLACED;
    ++notPlaced[level];
    // A brand without far meshes shows nothing far away: that is no shortfall.
    if (c) overflowMax[level] = std::max(overflowMax[level], notPlaced[level]);
}

// A plant counted as not placed only lowers the count, while a placed one queues its slot for
// removal. A plant still waiting has no slot to queue and its addition stays pending, which is why
// HideBlockPlants leaves such plants alone.
void TERRAIN_PLANTS_BRAND::RemoveFromLod(TERRAIN_PLANT* plant) {
    if (!plant || plant->detailLevel > 2) return;
    const uint8_t level = plant->detailLevel;
    if (plant->slot == PLANT_NOT_PLACED) {
        if (notPlaced[level]) --notPlaced[level];
    } else if (plant->slot != PLANT_NO_SLOT && collections[level]) {
        collections[level]->removedSlots.push_back(plant->slot);
    }
    plant->slot = PLANT_NO_SLOT;
    plant->detailLevel = PLANT_NOT_SHOWN;
}

void TERRAIN_PLANTS_BRAND::UpdateCollections() {
    for (auto& c : collections)
        if (c) c->Update();
}

// Both the collection and the inView buffer of this level must exist; Draw checks this before
// calling.
bool TERRAIN_PLANTS_BRAND::GatherInView(int level, const FRUSTUM& view, const pm::Vec3& eye) {
    const PLANT_COLLECTION& held = *collections[level];
    INSTANCE_COLLECTION_BASE& shown = *inView[level];
    m_Gathered.clear();
    for (uint32_t i = 0; i < held.m_InstanceCount; ++i) {
        const TERRAIN_PLANT* plant = held.instances[i];
        if (!plant) continue;
        const TERRAIN_PLANT_STATIC_INSTANCE& r = plant->staticInstance;
        const pm::Vec3 foot(r.position[0], r.position[1], r.position[2]);
        // The largest axis scale keeps the sphere big enough however the plant is turned. With a
        // foot radius of 7, byte 51 means scale 1 and radius 7, and byte 255 means scale 4 and
        // radius 28.
        const uint8_t scale = std::max({r.scale[0], r.scale[1], r.scale[2]});
        const float radius = footRadius[level] * PlantScale(scale);
        bool seen = true;
        // The plane normals point out of the view, so a plant is dropped once its foot lies
        // farther outside one plane than its radius.
        for (const pm::Plane& p : view.m_Planes)
            if (pm::PlaneDotCoord(p, foot) > radius) {
                seen = false;
                break;
            }
        if (seen) m_Gathered.emplace_back(pm::Vec3LengthSq(foot - eye), plant);
    }
    // Nearest first: nearer leaves hide farther ones before those are shaded.
    std::sort(m_Gathered.begin(), m_Gathered.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    auto* out = static_cast<TERRAIN_PLANT_STATIC_INSTANCE*>(shown.LockRecords());
    if (!out) return false;
    // If more plants are in view than the buffer holds, the sort above makes the farthest ones
    // drop out.
    const uint32_t count = uint32_t(std::min<size_t>(m_Gathered.size(), shown.m_Capacity));
    for (uint32_t i = 0; i < count; ++i) out[i] = m_Gathered[i].second->staticInstance;
    shown.UnlockRecords(count);
    return true;
}

void TERRAIN_PLANTS_BRAND::Draw(RENDER_QUEUE* queue, const FRUSTUM* view, const pm::Vec3& eye) {
    for (int level = 0; level < 3; ++level) {
        if (!collections[level]) continue;
        // The whole collection is the fallback: it is drawn when there is no view, during warm-up,
        // or when GatherInView cannot lock its buffer.
        INSTANCE_COLLECTION_BASE* drawn = collections[level].get();
        // Behind the intro every collection draws, in view or not, so each variant is built.
        if (view && inView[level] && !(queue && queue->m_WarmUp) && GatherInView(level, *view, eye))
            drawn = inView[level].get();
        INSTANCE_COLLECTION_BASE::AddToRenderQueue(queue, drawn, level < 2 ? 1 : 0, kPlantLayers[level]);
    }
    // A truck bends a plant into a skinned actor: its variants are built here too.
    if (queue && queue->m_WarmUp && actorTable) actorTable->DrawWarmUpActor(queue, eye);
}

// A plant that already holds a row is left as it is, so repeated calls do not add its lights
// twice.
void TERRAIN_PLANTS_BRAND::AddAttachments(TERRAIN_PLANT* plant) {
    if (!plant || plant->attachmentRow != NO_ATTACHMENT_ROW) return;
    if (attachments.lights.empty() && attachments.flares.empty()) return;
    plant->attachmentRow = attachments.AddInstance(PlantInstanceToMatrix(plant->staticInstance), scene, nullptr);
}

void TERRAIN_PLANTS_BRAND::RemoveAttachments(TERRAIN_PLANT* plant) {
    if (!plant || plant->attachmentRow == NO_ATTACHMENT_ROW) return;
    attachments.RemoveInstance(plant->attachmentRow, scene, nullptr);
    // Clearing the row makes a second removal harmless and lets AddAttachments give the plant a
    // new one.
    plant->attachmentRow = NO_ATTACHMENT_ROW;
}

namespace {

// Gives null for a brand index outside the level's list and for a brand that did not load, so
// callers skip the plant.
TERRAIN_PLANTS_BRAND* BrandOf(QMG_FILE& level, const TERRAIN_PLANT* plant) {
    if (plant->brand >= level.plantBrands.size()) return nullptr;
    TERRAIN_PLANTS_BRAND* brand = level.plantBrands[plant->brand].get();
    return brand && brand->IsLoaded() ? brand : nullptr;
}

// Taken over by its actor, or waiting for the slot its collection gives it at the next update.
bool IsHeldElsewhere(TERRAIN_PLANTS_BRAND& brand, const TERRAIN_PLANT* plant) {
    // This is the state between AddToLod and OnPlantFilled. A plant that found its collection full
    // has PLANT_NOT_PLACED instead and does not count as held.
    if (plant->detailLevel <= 2 && plant->slot == PLANT_NO_SLOT) return true;
    return brand.actorTable && brand.actorTable->HasLiveActor(plant);
}

}  // namespace

// Plants that already have a level are skipped, so a change of level needs HideBlockPlants first.
// Going from level 1 to 2, hiding resets detailLevel to 255 and only then can showing queue the
// plant for level 2.
void ShowBlockPlants(QMG_FILE& level, TERRAIN_BLOCK& block, uint8_t detailLevel) {
    for (TERRAIN_PLANT* plant : block.plants) {
        TERRAIN_PLANTS_BRAND* brand = BrandOf(level, plant);
        if (!brand || plant->detailLevel <= 2 || IsHeldElsewhere(*brand, plant)) continue;
        brand->AddToLod(plant, detailLevel);
    }
}

void HideBlockPlants(QMG_FILE& level, TERRAIN_BLOCK& block) {
    for (TERRAIN_PLANT* plant : block.plants) {
        TERRAIN_PLANTS_BRAND* brand = BrandOf(level, plant);
        if (!brand || plant->detailLevel > 2 || IsHeldElsewhere(*brand, plant)) continue;
        brand->RemoveFromLod(plant);
    }
}

// Plants held by a live actor are not skipped here, unlike in ShowBlockPlants.
void AddBlockPlantAttachments(QMG_FILE& level, TERRAIN_BLOCK& block) {
    for (TERRAIN_PLANT* plant : block.plants)
        if (TERRAIN_PLANTS_BRAND* brand = BrandOf(level, plant)) brand->AddAttachments(plant);
}

void RemoveBlockPlantAttachments(QMG_FILE& level, TERRAIN_BLOCK& block) {
    for (TERRAIN_PLANT* plant : block.plants)
        if (TERRAIN_PLANTS_BRAND* brand = BrandOf(level, plant)) brand->RemoveAttachments(plant);
}

}  // namespace gravik
