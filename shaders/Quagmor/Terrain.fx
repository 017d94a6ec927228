// Terrain blocks: the shared unit grid (or the block's own vertices under
// NO_VFETCH) placed over the block and lifted by its corner heights and the
// block map's height detail; grass and dirt blended by the block map's dirt
// weight; the road overlay masked by the block's overlay map, with parallax
// from the overlay's height map when USE_PARALLAX is on; lit by the ambient,
// the sun with its shadow map, through the terrain light maps (the night's
// lights at night) and the driven truck's head light, then fogged.
//
// Material defines: OVERLAY, USE_PARALLAX, and where the block lies:
// BLOCK_IN_NEAR_LIGHTMAP or BLOCK_OFF_NEAR_LIGHTMAP, BLOCK_OFF_SHADOWMAP;
// HEAD_LIGHT_OFF while the driven truck's head light is not lit. The
// far level of detail (SHADER_LOD_FAR) leaves the parallax out, and on a
// software rasteriser (SOFTWARE_RASTERIZER) the shadow map too: the sun's map
// covers the ground round the driven truck, which the near blocks hold.
#include "Common.fxh"
#include "Quagmor/TerrainCommon.fxh"
#include "Quagmor/OverlayMap.fxh"

uniform sampler2D g_txBlockMap;    // 25 x 25: b hardness, g dirt weight, r height detail, a mud
sampler_state g_txBlockMap { AddressU = Clamp; AddressV = Clamp; MinFilter = Linear; MagFilter = Linear; MipFilter = None; };
uniform sampler2D g_txOverlayMap;  // 16 x 16 mask in red
sampler_state g_txOverlayMap { AddressU = Clamp; AddressV = Clamp; MinFilter = Linear; MagFilter = Linear; MipFilter = None; };
// A CPU rasteriser decodes an sRGB texture texel by texel, eight times a
// trilinear sample: there the ground's textures are filtered as stored and
// the filtered colour decoded once (GroundColor).
#ifdef SOFTWARE_RASTERIZER
#define GROUND_SRGB false
#else
#define GROUND_SRGB true
#endif
uniform sampler2D g_txOverlay;
sampler_state g_txOverlay { AddressU = Wrap; AddressV = Wrap; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; SRGBTexture = GROUND_SRGB; };
uniform sampler2D g_txOverlayHM;
sampler_state g_txOverlayHM { AddressU = Wrap; AddressV = Wrap; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; };
uniform vec4 g_vOverlayTcData;     // world xz to overlay repeats: scale xy, offset zw
uniform vec4 g_vBlockPosData;      // minX, minZ, sizeX, sizeZ
uniform vec4 g_vCornerHeights;     // (minX, minZ), (maxX, minZ), (maxX, maxZ), (minX, maxZ)
uniform vec2 g_vParallaxScale;
uniform sampler2D g_txGrass;
sampler_state g_txGrass { AddressU = Wrap; AddressV = Wrap; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; SRGBTexture = GROUND_SRGB; };
uniform sampler2D g_txDirt;
sampler_state g_txDirt { AddressU = Wrap; AddressV = Wrap; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; SRGBTexture = GROUND_SRGB; };

#if defined(USE_PARALLAX) && !defined(SHADER_LOD_FAR)
#define DO_PARALLAX 1
#endif
// A block the shadow map does not reach would read it only to be told "lit".
#if defined(SHADOWMAP) && !(defined(SOFTWARE_RASTERIZER) && defined(SHADER_LOD_FAR)) && !defined(BLOCK_OFF_SHADOWMAP)
#define DO_SHADOW 1
#endif
// On a CPU rasteriser the dirt weight is read at the vertices, with their
// heights, and interpolated: the block map's texels lie on the vertices.
#if defined(SOFTWARE_RASTERIZER) && !defined(NO_VFETCH)
#define VERTEX_DIRT 1
#endif
// On a CPU rasteriser the fog is worked out at the vertices: over a block's
// triangles its amount and colour change too smoothly for the difference to
// show, and an exp a pixel costs it dearly.
#if defined(SOFTWARE_RASTERIZER) && defined(FOG)
#define VERTEX_FOG 1
#endif

