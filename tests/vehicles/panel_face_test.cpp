// The cabin panels' faces drawn on the real GL layer with the game's data and
// fonts, read back from their render targets: the status display shows the
// truck's gearbox mode and locks, the time control its hand and the day-length
// button in use; a lost device gives the materials their own textures back;
// drawn at 1280 x 720 in the light of noon and of the night, their text stands
// out large enough to read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/files.h"
#include "engine/gravik.h"
#include "engine/localisation.h"
#include "engine/resources.h"
#include "engine/xml_file.h"
#include "game/day_time.h"
#include "gui/gui_system.h"
#include "physics/physics_world.h"
#include "platform/app/app.h"
#include "platform/gfx/device.h"
#include "platform/gfx/headless.h"
#include "platform/physics/physics.h"
#include "platform/vfs/vfs.h"
#include "input/input_manager.h"
#include "render/camera.h"
#include "render/device_utils.h"
#include "render/effect_key.h"
#include "render/light.h"
#include "render/renderer.h"
#include "render/scene.h"
#include "render/shadowmap.h"
#include "render/material.h"
#include "tests/support/gl_suite.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_contrast.h"
#include "tests/support/vfs_session.h"
#include "vehicles/drive_cabin_ui.h"
#include "vehicles/model_ui.h"
#include "vehicles/truck.h"
#include "vehicles/truck_template.h"

namespace {

using namespace gravik;

bool AllFormats(uint32_t) { return true; }

class PanelFaces : public ::testing::Test {
protected:
    static constexpr uint32_t kWidth = 256, kHeight = 144;

    void SetUp() override {
        ASSERT_TRUE(session.ok());
        g_UnscrambleDataFiles = true;
        std::filesystem::create_directories(dir.Path() / "write");
        ASSERT_TRUE(vfs::SetWriteDir((dir.Path() / "write").c_str()));
        for (const char* name : {"/Shaders.zip", "/Media", "/Media.zip"})
            ASSERT_TRUE(vfs::Mount((std::string(QM_RUN_DIR) + name).c_str(), nullptr, true)) << name;
        ASSERT_TRUE(ctx.Create(ViewWidth(), ViewHeight(), true));
        ASSERT_EQ(pg::CreateDevice(ctx.Params(), &dev), pg::kOk);
        CreateVertexDeclarations(dev);
        qmtest::LogCapture quiet;
        LoadLanguages();
        SetLanguage("en");
        ASSERT_STREQ(GetString("ui_status_park_brake"), L"Park brake: %s");
        resources = new RESOURCES(dev);
        physicsWorld = new PHYSICS_WORLD();
        gui = std::make_unique<GUI_SYSTEM>();
        ASSERT_EQ(SetGuiFonts(*gui->GetResources()), 0);
        ASSERT_EQ(gui->OnCreateDevice(dev), 0);
        papp::BackBufferDesc desc;
        desc.Width = ViewWidth();
        desc.Height = ViewHeight();
        ASSERT_EQ(gui->OnResetDevice(dev, desc), 0);
        TRUCK_SETUP setup;
        setup.m_TemplateName = "scout";
        truck = CreateTruck(nullptr, setup);
        ASSERT_NE(truck, nullptr);
        holder = std::make_unique<DRIVE_CABIN_UI>();
        holder->SetTruck(truck);
        ASSERT_NE(holder->GetStatusDisplay(), nullptr);
        ASSERT_NE(holder->GetTimeControl(), nullptr);
    }
    void TearDown() override {
        holder.reset();
        if (truck) truck->Release();
        TRUCK_TEMPLATE::ReleaseTemplates();
        gui.reset();
        delete physicsWorld;
        delete resources;
        MODEL_MATERIAL::ClearFileCache();
        ClearLanguageList();
        ReleaseVertexDeclarations();
        if (dev) {
            dev->UseProgram(0);
            dev->Release();
        }
    }
    // The renderer the panels are drawn by, with the game's effects, at the view's size; null when it fails.
    std::unique_ptr<RENDERER> StartRenderer(papp::BackBufferDesc* desc) {
        g_DefaultMaterialEffectName = "Quagmor/Default";
        g_RenderTargetFormatSupported = AllFormats;
        auto renderer = std::make_unique<RENDERER>(dev);
        renderer->m_FxaaEnabled = false;
        renderer->m_SsaoEnabled = false;
        desc->Width = ViewWidth();
        desc->Height = ViewHeight();
        if (renderer->OnResetDevice(dev, *desc) != 0) return nullptr;
        return renderer;
    }
    virtual uint32_t ViewWidth() const { return kWidth; }
    virtual uint32_t ViewHeight() const { return kHeight; }
    // The face as it was last drawn, 0xAARRGGBB row by row.
    std::vector<uint32_t> Face(RESOURCE_TEXTURE* target) {
        pg::Surface* surface = nullptr;
        static_cast<pg::Texture*>(target->m_Texture)->GetSurfaceLevel(0, &surface);
        std::vector<uint32_t> pixels = qmtest::ReadTarget(dev, surface);
        surface->Release();
        return pixels;
    }
    // Pixels of a rectangle (right and bottom outside) with any coverage.
    static int Covered(const std::vector<uint32_t>& p, int width, int l, int t, int r, int b) {
        int n = 0;
        for (int y = t; y < b; ++y)
            for (int x = l; x < r; ++x) n += (p[size_t(y) * size_t(width) + size_t(x)] >> 24) != 0;
        return n;
    }
    // Pixels of a rectangle at the highlight's alpha, not a letter's: its 0x60
    // blended over the clear face leaves 0x24.
    static int Highlighted(const std::vector<uint32_t>& p, int width, int l, int t, int r, int b) {
        int n = 0;
        for (int y = t; y < b; ++y)
            for (int x = l; x < r; ++x) {
                const uint32_t alpha = p[size_t(y) * size_t(width) + size_t(x)] >> 24;
                n += alpha >= 0x20 && alpha <= 0x28;
            }
        return n;
    }
    static int Differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int width, int l, int t,
                         int r, int bottom) {
        int n = 0;
        for (int y = t; y < bottom; ++y)
            for (int x = l; x < r; ++x) n += a[size_t(y) * size_t(width) + size_t(x)] != b[size_t(y) * size_t(width) + size_t(x)];
        return n;
    }

