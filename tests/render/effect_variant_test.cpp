/*
 * Tests how effect parameters are found by a global index, how an effect variant sets them and
 * runs passes, and how scope objects put device state back. Parameter tables are collected by file
 * name and bound to a variant, which turns names into handles; the static setters then go from
 * index to handle. Binding has to come before setting by index. The light handles are resolved
 * separately, a row for each array, and the last test covers the shader defines made from light
 * mode flags.
 */
#include "render/effect_variant.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "render/effect_key.h"
#include "tests/support/gl_suite.h"
#include "tests/support/stderr_capture.h"

namespace {

using gravik::EFFECT_PARAMETER_SET;
using gravik::EFFECT_VARIANT;

// Finds a table by its exact file name, or returns null. Unlike CollectEffectParameterSets it
// minds the case.
const EFFECT_PARAMETER_SET* Table(const char* file) {
    for (const EFFECT_PARAMETER_SET* s : gravik::GetEffectParameterSets())
        if (strcmp(s->file, file) == 0) return s;
    return nullptr;
}

TEST(EffectParameterSets, TablesAndCollection) {
    EXPECT_EQ(gravik::GetEffectParameterSets().size(), 18u);
    // first and end bound a half-open range of global indices, so a table needs exactly end -
    // first names; one name missing would shift the ones after it.
    for (const EFFECT_PARAMETER_SET* s : gravik::GetEffectParameterSets())
        EXPECT_EQ(s->names.size(), size_t(s->end - s->first)) << s->file;
    const EFFECT_PARAMETER_SET* common = Table("Common.fxh");
    ASSERT_NE(common, nullptr);
    EXPECT_EQ(common->names[gravik::EPI_g_mWorld], "g_mWorld");
    EXPECT_EQ(common->names[gravik::EPI_g_aBonesPalette], "g_aBonesPalette");
    EXPECT_EQ(common->names[gravik::EPI_g_txShadowmap], "g_txShadowmap");
    EXPECT_EQ(common->names[gravik::EPI_g_ambientLight_cPosY], "g_ambientLight.cPosY");
    EXPECT_EQ(common->names[gravik::EPI_g_dirLight_vDir], "g_dirLight.vDir");
    // A name's place in its table is the global index less the table's first. This table starts at
    // 23, while Common.fxh starts at 0 and takes the global index as it is.
    EXPECT_EQ(Table("Sky.fx")->names[gravik::EPI_g_vHorizonColor - 23], "g_vHorizonColor");

    // The name is matched without regard to case, and an unknown file adds nothing and is no
    // error, so three calls leave one table.
    std::vector<const EFFECT_PARAMETER_SET*> sets;
    gravik::CollectEffectParameterSets("common.FXH", sets);
    gravik::CollectEffectParameterSets("Common.fxh", sets);  // a file contributes once
    gravik::CollectEffectParameterSets("Nothing.fx", sets);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0], common);
}

// The effect declares a part of the known parameters, so bound tables hold both real and null
// handles. Some members, such as g_dirLight.vDir, are declared but read by neither shader; the
// tests still expect handles for them.
const char* kEffect = R"(
struct DirLight { vec4 cColor; vec3 vDir; };
struct PointLight { vec4 vPos; vec4 vDir; vec4 cColor; vec4 spotAtten; vec4 distAtten; };
uniform mat4 g_mWorld;
uniform DirLight g_dirLight;
uniform PointLight g_lights[3];
uniform vec4 g_vSkyColor;
#ifdef VERTEX_SHADER
layout(location = ATTR_POSITION) in vec4 inPos;
void VS() { gl_Position = g_mWorld * inPos; }
#else
void PS() { COLOR0 = g_dirLight.cColor + g_lights[0].vPos + g_vSkyColor; }
#endif
technique Main { pass P0 { VertexShader = VS; PixelShader = PS; CullMode = None; } }
)";

// Gives a test one variant built round kEffect. The fixture keeps no pointer to the effect; tests
// reach it through m_Effect, and TearDown deletes the variant before the base fixture shuts down.
class Variants : public qmtest::GlSuite<> {
protected:
    void SetUp() override {
        GlSuite::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        pg::Effect* fx = qmtest::MakeEffect(dev, kEffect);
        ASSERT_NE(fx, nullptr);
        variant = new EFFECT_VARIANT(fx, 0);
    }
    void TearDown() override {
        delete variant;
        GlSuite::TearDown();
    }
    EFFECT_VARIANT* variant = nullptr;
};

