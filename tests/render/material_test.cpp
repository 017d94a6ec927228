/*
 * Checks how a material travels from its class XML to the effect that draws it: reading keys,
 * turning flags into shader defines, counting texture references, recording parameter blocks and
 * caching loaded files. The fixture writes scrambled data into a temporary folder, mounts it and
 * builds a RESOURCES on a headless device, which then hands out compiled effect variants. A frame
 * is ApplyParameters with stage 0, the draw, ApplyParameters with stage 1, and finally
 * BuildPendingParameterBlocks, which records what stage 0 queued. The pending list, the material
 * registry, the file cache and the default effect name are static or global, so tests measure
 * against a baseline or put them back.
 */
#include "render/material.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "engine/files.h"
#include "engine/mesh_type_processor.h"
#include "engine/resources.h"
#include "platform/vfs/vfs.h"
#include "render/effect_variant.h"
#include "render/shader_cache.h"
#include "tests/support/gl_suite.h"
#include "tests/support/scramble_fixture.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_vfs.h"

namespace {

using gravik::BASE_MATERIAL;
using gravik::EFFECT_VARIANT;
using gravik::MODEL_MATERIAL;
using gravik::RESOURCE_TEXTURE;
using gravik::RESOURCES;

// The model effect: the normal map only exists in the NORMALMAP variant.
const char* kModelFx = R"(
uniform sampler2D g_txAlbedo;
#ifdef NORMALMAP
uniform sampler2D g_txNormal;
#endif
uniform sampler2D g_txSpecular;
uniform vec4 g_baseColor;
uniform float g_fBacksideLighting;
uniform float g_fSpecularPower;
uniform float g_fSpecularIntensity;
uniform float g_fReflMultiplier;
uniform float g_fUndo;
#ifdef VERTEX_SHADER
layout(location = ATTR_POSITION) in vec4 inPos;
void VS() { gl_Position = inPos; }
#else
void PS() {
    COLOR0 = g_baseColor * texture(g_txAlbedo, vec2(0.5)) * texture(g_txSpecular, vec2(0.5))
           * (g_fBacksideLighting + g_fSpecularPower + g_fSpecularIntensity + g_fReflMultiplier + g_fUndo
              + float(NUMLIGHTS));
#if defined(DOTRANSPARENT) && defined(FOG) && defined(SOFTWARE_RASTERIZER)
    COLOR0.a *= 0.5;
#endif
}
#endif
technique T { pass P { VertexShader = VS; PixelShader = PS; } }
)";

// Another effect file whose first variant has the same index as Model's.
const char* kOtherFx = R"(
uniform vec4 g_baseColor;
#ifdef VERTEX_SHADER
layout(location = ATTR_POSITION) in vec4 inPos;
void VS() { gl_Position = inPos; }
#else
void PS() { COLOR0 = g_baseColor; }
#endif
technique T { pass P { VertexShader = VS; PixelShader = PS; } }
)";

// Draws pre-transformed quads in the material's colour.
const std::string kScreenFx = std::string("uniform sampler2D g_txAlbedo;\nuniform vec4 g_baseColor;\n") +
                                qmtest::kScreenVertexStage + R"(
#ifndef VERTEX_SHADER
void PS() { COLOR0 = g_baseColor * texture(g_txAlbedo, vec2(0.5)); }
#endif
technique T { pass P { VertexShader = VS; PixelShader = PS; ZEnable = false; CullMode = None; } }
)";

// No material parameter at all.
const char* kBareFx = R"(
#ifdef VERTEX_SHADER
layout(location = ATTR_POSITION) in vec4 inPos;
void VS() { gl_Position = inPos; }
#else
void PS() { COLOR0 = vec4(1.0); }
#endif
technique T { pass P { VertexShader = VS; PixelShader = PS; } }
)";

using qmtest::HasLine;

// Counts SetParameters calls and can set an undo value in stage 1.
class COUNTING_MATERIAL : public MODEL_MATERIAL {
public:
    explicit COUNTING_MATERIAL(const char* effect = "Model") : MODEL_MATERIAL(effect) {}
    // The return value says whether the stage set anything. In stage 1 it decides whether an
    // after-draw block is kept: true with undo on gives a pair with m_After, false leaves m_After
    // null.
    bool SetParameters(EFFECT_VARIANT* variant, uint32_t stage) override {
        // Counted ahead of the undo branch so that both paths are included. The stage indexes a
        // two-element array, so it must be 0 or 1.
        ++calls[stage];
        if (stage == 1 && undo) {
            pg::Handle h = variant->m_Effect->GetParameterByName(nullptr, "g_fUndo");
            variant->m_Effect->SetFloat(h, 7.0f);
            return h != nullptr;
        }
        return MODEL_MATERIAL::SetParameters(variant, stage);
    }
    // Indexed by stage, 0 before the draw and 1 after it. Recording a block calls SetParameters
    // too, so one full first frame adds two to a slot: one direct call and one recording.
    int calls[2] = {0, 0};
    bool undo = false;
};

// A subclass with an attribute of its own, so that a test can tell by dynamic_cast and m_Shiny
// which class LoadFile created.
class TRUCK_MATERIAL : public MODEL_MATERIAL {
public:
    // The extra attribute is read before the base class runs, and the base result is returned
    // unchanged. A missing attribute reads as false.
    bool Read(const pugi::xml_node& node) override {
        m_Shiny = node.attribute("Shiny").as_bool();
        return MODEL_MATERIAL::Read(node);
    }
    bool m_Shiny = false;
};

// Constructing an instance is all a test does to make LoadFile find the type name "Truck", so the
// instance has to live as long as the loads that need it.
class TruckProcessor final : public gravik::XMESH_TYPE_PROCESSOR {
public:
    ~TruckProcessor() = default;
    const char* GetTypeName() override { return "Truck"; }
    // The new material starts with one reference, which passes to the caller.
    MODEL_MATERIAL* CreateMaterial() override { return new TRUCK_MATERIAL; }
    // Both declarations are null because the tests use this processor just to create materials and
    // never to build a mesh.
    const pm::VertexElement* GetStaticVertexDeclaration() override { return nullptr; }
    const pm::VertexElement* GetSkinnedVertexDeclaration() override { return nullptr; }
};

