/*
 * Tests the shader cache against a real graphics device and a temporary file system. The fixture
 * writes small effect sources and mounts them; a test then compiles variants through one cache,
 * saves them, and loads ShaderCache.sdc into a fresh cache to see what survives. Checks rest on
 * returned pointers, public cache records and captured log lines, so wording in the log is part of
 * what is tested. Other tests build cache files byte by byte to reach the loader's refusals, and
 * one needs no fixture because it checks plain text helpers.
 */
#include "render/shader_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/files.h"
#include "platform/vfs/vfs.h"
#include "tests/support/gl_suite.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_vfs.h"

namespace {

using gravik::SHADER_CACHE;

// Sky depends on this include for g_mWorld and g_dirLight. A later test appends a uniform to it to
// change the include while Sky.fx itself stays the same.
const char* kCommon = R"(
uniform mat4 g_mWorld;
struct DirLight { vec4 cColor; vec3 vDir; };
uniform DirLight g_dirLight;
)";

// LEVEL is the one define from the tests' lists that this source names. FOG and NIGHTLIGHTING must
// stay out of it, or the lists expected to share a variant would no longer do so.
const char* kSky = R"(
#include "Common.fxh"
uniform vec4 g_vSkyColor;
#ifdef VERTEX_SHADER
layout(location = ATTR_POSITION) in vec4 inPos;
void VS() { gl_Position = g_mWorld * inPos; }
#else
void PS() { COLOR0 = g_vSkyColor + g_dirLight.cColor * float(LEVEL); }
#endif
technique Main { pass P0 { VertexShader = VS; PixelShader = PS; } }
)";

// MYCOLOR is defined in MySky.fx and nowhere else here, so this effect compiles only if that
// include is really read.
const char* kPlain = R"(
#include "MySky.fx"
#ifdef VERTEX_SHADER
layout(location = ATTR_POSITION) in vec4 inPos;
void VS() { gl_Position = inPos; }
#else
void PS() { COLOR0 = vec4(MYCOLOR); }
#endif
technique T { pass P { VertexShader = VS; PixelShader = PS; } }
)";

using qmtest::HasLine;

// Gives each test its own set of source files, a write folder and an effect pool on top of the GL
// device. Caches are made in the tests themselves, so a test can drop one and start another on the
// same files.
class ShaderCache : public qmtest::GlSuite<qmtest::TempVfsTest> {
protected:
    void SetUp() override {
        GlSuite::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so this check is
        // what stops the rest from running without a device.
        ASSERT_FALSE(HasFatalFailure());
        // The sources below are written as plain text, so unscrambling is turned off before they
        // are read. The flag is global and outlives the test, which is why TearDown sets it to
        // true again.
        gravik::g_UnscrambleDataFiles = false;
        WritePlain("data/Sky.fx", kSky);
        WritePlain("data/Common.fxh", kCommon);
        WritePlain("data/Plain.fx", kPlain);
        WritePlain("data/MySky.fx", "#define MYCOLOR 0.5\n");
        ASSERT_TRUE(UseWriteFolder("write", true));
        ASSERT_TRUE(MountFolder("data"));
        ASSERT_EQ(pg::CreateEffectPool(&pool), pg::kOk);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when SetUp stopped early, so the pool may still be null
        // here.
        if (pool) pool->Release();
        GlSuite::TearDown();
        gravik::g_UnscrambleDataFiles = true;
    }
    pg::EffectPool* pool = nullptr;
    // Macro lists end at the pair with a null name. The first two lists hold the same pairs in a
    // different order and must lead to the same variant.
    const pg::Macro level1[3] = {{"LEVEL", "1"}, {"FOG", ""}, {nullptr, nullptr}};
    const pg::Macro level1Reordered[3] = {{"FOG", ""}, {"LEVEL", "1"}, {nullptr, nullptr}};
    const pg::Macro level2[2] = {{"LEVEL", "2"}, {nullptr, nullptr}};
};

