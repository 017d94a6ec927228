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

#include "tests/render/shader_suite.h"

namespace {

using namespace qmtest;

// ---- compilation

struct Variant {
    const char* effect;
    uint32_t key;
    std::vector<const char*> material;
    std::vector<const char*> techniques;
};

// Builds the whole table of effect, key and defines first, then compiles each row and validates
// its techniques. A missing variant or technique ends the test; a technique that fails validation
// is recorded and the loop goes on.
TEST_F(Shaders, EveryEffectCompilesForTheDefineListsTheGameMakes) {
    const std::vector<const char*> scene = {"ZFill", "Color"};
    std::vector<Variant> table;
    // 0 to 15 is the full range of the key's four-bit light count.
    for (uint32_t n = 0; n <= 15; ++n) table.push_back({"Quagmor/Default", Key(n, 1, false, kLightModeAll), {}, scene});
    // Each vertex mode is tried twice: near with two lights and two material maps, and far with no
    // lights and a smaller light mode.
    for (uint32_t mode = 0; mode <= 3; ++mode) {
        table.push_back({"Quagmor/Default", Key(2, mode, false, kLightModeAll), {"NORMALMAP", "SPECULAR"}, scene});
        table.push_back({"Quagmor/Default", Key(0, mode, true, 3), {}, scene});
    }
    // One material flag at a time, so a failure points at the flag that caused it; the row after
    // this loop turns all five on together.
    for (const char* flag : {"NORMALMAP", "SELFILLUM", "SPECULAR", "DOTRANSPARENT", "DOAKILL"}) {
        table.push_back({"Quagmor/Default", Key(1, 1, false, kLightModeAll), {flag}, scene});
        table.push_back({"Quagmor/Default", Key(1, 3, true, 11), {flag}, scene});
    }
    table.push_back({"Quagmor/Default", Key(4, 3, false, kLightModeAll | gravik::LIGHTMODE_NIGHT),
                     {"NORMALMAP", "SELFILLUM", "SPECULAR", "DOTRANSPARENT", "DOAKILL"}, scene});
    // What stands or lies on the level's ground reads the terrain's light maps, by day and by night.
    for (uint32_t mode : {kLightModeAll, kLightModeAll | gravik::LIGHTMODE_NIGHT, 3u})
        table.push_back({"Quagmor/Default", Key(2, 1, false, mode), {"USE_LIGHTMAP_OCCLUSION", "SPECULAR"}, scene});
    // Light modes are combined bits, so the list takes none, single bits and several mixtures. The
    // three effects share the loop because each of them is compiled under every mode listed.
    for (uint32_t mode : {0u, 1u, 2u, 3u, 4u, 8u, 11u, 15u, 31u}) {
        table.push_back({"Quagmor/Default", Key(1, 1, false, mode), {"SPECULAR", "SELFILLUM"}, scene});
        table.push_back({"Sky", Key(0, 0, false, mode), {}, {"Color"}});
        table.push_back({"SSAO", Key(0, 0, false, mode), {}, {"Compute", "Apply"}});
    }
    table.push_back({"ScreenEffects", 0, {}, {"ConvertZ", "Downsample_dof", "Blur_x8_dof", "Blur_x5", "Clear", "Copy"}});
    table.push_back({"FXAA", 0, {}, {"ComputeAndApply", "ComputeAndApplySSAO"}});
    // Counts through all 16 on/off combinations of four defines, one bit each: flags 5 is binary
    // 0101 and gives VIGNETTE with LUT_BLENDING. The same number serves as the key; it stays below
    // bit 12, where the fields packed by Key begin.
    for (uint32_t flags = 0; flags < 16; ++flags) {
        std::vector<const char*> post;
        if (flags & 1) post.push_back("VIGNETTE");
        if (flags & 2) post.push_back("FILM_GRAIN");
        if (flags & 4) post.push_back("LUT_BLENDING");
        if (flags & 8) post.push_back("GRADING");
        table.push_back({"Quagmor/PostProcess", flags, post, {"GlowBlur_x5", "GlowBlur_x8_dof", "FinalCompose"}});
    }
    table.push_back({"Flares", 0, {}, {"Color", "Query"}});
    const std::vector<const char*> particleTechniques = {"ZFill", "Color"};
    // Each particle flag alone, then a row that combines most of them. ROLLING_MASK is left out of
    // that row and comes back below, paired with USE_SHADOWMAP under four light modes.
    for (const char* flag : {"SOFT", "USE_SHADOWMAP", "FRAME_SEQUENCE", "DOAKILL", "ALIGN_TO_VELOCITY", "ALPHACLIP_SPLINE",
                             "ROLLING_MASK", "CLIP_PLANE"})
        table.push_back({"Quagmor/Particles", Key(0, 0, false, kLightModeAll), {flag}, particleTechniques});
    table.push_back({"Quagmor/Particles", Key(0, 0, false, kLightModeAll),
                     {"SOFT", "USE_SHADOWMAP", "FRAME_SEQUENCE", "DOAKILL", "ALIGN_TO_VELOCITY", "TRACK_VELOCITY",
                      "ALPHACLIP_SPLINE", "CLIP_PLANE"},
                     particleTechniques});
    for (uint32_t mode : {0u, 1u, 8u, 15u})
        table.push_back({"Quagmor/Particles", Key(0, 0, false, mode), {"USE_SHADOWMAP", "ROLLING_MASK"}, particleTechniques});

    // Set before the first variant is compiled, so it is in force for the whole table; TearDown
    // puts it back to null.
    gravik::g_NightLightingDefine.definition = "";
    for (const Variant& v : table) {
        // Names the effect, key and defines in every failure message, since one loop covers all
        // rows.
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

// Checks the link between the numbered tables and the compiled effects: a set lists parameter
// names and the index of its first handle, and each name must have found a handle in the variant.
// Parameters that are looked up by name instead are checked after the loop.
TEST_F(Shaders, NumberedParameterTablesResolve) {
    struct Case {
        const char* effect;
        const char* file;
        uint32_t key;
    };
    // An effect can appear more than once, because its handles come from several files: Sky is
    // checked against its own table and against the common one.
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
        // Without this an unknown file name would give no sets, and the loop below would pass
        // without checking anything.
        ASSERT_FALSE(sets.empty()) << c.file;
        for (const gravik::EFFECT_PARAMETER_SET* s : sets) {
            // Guards the indexing that follows. Name k of a set sits at first + k, so in a set
            // starting at 10 the third name is handle 12.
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
    // Fills slot 0 with the handles of three lights. The 15 expected below are five handles for
    // each light.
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
    // The same folder is made the write directory and mounted for reading, so what Save writes can
    // be found by Load.
    ASSERT_TRUE(vfs::SetWriteDir(dir.Str().c_str()));
    ASSERT_TRUE(vfs::Mount(dir.Str().c_str(), nullptr, false));
    const uint32_t key = Key(2, 3, false, kLightModeAll);
    ASSERT_NE(Get("Quagmor/Default", key, {"NORMALMAP", "SPECULAR", "USE_LIGHTMAP_OCCLUSION"}), nullptr);
    ASSERT_NE(Get("SSAO", 0), nullptr);
    ASSERT_TRUE(cache->Save());
    // A second, empty cache: nothing is compiled into it by name, so the variants found below can
    // only have come from the saved file.
    gravik::SHADER_CACHE loaded(dev);
    ASSERT_TRUE(loaded.Load(pool));
    EFFECT_VARIANT* v = loaded.FindEffectVariant("Quagmor/Default", 0);
    ASSERT_NE(v, nullptr);
    // The common parameters and the terrain's shared lighting it reads.
    ASSERT_EQ(v->m_HandleCount, 44u);
    for (uint32_t i = 0; i < 44; ++i) EXPECT_NE(v->m_Handles[i], nullptr) << i;
    EXPECT_NE(v->m_Effect->GetTechniqueByName("ZFill"), nullptr);
    EFFECT_VARIANT* ssao = loaded.FindEffectVariant("SSAO", 0);
    ASSERT_NE(ssao, nullptr);
    EXPECT_EQ(ssao->m_HandleCount, 30u);
}

// ---- screen passes

TEST_F(Shaders, ConvertZTurnsDeviceDepthIntoViewDistance) {
    EFFECT_VARIANT* fx = Get("ScreenEffects", 0);
    ASSERT_NE(fx, nullptr);
    pg::Texture* intz = nullptr;
    ASSERT_EQ(dev->CreateTexture(16, 8, 1, pg::USAGE_DEPTHSTENCIL, pg::FMT_INTZ, pg::POOL_DEFAULT, &intz), pg::kOk);
    textures.push_back(intz);
    // Only there to be bound while the depth is cleared: a colour target of the same size as the
    // depth surface. Its texels are never checked.
    pg::Texture* color = Target(16, 8);
    pg::Surface* depth = nullptr;
    intz->GetSurfaceLevel(0, &depth);
    SetTarget(color);
    dev->SetDepthStencilSurface(depth);
    pg::Rect left{0, 0, 8, 8}, right{8, 0, 16, 8};
    dev->Clear(1, &left, pg::CLEAR_ZBUFFER, 0, 0.5f, 0);
    dev->Clear(1, &right, pg::CLEAR_ZBUFFER, 0, 0.9f, 0);
    // The depth surface is unbound before its texture is sampled, because reading a texture that
    // is still attached for drawing gives undefined results.
    dev->SetDepthStencilSurface(nullptr);
    depth->Release();

    const float n = 1.0f, f = 100.0f;
    pg::Texture* z = Target(16, 8, pg::FMT_R32F);
    SetTarget(z);
    Set(fx, "g_vNearFarPlane", {n, f});
    // The shader is given (f - n) / f, here 0.99, the same factor the distance formula below uses.
    Set(fx, "g_fQInv", {(f - n) / f});
    SetTex(fx, "g_txINTZ", intz);
    FullScreen(fx, "ConvertZ");
    std::vector<uint32_t> out = Read(z);
    // Device depth of a left-handed perspective: z = f / (f - n) x (1 - n / d).
    auto distance = [&](float zd) { return n / (1.0f - zd * (f - n) / f); };
    EXPECT_NEAR(AsFloat(out[3 * 16 + 2]), distance(0.5f), 0.01f);
    // The tolerance is wider here because distance grows steeply with depth: the same small depth
    // error moves this result about 21 times as far as the one at 0.5.
    EXPECT_NEAR(AsFloat(out[3 * 16 + 12]), distance(0.9f), 0.05f);
    // Texel 12 of the top row, in the right half: the first row has to be converted too.
    EXPECT_GT(AsFloat(out[12]), 9.0f);
}

// Blurs a single white texel on black with both passes and checks where the light went: it must
// spread in both directions, stay near the dot and leave the rest exactly black.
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
        // A dot left unblurred would still be at 1, so a peak under one half shows that the light
        // was spread.
        EXPECT_LT(at(cx, cy), 0.5f) << c.technique;
        // Looks one texel inside the reach, to allow for the centre being a little off. For
        // Blur_x8_dof that is 5 texels away, and the black check below is at 6 + 4 = 10.
        EXPECT_GT(at(cx + int(c.reach) - 1, cy), 0.0f) << c.technique;
        EXPECT_GT(at(cx, cy - int(c.reach) + 1), 0.0f) << c.technique;
        // A diagonal neighbour is lit only when both passes have blurred, each along its own axis;
        // one pass alone would leave a line.
        EXPECT_GT(at(cx - 1, cy - 1), 0.0f) << c.technique;
        EXPECT_EQ(at(cx + int(c.reach) + 4, cy), 0.0f) << c.technique;
        EXPECT_EQ(at(2, 2), 0.0f) << c.technique;
    }
}

// The chain's last blur leaves the glow: what the blur alone gives, where it
// is brighter than the threshold (0.75), scaled to half strength at white.
// A white square glows; a grey one at 0.6 and the black around do not.
TEST_F(Shaders, GlowBlurLeavesTheBlurredImageAboveTheThreshold) {
    EFFECT_VARIANT* screen = Get("ScreenEffects", 0);
    EFFECT_VARIANT* post = Get("Quagmor/PostProcess", 0);
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(post, nullptr);
    const uint32_t w = 48, h = 24;
    std::vector<uint32_t> texels(w * h, 0xFF000000u);
    for (uint32_t y = 4; y < 20; ++y)
        for (uint32_t x = 4; x < 20; ++x) {
            texels[y * w + x] = 0xFFFFFFFFu;
            texels[y * w + x + 24] = Grey(0.6f);
        }
    pg::Texture* src = Image(w, h, texels);
    pg::Texture* across = Target(w, h);
    pg::Texture* blurred = Target(w, h);
    pg::Texture* glow = Target(w, h);
    for (const char* blur : {"Blur_x5", "Blur_x8_dof"}) {
        // The glow techniques are named after the blur they replace: Blur_x5 becomes GlowBlur_x5.
        const std::string glowBlur = std::string("Glow") + blur;
        // The two effects hold their own copies of the parameter, so both must be set.
        Set(screen, "g_vScreenBBSizeInv", {1.0f / w, 1.0f / h});
        Set(post, "g_vScreenBBSizeInv", {1.0f / w, 1.0f / h});
        SetTarget(across);
        SetTex(screen, "g_txBB", src);
        Pass(screen, blur, 1, [] { gravik::DrawClipSpaceQuad(); });
        SetTarget(blurred);
        SetTex(screen, "g_txBB", across);
        Pass(screen, blur, 0, [] { gravik::DrawClipSpaceQuad(); });
        SetTarget(glow);
        // Reads the same first-pass result as the plain blur did. The two outputs then differ only
        // by the threshold step, and one can be worked out from the other.
        SetTex(post, "g_txBB", across);
        Pass(post, glowBlur.c_str(), 0, [] { gravik::DrawClipSpaceQuad(); });
        SetTex(screen, "g_txBB", nullptr);
        SetTex(post, "g_txBB", nullptr);
        const std::vector<uint32_t> plain = Read(blurred), glowing = Read(glow);
        float worst = 0.0f;
        for (size_t i = 0; i < plain.size(); ++i) {
            // White gives (1 - 0.75) / 0.25 x 0.5 = 0.5, 0.9 gives 0.3, and anything up to 0.75
            // gives 0.
            const float expected = std::max(Red(plain[i]) - 0.75f, 0.0f) / 0.25f * 0.5f;
            worst = std::max(worst, std::abs(Red(glowing[i]) - expected));
        }
        // The blur alone is stored in 8 bits before the threshold's 2x scale.
        EXPECT_LE(worst, 2.5f / 255.0f) << blur;
        // The middle of the white square is at least 7 texels from its edges, beyond the reach of
        // either blur, so it stays fully white before the threshold.
        EXPECT_NEAR(Red(glowing[12 * w + 12]), 0.5f, 0.01f) << blur;
        EXPECT_EQ(Red(glowing[12 * w + 36]), 0.0f) << blur;
        // Three columns past the white square: whatever light the wider blur brings here stays
        // under the threshold.
        EXPECT_EQ(Red(glowing[12 * w + 22]), 0.0f) << blur;
    }
}

// Covers two helpers of the screen chain: halving an image by averaging, and filling a target with
// one value.
TEST_F(Shaders, DownsampleAveragesAndClearFills) {
    EFFECT_VARIANT* fx = Get("ScreenEffects", 0);
    ASSERT_NE(fx, nullptr);
    std::vector<uint32_t> checker(16 * 16);
    // Each 2 x 2 block holds two white and two black texels, so a true average is 0.5, while
    // picking a single texel would give 0 or 1.
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) checker[y * 16 + x] = (x + y) % 2 ? 0xFFFFFFFFu : 0xFF000000u;
    pg::Texture* src = Image(16, 16, checker);
    pg::Texture* half = Target(8, 8);
    SetTarget(half);
    // The texel size is that of the 16 x 16 source, not of the target being drawn.
    Set(fx, "g_vScreenBBSizeInv", {1.0f / 16, 1.0f / 16});
    SetTex(fx, "g_txBB", src);
    FullScreen(fx, "Downsample_dof");
    std::vector<uint32_t> out = Read(half);
    // The outermost texels are skipped, since a filter there may reach past the edge of the image.
    for (uint32_t y = 1; y < 7; ++y)
        for (uint32_t x = 1; x < 7; ++x) EXPECT_NEAR(Red(out[y * 8 + x]), 0.5f, 0.02f) << x << ", " << y;

    // A float target, because an 8-bit one could not hold a value above 1. 32 is exact in binary,
    // so the comparison needs no tolerance.
    pg::Texture* r32 = Target(4, 4, pg::FMT_R32F);
    SetTarget(r32);
    Set(fx, "g_fFillValue", {32.0f});
    FullScreen(fx, "Clear");
    for (uint32_t c : Read(r32)) EXPECT_EQ(AsFloat(c), 32.0f);
}

// Draws a stair-stepped edge with pure black and white, filters it, then counts two things: texels
// that became grey, and texels well away from the edge that changed at all.
TEST_F(Shaders, FxaaSoftensAHardDiagonalEdgeAndLeavesFlatAreas) {
    EFFECT_VARIANT* fx = Get("FXAA", 0);
    ASSERT_NE(fx, nullptr);
    const uint32_t w = 32;
    std::vector<uint32_t> img(w * w);
    // In row 10 the edge lies at 0.6 x 10 + 6 = 12, so white starts at column 13. The edge stays
    // inside the tested area in every row from 2 to 29.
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
            // The source holds only 0 and 1, so each value between them was made by the filter.
            if (v > 0.1f && v < 0.9f) ++between;
            float edgeX = 0.6f * float(y) + 6.0f;
            // Beyond three texels from the edge the whole packed texel must be unchanged, with no
            // tolerance.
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
    // The occlusion is computed by a variant with light mode 11 and applied by one with key 0, so
    // parameters have to be set on each of them separately.
    EFFECT_VARIANT* compute = Get("SSAO", Key(0, 0, false, 11));
    EFFECT_VARIANT* apply = Get("SSAO", 0);
    EFFECT_VARIANT* fxaa = Get("FXAA", 0);
    ASSERT_NE(compute, nullptr);
    ASSERT_NE(apply, nullptr);
    ASSERT_NE(fxaa, nullptr);
    const uint32_t w = 64, h = 32;
    std::vector<uint32_t> depth(w * h), scene(w * h, Grey(0.6f));
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // The crease lies between columns 31 and 32. There the depth is 1 / (1/6 + 0.002) =
            // 5.93, and it falls to 1 / (1/6 + 0.126) = 3.42 at column 0, so the corner points
            // away from the viewer.
            float inv = 1.0f / 6.0f + 0.004f * std::fabs(float(x) + 0.5f - 32.0f);
            depth[y * w + x] = Bits(1.0f / inv);
        }
    // The opaque pass marks what SSAO leaves alone by a negative depth.
    std::vector<uint32_t> marked(depth.size());
    // Only the sign changes; the magnitude still holds the distance.
    for (size_t i = 0; i < depth.size(); ++i) marked[i] = Bits(-AsFloat(depth[i]));
    pg::Texture* z = Image(w, h, depth, pg::FMT_R32F);
    pg::Texture* zMarked = Image(w, h, marked, pg::FMT_R32F);
    pg::Texture* sceneTex = Image(w, h, scene);
    pg::Texture* half = Target(w / 2, h / 2);
    pg::Texture* result = Target(w, h);

