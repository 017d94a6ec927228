#include "gui/intro_overlay.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>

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
#include "vehicles/drive_cabin_ui.h"
#include "vehicles/model_ui.h"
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
// The intro's lines keep this many pixels from the screen's sides.
constexpr int kScreenMargin = 16;
constexpr uint32_t kCalloutTextFormat = pg::textfmt::Center | pg::textfmt::WordBreak | pg::textfmt::NoClip;

pg::Texture* g_Logo = nullptr;
bool g_LogoTried = false;
// The key of the intro's line under the header last drawn, so that each change is logged once.
const char* g_ShownLine = nullptr;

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

// The width and height the text takes, its lines broken to fit the width.
pm::Vec2 Measure(pfont::Font& font, const std::wstring& text, float width) {
    const std::vector<pg::TextLine> lines = pg::LayoutText(font, text, {0, 0, int(width), 1}, kCalloutTextFormat);
    if (lines.empty()) return {0, 0};
    int widest = 0;
    for (const pg::TextLine& l : lines) widest = std::max(widest, l.width);
    return {float(widest), float(lines.back().y - lines.front().y + font.LineHeight())};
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

namespace {

// A control of a cabin panel, at a pixel of its face, on the camera's screen;
// where the lens gives no place, the fraction it stands at on a 4:3 screen.
pm::Vec2 OnPanel(CABIN_PANEL panel, const pm::Vec2& facePixel, const CAMERA& camera, const pm::Vec2& fallback) {
    pm::Vec2 at;
    return PanelFaceOnScreen(panel, facePixel, camera, &at) ? at : fallback;
}

// A rectangle of a panel's face on a W x H screen of the camera; empty where the lens gives no place.
CALLOUT_BOX FaceRectOnScreen(CABIN_PANEL panel, const pg::Rect& rect, const CAMERA& camera, float width, float height) {
    pm::Vec2 a, b;
    if (!PanelFaceOnScreen(panel, {float(rect.left), float(rect.top)}, camera, &a) ||
        !PanelFaceOnScreen(panel, {float(rect.right), float(rect.bottom)}, camera, &b))
        return {};
    return {std::min(a.x, b.x) * width, std::min(a.y, b.y) * height, std::max(a.x, b.x) * width,
            std::max(a.y, b.y) * height};
}

CALLOUT_BOX PanelOnScreen(CABIN_PANEL panel, float faceWidth, float faceHeight, const CAMERA& camera, float width,
                          float height) {
    return FaceRectOnScreen(panel, {0, 0, int32_t(faceWidth), int32_t(faceHeight)}, camera, width, height);
}

// The driven truck's cabin panels, when the drive has them.
const MODEL_UI* CabinPanel(CABIN_PANEL panel) {
    const DRIVE_LOGIC* drive = DRIVE_LOGIC::GetInstance();
    const DRIVE_CABIN_UI* cabin = drive ? drive->GetCabinUI() : nullptr;
    if (!cabin) return nullptr;
    if (panel == CABIN_PANEL_STATUS) return cabin->GetStatusDisplay();
    return cabin->GetTimeControl();
}

// Where the panel shows the control, in fractions of the screen; empty without the panel or the control.
CALLOUT_BOX ControlOnScreen(CABIN_PANEL panel, FACE_AREA_KIND kind, const CAMERA& camera) {
    if (const MODEL_UI* model = CabinPanel(panel))
        for (const FACE_AREA& area : model->FaceAreas())
            if (area.m_Kind == kind) return FaceRectOnScreen(panel, area.m_Rect, camera, 1.0f, 1.0f);
    return {};
}

// A callout aimed at a control of a panel: at its area where the panel shows
// it, else at the point of the face given, else at the fallback fraction.
HELP_CALLOUT AtControl(std::wstring text, const pm::Vec2& label, CABIN_PANEL panel, FACE_AREA_KIND kind,
                       const pm::Vec2& facePixel, const CAMERA& camera, const pm::Vec2& fallback) {
    HELP_CALLOUT c{std::move(text), label, OnPanel(panel, facePixel, camera, fallback), {}};
    c.m_TargetArea = ControlOnScreen(panel, kind, camera);
    if (!IsEmpty(c.m_TargetArea))
        c.m_Target = {(c.m_TargetArea.left + c.m_TargetArea.right) / 2, (c.m_TargetArea.top + c.m_TargetArea.bottom) / 2};
    return c;
}

}  // namespace

std::vector<HELP_CALLOUT> HelpCallouts(const TRUCK* truck, const CAMERA& camera) {
    // The trucks by the classes they are now, as the status display names them.
    const DRIVE_LOGIC* drive = DRIVE_LOGIC::GetInstance();
    static const CABIN_UI_LINKS kNoCabin;
    const CABIN_UI_LINKS& links = drive && drive->GetCabinUI() ? drive->GetCabinUI()->m_Links : kNoCabin;
    const std::wstring trucks =
        GetFormattedString("game_help_scout_hauler", {TruckName(links, false), TruckName(links, true)});
    std::vector<HELP_CALLOUT> out = {
        AtControl(GetFormattedString("game_help_time", {}), {0.22981f, 0.13430f}, CABIN_PANEL_TIME, FACE_TIME_HAND,
                  {CLOCK_DRAG_X, CLOCK_DRAG_Y}, camera, {0.16406f, 0.62369f}),
        AtControl(GetFormattedString("game_help_dl", {KeyOf(ACTION_LOCK_DIFF)}), {0.44720f, 0.50324f},
                  CABIN_PANEL_STATUS, FACE_STATUS_DIFF_LOCK, StatusLineOnFace(0), camera, {0.16094f, 0.80662f}),
        AtControl(GetFormattedString("game_help_awd", {KeyOf(ACTION_ALL_WHEEL_DRIVE)}), {0.51801f, 0.31715f},
                  CABIN_PANEL_STATUS, FACE_STATUS_ALL_WHEEL_DRIVE, StatusLineOnFace(1), camera, {0.22083f, 0.83885f}),
        AtControl(GetFormattedString("game_help_help", {}), {0.65590f, 0.89968f}, CABIN_PANEL_STATUS, FACE_STATUS_HELP,
                  {STATUS_HELP_X, STATUS_HELP_Y}, camera, {0.23958f, 0.94512f}),
        AtControl(trucks, {0.80000f, 0.68333f}, CABIN_PANEL_STATUS, FACE_STATUS_TRUCK_NAMES, StatusTruckNamesOnFace(),
                  camera, {0.30625f, 0.82833f}),
    };
    if (!truck) return out;
    std::wstring gearbox = GearboxHelpText(truck->m_GearboxKind);
    if (!gearbox.empty())
        out.push_back(AtControl(std::move(gearbox), {0.30932f, 0.69256f}, CABIN_PANEL_STATUS, FACE_STATUS_MODE_RANGE,
                                {STATUS_MODE_M_X, STATUS_MODE_M_Y}, camera, {0.23594f, 0.86760f}));
    AABB box;
    truck->GetAabb(&box);
    const pm::Vec3 centre = (box.m_Min + box.m_Max) * 0.5f;
    pm::Vec2 target;
    if (ProjectToScreenFraction(centre, camera.m_View * camera.m_Projection, &target)) {
        out.push_back({GetFormattedString("game_help_truck",
                                          {KeyOf(ACTION_ACCELERATE), KeyOf(ACTION_TURN_LEFT), KeyOf(ACTION_BRAKE),
                                           KeyOf(ACTION_TURN_RIGHT), KeyOf(ACTION_HANDBRAKE),
                                           KeyOf(ACTION_HEAD_LIGHT), KeyOf(ACTION_FRONT_REAR), KeyOf(ACTION_MENU),
                                           KeyOf(ACTION_TRAILER), KeyOf(ACTION_MAP),
                                           GetKeyText(DRIVE_LOGIC::kGarageKey), KeyOf(ACTION_TRAILER_VIEW),
                                           GetKeyText(QUAGMOR::kScreenshotKey)}),
                       {0.71429f, 0.04045f},
                       target,
                       {}});
    }
    return out;
}

std::vector<CALLOUT_BOX> CabinPanelsOnScreen(const CAMERA& camera, float width, float height) {
    std::vector<CALLOUT_BOX> out;
    for (const CALLOUT_BOX& b :
         {PanelOnScreen(CABIN_PANEL_STATUS, float(MODEL_TRUCK_STATUS::kWidth), float(MODEL_TRUCK_STATUS::kHeight), camera,
                        width, height),
          PanelOnScreen(CABIN_PANEL_TIME, float(MODEL_TIME_CONTROL::kSize), float(MODEL_TIME_CONTROL::kSize), camera,
                        width, height)})
        if (b.right > b.left && b.bottom > b.top) out.push_back(b);
    return out;
}

std::vector<CALLOUT_BOX> CabinControlsOnScreen(const CAMERA& camera, float width, float height) {
    std::vector<CALLOUT_BOX> out;
    for (const CABIN_PANEL panel : {CABIN_PANEL_STATUS, CABIN_PANEL_TIME})
        if (const MODEL_UI* model = CabinPanel(panel))
            for (const FACE_AREA& area : model->FaceAreas()) {
                const CALLOUT_BOX box = FaceRectOnScreen(panel, area.m_Rect, camera, width, height);
                if (!IsEmpty(box)) out.push_back(box);
            }
    return out;
}

namespace {

// The narrower shapes' widths, in shares of the widest.
constexpr float kNarrowerShares[] = {0.7f, 0.5f};

}  // namespace

float CalloutTextWidth(float screenWidth, int narrower) {
    // Wide enough for most lines at 800 pixels, and never a line across most of the screen.
    const float widest = std::min(0.42f * screenWidth, 460.0f);
    if (narrower <= 0 || narrower > int(std::size(kNarrowerShares))) return widest;
    return std::floor(widest * kNarrowerShares[narrower - 1]);
}

namespace {

// The last layout, kept while what it was made of stays the same: a crowded
// screen can take a while to lay out, the same help over a still view none.
struct HELP_LAYOUT {
    std::vector<float> m_Key;
    std::vector<CALLOUT_PLACEMENT> m_Placed;
    std::vector<CALLOUT_REQUEST> m_Requests;
    std::vector<CALLOUT_BOX> m_Panels, m_Controls;
    float m_Width = 0, m_Height = 0;
};
HELP_LAYOUT g_HelpLayout;

bool SameBox(const CALLOUT_BOX& a, const CALLOUT_BOX& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The callouts whose targets alone have moved since the last layout, on the
// same screen with the same texts; false where anything else changed.
bool OnlyTargetsMoved(const std::vector<CALLOUT_REQUEST>& requests, const std::vector<CALLOUT_BOX>& panels,
                      float width, float height, std::vector<size_t>* moved) {
    const HELP_LAYOUT& last = g_HelpLayout;
    if (last.m_Width != width || last.m_Height != height || last.m_Requests.size() != requests.size() ||
        last.m_Panels.size() != panels.size())
        return false;
    for (size_t i = 0; i < panels.size(); ++i)
        if (!SameBox(panels[i], last.m_Panels[i])) return false;
    for (size_t i = 0; i < requests.size(); ++i) {
        const CALLOUT_REQUEST &a = requests[i], &b = last.m_Requests[i];
        if (a.m_TextWidth != b.m_TextWidth || a.m_TextHeight != b.m_TextHeight || a.m_Label.x != b.m_Label.x ||
            a.m_Label.y != b.m_Label.y || a.m_NarrowerSizes.size() != b.m_NarrowerSizes.size())
            return false;
        for (size_t n = 0; n < a.m_NarrowerSizes.size(); ++n)
            if (a.m_NarrowerSizes[n].x != b.m_NarrowerSizes[n].x || a.m_NarrowerSizes[n].y != b.m_NarrowerSizes[n].y)
                return false;
        if (a.m_Target.x != b.m_Target.x || a.m_Target.y != b.m_Target.y || !SameBox(a.m_TargetArea, b.m_TargetArea))
            moved->push_back(i);
    }
    return true;
}

}  // namespace

std::vector<CALLOUT_PLACEMENT> LayoutHelp(const std::vector<HELP_CALLOUT>& callouts, pfont::Font& font,
                                          const CAMERA& camera, float width, float height) {
    std::vector<CALLOUT_REQUEST> requests;
    const std::vector<CALLOUT_BOX> panels = CabinPanelsOnScreen(camera, width, height);
    const std::vector<CALLOUT_BOX> controls = CabinControlsOnScreen(camera, width, height);
    std::vector<float> key = {width, height};
    for (const HELP_CALLOUT& c : callouts) {
        CALLOUT_REQUEST r;
        const pm::Vec2 size = Measure(font, c.m_Text, CalloutTextWidth(width));
        r.m_TextWidth = size.x;
        r.m_TextHeight = size.y;
        for (int n = 1; n <= int(std::size(kNarrowerShares)); ++n) {
            const pm::Vec2 narrower = Measure(font, c.m_Text, CalloutTextWidth(width, n));
            r.m_NarrowerSizes.push_back(narrower);
            key.insert(key.end(), {narrower.x, narrower.y});
        }
        r.m_Label = {c.m_Label.x * width, c.m_Label.y * height};
        r.m_Target = {c.m_Target.x * width, c.m_Target.y * height};
        const CALLOUT_BOX& a = c.m_TargetArea;
        if (!IsEmpty(a)) r.m_TargetArea = {a.left * width, a.top * height, a.right * width, a.bottom * height};
        requests.push_back(r);
        key.insert(key.end(), {r.m_TextWidth, r.m_TextHeight, r.m_Label.x, r.m_Label.y, r.m_Target.x, r.m_Target.y});
        key.insert(key.end(), {r.m_TargetArea.left, r.m_TargetArea.top, r.m_TargetArea.right, r.m_TargetArea.bottom});
    }
    for (const std::vector<CALLOUT_BOX>* boxes : {&panels, &controls})
        for (const CALLOUT_BOX& b : *boxes) key.insert(key.end(), {b.left, b.top, b.right, b.bottom});
    if (key == g_HelpLayout.m_Key) return g_HelpLayout.m_Placed;
    // Only what they point at moved: the clock's hand, as it turns each game
    // minute, and the truck, as the view settles or the truck rolls. Their
    // wedges are aimed anew where that crosses nothing and every box stays,
    // so that the boxes and the notice that keeps clear of them stand still;
    // the whole help is laid out afresh only where a wedge finds no way.
    std::vector<CALLOUT_PLACEMENT> placed = g_HelpLayout.m_Placed;
    std::vector<size_t> moved;
    bool kept = OnlyTargetsMoved(requests, panels, width, height, &moved) && !moved.empty();
    std::vector<CALLOUT_BOX> newControls;
    for (const CALLOUT_BOX& c : controls)
        if (std::none_of(g_HelpLayout.m_Controls.begin(), g_HelpLayout.m_Controls.end(),
                         [&](const CALLOUT_BOX& old) { return SameBox(c, old); }))
            newControls.push_back(c);
    for (size_t i = 0; kept && i < moved.size(); ++i)
        kept = ReaimCallout(placed, moved[i], requests, controls, newControls);
    if (!kept) placed = LayoutCallouts(requests, width, height, panels, controls);
    g_HelpLayout = {key, std::move(placed), requests, panels, controls, width, height};
    return g_HelpLayout.m_Placed;
}

void DrawCenteredText(int font, const std::wstring& text, float x, float y) {
    pfont::Font* f = GuiFont(font);
    pg::Canvas2D* canvas = GuiSprite();
    float w = 0, h = 0;
    if (!f || !canvas || !BackBufferSize(&w, &h)) return;
    // Centred on the point, its lines broken only where the screen's edge
    // would cut them: the German tip is wider than an 800-pixel screen.
    const pg::Rect point = LabelRect(x, y, w, h);
    const int centre = int(x * w), half = std::max(1, std::min(centre, int(w) - centre) - kScreenMargin);
    canvas->DrawText(*f, text, {centre - half, point.top, centre + half, point.bottom}, kTextColour,
                     pg::textfmt::Center | pg::textfmt::WordBreak | pg::textfmt::NoClip);
}

namespace {

// The warm-up's bar under the intro's prompt, in pixels of a W x H back buffer.
pg::Rect WarmUpBar(float width, float height) {
    const int32_t left = int32_t(0.5f * width - kLogoWidth / 2), top = int32_t(0.58f * height);
    return {left, top, left + int32_t(kLogoWidth), top + kWarmUpBarHeight};
}

}  // namespace

namespace {

void DrawHelp(pg::Canvas2D& canvas, float width, float height) {
    pfont::Font* font = GuiFont(kCalloutFont);
    if (!font) return;
    DRIVE_LOGIC* drive = DRIVE_LOGIC::GetInstance();
    const TRUCK* truck = drive ? drive->GetActiveTruck() : nullptr;
    QUAGMOR* game = QUAGMOR::GetInstance();
    const CAMERA none;
    const CAMERA& camera = game ? game->GetCamera() : none;
    const std::vector<HELP_CALLOUT> callouts = HelpCallouts(truck, camera);
    const std::vector<CALLOUT_PLACEMENT> placed = LayoutHelp(callouts, *font, camera, width, height);
    // Logged when it changes: a translation too long for the screen shows where it falls.
    static std::wstring s_Crowded;
    std::wstring crowded;
    for (size_t i = 0; i < placed.size(); ++i)
        if (!placed[i].m_Clear) crowded += callouts[i].m_Text + L" | ";
    if (crowded != s_Crowded) {
        s_Crowded = crowded;
        if (!crowded.empty())
            Log("Warning,Quagmor| Help callouts without a clear place at %dx%d: %s", int(width), int(height),
                pos::WideToUtf8(crowded.c_str()).c_str());
    }
    for (size_t i = 0; i < placed.size(); ++i) {
        const CALLOUT_SHAPE& s = placed[i].m_Shape;
        const pm::Vec2 box[4] = {{s.m_Box.left, s.m_Box.top},
                                 {s.m_Box.right, s.m_Box.top},
                                 {s.m_Box.left, s.m_Box.bottom},
                                 {s.m_Box.right, s.m_Box.bottom}};
        FillStrip(canvas, box);
        if (s.m_Pointer) FillStrip(canvas, s.m_Wedge);
        // Broken as measured: centred in a rectangle of the measuring width.
        const CALLOUT_BOX& t = placed[i].m_Text;
        const int centre = int(std::lround((t.left + t.right) / 2)), top = int(std::lround(t.top));
        const int wrap = int(CalloutTextWidth(width, placed[i].m_Narrower)), half = wrap / 2;
        canvas.DrawText(*font, callouts[i].m_Text, {centre - half, top, centre - half + wrap, top + 1},
                        kCalloutTextColour, kCalloutTextFormat);
    }
}

}  // namespace

std::vector<pg::Rect> HelpBoxesOnScreen() {
    std::vector<pg::Rect> boxes;
    const INTRO_SCREEN_STATE* state = GetIntroScreenState();
    if (!state || state->m_Help == 0) return boxes;
    for (const CALLOUT_PLACEMENT& p : g_HelpLayout.m_Placed) {
        const CALLOUT_BOX& b = p.m_Shape.m_Box;
        boxes.push_back(
            {int(std::floor(b.left)), int(std::floor(b.top)), int(std::ceil(b.right)), int(std::ceil(b.bottom))});
    }
    return boxes;
}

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
        DrawHelp(*canvas, w, h);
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
