/*
 * Builds one set of GPU grid resources, held in a single file-level record and handed out by
 * reference under a use count. The first create call makes the vertex declarations and two grid
 * families. For each family, index lists are generated on the CPU per step and edge mask and
 * copied into static buffers, then one vertex buffer is filled that all its steps index. A failure
 * anywhere unwinds through the same freeing path as the last release, so the record is either
 * complete or empty of resources.
 */
#include "terrain/terrain_grid.h"

#include <cstring>

#include "engine/log.h"
#include "platform/gfx/device.h"
#include "platform/math/vertex_element.h"

namespace gravik {

namespace {

TERRAIN_GRID_GEOMETRY g_Grid;

// Corners are counted in quads of the current step, not in fine vertices; Emit does the scaling.
struct TRI {
    int a[2], b[2], c[2];  // (i, j) coarse vertex coordinates
};

// Scaling the whole index by step equals scaling both coordinates: with n = 24 and step 4, coarse
// (1, 2) gives (25 + 2) x 4 = 108, which is fine vertex (4, 8). The largest index, (n + 1)^2 - 1,
// must fit 16 bits; n = 128 gives 16640.
void Emit(std::vector<uint16_t>& out, const TRI& t, int n, int step) {
    for (const int* v : {t.a, t.b, t.c}) out.push_back(uint16_t((v[0] * (n + 1) + v[1]) * step));
}

// Clears the caller's pointer as well, so freeing a partly built or already freed record does
// nothing for the empty members.
template <class T>
void Release(T*& resource) {
    if (resource) resource->Release();
    resource = nullptr;
}

// On failure it returns with whatever it has made still in the family; the caller must free it.
bool MakeFamily(pg::Device* device, TERRAIN_GRID_FAMILY& family, int n, std::initializer_list<int> steps) {
    family.n = n;
    family.steps.assign(steps);
    family.sets.assign(family.steps.size(), TERRAIN_INDEX_SET{});
    for (size_t k = 0; k < family.steps.size(); ++k) {
        TERRAIN_INDEX_SET& set = family.sets[k];
        const bool plain = k == 0;
        for (int mask = 0; mask < STITCH_MASKS; ++mask) {
            // The coarsest step ignores the mask, so all 16 entries hold the same pointer without
            // an extra reference. FreeFamily relies on this.
            if (plain && mask > 0) {
                set.buffers[mask] = set.buffers[0];
                set.triangleCounts[mask] = set.triangleCounts[0];
                continue;
            }
            const std::vector<uint16_t> indices = BuildTerrainGridIndices(n, family.steps[k], mask, plain);
            if (!CreateTerrainIndexBuffer(device, indices, &set.buffers[mask])) return false;
            set.triangleCounts[mask] = uint32_t(indices.size() / 3);
        }
    }
    const uint32_t count = uint32_t((n + 1) * (n + 1));
    if (pg::Failed(device->CreateVertexBuffer(count * 8, pg::USAGE_WRITEONLY, pg::POOL_MANAGED, &family.vertices)))
        return false;
    void* data = nullptr;
    if (pg::Failed(family.vertices->Lock(0, 0, &data, 0)) || !data) return false;
    float* v = static_cast<float*>(data);
    // The order must match the index formula i x (n + 1) + j, so j runs fastest.
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j, v += 2) {
            v[0] = float(i) / float(n);
            v[1] = float(j) / float(n);
        }
    family.vertices->Unlock();
    family.vertexCount = count;
    return true;
}

void FreeFamily(TERRAIN_GRID_FAMILY& family) {
    for (TERRAIN_INDEX_SET& set : family.sets) {
        // Equal first two entries mark the plain set, whose one buffer must be released once and
        // not 16 times. In a half-built set both may be null, which is harmless.
        pg::IndexBuffer* shared = set.buffers[0] == set.buffers[1] ? set.buffers[0] : nullptr;
        for (pg::IndexBuffer*& buffer : set.buffers)
            if (buffer != shared) Release(buffer);
        Release(shared);
    }
    family.sets.clear();
    Release(family.vertices);
    family.vertexCount = 0;
}

void FreeAll() {
    Release(g_Grid.gridDecl);
    Release(g_Grid.gridColourDecl);
    Release(g_Grid.gridHeightDecl);
    FreeFamily(g_Grid.family24);
    FreeFamily(g_Grid.family128);
    Release(g_Grid.plantInstanceDecl);
    Release(g_Grid.grassInstanceDecl);
}

using pm::VertexElement;
constexpr VertexElement kGrid[] = {{0, 0, pm::DECLTYPE_FLOAT2, 0, pm::DECLUSAGE_POSITION, 0}, pm::kDeclEnd};
constexpr VertexElement kGridHeight[] = {{0, 0, pm::DECLTYPE_FLOAT3, 0, pm::DECLUSAGE_POSITION, 0}, pm::kDeclEnd};
constexpr VertexElement kGridColour[] = {{0, 0, pm::DECLTYPE_FLOAT2, 0, pm::DECLUSAGE_POSITION, 0},
                                         {0, 8, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_COLOR, 0},
                                         pm::kDeclEnd};
// The 32-byte mesh vertex of stream 0, common to both instance layouts; stream 1 carries the
// per-instance data, 20 bytes for plants and 4 for grass.
#define QM_PLANT_MESH_VERTEX                                         \
    {0, 0, pm::DECLTYPE_FLOAT3, 0, pm::DECLUSAGE_POSITION, 0},       \
        {0, 12, pm::DECLTYPE_FLOAT2, 0, pm::DECLUSAGE_TEXCOORD, 0},  \
        {0, 20, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_TEXCOORD, 1},   \
        {0, 24, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_TEXCOORD, 2},   \
        {0, 28, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_TEXCOORD, 3}
constexpr VertexElement kPlantInstances[] = {QM_PLANT_MESH_VERTEX,
                                             {1, 0, pm::DECLTYPE_FLOAT3, 0, pm::DECLUSAGE_NORMAL, 0},
                                             {1, 12, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_TANGENT, 0},
                                             {1, 16, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_BLENDWEIGHT, 0},
                                             pm::kDeclEnd};
constexpr VertexElement kGrassInstances[] = {
    QM_PLANT_MESH_VERTEX, {1, 0, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_COLOR, 0}, pm::kDeclEnd};
#undef QM_PLANT_MESH_VERTEX

}  // namespace

