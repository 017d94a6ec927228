#include "platform/app/app.h"

#include <SDL2/SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/app/messages.h"
#include "platform/os/message_box.h"
#include "platform/os/utf8.h"

namespace papp {

namespace {

// Exit codes of the framework's failures.
constexpr int kExitNoGraphics = 2;
constexpr int kExitNoCompatibleDevices = 3;
constexpr int kExitCreatingDevice = 6;
constexpr int kExitCreatingDeviceObjects = 8;
constexpr int kExitResettingDeviceObjects = 9;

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
    bool cursorShown = true;
    bool captured = false;
};

struct State : StateData {
    std::recursive_mutex lock;
};

State& S() {
    static State state;
    return state;
}

using Guard = std::lock_guard<std::recursive_mutex>;

std::string Narrow(const wchar_t* text) { return pos::WideToUtf8(text); }

// ---- timer ----
uint64_t Now() { return SDL_GetPerformanceCounter(); }

void TimerInit() {
    State& s = S();
    if (s.frequency) return;
    s.frequency = SDL_GetPerformanceFrequency();
    s.base = s.lastElapsed = Now();
    s.stopTime = 0;
    s.timerStopped = false;
}
void TimerStop() {
    State& s = S();
    if (s.timerStopped) return;
    s.stopTime = s.lastElapsed = Now();
    s.timerStopped = true;
}
void TimerStart() {
    State& s = S();
    if (!s.timerStopped) return;
    uint64_t now = Now();
    s.base += now - s.stopTime;
    s.lastElapsed = now;
    s.stopTime = 0;
    s.timerStopped = false;
}
void TimerValues(double& time, float& elapsed) {
    State& s = S();
    uint64_t now = s.timerStopped ? s.stopTime : Now();
    time = double(now - s.base) / double(s.frequency);
    elapsed = now >= s.lastElapsed ? float(double(now - s.lastElapsed) / double(s.frequency)) : 0.0f;
    s.lastElapsed = now;
}

// ---- failures ----
void ReportFailure(int exitCode, const char* text) {
    State& s = S();
    s.exitCode = exitCode;
    pos::ShowMessageBox(text, s.caption.empty() ? "Error" : s.caption.c_str(), pos::MessageBoxIcon::Error,
                        s.showMsgBoxOnError && !s.options.NoErrorMsgBoxes);
}

// ---- back buffer ----
void ReleaseBackBuffer() {
    State& s = S();
    if (s.fbo) glDeleteFramebuffers(1, &s.fbo);
    if (s.colour) glDeleteTextures(1, &s.colour);
    if (s.depth) glDeleteRenderbuffers(1, &s.depth);
    s.fbo = s.colour = s.depth = 0;
}

bool CreateBackBuffer(uint32_t width, uint32_t height) {
    State& s = S();
    ReleaseBackBuffer();
    glCreateTextures(GL_TEXTURE_2D, 1, &s.colour);
    glTextureStorage2D(s.colour, 1, GL_RGBA8, GLsizei(width), GLsizei(height));
    glTextureParameteri(s.colour, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTextureParameteri(s.colour, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glCreateRenderbuffers(1, &s.depth);
    glNamedRenderbufferStorage(s.depth, GL_DEPTH24_STENCIL8, GLsizei(width), GLsizei(height));
    glCreateFramebuffers(1, &s.fbo);
    glNamedFramebufferTexture(s.fbo, GL_COLOR_ATTACHMENT0, s.colour, 0);
    glNamedFramebufferRenderbuffer(s.fbo, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, s.depth);
    if (glCheckNamedFramebufferStatus(s.fbo, GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        ReleaseBackBuffer();
        return false;
    }
    // A fresh back buffer starts black, cleared depth and stencil.
    const float black[4] = {0, 0, 0, 1};
    glClearNamedFramebufferfv(s.fbo, GL_COLOR, 0, black);
    glClearNamedFramebufferfi(s.fbo, GL_DEPTH_STENCIL, 0, 1.0f, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, s.fbo);
    glViewport(0, 0, GLsizei(width), GLsizei(height));
    s.backBuffer.Width = width;
    s.backBuffer.Height = height;
    s.backBuffer.Format = fmt::A8R8G8B8;
    s.settings.BackBufferWidth = width;
    s.settings.BackBufferHeight = height;
    return true;
}

void Present() {
    State& s = S();
    if (!s.fbo || !s.window) return;
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(s.window, &w, &h);
    // The graphics layer keeps its own view of the GL state: leave it as found.
    GLint read = 0, draw = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    GLboolean srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
    if (scissor) glDisable(GL_SCISSOR_TEST);
    if (srgb) glDisable(GL_FRAMEBUFFER_SRGB);
    // The back buffer's first row is the top of the picture; the window's is the bottom.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s.fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, GLint(s.backBuffer.Width), GLint(s.backBuffer.Height), 0, h, w, 0, GL_COLOR_BUFFER_BIT,
                      (GLint(s.backBuffer.Width) == w && GLint(s.backBuffer.Height) == h) ? GL_NEAREST : GL_LINEAR);
    SDL_GL_SwapWindow(s.window);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw));
    if (scissor) glEnable(GL_SCISSOR_TEST);
    if (srgb) glEnable(GL_FRAMEBUFFER_SRGB);
}

void QueryCaps() {
    State& s = S();
    DeviceCaps c;
    glGetIntegerv(GL_MAJOR_VERSION, &c.GlMajor);
    glGetIntegerv(GL_MINOR_VERSION, &c.GlMinor);
    bool shaders = c.GlMajor > 3 || (c.GlMajor == 3 && c.GlMinor >= 3);
    c.VertexShaderMajor = c.PixelShaderMajor = shaders ? 3 : 2;
    GLint drawBuffers = 0;
    glGetIntegerv(GL_MAX_DRAW_BUFFERS, &drawBuffers);
    c.NumSimultaneousRTs = uint32_t(std::min(drawBuffers, 4));
    // A core context has every per-primitive switch, but no fixed-function texture stages.
    c.PrimitiveMiscCaps = caps::MaskZ | caps::CullNone | caps::CullCW | caps::CullCCW | caps::ColorWriteEnable |
                          caps::BlendOp | caps::SeparateAlphaBlend;
    c.SrcBlendCaps = c.DestBlendCaps = caps::BlendFactor;
    s.caps = c;
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    s.stats = std::string("GL ") + (version ? version : "?") + " (" + (renderer ? renderer : "?") + ")";
}

void CallLost() {
    State& s = S();
    if (!s.objectsReset) return;
    s.objectsReset = false;
    if (s.deviceLost) s.deviceLost(s.deviceLostUser);
}

void CallDestroyed() {
    State& s = S();
    if (!s.objectsCreated) return;
    s.objectsCreated = false;
    if (s.deviceDestroyed) s.deviceDestroyed(s.deviceDestroyedUser);
}

void ReleaseDevice(bool callbacks) {
    State& s = S();
    if (!s.gl) return;
    if (callbacks) {
        CallLost();
        CallDestroyed();
    }
    s.objectsCreated = s.objectsReset = false;
    SDL_GL_MakeCurrent(s.window, s.gl);
    ReleaseBackBuffer();
    SDL_GL_DeleteContext(s.gl);
    s.gl = nullptr;
}

void ReleaseWindow() {
    State& s = S();
    if (s.window) SDL_DestroyWindow(s.window);
    s.window = nullptr;
}

// Ends the run from inside the framework (the frame limit, a failed reset):
// device and window go, the run's settings and counters stay for the owner
// to read until its Shutdown.
void EndRun(int exitCode) {
    State& s = S();
    s.exitCode = exitCode;
    s.quit = true;
    ReleaseDevice(true);
    ReleaseWindow();
}

// Lost, new back buffer, reset. False when the reset failed (the framework then shuts down).
bool ResetDevice(uint32_t width, uint32_t height) {
    State& s = S();
    if (!s.gl) return false;
    CallLost();
    SDL_GL_MakeCurrent(s.window, s.gl);
    if (!CreateBackBuffer(width, height)) {
        ReportFailure(kExitResettingDeviceObjects, "Failed to reset the device.");
        return false;
    }
    s.lost = false;
    if (s.deviceReset && s.deviceReset(s.backBuffer, s.deviceResetUser) < 0) {
        ReportFailure(kExitResettingDeviceObjects, "Failed to reset the device objects.");
        return false;
    }
    s.objectsReset = true;
    return true;
}

void ApplyCursorSettings() {
    State& s = S();
    if (!s.window) return;
    bool fullScreen = !s.settings.Windowed;
    SDL_SetWindowGrab(s.window, (fullScreen && s.clipCursorFullScreen) ? SDL_TRUE : SDL_FALSE);
}

void CheckForWindowSizeChange() {
    State& s = S();
    if (!s.window || !s.gl || s.minimized) return;
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(s.window, &w, &h);
    if (w <= 0 || h <= 0) return;
    if (uint32_t(w) == s.backBuffer.Width && uint32_t(h) == s.backBuffer.Height) return;
    if (!ResetDevice(uint32_t(w), uint32_t(h))) EndRun(S().exitCode);
}

// ---- messages ----
uintptr_t MouseKeyBits() {
    State& s = S();
    uintptr_t bits = 0;
    if (s.keys[vk::LButton]) bits |= mk::LButton;
    if (s.keys[vk::RButton]) bits |= mk::RButton;
    if (s.keys[vk::MButton]) bits |= mk::MButton;
    if (s.keys[vk::XButton1]) bits |= mk::XButton1;
    if (s.keys[vk::XButton2]) bits |= mk::XButton2;
    if (s.keys[vk::Shift]) bits |= mk::Shift;
    if (s.keys[vk::Control]) bits |= mk::Control;
    return bits;
}

void Dispatch(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    State& s = S();
    if (s.msgProc) {
        bool noFurther = false;
        s.msgProc(s.window, message, wParam, lParam, &noFurther, s.msgProcUser);
        if (noFurther) return;
    }
    switch (message) {
        case msg::KeyDown:
        case msg::SysKeyDown: {
            bool alt = (lParam & (intptr_t(1) << 29)) != 0;
            if (wParam == vk::Return && alt && s.altEnterToggles) {
                ToggleFullScreen();
            } else if (wParam == vk::Escape && s.escapeQuits) {
                Dispatch(msg::Close, 0, 0);
            } else if (wParam == vk::Pause && s.pauseToggles && !(lParam & (intptr_t(1) << 30))) {
                Pause(!IsTimePaused(), false);
            }
            break;
        }
        case msg::Close:
            s.quit = true;
            break;
        default:
            break;
    }
}

void SetKey(uint8_t key, bool down) { S().keys[key] = down; }

uint8_t SidedKey(SDL_Scancode sc) {
    switch (sc) {
        case SDL_SCANCODE_LSHIFT: return vk::LShift;
        case SDL_SCANCODE_RSHIFT: return vk::RShift;
        case SDL_SCANCODE_LCTRL: return vk::LControl;
        case SDL_SCANCODE_RCTRL: return vk::RControl;
        case SDL_SCANCODE_LALT: return vk::LMenu;
        case SDL_SCANCODE_RALT: return vk::RMenu;
        default: return 0;
    }
}

void HandleKey(const SDL_KeyboardEvent& e) {
    State& s = S();
    KeyCode code = MapKey(e.keysym.scancode, e.keysym.sym);
    if (!code.VirtualKey) return;
    bool down = e.type == SDL_KEYDOWN;
    // The modifiers as they were at this key, not after the rest of the frame's events.
    bool alt = (e.keysym.mod & KMOD_ALT) != 0;
    bool wasDown = s.keys[code.VirtualKey];
    SetKey(code.VirtualKey, down);
    if (uint8_t sided = SidedKey(e.keysym.scancode)) SetKey(sided, down);
    intptr_t lParam = intptr_t(1) | intptr_t(code.ScanBits);
    if (alt) lParam |= intptr_t(1) << 29;
    if (down && (e.repeat || wasDown)) lParam |= intptr_t(1) << 30;
    if (!down) lParam |= (intptr_t(1) << 30) | (intptr_t(1) << 31);
    lParam = intptr_t(int32_t(uint32_t(lParam)));
    // Alt combinations and F10 arrive as system keys, apart from plain keys.
    bool system = alt || code.VirtualKey == vk::F10 || code.VirtualKey == vk::Menu;
    uint32_t message = down ? (system ? msg::SysKeyDown : msg::KeyDown) : (system ? msg::SysKeyUp : msg::KeyUp);
    Dispatch(message, code.VirtualKey, lParam);
    // The characters of the control keys; text comes through text input.
    if (down && !alt) {
        uintptr_t ch = 0;
        switch (code.VirtualKey) {
            case vk::Back: ch = 8; break;
            case vk::Tab: ch = 9; break;
            case vk::Return: ch = 13; break;
            case vk::Escape: ch = 27; break;
            default: break;
        }
        // Ctrl with a letter makes the control character 1..26 (Ctrl+C copies in a text field).
        if (s.keys[vk::Control] && code.VirtualKey >= 'A' && code.VirtualKey <= 'Z') ch = code.VirtualKey - 'A' + 1;
        if (ch) Dispatch(msg::Char, ch, lParam);
    }
}

void HandleText(const char* utf8) {
    // Characters past U+FFFF reach the window as two surrogate messages.
    for (wchar_t wc : pos::Utf8ToWide(utf8, std::strlen(utf8))) {
        uint32_t c = static_cast<uint32_t>(wc);
        if (c >= 0x10000) {
            c -= 0x10000;
            Dispatch(msg::Char, 0xD800 + (c >> 10), 1);
            Dispatch(msg::Char, 0xDC00 + (c & 0x3FF), 1);
        } else {
            Dispatch(msg::Char, c, 1);
        }
    }
}

void HandleButton(const SDL_MouseButtonEvent& e) {
    bool down = e.type == SDL_MOUSEBUTTONDOWN;
    uint32_t downMsg = 0, upMsg = 0, dblMsg = 0;
    uint8_t key = 0;
    uintptr_t extra = 0;
    switch (e.button) {
        case SDL_BUTTON_LEFT: key = vk::LButton; downMsg = msg::LButtonDown; upMsg = msg::LButtonUp; dblMsg = msg::LButtonDblClk; break;
        case SDL_BUTTON_RIGHT: key = vk::RButton; downMsg = msg::RButtonDown; upMsg = msg::RButtonUp; dblMsg = msg::RButtonDblClk; break;
        case SDL_BUTTON_MIDDLE: key = vk::MButton; downMsg = msg::MButtonDown; upMsg = msg::MButtonUp; dblMsg = msg::MButtonDblClk; break;
        case SDL_BUTTON_X1: key = vk::XButton1; downMsg = msg::XButtonDown; upMsg = msg::XButtonUp; dblMsg = msg::XButtonDblClk; extra = uintptr_t(1) << 16; break;
        case SDL_BUTTON_X2: key = vk::XButton2; downMsg = msg::XButtonDown; upMsg = msg::XButtonUp; dblMsg = msg::XButtonDblClk; extra = uintptr_t(2) << 16; break;
        default: return;
    }
    SetKey(key, down);
    uint32_t message = down ? (e.clicks == 2 ? dblMsg : downMsg) : upMsg;
    Dispatch(message, MouseKeyBits() | extra, MakeLParam(e.x, e.y));
}

void HandleWindowEvent(const SDL_WindowEvent& e) {
    State& s = S();
    switch (e.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED: {
            int w = 0, h = 0;
            SDL_GetWindowSize(s.window, &w, &h);
            Dispatch(msg::Size, s.maximized ? size::Maximized : size::Restored, MakeLParam(w, h));
            CheckForWindowSizeChange();
            break;
        }
        case SDL_WINDOWEVENT_MINIMIZED:
            if (!s.minimized) {
                s.minimized = true;
                Pause(true, true);
            }
            Dispatch(msg::Size, size::Minimized, 0);
            break;
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_RESTORED:
            s.maximized = e.event == SDL_WINDOWEVENT_MAXIMIZED;
            if (s.minimized) {
                s.minimized = false;
                Pause(false, false);
            }
            CheckForWindowSizeChange();
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            Dispatch(msg::ActivateApp, 1, 0);
            Dispatch(msg::SetFocus, 0, 0);
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            if (s.captured) {
                s.captured = false;
                SDL_CaptureMouse(SDL_FALSE);
                Dispatch(msg::CaptureChanged, 0, 0);
            }
            Dispatch(msg::KillFocus, 0, 0);
            Dispatch(msg::ActivateApp, 0, 0);
            break;
        case SDL_WINDOWEVENT_CLOSE:
            Dispatch(msg::Close, 0, 0);
            break;
        default:
            break;
    }
}

void PumpEvents() {
    State& s = S();
    SDL_Event e;
    while (!s.quit && SDL_PollEvent(&e)) {
        switch (e.type) {
            case SDL_QUIT: Dispatch(msg::Close, 0, 0); break;
            case SDL_WINDOWEVENT: HandleWindowEvent(e.window); break;
            case SDL_KEYDOWN:
            case SDL_KEYUP: HandleKey(e.key); break;
            case SDL_TEXTINPUT: HandleText(e.text.text); break;
            case SDL_MOUSEMOTION: Dispatch(msg::MouseMove, MouseKeyBits(), MakeLParam(e.motion.x, e.motion.y)); break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP: HandleButton(e.button); break;
            case SDL_MOUSEWHEEL: {
                int notches = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
                int gx = 0, gy = 0;
                SDL_GetGlobalMouseState(&gx, &gy);
                uintptr_t wParam = (uintptr_t(uint16_t(int16_t(notches * kWheelDelta))) << 16) | MouseKeyBits();
                Dispatch(msg::MouseWheel, wParam, MakeLParam(gx, gy));
                break;
            }
            default: break;
        }
    }
}

void Render3DEnvironment() {
    State& s = S();
    if (s.lost && s.gl) {
        if (!ResetDevice(s.backBuffer.Width, s.backBuffer.Height)) {
            EndRun(s.exitCode);
            return;
        }
    }
    if (s.pauseRenderingCount > 0 || s.minimized) SDL_Delay(50);

    double time = 0.0;
    float elapsed = 0.0f;
    TimerValues(time, elapsed);
    if (s.options.ConstantFrameTimeSet) {
        elapsed = s.options.ConstantFrameTime;
        time = s.time + elapsed;
    }
    s.time = time;
    s.elapsed = elapsed;

    if (s.frameMove) {
        s.frameMove(time, elapsed, s.frameMoveUser);
        if (!s.gl) return;  // shut down from inside the callback
    }
    if (s.pauseRenderingCount == 0 && !s.minimized) {
        if (s.frameRender) {
            s.frameRender(time, elapsed, s.frameRenderUser);
            if (!s.gl) return;
        }
        Present();
    }
    std::memcpy(s.lastKeys, s.keys, sizeof(s.keys));
    ++s.frames;
    if (s.options.QuitAfterFrame > 0 && s.frames >= uint32_t(s.options.QuitAfterFrame)) EndRun(0);
}

bool EqualsNoCase(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// "-name:value" with the name matched without regard to case.
bool OptionValue(const std::string& arg, const char* name, std::string& value) {
    size_t n = std::strlen(name);
    if (arg.size() <= n + 1 || arg[n] != ':') return false;
    if (!EqualsNoCase(arg.substr(0, n), name)) return false;
    value = arg.substr(n + 1);
    return true;
}

bool ParseInt(const std::string& text, int& out) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end) return false;
    out = int(v);
    return true;
}

