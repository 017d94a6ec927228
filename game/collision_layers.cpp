/*
 * Sets which layers collide in a physics filter and, separately, adapts per-frame factors to the
 * real frame length, counted in sixtieths of a second.
 */
#include "game/collision_layers.h"

#include <algorithm>

#include "physics/physics_world.h"
#include "platform/physics/physics.h"

namespace gravik {

namespace {
constexpr float kFrame = 0.016666668f;
constexpr int kDisabledPairs[][2] = {{1, 1}, {4, 4}, {4, 3}, {4, 1}, {5, 5}, {5, 4}, {5, 3}, {6, 6},
                                     {6, 5}, {6, 4}, {6, 3}, {6, 1}, {8, 8}, {8, 5}, {8, 4}, {8, 2},
                                     {10, 10}, {10, 8}, {10, 6}, {10, 5}, {10, 4}, {10, 3}, {10, 2}, {10, 1}};
}  // namespace

void SetupCollisionLayers(pk::GroupFilter* filter) {
    if (!filter) return;
    // Layers 1-6, 8 and 10 meet each other, then the pairs that must not.
    filter->EnableCollisionsUsingBitfield(0x57E, 0x57E);
    // Must follow the enabling, which would switch these pairs back on.
    for (const auto& pair : kDisabledPairs) filter->DisableCollisionsBetween(pair[0], pair[1]);
}

void SetupCollisionLayers() {
    PHYSICS_WORLD* physicsWorld = PHYSICS_WORLD::GetInstance();
    if (physicsWorld) SetupCollisionLayers(physicsWorld->GetFilter());
}

// Gives 1 up to one sixtieth of a second, whatever a is; longer frames lean towards a: 0.5 at
// double length gives (0.5 + 1) / 2 = 0.75.
float FrameTimeBlendFactor(float a, float dt) {
    float c = std::clamp(dt / kFrame, 1.0f, 4.0f);
    return std::clamp(((c - 1.0f) * a + 1.0f) / c, 0.0f, 1.0f);
}

// Proportional to dt, within a quarter to four times a.
float FrameTimeScale(float a, float dt) { return a * std::clamp(dt / kFrame, 0.25f, 4.0f); }

}  // namespace gravik
