// Mesh data made by the meshgen tool in a temporary data folder mounted as
// the virtual file system, with a write directory next to it.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/files.h"
#include "engine/scramble.h"
#include "platform/gfx/xfile/xfile.h"
#include "platform/vfs/vfs.h"
#include "tests/support/scramble_fixture.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vfs_session.h"

namespace meshtest {

// Returns the exit code of the tool, or -1 if it did not exit normally. The arguments are taken by
// value because execv wants writable char pointers, and argv points straight into these strings.
inline int RunMeshgen(std::vector<std::string> args) {
    std::string tool = qmtest::ToolPath("meshgen");
    std::vector<char*> argv{tool.data()};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execv(tool.c_str(), argv.data());
        // Reached only if execv fails. _exit ends the child without running the exit handlers and
        // stream flushes inherited from the test program.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool HasLine(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

inline int CountLines(const std::vector<std::string>& lines, const std::string& part) {
    int n = 0;
    // Counts lines, not occurrences: a line holding the text twice adds one.
    for (const std::string& l : lines) n += l.find(part) != std::string::npos;
    return n;
}

class MeshData : public ::testing::Test {
protected:
    // A failed assertion here is fatal, so the test body does not run without its folders mounted.
    void SetUp() override {
        ASSERT_TRUE(session.ok());
        std::filesystem::create_directories(dir.Path() / "data/meshes");
        std::filesystem::create_directories(dir.Path() / "write");
        ASSERT_TRUE(vfs::SetWriteDir((dir.Path() / "write").c_str()));
        // The game reads its caches back from the write directory.
        ASSERT_TRUE(vfs::Mount((dir.Path() / "write").c_str(), nullptr, true));
        ASSERT_TRUE(vfs::Mount((dir.Path() / "data").c_str(), nullptr, true));
        // WriteData stores files scrambled, so loading has to undo that.
        gravik::g_UnscrambleDataFiles = true;
    }

    // meshgen <args...> into data/meshes/<file>.
    void Make(const std::string& file, std::vector<std::string> args) {
        std::vector<std::string> all;
        size_t k = 0;
        for (; k < args.size() && args[k].rfind("--", 0) == 0; ++k) {
            all.push_back(args[k]);
            // The values of an option must move along with it, or the first of them would be taken
            // for the shape.
            if (args[k] == "--scale" || args[k] == "--rotate-y") all.push_back(args[++k]);
            if (args[k] == "--translate") for (int j = 0; j < 3; ++j) all.push_back(args[++k]);
        }
        // Options alone are not enough: a shape has to follow.
        ASSERT_LT(k, args.size());
        all.push_back(args[k++]);
        all.push_back((dir.Path() / "data/meshes" / file).string());
        for (; k < args.size(); ++k) all.push_back(args[k]);
        ASSERT_EQ(RunMeshgen(all), 0) << file;
    }
    // A data file as the game ships it: scrambled.
    void WriteData(const std::string& path, const std::string& plain) {
        dir.Write("data/" + path, qmtest::Scrambled(plain));
    }
    void WriteHierarchy(const std::string& path, const pxf::Hierarchy& h) {
        std::vector<uint8_t> bytes;
        std::string err;
        ASSERT_TRUE(pxf::WriteHierarchy(h, pxf::WriteOptions(), bytes, err)) << err;
        WriteData(path, std::string(bytes.begin(), bytes.end()));
    }

    // Declared before session, so it is destroyed after it and the folder object outlives the
    // session that mounts it.
    qmtest::TempDir dir;
    qmtest::VfsSession session;
};

}  // namespace meshtest
