// Drawing: buffers with instancing, queries, and the render states.
#include "tests/gfx/gfx_fixture.h"
#include "tests/support/stderr_capture.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

using namespace gfxtest;

namespace {

class Draw : public GfxTest {
protected:
    void SetUp() override {
        GfxTest::SetUp();
        rtTex = MakeTarget(kSize, kSize, pg::FMT_A8R8G8B8, &rt);
        dev->SetRenderTarget(0, rt);
        dev->Clear(0, nullptr, pg::CLEAR_TARGET | pg::CLEAR_ZBUFFER | pg::CLEAR_STENCIL, 0, 1, 0);
    }
    void TearDown() override {
        if (rt) rt->Release();
        if (rtTex) rtTex->Release();
        GfxTest::TearDown();
    }
    uint32_t At(int x, int y) { return ReadColors(rt)[size_t(y) * kSize + size_t(x)]; }
    pg::Surface* rt = nullptr;
    pg::Texture* rtTex = nullptr;
};

TEST_F(Draw, InstancingWithBaseVertexAndBaseInstance) {
    // Stream 0: a unit quad (pixel offsets), stored after 4 unused vertices.
    struct QuadVertex { float x, y; };
    struct Instance { float x, y; uint32_t color; };
    pg::VertexBuffer *vb = nullptr, *ib = nullptr;
    pg::IndexBuffer* indices = nullptr;
    ASSERT_EQ(dev->CreateVertexBuffer(8 * sizeof(QuadVertex), 0, pg::POOL_MANAGED, &vb), pg::kOk);
    ASSERT_EQ(dev->CreateVertexBuffer(4 * sizeof(Instance), 0, pg::POOL_MANAGED, &ib), pg::kOk);
    ASSERT_EQ(dev->CreateIndexBuffer(6 * 2, 0, pg::FMT_INDEX16, pg::POOL_MANAGED, &indices), pg::kOk);
    void* p = nullptr;
    vb->Lock(0, 0, &p, 0);
    QuadVertex q[8] = {{99, 99}, {99, 99}, {99, 99}, {99, 99}, {0, 0}, {4, 0}, {0, 4}, {4, 4}};
    memcpy(p, q, sizeof(q));
    vb->Unlock();
    ib->Lock(0, 0, &p, 0);
    Instance inst[4] = {{0, 0, 0xFFFF0000}, {4, 0, 0xFF00FF00}, {8, 0, 0xFF0000FF}, {12, 0, 0xFFFFFFFF}};
    memcpy(p, inst, sizeof(inst));
    ib->Unlock();
    indices->Lock(0, 0, &p, 0);
    uint16_t idx[6] = {0, 1, 2, 2, 1, 3};
    memcpy(p, idx, sizeof(idx));
    indices->Unlock();
    static const pm::VertexElement decl[] = {{0, 0, pm::DECLTYPE_FLOAT2, 0, pm::DECLUSAGE_POSITION, 0},
                                             {1, 0, pm::DECLTYPE_FLOAT2, 0, pm::DECLUSAGE_TEXCOORD, 1},
                                             {1, 8, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_COLOR, 0},
                                             pm::kDeclEnd};
    pg::VertexDeclaration* vd = nullptr;
    ASSERT_EQ(dev->CreateVertexDeclaration(decl, &vd), pg::kOk);
    const char* src = R"(
#ifdef VERTEX_SHADER
layout(location = ATTR_POSITION) in vec2 inPos;
layout(location = ATTR_TEXCOORD1) in vec2 inOffset;
layout(location = ATTR_COLOR0) in vec4 inColor;
out vec4 vColor;
void VS() { gl_Position = pg_FromScreen(vec4(inPos + inOffset - 0.5, 0.5, 1.0)); vColor = inColor; }
#else
in vec4 vColor;
void PS() { COLOR0 = vColor; }
#endif
technique T { pass P { VertexShader = VS; PixelShader = PS; ZEnable = false; CullMode = None; } }
)";
    pg::Effect* fx = MakeEffect(src);
    ASSERT_NE(fx, nullptr);
    dev->SetVertexDeclaration(vd);
    dev->SetStreamSource(0, vb, 0, sizeof(QuadVertex));
    dev->SetStreamSource(1, ib, 0, sizeof(Instance));
    dev->SetIndices(indices);
    dev->SetStreamSourceFreq(0, pg::STREAMSOURCE_INDEXEDDATA | 2);
    dev->SetStreamSourceFreq(1, pg::STREAMSOURCE_INSTANCEDATA | 1);
    dev->SetBaseInstance(1);
    Passes(fx, [&] { EXPECT_EQ(dev->DrawIndexedPrimitive(pg::PT_TRIANGLELIST, 4, 0, 4, 0, 2), pg::kOk); });
    dev->SetBaseInstance(0);
    dev->SetStreamSourceFreq(0, 1);
    dev->SetStreamSourceFreq(1, 1);
    // Instances 1 and 2 only: green at x 4..7, blue at x 8..11.
    std::vector<uint32_t> px = ReadColors(rt);
    EXPECT_EQ(px[1 * kSize + 1], 0u);
    EXPECT_EQ(px[1 * kSize + 5], 0xFF00FF00u);
    EXPECT_EQ(px[3 * kSize + 10], 0xFF0000FFu);
    EXPECT_EQ(px[1 * kSize + 13], 0u);
    EXPECT_EQ(px[5 * kSize + 5], 0u);
    fx->Release();
    vd->Release();
    vb->Release();
    ib->Release();
    indices->Release();
}

