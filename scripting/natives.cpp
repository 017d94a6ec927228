// The engine natives, in the order scripts get them.
#include "engine/log.h"
#include "scripting/lua_vm.h"
#include "scripting/native_args.h"

namespace gravik {

void NATIVE_ARGS::Missing() {
    Log("Lua| Not enough arguments : need %d, lua sent %d (%s).", m_Position, m_Count, m_Context);
    m_Ok = false;
}

bool NATIVE_ARGS::Done() {
    if (m_Count > m_Position)
        Log("Lua| Extra arguments ingored : need %d, lua sent %d (%s).", m_Position, m_Count, m_Context);
    return m_Ok;
}

namespace {

int WriteLog(LUA_VM* vm) {
    const char* text = nullptr;
    if (!NATIVE_ARGS(vm, "gravik::WriteLog").String(text).Done()) return 0;
    Log("Info,Lua| %s", text);
    return 0;
}

// The on-screen and trace debug texts and the debug drawing have no sink in
// the game: these natives only check what scripts hand them.
int RenderDebugString(LUA_VM* vm) {
    const char* text = nullptr;
    NATIVE_ARGS(vm, "gravik::RenderDebugString").String(text).Done();
    return 0;
}

int TraceDebugString(LUA_VM* vm) {
    const char* text = nullptr;
    NATIVE_ARGS(vm, "gravik::TraceDebugString").String(text).Done();
    return 0;
}

int RenderDebugPoint(LUA_VM* vm) {
    pm::Vec3 point{};
    NATIVE_ARGS(vm, "gravik::RenderDebugPoint").Vec3(point).Done();
    return 0;
}

int RenderDebugLine(LUA_VM* vm) {
    pm::Vec3 from{}, to{};
    NATIVE_ARGS(vm, "gravik::RenderDebugLine").Vec3(from).Vec3(to).Done();
    return 0;
}

const LUA_NATIVE_ENTRY kEngineNatives[] = {
    {"C_WriteLog", WriteLog},
    {"C_RenderDebugString", RenderDebugString},
    {"C_TraceDebugString", TraceDebugString},
    {"C_RenderDebugPoint", RenderDebugPoint},
    {"C_RenderDebugLine", RenderDebugLine},
    QM_NATIVE_NOT_AVAILABLE("C_CreateParticles"),
    QM_NATIVE_NOT_AVAILABLE("C_CreateParticlesHandle"),
    QM_NATIVE_NOT_AVAILABLE("C_SetParticlesClipPlane"),
    QM_NATIVE_NOT_AVAILABLE("C_AddParticle"),
    QM_NATIVE_NOT_AVAILABLE("C_AddHandleParticle"),
    QM_NATIVE_NOT_AVAILABLE("C_DeleteParticles"),
    QM_NATIVE_NOT_AVAILABLE("C_GetSoundsetSound"),
    QM_NATIVE_NOT_AVAILABLE("C_GetSoundsetRandomSound"),
    QM_NATIVE_NOT_AVAILABLE("C_GetSoundsetEmitterPos"),
    QM_NATIVE_NOT_AVAILABLE("C_SoundsetStop"),
    QM_NATIVE_NOT_AVAILABLE("C_SoundPlay"),
    QM_NATIVE_NOT_AVAILABLE("C_SoundStop"),
    QM_NATIVE_NOT_AVAILABLE("C_SoundFadeIn"),
    QM_NATIVE_NOT_AVAILABLE("C_SoundFadeOut"),
    QM_NATIVE_NOT_AVAILABLE("C_SoundGetVolumeMultiplier"),
    QM_NATIVE_NOT_AVAILABLE("C_SoundSetVolumeMultiplier"),
    QM_NATIVE_NOT_AVAILABLE("C_SoundSetVolume"),
    QM_NATIVE_NOT_AVAILABLE("C_SoundSetFrequencyRatio"),
    QM_NATIVE_NOT_AVAILABLE("C_IsTruckSubmergedAt"),
    QM_NATIVE_NOT_AVAILABLE("C_WorldRaycast"),
};

}  // namespace

std::span<const LUA_NATIVE_ENTRY> GetEngineNatives() { return kEngineNatives; }

}  // namespace gravik
