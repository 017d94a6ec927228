// A decoded terrain block: 25 x 25 samples over the block's square with their
// four-byte block map, corner heights and range, the 4 x 4 sub-blocks, the
// optional overlay, four light maps, and the plants, conform-curve segments
// and grass chunks standing on it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/geometry.h"
#include "platform/math/math.h"
#include "terrain/qmg_io.h"

namespace pg {
class Device;
class VertexBuffer;
}
namespace pk {
class RigidBody;
}

namespace gravik {

class CAMERA;
class QMG_FILE;
class gravikHeightFieldListener;
struct BLOCK_RESOURCE;
struct MUD_BLOCK;
struct TERRAIN_PLANT;

constexpr int BLOCK_SAMPLES = 25;
constexpr int BLOCK_SAMPLE_COUNT = BLOCK_SAMPLES * BLOCK_SAMPLES;
constexpr int OVERLAY_MAP_SIZE = 16;
constexpr uint8_t NO_OVERLAY = 255;

struct SPLINE_SEGMENT {
    uint16_t nConfromMeshType;
    uint16_t nCurveIndex;
    uint16_t nSegment;
};

struct GRASS_CHUNK {
    uint16_t nBrand;
    uint32_t nFirstInstance;
    uint32_t numInstances[16];  // per sub-block, x outer and z inner
};

struct SUB_BLOCK_GRID {
    std::array<uint8_t, 32> cells{};  // per sub-block: detail byte, flag byte
    int32_t numX = 4;
    int32_t numZ = 4;
    float cellSize = 0;
    float minXZ[2] = {0, 0};
    float sizeXZ[2] = {0, 0};
};

class TERRAIN_BLOCK {
public:
    explicit TERRAIN_BLOCK(QMG_FILE* owner) : owner(owner) {}
    ~TERRAIN_BLOCK();
    TERRAIN_BLOCK(const TERRAIN_BLOCK&) = delete;
    TERRAIN_BLOCK& operator=(const TERRAIN_BLOCK&) = delete;

    // After the block map texture is decoded: its texels, the sub-block grid,
    // and the overlay mask when the block has an overlay.
    void CopyBlockMap();
    // height(x, z) = bilinear corner heights + red / 255 x 16 m.
    void BuildHeights();
    // What a block that fails to decode becomes: marked invalid, level at
    // the heights of its corners (or 0), hard ground, nothing on it. It
    // keeps its stored buffer and is never encoded from this state.
    void MakeFlatFallback();

    // Without vertex texture fetch the block draws from its own vertices:
    // 25 x 25 of (x / 24, z / 24, height), vertex x x 25 + z.
    bool CreateGridVertexBuffer(pg::Device* device);

    // A change the level must keep (a plant moved in or out): the block is
    // encoded again before it leaves residency.
    void MarkChanged() { bDirty = true; }

    float Sample(int x, int z) const { return heights[size_t(x + z * BLOCK_SAMPLES)]; }

    // Point queries; points outside the block are clamped onto its edge.
    pm::Vec2 GetTexCoords(float x, float z) const;
    // Height without the rut; rutDepth (when asked) gets the rut in metres.
    float GetHeight(float x, float z, float* rutDepth = nullptr) const;
    pm::Vec3 GetNormal(float x, float z) const;
    // Nearest sample the ray meets closer than distance (updated on a hit).
    // An origin below the first sample the ray crosses sets startBelow and
    // is no hit.
    bool RayCast(const pm::Vec3& origin, const pm::Vec3& direction, float& distance, bool* startBelow = nullptr) const;
    AABB GetAabb() const;
    // The rut bytes of the block's mud (b / 255 x 2 m), row width in stride;
    // null while the block has none.
    uint8_t* RutBytes(int* stride = nullptr) const;
    // The block's grid key, from the grid cell under its centre.
    uint32_t GridKey() const;
    float MinX() const { return subBlocks.minXZ[0]; }
    float MinZ() const { return subBlocks.minXZ[1]; }
    float Size() const { return subBlocks.sizeXZ[0]; }

    // Detail byte of sub-block (sx, sz) seen from the camera: 255 near, one
    // less each 1.5 sub-blocks of depth, 0 beyond maxDistance or behind.
    uint8_t ComputeSubBlockLod(const CAMERA& camera, int sx, int sz, float maxDistance) const;
    // Which neighbours of sub-block (sx, sz) are drawn coarser; the arguments
    // are the detail bytes beyond the block's four edges.
    uint8_t GetSubBlockNeighbourMask(int sx, int sz, uint8_t left, uint8_t right, uint8_t down, uint8_t up) const;
    uint8_t SubBlockLod(int sx, int sz) const { return subBlocks.cells[size_t(sx + sz * 4) * 2]; }
    void SetSubBlockLod(int sx, int sz, uint8_t lod) { subBlocks.cells[size_t(sx + sz * 4) * 2] = lod; }
    uint8_t& SubBlockFlags(int sx, int sz) { return subBlocks.cells[size_t(sx + sz * 4) * 2 + 1]; }

