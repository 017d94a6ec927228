/*
 * Builds and draws a ring of ground round the level's rectangle. Build wraps the terrain's blocks
 * in two samplers, height and dirt, and hands them to BuildWorldEdgeMesh, which lays out four
 * sides of vertices, smooths their normals and joins them into triangles without touching the
 * device. Build then copies the result into device buffers, and Render draws these in one call
 * with the first material's textures. The counts and buffers belong together: Release clears them
 * before a rebuild and after a failed one. Build must have succeeded before Render draws anything.
 */
#include "terrain/world_edge.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/gravik.h"
#include "engine/resources.h"
#include "platform/gfx/device.h"
#include "render/camera.h"
#include "render/device_utils.h"
#include "render/effect_variant.h"
#include "render/scene.h"
#include "terrain/terrain.h"
#include "terrain/terrain_block.h"

namespace gravik {

namespace {

// The rows' distances out from the edge (m): the first inside it, under the
// ground, then ever wider apart out to the reach.
constexpr float kRows[] = {-3, 0, 6, 16, 32, 60, 100, 160, 250, 380, WORLD_EDGE_REACH};
constexpr int kRowCount = int(sizeof(kRows) / sizeof(kRows[0]));
// Columns along a side at the edge, about this far apart (m), and at most this many.
constexpr float kColumnSpacing = 8.0f;
// Four sides of 11 rows with at most 257 vertices each make 11308, well within 16-bit indices.
// Raising this or adding rows must keep the total under that limit.
constexpr int kMostColumns = 256;
// How far the first row lies under the lowest ground near it, and the edge's row (m).
constexpr float kInsideDrop = 0.6f, kEdgeDrop = 0.05f;
// The hills beyond: this high at most, reached this far out (m).
constexpr float kHillHeight = 32.0f, kHillDistance = 380.0f;
// The dirt's share far out, where the edge's own has faded.
constexpr float kFarDirt = 0.2f;

// Flat at both ends, so whatever it blends starts and stops without a crease; t outside [0, 1] is
// held at the ends. A quarter of the way gives 0.156, halfway 0.5.
float Smooth(float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// Scatters a cell's corner into 32 bits. The casts to unsigned make negative cells valid and let
// the products wrap, and the same corner gives the same value on every run.
uint32_t Hash(int32_t x, int32_t z) {
    uint32_t h = uint32_t(x) * 0x8DA6B343u ^ uint32_t(z) * 0xD8163841u;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    return h ^ (h >> 15);
}

// Value noise in [0, 1] over cells of one unit.
float Noise(float x, float z) {
    // Floor rather than a plain cast, which would round towards zero and fold the cells on both
    // sides of zero into one.
    const float fx = std::floor(x), fz = std::floor(z);
    const int32_t ix = int32_t(fx), iz = int32_t(fz);
    const float u = Smooth(x - fx), v = Smooth(z - fz);
    // The low 16 bits of the hash become a corner's value from 0 to 1; the four corners are then
    // blended, so neighbouring cells agree along their shared border.
    auto at = [](int32_t a, int32_t b) { return float(Hash(a, b) & 0xFFFF) / 65535.0f; };
    const float a = at(ix, iz), b = at(ix + 1, iz), c = at(ix, iz + 1), d = at(ix + 1, iz + 1);
    return (a + (b - a) * u) * (1 - v) + (c + (d - c) * u) * v;
}

}  // namespace

// Both sizes must be above zero, since each side's direction is divided by its length. The
// samplers are called only with points clamped to the rectangle.
WORLD_EDGE_MESH BuildWorldEdgeMesh(float minX, float minZ, float sizeX, float sizeZ, const GROUND_SAMPLE& height,
                                   const GROUND_SAMPLE& dirt) {
    WORLD_EDGE_MESH mesh;
    const float maxX = minX + sizeX, maxZ = minZ + sizeZ;
    // The four sides, each a trapezoid that meets its neighbours on the
    // corners' diagonals: its start and end corners and its outward direction.
    const struct {
        float x0, z0, x1, z1, ox, oz;
    } sides[4] = {{minX, minZ, maxX, minZ, 0, -1},
                  {maxX, minZ, maxX, maxZ, 1, 0},
                  {maxX, maxZ, minX, maxZ, 0, 1},
                  {minX, maxZ, minX, minZ, -1, 0}};
    // The nearest point of the level: with maxX at 800, x = 860 is sampled at 800. A vertex beyond
    // a corner thus takes that corner's height and dirt.
    auto inside = [&](float x, float z, float& cx, float& cz) {
        cx = std::clamp(x, minX, maxX);
        cz = std::clamp(z, minZ, maxZ);
    };
    for (const auto& side : sides) {
        const float length = std::hypot(side.x1 - side.x0, side.z1 - side.z0);
        // A side of 800 m gets 100 columns; one of 3000 m would need 375 and is held to 256, about
        // 11.7 m apart.
        const int columns = std::clamp(int(std::ceil(length / kColumnSpacing)), 1, kMostColumns);
        const float ax = (side.x1 - side.x0) / length, az = (side.z1 - side.z0) / length;
        // Each side has its own run of vertices, so those on a shared diagonal exist twice, at
        // matching positions.
        const uint32_t first = uint32_t(mesh.vertices.size());
        for (int r = 0; r < kRowCount; ++r) {
            const float d = kRows[r];
            for (int c = 0; c <= columns; ++c) {
                // The row grows by d at both ends: a side of 800 m runs from -6 to 806 at d = 6,
                // and from 3 to 797 at d = -3. This puts its ends on the diagonals.
                const float t = float(c) / float(columns);
                // Along the side from one diagonal to the other at this distance out.
                const float along = -d + t * (length + 2 * d);
                const float x = side.x0 + ax * along + side.ox * d, z = side.z0 + az * along + side.oz * d;
                float cx = 0, cz = 0;
                inside(x, z, cx, cz);
                float y = 0, w = 0;
                if (d < 0) {
                    // Under the lowest ground round it, so that no triangle of
                    // the ground's coarser levels of detail dips under the ring.
                    const float step = kColumnSpacing * 0.25f;
                    y = height(cx, cz);
                    // Five samples, 2 m apart, cover 4 m to either side along the edge; near a
                    // corner they are clamped to the level.
                    for (int k = -2; k <= 2; ++k) {
                        float sx = 0, sz = 0;
                        inside(x + ax * step * float(k), z + az * step * float(k), sx, sz);
                        y = std::min(y, height(sx, sz));
                    }
                    y -= kInsideDrop;
                    w = dirt(cx, cz);
                } else if (d == 0) {
                    y = height(cx, cz) - kEdgeDrop;
                    w = dirt(cx, cz);
                } else {
                    // The edge's own height, then hills rising out of it.
                    const float hills = kHillHeight * Smooth(d / kHillDistance) * (0.45f + 0.55f * Noise(x / 230, z / 230));
                    // Smaller unevenness of up to 2.5 m up or down, at full strength from 60 m
                    // out. The offsets take it from another part of the noise than the hills.
                    const float bumps = 5.0f * Smooth(d / 60) * (Noise(x / 45 + 17, z / 45 + 5) - 0.5f);
                    y = height(cx, cz) - kEdgeDrop + hills + bumps;
                    // At 60 m the edge's dirt still counts for about 16 percent; from 80 m on the
                    // share is 0.2 everywhere.
                    const float fade = Smooth(d / 80);
                    w = dirt(cx, cz) * (1 - fade) + kFarDirt * fade;
                }
                mesh.vertices.push_back({x, y, z, 0, 1, 0, w});
            }
        }
        // Normals from the neighbours along and across the rows.
        const int stride = columns + 1;
        // Clamping makes a border vertex its own neighbour, so the difference there is one-sided.
        // With at least one column and 11 rows, the two ends never fall on the same vertex.
        auto vertex = [&](int r, int c) -> WORLD_EDGE_VERTEX& {
            r = std::clamp(r, 0, kRowCount - 1);
            c = std::clamp(c, 0, columns);
            return mesh.vertices[first + uint32_t(r * stride + c)];
        };
        // Only positions are read and only normals written, so the order of the vertices does not
        // matter.
        for (int r = 0; r < kRowCount; ++r)
            for (int c = 0; c <= columns; ++c) {
                const WORLD_EDGE_VERTEX &a = vertex(r, c - 1), &b = vertex(r, c + 1), &i = vertex(r - 1, c),
                                        &o = vertex(r + 1, c);
                const pm::Vec3 u{b.x - a.x, b.y - a.y, b.z - a.z}, v{o.x - i.x, o.y - i.y, o.z - i.z};
                pm::Vec3 n = pm::Vec3Normalize(pm::Vec3Cross(u, v));
                if (n.y < 0) n = n * -1.0f;
                WORLD_EDGE_VERTEX& e = vertex(r, c);
                e.nx = n.x;
                e.ny = n.y;
                e.nz = n.z;
            }
        for (int r = 0; r + 1 < kRowCount; ++r)
            for (int c = 0; c < columns; ++c) {
                // With 100 columns the stride is 101, so the first quad uses 0, 1, 101 and 102.
                // Every side runs with its outward direction on the same hand, which gives all
                // triangles the same winding.
                const uint16_t i0 = uint16_t(first + uint32_t(r * stride + c)), i1 = uint16_t(i0 + 1),
                               i2 = uint16_t(i0 + stride), i3 = uint16_t(i2 + 1);
                mesh.indices.insert(mesh.indices.end(), {i0, i2, i1, i1, i2, i3});
            }
    }
    return mesh;
}

WORLD_EDGE::~WORLD_EDGE() { Release(); }

void WORLD_EDGE::Release() {
    SafeRelease(m_Declaration);
    SafeRelease(m_Vertices);
    SafeRelease(m_Indices);
    m_VertexCount = m_TriangleCount = 0;
}

bool WORLD_EDGE::Build(TERRAIN& terrain, pg::Device* device) {
    Release();
    m_Device = device;
    QMG_BLOCKS& blocks = terrain.qmg.blocks;
    // Written as a negated comparison so that a size that is not a number is refused too.
    if (!device || blocks.slots.empty() || !(blocks.sizeXZ[0] > 0) || !(blocks.sizeXZ[1] > 0)) return false;
    // The samplers hold the blocks by reference and are used only during this call. The normal is
    // asked for but dropped, as the ring computes its own.
    const GROUND_SAMPLE height = [&blocks](float x, float z) {
        const float p[3] = {x, 0, z};
        float h = 0, n[3];
        GetTerrainHeightAndNormal(p, blocks, h, n);
        return h;
    };
    const GROUND_SAMPLE dirt = [&blocks](float x, float z) {
        const float p[2] = {x, z};
        // Each sample locks and unlocks its block, and the weight is read between the two. Without
        // a block there the dirt is 0.
        const LOCKED_BLOCK locked = blocks.LockBlockAt(p);
        float w = 0;
        if (const TERRAIN_BLOCK* b = locked.Block()) {
            // Rounds to the nearest sample of the block map; the clamp keeps a point on the
            // block's far border within the map. The weight is the second of the sample's four
            // bytes, so 51 becomes 0.2.
            const int sx = std::clamp(int(std::lround((x - b->MinX()) / b->subBlocks.sizeXZ[0] * (BLOCK_SAMPLES - 1))), 0,
                                      BLOCK_SAMPLES - 1);
            const int sz = std::clamp(int(std::lround((z - b->MinZ()) / b->subBlocks.sizeXZ[1] * (BLOCK_SAMPLES - 1))), 0,
                                      BLOCK_SAMPLES - 1);
            w = float(b->blockMap[size_t(sx + sz * BLOCK_SAMPLES) * 4 + 1]) / 255.0f;
        }
        blocks.UnlockBlock(locked);
        return w;
    };
    const WORLD_EDGE_MESH mesh =
        BuildWorldEdgeMesh(blocks.minXZ[0], blocks.minXZ[1], blocks.sizeXZ[0], blocks.sizeXZ[1], height, dirt);
    if (mesh.vertices.empty() || mesh.vertices.size() > 65535) return false;
    // The offsets must follow WORLD_EDGE_VERTEX: position at 0, normal at 12, dirt at 24. The
    // normal travels as texture coordinate 1 and the dirt as 0, which the effect must match.
    static const pm::VertexElement kDecl[] = {
        {0, 0, pm::DECLTYPE_FLOAT3, pm::DECLMETHOD_DEFAULT, pm::DECLUSAGE_POSITION, 0},
        {0, 12, pm::DECLTYPE_FLOAT3, pm::DECLMETHOD_DEFAULT, pm::DECLUSAGE_TEXCOORD, 1},
        {0, 24, pm::DECLTYPE_FLOAT1, pm::DECLMETHOD_DEFAULT, pm::DECLUSAGE_TEXCOORD, 0},
        pm::kDeclEnd};
    const uint32_t vertexBytes = uint32_t(mesh.vertices.size() * sizeof(WORLD_EDGE_VERTEX));
    const uint32_t indexBytes = uint32_t(mesh.indices.size() * sizeof(uint16_t));
    // After a failure r skips the remaining steps, and one Release below drops whatever was
    // already created.
    pg::Result r = device->CreateVertexDeclaration(kDecl, &m_Declaration);
    if (pg::Succeeded(r))
        r = device->CreateVertexBuffer(vertexBytes, pg::USAGE_WRITEONLY, pg::POOL_MANAGED, &m_Vertices);
    void* data = nullptr;
    if (pg::Succeeded(r)) r = m_Vertices->Lock(0, vertexBytes, &data, 0);
    if (pg::Succeeded(r)) {
        std::memcpy(data, mesh.vertices.data(), vertexBytes);
        m_Vertices->Unlock();
        r = device->CreateIndexBuffer(indexBytes, pg::USAGE_WRITEONLY, pg::FMT_INDEX16, pg::POOL_MANAGED, &m_Indices);
    }
    if (pg::Succeeded(r)) r = m_Indices->Lock(0, indexBytes, &data, 0);
    if (pg::Failed(r)) {
        Release();
        return false;
    }
    std::memcpy(data, mesh.indices.data(), indexBytes);
    m_Indices->Unlock();
    // Set last, so the counts are nonzero only for a ring whose buffers are filled.
    m_VertexCount = uint32_t(mesh.vertices.size());
    m_TriangleCount = uint32_t(mesh.indices.size() / 3);
    return true;
}

void WORLD_EDGE::Render(TERRAIN& terrain, const SCENE* scene, const CAMERA* camera) {
    RESOURCES* resources = RESOURCES::GetInstance();
    if (!m_Device || !m_Vertices || !m_Indices || !resources) return;
    // The light mode picks the effect's variant from bit 21 up: mode 1 gives 2097152. Without a
    // scene it is mode 0.
    const uint32_t key = (scene ? scene->GetLightMode(0) : 0) << 21;
    EFFECT_VARIANT* fx = resources->GetEffect(nullptr, "Quagmor/WorldEdge", &key);
    if (!fx || !fx->m_Effect) return;
    if (camera) {
        camera->SetEffectParameters(fx);
        if (scene) scene->SetEffectParameters(fx);
    }
    pg::Effect* e = fx->m_Effect;
    // Without materials the effect keeps the textures it already has; a material lacking one
    // passes null for it.
    if (!terrain.qmg.materials.empty()) {
        const TERRAIN_MATERIAL_PAIR& pair = terrain.qmg.materials[0];
        SetEffectTexture(e, "g_txGrass", pair.grass.texture ? pair.grass.texture->m_Texture : nullptr);
        SetEffectTexture(e, "g_txDirt", pair.dirt.texture ? pair.dirt.texture->m_Texture : nullptr);
    }
    // Returns before any geometry is bound, and without EndPass, which belongs only to a pass that
    // began.
    if (pg::Failed(EFFECT_VARIANT::BeginPass(fx, "Color", 0))) return;
    m_Device->SetVertexDeclaration(m_Declaration);
    m_Device->SetStreamSource(0, m_Vertices, 0, sizeof(WORLD_EDGE_VERTEX));
    m_Device->SetIndices(m_Indices);
    m_Device->DrawIndexedPrimitive(pg::PT_TRIANGLELIST, 0, 0, m_VertexCount, 0, m_TriangleCount);
    EFFECT_VARIANT::EndPass(fx);
}

}  // namespace gravik
