// The standard mesh material: albedo, optional normal, specular and
// self-illumination maps, lit by the hemisphere ambient, the sun with its
// shadow map and the item's point and spot lights, then fogged.
//
// Material defines: NORMALMAP, SELFILLUM, SPECULAR, DOTRANSPARENT, DOAKILL,
// OVERLAY_EDGE_FADE (a road's sides and ends fade into the ground drawn
// before it),
// USE_LIGHTMAP_OCCLUSION (what stands or lies on the level's ground: the sky
// and the sun reach it through the terrain's light maps at its place, as they
// reach the ground there, with the night's lights and the head light).
// Vertex modes: none (world-space vertices), WORLD_MATRIX, INSTANCING, SKINNING.
//
// An effect that includes this file may bend the mesh before it is placed
// (define MODEL_VERTEX_HOOK and ModelVertex(inout position, inout normal))
// and change the surface before it is lit (define MODEL_SURFACE_HOOK and
// ModelSurface(inout albedo, inout normal)).
//
// LIGHT_PER_VERTEX (an including effect's choice): surfaces whose light does
// not change across a triangle (grass blades, leaf cards) take the ambient,
// the sun's angle and the fog from their vertices; the pixel keeps the
// texture, the alpha kill and the sun's shadow. Only where no map, lamp or
// light map would need the pixel's own normal or place.
#include "Common.fxh"
#ifdef USE_LIGHTMAP_OCCLUSION
#include "Quagmor/TerrainCommon.fxh"

vec3 GroundLighting(vec3 worldPos, vec3 n, vec3 ambient, vec3 sun) {
    vec4 map1, map2;
#if defined(IN_NEAR_LIGHTMAP)
    vec2 nearTC = (worldPos.xz - g_vLightMapNearMinXZ) * g_vLightMapNearSpanInvXZ;
    map1 = texture(g_txLightMapNear1, nearTC);
    map2 = texture(g_txLightMapNear2, nearTC);
#elif defined(OFF_NEAR_LIGHTMAP)
    TerrainFarLightMaps(worldPos.xz, map1, map2);
#else
    TerrainLightMaps(worldPos.xz, map1, map2);
#endif
    return TerrainLightingFromMaps(worldPos, n, ambient, sun, map1, map2);
}
#endif

uniform sampler2D g_txAlbedo;
sampler_state g_txAlbedo { AddressU = Wrap; AddressV = Wrap; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; SRGBTexture = true; };
uniform sampler2D g_txNormal;
sampler_state g_txNormal { AddressU = Wrap; AddressV = Wrap; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; };
uniform sampler2D g_txSelfIllum;
sampler_state g_txSelfIllum { AddressU = Wrap; AddressV = Wrap; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; SRGBTexture = true; };
uniform sampler2D g_txSpecular;
sampler_state g_txSpecular { AddressU = Wrap; AddressV = Wrap; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; };
uniform float g_fBacksideLighting;
uniform float g_fSpecularPower;
uniform float g_fSpecularIntensity;
uniform float g_fReflMultiplier;

// The far level of detail skips the normal map and the reflections.
#if defined(NORMALMAP) && !defined(SHADER_LOD_FAR)
#define USE_NORMALMAP 1
#endif

#if defined(LIGHT_PER_VERTEX) && !defined(USE_NORMALMAP) && !defined(SPECULAR) && !defined(SELFILLUM) && \
    !defined(USE_LIGHTMAP_OCCLUSION) && NUMLIGHTS == 0
#define VERTEX_LIT 1
#endif

#ifdef VERTEX_SHADER

#ifdef VERTEX_LIT
out vec2 vTexCoord;
out vec3 vShadowPos;
out vec3 vAmbient;   // the sky's light, already thinned by the fog
out vec3 vSun;       // the sun's light before its shadow, thinned by the fog
out vec3 vFog;       // the fog's colour times its amount

