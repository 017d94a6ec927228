// The game's own effect files, compiled from the run folder's scrambled
// "Shaders.zip" through the shader cache: every file compiles for the define
// lists the game makes, the numbered parameter tables resolve, and each
// screen pass does its job on small synthetic images.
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

namespace {

using gravik::EFFECT_VARIANT;

constexpr uint32_t kLightModeAll = gravik::LIGHTMODE_FOG | gravik::LIGHTMODE_AMBIENTLIGHT |
                                   gravik::LIGHTMODE_SHADOWMAP | gravik::LIGHTMODE_DIRECTIONALLIGHT;

uint32_t Key(uint32_t lights, uint32_t vertexMode, bool far, uint32_t lightMode) {
    return (lights & 0xF) << 12 | (vertexMode & 0xF) << 16 | (far ? 1u : 0u) << 20 | lightMode << 21;
}

class Shaders : public qmtest::GlSuite<> {
protected:
    static void SetUpTestSuite() { CreateContext(64, 64); }

    void SetUp() override {
        GlSuite::SetUp();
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
    void TearDown() override {
        for (pg::BaseTexture* t : textures) t->Release();
        gravik::ReleaseVertexDeclarations();
        delete cache;
        if (pool) pool->Release();
        GlSuite::TearDown();
        gravik::g_NightLightingDefine.definition = nullptr;
    }

    // The variant the effect getter would make for a key, with a material's defines.
    EFFECT_VARIANT* Get(const char* name, uint32_t key, const std::vector<const char*>& materialDefines = {}) {
        std::vector<pg::Macro> defines = gravik::BuildEffectKeyDefines(key, {});
        defines.pop_back();
        for (const char* d : materialDefines) defines.push_back({d, ""});
        defines.push_back({nullptr, nullptr});
        return cache->CompileEffect(defines.data(), name, pool);
    }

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

float Channel(uint32_t c, int shift) { return float((c >> shift) & 0xFF) / 255.0f; }
float Red(uint32_t c) { return Channel(c, 16); }
float AsFloat(uint32_t bits) {
    float f;
    memcpy(&f, &bits, 4);
    return f;
}
uint32_t Bits(float f) {
    uint32_t b;
    memcpy(&b, &f, 4);
    return b;
}
uint32_t Grey(float v) {
    uint32_t c = uint32_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
    return 0xFF000000u | c << 16 | c << 8 | c;
}
// Mean red of a rectangle [x0, x1) x [y0, y1) of a w-wide image.
float Mean(const std::vector<uint32_t>& img, uint32_t w, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    double sum = 0;
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x) sum += Red(img[size_t(y) * w + x]);
    return float(sum / double((x1 - x0) * (y1 - y0)));
}

// ---- compilation

struct Variant {
    const char* effect;
    uint32_t key;
    std::vector<const char*> material;
    std::vector<const char*> techniques;
};

TEST_F(Shaders, EveryEffectCompilesForTheDefineListsTheGameMakes) {
    const std::vector<const char*> scene = {"ZFill", "Color"};
    std::vector<Variant> table;
    for (uint32_t n = 0; n <= 15; ++n) table.push_back({"Quagmor/Default", Key(n, 1, false, kLightModeAll), {}, scene});
    for (uint32_t mode = 0; mode <= 3; ++mode) {
        table.push_back({"Quagmor/Default", Key(2, mode, false, kLightModeAll), {"NORMALMAP", "SPECULAR"}, scene});
        table.push_back({"Quagmor/Default", Key(0, mode, true, 3), {}, scene});
    }
    for (const char* flag : {"NORMALMAP", "SELFILLUM", "SPECULAR", "DOTRANSPARENT", "DOAKILL"}) {
        table.push_back({"Quagmor/Default", Key(1, 1, false, kLightModeAll), {flag}, scene});
        table.push_back({"Quagmor/Default", Key(1, 3, true, 11), {flag}, scene});
    }
    table.push_back({"Quagmor/Default", Key(4, 3, false, kLightModeAll | gravik::LIGHTMODE_NIGHT),
                     {"NORMALMAP", "SELFILLUM", "SPECULAR", "DOTRANSPARENT", "DOAKILL"}, scene});
    for (uint32_t mode : {0u, 1u, 2u, 3u, 4u, 8u, 11u, 15u, 31u}) {
        table.push_back({"Quagmor/Default", Key(1, 1, false, mode), {"SPECULAR", "SELFILLUM"}, scene});
        table.push_back({"Sky", Key(0, 0, false, mode), {}, {"Color"}});
        table.push_back({"SSAO", Key(0, 0, false, mode), {}, {"Compute", "Apply"}});
    }
    table.push_back({"ScreenEffects", 0, {}, {"ConvertZ", "Downsample_dof", "Blur_x8_dof", "Blur_x5", "Clear", "Copy"}});
    table.push_back({"FXAA", 0, {}, {"ComputeAndApply", "ComputeAndApplySSAO"}});
    for (uint32_t flags = 0; flags < 8; ++flags) {
        std::vector<const char*> post;
        if (flags & 1) post.push_back("VIGNETTE");
        if (flags & 2) post.push_back("FILM_GRAIN");
        if (flags & 4) post.push_back("LUT_BLENDING");
        table.push_back({"Quagmor/PostProcess", flags, post, {"PrepareOverlay", "FinalCompose"}});
    }
    table.push_back({"Flares", 0, {}, {"Color", "Query"}});
    const std::vector<const char*> particleTechniques = {"ZFill", "Color"};
    for (const char* flag : {"SOFT", "USE_SHADOWMAP", "FRAME_SEQUENCE", "DOAKILL", "ALIGN_TO_VELOCITY", "ALPHACLIP_SPLINE",
                             "ROLLING_MASK", "CLIP_PLANE"})
        table.push_back({"Quagmor/Particles", Key(0, 0, false, kLightModeAll), {flag}, particleTechniques});
    table.push_back({"Quagmor/Particles", Key(0, 0, false, kLightModeAll),
                     {"SOFT", "USE_SHADOWMAP", "FRAME_SEQUENCE", "DOAKILL", "ALIGN_TO_VELOCITY", "TRACK_VELOCITY",
                      "ALPHACLIP_SPLINE", "CLIP_PLANE"},
                     particleTechniques});
    for (uint32_t mode : {0u, 1u, 8u, 15u})
        table.push_back({"Quagmor/Particles", Key(0, 0, false, mode), {"USE_SHADOWMAP", "ROLLING_MASK"}, particleTechniques});

    gravik::g_NightLightingDefine.definition = "";
    for (const Variant& v : table) {
        std::string what = std::string(v.effect) + " key " + std::to_string(v.key);
        for (const char* d : v.material) what += std::string(" ") + d;
        EFFECT_VARIANT* variant = Get(v.effect, v.key, v.material);
        ASSERT_NE(variant, nullptr) << what;
        for (const char* t : v.techniques) {
            pg::Handle h = variant->m_Effect->GetTechniqueByName(t);
            ASSERT_NE(h, nullptr) << what << " technique " << t;
            EXPECT_EQ(variant->m_Effect->ValidateTechnique(h), pg::kOk) << what << " technique " << t;
        }
    }
}

TEST_F(Shaders, NumberedParameterTablesResolve) {
    struct Case {
        const char* effect;
        const char* file;
        uint32_t key;
    };
    const Case cases[] = {
        {"Quagmor/Default", "Common.fxh", Key(0, 1, false, kLightModeAll)},
        {"Sky", "Sky.fx", Key(0, 0, false, 11)},
        {"Sky", "Common.fxh", Key(0, 0, false, 11)},
        {"ScreenEffects", "ScreenEffects.fx", 0},
        {"SSAO", "SSAO.fx", 0},
        {"FXAA", "FXAA.fx", 0},
        {"Quagmor/PostProcess", "Quagmor/PostProcess.fx", 0},
        {"Quagmor/Particles", "ParticlesBase.fxh", Key(0, 0, false, kLightModeAll)},
        {"Quagmor/Particles", "Common.fxh", Key(0, 0, false, kLightModeAll)},
    };
    for (const Case& c : cases) {
        EFFECT_VARIANT* v = Get(c.effect, c.key);
        ASSERT_NE(v, nullptr) << c.effect;
        std::vector<const gravik::EFFECT_PARAMETER_SET*> sets;
        gravik::CollectEffectParameterSets(c.file, sets);
        ASSERT_FALSE(sets.empty()) << c.file;
        for (const gravik::EFFECT_PARAMETER_SET* s : sets) {
            ASSERT_GE(v->m_HandleCount, s->end) << c.effect;
            for (uint32_t k = 0; k < s->names.size(); ++k)
                EXPECT_NE(v->m_Handles[s->first + k], nullptr) << c.effect << ": " << s->names[k];
        }
    }
    // The material's own parameters and the light array, by name.
    EFFECT_VARIANT* v = Get("Quagmor/Default", Key(3, 3, false, kLightModeAll), {"NORMALMAP", "SELFILLUM", "SPECULAR"});
    ASSERT_NE(v, nullptr);
    for (const char* name : {"g_txAlbedo", "g_txNormal", "g_txSelfIllum", "g_txSpecular", "g_baseColor",
                             "g_fBacksideLighting", "g_fSpecularPower", "g_fSpecularIntensity", "g_fReflMultiplier"})
        EXPECT_NE(v->m_Effect->GetParameterByName(nullptr, name), nullptr) << name;
    EFFECT_VARIANT::ResolveLightArrayHandles("g_lights", 0, v, 3);
    ASSERT_EQ(v->m_LightArrayHandles[0].size(), 15u);
    for (pg::Handle h : v->m_LightArrayHandles[0]) EXPECT_NE(h, nullptr);
    EFFECT_VARIANT* flares = Get("Flares", 0);
    ASSERT_NE(flares, nullptr);
    EXPECT_NE(flares->m_Effect->GetParameterByName(nullptr, "g_txFlare"), nullptr);
}

// What "ShaderCache.sdc" keeps (the expanded source) rebuilds the same variants.
TEST_F(Shaders, CacheFileRebuildsTheVariantsWithTheirTables) {
    qmtest::TempDir dir;
    ASSERT_TRUE(vfs::SetWriteDir(dir.Str().c_str()));
    ASSERT_TRUE(vfs::Mount(dir.Str().c_str(), nullptr, false));
    const uint32_t key = Key(2, 3, false, kLightModeAll);
    ASSERT_NE(Get("Quagmor/Default", key, {"NORMALMAP", "SPECULAR"}), nullptr);
    ASSERT_NE(Get("SSAO", 0), nullptr);
    ASSERT_TRUE(cache->Save());
    gravik::SHADER_CACHE loaded(dev);
    ASSERT_TRUE(loaded.Load(pool));
    EFFECT_VARIANT* v = loaded.FindEffectVariant("Quagmor/Default", 0);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->m_HandleCount, 23u);
    for (uint32_t i = 0; i < 23; ++i) EXPECT_NE(v->m_Handles[i], nullptr) << i;
    EXPECT_NE(v->m_Effect->GetTechniqueByName("ZFill"), nullptr);
    EFFECT_VARIANT* ssao = loaded.FindEffectVariant("SSAO", 0);
    ASSERT_NE(ssao, nullptr);
    EXPECT_EQ(ssao->m_HandleCount, 32u);
}

// ---- screen passes

TEST_F(Shaders, ConvertZTurnsDeviceDepthIntoViewDistance) {
    EFFECT_VARIANT* fx = Get("ScreenEffects", 0);
    ASSERT_NE(fx, nullptr);
    pg::Texture* intz = nullptr;
    ASSERT_EQ(dev->CreateTexture(16, 8, 1, pg::USAGE_DEPTHSTENCIL, pg::FMT_INTZ, pg::POOL_DEFAULT, &intz), pg::kOk);
    textures.push_back(intz);
    pg::Texture* color = Target(16, 8);
    pg::Surface* depth = nullptr;
    intz->GetSurfaceLevel(0, &depth);
    SetTarget(color);
    dev->SetDepthStencilSurface(depth);
    pg::Rect left{0, 0, 8, 8}, right{8, 0, 16, 8};
    dev->Clear(1, &left, pg::CLEAR_ZBUFFER, 0, 0.5f, 0);
    dev->Clear(1, &right, pg::CLEAR_ZBUFFER, 0, 0.9f, 0);
    dev->SetDepthStencilSurface(nullptr);
    depth->Release();

    const float n = 1.0f, f = 100.0f;
    pg::Texture* z = Target(16, 8, pg::FMT_R32F);
    SetTarget(z);
    Set(fx, "g_vNearFarPlane", {n, f});
    Set(fx, "g_fQInv", {(f - n) / f});
    SetTex(fx, "g_txINTZ", intz);
    FullScreen(fx, "ConvertZ");
    std::vector<uint32_t> out = Read(z);
    // Device depth of a left-handed perspective: z = f / (f - n) x (1 - n / d).
    auto distance = [&](float zd) { return n / (1.0f - zd * (f - n) / f); };
    EXPECT_NEAR(AsFloat(out[3 * 16 + 2]), distance(0.5f), 0.01f);
    EXPECT_NEAR(AsFloat(out[3 * 16 + 12]), distance(0.9f), 0.05f);
    EXPECT_GT(AsFloat(out[12]), 9.0f);
}

TEST_F(Shaders, BlursSpreadADotSymmetrically) {
    EFFECT_VARIANT* fx = Get("ScreenEffects", 0);
    ASSERT_NE(fx, nullptr);
    const uint32_t w = 32;
    struct Case {
        const char* technique;
        uint32_t reach;  // texels from the dot that still receive light
    };
    for (const Case& c : {Case{"Blur_x5", 2}, Case{"Blur_x8_dof", 6}}) {
        std::vector<uint32_t> texels(w * w, 0xFF000000u);
        texels[16 * w + 16] = 0xFFFFFFFFu;
        pg::Texture* src = Image(w, w, texels);
        pg::Texture* a = Target(w, w);
        pg::Texture* b = Target(w, w);
        // As the chain runs it: pass 1 into the second target, then pass 0 back.
        Set(fx, "g_vScreenBBSizeInv", {1.0f / w, 1.0f / w});
        SetTarget(a);
        SetTex(fx, "g_txBB", src);
        Pass(fx, c.technique, 1, [] { gravik::DrawClipSpaceQuad(); });
        SetTarget(b);
        SetTex(fx, "g_txBB", a);
        Pass(fx, c.technique, 0, [] { gravik::DrawClipSpaceQuad(); });
        SetTex(fx, "g_txBB", nullptr);
        std::vector<uint32_t> out = Read(b);
        auto at = [&](int x, int y) { return Red(out[size_t(y) * w + x]); };
        // Find the brightest texel: the blurred dot's centre (the quad may sit a fraction off).
        int cx = 0, cy = 0;
        for (int y = 0; y < int(w); ++y)
            for (int x = 0; x < int(w); ++x)
                if (at(x, y) > at(cx, cy)) cx = x, cy = y;
        EXPECT_NEAR(cx, 16, 1) << c.technique;
        EXPECT_NEAR(cy, 16, 1) << c.technique;
        EXPECT_LT(at(cx, cy), 0.5f) << c.technique;
        EXPECT_GT(at(cx + int(c.reach) - 1, cy), 0.0f) << c.technique;
        EXPECT_GT(at(cx, cy - int(c.reach) + 1), 0.0f) << c.technique;
        EXPECT_GT(at(cx - 1, cy - 1), 0.0f) << c.technique;
        EXPECT_EQ(at(cx + int(c.reach) + 4, cy), 0.0f) << c.technique;
        EXPECT_EQ(at(2, 2), 0.0f) << c.technique;
    }
}

TEST_F(Shaders, DownsampleAveragesAndClearFills) {
    EFFECT_VARIANT* fx = Get("ScreenEffects", 0);
    ASSERT_NE(fx, nullptr);
    std::vector<uint32_t> checker(16 * 16);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) checker[y * 16 + x] = (x + y) % 2 ? 0xFFFFFFFFu : 0xFF000000u;
    pg::Texture* src = Image(16, 16, checker);
    pg::Texture* half = Target(8, 8);
    SetTarget(half);
    Set(fx, "g_vScreenBBSizeInv", {1.0f / 16, 1.0f / 16});
    SetTex(fx, "g_txBB", src);
    FullScreen(fx, "Downsample_dof");
    std::vector<uint32_t> out = Read(half);
    for (uint32_t y = 1; y < 7; ++y)
        for (uint32_t x = 1; x < 7; ++x) EXPECT_NEAR(Red(out[y * 8 + x]), 0.5f, 0.02f) << x << ", " << y;

