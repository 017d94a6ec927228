/*
 * Draws a heading-up picture of the level into a texture and shows it on a panel that turns the
 * mouse back into texture pixels. A frame runs from the panel's Update through Render to GetFrame,
 * which takes zoom and drag offset from the view dialog; ground, arrow and compass are then all
 * placed with that one frame. Mouse input goes the other way: the panel converts the point,
 * OnMouse records the drag, and the next GetFrame turns it into metres and commits it. The record
 * owns the texture and the dialog, so both go when the device is lost and are made anew on reset.
 */
#include "gui/dialog_drive_map.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/gravik.h"
#include "engine/localisation.h"
#include "engine/lock.h"
#include "engine/log.h"
#include "engine/resources.h"
#include "engine/texture_atlas.h"
#include "game/drive_logic.h"
#include "gui/ui_controls.h"
#include "platform/app/app.h"
#include "platform/app/messages.h"
#include "platform/gfx/canvas2d.h"
#include "platform/gfx/device.h"
#include "render/effect_key.h"
#include "terrain/terrain.h"
#include "vehicles/truck.h"

namespace gravik {

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFF;
// Where the map shows no level.
constexpr uint32_t kOffTheLevel = 0xFF000000;

pg::Canvas2D* GuiCanvas() {
    GUI_SYSTEM* gui = GUI_SYSTEM::Get();
    return gui && gui->GetResources() ? gui->GetResources()->GetCanvas() : nullptr;
}

pg::Device* GuiDevice() {
    GUI_SYSTEM* gui = GUI_SYSTEM::Get();
    return gui && gui->GetResources() ? gui->GetResources()->GetDevice() : nullptr;
}

// A vector of length zero gives (0, -1), which is straight up in pixels, so no caller divides by
// zero.
pm::Vec2 Normalised(const pm::Vec2& v) {
    const float l = std::sqrt(v.x * v.x + v.y * v.y);
    return l > 0 ? pm::Vec2(v.x / l, v.y / l) : pm::Vec2(0, -1);
}

// An atlas entry drawn centred on a pixel, its top towards `up` (a unit
// direction in pixels), at its own pixel size times scale; false for an
// entry the atlas lacks.
bool DrawMark(pg::Canvas2D* canvas, pg::Texture* marks, const TEXTURE_ATLAS* atlas, const char* entry,
              const pm::Vec2& at, const pm::Vec2& up, float scale) {
    pm::Vec2 min, max, size;
    atlas->GetRect(min, max, entry, &size);
    if (size.x <= 0 || size.y <= 0) return false;
    // Pixel y grows downwards, so up is (0, -1) for an upright mark, and this gives (1, 0) for its
    // right.
    const pm::Vec2 right(-up.y, up.x);
    const pm::Vec2 h = right * (size.x * scale * 0.5f), v = up * (size.y * scale * 0.5f);
    const pm::Vec2 tl = at - h + v, tr = at + h + v, br = at + h - v, bl = at - h - v;
    const pg::CanvasCorner corners[4] = {
        {tl.x, tl.y, min.x, min.y}, {tr.x, tr.y, max.x, min.y}, {br.x, br.y, max.x, max.y}, {bl.x, bl.y, min.x, max.y}};
    canvas->DrawQuad(marks, corners, kWhite);
    return true;
}

// The clamp of a map middle on one axis: the window, less the margin on
// each side, inside [lo, hi]; the middle of the terrain when it is too small.
float KeepOver(float centre, float size, float lo, float hi) {
    // With a margin of 0.3 the inset is 0.2 of the size. A 128 m map over terrain from 0 to 1000
    // keeps its middle within 25.6 to 974.4, so it shows at most 38.4 m beyond an edge. The limits
    // are world axes, whatever the heading.
    const float inset = size * (0.5f - DIALOG_VIEW_DRIVE_MAP::kEdgeMargin);
    const float a = lo + inset, b = hi - inset;
    // The order of a and b is checked first because std::clamp needs its lower limit not above the
    // upper one. They cross when the terrain is narrower than 0.4 of the map size, 51.2 m for a
    // 128 m map.
    return a <= b ? std::clamp(centre, a, b) : (lo + hi) * 0.5f;
}

}  // namespace

// ---------------------------------------------------------------- frame

