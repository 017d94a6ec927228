#include "engine/gravik.h"

#include <strings.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <pugixml.hpp>
#include <system_error>

#include "engine/files.h"
#include "engine/lock.h"
#include "engine/log.h"
#include "engine/xml.h"
#include "engine/xml_file.h"
#include "engine/resources.h"
#include "game/quagmor.h"
#include "gui/gui_system.h"
#include "physics/physics_world.h"
#include "render/device_utils.h"
#include "render/material.h"
#include "render/renderer.h"
#include "platform/app/app.h"
#include "platform/gfx/device.h"
#include "platform/os/child_process.h"
#include "platform/os/folders.h"
#include "platform/os/message_box.h"
#include "platform/vfs/vfs.h"

namespace gravik {

char g_ProductName[128] = "Quagmor";
bool g_VFetchSupported = true;
bool g_NoVFetch = false;
bool g_VertexTextureFetch = true;
bool g_IntzDepthTexture = false;
bool g_HardwarePcf = false;
bool g_NullRenderTarget = false;
int32_t g_LastResult = 0;
void* g_FullScreenCursor = nullptr;

namespace {

namespace fs = std::filesystem;

// Before main: the start's steps count from here.
const std::chrono::steady_clock::time_point g_ProcessBegan = std::chrono::steady_clock::now();

pos::CriticalSection g_ApplicationLock;
pg::Device* g_Device = nullptr;

// What the graphics device needs of the framework's back buffer.
pg::DeviceParams BackBufferParams(const papp::BackBufferDesc& desc) {
    pg::DeviceParams params;
    params.backBufferFramebuffer = papp::GetBackBufferFramebuffer();
    params.width = desc.Width;
    params.height = desc.Height;
    params.backBufferFormat = pg::FMT_A8R8G8B8;
    params.depthStencilFormat = pg::FMT_D24S8;
    return params;
}

const char* VfsError() {
    const char* error = vfs::GetLastError();
    return error ? error : "";
}

std::wstring Widen(const char* text) {
    std::wstring out;
    for (const char* p = text; *p; ++p) out += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    return out;
}

std::string SlashPath(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

}  // namespace

pos::CriticalSection* GetApplicationLock() { return &g_ApplicationLock; }

DEVICE* GetDevice() { return g_Device; }

std::string GetUserWriteDirectory() { return SlashPath(pos::GetAppDataFolder()) + "/" + g_ProductName; }

void ShowMessageBox(const char* text, const char* caption, bool error) {
    bool shown = pos::ShowMessageBox(text, caption, error ? pos::MessageBoxIcon::Error : pos::MessageBoxIcon::None,
                                     !papp::NoErrorMsgBoxes());
    if (!shown && IsLogOn()) Log("%s| %s", caption, text);
}

bool FindEngineConfig(pugi::xml_document& config, pugi::xml_node& product, int& version) {
    pugi::xml_node root = config.child("Config");
    if (!root) return false;
    version = 0;
    // One that does not read whole is no version: the caches are made anew.
    if (pugi::xml_attribute v = root.attribute("Version"); v && !XmlParseInt(v.value(), version)) version = 0;
    pugi::xml_node own = root.child(g_ProductName);
    product = own ? own : root.append_child(g_ProductName);
    return true;
}

namespace {

// "Config.xml" of the write directory. One of another root goes aside as one
// that does not parse: the seed then takes its place, or every start would
// find it again and run without the log, whose switch it should hold.
pugi::xml_document* LoadConfigFile() {
    std::unique_ptr<pugi::xml_document> config(LoadWrittenXmlFile("Config.xml"));
    if (!config) return nullptr;
    const std::string refusal = XmlRootRefusal(*config, "Config");
    if (refusal.empty()) return config.release();
    SetWrittenFileAside("Config.xml", "System", refusal.c_str());
    return nullptr;
}

// A stored whole number in [low, high]; one that does not read or lies past
// them (a window no screen holds fails the start) is the default, logged.
int ReadConfigInt(const pugi::xml_node& product, const char* path, int def, long low, long high) {
    const char* text = XmlGetAttribute(product, path);
    if (!text) return def;
    int value = 0;
    if (XmlParseInt(text, value) && value >= low && value <= high) return value;
    Log("System| Damaged %s '%.32s' in the configuration, taking %d", path, text, def);
    return def;
}

}  // namespace

CONFIG_WINDOW ReadConfigWindow(const pugi::xml_node& product) {
    // The framework makes no window smaller than 256 pixels a side.
    constexpr long kWidestWindow = 16384, kAdapters = 64;
    CONFIG_WINDOW w;
    w.maximized = XmlReadBool(product, "System/Maximized", false, false);
    w.windowed = XmlReadBool(product, "System/Windowed", true, false);
    w.width = ReadConfigInt(product, "System/Width", w.width, 1, kWidestWindow);
    w.height = ReadConfigInt(product, "System/Height", w.height, 1, kWidestWindow);
    w.adapter = ReadConfigInt(product, "System/Adapter", w.adapter, 0, kAdapters - 1);
    return w;
}

void ShowFatalError(const char* text) {
    Log("System| %s", text);
    // Not shown, the box's text has gone to standard error already.
    if (pos::ShowMessageBox(text, g_ProductName, pos::MessageBoxIcon::Error, !papp::NoErrorMsgBoxes())) {
        std::fprintf(stderr, "%s: %s\n", g_ProductName, text);
        std::fflush(stderr);
    }
    papp::SetExitCode(1);
    papp::PostClose();
}

namespace {

// Handed back once memory has run out, so that saying so can still be had.
constexpr size_t kOutOfMemoryReserve = size_t(4) << 20;  // bytes
void* g_OutOfMemoryReserve = nullptr;
std::terminate_handler g_EarlierTerminate = nullptr;
std::atomic_flag g_OutOfMemoryEnding = ATOMIC_FLAG_INIT;

bool EndingForLackOfMemory() {
    const std::exception_ptr e = std::current_exception();
    if (!e) return false;
    try {
        std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
        return true;
    } catch (const std::system_error& error) {
        // A thread whose stack could not be had.
        return error.code() == std::errc::resource_unavailable_try_again;
    } catch (...) {
    }
    return false;
}

[[noreturn]] void OnTerminate() {
    if (EndingForLackOfMemory()) {
        // One thread tells; another that runs out meanwhile waits for the end.
        if (g_OutOfMemoryEnding.test_and_set())
            for (;;) pause();
        std::free(g_OutOfMemoryReserve);
        g_OutOfMemoryReserve = nullptr;
        // The log's lock may be held by the thread that ran out.
        char line[256];
        std::snprintf(line, sizeof(line), "System| %s", kOutOfMemoryText);
        LogLastWords(line);
        if (pos::ShowMessageBox(kOutOfMemoryText, g_ProductName, pos::MessageBoxIcon::Error, !papp::NoErrorMsgBoxes()))
            std::fprintf(stderr, "%s: %s\n", g_ProductName, kOutOfMemoryText);
        std::fflush(stderr);
        // Nothing else runs: the rest of the process may hold what it needed.
        std::_Exit(1);
    }
    if (g_EarlierTerminate) g_EarlierTerminate();
    std::abort();
}

}  // namespace

void ReportOutOfMemoryAtTheEnd() {
    // A first start reserves about 1.4 GiB on 2 cores and 2.1 GiB on 8 (the
    // software rasteriser's threads with their stacks and heaps); this with room.
    const unsigned long long need = (1536ull + 128ull * pos::AvailableCores()) << 20;
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < need)
        Log("System| The address space is limited to %llu MiB (ulimit -v), below the %llu MiB the game may need: it "
            "may run out of memory.",
            static_cast<unsigned long long>(limit.rlim_cur >> 20), need >> 20);
    if (!g_OutOfMemoryReserve) g_OutOfMemoryReserve = std::malloc(kOutOfMemoryReserve);
    const std::terminate_handler earlier = std::set_terminate(OnTerminate);
    if (earlier != OnTerminate) g_EarlierTerminate = earlier;
}

FAILURE_REASON::FAILURE_REASON() {
    if (GRAVIK* app = GRAVIK::GetInstance()) app->AddLogListener(Keep, this);
}

FAILURE_REASON::~FAILURE_REASON() {
    if (GRAVIK* app = GRAVIK::GetInstance()) app->RemoveLogListener(Keep, this);
}

void FAILURE_REASON::Keep(const char* text, void* context) {
    auto* reason = static_cast<FAILURE_REASON*>(context);
    if (!text || !reason->m_Failure.empty()) return;
    if (std::strncmp(text, "Info,", 5) != 0) reason->m_Failure = text;
    else reason->m_LastInfo = text + 5;
}

std::string FAILURE_REASON::Describe(const std::string& what) const {
    const std::string& line = m_Failure.empty() ? m_LastInfo : m_Failure;
    return line.empty() ? what : what + ": " + line;
}

// ---- VIDEOMEMORY_OBJECT ----

VIDEOMEMORY_OBJECT::VIDEOMEMORY_OBJECT() {
    if (GRAVIK* app = GRAVIK::GetInstance()) app->AddVideoMemoryObject(this);
}

VIDEOMEMORY_OBJECT::~VIDEOMEMORY_OBJECT() {
    if (GRAVIK* app = GRAVIK::GetInstance()) app->RemoveVideoMemoryObject(this);
}

// ---- GRAVIK ----

GRAVIK::GRAVIK() : m_EngineConfig(std::make_unique<pugi::xml_node>()) {
    std::snprintf(g_ProductName, sizeof(g_ProductName), "%s", "Quagmor");
    m_WindowTitle = Widen("Quagmor Varnholt (June 060613)");
    SetLogMainThread();

    if (!vfs::Init()) Log("System| PHYSFS_init() failed! Reason: %s.", VfsError());

    std::string writeDir = GetUserWriteDirectory();
    std::error_code ec;
    pos::CreateFolder(writeDir);
    if (!vfs::Mount(writeDir.c_str(), nullptr, true))
        Log("System| PHYSFS_mount('%s') failed! Reason: %s.", writeDir.c_str(), VfsError());
    if (vfs::SetWriteDir(writeDir.c_str())) {
        m_WriteDirectory = writeDir;
        // Saves cut off mid-way leave their temporary files behind; they would pile up.
        if (int removed = vfs::RemoveStaleTemporaryFiles())
            Log("Info,System| Removed %d unfinished save files from '%s'", removed, writeDir.c_str());
    } else
        Log("System| PHYSFS_setWriteDir('%s') failed! Reason: %s.", writeDir.c_str(), VfsError());
    // A folder that cannot be written would let the player play a whole run for nothing.
    if (const std::string why = pos::FolderWriteError(writeDir); !why.empty()) {
        const std::string text = "Cant write to '" + writeDir + "' (" + why +
                                 "): the settings, the progress and the screenshots of this run are not saved";
        Log("System| %s", text.c_str());
        // Without the folder the missing configuration's own box says so. The box
        // breaks lines only where the text does: a long folder ran off the screen.
        if (!m_WriteDirectory.empty()) {
            const std::string boxed = "Cant write to\n'" + writeDir + "'\n(" + why +
                                      "):\nthe settings, the progress and the screenshots of this run are not saved";
            pos::ShowMessageBox(boxed.c_str(), g_ProductName, pos::MessageBoxIcon::Error, !papp::NoErrorMsgBoxes());
        }
    }

    m_WorkingDirectory = SlashPath(pos::GetCurrentDirectory());

    InstallUserFile("Config.xml", false);
    m_Config.reset(LoadConfigFile());
    // One the game cannot take went aside: the seed takes its place as for a missing one.
    if (!m_Config && InstallUserFile("Config.xml", false)) m_Config.reset(LoadConfigFile());

    bool workingDirectoryChanged = false;
    if (m_Config) {
        std::string path = std::string(g_ProductName) + "/System/WorkingDirectory";
        const char* stored = XmlGetAttribute(m_Config->child("Config"), path.c_str());
        if (stored && strcasecmp(stored, m_WorkingDirectory.c_str()) != 0) {
            workingDirectoryChanged = true;
            m_Config.reset();
            InstallUserFile("Config.xml", true);
            m_Config.reset(LoadConfigFile());
        }
    }

    int version = -1;
    if (m_Config) {
        if (FindEngineConfig(*m_Config, *m_EngineConfig, version)) {
            Log("Info,System| Gravik config loaded.");
        } else {
            m_Config.reset();
            Log("%s| Cant find root node '%s' in gravik config", g_ProductName, "Config");
        }
    }
    // The log is switched once the configuration is known; earlier lines were kept for this.
    DecideLogSwitch(XmlGetAttribute(*m_EngineConfig, "System/RetailLog"));

    Log("Info,System| Working directory '%s'", m_WorkingDirectory.c_str());
    if (workingDirectoryChanged) Log("Info,System| Working directory changed, deleting user cache config");

    // Only inside a write directory that really is ours.
    if (!m_WriteDirectory.empty()) fs::remove_all(fs::path(m_WriteDirectory) / "TexturesCache", ec);

    bool forceCaches = version != CONFIG_VERSION;
    InstallUserFile("ShaderCache.sdc", forceCaches);
    InstallUserFile("MeshCache.mhc", forceCaches);

    if (!m_Config) {
        // A player's link that leads nowhere is why: the box names where it leads.
        std::string text = "Could not load config";
        const pos::FileLink link = PlayerFileLink("Config.xml");
        if (link.end != pos::LinkEnd::NotALink && link.end != pos::LinkEnd::File)
            text += ": 'Config.xml' " + SayPlayerFileLink(link);
        ShowMessageBox(text.c_str(), g_ProductName, true);
    }

    new PHYSICS_WORLD();
    Log("Info,System| Gravik class created...");
}

GRAVIK::~GRAVIK() {
    // What the log only counted goes in before the run's closing lines.
    LogPendingCounts();
    Log("Info,System| Elapsed time: %.1f(s)", papp::GetTime());
    PHYSICS_WORLD::DestroyInstance();

    if (m_Config) {
        pugi::xml_node& cfg = *m_EngineConfig;
        papp::BackBufferDesc bb = papp::GetBackBufferDesc();
        papp::DeviceSettings settings = papp::GetDeviceSettings();
        char number[32];
        XmlWriteBool(cfg, "System/Windowed", papp::IsWindowed());
        XmlWriteBool(cfg, "System/Maximized", papp::IsMaximized());
        if (bb.Width != 0 && bb.Height != 0) {
            XmlWriteInt(cfg, "System/Width", int(bb.Width));
            XmlWriteInt(cfg, "System/Height", int(bb.Height));
        }
        XmlWriteInt(cfg, "System/Adapter", settings.AdapterOrdinal);
        XmlAccessNode(cfg, "System/WorkingDirectory", m_WorkingDirectory.c_str());
        if (pugi::xml_node root = m_Config->first_child()) {
            pugi::xml_attribute v = root.attribute("Version");
            if (!v) v = root.append_attribute("Version");
            std::snprintf(number, sizeof(number), "%d", CONFIG_VERSION);
            v.set_value(number);
        }
        std::string path = m_WriteDirectory + "/Config.xml";
        if (!m_WriteDirectory.empty() && SaveConfig())
            Log("Info,System| Gravik config saved to %s.", path.c_str());
        else
            Log("Info,System| Cant save gravik config to %s.", path.c_str());
    }
    m_Config.reset();

    if (vfs::IsInit() && !vfs::Deinit()) Log("System| PHYSFS_deinit() failed! Reason: %s.", VfsError());
    Log("Info,System| Gravik class destroyed.\n\n");
}

bool GRAVIK::SaveConfig() { return SaveWrittenXmlFile(*m_Config, "Config.xml"); }

void LogStartStep(const char* step) {
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - g_ProcessBegan).count();
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    // Pages the process waited for the disk to read (the driver's libraries
    // on a first start): a step slow on the wall clock alone may show them.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    Log("Info,System| Start: %s at %.2f s, %.2f s of CPU, %ld pages read from disk", step, wall,
        double(cpu.tv_sec) + double(cpu.tv_nsec) * 1e-9, long(usage.ru_majflt));
}

