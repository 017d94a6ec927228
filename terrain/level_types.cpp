/*
 * Fills terrain material types from parsed XML and gives overlay types their height map from a
 * fixed table, holding one texture reference per pointer. Load reads the attributes but never the
 * name. ApplyBuiltIn looks up type.name, so the name must be set before that call. A texture
 * reference is given back when it is replaced or its holder is destroyed, and passes to the new
 * holder on a move.
 */
#include "terrain/level_types.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <pugixml.hpp>
#include <utility>

#include "engine/curve.h"
#include "engine/log.h"
#include "engine/resources.h"
#include "engine/xml.h"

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

// Nulls the caller's own pointer, so a second call does nothing.
void ReleaseTexture(RESOURCE_TEXTURE*& texture) {
    if (texture) texture->Release();
    texture = nullptr;
}

}  // namespace

TERRAIN_MATERIAL_TYPE::~TERRAIN_MATERIAL_TYPE() { ReleaseTexture(texture); }

void TERRAIN_MATERIAL_TYPE::Load(const pugi::xml_node& root) {
    if (const pugi::xml_attribute a = root.attribute("Texture")) {
        // Released only once the attribute is found: loading again without "Texture" keeps the
        // current one.
        ReleaseTexture(texture);
        RESOURCES* resources = RESOURCES::GetInstance();
        texture = resources ? resources->GetTexture(a.value(), TEXTURE_KIND_2D) : nullptr;
    }
    // Tracks deeper than ten times a mud's are no ground's.
    constexpr float kMaxWheelTracks = 10, kMaxFriction = 100;
    XmlReadClassFloat(root, "WheelTracks", WheelTracks, 0, kMaxWheelTracks, WheelTracks);
    // The two flags lean opposite ways on an unknown word: "1" leaves dust off here but
    // IsExtrudable on below.
    if (const pugi::xml_attribute a = root.attribute("GenerateDust")) GenerateDust = strcasecmp(a.value(), "true") == 0;
    if (const pugi::xml_attribute a = root.attribute("ParticlesDebris")) ParticlesDebris = a.value();
    if (const pugi::xml_attribute a = root.attribute("IsExtrudable")) IsExtrudable = strcasecmp(a.value(), "false") != 0;
    const pugi::xml_node surface = root.child("Surface");
    // Needs both a good read and the attribute itself, so a friction left at its default is not
    // taken for the file's own.
    ownFriction = XmlReadClassFloat(surface, "Friction", friction, 0, kMaxFriction, friction) &&
                  surface.attribute("Friction");
}

// Empties the source's texture pointer, or both destructors would release the same reference.
TERRAIN_MATERIAL_TYPE::TERRAIN_MATERIAL_TYPE(TERRAIN_MATERIAL_TYPE&& other) noexcept
    : name(std::move(other.name)),
      ParticlesDebris(std::move(other.ParticlesDebris)),
      texture(std::exchange(other.texture, nullptr)),
      WheelTracks(other.WheelTracks),
      friction(other.friction),
      ownFriction(other.ownFriction),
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
    // Cleared before the search, so a name outside the table, such as "Dirt_Road", ends with no
    // height map and zero parallax.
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

}  // namespace gravik
