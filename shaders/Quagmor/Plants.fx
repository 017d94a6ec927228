// Trees, bushes and their actors: the standard model lighting over meshes
// whose vertices carry baked wind and foliage-lighting data.
//
// TEXCOORD3 (wind, arriving as r g b a): r how far up the plant the vertex
// sways (0 at the foot), g how much a leaf flutters on its own, b the leaf's
// phase (high four bits), a how tall the plant is (0 shrubs, 1 trees).
// TEXCOORD1 of foliage: the direction the leaf faces for lighting in r g b
// and its ambient occlusion in a.
//
// Material defines: those of Quagmor/Default.fx, TERRAIN_INSTANCING_TINT
// (the instance record's fourth scale byte browns the plant),
// USE_LOCAL_Y_OCCLUSION (ambient occlusion from the baked byte),
// VERTEXLIGHTING (far plants: light from the baked direction, no normal map).
//
// g_fNearClipFactor: 1 while drawing plants that shrink away close to the
// eye (so none fills the view), 0 for those that stay whole.
#include "Common.fxh"

uniform float g_fNearClipFactor;

#define PLANT_TINT vec3(0.70588, 0.39216, 0.0)
// Metres the crown of a tall plant sways at most.
#define SWAY 0.12
// Metres from the eye within which a plant shrinks to its foot.
#define NEAR_FADE 1.5

#ifdef VERTEX_SHADER

layout(location = ATTR_TEXCOORD3) in vec4 inWind;
out float vOcclusion;
out vec3 vTint;

void ModelVertex(inout vec3 position, inout vec3 normal) {
    float t = g_fElapsedTime;
    mat4 world = VertexWorldMatrix();
    vec3 root = world[3].xyz;
    // The whole plant leans with a slow gust; leaves flutter on their own.
    float phase = dot(root.xz, vec2(0.13, 0.17));
    float gust = sin(t * 0.9 + phase) * 0.6 + sin(t * 2.3 + phase * 1.7) * 0.4;
    float sway = inWind.r * inWind.r * SWAY * (0.3 + inWind.a);
    position.xz += vec2(gust, gust * 0.6) * sway;
    float leaf = floor(inWind.b * 255.0 / 16.0 + 0.5);
    position.y += sin(t * 6.0 + leaf * 1.7 + phase) * inWind.g * 0.04;
#ifdef VERTEXLIGHTING
    normal = UnpackDirection(inPackedNormal).xyz;
#endif
    vOcclusion = 1.0;
#ifdef USE_LOCAL_Y_OCCLUSION
    vOcclusion = inPackedNormal.a;
#endif
    vTint = vec3(1.0);
#if defined(TERRAIN_INSTANCING_TINT) && defined(INSTANCING)
    vTint = mix(vec3(1.0), PLANT_TINT * 2.0, inInstanceScale.a);
#endif
    float near = clamp(distance(g_vEyePos, root) / NEAR_FADE - 1.0, 0.0, 1.0);
    position *= mix(1.0, near, g_fNearClipFactor);
}

#else  // FRAGMENT_SHADER

in float vOcclusion;
in vec3 vTint;

void ModelSurface(inout vec4 albedo, inout vec3 n) {
    albedo.rgb *= vTint * mix(0.45, 1.0, vOcclusion);
}

#endif

#define MODEL_VERTEX_HOOK
#define MODEL_SURFACE_HOOK
#include "Quagmor/Default.fx"