pm::Vec2 DRIVE_MAP_FRAME::Right() const { return {std::cos(m_Heading), std::sin(m_Heading)}; }
pm::Vec2 DRIVE_MAP_FRAME::Up() const { return {-std::sin(m_Heading), std::cos(m_Heading)}; }

pm::Vec2 DRIVE_MAP_FRAME::ToPixel(const pm::Vec2& world) const {
    const pm::Vec2 d = world - m_Centre, r = Right(), u = Up();
    return {m_Width * (0.5f + (d.x * r.x + d.y * r.y) / m_Size.x),
            m_Height * (0.5f - (d.x * u.x + d.y * u.y) / m_Size.y)};
}

// The exact inverse of ToPixel, so a change to one needs the same change in the other: pixel (384,
// 256) in that example gives 32 m right and 0 up.
pm::Vec2 DRIVE_MAP_FRAME::ToWorld(const pm::Vec2& pixel) const {
    const float a = (pixel.x / m_Width - 0.5f) * m_Size.x, b = (0.5f - pixel.y / m_Height) * m_Size.y;
    return m_Centre + Right() * a + Up() * b;
}

// Chosen to make Up() return the direction: driving along +x gives atan2(-1, 0), a heading of
// -pi/2, and there (-sin, cos) is (1, 0).
float DriveMapHeading(const pm::Vec2& direction) { return std::atan2(-direction.x, direction.y); }

// ---------------------------------------------------------------- record

void NAVIGATOR_MAP_DATA::Init(void* owner, uint32_t width, uint32_t height, float extentX, float extentY,
                              bool viewDialog, NAVIGATOR_MAP_DATA* out) {
    *out = NAVIGATOR_MAP_DATA{};
    // The reset above overwrites the old pointers without letting go of them, so a filled record
    // has to pass through Release before it comes here again.
    out->m_Owner = owner;
    out->m_Width = width;
    out->m_Height = height;
    out->m_MapExtentX = extentX;
    out->m_MapExtentY = extentY;
    if (RESOURCES* resources = RESOURCES::GetInstance()) {
        out->m_MarksTexture = resources->GetTexture(kMarksTexture, TEXTURE_KIND_2D);
        if (!AsTexture2D(out->m_MarksTexture)) Log("Drive map| Cant load map marks texture %s", kMarksTexture);
        out->m_MarksAtlas = resources->GetTextureAtlas(kMarksAtlas);
        if (!out->m_MarksAtlas) Log("Drive map| Cant load texture atlas %s", kMarksAtlas);
    }
    out->m_MapTexture = CreateRenderTargetTexture(GuiDevice(), width, height);
    // A failure is only logged. The record stays valid, and Render returns early when the texture
    // or the atlas is null.
    if (!out->m_MapTexture) Log("Drive map| Cant create map texture %u x %u", width, height);
    // The dialog is as large as the texture, so its control positions and mouse points are texture
    // pixels.
    if (viewDialog) out->m_ViewDialog = new DIALOG_VIEW_DRIVE_MAP(out, int(width), int(height));
}

void NAVIGATOR_MAP_DATA::Release(NAVIGATOR_MAP_DATA* record) {
    // Each pointer is cleared once its reference is given back, which is what makes a second call
    // harmless.
    if (record->m_MapTexture) record->m_MapTexture->Release();
    record->m_MapTexture = nullptr;
    if (record->m_MarksTexture) record->m_MarksTexture->Release();
    record->m_MarksTexture = nullptr;
    if (record->m_MarksAtlas) record->m_MarksAtlas->Release();
    record->m_MarksAtlas = nullptr;
    DIALOG_VIEW_DRIVE_MAP* dialog = record->m_ViewDialog;
    // Cleared before the delete, so code reached from the dialog's destructor finds no dialog in
    // the record.
    record->m_ViewDialog = nullptr;
    delete dialog;
}