GLenum GlFormat(uint32_t format) {
    switch (format) {
        case fmt::A8R8G8B8:
        case fmt::A8B8G8R8: return GL_RGBA8;
        case fmt::X8R8G8B8:
        case fmt::X8B8G8R8: return GL_RGB8;
        case fmt::A16B16G16R16: return GL_RGBA16;
        case fmt::R16F: return GL_R16F;
        case fmt::G16R16F: return GL_RG16F;
        case fmt::A16B16G16R16F: return GL_RGBA16F;
        case fmt::R32F: return GL_R32F;
        case fmt::G32R32F: return GL_RG32F;
        case fmt::A32B32G32R32F: return GL_RGBA32F;
        case fmt::D24S8:
        case fmt::INTZ: return GL_DEPTH24_STENCIL8;
        default: return GL_NONE;
    }
}

GLint Query(GLenum internalFormat, GLenum pname) {
    GLint v = GL_NONE;
    glGetInternalformativ(GL_TEXTURE_2D, internalFormat, pname, 1, &v);
    return v;
}

}  // namespace

const char* FormatName(uint32_t format) {
    switch (format) {
        case fmt::A8R8G8B8: return "A8R8G8B8";
        case fmt::X8R8G8B8: return "X8R8G8B8";
        case fmt::A8B8G8R8: return "A8B8G8R8";
        case fmt::X8B8G8R8: return "X8B8G8R8";
        case fmt::A16B16G16R16: return "A16B16G16R16";
        case fmt::D24S8: return "D24S8";
        case fmt::R16F: return "R16F";
        case fmt::G16R16F: return "G16R16F";
        case fmt::A16B16G16R16F: return "A16B16G16R16F";
        case fmt::R32F: return "R32F";
        case fmt::G32R32F: return "G32R32F";
        case fmt::A32B32G32R32F: return "A32B32G32R32F";
        case fmt::INTZ: return "INTZ";
        case fmt::NULLRT: return "NULL";
        default: return "Unknown";
    }
}

