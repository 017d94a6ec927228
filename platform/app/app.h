// The window framework: one window, an OpenGL 4.5 core context as the device
// with an offscreen back buffer, the main loop, the timer, pause, hotkeys,
// cursor handling, device settings, the exit code and the standard options
// -windowed -fullscreen -width:N -height:N -adapter:N -quitafterframe:N
// -constantframetime:S -noerrormsgboxes -hidden (a window never shown).
// Device events keep the shape of a lost/reset device: a resize or a
// full-screen toggle runs device lost, then device reset with the new size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace papp {

using WindowHandle = void*;  // opaque; the framework's window
using Result = int32_t;
constexpr Result kOk = 0;
constexpr Result kFail = static_cast<Result>(0x80004005u);

// Surface formats, numbered as in the graphics layer's types.
namespace fmt {
constexpr uint32_t A8R8G8B8 = 21, X8R8G8B8 = 22, A8B8G8R8 = 32, X8B8G8R8 = 33, A16B16G16R16 = 36;
constexpr uint32_t D24S8 = 75;
constexpr uint32_t R16F = 111, G16R16F = 112, A16B16G16R16F = 113, R32F = 114, G32R32F = 115, A32B32G32R32F = 116;
constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | (uint32_t(uint8_t(b)) << 8) | (uint32_t(uint8_t(c)) << 16) | (uint32_t(uint8_t(d)) << 24);
}
constexpr uint32_t INTZ = FourCC('I', 'N', 'T', 'Z');
constexpr uint32_t NULLRT = FourCC('N', 'U', 'L', 'L');
}  // namespace fmt
// The format's name without prefix ("A8R8G8B8"), "Unknown" when not known.
const char* FormatName(uint32_t format);

struct BackBufferDesc {
    uint32_t Format = fmt::A8R8G8B8;
    uint32_t Width = 0;
    uint32_t Height = 0;
};

struct DeviceSettings {
    int AdapterOrdinal = 0;
    bool Windowed = true;
    uint32_t BackBufferWidth = 0;
    uint32_t BackBufferHeight = 0;
    uint32_t BackBufferFormat = fmt::A8R8G8B8;
    uint32_t PresentInterval = 1;  // 0 immediate, else once per vertical blank
    bool Multithreaded = false;
};

// Miscellaneous primitive capability bits and the blend-factor bit the device reports.
namespace caps {
constexpr uint32_t MaskZ = 0x2, CullNone = 0x10, CullCW = 0x20, CullCCW = 0x40, ColorWriteEnable = 0x80;
constexpr uint32_t TssArgTemp = 0x400, BlendOp = 0x800, PerStageConstant = 0x8000, SeparateAlphaBlend = 0x20000;
constexpr uint32_t BlendFactor = 0x2000;
}  // namespace caps

// What the context offers, in the terms the device checks use.
struct DeviceCaps {
    int GlMajor = 0, GlMinor = 0;
    uint32_t VertexShaderMajor = 0, VertexShaderMinor = 0;
    uint32_t PixelShaderMajor = 0, PixelShaderMinor = 0;
    uint32_t NumSimultaneousRTs = 0;
    uint32_t PrimitiveMiscCaps = 0;
    uint32_t SrcBlendCaps = 0, DestBlendCaps = 0;
};

enum class FormatUse { VertexTexture, DepthStencilTexture, RenderTarget, RenderTargetBlending };
// Whether the current device can use the format that way.
bool CheckFormat(FormatUse use, uint32_t format);

struct AdapterIdentifier {
    uint32_t VendorId = 0;
    uint32_t DeviceId = 0;
};
// Displays the window can go on.
int GetAdapterCount();
// PCI identifiers of the graphics cards the kernel lists under sysRoot, in name order.
std::vector<AdapterIdentifier> GetAdapterIdentifiers(const std::string& sysRoot = "/sys/class/drm");

