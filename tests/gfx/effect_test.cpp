// Effects: variants from define lists, includes through the handler, shared
// pool parameters, struct and array members, state save and restore,
// parameter blocks and the compiled bytes.
#include "tests/gfx/gfx_fixture.h"
#include "tests/support/stderr_capture.h"

#include <map>

using namespace gfxtest;

namespace {

// Compiles small effect texts through a map-backed include handler, draws them into a 4x4 target
// and compares one pixel, so parameter, pool and link behaviour is judged by what reaches the
// screen as well as by return codes. The fixture registers the include texts and creates the
// target and pool before a test body runs. Effects made with the same pool see one g_Shared value,
// while their other parameters stay separate. Tests release their own effects first, then TearDown
// drops the pool and target. Tests about errors read a log capture that must be alive while the
// failing call runs.
class Includes : public pg::IncludeHandler {
public:
    bool Open(const char* name, std::string* contents) override {
        // Counted before the lookup, so a request for a file that is not in the map counts too.
        ++opened;
        auto it = files.find(name);
        // On a miss the caller's string is left as it was; only the return value tells.
        if (it == files.end()) return false;
        *contents = it->second;
        return true;
    }
    std::map<std::string, std::string> files;
    int opened = 0;
};

// The nested include means one request for light.fxh leads to a second one for tint.fxh. Light is
// five floats in a row, Color and then Scale, which the SetValue call below relies on.
const char* kLightInclude = R"(
// Lights shared by the effects.
struct Light {
    vec4 Color;
    float Scale;
};
#include "tint.fxh"
)";

// TINT is not defined in any of these texts, so each macro list used with kEffect has to supply
// it, as it does WHICH.
const char* kTintInclude = "vec4 Tint(vec4 c) { return c * TINT; }\n";

// One text serves both stages, split by VERTEX_SHADER. The g_VertexOnly term is multiplied by
// zero, so it declares a vertex parameter without moving the quad. g_Weights[3] is added to all
// four channels, and g_Weights[0] scales the texture, so at 0 the texture does not show. Blending
// is on with One and Zero, which writes the shader's colour unchanged.
const char* kEffect = R"(
#include "light.fxh"
#ifdef NOT_DEFINED
#include "missing.fxh"
#endif
shared uniform vec4 g_Shared;
uniform Light g_Lights[3];
uniform float g_Weights[4];
uniform sampler2D g_Tex;
sampler_state g_Tex { AddressU = Clamp; AddressV = Mirror; MinFilter = Linear; MipFilter = None; };

#ifdef VERTEX_SHADER
layout(location = ATTR_POSITION) in vec4 inPos;
uniform vec4 g_VertexOnly[8];
void VS() { gl_Position = pg_FromScreen(inPos) + g_VertexOnly[0] * 0.0; }
#else
void PS() {
    vec4 c = g_Shared + g_Lights[WHICH].Color * g_Lights[WHICH].Scale + vec4(g_Weights[3]);
    COLOR0 = Tint(c) + texture(g_Tex, vec2(0.5)) * g_Weights[0];
}
#endif

#define CULL None
technique Main {
    pass P0 {
        VertexShader = VS;
        PixelShader = PS;
        CullMode = CULL;
        ZEnable = false;
        AlphaBlendEnable = true;
        SrcBlend = One;
        DestBlend = Zero;
    }
}
technique Other { pass { VertexShader = compile vs_3_0 VS(); PixelShader = compile ps_3_0 PS(); } }
)";