// Each test gets a fresh data folder and a fresh RESOURCES. The variants it hands out belong to
// res, so a test must not keep one past TearDown.
class Materials : public qmtest::GlSuite<qmtest::TempVfsTest> {
protected:
    // The textures and effects are on disk before RESOURCES is constructed, since its white
    // texture is expected to be there as soon as the constructor returns.
    void SetUp() override {
        GlSuite::SetUp();
        // A fatal assertion inside the base SetUp leaves only that function, so the failure has to
        // be checked here before going on without a device.
        ASSERT_FALSE(HasFatalFailure());
        // Has to be set before the first read, because the files written below are scrambled.
        gravik::g_UnscrambleDataFiles = true;
        // A request for "t/red.tga" is served from the cache entry t_red.dds, and "t/blue.tga"
        // from t_blue.dds. The remaining entry backs the white texture.
        for (const char* t : {"env_white_texture__a_uncmp", "t_red", "t_blue"})
            dir.Write(std::string("data/TexturesCache/") + t + ".dds", qmtest::ScrambledDds(pg::RTYPE_TEXTURE, 0xFF));
        WriteScrambled("data/Model.fx", kModelFx);
        WriteScrambled("data/Other.fx", kOtherFx);
        WriteScrambled("data/Bare.fx", kBareFx);
        WriteScrambled("data/Screen.fx", kScreenFx);
        // Glossiness and Specularity are both above zero, so a material loaded from here carries
        // the specular flag. Shiny is read by TRUCK_MATERIAL alone.
        WriteScrambled("data/classes/materials/Car.xml",
                       "<GravikMaterial Effect=\"Other\" Glossiness=\"10\" Specularity=\"0.5\" Shiny=\"true\"/>");
        // Well-formed XML with the wrong root element, for the load that has to fail on the root
        // name and not on parsing.
        WriteScrambled("data/classes/materials/Wrong.xml", "<Material/>");
        ASSERT_TRUE(UseWriteFolder("write"));
        ASSERT_TRUE(MountFolder("data"));
        {
            qmtest::LogCapture quiet;  // no "ShaderCache.sdc" yet
            res = new RESOURCES(dev);
        }
        ASSERT_NE(res->m_whiteTexture, nullptr);
    }
    // The pending list is static and its entries point at variants, so it is emptied before res
    // goes. The device is torn down last because res was built on it.
    void TearDown() override {
        BASE_MATERIAL::GetPendingList().clear();
        delete res;
        GlSuite::TearDown();
    }
    // The key packs material flags in bits 0-11, the light count from bit 12 and fog in bit 21.
    // For example 2u << 12 | 0x11 | 1u << 21 is 0x202011: two lights, normal map, transparency and
    // fog. GetEffect receives the address of the local copy, so the caller's key stays as it was.
    // With a null material, bits 0-11 give no defines.
    EFFECT_VARIANT* Variant(const char* name, uint32_t key, BASE_MATERIAL* material = nullptr) {
        qmtest::LogCapture quiet;  // compiler chatter
        return res->GetEffect(material, name, &key);
    }
    // Reads what the effect holds now, not what the material holds, which is how tests see whether
    // a block was applied. Four floats are written starting at r, so the colour's members must lie
    // in r, g, b, a order.
    static pm::Color BaseColor(EFFECT_VARIANT* v) {
        pm::Color c;
        v->m_Effect->GetFloatArray(v->m_Effect->GetParameterByName(nullptr, "g_baseColor"), &c.r, 4);
        return c;
    }
    // Starts at -1, a value no test expects, so a parameter that was not read cannot pass for a
    // real 0.
    static float Float(EFFECT_VARIANT* v, const char* name) {
        float f = -1.0f;
        v->m_Effect->GetFloat(v->m_Effect->GetParameterByName(nullptr, name), &f);
        return f;
    }
    // GetTexture hands out a reference, which is dropped at once to leave the counts unchanged.
    // The pointer returned is therefore good for comparing, not for keeping.
    static pg::BaseTexture* Texture(EFFECT_VARIANT* v, const char* name) {
        pg::BaseTexture* t = nullptr;
        v->m_Effect->GetTexture(v->m_Effect->GetParameterByName(nullptr, name), &t);
        if (t) t->Release();
        return t;
    }
    // One frame of one item: before and after the draw, then the recording.
    static void Frame(BASE_MATERIAL* material, EFFECT_VARIANT* v) {
        // The last argument is the stage. Without a recorded block, stage 0 sets the parameters
        // directly and queues the pair; with one, it applies the block and SetParameters is not
        // called.
        BASE_MATERIAL::ApplyParameters(material, v, nullptr, 0, 0);
        BASE_MATERIAL::ApplyParameters(material, v, nullptr, 0, 1);
        BASE_MATERIAL::BuildPendingParameterBlocks();
    }

    // Owned by the fixture: created in SetUp, deleted in TearDown.
    RESOURCES* res = nullptr;
};

// ---- the class file keys

struct XmlCase {
    // Parsed as a whole document whose first child is the material node. Read does not look at the
    // element name, so a bare M will do.
    const char* xml;
    bool twoSided;
    // 0 is opaque, 1 transparent and 4 additive. When a row asks for both, additive wins.
    int32_t blend;
    const char* effect;
    // A key that is absent or does not parse leaves the defaults 0, 0 and 1.
    float gloss, specularity, refl;
    bool alphaKill, backside;
    pm::Color color;
    // Bits: 0x01 normal map, 0x02 illumination map, 0x04 specular, 0x08 alpha kill, 0x10
    // transparent or additive. Backside lighting has no bit, and neither do the albedo and
    // specular maps.
    uint16_t flags;
};

// Defined ahead of the table because the rows copy it, and globals in one source file are
// initialised in the order they are defined.
const pm::Color kWhite(1, 1, 1, 1);

// Booleans accept "true" in any of the letter cases tried here, but not "yes". Colours are written
// r; g; b; a in 0..255, so 51 becomes 51 / 255 = 0.2 and 102 becomes 0.4. A trailing "x 2" scales
// red, green and blue and leaves a missing alpha at 1. Glossiness 20 with Specularity 0.5 sets
// 0x04, while Glossiness 0 with Specularity 1 sets nothing, as both must be above zero.
const XmlCase kXmlCases[] = {
    {"<M/>", false, 0, "Model", 0, 0, 1, false, false, kWhite, 0},
    {"<M TwoSided='TRUE'/>", true, 0, "Model", 0, 0, 1, false, false, kWhite, 0},
    {"<M TwoSided='yes'/>", false, 0, "Model", 0, 0, 1, false, false, kWhite, 0},
    {"<M Transparent='true'/>", false, 1, "Model", 0, 0, 1, false, false, kWhite, 0x10},
    {"<M Additive='True'/>", false, 4, "Model", 0, 0, 1, false, false, kWhite, 0x10},
    {"<M Transparent='true' Additive='true'/>", false, 4, "Model", 0, 0, 1, false, false, kWhite, 0x10},
    {"<M Transparent='false' Additive='no'/>", false, 0, "Model", 0, 0, 1, false, false, kWhite, 0},
    {"<M Effect='Quagmor/Car'/>", false, 0, "Quagmor/Car", 0, 0, 1, false, false, kWhite, 0},
    {"<M Glossiness='20' Specularity='0.5' ReflMultiplier='2'/>", false, 0, "Model", 20, 0.5f, 2, false, false, kWhite, 0x04},
    {"<M Glossiness='0' Specularity='1'/>", false, 0, "Model", 0, 1, 1, false, false, kWhite, 0},
    {"<M Glossiness='shiny' ReflMultiplier=''/>", false, 0, "Model", 0, 0, 1, false, false, kWhite, 0},
    {"<M AlphaKill='true' BacksideLighting='TRUE'/>", false, 0, "Model", 0, 0, 1, true, true, kWhite, 0x08},
    {"<M AlbedoMultiplier='(255; 0; 51; 102)'/>", false, 0, "Model", 0, 0, 1, false, false, pm::Color(1, 0, 0.2f, 0.4f), 0},
    {"<M AlbedoMultiplier='(255; 255; 255) x 2'/>", false, 0, "Model", 0, 0, 1, false, false, pm::Color(2, 2, 2, 1), 0},
    {"<M NormalMap='t/red.tga'/>", false, 0, "Model", 0, 0, 1, false, false, kWhite, 0x01},
    {"<M IllumMap='t/red.tga' AlbedoMap='t/blue.tga' SpecularMap='t/red.tga'/>", false, 0, "Model", 0, 0, 1, false,
     false, kWhite, 0x02},
};

