#include "game/quagmor.h"


#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <malloc.h>
#include <pugixml.hpp>
#include <thread>

#include "engine/gravik.h"
#include "engine/localisation.h"
#include "engine/log.h"
#include "engine/resources.h"
#include "engine/safe_format.h"
#include "engine/sound.h"
#include "engine/strings.h"
#include "engine/window_helpers.h"
#include "engine/xml.h"
#include "engine/xml_file.h"
#include "game/collision_layers.h"
#include "game/debris_handler.h"
#include "game/game_logic.h"
#include "game/game_scripts.h"
#include "game/impact_handler.h"
#include "game/intro_screen.h"
#include "game/test_hooks.h"
#include "game/user_settings.h"
#include "game/warm_up_helpers.h"
#include "gui/dialog_debug.h"
#include "gui/dialog_game_menu.h"
#include "gui/gui_system.h"
#include "input/input_manager.h"
#include "physics/physics_world.h"
#include "platform/app/app.h"
#include "platform/app/messages.h"
#include "platform/os/clock.h"
#include "platform/os/message_box.h"
#include "platform/vfs/vfs.h"
#include "render/effect_variant.h"
#include "render/flares.h"
#include "render/light.h"
#include "render/material.h"
#include "render/particles.h"
#include "render/renderer.h"
#include "render/scene.h"
#include "render/shadowmap.h"
#include "render/video_player.h"
#include "scripting/lua_vm.h"
#include "terrain/terrain.h"
#include "water/water_system.h"
#include "water/wheel_track.h"

