// Plant brands: the trees and bushes of a level are instances of brands the
// level file names. A brand draws every shown plant of one detail level with
// one instanced draw per mesh subset, from three collections of fixed
// capacity (far, middle, near); plants follow the detail level of their
// terrain block. Each frame only the plants whose bounds reach into the view
// are drawn, nearest first, from a second buffer per detail level.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/geometry.h"
#include "terrain/brand_attachments.h"
#include "terrain/dynamic_instance_collection.h"
#include "terrain/level_types.h"

namespace pg {
class Device;
}
namespace pugi {
class xml_document;
}

namespace gravik {

class QMG_FILE;
class RENDER_QUEUE;
class SCENE;
class TERRAIN_BLOCK;
class PLANT_ACTOR_TABLE;
class XMESH;

using PLANT_COLLECTION = DYNAMIC_INSTANCE_COLLECTION<TERRAIN_PLANT_STATIC_INSTANCE, TERRAIN_PLANT>;

// Slots of a plant that is not in its collection.
constexpr uint16_t PLANT_NO_SLOT = 0xFFFF;      // not shown, or waiting for the next update
constexpr uint16_t PLANT_NOT_PLACED = 0xFFFE;   // its collection was full
constexpr uint8_t PLANT_NOT_SHOWN = 255;
constexpr uint32_t PLANT_LOD_CAPACITY[3] = {4096, 1024, 512};

class TERRAIN_PLANTS_BRAND {
public:
    TERRAIN_PLANTS_BRAND();
    ~TERRAIN_PLANTS_BRAND();
    TERRAIN_PLANTS_BRAND(const TERRAIN_PLANTS_BRAND&) = delete;
    TERRAIN_PLANTS_BRAND& operator=(const TERRAIN_PLANTS_BRAND&) = delete;

    // The class file "classes/plants/<alias>.xml" and the three detail
    // meshes "plants/<alias>_1.xml" (far) to "_3.xml" (near). False, logged,
    // when the brand cannot be drawn; its plants then stay invisible.
    bool Load(QMG_FILE& level, SCENE* actorScene, pg::Device* device = nullptr);
    bool IsLoaded() const { return collections[1] != nullptr; }
    // The collection of a detail level with its capacity, drawing the mesh.
    PLANT_COLLECTION* CreateCollection(int level, XMESH* mesh, pg::Device* device);

    // The plant joins the collection of a detail level (0 far .. 2 near),
    // placed at the next update, or counted as not placed when it is full.
    void AddToLod(TERRAIN_PLANT* plant, uint8_t level);
    // The plant leaves its collection at the next update.
    void RemoveFromLod(TERRAIN_PLANT* plant);
    // Applies the queued changes of the three collections.
    void UpdateCollections();
    // Far and middle plants with the far-detail bit, on layers 12 and 11;
    // near ones on 10. With a view, only the plants in it, nearest to eye
    // first; behind the intro, or without a view, every plant held.
    void Draw(RENDER_QUEUE* queue, const FRUSTUM* view = nullptr, const pm::Vec3& eye = {});
    // The plant's row of lights and flares on the scene, where it stands;
    // none when the brand has nothing to attach or the plant holds a row.
    void AddAttachments(TERRAIN_PLANT* plant);
    // Takes the plant's row off the scene, when it holds one.
    void RemoveAttachments(TERRAIN_PLANT* plant);

    // From the level file.
    std::string alias;

    // What loading made.
    SCENE* scene = nullptr;  // where the brand's actors are put
    std::unique_ptr<pugi::xml_document> classDocument;
    std::unique_ptr<PLANT_ACTOR_TABLE> actorTable;
    BRAND_ATTACHMENTS attachments;  // one row per plant on a drawn block
    std::unique_ptr<PLANT_COLLECTION> collections[3];  // index = detail level; [0] absent with "NoVeryFar"
    // Per detail level, remade each drawn frame: the records of the plants in view.
    std::unique_ptr<INSTANCE_COLLECTION_BASE> inView[3];
    // Per detail level: the radius about a plant's foot that holds its mesh at scale 1.
    float footRadius[3] = {0, 0, 0};

    // Plants without a slot per detail level, and the largest such count seen.
    uint32_t notPlaced[3] = {0, 0, 0};
    uint32_t overflowMax[3] = {0, 0, 0};

private:
    // The collection's plants in view, nearest first, into inView[level];
    // false when its buffer cannot be written.
    bool GatherInView(int level, const FRUSTUM& view, const pm::Vec3& eye);
    std::vector<std::pair<float, const TERRAIN_PLANT*>> m_Gathered;  // scratch, kept between frames
};

// The terrain block's hand-over when its detail changes: its plants join
// the collections of the new level (state 3..5 gives level 0..2), or leave
// theirs. Plants held by a live actor, or still waiting for their slot, are
// left alone.
void ShowBlockPlants(QMG_FILE& level, TERRAIN_BLOCK& block, uint8_t detailLevel);
void HideBlockPlants(QMG_FILE& level, TERRAIN_BLOCK& block);
// A block that starts being drawn gives each of its plants its lights and
// flares; one that stops being drawn takes them back.
void AddBlockPlantAttachments(QMG_FILE& level, TERRAIN_BLOCK& block);
void RemoveBlockPlantAttachments(QMG_FILE& level, TERRAIN_BLOCK& block);

}  // namespace gravik
