// Frustum culling of many boxes, as the scenes do every frame.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "engine/geometry.h"

namespace {

// Times the two halves of culling apart: sorting a set of boxes against a ready frustum, and
// building the frustum from a view-projection matrix. The boxes come from a fixed seed, so
// repeated runs sort the same scene. They are spread 200 units each way in x and z but only 20 in
// y, like objects on a landscape, and measure 1 to 16 units along each side, as the drawn sizes
// are half extents.
std::vector<gravik::AABB> MakeBoxes(size_t count) {
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> centre(-200.0f, 200.0f), size(0.5f, 8.0f);
    std::vector<gravik::AABB> boxes;
    boxes.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        pm::Vec3 c{centre(rng), centre(rng) * 0.1f, centre(rng)};
        pm::Vec3 h{size(rng), size(rng), size(rng)};
        boxes.emplace_back(c - h, c + h);
    }
    return boxes;
}

void BM_ClassifyAABB(benchmark::State& state) {
    const std::vector<gravik::AABB> boxes = MakeBoxes(static_cast<size_t>(state.range(0)));
    pm::Matrix view = pm::MatrixLookAtLH({0, 10, -50}, {0, 0, 0}, {0, 1, 0});
    pm::Matrix proj = pm::MatrixPerspectiveFovLH(pm::kPi / 3, 16.0f / 9.0f, 0.5f, 300.0f);
    gravik::FRUSTUM frustum;
    frustum.FromMatrix(view * proj);
    int counts[3] = {};
    for (auto _ : state) {
        // The class is used as an index, so it has to stay within 0 to 2. Counting also gives each
        // result a use.
        for (const gravik::AABB& box : boxes) ++counts[frustum.ClassifyAABB(box)];
        benchmark::DoNotOptimize(counts);
    }
    // Reports boxes per second, which makes the 1000 and 100000 runs comparable.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ClassifyAABB)->Arg(1000)->Arg(100000);

void BM_FrustumFromMatrix(benchmark::State& state) {
    pm::Matrix viewProj = pm::MatrixLookAtLH({0, 10, -50}, {0, 0, 0}, {0, 1, 0}) *
                          pm::MatrixPerspectiveFovLH(pm::kPi / 3, 16.0f / 9.0f, 0.5f, 300.0f);
    gravik::FRUSTUM frustum;
    for (auto _ : state) {
        frustum.FromMatrix(viewProj);
        benchmark::DoNotOptimize(frustum);
    }
}
BENCHMARK(BM_FrustumFromMatrix);

}  // namespace
