// The player's settings: each one reaches its system, a stored file is read
// with its spelled names and clamped, the terrain is rebuilt when terrain
// deformation is switched, and a device change that fails falls back.
#include "game/user_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <pugixml.hpp>

#include "engine/files.h"
#include "engine/gravik.h"
#include "engine/resources.h"
#include "engine/sound.h"
#include "gui/gui_system.h"
#include "platform/app/app.h"
#include "platform/gfx/device.h"
#include "platform/gfx/headless.h"
#include "platform/vfs/vfs.h"
#include "render/device_utils.h"
#include "render/material.h"
#include "render/particle_class.h"
#include "render/renderer.h"
#include "render/scene.h"
#include "terrain/terrain.h"
#include "tests/support/demo_level_gl.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vfs_session.h"
#include "tests/support/offscreen_window.h"

namespace {

using namespace gravik;

// The systems the settings reach, without a device; the engine flags put back afterwards.
class Settings : public ::testing::Test {
protected:
    // ReadCurrent runs before any system is made, so the record kept in `saved` owes nothing to
    // the renderer, sound or GUI built below for the test.
    void SetUp() override {
        saved = USER_SETTINGS::ReadCurrent();
        // The order here is the index order TearDown uses, from g_VFetchSupported at 0 to
        // g_IntzDepthTexture at 4. A flag added to one list must take the same place in the other,
        // and the size of savedFlags must follow.
        const bool flags[5] = {g_VFetchSupported, g_NoVFetch, g_VertexTextureFetch, g_HardwarePcf, g_IntzDepthTexture};
        std::copy(std::begin(flags), std::end(flags), savedFlags);
        // Shadow maps stay off without hardware PCF whatever a record asks for, so the flag is
        // forced on here; the test that needs it missing clears it itself.
        g_HardwarePcf = true;
        g_IntzDepthTexture = true;
        {
            // The capture lives only for this block: it takes what the sound system logs while it
            // starts and is gone before the test's own code runs.
            qmtest::LogCapture quiet;
            sound = std::make_unique<SOUND_SYSTEM>();
        }
        renderer = std::make_unique<RENDERER>();
        gui = std::make_unique<GUI_SYSTEM>();
    }
    void TearDown() override {
        // Applied while the sound system, renderer and GUI still exist, and before the flags go
        // back: Apply itself writes g_NoVFetch and g_VertexTextureFetch, so restoring the flags
        // first would let it change them again.
        USER_SETTINGS::Apply(saved, false);
        gui.reset();
        renderer.reset();
        sound.reset();
        g_VFetchSupported = savedFlags[0];
        g_NoVFetch = savedFlags[1];
        g_VertexTextureFetch = savedFlags[2];
        g_HardwarePcf = savedFlags[3];
        g_IntzDepthTexture = savedFlags[4];
    }
    USER_SETTINGS saved;
    bool savedFlags[5] = {};
    std::unique_ptr<SOUND_SYSTEM> sound;
    std::unique_ptr<RENDERER> renderer;
    std::unique_ptr<GUI_SYSTEM> gui;
};

// The floats are checked in the system that uses each, brightness and contrast in both the
// renderer and the GUI's resources, since Apply has to reach the two separately.
TEST_F(Settings, ApplyPutsEverySettingIntoItsSystemAndReadCurrentGivesItBack) {
    USER_SETTINGS s;
    s.m_SoundLevel = 0.8f;
    s.m_Brightness = -0.2f;
    s.m_Contrast = 1.25f;
    s.m_SSAO = false;
    s.m_FXAA = false;
    s.m_ShadowMaps = false;
    s.m_LodDistance = 2;
    s.m_GrassDensity = 0;
    s.m_WaterQuality = 0;
    s.m_ParticlesQuality = 1;
    s.m_EnableVFetch = true;
    // An index, not a sample count: 4 becomes a maximum anisotropy of 16 in the renderer, and 8
    // there reads back as index 3.
    s.m_AnisotropyIndex = 4;
    USER_SETTINGS::Apply(s, false);

    EXPECT_FLOAT_EQ(sound->GetMasterVolume(), 0.8f);
    EXPECT_FLOAT_EQ(renderer->m_Brightness, -0.2f);
    EXPECT_FLOAT_EQ(renderer->m_Contrast, 1.25f);
    EXPECT_FLOAT_EQ(gui->GetResources()->GetBrightness(), -0.2f);
    EXPECT_FLOAT_EQ(gui->GetResources()->GetContrast(), 1.25f);
    EXPECT_FALSE(renderer->m_SsaoEnabled);
    EXPECT_FALSE(renderer->m_FxaaEnabled);
    EXPECT_FALSE(g_ShadowMapsEnabled);
    EXPECT_EQ(g_LodDistanceLevel, 2);
    EXPECT_EQ(g_GrassDensityLevel, 0);
    EXPECT_EQ(g_WaterQuality, 0);
    EXPECT_EQ(g_ParticlesQuality, 1);
    EXPECT_EQ(renderer->m_MaxAnisotropy, 16u);

    // The whole way round: Apply spreads the record over globals and objects, ReadCurrent gathers
    // it again. The sizes of the two records play no part, as both are windowed.
    const USER_SETTINGS back = USER_SETTINGS::ReadCurrent();
    EXPECT_FALSE(SettingsDiffer(back, s));
}

TEST_F(Settings, ShadowsNeedHardwareShadowMapsAndAnOddAnisotropyReadsAsOff) {
    g_HardwarePcf = false;
    USER_SETTINGS s = USER_SETTINGS::ReadCurrent();
    // The request itself is valid; Apply drops it for want of hardware PCF. ReadCurrent then
    // reports what is in force, not what was asked.
    s.m_ShadowMaps = true;
    USER_SETTINGS::Apply(s, false);
    EXPECT_FALSE(g_ShadowMapsEnabled);
    EXPECT_FALSE(USER_SETTINGS::ReadCurrent().m_ShadowMaps);
    // Written straight into the renderer, because no index leads to 3. ReadCurrent has to map a
    // value it cannot match to 0, while 8 still finds its index 3.
    renderer->m_MaxAnisotropy = 3;
    EXPECT_EQ(USER_SETTINGS::ReadCurrent().m_AnisotropyIndex, 0);
    renderer->m_MaxAnisotropy = 8;
    EXPECT_EQ(USER_SETTINGS::ReadCurrent().m_AnisotropyIndex, 3);
}

TEST(SettingsDiffer, ResolutionCountsOnlyOutsideAWindow) {
    USER_SETTINGS a, b;
    a.m_Width = 1024;
    a.m_Height = 768;
    b.m_Width = 1280;
    b.m_Height = 720;
    // Both records are windowed by default, so 1024x768 against 1280x720 is no difference: a
    // window's size is not taken from these fields.
    EXPECT_FALSE(SettingsDiffer(a, b));
    b.m_Windowed = false;
    EXPECT_TRUE(SettingsDiffer(a, b));
    b = a;
    // nextafter gives the very next float above the current level, the smallest change possible,
    // so the comparison must be exact and without a tolerance.
    b.m_SoundLevel = std::nextafter(a.m_SoundLevel, 1.0f);
    EXPECT_TRUE(SettingsDiffer(a, b));
    // Copying `a` again undoes the previous change, so that only the anisotropy index can make the
    // next check true.
    b = a;
    b.m_AnisotropyIndex = 1;
    EXPECT_TRUE(SettingsDiffer(a, b));
}

// The stored element, read over a record of known values.
struct STORED_CASE {
    // Becomes the last part of the test's name through the lambda at the end of the suite, so it
    // must be unique and hold only letters, digits and underscores, as GoogleTest demands.
    const char* name;
    // Pasted as it stands into a single <Settings/> element, so it must be well-formed XML
    // attributes; an empty text gives an element with none.
    const char* attributes;
    float sound, brightness, contrast;
    bool ssao;
    int lod, water, anisotropy;
};

class StoredSettings : public ::testing::TestWithParam<STORED_CASE> {};

TEST_P(StoredSettings, AreReadOverTheCurrentValuesAndClampedIntoTheirRanges) {
    const STORED_CASE& c = GetParam();
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string((std::string("<Settings ") + c.attributes + "/>").c_str()));
    USER_SETTINGS s;  // sound 0.5, brightness 0, contrast 1, SSAO on, LOD 1, water 1, anisotropy 2
    // Read changes only the fields whose attributes it can use, which is why `s` starts from known
    // defaults. A number out of range goes to the nearest end: brightness -3 becomes -0.3,
    // contrast 40 becomes 1.3, LOD 9 becomes 2 and water -2 becomes 0.
    USER_SETTINGS::Read(doc.child("Settings"), s);
    EXPECT_FLOAT_EQ(s.m_SoundLevel, c.sound);
    EXPECT_FLOAT_EQ(s.m_Brightness, c.brightness);
    // The stored attribute is spelled "Constrast". Correcting the spelling in Read or Write would
    // lose the value in files already stored; the case that gives "Contrast" 0.8 therefore expects
    // 1.
    EXPECT_FLOAT_EQ(s.m_Contrast, c.contrast);
    EXPECT_EQ(s.m_SSAO, c.ssao);
    EXPECT_EQ(s.m_LodDistance, c.lod);
    EXPECT_EQ(s.m_WaterQuality, c.water);
    EXPECT_EQ(s.m_AnisotropyIndex, c.anisotropy);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoredSettings,
    ::testing::Values(
        STORED_CASE{"Absent", "", 0.5f, 0.0f, 1.0f, true, 1, 1, 2},
        STORED_CASE{"Stored", "SoundLevel=\"0.25\" Brightness=\"0.1\" Constrast=\"0.9\" SSAO=\"FALSE\" LODDistance=\"0\" "
                    "WaterQuality=\"0\" AnisotropicFiltering=\"4\"",
                    0.25f, 0.1f, 0.9f, false, 0, 0, 4},
        // Past the ends of what the dialog offers: clamped, never applied as they stand.
        STORED_CASE{"PastTheEnds", "SoundLevel=\"7\" Brightness=\"-3\" Constrast=\"40\" LODDistance=\"9\" WaterQuality=\"-2\" "
                    "AnisotropicFiltering=\"12\"",
                    1.0f, -0.3f, 1.3f, true, 2, 0, 4},
        // Unreadable values keep what was there; the old spelling "Contrast" is not ours.
        STORED_CASE{"Unreadable", "SoundLevel=\"loud\" Brightness=\"nan\" Contrast=\"0.8\" SSAO=\"yes\" LODDistance=\"high\"",
                    0.5f, 0.0f, 1.0f, true, 1, 1, 2}),
    [](const ::testing::TestParamInfo<STORED_CASE>& info) { return std::string(info.param.name); });