// Callbacks. A negative result is a failure.
using DeviceAcceptableFn = bool (*)(const DeviceCaps& caps, uint32_t adapterFormat, uint32_t backBufferFormat, bool windowed, void* user);
using ModifyDeviceSettingsFn = bool (*)(DeviceSettings& settings, void* user);
using DeviceCreatedFn = Result (*)(const BackBufferDesc& desc, void* user);
using DeviceResetFn = Result (*)(const BackBufferDesc& desc, void* user);
using DeviceLostFn = void (*)(void* user);
using DeviceDestroyedFn = void (*)(void* user);
using FrameMoveFn = void (*)(double time, float elapsed, void* user);
using FrameRenderFn = void (*)(double time, float elapsed, void* user);
using MsgProcFn = intptr_t (*)(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam, bool* noFurtherProcessing, void* user);

void SetCallbackDeviceAcceptable(DeviceAcceptableFn fn, void* user = nullptr);
void SetCallbackModifyDeviceSettings(ModifyDeviceSettingsFn fn, void* user = nullptr);
void SetCallbackDeviceCreated(DeviceCreatedFn fn, void* user = nullptr);
void SetCallbackDeviceReset(DeviceResetFn fn, void* user = nullptr);
void SetCallbackDeviceLost(DeviceLostFn fn, void* user = nullptr);
void SetCallbackDeviceDestroyed(DeviceDestroyedFn fn, void* user = nullptr);
void SetCallbackFrameMove(FrameMoveFn fn, void* user = nullptr);
void SetCallbackFrameRender(FrameRenderFn fn, void* user = nullptr);
void SetCallbackMsgProc(MsgProcFn fn, void* user = nullptr);
// Told every failure the framework reports (a start that cannot go on, a
// reset that failed), with its whole text, the library's reason included,
// before the message box shows it.
using FailureFn = void (*)(const char* text, void* user);
void SetCallbackFailure(FailureFn fn, void* user = nullptr);

// The process command line, kept for Init (main passes argc/argv once).
void SetCommandLine(int argc, char** argv);
// Options read from the command line (valid after SetCommandLine).
struct CommandLineOptions {
    bool ForceWindowed = false, ForceFullScreen = false;
    int Width = 0, Height = 0;  // 0: not given
    int Adapter = -1;           // -1: not given
    int QuitAfterFrame = 0;     // 0: never
    float ConstantFrameTime = 0.0f;
    bool ConstantFrameTimeSet = false;
    bool NoErrorMsgBoxes = false;
    bool Hidden = false;
};
CommandLineOptions ParseCommandLine(const std::vector<std::string>& args);
const CommandLineOptions& GetCommandLineOptions();
// The command line as given, without the program.
const std::vector<std::string>& GetCommandLineArgs();
// Whether `raw` is the option "-name:value" (or "/name:value", the name in
// any case) with a value, and that value.
bool CommandLineOption(const std::string& raw, const char* name, std::string& value);
bool NoErrorMsgBoxes();

Result Init(bool parseCommandLine = true, bool showMsgBoxOnError = true, bool threadSafe = true);
void SetHotkeyHandling(bool altEnterToToggleFullScreen, bool escapeToQuit, bool pauseToToggleTimePause);
void SetCursorSettings(bool showCursorWhenFullScreen, bool clipCursorWhenFullScreen);
void SetShortcutKeySettings(bool allowWhenFullScreen, bool allowWhenWindowed);
void SetAutoChangeAdapter(bool autoChange);

// width and height are the client area (each made at least 256).
Result CreateWindow(const wchar_t* className, const wchar_t* title, int x, int y, int width, int height, bool maximized);
WindowHandle GetWindow();
// Creates the context and the back buffer, then runs device created and device reset.
Result CreateDevice(int adapter, bool windowed, int width, int height);
bool DeviceExists();
// Runs until the window closes or Shutdown is asked for.
Result MainLoop();
// Ends the main loop; outside it, releases the device and the window at once.
// Everything the run set (back-buffer size, windowed state, callbacks, options,
// counters) goes back to how it was at program start; the exit code stays.
void Shutdown(int exitCode = 0);
int GetExitCode();
// The code the run ends with, for a failure the owner found itself.
void SetExitCode(int exitCode);

