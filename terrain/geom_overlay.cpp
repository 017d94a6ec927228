/*
 * Bends copies of a road mesh along level curves onto the ground, keeps the shown copies in
 * geometry pools for drawing, and builds one fixed physics body per curve from its solid segments.
 * Callers add or drop uses of a segment, which change counts and queue the segment's key. Update
 * then works through the queue: it shows each segment at the finest level in use, lets the pools
 * place and free blocks, and rebuilds the bodies whose solid segments changed. Curves and meshes
 * are reference counted, and bodies and pools point into data held here, so teardown order
 * matters. Render reads what the last pool update placed.
 */
#include "terrain/geom_overlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <pugixml.hpp>
#include <string>

#include "engine/curve.h"
#include "engine/gravik.h"
#include "engine/log.h"
#include "engine/mesh_container.h"
#include "engine/mesh_type_processor.h"
#include "engine/resources.h"
#include "engine/xml.h"
#include "engine/xml_file.h"
#include "engine/xmesh.h"
#include "physics/physics_world.h"
#include "platform/gfx/mesh/mesh.h"
#include "platform/physics/physics.h"
#include "render/render_queue.h"
#include "render/scene.h"
#include "render/shadowmap.h"
#include "terrain/plant_mesh.h"
#include "terrain/qmg_file.h"
#include "terrain/terrain_lightmap.h"