    qmtest::VfsSession session;
    qmtest::TempDir dir;
    pg::HeadlessContext ctx;
    pg::Device* dev = nullptr;
    RESOURCES* resources = nullptr;
    PHYSICS_WORLD* physicsWorld = nullptr;
    std::unique_ptr<GUI_SYSTEM> gui;
    TRUCK* truck = nullptr;
    std::unique_ptr<DRIVE_CABIN_UI> holder;
};

TEST_F(PanelFaces, TheStatusDisplayShowsTheGearboxModeAndTheLocks) {
    MODEL_TRUCK_STATUS* status = holder->GetStatusDisplay();
    papp::BackBufferDesc desc;
    ASSERT_EQ(status->OnResetDevice(dev, desc), 0);
    ASSERT_NE(status->m_RenderTarget, nullptr);
    EXPECT_EQ(status->m_FaceMaterial->m_AlbedoMap, status->m_RenderTarget);
    constexpr int W = MODEL_TRUCK_STATUS::kWidth;

    truck->m_GearboxMode = VEHICLE_CONSTRAINT::GEARBOX_AUTO;
    truck->m_CurrentGear = 2;
    truck->m_DiffLock = false;
    truck->m_Handbrake = false;
    status->Process(1.0f / 60.0f);
    const std::vector<uint32_t> automatic = Face(status->m_RenderTarget);
    truck->m_GearboxMode = VEHICLE_CONSTRAINT::GEARBOX_HIGH;
    truck->m_DiffLock = true;
    truck->m_Handbrake = true;
    status->Process(1.0f / 60.0f);
    const std::vector<uint32_t> range = Face(status->m_RenderTarget);

    // The highlight sits on the left mode button in mode 1 and on the right one in the ranges:
    // the whole button is covered, and around its letter it shows the highlight's own alpha.
    EXPECT_EQ(Covered(automatic, W, 121, 41, 145, 67), 24 * 26);
    EXPECT_EQ(Covered(range, W, 147, 41, 171, 67), 24 * 26);
    const int autoLeft = Highlighted(automatic, W, 121, 41, 145, 67), autoRight = Highlighted(automatic, W, 147, 41, 171, 67);
    const int rangeLeft = Highlighted(range, W, 121, 41, 145, 67), rangeRight = Highlighted(range, W, 147, 41, 171, 67);
    EXPECT_GT(autoLeft, 24 * 26 / 2);
    EXPECT_LT(autoRight, autoLeft / 8);
    // The larger M keeps a little less of the button at the highlight's alpha than the A.
    EXPECT_GT(rangeRight, 24 * 26 * 2 / 5);
    EXPECT_LT(rangeLeft, rangeRight / 8);
    // Text lines of 15-pixel letters, 19 apart from y 2: the differential lock, the
    // gear or range and the park brake change; the all-wheel drive line does not.
    EXPECT_GT(Covered(automatic, W, 2, 2, 118, 17), 30) << "the first line is written";
    EXPECT_GT(Differing(automatic, range, W, 2, 2, 118, 17), 10);
    EXPECT_EQ(Differing(automatic, range, W, 2, 21, 118, 36), 0);
    EXPECT_GT(Differing(automatic, range, W, 2, 40, 118, 55), 10);
    EXPECT_GT(Differing(automatic, range, W, 2, 59, 118, 74), 10);
    // The face is transparent where nothing is written: the panel's back shows through.
    EXPECT_EQ(automatic[size_t(120) * W + 10] >> 24, 0u);

    // A lost device leaves the material without the target.
    status->OnLostDevice();
    EXPECT_EQ(status->m_RenderTarget, nullptr);
    EXPECT_EQ(status->m_FaceMaterial->m_AlbedoMap, nullptr);
}

// The letter over a mode button: the run of inked columns (well above the
// highlight's alpha) through the button's centre column, rows 40 to 67.
struct LETTER {
    int left = 0, right = -1, top = 68, bottom = 39;
    int Width() const { return right - left + 1; }
};
LETTER LetterAt(const std::vector<uint32_t>& face, int width, int centreX) {
    auto inked = [&](int x, int y) { return (face[size_t(y) * size_t(width) + size_t(x)] >> 24) >= 0xC0; };
    auto columnInked = [&](int x) {
        for (int y = 40; y < 68; ++y)
            if (inked(x, y)) return true;
        return false;
    };
    LETTER l;
    if (!columnInked(centreX)) return l;
    l.left = l.right = centreX;
    while (l.left > 100 && columnInked(l.left - 1)) --l.left;
    while (l.right < 200 && columnInked(l.right + 1)) ++l.right;
    for (int y = 40; y < 68; ++y)
        for (int x = l.left; x <= l.right; ++x)
            if (inked(x, y)) {
                l.top = std::min(l.top, y);
                l.bottom = std::max(l.bottom, y);
            }
    return l;
}

