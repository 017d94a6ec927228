// A river strip: the shared unit grid laid along one segment of the river's
// curve (x along, from the segment's start to its end) and across one 16 m
// strip of it (z, from the strip's offset). The river map says where the
// water is (red), and where wheels and bodies stir it (alpha, with the wake's
// direction in green and blue). High quality refracts the image drawn before
// the water, deepening towards the bottom with the scene depth; low quality
// (WATER_QUALITY_LOW) blends a plain coloured surface over it.
//
// Material defines: WATER_QUALITY_LOW, WATER_CAUSTICS.
#include "Common.fxh"

uniform vec3 g_aRiverNodes[4];          // centres before, at the start, at the end and after the segment
uniform vec4 g_vRiverParamOffset;       // segment index, strip offset (16 m units), wave time (s)
uniform vec4 g_vRiverMapParamToTC;      // (along, across) + xy, times zw: river-map coordinates
uniform vec4 g_opacityDelta_waves_flow; // minimum opacity, its range, waves, flow
uniform vec3 g_colorDeep;
uniform vec3 g_colorShallow;
uniform vec3 g_colorRefraction;
uniform vec3 g_vFrustumDirs[4];        // unit rays from the eye through the near corners: bottom left, top left, top right, bottom right
uniform float g_isHaveZ;
uniform sampler2D g_txWaves;
sampler_state g_txWaves { AddressU = Wrap; AddressV = Wrap; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; };
uniform sampler2D g_txFoam;
sampler_state g_txFoam { AddressU = Wrap; AddressV = Wrap; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; SRGBTexture = true; };
uniform sampler2D g_txCaustics;
sampler_state g_txCaustics { AddressU = Wrap; AddressV = Wrap; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; };
uniform sampler2D g_txRiverMap;
sampler_state g_txRiverMap { AddressU = Clamp; AddressV = Clamp; MinFilter = Linear; MagFilter = Linear; MipFilter = None; };
// The frame drawn before the water holds colours encoded for the screen, as
// the water writes its own: read back to linear light before they are mixed
// and encoded again. A CPU rasteriser decodes an sRGB texture texel by texel:
// there the filtered colour is decoded once (FrameColor).
#ifdef SOFTWARE_RASTERIZER
#define FRAME_SRGB false
#else
#define FRAME_SRGB true
#endif
uniform sampler2D g_txBBOpaque;
sampler_state g_txBBOpaque { AddressU = Clamp; AddressV = Clamp; MinFilter = Linear; MagFilter = Linear; MipFilter = None; SRGBTexture = FRAME_SRGB; };
uniform sampler2D g_txZ;                // distance along the view axis (negative where marked: abs)
sampler_state g_txZ { AddressU = Clamp; AddressV = Clamp; MinFilter = Point; MagFilter = Point; MipFilter = None; };

#ifdef VERTEX_SHADER

out vec3 vWorldPos;
out vec2 vMapTC;
out vec2 vAlongDir;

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

void VS_Color() {
    float a = inPosition.x;
    float across = g_vRiverParamOffset.y + inPosition.y;
    vec3 centre = CurvePoint(a);
    vec3 t = CurveTangent(a);
    vec2 along = normalize(t.xz);
    vec2 side = vec2(-along.y, along.x);
    vWorldPos = vec3(centre.x + side.x * across * 16.0, centre.y, centre.z + side.y * across * 16.0);
    vMapTC = (vec2(g_vRiverParamOffset.x + a, across) + g_vRiverMapParamToTC.xy) * g_vRiverMapParamToTC.zw;
    vAlongDir = along;
    gl_Position = g_mViewProj * vec4(vWorldPos, 1.0);
}

#else

in vec3 vWorldPos;
in vec2 vMapTC;
in vec2 vAlongDir;

// The water fades in over this much of its depth at its edge (m).
const float kEdgeDepth = 0.08;

// The frame before the water at tc in linear light; on a CPU rasteriser
// decoded by hand after filtering, the sRGB curve by a cubic (within half a percent).
vec3 FrameColor(vec2 tc) {
    vec3 c = texture(g_txBBOpaque, tc).rgb;
#ifdef SOFTWARE_RASTERIZER
    return c * (c * (c * 0.305306011 + 0.682171111) + 0.012522878);
#else
    return c;
#endif
}

// The height of the scene's point at a screen place (0..1, top left first)
// and distance along the view axis: the ray through it from the near
// corners' rays, each as far along the view axis.
float SceneHeight(vec2 screen, float viewDist) {
    vec3 ray = mix(mix(g_vFrustumDirs[1], g_vFrustumDirs[2], screen.x),
                   mix(g_vFrustumDirs[0], g_vFrustumDirs[3], screen.x), screen.y);
    return g_vEyePos.y + ray.y * viewDist / max(dot(ray, g_vViewDir.xyz), 0.001);
}

