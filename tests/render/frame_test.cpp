// The frame on the real GL layer with the game's own effects: a lit box on a
// ground under a shadow map, drawn through RENDERER::Render to the back
// buffer, then the post chain and the logo. Regions are compared, not bytes.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "engine/files.h"
#include "engine/gravik.h"
#include "engine/mesh_container.h"
#include "engine/resources.h"
#include "engine/xmesh.h"
#include "platform/app/app.h"
#include "platform/gfx/device.h"
#include "platform/gfx/gl_internal.h"
#include "platform/gfx/headless.h"
#include "platform/gfx/image.h"
#include "platform/gfx/mesh/mesh.h"
#include "platform/vfs/vfs.h"
#include "render/camera.h"
#include "render/device_utils.h"
#include "render/effect_key.h"
#include "render/effect_variant.h"
#include "render/flares.h"
#include "render/light.h"
#include "render/material.h"
#include "render/model.h"
#include "render/particles.h"
#include "render/render_queue.h"
#include "render/renderer.h"
#include "render/scene.h"
#include "render/shadowmap.h"
#include "render/sky.h"
#include "tests/support/gl_suite.h"
#include "tests/support/picture_difference.h"
#include "tests/support/reference_picture.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vfs_session.h"
#include "vehicles/truck.h"
#include "vehicles/truck_addon.h"
#include "vehicles/truck_template.h"

namespace {

constexpr uint32_t kSize = 128;

bool AllFormats(uint32_t) { return true; }
bool NoFloatFormats(uint32_t f) { return f != pg::FMT_R16F && f != pg::FMT_R32F; }
bool NoColorFormat(uint32_t f) { return f != pg::FMT_A8R8G8B8; }

uint32_t Pack(const pm::Vec3& n) {
    auto b = [](float v) { return uint32_t(std::clamp(v * 0.5f + 0.5f, 0.0f, 1.0f) * 255.0f + 0.5f); };
    return 0xFF000000u | b(n.x) << 16 | b(n.y) << 8 | b(n.z);
}

struct Vertex28 {
    float x, y, z, u, v;
    uint32_t normal, tangent;
};

// A ground square of half size g at y = 0 and a box [-1, 1] x [0, 2] x [-1, 1], one subset.
gravik::XMESH* GroundAndBox(float g, gravik::MODEL_MATERIAL* material) {
    std::vector<Vertex28> v;
    std::vector<uint16_t> idx;
    auto quad = [&](pm::Vec3 p0, pm::Vec3 p1, pm::Vec3 p2, pm::Vec3 p3) {
        pm::Vec3 n = pm::Vec3Normalize(pm::Vec3Cross(p1 - p0, p2 - p0));
        const uint16_t base = uint16_t(v.size());
        for (const pm::Vec3& p : {p0, p1, p2, p3}) v.push_back({p.x, p.y, p.z, 0, 0, Pack(n), Pack({1, 0, 0})});
        for (int i : {0, 1, 2, 0, 2, 3}) idx.push_back(uint16_t(base + i));
    };
    // Clockwise seen from outside (left-handed: cross of the first two edges points inwards... normals fixed below).
    quad({-g, 0, -g}, {-g, 0, g}, {g, 0, g}, {g, 0, -g});
    const float a = 1, h = 2;
    quad({-a, h, -a}, {-a, h, a}, {a, h, a}, {a, h, -a});  // top
    quad({-a, 0, -a}, {-a, h, -a}, {a, h, -a}, {a, 0, -a});  // front (-z)
    quad({a, 0, a}, {a, h, a}, {-a, h, a}, {-a, 0, a});      // back
    quad({-a, 0, a}, {-a, h, a}, {-a, h, -a}, {-a, 0, -a});  // left
    quad({a, 0, -a}, {a, h, -a}, {a, h, a}, {a, 0, a});      // right
    // Our winding gives normals by the left-handed cross; make them face outwards/up.
    for (size_t q = 0; q < v.size(); q += 4) {
        pm::Vec3 p0{v[q].x, v[q].y, v[q].z}, p1{v[q + 1].x, v[q + 1].y, v[q + 1].z}, p2{v[q + 2].x, v[q + 2].y, v[q + 2].z};
        pm::Vec3 n = pm::Vec3Normalize(pm::Vec3Cross(p1 - p0, p2 - p0));
        pm::Vec3 centre = (p0 + p2) * 0.5f;
        pm::Vec3 out = q == 0 ? pm::Vec3(0, 1, 0) : pm::Vec3Normalize(centre - pm::Vec3(0, 1, 0));
        if (pm::Vec3Dot(n, out) < 0) n = -n;
        for (size_t k = 0; k < 4; ++k) v[q + k].normal = Pack(n);
    }
    auto* mesh = new gravik::XMESH;
    mesh->m_pFrameRoot = std::make_unique<gravik::MESH_FRAME>();
    mesh->m_pFrameRoot->m_Name = "Root";
    mesh->m_pFrameRoot->m_UseCount = 1;
    mesh->m_NumFrames = 1;
    auto container = std::make_unique<gravik::MESH_CONTAINER>();
    std::unique_ptr<pmesh::Mesh> m;
    EXPECT_EQ(pmesh::Mesh::Create(uint32_t(idx.size() / 3), uint32_t(v.size()), 0, gravik::VERTEX_DECL_MESH28, m),
              pmesh::Result::Ok);
    memcpy(m->LockVertexBuffer(0), v.data(), v.size() * sizeof(Vertex28));
    memcpy(m->LockIndexBuffer(0), idx.data(), idx.size() * 2);
    m->UnlockVertexBuffer();
    m->UnlockIndexBuffer();
    container->m_NumMaterials = 1;
    container->m_pMaterials.push_back(material);
    pmesh::AttributeRange r;
    r.faceCount = uint32_t(idx.size() / 3);
    r.vertexCount = uint32_t(v.size());
    container->m_AttributeTable.push_back(r);
    container->m_VertexDeclaration.assign(gravik::VERTEX_DECL_MESH28, gravik::VERTEX_DECL_MESH28 + 5);
    container->m_pMesh = std::move(m);
    container->m_Bounds = gravik::AABB(pm::Vec3(-g, 0, -g), pm::Vec3(g, 2, g));
    mesh->m_MeshContainers.push_back(container.get());
    mesh->m_pFrameRoot->m_pMeshContainer = std::move(container);
    return mesh;
}

// A model whose items write stencil 1, as plants and grass do: SSAO leaves them alone.
class MarkedModel : public gravik::MODEL {
public:
    using gravik::MODEL::MODEL;
    void OnAddRenderItem(gravik::BASE_MATERIAL*, const gravik::CAMERA*, gravik::RENDER_QUEUE*, gravik::RENDER_ITEM* item,
                         uint32_t) override {
        item->stencilRef = 1;
    }
};

// A material that marks the stencil while it is drawn, as foliage does, on
// items that carry no mark of their own.
class MarkingMaterial : public gravik::MODEL_MATERIAL {
public:
    MarkingMaterial() : gravik::MODEL_MATERIAL("Quagmor/Default") {}
    void SetDrawParameters(gravik::EFFECT_VARIANT* variant, gravik::CAMERA*, uint32_t) override {
        if (variant && variant->m_Effect) variant->m_Effect->GetDevice()->SetRenderState(pg::RS_STENCILREF, 1);
    }
};

class Frame : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.ok());
        gravik::g_UnscrambleDataFiles = true;
        gravik::g_DefaultMaterialEffectName = "Quagmor/Default";
        gravik::g_RenderTargetFormatSupported = AllFormats;
        std::filesystem::create_directories(dir.Path() / "write");
        ASSERT_TRUE(vfs::SetWriteDir((dir.Path() / "write").c_str()));
        ASSERT_TRUE(vfs::Mount(QM_RUN_DIR "/Shaders.zip", nullptr, true)) << "the run folder has no Shaders.zip";
        ASSERT_TRUE(ctx.Create(kSize, kSize, true));
        ASSERT_EQ(pg::CreateDevice(ctx.Params(), &dev), pg::kOk);
        gravik::CreateVertexDeclarations(dev);
        {
            qmtest::LogCapture quiet;  // no textures in this file system
            resources = new gravik::RESOURCES(dev);
        }
        white = Solid(4, 4, 0xFFFFFFFFu);
        resources->m_whiteTexture = white;
        white->AddRef();
    }
    void TearDown() override {
        gravik::g_HardwarePcf = gravik::g_IntzDepthTexture = false;
        gravik::g_DefaultMaterialEffectName = "Model";
        gravik::g_RenderTargetFormatSupported = AllFormats;
        if (white) white->Release();
        delete resources;
        gravik::ReleaseVertexDeclarations();
        if (dev) {
            dev->UseProgram(0);
            dev->Release();
        }
    }
    // A texture of one colour, held only by the returned resource.
    gravik::RESOURCE_TEXTURE* Solid(uint32_t w, uint32_t h, uint32_t argb) {
        pg::Texture* t = nullptr;
        EXPECT_EQ(dev->CreateTexture(w, h, 1, 0, pg::FMT_A8R8G8B8, pg::POOL_MANAGED, &t), pg::kOk);
        pg::LockedRect lr;
        t->LockRect(0, &lr, nullptr, 0);
        for (uint32_t y = 0; y < h; ++y)
            std::fill_n(reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.bits) + y * lr.pitch), w, argb);
        t->UnlockRect(0);
        auto* resource = new gravik::RESOURCE_TEXTURE(t);
        t->Release();
        return resource;
    }
    std::vector<uint32_t> BackBuffer() { return qmtest::ReadBackBuffer(dev); }
    // The picture kept under tests/render/reference/ (written from img
    // instead when QM_WRITE_REFERENCE is set).
    void Reference(const char* name, const std::vector<uint32_t>& img, std::vector<uint32_t>& want) {
        qmtest::ReferencePicture(std::string(QM_TEST_DIR) + "/reference/" + name, img, kSize, kSize, want);
    }
    // Mean of the green channel over a square of side 2r + 1.
    static float Mean(const std::vector<uint32_t>& img, int cx, int cy, int r = 2) {
        float sum = 0;
        int n = 0;
        for (int y = cy - r; y <= cy + r; ++y)
            for (int x = cx - r; x <= cx + r; ++x) {
                sum += float((img[size_t(y) * kSize + size_t(x)] >> 8) & 0xFF);
                ++n;
            }
        return sum / float(n);
    }
    void Reset(gravik::RENDERER& r) {
        papp::BackBufferDesc desc;
        desc.Width = desc.Height = kSize;
        ASSERT_EQ(r.OnResetDevice(dev, desc), 0);
    }
    pm::Vec2 ToScreen(const gravik::CAMERA& c, const pm::Vec3& p) {
        pm::Vec3 s = pm::Vec3TransformCoord(p, c.GetViewProjection());
        return {(s.x + 1) * 0.5f * kSize, (1 - s.y) * 0.5f * kSize};
    }

    qmtest::VfsSession session;
    qmtest::TempDir dir;
    pg::HeadlessContext ctx;
    pg::Device* dev = nullptr;
    gravik::RESOURCES* resources = nullptr;
    gravik::RESOURCE_TEXTURE* white = nullptr;
};