TEST_F(PanelFaces, TheModeButtonsReadAForTheAutomaticGearboxAndMForTheManualOne) {
    MODEL_TRUCK_STATUS* status = holder->GetStatusDisplay();
    papp::BackBufferDesc desc;
    ASSERT_EQ(status->OnResetDevice(dev, desc), 0);
    constexpr int W = MODEL_TRUCK_STATUS::kWidth;
    for (int mode : {int(VEHICLE_CONSTRAINT::GEARBOX_AUTO), int(VEHICLE_CONSTRAINT::GEARBOX_NEUTRAL)}) {
        truck->m_GearboxMode = mode;
        status->Process(1.0f / 60.0f);
        const std::vector<uint32_t> face = Face(status->m_RenderTarget);
        auto inked = [&](int x, int y) { return (face[size_t(y) * W + size_t(x)] >> 24) >= 0xC0; };
        // One letter centred over each button, apart from the other.
        const LETTER a = LetterAt(face, W, 133), m = LetterAt(face, W, 159);
        ASSERT_GT(a.Width(), 10) << mode;
        ASSERT_GT(m.Width(), 10) << mode;
        EXPECT_LT(a.right, m.left) << mode;
        EXPECT_NEAR((a.left + a.right) / 2.0f, 133.0f, 2.0f) << mode;
        EXPECT_NEAR((m.left + m.right) / 2.0f, 159.0f, 2.0f) << mode;
        EXPECT_GT(a.bottom - a.top, 15) << mode;
        // A comes to a point at the top: its top rows are inked only in the middle.
        for (int y = a.top; y <= a.top + 1; ++y)
            for (int x = a.left; x <= a.right; ++x)
                if (inked(x, y)) {
                    EXPECT_GT(x, a.left + a.Width() * 3 / 10) << mode << " at " << x << "," << y;
                    EXPECT_LT(x, a.right - a.Width() * 3 / 10) << mode << " at " << x << "," << y;
                }
        // M stands on two upright strokes that reach its top, with the V between them lower down.
        int leftStroke = 0, rightStroke = 0;
        for (int y = m.top; y <= m.bottom; ++y) {
            leftStroke += inked(m.left, y) || inked(m.left + 1, y);
            rightStroke += inked(m.right, y) || inked(m.right - 1, y);
        }
        const int height = m.bottom - m.top + 1;
        EXPECT_GE(leftStroke, height - 1) << mode;
        EXPECT_GE(rightStroke, height - 1) << mode;
        EXPECT_FALSE(inked((m.left + m.right) / 2, m.top)) << mode;
    }
}

// The longest words of each language (AUS, the range line with its brackets)
// against the mode switch at x 120..172, y 40..68: the text lines stop short
// of it, leaving the two columns before it clear, and still show whole: the
// park brake's line reads differently on and off.
TEST_F(PanelFaces, NoTextLineRunsIntoTheModeSwitchInAnyLanguage) {
    MODEL_TRUCK_STATUS* status = holder->GetStatusDisplay();
    papp::BackBufferDesc desc;
    ASSERT_EQ(status->OnResetDevice(dev, desc), 0);
    constexpr int W = MODEL_TRUCK_STATUS::kWidth;
    const int modes[] = {VEHICLE_CONSTRAINT::GEARBOX_AUTO, VEHICLE_CONSTRAINT::GEARBOX_REVERSE,
                         VEHICLE_CONSTRAINT::GEARBOX_NEUTRAL, VEHICLE_CONSTRAINT::GEARBOX_LOW};
    for (const char* language : {"en", "de"}) {
        SetLanguage(language);
        for (const int mode : modes) {
            std::vector<uint32_t> faces[2];
            for (const bool on : {false, true}) {
                SCOPED_TRACE(std::string(language) + " mode " + std::to_string(mode) + (on ? " on" : " off"));
                truck->m_GearboxMode = mode;
                truck->m_CurrentGear = 3;
                truck->m_DiffLock = truck->m_AllWheelDrive = truck->m_Handbrake = on;
                status->Process(1.0f / 60.0f);
                faces[on] = Face(status->m_RenderTarget);
                EXPECT_EQ(Covered(faces[on], W, 118, 40, 120, 69), 0) << "text in the switch's rows reaches it";
                EXPECT_GT(Covered(faces[on], W, 2, 40, 118, 55), 30) << "no gear or range line";
            }
            EXPECT_GT(Differing(faces[0], faces[1], W, 2, 59, 118, 74), 10) << language << " mode " << mode
                                                                             << ": the park brake reads the same on and off";
        }
    }
}

