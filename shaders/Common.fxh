// Parameters and helpers shared by the scene effects: camera, scene
// atmosphere, shadow map, ambient and directional light, point and spot
// lights, vertex fetch for the mesh layouts and the lighting itself.
//
// Everything the render queue sets once per pass through the default
// material effect is "shared", so every effect of the pool sees it.
#ifndef COMMON_FXH
#define COMMON_FXH

#ifndef NUMLIGHTS
#define NUMLIGHTS 0
#endif

// ---- camera and scene (the render queue sets these once per pass)
shared uniform mat4 g_mViewProj;
shared uniform vec4 g_vViewDir;
shared uniform vec3 g_vEyePos;
uniform vec4 g_baseColor;
shared uniform vec4 g_vSMParams;          // size, size, 1 / size, 1 / size
shared uniform mat4 g_tmSMViewProj;
shared uniform sampler2DShadow g_txShadowmap;
sampler_state g_txShadowmap { AddressU = Clamp; AddressV = Clamp; MinFilter = Linear; MagFilter = Linear; MipFilter = None; };
shared uniform vec2 g_vBBSizeInv;
shared uniform vec3 g_cFogColor;
shared uniform vec3 g_cFogScatterColor;
shared uniform vec4 g_vFogScatterDir;     // the sun's light direction; w: the scatter power
shared uniform vec3 g_vFogParams;         // density, start distance, 1 / fog distance
shared uniform vec3 g_vAlphaParams;
uniform mat4 g_aBonesPalette[16];
uniform mat4 g_mWorld;
shared uniform float g_fElapsedTime;
shared uniform samplerCube g_txReflections;
sampler_state g_txReflections { AddressU = Clamp; AddressV = Clamp; AddressW = Clamp; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; };
shared uniform vec3 g_vStaticReflMultiplier;

struct AMBIENT_LIGHT {
    vec3 cPosY;   // seen from above
    vec3 cMidY;   // from the horizon
    vec3 cNegY;   // from below
};
shared uniform AMBIENT_LIGHT g_ambientLight;

struct DIRECTIONAL_LIGHT {
    vec3 cColor;
    vec3 vDir;    // the way the light travels
};
// Without the sun its colour is black. The sun and the night are uniforms,
// not variants: a software rasteriser keeps every program's code, and four
// lightings of every effect would hold four times the memory and compiling.
shared uniform DIRECTIONAL_LIGHT g_dirLight;
shared uniform float g_fNightLighting;  // 1 at night, 0 by day

// Point and spot lights of the drawn item, NUMLIGHTS of them.
struct LIGHT {
    vec3 vPos;
    vec3 vDir;
    vec3 cColor;
    vec2 spotAtten;   // cos(inner / 2), cos(outer / 2); (-1, -1) shines everywhere
    vec2 distAtten;   // 1 / end^2, end^2 / (end^2 - start^2)
};
#if NUMLIGHTS > 0
uniform LIGHT g_lights[NUMLIGHTS];
#endif

// A packed direction (packed colour, each component (c + 1) / 2) back to -1..1.
vec4 UnpackDirection(vec4 p) { return p * 2.0 - 1.0; }

// ---- vertex stage: the shared mesh layouts
#ifdef VERTEX_SHADER

layout(location = ATTR_POSITION) in vec3 inPosition;
layout(location = ATTR_TEXCOORD0) in vec2 inTexCoord;
layout(location = ATTR_TEXCOORD1) in vec4 inPackedNormal;
layout(location = ATTR_TEXCOORD2) in vec4 inPackedTangent;
#if defined(SKINNING)
layout(location = ATTR_TEXCOORD4) in vec4 inBoneWeights;   // weight k in component k
layout(location = ATTR_TEXCOORD5) in vec4 inBoneIndices;   // palette index k in component k
#elif defined(INSTANCING)
// The 20-byte instance record: position, packed rotation, scales and tint.
layout(location = ATTR_NORMAL) in vec3 inInstancePos;
layout(location = ATTR_TANGENT) in vec4 inInstanceRot;
layout(location = ATTR_BLENDWEIGHT) in vec4 inInstanceScale;
#endif