// Every row reads into a new material, so a field the XML does not mention shows its default and
// not a leftover from the row before.
TEST_F(Materials, ClassFileKeys) {
    for (const XmlCase& c : kXmlCases) {
        SCOPED_TRACE(c.xml);
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(c.xml));
        MODEL_MATERIAL m;
        ASSERT_TRUE(m.Read(doc.first_child()));
        EXPECT_EQ(m.m_TwoSided, c.twoSided);
        EXPECT_EQ(m.m_BlendMode, c.blend);
        EXPECT_EQ(m.m_EffectName, c.effect);
        EXPECT_FLOAT_EQ(m.m_Glossiness, c.gloss);
        EXPECT_FLOAT_EQ(m.m_Specularity, c.specularity);
        EXPECT_FLOAT_EQ(m.m_ReflMultiplier, c.refl);
        EXPECT_EQ(m.m_AlphaKill, c.alphaKill);
        EXPECT_EQ(m.m_BacksideLighting, c.backside);
        // Compared with a tolerance because channels come from a division by 255, which need not
        // land on the same float as a literal such as 0.2f.
        EXPECT_NEAR(m.m_BaseColor.r, c.color.r, 1e-5);
        EXPECT_NEAR(m.m_BaseColor.g, c.color.g, 1e-5);
        EXPECT_NEAR(m.m_BaseColor.b, c.color.b, 1e-5);
        EXPECT_NEAR(m.m_BaseColor.a, c.color.a, 1e-5);
        EXPECT_EQ(m.m_Flags, c.flags);
    }
}

// A material's numbers from a hostile class file: each bad one keeps what
// the material held, in one line naming the file.
TEST_F(Materials, BadNumbersKeepTheirDefaultsInOneLine) {
    struct Case {
        const char* attributes;
        // The tail of the expected log line, or null when the attributes are fine and nothing may
        // be logged.
        const char* line;
        float gloss, specularity, refl;
        // Follows from the values kept, not from those written: Specularity 'inf' falls back to 0,
        // so Glossiness 20 alone leaves the specular bit off. A bad ReflMultiplier does not touch
        // that bit.
        uint16_t flags;
        // The log category in front of the message. Rejected numbers are logged under "Class", an
        // unreadable colour under "XML".
        const char* category = "Class";
        pm::Color base = pm::Color(1, 1, 1, 1);
    } cases[] = {
        {"Glossiness='nan' Specularity='0.5'", "Glossiness 'nan' is not a number in 0..4096, using 0", 0, 0.5f, 1, 0},
        {"Glossiness='-20' Specularity='0.5'", "Glossiness '-20' is not a number in 0..4096, using 0", 0, 0.5f, 1, 0},
        {"Glossiness='20' Specularity='inf'", "Specularity 'inf' is not a number in 0..10, using 0", 20, 0, 1, 0},
        {"Glossiness='20' Specularity='1e30'", "Specularity '1e30' is not a number in 0..10, using 0", 20, 0, 1, 0},
        {"Glossiness='20' Specularity='0.5' ReflMultiplier='-inf'",
         "ReflMultiplier '-inf' is not a number in 0..10, using 1", 20, 0.5f, 1, gravik::MMF_SPECULAR},
        // An optional colour that does not read is named with its file too.
        {"Glossiness='20' Specularity='0.5' AlbedoMultiplier='(255; 128; 1e30)'",
         "AlbedoMultiplier '(255; 128; 1e30)' does not read as a colour, using (255; 255; 255; 255)", 20, 0.5f, 1,
         gravik::MMF_SPECULAR, "XML"},
        {"Glossiness='20' Specularity='0.5' AlbedoMultiplier='(255; 0; 0)'", nullptr, 20, 0.5f, 1,
         gravik::MMF_SPECULAR, "", pm::Color(1, 0, 0, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        // Each pass overwrites the same file, which works only because the load below goes round
        // the cache. A cached load would return the first row's material every time.
        WriteScrambled("data/classes/materials/Hostile.xml",
                       std::string("<GravikMaterial ") + c.attributes + "/>");
        qmtest::LogCapture log;
        // A null type gives a plain MODEL_MATERIAL. The true asks for an uncached one, so the
        // single reference belongs to this test and is released at the end of the pass.
        MODEL_MATERIAL* m = MODEL_MATERIAL::LoadFile(nullptr, "Hostile", true);
        ASSERT_NE(m, nullptr);
        std::vector<std::string> lines;
        if (c.line)
            lines.push_back(std::string(c.category) + "| classes/materials/Hostile.xml: GravikMaterial " + c.line);
        // The whole list is compared, so a second message fails the row as surely as a missing
        // one.
        EXPECT_EQ(log.Lines(), lines);
        EXPECT_EQ(m->m_BaseColor, c.base);
        EXPECT_EQ(m->m_Glossiness, c.gloss);
        EXPECT_EQ(m->m_Specularity, c.specularity);
        EXPECT_EQ(m->m_ReflMultiplier, c.refl);
        EXPECT_EQ(m->m_Flags, c.flags);
        m->Release();
    }
}

// A null node makes Read fail with one log line and leaves the material as constructed: default
// effect, no flags, no textures and still one reference.
TEST_F(Materials, EmptyNodeKeepsDefaults) {
    MODEL_MATERIAL m;
    qmtest::LogCapture log;
    EXPECT_FALSE(m.Read(pugi::xml_node()));
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"Material| Cant read material base"});
    EXPECT_EQ(m.m_EffectName, "Model");
    EXPECT_EQ(m.m_Flags, 0);
    EXPECT_EQ(m.GetRefCount(), 1);
    EXPECT_EQ(m.m_AlbedoMap, nullptr);
}

