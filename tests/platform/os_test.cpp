#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/os/file_ops.h"
#include "platform/os/folders.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Restores an environment variable when the test ends.
class EnvGuard {
public:
    explicit EnvGuard(const char* name) : m_Name(name) {
        const char* v = std::getenv(name);
        m_Had = v != nullptr;
        if (v) m_Value = v;
    }
    ~EnvGuard() {
        if (m_Had) setenv(m_Name, m_Value.c_str(), 1);
        else unsetenv(m_Name);
    }

private:
    const char* m_Name;
    bool m_Had = false;
    std::string m_Value;
};

TEST(OsFolders, AppDataFolderFollowsTheBaseDirectoryRules) {
    EnvGuard xdg("XDG_DATA_HOME"), home("HOME");
    struct Case {
        const char* xdg;  // null: unset
        const char* home;
        const char* expected;
    } cases[] = {
        {"/data/home", "/home/u", "/data/home"},
        {"relative/dir", "/home/u", "/home/u/.local/share"},  // relative values are ignored
        {"", "/home/u/", "/home/u/.local/share"},
        {nullptr, "/home/u", "/home/u/.local/share"},
    };
    for (const Case& c : cases) {
        if (c.xdg) setenv("XDG_DATA_HOME", c.xdg, 1);
        else unsetenv("XDG_DATA_HOME");
        setenv("HOME", c.home, 1);
        EXPECT_EQ(pos::GetAppDataFolder(), c.expected) << (c.xdg ? c.xdg : "(unset)");
    }
}

TEST(OsFolders, CurrentDirectoryAndCreateFolder) {
    qmtest::TempDir dir;
    std::string nested = (dir.Path() / "a/b/c").string();
    EXPECT_TRUE(pos::CreateFolder(nested));
    EXPECT_TRUE(pos::CreateFolder(nested));  // existing is fine
    EXPECT_TRUE(fs::is_directory(nested));
    dir.Write("file", "x");
    EXPECT_FALSE(pos::CreateFolder((dir.Path() / "file").string()));

    fs::path before = fs::current_path();
    ASSERT_EQ(chdir(nested.c_str()), 0);
    EXPECT_EQ(fs::path(pos::GetCurrentDirectory()), fs::canonical(nested));
    fs::current_path(before);
}

TEST(OsFiles, CopyKeepsContentsAndTimeAndReplacesWhole) {
    qmtest::TempDir dir;
    dir.Write("src.bin", std::string("seed\0data", 9));
    dir.Write("dst.bin", "a much longer older destination");
    std::string src = (dir.Path() / "src.bin").string(), dst = (dir.Path() / "dst.bin").string();
    fs::last_write_time(src, fs::file_time_type::clock::now() - std::chrono::hours(5));

    EXPECT_FALSE(pos::CopyFile(src.c_str(), dst.c_str(), true));
    EXPECT_EQ(dir.Read("dst.bin"), "a much longer older destination");

    ASSERT_TRUE(pos::CopyFile(src.c_str(), dst.c_str(), false));
    EXPECT_EQ(dir.Read("dst.bin"), std::string("seed\0data", 9));
    int64_t a = 0, b = 0;
    ASSERT_TRUE(pos::GetFileWriteTime(src.c_str(), &a));
    ASSERT_TRUE(pos::GetFileWriteTime(dst.c_str(), &b));
    EXPECT_EQ(a, b);

    std::string fresh = (dir.Path() / "fresh.bin").string();
    EXPECT_TRUE(pos::CopyFile(src.c_str(), fresh.c_str(), true));
    EXPECT_EQ(dir.Read("fresh.bin"), std::string("seed\0data", 9));
    EXPECT_FALSE(pos::CopyFile((dir.Path() / "none").c_str(), fresh.c_str(), false));

    int entries = 0;
    for (auto& e : fs::directory_iterator(dir.Path())) entries += e.is_regular_file();
    EXPECT_EQ(entries, 3);  // no temporaries left
}

TEST(OsFiles, ExistsWriteTimeAndReadOnly) {
    qmtest::TempDir dir;
    dir.Write("f.txt", "x");
    std::string f = (dir.Path() / "f.txt").string();
    EXPECT_TRUE(pos::FileExists(f.c_str()));
    EXPECT_FALSE(pos::FileExists(dir.Str().c_str()));
    EXPECT_FALSE(pos::FileExists((dir.Path() / "none").c_str()));
    int64_t t = 0;
    EXPECT_FALSE(pos::GetFileWriteTime((dir.Path() / "none").c_str(), &t));

    ASSERT_EQ(chmod(f.c_str(), 0444), 0);
    EXPECT_TRUE(pos::ClearReadOnly(f.c_str()));
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IWUSR);
    EXPECT_FALSE(pos::ClearReadOnly((dir.Path() / "none").c_str()));
}

// A move onto a free name goes through; onto a taken one it is refused with
// EEXIST, and both files stay as they were.
TEST(OsFiles, RenameNoReplaceTakesAFreeNameAndRefusesATakenOne) {
    qmtest::TempDir dir;
    dir.Write("kept", "kept before");
    dir.Write("damaged", "the damaged file");
    const std::string damaged = (dir.Path() / "damaged").string();
    errno = 0;
    EXPECT_FALSE(pos::RenameNoReplace(damaged.c_str(), (dir.Path() / "kept").c_str()));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(dir.Read("kept"), "kept before");
    EXPECT_EQ(dir.Read("damaged"), "the damaged file");

    EXPECT_TRUE(pos::RenameNoReplace(damaged.c_str(), (dir.Path() / "kept2").c_str()));
    EXPECT_EQ(dir.Read("kept2"), "the damaged file");
    EXPECT_FALSE(fs::exists(damaged));
    errno = 0;
    EXPECT_FALSE(pos::RenameNoReplace(damaged.c_str(), (dir.Path() / "kept3").c_str()));
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