bool CheckFormat(FormatUse use, uint32_t format) {
    State& s = S();
    Guard g(s.lock);
    if (!s.gl) return false;
    if (format == fmt::NULLRT) {
        // A target without colour: a framebuffer with draw buffers set to none.
        return use == FormatUse::RenderTarget && (s.caps.GlMajor > 4 || (s.caps.GlMajor == 4 && s.caps.GlMinor >= 3));
    }
    GLenum internal = GlFormat(format);
    if (internal == GL_NONE) return false;
    if (Query(internal, GL_INTERNALFORMAT_SUPPORTED) != GL_TRUE) return false;
    switch (use) {
        case FormatUse::VertexTexture: return Query(internal, GL_VERTEX_TEXTURE) != GL_NONE;
        case FormatUse::DepthStencilTexture:
            return internal == GL_DEPTH24_STENCIL8 && Query(internal, GL_DEPTH_RENDERABLE) != GL_NONE &&
                   Query(internal, GL_FRAGMENT_TEXTURE) != GL_NONE;
        case FormatUse::RenderTarget: return Query(internal, GL_FRAMEBUFFER_RENDERABLE) != GL_NONE;
        case FormatUse::RenderTargetBlending: return Query(internal, GL_FRAMEBUFFER_BLEND) != GL_NONE;
    }
    return false;
}

