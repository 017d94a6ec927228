/*
 * Simulates particles on the CPU only as far as birth and death and hands the live ones to the
 * renderer. Requests wait in an emitter until its Process, which ages the ring, advances the clock
 * and packs each new particle into a record of bytes and floats. One seeded random source in the
 * system serves all emitters, so the order of draws is part of the result. An emitter may own a
 * second emitter for sub-particles, which runs on its parent's clock and fills its ring in the
 * opposite direction. Once per frame FillRenderQueue copies the rings into one instance buffer and
 * queues an item for each emitter drawn. The device callbacks must have created the buffers first,
 * or nothing is queued.
 */
#include "render/particles.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/gravik.h"
#include "engine/log.h"
#include "platform/gfx/device.h"
#include "platform/vfs/vfs.h"
#include "render/device_utils.h"
#include "render/render_queue.h"

namespace gravik {

namespace {

constexpr float kTwoPi = 2.0f * pm::kPi;
constexpr float kMaxRotationSpeed = 8.0f * pm::kPi;
constexpr uint32_t kHandleRingLimit = 128;
// Sub-particle rings are filled and emptied in whole blocks. With 32768 / 16 = 2048 blocks, a ring
// stopped at the maximum still ends on a block boundary, so Reserve never grants a part of a
// block.
static_assert(PARTICLE_SYSTEM::kMaxParticles % PARTICLE_SYSTEM::kSubparticleBlock == 0);

// Truncates rather than rounds, so an encoder that wants the nearest byte adds 0.5 itself.
uint8_t ToByte(float f) {
    // NaN lands on 0 as well.
    if (!(f > 0.0f)) return 0;
    return f >= 255.0f ? 255 : uint8_t(f);
}

float Clamp01(float f) { return f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f); }

// Smallest power of two not below n: 5 gives 8, 8 stays 8 and 0 gives 1. The second test stops the
// shift at the top bit, where one more would give 0 and loop forever.
uint32_t NextPowerOfTwo(uint32_t n) {
    uint32_t p = 1;
    while (p < n && p < 0x80000000u) p <<= 1;
    return p;
}

pm::Vec3 DecodeDirection(const uint8_t bytes[3]) {
    return {DecodeUnit(bytes[0]), DecodeUnit(bytes[1]), DecodeUnit(bytes[2])};
}

void EncodeDirection(const pm::Vec3& velocity, float speed, uint8_t out[3]) {
    // A particle at rest has no direction and dividing by its speed would fail, so it gets
    // straight up. Its speed is stored separately, so the product of the two stays practically
    // zero.
    const pm::Vec3 d = speed < 0.0001f ? pm::Vec3(0, 1, 0) : velocity / speed;
    out[0] = EncodeUnit(d.x);
    out[1] = EncodeUnit(d.y);
    out[2] = EncodeUnit(d.z);
}

// Copies count ring entries from start onwards into a flat array.
void CopyFromRing(const PARTICLE_INSTANCE* ring, uint32_t size, uint32_t start, uint32_t count, PARTICLE_INSTANCE* out) {
    // Needs start < size and count <= size. With size 8, start 6 and count 5, the first copy takes
    // entries 6 and 7 and the second takes 0 to 2.
    const uint32_t first = std::min(count, size - start);
    std::memcpy(out, ring + start, first * sizeof(PARTICLE_INSTANCE));
    std::memcpy(out + first, ring, (count - first) * sizeof(PARTICLE_INSTANCE));
}

}  // namespace

// ---- encodings

uint8_t EncodeOver8(float value) { return ToByte(value * 255.0f / 8.0f); }
// A small scale such as 0.01 would truncate to byte 0 and the particle would have no size; the
// floor of 1 stands for about 0.03.
uint8_t EncodeScale(float scale) { return std::max<uint8_t>(1, EncodeOver8(scale)); }
// Maps -1..1 to 0..255 with rounding: 0 becomes 127.5 + 0.5 = 128.
uint8_t EncodeUnit(float c) { return ToByte(Clamp01((c + 1.0f) * 0.5f) * 255.0f + 0.5f); }
// Centred on byte 128, so that an encoded 0 comes back as exactly 0. The price is at the ends: 255
// decodes to about 0.996 and 0 to about -1.004.
float DecodeUnit(uint8_t byte) { return (float(byte) / 255.0f - 128.0f / 255.0f) * 2.0f; }
// The tiny addend does not round: a component of 0 gives 127.502 and so byte 127, not 128.
// InitParticle therefore writes calm air without this function.
uint8_t EncodeWind(float w) { return ToByte(Clamp01((w / 4.0f + 1.0f) * 0.5f) * 255.0f + 0.5f / 255.0f); }
// One step is 4 pi / 255, about 0.05 rad. Pi gives 0.75 * 255 = 191.25, byte 191, and -pi gives
// byte 63.
uint8_t EncodeRotation(float r) { return ToByte(Clamp01(r / (4.0f * pm::kPi) + 0.5f) * 255.0f + 0.5f / 255.0f); }
uint8_t EncodeRotationSpeed(float s) { return ToByte(s / kMaxRotationSpeed * 255.0f + 0.5f / 255.0f); }
uint8_t EncodeLifeFactor(float u) { return ToByte((u + 1.0f) * 0.5f * 255.0f + 0.5f); }

