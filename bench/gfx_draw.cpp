// Frames per second of N batched meshes drawn through one effect pass at
// 1280x720 on the headless context (llvmpipe on this machine).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gfx/device.h"
#include "platform/gfx/effect.h"
#include "platform/gfx/headless.h"

namespace {

// Draws one shared box many times, each with its own matrix and colour but the same buffers,
// declaration and pass, so the cost that grows with N is that of the parameter changes and draw
// calls. Everything is built before the timed loop, including the finished matrices. Each frame
// ends by waiting on an event query, so its time includes the drawing and not just the handing
// over of commands.
const char* kEffect = R"(
uniform mat4 g_WorldViewProj;
uniform vec4 g_Color;
#ifdef VERTEX_SHADER
layout(location = ATTR_POSITION) in vec3 inPos;
layout(location = ATTR_NORMAL) in vec3 inNormal;
out vec3 vNormal;
void VS() { gl_Position = g_WorldViewProj * vec4(inPos, 1.0); vNormal = inNormal; }
#else
in vec3 vNormal;
void PS() { COLOR0 = g_Color * (0.4 + 0.6 * max(dot(normalize(vNormal), vec3(0.3, 0.8, -0.5)), 0.0)); }
#endif
technique Main { pass P0 { VertexShader = VS; PixelShader = PS; ZEnable = true; CullMode = CCW; } }
)";

// Six floats, 24 bytes: the stream's stride, and the layout that the vertex declaration below
// describes with the normal at byte 12.
struct Vertex {
    float x, y, z, nx, ny, nz;
};