TEST_F(Materials, DefaultEffectNameAndRegistry) {
    // Other materials may already be registered, so positions and sizes are measured from here.
    const size_t before = BASE_MATERIAL::GetRegistry().size();
    // The name is read when a material is constructed without one, so a and c pick it up while b
    // keeps its own.
    gravik::g_DefaultMaterialEffectName = "Quagmor/Default";
    // On the heap so that it can leave the registry before b and c, which live until the end of
    // the test.
    auto* a = new MODEL_MATERIAL;
    MODEL_MATERIAL b("Glass"), c;
    // Put back before the first ASSERT, which could leave the function early and pass the changed
    // name on to later tests.
    gravik::g_DefaultMaterialEffectName = "Model";
    EXPECT_EQ(a->m_EffectName, "Quagmor/Default");
    EXPECT_EQ(b.m_EffectName, "Glass");
    auto& registry = BASE_MATERIAL::GetRegistry();
    ASSERT_EQ(registry.size(), before + 3);
    a->Release();
    // The last one moved into the place of the one that left.
    EXPECT_EQ(registry.size(), before + 2);
    // The materials were registered as a, b, c. Removing a puts c, the last, into its slot and
    // leaves b where it was, so registry order is not creation order once something has been
    // released.
    EXPECT_EQ(registry[before], static_cast<BASE_MATERIAL*>(&c));
    EXPECT_EQ(registry[before + 1], static_cast<BASE_MATERIAL*>(&b));
}

// ---- flags and defines

TEST_F(Materials, FlagsBecomeDefinesOfTheVariant) {
    MODEL_MATERIAL m;
    gravik::SHADER_DEFINES defines;
    // 0x1F sets all five material bits. The defines come in a fixed order that is not bit order:
    // DOTRANSPARENT, from 0x10, stands before DOAKILL, from 0x08.
    m.AddShaderDefines(0x1F, defines);
    const gravik::SHADER_DEFINES all = {
        {"NORMALMAP", ""}, {"SELFILLUM", ""}, {"SPECULAR", ""}, {"DOTRANSPARENT", ""}, {"DOAKILL", ""}};
    EXPECT_EQ(defines, all);

    // Only key bits 0-11 reach the material; its defines follow NUMLIGHTS.
    struct Spy : MODEL_MATERIAL {
        // Notes the flags it was given and then forwards them, so the variants still compile with
        // the usual defines.
        void AddShaderDefines(uint32_t flags, gravik::SHADER_DEFINES& d) override {
            seen.push_back(flags);
            MODEL_MATERIAL::AddShaderDefines(flags, d);
        }
        std::vector<uint32_t> seen;
    } spy;
    EFFECT_VARIANT* plain = Variant("Model", 2u << 12, &spy);
    EFFECT_VARIANT* normal = Variant("Model", 2u << 12 | 0x01 | 0x10 | 1u << 21, &spy);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(normal, nullptr);
    EXPECT_NE(plain, normal);
    // The light count and the fog bit are masked off: the second key arrives as 0x01 | 0x10 =
    // 0x11. Two entries also show one call per new variant.
    EXPECT_EQ(spy.seen, (std::vector<uint32_t>{0x00, 0x11}));
    // One entry per compiled variant in order of creation, so entries[1] belongs to normal.
    const auto& entries = res->m_shaderCache->m_effectFiles["Model"].entries;
    ASSERT_EQ(entries.size(), 2u);
    // The headless device is a CPU rasteriser, which every variant is told.
    EXPECT_EQ(entries[1].defines, (std::map<std::string, std::string>{{"NUMLIGHTS", "2"},
                                                                      {"NORMALMAP", ""},
                                                                      {"DOTRANSPARENT", ""},
                                                                      {"FOG", ""},
                                                                      {"SOFTWARE_RASTERIZER", ""}}));
    // The compiled variant follows the define: only it has the normal map.
    EXPECT_EQ(plain->m_Effect->GetParameterByName(nullptr, "g_txNormal"), nullptr);
    EXPECT_NE(normal->m_Effect->GetParameterByName(nullptr, "g_txNormal"), nullptr);
    // Without a material the material bits give no defines.
    EXPECT_EQ(Variant("Model", 2u << 12 | 0x01 | 1u << 21), Variant("Model", 2u << 12 | 1u << 21));
}