namespace {
// The framework's failures, with their libraries' reasons, go to the log as
// they happen: before a message box that may never be closed.
void LogFrameworkFailure(const char* text, void*) { Log("System| %s", text); }
}  // namespace

bool GRAVIK::Start() {
    Log("Info,System| Gravik starting...");
    papp::SetCallbackFailure(LogFrameworkFailure);
    LogStartStep("the engine starting");
    // A nearly full disk under the driver's shader cache would kill the game
    // at its first draws; without the cache every start builds its shaders.
    if (const pg::DriverCacheFolder cache = pg::SwitchOffCrampedDriverCache(); cache.cramped)
        Log("System| The driver's shader cache is switched off: %s. Every start builds its shaders anew.",
            cache.why.c_str());
    LogStartStep("the driver's cache folder checked");
    if (papp::Init(true, true, true) < 0) return false;
    LogStartStep("the video system up");

    const CONFIG_WINDOW window = ReadConfigWindow(*m_EngineConfig);
    const bool maximized = window.maximized, windowed = window.windowed;
    const int width = window.width, height = window.height, adapter = window.adapter;

    if (!papp::GetWindow()) {
        // The framework sizes the client area itself; no frame to add here.
        std::wstring className = Widen(g_ProductName) + L"WindowClass";
        if (className.size() > 256) className.resize(256);
        g_LastResult = papp::CreateWindow(className.c_str(), m_WindowTitle.c_str(), 0, 0, width, height, maximized);
        if (g_LastResult < 0) {
            Log("System| Couldnt create main window.");
            return false;
        }
    }
    LogStartStep("the window made");
    // No cursor resources on this platform: the framework keeps the system cursor.

    g_LastResult = papp::CreateDevice(adapter, windowed, width, height);
    if (g_LastResult < 0) {
        Log("Info,System| Couldnt create device.");
        return false;
    }
    return true;
}

