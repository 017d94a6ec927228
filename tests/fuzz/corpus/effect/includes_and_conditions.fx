#include "common.fxh"
#define CULL None
#if defined(SKINNING) && NUMLIGHTS > 1
uniform vec4 g_Bones[48];
#elif NUMLIGHTS == 0
#else
#endif
shared uniform vec4 g_Shared;
uniform sampler2D g_Tex;
sampler_state g_Tex { AddressU = Clamp; MinFilter = Linear; MipFilter = None; };
#ifdef VERTEX_SHADER
void VS() { gl_Position = vec4(0); }
#else
void PS() { COLOR0 = g_Shared; }
#endif
technique Main { pass P0 { VertexShader = VS; PixelShader = PS; CullMode = CULL; ZEnable = false; } }
