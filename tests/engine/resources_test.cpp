/*
 * Loads textures, atlases and shader effects through one RESOURCES object and checks what is
 * shared, what is refused and what is tried again. The fixture writes a small scrambled data
 * folder, mounts it with a write folder, and only then builds RESOURCES, which loads its white
 * texture at once. Textures and atlases come back with a reference the caller must release, while
 * effects stay with the shader cache. Log captures tell refusals apart from silent misses.
 */
#include "engine/resources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/texture_atlas.h"
#include "platform/vfs/vfs.h"
#include "render/effect_variant.h"
#include "render/shader_cache.h"
#include "tests/support/gl_suite.h"
#include "tests/support/scramble_fixture.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_vfs.h"

namespace {

using gravik::RESOURCES;

using qmtest::HasLine;

// The pixel shader uses NUMLIGHTS as a value, so it compiles only when the key supplies that
// define.
const char* kEffect = R"(
#ifdef VERTEX_SHADER
layout(location = ATTR_POSITION) in vec4 inPos;
void VS() { gl_Position = inPos; }
#else
void PS() { COLOR0 = vec4(float(NUMLIGHTS)); }
#endif
// The defines the key gives, read so that each makes its own variant.
#if defined(WORLD_MATRIX) && defined(FOG) && defined(AMBIENTLIGHT) && defined(NO_VFETCH)
#endif
technique T { pass P { VertexShader = VS; PixelShader = PS; } }
)";

class Resources : public qmtest::GlSuite<qmtest::TempVfsTest> {
protected:
    void SetUp() override {
        GlSuite::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so its failure has
        // to be checked before the device is used.
        ASSERT_FALSE(HasFatalFailure());
        // The cache name comes from the texture name: "env/white_texture__a_uncmp.tga" has its
        // slash turned into an underscore and its extension into ".dds".
        dir.Write("data/TexturesCache/env_white_texture__a_uncmp.dds", qmtest::ScrambledDds(pg::RTYPE_TEXTURE));
        dir.Write("data/TexturesCache/sky_box__cube.dds", qmtest::ScrambledDds(pg::RTYPE_CUBETEXTURE));
        WriteScrambled("data/Lights.fx", kEffect);
        WriteScrambled("data/classes/atlases/panel.xml",
                       "<GravikTextureAtlas><Texture Width=\"64\" Height=\"64\"/><Rect Name=\"a\" Value=\"0,0,8,8\"/></GravikTextureAtlas>");
        WriteScrambled("data/classes/atlases/wrong.xml", "<Other/>");
        WriteScrambled("data/classes/atlases/hostile.xml",
                       "<GravikTextureAtlas><Texture Width=\"-256\" Height=\"1e3\"/></GravikTextureAtlas>");
        ASSERT_TRUE(UseWriteFolder("write"));
        ASSERT_TRUE(MountFolder("data"));
        {
            qmtest::LogCapture quiet;  // no "ShaderCache.sdc" yet
            res = new RESOURCES(dev);
        }
    }
    void TearDown() override {
        // Goes before the suite ends the device it was built on. If SetUp stopped early the
        // pointer is still null and the delete does nothing.
        delete res;
        GlSuite::TearDown();
    }
    RESOURCES* res = nullptr;
};

TEST_F(Resources, TexturesByNameAndKind) {
    ASSERT_NE(res->m_whiteTexture, nullptr);
    ASSERT_NE(res->m_whiteTexture->m_Texture, nullptr);
    gravik::RESOURCE_TEXTURE* again = res->GetTexture("env/white_texture__a_uncmp.tga", 0);
    EXPECT_EQ(again, res->m_whiteTexture);
    EXPECT_EQ(again->GetRefCount(), 3);  // the map, the white texture, this caller
    again->Release();

    gravik::RESOURCE_TEXTURE* cube = res->GetTexture("sky/box__cube.tga", 1);
    ASSERT_NE(cube, nullptr);
    ASSERT_NE(cube->m_Texture, nullptr);
    EXPECT_EQ(cube->m_Texture->GetType(), pg::RTYPE_CUBETEXTURE);
    cube->Release();

    qmtest::LogCapture log;
    // The name must fit the kind asked for: kind 1 wants a cube map and kind 0 a flat texture. A
    // mismatch gives null, unlike a missing file, which gives an object.
    EXPECT_EQ(res->GetTexture("env/other__a.tga", 1), nullptr);
    EXPECT_EQ(res->GetTexture("fx/noise__vol.tga", 0), nullptr);
    EXPECT_EQ(res->GetTexture("", 0), nullptr);
    // A missing cache file: an object without texture, not kept, so tried again.
    for (int i = 0; i < 2; ++i) {
        gravik::RESOURCE_TEXTURE* missing = res->GetTexture("env/gone__q.tga", 0);
        ASSERT_NE(missing, nullptr);
        EXPECT_EQ(missing->m_Texture, nullptr);
        missing->Release();
    }
    EXPECT_TRUE(HasLine(log, "Texture| Incorrect texture type env/other__a.tga (not cubemap)."));
    EXPECT_TRUE(HasLine(log, "Texture| Incorrect texture type fx/noise__vol.tga (not 2d)."));
    int opens = 0;
    for (const std::string& l : log.Lines())
        if (l.find("Texture| Cant open file 'TexturesCache/env_gone__q.dds'") != std::string::npos) ++opens;
    // Two requests and two attempts to open the file show that the failed object was not kept.
    EXPECT_EQ(opens, 2);
    EXPECT_TRUE(HasLine(log, "Texture| Incorrect texture env/gone__q.tga postfixes : unrecognized postfix (q)"));
    // A texture already loaded is found by name whatever the kind; a kind
    // outside 0..2 loads nothing.
    gravik::RESOURCE_TEXTURE* found = res->GetTexture("env/white_texture__a_uncmp.tga", 1);
    // Asked for as kind 1 although it is flat: the lookup by name comes before the check of the
    // kind.
    EXPECT_EQ(found, res->m_whiteTexture);
    found->Release();
    gravik::RESOURCE_TEXTURE* odd = res->GetTexture("sky/other__cube.tga", 7);
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->m_Texture, nullptr);
    odd->Release();
}

