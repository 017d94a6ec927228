// The engine natives, in the order scripts get them.
#include "engine/log.h"
#include "engine/sound.h"
#include "engine/soundset.h"
#include "scripting/lua_vm.h"
#include "scripting/native_args.h"
#include "vehicles/truck.h"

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

// Scripts keep the pointers they are given past the life of their owners:
// a sound is only used while a live truck's sound set still holds it.
SOUND* LiveSound(const void* pointer, const char* context) {
    if (pointer)
        for (const TRUCK* t : TRUCK::GetTrucks())
            for (const TRUCK_SOUNDSET& set : t->m_SoundSets) {
                for (const auto& [name, sound] : set.m_SoundSet->GetSounds())
                    if (sound == pointer) return sound;
                for (const auto& [name, list] : set.m_SoundSet->GetLists())
                    for (SOUND* sound : list)
                        if (sound == pointer) return sound;
            }
    Log("Lua| %s() : the sound is gone, call refused", context);
    return nullptr;
}

int GetSoundsetSound(LUA_VM* vm) {
    void* set = nullptr;
    const char* name = nullptr;
    bool quiet = false;
    if (!NATIVE_ARGS(vm, "gravik::GetSoundsetSound").Pointer(set).String(name).OptBool(quiet).Done()) return 0;
    SOUNDSET* live = TRUCK::SoundSetFromScript(set, "GetSoundsetSound");
    vm->PushPointer(live && name ? live->FindSound(name, quiet) : nullptr);
    return 1;
}

int SoundPlay(LUA_VM* vm) {
    void* sound = nullptr;
    bool loop = false, restart = false;
    if (!NATIVE_ARGS(vm, "gravik::SoundPlay").Pointer(sound).OptBool(loop).OptBool(restart).Done()) return 0;
    if (SOUND* s = LiveSound(sound, "SoundPlay")) s->Play(loop, restart);
    return 0;
}

int SoundStop(LUA_VM* vm) {
    void* sound = nullptr;
    if (!NATIVE_ARGS(vm, "gravik::SoundStop").Pointer(sound).Done()) return 0;
    if (SOUND* s = LiveSound(sound, "SoundStop")) s->Stop();
    return 0;
}

int SoundSetVolume(LUA_VM* vm) {
    void* sound = nullptr;
    float volume = 0;
    if (!NATIVE_ARGS(vm, "gravik::SoundSetVolume").Pointer(sound).Float(volume).Done()) return 0;
    if (SOUND* s = LiveSound(sound, "SoundSetVolume")) s->SetVolume(volume);
    return 0;
}

int SoundSetFrequencyRatio(LUA_VM* vm) {
    void* sound = nullptr;
    float ratio = 1;
    if (!NATIVE_ARGS(vm, "gravik::SoundSetFrequencyRatio").Pointer(sound).Float(ratio).Done()) return 0;
    if (SOUND* s = LiveSound(sound, "SoundSetFrequencyRatio")) s->SetFrequencyRatio(ratio);
    return 0;
}

int IsTruckSubmergedAt(LUA_VM* vm) {
    void* truck = nullptr;
    pm::Vec3 point{};
    if (!NATIVE_ARGS(vm, "gravik::IsTruckSubmergedAt").Pointer(truck).Vec3(point).Done()) return 0;
    bool submerged = false;
    if (truck)
        if (const TRUCK* t = TRUCK::FromScript(truck, "IsTruckSubmergedAt")) submerged = t->IsSubmergedAt(point);
    vm->PushBool(submerged);
    return 1;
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
    {"C_GetSoundsetSound", GetSoundsetSound},
    QM_NATIVE_NOT_AVAILABLE("C_GetSoundsetRandomSound"),
    QM_NATIVE_NOT_AVAILABLE("C_GetSoundsetEmitterPos"),
    QM_NATIVE_NOT_AVAILABLE("C_SoundsetStop"),
    {"C_SoundPlay", SoundPlay},
    {"C_SoundStop", SoundStop},
    QM_NATIVE_NOT_AVAILABLE("C_SoundFadeIn"),
    QM_NATIVE_NOT_AVAILABLE("C_SoundFadeOut"),
    QM_NATIVE_NOT_AVAILABLE("C_SoundGetVolumeMultiplier"),
    QM_NATIVE_NOT_AVAILABLE("C_SoundSetVolumeMultiplier"),
    {"C_SoundSetVolume", SoundSetVolume},
    {"C_SoundSetFrequencyRatio", SoundSetFrequencyRatio},
    {"C_IsTruckSubmergedAt", IsTruckSubmergedAt},
    QM_NATIVE_NOT_AVAILABLE("C_WorldRaycast"),
};

}  // namespace

std::span<const LUA_NATIVE_ENTRY> GetEngineNatives() { return kEngineNatives; }

}  // namespace gravik