namespace gravik {

namespace {

constexpr const char* kMeshType = "Overlay";
// Two curves are one road when every control point agrees this closely (m).
constexpr float kSameCurve = 0.0001f;

class Overlay_XMESH_PROCESSOR : public XMESH_TYPE_PROCESSOR {
public:
    const char* GetTypeName() override { return kMeshType; }
    MODEL_MATERIAL* CreateMaterial() override { return new OVERLAY_MATERIAL(); }
    const pm::VertexElement* GetStaticVertexDeclaration() override { return nullptr; }
    const pm::VertexElement* GetSkinnedVertexDeclaration() override { return nullptr; }
};

Overlay_XMESH_PROCESSOR g_OverlayProcessor;

// Gives the element's byte offset within a vertex, or -1 when the mesh has no such element;
// callers test for a negative value before they touch the vertex.
int ElementOffset(const pmesh::Mesh& mesh, uint8_t usage, uint8_t index) {
    const pm::VertexElement* e = mesh.FindElement(usage, index);
    return e ? int(e->offset) : -1;
}

// A packed direction (a byte each, w the high byte) turned by the frame; w kept.
uint32_t TurnPacked(uint32_t packed, const pm::Vec3 frame[3]) {
    // Maps a byte from 0..255 to -1..1: 0 gives -1, 255 gives 1, and 128 gives about 0.004, so
    // zero has no exact byte.
    auto value = [](uint32_t byte) { return float(byte & 0xFF) / 255.0f * 2.0f - 1.0f; };
    const pm::Vec3 v(value(packed >> 16), value(packed >> 8), value(packed));
    // The rows of the frame are where the mesh's x, y and z axes end up, so the turned direction
    // is their sum weighted by the old components.
    const pm::Vec3 t = frame[0] * v.x + frame[1] * v.y + frame[2] * v.z;
    return (PackSignedVec4(pm::Vec4(t.x, t.y, t.z, 0)) & 0x00FFFFFF) | (packed & 0xFF000000);
}

// Type and segment count are compared first, so that the node loop may use the same indices on
// both curves. The tolerance holds for each node by itself and does not add up along the curve.
bool SameCurve(const CURVE_2D& a, const CURVE_2D& b) {
    if (a.nType != b.nType) return false;
    const uint32_t n = a.GetNumSegments();
    if (n != b.GetNumSegments()) return false;
    if (a.nType == CURVE_POINT) return pm::Vec2Length(a.m_lineStart.pos - b.m_lineStart.pos) <= kSameCurve;
    // A curve of n segments has n + 1 nodes, hence the inclusive bound.
    for (uint32_t i = 0; i <= n; ++i)
        if (pm::Vec2Length(a.GetNodePoint(i) - b.GetNodePoint(i)) > kSameCurve) return false;
    return true;
}

// The sink under a point s along a curve of length c.
float EndSink(float s, float c) {
    // Falls in a straight line from full depth at the start: s = 0 gives 0.5 m, s = 1 gives 0.25
    // m, s = 2 gives none. On a curve under 4 m the two ramps overlap and this one wins.
    if (s < kOverlayEndSinkLength) return (1 - s / kOverlayEndSinkLength) * kOverlayEndSinkDepth;
    // Mirrors the ramp at the far end. The cap matters because the last segment reaches past the
    // curve: with c = 20, s = 19 sinks 0.25 m and s = 23 stays at 0.5 m instead of going deeper.
    if (s > c - kOverlayEndSinkLength)
        return std::min(1.0f, (s - (c - kOverlayEndSinkLength)) / kOverlayEndSinkLength) * kOverlayEndSinkDepth;
    return 0;
}

}  // namespace

// --- the conform mesh -----------------------------------------------------------------

CONFORM_MESH::CONFORM_MESH(XMESH* mesh, TERRAIN_SAMPLER sampler, pg::Device* device)
    : m_Mesh(mesh), m_Sampler(std::move(sampler)) {
    if (m_Mesh) m_Mesh->AddRef();
    // Takes the first container that has a mesh and is not for collision; any later ones are left
    // out of drawing and bodies alike.
    for (MESH_CONTAINER* c : m_Mesh ? m_Mesh->m_MeshContainers : std::vector<MESH_CONTAINER*>{})
        if (c && c->m_pMesh && !c->IsCollision()) {
            m_Container = c;
            break;
        }
    // Leaving here keeps the extent at zero, so GetLength is 0, AddCurve makes no segments and no
    // pool is created.
    if (!m_Container) return;
    const pmesh::Mesh& m = *m_Container->m_pMesh;
    m_NumVertices = m.GetNumVertices();
    m_NumFaces = m.GetNumFaces();
    m_Position = ElementOffset(m, pm::DECLUSAGE_POSITION, 0);
    m_Normal = ElementOffset(m, pm::DECLUSAGE_TEXCOORD, 1);
    m_Tangent = ElementOffset(m, pm::DECLUSAGE_TEXCOORD, 2);
    // Dropping the container makes a mesh without positions or vertices act as if nothing had been
    // found; normals and tangents may be absent.
    if (m_Position < 0 || m_NumVertices == 0) {
        m_Container = nullptr;
        return;
    }
    const uint32_t stride = m.GetNumBytesPerVertex();
    for (uint32_t v = 0; v < m_NumVertices; ++v) {
        pm::Vec3 p;
        std::memcpy(&p, m.Vertices() + size_t(v) * stride + m_Position, sizeof(p));
        // The first vertex seeds the bounds, since starting from the members' zeros would stretch
        // them to the origin.
        m_MinX = v ? std::min(m_MinX, p.x) : p.x;
        m_MaxX = v ? std::max(m_MaxX, p.x) : p.x;
        m_MinY = v ? std::min(m_MinY, p.y) : p.y;
        m_MinZ = v ? std::min(m_MinZ, p.z) : p.z;
        m_MaxZ = v ? std::max(m_MaxZ, p.z) : p.z;
    }
    // Without a device nothing is drawn: the pieces still get their bodies.
    if (!device) device = GetDevice();
    // Made after both early returns, so a pool implies a container; Render relies on this when it
    // reads the container unchecked.
    if (device) m_Pool = std::make_unique<GEOMETRY_POOL>(device, stride);
}

CONFORM_MESH::~CONFORM_MESH() {
    // Gives back the reference taken in AddCurve. The segments' own curve pointers are borrowed
    // from their entry and hold none.
    for (ENTRY& e : m_Entries) e.curve->Release();
    if (m_Mesh) m_Mesh->Release();
}

uint32_t CONFORM_MESH::AddCurve(CURVE_2D* curve) {
    curve->AddRef();
    ENTRY entry{curve, {}};
    const float length = GetLength();
    if (length > 0.0001f) {
        // Rounds up so that the curve is covered to its end: 25 m with a 10 m mesh gives 3
        // segments, starting at 0, 10 and 20 m, the last running to 30 m. A curve of no length
        // still gets one.
        const uint32_t n = std::max(1u, uint32_t(std::ceil(curve->GetLength() / length)));
        for (uint32_t i = 0; i < n; ++i) entry.segments.push_back({this, curve, float(i) * length, nullptr, false, AABB()});
    }
    // Requests and orphans keep pointers to segments. Moving an entry hands over its segment array
    // without moving the elements, so those pointers survive more curves being added, but a
    // segment list must not grow or shrink once it is in use.
    m_Entries.push_back(std::move(entry));
    return uint32_t(m_Entries.size() - 1);
}

uint32_t CONFORM_MESH::GetSegmentCount(uint32_t curve) const {
    return curve < m_Entries.size() ? uint32_t(m_Entries[curve].segments.size()) : 0;
}

CONFORM_MESH::SEGMENT* CONFORM_MESH::Find(uint32_t curve, uint32_t segment) {
    if (curve >= m_Entries.size() || segment >= m_Entries[curve].segments.size()) return nullptr;
    return &m_Entries[curve].segments[segment];
}

bool CONFORM_MESH::IsShown(uint32_t curve, uint32_t segment) const {
    return curve < m_Entries.size() && segment < m_Entries[curve].segments.size() &&
           m_Entries[curve].segments[segment].shown;
}

uint32_t CONFORM_MESH::GetStride() const { return m_Container ? m_Container->m_pMesh->GetNumBytesPerVertex() : 0; }

pm::Vec3 CONFORM_MESH::Bend(CURVE_2D& curve, float s0, const pm::Vec3& point, pm::Vec3* frame) const {
    const float c = curve.GetLength();
    // Distance along the curve, counted from the mesh's low z edge: with m_MinZ = -5 and s0 = 10,
    // a point at z = 0 lies at 15 m.
    const float s = point.z - m_MinZ + s0;
    const float sink = EndSink(s, c);
    // Past the curve's end the last segment runs straight on.
    const float on = std::clamp(s, 0.0f, c);
    const pm::Vec2 t = pm::Vec2Normalize(curve.GetTangent(on));
    // Within the curve s equals on and the second term vanishes. For c = 25 and s = 28 the point
    // lies 3 m beyond the end along the last tangent.
    const pm::Vec2 p = curve.GetPoint(on) + t * (s - on);
    // The tangent turned a quarter in the ground plane. A curve heading along +z has t = (0, 1)
    // and side = (1, 0), so mesh x stays world x.
    const pm::Vec2 side(t.y, -t.x);
    const pm::Vec2 xz = p + side * point.x;
    pm::Vec3 out(xz.x, point.y, xz.y);
    // Set before the sampler is asked, so a caller gets a usable frame even where there is no
    // ground; directions then keep their mesh axes.
    if (frame) {
        frame[0] = pm::Vec3(1, 0, 0);
        frame[1] = pm::Vec3(0, 1, 0);
        frame[2] = pm::Vec3(0, 0, 1);
    }
    float height = 0;
    pm::Vec3 normal(0, 1, 0);
    // With no sampler, or where it reports no ground, the point follows the curve in plan but
    // keeps its mesh height, without the end sink.
    if (!m_Sampler || !m_Sampler(xz.x, xz.y, height, normal)) return out;
    out.y = height - sink + point.y;
    if (frame) {
        const pm::Vec3 along(t.x, 0, t.y);
        // The curve's direction is level, so the frame is squared up from the ground normal: first
        // the side, then a new along that follows the slope. On flat ground with the curve along z
        // this yields the plain x, y and z axes.
        frame[0] = pm::Vec3Normalize(pm::Vec3Cross(normal, along));
        frame[1] = normal;
        frame[2] = pm::Vec3Cross(frame[0], normal);
    }
    return out;
}

// Index-checked way into Fill for a caller's own buffers, which need room for all the mesh's
// vertices and three indices per face. It does not set the segment's box.
bool CONFORM_MESH::FillSegment(uint32_t curve, uint32_t segment, uint8_t* vertices, uint16_t* indices,
                               uint32_t firstVertex) const {
    if (!m_Container || curve >= m_Entries.size() || segment >= m_Entries[curve].segments.size()) return false;
    Fill(m_Entries[curve].segments[segment], vertices, indices, firstVertex);
    return true;
}

// The pool calls back through a plain function pointer, so the segment comes as its address in the
// request's user data. Storing the bounds here is what lets Render sort placed segments by light
// and shadow map.
void CONFORM_MESH::FillPooled(void* vertices, uint16_t* indices, uint32_t firstVertex, uintptr_t segment) {
    auto* s = reinterpret_cast<SEGMENT*>(segment);
    s->box = s->mesh->Fill(*s, static_cast<uint8_t*>(vertices), indices, firstVertex);
}

AABB CONFORM_MESH::Fill(const SEGMENT& segment, uint8_t* vertices, uint16_t* indices, uint32_t firstVertex) const {
    AABB box;
    const pmesh::Mesh& m = *m_Container->m_pMesh;
    const uint32_t stride = m.GetNumBytesPerVertex();
    // Copies the whole vertices first; the loop then rewrites just position, normal and tangent,
    // and other elements such as texture coordinates pass through.
    std::memcpy(vertices, m.Vertices(), size_t(m_NumVertices) * stride);
    for (uint32_t v = 0; v < m_NumVertices; ++v) {
        uint8_t* vertex = vertices + size_t(v) * stride;
        pm::Vec3 p, frame[3];
        std::memcpy(&p, vertex + m_Position, sizeof(p));
        // Takes off the mesh's lowest height as well as the depth: with m_MinY = 0.05, an edge
        // point at 0.05 goes to -0.02, that is 2 cm under the ground once bent.
        if (IsSideEdge(p)) p.y -= m_MinY + kOverlayDrawnEdgeDepth;
        // Must be read before the bend, as it needs the point's z along the mesh and p becomes a
        // world position on the next line.
        const float endByte = EndDistanceByte(segment, p.z);
        p = Bend(*segment.curve, segment.start, p, frame);
        box.AddPoint(p);
        std::memcpy(vertex + m_Position, &p, sizeof(p));
        for (int offset : {m_Normal, m_Tangent}) {
            if (offset < 0) continue;
            uint32_t packed;
            std::memcpy(&packed, vertex + offset, 4);
            packed = TurnPacked(packed, frame);
            // Just the normal's high byte carries the end distance; the tangent keeps the w it had
            // in the mesh.
            if (offset == m_Normal) packed = (packed & 0x00FFFFFFu) | (uint32_t(endByte) << 24);
            std::memcpy(vertex + offset, &packed, 4);
        }
    }
    const uint16_t* source = m.Indices();
    // The mesh counts its indices from 0, while the pool's vertices are shared, so each index
    // moves to this block's first vertex. The sum has to fit in 16 bits.
    for (uint32_t i = 0; i < 3 * m_NumFaces; ++i) indices[i] = uint16_t(firstVertex + source[i]);
    return box;
}

uint8_t CONFORM_MESH::EndDistanceByte(const SEGMENT& segment, float z) const {
    const float s = z - m_MinZ + segment.start, c = segment.curve->GetLength();
    // The nearer end decides: s = 4 on a 100 m curve gives 4 / 8 = 0.5 and a byte of 128. Points
    // past the end come out negative and clamp to 0.
    const float distance = std::clamp(std::min(s, c - s) / kOverlayEndDistanceMax, 0.0f, 1.0f);
    return uint8_t(std::lround(distance * 255));
}

void CONFORM_MESH::ShowSegment(uint32_t curve, uint32_t segment) {
    SEGMENT* s = Find(curve, segment);
    // Showing twice must not add a second request, since both would write to the same block
    // handle. Without a pool the flag stays false, so HideSegment can use the pool unchecked.
    if (!s || !m_Pool || s->shown) return;
    s->shown = true;
    ++m_Shown;
    // Hidden and shown again before the pool's update: its request stands.
    const auto orphan = std::find(m_Orphans.begin(), m_Orphans.end(), s);
    if (orphan != m_Orphans.end()) {
        m_Orphans.erase(orphan);
        return;
    }
    GEOMETRY_REQUEST request;
    request.vertexCount = m_NumVertices;
    request.indexCount = 3 * m_NumFaces;
    request.fill = &FillPooled;
    // The pool keeps this address and the handle's until it has placed the request, so the segment
    // must stay where it is until then.
    request.userData = reinterpret_cast<uintptr_t>(s);
    request.handle = &s->block;
    m_Pool->AddRequest(request);
}

void CONFORM_MESH::HideSegment(uint32_t curve, uint32_t segment) {
    SEGMENT* s = Find(curve, segment);
    if (!s || !s->shown) return;
    // A request still waiting for the pool's update is placed and then let go.
    if (s->block)
        m_Pool->Free(s->block);
    else
        m_Orphans.push_back(s);
    s->block = nullptr;
    s->shown = false;
    --m_Shown;
}

bool CONFORM_MESH::BuildSegmentGeometry(uint32_t curve, uint32_t segment, std::vector<pm::Vec3>& vertices,
                                        std::vector<uint16_t>& indices, float edgeSink) const {
    if (!m_Container || curve >= m_Entries.size() || segment >= m_Entries[curve].segments.size()) return false;
    const pmesh::Mesh& m = *m_Container->m_pMesh;
    const uint32_t stride = m.GetNumBytesPerVertex();
    const ENTRY& entry = m_Entries[curve];
    vertices.resize(m_NumVertices);
    for (uint32_t v = 0; v < m_NumVertices; ++v) {
        pm::Vec3 p;
        std::memcpy(&p, m.Vertices() + size_t(v) * stride + m_Position, sizeof(p));
        // Puts the mesh's lowest point at zero height before bending, so the body starts from the
        // ground itself.
        p.y -= m_MinY;
        vertices[v] = Bend(*entry.curve, entry.segments[segment].start, p, nullptr);
        // Lowered after the bend, straight down in world space. The edge test looks at x alone, so
        // the height change above does not affect it.
        if (IsSideEdge(p)) vertices[v].y -= edgeSink;
    }
    indices.assign(m.Indices(), m.Indices() + 3 * m_NumFaces);
    return true;
}

void CONFORM_MESH::UpdatePool() {
    if (!m_Pool) return;
    // Has to run before the orphans are freed: their requests are still waiting, and until they
    // are placed there is no block to free.
    m_Pool->Update();
    if (m_Orphans.empty()) return;
    for (SEGMENT* s : m_Orphans) {
        m_Pool->Free(s->block);
        s->block = nullptr;
    }
    m_Orphans.clear();
    m_Pool->Update();
}

// The light map pair a segment's pixels all read: the near one for a box
// wholly inside its range, the far one for a box wholly outside it, else
// none (each pixel chooses). The margin keeps pixels interpolated a hair off
// the box's vertices on the box's side of the edge.
static uint16_t LightMapPairFlags(const AABB& box, const LIGHTMAP_MAPPING& nearMap) {
    constexpr float kMargin = 0.01f;  // (m)
    // A range of zero or less means no near map, so the far pair is right everywhere; leaving here
    // also keeps the division below from meeting a zero.
    if (nearMap.maxTC[0] <= 0 || nearMap.maxTC[1] <= 0 || nearMap.spanInvXZ[0] <= 0 || nearMap.spanInvXZ[1] <= 0)
        return OMF_OFF_NEAR_LIGHTMAP;
    const float lo[2] = {box.m_Min.x, box.m_Min.z}, hi[2] = {box.m_Max.x, box.m_Max.z};
    bool inside = true, outside = false;
    for (int a = 0; a < 2; ++a) {
        // The far edge is the last used texture coordinate turned back into metres: from 100 with
        // maxTC 0.5 and spanInvXZ 0.01 the range ends at 150.
        const float nearLo = nearMap.minXZ[a], nearHi = nearMap.minXZ[a] + nearMap.maxTC[a] / nearMap.spanInvXZ[a];
        // Inside must hold on both axes, while lying clear on one axis is enough for outside.
        // Against a range of 100..150, a box of 110..140 fits on that axis, and one of 140..160 is
        // neither.
        inside = inside && lo[a] >= nearLo + kMargin && hi[a] < nearHi - kMargin;
        outside = outside || hi[a] < nearLo - kMargin || lo[a] >= nearHi + kMargin;
    }
    return inside ? OMF_IN_NEAR_LIGHTMAP : outside ? OMF_OFF_NEAR_LIGHTMAP : 0;
}

void CONFORM_MESH::Render(RENDER_QUEUE* queue, int8_t layer, const LIGHTMAP_MAPPING* nearLightMap,
                          bool headLightLit) {
    if (!queue || !m_Pool || !m_Pool->HasBlocks() || !m_Pool->m_VertexBuffer || !m_Pool->m_IndexBuffer) return;
    MODEL_MATERIAL* material = m_Container->m_pMaterials.empty() ? nullptr : m_Container->m_pMaterials[0];
    if (!material) return;
    pg::VertexDeclaration* declaration = m_Container->m_pMesh->GetVertexDeclaration(queue->GetDevice());
    // Pool indices already count from the shared buffer, so every draw passes the same vertex
    // range and differs by its index range alone.
    const uint32_t firstVertex = m_Pool->GetFirstVertex(), vertexSpan = m_Pool->GetVertexSpan();
    RESOURCES* resources = RESOURCES::GetInstance();
    // A CPU rasteriser works out both sides of a branch: an unlit head light would still cost every pixel.
    const uint16_t headLightFlags = headLightLit ? 0 : OMF_HEAD_LIGHT_OFF;
    // Draws the index ranges (offset, count) as one record at a level of
    // detail, in the variant of variantFlags (the light map pair, the head light).
    auto queueRanges = [&](const std::vector<std::pair<uint32_t, uint32_t>>& ranges, uint32_t levelOfDetail,
                           uint16_t variantFlags) {
        if (ranges.empty()) return;
        RENDER_ITEM* item = queue->AddItem(RENDER_PASS_ZFILL | RENDER_PASS_OPAQUE, 0, 0);
        queue->SetItemGeometry(item, declaration, m_Pool->m_IndexBuffer, m_Pool->m_VertexBuffer, m_Pool->m_VertexStride,
                               firstVertex, vertexSpan, ranges[0].first, ranges[0].second / 3);
        for (size_t k = 1; k < ranges.size(); ++k)
            queue->AddDrawCall(item, firstVertex, vertexSpan, ranges[k].first, ranges[k].second / 3);
        // The pool holds world positions.
        queue->SetItemWorldMatrix(item, pm::MatrixIdentity());
        item->layer = layer;
        queue->SetItemMaterial(item, material, levelOfDetail);
        // SetItemMaterial has chosen an effect from the material's own flags; the variant bits
        // need a key of their own, made once the item's geometry and material are set. An item
        // without an effect is left as it is.
        if (variantFlags && item->effect && resources) {
            EFFECT_KEY key = RENDER_QUEUE::ComputeEffectKey(uint16_t(material->m_Flags | variantFlags), queue, item,
                                                            uint8_t(levelOfDetail));
            item->effect = resources->GetEffect(material, material->m_EffectName.c_str(), &key);
        }
    };
    const std::vector<std::pair<uint32_t, uint32_t>> whole{{0, m_Pool->GetIndexEnd()}};
    const SHADOWMAP* shadow = queue->m_Scene ? queue->m_Scene->m_ShadowMap : nullptr;
    const bool split = m_SplitAtShadowMap && shadow && shadow->m_Texture && !(material->m_Flags & (MMF_NORMALMAP | MMF_SPECULAR));
    const bool pick = m_PickLightMaps && nearLightMap;
    const uint16_t kPairs[3] = {0, OMF_IN_NEAR_LIGHTMAP, OMF_OFF_NEAR_LIGHTMAP};
    // Queues the whole pool once per variant, up to 2 * 3 * 2 = 12 records, so their effects are
    // fetched before segments call for them.
    if (queue->m_WarmUp) {
        // Every variant the segments may take, by day and by night.
        for (uint32_t levelOfDetail = 0; levelOfDetail < (split ? 2u : 1u); ++levelOfDetail)
            for (int p = 0; p < (pick ? 3 : 1); ++p)
                for (uint16_t headLight : {uint16_t(0), uint16_t(OMF_HEAD_LIGHT_OFF)})
                    queueRanges(whole, levelOfDetail, uint16_t(kPairs[p] | headLight));
        return;
    }
    if (!split && !pick) {
        queueRanges(whole, 0, headLightFlags);
        return;
    }
    // Segments in the pool's order, each lit or not by the map and reading
    // its pair; neighbours of one kind share a draw.
    struct PLACED {
        const GEOMETRY_BLOCK* block;
        int kind;  // 3 * (beyond the shadow map) + the pair's index in kPairs
    };
    std::vector<PLACED> placed;
    const pm::Matrix receiver = split ? shadow->ReceiverViewProjection() : pm::Matrix();
    for (const ENTRY& e : m_Entries)
        for (const SEGMENT& s : e.segments) {
            // A segment shown since the last UpdatePool has no block yet, and its box is not set
            // either, so it waits for the next update.
            if (!s.shown || !s.block) continue;
            const uint16_t pair = pick ? LightMapPairFlags(s.box, *nearLightMap) : 0;
            const bool beyond = split && !SHADOWMAP::Reaches(s.box, receiver);
            // A segment beyond the shadow map that reads the far pair gets 3 + 2 = 5; one within
            // reach and wholly in the near map gets 0 + 1 = 1.
            placed.push_back({s.block, (beyond ? 3 : 0) + int(std::find(kPairs, kPairs + 3, pair) - kPairs)});
        }
    // The loop above went curve by curve, but blocks lie where the pool put them; merging below
    // finds neighbours only in offset order.
    std::sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.block->indexOffset < b.block->indexOffset; });
    std::vector<std::pair<uint32_t, uint32_t>> ranges[6];
    for (const PLACED& p : placed) {
        auto& list = ranges[p.kind];
        // Joins a block that starts where the last range of its kind ends: (0, 300) followed by
        // offset 300 and count 300 becomes (0, 600). A block of another kind in between starts a
        // new range.
        if (!list.empty() && list.back().first + list.back().second == p.block->indexOffset)
            list.back().second += p.block->indexCount;
        else
            list.emplace_back(p.block->indexOffset, p.block->indexCount);
    }
    // Undoes the packing: kind 5 is level of detail 1 with the far pair. Kinds without ranges
    // queue nothing, so a frame adds at most six records.
    for (int kind = 0; kind < 6; ++kind)
        queueRanges(ranges[kind], kind / 3, uint16_t(kPairs[kind % 3] | headLightFlags));
}

