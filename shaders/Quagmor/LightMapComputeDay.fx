// The terrain light maps' copy and decal passes, drawn as pre-transformed
// quads in the map's texels. CopyBlock copies a block's baked light map into
// its share of the map. Decal multiplies the map's alpha by
// 1 - max(0, decal alpha - g_fDecalCut) (the caller writes alpha only and
// blends with zero and the inverse source alpha), so a decal of intensity i
// darkens by what of its alpha lies above 1 - i.

uniform sampler2D g_txSource;
sampler_state g_txSource { AddressU = Clamp; AddressV = Clamp; MinFilter = Linear; MagFilter = Linear; MipFilter = None; };
uniform float g_fDecalCut;

#ifdef VERTEX_SHADER

layout(location = ATTR_POSITION) in vec4 inPos;
layout(location = ATTR_TEXCOORD0) in vec2 inTexCoord;
out vec2 vTexCoord;

void VS() {
    gl_Position = pg_FromScreen(inPos);
    vTexCoord = inTexCoord;
}

#else

in vec2 vTexCoord;

void PS_Copy() { COLOR0 = texture(g_txSource, vTexCoord); }

void PS_Decal() { COLOR0 = vec4(0.0, 0.0, 0.0, max(texture(g_txSource, vTexCoord).a - g_fDecalCut, 0.0)); }

#endif

technique CopyBlock
{
    pass P0 { VertexShader = VS; PixelShader = PS_Copy; ZEnable = false; ZWriteEnable = false; CullMode = None; }
}

technique Decal
{
    pass P0 { VertexShader = VS; PixelShader = PS_Decal; ZEnable = false; ZWriteEnable = false; CullMode = None; }
}
