/*
 * Ages and stacks the drive's text panels, finds a clear place for the single notice, and draws
 * the pulsing ground markers. UpdateMessages is the clock for all of it: besides the panels' lives
 * it advances m_TotalTime, from which Render takes the markers' radius, brightness and turn.
 * RenderNotice gets its place from NoticeBox, which collects the shown panels' boxes and the
 * help's and lets DriveNoticeBox search around them, so the panels should be stacked before the
 * notice is drawn. Panels and notice share the m_Shown switch; the markers ignore it.
 */
#include "gui/drive_gui.h"

#include <algorithm>
#include <cmath>

#include "engine/resources.h"
#include "engine/strings.h"
#include "gui/intro_overlay.h"
#include "gui/ui_controls.h"
#include "platform/font/font.h"
#include "platform/gfx/canvas2d.h"
#include "platform/gfx/device.h"
#include "render/effect_key.h"
#include "render/effect_variant.h"

namespace gravik {

namespace {

constexpr float kPi = 3.14159265f;
// One period for the disc's pulse and the band's turn, which keeps the two in step.
constexpr float kPulseSeconds = 4.0f;
// Render steps the band's angle by kPi / 32, so 64 segments make exactly one full circle. Another
// count needs another step, or the ring stays open or overlaps itself.
constexpr int kDiscSegments = 24, kBandSegments = 64;

// The notice: 20-pixel bold letters, white on the dark box the help's
// callouts use, which reads over a noon sky as over the ground.
constexpr int kNoticeFont = 8;
constexpr uint32_t kNoticeBoxColour = 0xd8202020, kNoticeTextColour = 0xffffffff;
constexpr int kNoticePadding = 8, kNoticeScreenMargin = 16, kNoticeGap = 6;
constexpr float kNoticeTop = 0.1f;  // of the screen's height
// Measuring and drawing must use the same format, or the text would break differently from the box
// made for it.
constexpr uint32_t kNoticeFormat = pg::textfmt::Center | pg::textfmt::WordBreak | pg::textfmt::NoClip;

// The widest the notice's lines may be on a screen that wide.
int NoticeRoom(int screenWidth) { return std::max(2, screenWidth - 2 * (kNoticeScreenMargin + kNoticePadding)); }

// Null while the GUI system, its resources or the font entry is missing; callers have to test for
// it.
pfont::Font* NoticeFont() {
    GUI_SYSTEM* gui = GUI_SYSTEM::Get();
    UI_DIALOG_RESOURCES* resources = gui ? gui->GetResources() : nullptr;
    UiFontEntry* entry = resources ? resources->GetFontNode(kNoticeFont) : nullptr;
    return entry ? entry->pFont.get() : nullptr;
}

// The layout must match FVF_XYZ | FVF_DIFFUSE, with which Render draws it: three floats, then a
// 32-bit colour.
struct MARKER_VERTEX {
    float x, y, z;
    uint32_t colour;
};

// The multiplication copies the level into all four bytes, alpha included: 127 (0x7F) becomes
// 0x7F7F7F7F.
uint32_t Grey(uint8_t level) { return uint32_t(level) * 0x01010101u; }

float Fraction(float x) { return x - std::floor(x); }

EFFECT_VARIANT* MarkerEffect() {
    RESOURCES* r = RESOURCES::GetInstance();
    const uint32_t key = 0;
    return r ? r->GetEffect(nullptr, "Quagmor/DriveGui", &key) : nullptr;
}

void SetTint(pg::Effect* fx, uint32_t argb) {
    // Reorders ARGB bytes into an RGBA vector of 0 to 1: 0x80FF0000 becomes (1, 0, 0, 0.502).
    const pm::Vec4 tint{float((argb >> 16) & 0xFF) / 255.0f, float((argb >> 8) & 0xFF) / 255.0f,
                        float(argb & 0xFF) / 255.0f, float(argb >> 24) / 255.0f};
    fx->SetVector(fx->GetParameterByName(nullptr, "g_vTint"), tint);
}

}  // namespace

// ---------------------------------------------------------------- message panel

DIALOG_DRIVE_MESSAGE::DIALOG_DRIVE_MESSAGE(const wchar_t* text, int width, int height, float life) : m_Life(life) {
    UI_DIALOG* d = GetDialog();
    d->EnableCaption(true);
    d->SetCaptionText(GUI_TEXT("ui_message"));
    d->SetSize(width, height);
    UI_STATIC* label = nullptr;
    d->AddStatic(1, GUI_TEXT(text), 8, 5, width - 16, height - 10, &label);
    if (label)
        if (UI_DRAW_ELEMENT* element = label->GetElement(0)) {
            element->SetFont(0, 0xFFFFFFFF, pg::textfmt::Center | pg::textfmt::WordBreak);
            element->FontColor.States[UI_STATE_DISABLED] = 0xFFA0A0A0;
        }
    // Its right edge 5 pixels inside the screen's.
    m_AnchorOffsetX = 0;
    m_AnchorModeX = 2;
    m_AnchorValueX = float(width + 5);
    m_AnchorOffsetY = 0;
    m_AnchorModeY = 1;
    // Only a starting height: UpdateMessages sets the vertical anchor again from the panel's place
    // in the stack.
    m_AnchorValueY = 5;
    UpdateLayout();
}

// ---------------------------------------------------------------- notice

pg::Rect DriveNoticeBox(pfont::Font& font, const std::wstring& text, int width, int height,
                        std::vector<pg::Rect> keepClear) {
    // The rectangle matters for its width, where lines break; the text's height is taken from the
    // resulting lines, not from the 1 given here.
    const std::vector<pg::TextLine> lines = pg::LayoutText(font, text, {0, 0, NoticeRoom(width), 1}, kNoticeFormat);
    if (lines.empty()) return {};
    int widest = 0;
    for (const pg::TextLine& l : lines) widest = std::max(widest, l.width);
    const int textHeight = lines.back().y - lines.front().y + font.LineHeight();
    const int left = (width - widest) / 2 - kNoticePadding, right = left + widest + 2 * kNoticePadding;
    const int boxHeight = textHeight + 2 * kNoticePadding;
    // The gap counts above and below but not sideways. The comparisons are strict, so a notice
    // placed exactly kNoticeGap from a box no longer meets it.
    const auto meets = [&](const pg::Rect& m, int top) {
        return m.left < right && m.right > left && m.bottom + kNoticeGap > top && m.top < top + boxHeight + kNoticeGap;
    };
    const int wanted = int(kNoticeTop * float(height));
    int top = wanted;
    // Down past each box in its way, from the highest: one further down the
    // screen stays clear of it as it is.
    std::sort(keepClear.begin(), keepClear.end(), [](const pg::Rect& a, const pg::Rect& b) { return a.top < b.top; });
    // One pass is enough, as the top only moves down and the boxes come sorted by their tops. With
    // a top of 72 and a height of 40, a box from 50 to 120 moves the notice to 126, and one from
    // 130 to 160 then moves it to 166.
    for (const pg::Rect& m : keepClear)
        if (meets(m, top)) top = m.bottom + kNoticeGap;
    if (top + boxHeight <= height) return {left, top, right, top + boxHeight};
    // No room below them: the nearest clear place above, else its own place
    // over the boxes (it is drawn after them). Never off the screen.
    top = wanted;
    // Walks from the lowest box top to the highest, so the candidates rise up the screen and the
    // first clear one is the nearest to the wanted place.
    for (auto m = keepClear.rbegin(); m != keepClear.rend(); ++m) {
        const int above = m->top - kNoticeGap - boxHeight;
        if (above < 0 || above >= wanted) continue;
        // Tested against all boxes, since a place clear of this one may still meet another.
        if (std::none_of(keepClear.begin(), keepClear.end(), [&](const pg::Rect& k) { return meets(k, above); })) {
            top = above;
            break;
        }
    }
    return {left, top, right, top + boxHeight};
}

// ---------------------------------------------------------------- markers

pm::Matrix DRIVE_GUI_MARKER::EmptyMatrix() {
    pm::Matrix m{};
    m._44 = 1.0f;
    return m;
}

// An exact comparison: putting EmptyMatrix back into m_World hides a marker while it keeps its
// slot, so the indices given out by AddMarker still fit.
bool DRIVE_GUI_MARKER::IsEmpty() const { return m_World == EmptyMatrix(); }

// Time is folded into v, which runs 0 to 0.5 and back, and smoothed so that the pulse eases at
// both ends. At 1 s v is 0.25 and f 0.3125, giving radius 6.625 and grey 167; at 2 s f is 1,
// giving 8 and 255.
MARKER_PULSE MarkerPulse(float totalTime) {
    const float u = Fraction(totalTime / kPulseSeconds);
    const float v = u < 0.5f ? u : 1.0f - u;
    const float f = 2.0f * v * v * (3.0f - 2.0f * v);
    return {6.0f * (1.0f - f) + 8.0f * f, uint8_t((0.5f * f + 0.5f) * 255.0f)};
}

// ---------------------------------------------------------------- drive GUI

DRIVE_GUI::DRIVE_GUI() = default;

DRIVE_GUI::~DRIVE_GUI() {
    for (DIALOG_DRIVE_MESSAGE* panel : m_Messages) delete panel;
    m_Messages.clear();
    m_Markers.clear();
}

// The list owns the returned panel, and UpdateMessages deletes it once its life is over. A caller
// that keeps the pointer should change the life through SetMessageLife, not directly. Null text
// gives an empty panel.
DIALOG_DRIVE_MESSAGE* DRIVE_GUI::AddMessage(const char* text, int width, int height, float life) {
    const std::wstring wide = CharToWString(text ? text : "");
    auto* panel = new DIALOG_DRIVE_MESSAGE(wide.c_str(), width, height, life);
    panel->SetVisible(m_Shown);
    m_Messages.push_back(panel);
    return panel;
}

void DRIVE_GUI::SetMessageLife(DIALOG_DRIVE_MESSAGE* panel, float seconds) {
    // The pointer is looked up in the list before it is followed, so one whose panel has gone is
    // not dereferenced.
    if (VectorContains(m_Messages, panel)) panel->m_Life = seconds;
}

void DRIVE_GUI::UpdateMessages(float dt) {
    float y = 5.0f;
    for (size_t i = 0; i < m_Messages.size();) {
        DIALOG_DRIVE_MESSAGE* panel = m_Messages[i];
        if (panel->m_Life != DIALOG_DRIVE_MESSAGE::PERMANENT) {
            // Tested before the time is taken off, so a panel lasts until the call after its life
            // ran out: 0.02 s with steps of 0.016 s goes to 0.004, then -0.012, and the third call
            // deletes it.
            if (panel->m_Life <= 0.0f) {
                // The last panel takes its place and is looked at next.
                m_Messages[i] = m_Messages.back();
                m_Messages.pop_back();
                delete panel;
                continue;
            }
            panel->m_Life -= dt;
        }
        panel->SetAnchorY(0, 1, y);
        y += float(panel->GetDialog()->GetHeight() + 2);
        ++i;
    }
    // Advances without any panels too, because the markers' animation runs on it.
    m_TotalTime += dt;
}

void DRIVE_GUI::SetDialogsVisible(bool shown) {
    if (shown == m_Shown) return;
    m_Shown = shown;
    for (DIALOG_DRIVE_MESSAGE* panel : m_Messages)
        if (panel->GetDialog()->GetVisible() != shown) panel->SetVisible(shown);
}

std::vector<pg::Rect> DRIVE_GUI::MessageBoxes() const {
    std::vector<pg::Rect> boxes;
    for (const DIALOG_DRIVE_MESSAGE* panel : m_Messages) {
        const UI_DIALOG* d = panel->GetDialog();
        if (!d->GetVisible()) continue;
        POINT at;
        d->GetLocation(at);
        // The caption's bar tops the panel, its text below it.
        boxes.push_back({at.x, at.y, at.x + d->GetWidth(), at.y + d->GetHeight() + d->GetCaptionHeight()});
    }
    return boxes;
}

pg::Rect DRIVE_GUI::NoticeBox() const {
    GUI_SYSTEM* gui = GUI_SYSTEM::Get();
    pfont::Font* font = NoticeFont();
    // The font test also covers a missing GUI system, since NoticeFont returns null without one;
    // it must stay ahead of the calls through gui.
    if (m_Notice.empty() || !m_Shown || !font || gui->BackBufferWidth() <= 0 || gui->BackBufferHeight() <= 0) return {};
    // Clear of the messages and of the help's boxes, which the start lock's notice meets on a first launch.
    std::vector<pg::Rect> keepClear = MessageBoxes();
    for (const pg::Rect& r : HelpBoxesOnScreen()) keepClear.push_back(r);
    return DriveNoticeBox(*font, m_Notice, gui->BackBufferWidth(), gui->BackBufferHeight(), keepClear);
}

void DRIVE_GUI::RenderNotice() {
    GUI_SYSTEM* gui = GUI_SYSTEM::Get();
    pg::Canvas2D* canvas = gui && gui->GetResources() ? gui->GetResources()->GetCanvas() : nullptr;
    if (!canvas || !canvas->Ready()) return;
    const pg::Rect box = NoticeBox();
    // An empty box also stands for a missing font, so NoticeFont can be dereferenced below this
    // line.
    if (box.right <= box.left) return;
    canvas->FillRect(box, kNoticeBoxColour);
    // Broken as measured: centred in a rectangle of the measuring width.
    const int centre = (box.left + box.right) / 2, half = NoticeRoom(gui->BackBufferWidth()) / 2;
    canvas->DrawText(*NoticeFont(), m_Notice, {centre - half, box.top + kNoticePadding, centre + half, box.bottom},
                     kNoticeTextColour, kNoticeFormat);
    canvas->Flush();
}

uint16_t DRIVE_GUI::AddMarker(const DRIVE_GUI_MARKER& marker) {
    // NO_MARKER is the limit as well as the failure value: the highest index handed out is 0xFFFE,
    // so no real marker can be mistaken for a failure.
    if (m_Markers.size() >= NO_MARKER) return NO_MARKER;
    m_Markers.push_back(marker);
    return uint16_t(m_Markers.size() - 1);
}

void DRIVE_GUI::SetMarkerBandColour(uint16_t marker, uint32_t colour) {
    // Ignores NO_MARKER and indices past the end, so AddMarker's result can be passed on
    // unchecked.
    if (marker != NO_MARKER && marker < m_Markers.size()) m_Markers[marker].m_BandColour = colour;
}

void DRIVE_GUI::Render(const pm::Matrix& view, const pm::Matrix& projection) {
    bool any = false;
    // With no marker to draw, the effect is not even looked up.
    for (const DRIVE_GUI_MARKER& m : m_Markers) any = any || !m.IsEmpty();
    EFFECT_VARIANT* fx = any ? MarkerEffect() : nullptr;
    DEVICE* device = fx && fx->m_Effect ? fx->m_Effect->GetDevice() : nullptr;
    if (!device) return;

    const MARKER_PULSE pulse = MarkerPulse(m_TotalTime);
    // The centre and 25 rim points, the last repeating the first to close the fan. Disc and band
    // are built once, flat around the origin; each marker's world matrix puts them in place.
    MARKER_VERTEX disc[kDiscSegments + 2];
    disc[0] = {0, 0, 0, Grey(pulse.grey)};
    for (int k = 0; k <= kDiscSegments; ++k) {
        const float a = float(k) * 2.0f * kPi / float(kDiscSegments);
        disc[k + 1] = {pulse.radius * std::cos(a), 0, -pulse.radius * std::sin(a), Grey(pulse.grey)};
    }
    // A ring from radius 4 to 5, brightening around it and turning once every 4 s.
    MARKER_VERTEX band[2 * (kBandSegments + 1)];
    const float phase = 2.0f * kPi * Fraction(m_TotalTime / kPulseSeconds);
    for (int i = 0; i <= kBandSegments; ++i) {
        const float a = float(i) * kPi / 32.0f + phase, c = std::cos(a), s = std::sin(a);
        // Runs from 0 at the first pair to 255 at the last. Both pairs lie at the same angle, so
        // the ring has one sharp edge, and that edge makes the turning visible.
        const uint32_t grey = Grey(uint8_t(float(i) / float(kBandSegments) * 255.0f));
        band[2 * i] = {4 * c, 0, -4 * s, grey};
        band[2 * i + 1] = {5 * c, 0, -5 * s, grey};
    }

    // Source and target are summed at full weight, so overlapping markers brighten each other
    // whatever their order. Depth is not written, which keeps a marker from hiding what is drawn
    // after it.
    SCOPED_RENDER_STATE blend(device, pg::RS_ALPHABLENDENABLE, 1);
    SCOPED_RENDER_STATE source(device, pg::RS_SRCBLEND, pg::BLEND_ONE);
    SCOPED_RENDER_STATE dest(device, pg::RS_DESTBLEND, pg::BLEND_ONE);
    SCOPED_RENDER_STATE zwrite(device, pg::RS_ZWRITEENABLE, 0);
    SCOPED_RENDER_STATE cull(device, pg::RS_CULLMODE, pg::CULL_NONE);
    pg::Effect* effect = fx->m_Effect;
    const pg::Handle wvp = effect->GetParameterByName(nullptr, "g_mWorldViewProj");
    const pm::Matrix viewProjection = pm::MatrixMultiply(view, projection);
    for (const DRIVE_GUI_MARKER& m : m_Markers) {
        if (m.IsEmpty()) continue;
        // Matrix and tint are set before BeginPass, so the pass starts with them; the band takes a
        // second pass because its tint differs.
        effect->SetMatrix(wvp, pm::MatrixMultiply(m.m_World, viewProjection));
        SetTint(effect, m.m_DiscColour);
        // A pass that did not begin gets no EndPass, and the remaining markers are dropped for
        // this frame.
        if (pg::Failed(EFFECT_VARIANT::BeginPass(fx, "Marker", 0))) return;
        device->SetFVF(pg::FVF_XYZ | pg::FVF_DIFFUSE);
        device->DrawPrimitiveUP(pg::PT_TRIANGLEFAN, kDiscSegments, disc, sizeof(MARKER_VERTEX));
        EFFECT_VARIANT::EndPass(fx);
        if (m.m_BandColour == 0) continue;
        SetTint(effect, m.m_BandColour);
        if (pg::Failed(EFFECT_VARIANT::BeginPass(fx, "Marker", 0))) return;
        device->SetFVF(pg::FVF_XYZ | pg::FVF_DIFFUSE);
        device->DrawPrimitiveUP(pg::PT_TRIANGLESTRIP, 2 * kBandSegments, band, sizeof(MARKER_VERTEX));
        EFFECT_VARIANT::EndPass(fx);
    }
}

}  // namespace gravik
