#include "vehicles/model_ui.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/gravik.h"
#include "engine/localisation.h"
#include "engine/lock.h"
#include "engine/resources.h"
#include "engine/utils.h"
#include "engine/xmesh.h"
#include "gui/gui_system.h"
#include "input/input_manager.h"
#include "platform/app/app.h"
#include "platform/font/font.h"
#include "platform/gfx/canvas2d.h"
#include "platform/gfx/device.h"
#include "platform/physics/physics.h"
#include "render/camera.h"
#include "render/effect_key.h"
#include "render/material.h"
#include "render/render_queue.h"
#include "vehicles/drive_cabin_ui.h"
#include "vehicles/truck.h"
#include "vehicles/vehicle_wheel.h"

namespace gravik {

namespace {

constexpr float kPi = 3.14159265f;
constexpr uint32_t kWhite = 0xFFFFFFFF;
// The highlight boxes: white at a little over a third; on the status
// display, whose face keeps what is drawn's own alpha, at the 0x24 that
// blending the clock's leaves in its face.
constexpr uint32_t kHighlight = 0x60FFFFFF, kStatusHighlight = 0x24FFFFFF;

// Panel places in camera space, from the left and bottom edges of the view.
const pm::Vec3 kStatusDisplayPlace{0.14f, 0.075f, 0.75f};
const pm::Vec3 kTimeControlPlace{0.11f, 0.25f, 0.75f};
// How far a panel's board stands out past its face all round (m).
constexpr float kPanelRim = 0.004f;

// The time control's day-length buttons, top to bottom.
struct DAY_LENGTH_BUTTON {
    int centreY;
    float dayLength;  ///< (s) real seconds per game day
};
constexpr DAY_LENGTH_BUTTON kDayLengthButtons[3] = {{104, 0.0f}, {157, 960.0f}, {210, 8.0f}};
constexpr int kButtonColumnX = 197, kButtonHalfWidth = 22, kButtonHalfHeight = 20;

// Fonts of the faces; a status line too wide for the room beside the mode
// switch takes the same height in the regular weight.
constexpr int kStatusFont = 3, kTimeFont = 10, kNarrowStatusFont = 1;
// The status display's lines stand this many pixels apart, under the font's height.
constexpr int kStatusLineSpacing = 4;

// The mode buttons, left and right, each with its letter: A, the automatic
// gearbox where the pedals take the truck through its gears; M, the manual one
// where the gear keys step the range.
struct MODE_BUTTON {
    pg::Rect box;
    const wchar_t* letter;
};
constexpr MODE_BUTTON kModeButtons[2] = {{{120, 40, 146, 68}, L"A"}, {{146, 40, 172, 68}, L"M"}};

bool Inside(int x, int y, int left, int top, int right, int bottom) {
    return x >= left && x <= right && y >= top && y <= bottom;
}

// The font's height, or the height the GUI gives it when its fonts are not made.
int FontHeightOrDefault(int index) {
    int height = 0;
    if (GetGuiFont(index, &height)) return height;
    return g_GuiFonts[index].height;
}

// The game's canvas and the font, both or neither.
pg::Canvas2D* FaceCanvas() {
    GUI_SYSTEM* gui = GUI_SYSTEM::Get();
    UI_DIALOG_RESOURCES* resources = gui ? gui->GetResources() : nullptr;
    return resources ? resources->GetCanvas() : nullptr;
}

const wchar_t* Text(const char* key) { return GetString(key); }

std::wstring Pattern(const char* key, std::initializer_list<std::wstring> args) {
    return FillTextPattern(GetString(key), args.begin(), int(args.size()));
}

// One line of text at the face's text column.
void DrawLine(pg::Canvas2D* canvas, pfont::Font* font, const std::wstring& text, int x, int y, int width) {
    if (text.empty()) return;
    canvas->DrawText(*font, text, pg::Rect{x, y, x + width, y + 256}, kWhite, pg::textfmt::Left | pg::textfmt::NoClip);
}

int LineWidth(pfont::Font& font, const std::wstring& text) {
    const std::vector<pg::TextLine> lines =
        pg::LayoutText(font, text, pg::Rect{0, 0, 4096, 256}, pg::textfmt::Left | pg::textfmt::NoClip);
    return lines.empty() ? 0 : lines.front().width;
}

// A line of a face as drawn: its font, its text and the rectangle the text takes.
struct PLACED_LINE {
    pfont::Font* font = nullptr;
    std::wstring text;
    pg::Rect rect;
    int room = 256;  // the width it is drawn in
};

PLACED_LINE PlaceLine(pfont::Font* font, const std::wstring& text, int x, int y, int height, int room) {
    return {font, text, {x, y, x + std::min(LineWidth(*font, text), room), y + height}, room};
}

// A line in the mode switch's rows stops two columns short of it, in any
// language: in the regular weight where the bold is too wide, and cut short
// where even that is (only a string far longer than the game's own).
PLACED_LINE PlaceLineBesideSwitch(pfont::Font* font, const std::wstring& text, int x, int y, int height) {
    const int room = kModeButtons[0].box.left - 2 - x;
    if (text.empty() || room <= 0) return {};
    if (LineWidth(*font, text) > room)
        if (pfont::Font* narrow = GetGuiFont(kNarrowStatusFont, nullptr)) font = narrow;
    std::wstring shown = text;
    while (!shown.empty() && LineWidth(*font, shown) > room) shown.pop_back();
    return PlaceLine(font, shown, x, y, height, room);
}

void DrawPlaced(pg::Canvas2D* canvas, const PLACED_LINE& line) {
    if (line.font) DrawLine(canvas, line.font, line.text, line.rect.left, line.rect.top, line.room);
}

void DrawCentred(pg::Canvas2D* canvas, pfont::Font* font, const std::wstring& text, const pg::Rect& rect) {
    canvas->DrawText(*font, text, rect, kWhite, pg::textfmt::Center | pg::textfmt::VCenter | pg::textfmt::NoClip);
}

GAME_INPUT_MANAGER* Input() { return GAME_INPUT_MANAGER::GetInstance(); }

bool LeftButtonWentDown(const GAME_INPUT_MANAGER* input) {
    return input->IsMouseButtonDown(1) && !input->WasMouseButtonDown(1);
}

}  // namespace

// ---------------------------------------------------------------- face layouts

float ClockHandAngle(float hour) { return (hour - 12.0f) / 24.0f * 4.0f * kPi; }

pm::Vec2 ClockHandCentre(float hour) {
    const float a = ClockHandAngle(hour);
    return {CLOCK_CENTRE_X + 32.0f * std::sin(a), CLOCK_CENTRE_Y - 32.0f * std::cos(a)};
}

bool DragClockHour(float hour, int x, int y, float* newHour) {
    const float dx = float(x) - CLOCK_CENTRE_X, dy = float(y) - CLOCK_CENTRE_Y;
    const float r = std::sqrt(dx * dx + dy * dy);
    if (!(r > 25.0f && r < 86.0f)) return false;
    float b = kPi / 2 - std::atan2(-dy, dx);
    if (b < 0) b += 2 * kPi;
    const float pointed = b / (2 * kPi) * 12.0f;
    const float h12 = hour > 12.0f ? hour - 12.0f : hour;
    float step = pointed - h12;
    if (step > 6.0f) step -= 12.0f;
    if (step < -6.0f) step += 12.0f;
    float h = hour + step;
    if (h < 0.0f) h += 24.0f;
    if (h >= 24.0f) h -= 24.0f;
    *newHour = h;
    return true;
}

bool DayLengthButtonAt(int x, int y, float* dayLength) {
    if (std::abs(x - kButtonColumnX) >= kButtonHalfWidth) return false;
    for (const DAY_LENGTH_BUTTON& b : kDayLengthButtons)
        if (std::abs(y - b.centreY) < kButtonHalfHeight) {
            *dayLength = b.dayLength;
            return true;
        }
    return false;
}

int DayLengthMarkerY(float dayLength) {
    if (dayLength <= 0.0f) return 84;
    return dayLength < 960.0f ? 190 : 137;
}

STATUS_HIT StatusDisplayHitAt(int x, int y, const pg::Rect* truckNames) {
    if (Inside(x, y, 121, 41, 145, 67)) return STATUS_HIT_MODE_AUTO;
    if (Inside(x, y, 147, 41, 171, 67)) return STATUS_HIT_MODE_RANGE;
    if (Inside(x, y, 81, 81, 133, 107)) return STATUS_HIT_RESCUE;
    if (Inside(x, y, 135, 81, 165, 107)) return STATUS_HIT_HELP;
    if (!truckNames) return STATUS_HIT_NONE;
    // A name answers over its letters and a margin half the lines' spacing
    // round them: the two boxes meet between the lines and never overlap.
    constexpr int kMargin = kStatusLineSpacing / 2;
    for (int i = 0; i < 2; ++i) {
        const pg::Rect& r = truckNames[i];
        if (r.right > r.left && x >= r.left - kMargin && x < r.right + kMargin && y >= r.top - kMargin &&
            y < r.bottom + kMargin)
            return i == 0 ? STATUS_HIT_FIRST_TRUCK : STATUS_HIT_SECOND_TRUCK;
    }
    return STATUS_HIT_NONE;
}

float PANEL_FLIP::Update(float elapsed, bool* switched) {
    // Float steps of elapsed / 0.2 can end a hair short of 1 or above 0.
    constexpr float kEnd = 1e-5f;
    *switched = false;
    if (m_Wanted == m_State) {
        m_Progress = std::max(m_Progress - elapsed / kHalfTurnSeconds, 0.0f);
        if (m_Progress < kEnd) m_Progress = 0.0f;
        return -kPi * m_Progress;
    }
    m_Progress += elapsed / kHalfTurnSeconds;
    if (m_Progress >= 1.0f - kEnd) {
        m_Progress = 1.0f;
        m_State = m_Wanted;
        *switched = true;
    }
    return kPi * m_Progress;
}

void PANEL_FLIP::Reset(bool state) {
    m_State = m_Wanted = state;
    m_Progress = 0.0f;
}

std::wstring FillTextPattern(const wchar_t* pattern, const std::wstring* args, int count) {
    std::wstring out;
    if (!pattern) return out;
    int next = 0;
    for (const wchar_t* p = pattern; *p; ++p) {
        if (*p != L'%') {
            out += *p;
            continue;
        }
        if (p[1] == L'%') {
            out += L'%';
            ++p;
            continue;
        }
        // "%" [0] [width] (s | d | i | u): anything else stays as written.
        const wchar_t* q = p + 1;
        const bool zero = *q == L'0';
        if (zero) ++q;
        int width = 0;
        while (*q >= L'0' && *q <= L'9' && width < 100) width = width * 10 + int(*q++ - L'0');
        if (*q != L's' && *q != L'd' && *q != L'i' && *q != L'u') {
            out += *p;
            continue;
        }
        std::wstring arg = next < count ? args[next] : std::wstring();
        ++next;
        if (int(arg.size()) < width) arg.insert(0, size_t(width) - arg.size(), zero ? L'0' : L' ');
        out += arg;
        p = q;
    }
    return out;
}

pm::Vec2 StatusLineOnFace(int line) {
    // Well into the line's words, clear of the mode switch's column.
    const int height = FontHeightOrDefault(kStatusFont);
    return {60.0f, 2.0f + float(line * (height + kStatusLineSpacing)) + float(height) / 2};
}

// A point of the first name, where the help aims at the names.
pm::Vec2 StatusTruckNamesOnFace() { return {171.0f, 2.0f + float(FontHeightOrDefault(kStatusFont)) / 2}; }

pm::Vec3 PanelPlaceInCamera(const pm::Vec3& p, bool left, bool bottom, const pm::Matrix& projection) {
    // Half the view's width and height at depth p.z, from the lens's scales.
    const float halfWidth = projection._11 > 0 ? p.z / projection._11 : 0.0f;
    const float halfHeight = projection._22 > 0 ? p.z / projection._22 : 0.0f;
    return {left ? p.x - halfWidth : p.x + halfWidth, bottom ? p.y - halfHeight : p.y + halfHeight, p.z};
}

bool PanelFaceOnScreen(CABIN_PANEL panel, const pm::Vec2& facePixel, const CAMERA& camera, pm::Vec2* out) {
    const pm::Matrix& projection = camera.m_Projection;
    if (!(projection._11 > 0 && projection._22 > 0 && projection._34 > 0)) return false;
    const bool status = panel == CABIN_PANEL_STATUS;
    const pm::Vec3 centre = PanelPlaceInCamera(status ? kStatusDisplayPlace : kTimeControlPlace, true, true, projection);
    const float faceWidth = status ? STATUS_FACE_WIDTH : TIME_FACE_SIZE;
    const float faceHeight = status ? STATUS_FACE_HEIGHT : TIME_FACE_SIZE;
    const float pixelsWide = status ? float(MODEL_TRUCK_STATUS::kWidth) : float(MODEL_TIME_CONTROL::kSize);
    const float pixelsHigh = status ? float(MODEL_TRUCK_STATUS::kHeight) : float(MODEL_TIME_CONTROL::kSize);
    const pm::Vec3 point{centre.x + (facePixel.x / pixelsWide - 0.5f) * faceWidth,
                         centre.y + (0.5f - facePixel.y / pixelsHigh) * faceHeight, centre.z};
    const pm::Vec3 ndc = pm::Vec3TransformCoord(point, projection);
    *out = {(ndc.x + 1.0f) * 0.5f, (1.0f - ndc.y) * 0.5f};
    return true;
}

// ---------------------------------------------------------------- helpers

MODEL_MATERIAL* FindFrameMaterial(const char* frameName, XMESH* mesh, uint32_t materialIndex,
                                  MESH_CONTAINER** container) {
    if (container) *container = nullptr;
    MESH_FRAME* frame = mesh ? mesh->FindFrame(frameName) : nullptr;
    if (!frame) return nullptr;
    for (MESH_CONTAINER* c : mesh->m_MeshContainers) {
        if (c->m_FrameIndex != frame->m_FrameIndex || c->m_pSkinInfo) continue;
        if (materialIndex >= c->m_pMaterials.size()) return nullptr;
        if (container) *container = c;
        return c->m_pMaterials[materialIndex];
    }
    return nullptr;
}

bool PickPanelPixel(const pm::Matrix& world, const MESH_CONTAINER* container, const pm::Vec3& origin,
                    const pm::Vec3& direction, int width, int height, int* x, int* y) {
    if (!container || !container->m_pMesh) return false;
    pmesh::Mesh& mesh = *container->m_pMesh;
    const int uvOffset = FindVertexElementOffset(mesh.GetDeclaration(), pm::DECLUSAGE_TEXCOORD, 0);
    if (uvOffset < 0) return false;
    const pm::Matrix inverse = pm::MatrixInverse(world);
    const pm::Vec3 o = pm::Vec3TransformCoord(origin, inverse);
    const pm::Vec3 d = pm::Vec3TransformNormal(direction, inverse);
    bool hit = false;
    pmesh::IntersectInfo info;
    if (pmesh::Intersect(mesh, o, d, hit, info) != pmesh::Result::Ok || !hit) return false;
    if (info.faceIndex >= mesh.GetNumFaces()) return false;
    const uint16_t* indices = mesh.LockIndexBuffer(pmesh::LOCK_READONLY);
    const uint8_t* vertices = mesh.LockVertexBuffer(pmesh::LOCK_READONLY);
    const uint32_t stride = mesh.GetNumBytesPerVertex();
    pm::Vec2 uv[3];
    bool inside = indices && vertices;
    for (int k = 0; k < 3 && inside; ++k) {
        const uint32_t index = indices[info.faceIndex * 3 + uint32_t(k)];
        inside = index < mesh.GetNumVertices();
        if (inside) std::memcpy(&uv[k], vertices + size_t(index) * stride + size_t(uvOffset), sizeof(pm::Vec2));
    }
    mesh.UnlockVertexBuffer();
    mesh.UnlockIndexBuffer();
    if (!inside) return false;
    const float u = uv[0].x + info.u * (uv[1].x - uv[0].x) + info.v * (uv[2].x - uv[0].x);
    const float v = uv[0].y + info.u * (uv[1].y - uv[0].y) + info.v * (uv[2].y - uv[0].y);
    *x = int(u * float(width));
    *y = int(v * float(height));
    return true;
}

pfont::Font* GetGuiFont(int index, int* height) {
    GUI_SYSTEM* gui = GUI_SYSTEM::Get();
    UI_DIALOG_RESOURCES* resources = gui ? gui->GetResources() : nullptr;
    UiFontEntry* entry = resources ? resources->GetFontNode(index) : nullptr;
    if (!entry || !entry->pFont) return nullptr;
    if (height) *height = entry->nHeight;
    return entry->pFont.get();
}

void SetFaceTexture(RESOURCE_TEXTURE* texture, MODEL_MATERIAL* material) {
    if (!material || (material->m_AlbedoMap == texture && material->m_IllumMap == texture)) return;
    for (RESOURCE_TEXTURE** map : {&material->m_AlbedoMap, &material->m_IllumMap}) {
        if (texture) texture->AddRef();
        if (*map) (*map)->Release();
        *map = texture;
    }
    material->UpdateFlags();
    BASE_MATERIAL::ReleaseParameterBlocks(material);
}

// ---------------------------------------------------------------- MODEL_UI

MODEL_UI::MODEL_UI(const char* frameName, DRIVE_CABIN_UI* holder, XMESH* mesh)
    : MODEL(frameName, mesh), m_Holder(holder) {
    m_BaseMatrix = GetRootWorldMatrix();
    m_LaggingOrientation = pm::QuatIdentity();
    if (TRUCK* truck = GetTruck()) {
        pm::Matrix world;
        truck->GetWorldMatrix(&world, true);
        world._41 = world._42 = world._43 = 0.0f;
        m_LaggingOrientation = pm::QuatNormalize(pm::QuatRotationMatrix(world));
    }
}

MODEL_UI::~MODEL_UI() = default;

void MODEL_UI::OnAddRenderItem(BASE_MATERIAL*, const CAMERA*, RENDER_QUEUE* queue, RENDER_ITEM*, uint32_t) {
    if (!queue || !queue->m_WarmUp) return;
    // A slice of the warm-up leaves out the draws built already, so the face
    // it leaves may lack them.
    m_FaceDrawn = false;
    DrawFace();
    m_FaceDrawn = false;
}

void MODEL_UI::RedrawFace() {
    CRITICAL_SECTION_LOCK lock(GetApplicationLock());
    DrawFace();
}

TRUCK* MODEL_UI::GetTruck() const { return m_Holder ? m_Holder->GetTruck() : nullptr; }

void MODEL_UI::PlaceInView(const pm::Vec3& p, bool left, bool bottom, const pm::Vec2& faceSize) {
    const CAMERA* camera = m_Holder ? m_Holder->m_Links.m_Camera : nullptr;
    if (!camera) return;
    pm::Quat truckOrientation = m_LaggingOrientation;
    if (TRUCK* truck = GetTruck())
        if (pk::RigidBody* body = truck->GetRootBody()) truckOrientation = body->GetRotation();
    m_LaggingOrientation = pm::QuatSlerp(m_LaggingOrientation, truckOrientation, 0.05f);
    pm::Matrix view = camera->m_View;
    view._41 = view._42 = view._43 = 0.0f;
    const pm::Quat cameraRotation = pm::QuatRotationMatrix(view);
    const pm::Quat motion = pm::QuatMultiply(pm::QuatInverse(m_LaggingOrientation), truckOrientation);
    const pm::Vec3 inCamera = PanelPlaceInCamera(p, left, bottom, camera->m_Projection);
    const pm::Vec3 inWorld = pm::Vec3TransformCoord(inCamera, camera->GetInverseView());
    // The panel turned by a share of the truck's motion.
    auto swung = [&](float share) {
        const pm::Quat swing = pm::QuatMultiply(pm::QuatInverse(cameraRotation),
                                                share < 1.0f ? pm::QuatSlerp(pm::QuatIdentity(), motion, share) : motion);
        pm::Matrix m = pm::MatrixMultiply(m_BaseMatrix, pm::MatrixRotationQuaternion(swing));
        m._41 = inWorld.x;
        m._42 = inWorld.y;
        m._43 = inWorld.z;
        return m;
    };
    // The panels sit a few centimetres from the view's edges: a truck that
    // rolls, pitches or turns sharply would swing a corner of the panel, and
    // the text there, off the screen. The swing goes only as far as keeps
    // every corner of its board, a rim past the face, on it (the panel
    // upright always does).
    const pm::Matrix& viewProjection = camera->GetViewProjection();
    const pm::Vec2 half{0.5f * faceSize.x + kPanelRim, 0.5f * faceSize.y + kPanelRim};
    auto onScreen = [&](const pm::Matrix& m) {
        for (const float u : {-1.0f, 1.0f})
            for (const float v : {-1.0f, 1.0f}) {
                const pm::Vec4 c = pm::Vec3Transform(pm::Vec3TransformCoord({u * half.x, v * half.y, 0}, m),
                                                     viewProjection);
                if (!(c.w > 0.0f) || std::fabs(c.x) > c.w || std::fabs(c.y) > c.w) return false;
            }
        return true;
    };
    pm::Matrix m = swung(1.0f);
    if (!onScreen(m)) {
        float fits = 0.0f, leaves = 1.0f;
        for (int i = 0; i < 10; ++i) {
            const float share = 0.5f * (fits + leaves);
            (onScreen(swung(share)) ? fits : leaves) = share;
        }
        m = swung(fits);
    }
    SetRootWorldMatrix(m);
}

bool MODEL_UI::PickFace(const MESH_CONTAINER* face, int width, int height, int* x, int* y) const {
    const std::function<bool(pm::Vec3*, pm::Vec3*)>& ray = m_Holder->m_Links.m_MousePickRay;
    pm::Vec3 origin, direction;
    return ray && ray(&origin, &direction) &&
           PickPanelPixel(GetRootWorldMatrix(), face, origin, direction, width, height, x, y);
}

// ---------------------------------------------------------------- status display

MODEL_TRUCK_STATUS::MODEL_TRUCK_STATUS(DRIVE_CABIN_UI* holder, XMESH* mesh)
    : MODEL_UI("TruckDisplay", holder, mesh) {
    m_SavedRootMatrix = m_BaseMatrix;
    m_FaceMaterial = FindFrameMaterial("Display", mesh, 0, &m_FaceContainer);
    if (DEVICE* device = GetDevice()) OnResetDevice(device, papp::BackBufferDesc{});
}

MODEL_TRUCK_STATUS::~MODEL_TRUCK_STATUS() {
    CloseRescuePrompt();
    OnLostDevice();
}

void MODEL_TRUCK_STATUS::RemoveFromScene(SCENE* scene) {
    CloseRescuePrompt();
    MODEL::RemoveFromScene(scene);
}

void MODEL_TRUCK_STATUS::CloseRescuePrompt() {
    // Forgotten before it goes, so nothing reached from its destruction sees it.
    DIALOG_MESSAGEBOX* prompt = m_RescuePrompt;
    m_RescuePrompt = nullptr;
    delete prompt;
}

int32_t MODEL_TRUCK_STATUS::OnResetDevice(DEVICE* device, const papp::BackBufferDesc&) {
    if (m_RenderTarget || !m_FaceMaterial) return 0;
    m_RenderTarget = CreateRenderTargetTexture(device, kWidth, kHeight);
    m_FaceDrawn = false;
    if (m_RenderTarget) SetFaceTexture(m_RenderTarget, m_FaceMaterial);
    return 0;
}

void MODEL_TRUCK_STATUS::OnLostDevice() {
    if (!m_RenderTarget) return;
    if (m_FaceMaterial && m_FaceMaterial->m_AlbedoMap == m_RenderTarget) SetFaceTexture(nullptr, m_FaceMaterial);
    m_RenderTarget->Release();
    m_RenderTarget = nullptr;
}

void MODEL_TRUCK_STATUS::Process(float elapsed) {
    if (GAME_INPUT_MANAGER* input = Input()) {
        const pin::GAMEPAD& pad = input->GetGamepad();
        if (pad.bConnected) {
            if (pad.wButtons & pin::pad::LeftShoulder) m_Flip.m_Wanted = true;
            if (pad.wButtons & pin::pad::RightShoulder) m_Flip.m_Wanted = false;
        }
    }
    bool switched = false;
    const float angle = m_Flip.Update(elapsed, &switched);
    if (switched)
        if (TRUCK* truck = GetTruck())
            truck->m_GearboxMode = m_Flip.m_State ? VEHICLE_CONSTRAINT::GEARBOX_AUTO : VEHICLE_CONSTRAINT::GEARBOX_NEUTRAL;
    m_BaseMatrix = pm::MatrixMultiply(pm::MatrixRotationX(angle), m_SavedRootMatrix);
    // The video's presenter may use the device from its own thread.
    CRITICAL_SECTION_LOCK lock(GetApplicationLock());
    DrawFace();
    PlaceInView(kStatusDisplayPlace, true, true, {STATUS_FACE_WIDTH, STATUS_FACE_HEIGHT});
}

namespace {

// What the status display's face shows for the truck, and where.
struct STATUS_FACE {
    int button = 0;  // the mode button lit
    pfont::Font* big = nullptr;
    PLACED_LINE names[2], lines[4];
    PLACED_LINE values[4];  // a line's value where it stands apart from its label
    std::wstring rescue, help;
    const pg::Rect rescueBox{80, 80, 134, 108}, helpBox{134, 80, 166, 108};
    // All of it, to draw the face again only when it changes.
    std::wstring shown;
};

// With place false the texts only, to tell whether the face has changed.
STATUS_FACE LayOutStatusFace(const TRUCK& truck, const CABIN_UI_LINKS& links, bool place) {
    STATUS_FACE face;
    const int mode = truck.m_GearboxMode;
    face.button = mode < VEHICLE_CONSTRAINT::GEARBOX_REVERSE ? 0 : 1;
    int height = 0;
    pfont::Font* font = GetGuiFont(kStatusFont, &height);
    face.big = GetGuiFont(kTimeFont, nullptr);
    const int line = height + kStatusLineSpacing;
    std::wstring names[2];
    if (links.m_TruckChoice && links.m_TruckChoice()) {
        const bool second = links.m_SecondTruckInUse && links.m_SecondTruckInUse();
        for (int i = 0; i < 2; ++i) {
            const std::wstring name = TruckName(links, i == 1);
            names[i] = second == (i == 1) ? L"[" + name + L"]" : name;
        }
    }
    auto onOff = [](bool on) { return std::wstring(Text(on ? "globals_on_upper" : "globals_off_upper")); };
    std::wstring gearLine;
    if (mode == VEHICLE_CONSTRAINT::GEARBOX_AUTO) {
        gearLine = Pattern("ui_status_gear", {std::to_wstring(truck.m_CurrentGear)});
    } else if (mode >= VEHICLE_CONSTRAINT::GEARBOX_REVERSE) {
        const wchar_t* ranges[4] = {L"R", L"N", L"H", L"L"};
        std::wstring texts[4];
        for (int i = 0; i < 4; ++i)
            texts[i] = mode == VEHICLE_CONSTRAINT::GEARBOX_REVERSE + i ? L"[" + std::wstring(ranges[i]) + L"]"
                                                                       : std::wstring(ranges[i]);
        gearLine = FillTextPattern(GetString("ui_status_mode"), texts, 4);
    }
    // The switches' lines: their key and what they read.
    const char* switchKeys[4] = {"ui_status_dl", "ui_status_fwd", nullptr, "ui_status_park_brake"};
    const std::wstring switchValues[4] = {onOff(truck.m_DiffLock), onOff(truck.m_AllWheelDrive), {},
                                          onOff(truck.m_Handbrake)};
    std::wstring lines[4];
    for (int i = 0; i < 4; ++i) lines[i] = switchKeys[i] ? Pattern(switchKeys[i], {switchValues[i]}) : gearLine;
    face.rescue = Text("ui_status_rescue");
    face.help = Text("ui_status_help");
    face.shown = std::to_wstring(face.button) + L'\n' + std::to_wstring(reinterpret_cast<uintptr_t>(font)) + L'\n' +
                 std::to_wstring(reinterpret_cast<uintptr_t>(face.big));
    for (const std::wstring& part : names) face.shown += L'\n' + part;
    for (const std::wstring& part : lines) face.shown += L'\n' + part;
    face.shown += L'\n' + face.rescue + L'\n' + face.help;
    if (!font || !place) return face;
    for (int i = 0; i < 2; ++i)
        if (!names[i].empty()) face.names[i] = PlaceLine(font, names[i], 156, 2 + i * line, height, 100);
    const pg::Rect& switchBox = kModeButtons[0].box;
    bool besideSwitch[4] = {};
    for (int i = 0; i < 4; ++i) {
        const int y = 2 + i * line;
        besideSwitch[i] = y < switchBox.bottom && y + height > switchBox.top;
        if (lines[i].empty()) continue;
        face.lines[i] = besideSwitch[i] ? PlaceLineBesideSwitch(font, lines[i], 2, y, height)
                                         : PlaceLine(font, lines[i], 2, y, height, 256);
    }
    // Above the mode switch a line never ends short of the line over it: a
    // shorter line's value moves right to end where that one ends, so no
    // line's end lies under its neighbour's text and the help's pointer
    // reaches it from above without crossing that text.
    int above = 0;
    for (int i = 0; i < 4; ++i) {
        PLACED_LINE& l = face.lines[i];
        if (!switchKeys[i] || besideSwitch[i] || !l.font) continue;
        const int end = std::max(above, l.rect.right);
        if (l.rect.right < above) {
            // The label as the language words it, up to where the value goes in.
            const std::wstring marked = Pattern(switchKeys[i], {std::wstring(1, L'\x1')});
            const size_t at = marked.find(L'\x1');
            if (at != std::wstring::npos && at < l.text.size()) {
                const std::wstring value = l.text.substr(at);
                const int valueWidth = LineWidth(*l.font, value);
                face.values[i] = PlaceLine(l.font, value, above - valueWidth, l.rect.top, height, valueWidth);
                l = PlaceLine(l.font, l.text.substr(0, at), l.rect.left, l.rect.top, height, l.room);
            }
        }
        above = end;
    }
    return face;
}

pg::Rect Union(const pg::Rect& a, const pg::Rect& b) {
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

}  // namespace

void MODEL_TRUCK_STATUS::DrawFace() {
    pg::Texture* target = AsTexture2D(m_RenderTarget);
    TRUCK* truck = GetTruck();
    pg::Canvas2D* canvas = FaceCanvas();
    if (!target || !truck || !canvas) return;
    // What the face shows: the highlighted mode button and the lines of text.
    // Drawn again only when that changes: each drawing is a pass of its own on the device.
    if (m_FaceDrawn && FaceText() == m_ShownFace) return;
    STATUS_FACE face = LayOutStatusFace(*truck, m_Holder->m_Links, true);
    DEVICE* device = target->GetDevice();
    TARGET_DRAW_SCOPE scope(device, target);
    if (!scope.Began()) return;
    device->Clear(0, nullptr, pg::CLEAR_TARGET, 0x00FFFFFF, 1.0f, 0);
    // A letter's edge keeps its coverage as the face's alpha rather than the
    // square of it: the face is see-through, and the thin strokes of its
    // small lines would else show and glow at half strength.
    SCOPED_RENDER_STATE separateAlpha(device, pg::RS_SEPARATEALPHABLENDENABLE, 1);
    SCOPED_RENDER_STATE sourceAlpha(device, pg::RS_SRCBLENDALPHA, pg::BLEND_ONE);
    SCOPED_RENDER_STATE destAlpha(device, pg::RS_DESTBLENDALPHA, pg::BLEND_INVSRCALPHA);
    canvas->SetGradeEnabled(false);
    canvas->FillRect(kModeButtons[face.button].box, kStatusHighlight);
    for (const PLACED_LINE& name : face.names) DrawPlaced(canvas, name);
    for (const PLACED_LINE& line : face.lines) DrawPlaced(canvas, line);
    for (const PLACED_LINE& value : face.values) DrawPlaced(canvas, value);
    if (pfont::Font* font = GetGuiFont(kStatusFont, nullptr)) {
        DrawCentred(canvas, font, face.rescue, face.rescueBox);
        DrawCentred(canvas, font, face.help, face.helpBox);
    }
    if (face.big)
        for (const MODE_BUTTON& b : kModeButtons) DrawCentred(canvas, face.big, b.letter, b.box);
    canvas->Flush();
    canvas->SetGradeEnabled(true);
    m_ShownFace = std::move(face.shown);
    m_FaceDrawn = true;
}

std::wstring MODEL_TRUCK_STATUS::FaceText() const {
    const TRUCK* truck = GetTruck();
    return truck && m_Holder ? LayOutStatusFace(*truck, m_Holder->m_Links, false).shown : std::wstring();
}

std::vector<FACE_AREA> MODEL_TRUCK_STATUS::FaceAreas() const {
    std::vector<FACE_AREA> out;
    const TRUCK* truck = GetTruck();
    if (!truck || !m_Holder) return out;
    const STATUS_FACE face = LayOutStatusFace(*truck, m_Holder->m_Links, true);
    const FACE_AREA_KIND lines[4] = {FACE_STATUS_DIFF_LOCK, FACE_STATUS_ALL_WHEEL_DRIVE, FACE_STATUS_GEARBOX,
                                     FACE_STATUS_PARK_BRAKE};
    for (int i = 0; i < 4; ++i)
        if (face.lines[i].font)
            out.push_back({lines[i], face.values[i].font ? Union(face.lines[i].rect, face.values[i].rect)
                                                         : face.lines[i].rect});
    if (face.names[0].font && face.names[1].font)
        out.push_back({FACE_STATUS_TRUCK_NAMES, Union(face.names[0].rect, face.names[1].rect)});
    out.push_back({FACE_STATUS_MODE_AUTO, kModeButtons[0].box});
    out.push_back({FACE_STATUS_MODE_RANGE, kModeButtons[1].box});
    out.push_back({FACE_STATUS_RESCUE, face.rescueBox});
    out.push_back({FACE_STATUS_HELP, face.helpBox});
    return out;
}

bool MODEL_TRUCK_STATUS::ProcessMouse() {
    if (!m_Scene || !m_FaceContainer) return false;
    if (m_RescuePrompt) return true;
    GAME_INPUT_MANAGER* input = Input();
    int x = 0, y = 0;
    if (!input || !LeftButtonWentDown(input) || !PickFace(m_FaceContainer, kWidth, kHeight, &x, &y)) return false;
    return Click(x, y);
}

bool MODEL_TRUCK_STATUS::TruckNameRects(pg::Rect (&names)[2]) const {
    const TRUCK* truck = GetTruck();
    if (!truck || !m_Holder) return false;
    const STATUS_FACE face = LayOutStatusFace(*truck, m_Holder->m_Links, true);
    if (!face.names[0].font || !face.names[1].font) return false;
    names[0] = face.names[0].rect;
    names[1] = face.names[1].rect;
    return true;
}

bool MODEL_TRUCK_STATUS::Click(int x, int y) {
    const CABIN_UI_LINKS& links = m_Holder->m_Links;
    pg::Rect names[2];
    const STATUS_HIT hit = StatusDisplayHitAt(x, y, TruckNameRects(names) ? names : nullptr);
    switch (hit) {
    case STATUS_HIT_MODE_AUTO: m_Flip.m_Wanted = true; return true;
    case STATUS_HIT_MODE_RANGE: m_Flip.m_Wanted = false; return true;
    case STATUS_HIT_RESCUE:
        // Without the GUI no one could answer it, and it would swallow every click.
        if (!m_RescuePrompt && GUI_SYSTEM::Get()) {
            m_RescuePrompt = new DIALOG_MESSAGEBOX(GetString("ui_status_rescue_prompt"), 640, 100,
                                                   &MODEL_TRUCK_STATUS::OnRescueAnswer, this);
            m_RescuePrompt->ShowModal();
        }
        return true;
    case STATUS_HIT_HELP:
        if (links.m_IsHelpOpen && links.m_IsHelpOpen()) {
            if (links.m_CloseHelp) links.m_CloseHelp();
        } else if (links.m_OpenHelp) {
            links.m_OpenHelp();
        }
        return true;
    case STATUS_HIT_FIRST_TRUCK:
    case STATUS_HIT_SECOND_TRUCK:
        if (links.m_SwitchTruck) links.m_SwitchTruck(hit == STATUS_HIT_SECOND_TRUCK);
        return true;
    case STATUS_HIT_NONE: break;
    }
    return false;
}

void MODEL_TRUCK_STATUS::FollowTruck() {
    if (TRUCK* truck = GetTruck()) m_Flip.Reset(truck->m_GearboxMode < VEHICLE_CONSTRAINT::GEARBOX_REVERSE);
}

bool MODEL_TRUCK_STATUS::OnRescueAnswer(bool yes, void* context) {
    auto* self = static_cast<MODEL_TRUCK_STATUS*>(context);
    // The box closes itself once answered (false below): the panel lets go of it first.
    self->m_RescuePrompt = nullptr;
    if (yes) self->m_Holder->RescueTruck();
    return false;
}

// ---------------------------------------------------------------- time control

MODEL_TIME_CONTROL::MODEL_TIME_CONTROL(DRIVE_CABIN_UI* holder, XMESH* mesh) : MODEL_UI("TimeControl", holder, mesh) {
    m_FaceMaterial = FindFrameMaterial("TimeControl", mesh, 0, &m_FaceContainer);
    if (m_FaceMaterial && m_FaceMaterial->m_AlbedoMap) {
        m_FaceTexture = m_FaceMaterial->m_AlbedoMap;
        m_FaceTexture->AddRef();
    }
    if (DEVICE* device = GetDevice()) OnResetDevice(device, papp::BackBufferDesc{});
}

MODEL_TIME_CONTROL::~MODEL_TIME_CONTROL() {
    OnLostDevice();
    if (m_FaceTexture) m_FaceTexture->Release();
}

int32_t MODEL_TIME_CONTROL::OnResetDevice(DEVICE* device, const papp::BackBufferDesc&) {
    if (m_RenderTarget || !m_FaceMaterial) return 0;
    m_RenderTarget = CreateRenderTargetTexture(device, kSize, kSize);
    m_FaceDrawn = false;
    if (m_RenderTarget) SetFaceTexture(m_RenderTarget, m_FaceMaterial);
    return 0;
}

void MODEL_TIME_CONTROL::OnLostDevice() {
    if (!m_RenderTarget) return;
    SetFaceTexture(m_FaceTexture, m_FaceMaterial);
    m_RenderTarget->Release();
    m_RenderTarget = nullptr;
}

void MODEL_TIME_CONTROL::Process(float) {
    CRITICAL_SECTION_LOCK lock(GetApplicationLock());
    DrawFace();
    PlaceInView(kTimeControlPlace, true, true, {TIME_FACE_SIZE, TIME_FACE_SIZE});
}

namespace {

// What the time control's face shows at the hour, and where.
struct TIME_FACE {
    float shownHour = 0;  // the hour to the minute the text shows
    int markerY = 0;
    pg::CanvasVertex hand[4];
    PLACED_LINE time, part;
    std::wstring shown;  // all of it, to draw the face again only when it changes
};

// With place false the texts only, to tell whether the face has changed.
TIME_FACE LayOutTimeFace(const CABIN_UI_LINKS& links, bool place) {
    TIME_FACE face;
    const float hour = links.m_GetHour ? links.m_GetHour() : 12.0f;
    const float dayLength = links.m_GetDayLength ? links.m_GetDayLength() : 0.0f;
    // The hand points at the minute the text shows: between two minutes it
    // would move less than a pixel, and the face is drawn again only when
    // what it shows changes.
    const int hours = int(hour), minutes = int((hour - float(hours)) * 60.0f);
    face.shownHour = float(hours) + float(minutes) / 60.0f;
    // A paused game stops the clock: the stop button is lit, whatever the day's length.
    const bool paused = links.m_IsGamePaused && links.m_IsGamePaused();
    face.markerY = DayLengthMarkerY(paused ? 0.0f : dayLength);
    int height = 0;
    pfont::Font* font = GetGuiFont(kTimeFont, &height);
    const char* key = links.m_DayTimeTextKey ? links.m_DayTimeTextKey() : nullptr;
    const std::wstring time = Pattern("ui_time_time", {std::to_wstring(hours), std::to_wstring(minutes)});
    const std::wstring part = key ? Text(key) : L"";
    face.shown = std::to_wstring(hours * 60 + minutes) + L'\n' + std::to_wstring(face.markerY) + L'\n' +
                 std::to_wstring(reinterpret_cast<uintptr_t>(font)) + L'\n' + time + L'\n' + part;
    // The hand: 5.12 by 64 pixels, turned about its own centre.
    const float a = ClockHandAngle(face.shownHour), c = std::cos(a), s = std::sin(a);
    const pm::Vec2 centre = ClockHandCentre(face.shownHour);
    const pm::Vec2 local[4] = {{-2.56f, -32.0f}, {2.56f, -32.0f}, {2.56f, 32.0f}, {-2.56f, 32.0f}};
    for (int i = 0; i < 4; ++i)
        face.hand[i] = {centre.x + local[i].x * c - local[i].y * s, centre.y + local[i].x * s + local[i].y * c, kWhite};
    if (font && place) {
        face.time = PlaceLine(font, time, 2, 2, height, MODEL_TIME_CONTROL::kSize);
        if (key) face.part = PlaceLine(font, part, 2, 2 + height + 4, height, MODEL_TIME_CONTROL::kSize);
    }
    return face;
}

}  // namespace

void MODEL_TIME_CONTROL::DrawFace() {
    pg::Texture* target = AsTexture2D(m_RenderTarget);
    pg::Canvas2D* canvas = FaceCanvas();
    if (!target || !canvas) return;
    if (m_FaceDrawn && LayOutTimeFace(m_Holder->m_Links, false).shown == m_ShownFace) return;
    TIME_FACE face = LayOutTimeFace(m_Holder->m_Links, true);
    DEVICE* device = target->GetDevice();
    TARGET_DRAW_SCOPE scope(device, target);
    if (!scope.Began()) return;
    canvas->SetGradeEnabled(false);
    canvas->SetSpriteBlend(false, pg::BLEND_ONE, pg::BLEND_ZERO);
    if (pg::Texture* texture = AsTexture2D(m_FaceTexture)) {
        pg::SurfaceDesc desc;
        texture->GetLevelDesc(0, &desc);
        // Alpha 0: the face itself does not glow, only what is drawn on it.
        canvas->DrawSprite(texture, pg::Rect{0, 0, int32_t(desc.width), int32_t(desc.height)}, 0, 0, kSize, kSize,
                           0x00FFFFFF);
    } else {
        canvas->FillRect(pg::Rect{0, 0, kSize, kSize}, 0x00000000);
    }
    canvas->SetSpriteBlend(true, pg::BLEND_SRCALPHA, pg::BLEND_INVSRCALPHA);
    canvas->DrawFan(face.hand, 4);
    canvas->FillRect(pg::Rect{175, face.markerY, 219, face.markerY + 40}, kHighlight);
    DrawPlaced(canvas, face.time);
    DrawPlaced(canvas, face.part);
    canvas->Flush();
    canvas->SetGradeEnabled(true);
    m_ShownFace = std::move(face.shown);
    m_FaceDrawn = true;
}

std::vector<FACE_AREA> MODEL_TIME_CONTROL::FaceAreas() const {
    std::vector<FACE_AREA> out;
    if (!m_Holder) return out;
    const TIME_FACE face = LayOutTimeFace(m_Holder->m_Links, true);
    if (face.time.font) out.push_back({FACE_TIME_TEXT, face.time.rect});
    if (face.part.font) out.push_back({FACE_TIME_PART, face.part.rect});
    const FACE_AREA_KIND buttons[3] = {FACE_TIME_PAUSE, FACE_TIME_NORMAL, FACE_TIME_FAST};
    for (int i = 0; i < 3; ++i) {
        const int y = kDayLengthButtons[i].centreY;
        out.push_back({buttons[i], {kButtonColumnX - kButtonHalfWidth, y - kButtonHalfHeight,
                                    kButtonColumnX + kButtonHalfWidth, y + kButtonHalfHeight}});
    }
    // The hand's outer end, where the player takes it.
    const float a = ClockHandAngle(face.shownHour);
    const int x = int(std::lround(CLOCK_CENTRE_X + 64.0f * std::sin(a))), y = int(std::lround(CLOCK_CENTRE_Y - 64.0f * std::cos(a)));
    out.push_back({FACE_TIME_HAND, {x - 4, y - 4, x + 4, y + 4}});
    return out;
}

int MODEL_TIME_CONTROL::LitDayLengthButton() const {
    const int markerY = m_Holder ? LayOutTimeFace(m_Holder->m_Links, false).markerY : 0;
    for (int i = 0; i < 3; ++i)
        if (DayLengthMarkerY(kDayLengthButtons[i].dayLength) == markerY) return i;
    return -1;
}

bool MODEL_TIME_CONTROL::ProcessMouse() {
    const bool dragging = m_Dragging;
    m_Dragging = false;
    GAME_INPUT_MANAGER* input = Input();
    if (!m_Scene || !m_FaceContainer || !input) return false;
    // A drag let go since the last frame ends where the pointer is: on a slow
    // frame the hand's last move and the release come in together.
    const bool down = input->IsMouseButtonDown(1);
    int x = 0, y = 0;
    if ((!down && !dragging) || !PickFace(m_FaceContainer, kSize, kSize, &x, &y)) return false;
    const bool taken = Click(x, y, down && !input->WasMouseButtonDown(1));
    if (!down) m_Dragging = false;
    return taken;
}

bool MODEL_TIME_CONTROL::Click(int x, int y, bool pressed) {
    const CABIN_UI_LINKS& links = m_Holder->m_Links;
    bool taken = false;
    float dayLength = 0;
    if (pressed && DayLengthButtonAt(x, y, &dayLength)) {
        if (links.m_SetDayLength) links.m_SetDayLength(dayLength);
        taken = true;
    }
    float hour = 0;
    if (links.m_GetHour && links.m_SetHour && DragClockHour(links.m_GetHour(), x, y, &hour)) {
        links.m_SetHour(hour);
        taken = m_Dragging = true;
    }
    return taken;
}

}  // namespace gravik
