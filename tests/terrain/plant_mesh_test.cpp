// Plant mesh preparation: the foliage groups of joined faces, the wind and
// foliage-lighting data baked into a small plant's vertices (with its
// descriptor's switches and the meshes it cannot bake), and the material
// changes of the farther detail levels.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "engine/mesh_container.h"
#include "engine/resources.h"
#include "engine/xmesh.h"
#include "engine/xml.h"
#include "platform/gfx/mesh/mesh.h"
#include "render/device_utils.h"
#include "terrain/plant_mesh.h"
#include "tests/support/stderr_capture.h"

namespace {

using gravik::PLANT_MATERIAL;

constexpr uint32_t kNone = 0xFFFFFFFFu;

TEST(FoliageGroups, FacesJoinedAcrossEdgesShareANumberCountedInFaceOrder) {
    struct Case {
        const char* what;
        std::vector<uint32_t> adjacency;
        uint32_t faces;
        std::vector<int32_t> groups;
    } cases[] = {
        {"two apart", {kNone, kNone, kNone, kNone, kNone, kNone}, 2, {0, 1}},
        {"a pair and one apart", {kNone, 1, kNone, 0, kNone, kNone, kNone, kNone, kNone}, 3, {0, 0, 1}},
        {"the first and last joined round one apart", {2, kNone, kNone, kNone, kNone, kNone, 0, kNone, kNone}, 3, {0, 1, 0}},
        {"a chain of four", {1, kNone, kNone, 0, 2, kNone, 1, 3, kNone, 2, kNone, kNone}, 4, {0, 0, 0, 0}},
        {"neighbours past the faces count for none", {7, kNone, kNone, 9, kNone, kNone}, 2, {0, 1}},
        {"a short list leaves the rest alone", {1, kNone, kNone}, 3, {0, 0, 1}},
        {"no faces", {}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(gravik::BuildFoliageGroups(c.adjacency, c.faces), c.groups);
    }
}

// The static plant layout: position, uv, light (packed direction and
// occlusion), tangent, wind data.
struct Vertex32 {
    float x, y, z, u, v;
    uint32_t light, tangent, wind;
};
constexpr uint32_t kLightBefore = 0xFF808080u;  // straight up, unoccluded

// A 3.5 m plant: a trunk quad to 2 m, a leaf quad left of it (2 to 3.5 m)
// and one right of it (2.5 to 3.5 m), the two leaves of a foliage material,
// and a last vertex no face uses.
struct SmallPlant {
    explicit SmallPlant(const pm::VertexElement* decl = gravik::VERTEX_DECL_MESH32, uint32_t stride = 32) {
        const pm::Vec3 quads[3][4] = {{{-0.1f, 0, 0}, {-0.1f, 2, 0}, {0.1f, 2, 0}, {0.1f, 0, 0}},
                                      {{-1, 2, -0.5f}, {-1, 3.5f, 0.5f}, {0, 3.5f, 0.5f}, {0, 2, -0.5f}},
                                      {{0.5f, 2.5f, -0.5f}, {0.5f, 3.5f, 0.5f}, {1.5f, 3.5f, 0.5f}, {1.5f, 2.5f, -0.5f}}};
        std::vector<Vertex32> v;
        std::vector<uint16_t> idx;
        for (const auto& q : quads) {
            const uint16_t base = uint16_t(v.size());
            for (const pm::Vec3& p : q) v.push_back({p.x, p.y, p.z, 0, 0, kLightBefore, 0, 0});
            for (int i : {0, 1, 2, 0, 2, 3}) idx.push_back(uint16_t(base + i));
        }
        v.push_back({0, 1, 0, 0, 0, kLightBefore, 0, 0});
        mesh = new gravik::XMESH;
        mesh->m_pFrameRoot = std::make_unique<gravik::MESH_FRAME>();
        mesh->m_NumFrames = 1;
        auto c = std::make_unique<gravik::MESH_CONTAINER>();
        c->m_Name = "bush";
        std::unique_ptr<pmesh::Mesh> m;
        EXPECT_EQ(pmesh::Mesh::Create(uint32_t(idx.size() / 3), uint32_t(v.size()), 0, decl, m), pmesh::Result::Ok);
        uint8_t* dst = m->LockVertexBuffer(0);
        for (size_t i = 0; i < v.size(); ++i) std::memcpy(dst + i * stride, &v[i], stride);
        m->UnlockVertexBuffer();
        std::memcpy(m->LockIndexBuffer(0), idx.data(), idx.size() * 2);
        m->UnlockIndexBuffer();
        pmesh::AttributeRange ranges[2];
        ranges[0].attribId = 0;
        ranges[0].faceCount = 2;
        ranges[0].vertexCount = 4;
        ranges[1].attribId = 1;
        ranges[1].faceStart = 2;
        ranges[1].faceCount = 4;
        ranges[1].vertexStart = 4;
        ranges[1].vertexCount = 8;
        m->SetAttributeTable(ranges, 2);
        trunk = new PLANT_MATERIAL;
        leaves = new PLANT_MATERIAL;
        leaves->m_IsFoliage = true;
        c->m_pMaterials = {trunk, leaves};
        c->m_NumMaterials = 2;
        c->m_Bounds = gravik::AABB(pm::Vec3(-1, 0, -0.5f), pm::Vec3(1.5f, 3.5f, 0.5f));
        c->m_pMesh = std::move(m);
        container = c.get();
        mesh->m_MeshContainers.push_back(c.get());
        mesh->m_pFrameRoot->m_pMeshContainer = std::move(c);
        this->stride = stride;
    }
    ~SmallPlant() { mesh->Release(); }
    // Vertex i's 32-bit word at byte offset at.
    uint32_t Word(uint32_t i, uint32_t at) {
        uint32_t w;
        std::memcpy(&w, container->m_pMesh->LockVertexBuffer(0) + i * stride + at, 4);
        container->m_pMesh->UnlockVertexBuffer();
        return w;
    }
    uint32_t Wind(uint32_t i) { return Word(i, 28); }
    uint32_t Light(uint32_t i) { return Word(i, 20); }
    void Prepare(const char* descriptor) {
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(descriptor));
        gravik::PrecomputePlantMesh(mesh, doc.first_child());
    }

    gravik::XMESH* mesh = nullptr;
    gravik::MESH_CONTAINER* container = nullptr;
    PLANT_MATERIAL* trunk = nullptr;
    PLANT_MATERIAL* leaves = nullptr;
    uint32_t stride = 32;
};

// Wind data bytes: height share (24-31), sway with height (16-23), leaf
// flutter (8-15), leaf phase (4-7).
uint32_t Byte(uint32_t w, int k) { return (w >> (8 * k)) & 0xFF; }

TEST(PlantMesh, AShrubSwaysWithHeightAndItsLeavesFlutterInTheirOwnPhaseAndShadeInwards) {
    SmallPlant plant;
    qmtest::LogCapture log;
    plant.Prepare("<Bush/>");
    // A plant 2 m over 1.5 m tall sways wholly as a tree does.
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(Byte(plant.Wind(i), 3), 255u) << i;
    // The trunk sways more up it and never flutters; its lighting stays as it was.
    EXPECT_EQ(Byte(plant.Wind(0), 2), 0u) << "the foot stands still";
    EXPECT_EQ(Byte(plant.Wind(1), 2), 220u) << "2 m up, 1.9 of the 3.3 m from foot to crown, times 1.5";
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(plant.Wind(i) & 0xFFFF, 0u) << i;
        EXPECT_EQ(plant.Light(i), kLightBefore) << i;
    }
    // Each leaf is a group of its own, numbered after the trunk: its phase nibble.
    for (uint32_t i = 4; i < 8; ++i) EXPECT_EQ(plant.Wind(i) & 0xFF, 0xB0u) << i;    // group 1
    for (uint32_t i = 8; i < 12; ++i) EXPECT_EQ(plant.Wind(i) & 0xFF, 0x70u) << i;   // group 2
    // A leaf flutters most at its outer edge and not at all at its inner one.
    EXPECT_EQ(Byte(plant.Wind(4), 1), 255u) << "the left leaf's outer corner";
    EXPECT_EQ(Byte(plant.Wind(7), 1), 0u) << "its corner at the trunk";
    // Leaves face away from the crown's middle: left leaf left, right leaf right, all upwards.
    for (uint32_t i = 4; i < 12; ++i) {
        const uint32_t light = plant.Light(i);
        EXPECT_GT(Byte(light, 1), 128u) << i << " faces up";
        if (i < 8)
            EXPECT_LT(Byte(light, 2), 128u) << i << " faces left";
        else
            EXPECT_GT(Byte(light, 2), 128u) << i << " faces right";
    }
    // The crown's top is open; low inside it is shaded.
    EXPECT_EQ(Byte(plant.Light(5), 3), 255u);
    EXPECT_NEAR(double(Byte(plant.Light(7), 3)), 195.0, 2.0) << "inside the crown, at its foot";
    // The vertex no face uses is named and left alone.
    EXPECT_TRUE(qmtest::HasLine(log, "Terrain| Problems precomputing plant mesh vertex 12 : not assigned to any face"));
    EXPECT_EQ(plant.Wind(12), 0u);
}