DRIVE_MAP_FRAME NAVIGATOR_MAP_DATA::GetFrame(NAVIGATOR_MAP_DATA* record, const pm::Vec2& position,
                                             const pm::Vec2& direction, const pm::Vec2& terrainMin,
                                             const pm::Vec2& terrainMax) {
    DRIVE_MAP_FRAME frame;
    frame.m_Heading = DriveMapHeading(direction);
    frame.m_Size = {record->m_MapExtentX, record->m_MapExtentY};
    frame.m_Centre = position;
    frame.m_Width = float(record->m_Width);
    frame.m_Height = float(record->m_Height);
    if (DIALOG_VIEW_DRIVE_MAP* dialog = record->m_ViewDialog) {
        // A higher zoom number shows more ground: 128 m at zoom 1 becomes 384 m at zoom 3. The
        // size must be scaled before the next line, which uses it to turn dragged pixels into
        // metres.
        frame.m_Size = frame.m_Size * float(dialog->GetZoom());
        // This call also stores its result as the dialog's committed offset, so GetFrame is not a
        // pure query: it advances the drag state.
        frame.m_Centre = position + dialog->GetViewOffset(frame.m_Size, terrainMin, terrainMax, position, frame.m_Heading);
    }
    return frame;
}

void NAVIGATOR_MAP_DATA::Render(NAVIGATOR_MAP_DATA* record, float elapsed, const pm::Vec2& position,
                                const pm::Vec2& direction) {
    DRIVE_LOGIC* drive = DRIVE_LOGIC::GetInstance();
    const TRUCK* truck = drive ? drive->GetActiveTruck() : nullptr;
    pm::Matrix placement;
    if (truck) truck->GetWorldMatrix(&placement, true);
    // The placement is passed on only when there is a truck, as the matrix is not filled
    // otherwise.
    Render(record, elapsed, position, direction, TERRAIN::GetActive(), truck ? &placement : nullptr);
}

void NAVIGATOR_MAP_DATA::Render(NAVIGATOR_MAP_DATA* record, float elapsed, const pm::Vec2& position,
                                const pm::Vec2& direction, TERRAIN* terrain, const pm::Matrix* truck) {
    if (!record->m_MarksAtlas || !record->m_MapTexture) return;
    record->m_Time += elapsed;
    pg::Texture* target = AsTexture2D(record->m_MapTexture);
    pg::Canvas2D* canvas = GuiCanvas();
    if (!target || !canvas) return;
    pg::Device* device = target->GetDevice();
    // The video's presenter may use the device from its own thread.
    CRITICAL_SECTION_LOCK lock(GetApplicationLock());
    // Declared after the lock and therefore destroyed before it: drawing to the target ends while
    // the lock is still held.
    TARGET_DRAW_SCOPE scope(device, target);
    if (!scope.Began()) return;
    device->Clear(0, nullptr, pg::CLEAR_TARGET, kOffTheLevel, 1.0f, 0);
    // Without terrain the limits are so wide that clamping the map's middle has no practical
    // effect.
    pm::Vec2 lo(-1e9f, -1e9f), hi(1e9f, 1e9f);
    pg::Texture* overview = nullptr;
    if (terrain) {
        const QMG_BLOCKS& grid = terrain->qmg.blocks;
        lo = {grid.minXZ[0], grid.minXZ[1]};
        hi = lo + pm::Vec2(grid.sizeXZ[0], grid.sizeXZ[1]);
        if (terrain->qmg.baseTexture) overview = terrain->qmg.baseTexture->GetTexture(device);
    }
    const DRIVE_MAP_FRAME frame = GetFrame(record, position, direction, lo, hi);
    // Switched on again at the end of the function. There is no return in between, and a new one
    // would leave it off for whatever is drawn next.
    canvas->SetGradeEnabled(false);
    if (overview) {
        // The texture spans the terrain's larger extent from its minimum corner.
        const float extent = std::max(hi.x - lo.x, hi.y - lo.y);
        const pm::Vec2 px[4] = {{0, 0}, {frame.m_Width, 0}, {frame.m_Width, frame.m_Height}, {0, frame.m_Height}};
        pg::CanvasCorner corners[4];
        for (int i = 0; i < 4; ++i) {
            // Gives texture coordinates as shares of the larger extent: with a corner at (-500,
            // -500) and an extent of 1000, the world point (0, 0) gets (0.5, 0.5). Turning and
            // zooming the ground come from these four corners alone.
            const pm::Vec2 uv = (frame.ToWorld(px[i]) - lo) * (1.0f / extent);
            corners[i] = {px[i].x, px[i].y, uv.x, uv.y};
        }
        // One and zero replace what is in the target, so the ground's alpha does not matter. The
        // flush comes before alpha blending is restored, so that the quad goes out under this
        // setting.
        canvas->SetSpriteBlend(false, pg::BLEND_ONE, pg::BLEND_ZERO);
        canvas->DrawQuad(overview, corners, kWhite);
        canvas->Flush();
        canvas->SetSpriteBlend(true, pg::BLEND_SRCALPHA, pg::BLEND_INVSRCALPHA);
    }
    // The arrow shrinks as the ground does: half as many pixels at zoom 2, each covering twice the
    // metres, so it spans the same stretch of terrain at each zoom.
    const float scale = record->m_ViewDialog ? 1.0f / float(record->m_ViewDialog->GetZoom()) : 1.0f;
    if (truck) DrawMarker(record, *truck, kActiveTruck, frame, scale);
    // The compass: each letter moved in from its edge by half its size, the
    // ring turned with the map.
    if (pg::Texture* marks = AsTexture2D(record->m_MarksTexture)) {
        const pm::Vec2 middle(frame.m_Width * 0.5f, frame.m_Height * 0.5f);
        // North is world +z, found by mapping a point one metre north of the middle. At heading 0
        // and zoom 1 that is (0, -4) pixels, normalised to (0, -1). Driving along +x it is (-1,
        // 0), which puts N at the left edge.
        const pm::Vec2 north = Normalised(frame.ToPixel(frame.m_Centre + pm::Vec2(0, 1)) - middle);
        const pm::Vec2 east(-north.y, north.x);
        const struct {
            const char* entry;
            pm::Vec2 out;
            float reach;
        } letters[4] = {{"N", north, frame.m_Height * 0.5f}, {"S", north * -1.0f, frame.m_Height * 0.5f},
                        {"W", east * -1.0f, frame.m_Width * 0.5f}, {"E", east, frame.m_Width * 0.5f}};
        for (const auto& l : letters) {
            pm::Vec2 min, max, size;
            record->m_MarksAtlas->GetRect(min, max, l.entry, &size);
            // The letters are drawn with their tops to the north, so N and S extend outwards by
            // their height, W and E by their width. A letter 24 pixels high sits 256 - 12 = 244
            // from the middle of a 512 map.
            const float half = (l.entry[0] == 'N' || l.entry[0] == 'S' ? size.y : size.x) * 0.5f;
            DrawMark(canvas, marks, record->m_MarksAtlas, l.entry, middle + l.out * (l.reach - half), north, 1.0f);
        }
    }
    canvas->Flush();
    // The dialog is hidden from the GUI system, so it is drawn by hand here, inside the target
    // scope. The flush before it keeps the ground and marks beneath the buttons.
    if (record->m_ViewDialog) record->m_ViewDialog->GetDialog()->OnRender(elapsed);
    canvas->Flush();
    canvas->SetGradeEnabled(true);
}

