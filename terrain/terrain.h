// The open level: its file contents and blocks, the partition with the level
// objects, block streaming and detail, ray casts and height queries.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>
#include <string>
#include <unordered_map>

#include "engine/geometry.h"
#include "terrain/partition.h"
#include "terrain/qmg_file.h"

namespace pg {
class Device;
class IndexBuffer;
class VertexBuffer;
}

namespace gravik {

class CAMERA;
class LUA_VM;
class MUDPOOL;
class MUDPARTICLES;
class RENDER_QUEUE;
class SCENE;
class TERRAIN_BLOCK_MATERIAL;
class WORLD_EDGE;

// A block rectangle of the streaming, inclusive; empty when max < min.
struct STREAM_RECT {
    int xMin = 2147483647, xMax = -2147483647, zMin = 2147483647, zMax = -2147483647;
    bool Empty() const { return xMax < xMin || zMax < zMin; }
    bool Contains(int x, int z) const { return x >= xMin && x <= xMax && z >= zMin && z <= zMax; }
};

// Light-map darkening under a wheel at ground distance d (FLT_MAX: no ground).
float WheelDecalIntensity(float groundDistance);

class LIGHT;
class TERRAIN_LIGHTMAP;

// The lighting around the driven truck that the terrain shading takes: a
// colour (the fourth value the baked shade under the truck), the lighting
// mode, and the truck's occlusion box.
struct INTEREST_LIGHTING {
    float color[4] = {0, 0, 0, 0};
    float mode = 0;
    float occlCenter[2] = {0, 0};
    float occlData[6] = {0, 0, 0, 0, 0, 0};   // length axis xz, length, width axis xz, width
    float occlHeight[4] = {0, 0, 0, 0};
};

// The driven truck's head light as the terrain shading takes it; all zero
// without a lit head light.
struct HEADLIGHT_PARAMS {
    float pos[3] = {0, 0, 0};
    float dir[3] = {0, 0, 0};
    float color[3] = {0, 0, 0};
    float spotAtten[2] = {-1, -1};  // cosines of the half cones; -1: shines everywhere
    float distAtten[2] = {0, 0};
    void Set(const LIGHT& light);
};

class TERRAIN {
public:
    // Without a device the application's is taken.
    TERRAIN(LUA_VM* vm, SCENE* scene, pg::Device* device = nullptr);
    ~TERRAIN();
    TERRAIN(const TERRAIN&) = delete;
    TERRAIN& operator=(const TERRAIN&) = delete;

    // "levels/<name>.qmg" loaded and initialised, or null (logged).
    static TERRAIN* Open(LUA_VM* vm, const char* name, SCENE* scene, pg::Device* device = nullptr);
    void Close();
    void InitAfterLoad();
    // The level's terrain and overlay types from "classes/terrains/" and "classes/overlays/".
    void LoadMaterials();
    // The geometry overlays' types and meshes, bent onto this level's ground.
    void LoadGeomOverlays();
    // Queues the drawn blocks of the visible rectangle.
    void Draw(RENDER_QUEUE* queue);
    // Behind the intro: every terrain and grass variant the level may draw, once.
    void DrawWarmUp(RENDER_QUEUE* queue);
    void SetLodDistances(float nearDistance, float midDistance, float farDistance);
    // How far the streaming and drawing reach for the camera: the far
    // distance, or the camera's far plane when that is nearer.
    float ViewRange(const CAMERA& camera) const;
    // Per frame: the trucks' light-map decals, streaming and detail for the
    // camera and the trucks' rectangle, the partition, then the terrain
    // effect's shared lighting (ambient: eye xyz and the interest radius
    // squared) and the two light maps.
    void Process(float dt, const CAMERA& camera, const float interactiveMin[2], const float interactiveMax[2],
                 const float ambientParams[4] = nullptr, const INTEREST_LIGHTING* interest = nullptr,
                 const HEADLIGHT_PARAMS* headLight = nullptr);
    // Night or day light maps; a change refreshes both maps whole.
    void SetDayLighting(bool night);
    // The darkening under every truck's wheels and body, into the lighting solution.
    void AddTruckDecals();

    // Streaming: which blocks are resident, drawn at which detail, and
    // interactive, from the visible and the interactive world rectangles.
    // Without a camera the states of visible blocks are kept.
    void UpdateBlocks(const CAMERA* camera, const FRUSTUM* frustum, const float visibleMin[2],
                      const float visibleMax[2], const float interactiveMin[2], const float interactiveMax[2]);
    uint32_t ComputeBlockState(const TERRAIN_BLOCK& block, const CAMERA& camera, const FRUSTUM* frustum) const;
    uint8_t ComputeNeighbourMask(int x, int z);
    void UpdateSubBlockLods(const CAMERA& camera, const float frustumMin[2], const float frustumMax[2]);
    // Takes every block out of both rectangles; unload also releases them.
    void ReleaseAllBlocks(bool unload);

    bool RayCast(const pm::Vec3& origin, const pm::Vec3& direction, float& distance);
    static void OnBlockUnloaded(uint32_t key, void* terrain);

    uint32_t BlockState(int x, int z);

    // The level the renderer draws; set by whoever opens the level.
    static TERRAIN* GetActive();
    static void SetActive(TERRAIN* terrain);

