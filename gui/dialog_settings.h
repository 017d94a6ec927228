// The settings page of the main menu and the game menu: sound, resolution and
// window, brightness and contrast with calibration pictures, the renderer's
// switches and the quality levels, with hints under the mouse. Most values
// are previewed live while the mouse moves over the page; resolution, window
// and terrain deformation wait for "apply". A page that goes without "apply"
// takes its preview back.
#pragma once

#include <utility>
#include <vector>

#include "engine/object.h"
#include "game/user_settings.h"
#include "gui/dialog_page.h"
#include "platform/app/app.h"

namespace gravik {

class DIALOG_SETTINGS : public GUI_DIALOG, public SINGLETON_OBJECT<DIALOG_SETTINGS> {
public:
    enum CONTROL {
        BUTTON_APPLY = 1, BUTTON_CANCEL = 2, BUTTON_DEFAULTS = 3, SLIDER_SOUND = 4, COMBO_RESOLUTION = 5,
        CHECK_WINDOWED = 6, SLIDER_BRIGHTNESS = 7, SLIDER_CONTRAST = 8, CHECK_SSAO = 9, CHECK_FXAA = 10,
        COMBO_LOD = 11, COMBO_GRASS = 12, CHECK_VFETCH = 13, CHECK_SHADOWS = 14, COMBO_ANISOTROPY = 15,
        STATIC_CALIBRATION_HINT = 16, IMAGE_BRIGHTNESS = 17, IMAGE_CONTRAST = 18, COMBO_WATER = 19,
        COMBO_PARTICLES = 20, STATIC_HINT = 21, COMBO_PRESET = 22, STATIC_PRESET_HINT = 23, STATIC_ANISOTROPY = 24
    };

    DIALOG_SETTINGS(PAGE_CLOSE_CALLBACK closeCallback, void* closeArgument);
    ~DIALOG_SETTINGS() override;
    bool MsgProc(void* window, uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
    bool OnEvent(uint32_t event, int controlId, UI_CONTROL* control) override;

    // The page hidden by another page without "apply": the preview goes, the controls show the stored record.
    void Leave();
    void SetControls(const USER_SETTINGS& settings);
    USER_SETTINGS GetControls();
    const USER_SETTINGS& GetStored() const { return m_Stored; }
    // The running systems show values the player has not applied.
    bool IsPreviewing() const { return m_Previewed; }
    DIALOG_MESSAGEBOX* GetOpenMessageBox() const { return m_Question.Get(); }

    // The resolutions offered, filled from the display modes the first time a page is built.
    static std::vector<std::pair<int, int>>& ResolutionList();
    // Adds each mode's size once, leaving out heights of 600 and less.
    static void AddResolutions(const std::vector<papp::DisplayMode>& modes);
    // Adds the size the game runs at when the list lacks it, among the others by size.
    static void AddRunningSize(int width, int height);
    // The record as the sliders can show it: sound, brightness and contrast on the sliders' steps.
    static USER_SETTINGS AsShown(const USER_SETTINGS& settings);
    // Applies a preset (0 low, 1 medium, 2 high) to the quality fields of a record.
    static void ApplyPreset(int preset, USER_SETTINGS& settings);

private:
    static bool OnApplyConfirmed(bool yes, void* page);
    static bool OnCancelConfirmed(bool yes, void* page);
    void UpdateHints(POINT mouse);
    void Preview();
    // The running systems back to the stored record (the page goes without "apply").
    void UndoPreview();
    void Close();

    void ApplyAndClose(const USER_SETTINGS& settings);

    PAGE_CLOSE m_Close;
    OPEN_QUESTION m_Question;
    USER_SETTINGS m_Stored;
    bool m_Previewed = false;  // the running systems may differ from the stored record
};

}  // namespace gravik