void Pause(bool pauseTime, bool pauseRendering);
bool IsTimePaused();
bool IsRenderingPaused();
double GetTime();
float GetElapsedTime();
uint32_t GetFrameCount();

bool IsKeyDown(uint8_t virtualKey);
// Went down during this frame (held now, or tapped and already let go) and
// was up at the end of the previous frame.
bool WasKeyPressed(uint8_t virtualKey);

bool IsWindowed();
bool IsMaximized();
// The window is minimised (as the framework last saw it).
bool IsMinimized();
bool IsForegroundWindow();
BackBufferDesc GetBackBufferDesc();
DeviceSettings GetDeviceSettings();
const char* GetDeviceStats();
uint32_t GetWindowId();
Result ToggleFullScreen();
// The device made anew for the settings' window mode and back-buffer size; the
// previous device stays untouched on no change. A failure leaves the device
// without reset objects: the caller falls back (or shuts the device down).
Result ChangeDevice(const DeviceSettings& settings);
// Full screen with a back buffer of that size. Nothing changes when the device is
// already full screen at that size. A failed change goes back to the previous
// settings, and when that fails too the device is shut down and the window closed.
Result SwitchToFullScreen(uint32_t width, uint32_t height);
// The window's client size as it was at the last change of mode (the current
// size while the window never left windowed mode).
void GetWindowedClientSize(int& width, int& height);
// Ends the run: device and window go, the main loop stops.
void ShutdownDevice();
// Asks the window to close, as the close box does, once the pending messages are handled.
void PostClose();
// Ends the process now with that exit code, without the owner's shutdown and
// with no callback: the context, the window and the display connection go
// first, which has the driver finish writing its shader disk cache.
[[noreturn]] void QuitProcess(int exitCode);
struct DisplayMode {
    int Adapter = 0;
    uint32_t Width = 0, Height = 0, RefreshRate = 0;
    uint32_t Format = fmt::X8R8G8B8;
};
// Every mode of every display, as the displays list them.
std::vector<DisplayMode> EnumerateDisplayModes();
// The device is treated as lost: the next frame runs device lost, then reset.
void SetDeviceLost();

// Cursor, in client-area pixels.
void ShowCursor(bool show);
bool GetCursorPos(int& x, int& y);
void SetCursorPos(int x, int y);

// Mouse capture: while on, the window keeps the mouse's messages when a held
// button leaves it. Losing the focus ends it with a capture-changed message.
void SetMouseCapture(bool capture);
bool HasMouseCapture();

// Typed text arrives as character messages only while text input is on (off
// from the window's creation, so no input method pops up over the game).
void StartTextInput();
void StopTextInput();
bool IsTextInputActive();

// The system clipboard's text; false when it holds none or cannot be read.
bool GetClipboardText(std::wstring& text);
bool SetClipboardText(const std::wstring& text);

// Events as the keyboard makes them, queued for the next pump (tests and tools
// drive the window without a user): a key by its virtual-key code, typed text.
bool PostKeyEvent(uint8_t virtualKey, bool down);
bool PostTextEvent(const char* utf8);
// Handles every queued event now, outside the main loop.
void PumpPendingEvents();

// For the graphics layer, which builds its device over these.
void* GetGLContext();
uint32_t GetBackBufferFramebuffer();
void MakeContextCurrent();

// The back buffer as RGBA bytes, top row first.
bool ReadBackBuffer(std::vector<uint8_t>& rgba, uint32_t& width, uint32_t& height);
// Writes the back buffer as an 8-bit RGB PNG file.
bool SaveBackBufferPng(const std::string& path);
bool WritePng(const std::string& path, const uint8_t* rgba, uint32_t width, uint32_t height);

}  // namespace papp