TEST_F(Resources, AtlasesByName) {
    gravik::TEXTURE_ATLAS* a = res->GetTextureAtlas("panel");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetWidth(), 64u);
    EXPECT_EQ(res->GetTextureAtlas("panel"), a);
    // Both successful calls returned the same atlas with a reference each, so two releases are
    // due.
    a->Release();
    a->Release();
    qmtest::LogCapture log;
    EXPECT_EQ(res->GetTextureAtlas("wrong"), nullptr);
    EXPECT_TRUE(HasLine(log, "Texture Atlas| Cant open XML classes/atlases/wrong.xml : Cant locate root XML node GravikTextureAtlas"));
    EXPECT_EQ(res->GetTextureAtlas(nullptr), nullptr);
    // A size that is no texture's is none, named with its file: a negative
    // width made every rect's coordinates nearly 0.
    qmtest::LogCapture bad;
    gravik::TEXTURE_ATLAS* hostile = res->GetTextureAtlas("hostile");
    // Bad sizes do not refuse the atlas; it is created with 0 for both.
    ASSERT_NE(hostile, nullptr);
    EXPECT_EQ(hostile->GetWidth(), 0u);
    EXPECT_EQ(hostile->GetHeight(), 0u);
    // The two messages differ: "-256" reads as a number but lies outside the range, while "1e3"
    // does not read as a whole number.
    EXPECT_TRUE(HasLine(bad, "Class| classes/atlases/hostile.xml: GravikTextureAtlas Texture/Width '-256' is not a "
                             "whole number in 1..16384, using 0"));
    EXPECT_TRUE(HasLine(bad, "Class| classes/atlases/hostile.xml: GravikTextureAtlas Texture/Height '1e3' does not "
                             "read as a whole number in 1..16384, using 0"));
    hostile->Release();
}

TEST_F(Resources, EffectsByKey) {
    qmtest::LogCapture log;
    // The light count starts at bit 12, so 12 placed there comes back as NUMLIGHTS "12". With the
    // other bits the key is 0x61C000.
    const uint32_t twelve = 12u << 12 | 1u << 16 | 3u << 21;
    gravik::EFFECT_VARIANT* v = res->GetEffect(nullptr, "Lights", &twelve);
    ASSERT_NE(v, nullptr);
    const auto& defines = res->m_shaderCache->m_effectFiles["Lights"].entries[0].defines;
    EXPECT_EQ(defines.at("NUMLIGHTS"), "12");
    EXPECT_EQ(defines.count("WORLD_MATRIX"), 1u);
    EXPECT_EQ(defines.count("FOG"), 1u);
    EXPECT_EQ(defines.count("AMBIENTLIGHT"), 1u);
    // Keys that differ only in material bits give the same define list here.
    const uint32_t other = twelve | 0x5;
    // Key 0x61C005 leads to the same defines, so the existing variant is returned rather than a
    // second one built.
    EXPECT_EQ(res->GetEffect(nullptr, "Lights", &other), v);
    EXPECT_EQ(res->GetEffect(nullptr, nullptr, &other), nullptr);
    // Global defines (a software rasteriser has one of its own already).
    const size_t globals = res->m_globalDefines.size();
    res->AddNoVFetchDefine();
    res->AddNoVFetchDefine();
    // Adding the define twice stores it once, so the single removal below brings the count back.
    EXPECT_EQ(res->m_globalDefines.size(), globals + 1);
    res->ReleaseEffects();
    // The key is unchanged but the global defines are not, so the lookup makes a second entry, at
    // index 1, with NO_VFETCH in it.
    gravik::EFFECT_VARIANT* w = res->GetEffect(nullptr, "Lights", &twelve);
    ASSERT_NE(w, nullptr);
    EXPECT_NE(w, v);
    EXPECT_EQ(res->m_shaderCache->m_effectFiles["Lights"].entries[1].defines.count("NO_VFETCH"), 1u);
    res->RemoveNoVFetchDefine();
    EXPECT_EQ(res->m_globalDefines.size(), globals);
    // The cache is written with the caches.
    res->SaveCaches();
    // The cache goes to the write folder, not among the mounted data files.
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "write" / "ShaderCache.sdc"));
}

}  // namespace
