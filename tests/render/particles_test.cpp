// Particle classes read from their files, the variants their materials ask
// for, and the particle system's rings, handles, byte records and
// sub-particles, with a seeded random generator so that bytes are exact.
#include "render/particles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/files.h"
#include "engine/gravik.h"
#include "engine/resources.h"
#include "platform/app/app.h"
#include "platform/gfx/device.h"
#include "render/render_queue.h"
#include "tests/support/gl_suite.h"
#include "tests/support/scramble_fixture.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_vfs.h"

namespace {

using gravik::PARTICLE_CLASS;
using gravik::PARTICLE_EMITTER;
using gravik::PARTICLE_INSTANCE;
using gravik::PARTICLE_SYSTEM;

// Class files give angles in degrees and the loaded class holds radians, so the expected values
// are built from this: 180 degrees reads back as kPi and 45 as kPi / 4.
constexpr float kPi = 3.14159265f;

// Gives each test its own files, GL device, resources and particle system. A test writes a class
// file with Class(), then either reads it alone through Load() or goes through the system:
// Emitter(), AddParticle(), Process() to spawn what was requested, and Fill() to read back the
// records that would be drawn. Emitters from Emitter() belong to the test, which deletes them
// while the system still exists, because a deleted emitter leaves the system's list.
class Particles : public qmtest::GlSuite<qmtest::TempVfsTest> {
protected:
    void SetUp() override {
        GlSuite::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        // The textures and class files below are written scrambled, so unscrambling has to be on
        // before the first of them is read.
        gravik::g_UnscrambleDataFiles = true;
        // A texture is looked up in the cache under its path with the slash turned into an
        // underscore: "p/dot.tga" is found as "p_dot.dds". A name left out here, such as
        // "p/none.tga", is what the failure tests use as a texture that can't be loaded.
        for (const char* t : {"env_white_texture__a_uncmp", "p_dot", "p_mask"})
            dir.Write(std::string("data/TexturesCache/") + t + ".dds", qmtest::ScrambledDds(pg::RTYPE_TEXTURE, 0xFF));
        ASSERT_TRUE(UseWriteFolder("write"));
        // The folder is mounted before any class file exists. Class() adds files later, during the
        // tests, and they are still found.
        ASSERT_TRUE(MountFolder("data"));
        {
            qmtest::LogCapture quiet;  // no "ShaderCache.sdc" yet
            res = new gravik::RESOURCES(dev);
        }
        system = new PARTICLE_SYSTEM;
        ASSERT_EQ(system->OnCreateDevice(dev), pg::kOk);
        ASSERT_EQ(system->OnResetDevice(dev, papp::BackBufferDesc{}), pg::kOk);
        // Scale, rotation and life are drawn at random when a particle spawns. A fixed seed makes
        // those draws the same in each run, so a failing value can be reproduced.
        system->GetRandom().Seed(1234);
        // A long-lived class for the ring tests.
        Class("long", "<LifeTime Value=\"100\"/>");
    }
    void TearDown() override {
        // SetUp can stop at an assertion before the system is made, hence the null test; deleting
        // a null pointer does nothing. One test has already called OnDestroyDevice itself by the
        // time this runs, so a second call has to be harmless.
        if (system) system->OnDestroyDevice();
        delete system;
        // This list is static and outlives the fixture. Materials the test left waiting in it
        // would otherwise carry over into the next test, after the resources deleted below are
        // gone.
        gravik::BASE_MATERIAL::GetPendingList().clear();
        delete res;
        // Tests change these two globals freely and don't put them back. Resetting them here keeps
        // one test's quality from deciding which shader flags or how many sub-particles the next
        // one sees.
        gravik::g_ParticlesQuality = 2;
        gravik::g_IntzDepthTexture = false;
        GlSuite::TearDown();
    }
    // A class file: the root's attributes and its children, with the test
    // texture unless the children name their own.
    void Class(const std::string& name, const std::string& children, const std::string& attributes = "") {
        // The search includes the space after the tag name, so it matches a Texture element with
        // attributes. When the children bring their own, the default one is left out and the file
        // keeps a single Texture element.
        const bool textured = children.find("<Texture ") != std::string::npos;
        WriteScrambled("data/classes/particles/" + name + ".xml",
                       "<GravikParticles " + attributes + ">" + (textured ? "" : "<Texture Diffuse=\"p/dot.tga\"/>") +
                           children + "</GravikParticles>");
    }
    // Reads the class through the static loader, outside the system's class list, so the caller
    // owns the result. That matters to the table tests: they rewrite the same "case" file for each
    // row, while classes had through the system stay loaded and would hide the new contents. The
    // log is captured whether or not the caller asks for its lines.
    std::unique_ptr<PARTICLE_CLASS> Load(const std::string& name, std::vector<std::string>* lines = nullptr) {
        qmtest::LogCapture log;
        auto c = PARTICLE_SYSTEM::LoadClass(name.c_str());
        if (lines) *lines = log.Lines();
        return c;
    }
    // The defines a fresh material of the class asks for.
    std::string Defines(PARTICLE_CLASS& c) {
        // A new material works out its flags from the class and the current global settings, so
        // those must be set before this call. The names are joined in the order the material adds
        // them, which makes that order part of what the tests expect.
        gravik::PARTICLE_MATERIAL material(&c, "Quagmor/Particles");
        gravik::SHADER_DEFINES defines;
        material.AddShaderDefines(material.m_Flags, defines);
        std::string out;
        for (const auto& [name, value] : defines) out += (out.empty() ? "" : " ") + name;
        return out;
    }
    // With a maximum of 0 the ring isn't held to a small size: one test puts 40000 particles into
    // such an emitter. A null result is reported here but still returned, so a caller that goes on
    // would use a null pointer.
    PARTICLE_EMITTER* Emitter(const char* name = "long", uint32_t maximum = 0) {
        PARTICLE_EMITTER* e = system->CreateParticles(name, maximum);
        EXPECT_NE(e, nullptr);
        return e;
    }
    // The instance buffer as the frame filled it.
    std::vector<PARTICLE_INSTANCE> Fill(uint32_t* items = nullptr) {
        // The queue lives only for this call; what the tests look at is the shared instance
        // buffer, which keeps the records after the queue is gone.
        gravik::RENDER_QUEUE queue(dev, false);
        uint32_t n = 0;
        {
            qmtest::LogCapture quiet;  // no particle effect in this file system
            n = system->FillRenderQueue(&queue);
        }
        if (items) *items = queue.m_ItemCount;
        std::vector<PARTICLE_INSTANCE> out(n);
        void* data = nullptr;
        // One instance record takes 40 bytes in the buffer, so n records are n * 40 bytes. With
        // nothing drawn the lock is skipped and the result is empty. If the lock fails, the result
        // still has n entries, but they hold no data from the buffer.
        if (n && pg::Succeeded(system->m_InstanceBuffer->Lock(0, n * 40, &data, pg::LOCK_READONLY))) {
            memcpy(out.data(), data, n * 40);
            system->m_InstanceBuffer->Unlock();
        }
        return out;
    }