TEST(PlantMesh, TheDescriptorCanStillTheWindAndLeaveTheFoliageUnshaded) {
    SmallPlant plant;
    plant.Prepare("<Bush><PlantMesh WindAnimation='false' FoliageOcclusion='0'/></Bush>");
    for (uint32_t i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(plant.Wind(i), 0xFF000000u) << "only the height share stays";
        EXPECT_EQ(Byte(plant.Light(i), 3), 0xFFu) << "no occlusion";
    }
    // The leaves still face outwards.
    EXPECT_LT(Byte(plant.Light(4), 2), 128u);
}

// How much the crown shades its inside is a share: a bad one shades as by
// default, in one line naming the file, and none darkens a leaf below nothing.
TEST(PlantMesh, ABadFoliageOcclusionShadesAsTheDefault) {
    SmallPlant expected;
    expected.Prepare("<Bush/>");
    for (const char* occlusion : {"nan", "inf", "-1", "1.5", "1e30"}) {
        SCOPED_TRACE(occlusion);
        SmallPlant plant;
        const std::string descriptor = std::string("<Bush><PlantMesh FoliageOcclusion='") + occlusion + "'/></Bush>";
        qmtest::LogCapture log;
        {
            gravik::XML_CLASS_FILE file("meshes/plants/bush.xml");
            plant.Prepare(descriptor.c_str());
        }
        for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(plant.Light(i), expected.Light(i)) << i;
        EXPECT_EQ(qmtest::CountLines(log.Lines(), "Class|"), 1);
        EXPECT_TRUE(qmtest::HasLine(log, std::string("Class| meshes/plants/bush.xml: Bush PlantMesh/FoliageOcclusion '") +
                                             occlusion + "' is not a number in 0..1, using 1"));
    }
}