    pg::Texture* r32 = Target(4, 4, pg::FMT_R32F);
    SetTarget(r32);
    Set(fx, "g_fFillValue", {32.0f});
    FullScreen(fx, "Clear");
    for (uint32_t c : Read(r32)) EXPECT_EQ(AsFloat(c), 32.0f);
}

TEST_F(Shaders, FxaaSoftensAHardDiagonalEdgeAndLeavesFlatAreas) {
    EFFECT_VARIANT* fx = Get("FXAA", 0);
    ASSERT_NE(fx, nullptr);
    const uint32_t w = 32;
    std::vector<uint32_t> img(w * w);
    for (uint32_t y = 0; y < w; ++y)
        for (uint32_t x = 0; x < w; ++x) img[y * w + x] = float(x) > 0.6f * float(y) + 6.0f ? 0xFFFFFFFFu : 0xFF000000u;
    pg::Texture* src = Image(w, w, img);
    pg::Texture* dst = Target(w, w);
    SetTarget(dst);
    SetTex(fx, "g_txBB", src);
    FullScreen(fx, "ComputeAndApply");
    std::vector<uint32_t> out = Read(dst);
    int between = 0, changedFlat = 0;
    for (uint32_t y = 2; y < w - 2; ++y)
        for (uint32_t x = 2; x < w - 2; ++x) {
            float v = Red(out[y * w + x]);
            if (v > 0.1f && v < 0.9f) ++between;
            float edgeX = 0.6f * float(y) + 6.0f;
            if (std::fabs(float(x) - edgeX) > 3.0f && out[y * w + x] != img[y * w + x]) ++changedFlat;
        }
    EXPECT_GT(between, 20);  // the steps of the edge became ramps
    EXPECT_EQ(changedFlat, 0);
}