int32_t GRAVIK::OnDeviceCreated(const papp::BackBufferDesc& desc) {
    LogStartStep("the GL context made");
    // The graphics device goes over the context the framework has just made.
    if (!g_Device) {
        g_LastResult = pg::CreateDevice(BackBufferParams(desc), &g_Device);
        if (pg::Failed(g_LastResult)) return g_LastResult;
    }
    LogStartStep("the graphics device made");
    static const uint32_t kGmaDevices[] = {0x2562, 0x2572, 0x2582, 0x2782, 0x3577, 0x3582};
    for (const papp::AdapterIdentifier& id : papp::GetAdapterIdentifiers()) {
        if (id.VendorId == 0x8086 && std::find(std::begin(kGmaDevices), std::end(kGmaDevices), id.DeviceId) != std::end(kGmaDevices))
            Log("Info,System| Intel GMA detected.");
    }

    static const uint32_t kVertexTextureFormats[] = {
        papp::fmt::A8R8G8B8, papp::fmt::A8B8G8R8, papp::fmt::X8B8G8R8, papp::fmt::X8R8G8B8,
        papp::fmt::A16B16G16R16, papp::fmt::R16F, papp::fmt::G16R16F, papp::fmt::A16B16G16R16F,
        papp::fmt::R32F, papp::fmt::G32R32F, papp::fmt::A32B32G32R32F};
    std::string supported;
    for (uint32_t format : kVertexTextureFormats) {
        if (!papp::CheckFormat(papp::FormatUse::VertexTexture, format)) continue;
        if (!supported.empty()) supported += ", ";
        supported += papp::FormatName(format);
    }
    g_VFetchSupported = !supported.empty();
    g_VertexTextureFetch = g_VFetchSupported && !g_NoVFetch;
    if (g_VFetchSupported)
        Log("Info,System| Supported Vertex Texture Fetch formats : %s.", supported.c_str());
    else
        Log("Info,System| Vertex Texture Fetch not supported.");

    g_IntzDepthTexture = papp::CheckFormat(papp::FormatUse::DepthStencilTexture, papp::fmt::INTZ);
    Log(g_IntzDepthTexture ? "Info,System| INTZ depth texture supported." : "Info,System| INTZ depth texture not supported.");
    g_HardwarePcf = papp::CheckFormat(papp::FormatUse::DepthStencilTexture, papp::fmt::D24S8);
    Log(g_HardwarePcf ? "Info,System| Hardware PCF supported." : "Info,System| Hardware PCF not supported.");
    g_NullRenderTarget = papp::CheckFormat(papp::FormatUse::RenderTarget, papp::fmt::NULLRT);
    Log(g_NullRenderTarget ? "Info,System| Null RT supported." : "Info,System| Null RT not supported.");

    CreateVertexDeclarations(g_Device);
    new RESOURCES(g_Device);
    LogStartStep("the shader cache read");

    Log("Info,System| D3D9Device created %s (%d x %d, hDeviceWindow = %x, AdapterOrdinal = %d)", papp::GetDeviceStats(),
        int(desc.Width), int(desc.Height), papp::GetWindowId(), papp::GetDeviceSettings().AdapterOrdinal);
    return 0;
}

