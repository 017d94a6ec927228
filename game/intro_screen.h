// The intro and help overlays' one state: the intro (logo and a prompt, the
// game paused) comes up when a level starts and goes on Enter or the pad's
// START; on a first launch the help follows, which points at the controls and
// goes by itself once the driven truck has moved more than 2 m. Drawn by
// RenderIntroScreen (gui/intro_overlay.h).
#pragma once

#include <cstdint>

#include "platform/math/math.h"

namespace gravik {

class DIALOG_LANGUAGE;

struct INTRO_SCREEN_STATE {
    int32_t m_Help = 0;  // 0 intro, 1 help
    int32_t (*m_OnClose)(int32_t argument, bool closed) = nullptr;
    int32_t m_Argument = 0;
    pm::Vec3 m_TruckPosition;  // FLT_MAX in every axis while not taken
    // The warm-up behind the intro: frames it took, its seconds in all and
    // in its longest frame, its share done (0 to 1) and what the graphics
    // layer had built after it.
    int32_t m_WarmUpFrames = 0;
    double m_WarmUpSeconds = 0, m_LongestWarmUpFrame = 0;
    float m_WarmUpProgress = 0;
    uint32_t m_DrawSetups = 0, m_ProgramLinks = 0;
    uint32_t m_StartLighting = 0;  // the lighting the warm-up builds (RENDERER::LightingOf)
    // With helper processes (game/warm_up_helpers.h): whether their shares
    // are done; the game then warms up everything, mostly out of the
    // driver's cache.
    bool m_SharesDone = false;
    // The shares of helpers that ended while others still build, which the
    // game takes out of the driver's cache meanwhile, and whether it has.
    uint32_t m_TakenShares = 0;
    bool m_TakenSharesBuilt = false;
    bool m_WarmedUp = false;
    bool m_CloseRequested = false;  // Enter came before the warm-up was done
};

// The state shown now; null without an overlay.
const INTRO_SCREEN_STATE* GetIntroScreenState();

void OpenIntroScreen();
// The help explains the drive's panels: it shows only while the truck is
// driven, not while the garage stands round it with panels of its own (going
// into the garage puts the help away).
bool IsHelpAllowed();
// Returns the chooser shown with the help (made when there is none); null,
// with nothing changed, where the help may not show.
DIALOG_LANGUAGE* OpenHelpScreen();
// closed: the overlay is put away (a level change, the game menu), which skips
// the help that would follow the intro. Returns the close callback's result, or 0.
int32_t CloseIntroScreen(bool closed);
// The intro's close callback: the backdrop goes, the intro's pause goes, and
// on a first launch the help follows unless the intro was put away.
int32_t OnIntroClosed(int32_t argument, bool closed);
// Once a frame from the game logic.
void UpdateIntroScreen();
bool IsIntroShown();
bool IsIntroOrHelpShown();

// Behind the intro the driver builds what the level will draw in the lighting
// it starts in: from its second frame (after the level's first) every system
// draws each variant it can use once, for about kWarmUpSlice seconds a frame,
// so that the window stays alive. Enter closes the intro only once that is
// done (it waits for it). What a forced close left is built in play,
// kPlayWarmUpSlice seconds a frame.
constexpr int32_t kWarmUpFirstFrame = 2;
constexpr double kWarmUpSlice = 0.075;
constexpr double kPlayWarmUpSlice = 0.04;
// More intro frames than any warm-up takes: a bound for the loops that wait for it.
constexpr int32_t kWarmUpFrameCap = 100000;
bool IsIntroWarmedUp();

// At the game's first device, before it loads its level: a start that builds
// every effect anew shares that out to helper processes (game/warm_up_helpers.h)
// on the level it is about to load, so that their own loading runs beside the
// game's. The first intro's warm-up waits for them; closed early, it stops them.
void StartWarmUpHelpers(uint32_t width, uint32_t height);

// While helper processes build the level's code, the game's own frames are
// the intro alone, drawn this far apart: what the game draws is taken from
// the cores they share. The intro video, and the game's own slices of
// finished shares, keep the shorter time; the still intro with its bar the
// longer one.
constexpr double kHelpedIntroFrameTime = 0.1;
constexpr double kWaitingIntroFrameTime = 0.25;
// The least time a frame takes now on the helpers' account (videoShown: the
// intro video plays); 0 where the intro does not wait for helpers.
double IntroFrameTimeForHelpers(bool videoShown);

// The help closes once the truck is farther than this from where the help took it.
constexpr float kHelpCloseDistance = 2.0f;

}  // namespace gravik