// A concave corner seen from the front (a room's corner): 1 / depth is linear
// on each wall, so the walls are planes; only the crease is occluded. The
// occlusion is worked out at half size and applied at full size by SSAO's
// own pass and, the same, by the FXAA pass that takes its place.
TEST_F(Shaders, SsaoDarkensAnInnerCornerAndNotTheFlatWalls) {
    EFFECT_VARIANT* compute = Get("SSAO", Key(0, 0, false, 11));
    EFFECT_VARIANT* apply = Get("SSAO", 0);
    EFFECT_VARIANT* fxaa = Get("FXAA", 0);
    EFFECT_VARIANT* screen = Get("ScreenEffects", 0);
    ASSERT_NE(compute, nullptr);
    ASSERT_NE(apply, nullptr);
    ASSERT_NE(fxaa, nullptr);
    ASSERT_NE(screen, nullptr);
    const uint32_t w = 64, h = 32;
    std::vector<uint32_t> depth(w * h), scene(w * h, Grey(0.6f));
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            float inv = 1.0f / 6.0f + 0.004f * std::fabs(float(x) + 0.5f - 32.0f);
            depth[y * w + x] = Bits(1.0f / inv);
        }
    pg::Texture* z = Image(w, h, depth, pg::FMT_R32F);
    pg::Texture* sceneTex = Image(w, h, scene);
    pg::Texture* mask = Target(w, h);
    pg::Texture* half = Target(w / 2, h / 2);
    pg::Texture* result = Target(w, h);

    auto computeAt = [&](float maskWeight) {
        SetTarget(half);
        Set(compute, "g_fFarPlaneInv", {1.0f / 100.0f});
        Set(compute, "g_fMaskWeight", {maskWeight});
        Set(compute, "g_vDitherTile", {0.0f, 0.0f});
        SetTex(compute, "g_txZ", z);
        SetTex(compute, "g_txBB", sceneTex);
        SetTex(compute, "g_txMask", mask);
        FullScreen(compute, "Compute");
    };
    auto applyWith = [&](EFFECT_VARIANT* fx, const char* technique) {
        SetTarget(result);
        SetTex(fx, "g_txBB", sceneTex);
        SetTex(fx, "g_txZ", z);
        SetTex(fx, "g_txOcclusion", half);
        Set(fx, "g_cSSAOColor", {0.0f, 0.0f, 0.0f});
        Set(fx, "g_fFarPlaneInv", {1.0f / 100.0f});
        FullScreen(fx, technique);
        return Read(result);
    };
    // No marks: the mask is not read.
    computeAt(0.0f);
    std::vector<uint32_t> ao = Read(half);
    float crease = Mean(ao, w / 2, 15, 4, 17, 12), walls = std::min(Mean(ao, w / 2, 2, 4, 8, 12), Mean(ao, w / 2, 24, 4, 30, 12));
    EXPECT_GT(walls, 0.95f);
    EXPECT_LT(crease, walls - 0.2f);
    for (auto [fx, technique] : {std::pair{apply, "Apply"}, std::pair{fxaa, "ComputeAndApplySSAO"}}) {
        std::vector<uint32_t> out = applyWith(fx, technique);
        EXPECT_NEAR(Mean(out, w, 4, 8, 16, 24), 0.6f, 0.03f) << technique;
        EXPECT_LT(Mean(out, w, 30, 8, 34, 24), 0.6f - 0.08f) << technique;
    }

    // Where the mask is set (plants, grass and mud) nothing is darkened.
    SetTarget(mask);
    Set(screen, "g_fFillValue", {1.0f});
    FullScreen(screen, "Clear");
    computeAt(1.0f);
    for (auto [fx, technique] : {std::pair{apply, "Apply"}, std::pair{fxaa, "ComputeAndApplySSAO"}})
        EXPECT_NEAR(Mean(applyWith(fx, technique), w, 30, 8, 34, 24), 0.6f, 0.03f) << technique;
}

