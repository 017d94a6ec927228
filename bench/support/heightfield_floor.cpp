#include "bench/support/heightfield_floor.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gfx/device.h"
#include "platform/gfx/effect.h"

namespace qmbench {

namespace {

const char* kEffect = R"(
uniform mat4 g_mViewProj;
#ifdef VERTEX_SHADER
layout(location = ATTR_POSITION) in vec3 inPos;
layout(location = ATTR_NORMAL) in vec3 inNormal;
out vec3 vColor;
void VS() {
    gl_Position = g_mViewProj * vec4(inPos, 1.0);
    vColor = vec3(0.35, 0.45, 0.25) * (0.4 + 0.6 * max(dot(inNormal, vec3(-0.45, 0.8, -0.35)), 0.0));
}
#else
in vec3 vColor;
void PS() { COLOR0 = vec4(vColor, 1.0); }
#endif
technique Main { pass P0 { VertexShader = VS; PixelShader = PS; ZEnable = true; ZWriteEnable = true; CullMode = None; } }
)";

struct Vertex {
    float x, y, z, nx, ny, nz;
};

float Height(float x, float z) { return 6.0f * std::sin(x * 0.021f) * std::cos(z * 0.017f) + 2.0f * std::sin(x * 0.09f + z * 0.05f); }

}  // namespace

HeightfieldFloor::~HeightfieldFloor() {
    if (m_Effect) m_Effect->Release();
    if (m_Decl) m_Decl->Release();
    if (m_Vertices) m_Vertices->Release();
    if (m_Indices) m_Indices->Release();
}

bool HeightfieldFloor::Create(pg::Device* dev, uint32_t triangles, float cx, float cz, float halfSize, float y) {
    m_Dev = dev;
    // A square grid of side n quads: 2 n^2 triangles, at least the count asked for.
    const uint32_t n = std::max(1u, uint32_t(std::ceil(std::sqrt(double(triangles) / 2.0))));
    const uint32_t side = n + 1;
    std::vector<Vertex> v;
    v.reserve(size_t(side) * side);
    const float step = 2 * halfSize / float(n), e = 0.5f;
    for (uint32_t j = 0; j < side; ++j)
        for (uint32_t i = 0; i < side; ++i) {
            const float x = cx - halfSize + float(i) * step, z = cz - halfSize + float(j) * step;
            const pm::Vec3 nrm = pm::Vec3Normalize({Height(x - e, z) - Height(x + e, z), 2 * e, Height(x, z - e) - Height(x, z + e)});
            v.push_back({x, y + Height(x, z), z, nrm.x, nrm.y, nrm.z});
        }
    std::vector<uint32_t> idx;
    idx.reserve(size_t(n) * n * 6);
    for (uint32_t j = 0; j < n; ++j)
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t a = j * side + i, b = a + 1, c = a + side, d = c + 1;
            for (uint32_t k : {a, c, b, b, c, d}) idx.push_back(k);
        }
    m_VertexCount = uint32_t(v.size());
    m_Triangles = uint32_t(idx.size() / 3);
    if (pg::Failed(dev->CreateVertexBuffer(uint32_t(v.size() * sizeof(Vertex)), pg::USAGE_WRITEONLY, pg::POOL_MANAGED,
                                           &m_Vertices)) ||
        pg::Failed(dev->CreateIndexBuffer(uint32_t(idx.size() * 4), pg::USAGE_WRITEONLY, pg::FMT_INDEX32,
                                          pg::POOL_MANAGED, &m_Indices)))
        return false;
    void* p = nullptr;
    m_Vertices->Lock(0, 0, &p, pg::LOCK_DISCARD);
    memcpy(p, v.data(), v.size() * sizeof(Vertex));
    m_Vertices->Unlock();
    m_Indices->Lock(0, 0, &p, pg::LOCK_DISCARD);
    memcpy(p, idx.data(), idx.size() * 4);
    m_Indices->Unlock();
    static const pm::VertexElement decl[] = {{0, 0, pm::DECLTYPE_FLOAT3, 0, pm::DECLUSAGE_POSITION, 0},
                                             {0, 12, pm::DECLTYPE_FLOAT3, 0, pm::DECLUSAGE_NORMAL, 0},
                                             pm::kDeclEnd};
    if (pg::Failed(dev->CreateVertexDeclaration(decl, &m_Decl))) return false;
    std::string errors;
    return pg::Succeeded(pg::CreateEffect(dev, kEffect, strlen(kEffect), nullptr, nullptr, nullptr, &m_Effect, &errors));
}

void HeightfieldFloor::Draw(const pm::Matrix& viewProj) {
    if (!m_Effect) return;
    m_Dev->BeginScene();
    m_Dev->Clear(0, nullptr, pg::CLEAR_TARGET | pg::CLEAR_ZBUFFER | pg::CLEAR_STENCIL, 0xFF8899AAu, 1.0f, 0);
    m_Dev->SetVertexDeclaration(m_Decl);
    m_Dev->SetStreamSource(0, m_Vertices, 0, sizeof(Vertex));
    m_Dev->SetIndices(m_Indices);
    m_Effect->SetMatrix(m_Effect->GetParameterByName(nullptr, "g_mViewProj"), viewProj);
    uint32_t passes = 0;
    m_Effect->Begin(&passes, 0);
    m_Effect->BeginPass(0);
    m_Dev->DrawIndexedPrimitive(pg::PT_TRIANGLELIST, 0, 0, m_VertexCount, 0, m_Triangles);
    m_Effect->EndPass();
    m_Effect->End();
    m_Dev->EndScene();
}

}  // namespace qmbench