    // Writes the occlusion into half, which applyWith reads later, so it has to run first for each
    // depth image.
    auto computeAt = [&](pg::Texture* depthTex) {
        SetTarget(half);
        Set(compute, "g_fFarPlaneInv", {1.0f / 100.0f});
        Set(compute, "g_vDitherTile", {0.0f, 0.0f});
        SetTex(compute, "g_txZ", depthTex);
        SetTex(compute, "g_txBB", sceneTex);
        FullScreen(compute, "Compute");
    };
    auto applyWith = [&](EFFECT_VARIANT* fx, const char* technique, pg::Texture* depthTex) {
        SetTarget(result);
        SetTex(fx, "g_txBB", sceneTex);
        SetTex(fx, "g_txZ", depthTex);
        SetTex(fx, "g_txOcclusion", half);
        // Black as the occlusion colour makes occluded texels darker than the scene's 0.6, which
        // is what the means below measure.
        Set(fx, "g_cSSAOColor", {0.0f, 0.0f, 0.0f});
        Set(fx, "g_fFarPlaneInv", {1.0f / 100.0f});
        FullScreen(fx, technique);
        return Read(result);
    };
    computeAt(z);
    std::vector<uint32_t> ao = Read(half);
    // At half size the crease falls between columns 15 and 16. The darker of the two walls is
    // taken, so one limit covers both sides.
    float crease = Mean(ao, w / 2, 15, 4, 17, 12), walls = std::min(Mean(ao, w / 2, 2, 4, 8, 12), Mean(ao, w / 2, 24, 4, 30, 12));
    EXPECT_GT(walls, 0.95f);
    EXPECT_LT(crease, walls - 0.2f);
    // Both techniques read the same occlusion image, so they are held to the same limits.
    for (auto [fx, technique] : {std::pair{apply, "Apply"}, std::pair{fxaa, "ComputeAndApplySSAO"}}) {
        std::vector<uint32_t> out = applyWith(fx, technique, z);
        EXPECT_NEAR(Mean(out, w, 4, 8, 16, 24), 0.6f, 0.03f) << technique;
        // Columns 30 to 33 at full size are columns 15 and 16 of the occlusion image.
        EXPECT_LT(Mean(out, w, 30, 8, 34, 24), 0.6f - 0.08f) << technique;
    }