OVERLAY_MATERIAL::~OVERLAY_MATERIAL() = default;

// The first two defines go into every variant, the others follow the bits Render puts in the key,
// and the base class adds its own for the same flags.
void OVERLAY_MATERIAL::AddShaderDefines(uint32_t flags, SHADER_DEFINES& defines) {
    defines.emplace_back("USE_LIGHTMAP_OCCLUSION", "");
    defines.emplace_back("OVERLAY_EDGE_FADE", "");
    if (flags & OMF_IN_NEAR_LIGHTMAP) defines.emplace_back("IN_NEAR_LIGHTMAP", "");
    if (flags & OMF_OFF_NEAR_LIGHTMAP) defines.emplace_back("OFF_NEAR_LIGHTMAP", "");
    if (flags & OMF_HEAD_LIGHT_OFF) defines.emplace_back("HEAD_LIGHT_OFF", "");
    MODEL_MATERIAL::AddShaderDefines(flags, defines);
}

// --- the overlay ------------------------------------------------------------------

TERRAIN_GEOM_OVERLAY::TERRAIN_GEOM_OVERLAY() = default;

TERRAIN_GEOM_OVERLAY::~TERRAIN_GEOM_OVERLAY() {
    // Bodies go first, while the surface they point to and the vertex arrays their shapes were
    // made from still exist.
    for (size_t c = 0; c < curveBodies.size(); ++c) DestroyBody(uint16_t(c));
    for (auto& mesh : meshes) mesh.reset();
    for (CURVE_2D* curve : curves)
        if (curve) curve->Release();
}