    // The fixed heightfield body of an interactive block, in the physics
    // world; false (logged) when it cannot be made. Destroying removes it
    // from the world before anything it reads goes.
    bool CreatePhysics();
    void DestroyPhysics();
    // A contact pressing with amount at p: true when the ground yields
    // (whether or not a rut byte changed), false when it resists. Ruts grow
    // no deeper than maxRut metres (a wheel digs in as far as its radius).
    bool DeformAt(const pm::Vec3& p, float amount, float maxRut = 2.0f);
    // Deepens the rut at one sample, to at most maxRut metres; true when it
    // deepened it to byte 24 or past. A sample without mud gets it at `at` (the
    // sample itself when null) where the ground is soft.
    bool DeformCell(uint32_t key, int column, int row, float amount, float maxRut = 2.0f,
                    const pm::Vec3* at = nullptr);
    // A wheel standing or rolling on mud at p presses it down to depth
    // metres, less where the mud is firmer; the nearest samples sink by
    // their closeness. Ground without mud holds. True when a sample sank.
    bool SinkAt(const pm::Vec3& p, float depth);
    // How the ground grips at a world (x, z), before it meets a tyre: its
    // material types', a painted road's where it lies, less where mud has
    // spread by its softness and its rut.
    float GetGroundFriction(float x, float z) const;
    // How much of a painted road lies at a world (x, z), 0 to 1: 0 where the
    // block has no road.
    float GetRoadWeight(float x, float z) const;

    QMG_FILE* owner;
    uint32_t state = 1;
    uint8_t nMaterial = 0;
    uint8_t neighbourMask = 0;
    float cornerHeights[4] = {0, 0, 0, 0};
    float minY = 0, maxY = 0;
    SUB_BLOCK_GRID subBlocks;
    int32_t lodRect[4] = {2147483647, -2147483647, 2147483647, -2147483647};
    std::vector<TERRAIN_PLANT*> plants;
    std::vector<SPLINE_SEGMENT> splineSegments;
    std::vector<GRASS_CHUNK> grassChunks;
    std::unique_ptr<CHUNK_TEXTURE> overlayTexture;
    std::array<uint8_t, OVERLAY_MAP_SIZE * OVERLAY_MAP_SIZE> overlayMask{};
    float tcOverlayData[4] = {0, 0, 0, 0};
    uint8_t nOverlay = NO_OVERLAY;
    std::unique_ptr<CHUNK_TEXTURE> heightmap;
    std::array<uint8_t, BLOCK_SAMPLE_COUNT * 4> blockMap{};
    MUD_BLOCK* mud = nullptr;  // the mud pool's rut bytes of this block, not owned
    pg::VertexBuffer* gridVertexBuffer = nullptr;  // owned; 12-byte vertices
    std::array<float, BLOCK_SAMPLE_COUNT> heights{};
    std::unique_ptr<CHUNK_TEXTURE> texLightMapNight1, texLightMapNight2, texLightMapDay1, texLightMapDay2;
    pk::RigidBody* body = nullptr;  // one reference, while interactive
    gravikHeightFieldListener* bodyListener = nullptr;  // dies with the body

    // In the interactive rectangle; the block's heightfield body lives while this is set.
    bool interactive = false;
    bool bValid = true;
    bool bDirty = false;
};

struct CELL_AND_FRACTION {
    int cellX, cellZ;
    float fx, fz;
};
// Interpolation cell (0..23 per axis) and the fractions between its samples
// for block texture coordinates.
CELL_AND_FRACTION GetCellAndFraction(float u, float v);

// Decodes the slot's buffer into a new block stored in the slot. A block
// that fails keeps its slot as a flat fallback (see MakeFlatFallback) and
// the result is false.
bool BlockDeserialize(BLOCK_RESOURCE& slot, QMG_FILE& qmg);
// Encodes the slot's resident block into the slot's buffer. False, with the
// slot unchanged, when a texture cannot be encoded or the block is invalid.
bool BlockSerialize(BLOCK_RESOURCE& slot);

}  // namespace gravik