TEST_F(Variants, HandlesByGlobalIndex) {
    // The order of collection matters: where ranges overlap, the table bound later overwrites the
    // handle of the earlier one.
    std::vector<const EFFECT_PARAMETER_SET*> sets;
    gravik::CollectEffectParameterSets("Common.fxh", sets);
    gravik::CollectEffectParameterSets("Quagmor/PostProcess.fx", sets);
    gravik::CollectEffectParameterSets("Sky.fx", sets);
    variant->BindParameterHandles(sets);
    // Indices 0 to 29 are valid, which makes 30 below the first one to be refused.
    EXPECT_EQ(variant->m_HandleCount, 30u);
    EXPECT_EQ(variant->m_Handles[0], nullptr);  // g_mViewProj is not in this effect
    EXPECT_EQ(variant->m_Handles[gravik::EPI_g_mWorld], variant->m_Effect->GetParameterByName(nullptr, "g_mWorld"));
    EXPECT_NE(variant->m_Handles[gravik::EPI_g_dirLight_vDir], nullptr);
    // Index 23 is covered by two tables: the later one (the sky) wins.
    EXPECT_EQ(variant->m_Handles[23], variant->m_Effect->GetParameterByName(nullptr, "g_vSkyColor"));

    const float color[4] = {1, 0.5f, 0.25f, 1};
    // The value set through the index is read back by name, which proves that the index led to the
    // right member of the struct.
    EXPECT_EQ(EFFECT_VARIANT::SetFloatArray(variant, gravik::EPI_g_dirLight_cColor, color, 4), pg::kOk);
    pm::Vec4 got;
    variant->m_Effect->GetVector(variant->m_Effect->GetParameterByName(nullptr, "g_dirLight.cColor"), &got);
    EXPECT_EQ(got, pm::Vec4(1, 0.5f, 0.25f, 1));
    // Past the table: refused, nothing read beyond the array.
    EXPECT_EQ(EFFECT_VARIANT::SetFloat(variant, 30, 1.0f), pg::kInvalidCall);
    EXPECT_EQ(EFFECT_VARIANT::SetTexture(variant, 4000, nullptr), pg::kInvalidCall);
    // A null handle inside the table changes nothing and is no crash.
    EXPECT_EQ(EFFECT_VARIANT::SetFloat(variant, 0, 1.0f), pg::kInvalidCall);
    // No variant: nothing happens.
    EXPECT_EQ(EFFECT_VARIANT::SetFloat(nullptr, 14, 1.0f), pg::kOk);
}

TEST_F(Variants, BeginPassReportsMissingVariantsAndTechniques) {
    {
        // The three refusals are reported in the log; the capture keeps them out of the test
        // output and ends with the block.
        qmtest::LogCapture quiet;
        EXPECT_EQ(EFFECT_VARIANT::BeginPass(nullptr, "Main", 0), pg::kInvalidCall);
        EXPECT_EQ(EFFECT_VARIANT::BeginPass(variant, "Missing", 0), pg::kInvalidCall);
        // The technique Main has pass 0 alone, so index 3 is past its end.
        EXPECT_EQ(EFFECT_VARIANT::BeginPass(variant, "Main", 3), pg::kInvalidCall);
    }
    uint32_t cull = 0;
    ASSERT_EQ(EFFECT_VARIANT::BeginPass(variant, "Main", 0), pg::kOk);
    dev->GetRenderState(pg::RS_CULLMODE, &cull);
    EXPECT_EQ(cull, uint32_t(pg::CULL_NONE));
    // The pass turned culling off through its own CullMode. Ending it has to bring back the
    // earlier state, or later draws would inherit it.
    EFFECT_VARIANT::EndPass(variant);
    dev->GetRenderState(pg::RS_CULLMODE, &cull);
    EXPECT_EQ(cull, uint32_t(pg::CULL_CCW));
    EFFECT_VARIANT::EndPass(nullptr);
}

TEST_F(Variants, LightArrayRows) {
    EFFECT_VARIANT::ResolveLightArrayHandles("g_lights", 0, variant, 2);
    // A row holds five handles per light in the order of the struct's members, so two lights take
    // 10 and the colour of light 1 is at 1 * 5 + 2.
    ASSERT_EQ(variant->m_LightArrayHandles.size(), 1u);
    ASSERT_EQ(variant->m_LightArrayHandles[0].size(), 10u);
    EXPECT_EQ(variant->m_LightArrayHandles[0][5 + 2], variant->m_Effect->GetParameterByName(nullptr, "g_lights[1].cColor"));
    EXPECT_NE(variant->m_LightArrayHandles[0][4], nullptr);
    // The address of the row's data shows whether it was built again: an unchanged address means
    // the second call left it in place.
    const pg::Handle* before = variant->m_LightArrayHandles[0].data();
    EFFECT_VARIANT::ResolveLightArrayHandles("g_lights", 0, variant, 2);  // same count: row kept as is
    EXPECT_EQ(variant->m_LightArrayHandles[0].data(), before);
    EFFECT_VARIANT::ResolveLightArrayHandles("g_lights", 0, variant, 4);
    ASSERT_EQ(variant->m_LightArrayHandles[0].size(), 20u);
    // Light 2 starts at 10 and exists in the effect; light 3 starts at 15 and does not, so its
    // handle is null although the row has room for it.
    EXPECT_NE(variant->m_LightArrayHandles[0][10], nullptr);
    EXPECT_EQ(variant->m_LightArrayHandles[0][15], nullptr);  // the effect has three lights
    // Asking for row 2 grows the outer list to three rows. The effect has no g_other, so the row
    // has its five places, each of them null.
    EFFECT_VARIANT::ResolveLightArrayHandles("g_other", 2, variant, 1);
    ASSERT_EQ(variant->m_LightArrayHandles.size(), 3u);
    for (pg::Handle h : variant->m_LightArrayHandles[2]) EXPECT_EQ(h, nullptr);
    EFFECT_VARIANT::ResolveLightArrayHandles("g_lights", 0, variant, 0);
    EXPECT_TRUE(variant->m_LightArrayHandles[0].empty());
}