// The driver holds a buffer's contents: a buffer the frame does not lock
// again gives its CPU copy back at the unlock (every mesh and plant buffer
// once kept one its own size), and what was written reads back whole, a
// later partial lock included.
TEST_F(Draw, OnlyADynamicBufferKeepsItsLockCopy) {
    constexpr uint32_t kWords = 4096;
    std::vector<uint32_t> words(kWords);
    for (uint32_t i = 0; i < kWords; ++i) words[i] = i * 2654435761u;
    for (const uint32_t usage : {0u, uint32_t(pg::USAGE_WRITEONLY), uint32_t(pg::USAGE_DYNAMIC | pg::USAGE_WRITEONLY)}) {
        SCOPED_TRACE(usage);
        const bool dynamic = usage & pg::USAGE_DYNAMIC;
        const pg::Pool pool = dynamic ? pg::POOL_DEFAULT : pg::POOL_MANAGED;
        pg::VertexBuffer* vb = nullptr;
        pg::IndexBuffer* ib = nullptr;
        ASSERT_EQ(dev->CreateVertexBuffer(kWords * 4, usage, pool, &vb), pg::kOk);
        ASSERT_EQ(dev->CreateIndexBuffer(kWords * 4, usage, pg::FMT_INDEX32, pool, &ib), pg::kOk);
        auto check = [&](auto* b) {
            void* p = nullptr;
            ASSERT_EQ(b->Lock(0, 0, &p, 0), pg::kOk);
            memcpy(p, words.data(), kWords * 4);
            ASSERT_EQ(b->Unlock(), pg::kOk);
            EXPECT_EQ(b->m_lockData.capacity() != 0, dynamic);
            ASSERT_EQ(b->Lock(64, 8, &p, 0), pg::kOk);
            static_cast<uint32_t*>(p)[1] = words[17] = 7;
            ASSERT_EQ(b->Unlock(), pg::kOk);
            if (!dynamic) {
                EXPECT_EQ(b->m_lockData.capacity(), 0u);
            }
            ASSERT_EQ(b->Lock(0, 0, &p, pg::LOCK_READONLY), pg::kOk);
            EXPECT_EQ(memcmp(p, words.data(), kWords * 4), 0);
            ASSERT_EQ(b->Unlock(), pg::kOk);
            words[17] = 17 * 2654435761u;
        };
        check(vb);
        check(ib);
        vb->Release();
        ib->Release();
    }
}

TEST_F(Draw, OcclusionQueriesCountSamplesAndNeverNest) {
    pg::Effect* fx = MakeEffect(ScreenEffect("COLOR0 = vColor;"));
    ASSERT_NE(fx, nullptr);
    pg::Query *a = nullptr, *b = nullptr;
    ASSERT_EQ(dev->CreateQuery(pg::QUERY_OCCLUSION, &a), pg::kOk);
    ASSERT_EQ(dev->CreateQuery(pg::QUERY_OCCLUSION, &b), pg::kOk);
    uint32_t count = 0;
    EXPECT_EQ(a->GetData(&count, 4, 0), pg::kInvalidCall);  // never issued
    Passes(fx, [&] {
        a->Issue(pg::ISSUE_BEGIN);
        DrawQuad(-0.5f, -0.5f, 3.5f, 3.5f);  // 16 pixels
        // A second query while the first runs ends the first.
        b->Issue(pg::ISSUE_BEGIN);
        DrawQuad(-0.5f, -0.5f, 1.5f, 2.5f);  // 6 pixels
        a->Issue(pg::ISSUE_END);              // already ended: nothing happens
        b->Issue(pg::ISSUE_END);
    });
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    uint32_t ca = 0, cb = 0;
    while (a->GetData(&ca, 4, pg::GETDATA_FLUSH) == pg::kFalse) {}
    while (b->GetData(&cb, 4, pg::GETDATA_FLUSH) == pg::kFalse) {}
    EXPECT_EQ(ca, 16u);
    EXPECT_EQ(cb, 6u);
    a->Release();
    b->Release();
    fx->Release();
}

