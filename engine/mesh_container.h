// The mesh container record of a mesh hierarchy: one mesh of a frame with
// what loading and vertex processing attach to it. Only the members the
// vertex processing fills are here yet; materials, frames and collision
// data join them with the hierarchy loader.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/geometry.h"
#include "platform/gfx/mesh/mesh.h"

namespace gravik {

struct MESH_CONTAINER {
    std::string m_Name;
    std::unique_ptr<pmesh::Mesh> m_pMesh;
    uint32_t m_NumMaterials = 1;               // the file's count, at least 1
    std::vector<uint32_t> m_Adjacency;         // three per face; freed after the type's processing
    std::unique_ptr<pmesh::SkinInfo> m_pSkinInfo;  // null when not skinned

    // Skinned only.
    uint32_t m_MaxVertexInfluences = 0;
    std::vector<pmesh::BoneCombination> m_BoneCombinations;  // 16 bone ids each
    uint32_t m_NumBoneCombinations = 0;

    AABB m_Bounds;  // mesh space; empty until processed or loaded
    // The layout of m_pMesh's vertices, ending with pm::kDeclEnd.
    std::vector<pm::VertexElement> m_VertexDeclaration;

    bool IsSkinned() const { return m_pSkinInfo && m_pSkinInfo->GetNumBones() > 0; }
};

}  // namespace gravik
