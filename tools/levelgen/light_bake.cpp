// A simple sky-visibility bake: from each texel the horizon is sought in
// eight directions, and the share of the sky above it becomes the ground's
// openness; the midday sun is marched toward to find the hills' shadows.
//
// Day 1: sun reach in rgb (the terrain multiplies the sun by it), openness in
// alpha. Day 2 and night 2: sky light in rgb. Night 1: the lamps' light in
// rgb (the demo level has none), openness in alpha.
#include "tools/levelgen/light_bake.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/gfx/image.h"
#include "platform/math/math.h"
#include "terrain/terrain_block.h"

namespace {

constexpr uint32_t kMapSize = 32;
constexpr int kDirections = 8;
constexpr int kSteps = 12;
constexpr float kReach = 48.0f;       // how far the horizon is sought (m)
constexpr float kSunReach = 120.0f;   // how far a hill may shade the ground (m)
constexpr float kShadowLight = 0.35f; // what of the sun a shaded texel still gets

// The way the midday light comes from (toward the sun).
const pm::Vec3 kToSun = pm::Vec3Normalize(pm::Vec3(-0.45f, 0.8f, -0.35f));

float SkyVisibility(const std::function<float(float, float)>& height, float x, float z) {
    const float h0 = height(x, z) + 0.3f;
    float sum = 0;
    for (int d = 0; d < kDirections; ++d) {
        const float a = 2 * pm::kPi * float(d) / kDirections;
        const float dx = std::cos(a), dz = std::sin(a);
        float maxSlope = 0;
        for (int s = 1; s <= kSteps; ++s) {
            const float r = kReach * float(s * s) / float(kSteps * kSteps);
            maxSlope = std::max(maxSlope, (height(x + dx * r, z + dz * r) - h0) / r);
        }
        // The sky above an elevation angle e covers 1 - sin(e) of the half dome.
        sum += 1 - maxSlope / std::sqrt(1 + maxSlope * maxSlope);
    }
    return sum / kDirections;
}

float SunReach(const std::function<float(float, float)>& height, float x, float z) {
    const float h0 = height(x, z) + 0.3f;
    const float horizontal = std::sqrt(kToSun.x * kToSun.x + kToSun.z * kToSun.z);
    for (float r = 2; r < kSunReach; r *= 1.25f) {
        const float t = r / horizontal;
        if (height(x + kToSun.x * t, z + kToSun.z * t) > h0 + kToSun.y * t) return kShadowLight;
    }
    return 1;
}

void Put(pg::Image& img, uint32_t x, uint32_t y, float r, float g, float b, float a) {
    uint8_t* t = img.data[0].data() + (size_t(y) * img.width + x) * 4;
    auto byte = [](float v) { return uint8_t(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    t[0] = byte(b);
    t[1] = byte(g);
    t[2] = byte(r);
    t[3] = byte(a);
}

std::unique_ptr<gravik::CHUNK_TEXTURE> Dxt5(const pg::Image& img) {
    pg::Image out;
    if (pg::Failed(pg::CompressImage(img, pg::FMT_DXT5, &out))) return std::make_unique<gravik::CHUNK_TEXTURE>(img);
    return std::make_unique<gravik::CHUNK_TEXTURE>(std::move(out));
}

}  // namespace

void BakeBlockLightMaps(gravik::TERRAIN_BLOCK& b, const std::function<float(float, float)>& height, float x0,
                        float z0, float size) {
    pg::Image maps[4];
    for (pg::Image& img : maps) {
        img.format = pg::FMT_A8R8G8B8;
        img.width = img.height = kMapSize;
        img.levels = 1;
        img.Allocate();
    }
    const float step = size / kMapSize;
    for (uint32_t j = 0; j < kMapSize; ++j)
        for (uint32_t i = 0; i < kMapSize; ++i) {
            const float x = x0 + (float(i) + 0.5f) * step, z = z0 + (float(j) + 0.5f) * step;
            const float sky = SkyVisibility(height, x, z);
            const float sun = SunReach(height, x, z);
            // Open ground reads as full light; a valley floor loses some of both.
            const float open = std::clamp(sky * 1.15f, 0.0f, 1.0f);
            Put(maps[0], i, j, sun, sun, sun, open);
            Put(maps[1], i, j, open, open, open, 1);
            Put(maps[2], i, j, 0, 0, 0, open);
            Put(maps[3], i, j, open, open, open, 1);
        }
    b.texLightMapDay1 = Dxt5(maps[0]);
    b.texLightMapDay2 = Dxt5(maps[1]);
    b.texLightMapNight1 = Dxt5(maps[2]);
    b.texLightMapNight2 = Dxt5(maps[3]);
}
