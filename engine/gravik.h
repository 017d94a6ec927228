// The engine's application object: virtual file system and write directory,
// "Config.xml", the device-resource registry, the log's in-memory text and
// listeners, and the framework callbacks of the engine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/log.h"
#include "engine/object.h"
#include "platform/os/critical_section.h"

namespace pugi {
class xml_document;
class xml_node;
}  // namespace pugi
namespace papp {
struct BackBufferDesc;
struct DeviceCaps;
struct DeviceSettings;
}  // namespace papp

namespace gravik {

constexpr int CONFIG_VERSION = 20130402;

extern char g_ProductName[128];
// Vertex texture fetch: whether the device offers it, the player's "off"
// (mirrors the NO_VFETCH effect define), and the switch the terrain reads (both).
extern bool g_VFetchSupported;
extern bool g_NoVFetch;
extern bool g_VertexTextureFetch;
extern bool g_IntzDepthTexture;
extern bool g_HardwarePcf;
extern bool g_NullRenderTarget;
extern int32_t g_LastResult;
extern void* g_FullScreenCursor;

// Held for the whole frame render and by everything that touches the device
// from another thread.
pos::CriticalSection* GetApplicationLock();

// The graphics device over the window's context, from device creation to
// device destruction; null outside.
DEVICE* GetDevice();

class GRAVIK : public SINGLETON_OBJECT<GRAVIK> {
public:
    GRAVIK();
    ~GRAVIK() override;

    bool Start();

    int32_t OnDeviceCreated(const papp::BackBufferDesc& desc);
    int32_t OnDeviceReset(DEVICE* device, const papp::BackBufferDesc& desc);
    void OnDeviceLost();
    void OnDeviceDestroyed();

    void DispatchLog(const char* text);
    void AddLogListener(LOG_LISTENER_FUNCTION function, void* context);
    void RemoveLogListener(LOG_LISTENER_FUNCTION function, void* context);

    void AddVideoMemoryObject(VIDEOMEMORY_OBJECT* object);
    void RemoveVideoMemoryObject(VIDEOMEMORY_OBJECT* object);

    // The product element of "Config.xml" (an empty handle without a configuration).
    pugi::xml_node& GetEngineConfig() { return *m_EngineConfig; }
    pugi::xml_document* GetConfig() { return m_Config.get(); }
    // The real folder of the write directory; empty when none could be set.
    const std::string& GetWriteDirectory() const { return m_WriteDirectory; }
    const std::string& GetWorkingDirectory() const { return m_WorkingDirectory; }
    const std::string& GetLogText() const { return m_LogText; }

    std::vector<VIDEOMEMORY_OBJECT*> m_VideoMemoryObjects;
    std::string m_LogText;
    bool m_LogTextCapped = false;
    std::vector<LOG_LISTENER> m_LogListeners;
    std::wstring m_WindowTitle;
    std::unique_ptr<pugi::xml_document> m_Config;
    std::unique_ptr<pugi::xml_node> m_EngineConfig;

private:
    // Calls fn for each object registered when the walk began and still
    // registered at its turn; objects registered during the walk wait for the next one.
    template <class Fn>
    bool WalkVideoMemoryObjects(Fn fn);
    bool SaveConfig();

    std::string m_WriteDirectory;
    std::string m_WorkingDirectory;
    uint64_t m_NextSerial = 1;
};

// The folder the write directory is made in: $XDG_DATA_HOME/Quagmor, or
// ~/.local/share/Quagmor.
std::string GetUserWriteDirectory();

// Shows a modal message box; without a display or with -noerrormsgboxes the
// text goes to standard error (and to the log, when it is on).
void ShowMessageBox(const char* text, const char* caption, bool error);
// The "Config" root of a configuration document and the product's node in it
// (made when missing); version := the root's "Version" (0 without one). False
// when the document has no "Config" root.
bool FindEngineConfig(pugi::xml_document& config, pugi::xml_node& product, int& version);

// The window the configuration asks for, with the defaults for what it lacks.
struct CONFIG_WINDOW {
    bool maximized = false;
    bool windowed = true;
    int width = 800, height = 600;
    int adapter = 0;
};
CONFIG_WINDOW ReadConfigWindow(const pugi::xml_node& product);

// Logs a step of the start with the wall seconds since the process began,
// the CPU seconds of all its threads and the pages it waited for the disk to
// read by then ("Info,System| Start: <step> at <s> s, <s> s of CPU, <n> pages
// read from disk"): where a slow start waited shows in a player's log.
void LogStartStep(const char* step);

// The game has nothing left to show: the text is logged and shown in an error
// box (unless -noerrormsgboxes or no display), goes to standard error in any
// case, and the run ends with exit code 1 once the pending messages are handled.
void ShowFatalError(const char* text);

// From here on, memory that runs out where nothing handles it (a std::bad_alloc
// that nobody catches, on any thread, or a thread that could not be started
// for want of room) ends the run as a fatal error does, with
// the reason in the log, on standard error and in an error box, and exit code
// 1: not in silence. Other faults end the run as before. An address-space
// limit below what the game may need is logged at once: running out may
// then also end the run inside a library, where nothing can say why.
void ReportOutOfMemoryAtTheEnd();
constexpr const char* kOutOfMemoryText = "Quagmor ran out of memory and has to close.";

// While it lives, keeps the first failure line (one without "Info,") that
// reaches the application object's listeners, or else the last line: the
// reason to show the player when a step that logs its failures fails. Empty
// while the log is off.
class FAILURE_REASON {
public:
    FAILURE_REASON();
    ~FAILURE_REASON();
    FAILURE_REASON(const FAILURE_REASON&) = delete;
    FAILURE_REASON& operator=(const FAILURE_REASON&) = delete;
    // "what" followed by ": " and the reason when one was logged.
    std::string Describe(const std::string& what) const;

private:
    static void Keep(const char* text, void* context);
    std::string m_Failure;
    std::string m_LastInfo;  // without its "Info,"
};

// Framework callbacks of the engine.
bool IsD3D9DeviceAcceptable(const papp::DeviceCaps& caps, uint32_t adapterFormat, uint32_t backBufferFormat, bool windowed, void* user);
bool ModifyDeviceSettings(papp::DeviceSettings& settings, void* user);
int32_t OnD3D9DeviceReset(const papp::BackBufferDesc& desc, void* user);
void OnD3D9DeviceLost(void* user);
intptr_t MsgProc(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam, bool* noFurtherProcessing, void* user);
void OnFrameRender(double time, float elapsed, void* user);

}  // namespace gravik
