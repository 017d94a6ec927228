/*
 * Reads the lighting states from XML and turns the hour into the numbers the lighting is blended
 * with. ComputeDayNightFactor gives a night factor n and an evening flag; ChooseDayTimeBlend makes
 * two states and a weight of them, and SunScale and ComputeViewDistances take n as well. These
 * functions keep nothing between calls, while a DAY_TIME_STATE owns one reference, on its colour
 * lookup table.
 */
#include "game/day_time.h"

#include <algorithm>
#include <cmath>

#include "engine/resources.h"
#include "engine/xml.h"
#include "platform/gfx/image.h"

#include <pugixml.hpp>

namespace gravik {

namespace {

constexpr const char* kStateNames[DAYSTATE_COUNT] = {"Night", "NightToDay", "Day", "DayToNight", "DaySunny"};
constexpr float kDegToRad = 0.017453292f;
constexpr float kDiagonal = 1.7321f;  // a block's view reach per block size
// Fog this thick hides the ground a metre off; no reach of the view is longer.
constexpr float kMaxFogDensity = 1.0f;  ///< (1/m)
constexpr float kMaxViewReach = 1e5f;   ///< (m)

// Does not clamp, so x must already lie in [0, 1]. The slope is zero at both ends, which lets the
// ramp meet the constant day and night without a kink; 0.25 gives 0.1875 - 0.03125 = 0.15625.
float Smooth(float x) { return 3 * x * x - 2 * x * x * x; }

}  // namespace

const char* DayTimeStateName(int index) {
    return index >= 0 && index < DAYSTATE_COUNT ? kStateNames[index] : "";
}

DAY_TIME_STATE::~DAY_TIME_STATE() { Clear(); }

void DAY_TIME_STATE::Clear() {
    if (colorLut) colorLut->Release();
    // Nulled so that a later Clear, such as the destructor's, does not release the same reference
    // twice.
    colorLut = nullptr;
}

void DAY_TIME_STATE::Load(const pugi::xml_node& node) {
    Clear();
    const pm::Vec3 black(0, 0, 0);
    sunColor = XmlReadColorRGB(node, "SunColor", black, false);
    sunDir = pm::Vec3Normalize(XmlClassVec3(node, "SunDir", pm::Vec3(0, -1, 0), kMaxClassAxis));
    skyColor = XmlReadColorRGB(node, "SkyColor", black, false);
    horizonColor = XmlReadColorRGB(node, "HorizonColor", black, false);
    fogColor = XmlReadColorRGB(node, "FogColor", black, false);
    ssaoColor = XmlReadColorRGB(node, "SSAOColor", black, false);
    fogDensity = XmlClassFloat(node, "Fog/Density", 0, 0, kMaxFogDensity);
    fogStartDist = XmlClassFloat(node, "Fog/StartDist", 0, 0, kMaxViewReach);
    fogScatterAngle = XmlClassFloat(node, "Fog/ScatterAngle", 0, 0, 180) * kDegToRad;
    ReadAmbientLight(node.child("AmbientUI"), &uiAmbient);
    ReadAmbientLight(node.child("Ambient"), &ambient);
    dofNearRange = XmlClassFloat(node, "Dof/NearRange", 0, 0, kMaxViewReach, true);
    dofFocus = XmlClassFloat(node, "Dof/Focus", 0, 0, kMaxViewReach, true);
    dofFarRange = XmlClassFloat(node, "Dof/FarRange", 0, 0, kMaxViewReach, true);
    const char* lut = XmlGetAttribute(node, "ColorLUT");
    if (lut && *lut)
        if (RESOURCES* resources = RESOURCES::GetInstance())
            colorLut = resources->GetTexture((std::string("env/") + lut).c_str(), TEXTURE_KIND_VOLUME);
}

float ComputeDayNightFactor(float h, bool* evening) {
    bool e = false;
    float n = 0;
    if (h > 18 && h < 22) {
        e = true;
        n = Smooth((h - 18) * 0.25f);
    } else if (h >= 22 || h <= 6) {
        e = true;
        n = 1;
    } else if (h < 10) {
        // Falls from 1 to 0 over the morning: at 7:00 the argument is 0.75 and n is about 0.84.
        n = Smooth(1 - (h - 6) * 0.25f);
    }
    if (evening) *evening = e;
    return n;
}

const char* GetDayTimeTextKey(float h) {
    if (h > 18) return h < 22 ? "globals_time_evening" : "globals_time_night";
    if (h < 10) return h > 6 ? "globals_time_morning" : "globals_time_night";
    return "globals_time_day";
}

// The transition state is reached at n = 0.5, so each half of the ramp blends one pair. In the
// evening n = 0.25 is halfway from day to DayToNight; in the morning, where n falls, 0.75 is
// halfway from Night to NightToDay.
DAY_TIME_BLEND ChooseDayTimeBlend(bool evening, float n, bool dayParity) {
    const int day = dayParity ? DAYSTATE_DAY_SUNNY : DAYSTATE_DAY;
    if (evening) {
        if (n < 0.5f) return {day, DAYSTATE_DAY_TO_NIGHT, 2 * n};
        return {DAYSTATE_DAY_TO_NIGHT, DAYSTATE_NIGHT, (n - 0.5f) * 2};
    }
    if (n > 0.5f) return {DAYSTATE_NIGHT, DAYSTATE_NIGHT_TO_DAY, 1 - (n - 0.5f) * 2};
    return {DAYSTATE_NIGHT_TO_DAY, day, 1 - 2 * n};
}

float LightingFadeIn(float lightingClock) { return std::clamp((lightingClock - 0.5f) * 0.5f, 0.0f, 1.0f); }

float SunScale(float n, float lightingClock) {
    return (1 - std::clamp((n - 0.8f) / 0.1f, 0.0f, 1.0f)) * LightingFadeIn(lightingClock);
}

void ComputeViewDistances(int level, float blockSize, float n, float out[3]) {
    const float s = blockSize * kDiagonal;
    switch (level) {
    case 0:
        out[0] = 0.4f * s;
        out[1] = 0.4f * 2 * s + 0.6f * s;
        out[2] = 6 * s;
        break;
    case 2:
        out[0] = 0.4f * 2 * s + 0.6f * s;
        out[1] = 0.4f * 8 * s + 0.6f * 2 * s;
        out[2] = 8 * s;
        break;
    default:
        out[0] = s;
        out[1] = 2 * s;
        out[2] = 8 * s;
        break;
    }
    // The exact comparison works because ComputeDayNightFactor returns a plain 1 for the night
    // hours; the far distance changes in one step there.
    if (n == 1.0f) out[2] = 5 * s;
}

void DecodeDxt5AlphaBlock(uint8_t texels[64], const uint8_t block[8]) {
    uint8_t alpha[16];
    pg::DecodeDxt5Alpha(block, alpha);
    for (int t = 0; t < 16; ++t) texels[t * 4 + 3] = alpha[t];
}

void STATIC_LIGHT_SUM::Add(const LIGHT& light, const pm::Vec3& centre) {
    const pm::Vec3 away = centre - light.m_vPos;
    const float d = pm::Vec3Length(away);
    const float end = light.m_distAttenEnd;
    // Passing this test also means end is above zero, so the division below is sound; a NaN
    // distance returns too.
    if (!(d < end)) return;
    const float w0 = 1 - d / end;
    const pm::Vec3 c0(light.m_cColor.r * w0, light.m_cColor.g * w0, light.m_cColor.b * w0);
    const float y = 0.299f * c0.x + 0.587f * c0.y + 0.114f * c0.z;
    // Colour is weighted by its own brightness: white at half the range adds 0.25 to each channel
    // and 0.5 to weight, so color / weight gives back 0.5.
    color += c0 * y;
    weight += y;
    // A light standing on the centre gives no direction of its own.
    if (d > 0.0001f) direction += away * (y / d);
}

}  // namespace gravik
