// The controls page of the main menu and the game menu. The keyboard page
// lists every rebindable action with its primary and secondary key in two
// cells: a clicked cell takes the next key pressed, and a key another action
// holds is moved only after a question. The gamepad page shows the pad's
// buttons and chooses its port. Keys are in force at once; "cancel" puts back
// what the page changed since it was opened, "defaults" the game's own keys.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "engine/object.h"
#include "gui/dialog_page.h"
#include "input/input_manager.h"

namespace gravik {

class DIALOG_CONTROLS : public GUI_DIALOG, public SINGLETON_OBJECT<DIALOG_CONTROLS> {
public:
    enum CONTROL {
        BUTTON_APPLY = 1, BUTTON_CANCEL = 2, BUTTON_DEFAULTS = 3, STATIC_ASSIGN_HINT = 4, BUTTON_KEYBOARD = 5,
        BUTTON_GAMEPAD = 6, BUTTON_FIRST_PORT = 8, BUTTON_LAST_PORT = 11
    };
    enum PAGE { PAGE_KEYBOARD = 0, PAGE_GAMEPAD = 1 };
    static constexpr uint32_t kCellFill = 0xb4646464, kCellBorder = 0xff787878;
    static constexpr uint32_t kHoveredFill = 0xff3c3c3c, kSelectedFill = 0xffa0a0a0;

    struct KEY_ROW {
        CONTROL_ACTION action;
        UI_STATIC* primary = nullptr;
        UI_STATIC* secondary = nullptr;
    };
    // Reads the pad at a port (0..3); the platform's by default, a stand-in in tests.
    using GAMEPAD_READER = bool (*)(int port, pin::GAMEPAD& state);
    static void SetGamepadReader(GAMEPAD_READER reader);

    DIALOG_CONTROLS(PAGE_CLOSE_CALLBACK closeCallback, void* closeArgument);
    ~DIALOG_CONTROLS() override;
    bool MsgProc(void* window, uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
    bool OnEvent(uint32_t event, int controlId, UI_CONTROL* control) override;

    // Rebuilds the current page (also after a language switch).
    void Build();
    // The page hidden by another page: the keys stay in force and count as kept.
    void Leave();
    static bool OnReassignConfirmed(bool yes, void* dialog);
    static bool OnExitConfirmed(bool yes, void* dialog);
    static bool OnResetConfirmed(bool yes, void* dialog);

    int GetPage() const { return m_Page; }
    const std::vector<KEY_ROW>& GetRows() const { return m_Rows; }
    UI_STATIC* GetSelectedCell() const { return m_Selected; }
    DIALOG_MESSAGEBOX* GetOpenMessageBox() const { return m_Question.Get(); }

    // How close the rows of a page sit: pixels per row, the gap above a
    // header and the header's height.
    struct ROW_SPACING {
        int row, gap, header;
    };

private:
    static void OnLanguageChanged(void* dialog);
    // The three action lists from y down, each after its header, a label per row
    // and the row's cells from the callback; returns the y below the last row.
    int AddActionRows(int y, const ROW_SPACING& spacing, const std::function<void(const CONTROL_ACTION&, int)>& addCells);
    void BuildKeyboardPage();
    void BuildGamepadPage();
    UI_STATIC* AddPageStatic(const GUI_TEXT& text, int x, int y, int w, int h);
    UI_STATIC* AddCell(const std::wstring& text, int x, int y, int w, int h);
    UI_STATIC* CellAt(POINT pt) const;
    void UpdatePortTexts();
    void CaptureKey(uint8_t key);
    void RefreshCells();
    // The slot's value before the page first changed it, kept once.
    void Remember(int32_t action, bool primary);
    void SetSlot(int32_t action, bool primary, uint8_t key);
    bool AnyRemembered() const;
    void Forget();
    void Close();

    PAGE_CLOSE m_Close;
    OPEN_QUESTION m_Question;
    std::vector<KEY_ROW> m_Rows;
    std::vector<int> m_PageControls;
    int m_NextPageId = 100;
    UI_STATIC* m_Hovered = nullptr;
    UI_STATIC* m_Pressed = nullptr;
    UI_STATIC* m_Selected = nullptr;
    uint8_t m_PendingKey = 0;
    int m_Page = PAGE_KEYBOARD;
    std::map<int32_t, uint8_t> m_FirstPrimary, m_FirstSecondary;
    std::map<int32_t, uint16_t> m_FirstMasks;
    std::optional<int32_t> m_FirstPort;
};

}  // namespace gravik
