// The in-game menu: pauses the game and turns the sound down to a quarter
// while it exists, and leads to the controls and settings pages, the help
// overlay (greyed in the garage, which hides what it explains) and the exit.
// The game logic creates it on the menu key and deletes it when the key comes
// again or when the menu asks to be closed.
#pragma once

#include "engine/object.h"
#include "gui/dialog_page.h"

namespace gravik {

class DIALOG_LANGUAGE;

// What the menu needs of the game logic and the help overlay, installed by them:
// the backdrop's target (1 shown, 0 gone) and opening the help overlay.
struct GAME_MENU_HOOKS {
    void (*setBackdropTarget)(float target) = nullptr;
    void (*openHelpScreen)() = nullptr;
};
void SetGameMenuHooks(const GAME_MENU_HOOKS& hooks);
const GAME_MENU_HOOKS& GetGameMenuHooks();

class DIALOG_GAME_MENU : public GUI_DIALOG, public SINGLETON_OBJECT<DIALOG_GAME_MENU>, public VIDEOMEMORY_OBJECT {
public:
    enum BUTTON { BUTTON_HELP = 2, BUTTON_CONTROLS = 3, BUTTON_SETTINGS = 4, BUTTON_RESUME = 5, BUTTON_EXIT = 6 };
    static constexpr float kMutedShare = 0.25f;

    DIALOG_GAME_MENU();
    ~DIALOG_GAME_MENU() override;
    bool OnEvent(uint32_t event, int controlId, UI_CONTROL* control) override;
    int32_t OnResetDevice(DEVICE* device, const papp::BackBufferDesc& desc) override;
    void OnLostDevice() override {}

    // A page closed itself: the menu again, the sound a quarter of the player's level
    // (which only the settings page changes).
    static void OnPageClosed(void* menu);

    bool IsCloseRequested() const { return m_CloseRequest; }
    float GetSavedSoundLevel() const { return m_SavedSoundLevel; }

private:
    // The controls and settings pages centred across, at most a fifth of the screen down.
    void PlacePages();
    void DeleteLanguageDialog();

    bool m_CloseRequest = false;
    float m_SavedSoundLevel = 1.0f;
    bool m_PageAtFullSound = false;  // the open page plays at the player's level
    DIALOG_LANGUAGE* m_Language = nullptr;  // the chooser this menu made
};

// The y of a page of that height on a back buffer of that height: centred, but at most a fifth down.
int GameMenuPageY(int backBufferHeight, int pageHeight);

}  // namespace gravik