// ---- emitter

PARTICLE_EMITTER::PARTICLE_EMITTER(PARTICLE_SYSTEM* system, PARTICLE_CLASS* particleClass, uint32_t maximum,
                                   bool subparticles)
    : m_Class(particleClass), m_Maximum(maximum), m_IsSubparticleEmitter(subparticles), m_System(system) {}

// Sub-particle emitters are neither listed nor given a handle, so their destruction leaves the
// system's tables alone. A null m_System means the system has already let go of this emitter.
PARTICLE_EMITTER::~PARTICLE_EMITTER() {
    m_Subparticles.reset();
    if (m_System) {
        if (m_Handle) m_System->ReleaseHandle(this);
        if (!m_IsSubparticleEmitter) VectorRemoveSwap(m_System->m_Emitters, this);
    }
}

bool PARTICLE_EMITTER::AddParticle(const pm::Vec3& position, const pm::Vec3& velocity, float scale, float extra1,
                                   float extra2) {
    if (m_Maximum && m_Requests.size() >= m_Maximum) return false;
    m_Requests.push_back({position, velocity, scale, extra1, extra2});
    return true;
}

void PARTICLE_EMITTER::SetClipPlane(const pm::Vec3& normal, const pm::Vec3& point) {
    const pm::Vec3 n = pm::Vec3Normalize(normal);
    m_ClipNormal[0] = EncodeUnit(n.x);
    m_ClipNormal[1] = EncodeUnit(n.y);
    m_ClipNormal[2] = EncodeUnit(n.z);
    // The effect sees the normal as the bytes give it: the distance must match that one.
    m_ClipDistance = -pm::Vec3Dot(DecodeDirection(m_ClipNormal), point);
}

// Unrolls the ring so that the entry at m_Start lands at index 0. When the new ring is shorter
// than m_Live the tail is lost: the oldest particles in an ordinary emitter, the newest in a
// sub-particle one.
void PARTICLE_EMITTER::Resize(uint32_t size) {
    if (size == m_Size) return;
    auto ring = std::make_unique<PARTICLE_INSTANCE[]>(size);
    const uint32_t keep = std::min(m_Live, size);
    if (keep) CopyFromRing(m_Particles.get(), m_Size, m_Start, keep, ring.get());
    m_Particles = std::move(ring);
    m_Size = size;
    m_Live = keep;
    m_Start = 0;
}

// Grows the ring if needed but does not change m_Live; the caller fills the slots and counts them.
// With a maximum of 100 and 90 live, a request for 20 makes the ring 100 long and returns 10.
uint32_t PARTICLE_EMITTER::Reserve(uint32_t n) {
    if (m_Live + n <= m_Size) return n;
    if (m_Maximum && m_Maximum < m_Live + n) {
        Resize(m_Maximum);
        return m_Maximum > m_Live ? m_Maximum - m_Live : 0;
    }
    // Doubling keeps reallocations rare: 60 live plus 10 more in a ring of 64 gives 128, or 100
    // when that is the maximum.
    uint32_t size = NextPowerOfTwo(m_Live + n);
    if (m_Maximum) size = std::min(size, m_Maximum);
    Resize(size);
    return n;
}

// Sub-particles copy the spawn time of the particle they came from, so their age is only
// meaningful against the parent's clock.
void PARTICLE_EMITTER::AgeSubparticles() {
    PARTICLE_EMITTER* sub = m_Subparticles.get();
    if (sub->m_Live) {
        sub->m_Clock = m_Clock;
        const float life = sub->m_Class->MaxLifeTime();
        const uint32_t block = PARTICLE_SYSTEM::kSubparticleBlock;
        // The oldest block lies at m_Start and its particles share one spawn time, so testing the
        // first entry decides for the whole block. The ring length is a multiple of the block,
        // which keeps m_Start on a block boundary.
        while (sub->m_Live && sub->m_Particles[sub->m_Start].spawnTime + life < sub->m_Clock) {
            sub->m_Start = sub->Wrap(sub->m_Start + block);
            sub->m_Live -= std::min(block, sub->m_Live);
        }
    }
    // After the quality is lowered the remaining sub-particles run out first, then the emitter
    // goes; SpawnSubparticles makes a new one if the quality rises again.
    if (sub->m_Live == 0 && g_ParticlesQuality < 1) m_Subparticles.reset();
}