// Plants and grass share one effect file and read the same flag bits as
// different defines: the getter keeps their variants apart.
TEST_F(Materials, TwoMaterialClassesOfOneEffectNeverShareAVariant) {
    struct WithNormalMap : MODEL_MATERIAL {
        void AddShaderDefines(uint32_t flags, gravik::SHADER_DEFINES& d) override {
            if (flags & 1) d.emplace_back("NORMALMAP", "");
        }
    } first;
    struct WithoutNormalMap : MODEL_MATERIAL {
        void AddShaderDefines(uint32_t, gravik::SHADER_DEFINES&) override {}
    } second;
    // Name and key are the same in both calls, so the material passed in is the only thing that
    // can separate the variants.
    EFFECT_VARIANT* a = Variant("Model", 1, &first);
    EFFECT_VARIANT* b = Variant("Model", 1, &second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_NE(a->m_Effect->GetParameterByName(nullptr, "g_txNormal"), nullptr);
    EXPECT_EQ(b->m_Effect->GetParameterByName(nullptr, "g_txNormal"), nullptr);
    // Each class still finds its own variant again.
    EXPECT_EQ(Variant("Model", 1, &first), a);
    EXPECT_EQ(Variant("Model", 1, &second), b);
}

// Blocks are dropped when the computed flags differ from the stored ones, not whenever a field
// changes. Specularity 1 with glossiness 0 still gives 0, so the block stays; glossiness 8 turns
// on the specular bit and the block goes. A value edited without changing a flag does not cause a
// new recording.
TEST_F(Materials, UpdateFlagsReleasesBlocksOnlyOnAChange) {
    MODEL_MATERIAL m;
    EFFECT_VARIANT* v = Variant("Model", 0);
    Frame(&m, v);
    ASSERT_NE(m.FindParameterBlocks(v), nullptr);
    m.m_Specularity = 1.0f;  // no glossiness: no specular bit
    m.UpdateFlags();
    EXPECT_EQ(m.m_Flags, 0);
    EXPECT_NE(m.FindParameterBlocks(v), nullptr);
    m.m_Glossiness = 8.0f;
    m.UpdateFlags();
    EXPECT_EQ(m.m_Flags, gravik::MMF_SPECULAR);
    EXPECT_EQ(m.FindParameterBlocks(v), nullptr);
}

// ---- textures

TEST_F(Materials, ReplacedTexturesAreReleased) {
    RESOURCE_TEXTURE* red = res->GetTexture("t/red.tga", 0);
    RESOURCE_TEXTURE* blue = res->GetTexture("t/blue.tga", 0);
    ASSERT_TRUE(red && blue);
    EXPECT_EQ(red->GetRefCount(), 2);  // the map and this test
    pugi::xml_document doc;
    // Two top-level elements in one document, picked by name below: M uses red twice, N replaces
    // only the albedo map.
    ASSERT_TRUE(doc.load_string("<M AlbedoMap='t/red.tga' NormalMap='t/red.tga'/><N AlbedoMap='t/blue.tga'/>"));
    {
        // The inner scope destroys m and other before the final counts, which must be back at 2.
        MODEL_MATERIAL m;
        ASSERT_TRUE(m.Read(doc.child("M")));
        EXPECT_EQ(m.m_AlbedoMap, red);
        // The resource map, this test, the albedo slot and the normal slot: 2 + 2 = 4. A texture
        // used in two slots is counted twice.
        EXPECT_EQ(red->GetRefCount(), 4);
        // Reading again replaces the albedo map; the normal map stays.
        ASSERT_TRUE(m.Read(doc.child("N")));
        EXPECT_EQ(m.m_AlbedoMap, blue);
        EXPECT_EQ(m.m_NormalMap, red);
        EXPECT_EQ(red->GetRefCount(), 3);
        EXPECT_EQ(blue->GetRefCount(), 3);

        // A clone shares the textures and starts without blocks.
        EFFECT_VARIANT* v = Variant("Model", 0);
        // Gives m a recorded block first; otherwise the clone's empty list would prove nothing.
        Frame(&m, v);
        MODEL_MATERIAL* clone = m.Clone();
        EXPECT_EQ(clone->m_AlbedoMap, blue);
        EXPECT_EQ(blue->GetRefCount(), 4);
        EXPECT_EQ(red->GetRefCount(), 4);
        EXPECT_EQ(clone->GetRefCount(), 1);
        EXPECT_EQ(clone->m_Flags, m.m_Flags);
        EXPECT_TRUE(clone->m_ParameterBlocks.empty());
        EXPECT_FALSE(m.m_ParameterBlocks.empty());
        // Copying over a material that has textures lets go of them.
        MODEL_MATERIAL other;
        ASSERT_TRUE(other.Read(doc.child("M")));
        EXPECT_EQ(red->GetRefCount(), 6);
        // The source comes first, the target second. The target drops its two reds, 6 - 2 = 4,
        // then takes the clone's red normal map and blue albedo map, which makes 5 of each.
        MODEL_MATERIAL::CopyTo(clone, &other);
        EXPECT_EQ(other.m_AlbedoMap, blue);
        EXPECT_EQ(red->GetRefCount(), 5);
        EXPECT_EQ(blue->GetRefCount(), 5);
        clone->Release();
    }
    EXPECT_EQ(red->GetRefCount(), 2);
    EXPECT_EQ(blue->GetRefCount(), 2);
    red->Release();
    blue->Release();
}

TEST_F(Materials, EmptySlotsBindTheWhiteTextureOrNone) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string("<M NormalMap='t/red.tga' BacksideLighting='true' Glossiness='16' "
                                "Specularity='0.5' ReflMultiplier='3' AlbedoMultiplier='(0; 255; 0; 255)'/>"));
    MODEL_MATERIAL m;
    ASSERT_TRUE(m.Read(doc.first_child()));
    // Compiled with the material's own flags, since g_txNormal exists only in a variant with
    // NORMALMAP.
    EFFECT_VARIANT* v = Variant("Model", m.m_Flags, &m);
    ASSERT_NE(v, nullptr);
    // Called directly, so nothing is queued and the effect shows exactly what this one call set.
    EXPECT_TRUE(m.SetParameters(v, 0));
    EXPECT_EQ(Texture(v, "g_txAlbedo"), res->m_whiteTexture->m_Texture);
    EXPECT_EQ(Texture(v, "g_txSpecular"), res->m_whiteTexture->m_Texture);
    EXPECT_EQ(Texture(v, "g_txNormal"), m.m_NormalMap->m_Texture);
    const pm::Color c = BaseColor(v);
    EXPECT_EQ(c.g, 1.0f);
    EXPECT_EQ(c.r, 0.0f);
    // The switch becomes a number for the shader: 0.5 when on, 0 when off, as the second material
    // shows.
    EXPECT_FLOAT_EQ(Float(v, "g_fBacksideLighting"), 0.5f);
    EXPECT_FLOAT_EQ(Float(v, "g_fSpecularPower"), 16.0f);
    EXPECT_FLOAT_EQ(Float(v, "g_fSpecularIntensity"), 0.5f);
    // The effect does not receive the attribute as written: 3 in the XML arrives as 1.5.
    EXPECT_FLOAT_EQ(Float(v, "g_fReflMultiplier"), 1.5f);
    EXPECT_FALSE(m.SetParameters(v, 1));

    // No specular parameters without glossiness.
    MODEL_MATERIAL dull;
    dull.m_Specularity = 1.0f;
    // A marker left in the shared variant. It survives because a material without glossiness does
    // not write the specular parameters at all, so the effect keeps whatever was there last.
    v->m_Effect->SetFloat(v->m_Effect->GetParameterByName(nullptr, "g_fSpecularPower"), 99.0f);
    EXPECT_TRUE(dull.SetParameters(v, 0));
    EXPECT_FLOAT_EQ(Float(v, "g_fSpecularPower"), 99.0f);
    EXPECT_FLOAT_EQ(Float(v, "g_fBacksideLighting"), 0.0f);
}

// ---- parameter blocks

