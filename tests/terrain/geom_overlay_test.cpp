// Roads laid as geometry: a mesh bent along a curve onto the ground with its
// ends sunk, the segments shown at the detail the blocks under them are drawn
// at, their bodies while trucks are near, and what a wheel on them reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/curve.h"
#include "engine/resources.h"
#include "engine/scramble.h"
#include "physics/physics_world.h"
#include "platform/physics/physics.h"
#include "render/camera.h"
#include "terrain/geom_overlay.h"
#include "terrain/terrain.h"
#include "tests/support/gl_suite.h"
#include "tests/support/mesh_resources.h"
#include "tests/support/stderr_capture.h"
#include "tests/terrain/level_builder.h"
#include "vehicles/truck_wheel_model.h"

using namespace gravik;

namespace {

constexpr float kSlope = 0.3f;  // the test ground rises 0.3 m per metre of x
constexpr float kBase = 2.0f;
// How far the game's heightfield lies under the drawn ground (m).
constexpr float kHeightfieldDepth = 0.04f;

// A flat grid facing up: width across x, length along z from 0, at height lift.
pxf::Hierarchy Strip(float width, float length, uint32_t columns, uint32_t rows, float lift) {
    pxf::MeshContainer c;
    c.name = "road";
    for (uint32_t j = 0; j <= rows; ++j)
        for (uint32_t i = 0; i <= columns; ++i) {
            const float u = float(i) / columns, z = length * float(j) / rows;
            c.positions.push_back({(u - 0.5f) * width, lift, z});
            c.normals.push_back({0, 1, 0});
            c.texcoords.push_back({u, z / width});
        }
    for (uint32_t j = 0; j < rows; ++j)
        for (uint32_t i = 0; i < columns; ++i) {
            const uint32_t a = j * (columns + 1) + i, b = a + columns + 1;
            c.indices.insert(c.indices.end(), {a, b, a + 1, a + 1, b, b + 1});
            c.attributes.insert(c.attributes.end(), {0, 0});
        }
    c.materials.resize(1);
    pxf::Hierarchy h;
    h.root.name = "Road";
    h.root.meshes.push_back(c);
    return h;
}

CURVE_2D* Line(pm::Vec2 from, pm::Vec2 to) {
    auto* curve = new CURVE_2D;
    const pm::Vec2 points[2] = {from, to};
    curve->Build(points, 2);
    return curve;
}

// Level ground at 0.
bool FlatGround(float, float, float& height, pm::Vec3& normal) {
    height = 0;
    normal = {0, 1, 0};
    return true;
}

// A plane rising along x.
bool SlopedGround(float x, float, float& height, pm::Vec3& normal) {
    height = kBase + kSlope * x;
    normal = pm::Vec3Normalize({-kSlope, 1, 0});
    return true;
}

class GeomOverlay : public qmtest::GlSuite<> {
protected:
    void SetUp() override {
        GlSuite::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(data.ok());
        std::filesystem::create_directories(data.MeshFolder() / "overlays");
        // Farthest detail first: coarser grids of the same 4 m x 8 m piece.
        const uint32_t rows[3] = {4, 8, 16};
        for (int k = 0; k < 3; ++k) {
            const std::string n = std::to_string(k + 1);
            ASSERT_TRUE(data.Write("overlays/lane_" + n + "_src.x", Strip(4, 8, 2, rows[k], 0.1f)));
            WriteData("meshes/overlays/lane_" + n + ".xml",
                      "<GravikXMesh Type=\"Overlay\" File=\"lane_" + n + "_src\"/>");
        }
        ASSERT_TRUE(data.Write("overlays/flat_src.x", Strip(4, 0, 2, 1, 0)));
        WriteData("meshes/overlays/flat.xml", R"(<GravikXMesh Type="Overlay" File="flat_src"/>)");
        WriteData("classes/overlays/lane.xml",
                  R"(<OverlayType WheelTracks="0.25" GenerateDust="true" ParticlesDebris="gravel">)"
                  R"(<Surface Friction="1.5"/></OverlayType>)");
    }
    void TearDown() override {
        level.geomOverlays.clear();  // their pools hold the device's buffers
        GlSuite::TearDown();
    }
    void WriteData(const std::string& path, std::string text) {
        const auto file = data.MeshFolder().parent_path() / path;
        std::filesystem::create_directories(file.parent_path());
        ScrambleBytes(reinterpret_cast<uint8_t*>(text.data()), text.size());
        std::ofstream(file, std::ios::binary) << text;
    }
    XMESH* Mesh(const char* name) { return RESOURCES::GetInstance()->GetMesh(name, "Overlay", false); }
    // The overlay "lane" on a level of its own, its curves added before loading.
    TERRAIN_GEOM_OVERLAY& Lane(std::vector<CURVE_2D*> curves, const TERRAIN_SAMPLER& sampler = SlopedGround) {
        auto overlay = std::make_unique<TERRAIN_GEOM_OVERLAY>();
        overlay->alias = "lane";
        for (CURVE_2D* c : curves) {
            overlay->AddCurve(c);
            c->Release();
        }
        level.geomOverlays.push_back(std::move(overlay));
        EXPECT_TRUE(level.geomOverlays.back()->Load(level, sampler, dev));
        return *level.geomOverlays.back();
    }
    // A 48 m lane on level ground, its six pieces solid.
    TERRAIN_GEOM_OVERLAY& SolidLane() {
        TERRAIN_GEOM_OVERLAY& lane = Lane({Line({0, 0}, {0, 48})}, FlatGround);
        for (uint16_t s = 0; s < 6; ++s) lane.AddInteractiveUse(0, s, true);
        lane.Update();
        return lane;
    }
    // A packed direction's three bytes back to a unit vector.
    static pm::Vec3 Unpack(uint32_t packed) {
        auto value = [](uint32_t byte) { return float(byte & 0xFF) / 255.0f * 2.0f - 1.0f; };
        return pm::Vec3Normalize({value(packed >> 16), value(packed >> 8), value(packed)});
    }
    static pm::Vec3 Position(const uint8_t* vertices, uint32_t v, uint32_t stride) {
        pm::Vec3 p;
        std::memcpy(&p, vertices + size_t(v) * stride, sizeof(p));
        return p;
    }