class Effects : public GfxTest {
protected:
    // The base SetUp comes first because the target and the effects need its device. The include
    // texts are stored before any effect is made, since compiling asks for them by name.
    void SetUp() override {
        GfxTest::SetUp();
        includes.files["light.fxh"] = kLightInclude;
        includes.files["tint.fxh"] = kTintInclude;
        rtTex = MakeTarget(4, 4, pg::FMT_A8R8G8B8, &rt);
        dev->SetRenderTarget(0, rt);
        ASSERT_EQ(pg::CreateEffectPool(&pool), pg::kOk);
    }
    // Runs even when an assertion stopped SetUp, hence the null checks. The base comes last so the
    // objects go before the fixture they were made from.
    void TearDown() override {
        if (pool) pool->Release();
        if (rt) rt->Release();
        if (rtTex) rtTex->Release();
        GfxTest::TearDown();
    }
    // Clears to 0 first, so a pass that draws nothing returns exactly 0, which the failure test
    // relies on. The corners at -0.5 and 3.5 cover all four pixels each way when pixel centres lie
    // on whole numbers. Entry 5 of a 4-wide image is column 1, row 1, away from the edges.
    uint32_t Render(pg::Effect* fx) {
        dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0, 1, 0);
        Passes(fx, [&] { DrawQuad(-0.5f, -0.5f, 3.5f, 3.5f); });
        return ReadColors(rt)[5];
    }
    pg::Handle H(pg::Effect* fx, const char* name) { return fx->GetParameterByName(nullptr, name); }

    // The test framework builds a new fixture for each test, so files added by one test and the
    // opened count do not carry over to the next.
    Includes includes;
    pg::EffectPool* pool = nullptr;
    pg::Surface* rt = nullptr;
    pg::Texture* rtTex = nullptr;
};