// Ground textures repeat every 8 m.
const float kGroundTiling = 1.0 / 8.0;

#ifdef VERTEX_SHADER

// Few interpolated values: each costs a CPU rasteriser per pixel. The block
// position comes back from the world position.
out vec3 vWorldPos;
#ifdef DO_SHADOW
out vec3 vShadowPos;
#endif
#ifdef VERTEX_DIRT
out float vDirtWeight;
#endif
#ifdef VERTEX_FOG
out vec4 vFog;
#endif

float CornerHeight(vec2 uv) {
    vec4 c = g_vCornerHeights;
    return (uv.x * c.y + (1.0 - uv.x) * c.x) * (1.0 - uv.y) + uv.y * (uv.x * c.z + (1.0 - uv.x) * c.w);
}

// The vertex's place in the world; its dirt weight from the same texel.
vec3 GridWorldPos(out float dirtWeight) {
    vec2 uv = inPosition.xy;
#ifdef NO_VFETCH
    float h = inPosition.z;   // the block's own vertices carry their height
    dirtWeight = 0.0;
#else
    ivec2 texel = ivec2(uv * 24.0 + 0.5);
    vec4 blockMap = texelFetch(g_txBlockMap, texel, 0);
    float h = CornerHeight(uv) + blockMap.r * 16.0;
    dirtWeight = blockMap.g;
#endif
    return vec3(g_vBlockPosData.x + uv.x * g_vBlockPosData.z, h, g_vBlockPosData.y + uv.y * g_vBlockPosData.w);
}

vec3 GridWorldPos() {
    float dirtWeight;
    return GridWorldPos(dirtWeight);
}

void VS_Color() {
#ifdef VERTEX_DIRT
    vWorldPos = GridWorldPos(vDirtWeight);
#else
    vWorldPos = GridWorldPos();
#endif
#ifdef DO_SHADOW
    vShadowPos = ShadowMapPos(vWorldPos);
#endif
#ifdef VERTEX_FOG
    vec3 toEye = g_vEyePos - vWorldPos;
    float eyeDist = length(toEye);
    vFog = Fog(eyeDist > 0.0 ? -toEye / eyeDist : vec3(0.0, -1.0, 0.0), eyeDist);
#endif
    gl_Position = g_mViewProj * vec4(vWorldPos, 1.0);
}

void VS_ZFill() {
    vWorldPos = GridWorldPos();
#ifdef DO_SHADOW
    vShadowPos = vec3(0.0);
#endif
#ifdef VERTEX_DIRT
    vDirtWeight = 0.0;
#endif
#ifdef VERTEX_FOG
    vFog = vec4(0.0);
#endif
    gl_Position = g_mViewProj * vec4(vWorldPos, 1.0);
}

#else  // FRAGMENT_SHADER

in vec3 vWorldPos;
#ifdef DO_SHADOW
in vec3 vShadowPos;
#endif
#ifdef VERTEX_DIRT
in float vDirtWeight;
#endif
#ifdef VERTEX_FOG
in vec4 vFog;
#endif

// A ground texel's colour in linear light: on a CPU rasteriser decoded by
// hand after filtering, the sRGB curve by a cubic (within half a percent).
vec3 GroundColor(vec3 c) {
#ifdef SOFTWARE_RASTERIZER
    return c * (c * (c * 0.305306011 + 0.682171111) + 0.012522878);
#else
    return c;
#endif
}

