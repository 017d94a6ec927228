// What the game does for a truck after the physics steps of a frame: its
// models follow their bodies, then the truck's own processing.
#pragma once

#include "physics/physics_model.h"
#include "render/model.h"
#include "vehicles/truck.h"

namespace qmtest {

inline void ProcessTruckFrame(gravik::TRUCK* truck, float dt) {
    truck->m_Chassis->Process(dt);
    for (gravik::MODEL_ATTACHMENT* a : truck->m_Chassis->m_Attachments)
        if (auto* m = dynamic_cast<gravik::MODEL*>(a)) m->Process(dt);
    truck->m_Chassis->UpdateTransforms();
    truck->ProcessTruck(dt);
}

}  // namespace qmtest