// A value that does not read keeps the current one, one past the dialog's
// range is clamped: the player finds either in the log, named with the file,
// the text and what stands in for it; a sound one is silent.
TEST(StoredSettingsFile, DamagedValuesAreLoggedOnceEach) {
    struct Case {
        const char* attribute;
        const char* line;  // empty: nothing logged
        // Both values are checked for each row, so a damaged attribute is also shown to leave the
        // other field at its default, LOD 1 or sound 0.5.
        int lod;
        float sound;
    };
    // Two kinds of damage are told apart. 99999999999 does not fit a 32-bit int, so it is
    // unreadable and the current 1 stays; -7 is readable and is clamped to 0. Likewise 1e30 is a
    // number for the sound level, clamped to 1, but no whole number for the LOD.
    const Case cases[] = {
        {"LODDistance=\"99999999999\"", "XML| UserConfig.xml: Settings LODDistance '99999999999' does not read as a whole number, keeping 1", 1, 0.5f},
        {"LODDistance=\"-7\"", "XML| UserConfig.xml: Settings LODDistance '-7' is outside 0..2, using 0", 0, 0.5f},
        {"LODDistance=\"2\"", "", 2, 0.5f},
        {"SoundLevel=\"inf\"", "XML| UserConfig.xml: Settings SoundLevel 'inf' does not read as a number, keeping 0.5", 1, 0.5f},
        {"SoundLevel=\"1e30\"", "XML| UserConfig.xml: Settings SoundLevel '1e30' is outside 0..1, using 1", 1, 1.0f},
        {"SoundLevel=\"0.75\"", "", 1, 0.75f},
        // Read whole or not at all; blanks around a number are harmless.
        {"SoundLevel=\"0.75abc\"", "XML| UserConfig.xml: Settings SoundLevel '0.75abc' does not read as a number, keeping 0.5", 1, 0.5f},
        {"LODDistance=\"1e30\"", "XML| UserConfig.xml: Settings LODDistance '1e30' does not read as a whole number, keeping 1", 1, 0.5f},
        {"LODDistance=\" 2 \" SoundLevel=\" 0.25\"", "", 2, 0.25f},
    };
    for (const Case& c : cases) {
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string((std::string("<Settings ") + c.attribute + "/>").c_str()));
        USER_SETTINGS s;
        // Made anew in each round, so a line logged for one case cannot be counted in the next.
        qmtest::LogCapture log;
        USER_SETTINGS::Read(doc.child("Settings"), s);
        EXPECT_EQ(s.m_LodDistance, c.lod) << c.attribute;
        EXPECT_FLOAT_EQ(s.m_SoundLevel, c.sound) << c.attribute;
        if (*c.line) {
            EXPECT_EQ(qmtest::CountLines(log.Lines(), c.line), 1) << c.attribute;
            // The expected line may be there once and still have company; the total of one rules
            // out a second message about the same value.
            EXPECT_EQ(log.Lines().size(), 1u) << c.attribute;
        } else {
            EXPECT_TRUE(log.Lines().empty()) << c.attribute;
        }
    }
}