// A box on a ground square, lit from the side by a sun whose shadow map draws
// the active truck: here one whose chassis is the box and its ground; the
// renderer without FXAA, reset to the test's size, draws it.
struct SunlitBoxTruck {
    // The map with hardware comparison when g_HardwarePcf is set.
    explicit SunlitBoxTruck(pg::Device* dev) : renderer(dev), map(Light(), 1, 32, 8, 8, dev) {
        renderer.m_FxaaEnabled = false;
        papp::BackBufferDesc desc;
        desc.Width = desc.Height = kSize;
        reset = renderer.OnResetDevice(dev, desc);
        ambient.cPosY = ambient.cMidY = ambient.cNegY = pm::Vec3(0.15f, 0.15f, 0.15f);
        sun.vDir = Light();
        sun.cColor = {0.8f, 0.8f, 0.8f};
        scene.m_AmbientLight = &ambient;
        scene.m_DirectionalLight = &sun;
        map.FitToAABB(Box());
        gravik::XMESH* mesh = GroundAndBox(8, new gravik::MODEL_MATERIAL("Quagmor/Default"));
        model = new gravik::TRUCK_ADDON_MODEL("Demo", mesh);
        mesh->Release();
        auto* truckClass = new gravik::TRUCK_TEMPLATE();
        truck = new gravik::TRUCK(model, truckClass);
        truckClass->Release();
        model->AddToScene(&scene);
        scene.Process(0.016f);
        camera.LookAt({0, 10, -12}, {0, 0, 0}, {0, 1, 0});
        camera.SetPerspective(0.9f, 1.0f, 0.5f, 100.0f);
        renderer.m_FirstScene = &scene;
        renderer.m_ActiveTruck = truck;
    }
    ~SunlitBoxTruck() {
        scene.m_ShadowMap = nullptr;
        model->RemoveFromScene(&scene);
        truck->Release();  // with its chassis
    }
    // The light camera as the game sets it each frame: along the light, fitted round the box.
    void AimMap(const pm::Vec3& light) {
        map.LookAt(-light, {0, 0, 0}, {0, 1, 0});
        map.FitToAABB(Box());
    }
    static pm::Vec3 Light() { return pm::Vec3Normalize({1, -1, 0}); }
    static gravik::AABB Box() { return gravik::AABB({-8, 0, -8}, {8, 2, 8}); }
    gravik::RENDERER renderer;
    int32_t reset = -1;
    gravik::SCENE scene;
    gravik::AMBIENT_LIGHT ambient;
    gravik::DIRECTIONAL_LIGHT sun;
    gravik::SHADOWMAP map;
    gravik::TRUCK_ADDON_MODEL* model = nullptr;
    gravik::TRUCK* truck = nullptr;
    gravik::CAMERA camera;
};

TEST_F(Frame, ShadowUnderALitModelIsDarkerThanWithShadowsOff) {
    gravik::g_HardwarePcf = true;
    SunlitBoxTruck box(dev);
    ASSERT_EQ(box.reset, 0);
    ASSERT_NE(box.map.m_Texture, nullptr);
    const gravik::CAMERA& camera = box.camera;
    // The box shades the ground on the far side from the light: (2.5, 0, 0)
    // looks back up the light onto (1, 1.5, 0), inside the box; (-4, 0, 0) is open ground.
    const pm::Vec2 shaded = ToScreen(camera, {2.5f, 0, 0});
    const pm::Vec2 open = ToScreen(camera, {-4, 0, 0});

    box.scene.m_ShadowMap = &box.map;
    box.renderer.Render(&box.camera, 0.016f);
    const std::vector<uint32_t> withShadows = BackBuffer();
    box.scene.m_ShadowMap = nullptr;
    box.renderer.Render(&box.camera, 0.016f);
    const std::vector<uint32_t> without = BackBuffer();

    const float shadow = Mean(withShadows, int(shaded.x), int(shaded.y));
    const float lit = Mean(without, int(shaded.x), int(shaded.y));
    EXPECT_LT(shadow + 30, lit) << "shadowed " << shadow << ", unshadowed " << lit;
    // Open ground is lit the same either way.
    EXPECT_NEAR(Mean(withShadows, int(open.x), int(open.y)), Mean(without, int(open.x), int(open.y)), 4.0f);
    EXPECT_GT(Mean(without, int(open.x), int(open.y)), 80.0f);
}

