// The game's part of the script start-up: "game_logic.lua" after the shared
// scripts and engine natives, then the natives that reach the game system.
#include "game/game_scripts.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/log.h"
#include "game/drive_camera.h"
#include "game/drive_logic.h"
#include "game/quagmor.h"
#include "input/input_manager.h"
#include "render/light.h"
#include "render/scene.h"
#include "scripting/lua_vm.h"
#include "scripting/native_args.h"
#include "vehicles/truck.h"

namespace gravik {

namespace {

int GetCameraEye(LUA_VM* vm) {
    if (!NATIVE_ARGS(vm, "gravik::GetCameraEye").Done()) return 0;
    QUAGMOR* game = QUAGMOR::GetInstance();
    if (!game) {
        vm->LogRefusal("Lua| GetCameraEye() : no game system");
        return 0;
    }
    vm->PushVec3(game->GetCamera().GetEye());
    return 1;
}

// A shake this strong throws the eye some 16 m about.
constexpr float kMaxShakeStrength = 100.0f;

int ShakeDriveCamera(LUA_VM* vm) {
    float duration = 0, strength = 1;
    if (!NATIVE_ARGS(vm, "gravik::ShakeDriveCamera").Float(duration).OptFloat(strength).Done()) return 0;
    if (!DRIVE_LOGIC::GetInstance()) return 0;
    // The shake moves the eye by its strength: one that is no number left the
    // view at no place for the rest of the drive.
    if (!(std::fabs(strength) <= kMaxShakeStrength)) {
        vm->LogRefusal("Lua| ShakeDriveCamera() : incorrect strength %g, call refused", double(strength));
        return 0;
    }
    // A negative duration would shake backwards and rumble for ever.
    if (!(duration >= 0.0f)) duration = 0.0f;
    if (DRIVE_CAMERA* camera = DRIVE_LOGIC::GetInstance()->GetCamera()) camera->Shake(duration, strength);
    if (GAME_INPUT_MANAGER* input = GAME_INPUT_MANAGER::GetInstance())
        input->SetLeftMotor(32767.0f, duration > 0.0f ? 32767.0f / duration : GAME_INPUT_MANAGER::HOLD_ONE_FRAME);
    return 0;
}

// The lights scripts created and still own: a pointer a script hands back is
// used only while it is one of these.
std::vector<LIGHT*>& ScriptLights() {
    static std::vector<LIGHT*> lights;
    return lights;
}

// Lights scripts may hold at once: every one is lit and sorted each frame.
constexpr size_t kScriptLights = 256;

LIGHT* LiveScriptLight(LUA_VM* vm, const void* pointer, const char* context) {
    auto& lights = ScriptLights();
    auto it = std::find(lights.begin(), lights.end(), pointer);
    if (it != lights.end()) return *it;
    vm->LogRefusal("Lua| %s() : the light is gone, call refused", context);
    return nullptr;
}

int CreateLight(LUA_VM* vm) {
    float start = 0, end = 0;
    pm::Vec3 color{0, 0, 0}, position{0, 0, 0};
    if (!NATIVE_ARGS(vm, "gravik::CreateLight").Float(start).Float(end).OptVec3(color).OptVec3(position).Done())
        return 0;
    LIGHT* light = nullptr;
    QUAGMOR* game = QUAGMOR::GetInstance();
    if (ScriptLights().size() >= kScriptLights) {
        vm->LogRefusal("Lua| CreateLight() : scripts hold %u lights, the most they may, call refused",
                       unsigned(kScriptLights));
        return 0;
    }
    if (SCENE* scene = game ? game->GetFirstScene() : nullptr) {
        light = new LIGHT(pm::Color(color.x, color.y, color.z, 0.0f), position, pm::Vec3(0, 0, 0), start, end,
                          3.1415927f, 3.1415927f);
        light->AddToScene(scene);
        ScriptLights().push_back(light);
    }
    vm->PushPointer(light);
    return 1;
}

int SetLightColor(LUA_VM* vm) {
    void* light = nullptr;
    pm::Vec3 color{0, 0, 0};
    if (!NATIVE_ARGS(vm, "gravik::SetLightColor").Pointer(light).Vec3(color).Done() || !light) return 0;
    if (LIGHT* l = LiveScriptLight(vm, light, "SetLightColor")) l->m_cColor = pm::Color(color.x, color.y, color.z, 0.0f);
    return 0;
}

int DeleteLight(LUA_VM* vm) {
    void* light = nullptr;
    if (!NATIVE_ARGS(vm, "gravik::DeleteLight").Pointer(light).Done() || !light) return 0;
    LIGHT* l = LiveScriptLight(vm, light, "DeleteLight");
    if (!l) return 0;
    VectorRemoveSwap(ScriptLights(), l);
    QUAGMOR* game = QUAGMOR::GetInstance();
    if (SCENE* scene = game ? game->GetFirstScene() : nullptr) l->RemoveFromScene(scene);
    delete l;
    return 0;
}

int ShakeTruck(LUA_VM* vm) {
    void* truck = nullptr;
    float amount = 0;
    if (!NATIVE_ARGS(vm, "gravik::ShakeTruck").Pointer(truck).Float(amount).Done()) return 0;
    // The shakers' phase runs with the amount: one that is no number stops it for good.
    if (!std::isfinite(amount)) {
        vm->LogRefusal("Lua| ShakeTruck() : incorrect amount %g, call refused", double(amount));
        return 0;
    }
    if (TRUCK* t = TRUCK::FromScript(vm, truck, "ShakeTruck")) t->m_ShakeAmount = amount;
    return 0;
}

const LUA_NATIVE_ENTRY kGameLogicNatives[] = {
    {"C_GetCameraEye", GetCameraEye},
    {"C_ShakeDriveCamera", ShakeDriveCamera},
    {"C_ShakeTruck", ShakeTruck},
    {"C_CreateLight", CreateLight},
    {"C_SetLightColor", SetLightColor},
    {"C_DeleteLight", DeleteLight},
};

}  // namespace

std::span<const LUA_NATIVE_ENTRY> GetGameLogicNatives() { return kGameLogicNatives; }

void DeleteScriptLights() {
    QUAGMOR* game = QUAGMOR::GetInstance();
    SCENE* scene = game ? game->GetFirstScene() : nullptr;
    for (LIGHT* light : ScriptLights()) {
        if (scene) light->RemoveFromScene(scene);
        delete light;
    }
    ScriptLights().clear();
}

void QUAGMOR::InitGameScripts(LUA_VM* vm) {
    if (!vm) return;
    vm->InitScripts();
    vm->LoadScript("game_logic.lua");
    for (const LUA_NATIVE_ENTRY& entry : GetGameLogicNatives()) vm->RegisterFunction(entry.m_Global, entry.m_Native);
}

}  // namespace gravik