// The matrix taking the vertex to world space (row-vector maths: M * v here).
mat4 VertexWorldMatrix() {
#if defined(SKINNING)
    ivec4 i = ivec4(inBoneIndices + 0.5) & 15;
    return g_aBonesPalette[i.x] * inBoneWeights.x + g_aBonesPalette[i.y] * inBoneWeights.y +
           g_aBonesPalette[i.z] * inBoneWeights.z + g_aBonesPalette[i.w] * inBoneWeights.w;
#elif defined(INSTANCING)
    vec4 q = (inInstanceRot - 0.50196) * 2.0;   // x, y, z, w
    q = length(q) > 0.0 ? normalize(q) : vec4(0.0, 0.0, 0.0, 1.0);
    vec3 s = inInstanceScale.bgr * 3.75 + 0.25;   // the scale bytes in record order
    vec3 r0 = vec3(1.0 - 2.0 * (q.y * q.y + q.z * q.z), 2.0 * (q.x * q.y + q.z * q.w), 2.0 * (q.x * q.z - q.y * q.w)) * s.x;
    vec3 r1 = vec3(2.0 * (q.x * q.y - q.z * q.w), 1.0 - 2.0 * (q.x * q.x + q.z * q.z), 2.0 * (q.y * q.z + q.x * q.w)) * s.y;
    vec3 r2 = vec3(2.0 * (q.x * q.z + q.y * q.w), 2.0 * (q.y * q.z - q.x * q.w), 1.0 - 2.0 * (q.x * q.x + q.y * q.y)) * s.z;
    // Rows of the game's matrix are the columns GLSL sees.
    return mat4(vec4(r0, 0.0), vec4(r1, 0.0), vec4(r2, 0.0), vec4(inInstancePos, 1.0));
#elif defined(WORLD_MATRIX)
    return g_mWorld;
#else
    return mat4(1.0);   // static geometry is stored in world space
#endif
}

#endif  // VERTEX_SHADER

// ---- lighting (both stages may use it)

vec3 AmbientLight(vec3 n) {
#ifdef AMBIENTLIGHT
    return n.y >= 0.0 ? mix(g_ambientLight.cMidY, g_ambientLight.cPosY, n.y)
                      : mix(g_ambientLight.cMidY, g_ambientLight.cNegY, -n.y);
#else
    return vec3(0.0);
#endif
}

// Where a world position lies in the shadow map: texture position and depth.
// The sun's map is orthographic, so this is affine and the vertex stage may
// work it out once for the fragments between its vertices.
vec3 ShadowMapPos(vec3 worldPos) {
#ifdef SHADOWMAP
    vec4 p = g_tmSMViewProj * vec4(worldPos, 1.0);
    p.xyz /= p.w;
    return vec3(p.x * 0.5 + 0.5, 0.5 - p.y * 0.5, p.z);
#else
    return vec3(0.0);
#endif
}

// 1 where the shadow-map position sees the sun, 0 in the shadow; outside the map lit.
float ShadowFactorAt(vec3 p) {
#ifdef SHADOWMAP
    if (any(lessThan(p.xy, vec2(0.0))) || any(greaterThan(p.xy, vec2(1.0))) || p.z >= 1.0) return 1.0;
    // One hardware comparison with bilinear filtering: four texels, soft
    // enough at this map size and a quarter of the cost on a CPU rasteriser.
    return texture(g_txShadowmap, p);
#else
    return 1.0;
#endif
}

float ShadowFactor(vec3 worldPos) { return ShadowFactorAt(ShadowMapPos(worldPos)); }

// Blinn-Phong term; power and intensity come from the material.
float SpecularTerm(vec3 n, vec3 l, vec3 v, float power) {
    vec3 h = normalize(l + v);
    return pow(max(dot(n, h), 0.0), max(power, 1.0)) * step(0.0, dot(n, l));
}

// Fall-off of a point or spot light at distance vector d (light - surface).
float LightAttenuation(LIGHT light, vec3 d, vec3 l) {
    float att = clamp((1.0 - dot(d, d) * light.distAtten.x) * light.distAtten.y, 0.0, 1.0);
    float c = dot(-l, light.vDir);
    float spot = light.spotAtten.x > light.spotAtten.y
                     ? clamp((c - light.spotAtten.y) / (light.spotAtten.x - light.spotAtten.y), 0.0, 1.0)
                     : step(light.spotAtten.y, c);
    return att * spot;
}

// The fog's colour along a view ray, brighter towards the sun: the sun's
// colour by the cosine from the sun to the scatter power, half of it at the
// day's scatter angle.
vec3 FogColor(vec3 viewRay) {
    float c = max(dot(viewRay, -g_vFogScatterDir.xyz), 0.0);
#ifdef SOFTWARE_RASTERIZER
    // pow costs a CPU rasteriser a log and an exp: (1 - (1 - c) k / 8)^8 by
    // squaring is near c^k round the sun and the same at k = 8.
    float sun = max(1.0 - (1.0 - c) * g_vFogScatterDir.w * 0.125, 0.0);
    sun *= sun;
    sun *= sun;
    sun *= sun;
#else
    float sun = pow(c, g_vFogScatterDir.w);
#endif
    return mix(g_cFogColor, g_cFogScatterColor, sun);
}

// Fog amount (0 clear, 1 fog colour) and colour for a view ray of length dist.
vec4 Fog(vec3 viewRay, float dist) {
#ifdef FOG
    float amount = 1.0 - exp(-max(g_vFogParams.x, 0.0) * max(dist - g_vFogParams.y, 0.0));
    return vec4(FogColor(viewRay), clamp(amount, 0.0, 1.0));
#else
    return vec4(0.0);
#endif
}

#endif  // COMMON_FXH
