#include "game/drive_logic.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "engine/localisation.h"
#include "engine/log.h"
#include "engine/safe_format.h"
#include "game/drive_camera.h"
#include "game/game_logic.h"
#include "game/intro_screen.h"
#include "game/truck_catalogue.h"
#include "game/truck_garage.h"
#include "gui/drive_gui.h"
#include "gui/gui_system.h"
#include "vehicles/drive_cabin_ui.h"
#include "engine/window_helpers.h"
#include "physics/physics_model.h"
#include "game/quagmor.h"
#include "input/input_manager.h"
#include "platform/app/app.h"
#include "platform/vfs/vfs.h"
#include "render/renderer.h"
#include "terrain/terrain.h"
#include "vehicles/truck.h"
#include "vehicles/truck_addon.h"
#include "vehicles/truck_template.h"

namespace gravik {

namespace {

constexpr float kFocusAhead = 1.5f;     // along the truck's forward axis
constexpr float kAreaMargin = 6.0f;     // around the focus or the trucks
constexpr float kLocatorClear = 4.0f;   // a truck record nearer than this occupies a start locator
constexpr float kLocatorSearch = 2.0f;  // half size of the cells searched around a locator
constexpr float kLinkSlack = 0.25f;     // (m) a saved link's pivots apart, or off its classes' hitch and eye

pm::Vec3 Translation(const pm::Matrix& m) { return {m._41, m._42, m._43}; }

bool IsLocatorFree(TERRAIN_PARTITION& partition, const float position[2]) {
    const float lo[2] = {position[0] - kLocatorSearch, position[1] - kLocatorSearch};
    const float hi[2] = {position[0] + kLocatorSearch, position[1] + kLocatorSearch};
    std::vector<GLOBAL_TRUCK_DATA*> trucks;
    partition.CollectObjectsInBox(lo, hi, trucks);
    for (const GLOBAL_TRUCK_DATA* t : trucks) {
        const float dx = t->tmStored._41 - position[0], dz = t->tmStored._43 - position[1];
        if (dx * dx + dz * dz < kLocatorClear * kLocatorClear) return false;
    }
    return true;
}

// Until the drive camera is part of the game the main camera is put once
// behind and above each truck that becomes the driven one.
void LookAtDrivenTruck(const TRUCK* truck) {
    QUAGMOR* game = QUAGMOR::GetInstance();
    if (!game || !truck) return;
    pm::Matrix world;
    truck->GetWorldMatrix(&world, true);
    const pm::Vec3 at = Translation(world);
    pm::Vec3 forward{world._11, 0, world._13};
    if (pm::Vec3Dot(forward, forward) < 1e-6f) forward = {1, 0, 0};
    forward = pm::Vec3Normalize(forward);
    const pm::Vec3 eye = at - forward * 11.0f + pm::Vec3(0, 4.5f, 0);
    game->GetCamera().LookAt(eye, at + pm::Vec3(0, 1, 0), pm::Vec3(0, 1, 0));
}

// A trailer coupled to a truck already: no second tractor takes it.
bool IsTowed(const GLOBAL_TRUCK_DATA* record) { return record->truck && record->truck->m_Tractor; }

// The level's record that the saved link couples: the one it names, of its
// class. A link saved without a name, or naming none of the level's trailers
// of its class, is the record of its class nearest to where it stands
// coupled. Never the tractor, a player's truck nor a trailer another truck
// tows. Null with taken set when the named one is towed by another truck.
GLOBAL_TRUCK_DATA* FindLinkedTrailer(TERRAIN_PARTITION& partition, const TRAILER_LINK& link, const pm::Matrix& hitched,
                                     const std::string& tractor, bool& taken) {
    taken = false;
    auto fits = [&](const GLOBAL_TRUCK_DATA* record) {
        return record->szTemplate == link.m_Template && record->szName != tractor && record->szName != "first" &&
               record->szName != "second";
    };
    if (!link.m_Name.empty()) {
        GLOBAL_TRUCK_DATA* named = partition.FindTruck(link.m_Name);
        if (named && fits(named)) {
            taken = IsTowed(named);
            return taken ? nullptr : named;
        }
        Log("Quagmor| Saved trailer '%s' of truck '%s' is no trailer of class '%s' on the level, coupling the nearest "
            "of that class",
            link.m_Name.c_str(), tractor.c_str(), link.m_Template.c_str());
    }
    GLOBAL_TRUCK_DATA* nearest = nullptr;
    float best = FLT_MAX;
    for (GLOBAL_OBJECT_BASE* object : partition.objects) {
        if (object->nType != GLOBAL_OBJECT_TRUCK) continue;
        auto* record = static_cast<GLOBAL_TRUCK_DATA*>(object);
        const pm::Vec3 d = Translation(record->tmStored) - Translation(hitched);
        if (fits(record) && !IsTowed(record) && pm::Vec3Dot(d, d) < best) {
            best = pm::Vec3Dot(d, d);
            nearest = record;
        }
    }
    return nearest;
}

// What is wrong with a saved link's coupling, empty when nothing: its pivots
// apart where the trailer stands, or off the hitch and eye its classes have
// (when known), as a file edited or saved by a game that broke it may hold.
std::string SavedLinkFault(const TRAILER_LINK& link, const TRAILER_COUPLING_CANDIDATE* classes) {
    // In the tractor's space, where the link places the trailer.
    const float apart =
        pm::Vec3Length(pm::Vec3TransformCoord(link.m_PivotTrailer, link.m_Matrix) - link.m_PivotTractor);
    if (!(apart <= kLinkSlack)) {
        char text[64];
        std::snprintf(text, sizeof(text), "pivots %.2f m apart where it stands", double(apart));
        return text;
    }
    if (classes && !(pm::Vec3Length(link.m_PivotTractor - classes->tractorPivot) <= kLinkSlack &&
                     pm::Vec3Length(link.m_PivotTrailer - classes->trailerPivot) <= kLinkSlack))
        return "pivots off the hitch and eye of their classes";
    return std::string();
}

}  // namespace

bool FindTruckStartPosition(pm::Matrix& out, TERRAIN* terrain, const char* locatorName) {
    out = pm::MatrixIdentity();
    if (!terrain || !terrain->partition) return false;
    TERRAIN_PARTITION& partition = *terrain->partition;
    std::vector<GLOBAL_LOCATOR_DATA*> locators;
    partition.CollectLocators(locators);
    const GLOBAL_LOCATOR_DATA* taken = nullptr;
    float direction[2] = {0, 1}, position[2] = {0, 0};
    for (const GLOBAL_LOCATOR_DATA* l : locators) {
        if (locatorName) {
            if (l->szId != locatorName) continue;
        } else {
            if (l->szId != "start_first" && l->szId != "start_second") continue;
            l->GetDirection(direction, position);
            if (!IsLocatorFree(partition, position)) continue;
        }
        taken = l;
        break;
    }
    if (!taken) {
        Log("Info,Quagmor| Could not find start pos for truck");
        return false;
    }
    taken->GetDirection(direction, position);
    const float point[3] = {position[0], 0, position[1]};
    float height = 0, n[3] = {0, 1, 0};
    GetTerrainHeightAndNormal(point, terrain->qmg.blocks, height, n);
    const pm::Vec3 f = pm::Vec3Cross(pm::Vec3(direction[0], 0, direction[1]), pm::Vec3(n[0], n[1], n[2]));
    out = pm::MatrixTranspose(pm::MatrixLookAtLH(pm::Vec3(0, 0, 0), f, pm::Vec3(0, 1, 0)));
    out._41 = position[0];
    out._42 = height;
    out._43 = position[1];
    return true;
}

bool IsTrailerClass(const std::string& className, std::string* why) {
    auto refuse = [&](const char* reason) {
        if (why) *why = reason;
        return false;
    };
    // Asked first, so that a class never made costs no loader's lines.
    if (className.empty() || !vfs::Exists(("classes/trucks/" + className + ".xml").c_str())) return refuse("unknown");
    const TRUCK_TEMPLATE* truckClass = TRUCK_TEMPLATE::Find(className.c_str());
    if (!truckClass) return refuse("unreadable");
    if (!truckClass->IsTrailer()) return refuse("no trailer");
    return true;
}

DRIVE_LOGIC::DRIVE_LOGIC(bool usingSecondTruck, bool secondTruckAvailable)
    : m_SecondTruckAvailable(secondTruckAvailable), m_UsingSecondTruck(usingSecondTruck) {
    m_CabinUI = std::make_unique<DRIVE_CABIN_UI>();
    LinkCabin();
    m_DriveGui = std::make_unique<DRIVE_GUI>();
    TRUCK_CATALOGUE::Load();
    papp::GetCursorPos(m_LastCursor[0], m_LastCursor[1]);
}

DRIVE_LOGIC::~DRIVE_LOGIC() {
    m_Garage.reset();
    m_CabinUI->SetTruck(nullptr);
    m_CabinUI.reset();
    m_Camera.reset();
    m_DriveGui.reset();
    TRUCK_CATALOGUE::Clear();
    m_Candidates.clear();
    if (m_CursorHidden) SetCursorVisible(true);
}

float DRIVE_LOGIC::GetStartLockLeft() const {
    return m_StartCountdownDone ? 0.0f : std::max(0.0f, kStartLockSeconds - m_ActivationTimer);
}

int DRIVE_LOGIC::GetPedalLock() const { return m_CabinUI->m_PedalLock; }
int DRIVE_LOGIC::GetHandbrakeLock() const { return m_CabinUI->m_HandbrakeLock; }

void DRIVE_LOGIC::LinkCabin() {
    CABIN_UI_LINKS& links = m_CabinUI->m_Links;
    links.m_TruckChoice = [this] { return m_SecondTruckAvailable; };
    links.m_SecondTruckInUse = [this] { return m_UsingSecondTruck; };
    links.m_TruckName = [](bool second) {
        TERRAIN* terrain = TERRAIN::GetActive();
        const GLOBAL_TRUCK_DATA* record =
            terrain && terrain->partition ? terrain->partition->FindTruck(second ? "second" : "first") : nullptr;
        return TRUCK_CATALOGUE::GetTruckTitle(record ? record->szTemplate : second ? "hauler" : "scout");
    };
    links.m_SwitchTruck = [this](bool second) { SwitchTruck(TERRAIN::GetActive(), second); };
    links.m_IsHelpOpen = [] { return IsIntroOrHelpShown() && !IsIntroShown(); };
    links.m_OpenHelp = [] { OpenHelpScreen(); };
    links.m_CloseHelp = [] { CloseIntroScreen(true); };
    links.m_FindStartPosition = [](pm::Matrix* out) {
        return FindTruckStartPosition(*out, TERRAIN::GetActive(), nullptr);
    };
    links.m_MousePickRay = [](pm::Vec3* origin, pm::Vec3* direction) {
        int x = 0, y = 0;
        papp::GetCursorPos(x, y);
        GetMousePickRay(*origin, *direction, pm::Vec2(float(x), float(y)));
        return true;
    };
    // The time control sets the game logic's day clock.
    links.m_GetHour = [] {
        GAME_LOGIC* logic = GAME_LOGIC::GetInstance();
        return logic ? logic->m_DayTime : GAME_LOGIC::kStartDayTime;
    };
    links.m_SetHour = [](float hour) {
        if (GAME_LOGIC* logic = GAME_LOGIC::GetInstance()) logic->m_DayTime = hour;
    };
    links.m_GetDayLength = [] {
        GAME_LOGIC* logic = GAME_LOGIC::GetInstance();
        return logic ? logic->m_DayDuration : GAME_LOGIC::kStartDayDuration;
    };
    links.m_SetDayLength = [](float seconds) {
        if (GAME_LOGIC* logic = GAME_LOGIC::GetInstance()) logic->m_DayDuration = seconds;
    };
    links.m_IsGamePaused = [] {
        QUAGMOR* game = QUAGMOR::GetInstance();
        return game && game->IsPaused();
    };
    links.m_DayTimeTextKey = []() -> const char* {
        GAME_LOGIC* logic = GAME_LOGIC::GetInstance();
        return logic ? logic->GetDayTimeTextKey() : nullptr;
    };
}

void DRIVE_LOGIC::LowerLocks() {
    m_CabinUI->m_PedalLock = std::max(0, m_CabinUI->m_PedalLock - 1);
    m_CabinUI->m_HandbrakeLock = std::max(0, m_CabinUI->m_HandbrakeLock - 1);
}

const std::string& DRIVE_LOGIC::GetTrailerRecordName(const std::string& tractor) const {
    static const std::string kNone;
    auto it = m_Trailers.find(tractor);
    return it == m_Trailers.end() ? kNone : it->second;
}

void DRIVE_LOGIC::UncoupleTrailer(TERRAIN* terrain, const std::string& tractor) {
    auto it = m_Trailers.find(tractor);
    if (it == m_Trailers.end()) return;
    const std::string trailerName = it->second;
    m_Trailers.erase(it);
    if (!terrain || !terrain->partition) return;
    GLOBAL_TRUCK_DATA* tractorRecord = terrain->partition->FindTruck(tractor);
    TRUCK* truck = tractor == m_ActiveTruckName ? m_ActiveTruck : tractorRecord ? tractorRecord->truck : nullptr;
    if (truck && truck->m_Trailer) {
        truck->m_Trailer->SetPositionFixed(true);
        truck->DetachTrailer();
    }
    if (GLOBAL_TRUCK_DATA* record = terrain->partition->FindTruck(trailerName)) record->Release(*terrain->partition);
}

void DRIVE_LOGIC::SetActiveTruck(TERRAIN* terrain, TRUCK* truck, const char* name) {
    if (truck == m_ActiveTruck) return;
    // The garage's preview rides on the old truck, which may be about to go.
    if (m_Garage) m_Garage->ForgetTruck();
    // A trailer the player coupled stays coupled to the truck left: it stands
    // with it, held where it is, until that truck is driven again.
    if (TRUCK* old = m_ActiveTruck) {
        m_Camera.reset();
        TRUCK::SetActiveOnChain(old, false);
        for (TRUCK* t = old; t; t = t->m_Trailer) {
            t->m_Flags &= ~TRUCK::TRUCK_HEADLIGHT_SWITCH;
            t->SetPositionFixed(true);
        }
        old->m_Chassis->SetFlags(1, false);
        old->m_SteeringInput = 0;
        old->m_Pedal = 0;
        old->m_ThirdInput = 0;
        old->m_Handbrake = old->m_DiffLock = old->m_AllWheelDrive = false;
        old->m_GearboxMode = VEHICLE_CONSTRAINT::GEARBOX_AUTO;
    }
    m_ActiveTruck = truck;
    // The candidates were the old truck's neighbours, and one was its own record.
    m_Candidates.clear();
    if (truck) {
        m_Camera = std::make_unique<DRIVE_CAMERA>(truck);
        TRUCK::SetActiveOnChain(truck, true);
        truck->m_Chassis->SetFlags(1, true);
        for (TRUCK* t = truck; t; t = t->m_Trailer) t->SetPositionFixed(false);
        m_ActivationTimer = 0;
        m_StartCountdownDone = false;
        m_ActiveTruckName = name ? name : "";
        LookAtDrivenTruck(truck);
    } else {
        m_ActiveTruckName.clear();
    }
    if (RENDERER* renderer = RENDERER::GetInstance()) renderer->m_ActiveTruck = truck;
    // Switching the cabin to another truck clears its locks.
    m_CabinUI->SetTruck(truck);
    if (truck) {
        ++m_CabinUI->m_PedalLock;
        ++m_CabinUI->m_HandbrakeLock;
    }
    // A truck made in the garage (another class, or one put back) stands in it as the last did.
    if (m_Garage) HoldForGarage();
}

void DRIVE_LOGIC::DeleteActiveTruck(TERRAIN* terrain) {
    if (m_ActiveTruckName.empty()) return;
    const std::string name = m_ActiveTruckName;
    // Its trailer stays in the level where it stands.
    UncoupleTrailer(terrain, name);
    SetActiveTruck(terrain, nullptr, nullptr);
    if (!terrain || !terrain->partition) return;
    if (GLOBAL_TRUCK_DATA* record = terrain->partition->FindTruck(name)) record->Release(*terrain->partition);
    terrain->partition->RemoveTruck(name);
}

void DRIVE_LOGIC::DeleteTruck(TERRAIN* terrain, const std::string& name) {
    if (name == m_ActiveTruckName) DeleteActiveTruck(terrain);
    UncoupleTrailer(terrain, name);
    if (!terrain || !terrain->partition) return;
    // Each call takes one record out, until none of that name is left.
    while (terrain->partition->RemoveTruck(name)) {
    }
}

bool DRIVE_LOGIC::SwitchTruck(TERRAIN* terrain, bool useSecond) {
    if (useSecond == m_UsingSecondTruck) return false;
    if (!terrain || !terrain->partition) return false;
    const char* target = m_UsingSecondTruck ? "first" : "second";
    GLOBAL_TRUCK_DATA* record = terrain->partition->FindTruck(target);
    if (!record || !record->Acquire(*terrain->partition)) return false;
    if (!record->truck) {
        record->Release(*terrain->partition);
        return false;
    }
    SetActiveTruck(terrain, record->truck, target);
    m_UsingSecondTruck = useSecond;
    return true;
}

bool DRIVE_LOGIC::CoupleSavedTrailer(TERRAIN* terrain, const std::string& name, TRUCK* truck,
                                     const TRAILER_LINK& trailerLink) {
    if (trailerLink.m_Template.empty() || !truck) return false;
    TERRAIN_PARTITION& partition = *terrain->partition;
    // Only a trailer's class is towed: another truck, or a class never made,
    // would stand in the level as a trailer and go into the player's file.
    std::string why;
    if (!IsTrailerClass(trailerLink.m_Template, &why)) {
        Log("Quagmor| Saved trailer of truck '%s' is of class '%s', %s, left out", name.c_str(),
            trailerLink.m_Template.c_str(), why == "no trailer" ? "which is no trailer" : why.c_str());
        return false;
    }
    pm::Matrix world;
    truck->GetWorldMatrix(&world, true);
    const pm::Matrix hitched = pm::MatrixMultiply(trailerLink.m_Matrix, world);
    // The coupled trailer is the level's own where the level has it: it moves
    // behind the truck rather than standing beside a copy of itself.
    bool taken = false;
    GLOBAL_TRUCK_DATA* own = FindLinkedTrailer(partition, trailerLink, hitched, name, taken);
    if (taken) {
        Log("Quagmor| Saved trailer '%s' of truck '%s' is towed by another truck, left out", trailerLink.m_Name.c_str(),
            name.c_str());
        return false;
    }
    std::string trailerName = kLinkedTrailerName;
    GLOBAL_TRUCK_DATA* record = own;
    if (own) {
        partition.MoveTruck(own, hitched);
        trailerName = own->szName;
    } else {
        // A name of its own: each truck's trailer is a record of its own.
        for (int n = 2; partition.FindTruck(trailerName); ++n)
            trailerName = std::string(kLinkedTrailerName) + "_" + std::to_string(n);
        record = partition.AddTruck(trailerLink.m_Template, {}, trailerName, hitched);
        if (!record) return false;
    }
    TRUCK* trailer = partition.ActivateTruck(trailerName);
    const bool acquired = trailer != nullptr;
    // A link whose pivots do not meet would throw the truck over as the
    // coupling pulls them together: the two are coupled as the trailer key
    // couples them, the trailer moved behind the truck with its eye on the hitch.
    TRAILER_LINK link = trailerLink;
    TRAILER_COUPLING_CANDIDATE classes;
    const bool known = trailer && m_CouplingCheck && m_CouplingCheck(truck, trailer, classes);
    const std::string fault = trailer ? SavedLinkFault(link, known ? &classes : nullptr) : std::string();
    if (!fault.empty()) {
        if (known) {
            link.m_TractorFrame = classes.tractorFrame;
            link.m_PivotTractor = classes.tractorPivot;
            link.m_TrailerFrame = classes.trailerFrame;
            link.m_PivotTrailer = classes.trailerPivot;
        }
        const pm::Vec3 shift = link.m_PivotTractor - link.m_PivotTrailer;
        partition.MoveTruck(record, pm::MatrixMultiply(pm::MatrixTranslation(shift.x, shift.y, shift.z), world));
        trailer = record->truck;
        Log("Quagmor| Saved trailer '%s' of truck '%s' has %s, coupled at %s behind the truck", trailerName.c_str(),
            name.c_str(), fault.c_str(), known ? "their classes' hitch and eye" : "its pivots");
    }
    if (!trailer) {
        // A record of a class that does not build would be tried again with every block streamed.
        if (acquired) record->Release(partition);
        if (!own) partition.RemoveTruck(trailerName);
        Log("Quagmor| Saved trailer '%s' of truck '%s' could not be built, left out", trailerName.c_str(), name.c_str());
        return false;
    }
    trailer->SetPositionFixed(false);
    auto frame = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
    // Coupled anew it closes the gap its standing on the ground leaves as the key's coupling does.
    truck->AttachTrailer(trailer, frame(link.m_TractorFrame), link.m_PivotTractor, frame(link.m_TrailerFrame),
                         link.m_PivotTrailer, !fault.empty());
    m_Trailers[name] = trailerName;
    return true;
}

void DRIVE_LOGIC::CreateMainTruck(TERRAIN* terrain, const std::string& name, const TRUCK_SETUP& setup,
                                  const pm::Matrix& start, const TRAILER_LINK& trailerLink) {
    DeleteActiveTruck(terrain);
    if (!terrain || !terrain->partition) {
        Log("Info,Quagmor| Cant create main truck because there is no terrain.");
        return;
    }
    TERRAIN_PARTITION& partition = *terrain->partition;
    std::vector<GLOBAL_TRUCK_DATA::ADDON> addons;
    for (const TRUCK_ADDON_PLACEMENT& a : setup.m_Addons) addons.push_back({a.m_AddonName, a.m_ParentFrame, a.m_Matrix});
    if (!partition.AddTruck(setup.m_TemplateName, addons, name, start)) return;
    TRUCK* truck = partition.ActivateTruck(name);
    if (!truck) return;
    SetActiveTruck(terrain, truck, name.c_str());
    CoupleSavedTrailer(terrain, name, truck, trailerLink);
}

void DRIVE_LOGIC::AddParkedTruck(TERRAIN* terrain, const std::string& name, const TRUCK_SETUP& setup,
                                 const pm::Matrix& start, const TRAILER_LINK& trailerLink) {
    if (!terrain || !terrain->partition) return;
    TERRAIN_PARTITION& partition = *terrain->partition;
    std::vector<GLOBAL_TRUCK_DATA::ADDON> addons;
    for (const TRUCK_ADDON_PLACEMENT& a : setup.m_Addons) addons.push_back({a.m_AddonName, a.m_ParentFrame, a.m_Matrix});
    if (!partition.AddTruck(setup.m_TemplateName, addons, name, start) || trailerLink.m_Template.empty()) return;
    // With a trailer it is held, as a truck driven once is: the coupling
    // lives while the two stand out of the blocks around the driven truck.
    TRUCK* truck = partition.ActivateTruck(name);
    if (!truck) return;
    if (!CoupleSavedTrailer(terrain, name, truck, trailerLink)) {
        // Alone it comes and goes with the blocks around it, as any parked truck.
        if (GLOBAL_TRUCK_DATA* record = partition.FindTruck(name)) record->Release(partition);
        return;
    }
    for (TRUCK* t = truck; t; t = t->m_Trailer) t->SetPositionFixed(true);
}

void DRIVE_LOGIC::SetInputActive(bool active) {
    if (!active) {
        m_CabinUI->Show(true, true);
        m_CabinUI->ReleaseMouse();
        FreeCursor();
    } else {
        // Hidden panels would otherwise stay out of the view for the rest of
        // the drive; the garage keeps them hidden.
        m_CabinUI->Show(m_Garage != nullptr, m_Garage != nullptr);
    }
    if (m_Garage) {
        m_Garage->m_InputActive = active;
        m_Garage->GetAddonList()->m_InputBlocked = !active || (m_Camera && m_Camera->m_CursorCaptured);
    }
    m_DriveGui->SetDialogsVisible(active);
}

void DRIVE_LOGIC::FreeCursor() {
    if (m_Camera && m_Camera->m_CursorCaptured) m_Camera->SetCursorCaptured(false);
    SetCursorVisible(true);
    m_CursorHidden = false;
    m_CursorIdleTime = 0;
}

void DRIVE_LOGIC::HoldForGarage() {
    if (!m_ActiveTruck) return;
    m_ActiveTruck->SetPositionFixed(true);
    // The mouse is the panels' first; a click beside them takes it again.
    FreeCursor();
    if (m_Camera) m_Camera->SetModeFromRear(DRIVE_CAMERA_GARAGE);
}

void DRIVE_LOGIC::EnterGarage() {
    if (m_Garage || !m_ActiveTruck) return;
    // The help explains the drive's panels, which the garage hides: its boxes
    // and pointers would stand over the garage's own.
    if (IsIntroOrHelpShown() && !IsIntroShown()) CloseIntroScreen(true);
    HoldForGarage();
    GARAGE_LINKS links;
    links.m_ActiveTruck = [this] { return m_ActiveTruck; };
    links.m_RecreateTruck = [this](const std::string& truckClass) {
        if (!m_ActiveTruck) return;
        pm::Matrix world;
        m_ActiveTruck->GetWorldMatrix(&world, true);
        TRUCK_SETUP setup;
        setup.m_TemplateName = truckClass;
        const std::string name = m_ActiveTruckName;
        CreateMainTruck(TERRAIN::GetActive(), name, setup, world, TRAILER_LINK());
    };
    links.m_Shake = [this] {
        if (m_Camera) m_Camera->Shake(0.6f, 1.5f);
    };
    links.m_PointRay = [](const POINT& point, pm::Vec3* origin, pm::Vec3* direction) {
        GetMousePickRay(*origin, *direction, pm::Vec2(float(point.x), float(point.y)));
    };
    m_Garage = std::make_unique<TRUCK_GARAGE>(std::move(links));
    // The cabin's panels and the map are the drive's: in the garage the
    // mouse is the garage's, and the time control would stand over the truck
    // arrows.
    m_CabinUI->SetNavigatorLarge(false);
    m_CabinUI->Show(true, true);
    m_CabinUI->ReleaseMouse();
    Log("Info,Quagmor| Garage opened around %s.", m_ActiveTruckName.c_str());
}

void DRIVE_LOGIC::LeaveGarage() {
    if (!m_Garage) return;
    m_Garage.reset();
    m_CabinUI->Show(false, false);
    Log("Info,Quagmor| Garage left.");
    if (!m_ActiveTruck) return;
    m_ActiveTruck->SetPositionFixed(false);
    if (m_Camera) m_Camera->SetModeFromRear(DRIVE_CAMERA_TRUCK);
}

bool DRIVE_LOGIC::ProcessGarage(bool leftClick) {
    const bool held = m_Camera && m_Camera->m_CursorCaptured;
    m_Garage->m_CameraHoldsMouse = held;
    m_Garage->GetAddonList()->m_InputBlocked = held || !m_Garage->m_InputActive;
    int x = 0, y = 0;
    papp::GetCursorPos(x, y);
    pm::Vec3 origin, direction;
    GetMousePickRay(origin, direction, pm::Vec2(float(x), float(y)));
    return m_Garage->ProcessMouse(origin, direction, leftClick);
}

void DRIVE_LOGIC::KeepOnTerrain(TERRAIN* terrain) {
    const QMG_BLOCKS& grid = terrain->qmg.blocks;
    pm::Matrix world;
    m_ActiveTruck->GetWorldMatrix(&world, true);
    pm::Vec3 p = Translation(world);
    const pm::Vec3 before = p;
    p.x = std::clamp(p.x, grid.minXZ[0] + kBorderMargin, grid.minXZ[0] + grid.sizeXZ[0] - kBorderMargin);
    p.z = std::clamp(p.z, grid.minXZ[1] + kBorderMargin, grid.minXZ[1] + grid.sizeXZ[1] - kBorderMargin);
    if (p.y < kLowestHeight) p.y = kLowestHeight;
    if (p.x == before.x && p.y == before.y && p.z == before.z) return;
    world._41 = p.x;
    world._42 = p.y;
    world._43 = p.z;
    m_ActiveTruck->MoveTo(world);
}

void DRIVE_LOGIC::RestartBrokenTruck(TERRAIN* terrain) {
    const std::string name = m_ActiveTruckName;
    TRUCK_SETUP setup;
    setup.m_TemplateName = m_ActiveTruck->GetChassis()->m_AddonName;
    m_ActiveTruck->GetAddons(setup.m_Addons);
    pm::Matrix start;
    const std::string locator = "start_" + name;
    if (!FindTruckStartPosition(start, terrain, locator.c_str()) && !FindTruckStartPosition(start, terrain, nullptr))
        return;
    LogBrokenTruck(name, setup.m_TemplateName, "at its start");
    CreateMainTruck(terrain, name, setup, start, TRAILER_LINK());
}

void DRIVE_LOGIC::PutBackBrokenTrucks(TERRAIN* terrain) {
    if (!terrain->partition) return;
    TERRAIN_PARTITION& partition = *terrain->partition;
    // Building a truck anew takes its record off the interactive list and back on.
    const std::vector<GLOBAL_TRUCK_DATA*> records = partition.interactiveTrucks;
    for (GLOBAL_TRUCK_DATA* record : records) {
        if (!record->truck || record->truck == m_ActiveTruck || record->truck->HasSoundMotion()) continue;
        // Built anew it is coupled to nothing: its coupling, either way, lets go.
        std::vector<std::string> tractors;
        for (const auto& [tractor, trailer] : m_Trailers)
            if (tractor == record->szName || trailer == record->szName) tractors.push_back(tractor);
        for (const std::string& tractor : tractors) UncoupleTrailer(terrain, tractor);
        // Its record kept the last place where it moved soundly.
        if (!record->truck || record->Rebuild(partition)) {
            LogBrokenTruck(record->szName, record->szTemplate, "where it last stood");
            continue;
        }
        // Its class no longer builds: the record keeps its place, class and
        // addons for the player's file, with no truck, which its users pass
        // by; it is tried again when its blocks next stream in. Logged once:
        // a record with no truck is not met here again.
        Log("Quagmor| Truck '%s' of class '%s' lost its place or speed and its class no longer builds: "
            "left out of the level where it last stood",
            record->szName.c_str(), record->szTemplate.c_str());
    }
}

void DRIVE_LOGIC::LogBrokenTruck(const std::string& name, const std::string& truckClass, const char* where) {
    constexpr int kLoggedRestarts = 8;
    if (++m_Restarts <= kLoggedRestarts)
        Log("Quagmor| Truck '%s' of class '%s' lost its place or speed to numbers past any drive, put back %s%s",
            name.c_str(), truckClass.c_str(), where, m_Restarts == kLoggedRestarts ? " (no more such lines)" : "");
}

void DRIVE_LOGIC::GatherCandidates(TERRAIN* terrain, const pm::Matrix& world) {
    const float lo[2] = {world._41 - kCandidateRange, world._43 - kCandidateRange};
    const float hi[2] = {world._41 + kCandidateRange, world._43 + kCandidateRange};
    std::vector<GLOBAL_TRUCK_DATA*> records;
    terrain->partition->CollectObjectsInBox(lo, hi, records);
    for (GLOBAL_TRUCK_DATA* record : records) {
        if (!record->truck) continue;
        auto known = std::find_if(m_Candidates.begin(), m_Candidates.end(),
                                  [&](const TRAILER_COUPLING_CANDIDATE& c) { return c.record == record; });
        if (known != m_Candidates.end()) {
            known->seen = true;
            continue;
        }
        TRAILER_COUPLING_CANDIDATE c;
        c.record = record;
        c.seen = true;
        // The driven truck is never its own trailer, nor is one another truck tows.
        if (record->szName != m_ActiveTruckName && !record->truck->m_Tractor && m_CouplingCheck)
            c.compatible = m_CouplingCheck(m_ActiveTruck, record->truck, c);
        m_Candidates.push_back(std::move(c));
    }
}

void DRIVE_LOGIC::CoupleNearestCandidate(TERRAIN* terrain, const pm::Matrix& world) {
    const TRAILER_COUPLING_CANDIDATE* best = nullptr;
    float bestDistance = FLT_MAX;
    for (const TRAILER_COUPLING_CANDIDATE& c : m_Candidates) {
        if (!c.compatible || !c.refusal.empty() || !c.record->truck) continue;
        pm::Matrix trailerWorld;
        c.record->truck->GetWorldMatrix(&trailerWorld, true);
        const pm::Vec3 d = pm::Vec3TransformCoord(c.trailerPivot, trailerWorld) -
                           pm::Vec3TransformCoord(c.tractorPivot, world);
        const float distance = pm::Vec3Dot(d, d);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = &c;
        }
    }
    if (!best || !best->record->Acquire(*terrain->partition)) return;
    m_Trailers[m_ActiveTruckName] = best->record->szName;
    TRUCK* trailer = best->record->truck;
    trailer->SetPositionFixed(false);
    auto frame = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
    m_ActiveTruck->AttachTrailer(trailer, frame(best->tractorFrame), best->tractorPivot, frame(best->trailerFrame),
                                 best->trailerPivot, true);
}

