#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/os/file_ops.h"
#include "platform/os/folders.h"
#include "platform/os/instance_lock.h"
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

// Runs f on a thread of its own whose file permissions hold as they do for a
// player, also for root: the thread alone gives up overriding them.
template <class F>
void WithPlayersPermissions(F&& f) {
    std::thread thread([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
        if (syscall(SYS_capget, &header, data) == 0) {
            data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
            syscall(SYS_capset, &header, data);
        }
        f();
    });
    thread.join();
}

// Two games on one write folder would each set aside or write over what the
// other reads: whatever keeps the folder's own lock file from being had, a
// second game meets the first at a lock, and where none can be had at all the
// start is refused, saying why.
TEST(OsInstanceLock, ASecondGameOnTheFolderIsKeptOffWhateverTheLockFileIs) {
    using Outcome = pos::InstanceLock::Outcome;
    EnvGuard runtimeGuard("XDG_RUNTIME_DIR");
    struct Case {
        const char* name;
        bool lockIsFolder;     // a folder in the lock file's place
        bool readOnly;         // the write folder cannot be written
        bool earlierLockFile;  // a lock file an earlier game left there
        bool runtimeUsable;    // the runtime folder can take a lock
        Outcome first;
        bool own;  // the folder's own lock is the one taken
    };
    const Case cases[] = {
        {"a folder as it should be", false, false, false, true, Outcome::Taken, true},
        {"a folder in the lock file's place", true, false, false, true, Outcome::Taken, false},
        {"a folder that cannot be written", false, true, false, true, Outcome::Taken, false},
        {"a folder that cannot be written, with an earlier lock file", false, true, true, true, Outcome::Taken, true},
        {"no lock to be had anywhere", true, false, false, false, Outcome::Failed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qmtest::TempDir dir;
        const fs::path folder = dir.Path() / "Quagmor", runtime = dir.Path() / "runtime";
        const std::string own = (folder / "QuagmorWindowClass.lock").string();
        fs::create_directories(folder);
        fs::create_directories(runtime);
        if (c.lockIsFolder) fs::create_directories(own);
        if (c.earlierLockFile) {
            dir.Write("Quagmor/QuagmorWindowClass.lock", "");
            fs::permissions(own, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        }
        if (c.readOnly) fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        setenv("XDG_RUNTIME_DIR", (c.runtimeUsable ? runtime : dir.Path() / "missing").c_str(), 1);

        pos::InstanceLock first, second;
        Outcome firstOutcome = Outcome::Failed, secondOutcome = Outcome::Failed;
        WithPlayersPermissions([&] {
            firstOutcome = first.Acquire(folder.string(), "QuagmorWindowClass");
            secondOutcome = second.Acquire(folder.string(), "QuagmorWindowClass");
        });
        fs::permissions(folder, fs::perms::owner_all);

        EXPECT_EQ(firstOutcome, c.first);
        if (c.first == Outcome::Taken) {
            EXPECT_TRUE(first.Held());
            EXPECT_EQ(secondOutcome, Outcome::HeldByAnother) << "two games on " << folder;
            EXPECT_FALSE(second.Held());
            EXPECT_EQ(second.Path(), first.Path());
            if (c.own) {
                EXPECT_EQ(first.Path(), own);
                EXPECT_EQ(first.Trouble(), "");
            } else {
                EXPECT_EQ(fs::path(first.Path()).parent_path(), runtime);
                const char* why = c.lockIsFolder ? "Is a directory" : "Permission denied";
                EXPECT_EQ(first.Trouble(), "'" + own + "': " + why);
            }
            // The lock goes with the game: the next one takes it.
            first.Release();
            EXPECT_EQ(second.Acquire(folder.string(), "QuagmorWindowClass"), Outcome::Taken);
        } else {
            EXPECT_EQ(secondOutcome, Outcome::Failed);
            EXPECT_FALSE(first.Held());
            const std::string other = (dir.Path() / "missing").string() + "/QuagmorWindowClass-";
            EXPECT_TRUE(first.Trouble().starts_with("'" + own + "': Is a directory, and '" + other)) << first.Trouble();
            EXPECT_TRUE(first.Trouble().ends_with(".lock': No such file or directory")) << first.Trouble();
        }
    }
}

}  // namespace