TEST_F(Shaders, FinalComposeAppliesBrightnessContrastAndFade) {
    const uint32_t w = 16, h = 8;
    std::vector<uint32_t> img(w * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) img[y * w + x] = Grey(x < 8 ? 0.25f : 0.75f);
    pg::Texture* src = Image(w, h, img);
    pg::Texture* overlay = Target(w / 2, h / 2);
    pg::Texture* dst = Target(w, h);
    SetTarget(overlay);
    dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0xFF000000u, 1.0f, 0);

    struct Case {
        float brightness, contrast, fade;
        float dark, bright;  // expected results of 0.25 and 0.75
    };
    constexpr float kShade = 160.0f / 255.0f;
    const Case cases[] = {
        {0.0f, 1.0f, 0.0f, 0.25f, 0.75f},   // identity
        {0.2f, 1.0f, 0.0f, 0.45f, 0.95f},   // brighter
        {-0.2f, 1.0f, 0.0f, 0.05f, 0.55f},  // darker
        {0.0f, 1.5f, 0.0f, 0.125f, 0.875f},
        {0.0f, 0.5f, 0.0f, 0.375f, 0.625f},
        // The fade shades toward the backdrop's depth, 160 / 255 at full strength.
        {0.0f, 1.0f, 0.5f, 0.25f * (1 - 0.5f * kShade), 0.75f * (1 - 0.5f * kShade)},  // half shaded
        {0.0f, 1.0f, 1.0f, 0.25f * (1 - kShade), 0.75f * (1 - kShade)},                // fully shaded
    };
    EFFECT_VARIANT* fx = Get("Quagmor/PostProcess", 0);
    ASSERT_NE(fx, nullptr);
    for (const Case& c : cases) {
        SetTarget(dst);
        Set(fx, "g_vParams", {c.fade, 0.0f, 0.0f, 0.0f});
        Set(fx, "g_fBrightness_Constrast", {c.brightness, c.contrast});
        SetTex(fx, "g_txBB", src);
        SetTex(fx, "g_txOverlay", overlay);
        FullScreen(fx, "FinalCompose");
        std::vector<uint32_t> out = Read(dst);
        EXPECT_NEAR(Mean(out, w, 1, 1, 7, 7), c.dark, 0.01f) << c.brightness << " " << c.contrast << " " << c.fade;
        EXPECT_NEAR(Mean(out, w, 9, 1, 15, 7), c.bright, 0.01f) << c.brightness << " " << c.contrast << " " << c.fade;
    }

    // The vignette darkens the corners, not the middle.
    EFFECT_VARIANT* vignette = Get("Quagmor/PostProcess", 1, {"VIGNETTE"});
    ASSERT_NE(vignette, nullptr);
    std::vector<uint32_t> flat(64 * 64, Grey(0.5f));
    pg::Texture* flatTex = Image(64, 64, flat);
    pg::Texture* big = Target(64, 64);
    SetTarget(big);
    Set(vignette, "g_vParams", {0.0f, 0.0f, 0.8f, 0.0f});
    Set(vignette, "g_fBrightness_Constrast", {0.0f, 1.0f});
    SetTex(vignette, "g_txBB", flatTex);
    SetTex(vignette, "g_txOverlay", overlay);
    FullScreen(vignette, "FinalCompose");
    std::vector<uint32_t> out = Read(big);
    EXPECT_NEAR(Mean(out, 64, 28, 28, 36, 36), 0.5f, 0.02f);
    EXPECT_LT(Mean(out, 64, 0, 0, 4, 4), 0.3f);
}

// Grading through a look-up volume, and the second volume blended in.
TEST_F(Shaders, FinalComposeGradesThroughItsLookUpVolumes) {
    auto volume = [&](bool invert) {
        pg::VolumeTexture* t = nullptr;
        EXPECT_EQ(dev->CreateVolumeTexture(2, 2, 2, 1, 0, pg::FMT_A8R8G8B8, pg::POOL_MANAGED, &t), pg::kOk);
        if (!t) return t;
        textures.push_back(t);
        pg::LockedBox box;
        EXPECT_EQ(t->LockBox(0, &box, nullptr, 0), pg::kOk);
        for (uint32_t b = 0; b < 2; ++b)
            for (uint32_t g = 0; g < 2; ++g)
                for (uint32_t r = 0; r < 2; ++r) {
                    auto c = [&](uint32_t i) { return invert ? (1 - i) * 255u : i * 255u; };
                    uint32_t texel = 0xFF000000u | c(r) << 16 | c(g) << 8 | c(b);
                    memcpy(static_cast<uint8_t*>(box.bits) + b * box.slicePitch + g * box.rowPitch + r * 4, &texel, 4);
                }
        t->UnlockBox(0);
        return t;
    };
    pg::VolumeTexture* inverting = volume(true);
    pg::VolumeTexture* identity = volume(false);
    ASSERT_NE(inverting, nullptr);
    ASSERT_NE(identity, nullptr);
    std::vector<uint32_t> img(16 * 8);
    for (uint32_t i = 0; i < img.size(); ++i) img[i] = Grey(i % 16 < 8 ? 0.25f : 0.75f);
    pg::Texture* src = Image(16, 8, img);
    pg::Texture* overlay = Target(8, 4);
    pg::Texture* dst = Target(16, 8);
    SetTarget(overlay);
    dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    struct Case {
        uint32_t flags;
        float blend;
        float dark, bright;
    };
    for (const Case& c : {Case{0, 0.0f, 0.75f, 0.25f}, Case{4, 0.5f, 0.5f, 0.5f}, Case{4, 1.0f, 0.25f, 0.75f}}) {
        EFFECT_VARIANT* fx = Get("Quagmor/PostProcess", c.flags, c.flags ? std::vector<const char*>{"LUT_BLENDING"} : std::vector<const char*>{});
        ASSERT_NE(fx, nullptr);
        SetTarget(dst);
        Set(fx, "g_vParams", {0.0f, 0.0f, 0.0f, c.blend});
        Set(fx, "g_fBrightness_Constrast", {0.0f, 1.0f});
        SetTex(fx, "g_txBB", src);
        SetTex(fx, "g_txOverlay", overlay);
        SetTex(fx, "g_txLUT1", inverting);
        SetTex(fx, "g_txLUT2", identity);
        FullScreen(fx, "FinalCompose");
        std::vector<uint32_t> out = Read(dst);
        EXPECT_NEAR(Mean(out, 16, 1, 1, 7, 7), c.dark, 0.02f) << c.flags << " " << c.blend;
        EXPECT_NEAR(Mean(out, 16, 9, 1, 15, 7), c.bright, 0.02f) << c.flags << " " << c.blend;
        SetTex(fx, "g_txLUT1", nullptr);
        SetTex(fx, "g_txLUT2", nullptr);
    }
}

