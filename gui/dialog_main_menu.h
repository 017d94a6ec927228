// The front screen over the menu level: a column of five buttons, one page at
// a time beside it (play, about, controls, settings) and the logo panel in the
// bottom-right corner. The play page starts a new game or continues the stored
// one by naming the level the next frame move starts.
#pragma once

#include "engine/object.h"
#include "gui/dialog_page.h"

namespace gravik {

class DIALOG_MAIN_MENU : public GUI_DIALOG, public SINGLETON_OBJECT<DIALOG_MAIN_MENU> {
public:
    enum BUTTON { BUTTON_PLAY = 1, BUTTON_CONTROLS = 2, BUTTON_SETTINGS = 3, BUTTON_ABOUT = 4, BUTTON_EXIT = 5 };

    DIALOG_MAIN_MENU();
    ~DIALOG_MAIN_MENU() override;
    bool OnEvent(uint32_t event, int controlId, UI_CONTROL* control) override;

    // The pages' close callbacks: the page's button usable again.
    static void OnPlayClosed(void* menu);
    static void OnAboutClosed(void* menu);
    static void OnControlsClosed(void* menu);
    static void OnSettingsClosed(void* menu);

    GUI_DIALOG* GetLogoPanel() const { return m_LogoPanel; }

private:
    void ReleaseButton(int id);
    // Exactly the page of that number shown, its button pressed and disabled.
    void ShowPage(int page);

    GUI_DIALOG* m_LogoPanel = nullptr;
};

class DIALOG_PLAY : public GUI_DIALOG, public SINGLETON_OBJECT<DIALOG_PLAY>, public VIDEOMEMORY_OBJECT {
public:
    enum BUTTON { BUTTON_START = 1, BUTTON_CONTINUE = 2, BUTTON_CANCEL = 3 };
    static constexpr const char* kMenuLevel = "morvaska";

    explicit DIALOG_PLAY(DIALOG_MAIN_MENU* menu);
    ~DIALOG_PLAY() override;
    bool OnEvent(uint32_t event, int controlId, UI_CONTROL* control) override;
    int32_t OnResetDevice(DEVICE* device, const papp::BackBufferDesc& desc) override;
    void OnLostDevice() override {}

    // Fits the page between its place and the right and bottom edges, less 20 pixels.
    void Layout();
    static bool OnNewGameConfirmed(bool yes, void* page);
    DIALOG_MESSAGEBOX* GetOpenMessageBox() const { return m_Question.Get(); }

private:
    void Close() { m_Close.Close(*this); }

    PAGE_CLOSE m_Close;
    OPEN_QUESTION m_Question;
};

// The about page: a captioned panel without controls.
class DIALOG_ABOUT : public GUI_DIALOG, public SINGLETON_OBJECT<DIALOG_ABOUT> {
public:
    explicit DIALOG_ABOUT(DIALOG_MAIN_MENU* menu);
    bool OnEvent(uint32_t event, int controlId, UI_CONTROL* control) override;

private:
    PAGE_CLOSE m_Close;
};

}  // namespace gravik