TEST_F(Effects, VariantsIncludesPoolAndMembers) {
    // The null pair ends the list. This TINT is all ones and changes nothing, while the one in the
    // second list halves red, so the two variants can be told apart by their pixels.
    const pg::Macro one[] = {{"WHICH", "1"}, {"TINT", "vec4(1.0, 1.0, 1.0, 1.0)"}, {nullptr, nullptr}};
    const pg::Macro two[] = {{"WHICH", "2"}, {"TINT", "vec4(0.5, 1.0, 1.0, 1.0)"}, {nullptr, nullptr}};
    // Each compile asks for light.fxh, tint.fxh and missing.fxh, three requests, so the two
    // effects give the six expected below.
    pg::Effect* a = MakeEffect(kEffect, one, &includes, pool);
    pg::Effect* b = MakeEffect(kEffect, two, &includes, pool);
    ASSERT_TRUE(a && b);
    // The include under a false #ifdef is asked for, but its absence is no error.
    EXPECT_EQ(includes.opened, 6);

    // Members by full path and step by step give the same handle.
    pg::Handle lights = H(a, "g_Lights");
    ASSERT_NE(lights, nullptr);
    pg::Handle scale1 = H(a, "g_Lights[1].Scale");
    ASSERT_NE(scale1, nullptr);
    EXPECT_EQ(a->GetParameterByName(a->GetParameterElement(lights, 1), "Scale"), scale1);
    // Index 7 is past the three lights and gives null instead of being clamped to the last one.
    EXPECT_EQ(H(a, "g_Lights[7].Scale"), nullptr);
    // A member of an array needs an index first; the bare array name does not fall back to element
    // 0.
    EXPECT_EQ(H(a, "g_Lights.Scale"), nullptr);
    pg::ParamDesc desc;
    ASSERT_EQ(a->GetParameterDesc(H(a, "g_Weights"), &desc), pg::kOk);
    EXPECT_EQ(desc.elements, 4u);
    EXPECT_EQ(desc.type, pg::PARAM_FLOAT);
    // Declared in the vertex stage only, seven elements unused: all eight are there.
    ASSERT_EQ(a->GetParameterDesc(H(a, "g_VertexOnly"), &desc), pg::kOk);
    EXPECT_EQ(desc.elements, 8u);
    ASSERT_EQ(a->GetParameterDesc(lights, &desc), pg::kOk);
    EXPECT_EQ(desc.elements, 3u);
    EXPECT_EQ(desc.paramClass, pg::PC_STRUCT);
    // Top-level parameters keep the order of the source.
    ASSERT_EQ(a->GetParameterDesc(a->GetParameter(nullptr, 0), &desc), pg::kOk);
    // The included text stands before it but declares only a struct and a function, which are not
    // parameters, so index 0 is the first uniform.
    EXPECT_EQ(desc.name, "g_Shared");

    a->SetVector(a->GetParameterByName(nullptr, "g_Lights[1].Color"), pm::Vec4(0.2f, 0.4f, 0, 1));
    a->SetFloat(scale1, 0.5f);
    // Element 0 is zero to keep the texture out of the sum, as none is set here. Element 3 adds
    // 0.2 to each channel.
    const float weights[4] = {0, 0, 0, 0.2f};
    a->SetFloatArray(H(a, "g_Weights"), weights, 4);
    // A whole struct element at once, members in order.
    const float light2[5] = {0.8f, 0.2f, 0.2f, 1.0f, 1.0f};
    // The size is 20 bytes: four floats of Color followed directly by Scale, with no padding
    // between members or after them. Element 2 is the one b's WHICH selects.
    b->SetValue(b->GetParameterElement(H(b, "g_Lights"), 2), light2, sizeof(light2));
    // Shared: set through one effect, seen by the other.
    a->SetVector(H(a, "g_Shared"), pm::Vec4(0.2f, 0, 0, 0));
    pm::Vec4 seen;
    b->GetVector(H(b, "g_Shared"), &seen);
    EXPECT_EQ(seen, pm::Vec4(0.2f, 0, 0, 0));

    // a: shared (.2,0,0,0) + (.2,.4,0,1)*.5 + .2 = (.5, .4, .2, 0.7)
    uint32_t pa = Render(a);
    // 0.5 * 255 is 127.5, which may round either way, so the check allows a difference of one.
    // Green is 0.4 * 255 = 102 and blue 0.2 * 255 = 51.
    EXPECT_NEAR(int((pa >> 16) & 0xFF), 128, 1);
    EXPECT_NEAR(int((pa >> 8) & 0xFF), 102, 1);
    EXPECT_NEAR(int(pa & 0xFF), 51, 1);
    // b: (.2 + .8) * .5 red, .2 green.
    uint32_t pb = Render(b);
    // This also shows that g_Weights is not shared. Had a's 0.2 reached b, red would be (0.2 + 0.8
    // + 0.2) * 0.5 = 0.6, or 153, instead of 128.
    EXPECT_NEAR(int((pb >> 16) & 0xFF), 128, 1);
    EXPECT_NEAR(int((pb >> 8) & 0xFF), 51, 1);

    // The sampler states of the effect reach the device at BeginPass.
    uint32_t n = 0, v = 0;
    a->Begin(&n, 0);
    a->BeginPass(0);
    // g_Tex is the effect's only sampler, so its states are looked for at index 0, and they are
    // read while the pass is still open.
    dev->GetSamplerState(0, pg::SAMP_ADDRESSU, &v);
    EXPECT_EQ(v, uint32_t(pg::TADDRESS_CLAMP));
    dev->GetSamplerState(0, pg::SAMP_ADDRESSV, &v);
    EXPECT_EQ(v, uint32_t(pg::TADDRESS_MIRROR));
    a->EndPass();
    a->End();
    a->Release();
    b->Release();
}

