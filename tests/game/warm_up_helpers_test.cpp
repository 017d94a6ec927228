// The warm-up's helpers without a game: their options, how many a start
// takes and what they report.
#include "game/warm_up_helpers.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/gfx/device.h"
#include "tests/support/cramped_disk.h"
#include "tests/support/ended_process.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using gravik::WARM_UP_OPTIONS;
using gravik::WARM_UP_REPORT;

TEST(WarmUpHelpers, OptionsFromTheCommandLine) {
    struct Case {
        std::vector<std::string> args;
        int helpers;
        uint32_t index, count;
        bool helper;
    } cases[] = {
        {{}, -1, 0, 1, false},
        {{"-warmuphelpers:3"}, 3, 0, 1, false},
        {{"/WarmUpHelpers:0"}, 0, 0, 1, false},
        {{"-warmuphelpers:99"}, int(gravik::kMaxWarmUpHelpers), 0, 1, false},
        {{"-warmuphelpers:", "-warmuphelpers:-1", "-warmuphelpers:2x", "-warmuphelpers"}, -1, 0, 1, false},
        {{"-warmupshare:2/4"}, -1, 2, 4, true},
        // The helpers hold every share, the first too; one alone holds all.
        {{"-warmupshare:0/4"}, -1, 0, 4, true},
        {{"-warmupshare:0/1"}, -1, 0, 1, true},
        // Never past the count, nor more shares than helpers.
        {{"-warmupshare:4/4"}, -1, 0, 1, false},
        {{"-warmupshare:1/1"}, -1, 0, 1, false},
        {{"-warmupshare:1/99"}, -1, 0, 1, false},
        {{"-warmupshare:1", "-warmupshare:/3", "-warmupshare:a/b"}, -1, 0, 1, false},
        {{"level", "-width:640", "-warmupshare:1/2", "-warmuphelpers:1"}, 1, 1, 2, true},
    };
    for (const Case& c : cases) {
        const WARM_UP_OPTIONS o = gravik::ParseWarmUpOptions(c.args);
        const std::string at = c.args.empty() ? "(none)" : c.args.front();
        EXPECT_EQ(o.helpers, c.helpers) << at;
        EXPECT_EQ(o.shareIndex, c.index) << at;
        EXPECT_EQ(o.shareCount, c.count) << at;
        EXPECT_EQ(o.IsHelper(), c.helper) << at;
    }
}

