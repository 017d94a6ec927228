// The simple controls of the dialog toolkit: static text with an optional
// box, push button, check box and radio button.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gui/ui_dialog.h"

namespace gravik {

class UI_STATIC : public UI_CONTROL {
public:
    explicit UI_STATIC(UI_DIALOG* dialog = nullptr);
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

class UI_BUTTON : public UI_STATIC {
public:
    explicit UI_BUTTON(UI_DIALOG* dialog = nullptr);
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

class UI_CHECK_BOX : public UI_BUTTON {
public:
    explicit UI_CHECK_BOX(UI_DIALOG* dialog = nullptr);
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

class UI_RADIO_BUTTON : public UI_CHECK_BOX {
public:
    explicit UI_RADIO_BUTTON(UI_DIALOG* dialog = nullptr);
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

// The vertical scroll bar: arrows, track and a thumb sized to the page.
// Also a member of combo and list boxes, drawn and fed by them.
class UI_SCROLL_BAR : public UI_CONTROL {
public:
    explicit UI_SCROLL_BAR(UI_DIALOG* dialog = nullptr);
    ~UI_SCROLL_BAR() override;
    bool HandleKeyboard(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
    bool HandleMouse(uint32_t msg, POINT pt, uintptr_t wParam, intptr_t lParam) override;
    bool MsgProc(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
    void Render(float elapsed) override;
    void UpdateRects() override;

    void SetTrackRange(int start, int end);
    int GetTrackPos() const { return m_nPosition; }
    void SetTrackPos(int position);
    int GetPageSize() const { return m_nPageSize; }
    void SetPageSize(int pageSize);
    int GetTrackStart() const { return m_nStart; }
    int GetTrackEnd() const { return m_nEnd; }
    void Scroll(int delta);
    // Puts the index into view with the least movement.
    void ShowItem(int index);
    bool GetShowThumb() const { return m_bShowThumb; }
    bool IsDragging() const { return m_bDrag; }
    const RECT& GetUpButtonRect() const { return m_rcUpButton; }
    const RECT& GetDownButtonRect() const { return m_rcDownButton; }
    const RECT& GetTrackRect() const { return m_rcTrack; }
    const RECT& GetThumbRect() const { return m_rcThumb; }

protected:
    enum ARROWSTATE { CLEAR, CLICKED_UP, CLICKED_DOWN, HELD_UP, HELD_DOWN };
    void UpdateThumbRect();
    void Cap();
    void EndCapture();

    bool m_bShowThumb = true;
    bool m_bDrag = false;
    RECT m_rcUpButton, m_rcDownButton, m_rcTrack, m_rcThumb;
    int m_nPosition = 0;
    int m_nPageSize = 1;
    int m_nStart = 0;
    int m_nEnd = 1;
    POINT m_LastMouse;
    ARROWSTATE m_Arrow = CLEAR;
    double m_dArrowTS = 0.0;
    int m_nThumbOffsetY = 0;
};

struct UiComboRow {
    GUI_TEXT strText;  // registered: follows language switches
    void* pData = nullptr;
    RECT rcActive;
    bool bVisible = false;
};

// The drop-down combo box; its items are GUI texts.
class UI_COMBO_BOX : public UI_BUTTON {
public:
    explicit UI_COMBO_BOX(UI_DIALOG* dialog = nullptr);
    ~UI_COMBO_BOX() override;
    HRESULT OnInit() override;
    void SetTextColor(uint32_t color) override;
    bool HandleKeyboard(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
    bool HandleMouse(uint32_t msg, POINT pt, uintptr_t wParam, intptr_t lParam) override;
    void OnHotkey() override;
    bool CanHaveFocus() override { return m_bVisible && m_bEnabled; }
    void OnFocusOut() override;
    void Render(float elapsed) override;
    void UpdateRects() override;

    HRESULT AddItem(const GUI_TEXT& text);
    void RemoveAllItems();
    // Exact match from the start index on; -1 when there is none.
    int FindItem(const wchar_t* text, int start = 0) const;
    bool ContainsItem(const wchar_t* text, int start = 0) const { return FindItem(text, start) != -1; }
    // An index outside the items is an invalid argument.
    HRESULT SetSelectedByIndex(int index);
    int GetSelectedIndex() const { return m_iSelected; }
    int GetFocusedIndex() const { return m_iFocused; }
    UiComboRow* GetSelectedItem();
    void* GetSelectedData();
    void* GetItemData(int index);
    UiComboRow* GetItem(int index);
    int GetNumItems() const { return int(m_Items.size()); }
    void SetDropHeight(int height) { m_nDropHeight = height; UpdateRects(); }
    void SetScrollBarWidth(int width) { m_nSBWidth = width; UpdateRects(); }
    bool IsOpened() const { return m_bOpened; }
    UI_SCROLL_BAR& GetScrollBar() { return m_ScrollBar; }
    const RECT& GetTextRect() const { return m_rcText; }
    const RECT& GetButtonRect() const { return m_rcButton; }
    const RECT& GetDropdownRect() const { return m_rcDropdown; }
    const RECT& GetDropdownTextRect() const { return m_rcDropdownText; }

protected:
    // Rows one font height apart from the scroll position; the rest invisible.
    void LayoutItems();
    void Close();
    void MoveFocus(int delta);

    int m_iSelected = -1;
    int m_iFocused = -1;
    int m_nDropHeight = 100;
    UI_SCROLL_BAR m_ScrollBar;
    int m_nSBWidth = 16;
    bool m_bOpened = false;
    RECT m_rcText, m_rcButton, m_rcDropdown, m_rcDropdownText;
    std::vector<std::unique_ptr<UiComboRow>> m_Items;
};

// The horizontal slider: a track and a button over an integer range.
class UI_SLIDER : public UI_CONTROL {
public:
    explicit UI_SLIDER(UI_DIALOG* dialog = nullptr);
    bool ContainsPoint(POINT pt) override;
    bool CanHaveFocus() override { return m_bVisible && m_bEnabled; }
    bool HandleKeyboard(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
    bool HandleMouse(uint32_t msg, POINT pt, uintptr_t wParam, intptr_t lParam) override;
    void UpdateRects() override;
    void Render(float elapsed) override;

    void SetValue(int value) { SetValueInternal(value, false); }
    int GetValue() const { return m_nValue; }
    void GetRange(int& minimum, int& maximum) const { minimum = m_nMin; maximum = m_nMax; }
    void SetRange(int minimum, int maximum);
    bool IsPressed() const { return m_bPressed; }
    const RECT& GetButtonRect() const { return m_rcButton; }

protected:
    void SetValueInternal(int value, bool fromInput);
    int ValueFromPos(int x) const;

    int m_nValue = 50;
    int m_nMin = 0;
    int m_nMax = 100;
    int m_nDragX = 0;
    int m_nButtonX = 0;
    bool m_bPressed = false;
    RECT m_rcButton;
};

constexpr uint32_t UI_LISTBOX_MULTISELECTION = 1;

struct UiListRow {
    wchar_t strText[256] = {};
    wchar_t strSecondText[256] = {};  // drawn right-aligned in the same row
    void* pData = nullptr;
    RECT rcActive;
    bool bSelected = false;
};

// How a row's two texts stand in its rectangle: the second flush right, the
// first from the left, ending at least a gap short of the second; on a line
// of its own under the first where the rows take two lines. A text wider than
// its room is cut with an ellipsis, so the two never touch.
struct UI_ROW_TEXTS {
    std::wstring first, second;  // as drawn
    int firstRight = 0;          // where the first's letters end
    int secondLeft = 0;          // where the second's letters begin
    bool whole = true;           // both drawn uncut
};

// The list box: rows of a text and a right-aligned second text, single or multiple selection.
class UI_LIST_BOX : public UI_CONTROL {
public:
    explicit UI_LIST_BOX(UI_DIALOG* dialog = nullptr);
    ~UI_LIST_BOX() override;
    HRESULT OnInit() override;
    bool CanHaveFocus() override { return m_bVisible && m_bEnabled; }
    bool HandleKeyboard(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
    bool HandleMouse(uint32_t msg, POINT pt, uintptr_t wParam, intptr_t lParam) override;
    bool MsgProc(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
    void Render(float elapsed) override;
    void UpdateRects() override;

    uint32_t GetStyle() const { return m_dwStyle; }
    void SetStyle(uint32_t style) { m_dwStyle = style; }
    int GetSize() const { return int(m_Items.size()); }
    int GetScrollBarWidth() const { return m_nSBWidth; }
    void SetScrollBarWidth(int width) { m_nSBWidth = width; UpdateRects(); }
    void SetBorder(int border) { m_nBorder = border; UpdateRects(); }
    // Texts past 255 characters are cut.
    HRESULT AddItem(const wchar_t* text, void* data);
    HRESULT InsertItem(int index, const wchar_t* text, void* data);
    void RemoveItem(int index);
    void RemoveAllItems();
    // A null text clears it; an index outside the items is an invalid argument.
    HRESULT SetItemSecondText(int index, const wchar_t* text);
    UiListRow* GetItem(int index);
    // Single selection: the selected index. Multiple: the next flagged index after the one given.
    int GetSelectedIndex(int previousSelected = -1);
    UiListRow* GetSelectedItem(int previousSelected = -1) { return GetItem(GetSelectedIndex(previousSelected)); }
    // Selects one row (clamped) and reports the selection change.
    void SelectItem(int newIndex);
    void ScrollToSelection() { m_ScrollBar.ShowItem(m_nSelected); }
    UI_SCROLL_BAR& GetScrollBar() { return m_ScrollBar; }
    const RECT& GetSelectionRect() const { return m_rcSelection; }
    const RECT& GetTextRect() const { return m_rcText; }
    int GetTextHeight() const { return m_nTextHeight; }
    bool IsDragging() const { return m_bDrag; }
    // A row's texts laid out across the text rectangle in the rows' font, on
    // one line or, with secondLine, the second under the first; without the
    // font, as written and measuring nothing.
    UI_ROW_TEXTS LayOutRowTexts(const UiListRow& row, bool secondLine) const;
    // Whether the second texts stand on lines of their own: some row's two
    // texts do not fit side by side. Every row is then two lines high.
    bool HasSecondLines() const { return m_bSecondLines; }

protected:
    // The row under a dialog point from the scroll position, or -1 without a row height.
    int RowAt(POINT pt) const;
    void UpdateTextHeight();

    RECT m_rcText, m_rcSelection;
    UI_SCROLL_BAR m_ScrollBar;
    int m_nSBWidth = 20;
    int m_nBorder = 4;
    int m_nTextHeight = 0;
    bool m_bSecondLines = false;
    uint32_t m_dwStyle = 0;
    int m_nSelected = -1;
    int m_nSelStart = 0;
    bool m_bDrag = false;
    std::vector<std::unique_ptr<UiListRow>> m_Items;
};

// The edit box's text: at most 0xFFFF characters with the terminator, measured with
// the font of the box's first element (without a font every position measures 0).
class UI_TEXT_BUFFER {
public:
    static constexpr int kMaxSize = 0xFFFF;

    int GetBufferSize() const { return m_nBufferSize; }
    // Grows to hold at least the size given (doubling, at least 256); false at the limit.
    bool SetBufferSize(int newSize);
    int GetTextSize() const { return int(m_Text.size()); }
    const wchar_t* GetBuffer() const { return m_Text.c_str(); }
    wchar_t operator[](int i) const { return m_Text[size_t(i)]; }
    void SetChar(int i, wchar_t c);
    void Clear();
    // Each refuses what would not fit and changes nothing then.
    bool InsertChar(int index, wchar_t c);
    bool RemoveChar(int index);
    bool InsertString(int index, const wchar_t* text, int count = -1);
    bool SetText(const wchar_t* text);
    // Whether count more characters would fit (growing as far as allowed).
    bool Fits(int count) const;

    void SetFontNode(UiFontEntry* font) { m_pFontNode = font; }
    // The x of a character's leading (or trailing) edge from the text's start.
    int CPtoX(int cp, bool trail) const;
    // The character under x and whether x is in its right half; past the end the end.
    void XtoCP(int x, int* cp, bool* trail) const;
    // Word stops before and after a position.
    int GetPriorItemPos(int cp) const;
    int GetNextItemPos(int cp) const;

private:
    int Advance(int i) const;

    std::wstring m_Text;
    int m_nBufferSize = 0;
    UiFontEntry* m_pFontNode = nullptr;
};

// The single-line text field: caret, selection, insert and overwrite, the clipboard.
class UI_EDIT_BOX : public UI_CONTROL {
public:
    explicit UI_EDIT_BOX(UI_DIALOG* dialog = nullptr);
    ~UI_EDIT_BOX() override;
    void Render(float elapsed) override;
    bool MsgProc(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
    bool HandleKeyboard(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
    bool HandleMouse(uint32_t msg, POINT pt, uintptr_t wParam, intptr_t lParam) override;
    bool CanHaveFocus() override { return m_bVisible && m_bEnabled; }
    void OnFocusIn() override;
    void OnFocusOut() override;
    void SetTextColor(uint32_t color) override { m_TextColor = color; }
    void UpdateRects() override;

    // Replaces the text; the caret goes to the end, the selection collapses there.
    void SetText(const wchar_t* text, bool selectAll = false);
    const wchar_t* GetText() const { return m_Buffer.GetBuffer(); }
    int GetTextLength() const { return m_Buffer.GetTextSize(); }
    void ClearText();
    void SetSelectedTextColor(uint32_t color) { m_SelTextColor = color; }
    void SetSelectedBackColor(uint32_t color) { m_SelBkColor = color; }
    void SetCaretColor(uint32_t color) { m_CaretColor = color; }
    void SetBorderWidth(int border) { m_nBorder = border; UpdateRects(); }
    void SetSpacing(int spacing) { m_nSpacing = spacing; UpdateRects(); }
    int GetCaret() const { return m_nCaret; }
    int GetSelectionStart() const { return m_nSelStart; }
    int GetFirstVisible() const { return m_nFirstVisible; }
    bool GetInsertMode() const { return m_bInsertMode; }
    const RECT& GetTextRect() const { return m_rcText; }
    UI_TEXT_BUFFER& GetBuffer() { return m_Buffer; }

protected:
    void PlaceCaret(int cp);
    bool DeleteSelectionText();
    void ResetCaretBlink();
    void CopyToClipboard();
    // Replaces the selection with the clipboard's text when it fits; whether the text changed.
    bool PasteFromClipboard();
    void TypeChar(wchar_t c);
    // The character under a point of the dialog, the next one in a character's right half.
    int CaretFromPoint(POINT pt);
    void UpdateFont();

    UI_TEXT_BUFFER m_Buffer;
    int m_nBorder = 2;
    int m_nSpacing = 2;
    RECT m_rcText;
    RECT m_rcRender[9];
    double m_dfBlink = 0.53;
    double m_dfLastBlink = 0.0;
    bool m_bCaretOn = true;
    int m_nCaret = 0;
    bool m_bInsertMode = true;
    int m_nSelStart = 0;
    int m_nFirstVisible = 0;
    uint32_t m_TextColor = 0xFF101010;
    uint32_t m_SelTextColor = 0xFFFFFFFF;
    uint32_t m_SelBkColor = 0xFF28325C;
    uint32_t m_CaretColor = 0xFF000000;
    bool m_bMouseDrag = false;
    wchar_t m_HighSurrogate = 0;  // the first half of a character past U+FFFF
};

}  // namespace gravik