    // Where the depth is marked (foliage and mud) nothing is darkened.
    computeAt(zMarked);
    for (auto [fx, technique] : {std::pair{apply, "Apply"}, std::pair{fxaa, "ComputeAndApplySSAO"}})
        EXPECT_NEAR(Mean(applyWith(fx, technique, zMarked), w, 30, 8, 34, 24), 0.6f, 0.03f) << technique;
}

// Runs a picture of two greys through the last pass with different settings and compares each half
// with a value worked out by hand, then checks the vignette on an even grey.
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
    // Contrast scales the distance from 0.5: 0.25 at 1.5 gives 0.5 - 0.25 x 1.5 = 0.125.
    // Brightness is added: 0.25 + 0.2 = 0.45. Full fade multiplies by 1 - 160/255 = 0.373, so 0.75
    // ends near 0.28. No row changes two settings at once.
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
        // The tests use three of the four components: the first is the fade, the third the
        // vignette strength and the fourth the blend between the look-up volumes.
        Set(fx, "g_vParams", {c.fade, 0.0f, 0.0f, 0.0f});
        Set(fx, "g_fBrightness_Constrast", {c.brightness, c.contrast});
        SetTex(fx, "g_txBB", src);
        SetTex(fx, "g_txOverlay", overlay);
        FullScreen(fx, "FinalCompose");
        std::vector<uint32_t> out = Read(dst);
        // The rectangles stop one texel short of the border between the two greys and of the
        // image's edges, so filtering cannot mix in a neighbour.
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
    // Fade is 0 and contrast 1, so a change in the even grey can come only from the vignette.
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
    // Builds a 2 x 2 x 2 volume with one texel for each corner of the colour cube. Values between
    // the corners come from interpolation, so the inverting volume maps 0.25 to 0.75 and the other
    // returns its input. Null comes back when creation fails, hence the asserts after the calls.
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
                    // Blue picks the slice, green the row and red the texel. The pitches come from
                    // the lock, as slices and rows may be padded.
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
    // Without GRADING (no volume bound by the renderer) the picture is left ungraded.
    for (const Case& c : {Case{0, 0.0f, 0.25f, 0.75f}, Case{8, 0.0f, 0.75f, 0.25f}, Case{12, 0.5f, 0.5f, 0.5f},
                          Case{12, 1.0f, 0.25f, 0.75f}}) {
        std::vector<const char*> defines;
        if (c.flags & 4) defines.push_back("LUT_BLENDING");
        if (c.flags & 8) defines.push_back("GRADING");
        EFFECT_VARIANT* fx = Get("Quagmor/PostProcess", c.flags, defines);
        ASSERT_NE(fx, nullptr);
        SetTarget(dst);
        Set(fx, "g_vParams", {0.0f, 0.0f, 0.0f, c.blend});
        Set(fx, "g_fBrightness_Constrast", {0.0f, 1.0f});
        SetTex(fx, "g_txBB", src);
        SetTex(fx, "g_txOverlay", overlay);
        // Both volumes are set in every case. SetTex fails on an unknown name, so the parameters
        // must exist even in the variant without GRADING.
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
    // A single texel, so the result does not depend on the sprite's texture coordinates.
    SetTex(fx, "g_txFlare", Image(1, 1, {Grey(0.25f)}));
    // White vertices: the sprite shows the texture twice as bright.
    Pass(fx, "Color", 0, [] { gravik::DrawHighlightQuad(pm::Vec2(4, 4), pm::Vec2(12, 12)); });
    std::vector<uint32_t> out = Read(dst);
    // Measured one texel inside the sprite's edges: 0.25 doubled is 0.5. The strip left of the
    // sprite must keep the black of the clear.
    EXPECT_NEAR(Mean(out, 16, 5, 5, 11, 11), 0.5f, 0.02f);
    EXPECT_EQ(Mean(out, 16, 0, 0, 3, 16), 0.0f);
}