// The newest particle sits at m_Start and the oldest at m_Live - 1 behind it, so ageing only
// shortens the count from the far end. The class's longest life is used for each particle, which
// keeps the ring in spawn order without gaps.
void PARTICLE_EMITTER::Process(float elapsed) {
    if (m_Live) {
        const float life = m_Class->MaxLifeTime();
        while (m_Live && m_Clock > m_Particles[RingIndex(m_Live - 1)].spawnTime + life) --m_Live;
        m_Clock += elapsed;
    } else {
        // With nothing alive no spawn time refers to the clock, so it can restart at 0 and keep
        // its float precision.
        m_Clock = 0.0f;
    }
    if (m_Subparticles) AgeSubparticles();
    if (m_Requests.empty()) return;
    // Requests are served in the order they were added. Those beyond the room that Reserve finds
    // are dropped by the clear below, not carried over to the next step.
    const uint32_t k = Reserve(uint32_t(std::min<size_t>(m_Requests.size(), 0xFFFFFFFFu)));
    for (uint32_t i = 0; i < k; ++i) {
        // Stepping backwards puts the new particle in front of the others. Reserve has already
        // sized the ring, so the slot reference passed on below stays valid throughout the loop.
        m_Start = m_Start == 0 ? m_Size - 1 : m_Start - 1;
        InitParticle(m_Particles[m_Start], m_Requests[i]);
        if (g_ParticlesQuality >= 1) SpawnSubparticles(m_Particles[m_Start]);
        ++m_Live;
    }
    m_Requests.clear();
}

// The number of draws depends on the class: three normally, one when aligned to velocity. Changing
// their number or order changes the particles spawned afterwards from the same seed.
void PARTICLE_EMITTER::DrawRotation(PARTICLE_INSTANCE& p, const PARTICLE_CLASS& c) {
    PARTICLE_RANDOM& random = m_System->GetRandom();
    float rotation = pm::kPi, speed = 0.0f;
    if (!c.m_AlignToVelocity) {
        rotation = c.m_Rotation.value + random.NextUnit() * c.m_Rotation.random;
        speed = c.m_RotationSpeed.value + random.NextUnit() * c.m_RotationSpeed.random;
        // A negative speed cannot be stored in the byte and becomes 0.
        speed = std::clamp(speed, 0.0f, kMaxRotationSpeed);
    }
    // The sign also sets which way the particle spins.
    if (random.NextInt() & 1) rotation = -rotation;
    p.rotation = EncodeRotation(rotation);
    p.rotationSpeed = EncodeRotationSpeed(speed);
}

void PARTICLE_EMITTER::DrawFrameOffset(PARTICLE_INSTANCE& p, const PARTICLE_CLASS& c) {
    p.frameOffset = c.m_RandomFrameOffset > 0
                        ? uint8_t((m_System->GetRandom().NextInt() % 256) % c.m_RandomFrameOffset)
                        : 0;
}

void PARTICLE_EMITTER::InitParticle(PARTICLE_INSTANCE& p, const PARTICLE_SPAWN_REQUEST& request) {
    const PARTICLE_CLASS& c = *m_Class;
    PARTICLE_RANDOM& random = m_System->GetRandom();
    p.position[0] = request.position.x;
    p.position[1] = request.position.y;
    p.position[2] = request.position.z;
    p.spawnTime = m_Clock;
    // Speed is kept as a float next to the byte direction, and EncodeDirection below divides by
    // it, so it must be set first.
    p.speed = pm::Vec3Length(request.velocity);
    p.clipDistance = m_ClipDistance;
    std::memcpy(p.clipNormal, m_ClipNormal, 3);
    EncodeDirection(request.velocity, p.speed, p.direction);
    // The random number itself is stored, not the life in seconds: -1 gives byte 0, 0 gives 128
    // and 1 gives 255.
    p.lifeFactor = EncodeLifeFactor(random.NextUnit());
    p.scale = EncodeScale((c.m_Scale.value + random.NextUnit() * c.m_Scale.random) * request.scale);
    pm::Vec3 wind = c.m_Wind;
    if (wind.x == 0.0f && wind.y == 0.0f && wind.z == 0.0f) {
        // 128 is the byte that DecodeUnit reads as exactly 0; EncodeWind would give 127 and a
        // slight drift.
        p.wind[0] = p.wind[1] = p.wind[2] = 128;
    } else {
        // Turns the wind by a random yaw and pitch of up to the divergence each way and keeps its
        // strength.
        if (c.m_WindDivergence != 0.0f) {
            pm::Vec3 ypd = VectorToYawPitchDistance(wind);
            ypd.x += random.NextUnit() * c.m_WindDivergence;
            ypd.y += random.NextUnit() * c.m_WindDivergence;
            wind = YawPitchDistanceToVector(ypd.x, ypd.y, ypd.z);
        }
        p.wind[0] = EncodeWind(wind.x);
        p.wind[1] = EncodeWind(wind.y);
        p.wind[2] = EncodeWind(wind.z);
    }
    DrawRotation(p, c);
    DrawFrameOffset(p, c);
    p.extra[0] = EncodeOver8(request.extra1);
    p.extra[1] = EncodeOver8(request.extra2);
}

