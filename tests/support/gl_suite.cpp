/*
 * Makes the context and effects GL tests start from and copies drawn surfaces back into plain
 * memory. ReadBackBuffer fetches the back buffer and hands it to ReadTarget, which goes through a
 * system memory surface that can be locked.
 */
#include "tests/support/gl_suite.h"

#include <cstring>

namespace qmtest {

pg::HeadlessContext* MakeSuiteContext(uint32_t width, uint32_t height) {
    auto* ctx = new pg::HeadlessContext;
    if (!ctx->Create(width, height, true)) {
        delete ctx;
        return nullptr;
    }
    return ctx;
}

pg::Effect* MakeEffect(pg::Device* dev, const std::string& source) {
    pg::Effect* fx = nullptr;
    std::string errors;
    EXPECT_EQ(pg::CreateEffect(dev, source.data(), source.size(), nullptr, nullptr, nullptr, &fx, &errors), pg::kOk)
        << errors;
    return fx;
}

std::vector<uint32_t> ReadTarget(pg::Device* dev, pg::Surface* target) {
    pg::SurfaceDesc d;
    target->GetDesc(&d);
    pg::Surface* mem = nullptr;
    EXPECT_EQ(dev->CreateOffscreenPlainSurface(d.width, d.height, d.format, pg::POOL_SYSTEMMEM, &mem), pg::kOk);
    // The EXPECT above records a failure but does not return, so a null surface has to be caught
    // here; the caller then gets an empty vector.
    if (!mem) return {};
    EXPECT_EQ(dev->GetRenderTargetData(target, mem), pg::kOk);
    pg::LockedRect lr;
    mem->LockRect(&lr, nullptr, pg::LOCK_READONLY);
    std::vector<uint32_t> out(size_t(d.width) * d.height);
    // Rows are copied one by one because the pitch may exceed width * 4, while the result is
    // packed without gaps.
    for (uint32_t y = 0; y < d.height; ++y)
        memcpy(out.data() + size_t(y) * d.width, static_cast<const uint8_t*>(lr.bits) + size_t(y) * lr.pitch,
               size_t(d.width) * 4);
    mem->UnlockRect();
    mem->Release();
    return out;
}

std::vector<uint32_t> ReadBackBuffer(pg::Device* dev) {
    pg::Surface* bb = nullptr;
    dev->GetBackBuffer(&bb);
    if (!bb) {
        ADD_FAILURE() << "no back buffer";
        return {};
    }
    std::vector<uint32_t> out = ReadTarget(dev, bb);
    bb->Release();
    return out;
}

}  // namespace qmtest
