// The layer's GL conventions, each checked once: texel-to-pixel mapping of
// pre-transformed quads (the -0.5 offset) with row 0 at the top, clockwise
// front faces, and packed-colour / UBYTE4 vertex attributes.
#include "tests/gfx/gfx_fixture.h"

using namespace gfxtest;

namespace {

// Draws small shapes into an off-screen target and reads the pixels back, so each convention shows
// up as an exact colour at a known place. The tests share only what the fixture sets up: each
// makes its own target and effect, binds the target, draws inside an effect pass and compares what
// ReadColors returns. MakeTarget hands out a texture and its surface, and each test releases both
// along with its other objects. State that a pass also sets has to be changed after BeginPass and
// before the draw, as the culling test does.
class Conventions : public GfxTest {};

TEST_F(Conventions, QuadAtMinusHalfMapsEachTexelToItsPixel) {
    constexpr uint32_t N = 8;
    pg::Texture* tex = nullptr;
    ASSERT_EQ(dev->CreateTexture(N, N, 1, 0, pg::FMT_A8R8G8B8, pg::POOL_MANAGED, &tex), pg::kOk);
    pg::LockedRect lr;
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, pg::LOCK_DISCARD), pg::kOk);
    // Each texel gets a colour of its own, so a shift, a flip or swapped axes all show. The
    // largest value is 7 * 30 = 210, which fits a byte; texel (3, 5) holds red 90 and green 150.
    for (uint32_t y = 0; y < N; ++y)
        for (uint32_t x = 0; x < N; ++x)
            static_cast<uint32_t*>(lr.bits)[y * N + x] = pg::ColorARGB(255, x * 30, y * 30, 7);
    tex->UnlockRect(0);

    pg::Surface* rt = nullptr;
    pg::Texture* target = MakeTarget(N, N, pg::FMT_A8R8G8B8, &rt);
    pg::Effect* fx = MakeEffect(ScreenEffect("COLOR0 = texture(g_Tex, vTex);", "uniform sampler2D g_Tex;\n"));
    ASSERT_NE(fx, nullptr);
    fx->SetTexture(fx->GetParameterByName(nullptr, "g_Tex"), tex);
    dev->SetRenderTarget(0, rt);
    dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0, 1, 0);
    // Linear filtering: any misplacement by half a pixel would blend neighbours.
    dev->SetSamplerState(0, pg::SAMP_MINFILTER, pg::TEXF_LINEAR);
    dev->SetSamplerState(0, pg::SAMP_MAGFILTER, pg::TEXF_LINEAR);
    dev->SetSamplerState(0, pg::SAMP_ADDRESSU, pg::TADDRESS_CLAMP);
    dev->SetSamplerState(0, pg::SAMP_ADDRESSV, pg::TADDRESS_CLAMP);
    // With N = 8 the corners run from -0.5 to 7.5, which the half-pixel offset turns into the
    // pixel edges 0 to 8. Pixel x then samples at u = (x + 0.5) / 8, the centre of texel x, where
    // linear filtering gives that texel full weight.
    Passes(fx, [&] { DrawQuad(-0.5f, -0.5f, N - 0.5f, N - 0.5f); });
    std::vector<uint32_t> px = ReadColors(rt);
    for (uint32_t y = 0; y < N; ++y)
        for (uint32_t x = 0; x < N; ++x)
            EXPECT_EQ(px[y * N + x], pg::ColorARGB(255, x * 30, y * 30, 7)) << x << "," << y;
    fx->Release();
    rt->Release();
    target->Release();
    tex->Release();
}