TEST(PlantMesh, AMeshWithNoPlaceForTheDataIsNamedAndLeftAsItWas) {
    SmallPlant plant(gravik::VERTEX_DECL_MESH28, 28);
    qmtest::LogCapture log;
    plant.Prepare("<Bush/>");
    EXPECT_TRUE(qmtest::HasLine(log, "Terrain| Cant precompute plant mesh bush : no place for wind and lighting data"));
    for (uint32_t i = 0; i < 13; ++i) EXPECT_EQ(plant.Light(i), kLightBefore) << i;
}

TEST(PlantMesh, FartherDetailLevelsLightFromTheVerticesAndDropTheirMaps) {
    auto texture = [] { return new gravik::RESOURCE_TEXTURE(nullptr); };
    {
        SmallPlant plant;
        gravik::RESOURCE_TEXTURE* normal = texture();
        plant.leaves->m_NormalMap = normal;
        normal->AddRef();
        plant.leaves->m_Specularity = 0.5f;
        plant.leaves->m_Glossiness = 20;
        gravik::AdjustPlantLodMaterials(plant.mesh, 1, "bush_1.x");
        EXPECT_TRUE(plant.leaves->m_IsVertexLighting);
        EXPECT_TRUE(plant.trunk->m_IsVertexLighting);
        EXPECT_NE(plant.leaves->m_Flags & gravik::PLANT_MATERIAL_VERTEX_LIGHTING, 0);
        EXPECT_EQ(plant.leaves->m_NormalMap, normal) << "level 1 keeps its maps";

        gravik::AdjustPlantLodMaterials(plant.mesh, 0, "bush_0.x");
        EXPECT_EQ(plant.leaves->m_NormalMap, nullptr);
        EXPECT_EQ(normal->GetRefCount(), 1) << "the material's reference is given back";
        EXPECT_EQ(plant.leaves->m_Specularity, 0.0f);
        EXPECT_EQ(plant.leaves->m_Glossiness, 0.0f);
        normal->Release();
    }
    {
        // A skinned container is refused by name and keeps its materials as they are.
        SmallPlant plant;
        auto skin = std::make_unique<pmesh::SkinInfo>(13);
        pmesh::SkinBone bone;
        bone.name = "branch";
        bone.vertices = {5};
        bone.weights = {1};
        ASSERT_EQ(skin->AddBone(bone), pmesh::Result::Ok);
        plant.container->m_pSkinInfo = std::move(skin);
        plant.leaves->m_Specularity = 0.5f;
        qmtest::LogCapture log;
        gravik::AdjustPlantLodMaterials(plant.mesh, 0, "bush_0.x");
        EXPECT_TRUE(qmtest::HasLine(log, "Terrain| Plant Lod 0 (bush_0.x) must not contain skinning info"));
        EXPECT_EQ(plant.leaves->m_Specularity, 0.5f);
        gravik::AdjustPlantLodMaterials(plant.mesh, 1, "bush_1.x");
        EXPECT_FALSE(plant.leaves->m_IsVertexLighting);
    }
}

}  // namespace
