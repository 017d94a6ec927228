// A resident block's point queries, ray cast and sub-block detail, and the
// stitched grids terrain drawing shares.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <set>

#include "mud/mudpool.h"
#include "render/camera.h"
#include "terrain/terrain_block.h"
#include "terrain/terrain_grid.h"
#include "tests/support/gl_suite.h"

using namespace gravik;

namespace {

// A 64 m block at (128, 256) whose heights come from f(x, z) over sample indices.
template <class F>
std::unique_ptr<TERRAIN_BLOCK> MakeBlock(F f) {
    auto block = std::make_unique<TERRAIN_BLOCK>(nullptr);
    block->subBlocks.minXZ[0] = 128;
    block->subBlocks.minXZ[1] = 256;
    block->subBlocks.sizeXZ[0] = block->subBlocks.sizeXZ[1] = 64;
    block->subBlocks.cellSize = 16;
    for (int z = 0; z < 25; ++z)
        for (int x = 0; x < 25; ++x) block->heights[size_t(x + z * 25)] = f(x, z);
    block->minY = 0;
    block->maxY = 50;
    return block;
}

constexpr float kStep = 64.0f / 24.0f;

TEST(BlockQueries, CellsAndFractionsFromTextureCoordinates) {
    struct Case {
        float u;
        int cell;
        float f;
    } cases[] = {{0.0f, 0, 0.0f}, {0.5f / 25, 0, 0.0f}, {1.5f / 25, 1, 0.0f}, {2.0f / 25, 1, 0.5f},
                 {24.5f / 25, 23, 1.0f}, {1.0f, 23, 1.0f}, {-3.0f, 0, 0.0f}};
    for (const Case& c : cases) {
        const CELL_AND_FRACTION r = GetCellAndFraction(c.u, 0.5f);
        EXPECT_EQ(r.cellX, c.cell) << c.u;
        EXPECT_NEAR(r.fx, c.f, 1e-5f) << c.u;
    }
}

TEST(BlockQueries, HeightsInterpolateSamplesAndClampOutsideTheBlock) {
    auto block = MakeBlock([](int x, int z) { return float(x) + 100.0f * float(z); });
    // The far corner is sample (24, 24) exactly.
    EXPECT_FLOAT_EQ(block->GetHeight(128 + 64, 256 + 64), 2424.0f);
    EXPECT_NEAR(block->GetHeight(128, 256), 0.0f, 1e-4f);
    // Samples sit on multiples of the step; halfway between two is their mean.
    EXPECT_NEAR(block->GetHeight(128 + 3.5f * kStep, 256 + 7 * kStep), 703.5f, 1e-3f);
    // Outside: the nearest edge point.
    EXPECT_FLOAT_EQ(block->GetHeight(0, 256 + 64), block->GetHeight(128, 256 + 64));
    EXPECT_FLOAT_EQ(block->GetHeight(1000, -1000), block->GetHeight(128 + 64, 256));

    float rut = -1;
    block->GetHeight(140, 270, &rut);
    EXPECT_EQ(rut, 0.0f);  // no mud on the block
    MUD_BLOCK mud;
    mud.width = mud.height = 25;
    mud.extrudeMap.assign(625, 255);
    block->mud = &mud;
    const float h = block->GetHeight(140, 270, &rut);
    EXPECT_FLOAT_EQ(rut, 2.0f);
    EXPECT_FLOAT_EQ(h, block->GetHeight(140, 270));  // the rut is reported, not subtracted
}

TEST(BlockQueries, NormalsFromNeighbouringSamples) {
    auto flat = MakeBlock([](int, int) { return 7.0f; });
    const pm::Vec3 up = flat->GetNormal(150, 280);
    EXPECT_FLOAT_EQ(up.x, 0);
    EXPECT_FLOAT_EQ(up.y, 1);
    EXPECT_FLOAT_EQ(up.z, 0);
    // Rising by one step per sample: 45 degree slopes. The outermost
    // samples take their differences from samples 0 and 2, or 22 and 24.
    auto rampX = MakeBlock([](int x, int) { return float(x) * kStep; });
    const pm::Vec3 west = rampX->GetNormal(128, 260);
    EXPECT_NEAR(west.x, -std::sqrt(0.5f), 1e-5f);
    EXPECT_NEAR(west.y, std::sqrt(0.5f), 1e-5f);
    auto rampZ = MakeBlock([](int, int z) { return z == 24 ? 24 * kStep + 10 : float(z) * kStep; });
    const pm::Vec3 north = rampZ->GetNormal(150, 1000);
    const float a = 1 + 5 / kStep;  // rows 22 and 24, not 23 and 24
    EXPECT_NEAR(north.z, -a / std::sqrt(1 + a * a), 1e-5f);
}

TEST(BlockQueries, RaysHitTheSamplesTheyPassAndNotFromBelow) {
    auto block = MakeBlock([](int, int) { return 10.0f; });
    float distance = 1000;
    bool below = false;
    const pm::Vec3 down = pm::Vec3Normalize(pm::Vec3(1, -1, 0));
    EXPECT_TRUE(block->RayCast(pm::Vec3(100, 40, 280), down, distance, &below));
    EXPECT_FALSE(below);
    // The ray meets y = 10 about 30 m along x from 100 (x = 130), within the tolerance of a sample.
    EXPECT_NEAR(distance, 30 * std::sqrt(2.0f), 2 * kStep);

    distance = 1000;
    EXPECT_FALSE(block->RayCast(pm::Vec3(140, 5, 280), pm::Vec3(1, 0, 0), distance, &below));
    EXPECT_TRUE(below);
    EXPECT_EQ(distance, 1000);

    below = false;
    distance = 1000;  // parallel to the block's west edge, outside it
    EXPECT_FALSE(block->RayCast(pm::Vec3(100, 40, 0), pm::Vec3(0, -0.5f, 1), distance, &below));
    EXPECT_FALSE(below);
    distance = 5;  // a hit further than the distance asked for is none
    EXPECT_FALSE(block->RayCast(pm::Vec3(100, 40, 280), down, distance));
    EXPECT_EQ(distance, 5);
}

TEST(BlockQueries, SubBlockDetailFallsWithDepthAndStitchesOnlyBelow253) {
    auto block = MakeBlock([](int, int) { return 0.0f; });
    CAMERA camera;
    camera.LookAt(pm::Vec3(128, 0, 200), pm::Vec3(128, 0, 300), pm::Vec3(0, 1, 0));
    // Sub-block (0, 0) centre z = 264, depth 64 m: 1.5 x 16 m per detail step.
    EXPECT_EQ(block->ComputeSubBlockLod(camera, 0, 0, 1000), 255 - 2);
    EXPECT_EQ(block->ComputeSubBlockLod(camera, 0, 3, 1000), 255 - 4);
    EXPECT_EQ(block->ComputeSubBlockLod(camera, 0, 0, 60), 0);  // beyond the far distance
    camera.LookAt(pm::Vec3(128, 0, 400), pm::Vec3(128, 0, 500), pm::Vec3(0, 1, 0));
    EXPECT_EQ(block->ComputeSubBlockLod(camera, 0, 0, 1000), 0);  // behind

    block->SetSubBlockLod(1, 1, 255);
    block->SetSubBlockLod(0, 1, 253);
    block->SetSubBlockLod(2, 1, 250);
    block->SetSubBlockLod(1, 0, 0);  // not drawn: no stitching towards it
    block->SetSubBlockLod(1, 2, 254);
    EXPECT_EQ(block->GetSubBlockNeighbourMask(1, 1, 0, 0, 0, 0), 0x2);
    block->SetSubBlockLod(0, 0, 250);
    // Across the block's edges the arguments count.
    EXPECT_EQ(block->GetSubBlockNeighbourMask(0, 0, 249, 0, 200, 0), 0x1 | 0x4);
    EXPECT_EQ(block->GetSubBlockNeighbourMask(0, 0, 0, 0, 0, 0), 0);
}

// Fine vertex (i, j) of vertex number k in a grid of n quads.
struct GRID_POINT {
    int i, j;
};
GRID_POINT Point(int k, int n) { return {k / (n + 1), k % (n + 1)}; }

TEST(TerrainGrid, StitchedSetsCoverTheGridAndDropEveryOtherEdgeVertex) {
    struct Family {
        int n;
        std::vector<int> steps;
    } families[] = {{24, {8, 4, 2, 1}}, {128, {64, 32, 16, 8, 4, 2, 1}}};
    for (const Family& family : families)
        for (size_t k = 0; k < family.steps.size(); ++k)
            for (int mask = 0; mask < 16; ++mask) {
                const int n = family.n, s = family.steps[k], q = n / s;
                const bool plain = k == 0;
                SCOPED_TRACE(testing::Message() << "n " << n << " step " << s << " mask " << mask);
                const std::vector<uint16_t> idx = BuildTerrainGridIndices(n, s, mask, plain);
                const int bits = plain ? 0 : std::popcount(unsigned(mask));
                ASSERT_EQ(idx.size(), size_t(3 * (q * q * 2 - bits * q / 2)));
                // Every triangle has the same winding and together they cover the
                // unit square once: no hole, no overlap.
                double area = 0;
                std::set<int> edgeUse[4];
                for (size_t t = 0; t < idx.size(); t += 3) {
                    const GRID_POINT a = Point(idx[t], n), b = Point(idx[t + 1], n), c = Point(idx[t + 2], n);
                    const long cross = long(b.i - a.i) * (c.j - a.j) - long(b.j - a.j) * (c.i - a.i);
                    ASSERT_LT(cross, 0);
                    area -= double(cross) / 2;
                    for (const GRID_POINT& p : {a, b, c}) {
                        ASSERT_EQ(p.i % s, 0);
                        ASSERT_EQ(p.j % s, 0);
                        if (p.i == 0) edgeUse[0].insert(p.j / s);
                        if (p.i == n) edgeUse[1].insert(p.j / s);
                        if (p.j == 0) edgeUse[2].insert(p.i / s);
                        if (p.j == n) edgeUse[3].insert(p.i / s);
                    }
                }
                EXPECT_DOUBLE_EQ(area, double(n) * n);
                for (int e = 0; e < 4; ++e) {
                    const bool stitched = !plain && (mask & (1 << e));
                    EXPECT_EQ(edgeUse[e].size(), size_t(stitched ? q / 2 + 1 : q + 1)) << "edge " << e;
                    if (!stitched) continue;
                    for (int v : edgeUse[e]) EXPECT_EQ(v % 2, 0) << "edge " << e;
                }
            }
}

class TerrainGridGpu : public qmtest::GlSuite<> {};

TEST_F(TerrainGridGpu, TheSharedGeometryLivesWhileAnyUserHoldsIt) {
    ASSERT_TRUE(CreateTerrainGridGeometry(dev));
    const TERRAIN_GRID_GEOMETRY& grid = GetTerrainGridGeometry();
    ASSERT_TRUE(CreateTerrainGridGeometry(dev));
    EXPECT_EQ(grid.useCount, 2);
    ASSERT_EQ(grid.family24.sets.size(), 4u);
    ASSERT_EQ(grid.family128.sets.size(), 7u);
    EXPECT_EQ(grid.family24.vertexCount, 625u);
    EXPECT_EQ(grid.family128.vertexCount, 129u * 129u);
    EXPECT_EQ(grid.family24.sets[0].buffers[15], grid.family24.sets[0].buffers[0]);  // plain
    EXPECT_NE(grid.family24.sets[3].buffers[15], grid.family24.sets[3].buffers[0]);
    EXPECT_EQ(grid.family24.sets[3].triangleCounts[15], 24u * 24 * 2 - 4 * 12);
    EXPECT_EQ(grid.family24.sets[3].buffers[5]->GetSize(),
              BuildTerrainGridIndices(24, 1, 5, false).size() * sizeof(uint16_t));
    ASSERT_NE(grid.gridDecl, nullptr);
    ASSERT_NE(grid.grassInstanceDecl, nullptr);
    ASSERT_NE(grid.plantInstanceDecl, nullptr);

    ReleaseTerrainGridGeometry();
    EXPECT_EQ(grid.useCount, 1);
    EXPECT_NE(grid.family24.vertices, nullptr);
    ReleaseTerrainGridGeometry();
    EXPECT_EQ(grid.useCount, 0);
    EXPECT_EQ(grid.family24.vertices, nullptr);
    EXPECT_EQ(grid.family128.vertexCount, 0u);
    EXPECT_EQ(grid.gridDecl, nullptr);
}

}  // namespace