TEST_F(ShaderCache, CompilesOncePerDefineListAndBindsTables) {
    SHADER_CACHE cache(dev);
    gravik::EFFECT_VARIANT* a = cache.CompileEffect(level1, "Sky", pool);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(cache.CompileEffect(level1Reordered, "Sky", pool), a);
    // Defines the effect never names cannot change it: FOG and the night's
    // are left out of its entries, and lists differing only in them share one.
    const pg::Macro level1Night[3] = {{"NIGHTLIGHTING", "1"}, {"LEVEL", "1"}, {nullptr, nullptr}};
    EXPECT_EQ(cache.CompileEffect(level1Night, "Sky", pool), a);
    // The stored key holds just the defines the source names: level1 had LEVEL and FOG, and FOG is
    // gone.
    EXPECT_EQ(cache.m_effectFiles["Sky"].entries[0].defines, (std::map<std::string, std::string>{{"LEVEL", "1"}}));
    gravik::EFFECT_VARIANT* b = cache.CompileEffect(level2, "Sky", pool);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    // Indices count from 0 in order of creation within one effect, so level1 got 0, level2 got 1,
    // and asking for 2 gives null.
    EXPECT_EQ(b->m_Index, 1u);
    EXPECT_EQ(cache.FindEffectVariant("Sky", 1), b);
    EXPECT_EQ(cache.FindEffectVariant("Sky", 2), nullptr);
    // Tables of the effect and of its include.
    EXPECT_EQ(a->m_HandleCount, 25u);
    EXPECT_NE(a->m_Handles[gravik::EPI_g_vSkyColor], nullptr);
    EXPECT_NE(a->m_Handles[gravik::EPI_g_mWorld], nullptr);
    // A struct member has its own handle, with the dot of g_dirLight.cColor written as an
    // underscore.
    EXPECT_NE(a->m_Handles[gravik::EPI_g_dirLight_cColor], nullptr);
    ASSERT_EQ(cache.m_includeFiles.size(), 1u);
    EXPECT_EQ(cache.m_includeFiles[0].name, "Common.fxh");
    // The effect refers to its includes by position in m_includeFiles, so 0 here means Common.fxh.
    EXPECT_EQ(cache.m_effectFiles["Sky"].includesIndices, std::vector<uint32_t>{0});
    // An include whose name merely ends like the effect's is still an include.
    ASSERT_NE(cache.CompileEffect(nullptr, "Plain", pool), nullptr);
    ASSERT_EQ(cache.m_includeFiles.size(), 2u);
    EXPECT_EQ(cache.m_includeFiles[1].name, "MySky.fx");
}