    SCENE* scene;
    LUA_VM* vm;
    pg::Device* device;
    float nearDistance = 0, midDistance = 0, farDistance = 0;
    uint32_t farLightMapSize = 0;  // what the far light map is sized to
    QMG_FILE qmg;
    STREAM_RECT prevInteractive, prevVisible;
    std::unique_ptr<TERRAIN_PARTITION> partition;
    // The player's ruts and mud per block, kept in the user-data file.
    std::unique_ptr<MUDPOOL> mudPool;
    std::unique_ptr<MUDPARTICLES> mudParticles;
    // A block's material for each lighting choice it makes: (overlay,
    // noParallax) (0, 0), (0, 1), (1, 0), (1, 1) inside the near light map;
    // the same four outside it (+4); each of the eight beyond the sun's shadow
    // map (+8); each of the sixteen with the head light unlit (+16). Every
    // block chooses a light map pair, so none is without one. The four inside
    // the near map with the light lit are made at load (the first one present
    // means the terrain is open), the others when first drawn.
    std::unique_ptr<TERRAIN_BLOCK_MATERIAL> materials[32];
    // A block's material: overlay, far (no parallax) and the TERRAIN_BLOCK_FLAG bits.
    TERRAIN_BLOCK_MATERIAL* BlockMaterial(bool overlay, bool far, uint16_t blockFlags);
    // Where the block lies for the lighting (TERRAIN_BLOCK_FLAG bits): in or
    // out of the near light map and, when near, reached by the sun's shadow
    // map or not; and whether the head light is lit. `sunReceiver` is the
    // map's receiver matrix of the frame, or null without a map.
    uint16_t BlockLightingFlags(const TERRAIN_BLOCK& block, uint32_t key, bool far,
                                const pm::Matrix* sunReceiver) const;
    // An overlay block draws the triangles its road never reaches with the
    // plain ground's effect, which leaves out the road's texture reads.
    bool splitRoadTriangles = true;
    // Whether the driven truck's head light shines, as the last lighting parameters gave it.
    bool headLightLit = false;
    std::unique_ptr<TERRAIN_LIGHTMAP> farLightMap, nearLightMap;
    // The land drawn beyond the level's edge; none without a device.
    std::unique_ptr<WORLD_EDGE> worldEdge;

    // The near light map's block rectangle: about 3.6 blocks around a point
    // ahead of the camera, inside the visible rectangle.
    STREAM_RECT NearLightMapRect(const CAMERA& camera) const;

private:
    void UpdateLightMaps(const CAMERA& camera);
    // The shared lighting parameters of "Quagmor/Terrain"; nothing without the effect.
    void SetLightingParameters(const float ambientParams[4], const INTEREST_LIGHTING* interest,
                               const HEADLIGHT_PARAMS* headLight);
    STREAM_RECT ToRect(const float min[2], const float max[2]) const;
    // The per-block transitions of one streaming update.
    void UpdateBlock(int x, int z, const STREAM_RECT& v, const STREAM_RECT& i, const CAMERA* camera,
                     const FRUSTUM* frustum);
    void AddOverlayUses(const TERRAIN_BLOCK& block, int level, bool interactive, bool add);

    // An overlay block's triangles for one detail step and stitch mask: those
    // off the road first, then those on it, in one index buffer.
    struct ROAD_SPLIT {
        pg::IndexBuffer* buffer = nullptr;
        uint32_t plainTriangles = 0, roadTriangles = 0;
        bool made = false;
    };
    // Queues `count` triangles of a block's grid from `first` with the material (none: nothing).
    void QueueBlockTriangles(RENDER_QUEUE* queue, uint32_t key, pg::VertexBuffer* vertices, pg::IndexBuffer* indices,
                             uint32_t first, uint32_t count, TERRAIN_BLOCK_MATERIAL* material, bool far);
    // Null where the split cannot be made: the block is drawn whole.
    const ROAD_SPLIT* RoadSplit(const TERRAIN_BLOCK& block, uint32_t key, size_t set, uint32_t mask);
    void ReleaseRoadSplits(uint32_t key);
    void ReleaseAllRoadSplits();

    bool m_GridGeometry = false;
    // Per overlay block key, per (detail step, stitch mask).
    std::unordered_map<uint32_t, std::vector<ROAD_SPLIT>> m_RoadSplits;
    // Where the last streaming update looked from: blocks are drawn nearest first.
    float m_EyeXZ[2] = {0, 0};
    // Draw's scratch list of (squared distance, block key), kept between frames.
    std::vector<std::pair<float, uint32_t>> m_DrawOrder;
    // The view of the last streaming update with a camera: plants and grass outside it are not drawn.
    FRUSTUM m_DrawView{};
    pm::Vec3 m_DrawEye{};
    bool m_HasDrawView = false;
};

// The view distances of a LOD distance level (0 low, 1 medium, 2 high) for
// the terrain's block size, with the night factor (at full night the far
// distance shrinks); the mud pool's LOD shift follows the level.
void SetLodDistanceLevel(TERRAIN& terrain, int level, float night);

// Height and normal of the terrain under the point (the nearest edge block
// outside the level).
void GetTerrainHeightAndNormal(const float point[3], QMG_BLOCKS& blocks, float& height, float normal[3]);
// Terrain height and rut depth under (x, z), from the block there (the
// nearest edge block outside the level); 0 and 0 without one.
float GetTerrainHeightAndRut(QMG_BLOCKS& blocks, float x, float z, float* rut);

}  // namespace gravik