TEST_F(Materials, FirstFrameSetsLaterFramesApplyTheBlock) {
    COUNTING_MATERIAL m;
    m.m_BaseColor = pm::Color(0.25f, 0.5f, 0.75f, 1.0f);
    EFFECT_VARIANT* v = Variant("Model", 0);
    ASSERT_NE(v, nullptr);

    // With no block yet, the parameters are set directly, so the first frame already draws
    // correctly, and the pair is queued for recording.
    BASE_MATERIAL::ApplyParameters(&m, v, nullptr, 0, 0);
    EXPECT_EQ(m.calls[0], 1);
    EXPECT_FLOAT_EQ(BaseColor(v).g, 0.5f);
    ASSERT_EQ(BASE_MATERIAL::GetPendingList().size(), 1u);
    BASE_MATERIAL::ApplyParameters(&m, v, nullptr, 0, 1);
    EXPECT_EQ(m.calls[1], 1);
    // Recording runs SetParameters once more for each stage, which takes both counters from 1 to
    // 2.
    BASE_MATERIAL::BuildPendingParameterBlocks();
    EXPECT_TRUE(BASE_MATERIAL::GetPendingList().empty());
    EXPECT_EQ(m.calls[0], 2);  // recorded
    EXPECT_EQ(m.calls[1], 2);
    const gravik::PARAMETER_BLOCK_PAIR* pair = m.FindParameterBlocks(v);
    ASSERT_NE(pair, nullptr);
    EXPECT_NE(pair->m_Before, nullptr);
    EXPECT_EQ(pair->m_After, nullptr);  // stage 1 set nothing

    // Another item overwrote the colour; the block brings it back.
    const pm::Color black(0, 0, 0, 0);
    v->m_Effect->SetFloatArray(v->m_Effect->GetParameterByName(nullptr, "g_baseColor"), &black.r, 4);
    // Three more frames leave both counters at 2: stage 0 comes from the block, and stage 1 has
    // nothing to apply.
    for (int frame = 0; frame < 3; ++frame) Frame(&m, v);
    EXPECT_EQ(m.calls[0], 2);
    EXPECT_EQ(m.calls[1], 2);
    EXPECT_FLOAT_EQ(BaseColor(v).b, 0.75f);
    EXPECT_EQ(Texture(v, "g_txAlbedo"), res->m_whiteTexture->m_Texture);

    // A change of flags: unrecorded again, set directly and queued.
    m.m_AlphaKill = true;
    m.UpdateFlags();
    EXPECT_TRUE(m.m_ParameterBlocks.empty());
    BASE_MATERIAL::ApplyParameters(&m, v, nullptr, 0, 0);
    EXPECT_EQ(m.calls[0], 3);
    EXPECT_EQ(BASE_MATERIAL::GetPendingList().size(), 1u);
}

TEST_F(Materials, AfterDrawBlockUndoesAndIsApplied) {
    COUNTING_MATERIAL m;
    m.undo = true;
    EFFECT_VARIANT* v = Variant("Model", 0);
    Frame(&m, v);
    const gravik::PARAMETER_BLOCK_PAIR* pair = m.FindParameterBlocks(v);
    ASSERT_NE(pair, nullptr);
    ASSERT_NE(pair->m_After, nullptr);
    // Wiped after the recording, so the 7 read below can come only from the after-draw block.
    v->m_Effect->SetFloat(v->m_Effect->GetParameterByName(nullptr, "g_fUndo"), 0.0f);
    BASE_MATERIAL::ApplyParameters(&m, v, nullptr, 0, 1);
    EXPECT_FLOAT_EQ(Float(v, "g_fUndo"), 7.0f);
    // One direct call and one recording, both from the first frame; applying the block adds none.
    EXPECT_EQ(m.calls[1], 2);
}

TEST_F(Materials, AtMostEightNewPairsAFrame) {
    COUNTING_MATERIAL m;
    std::vector<EFFECT_VARIANT*> variants;
    // Nine light counts, 0 to 8, give nine separate variants of one effect.
    for (uint32_t lights = 0; lights < 9; ++lights) variants.push_back(Variant("Model", lights << 12));
    for (EFFECT_VARIANT* v : variants) BASE_MATERIAL::ApplyParameters(&m, v, nullptr, 0, 0);
    EXPECT_EQ(m.calls[0], 9);
    // The ninth was still set directly, hence nine calls, but it was turned away from the full
    // list. Nothing remembers it: it is queued only when it is applied again in a later frame.
    EXPECT_EQ(BASE_MATERIAL::GetPendingList().size(), gravik::MATERIAL_MAX_PENDING);
    BASE_MATERIAL::BuildPendingParameterBlocks();
    EXPECT_EQ(m.m_ParameterBlocks.size(), 8u);
    EXPECT_EQ(m.FindParameterBlocks(variants[8]), nullptr);
    // The ninth waits for the next frame.
    for (EFFECT_VARIANT* v : variants) BASE_MATERIAL::ApplyParameters(&m, v, nullptr, 0, 0);
    // The first eight now have blocks and are not queued, which leaves room for the ninth.
    ASSERT_EQ(BASE_MATERIAL::GetPendingList().size(), 1u);
    EXPECT_EQ(BASE_MATERIAL::GetPendingList()[0].second, variants[8]);
    BASE_MATERIAL::BuildPendingParameterBlocks();
    EXPECT_NE(m.FindParameterBlocks(variants[8]), nullptr);
}

// A variant can be pending once at a time. The second material on it is set directly but not
// queued, and gets its turn in a later frame, after the first has its block.
TEST_F(Materials, OneRecordingPerVariantAFrame) {
    COUNTING_MATERIAL a, b;
    EFFECT_VARIANT* v = Variant("Model", 0);
    BASE_MATERIAL::ApplyParameters(&a, v, nullptr, 0, 0);
    BASE_MATERIAL::ApplyParameters(&b, v, nullptr, 0, 0);
    ASSERT_EQ(BASE_MATERIAL::GetPendingList().size(), 1u);
    BASE_MATERIAL::BuildPendingParameterBlocks();
    EXPECT_NE(a.FindParameterBlocks(v), nullptr);
    EXPECT_EQ(b.FindParameterBlocks(v), nullptr);
    Frame(&b, v);
    EXPECT_NE(b.FindParameterBlocks(v), nullptr);
}

// The Bare effect has none of the material's parameters, so recording yields no block and the pair
// stays unrecorded. Each frame therefore costs one direct call and one recording attempt, 2 *
// frame in total.
TEST_F(Materials, NothingToRecordIsQueuedEveryFrame) {
    COUNTING_MATERIAL m;
    EFFECT_VARIANT* v = Variant("Bare", 0);
    ASSERT_NE(v, nullptr);
    for (int frame = 1; frame <= 3; ++frame) {
        BASE_MATERIAL::ApplyParameters(&m, v, nullptr, 0, 0);
        EXPECT_EQ(BASE_MATERIAL::GetPendingList().size(), 1u);
        BASE_MATERIAL::BuildPendingParameterBlocks();
        EXPECT_TRUE(m.m_ParameterBlocks.empty());
        EXPECT_EQ(m.calls[0], 2 * frame);
        EXPECT_EQ(m.calls[1], 0);  // no before-draw block, no after-draw recording
    }
}

