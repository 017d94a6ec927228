// The scout from its class file, standing on a real physics world, drawn by
// the renderer on the real GL layer with the game's effects and data: it
// shows where it stands and throws its shadow through the shadow map, reads
// as paint, glass, tyres and canvas side on; its
// tyres flatten where they touch the ground, mud covers a wheel, and a wet
// tyre stays black rubber with a sheen.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "engine/files.h"
#include "engine/gravik.h"
#include "engine/resources.h"
#include "engine/xmesh.h"
#include "physics/physics_world.h"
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
#include "tests/support/lit_scene.h"
#include "tests/support/scramble_fixture.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vfs_session.h"
#include "tests/vehicles/truck_world.h"
#include "vehicles/truck.h"
#include "vehicles/truck_template.h"
#include "vehicles/truck_wheel_model.h"
#include "vehicles/vehicle_action.h"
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
        // Class files of the test, beside the game's data.
        std::filesystem::create_directories(dir.Path() / "extra");
        ASSERT_TRUE(vfs::Mount((dir.Path() / "extra").c_str(), nullptr, true));
        qmtest::LogCapture quiet;
        resources = new gravik::RESOURCES(dev);
        physicsWorld = new gravik::PHYSICS_WORLD();
        ground = qmtest::AddFlatGround(physicsWorld->GetWorld(), 64);
    }
    void TearDown() override {
        gravik::g_HardwarePcf = false;
        gravik::g_DefaultMaterialEffectName = "Model";
        if (ground) {
            physicsWorld->GetWorld()->RemoveEntity(ground);
            ground->RemoveReference();
        }
        gravik::TRUCK_TEMPLATE::ReleaseTemplates();
        delete physicsWorld;
        delete resources;
        gravik::MODEL_MATERIAL::ClearFileCache();
        gravik::ReleaseVertexDeclarations();
        if (dev) {
            dev->UseProgram(0);
            dev->Release();
        }
    }
    std::vector<uint32_t> BackBuffer() {
        return qmtest::ReadBackBuffer(dev);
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

    // The scout a metre over the ground, in the world; the test releases it.
    gravik::TRUCK* DroppedScout() {
        gravik::TRUCK_SETUP setup;
        setup.m_TemplateName = "scout";
        gravik::TRUCK* scout = gravik::CreateTruck(nullptr, setup);
        if (!scout) return nullptr;
        scout->MoveTo(pm::MatrixTranslation(0, 1.0f, 0));
        scout->AddToWorld(physicsWorld->GetWorld());
        return scout;
    }
    // A lit scene of its own for the renderer, drawing what the test adds.
    void SetUpScene(gravik::RENDERER& renderer, gravik::SCENE& scene) {
        renderer.m_FxaaEnabled = false;
        renderer.m_SsaoEnabled = false;
        papp::BackBufferDesc desc;
        desc.Width = desc.Height = kSize;
        ASSERT_EQ(renderer.OnResetDevice(dev, desc), 0);
        ambient.cPosY = ambient.cMidY = ambient.cNegY = pm::Vec3(0.7f, 0.7f, 0.7f);
        scene.m_AmbientLight = &ambient;
        renderer.m_FirstScene = &scene;
    }
    // The scout settled on its wheels in a scene lit for drawing tests, with
    // the sky the game gives wet and glossy things to reflect; null when
    // either is missing.
    gravik::TRUCK* SettledScoutUnderTheSky(gravik::RENDERER& renderer, gravik::SCENE& scene) {
        SetUpScene(renderer, scene);
        qmtest::LightForDrawingTests(scene, ambient, skySun);
        scene.m_ReflectionTexture = resources->GetTexture("env/refl__d_cube.tga", gravik::TEXTURE_KIND_CUBE);
        gravik::TRUCK* scout = scene.m_ReflectionTexture ? DroppedScout() : nullptr;
        if (!scout) return nullptr;
        for (int i = 0; i < 120; ++i) {
            physicsWorld->Step(kStep);
            qmtest::ProcessTruckFrame(scout, kStep);
        }
        return scout;
    }
    void WriteClass(const std::string& path, const std::string& xml) {
        dir.Write("extra/" + path, qmtest::Scrambled(xml));
    }
    // Brightness (mean of the channels) of a pixel.
    static float Brightness(uint32_t c) { return float(((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF)) / 3.0f; }
    // The lowest row holding a pixel darker than the threshold, -1 for none.
    static int LowestDarkRow(const std::vector<uint32_t>& img, float threshold) {
        for (int y = int(kSize) - 1; y >= 0; --y)
            for (uint32_t x = 0; x < kSize; ++x)
                if (Brightness(img[size_t(y) * kSize + x]) < threshold) return y;
        return -1;
    }
    static int DarkWidth(const std::vector<uint32_t>& img, int row, float threshold) {
        int n = 0;
        for (uint32_t x = 0; x < kSize; ++x) n += Brightness(img[size_t(row) * kSize + x]) < threshold;
        return n;
    }

    qmtest::VfsSession session;
    qmtest::TempDir dir;
    gravik::AMBIENT_LIGHT ambient;
    gravik::DIRECTIONAL_LIGHT skySun;  // the sun of SettledScoutUnderTheSky
    pg::HeadlessContext ctx;
    pg::Device* dev = nullptr;
    gravik::RESOURCES* resources = nullptr;
    gravik::PHYSICS_WORLD* physicsWorld = nullptr;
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

    gravik::TRUCK* scout = DroppedScout();
    ASSERT_NE(scout, nullptr);
    scout->m_Chassis->AddToScene(&scene);
    for (int i = 0; i < 120; ++i) {
        physicsWorld->Step(kStep);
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

// Side on from its left in the sun, the scout fills the outline of a truck,
// and what fills it reads as its parts: red paint, dark glass, tyres and
// trim, the olive canvas over the bed.
TEST_F(TruckFrame, ScoutSeenFromTheSideShowsPaintGlassTyresAndCanvas) {
    gravik::RENDERER renderer(dev);
    gravik::SCENE scene;
    SetUpScene(renderer, scene);
    ambient.cPosY = ambient.cMidY = ambient.cNegY = pm::Vec3(0.35f, 0.35f, 0.35f);
    gravik::DIRECTIONAL_LIGHT sun;
    sun.vDir = pm::Vec3Normalize({0.3f, -0.8f, -0.5f});
    sun.cColor = {0.9f, 0.9f, 0.9f};
    scene.m_DirectionalLight = &sun;
    gravik::TRUCK* scout = DroppedScout();
    ASSERT_NE(scout, nullptr);
    for (int i = 0; i < 120; ++i) {
        physicsWorld->Step(kStep);
        scene.Process(kStep);
        scout->ProcessTruck(kStep);
    }
    camera.LookAt({0, 1.0f, 9}, {0, 0.9f, 0}, {0, 1, 0});
    camera.SetPerspective(0.8f, 1.0f, 0.5f, 100.0f);
    scout->m_Chassis->AddToScene(&scene);
    renderer.Render(&camera, kStep);
    const std::vector<uint32_t> truck = BackBuffer();
    scout->m_Chassis->RemoveFromScene(&scene);
    renderer.Render(&camera, kStep);
    const std::vector<uint32_t> empty = BackBuffer();

    // The screen box of the truck's outline, from its frame: 4.7 m from the
    // bumper to the tail (the spare wheel a little behind), the ground to the roof.
    const pm::Matrix root = scout->m_Chassis->GetRootFrame()->m_World;
    int x0 = int(kSize), x1 = -1, y0 = int(kSize), y1 = -1;
    for (float x : {-2.5f, 2.36f})
        for (bool top : {false, true})
            for (float z : {-1.06f, 1.06f}) {
                pm::Vec3 w = pm::Vec3TransformCoord({x, 1.72f, z}, root);
                if (!top) w.y = 0;  // where the tyres stand
                const pm::Vec3 s = pm::Vec3TransformCoord(w, camera.GetViewProjection());
                const int px = int((s.x + 1) * 0.5f * kSize), py = int((1 - s.y) * 0.5f * kSize);
                x0 = std::min(x0, px), x1 = std::max(x1, px), y0 = std::min(y0, py), y1 = std::max(y1, py);
            }
    int inside = 0, outside = 0, paint = 0, dark = 0, canvas = 0;
    for (int y = 0; y < int(kSize); ++y)
        for (int x = 0; x < int(kSize); ++x) {
            const uint32_t c = truck[size_t(y) * kSize + size_t(x)];
            if (c == empty[size_t(y) * kSize + size_t(x)]) continue;  // nothing of the truck there
            const bool in = x >= x0 && x <= x1 && y >= y0 && y <= y1;
            (in ? inside : outside) += 1;
            const int r = int((c >> 16) & 0xFF), g = int((c >> 8) & 0xFF), b = int(c & 0xFF);
            if (r > 2 * g && r > 2 * b && r > 50) ++paint;
            else if (Brightness(c) < 40) ++dark;
            else if (r > b + 12 && g > b + 12 && std::abs(r - g) < 30) ++canvas;
        }
    const int box = (x1 - x0 + 1) * (y1 - y0 + 1);
    // All of it inside its box, and not a box itself: the bonnet below the
    // cab, the wheel arches and the gaps under the sills leave over a quarter
    // of it empty (the truck covers 55 %). Then by colour: paint 19 % of it, glass,
    // tyres and trim 27 %, the canvas 14 %.
    const std::string figures = "box " + std::to_string(box) + ", inside " + std::to_string(inside) + ", outside " +
                                std::to_string(outside) + ", paint " + std::to_string(paint) + ", dark " +
                                std::to_string(dark) + ", canvas " + std::to_string(canvas);
    EXPECT_EQ(outside, 0) << figures;
    EXPECT_GT(inside, box / 2) << figures;
    EXPECT_LT(inside, box * 3 / 4) << figures;
    EXPECT_GT(paint, inside / 7) << figures;
    EXPECT_GT(dark, inside / 5) << figures;
    EXPECT_GT(canvas, inside / 12) << figures;
    scout->Release();
}

TEST_F(TruckFrame, TyreFlattensWhereItTouchesTheGround) {
    gravik::RENDERER renderer(dev);
    gravik::SCENE scene;
    SetUpScene(renderer, scene);
    gravik::TRUCK* scout = DroppedScout();
    ASSERT_NE(scout, nullptr);
    for (int i = 0; i < 180; ++i) {
        physicsWorld->Step(kStep);
        scout->m_Chassis->Process(kStep);
        for (gravik::TRUCK_WHEEL_MODEL* w : scout->m_WheelModels) w->Process(kStep);
        scout->m_Chassis->UpdateTransforms();
        scout->ProcessTruck(kStep);
    }
    // A left wheel seen from its side, the camera's 0.5 m square centred on
    // the tyre's lowest point: 256 pixels a metre.
    gravik::TRUCK_WHEEL_MODEL* wheel = nullptr;
    for (gravik::TRUCK_WHEEL_MODEL* w : scout->m_WheelModels)
        if (!w->m_VehicleWheel->m_Side) wheel = w;
    ASSERT_NE(wheel, nullptr);
    const float squash = wheel->m_Squash;
    EXPECT_GT(squash, 0.01f);
    // The contact is below the centre.
    EXPECT_NEAR(std::atan2(wheel->m_ContactOffset.y, std::hypot(wheel->m_ContactOffset.x, wheel->m_ContactOffset.z)),
                -1.5708f, 0.1f);
    wheel->AddToScene(&scene);
    const pm::Matrix root = wheel->GetRootWorldMatrix();
    const pm::Vec3 c{root._41, root._42, root._43};
    const float bottom = c.y - wheel->m_VehicleWheel->m_Radius;
    camera.LookAt({c.x, bottom, c.z + 4}, {c.x, bottom, c.z}, {0, 1, 0});
    camera.SetOrthographic(0.5f, 0.5f, 0.5f, 20.0f);
    renderer.Render(&camera, kStep);
    const std::vector<uint32_t> soft = BackBuffer();
    wheel->m_Squash = 0;
    renderer.Render(&camera, kStep);
    const std::vector<uint32_t> hard = BackBuffer();
    wheel->RemoveFromScene(&scene);

    const float background = Brightness(hard.back());  // below the tyre
    const float tyre = Brightness(hard[size_t(kSize / 4) * kSize + kSize / 2]);
    ASSERT_GT(background - tyre, 40) << "the tyre does not stand out";
    const float threshold = (background + tyre) * 0.5f;
    const int hardRow = LowestDarkRow(hard, threshold), softRow = LowestDarkRow(soft, threshold);
    // Unsquashed, the tyre reaches the frame's middle; squashed, it stops
    // short by the squash, 256 pixels a metre.
    EXPECT_NEAR(hardRow, int(kSize / 2), 2);
    EXPECT_NEAR(float(hardRow - softRow), squash * 256.0f, 1.5f) << "squash " << squash;
    // Ten centimetres up, the tyre keeps its width: it gives only at the contact.
    const int up = hardRow - 26;
    EXPECT_NEAR(DarkWidth(soft, up, threshold), DarkWidth(hard, up, threshold), 1);
    scout->Release();
}

TEST_F(TruckFrame, MudCoversAWheelAndDarkensItsTyre) {
    // A light grey tyre on the scout's wheel mesh.
    WriteClass("classes/materials/test_light_tyre.xml", "<GravikMaterial AlbedoMultiplier=\"g(190; 190; 190)\"/>");
    WriteClass("meshes/trucks/test_light_wheel.xml",
               "<GravikXMesh Type=\"Wheel\" File=\"scout_wheel_src\"><WheelMesh RubberRadius=\"0.28\"/>"
               "<Material File=\"test_light_tyre\"/></GravikXMesh>");
    gravik::RENDERER renderer(dev);
    gravik::SCENE scene;
    SetUpScene(renderer, scene);
    gravik::XMESH* mesh = resources->GetMesh("trucks/test_light_wheel.xml", "Wheel", false);
    ASSERT_NE(mesh, nullptr);
    auto* wheel = new gravik::TRUCK_WHEEL_MODEL(mesh, nullptr);
    wheel->m_VehicleWheel = new gravik::VEHICLE_WHEEL;
    wheel->m_VehicleWheel->m_Radius = 0.45f;
    wheel->m_VehicleWheel->m_Width = 0.3f;
    gravik::RESOURCE_TEXTURE* mud = resources->GetTexture("wheel_mud_overlay__d.tga", gravik::TEXTURE_KIND_2D);
    gravik::RESOURCE_TEXTURE* mudNormal = resources->GetTexture("wheel_mud_overlay__n.tga", gravik::TEXTURE_KIND_2D);
    ASSERT_NE(mud, nullptr);
    wheel->SetMudOverlayTextures(mud, mudNormal);
    mud->Release();
    if (mudNormal) mudNormal->Release();
    wheel->SetRootWorldMatrix(pm::MatrixTranslation(0, 0.45f, 0));
    wheel->UpdateTransforms();
    wheel->AddToScene(&scene);
    // The wheel's outer face fills the middle of the picture.
    camera.LookAt({0, 0.45f, 3}, {0, 0.45f, 0}, {0, 1, 0});
    camera.SetOrthographic(1.2f, 1.2f, 0.5f, 20.0f);
    // Mean colour of the tyre's face between 0.2 and 0.4 m from the axle.
    auto face = [&](const std::vector<uint32_t>& img, float* r, float* b) {
        float sr = 0, sb = 0, sum = 0;
        int n = 0;
        for (uint32_t y = 0; y < kSize; ++y)
            for (uint32_t x = 0; x < kSize; ++x) {
                const float dx = (float(x) + 0.5f - kSize / 2.0f) / kSize * 1.2f;
                const float dy = (float(y) + 0.5f - kSize / 2.0f) / kSize * 1.2f;
                const float d = std::hypot(dx, dy);
                if (d < 0.2f || d > 0.4f) continue;
                const uint32_t c = img[size_t(y) * kSize + x];
                sr += float((c >> 16) & 0xFF);
                sb += float(c & 0xFF);
                sum += Brightness(c);
                ++n;
            }
        *r = sr / float(n);
        *b = sb / float(n);
        return sum / float(n);
    };
    renderer.Render(&camera, kStep);
    float cleanR, cleanB, muddyR, muddyB;
    const float clean = face(BackBuffer(), &cleanR, &cleanB);
    wheel->AddMudCoef(1);
    renderer.Render(&camera, kStep);
    const float muddy = face(BackBuffer(), &muddyR, &muddyB);
    // Fully muddy at a coefficient of 1 and above.
    wheel->AddMudCoef(2);
    renderer.Render(&camera, kStep);
    float deepR, deepB;
    const float deep = face(BackBuffer(), &deepR, &deepB);
    wheel->RemoveFromScene(&scene);
    delete wheel;

    EXPECT_GT(clean, 120.0f);
    EXPECT_NEAR(cleanR, cleanB, 3.0f);  // grey
    EXPECT_LT(muddy, clean * 0.75f) << "clean " << clean << ", muddy " << muddy;
    EXPECT_GT(muddyR, muddyB + 15.0f);  // brown
    EXPECT_NEAR(deep, muddy, 1.0f);
}

TEST_F(TruckFrame, AWetTyreDarkensWithASheenAndNeverTurnsPale) {
    gravik::RENDERER renderer(dev);
    gravik::SCENE scene;
    gravik::TRUCK* scout = SettledScoutUnderTheSky(renderer, scene);
    ASSERT_NE(scout, nullptr);
    gravik::TRUCK_WHEEL_MODEL* wheel = scout->m_WheelModels[0];
    wheel->AddToScene(&scene);
    // From outside the truck, a little ahead and above: the tread and the sidewall both show.
    const pm::Vec3 hub = wheel->m_VehicleWheel->m_Body->GetPosition();
    const pm::Vec3 centre = scout->GetRootBody()->GetPosition();
    const pm::Vec3 out = pm::Vec3Normalize({hub.x - centre.x, 0, hub.z - centre.z});
    camera.LookAt(hub + out * 1.6f + pm::Vec3{0, 0.7f, 0}, hub, {0, 1, 0});
    camera.SetPerspective(0.8f, 1.0f, 0.2f, 50.0f);

    wheel->Process(kStep);
    ASSERT_TRUE(wheel->m_MaterialCopies.empty()) << "dry: the tyre's own material";
    renderer.Render(&camera, kStep);
    const std::vector<uint32_t> dry = BackBuffer();
    wheel->m_Wetness = 1;
    wheel->Process(kStep);
    ASSERT_FALSE(wheel->m_MaterialCopies.empty()) << "wet: the wet look's copies";
    renderer.Render(&camera, kStep);
    const std::vector<uint32_t> wet = BackBuffer();
    wheel->RemoveFromScene(&scene);
    renderer.Render(&camera, kStep);
    const std::vector<uint32_t> none = BackBuffer();

    // Over the tyre's pixels: the mean, and the brightest 2 % (the highlights).
    // The rim inside it is metal: a pixel is rubber when its ray meets the
    // plane of the rim's lip (13 cm out from the hub) well beyond the rim's
    // radius (0.28 m).
    pm::Vec3 axle = gravik::VEHICLE_WHEEL::GetAxle(wheel->m_VehicleWheel);
    if (pm::Vec3Dot(axle, out) < 0) axle = -axle;
    const pm::Vec3 face = hub + axle * 0.13f;
    const pm::Matrix unproject = pm::MatrixInverse(camera.GetViewProjection());
    auto rubber = [&](size_t i) {
        const float sx = (float(i % kSize) + 0.5f) / kSize * 2 - 1, sy = 1 - (float(i / kSize) + 0.5f) / kSize * 2;
        const pm::Vec3 nearPoint = pm::Vec3TransformCoord({sx, sy, 0}, unproject);
        const pm::Vec3 dir = pm::Vec3TransformCoord({sx, sy, 1}, unproject) - nearPoint;
        const float t = pm::Vec3Dot(face - nearPoint, axle) / pm::Vec3Dot(dir, axle);
        const pm::Vec3 onFace = nearPoint + dir * t - face;
        return pm::Vec3Length(onFace - axle * pm::Vec3Dot(onFace, axle)) > 0.32f;
    };
    std::vector<float> dryLevels, wetLevels;
    for (size_t i = 0; i < dry.size(); ++i) {
        if (dry[i] == none[i] || !rubber(i)) continue;
        dryLevels.push_back(Brightness(dry[i]));
        wetLevels.push_back(Brightness(wet[i]));
    }
    ASSERT_GT(dryLevels.size(), kSize * kSize / 10);
    auto mean = [](const std::vector<float>& v) {
        float sum = 0;
        for (float x : v) sum += x;
        return sum / float(v.size());
    };
    auto highlight = [](std::vector<float> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() * 98 / 100];
    };
    const float dryMean = mean(dryLevels), wetMean = mean(wetLevels);
    // Black rubber, dry or wet: the wet look never lightens it.
    EXPECT_LT(dryMean, 40.0f);
    EXPECT_LE(wetMean, dryMean + 2.0f) << "dry " << dryMean << ", wet " << wetMean;
    // Wet rubber shines where the light catches it, but stays dark: a sheen, not white.
    EXPECT_LT(highlight(wetLevels), 110.0f) << "dry " << highlight(dryLevels);
    scout->Release();
}

// From the chase camera behind the scout at noon, its tail lights read as red
// lenses under the sky's reflection, not as pale glints.
TEST_F(TruckFrame, TailLightsReadRedFromBehind) {
    gravik::RENDERER renderer(dev);
    gravik::SCENE scene;
    gravik::TRUCK* scout = SettledScoutUnderTheSky(renderer, scene);
    ASSERT_NE(scout, nullptr);
    scout->m_Chassis->AddToScene(&scene);
    const pm::Matrix root = scout->m_Chassis->GetRootFrame()->m_World;
    camera.LookAt(pm::Vec3TransformCoord({-6.2f, 1.6f, 0}, root), pm::Vec3TransformCoord({-2.2f, 0.7f, 0}, root),
                  {0, 1, 0});
    camera.SetPerspective(0.8f, 1.0f, 0.5f, 100.0f);
    renderer.Render(&camera, kStep);
    const std::vector<uint32_t> img = BackBuffer();
    for (float z : {-0.8f, 0.8f}) {
        // The middle of the lens, on the tail's face.
        const pm::Vec3 lens = pm::Vec3TransformCoord({-2.24f, 0.65f, z}, root);
        const pm::Vec3 s = pm::Vec3TransformCoord(lens, camera.GetViewProjection());
        const int cx = int((s.x + 1) * 0.5f * kSize), cy = int((1 - s.y) * 0.5f * kSize);
        float r = 0, g = 0, b = 0;
        for (int y = cy - 1; y <= cy + 1; ++y)
            for (int x = cx - 1; x <= cx + 1; ++x) {
                const uint32_t c = img[size_t(y) * kSize + size_t(x)];
                r += float((c >> 16) & 0xFF) / 9, g += float((c >> 8) & 0xFF) / 9, b += float(c & 0xFF) / 9;
            }
        SCOPED_TRACE("lens at z " + std::to_string(z) + ": " + std::to_string(int(r)) + " " + std::to_string(int(g)) +
                     " " + std::to_string(int(b)));
        EXPECT_GT(r, 90.0f);
        EXPECT_GT(r, 2.5f * g);
        EXPECT_GT(r, 2.5f * b);
    }
    scout->m_Chassis->RemoveFromScene(&scene);
    scout->Release();
}

}  // namespace
