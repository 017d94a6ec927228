// The drive GUI's timed messages as the player sees them stack, age and go,
// and the ground markers' pulse.
#include <gtest/gtest.h>

#include <memory>

#include "engine/files.h"
#include "engine/localisation.h"
#include "engine/safe_format.h"
#include "engine/resources.h"
#include "gui/drive_gui.h"
#include "gui/gui_system.h"
#include "platform/app/app.h"
#include "platform/font/font.h"
#include "platform/gfx/device.h"
#include "platform/vfs/vfs.h"
#include "render/camera.h"
#include "tests/gui/gui_fixture.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vfs_session.h"

namespace {

using namespace gravik;

class DriveMessages : public ::testing::Test {
protected:
    void SetUp() override {
        // The shipped string tables, for the panels' caption.
        ASSERT_TRUE(strings.MountRunFolder(stringsDir.Path() / "write"));
        SetLanguage("en");
        LoadLanguages();
        gui = std::make_unique<GUI_SYSTEM>();
        papp::BackBufferDesc desc;
        desc.Width = 800;
        desc.Height = 600;
        gui->OnResetDevice(nullptr, desc);
        drive = std::make_unique<DRIVE_GUI>();
    }
    void TearDown() override {
        drive.reset();
        gui.reset();
        SetLanguage("en");
        ClearCurrentLanguage();
        ClearLanguageList();
    }
    static int Y(const DIALOG_DRIVE_MESSAGE* m) {
        POINT p;
        m->GetDialog()->GetLocation(p);
        return p.y;
    }
    qmtest::VfsSession strings;
    qmtest::TempDir stringsDir;
    std::unique_ptr<GUI_SYSTEM> gui;
    std::unique_ptr<DRIVE_GUI> drive;
};

TEST_F(DriveMessages, PanelsStackFromTheTopWithTwoPixelGapsInsideTheRightEdge) {
    DIALOG_DRIVE_MESSAGE* a = drive->AddMessage("first", 200, 50, 10);
    DIALOG_DRIVE_MESSAGE* b = drive->AddMessage("second", 300, 60, 10);
    DIALOG_DRIVE_MESSAGE* c = drive->AddMessage("third", 250, 70, DIALOG_DRIVE_MESSAGE::PERMANENT);
    drive->UpdateMessages(0.1f);
    EXPECT_EQ(Y(a), 5);
    EXPECT_EQ(Y(b), 57);
    EXPECT_EQ(Y(c), 119);
    // The right edge 5 pixels inside the screen.
    for (const DIALOG_DRIVE_MESSAGE* m : {a, b, c}) {
        POINT p;
        m->GetDialog()->GetLocation(p);
        EXPECT_EQ(p.x + m->GetDialog()->GetWidth(), 800 - 5);
    }
    EXPECT_STREQ(a->GetDialog()->GetCaptionText().GetText(), L"Message");
    EXPECT_STREQ(static_cast<const UI_STATIC*>(a->GetDialog()->GetControl(1))->GetTextString(), L"first");
    EXPECT_EQ(gui->GetDialogs().size(), 3u);
    // The caption follows the language; the game's own text stays as it was given.
    SetLanguage("de");
    EXPECT_STREQ(c->GetDialog()->GetCaptionText().GetText(), L"Nachricht");
    EXPECT_STREQ(static_cast<const UI_STATIC*>(a->GetDialog()->GetControl(1))->GetTextString(), L"first");
}

TEST_F(DriveMessages, ExpiredPanelsGoTheLastTakingTheirPlace) {
    DIALOG_DRIVE_MESSAGE* a = drive->AddMessage("a", 100, 50, 1.0f);
    DIALOG_DRIVE_MESSAGE* b = drive->AddMessage("b", 100, 60, 5.0f);
    DIALOG_DRIVE_MESSAGE* c = drive->AddMessage("c", 100, 70, DIALOG_DRIVE_MESSAGE::PERMANENT);
    drive->UpdateMessages(0.6f);
    drive->UpdateMessages(0.6f);  // a's life falls below 0 here but it is still shown this frame
    ASSERT_EQ(drive->GetMessages().size(), 3u);
    EXPECT_LT(a->m_Life, 0.0f);
    drive->UpdateMessages(0.1f);
    ASSERT_EQ(drive->GetMessages().size(), 2u);
    EXPECT_EQ(drive->GetMessages()[0], c);
    EXPECT_EQ(drive->GetMessages()[1], b);
    EXPECT_EQ(Y(c), 5);
    EXPECT_EQ(Y(b), 77);
    EXPECT_EQ(c->m_Life, DIALOG_DRIVE_MESSAGE::PERMANENT);
    EXPECT_EQ(gui->GetDialogs().size(), 2u);
    // A life set to 0 goes at the next update; a panel not in the list is left alone.
    drive->SetMessageLife(b, 0);
    drive->SetMessageLife(nullptr, 0);
    drive->UpdateMessages(0.1f);
    ASSERT_EQ(drive->GetMessages().size(), 1u);
    EXPECT_EQ(drive->GetMessages()[0], c);
}

TEST_F(DriveMessages, HidingAndShowingActsOnlyOnAChange) {
    DIALOG_DRIVE_MESSAGE* a = drive->AddMessage("a", 100, 50, 10);
    drive->SetDialogsVisible(false);
    EXPECT_FALSE(a->GetDialog()->GetVisible());
    DIALOG_DRIVE_MESSAGE* b = drive->AddMessage("b", 100, 50, 10);
    EXPECT_FALSE(b->GetDialog()->GetVisible());
    // Other code showed a panel: the same value again does nothing.
    a->GetDialog()->SetVisible(true);
    drive->SetDialogsVisible(false);
    EXPECT_TRUE(a->GetDialog()->GetVisible());
    drive->SetDialogsVisible(true);
    EXPECT_TRUE(b->GetDialog()->GetVisible());
}

TEST(DriveMarkers, TheDiscPulsesEveryFourSeconds) {
    struct Case {
        float time, radius;
        int grey;
    } const cases[] = {{0, 6, 127}, {1, 6.625f, 167}, {2, 8, 255}, {3, 6.625f, 167}, {4, 6, 127}, {6, 8, 255}};
    for (const Case& c : cases) {
        const MARKER_PULSE p = MarkerPulse(c.time);
        EXPECT_NEAR(p.radius, c.radius, 1e-4f) << c.time;
        EXPECT_EQ(int(p.grey), c.grey) << c.time;
    }
}

TEST(DriveMarkers, MarkersAreAddressedByIndexAndEmptyOnesAreKnown) {
    DRIVE_GUI drive;
    DRIVE_GUI_MARKER m;
    EXPECT_TRUE(m.IsEmpty());
    m.m_World = pm::MatrixTranslation(1, 2, 3);
    const uint16_t index = drive.AddMarker(m);
    EXPECT_FALSE(drive.GetMarkers()[index].IsEmpty());
    drive.SetMarkerBandColour(index, 0xFF00FF00);
    drive.SetMarkerBandColour(DRIVE_GUI::NO_MARKER, 0xFFFF0000);
    EXPECT_EQ(drive.GetMarkers()[index].m_BandColour, 0xFF00FF00u);
    drive.UpdateMessages(0.25f);
    drive.UpdateMessages(0.5f);
    EXPECT_FLOAT_EQ(drive.GetTotalTime(), 0.75f);
}

// Markers drawn on the real GL layer with the game's effect, seen from above.
class MarkerDrawing : public guitest::TargetSuite {
protected:
    static void SetUpTestSuite() { CreateContext(64, 64); }
    void SetUp() override {
        TargetSuite::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(session.ok());
        unscramble = g_UnscrambleDataFiles;
        g_UnscrambleDataFiles = true;
        ASSERT_TRUE(vfs::Mount(QM_RUN_DIR "/Shaders.zip", nullptr, true));
        qmtest::LogCapture quiet;
        resources = new RESOURCES(dev);
        Target(64, 64);
        camera.LookAt({0, 20, 0}, {0, 0, 0}, {0, 0, 1});
        camera.SetPerspective(0.8f, 1.0f, 1.0f, 100.0f);
    }
    void TearDown() override {
        delete resources;
        g_UnscrambleDataFiles = unscramble;
        TargetSuite::TearDown();
    }
    std::vector<uint32_t> Draw(DRIVE_GUI& drive) {
        dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0xFF000000, 1, 0);
        drive.Render(camera.m_View, camera.m_Projection);
        return Pixels();
    }
    qmtest::VfsSession session;
    RESOURCES* resources = nullptr;
    CAMERA camera;
    bool unscramble = false;
};

