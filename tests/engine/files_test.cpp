/*
 * Runs the engine's file helpers against real temporary folders mounted in the virtual file
 * system: undoing the byte scramble, installing user files, computing CRCs, and reading or writing
 * single fields. The shared fixture mounts a data folder for reading and sets a write folder, so
 * tests plant input on disk, call a helper and look at the result on disk. Unscrambling hangs on a
 * global switch, which a test that turns it off has to turn on again. Failures are judged by the
 * return value and, for the helpers that log, by the exact captured lines.
 */
#include "engine/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "engine/scramble.h"
#include "platform/vfs/vfs.h"
#include "tests/support/scramble_fixture.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_vfs.h"

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

// --- unscrambling ---------------------------------------------------------------

TEST(Unscramble, RestoresScrambledBytesAcrossTheKeyWrap) {
    std::string plain;
    // 600 bytes run past index 255 twice (600 = 2 * 256 + 88), so a key that failed to wrap would
    // show up.
    for (int i = 0; i < 600; ++i) plain += static_cast<char>(i * 7);
    std::string bytes = qmtest::Scrambled(plain);
    EXPECT_NE(bytes, plain);
    gravik::UnscrambleDataBuffer(bytes.data(), bytes.size());
    EXPECT_EQ(bytes, plain);

    // Undone a piece at a time, each told where it starts, as a script file is read.
    bytes = qmtest::Scrambled(plain);
    // 77 does not divide 256, so pieces start in the middle of the key cycle and the wrap falls
    // inside a piece. The last piece holds 61 bytes (600 - 7 * 77), hence the min. Without the
    // start offset each piece would begin again at key 0 and come out wrong after the first.
    for (size_t at = 0; at < bytes.size(); at += 77)
        gravik::UnscrambleDataBuffer(bytes.data() + at, std::min<size_t>(77, bytes.size() - at), at);
    EXPECT_EQ(bytes, plain);
}

TEST(Unscramble, LeavesBuffersAloneWhenEmptyOrSwitchedOff) {
    // A null pointer is accepted as long as the size is zero.
    gravik::UnscrambleDataBuffer(nullptr, 0);
    std::string empty;
    gravik::UnscrambleDataBuffer(empty.data(), 0);
    EXPECT_TRUE(empty.empty());

    std::string bytes = "any buffer at all";
    gravik::g_UnscrambleDataFiles = false;
    gravik::UnscrambleDataBuffer(bytes.data(), bytes.size());
    gravik::g_UnscrambleDataFiles = true;
    EXPECT_EQ(bytes, "any buffer at all");
}

TEST(Unscramble, KeyIsAffineInTheLowByteOfTheIndex) {
    for (size_t i : {0u, 1u, 255u, 256u, 257u, 1000u}) {
        // Index 257 has low byte 1 and so shares its key with index 1, as 256 does with 0. The
        // cast then keeps only the low byte of the sum.
        uint8_t expected = static_cast<uint8_t>((i & 0xFF) * gravik::kScrambleStep + gravik::kScrambleBase);
        EXPECT_EQ(gravik::ScrambleKey(i), expected) << i;
    }
}

// --- the virtual file system set-up shared by the rest ------------------------

class FilesTest : public qmtest::TempVfsTest {
protected:
    // The base set-up runs first because the folders are made under its directory. The switch is
    // set again here so that a test does not depend on how the one before left it.
    void SetUp() override {
        TempVfsTest::SetUp();
        writeDir = (dir.Path() / "write").string();
        ASSERT_TRUE(MountFolder("data"));
        ASSERT_TRUE(UseWriteFolder("write"));
        gravik::g_UnscrambleDataFiles = true;
    }

    std::string writeDir;
};

// --- PHYSFS_removeFromSearchPathCheck ----------------------------------------------

