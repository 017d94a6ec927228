/*
 * Runs the program's window, OpenGL context and frame loop on SDL, and tells the owner through
 * registered callbacks when GL objects must be made, dropped or drawn. Everything works on the one
 * state object that S() returns. The usual order is SetCommandLine, the callback setters, Init,
 * CreateDevice, MainLoop, Shutdown; CreateDevice makes a missing window, and CreateWindow runs a
 * missing Init. Frames are drawn into an off-screen framebuffer, which Present copies to the
 * window. The flags objectsCreated and objectsReset pair each successful created or reset callback
 * with its destroyed or lost callback, whichever path ends the device.
 */
#include "platform/app/app.h"

#include <SDL2/SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/app/messages.h"
#include "platform/gfx/device.h"
#include "platform/os/message_box.h"
#include "platform/os/utf8.h"

#include "platform/app/app_internal.h"

namespace papp {

namespace {

// Exit codes of the framework's failures.
constexpr int kExitNoGraphics = 2;
constexpr int kExitNoCompatibleDevices = 3;
constexpr int kExitCreatingDevice = 6;
constexpr int kExitCreatingDeviceObjects = 8;
constexpr int kExitResettingDeviceObjects = 9;

// ---- timer ----
uint64_t Now() { return SDL_GetPerformanceCounter(); }

// A frequency other than zero marks the timer as running already, so a repeated Init does not set
// the clock back.
void TimerInit() {
    State& s = S();
    if (s.frequency) return;
    s.frequency = SDL_GetPerformanceFrequency();
    s.base = s.lastElapsed = Now();
    s.stopTime = 0;
    s.timerStopped = false;
}
// Stopping moves lastElapsed to the stop moment as well. TimerValues then reads stopTime as the
// present, so a frame drawn while stopped gets the same time again and an elapsed time of 0. A
// second stop returns early and keeps the first stop time.
void TimerStop() {
    State& s = S();
    if (s.timerStopped) return;
    s.stopTime = s.lastElapsed = Now();
    s.timerStopped = true;
}
// The length of the pause is added to base, so the time goes on from where it stopped. With base
// 100, stop at 400 and start at 900, base becomes 600 and the time is 900 - 600 = 300 ticks, as it
// was at the stop.
void TimerStart() {
    State& s = S();
    if (!s.timerStopped) return;
    uint64_t now = Now();
    s.base += now - s.stopTime;
    s.lastElapsed = now;
    s.stopTime = 0;
    s.timerStopped = false;
}
// Each call uses up the elapsed time by moving lastElapsed, so a second caller within a frame
// would take time away from the frame loop. It divides by the frequency, so TimerInit must have
// run.
void TimerValues(double& time, float& elapsed) {
    State& s = S();
    uint64_t now = s.timerStopped ? s.stopTime : Now();
    time = double(now - s.base) / double(s.frequency);
    // The counters are unsigned: a present before lastElapsed would wrap round to a huge step, so
    // it counts as 0.
    elapsed = now >= s.lastElapsed ? float(double(now - s.lastElapsed) / double(s.frequency)) : 0.0f;
    s.lastElapsed = now;
}

// ---- failures ----
// What went wrong, then why where a library says ("SDL: ..."): a player or a
// bug report without the reason cannot tell a missing display from a driver fault.
void ReportFailure(int exitCode, const char* text, const std::string& reason = {}) {
    State& s = S();
    // Stored before the callback runs, so the callback can read it, and callers can end the run
    // with EndRun(s.exitCode) without losing the cause.
    s.exitCode = exitCode;
    std::string whole = text;
    if (!reason.empty()) {
        whole += " " + reason;
        if (whole.back() != '.') whole += '.';
    }
    // The callback hears of the failure even when message boxes are switched off. The text is a
    // local string, so the pointer holds only during the call.
    if (s.failure) s.failure(whole.c_str(), s.failureUser);
    pos::ShowMessageBox(whole.c_str(), s.caption.empty() ? "Error" : s.caption.c_str(), pos::MessageBoxIcon::Error,
                        s.showMsgBoxOnError && !s.options.NoErrorMsgBoxes);
}

// SDL's account of its last failure.
std::string SdlReason() {
    const char* error = SDL_GetError();
    return error && *error ? std::string("SDL: ") + error : std::string();
}

// Why GL left a framebuffer incomplete.
std::string FramebufferReason(GLenum status) {
    char reason[64];
    std::snprintf(reason, sizeof(reason), "OpenGL: framebuffer status 0x%x", unsigned(status));
    return reason;
}

// ---- back buffer ----
void ReleaseBackBuffer() {
    State& s = S();
    if (s.fbo) glDeleteFramebuffers(1, &s.fbo);
    if (s.colour) glDeleteTextures(1, &s.colour);
    if (s.depth) glDeleteRenderbuffers(1, &s.depth);
    // The zeros make a second release harmless and tell Present and ReadBackBuffer that there is
    // nothing to copy.
    s.fbo = s.colour = s.depth = 0;
}

// With status, the framebuffer's completeness as GL tells it.
bool CreateBackBuffer(uint32_t width, uint32_t height, GLenum* status = nullptr) {
    State& s = S();
    // The storage made below has a fixed size, so a new size means new objects. The old ones go
    // first, and a failure therefore leaves no back buffer at all rather than the previous one.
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
    const GLenum complete = glCheckNamedFramebufferStatus(s.fbo, GL_FRAMEBUFFER);
    // Handed out before the release below, while the framebuffer it describes is still known;
    // callers put it into their failure text.
    if (status) *status = complete;
    if (complete != GL_FRAMEBUFFER_COMPLETE) {
        ReleaseBackBuffer();
        return false;
    }
    // A fresh back buffer starts black, cleared depth and stencil.
    const float black[4] = {0, 0, 0, 1};
    glClearNamedFramebufferfv(s.fbo, GL_COLOR, 0, black);
    glClearNamedFramebufferfi(s.fbo, GL_DEPTH_STENCIL, 0, 1.0f, 0);
    // The new framebuffer stays bound with a viewport over all of it, so the created and reset
    // callbacks that follow start with the back buffer as their target.
    glBindFramebuffer(GL_FRAMEBUFFER, s.fbo);
    glViewport(0, 0, GLsizei(width), GLsizei(height));
    s.backBuffer.Width = width;
    s.backBuffer.Height = height;
    s.backBuffer.Format = fmt::A8R8G8B8;
    // The settings follow the size really made, which may have been raised to the minimum, so
    // GetDeviceSettings and GetBackBufferDesc agree.
    s.settings.BackBufferWidth = width;
    s.settings.BackBufferHeight = height;
    return true;
}

// Copies the back buffer to the window and swaps. The window's size is asked anew each frame
// because it may differ from the back buffer's: equal sizes are copied pixel by pixel, while
// 1280x720 in a 1920x1080 window is stretched with linear filtering.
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
    // Both switches act on a blit: the scissor box would cut the picture, and sRGB conversion
    // would change its colours.
    if (scissor) glDisable(GL_SCISSOR_TEST);
    if (srgb) glDisable(GL_FRAMEBUFFER_SRGB);
    // The back buffer's first row is the top of the picture; the window's is the bottom.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s.fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // The target rectangle runs from y = h down to 0, which turns the picture over: row 0 of the
    // back buffer lands at the window's upper edge.
    glBlitFramebuffer(0, 0, GLint(s.backBuffer.Width), GLint(s.backBuffer.Height), 0, h, w, 0, GL_COLOR_BUFFER_BIT,
                      (GLint(s.backBuffer.Width) == w && GLint(s.backBuffer.Height) == h) ? GL_NEAREST : GL_LINEAR);
    SDL_GL_SwapWindow(s.window);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw));
    if (scissor) glEnable(GL_SCISSOR_TEST);
    if (srgb) glEnable(GL_FRAMEBUFFER_SRGB);
}