TEST_F(PanelFaces, TheTimeControlShowsTheHandAndTheDayLengthInUse) {
    MODEL_TIME_CONTROL* clock = holder->GetTimeControl();
    ASSERT_NE(clock->m_FaceTexture, nullptr);
    RESOURCE_TEXTURE* faceTexture = clock->m_FaceTexture;
    papp::BackBufferDesc desc;
    ASSERT_EQ(clock->OnResetDevice(dev, desc), 0);
    ASSERT_NE(clock->m_RenderTarget, nullptr);
    EXPECT_EQ(clock->m_FaceMaterial->m_AlbedoMap, clock->m_RenderTarget);
    constexpr int W = MODEL_TIME_CONTROL::kSize;
    float hour = 15, dayLength = 0;
    holder->m_Links.m_GetHour = [&] { return hour; };
    holder->m_Links.m_GetDayLength = [&] { return dayLength; };
    holder->m_Links.m_DayTimeTextKey = [] { return "globals_time_day"; };
    clock->Process(1.0f / 60.0f);
    const std::vector<uint32_t> afternoon = Face(clock->m_RenderTarget);
    hour = 21;
    dayLength = 8;
    clock->Process(1.0f / 60.0f);
    const std::vector<uint32_t> evening = Face(clock->m_RenderTarget);

    auto at = [&](const std::vector<uint32_t>& p, int x, int y) { return p[size_t(y) * W + size_t(x)]; };
    // The hand is white over the cream dial: right of the pivot at 15:00, left at 21:00.
    EXPECT_EQ(at(afternoon, 130, 156) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_NE(at(evening, 130, 156) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(at(evening, 46, 156) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_NE(at(afternoon, 46, 156) & 0xFFFFFF, 0xFFFFFFu);
    // The marker brightens the stopped button at 0 and the fast one at 8.
    EXPECT_GT(at(afternoon, 180, 88) & 0xFF, at(evening, 180, 88) & 0xFF);
    EXPECT_GT(at(evening, 180, 194) & 0xFF, at(afternoon, 180, 194) & 0xFF);
    // The time is written at the top left.
    EXPECT_GT(Differing(afternoon, evening, W, 2, 2, 200, 34), 20);

    // Paused, the game stops the clock whatever its day length: the stop
    // button is lit and the play one not, drawn without the panel's process.
    dayLength = 960;
    clock->Process(1.0f / 60.0f);
    const std::vector<uint32_t> playing = Face(clock->m_RenderTarget);
    EXPECT_EQ(clock->LitDayLengthButton(), 1);
    bool paused = true;
    holder->m_Links.m_IsGamePaused = [&] { return paused; };
    clock->RedrawFace();
    const std::vector<uint32_t> stopped = Face(clock->m_RenderTarget);
    EXPECT_EQ(clock->LitDayLengthButton(), 0);
    EXPECT_GT(at(playing, 180, 141) & 0xFF, at(stopped, 180, 141) & 0xFF) << "the play button stays lit";
    EXPECT_GT(at(stopped, 180, 88) & 0xFF, at(playing, 180, 88) & 0xFF) << "the stop button is not lit";
    paused = false;
    clock->RedrawFace();
    EXPECT_EQ(Face(clock->m_RenderTarget), playing);

    clock->OnLostDevice();
    EXPECT_EQ(clock->m_FaceMaterial->m_AlbedoMap, faceTexture) << "the clock face comes back";
}

// Each drawing of a face is a pass on a target of its own: a face is drawn
// again only when what it shows changes. A marker painted over the target
// stays until then.
TEST_F(PanelFaces, AFaceIsDrawnAgainOnlyWhenWhatItShowsChanges) {
    MODEL_TRUCK_STATUS* status = holder->GetStatusDisplay();
    MODEL_TIME_CONTROL* clock = holder->GetTimeControl();
    papp::BackBufferDesc desc;
    ASSERT_EQ(status->OnResetDevice(dev, desc), 0);
    ASSERT_EQ(clock->OnResetDevice(dev, desc), 0);
    float hour = 15, dayLength = 960;
    holder->m_Links.m_GetHour = [&] { return hour; };
    holder->m_Links.m_GetDayLength = [&] { return dayLength; };
    holder->m_Links.m_DayTimeTextKey = [] { return "globals_time_day"; };
    truck->m_GearboxMode = VEHICLE_CONSTRAINT::GEARBOX_AUTO;
    truck->m_CurrentGear = 1;
    truck->m_Handbrake = true;
    constexpr uint32_t kMarker = 0xFF10E020;
    auto paint = [&](RESOURCE_TEXTURE* target) {
        pg::Surface* surface = nullptr;
        static_cast<pg::Texture*>(target->m_Texture)->GetSurfaceLevel(0, &surface);
        pg::Surface* kept = nullptr;
        dev->GetRenderTarget(0, &kept);
        pg::Surface* keptDepth = nullptr;
        dev->GetDepthStencilSurface(&keptDepth);
        // The view's depth is smaller than the clock's target: without it the whole target is cleared.
        dev->SetDepthStencilSurface(nullptr);
        dev->SetRenderTarget(0, surface);
        dev->Clear(0, nullptr, pg::CLEAR_TARGET, kMarker, 1.0f, 0);
        dev->SetRenderTarget(0, kept);
        dev->SetDepthStencilSurface(keptDepth);
        SafeRelease(keptDepth);
        SafeRelease(kept);
        surface->Release();
    };
    auto marked = [&](RESOURCE_TEXTURE* target) {
        const std::vector<uint32_t> face = Face(target);
        return std::count(face.begin(), face.end(), kMarker) == std::ptrdiff_t(face.size());
    };
    auto processBoth = [&] {
        status->Process(1.0f / 60.0f);
        clock->Process(1.0f / 60.0f);
    };
    processBoth();
    const std::vector<uint32_t> statusFirst = Face(status->m_RenderTarget), clockFirst = Face(clock->m_RenderTarget);
    ASSERT_FALSE(marked(status->m_RenderTarget));

    struct CHANGE {
        const char* what;
        std::function<void()> make;
        bool statusRedrawn, clockRedrawn;
    };
    const CHANGE changes[] = {
        {"nothing", [] {}, false, false},
        {"a third of a game minute", [&] { hour = 15.0f + 0.3f / 60.0f; }, false, false},
        {"the next minute", [&] { hour = 15.0f + 1.5f / 60.0f; }, false, true},
        {"the day's length", [&] { dayLength = 8; }, false, true},
        {"the park brake", [&] { truck->m_Handbrake = false; }, true, false},
        {"the gear", [&] { truck->m_CurrentGear = 2; }, true, false},
        {"the gearbox mode", [&] { truck->m_GearboxMode = VEHICLE_CONSTRAINT::GEARBOX_HIGH; }, true, false},
        {"the same again", [] {}, false, false},
    };
    for (const CHANGE& c : changes) {
        paint(status->m_RenderTarget);
        paint(clock->m_RenderTarget);
        c.make();
        processBoth();
        EXPECT_EQ(!marked(status->m_RenderTarget), c.statusRedrawn) << c.what;
        EXPECT_EQ(!marked(clock->m_RenderTarget), c.clockRedrawn) << c.what;
    }

    // Back where it started, each face is drawn as it was the first time.
    hour = 15;
    dayLength = 960;
    truck->m_GearboxMode = VEHICLE_CONSTRAINT::GEARBOX_AUTO;
    truck->m_CurrentGear = 1;
    truck->m_Handbrake = true;
    processBoth();
    EXPECT_EQ(Face(status->m_RenderTarget), statusFirst);
    EXPECT_EQ(Face(clock->m_RenderTarget), clockFirst);

    // A new target after a lost device is drawn at the next process.
    status->OnLostDevice();
    clock->OnLostDevice();
    ASSERT_EQ(status->OnResetDevice(dev, desc), 0);
    ASSERT_EQ(clock->OnResetDevice(dev, desc), 0);
    paint(status->m_RenderTarget);
    paint(clock->m_RenderTarget);
    processBoth();
    EXPECT_EQ(Face(status->m_RenderTarget), statusFirst);
    EXPECT_EQ(Face(clock->m_RenderTarget), clockFirst);
}

TEST_F(PanelFaces, ThePanelsFloatInTheLowerLeftOfTheViewAndTheMouseFindsTheirButtons) {
    papp::BackBufferDesc desc;
    std::unique_ptr<RENDERER> drawing = StartRenderer(&desc);
    ASSERT_NE(drawing, nullptr);
    RENDERER& renderer = *drawing;
    SCENE scene;
    AMBIENT_LIGHT ambient;
    ambient.cPosY = ambient.cMidY = ambient.cNegY = pm::Vec3(1, 1, 1);
    scene.m_AmbientLight = &ambient;
    renderer.m_SecondScene = &scene;
    CAMERA camera;
    // Looking across the truck from the side, not along any axis.
    camera.LookAt({6, 3, -7}, {0, 1, 0}, {0, 1, 0});
    camera.SetPerspective(0.8f, float(kWidth) / float(kHeight), 0.1f, 100.0f);
    holder->m_Links.m_Scene = &scene;
    holder->m_Links.m_Camera = &camera;
    holder->Show(true, true);
    holder->Show(false, false);
    ASSERT_EQ(scene.m_Models.size(), 2u);
    holder->GetStatusDisplay()->OnResetDevice(dev, desc);
    holder->GetTimeControl()->OnResetDevice(dev, desc);
    scene.Process(1.0f / 60.0f);
    auto backBuffer = [&] {
        return qmtest::ReadBackBuffer(dev);
    };
    renderer.Render(&camera, 1.0f / 60.0f);
    const std::vector<uint32_t> with = backBuffer();
    holder->Show(true, true);
    renderer.Render(&camera, 1.0f / 60.0f);
    const std::vector<uint32_t> without = backBuffer();
    renderer.m_SecondScene = nullptr;
    g_DefaultMaterialEffectName = "Model";

    // Where the panels change the picture: only in the lower left quarter.
    int lowerLeft = 0, elsewhere = 0;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            if (with[y * kWidth + x] == without[y * kWidth + x]) continue;
            (x < kWidth / 3 && y > kHeight / 3 ? lowerLeft : elsewhere)++;
        }
    EXPECT_GT(lowerLeft, 800);
    EXPECT_EQ(elsewhere, 0);

    // The screen point over the status display's rescue button gives a ray that hits it there.
    MODEL_TRUCK_STATUS* status = holder->GetStatusDisplay();
    const pm::Matrix world = status->GetRootWorldMatrix();
    const pm::Vec3 onFace = pm::Vec3TransformCoord({(107.5f / 256 - 0.5f) * STATUS_FACE_WIDTH, (0.5f - 94.5f / 128) * STATUS_FACE_HEIGHT, 0}, world);
    const pm::Vec3 ndc = pm::Vec3TransformCoord(onFace, camera.GetViewProjection());
    const pm::Vec2 point{(ndc.x + 1) * 0.5f * float(kWidth), (1 - ndc.y) * 0.5f * float(kHeight)};
    EXPECT_LT(point.x, float(kWidth) / 3);
    EXPECT_GT(point.y, float(kHeight) / 2);
    pm::Vec3 origin, direction;
    ScreenPointToRay(camera.GetInverseView(), camera.m_Projection, point, kWidth, kHeight, origin, direction);
    int x = 0, y = 0;
    ASSERT_TRUE(PickPanelPixel(world, status->m_FaceContainer, origin, direction, 256, 128, &x, &y));
    EXPECT_NEAR(x, 107, 2);
    EXPECT_NEAR(y, 94, 2);
    EXPECT_EQ(StatusDisplayHitAt(x, y, nullptr), STATUS_HIT_RESCUE);

    // Where the help aims at a control, the mouse finds that control on the placed panel.
    holder->m_Links.m_TruckChoice = [] { return true; };
    pg::Rect names[2];
    ASSERT_TRUE(status->TruckNameRects(names));
    struct AIM {
        CABIN_PANEL panel;
        pm::Vec2 face;
        STATUS_HIT hit;
        const char* what;
    } aims[] = {
        {CABIN_PANEL_STATUS, {STATUS_HELP_X, STATUS_HELP_Y}, STATUS_HIT_HELP, "help button"},
        {CABIN_PANEL_STATUS, {STATUS_MODE_M_X, STATUS_MODE_M_Y}, STATUS_HIT_MODE_RANGE, "M"},
        {CABIN_PANEL_STATUS, StatusTruckNamesOnFace(), STATUS_HIT_FIRST_TRUCK, "first truck"},
        {CABIN_PANEL_STATUS, StatusLineOnFace(1), STATUS_HIT_NONE, "second line"},
        {CABIN_PANEL_TIME, {CLOCK_DRAG_X, CLOCK_DRAG_Y}, STATUS_HIT_NONE, "clock hand"},
    };
    for (const AIM& aim : aims) {
        SCOPED_TRACE(aim.what);
        pm::Vec2 at;
        ASSERT_TRUE(PanelFaceOnScreen(aim.panel, aim.face, camera, &at));
        ScreenPointToRay(camera.GetInverseView(), camera.m_Projection, {at.x * float(kWidth), at.y * float(kHeight)},
                         kWidth, kHeight, origin, direction);
        const bool status = aim.panel == CABIN_PANEL_STATUS;
        const MODEL_UI* panel = status ? static_cast<const MODEL_UI*>(holder->GetStatusDisplay()) : holder->GetTimeControl();
        const MESH_CONTAINER* face = status ? holder->GetStatusDisplay()->m_FaceContainer : holder->GetTimeControl()->m_FaceContainer;
        const int columns = status ? MODEL_TRUCK_STATUS::kWidth : MODEL_TIME_CONTROL::kSize;
        const int rows = status ? MODEL_TRUCK_STATUS::kHeight : MODEL_TIME_CONTROL::kSize;
        ASSERT_TRUE(PickPanelPixel(panel->GetRootWorldMatrix(), face, origin, direction, columns, rows, &x, &y));
        EXPECT_NEAR(x, aim.face.x, 2);
        EXPECT_NEAR(y, aim.face.y, 2);
        float hour = 0;
        if (status) {
            EXPECT_EQ(StatusDisplayHitAt(x, y, names), aim.hit);
        } else {
            EXPECT_TRUE(DragClockHour(12.0f, x, y, &hour));
        }
    }
}

// A truck that rolls onto a slope, pitches or turns sharply swings the panels
// with it until the lagging orientation catches up: with the panels a few
// centimetres from the view's edges, a face's corner, and the text there,
// would leave the screen. At any such turn, on any screen and in either
// language, every text and button of both faces stays on the screen; a small
// roll still swings a panel whole, a large one as far as the screen has room for.
TEST_F(PanelFaces, AtAnyRollPitchOrTurnOfTheTruckEveryTextOfThePanelsStaysOnTheScreen) {
    struct SIZE {
        float width, height;
    };
    const SIZE sizes[] = {{800, 600}, {1280, 720}, {1920, 1080}};
    const float rolls[] = {-40, -30, -20, -12, -4, 0, 4, 12, 20, 30, 40};  ///< (degrees)
    struct TURN {
        const char* what;
        pm::Matrix (*rotation)(float);
    };
    // In the truck's own axes: x its length, y up, z across.
    const TURN turns[] = {{"roll", pm::MatrixRotationX}, {"pitch", pm::MatrixRotationZ}, {"turn", pm::MatrixRotationY}};
    pm::Matrix upright;
    truck->GetWorldMatrix(&upright, true);
    const pm::Vec3 forward{upright._11, upright._12, upright._13}, at{upright._41, upright._42, upright._43};
    const pm::Quat level = pm::QuatRotationMatrix(upright);
    CAMERA camera;
    // The drive camera's place: behind and above the truck, looking past it.
    camera.LookAt(at - forward * 7.0f + pm::Vec3(0, 3, 0), at + pm::Vec3(0, 1, 0), {0, 1, 0});
    holder->m_Links.m_Camera = &camera;
    struct PANEL {
        MODEL_UI* model;
        float width, height;  ///< (m)
        float pixelsWide, pixelsHigh;
    };
    const PANEL panels[2] = {
        {holder->GetStatusDisplay(), STATUS_FACE_WIDTH, STATUS_FACE_HEIGHT, MODEL_TRUCK_STATUS::kWidth,
         MODEL_TRUCK_STATUS::kHeight},
        {holder->GetTimeControl(), TIME_FACE_SIZE, TIME_FACE_SIZE, MODEL_TIME_CONTROL::kSize, MODEL_TIME_CONTROL::kSize},
    };
    for (const char* language : {"en", "de"}) {
        SetLanguage(language);
        for (const SIZE& size : sizes) {
            camera.SetPerspective(0.7853982f, size.width / size.height, 0.1f, 512.0f);
            // A face pixel where the screen shows it, in pixels.
            auto onScreen = [&](const PANEL& p, float px, float py) {
                const pm::Vec3 local{(px / p.pixelsWide - 0.5f) * p.width, (0.5f - py / p.pixelsHigh) * p.height, 0};
                const pm::Vec3 world = pm::Vec3TransformCoord(local, p.model->GetRootWorldMatrix());
                const pm::Vec3 ndc = pm::Vec3TransformCoord(world, camera.GetViewProjection());
                return pm::Vec2{(ndc.x + 1) * 0.5f * size.width, (1 - ndc.y) * 0.5f * size.height};
            };
            for (const TURN& turn : turns)
            for (const float roll : rolls) {
                SCOPED_TRACE(testing::Message() << language << " " << size.width << "x" << size.height << " " << turn.what
                                                << " " << roll);
                // Turned just now: the lagging orientation is still level.
                truck->MoveTo(pm::MatrixMultiply(turn.rotation(roll * 3.14159265f / 180), upright));
                for (const PANEL& p : panels) {
                    p.model->m_LaggingOrientation = level;
                    p.model->Process(1.0f / 60.0f);
                    const std::vector<FACE_AREA> areas = p.model->FaceAreas();
                    ASSERT_GE(areas.size(), 5u);
                    for (const FACE_AREA& a : areas) {
                        const pg::Rect& r = a.m_Rect;
                        for (const pm::Vec2& corner : {pm::Vec2(float(r.left), float(r.top)), pm::Vec2(float(r.right), float(r.top)),
                                                       pm::Vec2(float(r.left), float(r.bottom)), pm::Vec2(float(r.right), float(r.bottom))}) {
                            const pm::Vec2 s = onScreen(p, corner.x, corner.y);
                            EXPECT_TRUE(s.x >= 0 && s.x <= size.width && s.y >= 0 && s.y <= size.height)
                                << "area " << a.m_Kind << " of the " << (p.model == panels[0].model ? "status display" : "clock")
                                << " at (" << s.x << ", " << s.y << ")";
                        }
                    }
                    // How far the face's top edge leans on the screen.
                    const pm::Vec2 a = onScreen(p, 0, 0), b = onScreen(p, p.pixelsWide, 0);
                    const float lean = std::fabs(std::atan2(b.y - a.y, b.x - a.x)) * 180 / 3.14159265f;
                    if (turn.rotation != pm::MatrixRotationX) continue;
                    if (std::fabs(roll) <= 4) {
                        EXPECT_NEAR(lean, 0.95f * std::fabs(roll), 0.5f) << "a small roll swings it whole";
                    } else {
                        EXPECT_GT(lean, 4.0f) << "it stopped swinging";
                    }
                }
            }
        }
    }
}

// The panels as a player sees them: drawn by the renderer at 1280 x 720 with
// the game's camera, the day's light on them from "media.xml" and the sky
// they reflect.
class PanelsOnScreen : public PanelFaces {
protected:
    uint32_t ViewWidth() const override { return 1280; }
    uint32_t ViewHeight() const override { return 720; }

    // Relative luminance of a read-back pixel.
    static float Luminance(uint32_t p) {
        auto linear = [](uint32_t byte) {
            const float c = float(byte & 0xFF) / 255.0f;
            return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
        };
        return 0.2126f * linear(p >> 16) + 0.7152f * linear(p >> 8) + 0.0722f * linear(p);
    }
    struct READING {
        float text = 0, back = 0;
        int glyphHeight = 0;      // the first line's inked rows
        int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;  // the whole face on screen
        float Contrast() const { return (text + 0.05f) / (back + 0.05f); }
    };
    // The screen pixels of the lower left traced back to a panel's face: how
    // the text in the face rectangle (right and bottom outside) stands out,
    // the brightest 3 % (the letters' cores) over the median (what lies
    // behind them), and where the face lies on screen.
    READING Read(const std::vector<uint32_t>& shot, const MODEL_UI* panel, const MESH_CONTAINER* face, int width,
                 int height, const pg::Rect& text) const {
        READING r;
        const pm::Matrix world = panel->GetRootWorldMatrix();
        std::vector<float> lum;
        std::vector<int> rowOf;
        const uint32_t kScreenWidth = ViewWidth(), kScreenHeight = ViewHeight();
        for (uint32_t y = kScreenHeight / 4; y < kScreenHeight; ++y)
            for (uint32_t x = 0; x < kScreenWidth / 2; ++x) {
                pm::Vec3 origin, direction;
                ScreenPointToRay(camera.GetInverseView(), camera.m_Projection, {float(x) + 0.5f, float(y) + 0.5f},
                                 kScreenWidth, kScreenHeight, origin, direction);
                int fx = 0, fy = 0;
                if (!PickPanelPixel(world, face, origin, direction, width, height, &fx, &fy)) continue;
                r.left = std::min(r.left, int(x));
                r.right = std::max(r.right, int(x));
                r.top = std::min(r.top, int(y));
                r.bottom = std::max(r.bottom, int(y));
                if (fx >= text.left && fx < text.right && fy >= text.top && fy < text.bottom) {
                    lum.push_back(Luminance(shot[size_t(y) * kScreenWidth + x]));
                    rowOf.push_back(int(y));
                }
            }
        if (lum.size() < 1000) return r;
        std::vector<float> sorted = lum;
        std::sort(sorted.begin(), sorted.end());
        r.back = sorted[sorted.size() / 2];
        r.text = sorted[sorted.size() * 97 / 100];
        // The first run of rows with ink (above the middle of the two) from the top.
        const float ink = (r.text + r.back) / 2;
        std::vector<int> rows;
        for (size_t i = 0; i < lum.size(); ++i)
            if (lum[i] > ink) rows.push_back(rowOf[i]);
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        size_t end = rows.empty() ? 0 : 1;
        while (end < rows.size() && rows[end] == rows[end - 1] + 1) ++end;
        if (end) r.glyphHeight = rows[end - 1] - rows[0] + 1;
        return r;
    }

    void ReadsAtNoonAndAtNight();

    CAMERA camera;
};

// The panels' text at noon and at night on a screen of the fixture's size.
void PanelsOnScreen::ReadsAtNoonAndAtNight() {
    const uint32_t kScreenWidth = ViewWidth(), kScreenHeight = ViewHeight();
    papp::BackBufferDesc desc;
    std::unique_ptr<RENDERER> drawing = StartRenderer(&desc);
    ASSERT_NE(drawing, nullptr);
    RENDERER& renderer = *drawing;
    std::unique_ptr<pugi::xml_document> media(LoadXmlWithTemplates("media.xml", true));
    ASSERT_NE(media, nullptr);
    SCENE scene;
    // The sky the game gives the panels to reflect.
    scene.m_ReflectionTexture = resources->GetTexture("env/refl__d_cube.tga", TEXTURE_KIND_CUBE);
    ASSERT_NE(scene.m_ReflectionTexture, nullptr);
    renderer.m_SecondScene = &scene;
    camera.LookAt({6, 3, -7}, {0, 1, 0}, {0, 1, 0});
    // The drive camera's lens.
    camera.SetPerspective(0.7853982f, float(kScreenWidth) / float(kScreenHeight), 0.1f, 512.0f);
    float hour = 12;
    const char* part = "globals_time_day";
    holder->m_Links.m_Scene = &scene;
    holder->m_Links.m_Camera = &camera;
    holder->m_Links.m_GetHour = [&] { return hour; };
    holder->m_Links.m_DayTimeTextKey = [&] { return part; };
    // The demo level's choice of two trucks: the status display names them.
    holder->m_Links.m_TruckChoice = [] { return true; };
    holder->Show(true, true);
    holder->Show(false, false);
    MODEL_TRUCK_STATUS* status = holder->GetStatusDisplay();
    MODEL_TIME_CONTROL* clock = holder->GetTimeControl();
    status->OnResetDevice(dev, desc);
    clock->OnResetDevice(dev, desc);
    truck->m_GearboxMode = VEHICLE_CONSTRAINT::GEARBOX_AUTO;
    truck->m_CurrentGear = 1;

    // The panels under the hour's light from "media.xml": the status
    // display's four lines, left of the mode buttons; the time control's time
    // and part of the day, above the dial.
    struct HOUR {
        float hour;
        const char* state;
        const char* part;
        bool night;
    };
    const HOUR hours[] = {{12, "Day", "globals_time_day", false}, {23, "Night", "globals_time_night", true}};
    READING lines[2], time[2];
    // The frame's depth of view as the game has it, which the night's look reads.
    const bool intz = g_IntzDepthTexture;
    g_IntzDepthTexture = true;
    renderer.OnLostDevice();
    ASSERT_EQ(renderer.OnResetDevice(dev, desc), 0);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(hours[i].state);
        DAY_TIME_STATE light;
        light.Load(media->first_child().child("DayTimeStates").child(hours[i].state));
        ASSERT_GT(light.uiAmbient.cMidY.x, 0.1f);
        scene.m_AmbientLight = &light.uiAmbient;
        hour = hours[i].hour;
        part = hours[i].part;
        g_NightLightingDefine.definition = hours[i].night ? "1" : nullptr;
        // The night's grain and vignette over the frame, as the game gives them.
        bool evening = false;
        ApplyNightLook(renderer, ComputeDayNightFactor(hour, &evening), light, light, 0.0f);
        std::vector<uint32_t> shot;
        for (const char* language : {"de", "en"}) {
            SCOPED_TRACE(language);
            SetLanguage(language);
            scene.Process(1.0f / 60.0f);
            renderer.Render(&camera, 1.0f / 60.0f);
            shot = qmtest::ReadBackBuffer(dev);
            // Each text of the panels on its own, where the face draws it: at
            // least 4.5 to 1 against what lies behind it, however deep in the
            // corner of the view it stands.
            const std::pair<CABIN_PANEL, const MODEL_UI*> panels[2] = {{CABIN_PANEL_STATUS, status},
                                                                       {CABIN_PANEL_TIME, clock}};
            int measured = 0;
            for (const auto& [which, panel] : panels)
                for (const FACE_AREA& area : panel->FaceAreas()) {
                    const bool text = area.m_Kind <= FACE_STATUS_TRUCK_NAMES || area.m_Kind == FACE_STATUS_RESCUE ||
                                      area.m_Kind == FACE_STATUS_HELP || area.m_Kind == FACE_TIME_TEXT ||
                                      area.m_Kind == FACE_TIME_PART;
                    if (!text) continue;
                    pm::Vec2 from, to;
                    ASSERT_TRUE(PanelFaceOnScreen(which, {float(area.m_Rect.left - 2), float(area.m_Rect.top - 1)}, camera, &from));
                    ASSERT_TRUE(PanelFaceOnScreen(which, {float(area.m_Rect.right + 2), float(area.m_Rect.bottom + 1)}, camera, &to));
                    const double contrast = qmtest::TextContrast(
                        shot, int(kScreenWidth), int(kScreenHeight), int(from.x * float(kScreenWidth)),
                        int(from.y * float(kScreenHeight)), int(std::ceil(to.x * float(kScreenWidth))),
                        int(std::ceil(to.y * float(kScreenHeight))));
                    EXPECT_GE(contrast, 4.5) << "text " << int(area.m_Kind) << " of " << (which == CABIN_PANEL_STATUS ? "the status display" : "the time control");
                    ++measured;
                }
            EXPECT_EQ(measured, 9) << "the four lines, the truck names, rescue, help, the time and the part of the day";
        }
        g_NightLightingDefine.definition = nullptr;
        scene.m_AmbientLight = nullptr;
        lines[i] = Read(shot, status, status->m_FaceContainer, 256, 128, pg::Rect{2, 0, 118, 78});
        time[i] = Read(shot, clock, clock->m_FaceContainer, 256, 256, pg::Rect{2, 0, 170, 70});
        for (const READING* r : {&lines[i], &time[i]}) {
            const bool isLines = r == &lines[i];
            EXPECT_GT(r->Contrast(), isLines ? 7.0f : 4.5f) << "text " << r->text << " over " << r->back;
            // 9 and 14 rows at 720 rows, as many less as the panels are smaller on a smaller screen.
            EXPECT_GE(r->glyphHeight, int((isLines ? 9 : 14) * kScreenHeight / 720))
                << "face " << r->right - r->left + 1 << " x " << r->bottom - r->top + 1;
            // Inside the view, clear of its edges.
            EXPECT_GT(r->left, 0);
            EXPECT_LT(r->bottom, int(kScreenHeight) - 1);
        }
        // The two panels do not overlap: the clock stands above the status display.
        EXPECT_LT(time[i].bottom, lines[i].top);
        // The status display's four lines read as the help's text does, at
        // least 4.5 to 1 against what lies behind them, by the shared measure.
        pm::Vec2 from, to;
        ASSERT_TRUE(PanelFaceOnScreen(CABIN_PANEL_STATUS, {2, 0}, camera, &from));
        ASSERT_TRUE(PanelFaceOnScreen(CABIN_PANEL_STATUS, {118, 78}, camera, &to));
        const double contrast =
            qmtest::TextContrast(shot, int(kScreenWidth), int(kScreenHeight), int(from.x * float(kScreenWidth)),
                                 int(from.y * float(kScreenHeight)), int(to.x * float(kScreenWidth)),
                                 int(to.y * float(kScreenHeight)));
        EXPECT_GE(contrast, 4.5) << "the status display's lines";
        // Their letters are lit as the clock's are: a coverage taken squared
        // as the face's alpha left the thin strokes at two thirds of it.
        EXPECT_GE(lines[i].text, 0.75f * time[i].text)
            << "status text " << lines[i].text << ", time text " << time[i].text;
    }
    renderer.m_SecondScene = nullptr;
    renderer.SetGradingTextures(nullptr, nullptr, 0.0f);
    g_IntzDepthTexture = intz;
    g_DefaultMaterialEffectName = "Model";
    // The panels are lit displays: at 23:00 their text stands out at least as at noon.
    EXPECT_GE(lines[1].Contrast(), lines[0].Contrast()) << "status text " << lines[1].text << " over " << lines[1].back;
    EXPECT_GE(time[1].Contrast(), time[0].Contrast()) << "time text " << time[1].text << " over " << time[1].back;
}

TEST_F(PanelsOnScreen, TheirTextReadsAt1280x720AtNoonAndAtNight) { ReadsAtNoonAndAtNight(); }

class PanelsOnSmallScreen : public PanelsOnScreen {
protected:
    uint32_t ViewWidth() const override { return 800; }
    uint32_t ViewHeight() const override { return 600; }
};

TEST_F(PanelsOnSmallScreen, TheirTextReadsAt800x600AtNoonAndAtNight) { ReadsAtNoonAndAtNight(); }

}  // namespace
