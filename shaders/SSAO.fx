// Screen-space ambient occlusion from the linear depth the opaque pass writes.
//   Compute: half size; red the occlusion (1 open, towards 0 in creases and
//     corners), green how strongly each place takes it (none where the
//     opaque pass marked what SSAO leaves alone, such as plants and mud, by
//     a negative depth; less on bright, sunlit parts).
//   Apply: the scene colour darkened towards g_cSSAOColor by occlusion x
//     intensity (SSAOApply.fxh; the FXAA pass applies it the same way when it runs).
#include "SSAOApply.fxh"

uniform sampler2D g_txDither;
sampler_state g_txDither { AddressU = Wrap; AddressV = Wrap; MinFilter = Point; MagFilter = Point; MipFilter = None; };
uniform vec2 g_vDitherTile;                 // target size / dither size
uniform sampler2D g_txBB;
sampler_state g_txBB { AddressU = Clamp; AddressV = Clamp; MinFilter = Linear; MagFilter = Linear; MipFilter = None; };

#ifdef VERTEX_SHADER

layout(location = ATTR_POSITION) in vec4 inPos;
layout(location = ATTR_TEXCOORD0) in vec2 inTexCoord;
out vec2 vTexCoord;

void VS_Screen() {
    gl_Position = pg_FromScreen(inPos);
    vTexCoord = inTexCoord;
}

#else

in vec2 vTexCoord;

// World radius of the occlusion search and the depth range an occluder may span.
const float kRadius = 0.6;
const float kRange = 2.0;
// How much deeper than its taps' mean a place must lie to count as a crease,
// over its distance squared: 1 cm at 8 m, 40 cm at 50 m.
const float kDepthSlack = 1.0 / 6400.0;
// Four pairs of opposite taps; the dither turns the set per texel and the
// apply step's 2 x 2 gather averages four turns into one result.
const int kPairs = 4;
const vec2 kDirections[kPairs] = vec2[kPairs](vec2(1.0, 0.0), vec2(0.7071, 0.7071), vec2(0.0, 1.0), vec2(-0.7071, 0.7071));
const float kReach[kPairs] = float[kPairs](1.0, 0.55, 0.8, 0.35);

float Luminance(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }

float Depth(vec2 uv) { return abs(textureLod(g_txZ, uv, 0.0).r); }

// A crease bends the surface towards the eye: the harmonic mean of two
// opposite neighbours (1 / depth is linear across a plane on screen) lies
// in front of the centre. Open and convex places stay at 1. texel is a
// full-size texel's size in uv, size the full size. A division costs a CPU
// rasteriser several multiplications: one gives the screen radius, one the
// four means.
float Occlusion(vec2 uv, float d, vec2 texel, vec2 size) {
    float angle = textureLod(g_txDither, vTexCoord * g_vDitherTile, 0.0).r * 0.78539816;  // the pairs lie 45 degrees apart
    // Short series in place of cos and sin, which cost a CPU rasteriser dearly (error below 4e-4 up to 45 degrees).
    float a2 = angle * angle;
    float ca = 1.0 - a2 * (0.5 - a2 * (1.0 / 24.0)), sa = angle * (1.0 - a2 * (1.0 / 6.0 - a2 * (1.0 / 120.0)));
    mat2 turn = mat2(ca, sa, -sa, ca);
    // Screen radius shrinks with distance; at least two full-size texels, at most a tenth of the screen.
    float radius = clamp(kRadius * 0.8 / max(d, 0.01), 2.0 * texel.y, 0.1);
    vec2 aspect = vec2(radius * texel.x * size.y, radius);
    // The opposite taps' depths, one pair a component.
    vec4 a, b;
    for (int i = 0; i < kPairs; ++i) {
        vec2 off = turn * kDirections[i] * aspect * kReach[i];
        a[i] = Depth(uv + off);
        b[i] = Depth(uv - off);
    }
    vec4 a1 = max(a, vec4(1e-4)), b1 = max(b, vec4(1e-4));
    // Seen at a grazing angle, a pair's taps lie metres apart along the
    // ground, and the ground's gentle bends between them (the far blocks'
    // folds) would read as creases: the depth a crease needs grows with the
    // pair's span m, at least the search's diameter. The depth texture may
    // hold half floats, whose steps over open ground far off would read as
    // dark specks along lines of equal distance: the centre stands back by
    // the slack. With s = a1 + b1, the crease (d - 2 a1 b1 / s) x 8 / m is
    // (d s - 2 a1 b1) x 8 / (s m); the four 1 / (s m) come from one
    // division: each is the product of all four's reciprocal and the other three.
    vec4 s = a1 + b1;
    vec4 p = s * max(abs(a1 - b1), vec4(2.0 * kRadius));
    float p01 = p.x * p.y, p23 = p.z * p.w;
    vec4 inv = vec4(p.y * p23, p.x * p23, p.w * p01, p.z * p01) * (8.0 / (p01 * p23));
    vec4 crease = clamp(((d - d * d * kDepthSlack) * s - 2.0 * a1 * b1) * inv, 0.0, 1.0);
    // Occluders far in front (a pole before a wall) do not count.
    vec4 inRange = step(vec4(d) - min(a, b), vec4(kRange));
    float occlusion = dot(crease * inRange, vec4(1.0 / float(kPairs)));
    // The far plane (sky) is open.
    return d * g_fFarPlaneInv >= 0.999 ? 1.0 : 1.0 - occlusion;
}

// Half size: each texel stands for the full-size pixels 2k and 2k + 1; its
// depth is pixel 2k's, the one the apply step compares with.
void PS_Compute() {
    // The taps lie round that pixel's centre, so a plane's harmonic mean meets its depth.
    ivec2 pixel = ivec2(gl_FragCoord.xy) * 2;
    vec2 size = vec2(textureSize(g_txZ, 0));
    vec2 texel = 1.0 / size;
    vec2 uv = (vec2(pixel) + 0.5) * texel;
    // The 2 x 2 source pixels under this texel in one gather (w is pixel
    // 2k's); the share of them marked is how much SSAO leaves this place alone.
    vec4 block = textureGather(g_txZ, (vec2(pixel) + 1.0) * texel, 0);
    float d = abs(block.w);
    float mask = dot(vec4(lessThan(block, vec4(0.0))), vec4(0.25));
    // One bilinear tap averages the colour of the same four.
    vec3 c = textureLod(g_txBB, vTexCoord, 0.0).rgb;
    float intensity = (1.0 - mask) * clamp(1.0 - 0.5 * Luminance(c), 0.0, 1.0);
    COLOR0 = vec4(Occlusion(uv, d, texel, size), intensity, PackDepth(d));
}

void PS_Apply() {
    vec4 scene = texelFetch(g_txBB, ivec2(gl_FragCoord.xy), 0);
    COLOR0 = vec4(ApplyOcclusion(scene.rgb, ivec2(gl_FragCoord.xy)), scene.a);
}

#endif

technique Compute
{
    pass P0 { VertexShader = VS_Screen; PixelShader = PS_Compute; ZEnable = false; ZWriteEnable = false; CullMode = None; }
}

technique Apply
{
    pass P0 { VertexShader = VS_Screen; PixelShader = PS_Apply; ZEnable = false; ZWriteEnable = false; CullMode = None; }
}
