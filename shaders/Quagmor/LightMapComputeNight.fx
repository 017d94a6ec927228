// The night's terrain light map over the blocks near the trucks: the block's
// 128 x 128 grid is drawn into both maps where the block lies in them.
// Map 1 gets the baked night light (lamps) plus the scene's spot and point
// lights on the ground, keeping the baked openness in alpha; map 2 the baked
// night sky light.
#define NUMLIGHTMAPLIGHTS 15

uniform sampler2D g_txBlockMap;      // 25 x 25: r height detail (x 16 m)
sampler_state g_txBlockMap { AddressU = Clamp; AddressV = Clamp; MinFilter = Linear; MagFilter = Linear; MipFilter = None; };
uniform sampler2D g_txLightMapSrc1;  // baked night maps of the block
sampler_state g_txLightMapSrc1 { AddressU = Clamp; AddressV = Clamp; MinFilter = Linear; MagFilter = Linear; MipFilter = None; };
uniform sampler2D g_txLightMapSrc2;
sampler_state g_txLightMapSrc2 { AddressU = Clamp; AddressV = Clamp; MinFilter = Linear; MagFilter = Linear; MipFilter = None; };
uniform vec2 g_vDestMapMinXZ;        // world position of the map's texture origin
uniform vec2 g_vDestMapSpanInvXZ;    // world to map texture coordinates
uniform vec4 g_vBlockPosData;        // minX, minZ, grid size x, z (the block and one sample more)
uniform vec2 g_vDestMapSizeInv;
uniform float g_numSpotLights;
uniform float g_numPointLights;
uniform vec4 g_vCornerHeights;       // (minX, minZ), (maxX, minZ), (maxX, maxZ), (minX, maxZ)

struct LIGHTMAP_LIGHT {
    vec3 vPos;
    vec3 vDir;
    vec3 cColor;
    vec2 spotAtten;   // cos(inner / 2), cos(outer / 2)
    vec2 distAtten;   // 1 / end^2, end^2 / (end^2 - start^2)
};
uniform LIGHTMAP_LIGHT g_spotLights[NUMLIGHTMAPLIGHTS];
uniform LIGHTMAP_LIGHT g_pointLights[NUMLIGHTMAPLIGHTS];

#ifdef VERTEX_SHADER

layout(location = ATTR_POSITION) in vec2 inPosition;
out vec3 vWorldPos;
out vec2 vBlockUV;

float CornerHeight(vec2 uv) {
    vec4 c = g_vCornerHeights;
    return (uv.x * c.y + (1.0 - uv.x) * c.x) * (1.0 - uv.y) + uv.y * (uv.x * c.z + (1.0 - uv.x) * c.w);
}

void VS() {
    // The grid spans the block and one sample beyond; the height stops at the edge.
    vec2 uv = inPosition * 25.0 / 24.0;
    vec2 edge = min(uv, vec2(1.0));
    float h = CornerHeight(edge) + texture(g_txBlockMap, (edge * 24.0 + 0.5) / 25.0).r * 16.0;
    vWorldPos = vec3(g_vBlockPosData.x + inPosition.x * g_vBlockPosData.z, h,
                     g_vBlockPosData.y + inPosition.y * g_vBlockPosData.w);
    vBlockUV = uv;
    vec2 tc = (vWorldPos.xz - g_vDestMapMinXZ) * g_vDestMapSpanInvXZ;
    // Texture coordinates to clip space, v = 0 the top row.
    gl_Position = vec4(tc.x * 2.0 - 1.0, 1.0 - tc.y * 2.0, 0.5, 1.0);
}

#else

in vec3 vWorldPos;
in vec2 vBlockUV;

float Attenuation(LIGHTMAP_LIGHT light, vec3 d, vec3 l) {
    float att = clamp((1.0 - dot(d, d) * light.distAtten.x) * light.distAtten.y, 0.0, 1.0);
    float c = dot(-l, light.vDir);
    float spot = light.spotAtten.x > light.spotAtten.y
                     ? clamp((c - light.spotAtten.y) / (light.spotAtten.x - light.spotAtten.y), 0.0, 1.0)
                     : step(light.spotAtten.y, c);
    return att * spot;
}

vec3 Shine(LIGHTMAP_LIGHT light, vec3 n, bool spot) {
    vec3 d = light.vPos - vWorldPos;
    float len = length(d);
    vec3 l = len > 0.0 ? d / len : n;
    float att = spot ? Attenuation(light, d, l)
                     : clamp((1.0 - dot(d, d) * light.distAtten.x) * light.distAtten.y, 0.0, 1.0);
    return light.cColor * max(dot(n, l), 0.0) * att;
}

void PS() {
    vec3 n = normalize(cross(dFdy(vWorldPos), dFdx(vWorldPos)));
    if (n.y < 0.0) n = -n;
    vec2 tc = clamp(vBlockUV, 0.0, 1.0);
    vec4 baked = texture(g_txLightMapSrc1, tc);
    vec3 light = baked.rgb;
    for (int i = 0; i < NUMLIGHTMAPLIGHTS; ++i) {
        if (float(i) < g_numSpotLights) light += Shine(g_spotLights[i], n, true);
        if (float(i) < g_numPointLights) light += Shine(g_pointLights[i], n, false);
    }
    COLOR0 = vec4(min(light, vec3(1.0)), baked.a);
    COLOR1 = texture(g_txLightMapSrc2, tc);
}

#endif

technique ComputeLighting
{
    pass P0 { VertexShader = VS; PixelShader = PS; ZEnable = false; ZWriteEnable = false; CullMode = None; AlphaBlendEnable = false; }
}