int GetAdapterCount() {
    State& s = S();
    if (!s.videoUp) return 0;
    return std::max(SDL_GetNumVideoDisplays(), 0);
}

std::vector<AdapterIdentifier> GetAdapterIdentifiers(const std::string& sysRoot) {
    std::vector<std::string> cards;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(sysRoot, ec)) {
        std::string name = entry.path().filename().string();
        // "card0" is a card; "card0-HDMI-A-1" one of its connectors.
        if (name.rfind("card", 0) == 0 && name.find('-') == std::string::npos) cards.push_back(name);
    }
    std::sort(cards.begin(), cards.end());
    auto readHex = [](const std::filesystem::path& path, uint32_t& out) {
        std::ifstream file(path);
        std::string text;
        if (!(file >> text)) return false;
        char* end = nullptr;
        unsigned long v = std::strtoul(text.c_str(), &end, 16);
        if (end == text.c_str()) return false;
        out = uint32_t(v);
        return true;
    };
    std::vector<AdapterIdentifier> out;
    for (const std::string& card : cards) {
        AdapterIdentifier id;
        std::filesystem::path device = std::filesystem::path(sysRoot) / card / "device";
        if (readHex(device / "vendor", id.VendorId) && readHex(device / "device", id.DeviceId)) out.push_back(id);
    }
    return out;
}

