/*
 * Tests how collision geometry in a loaded mesh becomes physics shapes: which point sets count as
 * a plain box, which shape type a container yields, and whether a body comes to rest on the
 * result. Meshes are generated with Make, loaded through XMESH::Load, and their containers handed
 * to CreateCollisionContainerShape or to the user data save and load calls. Two tests feed saved
 * bytes back in, one as a whole processed mesh and one as single records with altered sizes.
 * Shapes and bodies are reference counted, so the tests release what they create or are handed,
 * while a mesh keeps its own collision shapes.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/mesh_user_data.h"
#include "engine/xmesh.h"
#include "platform/gfx/xfile/xfile.h"
#include "platform/physics/physics.h"
#include "tests/mesh/xmesh_fixture.h"

namespace {

using gravik::XMESH;

using meshtest::MeshRef;

// Returns null both for an unknown frame and for a frame without a container, so callers assert on
// the result before using it. The pointer is borrowed from the frame and must not outlive the
// mesh.
const gravik::MESH_CONTAINER* CollisionContainer(const XMESH* mesh, const char* frame) {
    gravik::MESH_FRAME* f = mesh->FindFrame(frame);
    return f ? f->m_pMeshContainer.get() : nullptr;
}

TEST(PlainBox, OnlyABoxWithAllItsCornersIsOne) {
    const gravik::AABB unit({0, 0, 0}, {2, 1, 3});
    // The low three bits of i pick the high side on x, y and z, so 0 to 7 visit the eight corners
    // once; 5 (binary 101) gives {2, 0, 3}.
    auto corner = [](int i) { return pm::Vec3{i & 1 ? 2.f : 0.f, i & 2 ? 1.f : 0.f, i & 4 ? 3.f : 0.f}; };
    std::vector<pm::Vec3> box, wedge, cornerPiece, nearly, extra;
    for (int i = 0; i < 8; ++i) box.push_back(corner(i));
    // Leaves out 2 and 6, the two upper corners at x = 0. The remaining points still span the full
    // bounds, so the bounds alone cannot tell this from a box.
    for (int i : {0, 1, 3, 4, 5, 7}) wedge.push_back(corner(i));  // x 0..2 high side only at x max
    for (int i : {0, 1, 2, 4}) cornerPiece.push_back(corner(i));
    nearly = box;
    nearly[7].y -= 0.005f;  // within 1 % of the height
    extra = box;
    extra.push_back({1, 0.5f, 1.5f});
    std::vector<pm::Vec3> split;  // a box drawn with separate vertices per face
    // Three copies of the eight corners make 24 points, so the answer must not depend on a count
    // of eight or on points being unique.
    for (int face = 0; face < 3; ++face)
        for (int i = 0; i < 8; ++i) split.push_back(corner(i));
    // With no height the eight corners fall together in pairs, and these four points cover them
    // all.
    std::vector<pm::Vec3> plate = {{0, 0, 0}, {2, 0, 0}, {0, 0, 3}, {2, 0, 3}};
    struct Case {
        const char* name;
        const std::vector<pm::Vec3>* points;
        gravik::AABB bounds;
        bool box;
    } cases[] = {
        {"box", &box, unit, true},
        {"face-split box", &split, unit, true},
        {"nearly a box", &nearly, unit, true},
        {"wedge", &wedge, unit, false},
        {"corner piece", &cornerPiece, unit, false},
        {"box with a middle point", &extra, unit, false},
        {"flat plate", &plate, gravik::AABB({0, 0, 0}, {2, 0, 3}), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gravik::IsPlainBox(c.points->data(), 12, uint32_t(c.points->size()), c.bounds), c.box) << c.name;
}

// The empty class only gives these tests their own suite name; Make comes from the base fixture.
class CollisionMeshes : public meshtest::MeshData {};

TEST_F(CollisionMeshes, BoxContainerIsABoxShapeAndRampsAndCornersAreMeshes) {
    Make("box.x", {"box", "2", "1", "3"});
    Make("ramp.x", {"ramp", "4", "1", "2"});
    Make("corner.x", {"corner", "1"});
    MeshRef box(XMESH::Load("meshes/box.x", nullptr, 0, false));
    ASSERT_NE(box.get(), nullptr);
    const gravik::MESH_CONTAINER* c = CollisionContainer(box.get(), "box_collision");
    ASSERT_NE(c, nullptr);
    // A box needs no triangle data: the container holds the "no mesh" index, the mesh's list stays
    // empty, and the shape is built from the container on request.
    EXPECT_EQ(c->m_CollisionIndex, gravik::COLLISION_NO_MESH);
    EXPECT_TRUE(box->m_CollisionMeshes.empty());
    pm::Vec3 centre;
    pk::Shape* shape = gravik::CreateCollisionContainerShape(*box.get(), *c, false, &centre);
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->GetType(), pk::ShapeType::Box);
    // The box stands on y = 0 and is 1 high, so its middle, handed back separately from the shape,
    // is at 0.5.
    EXPECT_NEAR(centre.y, 0.5f, 1e-5f);
    pm::Vec3 mn, mx;
    shape->GetAabb(pk::Transform(), &mn, &mx);
    // Half of the 2 by 3 footprint, since the shape is centred on its own origin; the tolerance
    // leaves room for slightly enlarged bounds.
    EXPECT_NEAR(mx.x, 1.0f, 0.06f);
    EXPECT_NEAR(mx.z, 1.5f, 0.06f);
    shape->RemoveReference();

    for (const char* name : {"ramp", "corner"}) {
        SCOPED_TRACE(name);
        MeshRef mesh(XMESH::Load((std::string("meshes/") + name + ".x").c_str(), nullptr, 0, false));
        ASSERT_NE(mesh.get(), nullptr);
        const gravik::MESH_CONTAINER* k = CollisionContainer(mesh.get(), (std::string(name) + "_collision").c_str());
        ASSERT_NE(k, nullptr);
        ASSERT_EQ(k->m_CollisionIndex, 0);
        ASSERT_EQ(mesh->m_CollisionMeshes.size(), 1u);
        const gravik::COLLISION_MESH& cm = *mesh->m_CollisionMeshes[0];
        EXPECT_EQ(cm.m_Indices.size(), size_t(k->m_pMesh->GetNumFaces()) * 3);
        EXPECT_TRUE(cm.m_MoppCode.empty());  // compiled here, not read
        pk::Shape* still = gravik::CreateCollisionContainerShape(*mesh.get(), *k, false, nullptr);
        ASSERT_NE(still, nullptr);
        EXPECT_EQ(still->GetType(), pk::ShapeType::Mesh);
        // The fixed case shares the mesh's own shape instead of building another. The release
        // below drops only the reference this call handed out.
        EXPECT_EQ(still, cm.m_pShape);
        still->RemoveReference();
        // A body with mass gets the shape the layer can move.
        pk::Shape* moving = gravik::CreateCollisionContainerShape(*mesh.get(), *k, true, nullptr);
        ASSERT_NE(moving, nullptr);
        EXPECT_EQ(moving->GetType(), pk::ShapeType::ConvexHull);
        moving->RemoveReference();
    }
}

TEST_F(CollisionMeshes, CollisionVerticesTakeTheFrameMatrix) {
    Make("ramp.x", {"--translate", "0", "3", "0", "ramp", "4", "1", "2"});
    MeshRef mesh(XMESH::Load("meshes/ramp.x", nullptr, 0, false));
    ASSERT_NE(mesh.get(), nullptr);
    ASSERT_EQ(mesh->m_CollisionMeshes.size(), 1u);
    // The holding frame is "ramp_collision" (identity); the ramp frame's move is not its own.
    const gravik::COLLISION_MESH& cm = *mesh->m_CollisionMeshes[0];
    float maxY = -1;
    // Vertices are a flat run of x, y, z floats, so starting at 1 and stepping by 3 reads the
    // heights. Applying the ramp frame's move as well would give 4 instead of 1, and an empty list
    // would leave -1 and fail.
    for (size_t i = 1; i < cm.m_Vertices.size(); i += 3) maxY = std::max(maxY, cm.m_Vertices[i]);
    EXPECT_NEAR(maxY, 1.0f, 1e-5f);
}

// A body dropped on a collision mesh, loaded from the source and from the
// processed bytes (stored tree), comes to rest on the slope.
TEST_F(CollisionMeshes, DroppedBodyRestsOnTheLoadedMesh) {
    Make("ramp.x", {"ramp", "4", "1", "2"});
    MeshRef source(XMESH::Load("meshes/ramp.x", nullptr, 0, false));
    ASSERT_NE(source.get(), nullptr);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(source->SaveToMemory(bytes));
    MeshRef cached(XMESH::Load("meshes/ramp.x", bytes.data(), uint32_t(bytes.size()), false));
    ASSERT_NE(cached.get(), nullptr);
    ASSERT_EQ(cached->m_CollisionMeshes.size(), 1u);
    // Loading from source leaves this code empty, so having some here shows that the stored tree
    // was read.
    EXPECT_FALSE(cached->m_CollisionMeshes[0]->m_MoppCode.empty());

    for (XMESH* mesh : {source.get(), cached.get()}) {
        SCOPED_TRACE(mesh == source.get() ? "source" : "cached");
        pk::World world;
        pk::RigidBodyInfo ground;
        ground.shape = mesh->m_CollisionMeshes[0]->m_pShape;
        ground.motion = pk::MotionType::Fixed;
        ground.friction = 1.0f;
        ground.restitution = 0.0f;
        // Turned so that the slope lies level: the body must stay where it lands.
        const pm::Vec3 slopeNormal = pm::Vec3Normalize({-1, 4, 0});
        // The angle is atan(1/4), the slope of a ramp rising 1 over 4. Both signs are tried so the
        // test need not know which way a positive angle turns; the wrong one doubles the tilt and
        // leaves the normal's y near 0.88.
        for (float angle : {0.24497866f, -0.24497866f}) {
            pk::Transform t;
            t.rotation = pm::QuatRotationAxis({0, 0, 1}, angle);
            if (t.Rotate(slopeNormal).y > 0.9999f) ground.transform = t;
        }
        ASSERT_GT(ground.transform.Rotate(slopeNormal).y, 0.9999f);
        // The slope's point at x = 2 (0.5 high) is where the body falls to.
        const pm::Vec3 landing = ground.transform.TransformPoint({2, 0.5f, 0});
        auto* g = new pk::RigidBody(ground);
        world.AddEntity(g);
        pk::Shape* cube = pk::CreateBoxShape({0.2f, 0.2f, 0.2f});
        pk::RigidBodyInfo info;
        info.shape = cube;
        info.mass = 1;
        info.friction = 1.0f;
        info.restitution = 0.0f;
        // The cube's half extent is 0.2, so its underside starts 0.3 above the surface.
        info.transform.translation = landing + pm::Vec3{0, 0.5f, 0};
        auto* body = new pk::RigidBody(info);
        world.AddEntity(body);
        for (int i = 0; i < 240; ++i) {
            world.StepDeltaTime(1.0f / 60.0f);
        }
        const pm::Vec3 p = body->GetPosition();
        EXPECT_NEAR(p.y, landing.y + 0.2f, 0.01f);  // the half extent: meshes have no skin
        EXPECT_NEAR(p.x, landing.x, 0.1f);
        EXPECT_LT(pm::Vec3Length(body->GetLinearVelocity()), 0.05f);
        // Bodies leave the world before their references are dropped. The ground shape is not
        // released here because it was borrowed from the mesh.
        world.RemoveEntity(body);
        world.RemoveEntity(g);
        body->RemoveReference();
        g->RemoveReference();
        cube->RemoveReference();
    }
}

TEST_F(CollisionMeshes, UserDataIsSizeCheckedBeforeUse) {
    Make("ramp.x", {"ramp", "4", "1", "2"});
    Make("arm.x", {"arm", "2"});
    MeshRef ramp(XMESH::Load("meshes/ramp.x", nullptr, 0, false));
    MeshRef arm(XMESH::Load("meshes/arm.x", nullptr, 0, false));
    ASSERT_NE(ramp.get(), nullptr);
    ASSERT_NE(arm.get(), nullptr);
    gravik::MESH_CONTAINER* cdt = ramp->FindFrame("ramp_collision")->m_pMeshContainer.get();
    std::vector<pxf::UserData> saved;
    ASSERT_TRUE(gravik::SaveMeshUserData(*ramp.get(), *cdt, saved));
    ASSERT_EQ(saved.size(), 1u);
    const std::vector<uint8_t> good = saved[0].bytes;
    uint32_t L = 0;
    // The length sits at byte 6, after a 16-bit index at byte 4, and is copied out because that
    // offset is not aligned for a 32-bit read. The other 91 bytes are of fixed size.
    std::memcpy(&L, good.data() + 6, 4);
    ASSERT_EQ(good.size(), L + 91u);

    // Reports the load result and how many collision meshes that one call added, so earlier cases
    // do not affect later ones.
    auto collision = [&](std::vector<uint8_t> bytes) {
        pxf::UserData u = saved[0];
        u.bytes = std::move(bytes);
        const size_t before = ramp->m_CollisionMeshes.size();
        bool ok = gravik::LoadMeshUserData(*ramp.get(), *cdt, u);
        return std::make_pair(ok, ramp->m_CollisionMeshes.size() - before);
    };
    // Writes the index low byte first and stops at the buffer's end, so a 5-byte record gets only
    // half of it.
    auto withIndex = [](uint16_t index, size_t size) {
        std::vector<uint8_t> b(size, 0);
        for (size_t i = 4; i < 6 && i < size; ++i) b[i] = uint8_t(index >> (8 * (i - 4)));
        return b;
    };
    std::vector<uint8_t> huge = good;
    // In 32 bits the sum comes to 75, less than the real size, so a check done at that width would
    // let the record through.
    const uint32_t wrap = 0xFFFFFFF0u;  // L + 91 wraps round in 32 bits
    std::memcpy(huge.data() + 6, &wrap, 4);
    std::vector<uint8_t> cut(good.begin(), good.end() - 1);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ok;
        size_t added;
    } cases[] = {
        {"5 bytes", withIndex(0, 5), false, 0},
        {"no mesh in 6 bytes", withIndex(0xFFFE, 6), true, 0},
        {"index without length", withIndex(0, 9), false, 0},
        {"length beyond the object", huge, false, 0},
        {"one byte short", cut, false, 0},
        {"as written", good, true, 1},
    };
    for (Case& c : cases) {
        auto [ok, added] = collision(c.bytes);
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(added, c.added) << c.name;
    }

    gravik::MESH_CONTAINER* skinned = arm->m_MeshContainers[0];
    // The collision lambda reads this list by reference, so its cases must be finished before the
    // list is reused.
    saved.clear();
    ASSERT_TRUE(gravik::SaveMeshUserData(*arm.get(), *skinned, saved));
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].bytes.size(), 4u + 88u);
    pxf::UserData table = saved[0];
    // 0x20000000 * 88 is a multiple of 2^32 and vanishes, leaving 88 + 4 = 92, exactly the
    // record's size.
    const uint32_t wrapping = 0x20000001u;  // 4 + n * 88 is 92 again in 32 bits
    std::memcpy(table.bytes.data(), &wrapping, 4);
    EXPECT_FALSE(gravik::LoadMeshUserData(*arm.get(), *skinned, table));
    // The refused load must leave the existing table as it was. The good load that follows
    // replaces the entry, so the count stays at 1.
    EXPECT_EQ(skinned->m_BoneCombinations.size(), 1u);
    EXPECT_TRUE(gravik::LoadMeshUserData(*arm.get(), *skinned, saved[0]));
    ASSERT_EQ(skinned->m_BoneCombinations.size(), 1u);
    EXPECT_EQ(skinned->m_BoneCombinations[0].boneIds[2], pmesh::kBoneUnused);
}

}  // namespace