    qmtest::MeshResources data;
    QMG_FILE level;
};

TEST_F(GeomOverlay, BentPiecesFollowTheGroundAndSinkTheirLastTwoMetres) {
    CONFORM_MESH mesh(Mesh("overlays/lane_3.xml"), SlopedGround, dev);
    ASSERT_NEAR(mesh.GetLength(), 8, 1e-5f);
    // A road 20 m long northwards from (10, 0): three pieces, the last reaching 4 m past its end.
    CURVE_2D* road = Line({10, 0}, {10, 20});
    ASSERT_EQ(mesh.AddCurve(road), 0u);
    road->Release();
    ASSERT_EQ(mesh.GetSegmentCount(0), 3u);
    for (uint32_t s = 0; s < 3; ++s) mesh.ShowSegment(0, s);
    mesh.UpdatePool();
    EXPECT_EQ(mesh.GetShownCount(), 3u);
    EXPECT_EQ(mesh.GetPool()->GetIndexEnd(), 3 * 3 * 64u);

    // What the pool is filled with, piece by piece.
    const uint32_t stride = mesh.GetStride();
    std::vector<uint8_t> pieces[3];
    std::vector<uint16_t> indices(3 * 64);
    for (uint32_t s = 0; s < 3; ++s) {
        pieces[s].resize(51 * stride);
        ASSERT_TRUE(mesh.FillSegment(0, s, pieces[s].data(), indices.data(), 0));
    }
    // Every vertex: its distance along the road, across it, and its height
    // over the sloped ground (0.1 m of lift less the sink; the side edges
    // under the ground instead).
    const struct {
        float along, sink;
    } cases[] = {{0, 0.5f}, {1, 0.25f}, {2, 0}, {10, 0}, {18, 0}, {19, 0.25f}, {20, 0.5f}, {24, 0.5f}};
    for (const auto& c : cases) {
        const uint32_t segment = std::min(uint32_t(c.along / 8), 2u);
        const uint8_t* vertices = pieces[segment].data();
        bool found = false;
        for (uint32_t v = 0; v < 51; ++v) {
            const pm::Vec3 p = Position(vertices, v, stride);
            if (std::fabs(p.z - c.along) > 1e-3f) continue;
            found = true;
            const bool side = std::fabs(std::fabs(p.x - 10) - 2) < 1e-3f;
            const float over = side ? -kOverlayDrawnEdgeDepth : 0.1f;
            EXPECT_NEAR(p.y, kBase + kSlope * p.x + over - c.sink, 1e-4f) << "at " << c.along << " m, x " << p.x;
            EXPECT_GE(p.x, 8 - 1e-4f);
            EXPECT_LE(p.x, 12 + 1e-4f);
        }
        EXPECT_TRUE(found) << c.along;
    }

    // The normals lean with the slope; the tangents lie in the ground.
    const pmesh::Mesh& source = *mesh.GetMesh()->m_MeshContainers[0]->m_pMesh;
    const pm::VertexElement* normal = source.FindElement(pm::DECLUSAGE_TEXCOORD, 1);
    const pm::VertexElement* tangent = source.FindElement(pm::DECLUSAGE_TEXCOORD, 2);
    ASSERT_TRUE(normal && tangent);
    const pm::Vec3 ground = pm::Vec3Normalize({-kSlope, 1, 0});
    const uint8_t* vertices = pieces[1].data();
    for (uint32_t v = 0; v < 51; ++v) {
        uint32_t packed[2];
        std::memcpy(&packed[0], vertices + size_t(v) * stride + normal->offset, 4);
        std::memcpy(&packed[1], vertices + size_t(v) * stride + tangent->offset, 4);
        EXPECT_GT(pm::Vec3Dot(Unpack(packed[0]), ground), 0.995f) << v;
        EXPECT_LT(std::fabs(pm::Vec3Dot(Unpack(packed[1]), ground)), 0.03f) << v;
    }
}

constexpr float kRoot2 = 1.41421356f;

// Rolling ground: a wave across x and another along z.
bool RollingGround(float x, float z, float& height, pm::Vec3& normal) {
    height = 0.4f * std::sin(x / 3) + 0.3f * std::cos(z / 4);
    normal = pm::Vec3Normalize({-0.4f / 3 * std::cos(x / 3), 1, 0.3f / 4 * std::sin(z / 4)});
    return true;
}

// Across the drawn road at every row of every piece, away from its sunk
// ends: the middle stands clear of the ground by the mesh's lift, where the
// wheels run, and each side comes down into the ground over the outermost
// column and meets it there. A side left at the lift's height stands over
// the ground beside it as the edge of a slab, a face the camera sees
// wherever the ground falls away from the road.
TEST_F(GeomOverlay, TheDrawnRoadsSidesComeDownToTheGround) {
    const struct {
        const char* mesh;
        TERRAIN_SAMPLER ground;
        const char* name;
    } cases[] = {
        {"overlays/lane_1.xml", FlatGround, "flat"},     {"overlays/lane_3.xml", FlatGround, "flat"},
        {"overlays/lane_1.xml", SlopedGround, "sloped"}, {"overlays/lane_3.xml", SlopedGround, "sloped"},
        {"overlays/lane_1.xml", RollingGround, "rolling"}, {"overlays/lane_2.xml", RollingGround, "rolling"},
        {"overlays/lane_3.xml", RollingGround, "rolling"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mesh << " on " << c.name << " ground");
        CONFORM_MESH mesh(Mesh(c.mesh), c.ground, dev);
        // A 40 m road running north-east, five pieces.
        CURVE_2D* road = Line({5, 5}, {5 + 40 / kRoot2, 5 + 40 / kRoot2});
        mesh.AddCurve(road);
        road->Release();
        const uint32_t stride = mesh.GetStride(), count = mesh.GetMesh()->m_MeshContainers[0]->m_pMesh->GetNumVertices();
        const pm::Vec2 along(1 / kRoot2, 1 / kRoot2), side(along.y, -along.x);
        int sides = 0;
        for (uint32_t s = 0; s < mesh.GetSegmentCount(0); ++s) {
            std::vector<uint8_t> vertices(size_t(count) * stride);
            std::vector<uint16_t> indices(size_t(mesh.GetMesh()->m_MeshContainers[0]->m_pMesh->GetNumFaces()) * 3);
            ASSERT_TRUE(mesh.FillSegment(0, s, vertices.data(), indices.data(), 0));
            for (uint32_t v = 0; v < count; ++v) {
                const pm::Vec3 p = Position(vertices.data(), v, stride);
                const pm::Vec2 rel = pm::Vec2(p.x, p.z) - pm::Vec2(5, 5);
                const float at = pm::Vec2Dot(rel, along), across = pm::Vec2Dot(rel, side);
                if (at < 2.01f || at > 40 - 2.01f) continue;  // the sunk ends
                float ground = 0;
                pm::Vec3 normal;
                c.ground(p.x, p.z, ground, normal);
                const float over = p.y - ground;
                if (std::fabs(std::fabs(across) - 2) < 1e-3f) {
                    ++sides;
                    EXPECT_LE(over, 0.0f) << "a side stands over the ground " << at << " m along";
                    EXPECT_GE(over, -0.05f) << "a side sunk deep " << at << " m along";
                } else {
                    EXPECT_NEAR(over, 0.1f, 0.005f) << "the road's middle " << at << " m along, " << across << " m across";
                }
            }
        }
        EXPECT_GT(sides, 20);
    }
}

TEST_F(GeomOverlay, PiecesPerCurveFollowTheMeshLength) {
    CONFORM_MESH lane(Mesh("overlays/lane_1.xml"), SlopedGround, dev);
    CONFORM_MESH flat(Mesh("overlays/flat.xml"), SlopedGround, dev);
    const struct {
        float length;
        uint32_t pieces;
    } cases[] = {{3, 1}, {8, 1}, {8.5f, 2}, {40, 5}};
    for (const auto& c : cases) {
        CURVE_2D* curve = Line({0, 0}, {c.length, 0});
        EXPECT_EQ(lane.GetSegmentCount(lane.AddCurve(curve)), c.pieces) << c.length;
        EXPECT_EQ(flat.GetSegmentCount(flat.AddCurve(curve)), 0u) << c.length;
        curve->Release();
    }
    // Missing curves and pieces are passed over.
    lane.ShowSegment(99, 0);
    lane.ShowSegment(0, 5);
    lane.HideSegment(7, 7);
    lane.UpdatePool();
    EXPECT_EQ(lane.GetShownCount(), 0u);
    EXPECT_FALSE(lane.GetPool()->HasBlocks());
    // Shown and hidden before the pool's update: nothing stays drawn.
    lane.ShowSegment(1, 0);
    lane.HideSegment(1, 0);
    lane.ShowSegment(2, 1);
    lane.HideSegment(2, 1);
    lane.ShowSegment(2, 1);
    lane.UpdatePool();
    EXPECT_EQ(lane.GetShownCount(), 1u);
    EXPECT_EQ(lane.GetPool()->GetIndexEnd(), 3 * 16u);
}

TEST_F(GeomOverlay, PiecesShowAtTheirDetailAndHaveBodiesOnlyWhileTrucksAreNear) {
    PHYSICS_WORLD physics;
    TERRAIN_GEOM_OVERLAY& lane = Lane({Line({0, 0}, {0, 40})});
    ASSERT_EQ(lane.GetSegmentCount(0), 5u);
    EXPECT_FLOAT_EQ(lane.friction, 1.5f);
    auto shownAt = [&](uint16_t segment) {
        int level = -1, count = 0;
        for (int k = 0; k < 3; ++k)
            if (lane.meshes[k]->IsShown(0, segment)) {
                level = k;
                ++count;
            }
        return count > 1 ? -2 : level;
    };
    // Counted for levels 0 and 2 at once: shown at 2 only.
    lane.AddLodUse(0, 1, 0, true);
    lane.Update();
    EXPECT_EQ(shownAt(1), 0);
    lane.AddLodUse(0, 1, 2, true);
    lane.Update();
    EXPECT_EQ(shownAt(1), 2);
    lane.AddLodUse(0, 1, 2, false);
    lane.Update();
    EXPECT_EQ(shownAt(1), 0);
    lane.AddLodUse(0, 1, 0, false);
    lane.Update();
    EXPECT_EQ(shownAt(1), -1);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(lane.meshes[k]->GetShownCount(), 0u);
        EXPECT_FALSE(lane.meshes[k]->GetPool()->HasBlocks());
    }