TEST_F(Shaders, FlareSpriteDoublesItsTextureTintedByTheVertexColour) {
    EFFECT_VARIANT* fx = Get("Flares", 0);
    ASSERT_NE(fx, nullptr);
    pg::Texture* dst = Target(16, 16);
    SetTarget(dst);
    dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    SetTex(fx, "g_txFlare", Image(1, 1, {Grey(0.25f)}));
    // White vertices: the sprite shows the texture twice as bright.
    Pass(fx, "Color", 0, [] { gravik::DrawHighlightQuad(pm::Vec2(4, 4), pm::Vec2(12, 12)); });
    std::vector<uint32_t> out = Read(dst);
    EXPECT_NEAR(Mean(out, 16, 5, 5, 11, 11), 0.5f, 0.02f);
    EXPECT_EQ(Mean(out, 16, 0, 0, 3, 16), 0.0f);
}

// A camera at the origin looking along +z at a wall standing in for the
// dome: sky colour overhead, horizon colour level with the eye.
TEST_F(Shaders, SkyBlendsFromHorizonToSky) {
    EFFECT_VARIANT* fx = Get("Sky", Key(0, 0, false, 3));
    ASSERT_NE(fx, nullptr);
    pm::Matrix vp = pm::MatrixLookAtLH(pm::Vec3(0, 0, 0), pm::Vec3(0, 0, 1), pm::Vec3(0, 1, 0)) *
                    pm::MatrixPerspectiveFovLH(1.5707963f, 1.0f, 1.0f, 5.0f);
    fx->m_Effect->SetMatrix(fx->m_Effect->GetParameterByName(nullptr, "g_mViewProj"), vp);
    fx->m_Effect->SetMatrix(fx->m_Handles[gravik::EPI_g_mWorld], pm::MatrixIdentity());
    Set(fx, "g_vEyePos", {0, 0, 0});
    Set(fx, "g_vSkyColor", {0.1f, 0.3f, 0.9f});
    Set(fx, "g_vHorizonColor", {0.9f, 0.8f, 0.6f});
    Set(fx, "g_vFogParams", {0.0f, 0.0f, 1.0f});
    // The wall lies beyond the far plane (10 > 5): the dome is never cut off.
    struct P {
        float x, y, z, u, v;
        uint32_t n, t;
    };
    P wall[4] = {{-10, 10, 10, 0, 0, 0, 0}, {10, 10, 10, 0, 0, 0, 0}, {-10, -10, 10, 0, 0, 0, 0}, {10, -10, 10, 0, 0, 0, 0}};
    pg::Texture* dst = Target(32, 32);
    SetTarget(dst);
    // The scene left depth 1 where nothing was drawn; the sky passes there only.
    dev->Clear(0, nullptr, pg::CLEAR_TARGET | pg::CLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    pg::Rect corner{0, 24, 8, 32};
    dev->Clear(1, &corner, pg::CLEAR_ZBUFFER, 0, 0.5f, 0);
    dev->SetVertexDeclaration(gravik::g_VertexDeclMesh28);
    Pass(fx, "Color", 0, [&] { dev->DrawPrimitiveUP(pg::PT_TRIANGLESTRIP, 2, wall, sizeof(P)); });
    std::vector<uint32_t> out = Read(dst);
    auto blue = [&](uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
        double sum = 0;
        for (uint32_t y = y0; y < y1; ++y)
            for (uint32_t x = x0; x < x1; ++x) sum += Channel(out[y * 32 + x], 0);
        return float(sum / ((x1 - x0) * (y1 - y0)));
    };
    float topRed = Mean(out, 32, 12, 0, 20, 2), topBlue = blue(12, 0, 20, 2);
    float midRed = Mean(out, 32, 12, 15, 20, 17), midBlue = blue(12, 15, 20, 17);
    EXPECT_GT(topBlue, topRed + 0.3f);             // overhead: the sky
    EXPECT_NEAR(midRed, 0.9f, 0.1f);               // at eye level: the horizon
    EXPECT_NEAR(midBlue, 0.6f, 0.1f);
    EXPECT_EQ(Mean(out, 32, 0, 24, 8, 32), 0.0f);  // in front: the scene stays
}

// ---- the scene effect

// One quad on the ground (y = 0, x and z in -1..1) seen from above; the
// light comes straight down and its shadow map holds an occluder over the
// half x < 0.
class DefaultEffect : public Shaders {
protected:
    struct Vertex {
        float x, y, z, u, v;
        uint32_t normal, tangent;
    };

    void DrawGround(EFFECT_VARIANT* fx) {
        // Packed (0, 1, 0) and (1, 0, 0): each component (c + 1) / 2 as B G R A bytes.
        const uint32_t up = 0xFF80FF80u, east = 0xFFFF8080u;
        Vertex v[4] = {{-1, 0, 1, 0, 0, up, east}, {1, 0, 1, 1, 0, up, east},
                       {-1, 0, -1, 0, 1, up, east}, {1, 0, -1, 1, 1, up, east}};
        dev->SetVertexDeclaration(gravik::g_VertexDeclMesh28);
        Pass(fx, "Color", 0, [&] { dev->DrawPrimitiveUP(pg::PT_TRIANGLESTRIP, 2, v, sizeof(Vertex)); });
    }

    pm::Matrix LightViewProj() const {
        return pm::MatrixLookAtLH(pm::Vec3(0, 10, 0), pm::Vec3(0, 0, 0), pm::Vec3(0, 0, 1)) *
               pm::MatrixOrthoLH(2.0f, 2.0f, 1.0f, 20.0f);
    }

    // Parameters the render queue and the scene would set.
    void SetScene(EFFECT_VARIANT* fx, pg::Texture* shadowMap) {
        pm::Matrix vp = LightViewProj(), identity = pm::MatrixIdentity();
        pg::Effect* e = fx->m_Effect;
        e->SetMatrix(e->GetParameterByName(nullptr, "g_mViewProj"), vp);
        e->SetMatrix(fx->m_Handles[gravik::EPI_g_mWorld], identity);
        Set(fx, "g_vEyePos", {0, 10, 0});
        Set(fx, "g_baseColor", {1, 1, 1, 1});
        Set(fx, "g_ambientLight.cPosY", {0.1f, 0.1f, 0.1f});
        Set(fx, "g_ambientLight.cMidY", {0.1f, 0.1f, 0.1f});
        Set(fx, "g_ambientLight.cNegY", {0.1f, 0.1f, 0.1f});
        Set(fx, "g_dirLight.cColor", {0.8f, 0.8f, 0.8f});
        Set(fx, "g_dirLight.vDir", {0, -1, 0});
        Set(fx, "g_vSMParams", {64, 64, 1.0f / 64, 1.0f / 64});
        e->SetMatrix(e->GetParameterByName(nullptr, "g_tmSMViewProj"), vp);
        SetTex(fx, "g_txShadowmap", shadowMap);
        SetTex(fx, "g_txAlbedo", white);
    }

    void SetUp() override {
        Shaders::SetUp();
        white = Image(1, 1, {0xFFFFFFFFu});
        // The map: an occluder at depth 0.2 over its left half, nothing (1.0) elsewhere.
        ASSERT_EQ(dev->CreateTexture(64, 64, 1, pg::USAGE_DEPTHSTENCIL, pg::FMT_D24X8, pg::POOL_DEFAULT, &shadowMap), pg::kOk);
        textures.push_back(shadowMap);
        pg::Texture* scratch = Target(64, 64);
        SetTarget(scratch);
        pg::Surface* depth = nullptr;
        shadowMap->GetSurfaceLevel(0, &depth);
        dev->SetDepthStencilSurface(depth);
        dev->Clear(0, nullptr, pg::CLEAR_ZBUFFER, 0, 1.0f, 0);
        pg::Rect left{0, 0, 32, 64};
        dev->Clear(1, &left, pg::CLEAR_ZBUFFER, 0, 0.2f, 0);
        dev->SetDepthStencilSurface(nullptr);
        depth->Release();
        image = Target(32, 32);
    }

    pg::Texture* white = nullptr;
    pg::Texture* shadowMap = nullptr;
    pg::Texture* image = nullptr;
};

TEST_F(DefaultEffect, DirectionalLightAndComparisonShadowMap) {
    struct Case {
        uint32_t lightMode;
        float shadowed, lit;  // left and right half
    };
    const Case cases[] = {
        {kLightModeAll, 0.1f, 0.9f},                                   // ambient + sun, left half in shadow
        {kLightModeAll & ~gravik::LIGHTMODE_SHADOWMAP, 0.9f, 0.9f},    // no shadow map: both lit
        {gravik::LIGHTMODE_FOG | gravik::LIGHTMODE_AMBIENTLIGHT, 0.1f, 0.1f},  // ambient only
    };
    for (const Case& c : cases) {
        EFFECT_VARIANT* fx = Get("Quagmor/Default", Key(0, 1, false, c.lightMode));
        ASSERT_NE(fx, nullptr);
        SetScene(fx, shadowMap);
        SetTarget(image);
        dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0xFF0000FFu, 1.0f, 0);
        DrawGround(fx);
        SetTex(fx, "g_txShadowmap", nullptr);
        std::vector<uint32_t> out = Read(image);
        EXPECT_NEAR(Mean(out, 32, 2, 2, 14, 30), c.shadowed, 0.03f) << "light mode " << c.lightMode;
        EXPECT_NEAR(Mean(out, 32, 18, 2, 30, 30), c.lit, 0.03f) << "light mode " << c.lightMode;
    }
}

