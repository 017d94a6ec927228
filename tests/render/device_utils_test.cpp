/*
 * Checks angle wrapping and yaw-pitch conversion with hand-worked numbers, the vertex layout
 * tables by length, size and shared prefix, and the quad helpers by the pixels they fill. The quad
 * tests use a fixture that makes the vertex declarations and a small effect; Target binds a
 * cleared texture, Draw runs a quad helper inside the effect's pass and Pixels reads the result
 * back. Target has to come before Draw and Pixels, which work on the surface it binds.
 */
#include "render/device_utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/gfx/device.h"
#include "platform/gfx/effect.h"
#include "tests/support/gl_suite.h"

namespace {

using gravik::AddYawPitchWrapped;
using gravik::VectorToYawPitchDistance;
using gravik::YawPitchDistanceToVector;

TEST(Angles, WrapAndConversions) {
    pm::Vec2 a(3.0f, 0.0f);
    // The yaw 3.0 + 0.5 = 3.5 passes pi, so a full turn comes off: 3.5 - 6.283 = -2.783. The pitch
    // stays inside the range and is a plain sum.
    AddYawPitchWrapped(a, 0.5f, -0.25f);
    EXPECT_NEAR(a.x, -2.783f, 1e-3f);
    EXPECT_NEAR(a.y, -0.25f, 1e-6f);
    a = pm::Vec2(-3.0f, 3.1f);
    // Both components leave the range here, at opposite ends: the yaw -3.5 gains a turn and
    // becomes 2.783, the pitch 3.2 loses one and becomes -3.083. Pitch is wrapped like yaw, not
    // clamped at a quarter turn.
    AddYawPitchWrapped(a, -0.5f, 0.1f);
    EXPECT_NEAR(a.x, 2.783f, 1e-3f);
    EXPECT_NEAR(a.y, 3.2f - 2 * 3.1415927f, 1e-5f);

    // Yaw turns from +z towards +x, so (1, 0, 0) gives pi / 2. A vertical vector has no heading of
    // its own; the table pins its yaw to pi for straight up and 0 for straight down.
    struct Case {
        pm::Vec3 v;
        float yaw, pitch, distance;
    } cases[] = {
        {{0, 5, 0}, pm::kPi, pm::kPi / 2, 5},
        {{0, 0, 2}, 0, 0, 2},
        {{0, -3, 0}, 0, -pm::kPi / 2, 3},
        {{1, 0, 0}, pm::kPi / 2, 0, 1},
        {{0, 0, 0}, 0, 0, 0},  // no direction: all zeros
    };
    for (const Case& c : cases) {
        pm::Vec3 r = VectorToYawPitchDistance(c.v);
        EXPECT_NEAR(r.x, c.yaw, 1e-5f) << c.v.x << " " << c.v.y << " " << c.v.z;
        EXPECT_NEAR(r.y, c.pitch, 1e-5f);
        EXPECT_NEAR(r.z, c.distance, 1e-5f);
    }
    pm::Vec3 v = YawPitchDistanceToVector(0, 0, 2);
    EXPECT_NEAR(v.x, 0, 1e-6f);
    EXPECT_NEAR(v.y, 0, 1e-6f);
    EXPECT_NEAR(v.z, 2, 1e-6f);
    // The two conversions undo each other.
    pm::Vec3 back = VectorToYawPitchDistance(YawPitchDistanceToVector(0.7f, 0.4f, 3.0f));
    EXPECT_NEAR(back.x, 0.7f, 1e-5f);
    EXPECT_NEAR(back.y, 0.4f, 1e-5f);
    EXPECT_NEAR(back.z, 3.0f, 1e-5f);
}

TEST(VertexDeclarations, TablesAndSizes) {
    // The length counts elements without the end marker, and the size is the bytes of one vertex
    // in stream 0.
    struct Case {
        const pm::VertexElement* table;
        uint32_t length, size;
    } cases[] = {
        {gravik::VERTEX_DECL_P12, 1, 12},    {gravik::VERTEX_DECL_PC16, 2, 16},   {gravik::VERTEX_DECL_MESH28, 4, 28},
        {gravik::VERTEX_DECL_MESH32, 5, 32}, {gravik::VERTEX_DECL_MESH36, 6, 36}, {gravik::VERTEX_DECL_MESH40, 7, 40},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pm::GetDeclLength(c.table), c.length);
        EXPECT_EQ(pm::GetDeclVertexSize(c.table, 0), c.size);
    }
    // The longer mesh layouts start with the 28-byte one.
    for (const pm::VertexElement* t : {gravik::VERTEX_DECL_MESH32, gravik::VERTEX_DECL_MESH36, gravik::VERTEX_DECL_MESH40})
        EXPECT_EQ(memcmp(t, gravik::VERTEX_DECL_MESH28, 4 * sizeof(pm::VertexElement)), 0);
    // Six elements stop short of the end marker of MESH36, in whose place MESH40 has its seventh
    // element.
    EXPECT_EQ(memcmp(gravik::VERTEX_DECL_MESH40, gravik::VERTEX_DECL_MESH36, 6 * sizeof(pm::VertexElement)), 0);
}