    // Interactive: a fixed terrain body with the road's friction and surface.
    lane.AddInteractiveUse(0, 3, true);
    lane.Update();
    const TERRAIN_GEOM_OVERLAY::SEGMENT_USE* use = lane.FindUse(0, 3);
    ASSERT_NE(use, nullptr);
    pk::RigidBody* body = use->body;
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->GetWorld(), physics.GetWorld());
    EXPECT_TRUE(body->IsFixed());
    EXPECT_FLOAT_EQ(body->GetFriction(), 1.5f);
    EXPECT_EQ(body->GetCollisionFilterInfo() & 31, uint32_t(LAYER_TERRAIN));
    EXPECT_NEAR(body->GetPosition().y, -kOverlayBodyDrop, 1e-6f);
    ASSERT_TRUE(body->HasProperty(PROPERTY_OVERLAY_OWNER));
    EXPECT_EQ(body->GetProperty(PROPERTY_OVERLAY_OWNER), reinterpret_cast<uint64_t>(lane.surface.get()));
    EXPECT_EQ(shownAt(3), -1);  // a body is no reason to draw

    // Out and back in within one frame keeps the body; out for a frame drops it.
    lane.AddInteractiveUse(0, 3, false);
    lane.AddInteractiveUse(0, 3, true);
    lane.Update();
    EXPECT_EQ(use->body, body);
    lane.AddInteractiveUse(0, 3, false);
    lane.Update();
    EXPECT_EQ(use->body, nullptr);
    EXPECT_TRUE(lane.curveBodies[0].vertices.empty());
}