// Needs a current context, as every value comes from GL. CreateDevice checks the version found
// here and passes the caps to the owner's acceptance callback; CheckFormat uses them later.
void QueryCaps() {
    State& s = S();
    DeviceCaps c;
    glGetIntegerv(GL_MAJOR_VERSION, &c.GlMajor);
    glGetIntegerv(GL_MINOR_VERSION, &c.GlMinor);
    // OpenGL 3.3 is the threshold: 3.3 and 4.5 report shader major 3, while 3.2 reports 2.
    bool shaders = c.GlMajor > 3 || (c.GlMajor == 3 && c.GlMinor >= 3);
    c.VertexShaderMajor = c.PixelShaderMajor = shaders ? 3 : 2;
    GLint drawBuffers = 0;
    glGetIntegerv(GL_MAX_DRAW_BUFFERS, &drawBuffers);
    // At most 4 are reported, however many GL offers: a driver with 8 draw buffers still gives 4.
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

// Tells the owner to drop what its reset callback made. It does nothing unless a reset has
// succeeded, and the flag falls before the call, so a callback that leads back here is not called
// twice.
void CallLost() {
    State& s = S();
    if (!s.objectsReset) return;
    s.objectsReset = false;
    if (s.deviceLost) s.deviceLost(s.deviceLostUser);
}

// The same guard for the objects of the created callback. ReleaseDevice calls it after CallLost,
// undoing creation in reverse order.
void CallDestroyed() {
    State& s = S();
    if (!s.objectsCreated) return;
    s.objectsCreated = false;
    if (s.deviceDestroyed) s.deviceDestroyed(s.deviceDestroyedUser);
}

// The callbacks run first because the owner's GL objects can be deleted only while the context
// lives. Failed creation passes false where the owner has nothing complete to give back. Without a
// context the call does nothing, so shutdown paths may overlap.
void ReleaseDevice(bool callbacks) {
    State& s = S();
    if (!s.gl) return;
    if (callbacks) {
        CallLost();
        CallDestroyed();
    }
    s.objectsCreated = s.objectsReset = false;
    // GL deletes by name in the current context, so this context must be current before the back
    // buffer's names are deleted.
    SDL_GL_MakeCurrent(s.window, s.gl);
    ReleaseBackBuffer();
    SDL_GL_DeleteContext(s.gl);
    s.gl = nullptr;
}

// Comes after ReleaseDevice, which still needs the window to make its context current.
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
    // The owner lets go of its size-dependent objects before the back buffer is replaced; the
    // reset callback makes them again for the new size.
    CallLost();
    SDL_GL_MakeCurrent(s.window, s.gl);
    GLenum status = GL_NONE;
    if (!CreateBackBuffer(width, height, &status)) {
        ReportFailure(kExitResettingDeviceObjects, "Failed to reset the device.", FramebufferReason(status));
        return false;
    }
    s.lost = false;
    // A missing callback counts as success, and a negative result as failure.
    if (s.deviceReset && s.deviceReset(s.backBuffer, s.deviceResetUser) < 0) {
        ReportFailure(kExitResettingDeviceObjects, "Failed to reset the device objects.");
        return false;
    }
    // Set only after the callback succeeded. After a failed reset the shutdown therefore calls
    // destroyed but not lost.
    s.objectsReset = true;
    return true;
}

