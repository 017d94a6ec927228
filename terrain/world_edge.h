// The land beyond the level's edge: a ring of ground round the playable
// square, in the level's own ground textures, that carries on from the edge's
// heights and rises into hills out to the far plane, where the fog takes it.
// Only drawn: no truck reaches it (the drive logic keeps them in), nothing
// streams, no light map covers it. Built once for an open level; drawn after
// the scene's opaque layers, before the sky fills what is left.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/math/math.h"

namespace pg {
class Device;
class IndexBuffer;
class VertexBuffer;
class VertexDeclaration;
}

namespace gravik {

class CAMERA;
class SCENE;
class TERRAIN;

// How far the ring reaches out from the level's edge (m): past the camera's far plane.
constexpr float WORLD_EDGE_REACH = 560.0f;

struct WORLD_EDGE_VERTEX {
    float x, y, z;
    float nx, ny, nz;
    float dirt;  // the dirt texture's weight, as the ground's block maps give it
};
static_assert(sizeof(WORLD_EDGE_VERTEX) == 28);

// The ring's vertices and triangles (16-bit indices) round the level's
// rectangle from (minX, minZ), sizeX by sizeZ metres. height(x, z) and
// dirt(x, z) sample the level's ground inside it. The ring starts a little
// inside the edge and under the ground, so that it meets the ground's edge
// at every level of detail without a gap.
struct WORLD_EDGE_MESH {
    std::vector<WORLD_EDGE_VERTEX> vertices;
    std::vector<uint16_t> indices;
};
using GROUND_SAMPLE = std::function<float(float x, float z)>;
WORLD_EDGE_MESH BuildWorldEdgeMesh(float minX, float minZ, float sizeX, float sizeZ, const GROUND_SAMPLE& height,
                                   const GROUND_SAMPLE& dirt);

class WORLD_EDGE {
public:
    WORLD_EDGE() = default;
    ~WORLD_EDGE();
    WORLD_EDGE(const WORLD_EDGE&) = delete;
    WORLD_EDGE& operator=(const WORLD_EDGE&) = delete;

    // The ring round the terrain's blocks; false (nothing drawn) without blocks or buffers.
    bool Build(TERRAIN& terrain, pg::Device* device);
    // With the level's first ground textures, lit by the scene's sky and sun,
    // fogged; the camera's view and the scene's light are set on the effect
    // when a camera is given (else the frame's shared ones hold).
    void Render(TERRAIN& terrain, const SCENE* scene, const CAMERA* camera = nullptr);
    void Release();

    uint32_t VertexCount() const { return m_VertexCount; }
    uint32_t TriangleCount() const { return m_TriangleCount; }

private:
    pg::Device* m_Device = nullptr;
    pg::VertexDeclaration* m_Declaration = nullptr;
    pg::VertexBuffer* m_Vertices = nullptr;
    pg::IndexBuffer* m_Indices = nullptr;
    uint32_t m_VertexCount = 0, m_TriangleCount = 0;
};

}  // namespace gravik