void DRIVE_LOGIC::HideIdleCursor(float dt) {
    int x = 0, y = 0;
    if (!papp::GetCursorPos(x, y)) return;
    if (x == m_LastCursor[0] && y == m_LastCursor[1]) {
        if (m_CursorIdleTime > kCursorIdleSeconds && !m_CursorHidden) {
            SetCursorVisible(false);
            m_CursorHidden = true;
        }
        m_CursorIdleTime += dt;
        return;
    }
    m_CursorIdleTime = 0;
    m_LastCursor[0] = x;
    m_LastCursor[1] = y;
    if (m_CursorHidden) {
        SetCursorVisible(true);
        m_CursorHidden = false;
    }
}

void DRIVE_LOGIC::ShowNotice(bool paused) {
    QUAGMOR* game = QUAGMOR::GetInstance();
    std::wstring notice;
    if (paused) {
        // The intro and the menu say for themselves what holds the game.
        if (game && game->IsPausedByPlayer() && !IsIntroShown()) notice = GetString("ui_drive_paused");
    } else if (m_ActiveTruck && !m_StartCountdownDone && !m_Garage) {
        // Whole seconds up: "1" until the lock lets go.
        const int seconds = std::max(1, int(std::ceil(GetStartLockLeft())));
        notice = GetFormattedString("ui_drive_start_lock", {seconds});
    }
    m_DriveGui->SetNotice(notice);
    // Paused, the panels are not processed: the clock shows its stop now.
    if (paused) m_CabinUI->RedrawFaces();
}

