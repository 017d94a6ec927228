// Mesh hierarchies loaded from ".x" files or "meshes/<name>.xml" descriptors:
// frames with matrices, containers converted to the layout of their mesh
// type, materials per subset, collision meshes, and the processed form the
// mesh cache stores.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/mesh_container.h"
#include "engine/mesh_user_data.h"
#include "engine/object.h"
#include "platform/math/math.h"

namespace gravik {

struct MESH_FRAME {
    MESH_FRAME() = default;
    MESH_FRAME(const MESH_FRAME&) = delete;
    MESH_FRAME& operator=(const MESH_FRAME&) = delete;
    ~MESH_FRAME();

    std::string m_Name;  // empty when the file gives none
    pm::Matrix m_TransformationMatrix = pm::MatrixIdentity();
    std::unique_ptr<MESH_CONTAINER> m_pMeshContainer;
    std::unique_ptr<MESH_FRAME> m_pFrameSibling;
    std::unique_ptr<MESH_FRAME> m_pFrameFirstChild;
    uint16_t m_FrameIndex = 0;  // creation order
    uint32_t m_UseCount = 0;    // unskinned containers on it and bones bound to it
};

class XMESH : public REFERENCED_OBJECT {
public:
    XMESH();
    ~XMESH() override;

    // path below the virtual file system (".x" or ".xml"); bytes: the cached
    // processed form or null. One reference for the caller, or null.
    static XMESH* Load(const char* path, const uint8_t* bytes, uint32_t size, bool materialNoCache);
    // From the cached bytes, or from the ".x" file at path when there are none.
    static XMESH* LoadFromMemory(const pm::VertexElement* staticDecl, const pm::VertexElement* skinnedDecl,
                                 const char* path, const uint8_t* bytes, uint32_t size);

    // The processed hierarchy as a compressed binary ".x" with the user data.
    bool SaveToMemory(std::vector<uint8_t>& out) const;

    bool SetupFrames(MESH_FRAME* frame);

    // Distance: in, the nearest hit so far; out, the new one when it is nearer.
    bool IntersectRay(const pm::Vec3& direction, const MESH_CONTAINER* container, const pm::Matrix* frameMatrices,
                      const pm::Vec3& origin, float* distance, int32_t* face) const;
    void ComputeWorldAABB(const MESH_CONTAINER* container, AABB* box, const pm::Matrix* frameMatrices) const;

    MESH_FRAME* FindFrame(const char* name) const;

    std::string m_Name;
    std::string m_Type;
    std::unique_ptr<MESH_FRAME> m_pFrameRoot;
    uint32_t m_NumFrames = 0;
    std::vector<MESH_CONTAINER*> m_MeshContainers;  // not collision ones, walk order
    std::vector<std::unique_ptr<COLLISION_MESH>> m_CollisionMeshes;
};

// Depth-first from frame (the frame, its children, then its siblings).
MESH_FRAME* FindFrameByName(MESH_FRAME* frame, const char* name);

}  // namespace gravik
