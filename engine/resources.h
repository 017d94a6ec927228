// The resource manager: textures, texture atlases and effect variants loaded
// by name and shared by reference, with the effect pool and shader cache.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <typeindex>
#include <utility>
#include <vector>

#include "engine/object.h"
#include "platform/gfx/effect.h"

namespace vfs {
struct File;
}

namespace gravik {

class TEXTURE_ATLAS;
class SHADER_CACHE;
class EFFECT_VARIANT;
class BASE_MATERIAL;
class XMESH;

// A mesh and its processed bytes as "MeshCache.mhc" keeps them.
struct MESH_CACHE_ENTRY {
    XMESH* mesh = nullptr;  // one reference; null while the entry only comes from the file
    uint64_t ftLastWriteTime = 0;  // the source's time as a Windows file time; 0 unknown
    std::vector<uint8_t> pMemory;  // compressed ".x"; empty until written or read
    uint32_t dwSizeOfMemory = 0;
};

constexpr uint32_t MESH_CACHE_FILE_VERSION = 20130330;
constexpr uint32_t MESH_CACHE_MAX_ENTRY_SIZE = 64u << 20;
constexpr uint32_t MESH_CACHE_MAX_NAME = 256;  // with the terminating zero

// One texture interface (2-D, cube or volume; may be null) shared by reference.
class RESOURCE_TEXTURE : public REFERENCED_OBJECT {
public:
    explicit RESOURCE_TEXTURE(pg::BaseTexture* texture);
    ~RESOURCE_TEXTURE() override;
    pg::BaseTexture* m_Texture;
};

// A fresh 32-bit render target of one level, wrapped; null when the device refuses it.
RESOURCE_TEXTURE* CreateRenderTargetTexture(pg::Device* device, uint32_t width, uint32_t height);
// The wrapped texture when it is a 2-D one, else null.
pg::Texture* AsTexture2D(const RESOURCE_TEXTURE* texture);

enum TEXTURE_KIND : int32_t { TEXTURE_KIND_2D = 0, TEXTURE_KIND_CUBE = 1, TEXTURE_KIND_VOLUME = 2 };

class RESOURCES : public SINGLETON_OBJECT<RESOURCES> {
public:
    // Made when the device is made, on that device: creates the effect pool
    // and the shader cache (which loads "ShaderCache.sdc") and the white texture.
    explicit RESOURCES(pg::Device* device);
    ~RESOURCES() override;

    // With a reference for the caller, or null.
    RESOURCE_TEXTURE* GetTexture(const char* name, int32_t kind);
    TEXTURE_ATLAS* GetTextureAtlas(const char* name);
    // The variant of an effect for a key; null results are kept too. The
    // material gives the defines of its own bits (0-11).
    EFFECT_VARIANT* GetEffect(BASE_MATERIAL* material, const char* name, const uint32_t* key);
    EFFECT_VARIANT* GetScreenEffects();
    void AddNoVFetchDefine();
    void RemoveNoVFetchDefine();
    // Every material's parameter blocks go first, then the variants by key.
    void ReleaseEffects();
    void SaveCaches();
    void ReleaseResources();
    // Whether "ShaderCache.sdc" held any effect when the device was made: a
    // start without one builds every program and draw setup anew.
    bool ShaderCacheWasEmpty() const { return m_shaderCacheWasEmpty; }

    // Owned by the manager: no reference for the caller. type null: typeless.
    XMESH* GetMesh(const char* name, const char* type, bool materialNoCache);
    bool LoadCacheFiles();
    bool LoadFileCache(MESH_CACHE_ENTRY& entry, vfs::File* file);
    bool SaveCacheFiles();
    // Makes the entry's bytes when it has none; false when that fails.
    bool MakeFileCache(MESH_CACHE_ENTRY& entry, const std::string& name);
    bool SaveFileCache(MESH_CACHE_ENTRY& entry, vfs::File* file, const std::string& name);
    void ReleaseMeshes();

    std::map<std::string, RESOURCE_TEXTURE*> m_textures;
    std::map<std::string, TEXTURE_ATLAS*> m_textureAtlases;
    std::map<std::string, MESH_CACHE_ENTRY> m_meshCache;
    // By effect name, key and material class: two classes may give one file
    // different defines for the same key bits.
    using EFFECT_MAP_KEY = std::tuple<std::string, uint32_t, std::type_index>;
    std::map<EFFECT_MAP_KEY, EFFECT_VARIANT*> m_effects;
    std::vector<std::pair<const char*, const char*>> m_globalDefines;
    pg::EffectPool* m_effectPool = nullptr;
    SHADER_CACHE* m_shaderCache = nullptr;
    bool m_shaderCacheWasEmpty = true;
    EFFECT_VARIANT* m_screenEffects = nullptr;
    RESOURCE_TEXTURE* m_whiteTexture = nullptr;

private:
    pg::Device* m_device;
};

// The later modification time of a mesh's source files (the descriptor and
// its ".x") as a Windows file time; 0 when unknown.
uint64_t GetMeshSourceTime(const std::string& path);

// The define list of an effect key, ended by a null pair; the material's
// defines (of key bits 0-11) follow "NUMLIGHTS" and must outlive the list.
std::vector<pg::Macro> BuildEffectKeyDefines(uint32_t key, const std::vector<std::pair<const char*, const char*>>& globals,
                                             const std::vector<std::pair<std::string, std::string>>* materialDefines = nullptr);

}  // namespace gravik