TEST(StoredSettingsFile, WritesTheTwelveAttributesByTheirStoredNamesAndReadsThemBack) {
    USER_SETTINGS s;
    s.m_SoundLevel = 0.35f;
    s.m_Brightness = 0.12f;
    s.m_Contrast = 0.85f;
    s.m_FXAA = false;
    s.m_GrassDensity = 1;
    s.m_ParticlesQuality = 0;
    s.m_EnableVFetch = false;
    s.m_AnisotropyIndex = 3;
    pugi::xml_document doc;
    pugi::xml_node element = doc.append_child("Settings");
    USER_SETTINGS::Write(element, s);
    int count = 0;
    // pugixml hands back an empty attribute after the last one, and that converts to false and
    // ends the walk.
    for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) ++count;
    EXPECT_EQ(count, 12);
    // 0.85f is really about 0.85000002, so Write must give the short decimal text, and one that
    // still reads back to the very same float, since SettingsDiffer allows no tolerance.
    EXPECT_STREQ(element.attribute("Constrast").value(), "0.85");
    EXPECT_STREQ(element.attribute("FXAA").value(), "false");
    EXPECT_STREQ(element.attribute("Shadowmaps").value(), "true");
    EXPECT_STREQ(element.attribute("AnisotropicFiltering").value(), "3");
    EXPECT_STREQ(element.attribute("EnableVFetch").value(), "false");

    USER_SETTINGS back;
    back.m_Width = s.m_Width;
    USER_SETTINGS::Read(element, back);
    EXPECT_FALSE(SettingsDiffer(back, s));
}

