// The final picture: a glow overlay from the blurred half-size image (its
// last blur leaves only the glow, which saves a pass over it), then
// vignette (VIGNETTE), film grain (FILM_GRAIN), colour grading through one
// or two look-up volumes (GRADING: the first is bound; LUT_BLENDING blends
// the second in), brightness, contrast and the backdrop's shade.

uniform sampler2D g_txBB;
sampler_state g_txBB { AddressU = Clamp; AddressV = Clamp; MinFilter = Linear; MagFilter = Linear; MipFilter = None; };
uniform sampler2D g_txOverlay;
sampler_state g_txOverlay { AddressU = Clamp; AddressV = Clamp; MinFilter = Linear; MagFilter = Linear; MipFilter = None; };
uniform sampler2D g_txGrain;
sampler_state g_txGrain { AddressU = Wrap; AddressV = Wrap; MinFilter = Point; MagFilter = Point; MipFilter = None; };
uniform sampler3D g_txLUT1;
sampler_state g_txLUT1 { AddressU = Clamp; AddressV = Clamp; AddressW = Clamp; MinFilter = Linear; MagFilter = Linear; MipFilter = None; };
uniform sampler3D g_txLUT2;
sampler_state g_txLUT2 { AddressU = Clamp; AddressV = Clamp; AddressW = Clamp; MinFilter = Linear; MagFilter = Linear; MipFilter = None; };
uniform vec4 g_vParams;                  // fade, grain strength, vignette strength, second grading weight
uniform vec2 g_fBrightness_Constrast;    // brightness (added), contrast (around mid grey)
uniform vec2 g_vScreenBBSizeInv;         // 1 / size of the image the glow's blur reads
#if defined(VIGNETTE) || defined(FILM_GRAIN)
// The view distances the opaque pass left (negative where marked: abs), and
// the distance nearer than which a pixel is a cabin panel; 0 without them.
uniform sampler2D g_txZ;
sampler_state g_txZ { AddressU = Clamp; AddressV = Clamp; MinFilter = Point; MagFilter = Point; MipFilter = None; };
uniform float g_fPanelDistance;
#endif

#ifdef VERTEX_SHADER

layout(location = ATTR_POSITION) in vec4 inPos;
layout(location = ATTR_TEXCOORD0) in vec2 inTexCoord;
layout(location = ATTR_TEXCOORD1) in vec2 inGrainCoord;
out vec2 vTexCoord;
out vec2 vGrainCoord;

void VS_Screen() {
    gl_Position = pg_FromScreen(inPos);
    vTexCoord = inTexCoord;
    vGrainCoord = inGrainCoord;
}

void VS_Clip() {
    gl_Position = vec4(inPos.xyz, 1.0);
    vTexCoord = inTexCoord;
    vGrainCoord = vec2(0.0);
}

#else

in vec2 vTexCoord;
in vec2 vGrainCoord;

const float kGlowThreshold = 0.75;
const float kGlowStrength = 0.5;
// The fade is the backdrop behind menus and overlays: at full strength it
// shades the scene as deep as the shade behind a question, not to black.
const float kBackdropShade = 160.0 / 255.0;

#include "ScreenBlur.fxh"

// Only what is brighter than the threshold glows.
vec4 Glow(vec3 c) { return vec4(max(c - kGlowThreshold, 0.0) / (1.0 - kGlowThreshold) * kGlowStrength, 1.0); }

void PS_GlowBlur5() { COLOR0 = Glow(Blur5(vec2(0.0, g_vScreenBBSizeInv.y)).rgb); }
void PS_GlowBlur8() { COLOR0 = Glow(Blur8(vec2(0.0, g_vScreenBBSizeInv.y)).rgb); }

// A grading volume that is bound and has more than one texel per side.
bool HasLut(sampler3D lut) { return textureSize(lut, 0).x > 1; }

vec3 Grade(sampler3D lut, vec3 c) {
    float n = float(textureSize(lut, 0).x);
    return texture(lut, clamp(c, 0.0, 1.0) * ((n - 1.0) / n) + 0.5 / n).rgb;
}

void PS_FinalCompose() {
    vec3 c = texture(g_txBB, vTexCoord).rgb;
    c += texture(g_txOverlay, vTexCoord).rgb;
#if defined(VIGNETTE) || defined(FILM_GRAIN)
    // The cabin panels are lit displays before the driver, not what the lens
    // sees: the night's vignette, deepest in the corner where the status
    // display stands, and its grain leave their text as bright as by day.
    float lens = g_fPanelDistance > 0.0 && abs(textureLod(g_txZ, vTexCoord, 0.0).r) < g_fPanelDistance ? 0.0 : 1.0;
#endif
#ifdef VIGNETTE
    vec2 p = vTexCoord * 2.0 - 1.0;
    c *= 1.0 - lens * g_vParams.z * smoothstep(0.3, 1.4, dot(p, p));
#endif
#ifdef FILM_GRAIN
    c += lens * (texture(g_txGrain, vGrainCoord).r - 0.5) * g_vParams.y;
#endif
#ifdef GRADING
    if (HasLut(g_txLUT1)) {
        vec3 graded = Grade(g_txLUT1, c);
#ifdef LUT_BLENDING
        if (HasLut(g_txLUT2)) graded = mix(graded, Grade(g_txLUT2, c), clamp(g_vParams.w, 0.0, 1.0));
#endif
        c = graded;
    }
#endif
    c = (c - 0.5) * g_fBrightness_Constrast.y + 0.5 + g_fBrightness_Constrast.x;
    c *= 1.0 - kBackdropShade * clamp(g_vParams.x, 0.0, 1.0);
    COLOR0 = vec4(clamp(c, 0.0, 1.0), 1.0);
}

#endif

// The blur down the half-size image that ends the chain's Blur_x5 or
// Blur_x8_dof (after their pass across), leaving the glow.
technique GlowBlur_x5
{
    pass P0 { VertexShader = VS_Clip; PixelShader = PS_GlowBlur5; ZEnable = false; ZWriteEnable = false; CullMode = None; }
}

technique GlowBlur_x8_dof
{
    pass P0 { VertexShader = VS_Clip; PixelShader = PS_GlowBlur8; ZEnable = false; ZWriteEnable = false; CullMode = None; }
}

technique FinalCompose
{
    pass P0 { VertexShader = VS_Screen; PixelShader = PS_FinalCompose; ZEnable = false; ZWriteEnable = false; CullMode = None; AlphaBlendEnable = false; }
}
