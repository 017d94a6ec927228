// The scout from its class file, standing on a real physics world, drawn by
// the renderer on the real GL layer with the game's effects and data: it
// shows where it stands and throws its shadow through the shadow map.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "engine/files.h"
#include "engine/gravik.h"
#include "engine/resources.h"
#include "engine/xmesh.h"
#include "physics/havok.h"
#include "physics/physics_model.h"
#include "platform/app/app.h"
#include "platform/gfx/device.h"
#include "platform/gfx/headless.h"
#include "platform/physics/physics.h"
#include "platform/vfs/vfs.h"
#include "render/camera.h"
#include "render/device_utils.h"
#include "render/light.h"
#include "render/material.h"
#include "render/model.h"
#include "render/renderer.h"
#include "render/scene.h"
#include "render/shadowmap.h"
#include "tests/support/gl_suite.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vfs_session.h"
#include "tests/vehicles/truck_world.h"
#include "vehicles/truck.h"
#include "vehicles/truck_template.h"
#include "vehicles/vehicle_wheel.h"

namespace {

constexpr uint32_t kSize = 128;
constexpr float kStep = 1.0f / 60.0f;

bool AllFormats(uint32_t) { return true; }

class TruckFrame : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.ok());
        gravik::g_UnscrambleDataFiles = true;
        gravik::g_DefaultMaterialEffectName = "Quagmor/Default";
        gravik::g_RenderTargetFormatSupported = AllFormats;
        gravik::g_HardwarePcf = true;
        std::filesystem::create_directories(dir.Path() / "write");
        ASSERT_TRUE(vfs::SetWriteDir((dir.Path() / "write").c_str()));
        for (const char* name : {"/Shaders.zip", "/Media", "/Media.zip"})
            ASSERT_TRUE(vfs::Mount((std::string(QM_RUN_DIR) + name).c_str(), nullptr, true)) << name;
        ASSERT_TRUE(ctx.Create(kSize, kSize, true));
        ASSERT_EQ(pg::CreateDevice(ctx.Params(), &dev), pg::kOk);
        gravik::CreateVertexDeclarations(dev);
        qmtest::LogCapture quiet;
        resources = new gravik::RESOURCES(dev);
        havok = new gravik::HAVOK();
        ground = qmtest::AddFlatGround(havok->GetWorld(), 64);
    }
    void TearDown() override {
        gravik::g_HardwarePcf = false;
        gravik::g_DefaultMaterialEffectName = "Model";
        if (ground) {
            havok->GetWorld()->RemoveEntity(ground);
            ground->RemoveReference();
        }
        gravik::TRUCK_TEMPLATE::ReleaseTemplates();
        delete havok;
        delete resources;
        gravik::MODEL_MATERIAL::ClearFileCache();
        gravik::ReleaseVertexDeclarations();
        if (dev) {
            dev->UseProgram(0);
            dev->Release();
        }
    }
    std::vector<uint32_t> BackBuffer() {
        pg::Surface* bb = nullptr;
        dev->GetBackBuffer(&bb);
        std::vector<uint32_t> out = qmtest::ReadTarget(dev, bb);
        bb->Release();
        return out;
    }
    // Mean brightness (sum of the channels) over a square of side 2r + 1 around a world point.
    float Mean(const std::vector<uint32_t>& img, const pm::Vec3& p, int r = 1) const {
        const pm::Vec3 s = pm::Vec3TransformCoord(p, camera.GetViewProjection());
        const int cx = int((s.x + 1) * 0.5f * kSize), cy = int((1 - s.y) * 0.5f * kSize);
        float sum = 0;
        int n = 0;
        for (int y = cy - r; y <= cy + r; ++y)
            for (int x = cx - r; x <= cx + r; ++x) {
                const uint32_t c = img[size_t(y) * kSize + size_t(x)];
                sum += float(((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF)) / 3.0f;
                ++n;
            }
        return sum / float(n);
    }

    qmtest::VfsSession session;
    qmtest::TempDir dir;
    pg::HeadlessContext ctx;
    pg::Device* dev = nullptr;
    gravik::RESOURCES* resources = nullptr;
    gravik::HAVOK* havok = nullptr;
    pk::RigidBody* ground = nullptr;
    gravik::CAMERA camera;
};

