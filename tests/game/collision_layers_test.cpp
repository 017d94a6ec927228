/*
 * Checks which collision layers meet, first by asking the group filter about pairs, then by
 * casting a ray through plates in a world, and compares two frame time helpers with worked values.
 * SetupCollisionLayers is handed no world, yet its result is read through the PHYSICS_WORLD built
 * just before it, so keep that order.
 */
#include <gtest/gtest.h>

#include "game/collision_layers.h"
#include "physics/physics_world.h"
#include "platform/physics/physics.h"

namespace {

TEST(CollisionLayers, TableMatchesTheGame) {
    const int layers[] = {1, 2, 3, 4, 5, 6, 8, 10};
    // Rows and columns in the order of layers[]; 1 = the layers meet.
    const int table[8][8] = {
        {0, 1, 1, 0, 1, 0, 1, 0}, {1, 1, 1, 1, 1, 1, 0, 0}, {1, 1, 1, 0, 0, 0, 1, 0}, {0, 1, 0, 0, 0, 0, 0, 0},
        {1, 1, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0, 1, 0}, {1, 0, 1, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0},
    };
    auto* physicsWorld = new gravik::PHYSICS_WORLD();
    gravik::SetupCollisionLayers();
    const pk::GroupFilter& f = *physicsWorld->GetFilter();
    // Both orders of a pair are asked, so the filter must be symmetric; layer 10 meets none of
    // these layers.
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            EXPECT_EQ(f.IsCollisionEnabled(layers[r], layers[c]), table[r][c] == 1) << layers[r] << " / " << layers[c];
    delete physicsWorld;
}

TEST(CollisionLayers, RayLayerInTheWorld) {
    auto* physicsWorld = new gravik::PHYSICS_WORLD();
    gravik::SetupCollisionLayers();
    pk::World* world = physicsWorld->GetWorld();
    // A stack of thin plates, one per layer, the highest first in the ray's way.
    const uint32_t stack[] = {2, 4, 5, 10, 6};
    std::vector<pk::RigidBody*> plates;
    pk::Shape* plate = pk::CreateBoxShape({1, 0.05f, 1});
    // Heights run from 10 for layer 2 down to 6 for layer 6, all on the ray's way from 20 to 0.
    for (int i = 0; i < 5; ++i) {
        pk::RigidBodyInfo info;
        info.shape = plate;
        info.motion = pk::MotionType::Fixed;
        info.transform.translation = {0, 10.0f - i, 0};
        info.collisionFilterInfo = stack[i];
        plates.push_back(new pk::RigidBody(info));
        world->AddEntity(plates.back());
    }
    plate->RemoveReference();
    gravik::PHYSICS_RAY_HIT hit;
    physicsWorld->CastRay({0, 20, 0}, &hit, {0, 0, 0}, gravik::LAYER_RAY, -1);
    // Trucks, foliage, hard foliage and "None" are passed; the activator box stops it.
    EXPECT_EQ(hit.m_RootCollidable, plates[4]);
    // Bodies leave the world before their last reference here is dropped and before the world is
    // deleted.
    for (pk::RigidBody* b : plates) {
        world->RemoveEntity(b);
        b->RemoveReference();
    }
    delete physicsWorld;
}

TEST(FrameTime, BlendFactorAndScale) {
    // With c = dt * 60, scale is a * c and blend a + (1 - a) / c: at 1/30 s c is 2, giving 0.6 and
    // 0.3 + 0.35 = 0.65. In the last case c is 3 and -1 + 2/3 is negative, so blend is 0.
    struct Case {
        float a, dt, blend, scale;
    } cases[] = {
        {0.3f, 1.0f / 60.0f, 1.0f, 0.3f},
        {0.3f, 1.0f / 30.0f, 0.65f, 0.6f},
        {0.3f, 0.2f, 0.475f, 1.2f},  // c clamped to 4
        {2.0f, 1.0f / 120.0f, 1.0f, 1.0f},
        {2.0f, 0.001f, 1.0f, 0.5f},  // scale's c clamped to 0.25
        {-1.0f, 0.05f, 0.0f, -3.0f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(gravik::FrameTimeBlendFactor(c.a, c.dt), c.blend, 1e-5f) << c.a << " " << c.dt;
        EXPECT_NEAR(gravik::FrameTimeScale(c.a, c.dt), c.scale, 1e-5f) << c.a << " " << c.dt;
    }
}

}  // namespace
