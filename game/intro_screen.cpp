#include "game/intro_screen.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <chrono>
#include <memory>
#include <utility>

#include "engine/gravik.h"
#include "engine/log.h"
#include "engine/resources.h"
#include "game/drive_logic.h"
#include "game/game_logic.h"
#include "game/quagmor.h"
#include "game/warm_up_helpers.h"
#include "gui/dialog_language.h"
#include "gui/gui_system.h"
#include "gui/intro_overlay.h"
#include "input/input_manager.h"
#include "mud/mudpool.h"
#include "platform/app/app.h"
#include "platform/app/messages.h"
#include "platform/gfx/device.h"
#include "platform/gfx/effect.h"
#include "render/renderer.h"
#include "terrain/terrain.h"
#include "vehicles/truck.h"

namespace gravik {

namespace {

constexpr uint16_t kPadStart = 0x0010;

std::unique_ptr<INTRO_SCREEN_STATE> g_State;
// The warm-up's helpers, for as long as the intro waits for them.
std::unique_ptr<WARM_UP_HELPERS> g_Helpers;

// Of a warm-up with helpers, the share of the progress bar that stands for
// the shares; the rest is the game's own pass over everything after them.
constexpr float kSharesProgress = 0.9f;

pm::Vec3 NotTaken() { return {FLT_MAX, FLT_MAX, FLT_MAX}; }

bool DrivenTruckPosition(pm::Vec3* out) {
    DRIVE_LOGIC* drive = DRIVE_LOGIC::GetInstance();
    TRUCK* truck = drive ? drive->GetActiveTruck() : nullptr;
    if (!truck) return false;
    pm::Matrix m;
    truck->GetWorldMatrix(&m, false);
    *out = {m._41, m._42, m._43};
    return true;
}

// The chooser needs the GUI; a game without one shows the overlay alone.
DIALOG_LANGUAGE* LanguageDialog() {
    if (DIALOG_LANGUAGE* d = DIALOG_LANGUAGE::GetInstance()) return d;
    return GUI_SYSTEM::Get() ? new DIALOG_LANGUAGE : nullptr;
}

// The draw setups the driver has built in this process so far.
uint32_t DrawSetupsBuilt() {
    const DEVICE* device = GetDevice();
    return device ? device->DrawSetupCount() : 0u;
}

// The helpers go, done or still at work (the intro went early: play then
// builds what is left), and the warm-up starts over on everything.
void StopWarmUpHelpers(const INTRO_SCREEN_STATE& s) {
    if (!g_Helpers) return;
    g_Helpers.reset();
    pg::SetBuildShare(0, 1);
    if (RENDERER* renderer = RENDERER::GetInstance()) renderer->StartWarmUp(s.m_StartLighting);
}

// While some helpers still build, the shares of those that have ended come
// out of the driver's cache on the game's own core, which would idle
// otherwise; the pass over everything after them then finds those built.
void TakeFinishedShares(INTRO_SCREEN_STATE& s, RENDERER& renderer, CAMERA* camera) {
    const uint32_t shares = g_Helpers->FinishedShares();
    if (!shares) return;
    if (shares != s.m_TakenShares) {
        s.m_TakenShares = shares;
        s.m_TakenSharesBuilt = false;
        pg::SetBuildShares(shares, g_Helpers->ShareCount());
        renderer.StartWarmUp(s.m_StartLighting);
        Log("Info,Effect| Warm-up: the game takes %d finished shares of %u out of the driver's cache while the "
            "others build (%u draw setups built so far).",
            std::popcount(shares), g_Helpers->ShareCount(), DrawSetupsBuilt());
    }
    if (!s.m_TakenSharesBuilt) s.m_TakenSharesBuilt = renderer.WarmUp(camera, kWarmUpSlice);
}

// From the intro's second frame on, once the level's first has set up what it
// draws, every system draws the variants it can use, once, into scratch
// targets: a slice of about kWarmUpSlice seconds a frame, the intro drawn and
// the window's events handled between. True once that is done.
bool AdvanceWarmUp(INTRO_SCREEN_STATE& s) {
    if (s.m_WarmedUp) return true;
    if (++s.m_WarmUpFrames < kWarmUpFirstFrame) return false;
    const auto began = std::chrono::steady_clock::now();
    QUAGMOR* game = QUAGMOR::GetInstance();
    RENDERER* renderer = RENDERER::GetInstance();
    if (s.m_WarmUpFrames == kWarmUpFirstFrame) {
        const GAME_LOGIC* logic = GAME_LOGIC::GetInstance();
        if (TERRAIN* terrain = logic ? logic->GetTerrain() : nullptr; terrain && terrain->mudPool)
            terrain->mudPool->WarmUp();
        s.m_StartLighting = logic ? logic->LightingAt(logic->m_DayTime) : 0;
        // A helper warms up its share alone; the game, with helpers, waits for them.
        if (const WARM_UP_OPTIONS& options = GetWarmUpOptions(); options.IsHelper())
            pg::SetBuildShare(options.shareIndex, options.shareCount);
        else if (g_Helpers)
            Log("Info,Effect| Warm-up behind the intro: %u helpers build the level's effects.", g_Helpers->Count());
        if (renderer) renderer->StartWarmUp(s.m_StartLighting);
    }
    bool done = !renderer || !game;
    float progress = 0;
    if (g_Helpers) {
        const bool helping = g_Helpers->Poll();
        progress = kSharesProgress * g_Helpers->Progress();
        if (!helping) {
            // What the helpers built comes out of the driver's cache now;
            // what they left (one that failed) is built here.
            Log("Info,Effect| Warm-up helpers done; the game builds everything now, mostly out of the driver's cache "
                "(%u draw setups built so far).",
                DrawSetupsBuilt());
            StopWarmUpHelpers(s);
            s.m_SharesDone = true;
            progress = kSharesProgress;
        } else if (renderer && game) {
            TakeFinishedShares(s, *renderer, &game->GetCamera());
        }
        done = false;
    } else if (!done) {
        // True at once as well where nothing can be drawn to build for.
        done = renderer->WarmUp(&game->GetCamera(), kWarmUpSlice) || renderer->IsLightingWarm(s.m_StartLighting);
        progress = done ? 1.0f : renderer->WarmUpProgress();
        if (s.m_SharesDone && !done) progress = kSharesProgress + (1.0f - kSharesProgress) * progress;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    s.m_WarmUpSeconds += seconds;
    s.m_LongestWarmUpFrame = std::max(s.m_LongestWarmUpFrame, seconds);
    s.m_WarmUpProgress = std::max(s.m_WarmUpProgress, progress);
    if (IsWarmUpHelper()) SendWarmUpReport({WARM_UP_REPORT::PROGRESS, s.m_WarmUpProgress});
    // A helper ends with its warm-up: it never draws the level.
    if (renderer) renderer->m_HoldScene = !done || IsWarmUpHelper();
    if (!done) return false;
    s.m_DrawSetups = DrawSetupsBuilt();
    s.m_ProgramLinks = pg::ProgramLinkCount();
    s.m_WarmedUp = true;
    LogStartStep("the level prepared");
    Log("Info,Effect| Warmed up behind the intro in %d frames: %u draw setups, %u programs (%.2f s, at most %.2f s "
        "a frame).",
        s.m_WarmUpFrames, s.m_DrawSetups, s.m_ProgramLinks, s.m_WarmUpSeconds, s.m_LongestWarmUpFrame);
    if (IsWarmUpHelper()) {
        // Its share is in the driver's cache once the process has ended; the
        // game needs nothing else of it, so it ends at once, without the
        // game's shutdown (the level's unloading, the saved settings and caches).
        SendWarmUpReport({WARM_UP_REPORT::DONE, 1.0f, s.m_DrawSetups, s.m_WarmUpSeconds});
        FlushLogQueue();
        papp::QuitProcess(0);
    }
    // The driver's cache has the level's code now; the next start knows it by this.
    if (const GRAVIK* app = GRAVIK::GetInstance()) RecordDriverCacheFilled(app->GetWriteDirectory());
    return true;
}

}  // namespace

const INTRO_SCREEN_STATE* GetIntroScreenState() { return g_State.get(); }

void StartWarmUpHelpers(uint32_t width, uint32_t height) {
    const WARM_UP_OPTIONS& options = GetWarmUpOptions();
    if (options.IsHelper() || g_Helpers) return;
    const RESOURCES* resources = RESOURCES::GetInstance();
    const GRAVIK* app = GRAVIK::GetInstance();
    if (!app || app->GetWriteDirectory().empty()) return;
    const uint32_t wanted =
        WarmUpHelpersForThisStart(options, resources && resources->ShaderCacheWasEmpty(), app->GetWriteDirectory());
    if (!wanted) return;
    auto helpers = std::make_unique<WARM_UP_HELPERS>();
    if (!helpers->Start(wanted, width, height, app->GetWriteDirectory())) return;
    g_Helpers = std::move(helpers);
}

void OpenIntroScreen() {
    g_State = std::make_unique<INTRO_SCREEN_STATE>();
    g_State->m_OnClose = &OnIntroClosed;
    g_State->m_TruckPosition = NotTaken();
    // The level's first frames before the warm-up would build their draws
    // on demand, at full cost.
    if (RENDERER* renderer = RENDERER::GetInstance()) renderer->m_HoldScene = true;
    if (GUI_SYSTEM::Get()) new DIALOG_LANGUAGE;
    Log("Info,Quagmor| Intro screen shown.");
}

bool IsHelpAllowed() {
    const DRIVE_LOGIC* drive = DRIVE_LOGIC::GetInstance();
    return !drive || !drive->GetGarage();
}

DIALOG_LANGUAGE* OpenHelpScreen() {
    if (!IsHelpAllowed()) {
        Log("Info,Quagmor| Help not shown: the garage stands round the truck.");
        return nullptr;
    }
    // Over the intro the help takes its place: the intro goes with its
    // callback, or its pause would stay for good.
    if (g_State && g_State->m_OnClose) CloseIntroScreen(true);
    g_State = std::make_unique<INTRO_SCREEN_STATE>();
    g_State->m_Help = 1;
    g_State->m_TruckPosition = NotTaken();
    DrivenTruckPosition(&g_State->m_TruckPosition);
    Log("Info,Quagmor| Help screen shown.");
    return LanguageDialog();
}

int32_t CloseIntroScreen(bool closed) {
    if (!g_State) return 0;
    // Closed before the level was prepared: it shows what it has, and the
    // rest is built between frames.
    if (RENDERER* renderer = RENDERER::GetInstance()) renderer->m_HoldScene = false;
    DIALOG_LANGUAGE::DestroyInstance();
    ReleaseIntroScreenArt();
    const std::unique_ptr<INTRO_SCREEN_STATE> state = std::move(g_State);
    if (!state->m_Help && !state->m_WarmedUp) StopWarmUpHelpers(*state);
    Log(state->m_Help ? "Info,Quagmor| Help screen closed." : "Info,Quagmor| Intro screen closed.");
    if (!state->m_Help) LogStartStep("the intro closed");
    return state->m_OnClose ? state->m_OnClose(state->m_Argument, closed) : 0;
}

int32_t OnIntroClosed(int32_t /*argument*/, bool closed) {
    if (GAME_LOGIC* logic = GAME_LOGIC::GetInstance()) logic->m_BackdropTarget = 0;
    QUAGMOR* game = QUAGMOR::GetInstance();
    if (game) game->SetPaused(false);
    if (!closed && game && game->GetProgress().m_FirstLaunch) OpenHelpScreen();
    return 0;
}

void UpdateIntroScreen() {
    if (papp::IsRenderingPaused() || !g_State) return;
    if (g_State->m_Help == 0) {
        const bool wasWarm = g_State->m_WarmedUp;
        const bool warm = AdvanceWarmUp(*g_State);
        // A helper ends with its warm-up; nobody sees its intro.
        if (IsWarmUpHelper()) return;
        if (const GAME_INPUT_MANAGER* input = GAME_INPUT_MANAGER::GetInstance()) {
            const pin::GAMEPAD& pad = input->GetGamepad();
            if ((input->WasKeyPressed(papp::vk::Return) || (pad.bConnected && (pad.wPressedButtons & kPadStart))) &&
                !g_State->m_CloseRequested) {
                g_State->m_CloseRequested = true;
                if (!warm)
                    Log("Info,Quagmor| Intro: Enter taken while the level is prepared (%d %%).",
                        int(g_State->m_WarmUpProgress * 100.0f));
            }
        }
        // The level does not run before its effects are built: Enter before
        // that leaves the intro up, its bar filling, until they are. The
        // frame that finishes them spent its time on them and stays the
        // intro's, so that play starts on a frame of its own.
        if (wasWarm && g_State->m_CloseRequested) CloseIntroScreen(false);
        return;
    }
    pm::Vec3 p;
    if (!DrivenTruckPosition(&p)) return;
    pm::Vec3& stored = g_State->m_TruckPosition;
    if (stored.x == FLT_MAX && stored.y == FLT_MAX && stored.z == FLT_MAX) {
        stored = p;
        return;
    }
    const pm::Vec3 d = p - stored;
    if (d.x * d.x + d.y * d.y + d.z * d.z > kHelpCloseDistance * kHelpCloseDistance) CloseIntroScreen(false);
}

double IntroFrameTimeForHelpers(bool videoShown) {
    if (!g_Helpers || !IsIntroShown()) return 0;
    const bool building = g_State->m_TakenShares && !g_State->m_TakenSharesBuilt;
    return videoShown || building ? kHelpedIntroFrameTime : kWaitingIntroFrameTime;
}

bool IsIntroWarmedUp() { return g_State && g_State->m_Help == 0 && g_State->m_WarmedUp; }

bool IsIntroShown() { return g_State && g_State->m_Help == 0; }
bool IsIntroOrHelpShown() { return g_State != nullptr; }

}  // namespace gravik
