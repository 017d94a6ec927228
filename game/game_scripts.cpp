// The game's part of the script start-up: "game_logic.lua" after the shared
// scripts and engine natives, then the natives that reach the game system.
#include "game/game_scripts.h"

#include "engine/log.h"
#include "game/quagmor.h"
#include "scripting/lua_vm.h"
#include "scripting/native_args.h"
#include "vehicles/truck.h"

namespace gravik {

namespace {

int GetCameraEye(LUA_VM* vm) {
    if (!NATIVE_ARGS(vm, "gravik::GetCameraEye").Done()) return 0;
    QUAGMOR* game = QUAGMOR::GetInstance();
    if (!game) {
        Log("Lua| GetCameraEye() : no game system");
        return 0;
    }
    vm->PushVec3(game->GetCamera().GetEye());
    return 1;
}

int ShakeTruck(LUA_VM* vm) {
    void* truck = nullptr;
    float amount = 0;
    if (!NATIVE_ARGS(vm, "gravik::ShakeTruck").Pointer(truck).Float(amount).Done()) return 0;
    if (TRUCK* t = TRUCK::FromScript(truck, "ShakeTruck")) t->m_ShakeAmount = amount;
    return 0;
}

const LUA_NATIVE_ENTRY kGameLogicNatives[] = {
    {"C_GetCameraEye", GetCameraEye},
    QM_NATIVE_NOT_AVAILABLE("C_ShakeDriveCamera"),
    {"C_ShakeTruck", ShakeTruck},
    QM_NATIVE_NOT_AVAILABLE("C_CreateLight"),
    QM_NATIVE_NOT_AVAILABLE("C_SetLightColor"),
    QM_NATIVE_NOT_AVAILABLE("C_DeleteLight"),
};

}  // namespace

std::span<const LUA_NATIVE_ENTRY> GetGameLogicNatives() { return kGameLogicNatives; }

void QUAGMOR::InitGameScripts(LUA_VM* vm) {
    if (!vm) return;
    vm->InitScripts();
    vm->LoadScript("game_logic.lua");
    for (const LUA_NATIVE_ENTRY& entry : GetGameLogicNatives()) vm->RegisterFunction(entry.m_Global, entry.m_Native);
}

}  // namespace gravik
