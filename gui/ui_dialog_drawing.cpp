// A dialog's drawing: sprites, texts, rectangles, boxes and images, and the
// frame's render of its background, caption, controls and images.
#include "gui/ui_dialog.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "engine/log.h"
#include "gui/ui_controls.h"
#include "platform/app/messages.h"
#include "platform/font/font.h"
#include "platform/gfx/device.h"

namespace gravik {

// ---------------------------------------------------------------- drawing

RECT UI_DIALOG::ToScreen(const RECT& rect) const {
    // Adds the caption height only while the caption is on. With the dialog at y 50 and a caption
    // of 22, content y 0 lands at 72; with the caption off it lands at 50.
    return OffsetRectBy(rect, m_x, m_y + (m_bCaption ? m_nCaptionHeight : 0));
}

UiFontEntry* UI_DIALOG::GetFont(uint32_t index) { return m_pManager ? m_pManager->GetFontNode(int(index)) : nullptr; }

HRESULT UI_DIALOG::DrawSprite(UI_DRAW_ELEMENT* element, const RECT* rect) {
    // The test is for exactly zero, so a sprite still fading out is drawn until its alpha really
    // reaches 0.
    if (!element || !rect || element->TextureColor.Current[3] == 0.0f) return S_OK;
    pg::Canvas2D* canvas = m_pManager ? m_pManager->GetCanvas() : nullptr;
    if (!canvas || !m_pTexture) return S_OK;
    const RECT screen = ToScreen(*rect);
    canvas->DrawSprite(m_pTexture, element->rcTexture, float(screen.left), float(screen.top), float(screen.right),
                       float(screen.bottom), ToArgb(element->TextureColor.Current));
    return S_OK;
}

HRESULT UI_DIALOG::DrawText(const wchar_t* text, UI_DRAW_ELEMENT* element, const RECT* rect, bool shadow, int count) {
    if (!text || !element || !rect || element->FontColor.Current[3] == 0.0f) return S_OK;
    pg::Canvas2D* canvas = m_pManager ? m_pManager->GetCanvas() : nullptr;
    UiFontEntry* font = GetFont(element->iFont);
    if (!canvas || !font || !font->pFont) return S_OK;
    const RECT screen = ToScreen(*rect);
    // Text longer than its rectangle runs past the edge instead of being cut, since the rectangle
    // serves for alignment.
    const uint32_t format = element->dwTextFormat | DT_NOCLIP;
    if (shadow) {
        // The shadow is black with the text's own alpha, so both fade together. An alpha of 0.5
        // gives 127.5, cut to 127, and the shadow colour 0x7F000000.
        const uint32_t alpha = uint32_t(element->FontColor.Current[3] * 255.0f) & 0xFF;
        // Drawn before the text and one pixel right and down, so that the text covers it.
        canvas->DrawText(*font->pFont, text, OffsetRectBy(screen, 1, 1), alpha << 24, format, count);
    }
    canvas->DrawText(*font->pFont, text, screen, ToArgb(element->FontColor.Current), format, count);
    return S_OK;
}

HRESULT UI_DIALOG::DrawRect(const RECT* rect, uint32_t color) {
    pg::Canvas2D* canvas = m_pManager ? m_pManager->GetCanvas() : nullptr;
    if (!canvas || !rect) return S_OK;
    canvas->FillRect(ToScreen(*rect), color);
    return S_OK;
}

void UI_DIALOG::DrawBox(const RECT& rect, uint32_t fill, uint32_t border) {
    pg::Canvas2D* canvas = m_pManager ? m_pManager->GetCanvas() : nullptr;
    if (!canvas) return;
    const RECT r = ToScreen(rect);
    const float l = float(r.left), t = float(r.top), rr = float(r.right), b = float(r.bottom);
    if (fill >> 24) canvas->FillRect(r, fill);
    if (border >> 24) {
        // Four corners need five points: the first is repeated to close the outline.
        const pg::CanvasVertex strip[5] = {{l, t, border}, {rr, t, border}, {rr, b, border}, {l, b, border}, {l, t, border}};
        canvas->DrawLineStrip(strip, 5);
    }
}

void UI_DIALOG::DrawImage(UiImageItem& image) {
    if (!image.visible || !image.texture) return;
    // The manager is not tested here because OnRender, the caller, has already returned if there
    // is no manager or canvas.
    pg::Canvas2D* canvas = m_pManager->GetCanvas();
    canvas->SetSpriteBlend(image.alphaBlend, image.srcBlend, image.destBlend);
    const int sw = image.rcSource.right - image.rcSource.left, sh = image.rcSource.bottom - image.rcSource.top;
    const bool scaled = image.width != 0 && image.height != 0;
    const float x = float(m_x + image.x), y = float(m_y + image.y);
    canvas->DrawSprite(image.texture, image.rcSource, x, y, x + float(scaled ? image.width : sw),
                       y + float(scaled ? image.height : sh), 0xFFFFFFFF);
    // The sprite has to be sent out while its own blend mode is still set. Then the usual alpha
    // blend comes back for the controls and images that follow.
    canvas->Flush();
    canvas->SetSpriteBlend(true, pg::BLEND_SRCALPHA, pg::BLEND_INVSRCALPHA);
}

HRESULT UI_DIALOG::OnRender(float elapsed) {
    if (!m_bVisible || (m_bMinimized && !m_bCaption)) return S_OK;
    pg::Canvas2D* canvas = m_pManager ? m_pManager->GetCanvas() : nullptr;
    if (!canvas) return S_OK;
    pg::StateBlock* state = m_pManager->GetStateBlock();
    // Taken before the image callbacks run, so device state they change is covered by the Apply at
    // the end as well.
    if (state) state->Capture();

    if (!m_bMinimized) {
        for (auto& image : m_Images)
            if (image->visible && image->preDraw) image->preDraw(image->preDrawContext);
        const float l = float(m_x), t = float(m_y), r = float(m_x + m_width), b = float(m_y + m_height);
        // Joining the colours with OR before the shift leaves a nonzero result if any corner has
        // some alpha.
        if ((m_colorTopLeft | m_colorTopRight | m_colorBottomLeft | m_colorBottomRight) >> 24) {
            const pg::CanvasVertex fan[4] = {
                {l, t, m_colorTopLeft}, {r, t, m_colorTopRight}, {r, b, m_colorBottomRight}, {l, b, m_colorBottomLeft}};
            canvas->DrawFan(fan, 4);
        }
        if ((m_borderTopLeft | m_borderTopRight | m_borderBottomLeft | m_borderBottomRight) >> 24) {
            const pg::CanvasVertex strip[5] = {{l, t, m_borderTopLeft},
                                               {r, t, m_borderTopRight},
                                               {r, b, m_borderBottomRight},
                                               {l, b, m_borderBottomLeft},
                                               {l, t, m_borderTopLeft}};
            canvas->DrawLineStrip(strip, 5);
        }
        for (const UiRectItem& item : m_Rects) {
            if (!item.visible) continue;
            const RECT rc = ToScreen(item.rect);
            const int w = rc.right - rc.left, h = rc.bottom - rc.top;
            // A 1 by 1 rectangle gets no fill but can still get an outline. One that is 1 wide and
            // 10 high gets both.
            if ((item.fillColor >> 24) && (w > 1 || h > 1)) canvas->FillRect(rc, item.fillColor);
            if ((item.borderColor >> 24) && (w >= 1 || h >= 1)) {
                const float rl = float(rc.left), rt = float(rc.top), rr = float(rc.right), rb = float(rc.bottom);
                const uint32_t c = item.borderColor;
                const pg::CanvasVertex strip[5] = {{rl, rt, c}, {rr, rt, c}, {rr, rb, c}, {rl, rb, c}, {rl, rt, c}};
                canvas->DrawLineStrip(strip, 5);
            }
        }
    }

    if (m_bCaption) {
        // The negative top cancels the caption height that ToScreen adds: with a height of 22 and
        // the dialog at y 50, the bar runs from -22 + 72 = 50 to 72.
        const RECT cap{0, -m_nCaptionHeight, m_width, 0};
        DrawSprite(&m_CapElement, &cap);
        RECT text = cap;
        text.left += 5;
        DrawText(m_Caption.GetText(), &m_CapElement, &text, true);
    }

    if (!m_bMinimized) {
        canvas->Flush();
        for (auto& image : m_Images)
            if (!image->aboveControls) DrawImage(*image);
        // The focused control is left for last so that whatever it draws beyond its own box, such
        // as an open list, covers its neighbours.
        for (UI_CONTROL* c : m_Controls)
            if (c != s_pControlFocus) c->Render(elapsed);
        for (auto& image : m_Images)
            if (image->aboveControls) DrawImage(*image);
        // The focus may be in another dialog, which then draws the control during its own
        // OnRender.
        if (s_pControlFocus && s_pControlFocus->m_pDialog == this) s_pControlFocus->Render(elapsed);
    }
    // Whatever is still queued must go out before the saved state is applied, or it would be drawn
    // with the wrong settings.
    canvas->Flush();
    if (state) state->Apply();
    return S_OK;
}

}  // namespace gravik
