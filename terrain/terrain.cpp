/*
 * Streams, updates and draws a level's ground as a grid of blocks. Open loads the level and builds
 * what hangs on it; Process then runs each frame and turns the camera into a visible rectangle,
 * from which UpdateBlocks gives blocks their states. Those states, with prevVisible and
 * prevInteractive, are what the sub-block LODs, the light maps and Draw read afterwards, so
 * Process has to come before Draw. Uses of overlays, objects and physics are taken and given back
 * in pairs as a block changes state, and Close relies on that to empty everything in order. Height
 * queries and ray casts read the same blocks.
 */
#include "terrain/terrain.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

#include "engine/gravik.h"
#include "engine/log.h"
#include "engine/xml_file.h"
#include "engine/xml.h"
#include "game/day_time.h"
#include "game/quagmor.h"
#include "mud/mudpool.h"
#include "platform/gfx/device.h"
#include "engine/resources.h"
#include "render/camera.h"
#include "render/effect_variant.h"
#include "render/render_queue.h"
#include "render/scene.h"
#include "render/shadowmap.h"
#include "terrain/geom_overlay.h"
#include "terrain/grass.h"
#include "terrain/overlay_map.h"
#include "terrain/plant_actors.h"
#include "terrain/plants.h"
#include "terrain/terrain_grid.h"
#include "terrain/terrain_lightmap.h"
#include "terrain/terrain_material.h"
#include "terrain/world_edge.h"
#include "vehicles/truck.h"
#include "vehicles/truck_template.h"
#include "vehicles/truck_wheel_model.h"
#include "vehicles/vehicle_wheel.h"

#include <pugixml.hpp>

