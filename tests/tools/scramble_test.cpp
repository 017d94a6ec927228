/*
 * Runs the scramble tool on temporary files and folders and compares its output with the fixture's
 * own scrambling and with the engine's unscrambling step. Single files go there and back, then a
 * small data tree is converted, pruned and restored, and bad arguments are told apart by exit
 * status. The last test runs no tool: it looks at the run folder the build has set up.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "engine/files.h"
#include "tests/support/scramble_fixture.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using qmtest::RunScrambleTool;

namespace {

// The generator is seeded explicitly, so a given size and seed yield the same bytes on every run
// and a failure can be repeated.
std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

TEST(ScrambleTool, RoundTripsAnyFileAndMatchesTheLoader) {
    qmtest::TempDir dir;
    // Covers the empty file, both sides of 256 and a size above 65535, where a position kept in
    // too narrow a type would show.
    for (size_t n : {0u, 1u, 255u, 256u, 257u, 70000u}) {
        SCOPED_TRACE(n);
        std::string plain = RandomBytes(n, static_cast<unsigned>(n));
        dir.Write("in.bin", plain);
        ASSERT_EQ(RunScrambleTool({(dir.Path() / "in.bin").string(), (dir.Path() / "s.bin").string()}), 0);
        std::string scrambled = dir.Read("s.bin");
        EXPECT_EQ(scrambled, qmtest::Scrambled(plain));
        // The loaders' own step undoes it.
        std::string undone = scrambled;
        gravik::UnscrambleDataBuffer(undone.data(), undone.size());
        EXPECT_EQ(undone, plain);

        ASSERT_EQ(RunScrambleTool({"-u", (dir.Path() / "s.bin").string(), (dir.Path() / "u.bin").string()}), 0);
        EXPECT_EQ(dir.Read("u.bin"), plain);
    }
    // In place works too.
    dir.Write("same.bin", "in place");
    std::string same = (dir.Path() / "same.bin").string();
    // Source and target are one file, so the tool must have read it before opening it for writing,
    // which would empty it.
    ASSERT_EQ(RunScrambleTool({same, same}), 0);
    ASSERT_EQ(RunScrambleTool({"-u", same, same}), 0);
    EXPECT_EQ(dir.Read("same.bin"), "in place");
}

TEST(ScrambleTool, DataFoldersScrambleOnlyWhatTheLoadersUnscramble) {
    qmtest::TempDir dir;
    struct Entry {
        const char* name;
        // False means the file is copied byte for byte. The upper-case .WAV entry is scrambled
        // too, so the case of an extension must not matter.
        bool scrambled;
    } entries[] = {
        {"classes/trucks/truck.xml", true}, {"meshes/wheel.x", true},         {"sounds/horn.WAV", true},
        {"scripts/game.lua", true},         {"strings/en/menu.txt", true},    {"TexturesCache/a__d.dds", true},
        {"levels/level_1.qmg", false},      {"levels/level_1.qmud", false},   {"videos/intro.wmv", false},
    };
    for (const Entry& e : entries) dir.Write(std::string("media/") + e.name, std::string("content of ") + e.name);
    // The two folder names differ only in case, so this test needs a case-sensitive file system.
    std::string media = (dir.Path() / "media").string(), out = (dir.Path() / "Media").string();
    ASSERT_EQ(RunScrambleTool({"--data", media, out}), 0);
    for (const Entry& e : entries) {
        std::string plain = std::string("content of ") + e.name;
        EXPECT_EQ(dir.Read(std::string("Media/") + e.name), e.scrambled ? qmtest::Scrambled(plain) : plain) << e.name;
        // The output carries its source's modification time, scrambled or not.
        EXPECT_EQ(fs::last_write_time(dir.Path() / "media" / e.name), fs::last_write_time(dir.Path() / "Media" / e.name));
    }

    // A rerun leaves up-to-date outputs alone and prunes those without a source.
    dir.Write("Media/stale.xml", "old");
    // Leaves an output whose source has gone, next to stale.xml, which never had one; pruning must
    // remove both.
    fs::remove(dir.Path() / "media/scripts/game.lua");
    ASSERT_EQ(RunScrambleTool({"--data", "--prune", media, out}), 0);
    EXPECT_FALSE(fs::exists(dir.Path() / "Media/stale.xml"));
    EXPECT_FALSE(fs::exists(dir.Path() / "Media/scripts/game.lua"));
    EXPECT_TRUE(fs::exists(dir.Path() / "Media/levels/level_1.qmg"));

    // Whole folders round-trip.
    ASSERT_EQ(RunScrambleTool({"-u", "--data", out, (dir.Path() / "back").string()}), 0);
    // One scrambled file and one plain copy: the way back must make the same choice by file, or it
    // would garble the level.
    EXPECT_EQ(dir.Read("back/classes/trucks/truck.xml"), "content of classes/trucks/truck.xml");
    EXPECT_EQ(dir.Read("back/levels/level_1.qmg"), "content of levels/level_1.qmg");
}

TEST(ScrambleTool, BadArgumentsFail) {
    qmtest::TempDir dir;
    // Status 2 means the command line itself is wrong, 1 that a well-formed command failed on its
    // files.
    EXPECT_EQ(RunScrambleTool({}), 2);
    EXPECT_EQ(RunScrambleTool({"--bogus", "a", "b"}), 2);
    EXPECT_EQ(RunScrambleTool({(dir.Path() / "missing").string(), (dir.Path() / "out").string()}), 1);
}

TEST(RunFolder, SeedsAndMediaAreInPlace) {
    const fs::path run = QM_RUN_DIR;
    EXPECT_TRUE(fs::is_directory(run / "Media"));
    // Fatal because file_size throws when the file is missing. Only the sizes are compared, not
    // the contents.
    ASSERT_TRUE(fs::exists(run / "user/Config.xml"));
    EXPECT_EQ(fs::file_size(run / "user/Config.xml"), fs::file_size(fs::path(QM_SOURCE_DIR) / "user/Config.xml"));
}

}  // namespace
