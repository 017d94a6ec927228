// The drive GUI's ground markers: coloured geometry in the scene, tinted by
// one constant colour per draw. Blending, depth writing and culling are set
// by the drive GUI around the draws.

uniform mat4 g_mWorldViewProj;
uniform vec4 g_vTint;

#ifdef VERTEX_SHADER

layout(location = ATTR_POSITION) in vec3 inPos;
layout(location = ATTR_COLOR0) in vec4 inColor;
out vec4 vColor;

void VS_Marker() {
    gl_Position = g_mWorldViewProj * vec4(inPos, 1.0);
    vColor = inColor;
}

#else

in vec4 vColor;

void PS_Marker() { COLOR0 = vColor * g_vTint; }

#endif

technique Marker
{
    pass P0 { VertexShader = VS_Marker; PixelShader = PS_Marker; }
}
