// The land drawn beyond the level's edge, built over a rolling ground of its
// own: it meets the ground's edge without a step or a gap at any level of
// the ground's detail, and reaches past the camera's far plane all round,
// the corners too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "terrain/world_edge.h"

using namespace gravik;

namespace {

constexpr float kMin = -480, kSize = 960;

// Hills and a ripple about as rough as a level's ground between its samples 2.7 m apart.
float Rolling(float x, float z) { return 30 + 6 * std::sin(x / 37) * std::cos(z / 23) + 0.5f * std::sin(x / 11 + z / 13); }

// The height of the ring's triangles under (x, z); -FLT_MAX where none lies.
float RingHeight(const WORLD_EDGE_MESH& mesh, float x, float z) {
    float best = -FLT_MAX;
    for (size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
        const WORLD_EDGE_VERTEX &a = mesh.vertices[mesh.indices[i]], &b = mesh.vertices[mesh.indices[i + 1]],
                                &c = mesh.vertices[mesh.indices[i + 2]];
        const float d = (b.z - c.z) * (a.x - c.x) + (c.x - b.x) * (a.z - c.z);
        if (std::fabs(d) < 1e-6f) continue;
        const float u = ((b.z - c.z) * (x - c.x) + (c.x - b.x) * (z - c.z)) / d;
        const float v = ((c.z - a.z) * (x - c.x) + (a.x - c.x) * (z - c.z)) / d;
        const float w = 1 - u - v;
        if (u < -1e-4f || v < -1e-4f || w < -1e-4f) continue;
        best = std::max(best, u * a.y + v * b.y + w * c.y);
    }
    return best;
}

class WorldEdge : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        mesh = new WORLD_EDGE_MESH(BuildWorldEdgeMesh(kMin, kMin, kSize, kSize, Rolling, [](float, float) { return 0.3f; }));
    }
    static void TearDownTestSuite() {
        delete mesh;
        mesh = nullptr;
    }
    static WORLD_EDGE_MESH* mesh;
};
WORLD_EDGE_MESH* WorldEdge::mesh = nullptr;

TEST_F(WorldEdge, MeetsTheGroundsEdgeFromJustUnderIt) {
    ASSERT_FALSE(mesh->vertices.empty());
    ASSERT_LT(mesh->vertices.size(), 65536u);
    for (uint16_t i : mesh->indices) ASSERT_LT(i, mesh->vertices.size());
    // Along every side, every metre: at the edge the ring lies at most
    // a few decimetres under the ground's own edge and never over it by more
    // than a few centimetres (no kerb),
    // and a metre inside it lies under the ground (no gap where a coarser
    // level of detail straightens the ground's edge between its vertices).
    float worstStep = 0, highestInside = -FLT_MAX;
    for (float t = 0.5f; t < kSize - 0.5f; t += 1.0f) {
        const struct {
            float x, z, ix, iz;
        } edges[] = {{kMin + t, kMin, 0, 1}, {kMin + kSize, kMin + t, -1, 0}, {kMin + t, kMin + kSize, 0, -1},
                     {kMin, kMin + t, 1, 0}};
        for (const auto& e : edges) {
            const float ring = RingHeight(*mesh, e.x, e.z);
            ASSERT_GT(ring, -FLT_MAX) << "no ring at (" << e.x << ", " << e.z << ")";
            worstStep = std::max(worstStep, std::fabs(ring - Rolling(e.x, e.z)));
            ASSERT_LE(ring, Rolling(e.x, e.z) + 0.03f) << "over the ground at (" << e.x << ", " << e.z << ")";
            const float x = e.x + e.ix, z = e.z + e.iz;
            highestInside = std::max(highestInside, RingHeight(*mesh, x, z) - Rolling(x, z));
        }
    }
    // The ground's edge bends between the ring's columns 8 m apart.
    EXPECT_LT(worstStep, 0.5f);
    EXPECT_LT(highestInside, 0.0f);
}

TEST_F(WorldEdge, ReachesPastTheFarPlaneAllRoundAndRisesIntoHills) {
    // From any point on the level's edge, 512 m on out in every outward
    // direction (the corners' diagonals too), there is land.
    const float far = 512;
    const float c = kMin + kSize / 2, half = kSize / 2;
    for (float a = 0; a < 6.2831853f; a += 0.05f) {
        const float dx = std::cos(a), dz = std::sin(a);
        // The edge's point in that direction from the middle, then out.
        const float s = half / std::max(std::fabs(dx), std::fabs(dz));
        const float x = c + dx * (s + far), z = c + dz * (s + far);
        const float h = RingHeight(*mesh, x, z);
        ASSERT_GT(h, -FLT_MAX) << "no land " << far << " m out at (" << x << ", " << z << ")";
        // Hills round the level, well over its edge's ground.
        const float ex = c + dx * s, ez = c + dz * s;
        EXPECT_GT(h, Rolling(ex, ez) + 10.0f) << "at (" << x << ", " << z << ")";
    }
}

}  // namespace
