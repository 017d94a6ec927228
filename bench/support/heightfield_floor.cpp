/*
 * Builds a rolling floor as one indexed grid of triangles and draws it in a single call. Create
 * makes the buffers and chooses the effect by the look asked for: the plain one is drawn straight
 * into the bound target, while AsTheFrame draws a textured, fogged floor into a target of its own,
 * which Draw then copies to the one it found bound. Draw uses the device pointer that Create kept,
 * and what Create made is held until the destructor.
 */
#include "bench/support/heightfield_floor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gfx/device.h"
#include "platform/gfx/effect.h"

namespace qmbench {

namespace {

// The light is worked out per vertex, from 0.4 facing away to about 0.99 facing the light, and the
// fragments only pass on the interpolated colour. Nothing is culled, so the winding of the
// triangles does not matter.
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

// The game's ground as simply as it can be drawn: one tiled texture with its
// mip levels, the sun's N.L and the fog per fragment.
const char* kFrameEffect = R"(
uniform mat4 g_mViewProj;
uniform sampler2D g_Ground;
sampler_state g_Ground { AddressU = Wrap; AddressV = Wrap; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; };
#ifdef VERTEX_SHADER
layout(location = ATTR_POSITION) in vec3 inPos;
layout(location = ATTR_NORMAL) in vec3 inNormal;
out vec3 vNormal;
out vec2 vUv;
out float vDepth;
void VS() {
    gl_Position = g_mViewProj * vec4(inPos, 1.0);
    vNormal = inNormal;
    vUv = inPos.xz * 0.25;
    vDepth = gl_Position.w;
}
#else
in vec3 vNormal;
in vec2 vUv;
in float vDepth;
void PS() {
    float light = 0.4 + 0.6 * max(dot(normalize(vNormal), vec3(-0.45, 0.8, -0.35)), 0.0);
    vec3 c = texture(g_Ground, vUv).rgb * light;
    COLOR0 = vec4(mix(c, vec3(0.53, 0.6, 0.67), clamp((vDepth - 60.0) / 400.0, 0.0, 1.0)), 1.0);
}
#endif
technique Main { pass P0 { VertexShader = VS; PixelShader = PS; ZEnable = true; ZWriteEnable = true; CullMode = None; } }
)";

// A 256x256 ground picture with every mip level: speckled greens.
pg::Texture* MakeGround(pg::Device* dev) {
    constexpr uint32_t kSide = 256;
    pg::Texture* t = nullptr;
    if (pg::Failed(dev->CreateTexture(kSide, kSide, 0, 0, pg::FMT_A8R8G8B8, pg::POOL_MANAGED, &t))) return nullptr;
    // The side halves with each level, 256, 128 and so on down to 1, in step with the texture's
    // own levels.
    for (uint32_t level = 0, side = kSide; level < t->GetLevelCount(); ++level, side = std::max(1u, side / 2)) {
        pg::LockedRect lr;
        if (pg::Failed(t->LockRect(level, &lr, nullptr, 0))) continue;
        for (uint32_t y = 0; y < side; ++y) {
            // Rows are stepped by the pitch in bytes, which may be more than side * 4.
            auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.bits) + size_t(y) * size_t(lr.pitch));
            for (uint32_t x = 0; x < side; ++x) {
                // A hash of position and level gives the same picture on every run; the unsigned
                // products simply wrap. Each level gets speckles of its own and is not an average
                // of the one above. Green lies in 110 to 169, red in 70 to 109, blue in 40 to 69.
                const uint32_t n = (x * 73856093u ^ y * 19349663u ^ level * 83492791u) >> 7;
                const uint32_t g = 110 + n % 60, r = 70 + (n >> 8) % 40, b = 40 + (n >> 16) % 30;
                row[x] = 0xFF000000u | r << 16 | g << 8 | b;
            }
        }
        t->UnlockRect(level);
    }
    return t;
}

// Six floats without padding, 24 bytes: the declaration in Create puts the normal at byte 12 and
// Draw passes the size as the stride, so a change here must be made there too.
struct Vertex {
    float x, y, z, nx, ny, nz;
};

// The height stays within -8 and 8. Being a formula and not a table, it can also be asked for just
// outside the grid, as the normals at the edge do.
float Height(float x, float z) { return 6.0f * std::sin(x * 0.021f) * std::cos(z * 0.017f) + 2.0f * std::sin(x * 0.09f + z * 0.05f); }

}  // namespace

