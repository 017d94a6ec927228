// A GL suite drawing into a render target of its own, read back as 0xAARRGGBB.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/gl_suite.h"

namespace guitest {

class TargetSuite : public qmtest::GlSuite<> {
protected:
    void TearDown() override {
        if (rt) rt->Release();
        if (target) target->Release();
        rt = nullptr;
        target = nullptr;
        GlSuite::TearDown();
    }
    void Target(uint32_t w, uint32_t h, uint32_t clear = 0xFF000000) {
        ASSERT_EQ(dev->CreateTexture(w, h, 1, pg::USAGE_RENDERTARGET, pg::FMT_A8R8G8B8, pg::POOL_DEFAULT, &target),
                  pg::kOk);
        target->GetSurfaceLevel(0, &rt);
        dev->SetRenderTarget(0, rt);
        dev->SetDepthStencilSurface(nullptr);
        dev->Clear(0, nullptr, pg::CLEAR_TARGET, clear, 1, 0);
        width = w;
    }
    std::vector<uint32_t> Pixels() { return qmtest::ReadTarget(dev, rt); }
    uint32_t At(const std::vector<uint32_t>& p, int x, int y) const { return p[size_t(y) * width + size_t(x)]; }

    pg::Texture* target = nullptr;
    pg::Surface* rt = nullptr;
    uint32_t width = 0;
};

// A texture whose texels are given row by row (0xAARRGGBB).
pg::Texture* MakeTexture(pg::Device* dev, uint32_t w, uint32_t h, const std::vector<uint32_t>& texels);

inline int Channel(uint32_t c, int shift) { return int((c >> shift) & 0xFF); }

}  // namespace guitest
