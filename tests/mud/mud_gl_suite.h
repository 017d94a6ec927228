// The run folder's data on the real graphics layer, mounted as the game
// mounts it (shaders, media, demo data) with a readable scratch write folder, the
// shared vertex declarations, the resource manager, and media.xml as the
// game reads it; on demand the demo level, with or without a physics world.
// LitMudSuite adds a daylit scene drawn with the game's mud surface.
#pragma once

#include <filesystem>
#include <memory>

#include <pugixml.hpp>

#include "engine/files.h"
#include "engine/gravik.h"
#include "engine/resources.h"
#include "game/collision_layers.h"
#include "physics/physics_world.h"
#include "platform/vfs/vfs.h"
#include "render/camera.h"
#include "render/device_utils.h"
#include "render/light.h"
#include "render/material.h"
#include "render/scene.h"
#include "terrain/terrain.h"
#include "tests/support/gl_suite.h"
#include "tests/support/lit_scene.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vfs_session.h"

namespace qmtest {

class MudGlSuite : public GlSuite<> {
protected:
    void SetUp() override {
        GlSuite::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(session.ok());
        gravik::g_UnscrambleDataFiles = true;
        std::filesystem::create_directories(dir.Path() / "write");
        ASSERT_TRUE(vfs::SetWriteDir((dir.Path() / "write").c_str()));
        ASSERT_TRUE(vfs::Mount((dir.Path() / "write").c_str(), nullptr, true));
        for (const char* archive : {QM_RUN_DIR "/Shaders.zip", QM_RUN_DIR "/Media", QM_RUN_DIR "/Media.zip"})
            ASSERT_TRUE(vfs::Mount(archive, nullptr, true)) << archive;
        ASSERT_TRUE(media.load_file(QM_SOURCE_DIR "/media/media.xml"));
        gravik::CreateVertexDeclarations(dev);
        LogCapture quiet;  // no shader cache file yet
        resources = new gravik::RESOURCES(dev);
    }
    // Subclasses let go of what they built on the device first.
    void TearDown() override {
        terrain.reset();
        physicsWorld.reset();
        delete resources;
        resources = nullptr;
        // The level's models read their materials with this suite's textures.
        gravik::MODEL_MATERIAL::ClearFileCache();
        gravik::ReleaseVertexDeclarations();
        GlSuite::TearDown();
    }

    // The demo level drawn into the scene (none: not drawn), its blocks'
    // bodies and the mud's phantoms in a physics world with the game's
    // collision layers when asked, its mud
    // handing the wheels in it to the scripts of vm when one is given.
    void OpenDemoLevel(gravik::SCENE* scene, bool physics, gravik::LUA_VM* vm = nullptr) {
        LogCapture quiet;
        // One world at a time: the physics layer knows only the newest.
        terrain.reset();
        physicsWorld.reset();
        if (physics) {
            physicsWorld = std::make_unique<gravik::PHYSICS_WORLD>();
            gravik::SetupCollisionLayers(physicsWorld->GetFilter());
        }
        terrain.reset(gravik::TERRAIN::Open(vm, "morvaska", scene, dev));
    }

    // A chase camera 8 m behind p along heading and 4 m above it, seeing as far as the level draws.
    gravik::CAMERA ChaseCamera(const pm::Vec3& p, const pm::Vec2& heading) const {
        gravik::CAMERA camera;
        camera.LookAt({p.x - 8 * heading.x, p.y + 4, p.z - 8 * heading.y}, p, {0, 1, 0});
        camera.SetPerspective(0.9f, 1.0f, 0.5f, terrain->farDistance);
        return camera;
    }
    // The level's frame seen from camera, its interactive rectangle 40 m around p.
    void ProcessLevelAround(const pm::Vec3& p, const gravik::CAMERA& camera, float dt) {
        const float lo[2] = {p.x - 40, p.z - 40}, hi[2] = {p.x + 40, p.z + 40};
        LogCapture quiet;
        terrain->Process(dt, camera, lo, hi);
    }

    VfsSession session;
    TempDir dir;
    gravik::RESOURCES* resources = nullptr;
    pugi::xml_document media;
    std::unique_ptr<gravik::PHYSICS_WORLD> physicsWorld;
    std::unique_ptr<gravik::TERRAIN> terrain;
};

// The scene in the drawing tests' daylight, drawn as the game draws the mud:
// with its default material's effect and the terrain's heights fetched in
// the vertex shader (both put back after the test).
class LitMudSuite : public MudGlSuite {
protected:
    void SetUp() override {
        MudGlSuite::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        // The camera reaches the mud's effect through the pool's shared parameters.
        gravik::g_DefaultMaterialEffectName = "Quagmor/Default";
        savedFetch = gravik::g_VertexTextureFetch;
        gravik::g_VertexTextureFetch = true;
        LightForDrawingTests(scene, ambient, sun);
    }
    // Subclasses let go of what they drew first.
    void TearDown() override {
        gravik::g_VertexTextureFetch = savedFetch;
        gravik::g_DefaultMaterialEffectName = "Model";
        MudGlSuite::TearDown();
    }

    gravik::SCENE scene;
    gravik::AMBIENT_LIGHT ambient;
    gravik::DIRECTIONAL_LIGHT sun;
    bool savedFetch = false;
};

}  // namespace qmtest
