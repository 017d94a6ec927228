// A small repeatable sequence for the tools that grow and place things, so
// the demo data comes out the same on every build.
#pragma once

#include <cstdint>

struct TOOL_RANDOM {
    uint32_t state;
    // In [0, 1).
    float Next() {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / 16777216.0f;
    }
    float Range(float a, float b) { return a + (b - a) * Next(); }
};
