// The land beyond the level's edge: the level's grass and dirt textures,
// blended by the weight each vertex carries, lit by the sky and the sun at
// the vertices, fogged. Vertices: position, the dirt's weight (TEXCOORD0.x)
// and the normal (TEXCOORD1.xyz).
#include "Common.fxh"

#ifdef SOFTWARE_RASTERIZER
#define GROUND_SRGB false
#else
#define GROUND_SRGB true
#endif
uniform sampler2D g_txGrass;
sampler_state g_txGrass { AddressU = Wrap; AddressV = Wrap; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; SRGBTexture = GROUND_SRGB; };
uniform sampler2D g_txDirt;
sampler_state g_txDirt { AddressU = Wrap; AddressV = Wrap; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; SRGBTexture = GROUND_SRGB; };

// The ground's textures repeat every 8 m, as on the level.
const float kGroundTiling = 1.0 / 8.0;

#ifdef VERTEX_SHADER

out vec2 vGroundTC;
out float vDirtWeight;
out vec3 vLight;
out vec4 vFog;

void VS_Color() {
    vec3 n = normalize(inPackedNormal.xyz);
    vGroundTC = inPosition.xz * kGroundTiling;
    vDirtWeight = inTexCoord.x;
    vLight = AmbientLight(n) + g_dirLight.cColor * max(dot(n, -normalize(g_dirLight.vDir)), 0.0);
    vec3 toEye = g_vEyePos - inPosition;
    float eyeDist = length(toEye);
    vFog = Fog(eyeDist > 0.0 ? -toEye / eyeDist : vec3(0.0, -1.0, 0.0), eyeDist);
    gl_Position = g_mViewProj * vec4(inPosition, 1.0);
}

#else

in vec2 vGroundTC;
in float vDirtWeight;
in vec3 vLight;
in vec4 vFog;

vec3 GroundColor(vec3 c) {
#ifdef SOFTWARE_RASTERIZER
    return c * (c * (c * 0.305306011 + 0.682171111) + 0.012522878);
#else
    return c;
#endif
}

void PS_Color() {
    vec3 albedo = mix(GroundColor(texture(g_txGrass, vGroundTC).rgb), GroundColor(texture(g_txDirt, vGroundTC).rgb),
                      vDirtWeight);
    COLOR0 = vec4(mix(albedo * vLight, vFog.rgb, vFog.a), 1.0);
}

#endif

technique Color
{
    pass P0
    {
        VertexShader = VS_Color;
        PixelShader = PS_Color;
        ZEnable = true;
        ZWriteEnable = true;
        CullMode = None;
    }
}
