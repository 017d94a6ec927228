// The settings page as the player uses it: hints and calibration pictures
// under the mouse, the sound heard at once while the slider moves, the
// questions before throwing changes away or switching terrain deformation
// off, the presets, and a preview that never outlives the page.
#include "gui/dialog_settings.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "engine/gravik.h"
#include "engine/localisation.h"
#include "engine/sound.h"
#include "game/quagmor.h"
#include "gui/dialog_main_menu.h"
#include "render/renderer.h"
#include "tests/gui/front_end_fixture.h"

namespace {

using namespace gravik;
using S = DIALOG_SETTINGS;

// Counts the closes the page reports. It is global because the page takes a plain function and a
// context pointer, which is null here; SetUp sets it back to zero for each test.
int Closed = 0;
void CountClose(void*) { ++Closed; }

// The settings live in the renderer, the sound system and global flags, which outlast a test. The
// fixture therefore records them before the test and puts them back afterwards.
class SettingsPage : public guitest::FrontEnd {
protected:
    void SetUp() override {
        FrontEnd::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        savedSupport = g_VFetchSupported;
        // Forced on so that the terrain deformation test does not depend on what the machine
        // supports.
        g_VFetchSupported = true;
        stored = USER_SETTINGS::ReadCurrent();
        Closed = 0;
    }
    void TearDown() override {
        // The pages go before the record is applied: a page that goes puts back its own stored
        // settings, which may be values a test chose, and would overwrite what the next line
        // restores.
        page.reset();
        menu.reset();
        USER_SETTINGS::Apply(stored, false);
        g_VFetchSupported = savedSupport;
        FrontEnd::TearDown();
    }
    void Open() {
        page = std::make_unique<DIALOG_SETTINGS>(&CountClose, nullptr);
        page->SetAnchorX(0, 1, 170.0f);
        page->SetAnchorY(0, 1, 20.0f);
    }
    UI_DIALOG* D() { return page->GetDialog(); }
    // The screen point in the middle of a control of the page.
    POINT Centre(int id) {
        UI_CONTROL* c = D()->GetControl(id);
        POINT at;
        D()->GetLocation(at);
        // Control positions count from below the caption, so its height is added to y only. A page
        // at y 20 with a caption of 20 and a control at y 100, 24 high, gives 20 + 20 + 100 + 12 =
        // 152.
        return {at.x + c->m_x + c->m_width / 2, at.y + D()->GetCaptionHeight() + c->m_y + c->m_height / 2};
    }
    void Hover(int id) {
        const POINT p = Centre(id);
        MoveTo(p.x, p.y);
    }
    float Volume() { return SOUND_SYSTEM::GetInstance()->GetMasterVolume(); }
    const wchar_t* HintText(int id) { return D()->GetStatic(id)->GetTextString(); }

