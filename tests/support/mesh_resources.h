// Meshes written into a temporary data folder mounted as the virtual file
// system, read through a resource manager made without a device (its meshes
// are loaded, never drawn). Header-only so the benchmarks can use it too.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/files.h"
#include "engine/resources.h"
#include "engine/scramble.h"
#include "platform/gfx/xfile/xfile.h"
#include "platform/vfs/vfs.h"
#include "render/material.h"

namespace qmtest {

// Twelve triangles over the eight corners of a box.
inline pxf::MeshContainer BoxContainer(const std::string& name, const pm::Vec3& mn, const pm::Vec3& mx) {
    pxf::MeshContainer c;
    c.name = name;
    for (int i = 0; i < 8; ++i) c.positions.push_back({i & 1 ? mx.x : mn.x, i & 2 ? mx.y : mn.y, i & 4 ? mx.z : mn.z});
    const uint32_t quads[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
    for (const auto& q : quads) {
        c.indices.insert(c.indices.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
        c.attributes.insert(c.attributes.end(), {0, 0});
    }
    c.materials.resize(1);
    return c;
}

class MeshResources {
public:
    MeshResources() {
        static std::atomic<int> counter{0};
        m_Dir = std::filesystem::temp_directory_path() /
                ("qm_meshes_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
        std::filesystem::create_directories(m_Dir / "meshes");
        m_Vfs = vfs::Init();
        m_Ok = m_Vfs && vfs::Mount(m_Dir.c_str(), nullptr, true);
        gravik::g_UnscrambleDataFiles = true;
        if (m_Ok) m_Resources = new gravik::RESOURCES(nullptr);
    }
    ~MeshResources() {
        delete m_Resources;
        gravik::MODEL_MATERIAL::ClearFileCache();
        if (m_Vfs) vfs::Deinit();
        std::error_code ec;
        std::filesystem::remove_all(m_Dir, ec);
    }
    MeshResources(const MeshResources&) = delete;
    MeshResources& operator=(const MeshResources&) = delete;

    bool ok() const { return m_Ok; }
    // The folder meshes are read from ("meshes/<name>" in the file system).
    std::filesystem::path MeshFolder() const { return m_Dir / "meshes"; }
    // Writes meshes/<name> scrambled, as the game ships its data.
    bool Write(const std::string& name, const pxf::Hierarchy& h) {
        std::vector<uint8_t> bytes;
        std::string error;
        if (!pxf::WriteHierarchy(h, pxf::WriteOptions(), bytes, error)) return false;
        gravik::ScrambleBytes(bytes.data(), bytes.size());
        std::ofstream f(MeshFolder() / name, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return bool(f);
    }

private:
    std::filesystem::path m_Dir;
    bool m_Vfs = false;
    bool m_Ok = false;
    gravik::RESOURCES* m_Resources = nullptr;
};

}  // namespace qmtest
