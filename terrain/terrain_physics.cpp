#include "terrain/terrain_physics.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "engine/log.h"
#include "mud/mudpool.h"
#include "physics/physics_world.h"
#include "terrain/plant_actors.h"
#include "terrain/qmg_file.h"
#include "terrain/terrain_block.h"
#include "vehicles/vehicle_wheel.h"

namespace gravik {

namespace {

// Bit 1 of a wheel's contact flags: its terrain contacts are ignored this frame.
constexpr uint16_t kTerrainContactsIgnored = 0x2;

using Hold = std::lock_guard<std::recursive_mutex>;

std::vector<GRASS_REMOVAL_REQUEST>& GrassRemovals() {
    static std::vector<GRASS_REMOVAL_REQUEST> list;
    return list;
}

// A rim running up to this share of the ground speed ahead of or behind it
// is a tyre rolling under drag (mud holding the hub back), not a skid.
constexpr float kRollingSlip = 0.1f;

constexpr float kGravity = 9.81f;  // m/s2

// How hard a wheel presses this frame: its landing or its skid, whichever is
// more. Heavy wheels land harder; a slipping rim presses by how far it runs
// ahead of or behind the ground. `grip` is the friction the ground under it
// holds at the least, dug as deep as it goes.
float WheelRutAmount(const VEHICLE_WHEEL& wheel, const pk::RigidBody& body, float separatingVelocity, float grip) {
    if (!wheel.m_Body || !wheel.m_ConstraintData || !wheel.m_ParentBody) return 0;
    float spin = 0;
    const pm::Vec3 axle = VEHICLE_WHEEL::GetAxle(&wheel, &spin);
    // The ground meets this step's drive only in the solve that follows, and
    // by its grip on the wheel's load takes off at most so much spin in a
    // step: up to that, the spin the drive put on is no skid yet, and a truck
    // pulling hard in low range rolls through the mud without digging in.
    // Past it the wheel spins whatever the ground does: floored in soft mud,
    // which grips little once dug, a truck digs in and flings it.
    const float inertia = pm::Vec3Dot(axle, pm::Vec3TransformNormal(axle, wheel.m_Body->GetInertiaWorld()));
    const float held = inertia > 0 ? std::max(0.0f, grip) * wheel.m_Load * kGravity * wheel.m_Radius *
                                         PHYSICS_WORLD::kStep / inertia
                                   : 0.0f;
    spin -= std::clamp(wheel.m_DriveKick, -held, held);
    // Speed along the wheel's own rolling direction, so a steered wheel
    // rolling cleanly does not count as skidding.
    const float speed = pm::Vec3Dot(wheel.m_Body->GetLinearVelocity(), VEHICLE_WHEEL::GetDirection(&wheel));
    // A wheel rolling through mud presses by its load (SinkAt), not by a skid.
    const float skid = 0.4f * std::max(0.0f, std::fabs(wheel.m_Radius * spin - speed) - kRollingSlip * std::fabs(speed));
    const float massFactor = std::clamp(std::sqrt(body.GetMass() / 600.0f), 0.25f, 1.0f);
    const float impact = 0.2f * std::fabs(separatingVelocity) * massFactor;
    return impact >= skid ? impact : skid;
}

// How far (m) a wheel presses the softest mud: by its load over its
// footprint, which a wider and taller tyre spreads. The scout's 0.5 t a
// wheel sinks 6 cm, the hauler's 1.3 t 8 cm; much deeper, the drag of the
// sunk tyres stops a truck rolling through the mud hole at road speed.
constexpr float kMudSinkPerLoad = 0.06f / (500.0f / (0.3f * 0.9f));
float WheelSinkDepth(const VEHICLE_WHEEL& wheel) {
    const float footprint = wheel.m_Width * 2 * wheel.m_Radius;
    return footprint > 0 ? kMudSinkPerLoad * wheel.m_Load / footprint : 0.0f;
}

// Softness of ground of the given blue: 0 up to 51, 1 from 171.
float Softness(uint8_t blue) {
    const float s = std::clamp((blue / 255.0f - 0.2f) / 0.6f, 0.0f, 1.0f);
    return std::pow(s, 1.6f);
}

// trunc(v), held where the int cannot overflow; what is cut off is far past
// every limit the yield is clamped to.
int Trunc(float v) { return int(std::clamp(v, -1.0e6f, 1.0e6f)); }

void Spat(const TERRAIN_BLOCK& block, uint32_t key, int column, int row, const pm::Vec3& at) {
    const QMG_FILE* qmg = block.owner;
    if (qmg && qmg->spatCallback) qmg->spatCallback(key, column, row, at.x, at.z, qmg->spatUser);
}

// Mud spreads only on ground soft enough to give way, without mud, to the
// hardest press a contact counts (amount 1): never on a hard road.
bool MudCanSpread(uint8_t blue) {
    const float hardness = 1.0f - Softness(blue);
    return 255 - Trunc(hardness * 1.2f * 255.0f) > Trunc(hardness * 0.2f * 255.0f);
}

// The rut byte of a depth in metres.
int RutByte(float depth) { return Trunc(std::clamp(depth / RUT_FULL_DEPTH, 0.0f, 1.0f) * 255.0f); }

const uint8_t* Texel(const TERRAIN_BLOCK& block, int column, int row) {
    return block.blockMap.data() + CHUNK_TEXTURE::TexelOffset(column, row, BLOCK_SAMPLES);
}

// Where mud has spread over soft ground, the deeper it is dug the less it
// grips: a wheel in soft mud as deep as this grips the ground at a third of
// what firm ground gives. Soft ground without mud grips as firm ground, or a
// truck leaving the road at speed would slew on the ruts its own front wheels
// cut in a soft verge.
constexpr float kDeepMud = 0.3f;
constexpr float kDeepMudGripLoss = 0.68f;

// The ground's own friction at a sample: its grass and dirt types by the
// blend of the two, less what its mud takes off by its softness and its rut.
float SampleGrip(const TERRAIN_BLOCK& block, const TERRAIN_MATERIAL_PAIR* pair, const uint8_t* ruts, int stride,
                 int column, int row) {
    const uint8_t* t = Texel(block, column, row);
    const float dirt = t[1] / 255.0f;
    const float own = pair ? pair->grass.friction * (1 - dirt) + pair->dirt.friction * dirt : GROUND_FRICTION;
    const float rut = ruts ? ruts[column + row * stride] / 255.0f * RUT_FULL_DEPTH : 0.0f;
    const float deep = std::clamp(rut / kDeepMud, 0.0f, 1.0f);
    const bool mud = t[3] != 0;
    return mud ? own * (1 - kDeepMudGripLoss * Softness(t[0]) * deep) : own;
}

// The share of its grip the ground at a point keeps dug as deep as it goes:
// soft mud a third, ground without mud all of it.
float DugGripShare(const TERRAIN_BLOCK& block, float x, float z) {
    const pm::Vec2 uv = block.GetTexCoords(x, z);
    const CELL_AND_FRACTION c = GetCellAndFraction(uv.x, uv.y);
    const uint8_t* t = Texel(block, c.cellX, c.cellZ);
    return t[3] != 0 ? 1 - kDeepMudGripLoss * Softness(t[0]) : 1.0f;
}

}  // namespace

pos::CriticalSection& GetTerrainDeformLock() {
    static pos::CriticalSection lock;
    return lock;
}

void QueueGrassRemoval(float x, float z, uint32_t key) {
    Hold hold(GetTerrainDeformLock().mutex);
    GrassRemovals().push_back({key, x, z});
}

void TakeGrassRemovals(std::vector<GRASS_REMOVAL_REQUEST>& out) {
    out.clear();
    Hold hold(GetTerrainDeformLock().mutex);
    out.swap(GrassRemovals());
}

void* GetBodyOwnerRecord(const pk::RigidBody* body) {
    if (!body || !body->HasProperty(PROPERTY_OWNER_RECORD)) return nullptr;
    return reinterpret_cast<void*>(uintptr_t(body->GetProperty(PROPERTY_OWNER_RECORD)));
}

// --- the heightfield -------------------------------------------------------------------------

gravikHeightFieldShape::gravikHeightFieldShape(TERRAIN_BLOCK* block_) : block(block_) {
    scale = {block->Size() / 24.0f, 1.0f, block->subBlocks.sizeXZ[1] / 24.0f};
    // The block's range, widened by any sample a damaged file puts outside it.
    float lo = block->minY, hi = block->maxY;
    for (float h : block->heights) {
        lo = std::fmin(lo, h);
        hi = std::fmax(hi, h);
    }
    minHeight = lo - HEIGHTFIELD_SINK - RUT_FULL_DEPTH;
    maxHeight = hi;
}

float gravikHeightFieldShape::GetHeight(int x, int z) const {
    const TERRAIN_BLOCK* b = block;
    if (!b) return minHeight;
    float h = b->Sample(x, z) - HEIGHTFIELD_SINK;
    int stride = 0;
    if (const uint8_t* ruts = b->RutBytes(&stride)) h -= ruts[x + z * stride] / 255.0f * RUT_FULL_DEPTH;
    return h;
}

pk::Shape* gravikHeightFieldShape::Create(TERRAIN_BLOCK* block) {
    if (!(block->Size() > 0) || !(block->subBlocks.sizeXZ[1] > 0)) return nullptr;
    auto sampler = std::make_unique<gravikHeightFieldShape>(block);
    const pm::Vec3 scale = sampler->scale;
    const float lo = sampler->minHeight, hi = sampler->maxHeight;
    return pk::CreateHeightfieldShape(BLOCK_SAMPLES, BLOCK_SAMPLES, scale, std::move(sampler), lo, hi);
}

// --- the block's body ------------------------------------------------------------------------

bool TERRAIN_BLOCK::CreatePhysics() {
    if (body) return true;
    const uint32_t key = GridKey();
    PHYSICS_WORLD* physicsWorld = PHYSICS_WORLD::GetInstance();
    pk::World* world = physicsWorld ? physicsWorld->GetWorld() : nullptr;
    if (!world) {
        Log("Terrain| Cant create physics of block (%d, %d): no physics world", int(BlockKeyX(key)),
            int(BlockKeyZ(key)));
        return false;
    }
    pk::Ref<pk::Shape> shape(gravikHeightFieldShape::Create(this));
    if (!shape) {
        Log("Terrain| Cant create heightfield of block (%d, %d)", int(BlockKeyX(key)), int(BlockKeyZ(key)));
        return false;
    }
    pk::RigidBodyInfo info;
    info.shape = shape;
    info.motion = pk::MotionType::Fixed;
    info.transform.translation = {MinX(), 0, MinZ()};
    info.friction = GROUND_FRICTION;
    info.rollingFrictionMultiplier = GROUND_ROLLING_FRICTION;
    info.collisionFilterInfo = LAYER_TERRAIN;
    body = new pk::RigidBody(info);
    body->AddProperty(PROPERTY_HEIGHTFIELD_BLOCK, reinterpret_cast<uint64_t>(owner));
    bodyListener = new gravikHeightFieldListener(this, body);
    world->AddEntity(body);
    // Trucks coming near its plants turn them into actors.
    if (owner) AddBlockPlantActivators(*owner, *this);
    return true;
}

void TERRAIN_BLOCK::DestroyPhysics() {
    // The terrain takes the block's plants out of their actor tables first
    // (RemoveBlockPlantActors), knowing whether they rejoin their collections.
    if (!body) return;
    if (pk::World* world = body->GetWorld()) world->RemoveEntity(body);
    {
        // Whoever still holds the body reads nothing of this block again.
        Hold hold(GetTerrainDeformLock().mutex);
        if (auto* sampler = static_cast<gravikHeightFieldShape*>(pk::GetHeightSampler(body->GetShape())))
            sampler->block = nullptr;
        if (bodyListener) bodyListener->block = nullptr;
    }
    bodyListener = nullptr;  // released by the body's deletion
    body->RemoveReference();
    body = nullptr;
}

// --- ruts ----------------------------------------------------------------------------------

bool TERRAIN_BLOCK::DeformAt(const pm::Vec3& p, float amount, float maxRut) {
    const uint32_t key = GridKey();
    const pm::Vec2 uv = GetTexCoords(p.x, p.z);
    const int c = std::clamp(int(uv.x * BLOCK_SAMPLES), 0, BLOCK_SAMPLES - 1);
    const int r = std::clamp(int(uv.y * BLOCK_SAMPLES), 0, BLOCK_SAMPLES - 1);
    const uint8_t* t = Texel(*this, c, r);
    const float hardness = 1.0f - Softness(t[0]);
    const bool muddy = t[3] != 0;

    // The yield on a 0..255 scale: mud yields to what presses it, other
    // ground only to what is more than its hardness.
    int yield = muddy ? Trunc(std::clamp(amount, 0.0f, 1.0f) * 255.0f)
                      : std::clamp(Trunc(amount * 255.0f) - Trunc(hardness * 1.2f * 255.0f), 0, 255);
    if (owner && nMaterial < owner->materials.size()) {
        const TERRAIN_MATERIAL_PAIR& pair = owner->materials[nMaterial];
        if (!pair.grass.IsExtrudable) yield -= 2 * (255 - t[1]);
        if (!pair.dirt.IsExtrudable) yield -= 2 * t[1];
    }
    if (owner && nOverlay != NO_OVERLAY && nOverlay < owner->overlays.size() &&
        !owner->overlays[nOverlay].type.IsExtrudable) {
        const int mx = std::clamp(int(uv.x * OVERLAY_MAP_SIZE), 0, OVERLAY_MAP_SIZE - 1);
        const int mz = std::clamp(int(uv.y * OVERLAY_MAP_SIZE), 0, OVERLAY_MAP_SIZE - 1);
        yield -= 2 * overlayMask[size_t(mx + mz * OVERLAY_MAP_SIZE)];
    }
    if (yield <= Trunc(hardness * 0.2f * 255.0f)) return false;

    // Mud follows what digs: every yield on soft ground spreads it there.
    if (MudCanSpread(t[0])) Spat(*this, key, c, r, p);
    if (!RutBytes()) return true;  // the mud pool makes the bytes; later contacts write them

    // The amount shared between the sample and its nearest neighbours.
    const float fx = uv.x * BLOCK_SAMPLES - float(c) - 0.5f, fz = uv.y * BLOCK_SAMPLES - float(r) - 0.5f;
    float wx = 1 - std::fabs(fx), wz = 1 - std::fabs(fz);
    int ox = fx > 0.01f ? 1 : fx < -0.01f ? -1 : 0;
    int oz = fz > 0.01f ? 1 : fz < -0.01f ? -1 : 0;
    if (c + ox < 0 || c + ox >= BLOCK_SAMPLES) {
        ox = 0;
        wx = 1;
    }
    if (r + oz < 0 || r + oz >= BLOCK_SAMPLES) {
        oz = 0;
        wz = 1;
    }
    if (DeformCell(key, c, r, wx * wz * amount, maxRut, &p)) QueueGrassRemoval(p.x, p.z, key);
    if (ox) DeformCell(key, c + ox, r, (1 - wx) * wz * amount, maxRut, &p);
    if (oz) {
        DeformCell(key, c, r + oz, wx * (1 - wz) * amount, maxRut, &p);
        if (ox) DeformCell(key, c + ox, r + oz, (1 - wx) * (1 - wz) * amount, maxRut, &p);
    }
    return true;
}

bool TERRAIN_BLOCK::DeformCell(uint32_t key, int column, int row, float amount, float maxRut, const pm::Vec3* at) {
    int stride = 0;
    uint8_t* ruts = RutBytes(&stride);
    if (!ruts || column < 0 || row < 0 || column >= BLOCK_SAMPLES || row >= BLOCK_SAMPLES) return false;
    const uint8_t* t = Texel(*this, column, row);
    const int blue = t[0];
    const int limit = std::min(std::max(blue, 16), RutByte(maxRut));
    uint8_t& rut = ruts[column + row * stride];
    // Softer ground gives more, a deeper rut less.
    const float k = blue / 255.0f * 8.0f + 1.0f;
    int grow = std::max(0, Trunc((1.0f - rut / 255.0f) * k * amount));
    if (rut + grow > limit) grow = limit - rut;
    if (grow < 1) return false;
    // Past 0.19 m the grass over the rut goes: not once, where the wheel
    // happened to be as the byte passed 24, but wherever the wheel deepens
    // it further, or the tufts about the rest of the dip hang over it.
    const bool deep = rut + grow >= 24;
    rut = uint8_t(rut + grow);
    // A sample first dug gets its mud where the digging was.
    if (t[3] == 0 && MudCanSpread(t[0])) {
        const float step = Size() / 24.0f;
        Spat(*this, key, column, row,
             at ? *at : pm::Vec3{MinX() + float(column) * step, 0, MinZ() + float(row) * subBlocks.sizeXZ[1] / 24.0f});
    }
    return deep;
}

bool TERRAIN_BLOCK::SinkAt(const pm::Vec3& p, float depth) {
    int stride = 0;
    uint8_t* ruts = RutBytes(&stride);
    if (!ruts || !(depth > 0)) return false;
    const uint32_t key = GridKey();
    const pm::Vec2 uv = GetTexCoords(p.x, p.z);
    const float sx = uv.x * float(BLOCK_SAMPLES - 1), sz = uv.y * float(BLOCK_SAMPLES - 1);
    const int c0 = std::clamp(int(std::floor(sx)), 0, BLOCK_SAMPLES - 2);
    const int r0 = std::clamp(int(std::floor(sz)), 0, BLOCK_SAMPLES - 2);
    const float fx = std::clamp(sx - float(c0), 0.0f, 1.0f), fz = std::clamp(sz - float(r0), 0.0f, 1.0f);
    bool sank = false, deep = false;
    for (int i = 0; i < 4; ++i) {
        const int c = c0 + (i & 1), r = r0 + (i >> 1);
        const uint8_t* t = Texel(*this, c, r);
        if (t[3] == 0) continue;
        const float near = ((i & 1) ? fx : 1 - fx) * ((i >> 1) ? fz : 1 - fz);
        const int target = std::min(RutByte(depth * Softness(t[0]) * near), std::max(int(t[0]), 16));
        uint8_t& rut = ruts[c + r * stride];
        if (rut >= target) continue;
        rut = uint8_t(target);
        sank = true;
        // As deep as a dug rut, the grass over it goes as it does there.
        deep = deep || target >= 24;
    }
    if (deep) QueueGrassRemoval(p.x, p.z, key);
    return sank;
}

// --- grip ------------------------------------------------------------------------------------

float TERRAIN_BLOCK::GetGroundFriction(float x, float z) const {
    const TERRAIN_MATERIAL_PAIR* pair =
        owner && nMaterial < owner->materials.size() ? &owner->materials[nMaterial] : nullptr;
    int stride = 0;
    const uint8_t* ruts = RutBytes(&stride);
    const pm::Vec2 uv = GetTexCoords(x, z);
    const CELL_AND_FRACTION c = GetCellAndFraction(uv.x, uv.y);
    auto at = [&](int dx, int dz) { return SampleGrip(*this, pair, ruts, stride, c.cellX + dx, c.cellZ + dz); };
    float grip = (at(0, 0) * (1 - c.fx) + at(1, 0) * c.fx) * (1 - c.fz) + (at(0, 1) * (1 - c.fx) + at(1, 1) * c.fx) * c.fz;
    // A road painted on the block grips as its type does, where its mask lies.
    if (owner && nOverlay != NO_OVERLAY && nOverlay < owner->overlays.size())
        grip += (owner->overlays[nOverlay].type.friction - grip) * GetRoadWeight(x, z);
    return std::max(0.0f, grip);
}

float TERRAIN_BLOCK::GetRoadWeight(float x, float z) const {
    if (nOverlay == NO_OVERLAY) return 0.0f;
    const pm::Vec2 uv = GetTexCoords(x, z);
    const int mx = std::clamp(int(uv.x * OVERLAY_MAP_SIZE), 0, OVERLAY_MAP_SIZE - 1);
    const int mz = std::clamp(int(uv.y * OVERLAY_MAP_SIZE), 0, OVERLAY_MAP_SIZE - 1);
    return overlayMask[size_t(mx + mz * OVERLAY_MAP_SIZE)] / 255.0f;
}

// --- the listener ----------------------------------------------------------------------------

gravikHeightFieldListener::gravikHeightFieldListener(TERRAIN_BLOCK* block_, pk::RigidBody* body) : block(block_) {
    body->AddContactListener(this);
    body->AddEntityListener(this);
}

void gravikHeightFieldListener::ContactPointCallback(pk::ContactPointEvent& event) {
    // Every point, every step, before the solve: only then can a point be disabled.
    if (event.afterSolve) return;
    Hold hold(GetTerrainDeformLock().mutex);
    TERRAIN_BLOCK* b = block;
    if (!b) return;
    pk::RigidBody* other = event.bodies[event.source == 0 ? 1 : 0];
    if (!other) return;
    // Whatever touches the ground grips it as the ground is where it touches.
    event.SetSurfaceFriction(b->GetGroundFriction(event.position.x, event.position.z));
    // River water carries what is in it: it digs nothing.
    if (other->GetProperty(PROPERTY_SUBSTANCE_MASK, 0) & 1) return;

    if (auto* wheel = static_cast<VEHICLE_WHEEL*>(GetBodyOwnerRecord(other))) {
        // One rut per wheel and frame, even when it touches two blocks whose
        // contacts run on different threads.
        std::atomic_ref<uint16_t> flags(wheel->m_ContactFlags);
        const uint16_t before = flags.fetch_or(VEHICLE_WHEEL::CONTACT_TERRAIN_HANDLED);
        if (!(before & VEHICLE_WHEEL::CONTACT_TERRAIN_HANDLED)) {
            const float amount = WheelRutAmount(*wheel, *other, event.separatingVelocity,
                                                event.friction * DugGripShare(*b, event.position.x, event.position.z));
            // A wheel digs as far as its radius, spinning on the spot or
            // slipping on: deeper, the truck rests on its belly.
            if (amount > 0.0001f) b->DeformAt(event.position, amount, wheel->m_Radius);
            // Rolling or standing, a wheel presses soft mud down by its load
            // and must climb out of its own rut as it goes; this adds nothing
            // to what a spinning wheel digs.
            b->SinkAt(event.position, WheelSinkDepth(*wheel));
        }
        if (flags.load() & kTerrainContactsIgnored) event.DisableContact();
        return;
    }
    // A heavy truck body sinks into ground that yields under it. The point
    // lets it through only where the ground gave way further than the body
    // had pressed in: ground that yields without sinking (a rut at its
    // deepest) still holds it, or it would fall out of the level.
    if (pk::GroupFilter::GetLayer(other->GetCollisionFilterInfo()) == int(LAYER_TRUCK)) {
        const float energy = std::fabs(event.separatingVelocity) * other->GetMass();
        if (energy <= 0.0001f) return;
        const pm::Vec3& p = event.position;
        float rutBefore = 0, rutAfter = 0;
        b->GetHeight(p.x, p.z, &rutBefore);
        if (!b->DeformAt(p, energy * 0.001f)) return;
        b->GetHeight(p.x, p.z, &rutAfter);
        if (rutAfter - rutBefore > -event.distance) event.DisableContact();
    }
}

void gravikHeightFieldListener::EntityDeletedCallback(pk::RigidBody* body) {
    body->RemoveContactListener(this);
    body->RemoveEntityListener(this);
    RemoveReference();
}

}  // namespace gravik
