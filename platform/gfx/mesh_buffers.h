// The GPU side of a CPU mesh: vertex and index buffers and the vertex
// declaration made from the mesh's bytes, uploaded again only when the mesh
// was written since, and subsets drawn by attribute id.
#pragma once

#include <cstdint>

#include "platform/gfx/types.h"

namespace pmesh {
class Mesh;
}

namespace pg {

class Device;
class VertexBuffer;
class IndexBuffer;
class VertexDeclaration;

class MeshBuffers {
public:
    MeshBuffers() = default;
    MeshBuffers(const MeshBuffers&) = delete;
    MeshBuffers& operator=(const MeshBuffers&) = delete;
    ~MeshBuffers();

    // Creates or refreshes the buffers from the mesh.
    Result Update(Device* device, const pmesh::Mesh& mesh);
    // Sets the declaration, stream 0 and the indices, and draws the faces of
    // one attribute range; kOk without drawing for an id the mesh lacks.
    Result DrawSubset(Device* device, const pmesh::Mesh& mesh, uint32_t attribId);
    void Release();

    VertexBuffer* m_VertexBuffer = nullptr;
    IndexBuffer* m_IndexBuffer = nullptr;
    VertexDeclaration* m_Declaration = nullptr;

private:
    const pmesh::Mesh* m_Source = nullptr;
    uint32_t m_VertexVersion = 0, m_IndexVersion = 0;
};

}  // namespace pg