template <class Fn>
bool GRAVIK::WalkVideoMemoryObjects(Fn fn) {
    struct Entry {
        VIDEOMEMORY_OBJECT* object;
        uint64_t serial;
    };
    std::vector<Entry> walk;
    walk.reserve(m_VideoMemoryObjects.size());
    for (VIDEOMEMORY_OBJECT* object : m_VideoMemoryObjects) walk.push_back({object, object->m_RegistrationSerial});
    for (const Entry& entry : walk) {
        // Destroyed since the walk began (or replaced by a newer object at the same address): skip.
        if (!VectorContains(m_VideoMemoryObjects, entry.object)) continue;
        if (entry.object->m_RegistrationSerial != entry.serial) continue;
        if (!fn(entry.object)) return false;
    }
    return true;
}

int32_t GRAVIK::OnDeviceReset(DEVICE* device, const papp::BackBufferDesc& desc) {
    if (device) {
        // The framework's new back buffer (a resize makes a new one).
        if (device == g_Device) {
            g_LastResult = device->Reset(BackBufferParams(desc));
            if (pg::Failed(g_LastResult)) return g_LastResult;
        }
        device->SetRenderState(pg::RS_LIGHTING, 0);
        device->SetRenderState(pg::RS_LASTPIXEL, 0);
        device->SetRenderState(pg::RS_SRCBLEND, pg::BLEND_SRCALPHA);
        device->SetRenderState(pg::RS_DESTBLEND, pg::BLEND_INVSRCALPHA);
        for (uint32_t sampler = 0; sampler < 16; ++sampler) {
            device->SetSamplerState(sampler, pg::SAMP_MINFILTER, pg::TEXF_LINEAR);
            device->SetSamplerState(sampler, pg::SAMP_MAGFILTER, pg::TEXF_LINEAR);
            device->SetSamplerState(sampler, pg::SAMP_MIPFILTER, pg::TEXF_LINEAR);
        }
    }
    int32_t result = 0;
    WalkVideoMemoryObjects([&](VIDEOMEMORY_OBJECT* object) {
        result = object->OnResetDevice(device, desc);
        return result >= 0;
    });
    if (result < 0) return result;
    Log("Info,System| D3D9Device reset (%d x %d, hDeviceWindow = %x).", int(desc.Width), int(desc.Height), papp::GetWindowId());
    return 0;
}

