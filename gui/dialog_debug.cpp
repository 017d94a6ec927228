/*
 * Lets a developer pick a name from a folder's files, either to request that level or to put that
 * truck where the camera looks. The shared base fills the list, pauses the game and shows the
 * cursor for as long as the dialog exists. Each dialog passes events to OnListEvent first and
 * handles only the OK button itself. A dialog does not delete itself: it sets m_CloseRequest, and
 * ServeDebugDialogs must be called later to destroy it.
 */
#include "gui/dialog_debug.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "engine/log.h"
#include "engine/utils.h"
#include "engine/window_helpers.h"
#include "game/quagmor.h"
#include "terrain/terrain.h"

namespace gravik {

namespace {

// Numbers the trucks' names across all openings of the dialog.
int g_SpawnedTrucks = 0;

}  // namespace

DEBUG_LIST_DIALOG::DEBUG_LIST_DIALOG(const char* captionKey, const std::string& folder) {
    std::vector<std::pair<std::string, std::string>> files;
    ListFiles(files, folder);
    for (const auto& file : files) m_Names.push_back(file.first);
    UI_DIALOG* d = GetDialog();
    d->EnableCaption(true);
    d->SetCaptionText(GUI_TEXT(captionKey));
    d->SetDefaultFont(2);
    d->SetSize(360, 260);
    UI_LIST_BOX* list = nullptr;
    d->AddListBox(LIST_NAMES, 10, 10, 340, 182, 0, &list);
    for (size_t i = 0; i < m_Names.size(); ++i) {
        // Widens character by character, which is right for plain ASCII file names only.
        const std::wstring title(m_Names[i].begin(), m_Names[i].end());
        // The row's data is the index into m_Names, not a pointer, so the first row's null is a
        // valid entry.
        list->AddItem(title.c_str(), reinterpret_cast<void*>(i));
    }
    UI_BUTTON* ok = nullptr;
    d->AddButton(BUTTON_OK, GUI_TEXT("globals_ok"), 10, 202, 100, 28, 0, &ok);
    // Nothing is selected yet; OnListEvent enables it once a name is.
    ok->SetEnabled(false);
    d->AddButton(BUTTON_CANCEL, GUI_TEXT("globals_cancel"), 115, 202, 100, 28);
    SetAnchorX(0, 3, float(-d->GetWidth() / 2));
    SetAnchorY(0, 3, float(-d->GetHeight() / 2));
    // Must be read before the cursor is shown, or the destructor would always leave it visible.
    m_CursorWasVisible = IsCursorVisible();
    SetCursorVisible(true);
    if (QUAGMOR* game = QUAGMOR::GetInstance()) game->SetPaused(true);
    Log("Info,Quagmor| Developer dialog %s opened.", captionKey);
}

DEBUG_LIST_DIALOG::~DEBUG_LIST_DIALOG() {
    if (QUAGMOR* game = QUAGMOR::GetInstance()) game->SetPaused(false);
    // The cursor as the dialog found it: hidden under the camera's mouse
    // look, shown where the drive leaves the mouse to the player.
    SetCursorVisible(m_CursorWasVisible);
    Log("Info,Quagmor| Developer dialog closed.");
}

std::string DEBUG_LIST_DIALOG::GetSelectedName() {
    UI_LIST_BOX* list = GetDialog()->GetListBox(LIST_NAMES);
    UiListRow* row = list ? list->GetSelectedItem() : nullptr;
    // Without a selected row the index is one past the end, which gives the empty name below.
    const size_t index = row ? reinterpret_cast<size_t>(row->pData) : m_Names.size();
    return index < m_Names.size() ? m_Names[index] : std::string();
}

// Returns false for the OK button, which leaves it to the derived dialog.
bool DEBUG_LIST_DIALOG::OnListEvent(uint32_t event, int controlId) {
    if (event == EVENT_LISTBOX_SELECTION && controlId == LIST_NAMES) {
        GetDialog()->GetButton(BUTTON_OK)->SetEnabled(!GetSelectedName().empty());
        return true;
    }
    if (event == EVENT_BUTTON_CLICKED && controlId == BUTTON_CANCEL) {
        m_CloseRequest = true;
        return true;
    }
    return false;
}

DIALOG_LOAD_LEVEL::DIALOG_LOAD_LEVEL() : DEBUG_LIST_DIALOG("ui_load_level_debug", "levels/") {}

bool DIALOG_LOAD_LEVEL::OnEvent(uint32_t event, int controlId, UI_CONTROL*) {
    if (OnListEvent(event, controlId)) return true;
    if (event != EVENT_BUTTON_CLICKED || controlId != BUTTON_OK) return true;
    const std::string name = GetSelectedName();
    if (name.empty()) return true;
    if (QUAGMOR* game = QUAGMOR::GetInstance()) game->RequestLevel(name);
    m_CloseRequest = true;
    return true;
}

DIALOG_SPAWN_TRUCK::DIALOG_SPAWN_TRUCK() : DEBUG_LIST_DIALOG("ui_spawn_truck_debug", "classes/trucks/") {}

// Keeps only the heading of the view, so the truck stands upright however steeply the camera
// looks. A view of (0.6, -0.8, 0) gives side (0, 0, 1) and forward (1, 0, 0).
pm::Matrix SpawnMatrix(const pm::Vec3& view, const pm::Vec3& position) {
    const pm::Vec3 up(0.0f, 1.0f, 0.0f);
    pm::Vec3 side = pm::Vec3Cross(view, up);
    // Straight down or up there is no side to the view: face +z.
    if (pm::Vec3Length(side) < 1e-4f) side = pm::Vec3Cross(pm::Vec3(0.0f, 0.0f, 1.0f), up);
    side = pm::Vec3Normalize(side);
    const pm::Vec3 forward = pm::Vec3Normalize(pm::Vec3Cross(up, side));
    pm::Matrix m = pm::MatrixIdentity();
    // The rows hold side, up, forward and position; the last column stays as the identity has it.
    m._11 = side.x, m._12 = side.y, m._13 = side.z;
    m._21 = up.x, m._22 = up.y, m._23 = up.z;
    m._31 = forward.x, m._32 = forward.y, m._33 = forward.z;
    m._41 = position.x, m._42 = position.y, m._43 = position.z;
    return m;
}

bool DIALOG_SPAWN_TRUCK::OnEvent(uint32_t event, int controlId, UI_CONTROL*) {
    if (OnListEvent(event, controlId)) return true;
    if (event != EVENT_BUTTON_CLICKED || controlId != BUTTON_OK) return true;
    const std::string name = GetSelectedName();
    QUAGMOR* game = QUAGMOR::GetInstance();
    TERRAIN* terrain = TERRAIN::GetActive();
    if (name.empty() || !game || !terrain || !terrain->partition) return true;
    CAMERA& camera = game->GetCamera();
    const pm::Vec3 eye = camera.GetEye();
    // The view matrix's third column is the camera's direction in the world. At unit length, the
    // distance along it leads straight to the hit point.
    const pm::Vec3 view = pm::Vec3Normalize(pm::Vec3(camera.m_View._13, camera.m_View._23, camera.m_View._33));
    // No length limit: the ray reaches as far as the level does.
    float distance = FLT_MAX;
    // Where the ray meets nothing the dialog stays open, and no number is used up.
    if (!terrain->RayCast(eye, view, distance)) return true;
    char truckName[64];
    std::snprintf(truckName, sizeof(truckName), "Spawned Truck %d", g_SpawnedTrucks++);
    terrain->partition->AddTruck(name, {}, truckName, SpawnMatrix(view, eye + view * distance));
    m_CloseRequest = true;
    return true;
}

// The pointer from new is not kept, as GetInstance finds the dialog again. Asking for one that is
// already open does nothing.
void OpenDebugDialog(DEBUG_DIALOG kind) {
    if (kind == DEBUG_DIALOG::LOAD_LEVEL && !DIALOG_LOAD_LEVEL::GetInstance()) new DIALOG_LOAD_LEVEL;
    if (kind == DEBUG_DIALOG::SPAWN_TRUCK && !DIALOG_SPAWN_TRUCK::GetInstance()) new DIALOG_SPAWN_TRUCK;
}

// Deletes here rather than in OnEvent, where the dialog would be destroyed while its own method
// still runs.
void ServeDebugDialogs() {
    if (DIALOG_LOAD_LEVEL* d = DIALOG_LOAD_LEVEL::GetInstance(); d && d->IsCloseRequested()) delete d;
    if (DIALOG_SPAWN_TRUCK* d = DIALOG_SPAWN_TRUCK::GetInstance(); d && d->IsCloseRequested()) delete d;
}

}  // namespace gravik