// Behind the intro the warm-up draws in time slices: in one, a setup the
// driver has built is left out, the first new one draws, and once the
// slice's time is up the next new one waits for a later slice.
TEST_F(Draw, AWarmUpSliceDrawsOnlyNewSetupsAndLeavesTheRestOnceItsTimeIsUp) {
    pg::Effect* known = MakeEffect(ScreenEffect("COLOR0 = vColor;"));
    pg::Effect* first = MakeEffect(ScreenEffect("COLOR0 = vColor.bgra;"));
    pg::Effect* later = MakeEffect(ScreenEffect("COLOR0 = vColor.grba;"));
    ASSERT_TRUE(known && first && later);
    const uint32_t red = 0xFFFF0000;
    Passes(known, [&] { DrawQuad(-0.5f, -0.5f, 0.5f, 0.5f, 0.5f, red); });
    const uint32_t setups = dev->DrawSetupCount();
    pg::OpenBuildSlice(0);  // up as soon as it has built one thing
    EXPECT_TRUE(pg::InBuildSlice());
    Passes(known, [&] { DrawQuad(1.5f, -0.5f, 2.5f, 0.5f, 0.5f, red); });
    Passes(first, [&] { DrawQuad(3.5f, -0.5f, 4.5f, 0.5f, 0.5f, red); });
    Passes(later, [&] { DrawQuad(5.5f, -0.5f, 6.5f, 0.5f, 0.5f, red); });
    const pg::BuildSliceCounts counts = pg::GetBuildSliceCounts();
    pg::CloseBuildSlice();
    EXPECT_FALSE(pg::InBuildSlice());
    EXPECT_EQ(counts.built, 1u);
    EXPECT_EQ(counts.deferred, 1u);
    EXPECT_TRUE(counts.expired);
    EXPECT_EQ(dev->DrawSetupCount(), setups + 1);
    EXPECT_EQ(At(0, 0), red);
    EXPECT_EQ(At(2, 0), 0u) << "a built setup is not drawn again in a slice";
    EXPECT_EQ(At(4, 0), 0xFF0000FFu) << "the slice's first new setup draws";
    EXPECT_EQ(At(6, 0), 0u) << "a new setup after the slice's time waits";
    // Outside a slice everything draws.
    Passes(later, [&] { DrawQuad(5.5f, -0.5f, 6.5f, 0.5f, 0.5f, red); });
    EXPECT_EQ(At(6, 0), 0xFF00FF00u);
    EXPECT_EQ(dev->DrawSetupCount(), setups + 2);
    EXPECT_TRUE(pg::MayBuild());
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    for (pg::Effect* fx : {known, first, later}) fx->Release();
}

