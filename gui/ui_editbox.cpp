// The toolkit's single-line text field and its text buffer.
#include <algorithm>
#include <cwchar>
#include <cwctype>

#include "gui/ui_controls.h"
#include "platform/app/messages.h"
#include "platform/font/font.h"

namespace gravik {

namespace {

namespace m = papp::msg;
namespace vk = papp::vk;

int Width(const RECT& r) { return r.right - r.left; }
bool ShiftDown() { return UiIsKeyDown(vk::Shift) || UiIsKeyDown(vk::LShift) || UiIsKeyDown(vk::RShift); }
bool CtrlDown() { return UiIsKeyDown(vk::Control) || UiIsKeyDown(vk::LControl) || UiIsKeyDown(vk::RControl); }

// Writes the current colour directly, so it shows at once without a blend. For 0x80FF0000 red
// becomes 1.0, green and blue 0, and alpha 128/255, about 0.5.
void SetCurrent(UiStateColors& c, uint32_t argb) {
    c.Current[0] = float((argb >> 16) & 0xFF) / 255.0f;
    c.Current[1] = float((argb >> 8) & 0xFF) / 255.0f;
    c.Current[2] = float(argb & 0xFF) / 255.0f;
    c.Current[3] = float(argb >> 24) / 255.0f;
}

bool IsWhite(wchar_t c) { return std::iswspace(wint_t(c)) != 0; }
// Word characters, punctuation and blanks; a word stop is where a word or a run of punctuation starts.
int CharClass(wchar_t c) {
    // 0 is blank, 1 a word character, 2 anything else. In "a_1," the first three are class 1 and
    // the comma is class 2, so a word stop lies before the comma.
    if (IsWhite(c)) return 0;
    return std::iswalnum(wint_t(c)) || c == L'_' ? 1 : 2;
}

}  // namespace

// ---------------------------------------------------------------- text buffer

bool UI_TEXT_BUFFER::SetBufferSize(int newSize) {
    if (m_nBufferSize >= kMaxSize) return false;
    // Grows to at least double. From 256, a need of 300 gives 512 and a need of 600 gives 1200,
    // both capped at kMaxSize. From 0, -1 gives 256. False means that the limit had already been
    // reached.
    int size = (newSize == -1 || newSize < m_nBufferSize * 2) ? (m_nBufferSize ? m_nBufferSize * 2 : 256) : newSize * 2;
    m_nBufferSize = std::min(size, kMaxSize);
    return true;
}

// The count may be negative: PasteFromClipboard passes the change in length, which shrinks when
// the selection is longer than the pasted text.
bool UI_TEXT_BUFFER::Fits(int count) const {
    // The buffer grows up to the limit; the terminator takes one place of it.
    return GetTextSize() + count + 1 <= kMaxSize;
}

void UI_TEXT_BUFFER::SetChar(int i, wchar_t c) {
    if (i >= 0 && i < GetTextSize()) m_Text[size_t(i)] = c;
}

void UI_TEXT_BUFFER::Clear() { m_Text.clear(); }

bool UI_TEXT_BUFFER::InsertString(int index, const wchar_t* text, int count) {
    // An index equal to the text size appends. A negative count means that the text is measured up
    // to its terminator.
    if (!text || index < 0 || index > GetTextSize()) return false;
    const size_t length = count < 0 ? std::wcslen(text) : size_t(count);
    // The length is capped before it becomes an int, so a huge one cannot wrap round to a small or
    // negative number; at the cap Fits refuses it anyway.
    if (!Fits(int(std::min<size_t>(length, kMaxSize)))) return false;
    const int needed = GetTextSize() + int(length) + 1;
    while (m_nBufferSize < needed)
        if (!SetBufferSize(needed)) return false;
    m_Text.insert(size_t(index), text, length);
    return true;
}

bool UI_TEXT_BUFFER::InsertChar(int index, wchar_t c) { return InsertString(index, &c, 1); }

bool UI_TEXT_BUFFER::RemoveChar(int index) {
    // The refusal at the end of the text is what lets the Delete key there pass without a change
    // event.
    if (index < 0 || index >= GetTextSize()) return false;
    m_Text.erase(size_t(index), 1);
    return true;
}

bool UI_TEXT_BUFFER::SetText(const wchar_t* text) {
    const size_t length = text ? std::wcslen(text) : 0;
    // A text too long is refused whole and the old one stays. Null counts as the empty text.
    if (length + 1 > size_t(kMaxSize)) return false;
    while (m_nBufferSize < int(length) + 1)
        if (!SetBufferSize(int(length) + 1)) return false;
    m_Text.assign(text ? text : L"", length);
    return true;
}

int UI_TEXT_BUFFER::Advance(int i) const {
    if (!m_pFontNode || !m_pFontNode->pFont || i < 0 || i >= GetTextSize()) return 0;
    return m_pFontNode->pFont->Advance(char32_t(m_Text[size_t(i)]));
}

// The sum of the advances before cp, or up to its far edge with trail. With advances 5, 7 and 6,
// cp 2 gives 12, and 18 with trail. At the end of the text both are equal, as Advance gives 0
// there.
int UI_TEXT_BUFFER::CPtoX(int cp, bool trail) const {
    if (!m_pFontNode || !m_pFontNode->pFont) return 0;
    cp = std::clamp(cp, 0, GetTextSize());
    int x = 0;
    for (int i = 0; i < cp; ++i) x += Advance(i);
    return trail ? x + Advance(cp) : x;
}

void UI_TEXT_BUFFER::XtoCP(int x, int* cp, bool* trail) const {
    *cp = 0;
    *trail = false;
    // The inverse of CPtoX. With advances 5, 7 and 6, x = 9 falls in character 1, which spans 5 to
    // 12, and in its right half, so trail is set. Past the last character the result is the text
    // size without trail.
    if (!m_pFontNode || !m_pFontNode->pFont || x < 0) return;
    int left = 0;
    for (int i = 0; i < GetTextSize(); ++i) {
        const int advance = Advance(i);
        if (x < left + advance) {
            *cp = i;
            *trail = 2 * (x - left) >= advance;
            return;
        }
        left += advance;
    }
    *cp = GetTextSize();
}

int UI_TEXT_BUFFER::GetPriorItemPos(int cp) const {
    // Walks left to the nearest start of a word or of a run of punctuation. In "foo, bar" the
    // stops from the end are 5, 3 and 0; blanks are passed over.
    for (int i = std::min(cp - 1, GetTextSize()); i > 0; --i) {
        const wchar_t c = i < GetTextSize() ? m_Text[size_t(i)] : L' ';
        const int here = CharClass(c), before = CharClass(m_Text[size_t(i - 1)]);
        if (here != 0 && here != before) return i;
    }
    return 0;
}

int UI_TEXT_BUFFER::GetNextItemPos(int cp) const {
    const int size = GetTextSize();
    // Starts one past cp, so a caret already on a stop moves on. In "foo, bar" the stops from 0
    // are 3, 5 and the end, 8.
    for (int i = std::max(cp + 1, 1); i < size; ++i) {
        const int here = CharClass(m_Text[size_t(i)]), before = CharClass(m_Text[size_t(i - 1)]);
        if (here != 0 && here != before) return i;
    }
    return size;
}

// ---------------------------------------------------------------- edit box

UI_EDIT_BOX::UI_EDIT_BOX(UI_DIALOG* dialog) : UI_CONTROL(dialog) {
    m_Type = UI_CONTROL_EDITBOX;
    m_dfLastBlink = UiGetTime();
}

UI_EDIT_BOX::~UI_EDIT_BOX() {
    // A field destroyed while focused gets no OnFocusOut here, so text input must be switched off
    // now.
    if (m_bHasFocus) UiSetTextInput(false);
}

void UI_EDIT_BOX::UpdateRects() {
    UI_CONTROL::UpdateRects();
    const RECT& b = m_rcBoundingBox;
    // The frame is drawn in nine pieces: 0 is the middle, 1 to 3 the top, 4 and 5 the sides, 6 to
    // 8 the bottom. A box 100 wide with a border of 6 has its middle from 6 to 94.
    m_rcText = RECT{b.left + m_nBorder, b.top + m_nBorder, b.right - m_nBorder, b.bottom - m_nBorder};
    const RECT& t = m_rcText;
    m_rcRender[0] = t;
    m_rcRender[1] = RECT{b.left, b.top, t.left, t.top};
    m_rcRender[2] = RECT{t.left, b.top, t.right, t.top};
    m_rcRender[3] = RECT{t.right, b.top, b.right, t.top};
    m_rcRender[4] = RECT{b.left, t.top, t.left, t.bottom};
    m_rcRender[5] = RECT{t.right, t.top, b.right, t.bottom};
    m_rcRender[6] = RECT{b.left, t.bottom, t.left, b.bottom};
    m_rcRender[7] = RECT{t.left, t.bottom, t.right, b.bottom};
    m_rcRender[8] = RECT{t.right, t.bottom, b.right, b.bottom};
    // t refers to m_rcText itself; the new rectangle is complete before it is assigned, so it is
    // built from the old edges.
    m_rcText = RECT{t.left + m_nSpacing, t.top + m_nSpacing, t.right - m_nSpacing, t.bottom - m_nSpacing};
}

void UI_EDIT_BOX::UpdateFont() {
    UI_DRAW_ELEMENT* e = GetElement(0);
    // Caret places and scrolling are measured with this font, so input and drawing set it first.
    // Without a font the widths are 0.
    m_Buffer.SetFontNode(e && m_pDialog ? m_pDialog->GetFont(e->iFont) : nullptr);
}

void UI_EDIT_BOX::SetText(const wchar_t* text, bool selectAll) {
    m_Buffer.SetText(text);
    m_nFirstVisible = 0;
    // The view goes back to the start and the font is set before the caret is placed, because
    // PlaceCaret scrolls by measured widths. No change event is sent.
    UpdateFont();
    PlaceCaret(m_Buffer.GetTextSize());
    m_nSelStart = selectAll ? 0 : m_nCaret;
}

void UI_EDIT_BOX::ClearText() {
    m_Buffer.Clear();
    m_nFirstVisible = 0;
    PlaceCaret(0);
    m_nSelStart = 0;
}

// Keeps the caret within the text and scrolls the view to show it. m_nSelStart is not touched:
// callers set it to the caret to drop the selection, or leave it to extend one.
void UI_EDIT_BOX::PlaceCaret(int cp) {
    cp = std::clamp(cp, 0, m_Buffer.GetTextSize());
    m_nCaret = cp;
    m_nFirstVisible = std::clamp(m_nFirstVisible, 0, m_Buffer.GetTextSize());
    const int x1st = m_Buffer.CPtoX(m_nFirstVisible, false);
    const int x = m_Buffer.CPtoX(cp, false);
    const int x2 = cp == m_Buffer.GetTextSize() ? x : m_Buffer.CPtoX(cp, true);
    if (x < x1st) {
        m_nFirstVisible = cp;
    } else if (x2 > x1st + Width(m_rcText)) {
        // The view moves just far enough to show the character at the caret whole. With 10 pixel
        // characters, a field 55 wide and the caret at 7, x2 is 80 and newLeft 25; character 2
        // starts at 20, so the view begins at 3.
        const int newLeft = x2 - Width(m_rcText);
        int first = 0;
        bool trail = false;
        m_Buffer.XtoCP(newLeft, &first, &trail);
        // A character that only partly fits leaves the view to the next one.
        if (m_Buffer.CPtoX(first, false) < newLeft) ++first;
        m_nFirstVisible = std::min(first, m_Buffer.GetTextSize());
    }
}

void UI_EDIT_BOX::ResetCaretBlink() {
    m_bCaretOn = true;
    m_dfLastBlink = UiGetTime();
}

void UI_EDIT_BOX::OnFocusIn() {
    UI_CONTROL::OnFocusIn();
    ResetCaretBlink();
    UiSetTextInput(true);
}

void UI_EDIT_BOX::OnFocusOut() {
    UI_CONTROL::OnFocusOut();
    // A half character left waiting must not join with one typed after the focus returns.
    m_HighSurrogate = 0;
    UiSetTextInput(false);
}

bool UI_EDIT_BOX::DeleteSelectionText() {
    const int first = std::min(m_nCaret, m_nSelStart), last = std::max(m_nCaret, m_nSelStart);
    if (first == last) return false;
    // The rest of the text moves down after each removal, so the next character to go is again at
    // first.
    for (int i = first; i < last; ++i) m_Buffer.RemoveChar(first);
    PlaceCaret(first);
    m_nSelStart = m_nCaret;
    return true;
}

void UI_EDIT_BOX::CopyToClipboard() {
    if (m_nCaret == m_nSelStart) return;
    const int first = std::min(m_nCaret, m_nSelStart), last = std::max(m_nCaret, m_nSelStart);
    UiSetClipboardText(std::wstring(m_Buffer.GetBuffer() + first, size_t(last - first)));
}

bool UI_EDIT_BOX::PasteFromClipboard() {
    std::wstring text;
    if (!UiGetClipboardText(text) || text.empty()) return false;
    // The text must fit once the selection is gone, or nothing changes at all.
    const int selected = std::abs(m_nCaret - m_nSelStart);
    // The size is tested against the limit first, which keeps the casts to int in range.
    if (text.size() > size_t(UI_TEXT_BUFFER::kMaxSize) || !m_Buffer.Fits(int(text.size()) - selected)) return false;
    DeleteSelectionText();
    // The selection is already gone at this point, so its removal alone counts as a change.
    if (!m_Buffer.InsertString(m_nCaret, text.c_str(), int(text.size()))) return selected > 0;
    PlaceCaret(m_nCaret + int(text.size()));
    m_nSelStart = m_nCaret;
    return true;
}

void UI_EDIT_BOX::TypeChar(wchar_t c) {
    bool changed = DeleteSelectionText();
    // Overwriting needs a character under the caret; at the end of the text the character is
    // inserted instead.
    if (!m_bInsertMode && m_nCaret < m_Buffer.GetTextSize()) {
        m_Buffer.SetChar(m_nCaret, c);
        PlaceCaret(m_nCaret + 1);
        m_nSelStart = m_nCaret;
        changed = true;
    } else if (m_Buffer.InsertChar(m_nCaret, c)) {
        PlaceCaret(m_nCaret + 1);
        m_nSelStart = m_nCaret;
        changed = true;
    }
    ResetCaretBlink();
    // A full buffer refuses the character: nothing changed, nothing to report.
    if (changed) m_pDialog->SendEvent(EVENT_EDITBOX_CHANGE, true, this);
}

bool UI_EDIT_BOX::MsgProc(uint32_t msg, uintptr_t wParam, intptr_t) {
    if (!m_bEnabled || !m_bVisible || msg != m::Char) return false;
    UpdateFont();
    wchar_t c = wchar_t(wParam);
    // Characters past U+FFFF come as two halves, as the window framework sends them.
    if (c >= 0xD800 && c <= 0xDBFF) {
        m_HighSurrogate = c;
        return true;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) {
        if (!m_HighSurrogate) return true;
        // Joins the halves: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. The result
        // needs a wchar_t of 32 bits.
        c = wchar_t(0x10000 + ((uint32_t(m_HighSurrogate) - 0xD800) << 10) + (uint32_t(c) - 0xDC00));
    }
    m_HighSurrogate = 0;
    switch (c) {
    case 8:  // Backspace
        if (DeleteSelectionText()) {
            m_pDialog->SendEvent(EVENT_EDITBOX_CHANGE, true, this);
        } else if (m_nCaret > 0) {
            PlaceCaret(m_nCaret - 1);
            m_nSelStart = m_nCaret;
            m_Buffer.RemoveChar(m_nCaret);
            m_pDialog->SendEvent(EVENT_EDITBOX_CHANGE, true, this);
        }
        ResetCaretBlink();
        return true;
    case 24:  // Ctrl+X
    case 3:   // Ctrl+C
        CopyToClipboard();
        // The copy must come before the deletion, which empties the selection.
        if (c == 24 && DeleteSelectionText()) m_pDialog->SendEvent(EVENT_EDITBOX_CHANGE, true, this);
        return true;
    case 22:  // Ctrl+V
        if (PasteFromClipboard()) m_pDialog->SendEvent(EVENT_EDITBOX_CHANGE, true, this);
        return true;
    case 1:  // Ctrl+A
        if (m_nSelStart == m_nCaret) {
            m_nSelStart = 0;
            PlaceCaret(m_Buffer.GetTextSize());
        }
        return true;
    case 13:  // Enter
        m_pDialog->SendEvent(EVENT_EDITBOX_STRING, true, this);
        return true;
    default:
        // Other control characters (Escape, Tab, Ctrl with a letter) are no text.
        if (c < 32 || c == 127) return true;
        TypeChar(c);
        return true;
    }
}

bool UI_EDIT_BOX::HandleKeyboard(uint32_t msg, uintptr_t wParam, intptr_t) {
    if (!m_bEnabled || !m_bVisible) return false;
    // Releases are taken as well, so they go no further than the field.
    if (msg == m::KeyUp || msg == m::SysKeyUp) return true;
    if (msg != m::KeyDown && msg != m::SysKeyDown) return false;
    UpdateFont();
    switch (wParam) {
    case vk::Tab:
    case vk::Escape:
        return false;  // focus cycling and the application's own use
    case vk::Home:
    case vk::End:
        PlaceCaret(wParam == vk::Home ? 0 : m_Buffer.GetTextSize());
        if (!ShiftDown()) m_nSelStart = m_nCaret;
        ResetCaretBlink();
        return true;
    case vk::Insert:
        if (CtrlDown()) {
            CopyToClipboard();
        } else if (ShiftDown()) {
            if (PasteFromClipboard()) m_pDialog->SendEvent(EVENT_EDITBOX_CHANGE, true, this);
        } else {
            m_bInsertMode = !m_bInsertMode;
            return false;
        }
        return true;
    case vk::Delete:
        // With a selection just that goes; without one, the character after the caret.
        if (DeleteSelectionText() || m_Buffer.RemoveChar(m_nCaret))
            m_pDialog->SendEvent(EVENT_EDITBOX_CHANGE, true, this);
        ResetCaretBlink();
        return true;
    case vk::Left:
        if (CtrlDown()) PlaceCaret(m_Buffer.GetPriorItemPos(m_nCaret));
        else if (m_nCaret > 0) PlaceCaret(m_nCaret - 1);
        // With Shift held the anchor stays, so the selection grows or shrinks with the caret.
        if (!ShiftDown()) m_nSelStart = m_nCaret;
        ResetCaretBlink();
        return true;
    case vk::Right:
        if (CtrlDown()) PlaceCaret(m_Buffer.GetNextItemPos(m_nCaret));
        else if (m_nCaret < m_Buffer.GetTextSize()) PlaceCaret(m_nCaret + 1);
        if (!ShiftDown()) m_nSelStart = m_nCaret;
        ResetCaretBlink();
        return true;
    default:
        return true;  // while typing, keys reach no other control
    }
}

int UI_EDIT_BOX::CaretFromPoint(POINT pt) {
    const int x1st = m_Buffer.CPtoX(m_nFirstVisible, false);
    int cp = 0;
    bool trail = false;
    // Adding x1st turns the window position into one within the whole text. A hit in a character's
    // right half puts the caret after it: with 10 pixel characters, 17 pixels in gives 2.
    m_Buffer.XtoCP(pt.x - m_rcText.left + x1st, &cp, &trail);
    return trail && cp < m_Buffer.GetTextSize() ? cp + 1 : cp;
}

bool UI_EDIT_BOX::HandleMouse(uint32_t msg, POINT pt, uintptr_t, intptr_t) {
    if (!m_bEnabled || !m_bVisible) return false;
    UpdateFont();
    switch (msg) {
    case m::LButtonDown:
    case m::LButtonDblClk:
        if (!ContainsPoint(pt)) return false;
        if (!m_bHasFocus) m_pDialog->RequestFocus(this);
        m_bMouseDrag = true;
        // The capture keeps the moves coming once the mouse leaves the field. The anchor is set
        // here and later moves shift just the caret, which selects the text between.
        UiSetCapture(true);
        PlaceCaret(CaretFromPoint(pt));
        m_nSelStart = m_nCaret;
        ResetCaretBlink();
        return true;
    case m::LButtonUp:
        if (!m_bMouseDrag) return false;
        UiSetCapture(false);
        m_bMouseDrag = false;
        // False lets the dialog go on with the release; with m_bMouseDrag cleared, a second
        // delivery does nothing.
        return false;
    case m::MouseMove:
        if (!m_bMouseDrag) return false;
        PlaceCaret(CaretFromPoint(pt));
        return true;
    default:
        return false;
    }
}

void UI_EDIT_BOX::Render(float elapsed) {
    if (!m_bVisible || !m_pDialog || !m_pDialog->GetManager() || !m_pDialog->GetManager()->GetDevice()) return;
    UpdateFont();
    PlaceCaret(m_nCaret);  // the font may have changed since the last change
    for (uint32_t i = 0; i < 9; ++i)
        if (UI_DRAW_ELEMENT* e = GetElement(i)) {
            e->TextureColor.Blend(UI_STATE_NORMAL, elapsed, 0.7f);
            m_pDialog->DrawSprite(e, &m_rcRender[i]);
        }
    UI_DRAW_ELEMENT* text = GetElement(0);
    if (!text) return;
    const int xFirst = m_Buffer.CPtoX(m_nFirstVisible, false);
    const int caretX = m_Buffer.CPtoX(m_nCaret, false);
    const int selX = m_nCaret != m_nSelStart ? m_Buffer.CPtoX(m_nSelStart, false) : caretX;
    // Only whole characters that fit are drawn: the field never spills past its frame.
    auto fitting = [&](int from, int right) {
        // Counts characters whose right edge stays within the limit. With the text starting at 10,
        // the limit at 60 and 10 pixel characters, five fit.
        int n = 0;
        while (from + n < m_Buffer.GetTextSize() && m_Buffer.CPtoX(from + n, true) - xFirst + m_rcText.left <= right) ++n;
        return n;
    };
    RECT selection{};
    if (m_nCaret != m_nSelStart) {
        selection = RECT{std::min(caretX, selX) + m_rcText.left - xFirst, m_rcText.top,
                         std::max(caretX, selX) + m_rcText.left - xFirst, m_rcText.bottom};
        // Cut to the field. A selection scrolled out of view ends with right at or before left and
        // is not drawn here or below.
        selection.left = std::max(selection.left, m_rcText.left);
        selection.right = std::min(selection.right, m_rcText.right);
        if (selection.right > selection.left) m_pDialog->DrawRect(&selection, m_SelBkColor);
    }
    SetCurrent(text->FontColor, m_TextColor);
    m_pDialog->DrawText(m_Buffer.GetBuffer() + m_nFirstVisible, text, &m_rcText, false,
                        fitting(m_nFirstVisible, m_rcText.right));
    if (m_nCaret != m_nSelStart && selection.right > selection.left) {
        // The selected characters are drawn again over the first pass in their own colour, from
        // the first one in view. The element's font colour is shared, so it is set before each
        // pass.
        const int first = std::max(m_nFirstVisible, std::min(m_nSelStart, m_nCaret));
        const int count = std::min(std::max(m_nSelStart, m_nCaret) - first, fitting(first, m_rcText.right));
        SetCurrent(text->FontColor, m_SelTextColor);
        m_pDialog->DrawText(m_Buffer.GetBuffer() + first, text, &selection, false, count);
    }
    const double now = UiGetTime();
    if (now - m_dfLastBlink >= m_dfBlink) {
        m_bCaretOn = !m_bCaretOn;
        m_dfLastBlink = now;
    }
    if (m_bHasFocus && m_bCaretOn) {
        // A bar two pixels wide while inserting; while overwriting it stretches to the far edge of
        // the character to be replaced.
        RECT caret{m_rcText.left - xFirst + caretX - 1, m_rcText.top, m_rcText.left - xFirst + caretX + 1, m_rcText.bottom};
        if (!m_bInsertMode) caret.right = m_rcText.left - xFirst + m_Buffer.CPtoX(m_nCaret, true);
        if (caret.right <= caret.left) caret.right = caret.left + 2;  // at the end in overwrite: still a bar
        m_pDialog->DrawRect(&caret, m_CaretColor);
    }
}

}  // namespace gravik