TEST_F(MarkerDrawing, TheDiscIsAddedInItsColourAndGrowsWithThePulse) {
    DRIVE_GUI drive;
    DRIVE_GUI_MARKER marker;
    marker.m_World = pm::MatrixIdentity();
    marker.m_DiscColour = 0xFF804020;
    drive.AddMarker(marker);
    drive.AddMarker(DRIVE_GUI_MARKER());  // empty: never drawn
    const pg::RenderState states[] = {pg::RS_ALPHABLENDENABLE, pg::RS_SRCBLEND, pg::RS_DESTBLEND, pg::RS_ZWRITEENABLE,
                                      pg::RS_CULLMODE};
    uint32_t before[5], after[5];
    for (int i = 0; i < 5; ++i) dev->GetRenderState(states[i], &before[i]);
    std::vector<uint32_t> rest;
    {
        qmtest::LogCapture quiet;  // the effect's first load
        rest = Draw(drive);
    }
    for (int i = 0; i < 5; ++i) {
        dev->GetRenderState(states[i], &after[i]);
        EXPECT_EQ(after[i], before[i]) << "state " << states[i];
    }
    // At rest the disc is half grey (127) times its colour, radius 6: about 23 pixels here.
    const uint32_t centre = At(rest, 32, 32);
    EXPECT_NEAR(guitest::Channel(centre, 16), 0x80 * 127 / 255, 2);
    EXPECT_NEAR(guitest::Channel(centre, 8), 0x40 * 127 / 255, 2);
    EXPECT_NEAR(guitest::Channel(centre, 0), 0x20 * 127 / 255, 2);
    EXPECT_EQ(At(rest, 32 + 26, 32) & 0xFFFFFF, 0u);
    // Two seconds on: radius 8 and full brightness.
    drive.UpdateMessages(2.0f);
    const std::vector<uint32_t> top = Draw(drive);
    EXPECT_NEAR(guitest::Channel(At(top, 32, 32), 16), 0x80, 2);
    EXPECT_NE(At(top, 32 + 26, 32) & 0xFFFFFF, 0u);
    // A band adds its ring over the disc; removing its colour takes it away again.
    drive.SetMarkerBandColour(0, 0xFF00FF00);
    const std::vector<uint32_t> banded = Draw(drive);
    int brighter = 0;
    for (size_t i = 0; i < banded.size(); ++i) brighter += guitest::Channel(banded[i], 8) > guitest::Channel(top[i], 8);
    EXPECT_GT(brighter, 50);
    drive.SetMarkerBandColour(0, 0);
    EXPECT_EQ(Draw(drive), top);
}