TEST_F(GeomOverlay, AWheelOnTheRoadReadsTheRoadsSurface) {
    PHYSICS_WORLD physics;
    // Level ground at 0: the road's body lies on it, its top at -0.02, under
    // a wheel of 0.5 m (the drawn lane's 0.1 m of lift is not in the body).
    TERRAIN_GEOM_OVERLAY& lane = Lane({Line({0, 0}, {0, 40})}, [](float, float, float& h, pm::Vec3& n) {
        h = 0;
        n = {0, 1, 0};
        return true;
    });
    lane.AddInteractiveUse(0, 2, true);
    lane.Update();
    pk::RigidBodyInfo info;
    pk::Ref<pk::Shape> sphere(pk::CreateSphereShape(0.5f));
    info.shape = sphere;
    info.transform.translation = {0, 1.0f, 20};
    info.collisionFilterInfo = LAYER_TRUCK;
    pk::Ref<pk::RigidBody> wheel(new pk::RigidBody(info));
    const WHEEL_GROUND_PROBE probe = RaycastGround(wheel, 0.5f);
    EXPECT_NEAR(probe.m_Distance, 1.0f + kOverlayBodyDrop - 0.5f - 0.05f, 1e-3f);
    EXPECT_FLOAT_EQ(probe.m_TrackIntensity, 0.25f);
    EXPECT_FLOAT_EQ(probe.m_DustCoef, 1);
    ASSERT_NE(probe.m_DebrisType, nullptr);
    EXPECT_STREQ(probe.m_DebrisType, "gravel");
}