void VS_Color() {
    mat4 world = VertexWorldMatrix();
    vec3 position = inPosition;
    vec3 normal = UnpackDirection(inPackedNormal).xyz;
#ifdef MODEL_VERTEX_HOOK
    ModelVertex(position, normal);
#endif
    vec4 wp = world * vec4(position, 1.0);
    vTexCoord = inTexCoord;
    vShadowPos = ShadowMapPos(wp.xyz);
    gl_Position = g_mViewProj * wp;
    vec3 n = normalize(mat3(world) * normal);
    vec3 toEye = g_vEyePos - wp.xyz;
    float eyeDist = length(toEye);
    vec3 v = eyeDist > 0.0 ? toEye / eyeDist : vec3(0.0, 1.0, 0.0);
    if (dot(n, v) < 0.0 && g_fBacksideLighting > 0.0) n = -n;
    vec4 fog = Fog(-v, eyeDist);
    float ndl = dot(n, -normalize(g_dirLight.vDir));
    vSun = g_dirLight.cColor * (max(ndl, 0.0) + g_fBacksideLighting * max(-ndl, 0.0)) * (1.0 - fog.a);
    vAmbient = AmbientLight(n) * (1.0 - fog.a);
    vFog = fog.rgb * fog.a;
}
#else
out vec3 vWorldPos;
out vec2 vTexCoord;
out vec3 vNormal;
out vec4 vTangent;   // xyz direction, w handedness
out vec3 vShadowPos;
#ifdef OVERLAY_EDGE_FADE
out float vEndDistance;  // to the road's nearer end, over kOverlayEndDistanceMax
#endif

void VS_Color() {
    mat4 world = VertexWorldMatrix();
    vec3 position = inPosition;
    vec3 normal = UnpackDirection(inPackedNormal).xyz;
#ifdef MODEL_VERTEX_HOOK
    ModelVertex(position, normal);
#endif
    vec4 wp = world * vec4(position, 1.0);
    vWorldPos = wp.xyz;
    vTexCoord = inTexCoord;
    mat3 m = mat3(world);
    vNormal = m * normal;
    vec4 t = UnpackDirection(inPackedTangent);
    vTangent = vec4(m * t.xyz, t.w < 0.0 ? -1.0 : 1.0);
    vShadowPos = ShadowMapPos(wp.xyz);
#ifdef OVERLAY_EDGE_FADE
    vEndDistance = inPackedNormal.w;
#endif
    gl_Position = g_mViewProj * wp;
}
#endif

void VS_ZFill() {
    vec3 position = inPosition;
#ifdef MODEL_VERTEX_HOOK
    vec3 normal = vec3(0.0, 0.0, 1.0);
    ModelVertex(position, normal);
#endif
    vec4 wp = VertexWorldMatrix() * vec4(position, 1.0);
    vTexCoord = inTexCoord;
    vShadowPos = vec3(0.0);
#ifdef VERTEX_LIT
    vAmbient = vSun = vFog = vec3(0.0);
#else
    vWorldPos = wp.xyz;
    vNormal = vec3(0.0);
    vTangent = vec4(0.0);
#ifdef OVERLAY_EDGE_FADE
    vEndDistance = inPackedNormal.w;
#endif
#endif
    gl_Position = g_mViewProj * wp;
}

#else  // FRAGMENT_SHADER

in vec2 vTexCoord;
in vec3 vShadowPos;
#ifdef VERTEX_LIT
in vec3 vAmbient;
in vec3 vSun;
in vec3 vFog;
#else
in vec3 vWorldPos;
in vec3 vNormal;
in vec4 vTangent;
#ifdef OVERLAY_EDGE_FADE
in float vEndDistance;
#endif
#endif

vec4 Albedo() { return texture(g_txAlbedo, vTexCoord) * g_baseColor; }

#ifdef OVERLAY_EDGE_FADE
// A road laid on the ground (its texture's u running 0..1 across it, and its
// pieces' normals carrying in w how far each point lies from the road's end)
// fades out over the outer part of its width and over its last metres before
// an end, along a line broken by the ground's own noise, so its gravel thins
// into the ground beside it the same way at its sides and its ends.
const float kOverlayEdgeFade = 0.2;        // of the width
const float kOverlayEndDistanceMax = 8.0;  // (m) what w = 1 stands for
const float kOverlayEndFadeFrom = 2.0;     // (m) where the end starts sinking
const float kOverlayEndFadeLength = 2.0;   // (m)