uint16_t TERRAIN_GEOM_OVERLAY::AddCurve(CURVE_2D* curve) {
    curve->AddRef();
    curves.push_back(curve);
    const uint16_t index = uint16_t(curves.size() - 1);
    uint16_t geometry = index;
    // Compares just with curves that stand for themselves, so a repeat always points straight at a
    // first occurrence and one lookup in geometryOf is enough.
    for (uint16_t i = 0; i < index && i < geometryOf.size(); ++i)
        if (geometryOf[i] == i && SameCurve(*curves[i], *curve)) {
            geometry = i;
            break;
        }
    geometryOf.push_back(geometry);
    if (geometry == index)
        for (auto& mesh : meshes)
            if (mesh) mesh->AddCurve(curve);
    return index;
}

uint32_t TERRAIN_GEOM_OVERLAY::GetSegmentCount(uint16_t curve) const {
    if (!meshes[0] || curve >= geometryOf.size()) return 0;
    return meshes[0]->GetSegmentCount(geometryOf[curve]);
}

bool TERRAIN_GEOM_OVERLAY::Load(const QMG_FILE& level, const TERRAIN_SAMPLER& sampler, pg::Device* device) {
    if (alias.empty()) {
        Log("Terrain| Incorrect OverlayType alias (%s)", "gravik::TERRAIN_GEOM_OVERLAY::LoadTo,93");
        return false;
    }
    const std::string path = "classes/overlays/" + alias + ".xml";
    XML_CLASS_FILE classFile(path.c_str());
    std::unique_ptr<pugi::xml_document> document(LoadXmlWithTemplates(path.c_str(), true));
    if (!document) return false;
    const pugi::xml_node root = document->child("OverlayType");
    if (!root) {
        Log("Terrain| Cant open XML %s : Cant locate root XML node %s", path.c_str(), "OverlayType");
        return false;
    }
    // Looks only at overlays listed before this one, so the first holder of an alias loads and a
    // later one with the same alias fails.
    for (const auto& other : level.geomOverlays) {
        if (other.get() == this) break;
        if (other->alias == alias) {
            Log("Terrain| Duplicated OverlayType alias %s", alias.c_str());
            return false;
        }
    }
    RESOURCES* resources = RESOURCES::GetInstance();
    // All three meshes are fetched before any member changes, so a missing one leaves the surface,
    // friction and meshes as they were.
    XMESH* loaded[3] = {nullptr, nullptr, nullptr};
    for (int k = 0; k < 3; ++k) {
        // File numbers start at 1 and levels at 0: the alias "road" reads overlays/road_1.xml into
        // level 0 and overlays/road_3.xml into level 2, the finest.
        const std::string name = "overlays/" + alias + "_" + std::to_string(k + 1) + ".xml";
        loaded[k] = resources ? resources->GetMesh(name.c_str(), kMeshType, false) : nullptr;
        if (!loaded[k]) {
            Log("Terrain| Cant find OverlayType mesh");
            return false;
        }
    }
    surface = std::make_unique<TERRAIN_MATERIAL_TYPE>();
    surface->name = alias;
    surface->Load(root);
    // The overlay's bodies grip as its surface reads, 1 where the file gives no good figure.
    friction = surface->ownFriction ? surface->friction : 1.0f;
    for (int k = 0; k < 3; ++k) {
        meshes[k] = std::make_unique<CONFORM_MESH>(loaded[k], sampler, device);
        for (size_t c = 0; c < curves.size(); ++c)
            if (geometryOf[c] == c) meshes[k]->AddCurve(curves[c]);
    }
    return true;
}

