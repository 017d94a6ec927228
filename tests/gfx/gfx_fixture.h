// One headless GL context for the whole suite; a fresh device per test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gfx/device.h"
#include "platform/gfx/effect.h"
#include "platform/gfx/headless.h"

namespace gfxtest {

constexpr uint32_t kSize = 16;  // back buffer edge

pg::HeadlessContext* Context();

class GfxTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Compiles an effect, failing the test with the compiler's lines.
    pg::Effect* MakeEffect(const std::string& source, const pg::Macro* defines = nullptr,
                           pg::IncludeHandler* include = nullptr, pg::EffectPool* pool = nullptr);
    // A render-target texture and its level 0.
    pg::Texture* MakeTarget(uint32_t w, uint32_t h, pg::Format f, pg::Surface** level0);
    // Level 0 of a target as 0xAARRGGBB (A8R8G8B8) or raw floats (R32F).
    std::vector<uint32_t> ReadColors(pg::Surface* target);
    std::vector<float> ReadFloats(pg::Surface* target);
    // Draws a pre-transformed quad from (x0,y0) to (x1,y1) in pixels at depth z.
    void DrawQuad(float x0, float y0, float x1, float y1, float z = 0.5f, uint32_t color = 0xFFFFFFFF);
    // Runs every pass of the current technique around draw().
    template <class F>
    void Passes(pg::Effect* fx, F draw) {
        uint32_t n = 0;
        ASSERT_EQ(fx->Begin(&n, 0), pg::kOk);
        for (uint32_t i = 0; i < n; ++i) {
            ASSERT_EQ(fx->BeginPass(i), pg::kOk);
            draw();
            fx->EndPass();
        }
        fx->End();
    }

    pg::Device* dev = nullptr;
    pg::VertexDeclaration* screenDecl = nullptr;  // x y z rhw, colour, u v
};

// Pre-transformed vertex with colour and one texture coordinate set.
struct ScreenVertex {
    float x, y, z, rhw;
    uint32_t color;
    float u, v;
};

// A pass-through effect for pre-transformed vertices; PS_BODY is spliced in.
std::string ScreenEffect(const std::string& fragmentBody, const std::string& extra = "",
                         const std::string& passStates = "");

}  // namespace gfxtest
