// The day's lighting: five lighting states read from "media.xml" and blended
// by a night factor the hour gives, the text the cabin's clock shows for the
// part of the day, the view distances per detail level, and the decoding the
// interest lighting needs to read the terrain's baked night shade.
#pragma once

#include <cstdint>

#include "platform/math/math.h"
#include "render/light.h"

namespace pugi {
class xml_node;
}

namespace gravik {

class RENDERER;
class RESOURCE_TEXTURE;

// Storage order of the states; they are read by name, never by position.
enum DAY_TIME_STATE_INDEX : int {
    DAYSTATE_NIGHT = 0,
    DAYSTATE_NIGHT_TO_DAY = 1,
    DAYSTATE_DAY = 2,
    DAYSTATE_DAY_TO_NIGHT = 3,
    DAYSTATE_DAY_SUNNY = 4,
    DAYSTATE_COUNT = 5,
};

struct DAY_TIME_STATE {
    DAY_TIME_STATE() = default;
    ~DAY_TIME_STATE();
    DAY_TIME_STATE(const DAY_TIME_STATE&) = delete;
    DAY_TIME_STATE& operator=(const DAY_TIME_STATE&) = delete;

    // Releases the lookup table, then reads every field (defaults for missing ones).
    void Load(const pugi::xml_node& node);
    void Clear();

    pm::Vec3 sunColor{0, 0, 0};
    pm::Vec3 sunDir{0, -1, 0};  ///< normalised
    pm::Vec3 skyColor{0, 0, 0};
    pm::Vec3 horizonColor{0, 0, 0};
    pm::Vec3 fogColor{0, 0, 0};
    pm::Vec3 ssaoColor{0, 0, 0};
    float fogDensity = 0;       ///< (1/m)
    float fogStartDist = 0;     ///< (m)
    float fogScatterAngle = 0;  ///< (rad)
    AMBIENT_LIGHT uiAmbient;
    AMBIENT_LIGHT ambient;
    float dofNearRange = 0;  ///< (m)
    float dofFocus = 0;      ///< (m)
    float dofFarRange = 0;   ///< (m)
    RESOURCE_TEXTURE* colorLut = nullptr;  // a reference is held
};

// The element name of each state, in storage order.
const char* DayTimeStateName(int index);

// Night factor n in [0, 1] for an hour: 0 from 10:00 to 18:00, 1 from 22:00
// to 6:00, smooth between; evening is set from 18:00 through the night to 6:00.
float ComputeDayNightFactor(float hour, bool* evening);
// "globals_time_night", "globals_time_morning", "globals_time_day" or "globals_time_evening".
const char* GetDayTimeTextKey(float hour);

// Which two states the lighting blends and the weight t of the second.
struct DAY_TIME_BLEND {
    int from = DAYSTATE_DAY;
    int to = DAYSTATE_DAY;
    float t = 0;
};
DAY_TIME_BLEND ChooseDayTimeBlend(bool evening, float n, bool dayParity);

// The scenes' sky colour value, which the water and the paint reflect: twice
// the hour's sky colour, so the reflected sky darkens with the real one.
inline pm::Vec3 SkyColorValue(const pm::Vec3& skyColor) { return skyColor * 2.0f; }

// The frame's look for the hour's night factor n and blend of two states:
// film grain and vignette growing with the night, the states' grading.
void ApplyNightLook(RENDERER& renderer, float n, const DAY_TIME_STATE& from, const DAY_TIME_STATE& to, float t);

// The sun's colour scale: off from n = 0.9 on, fading out from n = 0.8, and
// fading in between 0.5 s and 2.5 s of the lighting clock.
float SunScale(float n, float lightingClock);
float LightingFadeIn(float lightingClock);

// Near, middle and far view distances (m) for a detail level 0..2, blocks of
// size blockSize and night factor n (a full night sees less far).
void ComputeViewDistances(int level, float blockSize, float n, float out[3]);

// The 16 alpha values of one DXT5 alpha block into the fourth byte of 16
// four-byte texels, row by row; the other bytes stay as they are.
void DecodeDxt5AlphaBlock(uint8_t texels[64], const uint8_t block[8]);

// Light colour c0 of a static light at distance d (below its attenuation end)
// from the point C, weighted toward it: what the ambient gathers.
struct STATIC_LIGHT_SUM {
    pm::Vec3 color{0, 0, 0};
    float weight = 0;
    pm::Vec3 direction{0, -1, 0};
    void Add(const LIGHT& light, const pm::Vec3& centre);
};

}  // namespace gravik