TEST_F(Materials, DestroyedMaterialLeavesThePendingList) {
    COUNTING_MATERIAL keep;
    // On the heap so that it can be destroyed while its entry is still queued between two others.
    // Three variants are needed because a variant is queued only once at a time.
    auto* gone = new COUNTING_MATERIAL;
    EFFECT_VARIANT* v0 = Variant("Model", 0);
    EFFECT_VARIANT* v1 = Variant("Model", 1u << 12);
    EFFECT_VARIANT* v2 = Variant("Model", 2u << 12);
    BASE_MATERIAL::ApplyParameters(&keep, v0, nullptr, 0, 0);
    BASE_MATERIAL::ApplyParameters(gone, v1, nullptr, 0, 0);
    BASE_MATERIAL::ApplyParameters(&keep, v2, nullptr, 0, 0);
    ASSERT_EQ(BASE_MATERIAL::GetPendingList().size(), 3u);
    // Drops the last reference. The destructor has to take the entry out, or the build below would
    // call into a deleted material.
    gone->Release();
    const auto& pending = BASE_MATERIAL::GetPendingList();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].second, v0);
    EXPECT_EQ(pending[1].second, v2);
    BASE_MATERIAL::BuildPendingParameterBlocks();
    EXPECT_NE(keep.FindParameterBlocks(v0), nullptr);
    EXPECT_NE(keep.FindParameterBlocks(v2), nullptr);
}

TEST_F(Materials, ReleaseEffectsReleasesEveryBlock) {
    COUNTING_MATERIAL a, b;
    EFFECT_VARIANT* v = Variant("Model", 0);
    EFFECT_VARIANT* w = Variant("Model", 1u << 12);
    Frame(&a, v);
    Frame(&b, w);
    // The handle is copied while the pair still exists, because ReleaseEffects empties the list
    // that holds it.
    const pg::Handle block = a.FindParameterBlocks(v)->m_Before;
    // Leaves one pair queued but unrecorded, so the release is tested on pending and finished work
    // together.
    BASE_MATERIAL::ApplyParameters(&a, w, nullptr, 0, 0);  // pending
    res->ReleaseEffects();
    EXPECT_TRUE(BASE_MATERIAL::GetPendingList().empty());
    EXPECT_TRUE(a.m_ParameterBlocks.empty());
    EXPECT_TRUE(b.m_ParameterBlocks.empty());
    // Deleted on the effect itself.
    EXPECT_EQ(v->m_Effect->ApplyParameterBlock(block), pg::kInvalidCall);
}

// A block belongs to the effect it was recorded on: another effect file's
// variant with the same index never gets it, and the block is deleted on its
// own effect even after the material's effect name changed.
TEST_F(Materials, BlocksAreKeyedByTheirEffect) {
    COUNTING_MATERIAL m;
    m.m_BaseColor = pm::Color(0.5f, 0.5f, 0.5f, 1.0f);
    EFFECT_VARIANT* model = Variant("Model", 0);
    EFFECT_VARIANT* other = Variant("Other", 0);
    ASSERT_TRUE(model && other);
    // The premise of the test: with different indices, a lookup by index alone would pass as well.
    ASSERT_EQ(model->m_Index, other->m_Index);
    Frame(&m, model);
    ASSERT_NE(m.FindParameterBlocks(model), nullptr);
    const pg::Handle modelBlock = m.FindParameterBlocks(model)->m_Before;

    EXPECT_EQ(m.FindParameterBlocks(other), nullptr);
    BASE_MATERIAL::ApplyParameters(&m, other, nullptr, 0, 0);
    // Two calls came from the first Frame, one direct and one recording. The third shows that the
    // other effect was set by name.
    EXPECT_EQ(m.calls[0], 3);  // set directly, not a foreign block
    EXPECT_FLOAT_EQ(BaseColor(other).r, 0.5f);
    BASE_MATERIAL::BuildPendingParameterBlocks();
    // Both stay recorded, each on its own effect.
    ASSERT_NE(m.FindParameterBlocks(other), nullptr);
    ASSERT_NE(m.FindParameterBlocks(model), nullptr);
    EXPECT_EQ(m.FindParameterBlocks(model)->m_Before, modelBlock);
    const pg::Handle otherBlock = m.FindParameterBlocks(other)->m_Before;
    // Four by now, counting the recording on the second effect. Neither of the next two frames may
    // add to it.
    const int calls = m.calls[0];
    Frame(&m, model);
    Frame(&m, other);
    EXPECT_EQ(m.calls[0], calls);

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string("<M Effect='Elsewhere'/>"));
    // Changes the material's effect name while blocks from two other effects are still held, so
    // the release cannot rely on that name to find them.
    ASSERT_TRUE(m.ReadBase(doc.first_child()));
    BASE_MATERIAL::ReleaseParameterBlocks(&m);
    EXPECT_TRUE(m.m_ParameterBlocks.empty());
    EXPECT_EQ(model->m_Effect->ApplyParameterBlock(modelBlock), pg::kInvalidCall);
    EXPECT_EQ(other->m_Effect->ApplyParameterBlock(otherBlock), pg::kInvalidCall);
}

