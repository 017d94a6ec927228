#include "gui/dialog_game_menu.h"

#include <iterator>

#include "engine/sound.h"
#include "game/intro_screen.h"
#include "game/quagmor.h"
#include "gui/dialog_controls.h"
#include "gui/dialog_language.h"
#include "gui/dialog_settings.h"
#include "platform/app/app.h"
#include "platform/gfx/device.h"

namespace gravik {

namespace {

GAME_MENU_HOOKS g_Hooks;

void SetBackdropTarget(float target) {
    if (g_Hooks.setBackdropTarget) g_Hooks.setBackdropTarget(target);
}

float MasterVolume() {
    SOUND_SYSTEM* sound = SOUND_SYSTEM::GetInstance();
    return sound ? sound->GetMasterVolume() : 0.0f;
}

void SetMasterVolume(float volume) {
    if (SOUND_SYSTEM* sound = SOUND_SYSTEM::GetInstance()) sound->SetMasterVolume(volume);
}

struct MENU_BUTTON {
    int id;
    const char* key;
    int y;
};
constexpr int kMenuWidth = 160, kButtonX = 15, kButtonWidth = 130, kButtonHeight = 28;
constexpr MENU_BUTTON kButtons[] = {{DIALOG_GAME_MENU::BUTTON_CONTROLS, "ui_controls", 50},
                                    {DIALOG_GAME_MENU::BUTTON_SETTINGS, "ui_settings", 79},
                                    {DIALOG_GAME_MENU::BUTTON_HELP, "ui_help", 108},
                                    {DIALOG_GAME_MENU::BUTTON_RESUME, "ui_resume", 137},
                                    {DIALOG_GAME_MENU::BUTTON_EXIT, "ui_exit", 185}};
// The frame ends below the last button with the margin it leaves at the sides.
constexpr int kMenuHeight = kButtons[std::size(kButtons) - 1].y + kButtonHeight + kButtonX;

void PlacePage(GUI_DIALOG* page) {
    if (!page) return;
    GUI_SYSTEM* gui = GUI_SYSTEM::Get();
    const UI_DIALOG* d = page->GetDialog();
    page->SetAnchorX(0, 3, float(-d->GetWidth() / 2));
    page->SetAnchorY(0, 1, float(GameMenuPageY(gui ? gui->BackBufferHeight() : 0, d->GetHeight())));
}

}  // namespace

void SetGameMenuHooks(const GAME_MENU_HOOKS& hooks) { g_Hooks = hooks; }
const GAME_MENU_HOOKS& GetGameMenuHooks() { return g_Hooks; }

int GameMenuPageY(int backBufferHeight, int pageHeight) {
    const int fifth = backBufferHeight / 5;
    // A page taller than the screen stands a fifth down like any tall page.
    if (pageHeight > backBufferHeight) return fifth;
    const int centred = (backBufferHeight - pageHeight) / 2;
    return centred <= fifth ? centred : fifth;
}

DIALOG_GAME_MENU::DIALOG_GAME_MENU() {
    UI_DIALOG* d = GetDialog();
    d->SetDefaultFont(8);
    d->SetSize(kMenuWidth, kMenuHeight);
    d->SetBackgroundColors(0x96c8c8b4, 0x96c8c8b4, 0, 0);
    d->SetBorderColors(0xff000000, 0xff000000, 0, 0);
    m_SavedSoundLevel = MasterVolume();
    if (pg::Texture* logo = GetGuiTexture("gui/logo_qm__a.tga")) {
        UiImageItem* image = nullptr;
        d->AddImage(0, logo, -90, -28, &image);
        image->width = 341;
        image->height = 85;
        logo->Release();
    }
    // As wide as the menu allows: the page names are long in some languages.
    for (const MENU_BUTTON& b : kButtons) d->AddButton(b.id, GUI_TEXT(b.key), kButtonX, b.y, kButtonWidth, kButtonHeight);
    // The help explains the drive's panels, which the garage hides: greyed there.
    if (UI_CONTROL* help = d->GetControl(BUTTON_HELP)) help->SetEnabled(IsHelpAllowed());
    SetAnchorX(0, 3, float(-d->GetWidth() / 2));
    SetAnchorY(0, 3, float(-d->GetHeight() / 2));

    auto* controls = new DIALOG_CONTROLS(&OnPageClosed, this);
    controls->SetVisible(false);
    auto* settings = new DIALOG_SETTINGS(&OnPageClosed, this);
    settings->SetVisible(false);
    PlacePages();

    SetBackdropTarget(1.0f);
    SetMasterVolume(m_SavedSoundLevel * kMutedShare);
    if (QUAGMOR* game = QUAGMOR::GetInstance()) game->SetPaused(true);
    m_Language = new DIALOG_LANGUAGE;
}

DIALOG_GAME_MENU::~DIALOG_GAME_MENU() {
    DIALOG_CONTROLS::DestroyInstance();
    DIALOG_SETTINGS::DestroyInstance();
    DeleteLanguageDialog();
    SetBackdropTarget(0.0f);
    SetMasterVolume(m_SavedSoundLevel);
    if (QUAGMOR* game = QUAGMOR::GetInstance()) game->SetPaused(false);
}

void DIALOG_GAME_MENU::DeleteLanguageDialog() {
    // Only the chooser this menu made: the help overlay's own stays with the overlay.
    if (m_Language && DIALOG_LANGUAGE::GetInstance() == m_Language) delete m_Language;
    m_Language = nullptr;
}

void DIALOG_GAME_MENU::PlacePages() {
    PlacePage(DIALOG_CONTROLS::GetInstance());
    PlacePage(DIALOG_SETTINGS::GetInstance());
}

int32_t DIALOG_GAME_MENU::OnResetDevice(DEVICE*, const papp::BackBufferDesc&) {
    PlacePages();
    return 0;
}

void DIALOG_GAME_MENU::OnPageClosed(void* menu) {
    auto* self = static_cast<DIALOG_GAME_MENU*>(menu);
    self->SetVisible(true);
    SetBackdropTarget(1.0f);
    // Only the settings page plays at the player's level and may change it;
    // any other page left the quartered sound as it was.
    if (self->m_PageAtFullSound) self->m_SavedSoundLevel = MasterVolume();
    self->m_PageAtFullSound = false;
    SetMasterVolume(self->m_SavedSoundLevel * kMutedShare);
}

bool DIALOG_GAME_MENU::OnEvent(uint32_t event, int controlId, UI_CONTROL*) {
    if (event != EVENT_BUTTON_CLICKED) return true;
    switch (controlId) {
        case BUTTON_CONTROLS:
            SetVisible(false);
            if (DIALOG_CONTROLS* page = DIALOG_CONTROLS::GetInstance()) page->SetVisible(true);
            break;
        case BUTTON_SETTINGS:
            SetVisible(false);
            if (DIALOG_SETTINGS* page = DIALOG_SETTINGS::GetInstance()) page->SetVisible(true);
            SetBackdropTarget(0.0f);
            SetMasterVolume(m_SavedSoundLevel);
            m_PageAtFullSound = true;
            break;
        case BUTTON_HELP:
            // The overlay makes a chooser of its own; this menu's goes with the menu.
            DeleteLanguageDialog();
            if (g_Hooks.openHelpScreen) g_Hooks.openHelpScreen();
            m_CloseRequest = true;
            break;
        case BUTTON_RESUME: m_CloseRequest = true; break;
        case BUTTON_EXIT:
            m_CloseRequest = true;
            papp::PostClose();
            break;
        default: break;
    }
    return true;
}

}  // namespace gravik