float OverlayHash(vec2 cell) {
    uvec2 q = uvec2(ivec2(cell) + 4096) * uvec2(1597334673u, 3812015801u);
    uint n = (q.x ^ q.y) * 1597334673u;
    return float(n >> 8) * (1.0 / 16777216.0);
}

float OverlayNoise(vec2 p) {
    vec2 i = floor(p), f = fract(p);
    f = f * f * (3.0 - 2.0 * f);
    return mix(mix(OverlayHash(i), OverlayHash(i + vec2(1.0, 0.0)), f.x),
               mix(OverlayHash(i + vec2(0.0, 1.0)), OverlayHash(i + vec2(1.0, 1.0)), f.x), f.y);
}

// How much of the road covers the ground here, 0 to 1.
float OverlayCover() {
    float side = min(vTexCoord.x, 1.0 - vTexCoord.x) / kOverlayEdgeFade;
    float end = (vEndDistance * kOverlayEndDistanceMax - kOverlayEndFadeFrom) / kOverlayEndFadeLength;
    // Clumps of half a metre and grains of ten centimetres, -0.5 to 0.5:
    // none at the very edge, all from the inner end of the fade on.
    float grain = 0.7 * OverlayNoise(vWorldPos.xz * 2.0) + 0.3 * OverlayNoise(vWorldPos.xz * 10.0);
    float wobble = clamp((grain - 0.5) * 1.6, -0.5, 0.5);
    return smoothstep(0.0, 0.6, min(side, end) * 2.75 - 0.8 + 1.6 * wobble);
}
#endif

#ifdef VERTEX_LIT
void PS_Color() {
    vec4 albedo = Albedo();
#ifdef DOAKILL
    if (albedo.a < 0.5) discard;
#endif
#ifdef MODEL_SURFACE_HOOK
    vec3 n = vec3(0.0, 1.0, 0.0);
    ModelSurface(albedo, n);
#endif
    vec3 light = vAmbient + vSun * ShadowFactorAt(vShadowPos);
#ifdef DOTRANSPARENT
    COLOR0 = vec4(albedo.rgb * light + vFog, albedo.a);
#else
    COLOR0 = vec4(albedo.rgb * light + vFog, 1.0);
#endif
}
#else

vec3 SurfaceNormal() {
    vec3 n = normalize(vNormal);
#ifdef USE_NORMALMAP
    vec3 t = vTangent.xyz - n * dot(n, vTangent.xyz);
    if (dot(t, t) > 1e-8) {
        t = normalize(t);
        vec3 b = cross(t, n) * vTangent.w;   // the v direction of the texture
        vec3 m = texture(g_txNormal, vTexCoord).xyz * 2.0 - 1.0;
        n = normalize(t * m.x + b * m.y + n * m.z);
    }
#endif
    return n;
}

