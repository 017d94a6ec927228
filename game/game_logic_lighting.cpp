// The game logic's day-time lighting: the states from "media.xml", applied
// each frame to the sun, ambient, fog, sky, grading and view distances, and
// the interest lighting around the driven truck that the terrain shading reads.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/geometry.h"
#include "engine/log.h"
#include "engine/xml.h"
#include "game/drive_logic.h"
#include "game/game_logic.h"
#include "game/quagmor.h"
#include "game/user_settings.h"
#include "mud/mudpool.h"
#include "render/effect_key.h"
#include "render/flares.h"
#include "render/renderer.h"
#include "render/scene.h"
#include "render/shadowmap.h"
#include "render/sky.h"
#include "terrain/terrain.h"
#include "terrain/terrain_block.h"
#include "vehicles/truck.h"
#include "vehicles/truck_template.h"

#include <pugixml.hpp>

namespace gravik {

namespace {

// The film grain at full night: the grain image is full-range noise.
constexpr float kNightGrain = 0.15f;
// The warm white of a lamp-lit truck when no static light is near.
const pm::Vec3 kInterestColor(1.0f, 0.843137f, 0.705882f);
constexpr float kInterestLightRange = 24.0f;  ///< (m)

pm::Vec3 Lerp(const pm::Vec3& a, const pm::Vec3& b, float t) { return a * (1 - t) + b * t; }
float Lerp(float a, float b, float t) { return a * (1 - t) + b * t; }

TRUCK* DrivenTruck() {
    DRIVE_LOGIC* drive = DRIVE_LOGIC::GetInstance();
    return drive ? drive->GetActiveTruck() : nullptr;
}

}  // namespace

void GAME_LOGIC::LoadDayTimeStates() { LoadDayTimeStates(GetMediaDataNode("DayTimeStates")); }

void GAME_LOGIC::LoadDayTimeStates(const pugi::xml_node& node) {
    if (!node) {
        Log("Quagmor| Cant load day time states, missing node (%s)", "gravik::GAME_LOGIC::LoadDayTimeStates,86");
        return;
    }
    XML_CLASS_FILE file(kMediaDataFile);
    // The file lists "DaySunny" before "DayToNight"; each state is found by its name.
    for (int index : {DAYSTATE_NIGHT, DAYSTATE_NIGHT_TO_DAY, DAYSTATE_DAY, DAYSTATE_DAY_SUNNY, DAYSTATE_DAY_TO_NIGHT}) {
        const char* name = DayTimeStateName(index);
        const pugi::xml_node state = node.child(name);
        if (!state) {
            XmlReportError(node, "Quagmor| Cant load day time state %s, missing node (%s)", name,
                           "gravik::GAME_LOGIC::LoadDayTimeStates,110");
            continue;
        }
        m_DayTimeStates[index].Load(state);
    }
}

uint32_t GAME_LOGIC::LightingAt(float hour) const {
    bool evening = false;
    const float n = gravik::ComputeDayNightFactor(hour, &evening);
    const DAY_TIME_BLEND blend = ChooseDayTimeBlend(evening, n, m_DayParity);
    const pm::Vec3 sun = Lerp(m_DayTimeStates[blend.from].sunColor, m_DayTimeStates[blend.to].sunColor, blend.t) *
                         SunScale(n, std::numeric_limits<float>::max());
    return RENDERER::LightingOf(n > 0.5f, sun.x + sun.y + sun.z > 0.0001f);
}

void ApplyNightLook(RENDERER& renderer, float n, const DAY_TIME_STATE& from, const DAY_TIME_STATE& to, float t) {
    renderer.m_GrainStrength = n * kNightGrain;
    renderer.m_VignetteStrength = n;
    renderer.SetGradingTextures(from.colorLut, to.colorLut, t);
    renderer.m_SsaoColor = Lerp(from.ssaoColor, to.ssaoColor, t);
}

void GAME_LOGIC::ApplyDayTimeState(const std::vector<LIGHT*>& lights, const AABB& box, bool evening, float n) {
    if (!m_DirectionalLight || !m_FirstAmbient || !m_SecondAmbient) return;
    QUAGMOR* game = QUAGMOR::GetInstance();
    SCENE* first = game ? game->GetFirstScene() : nullptr;
    SCENE* second = game ? game->GetSecondScene() : nullptr;
    TRUCK* truck = DrivenTruck();

    // 1. The head lights on at night weaken the ambient light around the truck.
    if (truck && (truck->m_Flags & TRUCK::TRUCK_HEADLIGHT_SWITCH))
        m_HeadlightFactor = m_HeadlightFactor * 0.9f + n * 0.1f;
    else
        m_HeadlightFactor *= 0.94f;

    const DAY_TIME_BLEND blend = ChooseDayTimeBlend(evening, n, m_DayParity);
    const DAY_TIME_STATE& from = m_DayTimeStates[blend.from];
    const DAY_TIME_STATE& to = m_DayTimeStates[blend.to];
    const float t = blend.t;

    // 2-3. Grading, grain and vignette by night; the flares grow at night.
    if (RENDERER* renderer = RENDERER::GetInstance()) ApplyNightLook(*renderer, n, from, to, t);
    if (FLARE_SYSTEM* flares = FLARE_SYSTEM::GetInstance()) flares->m_DayFactor = 1 - n;

    // 4-5. The sun, faded in after a level starts and out late in the evening.
    const float fade = LightingFadeIn(m_LightingClock);
    m_DirectionalLight->vDir = pm::Vec3Normalize(Lerp(from.sunDir, to.sunDir, t));
    m_DirectionalLight->cColor = Lerp(from.sunColor, to.sunColor, t) * SunScale(n, m_LightingClock);
    const pm::Vec3& sun = m_DirectionalLight->cColor;
    const bool sunShines = sun.x + sun.y + sun.z > 0.0001f;
    // The sun and the night are the effects' uniforms: every hour draws with
    // the programs the level's start built.
    if (first) first->m_DirectionalLight = sunShines ? m_DirectionalLight.get() : nullptr;

    // 6. View distances from the settings' detail distance.
    const int level = std::clamp(g_LodDistanceLevel, 0, 2);
    if (m_Terrain) SetLodDistanceLevel(*m_Terrain, level, n);

    // 7. Depth of field: the head lights see farther; at low detail by day
    // the blur comes nearer, over the coarse far ground.
    const float g = std::clamp((n - 0.5f) * 2, 0.0f, 1.0f);
    if (first) {
        first->m_DofNearRange = Lerp(from.dofNearRange, to.dofNearRange, t);
        first->m_DofFocus = Lerp(from.dofFocus, to.dofFocus, t);
        const float lowDetail = level == 0 ? g + (1 - g) * 0.6f : 1.0f;
        first->m_DofFarRange = Lerp(from.dofFarRange, to.dofFarRange, t) * (1 + 0.4f * m_HeadlightFactor) * lowDetail;
    }
    // 8. Fog, scattering the sun's colour toward the sun.
    if (first) {
        first->m_FogParams[0] = Lerp(from.fogDensity, to.fogDensity, t) + (level == 0 ? (1 - g) * 0.002f : 0.0f);
        first->m_FogParams[1] = Lerp(from.fogStartDist, to.fogStartDist, t);
        first->m_FogColor = Lerp(from.fogColor, to.fogColor, t);
        first->m_FogScatterColor = sun;
        first->m_FogScatterDir = first->m_DirectionalLight ? m_DirectionalLight->vDir : pm::Vec3(0, -1, 0);
        first->m_FogScatterAngle = Lerp(from.fogScatterAngle, to.fogScatterAngle, t);
    }

    // 9. Night shading of every effect.
    g_NightLightingDefine.definition = n > 0.5f ? "1" : nullptr;

    // 10. The sky dome follows the camera.
    const pm::Vec3 skyColor = Lerp(from.skyColor, to.skyColor, t), horizonColor = Lerp(from.horizonColor, to.horizonColor, t);
    if (SKY* sky = SKY::GetInstance()) {
        sky->m_SkyColor = skyColor;
        sky->m_HorizonColor = horizonColor;
        if (game) sky->m_Center = game->GetCamera().GetEye();
    }

    // 11. Reflections take the sky's colour, in the cabin too.
    for (SCENE* scene : {first, second})
        if (scene) scene->m_StaticReflMultiplier = SkyColorValue(skyColor);

    // 12. The cabin panels' light.
    if (second) {
        m_SecondAmbient->cPosY = Lerp(from.uiAmbient.cPosY, to.uiAmbient.cPosY, t) * fade;
        m_SecondAmbient->cMidY = Lerp(from.uiAmbient.cMidY, to.uiAmbient.cMidY, t) * fade;
        m_SecondAmbient->cNegY = Lerp(from.uiAmbient.cNegY, to.uiAmbient.cNegY, t) * fade;
    }

    // 13. The level's ambient, weakened while the head lights shine.
    pm::Vec3 amb[3] = {Lerp(from.ambient.cPosY, to.ambient.cPosY, t), Lerp(from.ambient.cMidY, to.ambient.cMidY, t),
                       Lerp(from.ambient.cNegY, to.ambient.cNegY, t)};
    pm::Vec3 centre = (box.m_Min + box.m_Max) * 0.5f;
    if (truck) {
        pm::Matrix m;
        truck->GetWorldMatrix(&m, false);
        centre = {m._41, m._42, m._43};
        for (pm::Vec3& c : amb) c = c * (1 - m_HeadlightFactor * 0.75f);
    }

    // 14-16. Static lights near the centre tint the night's ambient.
    STATIC_LIGHT_SUM sum;
    for (const LIGHT* light : lights) sum.Add(*light, centre);
    if (sum.weight > 0.0001f) {
        const float m = std::max((amb[0].x + amb[0].y + amb[0].z) / 3, 0.0001f);
        m_StaticLightColor = m_StaticLightColor * 0.95f + sum.color * (m / sum.weight * 0.05f);
        m_StaticLightWeight = m_StaticLightWeight * 0.95f + std::clamp(sum.weight / m, 0.0f, 1.0f) * 0.05f;
    } else {
        m_StaticLightWeight *= 0.95f;
    }
    const float v = n * m_StaticLightWeight;
    for (pm::Vec3& c : amb) c = Lerp(c, m_StaticLightColor, v) * fade;
    m_FirstAmbient->cPosY = amb[0];
    m_FirstAmbient->cMidY = amb[1];
    m_FirstAmbient->cNegY = amb[2];

    // 17. Deep in the night the shadows fall away from the static lights.
    if (m_ShadowMap && box.m_Min.x <= box.m_Max.x) {
        const float k = std::max(0.0f, (n - 0.9f) / 0.1f);
        const pm::Vec3 dir = pm::Vec3Normalize(Lerp(m_DirectionalLight->vDir, sum.direction, k));
        const pm::Vec3 eye = game ? game->GetCamera().GetEye() : centre;
        // The light camera looks along the light; the fit then centres it on the box.
        m_ShadowMap->LookAt(eye - dir, eye, pm::Vec3(0, 1, 0));
        m_ShadowMap->FitToAABB(AABB({box.m_Min.x, box.m_Min.y - 1.0f, box.m_Min.z},
                                    {box.m_Max.x, box.m_Max.y + 4.0f, box.m_Max.z}));
    }
}

void GAME_LOGIC::ComputeInterestLighting(QMG_BLOCKS& blocks, const std::vector<LIGHT*>& lights,
                                         INTEREST_LIGHTING& r) const {
    r = INTEREST_LIGHTING{};
    TRUCK* truck = DrivenTruck();
    if (!truck) return;
    r.color[0] = kInterestColor.x;
    r.color[1] = kInterestColor.y;
    r.color[2] = kInterestColor.z;

    // The truck's occlusion box: flattened as it tilts, gone on its side.
    pm::Matrix m;
    truck->GetWorldMatrix(&m, false);
    const TRUCK_TEMPLATE* tpl = truck->m_Template;
    const float length = tpl ? tpl->m_OcclusionVolumeSize.x : 0, width = tpl ? tpl->m_OcclusionVolumeSize.y : 0;
    const float hf = tpl ? tpl->m_OcclusionVolumeHeightFront : 0, hr = tpl ? tpl->m_OcclusionVolumeHeightRear : 0;
    const float offset = tpl ? tpl->m_OcclusionVolumeOffset : 0;
    const float u = std::clamp((m._22 - 0.5f) / 0.4f, 0.0f, 1.0f), v = std::clamp(m._22, 0.0f, 1.0f);
    const float hf1 = u * hf, hr1 = u * hr, wd1 = v * width;
    const pm::Vec3 p1 = pm::Vec3TransformCoord({offset - length / 2, hr1, -wd1 / 2}, m);
    const pm::Vec3 p2 = pm::Vec3TransformCoord({offset - length / 2, hr1, wd1 / 2}, m);
    const pm::Vec3 p3 = pm::Vec3TransformCoord({offset + length / 2, hf1, -wd1 / 2}, m);
    const pm::Vec3 p4 = pm::Vec3TransformCoord({offset + length / 2, hf1, wd1 / 2}, m);
    const pm::Vec2 a = pm::Vec2Normalize(pm::Vec2(m._11, m._13));
    const pm::Vec2 b(a.y, -a.x);
    r.occlCenter[0] = m._41 + m._21 * (hf1 + hr1) / 2 + offset * a.x;
    r.occlCenter[1] = m._43 + m._23 * (hf1 + hr1) / 2 + offset * a.y;
    const float data[6] = {a.x, a.y, length, b.x, b.y, wd1};
    std::copy(data, data + 6, r.occlData);
    const float heights[4] = {p2.y, p1.y, p4.y, p3.y};
    std::copy(heights, heights + 4, r.occlHeight);

    // Static lights within reach colour the truck's surroundings.
    const pm::Vec3 pos(m._41, m._42, m._43);
    pm::Vec3 sum(0, 0, 0);
    float w = 0;
    for (const LIGHT* light : lights) {
        const float d = pm::Vec3Length(light->m_vPos - pos);
        if (d > kInterestLightRange) continue;
        const float w0 = 1 - d / kInterestLightRange;
        sum += pm::Vec3(light->m_cColor.r, light->m_cColor.g, light->m_cColor.b) * w0;
        w += w0;
    }
    if (w > 0.0001f) {
        const pm::Vec3 c = sum * (0.2f / w);
        const float k = std::min(w, 1.0f);
        for (int i = 0; i < 3; ++i) r.color[i] = (&c.x)[i] * k + r.color[i] * (1 - k);
    }

    // The baked night shade under the truck.
    if (blocks.blockSize <= 0) return;
    const int col = pos.x >= blocks.minXZ[0] ? int((pos.x - blocks.minXZ[0]) / blocks.blockSize) : -1;
    const int row = pos.z >= blocks.minXZ[1] ? int((pos.z - blocks.minXZ[1]) / blocks.blockSize) : -1;
    if (col < 0 || row < 0 || uint32_t(col) >= blocks.numBlocksX || uint32_t(row) >= blocks.numBlocksZ) return;
    const TERRAIN_BLOCK* block = blocks.GetResident(MakeBlockKey(uint32_t(col), uint32_t(row)));
    const CHUNK_TEXTURE* night = block ? block->texLightMapNight1.get() : nullptr;
    // Only a 32 x 32 DXT5 map is read; a fallback block has none and stays unshaded.
    if (!night || night->image.format != pg::FMT_DXT5 || night->image.width != 32 || night->image.height != 32 ||
        night->image.data.empty() || night->image.data[0].size() < 8 * 8 * 16)
        return;
    const pm::Vec2 tc = block->GetTexCoords(pos.x, pos.z);
    const int tx = std::min(31, int(32 * tc.x)), tz = std::min(31, int(32 * tc.y));
    const uint8_t* dxt = night->image.data[0].data() + size_t(tz / 4) * 8 * 16 + size_t(tx / 4) * 16;
    uint8_t texels[64] = {};
    DecodeDxt5AlphaBlock(texels, dxt);
    const float alpha = texels[((tx % 4) + 4 * (tz % 4)) * 4 + 3];
    r.color[3] = std::clamp((1 - alpha / 255 - 0.4f) / 0.4f, 0.0f, 1.0f);
}

void GAME_LOGIC::ProcessLighting(float d, const std::vector<LIGHT*>& lights, const AABB& area, float interestRadiusSq) {
    QUAGMOR* game = QUAGMOR::GetInstance();
    bool evening = false;
    const float n = ComputeDayNightFactor(&evening);
    ApplyDayTimeState(lights, area, evening, n);
    // The fade-in counts unpaused play, in the clock's seconds where a slow
    // machine feeds the game less time than went by: at a few frames a second
    // the level would otherwise stay dark several times as long.
    if (d > 0) m_LightingClock += std::max(d, game ? game->GetFrameElapsed() : 0.0f);
    if (!m_Terrain || !game) return;

    INTEREST_LIGHTING g;
    ComputeInterestLighting(m_Terrain->qmg.blocks, lights, g);
    const float k = 1 - m_HeadlightFactor * 0.75f;
    for (int i = 0; i < 3; ++i) g.color[i] *= std::max(0.0f, n - 0.5f) * 2 * k;
    m_LightLevel = m_LightLevel * 0.9f + g.color[3] * 0.1f;
    g.color[3] = m_LightLevel;
    const bool night = n > 0.5f;
    g.mode = night ? 2 * (n - 0.5f) : std::sqrt(1 - 2 * n);
    m_Terrain->SetDayLighting(night);

    const bool hasArea = area.m_Min.x <= area.m_Max.x;
    const float none[2] = {1, 1}, noneMax[2] = {0, 0};
    const float lo[2] = {area.m_Min.x, area.m_Min.z}, hi[2] = {area.m_Max.x, area.m_Max.z};
    const pm::Vec3 eye = game->GetCamera().GetEye();
    const float ambient[4] = {eye.x, eye.y, eye.z, interestRadiusSq};
    // The driven truck's head light shines on the ground too.
    HEADLIGHT_PARAMS head;
    TRUCK* truck = DrivenTruck();
    if (truck && truck->m_HeadLight && truck->m_HeadLight->m_bInScene) head.Set(*truck->m_HeadLight);
    m_Terrain->Process(d, game->GetCamera(), hasArea ? lo : none, hasArea ? hi : noneMax, ambient, &g, &head);
}

}  // namespace gravik
