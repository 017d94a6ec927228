#include "game/game_logic.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iterator>

#include "engine/gravik.h"
#include "engine/log.h"
#include "engine/resources.h"
#include "engine/sound.h"
#include "engine/window_helpers.h"
#include "game/debris_handler.h"
#include "game/drive_logic.h"
#include "game/impact_handler.h"
#include "game/intro_screen.h"
#include "game/quagmor.h"
#include "game/truck_catalogue.h"
#include "game/user_settings.h"
#include "gui/dialog_debug.h"
#include "gui/dialog_game_menu.h"
#include "gui/dialog_main_menu.h"
#include "gui/gui_system.h"
#include "input/input_manager.h"
#include "mud/mudpool.h"
#include "physics/physics_model.h"
#include "platform/physics/physics.h"
#include "render/light.h"
#include "render/particles.h"
#include "render/renderer.h"
#include "render/scene.h"
#include "render/shadowmap.h"
#include "render/sky.h"
#include "terrain/terrain.h"
#include "water/river.h"
#include "water/water_system.h"
#include "terrain/user_data.h"
#include "vehicles/truck.h"
#include "vehicles/truck_addon.h"
#include "vehicles/truck_template.h"

namespace gravik {

namespace {

constexpr float kDayParityHour = 2.0f;
constexpr float kSkyRadius = 256.0f;
// How far around the driven truck static lights are gathered, and the
// terrain's interest radius (smaller while a truck is driven).
constexpr float kStaticLightReach = 32.0f;      ///< (m)
constexpr float kInterestRadius = 160.0f;       ///< (m)
constexpr float kDrivingInterestRadius = 80.0f; ///< (m)
// The backdrop comes in fast and goes slowly (a second unit a second).
constexpr float kBackdropRise = 8.0f, kBackdropFall = 2.0f;

void SetRendererBackdrop(float factor) {
    if (RENDERER* renderer = RENDERER::GetInstance()) renderer->m_Fade = factor;
}

bool IsZeroMatrix(const pm::Matrix& m) {
    const float* f = &m._11;
    for (int i = 0; i < 15; ++i)
        if (f[i] != 0.0f) return false;
    return f[15] == 1.0f;
}

// The trucks a level start gives the player; their set-ups go with the progress.
constexpr const char* kPlayerTrucks[] = {"first", "second"};
bool IsPlayerTruck(const std::string& name) {
    return std::find(std::begin(kPlayerTrucks), std::end(kPlayerTrucks), name) != std::end(kPlayerTrucks);
}

TRUCK_SETUP SetupOf(const GLOBAL_TRUCK_DATA& record) {
    TRUCK_SETUP setup;
    setup.m_TemplateName = record.szTemplate;
    for (const GLOBAL_TRUCK_DATA::ADDON& a : record.addons) setup.m_Addons.push_back({a.szAddon, a.szParentFrame, a.tm});
    return setup;
}

// The player's stored set-up of the truck in place of the level's own, as
// long as its class can still be driven. False when the level's truck stands
// in for a stored one.
bool RestoreTruckSetup(USER_PROGRESS& progress, const char* name, TRUCK_SETUP& setup) {
    const USER_TRUCK* stored = progress.FindTruck(name);
    if (!stored) return true;
    const std::string& wanted = stored->m_Setup.m_TemplateName;
    const auto& classes = TRUCK_CATALOGUE::GetTruckClasses();
    if (std::none_of(classes.begin(), classes.end(), [&](const GARAGE_TRUCK_CLASS& c) {
            return TRUCK_CATALOGUE::GetClassName(c.m_Path) == wanted;
        })) {
        Log("Quagmor| Truck '%s' of class '%s' cannot be driven, the level's '%s' takes its place", name,
            wanted.c_str(), setup.m_TemplateName.c_str());
        return false;
    }
    setup = stored->m_Setup;
    return true;
}

// The same truck class with the same addons: what the garage changes. Where
// an addon sits the live truck settles (a frame named, poses to the last bits).
bool SameSetup(const TRUCK_SETUP& a, const TRUCK_SETUP& b) {
    return a.m_TemplateName == b.m_TemplateName &&
           std::equal(a.m_Addons.begin(), a.m_Addons.end(), b.m_Addons.begin(), b.m_Addons.end(),
                      [](const TRUCK_ADDON_PLACEMENT& x, const TRUCK_ADDON_PLACEMENT& y) {
                          return x.m_AddonName == y.m_AddonName;
                      });
}

// A saved pose beside the level would drop the truck out of the world: the
// level's start takes its place. Its height the wheels find on the ground.
bool IsOnLevel(const pm::Matrix& m, const TERRAIN* terrain, const char* name) {
    if (!terrain) return false;
    const QMG_BLOCKS& blocks = terrain->qmg.blocks;
    const float x = m._41 - blocks.minXZ[0], z = m._43 - blocks.minXZ[1];
    if (x >= 0.0f && z >= 0.0f && x <= blocks.sizeXZ[0] && z <= blocks.sizeXZ[1]) return true;
    Log("Quagmor| Saved position (%.1f; %.1f; %.1f) of truck '%s' is off the level, the level's start takes its place",
        double(m._41), double(m._42), double(m._43), name);
    return false;
}

pm::Matrix ZeroMatrix() {
    pm::Matrix m{};
    std::fill(&m._11, &m._11 + 16, 0.0f);
    m._44 = 1.0f;
    return m;
}

}  // namespace

GAME_LOGIC::GAME_LOGIC() {
    if (QUAGMOR* game = QUAGMOR::GetInstance(); game && game->GetLuaVM()) Attach(game->GetLuaVM());
    GAME_MENU_HOOKS hooks = GetGameMenuHooks();
    hooks.setBackdropTarget = [](float target) {
        if (GAME_LOGIC* logic = GAME_LOGIC::GetInstance()) logic->m_BackdropTarget = target;
    };
    hooks.openHelpScreen = [] { OpenHelpScreen(); };
    SetGameMenuHooks(hooks);
    SKY* sky = SKY::GetInstance() ? SKY::GetInstance() : new SKY;
    sky->m_Radius = kSkyRadius;
    LoadDayTimeStates();
}

GAME_LOGIC::~GAME_LOGIC() {
    m_LevelLoading.reset();
    TRUCK_TEMPLATE::ReleaseTemplates();
    Detach();
    CloseLevel();
    UnloadLevel();
    SKY::DestroyInstance();
    GAME_MENU_HOOKS hooks = GetGameMenuHooks();
    hooks.setBackdropTarget = nullptr;
    hooks.openHelpScreen = nullptr;
    SetGameMenuHooks(hooks);
}

void GAME_LOGIC::OnVMInit(LUA_VM* vm) {
    if (!vm || !vm->IsOpen()) return;
    vm->PushNewTable();
    m_ScriptTable = vm->CreateRegistryRef();
    if (vm->SelectFunction("InitGameState", this)) {
        vm->PushRegistryRef(m_ScriptTable);
        vm->CallFunction(1);
    }
}

void GAME_LOGIC::OnVMClose(LUA_VM* vm) {
    if (m_ScriptTable == -1) return;
    if (vm && vm->IsOpen()) {
        if (vm->SelectFunction("CloseGameState", this)) {
            vm->PushRegistryRef(m_ScriptTable);
            vm->CallFunction(1);
        }
        vm->ReleaseRegistryRef(m_ScriptTable);
    }
    m_ScriptTable = -1;
}

void GAME_LOGIC::UnloadLevel() {
    if (m_LevelName.empty()) return;
    QUAGMOR* game = QUAGMOR::GetInstance();
    SCENE* first = game ? game->GetFirstScene() : nullptr;
    SCENE* second = game ? game->GetSecondScene() : nullptr;
    if (first) {
        first->m_ShadowMap = nullptr;
        first->m_DirectionalLight = nullptr;
        first->m_AmbientLight = nullptr;
    }
    m_ShadowMap.reset();
    m_DirectionalLight.reset();
    m_FirstAmbient.reset();
    if (second) second->m_AmbientLight = nullptr;
    m_SecondAmbient.reset();
    if (TERRAIN::GetActive() == m_Terrain.get()) TERRAIN::SetActive(nullptr);
    if (m_Terrain) m_Terrain->Close();
    m_Terrain.reset();
    m_LevelName.clear();
}

bool GAME_LOGIC::LoadLevel(const std::string& name) {
    if (!m_LevelName.empty() && name == m_LevelName) return true;
    UnloadLevel();
    QUAGMOR* game = QUAGMOR::GetInstance();
    SCENE* first = game ? game->GetFirstScene() : nullptr;
    SCENE* second = game ? game->GetSecondScene() : nullptr;
    std::unique_ptr<TERRAIN> terrain(TERRAIN::Open(game ? game->GetLuaVM() : nullptr, name.c_str(), first));
    if (!terrain) return false;
    LoadTerrainUserData(name.c_str(), terrain->mudPool.get());
    if (SOUND_SYSTEM* sound = SOUND_SYSTEM::GetInstance()) sound->StopAll();
    if (PARTICLE_SYSTEM* particles = PARTICLE_SYSTEM::GetInstance()) particles->ClearAllParticles();
    m_Terrain = std::move(terrain);
    TERRAIN::SetActive(m_Terrain.get());
    m_LevelName = name;
    // A game-logic function stopped for running away gets another try on a new level.
    if (LUA_VM* vm = GetVM()) vm->ForgetStopped(this);
    m_FirstAmbient = std::make_unique<AMBIENT_LIGHT>();
    if (first) first->m_AmbientLight = m_FirstAmbient.get();
    m_DirectionalLight = std::make_unique<DIRECTIONAL_LIGHT>();
    m_SecondAmbient = std::make_unique<AMBIENT_LIGHT>();
    if (second) second->m_AmbientLight = m_SecondAmbient.get();
    if (RESOURCES* resources = RESOURCES::GetInstance())
        for (SCENE* scene : {first, second}) {
            if (!scene) continue;
            RESOURCE_TEXTURE* cube = resources->GetTexture("env/refl__d_cube.tga", TEXTURE_KIND_CUBE);
            if (scene->m_ReflectionTexture) scene->m_ReflectionTexture->Release();
            scene->m_ReflectionTexture = cube;
        }
    return true;
}

void GAME_LOGIC::StoreProgress() {
    QUAGMOR* game = QUAGMOR::GetInstance();
    if (!game) return;
    USER_PROGRESS& progress = game->GetProgress();
    DRIVE_LOGIC* drive = DRIVE_LOGIC::GetInstance();
    progress.m_CurrentLevel = m_LevelName;
    progress.m_UsingSecondTruck = drive && drive->IsUsingSecondTruck();
    LEVEL_PROGRESS* level = progress.FindLevel(m_LevelName);
    if (!level) {
        progress.m_Levels.push_back(LEVEL_PROGRESS{m_LevelName, {}, 0.0f, 0.0f});
        level = &progress.m_Levels.back();
    }
    level->m_DayTime = m_DayTime;
    level->m_DayDuration = m_DayDuration;
    // A truck standing in for one whose class could not be read leaves the
    // player's saved entries of that one as they were, until the garage makes
    // it another truck: once the class reads again, they are the player's truck.
    auto keepsSaved = [&](const std::string& name, const TRUCK_SETUP& live) {
        return std::any_of(m_StandIns.begin(), m_StandIns.end(), [&](const USER_TRUCK& standIn) {
            return standIn.m_Name == name && SameSetup(standIn.m_Setup, live);
        });
    };
    if (m_Terrain && m_Terrain->partition) {
        const std::vector<TRUCK_POSITION> saved = std::move(level->m_TruckPositions);
        auto savedPosition = [&](const std::string& name) {
            return std::find_if(saved.begin(), saved.end(), [&](const TRUCK_POSITION& p) { return p.m_Name == name; });
        };
        level->m_TruckPositions.clear();
        for (GLOBAL_OBJECT_BASE* object : m_Terrain->partition->objects) {
            if (object->nType != GLOBAL_OBJECT_TRUCK) continue;
            auto* record = static_cast<GLOBAL_TRUCK_DATA*>(object);
            // The live truck's pose and addons, not what the level put down.
            record->vStoreTransform();
            const bool player = IsPlayerTruck(record->szName);
            if (player) record->StoreAddons();
            const TRUCK_SETUP setup = SetupOf(*record);
            if (player && keepsSaved(record->szName, setup) && savedPosition(record->szName) != saved.end()) {
                level->m_TruckPositions.push_back(*savedPosition(record->szName));
                continue;
            }
            // Another truck's class comes with it: a trailer the game put into
            // the level is put back by it at the next start.
            level->m_TruckPositions.push_back({record->szName, record->tmStored, player ? "" : record->szTemplate});
            if (player && !keepsSaved(record->szName, setup)) {
                progress.StoreTruck(record->szName, setup);
                // The trailer coupled to a truck not driven is that truck's;
                // the driven one's is the active link below.
                TRAILER_LINK& link = progress.FindTruck(record->szName)->m_TrailerLink;
                link = TRAILER_LINK();
                if (drive && record->truck && record->szName != drive->GetActiveTruckName() &&
                    record->truck->m_Trailer) {
                    record->truck->GetTrailerLink(&link);
                    link.m_Name = drive->GetTrailerRecordName(record->szName);
                }
            }
        }
        // A stand-in that could not be put down at all keeps its saved place too.
        for (const USER_TRUCK& standIn : m_StandIns) {
            const auto& now = level->m_TruckPositions;
            const bool placed = std::any_of(now.begin(), now.end(),
                                            [&](const TRUCK_POSITION& p) { return p.m_Name == standIn.m_Name; });
            if (!placed && savedPosition(standIn.m_Name) != saved.end())
                level->m_TruckPositions.push_back(*savedPosition(standIn.m_Name));
        }
    }
    if (drive && drive->GetActiveTruck()) {
        TRUCK* truck = drive->GetActiveTruck();
        progress.m_ActiveTruck = drive->GetActiveTruckName();
        TRUCK_SETUP setup;
        setup.m_TemplateName = truck->GetChassis()->m_AddonName;
        truck->GetAddons(setup.m_Addons);
        // The saved trailer link belongs to the saved truck as well.
        if (!keepsSaved(progress.m_ActiveTruck, setup)) {
            progress.StoreTruck(progress.m_ActiveTruck, setup);
            truck->GetTrailerLink(&progress.m_TrailerLink);
            // Which of the level's trailers it is: the next start couples that one.
            if (truck->m_Trailer) progress.m_TrailerLink.m_Name = drive->GetTrailerRecordName();
        }
    }
}

void GAME_LOGIC::CloseLevel() {
    m_BackdropTarget = 0;
    CloseIntroScreen(true);
    SetRendererBackdrop(0.0f);
    if (m_GameMode == MODE_MENU) {
        DIALOG_MAIN_MENU::DestroyInstance();
        if (QUAGMOR* game = QUAGMOR::GetInstance()) game->GetProgress().m_CurrentLevel.clear();
    } else if (m_GameMode == MODE_PLAYING) {
        DIALOG_GAME_MENU::DestroyInstance();
        StoreProgress();
        if (m_Terrain && !SaveTerrainUserData(m_LevelName.c_str(), m_Terrain->mudPool.get()))
            Log("Quagmor| Cant save the user data of level %s", m_LevelName.c_str());
        if (DRIVE_LOGIC* drive = DRIVE_LOGIC::GetInstance()) {
            // Both of the player's trucks go: a start on the same level,
            // whose terrain stays, puts them down again from the progress.
            for (const char* name : kPlayerTrucks) drive->DeleteTruck(m_Terrain.get(), name);
            delete drive;
        }
    }
    m_GameMode = MODE_NONE;
}

bool GAME_LOGIC::StartLevel(const std::string& name) {
    // The level's trucks and the level itself set up their scripts' side.
    m_LevelLoading.reset();
    LUA_VM::LOADING loading(GetVM());
    CloseLevel();
    if (!LoadLevel(name)) return false;
    m_LightingClock = m_LightLevel = m_HeadlightFactor = 0;
    m_StaticLightColor = {0, 0, 0};
    m_StaticLightWeight = 0;
    m_GameMode = MODE_PLAYING;

    QUAGMOR* game = QUAGMOR::GetInstance();
    USER_PROGRESS empty;
    USER_PROGRESS& progress = game ? game->GetProgress() : empty;
    const LEVEL_PROGRESS* level = nullptr;
    for (const LEVEL_PROGRESS& l : progress.m_Levels)
        if (l.m_Name == name) level = &l;  // the last of that name counts
    pm::Matrix m1 = ZeroMatrix(), m2 = ZeroMatrix();
    bool secondAvailable = false;
    if (level) {
        for (const TRUCK_POSITION& p : level->m_TruckPositions) {
            if (p.m_Name != "first" && p.m_Name != "second") continue;
            if (!IsOnLevel(p.m_Matrix, m_Terrain.get(), p.m_Name.c_str())) continue;
            if (p.m_Name == "first") {
                m1 = p.m_Matrix;
            } else {
                m2 = p.m_Matrix;
                secondAvailable = true;
            }
        }
        m_DayTime = level->m_DayTime;
        m_DayDuration = level->m_DayDuration;
    }
    if (level) PlaceLevelTrucks(*level);
    if (IsZeroMatrix(m1) || IsZeroMatrix(m2)) {
        FindTruckStartPosition(m1, m_Terrain.get(), "start_first");
        secondAvailable = FindTruckStartPosition(m2, m_Terrain.get(), "start_second");
    }
    auto* drive = new DRIVE_LOGIC(progress.m_UsingSecondTruck, secondAvailable);
    drive->SetCouplingCheck([](TRUCK* tractor, TRUCK* trailer, TRAILER_COUPLING_CANDIDATE& out) {
        GARAGE_SOCKET hitch, eye;
        out.refusal.clear();
        if (!TRUCK_CATALOGUE::CheckTrailerCoupling(tractor, trailer, hitch, eye, out.refusal)) return false;
        out.tractorFrame = hitch.m_ParentFrame;
        out.tractorPivot = hitch.m_Offset;
        out.trailerFrame = eye.m_ParentFrame;
        out.trailerPivot = eye.m_Offset;
        return true;
    });
    TRUCK_SETUP scout, hauler;
    scout.m_TemplateName = "scout";
    hauler.m_TemplateName = "hauler";
    // The tractor unit sits on the hauler's deck, where its socket is.
    hauler.m_Addons.push_back(TRUCK_CATALOGUE::PlaceOnSocket("hauler", "hauler_tractor"));
    // What the player made of them in the garage.
    m_StandIns.clear();
    for (auto [name, setup] : {std::pair{kPlayerTrucks[0], &scout}, std::pair{kPlayerTrucks[1], &hauler}})
        if (!RestoreTruckSetup(progress, name, *setup)) m_StandIns.push_back({name, *setup});
    const bool drivesSecond = progress.m_UsingSecondTruck && secondAvailable;
    const char* driven = drivesSecond ? "second" : "first";
    const char* parked = drivesSecond ? "first" : "second";
    // Each truck's trailer comes back coupled to it, whichever was driven:
    // the active link is the truck's the file names as driven.
    const bool namedActive = IsPlayerTruck(progress.m_ActiveTruck);
    auto linkOf = [&](const char* name) {
        if (namedActive ? progress.m_ActiveTruck == name : std::string(name) == driven) return progress.m_TrailerLink;
        const USER_TRUCK* truck = progress.FindTruck(name);
        return truck ? truck->m_TrailerLink : TRAILER_LINK();
    };
    drive->CreateMainTruck(m_Terrain.get(), driven, drivesSecond ? hauler : scout, drivesSecond ? m2 : m1,
                           linkOf(driven));
    if (secondAvailable)
        drive->AddParkedTruck(m_Terrain.get(), parked, drivesSecond ? scout : hauler, drivesSecond ? m1 : m2,
                              linkOf(parked));
    if (LUA_VM* vm = GetVM()) m_LevelLoading = std::make_unique<LUA_VM::LOADING>(vm);
    Log("Info,Quagmor| Level %s started", name.c_str());
    // The intro covers the new level with the game paused; its closing gives
    // that pause back and lets the backdrop go.
    m_BackdropTarget = 1.0f;
    if (game) game->SetPaused(true);
    OpenIntroScreen();
    return true;
}

void GAME_LOGIC::PlaceLevelTrucks(const LEVEL_PROGRESS& level) {
    if (!m_Terrain || !m_Terrain->partition) return;
    TERRAIN_PARTITION& partition = *m_Terrain->partition;
    // The game puts a trailer into a level only for a player's truck's link.
    size_t added = 0;
    for (const TRUCK_POSITION& p : level.m_TruckPositions) {
        if (IsPlayerTruck(p.m_Name)) continue;
        GLOBAL_TRUCK_DATA* record = partition.FindTruck(p.m_Name);
        if (!record && p.m_Template.empty()) continue;
        if (!IsOnLevel(p.m_Matrix, m_Terrain.get(), p.m_Name.c_str())) continue;
        if (record) {
            partition.MoveTruck(record, p.m_Matrix);
            continue;
        }
        // A trailer the level does not hold stands where the player left it.
        std::string why;
        if (added == std::size(kPlayerTrucks)) {
            Log("Quagmor| More trailers in level %s of the user file than the player's trucks tow, the rest left out",
                level.m_Name.c_str());
            ++added;
        } else if (added < std::size(kPlayerTrucks)) {
            if (!IsTrailerClass(p.m_Template, &why)) {
                Log("Quagmor| Saved truck '%s' is none of the level's and its class '%s' is %s, left out",
                    p.m_Name.c_str(), p.m_Template.c_str(), why == "no trailer" ? "no trailer's" : why.c_str());
            } else if (partition.AddTruck(p.m_Template, {}, p.m_Name, p.m_Matrix)) {
                ++added;
            }
        }
    }
}

void GAME_LOGIC::ReturnToMainMenu() {
    m_LevelLoading.reset();
    LUA_VM::LOADING loading(GetVM());
    CloseLevel();
    {
        // Without the menu's level the window stays black: the run ends, saying why.
        FAILURE_REASON reason;
        if (!LoadLevel(kMenuLevel))
            ShowFatalError(reason.Describe(std::string("Could not load level '") + kMenuLevel + "'").c_str());
    }
    m_GameMode = MODE_MENU;
    // Dialogs live in the GUI system; without one (a game without a device) there is nothing to show.
    if (GUI_SYSTEM::Get() && !DIALOG_MAIN_MENU::GetInstance()) new DIALOG_MAIN_MENU;
}

void GAME_LOGIC::AdvanceDayClock(float d) {
    const float step = m_DayDuration > 0.0001f ? 24.0f * d / m_DayDuration : 0.0f;
    // Reaching 2:00 exactly is passing it: the parity flips once either way.
    if (m_DayTime < kDayParityHour && m_DayTime + step >= kDayParityHour) m_DayParity = !m_DayParity;
    m_DayTime += step;
    // One wrap whatever the hour: a loop would never end on a huge one.
    if (!std::isfinite(m_DayTime)) m_DayTime = kStartDayTime;
    m_DayTime = std::fmod(m_DayTime, 24.0f);
    if (m_DayTime < 0.0f) m_DayTime += 24.0f;
    // Just below zero the sum rounds to 24 itself.
    if (m_DayTime >= 24.0f) m_DayTime = 0.0f;
}

void GAME_LOGIC::ServeGameMenuKey() {
    // The intro waits for its own key; over the help the menu key works and puts the help away.
    if (IsIntroShown()) return;
    QUAGMOR* game = QUAGMOR::GetInstance();
    GUI_SYSTEM* gui = GUI_SYSTEM::Get();
    GAME_INPUT_MANAGER* input = GAME_INPUT_MANAGER::GetInstance();
    if (!gui) return;
    // A key a dialog took (a page's cancel key, a question's "No", a key a
    // controls cell captured) has had its effect: it goes back one step only.
    const bool menuKey = input && input->WasActionPressed(ACTION_MENU, gui->GetTakenKeys());
    if (DIALOG_GAME_MENU* menu = DIALOG_GAME_MENU::GetInstance()) {
        // On a page the key is the page's; the menu closes only while it is what shows.
        const bool menuShown = menu->GetDialog()->GetVisible();
        if ((menuKey && menuShown && !gui->TopModal()) || menu->IsCloseRequested()) {
            DIALOG_GAME_MENU::DestroyInstance();
            if (DRIVE_LOGIC* drive = DRIVE_LOGIC::GetInstance()) drive->SetInputActive(true);
        }
    } else if (menuKey && game && !game->IsPaused()) {
        if (DRIVE_LOGIC* drive = DRIVE_LOGIC::GetInstance()) drive->SetInputActive(false);
        CloseIntroScreen(true);
        SetCursorVisible(true);
        new DIALOG_GAME_MENU;
    }
}

void GAME_LOGIC::ServeDebugKeys() {
    GAME_INPUT_MANAGER* input = GAME_INPUT_MANAGER::GetInstance();
    GUI_SYSTEM* gui = GUI_SYSTEM::Get();
    if (!input || !gui || DIALOG_GAME_MENU::GetInstance()) return;
    auto pressed = [&](uint8_t key) { return !gui->GetTakenKeys()[key] && input->WasKeyPressed(key); };
    if (pressed(kDebugLoadLevelKey)) OpenDebugDialog(DEBUG_DIALOG::LOAD_LEVEL);
    if (pressed(kDebugSpawnTruckKey)) OpenDebugDialog(DEBUG_DIALOG::SPAWN_TRUCK);
}

// Every river (phantoms, contacts, wet wheels, wakes), then the river sound.
void GAME_LOGIC::FindWetWheels(const CAMERA& camera, const float lo[2], const float hi[2], float dt) {
    if (WATER_SYSTEM* water = WATER_SYSTEM::GetInstance())
        for (RIVER* river : water->Rivers()) river->FindWetWheels(&camera, lo, hi, dt);
}

void GAME_LOGIC::ProcessRivers(const CAMERA& camera, float dt) {
    WATER_SYSTEM* water = WATER_SYSTEM::GetInstance();
    if (!water) return;
    // A copy: a script may end a river's level object.
    const std::vector<RIVER*> rivers = water->Rivers();
    for (RIVER* river : rivers)
        if (VectorContains(water->Rivers(), river)) river->ProcessEffects(GetVM(), dt);
    water->ProcessRiverSound(camera);
}

void GAME_LOGIC::ProcessPhysicsEventScripts() {
    LUA_VM* vm = GetVM();
    if (QUAGMOR_IMPACT_HANDLER* impacts = QUAGMOR_IMPACT_HANDLER::GetInstance()) impacts->ProcessScripts(vm);
    if (QUAGMOR_BREAK_HANDLER* breaks = QUAGMOR_BREAK_HANDLER::GetInstance()) breaks->ProcessScripts(vm);
    if (QUAGMOR_DEBRIS_HANDLER* debris = QUAGMOR_DEBRIS_HANDLER::GetInstance()) {
        DRIVE_LOGIC* drive = DRIVE_LOGIC::GetInstance();
        TRUCK* truck = drive ? drive->GetActiveTruck() : nullptr;
        TRUCK_ADDON_MODEL* chassis = truck ? truck->GetChassis() : nullptr;
        pm::Vec3 velocity{0, 0, 0};
        if (chassis && chassis->GetRootBody()) velocity = chassis->GetRootBody()->GetLinearVelocity();
        debris->ProcessScripts(m_Terrain ? &m_Terrain->qmg.blocks : nullptr, vm, chassis, velocity);
    }
}

void GAME_LOGIC::Process(float dt) {
    QUAGMOR* game = QUAGMOR::GetInstance();
    std::vector<LIGHT*> lights;
    AABB area;
    float interestRadiusSq = kInterestRadius * kInterestRadius;
    float d = dt;
    if (m_GameMode == MODE_NONE) ReturnToMainMenu();
    if (m_GameMode == MODE_PLAYING) {
        if (DRIVE_LOGIC* drive = DRIVE_LOGIC::GetInstance()) {
            // The static lights around the driven truck, shared by the lighting steps.
            if (TRUCK* truck = drive->GetActiveTruck(); truck && m_Terrain && m_Terrain->partition) {
                pm::Matrix m;
                truck->GetWorldMatrix(&m, false);
                const float lo[2] = {m._41 - kStaticLightReach, m._43 - kStaticLightReach};
                const float hi[2] = {m._41 + kStaticLightReach, m._43 + kStaticLightReach};
                m_Terrain->partition->GetStaticLightsInRect(lights, lo, hi);
            }
            pm::Vec3 eye, target, focus;
            drive->Update(dt, m_Terrain.get(), eye, target, area, focus);
            if (game) game->GetCamera().LookAt(eye, target, pm::Vec3(0, 1, 0));
            interestRadiusSq = kDrivingInterestRadius * kDrivingInterestRadius;
        }
        ServeGameMenuKey();
        ServeDebugKeys();
        if (game && game->IsPaused()) d = 0;
    }
    UpdateIntroScreen();
    AdvanceDayClock(d);
    SCENE* first = game ? game->GetFirstScene() : nullptr;
    if (!m_LevelName.empty()) {
        const bool shadows = g_ShadowMapsEnabled;
        if (shadows && !m_ShadowMap) {
            m_ShadowMap = std::make_unique<SHADOWMAP>(pm::Vec3(0, -1, 0), 1.0f, 32.0f, 8.0f, 8.0f);
            if (first) first->m_ShadowMap = m_ShadowMap.get();
        } else if (!shadows && m_ShadowMap) {
            if (first) first->m_ShadowMap = nullptr;
            m_ShadowMap.reset();
        }
    }
    // The overlay backdrop moves toward its target with the real frame time, paused or not.
    if (RENDERER* renderer = RENDERER::GetInstance()) {
        float& f = renderer->m_Fade;
        f = f < m_BackdropTarget ? std::min(f + kBackdropRise * dt, m_BackdropTarget)
                                 : std::max(f - kBackdropFall * dt, m_BackdropTarget);
    }
    ProcessLighting(d, lights, area, interestRadiusSq);
    // The terrain's first update has made the trucks near the start: the level's loading ends.
    m_LevelLoading.reset();
    // What a forced close of the intro left of its warm-up is built between
    // frames.
    if (RENDERER* renderer = RENDERER::GetInstance(); renderer && game && (!IsIntroShown() || IsIntroWarmedUp()))
        renderer->WarmUp(&game->GetCamera(), kPlayWarmUpSlice);
    // The rivers find the wheels in their water before the trucks' scripts
    // read them: a wheel's first frame in the water raises no road dust.
    if (m_Terrain && game) {
        const bool hasArea = area.m_Min.x <= area.m_Max.x;
        const float none[2] = {1, 1}, noneMax[2] = {0, 0};
        const float lo[2] = {area.m_Min.x, area.m_Min.z}, hi[2] = {area.m_Max.x, area.m_Max.z};
        FindWetWheels(game->GetCamera(), hasArea ? lo : none, hasArea ? hi : noneMax, d);
    }
    // A copy: a truck's script may end another truck's life.
    const std::vector<TRUCK*> trucks = TRUCK::GetTrucks();
    for (TRUCK* truck : trucks)
        if (VectorContains(TRUCK::GetTrucks(), truck)) truck->ProcessTruck(d);
    if (m_Terrain && game) ProcessRivers(game->GetCamera(), d);
    if (LUA_VM* vm = GetVM(); vm && vm->IsOpen() && vm->SelectFunction("ProcessGameLogic", this)) {
        vm->PushRegistryRef(m_ScriptTable);
        vm->PushNewTable();
        vm->PushFloat(dt);
        vm->CallFunction(3);
    }
    ProcessPhysicsEventScripts();
}

}  // namespace gravik