namespace gravik {

namespace {

// The stored camera: every component finite and within reach, longer than least.
constexpr float kCameraReach = 65536.0f;  ///< (m)
bool IsCameraVector(const pm::Vec3& v, float reach, float least) {
    for (float c : {v.x, v.y, v.z})
        if (!std::isfinite(c) || std::fabs(c) > reach) return false;
    return pm::Vec3Length(v) >= least;
}

constexpr float kMinFrameTime = 0.016666668f;
constexpr float kMaxFrameTime = 0.05f;

std::unique_ptr<pugi::xml_document> g_MediaDocument;
bool g_FirstCreation = true;

// The loading screen: the intro video and the frame moves made while it shows.
std::unique_ptr<VIDEO_PLAYER> g_LoadingScreen;
uint32_t g_LoadingScreenFrames = 0;

void StartLoadingScreen(QUAGMOR& game) {
    g_LoadingScreen.reset(CreateIntroVideoPlayer());
    if (!g_LoadingScreen) return;
    g_LoadingScreen->SetCompletionText(GetString("ui_loading_loading"));
    g_LoadingScreen->Start();
    game.SetPaused(true);
    // The video takes the scene's place in the frame render, so only the time stops.
    papp::Pause(true, false);
    papp::ShowCursor(false);
    g_LoadingScreenFrames = 0;
}

void EndLoadingScreen(QUAGMOR& game, LOADING_SCREEN_END reason) {
    Log("Info,System| Video %s ended: %s", g_LoadingScreen->GetFilePath().c_str(), LoadingScreenEndName(reason));
    game.SetPaused(false);
    papp::Pause(false, false);
    papp::ShowCursor(true);
    g_LoadingScreen.reset();
}

// Frame move, first of all: the loading screen ends or counts its frame.
void ServeLoadingScreen(QUAGMOR& game) {
    VIDEO_PLAYER* player = g_LoadingScreen.get();
    if (!player) return;
    player->HandleGraphEvents();
    LOADING_SCREEN_INPUT in;
    in.spacePressed = papp::WasKeyPressed(papp::vk::Space);
    if (GAME_INPUT_MANAGER* input = GAME_INPUT_MANAGER::GetInstance()) {
        in.padConnected = input->GetGamepad().bConnected;
        in.padStartPressed = (input->GetGamepad().wPressedButtons & pin::pad::Start) != 0;
    }
    in.finished = player->IsFinished();
    in.started = player->IsStarted();
    in.presenting = player->IsPresenting();
    LOADING_SCREEN_END end = DecideLoadingScreenEnd(in);
    if (end != LOADING_SCREEN_END::STAYS) {
        EndLoadingScreen(game, end);
        return;
    }
    if (++g_LoadingScreenFrames >= 2) player->SetOverlayText(GetString("ui_loading_ready"));
}

// "a", "a and b", "a, b and c", with the word given for "and".
template <class Char>
std::basic_string<Char> ListWords(const std::vector<std::basic_string<Char>>& words,
                                  const std::basic_string<Char>& and_) {
    const std::basic_string<Char> comma{Char(','), Char(' ')}, space(1, Char(' '));
    std::basic_string<Char> list;
    for (size_t i = 0; i < words.size(); ++i)
        list += (i == 0 ? std::basic_string<Char>() : i + 1 == words.size() ? space + and_ + space : comma) + words[i];
    return list;
}

// What was taken over, as the player is told it.
std::wstring SayTakenOver(const std::vector<std::string>& carried) {
    static constexpr std::pair<const char*, const char*> kWords[] = {
        {"language", "game_userconfig_language"}, {"settings", "game_userconfig_settings"},
        {"keys", "game_userconfig_keys"}};
    std::vector<std::wstring> words;
    for (const std::string& what : carried)
        for (const auto& [name, key] : kWords)
            if (what == name) words.push_back(GetString(key));
    return ListWords(words, std::wstring(GetString("game_userconfig_and")));
}

// The player's file went aside: what still reads of it goes into the fresh
// one, and the player is told once, in a box, where the old file is, since
// the progress starts anew.
void TakeOverSetAsideUserConfig(const WRITTEN_FILE_ASIDE& aside, pugi::xml_document& fresh) {
    std::vector<std::string> carried;
    if (aside.m_Document) carried = CarryOverUserConfig(*aside.m_Document, fresh);
    if (aside.m_KeptAs.empty()) return;
    Log("Quagmor| Taken over from '%s': %s", aside.m_KeptAs.c_str(),
        carried.empty() ? "nothing" : ListWords(carried, std::string("and")).c_str());
    // The box speaks the language taken over, as the game does from now on.
    if (const char* language = XmlGetAttribute(GetUserConfigDefaultNode(fresh), "CurrentLanguage"))
        SetLanguage(language);
    GRAVIK* app = GRAVIK::GetInstance();
    // A file that a link led out of the write directory is kept where it was, by its whole path.
    const bool whole = aside.m_KeptAs.front() == '/';
    const std::string keptAt = (app && !whole ? app->GetWriteDirectory() + "/" : std::string()) + aside.m_KeptAs;
    // The box breaks lines only where the text does.
    const std::wstring text =
        std::wstring(GetString("game_userconfig_unread")) + L"\n" + SayUserConfigSetAside(aside) + L"\n" +
        GetString("game_userconfig_kept_as") + L"\n'" + StringToWString(keptAt) + L"'.\n" +
        (carried.empty() ? std::wstring(GetString("game_userconfig_nothing_taken"))
                         : GetFormattedString("game_userconfig_taken", {SayTakenOver(carried)}) + L"\n" +
                               GetString("game_userconfig_anew"));
    pos::ShowMessageBox(WCharToString(text.c_str()).c_str(), g_ProductName, pos::MessageBoxIcon::Warning,
                        !papp::NoErrorMsgBoxes());
}

// PrintScreen held or F10 tapped, into "Shots" of the write directory.
void TakeScreenshot() {
    GRAVIK* app = GRAVIK::GetInstance();
    if (!app || app->GetWriteDirectory().empty()) return;
    std::string folder = app->GetWriteDirectory() + "/Shots";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    SaveScreenshot(FreeScreenshotStamp(folder, MakeScreenshotStamp()).c_str(), folder.c_str());
}

}  // namespace

const char kMediaDataFile[] = "media.xml";

pugi::xml_node GetMediaDataNode(const char* name) {
    if (!g_MediaDocument) return pugi::xml_node();
    pugi::xml_node root = g_MediaDocument->child("MediaData");
    return name ? root.child(name) : root;
}

float ClampFrameTime(float elapsed) {
    if (elapsed < kMinFrameTime) return kMinFrameTime;
    if (elapsed >= kMaxFrameTime) return kMaxFrameTime;
    return elapsed;
}

std::string MakeScreenshotStamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return MakeScreenshotStamp(local);
}