// Sets the grab both ways, so leaving full screen frees the cursor again. Without a window nothing
// happens; CreateDevice calls this once the window mode is settled.
void ApplyCursorSettings() {
    State& s = S();
    if (!s.window) return;
    bool fullScreen = !s.settings.Windowed;
    SDL_SetWindowGrab(s.window, (fullScreen && s.clipCursorFullScreen) ? SDL_TRUE : SDL_FALSE);
}

}  // namespace

// Keeps the back buffer as large as the window's drawable area. Minimised windows and empty sizes
// are passed over, since no framebuffer can be made with them, and an unchanged size must not cost
// the owner a reset.
void CheckForWindowSizeChange() {
    State& s = S();
    if (!s.window || !s.gl || s.minimized) return;
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(s.window, &w, &h);
    if (w <= 0 || h <= 0) return;
    if (uint32_t(w) == s.backBuffer.Width && uint32_t(h) == s.backBuffer.Height) return;
    // ResetDevice has already reported the failure and stored its exit code; EndRun gets the same
    // code back so that it survives.
    if (!ResetDevice(uint32_t(w), uint32_t(h))) EndRun(S().exitCode);
}

namespace {

// One turn of the loop: recover a lost device, take the time, move, draw, present, then close the
// key records. Moving goes on while rendering is paused or the window is minimised; drawing and
// presenting do not.
void Render3DEnvironment() {
    State& s = S();
    if (s.lost && s.gl) {
        if (!ResetDevice(s.backBuffer.Width, s.backBuffer.Height)) {
            EndRun(s.exitCode);
            return;
        }
    }
    // With nothing to present, no swap holds the loop back. The delay keeps it from spinning and
    // limits it to about 20 turns a second.
    if (s.pauseRenderingCount > 0 || s.minimized) SDL_Delay(50);

    double time = 0.0;
    float elapsed = 0.0f;
    TimerValues(time, elapsed);
    // A fixed step replaces the clock, for runs that must repeat exactly. Time then adds up from
    // the last frame: from 0 with a step of 0.5 the frames get 0.5, 1.0 and 1.5, however long they
    // really take.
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
    // Done after both callbacks, so during the frame lastKeys still holds the previous frame's
    // keys and WasKeyPressed can see the change. The events for the next frame are pumped after
    // this.
    std::memcpy(s.lastKeys, s.keys, sizeof(s.keys));
    std::memset(s.pressedThisFrame, 0, sizeof(s.pressedThisFrame));
    ++s.frames;
    // The counter has just been raised, so a limit of 3 ends the run when it reaches 3, after that
    // frame was presented. A limit of 0 or less means no limit.
    if (s.options.QuitAfterFrame > 0 && s.frames >= uint32_t(s.options.QuitAfterFrame)) EndRun(0);
}

bool EqualsNoCase(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    // The casts matter: tolower is undefined for negative values, which a plain char outside ASCII
    // can hold.
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// "-name:value" with the name matched without regard to case.
bool OptionValue(const std::string& arg, const char* name, std::string& value) {
    size_t n = std::strlen(name);
    // At least one character must follow the colon: "width:" has 6 characters against n + 1 = 6
    // and is refused, "width:8" has 7 and passes. The length test comes first and so protects the
    // access to arg[n].
    if (arg.size() <= n + 1 || arg[n] != ':') return false;
    if (!EqualsNoCase(arg.substr(0, n), name)) return false;
    value = arg.substr(n + 1);
    return true;
}

// The whole text has to be a number: "12" gives 12, while "", "abc" and "12x" fail and leave out
// as it was.
bool ParseInt(const std::string& text, int& out) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end) return false;
    out = int(v);
    return true;
}

