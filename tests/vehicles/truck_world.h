// The game's own truck classes on a real physics world: the run folder's data
// mounted, a resource manager without a device, and a flat ground of 256 x 256
// units at y = 0. Further class files a test needs go into its own folder,
// mounted after the data.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "engine/files.h"
#include "engine/scramble.h"
#include "engine/xml_file.h"
#include "engine/resources.h"
#include "physics/physics_model.h"
#include "physics/physics_world.h"
#include "platform/physics/physics.h"
#include "platform/vfs/vfs.h"
#include "render/material.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/truck_frame.h"
#include "tests/support/temp_vfs.h"
#include "tests/vehicles/flat_ground.h"
#include "vehicles/truck.h"
#include "vehicles/truck_template.h"

namespace qmtest {

class TruckWorld : public TempVfsTest {
protected:
    static constexpr float kStep = 1.0f / 60.0f;

    void SetUp() override {
        TempVfsTest::SetUp();
        gravik::g_UnscrambleDataFiles = true;
        ASSERT_TRUE(vfs::Mount(QM_RUN_DIR "/Media", nullptr, true)) << "the run folder has no Media/";
        ASSERT_TRUE(vfs::Mount(QM_RUN_DIR "/Media.zip", nullptr, true)) << "the run folder has no Media.zip";
        ASSERT_TRUE(MountFolder("extra"));
        {
            LogCapture quiet;  // the physics layer's start-up lines
            physicsWorld = new gravik::PHYSICS_WORLD();
        }
        resources = new gravik::RESOURCES(nullptr);
        ground = AddFlatGround(physicsWorld->GetWorld(), 128);
    }
    void TearDown() override {
        for (gravik::TRUCK* t : trucks) t->Release();
        trucks.clear();
        gravik::TRUCK_TEMPLATE::ReleaseTemplates();
        if (ground) {
            physicsWorld->GetWorld()->RemoveEntity(ground);
            ground->RemoveReference();
        }
        delete resources;
        gravik::MODEL_MATERIAL::ClearFileCache();
        delete physicsWorld;
    }
    // A class file of the test, "extra/<path>".
    void WriteClass(const std::string& path, const std::string& xml) { WriteScrambled("extra/" + path, xml); }

    // The truck of the class with its addons, in the world at the matrix; the test releases it at the end.
    gravik::TRUCK* Create(const gravik::TRUCK_SETUP& setup, const pm::Matrix& at, bool addToWorld = true) {
        gravik::TRUCK* t = gravik::CreateTruck(machine, setup);
        if (!t) return nullptr;
        trucks.push_back(t);
        t->MoveTo(at);
        if (addToWorld) t->AddToWorld(physicsWorld->GetWorld());
        return t;
    }
    gravik::TRUCK* Create(const char* name, float x = 0, float z = 0, float y = 1.5f) {
        gravik::TRUCK_SETUP setup;
        setup.m_TemplateName = name;
        return Create(setup, pm::MatrixTranslation(x, y, z));
    }
    void Run(float seconds) {
        for (int i = 0; i < int(seconds * 60.0f + 0.5f); ++i) Step();
    }
    // One frame: a physics step, then what the game does for each truck.
    void Step() {
        physicsWorld->Step(kStep);
        for (gravik::TRUCK* t : trucks) ProcessTruckFrame(t, kStep);
    }
    static pm::Vec3 Position(const gravik::TRUCK* t) {
        pm::Matrix m;
        t->GetWorldMatrix(&m, true);
        return {m._41, m._42, m._43};
    }
    static float ForwardSpeed(const gravik::TRUCK* t) {
        pm::Matrix m;
        t->GetWorldMatrix(&m, true);
        return pm::Vec3Dot(t->GetRootBody()->GetLinearVelocity(), {m._11, m._12, m._13});
    }

    gravik::LUA_VM* machine = nullptr;  // the script machine new trucks join, none by default
    gravik::PHYSICS_WORLD* physicsWorld = nullptr;
    gravik::RESOURCES* resources = nullptr;
    pk::RigidBody* ground = nullptr;
    std::vector<gravik::TRUCK*> trucks;
};

}  // namespace qmtest
