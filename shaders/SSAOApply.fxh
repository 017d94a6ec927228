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

// The distance over the far plane in two 8-bit channels (ApplyOcclusion reads them back).
vec2 PackDepth(float d) {
    float v = clamp(d * g_fFarPlaneInv, 0.0, 1.0) * 255.0;
    float high = floor(v);
    return vec2(high * (1.0 / 255.0), v - high);
}

// A CPU rasteriser runs every instruction for every pixel, branches and
// all; a division costs it several multiplications, and texelFetch more than
// a point sample at a texel's centre, which reads the same texel (the
// sampler clamps to the edge). So the pass reads point samples, works in
// the packed depth's own units and weighs the four texels with one division.
vec3 ApplyOcclusion(vec3 color, ivec2 pixel) {
    vec2 halfTexel = 1.0 / vec2(textureSize(g_txOcclusion, 0));
    // The half-size texel k covers full-size pixels 2k and 2k + 1; its depth is pixel 2k's.
    vec2 h = (vec2(pixel) + 0.5) * 0.5 - 0.5;
    vec2 base = floor(h);
    vec2 lo = (base + 0.5) * halfTexel, hi = lo + halfTexel;
    vec4 t0 = textureLod(g_txOcclusion, lo, 0.0), t1 = textureLod(g_txOcclusion, vec2(hi.x, lo.y), 0.0);
    vec4 t2 = textureLod(g_txOcclusion, vec2(lo.x, hi.y), 0.0), t3 = textureLod(g_txOcclusion, hi, 0.0);
    // Depths over the far plane; the weight of a texel falls with its depth's
    // distance from the pixel's, relative to the pixel's depth.
    float d = abs(textureLod(g_txZ, (vec2(pixel) + 0.5) / vec2(textureSize(g_txZ, 0)), 0.0).r) * g_fFarPlaneInv;
    float scale = 16.0 / max(d, max(1e-3 * g_fFarPlaneInv, 1e-9));
    const vec2 unpack = vec2(1.0, 1.0 / 255.0);
    vec4 e = vec4(1e-3) + abs(vec4(dot(t0.ba, unpack), dot(t1.ba, unpack), dot(t2.ba, unpack), dot(t3.ba, unpack)) - d) * scale;
    // Texel k's weight is its bilinear share over e[k]; all four are scaled
    // by the product of the e, which the division at the end takes out again.
    vec2 f = h - base;
    float e01 = e.x * e.y, e23 = e.z * e.w;
    vec4 w = vec4((1.0 - f.x) * (1.0 - f.y) * e.y * e23, f.x * (1.0 - f.y) * e.x * e23,
                  (1.0 - f.x) * f.y * e.w * e01, f.x * f.y * e.z * e01);
    vec2 ao = (t0.rg * w.x + t1.rg * w.y + t2.rg * w.z + t3.rg * w.w) / (w.x + w.y + w.z + w.w);
    // Open places (red 1) and those that take no occlusion (green 0) keep their colour.
    return color * (1.0 - ao.g * (1.0 - ao.r) * (vec3(1.0) - g_cSSAOColor));
}

#endif
#endif