bool NAVIGATOR_MAP_DATA::DrawMarker(NAVIGATOR_MAP_DATA* record, const pm::Matrix& placement, const char* name,
                                    const DRIVE_MAP_FRAME& frame, float scale) {
    if (!name || std::strcmp(name, kActiveTruck) != 0 || !record->m_MarksAtlas) return false;
    const pm::Vec2 at(placement._41, placement._43);
    // On a square map a corner is at most 0.707 of the side from the middle, however the map is
    // turned, so a reach of 0.8 drops no truck whose position is in the picture. At 128 m it is
    // 102.4 m per axis.
    if (std::fabs(at.x - frame.m_Centre.x) > kMarkerReach * frame.m_Size.x ||
        std::fabs(at.y - frame.m_Centre.y) > kMarkerReach * frame.m_Size.y)
        return false;
    pg::Texture* marks = AsTexture2D(record->m_MarksTexture);
    pg::Canvas2D* canvas = GuiCanvas();
    if (!marks || !canvas) return false;
    // A truck faces along its x axis.
    const pm::Vec2 pixel = frame.ToPixel(at);
    // Maps a point one metre ahead of the truck and takes the difference, so the map's rotation is
    // included. The inner normalising removes the shortening that a slope gives the facing on x,
    // z. A truck driving towards the map's top gets (0, -1).
    const pm::Vec2 up = Normalised(frame.ToPixel(at + Normalised(pm::Vec2(placement._11, placement._13))) - pixel);
    return DrawMark(canvas, marks, record->m_MarksAtlas, "Truck", pixel, up, scale);
}

// ---------------------------------------------------------------- view dialog

