// A slab of mud 0.3 m deep over the middle 120 m of a benchmark's flat
// ground: the substance action resisting what sinks in it and the phantom
// that finds its bodies, both given back when it goes.
#pragma once

#include <cmath>

#include "engine/geometry.h"
#include "mud/substance_action.h"
#include "physics/physics_world.h"
#include "platform/physics/physics.h"

namespace qmbench {

class MudSlab {
public:
    explicit MudSlab(pk::World* world) : m_World(world) {
        action = new gravik::gravikSubstanceAction(&Surface, nullptr, gravik::SUBSTANCE_MUD, gravik::SUBSTANCE_RIVER);
        action->SetParams({0.3f, 2.0f, 0.3f, 3.0f});
        pk::Ref<pk::Shape> box(pk::CreateBoxShape({60, 0.9f, 60}, 0.0f));
        pk::Transform t;
        t.translation = {0, -0.1f, 0};
        m_Phantom = new pk::ShapePhantom(box, t, gravik::LAYER_TERRAIN);
        world->AddPhantom(m_Phantom);
        action->AddPhantom(m_Phantom);
    }
    ~MudSlab() {
        if (action->GetWorld()) action->GetWorld()->RemoveAction(action);
        action->ClearContacts();
        action->RemoveReference();
        m_World->RemovePhantom(m_Phantom);
        m_Phantom->RemoveReference();
    }
    MudSlab(const MudSlab&) = delete;
    MudSlab& operator=(const MudSlab&) = delete;

    // The frame's collecting of the wheels and bodies in it.
    void Collect() { action->Update(m_World, gravik::AABB({-500, -500, -500}, {500, 500, 500})); }

    gravik::gravikSubstanceAction* action = nullptr;

private:
    static bool Surface(const pm::Vec2& xz, float* surface, float* depth, pm::Vec3*, void*) {
        if (std::fabs(xz.x) > 60 || std::fabs(xz.y) > 60) return false;
        *surface = 0.3f;
        *depth = 0.3f;
        return true;
    }

    pk::World* m_World;
    pk::ShapePhantom* m_Phantom = nullptr;
};

}  // namespace qmbench