// Used to ask GL what a format can do, not to upload data, so formats that differ only in channel
// order share one answer. GL_NONE marks a format with no counterpart, which CheckFormat refuses.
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

// The result starts as GL_NONE, so a query that GL leaves unanswered reads as unsupported.
GLint Query(GLenum internalFormat, GLenum pname) {
    GLint v = GL_NONE;
    glGetInternalformativ(GL_TEXTURE_2D, internalFormat, pname, 1, &v);
    return v;
}

}  // namespace

// Returns string literals, so the caller frees nothing and may keep the pointer. Unlisted values
// give "Unknown", not null.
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

// Says whether the running device can use a format in the given way. It asks the current context,
// so before CreateDevice has made one every format is refused.
bool CheckFormat(FormatUse use, uint32_t format) {
    State& s = S();
    Guard g(s.lock);
    if (!s.gl) return false;
    // Must come before GlFormat, which has no counterpart for this format and would lead to a
    // refusal. The GL version decides instead.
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
            // Only the combined depth and stencil format qualifies, and it must work both ways:
            // written as a depth target and read back in a fragment shader.
            return internal == GL_DEPTH24_STENCIL8 && Query(internal, GL_DEPTH_RENDERABLE) != GL_NONE &&
                   Query(internal, GL_FRAGMENT_TEXTURE) != GL_NONE;
        case FormatUse::RenderTarget: return Query(internal, GL_FRAMEBUFFER_RENDERABLE) != GL_NONE;
        case FormatUse::RenderTargetBlending: return Query(internal, GL_FRAMEBUFFER_BLEND) != GL_NONE;
    }
    return false;
}

// Zero before SDL's video is up. SDL's negative error result also becomes 0, so callers can use
// the count as a range.
int GetAdapterCount() {
    State& s = S();
    if (!s.videoUp) return 0;
    return std::max(SDL_GetNumVideoDisplays(), 0);
}