// A parked truck under the turning sun: the shadow map is drawn again only
// when the truck moves or the light has turned by a tenth of a degree; in
// between the frame reads the last drawing, by the light camera it was drawn
// with, and looks exactly as it did.
TEST_F(Frame, TheShadowMapIsDrawnAgainOnlyWhenTheTruckOrTheSunHasMoved) {
    gravik::g_HardwarePcf = true;
    SunlitBoxTruck box(dev);
    ASSERT_EQ(box.reset, 0);
    ASSERT_NE(box.map.m_Texture, nullptr);
    box.scene.m_ShadowMap = &box.map;
    // The light turned about the z axis by an angle (radians).
    auto turned = [](float a) {
        const pm::Vec3 l = SunlitBoxTruck::Light();
        return pm::Vec3(l.x * std::cos(a) - l.y * std::sin(a), l.x * std::sin(a) + l.y * std::cos(a), l.z);
    };
    auto frame = [&](const pm::Vec3& light) {
        box.AimMap(light);
        box.renderer.Render(&box.camera, 0.016f);
        return BackBuffer();
    };
    const std::vector<uint32_t> first = frame(SunlitBoxTruck::Light());
    const pm::Matrix drawnView = box.map.m_View;
    EXPECT_EQ(box.map.m_DrawCount, 1u);
    struct Step {
        const char* what;
        float angle;
        uint32_t draws;  // after the step
    };
    const Step steps[] = {{"nothing moved", 0, 1}, {"the sun turned 0.05 degrees", 0.000873f, 1},
                          {"the sun turned 0.1 degrees in all", 0.001745f, 1}, {"the sun turned 1 degree", 0.01745f, 2}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const std::vector<uint32_t> img = frame(turned(step.angle));
        EXPECT_EQ(box.map.m_DrawCount, step.draws);
        if (box.map.m_DrawCount == 1) {
            EXPECT_EQ(memcmp(&box.map.m_View, &drawnView, sizeof(drawnView)), 0) << "read by the camera it was drawn with";
            const qmtest::PICTURE_DIFFERENCE d = qmtest::ComparePictures(first.data(), img.data(), img.size(), 0);
            EXPECT_EQ(d.off, 0) << "pixels changed, the worst by " << d.worst;
        }
    }
    // The truck moves 2 cm: its shadow is drawn again.
    box.model->SetRootWorldMatrix(pm::MatrixTranslation(0.02f, 0, 0));
    box.scene.Process(0.016f);
    frame(turned(0.01745f));
    EXPECT_EQ(box.map.m_DrawCount, 3u);
    // A map made anew (a reset device) is drawn whatever stood still.
    box.map.OnLostDevice();
    box.map.OnResetDevice(nullptr, papp::BackBufferDesc{});
    frame(turned(0.01745f));
    EXPECT_EQ(box.map.m_DrawCount, 4u);
}

// A first start's warm-up shared with a helper process draws only its own
// share of the parked truck's shadow; the pass that builds everything after
// it draws the shadow again, so the first frame of play shows it whole and
// builds nothing. Whichever share the shadow's draws fall to.
class SharedWarmUp : public Frame, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(SharedWarmUp, LeavesTheParkedTrucksShadowWholeAndNothingForPlay) {
    gravik::g_HardwarePcf = true;
    SunlitBoxTruck box(dev);
    ASSERT_EQ(box.reset, 0);
    ASSERT_NE(box.map.m_Texture, nullptr);
    box.scene.m_ShadowMap = &box.map;
    box.AimMap(SunlitBoxTruck::Light());
    const pm::Vec2 shaded = ToScreen(box.camera, {2.5f, 0, 0});
    const pm::Vec2 open = ToScreen(box.camera, {-4, 0, 0});
    const uint32_t day = gravik::RENDERER::LightingOf(false, true);
    struct ShareLifted {
        ~ShareLifted() { pg::SetBuildShare(0, 1); }
    } lifted;
    auto warmUp = [&] {
        box.renderer.StartWarmUp(day);
        for (int slice = 0; slice < 50; ++slice)
            if (box.renderer.WarmUp(&box.camera, 10.0)) return true;
        return false;
    };
    pg::SetBuildShare(GetParam(), 2);
    ASSERT_TRUE(warmUp());
    EXPECT_GT(pg::GetBuildSliceCounts().others, 0u) << "the other share drew nothing here";
    pg::SetBuildShare(0, 1);
    ASSERT_TRUE(warmUp());

    const uint32_t setups = dev->DemandSetupCount(), links = pg::DemandLinkCount();
    box.renderer.Render(&box.camera, 0.016f);
    const std::vector<uint32_t> img = BackBuffer();
    EXPECT_EQ(dev->DemandSetupCount(), setups) << "play built a draw setup";
    EXPECT_EQ(pg::DemandLinkCount(), links) << "play linked a program";
    const float dark = Mean(img, int(shaded.x), int(shaded.y)), lit = Mean(img, int(open.x), int(open.y));
    EXPECT_LT(dark + 30, lit) << "shadowed " << dark << ", open ground " << lit;
}

INSTANTIATE_TEST_SUITE_P(Shares, SharedWarmUp, ::testing::Values(0u, 1u));

// The overdraw measurement serves diagnostics alone, and on a software
// rasteriser every colour pass drawn under its query needs draw code of its
// own: there the queues measure nothing, also when the renderer is made
// before the device (as the game makes it) and meets it at the reset.
TEST_F(Frame, OnASoftwareRasteriserTheQueuesMeasureNoOverdraw) {
    ASSERT_TRUE(pg::IsSoftwareRasterizer(dev->RendererName())) << dev->RendererName();
    gravik::RENDERER renderer;
    qmtest::LogCapture log;
    const auto said = [&] {
        return std::count_if(log.Lines().begin(), log.Lines().end(),
                             [](const std::string& l) { return l.find("no overdraw measurement") != std::string::npos; });
    };
    Reset(renderer);
    for (gravik::RENDER_QUEUE* queue : {renderer.m_ShadowQueue, renderer.m_FirstSceneQueue, renderer.m_SecondSceneQueue})
        EXPECT_FALSE(queue->m_MeasureOverdraw);
    EXPECT_EQ(said(), 1);
    gravik::CAMERA camera;
    camera.LookAt({0, 0, -5}, {0, 0, 0}, {0, 1, 0});
    camera.SetPerspective(0.9f, 1.0f, 0.5f, 100.0f);
    renderer.Render(&camera, 0.016f);
    EXPECT_EQ(renderer.m_FirstSceneQueue->m_OverdrawQueries, nullptr) << "no queries made";
    // A second reset says nothing new.
    Reset(renderer);
    EXPECT_EQ(said(), 1);
}