// --- segment counts -----------------------------------------------------------------

namespace {

// Stops at zero, so a removal without a matching add cannot leave a negative count that would
// swallow the next add.
void Count(int& count, bool add) {
    if (add)
        ++count;
    else if (count > 0)
        --count;
}

}  // namespace

// Finds the first entry whose key is not below the given one. The list is kept sorted with the
// curve in the high 16 bits, so a curve's segments are adjacent and can be walked from key curve
// << 16.
std::vector<std::pair<uint32_t, TERRAIN_GEOM_OVERLAY::SEGMENT_USE>>::iterator TERRAIN_GEOM_OVERLAY::UseFrom(uint32_t key) {
    return std::lower_bound(segmentUses.begin(), segmentUses.end(), key,
                            [](const auto& e, uint32_t k) { return e.first < k; });
}

TERRAIN_GEOM_OVERLAY::SEGMENT_USE& TERRAIN_GEOM_OVERLAY::Queue(uint16_t curve, uint16_t segment) {
    // A curve repeated in the file counts on the segments it shares.
    if (curve < geometryOf.size()) curve = geometryOf[curve];
    const uint32_t key = uint32_t(curve) << 16 | segment;
    auto it = UseFrom(key);
    // Inserting at the found place keeps the list sorted. It may also move the entries, so the
    // returned reference is good only until the next call.
    if (it == segmentUses.end() || it->first != key) it = segmentUses.insert(it, {key, {}});
    // The flag keeps a key from entering the queue twice however often its counts change between
    // updates.
    if (!it->second.queued) {
        it->second.queued = true;
        dirty.push_back(key);
    }
    return it->second;
}

