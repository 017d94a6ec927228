#include "gui/intro_overlay.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "engine/geometry.h"
#include "engine/localisation.h"
#include "engine/log.h"
#include "engine/safe_format.h"
#include "game/drive_logic.h"
#include "game/intro_screen.h"
#include "game/quagmor.h"
#include "gui/dialog_page.h"
#include "gui/gui_system.h"
#include "gui/ui_dialog.h"
#include "input/input_manager.h"
#include "platform/font/font.h"
#include "platform/gfx/canvas2d.h"
#include "platform/gfx/device.h"
#include "platform/os/utf8.h"
#include "render/camera.h"
#include "vehicles/truck.h"

namespace gravik {

namespace {

constexpr int kHeaderFont = 2, kFooterFont = 5, kCalloutFont = 7, kPromptFont = 12;
constexpr uint32_t kTextColour = 0xffffffff;
// The warm-up bar: a faint track filling with a brighter share.
constexpr uint32_t kBarColour = 0x33ffffff, kBarFillColour = 0xbbffffff;
// The callouts stand over a bright noon sky as over the ground: a dark,
// nearly opaque box under white letters reads over both.
constexpr uint32_t kCalloutBoxColour = 0xd8202020, kCalloutTextColour = 0xffffffff;
constexpr float kLogoWidth = 480.0f;
constexpr int32_t kWarmUpBarHeight = 4;
constexpr float kBoxMargin = 6.0f, kTipHalfWidth = 4.0f, kBaseHalfWidth = 10.0f, kBaseReach = 0.4f;

pg::Texture* g_Logo = nullptr;
bool g_LogoTried = false;
// The key of the intro's line under the header last drawn, so that each change is logged once.
const char* g_ShownLine = nullptr;

pm::Vec2 Normalised(pm::Vec2 v) {
    const float l = std::sqrt(v.x * v.x + v.y * v.y);
    return l > 0.0f ? pm::Vec2(v.x / l, v.y / l) : pm::Vec2(0, 0);
}

std::wstring KeyOf(int action) {
    const GAME_INPUT_MANAGER* input = GAME_INPUT_MANAGER::GetInstance();
    if (!input || action < 0 || action >= ACTION_COUNT) return {};
    return GetKeyText(input->GetKeyTable()[action].first);
}

pfont::Font* GuiFont(int index) {
    GUI_SYSTEM* gui = GUI_SYSTEM::Get();
    UiFontEntry* entry = gui && gui->GetResources() ? gui->GetResources()->GetFontNode(index) : nullptr;
    return entry ? entry->pFont.get() : nullptr;
}

pg::Canvas2D* GuiSprite() {
    GUI_SYSTEM* gui = GUI_SYSTEM::Get();
    return gui && gui->GetResources() ? gui->GetResources()->GetCanvas() : nullptr;
}

bool BackBufferSize(float* w, float* h) {
    GUI_SYSTEM* gui = GUI_SYSTEM::Get();
    if (!gui || gui->BackBufferWidth() <= 0 || gui->BackBufferHeight() <= 0) return false;
    *w = float(gui->BackBufferWidth());
    *h = float(gui->BackBufferHeight());
    return true;
}

pg::Rect LabelRect(float lx, float ly, float w, float h) {
    const int x = int(lx * w), y = int(ly * h);
    return {x - 1, y, x + 1, y + 1};
}

// The rectangle the text takes when centred without clipping in rect.
CALLOUT_BOX Measure(pfont::Font& font, const std::wstring& text, const pg::Rect& rect) {
    const std::vector<pg::TextLine> lines =
        pg::LayoutText(font, text, rect, pg::textfmt::Center | pg::textfmt::NoClip);
    if (lines.empty()) return {float(rect.left), float(rect.top), float(rect.right), float(rect.top)};
    int left = INT_MAX, right = INT_MIN;
    for (const pg::TextLine& l : lines) {
        left = std::min(left, l.x);
        right = std::max(right, l.x + l.width);
    }
    return {float(left), float(rect.top), float(right), float(lines.back().y + font.LineHeight())};
}

void FillStrip(pg::Canvas2D& canvas, const pm::Vec2 (&v)[4]) {
    // A two-triangle strip 0 1 2 3 is the fan 0 1 3 2.
    const pg::CanvasVertex fan[4] = {{v[0].x, v[0].y, kCalloutBoxColour},
                                     {v[1].x, v[1].y, kCalloutBoxColour},
                                     {v[3].x, v[3].y, kCalloutBoxColour},
                                     {v[2].x, v[2].y, kCalloutBoxColour}};
    canvas.DrawFan(fan, 4);
}

pg::Texture* Logo() {
    if (!g_LogoTried) {
        g_LogoTried = true;
        g_Logo = GetGuiTexture("gui/logo_qm__a.tga");
    }
    return g_Logo;
}

}  // namespace

bool ProjectToScreenFraction(const pm::Vec3& point, const pm::Matrix& viewProjection, pm::Vec2* out) {
    const pm::Vec4 c = pm::Vec3Transform(point, viewProjection);
    if (!(c.w > 0.0f)) return false;
    *out = {(c.x / c.w + 1.0f) * 0.5f, (1.0f - c.y / c.w) * 0.5f};
    return true;
}

std::wstring GearboxHelpText(int kind) {
    if (kind == 0) return {};
    // The callout points at the status display, whose M switch opens the
    // ranges; the range-up key then steps N, H, L.
    const std::wstring lowRange = GetFormattedString("game_help_low_range", {KeyOf(ACTION_GEAR_UP)});
    if (kind == 1)
        return GetFormattedString("game_help_robotized", {KeyOf(ACTION_ACCELERATE), KeyOf(ACTION_BRAKE)}) + L"\n" +
               lowRange;
    return GetFormattedString("game_help_automatic", {KeyOf(ACTION_GEAR_UP), KeyOf(ACTION_GEAR_DOWN)}) + L"\n" +
           lowRange;
}

std::vector<HELP_CALLOUT> HelpCallouts(const TRUCK* truck, const pm::Matrix& viewProjection) {
    std::vector<HELP_CALLOUT> out = {
        {GetFormattedString("game_help_time", {}), {0.22981f, 0.13430f}, {0.16406f, 0.62369f}},
        {GetFormattedString("game_help_dl", {KeyOf(ACTION_LOCK_DIFF)}), {0.44720f, 0.50324f}, {0.16094f, 0.80662f}},
        {GetFormattedString("game_help_awd", {KeyOf(ACTION_ALL_WHEEL_DRIVE)}), {0.51801f, 0.31715f},
         {0.22083f, 0.83885f}},
        {GetFormattedString("game_help_help", {}), {0.65590f, 0.89968f}, {0.23958f, 0.94512f}},
        {GetFormattedString("game_help_scout_hauler", {}), {0.80000f, 0.68333f}, {0.30625f, 0.82833f}},
    };
    if (!truck) return out;
    std::wstring gearbox = GearboxHelpText(truck->m_GearboxKind);
    if (!gearbox.empty()) out.push_back({std::move(gearbox), {0.30932f, 0.69256f}, {0.23594f, 0.86760f}});
    AABB box;
    truck->GetAabb(&box);
    const pm::Vec3 centre = (box.m_Min + box.m_Max) * 0.5f;
    pm::Vec2 target;
    if (ProjectToScreenFraction(centre, viewProjection, &target)) {
        out.push_back({GetFormattedString("game_help_truck",
                                          {KeyOf(ACTION_ACCELERATE), KeyOf(ACTION_TURN_LEFT), KeyOf(ACTION_BRAKE),
                                           KeyOf(ACTION_TURN_RIGHT), KeyOf(ACTION_HANDBRAKE),
                                           KeyOf(ACTION_HEAD_LIGHT), KeyOf(ACTION_FRONT_REAR), KeyOf(ACTION_MENU),
                                           KeyOf(ACTION_TRAILER), KeyOf(ACTION_MAP),
                                           GetKeyText(DRIVE_LOGIC::kGarageKey), KeyOf(ACTION_TRAILER_VIEW),
                                           GetKeyText(QUAGMOR::kScreenshotKey)}),
                       {0.71429f, 0.04045f},
                       target});
    }
    return out;
}

void PushToBoxEdge(pm::Vec2& p, const CALLOUT_BOX& box, const pm::Vec2& t) {
    p.x = std::clamp(p.x, box.left, box.right);
    p.y = std::clamp(p.y, box.top, box.bottom);
    const pm::Vec2 d = Normalised(t - p);
    const float sx = d.x > 0 ? 1.0f : -1.0f, sy = d.y > 0 ? 1.0f : -1.0f;
    const float a = d.x > 0 ? box.right - p.x : p.x - box.left;
    const float b = d.y > 0 ? box.bottom - p.y : p.y - box.top;
    const float f = std::fabs(d.y) > 0.0001f ? d.x * b / d.y * sx * sy : a;
    if (f < a || std::fabs(d.x) <= 0.0001f) {
        p.x += sx * f;  // the horizontal edge is met first
        p.y += sy * b;
    } else {
        p.x += sx * a;
        p.y += sx * (a * d.y / d.x);
    }
}

CALLOUT_SHAPE LayoutCallout(const CALLOUT_BOX& measured, const pm::Vec2& label, const pm::Vec2& target, float width,
                            float height) {
    CALLOUT_SHAPE s;
    const int half = int((measured.right - measured.left) / 2);
    s.m_Box.top = measured.top - kBoxMargin;
    s.m_Box.bottom = measured.bottom + kBoxMargin;
    s.m_Box.left = label.x * width - 1 - float(half) - kBoxMargin;
    s.m_Box.right = label.x * width + 1 + float(half) + kBoxMargin;
    const CALLOUT_BOX& b = s.m_Box;
    const pm::Vec2 t(target.x * width, target.y * height);
    s.m_Pointer = !(t.x >= b.left && t.x <= b.right && t.y >= b.top && t.y <= b.bottom);
    if (!s.m_Pointer) return s;
    const float cy = label.y + (b.bottom - b.top) / 2 / height;
    const pm::Vec2 u = Normalised({target.x - label.x, target.y - cy});
    const float bx = label.x + (u.x > 0 ? kBaseReach : -kBaseReach) * std::clamp((1 - std::fabs(u.y)) * 2, 0.0f, 1.0f) *
                                   (b.right - b.left) / width;
    const float by = cy + (u.y > 0 ? kBaseReach : -kBaseReach) * std::clamp((1 - std::fabs(u.x)) * 2, 0.0f, 1.0f) *
                              (b.bottom - b.top) / height;
    const pm::Vec2 n(u.y, -u.x), base(bx * width, by * height);
    s.m_Wedge[0] = t + n * kTipHalfWidth;
    s.m_Wedge[1] = t - n * kTipHalfWidth;
    s.m_Wedge[2] = base + n * kBaseHalfWidth;
    s.m_Wedge[3] = base - n * kBaseHalfWidth;
    PushToBoxEdge(s.m_Wedge[2], b, s.m_Wedge[0]);
    PushToBoxEdge(s.m_Wedge[3], b, s.m_Wedge[1]);
    return s;
}

void DrawCenteredText(int font, const std::wstring& text, float x, float y) {
    pfont::Font* f = GuiFont(font);
    pg::Canvas2D* canvas = GuiSprite();
    float w = 0, h = 0;
    if (!f || !canvas || !BackBufferSize(&w, &h)) return;
    canvas->DrawText(*f, text, LabelRect(x, y, w, h), kTextColour, pg::textfmt::Center | pg::textfmt::NoClip);
}

void DrawCallout(const std::wstring& text, float lx, float ly, float tx, float ty) {
    pfont::Font* font = GuiFont(kCalloutFont);
    pg::Canvas2D* canvas = GuiSprite();
    float w = 0, h = 0;
    if (!font || !canvas || !BackBufferSize(&w, &h)) return;
    const pg::Rect rect = LabelRect(lx, ly, w, h);
    const CALLOUT_SHAPE s = LayoutCallout(Measure(*font, text, rect), {lx, ly}, {tx, ty}, w, h);
    const pm::Vec2 box[4] = {{s.m_Box.left, s.m_Box.top},
                             {s.m_Box.right, s.m_Box.top},
                             {s.m_Box.left, s.m_Box.bottom},
                             {s.m_Box.right, s.m_Box.bottom}};
    FillStrip(*canvas, box);
    if (s.m_Pointer) FillStrip(*canvas, s.m_Wedge);
    canvas->DrawText(*font, text, rect, kCalloutTextColour, pg::textfmt::Center | pg::textfmt::NoClip);
}

namespace {

// The warm-up's bar under the intro's prompt, in pixels of a W x H back buffer.
pg::Rect WarmUpBar(float width, float height) {
    const int32_t left = int32_t(0.5f * width - kLogoWidth / 2), top = int32_t(0.58f * height);
    return {left, top, left + int32_t(kLogoWidth), top + kWarmUpBarHeight};
}

}  // namespace

void RenderIntroScreen() {
    const INTRO_SCREEN_STATE* state = GetIntroScreenState();
    pg::Canvas2D* canvas = GuiSprite();
    float w = 0, h = 0;
    if (!state || !canvas || !canvas->Ready() || !BackBufferSize(&w, &h)) return;
    if (state->m_Help == 0) {
        if (pg::Texture* logo = Logo()) {
            const float tw = float(logo->Width(0)), th = float(logo->Height(0));
            const float lh = tw > 0 ? kLogoWidth * th / tw : 0.0f;
            canvas->DrawSprite(logo, {0, 0, int(tw), int(th)}, 0.5f * w - kLogoWidth / 2, 0.09f * h,
                               0.5f * w + kLogoWidth / 2, 0.09f * h + lh, kTextColour);
        }
        DrawCenteredText(kHeaderFont, GetString("game_intro_header"), 0.5f, 0.31f);
        const INTRO_LINE line = IntroStatusLine(*state);
        if (line.m_Key != g_ShownLine) {
            g_ShownLine = line.m_Key;
            Log("Info,Quagmor| Intro screen shows \"%s\".", pos::WideToUtf8(line.m_Text.c_str()).c_str());
        }
        DrawCenteredText(line.m_Prompt ? kPromptFont : kHeaderFont, line.m_Text, 0.5f, 0.45f);
        DrawCenteredText(kFooterFont, GetString("game_intro_footer"), 0.5f, 0.67f);
        // While the level's effects are built behind the intro, a bar under
        // the prompt fills with the share done: Enter waits for it.
        if (!state->m_WarmedUp) {
            const pg::Rect bar = WarmUpBar(w, h);
            canvas->FillRect(bar, kBarColour);
            canvas->FillRect({bar.left, bar.top, bar.left + int32_t(float(bar.right - bar.left) *
                                                                     std::clamp(state->m_WarmUpProgress, 0.0f, 1.0f)),
                              bar.bottom},
                             kBarFillColour);
        }
    } else {
        DRIVE_LOGIC* drive = DRIVE_LOGIC::GetInstance();
        const TRUCK* truck = drive ? drive->GetActiveTruck() : nullptr;
        pm::Matrix viewProjection = pm::MatrixIdentity();
        if (QUAGMOR* game = QUAGMOR::GetInstance())
            viewProjection = game->GetCamera().m_View * game->GetCamera().m_Projection;
        for (const HELP_CALLOUT& c : HelpCallouts(truck, viewProjection))
            DrawCallout(c.m_Text, c.m_Label.x, c.m_Label.y, c.m_Target.x, c.m_Target.y);
    }
    canvas->Flush();
}

INTRO_LINE IntroStatusLine(const INTRO_SCREEN_STATE& state) {
    // Enter taken: no prompt in the one frame between the level's readiness and the intro's close.
    if (state.m_WarmedUp && !state.m_CloseRequested) return {"game_intro_prompt", GetString("game_intro_prompt"), true};
    // Never 100 % before the level is ready: the prompt takes its place then.
    const int percent = std::clamp(int(state.m_WarmUpProgress * 100.0f), 0, 99);
    const char* key = state.m_CloseRequested ? "game_intro_preparing_taken" : "game_intro_preparing";
    return {key, GetFormattedString(key, {percent}), false};
}

void ReleaseIntroScreenArt() {
    g_ShownLine = nullptr;
    if (g_Logo) g_Logo->Release();
    g_Logo = nullptr;
    g_LogoTried = false;
}

}  // namespace gravik