TEST_F(Conventions, ClockwiseTrianglesAreFrontFaces) {
    // The cull value names the winding that is thrown away, so CULL_CCW keeps clockwise triangles.
    // CULL_NONE is tried with the counter-clockwise one, which the CULL_CCW case drops.
    struct Case {
        uint32_t cull;
        bool clockwise;
        bool drawn;
    } cases[] = {
        {pg::CULL_CCW, true, true}, {pg::CULL_CCW, false, false}, {pg::CULL_CW, true, false},
        {pg::CULL_CW, false, true}, {pg::CULL_NONE, false, true},
    };
    pg::Surface* rt = nullptr;
    pg::Texture* target = MakeTarget(kSize, kSize, pg::FMT_A8R8G8B8, &rt);
    pg::Effect* fx = MakeEffect(ScreenEffect("COLOR0 = vColor;"));
    ASSERT_NE(fx, nullptr);
    dev->SetRenderTarget(0, rt);
    dev->SetVertexDeclaration(screenDecl);
    for (const Case& c : cases) {
        // Without a clear in each round, white left by an earlier case would pass for a drawn
        // triangle.
        dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0, 1, 0);
        // On screen (y down): top-left, top-right, bottom-left is clockwise.
        ScreenVertex a{0, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0}, b{16, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0},
            d{0, 16, 0.5f, 1, 0xFFFFFFFF, 0, 0};
        // Swapping the last two corners reverses the winding but covers the same area, so pixel
        // (2, 2) lies inside the triangle in both orders.
        ScreenVertex tri[3] = {a, c.clockwise ? b : d, c.clockwise ? d : b};
        uint32_t n = 0;
        fx->Begin(&n, 0);
        fx->BeginPass(0);
        dev->SetRenderState(pg::RS_CULLMODE, c.cull);  // after the pass, which sets None
        dev->DrawPrimitiveUP(pg::PT_TRIANGLELIST, 1, tri, sizeof(ScreenVertex));
        fx->EndPass();
        fx->End();
        EXPECT_EQ(ReadColors(rt)[2 * kSize + 2] == 0xFFFFFFFF, c.drawn) << "cull " << c.cull << " cw " << c.clockwise;
    }
    fx->Release();
    rt->Release();
    target->Release();
}

TEST_F(Conventions, ColorAndUbyte4Attributes) {
    // The declaration's offsets follow this layout: four floats fill bytes 0 to 15, the colour
    // starts at 16 and the four bytes at 20, for a stride of 24. A change here needs the same
    // change there.
    struct V {
        float x, y, z, rhw;
        uint32_t color;
        uint8_t b4[4];
    };
    static const pm::VertexElement decl[] = {{0, 0, pm::DECLTYPE_FLOAT4, 0, pm::DECLUSAGE_POSITIONT, 0},
                                             {0, 16, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_COLOR, 0},
                                             {0, 20, pm::DECLTYPE_UBYTE4, 0, pm::DECLUSAGE_BLENDINDICES, 0},
                                             pm::kDeclEnd};
    pg::VertexDeclaration* vd = nullptr;
    ASSERT_EQ(dev->CreateVertexDeclaration(decl, &vd), pg::kOk);
    // The indices reach the shader as plain numbers, so the pixel shader divides by 255 to fit
    // them into the target: 10 becomes 10 / 255 and is stored as 10 again. Had they arrived
    // already normalised, the second division would leave about 0.
    const char* src = R"(
#ifdef VERTEX_SHADER
layout(location = ATTR_POSITION) in vec4 inPos;
layout(location = ATTR_COLOR0) in vec4 inColor;
layout(location = ATTR_BLENDINDICES) in vec4 inIdx;
out vec4 vColor;
out vec4 vIdx;
void VS() { gl_Position = pg_FromScreen(inPos); vColor = inColor; vIdx = inIdx; }
#else
in vec4 vColor;
in vec4 vIdx;
uniform int g_Which;
void PS() { COLOR0 = g_Which == 0 ? vColor : vIdx / 255.0; }
#endif
technique T { pass P { VertexShader = VS; PixelShader = PS; ZEnable = false; CullMode = None; } }
)";
    pg::Effect* fx = MakeEffect(src);
    ASSERT_NE(fx, nullptr);
    pg::Surface* rt = nullptr;
    pg::Texture* target = MakeTarget(kSize, kSize, pg::FMT_A8R8G8B8, &rt);
    dev->SetRenderTarget(0, rt);
    dev->SetVertexDeclaration(vd);
    // All four corners carry the same colour and bytes, so interpolation cannot alter the values
    // being checked.
    V quad[4] = {{-0.5f, -0.5f, 0.5f, 1, 0x80204060, {10, 20, 30, 40}},
                 {15.5f, -0.5f, 0.5f, 1, 0x80204060, {10, 20, 30, 40}},
                 {-0.5f, 15.5f, 0.5f, 1, 0x80204060, {10, 20, 30, 40}},
                 {15.5f, 15.5f, 0.5f, 1, 0x80204060, {10, 20, 30, 40}}};
    // The second draw covers the first, so no clear is needed between them. In that round byte 3
    // ends up in alpha, hence the expected alpha of 40.
    for (int which = 0; which < 2; ++which) {
        fx->SetInt(fx->GetParameterByName(nullptr, "g_Which"), which);
        Passes(fx, [&] { dev->DrawPrimitiveUP(pg::PT_TRIANGLESTRIP, 2, quad, sizeof(V)); });
        // The colour comes back as it went in; UBYTE4 gives the plain numbers (x = byte 0 = red).
        EXPECT_EQ(ReadColors(rt)[5 * kSize + 5], which == 0 ? 0x80204060u : pg::ColorARGB(40, 10, 20, 30));
    }
    fx->Release();
    vd->Release();
    rt->Release();
    target->Release();
}