// Terrain deformation switched on the real graphics layer with the demo level open.
class VertexFetchSwitch : public qmtest::DemoLevelOnGl {
protected:
    void SetUp() override {
        const bool flags[3] = {g_VFetchSupported, g_NoVFetch, g_VertexTextureFetch};
        std::copy(std::begin(flags), std::end(flags), savedFlags);
        // These three values are the starting state "supported and on". Without support Apply
        // refuses to switch vertex fetch on, and the tests would begin on the wrong side of the
        // switch.
        g_VFetchSupported = true;
        g_NoVFetch = false;
        g_VertexTextureFetch = true;
        OpenDemoLevel(64, 64);
        // Apply is handed no terrain, so the level's terrain is made the active one for the switch
        // to find its blocks.
        TERRAIN::SetActive(terrain.get());
    }
    void TearDown() override {
        // The level is closed while the flags still have the test's values; only then do the
        // engine's own come back.
        DemoLevelOnGl::TearDown();
        g_VFetchSupported = savedFlags[0];
        g_NoVFetch = savedFlags[1];
        g_VertexTextureFetch = savedFlags[2];
    }
    int ResidentBlocks() const {
        int n = 0;
        for (const BLOCK_RESOURCE& slot : terrain->qmg.blocks.slots) n += slot.pBlock != nullptr;
        return n;
    }
    bool HasNoVFetchDefine() const {
        // Each name is turned into a std::string so that the text is compared and not a pointer.
        for (const auto& d : resources->m_globalDefines)
            if (std::string(d.first) == "NO_VFETCH") return true;
        return false;
    }
    void StreamAround() {
        // The first pair spans 2000 units each way around the origin. The second has its minimum 1
        // above its maximum 0, so no point can lie in it.
        const float vMin[2] = {-1000, -1000}, vMax[2] = {1000, 1000}, none[2] = {1, 1}, noneMax[2] = {0, 0};
        terrain->UpdateBlocks(nullptr, nullptr, vMin, vMax, none, noneMax);
    }

