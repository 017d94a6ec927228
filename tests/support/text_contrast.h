// How well text reads against what lies behind it, as accessibility
// guidelines measure it: the contrast ratio of two sRGB colours' relative
// luminances (1 for none, 21 for black on white; body text needs 4.5), and
// that ratio measured on a rectangle of a read-back picture.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qmtest {

// 0xAARRGGBB; alpha is left out.
inline double RelativeLuminance(uint32_t c) {
    auto linear = [](uint32_t v) {
        const double s = double(v & 0xFF) / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c >> 16) + 0.7152 * linear(c >> 8) + 0.0722 * linear(c);
}

inline double ContrastRatio(uint32_t a, uint32_t b) {
    const double la = RelativeLuminance(a), lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// In a rectangle of text in pixels row by row (width wide, height tall,
// clipped to the picture): its backing, the median pixel as letters cover
// less than half of it, against its strongest letter pixel. 0 for an empty rectangle.
inline double TextContrast(const std::vector<uint32_t>& px, int width, int height, int x0, int y0, int x1, int y1) {
    std::vector<uint32_t> all;
    for (int y = std::max(y0, 0); y < std::min(y1, height); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, width); ++x) all.push_back(px[size_t(y) * size_t(width) + size_t(x)]);
    if (all.empty()) return 0;
    std::vector<uint32_t> sorted = all;
    std::sort(sorted.begin(), sorted.end(),
              [](uint32_t a, uint32_t b) { return RelativeLuminance(a) < RelativeLuminance(b); });
    const uint32_t backing = sorted[sorted.size() / 2];
    double best = 1.0;
    for (uint32_t c : all) best = std::max(best, ContrastRatio(c, backing));
    return best;
}

}  // namespace qmtest