TEST_F(Effects, CompiledBytesRebuildTheSameEffect) {
    const pg::Macro defs[] = {{"WHICH", "0"}, {"TINT", "vec4(1.0)"}, {nullptr, nullptr}};
    pg::Effect* a = MakeEffect(kEffect, defs, &includes, pool);
    ASSERT_NE(a, nullptr);
    const std::vector<uint8_t> bytes = a->GetCompiledBytes();
    pg::Effect* b = nullptr;
    std::string errors;
    // No macros and no include handler are passed, so the bytes must already carry what both
    // contributed.
    ASSERT_EQ(pg::CreateEffectFromCompiled(dev, bytes.data(), bytes.size(), pool, &b, &errors), pg::kOk) << errors;
    EXPECT_EQ(b->GetCompiledBytes(), bytes);
    EXPECT_EQ(b->GetParameterCount(), a->GetParameterCount());
    EXPECT_EQ(b->GetTechniqueCount(), 2u);
    // The pass of Other has no name, so it is fetched by index. Its shaders are also written in
    // the longer compile form, which has to survive the round trip.
    EXPECT_NE(b->GetPass(b->GetTechniqueByName("Other"), 0), nullptr);
    // Null starts the walk and each result is passed in to get the next one. The order is that of
    // the source, and null marks the end.
    EXPECT_EQ(b->FindNextValidTechnique(nullptr), b->GetTechniqueByName("Main"));
    EXPECT_EQ(b->FindNextValidTechnique(b->GetTechniqueByName("Main")), b->GetTechniqueByName("Other"));
    EXPECT_EQ(b->FindNextValidTechnique(b->GetTechniqueByName("Other")), nullptr);
    // Compiling from a file the handler opens gives the same bytes, without a device.
    includes.files["fx/main.fx"] = kEffect;
    std::vector<uint8_t> compiled;
    ASSERT_EQ(pg::CompileEffectFromFile("fx/main.fx", defs, &includes, &compiled, &errors), pg::kOk) << errors;
    EXPECT_EQ(compiled, bytes);
    // A main file the handler cannot open has its own result, distinct from the kFail of text that
    // does not compile.
    EXPECT_EQ(pg::CompileEffectFromFile("fx/none.fx", defs, &includes, &compiled, &errors), pg::kNotFound);
    // The lights belong to each effect and must be set in both. g_Shared is set through a alone
    // below and reaches b through the pool.
    for (pg::Effect* fx : {a, b}) {
        fx->SetVector(H(fx, "g_Lights[0].Color"), pm::Vec4(0, 0, 1, 1));
        fx->SetFloat(H(fx, "g_Lights[0].Scale"), 1.0f);
    }
    a->SetVector(H(a, "g_Shared"), pm::Vec4(0, 0.5f, 0, 0));
    EXPECT_EQ(Render(a), Render(b));
    // Shared (0, 0.5, 0, 0) plus the light (0, 0, 1, 1) * 1 leaves green at 0.5, about 128.
    // Without this check two equally black images would pass the comparison above.
    EXPECT_NEAR(int((Render(b) >> 8) & 0xFF), 128, 1);
    // Bytes that are not ours are refused.
    const char junk[] = "not an effect";
    pg::Effect* none = nullptr;
    {
        // The block keeps the capture to this one call. No error string is passed, so the message
        // is looked for in the log.
        qmtest::LogCapture log;
        EXPECT_EQ(pg::CreateEffectFromCompiled(dev, junk, sizeof(junk), pool, &none, nullptr), pg::kFail);
        EXPECT_TRUE(qmtest::HasLine(log, "not recognised"));
    }
    EXPECT_EQ(none, nullptr);
    a->Release();
    b->Release();
}

