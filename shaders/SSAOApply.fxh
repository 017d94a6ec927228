// The SSAO result on the full-size image: the half-size occlusion (red),
// intensity (green) and depth (blue and alpha: the distance over the far
// plane in 16 bits) of SSAO.fx's Compute, brought up to full size by depth:
// of the four half-size texels round a pixel, those at the pixel's own depth
// count, so a dark crease does not bleed onto the pole standing before it.
// Used by SSAO's own Apply and by the FXAA pass that takes its place.
#ifndef SSAO_APPLY_FXH
#define SSAO_APPLY_FXH

uniform sampler2D g_txZ;                    // distance along the view axis, full size (negative: marked)
sampler_state g_txZ { AddressU = Clamp; AddressV = Clamp; MinFilter = Point; MagFilter = Point; MipFilter = None; };
uniform sampler2D g_txOcclusion;            // half size: occlusion, intensity, depth high and low byte
sampler_state g_txOcclusion { AddressU = Clamp; AddressV = Clamp; MinFilter = Point; MagFilter = Point; MipFilter = None; };
uniform vec3 g_cSSAOColor;
uniform float g_fFarPlaneInv;

#ifndef VERTEX_SHADER

// The distance over the far plane in two 8-bit channels, and back.
vec2 PackDepth(float d) {
    float v = clamp(d * g_fFarPlaneInv, 0.0, 1.0) * 255.0;
    float high = floor(v);
    return vec2(high / 255.0, v - high);
}
float UnpackDepth(vec2 p) { return (p.x * 255.0 + p.y) / (255.0 * max(g_fFarPlaneInv, 1e-9)); }

vec3 ApplyOcclusion(vec3 color, ivec2 pixel) {
    ivec2 halfLast = textureSize(g_txOcclusion, 0) - 1;
    // The half-size texel k covers full-size pixels 2k and 2k + 1; its depth is pixel 2k's.
    vec2 h = (vec2(pixel) + 0.5) * 0.5 - 0.5;
    ivec2 base = ivec2(floor(h));
    vec4 t[4];
    for (int k = 0; k < 4; ++k) t[k] = texelFetch(g_txOcclusion, clamp(base + ivec2(k & 1, k >> 1), ivec2(0), halfLast), 0);
    // Open all round, or nothing here that takes occlusion: the colour stays
    // as it is, without the depth comparison (most of a view on a CPU rasteriser).
    if (min(min(t[0].r, t[1].r), min(t[2].r, t[3].r)) >= 1.0 || max(max(t[0].g, t[1].g), max(t[2].g, t[3].g)) <= 0.0)
        return color;
    float d = abs(texelFetch(g_txZ, pixel, 0).r);
    vec2 f = h - vec2(base);
    vec2 sum = vec2(0.0);
    float weights = 0.0;
    for (int k = 0; k < 4; ++k) {
        float w = ((k & 1) == 0 ? 1.0 - f.x : f.x) * ((k >> 1) == 0 ? 1.0 - f.y : f.y);
        w *= 1.0 / (1e-3 + abs(UnpackDepth(t[k].ba) - d) / max(d, 1e-3) * 16.0);
        sum += t[k].rg * w;
        weights += w;
    }
    vec2 ao = sum / max(weights, 1e-6);
    vec3 shade = mix(g_cSSAOColor, vec3(1.0), ao.r);
    return color * mix(vec3(1.0), shade, ao.g);
}

#endif
#endif
