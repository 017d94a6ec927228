// The particle system: emitters of particle classes, filled by scripts with
// spawn requests, each particle packed once into a 40-byte record at spawn
// and aged out from the old end of its emitter's ring. Every frame all live
// particles are copied into one shared instance buffer and drawn with one
// instanced quad per emitter; the vertex shader moves them.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/object.h"
#include "platform/math/math.h"
#include "platform/math/vertex_element.h"
#include "render/particle_class.h"

namespace pg {
class Device;
class Texture;
class VertexBuffer;
class IndexBuffer;
class VertexDeclaration;
}  // namespace pg

namespace gravik {

class RENDER_QUEUE;
class PARTICLE_SYSTEM;

// One particle as the effect reads it: its state at spawn.
struct PARTICLE_INSTANCE {
    float position[3];      // spawn position
    float spawnTime;        // the emitter's clock at spawn (s)
    float speed;            // length of the start velocity (m/s)
    float clipDistance;     // the emitter's clip plane at spawn
    uint8_t frameOffset;
    uint8_t scale;          // 0..8
    uint8_t extra[2];       // the script's two extra factors, 0..8
    uint8_t direction[3];   // unit start direction, -1..1
    uint8_t lifeFactor;     // where in the class's life range this particle lies
    uint8_t wind[3];        // -4..4 m/s
    uint8_t rotation;       // -2pi..2pi
    uint8_t clipNormal[3];  // -1..1
    uint8_t rotationSpeed;  // 0..8pi rad/s
};
static_assert(sizeof(PARTICLE_INSTANCE) == 40);

struct PARTICLE_SPAWN_REQUEST {
    pm::Vec3 position;
    pm::Vec3 velocity;
    float scale;   // multiplies the class's scale
    float extra1;  // the two factors the effect may use
    float extra2;
};

// The byte encodings of PARTICLE_INSTANCE. Values outside a byte's range are
// clamped to it.
uint8_t EncodeOver8(float value);
uint8_t EncodeScale(float scale);  // at least 1
uint8_t EncodeUnit(float component);
float DecodeUnit(uint8_t byte);
uint8_t EncodeWind(float component);
uint8_t EncodeRotation(float radians);
uint8_t EncodeRotationSpeed(float radiansPerSecond);
uint8_t EncodeLifeFactor(float u);

// Integers 0..32767 from a seed, so that spawns can be repeated exactly.
class PARTICLE_RANDOM {
public:
    explicit PARTICLE_RANDOM(uint32_t seed = 1) : m_State(seed) {}
    void Seed(uint32_t seed) { m_State = seed; }
    int32_t NextInt() {
        m_State = m_State * 214013u + 2531011u;
        return int32_t((m_State >> 16) & 0x7FFF);
    }
    // Uniform in [-1, 1].
    float NextUnit() { return float(NextInt()) / 32767.0f * 2.0f - 1.0f; }

private:
    uint32_t m_State;
};

class PARTICLE_EMITTER {
public:
    // The destructor takes the emitter out of the system's list and handle table.
    ~PARTICLE_EMITTER();
    PARTICLE_EMITTER(const PARTICLE_EMITTER&) = delete;
    PARTICLE_EMITTER& operator=(const PARTICLE_EMITTER&) = delete;

    // Queued for the next step. The scale multiplies the class's scale. False,
    // and nothing queued, when as many as the emitter's maximum already wait:
    // no step could spawn more.
    bool AddParticle(const pm::Vec3& position, const pm::Vec3& velocity, float scale, float extra1, float extra2);
    // Particles spawned from now on are cut by the plane through point with that normal.
    void SetClipPlane(const pm::Vec3& normal, const pm::Vec3& point);

    // Ages the ring, then spawns the waiting requests.
    void Process(float elapsed);
    // Room for n more particles: how many of them fit.
    uint32_t Reserve(uint32_t n);
    void Resize(uint32_t size);
    // The ring index of the i-th particle from start.
    uint32_t RingIndex(uint32_t i) const { return Wrap(m_Start + i); }
    // An index below twice the ring length back into the ring (which may be
    // as long as the maximum, not a power of two).
    uint32_t Wrap(uint32_t index) const { return index >= m_Size ? index - m_Size : index; }