TEST_F(ShaderCache, MissingEffectIsLoggedOnce) {
    SHADER_CACHE cache(dev);
    {
        // The inner scope ends this capture before the second request, so the later one holds
        // nothing from the first.
        qmtest::LogCapture log;
        EXPECT_EQ(cache.CompileEffect(nullptr, "Nope", pool), nullptr);
        EXPECT_TRUE(HasLine(log, "Effect| Effect Nope.fx not found."));
        EXPECT_TRUE(HasLine(log, "Effect| Couldn't compute CRC for Nope while compiling."));
    }
    qmtest::LogCapture log;
    EXPECT_EQ(cache.CompileEffect(nullptr, "Nope", pool), nullptr);
    // The failure is remembered: the repeated request still returns null but writes no line.
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(ShaderCache, SaveAndLoadRoundTripAndEditsInvalidate) {
    {
        SHADER_CACHE cache(dev);
        cache.CompileEffect(level1, "Sky", pool);
        cache.CompileEffect(level2, "Sky", pool);
        cache.CompileEffect(nullptr, "Plain", pool);
        cache.CompileEffect(nullptr, "Nope", pool);  // no bytes: not written
        qmtest::LogCapture log;
        ASSERT_TRUE(cache.Save());
        // Three entries are the two Sky variants and the one of Plain.
        EXPECT_TRUE(HasLine(log, "Info,Effect| Saved 3 entries to ShaderCache.sdc."));
    }
    {
        SHADER_CACHE cache(dev);
        qmtest::LogCapture log;
        ASSERT_TRUE(cache.Load(pool));
        EXPECT_TRUE(HasLine(log, "Info,Effect| Read 3 entries from ShaderCache.sdc"));
        // level2 was compiled second, so it must come back at index 1; the order of entries
        // survives the file.
        gravik::EFFECT_VARIANT* v = cache.FindEffectVariant("Sky", 1);
        ASSERT_NE(v, nullptr);
        EXPECT_NE(v->m_Handles[gravik::EPI_g_mWorld], nullptr);
        // A loaded variant is found by its defines without compiling.
        EXPECT_EQ(cache.CompileEffect(level2, "Sky", pool), v);
    }
    // Editing the include makes the variants that use it out of date.
    dir.Write("data/Common.fxh", std::string(kCommon) + "uniform float g_fExtra;\n");
    {
        SHADER_CACHE cache(dev);
        qmtest::LogCapture log;
        ASSERT_TRUE(cache.Load(pool));
        // Both Sky variants use Common.fxh and are dropped, while Plain does not, so one of the
        // three saved entries is left.
        EXPECT_TRUE(HasLine(log, "Info,Effect| 2 Sky entries in ShaderCache.sdc are out of date, skipping."));
        EXPECT_TRUE(HasLine(log, "Info,Effect| Read 1 entries from ShaderCache.sdc"));
        EXPECT_EQ(cache.FindEffectVariant("Sky", 0), nullptr);
        EXPECT_NE(cache.FindEffectVariant("Plain", 0), nullptr);
        // Recompiled on demand.
        EXPECT_NE(cache.CompileEffect(level1, "Sky", pool), nullptr);
    }
}

// The start reads the file at the cost of its bytes: an entry's effect is
// made when it is first asked for, an entry never asked for is written back
// as it was read, and one whose bytes no longer make an effect is compiled
// again from its source in its own place.
TEST_F(ShaderCache, ReadEntriesAreMadeAtTheirFirstRequestAndKeptAsReadUntilThen) {
    {
        SHADER_CACHE cache(dev);
        cache.CompileEffect(level1, "Sky", pool);
        cache.CompileEffect(level2, "Sky", pool);
        cache.CompileEffect(nullptr, "Plain", pool);
        ASSERT_TRUE(cache.Save());
    }
    const std::string saved = dir.Read("write/ShaderCache.sdc");
    {
        SHADER_CACHE cache(dev);
        ASSERT_TRUE(cache.Load(pool));
        // Reads the records directly, because FindEffectVariant would itself make the effect and
        // hide what Load left behind.
        for (const auto& [name, record] : cache.m_effectFiles)
            for (const gravik::SHADER_CACHE_ENTRY& e : record.entries) EXPECT_EQ(e.variant, nullptr) << name;
        // This save has to come before the first request, so that it writes entries for which no
        // effect has been made.
        ASSERT_TRUE(cache.Save());
        EXPECT_EQ(dir.Read("write/ShaderCache.sdc"), saved) << "entries never asked for are kept as they were read";
        qmtest::LogCapture log;
        // The second entry is asked for first, to show that an index comes from the place in the
        // file and not from the order of requests.
        gravik::EFFECT_VARIANT* second = cache.CompileEffect(level2, "Sky", pool);
        ASSERT_NE(second, nullptr);
        EXPECT_FALSE(HasLine(log, "Info,Effect| Loaded effect Sky.fx")) << "made from the stored bytes, not compiled";
        EXPECT_EQ(second->m_Index, 1u);
        EXPECT_NE(second->m_Handles[gravik::EPI_g_dirLight_cColor], nullptr) << "the include's table is bound";
        EXPECT_EQ(cache.CompileEffect(level2, "Sky", pool), second);
        gravik::EFFECT_VARIANT* first = cache.FindEffectVariant("Sky", 0);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->m_Index, 0u);
        EXPECT_EQ(cache.m_effectFiles["Sky"].entries.size(), 2u);
    }
    // Bytes the graphics layer cannot make an effect from, in a file that reads well.
    uint32_t skyCrc = 0;
    // The entry must carry the current CRC of Sky.fx, or Load would skip it as out of date and its
    // bytes would never be tried.
    ASSERT_TRUE(gravik::ComputeFileCRC(skyCrc, "Sky.fx"));
    std::string file;
    // The header is the version, the number of include files and the number of effects: here no
    // includes and one effect.
    for (uint32_t v : {20130330u, 0u, 1u}) file.append(reinterpret_cast<const char*>(&v), 4);
    // A string is stored as a 16-bit length that counts the closing zero, then the text and the
    // zero. "Sky" becomes length 4 followed by four bytes.
    auto str = [&](const std::string& text) {
        const uint16_t n = uint16_t(text.size() + 1);
        file.append(reinterpret_cast<const char*>(&n), 2);
        file.append(text);
        file.push_back('\0');
    };
    str("Sky");
    // After the effect name come one entry, no include indices, the CRC and one define, whose name
    // and value follow as strings.
    for (uint32_t v : {1u, 0u, skyCrc, 1u}) file.append(reinterpret_cast<const char*>(&v), 4);
    str("LEVEL");
    str("2");
    const uint32_t size = 4;
    file.append(reinterpret_cast<const char*>(&size), 4);
    // Four bytes take in the literal's closing zero and match the size written just before.
    file.append("abc", 4);
    dir.Write("write/ShaderCache.sdc", file);
    SHADER_CACHE cache(dev);
    ASSERT_TRUE(cache.Load(pool));
    qmtest::LogCapture log;
    gravik::EFFECT_VARIANT* v = cache.CompileEffect(level2, "Sky", pool);
    ASSERT_NE(v, nullptr);
    // This line marks a compile from source; its absence showed above that the stored bytes were
    // used.
    EXPECT_TRUE(HasLine(log, "Info,Effect| Loaded effect Sky.fx"));
    EXPECT_EQ(v->m_Index, 0u);
    EXPECT_EQ(cache.m_effectFiles["Sky"].entries.size(), 1u) << "compiled in its own place";
    EXPECT_NE(v->m_Handles[gravik::EPI_g_mWorld], nullptr);
}

