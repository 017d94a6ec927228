// A file set aside takes its ".bad" name by the move itself: another start
// that takes the same name between the look for a free one and the move keeps
// its file, and this one goes to the next name, whether the file system
// refuses a replacing rename itself or only hard links do.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/files.h"
#include "tests/engine/xml_vfs.h"
#include "tests/support/stderr_capture.h"

namespace {

// While armed, the first move onto a ".bad" name finds that name just taken
// by another start, which wrote its own file there. With noFlag, the file
// system takes no rename flags.
struct RACE {
    bool armed = false;
    bool noFlag = false;
    int taken = 0;
};
RACE g_Race;

bool EndsInBad(const char* path) {
    const char* dot = path ? std::strrchr(path, '.') : nullptr;
    return dot && std::strncmp(dot, ".bad", 4) == 0;
}

void TakeFirst(const char* to) {
    if (!g_Race.armed || g_Race.taken > 0 || !EndsInBad(to)) return;
    ++g_Race.taken;
    std::ofstream(to, std::ios::binary) << "another start's file";
}

}  // namespace

// The C library's own moves, with another start's step before them.
extern "C" int rename(const char* from, const char* to) {
    using RENAME = int (*)(const char*, const char*);
    static const auto real = reinterpret_cast<RENAME>(dlsym(RTLD_NEXT, "rename"));
    TakeFirst(to);
    return real(from, to);
}

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
    using RENAMEAT2 = int (*)(int, const char*, int, const char*, unsigned int);
    static const auto real = reinterpret_cast<RENAMEAT2>(dlsym(RTLD_NEXT, "renameat2"));
    TakeFirst(to);
    if (g_Race.armed && g_Race.noFlag && flags != 0) {
        errno = EINVAL;
        return -1;
    }
    return real(fromDir, from, toDir, to, flags);
}

namespace {

class SetAside : public qmtest::VfsTest {
protected:
    void TearDown() override {
        g_Race = RACE();
        VfsTest::TearDown();
    }
};

TEST_F(SetAside, ANameTakenAtTheLastMomentKeepsItsFileAndTheNextNameIsTaken) {
    for (const bool noFlag : {false, true}) {
        SCOPED_TRACE(noFlag ? "a file system without the rename flag" : "the rename flag");
        const std::string folder = noFlag ? "linked" : "flagged";
        ASSERT_TRUE(UseWriteFolder(folder, true));
        WritePlain(folder + "/UserConfig.xml", "the player's damaged file");
        g_Race = RACE{true, noFlag, 0};
        std::string keptAs;
        {
            qmtest::LogCapture log;
            keptAs = gravik::SetWrittenFileAside("UserConfig.xml", "Quagmor", "does not parse");
            EXPECT_EQ(log.Text(), "Quagmor| 'UserConfig.xml' does not parse, kept as 'UserConfig.xml.bad2'\n");
        }
        EXPECT_EQ(g_Race.taken, 1);
        g_Race = RACE();
        EXPECT_EQ(keptAs, "UserConfig.xml.bad2");
        EXPECT_EQ(m_Dir.Read(folder + "/UserConfig.xml.bad"), "another start's file");
        EXPECT_EQ(m_Dir.Read(folder + "/UserConfig.xml.bad2"), "the player's damaged file");
        EXPECT_FALSE(std::filesystem::exists(m_Dir.Path() / folder / "UserConfig.xml"));
    }
}

}  // namespace
