/*
 * Saves and loads the ruts and mud maps of a mud pool and checks what ends up in the pool, in the
 * write folder and in the log. A typical test digs into a few blocks, saves the pool under a level
 * name and loads that name into a fresh pool over the same or another grid. The files land in
 * write/Data_Default inside the test's temporary folder, so SetUp has to select the write folder
 * before anything is saved. Log lines are compared whole, so rewording a message breaks these
 * tests.
 */
#include "terrain/user_data.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "mud/mudpool.h"
#include "terrain/qmg_file.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_vfs.h"
#include "tests/terrain/level_builder.h"
#include "tests/terrain/level_file_fixture.h"

namespace fs = std::filesystem;
using namespace gravik;
using qmtest::Bytes;
using qmtest::Lines;

namespace {

class UserDataTest : public qmtest::TempVfsTest {
protected:
    void SetUp() override {
        TempVfsTest::SetUp();
        ASSERT_TRUE(UseWriteFolder("write", true));
        // A pool over small has 4 by 4 blocks and one over large 8 by 8, so data saved from one
        // does not fit the other.
        small.blocks.CreateSlots(4, 4);
        large.blocks.CreateSlots(8, 8);
    }
    // Sets every seventh cell of the 25 by 25 map and leaves the rest 0. Values wrap at 256: with
    // depth 10, cell 245 holds 255 and cell 252 holds 6.
    static void Dig(MUD_BLOCK& block, uint8_t depth, bool withMap) {
        block.width = block.height = 25;
        block.extrudeMap.assign(625, 0);
        for (size_t i = 0; i < 625; i += 7) block.extrudeMap[i] = uint8_t(depth + i);
        if (withMap) block.storedMudMap = qmtest::PlainTexture(8, 8, depth);
    }
    // Hands back the lines logged by this one load, whether it succeeds or fails.
    bool Load(const char* name, MUDPOOL& pool, Lines* lines) {
        qmtest::LogCapture log;
        const bool ok = LoadTerrainUserData(name, &pool);
        *lines = log.Lines();
        return ok;
    }

    QMG_FILE small, large;
};

TEST_F(UserDataTest, ALevelWithoutUserDataLoadsQuietly) {
    MUDPOOL pool(large.blocks);
    Lines lines;
    // Nothing was saved under this name, and that counts as success.
    EXPECT_TRUE(Load("quiet", pool, &lines));
    EXPECT_TRUE(lines.empty());
    for (const MUD_BLOCK& b : pool.blocks) EXPECT_TRUE(b.extrudeMap.empty());
}

TEST_F(UserDataTest, RutsAndMudMapsComeBackAsSaved) {
    MUDPOOL pool(large.blocks);
    Dig(pool.Block(3, 5), 10, true);
    Dig(pool.Block(0, 0), 20, false);  // ruts without a stored mud map
    {
        // The inner scope ends this capture before Load starts its own.
        qmtest::LogCapture log;
        ASSERT_TRUE(SaveTerrainUserData("ruts", &pool));
        EXPECT_EQ(log.Lines(), Lines{"Info,Terrain| User data ruts created."});
    }
    // Kept to compare with a second save made from the loaded pool: equal bytes show that loading
    // dropped nothing the file holds.
    const std::string saved = dir.Read("write/Data_Default/ruts.qmud");

    MUDPOOL again(large.blocks);
    Lines lines;
    ASSERT_TRUE(Load("ruts", again, &lines));
    EXPECT_EQ(lines, Lines{"Info,Terrain| User data ruts loaded."});
    for (uint32_t x = 0; x < 8; ++x)
        for (uint32_t z = 0; z < 8; ++z) {
            SCOPED_TRACE(testing::Message() << x << ", " << z);
            const MUD_BLOCK &a = pool.Block(x, z), &b = again.Block(x, z);
            EXPECT_EQ(a.extrudeMap, b.extrudeMap);
            // Must be fatal: if only one side had a mud map, the comparison below would follow a
            // null pointer.
            ASSERT_EQ(a.storedMudMap == nullptr, b.storedMudMap == nullptr);
            if (a.storedMudMap) {
                EXPECT_EQ(a.storedMudMap->image.data[0], b.storedMudMap->image.data[0]);
            }
        }
    EXPECT_EQ(again.Block(0, 0).width, 25);
    ASSERT_TRUE(SaveTerrainUserData("ruts", &again));
    EXPECT_TRUE(dir.Read("write/Data_Default/ruts.qmud") == saved);
}

TEST_F(UserDataTest, DataOfAnotherLevelIsReadAndNotApplied) {
    MUDPOOL four(small.blocks);
    Dig(four.Block(1, 2), 5, true);
    ASSERT_TRUE(SaveTerrainUserData("other", &four));
    MUDPOOL eight(large.blocks);
    Lines lines;
    // A grid of another size is no error: the load returns true and logs the usual line, but
    // leaves the pool untouched.
    EXPECT_TRUE(Load("other", eight, &lines));
    EXPECT_EQ(lines, Lines{"Info,Terrain| User data other loaded."});
    for (const MUD_BLOCK& b : eight.blocks) EXPECT_TRUE(b.extrudeMap.empty() && !b.storedMudMap);
}

// A grid of no columns holds nothing, however many rows it claims: read at once.
TEST_F(UserDataTest, AGridWithoutColumnsHoldsNothing) {
    Bytes empty;
    // The block count is the product, 0, yet a loop over the first number alone would run about
    // 4.29 billion times.
    empty.Put(QMUD_FILE_VERSION).Put(uint32_t(0xFFFFF701)).Put(uint32_t(0));
    dir.Write("write/Data_Default/empty.qmud", empty.s);
    MUDPOOL pool(large.blocks);
    Lines lines;
    EXPECT_TRUE(Load("empty", pool, &lines));
    EXPECT_EQ(lines, Lines{"Info,Terrain| User data empty loaded."});
    for (const MUD_BLOCK& b : pool.blocks) EXPECT_TRUE(b.extrudeMap.empty() && !b.storedMudMap);
}

TEST_F(UserDataTest, DamagedFilesAreRefusedWithTheirLines) {
    Bytes older;
    // This version is higher than the current one, and is refused all the same.
    older.Put(uint32_t(20130505)).Put(uint32_t(0)).Put(uint32_t(0));
    Bytes huge;
    // Claims 60000 * 60000 = 3,600,000,000 blocks with a single byte left to read.
    huge.Put(QMUD_FILE_VERSION).Put(uint32_t(60000)).Put(uint32_t(60000)).Put(uint8_t(0));
    Bytes cut;
    // One block with its full 625 bytes of ruts, then a mud map said to take 5000 bytes of which
    // only 10 follow.
    cut.Put(QMUD_FILE_VERSION).Put(uint32_t(1)).Put(uint32_t(1)).Put(uint8_t(1));
    cut.s.append(625, '\1');
    cut.Put(uint32_t(5000)).s.append(10, 'x');
    struct Case {
        const char* name;
        std::string bytes;
        Lines lines;
    } cases[] = {
        {"older", older.s,
         {"Info,Terrain| Old user data file version (20130505), current : 20130426.",
          "Terrain| 'Data_Default/older.qmud' cannot be read, kept as 'older.qmud.bad'"}},
        {"huge", huge.s,
         {"Terrain| Cant read numBlocksZ.(PHYSFS_read fail at gravik::LoadTerrainUserData,92)",
          "Terrain| 'Data_Default/huge.qmud' cannot be read, kept as 'huge.qmud.bad'"}},
        {"cut", cut.s,
         {"Terrain| Cant read nTexMudHeightmapSize.(PHYSFS_read fail at gravik::LoadTerrainUserData,106)",
          "Terrain| 'Data_Default/cut.qmud' cannot be read, kept as 'cut.qmud.bad2'"}},
    };
    // With the .bad name already taken, the damaged file has to go to .bad2 and this one must
    // survive.
    dir.Write("write/Data_Default/cut.qmud.bad", "an earlier one");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = std::string("write/Data_Default/") + c.name + ".qmud";
        dir.Write(file, c.bytes);
        MUDPOOL pool(large.blocks);
        Lines lines;
        EXPECT_FALSE(Load(c.name, pool, &lines));
        EXPECT_EQ(lines, c.lines);
        // Leaving the level saves over the file's name; the damaged one stays as it was.
        const std::string aside = c.lines.back().substr(c.lines.back().rfind(" '") + 2);
        // Takes the last quoted name from the final log line: "kept as 'older.qmud.bad'" gives
        // older.qmud.bad once the closing quote is cut off.
        const std::string kept = "write/Data_Default/" + aside.substr(0, aside.size() - 1);
        EXPECT_FALSE(fs::exists(dir.Path() / file));
        ASSERT_TRUE(SaveTerrainUserData(c.name, &pool));
        EXPECT_EQ(dir.Read(kept), c.bytes);
    }
    EXPECT_EQ(dir.Read("write/Data_Default/cut.qmud.bad"), "an earlier one");
}

