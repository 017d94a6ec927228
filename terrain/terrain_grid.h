// The grid geometry every terrain-like drawing shares: unit grids of 24 and
// 128 quads per side, index sets per detail step with edges stitched to a
// coarser neighbour, and the vertex declarations of grids and of plant and
// grass instances.
#pragma once

#include <cstdint>
#include <vector>

namespace pg {
class Device;
class IndexBuffer;
class VertexBuffer;
class VertexDeclaration;
}  // namespace pg

namespace gravik {

// Mask bit 0: the neighbour at x - 1 is coarser, bit 1 x + 1, bit 2 z - 1, bit 3 z + 1.
constexpr int STITCH_MASKS = 16;

struct TERRAIN_INDEX_SET {
    pg::IndexBuffer* buffers[STITCH_MASKS] = {};  // the plain set repeats one buffer
    uint32_t triangleCounts[STITCH_MASKS] = {};
};

struct TERRAIN_GRID_FAMILY {
    int n = 0;                               // quads per side of the finest step
    std::vector<int> steps;                  // coarsest first
    std::vector<TERRAIN_INDEX_SET> sets;     // one per step
    pg::VertexBuffer* vertices = nullptr;    // (n + 1)^2 of (i / n, j / n)
    uint32_t vertexCount = 0;
};

struct TERRAIN_GRID_GEOMETRY {
    int useCount = 0;
    pg::VertexDeclaration* gridDecl = nullptr;
    pg::VertexDeclaration* gridColourDecl = nullptr;
    // A block's own 12-byte vertices (u, v, height) where vertex texture fetch is off.
    pg::VertexDeclaration* gridHeightDecl = nullptr;
    TERRAIN_GRID_FAMILY family24;
    TERRAIN_GRID_FAMILY family128;
    pg::VertexDeclaration* plantInstanceDecl = nullptr;
    pg::VertexDeclaration* grassInstanceDecl = nullptr;
};

// The shared geometry; valid between the first create and the last release.
const TERRAIN_GRID_GEOMETRY& GetTerrainGridGeometry();
// The first call builds everything; later calls count a use. False (nothing
// kept) when the device refuses a resource.
bool CreateTerrainGridGeometry(pg::Device* device);
// The last release frees everything.
void ReleaseTerrainGridGeometry();

// Indices of one set of a family with n quads per side at the given step:
// plain for the coarsest step, else stitched for the mask. Three per triangle,
// in fine vertex numbers (i x (n + 1) + j).
std::vector<uint16_t> BuildTerrainGridIndices(int n, int step, int mask, bool plain);

// A static 16-bit index buffer holding the indices; false (nothing kept) when the device refuses.
bool CreateTerrainIndexBuffer(pg::Device* device, const std::vector<uint16_t>& indices, pg::IndexBuffer** out);

}  // namespace gravik