void DrawMeshes(benchmark::State& state) {
    const int meshes = int(state.range(0));
    // Declared ahead of the device, which is released by hand before the context goes at the end
    // of the function.
    pg::HeadlessContext ctx;
    if (!ctx.Create(1280, 720, true, pg::HeadlessContext::Rasteriser::DriverThreads)) {
        state.SkipWithError("no headless OpenGL 4.5 context");
        return;
    }
    pg::Device* dev = nullptr;
    pg::CreateDevice(ctx.Params(), &dev);
    // A box of 24 vertices and 36 indices.
    std::vector<Vertex> v;
    std::vector<uint16_t> idx;
    const float n[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int f = 0; f < 6; ++f) {
        // The two directions along a face are its normal with the components rotated by one and by
        // two places. For the normal (1, 0, 0) they are (0, 0, 1) and (0, 1, 0).
        float ax[3] = {n[f][1], n[f][2], n[f][0]}, ay[3] = {n[f][2], n[f][0], n[f][1]};
        uint16_t base = uint16_t(v.size());
        for (int c = 0; c < 4; ++c) {
            // The two bits of c choose the corner. On the face with normal (1, 0, 0), c = 0 gives
            // (1, -1, -1) and c = 3 gives (1, 1, 1), so the box reaches from -1 to 1 on each axis.
            float s = (c & 1) ? 1.f : -1.f, t = (c & 2) ? 1.f : -1.f;
            v.push_back({n[f][0] + s * ax[0] + t * ay[0], n[f][1] + s * ax[1] + t * ay[1], n[f][2] + s * ax[2] + t * ay[2],
                         n[f][0], n[f][1], n[f][2]});
        }
        // Two triangles share the edge between corners 1 and 2. The third face starts at vertex 8
        // and adds 8, 9, 10, 10, 9, 11.
        for (uint16_t k : {0, 1, 2, 2, 1, 3}) idx.push_back(uint16_t(base + k));
    }
    pg::VertexBuffer* vb = nullptr;
    pg::IndexBuffer* ib = nullptr;
    dev->CreateVertexBuffer(uint32_t(v.size() * sizeof(Vertex)), pg::USAGE_WRITEONLY, pg::POOL_MANAGED, &vb);
    dev->CreateIndexBuffer(uint32_t(idx.size() * 2), pg::USAGE_WRITEONLY, pg::FMT_INDEX16, pg::POOL_MANAGED, &ib);
    void* p = nullptr;
    vb->Lock(0, 0, &p, pg::LOCK_DISCARD);
    memcpy(p, v.data(), v.size() * sizeof(Vertex));
    vb->Unlock();
    ib->Lock(0, 0, &p, pg::LOCK_DISCARD);
    memcpy(p, idx.data(), idx.size() * 2);
    ib->Unlock();
    static const pm::VertexElement decl[] = {{0, 0, pm::DECLTYPE_FLOAT3, 0, pm::DECLUSAGE_POSITION, 0},
                                             {0, 12, pm::DECLTYPE_FLOAT3, 0, pm::DECLUSAGE_NORMAL, 0}, pm::kDeclEnd};
    pg::VertexDeclaration* vd = nullptr;
    dev->CreateVertexDeclaration(decl, &vd);
    pg::Effect* fx = nullptr;
    std::string errors;
    if (pg::Failed(pg::CreateEffect(dev, kEffect, strlen(kEffect), nullptr, nullptr, nullptr, &fx, &errors))) {
        state.SkipWithError(errors.c_str());
        return;
    }
    pg::Handle wvp = fx->GetParameterByName(nullptr, "g_WorldViewProj");
    pg::Handle color = fx->GetParameterByName(nullptr, "g_Color");
    pm::Matrix viewProj = pm::MatrixLookAtLH(pm::Vec3(0, 20, -60), pm::Vec3(0, 0, 0), pm::Vec3(0, 1, 0)) *
                          pm::MatrixPerspectiveFovLH(pm::kPi / 4, 1280.0f / 720.0f, 1.0f, 500.0f);
    std::vector<pm::Matrix> worlds(static_cast<size_t>(meshes));
    // The smallest square grid that holds all the meshes. For 1000 the side is 32, and x runs from
    // -48 to 45 in steps of 3, which leaves a gap of 1 between boxes 2 wide.
    const int side = int(std::ceil(std::sqrt(double(meshes))));
    for (int i = 0; i < meshes; ++i) {
        // These are full world-view-projection matrices despite the vector's name, multiplied here
        // so that the loop does not time the multiplication.
        worlds[size_t(i)] =
            pm::MatrixTranslation(float(i % side - side / 2) * 3.0f, 0, float(i / side - side / 2) * 3.0f) * viewProj;
    }
    pg::Query* done = nullptr;
    dev->CreateQuery(pg::QUERY_EVENT, &done);
    for (auto _ : state) {
        dev->Clear(0, nullptr, pg::CLEAR_TARGET | pg::CLEAR_ZBUFFER, 0xFF203040, 1.0f, 0);
        dev->SetVertexDeclaration(vd);
        dev->SetStreamSource(0, vb, 0, sizeof(Vertex));
        dev->SetIndices(ib);
        uint32_t passes = 0;
        fx->Begin(&passes, 0);
        fx->BeginPass(0);
        for (int i = 0; i < meshes; ++i) {
            fx->SetMatrix(wvp, worlds[size_t(i)]);
            fx->SetVector(color, pm::Vec4(float(i % 7) / 7.0f, 0.5f, 0.8f, 1.0f));
            // The pass is already open when the matrix and colour change, so they are committed
            // before each draw.
            fx->CommitChanges();
            // 24 vertices and 12 triangles, the whole box of 36 indices.
            dev->DrawIndexedPrimitive(pg::PT_TRIANGLELIST, 0, 0, 24, 0, 12);
        }
        fx->EndPass();
        fx->End();
        done->Issue(pg::ISSUE_END);
        // Spins until the query reports the frame finished; the flush flag keeps the commands from
        // waiting unsent while it does.
        while (done->GetData(nullptr, 0, pg::GETDATA_FLUSH) == pg::kFalse) {
        }
    }
    // As a rate, the iteration count is divided by the measured time, which gives frames per
    // second.
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["meshes"] = meshes;
    done->Release();
    fx->Release();
    vd->Release();
    vb->Release();
    ib->Release();
    dev->Release();
}

// Wall time, because the rasteriser works on the driver's threads, and the CPU time of the
// benchmark's own thread would miss that work.
BENCHMARK(DrawMeshes)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