// Two materials share a variant: the first is drawn from its block from the
// second frame on, the second from the third; every frame each item shows its
// own colour.
TEST_F(Materials, DrawnItemsShowTheirOwnParameters) {
    // POSITIONT marks positions already in screen space, so the quads are given directly in
    // pixels.
    static const pm::VertexElement decl[] = {{0, 0, pm::DECLTYPE_FLOAT4, 0, pm::DECLUSAGE_POSITIONT, 0}, pm::kDeclEnd};
    pg::VertexDeclaration* screenDecl = nullptr;
    ASSERT_EQ(dev->CreateVertexDeclaration(decl, &screenDecl), pg::kOk);
    pg::Texture* target = nullptr;
    ASSERT_EQ(dev->CreateTexture(4, 1, 1, pg::USAGE_RENDERTARGET, pg::FMT_A8R8G8B8, pg::POOL_DEFAULT, &target), pg::kOk);
    pg::Surface* surface = nullptr;
    target->GetSurfaceLevel(0, &surface);
    pg::Surface* readback = nullptr;
    // The render target lives in the default pool, so its pixels are copied to this system-memory
    // surface, which can be locked.
    ASSERT_EQ(dev->CreateOffscreenPlainSurface(4, 1, pg::FMT_A8R8G8B8, pg::POOL_SYSTEMMEM, &readback), pg::kOk);
    pg::Surface* saved = nullptr;
    // Returns a reference to the current target, which is set again and released at the end.
    ASSERT_EQ(dev->GetRenderTarget(0, &saved), pg::kOk);
    dev->SetRenderTarget(0, surface);
    dev->SetVertexDeclaration(screenDecl);

    COUNTING_MATERIAL red, blue;
    red.m_BaseColor = pm::Color(1, 0, 0, 1);
    blue.m_BaseColor = pm::Color(0, 0, 1, 1);
    EFFECT_VARIANT* v = Variant("Screen", 0);
    ASSERT_NE(v, nullptr);
    for (int frame = 1; frame <= 3; ++frame) {
        SCOPED_TRACE(frame);
        // Cleared every frame, so a quad that failed to draw cannot pass on the pixels of the
        // frame before.
        dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0u, 1.0f, 0);
        uint32_t passes = 0;
        ASSERT_EQ(v->m_Effect->Begin(&passes, 0), pg::kOk);
        ASSERT_EQ(v->m_Effect->BeginPass(0), pg::kOk);
        for (int item = 0; item < 2; ++item) {
            COUNTING_MATERIAL* m = item == 0 ? &red : &blue;
            BASE_MATERIAL::ApplyParameters(m, v, nullptr, 0, 0);
            // The parameters change inside an open pass, between two draws, so they are committed
            // before the next draw.
            v->m_Effect->CommitChanges();
            // Pixel centres lie on whole numbers, so edges are shifted by half a pixel. Item 0
            // spans -0.5 to 1.5 and covers pixels 0 and 1; item 1 spans 1.5 to 3.5 and covers 2
            // and 3.
            const float x0 = float(item * 2) - 0.5f, x1 = x0 + 2.0f;  // pixel edges
            const float quad[4][4] = {{x0, -0.5f, 0.5f, 1}, {x1, -0.5f, 0.5f, 1}, {x0, 0.5f, 0.5f, 1}, {x1, 0.5f, 0.5f, 1}};
            EXPECT_EQ(dev->DrawPrimitiveUP(pg::PT_TRIANGLESTRIP, 2, quad, sizeof(quad[0])), pg::kOk);
            BASE_MATERIAL::ApplyParameters(m, v, nullptr, 0, 1);
        }
        v->m_Effect->EndPass();
        v->m_Effect->End();
        // Runs after the pass has ended, because recording calls SetParameters again and must not
        // mix with the draws.
        BASE_MATERIAL::BuildPendingParameterBlocks();

        ASSERT_EQ(dev->GetRenderTargetData(surface, readback), pg::kOk);
        pg::LockedRect lr;
        ASSERT_EQ(readback->LockRect(&lr, nullptr, pg::LOCK_READONLY), pg::kOk);
        const auto* px = static_cast<const uint32_t*>(lr.bits);
        // The layout is alpha, red, green, blue from the top byte. The empty albedo slot binds the
        // white texture, so the pixel is the base colour unchanged.
        EXPECT_EQ(px[0], 0xFFFF0000u);
        EXPECT_EQ(px[1], 0xFFFF0000u);
        EXPECT_EQ(px[2], 0xFF0000FFu);
        EXPECT_EQ(px[3], 0xFF0000FFu);
        readback->UnlockRect();
    }
    // Set by name: red in frame 1 and for its recording, blue in frames 1 and 2 and for its recording.
    EXPECT_EQ(red.calls[0], 2);
    EXPECT_EQ(blue.calls[0], 3);
    dev->SetRenderTarget(0, saved);
    saved->Release();
    readback->Release();
    surface->Release();
    target->Release();
    screenDecl->Release();
}

// ---- class files

TEST_F(Materials, LoadFileCachesPerTypeAndFile) {
    TruckProcessor truck;
    // Without a file name there is nothing to load, and the result is null.
    EXPECT_EQ(MODEL_MATERIAL::LoadFile("Truck", nullptr, false), nullptr);
    MODEL_MATERIAL* a = MODEL_MATERIAL::LoadFile("Truck", "Car", false);
    ASSERT_NE(a, nullptr);
    auto* truckMaterial = dynamic_cast<TRUCK_MATERIAL*>(a);
    ASSERT_NE(truckMaterial, nullptr);
    EXPECT_TRUE(truckMaterial->m_Shiny);
    EXPECT_EQ(a->m_EffectName, "Other");
    EXPECT_EQ(a->m_Flags, gravik::MMF_SPECULAR);
    // One reference for the cache and one for the caller. Each further hit adds one, so every
    // successful LoadFile needs its own Release.
    EXPECT_EQ(a->GetRefCount(), 2);
    EXPECT_EQ(MODEL_MATERIAL::LoadFile("Truck", "Car", false), a);
    EXPECT_EQ(a->GetRefCount(), 3);

    // No type and the empty type share an entry; an unknown type gets a model material.
    MODEL_MATERIAL* plain = MODEL_MATERIAL::LoadFile(nullptr, "Car", false);
    EXPECT_EQ(MODEL_MATERIAL::LoadFile("", "Car", false), plain);
    EXPECT_EQ(dynamic_cast<TRUCK_MATERIAL*>(plain), nullptr);
    EXPECT_NE(plain, a);
    MODEL_MATERIAL* unknown;
    {
        qmtest::LogCapture log;
        unknown = MODEL_MATERIAL::LoadFile("Boat", "Car", false);
        EXPECT_TRUE(HasLine(log, "Mesh| Mesh type 'Boat' processor not found."));
    }
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(dynamic_cast<TRUCK_MATERIAL*>(unknown), nullptr);
    // The cache is keyed by file and then by type: "Truck", the empty type and "Boat" each have
    // their own material for Car. The unknown type is cached under its own name.
    EXPECT_EQ(MODEL_MATERIAL::GetFileCache()["Car"].size(), 3u);

    // Uncached: a new material each time, not kept.
    MODEL_MATERIAL* fresh = MODEL_MATERIAL::LoadFile("Truck", "Car", true);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, a);
    EXPECT_EQ(fresh->GetRefCount(), 1);
    fresh->Release();

    {
        qmtest::LogCapture log;
        // The wrong root element and the missing file both give null, and the failed name is not
        // left behind in the cache.
        EXPECT_EQ(MODEL_MATERIAL::LoadFile("Truck", "Wrong", false), nullptr);
        EXPECT_EQ(MODEL_MATERIAL::LoadFile("Truck", "Missing", false), nullptr);
        EXPECT_TRUE(HasLine(
            log, "Material| Cant open XML classes/materials/Wrong.xml : Cant locate root XML node GravikMaterial"));
    }
    EXPECT_EQ(MODEL_MATERIAL::GetFileCache().count("Wrong"), 0u);

    // Clearing reports what others still hold and keeps it alive for them.
    a->Release();
    // Brings a from 3 to 2, plain from 3 to 1 and unknown from 2 to 1. Only a is still held
    // outside the cache.
    plain->Release();
    plain->Release();
    unknown->Release();
    {
        qmtest::LogCapture log;
        MODEL_MATERIAL::ClearFileCache();
        // The number is the count before the cache lets go, its own reference included, and the
        // name is the effect name. The two materials at 1 go without a message.
        EXPECT_EQ(log.Lines(), std::vector<std::string>{"Material| Material (Other) not released (2) on file cache clear"});
    }
    EXPECT_TRUE(MODEL_MATERIAL::GetFileCache().empty());
    EXPECT_EQ(a->GetRefCount(), 1);
    a->Release();
}

}  // namespace
