// Full-screen passes: linear depth from the depth buffer, down-sampling and
// separable blurs for the post-processing chain, a constant fill, a plain
// textured copy and one that blurs by the day's depth of field. Pre-transformed quads use VS_Screen, the blurs take the
// clip-space quad (VS_Clip).

uniform float g_fFillValue;
uniform vec2 g_vScreenBBSizeInv;   // 1 / size of the image read
uniform sampler2D g_txBB;
sampler_state g_txBB { AddressU = Clamp; AddressV = Clamp; MinFilter = Linear; MagFilter = Linear; MipFilter = None; };
uniform sampler2D g_txINTZ;
sampler_state g_txINTZ { AddressU = Clamp; AddressV = Clamp; MinFilter = Point; MagFilter = Point; MipFilter = None; };
uniform vec2 g_vNearFarPlane;
uniform float g_fQInv;             // (far - near) / far

#include "DepthOfField.fxh"

#ifdef VERTEX_SHADER

layout(location = ATTR_POSITION) in vec4 inPos;
layout(location = ATTR_TEXCOORD0) in vec2 inTexCoord;
out vec2 vTexCoord;

void VS_Screen() {
    gl_Position = pg_FromScreen(inPos);
    vTexCoord = inTexCoord;
}

void VS_Clip() {
    gl_Position = vec4(inPos.xyz, 1.0);
    vTexCoord = inTexCoord;
}

#else

in vec2 vTexCoord;

// Device depth (0..1, perspective) to the distance along the view axis.
void PS_ConvertZ() {
    float z = texelFetch(g_txINTZ, ivec2(gl_FragCoord.xy), 0).r;
    float d = g_vNearFarPlane.x / max(1.0 - z * g_fQInv, 1e-6);
    COLOR0 = vec4(min(d, g_vNearFarPlane.y));
}

// Half size: four bilinear taps cover the 4 x 4 source texels around the pixel.
void PS_Downsample() {
    vec2 o = g_vScreenBBSizeInv;
    COLOR0 = (texture(g_txBB, vTexCoord + vec2(-o.x, -o.y)) + texture(g_txBB, vTexCoord + vec2(o.x, -o.y)) +
              texture(g_txBB, vTexCoord + vec2(-o.x, o.y)) + texture(g_txBB, vTexCoord + vec2(o.x, o.y))) * 0.25;
}

#include "ScreenBlur.fxh"

void PS_Blur5_Y() { COLOR0 = Blur5(vec2(0.0, g_vScreenBBSizeInv.y)); }
void PS_Blur5_X() { COLOR0 = Blur5(vec2(g_vScreenBBSizeInv.x, 0.0)); }
void PS_Blur8_Y() { COLOR0 = Blur8(vec2(0.0, g_vScreenBBSizeInv.y)); }
void PS_Blur8_X() { COLOR0 = Blur8(vec2(g_vScreenBBSizeInv.x, 0.0)); }

void PS_Clear() { COLOR0 = vec4(g_fFillValue); }

void PS_Copy() { COLOR0 = texture(g_txBB, vTexCoord); }

void PS_CopyDof() {
    vec4 c = texture(g_txBB, vTexCoord);
    COLOR0 = vec4(DepthOfField(g_txBB, c.rgb, vTexCoord), c.a);
}

#endif

technique ConvertZ
{
    pass P0 { VertexShader = VS_Screen; PixelShader = PS_ConvertZ; ZEnable = false; ZWriteEnable = false; CullMode = None; }
}

technique Downsample_dof
{
    pass P0 { VertexShader = VS_Screen; PixelShader = PS_Downsample; ZEnable = false; ZWriteEnable = false; CullMode = None; }
}

// Pass 1 blurs across, pass 0 down; the chain runs pass 1 first.
technique Blur_x8_dof
{
    pass P0 { VertexShader = VS_Clip; PixelShader = PS_Blur8_Y; ZEnable = false; ZWriteEnable = false; CullMode = None; }
    pass P1 { VertexShader = VS_Clip; PixelShader = PS_Blur8_X; ZEnable = false; ZWriteEnable = false; CullMode = None; }
}

technique Blur_x5
{
    pass P0 { VertexShader = VS_Clip; PixelShader = PS_Blur5_Y; ZEnable = false; ZWriteEnable = false; CullMode = None; }
    pass P1 { VertexShader = VS_Clip; PixelShader = PS_Blur5_X; ZEnable = false; ZWriteEnable = false; CullMode = None; }
}

// Fills the target with g_fFillValue in every channel (1 gives white).
technique Clear
{
    pass P0 { VertexShader = VS_Screen; PixelShader = PS_Clear; ZEnable = false; ZWriteEnable = false; CullMode = None; }
}

// Draws g_txBB as it is, for the plain copies and the logo (blending is the caller's).
technique Copy
{
    pass P0 { VertexShader = VS_Screen; PixelShader = PS_Copy; ZEnable = false; ZWriteEnable = false; CullMode = None; }
}

// The image blurred by the day's depth of field, in place of the anti-aliasing when it is off.
technique Copy_dof
{
    pass P0 { VertexShader = VS_Screen; PixelShader = PS_CopyDof; ZEnable = false; ZWriteEnable = false; CullMode = None; }
}
