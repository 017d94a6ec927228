// The SSAO result on the full-size image: the half-size occlusion (red) and
// intensity (green) of SSAO.fx's Compute, brought up to full size by depth:
// of the four half-size texels round a pixel, those at the pixel's own depth
// count, so a dark crease does not bleed onto the pole standing before it.
// Used by SSAO's own Apply and by the FXAA pass that takes its place.
#ifndef SSAO_APPLY_FXH
#define SSAO_APPLY_FXH

uniform sampler2D g_txZ;                    // distance along the view axis, full size
sampler_state g_txZ { AddressU = Clamp; AddressV = Clamp; MinFilter = Point; MagFilter = Point; MipFilter = None; };
uniform sampler2D g_txOcclusion;            // half size: occlusion in red, intensity in green
sampler_state g_txOcclusion { AddressU = Clamp; AddressV = Clamp; MinFilter = Point; MagFilter = Point; MipFilter = None; };
uniform vec3 g_cSSAOColor;

#ifndef VERTEX_SHADER

vec3 ApplyOcclusion(vec3 color, ivec2 pixel) {
    ivec2 halfLast = textureSize(g_txOcclusion, 0) - 1;
    ivec2 zLast = textureSize(g_txZ, 0) - 1;
    float d = texelFetch(g_txZ, pixel, 0).r;
    // The half-size texel k covers full-size pixels 2k and 2k + 1; its depth is pixel 2k's.
    vec2 h = (vec2(pixel) + 0.5) * 0.5 - 0.5;
    ivec2 base = ivec2(floor(h));
    vec2 f = h - vec2(base);
    vec2 sum = vec2(0.0);
    float weights = 0.0;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            ivec2 q = clamp(base + ivec2(i, j), ivec2(0), halfLast);
            float dq = texelFetch(g_txZ, min(q * 2, zLast), 0).r;
            float w = (i == 0 ? 1.0 - f.x : f.x) * (j == 0 ? 1.0 - f.y : f.y);
            w *= 1.0 / (1e-3 + abs(dq - d) / max(d, 1e-3) * 16.0);
            sum += texelFetch(g_txOcclusion, q, 0).rg * w;
            weights += w;
        }
    vec2 ao = sum / max(weights, 1e-6);
    vec3 shade = mix(g_cSSAOColor, vec3(1.0), ao.r);
    return color * mix(vec3(1.0), shade, ao.g);
}

#endif
#endif