// Called for a particle that has just been packed, since size, scale and velocity are read back
// from its record. The sub-particle class and emitter are made on first need.
void PARTICLE_EMITTER::SpawnSubparticles(const PARTICLE_INSTANCE& p) {
    PARTICLE_CLASS& parent = *m_Class;
    if (parent.m_SubparticleDensity == 0.0f) return;
    if (!m_Subparticles) {
        m_System->LoadSubparticleClass(&parent);
        if (!parent.m_SubparticleClass) return;
        // A script's emitter gets no more sub-particles than a frame can draw;
        // the maximum is a whole number of blocks.
        const uint32_t maximum = m_ForScript ? PARTICLE_SYSTEM::kMaxParticles : 0;
        m_Subparticles.reset(new PARTICLE_EMITTER(m_System, parent.m_SubparticleClass.get(), maximum, true));
        m_Subparticles->Resize(PARTICLE_SYSTEM::kSubparticleRing);
    }
    PARTICLE_EMITTER& sub = *m_Subparticles;
    const float* s = parent.m_Size.values;
    // Mean of the size curve times the decoded scale. A curve of 1, 2, 3 with scale byte 32 gives
    // 2 * 1.004 = 2.008.
    float size = (s[0] + s[1] + s[2]) / 3.0f * (float(p.scale) / 255.0f * 8.0f);
    // Halving the size lowers the count and also narrows the spread and scatter worked out from it
    // in RandomizeSubparticle.
    if (g_ParticlesQuality < 2) size *= 0.5f;
    const uint32_t block = PARTICLE_SYSTEM::kSubparticleBlock;
    // One particle gets 16 to 1024 sub-particles. Density 40 at size 2.008 gives 80.3 / 16, so 5
    // blocks or 80 sub-particles; at half the size it is 2 blocks or 32.
    const uint32_t blocks = std::clamp(uint32_t(parent.m_SubparticleDensity * size / float(block)), 1u, 64u);
    const uint32_t k = sub.Reserve(blocks * block);
    if (k == 0) return;
    const pm::Vec3 velocity = DecodeDirection(p.direction) * p.speed;
    // New entries go behind the live ones, unlike in Process, so that the oldest block stays at
    // m_Start for AgeSubparticles.
    const uint32_t first = sub.Wrap(sub.m_Start + sub.m_Live);
    for (uint32_t i = 0; i < k; ++i) {
        PARTICLE_INSTANCE& q = sub.m_Particles[sub.Wrap(first + i)];
        // The first 16 start as copies of the parent particle; later ones copy a finished entry of
        // that first block, so number 20 starts from number 4. The first block must therefore be
        // complete before the others are made.
        q = i < block ? p : sub.m_Particles[sub.Wrap(first + i % block)];
        RandomizeSubparticle(q, i < block, size, velocity);
    }
    sub.m_Live += k;
}