// A loaded wheel of 0.6 m and 600 kg (a hauler wheel's share) rolled from
// start at velocity over the flat lane's six solid pieces until it passes
// the plane stop (a point and a direction); how far it rose over the road's
// top on the way.
float RollAcrossTheLane(PHYSICS_WORLD& physics, const pm::Vec3& axis, const pm::Vec3& start, const pm::Vec3& velocity,
                        float stop) {
    constexpr float r = 0.6f, top = -kOverlayBodyDrop;
    pk::Ref<pk::Shape> shape(pk::CreateCylinderShape(axis * -0.225f, axis * 0.225f, r, 0.05f));
    pk::RigidBodyInfo info;
    info.shape = shape;
    info.motion = pk::MotionType::Dynamic;
    info.mass = 600;
    info.friction = 1;
    info.collisionFilterInfo = LAYER_TRUCK;
    info.transform.translation = start;
    info.linearVelocity = velocity;
    info.angularVelocity = pm::Vec3Cross(pm::Vec3(0, 1, 0), velocity) * (1 / r);  // rolling, not sliding
    pk::Ref<pk::RigidBody> wheel(new pk::RigidBody(info));
    wheel->SetContinuousCollision(true);
    physics.GetWorld()->AddEntity(wheel.get());
    const pm::Vec3 along = pm::Vec3Normalize(velocity);
    float worst = 0;
    for (int i = 0; i < 300 && pm::Vec3Dot(wheel->GetPosition(), along) < stop; ++i) {
        physics.Step(PHYSICS_WORLD::kStep);
        worst = std::max(worst, wheel->GetPosition().y - r - top);
    }
    EXPECT_GE(pm::Vec3Dot(wheel->GetPosition(), along), stop) << "the wheel was stopped or thrown back";
    physics.GetWorld()->RemoveEntity(wheel.get());
    return worst;
}