// The drive screen's notice (the start lock's countdown, the pause) drawn on
// the real GL layer with the game's fonts and string tables: on every screen
// and in either language it stands whole on the screen, centred a tenth of
// the height down, below a message panel at the top right where it would
// meet it, in white letters on its dark box; nothing else is drawn.
class NoticeDrawing : public guitest::TargetSuite {
protected:
    static void SetUpTestSuite() { CreateContext(64, 64); }
    void SetUp() override {
        TargetSuite::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        unscramble = g_UnscrambleDataFiles;
        g_UnscrambleDataFiles = true;
        ASSERT_TRUE(session.MountRunFolder(dir.Path() / "write"));
        qmtest::LogCapture quiet;
        resources = new RESOURCES(dev);
        gui = std::make_unique<GUI_SYSTEM>();
        ASSERT_EQ(SetGuiFonts(*gui->GetResources()), 0);
        ASSERT_EQ(gui->OnCreateDevice(dev), 0);
        LoadLanguages();
    }
    void TearDown() override {
        if (gui) gui->OnDestroyDevice();
        gui.reset();
        delete resources;
        SetLanguage("en");
        ClearCurrentLanguage();
        ClearLanguageList();
        g_UnscrambleDataFiles = unscramble;
        TargetSuite::TearDown();
    }
    qmtest::VfsSession session;
    qmtest::TempDir dir;
    RESOURCES* resources = nullptr;
    std::unique_ptr<GUI_SYSTEM> gui;
    bool unscramble = false;
};