// Cache files made by hand for the malformed cases.
struct Sdc {
    std::string bytes;
    // Returns the object itself so that a file can be written as one chain in field order.
    Sdc& U32(uint32_t v) {
        bytes.append(reinterpret_cast<const char*>(&v), 4);
        return *this;
    }
    Sdc& Str(const std::string& s) {
        // The length includes the closing zero, so 63 characters give 64, the longest effect name
        // accepted below, and 64 characters give 65, which is refused.
        uint16_t n = uint16_t(s.size() + 1);
        bytes.append(reinterpret_cast<const char*>(&n), 2);
        bytes.append(s);
        bytes.push_back('\0');
        return *this;
    }
};

TEST_F(ShaderCache, MalformedFiles) {
    uint32_t skyCrc = 0;
    ASSERT_TRUE(gravik::ComputeFileCRC(skyCrc, "Sky.fx"));
    // A file from a real save; cutting its last three bytes leaves the final effect buffer shorter
    // than its stated size.
    std::string good;
    {
        SHADER_CACHE cache(dev);
        cache.CompileEffect(level1, "Sky", pool);
        cache.Save();
        good = dir.Read("write/ShaderCache.sdc");
    }
    // The result is what Load should return. An old version or a bad include index still gives
    // true with a log line, while a file that cannot be read through gives false. Two expected
    // texts contain a function name and a number, so changing either in the message fails the
    // case.
    struct Case {
        const char* name;
        std::string file;
        bool result;
        const char* log;
    } cases[] = {
        {"old version", Sdc().U32(20120101).bytes, true, "Info,Effect| Old file version (20120101), current : 20130330."},
        {"empty", "", false, "Effect| Cant read nFileVersion.(PHYSFS_read fail at gravik::SHADER_CACHE::Load,573)"},
        {"too many includes", Sdc().U32(20130330).U32(2000).bytes, false,
         "Effect| Incorrect integer read (2000) (gravik::SHADER_CACHE::Load,583)"},
        {"include name empty", Sdc().U32(20130330).U32(1).U32(0).bytes, false, "Effect| Cant read string szIncludeFile."},
        {"effect name of 65 bytes", Sdc().U32(20130330).U32(0).U32(1).Str(std::string(64, 'x')).U32(0).bytes, false,
         "Effect| Cant read string szEffect."},
        {"effect name of 64 bytes", Sdc().U32(20130330).U32(0).U32(1).Str(std::string(63, 'x')).U32(0).bytes, true,
         "Info,Effect| Read 0 entries"},
        {"include index past the list", Sdc().U32(20130330).U32(0).U32(1).Str("Sky").U32(1).U32(1).U32(0).U32(skyCrc)
                                            .U32(0).U32(4).Str("abc").bytes, true,
         "Effect| Incorrect include file index 0 (total 0 include files) for effect Sky."},
        {"buffer size beyond the file", Sdc().U32(20130330).U32(0).U32(1).Str("Sky").U32(1).U32(0).U32(skyCrc).U32(0)
                                            .U32(1000000).bytes, false, "Effect| Cant read compiled effect buffer."},
        {"cut short", good.substr(0, good.size() - 3), false, "Effect| Cant read compiled effect buffer."},
    };
    for (const Case& c : cases) {
        dir.Write("write/ShaderCache.sdc", c.file);
        // A new cache for each case keeps records from an earlier file out of the next one.
        SHADER_CACHE cache(dev);
        qmtest::LogCapture log;
        EXPECT_EQ(cache.Load(pool), c.result) << c.name;
        EXPECT_TRUE(HasLine(log, c.log)) << c.name;
    }
}

