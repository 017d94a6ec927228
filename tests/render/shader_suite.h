// The run folder's effects on headless GL: the shader cache over the
// scrambled "Shaders.zip", and the small images and passes the effect tests draw.
#pragma once

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include "engine/files.h"
#include "engine/mesh_processing.h"
#include "engine/resources.h"
#include "platform/gfx/device.h"
#include "platform/gfx/effect.h"
#include "platform/vfs/vfs.h"
#include "render/device_utils.h"
#include "render/effect_key.h"
#include "render/effect_variant.h"
#include "render/shader_cache.h"
#include "tests/support/gl_suite.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vfs_session.h"

namespace qmtest {

using gravik::EFFECT_VARIANT;

constexpr uint32_t kLightModeAll = gravik::LIGHTMODE_FOG | gravik::LIGHTMODE_AMBIENTLIGHT |
                                   gravik::LIGHTMODE_SHADOWMAP | gravik::LIGHTMODE_DIRECTIONALLIGHT;

// Packs an effect key: lights in bits 12 to 15, vertex mode in 16 to 19, the far flag in 20 and
// the light mode from 21 up. Lights and vertex mode are cut to four bits, the light mode is not.
// Key(2, 1, false, 3) gives 0x2000 | 0x10000 | 0x600000 = 0x612000.
inline uint32_t Key(uint32_t lights, uint32_t vertexMode, bool far, uint32_t lightMode) {
    return (lights & 0xF) << 12 | (vertexMode & 0xF) << 16 | (far ? 1u : 0u) << 20 | lightMode << 21;
}

// Gives each test its own effect pool and shader cache on the suite's device. A test takes a
// variant from Get, points the device at a texture with SetTarget, fills the parameters, draws
// through Pass or FullScreen and checks the texels that Read brings back.
class Shaders : public qmtest::GlSuite<> {
protected:
    static void SetUpTestSuite() { CreateContext(64, 64); }

    void SetUp() override {
        GlSuite::SetUp();
        // An ASSERT in the base SetUp only returns from that function, so its failure has to be
        // looked for here before the device is used.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(session.ok());
        gravik::g_UnscrambleDataFiles = true;
        ASSERT_TRUE(vfs::Mount(QM_RUN_DIR "/Shaders.zip", nullptr, true)) << "the run folder has no Shaders.zip";
        ASSERT_EQ(pg::CreateEffectPool(&pool), pg::kOk);
        cache = new gravik::SHADER_CACHE(dev);
        gravik::CreateVertexDeclarations(dev);
        dev->SetRenderState(pg::RS_ZENABLE, 0);
        dev->SetRenderState(pg::RS_CULLMODE, pg::CULL_NONE);
    }
    // Runs even when SetUp stopped half-way, so cache and pool may still be null: delete accepts
    // that, the pool is tested. The base class goes last because the releases before it belong to
    // its device.
    void TearDown() override {
        for (pg::BaseTexture* t : textures) t->Release();
        gravik::ReleaseVertexDeclarations();
        delete cache;
        if (pool) pool->Release();
        GlSuite::TearDown();
        // This define is global to the process; null again, it stays out of the variants the next
        // test compiles.
        gravik::g_NightLightingDefine.definition = nullptr;
    }

    // The variant the effect getter would make for a key, with a material's defines.
    EFFECT_VARIANT* Get(const char* name, uint32_t key, const std::vector<const char*>& materialDefines = {}) {
        std::vector<pg::Macro> defines = gravik::BuildEffectKeyDefines(key, {});
        // Takes off the list's closing entry so that the material's defines come before the null
        // pair that ends it.
        defines.pop_back();
        for (const char* d : materialDefines) defines.push_back({d, ""});
        defines.push_back({nullptr, nullptr});
        return cache->CompileEffect(defines.data(), name, pool);
    }