// Changes a count and queues the segment; nothing is shown or hidden until Update. Levels outside
// 0..2 are ignored.
void TERRAIN_GEOM_OVERLAY::AddLodUse(uint16_t curve, uint16_t segment, int level, bool add) {
    if (level < 0 || level > 2) return;
    Count(Queue(curve, segment).lod[level], add);
}

void TERRAIN_GEOM_OVERLAY::AddInteractiveUse(uint16_t curve, uint16_t segment, bool add) {
    Count(Queue(curve, segment).interactive, add);
}

// Looks up without adding or queueing, and gives null for a segment never counted. The pointer
// lasts until a new segment is inserted.
const TERRAIN_GEOM_OVERLAY::SEGMENT_USE* TERRAIN_GEOM_OVERLAY::FindUse(uint16_t curve, uint16_t segment) const {
    if (curve < geometryOf.size()) curve = geometryOf[curve];
    const uint32_t key = uint32_t(curve) << 16 | segment;
    const auto it = const_cast<TERRAIN_GEOM_OVERLAY*>(this)->UseFrom(key);
    return it != segmentUses.end() && it->first == key ? &it->second : nullptr;
}

// --- applying the counts --------------------------------------------------------------

void TERRAIN_GEOM_OVERLAY::ShowAt(uint16_t curve, uint16_t segment, SEGMENT_USE& use, int level) {
    if (level == use.shown) return;
    if (use.shown >= 0 && meshes[use.shown]) meshes[use.shown]->HideSegment(curve, segment);
    if (level >= 0 && meshes[level]) meshes[level]->ShowSegment(curve, segment);
    // Records -1 when the level has no mesh, so use.shown names a level only where there is a mesh
    // to hide the segment from later.
    use.shown = level >= 0 && meshes[level] ? level : -1;
}

