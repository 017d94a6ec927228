#include "terrain/level_types.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <pugixml.hpp>
#include <utility>

#include "engine/curve.h"
#include "engine/resources.h"

namespace gravik {

namespace {

struct BUILT_IN_OVERLAY {
    const char* name;
    const char* heightMap;
    float parallax[2];
};

const BUILT_IN_OVERLAY kBuiltInOverlays[] = {
    {"dirt_road", "dirt_road__s.tga", {0.01f, 0.02f}},
    {"dirt_road2", "dirt_road2__s.tga", {0.01f, 0.02f}},
    {"dirt_road3", "dirt_road3__s.tga", {0.005f, 0.02f}},
    {"dirt_road_bumpy", "dirt_road__s.tga", {0.01f, 0.02f}},
    {"grass_road", "grass_road__s.tga", {0.01f, 0.02f}},
};

void ReleaseTexture(RESOURCE_TEXTURE*& texture) {
    if (texture) texture->Release();
    texture = nullptr;
}

}  // namespace

TERRAIN_MATERIAL_TYPE::~TERRAIN_MATERIAL_TYPE() { ReleaseTexture(texture); }

void TERRAIN_MATERIAL_TYPE::Load(const pugi::xml_node& root) {
    if (const pugi::xml_attribute a = root.attribute("Texture")) {
        ReleaseTexture(texture);
        RESOURCES* resources = RESOURCES::GetInstance();
        texture = resources ? resources->GetTexture(a.value(), TEXTURE_KIND_2D) : nullptr;
    }
    if (const pugi::xml_attribute a = root.attribute("WheelTracks")) std::sscanf(a.value(), "%f", &WheelTracks);
    if (const pugi::xml_attribute a = root.attribute("GenerateDust")) GenerateDust = strcasecmp(a.value(), "true") == 0;
    if (const pugi::xml_attribute a = root.attribute("ParticlesDebris")) ParticlesDebris = a.value();
    if (const pugi::xml_attribute a = root.attribute("IsExtrudable")) IsExtrudable = strcasecmp(a.value(), "false") != 0;
}

TERRAIN_MATERIAL_TYPE::TERRAIN_MATERIAL_TYPE(TERRAIN_MATERIAL_TYPE&& other) noexcept
    : name(std::move(other.name)),
      ParticlesDebris(std::move(other.ParticlesDebris)),
      texture(std::exchange(other.texture, nullptr)),
      WheelTracks(other.WheelTracks),
      IsExtrudable(other.IsExtrudable),
      GenerateDust(other.GenerateDust) {}

TERRAIN_OVERLAY_TYPE::~TERRAIN_OVERLAY_TYPE() { ReleaseTexture(heightMap); }

TERRAIN_OVERLAY_TYPE::TERRAIN_OVERLAY_TYPE(TERRAIN_OVERLAY_TYPE&& other) noexcept
    : type(std::move(other.type)),
      heightMapName(std::move(other.heightMapName)),
      heightMap(std::exchange(other.heightMap, nullptr)) {
    parallaxScale[0] = other.parallaxScale[0];
    parallaxScale[1] = other.parallaxScale[1];
}

void TERRAIN_OVERLAY_TYPE::ApplyBuiltIn() {
    ReleaseTexture(heightMap);
    heightMapName.clear();
    parallaxScale[0] = parallaxScale[1] = 0.0f;
    for (const BUILT_IN_OVERLAY& o : kBuiltInOverlays) {
        if (type.name != o.name) continue;
        heightMapName = o.heightMap;
        parallaxScale[0] = o.parallax[0];
        parallaxScale[1] = o.parallax[1];
        // Without the resource manager (tools, tests) the name alone is kept.
        if (RESOURCES* resources = RESOURCES::GetInstance())
            heightMap = resources->GetTexture(o.heightMap, TEXTURE_KIND_2D);
        return;
    }
}

TERRAIN_GEOM_OVERLAY::~TERRAIN_GEOM_OVERLAY() {
    for (CURVE_2D* curve : curves)
        if (curve) curve->Release();
}

uint16_t TERRAIN_GEOM_OVERLAY::AddCurve(CURVE_2D* curve) {
    curve->AddRef();
    curves.push_back(curve);
    return uint16_t(curves.size() - 1);
}

namespace {

TERRAIN_GEOM_OVERLAY::SEGMENT_USE& UseOf(std::vector<std::pair<uint32_t, TERRAIN_GEOM_OVERLAY::SEGMENT_USE>>& uses,
                                         uint16_t curve, uint16_t segment) {
    const uint32_t key = uint32_t(curve) << 16 | segment;
    auto it = std::lower_bound(uses.begin(), uses.end(), key, [](const auto& e, uint32_t k) { return e.first < k; });
    if (it == uses.end() || it->first != key) it = uses.insert(it, {key, {}});
    return it->second;
}

void Count(int& count, bool add) {
    if (add)
        ++count;
    else if (count > 0)
        --count;
}

}  // namespace

void TERRAIN_GEOM_OVERLAY::AddLodUse(uint16_t curve, uint16_t segment, int level, bool add) {
    if (level < 0 || level > 2) return;
    Count(UseOf(segmentUses, curve, segment).lod[level], add);
}

void TERRAIN_GEOM_OVERLAY::AddInteractiveUse(uint16_t curve, uint16_t segment, bool add) {
    Count(UseOf(segmentUses, curve, segment).interactive, add);
}

const TERRAIN_GEOM_OVERLAY::SEGMENT_USE* TERRAIN_GEOM_OVERLAY::FindUse(uint16_t curve, uint16_t segment) const {
    const uint32_t key = uint32_t(curve) << 16 | segment;
    for (const auto& e : segmentUses)
        if (e.first == key) return &e.second;
    return nullptr;
}

}  // namespace gravik