TEST_F(Frame, PostChainAppliesBrightnessAndContrastWithoutGrading) {
    gravik::RENDERER renderer(dev);
    Reset(renderer);
    gravik::CAMERA camera;
    camera.LookAt({0, 0, -5}, {0, 0, 0}, {0, 1, 0});
    camera.SetPerspective(0.9f, 1.0f, 0.5f, 100.0f);
    auto centre = [&] {
        renderer.Render(&camera, 0.016f);
        return Mean(BackBuffer(), kSize / 2, kSize / 2, 8);
    };
    const float plain = centre();
    EXPECT_NEAR(plain, 0xAA, 3.0f);  // the clear colour, copied unchanged
    renderer.m_Brightness = 0.2f;
    const float brighter = centre();
    EXPECT_GT(brighter, plain + 20);
    renderer.m_Brightness = 0.0f;
    renderer.m_Contrast = 0.4f;  // towards mid grey
    const float flatter = centre();
    EXPECT_LT(flatter, plain - 10);
    renderer.m_Contrast = 1.0f;
    EXPECT_NEAR(centre(), plain, 3.0f);
}

TEST_F(Frame, LogoSitsInTheBottomRightCorner) {
    gravik::RENDERER renderer(dev);
    Reset(renderer);
    renderer.m_LogoTexture = Solid(16, 16, 0xFFFF0000u);
    gravik::CAMERA camera;
    camera.LookAt({0, 0, -5}, {0, 0, 0}, {0, 1, 0});
    camera.SetPerspective(0.9f, 1.0f, 0.5f, 100.0f);
    renderer.Render(&camera, 0.016f);
    const std::vector<uint32_t> img = BackBuffer();
    auto red = [&](int x, int y) { return (img[size_t(y) * kSize + size_t(x)] >> 16) & 0xFF; };
    auto green = [&](int x, int y) { return (img[size_t(y) * kSize + size_t(x)] >> 8) & 0xFF; };
    // Pixels kSize - 24 .. kSize - 9 on both axes.
    EXPECT_GT(red(kSize - 16, kSize - 16), 0xF0u);
    EXPECT_LT(green(kSize - 16, kSize - 16), 0x10u);
    EXPECT_GT(red(kSize - 24, kSize - 9), 0xF0u);
    EXPECT_NEAR(int(green(kSize - 8, kSize - 8)), 0xAA, 3);  // the margin
    EXPECT_NEAR(int(green(kSize - 25, kSize - 16)), 0xAA, 3);
    EXPECT_NEAR(int(green(10, 10)), 0xAA, 3);
}

TEST_F(Frame, TargetsOfTinyBackBufferAndDepthWithoutFloatFormats) {
    gravik::RENDERER renderer(dev);
    papp::BackBufferDesc desc;
    desc.Width = desc.Height = 3;
    ASSERT_EQ(renderer.OnResetDevice(dev, desc), 0);
    ASSERT_NE(renderer.m_HalfTarget0, nullptr);
    EXPECT_EQ(renderer.m_HalfTarget0->Width(0), 2u);
    EXPECT_EQ(renderer.m_HalfTarget1->Height(0), 2u);
    EXPECT_EQ(renderer.m_ZTexture, nullptr);  // no INTZ support: no depth texture
    renderer.OnLostDevice();
    EXPECT_EQ(renderer.m_ColorTarget0, nullptr);

    gravik::g_IntzDepthTexture = true;
    gravik::g_RenderTargetFormatSupported = NoFloatFormats;
    qmtest::LogCapture log;
    desc.Width = desc.Height = 16;
    EXPECT_EQ(renderer.OnResetDevice(dev, desc), 0);  // the reset goes on
    EXPECT_EQ(renderer.m_ZTexture, nullptr);
    EXPECT_NE(renderer.m_ColorTarget1, nullptr);
    const auto& lines = log.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Info,System| Cant create Z texture : D3DFMT_R16F and D3DFMT_R32F not supported"),
              lines.end());
    renderer.OnLostDevice();
    gravik::g_RenderTargetFormatSupported = AllFormats;
    EXPECT_EQ(renderer.OnResetDevice(dev, desc), 0);
    EXPECT_NE(renderer.m_ZTexture, nullptr);
    EXPECT_EQ(renderer.m_ZTexture->GetFormat(), pg::FMT_R16F);
    renderer.OnLostDevice();

    gravik::g_RenderTargetFormatSupported = NoColorFormat;
    papp::DeviceSettings settings;
    qmtest::LogCapture log2;
    EXPECT_FALSE(renderer.ModifyDeviceSettings(settings));
    EXPECT_EQ(log2.Lines().at(0), "System| BB format(D3DFMT_A8R8G8B8) not supported.");
}

TEST_F(Frame, ShadowMapSurfacesComeTogetherOrNotAtAll) {
    qmtest::LogCapture log;
    gravik::g_RenderTargetFormatSupported = NoFloatFormats;
    {
        gravik::SHADOWMAP map({0, -1, 0}, 1, 32, 8, 8, dev);
        EXPECT_EQ(map.m_Texture, nullptr);
        EXPECT_EQ(map.m_DepthSurface, nullptr);
        EXPECT_EQ(map.CreateRenderTarget(), 0);  // no formats: no map, not an error
    }
    gravik::g_RenderTargetFormatSupported = AllFormats;
    {
        gravik::SHADOWMAP map({0, -1, 0}, 1, 32, 8, 8, dev);
        ASSERT_NE(map.m_Texture, nullptr);
        EXPECT_NE(map.m_DepthSurface, nullptr);
        EXPECT_EQ(map.m_Texture->GetFormat(), pg::FMT_R16F);
        // A size the device refuses: neither surface survives and the failure is returned.
        map.OnLostDevice();
        map.m_Size = 1u << 20;
        EXPECT_LT(map.CreateRenderTarget(), 0);
        EXPECT_EQ(map.m_Texture, nullptr);
        EXPECT_EQ(map.m_DepthSurface, nullptr);
    }
    gravik::g_HardwarePcf = true;
    {
        gravik::SHADOWMAP map({0, -1, 0}, 1, 32, 8, 8, dev);
        ASSERT_NE(map.m_Texture, nullptr);
        EXPECT_NE(map.m_ColorSurface, nullptr);
        EXPECT_EQ(map.m_Texture->GetFormat(), pg::FMT_D24X8);
        map.OnLostDevice();
        map.m_Size = 1u << 20;
        EXPECT_LT(map.CreateRenderTarget(), 0);
        EXPECT_EQ(map.m_Texture, nullptr);
        EXPECT_EQ(map.m_ColorSurface, nullptr);
    }
    const auto& lines = log.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Info,System| Cant create shadowmap : D3DFMT_R16F and D3DFMT_R32F not supported"),
              lines.end());
}

// The lit box without shadows, seen from above and aside, through the whole
// frame; its items may mark the stencil, or its material while drawn.
enum class MARK { NONE, ITEMS, MATERIAL };

struct BoxScene {
    gravik::SCENE scene;
    gravik::AMBIENT_LIGHT ambient;
    gravik::DIRECTIONAL_LIGHT sun;
    gravik::CAMERA camera;
    gravik::MODEL* model = nullptr;
    explicit BoxScene(gravik::RENDERER& renderer, MARK mark = MARK::NONE) {
        ambient.cPosY = ambient.cMidY = ambient.cNegY = pm::Vec3(0.5f, 0.5f, 0.5f);
        sun.vDir = pm::Vec3Normalize({1, -1, 0.5f});
        sun.cColor = {0.5f, 0.5f, 0.5f};
        scene.m_AmbientLight = &ambient;
        scene.m_DirectionalLight = &sun;
        gravik::XMESH* mesh = GroundAndBox(
            8, mark == MARK::MATERIAL ? new MarkingMaterial : new gravik::MODEL_MATERIAL("Quagmor/Default"));
        model = mark == MARK::ITEMS ? new MarkedModel("Demo", mesh) : new gravik::MODEL("Demo", mesh);
        mesh->Release();
        model->AddToScene(&scene);
        scene.Process(0.016f);
        renderer.m_FirstScene = &scene;
        camera.LookAt({3, 5, -6}, {0, 0.5f, 0}, {0, 1, 0});
        camera.SetPerspective(0.9f, 1.0f, 0.5f, 50.0f);
    }
    ~BoxScene() {
        model->RemoveFromScene(&scene);
        delete model;
    }
};