// Where helper processes share the warm-up out, each draws its own share of
// the new setups and leaves the rest: the shares split them with nothing
// twice and nothing left, and the split goes by the effects' text, so a
// process that made its programs in another order (other GL names) draws
// the same share.
TEST_F(Draw, WarmUpSharesSplitTheNewSetupsAlikeInEveryProcess) {
    constexpr int kEffects = 12, kShares = 3;
    struct Unshare {
        ~Unshare() { pg::SetBuildShare(0, 1); }
    } unshare;
    auto make = [&](std::vector<pg::Effect*>& out, bool reversed) {
        out.assign(kEffects, nullptr);
        for (int k = 0; k < kEffects; ++k) {
            const int i = reversed ? kEffects - 1 - k : k;
            out[size_t(i)] = MakeEffect(ScreenEffect(("COLOR0 = vec4(vColor.rgb * " + std::to_string(i + 1) +
                                                      ".0 / 16.0, 1.0);")
                                                         .c_str()));
            ASSERT_NE(out[size_t(i)], nullptr);
        }
    };
    // Which of the effects drew into row y, as a bit set.
    auto drawRow = [&](const std::vector<pg::Effect*>& fxs, int y, uint32_t shareBits, uint32_t count,
                       pg::BuildSliceCounts* counts) {
        pg::SetBuildShares(shareBits, count);
        pg::OpenBuildSlice(1000);
        for (int i = 0; i < kEffects; ++i)
            Passes(fxs[size_t(i)], [&] { DrawQuad(i - 0.5f, y - 0.5f, i + 0.5f, y + 0.5f, 0.5f, 0xFFFFFFFF); });
        *counts = pg::GetBuildSliceCounts();
        pg::CloseBuildSlice();
        uint32_t drew = 0;
        for (int i = 0; i < kEffects; ++i)
            if (At(i, y)) drew |= 1u << i;
        return drew;
    };
    std::vector<pg::Effect*> fxs;
    make(fxs, false);
    uint32_t all = 0;
    uint32_t shares[kShares] = {};
    for (uint32_t s = 0; s < kShares; ++s) {
        pg::BuildSliceCounts counts;
        shares[s] = drawRow(fxs, int(s), 1u << s, kShares, &counts);
        EXPECT_NE(shares[s], 0u) << "share " << s << " drew nothing";
        EXPECT_EQ(shares[s] & all, 0u) << "share " << s << " drew what another drew";
        EXPECT_EQ(counts.others, uint32_t(kEffects - std::popcount(shares[s])));
        EXPECT_EQ(counts.deferred, 0u);
        all |= shares[s];
    }
    EXPECT_EQ(all, (1u << kEffects) - 1) << "a setup was left to no share";

    // The same effects made again, last first, after another: their programs
    // have other names, and share 0 still draws the same ones.
    pg::Effect* other = MakeEffect(ScreenEffect("COLOR0 = vColor.gbra;"));
    std::vector<pg::Effect*> again;
    make(again, true);
    pg::BuildSliceCounts counts;
    EXPECT_EQ(drawRow(again, kShares, 1u << 0, kShares, &counts), shares[0]);
    // Without a share the slice draws everything new.
    EXPECT_EQ(drawRow(again, kShares + 1, 1u << 0, 1, &counts), (1u << kEffects) - 1 - shares[0]);
    EXPECT_EQ(counts.others, 0u);
    // A process taking finished shares draws those and leaves the others;
    // taking none, it draws nothing.
    std::vector<pg::Effect*> taken;
    make(taken, false);
    EXPECT_EQ(drawRow(taken, kShares + 2, 0, kShares, &counts), 0u);
    EXPECT_EQ(counts.others, uint32_t(kEffects));
    EXPECT_EQ(drawRow(taken, kShares + 3, 1u << 1 | 1u << 2, kShares, &counts), shares[1] | shares[2]);
    EXPECT_EQ(counts.others, uint32_t(std::popcount(shares[0])));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    for (pg::Effect* fx : fxs) fx->Release();
    for (pg::Effect* fx : again) fx->Release();
    for (pg::Effect* fx : taken) fx->Release();
    if (other) other->Release();
}

// The rasteriser builds other code for draws under an occlusion query.
TEST_F(Draw, ADrawUnderAnOcclusionQueryIsANewSetup) {
    pg::Effect* fx = MakeEffect(ScreenEffect("COLOR0 = vColor;"));
    ASSERT_NE(fx, nullptr);
    pg::Query* query = nullptr;
    ASSERT_EQ(dev->CreateQuery(pg::QUERY_OCCLUSION, &query), pg::kOk);
    Passes(fx, [&] { DrawQuad(-0.5f, -0.5f, 1.5f, 1.5f); });
    const uint32_t setups = dev->DrawSetupCount();
    Passes(fx, [&] { DrawQuad(-0.5f, -0.5f, 1.5f, 1.5f); });
    EXPECT_EQ(dev->DrawSetupCount(), setups);
    Passes(fx, [&] {
        query->Issue(pg::ISSUE_BEGIN);
        DrawQuad(-0.5f, -0.5f, 1.5f, 1.5f);
        query->Issue(pg::ISSUE_END);
    });
    EXPECT_EQ(dev->DrawSetupCount(), setups + 1);
    uint32_t count = 0;
    while (query->GetData(&count, 4, pg::GETDATA_FLUSH) == pg::kFalse) {}
    EXPECT_EQ(count, 4u);
    query->Release();
    fx->Release();
}

