// The garage's panels: flat geometry around the truck showing the panel
// texture (the addon list, the descriptions and labels drawn into it),
// tinted by one constant colour per draw; "Constant" writes the tint alone.
// Blending, depth and culling are set by the garage around the draws.

uniform mat4 g_mWorldViewProj;
uniform vec4 g_vTint;
uniform sampler2D g_txPanel;
// The faces hold the GUI's sRGB colours; the frame blends in linear light.
sampler_state g_txPanel { AddressU = Clamp; AddressV = Clamp; MinFilter = Linear; MagFilter = Linear; MipFilter = None; SRGBTexture = true; };

#ifdef VERTEX_SHADER

layout(location = ATTR_POSITION) in vec3 inPos;
layout(location = ATTR_TEXCOORD0) in vec2 inUV;
out vec2 vUV;

void VS_Panel() {
    gl_Position = g_mWorldViewProj * vec4(inPos, 1.0);
    vUV = inUV;
}

#else

in vec2 vUV;

void PS_Panel() { COLOR0 = vec4(texture(g_txPanel, vUV).rgb * g_vTint.rgb, g_vTint.a); }
void PS_Constant() { COLOR0 = g_vTint; }

#endif

technique Panel
{
    pass P0 { VertexShader = VS_Panel; PixelShader = PS_Panel; }
}

technique Constant
{
    pass P0 { VertexShader = VS_Panel; PixelShader = PS_Constant; }
}
