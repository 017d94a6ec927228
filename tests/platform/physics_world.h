// The physics layer's test world: a real Bullet world that tests fill with
// boxes, fixed bodies and ground, and step at 60 Hz.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/physics/physics.h"

namespace pktest {

using pk::GroupFilter;
using pk::MotionType;
using pk::RigidBody;
using pk::RigidBodyInfo;
using pk::Transform;
using pk::World;

constexpr float kStep = 1.0f / 60.0f;

using pk::Ref;

// The first four numbers are the rotation, an identity quaternion with w last, so the body is
// placed but not turned.
inline Transform At(float x, float y, float z) { return Transform{{0, 0, 0, 1}, {x, y, z}}; }

struct PhysicsWorld : ::testing::Test {
    World world;
    // One entry per body made by AddBox or AddFixed. The list holds the reference that came with
    // new, so a test uses the returned pointer without releasing that reference.
    std::vector<RigidBody*> bodies;

    // This body runs before the members are destroyed, so world is still there for the bodies to
    // leave.
    ~PhysicsWorld() override {
        for (RigidBody* b : bodies) {
            // A test may already have taken the body out of the world; it is then only released.
            if (b->GetWorld()) world.RemoveEntity(b);
            b->RemoveReference();
        }
    }

    RigidBody* AddBox(const pm::Vec3& half, const Transform& t, MotionType m, float mass = 1.0f, uint32_t filter = 0) {
        Ref<pk::Shape> shape(pk::CreateBoxShape(half));
        RigidBodyInfo info;
        info.shape = shape.get();
        info.motion = m;
        info.mass = mass;
        info.transform = t;
        info.collisionFilterInfo = filter;
        auto* body = new RigidBody(info);
        world.AddEntity(body);
        bodies.push_back(body);
        return body;
    }
    // A fixed body of the shape, at t when given.
    RigidBody* AddFixed(pk::Shape* shape, const Transform* t = nullptr) {
        RigidBodyInfo info;
        info.shape = shape;
        info.motion = MotionType::Fixed;
        if (t) info.transform = *t;
        auto* body = new RigidBody(info);
        world.AddEntity(body);
        bodies.push_back(body);
        return body;
    }
    // The box is 0.5 high each way from a centre at y = -0.5, so its top face lies at y = 0 and
    // heights in tests count from there.
    RigidBody* AddGround(uint32_t filter = 0) {
        return AddBox({50, 0.5f, 50}, At(0, -0.5f, 0), MotionType::Fixed, 0, filter);
    }
    // Steps(60) advances the world by one second.
    void Steps(int n) {
        for (int i = 0; i < n; ++i) world.StepDeltaTime(kStep);
    }
};

}  // namespace pktest