// The light maps for a fragment of this block. A block wholly inside the
// near map or wholly outside it reads one pair, chosen for the draw: a CPU
// rasteriser runs both sides of a branch, so the choice is the variant's
// where the material knows it, and the uniforms' otherwise.
void BlockLightMaps(vec2 xz, out vec4 map1, out vec4 map2) {
#if defined(BLOCK_IN_NEAR_LIGHTMAP)
    vec2 tc = (xz - g_vLightMapNearMinXZ) * g_vLightMapNearSpanInvXZ;
    map1 = texture(g_txLightMapNear1, tc);
    map2 = texture(g_txLightMapNear2, tc);
#elif defined(BLOCK_OFF_NEAR_LIGHTMAP)
    TerrainFarLightMaps(xz, map1, map2);
#else
    vec2 lo = (g_vBlockPosData.xy - g_vLightMapNearMinXZ) * g_vLightMapNearSpanInvXZ;
    vec2 hi = (g_vBlockPosData.xy + g_vBlockPosData.zw - g_vLightMapNearMinXZ) * g_vLightMapNearSpanInvXZ;
    bool nearMap = all(greaterThan(g_vLightMapNearMaxTC, vec2(0.0)));
    if (nearMap && all(greaterThanEqual(lo, vec2(0.0))) && all(lessThan(hi, g_vLightMapNearMaxTC))) {
        vec2 nearTC = (xz - g_vLightMapNearMinXZ) * g_vLightMapNearSpanInvXZ;
        map1 = texture(g_txLightMapNear1, nearTC);
        map2 = texture(g_txLightMapNear2, nearTC);
    } else if (!nearMap || any(lessThan(hi, vec2(0.0))) || any(greaterThanEqual(lo, g_vLightMapNearMaxTC))) {
        TerrainFarLightMaps(xz, map1, map2);
    } else {
        TerrainLightMaps(xz, map1, map2);
    }
#endif
}

void PS_Color() {
    vec2 vBlockUV = (vWorldPos.xz - g_vBlockPosData.xy) / g_vBlockPosData.zw;
    // The surface normal from the triangle the fragment lies on.
    vec3 n = normalize(cross(dFdy(vWorldPos), dFdx(vWorldPos)));
    if (n.y < 0.0) n = -n;
    vec3 toEye = g_vEyePos - vWorldPos;
    float eyeDist = length(toEye);
    vec3 v = eyeDist > 0.0 ? toEye / eyeDist : vec3(0.0, 1.0, 0.0);

    vec2 groundTC = vWorldPos.xz * kGroundTiling;
#if defined(NO_VFETCH)
    float dirtWeight = 0.0;
#elif defined(VERTEX_DIRT)
    float dirtWeight = vDirtWeight;
#else
    float dirtWeight = texture(g_txBlockMap, (vBlockUV * 24.0 + 0.5) / 25.0).g;
#endif
    vec3 albedo = mix(GroundColor(texture(g_txGrass, groundTC).rgb), GroundColor(texture(g_txDirt, groundTC).rgb), dirtWeight);

#ifdef OVERLAY
    vec2 overlayTC = vWorldPos.xz * g_vOverlayTcData.xy + g_vOverlayTcData.zw;
#ifdef DO_PARALLAX
    // Shift the road texture along the view by its height: ruts and stones stand out.
    float hm = texture(g_txOverlayHM, overlayTC).r * g_vParallaxScale.x - g_vParallaxScale.y * 0.5;
    overlayTC += hm * v.xz / max(v.y, 0.2) * g_vOverlayTcData.xy * 16.0;
#endif
    float mask = texture(g_txOverlayMap, OverlayMapUV(vBlockUV)).r;
    albedo = mix(albedo, GroundColor(texture(g_txOverlay, overlayTC).rgb), mask);
#endif

    vec3 sun = g_dirLight.cColor * max(dot(n, -normalize(g_dirLight.vDir)), 0.0);
#ifdef DO_SHADOW
    sun *= ShadowFactorAt(vShadowPos);
#endif
    vec4 map1, map2;
    BlockLightMaps(vWorldPos.xz, map1, map2);
    vec3 diffuse = TerrainLightingFromMaps(vWorldPos, n, AmbientLight(n), sun, map1, map2);
    vec3 color = albedo * diffuse;
#ifdef VERTEX_FOG
    vec4 fog = vFog;
#else
    vec4 fog = Fog(-v, eyeDist);
#endif
    COLOR0 = vec4(mix(color, fog.rgb, fog.a), 1.0);
}

void PS_ZFill() { COLOR0 = vec4(gl_FragCoord.z); }

#endif

technique ZFill
{
    pass P0
    {
        VertexShader = VS_ZFill;
        PixelShader = PS_ZFill;
    }
}

technique Color
{
    pass P0
    {
        VertexShader = VS_Color;
        PixelShader = PS_Color;
    }
}