// A camera at the origin looking along +z at a wall standing in for the
// dome: sky colour overhead, horizon colour level with the eye.
TEST_F(Shaders, SkyBlendsFromHorizonToSky) {
    EFFECT_VARIANT* fx = Get("Sky", Key(0, 0, false, 3));
    ASSERT_NE(fx, nullptr);
    // A field of view of 90 degrees: at distance 10 the view reaches 10 to each side, so the wall
    // below fills the picture exactly.
    pm::Matrix vp = pm::MatrixLookAtLH(pm::Vec3(0, 0, 0), pm::Vec3(0, 0, 1), pm::Vec3(0, 1, 0)) *
                    pm::MatrixPerspectiveFovLH(1.5707963f, 1.0f, 1.0f, 5.0f);
    fx->m_Effect->SetMatrix(fx->m_Effect->GetParameterByName(nullptr, "g_mViewProj"), vp);
    // The world matrix is set through its numbered handle and the others by name, so this also
    // uses the handle table.
    fx->m_Effect->SetMatrix(fx->m_Handles[gravik::EPI_g_mWorld], pm::MatrixIdentity());
    Set(fx, "g_vEyePos", {0, 0, 0});
    Set(fx, "g_vSkyColor", {0.1f, 0.3f, 0.9f});
    Set(fx, "g_vHorizonColor", {0.9f, 0.8f, 0.6f});
    Set(fx, "g_vFogParams", {0.0f, 0.0f, 1.0f});
    // The wall lies beyond the far plane (10 > 5): the dome is never cut off.
    struct P {
        // Five floats and two 32-bit values make 28 bytes, the layout of the vertex declaration
        // set below. The sky is drawn with the last two left at zero.
        float x, y, z, u, v;
        uint32_t n, t;
    };
    P wall[4] = {{-10, 10, 10, 0, 0, 0, 0}, {10, 10, 10, 0, 0, 0, 0}, {-10, -10, 10, 0, 0, 0, 0}, {10, -10, 10, 0, 0, 0, 0}};
    pg::Texture* dst = Target(32, 32);
    SetTarget(dst);
    // The scene left depth 1 where nothing was drawn; the sky passes there only.
    dev->Clear(0, nullptr, pg::CLEAR_TARGET | pg::CLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    // The bottom left corner gets a nearer depth, as if something had been drawn there. SetUp
    // turned depth testing off, so this corner can stay black only if the pass turns it on itself.
    pg::Rect corner{0, 24, 8, 32};
    dev->Clear(1, &corner, pg::CLEAR_ZBUFFER, 0, 0.5f, 0);
    dev->SetVertexDeclaration(gravik::g_VertexDeclMesh28);
    Pass(fx, "Color", 0, [&] { dev->DrawPrimitiveUP(pg::PT_TRIANGLESTRIP, 2, wall, sizeof(P)); });
    std::vector<uint32_t> out = Read(dst);
    // Mean reads red alone, and telling sky from horizon needs blue as well.
    auto blue = [&](uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
        double sum = 0;
        for (uint32_t y = y0; y < y1; ++y)
            for (uint32_t x = x0; x < x1; ++x) sum += Channel(out[y * 32 + x], 0);
        return float(sum / ((x1 - x0) * (y1 - y0)));
    };
    float topRed = Mean(out, 32, 12, 0, 20, 2), topBlue = blue(12, 0, 20, 2);
    float midRed = Mean(out, 32, 12, 15, 20, 17), midBlue = blue(12, 15, 20, 17);
    // The sky colour has 0.8 more blue than red, the horizon 0.3 less, so a lead of 0.3 shows that
    // the sky colour prevails in the top rows.
    EXPECT_GT(topBlue, topRed + 0.3f);             // overhead: the sky
    EXPECT_NEAR(midRed, 0.9f, 0.1f);               // at eye level: the horizon
    EXPECT_NEAR(midBlue, 0.6f, 0.1f);
    EXPECT_EQ(Mean(out, 32, 0, 24, 8, 32), 0.0f);  // in front: the scene stays
}

}  // namespace