void SetCallbackDeviceAcceptable(DeviceAcceptableFn fn, void* user) { S().deviceAcceptable = fn; S().deviceAcceptableUser = user; }
void SetCallbackModifyDeviceSettings(ModifyDeviceSettingsFn fn, void* user) { S().modifySettings = fn; S().modifySettingsUser = user; }
void SetCallbackDeviceCreated(DeviceCreatedFn fn, void* user) { S().deviceCreated = fn; S().deviceCreatedUser = user; }
void SetCallbackDeviceReset(DeviceResetFn fn, void* user) { S().deviceReset = fn; S().deviceResetUser = user; }
void SetCallbackDeviceLost(DeviceLostFn fn, void* user) { S().deviceLost = fn; S().deviceLostUser = user; }
void SetCallbackDeviceDestroyed(DeviceDestroyedFn fn, void* user) { S().deviceDestroyed = fn; S().deviceDestroyedUser = user; }
void SetCallbackFrameMove(FrameMoveFn fn, void* user) { S().frameMove = fn; S().frameMoveUser = user; }
void SetCallbackFrameRender(FrameRenderFn fn, void* user) { S().frameRender = fn; S().frameRenderUser = user; }
void SetCallbackMsgProc(MsgProcFn fn, void* user) { S().msgProc = fn; S().msgProcUser = user; }

CommandLineOptions ParseCommandLine(const std::vector<std::string>& args) {
    CommandLineOptions o;
    for (const std::string& raw : args) {
        if (raw.size() < 2 || (raw[0] != '-' && raw[0] != '/')) continue;
        std::string arg = raw.substr(1);
        std::string value;
        int n = 0;
        if (EqualsNoCase(arg, "windowed")) {
            o.ForceWindowed = true;
            o.ForceFullScreen = false;
        } else if (EqualsNoCase(arg, "fullscreen")) {
            o.ForceFullScreen = true;
            o.ForceWindowed = false;
        } else if (EqualsNoCase(arg, "noerrormsgboxes")) {
            o.NoErrorMsgBoxes = true;
        } else if (OptionValue(arg, "width", value) && ParseInt(value, n) && n > 0) {
            o.Width = n;
        } else if (OptionValue(arg, "height", value) && ParseInt(value, n) && n > 0) {
            o.Height = n;
        } else if (OptionValue(arg, "adapter", value) && ParseInt(value, n) && n >= 0) {
            o.Adapter = n;
        } else if (OptionValue(arg, "quitafterframe", value) && ParseInt(value, n) && n > 0) {
            o.QuitAfterFrame = n;
        } else if (OptionValue(arg, "constantframetime", value)) {
            char* end = nullptr;
            float t = std::strtof(value.c_str(), &end);
            if (end != value.c_str() && !*end && t >= 0.0f) {
                o.ConstantFrameTime = t;
                o.ConstantFrameTimeSet = true;
            }
        }
    }
    return o;
}

void SetCommandLine(int argc, char** argv) {
    State& s = S();
    s.args.clear();
    for (int i = 1; i < argc; ++i) s.args.emplace_back(argv[i] ? argv[i] : "");
    s.options = ParseCommandLine(s.args);
}

const CommandLineOptions& GetCommandLineOptions() { return S().options; }
bool NoErrorMsgBoxes() { return S().options.NoErrorMsgBoxes; }

Result Init(bool parseCommandLine, bool showMsgBoxOnError, bool threadSafe) {
    State& s = S();
    s.useCommandLine = parseCommandLine;
    if (!parseCommandLine) {
        bool noBoxes = s.options.NoErrorMsgBoxes;
        s.options = CommandLineOptions{};
        s.options.NoErrorMsgBoxes = noBoxes;
    }
    s.showMsgBoxOnError = showMsgBoxOnError;
    s.threadSafe = threadSafe;
    if (!s.videoUp) {
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
            ReportFailure(kExitNoGraphics, "Could not initialise the video system.");
            return kFail;
        }
        s.videoUp = true;
    }
    TimerInit();
    s.initialised = true;
    return kOk;
}

