#include "game/test_hooks.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/gravik.h"
#include "engine/localisation.h"
#include "engine/log.h"
#include "engine/strings.h"
#include "game/drive_camera.h"
#include "game/drive_logic.h"
#include "game/game_logic.h"
#include "game/quagmor.h"
#include "game/truck_garage.h"
#include "gui/dialog_game_menu.h"
#include "gui/dialog_settings.h"
#include "gui/drive_gui.h"
#include "gui/ui_controls.h"
#include "platform/gfx/canvas2d.h"
#include "platform/gfx/effect.h"
#include "platform/input/input.h"
#include "render/particles.h"
#include "terrain/level_objects.h"
#include "terrain/partition.h"
#include "terrain/plant_actors.h"
#include "terrain/plants.h"
#include "terrain/terrain.h"
#include "vehicles/drive_cabin_ui.h"
#include "vehicles/model_ui.h"
#include "vehicles/truck.h"

namespace gravik {

namespace {

struct TEST_HOOKS {
    bool started = false;
    bool trace = false;
    unsigned frame = 0;
    std::chrono::steady_clock::time_point traced;  // when the last frame was traced
    double tracedCpu = 0;  ///< (s) the process's CPU time, all threads, when the last frame was traced
    std::string padFile;
    std::streamoff padRead = 0;  // bytes of the file already followed
    std::unique_ptr<pin::VirtualPad> pad;
};

TEST_HOOKS& Hooks() {
    static TEST_HOOKS hooks;
    return hooks;
}

void Start(TEST_HOOKS& h) {
    h.started = true;
    const char* trace = std::getenv("QUAGMOR_TEST_TRACE");
    h.trace = trace && std::string(trace) == "1";
    const char* pad = std::getenv("QUAGMOR_TEST_PAD");
    if (!pad || !*pad) return;
    h.padFile = pad;
    h.pad = std::make_unique<pin::VirtualPad>();
    Log(h.pad->Attached() ? "Info,Quagmor| Test pad plugged in" : "Quagmor| Test pad not available");
}

void Follow(TEST_HOOKS& h, const std::string& line) {
    std::istringstream in(line);
    std::string command, name;
    in >> command;
    if (command == "buttons") {
        unsigned long mask = 0;
        if (in >> std::hex >> mask) {
            h.pad->SetButtons(uint16_t(mask));
            return;
        }
    } else if (command == "axis") {
        static const std::pair<const char*, pin::VirtualPad::Axis> kAxes[] = {
            {"left_x", pin::VirtualPad::Axis::LeftX},       {"left_y", pin::VirtualPad::Axis::LeftY},
            {"right_x", pin::VirtualPad::Axis::RightX},     {"right_y", pin::VirtualPad::Axis::RightY},
            {"left_trigger", pin::VirtualPad::Axis::LeftTrigger},
            {"right_trigger", pin::VirtualPad::Axis::RightTrigger}};
        int value = 0;
        if (in >> name >> value && value >= -32768 && value <= 32767)
            for (const auto& [axisName, axis] : kAxes)
                if (name == axisName) {
                    h.pad->SetAxis(axis, int16_t(value));
                    return;
                }
    }
    Log("Quagmor| Test pad: cant follow '%s'", line.c_str());
}

// Only whole lines: the test may be writing the next one.
void ServePad(TEST_HOOKS& h) {
    if (!h.pad || !h.pad->Attached()) return;
    std::ifstream file(h.padFile, std::ios::binary);
    if (!file) return;
    file.seekg(h.padRead);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    size_t begin = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', begin)) {
        const std::string line = text.substr(begin, end - begin);
        if (!line.empty()) Follow(h, line);
        begin = end + 1;
    }
    h.padRead += std::streamoff(begin);
}

// Where on screen (-1 to 1 across and up) a pixel of a cabin panel's face
// shows: the face is width x height metres centred on the panel's root and
// pixelsWide x pixelsHigh pixels.
pm::Vec2 PanelPixelOnScreen(const MODEL& panel, const CAMERA& camera, float width, float height, float pixelsWide,
                            float pixelsHigh, float px, float py) {
    const float u = (px + 0.5f) / pixelsWide, v = (py + 0.5f) / pixelsHigh;
    const pm::Vec3 local{(u - 0.5f) * width, (0.5f - v) * height, 0.0f};
    const pm::Vec3 world = pm::Vec3TransformCoord(local, panel.GetRootWorldMatrix());
    const pm::Vec3 screen = pm::Vec3TransformCoord(world, camera.GetViewProjection());
    return {screen.x, screen.y};
}

// Where on screen the time control shows its clock's pivot and the points
// 55 pixels of its face above and right of it (towards 12 and 3 o'clock).
bool ClockOnScreen(const DRIVE_LOGIC& drive, const CAMERA& camera, pm::Vec2 (&points)[3]) {
    const MODEL* panel = drive.GetCabinUI() ? drive.GetCabinUI()->GetTimeControl() : nullptr;
    if (!panel || !panel->m_Scene) return false;
    constexpr float kReach = 55, kFace = float(MODEL_TIME_CONTROL::kSize);
    const pm::Vec2 at[3] = {{CLOCK_CENTRE_X, CLOCK_CENTRE_Y},
                            {CLOCK_CENTRE_X, CLOCK_CENTRE_Y - kReach},
                            {CLOCK_CENTRE_X + kReach, CLOCK_CENTRE_Y}};
    for (int i = 0; i < 3; ++i)
        points[i] = PanelPixelOnScreen(*panel, camera, TIME_FACE_SIZE, TIME_FACE_SIZE, kFace, kFace, at[i].x, at[i].y);
    return true;
}

// Where on screen (-1 to 1 across and up) the status display draws the two
// trucks' names: the left and right ends of each along its middle, first then
// second; false while it shows none.
bool TruckNamesOnScreen(const DRIVE_LOGIC& drive, const CAMERA& camera, pm::Vec2 (&ends)[2][2]) {
    const MODEL_TRUCK_STATUS* panel = drive.GetCabinUI() ? drive.GetCabinUI()->GetStatusDisplay() : nullptr;
    pg::Rect names[2];
    if (!panel || !panel->m_Scene || !panel->TruckNameRects(names)) return false;
    for (int i = 0; i < 2; ++i) {
        const float middle = float(names[i].top + names[i].bottom) / 2 - 0.5f;
        ends[i][0] = PanelPixelOnScreen(*panel, camera, STATUS_FACE_WIDTH, STATUS_FACE_HEIGHT, 256, 128,
                                        float(names[i].left), middle);
        ends[i][1] = PanelPixelOnScreen(*panel, camera, STATUS_FACE_WIDTH, STATUS_FACE_HEIGHT, 256, 128,
                                        float(names[i].right - 1), middle);
    }
    return true;
}

// Where on screen (-1 to 1 across and up) a point of a garage panel's
// texture shows, in pixels of the garage texture; false off the panel or behind the eye.
bool GaragePointOnScreen(const GARAGE_PANEL& panel, const CAMERA& camera, float px, float py, float& x, float& y) {
    const float u = px / float(TRUCK_GARAGE::kTextureWidth), v = py / float(TRUCK_GARAGE::kTextureHeight);
    for (size_t t = 0; t + 2 < panel.m_Vertices.size() && t / 3 < panel.m_TriangleCount; t += 3) {
        const GARAGE_VERTEX &a = panel.m_Vertices[t], &b = panel.m_Vertices[t + 1], &c = panel.m_Vertices[t + 2];
        // The point's barycentric weights in the triangle's texture coordinates.
        const float d = (b.u - a.u) * (c.v - a.v) - (c.u - a.u) * (b.v - a.v);
        if (d == 0) continue;
        const float w1 = ((u - a.u) * (c.v - a.v) - (c.u - a.u) * (v - a.v)) / d;
        const float w2 = ((b.u - a.u) * (v - a.v) - (u - a.u) * (b.v - a.v)) / d;
        if (w1 < 0 || w2 < 0 || w1 + w2 > 1) continue;
        const pm::Vec3 world{a.x + w1 * (b.x - a.x) + w2 * (c.x - a.x), a.y + w1 * (b.y - a.y) + w2 * (c.y - a.y),
                             a.z + w1 * (b.z - a.z) + w2 * (c.z - a.z)};
        const pm::Vec4 clip = pm::Vec4Transform(pm::Vec4(world.x, world.y, world.z, 1), camera.GetViewProjection());
        if (clip.w <= 0) return false;
        x = clip.x / clip.w;
        y = clip.y / clip.w;
        return true;
    }
    return false;
}

// While the garage is open: where each addon row of its list and the install
// and uninstall labels show on screen, with their texts.
void TraceGarage(unsigned frame, const TRUCK_GARAGE& garage, const CAMERA& camera) {
    const GARAGE_PANEL& listPanel = garage.Panel(GARAGE_PANEL_LIST);
    UI_LIST_BOX* list = garage.GetAddonList() ? garage.GetAddonList()->GetList() : nullptr;
    if (!list || !listPanel.IsShown()) return;
    const RECT text = list->GetTextRect();
    const int height = list->GetTextHeight(), first = list->GetScrollBar().GetTrackPos();
    float x = 0, y = 0;
    for (int i = first; i < list->GetSize() && height > 0; ++i) {
        const float row = float(text.top) + (float(i - first) + 0.5f) * float(height);
        if (row >= float(text.bottom)) break;
        const UiListRow* item = list->GetItem(i);
        // At the row's first letters: a short title ends well before the row's middle.
        if (!item || !GaragePointOnScreen(listPanel, camera, float(text.left + 32), row, x, y)) continue;
        const std::string second = WCharToString(item->strSecondText);
        LogTrace("Info,Quagmor| Test garage %u: row %d (%.4f; %.4f) %s %s", frame, i, x, y,
            second.empty() ? "-" : second.c_str(), WCharToString(item->strText).c_str());
    }
    for (const auto& [index, name] : {std::pair{GARAGE_PANEL_INSTALL, "install"}, {GARAGE_PANEL_UNINSTALL, "uninstall"}}) {
        const GARAGE_PANEL& label = garage.Panel(index);
        if (!label.IsShown() || label.m_Text.empty()) continue;
        const RECT& r = label.m_TextRect;
        // The middle of the text's first line, where a player reads and clicks it.
        float wordX = float(r.left + r.right) / 2;
        if (label.m_Font) {
            const std::wstring text = StringToWString(label.m_Text);
            const std::vector<pg::TextLine> lines =
                pg::LayoutText(*label.m_Font, text, pg::Rect{r.left, r.top, r.right, r.bottom}, label.m_TextFormat);
            if (!lines.empty()) wordX = float(lines.front().x) + float(lines.front().width) / 2;
        }
        if (!GaragePointOnScreen(label, camera, wordX, float(r.top) + 12, x, y)) continue;
        std::string shown = label.m_Text;
        std::replace(shown.begin(), shown.end(), '\n', ' ');
        LogTrace("Info,Quagmor| Test garage %u: %s (%.4f; %.4f) %s", frame, name, x, y, shown.c_str());
    }
    for (const auto& [index, name] : {std::pair{GARAGE_PANEL_NEXT_TRUCK, "next"}, {GARAGE_PANEL_PREVIOUS_TRUCK, "previous"}}) {
        const GARAGE_PANEL& label = garage.Panel(index);
        const RECT& r = label.m_TextRect;
        if (!label.IsShown() || label.m_Text.empty() ||
            !GaragePointOnScreen(label, camera, float(r.left + r.right) / 2, float(r.top + r.bottom) / 2, x, y))
            continue;
        LogTrace("Info,Quagmor| Test garage %u: %s (%.4f; %.4f) %s", frame, name, x, y, label.m_Text.c_str());
    }
}

// While the settings page shows: what its resolution box reads.
void TraceSettings(unsigned frame) {
    DIALOG_SETTINGS* page = DIALOG_SETTINGS::GetInstance();
    UI_COMBO_BOX* box = page && !page->m_Hidden ? page->GetDialog()->GetComboBox(DIALOG_SETTINGS::COMBO_RESOLUTION)
                                                : nullptr;
    if (!box) return;
    const UiComboRow* row = box->GetSelectedItem();
    LogTrace("Info,Quagmor| Test settings %u: resolution %s", frame,
        row && row->strText.GetText() ? WCharToString(row->strText.GetText()).c_str() : "-");
}

// The screen box (-1 to 1 across and up) round points in the world; false when one lies behind the eye.
bool ScreenBox(const std::vector<pm::Vec3>& points, const CAMERA& camera, float (&box)[4]) {
    box[0] = box[1] = FLT_MAX;
    box[2] = box[3] = -FLT_MAX;
    for (const pm::Vec3& p : points) {
        const pm::Vec4 clip = pm::Vec4Transform(pm::Vec4(p.x, p.y, p.z, 1), camera.GetViewProjection());
        if (clip.w <= 0) return false;
        box[0] = std::min(box[0], clip.x / clip.w);
        box[1] = std::min(box[1], clip.y / clip.w);
        box[2] = std::max(box[2], clip.x / clip.w);
        box[3] = std::max(box[3], clip.y / clip.w);
    }
    return !points.empty();
}

// While the garage is open: the screen boxes of its action labels' boards,
// of its truck arrows, and of every cabin panel still in the view ("Info,Quagmor|
// Test garage box <frame>: <install|uninstall|next|previous|cabin> (left; bottom; right; top)").
void TraceGarageBoxes(unsigned frame, const DRIVE_LOGIC& drive, const TRUCK_GARAGE& garage, const CAMERA& camera) {
    float box[4];
    auto log = [&](const char* name) {
        LogTrace("Info,Quagmor| Test garage box %u: %s (%.4f; %.4f; %.4f; %.4f)", frame, name, box[0], box[1], box[2], box[3]);
    };
    for (const auto& [index, name] : {std::pair{GARAGE_PANEL_INSTALL, "install"}, {GARAGE_PANEL_UNINSTALL, "uninstall"},
                                      {GARAGE_PANEL_NEXT_TRUCK, "next"}, {GARAGE_PANEL_PREVIOUS_TRUCK, "previous"}}) {
        const GARAGE_PANEL& panel = garage.Panel(index);
        if (!panel.IsShown() || panel.m_Text.empty()) continue;
        // The labels' boards are their first two triangles; an arrow is all of it.
        const bool board = index == GARAGE_PANEL_INSTALL || index == GARAGE_PANEL_UNINSTALL;
        const size_t count = board ? std::min<size_t>(6, panel.m_Vertices.size()) : panel.m_Vertices.size();
        std::vector<pm::Vec3> points;
        for (size_t i = 0; i < count; ++i) points.push_back({panel.m_Vertices[i].x, panel.m_Vertices[i].y, panel.m_Vertices[i].z});
        if (ScreenBox(points, camera, box)) log(name);
    }
    const DRIVE_CABIN_UI* cabin = drive.GetCabinUI();
    if (!cabin) return;
    const struct {
        const MODEL* panel;
        float width, height;
    } panels[2] = {{cabin->GetStatusDisplay(), STATUS_FACE_WIDTH, STATUS_FACE_HEIGHT},
                   {cabin->GetTimeControl(), TIME_FACE_SIZE, TIME_FACE_SIZE}};
    for (const auto& p : panels) {
        if (!p.panel || !p.panel->m_Scene) continue;
        std::vector<pm::Vec3> corners;
        for (const float u : {-0.5f, 0.5f})
            for (const float v : {-0.5f, 0.5f})
                corners.push_back(pm::Vec3TransformCoord({u * p.width, v * p.height, 0}, p.panel->GetRootWorldMatrix()));
        if (ScreenBox(corners, camera, box)) log("cabin");
    }
}

// The level's locators, once: where a test may put a truck, with the ground's height there.
void TraceLocators(TERRAIN& terrain) {
    std::vector<GLOBAL_LOCATOR_DATA*> locators;
    terrain.partition->CollectLocators(locators);
    for (const GLOBAL_LOCATOR_DATA* l : locators) {
        if (l->v.size() < 2) continue;
        const pm::Vec2 way = pm::Vec2Normalize(l->v[1] - l->v[0]);
        const pm::Vec3 at{l->v[0].x, 0, l->v[0].y};
        LogTrace("Info,Quagmor| Test locator %s (%.3f; %.3f; %.3f) facing (%.4f; %.4f)", l->szId.c_str(), at.x,
            GetTerrainHeight(at, terrain.qmg.blocks), at.z, way.x, way.y);
    }
}

void Trace(TEST_HOOKS& h) {
    QUAGMOR* game = QUAGMOR::GetInstance();
    DRIVE_LOGIC* drive = DRIVE_LOGIC::GetInstance();
    GAME_LOGIC* logic = GAME_LOGIC::GetInstance();
    TERRAIN* terrain = logic ? logic->GetTerrain() : nullptr;
    TRUCK* truck = drive ? drive->GetActiveTruck() : nullptr;
    if (!game || !truck || !terrain) return;
    pm::Matrix world;
    truck->GetWorldMatrix(&world, true);
    const pm::Vec3 at{world._41, world._42, world._43};
    const pm::Vec3 eye = game->GetCamera().GetEye();
    pm::Vec3 hitched{0, 0, 0};
    if (truck->m_Trailer) {
        pm::Matrix trailer;
        truck->m_Trailer->GetWorldMatrix(&trailer, true);
        hitched = {trailer._41, trailer._42, trailer._43};
    }
    if (h.frame == 0) TraceLocators(*terrain);
    if (const TRUCK_GARAGE* garage = drive->GetGarage()) {
        TraceGarage(h.frame, *garage, game->GetCamera());
        TraceGarageBoxes(h.frame, *drive, *garage, game->GetCamera());
    }
    TraceSettings(h.frame);
    pm::Vec2 names[2][2] = {};
    const bool switchShown = TruckNamesOnScreen(*drive, game->GetCamera(), names);
    // The middle of the second truck's name: a click there switches to it.
    const float switchX = (names[1][0].x + names[1][1].x) / 2, switchY = (names[1][0].y + names[1][1].y) / 2;
    if (switchShown)
        LogTrace("Info,Quagmor| Test names %u: first (%.4f; %.4f) (%.4f; %.4f) second (%.4f; %.4f) (%.4f; %.4f)", h.frame,
            names[0][0].x, names[0][0].y, names[0][1].x, names[0][1].y, names[1][0].x, names[1][0].y, names[1][1].x,
            names[1][1].y);
    // The part of the day the time control's face shows, through the link it reads.
    const CABIN_UI_LINKS* links = drive->GetCabinUI() ? &drive->GetCabinUI()->m_Links : nullptr;
    const char* dayKey = links && links->m_DayTimeTextKey ? links->m_DayTimeTextKey() : nullptr;
    const std::string dayText = dayKey ? WCharToString(GetString(dayKey)) : "-";
    const float hour = links && links->m_GetHour ? links->m_GetHour() : -1.0f;
    pm::Vec2 dial[3] = {};
    const bool dialShown = ClockOnScreen(*drive, game->GetCamera(), dial);
    const MODEL_TIME_CONTROL* clock = drive->GetCabinUI() ? drive->GetCabinUI()->GetTimeControl() : nullptr;
    const DRIVE_GUI* driveGui = drive->GetDriveGui();
    const std::string notice = driveGui && !driveGui->GetNotice().empty() ? WCharToString(driveGui->GetNotice().c_str()) : "-";
    // The wall seconds since the last traced frame: how long the player waited for this one.
    const auto now = std::chrono::steady_clock::now();
    const double wall = h.frame ? std::chrono::duration<double>(now - h.traced).count() : 0.0;
    h.traced = now;
    // What the frame cost the machine, every thread of the driver's included:
    // on a shared machine the wall time says more of the neighbours.
    timespec cpuNow{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuNow);
    const double cpuSeconds = double(cpuNow.tv_sec) + double(cpuNow.tv_nsec) * 1e-9;
    const double cpu = h.frame ? cpuSeconds - h.tracedCpu : 0.0;
    h.tracedCpu = cpuSeconds;
    // Plants bent by a truck now: actors of their brand's table.
    uint32_t bent = 0;
    for (const auto& brand : terrain->qmg.plantBrands)
        if (brand && brand->actorTable)
            for (const PLANT_ACTOR_ENTRY& e : brand->actorTable->entries) bent += e.actor != nullptr;
    // The trucks the level holds, trailers and parked ones too: a doubled one shows here.
    long trucks = 0;
    if (terrain->partition)
        trucks = std::count_if(terrain->partition->objects.begin(), terrain->partition->objects.end(),
                               [](const GLOBAL_OBJECT_BASE* o) { return o->nType == GLOBAL_OBJECT_TRUCK; });
    // The trucks towing a trailer, driven or parked: a coupling lost shows here.
    const long couplings = std::count_if(TRUCK::GetTrucks().begin(), TRUCK::GetTrucks().end(),
                                         [](const TRUCK* t) { return t->m_Trailer != nullptr; });
    LogTrace("Info,Quagmor| Test trace %u: truck (%.3f; %.3f; %.3f) forward (%.3f; %.3f; %.3f) ground %.3f "
        "eye (%.3f; %.3f; %.3f) ground %.3f menu %d name %s trailer %d (%.3f; %.3f; %.3f) switch %d (%.4f; %.4f) "
        "setups %u links %u wall %.3f cpu %.3f bent %u hour %.4f dial %d (%.4f; %.4f) (%.4f; %.4f) (%.4f; %.4f) "
        "trucks %ld couplings %ld lit %d notice %s clock %s",
        h.frame++, at.x, at.y, at.z, world._11, world._12, world._13, GetTerrainHeight(at, terrain->qmg.blocks), eye.x,
        eye.y, eye.z, GetTerrainHeight(eye, terrain->qmg.blocks), DIALOG_GAME_MENU::GetInstance() ? 1 : 0,
        drive->GetActiveTruckName().c_str(), truck->m_Trailer ? 1 : 0, hitched.x, hitched.y, hitched.z,
        switchShown ? 1 : 0, switchX, switchY, GetDevice() ? GetDevice()->DemandSetupCount() : 0u, pg::DemandLinkCount(),
        wall, cpu, bent, hour, dialShown ? 1 : 0, dial[0].x, dial[0].y, dial[1].x, dial[1].y, dial[2].x, dial[2].y,
        trucks, couplings, clock ? clock->LitDayLengthButton() : -1, notice.c_str(), dayText.c_str());
}

// The particles alive in each class that has emitters, as the last frame
// left them, and where on screen (-1 to 1 across and up) the box round their
// spawn points in front of the camera lies: the effects a player sees, counted.
void TraceParticles(const TEST_HOOKS& h) {
    const PARTICLE_SYSTEM* particles = PARTICLE_SYSTEM::GetInstance();
    QUAGMOR* game = QUAGMOR::GetInstance();
    if (!particles || !game || !DRIVE_LOGIC::GetInstance() || !DRIVE_LOGIC::GetInstance()->GetActiveTruck()) return;
    struct CLASS_LIVE {
        std::string name;
        uint32_t live = 0;
        float box[4] = {1, 1, -1, -1};  // left, bottom, right, top
    };
    std::vector<CLASS_LIVE> classes;
    const pm::Matrix& viewProjection = game->GetCamera().GetViewProjection();
    for (const PARTICLE_EMITTER* e : particles->m_Emitters) {
        if (!e->m_Class) continue;
        auto it = std::find_if(classes.begin(), classes.end(), [&](const auto& c) { return c.name == e->m_Class->m_Name; });
        if (it == classes.end()) it = classes.insert(classes.end(), CLASS_LIVE{e->m_Class->m_Name});
        it->live += e->m_Live;
        for (uint32_t i = 0; i < e->m_Live; ++i) {
            const float* p = e->m_Particles[e->RingIndex(i)].position;
            const pm::Vec4 clip = pm::Vec4Transform(pm::Vec4(p[0], p[1], p[2], 1), viewProjection);
            if (clip.w <= 0.1f) continue;
            const float x = std::clamp(clip.x / clip.w, -1.0f, 1.0f), y = std::clamp(clip.y / clip.w, -1.0f, 1.0f);
            it->box[0] = std::min(it->box[0], x);
            it->box[1] = std::min(it->box[1], y);
            it->box[2] = std::max(it->box[2], x);
            it->box[3] = std::max(it->box[3], y);
        }
    }
    std::string text;
    char part[160];
    for (const CLASS_LIVE& c : classes) {
        std::snprintf(part, sizeof(part), " %s %u (%.3f; %.3f; %.3f; %.3f)", c.name.c_str(), c.live, c.box[0], c.box[1],
                      c.box[2], c.box[3]);
        text += part;
    }
    LogTrace("Info,Quagmor| Test particles %u:%s", h.frame, text.c_str());
}

}  // namespace

void ServeTestHooks() {
    TEST_HOOKS& h = Hooks();
    if (!h.started) Start(h);
    ServePad(h);
    if (h.trace) {
        TraceParticles(h);
        Trace(h);
    }
}

// The next serve starts over: the environment read again, the pad file from its start.
void StopTestHooks() { Hooks() = TEST_HOOKS{}; }

}  // namespace gravik
