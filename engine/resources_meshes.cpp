// The resource manager's meshes and "MeshCache.mhc", which keeps processed
// meshes between runs.
#include <pugixml.hpp>

#include <cstring>
#include <memory>

#include "engine/files.h"
#include "engine/log.h"
#include "engine/resources.h"
#include "engine/utils.h"
#include "engine/xmesh.h"
#include "engine/xml_file.h"
#include "platform/vfs/vfs.h"

namespace gravik {

namespace {

const char* const kMeshCacheFile = "MeshCache.mhc";

// Returns 0 for a file whose time cannot be had, which callers treat as unknown. A time of 0
// seconds gives 116444736000000000, and each further second adds 10000000.
uint64_t FileTimeOf(const std::string& path) {
    const int64_t seconds = vfs::GetLastModTime(path.c_str());
    if (seconds < 0) return 0;
    // Windows file times count 100 ns steps from 1601.
    return (uint64_t(seconds) + 11644473600ull) * 10000000ull;
}

}  // namespace

// For a descriptor the later of two times counts, so a newer edit to either file changes the
// result. If either time is unknown the whole result is 0, because half an answer could make an
// old cache entry look current.
uint64_t GetMeshSourceTime(const std::string& path) {
    uint64_t t = FileTimeOf(path);
    if (t == 0) return 0;
    const size_t dot = path.rfind('.');
    if (dot != std::string::npos && path.compare(dot, std::string::npos, ".xml") == 0) {
        // The descriptor's ".x" counts too.
        std::string base = path.substr(0, dot);
        const size_t slash = path.find_last_of('/');
        std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        std::unique_ptr<pugi::xml_document> doc(LoadXmlWithTemplates(path.c_str(), true));
        // The default is the descriptor's own name with ".x"; a File attribute replaces it,
        // relative to the descriptor's folder. For "meshes/ship/hull.xml" that is
        // "meshes/ship/hull.x", or "meshes/ship/body.x" with File="body". A descriptor that does
        // not load keeps the default.
        std::string file = base + ".x";
        if (doc) {
            pugi::xml_attribute a = doc->child("GravikXMesh").attribute("File");
            if (a) file = folder + a.value() + ".x";
        }
        const uint64_t x = FileTimeOf(file);
        if (x == 0) return 0;
        t = std::max(t, x);
    }
    return t;
}

// An entry is in one of three states: absent, so the source is loaded; with a mesh, which is
// returned at once; or with bytes only, which are tried before the source. materialNoCache matters
// only when this call does the loading.
XMESH* RESOURCES::GetMesh(const char* name, const char* type, bool materialNoCache) {
    if (!name) return nullptr;
    const std::string path = std::string("meshes/") + name;
    auto it = m_meshCache.find(name);
    XMESH* mesh = nullptr;
    if (it == m_meshCache.end()) {
        mesh = XMESH::Load(path.c_str(), nullptr, 0, materialNoCache);
        // No entry has been made yet, so a failed load leaves nothing behind and the next call
        // tries again.
        if (!mesh) return nullptr;
        MESH_CACHE_ENTRY& e = m_meshCache[name];
        e.mesh = mesh;
        e.ftLastWriteTime = GetMeshSourceTime(path);
    } else if (it->second.mesh) {
        mesh = it->second.mesh;
    } else {
        MESH_CACHE_ENTRY& e = it->second;
        const uint64_t sourceTime = GetMeshSourceTime(path);
        // Entries of unknown time are used as they are.
        if (e.ftLastWriteTime != 0 && sourceTime != 0 && e.ftLastWriteTime != sourceTime) {
            Log("Info,Mesh| Mesh cache '%s' is out of date, skipped.", name);
            e.pMemory.clear();
            e.dwSizeOfMemory = 0;
        }
        if (!e.pMemory.empty()) {
            mesh = XMESH::Load(path.c_str(), e.pMemory.data(), e.dwSizeOfMemory, materialNoCache);
            if (!mesh) {
                // Bytes that no longer load are dropped: the source is the truth.
                Log("Info,Mesh| Mesh cache '%s' cant be loaded, rebuilding.", name);
                e.pMemory.clear();
                e.dwSizeOfMemory = 0;
            }
        }
        // Reached without a mesh when the entry had no bytes, they were out of date, or they did
        // not load. The bytes are then empty, so the next save makes new ones from this mesh,
        // stored with the new source time.
        if (!mesh) {
            mesh = XMESH::Load(path.c_str(), nullptr, 0, materialNoCache);
            if (!mesh) return nullptr;
            e.ftLastWriteTime = sourceTime;
        }
        e.mesh = mesh;
    }
    // The type is checked after the mesh is stored, so a mismatch returns null but leaves the mesh
    // loaded for a caller that asks with the right type.
    if (type) {
        if (mesh->m_Type != type) {
            Log("Mesh| Incorrect mesh '%s' type (%s), expected '%s'.", name, mesh->m_Type.c_str(), type);
            return nullptr;
        }
    } else if (!mesh->m_Type.empty()) {
        Log("Mesh| Incorrect mesh %s type (%s), expected typeless.", name, mesh->m_Type.c_str());
        return nullptr;
    }
    return mesh;
}

// Reads one record in the order SaveFileCache writes it: source time, byte count, bytes. The
// entry's mesh is left null, and GetMesh builds it on first use.
bool RESOURCES::LoadFileCache(MESH_CACHE_ENTRY& entry, vfs::File* f) {
    uint32_t size = 0;
    if (!ReadValue(f, entry.ftLastWriteTime, "Resources Cache| Cant read meshCache.ftLastWriteTime.",
                   "gravik::RESOURCES::LoadFileCache,1093") ||
        !ReadValue(f, size, "Resources Cache| Cant read meshCache.dwSizeOfMemory.",
                   "gravik::RESOURCES::LoadFileCache,1094"))
        return false;
    // The size comes from the file, so it is held to 1 to 67108864 bytes, and FileHolds is asked,
    // before any memory is taken for it.
    if (size == 0 || size > MESH_CACHE_MAX_ENTRY_SIZE) return false;
    if (!FileHolds(f, size, 1)) {
        LogReadFailure("Resources Cache| Cant read chunk meshCache.pMemory.", "gravik::RESOURCES::LoadFileCache,1099");
        return false;
    }
    entry.pMemory.resize(size);
    if (!ReadField(f, entry.pMemory.data(), size, "Resources Cache| Cant read chunk meshCache.pMemory.",
                   "gravik::RESOURCES::LoadFileCache,1099")) {
        entry.pMemory.clear();
        return false;
    }
    entry.dwSizeOfMemory = size;
    return true;
}

// Returns false for a file that cannot be opened or is damaged. A file of another version is only
// logged and counts as success with no entries, so the meshes come from their sources.
bool RESOURCES::LoadCacheFiles() {
    PERFORMANCE_TIMER timer;
    timer.Start();
    vfs::File* f = vfs::OpenRead(kMeshCacheFile);
    if (!f) return false;
    bool result = true;
    uint32_t version = 0, numFiles = 0;
    if (!ReadValue(f, version, "Resources Cache| Cant read nFileVersion.", "gravik::RESOURCES::LoadCacheFiles,1038")) {
        result = false;
    } else if (version != MESH_CACHE_FILE_VERSION) {
        Log("Info,Resource Cache| Old file version (%d), current : %d.", int(version), int(MESH_CACHE_FILE_VERSION));
    } else if (!ReadValue(f, numFiles, "Resources Cache| Cant read numFiles.",
                          "gravik::RESOURCES::LoadCacheFiles,1046")) {
        result = false;
    } else {
        for (uint32_t i = 0; i < numFiles && result; ++i) {
            const char* msg = "Resources Cache| Cant read string szFile.";
            const char* loc = "gravik::RESOURCES::LoadCacheFiles,1050";
            uint16_t length = 0;
            if (!ReadValue(f, length, msg, loc)) {
                result = false;
                break;
            }
            // The stored length includes the terminating zero, so names reach 255 characters at
            // most, the same limit SaveCacheFiles applies.
            if (length == 0 || length > MESH_CACHE_MAX_NAME || !FileHolds(f, length, 1)) {
                LogReadFailure(msg, loc);
                result = false;
                break;
            }
            std::string name(length, '\0');
            if (!ReadField(f, name.data(), length, msg, loc)) {
                result = false;
                break;
            }
            // Cuts off the stored zero, since a std::string would count it and GetMesh would not
            // find the key. "hull.x" is stored with length 7 and becomes a key of 6 characters.
            name.resize(strnlen(name.c_str(), length));
            MESH_CACHE_ENTRY entry;
            if (!LoadFileCache(entry, f)) {
                Log("Info,Resource Cache| Incorrect file %s read, skipping cache.", name.c_str());
                // A bad record drops the entries read before it as well, while a bad name or
                // length above only stops the reading and keeps them.
                ReleaseMeshes();
                result = false;
                break;
            }
            MESH_CACHE_ENTRY& slot = m_meshCache[name];
            // A repeated name, or a second load of the file, replaces the earlier entry. Its mesh
            // has to be released first, because the assignment overwrites the pointer that holds
            // the reference.
            if (slot.mesh) slot.mesh->Release();
            slot = std::move(entry);
        }
        if (result)
            Log("Info,Resource Cache| Read %d files from %s (%.5f s).", int(numFiles), kMeshCacheFile,
                double(timer.GetElapsedSeconds()));
    }
    if (!vfs::Close(f)) Log("Resource Cache| Cant close cache file (%s).", kMeshCacheFile);
    return result;
}

bool RESOURCES::MakeFileCache(MESH_CACHE_ENTRY& e, const std::string& name) {
    // Bytes that came from the file or an earlier save are reused, so a mesh that was never asked
    // for can be saved again without being built.
    if (!e.pMemory.empty()) return true;
    Log("Info,Mesh| Saving mesh %s.", name.c_str());
    std::vector<uint8_t> bytes;
    // The size limit is the one LoadFileCache enforces, so a record too large to be read back is
    // not made. It also keeps the size within 32 bits.
    if (!e.mesh || !e.mesh->SaveToMemory(bytes) || bytes.empty() || bytes.size() > MESH_CACHE_MAX_ENTRY_SIZE) {
        Log("Resource Cache| Cant save mesh '%s'", name.c_str());
        return false;
    }
    e.pMemory = std::move(bytes);
    e.dwSizeOfMemory = uint32_t(e.pMemory.size());
    return true;
}

bool RESOURCES::SaveFileCache(MESH_CACHE_ENTRY& e, vfs::File* f, const std::string& name) {
    if (!MakeFileCache(e, name)) return false;
    return WriteValue(f, e.ftLastWriteTime, "Resources Cache| Cant write meshCache.ftLastWriteTime.",
                      "gravik::RESOURCES::SaveFileCache,1125") &&
           WriteValue(f, e.dwSizeOfMemory, "Resources Cache| Cant write meshCache.dwSizeOfMemory.",
                      "gravik::RESOURCES::SaveFileCache,1126") &&
           WriteField(f, e.pMemory.data(), e.dwSizeOfMemory, "Resources Cache| Cant write chunk meshCache.pMemory.",
                      "gravik::RESOURCES::SaveFileCache,1127");
}

bool RESOURCES::SaveCacheFiles() {
    // Every entry's bytes first, so the count written is the count that follows
    // and an entry that cannot be saved is left out instead of breaking the file.
    std::vector<std::pair<const std::string*, MESH_CACHE_ENTRY*>> entries;
    // The pointers collected here stay good because a std::map does not move its elements and
    // nothing is added or removed before the writing ends.
    for (auto& [name, e] : m_meshCache) {
        if (name.empty() || name.size() + 1 > MESH_CACHE_MAX_NAME) {
            Log("Resource Cache| Mesh name too long for the cache, not saved '%s'", name.c_str());
            continue;
        }
        if (MakeFileCache(e, name)) entries.emplace_back(&name, &e);
    }
    vfs::File* f = vfs::OpenWrite(kMeshCacheFile);
    if (!f) {
        Log("Resource Cache| Cant open cache file for writing cant open file '%s' (%s)", kMeshCacheFile,
            "gravik::RESOURCES::SaveCacheFiles,1073");
        return false;
    }
    const uint32_t numFiles = uint32_t(entries.size());
    bool ok = WriteValue(f, MESH_CACHE_FILE_VERSION, "Resources Cache| Cant write nCurrentFileVersion.",
                         "gravik::RESOURCES::SaveCacheFiles,1074") &&
              WriteValue(f, numFiles, "Resources Cache| Cant write numFiles.", "gravik::RESOURCES::SaveCacheFiles,1077");
    for (auto& [name, e] : entries) {
        if (!ok) break;
        // One more than the text for the zero, at most 256, so the 16-bit length cannot overflow.
        const uint16_t length = uint16_t(name->size() + 1);
        ok = WriteValue(f, length, "Resources Cache| Cant write string pszFile.", "gravik::RESOURCES::SaveCacheFiles,1081") &&
             WriteField(f, name->c_str(), length, "Resources Cache| Cant write string pszFile.",
                        "gravik::RESOURCES::SaveCacheFiles,1081") &&
             SaveFileCache(*e, f, *name);
    }
    // A failed write leaves the previous file in place (the layer renames on success only).
    if (!vfs::Close(f)) {
        Log("Resource Cache| Cant close cache file (%s).", kMeshCacheFile);
        ok = false;
    }
    if (!ok) return false;
    Log("Info,Effect| Saved %d shapes to %s.", int(numFiles), kMeshCacheFile);
    return true;
}

// Drops the cached bytes together with the meshes. GetMesh hands out pointers without a reference,
// so one obtained earlier must not be used after this.
void RESOURCES::ReleaseMeshes() {
    for (auto& [name, e] : m_meshCache)
        if (e.mesh) e.mesh->Release();
    m_meshCache.clear();
}

}  // namespace gravik