    // The texture belongs to the fixture, which releases it in TearDown. Creation is checked with
    // EXPECT, as ASSERT cannot stand in a function that returns a value, so null can come back.
    pg::Texture* Target(uint32_t w, uint32_t h, pg::Format f = pg::FMT_A8R8G8B8) {
        pg::Texture* t = nullptr;
        EXPECT_EQ(dev->CreateTexture(w, h, 1, pg::USAGE_RENDERTARGET, f, pg::POOL_DEFAULT, &t), pg::kOk);
        if (t) textures.push_back(t);
        return t;
    }
    // A texture filled from 32-bit texels (0xAARRGGBB, or float bits for R32F).
    pg::Texture* Image(uint32_t w, uint32_t h, const std::vector<uint32_t>& texels, pg::Format f = pg::FMT_A8R8G8B8) {
        pg::Texture* t = nullptr;
        EXPECT_EQ(dev->CreateTexture(w, h, 1, 0, f, pg::POOL_MANAGED, &t), pg::kOk);
        if (!t) return nullptr;
        textures.push_back(t);
        pg::LockedRect lr;
        EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), pg::kOk);
        // Copied row by row because the pitch may be wider than w * 4 bytes. The texels must hold
        // w * h entries.
        for (uint32_t y = 0; y < h; ++y)
            memcpy(static_cast<uint8_t*>(lr.bits) + size_t(y) * lr.pitch, texels.data() + size_t(y) * w, w * 4);
        t->UnlockRect(0);
        return t;
    }
    std::vector<uint32_t> Read(pg::Texture* t) {
        pg::Surface* s = nullptr;
        t->GetSurfaceLevel(0, &s);
        std::vector<uint32_t> out = qmtest::ReadTarget(dev, s);
        s->Release();
        return out;
    }
    void SetTarget(pg::Texture* t) {
        pg::Surface* s = nullptr;
        t->GetSurfaceLevel(0, &s);
        dev->SetRenderTarget(0, s);
        pg::SurfaceDesc d;
        s->GetDesc(&d);
        pg::Viewport vp;
        vp.width = d.width;
        vp.height = d.height;
        dev->SetViewport(vp);
        s->Release();
    }
    // A failed ASSERT leaves only this helper; the calling test runs on.
    void Set(EFFECT_VARIANT* v, const char* name, const std::vector<float>& values) {
        pg::Handle h = v->m_Effect->GetParameterByName(nullptr, name);
        ASSERT_NE(h, nullptr) << name;
        ASSERT_EQ(v->m_Effect->SetFloatArray(h, values.data(), uint32_t(values.size())), pg::kOk) << name;
    }
    void SetTex(EFFECT_VARIANT* v, const char* name, pg::BaseTexture* t) {
        pg::Handle h = v->m_Effect->GetParameterByName(nullptr, name);
        ASSERT_NE(h, nullptr) << name;
        ASSERT_EQ(v->m_Effect->SetTexture(h, t), pg::kOk) << name;
    }
    // One pass of a technique around a draw.
    template <class F>
    void Pass(EFFECT_VARIANT* v, const char* technique, uint32_t pass, F draw) {
        // If the pass does not begin, neither the draw nor EndPass is reached.
        ASSERT_EQ(EFFECT_VARIANT::BeginPass(v, technique, pass), pg::kOk) << technique;
        draw();
        EFFECT_VARIANT::EndPass(v);
    }
    void FullScreen(EFFECT_VARIANT* v, const char* technique, uint32_t pass = 0) {
        Pass(v, technique, pass, [] { gravik::DrawFullScreenQuad(pm::Vec2(0, 0), pm::Vec2(1, 1)); });
    }

    qmtest::VfsSession session;
    pg::EffectPool* pool = nullptr;
    gravik::SHADER_CACHE* cache = nullptr;
    std::vector<pg::BaseTexture*> textures;
};

inline float Channel(uint32_t c, int shift) { return float((c >> shift) & 0xFF) / 255.0f; }
inline float Red(uint32_t c) { return Channel(c, 16); }
inline float AsFloat(uint32_t bits) {
    float f;
    memcpy(&f, &bits, 4);
    return f;
}
inline uint32_t Bits(float f) {
    uint32_t b;
    memcpy(&b, &f, 4);
    return b;
}
// Clamps, then rounds to the nearest of 256 steps: 0.25 becomes 64, which reads back as 0.251, so
// tests compare with a tolerance.
inline uint32_t Grey(float v) {
    uint32_t c = uint32_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
    return 0xFF000000u | c << 16 | c << 8 | c;
}
// Mean red of a rectangle [x0, x1) x [y0, y1) of a w-wide image.
inline float Mean(const std::vector<uint32_t>& img, uint32_t w, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    // The rectangle must not be empty, as its area is the divisor.
    double sum = 0;
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x) sum += Red(img[size_t(y) * w + x]);
    return float(sum / double((x1 - x0) * (y1 - y0)));
}

}  // namespace qmtest