// On success the caller owns the buffer in out; when locking fails it is released and out is null
// again.
bool CreateTerrainIndexBuffer(pg::Device* device, const std::vector<uint16_t>& indices, pg::IndexBuffer** out) {
    const uint32_t bytes = uint32_t(indices.size() * sizeof(uint16_t));
    if (pg::Failed(device->CreateIndexBuffer(bytes, pg::USAGE_WRITEONLY, pg::FMT_INDEX16, pg::POOL_MANAGED, out)))
        return false;
    void* data = nullptr;
    if (pg::Failed((*out)->Lock(0, 0, &data, 0)) || !data) {
        Release(*out);
        return false;
    }
    std::memcpy(data, indices.data(), bytes);
    (*out)->Unlock();
    return true;
}

// Stitching merges the two edge triangles of a pair of quads into one that skips the vertex
// between them, so the edge matches a neighbour of exactly twice the step. Step must divide n, and
// a stitched grid needs an even n / step, since pairs reach to j + 2 or i + 2. That rules out 24 /
// 8 = 3, which is built plain. Every triangle keeps the same winding.
std::vector<uint16_t> BuildTerrainGridIndices(int n, int step, int mask, bool plain) {
    const int q = n / step;
    std::vector<uint16_t> out;
    // An upper bound: each stitched edge saves q / 2 triangles, so q = 6 gives 72 plain and 60
    // with all four edges stitched.
    out.reserve(size_t(q) * size_t(q) * 6);
    for (int i = 0; i < q; ++i)
        for (int j = 0; j < q; ++j) {
            if (plain) {
                Emit(out, {{i, j}, {i, j + 1}, {i + 1, j + 1}}, n, step);
                Emit(out, {{i, j}, {i + 1, j + 1}, {i + 1, j}}, n, step);
                continue;
            }
            // Quads alternate their diagonal so that every other edge vertex
            // can be left out towards a coarser neighbour.
            TRI first, second;
            if ((i + j) % 2) {
                first = {{i, j}, {i, j + 1}, {i + 1, j}};
                second = {{i, j + 1}, {i + 1, j + 1}, {i + 1, j}};
            } else {
                first = {{i, j}, {i, j + 1}, {i + 1, j + 1}};
                second = {{i, j}, {i + 1, j + 1}, {i + 1, j}};
            }
            bool keepFirst = true, keepSecond = true;
            // On this edge the first triangle is the one touching the border in every quad, so it
            // is dropped for each j, while the replacement is emitted only at even j.
            if ((mask & 1) && i == 0) {
                if (j % 2 == 0) Emit(out, {{0, j}, {0, j + 2}, {1, j + 1}}, n, step);
                keepFirst = false;
            }
            if ((mask & 2) && i == q - 1) {
                if (j % 2 == 0) Emit(out, {{i, j + 1}, {i + 1, j + 2}, {i + 1, j}}, n, step);
                keepSecond = false;
            }
            // Along z edges the alternating diagonal changes which triangle touches the border:
            // the second at even i, the first at odd i. For i = 0, triangles (0,0) (1,1) (1,0) and
            // (1,0) (1,1) (2,0) become (1,1) (2,0) (0,0), leaving out (1,0).
            if ((mask & 4) && j == 0) {
                if (i % 2 == 0) {
                    Emit(out, {{i + 1, 1}, {i + 2, 0}, {i, 0}}, n, step);
                    keepSecond = false;
                } else {
                    keepFirst = false;
                }
            }
            if ((mask & 8) && j == q - 1) {
                if (i % 2 == 0) {
                    Emit(out, {{i + 1, j}, {i, j + 1}, {i + 2, j + 1}}, n, step);
                    keepSecond = false;
                } else {
                    keepFirst = false;
                }
            }
            // In a corner quad with both edges stitched, each edge drops a different triangle, so
            // neither remains.
            if (keepFirst) Emit(out, first, n, step);
            if (keepSecond) Emit(out, second, n, step);
        }
    return out;
}

