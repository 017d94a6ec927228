/*
 * Copies triangles out of a mesh and works out boxes and matrices across its frame hierarchy.
 * Locating a container's frame also gathers the matrix from that frame up to the level the search
 * began at, and the hierarchy box uses this to carry each container's bounds into the space of the
 * matrix it is given. The bone function does no search and takes a ready array of frame matrices
 * instead.
 */
#include "engine/mesh_utils.h"

#include <cstring>

#include "engine/xmesh.h"
#include "render/device_utils.h"

namespace gravik {

bool ExtractMeshGeometry(const XMESH* mesh, std::unique_ptr<pm::Vec3[]>& vertices, uint32_t& vertexCount,
                         uint32_t& faceCount, std::unique_ptr<uint16_t[]>& indices) {
    // Cleared first, so every failure leaves both counts at zero.
    vertexCount = faceCount = 0;
    if (!mesh || mesh->m_pFrameRoot == nullptr) return false;
    const MESH_CONTAINER* c = nullptr;
    // The first container in walk order, collision containers included.
    std::vector<const MESH_FRAME*> stack{mesh->m_pFrameRoot.get()};
    while (!stack.empty() && !c) {
        const MESH_FRAME* f = stack.back();
        stack.pop_back();
        if (f->m_pMeshContainer) c = f->m_pMeshContainer.get();
        // The sibling goes on the stack before the child, so children come off first: a root with
        // child A and sibling B is visited as root, A, B.
        if (f->m_pFrameSibling) stack.push_back(f->m_pFrameSibling.get());
        if (f->m_pFrameFirstChild) stack.push_back(f->m_pFrameFirstChild.get());
    }
    if (!c || !c->m_pMesh) return false;
    pmesh::Mesh& m = *c->m_pMesh;
    if (!pmesh::DeclarationsEqual(m.GetDeclaration(), VERTEX_DECL_P12)) return false;
    const uint32_t nv = m.GetNumVertices(), nf = m.GetNumFaces();
    vertices.reset(new pm::Vec3[nv]);
    indices.reset(new uint16_t[size_t(nf) * 3]);
    m.LockVertexBuffer(pmesh::LOCK_READONLY);
    for (uint32_t v = 0; v < nv; ++v) vertices[v] = m.GetPosition(v);
    m.UnlockVertexBuffer();
    std::memcpy(indices.get(), m.LockIndexBuffer(pmesh::LOCK_READONLY), size_t(nf) * 6);
    m.UnlockIndexBuffer();
    vertexCount = nv;
    faceCount = nf;
    return true;
}

AABB ComputeMeshAABB(const pmesh::Mesh& mesh) {
    AABB box;
    if (!mesh.FindElement(pm::DECLUSAGE_POSITION, 0)) return box;
    for (uint32_t v = 0; v < mesh.GetNumVertices(); ++v) box.AddPoint(mesh.GetPosition(v));
    return box;
}

namespace {

// path: on success, the found frame's matrix times its parents' up to frame's level.
MESH_FRAME* FindFrameWithPath(MESH_FRAME* frame, const MESH_CONTAINER* container, pm::Matrix& path) {
    for (MESH_FRAME* f = frame; f; f = f->m_pFrameSibling.get()) {
        bool here = false;
        for (const MESH_CONTAINER* c = f->m_pMeshContainer.get(); c && !here; c = c->m_pNextMeshContainer.get())
            here = c == container;
        if (here) {
            path = f->m_TransformationMatrix;
            return f;
        }
        // The matrix is gathered while the recursion unwinds: a container on C under B under A
        // gives C * B * A.
        if (MESH_FRAME* found = FindFrameWithPath(f->m_pFrameFirstChild.get(), container, path)) {
            path = path * f->m_TransformationMatrix;
            return found;
        }
    }
    return nullptr;
}

}  // namespace

// matrix is read as well as written: it must hold the outer transform on entry, and stays
// unchanged when no frame is found.
MESH_FRAME* FindFrameOfMeshContainer(MESH_FRAME* frame, const MESH_CONTAINER* container, pm::Matrix* matrix) {
    pm::Matrix path;
    MESH_FRAME* found = FindFrameWithPath(frame, container, path);
    if (found && matrix) *matrix = path * *matrix;
    return found;
}

AABB ComputeHierarchyAABB(const XMESH* mesh, const pm::Matrix& matrix) {
    AABB box;
    if (!mesh) return box;
    for (const MESH_CONTAINER* c : mesh->m_MeshContainers) {
        pm::Matrix m = matrix;
        if (!FindFrameOfMeshContainer(mesh->m_pFrameRoot.get(), c, &m)) continue;
        pm::Vec3 corners[8];
        c->m_Bounds.GetCorners(corners);
        // All eight corners are moved, since a rotation can make any of them an extreme; the
        // result may be larger than the mesh itself.
        for (const pm::Vec3& p : corners) box.AddPoint(pm::Vec3TransformCoord(p, m));
    }
    return box;
}

bool ComputeBoneMatrix(uint32_t bone, const MESH_CONTAINER* c, pm::Matrix* out, const pm::Matrix* frameMatrices) {
    if (!c || bone >= c->m_BoneFrameIndices.size() || bone >= c->m_BoneOffsetMatrices.size()) return false;
    const pm::Matrix& world = frameMatrices[c->m_BoneFrameIndices[bone]];
    const pm::Matrix identity = pm::MatrixIdentity();
    // Bytewise test: an exact identity matrix counts as no result and leaves out untouched.
    if (std::memcmp(&world, &identity, sizeof(pm::Matrix)) == 0) return false;
    *out = c->m_BoneOffsetMatrices[bone] * world;
    return true;
}

}  // namespace gravik