std::string MakeScreenshotStamp(const std::tm& local) {
    char stamp[64];
    std::strftime(stamp, sizeof(stamp), "%m%d%y_%H%M%S", &local);
    return stamp;
}

std::string FreeScreenshotStamp(const std::string& folder, const std::string& stamp) {
    std::error_code ec;
    auto taken = [&](const std::string& s) { return std::filesystem::exists(folder + "/shot" + s + ".png", ec); };
    if (!taken(stamp)) return stamp;
    for (int n = 2;; ++n) {
        std::string numbered = stamp + "_" + std::to_string(n);
        if (!taken(numbered)) return numbered;
    }
}

int64_t QUAGMOR::FRAME_TIMER::Now() const {
    if (m_StopTime != 0) return m_StopTime;
    if (m_Clock) return m_Clock();
    int64_t now = 0;
    pos::QueryPerformanceCounter(&now);
    return now;
}

void QUAGMOR::SetFrameClock(std::function<int64_t()> now, std::function<void()> sleep, int64_t ticksPerSecond) {
    m_FrameTimer.m_Clock = std::move(now);
    m_FrameTimer.m_Sleep = std::move(sleep);
    if (m_FrameTimer.m_Clock) m_FrameTimer.m_TicksPerSecond = ticksPerSecond;
    else pos::QueryPerformanceFrequency(&m_FrameTimer.m_TicksPerSecond);
    m_FrameTimer.m_LastMark = m_FrameTimer.Now();
}

void QUAGMOR::FRAME_TIMER::Start() {
    int64_t now = Now();
    m_LastMark = m_BaseTime = now;
    m_StopTime = 0;
    m_Stopped = false;
}

// The systems of the game join the construction, the device callbacks and
// the frame move as their subsystems land, in the order written below.
QUAGMOR::QUAGMOR() {
    pos::QueryPerformanceFrequency(&m_FrameTimer.m_TicksPerSecond);
    if (GRAVIK* app = GRAVIK::GetInstance()) app->AddLogListener(ForwardLogToScript, nullptr);
    g_DefaultMaterialEffectName = "Quagmor/Default";
    // A warm-up helper draws for the driver's cache alone: no sound, no video.
    new SOUND_SYSTEM(!IsWarmUpHelper());
    LogStartStep("the sound device opened");
    new FLARE_SYSTEM;
    new WATER_SYSTEM;
    // Here come, as they land: the particles,
    new PARTICLE_SYSTEM;
    // then the wheel-track system and the GUI system.
    new WHEELTRACK_SYSTEM;
    new GUI_SYSTEM;
    new RENDERER;
    new GAME_INPUT_MANAGER;
    new QUAGMOR_IMPACT_HANDLER;
    new QUAGMOR_DEBRIS_HANDLER;
    new QUAGMOR_BREAK_HANDLER;
    SetupCollisionLayers();
    // Then the 14 GUI fonts, with the GUI system.
    SetGuiFonts(*GUI_SYSTEM::Get()->GetResources());
}

QUAGMOR::~QUAGMOR() {
    if (GRAVIK* app = GRAVIK::GetInstance()) app->RemoveLogListener(ForwardLogToScript, nullptr);
    // The systems created above are deleted here in the reverse order of their owners;
    // the sound system goes after every owner of sound sets.
    StopTestHooks();
    QUAGMOR_BREAK_HANDLER::DestroyInstance();
    QUAGMOR_DEBRIS_HANDLER::DestroyInstance();
    QUAGMOR_IMPACT_HANDLER::DestroyInstance();
    GAME_INPUT_MANAGER::DestroyInstance();
    RENDERER::DestroyInstance();
    GUI_SYSTEM::DestroyInstance();
    WHEELTRACK_SYSTEM::DestroyInstance();
    PARTICLE_SYSTEM::DestroyInstance();
    WATER_SYSTEM::DestroyInstance();
    FLARE_SYSTEM::DestroyInstance();
    SOUND_SYSTEM::DestroyInstance();
}