TEST_F(DefaultEffect, PointLightFallsOffWithDistanceAndSpotStaysInItsCone) {
    struct Case {
        float inner, outer;  // full cone angles in radians; outer < inner shines everywhere
        bool farCornerLit;
    };
    for (const Case& c : {Case{6.28f, 0.0f, true}, Case{0.6f, 0.8f, false}}) {
        EFFECT_VARIANT* fx = Get("Quagmor/Default", Key(1, 1, false, gravik::LIGHTMODE_FOG | gravik::LIGHTMODE_AMBIENTLIGHT));
        ASSERT_NE(fx, nullptr);
        SetScene(fx, nullptr);
        Set(fx, "g_ambientLight.cPosY", {0, 0, 0});
        Set(fx, "g_ambientLight.cMidY", {0, 0, 0});
        Set(fx, "g_ambientLight.cNegY", {0, 0, 0});
        // Over the right half, reaching 1.5 with the fall-off from 0.5.
        const float s = 0.5f, e = 2.5f;
        Set(fx, "g_lights[0].vPos", {0.5f, 1.0f, 0.0f});
        Set(fx, "g_lights[0].vDir", {0, -1, 0});
        Set(fx, "g_lights[0].cColor", {1, 1, 1});
        if (c.outer >= c.inner)
            Set(fx, "g_lights[0].spotAtten", {std::cos(c.inner / 2), std::cos(c.outer / 2)});
        else
            Set(fx, "g_lights[0].spotAtten", {-1, -1});
        Set(fx, "g_lights[0].distAtten", {1 / (e * e), e * e / (e * e - s * s)});
        SetTarget(image);
        dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0xFF000000u, 1.0f, 0);
        DrawGround(fx);
        std::vector<uint32_t> out = Read(image);
        float under = Mean(out, 32, 22, 14, 26, 18);   // below the light
        float farCorner = Mean(out, 32, 0, 0, 4, 4);   // x = -1, 2.1 away
        EXPECT_GT(under, 0.8f);
        if (c.farCornerLit)
            EXPECT_GT(farCorner, 0.02f);
        else
            EXPECT_LT(farCorner, 0.01f);
        EXPECT_LT(farCorner, under - 0.5f);
    }
}

