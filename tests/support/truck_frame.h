// What the game does for a truck after the physics steps of a frame: its
// models follow their bodies, then the truck's own processing.
#pragma once

#include <string>

#include "physics/physics_model.h"
#include "render/model.h"
#include "vehicles/truck.h"
#include "vehicles/truck_setup.h"

namespace qmtest {

inline void ProcessTruckFrame(gravik::TRUCK* truck, float dt) {
    truck->m_Chassis->Process(dt);
    for (gravik::MODEL_ATTACHMENT* a : truck->m_Chassis->m_Attachments)
        if (auto* m = dynamic_cast<gravik::MODEL*>(a)) m->Process(dt);
    truck->m_Chassis->UpdateTransforms();
    truck->ProcessTruck(dt);
}

// A truck's pose standing at (at.x, y, at.y), its forward (x) axis along the
// unit direction facing.
inline pm::Matrix FacingPose(const pm::Vec2& at, float y, const pm::Vec2& facing) {
    pm::Matrix m = pm::MatrixIdentity();
    m._11 = facing.x;
    m._13 = facing.y;
    m._31 = -facing.y;
    m._33 = facing.x;
    m._41 = at.x;
    m._42 = y;
    m._43 = at.y;
    return m;
}

// A truck of the class as the game builds it: the hauler with the tractor
// unit on its deck socket, any other class bare.
inline gravik::TRUCK_SETUP GameTruckSetup(const std::string& truckClass) {
    gravik::TRUCK_SETUP setup;
    setup.m_TemplateName = truckClass;
    if (truckClass == "hauler")
        setup.m_Addons.push_back({"hauler_tractor", "BoneChassisRear", pm::MatrixTranslation(-2, 0.35f, 0)});
    return setup;
}

}  // namespace qmtest