TEST_F(Draw, BlendStates) {
    // Destination cleared to (r 0x40, g 0x80, b 0xC0, a 0x80); source colour below.
    const uint32_t src = pg::ColorARGB(0x40, 0xFF, 0x00, 0x80);
    struct Case {
        const char* name;
        uint32_t srcBlend, dstBlend, op;
        uint32_t expected;
    } cases[] = {
        {"opaque", pg::BLEND_ONE, pg::BLEND_ZERO, pg::BLENDOP_ADD, src},
        {"alpha", pg::BLEND_SRCALPHA, pg::BLEND_INVSRCALPHA, pg::BLENDOP_ADD, pg::ColorARGB(0x70, 0x70, 0x60, 0xB0)},
        {"additive", pg::BLEND_ONE, pg::BLEND_ONE, pg::BLENDOP_ADD, pg::ColorARGB(0xC0, 0xFF, 0x80, 0xFF)},
        {"both alpha", pg::BLEND_BOTHSRCALPHA, pg::BLEND_ZERO, pg::BLENDOP_ADD, pg::ColorARGB(0x70, 0x70, 0x60, 0xB0)},
        {"multiply", pg::BLEND_DESTCOLOR, pg::BLEND_ZERO, pg::BLENDOP_ADD, pg::ColorARGB(0x20, 0x40, 0x00, 0x60)},
        {"reverse subtract", pg::BLEND_ONE, pg::BLEND_ONE, pg::BLENDOP_REVSUBTRACT, pg::ColorARGB(0x40, 0x00, 0x80, 0x40)},
        {"max", pg::BLEND_ONE, pg::BLEND_ONE, pg::BLENDOP_MAX, pg::ColorARGB(0x80, 0xFF, 0x80, 0xC0)},
    };
    pg::Effect* fx = MakeEffect(ScreenEffect("COLOR0 = vColor;"));
    ASSERT_NE(fx, nullptr);
    for (const Case& c : cases) {
        dev->Clear(0, nullptr, pg::CLEAR_TARGET, pg::ColorARGB(0x80, 0x40, 0x80, 0xC0), 1, 0);
        uint32_t n = 0;
        fx->Begin(&n, 0);
        fx->BeginPass(0);
        dev->SetRenderState(pg::RS_ALPHABLENDENABLE, 1);
        dev->SetRenderState(pg::RS_SRCBLEND, c.srcBlend);
        dev->SetRenderState(pg::RS_DESTBLEND, c.dstBlend);
        dev->SetRenderState(pg::RS_BLENDOP, c.op);
        DrawQuad(-0.5f, -0.5f, 3.5f, 3.5f, 0.5f, src);
        fx->EndPass();
        fx->End();
        uint32_t got = At(1, 1);
        for (int shift = 0; shift < 32; shift += 8)
            EXPECT_NEAR(int((got >> shift) & 0xFF), int((c.expected >> shift) & 0xFF), 1) << c.name << " shift " << shift;
    }
    dev->SetRenderState(pg::RS_ALPHABLENDENABLE, 0);
    fx->Release();
}

