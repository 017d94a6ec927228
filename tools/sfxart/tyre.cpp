#include "tools/sfxart/tyre.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "tools/png_file.h"

namespace qmtools {

namespace {

// Round the tyre by across it: 18 tread blocks round, a texel about 1 cm on the scout's tyre.
constexpr int kAround = 256, kAcross = 64, kBlocks = 18;

// How much of the texel is rubber standing proud (1) rather than groove (0),
// and whether it lies on the sidewall shoulders.
struct TREAD {
    float block = 1;
    bool shoulder = false;
};

TREAD TreadAt(float u, float v) {
    TREAD t;
    const float across = std::fabs(v - 0.5f) * 2;  // 0 on the centre line, 1 at the rim
    if (across > 0.8f) {
        t.shoulder = true;
        return t;
    }
    // Chevron blocks: each half of the tread leans the other way, with a
    // centre rib, so the pattern reads as a tread from any side.
    const float lean = 0.35f * across;
    const float phase = u * kBlocks + lean;
    const float f = phase - std::floor(phase);
    const float groove = std::min(f, 1 - f);  // distance to the nearest groove line, in blocks
    t.block = std::clamp((groove - 0.12f) * 12, 0.0f, 1.0f);
    // The lengthwise grooves between the centre rib and the shoulder blocks.
    const float lengthwise = std::min(std::fabs(across - 0.18f), std::fabs(across - 0.62f));
    t.block = std::min(t.block, std::clamp((lengthwise - 0.03f) * 30, 0.0f, 1.0f));
    return t;
}

// A fixed hash: the grain of the rubber, the same every build.
float Grain(int x, int y) {
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return float((h ^ (h >> 16)) & 0xFFFF) / 65535.0f;
}

uint32_t Grey(float v) {
    const uint32_t b = uint32_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
    return 0xFF000000u | b << 16 | b << 8 | b;
}

}  // namespace

bool WriteTyreTextures(const std::string& folder) {
    std::vector<uint32_t> albedo(size_t(kAround) * kAcross), specular(albedo.size());
    for (int y = 0; y < kAcross; ++y)
        for (int x = 0; x < kAround; ++x) {
            const float u = (x + 0.5f) / kAround, v = (y + 0.5f) / kAcross;
            const TREAD t = TreadAt(u, v);
            const float grain = Grain(x, y) - 0.5f;
            float shade, shine;
            if (t.shoulder) {
                // Sidewall: smooth, with fine ribs round it near the rim.
                const float rib = 0.5f + 0.5f * std::cos(std::fabs(v - 0.5f) * 2 * 3.14159265f * 12);
                shade = 0.17f + 0.024f * rib + 0.02f * grain;
                shine = 0;
            } else {
                // Worn block tops are a touch lighter than the grooves, and only they shine.
                shade = 0.09f + 0.12f * t.block + 0.024f * grain;
                shine = t.block > 0.5f ? 1.0f / 255.0f : 0.0f;
            }
            albedo[size_t(y) * kAround + size_t(x)] = Grey(shade);
            specular[size_t(y) * kAround + size_t(x)] = Grey(shine);
        }
    for (const auto& [name, px] : {std::pair{"tyre.png", &albedo}, std::pair{"tyre_spec.png", &specular}})
        if (!WritePngFile(px->data(), kAround, kAcross, folder + "/" + name)) {
            std::fprintf(stderr, "sfxart: cant write %s/%s\n", folder.c_str(), name);
            return false;
        }
    return true;
}

}  // namespace qmtools
