#include "tools/levelgen/overview_map.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Contour lines every this many metres of height.
constexpr float kContourStep = 5.0f;
// The channel lies this far under the land where the water stands in it.
constexpr float kWaterCut = 0.35f;

struct RGB {
    float r, g, b;
};

RGB Mix(const RGB& a, const RGB& b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

}  // namespace

pg::Image MakeOverviewMap(const OVERVIEW_LAND& land, uint32_t texels, bool contours) {
    pg::Image img;
    img.format = pg::FMT_A8R8G8B8;
    img.width = img.height = texels;
    img.levels = 1;
    img.Allocate();
    const float step = land.size / float(texels);
    // Heights at the texel centres and one ring beyond, for the slopes.
    const uint32_t n = texels + 2;
    std::vector<float> h(size_t(n) * n);
    for (uint32_t j = 0; j < n; ++j)
        for (uint32_t i = 0; i < n; ++i) {
            const float x = std::clamp((float(i) - 0.5f) * step, 0.0f, land.size);
            const float z = std::clamp((float(j) - 0.5f) * step, 0.0f, land.size);
            h[size_t(j) * n + i] = land.height(x, z);
        }
    auto at = [&](uint32_t i, uint32_t j) { return h[size_t(j + 1) * n + (i + 1)]; };
    const RGB grass{0.36f, 0.52f, 0.24f}, dirt{0.50f, 0.40f, 0.27f}, road{0.80f, 0.71f, 0.55f};
    const RGB water{0.20f, 0.38f, 0.62f}, contour{0.18f, 0.20f, 0.12f};
    for (uint32_t j = 0; j < texels; ++j)
        for (uint32_t i = 0; i < texels; ++i) {
            const float x = (float(i) + 0.5f) * step, z = (float(j) + 0.5f) * step;
            const float centre = at(i, j);
            // Lit from the north-west (high z, low x), as maps are.
            const float dx = (at(i + 1, j) - at(i - 1, j)) / (2 * step);
            const float dz = (at(i, j + 1) - at(i, j - 1)) / (2 * step);
            const float light = std::clamp(1.0f + 1.6f * (-dx + dz) * 0.7071f, 0.55f, 1.35f);
            RGB c = Mix(grass, dirt, std::clamp(land.dirt(x, z), 0.0f, 1.0f));
            c = Mix(c, road, std::clamp(land.road(x, z), 0.0f, 1.0f));
            c = {c.r * light, c.g * light, c.b * light};
            // A contour where a level of kContourStep lies between this texel and a neighbour.
            const float level = std::floor(centre / kContourStep);
            if (contours &&
                (std::floor(at(i + 1, j) / kContourStep) != level || std::floor(at(i, j + 1) / kContourStep) != level))
                c = Mix(c, contour, 0.45f);
            const float cut = land.ground(x, z) - centre;
            if (cut > kWaterCut) c = Mix(c, water, std::clamp((cut - kWaterCut) * 2.0f, 0.6f, 1.0f));
            uint8_t* t = img.data[0].data() + (size_t(j) * texels + i) * 4;
            t[0] = uint8_t(std::clamp(c.b * 255.0f, 0.0f, 255.0f));
            t[1] = uint8_t(std::clamp(c.g * 255.0f, 0.0f, 255.0f));
            t[2] = uint8_t(std::clamp(c.r * 255.0f, 0.0f, 255.0f));
            t[3] = 255;
        }
    return img;
}
