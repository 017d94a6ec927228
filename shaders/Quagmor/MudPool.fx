// The mud surface over one muddy sub-block: the shared unit grid placed over
// the sub-block, standing on the terrain's own triangles (corner heights and
// the block map's height detail) raised or pressed by the mud map's red
// channel. The spread's edge (mud map alpha 1: no mud) is cut per pixel
// half-way through its thinning, where the filtered map is smooth; only
// vertices with no mud anywhere round them sink under the ground.
// Flat mud between the tracks, wet churned mud where wheels marked it (blue),
// fading into the terrain's own grass and dirt (and road) at the spread's edge.
//
// Material defines: OVERLAY, USE_PARALLAX. The far level of detail
// (SHADER_LOD_FAR) leaves the parallax out.
#include "Common.fxh"
#include "Quagmor/OverlayMap.fxh"

uniform vec4 g_vBaseBlockPosData;    // minX, minZ, sizeX, sizeZ of the block
uniform vec4 g_vBaseCornerHeights;   // (minX, minZ), (maxX, minZ), (maxX, maxZ), (minX, maxZ)
uniform vec4 g_vSubBlockPosData;     // minX, minZ, sizeX, sizeZ of the sub-block
uniform vec4 g_vBaseOverlayTcData;
uniform vec2 g_vBaseParallaxScale;
uniform sampler2D g_txMudMap;        // 128 x 128: r height over the terrain, a spread (0 = mud), b wheel marks
sampler_state g_txMudMap { AddressU = Clamp; AddressV = Clamp; MinFilter = Linear; MagFilter = Linear; MipFilter = None; };
uniform sampler2D g_txBlockMap;
sampler_state g_txBlockMap { AddressU = Clamp; AddressV = Clamp; MinFilter = Linear; MagFilter = Linear; MipFilter = None; };
uniform sampler2D g_txMudDiffuse;
sampler_state g_txMudDiffuse { AddressU = Wrap; AddressV = Wrap; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; SRGBTexture = true; };
uniform sampler2D g_txFlatMudDiffuse;
sampler_state g_txFlatMudDiffuse { AddressU = Wrap; AddressV = Wrap; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; SRGBTexture = true; };
uniform sampler2D g_txBaseGrass;
sampler_state g_txBaseGrass { AddressU = Wrap; AddressV = Wrap; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; SRGBTexture = true; };
uniform sampler2D g_txBaseDirt;
sampler_state g_txBaseDirt { AddressU = Wrap; AddressV = Wrap; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; SRGBTexture = true; };
uniform sampler2D g_txBaseOverlayMap;
sampler_state g_txBaseOverlayMap { AddressU = Clamp; AddressV = Clamp; MinFilter = Linear; MagFilter = Linear; MipFilter = None; };
uniform sampler2D g_txBaseOverlay;
sampler_state g_txBaseOverlay { AddressU = Wrap; AddressV = Wrap; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; SRGBTexture = true; };
uniform sampler2D g_txBaseOverlayHM;
sampler_state g_txBaseOverlayHM { AddressU = Wrap; AddressV = Wrap; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; };

#if defined(USE_PARALLAX) && !defined(SHADER_LOD_FAR)
#define DO_PARALLAX 1
#endif

const float kGroundTiling = 1.0 / 8.0;
const float kMudTiling = 1.0 / 4.0;
// How far the surface sinks under the ground where no mud lies round it.
const float kHiddenDepth = 0.3;
// Mud map alpha of no mud at all.
const float kNoMud = 1.0 - 0.5 / 255.0;
// Mud level with the terrain lies this much over it, so the two never fight for depth.
const float kMudFilm = 0.04;
// The drawn edge of the spread, in mud map alpha. A spread thins out to
// nothing over about a texel: cut near its very end, where the texels round
// a point are partly past it and clamped, the edge would follow the texels
// in scallops; cut mid-way it is as straight as the spread's own edge.
const float kSpreadEdge = 0.6;

// Block texture coordinates of a world point (0..1 over the block).
vec2 BlockUV(vec2 xz) { return (xz - g_vBaseBlockPosData.xy) / g_vBaseBlockPosData.zw; }
// The mud map covers the block grown by half a texel on every side.
vec2 MudMapUV(vec2 uv) { return (uv * 128.0 + 0.5) / 129.0; }

#ifdef VERTEX_SHADER

out vec3 vWorldPos;
out vec2 vBlockUV;

float CornerHeight(vec2 uv) {
    vec4 c = g_vBaseCornerHeights;
    return (uv.x * c.y + (1.0 - uv.x) * c.x) * (1.0 - uv.y) + uv.y * (uv.x * c.z + (1.0 - uv.x) * c.w);
}

float SampleHeight(ivec2 s) {
    return CornerHeight(vec2(s) / 24.0) + texelFetch(g_txBlockMap, s, 0).r * 16.0;
}

// The terrain's height as it is drawn: its cells are split along one
// diagonal or the other, and the mud stays over both, so the ground never
// shows through it.
float GroundHeight(vec2 uv) {
    vec2 s = uv * 24.0;
    vec2 cell = min(floor(s), vec2(23.0));
    vec2 f = s - cell;
    ivec2 c = ivec2(cell);
    float h00 = SampleHeight(c), h10 = SampleHeight(c + ivec2(1, 0));
    float h01 = SampleHeight(c + ivec2(0, 1)), h11 = SampleHeight(c + ivec2(1, 1));
    float rising = f.x > f.y ? h00 + (h10 - h00) * f.x + (h11 - h10) * f.y
                             : h00 + (h11 - h01) * f.x + (h01 - h00) * f.y;
    float falling = f.x + f.y < 1.0 ? h00 + (h10 - h00) * f.x + (h01 - h00) * f.y
                                    : h11 + (h11 - h01) * (f.x - 1.0) + (h11 - h10) * (f.y - 1.0);
    return max(rising, falling);
}

