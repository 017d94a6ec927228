// One headless GL context for a whole suite, a fresh device for each test.
// Base is the fixture the suite builds on otherwise (a data folder, ...).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gfx/device.h"
#include "platform/gfx/effect.h"
#include "platform/gfx/headless.h"
#include "platform/gfx/screen_vertex.h"

namespace qmtest {

// The vertex stage of effects that draw pre-transformed vertices.
constexpr const char* kScreenVertexStage = pg::kScreenVertexStage;

// The context a GL suite shares; null when none could be made.
pg::HeadlessContext* MakeSuiteContext(uint32_t width, uint32_t height);
// Compiles an effect without defines, failing the test with the compiler's lines.
pg::Effect* MakeEffect(pg::Device* dev, const std::string& source);
// Level 0 of a render target as 32-bit texels (0xAARRGGBB for A8R8G8B8), row by row.
std::vector<uint32_t> ReadTarget(pg::Device* dev, pg::Surface* target);
// The back buffer, read the same way.
std::vector<uint32_t> ReadBackBuffer(pg::Device* dev);

template <class Base = ::testing::Test>
class GlSuite : public Base {
protected:
    // A suite wanting another back buffer size declares its own SetUpTestSuite
    // calling CreateContext.
    static void SetUpTestSuite() { CreateContext(4, 4); }
    static void TearDownTestSuite() {
        delete ctx;
        ctx = nullptr;
    }
    static void CreateContext(uint32_t width, uint32_t height) { ctx = MakeSuiteContext(width, height); }

    void SetUp() override {
        ASSERT_NE(ctx, nullptr) << "no headless OpenGL 4.5 context";
        Base::SetUp();
        ASSERT_EQ(pg::CreateDevice(ctx->Params(), &dev), pg::kOk);
    }
    void TearDown() override {
        if (dev) {
            dev->UseProgram(0);
            dev->Release();
            dev = nullptr;
        }
        Base::TearDown();
    }

    inline static pg::HeadlessContext* ctx = nullptr;
    pg::Device* dev = nullptr;
};

}  // namespace qmtest
