/*
 * Builds the front menu with its play and about pages, and turns clicks into a page change, a
 * level request or the exit. The menu's constructor creates all four pages hidden on one spot;
 * afterwards they are reached through their singletons, not through stored pointers. A click runs
 * through OnEvent to ShowPage, which changes pages and button states together, while a page that
 * closes itself reports back through a static callback that frees its button. The play page hands
 * QUAGMOR a level name, and asks first when a new game would wipe progress.
 */
#include "gui/dialog_main_menu.h"

#include <algorithm>

#include "engine/localisation.h"
#include "game/quagmor.h"
#include "gui/dialog_controls.h"
#include "gui/dialog_settings.h"
#include "platform/app/app.h"

namespace gravik {

namespace {

constexpr uint32_t kMenuFill = 0x96c8c8b4;
constexpr uint32_t kMenuBorder = 0xff000000;

struct MENU_BUTTON {
    int id;
    const char* key;
    int y;
};
// The rows stand 32 pixels apart and the buttons are 32 high, so they touch, and the last one ends
// at 225 + 32 = 257. A sixth row at 257 would end at 289 and run into the image placed at 287.
constexpr MENU_BUTTON kMenuButtons[] = {{DIALOG_MAIN_MENU::BUTTON_PLAY, "ui_play", 97},
                                        {DIALOG_MAIN_MENU::BUTTON_CONTROLS, "ui_controls", 129},
                                        {DIALOG_MAIN_MENU::BUTTON_SETTINGS, "ui_settings", 161},
                                        {DIALOG_MAIN_MENU::BUTTON_ABOUT, "ui_about", 193},
                                        {DIALOG_MAIN_MENU::BUTTON_EXIT, "ui_exit", 225}};

// Pages by their number, with the button that shows each.
enum PAGE { PAGE_PLAY = 0, PAGE_ABOUT = 1, PAGE_CONTROLS = 2, PAGE_SETTINGS = 3 };

// The 170 is the menu's left offset of 20 plus its width of 150, so a page begins where the menu
// ends. The pages share this place, so each starts hidden and ShowPage reveals one.
void PlacePage(GUI_DIALOG* page) {
    if (!page) return;
    page->SetVisible(false);
    page->SetAnchorX(0, 1, 170.0f);
    page->SetAnchorY(0, 1, 20.0f);
}

// The name of the current level does not count, so there can be progress while m_CurrentLevel is
// empty; the continue button allows for that.
bool HasProgress(const USER_PROGRESS& progress) { return !progress.m_Levels.empty() || !progress.m_Trucks.empty(); }

}  // namespace

DIALOG_MAIN_MENU::DIALOG_MAIN_MENU() {
    UI_DIALOG* d = GetDialog();
    d->SetDefaultFont(8);
    d->SetSize(150, 500);
    d->SetBackgroundColors(kMenuFill, kMenuFill, 0, 0);
    d->SetBorderColors(kMenuBorder, kMenuBorder, 0, 0);
    for (const MENU_BUTTON& b : kMenuButtons) d->AddButton(b.id, GUI_TEXT(b.key), 15, b.y, 120, 32);
    AddGuiImage(*d, 0, "gui/logo_zindrel__a_uncmp.tga", 0, 40);
    AddGuiImage(*d, 0, "gui/logo_qm_big__a.tga", -30, -40);
    AddGuiImage(*d, 0, "gui/logo_zindrel__a_uncmp.tga", 11, 287);

    // The panel is a separate dialog held by a plain pointer, so the destructor has to delete it.
    m_LogoPanel = new GUI_DIALOG;
    UI_DIALOG* logos = m_LogoPanel->GetDialog();
    AddGuiImage(*logos, 0, "gui/logo_physics__a_uncmp.tga", 190, 8);
    logos->SetBackgroundColors(0, kMenuFill, 0, kMenuFill);
    logos->SetBorderColors(0, kMenuBorder, 0, kMenuBorder);
    logos->SetSize(450, 100);
    m_LogoPanel->SetAnchorX(450, 2, 0.0f);
    m_LogoPanel->SetAnchorY(100, 2, 16.0f);
    m_LogoPanel->UpdateLayout();
    m_LogoPanel->SetVisible(true);

    SetAnchorX(0, 1, 20.0f);
    SetAnchorY(0, 1, 60.0f);
    UpdateLayout();

    PlacePage(new DIALOG_PLAY(this));
    PlacePage(new DIALOG_CONTROLS(&OnControlsClosed, this));
    PlacePage(new DIALOG_SETTINGS(&OnSettingsClosed, this));
    PlacePage(new DIALOG_ABOUT(this));
    m_Priority = 1;
}

// The pages keep this menu as the argument of their close callbacks, so they must not outlive it.
// Destroying the settings page also undoes a running preview and saves the stored record.
DIALOG_MAIN_MENU::~DIALOG_MAIN_MENU() {
    DIALOG_PLAY::DestroyInstance();
    DIALOG_CONTROLS::DestroyInstance();
    DIALOG_SETTINGS::DestroyInstance();
    DIALOG_ABOUT::DestroyInstance();
    delete m_LogoPanel;
}

// Reverses what ShowPage did to the chosen button. Without it the button of a page that closed
// itself would stay disabled and the page could not be opened again.
void DIALOG_MAIN_MENU::ReleaseButton(int id) {
    if (UI_BUTTON* button = GetDialog()->GetButton(id)) {
        button->SetEnabled(true);
        button->SetPressed(false);
    }
}

// PAGE_CLOSE passes nothing but the menu pointer, so the callback cannot tell which page closed;
// hence one function for each page.
void DIALOG_MAIN_MENU::OnPlayClosed(void* menu) { static_cast<DIALOG_MAIN_MENU*>(menu)->ReleaseButton(BUTTON_PLAY); }
void DIALOG_MAIN_MENU::OnAboutClosed(void* menu) { static_cast<DIALOG_MAIN_MENU*>(menu)->ReleaseButton(BUTTON_ABOUT); }
void DIALOG_MAIN_MENU::OnControlsClosed(void* menu) {
    static_cast<DIALOG_MAIN_MENU*>(menu)->ReleaseButton(BUTTON_CONTROLS);
}
void DIALOG_MAIN_MENU::OnSettingsClosed(void* menu) {
    static_cast<DIALOG_MAIN_MENU*>(menu)->ReleaseButton(BUTTON_SETTINGS);
}

// Pages left this way are hidden without their close callback, so the loop resets their buttons
// itself. With settings open and play clicked, the play row is disabled, pressed and shown, then
// the settings row is freed, told to Leave and hidden. A number that matches no row would hide
// every page and free every button.
void DIALOG_MAIN_MENU::ShowPage(int page) {
    struct ROW {
        int button, number;
        GUI_DIALOG* dialog;
    };
    const ROW rows[] = {{BUTTON_PLAY, PAGE_PLAY, DIALOG_PLAY::GetInstance()},
                        {BUTTON_ABOUT, PAGE_ABOUT, DIALOG_ABOUT::GetInstance()},
                        {BUTTON_CONTROLS, PAGE_CONTROLS, DIALOG_CONTROLS::GetInstance()},
                        {BUTTON_SETTINGS, PAGE_SETTINGS, DIALOG_SETTINGS::GetInstance()}};
    for (const ROW& row : rows) {
        const bool chosen = row.number == page;
        if (UI_BUTTON* button = GetDialog()->GetButton(row.button)) {
            button->SetEnabled(!chosen);
            button->SetPressed(chosen);
        }
        if (!row.dialog) continue;
        // Settings only previewed go with the page; keys changed are kept.
        const bool leaving = !chosen && row.dialog->GetDialog()->GetVisible();
        if (leaving && row.dialog == DIALOG_SETTINGS::GetInstance()) DIALOG_SETTINGS::GetInstance()->Leave();
        if (leaving && row.dialog == DIALOG_CONTROLS::GetInstance()) DIALOG_CONTROLS::GetInstance()->Leave();
        row.dialog->SetVisible(chosen);
    }
}

bool DIALOG_MAIN_MENU::OnEvent(uint32_t event, int controlId, UI_CONTROL*) {
    if (event != EVENT_BUTTON_CLICKED) return true;
    switch (controlId) {
        case BUTTON_EXIT: papp::PostClose(); break;
        case BUTTON_PLAY: ShowPage(PAGE_PLAY); break;
        case BUTTON_ABOUT: ShowPage(PAGE_ABOUT); break;
        case BUTTON_CONTROLS: ShowPage(PAGE_CONTROLS); break;
        case BUTTON_SETTINGS: ShowPage(PAGE_SETTINGS); break;
        default: break;
    }
    return true;
}

// ---------------------------------------------------------------- play page

DIALOG_PLAY::DIALOG_PLAY(DIALOG_MAIN_MENU* menu) {
    m_Close = {&DIALOG_MAIN_MENU::OnPlayClosed, menu};
    UI_DIALOG* d = GetDialog();
    d->EnableCaption(true);
    d->SetCaptionText(GUI_TEXT("ui_play_title"));
    AddGuiImage(*d, 1, "gui/help_layout.tga", 5, 28);
    d->AddButton(BUTTON_CONTINUE, GUI_TEXT("ui_continue"), 0, 0, 100, 28);
    d->AddButton(BUTTON_START, GUI_TEXT("ui_start"), 0, 0, 100, 28);
    d->AddButton(BUTTON_CANCEL, GUI_TEXT("globals_cancel"), 0, 0, 100, 28);
    QUAGMOR* game = QUAGMOR::GetInstance();
    // Decided once, when the page is built; nothing in this class enables the button later.
    if (!game || !HasProgress(game->GetProgress())) d->GetButton(BUTTON_CONTINUE)->SetEnabled(false);
    Layout();
}

DIALOG_PLAY::~DIALOG_PLAY() = default;

int32_t DIALOG_PLAY::OnResetDevice(DEVICE*, const papp::BackBufferDesc&) {
    Layout();
    return 0;
}

// Places the three buttons, which the constructor adds at 0, 0, and so has to run after they
// exist. It measures from the location the dialog has at the time of the call.
void DIALOG_PLAY::Layout() {
    GUI_SYSTEM* gui = GUI_SYSTEM::Get();
    if (!gui) return;
    UI_DIALOG* d = GetDialog();
    POINT at;
    d->GetLocation(at);
    // The smaller of the free width and height wins. At 170, 20 on a 1280 x 720 back buffer that
    // is min(1090, 680) = 680, and the height becomes 680 * 384 / 512 + 60 = 570. Multiplying
    // first matters, as 384 / 512 alone is 0 in integers.
    const int size = std::min(gui->BackBufferWidth() - at.x - 20, gui->BackBufferHeight() - at.y - 20);
    const int height = size * 384 / 512 + 60;
    d->SetSize(size, height);
    // The picture fills the upper three quarters of its texture.
    if (UiImageItem* image = d->GetImage(1)) {
        image->width = size - 10;
        image->height = size - 10;
    }
    // Control positions count from below the caption, so its height comes off. The buttons are 28
    // high, which leaves 4 pixels under them.
    const int y = height - d->GetCaptionHeight() - 32;
    d->GetButton(BUTTON_CONTINUE)->SetLocation(15, y);
    d->GetButton(BUTTON_START)->SetLocation(120, y);
    d->GetButton(BUTTON_CANCEL)->SetLocation(220, y);
}

// Serves as the answer to the question and is also called directly when there is nothing to ask.
// The box closes itself after an answer, so it is forgotten first. Progress is cleared before the
// level is requested, and "no" leaves the page open.
bool DIALOG_PLAY::OnNewGameConfirmed(bool yes, void* page) {
    auto* self = static_cast<DIALOG_PLAY*>(page);
    self->m_Question.Forget();
    if (yes) {
        if (QUAGMOR* game = QUAGMOR::GetInstance()) {
            game->GetProgress().Clear();
            game->RequestLevel(kMenuLevel);
        }
        self->Close();
    }
    return false;
}

bool DIALOG_PLAY::OnEvent(uint32_t event, int controlId, UI_CONTROL*) {
    if (event != EVENT_BUTTON_CLICKED) return true;
    QUAGMOR* game = QUAGMOR::GetInstance();
    switch (controlId) {
        case BUTTON_START:
            // Without progress there is nothing to lose, so the handler runs at once as if the
            // player had said yes.
            if (game && HasProgress(game->GetProgress()))
                m_Question.Open(GetString("ui_new_game_prompt"), 400, 100, &OnNewGameConfirmed, this);
            else
                OnNewGameConfirmed(true, this);
            break;
        case BUTTON_CONTINUE:
            if (game) {
                // Stored progress may name no current level; the game then continues at the level
                // a new game starts with.
                const std::string& current = game->GetProgress().m_CurrentLevel;
                game->RequestLevel(current.empty() ? kMenuLevel : current);
            }
            Close();
            break;
        case BUTTON_CANCEL: Close(); break;
        default: break;
    }
    return true;
}

// ---------------------------------------------------------------- about page

DIALOG_ABOUT::DIALOG_ABOUT(DIALOG_MAIN_MENU* menu) {
    m_Close = {&DIALOG_MAIN_MENU::OnAboutClosed, menu};
    UI_DIALOG* d = GetDialog();
    SetDefaultTextFormat(*d, 1, -1, DT_LEFT);
    d->EnableCaption(true);
    d->SetCaptionText(GUI_TEXT("ui_about"));
    d->SetSize(590, 540);
}

bool DIALOG_ABOUT::OnEvent(uint32_t event, int controlId, UI_CONTROL*) {
    if (event == EVENT_BUTTON_CLICKED && controlId == 1) m_Close.Close(*this);
    return true;
}

}  // namespace gravik