void TERRAIN_GEOM_OVERLAY::DestroyBody(uint16_t curve) {
    if (curve >= curveBodies.size()) return;
    CURVE_BODY& held = curveBodies[curve];
    if (held.body) {
        // Taken out of the world before the reference from its creation is dropped; the arrays are
        // cleared after that.
        if (pk::World* world = held.body->GetWorld()) world->RemoveEntity(held.body);
        held.body->RemoveReference();
        held.body = nullptr;
    }
    held.vertices.clear();
    held.indices.clear();
    // All solid segments of a curve share the one body, so each of their pointers has to be
    // cleared with it.
    for (auto it = UseFrom(uint32_t(curve) << 16); it != segmentUses.end() && it->first >> 16 == curve; ++it) it->second.body = nullptr;
}

void TERRAIN_GEOM_OVERLAY::RebuildBody(uint16_t curve) {
    if (curve >= curveBodies.size()) curveBodies.resize(size_t(curve) + 1);
    DestroyBody(curve);
    PHYSICS_WORLD* physics = PHYSICS_WORLD::GetInstance();
    pk::World* world = physics ? physics->GetWorld() : nullptr;
    // The finest mesh: its side edges sink over its outermost column alone.
    const CONFORM_MESH* mesh = meshes[2] ? meshes[2].get() : meshes[0].get();
    if (!world || !mesh) return;
    CURVE_BODY& held = curveBodies[curve];
    std::vector<SEGMENT_USE*> members;
    std::vector<pm::Vec3> vertices;
    std::vector<uint16_t> indices;
    for (auto it = UseFrom(uint32_t(curve) << 16); it != segmentUses.end() && it->first >> 16 == curve; ++it) {
        if (it->second.interactive == 0 ||
            !mesh->BuildSegmentGeometry(curve, uint16_t(it->first), vertices, indices, kOverlayBodyEdgeSink) ||
            indices.empty())
            continue;
        // Indices are 16 bits, so a body holds at most 65536 vertices: with 500 per segment, 131
        // segments fit. Segments past the limit keep a null body.
        if (held.vertices.size() + vertices.size() > 0x10000) {
            Log("Terrain| Overlay %s curve %d: too many solid segments for one body, the rest stay without",
                alias.c_str(), int(curve));
            break;
        }
        const size_t first = held.vertices.size();
        held.vertices.insert(held.vertices.end(), vertices.begin(), vertices.end());
        // Each segment's indices count from 0 and are moved to where its vertices begin in the
        // joined array.
        for (uint16_t i : indices) held.indices.push_back(uint16_t(first + i));
        // Keeping pointers into segmentUses is sound here because nothing inserts into it before
        // they are used at the end.
        members.push_back(&it->second);
    }
    if (held.indices.empty()) return;
    pk::Ref<pk::Shape> shape(PHYSICS_WORLD::CreateMeshShape(nullptr, 0, held.indices.data(), int(held.indices.size() / 3),
                                                            &held.vertices[0].x, int(held.vertices.size()), 0.0f));
    if (!shape) {
        Log("Terrain| Cant create the body of overlay %s curve %d", alias.c_str(), int(curve));
        held.vertices.clear();
        held.indices.clear();
        return;
    }
    pk::RigidBodyInfo info;
    info.shape = shape;
    info.motion = pk::MotionType::Fixed;
    // The drop is in the body's placement, so the stored vertices stay at the ground's own height.
    info.transform.translation = {0, -kOverlayBodyDrop, 0};
    info.friction = friction;
    info.restitution = 0;
    info.collisionFilterInfo = LAYER_TERRAIN;
    held.body = new pk::RigidBody(info);
    // Wheels on the road read its tracks, dust and debris from here.
    if (surface) held.body->AddProperty(PROPERTY_OVERLAY_OWNER, reinterpret_cast<uint64_t>(surface.get()));
    world->AddEntity(held.body);
    held.body->Activate();
    for (SEGMENT_USE* use : members) use->body = held.body;
}

