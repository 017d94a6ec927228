// Fast approximate anti-aliasing in one pass, in the cheap form that suits a
// CPU rasteriser: nine taps and no loops. Four diagonal taps between texels
// give the local luma gradient; pixels on an edge are blended along it with
// two short and two long taps, and the long pair is dropped where it would
// reach past the neighbourhood's luma range.

uniform sampler2D g_txBB;
sampler_state g_txBB { AddressU = Clamp; AddressV = Clamp; MinFilter = Linear; MagFilter = Linear; MipFilter = None; };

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

void PS_ComputeAndApply() {
    vec2 texel = 1.0 / vec2(textureSize(g_txBB, 0));
    vec2 uv = vTexCoord;
    vec4 center = texelFetch(g_txBB, ivec2(gl_FragCoord.xy), 0);
    // Each diagonal tap averages the 2 x 2 texels around a pixel corner.
    float lNW = Luma(textureLod(g_txBB, uv + vec2(-0.5, -0.5) * texel, 0.0).rgb);
    float lNE = Luma(textureLod(g_txBB, uv + vec2(0.5, -0.5) * texel, 0.0).rgb);
    float lSW = Luma(textureLod(g_txBB, uv + vec2(-0.5, 0.5) * texel, 0.0).rgb);
    float lSE = Luma(textureLod(g_txBB, uv + vec2(0.5, 0.5) * texel, 0.0).rgb);
    float lM = Luma(center.rgb);
    float lMax = max(max(max(lNW, lNE), max(lSW, lSE)), lM);
    float lMin = min(min(min(lNW, lNE), min(lSW, lSE)), lM);
    // The diagonal taps see half of a step between neighbours.
    if (2.0 * (lMax - lMin) < max(kEdgeThresholdMin, lMax * kEdgeThreshold)) {
        COLOR0 = center;
        return;
    }
    // Along the edge: the luma gradient turned a quarter.
    vec2 dir = vec2((lSW + lSE) - (lNW + lNE), (lNW + lSW) - (lNE + lSE));
    float len = length(dir);
    if (len < 1e-6) {
        COLOR0 = center;
        return;
    }
    vec2 dir1 = dir / len;
    vec3 a = textureLod(g_txBB, uv - dir1 * 0.5 * texel, 0.0).rgb + textureLod(g_txBB, uv + dir1 * 0.5 * texel, 0.0).rgb;
    vec2 dir2 = clamp(dir1 / (min(abs(dir1.x), abs(dir1.y)) * kSharpness + 1e-6), -2.0, 2.0);
    vec3 b = a * 0.25 + (textureLod(g_txBB, uv - dir2 * texel, 0.0).rgb + textureLod(g_txBB, uv + dir2 * texel, 0.0).rgb) * 0.25;
    float lB = Luma(b);
    vec3 color = lB < lMin || lB > lMax ? a * 0.5 : b;
    COLOR0 = vec4(color, center.a);
}

#endif

technique ComputeAndApply
{
    pass P0 { VertexShader = VS_Screen; PixelShader = PS_ComputeAndApply; ZEnable = false; ZWriteEnable = false; CullMode = None; }
}