// Each pointer is checked by itself, because the plain look has no target or ground and Create may
// have stopped part way. The device is only borrowed, so it is not released.
HeightfieldFloor::~HeightfieldFloor() {
    if (m_Target) m_Target->Release();
    if (m_Ground) m_Ground->Release();
    if (m_Effect) m_Effect->Release();
    if (m_Decl) m_Decl->Release();
    if (m_Vertices) m_Vertices->Release();
    if (m_Indices) m_Indices->Release();
}

bool HeightfieldFloor::Create(pg::Device* dev, uint32_t triangles, float cx, float cz, float halfSize, float y,
                              FloorLook look) {
    m_Dev = dev;
    if (look == FloorLook::AsTheFrame) {
        pg::Surface* back = nullptr;
        pg::SurfaceDesc d;
        // The floor's own target takes the size of the one bound now, so a target must be bound
        // before Create, and one of the same size at Draw.
        if (pg::Failed(dev->GetRenderTarget(0, &back))) return false;
        back->GetDesc(&d);
        back->Release();
        m_Ground = MakeGround(dev);
        if (!m_Ground || pg::Failed(dev->CreateTexture(d.width, d.height, 1, pg::USAGE_RENDERTARGET, pg::FMT_A8R8G8B8,
                                                       pg::POOL_DEFAULT, &m_Target)))
            return false;
    }
    // A square grid of side n quads: 2 n^2 triangles, at least the count asked for.
    const uint32_t n = std::max(1u, uint32_t(std::ceil(std::sqrt(double(triangles) / 2.0))));
    // For 1,000 triangles, sqrt(500) is 22.4, so n is 23: 1,058 triangles on 24 x 24 vertices. A
    // count of 0 still gives one quad.
    const uint32_t side = n + 1;
    std::vector<Vertex> v;
    v.reserve(size_t(side) * side);
    const float step = 2 * halfSize / float(n), e = 0.5f;
    for (uint32_t j = 0; j < side; ++j)
        for (uint32_t i = 0; i < side; ++i) {
            const float x = cx - halfSize + float(i) * step, z = cz - halfSize + float(j) * step;
            // The slope is taken from the heights half a unit to either side: the differences over
            // 2 * e make the normal, so level ground gives (0, 1, 0). The offset y would cancel
            // out and is left out.
            const pm::Vec3 nrm = pm::Vec3Normalize({Height(x - e, z) - Height(x + e, z), 2 * e, Height(x, z - e) - Height(x, z + e)});
            v.push_back({x, y + Height(x, z), z, nrm.x, nrm.y, nrm.z});
        }
    // Indices have 32 bits because a side of 257 vertices already makes 66,049 of them, more than
    // 16 bits can number.
    std::vector<uint32_t> idx;
    idx.reserve(size_t(n) * n * 6);
    for (uint32_t j = 0; j < n; ++j)
        for (uint32_t i = 0; i < n; ++i) {
            // With n = 2 the quad at i = 1, j = 0 has a = 1, b = 2, c = 4, d = 5, which gives the
            // triangles 1 4 2 and 2 4 5, both wound the same way.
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
    // The effect comes last, so Draw can take it as the sign that the buffers and the declaration
    // are there.
    const char* text = m_Target ? kFrameEffect : kEffect;
    if (pg::Failed(pg::CreateEffect(dev, text, strlen(text), nullptr, nullptr, nullptr, &m_Effect, &errors))) return false;
    if (m_Ground) m_Effect->SetTexture(m_Effect->GetParameterByName(nullptr, "g_Ground"), m_Ground);
    return true;
}

void HeightfieldFloor::Draw(const pm::Matrix& viewProj) {
    if (!m_Effect) return;
    m_Dev->BeginScene();
    pg::Surface* back = nullptr;
    pg::Surface* own = nullptr;
    if (m_Target) {
        m_Dev->GetRenderTarget(0, &back);
        m_Target->GetSurfaceLevel(0, &own);
        m_Dev->SetRenderTarget(0, own);
    }
    // This comes after the switch of targets, so it clears the one the floor is drawn into.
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
    if (m_Target) {
        // The first target is bound again before the copy, so later drawing lands there and not in
        // the floor's own.
        m_Dev->SetRenderTarget(0, back);
        m_Dev->StretchRect(own, nullptr, back, nullptr, pg::TEXF_NONE);
        own->Release();
        back->Release();
    }
    m_Dev->EndScene();
}

}  // namespace qmbench
