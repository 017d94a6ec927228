// The demo level opened on the real graphics layer over the run folder's data:
// a headless context and device of their own, the shared vertex declarations,
// the resource manager, and the level drawn into the fixture's scene.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "engine/files.h"
#include "engine/resources.h"
#include "platform/gfx/device.h"
#include "platform/gfx/headless.h"
#include "render/device_utils.h"
#include "render/material.h"
#include "render/scene.h"
#include "terrain/terrain.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vfs_session.h"

namespace qmtest {

class DemoLevelOnGl : public ::testing::Test {
protected:
    // Everything up to the open level; a test's own globals are set before.
    void OpenDemoLevel(uint32_t width, uint32_t height) {
        ASSERT_TRUE(session.ok());
        gravik::g_UnscrambleDataFiles = true;
        gravik::g_DefaultMaterialEffectName = "Quagmor/Default";
        ASSERT_TRUE(session.MountRunFolder(dir.Path() / "write"));
        ASSERT_TRUE(ctx.Create(width, height, true));
        ASSERT_EQ(pg::CreateDevice(ctx.Params(), &dev), pg::kOk);
        gravik::CreateVertexDeclarations(dev);
        {
            LogCapture quiet;  // no shader cache file yet
            resources = new gravik::RESOURCES(dev);
        }
        terrain.reset(gravik::TERRAIN::Open(nullptr, "morvaska", &scene, dev));
        ASSERT_NE(terrain, nullptr);
    }
    void TearDown() override {
        gravik::TERRAIN::SetActive(nullptr);
        terrain.reset();
        delete resources;
        resources = nullptr;
        // The level's models read their materials with this device's textures.
        gravik::MODEL_MATERIAL::ClearFileCache();
        gravik::ReleaseVertexDeclarations();
        if (dev) {
            dev->UseProgram(0);
            dev->Release();
            dev = nullptr;
        }
        gravik::g_DefaultMaterialEffectName = "Model";
    }

    VfsSession session;
    TempDir dir;
    pg::HeadlessContext ctx;
    pg::Device* dev = nullptr;
    gravik::RESOURCES* resources = nullptr;
    gravik::SCENE scene;
    std::unique_ptr<gravik::TERRAIN> terrain;
};

}  // namespace qmtest