TEST_F(Frame, AnisotropyStartsOffOnlyOnACpuRasteriser) {
    EXPECT_TRUE(pg::IsSoftwareRasterizer("llvmpipe (LLVM 15.0.6, 256 bits)"));
    EXPECT_TRUE(pg::IsSoftwareRasterizer("softpipe"));
    EXPECT_FALSE(pg::IsSoftwareRasterizer("AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)"));
    EXPECT_FALSE(pg::IsSoftwareRasterizer(""));
    // The headless context is llvmpipe.
    ASSERT_TRUE(pg::IsSoftwareRasterizer(dev->RendererName())) << dev->RendererName();
    EXPECT_EQ(gravik::RENDERER(dev).m_MaxAnisotropy, 0u);
}

TEST_F(Frame, FxaaSoftensTheBoxSilhouette) {
    gravik::RENDERER renderer(dev);
    renderer.m_SsaoEnabled = false;
    Reset(renderer);
    BoxScene box(renderer);
    auto hardSteps = [&](bool fxaa) {
        renderer.m_FxaaEnabled = fxaa;
        renderer.Render(&box.camera, 0.016f);
        const std::vector<uint32_t> img = BackBuffer();
        int steps = 0, soft = 0;
        for (uint32_t y = 0; y < kSize; ++y)
            for (uint32_t x = 1; x < kSize; ++x) {
                const int a = int((img[y * kSize + x] >> 8) & 0xFF), b = int((img[y * kSize + x - 1] >> 8) & 0xFF);
                if (std::abs(a - b) > 40) ++steps;
                if (std::abs(a - b) > 8 && std::abs(a - b) <= 40) ++soft;
            }
        return std::make_pair(steps, soft);
    };
    const auto off = hardSteps(false);
    const auto on = hardSteps(true);
    ASSERT_GT(off.first, 20) << "the box should have hard edges without FXAA";
    // The staircases along the slanted edges gain in-between shades; no new hard steps appear.
    EXPECT_LE(on.first, off.first);
    EXPECT_GT(on.second, off.second + off.second / 3) << off.second << " -> " << on.second;
}

TEST_F(Frame, SsaoDarkensTheCornerWhereBoxMeetsGround) {
    gravik::g_IntzDepthTexture = true;
    gravik::RENDERER renderer(dev);
    renderer.m_FxaaEnabled = false;
    Reset(renderer);
    ASSERT_NE(renderer.m_ZTexture, nullptr);
    // Ground just in front of the box's front face, and open ground further out.
    auto ratios = [&](BoxScene& box) {
        const pm::Vec2 corner = ToScreen(box.camera, {0, 0.02f, -1.1f});
        const pm::Vec2 open = ToScreen(box.camera, {-3.5f, 0, -3});
        auto shot = [&](bool ssao) {
            renderer.m_SsaoEnabled = ssao;
            renderer.Render(&box.camera, 0.016f);
            return BackBuffer();
        };
        const std::vector<uint32_t> with = shot(true), without = shot(false);
        return std::make_pair(Mean(with, int(corner.x), int(corner.y), 1) / Mean(without, int(corner.x), int(corner.y), 1),
                              Mean(with, int(open.x), int(open.y), 1) / Mean(without, int(open.x), int(open.y), 1));
    };
    {
        BoxScene box(renderer);  // a plain model writes no stencil mark
        const auto [corner, open] = ratios(box);
        EXPECT_LT(corner, open - 0.05f) << "corner " << corner << ", open " << open;
        EXPECT_GT(open, 0.9f);
    }
    // Marked like mud (its items) or like foliage (its material while drawn): left alone.
    for (MARK mark : {MARK::ITEMS, MARK::MATERIAL}) {
        BoxScene box(renderer, mark);
        const auto [corner, open] = ratios(box);
        EXPECT_NEAR(corner, 1.0f, 0.02f) << int(mark);
        EXPECT_NEAR(open, 1.0f, 0.02f) << int(mark);
    }
}

// The mark that keeps SSAO off foliage and mud travels with the linear
// depth, not in GL's stencil: a stencil write together with alpha-killed
// leaves would move a CPU rasteriser's depth test behind the leaves' whole
// fragment shader. After a frame of marked boxes (SSAO leaves them alone,
// above) the depth buffer holds the scene and no stencil bit.
TEST_F(Frame, MarksReachSsaoWithoutStencilWrites) {
    gravik::g_IntzDepthTexture = true;
    gravik::RENDERER renderer(dev);
    renderer.m_FxaaEnabled = false;
    renderer.m_SsaoEnabled = true;
    Reset(renderer);
    ASSERT_NE(renderer.m_IntzDepth, nullptr);
    for (MARK mark : {MARK::ITEMS, MARK::MATERIAL}) {
        BoxScene box(renderer, mark);
        renderer.Render(&box.camera, 0.016f);
        // Depth in the high 24 bits, stencil in the low 8.
        std::vector<uint32_t> zs(kSize * kSize);
        glGetTextureImage(renderer.m_IntzDepth->Gl().gl, 0, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8,
                          GLsizei(zs.size() * 4), zs.data());
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        int drawn = 0, stencilled = 0;
        for (uint32_t v : zs) {
            drawn += (v >> 8) < 0xFFFFFFu;
            stencilled += (v & 0xFF) != 0;
        }
        EXPECT_GT(drawn, int(kSize * kSize / 2)) << int(mark);
        EXPECT_EQ(stencilled, 0) << int(mark);
    }
}

// What the full-screen chain costs a CPU rasteriser is the pixels it shades.
// With SSAO and FXAA on and nothing for post-processing to do, the chain
// adds a quarter screen to the frame (SSAO at half size): FXAA writes the
// back buffer in place of the copy the frame ends with when they are off,
// and what SSAO leaves alone comes with the depth, not a mask pass of its own.
TEST_F(Frame, SsaoAndFxaaAddAQuarterScreenOfShading) {
    gravik::g_IntzDepthTexture = true;
    gravik::RENDERER renderer(dev);
    Reset(renderer);
    GLuint query = 0;
    glGenQueries(1, &query);
    for (MARK mark : {MARK::NONE, MARK::ITEMS, MARK::MATERIAL}) {
        BoxScene box(renderer, mark);
        // Fragments shaded by one frame (the first of each kind makes its programs).
        auto shaded = [&](bool effects) {
            renderer.m_SsaoEnabled = renderer.m_FxaaEnabled = effects;
            renderer.Render(&box.camera, 0.016f);
            glBeginQuery(GL_FRAGMENT_SHADER_INVOCATIONS, query);
            renderer.Render(&box.camera, 0.016f);
            glEndQuery(GL_FRAGMENT_SHADER_INVOCATIONS);
            GLuint64 n = 0;
            glGetQueryObjectui64v(query, GL_QUERY_RESULT, &n);
            return double(n) / double(kSize * kSize);
        };
        const double on = shaded(true), off = shaded(false);
        EXPECT_GT(off, 1.0) << "the scene and the copy";
        EXPECT_NEAR(on - off, 0.25, 0.03) << int(mark);
    }
    glDeleteQueries(1, &query);
    // With post-processing the chain keeps its own last pass to the back buffer.
    renderer.m_Brightness = 0.1f;
    BoxScene box(renderer);
    renderer.Render(&box.camera, 0.016f);
    const std::vector<uint32_t> img = BackBuffer();
    renderer.m_Brightness = 0.0f;
    renderer.Render(&box.camera, 0.016f);
    const std::vector<uint32_t> plain = BackBuffer();
    EXPECT_GT(Mean(img, 10, 10), Mean(plain, 10, 10) + 20.0f);
}

