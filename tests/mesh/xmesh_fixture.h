// Mesh data made by the meshgen tool in a temporary data folder mounted as
// the virtual file system, with a write directory next to it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/files.h"
#include "engine/xmesh.h"
#include "platform/gfx/xfile/xfile.h"
#include "platform/vfs/vfs.h"
#include "tests/support/scramble_fixture.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_vfs.h"

namespace meshtest {

inline int RunMeshgen(const std::vector<std::string>& args) { return qmtest::RunTool("meshgen", args); }

// Holds a reference to a loaded mesh for the scope.
struct MeshRef {
    gravik::XMESH* p = nullptr;
    explicit MeshRef(gravik::XMESH* m) : p(m) {}
    ~MeshRef() {
        if (p) p->Release();
    }
    gravik::XMESH* operator->() const { return p; }
    gravik::XMESH* get() const { return p; }
};

using qmtest::CountLines;
using qmtest::HasLine;

class MeshData : public qmtest::TempVfsTest {
protected:
    void SetUp() override {
        TempVfsTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        std::filesystem::create_directories(dir.Path() / "data/meshes");
        // The game reads its caches back from the write directory.
        ASSERT_TRUE(UseWriteFolder("write", true));
        ASSERT_TRUE(MountFolder("data"));
        gravik::g_UnscrambleDataFiles = true;
    }

    // meshgen <args...> into data/meshes/<file>.
    void Make(const std::string& file, std::vector<std::string> args) {
        std::vector<std::string> all;
        size_t k = 0;
        for (; k < args.size() && args[k].rfind("--", 0) == 0; ++k) {
            all.push_back(args[k]);
            if (args[k] == "--scale" || args[k] == "--rotate-y") all.push_back(args[++k]);
            if (args[k] == "--translate") for (int j = 0; j < 3; ++j) all.push_back(args[++k]);
        }
        ASSERT_LT(k, args.size());
        all.push_back(args[k++]);
        all.push_back((dir.Path() / "data/meshes" / file).string());
        for (; k < args.size(); ++k) all.push_back(args[k]);
        ASSERT_EQ(RunMeshgen(all), 0) << file;
    }
    // A data file as the game ships it: scrambled.
    void WriteData(const std::string& path, const std::string& plain) { WriteScrambled("data/" + path, plain); }
    void WriteHierarchy(const std::string& path, const pxf::Hierarchy& h) {
        std::vector<uint8_t> bytes;
        std::string err;
        ASSERT_TRUE(pxf::WriteHierarchy(h, pxf::WriteOptions(), bytes, err)) << err;
        WriteData(path, std::string(bytes.begin(), bytes.end()));
    }
};

}  // namespace meshtest
