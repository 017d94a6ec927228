/*
 * Builds managed A8R8G8B8 textures for tests from packed texels, returning null if creation fails.
 */
#include "tests/gui/gui_fixture.h"

#include <cstring>

namespace guitest {

pg::Texture* MakeTexture(pg::Device* dev, uint32_t w, uint32_t h, const std::vector<uint32_t>& texels) {
    pg::Texture* tex = nullptr;
    if (pg::Failed(dev->CreateTexture(w, h, 1, 0, pg::FMT_A8R8G8B8, pg::POOL_MANAGED, &tex))) return nullptr;
    pg::LockedRect locked;
    tex->LockRect(0, &locked, nullptr, 0);
    // Copied row by row because the locked pitch may be wider than w * 4 bytes.
    for (uint32_t y = 0; y < h; ++y)
        std::memcpy(static_cast<uint8_t*>(locked.bits) + size_t(y) * size_t(locked.pitch), &texels[size_t(y) * w],
                    w * 4);
    tex->UnlockRect(0);
    return tex;
}

}  // namespace guitest