// Expects q to hold the copy it varies; spawn time, wind and clip plane stay as copied. The first
// block draws its own velocity, life and rotation, while later blocks only vary those of the entry
// they came from.
void PARTICLE_EMITTER::RandomizeSubparticle(PARTICLE_INSTANCE& q, bool firstBlock, float size,
                                            const pm::Vec3& parentVelocity) {
    const PARTICLE_CLASS& parent = *m_Class;
    const PARTICLE_CLASS& s = *parent.m_SubparticleClass;
    PARTICLE_RANDOM& random = m_System->GetRandom();
    const float r1 = random.NextUnit(), r2 = random.NextUnit(), r3 = random.NextUnit();
    const float spread = parent.m_SubparticleOffset + size * 0.1f;
    q.position[0] += spread * r1;
    q.position[1] += spread * r2;
    q.position[2] += spread * r3;
    // Sub-particles near the centre are larger: the factor is 1.5 with no displacement and falls
    // to 0.5 at a corner of the cube.
    const float k = 1.5f - (std::fabs(r1) + std::fabs(r2) + std::fabs(r3)) / 3.0f;
    q.scale = EncodeScale((s.m_Scale.value + random.NextUnit() * s.m_Scale.random) * k);
    DrawFrameOffset(q, s);
    if (firstBlock) {
        const float u = random.NextUnit();
        // The life is worked out here only to fit the scatter to it; the record stores u, as for
        // an ordinary particle.
        const float life = s.m_LifeTime.value + u * s.m_LifeTime.random;
        // A particle without life needs no spread, and dividing by it would give no number at all.
        const float scatter = life > 0.0001f ? (2.0f * parent.m_SubparticleOffset + size) / life * 0.8f : 0.0f;
        pm::Vec3 v = parentVelocity;
        v.x += scatter * random.NextUnit();
        v.y += scatter * random.NextUnit();
        v.z += scatter * random.NextUnit();
        q.speed = pm::Vec3Length(v);
        EncodeDirection(v, q.speed, q.direction);
        q.lifeFactor = EncodeLifeFactor(u);
        DrawRotation(q, s);
        // Shifts the byte by -16 to +15 and keeps it at 1 or more.
        q.extra[1] = uint8_t(std::clamp(int(q.extra[1]) + random.NextInt() % 32 - 16, 1, 255));
    } else {
        // Aligned particles keep the half turn that DrawRotation gave them; the others turn on by
        // up to 63 steps, stopping at 255 instead of wrapping round.
        if (!s.m_AlignToVelocity) q.rotation = uint8_t(std::min(255, int(q.rotation) + random.NextInt() % 64));
        q.speed *= 0.8f + 0.4f * float(random.NextInt()) / 32767.0f;
    }
}

// ---- system

const pm::VertexElement PARTICLE_SYSTEM::kVertexDeclaration[8] = {
    {0, 0, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_TEXCOORD, 0},
    {1, 0, pm::DECLTYPE_FLOAT4, 0, pm::DECLUSAGE_TEXCOORD, 1},
    {1, 16, pm::DECLTYPE_FLOAT2, 0, pm::DECLUSAGE_TEXCOORD, 2},
    {1, 24, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_COLOR, 0},
    {1, 28, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_COLOR, 1},
    // The graphics layer has attribute slots for two colours only: the last
    // two byte groups arrive as texture coordinates, same bytes, same reading.
    {1, 32, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_TEXCOORD, 3},
    {1, 36, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_TEXCOORD, 4},
    pm::kDeclEnd,
};

PARTICLE_SYSTEM::PARTICLE_SYSTEM() = default;

PARTICLE_SYSTEM::~PARTICLE_SYSTEM() {
    // Emitters still alive belong to their creators; they must not reach back.
    for (PARTICLE_EMITTER* e : m_Emitters) e->m_System = nullptr;
    for (PARTICLE_EMITTER* e : m_HandleTable)
        if (e) e->m_System = nullptr;
    OnLostDevice();
    if (m_VertexDeclaration) m_VertexDeclaration->Release();
    if (m_CornerBuffer) m_CornerBuffer->Release();
    if (m_QuadIndexBuffer) m_QuadIndexBuffer->Release();
}

// These objects are in the managed pool and survive a device reset; the instance buffer is not, so
// OnResetDevice makes it. After a failure, what was already made stays in the members for
// OnDestroyDevice or the destructor to release.
int32_t PARTICLE_SYSTEM::OnCreateDevice(pg::Device* device) {
    m_Device = device;
    if (!device) return pg::kInvalidCall;
    pg::Result r = device->CreateVertexDeclaration(kVertexDeclaration, &m_VertexDeclaration);
    if (pg::Failed(r)) return r;
    r = device->CreateVertexBuffer(4 * 4, pg::USAGE_WRITEONLY, pg::POOL_MANAGED, &m_CornerBuffer);
    if (pg::Failed(r)) return r;
    static const uint8_t kCorners[16] = {0, 255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 255, 255, 0, 255, 255};
    void* data = nullptr;
    r = m_CornerBuffer->Lock(0, 0, &data, 0);
    if (pg::Failed(r)) return r;
    std::memcpy(data, kCorners, sizeof(kCorners));
    m_CornerBuffer->Unlock();
    r = device->CreateIndexBuffer(6 * 2, pg::USAGE_WRITEONLY, pg::FMT_INDEX16, pg::POOL_MANAGED, &m_QuadIndexBuffer);
    if (pg::Failed(r)) return r;
    static const uint16_t kIndices[6] = {0, 1, 2, 2, 1, 3};
    r = m_QuadIndexBuffer->Lock(0, 0, &data, 0);
    if (pg::Failed(r)) return r;
    std::memcpy(data, kIndices, sizeof(kIndices));
    m_QuadIndexBuffer->Unlock();
    return pg::kOk;
}