// Level ground's heightfield, lying as the game's does under the drawn ground
// (a fixed slab, its top at -0.04), added to the world.
pk::Ref<pk::RigidBody> LevelHeightfield(PHYSICS_WORLD& physics) {
    pk::Ref<pk::Shape> slab(pk::CreateBoxShape({40, 0.5f, 40}));
    pk::RigidBodyInfo ground;
    ground.shape = slab;
    ground.motion = pk::MotionType::Fixed;
    ground.transform.translation = {0, -0.5f - kHeightfieldDepth, 24};
    ground.collisionFilterInfo = LAYER_TERRAIN;
    pk::Ref<pk::RigidBody> field(new pk::RigidBody(ground));
    physics.GetWorld()->AddEntity(field.get());
    return field;
}

// The solid pieces of a curve are one body: a loaded wheel rolling along the
// road at 12 m/s crosses from piece to piece without being thrown.
TEST_F(GeomOverlay, AHeavyWheelRollsAlongTheSolidPiecesWithoutAHop) {
    PHYSICS_WORLD physics;
    TERRAIN_GEOM_OVERLAY& lane = SolidLane();
    ASSERT_NE(lane.FindUse(0, 0)->body, nullptr);
    EXPECT_EQ(lane.FindUse(0, 5)->body, lane.FindUse(0, 0)->body);
    EXPECT_LT(RollAcrossTheLane(physics, {1, 0, 0}, {0.9f, 0.66f, 3}, {0, 0, 12}, 44), 0.15f);
}

// A wheel rolling onto the road from the side, off ground lying as the
// heightfield does under the drawn ground, meets no kerb at the road's edge
// (with the edges level with the road it was thrown 0.35 m).
TEST_F(GeomOverlay, AHeavyWheelRollsOntoTheRoadFromTheSideWithoutAHop) {
    PHYSICS_WORLD physics;
    SolidLane();
    pk::Ref<pk::RigidBody> field = LevelHeightfield(physics);
    EXPECT_LT(RollAcrossTheLane(physics, {0, 0, 1}, {-6, 0.56f, 24}, {6, 0, 0}, 0), 0.03f);
    physics.GetWorld()->RemoveEntity(field.get());
}

