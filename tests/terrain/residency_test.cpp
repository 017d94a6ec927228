/*
 * Checks how a terrain grid brings encoded blocks into memory and lets them go again. Blocks leave
 * by two routes: LoadBlock followed by MarkUnused puts a key in a cache that TrimCache cuts back
 * to 512, while LockBlockAt and UnlockBlock put a block on a temporary list that FlushTemporary
 * empties. The unload callback reports releases from the cache, not those from the temporary list.
 * The later tests cover point-to-index arithmetic, an empty grid, edits that must survive a
 * release, and saving a level whose block buffer has been dropped.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/terrain/level_builder.h"
#include "tests/terrain/level_file_fixture.h"

using namespace gravik;

namespace {

// A grid of encoded blocks, none resident, with the keys the unload callback saw.
class Residency : public ::testing::Test {
protected:
    // Encoding has to come before the reset: once the decoded blocks are dropped, the encoded
    // bytes are what LoadBlock rebuilds them from.
    void Build(uint32_t countX, uint32_t countZ) {
        qmtest::BuildSmallLevel(qmg, partition, countX, countZ);
        ASSERT_TRUE(grid.EncodeAll());
        for (BLOCK_RESOURCE& slot : grid.slots) slot.pBlock.reset();
        grid.SetUnloadCallback(
            [](uint32_t key, void* user) { static_cast<Residency*>(user)->unloaded.push_back(key); }, this);
    }
    // Exactly one entry counts as cached, so a key listed twice would fail an EXPECT_TRUE here.
    bool InCache(uint32_t key) const { return std::count(grid.cache.begin(), grid.cache.end(), key) == 1; }

    std::vector<uint32_t> unloaded;  // outlives the grid, whose end unloads what is cached
    QMG_FILE qmg;
    TERRAIN_PARTITION partition;
    QMG_BLOCKS& grid = qmg.blocks;
};

TEST_F(Residency, TheCacheKeeps512UnwantedBlocksAndReleasesTheOldest) {
    Build(24, 24);
    std::vector<uint32_t> keys;
    // Both loops test the size, so filling stops at 513 keys, one over the limit. Row by row that
    // ends at block (8, 21), since 21 * 24 + 8 = 512.
    for (uint32_t z = 0; z < 24 && keys.size() < 513; ++z)
        for (uint32_t x = 0; x < 24 && keys.size() < 513; ++x) keys.push_back(MakeBlockKey(x, z));
    for (uint32_t key : keys) ASSERT_TRUE(grid.LoadBlock(key));
    for (uint32_t key : keys) grid.MarkUnused(key);
    // Marking again does not renew its place either: keys[0] is still the oldest and the one
    // released below.
    grid.MarkUnused(keys[0]);  // listed once however often it is marked
    ASSERT_EQ(grid.cache.size(), 513u);

    grid.TrimCache();
    EXPECT_EQ(unloaded, std::vector<uint32_t>{keys[0]});
    EXPECT_EQ(grid.GetResident(keys[0]), nullptr);
    EXPECT_NE(grid.GetResident(keys[1]), nullptr);
    EXPECT_NE(grid.GetResident(keys[512]), nullptr);
    EXPECT_EQ(grid.cache.size(), 512u);
    EXPECT_FALSE(InCache(keys[0]));

    // At exactly 512 nothing more goes, so the limit itself is allowed.
    grid.TrimCache();
    EXPECT_EQ(unloaded.size(), 1u);
}

TEST_F(Residency, ABlockThatComesBackBeforeItsReleaseIsNotDecodedAgain) {
    Build(2, 2);
    const uint32_t key = MakeBlockKey(1, 0);
    ASSERT_TRUE(grid.LoadBlock(key));
    TERRAIN_BLOCK* block = grid.GetResident(key);
    // Serves as a marker: a freshly decoded block would not carry it, so finding 4 later shows the
    // same block was kept.
    block->state = 4;
    grid.MarkUnused(key);
    EXPECT_TRUE(InCache(key));

    // False means nothing was decoded, not that the call failed; it still takes the key off the
    // cache list.
    EXPECT_FALSE(grid.LoadBlock(key));  // resident already: nothing decoded
    EXPECT_EQ(grid.GetResident(key), block);
    EXPECT_EQ(block->state, 4u);
    EXPECT_FALSE(InCache(key));
    grid.TrimCache();
    EXPECT_TRUE(unloaded.empty());
}

TEST_F(Residency, PointQueriesLockTheNearestBlockUntilTheNextUpdate) {
    Build(4, 3);  // x from -64 to 192, z from 0 to 192
    struct Case {
        float point[2];
        uint16_t x, z;
    } cases[] = {
        {{-500, 10}, 0, 0},    // west of the grid
        {{1000, 10}, 3, 0},    // east
        {{10, -1}, 1, 0},      // south
        {{191.9f, 500}, 3, 2}, // north-east corner
        {{0, 64}, 1, 1},
    };
    // The index is the distance from the grid's corner over 64, held to the grid: x = 10 gives 74
    // / 64, column 1, and z = 500 is held to row 2. A point on a shared edge, such as z = 64,
    // belongs to the block that starts there.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point[0] << ", " << c.point[1]);
        LOCKED_BLOCK lock = grid.LockBlockAt(c.point);
        ASSERT_EQ(lock.grid, &grid);
        EXPECT_EQ(lock.x, c.x);
        EXPECT_EQ(lock.z, c.z);
        ASSERT_NE(lock.Block(), nullptr);
        EXPECT_EQ(lock.Block()->state, 0u);
        EXPECT_EQ(grid.lockCount, 1u);
        grid.UnlockBlock(lock);
        EXPECT_EQ(grid.lockCount, 0u);
    }
    // Unlocking ends the lock but not the residency: the five cases hit five different blocks, and
    // all wait here for the flush.
    EXPECT_EQ(grid.temporary.size(), 5u);

    // A block the streaming holds keeps its state and stays off the lists.
    const uint32_t held = MakeBlockKey(2, 2);
    grid.LoadBlock(held);
    grid.GetResident(held)->state = 3;
    // Column (100 + 64) / 64 = 2 and row 150 / 64 = 2, the held block.
    const float inside[2] = {100, 150};
    LOCKED_BLOCK lock = grid.LockBlockAt(inside);
    EXPECT_EQ(lock.Block(), grid.GetResident(held));
    EXPECT_EQ(lock.Block()->state, 3u);
    grid.UnlockBlock(lock);
    EXPECT_EQ(grid.temporary.size(), 5u);

    grid.FlushTemporary();
    EXPECT_TRUE(grid.temporary.empty());
    EXPECT_EQ(grid.GetResident(MakeBlockKey(0, 0)), nullptr);
    EXPECT_NE(grid.GetResident(held), nullptr);
    EXPECT_TRUE(unloaded.empty());  // temporary blocks go without the callback
}

TEST_F(Residency, GridIndicesAndRanges) {
    Build(4, 3);
    int x = 0, z = 0;
    // x = 192 is exactly the east edge, which already counts as outside unless the last argument
    // asks for clamping.
    const float east[2] = {-64 + 4 * 64.0f, 10};
    EXPECT_FALSE(grid.GetBlockIndex(east, x, z, false));
    EXPECT_TRUE(grid.GetBlockIndex(east, x, z, true));
    EXPECT_EQ(x, 3);
    uint32_t key = 0;
    // This lookup does not clamp: outside the grid it returns null and sets both halves of the key
    // to 0xFFFF.
    EXPECT_EQ(grid.GetBlockAt(east, &key), nullptr);
    EXPECT_EQ(key, MakeBlockKey(0xFFFF, 0xFFFF));

    BLOCK_RECT rect;
    // The x bounds are reversed (50 to 40), which empties the rectangle on both axes, although z
    // runs in order from 10 to 100.
    const float lo[2] = {50, 10}, hi[2] = {40, 100};
    grid.GetBlockRange(lo, rect, hi);
    EXPECT_EQ(rect.xMin, 0);
    EXPECT_EQ(rect.xMax, -1);
    EXPECT_EQ(rect.zMax, -1);
    const float wide[2] = {1000, 1000};
    // Here hi is the lower corner: (40 + 64) / 64 and 100 / 64 both give 1, and the far corner is
    // cut to the last column and row.
    grid.GetBlockRange(hi, rect, wide);
    EXPECT_EQ(rect.xMin, 1);
    EXPECT_EQ(rect.xMax, 3);
    EXPECT_EQ(rect.zMin, 1);
    EXPECT_EQ(rect.zMax, 2);
}

TEST(ResidencyEmpty, AnEmptyGridRefusesLocks) {
    QMG_FILE qmg;
    const float point[2] = {0, 0};
    LOCKED_BLOCK lock = qmg.blocks.LockBlockAt(point);
    EXPECT_EQ(lock.grid, nullptr);
    EXPECT_EQ(lock.Block(), nullptr);
    EXPECT_EQ(qmg.blocks.lockCount, 0u);
    EXPECT_TRUE(qmg.blocks.temporary.empty());
    // Unlocking a refused lock must leave the count at 0 rather than take one off.
    qmg.blocks.UnlockBlock(lock);
    EXPECT_EQ(qmg.blocks.lockCount, 0u);
}

TEST_F(Residency, AChangedBlockIsEncodedAgainWhenItLeaves) {
    Build(24, 24);
    const uint32_t key = MakeBlockKey(1, 1);
    // Through a point query, released at the next update.
    {
        const float point[2] = {10, 100};
        LOCKED_BLOCK lock = grid.LockBlockAt(point);
        ASSERT_EQ(lock.x, 1);
        lock.Block()->plants.push_back(qmg.GetPlant(1));  // a plant moved onto the block
        // The flush drops the decoded block, so the added plant can come back only if the changed
        // block is encoded again first.
        lock.Block()->MarkChanged();
        grid.UnlockBlock(lock);
        grid.FlushTemporary();
        ASSERT_EQ(grid.GetResident(key), nullptr);
        lock = grid.LockBlockAt(point);
        EXPECT_EQ(lock.Block()->plants, std::vector<TERRAIN_PLANT*>{qmg.GetPlant(1)});
        grid.UnlockBlock(lock);
        grid.FlushTemporary();
    }
    // Through the cache, released when 512 newer blocks are cached.
    const uint32_t other = MakeBlockKey(2, 2);
    ASSERT_TRUE(grid.LoadBlock(other));
    grid.GetResident(other)->plants = {qmg.GetPlant(2)};
    grid.GetResident(other)->MarkChanged();
    grid.MarkUnused(other);
    // Fills the cache to 513 entries with the edited block as the oldest, so one trim releases
    // just that one.
    for (uint32_t z = 0; z < 24 && grid.cache.size() <= 512; ++z)
        for (uint32_t x = 0; x < 24 && grid.cache.size() <= 512; ++x) {
            // Loading it again would take it off the list and marking it would put it back as the
            // newest, so another block would be released.
            if (MakeBlockKey(x, z) == other) continue;
            grid.LoadBlock(MakeBlockKey(x, z));
            grid.MarkUnused(MakeBlockKey(x, z));
        }
    grid.TrimCache();
    ASSERT_EQ(unloaded, std::vector<uint32_t>{other});
    ASSERT_TRUE(grid.LoadBlock(other));
    EXPECT_EQ(grid.GetResident(other)->plants, std::vector<TERRAIN_PLANT*>{qmg.GetPlant(2)});
    // The filling loop decoded block (1, 1) once more, and the plant from the first half is still
    // there.
    EXPECT_EQ(grid.GetResident(key)->plants.size(), 1u);
}

class ResidencyFile : public qmtest::LevelFileTest {};

TEST_F(ResidencyFile, SavingReadsBlocksWithoutBuffersFromTheKeptFile) {
    QMG_FILE built;
    TERRAIN_PARTITION builtPartition;
    qmtest::BuildSmallLevel(built, builtPartition);
    const std::string bytes = Save(built, builtPartition);
    QMG_FILE qmg;
    TERRAIN_PARTITION partition;
    ASSERT_TRUE(Load(bytes, qmg, partition));
    ASSERT_NE(qmg.blocks.file, nullptr);
    const std::vector<uint8_t> stored = qmg.blocks.slots[3].pBuffer;
    // With its buffer gone, slot 3 can be restored only from the file the grid keeps from loading.
    qmg.blocks.slots[3].pBuffer.clear();
    qmg.blocks.slots[3].dwBufferSize = 0;
    ASSERT_TRUE(qmg.blocks.EncodeAll());
    EXPECT_EQ(qmg.blocks.slots[3].pBuffer, stored);
    EXPECT_TRUE(Save(qmg, partition, "again") == bytes);
}

}  // namespace
