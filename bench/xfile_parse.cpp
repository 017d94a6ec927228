// Reading and writing a large generated ".x" mesh in each form.
#include <benchmark/benchmark.h>

#include <cmath>

#include "platform/gfx/xfile/xfile.h"

namespace {

// A grid of n x n vertices with normals, texture coordinates, two materials and two bones.
pxf::Hierarchy MakeGrid(uint32_t n) {
    pxf::MeshContainer m;
    m.name = "Grid";
    for (uint32_t y = 0; y < n; ++y) {
        for (uint32_t x = 0; x < n; ++x) {
            float h = std::sin(x * 0.1f) * std::cos(y * 0.1f);
            m.positions.push_back(pm::Vec3(float(x), h, float(y)));
            // The y component of 1 keeps the vector's length at 1 or more, so normalising never
            // divides by zero, even where h is 0.
            m.normals.push_back(pm::Vec3Normalize(pm::Vec3(-h, 1, h)));
            m.texcoords.push_back(pm::Vec2(x / float(n), y / float(n)));
        }
    }
    // Testing y + 1 < n rather than y < n - 1 keeps an n of 0 from wrapping round in unsigned
    // arithmetic; the last row and column start no cell.
    for (uint32_t y = 0; y + 1 < n; ++y) {
        for (uint32_t x = 0; x + 1 < n; ++x) {
            // For n = 255 the cell at (0, 0) has corners 0, 1, 255 and 256, which gives the
            // triangles 0, 255, 1 and 1, 255, 256.
            uint32_t a = y * n + x, b = a + 1, c = a + n, d = c + 1;
            m.indices.insert(m.indices.end(), {a, c, b, b, c, d});
            // Attributes go one per triangle, so a cell adds two equal ones; the parity of x + y
            // alternates the two materials like a chessboard.
            m.attributes.insert(m.attributes.end(), 2, (x + y) & 1);
        }
    }
    m.materials.resize(2);
    m.materials[1].textureFilename = "grid.dds";
    m.skin.bones.resize(2);
    for (uint32_t v = 0; v < m.VertexCount(); ++v) {
        // The weight grows with the column, from 0 to 254/255 for n = 255, and the two bones'
        // weights sum to 1 at each vertex.
        float w = (v % n) / float(n);
        m.skin.bones[0].vertices.push_back(v);
        m.skin.bones[0].weights.push_back(1 - w);
        m.skin.bones[1].vertices.push_back(v);
        m.skin.bones[1].weights.push_back(w);
    }
    // The bones carry the same names as the two frames built below; rename them together.
    m.skin.bones[0].name = "Root";
    m.skin.bones[1].name = "Tip";
    pxf::Hierarchy h;
    h.root.name = "Root";
    h.root.meshes.push_back(std::move(m));
    h.root.children.resize(1);
    h.root.children[0].name = "Tip";
    return h;
}

std::vector<uint8_t> Encode(pxf::Format format, bool compressed) {
    pxf::WriteOptions o;
    o.format = format;
    o.compressed = compressed;
    std::vector<uint8_t> bytes;
    std::string err;
    if (!pxf::WriteHierarchy(MakeGrid(255), o, bytes, err)) bytes.clear();
    return bytes;
}

void Parse(benchmark::State& state, pxf::Format format, bool compressed) {
    // Encoding runs once ahead of the timed loop, so reading is measured without it, though with a
    // fresh hierarchy built and dropped per pass.
    std::vector<uint8_t> bytes = Encode(format, compressed);
    for (auto _ : state) {
        pxf::Hierarchy h;
        std::string err;
        bool ok = pxf::ReadHierarchy(bytes.data(), bytes.size(), h, err);
        benchmark::DoNotOptimize(ok);
        if (!ok) state.SkipWithError(err.c_str());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    state.counters["file_bytes"] = double(bytes.size());
}

void Write(benchmark::State& state, pxf::Format format, bool compressed) {
    pxf::Hierarchy h = MakeGrid(255);
    pxf::WriteOptions o;
    o.format = format;
    o.compressed = compressed;
    for (auto _ : state) {
        // A new vector per pass makes growing the output part of the measured time.
        std::vector<uint8_t> bytes;
        std::string err;
        bool ok = pxf::WriteHierarchy(h, o, bytes, err);
        benchmark::DoNotOptimize(ok);
    }
}

}  // namespace

BENCHMARK_CAPTURE(Parse, text, pxf::Format::Text, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Parse, binary, pxf::Format::Binary, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Parse, compressed_binary, pxf::Format::Binary, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Write, text, pxf::Format::Text, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Write, binary, pxf::Format::Binary, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Write, compressed_binary, pxf::Format::Binary, true)->Unit(benchmark::kMillisecond);