// A wheel on the road stands as high as one on the ground beside it: the
// drawn road's lift only keeps it clear of the ground's depth. (With the lift
// in the body, a hauler with one side on the road leaned on its 0.1 m step
// and lifted its front wheels 0.39 m on a climb.)
TEST_F(GeomOverlay, AWheelOnTheRoadStandsAsHighAsOneOnTheGroundBesideIt) {
    PHYSICS_WORLD physics;
    SolidLane();
    pk::Ref<pk::RigidBody> field = LevelHeightfield(physics);
    pk::Ref<pk::Shape> sphere(pk::CreateSphereShape(0.5f));
    auto probeAt = [&](float x) {
        pk::RigidBodyInfo info;
        info.shape = sphere;
        info.transform.translation = {x, 1.0f, 20};
        info.collisionFilterInfo = LAYER_TRUCK;
        pk::Ref<pk::RigidBody> wheel(new pk::RigidBody(info));
        return RaycastGround(wheel, 0.5f);
    };
    // On the road's crown, read as the road, at most 3 cm higher than on
    // the ground 6 m aside.
    const WHEEL_GROUND_PROBE road = probeAt(0), ground = probeAt(-6);
    ASSERT_NE(road.m_DebrisType, nullptr);
    EXPECT_STREQ(road.m_DebrisType, "gravel");
    EXPECT_EQ(ground.m_DebrisType, nullptr);
    EXPECT_GT(ground.m_Distance, road.m_Distance);
    EXPECT_LT(ground.m_Distance - road.m_Distance, 0.03f);
    physics.GetWorld()->RemoveEntity(field.get());
}

// A curve the file lists twice keeps both indices; the two share one set of
// pieces, drawn and built once, and each index counts on them.
TEST_F(GeomOverlay, ARepeatedCurveSharesItsPiecesUnderItsOwnIndex) {
    PHYSICS_WORLD physics;
    TERRAIN_GEOM_OVERLAY& lane =
        Lane({Line({0, 0}, {0, 24}), Line({30, 0}, {30, 16}), Line({0, 0}, {0, 24})});
    ASSERT_EQ(lane.GetCurveCount(), 3u);
    EXPECT_EQ(lane.meshes[0]->GetCurveCount(), 2u);
    EXPECT_EQ(lane.GetSegmentCount(1), 2u);
    EXPECT_EQ(lane.GetSegmentCount(2), 3u);
    lane.AddLodUse(2, 1, 1, true);
    lane.AddInteractiveUse(0, 1, true);
    lane.AddInteractiveUse(2, 1, true);
    lane.Update();
    EXPECT_EQ(lane.meshes[1]->GetShownCount(), 1u);
    EXPECT_TRUE(lane.meshes[1]->IsShown(0, 1));
    EXPECT_EQ(lane.FindUse(0, 1), lane.FindUse(2, 1));
    EXPECT_EQ(lane.FindUse(2, 1)->interactive, 2);
    // One leaving keeps the body for the other.
    lane.AddInteractiveUse(0, 1, false);
    lane.Update();
    EXPECT_NE(lane.FindUse(2, 1)->body, nullptr);
}

TEST_F(GeomOverlay, LoadFailuresAreLoggedAndLeaveTheOverlayUndrawn) {
    WriteData("classes/overlays/rootless.xml", "<Something/>");
    WriteData("classes/overlays/meshless.xml", "<OverlayType/>");
    const struct {
        const char* alias;
        const char* line;
    } cases[] = {{"", "Terrain| Incorrect OverlayType alias"},
                 {"rootless", "Terrain| Cant open XML classes/overlays/rootless.xml : Cant locate root XML node OverlayType"},
                 {"meshless", "Terrain| Cant find OverlayType mesh"},
                 {"lane", "Terrain| Duplicated OverlayType alias lane"}};
    level.geomOverlays.push_back(std::make_unique<TERRAIN_GEOM_OVERLAY>());
    level.geomOverlays.back()->alias = "lane";
    for (const auto& c : cases) {
        auto overlay = std::make_unique<TERRAIN_GEOM_OVERLAY>();
        overlay->alias = c.alias;
        CURVE_2D* curve = Line({0, 0}, {0, 10});
        overlay->AddCurve(curve);
        curve->Release();
        level.geomOverlays.push_back(std::move(overlay));
        qmtest::LogCapture log;
        EXPECT_FALSE(level.geomOverlays.back()->Load(level, SlopedGround, dev)) << c.alias;
        EXPECT_NE(log.Text().find(c.line), std::string::npos) << log.Text();
        EXPECT_FALSE(level.geomOverlays.back()->IsLoaded());
        EXPECT_EQ(level.geomOverlays.back()->GetCurveCount(), 1u);
    }
}