TEST_F(Conventions, ClipSpaceTopIsRowZero) {
    pg::Surface* rt = nullptr;
    pg::Texture* target = MakeTarget(kSize, kSize, pg::FMT_A8R8G8B8, &rt);
    // The position goes to gl_Position without pg_FromScreen, so the result depends on clip space
    // alone.
    const char* src = R"(
#ifdef VERTEX_SHADER
layout(location = ATTR_POSITION) in vec3 inPos;
void VS() { gl_Position = vec4(inPos, 1.0); }
#else
void PS() { COLOR0 = vec4(1.0); }
#endif
technique T { pass P { VertexShader = VS; PixelShader = PS; ZEnable = false; CullMode = None; } }
)";
    pg::Effect* fx = MakeEffect(src);
    ASSERT_NE(fx, nullptr);
    static const pm::VertexElement decl[] = {{0, 0, pm::DECLTYPE_FLOAT3, 0, pm::DECLUSAGE_POSITION, 0}, pm::kDeclEnd};
    pg::VertexDeclaration* vd = nullptr;
    dev->CreateVertexDeclaration(decl, &vd);
    dev->SetRenderTarget(0, rt);
    dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0, 1, 0);
    dev->SetVertexDeclaration(vd);
    // The upper half of clip space (y > 0).
    float v[] = {-1, 1, 0.5f, 1, 1, 0.5f, -1, 0, 0.5f, 1, 0, 0.5f};
    // The stride of 12 is three floats per vertex, matching the single FLOAT3 element.
    Passes(fx, [&] { dev->DrawPrimitiveUP(pg::PT_TRIANGLESTRIP, 2, v, 12); });
    std::vector<uint32_t> px = ReadColors(rt);
    // In the 16-row target the centre of row 1 is at clip y = 1 - 1.5 / 8 = 0.8125, inside the
    // quad, and row 14 is at -0.8125, where the cleared 0 must remain. A vertical flip would swap
    // the two.
    EXPECT_EQ(px[1 * kSize + 3], 0xFFFFFFFFu);
    EXPECT_EQ(px[14 * kSize + 3], 0u);
    fx->Release();
    vd->Release();
    rt->Release();
    target->Release();
}

}  // namespace