void SetHotkeyHandling(bool altEnter, bool escape, bool pause) {
    State& s = S();
    s.altEnterToggles = altEnter;
    s.escapeQuits = escape;
    s.pauseToggles = pause;
}

void SetCursorSettings(bool showFullScreen, bool clipFullScreen) {
    State& s = S();
    s.showCursorFullScreen = showFullScreen;
    s.clipCursorFullScreen = clipFullScreen;
    ApplyCursorSettings();
}

void SetShortcutKeySettings(bool allowWhenFullScreen, bool allowWhenWindowed) {
    // Nothing on this platform swallows the system keys; kept for the settings' sake.
    S().shortcutFullScreen = allowWhenFullScreen;
    S().shortcutWindowed = allowWhenWindowed;
}

void SetAutoChangeAdapter(bool autoChange) { S().autoChangeAdapter = autoChange; }

Result CreateWindow(const wchar_t* className, const wchar_t* title, int x, int y, int width, int height, bool maximized) {
    State& s = S();
    Guard g(s.lock);
    if (!s.initialised && Init() < 0) return kFail;
    if (s.window) return kOk;
    if (s.options.Width > 0) width = s.options.Width;
    if (s.options.Height > 0) height = s.options.Height;
    width = std::max(width, 256);
    height = std::max(height, 256);
    int display = s.options.Adapter >= 0 ? s.options.Adapter : 0;
    if (display >= GetAdapterCount()) display = 0;
    SDL_Rect bounds{0, 0, 0, 0};
    SDL_GetDisplayBounds(display, &bounds);

    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);

    s.className = Narrow(className);
    s.caption = Narrow(title);
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN | (maximized ? SDL_WINDOW_MAXIMIZED : 0);
    s.window = SDL_CreateWindow(s.caption.c_str(), bounds.x + x, bounds.y + y, width, height, flags);
    if (!s.window) {
        ReportFailure(1, "Could not create the window.");
        return kFail;
    }
    SDL_SetWindowMinimumSize(s.window, 256, 256);
    // Text input waits for a text field to take the focus.
    SDL_StopTextInput();
    s.maximized = maximized;
    s.settings.AdapterOrdinal = display;
    // Without a window manager nobody else gives a new window the keyboard.
    SDL_RaiseWindow(s.window);
    SDL_SetWindowInputFocus(s.window);
    return kOk;
}

WindowHandle GetWindow() { return S().window; }

Result CreateDevice(int adapter, bool windowed, int width, int height) {
    State& s = S();
    Guard g(s.lock);
    if (!s.window && CreateWindow(L"QuagmorFrameworkWindow", L"", 0, 0, width, height, false) < 0) return kFail;
    if (s.gl) return kOk;
    if (s.options.Adapter >= 0) adapter = s.options.Adapter;
    if (s.options.ForceWindowed) windowed = true;
    if (s.options.ForceFullScreen) windowed = false;
    if (adapter < 0 || adapter >= GetAdapterCount()) adapter = 0;

    s.settings.AdapterOrdinal = adapter;
    s.settings.Windowed = windowed;
    if (!windowed) SDL_SetWindowFullscreen(s.window, SDL_WINDOW_FULLSCREEN_DESKTOP);

    s.gl = SDL_GL_CreateContext(s.window);
    if (!s.gl) {
        ReportFailure(kExitCreatingDevice, "Could not create an OpenGL 4.5 core context.");
        return kFail;
    }
    SDL_GL_MakeCurrent(s.window, s.gl);
    QueryCaps();
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);

    if (s.caps.GlMajor < 4 || (s.caps.GlMajor == 4 && s.caps.GlMinor < 5)) {
        ReleaseDevice(false);
        ReportFailure(kExitNoCompatibleDevices, "No OpenGL 4.5 device is available.");
        return kFail;
    }
    if (s.deviceAcceptable &&
        !s.deviceAcceptable(s.caps, fmt::X8R8G8B8, fmt::A8R8G8B8, windowed, s.deviceAcceptableUser)) {
        ReleaseDevice(false);
        ReportFailure(kExitNoCompatibleDevices, "No compatible device was found.");
        return kFail;
    }

    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(s.window, &w, &h);
    s.settings.BackBufferWidth = uint32_t(std::max(w, 256));
    s.settings.BackBufferHeight = uint32_t(std::max(h, 256));
    s.settings.BackBufferFormat = fmt::A8R8G8B8;
    s.settings.PresentInterval = 1;
    s.settings.Multithreaded = false;
    if (s.modifySettings && !s.modifySettings(s.settings, s.modifySettingsUser)) {
        ReleaseDevice(false);
        ReportFailure(kExitNoCompatibleDevices, "The device settings were refused.");
        return kFail;
    }
    SDL_GL_SetSwapInterval(s.settings.PresentInterval ? 1 : 0);
    if (!CreateBackBuffer(s.settings.BackBufferWidth, s.settings.BackBufferHeight)) {
        ReleaseDevice(false);
        ReportFailure(kExitCreatingDevice, "Could not create the back buffer.");
        return kFail;
    }
    ApplyCursorSettings();

    if (s.deviceCreated && s.deviceCreated(s.backBuffer, s.deviceCreatedUser) < 0) {
        ReleaseDevice(false);
        ReportFailure(kExitCreatingDeviceObjects, "Failed creating the device objects.");
        return kFail;
    }
    s.objectsCreated = true;
    if (s.deviceReset && s.deviceReset(s.backBuffer, s.deviceResetUser) < 0) {
        ReleaseDevice(true);
        ReportFailure(kExitResettingDeviceObjects, "Failed resetting the device objects.");
        return kFail;
    }
    s.objectsReset = true;
    s.lost = false;
    return kOk;
}

