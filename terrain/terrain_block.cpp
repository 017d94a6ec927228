#include "terrain/terrain_block.h"

#include <cmath>
#include <cstring>

#include "engine/gravik.h"
#include "engine/log.h"
#include "platform/gfx/device.h"
#include "terrain/qmg_file.h"

namespace gravik {

namespace {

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

bool TakeTexture(BYTE_READER& r, std::unique_ptr<CHUNK_TEXTURE>& texture, const char* message, const char* location) {
    texture = TextureDeserialize(r, "Terrain");
    if (texture) return true;
    Log(message, location);
    return false;
}

// A count of records of the given size that the buffer must still hold.
bool TakeCount(BYTE_READER& r, uint32_t& count, size_t recordSize, const char* field, const char* location) {
    if (!Take(r, count, field, location)) return false;
    if (uint64_t(count) * recordSize > r.Left()) {
        Log("Terrain| Cant deserialize %s. (%s)", field, location);
        return false;
    }
    return true;
}

bool DecodeBlock(TERRAIN_BLOCK& b, BYTE_READER& r, QMG_FILE& qmg) {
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
    // The block map is read texel by texel below: it must be what it claims.
    if (!TakeTexture(r, b.heightmap, "Terrain| Cant load heightmap. (%s)", "gravik::BlockDeserialize,1114"))
        return false;
    if (!b.heightmap->IsPlain(BLOCK_SAMPLES, BLOCK_SAMPLES)) {
        b.heightmap.reset();
        Log("Terrain| Cant load heightmap. (%s)", "gravik::BlockDeserialize,1114");
        return false;
    }
    if (!Take(r, b.nOverlay, "pBlock->nOverlay", "gravik::BlockDeserialize,1120")) return false;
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
        b.plants.push_back(plant);
    }

    uint32_t numSegments = 0;
    if (!TakeCount(r, numSegments, 6, "numSplineSegments", "gravik::BlockDeserialize,1180")) return false;
    b.splineSegments.reserve(numSegments);
    for (uint32_t i = 0; i < numSegments; ++i) {
        SPLINE_SEGMENT s{};
        if (!Take(r, s.nConfromMeshType, "nConfromMeshType", "gravik::BlockDeserialize,1184")) return false;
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
    if (gridVertexBuffer) gridVertexBuffer->Release();
}

bool TERRAIN_BLOCK::CreateGridVertexBuffer(pg::Device* device) {
    if (gridVertexBuffer || !device) return gridVertexBuffer != nullptr;
    constexpr uint32_t kBytes = BLOCK_SAMPLE_COUNT * 3 * sizeof(float);
    if (pg::Failed(device->CreateVertexBuffer(kBytes, pg::USAGE_WRITEONLY, pg::POOL_MANAGED, &gridVertexBuffer)))
        return false;
    void* data = nullptr;
    if (pg::Failed(gridVertexBuffer->Lock(0, 0, &data, 0)) || !data) {
        gridVertexBuffer->Release();
        gridVertexBuffer = nullptr;
        return false;
    }
    float* v = static_cast<float*>(data);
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
    subBlocks.cellSize = (owner ? owner->blocks.blockSize : subBlocks.sizeXZ[0]) * 0.25f;
    overlayMask.fill(0);
    if (nOverlay != NO_OVERLAY && overlayTexture && overlayTexture->IsPlain(OVERLAY_MAP_SIZE, OVERLAY_MAP_SIZE)) {
        const std::vector<uint8_t>& texels = overlayTexture->image.data[0];
        for (size_t i = 0; i < overlayMask.size(); ++i) overlayMask[i] = texels[i * 4 + 2];
    }
}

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
    if (gridVertexBuffer) gridVertexBuffer->Release();
    gridVertexBuffer = nullptr;
    for (float& c : cornerHeights)
        if (!std::isfinite(c)) c = 0;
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

bool BlockDeserialize(BLOCK_RESOURCE& slot, QMG_FILE& qmg) {
    slot.pBlock = std::make_unique<TERRAIN_BLOCK>(&qmg);
    TERRAIN_BLOCK& block = *slot.pBlock;
    BYTE_READER reader{slot.pBuffer.data(), slot.pBuffer.size(), 0};
    if (DecodeBlock(block, reader, qmg)) return true;
    // The block's place comes from the grid, whatever the buffer said.
    const QMG_BLOCKS& grid = qmg.blocks;
    const size_t index = size_t(&slot - grid.slots.data());
    if (index < grid.slots.size() && grid.numBlocksX) {
        block.subBlocks.minXZ[0] = grid.minXZ[0] + float(index % grid.numBlocksX) * grid.blockSize;
        block.subBlocks.minXZ[1] = grid.minXZ[1] + float(index / grid.numBlocksX) * grid.blockSize;
        block.subBlocks.sizeXZ[0] = block.subBlocks.sizeXZ[1] = grid.blockSize;
    }
    block.MakeFlatFallback();
    if (!g_VertexTextureFetch) block.CreateGridVertexBuffer(GetDevice());
    return false;
}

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
    slot.pBuffer = std::move(out);
    slot.dwBufferSize = uint32_t(slot.pBuffer.size());
    slot.pBlock->bDirty = false;
    return true;
}

}  // namespace gravik