DIALOG_VIEW_DRIVE_MAP::DIALOG_VIEW_DRIVE_MAP(NAVIGATOR_MAP_DATA* owner, int width, int height) : m_Owner(owner) {
    // Drawn into the map's texture, not by the GUI system.
    m_Hidden = true;
    UI_DIALOG* d = GetDialog();
    d->SetSize(width, height);
    d->SetBackgroundColors(0);
    d->SetMouseMoveCallback(&DIALOG_VIEW_DRIVE_MAP::OnMouseMove, this);
    const int h = height;
    UI_BUTTON* center = nullptr;
    UI_BUTTON* zoomIn = nullptr;
    // The right-hand buttons take x from the height too, which matches the right edge on a square
    // map. At 512 this one starts at 427 and ends at 507, five pixels from the edge, and the two
    // zoom buttons share the same 80 pixels below it.
    d->AddButton(CONTROL_CENTER, GUI_TEXT("ui_map_center"), h - 85, h - 53, 80, 24, 0, &center);
    d->AddButton(CONTROL_ZOOM_IN, GUI_TEXT(L"+"), h - 85, h - 29, 40, 24, 0, &zoomIn);
    d->AddButton(CONTROL_ZOOM_OUT, GUI_TEXT(L"-"), h - 45, h - 29, 40, 24);
    d->AddButton(CONTROL_RESCUE, GUI_TEXT("ui_map_rescue"), 5, h - 53, 120, 24);
    d->AddButton(CONTROL_CLOSE, GUI_TEXT("ui_map_close"), 5, h - 29, 120, 24);
    UI_STATIC* text = nullptr;
    d->AddStatic(CONTROL_TEXT, GUI_TEXT(L""), 10, 10, width / 2, height, &text);
    // Matches the starting state: no offset to undo, and zoom already at its minimum.
    if (center) center->SetEnabled(false);
    if (zoomIn) zoomIn->SetEnabled(false);
    if (UI_DRAW_ELEMENT* e = text ? text->GetElement(0) : nullptr)
        e->SetFont(0, kWhite, DT_LEFT | DT_TOP | pg::textfmt::WordBreak);
}

DIALOG_VIEW_DRIVE_MAP::~DIALOG_VIEW_DRIVE_MAP() { CloseRescueQuestion(); }

void DIALOG_VIEW_DRIVE_MAP::CloseRescueQuestion() {
    // Forgotten before it goes, so nothing reached from its destruction sees it.
    DIALOG_MESSAGEBOX* box = m_MessageBox;
    m_MessageBox = nullptr;
    delete box;
}

bool DIALOG_VIEW_DRIVE_MAP::MsgProc(void* window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    // The base class goes first so that the controls get the message, and its answer is returned
    // unchanged: ending a drag does not claim the message.
    const bool handled = GUI_DIALOG::MsgProc(window, msg, wParam, lParam);
    // The drag ends where the button comes up, wherever the mouse is.
    if (msg == papp::msg::LButtonUp) OnMouse(POINT{-1, -1}, false);
    return handled;
}

void DIALOG_VIEW_DRIVE_MAP::OnMouseMove(POINT point, uintptr_t wParam, void* context) {
    // The button state travels with each move, so a release that never arrived as a message still
    // ends the drag at the next move.
    static_cast<DIALOG_VIEW_DRIVE_MAP*>(context)->OnMouse(point, (wParam & papp::mk::LButton) != 0);
}

void DIALOG_VIEW_DRIVE_MAP::OnMouse(POINT point, bool buttonDown) {
    if (!buttonDown) {
        if (IsDragging()) {
            m_DragStart = POINT{-1, -1};
            m_DragDelta = POINT{0, 0};
            // The committed offset already holds the drag, clamped to the terrain, so the delta is
            // zeroed to keep it from counting twice. It dates from the last drawn frame; movement
            // after that is dropped.
            m_ViewOffset = m_CommittedViewOffset;
        }
        return;
    }
    const UI_DIALOG* d = GetDialog();
    // A point off the map neither starts nor ends a drag; the drag holds its last delta until the
    // mouse returns. Negative points must not get through, because a negative start means no drag.
    if (point.x < 0 || point.y < 0 || point.x >= d->GetWidth() || point.y >= d->GetHeight()) return;
    if (!IsDragging()) m_DragStart = point;
    m_DragDelta = POINT{point.x - m_DragStart.x, point.y - m_DragStart.y};
    const bool moved = m_CommittedViewOffset.x != 0 || m_CommittedViewOffset.y != 0 || point.x != m_DragStart.x ||
                       point.y != m_DragStart.y;
    if (UI_BUTTON* center = GetDialog()->GetButton(CONTROL_CENTER)) center->SetEnabled(moved);
}