    gravik::RESOURCES* res = nullptr;
    PARTICLE_SYSTEM* system = nullptr;
};

// ---- class files

TEST_F(Particles, ClassFileKeysDefaultsAndRepairs) {
    // One row is one class file and what must come out of it. The message, when given, only has to
    // be among the reported lines; a row without one makes no claim about the log.
    struct Case {
        const char* what;
        std::string children, attributes;
        const char* message;  // a line the loader reports, or null
        std::function<void(const PARTICLE_CLASS&)> check;
    };
    const Case cases[] = {
        {"only a texture", "", "", nullptr,
         [](const PARTICLE_CLASS& c) {
             // These are the values a class gets when its file says nothing but the texture: full
             // size along the whole curve, scale 1 with no spread, opaque white, and a life of
             // zero. The other class files in these tests rely on them for whatever they leave
             // out.
             EXPECT_EQ(c.m_Size.values[0], 1.0f);
             EXPECT_EQ(c.m_Size.values[2], 1.0f);
             EXPECT_EQ(c.m_Size.median, 0.0f);
             EXPECT_EQ(c.m_Scale.value, 1.0f);
             EXPECT_EQ(c.m_Scale.random, 0.0f);
             EXPECT_EQ(c.m_Color.colors[3].r, 1.0f);
             EXPECT_EQ(c.m_Color.colors[0].a, 1.0f);
             EXPECT_EQ(c.m_LifeTime.value, 0.0f);
             EXPECT_EQ(c.m_LifeTime.random, 0.0f);
             EXPECT_EQ(c.m_AspectRatio, 1.0f);
         }},
        {"scale too large", "<Scale Value=\"6\" Random=\"3\"/>", "", "Particles| Too large particles Scale : setting to 8.00",
         [](const PARTICLE_CLASS& c) {
             // Value and Random span a range from Value - Random to Value + Random. Here the top
             // is 6 + 3 = 9, above the limit of 8, so the value becomes the limit and the spread
             // is dropped, leaving 8 for each particle.
             EXPECT_EQ(c.m_Scale.value, 8.0f);
             EXPECT_EQ(c.m_Scale.random, 0.0f);
         }},
        {"scale below zero", "<Scale Value=\"1\" Random=\"2\"/>", "", "Particles| Negative particles Scale : setting to zero",
         [](const PARTICLE_CLASS& c) {
             // The bottom of the range is 1 - 2 = -1. Scale gives up both numbers in that case,
             // whereas a life below zero keeps its value and only has its spread shortened.
             EXPECT_EQ(c.m_Scale.value, 0.0f);
             EXPECT_EQ(c.m_Scale.random, 0.0f);
         }},
        {"one colour key", "<Color><Key At=\"0\" Value=\"(255; 0; 0)\"/></Color>", "",
         "Particles| Too few keys for particles color", [](const PARTICLE_CLASS& c) { EXPECT_EQ(c.m_Color.colors[0].g, 1.0f); }},
        {"keys out of order",
         "<Color><Key At=\"0\" Value=\"(255; 0; 0)\"/><Key At=\"0.5\" Value=\"(0; 255; 0)\"/>"
         "<Key At=\"0.4\" Value=\"(0; 0; 255; 128)\"/></Color>",
         "", "Particles| Incorrect key 2 param 0.40",
         [](const PARTICLE_CLASS& c) {
             // The third key, index 2 in the report, asks for 0.4 after a key at 0.5. It is moved
             // just past its predecessor, to 0.5 + 0.0001, so times keep rising. The curve has
             // four slots and the file three keys, so the last slot repeats the third key's colour
             // and alpha another 0.0001 later.
             EXPECT_FLOAT_EQ(c.m_Color.times[2], 0.5001f);
             EXPECT_FLOAT_EQ(c.m_Color.times[3], 0.5002f);
             EXPECT_EQ(c.m_Color.colors[3].b, 1.0f);
             EXPECT_NEAR(c.m_Color.colors[3].a, 128 / 255.0f, 1e-6f);
             EXPECT_EQ(c.m_Color.colors[1].g, 1.0f);
         }},
        {"constant colour", "<Color Constant=\"(0; 51; 255; 102)\"/>", "", nullptr,
         [](const PARTICLE_CLASS& c) {
             // A constant fills all four slots with the same colour and leaves their times at 0.
             // Bytes become fractions of 255: 51 / 255 = 0.2 for green and 102 / 255 = 0.4 for
             // alpha.
             for (int i = 0; i < 4; ++i) {
                 EXPECT_NEAR(c.m_Color.colors[i].g, 0.2f, 1e-6f);
                 EXPECT_NEAR(c.m_Color.colors[i].a, 0.4f, 1e-6f);
                 EXPECT_EQ(c.m_Color.times[i], 0.0f);
             }
         }},
        {"constant size", "<Size Constant=\"2\"/>", "", nullptr,
         [](const PARTICLE_CLASS& c) {
             EXPECT_EQ(c.m_Size.values[0], 2.0f);
             EXPECT_EQ(c.m_Size.values[1], 2.0f);
             EXPECT_EQ(c.m_Size.values[2], 2.0f);
             EXPECT_EQ(c.m_Size.median, 0.0f);
         }},
        {"size function without median", "<Size Function=\"(1; 2; 0.5)\"/>", "", nullptr,
         [](const PARTICLE_CLASS& c) {
             EXPECT_EQ(c.m_Size.values[0], 1.0f);
             EXPECT_EQ(c.m_Size.values[1], 2.0f);
             EXPECT_EQ(c.m_Size.values[2], 0.5f);
             // A size function without a median puts its middle value at half of the life. A
             // constant size leaves the median at 0, so the two forms can be told apart by this
             // field.
             EXPECT_EQ(c.m_Size.median, 0.5f);
         }},
        // Two numbers would leave the third at the largest float, uploaded as it is.
        {"size function of two numbers", "<Size Function=\"(1; 2)\" Constant=\"3\"/>", "",
         "Particles| Incorrect Function of Size : three values needed, using Constant",
         [](const PARTICLE_CLASS& c) {
             EXPECT_EQ(c.m_Size.values[2], 3.0f);
             EXPECT_EQ(c.m_Size.median, 0.0f);
         }},
        {"rotation in degrees", "<Rotation Value=\"180\" Random=\"45\"/><RotationSpeed Value=\"90\"/>", "", nullptr,
         [](const PARTICLE_CLASS& c) {
             // Both parts of a rotation are converted, the random spread as well as the value: 45
             // degrees becomes kPi / 4. The speed goes from degrees per second to radians per
             // second in the same way.
             EXPECT_FLOAT_EQ(c.m_Rotation.value, kPi);
             EXPECT_FLOAT_EQ(c.m_Rotation.random, kPi / 4);
             EXPECT_FLOAT_EQ(c.m_RotationSpeed.value, kPi / 2);
         }},
        {"aligned particles ignore rotation", "<RotationSpeed Value=\"90\"/>", "AlignToVelocity=\"true\" TrackVelocity=\"TRUE\"",
         nullptr,
         [](const PARTICLE_CLASS& c) {
             // Alignment to the velocity decides how the particle is turned, so the speed of 90 in
             // the file is dropped without a report. The second attribute is written in capitals
             // on purpose: it must read as true all the same.
             EXPECT_EQ(c.m_RotationSpeed.value, 0.0f);
             EXPECT_TRUE(c.m_TrackVelocity);
         }},
        // The report says zero: the shortest life becomes zero and the class loads.
        {"life below zero", "<LifeTime Value=\"1\" Random=\"2\"/>", "",
         "Particles| Negative particles LifeTime : setting to zero",
         [](const PARTICLE_CLASS& c) {
             // The range would start at 1 - 2 = -1. Cutting the spread to 1 makes it 0..2, which
             // keeps the average life the file asked for.
             EXPECT_EQ(c.m_LifeTime.value, 1.0f);
             EXPECT_EQ(c.m_LifeTime.random, 1.0f);
         }},
        {"alpha kill ignores blending keys", "",
         "IsAlphaKill=\"true\" IsAdditive=\"true\" IsUnderwater=\"true\" SortingPriority=\"3\" SoftDepth=\"2\"", nullptr,
         [](const PARTICLE_CLASS& c) {
             // Alpha kill takes precedence over the keys that only matter to blended particles.
             // They fall back to their defaults even though the file sets each of them, which is
             // why the layer test below finds such an emitter on its base layer.
             EXPECT_TRUE(c.m_AlphaKill);
             EXPECT_FALSE(c.m_Additive);
             EXPECT_FALSE(c.m_Underwater);
             EXPECT_EQ(c.m_SortingPriority, 0);
             EXPECT_EQ(c.m_SoftDepth, 0.0f);
         }},
        {"rolling mask", "<Texture Diffuse=\"p/dot.tga\" RollingMask=\"p/mask.tga\" NumFramesX=\"4\" RollEnd=\"20\"/>", "",
         "XML| classes/particles/case.xml: GravikParticles Texture/RollEnd '20' is above the maximum 16, using 16",
         [](const PARTICLE_CLASS& c) {
             // With a rolling mask the texture isn't cut into frames, so the 4 in the file is
             // dropped to 1. RollEnd is handled on its own: 20 is cut to its maximum of 16 and the
             // rest of the class still loads.
             EXPECT_NE(c.m_RollingMask, nullptr);
             EXPECT_EQ(c.m_NumFramesX, 1);
             EXPECT_EQ(c.m_RandomFrameOffset, 255);
             EXPECT_EQ(c.m_RollStart, 0.0f);
             EXPECT_EQ(c.m_RollEnd, 16.0f);
         }},
        {"wind too strong", "", "Wind=\"(5; 0; 0)\" WindDivergence=\"90\"",
         "Particles| Incorrect Wind (5.00, 0.00, 0.00), maximum amplitude is 4.00",
         [](const PARTICLE_CLASS& c) {
             // The report doesn't change the vector: the class keeps 5. The limit takes effect
             // later, when wind is packed into a byte whose top stands for 4, so anything stronger
             // draws as 4.
             EXPECT_EQ(c.m_Wind.x, 5.0f);
             EXPECT_FLOAT_EQ(c.m_WindDivergence, kPi / 2);
         }},
        {"sub-particles and ranges", "<Subparticles Type=\"dust\" Density=\"5000\" Offset=\"0.5\"/>",
         "ZOffset=\"-200\" AspectRatio=\"2\" BillboardOffset=\"(0.5; -1)\" Gravity=\"(0; -9.8; 0)\"",
         "XML| classes/particles/case.xml: GravikParticles Subparticles/Density '5000' is above the maximum 2048, using 2048",
         [](const PARTICLE_CLASS& c) {
             // Each out-of-range number is pulled to its nearest limit, Density from 5000 to 2048
             // and ZOffset from -200 to -128, while the numbers beside them are kept as written.
             EXPECT_EQ(c.m_SubparticleType, "dust");
             EXPECT_EQ(c.m_SubparticleDensity, 2048.0f);
             EXPECT_EQ(c.m_SubparticleOffset, 0.5f);
             EXPECT_EQ(c.m_ZOffset, -128.0f);
             EXPECT_EQ(c.m_AspectRatio, 2.0f);
             EXPECT_EQ(c.m_BillboardOffset.y, -1.0f);
             EXPECT_FLOAT_EQ(c.m_Gravity.y, -9.8f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Class("case", c.children, c.attributes);
        std::vector<std::string> lines;
        std::unique_ptr<PARTICLE_CLASS> loaded = Load("case", &lines);
        ASSERT_NE(loaded, nullptr);
        c.check(*loaded);
        if (c.message) {
            EXPECT_TRUE(qmtest::HasLine(lines, c.message)) << testing::PrintToString(lines);
        }
    }
}

// Numbers from a hostile class file: each bad one takes its default (a
// curve its constant) in one line naming the file, and nothing that drives
// how long particles live, how large they draw or how they move is left out of bounds.
TEST_F(Particles, BadNumbersTakeTheirDefaultsInOneLine) {
    // A row gives one bad number, the report it must cause without its common beginning, and the
    // value that must stand in its place. The category is the word in front of the report: "Class"
    // unless the row says "XML".
    struct Case {
        std::string children, attributes;
        const char* line;
        std::function<void(const PARTICLE_CLASS&)> check;
        const char* category = "Class";
    };
    const Case cases[] = {
        {"<Size Function=\"(1; nan; 2)\" Constant=\"2\"/>", "",
         "Size Function '(1; nan; 2)' is not three numbers in 0..1000, using Constant",
         [](const PARTICLE_CLASS& c) {
             // One bad number discards the whole function, including its two good ones. All three
             // values then come from Constant and the median goes to 0, as if the function had not
             // been in the file.
             EXPECT_EQ(c.m_Size.values[1], 2.0f);
             EXPECT_EQ(c.m_Size.median, 0.0f);
         }},
        {"<Size Function=\"(1; 2; -3)\"/>", "", "Size Function '(1; 2; -3)' is not three numbers in 0..1000, using Constant",
         [](const PARTICLE_CLASS& c) { EXPECT_EQ(c.m_Size.values[2], 1.0f); }},
        {"<Size Function=\"(1; 2; 3) 4\"/>", "", "Size Function '(1; 2; 3) 4' is not three numbers in 0..1000, using Constant",
         [](const PARTICLE_CLASS& c) { EXPECT_EQ(c.m_Size.values[2], 1.0f); }},
        {"<Size Function=\"(1; 2; 3)\" Median=\"inf\"/>", "", "Size Median 'inf' is not a number in 0..1, using 0.5",
         [](const PARTICLE_CLASS& c) {
             // Only the median is bad here, so the function itself stands and the median alone
             // takes its default of 0.5.
             EXPECT_EQ(c.m_Size.values[2], 3.0f);
             EXPECT_EQ(c.m_Size.median, 0.5f);
         }},
        {"<Size Constant=\"1e30\"/>", "", "Size Constant '1e30' is not a number in 0..1000, using 1",
         [](const PARTICLE_CLASS& c) { EXPECT_EQ(c.m_Size.values[0], 1.0f); }},
        {"<AlphaClip Function=\"(0; 2; 0)\" Constant=\"0.5\"/>", "",
         "AlphaClip Function '(0; 2; 0)' is not three numbers in 0..1, using Constant",
         [](const PARTICLE_CLASS& c) { EXPECT_EQ(c.m_AlphaClip.values[1], 0.5f); }},
        {"<Color><Key At=\"nan\" Value=\"(255; 0; 0)\"/><Key At=\"1\" Value=\"(0; 0; 255)\"/></Color>", "",
         "Key At 'nan' is not a number in 0..1, using 0",
         [](const PARTICLE_CLASS& c) {
             // A bad time costs the key its time and nothing else. The next key keeps 1, so the
             // two remain in order.
             EXPECT_EQ(c.m_Color.times[0], 0.0f);
             EXPECT_EQ(c.m_Color.times[1], 1.0f);
         }},
        {"<Scale Value=\"nan\" Random=\"0\"/>", "", "Scale Value 'nan' is not a number in 0..8, using 0",
         [](const PARTICLE_CLASS& c) { EXPECT_EQ(c.m_Scale.value, 0.0f); }},
        {"<Rotation Value=\"10\" Random=\"-inf\"/>", "", "Rotation Random '-inf' is not a number in 0..360, using 0",
         [](const PARTICLE_CLASS& c) {
             // Value and Random are judged separately: the bad spread becomes 0 and the 10 degrees
             // beside it survive, converted to radians.
             EXPECT_FLOAT_EQ(c.m_Rotation.value, 10 * kPi / 180);
             EXPECT_EQ(c.m_Rotation.random, 0.0f);
         }},
        {"<RotationSpeed Value=\"1e30\"/>", "", "RotationSpeed Value '1e30' is not a number in -3600..3600, using 0",
         [](const PARTICLE_CLASS& c) { EXPECT_EQ(c.m_RotationSpeed.value, 0.0f); }},
        // Every particle alive is memory and drawing: none lives on and on.
        {"<LifeTime Value=\"1e30\"/>", "", "LifeTime Value '1e30' is not a number in 0..300, using 0",
         [](const PARTICLE_CLASS& c) { EXPECT_EQ(c.MaxLifeTime(), 0.0f); }},
        {"<LifeTime Value=\"inf\" Random=\"0\"/>", "", "LifeTime Value 'inf' is not a number in 0..300, using 0",
         [](const PARTICLE_CLASS& c) { EXPECT_EQ(c.MaxLifeTime(), 0.0f); }},
        {"<LifeTime Value=\"2\" Random=\"-1\"/>", "", "LifeTime Random '-1' is not a number in 0..300, using 0",
         [](const PARTICLE_CLASS& c) { EXPECT_EQ(c.MaxLifeTime(), 2.0f); }},
        {"", "Gravity=\"(0; -inf; 0)\"", "GravikParticles Gravity '(0; -inf; 0)' is not a vector within 100, using (0; 0; 0)",
         [](const PARTICLE_CLASS& c) { EXPECT_EQ(c.m_Gravity.y, 0.0f); }},
        {"", "Wind=\"(nan; 0; 0)\"", "GravikParticles Wind '(nan; 0; 0)' is not a vector within 100, using (0; 0; 0)",
         [](const PARTICLE_CLASS& c) { EXPECT_EQ(c.m_Wind.x, 0.0f); }},
        {"", "Wind=\"(1; 0; 0)\" WindDivergence=\"1e30\"",
         "GravikParticles WindDivergence '1e30' is not a number in -360..360, using 0",
         [](const PARTICLE_CLASS& c) { EXPECT_EQ(c.m_WindDivergence, 0.0f); }},
        {"", "BillboardOffset=\"(0; 1e30)\"",
         "GravikParticles BillboardOffset '(0; 1e30)' is not a vector within 100, using (0; 0)",
         [](const PARTICLE_CLASS& c) { EXPECT_EQ(c.m_BillboardOffset.y, 0.0f); }},
        // The frames of the texture's grid: none, fewer than none or finer than
        // any texture's texels is no grid, and the texture stands whole.
        {"<Texture Diffuse=\"p/dot.tga\" NumFramesX=\"0\" NumFramesY=\"2\"/>", "",
         "GravikParticles Texture/NumFramesX '0' is not a whole number in 1..256, using 1",
         [](const PARTICLE_CLASS& c) {
             // The two directions of the grid fall back independently, so a bad NumFramesX leaves
             // the 2 rows as they were.
             EXPECT_EQ(c.m_NumFramesX, 1);
             EXPECT_EQ(c.m_NumFramesY, 2);
         }},
        {"<Texture Diffuse=\"p/dot.tga\" NumFramesY=\"-4\"/>", "",
         "GravikParticles Texture/NumFramesY '-4' is not a whole number in 1..256, using 1",
         [](const PARTICLE_CLASS& c) { EXPECT_EQ(c.m_NumFramesY, 1); }},
        {"<Texture Diffuse=\"p/dot.tga\" NumFramesX=\"2147483647\" NumFramesY=\"4\"/>", "",
         "GravikParticles Texture/NumFramesX '2147483647' is not a whole number in 1..256, using 1",
         [](const PARTICLE_CLASS& c) {
             // Taken as it stands, 2147483647 columns by 4 rows would overflow a 32-bit frame
             // count. With the columns back at 1 the grid has 4 frames.
             EXPECT_EQ(c.m_NumFramesX, 1);
             EXPECT_EQ(c.m_NumFramesY, 4);
         }},
        {"<Texture Diffuse=\"p/dot.tga\" NumFramesX=\"2.5\"/>", "",
         "GravikParticles Texture/NumFramesX '2.5' does not read as a whole number in 1..256, using 1",
         [](const PARTICLE_CLASS& c) { EXPECT_EQ(c.m_NumFramesX, 1); }},
        // Fields clamped into their ranges, and colours, name the file as well.
        {"", "SoftDepth=\"nan\"", "GravikParticles SoftDepth 'nan' is not a number, using 0",
         [](const PARTICLE_CLASS& c) { EXPECT_EQ(c.m_SoftDepth, 0.0f); }, "XML"},
        {"<Texture Diffuse=\"p/dot.tga\" NumFramesX=\"4\" AnimSpeed=\"1e9\"/>", "",
         "GravikParticles Texture/AnimSpeed '1e9' is above the maximum 1024, using 1024",
         [](const PARTICLE_CLASS& c) { EXPECT_EQ(c.m_AnimSpeed, 1024.0f); }, "XML"},
        {"", "SortingPriority=\"-9\"", "GravikParticles SortingPriority '-9' is below the minimum -5, using -5",
         [](const PARTICLE_CLASS& c) { EXPECT_EQ(c.m_SortingPriority, -5); }, "XML"},
        {"<Color Constant=\"(255; 0)\"><Key At=\"0\" Value=\"(255; 0; 0)\"/><Key At=\"1\" Value=\"(0; 0; 255)\"/></Color>",
         "", "Color Constant '(255; 0)' does not read as a colour, using the keys",
         [](const PARTICLE_CLASS& c) {
             // A constant colour would normally replace the keys. One that can't be read must not
             // do so halfway, so both keys come through with full alpha.
             EXPECT_EQ(c.m_Color.colors[0], pm::Color(1, 0, 0, 1));
             EXPECT_EQ(c.m_Color.colors[1], pm::Color(0, 0, 1, 1));
         }, "XML"},
        {"<Color><Key At=\"0\" Value=\"(255; 0; 0)\"/><Key At=\"1\" Value=\"blue\"/></Color>", "",
         "Key Value 'blue' does not read as a colour, using (0; 0; 0; 255)",
         [](const PARTICLE_CLASS& c) { EXPECT_EQ(c.m_Color.colors[1], pm::Color(0, 0, 0, 1)); }, "XML"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Class("case", c.children, c.attributes);
        std::vector<std::string> lines;
        std::unique_ptr<PARTICLE_CLASS> loaded = Load("case", &lines);
        ASSERT_NE(loaded, nullptr);
        // Unlike the previous table, the whole log is compared with a single line. A second
        // message, a repeated one, or one that fails to name the class file fails the row.
        EXPECT_EQ(lines, std::vector<std::string>{std::string(c.category) + "| classes/particles/case.xml: " + c.line});
        c.check(*loaded);
    }
}

// Four ways for a class to fail: the wrong root element, no file, a diffuse texture that can't be
// had, and a rolling mask that can't be had. Each gives a null class instead of one that is half
// filled in.
TEST_F(Particles, ClassesThatCannotBeHad) {
    WriteScrambled("data/classes/particles/rootless.xml", "<Particles/>");
    std::vector<std::string> lines;
    EXPECT_EQ(Load("rootless", &lines), nullptr);
    EXPECT_TRUE(qmtest::HasLine(lines, "Particles| Cant open XML classes/particles/rootless.xml : Cant locate root XML "
                                       "node GravikParticles"));
    EXPECT_EQ(Load("absent"), nullptr);
    WriteScrambled("data/classes/particles/untextured.xml", "<GravikParticles><Texture Diffuse=\"p/none.tga\"/></GravikParticles>");
    EXPECT_EQ(Load("untextured"), nullptr);
    Class("unmasked", "<Texture Diffuse=\"p/dot.tga\" RollingMask=\"p/none.tga\"/>");
    EXPECT_EQ(Load("unmasked"), nullptr);
    // No class: no emitter, no handle.
    qmtest::LogCapture quiet;
    // The same failure through the system must leave no trace: a null emitter, handle 0, which
    // stands for no emitter, and no entry in either list.
    EXPECT_EQ(system->CreateParticles("absent", 0), nullptr);
    EXPECT_EQ(system->CreateParticlesHandle("absent", 0, 0), 0u);
    EXPECT_TRUE(system->m_Emitters.empty());
    EXPECT_TRUE(system->m_Classes.empty());
}

// A sub-particle class is read from the file named by the parent's Type plus "__subparticles" and
// then takes over the parent's settings. The file here contradicts the parent on life, wind and
// underwater drawing so that each takeover shows.
TEST_F(Particles, SubparticleClassTakesItsParentsSettings) {
    Class("smoke", "<Color><Key At=\"0\" Value=\"(255; 128; 0)\"/><Key At=\"1\" Value=\"(0; 0; 255)\"/></Color>"
                   "<LifeTime Value=\"3\" Random=\"1\"/><Subparticles Type=\"ash\" Density=\"4\"/>",
          "IsAdditive=\"true\" SortingPriority=\"2\" UseClipPlane=\"true\" Wind=\"(1; 0; 0)\" WindDivergence=\"10\"");
    Class("ash__subparticles",
          "<LifeTime Value=\"9\"/><Color><Key At=\"0\" Value=\"(255; 255; 255)\"/><Key At=\"0.5\" Value=\"(255; 255; 255; 0)\"/></Color>",
          "Wind=\"(0; 3; 0)\" IsUnderwater=\"true\"");
    PARTICLE_EMITTER* e = Emitter("smoke");
    PARTICLE_CLASS& parent = *e->m_Class;
    // Called directly, without spawning anything, so that the test sees only what loading does to
    // the class.
    system->LoadSubparticleClass(&parent);
    ASSERT_NE(parent.m_SubparticleClass, nullptr);
    const PARTICLE_CLASS& sub = *parent.m_SubparticleClass;
    EXPECT_TRUE(sub.m_Additive);
    EXPECT_FALSE(sub.m_Underwater);
    EXPECT_EQ(sub.m_SortingPriority, 2);
    EXPECT_TRUE(sub.m_UseClipPlane);
    // The file asks for a life of 9 and a wind along y; the parent's 3 seconds and its wind along
    // x win. Wind is replaced as a whole, not added up component by component.
    EXPECT_EQ(sub.m_LifeTime.value, 3.0f);
    EXPECT_EQ(sub.m_Wind.y, 0.0f);
    EXPECT_EQ(sub.m_Wind.x, 1.0f);
    EXPECT_NE(sub.m_Material, nullptr);
    // Tinted by the parent's colour at each key's time: orange at 0, half way to blue at 0.5.
    EXPECT_FLOAT_EQ(sub.m_Color.colors[0].g, 128 / 255.0f);
    // Half way between the parent's (255; 128; 0) and (0; 0; 255) red and blue are both 0.5,
    // multiplied by the white of the sub-particle's key. Alpha is multiplied too, so the key's own
    // 0 keeps it invisible there.
    EXPECT_FLOAT_EQ(sub.m_Color.colors[1].r, 0.5f);
    EXPECT_FLOAT_EQ(sub.m_Color.colors[1].b, 0.5f);
    EXPECT_EQ(sub.m_Color.colors[1].a, 0.0f);
    delete e;
}

// ---- material variants

TEST_F(Particles, MaterialFlagsAndDefines) {
    // A row pairs a class file with the two settings that switch shader features, and expects the
    // exact list of defines plus the blend mode. In these rows the mode is 0 for alpha kill, 1 for
    // ordinary blending and 3 for additive.
    struct Case {
        const char* what;
        std::string children, attributes;
        int quality;
        bool intz;
        const char* defines;
        int32_t blend;
    };
    // Soft edges need four things at once: quality 1 or higher, the depth texture, a soft depth
    // that isn't next to nothing, and no alpha kill. The rows take these away one at a time. The
    // shadow map needs quality 2 and a class that doesn't ignore it.
    const Case cases[] = {
        {"plain at high quality", "", "", 2, false, "USE_SHADOWMAP", 1},
        {"no shadow map below high quality", "", "", 1, true, "", 1},
        {"ignoring the shadow map", "", "IgnoreShadowmap=\"true\"", 2, false, "", 1},
        {"additive", "", "IsAdditive=\"true\"", 0, false, "", 3},
        {"alpha kill wins over additive", "", "IsAlphaKill=\"true\" IsAdditive=\"true\" SoftDepth=\"2\"", 2, true,
         "USE_SHADOWMAP DOAKILL", 0},
        {"soft", "", "SoftDepth=\"2\"", 1, true, "SOFT", 1},
        {"soft needs quality", "", "SoftDepth=\"2\"", 0, true, "", 1},
        {"soft needs the depth texture", "", "SoftDepth=\"2\"", 1, false, "", 1},
        {"soft needs a soft depth", "", "SoftDepth=\"0.00001\"", 1, true, "", 1},
        {"frame sequence", "<Texture Diffuse=\"p/dot.tga\" NumFramesX=\"4\" NumFramesY=\"2\"/>", "", 0, false, "FRAME_SEQUENCE", 1},
        {"rolling mask instead of frames", "<Texture Diffuse=\"p/dot.tga\" RollingMask=\"p/mask.tga\" NumFramesX=\"4\"/>", "", 0, false,
         "ROLLING_MASK", 1},
        {"track velocity needs alignment", "", "TrackVelocity=\"true\"", 0, false, "", 1},
        {"aligned and tracking", "", "AlignToVelocity=\"true\" TrackVelocity=\"true\"", 0, false,
         "ALIGN_TO_VELOCITY TRACK_VELOCITY", 1},
        {"alpha clip curve", "<AlphaClip Constant=\"0.2\"/>", "UseClipPlane=\"true\"", 0, false, "ALPHACLIP_SPLINE CLIP_PLANE", 1},
        {"flat zero alpha clip", "<AlphaClip Constant=\"0\"/>", "", 0, false, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both globals are set before any material of the row is made, because a material's flags
        // depend on them from the start.
        gravik::g_ParticlesQuality = c.quality;
        gravik::g_IntzDepthTexture = c.intz;
        Class("case", c.children, c.attributes);
        std::unique_ptr<PARTICLE_CLASS> loaded = Load("case");
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(Defines(*loaded), c.defines);
        gravik::PARTICLE_MATERIAL material(loaded.get(), "Quagmor/Particles");
        EXPECT_EQ(material.m_BlendMode, c.blend);
    }
}

TEST_F(Particles, QualityFlagsFollowTheSettingsEachFrame) {
    gravik::g_IntzDepthTexture = true;
    Class("soft", "<LifeTime Value=\"10\"/>", "SoftDepth=\"1\"");
    PARTICLE_EMITTER* e = Emitter("soft");
    // An emitter with nothing alive puts nothing in the queue. This particle keeps the material in
    // use during the four frames below, which take no further time.
    e->AddParticle({0, 0, 0}, {0, 0, 0}, 1, 1, 1);
    system->Process(0.1f);
    gravik::PARTICLE_MATERIAL* material = e->m_Class->m_Material.get();
    const struct {
        // Quality goes down step by step and then back to the highest. The last step shows that a
        // flag dropped at low quality comes back on the same material, with no reload of the
        // class.
        int quality;
        uint16_t flags;
    } steps[] = {{2, gravik::PMF_SOFT | gravik::PMF_USE_SHADOWMAP}, {1, gravik::PMF_SOFT}, {0, 0}, {2, gravik::PMF_SOFT | gravik::PMF_USE_SHADOWMAP}};
    for (const auto& s : steps) {
        // The setting changes between frames, and filling the queue is what brings the material's
        // flags up to date. Nothing else is called in between.
        gravik::g_ParticlesQuality = s.quality;
        Fill();
        EXPECT_EQ(material->m_Flags, s.flags) << "quality " << s.quality;
    }
    delete e;
}

// ---- rings

TEST_F(Particles, RingGrowsByPowersOfTwoAndAgesFromTheOldEnd) {
    Class("short", "<LifeTime Value=\"0.25\"/>");
    PARTICLE_EMITTER* e = Emitter("short");
    std::vector<uint32_t> sizes;
    for (int step = 0; step < 9; ++step) {
        e->AddParticle({float(step), 0, 0}, {0, 0, 0}, 1, 1, 1);
        system->Process(0.1f);
        // The ring starts with room for one and doubles when a particle doesn't fit: the third
        // particle needs three slots and gets four. After that, places freed at the old end are
        // used again, so nine particles pass through four slots.
        sizes.push_back(e->m_Size);
    }
    // A particle goes in the first step that starts past its 0.25 s: four
    // live at once from the fourth step on, and the ring stops growing.
    EXPECT_EQ(sizes, (std::vector<uint32_t>{1, 2, 4, 4, 4, 4, 4, 4, 4}));
    EXPECT_EQ(e->m_Live, 4u);
    // The newest first: 8, 7, 6, 5, wrapped around the ring's end more than once.
    const std::vector<PARTICLE_INSTANCE> drawn = Fill();
    ASSERT_EQ(drawn.size(), 4u);
    EXPECT_EQ(drawn[0].position[0], 8.0f);
    EXPECT_EQ(drawn[1].position[0], 7.0f);
    EXPECT_EQ(drawn[3].position[0], 5.0f);
    // The newest particle came in the ninth step, after eight steps of 0.1 s, and its spawn time
    // is the clock as it stood before that step's time was added.
    EXPECT_FLOAT_EQ(drawn[0].spawnTime, 0.8f);
    // A request on an emptied emitter starts its clock again.
    for (int step = 0; step < 4; ++step) system->Process(0.1f);
    EXPECT_EQ(e->m_Live, 0u);
    e->AddParticle({0, 0, 0}, {0, 0, 0}, 1, 1, 1);
    system->Process(0.1f);
    // Thirteen steps have gone by, so a clock that kept running would give about 1.3. The restart
    // keeps spawn times small on emitters that are used again and again. Using at() makes an empty
    // frame fail the test instead of reading past the end.
    EXPECT_EQ(Fill().at(0).spawnTime, 0.0f);
    delete e;
}

TEST_F(Particles, MaximumCapsTheRingAndDropsTheRest) {
    PARTICLE_EMITTER* e = Emitter("long", 4);
    // Six requests meet a cap of four. Requests are served in order, so positions 0 to 3 get in
    // and 4 and 5 are dropped.
    for (int i = 0; i < 6; ++i) e->AddParticle({float(i), 0, 0}, {0, 0, 0}, 1, 1, 1);
    system->Process(0.1f);
    EXPECT_EQ(e->m_Size, 4u);
    EXPECT_EQ(e->m_Live, 4u);
    // Dropped requests don't wait for a free place; the list is emptied in the step that couldn't
    // serve them.
    EXPECT_TRUE(e->m_Requests.empty());
    // Full: later requests find no room until the old ones die.
    e->AddParticle({9, 0, 0}, {0, 0, 0}, 1, 1, 1);
    system->Process(0.1f);
    EXPECT_EQ(e->m_Live, 4u);
    const std::vector<PARTICLE_INSTANCE> drawn = Fill();
    ASSERT_EQ(drawn.size(), 4u);
    // Position 9 never appears: the newest particle is still number 3, so a full ring refuses
    // newcomers and doesn't push out its oldest.
    EXPECT_EQ(drawn[0].position[0], 3.0f);
    EXPECT_EQ(drawn[3].position[0], 0.0f);
    delete e;
}

TEST_F(Particles, FrameDrawsTheNewest32768AndNothingOfLaterEmitters) {
    PARTICLE_EMITTER* big = Emitter();
    PARTICLE_EMITTER* later = Emitter();
    for (int i = 0; i < 40000; ++i) big->AddParticle({float(i), 0, 0}, {0, 0, 0}, 1, 1, 1);
    later->AddParticle({-1, 0, 0}, {0, 0, 0}, 1, 1, 1);
    system->Process(0.1f);
    // The next power of two that holds 40000 particles. The ring keeps them all; the limit of
    // 32768 applies only to what one frame draws.
    EXPECT_EQ(big->m_Size, 65536u);
    uint32_t items = 0;
    const std::vector<PARTICLE_INSTANCE> drawn = Fill(&items);
    ASSERT_EQ(drawn.size(), 32768u);
    EXPECT_EQ(items, 1u);
    EXPECT_EQ(drawn.front().position[0], 39999.0f);
    // The oldest particle drawn is 40000 - 32768 = 7232, so the frame leaves out the oldest 7232
    // ones. They filled the whole buffer, which is why the later emitter gets no item at all.
    EXPECT_EQ(drawn.back().position[0], 40000.0f - 32768.0f);
    delete big;
    EXPECT_EQ(Fill().size(), 1u);  // now the other one fits
    delete later;
}

TEST_F(Particles, ItemsLandInTheirPassesAndLayers) {
    Class("kill", "<LifeTime Value=\"9\"/>", "IsAlphaKill=\"true\" SortingPriority=\"4\"");
    Class("deep", "<LifeTime Value=\"9\"/>", "IsUnderwater=\"true\" SortingPriority=\"-3\"");
    Class("glow", "<LifeTime Value=\"9\"/>", "IsAdditive=\"true\" SortingPriority=\"5\"");
    std::vector<PARTICLE_EMITTER*> list;
    for (const char* name : {"kill", "deep", "glow", "long"}) {
        list.push_back(Emitter(name));
        list.back()->AddParticle({0, 0, 0}, {0, 0, 0}, 1, 1, 1);
    }
    system->Process(0.1f);
    gravik::RENDER_QUEUE queue(dev, false);
    {
        qmtest::LogCapture quiet;  // no particle effect in this file system
        ASSERT_EQ(system->FillRenderQueue(&queue), 4u);
    }
    ASSERT_EQ(queue.m_ItemCount, 4u);
    const struct {
        int8_t layer;
        bool opaque;
    } expected[] = {{45, true}, {-13, false}, {15, false}, {10, false}};
    // Layers are a base plus the class's sorting priority: 10 + 5 = 15 for the additive class, 10
    // + 0 for the plain one and -10 - 3 = -13 under water. The alpha kill class stays at 45
    // because its priority of 4 was dropped on loading. It is also the only one that counts as
    // opaque and fills the depth buffer.
    for (uint32_t i = 0; i < 4; ++i) {
        const gravik::RENDER_ITEM& item = queue.m_Items[i];
        EXPECT_EQ(item.layer, expected[i].layer) << i;
        EXPECT_EQ(gravik::VectorContains(queue.m_OpaqueList, i), expected[i].opaque) << i;
        EXPECT_EQ(gravik::VectorContains(queue.m_ZFillList, i), expected[i].opaque) << i;
        EXPECT_EQ(gravik::VectorContains(queue.m_TransparentList, i), !expected[i].opaque) << i;
        // One instanced quad over its own stretch of the shared buffer.
        EXPECT_EQ(item.instanceBuffer, system->m_InstanceBuffer);
        // Each emitter has one particle, so each batch starts one 40-byte record after the one
        // before, in the order the emitters were created.
        EXPECT_EQ(queue.m_InstanceBatches[item.firstInstanceBatch].offset, i * 40);
        EXPECT_EQ(queue.m_InstanceBatches[item.firstInstanceBatch].instanceCount, 1u);
        EXPECT_EQ(queue.m_DrawCalls[item.firstDrawCall].primitiveCount, 2u);
        EXPECT_EQ(system->GetSubmittedEmitter(item.userData), list[i]);
    }
    for (PARTICLE_EMITTER* e : list) delete e;
}

// ---- handles

TEST_F(Particles, HandlesNameTheirEmitterWhileItHasParticles) {
    Class("other", "<LifeTime Value=\"100\"/>");
    const uint32_t first = system->CreateParticlesHandle("long", 8, 0);
    EXPECT_EQ(first, 1u);
    ASSERT_NE(system->GetHandleEmitter(first), nullptr);
    EXPECT_EQ(system->GetHandleEmitter(first)->m_Size, 8u);  // min(maximum, 128) at once
    // Asking again with a live handle, the same class and the same maximum returns that handle, so
    // a caller can repeat the request freely without piling up emitters.
    EXPECT_EQ(system->CreateParticlesHandle("long", 8, first), first);
    // Another maximum or another class: a new emitter; the old one lives on.
    const uint32_t second = system->CreateParticlesHandle("long", 16, first);
    const uint32_t third = system->CreateParticlesHandle("other", 8, first);
    EXPECT_EQ(second, 2u);
    EXPECT_EQ(third, 3u);
    EXPECT_EQ(system->m_Emitters.size(), 3u);
    EXPECT_FALSE(system->IsPlainEmitter(system->GetHandleEmitter(first)));  // the system's, not a script's
    // A handle's emitter lasts only as long as it has particles. This request makes the third one
    // survive the step below, while the first two have nothing to spawn.
    system->GetHandleEmitter(third)->AddParticle({0, 0, 0}, {0, 0, 0}, 1, 1, 1);
    // The first step empties the two without particles: they go, the third stays.
    system->Process(0.1f);
    EXPECT_EQ(system->GetHandleEmitter(first), nullptr);
    EXPECT_EQ(system->GetHandleEmitter(second), nullptr);
    EXPECT_NE(system->GetHandleEmitter(third), nullptr);
    // The base counts the handles dropped from the front of the table. With 1 and 2 gone it is 2,
    // and the first entry left is handle 2 + 1 = 3, so live handles keep their numbers when the
    // table shrinks.
    EXPECT_EQ(system->m_HandleBase, 2u);
    EXPECT_EQ(system->m_Emitters.size(), 1u);
    // A stale handle gives a new one, numbered on from the table.
    EXPECT_EQ(system->CreateParticlesHandle("long", 8, first), 4u);
    EXPECT_EQ(system->CreateParticlesHandle("other", 8, third), third);
    EXPECT_EQ(system->GetHandleEmitter(0), nullptr);
    EXPECT_EQ(system->GetHandleEmitter(99), nullptr);
}

TEST_F(Particles, FirstHandleAfterTheTableEmptiedIsTwo) {
    EXPECT_EQ(system->CreateParticlesHandle("long", 0, 0), 1u);
    system->Process(0.1f);
    EXPECT_TRUE(system->m_HandleTable.empty());
    EXPECT_EQ(system->m_HandleBase, 1u);
    // The table is empty but the base of 1 remains, so numbering goes on at 1 + 0 + 1 = 2 instead
    // of starting again at 1.
    EXPECT_EQ(system->CreateParticlesHandle("long", 0, 1), 2u);
}

// ---- byte records

TEST_F(Particles, ByteEncodings) {
    // Shaders read these bytes, so the exact rounding matters. Over 8, a value of 1 is 255 / 8 =
    // 31.875, cut to 31. Wind spans -4..4, so 0 lies at 127.5 and is cut to 127, while a unit
    // value of 0 goes up to 128. Rotation spans two turns: kPi is three quarters of the way,
    // 191.25, cut to 191.
    const struct {
        const char* what;
        uint8_t byte, expected;
    } cases[] = {
        {"unit 0", gravik::EncodeUnit(0.0f), 128},
        {"unit 1", gravik::EncodeUnit(1.0f), 255},
        {"unit -1", gravik::EncodeUnit(-1.0f), 0},
        {"unit beyond", gravik::EncodeUnit(3.0f), 255},
        {"over 8: 8", gravik::EncodeOver8(8.0f), 255},
        {"over 8: 1", gravik::EncodeOver8(1.0f), 31},
        // Past the byte's range the value stays at its end instead of wrapping (10 would give 62).
        {"scale 10", gravik::EncodeScale(10.0f), 255},
        {"scale 0", gravik::EncodeScale(0.0f), 1},
        {"extra -1", gravik::EncodeOver8(-1.0f), 0},
        {"wind 0", gravik::EncodeWind(0.0f), 127},
        {"wind 4", gravik::EncodeWind(4.0f), 255},
        {"wind -5", gravik::EncodeWind(-5.0f), 0},
        {"rotation pi", gravik::EncodeRotation(kPi), 191},
        {"rotation -pi", gravik::EncodeRotation(-kPi), 63},
        {"rotation speed 8 pi", gravik::EncodeRotationSpeed(8 * kPi), 255},
        {"life factor -1", gravik::EncodeLifeFactor(-1.0f), 0},
        {"life factor 1", gravik::EncodeLifeFactor(1.0f), 255},
        {"life factor 0", gravik::EncodeLifeFactor(0.0f), 128},
        {"nan", gravik::EncodeOver8(std::nanf("")), 0},
    };
    // The casts make a failure print numbers; a uint8_t would be printed as a character.
    for (const auto& c : cases) EXPECT_EQ(int(c.byte), int(c.expected)) << c.what;
    // Byte 128 decodes to zero itself, not to a value near it, so a direction component of 0
    // survives packing.
    EXPECT_FLOAT_EQ(gravik::DecodeUnit(128), 0.0f);
}

TEST_F(Particles, SpawnedRecordsCarryTheRequestAndTheClass) {
    Class("spin", "<LifeTime Value=\"10\" Random=\"2\"/><Scale Value=\"2\" Random=\"1\"/><RotationSpeed Value=\"3000\"/>",
          "Wind=\"(2; 0; 0)\"");
    PARTICLE_EMITTER* e = Emitter("spin");
    // The normal is given with length 2 to show that it is brought to unit length before it is
    // packed. The plane passes through height 1.5.
    e->SetClipPlane({0, 2, 0}, {0, 1.5f, 0});
    e->AddParticle({1, 2, 3}, {0, 0, 0}, 1, 2, 8);
    e->AddParticle({4, 5, 6}, {0, 0, -3}, 10, 0, 0);
    system->Process(0.1f);
    const std::vector<PARTICLE_INSTANCE> drawn = Fill();
    ASSERT_EQ(drawn.size(), 2u);
    // Records come newest first, so the particle added first is the second one.
    const PARTICLE_INSTANCE& still = drawn[1];
    EXPECT_EQ(still.position[2], 3.0f);
    EXPECT_EQ(still.speed, 0.0f);
    // A particle at rest has no direction of its own. Its speed is 0 and it gets straight up, (0,
    // 1, 0), as bytes 128, 255, 128, which avoids dividing by a zero length.
    EXPECT_EQ(still.direction[0], 128);
    EXPECT_EQ(still.direction[1], 255);
    EXPECT_EQ(still.direction[2], 128);
    EXPECT_EQ(still.clipNormal[1], 255);
    // The distance fits the normal as the bytes give it back.
    EXPECT_FLOAT_EQ(still.clipDistance, -gravik::DecodeUnit(255) * 1.5f);
    // The last two arguments of the request travel as eighths of the byte's range: 2 gives 63.75,
    // cut to 63, and 8 reaches the top.
    EXPECT_EQ(still.extra[0], 63);
    EXPECT_EQ(still.extra[1], 255);
    // Wind of 2 on a range of -4..4 is three quarters of the way up: 0.75 * 255 = 191.25, cut to
    // 191.
    EXPECT_EQ(still.wind[0], 191);
    EXPECT_EQ(still.wind[1], 127);
    // Scale 1..3: bytes 31..95; ten times that leaves the byte's range.
    EXPECT_GE(still.scale, 31);
    EXPECT_LE(still.scale, 95);
    const PARTICLE_INSTANCE& moving = drawn[0];
    EXPECT_EQ(moving.speed, 3.0f);
    EXPECT_EQ(moving.direction[2], 0);
    // Even the smallest scale of the class, 1, becomes 10 with the request's factor. That is above
    // 8, so the byte is 255 whatever the random draw was.
    EXPECT_EQ(moving.scale, 255);
    // Rotation speed clamps to 8 pi; the life factor picks a life within 8..12 s.
    for (const PARTICLE_INSTANCE* p : {&still, &moving}) {
        // 3000 degrees per second is about 52 radians per second, roughly twice the 8 pi the byte
        // can hold.
        EXPECT_EQ(p->rotationSpeed, 255);
        const float life = 8.0f + 4.0f * float(p->lifeFactor) / 255.0f;
        EXPECT_GE(life, 8.0f);
        EXPECT_LE(life, 12.0f);
    }
    // The same seed gives the same bytes.
    system->GetRandom().Seed(99);
    e->AddParticle({0, 0, 0}, {1, 1, 1}, 1, 1, 1);
    system->Process(0.1f);
    const PARTICLE_INSTANCE a = Fill().at(0);
    system->GetRandom().Seed(99);
    e->AddParticle({0, 0, 0}, {1, 1, 1}, 1, 1, 1);
    system->Process(0.1f);
    const PARTICLE_INSTANCE b = Fill().at(0);
    // Only the 16 bytes from frameOffset on are compared. The second particle was spawned a step
    // later, so its spawn time differs and the whole records would not match.
    EXPECT_EQ(memcmp(&a.frameOffset, &b.frameOffset, 16), 0);
    delete e;
}

// ---- sub-particles

class Subparticles : public Particles {
protected:
    void SetUp() override {
        Particles::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        // The sub-particle class that Parent() names by default. It is written before any parent
        // spawns, because the file is looked for when a parent first needs it.
        Class("ash__subparticles", "<Scale Value=\"1\" Random=\"0.5\"/>");
    }
    // A parent class of that density and size, and an emitter of it with one particle spawned.
    PARTICLE_EMITTER* Parent(float density, float size, const char* type = "ash", float life = 10) {
        // Classes stay loaded: each parent is a class of its own.
        const std::string name = "parent" + std::to_string(++m_Parents);
        Class(name,
              "<LifeTime Value=\"" + std::to_string(life) + "\"/><Size Constant=\"" + std::to_string(size) +
                  "\"/><Subparticles Type=\"" + type + "\" Density=\"" + std::to_string(density) + "\" Offset=\"0.5\"/>");
        PARTICLE_EMITTER* e = Emitter(name.c_str());
        // The upward speed of 2 gives the sub-particles a velocity to inherit, and the step that
        // follows spawns the parent and its sub-particles together.
        e->AddParticle({0, 0, 0}, {0, 2, 0}, 1, 1, 1);
        system->Process(0.1f);
        return e;
    }
    int m_Parents = 0;
};

TEST_F(Subparticles, BlocksOfSixteenByDensityAndSize) {
    // The count is density times drawn size, divided by 16 and cut to whole blocks, at least 1 and
    // at most 64. The parent's scale of 1 is stored as byte 31, which reads back as 31 * 8 / 255 =
    // 0.97, so size 8 counts as 7.78 and size 2 as 1.95.
    const struct {
        float density, size;
        int quality;
        uint32_t count;
    } cases[] = {
        {4, 2, 2, 16},       // 4 x 1.95 / 16 is below 1: one block
        {2048, 8, 2, 1024},  // capped at 64 blocks
        {64, 8, 2, 496},     // 64 x 7.78 / 16 = 31 blocks
        {64, 8, 1, 240},     // half size below the highest quality: 15 blocks
        {64, 8, 0, 0},       // none at the lowest
        {0, 8, 2, 0},        // no density, no sub-particles
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "density " << c.density << ", quality " << c.quality);
        // The quality has to be set before the parent is made, since its sub-particles are spawned
        // inside Parent().
        gravik::g_ParticlesQuality = c.quality;
        PARTICLE_EMITTER* e = Parent(c.density, c.size);
        // Where no sub-particles are wanted the emitter for them isn't created at all, so a null
        // pointer counts as zero.
        EXPECT_EQ(e->m_Subparticles ? e->m_Subparticles->m_Live : 0u, c.count);
        if (e->m_Subparticles) {
            EXPECT_GE(e->m_Subparticles->m_Size, 1024u);
            EXPECT_EQ(system->m_Emitters.size(), 1u);  // never listed
        }
        // Drawn after their parent, above the lowest quality.
        EXPECT_EQ(Fill().size(), 1 + (c.quality > 0 ? c.count : 0));
        delete e;
    }
}

TEST_F(Subparticles, LaterBlocksRepeatTheFirstOneJittered) {
    PARTICLE_EMITTER* e = Parent(64, 8);
    ASSERT_NE(e->m_Subparticles, nullptr);
    // Nothing has died yet, so the ring starts at slot 0 and indices are spawn order. The pointer
    // holds good only while no further step runs, as growing the ring may replace its storage.
    const PARTICLE_INSTANCE* ring = e->m_Subparticles->m_Particles.get();
    int sameLife = 0;
    for (uint32_t i = 16; i < 32; ++i) {
        // Same draw of life and direction as the slot of the first block; its speed within 0.8..1.2 of it.
        if (ring[i].lifeFactor == ring[i - 16].lifeFactor) ++sameLife;
        // The small allowance is for float rounding at the ends of the jitter range.
        EXPECT_GE(ring[i].speed, ring[i - 16].speed * 0.8f - 1e-4f);
        EXPECT_LE(ring[i].speed, ring[i - 16].speed * 1.2f + 1e-4f);
        EXPECT_GE(ring[i].extra[1], 1);
    }
    EXPECT_EQ(sameLife, 16);
    // Spread round the parent by its offset plus a tenth of its size.
    for (uint32_t i = 0; i < e->m_Subparticles->m_Live; ++i)
        EXPECT_LE(std::fabs(ring[i].position[0]), 2 * (0.5f + 0.78f) + 1e-4f);
    delete e;
}

TEST_F(Subparticles, AgeInBlocksAndGoAtTheLowestQuality) {
    PARTICLE_EMITTER* e = Parent(4, 2, "ash", 0.3f);
    ASSERT_NE(e->m_Subparticles, nullptr);
    // Density 4 and size 2 give one block of 16 for each parent particle, and the block lives for
    // the parent's 0.3 s.
    EXPECT_EQ(e->m_Subparticles->m_Live, 16u);
    e->AddParticle({0, 0, 0}, {0, 2, 0}, 1, 1, 1);
    system->Process(0.2f);
    EXPECT_EQ(e->m_Subparticles->m_Live, 32u);
    system->Process(0.2f);  // the first block has outlived 0.3 s
    EXPECT_EQ(e->m_Subparticles->m_Live, 16u);
    // The block is removed by moving the ring's start 16 slots on; the second block stays where it
    // was.
    EXPECT_EQ(e->m_Subparticles->m_Start, 16u);
    // The second block runs out at quality 1 first, so that being empty and being at the lowest
    // quality are seen to have different effects. Only the latter removes the sub-particle
    // emitter.
    gravik::g_ParticlesQuality = 1;
    system->Process(0.2f);
    ASSERT_NE(e->m_Subparticles, nullptr);  // empty, but kept above the lowest quality
    EXPECT_EQ(e->m_Subparticles->m_Live, 0u);
    gravik::g_ParticlesQuality = 0;
    system->Process(0.2f);
    EXPECT_EQ(e->m_Subparticles, nullptr);
    delete e;
}

TEST_F(Subparticles, ALifelessClassGivesNoEndlessSpread) {
    Class("still__subparticles", "");
    PARTICLE_EMITTER* e = Parent(4, 2, "still", 0);
    ASSERT_NE(e->m_Subparticles, nullptr);
    for (uint32_t i = 0; i < e->m_Subparticles->m_Live; ++i) {
        // A life of 0, taken over from the parent, makes any spread worked out per second of life
        // a division by zero. The speed has to stay finite.
        EXPECT_TRUE(std::isfinite(e->m_Subparticles->m_Particles[i].speed));
        // The parent's velocity as its bytes give it back, not scattered at all.
        EXPECT_FLOAT_EQ(e->m_Subparticles->m_Particles[i].speed, gravik::DecodeUnit(255) * 2.0f);
    }
    delete e;
}

TEST_F(Subparticles, AMissingClassFileIsLookedForOnce) {
    // Opened before the parent is made, because the first and only search happens while Parent()
    // spawns its particle.
    qmtest::LogCapture log;
    PARTICLE_EMITTER* e = Parent(4, 2, "nowhere");
    // Five more spawns each want sub-particles. The class remembers that the file was missing, so
    // none of them goes back to the disk or logs again.
    for (int i = 0; i < 5; ++i) e->AddParticle({0, 0, 0}, {0, 2, 0}, 1, 1, 1);
    system->Process(0.1f);
    EXPECT_EQ(e->m_Subparticles, nullptr);
    EXPECT_TRUE(e->m_Class->m_SubparticleClassMissing);
    EXPECT_EQ(qmtest::CountLines(log.Lines(), "nowhere__subparticles"), 1) << testing::PrintToString(log.Lines());
    delete e;
}

// ---- emitters leaving

TEST_F(Particles, APlainEmitterOfASubparticleNamedClassLeavesTheList) {
    Class("X__subparticles", "<LifeTime Value=\"1\"/>");
    // Created by name like any other, this emitter is listed in spite of the suffix. What keeps
    // real sub-particle emitters off the list is how they are made, not what their class is
    // called, so deleting this one must take it off again.
    PARTICLE_EMITTER* e = Emitter("X__subparticles");
    ASSERT_EQ(system->m_Emitters.size(), 1u);
    EXPECT_TRUE(system->IsPlainEmitter(e));
    delete e;
    EXPECT_TRUE(system->m_Emitters.empty());
    // The pointer is dangling here and may only be compared with those in the list, not followed.
    EXPECT_FALSE(system->IsPlainEmitter(e));  // a script's stale pointer is refused
    system->Process(0.1f);  // nothing left to step on
    EXPECT_EQ(Fill().size(), 0u);
}

TEST_F(Particles, ClearingForALevelLeavesNothingToComeBack) {
    Class("sooty", "<LifeTime Value=\"10\"/><Subparticles Type=\"soot\" Density=\"4\"/>");
    Class("soot__subparticles", "");
    PARTICLE_EMITTER* e = Emitter("sooty");
    e->AddParticle({0, 0, 0}, {0, 1, 0}, 1, 1, 1);
    system->Process(0.1f);
    ASSERT_NE(e->m_Subparticles, nullptr);
    e->AddParticle({0, 0, 0}, {0, 1, 0}, 1, 1, 1);  // waiting when the level changes
    // Clearing has to reach three things: the living particles, the request still waiting, and the
    // clock. If the request were kept, the next step would spawn it into the new level.
    system->ClearAllParticles();
    EXPECT_EQ(e->m_Live, 0u);
    EXPECT_EQ(e->m_Clock, 0.0f);
    system->Process(0.1f);
    EXPECT_EQ(e->m_Live, 0u);
    // The count covers the sub-particles as well, so the 16 spawned earlier are gone too.
    EXPECT_EQ(Fill().size(), 0u);
    delete e;
}

TEST_F(Particles, DeviceDestructionEndsHandleEmittersAndClasses) {
    // One emitter of each kind: this one belongs to the test, the one behind the handle belongs to
    // the system. Both are listed, but only the second is deleted with the device.
    PARTICLE_EMITTER* plain = Emitter();
    system->CreateParticlesHandle("long", 0, 0);
    ASSERT_EQ(system->m_Emitters.size(), 2u);
    system->OnDestroyDevice();
    EXPECT_TRUE(system->m_HandleTable.empty());
    EXPECT_TRUE(system->m_Emitters.empty());
    EXPECT_TRUE(system->m_Classes.empty());
    EXPECT_EQ(system->m_VertexDeclaration, nullptr);
    delete plain;  // its creator still ends it
}

}  // namespace