const TERRAIN_GRID_GEOMETRY& GetTerrainGridGeometry() { return g_Grid; }

bool CreateTerrainGridGeometry(pg::Device* device) {
    if (g_Grid.useCount > 0) {
        ++g_Grid.useCount;
        return true;
    }
    if (!device) return false;
    // The chain stops at the first failure, leaving later members null for FreeAll to skip. The
    // use count is still 0 then, so a later call can try again.
    const bool made = !pg::Failed(device->CreateVertexDeclaration(kGrid, &g_Grid.gridDecl)) &&
                      !pg::Failed(device->CreateVertexDeclaration(kGridColour, &g_Grid.gridColourDecl)) &&
                      !pg::Failed(device->CreateVertexDeclaration(kGridHeight, &g_Grid.gridHeightDecl)) &&
                      MakeFamily(device, g_Grid.family24, 24, {8, 4, 2, 1}) &&
                      MakeFamily(device, g_Grid.family128, 128, {64, 32, 16, 8, 4, 2, 1}) &&
                      !pg::Failed(device->CreateVertexDeclaration(kPlantInstances, &g_Grid.plantInstanceDecl)) &&
                      !pg::Failed(device->CreateVertexDeclaration(kGrassInstances, &g_Grid.grassInstanceDecl));
    if (!made) {
        Log("Terrain| Cant create terrain grid geometry");
        FreeAll();
        return false;
    }
    g_Grid.useCount = 1;
    return true;
}

void ReleaseTerrainGridGeometry() {
    // A release without a matching create is ignored, which keeps the count from going negative.
    if (g_Grid.useCount <= 0) return;
    if (--g_Grid.useCount == 0) FreeAll();
}

}  // namespace gravik
