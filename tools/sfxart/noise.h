// sfxart's value noise: the grain of mud, leaves and paint.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace qmtools {

// Value noise on a 8 x 8 lattice, smoothly interpolated: the grain of mud and leaves.
class Noise {
public:
    explicit Noise(uint32_t seed) {
        for (float& v : m_Lattice) {
            seed = seed * 1664525u + 1013904223u;
            v = float(seed >> 8) / float(1u << 24);
        }
    }
    float At(float x, float y) const {
        const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
        const float fx = x - float(x0), fy = y - float(y0);
        const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
        auto l = [&](int i, int j) { return m_Lattice[size_t((j & 7) * 8 + (i & 7))]; };
        const float top = l(x0, y0) + (l(x0 + 1, y0) - l(x0, y0)) * sx;
        const float bottom = l(x0, y0 + 1) + (l(x0 + 1, y0 + 1) - l(x0, y0 + 1)) * sx;
        return top + (bottom - top) * sy;
    }

private:
    float m_Lattice[64];
};

}  // namespace qmtools