TEST_F(ShaderCache, SaveKeepsToTheLimitsTheLoadEnforces) {
    const std::string longName(70, 'N');
    // The source has to name the long define, since a define it never names is left out of the
    // entry and the limit would not be reached.
    WritePlain("data/Long.fx", std::string(kSky) + "#ifdef " + longName + "\n#endif\n");
    SHADER_CACHE cache(dev);
    const pg::Macro tooLong[3] = {{longName.c_str(), "1"}, {"LEVEL", "3"}, {nullptr, nullptr}};
    // The long name does not stop compiling; it matters when the entry is written.
    ASSERT_NE(cache.CompileEffect(tooLong, "Long", pool), nullptr);
    ASSERT_NE(cache.CompileEffect(level1, "Long", pool), nullptr);
    ASSERT_TRUE(cache.Save());
    SHADER_CACHE again(dev);
    qmtest::LogCapture log;
    ASSERT_TRUE(again.Load(pool));
    // Two variants of Long were compiled, but the one with the 70-character define was left out,
    // so the saved file loads with one entry.
    EXPECT_TRUE(HasLine(log, "Info,Effect| Read 1 entries"));
}

TEST(ShaderCacheText, CollapseAndLogBuffer) {
    EXPECT_EQ(gravik::CollapseParentDirectories("a/b/../c"), "a/c");
    // Each parent step removes the nearest folder still left: the first takes c, the second takes
    // b, which leaves a/d.
    EXPECT_EQ(gravik::CollapseParentDirectories("a/b/c/../../d"), "a/d");
    EXPECT_EQ(gravik::CollapseParentDirectories("x/../y.fx"), "y.fx");
    EXPECT_EQ(gravik::CollapseParentDirectories("plain/path.fx"), "plain/path.fx");
    // The logged text ends in one CR LF whether the buffer had a line feed, a CR LF or no ending.
    // Long text is cut to 1022 characters, which with the two ending bytes makes 1024.
    struct Case {
        std::string buffer, logged;
    } cases[] = {
        {"", "\r\n"},
        {"line 3: ';' expected\n", "line 3: ';' expected\r\n"},
        {"line 3: ';' expected", "line 3: ';' expected\r\n"},
        {"a\r\nb\r\n", "a\r\nb\r\n"},
        {std::string(3000, 'e'), std::string(1022, 'e') + "\r\n"},
    };
    for (const Case& c : cases) {
        qmtest::LogCapture log;
        gravik::LogEffectBuffer("Effect| %s: %s", "n", c.buffer);
        // The failure message shows at most 40 characters, so the 3000-character case stays
        // readable.
        EXPECT_EQ(log.Text(), "Effect| n: " + c.logged + "\n") << c.buffer.substr(0, 40);
    }
}

TEST_F(ShaderCache, AnEffectErrorIsLoggedToItsLastCharacter) {
    // The pass has a vertex shader but no pixel shader, which makes the parser report an error.
    WritePlain("data/Half.fx", "void VS() {}\ntechnique T { pass P { VertexShader = VS; } }\n");
    SHADER_CACHE cache(dev);
    qmtest::LogCapture log;
    EXPECT_EQ(cache.CompileEffect(nullptr, "Half", pool), nullptr);
    // The searched text runs up to the CR LF, so losing the final letter of the message would fail
    // the test.
    EXPECT_NE(log.Text().find("Effect| Couldn't parse effect Half.fx, errors: \npass P needs a VertexShader and a "
                              "PixelShader\r\n"),
              std::string::npos)
        << log.Text();
}

}  // namespace