pm::Vec2 DIALOG_VIEW_DRIVE_MAP::GetViewOffset(const pm::Vec2& mapSize, const pm::Vec2& terrainMin,
                                              const pm::Vec2& terrainMax, const pm::Vec2& position, float heading) {
    // The ground follows the mouse: a drag to the right moves the map's middle
    // to the left, by the world the dragged pixels cover.
    const UI_DIALOG* d = GetDialog();
    // World metres for one pixel: 128 m over 512 pixels is 0.25, so at heading 0 a drag of 40
    // pixels to the right moves the middle by -10 m on x.
    const float across = d->GetWidth() > 0 ? mapSize.x / float(d->GetWidth()) : 0.0f;
    const float up = d->GetHeight() > 0 ? mapSize.y / float(d->GetHeight()) : 0.0f;
    // Only the heading is set, as Right and Up read nothing else.
    DRIVE_MAP_FRAME frame;
    frame.m_Heading = heading;
    const pm::Vec2 shift = frame.Right() * (-float(m_DragDelta.x) * across) + frame.Up() * (float(m_DragDelta.y) * up);
    // Built from the offset of the finished drags, not from the committed one: the delta counts
    // from the drag's start, and adding it to the committed offset would move the map further with
    // each frame.
    const pm::Vec2 centre = position + m_ViewOffset + shift;
    const pm::Vec2 kept(KeepOver(centre.x, mapSize.x, terrainMin.x, terrainMax.x),
                        KeepOver(centre.y, mapSize.y, terrainMin.y, terrainMax.y));
    // Stored relative to the truck, so the map keeps following it. Near an edge this is non-zero
    // even without a drag: at x = 10 on terrain from 0 to 1000, a 128 m map gets 15.6.
    m_CommittedViewOffset = kept - position;
    return m_CommittedViewOffset;
}

bool DIALOG_VIEW_DRIVE_MAP::OnEvent(uint32_t event, int controlId, UI_CONTROL*) {
    if (event != EVENT_BUTTON_CLICKED) return true;
    UI_DIALOG* d = GetDialog();
    UI_BUTTON* zoomIn = d->GetButton(CONTROL_ZOOM_IN);
    UI_BUTTON* zoomOut = d->GetButton(CONTROL_ZOOM_OUT);
    switch (controlId) {
    case CONTROL_CENTER:
        // Both are cleared, since the end of a drag copies the committed offset over the other.
        m_ViewOffset = m_CommittedViewOffset = pm::Vec2(0, 0);
        if (UI_BUTTON* center = d->GetButton(CONTROL_CENTER)) center->SetEnabled(false);
        break;
    case CONTROL_ZOOM_IN:
        // Zooming in lowers the number. Each zoom button disables itself at its limit and enables
        // the opposite one.
        m_Zoom = std::max(kMinZoom, m_Zoom - 1);
        if (zoomOut) zoomOut->SetEnabled(true);
        if (zoomIn && m_Zoom == kMinZoom) zoomIn->SetEnabled(false);
        break;
    case CONTROL_ZOOM_OUT:
        m_Zoom = std::min(kMaxZoom, m_Zoom + 1);
        if (zoomIn) zoomIn->SetEnabled(true);
        if (zoomOut && m_Zoom == kMaxZoom) zoomOut->SetEnabled(false);
        break;
    // Only raises a flag; the map is not closed from inside its own event handler.
    case CONTROL_CLOSE: m_Request = true; break;
    case CONTROL_RESCUE: {
        // Without the GUI no one could answer it.
        if (m_MessageBox || !GUI_SYSTEM::Get()) break;
        std::wstring text = GetString("ui_map_rescue_prompt");
        int width = 300, height = 105;
        DRIVE_LOGIC* drive = DRIVE_LOGIC::GetInstance();
        if (drive && drive->GetActiveTruck()) {
            text += std::wstring(L"\n") + GetString("ui_map_rescue_load");
            width = 440;
            height = 120;
        }
        // The pointer is stored before the box is shown, so an answer, which clears it, cannot
        // come first. While it is set, a second click on the button does nothing.
        m_MessageBox = new DIALOG_MESSAGEBOX(text.c_str(), width, height, &DIALOG_VIEW_DRIVE_MAP::OnRescueAnswer, this);
        m_MessageBox->ShowModal();
        break;
    }
    default: break;
    }
    return true;
}

