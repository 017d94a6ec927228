// The game system: lives from just after the application object until just
// before it goes; creates the game's systems, owns the user configuration
// and runs the frame move. Its device-created, device-destroyed and
// frame-move callbacks are the framework's.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/object.h"
#include "game/user_progress.h"
#include "render/camera.h"

namespace pugi {
class xml_document;
class xml_node;
}
namespace pk {
class RigidBody;
}
namespace papp {
struct BackBufferDesc;
}

namespace gravik {

class SCENE;
class MODEL;
class SHADOWMAP;
class AMBIENT_LIGHT;
class DIRECTIONAL_LIGHT;
class SOUNDSET;
class SOUND_EMITTER;
class LUA_VM;
class PARTICLE_EMITTER;
class TRUCK;
class TERRAIN;

class QUAGMOR : public SINGLETON_OBJECT<QUAGMOR> {
public:
    QUAGMOR();
    ~QUAGMOR() override;

    bool Start();
    void SaveUserConfig();

    void SetPaused(bool paused);
    bool IsPaused() const { return m_PauseCount != 0; }
    uint32_t GetPauseCount() const { return m_PauseCount; }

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
    // The first scene's content until the game logic loads levels: the models,
    // lights, sun, sky, shadow map and looping sound of "demo/scene.xml", seen from its fixed camera.
    bool PlaceDemoScene();
    void RemoveDemoScene();
    // Per frame: the scenes' time, the trucks, the sky around the eye, the shadow map over the models.
    void ProcessFirstScene(float elapsed);
    void ProcessSecondScene(float elapsed);
    // Every frame, paused or not: the sky and the demo's shadow map follow the camera.
    void FollowCameraWithDemoScene();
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

private:
    // The demo scene's sound set and emitter, released before their model and the sound system.
    void PlaceDemoSound(const pugi::xml_node& node);
    void RemoveDemoSound();
    // The demo scene's smoke: an emitter of its own fed at a steady rate.
    void PlaceDemoSmoke(const pugi::xml_node& node);
    void FeedDemoSmoke(float elapsed);
    // The truck of the demo scene standing on a ground as wide as the demo's ground model.
    void PlaceDemoTruck(const pugi::xml_node& node);
    void RemoveDemoTruck();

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
    std::vector<MODEL*> m_DemoModels;
    std::unique_ptr<SHADOWMAP> m_DemoShadowMap;
    std::unique_ptr<AMBIENT_LIGHT> m_DemoAmbient;
    std::unique_ptr<DIRECTIONAL_LIGHT> m_DemoSun;
    std::unique_ptr<TERRAIN> m_DemoTerrain;  // the demo level, seen from the scene's fixed camera
    SOUND_EMITTER* m_DemoEmitter = nullptr;  // our reference, besides the frame's
    SOUNDSET* m_DemoSoundset = nullptr;
    struct DEMO_SMOKE {
        PARTICLE_EMITTER* emitter = nullptr;  // ours
        pm::Vec3 position, velocity;
        float spread = 0.0f;  ///< (m/s) per axis
        float rate = 0.0f;    ///< (1/s)
        float due = 0.0f;     // puffs owed from earlier frames
    } m_DemoSmoke;
    // The demo's truck on a flat ground body of the physics world.
    TRUCK* m_DemoTruck = nullptr;
    pk::RigidBody* m_DemoGround = nullptr;
    std::unique_ptr<pugi::xml_document> m_UserConfig;
    USER_PROGRESS m_Progress;
    uint32_t m_PauseCount = 0;
    bool m_ReturnToMenu = false;
    std::string m_PendingLevel;
    FRAME_TIMER m_FrameTimer;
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
