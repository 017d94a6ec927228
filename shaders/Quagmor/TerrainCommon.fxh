// The terrain's shared lighting: the far and near light maps that follow the
// camera, the interest lighting around the driven truck and its head light.
// Map 1 holds the sun's reach by day (the night's lamps and lights by night)
// in rgb and the ground's openness in alpha, darkened under the trucks; map 2
// the sky light. A map whose range is zero is not there: open ground.
#ifndef TERRAIN_COMMON_FXH
#define TERRAIN_COMMON_FXH

shared uniform vec4 g_vAmbientParams;        // eye x, y, z, interest radius squared
shared uniform vec4 g_vInterestAmbient;      // colour near the truck, shade under it
shared uniform float g_fLightingMode;
shared uniform vec2 g_vInterestOcclCenter;
shared uniform float g_vInterestOcclData[6];
shared uniform vec4 g_vInterestOcclHeight;
shared uniform vec3 g_vHeadLightPos;
shared uniform vec3 g_vHeadLightDir;
shared uniform vec3 g_cHeadLightColor;
shared uniform vec2 g_headLightDistAtten;    // 1 / end^2, end^2 / (end^2 - start^2)
shared uniform vec2 g_headLightSpotAtten;    // cos(inner / 2), cos(outer / 2)
shared uniform sampler2D g_txLightMap1;
sampler_state g_txLightMap1 { AddressU = Clamp; AddressV = Clamp; MinFilter = Linear; MagFilter = Linear; MipFilter = None; };
shared uniform sampler2D g_txLightMap2;
sampler_state g_txLightMap2 { AddressU = Clamp; AddressV = Clamp; MinFilter = Linear; MagFilter = Linear; MipFilter = None; };
shared uniform vec2 g_vLightMapMinXZ;
shared uniform vec2 g_vLightMapSpanInvXZ;
shared uniform vec2 g_vLightMapMaxTC;
shared uniform sampler2D g_txLightMapNear1;
sampler_state g_txLightMapNear1 { AddressU = Clamp; AddressV = Clamp; MinFilter = Linear; MagFilter = Linear; MipFilter = None; };
shared uniform sampler2D g_txLightMapNear2;
sampler_state g_txLightMapNear2 { AddressU = Clamp; AddressV = Clamp; MinFilter = Linear; MagFilter = Linear; MipFilter = None; };
shared uniform vec2 g_vLightMapNearMinXZ;
shared uniform vec2 g_vLightMapNearSpanInvXZ;
shared uniform vec2 g_vLightMapNearMaxTC;

// The far light maps at a world position; open ground without them.
void TerrainFarLightMaps(vec2 xz, out vec4 map1, out vec4 map2) {
    map1 = vec4(1.0);
    map2 = vec4(1.0);
    vec2 farTC = (xz - g_vLightMapMinXZ) * g_vLightMapSpanInvXZ;
    if (all(greaterThan(g_vLightMapMaxTC, vec2(0.0)))) {
        farTC = min(max(farTC, vec2(0.0)), g_vLightMapMaxTC);
        map1 = texture(g_txLightMap1, farTC);
        map2 = texture(g_txLightMap2, farTC);
    }
}

// The two light maps at a world position: the near one where it reaches, else the far one.
void TerrainLightMaps(vec2 xz, out vec4 map1, out vec4 map2) {
    vec2 nearTC = (xz - g_vLightMapNearMinXZ) * g_vLightMapNearSpanInvXZ;
    if (all(greaterThan(g_vLightMapNearMaxTC, vec2(0.0))) && all(greaterThanEqual(nearTC, vec2(0.0))) &&
        all(lessThan(nearTC, g_vLightMapNearMaxTC))) {
        map1 = texture(g_txLightMapNear1, nearTC);
        map2 = texture(g_txLightMapNear2, nearTC);
        return;
    }
    TerrainFarLightMaps(xz, map1, map2);
}

// The driven truck's head light on the ground. The beam is focused: along it
// a lamp throws many times what a bare bulb of its colour would, so the road
// ahead, which it meets at a grazing angle, is lit as brightly as the ground
// it faces near the truck (the cosine is scaled up, and held at one).
const float kHeadLightThrow = 6.0;

vec3 TerrainHeadLight(vec3 worldPos, vec3 n) {
    vec3 d = g_vHeadLightPos - worldPos;
    float len = length(d);
    vec3 l = len > 0.0 ? d / len : n;
    float att = clamp((1.0 - dot(d, d) * g_headLightDistAtten.x) * g_headLightDistAtten.y, 0.0, 1.0);
    float c = dot(-l, g_vHeadLightDir);
    float spot = g_headLightSpotAtten.x > g_headLightSpotAtten.y
                     ? clamp((c - g_headLightSpotAtten.y) / (g_headLightSpotAtten.x - g_headLightSpotAtten.y), 0.0, 1.0)
                     : step(g_headLightSpotAtten.y, c);
    return g_cHeadLightColor * min(max(dot(n, l), 0.0) * kHeadLightThrow, 1.0) * att * spot;
}

// The glow of the driven truck's own and nearby lamps on the ground around
// it at night: a quarter of the interest colour, fading out over 12 m.
vec3 TerrainInterestLight(vec3 worldPos) {
    vec2 d = worldPos.xz - g_vInterestOcclCenter;
    float fall = clamp(1.0 - dot(d, d) / 144.0, 0.0, 1.0);
    return g_vInterestAmbient.rgb * (0.25 * fall * fall);
}

// The light on the ground at a world position, from the sky (ambient) and the
// sun (its direct light, shadow map applied) as they would be in the open:
// the light maps take out what the hills and the trucks hide, add the night's
// lamps and lights, and the driven truck's head light shines on top. What
// lies on the ground (the road, the level's models) is lit the same way, so
// it darkens round a parked truck's wheels as the ground beside it does.
vec3 TerrainLightingFromMaps(vec3 worldPos, vec3 n, vec3 ambient, vec3 sun, vec4 map1, vec4 map2) {
    vec3 diffuse = ambient * map2.rgb + sun * map1.rgb;
    diffuse += g_fNightLighting * (map1.rgb + TerrainInterestLight(worldPos));
    // Openness darkens under the trucks; their head light shines on top.
    diffuse *= map1.a;
    // Without a lit head light (by day) the whole draw skips it; a CPU
    // rasteriser works the branch out all the same, so there the terrain's
    // blocks take a variant without it (HEAD_LIGHT_OFF).
#ifndef HEAD_LIGHT_OFF
    if (any(greaterThan(g_cHeadLightColor, vec3(0.0)))) diffuse += TerrainHeadLight(worldPos, n);
#endif
    return diffuse;
}

vec3 TerrainLighting(vec3 worldPos, vec3 n, vec3 ambient, vec3 sun) {
    vec4 map1, map2;
    TerrainLightMaps(worldPos.xz, map1, map2);
    return TerrainLightingFromMaps(worldPos, n, ambient, sun, map1, map2);
}

#endif