// One effect serves both kinds of quad: g_Clip passes positions through unchanged, otherwise
// pg_FromScreen converts them from pixels. With g_Textured off the pixel is the vertex colour, so
// coverage can be read straight from the target. Culling stays on, so a quad wound the wrong way
// draws nothing and fails its test.
const char* kQuadEffect = R"(
uniform sampler2D g_Tex;
uniform bool g_Clip;
uniform bool g_Textured;
#ifdef VERTEX_SHADER
layout(location = ATTR_POSITION) in vec4 inPos;
layout(location = ATTR_COLOR0) in vec4 inColor;
layout(location = ATTR_TEXCOORD0) in vec2 inTex;
out vec4 vColor;
out vec2 vTex;
void VS() { gl_Position = g_Clip ? inPos : pg_FromScreen(inPos); vColor = inColor; vTex = inTex; }
#else
in vec4 vColor;
in vec2 vTex;
void PS() { COLOR0 = g_Textured ? texture(g_Tex, vTex) : vColor; }
#endif
technique T { pass P { VertexShader = VS; PixelShader = PS; ZEnable = false; CullMode = CCW; } }
)";

// Owns the effect, the target texture and its surface for one test. The pointers start null so
// that TearDown can run after a SetUp that stopped halfway.
class Quads : public qmtest::GlSuite<> {
protected:
    static void SetUpTestSuite() { CreateContext(16, 16); }
    void SetUp() override {
        GlSuite::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so its failure has
        // to be checked here before dev is used.
        ASSERT_FALSE(HasFatalFailure());
        gravik::CreateVertexDeclarations(dev);
        fx = qmtest::MakeEffect(dev, kQuadEffect);
        ASSERT_NE(fx, nullptr);
    }
    void TearDown() override {
        if (rt) rt->Release();
        if (target) target->Release();
        if (fx) fx->Release();
        // A test may have released the declarations already, as DeclarationsAreMadeAndReleased
        // does, so this call has to stand being the second one.
        gravik::ReleaseVertexDeclarations();
        GlSuite::TearDown();
    }
    // Clearing to 0 makes an untouched pixel read as exactly 0, alpha included. Call it once per
    // test: a second call would overwrite the two pointers that TearDown releases.
    void Target(uint32_t w, uint32_t h) {
        ASSERT_EQ(dev->CreateTexture(w, h, 1, pg::USAGE_RENDERTARGET, pg::FMT_A8R8G8B8, pg::POOL_DEFAULT, &target), pg::kOk);
        target->GetSurfaceLevel(0, &rt);
        dev->SetRenderTarget(0, rt);
        dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0, 1, 0);
        width = w;
    }
    // Runs f inside pass 0, the one pass of the technique. The flags are set before the pass
    // begins, so the draws in f see them.
    template <class F>
    void Draw(F f, bool clip = false, bool textured = false) {
        fx->SetBool(fx->GetParameterByName(nullptr, "g_Clip"), clip);
        fx->SetBool(fx->GetParameterByName(nullptr, "g_Textured"), textured);
        uint32_t n = 0;
        fx->Begin(&n, 0);
        fx->BeginPass(0);
        f();
        fx->EndPass();
        fx->End();
    }
    // Pixels come row by row from the top, so (x, y) is at y * width + x, as 0xAARRGGBB.
    std::vector<uint32_t> Pixels() { return qmtest::ReadTarget(dev, rt); }
    pg::Effect* fx = nullptr;
    pg::Texture* target = nullptr;
    pg::Surface* rt = nullptr;
    uint32_t width = 0;
};

TEST_F(Quads, FullScreenQuadMapsTexelsToPixels) {
    pg::Texture* tex = nullptr;
    ASSERT_EQ(dev->CreateTexture(8, 8, 1, 0, pg::FMT_A8R8G8B8, pg::POOL_MANAGED, &tex), pg::kOk);
    pg::LockedRect lr;
    tex->LockRect(0, &lr, nullptr, 0);
    // Each texel gets its own colour: texel 10 is 0xFF1E000A, and the largest red, 63 * 3 = 189,
    // still fits a byte. Writing 64 texels in one run relies on rows of 8 x 4 bytes without
    // padding.
    for (uint32_t i = 0; i < 64; ++i) static_cast<uint32_t*>(lr.bits)[i] = 0xFF000000u | (i * 3) << 16 | i;
    tex->UnlockRect(0);
    Target(8, 8);
    fx->SetTexture(fx->GetParameterByName(nullptr, "g_Tex"), tex);
    // Linear filtering makes the test strict. A sample at a texel's centre returns that texel
    // unchanged, while a shift of half a texel would blend it with a neighbour of another colour.
    dev->SetSamplerState(0, pg::SAMP_MINFILTER, pg::TEXF_LINEAR);
    dev->SetSamplerState(0, pg::SAMP_MAGFILTER, pg::TEXF_LINEAR);
    Draw([] { gravik::DrawFullScreenQuad(pm::Vec2(0, 0), pm::Vec2(1, 1)); }, false, true);
    std::vector<uint32_t> px = Pixels();
    for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(px[i], 0xFF000000u | (i * 3) << 16 | i) << i;
    tex->Release();
}

