// Vertex-cache optimisation of a 60,000-triangle grid, as mesh loading runs it
// on every container built from its source file.
#include <benchmark/benchmark.h>

#include <cstring>

#include <memory>
#include <random>
#include <vector>

#include "platform/gfx/mesh/mesh.h"

namespace {

// The grid has 201 x 151 = 30,351 vertices. MakeGrid writes 16-bit indices, so a larger grid must
// stay within 65,536 vertices.
constexpr uint32_t kW = 200, kH = 150;  // 2 x 200 x 150 = 60,000 triangles

// The last element starts at 24 and takes 4 bytes, which gives the 28-byte stride MakeGrid writes
// with. Change both together.
const pm::VertexElement kDecl[] = {
    {0, 0, pm::DECLTYPE_FLOAT3, 0, pm::DECLUSAGE_POSITION, 0},
    {0, 12, pm::DECLTYPE_FLOAT2, 0, pm::DECLUSAGE_TEXCOORD, 0},
    {0, 20, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_TEXCOORD, 1},
    {0, 24, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_TEXCOORD, 2},
    pm::kDeclEnd,
};

// Triangles in a shuffled order, the worst case for the cache.
std::unique_ptr<pmesh::Mesh> MakeGrid() {
    std::unique_ptr<pmesh::Mesh> m;
    pmesh::Mesh::Create(kW * kH * 2, (kW + 1) * (kH + 1), pmesh::MESH_MANAGED, kDecl, m);
    uint8_t* v = m->LockVertexBuffer(0);
    for (uint32_t y = 0; y <= kH; ++y)
        for (uint32_t x = 0; x <= kW; ++x) {
            // Five floats fill the first 20 bytes, position and first texture coordinate; the two
            // colours are not written. Vertex x = 3, y = 2 is number 2 * 201 + 3 = 405, at byte
            // 11,340.
            float p[5] = {float(x), 0.0f, float(y), float(x) / kW, float(y) / kH};
            std::memcpy(v + size_t(y * (kW + 1) + x) * 28, p, sizeof p);
        }
    m->UnlockVertexBuffer();
    std::vector<uint32_t> quads(kW * kH);
    for (uint32_t i = 0; i < quads.size(); ++i) quads[i] = i;
    // The fixed seed, and a plain remainder in place of a library distribution, give the same
    // order on every run, so times can be compared.
    std::mt19937 rng(11);
    // A Fisher-Yates shuffle from the end. It moves whole quads, so the two triangles of a quad
    // stay next to each other.
    for (uint32_t i = uint32_t(quads.size()); i > 1; --i) std::swap(quads[i - 1], quads[rng() % i]);
    uint16_t* idx = m->LockIndexBuffer(0);
    for (uint32_t q : quads) {
        uint32_t x = q % kW, y = q / kW;
        // For q = 203, x = 3 and y = 1, so a = 204, b = 205, c = 405 and d = 406. The triangles
        // are 204, 405, 205 and 205, 405, 406, sharing the edge from b to c.
        uint16_t a = uint16_t(y * (kW + 1) + x), b = uint16_t(a + 1), c = uint16_t(a + kW + 1), d = uint16_t(c + 1);
        const uint16_t t[6] = {a, c, b, b, c, d};
        std::memcpy(idx, t, sizeof t);
        idx += 6;
    }
    m->UnlockIndexBuffer();
    return m;
}

void BM_VertexCacheOrder(benchmark::State& state) {
    std::unique_ptr<pmesh::Mesh> m = MakeGrid();
    std::vector<uint32_t> order;
    for (auto _ : state) {
        order = pmesh::VertexCacheOrder(m->Indices(), m->GetNumFaces(), m->GetNumVertices());
        benchmark::DoNotOptimize(order.data());
    }
    // The order lists face numbers, so the index buffer is rebuilt from it, three indices a face,
    // to measure the result. This happens after the timed loop.
    std::vector<uint16_t> sorted;
    for (uint32_t f : order)
        for (int k = 0; k < 3; ++k) sorted.push_back(m->Indices()[f * 3 + k]);
    // The ratio is cache misses per triangle, 3 at worst, here for a cache of 16 vertices.
    state.counters["acmr_before"] = pmesh::ComputeACMR(m->Indices(), m->GetNumFaces(), 16);
    state.counters["acmr_after"] = pmesh::ComputeACMR(sorted.data(), m->GetNumFaces(), 16);
    state.SetItemsProcessed(state.iterations() * m->GetNumFaces());
}
BENCHMARK(BM_VertexCacheOrder)->Unit(benchmark::kMillisecond);

// The whole in-place optimisation the loader asks for, adjacency included.
void BM_OptimizeInplace(benchmark::State& state) {
    std::unique_ptr<pmesh::Mesh> source = MakeGrid();
    std::vector<uint32_t> adjacency, adjacencyOut;
    // Computed once: the clones have the source's faces in the same order, so this adjacency fits
    // each of them.
    source->GenerateAdjacency(0.0f, adjacency);
    for (auto _ : state) {
        // The optimisation changes the mesh it is given, so each pass needs a fresh clone, made
        // with the clock stopped. Freeing the clone at the end of the pass is timed.
        state.PauseTiming();
        std::unique_ptr<pmesh::Mesh> m;
        source->CloneMesh(pmesh::MESH_MANAGED, kDecl, m);
        state.ResumeTiming();
        m->OptimizeInplace(pmesh::MESHOPT_COMPACT | pmesh::MESHOPT_ATTRSORT | pmesh::MESHOPT_VERTEXCACHE,
                           adjacency.data(), &adjacencyOut, nullptr, nullptr);
        benchmark::DoNotOptimize(adjacencyOut.data());
    }
    state.SetItemsProcessed(state.iterations() * source->GetNumFaces());
}
BENCHMARK(BM_OptimizeInplace)->Unit(benchmark::kMillisecond);

}  // namespace