TEST_F(UserDataTest, NamesThatCouldLeaveTheFolderAreRefused) {
    MUDPOOL pool(small.blocks);
    // Gives the save something to write, should a name get past the check.
    Dig(pool.Block(0, 0), 1, false);
    for (const char* name : {"../evil", "a/b", "a\\b", "c:evil", "..", ""}) {
        SCOPED_TRACE(name);
        const Lines refused{std::string("Terrain| Incorrect level name for user data '") + name + "'"};
        qmtest::LogCapture log;
        EXPECT_FALSE(SaveTerrainUserData(name, &pool));
        EXPECT_FALSE(LoadTerrainUserData(name, &pool));
        // One line from the save and the same one from the load, with nothing else logged.
        EXPECT_EQ(log.Lines(), (Lines{refused[0], refused[0]}));
    }
    // Where "../evil" would land if resolved from the write folder, and below, if resolved from
    // Data_Default.
    EXPECT_FALSE(fs::exists(dir.Path() / "evil.qmud"));
    EXPECT_FALSE(fs::exists(dir.Path() / "write" / "evil.qmud"));
}

TEST_F(UserDataTest, TheSeedInTheUserFolderIsInstalledFirst) {
    MUDPOOL seedPool(large.blocks);
    Dig(seedPool.Block(7, 7), 30, true);
    ASSERT_TRUE(SaveTerrainUserData("seeded", &seedPool));
    dir.Write("run/user/Data_Default/seeded.qmud", dir.Read("write/Data_Default/seeded.qmud"));
    // Otherwise the load could find this copy and pass without touching the seed.
    fs::remove(dir.Path() / "write/Data_Default/seeded.qmud");

    const fs::path before = fs::current_path();
    // The seed is looked up as user/Data_Default under the current folder.
    fs::current_path(dir.Path() / "run");
    MUDPOOL pool(large.blocks);
    Lines lines;
    const bool ok = Load("seeded", pool, &lines);
    // The current folder belongs to the whole process, so it is put back before any check is made.
    fs::current_path(before);
    EXPECT_TRUE(ok);
    EXPECT_EQ(pool.Block(7, 7).extrudeMap, seedPool.Block(7, 7).extrudeMap);
    EXPECT_TRUE(fs::exists(dir.Path() / "write/Data_Default/seeded.qmud"));
}

}  // namespace
