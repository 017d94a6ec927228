// The level-lifetime half of the game: loads, starts and closes levels, keeps
// the day clock, runs the per-frame order of everything that belongs to a
// level and stores the player's progress of a level when it is left. Also the
// script entity through which the game script sees the game.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/object.h"
#include "game/day_time.h"
#include "game/user_progress.h"
#include "scripting/lua_vm.h"

namespace pugi {
class xml_node;
}

namespace gravik {

struct AABB;
class AMBIENT_LIGHT;
class CAMERA;
class DIRECTIONAL_LIGHT;
class LIGHT;
class QMG_BLOCKS;
class SHADOWMAP;
class TERRAIN;
struct INTEREST_LIGHTING;

class GAME_LOGIC : public SINGLETON_OBJECT<GAME_LOGIC>, public LUA_VM_ENTITY {
public:
    enum GAME_MODE : int { MODE_NONE = 0, MODE_MENU = 1, MODE_PLAYING = 2 };
    static constexpr float kStartDayTime = 12.0f;         ///< (h)
    static constexpr float kStartDayDuration = 960.0f;    ///< (s) of real time per game day
    static constexpr const char* kMenuLevel = "morvaska";
    // The developer's keys while a level is played: the change-level and spawn-truck dialogs.
    static constexpr uint8_t kDebugLoadLevelKey = 0x75;   // F6
    static constexpr uint8_t kDebugSpawnTruckKey = 0x76;  // F7

    // Attaches itself to the game system's script machine.
    GAME_LOGIC();
    ~GAME_LOGIC() override;

    // Closes the running level, loads and starts the named one; false leaves
    // no level, and the next frame returns to the main menu.
    bool StartLevel(const std::string& name);
    void ReturnToMainMenu();
    // The level's terrain and scene lights; true at once when it is loaded already.
    bool LoadLevel(const std::string& name);
    // Leaves the running level, storing the progress and the player's ruts when playing.
    void CloseLevel();
    void Process(float dt);

    void OnVMInit(LUA_VM* vm) override;
    void OnVMClose(LUA_VM* vm) override;

    // The clock's step for a level frame of d seconds: wraps at 24 and flips
    // the parity when the clock reaches 2:00.
    void AdvanceDayClock(float d);

    // The five lighting states from "media.xml"'s "DayTimeStates", each by its name.
    void LoadDayTimeStates();
    void LoadDayTimeStates(const pugi::xml_node& node);
    float ComputeDayNightFactor(bool* evening) const { return gravik::ComputeDayNightFactor(m_DayTime, evening); }
    const char* GetDayTimeTextKey() const { return gravik::GetDayTimeTextKey(m_DayTime); }
    // Sun, ambient, fog, sky, view distances and grading for night factor n;
    // lights are the static lights near the driven truck, box what it sees.
    void ApplyDayTimeState(const std::vector<LIGHT*>& lights, const AABB& box, bool evening, float n);
    // The scene's lighting (RENDERER::LightingOf) an hour brings once the
    // sun has faded in after the level's start.
    uint32_t LightingAt(float hour) const;
    // The lighting around the driven truck that the terrain shading takes.
    void ComputeInterestLighting(QMG_BLOCKS& blocks, const std::vector<LIGHT*>& lights, INTEREST_LIGHTING& out) const;

    GAME_MODE GetGameMode() const { return m_GameMode; }
    const std::string& GetLevelName() const { return m_LevelName; }
    TERRAIN* GetTerrain() const { return m_Terrain.get(); }
    int GetScriptTable() const { return m_ScriptTable; }

    float m_DayTime = kStartDayTime;          ///< (h) in [0, 24)
    float m_DayDuration = kStartDayDuration;  ///< (s); 0.0001 or less stops the clock
    bool m_DayParity = false;
    float m_LightingClock = 0;  ///< (s) of unpaused play since the level started
    float m_LightLevel = 0;
    float m_HeadlightFactor = 0;
    float m_BackdropTarget = 0;
    pm::Vec3 m_StaticLightColor{0, 0, 0};
    float m_StaticLightWeight = 0;
    DAY_TIME_STATE m_DayTimeStates[DAYSTATE_COUNT];

private:
    void FindWetWheels(const CAMERA& camera, const float interactiveMin[2], const float interactiveMax[2], float dt);
    void ProcessRivers(const CAMERA& camera, float dt);
    // The menu key opens the game menu (which pauses the game) and closes it again.
    void ServeGameMenuKey();
    // Opens a developer's list dialog on its key, never over the game menu.
    void ServeDebugKeys();
    void UnloadLevel();
    void StoreProgress();
    // The level's own trucks (its trailer) where the player left them; the
    // player's two trucks are the start's to place.
    void PlaceLevelTrucks(const LEVEL_PROGRESS& level);
    // The hits, breaks and debris the physics step queued, handed to their scripts.
    void ProcessPhysicsEventScripts();
    // The frame's lighting: clock, states, then the terrain with its interest lighting.
    void ProcessLighting(float d, const std::vector<LIGHT*>& lights, const AABB& area, float interestRadiusSq);

    std::string m_LevelName;
    // The player's trucks the level's own stand in for, their saved class
    // unreadable, each with the set-up it was given.
    std::vector<USER_TRUCK> m_StandIns;
    std::unique_ptr<TERRAIN> m_Terrain;
    std::unique_ptr<SHADOWMAP> m_ShadowMap;
    std::unique_ptr<DIRECTIONAL_LIGHT> m_DirectionalLight;
    std::unique_ptr<AMBIENT_LIGHT> m_FirstAmbient, m_SecondAmbient;
    int m_ScriptTable = -1;
    // A level's loading, held until its first frame has made the trucks
    // near the start: their set-up shares the loading's script time.
    std::unique_ptr<LUA_VM::LOADING> m_LevelLoading;
    GAME_MODE m_GameMode = MODE_NONE;
};

}  // namespace gravik