// Does nothing while the instance buffer still exists, so repeated calls are harmless. The buffer
// holds 32768 records of 40 bytes, 1310720 bytes.
int32_t PARTICLE_SYSTEM::OnResetDevice(DEVICE* device, const papp::BackBufferDesc&) {
    if (device) m_Device = device;
    if (!m_Device || m_InstanceBuffer) return pg::kOk;
    return m_Device->CreateVertexBuffer(kMaxParticles * sizeof(PARTICLE_INSTANCE), pg::USAGE_DYNAMIC | pg::USAGE_WRITEONLY,
                                        pg::POOL_DEFAULT, &m_InstanceBuffer);
}

// Objects of the default pool must be released before a Direct3D 9 device can be reset, and a kept
// reference to the depth texture would count as well.
void PARTICLE_SYSTEM::OnLostDevice() {
    if (m_InstanceBuffer) m_InstanceBuffer->Release();
    m_InstanceBuffer = nullptr;
    SetZTexture(nullptr);
}

void PARTICLE_SYSTEM::OnDestroyDevice() {
    // Scripts hold only numbers for these emitters, so the system deletes them itself. Each
    // deletion shortens the table through ReleaseHandle. Plain emitters belong to their creators
    // and are only detached.
    while (!m_HandleTable.empty()) {
        if (PARTICLE_EMITTER* e = m_HandleTable.front()) delete e;  // releases its slot
        else m_HandleTable.erase(m_HandleTable.begin());
    }
    for (PARTICLE_EMITTER* e : m_Emitters) e->m_System = nullptr;
    m_Emitters.clear();
    m_Submitted.clear();
    m_Classes.clear();
    m_MissingClasses.clear();
    if (m_VertexDeclaration) m_VertexDeclaration->Release();
    if (m_CornerBuffer) m_CornerBuffer->Release();
    if (m_QuadIndexBuffer) m_QuadIndexBuffer->Release();
    m_VertexDeclaration = nullptr;
    m_CornerBuffer = nullptr;
    m_QuadIndexBuffer = nullptr;
}

std::unique_ptr<PARTICLE_CLASS> PARTICLE_SYSTEM::LoadClass(const char* name) {
    return name ? LoadParticleClass(name) : nullptr;
}

void PARTICLE_SYSTEM::LoadSubparticleClass(PARTICLE_CLASS* particleClass) {
    if (particleClass) gravik::LoadSubparticleClass(*particleClass, m_EffectName.c_str());
}

// Emitters of one class share the object returned here. It stays at its address while the list
// grows, because the list holds pointers, and lives until OnDestroyDevice.
PARTICLE_CLASS* PARTICLE_SYSTEM::FindOrLoadClass(const char* className) {
    if (!className) return nullptr;
    for (auto it = m_Classes.rbegin(); it != m_Classes.rend(); ++it)
        if ((*it)->m_Name == className) return it->get();
    // A script asking for a missing class every frame must not read and log it every frame.
    if (m_MissingClasses.contains(className)) return nullptr;
    std::unique_ptr<PARTICLE_CLASS> loaded = LoadClass(className);
    if (!loaded) {
        // Once the set is full, further missing names are simply looked up again on each request.
        if (m_MissingClasses.size() < kMaxMissingClasses) m_MissingClasses.insert(className);
        return nullptr;
    }
    loaded->m_Material = std::make_unique<PARTICLE_MATERIAL>(loaded.get(), m_EffectName.c_str());
    m_Classes.push_back(std::move(loaded));
    return m_Classes.back().get();
}

std::vector<PARTICLE_EMITTER*> PARTICLE_SYSTEM::CreateWarmUpEmitters() {
    std::vector<PARTICLE_EMITTER*> made;
    for (const std::string& file : vfs::EnumerateFiles("classes/particles")) {
        const size_t dot = file.rfind(".xml");
        // The extension must end the name: "smoke.xml" gives "smoke", while "smoke.xml.bak" is
        // passed over.
        if (dot == std::string::npos || dot + 4 != file.size()) continue;
        const std::string name = file.substr(0, dot);
        const bool drawn = std::any_of(m_Emitters.begin(), m_Emitters.end(),
                                       [&](const PARTICLE_EMITTER* e) { return e->m_Class && e->m_Class->m_Name == name; });
        if (drawn) continue;
        PARTICLE_EMITTER* emitter = CreateParticles(name.c_str(), 1);
        if (!emitter) continue;
        // SubmittedCount forces a particle only for an emitter that has a ring; this gives it one
        // zeroed entry.
        emitter->Resize(1);
        made.push_back(emitter);
    }
    return made;
}

