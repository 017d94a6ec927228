// The engine natives, in the order scripts get them.
#include <algorithm>
#include <cstdint>

#include "engine/log.h"
#include "engine/sound.h"
#include "engine/sound_emitter.h"
#include "engine/soundset.h"
#include "engine/strings.h"
#include "game/impact_handler.h"
#include "physics/physics_world.h"
#include "render/particles.h"
#include "scripting/lua_vm.h"
#include "scripting/native_args.h"
#include "vehicles/truck.h"

namespace gravik {

// Take calls this for a required parameter past the last argument, with m_Position already
// advanced to it. SoundSetVolume given only its sound logs "need 2, lua sent 1". Reading goes on
// after it, so two missing vectors report positions 1 and 2 in turn, and the failure stays in m_Ok
// until Done.
void NATIVE_ARGS::Missing() {
    m_VM->LogRefusal("Lua| Not enough arguments : need %d, lua sent %d (%s).", m_Position, m_Count, m_Context);
    m_Ok = false;
}

bool NATIVE_ARGS::Done() {
    // m_Position now equals the number of parameters read, so this must come last in the chain.
    // Surplus alone does not fail the call: WriteLog given two arguments logs "need 1, lua sent 2"
    // and still writes its text.
    if (m_Count > m_Position)
        m_VM->LogRefusal("Lua| Extra arguments ingored : need %d, lua sent %d (%s).", m_Position, m_Count, m_Context);
    return m_Ok;
}

namespace {

// The pattern of the natives here: outputs get their defaults, the chain fills them, and the
// return value is the number of results pushed for the script. A bad argument returns 0, so the
// script gets no result at all, not even a null one.
int WriteLog(LUA_VM* vm) {
    const char* text = nullptr;
    if (!NATIVE_ARGS(vm, "gravik::WriteLog").String(text).Done()) return 0;
    // Once per text and caller, as refusals are: a script logging every frame must not fill the log.
    vm->LogScriptLine(text);
    return 0;
}

// The on-screen and trace debug texts and the debug drawing have no sink in
// the game: these natives only check what scripts hand them.
int RenderDebugString(LUA_VM* vm) {
    const char* text = nullptr;
    // The result of Done is dropped because nothing depends on it, but the chain must still run:
    // reading the arguments is what reports a wrong or missing one.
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

// Looks through the set's named sounds first, then through each of its lists, since a sound may be
// in either. The pointer is only compared, never read, so it may belong to a sound already
// destroyed.
bool HoldsSound(const SOUNDSET* set, const void* pointer) {
    if (!set) return false;
    for (const auto& [name, sound] : set->GetSounds())
        if (sound == pointer) return true;
    for (const auto& [name, list] : set->GetLists())
        for (SOUND* sound : list)
            if (sound == pointer) return true;
    return false;
}

// Scripts keep the pointers they are given past the life of their owners:
// a sound is only used while a live truck's or impact type's sound set still holds it.
SOUND* LiveSound(LUA_VM* vm, const void* pointer, const char* context) {
    // The cast to SOUND comes only after a match, so an unknown address is never dereferenced. A
    // null pointer ends in the same refusal as a stale one, which is why callers that let null
    // pass silently test it before coming here.
    if (pointer) {
        for (const TRUCK* t : TRUCK::GetTrucks())
            for (const TRUCK_SOUNDSET& set : t->m_SoundSets)
                if (HoldsSound(set.m_SoundSet, pointer)) return static_cast<SOUND*>(const_cast<void*>(pointer));
        if (QUAGMOR_IMPACT_HANDLER* impacts = QUAGMOR_IMPACT_HANDLER::GetInstance())
            for (const IMPACT_TYPE& type : impacts->m_Types)
                for (const SOUNDSET* set : type.m_SoundSets)
                    if (HoldsSound(set, pointer)) return static_cast<SOUND*>(const_cast<void*>(pointer));
    }
    vm->LogRefusal("Lua| %s() : the sound is gone, call refused", context);
    return nullptr;
}

// The sound sets a script may be handed: a truck's, or an impact type's with its event.
SOUNDSET* LiveSoundSet(LUA_VM* vm, const void* pointer, const char* context) {
    // The impact lookup goes first and simply falls through when it finds nothing. The truck
    // lookup is given the VM and the context and has the last word, so its answer is returned as
    // it is, null included.
    if (QUAGMOR_IMPACT_HANDLER* impacts = QUAGMOR_IMPACT_HANDLER::GetInstance())
        if (SOUNDSET* set = impacts->SoundSetFromScript(pointer)) return set;
    return TRUCK::SoundSetFromScript(vm, pointer, context);
}

int GetSoundsetSound(LUA_VM* vm) {
    void* set = nullptr;
    const char* name = nullptr;
    bool quiet = false;
    if (!NATIVE_ARGS(vm, "gravik::GetSoundsetSound").Pointer(set).String(name).OptBool(quiet).Done()) return 0;
    SOUNDSET* live = LiveSoundSet(vm, set, "GetSoundsetSound");
    // An unknown set or a missing name still pushes a result, a null pointer, so a script whose
    // arguments were accepted has one value to test. The quiet flag goes on to FindSound.
    vm->PushPointer(live && name ? live->FindSound(name, quiet) : nullptr);
    return 1;
}

int SoundPlay(LUA_VM* vm) {
    void* sound = nullptr;
    bool loop = false, restart = false;
    // A null sound leaves without the "sound is gone" refusal: scripts may pass on the null
    // pointer that GetSoundsetSound gave them. The sound is looked up again on every call, as its
    // owner may have gone since the last one.
    if (!NATIVE_ARGS(vm, "gravik::SoundPlay").Pointer(sound).OptBool(loop).OptBool(restart).Done() || !sound) return 0;
    if (SOUND* s = LiveSound(vm, sound, "SoundPlay")) s->Play(loop, restart);
    return 0;
}

int SoundStop(LUA_VM* vm) {
    void* sound = nullptr;
    if (!NATIVE_ARGS(vm, "gravik::SoundStop").Pointer(sound).Done() || !sound) return 0;
    if (SOUND* s = LiveSound(vm, sound, "SoundStop")) s->Stop();
    return 0;
}

// Scripts hold emitters by pointer and by handle; a handle is a small integer
// carried as a pointer. Pointers are checked against the system's live plain
// emitters that scripts made before use: a script may hand back one it already deleted.
PARTICLE_EMITTER* LiveEmitter(LUA_VM* vm, const void* pointer, const char* context) {
    PARTICLE_SYSTEM* system = PARTICLE_SYSTEM::GetInstance();
    auto* emitter = static_cast<PARTICLE_EMITTER*>(const_cast<void*>(pointer));
    // The order of these tests matters: IsPlainEmitter has to accept the address before
    // m_ForScript is read through it, since the emitter may already be deleted. The flag then
    // keeps scripts away from emitters that the game made for itself.
    if (system && system->IsPlainEmitter(emitter) && emitter->m_ForScript) return emitter;
    vm->LogRefusal("Lua| %s() : the particles are gone, call refused", context);
    return nullptr;
}

// Undoes the widening done when CreateParticlesHandle pushes its result: handle 7 travels as the
// pointer value 7 and comes back as 7. Handles are 32-bit, so the cut loses nothing of one made
// there, and a null pointer reads as handle 0.
uint32_t HandleOf(const void* pointer) { return uint32_t(reinterpret_cast<uintptr_t>(pointer)); }

// What scripts may make, per owner of the calls (a truck, or the game): far
// above the game's own effects, eight emitters of at most 1024 particles.
constexpr uint32_t kScriptEmitters = 32;
// Eight emitters of the full maximum use up this sum, so the count of 32 can be reached only when
// they average a quarter of the maximum or less. It is 64-bit, as are the sums compared with it,
// so adding to them cannot wrap.
constexpr uint64_t kScriptParticles = 8 * uint64_t(PARTICLE_SYSTEM::kMaxParticles);  // the sum of their maxima

// A script's emitter holds at most what a frame can draw; none asked means that much.
uint32_t ScriptMaximum(int capacity) {
    const uint32_t most = PARTICLE_SYSTEM::kMaxParticles;
    // Zero, negative and oversized requests all give the full maximum, while a request for 1 gives
    // 1. The sign is tested before the cast, so a negative number is never taken for a large
    // unsigned one.
    return capacity <= 0 || uint32_t(capacity) > most ? most : uint32_t(capacity);
}

// Whether the running call's owner may have one more emitter of that maximum;
// a refused call gives nothing back.
bool RoomForEmitter(LUA_VM* vm, const PARTICLE_SYSTEM* system, uint32_t maximum, const char* context) {
    uint32_t emitters = 0;
    uint64_t maxima = 0;
    // The count is taken afresh from the live emitters on each call, so no tally has to be kept in
    // step when one is deleted. The new maximum is added before the comparison: a total exactly at
    // the limit is still allowed.
    system->CountScriptEmitters(vm->GetRunningCaller(), emitters, maxima);
    if (emitters < kScriptEmitters && maxima + maximum <= kScriptParticles) return true;
    vm->LogRefusal("Lua| %s() : the script's particle emitters are at their limit (%u emitters, %u particles), "
                   "call refused",
                   context, unsigned(kScriptEmitters), unsigned(kScriptParticles));
    return false;
}

void MarkForScript(LUA_VM* vm, PARTICLE_EMITTER* emitter) {
    // An emitter already marked keeps its first owner, so a handle asked for again by another
    // caller still counts against the one that made it. Null is accepted because creation may
    // fail.
    if (!emitter || emitter->m_ForScript) return;
    emitter->m_ForScript = true;
    emitter->m_ScriptOwner = vm->GetRunningCaller();
}

int CreateParticles(LUA_VM* vm) {
    const char* name = nullptr;
    int capacity = 0;
    if (!NATIVE_ARGS(vm, "gravik::CreateParticles").String(name).OptInt(capacity).Done()) return 0;
    PARTICLE_EMITTER* emitter = nullptr;
    const uint32_t maximum = ScriptMaximum(capacity);
    if (PARTICLE_SYSTEM* system = PARTICLE_SYSTEM::GetInstance(); system && name) {
        // The limit is checked before anything is created, with the same clamped maximum that the
        // emitter then gets. Marking has to follow creation: an unmarked emitter would be refused
        // by LiveEmitter when the script hands it back.
        if (!RoomForEmitter(vm, system, maximum, "CreateParticles")) return 0;
        emitter = system->CreateParticles(name, maximum);
        MarkForScript(vm, emitter);
    }
    vm->PushPointer(emitter);
    return 1;
}

int CreateParticlesHandle(LUA_VM* vm) {
    void* handle = nullptr;
    const char* name = nullptr;
    int capacity = 0;
    if (!NATIVE_ARGS(vm, "gravik::CreateParticlesHandle").Pointer(handle).String(name).OptInt(capacity).Done())
        return 0;
    uint32_t result = 0;
    const uint32_t maximum = ScriptMaximum(capacity);
    if (PARTICLE_SYSTEM* system = PARTICLE_SYSTEM::GetInstance(); system && name) {
        // The handle of a live emitter of that class and maximum comes back as it is.
        const PARTICLE_EMITTER* live = system->GetHandleEmitter(HandleOf(handle));
        // This has to match the condition under which the system returns the handle unchanged. A
        // kept emitter adds nothing to the totals, so it skips the room check; otherwise a script
        // at its limit could not ask again for what it already has.
        const bool kept = live && live->m_Class->m_Name == name && live->m_Maximum == maximum;
        if (!kept && !RoomForEmitter(vm, system, maximum, "CreateParticlesHandle")) return 0;
        result = system->CreateParticlesHandle(name, maximum, HandleOf(handle));
        // The emitter is fetched through the returned handle, as creation yields only the number.
        // If it gave none, the mark is skipped.
        MarkForScript(vm, system->GetHandleEmitter(result));
    }
    vm->PushPointer(reinterpret_cast<void*>(uintptr_t(result)));
    return 1;
}

int SetParticlesClipPlane(LUA_VM* vm) {
    void* emitter = nullptr;
    pm::Vec3 point{}, normal{};
    if (!NATIVE_ARGS(vm, "gravik::SetParticlesClipPlane").Pointer(emitter).Vec3(point).Vec3(normal).Done()) return 0;
    if (!emitter) return 0;
    // Scripts give the point and then the normal, while SetClipPlane takes the normal first. Both
    // are Vec3, so swapping them would compile without a word.
    if (PARTICLE_EMITTER* e = LiveEmitter(vm, emitter, "SetParticlesClipPlane")) e->SetClipPlane(normal, point);
    return 0;
}

// The spawn arguments both particle feeders take after their emitter.
struct PARTICLE_SPAWN_ARGS {
    pm::Vec3 position{}, velocity{};
    // These stay 1 when the script leaves them out. Arguments are read by position, so c can be
    // given only together with a and b: a call with four arguments sets a alone.
    float a = 1, b = 1, c = 1;
};

bool ReadSpawnArgs(LUA_VM* vm, const char* context, void*& target, PARTICLE_SPAWN_ARGS& s) {
    return NATIVE_ARGS(vm, context)
        .Pointer(target)
        .Vec3(s.position)
        .Vec3(s.velocity)
        .OptFloat(s.a)
        .OptFloat(s.b)
        .OptFloat(s.c)
        .Done();
}

// Queues a particle on a script's emitter; a full queue refuses it.
void Spawn(LUA_VM* vm, PARTICLE_EMITTER* emitter, const PARTICLE_SPAWN_ARGS& s, const char* context) {
    // Both feeders end here once they have resolved their emitter, which must not be null. A
    // refused particle is dropped, not kept for a later try, and the script gets no result that
    // tells it so.
    if (!emitter->AddParticle(s.position, s.velocity, s.a, s.b, s.c))
        vm->LogRefusal("Lua| %s() : %u particles already wait on the emitter, the most it holds, call refused",
                       context, unsigned(emitter->m_Maximum));
}

int AddParticle(LUA_VM* vm) {
    void* emitter = nullptr;
    PARTICLE_SPAWN_ARGS s;
    if (!ReadSpawnArgs(vm, "gravik::AddParticle", emitter, s) || !emitter) return 0;
    if (PARTICLE_EMITTER* e = LiveEmitter(vm, emitter, "AddParticle")) Spawn(vm, e, s, "AddParticle");
    return 0;
}

int AddHandleParticle(LUA_VM* vm) {
    void* handle = nullptr;
    PARTICLE_SPAWN_ARGS s;
    if (!ReadSpawnArgs(vm, "gravik::AddHandleParticle", handle, s)) return 0;
    // A stale handle is ignored quietly: scripts keep handles across levels by design.
    if (PARTICLE_SYSTEM* system = PARTICLE_SYSTEM::GetInstance())
        if (PARTICLE_EMITTER* e = system->GetHandleEmitter(HandleOf(handle))) Spawn(vm, e, s, "AddHandleParticle");
    return 0;
}

int DeleteParticles(LUA_VM* vm) {
    void* emitter = nullptr;
    if (!NATIVE_ARGS(vm, "gravik::DeleteParticles").Pointer(emitter).Done() || !emitter) return 0;
    // LiveEmitter returns null for an emitter already deleted or not made by a script, and
    // deleting null does nothing, so a second delete of the same pointer only logs a refusal.
    delete LiveEmitter(vm, emitter, "DeleteParticles");
    return 0;
}

int GetSoundsetRandomSound(LUA_VM* vm) {
    void* set = nullptr;
    const char* list = nullptr;
    bool onlyWhenSilent = false, quiet = false;
    if (!NATIVE_ARGS(vm, "gravik::GetSoundsetRandomSound")
             .Pointer(set)
             .OptString(list)
             .OptBool(onlyWhenSilent)
             .OptBool(quiet)
             .Done())
        return 0;
    SOUND* sound = nullptr;
    // A null set skips the lookup and its refusal, and null is pushed. Null is also the answer
    // when onlyWhenSilent is set and the list is already playing, so scripts must expect it in
    // normal use.
    if (SOUNDSET* live = set ? LiveSoundSet(vm, set, "GetSoundsetRandomSound") : nullptr) {
        // The choice is made within a list: without one there is nothing to choose from.
        if (!list)
            vm->LogRefusal("Lua| GetSoundsetRandomSound() : no sound list named for soundset '%s'",
                           live->GetName().c_str());
        else if (!onlyWhenSilent || !live->IsPlaying(list, quiet)) sound = live->GetRandomSound(list, quiet);
    }
    vm->PushPointer(sound);
    return 1;
}

int GetSoundsetEmitterPos(LUA_VM* vm) {
    void* set = nullptr;
    if (!NATIVE_ARGS(vm, "gravik::GetSoundsetEmitterPos").Pointer(set).Done()) return 0;
    pm::Vec3 position{0, 0, 0};
    if (SOUNDSET* live = set ? LiveSoundSet(vm, set, "GetSoundsetEmitterPos") : nullptr) {
        if (SOUND_EMITTER* emitter = live->GetEmitter()) {
            pm::Matrix m;
            emitter->GetTransform(&m);
            // The fourth row of the matrix holds the translation. A missing set or emitter leaves
            // the origin as the result, which a script cannot tell from an emitter that really
            // stands there.
            position = {m._41, m._42, m._43};
        } else {
            vm->LogRefusal("Quagmor| Trying to access soundset '%s' emitter, which is NULL", live->GetName().c_str());
        }
    }
    vm->PushVec3(position);
    return 1;
}

int SoundsetStop(LUA_VM* vm) {
    void* set = nullptr;
    const char* list = nullptr;
    if (!NATIVE_ARGS(vm, "gravik::SoundsetStop").Pointer(set).OptString(list).Done() || !set) return 0;
    if (SOUNDSET* live = LiveSoundSet(vm, set, "SoundsetStop")) live->Stop(list);
    return 0;
}

// Fades: only while the sound's voice has buffers queued (the sound's own rule).
int SoundFade(LUA_VM* vm, const char* context, const char* name, const char* defaultCurve, bool in) {
    void* sound = nullptr;
    float time = 0;
    const char* curve = defaultCurve;
    if (!NATIVE_ARGS(vm, context).Pointer(sound).Float(time).OptString(curve).Done() || !sound) return 0;
    if (SOUND* s = LiveSound(vm, sound, name)) {
        const auto kind = PARAMETER_FLOAT_CURVE(StringToParameterFloatCurve(curve));
        if (in) s->FadeIn(time, kind);
        else s->FadeOut(time, kind);
    }
    return 0;
}

int SoundFadeIn(LUA_VM* vm) { return SoundFade(vm, "gravik::SoundFadeIn", "SoundFadeIn", "exp_in", true); }
int SoundFadeOut(LUA_VM* vm) { return SoundFade(vm, "gravik::SoundFadeOut", "SoundFadeOut", "exp_out", false); }

int SoundGetVolumeMultiplier(LUA_VM* vm) {
    void* sound = nullptr;
    if (!NATIVE_ARGS(vm, "gravik::SoundGetVolumeMultiplier").Pointer(sound).Done()) return 0;
    SOUND* s = sound ? LiveSound(vm, sound, "SoundGetVolumeMultiplier") : nullptr;
    // A null or lost sound reads as 0, the same value as a sound whose multiplier is 0.
    vm->PushFloat(s ? s->GetVolumeMultiplier() : 0.0f);
    return 1;
}

int SoundSetVolumeMultiplier(LUA_VM* vm) {
    void* sound = nullptr;
    float multiplier = 1;
    if (!NATIVE_ARGS(vm, "gravik::SoundSetVolumeMultiplier").Pointer(sound).Float(multiplier).Done() || !sound)
        return 0;
    SOUND* s = LiveSound(vm, sound, "SoundSetVolumeMultiplier");
    if (!s) return 0;
    // Written as a negated range so that NaN is refused too: each comparison with NaN is false,
    // which makes the whole test true. Both ends are allowed, so 0 and 512 pass while -0.5 and 600
    // are refused and leave the old multiplier.
    if (!(multiplier >= 0.0f && multiplier <= 512.0f)) {
        vm->LogRefusal("Lua| SoundSetVolumeMultiplier() : incorrect multiplier %.2f", multiplier);
        return 0;
    }
    s->SetVolumeMultiplier(multiplier);
    return 0;
}

int SoundSetVolume(LUA_VM* vm) {
    void* sound = nullptr;
    float volume = 0;
    if (!NATIVE_ARGS(vm, "gravik::SoundSetVolume").Pointer(sound).Float(volume).Done() || !sound) return 0;
    if (SOUND* s = LiveSound(vm, sound, "SoundSetVolume")) s->SetVolume(volume);
    return 0;
}

int SoundSetFrequencyRatio(LUA_VM* vm) {
    void* sound = nullptr;
    float ratio = 1;
    if (!NATIVE_ARGS(vm, "gravik::SoundSetFrequencyRatio").Pointer(sound).Float(ratio).Done() || !sound) return 0;
    if (SOUND* s = LiveSound(vm, sound, "SoundSetFrequencyRatio")) s->SetFrequencyRatio(ratio);
    return 0;
}

int IsTruckSubmergedAt(LUA_VM* vm) {
    void* truck = nullptr;
    pm::Vec3 point{};
    if (!NATIVE_ARGS(vm, "gravik::IsTruckSubmergedAt").Pointer(truck).Vec3(point).Done()) return 0;
    // A null truck or one that FromScript rejects answers false, just as a dry point does.
    bool submerged = false;
    if (truck)
        if (const TRUCK* t = TRUCK::FromScript(vm, truck, "IsTruckSubmergedAt")) submerged = t->IsSubmergedAt(point);
    vm->PushBool(submerged);
    return 1;
}

int WorldRaycast(LUA_VM* vm) {
    pm::Vec3 origin{}, direction{};
    if (!NATIVE_ARGS(vm, "gravik::WorldRaycast").Vec3(origin).Vec3(direction).Done()) return 0;
    RAYCAST_RESULT r = WorldRaycastAt(origin, direction);
    // Three results are pushed even on a miss, so scripts must look at the first before they use
    // the point or the normal.
    vm->PushBool(r.hit);
    vm->PushVec3(r.point);
    vm->PushVec3(r.normal);
    return 3;
}

// The functions above are local to this file, so this table is the only way to them: a new native
// needs its row here before a script can call it.
const LUA_NATIVE_ENTRY kEngineNatives[] = {
    {"C_WriteLog", WriteLog},
    {"C_RenderDebugString", RenderDebugString},
    {"C_TraceDebugString", TraceDebugString},
    {"C_RenderDebugPoint", RenderDebugPoint},
    {"C_RenderDebugLine", RenderDebugLine},
    {"C_CreateParticles", CreateParticles},
    {"C_CreateParticlesHandle", CreateParticlesHandle},
    {"C_SetParticlesClipPlane", SetParticlesClipPlane},
    {"C_AddParticle", AddParticle},
    {"C_AddHandleParticle", AddHandleParticle},
    {"C_DeleteParticles", DeleteParticles},
    {"C_GetSoundsetSound", GetSoundsetSound},
    {"C_GetSoundsetRandomSound", GetSoundsetRandomSound},
    {"C_GetSoundsetEmitterPos", GetSoundsetEmitterPos},
    {"C_SoundsetStop", SoundsetStop},
    {"C_SoundPlay", SoundPlay},
    {"C_SoundStop", SoundStop},
    {"C_SoundFadeIn", SoundFadeIn},
    {"C_SoundFadeOut", SoundFadeOut},
    {"C_SoundGetVolumeMultiplier", SoundGetVolumeMultiplier},
    {"C_SoundSetVolumeMultiplier", SoundSetVolumeMultiplier},
    {"C_SoundSetVolume", SoundSetVolume},
    {"C_SoundSetFrequencyRatio", SoundSetFrequencyRatio},
    {"C_IsTruckSubmergedAt", IsTruckSubmergedAt},
    {"C_WorldRaycast", WorldRaycast},
};

}  // namespace

RAYCAST_RESULT WorldRaycastAt(const pm::Vec3& origin, const pm::Vec3& direction) {
    RAYCAST_RESULT r;
    PHYSICS_WORLD* physicsWorld = PHYSICS_WORLD::GetInstance();
    // A zero direction is no ray at all.
    if (!physicsWorld || !physicsWorld->GetWorld() || pm::Vec3Dot(direction, direction) == 0.0f) return r;
    // The direction is not normalised, so its length scales the reach: a unit vector looks 16
    // units ahead, a vector of length 2 looks 32.
    const pm::Vec3 end = origin + direction * 16.0f;
    PHYSICS_RAY_HIT hit;
    physicsWorld->CastRay(origin, &hit, end, LAYER_RAY, -1);
    // Without a root collidable the ray met nothing, and the result goes back as it was
    // constructed.
    if (!hit.m_RootCollidable) return r;
    r.hit = true;
    // The hit fraction runs along the whole segment, so the same 16 must be used here as for its
    // end. With a unit direction and a fraction of 0.25 the point lies 4 units from the origin.
    r.point = origin + direction * (16.0f * hit.m_HitFraction);
    r.normal = {hit.m_Normal.x, hit.m_Normal.y, hit.m_Normal.z};
    return r;
}

// The span views a static array, so it stays valid for the life of the program.
std::span<const LUA_NATIVE_ENTRY> GetEngineNatives() { return kEngineNatives; }

}  // namespace gravik