bool QUAGMOR::Start() {
    pm::Vec3 eye(8.0f, 8.0f, 8.0f);
    pm::Vec3 dir(-8.0f, -8.0f, -8.0f);
    if (GRAVIK* app = GRAVIK::GetInstance(); app && app->GetEngineConfig()) {
        const pm::Vec3 storedEye = XmlReadVec3(app->GetEngineConfig(), "CameraEye", eye, false);
        const pm::Vec3 storedDir = XmlReadVec3(app->GetEngineConfig(), "CameraDir", dir, false);
        // A camera at no place or looking nowhere would be saved so at every exit.
        if (IsCameraVector(storedEye, kCameraReach, 0.0f) && IsCameraVector(storedDir, kCameraReach, 1e-3f)) {
            eye = storedEye;
            dir = storedDir;
        } else {
            Log("Quagmor| Damaged camera in the configuration, taking the start's");
        }
    }
    m_Camera.LookAt(eye, eye + dir, pm::Vec3(0.0f, 1.0f, 0.0f));
    m_Camera.SetPerspective(0.7853982f, m_Camera.m_Aspect, 0.1f, 512.0f);
    bool present = false;
    WRITTEN_FILE_ASIDE aside;
    m_UserConfig.reset(LoadUserConfigFile(&present, &aside));
    if (!m_UserConfig) {
        m_UserConfig = std::make_unique<pugi::xml_document>();
        Log(present ? "Info,Quagmor| User config unreadable, creating empty"
                    : "Info,Quagmor| User config not found, creating empty");
        TakeOverSetAsideUserConfig(aside, *m_UserConfig);
    }
    if (GAME_INPUT_MANAGER* input = GAME_INPUT_MANAGER::GetInstance()) {
        XML_CLASS_FILE userFile(kUserConfigFile);
        input->LoadControls(GetUserConfigDefaultNode());
    }
    ReadUserConfig(m_Progress);
    // The script machine: scripts and entities only when its state opens.
    m_LuaVM = std::make_unique<LUA_VM>();
    if (m_LuaVM->OpenState()) {
        LUA_VM::LOADING loading(m_LuaVM.get());
        InitGameScripts(m_LuaVM.get());
        m_LuaVM->InitEntities();
    }
    m_FirstScene = std::make_unique<SCENE>();
    m_SecondScene = std::make_unique<SCENE>();
    if (RENDERER* renderer = RENDERER::GetInstance()) {
        renderer->m_FirstScene = m_FirstScene.get();
        renderer->m_SecondScene = m_SecondScene.get();
    }
    new GAME_LOGIC;
    // Then the user settings.
    USER_SETTINGS::Load();
    m_ReturnToMenu = false;
    m_PendingLevel = "morvaska";
    m_FrameTimer.Start();
    return true;
}

void QUAGMOR::SaveUserConfig() {
    // The game logic goes first: it stores the open level's progress.
    GAME_LOGIC::DestroyInstance();
    if (m_UserConfig) {
        if (GAME_INPUT_MANAGER* input = GAME_INPUT_MANAGER::GetInstance()) input->SaveControls(GetUserConfigDefaultNode());
        WriteUserConfig(m_Progress);
        if (!SaveUserConfigFile(*m_UserConfig)) Log("Quagmor| Cant save user config");
        m_UserConfig.reset();
    }
    m_Progress.Clear();
    if (GRAVIK* app = GRAVIK::GetInstance(); app && app->GetEngineConfig()) {
        const pm::Matrix& view = m_Camera.m_View;
        XmlWriteVec3(app->GetEngineConfig(), "CameraEye", m_Camera.GetEye());
        XmlWriteVec3(app->GetEngineConfig(), "CameraDir", pm::Vec3(view._13, view._23, view._33));
        XmlWriteFloat(app->GetEngineConfig(), "FOV", m_Camera.m_FieldOfView * 57.295776f);
    }
    m_LuaVM.reset();
    DeleteScriptLights();
    if (RENDERER* renderer = RENDERER::GetInstance()) {
        renderer->m_FirstScene = nullptr;
        renderer->m_SecondScene = nullptr;
    }
    m_FirstScene.reset();
    m_SecondScene.reset();
}

void QUAGMOR::FollowFrameworkPause() {
    const bool paused = papp::IsTimePaused();
    if (paused == m_FrameworkPaused) return;
    m_FrameworkPaused = paused;
    SetPaused(paused);
}

void QUAGMOR::SetPaused(bool paused) {
    if (paused) ++m_PauseCount;
    else if (m_PauseCount > 0) --m_PauseCount;
}