TEST_F(FilesTest, RemoveFromSearchPathCheckWithAnOpenFile) {
    dir.Write("data/a.bin", "abc");
    std::string data = (dir.Path() / "data").string();
    vfs::File* f = vfs::OpenRead("a.bin");
    ASSERT_NE(f, nullptr);
    // With the check on, the open file blocks the removal and the folder stays mounted. With it
    // off, the removal goes through and closes the file itself.
    EXPECT_EQ(PHYSFS_removeFromSearchPathCheck(data.c_str(), 1), 0);
    EXPECT_STREQ(vfs::GetLastError(), "Files still open");
    EXPECT_EQ(PHYSFS_removeFromSearchPathCheck(data.c_str(), 0), 1);
    EXPECT_FALSE(vfs::IsOpen(f));
    // The removal has already closed this file, so this is the case of a holder that closes its
    // handle late.
    vfs::Close(f);
    // The entry is gone by now, and removing it again fails with its own message rather than
    // counting as done.
    EXPECT_EQ(PHYSFS_removeFromSearchPathCheck(data.c_str(), 0), 0);
    EXPECT_STREQ(vfs::GetLastError(), "No such entry in search path");
    EXPECT_EQ(PHYSFS_removeFromSearchPathCheck(nullptr, 0), 0);
    EXPECT_STREQ(vfs::GetLastError(), "Invalid argument");
}

// --- InstallUserFile --------------------------------------------------------------

class InstallUserFileTest : public FilesTest {
protected:
    // Seeds are found under user/ relative to the working directory, so the test moves into the
    // install folder. The old directory is saved before the move.
    void SetUp() override {
        FilesTest::SetUp();
        previous = fs::current_path();
        fs::create_directories(dir.Path() / "install/user");
        fs::current_path(dir.Path() / "install");
    }
    // The working directory belongs to the whole process, so leaving it changed would alter
    // relative paths in later tests.
    void TearDown() override { fs::current_path(previous); }

    void SetTime(const std::string& relative, int hoursAgo) {
        fs::last_write_time(dir.Path() / relative, base - std::chrono::hours(hoursAgo));
    }

    fs::path previous;
    // Taken once per test, so two files set to the same number of hours get exactly equal times.
    // Asking the clock on each call would make them differ slightly and break the equal cases.
    fs::file_time_type base = fs::file_time_type::clock::now();
};