// Skinned vertices follow their bone of the 16-bone palette; instanced ones
// the position, packed rotation and scale bytes of their instance record.
TEST_F(DefaultEffect, SkinningAndInstancingPlaceTheVertices) {
    const uint32_t lightMode = gravik::LIGHTMODE_FOG | gravik::LIGHTMODE_AMBIENTLIGHT | gravik::LIGHTMODE_DIRECTIONALLIGHT;
    const uint32_t up = 0xFF80FF80u, east = 0xFFFF8080u;
    {
        EFFECT_VARIANT* fx = Get("Quagmor/Default", Key(0, 3, false, lightMode));
        ASSERT_NE(fx, nullptr);
        SetScene(fx, nullptr);
        std::vector<pm::Matrix> palette(16, pm::MatrixIdentity());
        palette[3] = pm::MatrixTranslation(1.0f, 0.0f, 0.0f);
        ASSERT_EQ(fx->m_Effect->SetMatrixArray(fx->m_Handles[gravik::EPI_g_aBonesPalette], palette.data(), 16), pg::kOk);
        struct SkinVertex {
            float x, y, z, u, v;
            uint32_t normal, tangent, weights;
            uint8_t bones[4];
        };
        // Weight 0 is the red byte; bone index 0 the first byte.
        SkinVertex v[4] = {{-1, 0, 1, 0, 0, up, east, 0x00FF0000u, {3, 0, 0, 0}},
                           {1, 0, 1, 1, 0, up, east, 0x00FF0000u, {3, 0, 0, 0}},
                           {-1, 0, -1, 0, 1, up, east, 0x00FF0000u, {3, 0, 0, 0}},
                           {1, 0, -1, 1, 1, up, east, 0x00FF0000u, {3, 0, 0, 0}}};
        SetTarget(image);
        dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0xFF000000u, 1.0f, 0);
        dev->SetVertexDeclaration(gravik::g_VertexDeclMesh36);
        Pass(fx, "Color", 0, [&] { dev->DrawPrimitiveUP(pg::PT_TRIANGLESTRIP, 2, v, sizeof(SkinVertex)); });
        std::vector<uint32_t> out = Read(image);
        EXPECT_LT(Mean(out, 32, 2, 2, 14, 30), 0.01f);   // moved off the left half
        EXPECT_NEAR(Mean(out, 32, 18, 2, 30, 30), 0.9f, 0.03f);
    }
    {
        EFFECT_VARIANT* fx = Get("Quagmor/Default", Key(0, 2, false, lightMode));
        ASSERT_NE(fx, nullptr);
        SetScene(fx, nullptr);
        const pm::VertexElement elements[] = {
            {0, 0, pm::DECLTYPE_FLOAT3, 0, pm::DECLUSAGE_POSITION, 0},
            {0, 12, pm::DECLTYPE_FLOAT2, 0, pm::DECLUSAGE_TEXCOORD, 0},
            {0, 20, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_TEXCOORD, 1},
            {0, 24, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_TEXCOORD, 2},
            {1, 0, pm::DECLTYPE_FLOAT3, 0, pm::DECLUSAGE_NORMAL, 0},
            {1, 12, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_TANGENT, 0},
            {1, 16, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_BLENDWEIGHT, 0},
            pm::kDeclEnd};
        pg::VertexDeclaration* decl = nullptr;
        ASSERT_EQ(dev->CreateVertexDeclaration(elements, &decl), pg::kOk);
        Vertex mesh[4] = {{-1, 0, 1, 0, 0, up, east}, {1, 0, 1, 1, 0, up, east},
                          {-1, 0, -1, 0, 1, up, east}, {1, 0, -1, 1, 1, up, east}};
        struct Instance {
            float x, y, z;
            uint32_t rotation;     // w x y z bytes from the top
            uint8_t scale[3], tint;
        };
        // Identity rotation, half as wide, centred at x = 0.25: covers x -0.25..0.75.
        Instance inst{0.25f, 0.0f, 0.0f, 0xFF808080u, {17, 51, 51}, 0};
        const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
        pg::VertexBuffer* vb = nullptr;
        pg::VertexBuffer* ib1 = nullptr;
        pg::IndexBuffer* ib = nullptr;
        ASSERT_EQ(dev->CreateVertexBuffer(sizeof(mesh), 0, pg::POOL_MANAGED, &vb), pg::kOk);
        ASSERT_EQ(dev->CreateVertexBuffer(sizeof(inst), 0, pg::POOL_MANAGED, &ib1), pg::kOk);
        ASSERT_EQ(dev->CreateIndexBuffer(sizeof(indices), 0, pg::FMT_INDEX16, pg::POOL_MANAGED, &ib), pg::kOk);
        void* p = nullptr;
        vb->Lock(0, 0, &p, 0);
        memcpy(p, mesh, sizeof(mesh));
        vb->Unlock();
        ib1->Lock(0, 0, &p, 0);
        memcpy(p, &inst, sizeof(inst));
        ib1->Unlock();
        ib->Lock(0, 0, &p, 0);
        memcpy(p, indices, sizeof(indices));
        ib->Unlock();
        SetTarget(image);
        dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0xFF000000u, 1.0f, 0);
        dev->SetVertexDeclaration(decl);
        dev->SetStreamSource(0, vb, 0, sizeof(Vertex));
        dev->SetStreamSource(1, ib1, 0, sizeof(Instance));
        dev->SetStreamSourceFreq(0, pg::STREAMSOURCE_INDEXEDDATA | 1);
        dev->SetStreamSourceFreq(1, pg::STREAMSOURCE_INSTANCEDATA | 1);
        dev->SetIndices(ib);
        Pass(fx, "Color", 0, [&] { dev->DrawIndexedPrimitive(pg::PT_TRIANGLELIST, 0, 0, 4, 0, 2); });
        dev->SetStreamSourceFreq(0, 1);
        dev->SetStreamSourceFreq(1, 1);
        dev->SetStreamSource(0, nullptr, 0, 0);
        dev->SetStreamSource(1, nullptr, 0, 0);
        dev->SetIndices(nullptr);
        std::vector<uint32_t> out = Read(image);
        EXPECT_LT(Mean(out, 32, 0, 2, 11, 30), 0.01f);
        EXPECT_NEAR(Mean(out, 32, 13, 1, 27, 31), 0.9f, 0.03f);
        EXPECT_LT(Mean(out, 32, 29, 2, 32, 30), 0.01f);
        ib->Release();
        ib1->Release();
        vb->Release();
        decl->Release();
    }
}

// Tangents as the mesh processing packs them: a normal-map texel leaning
// towards +u or +v turns the surface towards the texture's u or v direction.
TEST_F(DefaultEffect, NormalMapLeansTheWayTheMeshTangentsSay) {
    struct Case {
        uint32_t texel;      // 0xAARRGGBB, x in red
        pm::Vec3 lightDir;   // the way the light travels
        float expected;
    };
    // On the ground quad u grows with x and v grows towards -z.
    const Case cases[] = {
        {0xFF8080FFu, pm::Vec3(-1, 0, 0), 0.1f},   // flat: the grazing light adds nothing
        {0xFFFF8080u, pm::Vec3(-1, 0, 0), 0.9f},   // leaning to +u faces +x
        {0xFFFF8080u, pm::Vec3(1, 0, 0), 0.1f},
        {0xFF80FF80u, pm::Vec3(0, 0, 1), 0.9f},    // leaning to +v faces -z
        {0xFF80FF80u, pm::Vec3(0, 0, -1), 0.1f},
    };
    Vertex v[4] = {{-1, 0, 1, 0, 0, 0xFF80FF80u, 0}, {1, 0, 1, 1, 0, 0xFF80FF80u, 0},
                   {-1, 0, -1, 0, 1, 0xFF80FF80u, 0}, {1, 0, -1, 1, 1, 0xFF80FF80u, 0}};
    const uint16_t triangles[6] = {0, 1, 2, 2, 1, 3};
    uint8_t* bytes = reinterpret_cast<uint8_t*>(v);
    gravik::GenerateTangents(bytes + 12, bytes, bytes + 24, 4, sizeof(Vertex), triangles, 2);
    for (const Case& c : cases) {
        EFFECT_VARIANT* fx = Get("Quagmor/Default",
                                 Key(0, 1, false, gravik::LIGHTMODE_AMBIENTLIGHT | gravik::LIGHTMODE_DIRECTIONALLIGHT),
                                 {"NORMALMAP"});
        ASSERT_NE(fx, nullptr);
        SetScene(fx, nullptr);
        Set(fx, "g_dirLight.vDir", {c.lightDir.x, c.lightDir.y, c.lightDir.z});
        SetTex(fx, "g_txNormal", Image(1, 1, {c.texel}));
        SetTarget(image);
        dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0xFF000000u, 1.0f, 0);
        dev->SetVertexDeclaration(gravik::g_VertexDeclMesh28);
        Pass(fx, "Color", 0, [&] { dev->DrawPrimitiveUP(pg::PT_TRIANGLESTRIP, 2, v, sizeof(Vertex)); });
        EXPECT_NEAR(Mean(Read(image), 32, 2, 2, 30, 30), c.expected, 0.05f) << std::hex << c.texel;
    }
}