// The bytes with the linked programs rebuild the effect without compiling;
// programs the driver refuses, or of another driver, are built from source.
TEST_F(Effects, LinkedProgramsComeBackFromTheCompiledBytes) {
    const pg::Macro defs[] = {{"WHICH", "0"}, {"TINT", "vec4(1.0)"}, {nullptr, nullptr}};
    pg::Effect* a = MakeEffect(kEffect, defs, &includes, pool);
    ASSERT_NE(a, nullptr);
    // Programs are linked when their pass is first drawn.
    Render(a);
    std::vector<uint8_t> bytes;
    // False means there are no programs to store. The skip returns from the test at once, so the
    // effect has to be released before it.
    if (!a->GetCompiledBytesWithPrograms(&bytes)) {
        a->Release();
        GTEST_SKIP() << "the driver hands out no linked programs (Mesa's shader cache is off)";
    }
    // Set once for the whole test: a stays alive and keeps the value in the pool, where every
    // rebuilt effect finds it.
    a->SetVector(H(a, "g_Shared"), pm::Vec4(0, 0.5f, 0, 0));
    // Returns the new effect together with what was logged during its creation alone. It uses
    // EXPECT because ASSERT cannot be used in a function that returns a value; the caller checks
    // for null.
    auto rebuilt = [&](const std::vector<uint8_t>& from, std::string* messages) {
        pg::Effect* fx = nullptr;
        qmtest::LogCapture log;
        EXPECT_EQ(pg::CreateEffectFromCompiled(dev, from.data(), from.size(), pool, &fx, nullptr), pg::kOk);
        *messages = log.Text();
        return fx;
    };
    // Source size, source, key size: the key and then the programs follow.
    const size_t sourceSize = size_t(bytes[6]) | size_t(bytes[7]) << 8 | size_t(bytes[8]) << 16 | size_t(bytes[9]) << 24;
    const size_t keyAt = 6 + 4 + sourceSize + 4;
    // One of the cases changes the byte at keyAt, so it must lie inside the data.
    ASSERT_LT(keyAt, bytes.size());
    struct Case {
        const char* name;
        size_t flip;  // byte changed; 0: none
        // Whether the log must mention a refusal. A key that does not match is passed over without
        // that message; a damaged program under a matching key is reported.
        bool refused;
    } cases[] = {{"as stored", 0, false}, {"another driver", keyAt, false}, {"damaged program", bytes.size() - 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> changed = bytes;
        // XOR with a value other than zero always changes the byte. Both changed positions lie
        // after the source, so the source stays whole for the fallback.
        if (c.flip) changed[c.flip] ^= 0x5A;
        std::string messages;
        pg::Effect* b = rebuilt(changed, &messages);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(messages.find("refused") != std::string::npos, c.refused) << messages;
        EXPECT_EQ(b->GetCompiledBytes(), a->GetCompiledBytes());
        EXPECT_EQ(b->GetParameterCount(), a->GetParameterCount());
        for (pg::Effect* fx : {a, b}) {
            fx->SetVector(H(fx, "g_Lights[0].Color"), pm::Vec4(0, 0, 1, 1));
            fx->SetFloat(H(fx, "g_Lights[0].Scale"), 1.0f);
        }
        // Whether the programs were taken as stored or built again from source, the picture must
        // be the same.
        EXPECT_EQ(Render(b), Render(a));
        b->Release();
    }
    a->Release();
}

// A pass's program is linked by the draw that first needs it: making the
// effect links nothing, a technique it holds but never draws is never
// linked, and that first draw samples the textures set before any link.
TEST_F(Effects, AProgramIsLinkedByItsFirstDrawOnly) {
    pg::Texture* tex = nullptr;
    ASSERT_EQ(dev->CreateTexture(1, 1, 1, 0, pg::FMT_A8R8G8B8, pg::POOL_MANAGED, &tex), pg::kOk);
    pg::LockedRect lr;
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, pg::LOCK_DISCARD), pg::kOk);
    *static_cast<uint32_t*>(lr.bits) = 0xFF00FF00u;
    tex->UnlockRect(0);
    const pg::Macro defs[] = {{"WHICH", "0"}, {"TINT", "vec4(1.0)"}, {nullptr, nullptr}};
    // The count is not tied to one effect, so the test compares against its value at this point
    // instead of zero.
    const uint32_t before = pg::ProgramLinkCount();
    pg::Effect* fx = MakeEffect(kEffect, defs, &includes, pool);
    ASSERT_NE(fx, nullptr);
    EXPECT_EQ(pg::ProgramLinkCount(), before) << "making the effect linked a program";
    fx->SetTexture(H(fx, "g_Tex"), tex);
    // Weight 0 lets the texture through at full strength. The other terms are left unset, so full
    // green in the pixel has to come from the texture.
    const float weights[4] = {1, 0, 0, 0};
    fx->SetFloatArray(H(fx, "g_Weights"), weights, 4);
    const uint32_t first = Render(fx);
    EXPECT_EQ(pg::ProgramLinkCount(), before + 1) << "the drawn technique, Main, has one pass";
    // The second draw must give the same pixel without another link. That shows the first draw
    // already had all its inputs.
    EXPECT_EQ(Render(fx), first);
    EXPECT_EQ(pg::ProgramLinkCount(), before + 1);
    EXPECT_EQ(first & 0x0000FF00u, 0x0000FF00u) << std::hex << first << ": the texture was not bound at the first draw";
    fx->Release();
    tex->Release();
}

