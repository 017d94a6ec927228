// "ShaderCache.sdc" read from any bytes. Stored effects are made only when
// asked for, which nothing does here (there is no device); the effect target
// covers the bytes themselves.
#include <cstddef>
#include <cstdint>

#include "platform/gfx/effect.h"
#include "render/shader_cache.h"
#include "tests/fuzz/fuzz_vfs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qmfuzz::StoreFile("ShaderCache.sdc", data, size);
    static const bool effectFile = [] {
        const char text[] = "technique T { pass P { VertexShader = VS; PixelShader = PS; } }\n";
        qmfuzz::StoreFile("Fx.fx", reinterpret_cast<const uint8_t*>(text), sizeof(text) - 1);
        return true;
    }();
    (void)effectFile;
    pg::EffectPool* pool = nullptr;
    pg::CreateEffectPool(&pool);
    {
        gravik::SHADER_CACHE cache(nullptr);
        cache.Load(pool);
    }
    pool->Release();
    return 0;
}