bool DIALOG_VIEW_DRIVE_MAP::OnRescueAnswer(bool yes, void* context) {
    auto* self = static_cast<DIALOG_VIEW_DRIVE_MAP*>(context);
    // The box closes itself once answered (false below): the map lets go of it first.
    self->m_MessageBox = nullptr;
    // A yes raises both flags, so a rescue also asks for the map to close; a no leaves them as
    // they were.
    if (yes) {
        self->m_Request = true;
        self->m_RescueConfirmed = true;
    }
    return false;
}

// ---------------------------------------------------------------- on the screen

namespace {

// The panel's frame and the map's image on it; null when there is no image.
UiImageItem* AddPanel(UI_DIALOG* d) {
    d->SetBackgroundColors(0xFF202428);
    UiImageItem* image = nullptr;
    d->AddImage(1, nullptr, DRIVE_MAP_SCREEN::kBorder, DRIVE_MAP_SCREEN::kBorder, &image);
    if (image) image->alphaBlend = false;  // the buttons' edges leave the map's alpha below one
    return image;
}

}  // namespace

DRIVE_MAP_SCREEN::DRIVE_MAP_SCREEN(void* owner) : m_Owner(owner) {
    // The image comes first because MakeRecord gives it the map texture and Place sets its size.
    m_Image = AddPanel(GetDialog());
    MakeRecord();
    Place();
    Log("Info,Quagmor| Drive map opened.");
}

DRIVE_MAP_SCREEN::~DRIVE_MAP_SCREEN() {
    ReleaseRecord();
    Log("Info,Quagmor| Drive map closed.");
}

void DRIVE_MAP_SCREEN::WarmUp() {
    GUI_SYSTEM* gui = GUI_SYSTEM::Get();
    if (!gui || !gui->GetResources()) return;
    // The map over the level's middle with the truck's arrow there, then the
    // panel showing it on the current target, as an opened map draws them.
    NAVIGATOR_MAP_DATA record;
    NAVIGATOR_MAP_DATA::Init(nullptr, kMapPixels, kMapPixels, kMapExtent, kMapExtent, true, &record);
    TERRAIN* terrain = TERRAIN::GetActive();
    pm::Vec2 middle(0, 0);
    if (terrain) {
        const QMG_BLOCKS& grid = terrain->qmg.blocks;
        middle = {grid.minXZ[0] + grid.sizeXZ[0] * 0.5f, grid.minXZ[1] + grid.sizeXZ[1] * 0.5f};
    }
    // An identity placement faces along +x, so with the map looking along +z the arrow points
    // right.
    pm::Matrix truck = pm::MatrixIdentity();
    truck._41 = middle.x;
    truck._43 = middle.y;
    NAVIGATOR_MAP_DATA::Render(&record, 0, middle, pm::Vec2(0, 1), terrain, &truck);
    {
        // The inner block destroys the panel before Release gives back the texture its image
        // refers to.
        UI_DIALOG panel;
        panel.Init(gui->GetResources(), gui->GetTexture());
        panel.SetSize(int(kMapPixels) + 2 * kBorder, int(kMapPixels) + 2 * kBorder);
        if (UiImageItem* image = AddPanel(&panel)) image->SetTexture(AsTexture2D(record.m_MapTexture));
        panel.OnRender(0);
    }
    NAVIGATOR_MAP_DATA::Release(&record);
}

int DRIVE_MAP_SCREEN::MapSide(int backBufferWidth, int backBufferHeight) {
    // The smaller of the height left after margins and borders and three fifths of the width: 800
    // x 600 gives min(560, 480) = 480, while 1920 x 1080 gives 1040, cut to 512. The floor of 64
    // holds even where that does not fit.
    const int fits = std::min(backBufferHeight - 2 * (kScreenMargin + kBorder), backBufferWidth * 3 / 5);
    return std::clamp(fits, 64, int(kMapPixels));
}

