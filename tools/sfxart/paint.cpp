#include "tools/sfxart/paint.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "tools/png_file.h"
#include "tools/random.h"
#include "tools/sfxart/noise.h"

namespace qmtools {

namespace {

constexpr int kSize = 512;

struct SEAM {
    float x0, y0, x1, y1;  // metres on the side view
};

// A body's sheet: the box its mesh maps onto the sheet (the same numbers as
// the "paint" items of its parts list), its colour and where its panels meet.
struct SHEET {
    const char* name;
    float xMin, xMax, yMin, yMax;
    float r, g, b;  // the paint, 0..1 as stored
    std::vector<SEAM> seams;
    std::vector<float> arches;  // wheel centres along x: dirt thrown up round them
    float archRadius;
    uint32_t seed;
};

const SHEET kSheets[] = {
    {"scout_paint.png", -2.35f, 2.35f, 0.3f, 1.75f, 0.78f, 0.24f, 0.1f,
     {{1.0f, 0.45f, 1.0f, 0.98f},    // front wing to the cab
      {-0.45f, 0.45f, -0.45f, 1.15f},  // cab to bed
      {-2.0f, 0.5f, -2.0f, 1.15f},   // the tail's corner
      {-2.15f, 0.72f, 2.15f, 0.72f},  // the swage line along the side
      {2.12f, 0.92f, 1.02f, 0.98f},  // the bonnet's edge
      {-0.33f, 0.86f, -0.33f, 1.2f}, {0.93f, 0.86f, 0.93f, 1.2f}},  // the doors' edges
     {1.4f, -1.4f}, 0.6f, 11},
    {"hauler_paint.png", -3.8f, 3.8f, 0.3f, 2.7f, 0.16f, 0.35f, 0.66f,
     {{2.1f, 0.9f, 2.1f, 2.1f}, {3.3f, 0.9f, 3.3f, 2.1f}, {2.1f, 0.9f, 3.3f, 0.9f},  // the doors
      {1.9f, 1.5f, 3.62f, 1.5f},   // the cab's waist
      {3.45f, 0.75f, 3.45f, 1.5f}, // the front panel's corner
      {1.95f, 2.45f, 3.4f, 2.45f}, // the roof's edge
      {-3.2f, 0.8f, -0.7f, 0.8f}},
     {2.6f, -1.35f, -2.65f}, 0.72f, 23},
    {"trailer_paint.png", -3.4f, 3.2f, 0.5f, 1.8f, 0.16f, 0.35f, 0.66f,
     {{-3.2f, 0.8f, 3.0f, 0.8f}, {-3.2f, 0.95f, 3.0f, 0.95f},  // the deck's edge and the side boards' join
      {-2.4f, 0.8f, -2.4f, 1.1f}, {-1.6f, 0.8f, -1.6f, 1.1f}, {-0.8f, 0.8f, -0.8f, 1.1f}, {0.0f, 0.8f, 0.0f, 1.1f},
      {0.8f, 0.8f, 0.8f, 1.1f}, {1.6f, 0.8f, 1.6f, 1.1f}, {2.4f, 0.8f, 2.4f, 1.1f}},
     {1.9f, -1.9f}, 0.62f, 37},
};

float Smooth(float edge0, float edge1, float x) {
    const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

float SegmentDistance(float x, float y, const SEAM& s) {
    const float dx = s.x1 - s.x0, dy = s.y1 - s.y0, len2 = dx * dx + dy * dy;
    const float t = len2 > 0 ? std::clamp(((x - s.x0) * dx + (y - s.y0) * dy) / len2, 0.0f, 1.0f) : 0;
    const float ex = x - (s.x0 + t * dx), ey = y - (s.y0 + t * dy);
    return std::sqrt(ex * ex + ey * ey);
}

// Layered value noise in [0, 1], about 0.5 on average.
float Fractal(const Noise& n, float x, float y) {
    return 0.5f * n.At(x, y) + 0.3f * n.At(x * 2.3f + 5.1f, y * 2.3f + 1.7f) + 0.2f * n.At(x * 5.3f + 2.9f, y * 5.3f + 7.3f);
}

std::vector<uint32_t> Draw(const SHEET& s) {
    const Noise mottle(s.seed), dirtNoise(s.seed + 1), grain(s.seed + 2);
    const float metresPerTexel = (s.xMax - s.xMin) / (0.75f * kSize);
    // Scratches: short light strokes where the paint wore down to primer and metal.
    TOOL_RANDOM random{s.seed};
    std::vector<SEAM> scratches;
    for (int i = 0; i < 36; ++i) {
        const float x = random.Range(s.xMin, s.xMax), y = random.Range(s.yMin, s.yMax);
        const float angle = random.Range(-0.5f, 0.5f), len = random.Range(0.02f, 0.09f);
        scratches.push_back({x, y, x + len * std::cos(angle), y + len * std::sin(angle)});
    }
    std::vector<uint32_t> px(size_t(kSize) * kSize);
    for (int ty = 0; ty < kSize; ++ty)
        for (int tx = 0; tx < kSize; ++tx) {
            const float u = (tx + 0.5f) / kSize, v = (ty + 0.5f) / kSize;
            const bool side = u < 0.75f;
            // The texel's place on the truck: along it on the side view, across it on the end view.
            const float x = side ? s.xMax - u / 0.75f * (s.xMax - s.xMin) : (u - 0.75f) * 4 * 2.5f;
            const float y = s.yMax - v * (s.yMax - s.yMin);
            const float low = v;  // 0 at the top, 1 at the ground
            float r = s.r, g = s.g, b = s.b;
            // Faded, uneven paint.
            const float fade = 0.92f + 0.12f * Fractal(mottle, x * 1.3f + 3, y * 1.3f + 3) + 0.03f * (grain.At(x * 40, y * 40) - 0.5f);
            r *= fade, g *= fade, b *= fade;
            // Panel lines: a dark groove with a lit lip above it.
            if (side)
                for (const SEAM& seam : s.seams) {
                    const float d = SegmentDistance(x, y, seam) / metresPerTexel;
                    const float groove = 1 - Smooth(0.6f, 1.6f, d);
                    r *= 1 - 0.55f * groove, g *= 1 - 0.55f * groove, b *= 1 - 0.55f * groove;
                }
            // Wear: scratches show primer grey, and the lower body is chipped.
            float wear = 0;
            for (const SEAM& scratch : scratches)
                if (side) wear = std::max(wear, 1 - Smooth(0.3f, 1.2f, SegmentDistance(x, y, scratch) / metresPerTexel));
            const float chips = Smooth(0.72f, 0.8f, grain.At(x * 9 + 1, y * 9 + 4)) * Smooth(0.45f, 0.9f, low);
            wear = std::max(wear * 0.7f, chips * 0.8f);
            r += (0.55f - r) * wear, g += (0.53f - g) * wear, b += (0.5f - b) * wear;
            // Road dirt: a dusty band low down, broken up, splashed high over the wheels.
            float splash = 0;
            if (side)
                for (float cx : s.arches) {
                    const float d = std::sqrt((x - cx) * (x - cx) + y * y);
                    splash = std::max(splash, 1 - Smooth(s.archRadius, s.archRadius + 0.45f, d));
                }
            const float broken = Fractal(dirtNoise, x * 2.2f, y * 3.5f);
            const float dirt = std::clamp(Smooth(0.5f, 1.0f, low + 0.3f * (broken - 0.5f)) * 0.85f + splash * Smooth(0.35f, 0.7f, broken), 0.0f, 0.9f);
            const float dust = 0.1f * Smooth(0.4f, 0.7f, Fractal(dirtNoise, x * 0.7f + 9, y * 0.7f + 9));  // the whole body a touch dusty
            const float cover = std::max(dirt, dust);
            const float mud = 0.85f + 0.3f * grain.At(x * 15 + 7, y * 15 + 2);
            r += (0.36f * mud - r) * cover, g += (0.29f * mud - g) * cover, b += (0.21f * mud - b) * cover;
            auto byte = [](float c) { return uint32_t(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f)); };
            px[size_t(ty) * kSize + size_t(tx)] = 0xFF000000u | byte(r) << 16 | byte(g) << 8 | byte(b);
        }
    return px;
}

}  // namespace

bool WriteTruckPaint(const std::string& folder) {
    for (const SHEET& s : kSheets)
        if (!WritePngFile(Draw(s).data(), kSize, kSize, folder + "/" + s.name)) {
            std::fprintf(stderr, "sfxart: cant write %s/%s\n", folder.c_str(), s.name);
            return false;
        }
    return true;
}

}  // namespace qmtools
