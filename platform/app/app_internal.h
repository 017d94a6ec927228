// The window framework's state and the steps its two halves share:
// app.cpp (window, device, main loop) and app_events.cpp (events as messages,
// cursor, text input and clipboard).
#pragma once

#include <SDL2/SDL.h>

#include <mutex>
#include <string>

#include "platform/app/app.h"
#include "platform/os/utf8.h"

namespace papp {

// Everything but the lock, so a shutdown can put it back as at start.
struct StateData {
    bool threadSafe = false;

    DeviceAcceptableFn deviceAcceptable = nullptr;
    void* deviceAcceptableUser = nullptr;
    ModifyDeviceSettingsFn modifySettings = nullptr;
    void* modifySettingsUser = nullptr;
    DeviceCreatedFn deviceCreated = nullptr;
    void* deviceCreatedUser = nullptr;
    DeviceResetFn deviceReset = nullptr;
    void* deviceResetUser = nullptr;
    DeviceLostFn deviceLost = nullptr;
    void* deviceLostUser = nullptr;
    DeviceDestroyedFn deviceDestroyed = nullptr;
    void* deviceDestroyedUser = nullptr;
    FrameMoveFn frameMove = nullptr;
    void* frameMoveUser = nullptr;
    FrameRenderFn frameRender = nullptr;
    void* frameRenderUser = nullptr;
    MsgProcFn msgProc = nullptr;
    void* msgProcUser = nullptr;
    FailureFn failure = nullptr;
    void* failureUser = nullptr;

    std::vector<std::string> args;
    CommandLineOptions options;
    bool useCommandLine = true;
    bool showMsgBoxOnError = true;
    bool initialised = false;
    bool videoUp = false;

    bool altEnterToggles = true, escapeQuits = true, pauseToggles = true;
    bool showCursorFullScreen = false, clipCursorFullScreen = false;
    bool shortcutFullScreen = false, shortcutWindowed = true;
    bool autoChangeAdapter = true;

    SDL_Window* window = nullptr;
    std::string className;
    std::string caption;
    SDL_GLContext gl = nullptr;
    GLuint fbo = 0, colour = 0, depth = 0;
    BackBufferDesc backBuffer;
    DeviceSettings settings;
    DeviceCaps caps;
    std::string stats;
    bool objectsCreated = false, objectsReset = false, lost = false;
    bool minimized = false, maximized = false;
    int windowedWidth = 0, windowedHeight = 0;

    int pauseTimeCount = 0, pauseRenderingCount = 0;
    bool quit = false, insideLoop = false;
    int exitCode = 0;

    uint64_t frequency = 0, base = 0, stopTime = 0, lastElapsed = 0;
    bool timerStopped = true;
    double time = 0.0;
    float elapsed = 0.0f;
    uint32_t frames = 0;

    bool keys[256] = {};
    bool lastKeys[256] = {};
    // Went down during this frame, even if it is up again by the frame's end:
    // a tap shorter than a frame still counts as a press.
    bool pressedThisFrame[256] = {};
    bool cursorShown = true;
    bool captured = false;
};

struct State : StateData {
    std::recursive_mutex lock;
};

inline State& S() {
    static State state;
    return state;
}

using Guard = std::lock_guard<std::recursive_mutex>;

inline std::string Narrow(const wchar_t* text) { return pos::WideToUtf8(text); }


// Resets the device when the window's drawable size changed (app.cpp).
void CheckForWindowSizeChange();
// Hands every waiting SDL event to its handler (app_events.cpp).
void PumpEvents();

}  // namespace papp