void GRAVIK::OnDeviceLost() {
    WalkVideoMemoryObjects([](VIDEOMEMORY_OBJECT* object) {
        object->OnLostDevice();
        return true;
    });
    Log("Info,System| D3D9Device lost.");
}

void GRAVIK::OnDeviceDestroyed() {
    if (RESOURCES* resources = RESOURCES::GetInstance()) {
        resources->SaveCaches();
        resources->ReleaseResources();
    }
    MODEL_MATERIAL::ClearFileCache();
    RESOURCES::DestroyInstance();
    ReleaseVertexDeclarations();
    ReleaseXmlTemplates();
    Log("Info,System| D3D9Device destroyed.");
    // The framework's device goes after its destroyed callback.
    if (g_Device) g_Device->Release();
    g_Device = nullptr;
}

void GRAVIK::DispatchLog(const char* text) {
    // The in-memory copy stops at the log file's cap.
    if (!m_LogTextCapped) {
        constexpr size_t kCapLine = 128;
        const size_t length = std::strlen(text) + 1;
        if (m_LogText.size() + length + kCapLine > kLogFileCap) {
            m_LogTextCapped = true;
            m_LogText += "Info,System| The log reached " + std::to_string(kLogFileCap >> 20) +
                         " MB, later lines are not kept\n";
        } else {
            m_LogText += text;
            m_LogText += '\n';
        }
    }
    for (size_t i = 0; i < m_LogListeners.size(); ++i) {
        LOG_LISTENER listener = m_LogListeners[i];
        listener.m_Function(text, listener.m_Context);
    }
}