TEST_F(DefaultEffect, SpecularMapAndFog) {
    struct Case {
        std::vector<const char*> flags;
        uint32_t specularTexel;
        float fogDensity;
        float expectedRed, expectedGreen;
    };
    const uint32_t mode = gravik::LIGHTMODE_FOG | gravik::LIGHTMODE_AMBIENTLIGHT | gravik::LIGHTMODE_DIRECTIONALLIGHT;
    const Case cases[] = {
        {{}, 0xFFFFFFFFu, 0.0f, 0.5f, 0.5f},                     // ambient 0.1 + sun 0.4
        {{"SPECULAR"}, 0xFFFFFFFFu, 0.0f, 0.9f, 0.9f},           // + the highlight of the sun seen straight on
        {{"SPECULAR"}, 0xFF000000u, 0.0f, 0.5f, 0.5f},           // a black specular map has none
        {{}, 0xFFFFFFFFu, 5.0f, 0.0f, 1.0f},                     // thick green fog 10 away
    };
    for (const Case& c : cases) {
        EFFECT_VARIANT* fx = Get("Quagmor/Default", Key(0, 1, false, mode), c.flags);
        ASSERT_NE(fx, nullptr);
        SetScene(fx, nullptr);
        Set(fx, "g_dirLight.cColor", {0.4f, 0.4f, 0.4f});
        if (!c.flags.empty()) {
            Set(fx, "g_fSpecularPower", {16.0f});
            Set(fx, "g_fSpecularIntensity", {1.0f});
            Set(fx, "g_fReflMultiplier", {0.0f});
            SetTex(fx, "g_txSpecular", Image(1, 1, {c.specularTexel}));
        }
        Set(fx, "g_vFogParams", {c.fogDensity, 1.0f, 0.01f});
        Set(fx, "g_cFogColor", {0.0f, 1.0f, 0.0f});
        Set(fx, "g_cFogScatterColor", {0.0f, 1.0f, 0.0f});
        SetTarget(image);
        dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0xFF000000u, 1.0f, 0);
        DrawGround(fx);
        std::vector<uint32_t> out = Read(image);
        double green = 0;
        for (uint32_t y = 12; y < 20; ++y)
            for (uint32_t x = 12; x < 20; ++x) green += Channel(out[y * 32 + x], 8);
        EXPECT_NEAR(Mean(out, 32, 12, 12, 20, 20), c.expectedRed, 0.04f) << c.flags.size() << " " << c.fogDensity;
        EXPECT_NEAR(green / 64.0, c.expectedGreen, 0.04f) << c.flags.size() << " " << c.fogDensity;
    }
}

// The sky's reflection on a glossy surface scales once with the specularity:
// the material hands the multiplier over already scaled by it.
TEST_F(DefaultEffect, ReflectionScalesOnceWithTheSpecularity) {
    pg::CubeTexture* sky = nullptr;
    ASSERT_EQ(dev->CreateCubeTexture(4, 1, 0, pg::FMT_A8R8G8B8, pg::POOL_MANAGED, &sky), pg::kOk);
    for (uint32_t f = 0; f < 6; ++f) {
        pg::LockedRect lr;
        ASSERT_EQ(sky->LockRect(pg::CubeFace(f), 0, &lr, nullptr, 0), pg::kOk);
        for (int i = 0; i < 16; ++i) static_cast<uint32_t*>(lr.bits)[i] = 0xFF808080u;
        sky->UnlockRect(pg::CubeFace(f), 0);
    }
    const uint32_t mode = gravik::LIGHTMODE_AMBIENTLIGHT | gravik::LIGHTMODE_DIRECTIONALLIGHT;
    EFFECT_VARIANT* fx = Get("Quagmor/Default", Key(0, 1, false, mode), {"SPECULAR"});
    ASSERT_NE(fx, nullptr);
    SetScene(fx, nullptr);
    Set(fx, "g_dirLight.cColor", {0, 0, 0});
    const float specularity = 2, reflection = 0.2f;
    Set(fx, "g_fSpecularPower", {16.0f});
    Set(fx, "g_fSpecularIntensity", {specularity});
    Set(fx, "g_fReflMultiplier", {reflection * specularity});
    Set(fx, "g_vStaticReflMultiplier", {1, 1, 1});
    SetTex(fx, "g_txSpecular", Image(1, 1, {0xFF808080u}));
    SetTex(fx, "g_txReflections", sky);
    SetTarget(image);
    dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    DrawGround(fx);
    // Ambient 0.1 + sky 0.5 x map 0.5 x 0.2 x 2; scaled twice it would read 0.3.
    EXPECT_NEAR(Mean(Read(image), 32, 12, 12, 20, 20), 0.2f, 0.03f);
    sky->Release();
}

// The depth pass as the shadow map draws it: depth only where the alpha-killed
// albedo keeps texels (the colour written is the depth itself).
TEST_F(DefaultEffect, ZFillWritesDepthAndAlphaKillLeavesHoles) {
    pg::Texture* cutout = Image(2, 1, {0x00FFFFFFu, 0xFFFFFFFFu});
    pg::Texture* depth = Target(32, 32, pg::FMT_R32F);
    for (bool akill : {false, true}) {
        EFFECT_VARIANT* fx = Get("Quagmor/Default", Key(0, 1, false, kLightModeAll),
                                 akill ? std::vector<const char*>{"DOAKILL"} : std::vector<const char*>{});
        ASSERT_NE(fx, nullptr);
        SetScene(fx, nullptr);
        SetTex(fx, "g_txAlbedo", cutout);
        SetTarget(depth);
        dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0xFFFFFFFFu, 1.0f, 0);
        const uint32_t up = 0xFF80FF80u, east = 0xFFFF8080u;
        Vertex v[4] = {{-1, 0, 1, 0, 0, up, east}, {1, 0, 1, 1, 0, up, east},
                       {-1, 0, -1, 0, 1, up, east}, {1, 0, -1, 1, 1, up, east}};
        dev->SetVertexDeclaration(gravik::g_VertexDeclMesh28);
        Pass(fx, "ZFill", 0, [&] { dev->DrawPrimitiveUP(pg::PT_TRIANGLESTRIP, 2, v, sizeof(Vertex)); });
        std::vector<uint32_t> out = Read(depth);
        // The ground is 10 from the light's eye: (10 - 1) / (20 - 1) in the map.
        EXPECT_NEAR(AsFloat(out[16 * 32 + 24]), 9.0f / 19.0f, 0.001f) << akill;
        EXPECT_NEAR(AsFloat(out[16 * 32 + 6]), akill ? 1.0f : 9.0f / 19.0f, 0.001f) << akill;
    }
}

}  // namespace
