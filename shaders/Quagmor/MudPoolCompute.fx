// The mud maps of the mud pool: 128 x 128 over a terrain block grown by half
// a texel on every side, rows along z. Channels: red the mud surface over
// the terrain (h = red x 2.55 - 2 m), alpha 0 where mud has been spread
// (rising to 1 at the edge of a spread), blue the wheel marks; green unused.
//
// Stamp draws pre-transformed coloured triangles (the caller sets the
// channel mask and the MIN/MAX blending); the red stamps are drawn into a
// target of 4 x 4 samples a texel: SpreadMudmap starts each sample as its
// texel of g_txMudMap, GatherStamps makes a texel's red the mean of its
// samples in g_txMudMap; CopyMudmap copies g_txMudMap;
// PrepareRestore puts the block map's 25 x 25 samples into the corner of a
// 32 x 32 target; RestoreMudmap builds a map from that target, or takes the
// stored map when g_isMudMapStored is set.

uniform sampler2D g_txBlockMap;
sampler_state g_txBlockMap { AddressU = Clamp; AddressV = Clamp; MinFilter = Linear; MagFilter = Linear; MipFilter = None; };
uniform sampler2D g_txMudMap;
sampler_state g_txMudMap { AddressU = Clamp; AddressV = Clamp; MinFilter = Point; MagFilter = Point; MipFilter = None; };
uniform float g_isMudMapStored;
uniform vec4 g_vCornerHeights;

#ifdef VERTEX_SHADER

layout(location = ATTR_POSITION) in vec4 inPos;
layout(location = ATTR_COLOR0) in vec4 inColor;
layout(location = ATTR_TEXCOORD0) in vec2 inTex;
out vec4 vColor;
out vec2 vTex;

void VS() {
    gl_Position = pg_FromScreen(inPos);
    vColor = inColor;
    vTex = inTex;
}

#else

in vec4 vColor;
in vec2 vTex;

const float kMapSize = 128.0;
const int kStampScale = 4;
const float kSamples = 25.0;
const float kPrepareSize = 32.0;
// The red byte of mud level with the terrain.
const float kLevelRed = 2.0 / 2.55;

void PS_Stamp() { COLOR0 = vColor; }

void PS_CopyMudmap() { COLOR0 = texture(g_txMudMap, vTex); }

void PS_SpreadMudmap() { COLOR0 = texelFetch(g_txMudMap, ivec2(floor(vTex * kMapSize)), 0); }

void PS_GatherStamps() {
    ivec2 first = ivec2(floor(vTex * kMapSize)) * kStampScale;
    float sum = 0.0;
    for (int j = 0; j < kStampScale; ++j)
        for (int i = 0; i < kStampScale; ++i) sum += texelFetch(g_txMudMap, first + ivec2(i, j), 0).r;
    COLOR0 = vec4(sum / float(kStampScale * kStampScale), 0.0, 0.0, 0.0);
}

// Pixel (c, r) of the 32 x 32 target gets sample (c, r) of the block map.
void PS_PrepareRestore() {
    vec2 sampleIndex = floor(vTex * kPrepareSize);
    vec4 t = texture(g_txBlockMap, (sampleIndex + 0.5) / kSamples);
    COLOR0 = vec4(t.a, t.a, t.a, t.a);
}

void PS_RestoreMudmap() {
    vec2 pixel = floor(vTex * kMapSize);
    if (g_isMudMapStored > 0.5) {
        COLOR0 = texelFetch(g_txMudMap, ivec2(pixel), 0);
        return;
    }
    // Where the pixel's centre lies in the block (0..1), then between the samples.
    vec2 u = (pixel + 0.5) * (1.0 + 1.0 / kMapSize) / kMapSize - 0.5 / kMapSize;
    vec2 s = clamp(u, 0.0, 1.0) * (kSamples - 1.0);
    float spread = texture(g_txBlockMap, (s + 0.5) / kPrepareSize).a;
    COLOR0 = vec4(kLevelRed, 0.0, 0.0, 1.0 - spread);
}

#endif

technique Stamp
{
    pass P0 { VertexShader = VS; PixelShader = PS_Stamp; ZEnable = false; ZWriteEnable = false; CullMode = None; }
}

technique SpreadMudmap
{
    pass P0 { VertexShader = VS; PixelShader = PS_SpreadMudmap; ZEnable = false; ZWriteEnable = false; CullMode = None; AlphaBlendEnable = false; }
}

technique GatherStamps
{
    pass P0 { VertexShader = VS; PixelShader = PS_GatherStamps; ZEnable = false; ZWriteEnable = false; CullMode = None; AlphaBlendEnable = false; }
}

technique CopyMudmap
{
    pass P0 { VertexShader = VS; PixelShader = PS_CopyMudmap; ZEnable = false; ZWriteEnable = false; CullMode = None; AlphaBlendEnable = false; }
}

technique PrepareRestore
{
    pass P0 { VertexShader = VS; PixelShader = PS_PrepareRestore; ZEnable = false; ZWriteEnable = false; CullMode = None; AlphaBlendEnable = false; }
}

technique RestoreMudmap
{
    pass P0 { VertexShader = VS; PixelShader = PS_RestoreMudmap; ZEnable = false; ZWriteEnable = false; CullMode = None; AlphaBlendEnable = false; }
}