namespace gravik {

namespace {

// Scales the block size into the default LOD distances and into the length of a ray cast's walk.
constexpr float kSqrt3 = 1.7321f;
// Not owned: SetActive only stores the pointer, and the destructor clears it when it still points
// at the terrain being destroyed.
TERRAIN* g_ActiveTerrain = nullptr;

// A type file without its root keeps the type's defaults; a file that does
// not load has been logged by the loader.
void LoadType(TERRAIN_MATERIAL_TYPE& type, const std::string& name, const char* folder, const char* rootName) {
    // A type without a name has no file to look for, so it keeps its defaults without a log entry.
    if (name.empty()) return;
    const std::string path = std::string(folder) + name + ".xml";
    XML_CLASS_FILE classFile(path.c_str());
    std::unique_ptr<pugi::xml_document> doc(LoadXmlWithTemplates(path.c_str(), true));
    if (!doc) return;
    const pugi::xml_node root = doc->child(rootName);
    if (!root) {
        Log("Terrain| Cant open XML %s : Cant locate root XML node %s", path.c_str(), rootName);
        return;
    }
    type.Load(root);
}

// An empty rectangle adds nothing. Its bounds must not enter the min and max, or they would
// stretch the result over blocks nobody asked for.
STREAM_RECT Union(const STREAM_RECT& a, const STREAM_RECT& b) {
    if (a.Empty()) return b;
    if (b.Empty()) return a;
    return {std::min(a.xMin, b.xMin), std::max(a.xMax, b.xMax), std::min(a.zMin, b.zMin), std::max(a.zMax, b.zMax)};
}

}  // namespace

void HEADLIGHT_PARAMS::Set(const LIGHT& light) {
    // Reads three floats from the address of x, which needs x, y and z to lie next to each other
    // in the vector.
    std::copy(&light.m_vPos.x, &light.m_vPos.x + 3, pos);
    std::copy(&light.m_vDir.x, &light.m_vDir.x + 3, dir);
    color[0] = light.m_cColor.r;
    color[1] = light.m_cColor.g;
    color[2] = light.m_cColor.b;
    // Cosine falls as the angle grows, so for cones up to a full turn the inner value is at least
    // the outer one. An inner cone wider than the outer takes the other branch, where both cosines
    // are -1, the lowest value a cosine can have, and both distance terms are 0.
    if (light.m_degInnerCone <= light.m_degOuterCone) {
        spotAtten[0] = std::cos(light.m_degInnerCone * 0.5f);
        spotAtten[1] = std::cos(light.m_degOuterCone * 0.5f);
        ComputeDistanceAttenuation(light.m_distAttenStart, light.m_distAttenEnd, distAtten);
    } else {
        spotAtten[0] = spotAtten[1] = -1;
        distAtten[0] = distAtten[1] = 0;
    }
}

// Fades a wheel's ground decal with its height. Up to 0.05 the result is 1, from 0.55 on it is 0,
// and at 0.3 it is sqrt(1 - 2 * 0.25), about 0.71. FLT_MAX stands for a wheel with no ground under
// it.
float WheelDecalIntensity(float groundDistance) {
    if (groundDistance == FLT_MAX) return 0;
    return std::sqrt(std::clamp(1 - 2 * (groundDistance - 0.05f), 0.0f, 1.0f));
}

TERRAIN::TERRAIN(LUA_VM* vm_, SCENE* scene_, pg::Device* device_)
    : scene(scene_), vm(vm_), device(device_ ? device_ : GetDevice()) {
    partition = std::make_unique<TERRAIN_PARTITION>();
    partition->terrain = this;
    // The block store keeps this raw pointer and hands it back for each unloaded block, so the
    // terrain has to stay at one address while blocks can still be unloaded.
    qmg.blocks.SetUnloadCallback(&TERRAIN::OnBlockUnloaded, this);
    // Remembers whether the grid geometry was created, so that Close releases it once and only if
    // this terrain obtained it.
    m_GridGeometry = CreateTerrainGridGeometry(device);
}

TERRAIN::~TERRAIN() {
    Close();
    if (g_ActiveTerrain == this) g_ActiveTerrain = nullptr;
}

TERRAIN* TERRAIN::GetActive() { return g_ActiveTerrain; }
void TERRAIN::SetActive(TERRAIN* terrain) { g_ActiveTerrain = terrain; }

// Takes the file names from the materials and overlays of the level, so the level file must have
// been read first.
void TERRAIN::LoadMaterials() {
    for (TERRAIN_MATERIAL_PAIR& pair : qmg.materials) {
        LoadType(pair.grass, pair.grass.name, "classes/terrains/", "MaterialType");
        LoadType(pair.dirt, pair.dirt.name, "classes/terrains/", "MaterialType");
    }
    for (TERRAIN_OVERLAY_TYPE& overlay : qmg.overlays)
        LoadType(overlay.type, overlay.type.name, "classes/overlays/", "OverlayType");
}

// Draws from the states and rectangle that the last UpdateBlocks left behind and changes neither.
// Blocks that are not resident are passed over, not loaded.
void TERRAIN::Draw(RENDER_QUEUE* queue) {
    TERRAIN_BLOCK_MATERIAL::ResetCaches();
    const TERRAIN_GRID_GEOMETRY& grid = GetTerrainGridGeometry();
    // A block's state minus 2 indexes the index sets. State 5 needs set 3, so fewer than four sets
    // would be read out of range. A null materials[0] means InitAfterLoad has not run or Close
    // has.
    if (!queue || grid.family24.sets.size() < 4 || !materials[0] || prevVisible.Empty()) return;
    // The mud surface reads its heights from textures.
    if (g_VertexTextureFetch && mudPool) mudPool->Render(queue, prevVisible);
    // Nearest first: the queue keeps this order among equal keys, and hidden
    // ground behind a hill then fails the depth test before it is shaded.
    m_DrawOrder.clear();
    for (int x = prevVisible.xMin; x <= prevVisible.xMax; ++x)
        for (int z = prevVisible.zMin; z <= prevVisible.zMax; ++z) {
            const uint32_t key = MakeBlockKey(uint32_t(x), uint32_t(z));
            const TERRAIN_BLOCK* block = qmg.blocks.GetResident(key);
            // States 1 and 2 are not drawn: the block is unwanted, or it is loaded but outside the
            // view.
            if (!block || block->state < 3 || block->state > 5) continue;
            // The squared distance on the ground plane from the eye to the block's centre is
            // enough for sorting, so no root is taken.
            const float dx = block->MinX() + 0.5f * block->Size() - m_EyeXZ[0];
            const float dz = block->MinZ() + 0.5f * block->subBlocks.sizeXZ[1] - m_EyeXZ[1];
            m_DrawOrder.emplace_back(dx * dx + dz * dz, key);
        }
    std::sort(m_DrawOrder.begin(), m_DrawOrder.end());
    // The sun's map stands still over the frame: its matrix serves every block.
    const SHADOWMAP* shadow = scene ? scene->m_ShadowMap : nullptr;
    const bool shadowed = shadow && shadow->m_Texture;
    const pm::Matrix sunReceiver = shadowed ? shadow->ReceiverViewProjection() : pm::Matrix();
    for (const auto& entry : m_DrawOrder) {
        const uint32_t key = entry.second;
        TERRAIN_BLOCK* block = qmg.blocks.GetResident(key);
        // States 3, 4 and 5 pick sets 1, 2 and 3. The neighbour mask then picks the buffer whose
        // edges fit coarser neighbours.
        const TERRAIN_INDEX_SET& set = grid.family24.sets[block->state - 2];
        const uint32_t mask = block->neighbourMask & 15;
        // With vertex texture fetch all blocks share one vertex buffer. Without it each block
        // needs its own, and a block that has none is skipped.
        pg::VertexBuffer* vertices = g_VertexTextureFetch ? grid.family24.vertices : block->gridVertexBuffer;
        if (!vertices) continue;
        // Only state 5, the nearest, uses the near material; states 3 and 4 both count as far.
        const bool far = block->state < 5;
        const uint16_t lighting = BlockLightingFlags(*block, key, far, shadowed ? &sunReceiver : nullptr);
        auto queueTriangles = [&](pg::IndexBuffer* indices, uint32_t first, uint32_t count, bool overlay) {
            QueueBlockTriangles(queue, key, vertices, indices, first, count, BlockMaterial(overlay, far, lighting), far);
        };
        const bool overlay = block->nOverlay != NO_OVERLAY;
        // Null when the block has no overlay, when splitting is switched off or when the split
        // buffer could not be made. The whole block is then drawn with one material, which still
        // has the overlay if the block does.
        const ROAD_SPLIT* split =
            overlay && splitRoadTriangles ? RoadSplit(*block, key, size_t(block->state - 2), mask) : nullptr;
        if (split) {
            // One buffer holds both parts, plain triangles first. The road part therefore starts
            // at the plain count, and only it pays for the overlay material.
            queueTriangles(split->buffer, 0, split->plainTriangles, false);
            queueTriangles(split->buffer, split->plainTriangles, split->roadTriangles, true);
        } else {
            queueTriangles(set.buffers[mask], 0, set.triangleCounts[mask], overlay);
        }
        // Grass is drawn in states 4 and 5 only; the farthest drawn state goes without.
        if (block->state >= 4)
            for (const GRASS_CHUNK& chunk : block->grassChunks)
                DrawGrassChunk(chunk, qmg, queue, *block, m_HasDrawView ? &m_DrawView : nullptr);
    }
    if (queue->m_WarmUp) DrawWarmUp(queue);
    for (auto& brand : qmg.plantBrands) brand->Draw(queue, m_HasDrawView ? &m_DrawView : nullptr, m_DrawEye);
    // The road reads the near light map's pair as the shader's uniforms place it (none without the map).
    static const LIGHTMAP_MAPPING kNoNearMap;
    const LIGHTMAP_MAPPING& nearMapping = nearLightMap ? nearLightMap->ShaderMapping() : kNoNearMap;
    for (auto& overlay : qmg.geomOverlays)
        for (int k = 0; k < 3; ++k)
            if (overlay->meshes[k]) overlay->meshes[k]->Render(queue, kOverlayLayers[k], &nearMapping, headLightLit);
}

// Queues one run of a block's triangles. The first and count arguments are in triangles, so first
// is multiplied by 3 to become an index offset. An empty run, such as the plain part of a block
// wholly covered by road, adds no item.
void TERRAIN::QueueBlockTriangles(RENDER_QUEUE* queue, uint32_t key, pg::VertexBuffer* vertices,
                                  pg::IndexBuffer* indices, uint32_t first, uint32_t count,
                                  TERRAIN_BLOCK_MATERIAL* material, bool far) {
    if (!count || !material) return;
    const TERRAIN_GRID_GEOMETRY& grid = GetTerrainGridGeometry();
    RENDER_ITEM* item = queue->AddItem(RENDER_PASS_ZFILL | RENDER_PASS_OPAQUE, key, 0);
    // Declaration, stride and vertex buffer must agree: the shared grid uses 8 bytes a vertex, the
    // per-block buffer with heights 12. The 625 vertices are 25 by 25, the corners of 24 quads a
    // side.
    queue->SetItemGeometry(item, g_VertexTextureFetch ? grid.gridDecl : grid.gridHeightDecl, indices, vertices,
                           g_VertexTextureFetch ? 8 : 12, 0, 625, first * 3, count);
    item->layer = 30;
    material->UpdateParallax();
    queue->SetItemMaterial(item, material, far ? 1 : 0);
}

namespace {

// Whether the overlay mask reaches a triangle of the fine grid (n quads a
// side): any texel a bilinear read inside the triangle's footprint takes,
// with a margin for the interpolation's rounding. Where it does not, the
// mask reads exactly 0 and the road's colour counts for nothing.
bool TouchesRoad(const std::array<uint8_t, OVERLAY_MAP_SIZE * OVERLAY_MAP_SIZE>& mask, const uint16_t* tri, int n) {
    // The bounds start inside out, so the first corner sets both ends.
    float lo[2] = {1, 1}, hi[2] = {0, 0};
    for (int k = 0; k < 3; ++k) {
        // Vertices are numbered n + 1 to a line: the quotient gives the first coordinate and the
        // remainder the second. With n = 24, index 53 is 2 * 25 + 3, which gives 2/24 and 3/24.
        const float uv[2] = {float(tri[k] / (n + 1)) / float(n), float(tri[k] % (n + 1)) / float(n)};
        for (int a = 0; a < 2; ++a) {
            lo[a] = std::min(lo[a], uv[a]);
            hi[a] = std::max(hi[a], uv[a]);
        }
    }
    int first[2], last[2];
    for (int a = 0; a < 2; ++a) {
        // A bilinear read takes the texel at the floor and the one after it, hence the + 1 on the
        // last texel only. The clamp keeps reads at the block's border inside the mask.
        first[a] = std::clamp(int(std::floor(OverlayTexelCoord(lo[a]) - 0.01f)), 0, OVERLAY_MAP_SIZE - 1);
        last[a] = std::clamp(int(std::floor(OverlayTexelCoord(hi[a]) + 0.01f)) + 1, 0, OVERLAY_MAP_SIZE - 1);
    }
    for (int z = first[1]; z <= last[1]; ++z)
        for (int x = first[0]; x <= last[0]; ++x)
            if (mask[size_t(x + z * OVERLAY_MAP_SIZE)]) return true;
    return false;
}

}  // namespace

// Sorts a block's triangles into those the road mask touches and the rest, once for each pair of
// index set and stitch mask, and keeps the buffer for later frames. The result depends on the
// block's own mask, so it is dropped when the block is unloaded. Null tells Draw to draw the block
// whole.
const TERRAIN::ROAD_SPLIT* TERRAIN::RoadSplit(const TERRAIN_BLOCK& block, uint32_t key, size_t set, uint32_t mask) {
    const TERRAIN_GRID_FAMILY& family = GetTerrainGridGeometry().family24;
    if (set >= family.sets.size() || mask >= STITCH_MASKS) return nullptr;
    std::vector<ROAD_SPLIT>& splits = m_RoadSplits[key];
    // The size is the same on each call, so only the first one allocates, and pointers to entries
    // handed out earlier stay valid.
    splits.resize(family.sets.size() * STITCH_MASKS);
    ROAD_SPLIT& split = splits[set * STITCH_MASKS + mask];
    if (split.made) return split.buffer ? &split : nullptr;
    // Set before the work starts, so that a buffer that could not be created is not tried again
    // each frame.
    split.made = true;
    // The coarsest step has no stitched edges: one set for every mask.
    const std::vector<uint16_t> all = BuildTerrainGridIndices(family.n, family.steps[set], int(mask), set == 0);
    std::vector<uint16_t> plain, road;
    for (size_t t = 0; t + 2 < all.size(); t += 3) {
        std::vector<uint16_t>& part = TouchesRoad(block.overlayMask, &all[t], family.n) ? road : plain;
        part.insert(part.end(), all.begin() + ptrdiff_t(t), all.begin() + ptrdiff_t(t + 3));
    }
    // Both counts are taken before the road indices are appended to plain; afterwards plain's size
    // would cover both parts.
    split.plainTriangles = uint32_t(plain.size() / 3);
    split.roadTriangles = uint32_t(road.size() / 3);
    plain.insert(plain.end(), road.begin(), road.end());
    if (plain.empty() || !CreateTerrainIndexBuffer(device, plain, &split.buffer)) split.buffer = nullptr;
    return split.buffer ? &split : nullptr;
}

// Releases the device buffers by hand before erasing the entry, since the entries hold raw
// pointers. A key without splits is fine: blocks with no road never get any.
void TERRAIN::ReleaseRoadSplits(uint32_t key) {
    auto it = m_RoadSplits.find(key);
    if (it == m_RoadSplits.end()) return;
    for (ROAD_SPLIT& split : it->second)
        if (split.buffer) split.buffer->Release();
    m_RoadSplits.erase(it);
}

// Each call erases the first entry, so the loop ends. The key is passed by value and outlives the
// entry it came from.
void TERRAIN::ReleaseAllRoadSplits() {
    while (!m_RoadSplits.empty()) ReleaseRoadSplits(m_RoadSplits.begin()->first);
}

// Returns the material for one combination of choices and makes it on first use. Before
// InitAfterLoad and after Close materials[0] is null, so nothing is made and the result can be
// null; QueueBlockTriangles accepts that.
TERRAIN_BLOCK_MATERIAL* TERRAIN::BlockMaterial(bool overlay, bool far, uint16_t blockFlags) {
    // Without a choice the block reads the near map: a block left with
    // neither would draw a variant that chooses per fragment.
    const bool offNear = (blockFlags & TBF_OFF_NEAR_LIGHTMAP) != 0, offShadow = (blockFlags & TBF_OFF_SHADOWMAP) != 0;
    const bool headLightOff = (blockFlags & TBF_HEAD_LIGHT_OFF) != 0;
    // Each choice adds its own power of two. A near block with an overlay, outside the near light
    // map and with the head light off, uses slot 2 + 4 + 16 = 22. DrawWarmUp has to cover the same
    // choices.
    std::unique_ptr<TERRAIN_BLOCK_MATERIAL>& material =
        materials[(overlay ? 2 : 0) + (far ? 1 : 0) + (offNear ? 4 : 0) + (offShadow ? 8 : 0) + (headLightOff ? 16 : 0)];
    if (!material && materials[0])
        material = std::make_unique<TERRAIN_BLOCK_MATERIAL>(
            this, overlay, far, uint16_t((offNear ? TBF_OFF_NEAR_LIGHTMAP : TBF_IN_NEAR_LIGHTMAP) | blockFlags));
    return material.get();
}

// Works out which lighting a block can do without, so that Draw can pick a cheaper material.
// Exactly one of the two near light map flags is set in each result.
uint16_t TERRAIN::BlockLightingFlags(const TERRAIN_BLOCK& block, uint32_t key, bool far,
                                     const pm::Matrix* sunReceiver) const {
    uint16_t flags = 0;
    // The near map covers whole blocks; without it the far map alone is read.
    const TERRAIN_LIGHTMAP* nearMap = nearLightMap.get();
    // Both textures and a filled rectangle are needed; while any is missing, each block is treated
    // as outside the near map.
    const bool nearMapThere = nearMap && nearMap->map1 && nearMap->map2 && !nearMap->rect.Empty();
    flags |= nearMapThere && nearMap->rect.Contains(int(BlockKeyX(key)), int(key >> 16)) ? TBF_IN_NEAR_LIGHTMAP
                                                                                          : TBF_OFF_NEAR_LIGHTMAP;
    // A CPU rasteriser works out both sides of a branch: an unlit head light would still cost every pixel.
    if (!headLightLit) flags |= TBF_HEAD_LIGHT_OFF;
    // Far blocks keep one variant either way: a CPU rasteriser leaves the map out of them all.
    if (far || !sunReceiver) return flags;
    // The block's heights as the drawing places them: the detail lifts the ground up to 16 m.
    AABB box = block.GetAabb();
    box.m_Min.y -= 1;
    box.m_Max.y += 16;
    // The flag is set only when the whole raised box misses the shadow map, so a block that is
    // partly inside keeps its shadows.
    if (!SHADOWMAP::Reaches(box, *sunReceiver)) flags |= TBF_OFF_SHADOWMAP;
    return flags;
}

void TERRAIN::DrawWarmUp(RENDER_QUEUE* queue) {
    // One drawn block stands for all: each of the materials (near or far,
    // with or without an overlay, each lighting choice) on it, and one grass chunk of each
    // brand that streaming may bring near.
    const TERRAIN_GRID_GEOMETRY& grid = GetTerrainGridGeometry();
    // The nearest drawn block is used. m_DrawOrder holds only states 3 to 5, which keeps the set
    // index below in range.
    TERRAIN_BLOCK* block = m_DrawOrder.empty() ? nullptr : qmg.blocks.GetResident(m_DrawOrder.front().second);
    pg::VertexBuffer* vertices = !block ? nullptr : g_VertexTextureFetch ? grid.family24.vertices : block->gridVertexBuffer;
    if (!vertices) return;
    const TERRAIN_INDEX_SET& set = grid.family24.sets[block->state - 2];
    // Every lighting choice a block can make: inside or outside the near
    // light map, for near blocks inside or beyond the shadow map, with the
    // head light lit and not.
    for (int k = 0; k < 32; ++k) {
        const bool overlay = (k & 1) != 0, far = (k & 2) != 0, offShadow = (k & 8) != 0;
        // BlockLightingFlags never marks a far block as off the shadow map, so these 8 of the 32
        // combinations cannot occur and 24 remain.
        if (far && offShadow) continue;
        const uint16_t flags = uint16_t(((k & 4) ? TBF_OFF_NEAR_LIGHTMAP : TBF_IN_NEAR_LIGHTMAP) |
                                        (offShadow ? TBF_OFF_SHADOWMAP : 0) | ((k & 16) ? TBF_HEAD_LIGHT_OFF : 0));
        QueueBlockTriangles(queue, m_DrawOrder.front().second, vertices, set.buffers[0], 0, set.triangleCounts[0],
                            BlockMaterial(overlay, far, flags), far);
    }
    // Searches from the nearest block outwards and stops after the first one that has grass. The
    // block's state is not checked here, so a far block can serve too.
    for (const auto& entry : m_DrawOrder) {
        TERRAIN_BLOCK* b = qmg.blocks.GetResident(entry.second);
        if (b && !b->grassChunks.empty()) {
            for (const GRASS_CHUNK& chunk : b->grassChunks) DrawGrassChunk(chunk, qmg, queue, *b);
            break;
        }
    }
}

// Builds a terrain from levels/name.qmg. The caller owns the returned pointer and has to delete
// it; a level that cannot be loaded gives null and leaves nothing behind. Everything that depends
// on the level's contents waits for InitAfterLoad.
TERRAIN* TERRAIN::Open(LUA_VM* vm, const char* name, SCENE* scene, pg::Device* device) {
    const std::string path = std::string("levels/") + (name ? name : "") + ".qmg";
    auto terrain = std::make_unique<TERRAIN>(vm, scene, device);
    if (!LoadQMGFile(terrain->qmg, *terrain->partition, scene, path.c_str())) {
        terrain->Close();
        return nullptr;
    }
    terrain->InitAfterLoad();
    return terrain.release();
}

// Runs once, after the level is read, because the materials, brands, mud and distances take their
// names and sizes from it.
void TERRAIN::InitAfterLoad() {
    // Slots 0 to 3 are plain near, plain far, overlay near and overlay far, the order
    // BlockMaterial computes. Other lighting choices are added there on demand.
    for (int k = 0; k < 4; ++k)
        materials[k] = std::make_unique<TERRAIN_BLOCK_MATERIAL>(this, k >= 2, (k & 1) != 0, TBF_IN_NEAR_LIGHTMAP);
    LoadMaterials();
    // A brand that cannot be drawn is logged and its plants stay hidden; the level plays on.
    for (auto& brand : qmg.plantBrands) brand->Load(qmg, scene, device);
    for (auto& brand : qmg.grassBrands) LoadGrassBrand(*brand, qmg, device);
    LoadGeomOverlays();
    mudPool = std::make_unique<MUDPOOL>(qmg.blocks, device);
    {
        XML_CLASS_FILE mediaFile(kMediaDataFile);
        mudPool->LoadMudSubstanceParams(GetMediaDataNode());
    }
    mudPool->CreateMaterials(GetMediaDataNode());
    // The callback receives the raw mud pool, so the pool must exist before this and the callback
    // must be cleared before the pool goes, as Close does.
    qmg.spatCallback = &MUDPOOL::RequestSpatMud;
    qmg.spatUser = mudPool.get();
    mudParticles = std::make_unique<MUDPARTICLES>();
    farLightMap = std::make_unique<TERRAIN_LIGHTMAP>(scene, 1, device);
    nearLightMap = std::make_unique<TERRAIN_LIGHTMAP>(scene, 4, device);
    nearLightMap->SetSize(kNearLightMapCells);
    const float b = qmg.blocks.blockSize;
    // Comes after both light maps are made, because it also sizes the far one. For a block size of
    // 10 the distances are about 17.3, 34.6 and 138.6.
    SetLodDistances(kSqrt3 * b, 2 * kSqrt3 * b, 8 * kSqrt3 * b);
    if (device) {
        worldEdge = std::make_unique<WORLD_EDGE>();
        // The edge is optional: if it cannot be built the level runs without it.
        if (!worldEdge->Build(*this, device)) worldEdge.reset();
    }
}

void TERRAIN::LoadGeomOverlays() {
    // The meshes come from the resource manager: tools and bare tests keep the file's curves only.
    if (!RESOURCES::GetInstance()) return;
    QMG_BLOCKS& blocks = qmg.blocks;
    // Gives overlays the ground under a point and reports success for any point. Where there is no
    // block the height is 0 and the normal points straight up. It holds a reference to the
    // terrain's block store, so it must not outlive the terrain.
    const TERRAIN_SAMPLER sampler = [&blocks](float x, float z, float& height, pm::Vec3& normal) {
        const float point[3] = {x, 0, z};
        float n[3];
        GetTerrainHeightAndNormal(point, blocks, height, n);
        normal = pm::Vec3(n[0], n[1], n[2]);
        return true;
    };
    for (auto& overlay : qmg.geomOverlays) overlay->Load(qmg, sampler, device);
}

// Sets where drawn blocks change state and how far the ground reaches, and resizes the far light
// map to match. The new distances show in the block states at the next UpdateBlocks.
void TERRAIN::SetLodDistances(float nearD, float midD, float farD) {
    nearDistance = nearD;
    midDistance = midD;
    farDistance = farD;
    const float b = qmg.blocks.blockSize;
    // Takes 32 cells for each half block of far distance, rounded to the nearest half block, plus
    // one more step. At the default 8 * kSqrt3 blocks this is floor(27.71 + 1.5) * 32 = 29 * 32 =
    // 928. A block size of 0 would divide by zero, so the old size is kept.
    if (b > 0) farLightMapSize = uint32_t(std::floor(farD / b / 0.5f + 1.5f)) * 32;
    if (farLightMap && farLightMapSize) farLightMap->SetSize(farLightMapSize);
}

// A far plane of 0 or less counts as no limit. With farDistance 400 and m_Far 300 the range is
// 300.
float TERRAIN::ViewRange(const CAMERA& camera) const {
    // Ground past the far plane is clipped away whole, yet its vertices would still be worked.
    return camera.m_Far > 0 ? std::min(farDistance, camera.m_Far) : farDistance;
}

// Levels outside 0 to 2 are clamped, so the mud pool's lodShift stays between 2 and 4. Before the
// mud pool exists only the distances change.
void SetLodDistanceLevel(TERRAIN& terrain, int level, float night) {
    level = std::clamp(level, 0, 2);
    float d[3];
    ComputeViewDistances(level, terrain.qmg.blocks.blockSize, night, d);
    terrain.SetLodDistances(d[0], d[1], d[2]);
    if (terrain.mudPool) terrain.mudPool->lodShift = level + 2;
}

void TERRAIN::SetDayLighting(bool night) {
    for (TERRAIN_LIGHTMAP* map : {farLightMap.get(), nearLightMap.get()})
        if (map) map->SetNight(night);
}

// Rebuilds the list of ground decals from where the trucks stand now. Process calls it before the
// light maps are updated.
void TERRAIN::AddTruckDecals() {
    TERRAIN_LIGHTING_SOLUTION* solution = TERRAIN_LIGHTING_SOLUTION::Get();
    if (!solution) return;
    // The list is cleared first, or the decals of earlier frames would pile up along the trucks'
    // paths.
    solution->decals.clear();
    for (TRUCK* truck : TRUCK::GetTrucks()) {
        pm::Matrix m;
        truck->GetWorldMatrix(&m, false);
        const TRUCK_TEMPLATE* tpl = truck->m_Template;
        RESOURCE_TEXTURE* wheelTexture = tpl ? tpl->m_WheelOcclusionTexture : nullptr;
        for (TRUCK_WHEEL_MODEL* model : truck->m_WheelModels) {
            const VEHICLE_WHEEL* wheel = model ? model->m_VehicleWheel : nullptr;
            const float d = model ? model->GetGroundDistance() : FLT_MAX;
            // A wheel without a body has no position, and one with no ground below it leaves no
            // mark.
            if (!wheel || !wheel->m_Body || d == FLT_MAX) continue;
            const pm::Vec3 c = wheel->m_Body->GetPosition();
            LIGHTMAP_DECAL decal;
            decal.texture = wheelTexture ? wheelTexture->m_Texture : nullptr;
            // Moves from the wheel's centre one radius down the truck's own up axis, the matrix's
            // second row, to where the tyre meets the ground. On a level truck _21 and _23 are 0
            // and the centre stays; on a slope it shifts sideways.
            decal.centre[0] = c.x - wheel->m_Radius * m._21;
            decal.centre[1] = c.z - wheel->m_Radius * m._23;
            decal.a = wheel->m_Radius * 2.6f;
            decal.b = wheel->m_Width * 2.4f;
            decal.direction = VEHICLE_WHEEL::GetDirection(wheel);
            decal.intensity = WheelDecalIntensity(d);
            AddLightmapDecal(decal);
        }
        // A truck without a template has no occlusion size or offset, so only its wheel decals are
        // added.
        if (!tpl) continue;
        LIGHTMAP_DECAL body;
        body.texture = tpl->m_OcclusionTexture ? tpl->m_OcclusionTexture->m_Texture : nullptr;
        // The matrix's fourth row is the truck's position and its first row the axis along which
        // the offset is applied.
        body.centre[0] = m._41 + tpl->m_OcclusionMapOffset * m._11;
        body.centre[1] = m._43 + tpl->m_OcclusionMapOffset * m._13;
        body.a = tpl->m_OcclusionMapSize.x;
        body.b = tpl->m_OcclusionMapSize.y;
        body.direction = pm::Vec3(m._11, m._12, m._13);
        body.intensity = 1.0f;
        AddLightmapDecal(body);
    }
}

// Chooses the blocks the near light map covers: a small square ahead of the eye, cut to the
// visible rectangle. It reads prevVisible, so UpdateBlocks must have run for this camera. The
// result is empty when nothing is visible or the square lies outside the view.
STREAM_RECT TERRAIN::NearLightMapRect(const CAMERA& camera) const {
    const QMG_BLOCKS& g = qmg.blocks;
    const STREAM_RECT& v = prevVisible;
    if (v.Empty() || g.blockSize <= 0) return {};
    const pm::Vec3 eye = camera.GetEye();
    const pm::Vec3 view(camera.m_View._13, camera.m_View._23, camera.m_View._33);
    // The centre, counted in blocks, lies 1.4 blocks ahead along the view direction. Looking
    // straight down the horizontal part is 0 and the square sits around the eye.
    const float cx = (eye.x + 1.4f * g.blockSize * view.x - g.minXZ[0]) / g.blockSize;
    const float cz = (eye.z + 1.4f * g.blockSize * view.z - g.minXZ[1]) / g.blockSize;
    // The truncation makes the square 4 or 5 blocks wide: a centre of 5.0 gives blocks 3 to 6, and
    // 5.5 gives 3 to 7.
    STREAM_RECT r{std::max(v.xMin, int(cx - 1.8f)), std::min(v.xMax, int(cx + 1.8f)), std::max(v.zMin, int(cz - 1.8f)),
                  std::min(v.zMax, int(cz + 1.8f))};
    return r.Empty() ? STREAM_RECT{} : r;
}

// Null without a resource manager, as in tools; the callers then leave the lighting alone.
static EFFECT_VARIANT* TerrainEffect() {
    RESOURCES* resources = RESOURCES::GetInstance();
    const uint32_t key = 0;
    return resources ? resources->GetEffect(nullptr, "Quagmor/Terrain", &key) : nullptr;
}

// Hands the frame's lighting to the terrain effect and records whether the head light is lit,
// which BlockLightingFlags and the road meshes read in Draw. Without the effect it returns early
// and headLightLit keeps its last value.
void TERRAIN::SetLightingParameters(const float ambientParams[4], const INTEREST_LIGHTING* interest,
                                    const HEADLIGHT_PARAMS* headLight) {
    EFFECT_VARIANT* variant = TerrainEffect();
    if (!variant) return;
    pg::Effect* fx = variant->m_Effect;
    // A null argument is replaced by defaults and still written, because the effect would
    // otherwise keep the values of an earlier call.
    const float noAmbient[4] = {0, 0, 0, 0};
    const INTEREST_LIGHTING noInterest;
    const HEADLIGHT_PARAMS noHeadLight;
    const INTEREST_LIGHTING& g = interest ? *interest : noInterest;
    const HEADLIGHT_PARAMS& h = headLight ? *headLight : noHeadLight;
    // One channel above 0 is enough, so a purely red light counts as lit while a black one does
    // not.
    headLightLit = h.color[0] > 0 || h.color[1] > 0 || h.color[2] > 0;
    SetEffectFloats(fx, "g_vAmbientParams", ambientParams ? ambientParams : noAmbient, 4);
    SetEffectFloats(fx, "g_vInterestAmbient", g.color, 4);
    SetEffectFloats(fx, "g_fLightingMode", &g.mode, 1);
    SetEffectFloats(fx, "g_vInterestOcclCenter", g.occlCenter, 2);
    SetEffectFloats(fx, "g_vInterestOcclData", g.occlData, 6);
    SetEffectFloats(fx, "g_vInterestOcclHeight", g.occlHeight, 4);
    SetEffectFloats(fx, "g_vHeadLightPos", h.pos, 3);
    SetEffectFloats(fx, "g_vHeadLightDir", h.dir, 3);
    SetEffectFloats(fx, "g_cHeadLightColor", h.color, 3);
    SetEffectFloats(fx, "g_headLightSpotAtten", h.spotAtten, 2);
    SetEffectFloats(fx, "g_headLightDistAtten", h.distAtten, 2);
}

// The far map covers the whole visible rectangle and the near map the small one ahead of the eye.
// Both rely on the rectangles UpdateBlocks stored earlier in the frame.
void TERRAIN::UpdateLightMaps(const CAMERA& camera) {
    EFFECT_VARIANT* fx = TerrainEffect();
    if (!fx) return;
    // Only the interactive blocks are lit by the scene's lights, and only
    // where the night pass can read their heights.
    const STREAM_RECT nightRect = g_VertexTextureFetch ? prevInteractive : STREAM_RECT{};
    if (farLightMap) farLightMap->Update(qmg.blocks, prevVisible, nightRect, fx, false);
    if (nearLightMap) nearLightMap->Update(qmg.blocks, NearLightMapRect(camera), nightRect, fx, true);
}

// Runs one frame's update, and the order matters. Blocks get their states before the sub-block
// LODs are worked out from them, and the lighting values are set before the light maps are updated
// with the same effect. The interactive rectangle comes from the caller and need not lie inside
// the visible one.
void TERRAIN::Process(float dt, const CAMERA& camera, const float interactiveMin[2], const float interactiveMax[2],
                      const float ambientParams[4], const INTEREST_LIGHTING* interest,
                      const HEADLIGHT_PARAMS* headLight) {
    ProcessRemoveGrass(qmg);
    AddTruckDecals();
    // The frustum and its box must use the same range: the box selects the blocks to load, and the
    // frustum then decides which of them are drawn.
    const float range = ViewRange(camera);
    const FRUSTUM frustum = camera.GetFrustum(range);
    const AABB box = camera.GetFrustumAABB(range);
    const float vMin[2] = {box.m_Min.x, box.m_Min.z}, vMax[2] = {box.m_Max.x, box.m_Max.z};
    UpdateBlocks(&camera, &frustum, vMin, vMax, interactiveMin, interactiveMax);
    UpdateSubBlockLods(camera, vMin, vMax);
    partition->Process();
    ProcessGrassDeflectors(qmg);
    SetLightingParameters(ambientParams, interest, headLight);
    UpdateLightMaps(camera);
    if (mudPool) mudPool->Process(vm, dt);
    if (mudParticles) mudParticles->Process();
}

// Takes everything down while the parts it needs still exist. It may be called again: Open calls
// it after a failed load and the destructor calls it too, and once all is released the first test
// returns.
void TERRAIN::Close() {
    if (qmg.blocks.slots.empty() && !partition && !m_GridGeometry) return;
    // Turns every wanted block into an unwanted one, which gives back its uses of plants,
    // overlays, objects and physics. The partition and mud pool must still be alive for this.
    ReleaseAllBlocks(false);
    // Every count is back at 0: the segments leave the pools and the world.
    for (auto& overlay : qmg.geomOverlays) overlay->Update();
    // Each unloaded block calls OnBlockUnloaded, which releases its mud, so the mud pool is
    // destroyed only further down.
    qmg.blocks.UnloadAllBlocks();
    qmg.blocks.CloseFile();
    for (auto& material : materials) material.reset();
    ReleaseAllRoadSplits();
    farLightMap.reset();
    nearLightMap.reset();
    worldEdge.reset();
    qmg.spatCallback = nullptr;
    qmg.spatUser = nullptr;
    mudParticles.reset();
    mudPool.reset();
    partition.reset();
    if (m_GridGeometry) ReleaseTerrainGridGeometry();
    m_GridGeometry = false;
    qmg.blocks.FreeSlots();
}

// Converts world bounds to block indices. A reversed range, such as the one ReleaseAllBlocks
// passes, becomes the default empty rectangle.
STREAM_RECT TERRAIN::ToRect(const float min[2], const float max[2]) const {
    BLOCK_RECT r;
    qmg.blocks.GetBlockRange(min, r, max);
    STREAM_RECT out;
    if (r.xMax < r.xMin || r.zMax < r.zMin) return out;
    return {r.xMin, r.xMax, r.zMin, r.zMax};
}

// Gives a block's state: 1 is unwanted, 2 is loaded but not drawn, and 3, 4 and 5 are drawn from
// coarse to fine. Positions off the grid and blocks that are not resident read as 1, so callers
// can ask about any neighbour.
uint32_t TERRAIN::BlockState(int x, int z) {
    if (x < 0 || z < 0 || uint32_t(x) >= qmg.blocks.numBlocksX || uint32_t(z) >= qmg.blocks.numBlocksZ) return 1;
    const TERRAIN_BLOCK* block = qmg.blocks.GetResident(MakeBlockKey(uint32_t(x), uint32_t(z)));
    return block ? block->state : 1;
}

// Takes or gives back one use for each road segment that crosses the block. Each add needs a later
// removal with the same level, or the segment's count never returns to 0. The level does not
// matter for interactive uses.
void TERRAIN::AddOverlayUses(const TERRAIN_BLOCK& block, int level, bool interactive, bool add) {
    for (const SPLINE_SEGMENT& s : block.splineSegments) {
        // A segment naming a type the level does not have is skipped both when adding and when
        // removing, so the counts still match.
        if (s.nConfromMeshType >= qmg.geomOverlays.size()) continue;
        TERRAIN_GEOM_OVERLAY& overlay = *qmg.geomOverlays[s.nConfromMeshType];
        if (interactive)
            overlay.AddInteractiveUse(s.nCurveIndex, s.nSegment, add);
        else
            overlay.AddLodUse(s.nCurveIndex, s.nSegment, level, add);
    }
}

// Moves the world from the previous rectangles to the new ones. A null camera keeps visible blocks
// in their present state, and empty rectangles release everything.
void TERRAIN::UpdateBlocks(const CAMERA* camera, const FRUSTUM* frustum, const float visibleMin[2],
                           const float visibleMax[2], const float interactiveMin[2], const float interactiveMax[2]) {
    if (camera) {
        m_EyeXZ[0] = camera->GetEye().x;
        m_EyeXZ[1] = camera->GetEye().z;
        m_DrawEye = camera->GetEye();
    }
    // Without a camera the plants drawn stay those of the blocks' states: all of them.
    m_HasDrawView = camera && frustum;
    if (m_HasDrawView) m_DrawView = *frustum;
    const STREAM_RECT v = ToRect(visibleMin, visibleMax);
    const STREAM_RECT i = ToRect(interactiveMin, interactiveMax);
    // Includes the old rectangles so that blocks left behind are visited and released. Going from
    // columns 2 to 4 to columns 4 to 6 visits 2 to 6, and 2 and 3 give up their uses.
    const STREAM_RECT u = Union(Union(prevVisible, prevInteractive), Union(v, i));

    qmg.blocks.FlushTemporary();
    if (!u.Empty())
        for (int x = u.xMin; x <= u.xMax; ++x)
            for (int z = u.zMin; z <= u.zMax; ++z) UpdateBlock(x, z, v, i, camera, frustum);
    qmg.blocks.TrimCache();
    // Stored only after the loop, since UpdateBlock compares the old rectangles with the new ones
    // to see what changed.
    prevVisible = v;
    prevInteractive = i;

    if (!v.Empty())
        for (int x = v.xMin; x <= v.xMax; ++x)
            for (int z = v.zMin; z <= v.zMax; ++z) {
                TERRAIN_BLOCK* block = qmg.blocks.GetResident(MakeBlockKey(uint32_t(x), uint32_t(z)));
                // Needs a pass of its own: the mask compares a block with its four neighbours, and
                // all of them must have their new state first.
                if (block && block->state > 2) block->neighbourMask = ComputeNeighbourMask(x, z);
            }
    for (auto& brand : qmg.plantBrands)
        if (brand->actorTable) brand->actorTable->Process();
    for (auto& brand : qmg.plantBrands) brand->UpdateCollections();
    // Comes last, when the blocks have finished changing the use counts. A segment released by one
    // block and taken by another in this pass is seen with its final count.
    for (auto& overlay : qmg.geomOverlays) overlay->Update();
}

// Carries one block from its old state to its new one: it undoes what belonged to the old state,
// stores the new state, then sets up what the new one needs. A change from 3 to 5, for example,
// hides the plants, gives back a level 0 road use, takes a level 2 one and shows the plants again.
// Attachments and visibility change only between drawn and not drawn.
void TERRAIN::UpdateBlock(int x, int z, const STREAM_RECT& v, const STREAM_RECT& i, const CAMERA* camera,
                          const FRUSTUM* frustum) {
    const uint32_t key = MakeBlockKey(uint32_t(x), uint32_t(z));
    const bool wanted = v.Contains(x, z) || i.Contains(x, z);
    const bool wasWanted = prevVisible.Contains(x, z) || prevInteractive.Contains(x, z);
    if (wanted) qmg.blocks.LoadBlock(key);
    TERRAIN_BLOCK* block = qmg.blocks.GetResident(key);
    // A block that could not be loaded is skipped, and so is one that left the rectangles and is
    // no longer resident.
    if (!block) return;
    // A wanted block gets its mud set up from its rut bytes, whether it was
    // decoded now or earlier by a point query.
    if (wanted && mudPool && !block->mud) mudPool->InitBlockMud(key, block->interactive);
    // Objects follow the blocks under them one reference per wanted block,
    // taken when the block becomes wanted and given back when it stops.
    if (wanted && !wasWanted) partition->SetBlockLoaded(key, true);

    // A block that was not wanted before holds no uses, so it counts as state 1 whatever its own
    // field says.
    const uint32_t oldState = wasWanted ? block->state : 1;
    uint32_t newState = wanted ? 2 : 1;
    // Without a camera a visible block keeps its state, raised to at least 2 because it is loaded.
    // A block wanted only for interaction stays at 2 and is not drawn.
    if (v.Contains(x, z)) newState = camera ? ComputeBlockState(*block, *camera, frustum) : std::max(block->state, 2u);

    if (oldState > 2 && newState != oldState) {
        // Uses the old level, since that is the one whose uses were taken. This has to happen
        // before block->state is overwritten.
        HideBlockPlants(qmg, *block);
        AddOverlayUses(*block, int(oldState) - 3, false, false);
    }
    if (oldState > 2 && newState < 3) {
        RemoveBlockPlantAttachments(qmg, *block);
        partition->SetBlockVisible(key, false);
    }
    if (prevInteractive.Contains(x, z) && !i.Contains(x, z)) {
        if (mudPool) mudPool->SetBlockInteractive(key, false);
        // The last argument is true when the state did not change, in which case this call neither
        // hides nor shows the block's plants.
        RemoveBlockPlantActors(qmg, *block, newState == oldState);
        block->DestroyPhysics();
        block->interactive = false;
        AddOverlayUses(*block, 0, true, false);
        partition->SetBlockInteractive(key, false);
    }
    block->state = newState;
    if (newState > 2 && newState != oldState) {
        AddOverlayUses(*block, int(newState) - 3, false, true);
        ShowBlockPlants(qmg, *block, uint8_t(newState - 3));
    }
    if (newState > 2 && oldState <= 2) {
        AddBlockPlantAttachments(qmg, *block);
        partition->SetBlockVisible(key, true);
    }
    // The block's own body follows the block: one decoded again while it
    // stays interactive gets it back. The cell's objects and road segments
    // count the rectangle's entries only.
    if (i.Contains(x, z) && !block->interactive) {
        block->interactive = true;
        block->CreatePhysics();
        if (mudPool) mudPool->SetBlockInteractive(key, true);
    }
    if (i.Contains(x, z) && !prevInteractive.Contains(x, z)) {
        AddOverlayUses(*block, 0, true, true);
        partition->SetBlockInteractive(key, true);
    }
    if (!wanted) {
        // The loaded reference is the last one given back, after the visible and interactive ones,
        // and only then is the block marked unused.
        if (wasWanted) partition->SetBlockLoaded(key, false);
        block->neighbourMask = 0;
        qmg.blocks.MarkUnused(key);
    }
}

// Picks 2 for a block outside the frustum and otherwise 3, 4 or 5 by depth. The box is raised by
// 16 and lowered by 1 so that ground lifted by detail is not culled too early.
uint32_t TERRAIN::ComputeBlockState(const TERRAIN_BLOCK& block, const CAMERA& camera, const FRUSTUM* frustum) const {
    const AABB box(pm::Vec3(block.MinX(), block.minY - 1, block.MinZ()),
                   pm::Vec3(block.MinX() + block.Size(), block.maxY + 16, block.MinZ() + block.subBlocks.sizeXZ[1]));
    if (frustum && frustum->ClassifyAABB(box) == FRUSTUM::kOutside) return 2;
    const pm::Vec3 centre = (box.m_Min + box.m_Max) * 0.5f;
    const pm::Vec3 viewDir(camera.m_View._13, camera.m_View._23, camera.m_View._33);
    // This is depth along the view direction, not straight distance, so a block far to the side
    // can still count as near. A centre behind the eye gives a negative depth and therefore state
    // 5.
    const float d = pm::Vec3Dot(centre - camera.GetEye(), viewDir);
    if (d > midDistance) return 3;
    if (d > nearDistance) return 4;
    return 5;
}

// Sets a bit for each side whose neighbour is drawn more coarsely: bit 0 is -x, bit 1 is +x, bit 2
// is -z and bit 3 is +z. A block in state 5 with a state 4 block on its +x side gets mask 2.
uint8_t TERRAIN::ComputeNeighbourMask(int x, int z) {
    const uint32_t own = BlockState(x, z);
    const int nx[4] = {x - 1, x + 1, x, x};
    const int nz[4] = {z, z, z - 1, z + 1};
    uint8_t mask = 0;
    for (int bit = 0; bit < 4; ++bit) {
        const uint32_t s = BlockState(nx[bit], nz[bit]);
        // Undrawn neighbours need no stitching. The subtraction is unsigned, so own must be at
        // least 3, which UpdateBlocks checks before calling.
        if (s > 2 && s - 3 < own - 3) mask |= uint8_t(1 << bit);
    }
    return mask;
}

// Sets the detail of the 4 by 4 sub-blocks in blocks of state 4 and 5. The first pass gives LODs
// to all blocks and the second builds stitch masks from them; one pass would read neighbours that
// still hold last frame's LODs.
void TERRAIN::UpdateSubBlockLods(const CAMERA& camera, const float frustumMin[2], const float frustumMax[2]) {
    const STREAM_RECT& v = prevVisible;
    if (v.Empty()) return;
    auto nearBlock = [&](int x, int z) -> TERRAIN_BLOCK* {
        const uint32_t state = BlockState(x, z);
        return state == 4 || state == 5 ? qmg.blocks.GetResident(MakeBlockKey(uint32_t(x), uint32_t(z))) : nullptr;
    };
    for (int x = v.xMin; x <= v.xMax; ++x)
        for (int z = v.zMin; z <= v.zMax; ++z) {
            TERRAIN_BLOCK* block = nearBlock(x, z);
            if (!block) continue;
            const float cell = block->subBlocks.cellSize;
            auto sub = [&](float p, float min) {
                // Clamping to 0 to 3 handles bounds that lie outside the block. With the block
                // starting at 100 and cells of 8, a bound at 117 gives floor(17 / 8) = 2, and one
                // at 90 gives 0.
                return cell > 0 ? std::clamp(int(std::floor((p - min) / cell)), 0, 3) : 0;
            };
            const int r[4] = {sub(frustumMin[0], block->MinX()), sub(frustumMax[0], block->MinX()),
                              sub(frustumMin[1], block->MinZ()), sub(frustumMax[1], block->MinZ())};
            for (int sx = 0; sx < 4; ++sx)
                for (int sz = 0; sz < 4; ++sz) {
                    const bool inNew = sx >= r[0] && sx <= r[1] && sz >= r[2] && sz <= r[3];
                    const bool inOld = sx >= block->lodRect[0] && sx <= block->lodRect[1] &&
                                       sz >= block->lodRect[2] && sz <= block->lodRect[3];
                    if (inNew)
                        block->SetSubBlockLod(sx, sz, block->ComputeSubBlockLod(camera, sx, sz, farDistance));
                    else if (inOld)
                        block->SetSubBlockLod(sx, sz, 0);
                }
            std::copy(r, r + 4, block->lodRect);
        }
    for (int x = v.xMin; x <= v.xMax; ++x)
        for (int z = v.zMin; z <= v.zMax; ++z) {
            TERRAIN_BLOCK* block = nearBlock(x, z);
            if (!block) continue;
            // The neighbours' edge sub-blocks, 0 where there is no resident neighbour.
            auto edge = [&](int bx, int bz, int sx, int sz) -> uint8_t {
                if (bx < 0 || bz < 0 || uint32_t(bx) >= qmg.blocks.numBlocksX ||
                    uint32_t(bz) >= qmg.blocks.numBlocksZ)
                    return 0;
                const TERRAIN_BLOCK* n = qmg.blocks.GetResident(MakeBlockKey(uint32_t(bx), uint32_t(bz)));
                return n ? n->SubBlockLod(sx, sz) : 0;
            };
            for (int sx = block->lodRect[0]; sx <= block->lodRect[1]; ++sx)
                for (int sz = block->lodRect[2]; sz <= block->lodRect[3]; ++sz) {
                    if (!block->SubBlockLod(sx, sz)) continue;
                    // The neighbour on the -x side touches this block with its column 3 and the
                    // one on the +x side with its column 0; z works the same way.
                    const uint8_t mask = block->GetSubBlockNeighbourMask(
                        sx, sz, edge(x - 1, z, 3, sz), edge(x + 1, z, 0, sz), edge(x, z - 1, sx, 3),
                        edge(x, z + 1, sx, 0));
                    uint8_t& flags = block->SubBlockFlags(sx, sz);
                    // Only the low four bits hold the mask; the high four belong to other flags
                    // and are kept.
                    flags = uint8_t((flags & 0xF0) | mask);
                }
        }
}

// The lower bounds lie above the upper ones, so both new rectangles are empty and every block
// wanted until now is released. With unload false the blocks may stay in the cache.
void TERRAIN::ReleaseAllBlocks(bool unload) {
    const float lo[2] = {1, 1}, hi[2] = {0, 0};
    UpdateBlocks(nullptr, nullptr, lo, hi, lo, hi);
    if (unload) qmg.blocks.UnloadAllBlocks();
}

// Drops what the terrain keeps for a block outside the block itself. The mud pool can be missing
// if a block is unloaded before InitAfterLoad has made it.
void TERRAIN::OnBlockUnloaded(uint32_t key, void* user) {
    // Objects hold no reference on a block that can be unloaded: only
    // wanted blocks do, and those are never released.
    auto* terrain = static_cast<TERRAIN*>(user);
    if (terrain && terrain->mudPool) terrain->mudPool->ReleaseBlockMud(key);
    if (terrain) terrain->ReleaseRoadSplits(key);
}

// Walks the grid cells under the ray in order and returns the first block hit. Only resident
// blocks are tested, so the ray passes over ground that is not loaded. The distance may be changed
// by blocks that are not hit, so use it only when the result is true.
bool TERRAIN::RayCast(const pm::Vec3& origin, const pm::Vec3& direction, float& distance) {
    const QMG_BLOCKS& g = qmg.blocks;
    if (g.slots.empty() || g.blockSize <= 0) return false;
    pm::Vec2 start(origin.x, origin.z);
    const pm::Vec2 u = pm::Vec2Normalize(pm::Vec2(direction.x, direction.z));
    // A ten-thousandth of a block on each axis keeps the clipped start just inside the grid, so
    // that rounding does not put it in a cell beyond the edge.
    const pm::Vec2 eps(0.0001f * g.sizeXZ[0] / float(g.numBlocksX), 0.0001f * g.sizeXZ[1] / float(g.numBlocksZ));
    const pm::Vec2 lo(g.minXZ[0] + eps.x, g.minXZ[1] + eps.y);
    const pm::Vec2 hi(g.minXZ[0] + g.sizeXZ[0] - eps.x, g.minXZ[1] + g.sizeXZ[1] - eps.y);
    if (!ClipSegmentToGrid(start, u, lo, hi)) return false;
    // The walk ends after about 13.9 blocks, however far the ray could go on.
    const float walk = 8 * kSqrt3 * g.blockSize;
    const pm::Vec2 end(start.x + u.x * walk, start.y + u.y * walk);
    // Turns world positions into grid units, where each block is 1 wide, as the walker steps
    // through whole cells.
    auto cells = [&](const pm::Vec2& p) {
        return pm::Vec2((p.x - g.minXZ[0]) * float(g.numBlocksX) / g.sizeXZ[0],
                        (p.y - g.minXZ[1]) * float(g.numBlocksZ) / g.sizeXZ[1]);
    };
    GRID_LINE_WALKER walker(cells(start), cells(end));
    int32_t x = 0, z = 0;
    bool first = true;
    while (walker.Next(x, z)) {
        // The end of the walk can lie beyond the grid, so cells outside are skipped before their
        // key is formed.
        if (x < 0 || z < 0 || uint32_t(x) >= g.numBlocksX || uint32_t(z) >= g.numBlocksZ) continue;
        const TERRAIN_BLOCK* block = qmg.blocks.GetResident(MakeBlockKey(uint32_t(x), uint32_t(z)));
        if (!block) continue;
        if (!block->GetAabb().IntersectRay(origin, direction, distance, -FLT_MAX)) continue;
        bool below = false;
        const bool hit = block->RayCast(origin, direction, distance, first ? &below : nullptr);
        // Only the first block whose box the ray meets is asked this. If it reports below, the
        // cast ends without a hit, even when the block returned one.
        if (first && below) return false;
        first = false;
        if (hit) return true;
    }
    return false;
}

// Returns the height at a point and, if asked, the rut there. Without a block both are 0, so a
// caller cannot tell missing ground from ground at height 0.
float GetTerrainHeightAndRut(QMG_BLOCKS& blocks, float x, float z, float* rut) {
    const float xz[2] = {x, z};
    const LOCKED_BLOCK locked = blocks.LockBlockAt(xz);
    const TERRAIN_BLOCK* block = locked.Block();
    float h = 0;
    if (rut) *rut = 0;
    if (block) h = block->GetHeight(x, z, rut);
    // The lock is given back even when no block was found, after the last read from it.
    blocks.UnlockBlock(locked);
    return h;
}

// The same locked lookup for height and normal. The defaults of height 0 and a normal straight up
// are written first, so the outputs are filled in even where there is no block.
void GetTerrainHeightAndNormal(const float point[3], QMG_BLOCKS& blocks, float& height, float normal[3]) {
    const float xz[2] = {point[0], point[2]};
    const LOCKED_BLOCK locked = blocks.LockBlockAt(xz);
    const TERRAIN_BLOCK* block = locked.Block();
    height = 0;
    normal[0] = normal[2] = 0;
    normal[1] = 1;
    if (block) {
        height = block->GetHeight(point[0], point[2]);
        const pm::Vec3 n = block->GetNormal(point[0], point[2]);
        normal[0] = n.x;
        normal[1] = n.y;
        normal[2] = n.z;
    }
    blocks.UnlockBlock(locked);
}

}  // namespace gravik