void DRIVE_LOGIC::Update(float dt, TERRAIN* terrain, pm::Vec3& eye, pm::Vec3& target, AABB& area, pm::Vec3& focus) {
    area = AABB();
    m_DriveGui->UpdateMessages(dt);
    QUAGMOR* game = QUAGMOR::GetInstance();
    const CAMERA* camera = game ? &game->GetCamera() : nullptr;
    pm::Matrix world = pm::MatrixIdentity();
    if (m_ActiveTruck && terrain && !m_ActiveTruck->HasSoundMotion()) RestartBrokenTruck(terrain);
    if (terrain) PutBackBrokenTrucks(terrain);
    if (m_ActiveTruck) {
        m_ActiveTruck->GetWorldMatrix(&world, true);
        focus = pm::Vec3TransformCoord(pm::Vec3(kFocusAhead, 0, 0), world);
        m_ActiveTruck->GetAabb(&area);
        if (m_ActiveTruck->m_Trailer) {
            AABB trailer;
            m_ActiveTruck->m_Trailer->GetAabb(&trailer);
            area.AddPoint(trailer.m_Min);
            area.AddPoint(trailer.m_Max);
        }
    } else {
        focus = camera ? camera->GetEye() : pm::Vec3(0, 0, 0);
        area = AABB(focus, focus);
    }
    area.m_Min.x -= kAreaMargin;
    area.m_Min.z -= kAreaMargin;
    area.m_Max.x += kAreaMargin;
    area.m_Max.z += kAreaMargin;

    const bool paused = game && game->IsPaused();
    // The lock is the player's countdown: it waits while the intro or the menu
    // holds the game, and counts the clock's seconds where a slow machine
    // feeds the game less time than went by (at most 0.05 s a frame), the
    // game's where it runs ahead: four seconds of either, whichever ends first.
    if (!paused) m_ActivationTimer += std::max(dt, game ? game->GetFrameElapsed() : 0.0f);
    if (m_ActivationTimer > kStartLockSeconds && !m_StartCountdownDone) {
        LowerLocks();
        // The lock held the handbrake; letting it go by itself would roll a
        // truck on a slope away from its start before the player does anything.
        m_CabinUI->KeepParkedUntilDriven();
        m_StartCountdownDone = true;
        Log("Info,Quagmor| Start lock released.");
    }

    if (!paused) {
        GAME_INPUT_MANAGER* input = GAME_INPUT_MANAGER::GetInstance();
        GUI_SYSTEM* gui = GUI_SYSTEM::Get();
        const bool garageKey = input && input->WasKeyPressed(kGarageKey) && !(gui && gui->GetTakenKeys()[kGarageKey]);
        if (garageKey) {
            if (m_Garage) LeaveGarage();
            else EnterGarage();
        }
        // A press a dialog took (its Cancel, say, closing it) is no click of
        // the drive's, then or while it is held.
        const bool leftDown = input && input->IsMouseButtonDown(1);
        const bool leftTaken = gui && gui->GetTakenKeys()[papp::vk::LButton];
        const bool leftClick = leftDown && !m_LeftButtonWasDown && !leftTaken;
        m_LeftButtonWasDown = leftDown;
        // In the garage the truck stands: no driving, the mouse goes to the panels first.
        const bool mouseFree = m_Garage ? !ProcessGarage(leftClick) : !m_CabinUI->ProcessControls(dt);
        if (m_Garage && m_Garage->m_LeaveRequest) LeaveGarage();
        if (m_Camera) {
            m_Camera->m_MouseAvailable = mouseFree;
            if (!mouseFree) {
                FreeCursor();
            } else if (leftClick) {
                const bool capture = !m_Camera->m_CursorCaptured;
                m_Camera->SetCursorCaptured(capture);
                SetCursorVisible(!capture);
            }
            m_Camera->Update(dt);
        }
        for (TRAILER_COUPLING_CANDIDATE& c : m_Candidates) c.seen = false;
        if (m_ActiveTruck && terrain && terrain->partition) {
            KeepOnTerrain(terrain);
            m_ActiveTruck->GetWorldMatrix(&world, true);
            // The map key opens the large map over the drive and closes it
            // again; the garage has its own panels where the map would stand.
            if (!m_Garage && input && input->WasActionPressed(ACTION_MAP))
                m_CabinUI->SetNavigatorLarge(!m_CabinUI->IsNavigatorLarge());
            const bool trailerKey = input && input->WasActionPressed(ACTION_TRAILER);
            if (!trailerKey && !m_ActiveTruck->m_Trailer) GatherCandidates(terrain, world);
            if (trailerKey && m_ActiveTruck->m_Trailer) UncoupleTrailer(terrain, m_ActiveTruckName);
            else if (trailerKey) CoupleNearestCandidate(terrain, world);
            if (mouseFree && !(m_Camera && m_Camera->m_CursorCaptured)) HideIdleCursor(dt);
        }
    }
    ShowNotice(paused);
    m_Candidates.erase(std::remove_if(m_Candidates.begin(), m_Candidates.end(),
                                      [](const TRAILER_COUPLING_CANDIDATE& c) { return !c.seen || !c.record->truck; }),
                       m_Candidates.end());

    if (m_Camera) {
        eye = m_Camera->m_Eye;
        target = m_Camera->m_Target;
    } else {
        eye = camera ? camera->GetEye() : pm::Vec3(0, 0, 0);
        target = camera ? eye + pm::Vec3(camera->m_View._13, camera->m_View._23, camera->m_View._33) : eye;
    }
}

}  // namespace gravik
