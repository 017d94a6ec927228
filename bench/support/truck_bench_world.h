// What the truck benchmarks stand on: the run folder's data mounted, a
// resource manager without a device and a physics world with a flat ground
// of 256 x 256 units; all of it given back, templates too, when it goes.
#pragma once

#include <memory>
#include <string>

#include "engine/files.h"
#include "engine/resources.h"
#include "physics/physics_world.h"
#include "platform/vfs/vfs.h"
#include "render/material.h"
#include "tests/vehicles/flat_ground.h"
#include "vehicles/truck_template.h"

namespace qmbench {

class TruckBenchWorld {
public:
    TruckBenchWorld() : m_Ok(vfs::Init()) {
        if (!m_Ok) return;
        for (const char* name : {"/Media", "/Media.zip"})
            vfs::Mount((std::string(QM_RUN_DIR) + name).c_str(), nullptr, true);
        gravik::g_UnscrambleDataFiles = true;
        physicsWorld = std::make_unique<gravik::PHYSICS_WORLD>();
        resources = new gravik::RESOURCES(nullptr);
        ground = qmtest::AddFlatGround(physicsWorld->GetWorld(), 128);
    }
    ~TruckBenchWorld() {
        if (!m_Ok) return;
        gravik::TRUCK_TEMPLATE::ReleaseTemplates();
        physicsWorld->GetWorld()->RemoveEntity(ground);
        ground->RemoveReference();
        delete resources;
        gravik::MODEL_MATERIAL::ClearFileCache();
        physicsWorld.reset();
        vfs::Deinit();
    }
    TruckBenchWorld(const TruckBenchWorld&) = delete;
    TruckBenchWorld& operator=(const TruckBenchWorld&) = delete;

    // False when the file system did not start; nothing else is there then.
    bool Ok() const { return m_Ok; }

    std::unique_ptr<gravik::PHYSICS_WORLD> physicsWorld;
    gravik::RESOURCES* resources = nullptr;
    pk::RigidBody* ground = nullptr;

private:
    bool m_Ok;
};

}  // namespace qmbench
