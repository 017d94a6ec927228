// Fast approximate anti-aliasing in one pass: find pixels on a luma edge,
// follow the edge both ways to its ends, and sample across it by how far
// the pixel sits from the nearer end; lone pixels are blended with their
// neighbourhood.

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
const float kSubpixelQuality = 0.75;

float Luma(vec3 c) { return sqrt(dot(c, vec3(0.299, 0.587, 0.114))); }
float LumaAt(vec2 uv) { return Luma(textureLod(g_txBB, uv, 0.0).rgb); }

void PS_ComputeAndApply() {
    vec2 texel = 1.0 / vec2(textureSize(g_txBB, 0));
    vec2 uv = vTexCoord;
    vec4 center = textureLod(g_txBB, uv, 0.0);
    float lM = Luma(center.rgb);
    float lN = Luma(textureLodOffset(g_txBB, uv, 0.0, ivec2(0, -1)).rgb), lS = Luma(textureLodOffset(g_txBB, uv, 0.0, ivec2(0, 1)).rgb);
    float lW = Luma(textureLodOffset(g_txBB, uv, 0.0, ivec2(-1, 0)).rgb), lE = Luma(textureLodOffset(g_txBB, uv, 0.0, ivec2(1, 0)).rgb);
    float lMax = max(lM, max(max(lN, lS), max(lW, lE)));
    float lMin = min(lM, min(min(lN, lS), min(lW, lE)));
    float range = lMax - lMin;
    if (range < max(kEdgeThresholdMin, lMax * kEdgeThreshold)) {
        COLOR0 = center;
        return;
    }
    float lNW = Luma(textureLodOffset(g_txBB, uv, 0.0, ivec2(-1, -1)).rgb), lNE = Luma(textureLodOffset(g_txBB, uv, 0.0, ivec2(1, -1)).rgb);
    float lSW = Luma(textureLodOffset(g_txBB, uv, 0.0, ivec2(-1, 1)).rgb), lSE = Luma(textureLodOffset(g_txBB, uv, 0.0, ivec2(1, 1)).rgb);

    // How much the pixel stands out from its 3 x 3 neighbourhood.
    float average = (2.0 * (lN + lS + lW + lE) + lNW + lNE + lSW + lSE) / 12.0;
    float sub = clamp(abs(average - lM) / range, 0.0, 1.0);
    sub = smoothstep(0.0, 1.0, sub);
    float subOffset = sub * sub * kSubpixelQuality;

    // Horizontal edge when rows differ more than columns.
    float edgeH = abs(lNW + lNE - 2.0 * lN) + 2.0 * abs(lW + lE - 2.0 * lM) + abs(lSW + lSE - 2.0 * lS);
    float edgeV = abs(lNW + lSW - 2.0 * lW) + 2.0 * abs(lN + lS - 2.0 * lM) + abs(lNE + lSE - 2.0 * lE);
    bool horizontal = edgeH >= edgeV;

    float l1 = horizontal ? lN : lW;
    float l2 = horizontal ? lS : lE;
    float g1 = abs(l1 - lM), g2 = abs(l2 - lM);
    bool firstSide = g1 >= g2;
    float gradient = 0.25 * max(g1, g2);
    float stepLength = horizontal ? texel.y : texel.x;
    float localAverage;
    if (firstSide) {
        stepLength = -stepLength;
        localAverage = 0.5 * (l1 + lM);
    } else {
        localAverage = 0.5 * (l2 + lM);
    }

    // Walk along the edge, half a pixel over on the steeper side.
    vec2 start = uv + (horizontal ? vec2(0.0, 0.5 * stepLength) : vec2(0.5 * stepLength, 0.0));
    vec2 along = horizontal ? vec2(texel.x, 0.0) : vec2(0.0, texel.y);
    vec2 uv1 = start - along, uv2 = start + along;
    float end1 = LumaAt(uv1) - localAverage, end2 = LumaAt(uv2) - localAverage;
    bool done1 = abs(end1) >= gradient, done2 = abs(end2) >= gradient;
    const float kSteps[10] = float[10](1.0, 1.0, 1.0, 1.5, 2.0, 2.0, 2.0, 4.0, 8.0, 8.0);
    for (int i = 0; i < 10 && !(done1 && done2); ++i) {
        if (!done1) {
            uv1 -= along * kSteps[i];
            end1 = LumaAt(uv1) - localAverage;
            done1 = abs(end1) >= gradient;
        }
        if (!done2) {
            uv2 += along * kSteps[i];
            end2 = LumaAt(uv2) - localAverage;
            done2 = abs(end2) >= gradient;
        }
    }
    float dist1 = horizontal ? uv.x - uv1.x : uv.y - uv1.y;
    float dist2 = horizontal ? uv2.x - uv.x : uv2.y - uv.y;
    bool nearerIsFirst = dist1 < dist2;
    float edgeLength = dist1 + dist2;
    float pixelOffset = 0.5 - min(dist1, dist2) / max(edgeLength, 1e-6);
    // Only move when the nearer end shows the edge turning away from this pixel.
    bool centerDarker = lM < localAverage;
    bool goodSpan = ((nearerIsFirst ? end1 : end2) < 0.0) != centerDarker;
    float offset = max(goodSpan ? pixelOffset : 0.0, subOffset);

    vec2 finalUv = uv + (horizontal ? vec2(0.0, offset * stepLength) : vec2(offset * stepLength, 0.0));
    COLOR0 = vec4(textureLod(g_txBB, finalUv, 0.0).rgb, center.a);
}

#endif

technique ComputeAndApply
{
    pass P0 { VertexShader = VS_Screen; PixelShader = PS_ComputeAndApply; ZEnable = false; ZWriteEnable = false; CullMode = None; }
}