// 1 where no mud lies within 2 m: the grid's vertices are at most 2 m
// apart, so a vertex that sinks never drags down a triangle that has mud.
float NoMudAround(vec2 uv) {
    vec2 metre = 1.0 / g_vBaseBlockPosData.zw;
    for (int i = -2; i <= 2; ++i)
        for (int j = -2; j <= 2; ++j)
            if (textureLod(g_txMudMap, MudMapUV(uv + vec2(i, j) * metre), 0.0).a < kNoMud) return 0.0;
    return 1.0;
}

vec3 MudWorldPos() {
    vec2 xz = g_vSubBlockPosData.xy + inPosition.xy * g_vSubBlockPosData.zw;
    vec2 uv = clamp(BlockUV(xz), 0.0, 1.0);
    vec4 mud = textureLod(g_txMudMap, MudMapUV(uv), 0.0);
    // The ground is drawn without the ruts: mud pressed below it would be
    // hidden by it, so the surface keeps to the ground there, its marks and
    // lips showing the track.
    float h = max(mud.r * 2.55 - 2.0, 0.0) + kMudFilm - NoMudAround(uv) * kHiddenDepth;
    return vec3(xz.x, GroundHeight(uv) + h, xz.y);
}

void VS_Color() {
    vWorldPos = MudWorldPos();
    vBlockUV = BlockUV(vWorldPos.xz);
    gl_Position = g_mViewProj * vec4(vWorldPos, 1.0);
}

void VS_ZFill() {
    vWorldPos = MudWorldPos();
    vBlockUV = BlockUV(vWorldPos.xz);
    gl_Position = g_mViewProj * vec4(vWorldPos, 1.0);
}

#else  // FRAGMENT_SHADER

in vec3 vWorldPos;
in vec2 vBlockUV;

void PS_Color() {
    vec4 mud = texture(g_txMudMap, MudMapUV(vBlockUV));
    if (mud.a > kSpreadEdge) discard;
    vec3 n = normalize(cross(dFdy(vWorldPos), dFdx(vWorldPos)));
    if (n.y < 0.0) n = -n;
    vec3 toEye = g_vEyePos - vWorldPos;
    float eyeDist = length(toEye);
    vec3 v = eyeDist > 0.0 ? toEye / eyeDist : vec3(0.0, 1.0, 0.0);

    vec2 mudTC = vWorldPos.xz * kMudTiling;
#ifdef DO_PARALLAX
    // Marks and lips stand out: the wet mud shifts along the view by the mud's height.
    mudTC += (mud.r * 2.55 - 2.0) * 0.05 * v.xz / max(v.y, 0.2);
#endif
    vec3 mudColor = mix(texture(g_txFlatMudDiffuse, mudTC).rgb, texture(g_txMudDiffuse, mudTC).rgb, mud.b);
    // Raised mud is wetter and darker.
    mudColor *= 1.0 - 0.25 * clamp((mud.r * 2.55 - 2.0) * 4.0, 0.0, 1.0);

    vec2 groundTC = vWorldPos.xz * kGroundTiling;
    float dirtWeight = texture(g_txBlockMap, (vBlockUV * 24.0 + 0.5) / 25.0).g;
    vec3 ground = mix(texture(g_txBaseGrass, groundTC).rgb, texture(g_txBaseDirt, groundTC).rgb, dirtWeight);
#ifdef OVERLAY
    vec2 overlayTC = vWorldPos.xz * g_vBaseOverlayTcData.xy + g_vBaseOverlayTcData.zw;
#ifdef DO_PARALLAX
    float hm = texture(g_txBaseOverlayHM, overlayTC).r * g_vBaseParallaxScale.x - g_vBaseParallaxScale.y * 0.5;
    overlayTC += hm * v.xz / max(v.y, 0.2) * g_vBaseOverlayTcData.xy * 16.0;
#endif
    ground = mix(ground, texture(g_txBaseOverlay, overlayTC).rgb, texture(g_txBaseOverlayMap, OverlayMapUV(vBlockUV)).r);
#endif
    // Mud gives way to the ground before the edge, so the edge shows no seam.
    vec3 albedo = mix(mudColor, ground, smoothstep(0.15, kSpreadEdge, mud.a));

    vec3 diffuse = AmbientLight(n);
    diffuse += g_dirLight.cColor * max(dot(n, -normalize(g_dirLight.vDir)), 0.0) * ShadowFactor(vWorldPos);
    vec3 color = albedo * diffuse;
    vec4 fog = Fog(-v, eyeDist);
    COLOR0 = vec4(mix(color, fog.rgb, fog.a), 1.0);
}

void PS_ZFill() {
    if (texture(g_txMudMap, MudMapUV(vBlockUV)).a > kSpreadEdge) discard;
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

technique Color
{
    pass P0
    {
        VertexShader = VS_Color;
        PixelShader = PS_Color;
    }
}