TEST_F(Effects, BeginSavesAndEndRestoresPassStates) {
    const pg::Macro defs[] = {{"WHICH", "0"}, {"TINT", "vec4(1.0)"}, {nullptr, nullptr}};
    pg::Effect* fx = MakeEffect(kEffect, defs, &includes, pool);
    ASSERT_NE(fx, nullptr);
    // The first round lets Begin save the states, the second tells it not to.
    for (uint32_t flags : {0u, uint32_t(pg::FX_DONOTSAVESTATE)}) {
        // Both start values differ from what the pass sets, so a restored state and a left-over
        // one cannot be confused. They are set again each round because the second round leaves
        // the pass's values behind.
        dev->SetRenderState(pg::RS_CULLMODE, pg::CULL_CW);
        dev->SetRenderState(pg::RS_ALPHABLENDENABLE, 0);
        uint32_t n = 0, v = 0;
        ASSERT_EQ(fx->Begin(&n, flags), pg::kOk);
        EXPECT_EQ(n, 1u);
        ASSERT_EQ(fx->BeginPass(0), pg::kOk);
        dev->GetRenderState(pg::RS_CULLMODE, &v);
        // No technique was chosen, yet the cull mode is the one written in Main, so the first
        // technique is the default.
        EXPECT_EQ(v, uint32_t(pg::CULL_NONE));  // through the define
        fx->EndPass();
        fx->End();
        dev->GetRenderState(pg::RS_CULLMODE, &v);
        // With saving, End brings back CULL_CW and blending off. With the flag the pass's
        // CULL_NONE and blending on stay on the device.
        EXPECT_EQ(v, flags ? uint32_t(pg::CULL_NONE) : uint32_t(pg::CULL_CW));
        dev->GetRenderState(pg::RS_ALPHABLENDENABLE, &v);
        EXPECT_EQ(v, flags ? 1u : 0u);
    }
    fx->Release();
}

TEST_F(Effects, ParameterBlocksReplayTheirValues) {
    const pg::Macro defs[] = {{"WHICH", "0"}, {"TINT", "vec4(1.0)"}, {nullptr, nullptr}};
    pg::Effect* fx = MakeEffect(kEffect, defs, &includes, pool);
    ASSERT_NE(fx, nullptr);
    pg::Handle w = H(fx, "g_Weights[3]");
    ASSERT_EQ(fx->BeginParameterBlock(), pg::kOk);
    // Set between begin and end, so this value is recorded in the block.
    fx->SetFloat(w, 3.0f);
    pg::Handle block = fx->EndParameterBlock();
    ASSERT_NE(block, nullptr);
    // Overwrites the value after recording; the 3 read back below can then only come from applying
    // the block.
    fx->SetFloat(w, 1.0f);
    EXPECT_EQ(fx->ApplyParameterBlock(block), pg::kOk);
    float v = 0;
    fx->GetFloat(w, &v);
    EXPECT_EQ(v, 3.0f);
    EXPECT_EQ(fx->DeleteParameterBlock(block), pg::kOk);
    // The handle of a deleted block is refused with an error code.
    EXPECT_EQ(fx->ApplyParameterBlock(block), pg::kInvalidCall);
    fx->Release();
}