// Expects a directory laid out like Linux's drm class: one entry per card, with its ids as
// hexadecimal text in device/vendor and device/device. A card is listed only when both can be
// read.
std::vector<AdapterIdentifier> GetAdapterIdentifiers(const std::string& sysRoot) {
    std::vector<std::string> cards;
    // With an error code the iterator does not throw when the directory is missing or unreadable;
    // the list is then just empty.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(sysRoot, ec)) {
        std::string name = entry.path().filename().string();
        // "card0" is a card; "card0-HDMI-A-1" one of its connectors.
        if (name.rfind("card", 0) == 0 && name.find('-') == std::string::npos) cards.push_back(name);
    }
    // Directory order is unspecified, so sorting makes the result repeatable. It is text order:
    // "card10" comes before "card2".
    std::sort(cards.begin(), cards.end());
    auto readHex = [](const std::filesystem::path& path, uint32_t& out) {
        std::ifstream file(path);
        std::string text;
        if (!(file >> text)) return false;
        char* end = nullptr;
        // Base 16 accepts the text with or without its prefix: "0x1f" and "1f" both give 31.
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

// Each setter keeps the function with a user pointer that is handed back on every call and stays
// the caller's own. Set those for acceptance, settings, creation and reset before CreateDevice,
// which calls them while it runs.
void SetCallbackDeviceAcceptable(DeviceAcceptableFn fn, void* user) { S().deviceAcceptable = fn; S().deviceAcceptableUser = user; }
void SetCallbackModifyDeviceSettings(ModifyDeviceSettingsFn fn, void* user) { S().modifySettings = fn; S().modifySettingsUser = user; }
void SetCallbackDeviceCreated(DeviceCreatedFn fn, void* user) { S().deviceCreated = fn; S().deviceCreatedUser = user; }
void SetCallbackDeviceReset(DeviceResetFn fn, void* user) { S().deviceReset = fn; S().deviceResetUser = user; }
void SetCallbackDeviceLost(DeviceLostFn fn, void* user) { S().deviceLost = fn; S().deviceLostUser = user; }
void SetCallbackDeviceDestroyed(DeviceDestroyedFn fn, void* user) { S().deviceDestroyed = fn; S().deviceDestroyedUser = user; }
void SetCallbackFrameMove(FrameMoveFn fn, void* user) { S().frameMove = fn; S().frameMoveUser = user; }
void SetCallbackFrameRender(FrameRenderFn fn, void* user) { S().frameRender = fn; S().frameRenderUser = user; }
void SetCallbackMsgProc(MsgProcFn fn, void* user) { S().msgProc = fn; S().msgProcUser = user; }
void SetCallbackFailure(FailureFn fn, void* user) { S().failure = fn; S().failureUser = user; }

// Tests one raw argument, for options the parser below does not know. "-name:abc" and "/NAME:abc"
// both give "abc" for "name"; without a match value stays as it was.
bool CommandLineOption(const std::string& raw, const char* name, std::string& value) {
    return raw.size() >= 2 && (raw[0] == '-' || raw[0] == '/') && OptionValue(raw.substr(1), name, value);
}

// Arguments that are unknown or whose value does not parse are passed over without a report,
// leaving the option as it was. When an option is repeated, the last good value counts.
CommandLineOptions ParseCommandLine(const std::vector<std::string>& args) {
    CommandLineOptions o;
    for (const std::string& raw : args) {
        if (raw.size() < 2 || (raw[0] != '-' && raw[0] != '/')) continue;
        std::string arg = raw.substr(1);
        std::string value;
        int n = 0;
        if (EqualsNoCase(arg, "windowed")) {
            // Each of the two modes clears the other, so the later argument wins and CreateDevice
            // never finds both set.
            o.ForceWindowed = true;
            o.ForceFullScreen = false;
        } else if (EqualsNoCase(arg, "fullscreen")) {
            o.ForceFullScreen = true;
            o.ForceWindowed = false;
        } else if (EqualsNoCase(arg, "noerrormsgboxes")) {
            o.NoErrorMsgBoxes = true;
        } else if (EqualsNoCase(arg, "hidden")) {
            o.Hidden = true;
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
            // The whole value must parse and must not be negative. As 0 is a valid step, a
            // separate flag records that one was given.
            if (end != value.c_str() && !*end && t >= 0.0f) {
                o.ConstantFrameTime = t;
                o.ConstantFrameTimeSet = true;
            }
        }
    }
    return o;
}

// Skips the program's own name and copies the rest. Call it before Init: an Init told to ignore
// the command line clears the options, and a later call here would bring them back.
void SetCommandLine(int argc, char** argv) {
    State& s = S();
    s.args.clear();
    for (int i = 1; i < argc; ++i) s.args.emplace_back(argv[i] ? argv[i] : "");
    s.options = ParseCommandLine(s.args);
}

const CommandLineOptions& GetCommandLineOptions() { return S().options; }
const std::vector<std::string>& GetCommandLineArgs() { return S().args; }
bool NoErrorMsgBoxes() { return S().options.NoErrorMsgBoxes; }

Result Init(bool parseCommandLine, bool showMsgBoxOnError, bool threadSafe) {
    State& s = S();
    s.useCommandLine = parseCommandLine;
    if (!parseCommandLine) {
        bool noBoxes = s.options.NoErrorMsgBoxes;
        s.options = CommandLineOptions{};
        // The choice to show no message boxes outlives the discarded options, because an
        // unattended run must not stop at a box. The failure just below already depends on it.
        s.options.NoErrorMsgBoxes = noBoxes;
    }
    s.showMsgBoxOnError = showMsgBoxOnError;
    s.threadSafe = threadSafe;
    // SDL is started once per process. A further Init only renews the flags above, and Shutdown
    // carries videoUp over for the same reason.
    if (!s.videoUp) {
        pg::ChooseSoftwareRasterizerFiltering();
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
            ReportFailure(kExitNoGraphics, "Could not initialise the video system.", SdlReason());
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

// An existing window counts as success and is left as it is, whatever the arguments say.
Result CreateWindow(const wchar_t* className, const wchar_t* title, int x, int y, int width, int height, bool maximized) {
    State& s = S();
    Guard g(s.lock);
    if (!s.initialised && Init() < 0) return kFail;
    if (s.window) return kOk;
    // Sizes from the command line override the caller's, and the minimum of 256 applies to both:
    // -width:100 gives 256.
    if (s.options.Width > 0) width = s.options.Width;
    if (s.options.Height > 0) height = s.options.Height;
    width = std::max(width, 256);
    height = std::max(height, 256);
    int display = s.options.Adapter >= 0 ? s.options.Adapter : 0;
    // A display that is not there falls back to the first one instead of failing.
    if (display >= GetAdapterCount()) display = 0;
    SDL_Rect bounds{0, 0, 0, 0};
    SDL_GetDisplayBounds(display, &bounds);

    // SDL reads these attributes when it creates the window, so they have to be set before that
    // and not just before the context.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // The window needs no depth or stencil of its own: drawing goes to the off-screen back buffer,
    // which has both, and the window only receives colour.
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);

    s.className = Narrow(className);
    s.caption = Narrow(title);
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | (maximized ? SDL_WINDOW_MAXIMIZED : 0) |
                   (s.options.Hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN);
    // The position counts from the chosen display's corner: x = 100 on a display that begins at
    // 1920 puts the window at 2020.
    s.window = SDL_CreateWindow(s.caption.c_str(), bounds.x + x, bounds.y + y, width, height, flags);
    if (!s.window) {
        ReportFailure(1, "Could not create the window.", SdlReason());
        return kFail;
    }
    SDL_SetWindowMinimumSize(s.window, 256, 256);
    // Text input waits for a text field to take the focus.
    SDL_StopTextInput();
    s.maximized = maximized;
    s.settings.AdapterOrdinal = display;
    // Without a window manager nobody else gives a new window the keyboard.
    if (!s.options.Hidden) {
        SDL_RaiseWindow(s.window);
        SDL_SetWindowInputFocus(s.window);
    }
    return kOk;
}

WindowHandle GetWindow() { return S().window; }

Result CreateDevice(int adapter, bool windowed, int width, int height) {
    State& s = S();
    // CreateWindow, called below, takes the same lock on the same thread, so the lock has to allow
    // that.
    Guard g(s.lock);
    if (!s.window && CreateWindow(L"QuagmorFrameworkWindow", L"", 0, 0, width, height, false) < 0) return kFail;
    // A second call succeeds without applying its arguments; ChangeDevice and ToggleFullScreen
    // alter a running device.
    if (s.gl) return kOk;
    if (s.options.Adapter >= 0) adapter = s.options.Adapter;
    if (s.options.ForceWindowed) windowed = true;
    if (s.options.ForceFullScreen) windowed = false;
    if (adapter < 0 || adapter >= GetAdapterCount()) adapter = 0;

    s.settings.AdapterOrdinal = adapter;
    s.settings.Windowed = windowed;
    // Full screen is entered before the drawable size is read below, so the back buffer starts
    // with the screen's size and not the window's.
    if (!windowed) SDL_SetWindowFullscreen(s.window, SDL_WINDOW_FULLSCREEN_DESKTOP);

    s.gl = SDL_GL_CreateContext(s.window);
    if (!s.gl) {
        ReportFailure(kExitCreatingDevice, "Could not create an OpenGL 4.5 core context.", SdlReason());
        return kFail;
    }
    SDL_GL_MakeCurrent(s.window, s.gl);
    QueryCaps();
    // Puts the clip space origin at the upper left with depth from 0 to 1. The first row of the
    // back buffer is thereby the top of the picture, which the flip in Present and the rows in
    // ReadBackBuffer rely on.
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);

    if (s.caps.GlMajor < 4 || (s.caps.GlMajor == 4 && s.caps.GlMinor < 5)) {
        ReleaseDevice(false);
        // The version text outlives the context: QueryCaps stored it in the state, and
        // ReleaseDevice leaves it there.
        ReportFailure(kExitNoCompatibleDevices, "No OpenGL 4.5 device is available.", "The driver offers " + s.stats);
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
    // The owner's last chance to change or refuse the settings. The swap interval and the back
    // buffer's size are taken from them afterwards.
    if (s.modifySettings && !s.modifySettings(s.settings, s.modifySettingsUser)) {
        ReleaseDevice(false);
        ReportFailure(kExitNoCompatibleDevices, "The device settings were refused.");
        return kFail;
    }
    SDL_GL_SetSwapInterval(s.settings.PresentInterval ? 1 : 0);
    GLenum status = GL_NONE;
    if (!CreateBackBuffer(s.settings.BackBufferWidth, s.settings.BackBufferHeight, &status)) {
        ReleaseDevice(false);
        ReportFailure(kExitCreatingDevice, "Could not create the back buffer.", FramebufferReason(status));
        return kFail;
    }
    ApplyCursorSettings();

    if (s.deviceCreated && s.deviceCreated(s.backBuffer, s.deviceCreatedUser) < 0) {
        // The created callback failed, so its counterpart is not called: the owner has to undo a
        // half-finished creation itself.
        ReleaseDevice(false);
        ReportFailure(kExitCreatingDeviceObjects, "Failed creating the device objects.");
        return kFail;
    }
    s.objectsCreated = true;
    if (s.deviceReset && s.deviceReset(s.backBuffer, s.deviceResetUser) < 0) {
        // Here creation did succeed, so true lets the destroyed callback run. The lost callback
        // stays out because objectsReset is not yet set.
        ReleaseDevice(true);
        ReportFailure(kExitResettingDeviceObjects, "Failed resetting the device objects.");
        return kFail;
    }
    s.objectsReset = true;
    s.lost = false;
    return kOk;
}

// Stays false while the created callback is still running, although the context is there by then.
bool DeviceExists() { return S().gl != nullptr && S().objectsCreated; }

// Runs until something sets quit or takes the device away. It returns kOk however the run ended; a
// failure shows in GetExitCode.
Result MainLoop() {
    State& s = S();
    if (!s.window || !s.gl) return kFail;
    s.insideLoop = true;
    s.quit = false;
    while (!s.quit) {
        PumpEvents();
        // Handling events can itself end the run, and a frame must not start without a context.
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
    // Only the StateData part is replaced below. The lock that is held meanwhile lies outside it
    // and stays in place.
    StateData fresh;
    fresh.videoUp = s.videoUp;
    fresh.exitCode = exitCode;
    // A MainLoop that is still on the stack, when Shutdown is called from a callback, leaves at
    // its next test.
    fresh.quit = true;
    static_cast<StateData&>(s) = fresh;
}

int GetExitCode() { return S().exitCode; }

void SetExitCode(int exitCode) { S().exitCode = exitCode; }

// Pauses nest: each true has to be matched by a false. After two Pause(true, true) and one
// Pause(false, false) both counts are 1 and the clock stays stopped. False always takes one off
// its count, down to 0 at the least, so pausing just one of the two also releases a pause of the
// other.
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
// True in the first frame a key is down, not while it is held. The second test catches a tap so
// short that the key is up again when the frame asks.
bool WasKeyPressed(uint8_t key) {
    const State& s = S();
    return (s.keys[key] && !s.lastKeys[key]) || s.pressedThisFrame[key];
}

bool IsWindowed() { return S().settings.Windowed; }
// Asks the window while there is one and otherwise gives the last known answer, so the value can
// still be saved after the window has gone.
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
// The pointer leads into the state's own string and ends when that changes, at a new device or at
// Shutdown; copy it to keep it.
const char* GetDeviceStats() { return S().stats.c_str(); }
uint32_t GetWindowId() { return S().window ? SDL_GetWindowID(S().window) : 0; }

Result ToggleFullScreen() {
    State& s = S();
    if (!s.window || !s.gl) return kFail;
    bool windowed = !s.settings.Windowed;
    // Remembered before the switch, since the window has the screen's size afterwards.
    // GetWindowedClientSize reports the same values.
    if (!windowed) SDL_GetWindowSize(s.window, &s.windowedWidth, &s.windowedHeight);
    // When SDL refuses, nothing has been changed yet and the device goes on in its old mode.
    if (SDL_SetWindowFullscreen(s.window, windowed ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) return kFail;
    s.settings.Windowed = windowed;
    ApplyCursorSettings();
    int w = 0, h = 0;
    if (windowed && s.windowedWidth > 0 && s.windowedHeight > 0) {
        // Back to the window's own size, not whatever the screen had.
        SDL_SetWindowSize(s.window, s.windowedWidth, s.windowedHeight);
        // The remembered size is used directly, as the window may not have taken it on yet. Should
        // the drawable size turn out different, CheckForWindowSizeChange corrects the back buffer.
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
    // Follows the steps of ResetDevice but reports nothing, so that SwitchToFullScreen can try the
    // old settings before anyone hears of a failure.
    State& s = S();
    if (s.window) {
        // Only the step from windowed to full screen records the size; recording it while already
        // in full screen would replace it with the screen's.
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

// Neither reports a failure nor goes back to the old settings. After kFail the caller decides how
// to go on.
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
    // Already in this mode and size, so the owner is spared a needless reset.
    if (!s.settings.Windowed && width == s.backBuffer.Width && height == s.backBuffer.Height) return kOk;
    // A copy, because ApplySettings overwrites s.settings as it goes and the way back needs the
    // old values.
    const DeviceSettings previous = s.settings;
    DeviceSettings wanted = previous;
    wanted.Windowed = false;
    wanted.BackBufferWidth = width;
    wanted.BackBufferHeight = height;
    if (ApplySettings(wanted)) return kOk;
    // kFail with the old mode restored leaves the device running. Only when the way back fails too
    // is the failure reported and the run ended, so callers can tell the cases apart with
    // DeviceExists.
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
    // Nothing is remembered until the first switch to full screen; until then the window's present
    // size is the answer.
    if ((width <= 0 || height <= 0) && s.window) SDL_GetWindowSize(s.window, &width, &height);
}

void ShutdownDevice() {
    State& s = S();
    Guard g(s.lock);
    // Passing the stored code back keeps the cause of an earlier failure. Unlike Shutdown, the
    // settings and counters stay readable.
    EndRun(s.exitCode);
}

// Only queues SDL's quit event and releases nothing, so it can be called in the middle of a frame.
void PostClose() {
    State& s = S();
    if (!s.videoUp) return;
    SDL_Event e{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
}

// Ends the process at once: no lost or destroyed callbacks, no static destructors and no atexit
// handlers run.
void QuitProcess(int exitCode) {
    State& s = S();
    if (s.gl) {
        SDL_GL_MakeCurrent(s.window, nullptr);
        SDL_GL_DeleteContext(s.gl);
        s.gl = nullptr;
    }
    ReleaseWindow();
    // The driver's screen goes with the display connection, and with it the
    // cache writes still queued; a plain exit would drop them.
    if (s.videoUp) SDL_Quit();
    // _Exit does not flush the C streams, so buffered log text would be lost without this.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

// Lists what SDL names for each display, so one size can appear several times with different
// refresh rates. An unknown rate is 0, and modes that cannot be read or have no size are left out.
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

// Only raises a flag. The next frame then runs the full lost and reset sequence at the present
// size, before it moves or draws.
void SetDeviceLost() { S().lost = true; }

void MakeContextCurrent() {
    State& s = S();
    if (s.window && s.gl) SDL_GL_MakeCurrent(s.window, s.gl);
}

// Gives tightly packed rows of 4 bytes per pixel, top row first. Without a device it returns false
// with a size of 0x0 and leaves rgba alone.
bool ReadBackBuffer(std::vector<uint8_t>& rgba, uint32_t& width, uint32_t& height) {
    State& s = S();
    Guard g(s.lock);
    width = height = 0;
    if (!s.gl || !s.fbo) return false;
    width = s.backBuffer.Width;
    height = s.backBuffer.Height;
    // The cast comes first so that the product is formed in size_t and not in 32 bits.
    rgba.assign(size_t(width) * height * 4, 0);
    GLint previous = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s.fbo);
    // Rows are to follow each other without padding. With 4 bytes per pixel they are multiples of
    // 4 anyway, and this states it for any width.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, GLsizei(width), GLsizei(height), GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(previous));
    return glGetError() == GL_NO_ERROR;
}

bool SaveBackBufferPng(const std::string& path) {
    std::vector<uint8_t> pixels;
    uint32_t w = 0, h = 0;
    if (!ReadBackBuffer(pixels, w, h)) return false;
    // The rows already run from the top down, as an image file wants them, so no flip is needed.
    return WritePng(path, pixels.data(), w, h);
}

}  // namespace papp