void TERRAIN_GEOM_OVERLAY::Update() {
    for (uint32_t key : dirty) {
        SEGMENT_USE& use = UseFrom(key)->second;
        // The finest level with any use wins: counts of 1, 0 and 2 for levels 0 to 2 show level 2,
        // and no use at all hides the segment.
        const int wanted = use.lod[2] ? 2 : use.lod[1] ? 1 : use.lod[0] ? 0 : -1;
        ShowAt(uint16_t(key >> 16), uint16_t(key), use, wanted);
    }
    for (auto& mesh : meshes)
        if (mesh) mesh->UpdatePool();
    // A curve whose solid segments changed is built again as one body.
    std::vector<uint16_t> rebuild;
    for (uint32_t key : dirty) {
        SEGMENT_USE& use = UseFrom(key)->second;
        use.queued = false;
        // Compares being solid with having a body, so going from 2 interactive uses to 3 rebuilds
        // nothing, while the first use or the loss of the last one does.
        if ((use.interactive > 0) != (use.body != nullptr)) rebuild.push_back(uint16_t(key >> 16));
    }
    dirty.clear();
    // Several segments of one curve may ask in the same update; sorting brings equal indices
    // together so that each curve is rebuilt once.
    std::sort(rebuild.begin(), rebuild.end());
    rebuild.erase(std::unique(rebuild.begin(), rebuild.end()), rebuild.end());
    for (uint16_t curve : rebuild) RebuildBody(curve);
}

}  // namespace gravik
