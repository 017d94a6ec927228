// Where a block's 16 x 16 overlay map (the road's weight) is read: its edge
// texels lie on the block's border lines, shared with the next block, the
// others in the middle of their 4 m cells, as the level writer puts them
// ("terrain/overlay_map.h" holds the same rule).
#ifndef OVERLAY_MAP_FXH
#define OVERLAY_MAP_FXH

// The map's texture coordinates for a place across the block (0 to 1).
vec2 OverlayMapUV(vec2 blockUV) {
    vec2 t = clamp(blockUV, 0.0, 1.0) * 16.0;
    // Between inner texels a cell is a texel; from a border line to the
    // next texel's middle, 1.5 cells span one.
    vec2 texel = clamp(t - 0.5, 1.0, 14.0) + (min(t, 1.5) - 1.5) / 1.5 + max(t - 14.5, 0.0) / 1.5;
    return (texel + 0.5) / 16.0;
}

#endif
