// Geometry overlays (roads): a mesh whose z axis runs along a level curve,
// copied once per mesh length along the curve, every copy bent to follow the
// curve and lifted onto the ground. The copies shown at one detail level
// share one geometry pool and one draw; the type's material and mesh type.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/geometry.h"
#include "platform/math/math.h"
#include "render/geometry_pool.h"
#include "render/material.h"
#include "terrain/level_types.h"

namespace gravik {

class CURVE_2D;
class RENDER_QUEUE;
struct LIGHTMAP_MAPPING;
class XMESH;
struct MESH_CONTAINER;

// Where the end of a curve starts sinking, and how deep the very end goes:
// a road's ends dip into the ground instead of stopping in the air.
constexpr float kOverlayEndSinkLength = 2.0f;  // (m)
constexpr float kOverlayEndSinkDepth = 0.5f;   // (m)
// Overlay bodies lie this far under the ground they follow: 2 cm over the
// heightfield (4 cm under the drawn ground), so a wheel's probe meets the
// road first while a wheel half on the road stands all but level.
constexpr float kOverlayBodyDrop = 0.02f;  // (m)
// The bodies' side edges go this far lower, below the ground's heightfield:
// a wheel coming on or off the road from the side meets no kerb.
constexpr float kOverlayBodyEdgeSink = 0.2f;  // (m)
// The drawn pieces' side edges lie this far under the ground, without the
// mesh's lift: the road's surface slopes down into the ground over its
// outermost column and meets it there, instead of ending over it in an edge
// that reads as the side of a slab.
constexpr float kOverlayDrawnEdgeDepth = 0.02f;  // (m)

// A drawn piece's normals carry in w how far each point lies from the
// curve's nearer end, over this distance (1 from there on): the road fades
// out over its last metres before an end as it does at its sides.
constexpr float kOverlayEndDistanceMax = 8.0f;  // (m)

class CONFORM_MESH {
public:
    // Takes a reference of the mesh; the sampler may be empty (no lift). The
    // pool's buffers are made on the device (null: the application's).
    CONFORM_MESH(XMESH* mesh, TERRAIN_SAMPLER sampler, pg::Device* device);
    ~CONFORM_MESH();
    CONFORM_MESH(const CONFORM_MESH&) = delete;
    CONFORM_MESH& operator=(const CONFORM_MESH&) = delete;

    // One segment per mesh length, the last reaching past the curve's end
    // (none for a mesh of no length); the index of the curve's entry.
    uint32_t AddCurve(CURVE_2D* curve);
    uint32_t GetCurveCount() const { return uint32_t(m_Entries.size()); }
    uint32_t GetSegmentCount(uint32_t curve) const;
    // Missing curve or segment indices are ignored. A segment shown enters
    // the pool at the next UpdatePool; one hidden leaves it there.
    void ShowSegment(uint32_t curve, uint32_t segment);
    void HideSegment(uint32_t curve, uint32_t segment);
    bool IsShown(uint32_t curve, uint32_t segment) const;
    uint32_t GetShownCount() const { return m_Shown; }
    void UpdatePool();
    // Queues the shown segments: those the scene's shadow map reaches as one
    // record, the rest as another without the map's lookup, where a texel
    // would read fully lit anyway (a plain material only: its far variant
    // differs from the near one by the map alone). With the near light
    // map's mapping (a zero range: no near map) each segment also reads only
    // the light map pair it lies in, where it lies wholly in one; without it
    // every pixel chooses its pair. With the head light not lit the draws
    // leave its maths out.
    void Render(RENDER_QUEUE* queue, int8_t layer, const LIGHTMAP_MAPPING* nearLightMap = nullptr,
                bool headLightLit = true);

