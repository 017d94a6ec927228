// The drawn edge of spread mud: a straight track of spats across the mud
// map's texels at an angle, drawn with the game's mud surface and seen from
// straight above, has edges as straight as the spread itself, not saw-toothed
// a texel wide.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/gravik.h"
#include "mud/mudpool.h"
#include "render/camera.h"
#include "render/light.h"
#include "render/render_queue.h"
#include "render/scene.h"
#include "terrain/terrain.h"
#include "terrain/terrain_grid.h"
#include "tests/mud/mud_fixture.h"
#include "tests/mud/mud_gl_suite.h"
#include "tests/support/gl_suite.h"
#include "tests/support/stderr_capture.h"

using namespace gravik;

namespace {

constexpr uint32_t kSize = 512;
constexpr uint32_t kBackground = 0xFFFF00FF;
const uint32_t kKey = MakeBlockKey(0, 0);
// The middle of the one 64 m block, where the tracks cross.
constexpr float kMiddle = 32.0f;
// A mud-map texel (m): the block grown by half a texel each side over 128.
constexpr float kTexel = 64.5f / 128;

class MudEdge : public qmtest::LitMudSuite {
protected:
    static void SetUpTestSuite() { CreateContext(kSize, kSize); }
    void SetUp() override {
        LitMudSuite::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(CreateTerrainGridGeometry(dev));
    }
    void TearDown() override {
        level.reset();
        ReleaseTerrainGridGeometry();
        LitMudSuite::TearDown();
    }

    // One flat block drawn in full detail, its mud map fresh and bare.
    void FreshBlock() {
        level.reset();
        level = std::make_unique<qmtest::MUD_LEVEL>(1, dev);
        TERRAIN_BLOCK& b = level->Block(0);
        b.lodRect[0] = b.lodRect[2] = 0;
        b.lodRect[1] = b.lodRect[3] = 3;
        for (int x = 0; x < 4; ++x)
            for (int z = 0; z < 4; ++z) b.SetSubBlockLod(x, z, 255);
        qmtest::LogCapture quiet;
        level->pool->CreateMaterials(media.child("MediaData"));
        ASSERT_TRUE(level->pool->AddActiveMud(kKey));
    }
    // Spats every 10 cm along a straight line through the middle, as a
    // digging wheel asks for them frame after frame.
    void DigTrack(float degrees) {
        const float a = degrees * 3.14159265f / 180;
        const pm::Vec2 along(std::cos(a), std::sin(a));
        for (float s = -6; s <= 6; s += 0.1f) {
            const float x = kMiddle + along.x * s, z = kMiddle + along.y * s;
            MUDPOOL::RequestSpatMud(kKey, int(x / 64 * 24), int(z / 64 * 24), x, z, level->pool.get());
            level->pool->Process(nullptr, 1.0f / 60);
        }
    }
    // The mud alone over the background, from 10 m straight above the
    // middle, 6 m of ground across the picture, +x to the right, +z up.
    std::vector<uint32_t> DrawFromAbove() {
        camera.LookAt({kMiddle, 10, kMiddle}, {kMiddle, 0, kMiddle}, {0, 0, 1});
        camera.SetPerspective(2 * std::atan(0.3f), 1.0f, 0.5f, 100.0f);
        RENDER_QUEUE queue(dev, false);
        queue.SetScene(&scene);
        STREAM_RECT all;
        all.xMin = all.xMax = all.zMin = all.zMax = 0;
        qmtest::LogCapture quiet;  // the variants compile
        level->pool->Render(&queue, all);
        queue.Sort();
        dev->BeginScene();
        dev->Clear(0, nullptr, pg::CLEAR_TARGET | pg::CLEAR_ZBUFFER | pg::CLEAR_STENCIL, kBackground, 1.0f, 0);
        queue.Render(RENDER_PASS_ZFILL, &camera, 0, -126, 127);
        queue.Render(RENDER_PASS_OPAQUE, &camera, 0, -126, 127);
        dev->EndScene();
        queue.Clear();
        return qmtest::ReadBackBuffer(dev);
    }
    bool MudAt(const std::vector<uint32_t>& img, float x, float z) const {
        const pm::Vec4 c = pm::Vec4Transform({x, 0.04f, z, 1}, camera.GetViewProjection());
        const int column = int(std::floor((c.x / c.w * 0.5f + 0.5f) * kSize));
        const int row = int(std::floor((0.5f - c.y / c.w * 0.5f) * kSize));
        if (column < 0 || row < 0 || column >= int(kSize) || row >= int(kSize)) return false;
        return (img[size_t(row) * kSize + size_t(column)] & 0xFFFFFF) != (kBackground & 0xFFFFFF);
    }

    std::unique_ptr<qmtest::MUD_LEVEL> level;
    CAMERA camera;
};

// Across the track every 2 cm along 4 m of it, each side: how far out from
// its middle line the mud is last drawn. A spat's mud is full 0.5 m round its
// middle and thins out to none at 1 m, so the band of full mud reaches
// 0.5 x (|cos| + |sin|) from the line and the spread ends at twice that; the
// drawn edge must lie between and keep one distance, as the spread's own
// edges do, within a quarter of a texel. Drawn where the map's texels decide
// alone, it swings by half a texel or more with every texel it crosses.
TEST_F(MudEdge, AStraightTrackAtAnyAngleToTheTexelsHasStraightEdges) {
    for (float degrees : {0.0f, 10.0f, 25.0f, 45.0f, 70.0f}) {
        SCOPED_TRACE(testing::Message() << degrees << " degrees to the map's rows");
        ASSERT_NO_FATAL_FAILURE(FreshBlock());
        DigTrack(degrees);
        const std::vector<uint32_t> img = DrawFromAbove();
        ASSERT_EQ(img.size(), size_t(kSize) * kSize);

        const float a = degrees * 3.14159265f / 180;
        const pm::Vec2 along(std::cos(a), std::sin(a)), across(-along.y, along.x);
        const float reach = std::fabs(along.x) + std::fabs(along.y);
        for (float side : {1.0f, -1.0f}) {
            float lo = 1e9f, hi = -1e9f, sum = 0;
            int n = 0;
            for (float s = -2; s <= 2; s += 0.02f) {
                // Outward from the middle line until the mud ends.
                float edge = 0;
                for (float d = 0; d < 1.5f * reach; d += 0.005f) {
                    const pm::Vec2 p = pm::Vec2(kMiddle, kMiddle) + along * s + across * (side * d);
                    if (!MudAt(img, p.x, p.y)) break;
                    edge = d;
                }
                lo = std::min(lo, edge), hi = std::max(hi, edge), sum += edge, ++n;
            }
            const float mean = sum / float(n);
            std::printf("    %2.0f degrees, side %+.0f: edge %.3f m out, swings %.3f m (%.2f texel)\n", double(degrees),
                        double(side), double(mean), double(hi - lo), double((hi - lo) / kTexel));
            EXPECT_GT(lo, 0.5f * reach) << "full mud left undrawn";
            EXPECT_LT(hi, 1.0f * reach) << "mud drawn past the spread";
            EXPECT_LT(hi - lo, 0.25f * kTexel) << "the edge zig-zags over the texels";
        }
    }
}

}  // namespace
