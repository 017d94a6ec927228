// Fast approximate anti-aliasing in one pass, in the cheap form that suits a
// CPU rasteriser: no loops and only unfiltered fetches, which cost it a
// fraction of a filtered tap. The four direct neighbours give the local luma
// range and gradient; pixels on an edge are blended along it with a short
// pair of taps (filtered by hand) and a long pair, and the long pair is
// dropped where it would reach past the neighbourhood's luma range.
// ComputeAndApplySSAO also darkens the result by the frame's SSAO, in place
// of an apply pass of its own. Both blur by the day's depth of field.
#include "SSAOApply.fxh"
#include "DepthOfField.fxh"

uniform sampler2D g_txBB;
sampler_state g_txBB { AddressU = Clamp; AddressV = Clamp; MinFilter = Point; MagFilter = Point; MipFilter = None; };
// The same image, filtered: each blur tap averages four texels.
uniform sampler2D g_txBBLinear;
sampler_state g_txBBLinear { AddressU = Clamp; AddressV = Clamp; MinFilter = Linear; MagFilter = Linear; MipFilter = None; };

#ifdef VERTEX_SHADER

layout(location = ATTR_POSITION) in vec4 inPos;
layout(location = ATTR_TEXCOORD0) in vec2 inTexCoord;
out vec2 vTexCoord;

void VS_Screen() {
    gl_Position = pg_FromScreen(inPos);
    vTexCoord = inTexCoord;
}

#else

in vec2 vTexCoord;

const float kEdgeThresholdMin = 0.0312;
const float kEdgeThreshold = 0.125;
const float kSharpness = 8.0;

// The targets hold gamma-encoded colour already.
float Luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }

// The texel d away from the one at uv, clamped to the image. A point sample
// at a texel's centre reads it as texelFetch does, for much less on a CPU rasteriser.
vec3 Fetch(vec2 uv, vec2 d, vec2 texel) { return textureLod(g_txBB, uv + d * texel, 0.0).rgb; }

vec4 Fxaa() {
    vec2 texel = 1.0 / vec2(textureSize(g_txBB, 0));
    vec2 p = gl_FragCoord.xy * texel;
    vec4 center = textureLod(g_txBB, p, 0.0);
    vec3 cN = Fetch(p, vec2(0.0, -1.0), texel), cS = Fetch(p, vec2(0.0, 1.0), texel);
    vec3 cW = Fetch(p, vec2(-1.0, 0.0), texel), cE = Fetch(p, vec2(1.0, 0.0), texel);
    float lN = Luma(cN), lS = Luma(cS), lW = Luma(cW), lE = Luma(cE), lM = Luma(center.rgb);
    float lMax = max(max(max(lN, lS), max(lW, lE)), lM);
    float lMin = min(min(min(lN, lS), min(lW, lE)), lM);
    if (lMax - lMin < max(kEdgeThresholdMin, lMax * kEdgeThreshold)) return center;
    // Along the edge: the luma gradient turned a quarter.
    vec2 dir = vec2(lS - lN, lW - lE);
    float len = length(dir);
    if (len < 1e-6) return center;
    // Reciprocals taken once: a division costs a CPU rasteriser several multiplications.
    vec2 dir1 = dir * (1.0 / len);
    // The short pair half a texel either way along the edge, filtered by
    // hand from the centre, its cross neighbours and one diagonal per side.
    vec2 s = vec2(dir1.x < 0.0 ? -1.0 : 1.0, dir1.y < 0.0 ? -1.0 : 1.0);
    vec2 f = abs(dir1) * 0.5;
    vec3 hPos = s.x > 0 ? cE : cW, hNeg = s.x > 0 ? cW : cE;
    vec3 vPos = s.y > 0 ? cS : cN, vNeg = s.y > 0 ? cN : cS;
    vec3 dPos = Fetch(p, s, texel), dNeg = Fetch(p, -s, texel);
    vec3 a = (1.0 - f.x) * (1.0 - f.y) * 2.0 * center.rgb + f.x * (1.0 - f.y) * (hPos + hNeg) +
             (1.0 - f.x) * f.y * (vPos + vNeg) + f.x * f.y * (dPos + dNeg);
    // The long pair up to two texels out, at the nearest texels.
    vec2 reach = round(clamp(dir1 * (1.0 / (min(abs(dir1.x), abs(dir1.y)) * kSharpness + 1e-6)), -2.0, 2.0));
    vec3 b = a * 0.25 + (Fetch(p, reach, texel) + Fetch(p, -reach, texel)) * 0.25;
    float lB = Luma(b);
    vec3 color = lB < lMin || lB > lMax ? a * 0.5 : b;
    return vec4(color, center.a);
}

void PS_ComputeAndApply() {
    vec4 c = Fxaa();
    COLOR0 = vec4(DepthOfField(g_txBBLinear, c.rgb, gl_FragCoord.xy / vec2(textureSize(g_txBB, 0))), c.a);
}

void PS_ComputeAndApplySSAO() {
    vec4 c = Fxaa();
    vec3 seen = DepthOfField(g_txBBLinear, c.rgb, gl_FragCoord.xy / vec2(textureSize(g_txBB, 0)));
    COLOR0 = vec4(ApplyOcclusion(seen, ivec2(gl_FragCoord.xy)), c.a);
}

#endif

technique ComputeAndApply
{
    pass P0 { VertexShader = VS_Screen; PixelShader = PS_ComputeAndApply; ZEnable = false; ZWriteEnable = false; CullMode = None; }
}

technique ComputeAndApplySSAO
{
    pass P0 { VertexShader = VS_Screen; PixelShader = PS_ComputeAndApplySSAO; ZEnable = false; ZWriteEnable = false; CullMode = None; }
}