    bool savedFlags[3] = {};
};

TEST_F(VertexFetchSwitch, OffReleasesTheEffectsAddsTheDefineAndDropsEveryBlockAndOnUndoesIt) {
    StreamAround();
    // Blocks and effects must be there before the switch, or finding none afterwards would prove
    // nothing.
    ASSERT_GT(ResidentBlocks(), 0);
    const uint32_t key = 0;
    ASSERT_NE(resources->GetScreenEffects(), nullptr);
    resources->GetEffect(nullptr, "Quagmor/Terrain", &key);
    ASSERT_FALSE(resources->m_effects.empty());

    USER_SETTINGS s = USER_SETTINGS::ReadCurrent();
    ASSERT_TRUE(s.m_EnableVFetch);
    s.m_EnableVFetch = false;
    USER_SETTINGS::Apply(s, false);
    EXPECT_TRUE(resources->m_effects.empty());
    EXPECT_TRUE(HasNoVFetchDefine());
    EXPECT_TRUE(g_NoVFetch);
    EXPECT_FALSE(g_VertexTextureFetch);
    EXPECT_EQ(ResidentBlocks(), 0);

    // Nothing changed: the compiled effects and the blocks stay.
    StreamAround();
    // Counted after streaming again, as the switch had brought the number down to 0. Applying the
    // same record must then leave both this count and the newly fetched effect alone.
    const int resident = ResidentBlocks();
    resources->GetEffect(nullptr, "Quagmor/Terrain", &key);
    USER_SETTINGS::Apply(s, false);
    EXPECT_FALSE(resources->m_effects.empty());
    EXPECT_EQ(ResidentBlocks(), resident);

    s.m_EnableVFetch = true;
    USER_SETTINGS::Apply(s, false);
    // Switching back on has to drop the effects as well: those held now were built with NO_VFETCH
    // defined.
    EXPECT_TRUE(resources->m_effects.empty());
    EXPECT_FALSE(HasNoVFetchDefine());
    EXPECT_TRUE(g_VertexTextureFetch);
    EXPECT_EQ(ResidentBlocks(), 0);
}

TEST_F(VertexFetchSwitch, ResourcesMadeAnewGetTheDefineOfAStoredOffAtTheNextLoad) {
    USER_SETTINGS s = USER_SETTINGS::ReadCurrent();
    s.m_EnableVFetch = false;
    // Leaves the flags off, so the later Apply of the same record sees no change in them. It must
    // add the define because the new resources lack it, not because the setting was switched.
    USER_SETTINGS::Apply(s, false);
    // The device made again: new resources, no define, the flag still off.
    delete resources;
    {
        qmtest::LogCapture quiet;
        resources = new RESOURCES(dev);
    }
    ASSERT_FALSE(HasNoVFetchDefine());
    USER_SETTINGS::Apply(s, false);
    EXPECT_TRUE(HasNoVFetchDefine());
}

TEST_F(VertexFetchSwitch, WithoutSupportItStaysOff) {
    g_VFetchSupported = false;
    USER_SETTINGS s = USER_SETTINGS::ReadCurrent();
    // SetUp left g_VertexTextureFetch true, yet the setting reads as off: ReadCurrent takes the
    // missing support into account.
    EXPECT_FALSE(s.m_EnableVFetch);
    s.m_EnableVFetch = true;
    USER_SETTINGS::Apply(s, false);
    EXPECT_FALSE(g_VertexTextureFetch);
    EXPECT_TRUE(HasNoVFetchDefine());
}