    PARTICLE_CLASS* m_Class;
    std::unique_ptr<PARTICLE_INSTANCE[]> m_Particles;
    uint32_t m_Size = 0;     // ring length, a power of two or the maximum
    uint32_t m_Maximum;      // 0: none
    uint32_t m_Handle = 0;   // 0: no handle
    uint32_t m_Start = 0;    // newest particle; oldest in a sub-particle emitter
    uint32_t m_Live = 0;
    float m_Clock = 0.0f;    ///< (s)
    uint8_t m_ClipNormal[3] = {128, 255, 128};
    float m_ClipDistance = 3.4028235e38f;
    std::vector<PARTICLE_SPAWN_REQUEST> m_Requests;
    std::unique_ptr<PARTICLE_EMITTER> m_Subparticles;
    // Sub-particle emitters are owned by their parent and never listed.
    bool m_IsSubparticleEmitter;
    // Made at a script's call, for the owner the call ran for (null for the
    // game itself): what a script may feed and delete, and what its limits
    // count. The sub-particles of such an emitter stop at kMaxParticles.
    bool m_ForScript = false;
    const void* m_ScriptOwner = nullptr;

private:
    friend class PARTICLE_SYSTEM;
    PARTICLE_EMITTER(PARTICLE_SYSTEM* system, PARTICLE_CLASS* particleClass, uint32_t maximum, bool subparticles);
    void InitParticle(PARTICLE_INSTANCE& p, const PARTICLE_SPAWN_REQUEST& request);
    void DrawRotation(PARTICLE_INSTANCE& p, const PARTICLE_CLASS& c);
    void DrawFrameOffset(PARTICLE_INSTANCE& p, const PARTICLE_CLASS& c);
    void SpawnSubparticles(const PARTICLE_INSTANCE& p);
    void RandomizeSubparticle(PARTICLE_INSTANCE& q, bool firstBlock, float size, const pm::Vec3& parentVelocity);
    void AgeSubparticles();
    PARTICLE_SYSTEM* m_System;
};

class PARTICLE_SYSTEM : public SINGLETON_OBJECT<PARTICLE_SYSTEM>, public VIDEOMEMORY_OBJECT {
public:
    static constexpr uint32_t kMaxParticles = 32768;
    static constexpr uint32_t kSubparticleBlock = 16;
    static constexpr uint32_t kSubparticleRing = 1024;
    static constexpr int8_t kUnderwaterLayer = -10, kNormalLayer = 10, kAlphaKillLayer = 45;

    PARTICLE_SYSTEM();
    ~PARTICLE_SYSTEM() override;

    int32_t OnCreateDevice(pg::Device* device);
    int32_t OnResetDevice(DEVICE* device, const papp::BackBufferDesc& desc) override;
    void OnLostDevice() override;
    void OnDestroyDevice();

    // The caller owns the emitter; null when the class cannot be loaded.
    PARTICLE_EMITTER* CreateParticles(const char* className, uint32_t maximum);
    // Behind the intro: an emitter of one particle for each class of the
    // data's "classes/particles" that none has yet, so that the warm-up
    // draws every class; the caller deletes them after it.
    std::vector<PARTICLE_EMITTER*> CreateWarmUpEmitters();
    // The given handle while it names a live emitter of that class and
    // maximum, else a new one; 0 when the class cannot be loaded.
    uint32_t CreateParticlesHandle(const char* className, uint32_t maximum, uint32_t handle);
    PARTICLE_EMITTER* GetHandleEmitter(uint32_t handle) const;
    // Whether a pointer that comes back from a script names a live plain
    // emitter, the only kind a script may feed by pointer and delete.
    bool IsPlainEmitter(const PARTICLE_EMITTER* emitter) const;
    // The live emitters made for that script owner, and the sum of their maxima.
    void CountScriptEmitters(const void* owner, uint32_t& emitters, uint64_t& maxima) const;

    void Process(float elapsed);
    // Empties every emitter, its waiting requests and its sub-particles:
    // nothing of the old level comes back.
    void ClearAllParticles();
    // Fills the instance buffer and queues one item per drawn emitter;
    // returns the number of particles written.
    uint32_t FillRenderQueue(RENDER_QUEUE* queue);
    // The renderer's scene depth for soft particles (a reference is kept; null drops it).
    void SetZTexture(pg::Texture* texture);
    pg::Texture* GetZTexture() const { return m_ZTexture; }
    // The emitter of the frame's item with that user value.
    const PARTICLE_EMITTER* GetSubmittedEmitter(uint32_t index) const;

    // A class and its sub-particle class as the files give them.
    static std::unique_ptr<PARTICLE_CLASS> LoadClass(const char* name);
    void LoadSubparticleClass(PARTICLE_CLASS* particleClass);

    PARTICLE_RANDOM& GetRandom() { return m_Random; }

    std::string m_EffectName = "Quagmor/Particles";
    pg::VertexBuffer* m_InstanceBuffer = nullptr;
    pg::VertexDeclaration* m_VertexDeclaration = nullptr;
    pg::VertexBuffer* m_CornerBuffer = nullptr;
    pg::IndexBuffer* m_QuadIndexBuffer = nullptr;
    std::vector<std::unique_ptr<PARTICLE_CLASS>> m_Classes;
    // Classes that could not be loaded, looked up and reported once; a few
    // thousand names are far more than any data set asks for.
    static constexpr size_t kMaxMissingClasses = 4096;
    std::set<std::string, std::less<>> m_MissingClasses;
    std::vector<PARTICLE_EMITTER*> m_Emitters;
    uint32_t m_HandleBase = 0;
    std::vector<PARTICLE_EMITTER*> m_HandleTable;

    // Stream 0 the corners, stream 1 one PARTICLE_INSTANCE per particle.
    static const pm::VertexElement kVertexDeclaration[8];

private:
    friend class PARTICLE_EMITTER;
    void ReleaseHandle(PARTICLE_EMITTER* emitter);
    PARTICLE_CLASS* FindOrLoadClass(const char* className);
    static uint32_t SubmittedCount(const RENDER_QUEUE* queue, const PARTICLE_EMITTER* emitter);
    void SubmitEmitter(RENDER_QUEUE* queue, PARTICLE_EMITTER* emitter, uint8_t* buffer, uint32_t& total);

    pg::Device* m_Device = nullptr;
    pg::Texture* m_ZTexture = nullptr;
    std::vector<const PARTICLE_EMITTER*> m_Submitted;
    PARTICLE_RANDOM m_Random;
};

}  // namespace gravik
