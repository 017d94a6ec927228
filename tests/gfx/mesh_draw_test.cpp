// A mesh named by a descriptor drawn with its material on the real GL layer,
// first from its source and then from "MeshCache.mhc".
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/resources.h"
#include "engine/xmesh.h"
#include "render/effect_variant.h"
#include "render/material.h"
#include "tests/gfx/gfx_fixture.h"
#include "tests/mesh/xmesh_fixture.h"

namespace {

// Draws one generated box twice, each time through a new resource manager, and checks pixels and
// log lines. SetUp lays out a temporary data tree holding the mesh source, an effect and the
// descriptor that joins them, and binds a render target. DrawCrate loads the mesh, draws its
// attribute ranges with their materials, saves the caches and tears the manager down. The cache
// file left in the write directory is what links the two runs. The effect uses no camera:
// positions go to clip space directly, with y lowered by 0.5.
const char* kEffect = R"(
uniform vec4 g_baseColor;
#ifdef VERTEX_SHADER
layout(location = ATTR_POSITION) in vec3 inPos;
void VS() { gl_Position = vec4(inPos.x, inPos.y - 0.5, 0.5, 1.0); }
#else
void PS() { COLOR0 = g_baseColor; }
#endif
technique T { pass P { VertexShader = VS; PixelShader = PS; CullMode = None; ZEnable = false; } }
)";

class MeshDraw : public gfxtest::GfxTest {
protected:
    void SetUp() override {
        GfxTest::SetUp();
        ASSERT_TRUE(session.ok());
        std::filesystem::create_directories(dir.Path() / "data/meshes");
        std::filesystem::create_directories(dir.Path() / "write");
        ASSERT_TRUE(vfs::SetWriteDir((dir.Path() / "write").c_str()));
        // The write directory is mounted for reading as well, so that the cache saved there by the
        // first run can be found by the second.
        ASSERT_TRUE(vfs::Mount((dir.Path() / "write").c_str(), nullptr, true));
        ASSERT_TRUE(vfs::Mount((dir.Path() / "data").c_str(), nullptr, true));
        ASSERT_EQ(meshtest::RunMeshgen({"box", (dir.Path() / "data/meshes/crate_src.x").string(), "1", "1", "1"}), 0);
        dir.Write("data/MeshColour.fx", qmtest::Scrambled(kEffect));
        // The names must agree: File is the generated crate_src.x without its extension, Effect is
        // MeshColour.fx without its own, and the multiplier 255, 0, 0, 255 is the opaque red the
        // test looks for.
        dir.Write("data/meshes/crate.xml",
                  qmtest::Scrambled(R"X(<GravikXMesh File="crate_src"><Material Effect="MeshColour" AlbedoMultiplier="(255; 0; 0; 255)"/></GravikXMesh>)X"));
        rtTex = MakeTarget(gfxtest::kSize, gfxtest::kSize, pg::FMT_A8R8G8B8, &rt);
        dev->SetRenderTarget(0, rt);
    }
    void TearDown() override {
        if (rt) rt->Release();
        if (rtTex) rtTex->Release();
        GfxTest::TearDown();
    }

    // One life of the resource manager drawing the crate; the target's pixels.
    std::vector<uint32_t> DrawCrate(std::vector<std::string>& lines) {
        qmtest::LogCapture log;
        std::vector<uint32_t> pixels;
        auto* res = new gravik::RESOURCES(dev);
        gravik::XMESH* mesh = res->GetMesh("crate.xml", nullptr, false);
        // The function returns a value, so the fatal ASSERT macros cannot be used in it. A missing
        // mesh leaves the pixels empty, and the caller's size check then stops the test before it
        // indexes them.
        EXPECT_NE(mesh, nullptr);
        if (mesh) {
            dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0xFF000000, 1, 0);
            EXPECT_EQ(dev->BeginScene(), pg::kOk);
            for (gravik::MESH_CONTAINER* c : mesh->m_MeshContainers) {
                for (const pmesh::AttributeRange& a : c->m_AttributeTable) {
                    gravik::MODEL_MATERIAL* material = c->m_pMaterials[a.attribId];
                    uint32_t key = 0;
                    gravik::EFFECT_VARIANT* v = res->GetEffect(material, material->m_EffectName.c_str(), &key);
                    EXPECT_NE(v, nullptr);
                    gravik::BASE_MATERIAL::ApplyParameters(material, v, nullptr, 0, 0);
                    EXPECT_EQ(gravik::EFFECT_VARIANT::BeginPass(v, "T", 0), pg::kOk);
                    EXPECT_EQ(c->m_pMesh->DrawSubset(dev, a.attribId), pg::kOk);
                    gravik::EFFECT_VARIANT::EndPass(v);
                    gravik::BASE_MATERIAL::ApplyParameters(material, v, nullptr, 0, 1);
                }
            }
            dev->EndScene();
            pixels = ReadColors(rt);
        }
        // Saving comes before the releases, while the manager still holds what it loaded. The
        // material file cache is static and outlives the manager, so it is cleared too, or the
        // next run would not start fresh.
        res->SaveCaches();
        res->ReleaseResources();
        res->ReleaseEffects();
        gravik::MODEL_MATERIAL::ClearFileCache();
        delete res;
        lines = log.Lines();
        return pixels;
    }

    // Members are destroyed in reverse order, so the session goes before the directory whose paths
    // SetUp mounted.
    qmtest::TempDir dir;
    qmtest::VfsSession session;
    pg::Texture* rtTex = nullptr;
    pg::Surface* rt = nullptr;
};

TEST_F(MeshDraw, DescriptorMeshDrawsWithItsMaterialFromSourceAndFromTheCache) {
    const uint32_t s = gfxtest::kSize;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        std::vector<std::string> lines;
        std::vector<uint32_t> px = DrawCrate(lines);
        ASSERT_EQ(px.size(), size_t(s) * s);
        // The unit box covers the middle half of the target in the material's red.
        EXPECT_EQ(px[(s / 2) * s + s / 2], 0xFFFF0000u);
        EXPECT_EQ(px[0], 0xFF000000u);
        EXPECT_EQ(px[(s - 1) * s + s - 1], 0xFF000000u);
        // Both runs must give the same pixels, so the log is what tells a mesh built from source
        // from one read out of the cache.
        if (run == 0) {
            EXPECT_TRUE(meshtest::HasLine(lines, "Info,Mesh| Saving mesh crate.xml."));
        } else {
            // Built from the cached bytes: nothing processed, nothing saved again.
            EXPECT_TRUE(meshtest::HasLine(lines, "Info,Resource Cache| Read 1 files from MeshCache.mhc"));
            EXPECT_FALSE(meshtest::HasLine(lines, "Saving mesh"));
        }
    }
}

}  // namespace
