// The main menu as the player clicks it: one page at a time with its button
// held down, the play page that asks before erasing the progress, continues
// the stored level, and fits the screen after a resize; "Exit" closes the window.
#include "gui/dialog_main_menu.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/localisation.h"
#include "game/quagmor.h"
#include "gui/dialog_language.h"
#include "platform/app/app.h"
#include "platform/app/messages.h"
#include "tests/gui/front_end_fixture.h"

namespace {

using namespace gravik;

// The tests build the menu with Open instead of in SetUp, so that a test can store progress or
// count the dialogs before the menu exists. The play and about pages are reached through their
// static GetInstance and live only as long as the menu does.
class MainMenu : public guitest::FrontEnd {
protected:
    void SetUp() override {
        FrontEnd::SetUp();
        // A fatal failure inside the base SetUp only returns from that function, so without this
        // check the next line would run on a game that may not have been set up.
        ASSERT_FALSE(HasFatalFailure());
        game->RequestMainMenu();  // no level pending, as while the menu level runs
    }
    void Open() { menu = std::make_unique<DIALOG_MAIN_MENU>(); }
    // The dialogs go while the base fixture still stands. Left to the member destructors, they
    // would go only after FrontEnd::TearDown had run.
    void TearDown() override {
        menu.reset();
        chooser.reset();
        // The language outlives a test. An ASSERT that fails in the German pass of the language
        // test returns with German still chosen, and later tests would read the wrong texts.
        SetLanguage("en");
        FrontEnd::TearDown();
    }
    UI_BUTTON* MenuButton(int id) { return menu->GetDialog()->GetButton(id); }
    // Works only between Open and the end of the menu: GetInstance returns null once the menu is
    // gone, and nothing here checks for it.
    UI_BUTTON* PlayButton(int id) { return DIALOG_PLAY::GetInstance()->GetDialog()->GetButton(id); }
    // A page that does not exist counts as not shown, so a false result alone does not prove that
    // the page was built.
    bool Shown(GUI_DIALOG* page) { return page && page->GetDialog()->GetVisible(); }
    // Every call adds one more "ridge" record, whatever level is named as the current one. The
    // tests call it once and later expect exactly one record as the sign that nothing was erased.
    void StoreProgress(const char* current) {
        game->GetProgress().m_Levels.push_back(LEVEL_PROGRESS{"ridge", {}, 12.0f, 960.0f});
        game->GetProgress().m_CurrentLevel = current;
    }
    std::unique_ptr<DIALOG_MAIN_MENU> menu;
    std::unique_ptr<DIALOG_LANGUAGE> chooser;
};

// A wstring must not be built from a null pointer. A missing button or text becomes "(none)", so
// the comparison fails with something readable instead of crashing.
std::wstring TextOf(const UI_BUTTON* button) {
    const wchar_t* text = button ? button->GetTextString() : nullptr;
    return text ? text : L"(none)";
}
std::wstring TextOf(const GUI_TEXT& text) { return text.GetText() ? text.GetText() : L"(none)"; }

// What the player reads on the front screen in one language.
struct FRONT_TEXTS {
    // Matched against m_Folder of the language list to find the entry to pick in the chooser.
    const char* folder;
    // The order is that of the button ids: button id has its text at menu[id - 1], so ids 1 to 5
    // use entries 0 to 4.
    std::vector<std::wstring> menu;  // Play, Controls, Settings, About, Exit
    std::vector<std::wstring> play;  // Continue, Start, Cancel
    std::wstring playCaption, aboutCaption, question, yes, no;
};

const FRONT_TEXTS kEnglish = {"en",
                              {L"Play", L"Controls", L"Settings", L"About", L"Exit"},
                              {L"Continue", L"Start", L"Cancel"},
                              L"Play Quagmor : Glenvar 2011 Version",
                              L"About",
                              L"This will erase your game progress. Proceed?",
                              L"Yes",
                              L"No"};
const FRONT_TEXTS kGerman = {"de",
                             {L"Spielen", L"Steuerung", L"Einstellungen", L"\u00dcber", L"Beenden"},
                             {L"Fortsetzen", L"Neu starten", L"Abbrechen"},
                             L"Quagmor spielen : Version Glenvar 2011",
                             L"\u00dcber",
                             L"Dein Spielfortschritt wird gel\u00f6scht. Fortfahren?",
                             L"Ja",
                             L"Nein"};

TEST_F(MainMenu, StartsWithEveryPageHiddenTheLogosShownAndEveryButtonUsable) {
    Open();
    for (int id = 1; id <= 5; ++id) {
        ASSERT_NE(MenuButton(id), nullptr);
        EXPECT_TRUE(MenuButton(id)->GetEnabled());
    }
    EXPECT_FALSE(Shown(DIALOG_PLAY::GetInstance()));
    EXPECT_FALSE(Shown(DIALOG_ABOUT::GetInstance()));
    POINT at;
    menu->GetDialog()->GetLocation(at);
    EXPECT_EQ(at.x, 20);
    EXPECT_EQ(at.y, 60);
    // The logo panel stands 450 left of the right edge and 116 above the bottom.
    menu->GetLogoPanel()->GetDialog()->GetLocation(at);
    EXPECT_EQ(at.x, int(kWidth) - 450);
    EXPECT_EQ(at.y, int(kHeight) - 116);
    // The pictures our tool drew are there to be shown.
    EXPECT_NE(menu->GetDialog()->GetImage(0)->texture, nullptr);
    EXPECT_NE(menu->GetLogoPanel()->GetDialog()->GetImage(0)->texture, nullptr);
    EXPECT_NE(DIALOG_PLAY::GetInstance()->GetDialog()->GetImage(1)->texture, nullptr);
    Render();
}

TEST_F(MainMenu, APageShowsWithItsButtonHeldAndAnotherButtonSwitchesPages) {
    Open();
    Click(*menu, DIALOG_MAIN_MENU::BUTTON_PLAY);
    EXPECT_TRUE(Shown(DIALOG_PLAY::GetInstance()));
    EXPECT_FALSE(MenuButton(DIALOG_MAIN_MENU::BUTTON_PLAY)->GetEnabled());
    // The button of the open page is disabled and pressed at once: it looks chosen and cannot be
    // clicked a second time. Both states have to be undone when the page goes.
    EXPECT_TRUE(MenuButton(DIALOG_MAIN_MENU::BUTTON_PLAY)->IsPressed());
    Render();

    Click(*menu, DIALOG_MAIN_MENU::BUTTON_ABOUT);
    EXPECT_FALSE(Shown(DIALOG_PLAY::GetInstance()));
    EXPECT_TRUE(Shown(DIALOG_ABOUT::GetInstance()));
    EXPECT_TRUE(MenuButton(DIALOG_MAIN_MENU::BUTTON_PLAY)->GetEnabled());
    EXPECT_FALSE(MenuButton(DIALOG_MAIN_MENU::BUTTON_PLAY)->IsPressed());
    EXPECT_FALSE(MenuButton(DIALOG_MAIN_MENU::BUTTON_ABOUT)->GetEnabled());

    // A disabled button does nothing; "Cancel" on the play page frees its button.
    Click(*menu, DIALOG_MAIN_MENU::BUTTON_ABOUT);
    EXPECT_TRUE(Shown(DIALOG_ABOUT::GetInstance()));
    Click(*menu, DIALOG_MAIN_MENU::BUTTON_PLAY);
    Click(*DIALOG_PLAY::GetInstance(), DIALOG_PLAY::BUTTON_CANCEL);
    EXPECT_FALSE(Shown(DIALOG_PLAY::GetInstance()));
    EXPECT_TRUE(MenuButton(DIALOG_MAIN_MENU::BUTTON_PLAY)->GetEnabled());
    EXPECT_FALSE(MenuButton(DIALOG_MAIN_MENU::BUTTON_PLAY)->IsPressed());
    // Opening, switching and cancelling pages leaves the pending level empty, as SetUp left it.
    EXPECT_TRUE(game->GetPendingLevel().empty());
}

TEST_F(MainMenu, WithoutProgressContinueIsOffAndStartBeginsTheMenuLevelAtOnce) {
    Open();
    Click(*menu, DIALOG_MAIN_MENU::BUTTON_PLAY);
    EXPECT_FALSE(PlayButton(DIALOG_PLAY::BUTTON_CONTINUE)->GetEnabled());
    Click(*DIALOG_PLAY::GetInstance(), DIALOG_PLAY::BUTTON_START);
    // With nothing stored there is nothing to erase, so the click on Start must go straight
    // through without a question.
    EXPECT_EQ(DIALOG_PLAY::GetInstance()->GetOpenMessageBox(), nullptr);
    EXPECT_EQ(game->GetPendingLevel(), "morvaska");
    EXPECT_FALSE(game->IsReturnToMenuRequested());
    EXPECT_FALSE(Shown(DIALOG_PLAY::GetInstance()));
    EXPECT_TRUE(MenuButton(DIALOG_MAIN_MENU::BUTTON_PLAY)->GetEnabled());
}

TEST_F(MainMenu, StartWithProgressAsksAndOnlyYesErasesIt) {
    StoreProgress("ridge");
    Open();
    Click(*menu, DIALOG_MAIN_MENU::BUTTON_PLAY);
    EXPECT_TRUE(PlayButton(DIALOG_PLAY::BUTTON_CONTINUE)->GetEnabled());
    Click(*DIALOG_PLAY::GetInstance(), DIALOG_PLAY::BUTTON_START);
    DIALOG_MESSAGEBOX* box = DIALOG_PLAY::GetInstance()->GetOpenMessageBox();
    ASSERT_NE(box, nullptr);
    // While the question stands it is the top modal dialog, ahead of the play page that asked it.
    EXPECT_EQ(GUI_SYSTEM::Get()->TopModal(), box);
    Render();

    // In the message box, button 1 is Yes and button 2 is No. The box pointer is not used again
    // after an answer; the second question is fetched anew.
    Click(*box, 2);  // No
    EXPECT_EQ(DIALOG_PLAY::GetInstance()->GetOpenMessageBox(), nullptr);
    EXPECT_EQ(game->GetProgress().m_Levels.size(), 1u);
    EXPECT_TRUE(game->GetPendingLevel().empty());
    EXPECT_TRUE(Shown(DIALOG_PLAY::GetInstance()));

    Click(*DIALOG_PLAY::GetInstance(), DIALOG_PLAY::BUTTON_START);
    box = DIALOG_PLAY::GetInstance()->GetOpenMessageBox();
    ASSERT_NE(box, nullptr);
    Click(*box, 1);  // Yes
    // Yes clears both the level records and the name of the current level before the menu level is
    // set pending.
    EXPECT_TRUE(game->GetProgress().m_Levels.empty());
    EXPECT_TRUE(game->GetProgress().m_CurrentLevel.empty());
    EXPECT_EQ(game->GetPendingLevel(), "morvaska");
    EXPECT_FALSE(game->IsReturnToMenuRequested());
    EXPECT_FALSE(Shown(DIALOG_PLAY::GetInstance()));
    EXPECT_EQ(GUI_SYSTEM::Get()->TopModal(), nullptr);
}

TEST_F(MainMenu, ContinueStartsTheStoredLevelOrTheMenuLevelWhenNoneIsNamed) {
    StoreProgress("ridge");
    Open();
    Click(*menu, DIALOG_MAIN_MENU::BUTTON_PLAY);
    Click(*DIALOG_PLAY::GetInstance(), DIALOG_PLAY::BUTTON_CONTINUE);
    EXPECT_EQ(game->GetPendingLevel(), "ridge");
    EXPECT_FALSE(game->IsReturnToMenuRequested());
    EXPECT_EQ(game->GetProgress().m_Levels.size(), 1u);

    game->RequestMainMenu();
    // Only the name goes, the level record stays. There is still progress, so Continue can be
    // clicked, but it has no level to name and falls back to the menu level.
    game->GetProgress().m_CurrentLevel.clear();
    Click(*menu, DIALOG_MAIN_MENU::BUTTON_PLAY);
    Click(*DIALOG_PLAY::GetInstance(), DIALOG_PLAY::BUTTON_CONTINUE);
    EXPECT_EQ(game->GetPendingLevel(), "morvaska");
}

TEST_F(MainMenu, TheMenuGoingWithTheQuestionOpenTakesTheQuestionWithIt) {
    StoreProgress("ridge");
    // Counted before Open, so that the menu and everything it creates must be gone again for the
    // count to match at the end.
    const size_t dialogs = GUI_SYSTEM::Get()->GetDialogs().size();
    Open();
    Click(*menu, DIALOG_MAIN_MENU::BUTTON_PLAY);
    Click(*DIALOG_PLAY::GetInstance(), DIALOG_PLAY::BUTTON_START);
    ASSERT_NE(GUI_SYSTEM::Get()->TopModal(), nullptr);
    menu.reset();
    EXPECT_EQ(DIALOG_PLAY::GetInstance(), nullptr);
    EXPECT_EQ(GUI_SYSTEM::Get()->TopModal(), nullptr);
    // The menu, its logo panel, its pages and the question: nothing of them is left.
    EXPECT_EQ(GUI_SYSTEM::Get()->GetDialogs().size(), dialogs);
    // Losing the question with the menu is not a Yes: the stored progress stays.
    EXPECT_EQ(game->GetProgress().m_Levels.size(), 1u);
}

TEST_F(MainMenu, AQuestionLeavesNoButtonLitUnderIt) {
    StoreProgress("ridge");
    Open();
    Click(*menu, DIALOG_MAIN_MENU::BUTTON_PLAY);
    Click(*DIALOG_PLAY::GetInstance(), DIALOG_PLAY::BUTTON_START);
    ASSERT_NE(GUI_SYSTEM::Get()->TopModal(), nullptr);
    EXPECT_FALSE(PlayButton(DIALOG_PLAY::BUTTON_START)->IsMouseOver());
    // Two places remember the mouse: the button's own flag and the dialog's pointer to the control
    // under it. Both must be cleared, or Start would stay lit beneath the question.
    EXPECT_EQ(DIALOG_PLAY::GetInstance()->GetDialog()->GetControlMouseOver(), nullptr);
    // "No" by Escape: the page is back with nothing lit until the mouse moves.
    Key(papp::vk::Escape);
    EXPECT_EQ(GUI_SYSTEM::Get()->TopModal(), nullptr);
    EXPECT_FALSE(PlayButton(DIALOG_PLAY::BUTTON_START)->IsMouseOver());
    EXPECT_FALSE(game->GetProgress().m_Levels.empty());
}

TEST_F(MainMenu, ThePlayPagesPictureLeavesTheLogoPanelAsItWas) {
    Open();
    const UI_DIALOG* panel = menu->GetLogoPanel()->GetDialog();
    POINT at;
    panel->GetLocation(at);
    // Draws a fresh frame and copies the panel's rectangle row by row. The position was read once
    // above, so both calls cover the same pixels in the same order and can be compared by index.
    auto panelPixels = [&] {
        Render();
        const std::vector<uint32_t> px = Pixels();
        std::vector<uint32_t> out;
        for (int y = at.y; y < at.y + panel->GetHeight(); ++y)
            for (int x = at.x; x < at.x + panel->GetWidth(); ++x) out.push_back(At(px, x, y));
        return out;
    };
    const std::vector<uint32_t> alone = panelPixels();
    // With an empty rectangle the comparison below would pass without looking at a single pixel.
    ASSERT_FALSE(alone.empty());
    Click(*menu, DIALOG_MAIN_MENU::BUTTON_PLAY);
    DIALOG_PLAY* play = DIALOG_PLAY::GetInstance();
    ASSERT_TRUE(Shown(play));
    // The square picture hangs a quarter of its height out below the page, over the panel.
    POINT page;
    play->GetDialog()->GetLocation(page);
    const UiImageItem* picture = play->GetDialog()->GetImage(1);
    // Picture coordinates count from below the caption, so the caption height is added to reach
    // screen coordinates. The two assertions make sure that the picture really reaches over the
    // panel; otherwise equal pixels would prove nothing.
    ASSERT_GT(page.y + play->GetDialog()->GetCaptionHeight() + picture->y + picture->height, at.y);
    ASSERT_GT(page.x + picture->x + picture->width, at.x);
    // Parks the mouse in the bottom left corner, off the page and the panel, so that no control
    // lit by it takes part in the comparison.
    MoveTo(0, int(kHeight) - 1);
    const std::vector<uint32_t> withPage = panelPixels();
    size_t changed = 0;
    for (size_t i = 0; i < alone.size(); ++i) changed += alone[i] != withPage[i];
    EXPECT_EQ(changed, 0u) << "of " << alone.size() << " pixels of the logo panel";

    // The picture's own three quarters are drawn: its panel colour fills the page's middle.
    const std::vector<uint32_t> px = Pixels();
    const int midX = page.x + picture->x + picture->width / 2;
    // The upper three quarters of the picture are drawn, and their middle lies at 3/8 of the
    // height: of 400 pixels 300 are drawn, and the point is at 150.
    const int midY = page.y + play->GetDialog()->GetCaptionHeight() + picture->y + picture->height * 3 / 8;
    // The mask drops the top byte, so a black pixel still counts as nothing drawn.
    EXPECT_NE(At(px, midX, midY) & 0xFFFFFF, 0u);
}

TEST_F(MainMenu, ThePlayPageFitsTheScreenFromItsPlaceAfterAResize) {
    Open();
    DIALOG_PLAY* play = DIALOG_PLAY::GetInstance();
    papp::BackBufferDesc desc;
    desc.Width = 800;
    desc.Height = 600;
    ASSERT_GE(GUI_SYSTEM::Get()->OnResetDevice(dev, desc), 0);
    // The page's own OnResetDevice is called by hand after the GUI system's. As with an HRESULT, a
    // negative value means failure.
    ASSERT_GE(play->OnResetDevice(dev, desc), 0);
    // At (170, 20): the smaller of 800 - 190 and 600 - 40.
    EXPECT_EQ(play->GetDialog()->GetWidth(), 560);
    // The room is 610 wide and 560 high, so the width is 560. The height is 560 * 384 / 512 = 420
    // plus 60, which makes 480. The multiplication has to come first, as 384 / 512 is 0 in
    // integers.
    EXPECT_EQ(play->GetDialog()->GetHeight(), 560 * 384 / 512 + 60);
    EXPECT_EQ(play->GetDialog()->GetImage(1)->width, 550);
    const UI_BUTTON* start = play->GetDialog()->GetButton(DIALOG_PLAY::BUTTON_START);
    // The button stands 32 above the bottom of the page. Its y counts from below the caption, so
    // the caption height comes off: with a caption of 20 it would be 480 - 20 - 32 = 428.
    EXPECT_EQ(start->m_y, 560 * 384 / 512 + 60 - play->GetDialog()->GetCaptionHeight() - 32);
    EXPECT_EQ(start->m_x, 120);
}

TEST_F(MainMenu, ItsButtonsPagesAndQuestionSpeakTheChosenLanguage) {
    StoreProgress("ridge");
    Open();
    chooser = std::make_unique<DIALOG_LANGUAGE>();
    UI_COMBO_BOX* combo = chooser->GetDialog()->GetComboBox(DIALOG_LANGUAGE::COMBO_LANGUAGE);
    ASSERT_NE(combo, nullptr);
    std::vector<LANGUAGE_TITLE> languages;
    GetLanguageList(languages);
    // The player picks each language in the chooser while the menu stands; the
    // question is asked afresh after every switch, as it is only ever asked on top.
    for (const FRONT_TEXTS& want : {kGerman, kEnglish}) {
        int index = -1;
        for (size_t i = 0; i < languages.size(); ++i)
            if (languages[i].m_Folder == want.folder) index = int(i);
        ASSERT_GE(index, 0) << want.folder;
        // The position in the language list is used as the combo index, so the chooser must list
        // the languages in the order GetLanguageList gives them. The selection event is then sent
        // by hand.
        combo->SetSelectedByIndex(index);
        chooser->OnEvent(EVENT_COMBOBOX_SELECTION_CHANGED, DIALOG_LANGUAGE::COMBO_LANGUAGE, combo);
        ASSERT_EQ(GetCurrentLanguage()->m_Folder, want.folder);

        for (int id = 1; id <= 5; ++id) EXPECT_EQ(TextOf(MenuButton(id)), want.menu[size_t(id - 1)]) << want.folder;
        DIALOG_PLAY* play = DIALOG_PLAY::GetInstance();
        EXPECT_EQ(TextOf(play->GetDialog()->GetCaptionText()), want.playCaption);
        EXPECT_EQ(TextOf(DIALOG_ABOUT::GetInstance()->GetDialog()->GetCaptionText()), want.aboutCaption);
        EXPECT_EQ(TextOf(PlayButton(DIALOG_PLAY::BUTTON_CONTINUE)), want.play[0]);
        EXPECT_EQ(TextOf(PlayButton(DIALOG_PLAY::BUTTON_START)), want.play[1]);
        EXPECT_EQ(TextOf(PlayButton(DIALOG_PLAY::BUTTON_CANCEL)), want.play[2]);

        Click(*menu, DIALOG_MAIN_MENU::BUTTON_PLAY);
        Click(*play, DIALOG_PLAY::BUTTON_START);
        DIALOG_MESSAGEBOX* box = play->GetOpenMessageBox();
        ASSERT_NE(box, nullptr);
        const UI_STATIC* question = box->GetDialog()->GetStatic(3);
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(std::wstring(question->GetTextString()), want.question);
        EXPECT_EQ(TextOf(box->GetDialog()->GetButton(1)), want.yes);
        EXPECT_EQ(TextOf(box->GetDialog()->GetButton(2)), want.no);
        Render();
        // No keeps the progress. A Yes in the German pass would erase it, and Start would then ask
        // nothing in the English pass.
        Click(*box, 2);
        ASSERT_EQ(play->GetOpenMessageBox(), nullptr);
        // Cancel frees the menu's Play button. Left disabled, it would ignore the click that opens
        // the page in the next pass.
        Click(*play, DIALOG_PLAY::BUTTON_CANCEL);
    }
    EXPECT_EQ(game->GetProgress().m_Levels.size(), 1u);
}

}  // namespace
