// The ground probe under a wheel: one ray down through the wheel body, and
// what the ground it hits says about tracks, dust and debris - an overlay
// body's surface record, or the terrain block's map under a heightfield.
#include <algorithm>
#include <cmath>

#include "engine/mathutil.h"
#include "physics/physics_world.h"
#include "platform/physics/physics.h"
#include "terrain/level_types.h"
#include "terrain/qmg_file.h"
#include "terrain/terrain_block.h"
#include "vehicles/truck_wheel_model.h"

namespace gravik {

namespace {

constexpr float kRayAbove = 1;  // metres above the wheel centre
constexpr float kRayBelow = 3;  // metres below it
// The heightfield lies this far under the drawn ground, and the tyre allowance on top.
constexpr float kGroundAllowance = 0.05f;

const char* DebrisName(const TERRAIN_MATERIAL_TYPE& type) {
    return type.ParticlesDebris.empty() ? nullptr : type.ParticlesDebris.c_str();
}

float Dust(const TERRAIN_MATERIAL_TYPE& type) { return type.GenerateDust ? 1.0f : 0.0f; }

int Cell(float t, int count) { return std::clamp(int(std::floor(t * float(count))), 0, count - 1); }

// Tracks, dust and debris from the block map (and overlay) under the point.
void ReadBlockGround(QMG_FILE& level, const pm::Vec3& at, WHEEL_GROUND_PROBE* probe) {
    const float point[2] = {at.x, at.z};
    const LOCKED_BLOCK lock = level.blocks.LockBlockAt(point);
    const TERRAIN_BLOCK* block = lock.grid ? lock.Block() : nullptr;
    if (block) {
        const pm::Vec2 uv = block->GetTexCoords(at.x, at.z);
        const size_t sample = size_t(Cell(uv.x, BLOCK_SAMPLES) + Cell(uv.y, BLOCK_SAMPLES) * BLOCK_SAMPLES) * 4;
        const float hardness = block->blockMap[sample] / 255.0f;
        const float second = block->blockMap[sample + 1] / 255.0f;
        // Soft ground (first byte at 0.2 or less) takes full tracks, hard (0.4 or more) none.
        probe->m_TrackIntensity = 1 - Saturate((hardness - 0.2f) / 0.2f);
        if (block->nMaterial < level.materials.size()) {
            const TERRAIN_MATERIAL_PAIR& pair = level.materials[block->nMaterial];
            probe->m_DustCoef = (1 - second) * Dust(pair.grass) + second * Dust(pair.dirt);
            const char* debris = block->blockMap[sample + 1] >= 128 ? DebrisName(pair.dirt) : nullptr;
            probe->m_DebrisType = debris ? debris : DebrisName(pair.grass);
        }
        if (block->nOverlay != NO_OVERLAY && block->nOverlay < level.overlays.size()) {
            const TERRAIN_MATERIAL_TYPE& type = level.overlays[block->nOverlay].type;
            const uint8_t weight =
                block->overlayMask[size_t(Cell(uv.x, OVERLAY_MAP_SIZE) + Cell(uv.y, OVERLAY_MAP_SIZE) * OVERLAY_MAP_SIZE)];
            if (weight >= 128 && DebrisName(type)) probe->m_DebrisType = DebrisName(type);
            const float o = weight / 255.0f;
            probe->m_DustCoef = (1 - o) * probe->m_DustCoef + o * Dust(type);
        }
    }
    level.blocks.UnlockBlock(lock);
}

}  // namespace

WHEEL_GROUND_PROBE RaycastGround(const pk::RigidBody* wheelBody, float radius) {
    WHEEL_GROUND_PROBE probe;
    const PHYSICS_WORLD* physicsWorld = PHYSICS_WORLD::GetInstance();
    if (!physicsWorld || !wheelBody) return probe;
    const pm::Vec3 c = wheelBody->GetPosition();
    PHYSICS_RAY_HIT hit;
    physicsWorld->CastRay(c + pm::Vec3{0, kRayAbove, 0}, &hit, c - pm::Vec3{0, kRayBelow, 0}, LAYER_RAY, -1);
    if (!hit.m_RootCollidable) return probe;
    probe.m_Distance = (kRayAbove + kRayBelow) * hit.m_HitFraction - kRayAbove - radius - kGroundAllowance;
    probe.m_Normal = {hit.m_Normal.x, hit.m_Normal.y, hit.m_Normal.z};
    const pk::RigidBody* body = hit.m_RootCollidable;
    if (body->HasProperty(PROPERTY_OVERLAY_OWNER)) {
        const auto* surface = reinterpret_cast<const TERRAIN_MATERIAL_TYPE*>(body->GetProperty(PROPERTY_OVERLAY_OWNER));
        if (surface) {
            probe.m_TrackIntensity = surface->WheelTracks;
            probe.m_DustCoef = Dust(*surface);
            probe.m_DebrisType = DebrisName(*surface);
        }
    } else if (body->HasProperty(PROPERTY_HEIGHTFIELD_BLOCK)) {
        if (auto* level = reinterpret_cast<QMG_FILE*>(body->GetProperty(PROPERTY_HEIGHTFIELD_BLOCK)))
            ReadBlockGround(*level, c, &probe);
    }
    return probe;
}

}  // namespace gravik
