// Wheel tracks: one instance per segment between two nodes of a track, the
// shared cross-section of eight vertices (red across the track, green its
// profile, blue 0 at the segment's first node and 1 at its second). Each
// instance reads node i (TEXCOORD0, COLOR0), node i + 1 (TEXCOORD1, COLOR1)
// and the position of node i + 2 (TEXCOORD2); a node's colour bytes are its
// normal's x and z, its intensity and its running index. The segment to the
// wheel's current point ends at the dynamic node instead. The result is
// multiplied twice over the colour beneath: 0.5 leaves it as it is.
#include "Common.fxh"

uniform vec2 g_vWidth_ScaleU;          // track width (m), texture repeats per node index
uniform vec2 g_vFirstNode_NumNodes;    // first slot / 255, node count / 255
uniform vec3 g_vDynamicNode;
uniform vec4 g_vDynamicNormal_Alpha;
uniform sampler2D g_txTrack;
sampler_state g_txTrack { AddressU = Clamp; AddressV = Wrap; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; };

#ifdef VERTEX_SHADER

layout(location = ATTR_POSITION) in vec4 inCross;
layout(location = ATTR_TEXCOORD0) in vec3 inNode0;
layout(location = ATTR_COLOR0) in vec4 inBytes0;
layout(location = ATTR_TEXCOORD1) in vec3 inNode1;
layout(location = ATTR_COLOR1) in vec4 inBytes1;
layout(location = ATTR_TEXCOORD2) in vec3 inNode2;
out vec2 vTex;
out float vAlpha;
out vec3 vWorldPos;

// D3DCOLOR bytes (normal x, normal z, intensity, index) arrive as (b, g, r, a).
float Intensity(vec4 bytes) { return bytes.b; }
float Index(vec4 bytes) { return floor(bytes.a * 255.0 + 0.5); }

void VS_Color() {
    float end = inCross.b;
    float first = floor(g_vFirstNode_NumNodes.x * 255.0 + 0.5);
    float count = floor(g_vFirstNode_NumNodes.y * 255.0 + 0.5);
    vec3 p0 = inNode0, p1 = inNode1, p2 = inNode2;
    float a0 = Intensity(inBytes0), a1 = Intensity(inBytes1);
    // The segment past the last node runs to the wheel's current point.
    bool dynamic = mod(Index(inBytes1) - first + 256.0, 256.0) >= count - 0.5;
    if (dynamic) {
        p1 = g_vDynamicNode;
        a1 = g_vDynamicNormal_Alpha.w > 0.0 ? g_vDynamicNormal_Alpha.w : a0;
        p2 = p1 + (p1 - p0);
    }
    vec3 d0 = p1 - p0, d1 = p2 - p1;
    vec3 dir = end < 0.5 ? d0 : (length(d1.xz) > 0.001 ? d1 + d0 : d0);
    vec2 along = length(dir.xz) > 0.0001 ? normalize(dir.xz) : vec2(1.0, 0.0);
    vec2 side = vec2(-along.y, along.x);
    vec3 p = end < 0.5 ? p0 : p1;
    float across = inCross.r - 0.5;
    vWorldPos = p + vec3(side.x, 0.0, side.y) * across * g_vWidth_ScaleU.x + vec3(0.0, 0.02 + 0.03 * inCross.g, 0.0);
    float index = end < 0.5 ? Index(inBytes0) : Index(inBytes0) + 1.0;
    vTex = vec2(inCross.r, index * g_vWidth_ScaleU.y / 255.0);
    vAlpha = (end < 0.5 ? a0 : a1) * inCross.g;
    gl_Position = g_mViewProj * vec4(vWorldPos, 1.0);
}

#else

in vec2 vTex;
in float vAlpha;
in vec3 vWorldPos;

void PS_Color() {
    vec3 track = texture(g_txTrack, vTex).rgb;
    vec4 fog = Fog(normalize(vWorldPos - g_vEyePos), length(vWorldPos - g_vEyePos));
    float k = clamp(vAlpha, 0.0, 1.0) * (1.0 - fog.a);
    COLOR0 = vec4(mix(vec3(0.5), track, k), 1.0);
}

#endif

technique Color
{
    pass P0
    {
        VertexShader = VS_Color;
        PixelShader = PS_Color;
        CullMode = None;
        ZWriteEnable = true;
    }
}