void PS_Color() {
    vec4 albedo = Albedo();
#ifdef DOAKILL
    if (albedo.a < 0.5) discard;
#endif
#ifdef OVERLAY_EDGE_FADE
    float cover = OverlayCover();
    if (cover < 1.0 / 255.0) discard;
#endif
    vec3 n = SurfaceNormal();
#ifdef MODEL_SURFACE_HOOK
    ModelSurface(albedo, n);
#endif
    vec3 toEye = g_vEyePos - vWorldPos;
    float eyeDist = length(toEye);
    vec3 v = eyeDist > 0.0 ? toEye / eyeDist : vec3(0.0, 1.0, 0.0);
    if (dot(n, v) < 0.0 && g_fBacksideLighting > 0.0) n = -n;   // thin foliage lit from both sides

#ifdef SPECULAR
    vec3 specTexel = texture(g_txSpecular, vTexCoord).rgb;
    vec3 specMap = specTexel * g_fSpecularIntensity;
#endif
    vec3 sun = vec3(0.0);
    vec3 specular = vec3(0.0);

    {
        vec3 l = -normalize(g_dirLight.vDir);
        float ndl = dot(n, l);
        float lit = max(ndl, 0.0) + g_fBacksideLighting * max(-ndl, 0.0);
        float shadow = ShadowFactorAt(vShadowPos);
        sun = g_dirLight.cColor * lit * shadow;
#ifdef SPECULAR
        specular += g_dirLight.cColor * SpecularTerm(n, l, v, g_fSpecularPower) * shadow;
#endif
    }
#ifdef USE_LIGHTMAP_OCCLUSION
    vec3 diffuse = GroundLighting(vWorldPos, n, AmbientLight(n), sun);
#else
    vec3 diffuse = AmbientLight(n) + sun;
#endif

#if NUMLIGHTS > 0
    for (int i = 0; i < NUMLIGHTS; ++i) {
        vec3 d = g_lights[i].vPos - vWorldPos;
        float len = length(d);
        vec3 l = len > 0.0 ? d / len : n;
        float att = LightAttenuation(g_lights[i], d, l);
        float ndl = dot(n, l);
        diffuse += g_lights[i].cColor * (max(ndl, 0.0) + g_fBacksideLighting * max(-ndl, 0.0)) * att;
#ifdef SPECULAR
        specular += g_lights[i].cColor * SpecularTerm(n, l, v, g_fSpecularPower) * att;
#endif
    }
#endif

    vec3 color = albedo.rgb * diffuse;
#ifdef SPECULAR
    color += specular * specMap;
#ifndef SHADER_LOD_FAR
    vec3 refl = texture(g_txReflections, reflect(-v, n)).rgb;
    // The reflection multiplier comes already scaled by the specularity.
    color += refl * specTexel * g_fReflMultiplier * g_vStaticReflMultiplier;
#endif
#endif
#ifdef SELFILLUM
    // Lamps and displays glow fully at night, faintly by day; the map's alpha
    // says how much of it glows (a display's letters, not its face).
    vec4 glow = texture(g_txSelfIllum, vTexCoord);
    color += glow.rgb * (glow.a * mix(0.35, 1.0, g_fNightLighting));
#endif

    vec4 fog = Fog(-v, eyeDist);
    color = mix(color, fog.rgb, fog.a);
#ifdef DOTRANSPARENT
    COLOR0 = vec4(color, albedo.a);
#elif defined(OVERLAY_EDGE_FADE)
    // Blended over the ground drawn before; the view depth (the second
    // target) is the road's where it is drawn at all.
    COLOR0 = vec4(color, cover);
    COLOR1.a = 1.0;
#else
    COLOR0 = vec4(color, 1.0);
#endif
}
#endif

// Depth only (shadow map and depth pre-pass); alpha-killed texels leave holes.
// The colour written is the depth, for maps kept in a floating-point target.
void PS_ZFill() {
#ifdef DOAKILL
    if (Albedo().a < 0.5) discard;
#endif
#ifdef OVERLAY_EDGE_FADE
    if (OverlayCover() < 0.5) discard;
#endif
    COLOR0 = vec4(gl_FragCoord.z);
}

#endif

technique ZFill
{
    pass P0
    {
        VertexShader = VS_ZFill;
        PixelShader = PS_ZFill;
    }
}

#ifdef OVERLAY_EDGE_FADE
// The road fades over the ground; the targets keep their own alpha.
technique Color
{
    pass P0
    {
        VertexShader = VS_Color;
        PixelShader = PS_Color;
        AlphaBlendEnable = true;
        SrcBlend = SrcAlpha;
        DestBlend = InvSrcAlpha;
        SeparateAlphaBlendEnable = true;
        SrcBlendAlpha = Zero;
        DestBlendAlpha = One;
    }
}
#else
technique Color
{
    pass P0
    {
        VertexShader = VS_Color;
        PixelShader = PS_Color;
    }
}
#endif
