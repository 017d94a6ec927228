/*
 * Loads generated meshes through XMESH::Load and checks what comes out: materials, frame numbers
 * and use counts, bounds, ray hits, collision geometry and the log lines of failed loads. Each
 * test writes its files into the fixture's data folder, loads them by virtual path, and holds the
 * mesh in a small reference holder. World matrices are passed in as an array indexed by frame
 * number, so the tests on bounds and rays depend on the numbering that loading gives the frames.
 */
#include "engine/xmesh.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "engine/mesh_utils.h"
#include "render/device_utils.h"
#include "render/material.h"
#include "tests/mesh/xmesh_fixture.h"

namespace {

using gravik::XMESH;
using meshtest::HasLine;

// Takes over the one reference that Load returns and releases it at the end of the scope. Null is
// allowed, since a load may fail.
struct MeshRef {
    XMESH* p = nullptr;
    explicit MeshRef(XMESH* m) : p(m) {}
    ~MeshRef() {
        if (p) p->Release();
    }
    XMESH* operator->() const { return p; }
    XMESH* get() const { return p; }
};

// World matrices of every frame by index, from the frames' own matrices.
void WorldMatrices(const gravik::MESH_FRAME* f, pm::Matrix parent, std::vector<pm::Matrix>& out) {
    for (; f; f = f->m_pFrameSibling.get()) {
        // The array grows as higher frame numbers turn up, and gaps are filled with the identity
        // until their frame is visited.
        if (out.size() <= f->m_FrameIndex) out.resize(f->m_FrameIndex + 1u, pm::MatrixIdentity());
        // Row vector order: the frame's own matrix applies first, then its parent's.
        out[f->m_FrameIndex] = f->m_TransformationMatrix * parent;
        // The matrix is passed by value on purpose. The recursive call may resize the array, which
        // would leave a reference to this element dangling.
        WorldMatrices(f->m_pFrameFirstChild.get(), out[f->m_FrameIndex], out);
    }
}

class XMeshLoad : public meshtest::MeshData {};

TEST_F(XMeshLoad, DescriptorMaterialTable) {
    Make("wheel_src.x", {"wheel", "0.5", "0.3", "8"});
    WriteData("classes/materials/steel.xml", "<GravikMaterial Effect=\"Steel\"/>");
    // The wheel has two material slots. The entries are, in order: slot 1, a default, a second
    // default, an unknown frame, a slot beyond the two, slot 1 again, an index that is not a
    // number, and a missing material file. Each bad entry is logged and skipped, and the mesh
    // still loads.
    WriteData("meshes/truck_wheel.xml", R"(<GravikXMesh File="wheel_src">
  <Material Mesh="wheel 1" Effect="Rim"/>
  <Material Effect="Default"/>
  <Material Effect="Second"/>
  <Material Mesh="nosuch 0"/>
  <Material Mesh="wheel 5"/>
  <Material Mesh="wheel 1"/>
  <Material Mesh="wheel x"/>
  <Material File="missing" Mesh="wheel 0"/>
</GravikXMesh>)");
    qmtest::LogCapture log;
    MeshRef mesh(XMESH::Load("meshes/truck_wheel.xml", nullptr, 0, false));
    ASSERT_NE(mesh.get(), nullptr);
    const auto& lines = log.Lines();
    const char* path = "meshes/truck_wheel.xml";
    // The number in these messages is the slot asked for in the Mesh attribute, not the position
    // of the entry: "nosuch 0" is the fourth entry but is reported as material 0.
    for (std::string expected : {
             std::string("Mesh| Missing Mesh node, ignoring duplicated default material in ") + path + ".",
             std::string("Mesh| Cant load material 0 - cant find frame nosuch in ") + path + ".",
             std::string("Mesh| Cant load material 5 - mesh wheel, have 2 materials in ") + path + ".",
             std::string("Mesh| Duplicated material 1 description for frame 'wheel' in mesh."),
             std::string("Mesh| Cant parse material mesh 'wheel x' from list 'wheel x' in '") + path + "'.",
             std::string("Mesh| Cant load material 'missing' - file not found"),
         })
        EXPECT_TRUE(HasLine(lines, expected)) << expected;
    // The name comes from the File attribute, not from the path of the descriptor.
    EXPECT_EQ(mesh->m_Name, "wheel_src");
    EXPECT_EQ(mesh->m_Type, "");
    ASSERT_EQ(mesh->m_MeshContainers.size(), 1u);
    const gravik::MESH_CONTAINER* c = mesh->m_MeshContainers[0];
    ASSERT_EQ(c->m_pMaterials.size(), 2u);
    // The first description of slot 1 wins; the later duplicate does not replace it.
    EXPECT_EQ(c->m_pMaterials[1]->m_EffectName, "Rim");
    EXPECT_EQ(c->m_pMaterials[0]->m_EffectName, "Default");  // the default fills the empty slot
    EXPECT_EQ(c->m_pMaterials[0]->GetRefCount(), 1);
    EXPECT_TRUE(c->m_Adjacency.empty());  // freed after loading

    // "*" is the root frame, whose only child holds the container; one file
    // material shared by both slots.
    WriteData("meshes/steel_wheel.xml", R"(<GravikXMesh File="wheel_src"><Material File="steel" Mesh="* 0, wheel 1"/></GravikXMesh>)");
    MeshRef steel(XMESH::Load("meshes/steel_wheel.xml", nullptr, 0, false));
    ASSERT_NE(steel.get(), nullptr);
    const gravik::MESH_CONTAINER* s = steel->m_MeshContainers[0];
    EXPECT_EQ(s->m_pMaterials[0]->m_EffectName, "Steel");
    // Compares pointers: both slots hold the same object, not equal copies.
    EXPECT_EQ(s->m_pMaterials[0], s->m_pMaterials[1]);
    EXPECT_EQ(s->m_pMaterials[0]->GetRefCount(), 3);  // two slots and the file cache
    // Releases the mesh by hand so that its slots let go of the material before the cache is
    // cleared. The pointer is then set to null, or the holder would release the mesh a second
    // time.
    steel.p->Release();
    steel.p = nullptr;
    gravik::MODEL_MATERIAL::ClearFileCache();
}

TEST_F(XMeshLoad, WithoutMaterialsEverySlotSharesOneAndFailuresAreLogged) {
    Make("wheel_src.x", {"--text", "wheel"});
    {
        MeshRef mesh(XMESH::Load("meshes/wheel_src.x", nullptr, 0, false));
        ASSERT_NE(mesh.get(), nullptr);
        const gravik::MESH_CONTAINER* c = mesh->m_MeshContainers[0];
        ASSERT_EQ(c->m_pMaterials.size(), 2u);
        ASSERT_NE(c->m_pMaterials[0], nullptr);
        EXPECT_EQ(c->m_pMaterials[0], c->m_pMaterials[1]);
        // One reference for each slot. Unlike a material from a file, this one has no cache
        // holding a third.
        EXPECT_EQ(c->m_pMaterials[0]->GetRefCount(), 2);
        EXPECT_TRUE(pmesh::DeclarationsEqual(c->m_VertexDeclaration.data(), gravik::VERTEX_DECL_MESH28));
    }
    WriteData("meshes/grass.xml", R"(<GravikXMesh Type="grass" File="wheel_src"/>)");
    WriteData("meshes/other.xml", R"(<Other/>)");
    // Only the first case loads: an unknown type is logged but is no reason to refuse the mesh.
    // The others fail on the root node, a missing extension, an unknown extension and a missing
    // file.
    struct Case {
        const char* path;
        bool loads;
        const char* line;
    } cases[] = {
        {"meshes/grass.xml", true, "Mesh| Mesh type 'grass' processor not found."},
        {"meshes/other.xml", false, "Mesh| Cant open XML meshes/other.xml : Cant locate root XML node GravikXMesh"},
        {"meshes/wheel_src", false, "Mesh| Could not load mesh meshes/wheel_src because file extension was not specified."},
        {"meshes/wheel_src.obj", false, "Mesh| Unrecognized mesh format in meshes/wheel_src.obj."},
        {"meshes/absent.x", false, "Mesh| Cant open file 'meshes/absent.x'"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        // A fresh capture for each case, so a line logged by an earlier one cannot satisfy this
        // check.
        qmtest::LogCapture log;
        MeshRef mesh(XMESH::Load(k.path, nullptr, 0, false));
        EXPECT_EQ(mesh.get() != nullptr, k.loads);
        EXPECT_TRUE(HasLine(log.Lines(), k.line));
        if (mesh.get()) {
            EXPECT_EQ(mesh->m_Type, "grass");  // kept without a processor
        }
    }
}

TEST_F(XMeshLoad, SetupFramesNumbersFramesAndCountsUses) {
    Make("arm.x", {"arm", "2"});
    Make("box.x", {"box", "1", "1", "1"});
    MeshRef arm(XMESH::Load("meshes/arm.x", nullptr, 0, false));
    ASSERT_NE(arm.get(), nullptr);
    EXPECT_EQ(arm->m_NumFrames, 4u);
    const char* names[] = {"root", "arm", "bone0", "bone1"};
    const uint32_t uses[] = {0, 0, 1, 1};  // a skinned container counts on its bones' frames only
    for (uint16_t i = 0; i < 4; ++i) {
        gravik::MESH_FRAME* f = arm->FindFrame(names[i]);
        ASSERT_NE(f, nullptr) << names[i];
        EXPECT_EQ(f->m_FrameIndex, i) << names[i];
        EXPECT_EQ(f->m_UseCount, uses[i]) << names[i];
    }
    ASSERT_EQ(arm->m_MeshContainers.size(), 1u);
    const gravik::MESH_CONTAINER* c = arm->m_MeshContainers[0];
    ASSERT_TRUE(c->IsSkinned());
    // Maps bone number to frame number: bones 0 and 1 are driven by frames 2 and 3, bone0 and
    // bone1 in the list above.
    EXPECT_EQ(c->m_BoneFrameIndices, (std::vector<uint16_t>{2, 3}));
    ASSERT_EQ(c->m_NumBoneCombinations, 1u);
    EXPECT_EQ(c->m_UsedBones, (std::vector<uint32_t>{2}));
    EXPECT_TRUE(pmesh::DeclarationsEqual(c->m_VertexDeclaration.data(), gravik::VERTEX_DECL_MESH36));
    EXPECT_FALSE(c->m_AttributeTable.empty());

    MeshRef box(XMESH::Load("meshes/box.x", nullptr, 0, false));
    ASSERT_NE(box.get(), nullptr);
    EXPECT_EQ(box->m_NumFrames, 3u);
    // A container without skin counts on the frame that holds it.
    EXPECT_EQ(box->FindFrame("box")->m_UseCount, 1u);
    gravik::MESH_FRAME* cf = box->FindFrame("box_collision");
    ASSERT_NE(cf, nullptr);
    EXPECT_EQ(cf->m_UseCount, 0u);
    // Collision geometry stays reachable through its frame but is left out of this list, which is
    // why its frame has no uses either.
    ASSERT_EQ(box->m_MeshContainers.size(), 1u);  // the collision container is not drawn
    EXPECT_EQ(box->m_MeshContainers[0]->m_FrameIndex, 1);
    const gravik::MESH_CONTAINER* cdt = cf->m_pMeshContainer.get();
    EXPECT_EQ(cdt->m_Name, "cdt_mc");
    EXPECT_EQ(cdt->m_FrameIndex, 2);
    EXPECT_EQ(cdt->m_CollisionIndex, gravik::COLLISION_NO_MESH);
    // Either form of having no material is accepted, an empty list or an empty slot.
    EXPECT_TRUE(cdt->m_pMaterials.empty() || cdt->m_pMaterials[0] == nullptr);
    // Collision vertices keep the position only, 12 bytes each.
    EXPECT_TRUE(pmesh::DeclarationsEqual(cdt->m_pMesh->GetDeclaration(), gravik::VERTEX_DECL_P12));

    // A bone that names no frame fails the whole load.
    pxf::Hierarchy h;
    h.root.name = "root";
    pxf::MeshContainer mc;
    mc.name = "ghostly";
    mc.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mc.indices = {0, 1, 2};
    mc.attributes = {0};
    // The skin itself is well formed, with each vertex fully weighted to one bone, so the missing
    // frame is the only reason for the load to fail.
    mc.skin.bones.resize(1);
    mc.skin.bones[0].name = "ghost";
    mc.skin.bones[0].vertices = {0, 1, 2};
    mc.skin.bones[0].weights = {1, 1, 1};
    h.root.meshes.push_back(mc);
    WriteHierarchy("meshes/ghost.x", h);
    qmtest::LogCapture log;
    EXPECT_EQ(XMESH::Load("meshes/ghost.x", nullptr, 0, false), nullptr);
    EXPECT_TRUE(HasLine(log.Lines(), "Mesh| Cant find bone ghost frame."));
    // Two lines are expected: the first names the bone, the second the file whose load was given
    // up.
    EXPECT_TRUE(HasLine(log.Lines(), "Mesh| Can't setup mesh frames in 'meshes/ghost.x'"));
}

TEST_F(XMeshLoad, IntersectRayUnderScaledAndRotatedFrames) {
    // 1 x 0.5 x 3, scaled by 2, turned a quarter about y, moved to x = 10:
    // x in [7, 13], y in [0, 1], z in [-1, 1].
    Make("plank.x", {"--scale", "2", "--rotate-y", "90", "--translate", "10", "0", "0", "box", "1", "0.5", "3"});
    MeshRef mesh(XMESH::Load("meshes/plank.x", nullptr, 0, false));
    ASSERT_NE(mesh.get(), nullptr);
    std::vector<pm::Matrix> world;
    WorldMatrices(mesh->m_pFrameRoot.get(), pm::MatrixIdentity(), world);
    const gravik::MESH_CONTAINER* c = mesh->m_MeshContainers[0];
    // distanceIn is the farthest hit still accepted. A hit replaces it with its own distance, and
    // a miss must leave it as it was.
    struct Ray {
        pm::Vec3 origin, direction;
        float distanceIn;
        bool hit;
        float distanceOut;
    } rays[] = {
        {{0, 0.5f, 0}, {1, 0, 0}, 100, true, 7},
        {{12.5f, 5, 0}, {0, -1, 0}, 100, true, 4},
        {{10, 5, -0.9f}, {0, -1, 0}, 100, true, 4},
        {{10, 5, 1.5f}, {0, -1, 0}, 100, false, 100},   // beyond the turned short side
        {{12.5f, 5, 0}, {0, -1, 0}, 3, false, 3},       // farther than the hit so far
        {{14, 0.5f, 0}, {1, 0, 0}, 100, false, 100},    // pointing away
    };
    for (const Ray& r : rays) {
        SCOPED_TRACE(r.origin.x + r.origin.z);
        float d = r.distanceIn;
        // Starts as a valid face number, so the check below also proves that a miss overwrites it
        // with a negative one.
        int32_t face = 7;
        // The direction comes before the origin in this call. Both are vectors, so swapping them
        // would still compile.
        EXPECT_EQ(mesh->IntersectRay(r.direction, c, world.data(), r.origin, &d, &face), r.hit);
        EXPECT_NEAR(d, r.distanceOut, 1e-4f);
        EXPECT_EQ(face >= 0, r.hit);
    }
    gravik::AABB box;
    mesh->ComputeWorldAABB(c, &box, world.data());
    EXPECT_NEAR(box.m_Min.x, 7, 1e-4f);
    EXPECT_NEAR(box.m_Max.x, 13, 1e-4f);
    EXPECT_NEAR(box.m_Max.y, 1, 1e-4f);
    EXPECT_NEAR(box.m_Max.z, 1, 1e-4f);
}

TEST_F(XMeshLoad, SkinnedBoundsFollowTheBonesThatAreSetUp) {
    Make("arm.x", {"arm", "2"});
    MeshRef arm(XMESH::Load("meshes/arm.x", nullptr, 0, false));
    ASSERT_NE(arm.get(), nullptr);
    const gravik::MESH_CONTAINER* c = arm->m_MeshContainers[0];
    EXPECT_NEAR(c->m_Bounds.m_Max.x, 2, 1e-5f);
    // One matrix for each of the four frames. The identity marks a bone as not set up, so real
    // poses here must differ from it.
    std::vector<pm::Matrix> world(4, pm::MatrixIdentity());
    world[2] = pm::MatrixTranslation(5, 0, 0);  // bone0: offset 0
    world[3] = pm::MatrixTranslation(6, 2, 0);  // bone1: offset -1
    gravik::AABB box;
    arm->ComputeWorldAABB(c, &box, world.data());
    // Bone1 moves its vertices by 6 - 1 = 5 in x and by 2 in y, so the end of the arm at x = 2
    // lands at 7 and its top at y = 1 lands at 3.
    EXPECT_NEAR(box.m_Min.x, 5, 1e-5f);
    EXPECT_NEAR(box.m_Max.x, 7, 1e-5f);
    EXPECT_NEAR(box.m_Max.y, 3, 1e-5f);
    // A bone whose world matrix is still the identity is not set up: skipped.
    world[3] = pm::MatrixIdentity();
    arm->ComputeWorldAABB(c, &box, world.data());
    // Without bone1 only bone0 counts, and it does not move anything in y, so the top is back at
    // 1.
    EXPECT_NEAR(box.m_Max.y, 1, 1e-5f);
    pm::Matrix m;
    // Returns false for a bone that is not set up, so the matrix must not be used then.
    EXPECT_FALSE(gravik::ComputeBoneMatrix(1, c, &m, world.data()));
    ASSERT_TRUE(gravik::ComputeBoneMatrix(0, c, &m, world.data()));
    // Bone0 has no offset, so the result is its frame's move alone.
    EXPECT_NEAR(m._41, 5, 1e-6f);
    // Skinned containers are never hit by rays.
    float d = 100;
    // The ray is aimed through the area the posed arm covers, so it is the skin and not a bad aim
    // that makes it miss. The face pointer may be null.
    EXPECT_FALSE(arm->IntersectRay({0, 0, 1}, c, world.data(), {5.5f, 0.5f, -5}, &d, nullptr));
}

TEST_F(XMeshLoad, HierarchyBoundsUseOnlyTheFramesOnThePath) {
    // A right triangle with legs of length 1 from the origin, so each transform can be read
    // straight from the resulting bounds.
    auto tri = [](const char* name) {
        pxf::MeshContainer mc;
        mc.name = name;
        mc.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        mc.indices = {0, 1, 2};
        mc.attributes = {0};
        return mc;
    };
    pxf::Hierarchy h;
    h.root.name = "root";
    h.root.transform = pm::MatrixTranslation(0, 10, 0);
    h.root.meshes.push_back(tri("top"));
    pxf::Frame a, b;
    a.name = "a";
    a.transform = pm::MatrixTranslation(100, 0, 0);
    b.name = "b";
    b.transform = pm::MatrixScaling(2, 2, 2);
    b.meshes.push_back(tri("second"));
    // Frame a comes before b and has no mesh. If its move leaked into its sibling, the second
    // triangle would end up near x = 100.
    h.root.children = {a, b};
    WriteHierarchy("meshes/two.x", h);
    MeshRef mesh(XMESH::Load("meshes/two.x", nullptr, 0, false));
    ASSERT_NE(mesh.get(), nullptr);
    ASSERT_EQ(mesh->m_MeshContainers.size(), 2u);
    // The matrix goes in as the transform above the root and comes back as the full transform of
    // the frame that is found.
    pm::Matrix m = pm::MatrixTranslation(1, 0, 0);
    gravik::MESH_FRAME* f = gravik::FindFrameOfMeshContainer(mesh->m_pFrameRoot.get(), mesh->m_MeshContainers[1], &m);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->m_Name, "b");
    // b's scale, then the root's move, then the matrix passed in.
    EXPECT_NEAR(pm::Vec3TransformCoord({1, 1, 0}, m).x, 3, 1e-5f);
    EXPECT_NEAR(pm::Vec3TransformCoord({1, 1, 0}, m).y, 12, 1e-5f);
    gravik::AABB box = gravik::ComputeHierarchyAABB(mesh.get(), pm::MatrixIdentity());
    // The top triangle spans x 0 to 1 and y 10 to 11; the second, doubled, spans x 0 to 2 and y 10
    // to 12. The box is the union of both.
    EXPECT_NEAR(box.m_Min.x, 0, 1e-5f);
    EXPECT_NEAR(box.m_Max.x, 2, 1e-5f);  // not moved to x = 100 by the first child
    EXPECT_NEAR(box.m_Min.y, 10, 1e-5f);
    EXPECT_NEAR(box.m_Max.y, 12, 1e-5f);

    std::unique_ptr<pm::Vec3[]> vertices;
    std::unique_ptr<uint16_t[]> indices;
    uint32_t nv = 0, nf = 0;
    EXPECT_FALSE(gravik::ExtractMeshGeometry(mesh.get(), vertices, nv, nf, indices));  // not P12
}

}  // namespace