TEST_F(InstallUserFileTest, CopiesOnlyWhenTheCopyIsMissingOlderOrForced) {
    enum Dest { kNone, kOlder, kEqual, kNewer };
    struct Case {
        const char* name;
        Dest dest;
        bool force;
        bool copied;
    } cases[] = {
        {"no destination", kNone, false, true},
        {"older destination", kOlder, false, true},
        {"equal destination", kEqual, false, false},
        {"newer destination", kNewer, false, false},
        {"newer destination, forced", kNewer, true, true},
        {"equal destination, forced", kEqual, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the copy left by the previous case, without which "no destination" would still
        // find one.
        fs::remove(dir.Path() / "write/Config.xml");
        dir.Write("install/user/Config.xml", "seed");
        SetTime("install/user/Config.xml", 10);
        if (c.dest != kNone) {
            dir.Write("write/Config.xml", "mine");
            // The seed is 10 hours old, so 20 makes the destination older, 10 equal and 1 newer.
            SetTime("write/Config.xml", c.dest == kOlder ? 20 : c.dest == kEqual ? 10 : 1);
        }
        gravik::InstallUserFile("Config.xml", c.force);
        EXPECT_EQ(dir.Read("write/Config.xml"), c.copied ? "seed" : "mine");
    }
}

TEST_F(InstallUserFileTest, CopyKeepsTheSeedsTimeAndIsWritable) {
    dir.Write("install/user/MeshCache.mhc", "cache");
    SetTime("install/user/MeshCache.mhc", 3);
    // The seed is made read-only to show that the copy does not take over its permissions; a
    // read-only copy could not be rewritten later.
    fs::permissions(dir.Path() / "install/user/MeshCache.mhc", fs::perms::owner_read | fs::perms::group_read);
    gravik::InstallUserFile("MeshCache.mhc", false);
    EXPECT_EQ(dir.Read("write/MeshCache.mhc"), "cache");
    EXPECT_EQ(fs::last_write_time(dir.Path() / "write/MeshCache.mhc"),
              fs::last_write_time(dir.Path() / "install/user/MeshCache.mhc"));
    EXPECT_NE(fs::status(dir.Path() / "write/MeshCache.mhc").permissions() & fs::perms::owner_write,
              fs::perms::none);
    // Installed once, the equal time keeps it from being copied again.
    dir.Write("write/MeshCache.mhc", "grown");
    // Writing "grown" moved the file's time to now. Setting it back to the seed's 3 hours makes
    // this test the equal-time rule, not the newer one.
    SetTime("write/MeshCache.mhc", 3);
    gravik::InstallUserFile("MeshCache.mhc", false);
    EXPECT_EQ(dir.Read("write/MeshCache.mhc"), "grown");
}

TEST_F(InstallUserFileTest, MissingSeedDoesNothing) {
    qmtest::LogCapture log;
    // Forced, so the missing seed alone is what stops the copy, and it does so silently.
    gravik::InstallUserFile("ShaderCache.sdc", true);
    EXPECT_FALSE(fs::exists(dir.Path() / "write/ShaderCache.sdc"));
    EXPECT_EQ(log.Lines(), Lines{});
}

TEST_F(InstallUserFileTest, NoWriteDirectoryDoesNothingAndLogs) {
    dir.Write("install/user/Config.xml", "seed");
    ASSERT_TRUE(vfs::SetWriteDir(nullptr));
    qmtest::LogCapture log;
    gravik::InstallUserFile("Config.xml", true);
    EXPECT_EQ(log.Lines(), Lines{"System| Cant install user file 'Config.xml': no write directory"});
    // A missing write directory treated as an empty prefix could put the file in the working
    // directory or the file system root, so those places are checked too.
    EXPECT_FALSE(fs::exists(dir.Path() / "Config.xml"));
    EXPECT_FALSE(fs::exists(dir.Path() / "install/Config.xml"));
    EXPECT_FALSE(fs::exists("/Config.xml"));
}

// --- ComputeFileCRC ---------------------------------------------------------------

TEST_F(FilesTest, FileCrcOfAScrambledDataFile) {
    dir.Write("data/check.txt", qmtest::Scrambled("123456789"));
    // Starts at a nonzero value, so the result shows that what the caller had in the variable does
    // not feed into the CRC.
    uint32_t crc = 1;
    EXPECT_TRUE(gravik::ComputeFileCRC(crc, "check.txt"));
    EXPECT_EQ(crc, 0xCBF43926u);  // the standard CRC-32 check value

    dir.Write("data/plain.txt", "123456789");
    // The file holds the same text unscrambled. With the switch off its bytes are taken as stored,
    // so the CRC matches the scrambled file's.
    gravik::g_UnscrambleDataFiles = false;
    EXPECT_TRUE(gravik::ComputeFileCRC(crc, "plain.txt"));
    gravik::g_UnscrambleDataFiles = true;
    EXPECT_EQ(crc, 0xCBF43926u);
}

TEST_F(FilesTest, FileCrcOfBuildMadeFixtures) {
    // Made by the scramble tool at build time, as the run folder's Media/ is.
    ASSERT_TRUE(vfs::Mount(QM_FIXTURES_DIR, "fixtures", true));
    uint32_t crc = 0;
    EXPECT_TRUE(gravik::ComputeFileCRC(crc, "fixtures/crc/check.txt"));
    EXPECT_EQ(crc, 0xCBF43926u);
    // Level files are stored plain: with the switch off the CRC is that of the stored bytes.
    gravik::g_UnscrambleDataFiles = false;
    EXPECT_TRUE(gravik::ComputeFileCRC(crc, "fixtures/crc/plain.qmg"));
    gravik::g_UnscrambleDataFiles = true;
    EXPECT_EQ(crc, 0x544C8DFAu);
}

TEST_F(FilesTest, FileCrcFailures) {
    dir.Write("data/empty.bin", "");
    struct Case {
        const char* path;
        const char* line;
    } cases[] = {
        {"missing.bin", "File CRC| Cant open file 'missing.bin'"},
        {"empty.bin", "File CRC| Cant get file size of 'empty.bin'"},
    };
    for (const Case& c : cases) {
        // Starts at 7 so that the zero afterwards proves a failure clears the output. An empty
        // file counts as a failure too, not as a valid CRC of nothing.
        uint32_t crc = 7;
        qmtest::LogCapture log;
        EXPECT_FALSE(gravik::ComputeFileCRC(crc, c.path));
        EXPECT_EQ(crc, 0u);
        EXPECT_EQ(log.Lines(), Lines{c.line});
    }
    // The failed attempts left nothing open: the entry can go with the check on.
    EXPECT_TRUE(vfs::RemoveFromSearchPath((dir.Path() / "data").c_str(), true));
}

// --- the field convention -----------------------------------------------------------

TEST_F(FilesTest, FieldFailuresLogTheLocationLine) {
    dir.Write("data/short.bin", "ab");
    vfs::File* r = vfs::OpenRead("short.bin");
    ASSERT_NE(r, nullptr);
    uint32_t n = 0;
    {
        qmtest::LogCapture log;
        // The file has 2 bytes and the field needs 4, so a short read counts as a failure. The
        // logged line is the message, then the failed call and the location in brackets.
        EXPECT_FALSE(gravik::ReadValue(r, n, "Terrain| Cant read texture buffer size.", "gravik::ReadTexture,26"));
        EXPECT_EQ(log.Lines(),
                  Lines{"Terrain| Cant read texture buffer size.(PHYSFS_read fail at gravik::ReadTexture,26)"});
    }
    {
        qmtest::LogCapture log;
        // The handle was opened for reading, which makes the write fail; the write handle below is
        // used the same way for a failing read.
        EXPECT_FALSE(gravik::WriteValue(r, n, "Terrain| Cant save texture buffer size.", "gravik::SaveTexture,60"));
        EXPECT_EQ(log.Lines(),
                  Lines{"Terrain| Cant save texture buffer size.(PHYSFS_write fail at gravik::SaveTexture,60)"});
    }
    vfs::Close(r);

    vfs::File* w = vfs::OpenWrite("out.bin");
    ASSERT_NE(w, nullptr);
    {
        qmtest::LogCapture log;
        EXPECT_FALSE(gravik::ReadValue(w, n, "Terrain| Cant read texture buffer size.", "gravik::ReadTexture,26"));
        // An empty field is a failure too; the message is text, never a format.
        EXPECT_FALSE(gravik::WriteField(w, &n, 0, "Terrain| Cant read texture (%s)", "x,1"));
        EXPECT_EQ(log.Lines(),
                  (Lines{"Terrain| Cant read texture buffer size.(PHYSFS_read fail at gravik::ReadTexture,26)",
                         "Terrain| Cant read texture (%s)(PHYSFS_write fail at x,1)"}));
    }
    // The failed calls above must leave the handle usable and add no bytes, since the finished
    // file is expected to hold just these four.
    EXPECT_TRUE(gravik::WriteValue(w, uint32_t(0x01020304), "m", "l"));
    // Closed before the file is read back, so that buffered bytes have reached the disk.
    EXPECT_TRUE(vfs::Close(w));
    EXPECT_EQ(dir.Read("write/out.bin"), std::string("\x04\x03\x02\x01", 4));  // little-endian
}

TEST_F(FilesTest, CountsAreCheckedAgainstTheFileBeforeAllocating) {
    // A count field claiming a billion floats in front of eight bytes.
    std::string bytes("\x00\x00\x00\x40", 4);
    bytes += std::string(8, '\x11');
    dir.Write("data/huge.bin", bytes);
    vfs::File* f = vfs::OpenRead("huge.bin");
    ASSERT_NE(f, nullptr);
    uint32_t count = 0;
    ASSERT_TRUE(gravik::ReadValue(f, count, "m", "l"));
    EXPECT_EQ(count, 0x40000000u);
    // The byte count is 0x40000000 * 4 = 0x100000000, which would wrap to 0 in 32 bits and seem to
    // fit.
    EXPECT_FALSE(gravik::FileHolds(f, count, sizeof(float)));
    EXPECT_TRUE(gravik::FileHolds(f, 2, sizeof(float)));
    // Three floats take 12 bytes, the size of the whole file, but the count field has been read
    // and only 8 are left. The check therefore measures from the current position.
    EXPECT_FALSE(gravik::FileHolds(f, 3, sizeof(float)));
    EXPECT_FALSE(gravik::FileHolds(f, UINT64_MAX, 8));  // no wrap-around

    std::unique_ptr<float[]> values;
    {
        qmtest::LogCapture log;
        // The refused read leaves the pointer null and the position where it was, so the two
        // floats that are really there can still be read below.
        EXPECT_FALSE(gravik::ReadNewArray(f, values, count, "Spline| Cant read x.", "here,1"));
        EXPECT_EQ(log.Lines(), Lines{"Spline| Cant read x.(PHYSFS_read fail at here,1)"});
    }
    EXPECT_EQ(values, nullptr);
    EXPECT_TRUE(gravik::ReadNewArray(f, values, 2, "m", "l"));
    ASSERT_NE(values, nullptr);
    vfs::Close(f);
}

}  // namespace