PARTICLE_EMITTER* PARTICLE_SYSTEM::CreateParticles(const char* className, uint32_t maximum) {
    PARTICLE_CLASS* c = FindOrLoadClass(className);
    if (!c) return nullptr;
    auto* emitter = new PARTICLE_EMITTER(this, c, maximum, false);
    m_Emitters.push_back(emitter);
    return emitter;
}

// A handle is m_HandleBase + slot + 1, which leaves 0 free for none. With base 5, handle 7 is slot
// 1, and handle 5 belongs to a slot already trimmed away.
PARTICLE_EMITTER* PARTICLE_SYSTEM::GetHandleEmitter(uint32_t handle) const {
    if (handle == 0 || handle - 1 < m_HandleBase) return nullptr;
    const uint32_t slot = handle - 1 - m_HandleBase;
    return slot < m_HandleTable.size() ? m_HandleTable[slot] : nullptr;
}

// The list is searched before m_Handle is read, so a pointer to a deleted emitter is compared but
// not followed.
bool PARTICLE_SYSTEM::IsPlainEmitter(const PARTICLE_EMITTER* emitter) const {
    return emitter && VectorContains(m_Emitters, emitter) && emitter->m_Handle == 0;
}

// The sum has 64 bits because a few 32-bit maxima could overflow it. An emitter without a maximum
// adds 0.
void PARTICLE_SYSTEM::CountScriptEmitters(const void* owner, uint32_t& emitters, uint64_t& maxima) const {
    emitters = 0;
    maxima = 0;
    for (const PARTICLE_EMITTER* e : m_Emitters) {
        if (!e->m_ForScript || e->m_ScriptOwner != owner) continue;
        ++emitters;
        maxima += e->m_Maximum;
    }
}

// A new emitter must receive a particle before the next Process, which deletes handle emitters
// that have none alive. An old emitter of another class or maximum is left to run out.
uint32_t PARTICLE_SYSTEM::CreateParticlesHandle(const char* className, uint32_t maximum, uint32_t handle) {
    if (PARTICLE_EMITTER* e = GetHandleEmitter(handle))
        if (className && e->m_Class->m_Name == className && e->m_Maximum == maximum) return handle;
    PARTICLE_EMITTER* emitter = CreateParticles(className, maximum);
    if (!emitter) return 0;
    m_HandleTable.push_back(emitter);
    emitter->m_Handle = m_HandleBase + uint32_t(m_HandleTable.size());
    if (maximum) emitter->Resize(std::min(maximum, kHandleRingLimit));
    return emitter->m_Handle;
}

// Only empty slots at the front are removed, and the base moves with them, so other handles keep
// their meaning. With handles 1 to 3, releasing 2 leaves a gap; releasing 1 then trims both, and
// handle 3 is slot 0 at base 2.
void PARTICLE_SYSTEM::ReleaseHandle(PARTICLE_EMITTER* emitter) {
    const uint32_t handle = emitter->m_Handle;
    emitter->m_Handle = 0;
    if (GetHandleEmitter(handle) == emitter) m_HandleTable[handle - 1 - m_HandleBase] = nullptr;
    while (!m_HandleTable.empty() && !m_HandleTable.front()) {
        m_HandleTable.erase(m_HandleTable.begin());
        ++m_HandleBase;  // wraps after 4294967295, as the handles do
    }
}

void PARTICLE_SYSTEM::Process(float elapsed) {
    size_t i = 0;
    while (i < m_Emitters.size()) {
        PARTICLE_EMITTER* e = m_Emitters[i];
        e->Process(elapsed);
        if (e->m_Handle && e->m_Live == 0) {
            delete e;  // the last emitter takes its place in the list
            continue;
        }
        ++i;
    }
}

// Rings keep their length. Handle emitters are left empty, so the next Process deletes them unless
// new requests arrive first.
void PARTICLE_SYSTEM::ClearAllParticles() {
    for (PARTICLE_EMITTER* e : m_Emitters) {
        e->m_Live = 0;
        e->m_Start = 0;
        e->m_Clock = 0.0f;
        e->m_Requests.clear();
        e->m_Subparticles.reset();
    }
}

void PARTICLE_SYSTEM::SetZTexture(pg::Texture* texture) {
    // The new reference is taken before the old one is dropped, so setting the same texture again
    // cannot free it.
    if (texture) texture->AddRef();
    if (m_ZTexture) m_ZTexture->Release();
    m_ZTexture = texture;
}