TEST_F(Draw, StencilMaskScissorClipPlanesAndAlphaTest) {
    pg::Effect* fx = MakeEffect(ScreenEffect("COLOR0 = vColor;"));
    ASSERT_NE(fx, nullptr);
    uint32_t n = 0;
    fx->Begin(&n, 0);
    fx->BeginPass(0);
    // Stencil: mark a 4x4 square with 1, then draw everywhere stencil == 1.
    dev->SetRenderState(pg::RS_STENCILENABLE, 1);
    dev->SetRenderState(pg::RS_STENCILFUNC, pg::CMP_ALWAYS);
    dev->SetRenderState(pg::RS_STENCILPASS, pg::STENCILOP_REPLACE);
    dev->SetRenderState(pg::RS_STENCILREF, 1);
    dev->SetRenderState(pg::RS_COLORWRITEENABLE, 0);
    DrawQuad(-0.5f, -0.5f, 3.5f, 3.5f);
    dev->SetRenderState(pg::RS_COLORWRITEENABLE, pg::COLORWRITE_RED | pg::COLORWRITE_ALPHA);
    dev->SetRenderState(pg::RS_STENCILFUNC, pg::CMP_EQUAL);
    dev->SetRenderState(pg::RS_STENCILPASS, pg::STENCILOP_KEEP);
    DrawQuad(-0.5f, -0.5f, 15.5f, 15.5f, 0.5f, 0xFFFFFFFF);
    dev->SetRenderState(pg::RS_STENCILENABLE, 0);
    dev->SetRenderState(pg::RS_COLORWRITEENABLE, 0xF);
    EXPECT_EQ(At(1, 1), 0xFFFF0000u);  // only red and alpha were written
    EXPECT_EQ(At(6, 1), 0u);

    // Scissor: a full-screen quad lands only inside the rectangle.
    dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0, 1, 0);
    dev->SetScissorRect({4, 8, 6, 10});
    dev->SetRenderState(pg::RS_SCISSORTESTENABLE, 1);
    DrawQuad(-0.5f, -0.5f, 15.5f, 15.5f);
    dev->SetRenderState(pg::RS_SCISSORTESTENABLE, 0);
    EXPECT_EQ(At(4, 8), 0xFFFFFFFFu);
    EXPECT_EQ(At(5, 9), 0xFFFFFFFFu);
    EXPECT_EQ(At(6, 9), 0u);
    EXPECT_EQ(At(4, 7), 0u);

    // Clip plane in clip space: keep x >= 0 (the right half).
    dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0, 1, 0);
    const float plane[4] = {1, 0, 0, 0};
    dev->SetClipPlane(0, plane);
    dev->SetRenderState(pg::RS_CLIPPLANEENABLE, 1);
    DrawQuad(-0.5f, -0.5f, 15.5f, 15.5f);
    dev->SetRenderState(pg::RS_CLIPPLANEENABLE, 0);
    EXPECT_EQ(At(3, 3), 0u);
    EXPECT_EQ(At(12, 3), 0xFFFFFFFFu);
    DrawQuad(-0.5f, -0.5f, 15.5f, 15.5f);  // a disabled plane clips nothing
    EXPECT_EQ(At(3, 3), 0xFFFFFFFFu);

    // Alpha test: alpha 0x60 fails "greater than 0x80" and passes "less".
    dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0, 1, 0);
    dev->SetRenderState(pg::RS_ALPHATESTENABLE, 1);
    dev->SetRenderState(pg::RS_ALPHAREF, 0x80);
    dev->SetRenderState(pg::RS_ALPHAFUNC, pg::CMP_GREATER);
    DrawQuad(-0.5f, -0.5f, 3.5f, 3.5f, 0.5f, 0x60FFFFFF);
    EXPECT_EQ(At(1, 1), 0u);
    dev->SetRenderState(pg::RS_ALPHAFUNC, pg::CMP_LESS);
    DrawQuad(-0.5f, -0.5f, 3.5f, 3.5f, 0.5f, 0x60FFFFFF);
    EXPECT_EQ(At(1, 1), 0x60FFFFFFu);
    dev->SetRenderState(pg::RS_ALPHATESTENABLE, 0);

    // sRGB write: linear 0.5 is stored as 188.
    dev->SetRenderState(pg::RS_SRGBWRITEENABLE, 1);
    DrawQuad(-0.5f, -0.5f, 3.5f, 3.5f, 0.5f, 0xFF808080);
    dev->SetRenderState(pg::RS_SRGBWRITEENABLE, 0);
    EXPECT_NEAR(int(At(1, 1) & 0xFF), 188, 1);

    // Viewport: a clear touches only the viewport.
    dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0, 1, 0);
    pg::Viewport vp;
    vp.x = 8;
    vp.y = 8;
    vp.width = 8;
    vp.height = 8;
    dev->SetViewport(vp);
    dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0xFF112233, 1, 0);
    EXPECT_EQ(At(7, 7), 0u);
    EXPECT_EQ(At(8, 8), 0xFF112233u);
    fx->EndPass();
    fx->End();
    fx->Release();
}

// The sRGB write against the exact curve, every level in each channel: a
// colour decoded from an sRGB texture comes back as the same level, a value
// a quarter level from one rounds to it, and one halfway between two lands
// on either.
TEST_F(Draw, TheSrgbWriteMatchesTheExactCurveAtEveryLevel) {
    // Column x holds level x in red, 255 - x in green and x + 85 in blue;
    // row y adds a quarter level per row, so row 0 sits on the levels.
    pg::Surface* strip = nullptr;
    pg::Texture* stripTex = MakeTarget(256, 4, pg::FMT_A8R8G8B8, &strip);
    ASSERT_NE(strip, nullptr);
    pg::Effect* fx = MakeEffect(ScreenEffect(R"(
    float x = floor(gl_FragCoord.x);
    vec3 e = min((mod(vec3(x, 255.0 - x, x + 85.0), 256.0) + floor(gl_FragCoord.y) * 0.25) / 255.0, vec3(1.0));
    COLOR0 = vec4(mix(e / 12.92, pow((e + 0.055) / 1.055, vec3(2.4)), step(0.04045, e)), 1.0);)"));
    ASSERT_NE(fx, nullptr);
    // The suite's depth buffer is smaller than the strip.
    pg::Surface* depth = nullptr;
    dev->GetDepthStencilSurface(&depth);
    dev->SetDepthStencilSurface(nullptr);
    dev->SetRenderTarget(0, strip);
    dev->SetRenderState(pg::RS_SRGBWRITEENABLE, 1);
    Passes(fx, [&] { DrawQuad(-0.5f, -0.5f, 255.5f, 3.5f); });
    dev->SetRenderState(pg::RS_SRGBWRITEENABLE, 0);
    dev->SetDepthStencilSurface(depth);
    if (depth) depth->Release();
    const std::vector<uint32_t> px = ReadColors(strip);
    int off = 0, worst = 0;  // off: quarter-level values that round away
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 256; ++x) {
            const int level[3] = {x, 255 - x, (x + 85) % 256};
            const uint32_t c = px[size_t(y) * 256 + size_t(x)];
            const int got[3] = {int(c >> 16 & 0xFF), int(c >> 8 & 0xFF), int(c & 0xFF)};
            for (int i = 0; i < 3; ++i) {
                const double exact = std::min(255.0, level[i] + y * 0.25);
                const int d = std::abs(got[i] - int(std::lround(exact)));
                if (y == 0) {
                    EXPECT_EQ(got[i], level[i]) << "channel " << i << " at level " << level[i];
                }
                off += d != 0 && y != 2;
                worst = std::max(worst, d);
            }
        }
    EXPECT_LE(worst, 1);
    EXPECT_EQ(off, 0) << off << " of " << 2 * 256 * 3 << " quarter-level values round away";
    fx->Release();
    strip->Release();
    stripTex->Release();
}