namespace {

TEST_F(XMeshLoad, CollisionOnlyMeshGivesItsGeometryAndHugeContainersAreRefused) {
    pxf::Hierarchy h;
    h.root.name = "root";
    pxf::MeshContainer cdt;
    // Loading recognizes the name in capitals too and stores it in lower case, as the check on the
    // root's container shows.
    cdt.name = "CDT_MC";  // any case
    cdt.positions = {{0, 0, 0}, {4, 0, 0}, {0, 1, 0}, {0, 0, 2}};
    cdt.indices = {0, 1, 2, 0, 2, 3, 0, 3, 1};
    cdt.attributes = {0, 0, 0};
    h.root.meshes.push_back(cdt);
    WriteHierarchy("meshes/rock.x", h);
    MeshRef rock(XMESH::Load("meshes/rock.x", nullptr, 0, false));
    ASSERT_NE(rock.get(), nullptr);
    // A mesh of collision geometry alone still loads, with nothing to draw.
    EXPECT_TRUE(rock->m_MeshContainers.empty());
    EXPECT_EQ(rock->m_pFrameRoot->m_pMeshContainer->m_Name, "cdt_mc");
    std::unique_ptr<pm::Vec3[]> vertices;
    std::unique_ptr<uint16_t[]> indices;
    uint32_t nv = 0, nf = 0;
    ASSERT_TRUE(gravik::ExtractMeshGeometry(rock.get(), vertices, nv, nf, indices));
    // The face count is fixed but the vertex count is not checked, so the geometry is judged by
    // its extent and by the indices staying in range.
    EXPECT_EQ(nf, 3u);
    gravik::AABB box;
    for (uint32_t v = 0; v < nv; ++v) box.AddPoint(vertices[v]);
    EXPECT_NEAR(box.m_Max.x, 4, 1e-6f);
    EXPECT_NEAR(box.m_Max.z, 2, 1e-6f);
    for (uint32_t i = 0; i < nf * 3; ++i) EXPECT_LT(indices[i], nv);

    pxf::Hierarchy big;
    big.root.name = "root";
    pxf::MeshContainer grid;
    grid.name = "grid";
    // 16-bit indices reach 65536 vertices at most, and 70000 is beyond that. The vertices lie in
    // rows of 300, so no two share a position.
    for (uint32_t v = 0; v < 70000; ++v) grid.positions.push_back({float(v % 300), float(v / 300), 0});
    // A single triangle is enough: the number of vertices decides, not the number of faces. Its
    // last corner uses the highest index, 69999.
    grid.indices = {0, 1, 69999};
    grid.attributes = {0};
    big.root.meshes.push_back(grid);
    WriteHierarchy("meshes/big.x", big);
    qmtest::LogCapture log;
    EXPECT_EQ(XMESH::Load("meshes/big.x", nullptr, 0, false), nullptr);
    EXPECT_TRUE(meshtest::HasLine(log.Lines(), "Mesh| Mesh 'grid' has 70000 vertices, more than 16-bit indices reach."));
    EXPECT_TRUE(meshtest::HasLine(log.Lines(), "Mesh| DirectX cant load mesh from memory"));
}

}  // namespace
