// "MeshCache.mhc" read from any bytes, and every entry it keeps read as the
// compressed ".x" file with user data that the cache stores.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/mesh_user_data.h"
#include "engine/resources.h"
#include "platform/gfx/xfile/xfile.h"
#include "tests/fuzz/fuzz_vfs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qmfuzz::StoreFile("MeshCache.mhc", data, size);
    // No device: textures and effects fail quietly, the mesh cache is read as at start.
    static gravik::RESOURCES* resources = new gravik::RESOURCES(nullptr);
    resources->m_meshCache.clear();
    resources->LoadCacheFiles();
    for (auto& [name, entry] : resources->m_meshCache) {
        pxf::Hierarchy h;
        std::string error;
        pxf::ReadHierarchy(entry.pMemory.data(), entry.pMemory.size(), h, error, &gravik::GetMeshUserDataTemplates());
    }
    return 0;
}