// Macros count from where they are defined, for the parameter tables too.
TEST_F(Effects, ConditionalsSeeMacrosInSourceOrder) {
    includes.files["guarded.fxh"] =
        "#ifndef GUARDED_FXH\n#define GUARDED_FXH\nuniform vec4 g_Guarded;\n#endif\n";
    // COUNT is 3 at the array and becomes 5 only afterwards; BLEND is One at the technique and
    // becomes Zero only in the appended tail. Tables built from the final macro values would
    // report five elements and a Zero blend. LATE is tested before its definition, so that branch
    // is false.
    const std::string source = ScreenEffect("COLOR0 = vColor;", R"(
#include "guarded.fxh"
#include "guarded.fxh"
#if 0
uniform vec4 g_NeverDeclared;
#endif
#ifdef LATE
uniform vec4 g_BeforeLate;
#endif
#define LATE 1
#define COUNT 3
uniform vec4 g_Sized[COUNT];
#undef COUNT
#define COUNT 5
#define BLEND One
)", "AlphaBlendEnable = true; SrcBlend = BLEND;") + "#undef BLEND\n#define BLEND Zero\n";
    pg::Effect* fx = MakeEffect(source, nullptr, &includes);
    ASSERT_NE(fx, nullptr);
    // The guard hides only the second copy: the unused parameter has a handle.
    pg::Handle guarded = H(fx, "g_Guarded");
    ASSERT_NE(guarded, nullptr);
    EXPECT_EQ(fx->SetVector(guarded, pm::Vec4(1, 2, 3, 4)), pg::kOk);
    // Branches false where they stand declare nothing.
    EXPECT_EQ(H(fx, "g_NeverDeclared"), nullptr);
    EXPECT_EQ(H(fx, "g_BeforeLate"), nullptr);
    // Sizes and state values take the macro as it is at that point.
    pg::ParamDesc desc;
    ASSERT_EQ(fx->GetParameterDesc(H(fx, "g_Sized"), &desc), pg::kOk);
    EXPECT_EQ(desc.elements, 3u);
    uint32_t n = 0, v = 0;
    fx->Begin(&n, 0);
    fx->BeginPass(0);
    // Read before EndPass and End, since End puts back the states saved by Begin.
    dev->GetRenderState(pg::RS_SRCBLEND, &v);
    EXPECT_EQ(v, uint32_t(pg::BLEND_ONE));
    fx->EndPass();
    fx->End();
    fx->Release();
}

TEST_F(Effects, FailuresAreReported) {
    struct Case {
        const char* name;
        std::string source;
        const char* errorPart;
    } cases[] = {
        {"no technique", "void VS() {}\n", "no technique"},
        {"pass without shader", "technique T { pass P { VertexShader = VS; } }\n", "needs a VertexShader"},
        {"unknown state", "technique T { pass P { VertexShader = VS; PixelShader = PS; Wobble = 1; } }\n", "Wobble"},
    };
    // Stays alive for the whole test. The captures in the second loop are nested inside it, and
    // the last check reads this outer one.
    qmtest::LogCapture log;
    // These texts fail while the effect is being made, so there is a message in the error string
    // and the effect pointer stays null.
    for (const Case& c : cases) {
        pg::Effect* fx = nullptr;
        std::string errors;
        EXPECT_EQ(pg::CreateEffect(dev, c.source.data(), c.source.size(), nullptr, &includes, nullptr, &fx, &errors),
                  pg::kFail) << c.name;
        EXPECT_EQ(fx, nullptr);
        EXPECT_NE(errors.find(c.errorPart), std::string::npos) << c.name << ": " << errors;
    }
    // GLSL is compiled when a pass is first begun: what fails there is
    // reported once, with the effect's file, and its pass draws nothing.
    const struct {
        const char* name;
        std::string source;
        const char* errorPart;
    } linkCases[] = {
        {"compile error", ScreenEffect("COLOR0 = undefined_thing;"), "fragment PS"},
        {"missing include", "#include \"nowhere.fxh\"\n" + ScreenEffect("COLOR0 = vec4(1);"), "nowhere.fxh"},
    };
    for (const auto& c : linkCases) {
        qmtest::LogCapture linkLog;
        // Making the effect succeeds even with broken GLSL or an include nobody can supply; the
        // error only appears in Render.
        pg::Effect* broken = MakeEffect(c.source);
        ASSERT_NE(broken, nullptr) << c.name;
        // The name has to be set before the first draw, because the message written there quotes
        // it.
        broken->SetSourceName("Broken.fx");
        EXPECT_EQ(Render(broken), 0u) << c.name;
        broken->Release();
        const std::vector<std::string>& lines = linkLog.Lines();
        EXPECT_EQ(qmtest::CountLines(lines, "effect compile failed in Broken.fx"), 1) << c.name << linkLog.Text();
        EXPECT_TRUE(qmtest::HasLine(lines, c.errorPart)) << c.name;
        // The draw inside the failed pass must be dropped quietly, without adding a second
        // complaint to the log.
        EXPECT_FALSE(qmtest::HasLine(lines, "draw without")) << c.name;
    }
    pg::Effect* fx = MakeEffect(ScreenEffect("COLOR0 = vec4(1);"));
    ASSERT_NE(fx, nullptr);
    uint32_t n = 0;
    fx->Begin(&n, 0);
    // The effect has one pass, so 0 is the only valid index.
    EXPECT_EQ(fx->BeginPass(1), pg::kInvalidCall);
    fx->End();
    // The address of a local is a handle this effect never gave out. Both setters must turn it
    // down with an error code.
    EXPECT_EQ(fx->SetTechnique(reinterpret_cast<pg::Handle>(&n)), pg::kInvalidCall);
    EXPECT_EQ(fx->SetFloat(reinterpret_cast<pg::Handle>(&n), 1.0f), pg::kInvalidCall);
    EXPECT_TRUE(qmtest::HasLine(log, "BeginPass 1 is not a pass"));
    fx->Release();
}