TEST_F(Frame, SsaoAndFxaaPictureStaysAsItWas) {
    gravik::g_IntzDepthTexture = true;
    gravik::RENDERER renderer(dev);
    Reset(renderer);
    BoxScene box(renderer);
    renderer.Render(&box.camera, 0.016f);
    const std::vector<uint32_t> img = BackBuffer();
    std::vector<uint32_t> reference;
    ASSERT_NO_FATAL_FAILURE(Reference("box_ssao_fxaa.png", img, reference));
    const uint32_t* want = reference.data();
    // Per channel: the mean difference, the pixels off by more than a glance
    // shows (the occlusion's crease, now from half size, moves a little) and the worst.
    const qmtest::PICTURE_DIFFERENCE d = qmtest::ComparePictures(img.data(), want, img.size(), 24);
    EXPECT_LT(d.mean, 1.5) << "mean difference per channel";
    EXPECT_LT(d.off, int(img.size() / 100)) << d.off << " pixels differ by more than 24";
    EXPECT_LE(d.worst, 64);
}

TEST_F(Frame, SkyFillsTheViewAboveTheHorizon) {
    ASSERT_TRUE(vfs::Mount(QM_RUN_DIR "/Media.zip", nullptr, true)) << "the run folder has no Media.zip";
    gravik::RENDERER renderer(dev);
    Reset(renderer);
    BoxScene box(renderer);
    auto sky = std::make_unique<gravik::SKY>(dev);
    ASSERT_NE(sky->m_Mesh, nullptr);
    sky->m_SkyColor = {0.1f, 0.2f, 0.9f};
    sky->m_HorizonColor = {0.6f, 0.6f, 0.7f};
    sky->m_Radius = 40;
    // Level with the ground, looking along it: the upper half is sky, the ground lies below.
    box.camera.LookAt({0, 1, -7}, {0, 1, 0}, {0, 1, 0});
    sky->m_Center = box.camera.GetEye();
    renderer.Render(&box.camera, 0.016f);
    const std::vector<uint32_t> img = BackBuffer();
    auto channel = [&](int x, int y, int shift) { return int((img[size_t(y) * kSize + size_t(x)] >> shift) & 0xFF); };
    for (int x : {8, 64, 120}) {
        EXPECT_GT(channel(x, 6, 0), channel(x, 6, 16) + 40) << "blue sky at the top, column " << x;
        EXPECT_NE(img[6 * kSize + size_t(x)] & 0xFFFFFF, 0xAAAAAAu);
    }
    // Without the sky the clear colour shows there.
    sky.reset();
    renderer.Render(&box.camera, 0.016f);
    const std::vector<uint32_t> plain = BackBuffer();
    EXPECT_EQ(plain[6 * kSize + 64] & 0xFFFFFF, 0xAAAAAAu);
}

