/*
 * Mirrors a CPU mesh in device buffers and draws parts of it. Each draw first brings the buffers
 * up to date: they are rebuilt when the mesh object or a buffer size differs, and otherwise only
 * the data whose version number moved is copied again. The draw then looks up the attribute range
 * for the wanted id.
 */
#include "platform/gfx/mesh_buffers.h"

#include <cstring>

#include "platform/gfx/device.h"
#include "platform/gfx/mesh/mesh.h"

namespace pg {

MeshBuffers::~MeshBuffers() { Release(); }

void MeshBuffers::Release() {
    if (m_VertexBuffer) m_VertexBuffer->Release();
    if (m_IndexBuffer) m_IndexBuffer->Release();
    if (m_Declaration) m_Declaration->Release();
    m_VertexBuffer = nullptr;
    m_IndexBuffer = nullptr;
    m_Declaration = nullptr;
    // Forgetting the source makes the next Update build everything anew.
    m_Source = nullptr;
}

Result MeshBuffers::Update(Device* device, const pmesh::Mesh& mesh) {
    if (!device || mesh.GetNumVertices() == 0 || mesh.GetNumFaces() == 0) return kInvalidCall;
    const uint32_t vbSize = mesh.GetNumVertices() * mesh.GetNumBytesPerVertex();
    const uint32_t ibSize = mesh.GetNumFaces() * 3 * 2;
    // m_Source serves only as an identity to compare and is not read through.
    const bool fresh = m_Source != &mesh || !m_VertexBuffer || m_VertexBuffer->GetSize() != vbSize ||
                       !m_IndexBuffer || m_IndexBuffer->GetSize() != ibSize;
    if (fresh) {
        Release();
        Result r = device->CreateVertexBuffer(vbSize, USAGE_WRITEONLY, POOL_MANAGED, &m_VertexBuffer);
        if (r == kOk) r = device->CreateIndexBuffer(ibSize, USAGE_WRITEONLY, FMT_INDEX16, POOL_MANAGED, &m_IndexBuffer);
        if (r == kOk) r = device->CreateVertexDeclaration(mesh.GetDeclaration(), &m_Declaration);
        // A later step may fail after earlier ones succeeded, so whatever was created is released
        // again.
        if (r != kOk) {
            Release();
            return r;
        }
        m_Source = &mesh;
    }
    // New buffers have no contents yet, so they are filled whatever the version says. Vertices and
    // indices are tracked apart, so a change to one does not upload the other.
    if (fresh || m_VertexVersion != mesh.GetVertexVersion()) {
        void* p = nullptr;
        if (m_VertexBuffer->Lock(0, vbSize, &p, 0) != kOk) return kFail;
        std::memcpy(p, mesh.Vertices(), vbSize);
        m_VertexBuffer->Unlock();
        m_VertexVersion = mesh.GetVertexVersion();
    }
    if (fresh || m_IndexVersion != mesh.GetIndexVersion()) {
        void* p = nullptr;
        if (m_IndexBuffer->Lock(0, ibSize, &p, 0) != kOk) return kFail;
        std::memcpy(p, mesh.Indices(), ibSize);
        m_IndexBuffer->Unlock();
        m_IndexVersion = mesh.GetIndexVersion();
    }
    return kOk;
}

Result MeshBuffers::DrawSubset(Device* device, const pmesh::Mesh& mesh, uint32_t attribId) {
    Result r = Update(device, mesh);
    if (r != kOk) return r;
    for (const pmesh::AttributeRange& a : mesh.GetAttributeTable()) {
        // The first range with this id and at least one face is drawn, and the search ends there.
        if (a.attribId != attribId || a.faceCount == 0) continue;
        device->SetVertexDeclaration(m_Declaration);
        device->SetStreamSource(0, m_VertexBuffer, 0, mesh.GetNumBytesPerVertex());
        device->SetIndices(m_IndexBuffer);
        // Index values already count from the start of the vertex buffer, so the base vertex is 0.
        // The range is kept in faces, hence the factor 3: face 10 starts at index 30.
        return device->DrawIndexedPrimitive(PT_TRIANGLELIST, 0, a.vertexStart, a.vertexCount, a.faceStart * 3,
                                            a.faceCount);
    }
    return kOk;
}

}  // namespace pg