    // A mesh point bent onto the ground for the segment starting at s0 along
    // the curve; frame (optional) gets the rows the point's normal and
    // tangent turn by: side, ground normal, along.
    pm::Vec3 Bend(CURVE_2D& curve, float s0, const pm::Vec3& point, pm::Vec3* frame) const;
    // What the pool holds for a segment: the mesh's vertices bent (positions,
    // normals and tangents), its side edges sunk into the ground, and its
    // indices from firstVertex on.
    bool FillSegment(uint32_t curve, uint32_t segment, uint8_t* vertices, uint16_t* indices,
                     uint32_t firstVertex) const;
    uint32_t GetStride() const;
    // The segment's triangles bent as drawn, for its body, without the lift
    // that keeps the drawn piece clear of the ground (the mesh's lowest
    // height): the body lies on the ground, and a wheel half on the road
    // stands level. The mesh's side edges lowered by edgeSink.
    bool BuildSegmentGeometry(uint32_t curve, uint32_t segment, std::vector<pm::Vec3>& vertices,
                              std::vector<uint16_t>& indices, float edgeSink = 0) const;
    float GetLength() const { return m_MaxZ - m_MinZ; }
    XMESH* GetMesh() const { return m_Mesh; }
    const GEOMETRY_POOL* GetPool() const { return m_Pool.get(); }

    // Off: every shown segment in one record with the map's lookup, as a GPU could afford.
    bool m_SplitAtShadowMap = true;
    // Off: every segment reads both light map pairs, choosing per pixel.
    bool m_PickLightMaps = true;

private:
    struct SEGMENT {
        const CONFORM_MESH* mesh;
        CURVE_2D* curve;
        float start;                     // along the curve (m)
        GEOMETRY_BLOCK* block = nullptr;  // set by the pool's update
        bool shown = false;
        AABB box;  // as bent onto the ground, set when the pool fills the block
    };
    struct ENTRY {
        CURVE_2D* curve;  // one reference
        std::vector<SEGMENT> segments;
    };
    SEGMENT* Find(uint32_t curve, uint32_t segment);
    // A mesh point on the mesh's outermost column, either side.
    bool IsSideEdge(const pm::Vec3& p) const { return p.x <= m_MinX + 0.001f || p.x >= m_MaxX - 0.001f; }
    // The normal's w byte of a mesh point at z in the segment: its distance
    // to the curve's nearer end over kOverlayEndDistanceMax.
    uint8_t EndDistanceByte(const SEGMENT& segment, float z) const;
    // Returns the bounds of the bent positions.
    AABB Fill(const SEGMENT& segment, uint8_t* vertices, uint16_t* indices, uint32_t firstVertex) const;
    static void FillPooled(void* vertices, uint16_t* indices, uint32_t firstVertex, uintptr_t segment);

    XMESH* m_Mesh;
    MESH_CONTAINER* m_Container = nullptr;  // the drawn one
    TERRAIN_SAMPLER m_Sampler;
    std::vector<ENTRY> m_Entries;
    std::unique_ptr<GEOMETRY_POOL> m_Pool;
    std::vector<SEGMENT*> m_Orphans;  // hidden before the pool placed them
    uint32_t m_NumVertices = 0, m_NumFaces = 0, m_Shown = 0;
    float m_MinX = 0, m_MaxX = 0, m_MinY = 0, m_MinZ = 0, m_MaxZ = 0;  // the mesh's extent (m)
    int m_Position = -1, m_Normal = -1, m_Tangent = -1;  // element offsets; -1 when absent
};

// The material of "Overlay" meshes: a model material darkened by the light
// maps' occlusion like the ground it lies on, its sides and ends fading
// into the ground beside it (an overlay mesh's texture u runs 0..1 across its
// width, as meshgen's strips do; the conform mesh sets its normals' w).
// Clones as a plain model material.
class OVERLAY_MATERIAL : public MODEL_MATERIAL {
public:
    OVERLAY_MATERIAL() = default;
    ~OVERLAY_MATERIAL() override;
    void AddShaderDefines(uint32_t flags, SHADER_DEFINES& defines) override;
};

// Variant bits of OVERLAY_MATERIAL beside MODEL_MATERIAL's: the light map
// pair a draw reads (neither bit: each pixel chooses), and the head light.
enum OVERLAY_MATERIAL_FLAG : uint16_t {
    OMF_IN_NEAR_LIGHTMAP = 0x100,   // wholly inside the near light map
    OMF_OFF_NEAR_LIGHTMAP = 0x200,  // wholly outside it: the far map alone
    OMF_HEAD_LIGHT_OFF = 0x400,     // the driven truck's head light is not lit
};

// The draw layers of the three detail meshes, farthest first: after the
// ground's blocks (30), which the road's faded sides and ends blend over.
constexpr int8_t kOverlayLayers[3] = {33, 32, 31};

}  // namespace gravik
