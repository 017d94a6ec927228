/*
 * Loads textures, atlases and effect variants by name, keeps them in maps and answers later
 * requests from there. A texture or atlas in a map carries one reference for the map and one for
 * each caller, so emptying the maps leaves alive whatever others still hold. Effect variants are
 * plain pointers without references: a 32-bit key becomes a define list, the shader cache compiles
 * it, and the map remembers the outcome. The constructor depends on its order, since the effect
 * pool goes into the shader cache's load.
 */
#include "engine/resources.h"

#include <pugixml.hpp>

#include <cstring>

#include "engine/files.h"
#include "engine/log.h"
#include "engine/texture_atlas.h"
#include "engine/texture_name.h"
#include "engine/xml.h"
#include "engine/xml_file.h"
#include "platform/gfx/device.h"
#include "platform/gfx/image.h"
#include "platform/vfs/vfs.h"
#include "render/effect_key.h"
#include "render/material.h"
#include "render/shader_cache.h"

namespace gravik {

RESOURCE_TEXTURE* CreateRenderTargetTexture(pg::Device* device, uint32_t width, uint32_t height) {
    pg::Texture* texture = nullptr;
    if (!device || pg::Failed(device->CreateTexture(width, height, 1, pg::USAGE_RENDERTARGET, pg::FMT_A8R8G8B8,
                                                    pg::POOL_DEFAULT, &texture)))
        return nullptr;
    RESOURCE_TEXTURE* wrapped = new RESOURCE_TEXTURE(texture);
    // The wrapper took its own reference in its constructor, so the one from creation is dropped
    // here; otherwise the texture would outlive its wrapper.
    texture->Release();
    return wrapped;
}

pg::Texture* AsTexture2D(const RESOURCE_TEXTURE* texture) {
    // The static_cast below checks nothing, so the type is asked first. The result carries no
    // reference of its own and is good only while the wrapper keeps its texture.
    if (!texture || !texture->m_Texture || texture->m_Texture->GetType() != pg::RTYPE_TEXTURE) return nullptr;
    return static_cast<pg::Texture*>(texture->m_Texture);
}

RESOURCE_TEXTURE::RESOURCE_TEXTURE(pg::BaseTexture* texture) : m_Texture(texture) {
    if (m_Texture) m_Texture->AddRef();
}

RESOURCE_TEXTURE::~RESOURCE_TEXTURE() {
    if (m_Texture) m_Texture->Release();
    m_Texture = nullptr;
}

RESOURCES::RESOURCES(pg::Device* device) : m_device(device) {
    // Effects leave out what a CPU rasteriser cannot afford where it is not seen.
    if (device && pg::IsSoftwareRasterizer(device->RendererName())) m_globalDefines.push_back({"SOFTWARE_RASTERIZER", ""});
    pg::CreateEffectPool(&m_effectPool);
    m_shaderCache = new SHADER_CACHE(device);
    m_shaderCache->Load(m_effectPool);
    // One file record with at least one entry is enough; records without entries leave the flag
    // true.
    for (const auto& [name, record] : m_shaderCache->m_effectFiles)
        if (!record.entries.empty()) m_shaderCacheWasEmpty = false;
    // This reference belongs to m_whiteTexture and is separate from the map's, so the texture
    // survives ReleaseResources.
    m_whiteTexture = GetTexture("env/white_texture__a_uncmp.tga", TEXTURE_KIND_2D);
    LoadCacheFiles();
}

RESOURCES::~RESOURCES() {
    // Recorded blocks hold their effects; they go before the shader cache and the device.
    BASE_MATERIAL::ReleaseAllParameterBlocks();
    delete m_shaderCache;
    m_shaderCache = nullptr;
    if (m_effectPool) m_effectPool->Release();
    if (m_whiteTexture) m_whiteTexture->Release();
    for (auto& [name, t] : m_textures) t->Release();
    for (auto& [name, a] : m_textureAtlases) a->Release();
    ReleaseMeshes();
}

namespace {

// The cache file whole and unscrambled; false after logging.
bool ReadCacheFile(const std::string& path, std::vector<uint8_t>& bytes) {
    vfs::File* f = vfs::OpenRead(path.c_str());
    if (!f) {
        Log("Texture| Cant open file '%s'", path.c_str());
        return false;
    }
    int64_t length = vfs::Length(f);
    // Failures after the open clear ok instead of returning, so that the file is still closed
    // below. A length of zero fails like an unknown one.
    bool ok = length > 0;
    if (!ok) Log("Texture| Cant get file size of '%s'", path.c_str());
    if (ok) {
        bytes.resize(size_t(length));
        ok = vfs::Read(f, bytes.data(), uint64_t(length)) == length;
        if (!ok) Log("Texture| Cant read file '%s'", path.c_str());
    }
    if (!vfs::Close(f)) Log("Texture| Cant close file '%s'", path.c_str());
    if (ok) UnscrambleDataBuffer(bytes.data(), bytes.size());
    return ok;
}

}  // namespace

// The map is searched by the name as given, while the file path uses the text left after
// ParseTextureName. Null comes back for an empty name or a wrong kind. When the file cannot be
// read or decoded, the caller gets a wrapper whose m_Texture is null and has to release it like
// any other.
RESOURCE_TEXTURE* RESOURCES::GetTexture(const char* name, int32_t kind) {
    if (!name || !*name) return nullptr;
    auto it = m_textures.find(name);
    if (it != m_textures.end()) {
        it->second->AddRef();
        return it->second;
    }
    TEXTURE_NAME_OPTIONS options;
    std::string flat = name;
    ParseTextureName(options, flat);
    if (!options.errorText.empty()) Log("Texture| Incorrect texture %s postfixes : %s", name, options.errorText.c_str());
    auto* resource = new RESOURCE_TEXTURE(nullptr);
    const std::string path = "TexturesCache/" + flat + ".dds";
    const bool cube = options.type == TEXTURE_TYPE_CUBE, volume = options.type == TEXTURE_TYPE_VOLUME;
    const char* wrongKind = kind == TEXTURE_KIND_2D && (cube || volume) ? "Texture| Incorrect texture type %s (not 2d)."
                            : kind == TEXTURE_KIND_CUBE && !cube       ? "Texture| Incorrect texture type %s (not cubemap)."
                            : kind == TEXTURE_KIND_VOLUME && !volume   ? "Texture| Incorrect texture type %s (not volume)."
                                                                       : nullptr;
    if (wrongKind) {
        Log(wrongKind, name);
        // The count is still 1 here, so this deletes the wrapper.
        resource->Release();
        return nullptr;
    }
    std::vector<uint8_t> bytes;
    if ((kind == TEXTURE_KIND_2D || kind == TEXTURE_KIND_CUBE || kind == TEXTURE_KIND_VOLUME) && ReadCacheFile(path, bytes)) {
        if (kind == TEXTURE_KIND_2D) {
            pg::Texture* t = nullptr;
            // A CPU rasteriser decodes a DXT block at every sample: plain texels cost it far less.
            const bool decompress = m_device && pg::IsSoftwareRasterizer(m_device->RendererName());
            if (pg::Failed(pg::CreateTextureFromFileInMemory(m_device, bytes.data(), bytes.size(), decompress, &t)))
                Log("Texture| Failed to load texture %s.", path.c_str());
            // Assigned without AddRef: the reference from creation passes to the wrapper, whose
            // destructor releases it.
            resource->m_Texture = t;
        } else if (kind == TEXTURE_KIND_CUBE) {
            pg::CubeTexture* t = nullptr;
            pg::CreateCubeTextureFromFileInMemory(m_device, bytes.data(), bytes.size(), &t);
            resource->m_Texture = t;
        } else {
            pg::VolumeTexture* t = nullptr;
            pg::CreateVolumeTextureFromFileInMemory(m_device, bytes.data(), bytes.size(), &t);
            resource->m_Texture = t;
        }
    }
    // Only a loaded texture enters the map, so a name that failed is tried from its file again on
    // the next call. The count of 1 from construction serves the map, and AddRef makes it 2 for
    // the caller.
    if (resource->m_Texture) {
        m_textures[name] = resource;
        resource->AddRef();
    }
    return resource;
}

TEXTURE_ATLAS* RESOURCES::GetTextureAtlas(const char* name) {
    if (!name) return nullptr;
    auto it = m_textureAtlases.find(name);
    if (it != m_textureAtlases.end()) {
        it->second->AddRef();
        return it->second;
    }
    const std::string path = std::string("classes/atlases/") + name + ".xml";
    pugi::xml_document* doc = LoadXmlWithTemplates(path.c_str(), true);
    if (!doc) return nullptr;
    pugi::xml_node root = doc->child("GravikTextureAtlas");
    if (!root) {
        Log("Texture Atlas| Cant open XML %s : Cant locate root XML node %s", path.c_str(), "GravikTextureAtlas");
        delete doc;
        return nullptr;
    }
    TEXTURE_ATLAS* atlas = nullptr;
    {
        // The braces end this object's life as soon as the atlas constructor has returned.
        XML_CLASS_FILE file(path.c_str());
        atlas = new TEXTURE_ATLAS(root);
    }
    m_textureAtlases[name] = atlas;
    atlas->AddRef();
    // root is a handle into the document, so the document has to last until the atlas is built.
    delete doc;
    return atlas;
}

// Bits 12-15 give the light count, 16-19 the vertex mode, 20 the far LOD and 21 upwards the light
// mode; bits 0-11 are not read here. For key 0x00123005 the result is NUMLIGHTS 3, INSTANCING
// (mode 2) and SHADER_LOD_FAR, with light mode 0.
std::vector<pg::Macro> BuildEffectKeyDefines(uint32_t key, const std::vector<std::pair<const char*, const char*>>& globals,
                                             const std::vector<std::pair<std::string, std::string>>* materialDefines) {
    static const char* kNumbers[16] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15"};
    std::vector<pg::Macro> defines;
    defines.push_back({"NUMLIGHTS", kNumbers[(key >> 12) & 0xF]});
    if (materialDefines)
        for (const auto& [n, d] : *materialDefines) defines.push_back({n.c_str(), d.c_str()});
    AddLightModeDefines(defines, key >> 21);
    static const char* kVertexModes[4] = {nullptr, "WORLD_MATRIX", "INSTANCING", "SKINNING"};
    uint32_t vertexMode = (key >> 16) & 0xF;
    // Mode 0 and modes 4 to 15 add no define, which also keeps the index within the four names.
    if (vertexMode >= 1 && vertexMode <= 3) defines.push_back({kVertexModes[vertexMode], ""});
    if (key & (1u << 20)) defines.push_back({"SHADER_LOD_FAR", ""});
    for (const auto& [n, d] : globals) defines.push_back({n, d});
    defines.push_back({nullptr, nullptr});
    return defines;
}

EFFECT_VARIANT* RESOURCES::GetEffect(BASE_MATERIAL* material, const char* name, const uint32_t* key) {
    if (!name) return nullptr;
    uint32_t k = key ? *key : 0;
    // typeid of the dereferenced material gives its dynamic class, and void stands for no
    // material. A null key pointer counts as key 0.
    const EFFECT_MAP_KEY mapKey{name, k, material ? std::type_index(typeid(*material)) : std::type_index(typeid(void))};
    auto it = m_effects.find(mapKey);
    if (it != m_effects.end()) return it->second;
    // A warm-up slice whose time is up leaves the variant for the next one.
    if (!pg::MayBuild()) return nullptr;
    SHADER_DEFINES materialDefines;
    if (material) material->AddShaderDefines(k & 0xFFF, materialDefines);
    std::vector<pg::Macro> defines = BuildEffectKeyDefines(k, m_globalDefines, &materialDefines);
    EFFECT_VARIANT* v = m_shaderCache->CompileEffect(defines.data(), name, m_effectPool);
    // A failed compile is recorded as null, so it is not repeated on every request. The early
    // return for a spent time slice records nothing, so that variant is tried again.
    m_effects[mapKey] = v;
    return v;
}

EFFECT_VARIANT* RESOURCES::GetScreenEffects() {
    if (!m_screenEffects) {
        uint32_t key = 0;
        m_screenEffects = GetEffect(nullptr, "ScreenEffects", &key);
    }
    return m_screenEffects;
}

// The global defines are not part of the effect map's key. Variants already in the map keep the
// defines they were built with until ReleaseEffects empties it.
void RESOURCES::AddNoVFetchDefine() {
    for (const auto& d : m_globalDefines)
        if (strcmp(d.first, "NO_VFETCH") == 0) return;
    m_globalDefines.push_back({"NO_VFETCH", ""});
}

void RESOURCES::RemoveNoVFetchDefine() {
    for (size_t i = 0; i < m_globalDefines.size(); ++i)
        if (strcmp(m_globalDefines[i].first, "NO_VFETCH") == 0) {
            // The last define moves into the gap, so the order of the global defines can change.
            m_globalDefines[i] = m_globalDefines.back();
            m_globalDefines.pop_back();
            return;
        }
}

void RESOURCES::ReleaseEffects() {
    // This pointer repeats one from the map, so it is reset along with it. Clearing the map
    // forgets the variants without deleting them, and the next GetEffect goes to the shader cache
    // again.
    m_screenEffects = nullptr;
    BASE_MATERIAL::ReleaseAllParameterBlocks();
    m_effects.clear();
}

void RESOURCES::SaveCaches() {
    if (m_shaderCache) m_shaderCache->Save();
    SaveCacheFiles();
}

void RESOURCES::ReleaseResources() {
    for (auto& [name, a] : m_textureAtlases) a->Release();
    m_textureAtlases.clear();
    for (auto& [name, t] : m_textures) t->Release();
    m_textures.clear();
    ReleaseMeshes();
}

}  // namespace gravik