void PS_Color() {
    vec4 map = texture(g_txRiverMap, vMapTC);
    if (map.r < 1.0 / 255.0) discard;
    float time = g_vRiverParamOffset.z;
    float waves = g_opacityDelta_waves_flow.z, flow = g_opacityDelta_waves_flow.w;
    // The ripples run downstream (towards the curve's start) with the flow.
    vec2 drift = -vAlongDir * (6.0 * flow * time);
    vec2 uv = (vWorldPos.xz - drift) / 8.0;
    vec3 n1 = texture(g_txWaves, uv).xyz * 2.0 - 1.0;
    vec3 n2 = texture(g_txWaves, uv * 0.37 + vec2(0.31, 0.17) + time * 0.01).xyz * 2.0 - 1.0;
    // The map holds a wake's direction along the curve and across it: turned
    // into the world's x and z here, or each track would lean by the river's
    // heading, one side of it towards the eye and the other away.
    vec2 across = vec2(-vAlongDir.y, vAlongDir.x);
    vec2 wake = (vAlongDir * (map.g * 2.0 - 1.0) + across * (map.b * 2.0 - 1.0)) * map.a;
    // A wake ripples the surface a little: tilted much further, the low view
    // from behind a truck saw the sky's white on one side of it and the dark
    // water on the other.
    vec3 n = normalize(vec3((n1.x + n2.x) * (0.15 + 0.3 * waves) + wake.x * 0.2, 1.0,
                            (n1.y + n2.y) * (0.15 + 0.3 * waves) + wake.y * 0.2));
    vec3 toEye = g_vEyePos - vWorldPos;
    float eyeDist = length(toEye);
    vec3 v = toEye / max(eyeDist, 0.001);
    float fresnel = 0.02 + 0.98 * pow(1.0 - clamp(dot(n, v), 0.0, 1.0), 5.0);
    // The reflected sky is the day's: dark under the night sky.
    vec3 reflection = texture(g_txReflections, reflect(-v, n)).rgb * g_vStaticReflMultiplier;
    float foam = texture(g_txFoam, vWorldPos.xz / 4.0).r * clamp(map.a * 0.8, 0.0, 1.0);
    // The day's light, as on the ground beside the river: the sky's, and the
    // sun's while it shines.
    vec3 lit = AmbientLight(n);
    lit += g_dirLight.cColor * max(dot(n, -normalize(g_dirLight.vDir)), 0.0);
    vec3 foamColor = vec3(0.9) * min(lit, vec3(1.0));
#ifdef WATER_QUALITY_LOW
    float opacity = g_opacityDelta_waves_flow.x + g_opacityDelta_waves_flow.y * map.r;
    vec3 color = mix(g_colorShallow, g_colorDeep, map.r) * lit * 0.5;
    color = mix(color, reflection, fresnel);
    color = mix(color, foamColor, foam);
    vec4 fog = Fog(-v, eyeDist);
    COLOR0 = vec4(mix(color, fog.rgb, fog.a), clamp(max(opacity, foam), 0.0, 1.0));
#else
    vec2 screen = gl_FragCoord.xy * g_vBBSizeInv;
    // Where the ground drawn under the water comes up to its surface, the
    // water thins out to nothing over the last few centimetres of its real
    // depth: its edge follows the bank as drawn, not the river map's cells.
    float edge = 1.0;
    float waterDist = dot(-toEye, g_vViewDir.xyz);
    if (g_isHaveZ > 0.5 && v.y > 0.0) {
        float groundDist = abs(texture(g_txZ, screen).r);
        float straightDown = (groundDist - waterDist) * v.y * eyeDist / max(waterDist, 0.001);
        edge = smoothstep(0.0, kEdgeDepth, straightDown);
    }
    vec2 bent = screen + n.xz * 0.02 * map.r * edge;
    // Without the scene depth the water is taken as a wading depth deep.
    float depth = 0.35;
    if (g_isHaveZ > 0.5) {
        float sceneDist = abs(texture(g_txZ, bent).r);
        // Only what lies under the surface is bent into the water: what stands
        // in front of it or rises out of it behind (a wading wheel, a bank)
        // is taken straight, or its colour smears down into the water.
        if (sceneDist < waterDist || SceneHeight(bent, sceneDist) > vWorldPos.y) {
            bent = screen;
            sceneDist = abs(texture(g_txZ, screen).r);
        }
        depth = clamp((sceneDist - waterDist) / 3.0, 0.0, 1.0);
    }
    vec3 under = FrameColor(bent) * g_colorRefraction;
#ifdef WATER_CAUSTICS
    under *= 1.0 + 0.3 * texture(g_txCaustics, vWorldPos.xz / 6.0 + time * 0.03).r * (1.0 - depth);
#endif
    float opacity = clamp(g_opacityDelta_waves_flow.x + g_opacityDelta_waves_flow.y * depth, 0.0, 1.0) * map.r;
    vec3 water = mix(g_colorShallow, g_colorDeep, depth) * lit * 0.5;
    vec3 color = mix(under, water, opacity);
    color = mix(color, reflection, fresnel * map.r);
    color = mix(color, foamColor, foam);
    vec4 fog = Fog(-v, eyeDist);
    // Where the river map's water runs out the ground shows untinted too.
    COLOR0 = vec4(mix(FrameColor(screen), mix(color, fog.rgb, fog.a), edge * map.r), 1.0);
#endif
}

#endif

technique Color
{
    pass P0
    {
        VertexShader = VS_Color;
        PixelShader = PS_Color;
        CullMode = None;
        SrcBlend = SrcAlpha;
        DestBlend = InvSrcAlpha;
    }
}