// The framework's device on SDL's offscreen driver; a reset callback that refuses some sizes.
class DeviceChange : public ::testing::Test {
protected:
    static int32_t Reset(const papp::BackBufferDesc& desc, void*) {
        ++s_Resets;
        // Every call is counted, refused ones too. A refusal depends on the back buffer's width
        // alone, so a test can fail one mode and let the fallback succeed; 0 matches none of the
        // sizes used here.
        return desc.Width == s_RefusedWidth || s_RefuseAll ? papp::kFail : papp::kOk;
    }
    void SetUp() override {
        qmtest::UseOffscreenVideo();
        // Writable arrays, since argv needs char* and a string literal is const.
        char program[] = "test", option[] = "-noerrormsgboxes";
        char* argv[] = {program, option};
        papp::SetCommandLine(2, argv);
        // The statics outlive each test. A s_RefuseAll left true by an earlier one would still
        // refuse resets here, so they are cleared before the callback is registered and the device
        // made.
        s_RefusedWidth = 0;
        s_RefuseAll = false;
        s_Resets = 0;
        papp::SetCallbackDeviceReset(&Reset);
        ASSERT_EQ(papp::CreateWindow(L"SettingsTestClass", L"Settings", 0, 0, 400, 300, false), papp::kOk);
        ASSERT_EQ(papp::CreateDevice(0, true, 400, 300), papp::kOk);
    }
    void TearDown() override {
        // The device goes first, while its callback is still registered; then the callback is
        // taken out so that no later test runs into Reset.
        papp::Shutdown(0);
        papp::SetCallbackDeviceReset(nullptr);
    }
    static USER_SETTINGS FullScreen(int w, int h) {
        USER_SETTINGS s = USER_SETTINGS::ReadCurrent();
        s.m_Windowed = false;
        s.m_Width = w;
        s.m_Height = h;
        return s;
    }
    inline static uint32_t s_RefusedWidth = 0;
    inline static bool s_RefuseAll = false;
    inline static int s_Resets = 0;
};

TEST_F(DeviceChange, FullScreenAtAResolutionAndBackToTheWindowAtItsSize) {
    USER_SETTINGS::Apply(FullScreen(640, 480), true);
    EXPECT_FALSE(papp::GetDeviceSettings().Windowed);
    EXPECT_EQ(papp::GetBackBufferDesc().Width, 640u);
    EXPECT_EQ(papp::GetBackBufferDesc().Height, 480u);
    const int resets = s_Resets;
    USER_SETTINGS::Apply(FullScreen(640, 480), true);
    // Asked for the mode it already has, Apply must not touch the device, so the callback is not
    // run again.
    EXPECT_EQ(s_Resets, resets);  // the same mode again changes nothing

    USER_SETTINGS windowed = USER_SETTINGS::ReadCurrent();
    // Only the mode is changed in the record. The size comes from the window as it was before full
    // screen, 400x300, not from the record's width and height.
    windowed.m_Windowed = true;
    USER_SETTINGS::Apply(windowed, true);
    EXPECT_TRUE(papp::GetDeviceSettings().Windowed);
    EXPECT_EQ(papp::GetBackBufferDesc().Width, 400u);
    EXPECT_EQ(papp::GetBackBufferDesc().Height, 300u);
}

TEST_F(DeviceChange, AFailedChangeFallsBackToThePreviousDevice) {
    // Refuses the 800x600 mode but not the 400-wide window, so the first attempt fails and the way
    // back succeeds.
    s_RefusedWidth = 800;
    USER_SETTINGS::Apply(FullScreen(800, 600), true);
    EXPECT_TRUE(papp::DeviceExists());
    EXPECT_TRUE(papp::GetDeviceSettings().Windowed);
    EXPECT_EQ(papp::GetBackBufferDesc().Width, 400u);
    EXPECT_EQ(papp::GetBackBufferDesc().Height, 300u);

    // Full screen, then a window that fails: back to full screen as it was.
    USER_SETTINGS::Apply(FullScreen(640, 480), true);
    // Set only once full screen at 640 stands, and replacing 800: now the window's own width is
    // refused, and the fallback must find 640x480 full screen again.
    s_RefusedWidth = 400;
    USER_SETTINGS windowed = USER_SETTINGS::ReadCurrent();
    windowed.m_Windowed = true;
    USER_SETTINGS::Apply(windowed, true);
    EXPECT_TRUE(papp::DeviceExists());
    EXPECT_FALSE(papp::GetDeviceSettings().Windowed);
    EXPECT_EQ(papp::GetBackBufferDesc().Width, 640u);
}

TEST_F(DeviceChange, WhenThePreviousDeviceFailsTooTheDeviceAndTheWindowGo) {
    // Set after SetUp has made the device. Both the new mode and the return to the 400x300 window
    // are now refused, which leaves Apply nothing to fall back on.
    s_RefuseAll = true;
    USER_SETTINGS::Apply(FullScreen(800, 600), true);
    EXPECT_FALSE(papp::DeviceExists());
    // The window is gone along with the device, so TearDown's Shutdown runs here with neither
    // left.
    EXPECT_EQ(papp::GetWindow(), nullptr);
}

}  // namespace