// Text that once threw out of the parser or grew without bound fails the
// effect with a message, from the source and from stored bytes alike.
TEST_F(Effects, HostileTextFailsTheEffect) {
    // Twelve files, each including the next four times: 4^11 copies.
    Includes fanOut;
    // Files f0 to f10 each include the next one four times, and f11 holds 129 bytes. Fully
    // expanded that is 4194304 * 129, over 540 million bytes, so the expansion has to stop at a
    // limit long before the end.
    for (int i = 0; i < 12; ++i) {
        std::string text = i == 11 ? std::string(128, ' ') + "\n" : std::string();
        for (int k = 0; i < 11 && k < 4; ++k) text += "#include \"f" + std::to_string(i + 1) + ".fxh\"\n";
        fanOut.files["f" + std::to_string(i) + ".fxh"] = text;
    }
    struct Case {
        const char* name;
        std::string source;
        pg::IncludeHandler* include;
        // The condition cases contain no technique, so that ordinary message shows the parser got
        // past the bad condition and reached the end of the text.
        const char* errorPart;
    } cases[] = {
        {"#if without a condition", "#if\n", &includes, "no technique"},
        {"#elif without a condition", "#if 0\n#elif\n#endif\n", &includes, "no technique"},
        {"#if ending in an operator", "#if 1 +\n#endif\n", &includes, "no technique"},
        {"#if arithmetic past the long range",
         "#if 9223372036854775807 + 1 - -9223372036854775807 - 3\n#endif\n", &includes, "no technique"},
        {"includes that multiply", "#include \"f0.fxh\"\n" + ScreenEffect("COLOR0 = vec4(1);"), &fanOut,
         "grows past"},
    };
    qmtest::LogCapture log;
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes;
        std::string errors;
        // Each text goes through compiling without a device and then through making an effect, as
        // both entry points must fail in the same way.
        EXPECT_EQ(pg::CompileEffect(c.source.data(), c.source.size(), nullptr, c.include, &bytes, &errors), pg::kFail)
            << c.name;
        EXPECT_NE(errors.find(c.errorPart), std::string::npos) << c.name << ": " << errors;
        pg::Effect* fx = nullptr;
        errors.clear();
        EXPECT_EQ(pg::CreateEffect(dev, c.source.data(), c.source.size(), nullptr, c.include, nullptr, &fx, &errors),
                  pg::kFail) << c.name;
        EXPECT_EQ(fx, nullptr);
    }
    // The shader cache hands stored bytes straight to the parser.
    const std::string stored = "PGFX1\n#if\n";
    // The stored text starts with a six-byte header line, followed by a condition with nothing
    // after it. This route takes neither macros nor an include handler.
    pg::Effect* fx = nullptr;
    EXPECT_EQ(pg::CreateEffectFromCompiled(dev, stored.data(), stored.size(), nullptr, &fx, nullptr), pg::kFail);
    EXPECT_EQ(fx, nullptr);
}

}  // namespace
