/*
 * Builds terrain levels in memory with fixed contents, so a test knows the values it should find
 * again. The small level is filled from the shared tables down: brands, overlays and plants come
 * first, then the blocks that refer to them, and last the partition's cells, objects and light.
 * The flat variant makes just the blocks. Blocks are put into their slots decoded, and encoding
 * one is a separate, later step.
 */
#include "tests/terrain/level_builder.h"

#include <algorithm>
#include <cstring>

#include "engine/curve.h"
#include "render/light.h"

namespace qmtest {

using namespace gravik;

// Byte i is i * 7 + seed * 31, cut to eight bits: seed 1 starts 31, 38, 45, and the pattern
// repeats after 256 bytes. Two different seeds differ in every byte.
std::unique_ptr<CHUNK_TEXTURE> PlainTexture(uint32_t width, uint32_t height, uint8_t seed) {
    pg::Image img;
    img.format = pg::FMT_A8R8G8B8;
    img.width = width;
    img.height = height;
    img.Allocate();
    std::vector<uint8_t>& texels = img.data[0];
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint8_t(i * 7 + seed * 31);
    return std::make_unique<CHUNK_TEXTURE>(std::move(img));
}

namespace {

void FillBlock(QMG_FILE& qmg, TERRAIN_BLOCK& b, uint32_t x, uint32_t z) {
    // Where the grid of BuildSmallLevel puts the block: its corner is (-64, 0).
    b.subBlocks.minXZ[0] = -64.0f + x * 64.0f;
    b.subBlocks.minXZ[1] = z * 64.0f;
    b.subBlocks.sizeXZ[0] = b.subBlocks.sizeXZ[1] = 64.0f;
    const float corners[4] = {1.0f + x, 2.0f + x, 3.0f + z, 4.0f + z};
    std::memcpy(b.cornerHeights, corners, sizeof(corners));
    // In the default 2 x 2 grid the seeds are 0, 1, 5 and 6, so no two blocks share a heightmap.
    b.heightmap = PlainTexture(25, 25, uint8_t(x * 5 + z));
    b.texLightMapNight1 = PlainTexture(4, 4, 1);
    b.texLightMapNight2 = PlainTexture(4, 4, 2);
    b.texLightMapDay1 = PlainTexture(4, 4, 3);
    b.texLightMapDay2 = PlainTexture(4, 4, 4);
    if (x == 0 && z == 0) {
        b.nOverlay = 0;
        const float tc[4] = {0.5f, 0.25f, 0.125f, 2.0f};
        std::memcpy(b.tcOverlayData, tc, sizeof(tc));
        b.overlayTexture = PlainTexture(16, 16, 9);
        // Plants 0 and 2 must exist by now, which is why BuildSmallLevel fills its plant chunk
        // before the blocks.
        b.plants = {qmg.GetPlant(0), qmg.GetPlant(2)};
        b.splineSegments.push_back({0, 0, 1});
        GRASS_CHUNK g{};
        g.nBrand = 0;
        // With one tuft in each of the sixteen counts, the chunk covers tufts 4 to 19 of the
        // brand's 32; a start other than 0 lets a lost offset show.
        g.nFirstInstance = 4;
        for (uint32_t& n : g.numInstances) n = 1;
        b.grassChunks.push_back(g);
    }
    b.CopyBlockMap();
    b.BuildHeights();
    b.minY = 1;
    b.maxY = 20;
}

}  // namespace

void BuildSmallLevel(QMG_FILE& qmg, TERRAIN_PARTITION& partition, uint32_t countX, uint32_t countZ) {
    QMG_BLOCKS& grid = qmg.blocks;
    grid.blockSize = 64;
    grid.sizeXZ[0] = 64.0f * countX;
    grid.sizeXZ[1] = 64.0f * countZ;
    grid.minXZ[0] = -64;
    grid.minXZ[1] = 0;
    grid.CreateSlots(countX, countZ);

    qmg.materials.resize(1);
    qmg.materials[0].grass.name = "grass";
    qmg.materials[0].dirt.name = "dirt";
    qmg.overlays.resize(1);
    qmg.overlays[0].type.name = "dirt_road";
    qmg.overlays[0].ApplyBuiltIn();
    qmg.baseTexture = PlainTexture(4, 4, 7);

    auto grass = std::make_unique<TERRAIN_GRASS_BRAND>();
    grass->alias = "tufts";
    // Four bytes a tuft, counting up from 0, so tuft n starts with the byte 4n and tuft 31 ends
    // with 127.
    for (int i = 0; i < 32 * 4; ++i) grass->instances.push_back(uint8_t(i));
    qmg.grassBrands.push_back(std::move(grass));
    auto plant = std::make_unique<TERRAIN_PLANTS_BRAND>();
    plant->alias = "pine";
    qmg.plantBrands.push_back(std::move(plant));

    auto overlay = std::make_unique<TERRAIN_GEOM_OVERLAY>();
    overlay->alias = "fence";
    auto* curve = new CURVE_2D;
    curve->nType = CURVE_LINE;
    curve->m_lineStart = {pm::Vec2(0, 0), 0};
    curve->m_lineEnd = {pm::Vec2(30, 10), 31.6f};
    curve->m_length = 31.6f;
    overlay->AddCurve(curve);
    // Gives up the reference held here once the overlay has the curve, so curve must not be used
    // below.
    curve->Release();
    qmg.geomOverlays.push_back(std::move(overlay));

    qmg.plantChunks.resize(1);
    TERRAIN_PLANTS_CHUNK& chunk = qmg.plantChunks[0];
    chunk.numInstances = 3;
    for (uint32_t i = 0; i < 3; ++i) {
        TERRAIN_PLANT& p = chunk.pInstances[i];
        p.brand = 0;
        // The plants stand at x -50, -45 and -40 and z 10, 11 and 12, all inside block (0, 0),
        // which spans x -64 to 0 and z 0 to 64.
        p.staticInstance = {{-50.0f + i * 5, 2.0f, 10.0f + i}, 0x80FF8080u + i, {60, 70, 80}, uint8_t(i * 40)};
    }

    for (uint32_t x = 0; x < countX; ++x)
        for (uint32_t z = 0; z < countZ; ++z) {
            BLOCK_RESOURCE* slot = grid.GetSlot(MakeBlockKey(x, z));
            slot->pBlock = std::make_unique<TERRAIN_BLOCK>(&qmg);
            FillBlock(qmg, *slot->pBlock, x, z);
        }

    partition.CreateCells(grid);
    const char* brands[] = {"crate", "tank", "ramp"};
    for (int i = 0; i < 3; ++i) {
        auto brand = std::make_unique<TERRAIN_MODELS_BRAND>();
        brand->alias = brands[i];
        const float box[6] = {-1, 0, -1, 1, 2.0f + i, 1};
        std::memcpy(brand->aabbLocal, box, sizeof(box));
        partition.modelBrands.push_back(std::move(brand));
    }
    auto* truck = new GLOBAL_TRUCK_DATA;
    truck->szTemplate = "hauler";
    truck->addons.push_back({"crane", "frame_rear", pm::MatrixIdentity()});
    truck->szName = "first";
    // The matrix's fourth row is the translation, which puts the truck at x -30, z 20 in block (0,
    // 0); the model below, at x 10, z 30, falls in the next column, block (1, 0).
    truck->tmStored._41 = -30;
    truck->tmStored._43 = 20;
    auto* river = new GLOBAL_RIVER_DATA;
    river->desc.szMaterial = "brook";
    river->desc.curveNodes = {pm::Vec3(-60, 0, 5), pm::Vec3(-20, -1, 40)};
    river->desc.riverWidths = {4, 6};
    auto* model = new GLOBAL_MODEL_DATA;
    model->nModelBrand = 2;
    model->tmStored._41 = 10;
    model->tmStored._43 = 30;
    auto* locator = new GLOBAL_LOCATOR_DATA;
    locator->szId = "start_first";
    locator->v = {pm::Vec2(-40, 10), pm::Vec2(-40, 20)};
    // The list's type is spelled out because the four pointers differ in type. The partition gets
    // them raw, and nothing here deletes them.
    for (GLOBAL_OBJECT_BASE* o : std::initializer_list<GLOBAL_OBJECT_BASE*>{truck, river, model, locator}) {
        partition.objects.push_back(o);
        partition.LinkObject(o, true);
    }
    auto* light = new LIGHT(pm::Color(1, 0.5f, 0.25f, 1), pm::Vec3(-10, 5, 10), pm::Vec3(0, -1, 0), 2, 15, 1, 0);
    partition.staticLights.push_back(light);
    partition.LinkStaticLight(light, true);
}

void BuildFlatBlocks(QMG_FILE& qmg, uint32_t countX, uint32_t countZ) {
    QMG_BLOCKS& g = qmg.blocks;
    g.blockSize = 64;
    g.sizeXZ[0] = 64.0f * float(countX);
    g.sizeXZ[1] = 64.0f * float(countZ);
    g.CreateSlots(countX, countZ);
    for (uint32_t x = 0; x < countX; ++x)
        for (uint32_t z = 0; z < countZ; ++z) {
            auto block = std::make_unique<TERRAIN_BLOCK>(&qmg);
            block->subBlocks.minXZ[0] = 64.0f * float(x);
            block->subBlocks.minXZ[1] = 64.0f * float(z);
            block->subBlocks.sizeXZ[0] = block->subBlocks.sizeXZ[1] = 64;
            block->heightmap = PlainTexture(25, 25, 0);
            // Even seed 0 leaves the i * 7 pattern, so the texels are zeroed to make the ground
            // level.
            std::fill(block->heightmap->image.data[0].begin(), block->heightmap->image.data[0].end(), 0);
            block->texLightMapNight1 = PlainTexture(4, 4, 1);
            block->texLightMapNight2 = PlainTexture(4, 4, 2);
            block->texLightMapDay1 = PlainTexture(4, 4, 3);
            block->texLightMapDay2 = PlainTexture(4, 4, 4);
            block->CopyBlockMap();
            block->BuildHeights();
            g.GetSlot(MakeBlockKey(x, z))->pBlock = std::move(block);
        }
}

// Encodes slot 0 only when its buffer is still empty, then returns a copy of the bytes. A grid
// without slots makes at() throw.
std::string EncodedBlock(QMG_FILE& qmg) {
    BLOCK_RESOURCE& slot = qmg.blocks.slots.at(0);
    if (slot.pBuffer.empty()) BlockSerialize(slot);
    return std::string(slot.pBuffer.begin(), slot.pBuffer.end());
}

}  // namespace qmtest