TEST_F(Variants, ScopesRestoreWhatTheyChange) {
    {
        // The constructors set the states and the destructors restore them, so the inner block
        // decides when that happens. The checks after it expect the values that were in force
        // before.
        gravik::SCOPED_RENDER_STATE a(dev, pg::RS_ZFUNC, pg::CMP_ALWAYS);
        gravik::SCOPED_SAMPLER_STATE b(dev, pg::SAMP_ADDRESSU, pg::TADDRESS_CLAMP);
        gravik::SCOPED_TEXTURE_STAGE_STATE c(dev, pg::TSS_COLOROP, 2);
        uint32_t v = 0;
        dev->GetRenderState(pg::RS_ZFUNC, &v);
        EXPECT_EQ(v, uint32_t(pg::CMP_ALWAYS));
    }
    uint32_t v = 0;
    dev->GetRenderState(pg::RS_ZFUNC, &v);
    EXPECT_EQ(v, uint32_t(pg::CMP_LESSEQUAL));
    dev->GetSamplerState(0, pg::SAMP_ADDRESSU, &v);
    EXPECT_EQ(v, uint32_t(pg::TADDRESS_WRAP));
    dev->GetTextureStageState(0, pg::TSS_COLOROP, &v);
    EXPECT_EQ(v, 4u);

    pg::Texture* t = nullptr;
    ASSERT_EQ(dev->CreateTexture(2, 2, 1, pg::USAGE_RENDERTARGET, pg::FMT_A8R8G8B8, pg::POOL_DEFAULT, &t), pg::kOk);
    // The getters hand out a reference with the surface, so a successful call needs its own
    // Release, also where the pointer is just compared.
    pg::Surface *back = nullptr, *depth = nullptr, *now = nullptr;
    dev->GetBackBuffer(&back);
    dev->GetDepthStencilSurface(&depth);
    pg::Viewport vp;
    {
        // Binding the 2x2 texture at index 0 also sets the viewport to its size and takes the
        // depth surface away. The scope has to restore the three together; the back buffer is 4
        // wide.
        gravik::SCOPED_RENDER_TARGET scope(dev, 0, t);
        dev->GetViewport(&vp);
        EXPECT_EQ(vp.width, 2u);
        EXPECT_EQ(dev->GetDepthStencilSurface(&now), pg::kNotFound);
    }
    dev->GetViewport(&vp);
    EXPECT_EQ(vp.width, 4u);
    dev->GetRenderTarget(0, &now);
    EXPECT_EQ(now, back);
    now->Release();
    dev->GetDepthStencilSurface(&now);
    EXPECT_EQ(now, depth);
    now->Release();
    {
        // Another index leaves viewport and depth alone and unbinds at the end.
        gravik::SCOPED_RENDER_TARGET scope(dev, 1, t);
        dev->GetViewport(&vp);
        EXPECT_EQ(vp.width, 4u);
        ASSERT_EQ(dev->GetRenderTarget(1, &now), pg::kOk);
        now->Release();
    }
    EXPECT_EQ(dev->GetRenderTarget(1, &now), pg::kNotFound);
    back->Release();
    depth->Release();
    // The texture goes last, after the scopes that bound it have ended.
    t->Release();
}

TEST(LightModes, DefinesInOrder) {
    std::vector<pg::Macro> defines;
    gravik::AddLightModeDefines(defines, gravik::LIGHTMODE_FOG | gravik::LIGHTMODE_AMBIENTLIGHT |
                                             gravik::LIGHTMODE_SHADOWMAP | gravik::LIGHTMODE_DIRECTIONALLIGHT |
                                             gravik::LIGHTMODE_NIGHT);
    // One define per flag, in a fixed order: DIRECTIONALLIGHT comes before SHADOWMAP although the
    // call names them the other way round.
    ASSERT_EQ(defines.size(), 5u);
    const char* names[] = {"FOG", "AMBIENTLIGHT", "DIRECTIONALLIGHT", "SHADOWMAP", "NIGHTLIGHTING"};
    for (size_t i = 0; i < 5; ++i) EXPECT_STREQ(defines[i].name, names[i]);
    EXPECT_EQ(defines[4].definition, nullptr);  // by day
    // Cleared so that the size below counts the defines of the next call alone. The value 3 has
    // two bits set and gives two defines.
    defines.clear();
    gravik::AddLightModeDefines(defines, 3);
    EXPECT_EQ(defines.size(), 2u);
}

}  // namespace