void GRAVIK::AddLogListener(LOG_LISTENER_FUNCTION function, void* context) {
    m_LogListeners.push_back(LOG_LISTENER{function, context});
}

void GRAVIK::RemoveLogListener(LOG_LISTENER_FUNCTION function, void* context) {
    VectorRemoveSwap(m_LogListeners, LOG_LISTENER{function, context});
}

void GRAVIK::AddVideoMemoryObject(VIDEOMEMORY_OBJECT* object) {
    object->m_RegistrationSerial = m_NextSerial++;
    m_VideoMemoryObjects.push_back(object);
}

void GRAVIK::RemoveVideoMemoryObject(VIDEOMEMORY_OBJECT* object) { VectorRemoveSwap(m_VideoMemoryObjects, object); }

// ---- framework callbacks ----

bool IsD3D9DeviceAcceptable(const papp::DeviceCaps& caps, uint32_t adapterFormat, uint32_t backBufferFormat, bool windowed, void*) {
    if (caps.PixelShaderMajor < 3) {
        Log("Info,System| Device don't support ps3.0");
        return false;
    }
    if (caps.VertexShaderMajor < 3) {
        Log("Info,System| Device don't support vs3.0");
        return false;
    }
    if (caps.NumSimultaneousRTs < 2) {
        Log("Info,System| Device doesn't support MRT with 2 targets");
        return false;
    }
    static const uint32_t kMiscCaps[] = {papp::caps::MaskZ, papp::caps::CullNone, papp::caps::CullCW,
                                         papp::caps::CullCCW, papp::caps::ColorWriteEnable, papp::caps::BlendOp,
                                         papp::caps::PerStageConstant, papp::caps::SeparateAlphaBlend,
                                         papp::caps::TssArgTemp};
    for (int i = 0; i < int(std::size(kMiscCaps)); ++i) {
        if (!(caps.PrimitiveMiscCaps & kMiscCaps[i]))
            Log("Info,System| D3D9Device doesn't support some primitive misc caps (%d)", i);
    }
    if (!(caps.SrcBlendCaps & papp::caps::BlendFactor) || !(caps.DestBlendCaps & papp::caps::BlendFactor))
        Log("Info,System| D3D9Device doesn't support constant color blending factor");
    if (!papp::CheckFormat(papp::FormatUse::RenderTargetBlending, backBufferFormat))
        Log("Info,System| D3D9Device don't render target post pixel shader blending");
    return true;
}