void QUAGMOR::RequestLevel(const std::string& name) {
    m_PendingLevel = name;
    m_ReturnToMenu = false;
}

void QUAGMOR::RequestMainMenu() {
    m_PendingLevel.clear();
    m_ReturnToMenu = true;
}

void QUAGMOR::ServeRequests() {
    if (m_ReturnToMenu) {
        if (GAME_LOGIC* logic = GAME_LOGIC::GetInstance()) logic->ReturnToMainMenu();
        Probe("return to menu", 0.0f);
        m_ReturnToMenu = false;
    }
    if (!m_PendingLevel.empty()) {
        if (GAME_LOGIC* logic = GAME_LOGIC::GetInstance()) {
            // The player learns why; the next frame falls back to the main menu.
            FAILURE_REASON reason;
            if (!logic->StartLevel(m_PendingLevel))
                ShowMessageBox(reason.Describe("Could not start level '" + m_PendingLevel + "'").c_str(), g_ProductName,
                               true);
        }
        Probe("start level", 0.0f);
        m_PendingLevel.clear();
    }
}

void QUAGMOR::LimitFrame() {
    const double helped = IntroFrameTimeForHelpers(g_LoadingScreen != nullptr);
    const double target = helped > 0 ? helped : kMinFrameTime;
    auto elapsed = [&] {
        double e = double(m_FrameTimer.Now() - m_FrameTimer.m_LastMark) / double(m_FrameTimer.m_TicksPerSecond);
        return e < 0.0 ? 0.0 : e;
    };
    while ((target - elapsed()) * 1000.0 > 1.0) {
        Probe("sleep", 0.001f);
        if (m_FrameTimer.m_Sleep) m_FrameTimer.m_Sleep();
        else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m_FrameTimer.m_LastMark = m_FrameTimer.Now();
}

namespace {

struct RESIDENT_MEMORY {
    uint64_t now = 0, peak = 0;  // bytes; 0 where the system does not say
    uint64_t heapUsed = 0, heapFree = 0;  // bytes the allocator has handed out, and holds free
};

// The process's resident memory, now and at its peak, as the kernel counts it.
RESIDENT_MEMORY ReadResidentMemory() {
    RESIDENT_MEMORY m;
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return m;
    char line[256];
    unsigned long long kb = 0;
    while (std::fgets(line, sizeof line, f)) {
        if (std::sscanf(line, "VmRSS: %llu kB", &kb) == 1) m.now = kb * 1024;
        else if (std::sscanf(line, "VmHWM: %llu kB", &kb) == 1) m.peak = kb * 1024;
    }
    std::fclose(f);
    // A rise in use is something kept; a rise in free is the heap's holes.
    const struct mallinfo2 heap = mallinfo2();
    m.heapUsed = heap.uordblks + heap.hblkhd;
    m.heapFree = heap.fordblks;
    return m;
}

}  // namespace

void QUAGMOR::CountFrameTime(float elapsed, bool paused) {
    // On a software rasteriser the frame's cost is the CPU time of every
    // thread, which the clock's wall time hides on a shared machine.
    const std::clock_t cpu = std::clock();
    const double cpuSeconds = double(cpu - m_LastFrameCpu) / CLOCKS_PER_SEC;
    m_LastFrameCpu = cpu;
    if (paused) return;
    FRAME_TIME_COUNT& c = m_FrameTimes;
    ++c.frames;
    c.cpuSeconds += cpuSeconds;
    if (elapsed > kMaxFrameTime) ++c.overCap;
    c.worst = std::max(c.worst, elapsed);
    c.seconds += elapsed;
    if (c.seconds < 60.0) return;
    Log("Info,Quagmor| Frames over the %.0f ms cap: %u of %u in the last %.0f s (worst %.0f ms)",
        kMaxFrameTime * 1000.0f, c.overCap, c.frames, c.seconds, c.worst * 1000.0f);
    Log("Info,Quagmor| CPU time of all threads: %.1f ms a frame over those frames", c.cpuSeconds * 1000.0 / c.frames);
    if (const RESIDENT_MEMORY m = ReadResidentMemory(); m.now)
        Log("Info,Quagmor| Memory: %.0f MiB resident, %.0f MiB at most; heap %.1f MiB in use, %.1f MiB free",
            double(m.now) / 1048576.0, double(m.peak) / 1048576.0, double(m.heapUsed) / 1048576.0,
            double(m.heapFree) / 1048576.0);
    c = FRAME_TIME_COUNT();
}

void OnGameDeviceReset(const papp::BackBufferDesc& desc) {
    if (QUAGMOR* game = QUAGMOR::GetInstance(); game && desc.Height != 0)
        game->GetCamera().SetPerspective(-1.0f, float(unsigned(desc.Width)) / float(unsigned(desc.Height)), -1.0f, -1.0f);
}

void ForwardLogToScript(const char* text, void*) {
    if (QUAGMOR* game = QUAGMOR::GetInstance(); game && game->GetLuaVM()) game->GetLuaVM()->DebuggerOutput(text);
}

int32_t OnD3D9DeviceCreated(const papp::BackBufferDesc& desc, void*) {
    GRAVIK* app = GRAVIK::GetInstance();
    QUAGMOR* game = QUAGMOR::GetInstance();
    if (app) {
        int32_t result = app->OnDeviceCreated(desc);
        if (result < 0) return result;
    }
    if (g_FirstCreation) {
        StartWarmUpHelpers(desc.Width, desc.Height);
        LogStartStep("the warm-up helpers started");
    }
    SetLanguage("en");
    g_MediaDocument.reset(LoadXmlWithTemplates(kMediaDataFile, true));
    if (g_MediaDocument) {
        if (QUAGMOR_IMPACT_HANDLER* impacts = QUAGMOR_IMPACT_HANDLER::GetInstance()) impacts->LoadImpactTypes();
        if (QUAGMOR_DEBRIS_HANDLER* debris = QUAGMOR_DEBRIS_HANDLER::GetInstance()) debris->LoadDebrisTypes();
    }
    LoadLanguages();
    if (GUI_SYSTEM* gui = GUI_SYSTEM::Get(); gui && gui->OnCreateDevice(GetDevice()) < 0) {
        Log("GUI| Cant create device objects");
        return papp::kFail;
    }
    if (WHEELTRACK_SYSTEM* tracks = WHEELTRACK_SYSTEM::GetInstance(); tracks && tracks->CreateDeviceObjects(GetDevice()) < 0)
        Log("WheelTracks| Cant create device objects");
    if (WATER_SYSTEM* water = WATER_SYSTEM::GetInstance()) {
        XML_CLASS_FILE mediaFile(kMediaDataFile);
        water->LoadMaterials(GetMediaDataNode());
    }
    if (PARTICLE_SYSTEM* particles = PARTICLE_SYSTEM::GetInstance()) {
        // The game runs on without particles rather than not at all.
        if (particles->OnCreateDevice(GetDevice()) < 0) Log("Particles| Cant create device objects");
    }
    if (FLARE_SYSTEM* flares = FLARE_SYSTEM::GetInstance()) flares->LoadTextures();
    if (RENDERER* renderer = RENDERER::GetInstance()) renderer->LoadTextures();
    if (!game || !game->Start()) {
        Log("Info,System| System Quagmor failed to start, terminating.");
        return papp::kFail;
    }
    LogStartStep("the game's systems up");
    // The effects used first are compiled ahead.
    if (RESOURCES* resources = RESOURCES::GetInstance()) {
        const uint32_t noKey = 0;
        resources->GetEffect(nullptr, g_DefaultMaterialEffectName.c_str(), &noKey);
        resources->GetScreenEffects();
        resources->GetEffect(nullptr, "Quagmor/Terrain", &noKey);
        // The compute passes draw at the level's loading and as the evening
        // comes, where no warm-up links ahead: linked now.
        const auto linked = [&](const char* name) {
            if (EFFECT_VARIANT* v = resources->GetEffect(nullptr, name, &noKey); v && v->m_Effect) v->m_Effect->LinkPasses();
        };
        for (const char* name : {"Quagmor/MudPoolCompute", "Quagmor/WaterCompute", "Quagmor/LightMapComputeDay"})
            linked(name);
        // The settings' own vertex-texture switch joins here with the settings.
        if (g_VertexTextureFetch) linked("Quagmor/LightMapComputeNight");
    }
    LogStartStep("the first effects built");
    if (g_FirstCreation && !IsWarmUpHelper()) StartLoadingScreen(*game);
    g_FirstCreation = false;
    return 0;
}

void OnD3D9DeviceDestroyed(void*) {
    if (QUAGMOR* game = QUAGMOR::GetInstance()) game->SaveUserConfig();
    if (GUI_SYSTEM* gui = GUI_SYSTEM::Get()) gui->OnDestroyDevice();
    if (WHEELTRACK_SYSTEM* tracks = WHEELTRACK_SYSTEM::GetInstance()) tracks->ReleaseDeviceObjects();
    if (WATER_SYSTEM* water = WATER_SYSTEM::GetInstance()) water->ReleaseMaterials();
    if (PARTICLE_SYSTEM* particles = PARTICLE_SYSTEM::GetInstance()) particles->OnDestroyDevice();
    if (FLARE_SYSTEM* flares = FLARE_SYSTEM::GetInstance()) flares->ReleaseTextures();
    if (RENDERER* renderer = RENDERER::GetInstance()) renderer->ReleaseTextures();
    ClearCurrentLanguage();
    ClearLanguageList();
    if (QUAGMOR_IMPACT_HANDLER* impacts = QUAGMOR_IMPACT_HANDLER::GetInstance()) impacts->ClearImpactTypes();
    g_MediaDocument.reset();
    ReleaseXmlTemplates();
    if (GRAVIK* app = GRAVIK::GetInstance()) app->OnDeviceDestroyed();
}

void OnFrameMove(double, float elapsed, void*) {
    FlushLogQueue();
    QUAGMOR* game = QUAGMOR::GetInstance();
    if (!game) return;
    ServeTestHooks();
    ServeLoadingScreen(*game);
    // The intro video stops the framework's clock for its own pause.
    if (!g_LoadingScreen) game->FollowFrameworkPause();
    float dt = ClampFrameTime(elapsed);
    game->SetFrameElapsed(elapsed);
    bool foreground = papp::IsForegroundWindow();
    game->ServeRequests();
    // A developer's list dialog that is done goes before the frame uses it.
    ServeDebugDialogs();
    PHYSICS_WORLD* physicsWorld = PHYSICS_WORLD::GetInstance();
    if (physicsWorld) physicsWorld->SendCameraToDebugger(game->GetCamera());
    bool paused = game->IsPaused();
    game->CountFrameTime(elapsed, paused);
    // Every script the frame runs, however the engine enters it, shares one allowance.
    LUA_VM::FRAME scripts(game->GetLuaVM());
    if (!paused) {
        if (physicsWorld) physicsWorld->Step(dt);
        game->Probe("physics", dt);
        if (SCENE* scene = game->GetFirstScene()) scene->Process(dt);
        game->Probe("first scene", dt);
    }
    if (GAME_INPUT_MANAGER* input = GAME_INPUT_MANAGER::GetInstance()) input->Update(dt);
    game->Probe("input", dt);
    if (GAME_LOGIC* logic = GAME_LOGIC::GetInstance()) logic->Process(dt);
    // The keys dialogs took were left out of this frame's actions.
    if (GUI_SYSTEM* gui = GUI_SYSTEM::Get()) gui->ForgetTakenKeys();
    game->Probe("game logic", dt);
    if (!paused) {
        if (SCENE* scene = game->GetSecondScene()) scene->Process(dt);
        game->Probe("second scene", dt);
        if (PARTICLE_SYSTEM* particles = PARTICLE_SYSTEM::GetInstance()) particles->Process(dt);
    }
    if (SOUND_SYSTEM* sound = SOUND_SYSTEM::GetInstance()) sound->Update(game->GetCamera(), elapsed);
    game->Probe("sound", elapsed);
    game->LimitFrame();
    if (foreground && (papp::IsKeyDown(papp::vk::Snapshot) || papp::WasKeyPressed(QUAGMOR::kScreenshotKey))) TakeScreenshot();
}

bool PresentLoadingScreen() {
    if (!g_LoadingScreen) return false;
    g_LoadingScreen->Present();
    return true;
}

void DeleteLoadingScreen() { g_LoadingScreen.reset(); }

}  // namespace gravik
