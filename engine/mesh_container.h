// The mesh container record of a mesh hierarchy: one mesh of a frame with
// what loading, vertex processing, materials and collision attach to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/geometry.h"
#include "platform/gfx/mesh/mesh.h"

namespace gravik {

class MODEL_MATERIAL;

// Collision index of a "cdt_mc" container.
constexpr uint16_t COLLISION_NOT_BUILT = 0xFFFF;
constexpr uint16_t COLLISION_NO_MESH = 0xFFFE;  // none, or a plain box

struct MESH_CONTAINER {
    MESH_CONTAINER() = default;
    MESH_CONTAINER(MESH_CONTAINER&&) = default;  // the source is left without materials
    MESH_CONTAINER& operator=(MESH_CONTAINER&&) = delete;
    // Releases the materials it holds.
    ~MESH_CONTAINER();

    std::string m_Name;
    std::unique_ptr<pmesh::Mesh> m_pMesh;
    uint32_t m_NumMaterials = 1;               // the file's count, at least 1
    std::vector<uint32_t> m_Adjacency;         // three per face; freed after the type's processing
    std::unique_ptr<pmesh::SkinInfo> m_pSkinInfo;  // null when not skinned
    std::unique_ptr<MESH_CONTAINER> m_pNextMeshContainer;

    // One per material slot (= attribute id), each holding a reference.
    std::vector<MODEL_MATERIAL*> m_pMaterials;

    uint16_t m_FrameIndex = 0;  // the frame holding an unskinned or collision container

    // Skinned only.
    std::vector<pm::Matrix> m_BoneOffsetMatrices;
    uint32_t m_MaxVertexInfluences = 0;
    std::vector<pmesh::BoneCombination> m_BoneCombinations;  // 16 bone ids each
    uint32_t m_NumBoneCombinations = 0;
    std::vector<uint32_t> m_UsedBones;        // per combination: leading ids in use
    std::vector<uint16_t> m_BoneFrameIndices;  // per bone: the frame named like it

    uint16_t m_CollisionIndex = COLLISION_NOT_BUILT;

    AABB m_Bounds;  // mesh space; empty until processed or loaded
    std::vector<pmesh::AttributeRange> m_AttributeTable;
    // The layout of m_pMesh's vertices, ending with pm::kDeclEnd.
    std::vector<pm::VertexElement> m_VertexDeclaration;

    bool IsSkinned() const { return m_pSkinInfo && m_pSkinInfo->GetNumBones() > 0; }
    bool IsCollision() const;  // named "cdt_mc", any case
};

bool IsCollisionContainerName(const std::string& name);

}  // namespace gravik
