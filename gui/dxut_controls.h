// The simple controls of the dialog toolkit: static text with an optional
// box, push button, check box and radio button.
#pragma once

#include "gui/dxut_gui.h"

namespace gravik {

class CDXUTStatic : public CDXUTControl {
public:
    explicit CDXUTStatic(CDXUTDialog* dialog = nullptr);
    void Render(float elapsed) override;
    bool ContainsPoint(POINT) override { return false; }
    void SetText(const GUI_TEXT& text) { m_Text = text; }
    const GUI_TEXT& GetText() const { return m_Text; }
    const wchar_t* GetTextString() const { return m_Text.GetText(); }
    void SetBackgroundColor(uint32_t color) { m_BackgroundColor = color; }
    void SetBorderColor(uint32_t color) { m_BorderColor = color; }

protected:
    uint32_t m_BackgroundColor = 0;
    uint32_t m_BorderColor = 0;
    GUI_TEXT m_Text;
};

class CDXUTButton : public CDXUTStatic {
public:
    explicit CDXUTButton(CDXUTDialog* dialog = nullptr);
    bool HandleKeyboard(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
    bool HandleMouse(uint32_t msg, POINT pt, uintptr_t wParam, intptr_t lParam) override;
    void OnHotkey() override;
    bool ContainsPoint(POINT pt) override { return PtInRect(m_rcBoundingBox, pt); }
    bool CanHaveFocus() override { return m_bVisible && m_bEnabled; }
    void Render(float elapsed) override;
    bool IsPressed() const { return m_bPressed; }
    // Shown held down (a menu marks the page it shows this way).
    void SetPressed(bool pressed) { m_bPressed = pressed; }

protected:
    enum class Input { Ignored, Taken, Clicked };
    // Space down presses, Space up after it clicks.
    Input SpaceKey(uint32_t msg, uintptr_t wParam);
    // A left press inside presses (capture, focus); its release clicks when still inside.
    Input LeftButton(uint32_t msg, POINT pt);
    bool m_bPressed = false;
};

class CDXUTCheckBox : public CDXUTButton {
public:
    explicit CDXUTCheckBox(CDXUTDialog* dialog = nullptr);
    bool HandleKeyboard(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
    bool HandleMouse(uint32_t msg, POINT pt, uintptr_t wParam, intptr_t lParam) override;
    void OnHotkey() override;
    bool ContainsPoint(POINT pt) override;
    void UpdateRects() override;
    void Render(float elapsed) override;
    virtual void SetChecked(bool checked, bool fromUser = false) { SetCheckedInternal(checked, fromUser); }
    bool GetChecked() const { return m_bChecked; }
    const RECT& GetButtonRect() const { return m_rcButton; }
    const RECT& GetTextRect() const { return m_rcText; }

protected:
    virtual void SetCheckedInternal(bool checked, bool fromUser);
    bool m_bChecked = false;
    RECT m_rcButton;
    RECT m_rcText;
};

class CDXUTRadioButton : public CDXUTCheckBox {
public:
    explicit CDXUTRadioButton(CDXUTDialog* dialog = nullptr);
    bool HandleKeyboard(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
    bool HandleMouse(uint32_t msg, POINT pt, uintptr_t wParam, intptr_t lParam) override;
    void OnHotkey() override;
    void SetChecked(bool checked, bool fromUser = false) override { SetChecked(checked, true, fromUser); }
    virtual void SetChecked(bool checked, bool clearGroup, bool fromUser) {
        SetCheckedInternal(checked, clearGroup, fromUser);
    }
    // Unchecked without an event, when another of its group is checked.
    void ClearChecked() { m_bChecked = false; }
    void SetButtonGroup(uint32_t group) { m_nButtonGroup = group; }
    uint32_t GetButtonGroup() const { return m_nButtonGroup; }

protected:
    void Click();
    void SetCheckedInternal(bool checked, bool clearGroup, bool fromUser);
    uint32_t m_nButtonGroup = 0;
};

}  // namespace gravik