bool DeviceExists() { return S().gl != nullptr && S().objectsCreated; }

Result MainLoop() {
    State& s = S();
    if (!s.window || !s.gl) return kFail;
    s.insideLoop = true;
    s.quit = false;
    while (!s.quit) {
        PumpEvents();
        if (s.quit || !s.gl) break;
        Render3DEnvironment();
    }
    s.insideLoop = false;
    return kOk;
}

void Shutdown(int exitCode) {
    EndRun(exitCode);
    // The next start in this process begins as the first did: no back-buffer
    // size, windowed state, counters or callbacks of this run are left behind.
    // SDL stays up; the exit code stays readable.
    State& s = S();
    Guard guard(s.lock);
    StateData fresh;
    fresh.videoUp = s.videoUp;
    fresh.exitCode = exitCode;
    fresh.quit = true;
    static_cast<StateData&>(s) = fresh;
}

int GetExitCode() { return S().exitCode; }

void SetExitCode(int exitCode) { S().exitCode = exitCode; }

void Pause(bool pauseTime, bool pauseRendering) {
    State& s = S();
    s.pauseTimeCount = std::max(0, s.pauseTimeCount + (pauseTime ? 1 : -1));
    s.pauseRenderingCount = std::max(0, s.pauseRenderingCount + (pauseRendering ? 1 : -1));
    if (s.pauseTimeCount > 0) TimerStop();
    else TimerStart();
}

bool IsTimePaused() { return S().pauseTimeCount > 0; }
bool IsRenderingPaused() { return S().pauseRenderingCount > 0; }
double GetTime() { return S().time; }
float GetElapsedTime() { return S().elapsed; }
uint32_t GetFrameCount() { return S().frames; }

bool IsKeyDown(uint8_t key) { return S().keys[key]; }
bool WasKeyPressed(uint8_t key) { return S().keys[key] && !S().lastKeys[key]; }

bool IsWindowed() { return S().settings.Windowed; }
bool IsMaximized() {
    State& s = S();
    if (s.window) s.maximized = (SDL_GetWindowFlags(s.window) & SDL_WINDOW_MAXIMIZED) != 0;
    return s.maximized;
}
bool IsMinimized() { return S().minimized; }
bool IsForegroundWindow() {
    State& s = S();
    return s.window && (SDL_GetWindowFlags(s.window) & SDL_WINDOW_INPUT_FOCUS) != 0;
}
BackBufferDesc GetBackBufferDesc() { return S().backBuffer; }
DeviceSettings GetDeviceSettings() { return S().settings; }
const char* GetDeviceStats() { return S().stats.c_str(); }
uint32_t GetWindowId() { return S().window ? SDL_GetWindowID(S().window) : 0; }