// The sky alone, low sun ahead in a light fog: the blue overhead, the glow
// round the sun and the horizon sinking into the fog look as they did.
TEST_F(Frame, SkyWithSunAndFogLooksAsItDid) {
    ASSERT_TRUE(vfs::Mount(QM_RUN_DIR "/Media.zip", nullptr, true)) << "the run folder has no Media.zip";
    gravik::RENDERER renderer(dev);
    renderer.m_SsaoEnabled = false;
    renderer.m_FxaaEnabled = false;
    Reset(renderer);
    BoxScene box(renderer);
    box.sun.vDir = pm::Vec3Normalize({-0.9f, -0.25f, 0.35f});
    box.sun.cColor = {1.0f, 0.9f, 0.75f};
    box.scene.m_FogParams[0] = 0.004f;
    box.scene.m_FogDistance = 400.0f;
    box.scene.m_FogColor = {0.65f, 0.7f, 0.75f};
    box.scene.m_FogScatterColor = {0.95f, 0.85f, 0.65f};
    box.scene.m_FogScatterDir = box.sun.vDir;
    box.scene.m_FogScatterAngle = std::acos(std::pow(0.5f, 1.0f / 8.0f));  // the cosine's eighth power
    gravik::SKY sky(dev);
    ASSERT_NE(sky.m_Mesh, nullptr);
    sky.m_SkyColor = {0.2f, 0.35f, 0.8f};
    sky.m_HorizonColor = {0.7f, 0.75f, 0.85f};
    sky.m_Radius = 40;
    box.camera.LookAt({0, 1, -7}, pm::Vec3(0, 1, -7) + pm::Vec3(0.9f, 0.15f, -0.35f), {0, 1, 0});
    sky.m_Center = box.camera.GetEye();
    // A frame sets the scene's shared parameters; then the dome alone on a cleared target.
    renderer.Render(&box.camera, 0.016f);
    dev->BeginScene();
    dev->Clear(0, nullptr, pg::CLEAR_TARGET | pg::CLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    {
        gravik::SCOPED_RENDER_STATE srgb(dev, pg::RS_SRGBWRITEENABLE, 1);
        sky.Render(&box.scene);
    }
    dev->EndScene();
    const std::vector<uint32_t> img = BackBuffer();
    std::vector<uint32_t> want;
    ASSERT_NO_FATAL_FAILURE(Reference("sky_sun_fog.png", img, want));
    const qmtest::PICTURE_DIFFERENCE d = qmtest::ComparePictures(img.data(), want.data(), img.size(), 4);
    EXPECT_LT(d.mean, 0.5) << "mean difference per channel";
    EXPECT_LT(d.off, int(img.size() / 200)) << d.off << " pixels differ by more than 4";
    EXPECT_LE(d.worst, 8);
}

// The fog under a sun straight ahead of the eye: the pixel looking at the
// sun takes its whole colour; one 23 degrees off it nearly all of it when the
// day's fog scatters over 40 degrees, next to nothing over 10.
TEST_F(Frame, FogBrightensTowardsTheSunByTheScatterAngle) {
    gravik::RENDERER renderer(dev);
    renderer.m_SsaoEnabled = false;
    renderer.m_FxaaEnabled = false;
    Reset(renderer);
    BoxScene box(renderer);
    // Straight down onto the open ground beside the box, in a fog thick enough to hide it.
    box.camera.LookAt({-4, 3, -4}, {-4, 0, -4}, {0, 0, 1});
    box.sun.vDir = {0, 1, 0};  // the sun below, the eye looking at it
    box.scene.m_FogParams[0] = 20.0f;
    box.scene.m_FogColor = {0.2f, 0.2f, 0.2f};
    box.scene.m_FogScatterDir = box.sun.vDir;
    // The screen's middle looks at the sun; column 120, on its row, 22.9 degrees off it.
    const int side = 120;
    const float off = std::atan((side + 0.5f - kSize / 2.0f) / (kSize / 2.0f) * std::tan(0.45f));
    ASSERT_NEAR(off * 57.29578f, 22.9f, 0.3f);
    auto look = [&](const pm::Vec3& scatterColor, float degrees) {
        box.scene.m_FogScatterColor = scatterColor;
        box.scene.m_FogScatterAngle = degrees * 0.017453292f;
        renderer.Render(&box.camera, 0.016f);
        const std::vector<uint32_t> img = BackBuffer();
        return std::pair<float, float>{Mean(img, kSize / 2, kSize / 2, 1), Mean(img, side, kSize / 2, 1)};
    };
    const auto [fogMiddle, fog] = look({0.2f, 0.2f, 0.2f}, 40);
    EXPECT_NEAR(fogMiddle, fog, 1.0f) << "a fog of one colour";
    struct Case {
        float degrees;
        float lowShare, highShare;  // of the way from the fog's colour to the sun's, 23 degrees off
    } cases[] = {{10, 0.0f, 0.05f}, {25, 0.4f, 0.75f}, {40, 0.8f, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        const auto [middle, at] = look({1, 1, 1}, c.degrees);
        EXPECT_GT(middle, 250.0f) << "the sun's own colour where the eye looks at it";
        const float share = (at - fog) / (middle - fog);
        EXPECT_GE(share, c.lowShare);
        EXPECT_LE(share, c.highShare);
    }
    // No scatter angle: the fog has no glow at all.
    EXPECT_NEAR(look({1, 1, 1}, 0).first, fog, 1.0f);
}

// The day's depth of field (sharp from 3 m, wholly blurred at 400 m) on the
// sunlit face of the box against the dim ground behind it, seen as large
// from 7 m and from 300 m through a longer lens: at 7 m the edge stays as it
// was without, far it spreads over more pixels, and at 1.5 m, short of the
// focus, it softens; with or without anti-aliasing and post-processing.
TEST_F(Frame, TheDaysDepthOfFieldBlursTheFarBoxAndLeavesTheNearOneSharp) {
    gravik::g_IntzDepthTexture = true;
    gravik::RENDERER renderer(dev);
    renderer.m_SsaoEnabled = false;
    Reset(renderer);
    ASSERT_NE(renderer.m_ZTexture, nullptr);
    gravik::SCENE scene;
    gravik::AMBIENT_LIGHT ambient;
    ambient.cPosY = ambient.cMidY = ambient.cNegY = pm::Vec3(0.05f, 0.05f, 0.05f);
    gravik::DIRECTIONAL_LIGHT sun;
    sun.vDir = pm::Vec3Normalize({0.3f, -0.15f, 1});  // on the box's face, grazing the ground
    sun.cColor = {1, 1, 1};
    scene.m_AmbientLight = &ambient;
    scene.m_DirectionalLight = &sun;
    gravik::XMESH* mesh = GroundAndBox(600, new gravik::MODEL_MATERIAL("Quagmor/Default"));
    auto model = std::make_unique<gravik::MODEL>("Demo", mesh);
    mesh->Release();
    model->AddToScene(&scene);
    scene.Process(0.016f);
    renderer.m_FirstScene = &scene;
    gravik::CAMERA camera;
    // Pixels of a row through the face's left edge strictly between the
    // ground's shade and the face's: how wide the edge is. The row meets the
    // ground behind the box, 1.6 times as far as the face.
    auto edgeWidth = [&](float distance, float farRange) {
        scene.m_DofNearRange = 0.5f;
        scene.m_DofFocus = 3.0f;
        scene.m_DofFarRange = farRange;
        const float fov = 2 * std::atan(std::tan(0.45f) * 7.0f / distance);
        camera.LookAt({0, 1, -1 - distance}, {0, 1, 0}, {0, 1, 0});
        camera.SetPerspective(fov, 1.0f, 0.5f, 512.0f);
        renderer.Render(&camera, 0.016f);
        const std::vector<uint32_t> img = BackBuffer();
        const int y = 75;
        auto green = [&](int x) { return float((img[size_t(y) * kSize + size_t(x)] >> 8) & 0xFF); };
        const float ground = green(4), face = green(kSize / 2);
        EXPECT_GT(face, ground + 60) << "the sunlit face stands out of the ground";
        int width = 0;
        for (int x = 4; x < int(kSize / 2); ++x) {
            const float share = (green(x) - ground) / (face - ground);
            if (share > 0.1f && share < 0.9f) ++width;
        }
        return width;
    };
    // The anti-aliasing pass blurs it, or a copy in its place, once, with or without the post chain after.
    struct Case {
        const char* what;
        bool fxaa;
        float brightness;  // not 0: the post-processing chain runs
    } cases[] = {{"anti-aliasing", true, 0}, {"no anti-aliasing", false, 0},
                 {"no anti-aliasing, then the post chain", false, 0.02f},
                 {"anti-aliasing, then the post chain", true, 0.02f}};
    int firstFarDay = -1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        renderer.m_FxaaEnabled = c.fxaa;
        renderer.m_Brightness = c.brightness;
        const int nearSharp = edgeWidth(7, 0), nearDay = edgeWidth(7, 400);
        const int farSharp = edgeWidth(300, 0), farDay = edgeWidth(300, 400);
        EXPECT_LE(nearDay, nearSharp) << "7 m from the eye is in focus";
        EXPECT_LE(farSharp, nearSharp + 1) << "without depth of field the far edge is as sharp as the near";
        EXPECT_GE(farDay, farSharp + 2) << "300 m away the edge spreads";
        if (firstFarDay < 0) firstFarDay = farDay;
        EXPECT_NEAR(farDay, firstFarDay, 1) << "blurred once, as by the anti-aliasing";
        const int closeSharp = edgeWidth(1.5f, 0), closeDay = edgeWidth(1.5f, 400);
        EXPECT_GE(closeDay, closeSharp + 1) << "1.5 m from the eye, nearer than the focus, the edge softens";
    }
    model->RemoveFromScene(&scene);
}

TEST_F(Frame, FlareVisibilityFollowsItsOcclusionQuery) {
    gravik::RENDERER renderer(dev);
    Reset(renderer);
    BoxScene box(renderer);
    box.ambient.cPosY = box.ambient.cMidY = box.ambient.cNegY = pm::Vec3(0.1f, 0.1f, 0.1f);
    box.sun.cColor = {0.1f, 0.1f, 0.1f};
    gravik::FLARE_SYSTEM flares(dev);
    flares.m_DefaultTexture = white;
    white->AddRef();
    gravik::FLARE_DESC desc;
    desc.Color = pm::Color(1, 1, 1, 1);
    desc.Size = 0.5f;
    auto make = [&](const pm::Vec3& at) {
        desc.Offset = at;
        gravik::FLARE* f = gravik::FLARE::Create(desc, pm::MatrixIdentity(), dev);
        f->AddToScene(&box.scene);
        return std::unique_ptr<gravik::FLARE>(f);
    };
    // From (3, 5, -6): one in the open above the ground, one behind the box, one behind the camera.
    auto open = make({-2, 0.5f, -2});
    auto hidden = make({0.3f, 0.3f, 1.5f});
    auto behind = make({3, 5, -9});
    // One beyond the middle of the box's far top edge, on the line from the
    // eye through it: the edge crosses its query quad through the centre, so
    // half of the quad is hidden. Large, so the quad spans many pixels; dim,
    // so its sprite does not wash out the picture.
    const pm::Vec3 eye = box.camera.GetEye(), edge{0, 2, 1};
    desc.Size = 4.0f;
    desc.Color = pm::Color(0.02f, 0.02f, 0.02f, 1);
    auto halfHidden = make(eye + (edge - eye) * 1.2f);
    ASSERT_EQ(flares.m_Flares.size(), 4u);
    for (int frame = 0; frame < 4; ++frame) renderer.Render(&box.camera, 0.016f);
    EXPECT_GT(open->m_fVisibility, 0.7f);
    EXPECT_LT(hidden->m_fVisibility, 0.2f);
    EXPECT_EQ(behind->m_fVisibility, 0.0f);
    EXPECT_EQ(behind->m_ExpectedPixels, 0u);
    EXPECT_NEAR(halfHidden->m_fVisibility, 0.5f, 0.15f);
    halfHidden->RemoveFromScene(&box.scene);
    // The visible one brightens its spot of the image.
    const pm::Vec2 at = ToScreen(box.camera, open->m_vPos);
    const float lit = Mean(BackBuffer(), int(at.x), int(at.y), 1);
    open->RemoveFromScene(&box.scene);
    renderer.Render(&box.camera, 0.016f);
    EXPECT_GT(lit, Mean(BackBuffer(), int(at.x), int(at.y), 1) + 20);
    hidden->RemoveFromScene(&box.scene);
    behind->RemoveFromScene(&box.scene);
}

// The demo smoke class of the run folder in a particle system on this device.
class ParticleFrame : public Frame {
protected:
    void SetUp() override {
        Frame::SetUp();
        ASSERT_TRUE(vfs::Mount(QM_RUN_DIR "/Media", nullptr, true)) << "the run folder has no Media";
        ASSERT_TRUE(vfs::Mount(QM_RUN_DIR "/Media.zip", nullptr, true)) << "the run folder has no Media.zip";
        particles = std::make_unique<gravik::PARTICLE_SYSTEM>();
        ASSERT_EQ(particles->OnCreateDevice(dev), pg::kOk);
        papp::BackBufferDesc desc;
        desc.Width = desc.Height = kSize;
        ASSERT_EQ(particles->OnResetDevice(dev, desc), pg::kOk);
    }
    void TearDown() override {
        renderer.reset();
        for (gravik::PARTICLE_EMITTER* e : emitters) delete e;
        if (particles) particles->OnDestroyDevice();
        particles.reset();
        gravik::g_ParticlesQuality = 2;
        Frame::TearDown();
    }
    // A frame without SSAO and FXAA, with the scene depth when asked.
    void MakeRenderer(bool depth = false) {
        gravik::g_IntzDepthTexture = depth;
        renderer = std::make_unique<gravik::RENDERER>(dev);
        renderer->m_SsaoEnabled = renderer->m_FxaaEnabled = false;
        Reset(*renderer);
    }
    // Looking along +z at the origin from that far away.
    static gravik::CAMERA FromFront(float distance) {
        gravik::CAMERA camera;
        camera.LookAt({0, 0, -distance}, {0, 0, 0}, {0, 1, 0});
        camera.SetPerspective(0.9f, 1.0f, 0.5f, 100.0f);
        return camera;
    }
    std::vector<uint32_t> Shot(gravik::CAMERA& camera) {
        renderer->Render(&camera, 0.016f);
        return BackBuffer();
    }
    // One puff of its own emitter, aged: by default 0.4 s, fully faded in and hardly moved.
    void Puff(const pm::Vec3& at, const pm::Vec3& velocity = {0, 0, 0}, float age = 0.4f) {
        gravik::PARTICLE_EMITTER* e = particles->CreateParticles("demo_smoke", 0);
        ASSERT_NE(e, nullptr);
        emitters.push_back(e);
        e->AddParticle(at, velocity, 1, 1, 1);
        particles->Process(0.0f);
        particles->Process(age);
    }
    std::unique_ptr<gravik::PARTICLE_SYSTEM> particles;
    std::unique_ptr<gravik::RENDERER> renderer;
    std::vector<gravik::PARTICLE_EMITTER*> emitters;
};

TEST_F(ParticleFrame, PuffsAreDrawnWhereTheySpawned) {
    MakeRenderer();
    gravik::CAMERA camera = FromFront(10);
    const pm::Vec2 left = ToScreen(camera, {-2.5f, 0, 0}), right = ToScreen(camera, {2.5f, 0, 0});
    Puff({-2.5f, 0, 0});
    const std::vector<uint32_t> one = Shot(camera);
    // Unlit grey smoke over the light grey clear colour.
    EXPECT_LT(Mean(one, int(left.x), int(left.y)), 0xAA - 30);
    EXPECT_NEAR(Mean(one, int(right.x), int(right.y)), 0xAA, 3);
    Puff({2.5f, 0, 0});
    const std::vector<uint32_t> two = Shot(camera);
    EXPECT_LT(Mean(two, int(right.x), int(right.y)), 0xAA - 30);
    EXPECT_LT(Mean(two, int(left.x), int(left.y)), 0xAA - 30);
    EXPECT_NEAR(Mean(two, kSize / 2, kSize / 2), 0xAA, 3);  // nothing between them
    EXPECT_EQ(particles->GetZTexture(), nullptr);  // no scene depth without INTZ
}

TEST_F(ParticleFrame, AirSlowsAThrownPuff) {
    MakeRenderer();
    gravik::CAMERA camera = FromFront(14);
    Puff({-4, 0, 0}, {8, 0, 0}, 1.0f);
    const std::vector<uint32_t> img = Shot(camera);
    // Thrown at 8 m/s into air that holds it back within 1.4 s, drifting with
    // the wind and rising a little: about 6 m after a second, where it would
    // be 9 m without the air.
    const pm::Vec2 slowed = ToScreen(camera, {2.0f, 0.25f, 0.15f}), unhindered = ToScreen(camera, {4.9f, 0, 0});
    const pm::Vec2 spawn = ToScreen(camera, {-4, 0, 0});
    EXPECT_LT(Mean(img, int(slowed.x), int(slowed.y)), 0xAA - 30);
    EXPECT_NEAR(Mean(img, int(unhindered.x), int(unhindered.y)), 0xAA, 3);
    EXPECT_NEAR(Mean(img, int(spawn.x), int(spawn.y)), 0xAA, 3);
}

TEST_F(ParticleFrame, SoftPuffFadesWhereItMeetsTheBox) {
    MakeRenderer(true);
    ASSERT_NE(renderer->m_ZTexture, nullptr);
    BoxScene box(*renderer);
    Shot(box.camera);
    EXPECT_EQ(particles->GetZTexture(), renderer->m_ZTexture);  // handed over each frame
    box.camera.LookAt({0, 1, -10}, {0, 1, 0}, {0, 1, 0});
    // 0.2 m before the box's front face, and one with nothing behind it for long.
    const pm::Vec3 nearBox{0, 1.2f, -1.2f}, inTheOpen{3.5f, 3.2f, -1.2f};
    const pm::Vec2 a = ToScreen(box.camera, nearBox), b = ToScreen(box.camera, inTheOpen);
    const std::vector<uint32_t> bare = Shot(box.camera);
    Puff(nearBox);
    Puff(inTheOpen);
    auto shot = [&](int quality) {
        gravik::g_ParticlesQuality = quality;
        return Shot(box.camera);
    };
    const std::vector<uint32_t> hard = shot(0), soft = shot(1);
    const float bareBox = Mean(bare, int(a.x), int(a.y)), hardBox = Mean(hard, int(a.x), int(a.y));
    const float softBox = Mean(soft, int(a.x), int(a.y));
    ASSERT_GT(std::fabs(hardBox - bareBox), 30) << "the puff should cover the box without the soft fade";
    // 0.2 m of a 1.5 m soft depth lets about an eighth of the puff through.
    EXPECT_LT(std::fabs(softBox - bareBox), std::fabs(hardBox - bareBox) * 0.25f)
        << "bare " << bareBox << ", hard " << hardBox << ", soft " << softBox;
    // In the open the fade takes nothing away.
    EXPECT_NEAR(Mean(soft, int(b.x), int(b.y)), Mean(hard, int(b.x), int(b.y)), 3);
    EXPECT_GT(std::fabs(Mean(soft, int(b.x), int(b.y)) - Mean(bare, int(b.x), int(b.y))), 30);
}

}  // namespace
