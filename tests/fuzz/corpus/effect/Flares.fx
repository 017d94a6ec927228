// Lens-flare sprites and their visibility quads: pre-transformed vertices
// with a colour, the texture doubled and tinted by it (blending, depth and
// colour-write states are set by the flare system around the draw).

uniform sampler2D g_txFlare;
sampler_state g_txFlare { AddressU = Clamp; AddressV = Clamp; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; };

#ifdef VERTEX_SHADER

layout(location = ATTR_POSITION) in vec4 inPos;
layout(location = ATTR_COLOR0) in vec4 inColor;
layout(location = ATTR_TEXCOORD0) in vec2 inTexCoord;
out vec4 vColor;
out vec2 vTexCoord;

void VS_Screen() {
    gl_Position = pg_FromScreen(inPos);
    vColor = inColor;
    vTexCoord = inTexCoord;
}

#else

in vec4 vColor;
in vec2 vTexCoord;

void PS_Sprite() {
    vec4 t = texture(g_txFlare, vTexCoord);
    COLOR0 = vec4(t.rgb * vColor.rgb * 2.0, vColor.a);
}

// The occlusion query only counts pixels.
void PS_Query() { COLOR0 = vColor; }

#endif

technique Color
{
    pass P0 { VertexShader = VS_Screen; PixelShader = PS_Sprite; }
}

technique Query
{
    pass P0 { VertexShader = VS_Screen; PixelShader = PS_Query; }
}
