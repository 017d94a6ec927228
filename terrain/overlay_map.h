// Where a block's 16 x 16 overlay map (the road's weight) lies across the
// block: the level writer puts each texel's weight there, and the drawn
// ground reads the map the same way ("Quagmor/OverlayMap.fxh").
#pragma once

#include "terrain/terrain_block.h"

namespace gravik {

// The edge texels lie on the block's border lines, so blocks that meet hold
// the same weight there and no straight seam shows; the others lie in the
// middle of their 4 m cells. Texel i's place, 0 to 1 across the block.
constexpr float OverlayTexelPlace(int i) {
    return i <= 0 ? 0.0f : i >= OVERLAY_MAP_SIZE - 1 ? 1.0f : (float(i) + 0.5f) / float(OVERLAY_MAP_SIZE);
}

// A place u across the block (0 to 1) in texels, 0 to 15: a linear read there
// takes the two texels either side by the fraction.
constexpr float OverlayTexelCoord(float u) {
    constexpr float kEdge = 1.5f;  // cells from a border line to the next texel's middle
    const float t = (u < 0 ? 0.0f : u > 1 ? 1.0f : u) * float(OVERLAY_MAP_SIZE);
    if (t < kEdge) return t / kEdge;
    if (t > OVERLAY_MAP_SIZE - kEdge) return float(OVERLAY_MAP_SIZE - 2) + (t - (OVERLAY_MAP_SIZE - kEdge)) / kEdge;
    return t - 0.5f;
}

}  // namespace gravik
