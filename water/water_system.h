// What all rivers share: the river materials and how their water resists
// (media.xml's "RiverMaterials"), the list of live rivers, the river sound
// heard near the water, and the two scene textures the water is drawn over
// (the image before the water and the scene depth).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/object.h"
#include "mud/substance_action.h"
#include "platform/math/math.h"
#include "render/material.h"

namespace pg {
class Texture;
}
namespace pugi {
class xml_node;
}

namespace gravik {

class CAMERA;
class RESOURCE_TEXTURE;
class RIVER;
class RIVER_STRIP;
class SOUND_EMITTER;
class SOUNDSET;

// A queued strip's user value: river index << RIVER_ITEM_SHIFT | strip index.
constexpr uint32_t RIVER_ITEM_SHIFT = 12;

enum RIVER_MATERIAL_FLAG : uint16_t { RMF_WATER_QUALITY_LOW = 0x1, RMF_WATER_CAUSTICS = 0x2 };

// The water of a river, drawn with "Quagmor/Water".
class RIVER_MATERIAL : public BASE_MATERIAL {
public:
    RIVER_MATERIAL();
    ~RIVER_MATERIAL() override;

    // The keys of a "RiverMaterials" child; missing ones are reported and defaulted.
    void Load(const pugi::xml_node& node);
    void ReleaseTextures();
    // The item's user value: the river's place in the water system's list
    // (above RIVER_ITEM_SHIFT) and the strip's index in the river.
    void SetDrawParameters(EFFECT_VARIANT* variant, CAMERA* camera, uint32_t strip) override;
    void UpdateFlags() override;
    void AddShaderDefines(uint32_t flags, SHADER_DEFINES& defines) override;

    RESOURCE_TEXTURE* wavesTexture = nullptr;
    RESOURCE_TEXTURE* foamTexture = nullptr;
    RESOURCE_TEXTURE* causticsTexture = nullptr;  // optional
    RESOURCE_TEXTURE* reflections = nullptr;      // cube
    pm::Vec3 colorDeep{0, 0, 0};
    pm::Vec3 colorShallow{1, 1, 1};
    pm::Vec3 colorRefraction{1, 1, 1};
    pm::Vec3 colorReflection{0, 0, 0};
    float opacityMin = 0;
    float opacityMax = 1;
    float flow = 0;   // how fast the water runs downstream (x 6 m/s)
    float waves = 0;  // how much the surface heaves and swirls
    // 0 with high water quality, 6 with low (set by the river's drawing).
    int32_t quality = 0;
    // The (effect, river) the shared parameters were last set for.
    const void* lastEffect = nullptr;
    const RIVER* lastRiver = nullptr;
};

struct RIVER_MATERIAL_ENTRY {
    std::string name;
    std::unique_ptr<RIVER_MATERIAL> material;
    std::unique_ptr<SUBSTANCE_PARAMS> params;
};

class WATER_SYSTEM : public SINGLETON_OBJECT<WATER_SYSTEM>, public VIDEOMEMORY_OBJECT {
public:
    WATER_SYSTEM();
    ~WATER_SYSTEM() override;

    // Every child of "RiverMaterials" under the media data (media.xml's
    // "MediaData"); the rivers of a material get its new parameters.
    void LoadMaterials(const pugi::xml_node& mediaData);
    void ReleaseMaterials();
    // The last entry of that name, or null.
    RIVER_MATERIAL_ENTRY* FindMaterial(const std::string& name);

    int32_t OnResetDevice(DEVICE* device, const papp::BackBufferDesc& desc) override;
    void OnLostDevice() override;

    // Per frame: the river sound plays a metre ahead of a camera in a river,
    // at the nearest point of a river within 80 m, and stops beyond.
    void ProcessRiverSound(const CAMERA& camera);

    // The renderer's image before the water and its scene depth (a reference
    // taken on each, null clears).
    void SetSceneTextures(pg::Texture* opaque, pg::Texture* depth);
    pg::Texture* SceneColor() const { return m_SceneColor; }
    pg::Texture* SceneDepth() const { return m_SceneDepth; }

    void AddRiver(RIVER* river) { m_Rivers.push_back(river); }
    void RemoveRiver(RIVER* river);
    const std::vector<RIVER*>& Rivers() const { return m_Rivers; }
    const std::vector<RIVER_MATERIAL_ENTRY>& Materials() const { return m_Materials; }
    SOUND_EMITTER* Emitter() const { return m_Emitter; }
    SOUNDSET* SoundSet() const { return m_SoundSet; }

private:
    void ReleaseSceneTextures();

    SOUND_EMITTER* m_Emitter = nullptr;  // one reference
    SOUNDSET* m_SoundSet = nullptr;      // owned
    pg::Texture* m_SceneColor = nullptr;
    pg::Texture* m_SceneDepth = nullptr;
    std::vector<RIVER_MATERIAL_ENTRY> m_Materials;
    std::vector<RIVER*> m_Rivers;
};

// The quality the water is drawn and shaded at: 1 high, 0 low (the settings' "Water and surfaces").
int32_t WaterQualityLevel();

}  // namespace gravik
