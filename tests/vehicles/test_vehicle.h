// A small test truck built the way the truck builder builds one: gears from
// the class file, the chassis physics model, four wheels (one with castor),
// placed and added to a real physics world over a heightfield.
#pragma once

#include <pugixml.hpp>
#include <strings.h>

#include <cmath>
#include <string>
#include <vector>

#include "physics/physics_world.h"
#include "physics/physics_model.h"
#include "platform/physics/physics.h"
#include "tests/support/mesh_resources.h"
#include "vehicles/truck_gear.h"
#include "vehicles/vehicle_action.h"
#include "vehicles/vehicle_constraint.h"
#include "vehicles/vehicle_wheel.h"

namespace qmtest {

constexpr float kStep = 1.0f / 60.0f;

// Front wheels at x = 1.5 (the left one with castor), rear ones driven and on the handbrake.
inline const char* kTruckClass = R"x(<GravikTruck>
  <VehicleConstraint CrawlAtAutoR="0.3">
    <ReverseGear Torque="2500" MaxDeltaAngVel="0.5" AngVelMin="-2" AngVelOpt="4" AngVelMax="10" LinVelMax="3"/>
    <Gear Torque="3000" MaxDeltaAngVel="0.5" AngVelMin="-2" AngVelOpt="4" AngVelMax="10" LinVelMax="3"/>
    <Gear Torque="2000" MaxDeltaAngVel="0.5" AngVelMin="-2" AngVelOpt="8" AngVelMax="20" LinVelMax="7"/>
    <Gear Torque="1200" MaxDeltaAngVel="0.5" AngVelMin="0" AngVelOpt="14" AngVelMax="30" LinVelMax="12"/>
  </VehicleConstraint>
  <PhysicsModel>
    <Model Mesh="truck.x"/>
    <Body ModelFrame="Chassis" Mass="2000" CenterOfMassOffset="(0; -0.3; 0)"/>
  </PhysicsModel>
  <Wheels>
    <Wheel ParentFrame="Chassis" Width="0.4" Radius="0.54" Mass="50" Friction="1" Torque="full" DiffGroup="Front" SteeringAngle="30" ConnectedToHandbrake="false">
      <Suspension Hardpoint="(1.5; -0.6; 1.1)" MinLimit="-0.2" MaxLimit="0.2" Strength="0.5" Damping="2"/>
      <Steering Castor="10"/>
      <Softness ForceScale="1" MaxAccel="0"/>
    </Wheel>
    <Wheel ParentFrame="Chassis" Width="0.4" Radius="0.54" Mass="50" Friction="1" Torque="full" DiffGroup="front" SteeringAngle="30" ConnectedToHandbrake="false">
      <Suspension Hardpoint="(1.5; -0.6; -1.1)" MinLimit="-0.2" MaxLimit="0.2" Strength="0.5" Damping="2"/>
      <Softness ForceScale="1" MaxAccel="0"/>
    </Wheel>
    <Wheel ParentFrame="Chassis" Width="0.4" Radius="0.54" Mass="50" Friction="1" Torque="default" DiffGroup="rear" ConnectedToHandbrake="true">
      <Suspension Hardpoint="(-1.5; -0.6; 1.1)" MinLimit="-0.2" MaxLimit="0.2" Strength="0.5" Damping="2"/>
      <Softness ForceScale="0.9" MaxAccel="400"/>
    </Wheel>
    <Wheel ParentFrame="Chassis" Width="0.4" Radius="0.54" Mass="50" Friction="1" Torque="default" DiffGroup="rear" ConnectedToHandbrake="true">
      <Suspension Hardpoint="(-1.5; -0.6; -1.1)" MinLimit="-0.2" MaxLimit="0.2" Strength="0.5" Damping="2"/>
      <Softness ForceScale="0.9" MaxAccel="400"/>
    </Wheel>
  </Wheels>
</GravikTruck>)x";

// The truck's mesh: "Chassis" below the root, drawn as a box, and under it a
// collision box of 4 x 0.8 x 1.6 that gives the chassis body its shape.
inline pxf::Hierarchy TruckMesh() {
    pxf::Hierarchy h;
    h.root.name = "Root";
    pxf::Frame chassis;
    chassis.name = "Chassis";
    chassis.meshes.push_back(BoxContainer("chassis", {-2, -0.4f, -0.8f}, {2, 0.4f, 0.8f}));
    pxf::Frame collision;
    collision.name = "ChassisCollision";
    collision.meshes.push_back(BoxContainer("cdt_mc", {-2, -0.4f, -0.8f}, {2, 0.4f, 0.8f}));
    chassis.children.push_back(collision);
    h.root.children.push_back(chassis);
    return h;
}

// The data folder and resource manager test trucks load their mesh from;
// one lives while trucks are built.
struct TestTruckData : MeshResources {
    TestTruckData() {
        if (MeshResources::ok()) m_Written = Write("truck.x", TruckMesh());
    }
    bool ok() const { return MeshResources::ok() && m_Written; }

private:
    bool m_Written = false;
};

