// A flat ground for trucks to stand on, shared by the truck suites and benchmarks.
#pragma once

#include "physics/physics_world.h"
#include "platform/physics/physics.h"
#include "terrain/terrain_physics.h"

namespace qmtest {

// A fixed flat box, its top at y = 0, half as wide as given, in the world; one reference for the caller.
inline pk::RigidBody* AddFlatGround(pk::World* world, float halfSize) {
    pk::RigidBodyInfo info;
    info.shape = pk::CreateBoxShape({halfSize, 1, halfSize}, 0.0f);
    info.motion = pk::MotionType::Fixed;
    info.transform.translation = {0, -1, 0};
    info.collisionFilterInfo = gravik::LAYER_TERRAIN;
    info.friction = gravik::GROUND_FRICTION;  // grips a tyre as the level's ground does
    auto* ground = new pk::RigidBody(info);
    info.shape->RemoveReference();
    world->AddEntity(ground);
    return ground;
}

}  // namespace qmtest