TEST_F(TruckFrame, ScoutStandsOnTheGroundAndThrowsItsShadow) {
    gravik::RENDERER renderer(dev);
    renderer.m_FxaaEnabled = false;
    renderer.m_SsaoEnabled = false;
    papp::BackBufferDesc desc;
    desc.Width = desc.Height = kSize;
    ASSERT_EQ(renderer.OnResetDevice(dev, desc), 0);

    gravik::SCENE scene;
    gravik::AMBIENT_LIGHT ambient;
    ambient.cPosY = ambient.cMidY = ambient.cNegY = pm::Vec3(0.2f, 0.2f, 0.2f);
    gravik::DIRECTIONAL_LIGHT sun;
    const pm::Vec3 light = pm::Vec3Normalize({0.45f, -0.8f, 0.35f});
    sun.vDir = light;
    sun.cColor = {0.9f, 0.9f, 0.9f};
    scene.m_AmbientLight = &ambient;
    scene.m_DirectionalLight = &sun;
    gravik::SHADOWMAP map(light, 1, 32, 8, 8, dev);
    ASSERT_NE(map.m_Texture, nullptr);
    map.FitToAABB(gravik::AABB({-6, -1, -6}, {6, 3, 6}));

    gravik::XMESH* groundMesh = resources->GetMesh("demo/ground.xml", nullptr, false);
    ASSERT_NE(groundMesh, nullptr);
    gravik::MODEL groundModel("Ground", groundMesh);
    groundModel.AddToScene(&scene);

    gravik::TRUCK_SETUP setup;
    setup.m_TemplateName = "scout";
    gravik::TRUCK* scout = gravik::CreateTruck(nullptr, setup);
    ASSERT_NE(scout, nullptr);
    scout->MoveTo(pm::MatrixTranslation(0, 1.0f, 0));
    scout->AddToWorld(havok->GetWorld());
    scout->m_Chassis->AddToScene(&scene);
    for (int i = 0; i < 120; ++i) {
        havok->Step(kStep);
        scene.Process(kStep);
        scout->ProcessTruck(kStep);
    }
    // At rest on its wheels.
    for (gravik::VEHICLE_WHEEL* w : scout->m_Wheels) EXPECT_NEAR(w->m_Body->GetPosition().y, 0.45f, 0.02f);
    renderer.m_FirstScene = &scene;
    renderer.m_ActiveTruck = scout;

    camera.LookAt({9, 7, 9}, {0, 0.5f, 0}, {0, 1, 0});
    camera.SetPerspective(0.8f, 1.0f, 0.5f, 100.0f);
    // Ground where the cabin's shadow falls, on the side away from the sun and
    // towards the camera; open ground elsewhere; the cabin's side itself.
    const pm::Vec3 shaded{1.6f, 0, 1.5f}, open{-3, 0, 3}, cabin{0.3f, 1.8f, 0.86f};

    scene.m_ShadowMap = &map;
    renderer.Render(&camera, kStep);
    const std::vector<uint32_t> withShadow = BackBuffer();
    scene.m_ShadowMap = nullptr;
    renderer.Render(&camera, kStep);
    const std::vector<uint32_t> noShadow = BackBuffer();
    scout->m_Chassis->RemoveFromScene(&scene);
    renderer.m_ActiveTruck = nullptr;
    renderer.Render(&camera, kStep);
    const std::vector<uint32_t> noTruck = BackBuffer();

    EXPECT_LT(Mean(withShadow, shaded) + 20, Mean(noShadow, shaded))
        << "shadowed " << Mean(withShadow, shaded) << ", unshadowed " << Mean(noShadow, shaded);
    EXPECT_NEAR(Mean(withShadow, open), Mean(noShadow, open), 4.0f);
    // The truck is there: its cabin covers the ground behind it.
    EXPECT_GT(std::fabs(Mean(noShadow, cabin) - Mean(noTruck, cabin)), 15.0f);
    EXPECT_NEAR(Mean(noShadow, open), Mean(noTruck, open), 4.0f);
    groundModel.RemoveFromScene(&scene);
    scout->Release();
}

}  // namespace
