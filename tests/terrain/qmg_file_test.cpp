/*
 * Checks saving and loading of terrain levels, and the log lines a refused load leaves behind.
 * Most level tests start from a small level built in memory, save it to a byte string, damage or
 * extend it, and load it into a fresh QMG_FILE and TERRAIN_PARTITION. Loading a level and decoding
 * its blocks are separate steps: LoadQMGFile takes in the block bytes, and LoadBlock must decode a
 * block before GetResident can show its contents. Several tests save again and compare bytes, so
 * the format must lose nothing on the way. The last tests work on single block buffers and texture
 * chunks without a level file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "engine/curve.h"
#include "physics/physics_world.h"
#include "platform/physics/physics.h"
#include "platform/vfs/vfs.h"
#include "render/light.h"
#include "terrain/terrain.h"
#include "tests/support/stderr_capture.h"
#include "tests/terrain/level_builder.h"
#include "tests/terrain/level_file_fixture.h"

namespace fs = std::filesystem;
using namespace gravik;
using qmtest::Bytes;
using qmtest::Lines;
using qmtest::Patch;

namespace {

// Byte offsets into a saved level. The version takes bytes 0 to 3, five floats follow up to 23,
// and the material count stands at 24, so the first string starts at 28. A string is a 16-bit
// length and then its characters, which puts the first character of this one at 30. A new field in
// the header moves these offsets, and the patches below would then damage the wrong value without
// notice.
constexpr size_t kSizeX = 4, kSizeZ = 8, kBlockSize = 12, kFirstString = 28;
// A load that succeeds logs this line last, after lines about records it skipped. The path in it
// is the one the fixture loads from, so both must change together.
const std::string kLoaded = "Info,Terrain| File levels/t.qmg loaded.";
// Ends the chain of lines when an object in the partition is refused; the object's own reason
// comes first.
const std::string kPartitionFailed = "Terrain| Cant load Partition (gravik::LoadQMGFile,512)";

// The base class supplies the temporary folder and the Save and Load helpers that turn a level
// into bytes and back.
class QmgFileTest : public qmtest::LevelFileTest {
protected:
    // The small level, changed in memory before it is saved.
    std::string SavedSmallLevel(const std::function<void(QMG_FILE&, TERRAIN_PARTITION&)>& change = nullptr) {
        // Both structures live only for this call, so the result is the saved bytes alone and a
        // test can't share objects with the level it loads afterwards.
        QMG_FILE qmg;
        TERRAIN_PARTITION partition;
        qmtest::BuildSmallLevel(qmg, partition);
        // The change runs on the finished level, so it may reach existing objects by index, and
        // nothing is checked until the bytes are loaded.
        if (change) change(qmg, partition);
        return Save(qmg, partition);
    }
};

// --- the header and the records before the blocks --------------------------------

TEST_F(QmgFileTest, HeaderAndRecordChecksRefuseWithTheirLines) {
    // Saved once and copied by each case that patches bytes, so one case's damage never reaches
    // the next.
    const std::string base = SavedSmallLevel();
    ASSERT_FALSE(base.empty());
    // The chunk store holds 4096 plants: a file asking for one more, made by hand.
    Bytes many;
    // Written in the order the loader reads: version, two extents, block size, two origin floats.
    // 128 m in blocks of 64 m divides evenly, so the header passes and the load gets as far as the
    // plants.
    many.Put(QMG_FILE_VERSION).Put(128.0f).Put(128.0f).Put(64.0f).Put(0.0f).Put(0.0f);
    many.Put(uint32_t(0)).Put(uint32_t(0)).Put(uint32_t(0)).Put(uint32_t(0));
    many.Put(uint32_t(1)).Str("pine").Put(uint32_t(0)).Put(uint32_t(1)).Put(uint32_t(4097));
    // Gives 22 zero bytes for each of the 4097 plants, so that the file is refused for its count
    // and not for ending early.
    many.s.append(4097 * 22, '\0');

    struct Case {
        const char* what;
        // A function and not a string, so a level with its own change is built and saved only when
        // its case runs.
        std::function<std::string()> bytes;
        bool loads;
        // The complete log in order: an extra line fails the case just as a missing one does.
        Lines lines;
    } cases[] = {
        {"the previous version", [&] { std::string b = base; Patch(b, 0, uint32_t(20130426)); return b; }, false,
         {"Info,Terrain| Old file version (20130426), current : 20130505."}},
        {"a later version", [&] { std::string b = base; Patch(b, 0, uint32_t(20140101)); return b; }, false,
         {"Info,Terrain| Old file version (20140101), current : 20130505."}},
        {"1000 m in blocks of 64 m", [&] { std::string b = base; Patch(b, kSizeX, 1000.0f); return b; }, false,
         {"Terrain| Could not validate terrain header."}},
        {"1024 m in two blocks of 512 m",
         [&] {
             // The small level stores a grid of 2 x 2 blocks. 1024 / 512 is still 2 on both axes,
             // so the header agrees with the stored blocks and the larger level loads.
             std::string b = base;
             Patch(b, kSizeX, 1024.0f);
             Patch(b, kSizeZ, 1024.0f);
             Patch(b, kBlockSize, 512.0f);
             return b;
         },
         true, {kLoaded}},
        {"1024 m of 64 m blocks but two blocks stored",
         [&] {
             // Here 1024 / 64 asks for 16 blocks along x where two are stored. The division is
             // even, so it is the comparison with the stored count that refuses the file.
             std::string b = base;
             Patch(b, kSizeX, 1024.0f);
             return b;
         },
         false, {"Terrain| Could not validate terrain header."}},
        {"blocks of 0 m", [&] { std::string b = base; Patch(b, kBlockSize, 0.0f); return b; }, false,
         {"Terrain| Could not validate terrain header."}},
        {"blocks of -64 m", [&] { std::string b = base; Patch(b, kBlockSize, -64.0f); return b; }, false,
         {"Terrain| Could not validate terrain header."}},
        {"an extent of 0", [&] { std::string b = base; Patch(b, kSizeX, 0.0f); return b; }, false,
         {"Terrain| Could not validate terrain header."}},
        {"a string of length 0", [&] { std::string b = base; Patch(b, kFirstString, uint16_t(0)); return b; },
         false, {"Terrain| Cant read string szGrass.(PHYSFS_read fail at gravik::LoadQMGFile,357)"}},
        {"a string of length 65", [&] { std::string b = base; Patch(b, kFirstString, uint16_t(65)); return b; },
         false, {"Terrain| Cant read string szGrass.(PHYSFS_read fail at gravik::LoadQMGFile,357)"}},
        {"a string without its NUL",
         [&] { std::string b = base; b[kFirstString + 2 + 5] = 'y'; return b; }, false,
         {"Terrain| Cant read string szGrass.(PHYSFS_read fail at gravik::LoadQMGFile,357)"}},
        {"a string of length 1",
         [&] { return SavedSmallLevel([](QMG_FILE& q, TERRAIN_PARTITION&) { q.materials[0].grass.name = ""; }); },
         true, {kLoaded}},
        {"a string of length 64",
         [&] {
             // The stored length counts the closing NUL, so 63 characters give 64, the longest
             // accepted. At the other end an empty name is stored as length 1, which is why length
             // 0 is refused above.
             return SavedSmallLevel(
                 [](QMG_FILE& q, TERRAIN_PARTITION&) { q.materials[0].grass.name = std::string(63, 'g'); });
         },
         true, {kLoaded}},
        {"a material count beyond the file",
         [&] { std::string b = base; Patch(b, 24, uint32_t(0x40000000)); return b; }, false,
         {"Terrain| Cant read numMaterials.(PHYSFS_read fail at gravik::LoadQMGFile,352)"}},
        {"a plant type equal to the brand count",
         [&] {
             // Brands are counted from 0 and the level has one, so 1 is the first index out of
             // range.
             return SavedSmallLevel(
                 [](QMG_FILE& q, TERRAIN_PARTITION&) { q.plantChunks[0].pInstances[1].brand = 1; });
         },
         false, {"Terrain| Incorrect plant type 1. (gravik::LoadQMGFile,466)"}},
        {"a plant at infinity",
         [&] {
             return SavedSmallLevel([](QMG_FILE& q, TERRAIN_PARTITION&) {
                 q.plantChunks[0].pInstances[2].staticInstance.position[0] = INFINITY;
             });
         },
         false, {"Terrain| Bad plant offset, skipping. (gravik::LoadQMGFile,472)"}},
        {"4097 plants in a chunk", [&] { return many.s; }, false,
         {"Terrain| Cant load terrain map base texture",
          "Terrain| Incorrect plant chunk size 4097, at most 4096 (gravik::LoadQMGFile,453)"}},
        {"a locator without points",
         [&] {
             return SavedSmallLevel([](QMG_FILE&, TERRAIN_PARTITION& p) {
                 // The casts in these cases hold because the small level keeps one object of each
                 // type, placed in the order of the type numbers: truck 0, river 1, model 2,
                 // locator 3.
                 auto* l = static_cast<GLOBAL_LOCATOR_DATA*>(p.objects[3]);
                 l->szId = "nowhere";
                 l->v.clear();
             });
         },
         false, {"Quagmor| Cant load locator nowhere : no corners", "Terrain| Cant load 3 / 3", kPartitionFailed}},
        {"a model of a brand that is not there",
         [&] {
             return SavedSmallLevel([](QMG_FILE&, TERRAIN_PARTITION& p) {
                 // The level has three model brands, 0 to 2, so 3 is just past the end.
                 static_cast<GLOBAL_MODEL_DATA*>(p.objects[2])->nModelBrand = 3;
             });
         },
         false, {"Terrain| Incorrect model brand 3 of 3", "Terrain| Cant load 2 / 2", kPartitionFailed}},
        {"a river with fewer widths than nodes",
         [&] {
             return SavedSmallLevel([](QMG_FILE&, TERRAIN_PARTITION& p) {
                 // A river needs one width for each node; dropping the last leaves 1 width for 2
                 // nodes.
                 static_cast<GLOBAL_RIVER_DATA*>(p.objects[1])->desc.riverWidths.pop_back();
             });
         },
         false, {"Terrain| Cant load river brook : 1 widths for 2 nodes", "Terrain| Cant load 1 / 1", kPartitionFailed}},
        {"a static light of no reach",
         [&] {
             // A light with an unusable reach costs only itself: the load goes on without it and
             // still succeeds, unlike the broken objects above, which refuse the whole level.
             return SavedSmallLevel(
                 [](QMG_FILE&, TERRAIN_PARTITION& p) { p.staticLights[0]->m_distAttenEnd = std::nanf(""); });
         },
         true, {"Light| Incorrect static light reach nan, light skipped (levels/t.qmg)", kLoaded}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh structures for each case, so nothing a refused load left half filled can carry
        // over.
        QMG_FILE qmg;
        TERRAIN_PARTITION partition;
        Lines lines;
        EXPECT_EQ(Load(c.bytes(), qmg, partition, &lines), c.loads);
        EXPECT_EQ(lines, c.lines);
    }
}

// Finds where the last block's record starts by loading the intact file once, then damages that
// record. All three kinds of damage must end in the same single line.
TEST_F(QmgFileTest, ABlockRecordThatCannotBeReadFailsTheLoad) {
    const std::string base = SavedSmallLevel();
    uint32_t lastBlock = 0;
    {
        QMG_FILE qmg;
        TERRAIN_PARTITION partition;
        ASSERT_TRUE(Load(base, qmg, partition));
        // The offset points at the record's 32-bit size, with the block's bytes after it. Patching
        // at it changes the size, while cutting the file 40 bytes further on keeps the size but
        // only 36 bytes of the block.
        lastBlock = qmg.blocks.slots.back().dwFileOffset;  // block (1, 1), written last
    }
    const std::string failed = "Terrain| Cant read chunk blockRes.pBuffer.(PHYSFS_read fail at gravik::ReadQMGBlockBuffer,301)";
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"cut inside the block", base.substr(0, lastBlock + 40)},
        {"an empty block", [&] { std::string b = base; Patch(b, lastBlock, uint32_t(0)); return b; }()},
        {"a block larger than the file", [&] { std::string b = base; Patch(b, lastBlock, uint32_t(0x7FFFFFFF)); return b; }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QMG_FILE qmg;
        TERRAIN_PARTITION partition;
        Lines lines;
        EXPECT_FALSE(Load(c.bytes, qmg, partition, &lines));
        // One line and no "loaded" line: the load stops at the first block it can't read.
        EXPECT_EQ(lines, Lines{failed});
    }
}

// --- round trips ----------------------------------------------------------------

TEST_F(QmgFileTest, ASmallLevelSavedLoadedAndSavedAgainIsTheSameFile) {
    const std::string first = SavedSmallLevel();
    ASSERT_FALSE(first.empty());
    // Loaded into new structures, so the checks below see what came from the file and not what the
    // builder left in memory.
    QMG_FILE qmg;
    TERRAIN_PARTITION partition;
    ASSERT_TRUE(Load(first, qmg, partition));

    // What was read is what was built.
    ASSERT_EQ(qmg.blocks.numBlocksX, 2u);
    EXPECT_EQ(qmg.blocks.minXZ[0], -64.0f);
    EXPECT_EQ(qmg.overlays[0].heightMapName, "dirt_road__s.tga");
    EXPECT_EQ(qmg.grassBrands[0]->GetInstanceCount(), 32u);
    ASSERT_EQ(qmg.geomOverlays[0]->GetCurveCount(), 1u);
    EXPECT_EQ(qmg.geomOverlays[0]->curves[0]->m_lineEnd.pos.x, 30.0f);
    EXPECT_EQ(qmg.plantChunks[0].numInstances, 3u);
    EXPECT_EQ(qmg.plantChunks[0].pInstances[2].staticInstance.tint, 80);
    // Three plants are in use, so slot 3 is the first unused one.
    EXPECT_EQ(qmg.plantChunks[0].pInstances[3].brand, 0xFFFF);  // unused slots as a new store has them
    ASSERT_EQ(partition.objects.size(), 4u);
    // Object i has type i, which the casts by index in this test and in the header cases rely on.
    for (uint32_t type = 0; type < 4; ++type) EXPECT_EQ(partition.objects[type]->nType, type);
    auto* truck = static_cast<GLOBAL_TRUCK_DATA*>(partition.objects[0]);
    EXPECT_EQ(truck->addons.at(0).szParentFrame, "frame_rear");
    // A truck at (-30, 20) keeps 4 m around it: cells of 128 m from x = -64.
    EXPECT_EQ(truck->bounds.minX, -34.0f);
    // The cell (0, 0) spans x from -64 to 64, and all four objects are listed in it.
    EXPECT_EQ(partition.Cell({0, 0}).objects.size(), 4u);
    ASSERT_EQ(partition.staticLights.size(), 1u);
    EXPECT_EQ(partition.staticLights[0]->m_distAttenEnd, 15.0f);
    EXPECT_EQ(partition.Cell({0, 0}).lights.size(), 1u);

    // Block (0, 0) holds every kind of record a block can hold.
    ASSERT_TRUE(qmg.blocks.LoadBlock(0));
    const TERRAIN_BLOCK* block = qmg.blocks.GetResident(0);
    ASSERT_TRUE(block->bValid);
    // The file stores plants as indices; decoding turns them into pointers into the level's own
    // plant chunks, so they are compared by address.
    EXPECT_EQ(block->plants, (std::vector<TERRAIN_PLANT*>{qmg.GetPlant(0), qmg.GetPlant(2)}));
    EXPECT_EQ(block->grassChunks.at(0).nFirstInstance, 4u);
    EXPECT_EQ(block->splineSegments.at(0).nSegment, 1);
    // Texels are four bytes with red third, so red of texel 1 lies at 1 * 4 + 2 = 6.
    EXPECT_EQ(block->overlayMask[1], block->overlayTexture->image.data[0][6]);  // red of texel 1
    EXPECT_EQ(block->tcOverlayData[3], 2.0f);
    // Red of the block map carries the height above the surface between the four corners, as a
    // fraction of 16 m. At sample (24, 24) that surface is exactly corner 2, so red 0 gives the
    // corner's height and red 255 gives 16 m more.
    const float red = block->blockMap[CHUNK_TEXTURE::TexelOffset(24, 24, 25) + 2];
    EXPECT_FLOAT_EQ(block->Sample(24, 24), block->cornerHeights[2] + red / 255 * 16);

    // Block (0, 0) has been decoded by now, so this also shows that decoding a block doesn't
    // change what is saved. Comparing inside EXPECT_TRUE keeps a failure from printing two binary
    // files.
    EXPECT_TRUE(Save(qmg, partition, "again") == first);
}

// Two curves of an overlay that lie on top of each other stay two curves: a
// block names the second by its own index, and the file saves back unchanged.
TEST_F(QmgFileTest, ARepeatedConformCurveKeepsItsOwnIndex) {
    const std::string first = SavedSmallLevel([](QMG_FILE& q, TERRAIN_PARTITION&) {
        TERRAIN_GEOM_OVERLAY& overlay = *q.geomOverlays[0];
        const CURVE_2D& original = *overlay.curves[0];
        // Copied field by field into a separate object, so the two curves differ only in their
        // identity and index. A lookup that compared the shapes would find curve 0 for both.
        auto* twin = new CURVE_2D;
        twin->nType = original.nType;
        twin->m_lineStart = original.m_lineStart;
        twin->m_lineEnd = original.m_lineEnd;
        twin->m_length = original.m_length;
        EXPECT_EQ(overlay.AddCurve(twin), 1);
        // Gives up the test's own reference. The overlay keeps the curve alive, since the save
        // still has to write it.
        twin->Release();
        // The 1 is the curve index, naming the twin and not the original. Block (1, 0) had no
        // segments before, so the loaded block must hold exactly this one.
        q.blocks.GetSlot(MakeBlockKey(1, 0))->pBlock->splineSegments.push_back({0, 1, 0});
    });
    ASSERT_FALSE(first.empty());
    QMG_FILE qmg;
    TERRAIN_PARTITION partition;
    ASSERT_TRUE(Load(first, qmg, partition));
    ASSERT_EQ(qmg.geomOverlays[0]->GetCurveCount(), 2u);
    ASSERT_TRUE(qmg.blocks.LoadBlock(MakeBlockKey(1, 0)));
    const TERRAIN_BLOCK* block = qmg.blocks.GetResident(MakeBlockKey(1, 0));
    ASSERT_TRUE(block && block->bValid);
    ASSERT_EQ(block->splineSegments.size(), 1u);
    EXPECT_EQ(block->splineSegments[0].nCurveIndex, 1);
    EXPECT_TRUE(Save(qmg, partition, "again") == first);
}

TEST_F(QmgFileTest, TheDemoLevelRoundTripsAndIsAPlaceToDrive) {
    ASSERT_TRUE(vfs::Mount((fs::path(QM_RUN_DIR) / "Media.zip").c_str(), nullptr, true));
    ASSERT_TRUE(vfs::Mount((fs::path(QM_RUN_DIR) / "Media").c_str(), nullptr, true));  // the brands' class files
    vfs::File* f = vfs::OpenRead("levels/morvaska.qmg");
    ASSERT_NE(f, nullptr);
    // The untouched bytes are kept for the comparison at the end of the test.
    std::string original(size_t(vfs::Length(f)), '\0');
    ASSERT_EQ(vfs::Read(f, original.data(), original.size()), int64_t(original.size()));
    vfs::Close(f);

    QMG_FILE qmg;
    TERRAIN_PARTITION partition;
    ASSERT_TRUE(LoadQMGFile(qmg, partition, nullptr, "levels/morvaska.qmg"));
    QMG_BLOCKS& grid = qmg.blocks;
    ASSERT_EQ(grid.numBlocksX, 15u);
    ASSERT_EQ(grid.numBlocksZ, 15u);
    EXPECT_EQ(grid.blockSize, 64.0f);
    // Centred on the world's origin and all of it inside the physics world,
    // where a body past the edge stands fixed.
    for (int axis = 0; axis < 2; ++axis) {
        EXPECT_EQ(grid.sizeXZ[axis], 15 * 64.0f);
        EXPECT_EQ(grid.minXZ[axis], -grid.sizeXZ[axis] / 2);
    }
    {
        qmtest::LogCapture quiet;
        PHYSICS_WORLD physicsWorld;
        // The level runs from -480 to 480, so the physics world must reach at least 480 from its
        // centre. The z axis has the same size and needs no second check.
        EXPECT_LE(grid.minXZ[0] + grid.sizeXZ[0], physicsWorld.GetWorld()->GetInfo().broadPhaseHalfExtent);
    }

    // Start at opposite extremes, so the first height read replaces both.
    float low = 1e9f, high = -1e9f;
    int roadBlocks = 0, muddy = 0, soft = 0, spread = 0, softUnderGrass = 0;
    for (uint32_t x = 0; x < grid.numBlocksX; ++x)
        for (uint32_t z = 0; z < grid.numBlocksZ; ++z) {
            // The result isn't needed here: a block that fails to decode still becomes resident as
            // a flat one with bValid unset, and the assertion below catches that.
            grid.LoadBlock(MakeBlockKey(x, z));
            const TERRAIN_BLOCK* b = grid.GetResident(MakeBlockKey(x, z));
            ASSERT_TRUE(b && b->bValid) << x << ", " << z;
            for (float h : b->heights) {
                low = std::min(low, h);
                high = std::max(high, h);
            }
            roadBlocks += b->nOverlay == 0;
            // Mud: soft ground drawn mostly with the mud texture.
            const bool mudTexture = qmg.materials[b->nMaterial].dirt.name == "mud";
            // Counts by the bytes of each sample: 0 is softness, 1 the weight of the dirt texture,
            // 3 the mud spread. In a mud block, bytes 0 and 1 of 255 and 210 count as muddy and
            // soft; 255 and 100 count as soft and softUnderGrass; 230 and 0 count as soft alone.
            for (int i = 0; i < BLOCK_SAMPLE_COUNT; ++i) {
                const uint8_t* t = b->blockMap.data() + size_t(i) * 4;
                muddy += mudTexture && t[1] >= 200 && t[0] == 255;
                soft += t[0] > 200;
                spread += t[3] != 0;
                softUnderGrass += t[0] == 255 && t[1] < 200;
            }
            // Neighbours share their edge samples: no steps or cracks between blocks.
            // Nor seams of colour: the same textures on both sides, blended alike along the edge.
            if (x > 0) {
                // Already loaded, because x and z both count upwards and blocks stay resident.
                // Another loop order would find no neighbour here.
                const TERRAIN_BLOCK* west = grid.GetResident(MakeBlockKey(x - 1, z));
                // Column 24 of the western block and column 0 of this one are the same points on
                // the ground. Each block works out heights from its own corners and map, so they
                // are compared to within float rounding.
                for (int s = 0; s < BLOCK_SAMPLES; ++s) ASSERT_FLOAT_EQ(west->Sample(24, s), b->Sample(0, s));
                EXPECT_EQ(west->nMaterial, b->nMaterial) << x << ", " << z;
                // The blend weight is a stored byte and must match exactly. In row 2 the west
                // block's last sample is 2 * 25 + 24 = 74 and this block's first is 50.
                for (int s = 0; s < BLOCK_SAMPLES; ++s)
                    ASSERT_EQ(west->blockMap[size_t(s * 25 + 24) * 4 + 1], b->blockMap[size_t(s * 25) * 4 + 1]);
            }
            if (z > 0) {
                const TERRAIN_BLOCK* south = grid.GetResident(MakeBlockKey(x, z - 1));
                for (int s = 0; s < BLOCK_SAMPLES; ++s) ASSERT_FLOAT_EQ(south->Sample(s, 24), b->Sample(s, 0));
                EXPECT_EQ(south->nMaterial, b->nMaterial) << x << ", " << z;
                // The same along z: the last row of the southern block starts at sample 24 * 25 =
                // 600, and the first row here at 0.
                for (int s = 0; s < BLOCK_SAMPLES; ++s)
                    ASSERT_EQ(south->blockMap[size_t(24 * 25 + s) * 4 + 1], b->blockMap[size_t(s) * 4 + 1]);
            }
        }
    // Rolling hills with a valley, a road across, mud and soft ground in places.
    EXPECT_GT(high - low, 20.0f);
    EXPECT_LT(high - low, 120.0f);
    EXPECT_GE(roadBlocks, 16);
    EXPECT_GT(muddy, 200);
    EXPECT_GT(soft, 1000);
    EXPECT_EQ(spread, 0) << "mud is spread by the wheels, not by the level";
    EXPECT_EQ(softUnderGrass, 0) << "the softest ground looks like grass";

    // The props and lamps by the road are data the level keeps: nothing in
    // play is made from them yet. Checked here is that each is read into the
    // partition, listed in the cell it stands in, and stands on the ground.
    auto groundAt = [&](float x, float z) {
        float h = 0, n[3];
        const float p[3] = {x, 0, z};
        GetTerrainHeightAndNormal(p, grid, h, n);
        return h;
    };
    // Finds the very same object by its address; an equal copy in the cell's list would not count.
    auto listed = [](const auto& list, const void* item) {
        return std::find(list.begin(), list.end(), item) != list.end();
    };
    int starts = 0, models = 0;
    for (GLOBAL_OBJECT_BASE* o : partition.objects) {
        if (o->nType == GLOBAL_OBJECT_MODEL) {
            ++models;
            const auto* m = static_cast<const GLOBAL_MODEL_DATA*>(o);
            // The fourth row of the matrix holds the position: _41 is x, _42 the height and _43 z.
            // Cells are looked up by x and z only.
            const float at[2] = {m->tmStored._41, m->tmStored._43};
            // An assertion, since the index has to be valid before anything may use it to reach a
            // brand.
            ASSERT_LT(m->nModelBrand, partition.modelBrands.size());
            EXPECT_TRUE(listed(partition.Cell(partition.GetCell(at)).objects, o)) << "model " << models;
            EXPECT_NEAR(m->tmStored._42, groundAt(at[0], at[1]), 0.3f) << "model " << models;
        }
        if (o->nType != GLOBAL_OBJECT_LOCATOR) continue;
        const auto* l = static_cast<const GLOBAL_LOCATOR_DATA*>(o);
        if (l->szId == "start_first" || l->szId == "start_second") {
            ++starts;
            EXPECT_EQ(l->v.size(), 2u);
        }
    }
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(models, 16);  // three crates, a tank, two ramps, a barn, seven fence sections, two street lamps
    std::vector<std::string> brands;
    for (const auto& b : partition.modelBrands) brands.push_back(b->alias);
    // The order matters as well as the names, because models refer to their brands by index.
    EXPECT_EQ(brands, (std::vector<std::string>{"crate", "tank", "ramp", "barn", "fence", "lamp_post"}));
    ASSERT_EQ(partition.staticLights.size(), 2u);
    for (const LIGHT* light : partition.staticLights) {
        const float at[2] = {light->m_vPos.x, light->m_vPos.z};
        EXPECT_TRUE(listed(partition.Cell(partition.GetCell(at)).lights, light));
        EXPECT_NEAR(light->m_vPos.y - groundAt(at[0], at[1]), 6.0f, 0.3f);  // lamps on 6 m posts
    }

    // With no decoded blocks left, the save has to work from the stored block bytes.
    grid.UnloadAllBlocks();
    EXPECT_TRUE(Save(qmg, partition, "morvaska") == original);  // byte for byte
}

TEST_F(QmgFileTest, TheGeneratorIsReproducibleFromItsSeed) {
    // The environment variable lets the test use tools from another folder than the build's own.
    const char* tools = std::getenv("QM_TOOLS_DIR");
    if (!tools) tools = QM_BINARY_DIR;
    auto make = [&](const char* seed, const char* folder) {
        // Each run writes into a folder of its own, so the second run with seed 5 can't be
        // compared with a file the first one left there.
        const std::string cmd = std::string(tools) + "/levelgen --seed " + seed + " --blocks 2 " +
                                (dir.Path() / folder).string() + " 2>/dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return dir.Read(std::string(folder) + "/levels/morvaska.qmg");
    };
    const std::string a = make("5", "a"), b = make("5", "b"), c = make("6", "c");
    // Checked first, because two missing files would also compare equal.
    EXPECT_FALSE(a.empty());
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a != c);
    QMG_FILE qmg;
    TERRAIN_PARTITION partition;
    // Equal bytes alone don't make a level, so one result is loaded too; its two blocks along x
    // come from --blocks 2.
    EXPECT_TRUE(Load(a, qmg, partition));
    EXPECT_EQ(qmg.blocks.numBlocksX, 2u);
}

TEST_F(QmgFileTest, ASaveThatCannotOpenItsFileSaysSo) {
    QMG_FILE qmg;
    TERRAIN_PARTITION partition;
    qmtest::BuildSmallLevel(qmg, partition);
    // Neither folder is created, so there is nowhere to open the file.
    const std::string missing = (dir.Path() / "no" / "such").string();
    qmtest::LogCapture log;
    EXPECT_FALSE(SaveQMGFile("levels/t.qmg", partition, qmg, missing.c_str()));
    EXPECT_EQ(log.Lines(),
              Lines{"Terrain| Cant open file for writing cant open file 'levels/t.qmg' (gravik::SaveQMGFile,690)"});
    EXPECT_EQ(vfs::GetWriteDir(), (dir.Path() / "write").string());  // left as it was
}

// --- blocks -----------------------------------------------------------------------

TEST_F(QmgFileTest, ABlockThatFailsToDecodeStandsFlatAndKeepsItsBytes) {
    // Reaches the decoded block (0, 0), which exists while the level is still the one built in
    // memory.
    auto block0 = [](QMG_FILE& q) -> TERRAIN_BLOCK& { return *q.blocks.slots[0].pBlock; };
    struct Case {
        const char* what;
        std::function<void(QMG_FILE&)> change;
        std::string line;
        // The corners 1, 2, 3 and 4 average 2.5 at the middle. In the case with a NaN corner that
        // corner counts as 0, giving (1 + 0 + 3 + 4) / 4 = 2.
        float centre = 2.5f;  // the flat block's height at its middle
    } cases[] = {
        {"a grass brand that is not there", [](QMG_FILE& q) { q.blocks.slots[0].pBlock->grassChunks[0].nBrand = 1; },
         "Terrain| Incorrect grass brand 1 (gravik::BlockDeserialize,1211)"},
        {"grass beyond its brand's tufts",
         [](QMG_FILE& q) { q.blocks.slots[0].pBlock->grassChunks[0].nFirstInstance = 20; },
         "Terrain| Incorrect grass instances 20..36 of 32 (gravik::BlockDeserialize,1217)"},
        {"a block map of 24 x 24", [](QMG_FILE& q) { q.blocks.slots[0].pBlock->heightmap = qmtest::PlainTexture(24, 24, 1); },
         "Terrain| Cant load heightmap. (gravik::BlockDeserialize,1114)"},
        {"an overlay map of 8 x 8",
         [](QMG_FILE& q) { q.blocks.slots[0].pBlock->overlayTexture = qmtest::PlainTexture(8, 8, 1); },
         "Terrain| Cant load overlay texture (gravik::BlockDeserialize,1128)"},
        {"a plant that is not there",
         [](QMG_FILE& q) { q.plantChunks[0].numInstances = 2; },  // block (0, 0) stands on plant 2
         "Terrain| Incorrect plant index 2 (gravik::BlockDeserialize,1172)"},
        {"a curve the overlay does not have",
         [](QMG_FILE& q) { q.blocks.slots[0].pBlock->splineSegments[0].nCurveIndex = 1; },
         "Terrain| Incorrect conform mesh 0 segment curve index 1"},
        // Corners and range become the heightfield and its physics range; the origin places the block.
        {"a corner that is not a number", [&](QMG_FILE& q) { block0(q).cornerHeights[1] = std::nanf(""); },
         "Terrain| Incorrect block heights 1..20, corners 1 nan 3 4 (gravik::BlockDeserialize,1112)", 2.0f},
        {"an endless height range", [&](QMG_FILE& q) { block0(q).maxY = INFINITY; },
         "Terrain| Incorrect block heights 1..inf, corners 1 2 3 4 (gravik::BlockDeserialize,1112)"},
        {"a range upside down", [&](QMG_FILE& q) { block0(q).minY = 30; },
         "Terrain| Incorrect block heights 30..20, corners 1 2 3 4 (gravik::BlockDeserialize,1112)"},
        {"a block one grid step aside", [&](QMG_FILE& q) { block0(q).subBlocks.minXZ[0] = 0; },
         "Terrain| Incorrect block place (0, 0) size 64 x 64, the grid has (-64, 0) size 64 "
         "(gravik::BlockDeserialize,1112)"},
        {"a block of another size", [&](QMG_FILE& q) { block0(q).subBlocks.sizeXZ[1] = 1e6f; },
         "Terrain| Incorrect block place (-64, 0) size 64 x 1e+06, the grid has (-64, 0) size 64 "
         "(gravik::BlockDeserialize,1112)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QMG_FILE built;
        TERRAIN_PARTITION builtPartition;
        qmtest::BuildSmallLevel(built, builtPartition);
        // Has to come before the change: it gives each block its stored bytes while the level is
        // still sound. In the plant case block (0, 0) then drops its decoded form, so the file
        // keeps bytes that name plant 2 while the chunk holds only plants 0 and 1.
        ASSERT_TRUE(built.blocks.EncodeAll());
        c.change(built);
        // The change goes into the stored bytes; a shorter plant chunk only into the file.
        if (built.plantChunks[0].numInstances == 2)
            built.blocks.slots[0].pBlock.reset();
        else
            ASSERT_TRUE(BlockSerialize(built.blocks.slots[0]));
        const std::string bytes = Save(built, builtPartition);
        ASSERT_FALSE(bytes.empty());

        QMG_FILE qmg;
        TERRAIN_PARTITION partition;
        // The load succeeds with a broken block inside, as the contents are only examined by
        // LoadBlock. One bad block therefore doesn't cost the whole level.
        ASSERT_TRUE(Load(bytes, qmg, partition));
        // Copied before LoadBlock runs, to compare with what is stored after the failed decode.
        const std::vector<uint8_t> stored = qmg.blocks.slots[0].pBuffer;
        {
            qmtest::LogCapture log;
            EXPECT_FALSE(qmg.blocks.LoadBlock(0));
            EXPECT_EQ(log.Lines(), Lines{c.line});
        }
        const TERRAIN_BLOCK* b = qmg.blocks.GetResident(0);
        ASSERT_NE(b, nullptr);
        EXPECT_FALSE(b->bValid);
        // Level between its corners, nothing on it, at its place in the grid.
        EXPECT_EQ(b->nOverlay, NO_OVERLAY);
        EXPECT_TRUE(b->plants.empty() && b->grassChunks.empty() && b->splineSegments.empty());
        // The corners survive the failure: corner 0 is at sample (0, 0) and corner 2 at (24, 24).
        EXPECT_FLOAT_EQ(b->Sample(0, 0), 1.0f);
        EXPECT_FLOAT_EQ(b->Sample(24, 24), 3.0f);
        EXPECT_FLOAT_EQ(b->Sample(12, 12), c.centre);
        // Its range spans every height, as the heightfield takes it.
        ASSERT_TRUE(std::isfinite(b->minY) && std::isfinite(b->maxY));
        EXPECT_EQ(*std::min_element(b->heights.begin(), b->heights.end()), b->minY);
        EXPECT_EQ(*std::max_element(b->heights.begin(), b->heights.end()), b->maxY);
        // The place comes from the grid and not from the block's bytes, which in two of the cases
        // give another origin or size.
        EXPECT_EQ(b->subBlocks.minXZ[0], -64.0f);
        EXPECT_EQ(b->subBlocks.minXZ[1], 0.0f);
        EXPECT_EQ(b->subBlocks.sizeXZ[1], 64.0f);
        // Saving the level again stores the block as it came.
        ASSERT_TRUE(qmg.blocks.EncodeAll());
        // EncodeAll must pass over a block that failed to decode. Writing out its flat form would
        // replace the level's own data on the next save.
        EXPECT_EQ(qmg.blocks.slots[0].pBuffer, stored);
    }
}

// Cuts one encoded block at chosen lengths and expects the first line to name the field where the
// bytes ran out.
TEST_F(QmgFileTest, ShortBlockBuffersFailAtTheirField) {
    QMG_FILE qmg;
    TERRAIN_PARTITION partition;
    qmtest::BuildSmallLevel(qmg, partition);
    const std::string whole = qmtest::EncodedBlock(qmg);
    struct Case {
        size_t length;
        std::string line;
    } cases[] = {
        {0, "Terrain| Cant deserialize pBlock->nMaterial. (gravik::BlockDeserialize,1101)"},
        {10, "Terrain| Cant deserialize pBlock->subBlocks.sizeXZ. (gravik::BlockDeserialize,1108)"},
        {41, "Terrain| Cant deserialize bufferSize. (gravik::TextureDeserialize,412)"},
        {60, "Terrain| Cant deserialize texture (gravik::TextureDeserialize,418)"},
        // Counts are checked against what the buffer still holds before any record is read.
        {whole.size() - 2, "Terrain| Cant deserialize pBlock->numGrassChunks. (gravik::BlockDeserialize,1201)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        BLOCK_RESOURCE slot;
        slot.pBuffer.assign(whole.begin(), whole.begin() + long(c.length));
        // The size is held beside the buffer and must match it, or the decoder would be told of
        // bytes that aren't there.
        slot.dwBufferSize = uint32_t(c.length);
        qmtest::LogCapture log;
        EXPECT_FALSE(BlockDeserialize(slot, qmg));
        Lines lines = log.Lines();
        if (c.length == 41 || c.length == 60) lines.resize(1);  // the heightmap line follows
        // at() throws if nothing was logged, which fails the test instead of reading an empty
        // list.
        EXPECT_EQ(lines.at(0), c.line);
    }
}

// --- texture chunks ------------------------------------------------------------------

TEST(TextureChunk, KeepsItsStoredBytesUntilItsTexelsChange) {
    // A PNG stays a PNG, byte for byte, while nobody touches its texels.
    auto made = qmtest::PlainTexture(8, 4, 3);
    std::vector<uint8_t> png;
    ASSERT_FALSE(pg::Failed(pg::WritePng(made->image, &png)));
    std::vector<uint8_t> chunk;
    // A texture chunk is a 32-bit size followed by that many bytes of an image file.
    AppendValue(chunk, uint32_t(png.size()));
    chunk.insert(chunk.end(), png.begin(), png.end());

    BYTE_READER reader{chunk.data(), chunk.size(), 0};
    auto texture = TextureDeserialize(reader, "Terrain");
    ASSERT_NE(texture, nullptr);
    // The reader must stop exactly at the end of the chunk, since in a block other fields follow
    // it.
    EXPECT_EQ(reader.Left(), 0u);
    EXPECT_TRUE(texture->IsPlain(8, 4));
    std::vector<uint8_t> out;
    ASSERT_TRUE(TextureSerialize(texture.get(), out));
    EXPECT_EQ(out, chunk);

    // Changed texels are written as a DDS holding exactly them.
    texture->image.data[0][5] = 0x42;
    // The texel was written straight into the image, so the texture has to be told that its kept
    // PNG bytes no longer match.
    texture->MarkChanged();
    out.clear();
    ASSERT_TRUE(TextureSerialize(texture.get(), out));
    BYTE_READER again{out.data(), out.size(), 0};
    auto reread = TextureDeserialize(again, "Terrain");
    ASSERT_NE(reread, nullptr);
    // Bytes 0 to 3 are the chunk's size; the image file begins at 4 with its format mark.
    EXPECT_EQ(std::string(out.begin() + 4, out.begin() + 8), "DDS ");
    EXPECT_EQ(reread->image.data[0], texture->image.data[0]);
}

TEST(TextureChunk, DamagedChunksLogWithTheirCategory) {
    // Two bytes where the size needs four.
    const std::vector<uint8_t> shortSize = {1, 0};
    // Announces 8 bytes and holds 2, so it fails when the image bytes are read.
    const std::vector<uint8_t> shortImage = {8, 0, 0, 0, 'D', 'D'};
    // Size and content agree at 4 bytes, so the chunk is read in full and fails only when the
    // image is decoded.
    const std::vector<uint8_t> notAnImage = {4, 0, 0, 0, 'a', 'b', 'c', 'd'};
    struct Case {
        const std::vector<uint8_t>* bytes;
        std::string line;
    } cases[] = {
        {&shortSize, "Terrain| Cant deserialize bufferSize. (gravik::TextureDeserialize,412)"},
        {&shortImage, "Mudpool| Cant deserialize texture (gravik::TextureDeserialize,418)"},
        {&notAnImage, "Mudpool| Cant create loaded texture (gravik::TextureDeserialize,431)"},
    };
    for (const Case& c : cases) {
        BYTE_READER reader{c.bytes->data(), c.bytes->size(), 0};
        qmtest::LogCapture log;
        // The caller's category appears in the last two lines, but a chunk too short for its size
        // is logged under Terrain whatever the caller passes.
        EXPECT_EQ(TextureDeserialize(reader, "Mudpool"), nullptr);
        ASSERT_FALSE(log.Lines().empty());
        EXPECT_EQ(log.Lines().back(), c.line);  // after what the image reader says
    }
}

}  // namespace
