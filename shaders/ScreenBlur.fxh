// The separable blurs of g_txBB round vTexCoord, one axis a pass (step is one
// texel of the image read along it): the post-processing chain's blurs and
// its last blur that leaves the glow.

vec4 Blur5(vec2 step) {
    return texture(g_txBB, vTexCoord - 2.0 * step) * 0.0625 + texture(g_txBB, vTexCoord - step) * 0.25 +
           texture(g_txBB, vTexCoord) * 0.375 + texture(g_txBB, vTexCoord + step) * 0.25 +
           texture(g_txBB, vTexCoord + 2.0 * step) * 0.0625;
}

// Eight bilinear taps between texels reach 8 texels either side.
vec4 Blur8(vec2 step) {
    const float offsets[4] = float[4](0.5, 2.5, 4.5, 6.5);
    const float weights[4] = float[4](0.3, 0.12, 0.06, 0.02);
    vec4 sum = vec4(0.0);
    for (int i = 0; i < 4; ++i)
        sum += (texture(g_txBB, vTexCoord + step * offsets[i]) + texture(g_txBB, vTexCoord - step * offsets[i])) * weights[i];
    return sum;
}