TEST_F(Quads, QuadsCoverWhatTheyShould) {
    Target(16, 16);
    // Render-target and clip-space quads cover every pixel, corners included.
    Draw([] { gravik::DrawRenderTargetQuad(); });
    std::vector<uint32_t> px = Pixels();
    EXPECT_EQ(px[0], 0xFFFFFFFFu);
    EXPECT_EQ(px[255], 0xFFFFFFFFu);
    dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0, 1, 0);
    Draw([] { gravik::DrawClipSpaceQuad(); }, true);
    px = Pixels();
    EXPECT_EQ(px[0], 0xFFFFFFFFu);
    EXPECT_EQ(px[255], 0xFFFFFFFFu);
    // A 4x2 quad turned a quarter about (8, 8): 2 wide and 4 high.
    dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0, 1, 0);
    // Turned, the quad covers x 7 to 8 and y 6 to 9. Left unturned it would cover x 6 to 9 and y 7
    // to 8, so the probes at (6, 7) and (9, 7) would be white and (7, 6) empty.
    Draw([] { gravik::DrawRotatedScreenQuad(pm::Vec2(4, 2), pm::Vec2(1, 1), pm::Vec2(8, 8), pm::kPi / 2, pm::Vec2(0, 0), pm::Vec2(1, 1)); });
    px = Pixels();
    EXPECT_EQ(px[6 * 16 + 7], 0xFFFFFFFFu);
    EXPECT_EQ(px[9 * 16 + 8], 0xFFFFFFFFu);
    EXPECT_EQ(px[7 * 16 + 6], 0u);
    EXPECT_EQ(px[7 * 16 + 9], 0u);
    EXPECT_EQ(px[10 * 16 + 8], 0u);
    // The highlight is white with alpha 0x60 between its two corners.
    dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0, 1, 0);
    // The second corner is exclusive: from (2, 3) to (5, 4) the quad fills x 2 to 4 on row 3
    // alone.
    Draw([] { gravik::DrawHighlightQuad(pm::Vec2(2, 3), pm::Vec2(5, 4)); });
    px = Pixels();
    EXPECT_EQ(px[3 * 16 + 2], 0x60FFFFFFu);
    EXPECT_EQ(px[3 * 16 + 4], 0x60FFFFFFu);
    EXPECT_EQ(px[3 * 16 + 5], 0u);
    EXPECT_EQ(px[4 * 16 + 2], 0u);
    // A screen quad between two points.
    dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0, 1, 0);
    // Again the far corner is exclusive: columns 10 and 11, rows 10 to 15, which ends at the
    // target's last row.
    Draw([] { gravik::DrawScreenQuad(pm::Vec2(10, 10), pm::Vec2(12, 16), pm::Vec2(0, 0), pm::Vec2(1, 1)); });
    px = Pixels();
    EXPECT_EQ(px[10 * 16 + 10], 0xFFFFFFFFu);
    EXPECT_EQ(px[15 * 16 + 11], 0xFFFFFFFFu);
    EXPECT_EQ(px[9 * 16 + 10], 0u);
    EXPECT_EQ(px[10 * 16 + 12], 0u);
}

TEST_F(Quads, DeclarationsAreMadeAndReleased) {
    for (pg::VertexDeclaration* d : {gravik::g_VertexDeclP12, gravik::g_VertexDeclPC16, gravik::g_VertexDeclMesh28,
                                     gravik::g_VertexDeclMesh32, gravik::g_VertexDeclMesh36, gravik::g_VertexDeclMesh40})
        ASSERT_NE(d, nullptr);
    pm::VertexElement got[8];
    uint32_t count = 0;
    gravik::g_VertexDeclMesh36->GetDeclaration(got, &count);
    // Six elements and the end marker, which GetDeclaration counts and GetDeclLength does not.
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(memcmp(got, gravik::VERTEX_DECL_MESH36, sizeof(got[0]) * 7), 0);
    gravik::ReleaseVertexDeclarations();
    EXPECT_EQ(gravik::g_VertexDeclMesh36, nullptr);
}

}  // namespace
