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
//
// GRASS: tufts whose positions hold (angle about the tuft's axis, height,
// radius), placed by their four-byte record (COLOR0: b x and g z within the
// block g_vBlockPosData, r at 240/255 or more removed, a the ground's height
// over the block's corner surface g_vCornerHeights in 16 m), turned by their
// place, thinned by g_vFadeParams (shown to y, gone at z metres) and laid
// down inside the trucks' deflector boxes.
#ifdef GRASS
// Tufts place themselves from their records: no instance matrix.
#undef INSTANCING
#ifdef SOFTWARE_RASTERIZER
// Every blade is lit as if it faced the sky, so its light is the same all
// over it: a CPU rasteriser works it out at the blade's vertices only.
#define LIGHT_PER_VERTEX
#endif
#endif
#include "Common.fxh"

uniform float g_fNearClipFactor;

#define PLANT_TINT vec3(0.70588, 0.39216, 0.0)
// Metres the crown of a tall plant sways at most.
#define SWAY 0.12
// Metres from the eye within which a plant shrinks to its foot.
#define NEAR_FADE 1.5

#ifdef GRASS
uniform vec4 g_vFadeParams;
uniform vec4 g_vBlockPosData;
uniform vec4 g_vCornerHeights;
uniform float g_aDeflectorsCenters[4];
uniform float g_aDeflectorsDatas[12];
uniform float g_fNumDeflectors;
#endif

#ifdef VERTEX_SHADER

layout(location = ATTR_TEXCOORD3) in vec4 inWind;
out float vOcclusion;
#ifndef GRASS
out vec3 vTint;   // grass is never tinted: three values fewer for every pixel
#endif

#ifdef GRASS
layout(location = ATTR_COLOR0) in vec4 inTuft;

void GrassVertex(inout vec3 position, inout vec3 normal) {
    vec2 uv = inTuft.bg;
    vec2 at = g_vBlockPosData.xy + uv * g_vBlockPosData.zw;
    vec4 c = g_vCornerHeights;
    float ground = mix(mix(c.x, c.y, uv.x), mix(c.w, c.z, uv.x), uv.y) + inTuft.a * 16.0;
    float size = 1.0 - smoothstep(g_vFadeParams.y, g_vFadeParams.z, distance(g_vEyePos.xz, at));
    if (inTuft.r * 255.0 > 239.5) size = 0.0;
    float turn = fract(sin(dot(at, vec2(12.9898, 78.233))) * 43758.5453) * 6.2831853;
    float angle = position.x + turn, height = position.y, radius = position.z;
    vec2 out2 = vec2(cos(angle), sin(angle)) * radius;
    // Inside a deflector's box the blades lie down, away from the truck's middle line.
    for (int i = 0; i < 2; ++i) {
        if (float(i) >= g_fNumDeflectors) break;
        vec2 local = at - vec2(g_aDeflectorsCenters[i * 2], g_aDeflectorsCenters[i * 2 + 1]);
        vec2 side = vec2(g_aDeflectorsDatas[i * 6], g_aDeflectorsDatas[i * 6 + 1]);
        float across = dot(local, vec2(side.y, -side.x)), along = dot(local, side);
        if (abs(along) < g_aDeflectorsDatas[i * 6 + 2] * 0.5 && abs(across) < g_aDeflectorsDatas[i * 6 + 5] * 0.5) {
            out2 += vec2(side.y, -side.x) * sign(across) * height * 0.8;
            height *= 0.15;
        }
    }
    float sway = sin(g_fElapsedTime * 1.7 + turn) * 0.08 * inWind.r;
    position = vec3(at.x + (out2.x + sway) * size, ground + height * size, at.y + out2.y * size);
    normal = vec3(0.0, 1.0, 0.0);
}
#endif

void ModelVertex(inout vec3 position, inout vec3 normal) {
#ifdef GRASS
    GrassVertex(position, normal);
    vOcclusion = inPackedNormal.a;
#else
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
#endif
}

#else  // FRAGMENT_SHADER

in float vOcclusion;
#ifndef GRASS
in vec3 vTint;
#endif

void ModelSurface(inout vec4 albedo, inout vec3 n) {
#ifdef GRASS
    albedo.rgb *= mix(0.45, 1.0, vOcclusion);
#else
    albedo.rgb *= vTint * mix(0.45, 1.0, vOcclusion);
#endif
}

#endif

#define MODEL_VERTEX_HOOK
#define MODEL_SURFACE_HOOK
#include "Quagmor/Default.fx"