// Chassis bodies of a truck: layer 2 in a system group of their own.
inline void TruckBodyInfo(const pugi::xml_node&, pk::RigidBodyInfo* info, pm::Vec3*, pk::RigidBody*, void* context) {
    info->collisionFilterInfo = pk::GroupFilter::CalcFilterInfo(gravik::LAYER_TRUCK, int(intptr_t(context)), 1, 0);
}

struct TestTruck {
    pugi::xml_document doc;
    gravik::TRUCK_GEAR_SET gears;
    gravik::PHYSICS_MODEL* model = nullptr;
    gravik::VEHICLE_CONSTRAINT* vehicle = nullptr;
    std::vector<gravik::VEHICLE_WHEEL*> wheels;

    // edit may change the class document before the truck is built.
    template <class Edit>
    bool Build(const pm::Matrix& at, int systemGroup, Edit edit) {
        if (!doc.load_string(kTruckClass)) return false;
        pugi::xml_node root = doc.child("GravikTruck");
        edit(root);
        if (!gravik::LoadTruckGearSet(root.child("VehicleConstraint"), gears)) return false;
        gravik::PHYSICS_MODEL_CALLBACKS cb;
        cb.m_BodyInfoCallback = TruckBodyInfo;
        cb.m_UserContext = reinterpret_cast<void*>(intptr_t(systemGroup));
        model = gravik::LoadPhysicsModel("truck", nullptr, root.child("PhysicsModel"), pm::MatrixIdentity(), nullptr, &cb,
                                         nullptr, nullptr);
        if (!model) return false;
        vehicle = new gravik::VEHICLE_CONSTRAINT(model, &gears);
        // Difference groups numbered by first appearance, names without case.
        std::vector<std::string> groups;
        for (pugi::xml_node w = root.child("Wheels").child("Wheel"); w; w = w.next_sibling("Wheel")) {
            gravik::VEHICLE_WHEEL* wheel = gravik::LoadVehicleWheel(w, model);
            if (!wheel) continue;
            if (!wheel->m_DiffGroup.empty()) {
                size_t i = 0;
                while (i < groups.size() && strcasecmp(groups[i].c_str(), wheel->m_DiffGroup.c_str()) != 0) ++i;
                if (i == groups.size()) groups.push_back(wheel->m_DiffGroup);
                wheel->m_DiffGroupIndex = int(i);
            }
            wheels.push_back(wheel);
            vehicle->m_Wheels.push_back(wheel);
        }
        vehicle->m_NumDiffGroups = int(groups.size());
        vehicle->ApplyTransform(at);
        return true;
    }
    bool Build(const pm::Matrix& at, int systemGroup = 1) {
        return Build(at, systemGroup, [](pugi::xml_node) {});
    }
    ~TestTruck() {
        if (vehicle) {
            if (vehicle->GetWorld()) vehicle->RemoveFromWorld();
            delete vehicle;
        }
        for (gravik::VEHICLE_WHEEL* w : wheels) delete w;
        delete model;
    }
    pk::RigidBody* Chassis() const { return model->GetRootBody(); }
    float ForwardSpeed() const {
        return pm::Vec3Dot(Chassis()->GetLinearVelocity(), Chassis()->GetTransform().Rotate({1, 0, 0}));
    }
    pm::Vec3 Forward() const { return Chassis()->GetTransform().Rotate({1, 0, 0}); }
};

// Ground of 128 x 128 units around the origin; height(x) in units of x.
struct TestGround {
    std::vector<float> heights;
    pk::RigidBody* body = nullptr;
    static constexpr int kSamples = 65;

    TestGround(pk::World* world, float slope = 0, uint32_t filter = gravik::LAYER_TERRAIN, float friction = 1) {
        heights.resize(kSamples * kSamples);
        float lo = 0, hi = 0;
        for (int z = 0; z < kSamples; ++z)
            for (int x = 0; x < kSamples; ++x) {
                float h = (float(x) * 2 - 64) * slope;
                heights[size_t(x + z * kSamples)] = h;
                lo = std::min(lo, h);
                hi = std::max(hi, h);
            }
        pk::Shape* shape =
            pk::CreateHeightfieldShape(kSamples, kSamples, {2, 1, 2}, heights.data(), lo - 1, hi + 1);
        pk::RigidBodyInfo info;
        info.shape = shape;
        info.motion = pk::MotionType::Fixed;
        info.transform.translation = {-64, 0, -64};
        info.collisionFilterInfo = filter;
        info.friction = friction;
        body = new pk::RigidBody(info);
        shape->RemoveReference();
        world->AddEntity(body);
    }
    ~TestGround() {
        if (body->GetWorld()) body->GetWorld()->RemoveEntity(body);
        body->RemoveReference();
    }
};

}  // namespace qmtest
