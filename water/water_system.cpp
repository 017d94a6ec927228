/*
 * Loads river materials from XML, feeds their values to the water shader and places the sound of
 * flowing water near the camera. LoadMaterials creates or reloads an entry per XML element and
 * passes the substance values on to rivers that use that name. When an item is drawn, its number
 * leads through the system's river list to a river and a strip. Parameters shared by a whole river
 * are then set again only when the effect or the river changes. The system holds references to the
 * scene textures the shader reads, and gives them up when the device is lost.
 */
#include "water/water_system.h"

#include <algorithm>
#include <cfloat>

#include <pugixml.hpp>

#include "engine/gravik.h"
#include "engine/log.h"
#include "engine/resources.h"
#include "engine/sound.h"
#include "engine/sound_emitter.h"
#include "engine/soundset.h"
#include "engine/utils.h"
#include "engine/xml.h"
#include "platform/gfx/device.h"
#include "render/camera.h"
#include "render/device_utils.h"
#include "render/effect_variant.h"
#include "render/renderer.h"
#include "water/river.h"

namespace gravik {

namespace {

// The river sound is heard unattenuated within this range of its point.
constexpr float kSoundRange = 8.0f;
// Rivers are listened for within the range divided by this (80 m).
constexpr float kSoundSearchScale = 0.1f;
constexpr float kMaxFlow = 10.0f;  ///< (x 6 m/s)

pg::BaseTexture* Texture(const RESOURCE_TEXTURE* t) { return t ? t->m_Texture : nullptr; }

// Takes the pointer by reference and clears it, so a second call on the same member does nothing.
void ReleaseTexture(RESOURCE_TEXTURE*& t) {
    if (t) t->Release();
    t = nullptr;
}

// A missing attribute gives null, and an error is reported unless the texture is optional. The
// material gives the texture back through ReleaseTextures.
RESOURCE_TEXTURE* ReadTexture(const pugi::xml_node& node, const char* key, int32_t kind, bool optional) {
    const char* name = XmlGetAttribute(node, key);
    if (!name) {
        if (!optional) XmlReportError(node, "| Cant read string %s", key);
        return nullptr;
    }
    RESOURCES* resources = RESOURCES::GetInstance();
    return resources ? resources->GetTexture(name, kind) : nullptr;
}

}  // namespace

// Level 1 is the one with full water. RIVER::Render turns any other level into the material's low
// quality.
int32_t WaterQualityLevel() { return g_WaterQuality; }

// --- the material ---------------------------------------------------------------------------

RIVER_MATERIAL::RIVER_MATERIAL() : BASE_MATERIAL("Quagmor/Water") {}

RIVER_MATERIAL::~RIVER_MATERIAL() { ReleaseTextures(); }

void RIVER_MATERIAL::ReleaseTextures() {
    ReleaseTexture(wavesTexture);
    ReleaseTexture(foamTexture);
    ReleaseTexture(causticsTexture);
    ReleaseTexture(reflections);
}

// May run again on a material in use, so the former textures go first. UpdateFlags comes last
// because it depends on whether a caustics texture was found.
void RIVER_MATERIAL::Load(const pugi::xml_node& node) {
    ReleaseTextures();
    wavesTexture = ReadTexture(node, "TextureWaves", TEXTURE_KIND_2D, false);
    foamTexture = ReadTexture(node, "TextureFoam", TEXTURE_KIND_2D, false);
    causticsTexture = ReadTexture(node, "TextureCaustics", TEXTURE_KIND_2D, true);
    reflections = ReadTexture(node, "ReflectionsCubemap", TEXTURE_KIND_CUBE, false);
    colorDeep = XmlReadColorRGB(node, "ColorDeep", {0, 0, 0}, true);
    colorShallow = XmlReadColorRGB(node, "ColorShallow", {1, 1, 1}, true);
    colorRefraction = XmlReadColorRGB(node, "ColorRefraction", {1, 1, 1}, true);
    colorReflection = XmlReadColorRGB(node, "ColorReflection", {0, 0, 0}, true);
    // Flow and waves push whatever wades in: past ten (60 m/s) no river runs.
    flow = XmlClassFloat(node, "Flow", 0, -kMaxFlow, kMaxFlow, true);
    // Unlike the flow, which may be negative and run the other way, waves start at 0.
    waves = XmlClassFloat(node, "Waves", 0, 0, kMaxFlow, true);
    opacityMin = XmlClassFloat(node, "OpacityMin", 0, 0, 1, true);
    opacityMax = XmlClassFloat(node, "OpacityMax", 1.0f, 0, 1, true);
    UpdateFlags();
}

// Low quality rules out caustics, which need their own texture and a readable depth texture. The
// flags choose the shader defines, so the parameter blocks are dropped when they change and kept
// when they don't.
void RIVER_MATERIAL::UpdateFlags() {
    uint16_t flags = 0;
    if (quality != 0)
        flags = RMF_WATER_QUALITY_LOW;
    else if (causticsTexture && g_IntzDepthTexture)
        flags = RMF_WATER_CAUSTICS;
    if (flags == m_Flags) return;
    m_Flags = flags;
    ReleaseParameterBlocks(this);
}

void RIVER_MATERIAL::AddShaderDefines(uint32_t flags, SHADER_DEFINES& defines) {
    if (flags & RMF_WATER_QUALITY_LOW) defines.emplace_back("WATER_QUALITY_LOW", "");
    if (flags & RMF_WATER_CAUSTICS) defines.emplace_back("WATER_CAUSTICS", "");
}

// Splits the item's number into river and strip. Were the shift 12, the number 8197 would mean
// river 2 and strip 5. Both are checked against the current lists, and an item that no longer fits
// sets nothing.
void RIVER_MATERIAL::SetDrawParameters(EFFECT_VARIANT* variant, CAMERA* camera, uint32_t item) {
    WATER_SYSTEM* water = WATER_SYSTEM::GetInstance();
    const uint32_t riverIndex = item >> RIVER_ITEM_SHIFT, index = item & ((1u << RIVER_ITEM_SHIFT) - 1);
    if (!variant || !variant->m_Effect || !water || riverIndex >= water->Rivers().size()) return;
    RIVER* river = water->Rivers()[riverIndex];
    if (index >= river->Strips().size()) return;
    pg::Effect* effect = variant->m_Effect;
    const RIVER_STRIP& strip = river->Strips()[index];
    // These two differ from strip to strip, so they are set before the early return below.
    SetEffectFloats(effect, "g_aRiverNodes", &strip.segment->centers[0].x, 12);
    const float offset[4] = {strip.segment->index, strip.offset, river->WaveTime(), 0};
    SetEffectFloats(effect, "g_vRiverParamOffset", offset, 4);
    // The rest is the same for a whole river, so consecutive strips with the same effect skip it.
    // RIVER::Render clears both pointers when it queues a river.
    if (effect == lastEffect && river == lastRiver) return;

    SetEffectTexture(effect, "g_txWaves", Texture(wavesTexture));
    SetEffectTexture(effect, "g_txFoam", Texture(foamTexture));
    SetEffectTexture(effect, "g_txReflections", Texture(reflections));
    SetEffectTexture(effect, "g_txBBOpaque", water->SceneColor());
    if (WaterQualityLevel() == 1) {
        const float haveZ = g_IntzDepthTexture ? 1.0f : 0.0f;
        SetEffectFloats(effect, "g_isHaveZ", &haveZ, 1);
        SetEffectTexture(effect, "g_txZ", g_IntzDepthTexture ? water->SceneDepth() : nullptr);
    }
    // The refraction finds the height of what it bends into the water from the view's rays.
    if (camera) {
        pm::Vec3 dirs[4];
        camera->GetFrustumCornerDirections(dirs);
        SetEffectFloats(effect, "g_vFrustumDirs", &dirs[0].x, 12);
    }
    if (causticsTexture) SetEffectTexture(effect, "g_txCaustics", Texture(causticsTexture));
    // Opacity goes out as a start and a span: limits of 0.2 and 0.9 become 0.2 and 0.7.
    const float owf[4] = {opacityMin, opacityMax - opacityMin, waves, flow};
    SetEffectFloats(effect, "g_opacityDelta_waves_flow", owf, 4);
    SetEffectFloats(effect, "g_colorDeep", &colorDeep.x, 3);
    SetEffectFloats(effect, "g_colorShallow", &colorShallow.x, 3);
    SetEffectFloats(effect, "g_colorRefraction", &colorRefraction.x, 3);
    const float w = float(river->MapWidth()), h = float(river->MapHeight());
    const float along = river->AlongScale(), across = river->AcrossScale();
    // Two offsets, then two scales. Half the across scale moves the river's middle line to the
    // middle of the map, as in InitRivermap, and the 1 / w and 1 / h terms correct for the texels'
    // size.
    const float toTc[4] = {-0.5f / w, across / 2 - 0.5f / h, 1 / (along - 1 / w), 1 / (across - 1 / h)};
    SetEffectFloats(effect, "g_vRiverMapParamToTC", toTc, 4);
    SetEffectTexture(effect, "g_txRiverMap", river->CurrentMap());
    lastEffect = effect;
    lastRiver = river;
}

// --- the system -----------------------------------------------------------------------------

WATER_SYSTEM::WATER_SYSTEM() {
    // The emitter comes first because the sound set is created on it. The destructor goes the
    // opposite way.
    m_Emitter = new SOUND_EMITTER(kSoundRange);
    if (SOUND_SYSTEM* sound = SOUND_SYSTEM::GetInstance()) m_SoundSet = sound->CreateSoundset("water", m_Emitter);
}

WATER_SYSTEM::~WATER_SYSTEM() {
    delete m_SoundSet;
    m_SoundSet = nullptr;
    if (m_Emitter) m_Emitter->Release();
    m_Emitter = nullptr;
    ReleaseMaterials();
}

// An element whose name is already known reloads that material in place, so rivers that point to
// it needn't be given a new one.
void WATER_SYSTEM::LoadMaterials(const pugi::xml_node& mediaData) {
    const pugi::xml_node list = mediaData.child("RiverMaterials");
    if (!list) return;
    for (pugi::xml_node node = list.first_child(); node; node = node.next_sibling()) {
        if (node.type() != pugi::node_element) continue;
        RIVER_MATERIAL_ENTRY* entry = FindMaterial(node.name());
        if (!entry) {
            m_Materials.push_back({node.name(), std::make_unique<RIVER_MATERIAL>(),
                                   std::make_unique<SUBSTANCE_PARAMS>()});
            entry = &m_Materials.back();
        }
        entry->material->Load(node);
        LoadSubstanceParams(node.child("Substance"), entry->params.get());
        // Rivers made before this load hold the earlier substance values, so those with this
        // material are handed the new ones.
        for (RIVER* river : m_Rivers)
            if (river->MaterialName() == entry->name) river->Action()->SetParams(*entry->params);
    }
}

void WATER_SYSTEM::ReleaseMaterials() {
    m_Materials.clear();
    ReleaseSceneTextures();
}

// Searches from the back, so of two entries with one name the later would win. The result points
// into m_Materials and is of no use once the list is cleared.
RIVER_MATERIAL_ENTRY* WATER_SYSTEM::FindMaterial(const std::string& name) {
    for (auto it = m_Materials.rbegin(); it != m_Materials.rend(); ++it)
        if (it->name == name) return &*it;
    return nullptr;
}

int32_t WATER_SYSTEM::OnResetDevice(DEVICE*, const papp::BackBufferDesc&) { return 0; }

void WATER_SYSTEM::OnLostDevice() { ReleaseSceneTextures(); }

void WATER_SYSTEM::SetSceneTextures(pg::Texture* opaque, pg::Texture* depth) {
    // The new references are taken before the old ones are dropped. If the same texture is passed
    // again, its count can't reach zero in between.
    if (opaque) opaque->AddRef();
    if (depth) depth->AddRef();
    ReleaseSceneTextures();
    m_SceneColor = opaque;
    m_SceneDepth = depth;
}

void WATER_SYSTEM::ReleaseSceneTextures() {
    SafeRelease(m_SceneColor);
    SafeRelease(m_SceneDepth);
}

// Removing a river can change the places of others in the list. Items already queued hold such
// places, so they mustn't be drawn after this.
void WATER_SYSTEM::RemoveRiver(RIVER* river) { VectorRemoveSwap(m_Rivers, river); }

// Picks one point for the sound. With the camera over a river it is just ahead of the eye,
// otherwise the nearest sample among the rivers in hearing range. With no river near, the sound
// stops.
void WATER_SYSTEM::ProcessRiverSound(const CAMERA& camera) {
    if (!m_SoundSet) return;
    const pm::Vec3 eye = camera.GetEye();
    const pm::Vec2 point{eye.x, eye.z};
    float best = FLT_MAX;
    bool found = false;
    pm::Vec3 at{0, 0, 0};
    for (RIVER* river : m_Rivers) {
        if (river->FindSegment(point, false, 0) >= 0) {
            const pm::Matrix& inv = camera.GetInverseView();
            // One unit along the view direction from the eye. Being over a river beats any nearer
            // sample found so far, so the search ends here.
            at = eye + pm::Vec3{inv._31, inv._32, inv._33};
            found = true;
            break;
        }
        // A range of 8 divided by 0.1 gives a margin of 80.
        if (river->FindSegment(point, false, m_Emitter->GetRange() / kSoundSearchScale) < 0) continue;
        // The margin lets several segments hold the point: the sound sits at
        // the nearest sample of the whole river, not of the first one found.
        const int k = river->Samples().FindNearestPoint(0, point, int(river->Samples().points.size()) - 1);
        if (k < 0) continue;
        const pm::Vec3& p = river->Samples().points[size_t(k)];
        // The sample was found in the plane, but rivers are compared by full distance, so one far
        // below the camera counts as further away.
        const float d = pm::Vec3Length(p - eye);
        if (d < best) {
            best = d;
            at = p;
            found = true;
        }
    }
    SOUND* sound = m_SoundSet->FindSound("RiverFlow", false);
    if (!found) {
        if (sound) sound->Stop();
        return;
    }
    pm::Matrix m = pm::MatrixIdentity();
    m._41 = at.x;
    m._42 = at.y;
    m._43 = at.z;
    // The emitter is moved before Play, so a sound that starts now does so at the new point.
    m_Emitter->SetTransform(m);
    if (sound) sound->Play(true, false);
}

}  // namespace gravik
