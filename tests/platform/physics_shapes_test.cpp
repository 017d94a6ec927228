// The physics layer's shapes on a real Bullet world: primitives, heightfields
// and meshes.
#include "tests/platform/physics_world.h"

namespace {

using namespace pktest;

// --- shapes ---------------------------------------------------------------------------------

TEST_F(PhysicsWorld, PrimitiveShapesRestOnTheGround) {
    AddGround();
    pm::Vec3 cloud[8];
    for (int i = 0; i < 8; ++i) cloud[i] = {i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f};
    struct Case {
        const char* name;
        pk::Shape* shape;
        float restY;  // height of the body origin at rest
        float volume;
    } cases[] = {
        {"sphere", pk::CreateSphereShape(0.5f), 0.5f, 0.5235988f},
        {"capsule lying along x", pk::CreateCapsuleShape({-1, 0, 0}, {1, 0, 0}, 0.25f), 0.25f, 0.4581489f},
        {"cylinder along z", pk::CreateCylinderShape({0, 0, -0.5f}, {0, 0, 0.5f}, 0.5f), 0.5f, 0.7853982f},
        {"convex hull cube", pk::CreateConvexHullShape(cloud, 8, 0.01f), 0.5f, 1.0f},
    };
    std::vector<RigidBody*> made;
    float x = -20;
    for (const Case& c : cases) {
        EXPECT_NEAR(c.shape->GetVolume(), c.volume, 1e-3f) << c.name;
        RigidBodyInfo info;
        info.shape = c.shape;
        info.transform = At(x += 8, c.restY + 1, 0);
        info.friction = 1;
        auto* b = new RigidBody(info);
        world.AddEntity(b);
        bodies.push_back(b);
        made.push_back(b);
        c.shape->RemoveReference();
    }
    Steps(180);
    for (size_t i = 0; i < made.size(); ++i)
        EXPECT_NEAR(made[i]->GetPosition().y, cases[i].restY, 0.06f) << cases[i].name;
    EXPECT_EQ(pk::CreateConvexHullShape(cloud, 3), nullptr);
}

TEST_F(PhysicsWorld, HeightfieldIsReadLive) {
    std::vector<float> heights(9 * 9, 0.0f);
    Ref<pk::Shape> field(pk::CreateHeightfieldShape(9, 9, {1, 1, 1}, heights.data(), -10, 10));
    const Transform corner = At(-4, 0, -4);  // grid from -4 to 4
    AddFixed(field.get(), &corner);
    RigidBody* box = AddBox({0.5f, 0.5f, 0.5f}, At(0.1f, 1, 0.1f), MotionType::Dynamic);
    Steps(60);
    EXPECT_NEAR(box->GetPosition().y, 0.5f, 0.05f);

    // Raise the ground under the box (a rut pushed back up).
    for (float& h : heights) h = 0.3f;
    box->Activate();
    Steps(60);
    EXPECT_NEAR(box->GetPosition().y, 0.8f, 0.05f);

    pk::RayHit hit;
    world.CastRay({1.5f, 10, 1.5f}, {1.5f, -10, 1.5f}, 0, -1, &hit);
    ASSERT_TRUE(hit.HasHit());
    EXPECT_NEAR(hit.hitFraction, (10 - 0.3f) / 20, 1e-3f);
    EXPECT_GE(hit.shapeKey, 0);
}

TEST_F(PhysicsWorld, MeshTreeRoundTrip) {
    // A 4 x 4 quad floor of 32 triangles around the origin.
    std::vector<float> verts;
    std::vector<uint16_t> idx;
    for (int z = 0; z < 5; ++z)
        for (int x = 0; x < 5; ++x) verts.insert(verts.end(), {float(x - 2), 0.0f, float(z - 2)});
    for (int z = 0; z < 4; ++z)
        for (int x = 0; x < 4; ++x) {
            uint16_t i = uint16_t(z * 5 + x);
            idx.insert(idx.end(), {i, uint16_t(i + 5), uint16_t(i + 1), uint16_t(i + 1), uint16_t(i + 5), uint16_t(i + 6)});
        }
    Ref<pk::MeshShape> built(pk::CreateMeshShape(nullptr, 0, idx.data(), 32, verts.data(), 25));
    std::vector<uint8_t> tree = built->SaveTree();
    ASSERT_FALSE(tree.empty());

    std::vector<std::string> reports;
    static std::vector<std::string>* s_Reports;
    s_Reports = &reports;
    pk::SetErrorReport([](const char* t) { s_Reports->push_back(t); });
    Ref<pk::MeshShape> loaded(pk::CreateMeshShape(tree.data(), tree.size(), idx.data(), 32, verts.data(), 25));
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(loaded->SaveTree(), tree);

    std::vector<uint8_t> bad = tree;
    bad[bad.size() / 2] ^= 0x5a;
    Ref<pk::MeshShape> rebuilt(pk::CreateMeshShape(bad.data(), bad.size(), idx.data(), 32, verts.data(), 25));
    EXPECT_EQ(reports.size(), 1u);
    // A tree for another mesh is refused the same way.
    Ref<pk::MeshShape> other(pk::CreateMeshShape(tree.data(), tree.size(), idx.data(), 31, verts.data(), 25));
    EXPECT_EQ(reports.size(), 2u);
    uint16_t wild[3] = {0, 1, 99};
    EXPECT_EQ(pk::CreateMeshShape(nullptr, 0, wild, 1, verts.data(), 25), nullptr);
    pk::SetErrorReport(nullptr);

    // The loaded tree collides and reports triangle keys.
    RigidBody* floor = AddFixed(loaded.get());
    RigidBody* box = AddBox({0.25f, 0.25f, 0.25f}, At(0.3f, 1, 0.3f), MotionType::Dynamic);
    Steps(180);
    EXPECT_NEAR(box->GetPosition().y, 0.25f, 0.01f);
    EXPECT_LT(pm::Vec3Length(box->GetLinearVelocity()), 0.01f);  // at rest across the quads' inner edges
    pk::RayHit hit;
    world.CastRay({-1.1f, 5, -1.1f}, {-1.1f, -5, -1.1f}, 0, -1, &hit);
    ASSERT_TRUE(hit.HasHit());
    EXPECT_EQ(hit.body, floor);
    EXPECT_EQ(hit.shapeKey, 1);  // the second triangle of the first quad
}

TEST_F(PhysicsWorld, HeightfieldWithStrideAndOffset) {
    // A 3 x 3 window of a 5-wide array, raised by 0.5 (the mud phantom's way).
    std::vector<float> heights(5 * 3, 1.0f);
    heights[4] = heights[9] = heights[14] = 50.0f;  // outside the window: never read
    Ref<pk::Shape> field(pk::CreateHeightfieldShape(3, 3, {2, 1, 2}, heights.data(), 0, 2, 5, 0.5f));
    ASSERT_NE(field.get(), nullptr);
    AddFixed(field.get());
    pk::RayHit hit;
    world.CastRay({3.9f, 10, 3.9f}, {3.9f, -10, 3.9f}, 0, -1, &hit);
    ASSERT_TRUE(hit.HasHit());
    EXPECT_NEAR(10 - 20 * hit.hitFraction, 1.5f, 1e-3f);
    world.CastRay({4.5f, 10, 1}, {4.5f, -10, 1}, 0, -1, &hit);  // beyond the 4 x 4 extent
    EXPECT_FALSE(hit.HasHit());
    pk::SetErrorReport([](const char*) {});
    EXPECT_EQ(pk::CreateHeightfieldShape(3, 3, {1, 1, 1}, heights.data(), 0, 2, 2), nullptr);  // stride < columns
    pk::SetErrorReport(nullptr);
}

TEST_F(PhysicsWorld, HeightfieldFromAFunction) {
    // A rut: one sample pressed down, read through the function on every query.
    struct Rutted : pk::HeightSampler {
        float depth = 0;
        float GetHeight(int x, int z) const override { return 1.0f - 0.04f - (x == 1 && z == 1 ? depth : 0.0f); }
    } sampler;
    Ref<pk::Shape> field(pk::CreateHeightfieldShape(3, 3, {1, 1, 1}, &sampler, -2, 2));
    AddFixed(field.get());
    pk::RayHit hit;
    world.CastRay({1, 10, 1}, {1, -10, 1}, 0, -1, &hit);
    EXPECT_NEAR(10 - 20 * hit.hitFraction, 0.96f, 1e-3f);
    sampler.depth = 0.5f;
    world.CastRay({1, 10, 1}, {1, -10, 1}, 0, -1, &hit);
    EXPECT_NEAR(10 - 20 * hit.hitFraction, 0.46f, 1e-3f);
}

TEST_F(PhysicsWorld, AnOwnedHeightSamplerLivesAsLongAsItsShape) {
    struct Tilted : pk::HeightSampler {
        bool* gone;
        float slope = 0;
        explicit Tilted(bool* g) : gone(g) {}
        ~Tilted() override { *gone = true; }
        float GetHeight(int x, int) const override { return slope * float(x); }
    };
    bool gone = false;
    auto owned = std::make_unique<Tilted>(&gone);
    Tilted* sampler = owned.get();
    pk::Shape* field = pk::CreateHeightfieldShape(5, 5, {1, 1, 1}, std::move(owned), -4, 4);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(pk::GetHeightSampler(field), sampler);
    AddFixed(field);
    // New heights, read at once.
    sampler->slope = -0.5f;
    pk::RayHit hit;
    world.CastRay({3, 10, 2}, {3, -10, 2}, 0, -1, &hit);
    EXPECT_NEAR(10 - 20 * hit.hitFraction, -1.5f, 1e-3f);
    field->RemoveReference();
    EXPECT_FALSE(gone);  // the body still holds the shape
    world.RemoveEntity(bodies.back());
    bodies.back()->RemoveReference();
    bodies.pop_back();
    EXPECT_TRUE(gone);
    EXPECT_EQ(pk::GetHeightSampler(nullptr), nullptr);
}

TEST_F(PhysicsWorld, ExtrudedMeshIsSolidBelowItsSurface) {
    const float verts[] = {-2, 0, -2, 2, 0, -2, -2, 0, 2, 2, 0, 2};
    const uint16_t idx[] = {0, 2, 1, 1, 2, 3};
    Ref<pk::MeshShape> slab(pk::CreateMeshShape(nullptr, 0, idx, 2, verts, 4, -1.0f));
    EXPECT_TRUE(slab->SaveTree().empty());
    AddFixed(slab.get());
    // A sideways ray half a metre below the surface meets the prism's side.
    pk::RayHit hit;
    world.CastRay({-5, -0.5f, -1}, {5, -0.5f, -1}, 0, -1, &hit);
    ASSERT_TRUE(hit.HasHit());
    EXPECT_NEAR(-5 + 10 * hit.hitFraction, -2.05f, 0.02f);
    EXPECT_EQ(hit.shapeKey, 0);
    // A box dropped fast onto the thin slab stays on top.
    RigidBody* box = AddBox({0.25f, 0.25f, 0.25f}, At(0.3f, 0.5f, -1), MotionType::Dynamic);
    box->SetLinearVelocity({0, -30, 0});
    Steps(60);
    EXPECT_GT(box->GetPosition().y, 0.2f);
}

}  // namespace