void DRIVE_MAP_SCREEN::Place() {
    GUI_SYSTEM* gui = GUI_SYSTEM::Get();
    const int w = gui ? gui->BackBufferWidth() : int(kMapPixels), h = gui ? gui->BackBufferHeight() : int(kMapPixels);
    // A back buffer without area, or no GUI, falls back to the full 512.
    m_Side = w > 0 && h > 0 ? MapSide(w, h) : int(kMapPixels);
    GetDialog()->SetSize(m_Side + 2 * kBorder, m_Side + 2 * kBorder);
    if (m_Image) {
        m_Image->width = m_Image->height = m_Side;
        // The source is the whole texture whatever the side, so a smaller panel scales the picture
        // down instead of cropping it.
        m_Image->rcSource = RECT{0, 0, int(kMapPixels), int(kMapPixels)};
    }
    // At the right, in the middle of the height.
    SetAnchorX(m_Side + 2 * kBorder + kScreenMargin, 2, 0);
    SetAnchorY((m_Side + 2 * kBorder) / 2, 3, 0);
}

void DRIVE_MAP_SCREEN::MakeRecord() {
    NAVIGATOR_MAP_DATA::Init(m_Owner, kMapPixels, kMapPixels, kMapExtent, kMapExtent, true, &m_Record);
    if (m_Image) m_Image->SetTexture(AsTexture2D(m_Record.m_MapTexture));
    if (m_Record.m_ViewDialog) {
        m_Record.m_ViewDialog->GetDialog()->SetPointTransformCallback(&DRIVE_MAP_SCREEN::PointToMap, this);
        // A record made after a device reset has a new view dialog, at zoom 1 and without offset,
        // so the shown state has to be applied to it again.
        m_Record.m_ViewDialog->GetDialog()->SetVisible(m_Shown);
    }
}

void DRIVE_MAP_SCREEN::ReleaseRecord() {
    // The image drops the texture before the record releases it, so it is not left pointing at a
    // freed one.
    if (m_Image) m_Image->SetTexture(nullptr);
    NAVIGATOR_MAP_DATA::Release(&m_Record);
}

int32_t DRIVE_MAP_SCREEN::OnResetDevice(DEVICE*, const papp::BackBufferDesc&) {
    // Made only when the record is empty, because Init would overwrite live references. Place runs
    // each time, as the back buffer may have changed size.
    if (!m_Record.m_MapTexture && !m_Record.m_ViewDialog) MakeRecord();
    Place();
    return 0;
}

void DRIVE_MAP_SCREEN::OnLostDevice() { ReleaseRecord(); }

void DRIVE_MAP_SCREEN::Update(float elapsed, const pm::Vec2& position, const pm::Vec2& direction) {
    if (m_Shown) NAVIGATOR_MAP_DATA::Render(&m_Record, elapsed, position, direction);
}

void DRIVE_MAP_SCREEN::SetShown(bool shown) {
    m_Shown = shown;
    m_Hidden = !shown;
    // Hiding discards an open rescue question, so it does not stay on the screen without its map.
    if (!shown && m_Record.m_ViewDialog) m_Record.m_ViewDialog->CloseRescueQuestion();
    if (m_Record.m_ViewDialog) m_Record.m_ViewDialog->GetDialog()->SetVisible(shown);
}

POINT DRIVE_MAP_SCREEN::ToMapPixel(POINT screen) const {
    POINT at;
    GetDialog()->GetLocation(at);
    const int x = screen.x - at.x - kBorder, y = screen.y - at.y - kBorder;
    // The same (-1, -1) serves all points outside the picture, border included; the check on the
    // side also guards the division below.
    if (m_Side <= 0 || x < 0 || y < 0 || x >= m_Side || y >= m_Side) return POINT{-1, -1};
    // Scales from the shown side to texture pixels: on a side of 480, x = 240 becomes 240 * 512 /
    // 480 = 256. Multiplying first keeps the integer division from losing the fraction.
    return POINT{x * int(kMapPixels) / m_Side, y * int(kMapPixels) / m_Side};
}

bool DRIVE_MAP_SCREEN::IsCursorOver() const {
    POINT p;
    if (!m_Shown || !papp::GetCursorPos(p.x, p.y)) return false;
    return ToMapPixel(p).x >= 0;
}

void DRIVE_MAP_SCREEN::PointToMap(POINT* point, void* context) {
    *point = static_cast<DRIVE_MAP_SCREEN*>(context)->ToMapPixel(*point);
}

}  // namespace gravik