TEST_F(Draw, FixedFunctionFormatsAndReset) {
    ASSERT_EQ(dev->SetFVF(pg::FVF_XYZRHW | pg::FVF_DIFFUSE | pg::FVF_TEX1), pg::kOk);
    pg::VertexDeclaration* decl = nullptr;
    dev->GetVertexDeclaration(&decl);
    ASSERT_NE(decl, nullptr);
    pm::VertexElement e[8];
    uint32_t n = 0;
    decl->GetDeclaration(e, &n);
    ASSERT_EQ(n, 4u);
    EXPECT_EQ(e[0].usage, pm::DECLUSAGE_POSITIONT);
    EXPECT_EQ(e[1].offset, 16);
    EXPECT_EQ(e[1].type, pm::DECLTYPE_COLOR);
    EXPECT_EQ(e[2].offset, 20);
    EXPECT_EQ(e[2].usage, pm::DECLUSAGE_TEXCOORD);
    EXPECT_EQ(pm::GetDeclVertexSize(e, 0), 28u);
    decl->Release();
    {
        qmtest::LogCapture quiet;
        EXPECT_EQ(dev->SetFVF(pg::FVF_XYZ | pg::FVF_XYZRHW), pg::kInvalidCall);
    }
    // A resize: the back buffer and viewport take the new size.
    pg::DeviceParams p = dev->GetParams();
    p.width = 8;
    p.height = 6;
    ASSERT_EQ(dev->Reset(p), pg::kOk);
    pg::Surface* back = nullptr;
    dev->GetBackBuffer(&back);
    pg::SurfaceDesc d;
    back->GetDesc(&d);
    EXPECT_EQ(d.width, 8u);
    EXPECT_EQ(d.height, 6u);
    back->Release();
    pg::Viewport vp;
    dev->GetViewport(&vp);
    EXPECT_EQ(vp.height, 6u);
}

TEST_F(Draw, StateBlocksCaptureRecordAndApply) {
    dev->SetRenderState(pg::RS_CULLMODE, pg::CULL_CW);
    dev->SetSamplerState(2, pg::SAMP_ADDRESSU, pg::TADDRESS_CLAMP);
    pg::StateBlock* all = nullptr;
    ASSERT_EQ(dev->CreateStateBlock(pg::SBT_ALL, &all), pg::kOk);
    dev->SetRenderState(pg::RS_CULLMODE, pg::CULL_NONE);
    dev->SetSamplerState(2, pg::SAMP_ADDRESSU, pg::TADDRESS_WRAP);
    ASSERT_EQ(dev->BeginStateBlock(), pg::kOk);
    dev->SetRenderState(pg::RS_ZFUNC, pg::CMP_GREATER);
    pg::StateBlock* recorded = nullptr;
    ASSERT_EQ(dev->EndStateBlock(&recorded), pg::kOk);
    uint32_t v = 0;
    dev->GetRenderState(pg::RS_ZFUNC, &v);
    EXPECT_EQ(v, uint32_t(pg::CMP_LESSEQUAL));  // recording does not set
    recorded->Apply();
    dev->GetRenderState(pg::RS_ZFUNC, &v);
    EXPECT_EQ(v, uint32_t(pg::CMP_GREATER));
    all->Apply();
    dev->GetRenderState(pg::RS_CULLMODE, &v);
    EXPECT_EQ(v, uint32_t(pg::CULL_CW));
    dev->GetSamplerState(2, pg::SAMP_ADDRESSU, &v);
    EXPECT_EQ(v, uint32_t(pg::TADDRESS_CLAMP));
    dev->GetRenderState(pg::RS_ZFUNC, &v);
    EXPECT_EQ(v, uint32_t(pg::CMP_LESSEQUAL));
    all->Release();
    recorded->Release();
}

