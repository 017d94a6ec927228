/*
 * Gives each test a new device on one GL context that is created on first use and shared by the
 * whole run. SetUp makes the device and the vertex declaration; TearDown releases them and checks
 * that neither a device reference nor a GL error is left behind. In between, the helpers create
 * effects and targets, draw quads and read pixels back through that device.
 */
#include "tests/gfx/gfx_fixture.h"

#include <epoxy/gl.h>

#include "tests/support/gl_suite.h"

namespace gfxtest {

pg::HeadlessContext* Context() {
    // A null result is kept too, so a failed creation is not tried again and every later SetUp
    // stops at its first check.
    static pg::HeadlessContext* ctx = qmtest::MakeSuiteContext(kSize, kSize);
    return ctx;
}

void GfxTest::SetUp() {
    ASSERT_NE(Context(), nullptr) << "no headless OpenGL 4.5 context";
    ASSERT_EQ(pg::CreateDevice(Context()->Params(), &dev), pg::kOk);
    // The offsets must follow ScreenVertex: 16 bytes of position, 4 of colour, then two floats, 28
    // in all.
    static const pm::VertexElement decl[] = {
        {0, 0, pm::DECLTYPE_FLOAT4, 0, pm::DECLUSAGE_POSITIONT, 0},
        {0, 16, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_COLOR, 0},
        {0, 20, pm::DECLTYPE_FLOAT2, 0, pm::DECLUSAGE_TEXCOORD, 0},
        pm::kDeclEnd};
    ASSERT_EQ(dev->CreateVertexDeclaration(decl, &screenDecl), pg::kOk);
}

void GfxTest::TearDown() {
    if (screenDecl) screenDecl->Release();
    if (dev) {
        dev->UseProgram(0);
        // Release returns the references that remain, so a test that forgets to release something
        // holding the device fails here.
        EXPECT_EQ(dev->Release(), 0u);
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

pg::Effect* GfxTest::MakeEffect(const std::string& source, const pg::Macro* defines, pg::IncludeHandler* include,
                                pg::EffectPool* pool) {
    pg::Effect* fx = nullptr;
    std::string errors;
    pg::Result r = pg::CreateEffect(dev, source.data(), source.size(), defines, include, pool, &fx, &errors);
    EXPECT_EQ(r, pg::kOk) << errors;
    return fx;
}

pg::Texture* GfxTest::MakeTarget(uint32_t w, uint32_t h, pg::Format f, pg::Surface** level0) {
    pg::Texture* t = nullptr;
    EXPECT_EQ(dev->CreateTexture(w, h, 1, pg::USAGE_RENDERTARGET, f, pg::POOL_DEFAULT, &t), pg::kOk);
    // The caller owns the surface reference as well as the texture and must release both.
    if (t && level0) t->GetSurfaceLevel(0, level0);
    return t;
}

std::vector<uint32_t> GfxTest::ReadColors(pg::Surface* target) { return qmtest::ReadTarget(dev, target); }

std::vector<float> GfxTest::ReadFloats(pg::Surface* target) {
    std::vector<uint32_t> raw = ReadColors(target);
    std::vector<float> out(raw.size());
    // Copies the bits unchanged; converting each integer to float would give different numbers.
    memcpy(out.data(), raw.data(), raw.size() * 4);
    return out;
}

void GfxTest::DrawQuad(float x0, float y0, float x1, float y1, float z, uint32_t color) {
    // Clockwise on screen: top-left, top-right, bottom-left, bottom-right as a strip.
    ScreenVertex v[4] = {{x0, y0, z, 1, color, 0, 0}, {x1, y0, z, 1, color, 1, 0},
                         {x0, y1, z, 1, color, 0, 1}, {x1, y1, z, 1, color, 1, 1}};
    dev->SetVertexDeclaration(screenDecl);
    EXPECT_EQ(dev->DrawPrimitiveUP(pg::PT_TRIANGLESTRIP, 2, v, sizeof(ScreenVertex)), pg::kOk);
}

std::string ScreenEffect(const std::string& fragmentBody, const std::string& extra, const std::string& passStates) {
    return extra + qmtest::kScreenVertexStage + R"(
#ifndef VERTEX_SHADER
in vec4 vColor;
in vec2 vTex;
void PS() {
)" + fragmentBody + R"(
}
#endif
technique Main {
    pass P0 {
        VertexShader = VS;
        PixelShader = PS;
        ZEnable = false;
        CullMode = None;
)" + passStates + R"(
    }
}
)";
}

}  // namespace gfxtest