const PARTICLE_EMITTER* PARTICLE_SYSTEM::GetSubmittedEmitter(uint32_t index) const {
    return index < m_Submitted.size() ? m_Submitted[index] : nullptr;
}

uint32_t PARTICLE_SYSTEM::SubmittedCount(const RENDER_QUEUE* queue, const PARTICLE_EMITTER* emitter) {
    // Behind the intro every emitter's class is drawn, with one particle at least.
    return queue->m_WarmUp && emitter->m_Size > 0 ? std::max(emitter->m_Live, 1u) : emitter->m_Live;
}

// total counts the records already written in this frame; it gives both the place of the copy and
// the room left. An emitter that no longer fits entirely is cut, and later ones get nothing.
void PARTICLE_SYSTEM::SubmitEmitter(RENDER_QUEUE* queue, PARTICLE_EMITTER* emitter, uint8_t* buffer, uint32_t& total) {
    const uint32_t count = std::min(SubmittedCount(queue, emitter), kMaxParticles - total);
    if (count == 0) return;
    const PARTICLE_CLASS& c = *emitter->m_Class;
    // The user value is the index the emitter is about to get in m_Submitted, so the push must
    // follow directly; GetSubmittedEmitter turns it back into the emitter.
    RENDER_ITEM* item = queue->AddItem(c.m_AlphaKill ? RENDER_PASS_ZFILL | RENDER_PASS_OPAQUE : RENDER_PASS_TRANSPARENT,
                                       uint32_t(m_Submitted.size()), 0);
    m_Submitted.push_back(emitter);
    // Particles are lit by the sun and the sky only: no point-light variants.
    item->lightMask = 0;
    queue->SetItemGeometry(item, m_VertexDeclaration, m_QuadIndexBuffer, m_CornerBuffer, 4, 0, 4, 0, 2);
    item->instanceBuffer = m_InstanceBuffer;
    // The offset is in bytes: after 100 records it is 4000.
    queue->AddInstanceBatch(item, sizeof(PARTICLE_INSTANCE), count, total * uint32_t(sizeof(PARTICLE_INSTANCE)));
    // Alpha kill takes precedence over underwater. The class's priority shifts the item within
    // reach of its base layer: a normal class with priority 3 lands on 13.
    const int8_t layer = c.m_AlphaKill ? kAlphaKillLayer : (c.m_Underwater ? kUnderwaterLayer : kNormalLayer);
    item->layer = int8_t(layer + c.m_SortingPriority);
    c.m_Material->UpdateQualityFlags();
    queue->SetItemMaterial(item, c.m_Material.get(), 0);
    // From start onwards: the newest first, so a cut drops the oldest; in a
    // sub-particle ring the oldest come first.
    CopyFromRing(emitter->m_Particles.get(), emitter->m_Size, emitter->m_Start, count,
                 reinterpret_cast<PARTICLE_INSTANCE*>(buffer) + total);
    total += count;
}

uint32_t PARTICLE_SYSTEM::FillRenderQueue(RENDER_QUEUE* queue) {
    m_Submitted.clear();
    if (!queue || !m_InstanceBuffer || !m_VertexDeclaration) return 0;
    // Only the part the frame fills is sent: the count is known before the copy.
    uint32_t expected = 0;
    // This count must follow the same conditions as the submitting loop below, or the copies would
    // run past the locked range. Stopping at the maximum also keeps the sum from growing without
    // bound.
    for (const PARTICLE_EMITTER* e : m_Emitters) {
        expected += SubmittedCount(queue, e);
        if (e->m_Subparticles && g_ParticlesQuality > 0) expected += SubmittedCount(queue, e->m_Subparticles.get());
        if (expected >= kMaxParticles) break;
    }
    expected = std::min(expected, kMaxParticles);
    if (expected == 0) return 0;
    void* data = nullptr;
    // Discarding gives fresh memory, so the CPU does not wait for the GPU to finish reading the
    // previous frame's particles.
    if (pg::Failed(m_InstanceBuffer->Lock(0, expected * uint32_t(sizeof(PARTICLE_INSTANCE)), &data, pg::LOCK_DISCARD)) ||
        !data)
        return 0;
    uint32_t total = 0;
    auto* bytes = static_cast<uint8_t*>(data);
    for (PARTICLE_EMITTER* e : m_Emitters) {
        SubmitEmitter(queue, e, bytes, total);
        if (e->m_Subparticles && g_ParticlesQuality > 0) SubmitEmitter(queue, e->m_Subparticles.get(), bytes, total);
    }
    m_InstanceBuffer->Unlock();
    return total;
}

}  // namespace gravik