// The level a sampler asks for stays in the device's state; GL gets it only
// where the rasteriser filters anisotropically at a sane cost.
TEST_F(Draw, AnisotropyReachesGlOnlyOffTheSoftwareRasteriser) {
    pg::Texture* tex = nullptr;
    ASSERT_EQ(dev->CreateTexture(8, 8, 0, 0, pg::FMT_A8R8G8B8, pg::POOL_MANAGED, &tex), pg::kOk);
    pg::Effect* fx = MakeEffect(ScreenEffect("COLOR0 = texture(g_Tex, vTex);", "uniform sampler2D g_Tex;\n"));
    ASSERT_NE(fx, nullptr);
    fx->SetTexture(fx->GetParameterByName(nullptr, "g_Tex"), tex);
    dev->SetSamplerState(0, pg::SAMP_MINFILTER, pg::TEXF_ANISOTROPIC);
    dev->SetSamplerState(0, pg::SAMP_MIPFILTER, pg::TEXF_LINEAR);
    dev->SetSamplerState(0, pg::SAMP_MAXANISOTROPY, 8);
    Passes(fx, [&] { DrawQuad(-0.5f, -0.5f, 3.5f, 3.5f); });
    uint32_t level = 0;
    dev->GetSamplerState(0, pg::SAMP_MAXANISOTROPY, &level);
    EXPECT_EQ(level, 8u);
    GLint sampler = 0;
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
    ASSERT_NE(sampler, 0);
    GLfloat gl = 0;
    glGetSamplerParameterfv(GLuint(sampler), GL_TEXTURE_MAX_ANISOTROPY_EXT, &gl);
    EXPECT_EQ(gl, pg::IsSoftwareRasterizer(dev->RendererName()) ? 1.0f : 8.0f) << dev->RendererName();
    fx->Release();
    tex->Release();
}

// On the CPU rasteriser a trilinear fetch just past a level change reads that
// level alone (brilinear), which halves the ground's texture cost there; the
// blend between the levels is left to the middle of the range.
TEST_F(Draw, TrilinearJustPastALevelReadsThatLevelOnTheSoftwareRasteriser) {
    if (!pg::IsSoftwareRasterizer(dev->RendererName())) GTEST_SKIP() << dev->RendererName();
    // 32 x 32 and its mips, level 1 red and level 2 green.
    pg::Texture* tex = nullptr;
    ASSERT_EQ(dev->CreateTexture(32, 32, 0, 0, pg::FMT_A8R8G8B8, pg::POOL_MANAGED, &tex), pg::kOk);
    for (uint32_t level = 0; level < tex->GetLevelCount(); ++level) {
        const uint32_t edge = 32u >> level;
        const uint32_t color = level == 1 ? 0xFFFF0000 : level == 2 ? 0xFF00FF00 : 0xFF0000FF;
        pg::LockedRect r;
        ASSERT_EQ(tex->LockRect(level, &r, nullptr, 0), pg::kOk);
        for (uint32_t y = 0; y < edge; ++y)
            for (uint32_t x = 0; x < edge; ++x)
                static_cast<uint32_t*>(r.bits)[size_t(y) * size_t(r.pitch / 4) + x] = color;
        tex->UnlockRect(level);
    }
    // The whole texture over the 16-pixel target is level 1; `scale` moves past it.
    pg::Effect* fx = MakeEffect(ScreenEffect("COLOR0 = texture(g_Tex, vTex * g_fScale);",
                                             "uniform sampler2D g_Tex;\nuniform float g_fScale;\n"));
    ASSERT_NE(fx, nullptr);
    fx->SetTexture(fx->GetParameterByName(nullptr, "g_Tex"), tex);
    dev->SetSamplerState(0, pg::SAMP_MINFILTER, pg::TEXF_LINEAR);
    dev->SetSamplerState(0, pg::SAMP_MAGFILTER, pg::TEXF_LINEAR);
    dev->SetSamplerState(0, pg::SAMP_MIPFILTER, pg::TEXF_LINEAR);
    struct CASE {
        float lod;        // past level 1
        uint32_t green;   // what level 2 adds, out of 255
    } cases[] = {{0.15f, 0}, {0.5f, 128}, {0.85f, 255}};
    for (const CASE& c : cases) {
        fx->SetFloat(fx->GetParameterByName(nullptr, "g_fScale"), std::exp2(c.lod));
        Passes(fx, [&] { DrawQuad(-0.5f, -0.5f, 15.5f, 15.5f); });
        const uint32_t green = (At(8, 8) >> 8) & 0xFF;
        EXPECT_NEAR(double(green), double(c.green), 12.0) << "level 1 + " << c.lod;
    }
    fx->Release();
    tex->Release();
}

}  // namespace