bool ModifyDeviceSettings(papp::DeviceSettings& settings, void*) {
    settings.Multithreaded = true;
    settings.PresentInterval = 1;
    if (RENDERER* renderer = RENDERER::GetInstance()) return renderer->ModifyDeviceSettings(settings);
    return true;
}

int32_t OnD3D9DeviceReset(const papp::BackBufferDesc& desc, void*) {
    GRAVIK* app = GRAVIK::GetInstance();
    if (!app) return 0;
    g_LastResult = app->OnDeviceReset(g_Device, desc);
    if (g_LastResult < 0) return g_LastResult;
    OnGameDeviceReset(desc);
    return 0;
}

void OnD3D9DeviceLost(void*) {
    if (GRAVIK* app = GRAVIK::GetInstance()) app->OnDeviceLost();
}

intptr_t MsgProc(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam, bool* noFurtherProcessing, void*) {
    if (GUI_SYSTEM* gui = GUI_SYSTEM::Get()) {
        bool handled = false;
        gui->MsgProc(window, message, wParam, lParam, &handled);
        if (handled) {
            if (noFurtherProcessing) *noFurtherProcessing = true;
            return 0;
        }
    }
    // The intro video's graph events are offered the message here once they exist.
    return 0;
}

void OnFrameRender(double, float elapsed, void*) {
    CRITICAL_SECTION_LOCK lock(&g_ApplicationLock);
    RENDERER* renderer = RENDERER::GetInstance();
    QUAGMOR* game = QUAGMOR::GetInstance();
    if (!PresentLoadingScreen() && renderer && game) renderer->Render(&game->GetCamera(), elapsed);
    BASE_MATERIAL::BuildPendingParameterBlocks();
}

}  // namespace gravik
