// The toolkit's value and list controls: scroll bar, combo box, slider and list box.
#include <algorithm>
#include <cmath>
#include <cwchar>
#include <string_view>

#include "gui/ui_controls.h"
#include "platform/font/font.h"
#include "platform/app/messages.h"

namespace gravik {

namespace {

namespace m = papp::msg;
namespace vk = papp::vk;

// Keeps the thumb large enough to grab in long lists.
constexpr int kMinThumbSize = 8;
// A held arrow waits for the first delay before its second step, then repeats at the shorter
// interval. Both are compared with differences of UiGetTime.
constexpr double kArrowClickDelay = 0.33;
constexpr double kArrowClickRepeat = 0.05;
// In a key message's lParam this bit tells that the key was already down, so the press is an
// automatic repeat.
constexpr intptr_t kRepeatBit = intptr_t(1) << 30;

int Height(const RECT& r) { return r.bottom - r.top; }
int Width(const RECT& r) { return r.right - r.left; }
bool IsPress(uint32_t msg) { return msg == m::LButtonDown || msg == m::LButtonDblClk; }
// Signed notches of a wheel message.
int WheelNotches(uintptr_t wParam) { return papp::HighWord(intptr_t(wParam)) / papp::kWheelDelta; }
bool ShiftDown() { return UiIsKeyDown(vk::Shift) || UiIsKeyDown(vk::LShift) || UiIsKeyDown(vk::RShift); }

void BlendElement(UI_DRAW_ELEMENT* e, uint32_t state, float elapsed, float rate) {
    e->TextureColor.Blend(state, elapsed, rate);
    e->FontColor.Blend(state, elapsed, rate);
}

int FontHeight(UI_DIALOG* dialog, const UI_DRAW_ELEMENT* e) {
    if (!dialog || !e) return 0;
    const UiFontEntry* font = dialog->GetFont(e->iFont);
    // The stored height may be negative, hence the absolute value. 0 means that there is no font,
    // and callers test for it before they divide.
    return font ? std::abs(font->nHeight) : 0;
}

// The width the text's letters take in the font; 0 without it.
int TextWidth(pfont::Font* font, std::wstring_view text) { return font ? font->Measure(text).width : 0; }

// The text's start followed by an ellipsis, as long as fits the room; the
// whole text when it fits, nothing when not even the ellipsis does.
std::wstring CutToFit(pfont::Font* font, std::wstring_view text, int room, bool* cut) {
    *cut = false;
    if (!font || TextWidth(font, text) <= room) return std::wstring(text);
    *cut = true;
    constexpr std::wstring_view kEllipsis = L"\u2026";
    // Drops characters from the end until the rest and the ellipsis fit. With every glyph 10 wide
    // and a room of 50, seven letters are cut to four and the ellipsis.
    size_t n = text.size();
    while (n > 0 && TextWidth(font, std::wstring(text.substr(0, n)) + std::wstring(kEllipsis)) > room) --n;
    if (n == 0 && TextWidth(font, kEllipsis) > room) return {};
    return std::wstring(text.substr(0, n)) + std::wstring(kEllipsis);
}

bool CanDraw(UI_DIALOG* dialog) {
    return dialog && dialog->GetManager() && dialog->GetManager()->GetDevice();
}

// Copies at most 255 characters; null gives the empty text.
void CopyRowText(wchar_t (&to)[256], const wchar_t* from) {
    // Stopping at 255 leaves room for the terminator in the 256 places; longer texts are cut
    // without notice.
    size_t n = 0;
    if (from)
        for (; n < 255 && from[n]; ++n) to[n] = from[n];
    to[n] = 0;
}

}  // namespace

// ---------------------------------------------------------------- scroll bar

UI_SCROLL_BAR::UI_SCROLL_BAR(UI_DIALOG* dialog) : UI_CONTROL(dialog) { m_Type = UI_CONTROL_SCROLLBAR; }

UI_SCROLL_BAR::~UI_SCROLL_BAR() = default;

void UI_SCROLL_BAR::UpdateRects() {
    UI_CONTROL::UpdateRects();
    const RECT& box = m_rcBoundingBox;
    // The arrows are squares as wide as the bar, and the track is what lies between. A bar 16 wide
    // and 116 high has arrows at 0 to 16 and 100 to 116 and a track of 84.
    m_rcUpButton = RECT{box.left, box.top, box.right, box.top + Width(box)};
    m_rcDownButton = RECT{box.left, box.bottom - Width(box), box.right, box.bottom};
    m_rcTrack = RECT{m_rcUpButton.left, m_rcUpButton.bottom, m_rcDownButton.right, m_rcDownButton.top};
    m_rcThumb.left = m_rcUpButton.left;
    m_rcThumb.right = m_rcUpButton.right;
    UpdateThumbRect();
}

void UI_SCROLL_BAR::UpdateThumbRect() {
    const int range = m_nEnd - m_nStart;
    // The test also guards both divisions: the page size is not negative, so range and maxPosition
    // are above zero here. With a range of 100, a page of 20 and a track of 84, the thumb is 16
    // high; at position 40 it sits 40 * 68 / 80 = 34 below the track's top.
    if (m_nPageSize < range && Height(m_rcTrack) > 0) {
        const int track = Height(m_rcTrack);
        const int thumb = std::min(track, std::max(m_nPageSize * track / range, kMinThumbSize));
        const int maxPosition = range - m_nPageSize;
        m_rcThumb.top = m_rcTrack.top + (m_nPosition - m_nStart) * (track - thumb) / maxPosition;
        m_rcThumb.bottom = m_rcThumb.top + thumb;
        m_bShowThumb = true;
    } else {
        m_rcThumb.top = m_rcTrack.top;
        m_rcThumb.bottom = m_rcThumb.top;
        // A bar too short for a track still counts as scrollable, though its thumb has no height.
        m_bShowThumb = m_nPageSize < range;
    }
}

void UI_SCROLL_BAR::Cap() {
    // Keeps the last page full: the position runs from m_nStart to m_nEnd - m_nPageSize. When the
    // whole range fits on a page, the start is the one valid position.
    if (m_nPosition < m_nStart || m_nEnd - m_nStart <= m_nPageSize) m_nPosition = m_nStart;
    else if (m_nPosition + m_nPageSize > m_nEnd) m_nPosition = m_nEnd - m_nPageSize;
}

void UI_SCROLL_BAR::SetTrackRange(int start, int end) {
    m_nStart = start;
    // An end before the start gives an empty range. The position is capped before the thumb is
    // laid out, here and in the other setters, since the thumb is computed from it.
    m_nEnd = std::max(start, end);
    Cap();
    UpdateThumbRect();
}

void UI_SCROLL_BAR::SetTrackPos(int position) {
    m_nPosition = position;
    Cap();
    UpdateThumbRect();
}

void UI_SCROLL_BAR::SetPageSize(int pageSize) {
    m_nPageSize = std::max(0, pageSize);
    Cap();
    UpdateThumbRect();
}

void UI_SCROLL_BAR::Scroll(int delta) {
    m_nPosition += delta;
    Cap();
    UpdateThumbRect();
}

void UI_SCROLL_BAR::ShowItem(int index) {
    if (index < 0) index = 0;
    if (index >= m_nEnd) index = m_nEnd - 1;
    // Scrolls no further than needed, and not at all for an item in view. With a page of 5 at
    // position 0, item 7 moves the position to 3, which shows 3 to 7. An index of -1 counts as 0.
    if (m_nPosition > index) m_nPosition = index;
    else if (m_nPosition + m_nPageSize <= index) m_nPosition = index - m_nPageSize + 1;
    Cap();
    UpdateThumbRect();
}

void UI_SCROLL_BAR::EndCapture() {
    // The test keeps this bar from ending a capture that belongs to another control.
    if (UI_DIALOG::GetPressed() == this) {
        UI_DIALOG::SetPressed(nullptr);
        UiSetCapture(false);
    }
}

// The bar takes no keys itself; the combo box and the list box offer theirs first and then go on
// with their own handling.
bool UI_SCROLL_BAR::HandleKeyboard(uint32_t, uintptr_t, intptr_t) { return false; }

bool UI_SCROLL_BAR::MsgProc(uint32_t msg, uintptr_t, intptr_t) {
    // The mouse went to another window: no drag can end with a release here.
    if (msg == m::CaptureChanged) {
        m_bDrag = false;
        m_Arrow = CLEAR;
        // Just the record of the pressed control is dropped. The capture is already elsewhere, so
        // it is not released here as EndCapture would do.
        if (UI_DIALOG::GetPressed() == this) UI_DIALOG::SetPressed(nullptr);
    }
    return false;
}

bool UI_SCROLL_BAR::HandleMouse(uint32_t msg, POINT pt, uintptr_t, intptr_t) {
    if (!m_bEnabled || !m_bVisible) return false;
    // Render needs the place later to tell whether a held arrow is still under the mouse.
    m_LastMouse = pt;
    // The bar can be held without having the focus: the pressed pointer is how the dialog finds it
    // for moves and the release, and the capture brings those in from outside.
    auto hold = [this] {
        UI_DIALOG::SetPressed(this);
        UiSetCapture(true);
    };
    if (IsPress(msg)) {
        if (PtInRect(m_rcUpButton, pt)) {
            hold();
            Scroll(-1);
            m_Arrow = CLICKED_UP;
            // The first step has been made; the time starts the delay after which Render repeats
            // it.
            m_dArrowTS = UiGetTime();
            m_pDialog->SendEvent(EVENT_SCROLLBAR_MOVED, true, this);
            return true;
        }
        if (PtInRect(m_rcDownButton, pt)) {
            hold();
            Scroll(1);
            m_Arrow = CLICKED_DOWN;
            m_dArrowTS = UiGetTime();
            m_pDialog->SendEvent(EVENT_SCROLLBAR_MOVED, true, this);
            return true;
        }
        if (m_bShowThumb && PtInRect(m_rcThumb, pt)) {
            hold();
            m_bDrag = true;
            // Remembers where on the thumb it was grabbed, so it does not jump under the mouse on
            // the first move.
            m_nThumbOffsetY = pt.y - m_rcThumb.top;
            m_pDialog->SendEvent(EVENT_SCROLLBAR_MOVED, true, this);
            return true;
        }
        if (m_bShowThumb && m_rcThumb.left <= pt.x && m_rcThumb.right > pt.x) {
            if (m_rcThumb.top > pt.y && m_rcTrack.top <= pt.y) {
                hold();
                // A page less one item, so one item stays in view for orientation: a page of 10
                // moves by 9.
                Scroll(-(m_nPageSize - 1));
                m_pDialog->SendEvent(EVENT_SCROLLBAR_MOVED, true, this);
                return true;
            }
            if (m_rcThumb.bottom <= pt.y && m_rcTrack.bottom > pt.y) {
                hold();
                Scroll(m_nPageSize - 1);
                m_pDialog->SendEvent(EVENT_SCROLLBAR_MOVED, true, this);
                return true;
            }
        }
        return false;
    }
    if (msg == m::LButtonUp) {
        m_bDrag = false;
        m_Arrow = CLEAR;
        EndCapture();
        // During a drag the thumb follows the mouse by pixels; now it settles where its position
        // puts it. False lets an owning list or combo box handle the same release.
        UpdateThumbRect();
        return false;
    }
    if (msg == m::MouseMove && m_bDrag) {
        const int thumb = Height(m_rcThumb);
        m_rcThumb.top = std::clamp(pt.y - m_nThumbOffsetY, m_rcTrack.top, m_rcTrack.bottom - thumb);
        m_rcThumb.bottom = m_rcThumb.top + thumb;
        // Turns the thumb's pixels back into a position, with half a step added for rounding. With
        // 4 as the last position and 68 pixels of travel, half a step is 8, so an offset of 10
        // gives 18 * 4 / 68 = 1 and the far end gives 4.
        const int maxFirst = m_nEnd - m_nStart - m_nPageSize;
        const int maxThumb = Height(m_rcTrack) - thumb;
        // The range may have shrunk under the drag: nothing left to scroll then.
        if (maxFirst > 0 && maxThumb > 0)
            m_nPosition = m_nStart + (m_rcThumb.top - m_rcTrack.top + maxThumb / (2 * maxFirst)) * maxFirst / maxThumb;
        else
            m_nPosition = m_nStart;
        m_pDialog->SendEvent(EVENT_SCROLLBAR_MOVED, true, this);
        return true;
    }
    return false;
}

void UI_SCROLL_BAR::Render(float elapsed) {
    // A held arrow repeats its step while the mouse stays on it.
    if (m_Arrow != CLEAR) {
        // The steps are made here because a mouse at rest sends no messages. There is at most one
        // per frame; off the arrow the repeat pauses, and it goes on when the mouse returns.
        const double now = UiGetTime();
        const bool onUp = PtInRect(m_rcUpButton, m_LastMouse), onDown = PtInRect(m_rcDownButton, m_LastMouse);
        if ((m_Arrow == CLICKED_UP && onUp) || (m_Arrow == CLICKED_DOWN && onDown)) {
            if (now - m_dArrowTS > kArrowClickDelay) {
                Scroll(m_Arrow == CLICKED_UP ? -1 : 1);
                m_Arrow = m_Arrow == CLICKED_UP ? HELD_UP : HELD_DOWN;
                m_dArrowTS = now;
            }
        } else if ((m_Arrow == HELD_UP && onUp) || (m_Arrow == HELD_DOWN && onDown)) {
            if (now - m_dArrowTS > kArrowClickRepeat) {
                Scroll(m_Arrow == HELD_UP ? -1 : 1);
                m_dArrowTS = now;
            }
        }
    }
    if (!CanDraw(m_pDialog)) return;
    // The first match wins: hidden, disabled, mouse-over, focus. A bar with nothing to scroll
    // looks disabled.
    uint32_t state = UI_STATE_NORMAL;
    if (!m_bVisible) state = UI_STATE_HIDDEN;
    else if (!m_bEnabled || !m_bShowThumb) state = UI_STATE_DISABLED;
    else if (m_bMouseOver) state = UI_STATE_MOUSEOVER;
    else if (m_bHasFocus) state = UI_STATE_FOCUS;
    const RECT* rects[4] = {&m_rcTrack, &m_rcUpButton, &m_rcDownButton, &m_rcThumb};
    for (uint32_t i = 0; i < 4; ++i) {
        UI_DRAW_ELEMENT* e = GetElement(i);
        if (!e) continue;
        BlendElement(e, state, elapsed, 0.8f);
        // The colours blend even for an empty rectangle, so a thumb that comes back already has
        // the right shade.
        if (Height(*rects[i]) > 0) m_pDialog->DrawSprite(e, rects[i]);
    }
}

// ---------------------------------------------------------------- combo box

UI_COMBO_BOX::UI_COMBO_BOX(UI_DIALOG* dialog) : UI_BUTTON(dialog), m_ScrollBar(dialog) {
    m_Type = UI_CONTROL_COMBOBOX;
}

UI_COMBO_BOX::~UI_COMBO_BOX() = default;

// The scroll bar is a member of the combo box, so the dialog is asked here to set it up.
HRESULT UI_COMBO_BOX::OnInit() { return m_pDialog ? m_pDialog->InitControl(&m_ScrollBar) : S_OK; }

void UI_COMBO_BOX::SetTextColor(uint32_t color) {
    // Element 0 draws the closed field and element 2 the drop-down; just their normal state
    // changes.
    if (UI_DRAW_ELEMENT* e = GetElement(0)) e->FontColor.States[UI_STATE_NORMAL] = color;
    if (UI_DRAW_ELEMENT* e = GetElement(2)) e->FontColor.States[UI_STATE_NORMAL] = color;
}

void UI_COMBO_BOX::UpdateRects() {
    UI_BUTTON::UpdateRects();
    m_rcButton = m_rcBoundingBox;
    // The arrow button takes the right 16 pixels and the text the rest.
    m_rcButton.left = m_rcButton.right - 16;
    m_rcText = m_rcBoundingBox;
    m_rcText.right = m_rcButton.left;
    // The drop-down starts nine tenths of the field's height below it and so overlaps it slightly:
    // 19 pixels down for a field 22 high.
    m_rcDropdown = OffsetRectBy(m_rcText, 0, int(std::trunc(0.9 * double(Height(m_rcText)))));
    m_rcDropdown.bottom += m_nDropHeight;
    m_rcDropdownText = RECT{m_rcDropdown.left + 5, m_rcDropdown.top + 5, m_rcDropdown.right - 5, m_rcDropdown.bottom - 5};

    m_ScrollBar.SetLocation(m_rcDropdown.right, m_rcDropdown.top + 2);
    m_ScrollBar.SetSize(m_nSBWidth, Height(m_rcDropdown) - 2);
    const int fontHeight = FontHeight(m_pDialog, GetElement(2));
    // Whole rows that fit: 100 pixels of text area and a font of 16 give a page of 6. The page
    // must be set before ShowItem, which scrolls by it.
    if (fontHeight > 0) m_ScrollBar.SetPageSize(Height(m_rcDropdownText) / fontHeight);
    m_ScrollBar.ShowItem(m_iSelected);
    // All items fit: the drop-down takes the scroll bar's strip too.
    if (!m_ScrollBar.GetShowThumb()) m_rcDropdown.right += m_nSBWidth;
}

void UI_COMBO_BOX::LayoutItems() {
    const int fontHeight = FontHeight(m_pDialog, GetElement(2));
    const int first = m_ScrollBar.GetTrackPos();
    int y = m_rcDropdownText.top;
    int remaining = Height(m_rcDropdownText);
    for (int i = 0; i < int(m_Items.size()); ++i) {
        UiComboRow& row = *m_Items[size_t(i)];
        // Rows above the scroll position are out of view too, so a stale rectangle takes no click.
        if (i < first || fontHeight <= 0) {
            row.bVisible = false;
            continue;
        }
        // A row that does not fit whole is hidden: 100 pixels hold six rows of 16, and the seventh
        // brings the rest to -12. It stays negative from there, so the later rows are hidden too.
        // Hit tests and drawing rely on the rectangles set here.
        remaining -= fontHeight;
        if (remaining < 0) {
            row.bVisible = false;
            continue;
        }
        row.rcActive = RECT{m_rcDropdownText.left, y, m_rcDropdownText.right, y + fontHeight};
        y += fontHeight;
        row.bVisible = true;
    }
}

void UI_COMBO_BOX::Close() {
    m_bOpened = false;
    // In a dialog without keyboard input the focus serves just to keep the list open, so it goes
    // when the list closes.
    if (!m_pDialog->IsKeyboardInputEnabled()) UI_DIALOG::ClearFocus();
}

void UI_COMBO_BOX::OnFocusOut() {
    UI_BUTTON::OnFocusOut();
    // Losing the focus closes the list without an event and leaves the selection alone.
    m_bOpened = false;
}

void UI_COMBO_BOX::MoveFocus(int delta) {
    const int target = std::clamp(m_iFocused + delta, 0, int(m_Items.size()) - 1);
    if (m_Items.empty() || target == m_iFocused) return;
    m_iFocused = target;
    // In an open list just the highlight moves, and a click or Return makes it the selection. In a
    // closed one the step selects and reports at once.
    if (!m_bOpened) {
        m_iSelected = m_iFocused;
        m_pDialog->SendEvent(EVENT_COMBOBOX_SELECTION_CHANGED, true, this);
    }
}

bool UI_COMBO_BOX::HandleKeyboard(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (!m_bEnabled || !m_bVisible) return false;
    if (m_bOpened && m_ScrollBar.HandleKeyboard(msg, wParam, lParam)) return true;
    if (msg != m::KeyDown) return false;
    switch (wParam) {
    case vk::Return:
        // Return on a closed box is left to others; on an open one it takes the highlighted row
        // and reports it if it differs.
        if (!m_bOpened) return false;
        if (m_iSelected != m_iFocused) {
            m_iSelected = m_iFocused;
            m_pDialog->SendEvent(EVENT_COMBOBOX_SELECTION_CHANGED, true, this);
        }
        Close();
        return true;
    case vk::F4:
        // Without this, holding the key would open and close the list over and over.
        if (lParam & kRepeatBit) return true;
        m_bOpened = !m_bOpened;
        if (!m_bOpened) {
            m_pDialog->SendEvent(EVENT_COMBOBOX_SELECTION_CHANGED, true, this);
            if (!m_pDialog->IsKeyboardInputEnabled()) UI_DIALOG::ClearFocus();
        }
        return true;
    // All four arrows are taken, even at the ends of the list, so they change the row here and do
    // not cycle the dialog's focus.
    case vk::Left:
    case vk::Up:
        MoveFocus(-1);
        return true;
    case vk::Right:
    case vk::Down:
        MoveFocus(1);
        return true;
    default:
        return false;
    }
}

bool UI_COMBO_BOX::HandleMouse(uint32_t msg, POINT pt, uintptr_t wParam, intptr_t lParam) {
    if (!m_bEnabled || !m_bVisible) return false;
    if (m_bOpened) {
        // The bar comes first, and the rows are laid out after it because it may have scrolled.
        // The hit tests below would otherwise use old places.
        if (m_ScrollBar.HandleMouse(msg, pt, wParam, lParam)) return true;
        LayoutItems();
    }
    switch (msg) {
    case m::MouseMove:
        // Hovering moves the highlight and leaves the selection alone.
        if (m_bOpened && PtInRect(m_rcDropdown, pt)) {
            for (int i = 0; i < int(m_Items.size()); ++i)
                if (m_Items[size_t(i)]->bVisible && PtInRect(m_Items[size_t(i)]->rcActive, pt)) m_iFocused = i;
            return true;
        }
        return false;
    case m::LButtonDown:
    case m::LButtonDblClk:
        if (ContainsPoint(pt)) {
            m_bPressed = true;
            UiSetCapture(true);
            if (!m_bHasFocus) m_pDialog->RequestFocus(this);
            // Tested again since RequestFocus can be refused. Without the focus the box does not
            // open, as its open list would then miss clicks made elsewhere.
            if (m_bHasFocus) {
                m_bOpened = !m_bOpened;
                if (!m_bOpened && !m_pDialog->IsKeyboardInputEnabled()) UI_DIALOG::ClearFocus();
            }
            return true;
        }
        // Tested after the field itself, so the strip where the two overlap belongs to the field.
        if (m_bOpened && PtInRect(m_rcDropdown, pt)) {
            for (int i = 0; i < int(m_Items.size()); ++i)
                if (m_Items[size_t(i)]->bVisible && PtInRect(m_Items[size_t(i)]->rcActive, pt)) {
                    // Reported even when the row was already selected. A click on the drop-down's
                    // margin hits no row and leaves the list open.
                    m_iFocused = m_iSelected = i;
                    m_pDialog->SendEvent(EVENT_COMBOBOX_SELECTION_CHANGED, true, this);
                    Close();
                    break;
                }
            return true;
        }
        if (m_bOpened) {
            // A click elsewhere gives up the highlight and returns to the selection. False lets
            // that click go on to the control under the mouse.
            m_iFocused = m_iSelected;
            m_pDialog->SendEvent(EVENT_COMBOBOX_SELECTION_CHANGED, true, this);
            m_bOpened = false;
        }
        m_bPressed = false;
        if (!m_pDialog->IsKeyboardInputEnabled()) UI_DIALOG::ClearFocus();
        return false;
    case m::LButtonUp:
        // Released anywhere: the button comes up and the capture ends.
        if (!m_bPressed) return false;
        m_bPressed = false;
        UiSetCapture(false);
        return ContainsPoint(pt);
    case m::MouseWheel: {
        const int notches = WheelNotches(wParam);
        if (m_bOpened) {
            // Turning the wheel up is positive and must lower the position: one notch at three
            // lines scrolls by -3. The closed box below steps the selection once per notch.
            m_ScrollBar.Scroll(-notches * UiGetWheelScrollLines());
        } else {
            for (int n = 0; n < std::abs(notches); ++n) MoveFocus(notches > 0 ? -1 : 1);
        }
        return true;
    }
    default:
        return false;
    }
}

void UI_COMBO_BOX::OnHotkey() {
    // The hot key steps a closed box to its next item and wraps: with three items, 2 leads to 0.
    // It needs a selection to start from.
    if (m_bOpened || m_iSelected == -1) return;
    if (m_pDialog->IsKeyboardInputEnabled()) m_pDialog->RequestFocus(this);
    ++m_iSelected;
    if (m_iSelected >= int(m_Items.size())) m_iSelected = 0;
    m_iFocused = m_iSelected;
    m_pDialog->SendEvent(EVENT_COMBOBOX_SELECTION_CHANGED, true, this);
}

void UI_COMBO_BOX::Render(float elapsed) {
    if (!CanDraw(m_pDialog)) return;
    LayoutItems();
    UI_DRAW_ELEMENT* drop = GetElement(2);
    UI_DRAW_ELEMENT* selection = GetElement(3);
    // The bar's Render also repeats its held arrows, so it runs while the list is open and can
    // scroll.
    if (m_bOpened && m_ScrollBar.GetShowThumb()) m_ScrollBar.Render(elapsed);
    if (drop) {
        // Blending towards hidden lets the drop-down fade after closing; the rows vanish at once,
        // since they are drawn just while it is open.
        BlendElement(drop, m_bOpened ? uint32_t(UI_STATE_NORMAL) : uint32_t(UI_STATE_HIDDEN), elapsed, 0.7f);
        m_pDialog->DrawSprite(drop, &m_rcDropdown);
        if (selection) {
            // The highlight copies the drop-down's current colour so that the two fade together.
            std::copy(std::begin(drop->TextureColor.Current), std::end(drop->TextureColor.Current),
                      std::begin(selection->TextureColor.Current));
            selection->FontColor.Jump(UI_STATE_NORMAL);
        }
        if (m_bOpened)
            for (int i = 0; i < int(m_Items.size()); ++i) {
                const UiComboRow& row = *m_Items[size_t(i)];
                if (!row.bVisible) continue;
                if (i == m_iFocused && selection) {
                    // The highlight spans the whole drop-down and reaches two pixels past the row
                    // above and below.
                    const RECT bar{m_rcDropdown.left, row.rcActive.top - 2, m_rcDropdown.right, row.rcActive.bottom + 2};
                    m_pDialog->DrawSprite(selection, &bar);
                    m_pDialog->DrawText(row.strText.GetText(), selection, &row.rcActive);
                } else {
                    m_pDialog->DrawText(row.strText.GetText(), drop, &row.rcActive);
                }
            }
    }
    uint32_t state = DrawState(m_bPressed);
    const float rate = state == UI_STATE_PRESSED ? 0.0f : 0.8f;
    if (UI_DRAW_ELEMENT* button = GetElement(1)) {
        BlendElement(button, state, elapsed, rate);
        const RECT r = OffsetRectBy(m_rcButton, 0, state == UI_STATE_PRESSED ? 1 : 0);
        m_pDialog->DrawSprite(button, &r);
    }
    // Set after the button is drawn, so an open list makes the field look pressed while the button
    // shows its own state.
    if (m_bOpened) state = UI_STATE_PRESSED;
    if (UI_DRAW_ELEMENT* main = GetElement(0)) {
        BlendElement(main, state, elapsed, rate);
        m_pDialog->DrawSprite(main, &m_rcText);
        if (const UiComboRow* row = GetSelectedItem()) m_pDialog->DrawText(row->strText.GetText(), main, &m_rcText);
    }
}

HRESULT UI_COMBO_BOX::AddItem(const GUI_TEXT& text) {
    auto row = std::make_unique<UiComboRow>();
    row->strText = text;
    try {
        m_Items.push_back(std::move(row));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // The range must be current before UpdateRects, which asks the bar whether it needs its strip.
    m_ScrollBar.SetTrackRange(0, int(m_Items.size()));
    // The first item selects itself. The event counts as the program's, so SendEvent holds it back
    // unless such events are wanted.
    if (m_Items.size() == 1) {
        m_iSelected = m_iFocused = 0;
        if (m_pDialog) m_pDialog->SendEvent(EVENT_COMBOBOX_SELECTION_CHANGED, false, this);
    }
    UpdateRects();
    return S_OK;
}

void UI_COMBO_BOX::RemoveAllItems() {
    m_Items.clear();
    // The rows are destroyed, so pointers from GetItem end here. The empty list keeps a range of
    // one, and no event is sent.
    m_ScrollBar.SetTrackRange(0, 1);
    m_iFocused = m_iSelected = -1;
    UpdateRects();
}

int UI_COMBO_BOX::FindItem(const wchar_t* text, int start) const {
    if (!text) return -1;
    // Exact match, case included, from start onwards. A row without text counts as empty.
    for (int i = std::max(0, start); i < int(m_Items.size()); ++i) {
        const wchar_t* t = m_Items[size_t(i)]->strText.GetText();
        if (std::wcscmp(t ? t : L"", text) == 0) return i;
    }
    return -1;
}

HRESULT UI_COMBO_BOX::SetSelectedByIndex(int index) {
    if (index < 0 || index >= int(m_Items.size())) return E_INVALIDARG;
    m_iFocused = m_iSelected = index;
    // Sent as the program's change, even when the index is the one already selected.
    if (m_pDialog) m_pDialog->SendEvent(EVENT_COMBOBOX_SELECTION_CHANGED, false, this);
    return S_OK;
}

UiComboRow* UI_COMBO_BOX::GetItem(int index) {
    // Null for any index out of range, including the -1 that stands for no selection, so
    // GetSelectedItem needs no test of its own.
    return index >= 0 && index < int(m_Items.size()) ? m_Items[size_t(index)].get() : nullptr;
}

UiComboRow* UI_COMBO_BOX::GetSelectedItem() { return GetItem(m_iSelected); }

void* UI_COMBO_BOX::GetSelectedData() {
    UiComboRow* row = GetSelectedItem();
    // Null may mean that nothing is selected or that the row carries no data.
    return row ? row->pData : nullptr;
}

void* UI_COMBO_BOX::GetItemData(int index) {
    UiComboRow* row = GetItem(index);
    return row ? row->pData : nullptr;
}

// ---------------------------------------------------------------- slider

UI_SLIDER::UI_SLIDER(UI_DIALOG* dialog) : UI_CONTROL(dialog) { m_Type = UI_CONTROL_SLIDER; }

// At either end of the range the button sticks out of the box by half its width, and that part
// must take clicks too.
bool UI_SLIDER::ContainsPoint(POINT pt) { return PtInRect(m_rcBoundingBox, pt) || PtInRect(m_rcButton, pt); }

void UI_SLIDER::UpdateRects() {
    UI_CONTROL::UpdateRects();
    const int range = m_nMax - m_nMin;
    // For a box 200 wide and 20 high with a range of 0 to 100, the value 25 gives 50, and the
    // button, centred there, spans 40 to 60. An empty range puts it at the left end.
    m_nButtonX = range > 0 ? int(std::trunc(double(m_nValue - m_nMin) * double(Width(m_rcBoundingBox)) / double(range))) : 0;
    const int side = Height(m_rcBoundingBox);
    m_rcButton = RECT{m_rcBoundingBox.left, m_rcBoundingBox.top, m_rcBoundingBox.left + side, m_rcBoundingBox.bottom};
    m_rcButton = OffsetRectBy(m_rcButton, m_nButtonX - side / 2, 0);
}

int UI_SLIDER::ValueFromPos(int x) const {
    const int width = Width(m_rcBoundingBox);
    if (width <= 0) return m_nMin;
    // The inverse of the button's placing, with a half added for rounding: 51 pixels into a 200
    // wide box over 0 to 100 gives 25.5, so 26. The result may lie outside the range;
    // SetValueInternal clamps it.
    return int(std::trunc(double(m_nMin) + double(x - m_rcBoundingBox.left) * double(m_nMax - m_nMin) / double(width) + 0.5));
}

void UI_SLIDER::SetRange(int minimum, int maximum) {
    m_nMin = minimum;
    m_nMax = std::max(minimum, maximum);
    SetValueInternal(m_nValue, false);
    // Needed even after SetValueInternal, which returns early when the value has not changed,
    // while the button's place depends on the new range as well.
    UpdateRects();
}

void UI_SLIDER::SetValueInternal(int value, bool fromInput) {
    value = std::clamp(value, m_nMin, m_nMax);
    // An unchanged value sends nothing. Otherwise the button is moved before the event, so the
    // callback finds the slider up to date.
    if (value == m_nValue) return;
    m_nValue = value;
    UpdateRects();
    if (m_pDialog) m_pDialog->SendEvent(EVENT_SLIDER_VALUE_CHANGED, fromInput, this);
}

bool UI_SLIDER::HandleKeyboard(uint32_t msg, uintptr_t wParam, intptr_t) {
    if (!m_bEnabled || !m_bVisible || msg != m::KeyDown) return false;
    // A tenth of the range but at least 10: 25 for 0 to 250, 10 for 0 to 50. Steps past either end
    // are clamped.
    const int page = std::max(10, (m_nMax - m_nMin) / 10);
    switch (wParam) {
    case vk::Home: SetValueInternal(m_nMin, true); return true;
    case vk::End: SetValueInternal(m_nMax, true); return true;
    case vk::Prior: SetValueInternal(m_nValue + page, true); return true;
    case vk::Next: SetValueInternal(m_nValue - page, true); return true;
    case vk::Right:
    case vk::Up: SetValueInternal(m_nValue + 1, true); return true;
    case vk::Left:
    case vk::Down: SetValueInternal(m_nValue - 1, true); return true;
    default: return false;
    }
}

bool UI_SLIDER::HandleMouse(uint32_t msg, POINT pt, uintptr_t wParam, intptr_t) {
    if (!m_bEnabled || !m_bVisible) return false;
    switch (msg) {
    case m::LButtonDown:
    case m::LButtonDblClk:
        if (PtInRect(m_rcButton, pt)) {
            m_bPressed = true;
            UiSetCapture(true);
            m_nDragX = pt.x;
            if (!m_bHasFocus) m_pDialog->RequestFocus(this);
            return true;
        }
        if (PtInRect(m_rcBoundingBox, pt)) {
            m_nDragX = pt.x;
            m_bPressed = true;
            if (!m_bHasFocus) m_pDialog->RequestFocus(this);
            const int buttonX = m_rcBoundingBox.left + m_nButtonX;
            // A click beside the button moves the value 5 towards it, not all the way. As the
            // slider now counts as pressed, a move that follows drags it.
            if (pt.x > buttonX) SetValueInternal(m_nValue + 5, true);
            else if (pt.x < buttonX) SetValueInternal(m_nValue - 5, true);
            return true;
        }
        return false;
    case m::LButtonUp:
        if (!m_bPressed) return false;
        m_bPressed = false;
        UiSetCapture(false);
        // Sent even if the value stayed the same, so the callback also learns that the drag has
        // ended.
        m_pDialog->SendEvent(EVENT_SLIDER_VALUE_CHANGED, true, this);
        return true;
    case m::MouseMove:
        if (!m_bPressed) return false;
        {
            int value = ValueFromPos(pt.x);
            // The middle holds the drag when it comes close.
            const int middle = (m_nMin + m_nMax) / 2;
            // Over 0 to 100 the middle is 50 and the reach 100 / 30 = 3, so 48 to 52 become 50.
            // With a range below 30 the reach is 0 and nothing snaps.
            if (std::abs(value - middle) < (m_nMax - m_nMin) / 30) value = middle;
            SetValueInternal(value, true);
        }
        return true;
    case m::MouseWheel:
        // Turning the wheel up lowers the value, by one for each notch.
        SetValueInternal(m_nValue - WheelNotches(wParam), true);
        return true;
    default:
        return false;
    }
}

void UI_SLIDER::Render(float elapsed) {
    if (!CanDraw(m_pDialog)) return;
    const uint32_t state = DrawState(m_bPressed);
    const float rate = state == UI_STATE_PRESSED ? 0.0f : 0.8f;
    if (UI_DRAW_ELEMENT* track = GetElement(0)) {
        BlendElement(track, state, elapsed, rate);
        m_pDialog->DrawSprite(track, &m_rcBoundingBox);
    }
    if (UI_DRAW_ELEMENT* button = GetElement(1)) {
        BlendElement(button, state, elapsed, rate);
        m_pDialog->DrawSprite(button, &m_rcButton);
    }
}

// ---------------------------------------------------------------- list box

UI_LIST_BOX::UI_LIST_BOX(UI_DIALOG* dialog) : UI_CONTROL(dialog), m_ScrollBar(dialog) {
    m_Type = UI_CONTROL_LISTBOX;
}

UI_LIST_BOX::~UI_LIST_BOX() = default;

HRESULT UI_LIST_BOX::OnInit() { return m_pDialog ? m_pDialog->InitControl(&m_ScrollBar) : S_OK; }

UI_ROW_TEXTS UI_LIST_BOX::LayOutRowTexts(const UiListRow& row, bool secondLine) const {
    UI_ROW_TEXTS out;
    const UI_DRAW_ELEMENT* e = GetElement(0);
    const UiFontEntry* entry = m_pDialog && e ? m_pDialog->GetFont(e->iFont) : nullptr;
    pfont::Font* face = entry ? entry->pFont.get() : nullptr;
    const int width = Width(m_rcText);
    bool cut = false;
    // The second text is fitted first and may take the full width; the first gets what remains.
    out.second = CutToFit(face, row.strSecondText, width, &cut);
    out.whole = !cut;
    const int secondWidth = TextWidth(face, out.second);
    out.secondLeft = m_rcText.right - secondWidth;
    // Beside the first, half the font's height apart: the two read as two texts, never as one word.
    const int room = secondLine || out.second.empty()
                         ? width
                         : width - secondWidth - (entry ? std::abs(entry->nHeight) : 0) / 2;
    // The room turns negative when the second text fills the row; as 0 it leaves the first text
    // empty.
    out.first = CutToFit(face, row.strText, std::max(0, room), &cut);
    out.whole = out.whole && !cut;
    out.firstRight = m_rcText.left + TextWidth(face, out.first);
    return out;
}

void UI_LIST_BOX::UpdateTextHeight() {
    const int height = FontHeight(m_pDialog, GetElement(0));
    m_bSecondLines = false;
    // One row whose two texts do not fit side by side gives the whole list double rows, as all
    // rows share one height.
    for (const auto& row : m_Items)
        if (row->strSecondText[0] && !LayOutRowTexts(*row, false).whole) {
            m_bSecondLines = true;
            break;
        }
    const int rowHeight = m_bSecondLines ? 2 * height : height;
    // Rows of the same height leave the page alone. A caller that changes the box's size must set
    // the page itself, as UpdateRects does.
    if (rowHeight == m_nTextHeight) return;
    m_nTextHeight = rowHeight;
    if (m_nTextHeight > 0) m_ScrollBar.SetPageSize(Height(m_rcText) / m_nTextHeight);
}

void UI_LIST_BOX::UpdateRects() {
    UI_CONTROL::UpdateRects();
    m_rcSelection = m_rcBoundingBox;
    m_rcSelection.right -= m_nSBWidth;
    m_rcSelection = RECT{m_rcSelection.left + m_nBorder, m_rcSelection.top + m_nBorder, m_rcSelection.right - m_nBorder,
                         m_rcSelection.bottom - m_nBorder};
    m_rcText = m_rcSelection;
    m_ScrollBar.SetLocation(m_rcBoundingBox.right - m_nSBWidth, m_rcBoundingBox.top);
    m_ScrollBar.SetSize(m_nSBWidth, m_height);
    // Must follow the setting of m_rcText, whose width decides whether the rows need two lines.
    UpdateTextHeight();
    if (m_nTextHeight > 0) {
        // Repeated here because UpdateTextHeight skips it when the row height is unchanged, though
        // the box may have a new height.
        m_ScrollBar.SetPageSize(Height(m_rcText) / m_nTextHeight);
        m_ScrollBar.ShowItem(m_nSelected);
    }
}

HRESULT UI_LIST_BOX::AddItem(const wchar_t* text, void* data) { return InsertItem(int(m_Items.size()), text, data); }

HRESULT UI_LIST_BOX::InsertItem(int index, const wchar_t* text, void* data) {
    // An index equal to the count appends. The text is copied, cut at 255 characters, while the
    // data pointer is just stored.
    if (index < 0 || index > int(m_Items.size())) return E_INVALIDARG;
    auto row = std::make_unique<UiListRow>();
    CopyRowText(row->strText, text);
    row->pData = data;
    try {
        m_Items.insert(m_Items.begin() + index, std::move(row));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    m_ScrollBar.SetTrackRange(0, int(m_Items.size()));
    return S_OK;
}

void UI_LIST_BOX::RemoveItem(int index) {
    if (index < 0 || index >= int(m_Items.size())) return;
    m_Items.erase(m_Items.begin() + index);
    m_ScrollBar.SetTrackRange(0, int(m_Items.size()));
    // With the last of three rows selected and removed, the selection falls to row 1; an emptied
    // list gives -1. The anchor stays at 0 or above, and a drag ends when no rows are left.
    if (m_nSelected >= int(m_Items.size())) m_nSelected = int(m_Items.size()) - 1;
    if (m_nSelStart >= int(m_Items.size())) m_nSelStart = std::max(0, int(m_Items.size()) - 1);
    if (m_Items.empty()) m_bDrag = false;
    m_pDialog->SendEvent(EVENT_LISTBOX_SELECTION, true, this);
}

void UI_LIST_BOX::RemoveAllItems() {
    m_Items.clear();
    m_nSelected = -1;
    m_nSelStart = 0;
    m_bDrag = false;
    m_ScrollBar.SetTrackRange(0, 1);
}

HRESULT UI_LIST_BOX::SetItemSecondText(int index, const wchar_t* text) {
    UiListRow* row = GetItem(index);
    if (!row) return E_INVALIDARG;
    CopyRowText(row->strSecondText, text);
    return S_OK;
}

UiListRow* UI_LIST_BOX::GetItem(int index) {
    return index >= 0 && index < int(m_Items.size()) ? m_Items[size_t(index)].get() : nullptr;
}

int UI_LIST_BOX::GetSelectedIndex(int previousSelected) {
    // With multiple selection, start with -1 and pass each result back in until -1 comes. With
    // single selection the argument does not advance anything, so such a loop would get the same
    // row again and again.
    if (previousSelected < -1) return -1;
    if (!(m_dwStyle & UI_LISTBOX_MULTISELECTION)) return m_nSelected;
    for (int i = previousSelected + 1; i < int(m_Items.size()); ++i)
        if (m_Items[size_t(i)]->bSelected) return i;
    return -1;
}

void UI_LIST_BOX::SelectItem(int newIndex) {
    if (m_Items.empty()) return;
    const int old = m_nSelected;
    m_nSelected = std::clamp(newIndex, 0, int(m_Items.size()) - 1);
    if (old != m_nSelected) {
        // Adds the row to those already selected; the others keep their marks.
        if (m_dwStyle & UI_LISTBOX_MULTISELECTION) m_Items[size_t(m_nSelected)]->bSelected = true;
        m_nSelStart = m_nSelected;
        m_ScrollBar.ShowItem(m_nSelected);
    }
    // Sent even if the row was already the selected one.
    m_pDialog->SendEvent(EVENT_LISTBOX_SELECTION, true, this);
}

int UI_LIST_BOX::RowAt(POINT pt) const {
    if (m_nTextHeight <= 0) return -1;
    const int dy = pt.y - m_rcText.top;
    // Rounded down also above the text, so a drag there counts as above the first row.
    const int rows = dy >= 0 ? dy / m_nTextHeight : -((-dy + m_nTextHeight - 1) / m_nTextHeight);
    return m_ScrollBar.GetTrackPos() + rows;
}

bool UI_LIST_BOX::MsgProc(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg == m::CaptureChanged) m_bDrag = false;
    // The embedded bar has a drag of its own to end when the capture goes.
    m_ScrollBar.MsgProc(msg, wParam, lParam);
    return false;
}

bool UI_LIST_BOX::HandleKeyboard(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (!m_bEnabled || !m_bVisible) return false;
    if (m_ScrollBar.HandleKeyboard(msg, wParam, lParam)) return true;
    if (msg != m::KeyDown) return false;
    switch (wParam) {
    case vk::Up:
    case vk::Down:
    case vk::Next:
    case vk::Prior:
    case vk::Home:
    case vk::End: {
        if (m_Items.empty()) return true;
        const int old = m_nSelected;
        // One row less than a page, so a row of the old view stays in sight.
        const int page = m_ScrollBar.GetPageSize() - 1;
        int selected = m_nSelected;
        switch (wParam) {
        case vk::Up: --selected; break;
        case vk::Down: ++selected; break;
        case vk::Next: selected += page; break;
        case vk::Prior: selected -= page; break;
        case vk::Home: selected = 0; break;
        default: selected = int(m_Items.size()) - 1; break;
        }
        // From no selection, -1, both Up and Down lead to row 0. At an end of the list the row
        // stays the same and no event is sent.
        m_nSelected = std::clamp(selected, 0, int(m_Items.size()) - 1);
        if (old != m_nSelected) {
            if (m_dwStyle & UI_LISTBOX_MULTISELECTION) {
                for (auto& row : m_Items) row->bSelected = false;
                if (ShiftDown()) {
                    // The anchor stays while Shift is held: from anchor 2, moving to row 5 selects
                    // 2 to 5, and moving back to 4 drops row 5 again. Without Shift the anchor
                    // follows.
                    const int anchor = std::clamp(m_nSelStart, 0, int(m_Items.size()) - 1);
                    for (int n = std::min(anchor, m_nSelected); n <= std::max(anchor, m_nSelected); ++n)
                        m_Items[size_t(n)]->bSelected = true;
                } else {
                    m_Items[size_t(m_nSelected)]->bSelected = true;
                    m_nSelStart = m_nSelected;
                }
            } else {
                m_nSelStart = m_nSelected;
            }
            m_ScrollBar.ShowItem(m_nSelected);
            m_pDialog->SendEvent(EVENT_LISTBOX_SELECTION, true, this);
        }
        return true;
    }
    case vk::Space:
        // Space does for the selected row what a double click does with the mouse.
        m_pDialog->SendEvent(EVENT_LISTBOX_ITEM_DBLCLK, true, this);
        return true;
    default:
        return false;
    }
}

bool UI_LIST_BOX::HandleMouse(uint32_t msg, POINT pt, uintptr_t wParam, intptr_t lParam) {
    if (!m_bEnabled || !m_bVisible) return false;
    // Comes before the scroll bar, so a press on the bar gives the list the focus as well.
    if (msg == m::LButtonDown && !m_bHasFocus) m_pDialog->RequestFocus(this);
    if (m_ScrollBar.HandleMouse(msg, pt, wParam, lParam)) return true;
    // Texts may have changed since the last drawing, and RowAt divides by the row height.
    UpdateTextHeight();
    const int first = m_ScrollBar.GetTrackPos(), page = m_ScrollBar.GetPageSize(), count = int(m_Items.size());
    switch (msg) {
    case m::LButtonDown:
    case m::LButtonDblClk: {
        if (count == 0 || !PtInRect(m_rcSelection, pt)) return false;
        const int clicked = RowAt(pt);
        // A click below the last row or on a row that does not fit whole is taken but changes
        // nothing.
        if (clicked < first || clicked >= count || clicked >= first + page) return true;
        UiSetCapture(true);
        m_bDrag = true;
        // The selection comes from the single press before it, so nothing is selected here.
        if (msg == m::LButtonDblClk) {
            m_pDialog->SendEvent(EVENT_LISTBOX_ITEM_DBLCLK, true, this);
            return true;
        }
        m_nSelected = clicked;
        // With Shift the anchor from an earlier click stays and marks the other end of the range.
        if (!(wParam & papp::mk::Shift)) m_nSelStart = m_nSelected;
        if (m_dwStyle & UI_LISTBOX_MULTISELECTION) {
            UiListRow& row = *m_Items[size_t(m_nSelected)];
            const int begin = std::min(m_nSelStart, m_nSelected), end = std::max(m_nSelStart, m_nSelected);
            switch (wParam & (papp::mk::Shift | papp::mk::Control)) {
            case papp::mk::Control:
                row.bSelected = !row.bSelected;
                break;
            case papp::mk::Shift:
                for (int i = 0; i < count; ++i) m_Items[size_t(i)]->bSelected = i >= begin && i <= end;
                break;
            case papp::mk::Shift | papp::mk::Control: {
                // The rows between take the anchor's state; the clicked one is selected.
                const bool anchor = m_Items[size_t(m_nSelStart)]->bSelected;
                for (int i = begin + 1; i < end; ++i) m_Items[size_t(i)]->bSelected = anchor;
                row.bSelected = true;
                // Going back to the anchor leaves the release nothing to spread, so the states set
                // here stay.
                m_nSelected = m_nSelStart;
                break;
            }
            default:
                for (auto& r : m_Items) r->bSelected = false;
                row.bSelected = true;
                break;
            }
        }
        m_pDialog->SendEvent(EVENT_LISTBOX_SELECTION, true, this);
        return true;
    }
    case m::LButtonUp: {
        if (!m_bDrag) return false;
        UiSetCapture(false);
        m_bDrag = false;
        if (m_nSelected >= 0 && m_nSelected < count && m_nSelStart >= 0 && m_nSelStart < count) {
            // The drag becomes lasting here: every row from the anchor to the last one reached
            // takes the anchor's state. Until now Render just showed it that way.
            const bool anchor = m_Items[size_t(m_nSelStart)]->bSelected;
            for (int n = std::min(m_nSelStart, m_nSelected) + 1; n < std::max(m_nSelStart, m_nSelected); ++n)
                m_Items[size_t(n)]->bSelected = anchor;
            m_Items[size_t(m_nSelected)]->bSelected = anchor;
            if (m_nSelStart != m_nSelected) m_pDialog->SendEvent(EVENT_LISTBOX_SELECTION, true, this);
        }
        m_pDialog->SendEvent(EVENT_LISTBOX_SELECTION_END, true, this);
        return false;
    }
    case m::MouseMove: {
        if (!m_bDrag || count == 0) return false;
        const int row = RowAt(pt);
        // -1 also means the row just above the first, so the row height tells the two cases apart.
        if (row == -1 && m_nTextHeight <= 0) return false;
        if (row >= first && row < count && row < first + page) {
            m_nSelected = row;
        } else if (row < first) {
            // Past the upper edge each move scrolls one row and selects the topmost in view.
            m_ScrollBar.Scroll(-1);
            m_nSelected = m_ScrollBar.GetTrackPos();
        } else if (row >= first + page) {
            m_ScrollBar.Scroll(1);
            // The lowest row in view: with 20 rows, a page of 5 and the position now at 3, it is
            // row 7. The count limits it in a short list.
            m_nSelected = std::min(count, m_ScrollBar.GetTrackPos() + page) - 1;
        } else {
            return false;  // below the last row of a short list
        }
        m_pDialog->SendEvent(EVENT_LISTBOX_SELECTION, true, this);
        return false;
    }
    case m::MouseWheel:
        m_ScrollBar.Scroll(-WheelNotches(wParam) * UiGetWheelScrollLines());
        return true;
    default:
        return false;
    }
}

void UI_LIST_BOX::Render(float elapsed) {
    if (!m_bVisible || !CanDraw(m_pDialog)) return;
    UI_DRAW_ELEMENT* main = GetElement(0);
    UI_DRAW_ELEMENT* sel = GetElement(1);
    if (!main || !sel) return;
    BlendElement(main, UI_STATE_NORMAL, elapsed, 0.7f);
    BlendElement(sel, UI_STATE_NORMAL, elapsed, 0.7f);
    RECT body = m_rcBoundingBox;
    body.right -= m_nSBWidth;
    m_pDialog->DrawSprite(main, &body);

    UpdateTextHeight();
    if (m_nTextHeight > 0 && !m_Items.empty()) {
        RECT rc = m_rcText;
        rc.bottom = rc.top + m_nTextHeight;
        // The bar reaches over the border on both sides, wider than the text.
        RECT bar{m_rcSelection.left - m_nBorder, 0, m_rcSelection.right + m_nBorder + 1, 0};
        const bool multi = (m_dwStyle & UI_LISTBOX_MULTISELECTION) != 0;
        const int count = int(m_Items.size());
        const bool anchorSelected = m_nSelStart >= 0 && m_nSelStart < count && m_Items[size_t(m_nSelStart)]->bSelected;
        for (int i = m_ScrollBar.GetTrackPos(); i < count; ++i) {
            // The loop starts at the scroll position and ends at the first row that would pass the
            // bottom edge, so rows are drawn whole or not at all.
            if (rc.bottom > m_rcText.bottom) break;
            UiListRow& row = *m_Items[size_t(i)];
            row.rcActive = rc;
            bool selected = false;
            // During a drag in a multiple selection the rows passed over show the anchor's state
            // without being changed: from anchor 2 to row 5, that is 3, 4 and 5. The release
            // writes it into them.
            if (!multi) selected = i == m_nSelected;
            else if (m_bDrag && ((i >= m_nSelected && i < m_nSelStart) || (i <= m_nSelected && i > m_nSelStart)))
                selected = anchorSelected;
            else
                selected = row.bSelected;
            UI_DRAW_ELEMENT* e = selected ? sel : main;
            if (selected) {
                bar.top = rc.top;
                bar.bottom = rc.bottom;
                m_pDialog->DrawSprite(sel, &bar);
            }
            // Two-line rows: the first text on the upper line, the second on the lower.
            RECT upper = rc, lower = rc;
            if (m_bSecondLines) upper.bottom = lower.top = rc.top + m_nTextHeight / 2;
            if (!row.strSecondText[0]) {
                m_pDialog->DrawText(row.strText, e, &upper);
            } else {
                const UI_ROW_TEXTS texts = LayOutRowTexts(row, m_bSecondLines);
                m_pDialog->DrawText(texts.first.c_str(), e, &upper);
                // A copy, so that right alignment for the second text does not carry over to the
                // element that the other rows draw with.
                UI_DRAW_ELEMENT right = *e;
                right.dwTextFormat = (e->dwTextFormat & ~(DT_LEFT | DT_CENTER)) | pg::textfmt::Right;
                m_pDialog->DrawText(texts.second.c_str(), &right, &lower);
            }
            rc = OffsetRectBy(rc, 0, m_nTextHeight);
        }
    }
    // Drawn for an empty list too. This call also repeats a held arrow, and rows drawn above
    // follow such a step in the next frame.
    m_ScrollBar.Render(elapsed);
}

}  // namespace gravik