// The streaming's counts reach the pieces: a road block drawn near shows
// its piece at the finest detail, and the trucks' rectangle gives it a body.
TEST_F(GeomOverlay, TheTerrainsStreamingShowsAndBuildsThePiecesOfItsBlocks) {
    PHYSICS_WORLD physics;
    TERRAIN terrain{nullptr, nullptr, dev};
    qmtest::BuildFlatBlocks(terrain.qmg, 4, 4);
    auto overlay = std::make_unique<TERRAIN_GEOM_OVERLAY>();
    overlay->alias = "lane";
    CURVE_2D* curve = Line({96, 70}, {96, 90});
    overlay->AddCurve(curve);
    curve->Release();
    terrain.qmg.geomOverlays.push_back(std::move(overlay));
    for (uint16_t s = 0; s < 3; ++s)
        terrain.qmg.blocks.GetSlot(MakeBlockKey(1, 1))->pBlock->splineSegments.push_back({0, 0, s});
    terrain.qmg.blocks.OpenResidency();
    terrain.partition->CreateCells(terrain.qmg.blocks);
    {
        qmtest::LogCapture quiet;  // the flat test level has no material or plant files
        terrain.InitAfterLoad();
    }
    TERRAIN_GEOM_OVERLAY& lane = *terrain.qmg.geomOverlays[0];
    ASSERT_TRUE(lane.IsLoaded());
    CAMERA camera;
    camera.SetPerspective(1.0f, 1.0f, 1.0f, terrain.farDistance);
    camera.LookAt(pm::Vec3(96, 20, 40), pm::Vec3(96, 0, 80), pm::Vec3(0, 1, 0));
    const FRUSTUM frustum = camera.GetFrustum(terrain.farDistance);
    const AABB box = camera.GetFrustumAABB(terrain.farDistance);
    const float vMin[2] = {box.m_Min.x, box.m_Min.z}, vMax[2] = {box.m_Max.x, box.m_Max.z};
    const float iMin[2] = {90, 70}, iMax[2] = {100, 80};
    terrain.UpdateBlocks(&camera, &frustum, vMin, vMax, iMin, iMax);
    ASSERT_EQ(terrain.qmg.blocks.GetResident(MakeBlockKey(1, 1))->state, 5u);
    EXPECT_EQ(lane.meshes[2]->GetShownCount(), 3u);
    EXPECT_EQ(lane.meshes[2]->GetPool()->GetIndexEnd(), 3 * 3 * 64u);
    EXPECT_EQ(lane.meshes[0]->GetShownCount() + lane.meshes[1]->GetShownCount(), 0u);
    // The flat blocks stand at 0: the piece lies on them.
    const TERRAIN_GEOM_OVERLAY::SEGMENT_USE* use = lane.FindUse(0, 1);
    ASSERT_NE(use, nullptr);
    ASSERT_NE(use->body, nullptr);
    const std::vector<pm::Vec3>& held = lane.curveBodies[0].vertices;
    // The three pieces in one body.
    std::vector<pm::Vec3> piece;
    std::vector<uint16_t> pieceIndices;
    ASSERT_TRUE(lane.meshes[2]->BuildSegmentGeometry(0, 1, piece, pieceIndices));
    EXPECT_EQ(held.size(), 3 * piece.size());
    EXPECT_EQ(lane.FindUse(0, 0)->body, use->body);
    EXPECT_NEAR(held[held.size() / 2].y, 0.0f, 1e-4f);

    terrain.ReleaseAllBlocks(false);
    EXPECT_EQ(lane.meshes[2]->GetShownCount(), 0u);
    EXPECT_EQ(use->body, nullptr);
}

}  // namespace
