// Materials: which effect file, which shader variant and which parameters a
// piece of geometry is drawn with. Parameters are set by name the first time
// a (material, variant) pair is drawn and recorded into parameter blocks after
// that frame, so later frames apply one block per item.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/object.h"
#include "platform/gfx/effect.h"
#include "platform/math/math.h"

namespace pugi {
class xml_node;
}

namespace gravik {

class CAMERA;
class EFFECT_VARIANT;
class RESOURCE_TEXTURE;

// (name, definition) pairs; an empty definition defines the name as nothing.
using SHADER_DEFINES = std::vector<std::pair<std::string, std::string>>;

// The blocks recorded for one effect variant. The effect they were recorded on
// is kept (with a reference) so a block is only ever applied to, and deleted
// on, its own effect.
struct PARAMETER_BLOCK_PAIR {
    pg::Handle m_Before = nullptr;  // before-draw block; null: not recorded
    pg::Handle m_After = nullptr;   // after-draw block; null: none
    pg::Effect* m_Effect = nullptr;
};

// Blend kinds of m_BlendMode (gravik::SetBlendMode knows more).
enum MATERIAL_BLEND_MODE : int32_t { MATERIAL_BLEND_OPAQUE = 0, MATERIAL_BLEND_ALPHA = 1, MATERIAL_BLEND_ADDITIVE = 4 };

// At most this many (material, variant) pairs are queued for recording per frame.
constexpr size_t MATERIAL_MAX_PENDING = 8;

// "Model" at start; the game system sets "Quagmor/Default". Materials made
// without an effect name take it, and the render queue's screen effect too.
extern std::string g_DefaultMaterialEffectName;

class BASE_MATERIAL {
public:
    explicit BASE_MATERIAL(const char* effectName);
    BASE_MATERIAL(const BASE_MATERIAL&) = delete;
    BASE_MATERIAL& operator=(const BASE_MATERIAL&) = delete;

    // Per drawn item, after the before-draw parameters.
    virtual void SetDrawParameters(EFFECT_VARIANT* variant, CAMERA* camera, uint32_t userValue);
    // Stage 0: before the draw; stage 1: undo what must not leak into the next
    // item. True when something worth recording was set.
    virtual bool SetParameters(EFFECT_VARIANT* variant, uint32_t stage);
    // Recomputes m_Flags from the material's data.
    virtual void UpdateFlags();
    virtual ~BASE_MATERIAL();
    // Appends the defines of the given variant bits (key bits 0-11).
    virtual void AddShaderDefines(uint32_t flags, SHADER_DEFINES& defines) = 0;

    // The render queue calls this with stage 0 before an item's draw calls and
    // with stage 1 after them. A null material does nothing.
    static void ApplyParameters(BASE_MATERIAL* material, EFFECT_VARIANT* variant, CAMERA* camera, uint32_t userValue,
                                uint32_t stage);
    // After every frame render, inside the application lock.
    static void BuildPendingParameterBlocks();
    static void ReleaseParameterBlocks(BASE_MATERIAL* material);
    // Before the compiled effects are dropped.
    static void ReleaseAllParameterBlocks();

    // Every live material, in construction order but for removals.
    static std::vector<BASE_MATERIAL*>& GetRegistry();
    // (material, variant) pairs waiting to be recorded.
    static std::vector<std::pair<BASE_MATERIAL*, EFFECT_VARIANT*>>& GetPendingList();

    // The recorded pair for a variant, or null.
    const PARAMETER_BLOCK_PAIR* FindParameterBlocks(const EFFECT_VARIANT* variant) const;

    // One pair per recorded variant, found by its effect: variant indices count
    // per effect file, so an index alone would mix up two files' variants.
    std::vector<PARAMETER_BLOCK_PAIR> m_ParameterBlocks;
    uint16_t m_Flags = 0;
    std::string m_EffectName;
    int32_t m_BlendMode = MATERIAL_BLEND_OPAQUE;
    bool m_TwoSided = false;
};

class MODEL_MATERIAL : public REFERENCED_OBJECT, public BASE_MATERIAL {
public:
    // Without an effect name the default material effect name is taken.
    explicit MODEL_MATERIAL(const char* effectName = nullptr);
    ~MODEL_MATERIAL() override;

    // Reads the keys of a material class file. Subclasses read their own keys
    // and then call this one.
    virtual bool Read(const pugi::xml_node& node);
    // A new material (default effect name, one reference) with this one's settings.
    virtual MODEL_MATERIAL* Clone();

    bool SetParameters(EFFECT_VARIANT* variant, uint32_t stage) override;
    void UpdateFlags() override;
    void AddShaderDefines(uint32_t flags, SHADER_DEFINES& defines) override;

    // "TwoSided", "Transparent", "Additive" and "Effect".
    bool ReadBase(const pugi::xml_node& node);
    // For a freshly made destination: copies the settings and shares the textures.
    static void CopyTo(const MODEL_MATERIAL* source, MODEL_MATERIAL* destination);

    // The material of "classes/materials/<fileName>.xml" for a mesh type (null
    // or "" for none), one reference for the caller; null when there is no file.
    static MODEL_MATERIAL* LoadFile(const char* typeName, const char* fileName, bool noCache);
    // On device destruction.
    static void ClearFileCache();
    // File name -> (mesh type name, material), one reference each.
    static std::map<std::string, std::vector<std::pair<std::string, MODEL_MATERIAL*>>>& GetFileCache();

    pm::Color m_BaseColor{1.0f, 1.0f, 1.0f, 1.0f};
    RESOURCE_TEXTURE* m_AlbedoMap = nullptr;
    RESOURCE_TEXTURE* m_NormalMap = nullptr;
    RESOURCE_TEXTURE* m_IllumMap = nullptr;
    RESOURCE_TEXTURE* m_SpecularMap = nullptr;
    float m_Glossiness = 0.0f;
    float m_Specularity = 0.0f;
    float m_ReflMultiplier = 1.0f;
    bool m_AlphaKill = false;
    bool m_BacksideLighting = false;
};

// Variant bits of MODEL_MATERIAL.
enum MODEL_MATERIAL_FLAG : uint16_t {
    MMF_NORMALMAP = 0x01,
    MMF_SELFILLUM = 0x02,
    MMF_SPECULAR = 0x04,
    MMF_ALPHAKILL = 0x08,
    MMF_TRANSPARENT = 0x10,
};

}  // namespace gravik
