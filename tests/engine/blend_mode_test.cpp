/*
 * Draws one flat colour over a cleared 4 x 4 render target for each blend kind and checks the red,
 * green and blue that come back. Each case clears the target, opens the effect pass, sets a known
 * factor pair, calls SetBlendMode and draws a quad, then copies the target to system memory and
 * reads one pixel. The cases share the effect and the surfaces, which are released before the
 * device.
 */
#include "engine/blend_mode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/gfx/device.h"
#include "platform/gfx/effect.h"
#include "tests/support/gl_suite.h"

namespace {

// The pass turns blending on but names no blend factors, so the draw uses those set after
// BeginPass.
const std::string kEffect = std::string("uniform vec4 g_Color;\n") + qmtest::kScreenVertexStage + R"(
#ifndef VERTEX_SHADER
void PS() { COLOR0 = g_Color; }
#endif
technique T { pass P { VertexShader = VS; PixelShader = PS; ZEnable = false; CullMode = None; AlphaBlendEnable = true; } }
)";

// Each kind drawn over a known colour, read back per channel.
class SetBlendMode : public qmtest::GlSuite<> {};

TEST_F(SetBlendMode, KindsOneToSixBlendAsNamed) {
    pg::Effect* fx = qmtest::MakeEffect(dev, kEffect);
    ASSERT_NE(fx, nullptr);
    pg::Texture* t = nullptr;
    ASSERT_EQ(dev->CreateTexture(4, 4, 1, pg::USAGE_RENDERTARGET, pg::FMT_A8R8G8B8, pg::POOL_DEFAULT, &t), pg::kOk);
    pg::Surface* rt = nullptr;
    t->GetSurfaceLevel(0, &rt);
    dev->SetRenderTarget(0, rt);
    pg::Surface* mem = nullptr;
    dev->CreateOffscreenPlainSurface(4, 4, pg::FMT_A8R8G8B8, pg::POOL_SYSTEMMEM, &mem);
    // Destination (r .4, g .8, b .2, a .6); source (r .5, g .25, b 1, a .5).
    const uint32_t dst = pg::ColorARGB(153, 102, 204, 51);
    const float src[4] = {0.5f, 0.25f, 1.0f, 0.5f};
    struct Case {
        int kind;
        float r, g, b;
    } cases[] = {
        {1, .5f * .5f + .4f * .5f, .25f * .5f + .8f * .5f, 1.f * .5f + .2f * .5f},  // src alpha, inv src alpha
        {2, .5f * .4f + .4f * .5f, .25f * .8f + .8f * .25f, 1.f * .2f + .2f * 1.f},  // dest colour, src colour
        {3, .5f * .5f + .4f, .25f * .5f + .8f, std::min(1.f, .5f + .2f)},           // src alpha, one
        {4, .9f, 1.f, 1.f},                                                         // one, one
        {5, .5f * .6f + .4f, .25f * .2f + .8f, 1.f * .8f + .2f},                      // inv dest colour, one
        {6, .5f + .4f * .5f, .25f + .8f * .5f, 1.f},                                // one, inv src alpha
        {7, .5f, .25f, 1.f},  // unknown kind: the one/zero set before stays
        {0, .5f, .25f, 1.f},
    };
    fx->SetFloatArray(fx->GetParameterByName(nullptr, "g_Color"), src, 4);
    for (const Case& c : cases) {
        // Blending reads what the target holds, so without this clear a case would start from the
        // previous one's result.
        dev->Clear(0, nullptr, pg::CLEAR_TARGET, dst, 1, 0);
        uint32_t n = 0;
        fx->Begin(&n, 0);
        fx->BeginPass(0);
        // One/zero writes the source unchanged. Set again for each case, it keeps kind 7 from
        // inheriting the factors of kind 6; the red expected there is the source's .5, or 128.
        dev->SetRenderState(pg::RS_SRCBLEND, pg::BLEND_ONE);
        dev->SetRenderState(pg::RS_DESTBLEND, pg::BLEND_ZERO);
        gravik::SetBlendMode(c.kind, dev);
        float quad[4][4] = {{-0.5f, -0.5f, 0.5f, 1}, {3.5f, -0.5f, 0.5f, 1}, {-0.5f, 3.5f, 0.5f, 1}, {3.5f, 3.5f, 0.5f, 1}};
        static const pm::VertexElement decl[] = {{0, 0, pm::DECLTYPE_FLOAT4, 0, pm::DECLUSAGE_POSITIONT, 0}, pm::kDeclEnd};
        pg::VertexDeclaration* vd = nullptr;
        dev->CreateVertexDeclaration(decl, &vd);
        dev->SetVertexDeclaration(vd);
        dev->DrawPrimitiveUP(pg::PT_TRIANGLESTRIP, 2, quad, 16);
        dev->SetVertexDeclaration(nullptr);
        vd->Release();
        fx->EndPass();
        fx->End();
        dev->GetRenderTargetData(rt, mem);
        pg::LockedRect lr;
        mem->LockRect(&lr, nullptr, 0);
        // With rows of four 32-bit pixels, index 5 is row 1, column 1.
        uint32_t px = static_cast<uint32_t*>(lr.bits)[5];
        mem->UnlockRect();
        // For kind 1 the red is .5 * .5 + .4 * .5 = .45, which scales and rounds to 115, so 113 to
        // 117 pass.
        EXPECT_NEAR(int((px >> 16) & 0xFF), int(std::min(1.f, c.r) * 255 + 0.5f), 2) << "kind " << c.kind;
        EXPECT_NEAR(int((px >> 8) & 0xFF), int(std::min(1.f, c.g) * 255 + 0.5f), 2) << "kind " << c.kind;
        EXPECT_NEAR(int(px & 0xFF), int(std::min(1.f, c.b) * 255 + 0.5f), 2) << "kind " << c.kind;
    }
    gravik::SetBlendMode(4, nullptr);  // no device: nothing happens
    mem->Release();
    rt->Release();
    t->Release();
    fx->Release();
    dev->UseProgram(0);
    // The count returned must be 0, so a reference still held on the device fails here.
    EXPECT_EQ(dev->Release(), 0u);
    dev = nullptr;
}

}  // namespace
