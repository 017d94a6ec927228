/*
 * Turns a terrain block's stored bytes into a live block and back, and answers height, normal, ray
 * and detail queries on its sample grid. BlockDeserialize fills a new block through DecodeBlock; a
 * refused buffer still leaves a block in the slot, because MakeFlatFallback then builds one from
 * the corner heights alone. Heights are derived, not stored: CopyBlockMap must run first, then
 * BuildHeights, and the vertex buffer comes after both. BlockSerialize writes the fields in the
 * order DecodeBlock reads them, so a change to one needs the same change in the other.
 */
#include "terrain/terrain_block.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/gravik.h"
#include "engine/log.h"
#include "mud/mudpool.h"
#include "platform/gfx/device.h"
#include "render/camera.h"
#include "terrain/qmg_file.h"

namespace gravik {

namespace {

// The corners run round the square, not row by row: c[0] lies at (0, 0), c[1] at (1, 0), c[2] at
// (1, 1) and c[3] at (0, 1). Swapping the last two would twist the ground of a block.
float Bilinear(const float c[4], float u, float v) {
    return (u * c[1] + (1 - u) * c[0]) * (1 - v) + v * (u * c[2] + (1 - u) * c[3]);
}

// A field of the encoded block; a short buffer logs
// "Terrain| Cant deserialize <field>. (<location>)".
template <class T>
bool Take(BYTE_READER& r, T& value, const char* field, const char* location) {
    if (r.Read(value)) return true;
    Log("Terrain| Cant deserialize %s. (%s)", field, location);
    return false;
}

// `message` is itself the format string and must hold exactly one %s, which takes the location.
// PutTexture differs: its message is printed as plain text.
bool TakeTexture(BYTE_READER& r, std::unique_ptr<CHUNK_TEXTURE>& texture, const char* message, const char* location) {
    texture = TextureDeserialize(r, "Terrain");
    if (texture) return true;
    Log(message, location);
    return false;
}

// A count of records of the given size that the buffer must still hold.
bool TakeCount(BYTE_READER& r, uint32_t& count, size_t recordSize, const char* field, const char* location) {
    if (!Take(r, count, field, location)) return false;
    // The product is taken in 64 bits because a damaged count could wrap in 32: 0x40000000 records
    // of 4 bytes would come out as 0. Checking before the caller's reserve also keeps a huge count
    // from asking for memory the buffer could never fill.
    if (uint64_t(count) * recordSize > r.Left()) {
        Log("Terrain| Cant deserialize %s. (%s)", field, location);
        return false;
    }
    return true;
}

// Where the grid puts a slot's block: its corner and side. False for a slot
// outside the grid.
struct GRID_PLACE {
    float minXZ[2];
    float size;
};

// Slots lie row by row with x running fastest, so a slot's position in the array gives its place:
// with 8 blocks along x, slot 19 is column 3, row 2. The slot must be an element of the grid's own
// array, not a copy, for its address to tell this.
bool PlaceInGrid(const BLOCK_RESOURCE& slot, const QMG_BLOCKS& grid, GRID_PLACE& place) {
    if (grid.slots.empty() || &slot < grid.slots.data() || !grid.numBlocksX) return false;
    const size_t index = size_t(&slot - grid.slots.data());
    if (index >= grid.slots.size()) return false;
    place.minXZ[0] = grid.minXZ[0] + float(index % grid.numBlocksX) * grid.blockSize;
    place.minXZ[1] = grid.minXZ[1] + float(index / grid.numBlocksX) * grid.blockSize;
    place.size = grid.blockSize;
    return true;
}

// The corners and the height range become the block's heightfield and its
// physics range, and the origin places it: a block that disagrees with itself or
// with the grid is refused.
bool BlockIsSound(const TERRAIN_BLOCK& b, const GRID_PLACE* place) {
    // Finiteness is tested apart from the order of minY and maxY, since a comparison with NaN is
    // false and would let it through.
    bool finite = std::isfinite(b.minY) && std::isfinite(b.maxY);
    for (float c : b.cornerHeights) finite = finite && std::isfinite(c);
    if (!finite || b.minY > b.maxY) {
        Log("Terrain| Incorrect block heights %g..%g, corners %g %g %g %g (%s)", double(b.minY), double(b.maxY),
            double(b.cornerHeights[0]), double(b.cornerHeights[1]), double(b.cornerHeights[2]),
            double(b.cornerHeights[3]), "gravik::BlockDeserialize,1112");
        return false;
    }
    // Without a grid place only the block's own values can be checked.
    if (!place) return true;
    // The level's own arithmetic gives these, to within rounding.
    const float slack = 1e-4f * std::fmax(1.0f, std::fabs(place->minXZ[0]) + std::fabs(place->minXZ[1]) + place->size);
    // Written as a negated "within slack" so that a NaN counts as off; a plain "greater than
    // slack" would accept it.
    auto off = [&](float a, float b) { return !(std::fabs(a - b) <= slack); };
    if (off(b.subBlocks.minXZ[0], place->minXZ[0]) || off(b.subBlocks.minXZ[1], place->minXZ[1]) ||
        off(b.subBlocks.sizeXZ[0], place->size) || off(b.subBlocks.sizeXZ[1], place->size)) {
        Log("Terrain| Incorrect block place (%g, %g) size %g x %g, the grid has (%g, %g) size %g (%s)",
            double(b.subBlocks.minXZ[0]), double(b.subBlocks.minXZ[1]), double(b.subBlocks.sizeXZ[0]),
            double(b.subBlocks.sizeXZ[1]), double(place->minXZ[0]), double(place->minXZ[1]), double(place->size),
            "gravik::BlockDeserialize,1112");
        return false;
    }
    return true;
}

// Reads the fields strictly in sequence and stops at the first one refused, leaving the block
// partly filled. The caller must then put it through MakeFlatFallback before use. Each index is
// checked against the level's tables before it is used to look anything up, so those tables must
// be loaded before the blocks are decoded.
bool DecodeBlock(TERRAIN_BLOCK& b, BYTE_READER& r, QMG_FILE& qmg, const GRID_PLACE* place) {
    if (!Take(r, b.nMaterial, "pBlock->nMaterial", "gravik::BlockDeserialize,1101")) return false;
    if (b.nMaterial >= qmg.materials.size()) {
        Log("Terrain| Incorrect material (%s)", "gravik::BlockDeserialize,1104");
        return false;
    }
    if (!Take(r, b.subBlocks.minXZ, "pBlock->subBlocks.minXZ", "gravik::BlockDeserialize,1107") ||
        !Take(r, b.subBlocks.sizeXZ, "pBlock->subBlocks.sizeXZ", "gravik::BlockDeserialize,1108") ||
        !Take(r, b.cornerHeights, "pBlock->cornerHeights", "gravik::BlockDeserialize,1109") ||
        !Take(r, b.minY, "pBlock->minY", "gravik::BlockDeserialize,1110") ||
        !Take(r, b.maxY, "pBlock->maxY", "gravik::BlockDeserialize,1111"))
        return false;
    if (!BlockIsSound(b, place)) return false;
    // The block map is read texel by texel below: it must be what it claims.
    if (!TakeTexture(r, b.heightmap, "Terrain| Cant load heightmap. (%s)", "gravik::BlockDeserialize,1114"))
        return false;
    if (!b.heightmap->IsPlain(BLOCK_SAMPLES, BLOCK_SAMPLES)) {
        b.heightmap.reset();
        Log("Terrain| Cant load heightmap. (%s)", "gravik::BlockDeserialize,1114");
        return false;
    }
    if (!Take(r, b.nOverlay, "pBlock->nOverlay", "gravik::BlockDeserialize,1120")) return false;
    // The overlay coordinates and map are in the buffer only when the block has an overlay;
    // reading them otherwise would shift every later field.
    if (b.nOverlay != NO_OVERLAY) {
        if (b.nOverlay >= qmg.overlays.size()) {
            Log("Terrain| Incorrect overlay (%s)", "gravik::BlockDeserialize,1123");
            return false;
        }
        if (!Take(r, b.tcOverlayData, "pBlock->tcOverlayData", "gravik::BlockDeserialize,1126")) return false;
        if (!TakeTexture(r, b.overlayTexture, "Terrain| Cant load overlay texture (%s)",
                         "gravik::BlockDeserialize,1128"))
            return false;
        if (!b.overlayTexture->IsPlain(OVERLAY_MAP_SIZE, OVERLAY_MAP_SIZE)) {
            b.overlayTexture.reset();
            Log("Terrain| Cant load overlay texture (%s)", "gravik::BlockDeserialize,1128");
            return false;
        }
    }
    // The overlay texture has to be loaded by now, since CopyBlockMap also takes the overlay mask
    // from it. BuildHeights then needs the copied block map and the corner heights read above.
    b.CopyBlockMap();
    b.BuildHeights();
    if (!g_VertexTextureFetch) b.CreateGridVertexBuffer(GetDevice());

    if (!TakeTexture(r, b.texLightMapNight1, "Terrain| Cant load texLightMapNight1 (%s)",
                     "gravik::BlockDeserialize,1152") ||
        !TakeTexture(r, b.texLightMapNight2, "Terrain| Cant load texLightMapNight2 (%s)",
                     "gravik::BlockDeserialize,1155") ||
        !TakeTexture(r, b.texLightMapDay1, "Terrain| Cant load texLightMapDay1 (%s)",
                     "gravik::BlockDeserialize,1158") ||
        !TakeTexture(r, b.texLightMapDay2, "Terrain| Cant load texLightMapDay2 (%s)",
                     "gravik::BlockDeserialize,1161"))
        return false;

    uint32_t numInstances = 0;
    if (!TakeCount(r, numInstances, sizeof(uint32_t), "numInstances", "gravik::BlockDeserialize,1165")) return false;
    b.plants.reserve(numInstances);
    for (uint32_t i = 0; i < numInstances; ++i) {
        uint32_t plantIndex = 0;
        if (!Take(r, plantIndex, "plantIndex", "gravik::BlockDeserialize,1169")) return false;
        TERRAIN_PLANT* plant = qmg.GetPlant(plantIndex);
        if (!plant) {
            Log("Terrain| Incorrect plant index %d (%s)", int(plantIndex), "gravik::BlockDeserialize,1172");
            return false;
        }
        // The block keeps pointers to the level's plants, not indices; BlockSerialize asks the
        // owner to turn them back into indices.
        b.plants.push_back(plant);
    }

    uint32_t numSegments = 0;
    // 6 is the encoded size of one segment record. It serves only to bound the count and has to
    // follow any change to the three fields read below.
    if (!TakeCount(r, numSegments, 6, "numSplineSegments", "gravik::BlockDeserialize,1180")) return false;
    b.splineSegments.reserve(numSegments);
    for (uint32_t i = 0; i < numSegments; ++i) {
        SPLINE_SEGMENT s{};
        if (!Take(r, s.nConfromMeshType, "nConfromMeshType", "gravik::BlockDeserialize,1184")) return false;
        // The mesh type is checked first because it picks the geometry overlay whose curve count
        // bounds the curve index.
        if (s.nConfromMeshType >= qmg.geomOverlays.size()) {
            Log("Terrain| Incorrect conform curve segment mesh type %d.", int(s.nConfromMeshType));
            return false;
        }
        if (!Take(r, s.nCurveIndex, "segment.nCurveIndex", "gravik::BlockDeserialize,1189")) return false;
        if (s.nCurveIndex >= qmg.geomOverlays[s.nConfromMeshType]->GetCurveCount()) {
            Log("Terrain| Incorrect conform mesh %d segment curve index %d", int(s.nConfromMeshType),
                int(s.nCurveIndex));
            return false;
        }
        if (!Take(r, s.nSegment, "segment.nSegment", "gravik::BlockDeserialize,1195")) return false;
        b.splineSegments.push_back(s);
    }

    uint32_t numGrassChunks = 0;
    // 70 is the encoded size of one chunk record: the brand, the first instance and the array of
    // instance counts.
    if (!TakeCount(r, numGrassChunks, 70, "pBlock->numGrassChunks", "gravik::BlockDeserialize,1201")) return false;
    b.grassChunks.reserve(numGrassChunks);
    for (uint32_t i = 0; i < numGrassChunks; ++i) {
        GRASS_CHUNK g{};
        if (!Take(r, g.nBrand, "grassChunk.nBrand", "gravik::BlockDeserialize,1205") ||
            !Take(r, g.nFirstInstance, "grassChunk.nFirstInstance", "gravik::BlockDeserialize,1206") ||
            !Take(r, g.numInstances, "grassChunk.numInstances sizeof(grassChunk.numInstances) bytes",
                  "gravik::BlockDeserialize,1207"))
            return false;
        // The chunk's instances are drawn from its brand's buffer: all of them must lie in it.
        if (g.nBrand >= qmg.grassBrands.size()) {
            Log("Terrain| Incorrect grass brand %d (%s)", int(g.nBrand), "gravik::BlockDeserialize,1211");
            return false;
        }
        // `end` is one past the last instance, summed in 64 bits so that large counts can't wrap
        // below the limit. A chunk starting at 100 whose counts add up to 50 needs a brand with at
        // least 150 instances.
        uint64_t end = g.nFirstInstance;
        for (uint32_t n : g.numInstances) end += n;
        if (end > qmg.grassBrands[g.nBrand]->GetInstanceCount()) {
            Log("Terrain| Incorrect grass instances %u..%llu of %u (%s)", g.nFirstInstance, (unsigned long long)end,
                qmg.grassBrands[g.nBrand]->GetInstanceCount(), "gravik::BlockDeserialize,1217");
            return false;
        }
        b.grassChunks.push_back(g);
    }
    return true;
}

bool PutTexture(std::vector<uint8_t>& out, const CHUNK_TEXTURE* texture, const char* message) {
    if (TextureSerialize(texture, out)) return true;
    Log("%s", message);
    return false;
}

}  // namespace

TERRAIN_BLOCK::~TERRAIN_BLOCK() {
    DestroyPhysics();  // the body reads the arrays below
    if (gridVertexBuffer) gridVertexBuffer->Release();
}

// Returns true at once when the buffer exists, without refilling it. To show changed heights the
// old buffer must first be released and set to null, as MakeFlatFallback does.
bool TERRAIN_BLOCK::CreateGridVertexBuffer(pg::Device* device) {
    if (gridVertexBuffer || !device) return gridVertexBuffer != nullptr;
    constexpr uint32_t kBytes = BLOCK_SAMPLE_COUNT * 3 * sizeof(float);
    if (pg::Failed(device->CreateVertexBuffer(kBytes, pg::USAGE_WRITEONLY, pg::POOL_MANAGED, &gridVertexBuffer)))
        return false;
    void* data = nullptr;
    if (pg::Failed(gridVertexBuffer->Lock(0, 0, &data, 0)) || !data) {
        // Releasing and clearing the pointer lets a later call try again and keeps the destructor
        // from releasing the buffer twice.
        gridVertexBuffer->Release();
        gridVertexBuffer = nullptr;
        return false;
    }
    float* v = static_cast<float*>(data);
    // Here z runs fastest, so sample (x, z) is vertex x * BLOCK_SAMPLES + z, the opposite of the
    // heights array, where x does. Index buffers for this grid depend on that order. The first two
    // floats run from 0 to 1 across the block; the third is the height in world units.
    for (int x = 0; x < BLOCK_SAMPLES; ++x)
        for (int z = 0; z < BLOCK_SAMPLES; ++z, v += 3) {
            v[0] = x / 24.0f;
            v[1] = z / 24.0f;
            v[2] = Sample(x, z);
        }
    gridVertexBuffer->Unlock();
    return true;
}

void TERRAIN_BLOCK::CopyBlockMap() {
    if (heightmap && heightmap->IsPlain(BLOCK_SAMPLES, BLOCK_SAMPLES))
        std::memcpy(blockMap.data(), heightmap->image.data[0].data(), blockMap.size());
    else
        blockMap.fill(0);
    subBlocks.cells.fill(0);
    subBlocks.numX = subBlocks.numZ = 4;
    // A quarter of the block's side, for the 4 by 4 sub-blocks. The level's block size is
    // preferred; the block's own side serves only when it has no owner.
    subBlocks.cellSize = (owner ? owner->blocks.blockSize : subBlocks.sizeXZ[0]) * 0.25f;
    // Cleared first, so a block without a usable overlay map has an empty mask. Otherwise the mask
    // takes the third byte of each four-byte texel.
    overlayMask.fill(0);
    if (nOverlay != NO_OVERLAY && overlayTexture && overlayTexture->IsPlain(OVERLAY_MAP_SIZE, OVERLAY_MAP_SIZE)) {
        const std::vector<uint8_t>& texels = overlayTexture->image.data[0];
        for (size_t i = 0; i < overlayMask.size(); ++i) overlayMask[i] = texels[i * 4 + 2];
    }
}

// The stored map holds only the rise above the bilinear surface through the corners, so no sample
// lies below that surface. Red 255 adds the full 16 units and red 51 adds 3.2, which makes one
// step of the byte about 0.06 units.
void TERRAIN_BLOCK::BuildHeights() {
    for (int z = 0; z < BLOCK_SAMPLES; ++z)
        for (int x = 0; x < BLOCK_SAMPLES; ++x) {
            const float red = blockMap[CHUNK_TEXTURE::TexelOffset(x, z, BLOCK_SAMPLES) + 2];
            heights[size_t(x + z * BLOCK_SAMPLES)] =
                Bilinear(cornerHeights, x / 24.0f, z / 24.0f) + red / 255.0f * 16.0f;
        }
}

void TERRAIN_BLOCK::MakeFlatFallback() {
    bValid = false;
    bDirty = false;
    // Decoding may have made the buffer before a later field was refused; it would hold the old
    // heights.
    if (gridVertexBuffer) gridVertexBuffer->Release();
    gridVertexBuffer = nullptr;
    for (float& c : cornerHeights)
        if (!std::isfinite(c)) c = 0;
    // With an empty block map the surface stays between its corners, so they alone give the height
    // range.
    minY = std::fmin(std::fmin(cornerHeights[0], cornerHeights[1]), std::fmin(cornerHeights[2], cornerHeights[3]));
    maxY = std::fmax(std::fmax(cornerHeights[0], cornerHeights[1]), std::fmax(cornerHeights[2], cornerHeights[3]));
    nOverlay = NO_OVERLAY;
    overlayTexture.reset();
    heightmap.reset();
    texLightMapNight1.reset();
    texLightMapNight2.reset();
    texLightMapDay1.reset();
    texLightMapDay2.reset();
    plants.clear();
    splineSegments.clear();
    grassChunks.clear();
    CopyBlockMap();
    BuildHeights();
}

// Texel centres lie at (i + 0.5) / BLOCK_SAMPLES, so the half is taken off before splitting into
// cell and fraction. With 25 samples, u = 0.41 gives 10.25, which is a quarter before the centre
// of texel 10: cell 9, fraction 0.75.
CELL_AND_FRACTION GetCellAndFraction(float u, float v) {
    int cell[2];
    float f[2];
    const float t[2] = {u, v};
    for (int axis = 0; axis < 2; ++axis) {
        const float s = std::fmax(0.0f, t[axis] * BLOCK_SAMPLES);
        int c = int(s);
        float fr = s - (float(c) + 0.5f);
        if (fr < 0) {
            // Left of the first texel centre there is nothing to blend with, so the first sample
            // holds.
            if (c == 0) {
                fr = 0;
            } else {
                --c;
                fr += 1;
            }
        }
        // The cell is held one short of the last sample so that cell + 1 can be read too. At u = 1
        // the result is cell 23 with fraction 1, which is sample 24 itself.
        if (c + 1 > BLOCK_SAMPLES - 1) {
            c = BLOCK_SAMPLES - 2;
            fr = 1;
        }
        cell[axis] = c;
        f[axis] = fr;
    }
    return {cell[0], cell[1], f[0], f[1]};
}

// The samples sit on the block's edges, so the coordinates cover half a step more on either side
// to put each sample on a texel centre. With a side of 48 the step is 2 and the span 50: the near
// edge gives 1 / 50 = 0.02, the centre of the first of 25 texels. Points outside the block clamp
// to its border.
pm::Vec2 TERRAIN_BLOCK::GetTexCoords(float x, float z) const {
    const float step = Size() / 24.0f;
    const float span = Size() + step;
    auto coord = [&](float p, float min) { return std::clamp((p - (min - step / 2)) / span, 0.0f, 1.0f); };
    return {coord(x, MinX()), coord(z, MinZ())};
}

float TERRAIN_BLOCK::GetHeight(float x, float z, float* rutDepth) const {
    const pm::Vec2 uv = GetTexCoords(x, z);
    const CELL_AND_FRACTION c = GetCellAndFraction(uv.x, uv.y);
    auto mix = [&](auto&& at) {
        return at(c.cellX, c.cellZ) * (1 - c.fx) * (1 - c.fz) + at(c.cellX + 1, c.cellZ) * c.fx * (1 - c.fz) +
               at(c.cellX, c.cellZ + 1) * (1 - c.fx) * c.fz + at(c.cellX + 1, c.cellZ + 1) * c.fx * c.fz;
    };
    // Ruts share the cell and weights of the height, but their rows are as wide as the mud map,
    // hence the separate stride. A byte of 255 means a depth of 2 units; without a rut map the
    // depth is 0.
    if (rutDepth) {
        int stride = 0;
        const uint8_t* ruts = RutBytes(&stride);
        *rutDepth = ruts ? mix([&](int sx, int sz) { return ruts[size_t(sx) + size_t(sz) * size_t(stride)] / 255.0f * 2.0f; })
                         : 0.0f;
    }
    return mix([&](int sx, int sz) { return Sample(sx, sz); });
}

// Gives a map only when it covers the whole sample grid and its storage matches its claimed size,
// so callers may index any sample with the returned stride. Otherwise the result is null and the
// stride 0. The bytes belong to the mud object and are writable despite the const method.
uint8_t* TERRAIN_BLOCK::RutBytes(int* stride) const {
    const bool hasRuts = mud && mud->width >= BLOCK_SAMPLES && mud->height >= BLOCK_SAMPLES &&
                         mud->extrudeMap.size() >= size_t(mud->width) * size_t(mud->height);
    if (stride) *stride = hasRuts ? mud->width : 0;
    return hasRuts ? mud->extrudeMap.data() : nullptr;
}

uint32_t TERRAIN_BLOCK::GridKey() const {
    if (!owner) return MakeBlockKey(0, 0);
    // The centre is looked up rather than the corner, because a corner lies on the border between
    // blocks, where rounding could pick the neighbour.
    const float centre[2] = {MinX() + Size() * 0.5f, MinZ() + subBlocks.sizeXZ[1] * 0.5f};
    int x = 0, z = 0;
    owner->blocks.GetBlockIndex(centre, x, z, true);
    return MakeBlockKey(uint32_t(x), uint32_t(z));
}

// Takes central differences at one whole sample, without blending between samples. They span two
// steps but are divided by one, which is why y is 2: with step 2 and a rise of 4 across the two,
// the vector is (-2, 2, 0), a 45 degree slope.
pm::Vec3 TERRAIN_BLOCK::GetNormal(float x, float z) const {
    const pm::Vec2 uv = GetTexCoords(x, z);
    // Keeps both neighbours of the sample inside the grid; along the border the normal comes from
    // one sample further in.
    const int sx = std::clamp(int(uv.x * 24), 1, 23);
    const int sz = std::clamp(int(uv.y * 24), 1, 23);
    const float step = Size() / 24.0f;
    pm::Vec3 n((Sample(sx - 1, sz) - Sample(sx + 1, sz)) / step, 2.0f,
               (Sample(sx, sz - 1) - Sample(sx, sz + 1)) / step);
    return pm::Vec3Normalize(n);
}

// Walks the samples under the ray and stops at the first whose ground reaches it. `distance` is
// the limit on entry and is changed only on a hit; it is measured along `direction`, which should
// have unit length. `startBelow` is only ever set to true, so the caller must clear it beforehand.
bool TERRAIN_BLOCK::RayCast(const pm::Vec3& origin, const pm::Vec3& direction, float& distance,
                            bool* startBelow) const {
    const float c = Size() / 24.0f;
    pm::Vec2 start(origin.x, origin.z);
    const pm::Vec2 dirXZ = pm::Vec2Normalize(pm::Vec2(direction.x, direction.z));
    const float inset = 0.0001f * c;
    const pm::Vec2 lo(MinX() + inset, MinZ() + inset), hi(MinX() + Size() - inset, MinZ() + Size() - inset);
    if (!ClipSegmentToGrid(start, dirXZ, lo, hi)) return false;
    // Samples are points, so the ray may pass up to half a cell's diagonal (0.708 of the spacing)
    // from one. The sign follows the ray so that its lower height in that reach is compared: with
    // spacing 2 and direction.y -0.5, the ground needs to reach only 0.708 below the ray's height
    // at the sample.
    const float tol = direction.y > 0 ? -0.708f * c : 0.708f * c;
    // Slightly more than the block's diagonal, so the walk crosses the block from any entry point.
    const float walk = 1.42f * Size();
    const pm::Vec2 end(start.x + dirXZ.x * walk, start.y + dirXZ.y * walk);
    auto cells = [&](const pm::Vec2& p) { return pm::Vec2((p.x - MinX()) / c - 0.5f, (p.y - MinZ()) / c - 0.5f); };
    GRID_LINE_WALKER walker(cells(start), cells(end));
    int32_t x = 0, z = 0;
    bool first = true;
    while (walker.Next(x, z)) {
        if (x < 0 || z < 0 || x > 24 || z > 24) return false;
        const float h = Sample(x, z);
        if (first) {
            first = false;
            // An origin lower than the first sample walked is reported apart from a plain miss,
            // and no hit is looked for.
            if (origin.y < h) {
                if (startBelow) *startBelow = true;
                return false;
            }
        }
        const pm::Vec3 sample(MinX() + float(x) * c, h, MinZ() + float(z) * c);
        const float s = pm::Vec3Dot(direction, sample - origin);
        // Negated so that a NaN distance ends the walk as well.
        if (!(s < distance)) return false;
        if (h >= origin.y + (s + tol) * direction.y) {
            distance = s;
            return true;
        }
    }
    return false;
}

AABB TERRAIN_BLOCK::GetAabb() const {
    return AABB(pm::Vec3(MinX(), minY, MinZ()), pm::Vec3(MinX() + Size(), maxY, MinZ() + subBlocks.sizeXZ[1]));
}

// Yields 255 for the nearest sub-blocks and one less per 1.5 sub-block sides of view depth; 0
// marks those beyond the limit or behind the camera. With a side of 8 a level covers 12 units, so
// depth 30 gives 253. Depth is measured along the view direction, not as distance from the eye.
// The reference height is a third of the way up the block's range.
uint8_t TERRAIN_BLOCK::ComputeSubBlockLod(const CAMERA& camera, int sx, int sz, float maxDistance) const {
    const pm::Vec3 centre(MinX() + (float(sx) + 0.5f) * subBlocks.cellSize, (2 * minY + maxY) / 3,
                          MinZ() + (float(sz) + 0.5f) * subBlocks.cellSize);
    const pm::Vec3 forward(camera.m_View._13, camera.m_View._23, camera.m_View._33);
    const float depth = pm::Vec3Dot(centre - camera.GetEye(), forward);
    if (depth > maxDistance) return 0;
    const float t = std::trunc(depth / (1.5f * subBlocks.cellSize));
    return (t >= 0 && t < 255) ? uint8_t(255 - int(t)) : 0;
}

// Sets a bit for each side whose neighbour is drawn and coarser: 1 left, 2 right, 4 down, 8 up.
// The four arguments are the levels across the block's border and count only for sub-blocks on
// that side. An own level of 254 with 251 left, 255 right, 0 down and 252 up gives 1 + 8 = 9.
uint8_t TERRAIN_BLOCK::GetSubBlockNeighbourMask(int sx, int sz, uint8_t left, uint8_t right, uint8_t down,
                                                uint8_t up) const {
    // The levels 253 to 255 count as the same detail, so no side between them is marked.
    auto level = [](uint8_t b) { return std::min<int>(b, 253); };
    auto at = [&](int x, int z, uint8_t beyond) {
        return (x < 0 || z < 0 || x > 3 || z > 3) ? level(beyond) : level(SubBlockLod(x, z));
    };
    const int m = level(SubBlockLod(sx, sz));
    const int n[4] = {at(sx - 1, sz, left), at(sx + 1, sz, right), at(sx, sz - 1, down), at(sx, sz + 1, up)};
    uint8_t mask = 0;
    for (int bit = 0; bit < 4; ++bit)
        if (n[bit] > 0 && n[bit] < m) mask |= uint8_t(1 << bit);
    return mask;
}

// Any block already in the slot is replaced. False means the slot now holds the fallback, not that
// it is empty; the encoded buffer stays as it was either way.
bool BlockDeserialize(BLOCK_RESOURCE& slot, QMG_FILE& qmg) {
    slot.pBlock = std::make_unique<TERRAIN_BLOCK>(&qmg);
    TERRAIN_BLOCK& block = *slot.pBlock;
    BYTE_READER reader{slot.pBuffer.data(), slot.pBuffer.size(), 0};
    GRID_PLACE place{};
    const bool inGrid = PlaceInGrid(slot, qmg.blocks, place);
    if (DecodeBlock(block, reader, qmg, inGrid ? &place : nullptr)) return true;
    // The block's place comes from the grid, whatever the buffer said.
    if (inGrid) {
        block.subBlocks.minXZ[0] = place.minXZ[0];
        block.subBlocks.minXZ[1] = place.minXZ[1];
        block.subBlocks.sizeXZ[0] = block.subBlocks.sizeXZ[1] = place.size;
    }
    block.MakeFlatFallback();
    // Made only now, after the fallback has settled the heights it copies.
    if (!g_VertexTextureFetch) block.CreateGridVertexBuffer(GetDevice());
    return false;
}

// Encodes into a separate buffer, so every early return leaves the slot's bytes and the dirty flag
// untouched. Heights, overlay mask and sub-block data are left out, since decoding derives them
// again.
bool BlockSerialize(BLOCK_RESOURCE& slot) {
    const TERRAIN_BLOCK* b = slot.pBlock.get();
    if (!b || !b->bValid) return false;
    std::vector<uint8_t> out;
    out.reserve(slot.pBuffer.size() ? slot.pBuffer.size() : 4096);
    AppendValue(out, b->nMaterial);
    AppendValue(out, b->subBlocks.minXZ);
    AppendValue(out, b->subBlocks.sizeXZ);
    AppendValue(out, b->cornerHeights);
    AppendValue(out, b->minY);
    AppendValue(out, b->maxY);
    // A texture that cannot be encoded would leave a buffer the decoder
    // refuses: the slot keeps its old one instead.
    if (!PutTexture(out, b->heightmap.get(), "Terrain| Cant save blockmap")) return false;
    AppendValue(out, b->nOverlay);
    if (b->nOverlay != NO_OVERLAY) {
        AppendValue(out, b->tcOverlayData);
        if (!PutTexture(out, b->overlayTexture.get(), "Terrain| Cant save overlay map")) return false;
    }
    if (!PutTexture(out, b->texLightMapNight1.get(), "Terrain| Cant save texLightMapNight1") ||
        !PutTexture(out, b->texLightMapNight2.get(), "Terrain| Cant save texLightMapNight2") ||
        !PutTexture(out, b->texLightMapDay1.get(), "Terrain| Cant save texLightMapDay1") ||
        !PutTexture(out, b->texLightMapDay2.get(), "Terrain| Cant save texLightMapDay2"))
        return false;
    AppendValue(out, uint32_t(b->plants.size()));
    for (const TERRAIN_PLANT* plant : b->plants) {
        // A block without an owner has no plant table, so it can be saved only when it has no
        // plants.
        const uint32_t index = b->owner ? b->owner->GetPlantIndex(plant) : 0xFFFFFFFFu;
        if (index == 0xFFFFFFFFu) {
            Log("Terrain| Cant save plant index (%s)", "gravik::BlockSerialize,1290");
            return false;
        }
        AppendValue(out, index);
    }
    AppendValue(out, uint32_t(b->splineSegments.size()));
    for (const SPLINE_SEGMENT& s : b->splineSegments) {
        AppendValue(out, s.nConfromMeshType);
        AppendValue(out, s.nCurveIndex);
        AppendValue(out, s.nSegment);
    }
    AppendValue(out, uint32_t(b->grassChunks.size()));
    for (const GRASS_CHUNK& g : b->grassChunks) {
        AppendValue(out, g.nBrand);
        AppendValue(out, g.nFirstInstance);
        AppendValue(out, g.numInstances);
    }
    // Reached only once everything is encoded: the new bytes and their size replace the old
    // together, and the block no longer counts as changed.
    slot.pBuffer = std::move(out);
    slot.dwBufferSize = uint32_t(slot.pBuffer.size());
    slot.pBlock->bDirty = false;
    return true;
}

}  // namespace gravik