TEST_F(NoticeDrawing, TheNoticeStandsWholeNearTheTopOfEveryScreenBelowTheMessagesInWhiteOnDark) {
    struct SIZE {
        int width, height;
    };
    for (const SIZE size : {SIZE{800, 600}, SIZE{1280, 720}, SIZE{1920, 1080}})
        for (const char* language : {"en", "de"})
            for (const bool paused : {false, true}) {
                SetLanguage(language);
                const std::wstring text = paused ? std::wstring(GetString("ui_drive_paused"))
                                                 : GetFormattedString("ui_drive_start_lock", {4});
                SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " " << language << " "
                                                << (paused ? "paused" : "start lock"));
                papp::BackBufferDesc desc;
                desc.Width = uint32_t(size.width);
                desc.Height = uint32_t(size.height);
                ASSERT_EQ(gui->OnResetDevice(dev, desc), 0);
                DRIVE_GUI drive;
                // The gear keys' explanation, as wide as the game makes it, and a second one under it.
                drive.AddMessage("ui_message", 320, 64, DIALOG_DRIVE_MESSAGE::PERMANENT);
                drive.AddMessage("ui_message", 320, 64, DIALOG_DRIVE_MESSAGE::PERMANENT);
                drive.UpdateMessages(0.1f);
                drive.SetNotice(text);
                if (rt) rt->Release();
                if (target) target->Release();
                Target(uint32_t(size.width), uint32_t(size.height));
                ASSERT_EQ(dev->BeginScene(), pg::kOk);
                drive.RenderNotice();
                dev->EndScene();
                const std::vector<uint32_t> shot = Pixels();

                pfont::Font* font = gui->GetResources()->GetFontNode(8)->pFont.get();
                ASSERT_NE(font, nullptr);
                const pg::Rect box = DriveNoticeBox(*font, text, size.width, size.height, drive.MessageBoxes());
                EXPECT_GE(box.left, 16);
                EXPECT_LE(box.right, size.width - 16);
                EXPECT_NEAR((box.left + box.right) / 2, size.width / 2, 1);
                EXPECT_GE(box.top, size.height / 10);
                EXPECT_LT(box.bottom, size.height / 2) << "the notice stands in the upper half of the screen";
                for (const pg::Rect& m : drive.MessageBoxes())
                    EXPECT_TRUE(box.right <= m.left || box.left >= m.right || box.top >= m.bottom || box.bottom <= m.top)
                        << "over a message at (" << m.left << ", " << m.top << ")";
                // Drawn there and nowhere else: the box dark, its letters white.
                int outside = 0, letters = 0, dark = 0;
                for (int y = 0; y < size.height; ++y)
                    for (int x = 0; x < size.width; ++x) {
                        const uint32_t p = At(shot, x, y);
                        const bool in = x >= box.left && x < box.right && y >= box.top && y < box.bottom;
                        if (!in) {
                            outside += p != 0xFF000000u;
                        } else if (guitest::Channel(p, 8) > 0xE0) {
                            ++letters;
                        } else if (guitest::Channel(p, 8) >= 0x18 && guitest::Channel(p, 8) <= 0x1E) {
                            ++dark;
                        }
                    }
                EXPECT_EQ(outside, 0);
                EXPECT_GT(letters, 40 * int(text.size()) / 10) << "too few white letter pixels";
                EXPECT_GT(dark, (box.right - box.left) * (box.bottom - box.top) / 2) << "the box is not dark";
            }
}

// On a first launch the start lock's notice meets the help: at 800x600 its
// key list stands at the top right, the clock's and the drives' callouts below
// it, further callouts lower down. The notice goes down past each box in its
// way, no further than the first gap that holds it; where the boxes leave it
// no room below them on the screen (a column of them down the middle, as
// German callouts can stand), it stands just above them, and where there is
// no room above either, at its own place over them: always whole on the screen.
TEST_F(NoticeDrawing, TheNoticeStandsInTheFirstGapBelowTheHelpsBoxesElseAboveThemAlwaysOnTheScreen) {
    const int kNone = -1;
    const struct {
        const char* name;
        const char* language;
        std::vector<pg::Rect> help;
        int top;     // where the notice's box stands
        int bottom;  // or, with top kNone, where it ends
        bool clear;
    } cases[] = {
        {"a gap below the all-wheel drive's callout",
         "en",
         {{284, 299, 428, 323}, {461, 37, 728, 140}, {104, 155, 432, 203}, {258, 212, 403, 236}, {238, 405, 548, 465}},
         236 + 6,
         0,
         true},
        {"a column of boxes down the middle",
         "de",
         {{101, 86, 435, 137},
          {354, 367, 518, 399},
          {348, 184, 481, 216},
          {375, 143, 723, 175},
          {460, 403, 798, 435},
          {251, 481, 591, 570},
          {477, 240, 798, 348}},
         kNone,
         86 - 6,
         true},
        {"no room anywhere", "de", {{0, 30, 800, 590}}, 60, 0, false},
    };
    papp::BackBufferDesc desc;
    desc.Width = 800;
    desc.Height = 600;
    ASSERT_EQ(gui->OnResetDevice(dev, desc), 0);
    pfont::Font* font = gui->GetResources()->GetFontNode(8)->pFont.get();
    ASSERT_NE(font, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetLanguage(c.language);
        const std::wstring text = GetFormattedString("ui_drive_start_lock", {2});
        const pg::Rect box = DriveNoticeBox(*font, text, 800, 600, c.help);
        EXPECT_GE(box.top, 0);
        EXPECT_LE(box.bottom, 600) << "the notice runs off the screen's bottom";
        if (c.top != kNone) {
            EXPECT_EQ(box.top, c.top);
        } else {
            EXPECT_EQ(box.bottom, c.bottom);
        }
        if (!c.clear) continue;
        for (const pg::Rect& m : c.help)
            EXPECT_TRUE(box.right <= m.left || box.left >= m.right || box.top >= m.bottom || box.bottom <= m.top)
                << "over a help box at (" << m.left << ", " << m.top << ")";
    }
}

}  // namespace
