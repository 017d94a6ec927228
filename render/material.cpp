/*
 * Supplies effects with material values and records those values into parameter blocks to make
 * repeated draws cheaper. ApplyParameters replays a block when one exists for the effect;
 * otherwise it sets the values directly and queues the material for BuildPendingParameterBlocks. A
 * block holds the values of the moment it was recorded, so a changed material needs
 * ReleaseParameterBlocks before the change shows. A registry of living materials makes it possible
 * to drop all blocks at once. Materials read from XML are shared through a file cache that owns a
 * reference to each.
 */
#include "render/material.h"

#include <pugixml.hpp>

#include <algorithm>

#include "engine/gravik.h"
#include "engine/log.h"
#include "engine/mesh_type_processor.h"
#include "engine/resources.h"
#include "engine/strings.h"
#include "engine/xml.h"
#include "engine/xml_file.h"
#include "render/effect_variant.h"

namespace gravik {

std::string g_DefaultMaterialEffectName = "Model";

namespace {

// At or below this the highlight counts as off. UpdateFlags and SetParameters both use it, so the
// shader's flag and its parameters agree.
constexpr float kSpecularEpsilon = 0.0001f;
// The highlight's power: beyond this it is a point no pixel catches.
constexpr float kMaxGlossiness = 4096.0f;
// The highlight's and the reflection's strength: ten times full is glare.
constexpr float kMaxSpecularity = 10.0f;

bool HasEffect(const EFFECT_VARIANT* variant) { return variant && variant->m_Effect; }

// Deletes the pair's blocks on the effect they were recorded on and lets the effect go.
void ReleasePair(PARAMETER_BLOCK_PAIR& pair) {
    // The blocks go before the reference, since this may be the effect's last one. Emptying the
    // pair afterwards makes a second call harmless.
    if (pair.m_Effect) {
        if (pair.m_Before) g_LastResult = pair.m_Effect->DeleteParameterBlock(pair.m_Before);
        if (pair.m_After) g_LastResult = pair.m_Effect->DeleteParameterBlock(pair.m_After);
        pair.m_Effect->Release();
    }
    pair = PARAMETER_BLOCK_PAIR{};
}

// Replaces a texture slot, releasing what it held.
void ReplaceTexture(RESOURCE_TEXTURE*& slot, RESOURCE_TEXTURE* texture) {
    // The slot takes over the caller's reference, so a texture that is shared needs an AddRef
    // before it is passed in.
    if (slot) slot->Release();
    slot = texture;
}

}  // namespace

// ---- BASE_MATERIAL

std::vector<BASE_MATERIAL*>& BASE_MATERIAL::GetRegistry() {
    // Built on first use, so a material constructed during static initialisation finds the list
    // ready.
    static std::vector<BASE_MATERIAL*> registry;
    return registry;
}

std::vector<std::pair<BASE_MATERIAL*, EFFECT_VARIANT*>>& BASE_MATERIAL::GetPendingList() {
    // Entries are plain pointers. A material removes its own in its destructor, but a variant must
    // stay alive until the list is built or cleared.
    static std::vector<std::pair<BASE_MATERIAL*, EFFECT_VARIANT*>> pending;
    return pending;
}

BASE_MATERIAL::BASE_MATERIAL(const char* effectName) : m_EffectName(effectName ? effectName : "") {
    GetRegistry().push_back(this);
}

BASE_MATERIAL::~BASE_MATERIAL() {
    ReleaseParameterBlocks(this);
    auto& pending = GetPendingList();
    pending.erase(std::remove_if(pending.begin(), pending.end(), [this](const auto& e) { return e.first == this; }),
                  pending.end());
    VectorRemoveSwap(GetRegistry(), this);
}

void BASE_MATERIAL::SetDrawParameters(EFFECT_VARIANT*, CAMERA*, uint32_t) {}

// False means that nothing was set: ApplyParameters then commits nothing, and no block is kept.
bool BASE_MATERIAL::SetParameters(EFFECT_VARIANT*, uint32_t) { return false; }

void BASE_MATERIAL::UpdateFlags() {}

// Matches on the effect, not the variant, so variants sharing an effect share blocks. Comparing
// addresses is enough because the pair's reference keeps the effect alive. The result points into
// m_ParameterBlocks and is valid only until that list changes.
const PARAMETER_BLOCK_PAIR* BASE_MATERIAL::FindParameterBlocks(const EFFECT_VARIANT* variant) const {
    if (!HasEffect(variant)) return nullptr;
    for (const PARAMETER_BLOCK_PAIR& pair : m_ParameterBlocks)
        if (pair.m_Effect == variant->m_Effect && pair.m_Before) return &pair;
    return nullptr;
}

// Stage 0 applies the first block and stage 1 the second. SetDrawParameters depends on the camera
// and userValue, so it stays out of the blocks and runs on every stage 0 call, after the
// material's own values.
void BASE_MATERIAL::ApplyParameters(BASE_MATERIAL* material, EFFECT_VARIANT* variant, CAMERA* camera,
                                    uint32_t userValue, uint32_t stage) {
    if (!material) return;
    if (const PARAMETER_BLOCK_PAIR* pair = material->FindParameterBlocks(variant)) {
        pg::Handle block = stage == 0 ? pair->m_Before : pair->m_After;
        if (block) {
            g_LastResult = variant->m_Effect->ApplyParameterBlock(block);
            // Effects in the manner of D3DX pass on changes made inside an active pass only when
            // they are committed.
            if (stage == 1) g_LastResult = variant->m_Effect->CommitChanges();
        }
    } else {
        auto& pending = GetPendingList();
        // The list has a size limit and takes each variant once. If materials A and B meet the
        // same variant, A is queued and B goes on setting its values directly until a later round.
        if (HasEffect(variant) && pending.size() < MATERIAL_MAX_PENDING &&
            std::none_of(pending.begin(), pending.end(), [variant](const auto& e) { return e.second == variant; }))
            pending.push_back({material, variant});
        if (material->SetParameters(variant, stage) && stage == 1 && HasEffect(variant))
            g_LastResult = variant->m_Effect->CommitChanges();
    }
    if (stage == 0) material->SetDrawParameters(variant, camera, userValue);
}

void BASE_MATERIAL::BuildPendingParameterBlocks() {
    auto& pending = GetPendingList();
    for (auto& [material, variant] : pending) {
        // An earlier entry may have recorded this material already, through another variant with
        // the same effect.
        if (material->FindParameterBlocks(variant)) continue;
        pg::Effect* effect = variant->m_Effect;
        // Between Begin and End the Set calls are recorded instead of applied, so the same
        // SetParameters serves for direct setting and for recording.
        g_LastResult = effect->BeginParameterBlock();
        const bool before = material->SetParameters(variant, 0);
        pg::Handle beforeBlock = effect->EndParameterBlock();
        // FindParameterBlocks requires the first block, so a pair without it would never be found.
        // The empty recording is deleted and the material keeps setting its values directly.
        if (!before || !beforeBlock) {
            if (beforeBlock) g_LastResult = effect->DeleteParameterBlock(beforeBlock);
            continue;
        }
        g_LastResult = effect->BeginParameterBlock();
        const bool after = material->SetParameters(variant, 1);
        pg::Handle afterBlock = effect->EndParameterBlock();
        // The second block is optional. MODEL_MATERIAL sets nothing at stage 1, so its pairs carry
        // null here and ApplyParameters skips them.
        if (!after && afterBlock) {
            g_LastResult = effect->DeleteParameterBlock(afterBlock);
            afterBlock = nullptr;
        }
        // This reference belongs to the pair and is given back in ReleasePair.
        effect->AddRef();
        material->m_ParameterBlocks.push_back({beforeBlock, afterBlock, effect});
    }
    pending.clear();
}

// The next ApplyParameters finds no block, sets the current values directly and queues a new
// recording.
void BASE_MATERIAL::ReleaseParameterBlocks(BASE_MATERIAL* material) {
    if (!material) return;
    for (PARAMETER_BLOCK_PAIR& pair : material->m_ParameterBlocks) ReleasePair(pair);
    material->m_ParameterBlocks.clear();
}

// The queue is emptied as well, so no recording is left waiting on a variant. Afterwards no
// material holds an effect through its pairs.
void BASE_MATERIAL::ReleaseAllParameterBlocks() {
    GetPendingList().clear();
    for (BASE_MATERIAL* material : GetRegistry()) ReleaseParameterBlocks(material);
}

// ---- MODEL_MATERIAL

MODEL_MATERIAL::MODEL_MATERIAL(const char* effectName)
    : BASE_MATERIAL(effectName ? effectName : g_DefaultMaterialEffectName.c_str()) {}

MODEL_MATERIAL::~MODEL_MATERIAL() {
    ReplaceTexture(m_AlbedoMap, nullptr);
    ReplaceTexture(m_NormalMap, nullptr);
    ReplaceTexture(m_IllumMap, nullptr);
    ReplaceTexture(m_SpecularMap, nullptr);
}

// The blend mode changes only on a true attribute, and Additive is read last, so it wins when both
// are true. The flags are not refreshed here; a caller such as Read has to run UpdateFlags.
bool MODEL_MATERIAL::ReadBase(const pugi::xml_node& node) {
    if (!node) {
        Log("Material| Cant read material base");
        return false;
    }
    StringToBool(XmlGetAttribute(node, "TwoSided"), m_TwoSided);
    bool transparent = false, additive = false;
    if (StringToBool(XmlGetAttribute(node, "Transparent"), transparent) && transparent)
        m_BlendMode = MATERIAL_BLEND_ALPHA;
    if (StringToBool(XmlGetAttribute(node, "Additive"), additive) && additive) m_BlendMode = MATERIAL_BLEND_ADDITIVE;
    if (const char* effect = XmlGetAttribute(node, "Effect")) m_EffectName = effect;
    return true;
}

bool MODEL_MATERIAL::Read(const pugi::xml_node& node) {
    if (!ReadBase(node)) return false;
    // The present values act as defaults, so a missing attribute leaves these three numbers as
    // they were. The base colour differs: its default is white.
    m_Glossiness = XmlClassFloat(node, "Glossiness", m_Glossiness, 0, kMaxGlossiness);
    m_Specularity = XmlClassFloat(node, "Specularity", m_Specularity, 0, kMaxSpecularity);
    m_ReflMultiplier = XmlClassFloat(node, "ReflMultiplier", m_ReflMultiplier, 0, kMaxSpecularity);
    StringToBool(XmlGetAttribute(node, "AlphaKill"), m_AlphaKill);
    StringToBool(XmlGetAttribute(node, "BacksideLighting"), m_BacksideLighting);
    m_BaseColor = XmlReadColor(node, "AlbedoMultiplier", pm::Color(1.0f, 1.0f, 1.0f, 1.0f), false);

    const std::pair<const char*, RESOURCE_TEXTURE**> maps[] = {
        {"AlbedoMap", &m_AlbedoMap}, {"NormalMap", &m_NormalMap}, {"IllumMap", &m_IllumMap}, {"SpecularMap", &m_SpecularMap}};
    RESOURCES* resources = RESOURCES::GetInstance();
    for (const auto& [key, slot] : maps) {
        const char* name = XmlGetAttribute(node, key);
        if (name && resources) ReplaceTexture(*slot, resources->GetTexture(name, TEXTURE_KIND_2D));
    }
    // Has to follow the texture loading, because the flags depend on which maps are present.
    UpdateFlags();
    return true;
}

MODEL_MATERIAL* MODEL_MATERIAL::Clone() {
    auto* material = new MODEL_MATERIAL();
    CopyTo(this, material);
    return material;
}

// The destination's blocks hold its old values and are dropped first. The flags are copied along
// with everything they derive from, so UpdateFlags is not needed. Textures are shared by
// reference, not duplicated.
void MODEL_MATERIAL::CopyTo(const MODEL_MATERIAL* source, MODEL_MATERIAL* destination) {
    if (!source || !destination || source == destination) return;
    ReleaseParameterBlocks(destination);
    destination->m_Glossiness = source->m_Glossiness;
    destination->m_Specularity = source->m_Specularity;
    destination->m_ReflMultiplier = source->m_ReflMultiplier;
    destination->m_AlphaKill = source->m_AlphaKill;
    destination->m_BacksideLighting = source->m_BacksideLighting;
    destination->m_Flags = source->m_Flags;
    destination->m_EffectName = source->m_EffectName;
    destination->m_BlendMode = source->m_BlendMode;
    destination->m_TwoSided = source->m_TwoSided;
    destination->m_BaseColor = source->m_BaseColor;
    const std::pair<RESOURCE_TEXTURE* const*, RESOURCE_TEXTURE**> maps[] = {
        {&source->m_AlbedoMap, &destination->m_AlbedoMap},
        {&source->m_NormalMap, &destination->m_NormalMap},
        {&source->m_IllumMap, &destination->m_IllumMap},
        {&source->m_SpecularMap, &destination->m_SpecularMap}};
    for (const auto& [from, to] : maps) {
        // The reference is taken before the old texture is released: if both slots hold the same
        // texture, the opposite order could destroy it.
        if (*from) (*from)->AddRef();
        ReplaceTexture(*to, *from);
    }
}

// Must run after any change to the maps, highlight, alpha kill or blend mode. Glossiness 20 with
// specularity 0 gives no MMF_SPECULAR, as both must exceed the threshold. Blocks are dropped only
// when the flags really change.
void MODEL_MATERIAL::UpdateFlags() {
    uint16_t flags = 0;
    if (m_NormalMap) flags |= MMF_NORMALMAP;
    if (m_Specularity > kSpecularEpsilon && m_Glossiness > kSpecularEpsilon) flags |= MMF_SPECULAR;
    if (m_IllumMap) flags |= MMF_SELFILLUM;
    if (m_AlphaKill) flags |= MMF_ALPHAKILL;
    if (m_BlendMode != MATERIAL_BLEND_OPAQUE) flags |= MMF_TRANSPARENT;
    if (flags != m_Flags) {
        m_Flags = flags;
        ReleaseParameterBlocks(this);
    }
}

// Works from the bits alone, so equal flags give equal defines in the same order.
void MODEL_MATERIAL::AddShaderDefines(uint32_t flags, SHADER_DEFINES& defines) {
    if (flags & MMF_NORMALMAP) defines.emplace_back("NORMALMAP", "");
    if (flags & MMF_SELFILLUM) defines.emplace_back("SELFILLUM", "");
    if (flags & MMF_SPECULAR) defines.emplace_back("SPECULAR", "");
    if (flags & MMF_TRANSPARENT) defines.emplace_back("DOTRANSPARENT", "");
    if (flags & MMF_ALPHAKILL) defines.emplace_back("DOAKILL", "");
}

// Everything belongs to stage 0. The result tells whether the effect has at least one of these
// parameters, which decides whether a recorded block is worth keeping.
bool MODEL_MATERIAL::SetParameters(EFFECT_VARIANT* variant, uint32_t stage) {
    if (stage == 1 || !HasEffect(variant)) return false;
    pg::Effect* effect = variant->m_Effect;
    bool set = false;
    auto parameter = [effect](const char* name) { return effect->GetParameterByName(nullptr, name); };

    RESOURCES* resources = RESOURCES::GetInstance();
    // An empty albedo or specular slot reads as full white. The normal and illumination maps get
    // no substitute, since their flags are off when the slot is empty.
    pg::BaseTexture* white =
        resources && resources->m_whiteTexture ? resources->m_whiteTexture->m_Texture : nullptr;
    const struct {
        const char* name;
        const RESOURCE_TEXTURE* slot;
        pg::BaseTexture* substitute;
    } textures[] = {{"g_txAlbedo", m_AlbedoMap, white},
                    {"g_txNormal", m_NormalMap, nullptr},
                    {"g_txSelfIllum", m_IllumMap, nullptr},
                    {"g_txSpecular", m_SpecularMap, white}};
    for (const auto& t : textures) {
        if (pg::Handle h = parameter(t.name)) {
            effect->SetTexture(h, t.slot ? t.slot->m_Texture : t.substitute);
            set = true;
        }
    }
    if (pg::Handle h = parameter("g_baseColor")) {
        effect->SetFloatArray(h, &m_BaseColor.r, 4);
        set = true;
    }
    if (pg::Handle h = parameter("g_fBacksideLighting")) {
        effect->SetFloat(h, m_BacksideLighting ? 0.5f : 0.0f);
        set = true;
    }
    if (m_Glossiness > kSpecularEpsilon && m_Specularity > kSpecularEpsilon) {
        if (pg::Handle h = parameter("g_fSpecularPower")) {
            effect->SetFloat(h, m_Glossiness);
            set = true;
        }
        if (pg::Handle h = parameter("g_fSpecularIntensity")) {
            effect->SetFloat(h, m_Specularity);
            set = true;
        }
        if (pg::Handle h = parameter("g_fReflMultiplier")) {
            // Reflection scales with the highlight: a multiplier of 2 at specularity 0.5 gives 1.
            effect->SetFloat(h, m_ReflMultiplier * m_Specularity);
            set = true;
        }
    }
    return set;
}

std::map<std::string, std::vector<std::pair<std::string, MODEL_MATERIAL*>>>& MODEL_MATERIAL::GetFileCache() {
    // One file can hold several entries because each type's processor may create a different class
    // of material.
    static std::map<std::string, std::vector<std::pair<std::string, MODEL_MATERIAL*>>> cache;
    return cache;
}

// The caller owns one reference to the result, whether cached or new, and must release it. With
// noCache the cache is neither searched nor filled, so the material is not shared.
MODEL_MATERIAL* MODEL_MATERIAL::LoadFile(const char* typeName, const char* fileName, bool noCache) {
    if (!fileName) return nullptr;
    const std::string type = typeName ? typeName : "";
    auto& cache = GetFileCache();
    if (!noCache) {
        auto it = cache.find(fileName);
        if (it != cache.end())
            for (auto& [entryType, material] : it->second)
                if (entryType == type) {
                    material->AddRef();
                    return material;
                }
    }
    const std::string path = std::string("classes/materials/") + fileName + ".xml";
    XML_CLASS_FILE classFile(path.c_str());
    pugi::xml_document* doc = LoadXmlWithTemplates(path.c_str(), true);
    if (!doc) return nullptr;
    pugi::xml_node root = doc->child("GravikMaterial");
    if (!root) {
        Log("Material| Cant open XML %s : Cant locate root XML node %s", path.c_str(), "GravikMaterial");
        // The document belongs to this function, so each exit from here on has to delete it.
        delete doc;
        return nullptr;
    }
    MODEL_MATERIAL* material = nullptr;
    if (!type.empty())
        if (XMESH_TYPE_PROCESSOR* processor = XMESH_TYPE_PROCESSOR::Find(type.c_str()))
            material = processor->CreateMaterial();
    // An empty or unknown type, or a processor that creates nothing, falls back to a plain
    // material.
    if (!material) material = new MODEL_MATERIAL(g_DefaultMaterialEffectName.c_str());
    // The result needs no test: Read fails only on an empty node, and the root was checked above.
    material->Read(root);
    if (!noCache) {
        cache[fileName].push_back({type, material});
        // The cache keeps the first reference, and this one is for the caller.
        material->AddRef();
    }
    delete doc;
    return material;
}

void MODEL_MATERIAL::ClearFileCache() {
    auto& cache = GetFileCache();
    for (auto& [fileName, list] : cache)
        for (auto& [type, material] : list) {
            // A count of 1 means that only the cache holds the material. Any higher count is
            // logged, and the material lives on until its other holders release it.
            if (material->GetRefCount() > 1)
                Log("Material| Material (%s) not released (%d) on file cache clear", material->m_EffectName.c_str(),
                    material->GetRefCount());
            material->Release();
        }
    cache.clear();
}

}  // namespace gravik
