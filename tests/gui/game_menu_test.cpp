// The in-game menu and the language chooser: the menu pauses the game and
// quarters the sound, its settings page is heard at full volume, Resume asks
// to close it, Help leaves the overlay a chooser of its own, and a
// language picked in the chooser changes every text on the screen at once.
#include "gui/dialog_game_menu.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "engine/localisation.h"
#include "engine/sound.h"
#include "gui/dialog_controls.h"
#include "gui/dialog_language.h"
#include "gui/dialog_main_menu.h"
#include "gui/dialog_settings.h"
#include "tests/gui/front_end_fixture.h"
#include "tests/gui/gui_fixture.h"

namespace {

using namespace gravik;
using M = DIALOG_GAME_MENU;

float g_Backdrop = -1.0f;
int g_HelpOpened = 0;
std::unique_ptr<DIALOG_LANGUAGE> g_OverlayChooser;

void SetBackdrop(float target) { g_Backdrop = target; }
// The help overlay makes its chooser when there is none.
void OpenHelp() {
    ++g_HelpOpened;
    if (!DIALOG_LANGUAGE::GetInstance()) g_OverlayChooser = std::make_unique<DIALOG_LANGUAGE>();
}

class GameMenu : public guitest::FrontEnd {
protected:
    void SetUp() override {
        FrontEnd::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        g_Backdrop = -1.0f;
        g_HelpOpened = 0;
        SetGameMenuHooks({&SetBackdrop, &OpenHelp});
        SOUND_SYSTEM::GetInstance()->SetMasterVolume(0.8f);
    }
    void TearDown() override {
        menu.reset();
        g_OverlayChooser.reset();
        SetGameMenuHooks({});
        SetLanguage("en");
        FrontEnd::TearDown();
    }
    float Volume() { return SOUND_SYSTEM::GetInstance()->GetMasterVolume(); }
    bool Shown(GUI_DIALOG* d) { return d && d->GetDialog()->GetVisible(); }
    std::unique_ptr<DIALOG_GAME_MENU> menu;
};

TEST_F(GameMenu, PausesAndQuartersTheSoundAndResumeBringsBothBack) {
    const uint32_t pauses = game->GetPauseCount();
    menu = std::make_unique<DIALOG_GAME_MENU>();
    EXPECT_TRUE(game->IsPaused());
    EXPECT_EQ(game->GetPauseCount(), pauses + 1);
    EXPECT_FLOAT_EQ(Volume(), 0.2f);
    EXPECT_FLOAT_EQ(g_Backdrop, 1.0f);
    ASSERT_NE(DIALOG_LANGUAGE::GetInstance(), nullptr);
    EXPECT_FALSE(Shown(DIALOG_CONTROLS::GetInstance()));
    EXPECT_FALSE(Shown(DIALOG_SETTINGS::GetInstance()));
    // Centred on the screen.
    POINT at;
    menu->GetDialog()->GetLocation(at);
    EXPECT_EQ(at.x, int(kWidth) / 2 - 80);
    EXPECT_EQ(at.y, int(kHeight) / 2 - 114);
    Render();

    Click(*menu, M::BUTTON_RESUME);
    EXPECT_TRUE(menu->IsCloseRequested());
    menu.reset();  // as the game logic does on the request
    EXPECT_EQ(game->GetPauseCount(), pauses);
    EXPECT_FLOAT_EQ(Volume(), 0.8f);
    EXPECT_FLOAT_EQ(g_Backdrop, 0.0f);
    EXPECT_EQ(DIALOG_LANGUAGE::GetInstance(), nullptr);
    EXPECT_EQ(DIALOG_SETTINGS::GetInstance(), nullptr);
}

TEST_F(GameMenu, TheSettingsPageIsHeardAtFullVolumeAndItsNewLevelIsQuarteredAfter) {
    menu = std::make_unique<DIALOG_GAME_MENU>();
    Click(*menu, M::BUTTON_SETTINGS);
    DIALOG_SETTINGS* settings = DIALOG_SETTINGS::GetInstance();
    EXPECT_TRUE(Shown(settings));
    EXPECT_FALSE(Shown(menu.get()));
    EXPECT_FLOAT_EQ(Volume(), 0.8f);
    EXPECT_FLOAT_EQ(g_Backdrop, 0.0f);
    // On a 768-high screen the 500-high page stands at (768 - 500) / 2.
    POINT at;
    settings->GetDialog()->GetLocation(at);
    EXPECT_EQ(settings->GetDialog()->GetHeight(), 500);
    EXPECT_EQ(at.y, 134);

    settings->GetDialog()->GetSlider(DIALOG_SETTINGS::SLIDER_SOUND)->SetValue(40);
    MoveTo(1, 1);
    EXPECT_FLOAT_EQ(Volume(), 0.4f);
    Click(*settings, DIALOG_SETTINGS::BUTTON_APPLY);
    EXPECT_TRUE(Shown(menu.get()));
    EXPECT_FLOAT_EQ(Volume(), 0.1f);
    EXPECT_FLOAT_EQ(g_Backdrop, 1.0f);
    menu.reset();
    EXPECT_FLOAT_EQ(Volume(), 0.4f);
}

TEST_F(GameMenu, DeletedWithTheSettingsPageOpenItsPreviewGoes) {
    menu = std::make_unique<DIALOG_GAME_MENU>();
    Click(*menu, M::BUTTON_SETTINGS);
    DIALOG_SETTINGS::GetInstance()->GetDialog()->GetSlider(DIALOG_SETTINGS::SLIDER_SOUND)->SetValue(30);
    MoveTo(1, 1);
    EXPECT_FLOAT_EQ(Volume(), 0.3f);
    menu.reset();
    EXPECT_FLOAT_EQ(Volume(), 0.8f);
}

TEST_F(GameMenu, TheControlsPageHidesTheMenuUntilItCloses) {
    menu = std::make_unique<DIALOG_GAME_MENU>();
    Click(*menu, M::BUTTON_CONTROLS);
    EXPECT_TRUE(Shown(DIALOG_CONTROLS::GetInstance()));
    EXPECT_FALSE(Shown(menu.get()));
    Click(*DIALOG_CONTROLS::GetInstance(), DIALOG_CONTROLS::BUTTON_APPLY);
    EXPECT_FALSE(Shown(DIALOG_CONTROLS::GetInstance()));
    EXPECT_TRUE(Shown(menu.get()));
}

// Each menu makes a settings page that takes the level it hears: a level
// lowered by one visit would be the next menu's level, and saved.
TEST_F(GameMenu, ThreeVisitsToTheControlsPageLeaveThePlayersSoundLevelAsItWas) {
    for (int visit = 0; visit < 3; ++visit) {
        menu = std::make_unique<DIALOG_GAME_MENU>();
        Click(*menu, M::BUTTON_CONTROLS);
        Click(*DIALOG_CONTROLS::GetInstance(), DIALOG_CONTROLS::BUTTON_APPLY);
        ASSERT_TRUE(Shown(menu.get()));
        EXPECT_FLOAT_EQ(Volume(), 0.2f) << "visit " << visit;
        menu.reset();
        EXPECT_FLOAT_EQ(Volume(), 0.8f) << "visit " << visit;
    }
    // The next menu's settings page shows, and would save, the player's level.
    menu = std::make_unique<DIALOG_GAME_MENU>();
    Click(*menu, M::BUTTON_SETTINGS);
    EXPECT_EQ(DIALOG_SETTINGS::GetInstance()->GetDialog()->GetSlider(DIALOG_SETTINGS::SLIDER_SOUND)->GetValue(), 80);
    EXPECT_FLOAT_EQ(DIALOG_SETTINGS::GetInstance()->GetControls().m_SoundLevel, 0.8f);
}

// The menu's frame ends a margin below Exit, as wide as the one at its sides.
TEST_F(GameMenu, TheFrameEndsJustBelowTheExitButton) {
    menu = std::make_unique<DIALOG_GAME_MENU>();
    for (int i = 0; i < 6; ++i) Render();  // the colours settle while drawn
    const std::vector<uint32_t> px = Pixels();
    POINT at;
    menu->GetDialog()->GetLocation(at);
    const UI_BUTTON* exit = menu->GetDialog()->GetButton(M::BUTTON_EXIT);
    const int x = at.x + 6, below = at.y + exit->m_y + exit->m_height;
    // Left of the menu the screen shows whatever lies behind it.
    auto covered = [&](int y) { return At(px, x, y) != At(px, at.x - 20, y); };
    EXPECT_TRUE(covered(below + 8));
    for (int y = below + 20; y < below + 120; y += 10) EXPECT_FALSE(covered(y)) << y - below << " px below Exit";
}

TEST_F(GameMenu, AButtonThatOpenedAPageIsNotLitWhenThePageCloses) {
    menu = std::make_unique<DIALOG_GAME_MENU>();
    UI_DIALOG* d = menu->GetDialog();
    UI_BUTTON* settings = d->GetButton(M::BUTTON_SETTINGS);
    // Face colours settle while drawn: a few frames of drawing, then a pixel of the
    // button's face left of its text.
    auto face = [&] {
        for (int i = 0; i < 6; ++i) Render();
        POINT at;
        d->GetLocation(at);
        return At(Pixels(), at.x + settings->m_x + 6, at.y + settings->m_y + settings->m_height / 2);
    };

    const uint32_t unlit = face();
    // The mouse stays where it clicked; the unchanged page closes on Escape.
    Click(*menu, M::BUTTON_SETTINGS);
    ASSERT_FALSE(Shown(menu.get()));
    Key(papp::vk::Escape);
    ASSERT_TRUE(Shown(menu.get()));
    EXPECT_FALSE(settings->IsMouseOver());
    EXPECT_FALSE(settings->HasFocus());
    EXPECT_EQ(d->GetControlMouseOver(), nullptr);
    // Drawn as before it was clicked (to the last step of the colour blend), not
    // as when the mouse is over it.
    using guitest::Channel;
    auto sum = [](uint32_t c) { return Channel(c, 16) + Channel(c, 8) + Channel(c, 0); };
    const uint32_t back = face();
    EXPECT_NEAR(sum(back), sum(unlit), 12);
    POINT at;
    d->GetLocation(at);
    MoveTo(at.x + settings->m_x + 6, at.y + settings->m_y + settings->m_height / 2);
    ASSERT_TRUE(settings->IsMouseOver());
    const uint32_t lit = face();
    EXPECT_GT(sum(lit), sum(unlit) + 60);
}

TEST_F(GameMenu, HelpOpensTheOverlayWithAChooserThatOutlivesTheMenu) {
    menu = std::make_unique<DIALOG_GAME_MENU>();
    Click(*menu, M::BUTTON_HELP);
    EXPECT_EQ(g_HelpOpened, 1);
    EXPECT_TRUE(menu->IsCloseRequested());
    menu.reset();
    ASSERT_NE(g_OverlayChooser, nullptr);
    EXPECT_EQ(DIALOG_LANGUAGE::GetInstance(), g_OverlayChooser.get());
}

TEST_F(GameMenu, PagesTallerThanAFifthDownStandAFifthDown) {
    EXPECT_EQ(GameMenuPageY(768, 560), 104);
    EXPECT_EQ(GameMenuPageY(1200, 560), 240);
    EXPECT_EQ(GameMenuPageY(500, 570), 100);  // taller than the screen
}

TEST_F(GameMenu, AChosenLanguageChangesEveryTextOnTheScreenAtOnce) {
    menu = std::make_unique<DIALOG_GAME_MENU>();
    DIALOG_LANGUAGE* chooser = DIALOG_LANGUAGE::GetInstance();
    UI_COMBO_BOX* combo = chooser->GetDialog()->GetComboBox(DIALOG_LANGUAGE::COMBO_LANGUAGE);
    ASSERT_EQ(combo->GetNumItems(), 2);
    std::vector<LANGUAGE_TITLE> languages;
    GetLanguageList(languages);
    int german = -1;
    for (size_t i = 0; i < languages.size(); ++i)
        if (languages[i].m_Folder == "de") german = int(i);
    ASSERT_GE(german, 0);
    EXPECT_NE(combo->GetSelectedIndex(), german);
    EXPECT_STREQ(menu->GetDialog()->GetButton(M::BUTTON_RESUME)->GetTextString(), L"Resume");
    const size_t rows = DIALOG_CONTROLS::GetInstance()->GetRows().size();

    // The player opens the box and picks the language with the keys.
    POINT at;
    chooser->GetDialog()->GetLocation(at);
    EXPECT_EQ(at.x, int(kWidth) - 125);
    EXPECT_EQ(at.y, 5);
    Click(*chooser, DIALOG_LANGUAGE::COMBO_LANGUAGE);
    ASSERT_TRUE(combo->IsOpened());
    const int steps = german - combo->GetSelectedIndex();
    for (int i = 0; i < std::abs(steps); ++i) Key(steps > 0 ? papp::vk::Down : papp::vk::Up);
    EXPECT_EQ(combo->GetFocusedIndex(), german);
    EXPECT_EQ(GetCurrentLanguage()->m_Folder, "en") << "moving through the list chooses nothing yet";
    Key(papp::vk::Return);
    EXPECT_FALSE(combo->IsOpened());
    EXPECT_EQ(combo->GetSelectedIndex(), german);
    EXPECT_EQ(GetCurrentLanguage()->m_Folder, "de");
    EXPECT_STREQ(menu->GetDialog()->GetButton(M::BUTTON_RESUME)->GetTextString(), L"Weiter");
    EXPECT_STREQ(DIALOG_SETTINGS::GetInstance()->GetDialog()->GetCaptionText().GetText(), L"Einstellungen");
    // The controls page rebuilt itself in the new language.
    EXPECT_EQ(DIALOG_CONTROLS::GetInstance()->GetRows().size(), rows);
    bool found = false;
    UI_DIALOG* controls = DIALOG_CONTROLS::GetInstance()->GetDialog();
    for (int i = 0; i < controls->GetControlCount(); ++i)
        if (controls->GetControlByIndex(i)->GetType() == UI_CONTROL_STATIC) {
            const wchar_t* text = static_cast<UI_STATIC*>(controls->GetControlByIndex(i))->GetTextString();
            found = found || (text && std::wstring(text) == L"Handbremse");
        }
    EXPECT_TRUE(found);
    Render();
}

}  // namespace
