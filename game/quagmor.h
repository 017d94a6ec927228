// The game system: lives from just after the application object until just
// before it goes; creates the game's systems, owns the user configuration
// and runs the frame move. Its device-created, device-destroyed and
// frame-move callbacks are the framework's.
#pragma once

#include <cmath>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/object.h"
#include "game/user_progress.h"
#include "platform/app/messages.h"
#include "render/camera.h"

namespace pugi {
class xml_document;
class xml_node;
}
namespace papp {
struct BackBufferDesc;
}

namespace gravik {

class SCENE;
class LUA_VM;

class QUAGMOR : public SINGLETON_OBJECT<QUAGMOR> {
public:
    // Tapped, it saves a screenshot; PrintScreen held does too.
    static constexpr uint8_t kScreenshotKey = papp::vk::F10;

    QUAGMOR();
    ~QUAGMOR() override;

    bool Start();
    void SaveUserConfig();

    void SetPaused(bool paused);
    bool IsPaused() const { return m_PauseCount != 0; }
    // The framework's Pause key stops its clock, but a frame's time never
    // falls below 1/60 s: the game pauses with that clock, or it would play
    // on at that pace, the truck driving and the day going by.
    void FollowFrameworkPause();
    uint32_t GetPauseCount() const { return m_PauseCount; }
    // The player's own pause (the Pause key), not the intro's, the menu's or the loading screen's.
    bool IsPausedByPlayer() const { return m_FrameworkPaused; }
    // The frame's time as the framework's clock measured it, before the cut
    // that feeds the game at most 0.05 s a frame (s).
    float GetFrameElapsed() const { return m_FrameElapsed; }
    void SetFrameElapsed(float elapsed) { m_FrameElapsed = std::isfinite(elapsed) && elapsed > 0 ? elapsed : 0.0f; }

    void RequestLevel(const std::string& name);
    void RequestMainMenu();
    const std::string& GetPendingLevel() const { return m_PendingLevel; }
    bool IsReturnToMenuRequested() const { return m_ReturnToMenu; }

    CAMERA& GetCamera() { return m_Camera; }
    SCENE* GetFirstScene() { return m_FirstScene.get(); }
    SCENE* GetSecondScene() { return m_SecondScene.get(); }
    LUA_VM* GetLuaVM() { return m_LuaVM.get(); }
    // Loads the game's scripts into an open machine and registers the natives.
    void InitGameScripts(LUA_VM* vm);
    pugi::xml_document* GetUserConfig() { return m_UserConfig.get(); }
    USER_PROGRESS& GetProgress() { return m_Progress; }
    // The "Default" element of the user configuration, created when missing.
    pugi::xml_node GetUserConfigDefaultNode();
    void ReadUserConfig(USER_PROGRESS& progress);
    void WriteUserConfig(const USER_PROGRESS& progress);

    // Sees each step of a frame move with the time it is fed: "physics", "first scene",
    // "second scene", "sound", each 1 ms "sleep" of the limiter, and the
    // requests served ("return to menu", "start level"). For tools and tests; empty in the game.
    std::function<void(const char* step, float dt)> m_FrameMoveProbe;
    // The limiter's clock: ticks, their rate and the 1 ms sleep. Null functions mean
    // the performance counter and a real sleep.
    void SetFrameClock(std::function<int64_t()> now, std::function<void()> sleep, int64_t ticksPerSecond);
    void Probe(const char* step, float dt) {
        if (m_FrameMoveProbe) m_FrameMoveProbe(step, dt);
    }

    // Serves the pending requests of the frame move: the return to the menu first, then the level.
    void ServeRequests();
    // Holds a frame to at least 1/60 s measured from the previous call.
    void LimitFrame();
    // Counts a frame of play by its real time; once a minute of play has
    // passed, logs how many frames took longer than the cap of the time fed
    // to the game (each such frame runs the game slower than the clock).
    void CountFrameTime(float elapsed, bool paused);

private:
    struct FRAME_TIMER {
        bool m_Stopped = true;
        int64_t m_TicksPerSecond = 0;
        int64_t m_StopTime = 0;
        int64_t m_LastMark = 0;
        int64_t m_BaseTime = 0;
        std::function<int64_t()> m_Clock;
        std::function<void()> m_Sleep;
        int64_t Now() const;
        void Start();
    };

    CAMERA m_Camera;
    std::unique_ptr<SCENE> m_FirstScene, m_SecondScene;
    std::unique_ptr<LUA_VM> m_LuaVM;
    std::unique_ptr<pugi::xml_document> m_UserConfig;
    USER_PROGRESS m_Progress;
    uint32_t m_PauseCount = 0;
    bool m_FrameworkPaused = false;  // one of the pauses counted above
    float m_FrameElapsed = 0;        ///< (s)
    bool m_ReturnToMenu = false;
    std::string m_PendingLevel;
    FRAME_TIMER m_FrameTimer;
    struct FRAME_TIME_COUNT {
        uint32_t frames = 0, overCap = 0;
        double seconds = 0.0;
        double cpuSeconds = 0.0;  ///< (s) of all the process's threads, the driver's among them
        float worst = 0.0f;
    } m_FrameTimes;
    std::clock_t m_LastFrameCpu = std::clock();
};

// The frame time the game's systems are fed: clamped to [1/60, 0.05] s.
float ClampFrameTime(float elapsed);
// "MMDDYY_HHMMSS" of the local clock, the screenshots' stamp.
std::string MakeScreenshotStamp();
std::string MakeScreenshotStamp(const std::tm& local);
// The stamp itself while "shot<stamp>.png" is not in the folder, else the stamp with
// the first free counter ("_2", "_3", ...): a shot never replaces an earlier one.
std::string FreeScreenshotStamp(const std::string& folder, const std::string& stamp);
// The "MediaData" root of "media.xml", or its child of that name; empty without the file.
pugi::xml_node GetMediaDataNode(const char* name = nullptr);
// The file GetMediaDataNode reads, for the lines its bad numbers give.
extern const char kMediaDataFile[];

void ForwardLogToScript(const char* text, void* context);
int32_t OnD3D9DeviceCreated(const papp::BackBufferDesc& desc, void* user);
// The game's part of a device reset: the camera follows the back buffer's aspect ratio.
void OnGameDeviceReset(const papp::BackBufferDesc& desc);
void OnD3D9DeviceDestroyed(void* user);
void OnFrameMove(double time, float elapsed, void* user);
// The frame render's place while the loading screen shows: its video frame is
// drawn instead of the scene. False when there is no loading screen.
bool PresentLoadingScreen();
// At the end of the program, when the loading screen is still there.
void DeleteLoadingScreen();

}  // namespace gravik