Result ToggleFullScreen() {
    State& s = S();
    if (!s.window || !s.gl) return kFail;
    bool windowed = !s.settings.Windowed;
    if (!windowed) SDL_GetWindowSize(s.window, &s.windowedWidth, &s.windowedHeight);
    if (SDL_SetWindowFullscreen(s.window, windowed ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) return kFail;
    s.settings.Windowed = windowed;
    ApplyCursorSettings();
    int w = 0, h = 0;
    if (windowed && s.windowedWidth > 0 && s.windowedHeight > 0) {
        // Back to the window's own size, not whatever the screen had.
        SDL_SetWindowSize(s.window, s.windowedWidth, s.windowedHeight);
        w = s.windowedWidth;
        h = s.windowedHeight;
    } else {
        SDL_GL_GetDrawableSize(s.window, &w, &h);
    }
    if (!ResetDevice(uint32_t(std::max(w, 256)), uint32_t(std::max(h, 256)))) {
        EndRun(s.exitCode);
        return kFail;
    }
    return kOk;
}

namespace {

// Window mode and back buffer for the settings; false when the reset failed.
bool ApplySettings(const DeviceSettings& settings) {
    State& s = S();
    if (s.window) {
        if (settings.Windowed != s.settings.Windowed && !settings.Windowed)
            SDL_GetWindowSize(s.window, &s.windowedWidth, &s.windowedHeight);
        if (SDL_SetWindowFullscreen(s.window, settings.Windowed ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) return false;
        if (settings.Windowed && settings.BackBufferWidth > 0 && settings.BackBufferHeight > 0)
            SDL_SetWindowSize(s.window, int(settings.BackBufferWidth), int(settings.BackBufferHeight));
    }
    s.settings.Windowed = settings.Windowed;
    s.settings.PresentInterval = settings.PresentInterval;
    ApplyCursorSettings();
    CallLost();
    SDL_GL_MakeCurrent(s.window, s.gl);
    if (!CreateBackBuffer(std::max(settings.BackBufferWidth, 256u), std::max(settings.BackBufferHeight, 256u)))
        return false;
    s.lost = false;
    if (s.deviceReset && s.deviceReset(s.backBuffer, s.deviceResetUser) < 0) return false;
    s.objectsReset = true;
    return true;
}

}  // namespace

Result ChangeDevice(const DeviceSettings& settings) {
    State& s = S();
    Guard g(s.lock);
    if (!s.gl) return kFail;
    return ApplySettings(settings) ? kOk : kFail;
}

Result SwitchToFullScreen(uint32_t width, uint32_t height) {
    State& s = S();
    Guard g(s.lock);
    if (!s.gl) return kFail;
    if (!s.settings.Windowed && width == s.backBuffer.Width && height == s.backBuffer.Height) return kOk;
    const DeviceSettings previous = s.settings;
    DeviceSettings wanted = previous;
    wanted.Windowed = false;
    wanted.BackBufferWidth = width;
    wanted.BackBufferHeight = height;
    if (ApplySettings(wanted)) return kOk;
    if (!ApplySettings(previous)) {
        ReportFailure(kExitResettingDeviceObjects, "Failed to reset the device.");
        EndRun(s.exitCode);
    }
    return kFail;
}

void GetWindowedClientSize(int& width, int& height) {
    State& s = S();
    width = s.windowedWidth;
    height = s.windowedHeight;
    if ((width <= 0 || height <= 0) && s.window) SDL_GetWindowSize(s.window, &width, &height);
}

void ShutdownDevice() {
    State& s = S();
    Guard g(s.lock);
    EndRun(s.exitCode);
}

void PostClose() {
    State& s = S();
    if (!s.videoUp) return;
    SDL_Event e{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
}

std::vector<DisplayMode> EnumerateDisplayModes() {
    std::vector<DisplayMode> modes;
    if (!S().videoUp) return modes;
    const int displays = SDL_GetNumVideoDisplays();
    for (int d = 0; d < displays; ++d) {
        const int count = SDL_GetNumDisplayModes(d);
        for (int i = 0; i < count; ++i) {
            SDL_DisplayMode mode{};
            if (SDL_GetDisplayMode(d, i, &mode) != 0 || mode.w <= 0 || mode.h <= 0) continue;
            modes.push_back({d, uint32_t(mode.w), uint32_t(mode.h), uint32_t(std::max(mode.refresh_rate, 0)),
                             fmt::X8R8G8B8});
        }
    }
    return modes;
}

void SetDeviceLost() { S().lost = true; }

void ShowCursor(bool show) {
    State& s = S();
    s.cursorShown = show;
    if (s.videoUp) SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

bool GetCursorPos(int& x, int& y) {
    State& s = S();
    x = y = 0;
    if (!s.window) return false;
    int gx = 0, gy = 0, wx = 0, wy = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    SDL_GetWindowPosition(s.window, &wx, &wy);
    x = gx - wx;
    y = gy - wy;
    return true;
}

void SetCursorPos(int x, int y) {
    State& s = S();
    if (s.window) SDL_WarpMouseInWindow(s.window, x, y);
}

void SetMouseCapture(bool capture) {
    State& s = S();
    if (s.videoUp && s.window) SDL_CaptureMouse(capture ? SDL_TRUE : SDL_FALSE);
    s.captured = capture;
}

bool HasMouseCapture() { return S().captured; }

void StartTextInput() {
    if (S().videoUp) SDL_StartTextInput();
}

void StopTextInput() {
    if (S().videoUp) SDL_StopTextInput();
}

bool IsTextInputActive() { return S().videoUp && SDL_IsTextInputActive(); }

bool GetClipboardText(std::wstring& text) {
    text.clear();
    if (!S().videoUp || !SDL_HasClipboardText()) return false;
    char* utf8 = SDL_GetClipboardText();
    if (!utf8) return false;
    text = pos::Utf8ToWide(utf8, std::strlen(utf8));
    SDL_free(utf8);
    return true;
}

bool SetClipboardText(const std::wstring& text) {
    if (!S().videoUp) return false;
    return SDL_SetClipboardText(pos::WideToUtf8(text.c_str()).c_str()) == 0;
}

bool PostKeyEvent(uint8_t virtualKey, bool down) {
    const int scancode = ScancodeOfKey(virtualKey);
    if (!S().videoUp || scancode == 0) return false;
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.windowID = GetWindowId();
    e.key.keysym.scancode = SDL_Scancode(scancode);
    e.key.keysym.sym = SDL_GetKeyFromScancode(SDL_Scancode(scancode));
    return SDL_PushEvent(&e) == 1;
}

bool PostTextEvent(const char* utf8) {
    if (!S().videoUp || !utf8) return false;
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = GetWindowId();
    // SDL's text events hold at most 31 bytes; longer text goes as several.
    const size_t length = std::strlen(utf8);
    for (size_t at = 0; at < length;) {
        size_t n = std::min(length - at, sizeof(e.text.text) - 1);
        while (n > 0 && at + n < length && (uint8_t(utf8[at + n]) & 0xC0) == 0x80) --n;  // whole characters
        if (n == 0) return false;
        std::memset(e.text.text, 0, sizeof(e.text.text));
        std::memcpy(e.text.text, utf8 + at, n);
        if (SDL_PushEvent(&e) != 1) return false;
        at += n;
    }
    return true;
}

void PumpPendingEvents() {
    State& s = S();
    const bool quit = s.quit;
    s.quit = false;
    PumpEvents();
    s.quit = s.quit || quit;
}

void* GetGLContext() { return S().gl; }
uint32_t GetBackBufferFramebuffer() { return S().fbo; }
void MakeContextCurrent() {
    State& s = S();
    if (s.window && s.gl) SDL_GL_MakeCurrent(s.window, s.gl);
}

bool ReadBackBuffer(std::vector<uint8_t>& rgba, uint32_t& width, uint32_t& height) {
    State& s = S();
    Guard g(s.lock);
    width = height = 0;
    if (!s.gl || !s.fbo) return false;
    width = s.backBuffer.Width;
    height = s.backBuffer.Height;
    rgba.assign(size_t(width) * height * 4, 0);
    GLint previous = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s.fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, GLsizei(width), GLsizei(height), GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(previous));
    return glGetError() == GL_NO_ERROR;
}

bool SaveBackBufferPng(const std::string& path) {
    std::vector<uint8_t> pixels;
    uint32_t w = 0, h = 0;
    if (!ReadBackBuffer(pixels, w, h)) return false;
    return WritePng(path, pixels.data(), w, h);
}

}  // namespace papp
