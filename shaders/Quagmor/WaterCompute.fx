// The river map of a river: 32 texels per 16 m along its curve (x) and 32
// per 16 m width unit across it (y, the river's centre in the middle row).
// Red: how much the point lies in the water (0 dry .. 1); green and blue: the
// direction of a wake along the curve and across it, stored as (1 + c) / 2;
// alpha: the wake's strength.
//
// FillMap draws one quad of a segment over one terrain block: texture set 0
// holds (a, c), a from 0 at the segment's start to 1 at its end and c the
// offset across the river in 16 m units; set 1 the quad corner's height.
// Water lies where the terrain under the point is below the curve's height.
// UpdateMap carries the wakes downstream and lets them fade; Stamp draws a
// wake over what is there, fading out beyond its core (the caller limits the
// writes to green, blue and alpha); Blend copies g_txRiverMap for the
// caller's blend-factor blending.

uniform sampler2D g_txBlockMap;      // 25 x 25: r height detail (x 16 m)
sampler_state g_txBlockMap { AddressU = Clamp; AddressV = Clamp; MinFilter = Linear; MagFilter = Linear; MipFilter = None; };
uniform sampler2D g_txRiverMap;
sampler_state g_txRiverMap { AddressU = Clamp; AddressV = Clamp; MinFilter = Point; MagFilter = Point; MipFilter = None; };
uniform vec4 g_vBlockHeights;        // (minX, minZ), (maxX, minZ), (maxX, maxZ), (minX, maxZ)
uniform vec2 g_vRiverMapSizeInv;
uniform vec3 g_aRiverNodes[4];       // centres before, at the start, at the end and after the segment
uniform vec4 g_vBlockPosData;        // minX, minZ, 1 / sizeX, 1 / sizeZ
uniform float g_fFlow;

#ifdef VERTEX_SHADER

layout(location = ATTR_POSITION) in vec4 inPos;
layout(location = ATTR_COLOR0) in vec4 inColor;
layout(location = ATTR_TEXCOORD0) in vec2 inTex0;
layout(location = ATTR_TEXCOORD1) in vec2 inTex1;
out vec4 vColor;
out vec2 vTex0;
out vec2 vTex1;

void VS() {
    gl_Position = pg_FromScreen(inPos);
    vColor = inColor;
    vTex0 = inTex0;
    vTex1 = inTex1;
}

#else

in vec4 vColor;
in vec2 vTex0;
in vec2 vTex1;

// Water this deep and more counts fully (m).
const float kFullDepth = 0.1;
// Wakes keep this much of their strength per update.
const float kWakeKeep = 0.85;
// Metres the water runs per update for a flow of 1 (6 m/s over 0.16 s), in texels (2 per metre).
const float kFlowTexels = 6.0 * 0.16 * 2.0;

vec3 CurvePoint(float a) {
    vec3 p0 = g_aRiverNodes[0], p1 = g_aRiverNodes[1], p2 = g_aRiverNodes[2], p3 = g_aRiverNodes[3];
    return 0.5 * (2.0 * p1 + (p2 - p0) * a + (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) * a * a +
                  (3.0 * p1 - p0 - 3.0 * p2 + p3) * a * a * a);
}

vec3 CurveTangent(float a) {
    vec3 p0 = g_aRiverNodes[0], p1 = g_aRiverNodes[1], p2 = g_aRiverNodes[2], p3 = g_aRiverNodes[3];
    return 0.5 * ((p2 - p0) + 2.0 * (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) * a +
                  3.0 * (3.0 * p1 - p0 - 3.0 * p2 + p3) * a * a);
}

float CornerHeight(vec2 uv) {
    vec4 c = g_vBlockHeights;
    return (uv.x * c.y + (1.0 - uv.x) * c.x) * (1.0 - uv.y) + uv.y * (uv.x * c.z + (1.0 - uv.x) * c.w);
}

void PS_FillMap() {
    vec3 centre = CurvePoint(vTex0.x);
    vec3 t = CurveTangent(vTex0.x);
    vec2 side = normalize(vec2(-t.z, t.x));
    vec2 xz = centre.xz + side * (vTex0.y * 16.0);
    vec2 uv = (xz - g_vBlockPosData.xy) * g_vBlockPosData.zw;
    // Another block's quad draws this point.
    if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0)))) discard;
    float ground = CornerHeight(uv) + texture(g_txBlockMap, (uv * 24.0 + 0.5) / 25.0).r * 16.0;
    float water = clamp((centre.y - ground) / kFullDepth, 0.0, 1.0);
    COLOR0 = vec4(water, 0.5, 0.5, 0.0);
}

void PS_UpdateMap() {
    vec2 tc = gl_FragCoord.xy * g_vRiverMapSizeInv;
    // The water runs towards the curve's start: what is here came from further along.
    vec2 from = tc + vec2(g_fFlow * kFlowTexels * g_vRiverMapSizeInv.x, 0.0);
    vec4 here = texture(g_txRiverMap, tc);
    vec4 wake = texture(g_txRiverMap, from);
    float strength = wake.a * kWakeKeep;
    vec2 dir = mix(vec2(0.5), wake.gb, kWakeKeep);
    COLOR0 = vec4(here.r, dir, strength);
}

// A stamp's direction runs from its middle out to its corners. Its strength
// holds over its core (texture set 1: the half extents) and falls off with
// the distance beyond it (texture set 0: the point, both in units of the
// fade, some texels long): each texel takes the strength where it lies, so
// the map's filtering shows the wake's edge smooth, not a stair of texels
// the stamp covered or missed. Where stamps overlap the stronger wake holds.
void PS_Stamp() {
    vec2 beyond = max(abs(vTex0) - vTex1, vec2(0.0));
    float strength = clamp(1.0 - length(beyond), 0.0, 1.0);
    COLOR0 = vec4(vColor.rgb, vColor.a * strength);
}

void PS_Blend() { COLOR0 = texture(g_txRiverMap, gl_FragCoord.xy * g_vRiverMapSizeInv); }

#endif

technique FillMap
{
    pass P0 { VertexShader = VS; PixelShader = PS_FillMap; ZEnable = false; ZWriteEnable = false; CullMode = None; AlphaBlendEnable = false; }
}

technique UpdateMap
{
    pass P0 { VertexShader = VS; PixelShader = PS_UpdateMap; ZEnable = false; ZWriteEnable = false; CullMode = None; AlphaBlendEnable = false; }
}

technique Stamp
{
    pass P0
    {
        VertexShader = VS; PixelShader = PS_Stamp; ZEnable = false; ZWriteEnable = false; CullMode = None;
        AlphaBlendEnable = true; SrcBlend = SrcAlpha; DestBlend = InvSrcAlpha;
        SeparateAlphaBlendEnable = true; SrcBlendAlpha = One; DestBlendAlpha = One; BlendOpAlpha = Max;
    }
}

technique Blend
{
    pass P0 { VertexShader = VS; PixelShader = PS_Blend; ZEnable = false; ZWriteEnable = false; CullMode = None; }
}
