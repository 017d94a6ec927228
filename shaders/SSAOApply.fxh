// The SSAO result on the full-size image: the half-size light kept (red:
// 1 less occlusion times intensity) and depth (blue and alpha: the distance
// over the far plane in 16 bits) of SSAO.fx's Compute, brought up to full size by depth:
// of the four half-size texels round a pixel, those at the pixel's own depth
// count, so a dark crease does not bleed onto the pole standing before it.
// Used by SSAO's own Apply and by the FXAA pass that takes its place.
#ifndef SSAO_APPLY_FXH
#define SSAO_APPLY_FXH

uniform sampler2D g_txZ;                    // distance along the view axis, full size (negative: marked)
sampler_state g_txZ { AddressU = Clamp; AddressV = Clamp; MinFilter = Point; MagFilter = Point; MipFilter = None; };
uniform sampler2D g_txOcclusion;            // half size: light kept, intensity, depth high and low byte
sampler_state g_txOcclusion { AddressU = Clamp; AddressV = Clamp; MinFilter = Point; MagFilter = Point; MipFilter = None; };
uniform vec3 g_cSSAOColor;
uniform float g_fFarPlaneInv;

#ifndef VERTEX_SHADER

// The distance over the far plane in two 8-bit channels.
vec2 PackDepth(float d) {
    float v = clamp(d * g_fFarPlaneInv, 0.0, 1.0) * 255.0;
    float high = floor(v);
    return vec2(high / 255.0, v - high);
}

vec3 ApplyOcclusion(vec3 color, ivec2 pixel) {
    // The half-size texel k covers full-size pixels 2k and 2k + 1; its depth is pixel 2k's.
    vec2 h = (vec2(pixel) + 0.5) * 0.5 - 0.5;
    vec2 base = floor(h);
    // The four texels round the pixel, one channel a gather: x is texel
    // base + (0, 1), y base + (1, 1), z base + (1, 0), w base itself.
    vec2 uv = (base + 1.0) / vec2(textureSize(g_txOcclusion, 0));
    vec4 kept = textureGather(g_txOcclusion, uv, 0);
    // Open all round, or nothing here that takes occlusion (most of a view):
    // the colour stays as it is, for one fetch.
    if (min(min(kept.x, kept.y), min(kept.z, kept.w)) >= 1.0) return color;
    float d = abs(texelFetch(g_txZ, pixel, 0).r);
    vec4 depth = (textureGather(g_txOcclusion, uv, 2) * 255.0 + textureGather(g_txOcclusion, uv, 3)) /
                 (255.0 * max(g_fFarPlaneInv, 1e-9));
    vec2 f = h - base;
    vec4 w = vec4((1.0 - f.x) * f.y, f.x * f.y, f.x * (1.0 - f.y), (1.0 - f.x) * (1.0 - f.y));
    w /= 1e-3 + abs(depth - d) / max(d, 1e-3) * 16.0;
    float dark = 1.0 - dot(kept, w) / max(dot(w, vec4(1.0)), 1e-6);
    return color * mix(vec3(1.0), g_cSSAOColor, dark);
}

#endif
#endif