    std::unique_ptr<DIALOG_SETTINGS> page;
    std::unique_ptr<DIALOG_MAIN_MENU> menu;
    USER_SETTINGS stored;
    bool savedSupport = true;
};

TEST_F(SettingsPage, StartsFromTheRunningSystems) {
    SOUND_SYSTEM::GetInstance()->SetMasterVolume(0.7f);
    RENDERER::GetInstance()->m_Brightness = 0.15f;
    RENDERER::GetInstance()->m_FxaaEnabled = false;
    RENDERER::GetInstance()->m_MaxAnisotropy = 8;
    Open();
    EXPECT_EQ(D()->GetSlider(S::SLIDER_SOUND)->GetValue(), 70);
    EXPECT_EQ(D()->GetSlider(S::SLIDER_BRIGHTNESS)->GetValue(), 75);
    EXPECT_EQ(D()->GetSlider(S::SLIDER_CONTRAST)->GetValue(), 50);
    EXPECT_FALSE(D()->GetCheckBox(S::CHECK_FXAA)->GetChecked());
    EXPECT_EQ(D()->GetComboBox(S::COMBO_ANISOTROPY)->GetSelectedIndex(), 3);
    // AsShown brings the running settings into the form the controls can show. Without it, a value
    // between two slider steps would look like a change made by the player.
    EXPECT_FALSE(SettingsDiffer(page->GetControls(), DIALOG_SETTINGS::AsShown(USER_SETTINGS::ReadCurrent())));
    Render();
    // Off the sliders' steps: an untouched page still closes without a question.
    page.reset();
    // Changed only after the first page is gone, as a page that goes can put its own stored values
    // back over these.
    RENDERER::GetInstance()->m_Brightness = 0.1234f;
    SOUND_SYSTEM::GetInstance()->SetMasterVolume(0.333f);
    Open();
    // The mouse move gives the page an occasion to preview. With no control touched, that must not
    // count as a change.
    Hover(S::SLIDER_SOUND);
    Click(*page, S::BUTTON_CANCEL);
    EXPECT_EQ(page->GetOpenMessageBox(), nullptr);
    EXPECT_EQ(Closed, 1);
    EXPECT_FLOAT_EQ(RENDERER::GetInstance()->m_Brightness, 0.1234f);
    // The exact value must survive, not the slider's nearest step, which would turn 0.333 into
    // 0.33.
    EXPECT_FLOAT_EQ(Volume(), 0.333f);
}

TEST_F(SettingsPage, TheMouseOverAControlShowsItsHintAndTheCalibrationPictures) {
    Open();
    Hover(S::SLIDER_BRIGHTNESS);
    EXPECT_TRUE(D()->GetImage(S::IMAGE_BRIGHTNESS)->visible);
    EXPECT_FALSE(D()->GetImage(S::IMAGE_CONTRAST)->visible);
    EXPECT_TRUE(D()->GetStatic(S::STATIC_CALIBRATION_HINT)->GetVisible());
    EXPECT_NE(D()->GetImage(S::IMAGE_BRIGHTNESS)->texture, nullptr);
    Render();
    Hover(S::SLIDER_CONTRAST);
    EXPECT_FALSE(D()->GetImage(S::IMAGE_BRIGHTNESS)->visible);
    EXPECT_TRUE(D()->GetImage(S::IMAGE_CONTRAST)->visible);
    Hover(S::CHECK_SSAO);
    EXPECT_FALSE(D()->GetImage(S::IMAGE_CONTRAST)->visible);
    EXPECT_FALSE(D()->GetStatic(S::STATIC_CALIBRATION_HINT)->GetVisible());
    EXPECT_STREQ(HintText(S::STATIC_HINT), GetString("ui_ssao_hint"));
    Hover(S::COMBO_PARTICLES);
    EXPECT_STREQ(HintText(S::STATIC_HINT), GetString("ui_particles_hint"));
    Hover(S::COMBO_PRESET);
    // The hint beside the presets describes the preset that is selected, here the low one, and not
    // the box itself.
    EXPECT_STREQ(HintText(S::STATIC_PRESET_HINT), GetString("ui_settings_low_hint"));
    Hover(S::BUTTON_APPLY);
    // A control without a hint clears both texts, so the hint of the control left before does not
    // linger.
    EXPECT_EQ(HintText(S::STATIC_HINT), nullptr);
    EXPECT_EQ(HintText(S::STATIC_PRESET_HINT), nullptr);
}

TEST_F(SettingsPage, TheRowsFollowTheSlidersWithoutAnEmptyBandAndTheCalibrationHintCoversNothing) {
    Open();
    // Top to bottom, what the page shows before the mouse comes: no gap taller than the rows' own.
    std::vector<std::pair<int, int>> spans;
    for (int i = 0; i < D()->GetControlCount(); ++i) {
        UI_CONTROL* c = D()->GetControlByIndex(i);
        if (c->GetVisible()) spans.push_back({c->m_y, c->m_y + c->m_height});
    }
    std::sort(spans.begin(), spans.end());
    // Starts at the end of the topmost control, so the space above it is not taken for a gap.
    int bottom = spans.front().second;
    for (const auto& [top, end] : spans) {
        // Controls side by side give a negative difference and pass.
        EXPECT_LE(top - bottom, 12) << "an empty band from y " << bottom << " to " << top;
        // Keeps the lowest end so far, because a tall control can reach below the ones after it.
        // For spans 0-100, 10-30 and 108-130 the last gap is 8; taking the previous end would make
        // it 78.
        bottom = std::max(bottom, end);
    }
    // Over the contrast slider the hint shows inside the page, over no control that has something to say.
    Hover(S::SLIDER_CONTRAST);
    UI_CONTROL* hint = D()->GetStatic(S::STATIC_CALIBRATION_HINT);
    ASSERT_TRUE(hint->GetVisible());
    EXPECT_GE(hint->m_x, 0);
    EXPECT_LE(hint->m_x + hint->m_width, D()->GetWidth());
    // The hint's y counts from below the caption, so the room it has is the page height less the
    // caption.
    EXPECT_LE(hint->m_y + hint->m_height, D()->GetHeight() - D()->GetCaptionHeight());
    for (int i = 0; i < D()->GetControlCount(); ++i) {
        UI_CONTROL* c = D()->GetControlByIndex(i);
        if (c == hint || !c->GetVisible()) continue;
        if (c->GetType() == UI_CONTROL_STATIC) {
            const wchar_t* text = static_cast<UI_STATIC*>(c)->GetTextString();
            // A static without text shows nothing that the hint could cover, so overlapping it is
            // allowed.
            if (!text || !*text) continue;
        }
        // Two rectangles are apart if one ends before the other begins on either axis. Touching
        // edges count as apart: a hint from x 10, 100 wide, clears a control at x 110.
        const bool apart = hint->m_x + hint->m_width <= c->m_x || c->m_x + c->m_width <= hint->m_x ||
                           hint->m_y + hint->m_height <= c->m_y || c->m_y + c->m_height <= hint->m_y;
        EXPECT_TRUE(apart) << "control " << c->GetID();
    }
}

TEST_F(SettingsPage, TheSoundSliderIsHeardAtOnceAndCancelAsksThenPutsItBack) {
    SOUND_SYSTEM::GetInstance()->SetMasterVolume(0.5f);
    Open();
    const POINT track = Centre(S::SLIDER_SOUND);
    ClickAt(track.x + 60, track.y);  // right of the thumb: five steps up
    EXPECT_FLOAT_EQ(Volume(), 0.55f);
    Click(*page, S::BUTTON_CANCEL);
    DIALOG_MESSAGEBOX* box = page->GetOpenMessageBox();
    ASSERT_NE(box, nullptr);
    // Asking does not yet undo anything: the previewed volume stays until the player says Yes.
    EXPECT_FLOAT_EQ(Volume(), 0.55f);
    Click(*box, 2);  // No: the page stays as it is
    EXPECT_EQ(Closed, 0);
    EXPECT_FLOAT_EQ(Volume(), 0.55f);
    Click(*page, S::BUTTON_CANCEL);
    Click(*page->GetOpenMessageBox(), 1);
    EXPECT_EQ(Closed, 1);
    EXPECT_FALSE(D()->GetVisible());
    EXPECT_FLOAT_EQ(Volume(), 0.5f);
    // The closed page is only hidden, not deleted, so its slider must go back along with the
    // volume, or the page would open again with the dropped value.
    EXPECT_EQ(D()->GetSlider(S::SLIDER_SOUND)->GetValue(), 50);
}

TEST_F(SettingsPage, ApplyKeepsThePreviewAndMakesItTheStoredRecord) {
    Open();
    Click(*page, S::CHECK_FXAA);
    Hover(S::CHECK_FXAA);
    // Compared with the opposite of the recorded value, so the test holds whether FXAA was on or
    // off at the start.
    EXPECT_EQ(RENDERER::GetInstance()->m_FxaaEnabled, !stored.m_FXAA);  // previewed
    Click(*page, S::BUTTON_APPLY);
    EXPECT_EQ(Closed, 1);
    EXPECT_EQ(RENDERER::GetInstance()->m_FxaaEnabled, !stored.m_FXAA);
    EXPECT_EQ(page->GetStored().m_FXAA, !stored.m_FXAA);
    page.reset();  // the stored record, not the starting one, is what stays
    EXPECT_EQ(RENDERER::GetInstance()->m_FxaaEnabled, !stored.m_FXAA);
}

TEST_F(SettingsPage, AnotherResolutionAloneInAWindowIsNoChangeToAskAbout) {
    // The list is static and shared by the tests, so it is emptied before and after use.
    DIALOG_SETTINGS::ResolutionList().clear();
    // Of the four modes two remain: 800 x 600 is too small to be offered, and 1024 x 768 is listed
    // once although it comes twice with different first numbers.
    DIALOG_SETTINGS::AddResolutions({{0, 1024, 768, 60}, {0, 800, 600, 60}, {1, 1024, 768, 60}, {0, 1280, 720, 60}});
    EXPECT_EQ(DIALOG_SETTINGS::ResolutionList(), (std::vector<std::pair<int, int>>{{1024, 768}, {1280, 720}}));
    Open();
    ASSERT_TRUE(D()->GetCheckBox(S::CHECK_WINDOWED)->GetChecked());
    ASSERT_EQ(D()->GetComboBox(S::COMBO_RESOLUTION)->GetNumItems(), 2);
    D()->GetComboBox(S::COMBO_RESOLUTION)->SetSelectedByIndex(1);
    Click(*page, S::BUTTON_CANCEL);
    EXPECT_EQ(page->GetOpenMessageBox(), nullptr);
    EXPECT_EQ(Closed, 1);
    DIALOG_SETTINGS::ResolutionList().clear();
}

// The size the game runs at joins the display's modes when they lack it (a
// window of 800 x 600, below the modes offered, or any size a window was
// given), once and among them by size, so the box can show it.
TEST_F(SettingsPage, TheSizeTheGameRunsAtJoinsTheModesOnceInItsPlace) {
    using List = std::vector<std::pair<int, int>>;
    DIALOG_SETTINGS::ResolutionList().clear();
    DIALOG_SETTINGS::AddResolutions({{0, 1920, 1080, 60}, {0, 1280, 1024, 60}, {0, 800, 600, 60}});
    // The cases build on each other, as the list is not emptied between them. The larger size
    // comes first, and for equal widths the larger height. The third case is already listed and
    // the last, 0 x 0, is no size, so neither changes the list.
    const struct {
        int width, height;
        List after;
    } cases[] = {
        {800, 600, {{1920, 1080}, {1280, 1024}, {800, 600}}},
        {1280, 720, {{1920, 1080}, {1280, 1024}, {1280, 720}, {800, 600}}},
        {1280, 1024, {{1920, 1080}, {1280, 1024}, {1280, 720}, {800, 600}}},
        {2560, 1440, {{2560, 1440}, {1920, 1080}, {1280, 1024}, {1280, 720}, {800, 600}}},
        {0, 0, {{2560, 1440}, {1920, 1080}, {1280, 1024}, {1280, 720}, {800, 600}}},
    };
    for (const auto& c : cases) {
        DIALOG_SETTINGS::AddRunningSize(c.width, c.height);
        EXPECT_EQ(DIALOG_SETTINGS::ResolutionList(), c.after) << c.width << " x " << c.height;
    }
    // The page shows it and leaves it chosen.
    Open();
    USER_SETTINGS s = page->GetControls();
    s.m_Width = 1280;
    s.m_Height = 720;
    page->SetControls(s);
    // Counted from 0, 1280 x 720 is the fourth entry of the list the last case left.
    EXPECT_EQ(D()->GetComboBox(S::COMBO_RESOLUTION)->GetSelectedIndex(), 3);
    EXPECT_EQ(page->GetControls().m_Width, 1280);
    EXPECT_EQ(page->GetControls().m_Height, 720);
    DIALOG_SETTINGS::ResolutionList().clear();
}

TEST_F(SettingsPage, TerrainDeformationOffAsksFirstAndOnAppliesAtOnce) {
    Open();
    ASSERT_TRUE(D()->GetCheckBox(S::CHECK_VFETCH)->GetChecked());
    Click(*page, S::CHECK_VFETCH);
    EXPECT_FALSE(g_NoVFetch);  // never previewed
    Click(*page, S::BUTTON_APPLY);
    ASSERT_NE(page->GetOpenMessageBox(), nullptr);
    Click(*page->GetOpenMessageBox(), 2);
    EXPECT_FALSE(g_NoVFetch);
    EXPECT_EQ(Closed, 0);
    Click(*page, S::BUTTON_APPLY);
    Click(*page->GetOpenMessageBox(), 1);
    EXPECT_TRUE(g_NoVFetch);
    EXPECT_EQ(Closed, 1);

    // The same page is shown again after its close. The box is now unticked, so the next click
    // turns terrain deformation back on, which needs no question.
    page->SetVisible(true);
    Click(*page, S::CHECK_VFETCH);
    Click(*page, S::BUTTON_APPLY);
    EXPECT_EQ(page->GetOpenMessageBox(), nullptr);
    EXPECT_FALSE(g_NoVFetch);
    EXPECT_EQ(Closed, 2);
}

TEST_F(SettingsPage, TheLowPresetFillsTheControlsAndChangesNothingYet) {
    Open();
    D()->GetComboBox(S::COMBO_PRESET)->SetSelectedByIndex(0);
    const bool ssao = RENDERER::GetInstance()->m_SsaoEnabled;
    // The event is sent straight to the page with a null control, in place of a click with the
    // mouse.
    page->OnEvent(EVENT_BUTTON_CLICKED, S::BUTTON_DEFAULTS, nullptr);
    EXPECT_FALSE(D()->GetCheckBox(S::CHECK_SSAO)->GetChecked());
    EXPECT_FALSE(D()->GetCheckBox(S::CHECK_FXAA)->GetChecked());
    EXPECT_FALSE(D()->GetCheckBox(S::CHECK_SHADOWS)->GetChecked());
    EXPECT_EQ(D()->GetComboBox(S::COMBO_GRASS)->GetSelectedIndex(), 1);
    EXPECT_EQ(D()->GetComboBox(S::COMBO_ANISOTROPY)->GetSelectedIndex(), 0);
    // The preset reaches only the controls: right after the button the renderer still runs with
    // the value read before it.
    EXPECT_EQ(RENDERER::GetInstance()->m_SsaoEnabled, ssao);
}

// The game's save writes the settings the player applied, not a preview the
// page still shows when the game ends.
TEST_F(SettingsPage, TheGamesSaveWritesTheAppliedSettingsNotThePreview) {
    SOUND_SYSTEM::GetInstance()->SetMasterVolume(0.5f);
    ASSERT_TRUE(game->Start());
    Open();
    const POINT track = Centre(S::SLIDER_SOUND);
    ClickAt(track.x + 60, track.y);
    // Makes sure the preview is really heard; otherwise 0.5 in the written settings would prove
    // nothing.
    ASSERT_FLOAT_EQ(Volume(), 0.55f);
    game->WriteUserConfig(game->GetProgress());
    const pugi::xml_node settings = game->GetUserConfigDefaultNode().child("Settings");
    EXPECT_STREQ(settings.attribute("SoundLevel").value(), "0.5");
    Click(*page, S::BUTTON_APPLY);
    ASSERT_EQ(Closed, 1);
    game->WriteUserConfig(game->GetProgress());
    // The node is fetched again after the second write instead of reusing the handle from the
    // first.
    EXPECT_STREQ(game->GetUserConfigDefaultNode().child("Settings").attribute("SoundLevel").value(), "0.55");
    game->SaveUserConfig();
}

// A page that goes without "apply" takes its preview with it.
TEST_F(SettingsPage, APreviewGoesWhenAnotherPageHidesThePageOrTheMenuDeletesIt) {
    SOUND_SYSTEM::GetInstance()->SetMasterVolume(0.5f);
    // Here the menu creates and owns the settings page, so the fixture's own page stays null.
    menu = std::make_unique<DIALOG_MAIN_MENU>();
    Click(*menu, DIALOG_MAIN_MENU::BUTTON_SETTINGS);
    DIALOG_SETTINGS* settings = DIALOG_SETTINGS::GetInstance();
    ASSERT_TRUE(settings->GetDialog()->GetVisible());
    UI_SLIDER* slider = settings->GetDialog()->GetSlider(S::SLIDER_SOUND);
    slider->SetValue(20);
    // SetValue alone is not a move by the player; the mouse event that follows lets the page pick
    // up the new value and preview it.
    MoveTo(5, 5);
    EXPECT_FLOAT_EQ(Volume(), 0.2f);
    Click(*menu, DIALOG_MAIN_MENU::BUTTON_PLAY);
    EXPECT_FLOAT_EQ(Volume(), 0.5f);
    // Hiding the page resets the slider as well as the volume, so the next preview starts again
    // from 50.
    EXPECT_EQ(slider->GetValue(), 50);

    Click(*menu, DIALOG_MAIN_MENU::BUTTON_SETTINGS);
    slider->SetValue(30);
    MoveTo(5, 5);
    EXPECT_FLOAT_EQ(Volume(), 0.3f);
    // Deletes the page while it is still showing a preview. The settings and slider pointers
    // dangle from here on, so only the volume can be checked.
    menu.reset();
    EXPECT_FLOAT_EQ(Volume(), 0.5f);
}

}  // namespace