TEST(WarmUpHelpers, AStartTakesOneForEachCoreAsFarAsMemoryGoes) {
    constexpr unsigned long long kGiB = 1ull << 30, kPlenty = 64 * kGiB;
    WARM_UP_OPTIONS chosen, none, three, helper;
    none.helpers = 0;
    three.helpers = 3;
    helper.shareIndex = 1;
    helper.shareCount = 3;
    helper.helper = true;
    struct Case {
        const WARM_UP_OPTIONS* options;
        bool cacheWasEmpty, driverCacheFilled, driverCache;
        unsigned cores;
        unsigned long long memory;
        uint32_t helpers;
    } cases[] = {
        {&chosen, true, false, true, 8, kPlenty, 8},
        {&chosen, true, false, true, 2, kPlenty, 2},
        {&chosen, true, false, true, 1, kPlenty, 0},
        // One alone would build no sooner than the game itself.
        {&chosen, true, false, true, 8, gravik::kWarmUpHelperMemory, 0},
        {&chosen, true, false, true, 64, kPlenty, gravik::kMaxWarmUpHelpers},
        // A later start has its programs stored and the driver's cache behind them.
        {&chosen, false, true, true, 8, kPlenty, 0},
        // The game's cache kept, the driver's gone (or never recorded): all
        // its code is to be built again, as on a first start.
        {&chosen, false, false, true, 8, kPlenty, 8},
        {&chosen, false, false, true, 8, 3 * gravik::kWarmUpHelperMemory, 3},
        {&chosen, false, false, true, 1, kPlenty, 0},
        // A record with no effects stored beside it: they are built anew.
        {&chosen, true, true, true, 8, kPlenty, 8},
        // Without the driver's cache nothing they build comes to the game.
        {&chosen, true, false, false, 8, kPlenty, 0},
        {&chosen, false, false, false, 8, kPlenty, 0},
        {&chosen, true, false, true, 8, 3 * gravik::kWarmUpHelperMemory, 3},
        {&chosen, true, false, true, 8, 0, 0},
        // Asked for: as asked, even on a later start.
        {&none, true, false, true, 8, kPlenty, 0},
        {&none, false, false, true, 8, kPlenty, 0},
        {&three, false, true, false, 2, 0, 3},
        // A helper never takes helpers of its own.
        {&helper, true, false, true, 8, kPlenty, 0},
        {&helper, false, false, true, 8, kPlenty, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gravik::ChooseWarmUpHelpers(*c.options, c.cacheWasEmpty, c.driverCacheFilled, c.driverCache, c.cores,
                                              c.memory),
                  c.helpers)
            << c.cores << " cores, " << c.memory << " bytes, cache empty " << c.cacheWasEmpty
            << ", driver cache filled " << c.driverCacheFilled << ", driver cache " << c.driverCache << ", asked "
            << c.options->helpers;
}

// Mesa reads its switch as a yes or no in words or digits, under the
// current name and the old one.
TEST(WarmUpHelpers, TheDriversDiskCacheIsOffOnlyWhereTheEnvironmentSaysSo) {
    const char* names[] = {"MESA_SHADER_CACHE_DISABLE", "MESA_GLSL_CACHE_DISABLE"};
    std::vector<std::pair<const char*, std::string>> kept;
    for (const char* name : names)
        if (const char* v = std::getenv(name)) kept.emplace_back(name, v);
    for (const char* name : names) unsetenv(name);
    EXPECT_FALSE(pg::DriverDiskCacheOff());
    const std::pair<const char*, bool> values[] = {{"true", true}, {"TRUE", true}, {"1", true},  {"yes", true},
                                                   {"false", false}, {"0", false}, {"", false}, {"no", false}};
    for (const char* name : names) {
        for (const auto& [value, off] : values) {
            setenv(name, value, 1);
            EXPECT_EQ(pg::DriverDiskCacheOff(), off) << name << "=" << value;
        }
        unsetenv(name);
    }
    for (const auto& [name, value] : kept) setenv(name, value.c_str(), 1);
}

TEST(WarmUpHelpers, ReportsReadBackAndAnythingElseIsNoReport) {
    const WARM_UP_REPORT progress = gravik::ParseWarmUpReport(gravik::FormatWarmUpReport({WARM_UP_REPORT::PROGRESS, 0.375f}));
    EXPECT_EQ(progress.kind, WARM_UP_REPORT::PROGRESS);
    EXPECT_FLOAT_EQ(progress.progress, 0.375f);
    const WARM_UP_REPORT done =
        gravik::ParseWarmUpReport(gravik::FormatWarmUpReport({WARM_UP_REPORT::DONE, 1.0f, 41, 2.5}));
    EXPECT_EQ(done.kind, WARM_UP_REPORT::DONE);
    EXPECT_EQ(done.drawSetups, 41u);
    EXPECT_DOUBLE_EQ(done.seconds, 2.5);
    EXPECT_FLOAT_EQ(done.progress, 1.0f);
    for (const char* line : {"", "progress 0.5", "warm-up progress", "warm-up progress 1.5", "warm-up progress -0.1",
                             "warm-up progress 0.5x", "warm-up done 3", "warm-up done 3 -1", "warm-up done x 1",
                             "Info,Effect| Warmed up behind the intro"})
        EXPECT_EQ(gravik::ParseWarmUpReport(line).kind, WARM_UP_REPORT::NONE) << line;
}

// Sets an environment variable for the scope, and puts back what was there.
class ScopedEnv {
public:
    // Unset instead where `set` is false.
    ScopedEnv(const char* name, const std::string& value, bool set = true) : m_Name(name) {
        if (const char* v = std::getenv(name)) m_Kept = v, m_Had = true;
        if (set) setenv(name, value.c_str(), 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_Had) setenv(m_Name, m_Kept.c_str(), 1);
        else unsetenv(m_Name);
    }

private:
    const char* m_Name;
    std::string m_Kept;
    bool m_Had = false;
};

// A program linked with the game's code (this test) starts no helpers until
// the game's entry point names the program, and no helper's descendant
// starts any: each would start the test again, and so on.
TEST(WarmUpHelpers, OnlyTheGamesProgramStartsThemAndNeverInAHelper) {
    qmtest::TempDir dir;
    ScopedEnv temp("TMPDIR", dir.Str());
    {
        gravik::WARM_UP_HELPERS helpers;
        EXPECT_EQ(helpers.Start(2, 640, 480, dir.Str()), 0u);
    }
    gravik::AllowWarmUpHelpers("/bin/true");
    {
        ScopedEnv helper(gravik::kHelperVariable, "1");
        gravik::WARM_UP_HELPERS helpers;
        EXPECT_EQ(helpers.Start(2, 640, 480, dir.Str()), 0u);
    }
    gravik::AllowWarmUpHelpers("");
    EXPECT_TRUE(fs::is_empty(dir.Path()));
}

// Helpers that report and end, one of them before its share was done: the
// game logs why from what it wrote, counts its share as done (the game
// builds it itself), and removes their folders. Each found the player's
// settings in its own write folder, and knew itself for a helper.
TEST(WarmUpHelpers, AHelperThatFailsIsLoggedWithItsLastWordsAndItsFolderGoes) {
    qmtest::TempDir dir;
    const fs::path temp = dir.Path() / "temp";
    fs::create_directories(temp);
    ScopedEnv env("TMPDIR", temp.string());
    dir.Write("write/UserConfig.xml", "<UserConfig/>\n");
    dir.Write("write/Log.txt", "not for the helpers\n");
    // The stand-in game: the first helper builds its share, any other fails half-way.
    dir.Write("game.sh",
              "#!/bin/sh\n"
              "cat \"$XDG_DATA_HOME/Quagmor/UserConfig.xml\" >&2\n"
              "test -e \"$XDG_DATA_HOME/Quagmor/Log.txt\" && echo 'the log was copied' >&2\n"
              "echo \"helper variable $" + std::string(gravik::kHelperVariable) + "\" >&2\n"
              "echo 'warm-up progress 0.5'\n"
              "case \"$6\" in -warmupshare:0/2) echo 'warm-up done 12 0.250'; exit 0;; esac\n"
              "echo 'out of memory, say' >&2\n"
              "exit 2\n");
    fs::permissions(dir.Path() / "game.sh", fs::perms::owner_all);
    gravik::AllowWarmUpHelpers((dir.Path() / "game.sh").string());
    qmtest::LogCapture log;
    {
        gravik::WARM_UP_HELPERS helpers;
        ASSERT_EQ(helpers.Start(2, 640, 480, (dir.Path() / "write").string()), 2u);
        // Until both have ended, however long a busy machine takes: ctest's timeout bounds it.
        while (helpers.Poll()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(helpers.Poll());
        EXPECT_FLOAT_EQ(helpers.Progress(), 1.0f);
        // Only the share of the one that built it and ended well is the driver's to hand out.
        EXPECT_EQ(helpers.FinishedShares(), 1u << 0);
        EXPECT_EQ(helpers.ShareCount(), 2u);
        EXPECT_FALSE(fs::is_empty(temp)) << "their folders stay while the helpers are kept";
        // Their folder names the game that made it: a start meanwhile leaves it.
        for (const auto& e : fs::directory_iterator(temp))
            EXPECT_EQ(e.path().filename().string().rfind("quagmor-warm-up-" + std::to_string(getpid()) + "-", 0), 0u)
                << e.path();
        EXPECT_EQ(gravik::RemoveStaleWarmUpFolders(), 0);
        EXPECT_FALSE(fs::is_empty(temp));
    }
    gravik::AllowWarmUpHelpers("");
    EXPECT_TRUE(fs::is_empty(temp)) << "their folders went with them";
    EXPECT_TRUE(qmtest::HasLine(log, "Info,Effect| Warm-up helper 1 of 2 started (process "));
    EXPECT_TRUE(qmtest::HasLine(log, "Info,Effect| Warm-up helper 1 built its share: 12 draw setups in 0.25 s."));
    EXPECT_TRUE(qmtest::HasLine(
        log, "Effect| Warm-up helper 2 ended before its share was built (exit code 2); the game builds it itself."));
    EXPECT_TRUE(qmtest::HasLine(log, "Effect| Warm-up helper 2: <UserConfig/>"));
    EXPECT_TRUE(qmtest::HasLine(log, "Effect| Warm-up helper 2: helper variable 1"));
    EXPECT_TRUE(qmtest::HasLine(log, "Effect| Warm-up helper 2: out of memory, say"));
    EXPECT_FALSE(qmtest::HasLine(log, "the log was copied"));
    EXPECT_FALSE(qmtest::HasLine(log, "Warm-up helper 1 ended")) << "helper 1 ended well";
}

// The driver's cache folder as the driver finds and makes it: one missing
// level at a time under the folder the environment names, and usable only
// where a file can be written; the check leaves nothing behind.
TEST(WarmUpHelpers, TheDriversCacheFolderIsFoundAndMadeAsTheDriverDoes) {
    qmtest::TempDir dir;
    dir.Write("file", "not a folder\n");
    dir.Write("taken/mesa_shader_cache", "not a folder either\n");
    fs::create_directories(dir.Path() / "locked");
    fs::permissions(dir.Path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    const std::string d = dir.Str();
    struct Case {
        std::string shaderDir, glslDir, cacheHome;  // empty: unset
        std::string path;  // where the cache is, when usable
        bool usable;
    } cases[] = {
        {d + "/shaders", "", d + "/xdg", d + "/shaders/mesa_shader_cache", true},
        {"", d + "/glsl", d + "/xdg", d + "/glsl/mesa_shader_cache", true},
        {"", "", d + "/xdg", d + "/xdg/mesa_shader_cache", true},
        // Made again where it is there already.
        {d + "/shaders", "", "", d + "/shaders/mesa_shader_cache", true},
        // The driver makes no missing parents: nor does the check.
        {d + "/deeper/shaders", "", "", "", false},
        {d + "/file", "", "", "", false},
        {d + "/taken", "", "", "", false},
        {"", "", d + "/file", "", false},
        // Where nobody may make a folder.
        {"/proc/self", "", "", "", false},
    };
    for (const Case& c : cases) {
        ScopedEnv shader("MESA_SHADER_CACHE_DIR", c.shaderDir, !c.shaderDir.empty()),
            glsl("MESA_GLSL_CACHE_DIR", c.glslDir, !c.glslDir.empty()),
            home("XDG_CACHE_HOME", c.cacheHome, !c.cacheHome.empty());
        const pg::DriverCacheFolder found = pg::FindDriverDiskCacheFolder();
        const std::string at = c.shaderDir + " | " + c.glslDir + " | " + c.cacheHome;
        EXPECT_EQ(found.usable, c.usable) << at << ": " << found.why;
        if (c.usable) {
            EXPECT_EQ(found.path, c.path) << at;
            EXPECT_TRUE(fs::is_directory(c.path)) << at;
            EXPECT_TRUE(fs::is_empty(c.path)) << at << ": the check's file is left";
        } else {
            EXPECT_FALSE(found.why.empty()) << at;
        }
    }
    EXPECT_FALSE(fs::exists(dir.Path() / "deeper"));
    {
        // Set but empty, the driver takes it for a folder it cannot make.
        ScopedEnv shader("MESA_SHADER_CACHE_DIR", "", false), glsl("MESA_GLSL_CACHE_DIR", "", false),
            home("XDG_CACHE_HOME", "");
        EXPECT_FALSE(pg::FindDriverDiskCacheFolder().usable);
    }
    {
        // With none set, the home folder the password database names, not $HOME.
        ScopedEnv shader("MESA_SHADER_CACHE_DIR", "", false), glsl("MESA_GLSL_CACHE_DIR", "", false),
            cache("XDG_CACHE_HOME", "", false), home("HOME", d + "/home");
        const passwd* user = getpwuid(getuid());
        ASSERT_NE(user, nullptr);
        EXPECT_EQ(pg::FindDriverDiskCacheFolder().path, std::string(user->pw_dir) + "/.cache/mesa_shader_cache");
        EXPECT_FALSE(fs::exists(d + "/home"));
    }
    // A folder the user cannot write to (only where the permission bits hold).
    if (geteuid() != 0) {
        ScopedEnv shader("MESA_SHADER_CACHE_DIR", d + "/locked");
        const pg::DriverCacheFolder found = pg::FindDriverDiskCacheFolder();
        EXPECT_FALSE(found.usable);
        EXPECT_NE(found.why.find("locked"), std::string::npos) << found.why;
    }
    fs::permissions(dir.Path() / "locked", fs::perms::owner_all);
}

// The record the game's warm-up leaves of the driver's cache it filled holds
// for that folder and that driver only: not for the folder removed and made
// again (a cleared ~/.cache), another folder, or another driver's version,
// nor where the file was cut, added to or replaced. It is written whole.
TEST(WarmUpHelpers, TheDriversCacheRecordHoldsOnlyForTheFolderAndDriverItNames) {
    qmtest::TempDir dir;
    ScopedEnv glsl("MESA_GLSL_CACHE_DIR", "", false), shader("MESA_SHADER_CACHE_DIR", dir.Str() + "/cache");
    const std::string key = "Mesa|llvmpipe (LLVM 15.0.6, 256 bits)|4.5 (Core Profile) Mesa 22.3.6|4.50|";
    const pg::DriverCacheFolder folder = pg::FindDriverDiskCacheFolder();
    ASSERT_TRUE(folder.usable) << folder.why;
    ASSERT_FALSE(folder.identity.empty());
    const std::string write = dir.Str() + "/write", record = gravik::DriverCacheRecord(folder, key);
    fs::create_directories(write);
    EXPECT_FALSE(gravik::IsDriverCacheRecorded(write, record)) << "nothing recorded yet";
    ASSERT_TRUE(gravik::WriteDriverCacheRecord(write, record));
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(write)) files.push_back(e.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{gravik::kDriverCacheFile}) << "nothing but the record is left";
    // Found again, as the next start finds it.
    EXPECT_TRUE(gravik::IsDriverCacheRecorded(write, gravik::DriverCacheRecord(pg::FindDriverDiskCacheFolder(), key)));
    EXPECT_FALSE(gravik::IsDriverCacheRecorded(
        write, gravik::DriverCacheRecord(pg::FindDriverDiskCacheFolder(),
                                         "Mesa|llvmpipe (LLVM 15.0.6, 256 bits)|4.5 (Core Profile) Mesa 23.1.0|4.50|")));
    {
        ScopedEnv other("MESA_SHADER_CACHE_DIR", dir.Str() + "/other");
        EXPECT_FALSE(gravik::IsDriverCacheRecorded(write, gravik::DriverCacheRecord(pg::FindDriverDiskCacheFolder(), key)));
    }
    // Removed with what it held and made again (by the driver, or by the check).
    fs::remove_all(folder.path);
    const pg::DriverCacheFolder again = pg::FindDriverDiskCacheFolder();
    ASSERT_TRUE(again.usable) << again.why;
    EXPECT_EQ(again.path, folder.path);
    EXPECT_NE(again.identity, folder.identity);
    EXPECT_FALSE(gravik::IsDriverCacheRecorded(write, gravik::DriverCacheRecord(again, key)));
    // Whatever else the file holds, or a folder in its place.
    const std::string path = write + "/" + gravik::kDriverCacheFile;
    for (const std::string& held : {std::string(), record.substr(0, record.size() - 1), record + "\n",
                                    "\n" + record, std::string(1 << 20, 'x')}) {
        dir.Write("write/" + std::string(gravik::kDriverCacheFile), held);
        EXPECT_FALSE(gravik::IsDriverCacheRecorded(write, record)) << held.size() << " bytes";
    }
    fs::remove(path);
    fs::create_directories(path);
    EXPECT_FALSE(gravik::IsDriverCacheRecorded(write, record));
    EXPECT_FALSE(gravik::WriteDriverCacheRecord(write, record)) << "a folder in its place stays";
    EXPECT_FALSE(gravik::WriteDriverCacheRecord(dir.Str() + "/missing", record));
    EXPECT_FALSE(fs::exists(dir.Path() / "missing"));
    EXPECT_FALSE(gravik::IsDriverCacheRecorded("", record));
}

// Helpers whose work the driver cannot keep would only double the warm-up:
// none are taken, asked for or not, and the log says why.
TEST(WarmUpHelpers, NoneAreTakenWhereTheDriversCacheCannotKeepTheirWork) {
    qmtest::TempDir dir;
    dir.Write("file", "not a folder\n");
    ScopedEnv disable("MESA_SHADER_CACHE_DISABLE", "false"), glsl("MESA_GLSL_CACHE_DIR", "");
    WARM_UP_OPTIONS two;
    two.helpers = 2;
    {
        ScopedEnv shader("MESA_SHADER_CACHE_DIR", dir.Str() + "/cache");
        qmtest::LogCapture log;
        EXPECT_EQ(gravik::WarmUpHelpersForThisStart(two, true, dir.Str()), 2u);
        EXPECT_FALSE(qmtest::HasLine(log, "Warm-up helpers: none"));
    }
    {
        ScopedEnv shader("MESA_SHADER_CACHE_DIR", dir.Str() + "/file");
        qmtest::LogCapture log;
        EXPECT_EQ(gravik::WarmUpHelpersForThisStart(two, true, dir.Str()), 0u);
        EXPECT_TRUE(qmtest::HasLine(log, "Effect| Warm-up helpers: none, the driver's shader cache cannot keep their "
                                         "work ('" + dir.Str() + "/file' cannot be made: Not a directory)"))
            << log.Text();
    }
}

// The driver maps its cache's index file and dies of a page that finds no
// room on the disk: the cache needs kDriverCacheRoom free, counted in the
// blocks statvfs gives, however large or odd, without overflowing.
TEST(WarmUpHelpers, TheDriversCacheNeedsItsRoomOnTheDisk) {
    constexpr unsigned long long kRoom = pg::kDriverCacheRoom, kMax = ~0ull;
    struct Case {
        unsigned long long blockSize, freeBlocks;
        bool room;
    } cases[] = {
        {4096, kRoom / 4096, true},
        {4096, kRoom / 4096 - 1, false},
        {4096, 2, false},  // the 8 KiB a nearly full disk has left
        {4096, 0, false},
        {512, kRoom / 512, true},
        {1000, kRoom / 1000, false},  // a part block short
        {1000, kRoom / 1000 + 1, true},
        {4096, kMax, true},
        {kMax, 1, true},
        {kMax, 0, false},
        {1ull << 40, 1, true},
        // Nothing known of the room.
        {0, kMax, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pg::DriverCacheHasRoom(c.blockSize, c.freeBlocks), c.room)
            << c.freeBlocks << " blocks of " << c.blockSize << " bytes";
}

// A nearly full disk under the driver's cache, 8 KiB free: the cache folder
// is not usable, the game's process starts with the driver's cache switched
// off, and it takes no helpers whatever was asked. With the room the cache
// stays on. Only where a tmpfs can be mounted (as root).
TEST(WarmUpHelpers, ANearlyFullDiskSwitchesTheDriversCacheOffAndTakesNoHelpers) {
    qmtest::TempDir dir;
    qmtest::CrampedDisk disk(dir.Path() / "cramped", 8 << 10);
    if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
    ASSERT_LE(disk.FreeBytes(), 8u << 10);
    ScopedEnv disable("MESA_SHADER_CACHE_DISABLE", "", false), glsl("MESA_GLSL_CACHE_DISABLE", "", false),
        glslDir("MESA_GLSL_CACHE_DIR", "", false);
    {
        ScopedEnv shader("MESA_SHADER_CACHE_DIR", (dir.Path() / "cramped").string());
        const pg::DriverCacheFolder found = pg::FindDriverDiskCacheFolder();
        EXPECT_FALSE(found.usable);
        EXPECT_TRUE(found.cramped);
        EXPECT_NE(found.why.find("/cramped/mesa_shader_cache' has 8 KiB free on its file system, less than the 48 MiB"),
                  std::string::npos)
            << found.why;
        EXPECT_FALSE(pg::DriverDiskCacheOff());
        EXPECT_TRUE(pg::SwitchOffCrampedDriverCache().cramped);
        EXPECT_TRUE(pg::DriverDiskCacheOff());
        WARM_UP_OPTIONS two;
        two.helpers = 2;
        qmtest::LogCapture log;
        EXPECT_EQ(gravik::WarmUpHelpersForThisStart(WARM_UP_OPTIONS(), true, dir.Str()), 0u);
        EXPECT_EQ(gravik::WarmUpHelpersForThisStart(two, true, dir.Str()), 0u);
        EXPECT_TRUE(qmtest::HasLine(log, "Effect| Warm-up helpers: none, the driver's shader cache cannot keep their "
                                         "work ('" + dir.Str() + "/cramped/mesa_shader_cache' has 8 KiB free"))
            << log.Text();
        // Switched off already: nothing more is asked of the disk.
        EXPECT_FALSE(pg::SwitchOffCrampedDriverCache().cramped);
        unsetenv("MESA_SHADER_CACHE_DISABLE");
    }
    {
        ScopedEnv shader("MESA_SHADER_CACHE_DIR", (dir.Path() / "roomy").string());
        const pg::DriverCacheFolder found = pg::SwitchOffCrampedDriverCache();
        EXPECT_TRUE(found.usable) << found.why;
        EXPECT_FALSE(found.cramped);
        EXPECT_FALSE(pg::DriverDiskCacheOff());
    }
}

// A game killed while its helpers ran leaves their folder; the next start
// removes it, and an earlier version's unmarked one once it is a day old. A
// running game's folder stays, and so does anything of another name, a link
// (and what it leads to) and a file.
TEST(WarmUpHelpers, FoldersThatEndedGamesLeftGoAndNothingElse) {
    qmtest::TempDir dir;
    const fs::path temp = dir.Path() / "temp";
    fs::create_directories(temp);
    ScopedEnv env("TMPDIR", temp.string());
    const std::string dead = std::to_string(qmtest::EndedProcessId()), live = std::to_string(getpid());
    const std::string gone[] = {"quagmor-warm-up-" + dead + "-a1B2c3", "quagmor-warm-up-Xy9k2Q"};
    const std::string kept[] = {"quagmor-warm-up-" + live + "-a1B2c3", "quagmor-warm-up-Fresh1",
                                "quagmor-warm-up-notes", "quagmor-warm-up-" + dead + "-abc",
                                "quagmor-warm-up-" + dead + "-a1B2c3-x", "quagmor-warm-up-x" + dead + "-a1B2c3",
                                "other-warm-up-" + dead + "-a1B2c3"};
    for (const std::string& name : gone) dir.Write("temp/" + name + "/1/Quagmor/UserConfig.xml", "<UserConfig/>\n");
    for (const std::string& name : kept) dir.Write("temp/" + name + "/1/Quagmor/UserConfig.xml", "<UserConfig/>\n");
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(25);
    fs::last_write_time(temp / "quagmor-warm-up-Xy9k2Q", old);
    fs::last_write_time(temp / "quagmor-warm-up-Fresh1", fs::file_time_type::clock::now() - std::chrono::hours(23));
    // Named as a dead game's folder, but a link to a folder, and a file.
    dir.Write("elsewhere/keep.txt", "the player's\n");
    fs::create_directory_symlink(dir.Path() / "elsewhere", temp / ("quagmor-warm-up-" + dead + "-Link01"));
    dir.Write("temp/quagmor-warm-up-" + dead + "-File01", "a file\n");

    // Nor does a helper clean up: the folder it works in is its game's.
    {
        ScopedEnv helper(gravik::kHelperVariable, "1");
        EXPECT_EQ(gravik::RemoveStaleWarmUpFolders(), 0);
    }
    qmtest::LogCapture log;
    EXPECT_EQ(gravik::RemoveStaleWarmUpFolders(), 2);
    EXPECT_TRUE(qmtest::HasLine(
        log, "Info,Effect| Removed 2 warm-up helpers' folders left by games that ended during their warm-up."));
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(temp)) left.insert(e.path().filename().string());
    std::set<std::string> expected(std::begin(kept), std::end(kept));
    expected.insert({"quagmor-warm-up-" + dead + "-Link01", "quagmor-warm-up-" + dead + "-File01"});
    EXPECT_EQ(left, expected);
    EXPECT_EQ(dir.Read("elsewhere/keep.txt"), "the player's\n");
    EXPECT_EQ(gravik::RemoveStaleWarmUpFolders(), 0) << "nothing is left to remove";
}

}  // namespace
